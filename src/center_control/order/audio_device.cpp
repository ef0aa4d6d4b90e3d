// Audio processor driver: command table, frame builders, reply checks and
// the two monitors.
#include "audio_device.h"

#include <cstdlib>
#include <string>

#include "mio_json.h"
#include "order.h"
#include "order_monitor.h"
#include "public.h"
#include "sdk_log.h"

#define TAG "DEVICE"
#define TAG_PARAM "CENTRAL_CTRL"

// These declarations have to come before audio_rows, which stores the functions' addresses while
// their definitions stand further down, after the frame helpers they call.
static int32_t audio_pack_set_sound_mix_func_default(send_pack_data_stru_t *p_pack_data, cJSON *p_in_data);
static int32_t audio_pack_cancel_sound_mix_func_default(send_pack_data_stru_t *p_pack_data, cJSON *p_in_data);
static int32_t audio_pack_preset_load_func_default(send_pack_data_stru_t *p_pack_data, cJSON *p_in_data);
static int32_t audio_pack_mute_control_func_default(send_pack_data_stru_t *p_pack_data, cJSON *p_in_data);
static int32_t audio_pack_volume_control_func_default(send_pack_data_stru_t *p_pack_data, cJSON *p_in_data);
static int32_t audio_pack_get_input_volume_func_default(send_pack_data_stru_t *p_pack_data, cJSON *p_in_data);
static int32_t audio_pack_get_output_volume_func_default(send_pack_data_stru_t *p_pack_data,
                                                         cJSON *p_in_data);
static int32_t audio_pack_get_input_mute_state_func_default(send_pack_data_stru_t *p_pack_data,
                                                            cJSON *p_in_data);
static int32_t audio_pack_get_output_mute_state_func_default(send_pack_data_stru_t *p_pack_data,
                                                             cJSON *p_in_data);
static int32_t audio_unpack_func_default(send_pack_iter_t p_send_pack, recv_pack_iter_t p_unpack);
static int32_t audio_unpack_get_input_volume_func_default(send_pack_iter_t p_send_pack,
                                                          recv_pack_iter_t p_unpack);
static int32_t audio_unpack_get_output_volume_func_default(send_pack_iter_t p_send_pack,
                                                           recv_pack_iter_t p_unpack);
static int32_t audio_unpack_get_input_mute_state_func_default(send_pack_iter_t p_send_pack,
                                                              recv_pack_iter_t p_unpack);
static int32_t audio_unpack_get_output_mute_state_func_default(send_pack_iter_t p_send_pack,
                                                               recv_pack_iter_t p_unpack);

// type, id, builder, reply check; every set command is acknowledged by the
// echo of its frame, so the set rows share one reply check.
static const match_command_stru_t audio_rows[] = {
    {0, 0, audio_pack_set_sound_mix_func_default, audio_unpack_func_default},     // 04 35
    {0, 1, audio_pack_cancel_sound_mix_func_default, audio_unpack_func_default},  // 04 36
    {3, 0, audio_pack_preset_load_func_default, audio_unpack_func_default},       // 01 30
    {6, 0, audio_pack_mute_control_func_default, audio_unpack_func_default},      // 02/03 31/32
    {6, 1, audio_pack_volume_control_func_default, audio_unpack_func_default},    // 02/03 37
    {6, 2, audio_pack_get_input_volume_func_default, audio_unpack_get_input_volume_func_default},    // 02 B7
    {6, 3, audio_pack_get_output_volume_func_default, audio_unpack_get_output_volume_func_default},  // 03 B7
    {6, 4, audio_pack_get_input_mute_state_func_default,
     audio_unpack_get_input_mute_state_func_default},  // 02 B1
    {6, 5, audio_pack_get_output_mute_state_func_default,
     audio_unpack_get_output_mute_state_func_default},  // 03 B1
};

// driver_table_get takes this object as a template argument, so it needs static storage and cannot
// become a plain local variable.
const driver_table_stru_t AUDIO_COMMANDS = driver_table(audio_rows);

// ---- hooks -------------------------------------------------------------------------

int32_t get_data_process_func_audio(send_pack_data_stru_t *p_pack_data, cJSON *p_in_data) {
    // Every row wants at least one item, also the mute-state queries that read none.
    if (p_pack_data != nullptr && p_in_data != nullptr && (p_in_data->type & 0xFF) == cJSON_Array &&
        mio_json_getarraysize(p_in_data) == 0) {
        // An empty list is refused before the table is looked up, so type and id play no part in
        // this error. Buffer and length are cleared so that the command does not go on carrying an
        // earlier frame.
        p_pack_data->str_data_buf.clear();
        p_pack_data->n_pack_len = 0;
        LOG_ERROR(TAG_PARAM, "n_item_num = %d", 0);
        LOG_INFO(TAG, "end:%d", CC_ERR_PARAM_RANGE);
        return CC_ERR_PARAM_RANGE;
    }
    // Null arguments and parameters that are not an array also come through here; the test above
    // catches nothing but the empty array.
    return driver_table_get<AUDIO_COMMANDS>(p_pack_data, p_in_data);
}

// ---- frames ----------------------------------------------------------------------------

namespace {

// Offsets into a frame. Bytes 0 and 1 hold the fixed A5 AB that starts each template; queries and
// replies use the same layout, so these offsets serve both the builders and the reply checks.
enum audio_frame_byte_e {
    BYTE_GROUP = 2,
    BYTE_COMMAND = 3,
    BYTE_ARG1 = 4,
    BYTE_ARG2 = 5,
    BYTE_ARG3 = 6,
    BYTE_SUM = 7
};
constexpr size_t AUDIO_FRAME_LEN = 8;
// Seven bytes are also the least that reply_value can work with, since it reads up to BYTE_ARG3 at
// offset 6. A lower limit would let it read past the end of a short reply.
constexpr size_t AUDIO_REPLY_MIN = 7;  // a query's reply may lack its (unchecked) sum
// A5 AB plus the group and command bytes, the part of a reply that has to equal the query.
constexpr size_t AUDIO_HEADER_LEN = 4;

// Keeps the lowest eight bits and drops the rest without an error: 300 becomes 2C and -1 becomes
// FF. Callers that need a narrower range check it beforehand.
uint8_t low8(int64_t n_value) {
    return static_cast<uint8_t>(static_cast<uint64_t>(n_value) & 0xFFu);
}

// The template's bytes with the three argument bytes and the sum patched in,
// stored in the command.
int32_t audio_frame(send_pack_data_stru_t *p_pack, const char *p_template, uint8_t n_arg1, uint8_t n_arg2,
                    uint8_t n_arg3) {
    // Each template has to spell out eight hex bytes, because the writes below reach offset 7 with
    // no length check. Whatever a template holds in bytes 4 to 7 is overwritten.
    std::string str_base_data = p_template;
    std::string str_convert_data;
    str_convert_data_process(&str_base_data, &str_convert_data);
    str_convert_data[BYTE_ARG1] = static_cast<char>(n_arg1);
    str_convert_data[BYTE_ARG2] = static_cast<char>(n_arg2);
    str_convert_data[BYTE_ARG3] = static_cast<char>(n_arg3);
    // The sum comes last because it covers the argument bytes; worked out earlier, it would belong
    // to the template's placeholder bytes.
    str_convert_data[BYTE_SUM] = static_cast<char>(driver_sum8(str_convert_data, BYTE_GROUP, BYTE_ARG3));
    driver_frame_set(p_pack, str_convert_data);
    return 0;
}

// A number item with a range; out of range: the record "<text><value>".
struct ranged_item_stru_t {
    // Position of the item in the parameter array, counted from 0. Both bounds below are
    // inclusive.
    int32_t n_index;
    int64_t n_min, n_max;
    const char *p_tag;
    const char *p_text;
};

// Returns driver_param_number's negative status unchanged, or CC_ERR_PARAM_RANGE for a number
// outside the bounds. The mute and volume builders use checked values as array indexes, so this
// test is what keeps those lookups inside their tables.
int32_t read_ranged(cJSON *p_params, const ranged_item_stru_t &st_item, int64_t *p_value) {
    int32_t n_ret = driver_param_number(p_params, st_item.n_index, p_value);
    if (n_ret < 0)
        return n_ret;
    if (*p_value < st_item.n_min || *p_value > st_item.n_max) {
        LOG_ERROR(st_item.p_tag, "%s%lld", st_item.p_text, static_cast<long long>(*p_value));
        return CC_ERR_PARAM_RANGE;
    }
    return 0;
}

// Items read one after the other, each completely before the next.
template <size_t N>
int32_t read_all_ranged(cJSON *p_params, const ranged_item_stru_t (&arr_items)[N], int64_t *p_values) {
    // The first bad item ends the reading: for interface type 2 and channel 99 just the interface
    // type is logged. p_values must have room for N numbers, and after a failure the entries
    // behind the bad one are not written.
    for (size_t n_i = 0; n_i < N; ++n_i) {
        int32_t n_ret = read_ranged(p_params, arr_items[n_i], &p_values[n_i]);
        if (n_ret < 0)
            return n_ret;
    }
    return 0;
}

// The full int64_t range, for an item that must be a number but has no limit. Neither comparison
// in read_ranged can then be true, which is why the volume row can leave its text empty.
constexpr int64_t NO_MIN = INT64_MIN, NO_MAX = INT64_MAX;

// interface type, channel, mute switch
const ranged_item_stru_t MUTE_ITEMS[] = {
    {0, 0, 1, TAG, "interface_type:"},
    {1, 1, AUDIO_CHANNELS, TAG, "Channel:"},
    {2, 0, 1, TAG, "cmd_type:"},
};
// interface type, channel, volume
const ranged_item_stru_t VOLUME_ITEMS[] = {
    {0, 0, 1, TAG_PARAM, "error interface_type:"},
    {1, 1, AUDIO_CHANNELS, TAG_PARAM, "error Channel:"},
    {2, NO_MIN, NO_MAX, TAG_PARAM, ""},
};

// [interface type][mute on]
const char *const MUTE_TEMPLATES[2][2] = {
    {"A5 AB 02 32 00 00 00 00", "A5 AB 02 31 00 00 00 00"},
    {"A5 AB 03 32 00 00 00 00", "A5 AB 03 31 00 00 00 00"},
};
// Indexed by interface type, 0 for input and 1 for output; the two differ only in the group byte,
// 02 or 03.
const char *const VOLUME_TEMPLATES[2] = {"A5 AB 02 37 00 00 00 00", "A5 AB 03 37 00 00 00 00"};

// Each query template is used twice, by the builder that sends it and by the reply check that
// compares its first four bytes. Changing one therefore changes which replies are accepted.
const char *const INPUT_VOLUME_TEMPLATE = "A5 AB 02 B7 00 00 00 00";
const char *const OUTPUT_VOLUME_TEMPLATE = "A5 AB 03 B7 00 00 00 00";
const char *const INPUT_MUTE_TEMPLATE = "A5 AB 02 B1 00 00 00 00";
const char *const OUTPUT_MUTE_TEMPLATE = "A5 AB 03 B1 00 00 00 00";

// Shared by setting and cancelling a mix, which differ only in the command byte. The channels have
// no range check here, so only their low eight bits are sent: input 3 and output 5 give argument
// bytes 03 05 00.
int32_t mix_frame(send_pack_data_stru_t *p_pack, cJSON *p_params, const char *p_template) {
    int64_t arr_val[2];  // input channel, output channel
    int32_t n_ret = driver_params_numbers(p_params, arr_val, 2);
    if (n_ret < 0)
        return n_ret;
    return audio_frame(p_pack, p_template, low8(arr_val[0]), low8(arr_val[1]), 0);
}

// Sends the channel from item 0 in byte 4 and leaves the two value bytes at zero; in the reply
// those bytes carry the level.
int32_t volume_query_frame(send_pack_data_stru_t *p_pack, cJSON *p_params, const char *p_template) {
    int64_t n_channel = 0;
    int32_t n_ret = driver_param_number(p_params, 0, &n_channel);
    if (n_ret < 0)
        return n_ret;
    return audio_frame(p_pack, p_template, low8(n_channel), 0, 0);
}

// Whether the reply is long enough and repeats the query's header.
bool reply_header_matches(const std::string &str_recv, const char *p_template) {
    if (str_recv.size() < AUDIO_REPLY_MIN)
        return false;
    std::string str_base_data = p_template;
    std::string str_header;
    str_convert_data_process(&str_base_data, &str_header);
    // Only the first four bytes are compared. The channel in byte 4 is not checked here, so a
    // reply for another channel also matches, and volumes_pass has to compare the channel itself.
    return str_recv.compare(0, AUDIO_HEADER_LEN, str_header, 0, AUDIO_HEADER_LEN) == 0;
}

// Bytes 5 (high) and 6 (low) of a reply.
uint16_t reply_value(const std::string &str_recv) {
    // Bytes FF F6 give 0xFFF6, or 65526. The result is unsigned; a caller that expects a signed
    // level has to convert it.
    return static_cast<uint16_t>(driver_byte(str_recv, BYTE_ARG2) << 8 | driver_byte(str_recv, BYTE_ARG3));
}

// A reply with another header returns 0 and stores no result in the command. For a matching one
// the order of the items matters: volumes_pass reads the channel from element 0 and the level from
// element 1.
int32_t volume_reply(send_pack_iter_t it_sent, recv_pack_iter_t it_recv, const char *p_template) {
    const std::string &str_recv = it_recv->str_data_buf;
    if (!reply_header_matches(str_recv, p_template))
        return 0;
    // The cast to int16_t restores the sign before the value becomes a double. A reply A5 AB 02 B7
    // 03 FF F6 yields Channel 3 and Volume -10; without the cast it would yield 65526.
    const driver_result_item_stru_t arr_items[] = {
        {5, static_cast<double>(driver_byte(str_recv, BYTE_ARG1)), "Channel", -1},
        {5, static_cast<double>(static_cast<int16_t>(reply_value(str_recv))), "Volume", -1},
    };
    return driver_result_set(&*it_sent, arr_items, 2);
}

int32_t mute_reply(send_pack_iter_t it_sent, recv_pack_iter_t it_recv, const char *p_template) {
    const std::string &str_recv = it_recv->str_data_buf;
    if (!reply_header_matches(str_recv, p_template))
        return 0;
    uint16_t n_state_value = reply_value(str_recv);
    // arr_items holds only pointers into these strings, so the names live in an array of their own
    // until driver_result_set has run. A temporary string inside the loop would leave the pointers
    // dangling.
    std::string arr_names[AUDIO_CHANNELS];
    driver_result_item_stru_t arr_items[AUDIO_CHANNELS];
    for (uint32_t n_k = 0; n_k < AUDIO_CHANNELS; ++n_k) {
        arr_names[n_k] = "Channel_mute_" + std::to_string(n_k + 1);
        // Bit 0 belongs to channel 1, bit 1 to channel 2 and so on. A state value of 0x0005 gives
        // 1 for Channel_mute_1 and Channel_mute_3 and 0 for the others.
        arr_items[n_k] = {5, static_cast<double>((n_state_value >> n_k) & 1u), arr_names[n_k].c_str(), -1};
    }
    return driver_result_set(&*it_sent, arr_items, AUDIO_CHANNELS);
}

}  // namespace

// ---- builders ------------------------------------------------------------------------------

static int32_t audio_pack_set_sound_mix_func_default(send_pack_data_stru_t *p_pack_data, cJSON *p_in_data) {
    return mix_frame(p_pack_data, p_in_data, "A5 AB 04 35 00 00 00 00");
}

static int32_t audio_pack_cancel_sound_mix_func_default(send_pack_data_stru_t *p_pack_data,
                                                        cJSON *p_in_data) {
    return mix_frame(p_pack_data, p_in_data, "A5 AB 04 36 00 00 00 00");
}

static int32_t audio_pack_preset_load_func_default(send_pack_data_stru_t *p_pack_data, cJSON *p_in_data) {
    int64_t n_preset = 0;
    int32_t n_ret = driver_param_number(p_in_data, 0, &n_preset);
    if (n_ret < 0)
        return n_ret;
    // Byte 4 is always 01 for this command. It is passed again although the template holds it,
    // because audio_frame overwrites all three argument bytes. Preset 3 gives 01 03 00.
    return audio_frame(p_pack_data, "A5 AB 01 30 01 00 00 00", 0x01, low8(n_preset), 0);
}

static int32_t audio_pack_mute_control_func_default(send_pack_data_stru_t *p_pack_data, cJSON *p_in_data) {
    int64_t arr_val[3];  // interface type, channel, mute switch
    int32_t n_ret = read_all_ranged(p_in_data, MUTE_ITEMS, arr_val);
    if (n_ret < 0)
        return n_ret;
    uint8_t n_channel = low8(arr_val[1]);
    // The command byte carries the switch, 31 for on and 32 for off, and the channel is sent in
    // both byte 4 and byte 5. Items 0, 4, 1 give A5 AB 02 31 04 04 00 and the sum. The indexes are
    // valid only because read_all_ranged has limited both to 0 or 1.
    return audio_frame(p_pack_data, MUTE_TEMPLATES[arr_val[0]][arr_val[2]], n_channel, n_channel, 0);
}

static int32_t audio_pack_volume_control_func_default(send_pack_data_stru_t *p_pack_data, cJSON *p_in_data) {
    // Items 1, 2, -10 give A5 AB 03 37 02 FF F6 and the sum, since -10 is FFF6 in 16 bits. The
    // volume has no range check, so a number that needs more than 16 bits loses its upper part:
    // 65536 is sent as 0.
    int64_t arr_val[3];  // interface type, channel, volume
    int32_t n_ret = read_all_ranged(p_in_data, VOLUME_ITEMS, arr_val);
    if (n_ret < 0)
        return n_ret;
    // The low 16 bits, high byte first: a negative level in two's complement.
    return audio_frame(p_pack_data, VOLUME_TEMPLATES[arr_val[0]], low8(arr_val[1]), low8(arr_val[2] >> 8),
                       low8(arr_val[2]));
}

static int32_t audio_pack_get_input_volume_func_default(send_pack_data_stru_t *p_pack_data,
                                                        cJSON *p_in_data) {
    return volume_query_frame(p_pack_data, p_in_data, INPUT_VOLUME_TEMPLATE);
}

static int32_t audio_pack_get_output_volume_func_default(send_pack_data_stru_t *p_pack_data,
                                                         cJSON *p_in_data) {
    return volume_query_frame(p_pack_data, p_in_data, OUTPUT_VOLUME_TEMPLATE);
}

static int32_t audio_pack_get_input_mute_state_func_default(send_pack_data_stru_t *p_pack_data, cJSON *) {
    // No channel is sent, because one reply carries the state bits of all channels of that side.
    return audio_frame(p_pack_data, INPUT_MUTE_TEMPLATE, 0, 0, 0);
}

static int32_t audio_pack_get_output_mute_state_func_default(send_pack_data_stru_t *p_pack_data, cJSON *) {
    return audio_frame(p_pack_data, OUTPUT_MUTE_TEMPLATE, 0, 0, 0);
}

// ---- reply checks -------------------------------------------------------------------------

// A set command is answered only by its exact echo: same length, same bytes.
static int32_t audio_unpack_func_default(send_pack_iter_t p_send_pack, recv_pack_iter_t p_unpack) {
    // Any difference returns 0 and leaves the command without a result. As the sum is part of the
    // compared bytes, it needs no check of its own.
    if (p_unpack->str_data_buf != p_send_pack->str_data_buf)
        return 0;
    return driver_result_set(&*p_send_pack, DRIVER_RESULT_SUCCESS);
}

static int32_t audio_unpack_get_input_volume_func_default(send_pack_iter_t p_send_pack,
                                                          recv_pack_iter_t p_unpack) {
    return volume_reply(p_send_pack, p_unpack, INPUT_VOLUME_TEMPLATE);
}

static int32_t audio_unpack_get_output_volume_func_default(send_pack_iter_t p_send_pack,
                                                           recv_pack_iter_t p_unpack) {
    return volume_reply(p_send_pack, p_unpack, OUTPUT_VOLUME_TEMPLATE);
}

static int32_t audio_unpack_get_input_mute_state_func_default(send_pack_iter_t p_send_pack,
                                                              recv_pack_iter_t p_unpack) {
    return mute_reply(p_send_pack, p_unpack, INPUT_MUTE_TEMPLATE);
}

static int32_t audio_unpack_get_output_mute_state_func_default(send_pack_iter_t p_send_pack,
                                                               recv_pack_iter_t p_unpack) {
    return mute_reply(p_send_pack, p_unpack, OUTPUT_MUTE_TEMPLATE);
}

// ---- monitors ---------------------------------------------------------------------------------

namespace {

// Type and ids repeat rows of audio_rows, here and in AUDIO_PROBE and the query constants below.
// Renumbering a row means changing them as well, or the monitor sends a different command.
constexpr uint32_t AUDIO_CMD_TYPE = 6;
constexpr uint32_t CMD_ID_MUTE_CONTROL = 0;
constexpr uint32_t CMD_ID_VOLUME_CONTROL = 1;

}  // namespace

// The state probe: the input volume of channel 1.
// Its state push is the indented text.
const driver_probe_stru_t AUDIO_PROBE = {AUDIO_CMD_TYPE, 2, R"([{"valType":0,"val":1,"valDesc":"Channel"}])",
                                         DRIVER_STATE_PROBE_MS, true};

namespace {

// One side's volumes or mute states in a pass.
struct audio_query_stru_t {
    uint32_t n_cmd_id;  // the query
    uint64_t n_timeout_ms;
    int32_t n_interface_type;  // 0 input, 1 output
    bool b_busy_logged;        // -9000 is logged like any failure
};

// The first number selects the query row under type 6, the third the interface type written into
// the reports. The two must agree, or input values would be reported as output values.
const audio_query_stru_t INPUT_VOLUMES = {2, 1500, 0, false};
const audio_query_stru_t OUTPUT_VOLUMES = {3, 1000, 1, false};
const audio_query_stru_t INPUT_MUTES = {4, 1000, 0, false};
const audio_query_stru_t OUTPUT_MUTES = {5, 1000, 1, true};


// [{"valType":0,"val":<channel>,"valDesc":"Channel"}], or null.
cJSON *channel_params(int32_t n_channel) {
    const driver_result_item_stru_t st_item = {0, static_cast<double>(n_channel), "Channel", -1};
    return driver_result_list(&st_item, 1);
}

// One synchronous query of the monitored device: its status, and on 0 the
// result list (or null) in *pp_result.
int32_t audio_query(const device_bind_data_stru_t &st_bind, uint32_t n_cmd_id, int32_t n_channel,
                    uint64_t n_timeout_ms, cJSON **pp_result) {
    *pp_result = nullptr;
    // The parameter list stays with this function and is deleted after the query whatever its
    // status. mutes_pass hands in channel 0: its builders read no item, but
    // get_data_process_func_audio refuses an empty list.
    cJSON *p_params = channel_params(n_channel);
    if (p_params == nullptr)
        return driver_fail(TAG_PARAM, CC_ERR_MALFORMED);
    int32_t n_ret =
        driver_monitor_query(st_bind, AUDIO_CMD_TYPE, n_cmd_id, p_params, n_timeout_ms, pp_result);
    mio_json_delete(p_params);
    return n_ret;
}

// "val" of element n_index as an integer: 0, -1000 (missing) or -18.
int32_t result_value(cJSON *p_result, int32_t n_index, int32_t *p_value) {
    // On either failure *p_value is left untouched, so callers must look at the status before they
    // use it.
    cJSON *p_val = mio_json_getobjectitem(mio_json_getarrayitem(p_result, n_index), "val");
    if (p_val == nullptr)
        return driver_fail(TAG, CC_ERR_MISSING_ARG);
    if ((p_val->type & 0xFF) != cJSON_Number) {
        LOG_ERROR(TAG_PARAM, "p_arg_data_0->type not cJSON_Number");
        return CC_ERR_PARAM_RANGE;
    }
    *p_value = p_val->valueint;
    return 0;
}

// The caller owns the returned node. is_key is added only for the items that tell which channel a
// value belongs to, not for the value itself.
cJSON *key_item(const char *p_desc, int32_t n_val, bool b_key) {
    cJSON *p_item = mio_json_createobject();
    if (p_item == nullptr)
        return nullptr;
    mio_json_additemtoobject(p_item, "valType", mio_json_createnumber(5));
    mio_json_additemtoobject(p_item, "val", mio_json_createnumber(n_val));
    mio_json_additemtoobject(p_item, "valDesc", mio_json_createstring(p_desc));
    if (b_key)
        mio_json_additemtoobject(p_item, "is_key", mio_json_createnumber(1));
    return p_item;
}

// [interface_type, Channel] (keys), followed by the value when p_value_desc is set.
cJSON *report_list(int32_t n_interface_type, int32_t n_channel, const char *p_value_desc, int32_t n_value) {
    // Everything is created first and checked together afterwards, so a single clean-up covers
    // each way this can fail. On success the caller owns the list, and the list owns its items.
    cJSON *p_list = mio_json_createarray();
    cJSON *arr_items[3] = {key_item("interface_type", n_interface_type, true),
                           key_item("Channel", n_channel, true),
                           p_value_desc != nullptr ? key_item(p_value_desc, n_value, false) : nullptr};
    size_t n_count = p_value_desc != nullptr ? 3 : 2;
    bool b_ok = p_list != nullptr;
    for (size_t n_i = 0; n_i < n_count; ++n_i)
        b_ok = b_ok && arr_items[n_i] != nullptr;
    if (!b_ok) {
        mio_json_delete(p_list);
        // Entries can be null here, either because one could not be made or because no value was
        // asked for, so this relies on mio_json_delete accepting null.
        for (cJSON *p_item : arr_items)
            mio_json_delete(p_item);
        return nullptr;
    }
    for (size_t n_i = 0; n_i < n_count; ++n_i)
        mio_json_additemtoarray(p_list, arr_items[n_i]);
    return p_list;
}

// The item in the terms of the set command that sets the value; null when a
// node cannot be made.
cJSON *report_item(const device_bind_data_stru_t &st_bind, uint32_t n_cmd_id, int32_t n_interface_type,
                   int32_t n_channel, const char *p_value_desc, int32_t n_value) {
    // The first list holds just the keys, the second the keys and the value. Once both exist they
    // are handed to driver_monitor_entry and not deleted here.
    cJSON *p_res = report_list(n_interface_type, n_channel, nullptr, 0);
    cJSON *p_resp = report_list(n_interface_type, n_channel, p_value_desc, n_value);
    if (p_res == nullptr || p_resp == nullptr) {
        mio_json_delete(p_res);
        mio_json_delete(p_resp);
        return nullptr;
    }
    return driver_monitor_entry(st_bind, AUDIO_CMD_TYPE, n_cmd_id, p_res, p_resp);
}

// Appends the channel's item to the pass list and pushes it alone when it
// changed: 0 or -5.
int32_t report_value(const device_bind_data_stru_t &st_bind, cJSON *p_pass, uint32_t n_cmd_id,
                     int32_t n_interface_type, int32_t n_channel, int32_t n_value, bool b_changed) {
    // The command id alone decides how the value is named, so a further set command reported
    // through here would need its own name.
    const char *p_desc = n_cmd_id == CMD_ID_VOLUME_CONTROL ? "volume" : "cmd_type";
    cJSON *p_item = report_item(st_bind, n_cmd_id, n_interface_type, n_channel, p_desc, n_value);
    if (p_item == nullptr)
        return driver_fail(TAG_PARAM, CC_ERR_MALFORMED);
    if (b_changed) {
        cJSON *p_change = mio_json_createarray();
        // The pushed list needs its own copy, because p_item goes into the pass list below and one
        // node cannot sit in two lists.
        cJSON *p_copy = mio_json_copy(p_item);
        if (p_change == nullptr || p_copy == nullptr || mio_json_additemtoarray(p_change, p_copy) != 0) {
            // p_copy is deleted separately because at this point it has not been attached to
            // p_change; p_item has not reached the pass list yet either.
            mio_json_delete(p_change);
            mio_json_delete(p_copy);
            mio_json_delete(p_item);
            return driver_fail(TAG_PARAM, CC_ERR_MALFORMED);
        }
        // The list still belongs to this function after the push, hence the delete that follows.
        driver_monitor_push(p_change, true);
        mio_json_delete(p_change);
    }
    // From here on the pass list owns the item, and it is freed along with that list.
    mio_json_additemtoarray(p_pass, p_item);
    return 0;
}

// What ends a pass after a query's status, or 0 to go on.
int32_t query_status_end(int32_t n_ret, const audio_query_stru_t &st_query) {
    // A positive status becomes 0: volumes_pass then moves on to the next channel and mutes_pass
    // ends without values, but the pass itself continues.
    if (n_ret >= 0)
        return 0;
    // A busy channel ends the pass like any other negative status; it is just not logged, except
    // for the output mutes query.
    if (n_ret != ORDER_CHANNEL_BUSY || st_query.b_busy_logged)
        LOG_DEBUG(TAG, "order_monitor_data_send_data error n_ret:%d", n_ret);
    return n_ret;
}

// The 16 volumes of one side, one query per channel.
int32_t volumes_pass(device_bind_iter_t it_bind, const audio_query_stru_t &st_query, int32_t *p_old,
                     cJSON *p_pass) {
    for (int32_t n_channel = 1; n_channel <= static_cast<int32_t>(AUDIO_CHANNELS); ++n_channel) {
        cJSON *p_result = nullptr;
        int32_t n_ret = audio_query(*it_bind, st_query.n_cmd_id, n_channel, st_query.n_timeout_ms, &p_result);
        if (n_ret != 0) {
            n_ret = query_status_end(n_ret, st_query);
            if (n_ret < 0)
                return n_ret;
            continue;
        }
        // Status 0 is enough to mark the device online, even when the result turns out to be null
        // or to name another channel.
        order_bind_set_online(&*it_bind, true);
        // The device names the channel it answers for; a reply for another
        // channel (a late one) is no value of this channel.
        cJSON *p_named = mio_json_getobjectitem(mio_json_getarrayitem(p_result, 0), "val");
        // Element 0 is the Channel item that volume_reply stored. If channel 4 is being asked and
        // the reply names channel 3, the result is dropped here, so that the level of channel 3 is
        // not recorded under channel 4.
        if (p_result != nullptr && (p_named == nullptr || (p_named->type & 0xFF) != cJSON_Number ||
                                    p_named->valueint != n_channel)) {
            mio_json_delete(p_result);
            p_result = nullptr;
        }
        // A skipped channel keeps its old value and adds no item, yet the pass still counts as
        // complete, so the list of a complete pass can hold fewer than 16 volumes for a side.
        if (p_result == nullptr)
            continue;
        int32_t n_volume = 0;
        n_ret = result_value(p_result, 1, &n_volume);
        // Deleted before the status is tested, so that the error return does not leak the result.
        mio_json_delete(p_result);
        if (n_ret < 0)
            return n_ret;
        // Compared before the old value is overwritten in the next line. Channels count from 1 and
        // the array from 0, hence the - 1.
        bool b_changed = n_volume != p_old[n_channel - 1];
        p_old[n_channel - 1] = n_volume;
        n_ret = report_value(*it_bind, p_pass, CMD_ID_VOLUME_CONTROL, st_query.n_interface_type, n_channel,
                             n_volume, b_changed);
        if (n_ret < 0)
            return n_ret;
    }
    return 0;
}

// The 16 mute states of one side, one query.
int32_t mutes_pass(device_bind_iter_t it_bind, const audio_query_stru_t &st_query, int32_t *p_old,
                   cJSON *p_pass) {
    cJSON *p_result = nullptr;
    int32_t n_ret = audio_query(*it_bind, st_query.n_cmd_id, 0, st_query.n_timeout_ms, &p_result);
    if (n_ret != 0)
        return query_status_end(n_ret, st_query);
    order_bind_set_online(&*it_bind, true);
    if (p_result == nullptr)
        return 0;
    // Changes are noted in a first loop and reported in a second. An unreadable element thus ends
    // the pass before any mute state of this side is pushed, and the result can be freed between
    // the loops.
    bool arr_changed[AUDIO_CHANNELS] = {};
    for (uint32_t n_k = 0; n_k < AUDIO_CHANNELS; ++n_k) {
        int32_t n_state = 0;
        n_ret = result_value(p_result, static_cast<int32_t>(n_k), &n_state);
        if (n_ret < 0) {
            mio_json_delete(p_result);
            return n_ret;
        }
        arr_changed[n_k] = n_state != p_old[n_k];
        p_old[n_k] = n_state;
    }
    mio_json_delete(p_result);
    for (uint32_t n_k = 0; n_k < AUDIO_CHANNELS; ++n_k) {
        // p_old already holds the new state here, so it supplies the value to report, while
        // arr_changed remembers whether it differed. Index 0 is reported as channel 1.
        n_ret = report_value(*it_bind, p_pass, CMD_ID_MUTE_CONTROL, st_query.n_interface_type,
                             static_cast<int32_t>(n_k + 1), p_old[n_k], arr_changed[n_k]);
        if (n_ret < 0)
            return n_ret;
    }
    return 0;
}

}  // namespace

static int32_t audio_monitor_pass(device_bind_iter_t p_device_iter, device_audio_monitor_info_stru_t *p_block) {
    cJSON *p_pass = mio_json_createarray();
    if (p_pass == nullptr)
        return driver_fail(TAG_PARAM, CC_ERR_MALFORMED);

    // The four steps run in a fixed order and each needs the one before to have succeeded. Changed
    // values are pushed during the steps, so a pass that is cut short may already have sent some.
    int32_t n_ret = volumes_pass(p_device_iter, INPUT_VOLUMES, p_block->arr_input_volume_old_state, p_pass);
    if (n_ret >= 0)
        n_ret = volumes_pass(p_device_iter, OUTPUT_VOLUMES, p_block->arr_output_volume_old_state, p_pass);
    if (n_ret >= 0)
        n_ret = mutes_pass(p_device_iter, INPUT_MUTES, p_block->arr_input_mute_state_old_state, p_pass);
    if (n_ret >= 0)
        n_ret = mutes_pass(p_device_iter, OUTPUT_MUTES, p_block->arr_output_mute_state_old_state, p_pass);

    // Only a complete pass replaces the latest values; a pass cut short keeps
    // those of the last complete one, and a due full report waits for it.
    if (n_ret >= 0) {
        // A copy is stored because p_pass is still needed for the full report and is deleted at
        // the end. The snapshot is not deleted here once order_monitor_data_set has received it.
        cJSON *p_snapshot = mio_json_copy(p_pass);
        if (p_snapshot == nullptr) {
            n_ret = driver_fail(TAG_PARAM, CC_ERR_MALFORMED);
        } else {
            order_monitor_data_set(p_device_iter, p_snapshot);
            // The full report goes out once: the flag is cleared after the push, and later passes
            // push only changed values until it is set to 1 again.
            if (p_device_iter->n_frist_report_flag == 1) {
                driver_monitor_push(p_pass, true);
                p_device_iter->n_frist_report_flag = 0;
            }
        }
    }
    // Reached after success and failure alike, so the items collected by an incomplete pass are
    // freed too. The heap call comes afterwards, when the nodes of the pass are already released.
    mio_json_delete(p_pass);
    mio_json_release_heap();
    return n_ret;
}

int32_t device_monitor_process_func_audio(device_bind_iter_t p_device_iter, uint32_t n_operate_type) {
    // Operation 1 releases the block and the latest values (-65).
    return driver_monitor_run(p_device_iter, n_operate_type, audio_monitor_pass);
}
