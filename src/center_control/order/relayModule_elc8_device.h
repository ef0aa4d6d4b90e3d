// ELC8 relay module driver (model 0xF0052A): 8-byte frames
// B2 FF <command> <relay mask> 00 <action> <sum> 2B, answered
// FE .. .. <relay mask> .. <command> <sum> EF. Its monitor hooks are the
// kit's eight-channel ones.
#pragma once

#include <string>

#include "order_driver.h"

// Registry hooks.
int32_t pack_send_data_func_relay_elc8(send_pack_data_stru_t *p_pack, cJSON *p_params, uint32_t n_row);
int32_t get_data_process_func_relay_elc8(send_pack_data_stru_t *p_pack, cJSON *p_params);
int32_t unpack_process_func_relay_elc8(send_pack_iter_t it_sent, recv_pack_iter_t it_recv);
int32_t device_state_monitor_process_func_relay_elc8(device_bind_iter_t it_bind, uint32_t n_row);
int32_t device_monitor_process_func_relay_elc8(device_bind_iter_t it_bind, uint32_t n_flag);

// Low 8 bits of the sum of bytes 1 to 5 of an 8-byte frame; -1 for any other length.
int32_t ELC8_check_computation(const std::string &str_frame);
