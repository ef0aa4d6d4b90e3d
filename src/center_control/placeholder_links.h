// Calls into subsystems that are being built elsewhere: the records they
// take and the functions the interfaces and the node manager call. Each body
// in placeholder_links.cpp stands in until the real one is built.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <string>

#include "order_driver.h"
#include "rule_value_store.h"

// ---- user-defined devices: received serial data for their reply matching -----------
bool virtual_recv_uart_pack_check(uint32_t n_slot, uint32_t n_connctor, unpack_func_process_stru_t *p_recv);
int32_t virtual_recv_pack_insert(unpack_func_process_stru_t *p_recv);

// ---- automation: received port data and IO events for the trigger lists ----------------
typedef struct trigger_peripheral_data_stru_t {
    uint32_t n_trigger_type = 0;  // 0 serial, 1 IO
    uint32_t n_com_interface_id = 0;
    std::string str_com_recv_data;
    uint16_t n_io_interface_id = 0;  // slot << 8 | connector
    uint8_t n_io_old_state = 0;      // stored level before the report
    uint8_t n_io_recv_state = 0;     // the event, an io_type_e
} trigger_peripheral_data_t;

int32_t peripheral_trigger_list_add(trigger_peripheral_data_stru_t st_data);

// ---- automation: latest sensor values and timelines ---------------------------------
// Runs fn on the list of latest values while holding its lock.
void conditional_variable_list_locked(const std::function<void(std::list<conditional_variable_stru_t> &)> &fn);
// 1 when at least one timeline is running, else 0.
int32_t trigger_timeline_run_state();
