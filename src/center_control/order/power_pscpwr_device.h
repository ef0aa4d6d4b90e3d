// PSCPWR power controller driver (models 0xF00528, 0xF00529): 6-byte frames
// 55 01 00 <port> <operation> AA, answered 55 01 <port mask> .. .. AA with
// the on/off state of the eight ports in every reply.
//
// Its monitor hooks are the pattern the eight-channel switching drivers
// share, on the kit's common monitor parts: the state hook probes with the
// state read, the data hook polls it and pushes the channels that changed
// (all of them after a (re)start of the monitor list).
#pragma once

#include <string>

#include "order_driver.h"

// Monitor block of a controller: the last known state of ports 1 to 8.
typedef struct device_pscpwr_monitor_info_stru_t {
    uint8_t arr_channel_old_state[8];
} device_pscpwr_monitor_data_t;

// Registry hooks.
int32_t pack_send_data_func_pscpwr(send_pack_data_stru_t *p_pack, cJSON *p_params, uint32_t n_row);
int32_t get_data_process_func_pscpwr(send_pack_data_stru_t *p_pack, cJSON *p_params);
int32_t unpack_process_func_pscpwr(send_pack_iter_t it_sent, recv_pack_iter_t it_recv);
int32_t device_state_monitor_process_func_pscpwr(device_bind_iter_t it_bind, uint32_t n_row);
int32_t device_monitor_process_func_pscpwr(device_bind_iter_t it_bind, uint32_t n_flag);

// ---- the eight-channel monitor pattern -----------------------------------------
// The probe's and poll's parameter lists: the channel, with the type for the
// drivers whose state read takes one.
extern const char *const CHANNEL8_PARAMS;       // [{"valType":0,"val":1,"valDesc":"Channel","is_key":1}]
extern const char *const CHANNEL8_TYPE_PARAMS;  // the same and {"valType":0,"val":1,"valDesc":"type"}
// The eight-channel poll with the parameter list text: the command's result
// items 0..7 are channels 1..8, compared with and stored into arr_old_state;
// each channel is reported in the form of the switching command 0/2. The
// query's result.
int32_t hook_channel8_poll(device_bind_iter_t it_bind, uint32_t n_cmd_type, uint32_t n_cmd_id, const char *p_params,
                           uint8_t *arr_old_state);
