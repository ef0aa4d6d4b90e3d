// Conference camera driver. Each command builds one VISCA frame from a frame
// text: hexadecimal byte texts separated by blanks, header "8x" first, where
// the x becomes the camera's address, and FF last. The text is turned into
// bytes token by token (str_convert_data_process), so a frame has one byte
// per token whatever the values.
#include "conference_camera.h"

#include <cstdio>

#include "mio_json.h"
#include "public.h"
#include "sdk_log.h"

#define TAG_PARAM "CENTRAL_CTRL"

static int32_t address_set_on_func_default(send_pack_data_stru_t *p_pack_data, cJSON *p_in_data);
static int32_t camera_power_on_func_default(send_pack_data_stru_t *p_pack_data, cJSON *p_in_data);
static int32_t camera_zoom_set_on_func_default(send_pack_data_stru_t *p_pack_data, cJSON *p_in_data);
static int32_t camera_focus_set_on_func_default(send_pack_data_stru_t *p_pack_data, cJSON *p_in_data);
static int32_t camera_wb_set_on_func_default(send_pack_data_stru_t *p_pack_data, cJSON *p_in_data);
static int32_t camera_r_gain_set_on_func_default(send_pack_data_stru_t *p_pack_data, cJSON *p_in_data);
static int32_t camera_b_gain_set_on_func_default(send_pack_data_stru_t *p_pack_data, cJSON *p_in_data);
static int32_t camera_metering_mode_on_func_default(send_pack_data_stru_t *p_pack_data, cJSON *p_in_data);
static int32_t camera_camera_shutter_set_on_func_default(send_pack_data_stru_t *p_pack_data, cJSON *p_in_data);
static int32_t camera_AE_set_on_func_default(send_pack_data_stru_t *p_pack_data, cJSON *p_in_data);
static int32_t camera_iris_set_on_func_default(send_pack_data_stru_t *p_pack_data, cJSON *p_in_data);
static int32_t camera_gain_set_on_func_default(send_pack_data_stru_t *p_pack_data, cJSON *p_in_data);
static int32_t camera_bright_set_on_func_default(send_pack_data_stru_t *p_pack_data, cJSON *p_in_data);
static int32_t camera_expcomp_set_on_func_default(send_pack_data_stru_t *p_pack_data, cJSON *p_in_data);
static int32_t camera_backlight_set_on_func_default(send_pack_data_stru_t *p_pack_data, cJSON *p_in_data);
static int32_t camera_noise_reduction_set_on_func_default(send_pack_data_stru_t *p_pack_data, cJSON *p_in_data);
static int32_t camera_gamma_set_on_func_default(send_pack_data_stru_t *p_pack_data, cJSON *p_in_data);
static int32_t camera_flicker_set_on_func_default(send_pack_data_stru_t *p_pack_data, cJSON *p_in_data);
static int32_t camera_sharpness_set_on_func_default(send_pack_data_stru_t *p_pack_data, cJSON *p_in_data);
static int32_t camera_black_white_mode_set_on_func_default(send_pack_data_stru_t *p_pack_data, cJSON *p_in_data);
static int32_t camera_memory_set_on_func_default(send_pack_data_stru_t *p_pack_data, cJSON *p_in_data);
static int32_t camera_LRReverse_on_func_default(send_pack_data_stru_t *p_pack_data, cJSON *p_in_data);
static int32_t camera_PictureFlip_on_func_default(send_pack_data_stru_t *p_pack_data, cJSON *p_in_data);
static int32_t camera_Flip_on_func_default(send_pack_data_stru_t *p_pack_data, cJSON *p_in_data);
static int32_t camera_saturation_set_on_func_default(send_pack_data_stru_t *p_pack_data, cJSON *p_in_data);
static int32_t camera_pan_tilt_drive_set_on_func_default(send_pack_data_stru_t *p_pack_data, cJSON *p_in_data);
static int32_t camera_AFSensitivity_on_func_default(send_pack_data_stru_t *p_pack_data, cJSON *p_in_data);
static int32_t camera_reset_on_func_default(send_pack_data_stru_t *p_pack_data, cJSON *p_in_data);
static int32_t camera_brightness_set_on_func_default(send_pack_data_stru_t *p_pack_data, cJSON *p_in_data);
static int32_t camera_contrast_set_on_func_default(send_pack_data_stru_t *p_pack_data, cJSON *p_in_data);
static int32_t camera_save_on_func_default(send_pack_data_stru_t *p_pack_data, cJSON *p_in_data);
static int32_t camera_AWBSensitivity_on_func_default(send_pack_data_stru_t *p_pack_data, cJSON *p_in_data);
static int32_t camera_AFZone_on_func_default(send_pack_data_stru_t *p_pack_data, cJSON *p_in_data);
static int32_t camera_dvi_mode_on_func_default(send_pack_data_stru_t *p_pack_data, cJSON *p_in_data);
static int32_t camera_color_hue_set_on_func_default(send_pack_data_stru_t *p_pack_data, cJSON *p_in_data);
static int32_t camera_infrared_on_func_default(send_pack_data_stru_t *p_pack_data, cJSON *p_in_data);
static int32_t camera_DRC_set_on_func_default(send_pack_data_stru_t *p_pack_data, cJSON *p_in_data);

// type, id, builder, reply check (none: the camera's answers are not read)
static const match_command_stru_t conference_camera_rows[] = {
    {0, 0, address_set_on_func_default, nullptr},                   // address set, broadcast
    {0, 1, camera_power_on_func_default, nullptr},                  // power
    {0, 2, camera_zoom_set_on_func_default, nullptr},               // zoom
    {0, 3, camera_focus_set_on_func_default, nullptr},              // focus
    {0, 4, camera_wb_set_on_func_default, nullptr},                 // white balance mode
    {0, 5, camera_r_gain_set_on_func_default, nullptr},             // red gain
    {0, 6, camera_b_gain_set_on_func_default, nullptr},             // blue gain
    {0, 7, camera_metering_mode_on_func_default, nullptr},          // metering mode
    {0, 8, camera_camera_shutter_set_on_func_default, nullptr},     // shutter
    {0, 9, camera_AE_set_on_func_default, nullptr},                 // automatic exposure mode
    {0, 10, camera_iris_set_on_func_default, nullptr},              // iris
    {0, 11, camera_gain_set_on_func_default, nullptr},              // gain and gain limit
    {0, 12, camera_bright_set_on_func_default, nullptr},            // bright
    {0, 13, camera_expcomp_set_on_func_default, nullptr},           // exposure compensation
    {0, 14, camera_backlight_set_on_func_default, nullptr},         // backlight compensation
    {0, 15, camera_noise_reduction_set_on_func_default, nullptr},   // noise reduction
    {0, 16, camera_gamma_set_on_func_default, nullptr},             // gamma
    {0, 17, camera_flicker_set_on_func_default, nullptr},           // flicker
    {0, 18, camera_sharpness_set_on_func_default, nullptr},         // sharpness
    {0, 19, camera_black_white_mode_set_on_func_default, nullptr},  // black-and-white picture
    {0, 20, camera_memory_set_on_func_default, nullptr},            // preset memory
    {0, 21, camera_LRReverse_on_func_default, nullptr},             // left-right reverse
    {0, 22, camera_PictureFlip_on_func_default, nullptr},           // picture flip
    {0, 23, camera_Flip_on_func_default, nullptr},                  // flip
    {0, 24, camera_saturation_set_on_func_default, nullptr},        // colour saturation
    {0, 25, camera_pan_tilt_drive_set_on_func_default, nullptr},    // pan-tilt drive and positions
    {0, 26, camera_AFSensitivity_on_func_default, nullptr},         // autofocus sensitivity
    {0, 27, camera_reset_on_func_default, nullptr},                 // camera reset
    {0, 28, camera_brightness_set_on_func_default, nullptr},        // brightness
    {0, 29, camera_contrast_set_on_func_default, nullptr},          // contrast
    {0, 30, camera_save_on_func_default, nullptr},                  // save
    {0, 31, camera_AWBSensitivity_on_func_default, nullptr},        // auto white balance sensitivity
    {0, 32, camera_AFZone_on_func_default, nullptr},                // autofocus zone
    {0, 33, camera_dvi_mode_on_func_default, nullptr},              // HDMI or DVI output
    {0, 34, camera_color_hue_set_on_func_default, nullptr},         // colour hue
    {0, 35, camera_infrared_on_func_default, nullptr},              // infrared remote reception
    {0, 37, camera_DRC_set_on_func_default, nullptr},               // DRC (there is no 0/36)
};

const driver_table_stru_t CONFERENCE_CAMERA_COMMANDS = driver_table(conference_camera_rows);

int32_t pack_send_data_func_conference_camera_module(send_pack_data_stru_t *p_pack_data, cJSON *p_in_data,
                                                     uint32_t n_index) {
    // A camera command has no result list, so its report never carries one;
    // a synchronous caller is answered with the success list once the frame
    // was handed over, else with the failure list.
    driver_result_drop(p_pack_data);
    return driver_send_no_reply(p_pack_data, p_in_data, n_index);
}

namespace {

constexpr int32_t CAMERA_ITEMS_MAX = 6;
constexpr int32_t CAMERA_ACTIONS_MAX = 13;

// The frames of one command. A builder reads its items 0 .. n_items-1, all
// of them before any is used (a stop still needs its position item); the
// address is the last. In a frame text, "{i:n}" stands for item i written as
// n decimal-digit tokens and "{i:x}" for item i as one hexadecimal token.
typedef struct camera_frames_stru_t {
    int32_t n_items;
    bool b_action;          // item 0 selects the frame; else the command has one frame
    const char *p_refused;  // logged for an action without frame
    const char *arr_frame[CAMERA_ACTIONS_MAX];  // by action
} camera_frames_t;

// Decimal text of a value inside a token. The conversion reads a token as a
// 64-bit hexadecimal number and keeps its low 8 bits, which only its last two
// digits make: a longer run of digits is cut to its last 14, so that no
// token, header "8" included, overflows the reading.
std::string decimal_text(int64_t n_value) {
    std::string str_text = std::to_string(n_value);
    if (n_value >= 0 && str_text.size() > 14)
        str_text.erase(0, str_text.size() - 14);
    return str_text;
}

// The value as n tokens of one decimal digit each, "0" and the digit:
// v / 10^(n-1), then (v % 10^k) / 10^(k-1) for k = n-1 .. 1, truncating
// toward zero. 1234 in four tokens is 01 02 03 04; 12 in one token is "012",
// the byte 0x12; a negative digit keeps its sign ("0-5") and reads as 0.
std::string decimal_tokens(int64_t n_value, int32_t n_tokens) {
    int64_t n_scale = 1;
    for (int32_t n_i = 1; n_i < n_tokens; ++n_i)
        n_scale *= 10;
    std::string str_text = "0" + decimal_text(n_value / n_scale);
    for (; n_scale > 1; n_scale /= 10)
        str_text += " 0" + decimal_text((n_value % n_scale) / (n_scale / 10));
    return str_text;
}

// The value's low 32 bits in uppercase hexadecimal, at least n_width digits:
// 10 is "A", -1 is "FFFFFFFF" (the byte FF).
std::string hex_token(int64_t n_value, int32_t n_width) {
    char arr_text[16];
    std::snprintf(arr_text, sizeof(arr_text), "%0*X", static_cast<int>(n_width),
                  static_cast<unsigned int>(static_cast<uint32_t>(n_value)));
    return arr_text;
}

std::string frame_text(const char *p_template, const int64_t *p_items) {
    std::string str_text;
    for (const char *p_c = p_template; *p_c != '\0'; ++p_c) {
        if (*p_c != '{') {
            str_text += *p_c;
            continue;
        }
        int64_t n_value = p_items[p_c[1] - '0'];
        str_text += p_c[3] == 'x' ? hex_token(n_value, 1) : decimal_tokens(n_value, p_c[3] - '0');
        p_c += 4;  // the closing brace
    }
    return str_text;
}

// Character 1 of the text, the x of "8x", becomes the address's decimal
// text: 1 gives the header 81, 12 the byte 12, 123 the byte 23, -1 the byte 08.
void address_put(std::string *p_text, int64_t n_address) { p_text->replace(1, 1, decimal_text(n_address)); }

int32_t frame_store(send_pack_data_stru_t *p_pack_data, const std::string &str_text) {
    std::string str_bytes;
    int32_t n_ret = str_convert_data_process(&str_text, &str_bytes);
    if (n_ret < 0)
        return n_ret;
    driver_frame_set(p_pack_data, str_bytes);
    return 0;
}

// An action without frame is refused: no frame is built, and nothing is queued or reported.
int32_t camera_build(send_pack_data_stru_t *p_pack_data, cJSON *p_in_data, const camera_frames_stru_t &st_cmd) {
    int64_t arr_items[CAMERA_ITEMS_MAX] = {0};
    int32_t n_ret = driver_params_numbers(p_in_data, arr_items, st_cmd.n_items);
    if (n_ret < 0)
        return n_ret;
    int64_t n_action = st_cmd.b_action ? arr_items[0] : 0;
    const char *p_template =
        n_action >= 0 && n_action < CAMERA_ACTIONS_MAX ? st_cmd.arr_frame[n_action] : nullptr;
    if (p_template == nullptr) {
        LOG_ERROR(TAG_PARAM, "%s", st_cmd.p_refused);
        return CC_ERR_PARAM_RANGE;
    }
    std::string str_text = frame_text(p_template, arr_items);
    if (st_cmd.n_items > 0)
        address_put(&str_text, arr_items[st_cmd.n_items - 1]);
    return frame_store(p_pack_data, str_text);
}

// ---- address set and power --------------------------------------------------------
// The address-set broadcast reads no item and keeps its header.
const camera_frames_stru_t CAMERA_ADDRESS_SET = {0, false, "", {"88 30 01 FF"}};
const camera_frames_stru_t CAMERA_POWER = {2, true, "camera_power error!",
                                           {"8x 01 04 00 03 FF", "8x 01 04 00 02 FF"}};

// ---- lens ------------------------------------------------------------------------------
const camera_frames_stru_t CAMERA_ZOOM = {
    3, true, "camera_zoom error!",
    {"8x 01 04 07 00 FF", "8x 01 04 07 02 FF", "8x 01 04 07 03 FF", "8x 01 04 47 {1:4} FF"}};
const camera_frames_stru_t CAMERA_FOCUS = {3, true, "camera_focus error!",
                                           {"8x 01 04 08 00 FF", "8x 01 04 08 02 FF ", "8x 01 04 08 03 FF",
                                            "8x 01 04 48 {1:4} FF", "8x 01 04 38 02 FF", "8x 01 04 38 03 FF"}};
const camera_frames_stru_t CAMERA_AF_SENSITIVITY = {
    2, true, "camera_AF error!", {"8x 01 04 58 01 FF", "8x 01 04 58 02 FF", "8x 01 04 58 03 FF"}};
const camera_frames_stru_t CAMERA_AF_ZONE = {2, true, "camera_AF error!",
                                             {"8x 01 04 AA 00 FF", "8x 01 04 AA 01 FF", "8x 01 04 AA 02 FF"}};

// ---- colour ----------------------------------------------------------------------------
const camera_frames_stru_t CAMERA_WB = {2, true, "camera_wb error!",
                                        {"8x 01 04 35 00 FF", "8x 01 04 35 01 FF", "8x 01 04 35 02 FF",
                                         "8x 01 04 35 03 FF", "8x 01 04 35 05 FF", "8x 01 04 10 05 FF"}};
const camera_frames_stru_t CAMERA_R_GAIN = {
    3, true, "camera_GAIN error!",
    {"8x 01 04 03 00 FF", "8x 01 04 03 02 FF", "8x 01 04 03 03 FF", "8x 01 04 43 00 00 {1:2} FF"}};
const camera_frames_stru_t CAMERA_B_GAIN = {
    3, true, "camera_GAIN error!",
    {"8x 01 04 04 00 FF", "8x 01 04 04 02 FF", "8x 01 04 04 03 FF", "8x 01 04 44 00 00 {1:2} FF"}};
const camera_frames_stru_t CAMERA_AWB_SENSITIVITY = {
    2, true, "camera_AWB error!", {"8x 01 04 A9 00 FF", "8x 01 04 A9 01 FF", "8x 01 04 A9 02 FF"}};
const camera_frames_stru_t CAMERA_HUE = {2, false, "", {"8x 01 04 4F 00 00 00 {0:x} FF"}};

// ---- exposure --------------------------------------------------------------------------
const camera_frames_stru_t CAMERA_METERING = {2, true, "camera_metering error!",
                                              {"8x 01 04 3A 00 FF", "8x 01 04 3A 01 FF"}};
const camera_frames_stru_t CAMERA_SHUTTER = {
    3, true, "camera_shutter error!",
    {"8x 01 04 0A 00 FF", "8x 01 04 0A 02 FF", "8x 01 04 0A 03 FF", "8x 01 04 4A 00 00 {1:2} FF"}};
const camera_frames_stru_t CAMERA_AE = {2, true, "camera_ae error!",
                                        {"8x 01 04 39 00 FF", "8x 01 04 39 03 FF", "8x 01 04 39 0A FF",
                                         "8x 01 04 39 0B FF", "8x 01 04 39 0D FF", "8x 01 04 39 10 FF"}};
const camera_frames_stru_t CAMERA_IRIS = {
    3, true, "camera_iris error!",
    {"8x 01 04 0B 00 FF", "8x 01 04 0B 02 FF", "8x 01 04 0B 03 FF", "8x 01 04 4B 00 00 {1:2} FF"}};
// Items: action, value, limit, address; the limit frame carries item 2.
const camera_frames_stru_t CAMERA_GAIN = {4, true, "camera_GAIN error!",
                                          {"8x 01 04 0C 00 FF", "8x 01 04 0C 02 FF", "8x 01 04 0C 03 FF",
                                           "8x 01 04 4C 00 00 {1:2} FF", "8x 01 04 2C {2:1} FF"}};
const camera_frames_stru_t CAMERA_BRIGHT = {
    3, true, "camera_bright error!",
    {"8x 01 04 0D 00 FF", "8x 01 04 0D 02 FF", "8x 01 04 0D 03 FF", "8x 01 04 4D 00 00 {1:2} FF"}};
const camera_frames_stru_t CAMERA_EXPCOMP = {3, true, "camera_expcomp error!",
                                             {"8x 01 04 3E 02 FF", "8x 01 04 3E 03 FF", "8x 01 04 0E 00 FF",
                                              "8x 01 04 0E 02 FF", "8x 01 04 0E 03 FF", "8x 01 04 4E 00 00 {1:2} FF"}};
const camera_frames_stru_t CAMERA_BACKLIGHT = {2, true, "camera_backlight error!",
                                               {"8x 01 04 33 02 FF", "8x 01 04 33 03 FF"}};

// ---- picture ---------------------------------------------------------------------------
const camera_frames_stru_t CAMERA_NOISE_REDUCTION = {3, true, "camera_noise_reduction error!",
                                                     {"8x 01 04 53 {1:1} FF", "8x 01 04 54 {1:1} FF"}};
const camera_frames_stru_t CAMERA_GAMMA = {2, false, "", {"8x 01 04 5B {0:1} FF"}};
// The flicker header is "8" and the address's decimal text, which is what the substitution makes.
const camera_frames_stru_t CAMERA_FLICKER = {2, false, "", {"8x 01 04 23 {0:1} FF"}};
const camera_frames_stru_t CAMERA_SHARPNESS = {
    3, true, "camera_sharpness error!",
    {"8x 01 04 02 00 FF", "8x 01 04 02 02 FF", "8x 01 04 02 03 FF", "8x 01 04 42 00 00 {1:2} FF"}};
const camera_frames_stru_t CAMERA_BLACK_WHITE = {2, true, "camera_black_white error!",
                                                 {"8x 01 04 63 04 FF", "8x 01 04 63 00 FF"}};
const camera_frames_stru_t CAMERA_BRIGHTNESS = {2, false, "", {"8x 01 04 A1 00 00 {0:2} FF"}};
const camera_frames_stru_t CAMERA_CONTRAST = {2, false, "", {"8x 01 04 A2 00 00 {0:2} FF"}};
// Written with the header 81; the substitution puts the bound address in all the same.
const camera_frames_stru_t CAMERA_INFRARED = {2, true, "camera_infrared error!",
                                              {"81 01 06 08 02 FF", "81 01 06 08 03 FF"}};
// The direct frame keeps the command byte 25 of the other three.
const camera_frames_stru_t CAMERA_DRC = {
    3, true, "camera_DRC error!",
    {"8x 01 04 25 00 FF", "8x 01 04 25 02 FF", "8x 01 04 25 03 FF", "8x 01 04 25 00 00 {1:2} FF"}};

// ---- position and system ---------------------------------------------------------------
const camera_frames_stru_t CAMERA_MEMORY = {
    3, true, "cameraMemory error!",
    {"8x 01 04 3F 00 {1:x} FF", "8x 01 04 3F 01 {1:x} FF", "8x 01 04 3F 02 {1:x} FF"}};
const camera_frames_stru_t CAMERA_LR_REVERSE = {2, true, "camera_LRReverse error!",
                                                {"8x 01 04 61 02 FF", "8x 01 04 61 03 FF"}};
const camera_frames_stru_t CAMERA_PICTURE_FLIP = {2, true, "camera_PictureFlip error!",
                                                  {"8x 01 04 66 02 FF", "8x 01 04 66 03 FF"}};
const camera_frames_stru_t CAMERA_FLIP = {
    2, true, "camera_Flip error!",
    {"8x 01 04 A4 00 FF", "8x 01 04 A4 01 FF", "8x 01 04 A4 02 FF", "8x 01 04 A4 03 FF"}};
// Items: action, pan speed, tilt speed, pan position, tilt position, address.
// The direction bytes: pan 01 left, 02 right, 03 none; tilt 01 up, 02 down, 03 none.
const camera_frames_stru_t CAMERA_PAN_TILT = {6,
                                              true,
                                              "camera_pan_tilt error!",
                                              {
                                                  "8x 01 06 01 {1:x} {2:x} 03 01 FF",  // up
                                                  "8x 01 06 01 {1:x} {2:x} 03 02 FF",  // down
                                                  "8x 01 06 01 {1:x} {2:x} 01 03 FF",  // left
                                                  "8x 01 06 01 {1:x} {2:x} 02 03 FF",  // right
                                                  "8x 01 06 01 {1:x} {2:x} 01 01 FF",  // up left
                                                  "8x 01 06 01 {1:x} {2:x} 02 01 FF",  // up right
                                                  "8x 01 06 01 {1:x} {2:x} 01 02 FF",  // down left
                                                  "8x 01 06 01 {1:x} {2:x} 02 02 FF",  // down right
                                                  "8x 01 06 01 {1:x} {2:x} 03 03 FF",  // stop
                                                  "8x 01 06 02 {1:x} {2:x} {3:4} {4:4} FF",  // absolute
                                                  "8x 01 06 03 {1:x} {2:x} {3:4} {4:4} FF",  // relative
                                                  "8x 01 06 04 FF",                          // home
                                                  "8x 01 06 05 FF",                          // reset
                                              }};
const camera_frames_stru_t CAMERA_RESET_CMD = {1, false, "", {"8x 01 04 A0 10 FF"}};
const camera_frames_stru_t CAMERA_SAVE = {1, false, "", {"8x 01 04 A5 10 FF"}};
const camera_frames_stru_t CAMERA_DVI_MODE = {2, true, "camera_DVI error!",
                                              {"8x 01 04 AB 02 FF", "8x 01 04 AB 03 FF"}};

}  // namespace

static int32_t address_set_on_func_default(send_pack_data_stru_t *p_pack_data, cJSON *p_in_data) {
    return camera_build(p_pack_data, p_in_data, CAMERA_ADDRESS_SET);
}
static int32_t camera_power_on_func_default(send_pack_data_stru_t *p_pack_data, cJSON *p_in_data) {
    return camera_build(p_pack_data, p_in_data, CAMERA_POWER);
}
static int32_t camera_zoom_set_on_func_default(send_pack_data_stru_t *p_pack_data, cJSON *p_in_data) {
    return camera_build(p_pack_data, p_in_data, CAMERA_ZOOM);
}
static int32_t camera_focus_set_on_func_default(send_pack_data_stru_t *p_pack_data, cJSON *p_in_data) {
    return camera_build(p_pack_data, p_in_data, CAMERA_FOCUS);
}
static int32_t camera_AFSensitivity_on_func_default(send_pack_data_stru_t *p_pack_data, cJSON *p_in_data) {
    return camera_build(p_pack_data, p_in_data, CAMERA_AF_SENSITIVITY);
}
static int32_t camera_AFZone_on_func_default(send_pack_data_stru_t *p_pack_data, cJSON *p_in_data) {
    return camera_build(p_pack_data, p_in_data, CAMERA_AF_ZONE);
}
static int32_t camera_wb_set_on_func_default(send_pack_data_stru_t *p_pack_data, cJSON *p_in_data) {
    return camera_build(p_pack_data, p_in_data, CAMERA_WB);
}
static int32_t camera_r_gain_set_on_func_default(send_pack_data_stru_t *p_pack_data, cJSON *p_in_data) {
    return camera_build(p_pack_data, p_in_data, CAMERA_R_GAIN);
}
static int32_t camera_b_gain_set_on_func_default(send_pack_data_stru_t *p_pack_data, cJSON *p_in_data) {
    return camera_build(p_pack_data, p_in_data, CAMERA_B_GAIN);
}
static int32_t camera_AWBSensitivity_on_func_default(send_pack_data_stru_t *p_pack_data, cJSON *p_in_data) {
    return camera_build(p_pack_data, p_in_data, CAMERA_AWB_SENSITIVITY);
}
static int32_t camera_color_hue_set_on_func_default(send_pack_data_stru_t *p_pack_data, cJSON *p_in_data) {
    return camera_build(p_pack_data, p_in_data, CAMERA_HUE);
}

// Saturation 60 to 200 in steps of 10 is the level (value - 60) / 10 in two
// hexadecimal digits. Its header carries the address in hexadecimal, so 10
// gives 8A where the substitution gives the byte 10.
static int32_t camera_saturation_set_on_func_default(send_pack_data_stru_t *p_pack_data, cJSON *p_in_data) {
    int64_t arr_items[2];  // value, address
    int32_t n_ret = driver_params_numbers(p_in_data, arr_items, 2);
    if (n_ret < 0)
        return n_ret;
    return frame_store(p_pack_data, "8" + hex_token(arr_items[1], 1) + " 01 04 49 00 00 00 " +
                                        hex_token((arr_items[0] - 60) / 10, 2) + " FF");
}

static int32_t camera_metering_mode_on_func_default(send_pack_data_stru_t *p_pack_data, cJSON *p_in_data) {
    return camera_build(p_pack_data, p_in_data, CAMERA_METERING);
}
static int32_t camera_camera_shutter_set_on_func_default(send_pack_data_stru_t *p_pack_data, cJSON *p_in_data) {
    return camera_build(p_pack_data, p_in_data, CAMERA_SHUTTER);
}
static int32_t camera_AE_set_on_func_default(send_pack_data_stru_t *p_pack_data, cJSON *p_in_data) {
    return camera_build(p_pack_data, p_in_data, CAMERA_AE);
}
static int32_t camera_iris_set_on_func_default(send_pack_data_stru_t *p_pack_data, cJSON *p_in_data) {
    return camera_build(p_pack_data, p_in_data, CAMERA_IRIS);
}
static int32_t camera_gain_set_on_func_default(send_pack_data_stru_t *p_pack_data, cJSON *p_in_data) {
    return camera_build(p_pack_data, p_in_data, CAMERA_GAIN);
}
static int32_t camera_bright_set_on_func_default(send_pack_data_stru_t *p_pack_data, cJSON *p_in_data) {
    return camera_build(p_pack_data, p_in_data, CAMERA_BRIGHT);
}
static int32_t camera_expcomp_set_on_func_default(send_pack_data_stru_t *p_pack_data, cJSON *p_in_data) {
    return camera_build(p_pack_data, p_in_data, CAMERA_EXPCOMP);
}
static int32_t camera_backlight_set_on_func_default(send_pack_data_stru_t *p_pack_data, cJSON *p_in_data) {
    return camera_build(p_pack_data, p_in_data, CAMERA_BACKLIGHT);
}
static int32_t camera_noise_reduction_set_on_func_default(send_pack_data_stru_t *p_pack_data, cJSON *p_in_data) {
    return camera_build(p_pack_data, p_in_data, CAMERA_NOISE_REDUCTION);
}
static int32_t camera_gamma_set_on_func_default(send_pack_data_stru_t *p_pack_data, cJSON *p_in_data) {
    return camera_build(p_pack_data, p_in_data, CAMERA_GAMMA);
}
static int32_t camera_flicker_set_on_func_default(send_pack_data_stru_t *p_pack_data, cJSON *p_in_data) {
    return camera_build(p_pack_data, p_in_data, CAMERA_FLICKER);
}
static int32_t camera_sharpness_set_on_func_default(send_pack_data_stru_t *p_pack_data, cJSON *p_in_data) {
    return camera_build(p_pack_data, p_in_data, CAMERA_SHARPNESS);
}
static int32_t camera_black_white_mode_set_on_func_default(send_pack_data_stru_t *p_pack_data, cJSON *p_in_data) {
    return camera_build(p_pack_data, p_in_data, CAMERA_BLACK_WHITE);
}
static int32_t camera_brightness_set_on_func_default(send_pack_data_stru_t *p_pack_data, cJSON *p_in_data) {
    return camera_build(p_pack_data, p_in_data, CAMERA_BRIGHTNESS);
}
static int32_t camera_contrast_set_on_func_default(send_pack_data_stru_t *p_pack_data, cJSON *p_in_data) {
    return camera_build(p_pack_data, p_in_data, CAMERA_CONTRAST);
}
static int32_t camera_infrared_on_func_default(send_pack_data_stru_t *p_pack_data, cJSON *p_in_data) {
    return camera_build(p_pack_data, p_in_data, CAMERA_INFRARED);
}
static int32_t camera_DRC_set_on_func_default(send_pack_data_stru_t *p_pack_data, cJSON *p_in_data) {
    return camera_build(p_pack_data, p_in_data, CAMERA_DRC);
}
static int32_t camera_memory_set_on_func_default(send_pack_data_stru_t *p_pack_data, cJSON *p_in_data) {
    return camera_build(p_pack_data, p_in_data, CAMERA_MEMORY);
}
static int32_t camera_LRReverse_on_func_default(send_pack_data_stru_t *p_pack_data, cJSON *p_in_data) {
    return camera_build(p_pack_data, p_in_data, CAMERA_LR_REVERSE);
}
static int32_t camera_PictureFlip_on_func_default(send_pack_data_stru_t *p_pack_data, cJSON *p_in_data) {
    return camera_build(p_pack_data, p_in_data, CAMERA_PICTURE_FLIP);
}
static int32_t camera_Flip_on_func_default(send_pack_data_stru_t *p_pack_data, cJSON *p_in_data) {
    return camera_build(p_pack_data, p_in_data, CAMERA_FLIP);
}
static int32_t camera_pan_tilt_drive_set_on_func_default(send_pack_data_stru_t *p_pack_data, cJSON *p_in_data) {
    return camera_build(p_pack_data, p_in_data, CAMERA_PAN_TILT);
}
static int32_t camera_reset_on_func_default(send_pack_data_stru_t *p_pack_data, cJSON *p_in_data) {
    return camera_build(p_pack_data, p_in_data, CAMERA_RESET_CMD);
}
static int32_t camera_save_on_func_default(send_pack_data_stru_t *p_pack_data, cJSON *p_in_data) {
    return camera_build(p_pack_data, p_in_data, CAMERA_SAVE);
}
static int32_t camera_dvi_mode_on_func_default(send_pack_data_stru_t *p_pack_data, cJSON *p_in_data) {
    return camera_build(p_pack_data, p_in_data, CAMERA_DVI_MODE);
}
