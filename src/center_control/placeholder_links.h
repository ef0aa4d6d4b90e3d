// Calls into subsystems that are being built elsewhere: the records they
// take and the functions the interfaces call. Each body in
// placeholder_links.cpp only logs; it goes when the real one is built.
#pragma once

#include <cstdint>
#include <string>

#include "order_driver.h"

// ---- user-defined devices: received serial data for their reply matching -----------
bool virtual_recv_uart_pack_check(uint32_t n_slot, uint32_t n_connctor, unpack_func_process_stru_t *p_recv);
int32_t virtual_recv_pack_insert(unpack_func_process_stru_t *p_recv);

// ---- automation: received port data for the trigger lists ------------------------------
typedef struct trigger_peripheral_data_stru_t {
    uint32_t n_trigger_type = 0;  // 0 serial
    uint32_t n_com_interface_id = 0;
    std::string str_com_recv_data;
} trigger_peripheral_data_t;

int32_t peripheral_trigger_list_add(trigger_peripheral_data_stru_t st_data);
