// Video-wall splicer driver: the command table, the hooks that carry a
// command to the splicer and its answer back, and the commands as data (which
// parameter goes to which key of the command text).
#include "splice_device.h"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "frame.h"
#include "mio_json.h"
#include "order_monitor.h"
#include "public.h"
#include "sdk_log.h"

// Turns a command's JSON parameter list into the splicer's JSON text, checks the answer, and polls
// configured screens and layers for changes. Going out, parameters are validated into a value
// array, a key table shapes them into a tree, and the printed text is stored in the command.
// Coming back, the acknowledgement and code are compared before a result list is stored. The
// monitor is set up one configured command per call; later passes query through the same rows and
// compare with the values last reported. Set-up and passes share the device's watch list under
// g_splice_init_monitor_lock, and results are published after its release.
#define TAG "DEVICE"
#define TAG_PARAM "CENTRAL_CTRL"
#define TAG_REPLY "TRIGGER"

// The row table below holds the addresses of these functions, while their bodies are generated by
// SPLICE_ROW near the end, once the command tables exist. A new row therefore needs a pair of
// declarations here, a table row, and a SPLICE_ROW line with the same middle name.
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
static const match_command_stru_t splice_rows[] = {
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

const driver_table_stru_t SPLICE_COMMANDS = driver_table(splice_rows);

// ---- commands as data --------------------------------------------------------------

namespace {

// Size of the value arrays in splice_values_stru_t, which are indexed directly by item number
// without a bounds check. The text OSD command sets it: it reads items 0 to 32, which takes 33
// places. A command that reads item 33 needs this raised first.
constexpr int32_t SPLICE_ITEMS_MAX = 33;

// What one key of a command text carries.
typedef enum splice_value_e {
    // The number is sent as read_items stored it, in 32 bits.
    SPLICE_NUMBER,       // the item's number
    // This kind also decides how the item is read: item_is_text looks for it, and an item named by
    // such a key must arrive as a JSON string, while other items must be numbers.
    SPLICE_TEXT,         // the item's text
    // An item of 0 gives 1, and 1 or another non-zero number gives 0.
    SPLICE_INVERT,       // 1 when the item is 0, else 0
    // Computed in 64 bits, so that 2147483647 becomes 2147483648 instead of overflowing.
    SPLICE_PLUS_ONE,     // the item plus 1
    // For example 515, which is 0x0203, gives 3.
    SPLICE_LOW_BYTE,     // bits 0 to 7 of the item
    // For example 515, which is 0x0203, gives 2, and -1 gives 255.
    SPLICE_SECOND_BYTE,  // bits 8 to 15 of the item (shifted with its sign)
    // Takes nothing from the parameter list, so a command can carry such keys without reading an
    // item for them.
    SPLICE_CONST,        // the number n_arg
    // Creates an empty object under its key and makes it the parent of the keys that follow; its
    // n_arg is not used.
    SPLICE_OPEN,         // a nested object; the keys up to SPLICE_CLOSE go into it
    // Returns to the enclosing object. It carries no key and adds nothing to the text, and each
    // SPLICE_OPEN in a table needs one, or later keys land in the wrong object.
    SPLICE_CLOSE,
} splice_value_e;

// One row of a key table. Rows are added in table order, so the order of the rows is the order of
// the keys in the printed text, whatever the order of the parameters.
typedef struct splice_key_stru_t {
    // Null in SPLICE_CLOSE rows, which build_tree handles before it uses a key.
    const char *p_key;
    splice_value_e e_value;
    // An item number here must be among those the command reads. An item that was not read keeps
    // the zero or empty text that pack_command starts with, and would be sent as such.
    int32_t n_arg;  // the item, or the constant
} splice_key_t;

// One parameter read: its position and the number its type record names.
typedef struct splice_read_stru_t {
    // Position in the parameter list and also the index under which the value is stored, so key
    // rows refer to this number and not to the reading order.
    int32_t n_item;
    // Used only in the log record for a wrong type; it has no effect on the value read or on the
    // command text.
    int32_t n_msg;
} splice_read_t;

// Everything that sets one command apart from another. pack_command uses all of it, while the
// reply check uses only the code, so a command is added as data without new building code.
typedef struct splice_command_stru_t {
    // Sent as "cmd" and expected back unchanged in the reply's "cmd".
    const char *p_code;
    const splice_read_stru_t *p_reads;  // null: items 0 .. n_reads-1, each named by its position
    // Length of p_reads when there is a table. Without one it has to be the highest item number
    // used by the keys plus one: keys up to item 9 need 10.
    int32_t n_reads;
    const splice_key_stru_t *p_keys;
    int32_t n_keys;
} splice_command_t;

// One member of a query's reply that goes into its result list.
typedef struct splice_field_stru_t {
    // Looked up in the reply's first element, and also passed on as the "valDesc" of the result
    // entry.
    const char *p_key;
    // Passed on as "valType" without being compared with the JSON type the reply actually holds
    // for the member.
    int32_t n_val_type;
} splice_field_t;

// Takes a real array by reference, so the key count follows the table when rows are added, and
// passing a plain pointer does not compile.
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
// With the parameters 0, 2, 5 the text becomes
// [{"cmd":"W0605","deviceId":0,"screenId":2,"presetId":5}].
const splice_key_stru_t KEYS_PRESET_PLAY[] = {
    {"deviceId", SPLICE_NUMBER, 0}, {"screenId", SPLICE_NUMBER, 1}, {"presetId", SPLICE_NUMBER, 2},
};
// The items are read in position order, but the log records of the first two are swapped: a wrong
// type in item 0 is reported as p_arg_data_1, and one in item 1 as p_arg_data_0.
const splice_read_stru_t READS_PRESET_POLL[] = {{0, 1}, {1, 0}, {2, 2}, {3, 3}};
// The screen is printed before the device although it is the later parameter.
const splice_key_stru_t KEYS_PRESET_POLL[] = {
    {"screenId", SPLICE_NUMBER, 1}, {"deviceId", SPLICE_NUMBER, 0}, {"presetGroupId", SPLICE_NUMBER, 2},
    {"enable", SPLICE_NUMBER, 3},
};
// The splicer's "type" has the opposite sense of the parameter: a parameter of 1 is sent as 0, and
// 0 as 1. The monitor makes the same inversion in screen_store, so a reported value can be
// compared directly with the parameter. Change both together.
const splice_key_stru_t KEYS_BLACK_BRIGHT[] = {
    {"deviceId", SPLICE_NUMBER, 0}, {"screenId", SPLICE_NUMBER, 1}, {"type", SPLICE_INVERT, 2},
};
const splice_key_stru_t KEYS_FREEZE[] = {
    {"deviceId", SPLICE_NUMBER, 0}, {"screenId", SPLICE_NUMBER, 1}, {"enable", SPLICE_NUMBER, 2},
};
const splice_key_stru_t KEYS_BRIGHTNESS[] = {
    {"deviceId", SPLICE_NUMBER, 0}, {"screenId", SPLICE_NUMBER, 1}, {"brightness", SPLICE_NUMBER, 2},
};
// The screen is item 0 and the device item 1, the reverse of the freeze and brightness commands.
// The monitor depends on this order: watch_cmd_read and the row for id 3 in SCREEN_WATCHES take
// the screen from item 0.
const splice_key_stru_t KEYS_3D[] = {
    {"screenId", SPLICE_NUMBER, 0}, {"deviceId", SPLICE_NUMBER, 1}, {"enable", SPLICE_NUMBER, 2},
    {"type", SPLICE_NUMBER, 3}, {"LeftFirstThenRight", SPLICE_NUMBER, 4}, {"startPointUpdown", SPLICE_NUMBER, 5},
    {"startPointLeftright", SPLICE_NUMBER, 6}, {"Emitter", SPLICE_NUMBER, 7}, {"delayTimeMs", SPLICE_NUMBER, 8},
    {"delayTimeUs", SPLICE_NUMBER, 9},
};
// The mode parameter counts from 0 and the splicer's "hdrMode" from 1, so 0 is sent as 1 and 2 as
// 3. Screen and device stand in the same order as in the 3D command.
const splice_key_stru_t KEYS_HDR[] = {
    {"screenId", SPLICE_NUMBER, 0}, {"deviceId", SPLICE_NUMBER, 1}, {"hdrEn", SPLICE_NUMBER, 2},
    {"hdrMode", SPLICE_PLUS_ONE, 3}, {"peakLight", SPLICE_NUMBER, 4}, {"ambientLight", SPLICE_NUMBER, 5},
    {"lowGray", SPLICE_NUMBER, 6}, {"modeFlag", SPLICE_NUMBER, 7},
};
// Read 0, 1, 3, 2; the records number them by that order.
const splice_read_stru_t READS_BKG[] = {{0, 0}, {1, 1}, {3, 2}, {2, 3}};
// "enable" comes from item 3 and "bkgId" from item 2. The monitor's background row likewise takes
// its value from item 3 and treats items 0 to 2 as the key.
const splice_key_stru_t KEYS_BKG[] = {
    {"deviceId", SPLICE_NUMBER, 0}, {"screenId", SPLICE_NUMBER, 1}, {"enable", SPLICE_NUMBER, 3},
    {"bkgId", SPLICE_NUMBER, 2},
};
// Uses all 33 items, 9 and 28 as text and the others as numbers. The deepest nesting is "file"
// within "backgroundImage" within "words", three levels below the command object. Names such as
// "width", "height", "A" and "R" occur more than once and are kept apart only by the object that
// is open at that point, so moving a close row changes where they go.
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
// Three parameters give five keys. The code W040C is shared with the text OSD command; there
// "type" is the caller's item 2, while here it is fixed at 1 and "isJudge" at 0.
const splice_key_stru_t KEYS_PICTURE_OSD[] = {
    {"screenId", SPLICE_NUMBER, 0}, {"deviceId", SPLICE_NUMBER, 1}, {"type", SPLICE_CONST, 1},
    {"isJudge", SPLICE_CONST, 0}, {"enable", SPLICE_NUMBER, 2},
};
// A minimal text: for device 0 and screen 1 it is [{"cmd":"W0411","deviceId":0,"screenId":1}].
const splice_key_stru_t KEYS_CLEAR[] = {{"deviceId", SPLICE_NUMBER, 0}, {"screenId", SPLICE_NUMBER, 1}};
// Queries use numbered keys in place of names. Here the two parameters go out unchanged as
// "param0" and "param1"; the monitor fills them with device 0 and the watched screen.
const splice_key_stru_t KEYS_SCREEN_DETAIL[] = {{"param0", SPLICE_NUMBER, 0}, {"param1", SPLICE_NUMBER, 1}};
const splice_key_stru_t KEYS_LAYER_DETAIL[] = {
    {"param0", SPLICE_NUMBER, 0}, {"param1", SPLICE_NUMBER, 1}, {"param2", SPLICE_LOW_BYTE, 2},
    {"param3", SPLICE_SECOND_BYTE, 1},
};
// This query has no parameters. Its text is the constant [{"cmd":"R0400","param0":0}], and since
// n_reads is 0 the parameter list handed to the builder is never looked at.
const splice_key_stru_t KEYS_SCREEN_LIST[] = {{"param0", SPLICE_CONST, 0}};

// With a null read table the 10 means items 0 to 9, each of which must be present and of the right
// type, or nothing is built. Extra items after these are ignored.
const splice_command_stru_t CMD_CUT_SOURCE = {"W0506", nullptr, 10, KEYS_CUT_SOURCE, count(KEYS_CUT_SOURCE)};
const splice_command_stru_t CMD_PRESET_PLAY = {"W0605", nullptr, 3, KEYS_PRESET_PLAY, count(KEYS_PRESET_PLAY)};
// Has its own read table only for the numbers in the log records; the positions are still 0 to 3.
const splice_command_stru_t CMD_PRESET_POLL = {"W060C", READS_PRESET_POLL, 4, KEYS_PRESET_POLL, count(KEYS_PRESET_POLL)};
const splice_command_stru_t CMD_BLACK_BRIGHT = {"W0409", nullptr, 3, KEYS_BLACK_BRIGHT, count(KEYS_BLACK_BRIGHT)};
const splice_command_stru_t CMD_FREEZE = {"W040A", nullptr, 3, KEYS_FREEZE, count(KEYS_FREEZE)};
const splice_command_stru_t CMD_BRIGHTNESS = {"W0410", nullptr, 3, KEYS_BRIGHTNESS, count(KEYS_BRIGHTNESS)};
const splice_command_stru_t CMD_3D = {"W0415", nullptr, 10, KEYS_3D, count(KEYS_3D)};
const splice_command_stru_t CMD_HDR = {"W0414", nullptr, 8, KEYS_HDR, count(KEYS_HDR)};
// Here the read table changes the order as well: item 3 is checked before item 2, so when both are
// wrong, item 3 is the one reported.
const splice_command_stru_t CMD_BKG = {"W040B", READS_BKG, 4, KEYS_BKG, count(KEYS_BKG)};
const splice_command_stru_t CMD_TEXT_OSD = {"W040C", nullptr, 33, KEYS_TEXT_OSD, count(KEYS_TEXT_OSD)};
const splice_command_stru_t CMD_PICTURE_OSD = {"W040C", READS_PICTURE_OSD, 3, KEYS_PICTURE_OSD, count(KEYS_PICTURE_OSD)};
const splice_command_stru_t CMD_CLEAR = {"W0411", nullptr, 2, KEYS_CLEAR, count(KEYS_CLEAR)};
const splice_command_stru_t CMD_SCREEN_DETAIL = {"R0401", nullptr, 2, KEYS_SCREEN_DETAIL, count(KEYS_SCREEN_DETAIL)};
const splice_command_stru_t CMD_LAYER_DETAIL = {"R0501", nullptr, 3, KEYS_LAYER_DETAIL, count(KEYS_LAYER_DETAIL)};
const splice_command_stru_t CMD_SCREEN_LIST = {"R0400", nullptr, 0, KEYS_SCREEN_LIST, count(KEYS_SCREEN_LIST)};
// clang-format on

// The catalogue: commands no table row reaches.
// clang-format off
const splice_key_stru_t KEYS_LAYER_CREATE[] = {
    {"screenId", SPLICE_NUMBER, 0}, {"deviceId", SPLICE_NUMBER, 1},
    {"general", SPLICE_OPEN, 0},
        {"name", SPLICE_NUMBER, 2}, {"sizeType", SPLICE_NUMBER, 3}, {"type", SPLICE_NUMBER, 4},
        {"isBackground", SPLICE_NUMBER, 5}, {"Freeze", SPLICE_NUMBER, 6}, {"flipType", SPLICE_NUMBER, 7},
        {"lock", SPLICE_NUMBER, 8},
    {nullptr, SPLICE_CLOSE, 0},
    {"source", SPLICE_OPEN, 0},
        {"slotId", SPLICE_NUMBER, 9}, {"sourceType", SPLICE_NUMBER, 10}, {"inputId", SPLICE_NUMBER, 11},
        {"interfaceType", SPLICE_NUMBER, 12}, {"cropId", SPLICE_NUMBER, 13}, {"streamId", SPLICE_NUMBER, 14},
        {"connectCapacity", SPLICE_NUMBER, 15}, {"templateId", SPLICE_NUMBER, 16},
    {nullptr, SPLICE_CLOSE, 0},
    {"window", SPLICE_OPEN, 0},
        {"width", SPLICE_NUMBER, 17}, {"height", SPLICE_NUMBER, 18}, {"x", SPLICE_NUMBER, 19}, {"y", SPLICE_NUMBER, 20},
    {nullptr, SPLICE_CLOSE, 0},
};
const splice_key_stru_t KEYS_LAYER_CLOSE[] = {
    {"screenId", SPLICE_NUMBER, 0}, {"deviceId", SPLICE_NUMBER, 1}, {"layerId", SPLICE_NUMBER, 2},
};
const splice_key_stru_t KEYS_LAYER_FLIP[] = {
    {"layerId", SPLICE_NUMBER, 0}, {"screenId", SPLICE_NUMBER, 1}, {"deviceId", SPLICE_NUMBER, 2},
    {"flipType", SPLICE_NUMBER, 3},
};
const splice_key_stru_t KEYS_LAYER_WINDOW[] = {
    {"screenId", SPLICE_NUMBER, 0}, {"deviceId", SPLICE_NUMBER, 1}, {"width", SPLICE_NUMBER, 2},
    {"height", SPLICE_NUMBER, 3}, {"x", SPLICE_NUMBER, 4}, {"y", SPLICE_NUMBER, 5},
};
const splice_key_stru_t KEYS_LAYER_ORDER[] = {
    {"screenId", SPLICE_NUMBER, 0}, {"deviceId", SPLICE_NUMBER, 1}, {"layerId", SPLICE_NUMBER, 2},
    {"layersZOrderAct", SPLICE_NUMBER, 3},
};
// Shared by the preset and slot queries, so a key added here changes both command texts.
const splice_key_stru_t KEYS_PARAM_2[] = {{"param0", SPLICE_NUMBER, 0}, {"param1", SPLICE_NUMBER, 1}};
const splice_key_stru_t KEYS_PARAM_1[] = {{"param0", SPLICE_NUMBER, 0}};
const splice_key_stru_t KEYS_PARAM_3[] = {
    {"param0", SPLICE_NUMBER, 0}, {"param1", SPLICE_NUMBER, 1}, {"param2", SPLICE_NUMBER, 2},
};
const splice_key_stru_t KEYS_PRESET_DEL[] = {
    {"presetId", SPLICE_NUMBER, 0}, {"screenId", SPLICE_NUMBER, 1}, {"deviceId", SPLICE_NUMBER, 2},
};
const splice_key_stru_t KEYS_PRESET_CREATE[] = {
    {"screenId", SPLICE_NUMBER, 0}, {"deviceId", SPLICE_NUMBER, 1}, {"presetId", SPLICE_NUMBER, 2},
};
const splice_key_stru_t KEYS_FACTORY_RESET[] = {{"deviceId", SPLICE_NUMBER, 0}, {"type", SPLICE_NUMBER, 1}};
// Item 3 is the one text parameter; the other seven must be numbers.
const splice_key_stru_t KEYS_CROP[] = {
    {"inputId", SPLICE_NUMBER, 0}, {"deviceId", SPLICE_NUMBER, 1}, {"cropId", SPLICE_NUMBER, 2},
    {"name", SPLICE_TEXT, 3}, {"width", SPLICE_NUMBER, 4}, {"height", SPLICE_NUMBER, 5}, {"x", SPLICE_NUMBER, 6},
    {"y", SPLICE_NUMBER, 7},
};
// "fontColor" and "color" are printed first, though filled from the later items.
const splice_key_stru_t KEYS_MVR_CREATE[] = {
    {"deviceId", SPLICE_NUMBER, 0}, {"MVRId", SPLICE_NUMBER, 1}, {"windowId", SPLICE_NUMBER, 2},
    {"slotId", SPLICE_NUMBER, 3}, {"srcId", SPLICE_NUMBER, 4}, {"windowType", SPLICE_NUMBER, 5},
    {"window", SPLICE_OPEN, 0},
        {"width", SPLICE_NUMBER, 6}, {"height", SPLICE_NUMBER, 7}, {"x", SPLICE_NUMBER, 8}, {"y", SPLICE_NUMBER, 9},
    {nullptr, SPLICE_CLOSE, 0},
    {"umd", SPLICE_OPEN, 0},
        {"fontColor", SPLICE_OPEN, 0},
            {"R", SPLICE_NUMBER, 12}, {"G", SPLICE_NUMBER, 13}, {"B", SPLICE_NUMBER, 14},
        {nullptr, SPLICE_CLOSE, 0},
        {"umdName", SPLICE_TEXT, 10}, {"umdEnable", SPLICE_NUMBER, 11},
    {nullptr, SPLICE_CLOSE, 0},
    {"border", SPLICE_OPEN, 0},
        {"color", SPLICE_OPEN, 0},
            {"R", SPLICE_NUMBER, 16}, {"G", SPLICE_NUMBER, 17}, {"B", SPLICE_NUMBER, 18},
        {nullptr, SPLICE_CLOSE, 0},
        {"borderWidth", SPLICE_NUMBER, 15},
    {nullptr, SPLICE_CLOSE, 0},
};
const splice_key_stru_t KEYS_MVR_DELETE[] = {
    {"deviceId", SPLICE_NUMBER, 0}, {"MVRId", SPLICE_NUMBER, 1}, {"windowId", SPLICE_NUMBER, 2},
};
// Differs from the create table in its positions as well as its length: there is no slot, so
// "srcId" is item 3 here and item 4 there, and the window starts at item 5 rather than 6.
const splice_key_stru_t KEYS_MVR_MOVE[] = {
    {"deviceId", SPLICE_NUMBER, 0}, {"MVRId", SPLICE_NUMBER, 1}, {"windowId", SPLICE_NUMBER, 2},
    {"srcId", SPLICE_NUMBER, 3}, {"windowType", SPLICE_NUMBER, 4},
    {"window", SPLICE_OPEN, 0},
        {"width", SPLICE_NUMBER, 5}, {"height", SPLICE_NUMBER, 6}, {"x", SPLICE_NUMBER, 7}, {"y", SPLICE_NUMBER, 8},
    {nullptr, SPLICE_CLOSE, 0},
};

const splice_command_stru_t CMD_LAYER_CREATE = {"W0502", nullptr, 21, KEYS_LAYER_CREATE, count(KEYS_LAYER_CREATE)};
const splice_command_stru_t CMD_LAYER_CLOSE = {"W0503", nullptr, 3, KEYS_LAYER_CLOSE, count(KEYS_LAYER_CLOSE)};
const splice_command_stru_t CMD_LAYER_FLIP = {"W0504", nullptr, 4, KEYS_LAYER_FLIP, count(KEYS_LAYER_FLIP)};
const splice_command_stru_t CMD_LAYER_WINDOW = {"W0505", nullptr, 6, KEYS_LAYER_WINDOW, count(KEYS_LAYER_WINDOW)};
const splice_command_stru_t CMD_LAYER_ORDER = {"W0508", nullptr, 4, KEYS_LAYER_ORDER, count(KEYS_LAYER_ORDER)};
const splice_command_stru_t CMD_PRESET_INFO = {"R0600", nullptr, 2, KEYS_PARAM_2, count(KEYS_PARAM_2)};
const splice_command_stru_t CMD_PRESET_DEL = {"W0603", nullptr, 3, KEYS_PRESET_DEL, count(KEYS_PRESET_DEL)};
const splice_command_stru_t CMD_PRESET_CREATE = {"W0602", nullptr, 3, KEYS_PRESET_CREATE, count(KEYS_PRESET_CREATE)};
const splice_command_stru_t CMD_DEVICE_STATE = {"R0100", nullptr, 1, KEYS_PARAM_1, count(KEYS_PARAM_1)};
const splice_command_stru_t CMD_SLOT_INFO = {"R0102", nullptr, 2, KEYS_PARAM_2, count(KEYS_PARAM_2)};
const splice_command_stru_t CMD_INTERFACE_INFO = {"R0103", nullptr, 3, KEYS_PARAM_3, count(KEYS_PARAM_3)};
const splice_command_stru_t CMD_FACTORY_RESET = {"W010B", nullptr, 2, KEYS_FACTORY_RESET, count(KEYS_FACTORY_RESET)};
const splice_command_stru_t CMD_CROP = {"W0207", nullptr, 8, KEYS_CROP, count(KEYS_CROP)};
// Reads items 0 to 18. The key table prints 12 to 14 ahead of 10 and 11, and 16 to 18 ahead of 15,
// but the reading order stays by position, so the first wrong item by number is the one reported.
const splice_command_stru_t CMD_MVR_CREATE = {"W0802", nullptr, 19, KEYS_MVR_CREATE, count(KEYS_MVR_CREATE)};
const splice_command_stru_t CMD_MVR_DELETE = {"W0803", nullptr, 3, KEYS_MVR_DELETE, count(KEYS_MVR_DELETE)};
const splice_command_stru_t CMD_MVR_MOVE = {"W0804", nullptr, 9, KEYS_MVR_MOVE, count(KEYS_MVR_MOVE)};

// The members of the queries' replies that make their result lists.
const splice_field_stru_t FIELDS_PRESET_INFO[] = {{"deviceId", 0}, {"screenId", 0}, {"presets", 11}};
// A reply has to contain all of these members for the query to complete. A device that leaves out
// a single one, such as "genlock", makes fields_result_set fail the whole list.
const splice_field_stru_t FIELDS_DEVICE_STATE[] = {
    {"deviceId", 0}, {"modelId", 0}, {"name", 9}, {"status", 0}, {"protoVersion", 9}, {"MAC", 9}, {"volt", 0},
    {"temp", 0}, {"extSignal", 0}, {"dataVersion", 0}, {"slotList", 11}, {"powerList", 11}, {"fanList", 11},
    {"genlock", 11}, {"network", 11}, {"usbStatus", 11},
};
const splice_field_stru_t FIELDS_SLOT_INFO[] = {
    {"slotId", 0}, {"deviceId", 0}, {"status", 0}, {"modelId", 7}, {"cardType", 4}, {"resolution", 11},
    {"interfaces", 11}, {"linkstatus", 11}, {"lightstatus", 11}, {"SenderColorDepth", 11}, {"network", 11},
    {"encoding", 11},
};
const splice_field_stru_t FIELDS_INTERFACE_INFO[] = {
    {"interfaceId", 0}, {"deviceId", 0}, {"slotId", 0}, {"interfaceType", 0}, {"iSignal", 0}, {"functionType", 0},
};
// clang-format on

// ---- building a command text ----------------------------------------------------------

typedef struct splice_values_stru_t {
    // Numbers and texts have separate arrays with the same index. An item fills one of the two,
    // and the other keeps its zero or empty text.
    int32_t arr_number[SPLICE_ITEMS_MAX];
    std::string arr_text[SPLICE_ITEMS_MAX];
} splice_values_t;


// The type of a parameter is not declared anywhere else: it follows from the keys that use it.
// Item 9 of the text OSD command is a text because "chars" names it with SPLICE_TEXT. A search per
// item is affordable with tables this short.
bool item_is_text(const splice_command_stru_t &st_cmd, int32_t n_item) {
    for (int32_t n_i = 0; n_i < st_cmd.n_keys; ++n_i)
        if (st_cmd.p_keys[n_i].e_value == SPLICE_TEXT && st_cmd.p_keys[n_i].n_arg == n_item)
            return true;
    return false;
}

// The JSON layer's integer view of a number: its integer part, saturated to
// 32 bits.
int32_t integer_view(double f_value) { return driver_int32(driver_int64(f_value)); }

// Every parameter of the command, in its reading order, before anything is built.
int32_t read_items(const splice_command_stru_t &st_cmd, cJSON *p_params, splice_values_stru_t *p_values) {
    // Stops at the first item that is missing or of the wrong type. Since nothing has been built
    // by then, there is no tree to free.
    for (int32_t n_i = 0; n_i < st_cmd.n_reads; ++n_i) {
        splice_read_stru_t st_read = st_cmd.p_reads != nullptr ? st_cmd.p_reads[n_i] : splice_read_stru_t{n_i, n_i};
        // Each parameter is an object such as {"valType":0,"val":5,"valDesc":"screenId"}. Only its
        // "val" is read, so the position decides what it means and the description is not checked.
        cJSON *p_item = mio_json_getarrayitem(p_params, st_read.n_item);
        cJSON *p_val = p_item != nullptr ? mio_json_getobjectitem(p_item, "val") : nullptr;
        if (p_val == nullptr)
            return driver_fail(TAG, CC_ERR_MISSING_ARG);
        if (item_is_text(st_cmd, st_read.n_item)) {
            // The low byte of type is the kind of the node; the bits above it are flags that must
            // be masked off before comparing, as cJSON does.
            if ((p_val->type & 0xFF) != cJSON_String || p_val->valuestring == nullptr) {
                LOG_ERROR(TAG_PARAM, "p_arg_data_%d->type not cJSON_String", st_read.n_msg);
                return CC_ERR_PARAM_RANGE;
            }
            // Copied into a std::string, so the value does not depend on the parameter tree
            // afterwards.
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

// Makes a new node that the caller owns until it is attached. A null result means that the node
// could not be made, with one exception: SPLICE_CLOSE also gives null, and so must not be passed
// in.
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
        // Widened before the addition because adding 1 to the largest int32_t would be undefined
        // behaviour.
        return mio_json_createnumber(static_cast<double>(static_cast<int64_t>(st_values.arr_number[n_item]) + 1));
    case SPLICE_LOW_BYTE:
        return mio_json_createnumber(st_values.arr_number[n_item] & 0xFF);
    case SPLICE_SECOND_BYTE:
        // The right shift keeps the sign and the mask then removes it again, so the result is from
        // 0 to 255.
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
    // The command object is attached to the array before it is filled. From then on, deleting
    // p_array frees everything built so far, and the later error paths need to free only the node
    // that could not be attached.
    cJSON *p_object = mio_json_createobject();
    cJSON *p_array = mio_json_createarray();
    if (p_object == nullptr || p_array == nullptr || mio_json_additemtoarray(p_array, p_object) != 0) {
        // The object is not owned by the array on this path, so both are freed separately.
        mio_json_delete(p_object);
        mio_json_delete(p_array);
        return nullptr;
    }
    // "cmd" is added before the table's keys and is therefore printed first.
    cJSON *p_code = mio_json_createstring(st_cmd.p_code);
    if (p_code == nullptr || mio_json_additemtoobject(p_object, "cmd", p_code) != 0) {
        mio_json_delete(p_code);
        mio_json_delete(p_array);
        return nullptr;
    }
    // A stack of the objects that are open, with the command object at the bottom. Eight places
    // allow seven nested levels; the tables here use at most three.
    cJSON *arr_parents[8] = {p_object};
    int32_t n_depth = 0;
    for (int32_t n_i = 0; n_i < st_cmd.n_keys; ++n_i) {
        const splice_key_stru_t &st_key = st_cmd.p_keys[n_i];
        // Must come before the call of key_value, whose null for a close row would be taken for a
        // failed allocation and end the build.
        if (st_key.e_value == SPLICE_CLOSE) {
            if (n_depth > 0)
                --n_depth;
            continue;
        }
        cJSON *p_value = key_value(st_key, st_values);
        // Attaching passes ownership to the parent. When it fails, the new node belongs to nobody
        // and is deleted on its own, followed by the rest of the tree.
        if (p_value == nullptr || mio_json_additemtoobject(arr_parents[n_depth], st_key.p_key, p_value) != 0) {
            mio_json_delete(p_value);
            mio_json_delete(p_array);
            return nullptr;
        }
        // The object is already attached to its parent here, so the stack holds plain pointers and
        // owns nothing. In the text OSD table "words" raises the depth from 0 to 1, and
        // "fontColor" then raises it to 2 until its close row.
        if (st_key.e_value == SPLICE_OPEN && n_depth + 1 < 8)
            arr_parents[++n_depth] = p_value;
    }
    return p_array;
}

// The whole builder: read, build, print, store. On failure the command keeps
// the empty text the get-data hook left, so nothing partial can be sent.
int32_t pack_command(send_pack_data_stru_t *p_pack, cJSON *p_params, const splice_command_stru_t &st_cmd) {
    // Starts with all numbers zero and all texts empty.
    splice_values_stru_t st_values = {};
    int32_t n_ret = read_items(st_cmd, p_params, &st_values);
    if (n_ret < 0)
        return n_ret;
    cJSON *p_tree = build_tree(st_cmd, st_values);
    if (p_tree == nullptr)
        return driver_fail(TAG_PARAM, CC_ERR_MALFORMED);
    // The text is a separate allocation, which is why the tree can be deleted at once and the text
    // has to be released with free below.
    char *p_text = mio_json_printunformatted(p_tree);
    mio_json_delete(p_tree);
    mio_json_release_heap();
    if (p_text == nullptr)
        return driver_fail(TAG_PARAM, CC_ERR_MALFORMED);
    size_t n_len = std::strlen(p_text);
    // A text of exactly SPLICE_TEXT_MAX bytes still passes. A longer one is refused and not cut,
    // since a shortened JSON text could not be parsed.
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
    // For commands that only change something: the reply's own content is dropped and a fixed
    // success entry takes its place.
    SPLICE_RESULT_ACK,     // [{"valType":5,"val":0,"valDesc":"success"}]
    // The reply array goes under "val" as it came. The monitor's reply_object relies on this
    // wrapping when it unpacks a query's result.
    SPLICE_RESULT_WHOLE,   // [{"valType":11,"val":<the whole reply>,"valDesc":"ScreenInfo"}]
    // The one kind that needs a field table; the others leave the last two arguments of
    // unpack_reply at their defaults.
    SPLICE_RESULT_FIELDS,  // one {"valType","val":<copy of the member>,"valDesc":<its key>} per field
} splice_result_e;


// A text member of the reply's first element equal to p_expected; the record
// for a missing or a different one.
int32_t reply_member_check(const cJSON *p_first, const char *p_key, const char *p_expected, const char *p_missing,
                           const char *p_differs) {
    // An empty reply array has no first element. It then counts as a missing member instead of
    // being looked into.
    const cJSON *p_member = p_first != nullptr ? mio_json_getobjectitem(p_first, p_key) : nullptr;
    if (p_member == nullptr || (p_member->type & 0xFF) != cJSON_String || p_member->valuestring == nullptr) {
        LOG_ERROR(TAG_REPLY, "%s", p_missing);
        return CC_ERR_EXISTS;
    }
    // The comparison is exact, including case: "ok" does not pass for "Ok".
    if (std::strcmp(p_member->valuestring, p_expected) != 0) {
        LOG_ERROR(TAG_REPLY, "%s", p_differs);
        return CC_ERR_EXISTS;
    }
    return 0;
}

// Builds the list completely before touching the sent command. The result is replaced and the
// state set to success only at the end, so an early return leaves the command waiting with
// whatever it held.
int32_t whole_result_set(send_pack_data_stru_t *p_sent, const cJSON *p_reply) {
    cJSON *p_list = mio_json_createarray();
    if (p_list == nullptr)
        return driver_fail(TAG, CC_ERR_MALFORMED);
    cJSON *p_data = mio_json_createobject();
    if (p_data == nullptr || mio_json_additemtoarray(p_list, p_data) != 0) {
        LOG_ERROR(TAG, "p_data is null");
        mio_json_delete(p_data);
        mio_json_delete(p_list);
        return CC_ERR_MALFORMED;
    }
    mio_json_additemtoobject(p_data, "valType", mio_json_createnumber(11));
    // Copied because unpack_reply deletes the reply tree as soon as this function returns.
    mio_json_additemtoobject(p_data, "val", mio_json_copy(p_reply));
    mio_json_additemtoobject(p_data, "valDesc", mio_json_createstring("ScreenInfo"));
    // Releases an earlier result before the pointer is overwritten. The command owns the new list
    // from here on.
    mio_json_delete(p_sent->p_result_data);
    p_sent->p_result_data = p_list;
    p_sent->e_result = PACK_MATCH_SUCCEES;
    return 0;
}

// Every field of the table, in its order; the first missing one fails the
// whole list and nothing is stored.
int32_t fields_result_set(send_pack_data_stru_t *p_sent, const cJSON *p_first, const splice_field_stru_t *p_fields,
                          int32_t n_fields) {
    cJSON *p_list = mio_json_createarray();
    if (p_list == nullptr)
        return driver_fail(TAG, CC_ERR_MALFORMED);
    // One pass gives one entry: a field {"status", 0} with the reply's "status" equal to 1 becomes
    // {"valType":0,"val":1,"valDesc":"status"}.
    for (int32_t n_i = 0; n_i < n_fields; ++n_i) {
        cJSON *p_data = mio_json_createobject();
        if (p_data == nullptr || mio_json_additemtoarray(p_list, p_data) != 0) {
            LOG_ERROR(TAG, "p_data is null");
            mio_json_delete(p_data);
            mio_json_delete(p_list);
            return CC_ERR_MALFORMED;
        }
        const cJSON *p_member = mio_json_getobjectitem(p_first, p_fields[n_i].p_key);
        if (p_member == nullptr) {
            // The entry just added belongs to the list already, so deleting the list frees it as
            // well.
            mio_json_delete(p_list);
            return driver_fail(TAG_PARAM, CC_ERR_MALFORMED);
        }
        mio_json_additemtoobject(p_data, "valType", mio_json_createnumber(p_fields[n_i].n_val_type));
        mio_json_additemtoobject(p_data, "val", mio_json_copy(p_member));
        mio_json_additemtoobject(p_data, "valDesc", mio_json_createstring(p_fields[n_i].p_key));
    }
    // Reached only when every field was found, so a partial list never replaces an earlier result.
    mio_json_delete(p_sent->p_result_data);
    p_sent->p_result_data = p_list;
    p_sent->e_result = PACK_MATCH_SUCCEES;
    return 0;
}

// The common reply check: an array whose first element acknowledges "Ok"
// for the expected code completes the command with its result list;
// anything else leaves it waiting.
int32_t unpack_reply(send_pack_iter_t it_sent, recv_pack_iter_t it_recv, const char *p_code,
                     splice_result_e e_kind, const splice_field_stru_t *p_fields = nullptr, int32_t n_fields = 0) {
    // Parses the received text into a tree of its own, which is deleted below on success and on
    // failure alike. A result therefore has to hold copies and not pointers into it.
    cJSON *p_reply = mio_json_parse(it_recv->str_data_buf.c_str());
    if (p_reply == nullptr)
        return driver_fail(TAG_PARAM, CC_ERR_MALFORMED);
    int32_t n_ret = 0;
    if ((p_reply->type & 0xFF) != cJSON_Array) {
        LOG_ERROR(TAG, "p_in_data->type != cJSON_Array");
        n_ret = CC_ERR_NOT_FOUND;
    } else {
        // A reply like [{"cmd":"W0605","ack":"Ok"}] completes the preset command. "ack" is checked
        // first, so a refusal is recorded as such even when the code differs too. Elements after
        // the first are not checked.
        const cJSON *p_first = mio_json_getarrayitem(p_reply, 0);
        n_ret = reply_member_check(p_first, "ack", "Ok", "p_ack error", "p_ack->valuestring != Ok err");
        if (n_ret == 0)
            n_ret = reply_member_check(p_first, "cmd", p_code, "p_cmd error", "p_cmd->valuestring err");
        if (n_ret == 0 && e_kind == SPLICE_RESULT_WHOLE)
            n_ret = whole_result_set(&*it_sent, p_reply);
        else if (n_ret == 0 && e_kind == SPLICE_RESULT_FIELDS)
            n_ret = fields_result_set(&*it_sent, p_first, p_fields, n_fields);
        else if (n_ret == 0)
            n_ret = driver_result_set(&*it_sent, DRIVER_RESULT_SUCCESS);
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

// Each line expands to a builder and a reply check that bind one command table to the shared
// functions. The first argument has to match the name in the declarations and in splice_rows, and
// the last one chooses the result list: acknowledgement for commands, the whole reply for queries.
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

#define SPLICE_FIELDS_ROW(name, cmd, fields)                                                                \
    static int32_t splice_pack_##name##_func_default(send_pack_data_stru_t *p_pack_data, cJSON *p_in_data) { \
        return pack_command(p_pack_data, p_in_data, cmd);                                                   \
    }                                                                                                       \
    static int32_t splice_unpack_##name##_func_default(send_pack_iter_t p_send_pack, recv_pack_iter_t p_unpack) { \
        return unpack_reply(p_send_pack, p_unpack, cmd.p_code, SPLICE_RESULT_FIELDS, fields,                \
                            static_cast<int32_t>(sizeof(fields) / sizeof(fields[0])));                       \
    }

SPLICE_ROW(layer_create, CMD_LAYER_CREATE, SPLICE_RESULT_ACK)
SPLICE_ROW(layer_close, CMD_LAYER_CLOSE, SPLICE_RESULT_ACK)
SPLICE_ROW(set_layer_flip, CMD_LAYER_FLIP, SPLICE_RESULT_ACK)
SPLICE_ROW(set_layer_Info, CMD_LAYER_WINDOW, SPLICE_RESULT_ACK)
SPLICE_ROW(layer_order_ctl, CMD_LAYER_ORDER, SPLICE_RESULT_ACK)
SPLICE_FIELDS_ROW(get_preset_info, CMD_PRESET_INFO, FIELDS_PRESET_INFO)
SPLICE_ROW(preset_del, CMD_PRESET_DEL, SPLICE_RESULT_ACK)
SPLICE_ROW(preset_creat, CMD_PRESET_CREATE, SPLICE_RESULT_ACK)
SPLICE_FIELDS_ROW(get_device_state, CMD_DEVICE_STATE, FIELDS_DEVICE_STATE)
SPLICE_FIELDS_ROW(get_slot_info, CMD_SLOT_INFO, FIELDS_SLOT_INFO)
SPLICE_FIELDS_ROW(get_interfaceInfo_info, CMD_INTERFACE_INFO, FIELDS_INTERFACE_INFO)
SPLICE_ROW(factory_reset, CMD_FACTORY_RESET, SPLICE_RESULT_ACK)
SPLICE_ROW(creat_source_corp, CMD_CROP, SPLICE_RESULT_ACK)
SPLICE_ROW(mvr_layer_creat, CMD_MVR_CREATE, SPLICE_RESULT_ACK)
SPLICE_ROW(mvr_layer_del, CMD_MVR_DELETE, SPLICE_RESULT_ACK)
SPLICE_ROW(mvr_layer_move, CMD_MVR_MOVE, SPLICE_RESULT_ACK)

#define SPLICE_CATALOGUE(name, cmd) {cmd.p_code, splice_pack_##name##_func_default, splice_unpack_##name##_func_default}

// clang-format off
const splice_catalogue_stru_t splice_command_catalogue[] = {
    SPLICE_CATALOGUE(layer_create, CMD_LAYER_CREATE),            // create a layer
    SPLICE_CATALOGUE(layer_close, CMD_LAYER_CLOSE),              // close a layer
    SPLICE_CATALOGUE(set_layer_flip, CMD_LAYER_FLIP),            // flip a layer
    SPLICE_CATALOGUE(set_layer_Info, CMD_LAYER_WINDOW),          // a window's size and place
    SPLICE_CATALOGUE(layer_order_ctl, CMD_LAYER_ORDER),          // a layer's stacking order
    SPLICE_CATALOGUE(get_preset_info, CMD_PRESET_INFO),          // read a preset
    SPLICE_CATALOGUE(preset_del, CMD_PRESET_DEL),                // delete a preset
    SPLICE_CATALOGUE(preset_creat, CMD_PRESET_CREATE),           // create a preset
    SPLICE_CATALOGUE(get_device_state, CMD_DEVICE_STATE),        // read the device state
    SPLICE_CATALOGUE(get_slot_info, CMD_SLOT_INFO),              // read a slot
    SPLICE_CATALOGUE(get_interfaceInfo_info, CMD_INTERFACE_INFO), // read an interface
    SPLICE_CATALOGUE(factory_reset, CMD_FACTORY_RESET),          // factory reset
    SPLICE_CATALOGUE(creat_source_corp, CMD_CROP),               // crop an input source
    SPLICE_CATALOGUE(mvr_layer_creat, CMD_MVR_CREATE),           // create a multi-view window
    SPLICE_CATALOGUE(mvr_layer_del, CMD_MVR_DELETE),             // delete a multi-view window
    SPLICE_CATALOGUE(mvr_layer_move, CMD_MVR_MOVE),              // move a multi-view window
};
// clang-format on
const uint32_t n_splice_command_catalogue =
    static_cast<uint32_t>(sizeof(splice_command_catalogue) / sizeof(splice_command_catalogue[0]));

// ---- monitoring ------------------------------------------------------------------------------

// Room for the push frame's own headers and source extension.
const uint32_t SPLICE_PUSH_MAX = 0xFFFF - FRAME_BODY_LEN - 2 * FRAME_REQUEST_HEAD_LEN - 512;

namespace {

// Given to each monitor query and to the state probe. The queries of a pass run one after another
// while the watch-list lock is held: one screen with three layers makes four of them, so a larger
// value can also make a set-up wait longer for the lock.
constexpr uint64_t SPLICE_QUERY_MS = 2000;

}  // namespace

// The screen-list query: the state probe.
const driver_probe_stru_t SPLICE_PROBE = {5, 2, R"([{"valType":0,"val":0,"valDesc":"deviceId"}])",
                                          SPLICE_QUERY_MS};

namespace {

typedef splice_screen_info_stru_t screen_t;
typedef splice_layer_info_stru_t layer_t;

// The integer view of item n's "val"; false when the item, its "val" or its number is missing.
bool item_number(const cJSON *p_list, int32_t n_index, int32_t *p_value) {
    // The same "val" lookup as in read_items, but without a log record, since the callers decide
    // whether a missing number matters. *p_value is written only on success, so a caller's
    // starting value survives a failure.
    const cJSON *p_val = mio_json_getobjectitem(mio_json_getarrayitem(p_list, n_index), "val");
    if (p_val == nullptr || (p_val->type & 0xFF) != cJSON_Number)
        return false;
    *p_value = integer_view(p_val->valuedouble);
    return true;
}

// Counterpart of item_number for a number that is a direct member of an object, as in the
// splicer's replies and in "cmdInfo".
bool member_number(const cJSON *p_object, const char *p_key, int32_t *p_value) {
    const cJSON *p_member = mio_json_getobjectitem(p_object, p_key);
    if (p_member == nullptr || (p_member->type & 0xFF) != cJSON_Number)
        return false;
    *p_value = integer_view(p_member->valuedouble);
    return true;
}

// Returns a pointer into the watch list itself, so writes through it change the list. It is not
// meant to be kept across an insertion or a clear.
screen_t *screen_find(splice_monitor_info_stru_t *p_info, uint32_t n_screen_id) {
    for (screen_t &st_screen : p_info->screen_info)
        if (st_screen.n_screen_id == n_screen_id)
            return &st_screen;
    return nullptr;
}

// Layer ids are unique only within a screen, so the screen has to be found first.
layer_t *layer_find(screen_t *p_screen, uint16_t n_layer_id) {
    for (layer_t &st_layer : p_screen->layer_info)
        if (st_layer.n_layer_id == n_layer_id)
            return &st_layer;
    return nullptr;
}

// ---- set-up of the watch list -------------------------------------------------------------------

// One configured monitor command as the watch list needs it.
typedef struct splice_watch_cmd_stru_t {
    // Holds the identity of a configured command, not its current value. It is read from the JSON
    // whenever it is needed and not stored.
    int32_t n_type = 0;
    int32_t n_id = 0;
    int32_t n_screen = 0;
    uint16_t n_layer = 0;
    // Only layer-source commands fill this; for screen commands it stays zero and is not compared.
    int32_t arr_source[4] = {};  // 2/0: items 3 (source type), 4 (interface), 5 (input), 8 (stream)
} splice_watch_cmd_t;

// Positive on purpose: callers separate it from real errors, which are negative, and from success,
// which is 0.
constexpr int32_t WATCH_UNSUPPORTED = 1;

// Reads a configured command: 0, WATCH_UNSUPPORTED (a kind the watch list
// does not take, or one lacking a number it reads) or -5 (a member missing).
int32_t watch_cmd_read(const cJSON *p_item, splice_watch_cmd_stru_t *p_cmd) {
    // "deviceId" only has to be present here and its value is not used. A missing "reqParaList",
    // "cmdType" or "cmdId" is an error of the configuration and not merely an unsupported command.
    const cJSON *p_info = mio_json_getobjectitem(p_item, "cmdInfo");
    const cJSON *p_req = mio_json_getobjectitem(p_info, "reqParaList");
    if (mio_json_getobjectitem(p_item, "deviceId") == nullptr || p_req == nullptr ||
        !member_number(p_info, "cmdType", &p_cmd->n_type) || !member_number(p_info, "cmdId", &p_cmd->n_id))
        return driver_fail(TAG, CC_ERR_MALFORMED);
    bool b_read = false;
    // The position of the screen depends on the command, as in the key tables: freeze, id 1, has
    // device then screen, so item 1 is read, while HDR, id 4, has screen then device, so item 0 is
    // read.
    if (p_cmd->n_type == 4) {
        // Commands whose parameters begin with the device id carry the screen second.
        bool b_device_first = p_cmd->n_id == 0 || p_cmd->n_id == 1 || p_cmd->n_id == 2 || p_cmd->n_id == 5 ||
                              p_cmd->n_id == 8;
        b_read = item_number(p_req, b_device_first ? 1 : 0, &p_cmd->n_screen);
    } else if (p_cmd->n_type == 2 && p_cmd->n_id == 0) {
        // Read into 32 bits first and then cut to the 16 bits of a layer id. report_entry cuts in
        // the same way, so both arrive at the same layer.
        int32_t n_layer = 0;
        // All six numbers are needed; the first one missing stops the reading and makes the
        // command unsupported. The positions are those of KEYS_CUT_SOURCE: 1 screen, 2 layer, 3
        // source type, 4 interface, 5 input, 8 stream.
        b_read = item_number(p_req, 1, &p_cmd->n_screen) && item_number(p_req, 2, &n_layer) &&
                 item_number(p_req, 3, &p_cmd->arr_source[0]) && item_number(p_req, 4, &p_cmd->arr_source[1]) &&
                 item_number(p_req, 5, &p_cmd->arr_source[2]) && item_number(p_req, 8, &p_cmd->arr_source[3]);
        p_cmd->n_layer = static_cast<uint16_t>(n_layer & 0xFFFF);
    }
    if (!b_read) {
        LOG_ERROR(TAG, "monitor cmd type errr :%d", p_cmd->n_type);
        return WATCH_UNSUPPORTED;
    }
    return 0;
}

// Whether the new command watches what a stored one already does. Screen
// commands: the same screen. Layer sources: the same screen and layer, and
// then by the stored source type: 0 and 4 always, 1 with the same
// interface, stream and input, 3 with the same stream.
bool watch_cmd_duplicate(const splice_watch_cmd_stru_t &st_new, const splice_watch_cmd_stru_t &st_old) {
    // Type, id and screen have to agree in every case. Freeze and brightness on the same screen
    // are therefore different commands, and both are kept.
    if (st_new.n_type != st_old.n_type || st_new.n_id != st_old.n_id || st_new.n_screen != st_old.n_screen)
        return false;
    if (st_new.n_type == 4)
        return true;
    if (st_new.n_layer != st_old.n_layer)
        return false;
    // The places in arr_source are 0 source type, 1 interface, 2 input and 3 stream. As an
    // example, with a stored source type 3 and stream 7, a new command for the same layer with
    // stream 7 is a duplicate, and one with stream 8 is not.
    switch (st_old.arr_source[0]) {
    case 0:
    case 4:
        return true;
    case 1:
        return st_new.arr_source[1] == st_old.arr_source[1] && st_new.arr_source[3] == st_old.arr_source[3] &&
               st_new.arr_source[2] == st_old.arr_source[2];
    case 3:
        return st_new.arr_source[3] == st_old.arr_source[3];
    // Any other source type, such as 5, is not treated as a duplicate here, even when all the
    // numbers agree.
    default:
        return false;
    }
}

// Several commands can watch one screen or layer, but each gets a single entry here, so a pass
// queries it once. Freeze and HDR on screen 1 plus a source on its layer 2 give one screen with
// one layer, and so two queries.
void watch_list_add(splice_monitor_info_stru_t *p_info, const splice_watch_cmd_stru_t &st_cmd) {
    // The same signed to unsigned conversion is made in report_entry, so both find the same
    // screen.
    uint32_t n_screen_id = static_cast<uint32_t>(st_cmd.n_screen);
    screen_t *p_screen = screen_find(p_info, n_screen_id);
    if (p_screen == nullptr) {
        screen_t st_screen;
        st_screen.n_screen_id = n_screen_id;
        p_info->screen_info.push_back(st_screen);
        // Taken from the list after the insertion, since st_screen is only the local copy and a
        // layer added to it would be lost.
        p_screen = &p_info->screen_info.back();
    }
    if (st_cmd.n_type == 2 && layer_find(p_screen, st_cmd.n_layer) == nullptr) {
        layer_t st_layer;
        st_layer.n_layer_id = st_cmd.n_layer;
        p_screen->layer_info.push_back(st_layer);
    }
}

// ---- one monitor pass -------------------------------------------------------------------------------

// The query's parameter list: device 0 (a key), the screen, and the layer when given.
cJSON *query_params(uint32_t n_screen_id, const layer_t *p_layer) {
    // Has the same form as a caller's parameter list, because the query goes through the ordinary
    // builder. For screen 3 and layer 2 the values are 0, 3 and 2; without a layer the list ends
    // after the screen. The caller owns the result.
    cJSON *p_list = mio_json_createarray();
    const char *arr_desc[3] = {"deviceId", "screenId", "layerId"};
    double arr_val[3] = {0, static_cast<double>(n_screen_id), p_layer != nullptr ? p_layer->n_layer_id : 0.0};
    for (int32_t n_i = 0; p_list != nullptr && n_i < (p_layer != nullptr ? 3 : 2); ++n_i) {
        cJSON *p_item = mio_json_createobject();
        if (p_item == nullptr || mio_json_additemtoarray(p_list, p_item) != 0) {
            mio_json_delete(p_item);
            mio_json_delete(p_list);
            // Marks the failure for the code after the loop, which logs it and returns null
            // instead of the list just freed.
            p_list = nullptr;
            break;
        }
        mio_json_additemtoobject(p_item, "valType", mio_json_createnumber(0));
        mio_json_additemtoobject(p_item, "val", mio_json_createnumber(arr_val[n_i]));
        mio_json_additemtoobject(p_item, "valDesc", mio_json_createstring(arr_desc[n_i]));
        if (n_i == 0)
            mio_json_additemtoobject(p_item, "is_key", mio_json_createnumber(1));
    }
    if (p_list == nullptr)
        driver_fail(TAG_PARAM, CC_ERR_MALFORMED);
    return p_list;
}

// The splicer's reply object in a query's result list, or null with the
// code that ends the pass.
const cJSON *reply_object(const cJSON *p_result, int32_t *p_code) {
    // Undoes the wrapping of whole_result_set: the result's first entry holds the reply array
    // under "val", and the first element of that array is the splicer's object. The pointer
    // returned belongs to p_result and is valid only until that is deleted.
    const cJSON *p_val = mio_json_getobjectitem(mio_json_getarrayitem(p_result, 0), "val");
    if (p_val != nullptr && (p_val->type & 0xFF) != cJSON_Array) {
        LOG_ERROR(TAG_PARAM, "p_arg_data_0->type not cJSON_Array");
        *p_code = CC_ERR_PARAM_RANGE;
        return nullptr;
    }
    const cJSON *p_reply = mio_json_getarrayitem(p_val, 0);
    if (p_reply == nullptr)
        *p_code = driver_fail(TAG, CC_ERR_MISSING_ARG);
    return p_reply;
}

// Where each screen value stands in the screen-detail reply.
typedef struct splice_screen_value_stru_t {
    // Joins a place in the reply to a field of the screen. With an inner name the value is read
    // from an object, as in "Freeze":{"enable":1}; without one the member is the number itself, as
    // in "brightness":80.
    const char *p_member;
    const char *p_inner;  // null: the member is the number
    uint8_t screen_t::*p_field;
    const char *p_missing;
} splice_screen_value_t;

// clang-format off
const splice_screen_value_stru_t SCREEN_VALUES[] = {
    {"Freeze",    "enable", &screen_t::n_freeze_enable,    "p_Freeze is null"},
    {"Ftb",       "enable", &screen_t::n_ftb_enable,       "p_Ftb is null"},
    {"Bkg",       "enable", &screen_t::n_bkg_enable,       "p_Bkg is null"},
    {"OsdImage",  "enable", &screen_t::n_osd_image_enable, "p_OsdImage is null"},
    {"Osd",       "enable", &screen_t::n_osd_enable,       "p_Osd is null"},
    {"screen3D",  "enable", &screen_t::n_screen3D_enable,  "p_screen3D is null"},
    {"screenHDR", "hdrEn",  &screen_t::n_screenHDR_enable, "p_screenHDR is null"},
    {"brightness", nullptr, &screen_t::n_brightness,       "p_brightness is null"},
};
// The layer's source members, in reading order.
const struct {
    // All of these stand directly inside the reply's "source" object, so no inner name is needed.
    // A member pointer tells layer_store which field to fill.
    const char *p_member;
    uint8_t layer_t::*p_field;
    const char *p_missing;
} LAYER_VALUES[] = {
    {"sourceType", &layer_t::sourceType, "p_source is null"},
    {"cropId", &layer_t::cropId, "cropId is null"},
    {"inputId", &layer_t::inputId, "inputId is null"},
    {"interfaceType", &layer_t::interfaceType, "interfaceType is null"},
    {"templateId", &layer_t::templateId, "templateId is null"},
    {"slotId", &layer_t::slotId, "slotId is null"},
    {"streamId", &layer_t::streamId, "streamId is null"},
};
// clang-format on

// The screen values of one reply; the pass ends (a negative code) when a
// member is missing, and nothing of the reply is stored then.
int32_t screen_store(const cJSON *p_reply, screen_t *p_screen) {
    // A separate first round over all the members, so that a reply lacking the last one does not
    // leave the earlier ones stored. It checks only that they are present; their numbers are
    // looked at in the second round.
    for (const splice_screen_value_stru_t &st_value : SCREEN_VALUES)
        if (mio_json_getobjectitem(p_reply, st_value.p_member) == nullptr)
            return driver_fail(TAG, CC_ERR_MISSING_ARG);
    for (const splice_screen_value_stru_t &st_value : SCREEN_VALUES) {
        const cJSON *p_member = mio_json_getobjectitem(p_reply, st_value.p_member);
        int32_t n_value = 0;
        bool b_read = st_value.p_inner != nullptr ? member_number(p_member, st_value.p_inner, &n_value)
                                                  : member_number(p_reply, st_value.p_member, &n_value);
        // The member exists but its number does not. The field keeps its former value and the
        // other values are still stored.
        if (!b_read) {
            LOG_ERROR(TAG, "%s", st_value.p_missing);
            continue;
        }
        // The FTB state in the sense of the FTB command's parameter: 1 = faded to black.
        if (st_value.p_field == &screen_t::n_ftb_enable)
            n_value = n_value == 0 ? 1 : 0;
        // The fields are 8 bits wide, so the low byte is kept: 80 stays 80.
        p_screen->*st_value.p_field = static_cast<uint8_t>(n_value & 0xFF);
    }
    // From now on report_entry puts the read values into the entry instead of the configured ones.
    p_screen->b_read = true;
    return 0;
}

// Less strict than screen_store: only "source" itself is required. A number missing inside it is
// logged, the field keeps its former value, and the layer still counts as read.
int32_t layer_store(const cJSON *p_reply, layer_t *p_layer) {
    const cJSON *p_source = mio_json_getobjectitem(p_reply, "source");
    if (p_source == nullptr)
        return driver_fail(TAG, CC_ERR_MISSING_ARG);
    for (const auto &st_value : LAYER_VALUES) {
        int32_t n_value = 0;
        if (member_number(p_source, st_value.p_member, &n_value))
            p_layer->*st_value.p_field = static_cast<uint8_t>(n_value & 0xFF);
        else
            LOG_ERROR(TAG, "%s", st_value.p_missing);
    }
    p_layer->b_read = true;
    return 0;
}

// One detail query (the layer's when given, else the screen's) and its
// values stored. The query's result; *p_end when the pass must end, the
// result then being its code.
int32_t detail_query(const device_bind_data_stru_t &st_bind, screen_t *p_screen, layer_t *p_layer, bool *p_end) {
    // The caller sets *p_end to false beforehand; here it is only ever set to true.
    cJSON *p_params = query_params(p_screen->n_screen_id, p_layer);
    if (p_params == nullptr) {
        *p_end = true;
        return CC_ERR_MALFORMED;
    }
    cJSON *p_result = nullptr;
    // Type 5 with id 1 is the R0501 row and id 0 the R0401 row of the command table. Both complete
    // with SPLICE_RESULT_WHOLE, which is the form reply_object expects.
    int32_t n_ret = driver_monitor_query(st_bind, 5, p_layer != nullptr ? 1 : 0, p_params, SPLICE_QUERY_MS, &p_result);
    mio_json_delete(p_params);
    if (n_ret == 0 && p_result != nullptr) {
        int32_t n_code = 0;
        const cJSON *p_reply = reply_object(p_result, &n_code);
        if (p_reply != nullptr)
            n_code = p_layer != nullptr ? layer_store(p_reply, p_layer) : screen_store(p_reply, p_screen);
        // A reply that arrived but cannot be used ends the whole pass, unlike a query that failed,
        // which only returns its negative code and lets the caller go on.
        if (n_code != 0) {
            *p_end = true;
            n_ret = n_code;
        }
    } else if (p_layer != nullptr && n_ret != 0) {
        LOG_ERROR(TAG, "st_pack_data.p_result_data is null");
    }
    if (n_ret < 0 && !*p_end)
        LOG_DEBUG(TAG, "order_monitor_data_send_data error n_ret:%d", n_ret);
    // Also invalidates p_reply, whose values have been copied into the screen or layer by now.
    mio_json_delete(p_result);
    mio_json_release_heap();
    return n_ret;
}

// ---- the report walk -------------------------------------------------------------------------------

// A watched screen command: where its screen stands, which item carries
// its value (-1: no entry), its field and its key items (bit i: item i).
typedef struct splice_screen_watch_stru_t {
    // The positions have to agree with the key table of the same command. For brightness,
    // KEYS_BRIGHTNESS puts the screen at item 1 and the value at item 2.
    int32_t n_cmd_id;
    int32_t n_screen_item;
    int32_t n_value_item;
    uint8_t screen_t::*p_field;
    // The value as last reported, kept beside the current one. The difference between the two is
    // what makes an entry a change.
    uint8_t screen_t::*p_old;
    // A mask and not a list: 0x3FB is binary 11 1111 1011, so items 0, 1 and 3 to 9 are marked,
    // and item 2, which holds the value, is left out.
    uint32_t n_key_items;
} splice_screen_watch_t;

// clang-format off
const splice_screen_watch_stru_t SCREEN_WATCHES[] = {
    {0, 1, 2,  &screen_t::n_ftb_enable,       &screen_t::n_ftb_enable_old,       0x003},  // FTB
    {1, 1, 2,  &screen_t::n_freeze_enable,    &screen_t::n_freeze_enable_old,    0x003},  // freeze
    {2, 1, 2,  &screen_t::n_brightness,       &screen_t::n_brightness_old,       0x003},  // brightness
    {3, 0, 2,  &screen_t::n_screen3D_enable,  &screen_t::n_screen3D_enable_old,  0x3FB},  // 3D: 0, 1, 3 to 9
    {4, 0, 2,  &screen_t::n_screenHDR_enable, &screen_t::n_screenHDR_enable_old, 0x0FB},  // HDR: 0, 1, 3 to 7
    {5, 1, 3,  &screen_t::n_bkg_enable,       &screen_t::n_bkg_enable_old,       0x007},  // background
    {7, 0, 2,  &screen_t::n_osd_image_enable, &screen_t::n_osd_image_enable_old, 0x003},  // picture OSD
    {8, 1, -1, nullptr,                       nullptr,                           0},      // clear: no entry
};
// The layer's seven source values and their reported copies.
const struct {
    // report_entry compares and copies all seven fields, including those that do not appear in the
    // entry for the current source type.
    uint8_t layer_t::*p_field;
    uint8_t layer_t::*p_old;
} LAYER_FIELDS[] = {
    {&layer_t::sourceType, &layer_t::sourceType_old}, {&layer_t::interfaceType, &layer_t::interfaceType_old},
    {&layer_t::inputId, &layer_t::inputId_old},       {&layer_t::streamId, &layer_t::streamId_old},
    {&layer_t::slotId, &layer_t::slotId_old},         {&layer_t::cropId, &layer_t::cropId_old},
    {&layer_t::templateId, &layer_t::templateId_old},
};
// clang-format on
constexpr uint32_t LAYER_KEY_ITEMS = 0x007;

// Null means that the monitor has no rule for the id. report_entry then finds no screen position
// and yields no entry.
const splice_screen_watch_stru_t *screen_watch(int32_t n_cmd_id) {
    for (const splice_screen_watch_stru_t &st_watch : SCREEN_WATCHES)
        if (st_watch.n_cmd_id == n_cmd_id)
            return &st_watch;
    return nullptr;
}

// A copy of the configured list with "is_key":1 added to the key items and
// the values written into their items' "val".
typedef struct splice_item_value_stru_t {
    int32_t n_item;
    int32_t n_value;
} splice_item_value_t;

cJSON *report_params(const cJSON *p_req, uint32_t n_key_items, const splice_item_value_stru_t *p_values,
                     int32_t n_values) {
    // Works on a copy, because the configured list is the template for each later pass and must
    // not collect extra "is_key" members or old values.
    cJSON *p_list = mio_json_copy(p_req);
    if (p_list == nullptr)
        return nullptr;
    // One round per bit of the mask; a shift by 32 or more would be undefined. Positions beyond
    // the end of the list give no item and are passed over.
    for (int32_t n_i = 0; n_i < 32; ++n_i) {
        cJSON *p_item = mio_json_getarrayitem(p_list, n_i);
        if ((n_key_items >> n_i & 1u) != 0 && p_item != nullptr)
            mio_json_additemtoobject(p_item, "is_key", mio_json_createnumber(1));
    }
    for (int32_t n_i = 0; n_i < n_values; ++n_i) {
        cJSON *p_item = mio_json_getarrayitem(p_list, p_values[n_i].n_item);
        cJSON *p_number = mio_json_createnumber(p_values[n_i].n_value);
        // A successful replacement hands the number to the item. When the item or its "val" is
        // absent, nobody owns the number, and it is freed here while the list stays as it was.
        if (p_item == nullptr || mio_json_replaceiteminobjectcasesensitive(p_item, "val", p_number) != 0)
            mio_json_delete(p_number);
    }
    return p_list;
}

// What a completed walk leaves to publish once the watch-list lock is given up.
typedef struct splice_publish_stru_t {
    // Handed to order_monitor_data_set by the caller. Null when the walk was not run or was
    // abandoned, in which case the former snapshot stays in force.
    cJSON *p_snapshot = nullptr;  // the device's new latest values
    // Owned by the caller, which deletes it after the push.
    cJSON *p_push = nullptr;      // the entries to push, or null
} splice_publish_t;

// The entry of a configured command with the values put in; null and -5
// through *p_code when a node cannot be made.
cJSON *report_entry_of(const device_bind_data_stru_t &st_bind, const cJSON *p_req, int32_t n_type, int32_t n_id,
                       uint32_t n_keys, const splice_item_value_stru_t *p_values, int32_t n_values, int32_t *p_code) {
    // The entry receives the parameter list twice, the second time as a copy, since one JSON node
    // cannot hang in two places. This function does not free either of them after handing them
    // over.
    cJSON *p_list = report_params(p_req, n_keys, p_values, n_values);
    cJSON *p_entry = p_list != nullptr ? driver_monitor_entry(st_bind, static_cast<uint32_t>(n_type & 0xFFFF),
                                                              static_cast<uint32_t>(n_id & 0xFFFF), p_list,
                                                              mio_json_copy(p_list))
                                       : nullptr;
    if (p_entry == nullptr)
        *p_code = driver_fail(TAG_PARAM, CC_ERR_MALFORMED);
    return p_entry;
}

// The entry of one configured command, or null when it yields none; *p_changed
// when its value differs from the one last reported (the reported copy is
// then updated). -5 through *p_code when a node cannot be made.
cJSON *report_entry(const device_bind_data_stru_t &st_bind, splice_monitor_info_stru_t *p_info, const cJSON *p_item,
                    bool *p_changed, int32_t *p_code) {
    // Null alone does not stop the walk: a screen or layer that is not found merely drops this
    // entry. Only a code set through *p_code, for a malformed item or a node that cannot be made,
    // abandons everything.
    const cJSON *p_info_json = mio_json_getobjectitem(p_item, "cmdInfo");
    const cJSON *p_req = mio_json_getobjectitem(p_info_json, "reqParaList");
    int32_t n_type = 0, n_id = 0;
    if (p_req == nullptr || !member_number(p_info_json, "cmdType", &n_type) ||
        !member_number(p_info_json, "cmdId", &n_id)) {
        *p_code = driver_fail(TAG, CC_ERR_MALFORMED);
        return nullptr;
    }
    const splice_screen_watch_stru_t *p_watch = n_type == 4 ? screen_watch(n_id) : nullptr;
    // Layer sources have the screen at item 1 and screen commands where their row says. The -1
    // covers ids without a row and other types, and also ensures that p_watch is not null when
    // type 4 is handled further down.
    int32_t n_screen_item = n_type == 2 ? 1 : p_watch != nullptr ? p_watch->n_screen_item : -1;
    int32_t n_screen = -1;
    screen_t *p_screen = nullptr;
    if (n_screen_item >= 0 && item_number(p_req, n_screen_item, &n_screen))
        p_screen = screen_find(p_info, static_cast<uint32_t>(n_screen));
    if (p_screen == nullptr) {
        LOG_ERROR(TAG, "no find screenId:%d", n_screen_item >= 0 ? n_screen : -1);
        return nullptr;
    }
    // Three places are enough: the source type plus at most two values that belong to it.
    splice_item_value_stru_t arr_values[3];
    int32_t n_values = 0;
    uint32_t n_keys = LAYER_KEY_ITEMS;
    // Until a reply has filled a screen or layer, its items keep the values
    // of the configured command and count as no change.
    if (n_type == 4) {
        // Clear is an action without a state that could be read back, so it has nothing to report.
        if (p_watch->n_value_item < 0)
            return nullptr;
        n_keys = p_watch->n_key_items;
        if (p_screen->b_read) {
            // Compares before it overwrites the reported copy. With 80 reported and 60 read, the
            // entry counts as changed and carries 60; the next pass that reads 60 finds no change.
            // The copies belong to the walk's working list until it completes.
            uint8_t n_now = p_screen->*p_watch->p_field;
            *p_changed = n_now != p_screen->*p_watch->p_old;
            p_screen->*p_watch->p_old = n_now;
            arr_values[n_values++] = {p_watch->n_value_item, n_now};
        }
    } else {
        int32_t n_layer = 0;
        if (!item_number(p_req, 2, &n_layer)) {
            LOG_ERROR(TAG, "p_layer_id is null");
            return nullptr;
        }
        layer_t *p_layer = layer_find(p_screen, static_cast<uint16_t>(n_layer & 0xFFFF));
        if (p_layer == nullptr) {
            LOG_ERROR(TAG, "no find screen:%d layer:%d", static_cast<int32_t>(p_screen->n_screen_id), n_layer & 0xFFFF);
            return nullptr;
        }
        // Id 0 is the one layer command that can be reported.
        if (n_id != 0)
            return nullptr;
        if (!p_layer->b_read)
            return report_entry_of(st_bind, p_req, n_type, n_id, n_keys, arr_values, 0, p_code);
        // A difference in any of the seven makes a change, and the loop runs to the end so that
        // all the reported copies are updated, not just those up to the first difference.
        for (const auto &st_field : LAYER_FIELDS) {
            *p_changed = *p_changed || p_layer->*st_field.p_field != p_layer->*st_field.p_old;
            p_layer->*st_field.p_old = p_layer->*st_field.p_field;
        }
        // Only the items that matter for the source type are replaced: type 1 gives items 3, 5 and
        // 6, type 3 gives 3 and 8, type 5 gives 3 and 9, and others give item 3 alone. The
        // remaining items keep their configured values.
        arr_values[n_values++] = {3, p_layer->sourceType};
        if (p_layer->sourceType == 1) {
            arr_values[n_values++] = {5, p_layer->inputId};
            arr_values[n_values++] = {6, p_layer->slotId};
        } else if (p_layer->sourceType == 3) {
            arr_values[n_values++] = {8, p_layer->streamId};
        } else if (p_layer->sourceType == 5) {
            arr_values[n_values++] = {9, p_layer->templateId};
        }
    }
    return report_entry_of(st_bind, p_req, n_type, n_id, n_keys, arr_values, n_values, p_code);
}

// Every configured command's entry into the new snapshot, the changed ones
// into the change list. Works on a copy of the watch list and commits its
// reported copies only when the walk completes, so that an abandoned walk's
// changes go out with the next complete one.
int32_t monitor_data_process_func_splice(device_bind_iter_t it_bind, splice_publish_stru_t *p_publish) {
    if (it_bind->p_monitor_list_info == nullptr)
        return driver_fail(TAG, CC_ERR_MISSING_ARG);
    splice_monitor_info_stru_t *p_info = static_cast<splice_monitor_info_stru_t *>(it_bind->p_monitor_info);
    // A full copy with its screens and layers. report_entry changes the reported values in it, and
    // *p_info is not touched until the walk has succeeded.
    splice_monitor_info_stru_t st_work = *p_info;
    cJSON *p_snapshot = mio_json_createarray();
    cJSON *p_changes = mio_json_createarray();
    int32_t n_code = 0;
    if (p_snapshot == nullptr || p_changes == nullptr)
        n_code = driver_fail(TAG_PARAM, CC_ERR_MALFORMED);
    bool b_any_change = false;
    int32_t n_items = mio_json_getarraysize(it_bind->p_monitor_list_info);
    for (int32_t n_i = 0; n_code == 0 && n_i < n_items; ++n_i) {
        bool b_changed = false;
        cJSON *p_entry = report_entry(*it_bind, &st_work, mio_json_getarrayitem(it_bind->p_monitor_list_info, n_i),
                                      &b_changed, &n_code);
        if (p_entry == nullptr)
            continue;
        // Snapshot and change list each get a copy of their own, because they are published and
        // freed independently. The original entry is deleted at the end of the round.
        mio_json_additemtoarray(p_snapshot, mio_json_copy(p_entry));
        if (b_changed) {
            mio_json_additemtoarray(p_changes, mio_json_copy(p_entry));
            b_any_change = true;
        }
        mio_json_delete(p_entry);
    }
    // Returns before anything is committed or handed out, so the next pass sees the same
    // differences again.
    if (n_code != 0) {
        mio_json_delete(p_snapshot);
        mio_json_delete(p_changes);
        mio_json_release_heap();
        return n_code;
    }
    *p_info = std::move(st_work);
    p_publish->p_snapshot = p_snapshot;
    // The first complete walk pushes all entries, later ones only those that changed. With five
    // commands, the first push has five entries; if one value then changes, the next has one, and
    // without a change there is none. The flag is cleared only here, so an abandoned walk does not
    // use up the full report.
    if (it_bind->n_frist_report_flag == 1) {
        p_publish->p_push = mio_json_copy(p_snapshot);
        it_bind->n_frist_report_flag = 0;
        mio_json_delete(p_changes);
    } else if (b_any_change) {
        // Ownership of the change list passes to the caller; on the other two paths it is freed
        // here.
        p_publish->p_push = p_changes;
    } else {
        mio_json_delete(p_changes);
    }
    return 0;
}

// The entries as arrays of whole entries, each text within one push frame.
void entries_push(const cJSON *p_entries) {
    // Collects entries until the next one would not fit, sends the text, and starts again.
    // Receivers thus get several complete arrays and never a split entry.
    std::string str_text = "[";
    int32_t n_count = mio_json_getarraysize(p_entries);
    auto flush = [&str_text]() {
        str_text += "]";
        LOG_DEBUG(TAG, "report: \n%s", str_text.c_str());
        order_report_push(str_text, ORDER_DATA_PUSH_CODE);
        str_text = "[";
    };
    for (int32_t n_i = 0; n_i < n_count; ++n_i) {
        char *p_entry = mio_json_printunformatted(mio_json_getarrayitem(p_entries, n_i));
        if (p_entry == nullptr)
            continue;
        size_t n_len = std::strlen(p_entry);
        // Adds up the text so far, a comma, the new entry and the closing bracket. A size above 1
        // means that there is already an entry behind the opening bracket; without this test an
        // entry too long by itself would first cause an empty array to be sent.
        if (str_text.size() > 1 && str_text.size() + 1 + n_len + 1 > SPLICE_PUSH_MAX)
            flush();
        if (str_text.size() > 1)
            str_text += ",";
        str_text.append(p_entry, n_len);
        free(p_entry);
    }
    // Sends what the loop left over. With no entries at all this sends "[]".
    flush();
    mio_json_release_heap();
}

// One pass under the watch-list lock: every watched screen, then its
// layers, then the report walk.
int32_t monitor_pass(device_bind_iter_t it_bind, splice_publish_stru_t *p_publish) {
    if (!it_bind->p_device_state)
        return driver_fail(TAG, CC_ERR_IO);
    // An offline device is not queried, which avoids a series of waits under the lock. Its stored
    // values and watch list stay as they are.
    if (it_bind->p_device_state->load() == DEVICE_OFFLINE)
        return CC_ERR_OFFLINE;
    // A device whose monitor was never set up gets an empty watch list, and the loop below then
    // does nothing.
    if (it_bind->p_monitor_info == nullptr &&
        (it_bind->p_monitor_info = new (std::nothrow) splice_monitor_info_stru_t()) == nullptr)
        return driver_fail(TAG, CC_ERR_IO);
    splice_monitor_info_stru_t *p_info = static_cast<splice_monitor_info_stru_t *>(it_bind->p_monitor_info);
    int32_t n_ret = 0;
    for (screen_t &st_screen : p_info->screen_info) {
        // Checked before every query, as a pass can take long and a rebuild of the monitor lists
        // needs the lock held here. Leaving at this point skips the report walk, so nothing is
        // published from a partial pass.
        if (g_monitor_info_init_flag == 1)
            return n_ret;
        bool b_end = false;
        n_ret = detail_query(*it_bind, &st_screen, nullptr, &b_end);
        if (b_end)
            return n_ret;
        // Without the screen's answer its layers are skipped for this pass, and the next screen is
        // still tried. Values read earlier remain and are used in the walk.
        if (n_ret < 0)
            continue;
        for (layer_t &st_layer : st_screen.layer_info) {
            if (g_monitor_info_init_flag == 1)
                return n_ret;
            // A failed layer query does not stop the other layers; only b_end does.
            n_ret = detail_query(*it_bind, &st_screen, &st_layer, &b_end);
            if (b_end)
                return n_ret;
        }
    }
    // The walk's own code is not returned: the result describes the last query. A failed walk
    // shows in its log record and in the null pointers left in p_publish.
    if (!p_info->screen_info.empty())
        monitor_data_process_func_splice(it_bind, p_publish);
    return n_ret;
}

// Frees everything the monitor holds for the device. The caller (the
// monitored list's upkeep) holds g_device_monitor_lock, which also keeps a
// set-up out, so this runs whatever the rebuild flag says.
int32_t monitor_release(device_bind_iter_t it_bind) {
    // Taken while the caller holds the monitored list's lock. This order, list lock first and
    // watch-list lock second, has to be the same everywhere to avoid a deadlock.
    std::lock_guard<std::mutex> lock(g_splice_init_monitor_lock);
    mio_json_delete(it_bind->p_monitor_list_info);
    it_bind->p_monitor_list_info = nullptr;
    mio_json_delete(it_bind->p_monitor_data);
    it_bind->p_monitor_data = nullptr;
    // Cast back to the real type first: the pointer is stored without one, and the destructors of
    // the screens and layers have to run.
    delete static_cast<splice_monitor_info_stru_t *>(it_bind->p_monitor_info);
    it_bind->p_monitor_info = nullptr;
    mio_json_release_heap();
    // The next monitor list is applied even when it is the one in force.
    order_monitor_md5_set("");
    // Returned after every release and not only for a device that was offline, so it is not a sign
    // that freeing failed.
    return CC_ERR_OFFLINE;
}

}  // namespace


// Entry point for both uses: operation 1 releases the monitor's data, and any other value runs one
// pass. A pass has three stages in a fixed order: query under the lock, store the snapshot, then
// push.
int32_t device_monitor_process_func_splice(device_bind_iter_t p_device_iter, uint32_t n_operate_type) {
    if (n_operate_type == 1)
        return monitor_release(p_device_iter);
    // A rebuild is under way, so the pass is skipped without waiting for the lock and reported as
    // success.
    if (g_monitor_info_init_flag == 1)
        return 0;
    splice_publish_stru_t st_publish;
    int32_t n_ret = 0;
    {
        // The block limits the lock to the queries and the walk. st_publish is declared outside
        // it, so the results outlive the lock.
        std::lock_guard<std::mutex> lock(g_splice_init_monitor_lock);
        n_ret = monitor_pass(p_device_iter, &st_publish);
    }
    // The snapshot swaps under the monitored list's lock, which is taken
    // before the watch-list lock elsewhere: so only after giving that up.
    if (st_publish.p_snapshot != nullptr)
        order_monitor_data_set(p_device_iter, st_publish.p_snapshot);
    if (st_publish.p_push != nullptr) {
        entries_push(st_publish.p_push);
        mio_json_delete(st_publish.p_push);
        mio_json_release_heap();
    }
    return n_ret;
}

// Called once per configured command. The first call after the clear flag is set drops the old
// configuration, and that call and the following ones append to the new one. An unsupported or
// duplicate command returns 0 without being stored.
int32_t device_monitor_order_init_process_func_splice(device_bind_iter_t p_device_iter, cJSON *p_item) {
    if (p_item == nullptr)
        return driver_fail(TAG, CC_ERR_MISSING_ARG);
    std::lock_guard<std::mutex> lock(g_splice_init_monitor_lock);
    splice_monitor_info_stru_t *p_info = static_cast<splice_monitor_info_stru_t *>(p_device_iter->p_monitor_info);
    // The JSON list and the watch list are emptied together, because the report walk looks up each
    // configured command's screen and layer in the watch list.
    if (p_device_iter->n_monitor_list_clear_flag == 1) {
        if (p_info != nullptr) {
            p_info->screen_info.clear();
        } else if ((p_info = new (std::nothrow) splice_monitor_info_stru_t()) == nullptr) {
            return driver_fail(TAG, CC_ERR_IO);
        }
        p_device_iter->p_monitor_info = p_info;
        // Cleared right away so that the next command of the same configuration does not wipe this
        // one.
        p_device_iter->n_monitor_list_clear_flag = 0;
        mio_json_delete(p_device_iter->p_monitor_list_info);
        p_device_iter->p_monitor_list_info = nullptr;
        mio_json_release_heap();
    }
    if (p_device_iter->p_monitor_list_info == nullptr &&
        (p_device_iter->p_monitor_list_info = mio_json_createarray()) == nullptr)
        return driver_fail(TAG_PARAM, CC_ERR_MALFORMED);
    splice_watch_cmd_stru_t st_new;
    int32_t n_ret = watch_cmd_read(p_item, &st_new);
    if (n_ret != 0)
        return n_ret == WATCH_UNSUPPORTED ? 0 : n_ret;
    int32_t n_stored = mio_json_getarraysize(p_device_iter->p_monitor_list_info);
    for (int32_t n_i = 0; n_i < n_stored; ++n_i) {
        splice_watch_cmd_stru_t st_old;
        // Stored commands are read again from their JSON, which is the only place where their
        // source values are kept. A negative result ends the set-up of the new command before it
        // is appended.
        n_ret = watch_cmd_read(mio_json_getarrayitem(p_device_iter->p_monitor_list_info, n_i), &st_old);
        if (n_ret < 0)
            return n_ret;
        if (n_ret == 0 && watch_cmd_duplicate(st_new, st_old))
            return 0;
    }
    // The list needs a node of its own, since p_item remains with the caller. When appending
    // fails, the copy has no owner and is freed here.
    cJSON *p_copy = mio_json_copy(p_item);
    if (p_copy == nullptr || mio_json_additemtoarray(p_device_iter->p_monitor_list_info, p_copy) != 0) {
        mio_json_delete(p_copy);
        return driver_fail(TAG_PARAM, CC_ERR_MALFORMED);
    }
    if (p_info != nullptr)
        watch_list_add(p_info, st_new);
    return 0;
}
