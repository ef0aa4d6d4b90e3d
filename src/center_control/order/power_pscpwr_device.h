// PSCPWR power controller driver (models 0xF00528, 0xF00529): 6-byte frames
// 55 01 00 <port> <operation> AA, answered 55 01 <port mask> .. .. AA with
// the on/off state of the eight ports in every reply.
//
// Its monitor hooks are the pattern the eight-channel switching drivers
// share: the state hook probes with the state read, the data hook polls it
// and pushes the channels that changed (all of them after a (re)start of
// the monitor list). The parts of that pattern are declared here for the
// other drivers of it.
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

// ---- frames of the pattern's drivers ------------------------------------------------
// The bytes of a hexadecimal template ("55 01 00 10 F0 AA").
std::string hook_template_bytes(const char *p_template);
// A builder of a fixed frame: stores the template's bytes, reads no parameter. 0.
int32_t hook_fixed_frame(send_pack_data_stru_t *p_pack, const char *p_template);
// Ends the sent command with eight items {"valType":5,"val":bit,"valDesc":"type"},
// the bits 0 to 7 of the mask in order (channels 1 to 8).
int32_t hook_mask_result(send_pack_iter_t it_sent, uint8_t n_mask);

// ---- parts of the monitor pattern ------------------------------------------------
constexpr uint64_t HOOK_STATE_PROBE_MS = 2000;
constexpr uint64_t HOOK_DATA_POLL_MS = 3000;

// The probe's and poll's parameter list [{"valType":0,"val":1,"valDesc":"Channel","is_key":1}]
// (with b_type also {"valType":0,"val":1,"valDesc":"type"}); null when it cannot be made.
cJSON *hook_channel_params(bool b_type);
// One online probe with the command and the channel parameter list: the
// engine's state rule (order_device_state_check). -5 when the list cannot be made.
int32_t hook_state_probe(device_bind_iter_t it_bind, uint32_t n_cmd_type, uint32_t n_cmd_id, bool b_type);
// Start of a data pass. Flag 1: frees the monitor lists and the block and
// gives -65. Flag 0: -1 without a state cell, -65 while offline, -1 when the
// block (n_size bytes, zero-filled on the first pass, calloc'ed) cannot be
// made; 0 otherwise.
int32_t hook_monitor_begin(device_bind_iter_t it_bind, uint32_t n_flag, size_t n_size);
// One monitor entry {"deviceId","devModelid","cmdInfo":{"cmdType","cmdId",
// "resParaList":L,"respParaList":L}}; L moves in (a copy goes to each key).
// Null when a node cannot be made (L is freed).
cJSON *hook_monitor_entry(const device_bind_data_stru_t &st_bind, uint32_t n_cmd_type, uint32_t n_cmd_id, cJSON *p_list);
// End of a pass that got through: the full list becomes the latest values;
// it is pushed (0xF0606) when the first report is due (the flag is cleared),
// else the change list when b_push_changes and it is not empty. Takes both lists.
void hook_monitor_finish(device_bind_iter_t it_bind, cJSON *p_full, cJSON *p_changes, bool b_push_changes);
// The eight-channel poll: the command's result items 0..7 are channels 1..8,
// compared with and stored into arr_old_state; each channel is reported in
// the form of the switching command 0/2. The query's result.
int32_t hook_channel8_poll(device_bind_iter_t it_bind, uint32_t n_cmd_type, uint32_t n_cmd_id, bool b_type,
                           uint8_t *arr_old_state);
