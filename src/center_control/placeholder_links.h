// Calls into subsystems that are being built elsewhere: the records they
// take and the functions the interfaces and the node manager call. Each body
// in placeholder_links.cpp stands in until the real one is built.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <string>

#include "order_driver.h"
#include "rule_peripheral.h"
#include "trigger.h"

// ---- user-defined devices: received serial data for their reply matching -----------
bool virtual_recv_uart_pack_check(uint32_t n_slot, uint32_t n_connctor, unpack_func_process_stru_t *p_recv);
int32_t virtual_recv_pack_insert(unpack_func_process_stru_t *p_recv);
