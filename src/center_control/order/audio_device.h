// Audio processor driver (17 models): 8-byte frames
// A5 AB <group> <command> <arg 1> <arg 2> <arg 3> <sum of bytes 2..6>; a set
// command is acknowledged by the echo of its frame, a query by a frame that
// repeats the query's first four bytes and carries the value in bytes 5-6.
// Groups: 01 presets, 02 input channels, 03 output channels, 04 mixing.
//
// The state hook probes the input volume of channel 1; the data hook reads
// the 16 input and 16 output volumes and both mute masks on every pass,
// pushes each changed value (0xF0606) in the form of the set command that
// sets it, and keeps the items of the last complete pass as the binding's
// latest values.
#pragma once

#include "order_driver.h"

constexpr uint32_t AUDIO_CHANNELS = 16;

// The values of the last pass over one processor, element k for channel k+1.
typedef struct device_audio_monitor_info_stru_t {
    int32_t arr_input_mute_state_old_state[AUDIO_CHANNELS];
    int32_t arr_output_mute_state_old_state[AUDIO_CHANNELS];
    int32_t arr_input_volume_old_state[AUDIO_CHANNELS];
    int32_t arr_output_volume_old_state[AUDIO_CHANNELS];
} device_audio_monitor_data_t;

// What its registry rows name: the command table, the state probe, the
// get-data hook (which refuses an empty parameter list before the table)
// and the data hook.
extern const driver_table_stru_t AUDIO_COMMANDS;
extern const driver_probe_stru_t AUDIO_PROBE;
int32_t get_data_process_func_audio(send_pack_data_stru_t *p_pack_data, cJSON *p_in_data);
// n_operate_type 1 releases the monitor block and the latest values (-65);
// any other value runs one pass: 0, or the code that ended it early.
int32_t device_monitor_process_func_audio(device_bind_iter_t p_device_iter, uint32_t n_operate_type);
