// Device monitoring: the state monitor over the bound devices, one data
// monitor task per monitored model, the upkeep of the monitored-device list,
// the state rule the drivers' state hooks apply, and the monitor command list.
//
// Handshake with the tasks: a task runs its model's data hook without
// g_device_monitor_lock and marks the record meanwhile (running mark 2;
// 1 while the task works on the model's devices, 0 once it paused for a list
// change). The upkeep removes records only when no mark is set (or while the
// node acts as the backup, then never a record whose hook runs), the monitor
// command list is applied only while no hook runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>

#include "order.h"

// One model whose monitor task was started; only the model id is used.
typedef struct monitor_process_manage_stru_t {
    std::string str_vi_device_id;
    uint32_t n_device_model_id = 0;
    uint32_t n_device_count = 0;
    uint8_t n_process_creat_falg = 0;
    uint32_t n_process_count = 0;
    bool operator==(const monitor_process_manage_stru_t &other) const {
        return n_device_model_id == other.n_device_model_id;
    }
} monitor_process_manage_t;

constexpr uint32_t ORDER_STATE_PUSH_CODE = 0xF0605;
constexpr uint32_t ORDER_DATA_PUSH_CODE = 0xF0606;
constexpr uint8_t MONITOR_MARK_IDLE = 0;
constexpr uint8_t MONITOR_MARK_WORKING = 1;
constexpr uint8_t MONITOR_MARK_IN_HOOK = 2;

extern std::list<monitor_process_manage_stru_t> device_monitor_process_list;  // g_device_monitor_operation_lock
extern std::atomic<uint8_t> g_monitor_list_operation_flag;  // 1: drop removed devices, tasks pause
extern std::atomic<uint8_t> g_monitor_info_init_flag;       // 1 while the monitor command list is applied

// The loops (endless) and one pass of each; a pass gives false when it
// found nothing to do.
void device_state_monitor_process();
void device_monitor_list_operation();
bool device_state_monitor_cycle();
bool device_monitor_list_cycle();

// Starts the model's monitor task unless one was started (0); removes the
// model's record (0). The task itself, on a worker of the pool.
int32_t add_device_monitor_process(uint32_t n_model_id);
int32_t remove_device_monitor_process(uint32_t n_model_id);
void device_monitor_process_create(uint32_t n_model_id);

// A synchronous, acknowledged monitor command (probe or poll) of the device
// with the command and its time-out, for order_monitor_data_send_data.
void order_monitor_pack_init(send_pack_data_stru_t *p_pack, const device_bind_data_stru_t &st_bind,
                             uint32_t n_cmd_type, uint32_t n_cmd_id, uint64_t n_timeout_ms);
// The state rule of a state hook: one synchronous probe of the bound device
// (it_bind in device_bind_list, whose lock the state monitor holds) with the
// command and parameters (null: none); -9000 changes nothing, success sets
// it online, the second failure in a row offline; a change is pushed
// {"deviceId","state"} with 0xF0605 (compact, or indented when asked). The
// probe's result.
int32_t order_device_state_check(device_bind_iter_t it_bind, uint32_t n_cmd_type, uint32_t n_cmd_id,
                                 cJSON *p_params, uint64_t n_timeout_ms, bool b_indented_push = false);
// A data hook's new latest values for the monitored copy (the tree moves in,
// the old one is released): driver_monitor_snapshot_set.
void order_monitor_data_set(device_bind_iter_t it_bind, cJSON *p_data);

// Applies the monitor command list (an array) to the monitored devices
// through their drivers' parse hooks: 0, -5 (an item lacks a member; later
// items are not applied) or -1000.
int32_t order_device_monitor_data_process(cJSON *p_list);
// The stored monitor command list applied at start-up: 0, -5, -18, or -3
// for a list of more than REQUEST_ITEMS_MAX items, which is not applied.
int32_t order_monitor_data_cache_init();
// The monitor command file and its backup under the board root.
std::string order_monitor_file_path();
std::string order_monitor_file_bak_path();
// The label of the list last applied ("" when the last application failed).
std::string order_monitor_md5_get();
void order_monitor_md5_set(const std::string &str_md5);
