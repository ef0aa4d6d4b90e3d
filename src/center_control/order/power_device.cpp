// Power device driver: command table, frames, reply checks, monitor hooks.
#include "power_device.h"

#include "mio_json.h"
#include "public.h"
#include "sdk_log.h"

#define TAG "DEVICE"
#define TAG_PARAM "CENTRAL_CTRL"

static int32_t power_pack_set_all_power_off_func_default(send_pack_data_stru_t *p_pack, cJSON *p_params);
static int32_t power_pack_set_all_power_on_func_default(send_pack_data_stru_t *p_pack, cJSON *p_params);
static int32_t power_pack_power_control_func_default(send_pack_data_stru_t *p_pack, cJSON *p_params);
static int32_t power_unpack_set_all_power_off_func_default(send_pack_iter_t it_sent, recv_pack_iter_t it_recv);
static int32_t power_unpack_set_all_power_on_func_default(send_pack_iter_t it_sent, recv_pack_iter_t it_recv);
static int32_t power_unpack_power_control_func_default(send_pack_iter_t it_sent, recv_pack_iter_t it_recv);

// type, id, builder, reply check
static const match_command_stru_t power_rows[] = {
    {0, 0, power_pack_set_all_power_off_func_default, power_unpack_set_all_power_off_func_default},
    {0, 1, power_pack_set_all_power_on_func_default, power_unpack_set_all_power_on_func_default},
    {0, 2, power_pack_power_control_func_default, power_unpack_power_control_func_default},  // one channel
    {0, 3, power_pack_get_power_state_func_default, power_unpack_get_power_state_func_default},  // one channel
    {0, 4, power_pack_get_power_all_state_func_default, power_unpack_get_power_all_state_func_default},  // all
};

const driver_table_stru_t POWER_COMMANDS = driver_table(power_rows);
// The online probe: the state of channel 1 (the state itself is not used).
const driver_probe_stru_t POWER_PROBE = {0, 3, CHANNEL8_TYPE_PARAMS, DRIVER_STATE_PROBE_MS};
// The data poll: the all-channel read; every channel is reported in the
// terms of the power control command (0/2), all of them when a full report
// is due, else those that changed.
const driver_probe_stru_t POWER_POLL = {0, 4, CHANNEL8_TYPE_PARAMS, DRIVER_DATA_QUERY_MS};

namespace {

enum power_frame_byte_e { BYTE_CASCADE = 12, BYTE_CHANNEL = 30 };
constexpr size_t POWER_FIXED_HEAD = 7;  // BB 55 00 00 00 01 29 (55 BB in requests)
constexpr size_t SWITCH_REPLY_MIN = 13;

// The switching templates; the off template of 0/2 carries the on template's
// sum, which is always recomputed.
const char *const ALL_OFF_REQUEST =
    "55 bb 00 00 00 01 96 01 1f 00 61 01 00 00 ff ff ff ff ff ff ff ff 04 00 00 f1 00 00 09 00 ff 00 00 00 00 00 00 00 "
    "00 1e 0c";
const char *const ALL_ON_REQUEST =
    "55 bb 00 00 00 01 95 01 1f 00 61 01 00 00 ff ff ff ff ff ff ff ff 04 00 00 f1 00 00 09 00 ff 00 00 00 00 00 00 00 "
    "01 1e 0c";
const char *const CONTROL_ON_REQUEST =
    "55 bb 00 00 00 01 2c 00 18 00 61 01 00 00 00 00 00 00 00 00 00 00 00 00 00 f1 00 00 02 00 01 01 ac 02";
const char *const CONTROL_OFF_REQUEST =
    "55 bb 00 00 00 01 2c 00 18 00 61 01 00 00 00 00 00 00 00 00 00 00 00 00 00 f1 00 00 02 00 01 00 ac 02";
// The replies' head: BB 55 00 00 00 01 and the command code's low byte.
const uint8_t SWITCH_REPLY_HEAD[6] = {0xBB, 0x55, 0x00, 0x00, 0x00, 0x01};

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
        LOG_DEBUG("DEVICE", "p_unpack_size:%zu base_size:%zu", str_recv.size(), str_ref.size());
        return false;
    }
    return str_recv.compare(0, POWER_FIXED_HEAD, str_ref, 0, POWER_FIXED_HEAD) == 0 &&
           str_recv[BYTE_CASCADE] == str_ref[BYTE_CASCADE];
}

// More than 12 bytes, the reply head with the command's code and a unit
// byte of 00; nothing else is tested.
int32_t switch_reply_check(send_pack_iter_t it_sent, recv_pack_iter_t it_recv, uint8_t n_code) {
    const std::string &str_recv = it_recv->str_data_buf;
    if (str_recv.size() < SWITCH_REPLY_MIN)
        return 0;
    for (size_t n_i = 0; n_i < sizeof SWITCH_REPLY_HEAD; ++n_i)
        if (driver_byte(str_recv, n_i) != SWITCH_REPLY_HEAD[n_i])
            return 0;
    if (driver_byte(str_recv, 6) != n_code || driver_byte(str_recv, BYTE_CASCADE) != 0x00)
        return 0;
    return driver_result_set(&*it_sent, DRIVER_RESULT_SUCCESS);
}

}  // namespace

static int32_t power_pack_set_all_power_off_func_default(send_pack_data_stru_t *p_pack, cJSON *) {
    std::string str_frame = driver_template_bytes(ALL_OFF_REQUEST);
    frame_finish(p_pack, &str_frame);
    return 0;
}

static int32_t power_pack_set_all_power_on_func_default(send_pack_data_stru_t *p_pack, cJSON *) {
    std::string str_frame = driver_template_bytes(ALL_ON_REQUEST);
    frame_finish(p_pack, &str_frame);
    return 0;
}

// Channel 1..8 (tested before the action is read), action 1 on or 0 off. The
// reply check reads the action back from the command's parameter list.
static int32_t power_pack_power_control_func_default(send_pack_data_stru_t *p_pack, cJSON *p_params) {
    int64_t n_channel = 0, n_action = 0;
    int32_t n_ret = driver_param_ranged(p_params, 0, 1, 8, "error channel:", &n_channel);
    if (n_ret == 0)
        n_ret = driver_param_ranged(p_params, 1, 0, 1, "error type:", &n_action);
    if (n_ret < 0)
        return n_ret;
    std::string str_frame = driver_template_bytes(n_action == 1 ? CONTROL_ON_REQUEST : CONTROL_OFF_REQUEST);
    str_frame[BYTE_CHANNEL] = static_cast<char>(n_channel - 1);
    frame_finish(p_pack, &str_frame);
    if (p_pack->p_param == nullptr)
        p_pack->p_param = mio_json_copy(p_params);
    return 0;
}

static int32_t power_unpack_set_all_power_off_func_default(send_pack_iter_t it_sent, recv_pack_iter_t it_recv) {
    return switch_reply_check(it_sent, it_recv, 0x96);
}

static int32_t power_unpack_set_all_power_on_func_default(send_pack_iter_t it_sent, recv_pack_iter_t it_recv) {
    return switch_reply_check(it_sent, it_recv, 0x95);
}

// The on and off replies share every tested byte; the action is still read
// (and checked) as the builder read it.
static int32_t power_unpack_power_control_func_default(send_pack_iter_t it_sent, recv_pack_iter_t it_recv) {
    int64_t n_action = 0;
    int32_t n_ret = driver_param_ranged(it_sent->p_param, 1, 0, 1, "error type:", &n_action);
    if (n_ret < 0)
        return n_ret;
    return switch_reply_check(it_sent, it_recv, 0x2C);
}

int32_t power_pack_get_power_state_func_default(send_pack_data_stru_t *p_pack, cJSON *p_params) {
    int64_t arr_val[2];  // channel (1 to 8), type (0 or 1, not sent)
    int32_t n_ret = driver_params_channel(p_params, 1, 8, arr_val);
    if (n_ret < 0 || (n_ret = driver_param_in_range(arr_val[1], 0, 1, "error type:")) < 0)
        return n_ret;
    std::string str_frame = driver_template_bytes(STATE_REQUEST);
    str_frame[str_frame.size() - 3] = static_cast<char>(arr_val[0] - 1);
    frame_finish(p_pack, &str_frame);
    return 0;
}

int32_t power_pack_get_power_all_state_func_default(send_pack_data_stru_t *p_pack, cJSON *) {
    std::string str_frame = driver_template_bytes(ALL_STATE_REQUEST);
    frame_finish(p_pack, &str_frame);
    return 0;
}

int32_t power_unpack_get_power_state_func_default(send_pack_iter_t it_sent, recv_pack_iter_t it_recv) {
    constexpr size_t CHANNEL_AT = 30;  // in the request and in the reply
    const std::string &str_recv = it_recv->str_data_buf;
    if (!reply_fits(str_recv, driver_template_bytes(STATE_REPLY)) || it_sent->str_data_buf.size() <= CHANNEL_AT ||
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
    if (!reply_fits(str_recv, driver_template_bytes(ALL_STATE_REPLY)))
        return 0;
    driver_result_item_stru_t arr_items[8];
    for (size_t n_k = 0; n_k < 8; ++n_k)
        arr_items[n_k] = {5, static_cast<double>(driver_byte(str_recv, 31 + 10 * n_k)), "type", -1};
    return driver_result_set(&*it_sent, arr_items, 8);
}
