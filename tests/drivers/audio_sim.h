// Simulated audio processors behind a scripted send hook, for the audio
// monitor test and benchmark: the driver builds each frame, the processor of
// the command's device id answers it (its 16 input and 16 output volumes,
// its two mute masks) and the driver's reply check parses the answer, or the
// script puts a status in place of the answer. Nothing is queued.
#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "order_driver.h"

struct audio_sim_processor_stru_t {
    int16_t arr_in[16] = {};
    int16_t arr_out[16] = {};
    uint16_t n_in_mask = 0, n_out_mask = 0;
    std::map<std::string, int32_t> map_status;     // frame (hex) -> status in place of a reply
    std::map<std::string, std::string> map_reply;  // frame -> reply (hex) in place of the usual one
    std::set<std::string> set_no_result;           // frame -> answered without a result list
    std::vector<std::string> arr_frames;           // frames received, in order
};

// The processor of a device id, made on first use; use it under audio_sim_lock().
audio_sim_processor_stru_t &audio_sim(const std::string &str_device_id);
std::mutex &audio_sim_lock();
// The send hook of a registry row that puts the processors in the device's place.
int32_t audio_sim_send(send_pack_data_stru_t *p_pack, cJSON *p_params, uint32_t n_row);
