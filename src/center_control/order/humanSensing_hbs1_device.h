// Presence sensor driver (models 0xF0052B, 0xF0052C): the sensor is never
// sent a command; it reports presence unasked, B2 04 C0 xx 01 <state> <sum>
// 2B, on the serial port it is bound to. The engine hands those frames to
// the unpack hook as trigger frames; the data monitor publishes the latest
// state to the rules every cycle and pushes it when it changed.
#pragma once

#include <atomic>
#include <string>

#include "order_driver.h"

// Monitor block: the state of the last cycle and of the latest valid frame
// (1 presence, 0 none). The matcher writes the new state while the
// monitor task reads it.
typedef struct device_humanSensing_monitor_info_stru_t {
    uint8_t arr_channel_old_state;
    std::atomic<uint8_t> arr_channel_new_state;
} device_humanSensing_monitor_data_t;

// Registry hooks.
int32_t unpack_process_func_human_hbs1(send_pack_iter_t it_sent, recv_pack_iter_t it_recv);
int32_t device_monitor_process_func_human_hbs1(device_bind_iter_t it_bind, uint32_t n_flag);

// -1 unless the frame has 8 bytes, else the 8-bit sum of bytes 1 to 5.
int32_t HBS1_check_computation(const std::string &str_frame);
// Checks a trigger frame and stores its state in its binding's block.
int32_t human_hbs1_unpack_tigger_back_func_default(recv_pack_iter_t it_recv);
// Builds, stores and pushes the cycle's report.
int32_t monitor_data_process_human_hbs1_function_default(device_bind_iter_t it_bind);
