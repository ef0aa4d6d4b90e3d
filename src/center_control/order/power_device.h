// Power device driver (model 0x7213): frames 55 BB .. <cascade id at byte 12>
// .. <channel records> <16-bit little-endian sum>, answered BB 55 ... It
// switches all channels or one, reads one channel's state or all eight, and
// monitors the device: the one-channel read probes it, the all-channel read
// polls it and the changed channels are pushed.
#pragma once

#include "order_driver.h"

// What its registry rows name: the command table, the state probe and the data poll.
extern const driver_table_stru_t POWER_COMMANDS;
extern const driver_probe_stru_t POWER_PROBE;
extern const driver_probe_stru_t POWER_POLL;

// State of one channel (0/3) and of channels 1 to 8 (0/4).
int32_t power_pack_get_power_state_func_default(send_pack_data_stru_t *p_pack, cJSON *p_params);
int32_t power_pack_get_power_all_state_func_default(send_pack_data_stru_t *p_pack, cJSON *p_params);
int32_t power_unpack_get_power_state_func_default(send_pack_iter_t it_sent, recv_pack_iter_t it_recv);
int32_t power_unpack_get_power_all_state_func_default(send_pack_iter_t it_sent, recv_pack_iter_t it_recv);
