// Power device driver: the state queries of its command table.
#include "power_device.h"

#include "power_pscpwr_device.h"
#include "public.h"
#include "sdk_log.h"

#define TAG_PARAM "CENTRAL_CTRL"

// type, id, builder, reply check
static const match_command_stru_t power_match_pack_data_default_func[] = {
    {0, 3, power_pack_get_power_state_func_default, power_unpack_get_power_state_func_default},  // one channel
    {0, 4, power_pack_get_power_all_state_func_default, power_unpack_get_power_all_state_func_default},  // all
};

int32_t pack_send_data_func_power(send_pack_data_stru_t *p_pack, cJSON *p_params, uint32_t n_row) {
    return driver_send_common(p_pack, p_params, n_row);
}

int32_t get_data_process_func_power(send_pack_data_stru_t *p_pack, cJSON *p_params) {
    return driver_get_data(power_match_pack_data_default_func, p_pack, p_params);
}

int32_t unpack_process_func_power(send_pack_iter_t it_sent, recv_pack_iter_t it_recv) {
    return driver_unpack(power_match_pack_data_default_func, it_sent, it_recv);
}

namespace {

enum power_frame_byte_e { BYTE_CASCADE = 12 };
constexpr size_t POWER_FIXED_HEAD = 7;  // BB 55 00 00 00 01 29 (55 BB in requests)

const char *const STATE_REQUEST =
    "55 bb 00 00 00 01 29 00 17 00 41 01 00 00 00 00 00 00 00 00 00 00 00 00 00 f1 00 00 01 00 01 86 02";
const char *const STATE_REPLY =
    "BB 55 00 00 00 01 29 00 18 00 C1 01 00 00 00 00 00 00 00 00 00 00 00 00 00 F1 00 00 02 00 01 01 09 03";
const char *const ALL_STATE_REQUEST =
    "55 bb 00 00 00 01 29 00 56 00 41 01 00 00 00 00 00 00 00 00 00 00 00 00 00 f1 00 00 01 00 00 00 00 00 f1 00 "
    "00 01 00 01 00 00 00 f1 00 00 01 00 02 00 00 00 f1 00 00 01 00 03 00 00 00 f1 00 00 01 00 04 00 00 00 f1 00 "
    "00 01 00 05 00 00 00 f1 00 00 01 00 06 00 00 00 f1 00 00 01 00 07 7e 09";
const char *const ALL_STATE_REPLY =
    "BB 55 00 00 00 01 29 00 5E 00 C1 01 00 00 00 00 00 00 00 00 00 00 00 00 00 F1 00 00 02 00 00 00 00 00 00 F1 "
    "00 00 02 00 01 01 00 00 00 F1 00 00 02 00 02 00 00 00 00 F1 00 00 02 00 03 01 00 00 00 F1 00 00 02 00 04 00 "
    "00 00 00 F1 00 00 02 00 05 01 00 00 00 F1 00 00 02 00 06 00 00 00 00 F1 00 00 02 00 07 01 12 0A";

// The cascade id into byte 12 and the sum of all bytes before the last two
// into them, low byte first.
void frame_finish(send_pack_data_stru_t *p_pack, std::string *p_frame) {
    std::string &str_frame = *p_frame;
    str_frame[BYTE_CASCADE] = static_cast<char>(p_pack->n_cascadeId & 0xFFu);
    size_t n_sum_at = str_frame.size() - 2;
    uint16_t n_sum = driver_sum16(str_frame, 0, n_sum_at - 1);
    str_frame[n_sum_at] = static_cast<char>(n_sum & 0xFFu);
    str_frame[n_sum_at + 1] = static_cast<char>(n_sum >> 8);
    driver_frame_set(p_pack, str_frame);
}

// Same length as the reference, its fixed head and a unit byte of 00.
bool reply_fits(const std::string &str_recv, const std::string &str_ref) {
    if (str_recv.size() != str_ref.size()) {
        LOG_ERROR("DEVICE", "p_unpack_size:%zu base_size:%zu", str_recv.size(), str_ref.size());
        return false;
    }
    return str_recv.compare(0, POWER_FIXED_HEAD, str_ref, 0, POWER_FIXED_HEAD) == 0 &&
           str_recv[BYTE_CASCADE] == str_ref[BYTE_CASCADE];
}

}  // namespace

int32_t power_pack_get_power_state_func_default(send_pack_data_stru_t *p_pack, cJSON *p_params) {
    int64_t arr_val[2];  // channel (1 to 8), type (0 or 1, not sent)
    int32_t n_ret = driver_params_numbers(p_params, arr_val, 2);
    if (n_ret < 0)
        return n_ret;
    if (arr_val[0] < 1 || arr_val[0] > 8) {
        LOG_ERROR(TAG_PARAM, "error channel:%lld", static_cast<long long>(arr_val[0]));
        return CC_ERR_PARAM_RANGE;
    }
    if (arr_val[1] < 0 || arr_val[1] > 1) {
        LOG_ERROR(TAG_PARAM, "error type:%lld", static_cast<long long>(arr_val[1]));
        return CC_ERR_PARAM_RANGE;
    }
    std::string str_frame = hook_template_bytes(STATE_REQUEST);
    str_frame[str_frame.size() - 3] = static_cast<char>(arr_val[0] - 1);
    frame_finish(p_pack, &str_frame);
    return 0;
}

int32_t power_pack_get_power_all_state_func_default(send_pack_data_stru_t *p_pack, cJSON *) {
    std::string str_frame = hook_template_bytes(ALL_STATE_REQUEST);
    frame_finish(p_pack, &str_frame);
    return 0;
}

int32_t power_unpack_get_power_state_func_default(send_pack_iter_t it_sent, recv_pack_iter_t it_recv) {
    constexpr size_t CHANNEL_AT = 30;  // in the request and in the reply
    const std::string &str_recv = it_recv->str_data_buf;
    if (!reply_fits(str_recv, hook_template_bytes(STATE_REPLY)) || it_sent->str_data_buf.size() <= CHANNEL_AT ||
        str_recv[CHANNEL_AT] != it_sent->str_data_buf[CHANNEL_AT])
        return 0;
    const driver_result_item_stru_t arr_items[2] = {
        {5, static_cast<double>(driver_byte(str_recv, CHANNEL_AT) + 1), "channel", 1},
        {5, static_cast<double>(driver_byte(str_recv, CHANNEL_AT + 1)), "type", -1},
    };
    return driver_result_set(&*it_sent, arr_items, 2);
}

int32_t power_unpack_get_power_all_state_func_default(send_pack_iter_t it_sent, recv_pack_iter_t it_recv) {
    const std::string &str_recv = it_recv->str_data_buf;
    if (!reply_fits(str_recv, hook_template_bytes(ALL_STATE_REPLY)))
        return 0;
    driver_result_item_stru_t arr_items[8];
    for (size_t n_k = 0; n_k < 8; ++n_k)
        arr_items[n_k] = {5, static_cast<double>(driver_byte(str_recv, 31 + 10 * n_k)), "type", -1};
    return driver_result_set(&*it_sent, arr_items, 8);
}
