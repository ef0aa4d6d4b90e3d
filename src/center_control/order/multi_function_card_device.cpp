// Multi-function card driver: command table, fixed frames, reply checks,
// monitor hooks.
#include "multi_function_card_device.h"

#include <string>

#include "mio_json.h"
#include "order_monitor.h"
#include "public.h"
#include "sdk_log.h"

// Switches the card and reads its states with prepared byte frames, and recognises its answers by
// comparing bytes. Each row of multi_rows pairs a builder with the check for its reply, so the two
// must be changed together. What passes from a builder to its check is the parameter list stored
// with the command, which single-channel switching needs to know which reply to expect. The
// monitor sends the same state read, compares the states with those kept in its block, and reports
// them in the form of single-channel commands with their answers.
#define TAG "DEVICE"
#define TAG_PARAM "CENTRAL_CTRL"

static int32_t multi_pack_set_all_power_off_func_default(send_pack_data_stru_t *p_pack, cJSON *p_params);
static int32_t multi_pack_set_all_power_on_func_default(send_pack_data_stru_t *p_pack, cJSON *p_params);
static int32_t multi_pack_power_control_func_default(send_pack_data_stru_t *p_pack, cJSON *p_params);
static int32_t multi_pack_get_power_state_func_default(send_pack_data_stru_t *p_pack, cJSON *p_params);
static int32_t multi_unpack_set_all_power_off_func_default(send_pack_iter_t it_sent, recv_pack_iter_t it_recv);
static int32_t multi_unpack_set_all_power_on_func_default(send_pack_iter_t it_sent, recv_pack_iter_t it_recv);
static int32_t multi_unpack_power_control_func_default(send_pack_iter_t it_sent, recv_pack_iter_t it_recv);
static int32_t multi_unpack_get_power_state_func_default(send_pack_iter_t it_sent, recv_pack_iter_t it_recv);

// type, id, builder, reply check
static const match_command_stru_t multi_rows[] = {
    {0, 0, multi_pack_set_all_power_off_func_default, multi_unpack_set_all_power_off_func_default},
    {0, 1, multi_pack_set_all_power_on_func_default, multi_unpack_set_all_power_on_func_default},
    {0, 2, multi_pack_power_control_func_default, multi_unpack_power_control_func_default},
    {0, 3, multi_pack_get_power_state_func_default, multi_unpack_get_power_state_func_default},
};

namespace {

// The last two bytes are the sum, low byte first: the bytes after 55 aa added up, plus 0x5555.
// Here fa + fe + 01 + 62 + 05 + 01 + 01 is 0x262, and 0x5555 + 0x262 is 0x57B7, written B7 57. A
// change to a byte after the header means working out the sum again.
const char *const ALL_OFF_COMMAND = "55 aa 00 fa fe 00 00 00 00 00 01 00 62 00 00 05 01 00 01 B7 57";
const char *const ALL_OFF_REPLY = "aa 55 00 fa 00 fe 00 00 00 00 01 00 62 00 00 05 00 00 B5 57";
const char *const ALL_ON_COMMAND = "55 aa 00 f8 fe 00 00 00 00 00 01 00 62 00 00 05 01 00 00 B4 57";
const char *const ALL_ON_REPLY = "aa 55 00 f8 00 fe 00 00 00 00 01 00 62 00 00 05 00 00 B3 57";
const char *const STATE_COMMAND = "55 aa 00 00 fe 00 00 00 00 00 00 00 10 00 00 05 08 00 70 56";
// Only the first 18 bytes serve as the reference; the zeros after them stand in the places of the
// eight states and the sum.
const char *const STATE_REPLY =
    "aa 55 00 00 00 fe 00 00 00 00 00 00 10 00 00 05 08 00 00 00 00 00 00 00 00 00 00 00";
// Every write reply text must convert to exactly this many bytes, since a shorter or longer
// reference would never compare equal.
constexpr size_t WRITE_REPLY_LEN = 20;
constexpr size_t STATE_REPLY_HEAD = 18;
constexpr size_t STATE_REPLY_MIN = 26;  // the head and the eight state bytes (the sum is not read)
constexpr size_t CHANNELS = 8;

// Channel k (row k - 1): its on and off commands and the card's replies.
struct channel_frames_stru_t {
    // The byte before the sum is 00 in an on command and 01 in an off command, the reverse of the
    // command's own value, where 1 means on.
    const char *p_on, *p_off;
};
// The row order is the channel order: the thirteenth byte runs from 10 for channel 1 to 17 for
// channel 8.
const channel_frames_stru_t CHANNEL_COMMANDS[CHANNELS] = {
    {"55 aa 00 4d fe 00 00 00 00 00 01 00 10 00 00 05 01 00 00 b7 56", "55 aa 00 4f fe 00 00 00 00 00 01 00 10 00 00 05 01 00 01 ba 56"},
    {"55 aa 00 41 fe 00 00 00 00 00 01 00 11 00 00 05 01 00 00 ac 56", "55 aa 00 43 fe 00 00 00 00 00 01 00 11 00 00 05 01 00 01 af 56"},
    {"55 aa 00 45 fe 00 00 00 00 00 01 00 12 00 00 05 01 00 00 b1 56", "55 aa 00 47 fe 00 00 00 00 00 01 00 12 00 00 05 01 00 01 b4 56"},
    {"55 aa 00 49 fe 00 00 00 00 00 01 00 13 00 00 05 01 00 00 b6 56", "55 aa 00 4c fe 00 00 00 00 00 01 00 13 00 00 05 01 00 01 ba 56"},
    {"55 aa 00 ef fe 00 00 00 00 00 01 00 14 00 00 05 01 00 00 5d 57", "55 aa 00 f0 fe 00 00 00 00 00 01 00 14 00 00 05 01 00 01 5f 57"},
    {"55 aa 00 f2 fe 00 00 00 00 00 01 00 15 00 00 05 01 00 00 61 57", "55 aa 00 f3 fe 00 00 00 00 00 01 00 15 00 00 05 01 00 01 63 57"},
    {"55 aa 00 f5 fe 00 00 00 00 00 01 00 16 00 00 05 01 00 00 65 57", "55 aa 00 f7 fe 00 00 00 00 00 01 00 16 00 00 05 01 00 01 68 57"},
    {"55 aa 00 f8 fe 00 00 00 00 00 01 00 17 00 00 05 01 00 00 69 57", "55 aa 00 fa fe 00 00 00 00 00 01 00 17 00 00 05 01 00 01 6c 57"},
};
// The on and off replies of one channel differ only in the fourth byte, which repeats the
// command's, and in the sum: for channel 1, 4d with b6 56 against 4f with b8 56. A fourth byte
// changed in CHANNEL_COMMANDS must be changed here too.
const channel_frames_stru_t CHANNEL_REPLIES[CHANNELS] = {
    {"aa 55 00 4d 00 fe 00 00 00 00 01 00 10 00 00 05 00 00 b6 56", "aa 55 00 4f 00 fe 00 00 00 00 01 00 10 00 00 05 00 00 b8 56"},
    {"aa 55 00 41 00 fe 00 00 00 00 01 00 11 00 00 05 00 00 ab 56", "aa 55 00 43 00 fe 00 00 00 00 01 00 11 00 00 05 00 00 ad 56"},
    {"aa 55 00 45 00 fe 00 00 00 00 01 00 12 00 00 05 00 00 b0 56", "aa 55 00 47 00 fe 00 00 00 00 01 00 12 00 00 05 00 00 b2 56"},
    {"aa 55 00 49 00 fe 00 00 00 00 01 00 13 00 00 05 00 00 b5 56", "aa 55 00 4c 00 fe 00 00 00 00 01 00 13 00 00 05 00 00 b8 56"},
    {"aa 55 00 ef 00 fe 00 00 00 00 01 00 14 00 00 05 00 00 5c 57", "aa 55 00 f0 00 fe 00 00 00 00 01 00 14 00 00 05 00 00 5d 57"},
    {"aa 55 00 f2 00 fe 00 00 00 00 01 00 15 00 00 05 00 00 60 57", "aa 55 00 f3 00 fe 00 00 00 00 01 00 15 00 00 05 00 00 61 57"},
    {"aa 55 00 f5 00 fe 00 00 00 00 01 00 16 00 00 05 00 00 64 57", "aa 55 00 f7 00 fe 00 00 00 00 01 00 16 00 00 05 00 00 66 57"},
    {"aa 55 00 f8 00 fe 00 00 00 00 01 00 17 00 00 05 00 00 68 57", "aa 55 00 fa 00 fe 00 00 00 00 01 00 17 00 00 05 00 00 6a 57"},
};

// A write reply: its 20 bytes first, whatever follows.
int32_t write_reply_check(send_pack_iter_t it_sent, recv_pack_iter_t it_recv, const char *p_reply) {
    std::string str_ref = driver_template_bytes(p_reply);
    const std::string &str_recv = it_recv->str_data_buf;
    // The match starts at the first byte of the buffer, so a reply with a stray byte before it
    // does not match. A mismatch returns 0 and sets no result; the command stays as it was.
    if (str_recv.size() < WRITE_REPLY_LEN || str_recv.compare(0, WRITE_REPLY_LEN, str_ref) != 0)
        return 0;
    return driver_result_set(&*it_sent, DRIVER_RESULT_SUCCESS);
}

}  // namespace

// The extern declaration in the header gives this constant external linkage; a namespace-scope
// const without it would be visible in this source file only.
const driver_table_stru_t MULTI_COMMANDS = driver_table(multi_rows);
// The probe and the poll: the state read, whose parameter list is not read.
// Its state push is the indented text.
const driver_probe_stru_t MULTI_PROBE = {0, 3, "[]", DRIVER_STATE_PROBE_MS, true};

static int32_t multi_pack_set_all_power_off_func_default(send_pack_data_stru_t *p_pack, cJSON *) {
    return driver_fixed_frame(p_pack, ALL_OFF_COMMAND);
}

static int32_t multi_pack_set_all_power_on_func_default(send_pack_data_stru_t *p_pack, cJSON *) {
    return driver_fixed_frame(p_pack, ALL_ON_COMMAND);
}

static int32_t multi_pack_get_power_state_func_default(send_pack_data_stru_t *p_pack, cJSON *) {
    return driver_fixed_frame(p_pack, STATE_COMMAND);
}

// Channel 1..8 (tested before the value is read), value 1 on or 0 off; the
// reply check reads both back from the command's parameter list.
static int32_t multi_pack_power_control_func_default(send_pack_data_stru_t *p_pack, cJSON *p_params) {
    int64_t n_channel = 0, n_value = 0;
    int32_t n_ret = driver_param_ranged(p_params, 0, 1, 8, "error channel:", &n_channel);
    if (n_ret == 0)
        n_ret = driver_param_ranged(p_params, 1, 0, 1, "error type:", &n_value);
    if (n_ret < 0)
        return n_ret;
    // The range test above keeps the index within 0 to 7. Channel 3 with value 0 takes row 2 and
    // its off text, the one with 47 as fourth byte.
    const channel_frames_stru_t &st_frames = CHANNEL_COMMANDS[n_channel - 1];
    // The reply check runs later and sees only the sent command, so the command needs its own copy
    // of the list. A list that is already there is kept.
    if (p_pack->p_param == nullptr)
        p_pack->p_param = mio_json_copy(p_params);
    return driver_fixed_frame(p_pack, n_value == 1 ? st_frames.p_on : st_frames.p_off);
}

static int32_t multi_unpack_set_all_power_off_func_default(send_pack_iter_t it_sent, recv_pack_iter_t it_recv) {
    return write_reply_check(it_sent, it_recv, ALL_OFF_REPLY);
}

static int32_t multi_unpack_set_all_power_on_func_default(send_pack_iter_t it_sent, recv_pack_iter_t it_recv) {
    return write_reply_check(it_sent, it_recv, ALL_ON_REPLY);
}

// Works out the expected reply from the sent command's parameters, not from the received bytes. An
// unreadable parameter gives the negative error code, while a reply that does not match gives 0.
static int32_t multi_unpack_power_control_func_default(send_pack_iter_t it_sent, recv_pack_iter_t it_recv) {
    int64_t n_channel = 0, n_value = 0;
    int32_t n_ret = driver_param_number(it_sent->p_param, 0, &n_channel);
    if (n_ret == 0)
        n_ret = driver_param_number(it_sent->p_param, 1, &n_value);
    if (n_ret < 0)
        return n_ret;
    // The channel is read afresh from the stored list, so it is tested again before it is used as
    // an index.
    if (n_channel < 1 || n_channel > static_cast<int64_t>(CHANNELS))
        return 0;
    const channel_frames_stru_t &st_replies = CHANNEL_REPLIES[n_channel - 1];
    // After channel 3 off, the reply with 47 and the sum b2 56 is accepted; the on reply of the
    // same channel, with 45, is not.
    return write_reply_check(it_sent, it_recv, n_value == 0 ? st_replies.p_off : st_replies.p_on);
}

// The header of the state reply; the eight state bytes follow (00 on), the
// sum is not read.
static int32_t multi_unpack_get_power_state_func_default(send_pack_iter_t it_sent, recv_pack_iter_t it_recv) {
    std::string str_ref = driver_template_bytes(STATE_REPLY);
    const std::string &str_recv = it_recv->str_data_buf;
    // The compared head includes the 10 and the 08 that STATE_COMMAND also carries, which tells
    // this answer from the write replies.
    if (str_recv.size() < STATE_REPLY_MIN || str_recv.compare(0, STATE_REPLY_HEAD, str_ref, 0, STATE_REPLY_HEAD) != 0)
        return 0;
    // The names are static, so the pointers put into the items stay valid after this call. The
    // order must stay that of the channels, because the monitor takes the states by position.
    static const char *const arr_names[CHANNELS] = {"channel_1", "channel_2", "channel_3", "channel_4",
                                                    "channel_5", "channel_6", "channel_7", "channel_8"};
    driver_result_item_stru_t arr_items[CHANNELS];
    // The card's sense is turned round here: state bytes 00 01 00 become 1, 0, 1. A byte other
    // than 00 counts as off.
    for (size_t n_k = 0; n_k < CHANNELS; ++n_k)
        arr_items[n_k] = {5, driver_byte(str_recv, STATE_REPLY_HEAD + n_k) == 0x00 ? 1.0 : 0.0, arr_names[n_k], -1};
    return driver_result_set(&*it_sent, arr_items, CHANNELS);
}

// ---- monitoring --------------------------------------------------------------------

namespace {


// Channel k as the parameters (always "type" 1) and answer of the power
// control command.
cJSON *channel_entry(const device_bind_data_stru_t &st_bind, int32_t n_channel, int32_t n_state) {
    cJSON *p_res = driver_channel_list(n_channel, 1);
    cJSON *p_resp = driver_channel_list(n_channel, n_state);
    // Either list may have been made when the other failed, so both are given to the delete before
    // the null return.
    if (p_res == nullptr || p_resp == nullptr) {
        mio_json_delete(p_res);
        mio_json_delete(p_resp);
        return nullptr;
    }
    // Type 0 and id 2 name the power control row of multi_rows and must follow it if the ids
    // change.
    return driver_monitor_entry(st_bind, 0, 2, p_res, p_resp);
}

}  // namespace

// One pass: the state read; every channel becomes an entry of the latest
// values, all of them are pushed when a full report is due, else those that
// changed. A failed read, or a missing or mistyped state, changes no stored
// list and pushes nothing.
static int32_t multi_monitor_pass(device_bind_iter_t it_bind, device_multi_monitor_info_stru_t *p_block) {
    cJSON *p_params = mio_json_createarray();
    if (p_params == nullptr)
        return driver_fail(TAG_PARAM, CC_ERR_MALFORMED);
    cJSON *p_result = nullptr;
    int32_t n_ret = driver_monitor_query(*it_bind, MULTI_PROBE.n_cmd_type, MULTI_PROBE.n_cmd_id, p_params,
                                 DRIVER_DATA_QUERY_MS, &p_result);
    // The parameter list still belongs to this function after the query, so it is deleted before
    // the result is tested, which covers success and failure alike.
    mio_json_delete(p_params);
    if (n_ret < 0) {
        LOG_DEBUG(TAG, "order_monitor_data_send_data error n_ret:%d", n_ret);
        return n_ret;
    }
    // An answered read is enough to mark the device online, whatever its states turn out to be.
    order_bind_set_online(&*it_bind, true);
    // The states are compared as numbers and taken over as they are read.
    uint8_t arr_state[CHANNELS] = {0};
    bool arr_changed[CHANNELS] = {false};
    bool b_changed = false;
    size_t n_read = 0;
    int32_t n_pass = 0;
    // Item 0 is channel 1. The loop ends after eight items, at the first unreadable one, or at
    // once when there is no result, which leaves n_read at 0.
    for (; p_result != nullptr && n_read < CHANNELS; ++n_read) {
        int64_t n_val = 0;
        n_pass = driver_param_number(p_result, static_cast<int32_t>(n_read), &n_val);
        if (n_pass < 0)
            break;
        arr_state[n_read] = static_cast<uint8_t>(n_val & 0xFF);
        // With stored states 1, 1, 1 and new ones 1, 0, 1, only the second channel is marked as
        // changed.
        arr_changed[n_read] = arr_state[n_read] != p_block->arr_channel_old_state[n_read];
        p_block->arr_channel_old_state[n_read] = arr_state[n_read];
        b_changed = b_changed || arr_changed[n_read];
    }
    mio_json_delete(p_result);
    // The values have been copied into arr_state by now, so the result could be deleted before
    // this decision. Without an error or a due report the pass ends here with 0.
    if (n_pass < 0 || !driver_monitor_report_due(*it_bind, b_changed, static_cast<int32_t>(n_read))) {
        mio_json_release_heap();
        return n_pass;
    }
    cJSON *p_full = mio_json_createarray();
    cJSON *p_changes = mio_json_createarray();
    bool b_ok = p_full != nullptr && p_changes != nullptr;
    // Every channel read gets an entry, and its changed flag goes along with it. The first failure
    // stops the loop, and both arrays are then deleted below.
    for (size_t n_k = 0; n_k < n_read && b_ok; ++n_k)
        b_ok = driver_monitor_add(p_full, p_changes, channel_entry(*it_bind, static_cast<int32_t>(n_k + 1), arr_state[n_k]),
                                  arr_changed[n_k]);
    if (!b_ok) {
        mio_json_delete(p_full);
        mio_json_delete(p_changes);
        mio_json_release_heap();
        return driver_fail(TAG_PARAM, CC_ERR_MALFORMED);
    }
    // Both arrays are handed over here and not deleted afterwards. The flag is true only if a
    // state changed and the binding is online.
    driver_monitor_finish(it_bind, p_full, p_changes, b_changed && driver_bind_online(*it_bind), true);
    return n_ret;
}

// Supplies only the card's own pass; driver_monitor_run receives the flag unread and is given the
// pass as a callback.
int32_t device_monitor_process_func_multi(device_bind_iter_t it_bind, uint32_t n_flag) {
    return driver_monitor_run(it_bind, n_flag, multi_monitor_pass);
}
