// Order engine: the send list, the receive list and the two loops that move
// commands to bound devices and match their replies, the ways of issuing a
// command, the hand-over of received data, and the bound-device lists.
//
// Lock order (a lock on the left is never taken while one on its right is held):
//   g_device_monitor_lock -> g_device_operation_lock -> g_recv_pack_operation_lock
//     -> g_send_pack_operation_lock -> a packet's wait lock -> g_device_record_lock
//   g_device_monitor_lock -> g_device_monitor_operation_lock
// g_device_record_lock is a leaf: it guards the membership of device_bind_list
// and device_monitor_list against readers that hold a list lock of the
// pipeline, and the members of the records that the send path reads.
// Whoever appends to or erases from either list holds that list's own lock
// and then this one (order_bind_list_append / order_bind_list_erase).
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>

#include "dcs_public.pb.h"
#include "device.h"
#include "loop_wake.h"
#include "order_driver.h"

namespace google {
namespace protobuf {
class MessageLite;
}
}  // namespace google

// ---- start-up ----------------------------------------------------------------
// Starts the engine once at node start-up: loads the bound devices, starts
// the engine's loops (and those of the device monitors, the rules and the
// user-defined devices) and one monitor task per monitored model, each on a
// thread of its own, and loads the stored lists. 0 always.
int32_t pack_match_init();

// Start-up steps that pack_match_init runs for the engine's other parts and
// for the rules; each is written in its own file.
int32_t deive_order_start_init();           // bound devices from their file
void device_state_monitor_process();        // device monitors (endless)
void device_monitor_list_operation();
int32_t add_device_monitor_process(uint32_t n_model_id);
int32_t order_monitor_data_cache_init();    // monitor command lists
void do_conditional_event_process();        // rules (endless)
void conditional_trigger_value_update_process();
void trigger_value_update_process();
void peripheral_trigger_value_update_process();
void time_trigger_event();
void do_triggre_button_event_process();
int32_t threshold_value_start_init();
int32_t trigger_list_start_init();
int32_t trigger_button_list_start_init();
void virtual_pack_match_manager_process();  // user-defined devices (endless)
void virtual_send_pack_manager_process();
void virtual_device_data_monitor_process();
int32_t virtual_device_init_data();
// Whether a binding would clash with a user-defined device's port or address.
bool virtual_device_bind_clash(const device_bind_data_stru_t &st_bind);

// ---- engine state ----------------------------------------------------------
extern std::list<unpack_func_process_stru_t> recv_pack_list;
extern std::list<device_bind_data_stru_t> device_bind_list;
// Noted on every binding appended: the state monitor waits on it while none is bound.
extern loop_wake_stru_t &g_bind_wake;
extern std::list<device_bind_data_stru_t> device_monitor_list;

// The engine's mutexes (they exist before pack_match_init runs).
extern std::mutex g_recv_pack_operation_lock;
extern std::mutex g_device_operation_lock;
extern std::mutex g_device_monitor_lock;
extern std::mutex g_device_monitor_operation_lock;
extern std::mutex g_virtual_recv_pack_operation_lock;
extern std::mutex g_virtual_send_pack_operation_lock;
extern std::mutex g_device_virtual_lock;
extern std::mutex g_device_virtual_state_lock;
extern std::mutex g_splice_init_monitor_lock;
extern std::mutex g_pack_id_lock;
extern std::mutex g_device_record_lock;
// Locks of the rules' lists, created with the engine's.
extern std::mutex g_conditional_variable_list_operation_lock;
extern std::mutex g_conditional_trigger_list_lock;
extern std::mutex g_conditional_event_list_lock;
extern std::mutex g_trigger_list_lock;
extern std::mutex g_trigger_peripheral_list_map_lock;
extern std::mutex g_trigger_peripheral_list_lock;
extern std::mutex g_trigger_list_button_lock;
extern std::mutex g_button_event_list_lock;

extern uint32_t g_pack_id;                         // under g_pack_id_lock
extern std::atomic<uint8_t> g_n_device_operation_flag;  // 1 while the device lists change
extern std::atomic<uint32_t> g_order_id;           // order numbers of issuers
extern const uint32_t arr_match_tigger_device[2];  // models whose reports come unasked

constexpr uint32_t ORDER_RESULT_PUSH_CODE = 0xF0604;
constexpr int32_t ORDER_CHANNEL_BUSY = -9000;

// What the engine speaks through: the device-SDK request and the report
// push. Tests and benchmarks put a fake in their place.
typedef struct order_links_stru_t {
    // Serialises and sends the message, waits for the answer: its length, or
    // the link's negative code.
    int32_t (*sdk_request)(const google::protobuf::MessageLite &st_msg, Socket_Tag e_tag, std::string *p_answer);
    int (*push)(const char *p_text, uint32_t n_len, uint32_t n_code);
} order_links_t;
extern order_links_stru_t g_order_links;

// ---- packets ---------------------------------------------------------------
uint64_t order_now_ms();  // monotonic milliseconds
uint32_t get_pack_id();
// Deadline = now + timeout, computed as seconds and microseconds of the
// monotonic clock: nanoseconds n = usec * 1000 + (timeout % 1000) * 1e6,
// deadline {sec + n / 1e9 + timeout / 1000, n % 1e9}.
void pack_deadline_compute(int64_t n_sec, int64_t n_usec, uint64_t n_timeout_ms, struct timespec *p_ts);
int32_t get_pack_timeout_data(send_pack_data_stru_t *p_pack);
int32_t recv_pack_insert(unpack_func_process_stru_t *p_recv);

// Channel flag of the binding with that identifier: 0, or -3 when none has it.
int32_t get_deivce_communication_channel_state(const std::string &str_device_id, bool *p_free);
int32_t update_deivce_communication_channel_state(const std::string &str_device_id, bool b_free);

// Wakes the sender: an unbinding leaves packets that only it can end.
void order_send_wake();
// Whether a command awaiting its reply holds that serial port.
bool order_serial_port_held(uint32_t n_slot, uint32_t n_connctor);
// Waits while a command awaiting its reply holds the device's channel or,
// on a serial port, the port: until it ends, at most until its time-out
// (and a grace) has passed since it was queued, or until fn_stop (when
// given) says so. Whether one held it.
bool order_channel_wait(const device_bind_data_stru_t &st_bind, bool (*fn_stop)() = nullptr);

// The port a command goes out on: the serial slot and connector, or the
// network address and port.
std::string order_port_key(order_pack_type_e e_type, uint32_t n_slot, uint32_t n_connctor, const std::string &str_ip,
                           const std::string &str_port);
// Notes on a bound device's link that data came from it (by bind id).
void order_device_heard(uint32_t n_device_id);

// ---- the loops ---------------------------------------------------------------
// One pass each; false when the lists were empty (the loop then sleeps longer).
bool send_pack_manager_cycle();
bool pack_match_manager_cycle();
void send_pack_manager_process();   // never returns
void pack_match_manager_process();  // never returns
// What the hand-over to the device-SDK service needs of a packet, copied
// under the list lock so that the request runs without it.
typedef struct pack_transport_stru_t {
    order_pack_type_e e_type;
    uint32_t n_slot;
    uint32_t n_connctor;
    uint32_t n_device_id;
    std::string str_data;
} pack_transport_t;
pack_transport_stru_t pack_transport_of(const send_pack_data_stru_t &st_pack);
// Hands the packet's bytes to the SDK service: the link's result, or
// CC_ERR_NOT_FOUND for a transport other than serial and network.
int32_t pack_transport_send(const pack_transport_stru_t &st_out);
int32_t pack_result_report_process(send_pack_iter_t it_pack);
// Waits until the sender has handed a synchronous command that awaits no
// reply, or whose reply is not judged ("noAck"), to the device-SDK service,
// at most until its deadline: 0 when the service took the frame, the
// service's negative result when it refused it or did not answer, -4001
// when the deadline came first (a command still queued then is dropped, so
// no frame leaves after the answer).
int32_t wait_pack_hand_over(send_pack_data_stru_t *p_pack);
// Starts the sender and the matcher, each on a thread of its own.
void order_engine_start_loops();

// ---- issuing commands ----------------------------------------------------------
// The issuer fills str_vi_device_id (or n_device_id), n_cmd_type, n_cmd_id,
// n_timeout_ms, n_sync_flag, str_seqId and n_order_id. After a synchronous
// command the record holds e_result and p_result_data (the issuer's to free).
int32_t order_send_data(send_pack_data_stru_t *p_pack, cJSON *p_params);
// Runs one order event of the rules (the first well-formed command of the
// list); takes ownership of the list.
int32_t order_device_do_event(cJSON *p_list);

// ---- received data ---------------------------------------------------------------
bool recv_uart_pack_check(uint32_t n_slot, uint32_t n_connctor, unpack_func_process_stru_t *p_recv);
bool recv_pack_in_list_check(uint32_t n_device_id);
// Hand-over from the serial and network data reports: queues the bytes for
// the matcher when they belong to a queued command or a monitored device;
// whether they were queued. The serial record as filed goes to p_filed
// when given (the user-defined devices are offered the same record); the
// device it is filed under is noted as heard.
bool order_uart_data_received(uint32_t n_slot, uint32_t n_connctor, const std::string &str_bytes,
                              unpack_func_process_stru_t *p_filed = nullptr);
bool order_net_data_received(uint32_t n_device_id, const std::string &str_bytes);

// ---- bound-device records ----------------------------------------------------------
device_state_cell_t order_device_state_cell_new(device_state_type_e e_state);
// Append a copy under the list's own lock (taken here) and g_device_record_lock.
void order_bind_list_append(const device_bind_data_stru_t &st_bind);
void order_monitor_list_append(const device_bind_data_stru_t &st_bind);
// Erase; the caller holds g_device_operation_lock (g_device_monitor_lock for
// the monitored list). Returns the next position.
device_bind_iter_t order_bind_list_erase(device_bind_iter_t it_bind);
device_bind_iter_t order_monitor_list_erase(device_bind_iter_t it_bind);
// Sets a bound record's online flag (the state monitors' writes) under
// g_device_record_lock, so that the send path reads it whole.
void order_bind_set_online(device_bind_data_stru_t *p_bind, bool b_online);
// A copy of the binding equal to the probe (id or identifier), taken under
// g_device_record_lock; false when there is none. Safe on every thread.
bool order_bind_device_copy(int32_t n_device_id, const std::string &str_device_id, device_bind_data_stru_t *p_out);
