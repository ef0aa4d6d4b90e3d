// Multi-function card driver (model 0x8101): eight switched power channels
// spoken to with the register protocol (55 AA header, byte sum + 0x5555),
// every frame a fixed text. It switches all channels or one and reads the
// eight states; the state read probes the card and its monitor polls it.
#pragma once

#include "order_driver.h"

// Monitor block: the last polled state of channels 1 to 8 (1 on, 0 off).
typedef struct device_multi_monitor_info_stru_t {
    uint8_t arr_channel_old_state[8];
} device_multi_monitor_data_t;

// What its registry rows name: the command table, the state probe (also
// the data poll's query) and the data hook.
extern const driver_table_stru_t MULTI_COMMANDS;
extern const driver_probe_stru_t MULTI_PROBE;
int32_t device_monitor_process_func_multi(device_bind_iter_t it_bind, uint32_t n_flag);
