/*
 * Stands in for the audio processors when a registry row's send hook is called. The driver builds
 * the frame, the frame is looked up in the device's script, and an answer is either scripted or
 * computed from the stored volumes and masks. The driver's own reply check then decides the
 * result. One lock guards the device map.
 */
#include "audio_sim.h"

#include <list>

#include "audio_device.h"
#include "order_fake.h"
#include "public.h"

namespace {

std::map<std::string, audio_sim_processor_stru_t> g_processors;

// The processor's answer to a query: the query's first five bytes, the
// value high byte first, the sum of bytes 2 to 6.
std::string answer_of(const audio_sim_processor_stru_t &st_dev, const std::string &str_frame) {
    uint8_t n_group = static_cast<uint8_t>(str_frame[2]), n_cmd = static_cast<uint8_t>(str_frame[3]);
    uint8_t n_channel = static_cast<uint8_t>(str_frame[4]);
    uint16_t n_value = 0;
    // Another command or a channel outside 1 to 16 is answered with value 0, and the array index
    // stays in range.
    if (n_cmd == 0xB7 && n_channel >= 1 && n_channel <= 16)
        n_value = static_cast<uint16_t>(n_group == 2 ? st_dev.arr_in[n_channel - 1]
                                                     : st_dev.arr_out[n_channel - 1]);
    else if (n_cmd == 0xB1)
        n_value = n_group == 2 ? st_dev.n_in_mask : st_dev.n_out_mask;
    std::string str = str_frame.substr(0, 5);
    str.push_back(static_cast<char>(n_value >> 8));
    str.push_back(static_cast<char>(n_value & 0xFF));
    uint32_t n_sum = 0;
    for (size_t n_i = 2; n_i < 7; ++n_i)
        n_sum += static_cast<uint8_t>(str[n_i]);
    str.push_back(static_cast<char>(n_sum & 0xFF));
    return str;
}

}  // namespace

audio_sim_processor_stru_t &audio_sim(const std::string &str_device_id) {
    return g_processors[str_device_id];
}

std::mutex &audio_sim_lock() {
    static std::mutex s_lock;
    return s_lock;
}

int32_t audio_sim_send(send_pack_data_stru_t *p_pack, cJSON *p_params, uint32_t) {
    int32_t n_ret = get_data_process_func_audio(p_pack, p_params);
    if (n_ret < 0)
        return n_ret;
    std::string str_hex = bytes_hex(p_pack->str_data_buf);
    std::string str_reply;
    {
        std::lock_guard<std::mutex> lock(audio_sim_lock());
        audio_sim_processor_stru_t &st_dev = audio_sim(p_pack->str_vi_device_id);
        // Recorded before the script is consulted, so frames that get a status count too. A status
        // wins over a missing result list, which wins over a scripted reply.
        st_dev.arr_frames.push_back(str_hex);
        if (st_dev.map_status.count(str_hex) != 0)
            return st_dev.map_status[str_hex];
        if (st_dev.set_no_result.count(str_hex) != 0) {
            p_pack->e_result = PACK_MATCH_SUCCEES;
            return 0;
        }
        str_reply = st_dev.map_reply.count(str_hex) != 0 ? hex_bytes(st_dev.map_reply[str_hex])
                                                         : answer_of(st_dev, p_pack->str_data_buf);
    }
    // The check runs on a copy outside the lock; on a time-out the caller's result fields stay as
    // they were.
    std::list<send_pack_data_stru_t> arr_sent{*p_pack};
    arr_sent.front().e_result = PACK_MATCH_WAIT;
    arr_sent.front().p_result_data = nullptr;
    std::list<unpack_func_process_stru_t> arr_recv(1);
    arr_recv.front().str_data_buf = str_reply;
    driver_table_unpack<AUDIO_COMMANDS>(arr_sent.begin(), arr_recv.begin());
    if (arr_sent.front().e_result == PACK_MATCH_WAIT)
        return CC_ERR_SDK_TIMEOUT;  // no reply that fits: the query times out
    p_pack->e_result = arr_sent.front().e_result;
    p_pack->p_result_data = arr_sent.front().p_result_data;
    return 0;
}
