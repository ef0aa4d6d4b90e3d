// Video-wall splicer driver: the command table, the hooks that carry a
// command to the splicer and its answer back, and the commands as data (which
// parameter goes to which key of the command text).
#include "splice_device.h"

#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "frame.h"
#include "mio_json.h"
#include "public.h"
#include "sdk_log.h"

#define TAG "DEVICE"
#define TAG_PARAM "CENTRAL_CTRL"
#define TAG_REPLY "TRIGGER"

static int32_t splice_pack_layer_cut_source_func_default(send_pack_data_stru_t *p_pack_data, cJSON *p_in_data);
static int32_t splice_unpack_layer_cut_source_func_default(send_pack_iter_t p_send_pack, recv_pack_iter_t p_unpack);
static int32_t splice_pack_preset_play_func_default(send_pack_data_stru_t *p_pack_data, cJSON *p_in_data);
static int32_t splice_unpack_preset_play_func_default(send_pack_iter_t p_send_pack, recv_pack_iter_t p_unpack);
static int32_t splice_pack_set_preset_poll_func_default(send_pack_data_stru_t *p_pack_data, cJSON *p_in_data);
static int32_t splice_unpack_set_preset_poll_func_default(send_pack_iter_t p_send_pack, recv_pack_iter_t p_unpack);
static int32_t splice_pack_set_black_bright_func_default(send_pack_data_stru_t *p_pack_data, cJSON *p_in_data);
static int32_t splice_unpack_set_black_bright_func_default(send_pack_iter_t p_send_pack, recv_pack_iter_t p_unpack);
static int32_t splice_pack_set_screen_freeze_func_default(send_pack_data_stru_t *p_pack_data, cJSON *p_in_data);
static int32_t splice_unpack_set_screen_freeze_func_default(send_pack_iter_t p_send_pack, recv_pack_iter_t p_unpack);
static int32_t splice_pack_brightness_ctl_func_default(send_pack_data_stru_t *p_pack_data, cJSON *p_in_data);
static int32_t splice_unpack_brightness_ctl_func_default(send_pack_iter_t p_send_pack, recv_pack_iter_t p_unpack);
static int32_t splice_pack_set_screen_3d_func_default(send_pack_data_stru_t *p_pack_data, cJSON *p_in_data);
static int32_t splice_unpack_set_screen_3d_func_default(send_pack_iter_t p_send_pack, recv_pack_iter_t p_unpack);
static int32_t splice_pack_set_screen_HDR_func_default(send_pack_data_stru_t *p_pack_data, cJSON *p_in_data);
static int32_t splice_unpack_set_screen_HDR_func_default(send_pack_iter_t p_send_pack, recv_pack_iter_t p_unpack);
static int32_t splice_pack_set_screen_bkg_func_default(send_pack_data_stru_t *p_pack_data, cJSON *p_in_data);
static int32_t splice_unpack_set_screen_bkg_func_default(send_pack_iter_t p_send_pack, recv_pack_iter_t p_unpack);
static int32_t splice_pack_ste_screen_text_OSD_func_default(send_pack_data_stru_t *p_pack_data, cJSON *p_in_data);
static int32_t splice_unpack_ste_screen_text_OSD_func_default(send_pack_iter_t p_send_pack,
                                                              recv_pack_iter_t p_unpack);
static int32_t splice_pack_ste_screen_picture_OSD_func_default(send_pack_data_stru_t *p_pack_data,
                                                               cJSON *p_in_data);
static int32_t splice_unpack_ste_screen_picture_OSD_func_default(send_pack_iter_t p_send_pack,
                                                                 recv_pack_iter_t p_unpack);
static int32_t splice_pack_set_screen_clear_func_default(send_pack_data_stru_t *p_pack_data, cJSON *p_in_data);
static int32_t splice_unpack_set_screen_clear_func_default(send_pack_iter_t p_send_pack, recv_pack_iter_t p_unpack);
static int32_t splice_pack_get_screen_detail_info_func_default(send_pack_data_stru_t *p_pack_data,
                                                               cJSON *p_in_data);
static int32_t splice_unpack_get_screen_detail_info_func_default(send_pack_iter_t p_send_pack,
                                                                 recv_pack_iter_t p_unpack);
static int32_t splice_pack_get_layer_detail_info_func_default(send_pack_data_stru_t *p_pack_data, cJSON *p_in_data);
static int32_t splice_unpack_get_layer_detail_info_func_default(send_pack_iter_t p_send_pack,
                                                                recv_pack_iter_t p_unpack);
static int32_t splice_pack_get_screen_list_func_default(send_pack_data_stru_t *p_pack_data, cJSON *p_in_data);
static int32_t splice_unpack_get_screen_list_func_default(send_pack_iter_t p_send_pack, recv_pack_iter_t p_unpack);

// type, id, builder, reply check
// clang-format off
static const match_command_stru_t splice_match_pack_data_default_func[] = {
    {2, 0, splice_pack_layer_cut_source_func_default,      splice_unpack_layer_cut_source_func_default},       // W0506 layer source
    {3, 0, splice_pack_preset_play_func_default,           splice_unpack_preset_play_func_default},            // W0605 play a preset
    {3, 1, splice_pack_set_preset_poll_func_default,       splice_unpack_set_preset_poll_func_default},        // W060C preset polling
    {4, 0, splice_pack_set_black_bright_func_default,      splice_unpack_set_black_bright_func_default},       // W0409 fade to black
    {4, 1, splice_pack_set_screen_freeze_func_default,     splice_unpack_set_screen_freeze_func_default},      // W040A freeze
    {4, 2, splice_pack_brightness_ctl_func_default,        splice_unpack_brightness_ctl_func_default},         // W0410 brightness
    {4, 3, splice_pack_set_screen_3d_func_default,         splice_unpack_set_screen_3d_func_default},          // W0415 3D
    {4, 4, splice_pack_set_screen_HDR_func_default,        splice_unpack_set_screen_HDR_func_default},         // W0414 HDR
    {4, 5, splice_pack_set_screen_bkg_func_default,        splice_unpack_set_screen_bkg_func_default},         // W040B background
    {4, 6, splice_pack_ste_screen_text_OSD_func_default,   splice_unpack_ste_screen_text_OSD_func_default},    // W040C text OSD
    {4, 7, splice_pack_ste_screen_picture_OSD_func_default, splice_unpack_ste_screen_picture_OSD_func_default}, // W040C picture OSD
    {4, 8, splice_pack_set_screen_clear_func_default,      splice_unpack_set_screen_clear_func_default},       // W0411 clear
    {5, 0, splice_pack_get_screen_detail_info_func_default, splice_unpack_get_screen_detail_info_func_default}, // R0401 screen detail
    {5, 1, splice_pack_get_layer_detail_info_func_default, splice_unpack_get_layer_detail_info_func_default},  // R0501 layer detail
    {5, 2, splice_pack_get_screen_list_func_default,       splice_unpack_get_screen_list_func_default},        // R0400 screen list
};
// clang-format on

// The SDK request carries the text in a protobuf envelope (an interface
// address or a device id, and the data's tag and length): at most 18 bytes.
const uint32_t SPLICE_TEXT_MAX = UNIX_SEND_BUF_SIZE - FRAME_ONE_REQUEST_OVERHEAD - 32;

// ---- hooks ---------------------------------------------------------------------

int32_t pack_send_data_func_splice(send_pack_data_stru_t *p_pack_data, cJSON *p_in_data, uint32_t n_index) {
    int32_t n_ret = driver_send_common(p_pack_data, p_in_data, n_index);
    // A fast answer can end an asynchronous command, and the engine push its
    // result, before its queued copy is looked for: it went out all the same.
    if (n_ret == CC_ERR_ORDER_NOT_FOUND && p_pack_data->n_sync_flag != 1)
        return 0;
    return n_ret;
}

int32_t get_data_process_func_splice(send_pack_data_stru_t *p_pack_data, cJSON *p_in_data) {
    return driver_get_data(splice_match_pack_data_default_func, p_pack_data, p_in_data);
}

int32_t unpack_process_func_splice(send_pack_iter_t p_send_pack, recv_pack_iter_t p_unpack) {
    int32_t n_ret = driver_unpack(splice_match_pack_data_default_func, p_send_pack, p_unpack);
    if (p_send_pack->n_ack_state == 1 && p_send_pack->n_sync_flag == 1)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return n_ret;
}

// ---- commands as data --------------------------------------------------------------

namespace {

constexpr int32_t SPLICE_ITEMS_MAX = 33;

// What one key of a command text carries.
typedef enum splice_value_e {
    SPLICE_NUMBER,       // the item's number
    SPLICE_TEXT,         // the item's text
    SPLICE_INVERT,       // 1 when the item is 0, else 0
    SPLICE_PLUS_ONE,     // the item plus 1
    SPLICE_LOW_BYTE,     // bits 0 to 7 of the item
    SPLICE_SECOND_BYTE,  // bits 8 to 15 of the item (shifted with its sign)
    SPLICE_CONST,        // the number n_arg
    SPLICE_OPEN,         // a nested object; the keys up to SPLICE_CLOSE go into it
    SPLICE_CLOSE,
} splice_value_e;

typedef struct splice_key_stru_t {
    const char *p_key;
    splice_value_e e_value;
    int32_t n_arg;  // the item, or the constant
} splice_key_t;

// One parameter read: its position and the number its type record names.
typedef struct splice_read_stru_t {
    int32_t n_item;
    int32_t n_msg;
} splice_read_t;

typedef struct splice_command_stru_t {
    const char *p_code;
    const splice_read_stru_t *p_reads;  // null: items 0 .. n_reads-1, each named by its position
    int32_t n_reads;
    const splice_key_stru_t *p_keys;
    int32_t n_keys;
} splice_command_t;

template <size_t N>
constexpr int32_t count(const splice_key_stru_t (&)[N]) {
    return static_cast<int32_t>(N);
}

// clang-format off
const splice_key_stru_t KEYS_CUT_SOURCE[] = {
    {"deviceId", SPLICE_NUMBER, 0}, {"screenId", SPLICE_NUMBER, 1}, {"layerId", SPLICE_NUMBER, 2},
    {"sourceType", SPLICE_NUMBER, 3}, {"interfaceType", SPLICE_NUMBER, 4}, {"inputId", SPLICE_NUMBER, 5},
    {"slotId", SPLICE_NUMBER, 6}, {"cropId", SPLICE_NUMBER, 7}, {"streamId", SPLICE_NUMBER, 8},
    {"templateId", SPLICE_NUMBER, 9},
};
const splice_key_stru_t KEYS_PRESET_PLAY[] = {
    {"deviceId", SPLICE_NUMBER, 0}, {"screenId", SPLICE_NUMBER, 1}, {"presetId", SPLICE_NUMBER, 2},
};
const splice_read_stru_t READS_PRESET_POLL[] = {{0, 1}, {1, 0}, {2, 2}, {3, 3}};
const splice_key_stru_t KEYS_PRESET_POLL[] = {
    {"screenId", SPLICE_NUMBER, 1}, {"deviceId", SPLICE_NUMBER, 0}, {"presetGroupId", SPLICE_NUMBER, 2},
    {"enable", SPLICE_NUMBER, 3},
};
const splice_key_stru_t KEYS_BLACK_BRIGHT[] = {
    {"deviceId", SPLICE_NUMBER, 0}, {"screenId", SPLICE_NUMBER, 1}, {"type", SPLICE_INVERT, 2},
};
const splice_key_stru_t KEYS_FREEZE[] = {
    {"deviceId", SPLICE_NUMBER, 0}, {"screenId", SPLICE_NUMBER, 1}, {"enable", SPLICE_NUMBER, 2},
};
const splice_key_stru_t KEYS_BRIGHTNESS[] = {
    {"deviceId", SPLICE_NUMBER, 0}, {"screenId", SPLICE_NUMBER, 1}, {"brightness", SPLICE_NUMBER, 2},
};
const splice_key_stru_t KEYS_3D[] = {
    {"screenId", SPLICE_NUMBER, 0}, {"deviceId", SPLICE_NUMBER, 1}, {"enable", SPLICE_NUMBER, 2},
    {"type", SPLICE_NUMBER, 3}, {"LeftFirstThenRight", SPLICE_NUMBER, 4}, {"startPointUpdown", SPLICE_NUMBER, 5},
    {"startPointLeftright", SPLICE_NUMBER, 6}, {"Emitter", SPLICE_NUMBER, 7}, {"delayTimeMs", SPLICE_NUMBER, 8},
    {"delayTimeUs", SPLICE_NUMBER, 9},
};
const splice_key_stru_t KEYS_HDR[] = {
    {"screenId", SPLICE_NUMBER, 0}, {"deviceId", SPLICE_NUMBER, 1}, {"hdrEn", SPLICE_NUMBER, 2},
    {"hdrMode", SPLICE_PLUS_ONE, 3}, {"peakLight", SPLICE_NUMBER, 4}, {"ambientLight", SPLICE_NUMBER, 5},
    {"lowGray", SPLICE_NUMBER, 6}, {"modeFlag", SPLICE_NUMBER, 7},
};
// Read 0, 1, 3, 2; the records number them by that order.
const splice_read_stru_t READS_BKG[] = {{0, 0}, {1, 1}, {3, 2}, {2, 3}};
const splice_key_stru_t KEYS_BKG[] = {
    {"deviceId", SPLICE_NUMBER, 0}, {"screenId", SPLICE_NUMBER, 1}, {"enable", SPLICE_NUMBER, 3},
    {"bkgId", SPLICE_NUMBER, 2},
};
const splice_key_stru_t KEYS_TEXT_OSD[] = {
    {"screenId", SPLICE_NUMBER, 0}, {"deviceId", SPLICE_NUMBER, 1}, {"type", SPLICE_NUMBER, 2},
    {"isJudge", SPLICE_NUMBER, 3}, {"enable", SPLICE_NUMBER, 4}, {"x", SPLICE_NUMBER, 5}, {"y", SPLICE_NUMBER, 6},
    {"width", SPLICE_NUMBER, 7}, {"height", SPLICE_NUMBER, 8},
    {"words", SPLICE_OPEN, 0},
        {"chars", SPLICE_TEXT, 9}, {"font", SPLICE_NUMBER, 10}, {"fontPercent", SPLICE_NUMBER, 11},
        {"scroll", SPLICE_NUMBER, 12}, {"speed", SPLICE_NUMBER, 13}, {"direction", SPLICE_NUMBER, 14},
        {"aligned", SPLICE_NUMBER, 15}, {"space", SPLICE_NUMBER, 16}, {"backgroundEnable", SPLICE_NUMBER, 17},
        {"heibackgroundTypeght", SPLICE_NUMBER, 18},
        {"fontColor", SPLICE_OPEN, 0},
            {"A", SPLICE_NUMBER, 19}, {"R", SPLICE_NUMBER, 20}, {"G", SPLICE_NUMBER, 21}, {"B", SPLICE_NUMBER, 22},
        {nullptr, SPLICE_CLOSE, 0},
        {"backgroundColor", SPLICE_OPEN, 0},
            {"A", SPLICE_NUMBER, 23}, {"R", SPLICE_NUMBER, 24}, {"G", SPLICE_NUMBER, 25}, {"B", SPLICE_NUMBER, 26},
        {nullptr, SPLICE_CLOSE, 0},
        {"backgroundImage", SPLICE_OPEN, 0},
            {"opacity", SPLICE_NUMBER, 27},
            {"file", SPLICE_OPEN, 0},
                {"fileName", SPLICE_TEXT, 28}, {"fileLength", SPLICE_NUMBER, 29}, {"hashSum", SPLICE_NUMBER, 30},
                {"width", SPLICE_NUMBER, 31}, {"height", SPLICE_NUMBER, 32},
            {nullptr, SPLICE_CLOSE, 0},
        {nullptr, SPLICE_CLOSE, 0},
    {nullptr, SPLICE_CLOSE, 0},
};
// Item 2's record names 3.
const splice_read_stru_t READS_PICTURE_OSD[] = {{0, 0}, {1, 1}, {2, 3}};
const splice_key_stru_t KEYS_PICTURE_OSD[] = {
    {"screenId", SPLICE_NUMBER, 0}, {"deviceId", SPLICE_NUMBER, 1}, {"type", SPLICE_CONST, 1},
    {"isJudge", SPLICE_CONST, 0}, {"enable", SPLICE_NUMBER, 2},
};
const splice_key_stru_t KEYS_CLEAR[] = {{"deviceId", SPLICE_NUMBER, 0}, {"screenId", SPLICE_NUMBER, 1}};
const splice_key_stru_t KEYS_SCREEN_DETAIL[] = {{"param0", SPLICE_NUMBER, 0}, {"param1", SPLICE_NUMBER, 1}};
const splice_key_stru_t KEYS_LAYER_DETAIL[] = {
    {"param0", SPLICE_NUMBER, 0}, {"param1", SPLICE_NUMBER, 1}, {"param2", SPLICE_LOW_BYTE, 2},
    {"param3", SPLICE_SECOND_BYTE, 1},
};
const splice_key_stru_t KEYS_SCREEN_LIST[] = {{"param0", SPLICE_CONST, 0}};

const splice_command_stru_t CMD_CUT_SOURCE = {"W0506", nullptr, 10, KEYS_CUT_SOURCE, count(KEYS_CUT_SOURCE)};
const splice_command_stru_t CMD_PRESET_PLAY = {"W0605", nullptr, 3, KEYS_PRESET_PLAY, count(KEYS_PRESET_PLAY)};
const splice_command_stru_t CMD_PRESET_POLL = {"W060C", READS_PRESET_POLL, 4, KEYS_PRESET_POLL, count(KEYS_PRESET_POLL)};
const splice_command_stru_t CMD_BLACK_BRIGHT = {"W0409", nullptr, 3, KEYS_BLACK_BRIGHT, count(KEYS_BLACK_BRIGHT)};
const splice_command_stru_t CMD_FREEZE = {"W040A", nullptr, 3, KEYS_FREEZE, count(KEYS_FREEZE)};
const splice_command_stru_t CMD_BRIGHTNESS = {"W0410", nullptr, 3, KEYS_BRIGHTNESS, count(KEYS_BRIGHTNESS)};
const splice_command_stru_t CMD_3D = {"W0415", nullptr, 10, KEYS_3D, count(KEYS_3D)};
const splice_command_stru_t CMD_HDR = {"W0414", nullptr, 8, KEYS_HDR, count(KEYS_HDR)};
const splice_command_stru_t CMD_BKG = {"W040B", READS_BKG, 4, KEYS_BKG, count(KEYS_BKG)};
const splice_command_stru_t CMD_TEXT_OSD = {"W040C", nullptr, 33, KEYS_TEXT_OSD, count(KEYS_TEXT_OSD)};
const splice_command_stru_t CMD_PICTURE_OSD = {"W040C", READS_PICTURE_OSD, 3, KEYS_PICTURE_OSD, count(KEYS_PICTURE_OSD)};
const splice_command_stru_t CMD_CLEAR = {"W0411", nullptr, 2, KEYS_CLEAR, count(KEYS_CLEAR)};
const splice_command_stru_t CMD_SCREEN_DETAIL = {"R0401", nullptr, 2, KEYS_SCREEN_DETAIL, count(KEYS_SCREEN_DETAIL)};
const splice_command_stru_t CMD_LAYER_DETAIL = {"R0501", nullptr, 3, KEYS_LAYER_DETAIL, count(KEYS_LAYER_DETAIL)};
const splice_command_stru_t CMD_SCREEN_LIST = {"R0400", nullptr, 0, KEYS_SCREEN_LIST, count(KEYS_SCREEN_LIST)};
// clang-format on

// ---- building a command text ----------------------------------------------------------

typedef struct splice_values_stru_t {
    int32_t arr_number[SPLICE_ITEMS_MAX];
    std::string arr_text[SPLICE_ITEMS_MAX];
} splice_values_t;

int32_t fail(const char *p_tag, int32_t n_code) {
    LOG_ERROR(p_tag, "error code %d", n_code);
    return n_code;
}

bool item_is_text(const splice_command_stru_t &st_cmd, int32_t n_item) {
    for (int32_t n_i = 0; n_i < st_cmd.n_keys; ++n_i)
        if (st_cmd.p_keys[n_i].e_value == SPLICE_TEXT && st_cmd.p_keys[n_i].n_arg == n_item)
            return true;
    return false;
}

// The JSON layer's integer view of a number: its integer part, saturated to
// 32 bits.
int32_t integer_view(double f_value) {
    double f_int = std::trunc(f_value);
    if (!(f_int > static_cast<double>(INT_MIN)))
        return INT_MIN;
    if (!(f_int < static_cast<double>(INT_MAX)))
        return INT_MAX;
    return static_cast<int32_t>(f_int);
}

// Every parameter of the command, in its reading order, before anything is built.
int32_t read_items(const splice_command_stru_t &st_cmd, cJSON *p_params, splice_values_stru_t *p_values) {
    for (int32_t n_i = 0; n_i < st_cmd.n_reads; ++n_i) {
        splice_read_stru_t st_read = st_cmd.p_reads != nullptr ? st_cmd.p_reads[n_i] : splice_read_stru_t{n_i, n_i};
        cJSON *p_item = mio_json_getarrayitem(p_params, st_read.n_item);
        cJSON *p_val = p_item != nullptr ? mio_json_getobjectitem(p_item, "val") : nullptr;
        if (p_val == nullptr)
            return fail(TAG, CC_ERR_MISSING_ARG);
        if (item_is_text(st_cmd, st_read.n_item)) {
            if ((p_val->type & 0xFF) != cJSON_String || p_val->valuestring == nullptr) {
                LOG_ERROR(TAG_PARAM, "p_arg_data_%d->type not cJSON_String", st_read.n_msg);
                return CC_ERR_PARAM_RANGE;
            }
            p_values->arr_text[st_read.n_item] = p_val->valuestring;
        } else {
            if ((p_val->type & 0xFF) != cJSON_Number) {
                LOG_ERROR(TAG_PARAM, "p_arg_data_%d->type not cJSON_Number", st_read.n_msg);
                return CC_ERR_PARAM_RANGE;
            }
            p_values->arr_number[st_read.n_item] = integer_view(p_val->valuedouble);
        }
    }
    return 0;
}

cJSON *key_value(const splice_key_stru_t &st_key, const splice_values_stru_t &st_values) {
    int32_t n_item = st_key.n_arg;
    switch (st_key.e_value) {
    case SPLICE_NUMBER:
        return mio_json_createnumber(st_values.arr_number[n_item]);
    case SPLICE_TEXT:
        return mio_json_createstring(st_values.arr_text[n_item].c_str());
    case SPLICE_INVERT:
        return mio_json_createnumber(st_values.arr_number[n_item] == 0 ? 1 : 0);
    case SPLICE_PLUS_ONE:
        return mio_json_createnumber(static_cast<double>(static_cast<int64_t>(st_values.arr_number[n_item]) + 1));
    case SPLICE_LOW_BYTE:
        return mio_json_createnumber(st_values.arr_number[n_item] & 0xFF);
    case SPLICE_SECOND_BYTE:
        return mio_json_createnumber((st_values.arr_number[n_item] >> 8) & 0xFF);
    case SPLICE_CONST:
        return mio_json_createnumber(n_item);
    case SPLICE_OPEN:
        return mio_json_createobject();
    case SPLICE_CLOSE:
        break;
    }
    return nullptr;
}

// [{"cmd": code, keys...}] with nested objects attached as they open.
cJSON *build_tree(const splice_command_stru_t &st_cmd, const splice_values_stru_t &st_values) {
    cJSON *p_object = mio_json_createobject();
    cJSON *p_array = mio_json_createarray();
    if (p_object == nullptr || p_array == nullptr || mio_json_additemtoarray(p_array, p_object) != 0) {
        mio_json_delete(p_object);
        mio_json_delete(p_array);
        return nullptr;
    }
    cJSON *p_code = mio_json_createstring(st_cmd.p_code);
    if (p_code == nullptr || mio_json_additemtoobject(p_object, "cmd", p_code) != 0) {
        mio_json_delete(p_code);
        mio_json_delete(p_array);
        return nullptr;
    }
    cJSON *arr_parents[8] = {p_object};
    int32_t n_depth = 0;
    for (int32_t n_i = 0; n_i < st_cmd.n_keys; ++n_i) {
        const splice_key_stru_t &st_key = st_cmd.p_keys[n_i];
        if (st_key.e_value == SPLICE_CLOSE) {
            if (n_depth > 0)
                --n_depth;
            continue;
        }
        cJSON *p_value = key_value(st_key, st_values);
        if (p_value == nullptr || mio_json_additemtoobject(arr_parents[n_depth], st_key.p_key, p_value) != 0) {
            mio_json_delete(p_value);
            mio_json_delete(p_array);
            return nullptr;
        }
        if (st_key.e_value == SPLICE_OPEN && n_depth + 1 < 8)
            arr_parents[++n_depth] = p_value;
    }
    return p_array;
}

// The whole builder: read, build, print, store. On failure the command keeps
// the empty text the get-data hook left, so nothing partial can be sent.
int32_t pack_command(send_pack_data_stru_t *p_pack, cJSON *p_params, const splice_command_stru_t &st_cmd) {
    splice_values_stru_t st_values = {};
    int32_t n_ret = read_items(st_cmd, p_params, &st_values);
    if (n_ret < 0)
        return n_ret;
    cJSON *p_tree = build_tree(st_cmd, st_values);
    if (p_tree == nullptr)
        return fail(TAG_PARAM, CC_ERR_MALFORMED);
    char *p_text = mio_json_printunformatted(p_tree);
    mio_json_delete(p_tree);
    mio_json_release_heap();
    if (p_text == nullptr)
        return fail(TAG_PARAM, CC_ERR_MALFORMED);
    size_t n_len = std::strlen(p_text);
    if (n_len > SPLICE_TEXT_MAX) {
        LOG_ERROR(TAG_PARAM, "command text of %zu bytes exceeds %u", n_len, SPLICE_TEXT_MAX);
        n_ret = CC_ERR_PARAM_RANGE;
    } else {
        driver_frame_set(p_pack, std::string(p_text, n_len));
    }
    free(p_text);
    mio_json_release_heap();
    return n_ret;
}

// ---- checking a reply -----------------------------------------------------------------

typedef enum splice_result_e {
    SPLICE_RESULT_ACK,    // [{"valType":5,"val":0,"valDesc":"success"}]
    SPLICE_RESULT_WHOLE,  // [{"valType":11,"val":<the whole reply>,"valDesc":"ScreenInfo"}]
} splice_result_e;

// A text member of the reply's first element equal to p_expected; the record
// for a missing or a different one.
int32_t reply_member_check(const cJSON *p_first, const char *p_key, const char *p_expected, const char *p_missing,
                           const char *p_differs) {
    const cJSON *p_member = p_first != nullptr ? mio_json_getobjectitem(p_first, p_key) : nullptr;
    if (p_member == nullptr || (p_member->type & 0xFF) != cJSON_String || p_member->valuestring == nullptr) {
        LOG_ERROR(TAG_REPLY, "%s", p_missing);
        return CC_ERR_EXISTS;
    }
    if (std::strcmp(p_member->valuestring, p_expected) != 0) {
        LOG_ERROR(TAG_REPLY, "%s", p_differs);
        return CC_ERR_EXISTS;
    }
    return 0;
}

int32_t whole_result_set(send_pack_data_stru_t *p_sent, const cJSON *p_reply) {
    cJSON *p_list = mio_json_createarray();
    if (p_list == nullptr)
        return fail(TAG, CC_ERR_MALFORMED);
    cJSON *p_data = mio_json_createobject();
    if (p_data == nullptr || mio_json_additemtoarray(p_list, p_data) != 0) {
        LOG_ERROR(TAG, "p_data is null");
        mio_json_delete(p_data);
        mio_json_delete(p_list);
        return CC_ERR_MALFORMED;
    }
    mio_json_additemtoobject(p_data, "valType", mio_json_createnumber(11));
    mio_json_additemtoobject(p_data, "val", mio_json_copy(p_reply));
    mio_json_additemtoobject(p_data, "valDesc", mio_json_createstring("ScreenInfo"));
    mio_json_delete(p_sent->p_result_data);
    p_sent->p_result_data = p_list;
    p_sent->e_result = PACK_MATCH_SUCCEES;
    return 0;
}

// The common reply check: an array whose first element acknowledges "Ok"
// for the expected code completes the command with its result list;
// anything else leaves it waiting.
int32_t unpack_reply(send_pack_iter_t it_sent, recv_pack_iter_t it_recv, const char *p_code,
                     splice_result_e e_kind) {
    cJSON *p_reply = mio_json_parse(it_recv->str_data_buf.c_str());
    if (p_reply == nullptr)
        return fail(TAG_PARAM, CC_ERR_MALFORMED);
    int32_t n_ret = 0;
    if ((p_reply->type & 0xFF) != cJSON_Array) {
        LOG_ERROR(TAG, "p_in_data->type != cJSON_Array");
        n_ret = CC_ERR_NOT_FOUND;
    } else {
        const cJSON *p_first = mio_json_getarrayitem(p_reply, 0);
        n_ret = reply_member_check(p_first, "ack", "Ok", "p_ack error", "p_ack->valuestring != Ok err");
        if (n_ret == 0)
            n_ret = reply_member_check(p_first, "cmd", p_code, "p_cmd error", "p_cmd->valuestring err");
        if (n_ret == 0)
            n_ret = e_kind == SPLICE_RESULT_WHOLE ? whole_result_set(&*it_sent, p_reply)
                                                  : driver_result_set(&*it_sent, DRIVER_RESULT_SUCCESS);
    }
    mio_json_delete(p_reply);
    mio_json_release_heap();
    return n_ret;
}

}  // namespace

// ---- the rows' builders and reply checks --------------------------------------------------

#define SPLICE_ROW(name, cmd, kind)                                                                      \
    static int32_t splice_pack_##name##_func_default(send_pack_data_stru_t *p_pack_data, cJSON *p_in_data) { \
        return pack_command(p_pack_data, p_in_data, cmd);                                                \
    }                                                                                                    \
    static int32_t splice_unpack_##name##_func_default(send_pack_iter_t p_send_pack, recv_pack_iter_t p_unpack) { \
        return unpack_reply(p_send_pack, p_unpack, cmd.p_code, kind);                                    \
    }

SPLICE_ROW(layer_cut_source, CMD_CUT_SOURCE, SPLICE_RESULT_ACK)
SPLICE_ROW(preset_play, CMD_PRESET_PLAY, SPLICE_RESULT_ACK)
SPLICE_ROW(set_preset_poll, CMD_PRESET_POLL, SPLICE_RESULT_ACK)
SPLICE_ROW(set_black_bright, CMD_BLACK_BRIGHT, SPLICE_RESULT_ACK)
SPLICE_ROW(set_screen_freeze, CMD_FREEZE, SPLICE_RESULT_ACK)
SPLICE_ROW(brightness_ctl, CMD_BRIGHTNESS, SPLICE_RESULT_ACK)
SPLICE_ROW(set_screen_3d, CMD_3D, SPLICE_RESULT_ACK)
SPLICE_ROW(set_screen_HDR, CMD_HDR, SPLICE_RESULT_ACK)
SPLICE_ROW(set_screen_bkg, CMD_BKG, SPLICE_RESULT_ACK)
SPLICE_ROW(ste_screen_text_OSD, CMD_TEXT_OSD, SPLICE_RESULT_ACK)
SPLICE_ROW(ste_screen_picture_OSD, CMD_PICTURE_OSD, SPLICE_RESULT_ACK)
SPLICE_ROW(set_screen_clear, CMD_CLEAR, SPLICE_RESULT_ACK)
SPLICE_ROW(get_screen_detail_info, CMD_SCREEN_DETAIL, SPLICE_RESULT_WHOLE)
SPLICE_ROW(get_layer_detail_info, CMD_LAYER_DETAIL, SPLICE_RESULT_WHOLE)
SPLICE_ROW(get_screen_list, CMD_SCREEN_LIST, SPLICE_RESULT_WHOLE)
