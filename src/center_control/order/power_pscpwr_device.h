// PSCPWR power controller driver (models 0xF00528, 0xF00529): 6-byte frames
// 55 01 00 <port> <operation> AA, answered 55 01 <port mask> .. .. AA with
// the on/off state of the eight ports in every reply.
//
// Its monitor hooks are the kit's eight-channel ones: the state hook probes
// with the state read, the data hook polls it and pushes the channels that
// changed (all of them after a (re)start of the monitor list).
#pragma once

#include "order_driver.h"

// Registry hooks.
int32_t pack_send_data_func_pscpwr(send_pack_data_stru_t *p_pack, cJSON *p_params, uint32_t n_row);
int32_t get_data_process_func_pscpwr(send_pack_data_stru_t *p_pack, cJSON *p_params);
int32_t unpack_process_func_pscpwr(send_pack_iter_t it_sent, recv_pack_iter_t it_recv);
int32_t device_state_monitor_process_func_pscpwr(device_bind_iter_t it_bind, uint32_t n_row);
int32_t device_monitor_process_func_pscpwr(device_bind_iter_t it_bind, uint32_t n_flag);
