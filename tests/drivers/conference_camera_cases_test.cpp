// The conference camera's commands as data, one table per command group:
// the command id, the items' values and the VISCA frame that must go out
// (hex, written by hand from the camera protocol). Each case runs through the
// whole engine to a camera bound on a serial port: the command returns 0 at
// once, exactly its frame reaches the SDK link, and exactly one result push
// (0xF0604) reports it as done, with the request's list and no result list.
// The refusal table gives commands that must be refused with their code,
// with nothing queued, sent or pushed.
#include <gtest/gtest.h>

#include <thread>

#include "driver_case_runner.h"
#include "mio_json.h"
#include "order_fake.h"

namespace {

using namespace driver_cases;

// The model that rows run with unless they name another; CASES_BASE names 0xF00506 to 0xF0050A in
// its last rows. engine_start defaults to it, and the last test looks up its registry row by it.
constexpr uint32_t CAMERA = 0xF00505;

// One accepted command and the frame it must produce. The rows are filled by position, so a new
// field belongs at the end with a default, as n_model has; otherwise every existing row shifts or
// needs editing.
struct camera_case {
    // PrintTo shows this when a case fails. gtest wants parameter names unique within one
    // instantiation and made of letters, digits and underscores, so keep new rows to that form.
    const char *p_name;
    // Sent under command type 0 and expected back as cmdId in the result push.
    uint32_t n_cmd_id;
    // params_from puts brackets round this text and parses it as JSON, so it has to be a plain
    // list of JSON numbers, and an empty string stands for the empty list. In most rows the last
    // value is the camera address: "3, 1234, 1" for command 2 is the direct action, position 1234,
    // address 1.
    const char *p_values;  // the items' "val", comma separated
    // Numbers mostly go out as decimal digits, one per byte: zoom position 1234 becomes 01 02 03
    // 04, and 12345 becomes 12 03 04 05 because the leading byte takes what is left. Address 1
    // gives the header 81, while a two-digit address such as 12 gives the header 12. Saturation
    // differs in both respects: 200 becomes (200 - 60) / 10 = 14, sent as 0E, and its address 12
    // gives 8C.
    const char *p_frame;   // the bytes sent
    // Last and defaulted, so that a row only mentions the model when it differs. SetUp binds the
    // camera with it before the command is sent.
    uint32_t n_model = CAMERA;
};

// Address set, power, the address in the header, the six models.
const camera_case CASES_BASE[] = {
    {"address_set_empty_list", 0, "", "88 30 01 FF"},
    {"address_set_items_ignored", 0, "1, 5", "88 30 01 FF"},
    {"power_on", 1, "1, 1", "81 01 04 00 02 FF"},
    {"power_off_address_3", 1, "0, 3", "83 01 04 00 03 FF"},
    {"power_third_item_ignored", 1, "1, 1, 7", "81 01 04 00 02 FF"},
    {"power_fractions_dropped", 1, "1.9, 2.7", "82 01 04 00 02 FF"},
    {"address_0", 1, "1, 0", "80 01 04 00 02 FF"},
    {"address_8_broadcast", 1, "1, 8", "88 01 04 00 02 FF"},
    {"address_9", 1, "1, 9", "89 01 04 00 02 FF"},
    {"address_10_two_digits", 1, "1, 10", "10 01 04 00 02 FF"},
    {"address_12", 1, "1, 12", "12 01 04 00 02 FF"},
    {"address_99", 1, "1, 99", "99 01 04 00 02 FF"},
    {"address_100", 1, "1, 100", "00 01 04 00 02 FF"},
    {"address_123_three_digits", 1, "1, 123", "23 01 04 00 02 FF"},
    {"address_negative", 1, "1, -1", "08 01 04 00 02 FF"},
    {"address_negative_two_digits", 1, "1, -25", "08 01 04 00 02 FF"},
    {"address_ten_digits", 1, "1, 1234567890", "90 01 04 00 02 FF"},
    {"address_nineteen_digits", 1, "1, 1152921504606846976", "76 01 04 00 02 FF"},
    {"model_f00506", 1, "1, 1", "81 01 04 00 02 FF", 0xF00506},
    {"model_f00507", 1, "1, 2", "82 01 04 00 02 FF", 0xF00507},
    {"model_f00508", 1, "0, 1", "81 01 04 00 03 FF", 0xF00508},
    {"model_f00509", 1, "1, 1", "81 01 04 00 02 FF", 0xF00509},
    {"model_f0050a", 0, "", "88 30 01 FF", 0xF0050A},
};

// Zoom, focus, autofocus sensitivity and zone.
const camera_case CASES_LENS[] = {
    {"zoom_stop_address_2", 2, "0, 0, 2", "82 01 04 07 00 FF"},
    {"zoom_tele", 2, "1, 0, 1", "81 01 04 07 02 FF"},
    {"zoom_wide", 2, "2, 0, 1", "81 01 04 07 03 FF"},
    {"zoom_direct_decimal_digits", 2, "3, 1234, 1", "81 01 04 47 01 02 03 04 FF"},
    {"zoom_direct_4000", 2, "3, 4000, 1", "81 01 04 47 04 00 00 00 FF"},
    {"zoom_direct_40", 2, "3, 40, 1", "81 01 04 47 00 00 04 00 FF"},
    {"zoom_direct_0", 2, "3, 0, 1", "81 01 04 47 00 00 00 00 FF"},
    {"zoom_direct_five_digits", 2, "3, 12345, 1", "81 01 04 47 12 03 04 05 FF"},
    {"zoom_direct_negative", 2, "3, -1234, 1", "81 01 04 47 00 00 00 00 FF"},
    {"zoom_direct_nineteen_digits", 2, "3, 1152921504606846976, 1", "81 01 04 47 46 09 07 06 FF"},
    {"zoom_direct_address_12", 2, "3, 1234, 12", "12 01 04 47 01 02 03 04 FF"},
    {"focus_stop", 3, "0, 0, 1", "81 01 04 08 00 FF"},
    {"focus_far", 3, "1, 0, 1", "81 01 04 08 02 FF"},
    {"focus_near", 3, "2, 0, 1", "81 01 04 08 03 FF"},
    {"focus_direct_address_3", 3, "3, 567, 3", "83 01 04 48 00 05 06 07 FF"},
    {"focus_auto", 3, "4, 0, 1", "81 01 04 38 02 FF"},
    {"focus_manual", 3, "5, 0, 1", "81 01 04 38 03 FF"},
    {"af_sensitivity_high", 26, "0, 1", "81 01 04 58 01 FF"},
    {"af_sensitivity_normal", 26, "1, 1", "81 01 04 58 02 FF"},
    {"af_sensitivity_low", 26, "2, 1", "81 01 04 58 03 FF"},
    {"af_zone_top", 32, "0, 1", "81 01 04 AA 00 FF"},
    {"af_zone_center", 32, "1, 1", "81 01 04 AA 01 FF"},
    {"af_zone_bottom_address_2", 32, "2, 2", "82 01 04 AA 02 FF"},
};

// White balance, red and blue gain, AWB sensitivity, saturation, hue.
const camera_case CASES_COLOUR[] = {
    {"wb_auto", 4, "0, 1", "81 01 04 35 00 FF"},
    {"wb_indoor_address_2", 4, "1, 2", "82 01 04 35 01 FF"},
    {"wb_outdoor", 4, "2, 1", "81 01 04 35 02 FF"},
    {"wb_one_push_mode", 4, "3, 1", "81 01 04 35 03 FF"},
    {"wb_manual_mode_byte_05", 4, "4, 1", "81 01 04 35 05 FF"},
    {"wb_one_push_trigger", 4, "5, 1", "81 01 04 10 05 FF"},
    {"r_gain_reset", 5, "0, 0, 1", "81 01 04 03 00 FF"},
    {"r_gain_up", 5, "1, 0, 1", "81 01 04 03 02 FF"},
    {"r_gain_down", 5, "2, 0, 1", "81 01 04 03 03 FF"},
    {"r_gain_direct_decimal_digits", 5, "3, 37, 1", "81 01 04 43 00 00 03 07 FF"},
    {"r_gain_direct_150", 5, "3, 150, 1", "81 01 04 43 00 00 15 00 FF"},
    {"r_gain_direct_negative", 5, "3, -5, 1", "81 01 04 43 00 00 00 00 FF"},
    {"r_gain_direct_negative_tens", 5, "3, -15, 1", "81 01 04 43 00 00 00 00 FF"},
    {"b_gain_reset", 6, "0, 0, 1", "81 01 04 04 00 FF"},
    {"b_gain_up", 6, "1, 0, 1", "81 01 04 04 02 FF"},
    {"b_gain_down", 6, "2, 0, 1", "81 01 04 04 03 FF"},
    {"b_gain_direct_address_2", 6, "3, 5, 2", "82 01 04 44 00 00 00 05 FF"},
    {"awb_sensitivity_high", 31, "0, 1", "81 01 04 A9 00 FF"},
    {"awb_sensitivity_normal", 31, "1, 1", "81 01 04 A9 01 FF"},
    {"awb_sensitivity_low_address_3", 31, "2, 3", "83 01 04 A9 02 FF"},
    {"saturation_60", 24, "60, 1", "81 01 04 49 00 00 00 00 FF"},
    {"saturation_70", 24, "70, 1", "81 01 04 49 00 00 00 01 FF"},
    {"saturation_200_hexadecimal", 24, "200, 1", "81 01 04 49 00 00 00 0E FF"},
    {"saturation_100_address_3", 24, "100, 3", "83 01 04 49 00 00 00 04 FF"},
    {"saturation_between_steps", 24, "65, 1", "81 01 04 49 00 00 00 00 FF"},
    {"saturation_55_truncates_to_0", 24, "55, 1", "81 01 04 49 00 00 00 00 FF"},
    {"saturation_50_level_minus_1", 24, "50, 1", "81 01 04 49 00 00 00 FF FF"},
    {"saturation_address_10_hex_header", 24, "60, 10", "8A 01 04 49 00 00 00 00 FF"},
    {"saturation_address_12_hex_header", 24, "60, 12", "8C 01 04 49 00 00 00 00 FF"},
    {"saturation_address_16", 24, "60, 16", "10 01 04 49 00 00 00 00 FF"},
    {"saturation_address_negative", 24, "60, -1", "FF 01 04 49 00 00 00 00 FF"},
    {"saturation_address_minus_300", 24, "60, -300", "D4 01 04 49 00 00 00 00 FF"},
    {"hue_7", 34, "7, 1", "81 01 04 4F 00 00 00 07 FF"},
    {"hue_14_hexadecimal", 34, "14, 1", "81 01 04 4F 00 00 00 0E FF"},
    {"hue_20", 34, "20, 1", "81 01 04 4F 00 00 00 14 FF"},
    {"hue_300_low_8_bits", 34, "300, 1", "81 01 04 4F 00 00 00 2C FF"},
    {"hue_negative", 34, "-1, 1", "81 01 04 4F 00 00 00 FF FF"},
    {"hue_address_10_substituted", 34, "7, 10", "10 01 04 4F 00 00 00 07 FF"},
    {"hue_address_12_substituted", 34, "7, 12", "12 01 04 4F 00 00 00 07 FF"},
};

// Metering, shutter, AE mode, iris, gain, bright, exposure compensation, backlight.
const camera_case CASES_EXPOSURE[] = {
    {"metering_0", 7, "0, 1", "81 01 04 3A 00 FF"},
    {"metering_1", 7, "1, 1", "81 01 04 3A 01 FF"},
    {"shutter_reset_address_2", 8, "0, 0, 2", "82 01 04 0A 00 FF"},
    {"shutter_up", 8, "1, 0, 1", "81 01 04 0A 02 FF"},
    {"shutter_down", 8, "2, 0, 1", "81 01 04 0A 03 FF"},
    {"shutter_direct_decimal_digits", 8, "3, 12, 1", "81 01 04 4A 00 00 01 02 FF"},
    {"shutter_direct_99", 8, "3, 99, 1", "81 01 04 4A 00 00 09 09 FF"},
    {"shutter_direct_100", 8, "3, 100, 1", "81 01 04 4A 00 00 10 00 FF"},
    {"shutter_direct_1000", 8, "3, 1000, 1", "81 01 04 4A 00 00 00 00 FF"},
    {"shutter_direct_negative", 8, "3, -15, 1", "81 01 04 4A 00 00 00 00 FF"},
    {"ae_auto", 9, "0, 1", "81 01 04 39 00 FF"},
    {"ae_manual", 9, "1, 1", "81 01 04 39 03 FF"},
    {"ae_shutter_priority", 9, "2, 1", "81 01 04 39 0A FF"},
    {"ae_iris_priority", 9, "3, 1", "81 01 04 39 0B FF"},
    {"ae_bright", 9, "4, 1", "81 01 04 39 0D FF"},
    {"ae_spot_light", 9, "5, 1", "81 01 04 39 10 FF"},
    {"iris_reset", 10, "0, 0, 1", "81 01 04 0B 00 FF"},
    {"iris_up", 10, "1, 0, 1", "81 01 04 0B 02 FF"},
    {"iris_down", 10, "2, 0, 1", "81 01 04 0B 03 FF"},
    {"iris_direct_address_2", 10, "3, 5, 2", "82 01 04 4B 00 00 00 05 FF"},
    {"gain_reset", 11, "0, 0, 0, 1", "81 01 04 0C 00 FF"},
    {"gain_up", 11, "1, 0, 0, 1", "81 01 04 0C 02 FF"},
    {"gain_down", 11, "2, 0, 0, 1", "81 01 04 0C 03 FF"},
    {"gain_direct", 11, "3, 21, 9, 1", "81 01 04 4C 00 00 02 01 FF"},
    {"gain_limit_takes_item_2", 11, "4, 3, 8, 1", "81 01 04 2C 08 FF"},
    {"gain_limit_decimal_digits", 11, "4, 3, 12, 1", "81 01 04 2C 12 FF"},
    {"gain_limit_100", 11, "4, 3, 100, 1", "81 01 04 2C 00 FF"},
    {"gain_limit_address_3", 11, "4, 0, 5, 3", "83 01 04 2C 05 FF"},
    {"bright_reset", 12, "0, 0, 1", "81 01 04 0D 00 FF"},
    {"bright_up", 12, "1, 0, 1", "81 01 04 0D 02 FF"},
    {"bright_down", 12, "2, 0, 1", "81 01 04 0D 03 FF"},
    {"bright_direct", 12, "3, 7, 1", "81 01 04 4D 00 00 00 07 FF"},
    {"expcomp_on", 13, "0, 0, 1", "81 01 04 3E 02 FF"},
    {"expcomp_off", 13, "1, 0, 1", "81 01 04 3E 03 FF"},
    {"expcomp_reset", 13, "2, 0, 1", "81 01 04 0E 00 FF"},
    {"expcomp_up", 13, "3, 0, 1", "81 01 04 0E 02 FF"},
    {"expcomp_down", 13, "4, 0, 1", "81 01 04 0E 03 FF"},
    {"expcomp_direct_address_3", 13, "5, 14, 3", "83 01 04 4E 00 00 01 04 FF"},
    {"backlight_on", 14, "0, 1", "81 01 04 33 02 FF"},
    {"backlight_off", 14, "1, 1", "81 01 04 33 03 FF"},
};

// Noise reduction, gamma, flicker, sharpness, black-and-white, brightness,
// contrast, infrared, DRC.
const camera_case CASES_PICTURE[] = {
    {"noise_reduction_0", 15, "0, 4, 1", "81 01 04 53 04 FF"},
    {"noise_reduction_1", 15, "1, 4, 1", "81 01 04 54 04 FF"},
    {"noise_reduction_12", 15, "0, 12, 1", "81 01 04 53 12 FF"},
    {"gamma_3", 16, "3, 1", "81 01 04 5B 03 FF"},
    {"gamma_12_decimal_digits", 16, "12, 1", "81 01 04 5B 12 FF"},
    {"gamma_100", 16, "100, 1", "81 01 04 5B 00 FF"},
    {"gamma_negative", 16, "-3, 1", "81 01 04 5B 00 FF"},
    {"flicker_address_2", 17, "1, 2", "82 01 04 23 01 FF"},
    {"flicker_address_12", 17, "1, 12", "12 01 04 23 01 FF"},
    {"flicker_address_123", 17, "1, 123", "23 01 04 23 01 FF"},
    {"flicker_address_negative", 17, "1, -1", "08 01 04 23 01 FF"},
    {"sharpness_reset", 18, "0, 0, 1", "81 01 04 02 00 FF"},
    {"sharpness_up", 18, "1, 0, 1", "81 01 04 02 02 FF"},
    {"sharpness_down", 18, "2, 0, 1", "81 01 04 02 03 FF"},
    {"sharpness_direct", 18, "3, 7, 1", "81 01 04 42 00 00 00 07 FF"},
    {"black_white_on", 19, "0, 1", "81 01 04 63 04 FF"},
    {"black_white_off", 19, "1, 1", "81 01 04 63 00 FF"},
    {"brightness_decimal_digits", 28, "12, 1", "81 01 04 A1 00 00 01 02 FF"},
    {"brightness_100", 28, "100, 1", "81 01 04 A1 00 00 10 00 FF"},
    {"brightness_negative", 28, "-5, 1", "81 01 04 A1 00 00 00 00 FF"},
    {"contrast_address_2", 29, "5, 2", "82 01 04 A2 00 00 00 05 FF"},
    {"infrared_on", 35, "0, 1", "81 01 06 08 02 FF"},
    {"infrared_off_address_3", 35, "1, 3", "83 01 06 08 03 FF"},
    {"drc_reset", 37, "0, 0, 1", "81 01 04 25 00 FF"},
    {"drc_up", 37, "1, 0, 1", "81 01 04 25 02 FF"},
    {"drc_down", 37, "2, 0, 1", "81 01 04 25 03 FF"},
    {"drc_direct_same_command_byte", 37, "3, 42, 1", "81 01 04 25 00 00 04 02 FF"},
};

// Preset memory, reverse and flips, pan-tilt, reset, save, output mode.
const camera_case CASES_POSITION[] = {
    {"memory_set", 20, "1, 5, 1", "81 01 04 3F 01 05 FF"},
    {"memory_recall_hexadecimal", 20, "2, 10, 1", "81 01 04 3F 02 0A FF"},
    {"memory_reset_address_2", 20, "0, 16, 2", "82 01 04 3F 00 10 FF"},
    {"memory_recall_255", 20, "2, 255, 1", "81 01 04 3F 02 FF FF"},
    {"memory_recall_300_low_8_bits", 20, "2, 300, 1", "81 01 04 3F 02 2C FF"},
    {"memory_recall_negative", 20, "2, -1, 1", "81 01 04 3F 02 FF FF"},
    {"lr_reverse_on", 21, "0, 1", "81 01 04 61 02 FF"},
    {"lr_reverse_off", 21, "1, 1", "81 01 04 61 03 FF"},
    {"picture_flip_on", 22, "0, 1", "81 01 04 66 02 FF"},
    {"picture_flip_off_address_3", 22, "1, 3", "83 01 04 66 03 FF"},
    {"flip_off", 23, "0, 1", "81 01 04 A4 00 FF"},
    {"flip_h", 23, "1, 1", "81 01 04 A4 01 FF"},
    {"flip_v", 23, "2, 1", "81 01 04 A4 02 FF"},
    {"flip_hv", 23, "3, 1", "81 01 04 A4 03 FF"},
    {"pan_tilt_up", 25, "0, 5, 3, 0, 0, 1", "81 01 06 01 05 03 03 01 FF"},
    {"pan_tilt_down", 25, "1, 5, 3, 0, 0, 1", "81 01 06 01 05 03 03 02 FF"},
    {"pan_tilt_left", 25, "2, 5, 3, 0, 0, 1", "81 01 06 01 05 03 01 03 FF"},
    {"pan_tilt_right_hexadecimal_speeds", 25, "3, 24, 20, 0, 0, 1", "81 01 06 01 18 14 02 03 FF"},
    {"pan_tilt_up_left", 25, "4, 5, 3, 0, 0, 1", "81 01 06 01 05 03 01 01 FF"},
    {"pan_tilt_up_right", 25, "5, 5, 3, 0, 0, 1", "81 01 06 01 05 03 02 01 FF"},
    {"pan_tilt_down_left", 25, "6, 5, 3, 0, 0, 1", "81 01 06 01 05 03 01 02 FF"},
    {"pan_tilt_down_right_address_2", 25, "7, 5, 3, 0, 0, 2", "82 01 06 01 05 03 02 02 FF"},
    {"pan_tilt_stop", 25, "8, 1, 1, 0, 0, 1", "81 01 06 01 01 01 03 03 FF"},
    {"pan_tilt_speed_256_low_8_bits", 25, "0, 256, 255, 0, 0, 1", "81 01 06 01 00 FF 03 01 FF"},
    {"pan_tilt_absolute", 25, "9, 24, 20, 1234, 567, 1", "81 01 06 02 18 14 01 02 03 04 00 05 06 07 FF"},
    {"pan_tilt_relative", 25, "10, 24, 20, 1234, 567, 1", "81 01 06 03 18 14 01 02 03 04 00 05 06 07 FF"},
    {"pan_tilt_absolute_pan_12345", 25, "9, 24, 20, 12345, 0, 1", "81 01 06 02 18 14 12 03 04 05 00 00 00 00 FF"},
    {"pan_tilt_absolute_pan_negative", 25, "9, 24, 20, -1234, 567, 1",
     "81 01 06 02 18 14 00 00 00 00 00 05 06 07 FF"},
    {"pan_tilt_relative_address_3", 25, "10, 1, 2, 9999, 10, 3", "83 01 06 03 01 02 09 09 09 09 00 00 01 00 FF"},
    {"pan_tilt_home", 25, "11, 0, 0, 0, 0, 1", "81 01 06 04 FF"},
    {"pan_tilt_reset_address_2", 25, "12, 0, 0, 0, 0, 2", "82 01 06 05 FF"},
    {"camera_reset", 27, "1", "81 01 04 A0 10 FF"},
    {"camera_reset_address_10", 27, "10", "10 01 04 A0 10 FF"},
    {"save_address_2", 30, "2", "82 01 04 A5 10 FF"},
    {"output_hdmi", 33, "0, 1", "81 01 04 AB 02 FF"},
    {"output_dvi", 33, "1, 1", "81 01 04 AB 03 FF"},
};

// One command that must be refused. Unlike camera_case it carries the list as raw JSON, because
// many rows need what a list of numbers cannot express: text, null or true as a value, an item
// without "val", or an object where the list should be.
struct camera_refusal {
    const char *p_name;
    // The type is 0 except in the two command_type_1 rows. Those use ids 1 and 0, which are
    // accepted under type 0, so the refusal there comes from the type alone.
    uint32_t n_cmd_type, n_cmd_id;
    // Handed to case_send as text. It comes either from the V macros, for lists of plain numbers,
    // or from a raw string, for everything else.
    const char *p_params;  // JSON
    // The rows expect three codes: -1000 when an item or its "val" is missing, -18 when a value is
    // not a number, the list is an object or the action has no frame, and -3 when the camera has
    // no such command. A null "val" counts as present but of the wrong kind, so it gives -18 and
    // not -1000.
    int32_t n_ret;
};

// The V macros build the JSON list at compile time: # turns each argument into text and the
// neighbouring literals join, so V2(2, 1) is [{"val":2},{"val":1}]. Negative numbers work too, as
// in V2(-1, 1). The items carry no valType, which the refusals do not depend on.
#define V1(a) "[{\"val\":" #a "}]"
#define V2(a, b) "[{\"val\":" #a "},{\"val\":" #b "}]"
#define V3(a, b, c) "[{\"val\":" #a "},{\"val\":" #b "},{\"val\":" #c "}]"
#define V4(a, b, c, d) "[{\"val\":" #a "},{\"val\":" #b "},{\"val\":" #c "},{\"val\":" #d "}]"
// Six items are what the pan-tilt command takes: action, two speeds, two positions and the
// address. V4 therefore leaves such a list two items short, which the
// pan_tilt_home_without_tilt_position row uses.
#define V6(a, b, c, d, e, f) \
    "[{\"val\":" #a "},{\"val\":" #b "},{\"val\":" #c "},{\"val\":" #d "},{\"val\":" #e "},{\"val\":" #f "}]"

// The rows isolate one cause each. Those with a missing or non-numeric item use an action that the
// frame tables show being accepted, so the action cannot be the reason. The action rows at the end
// are complete and numeric, so only the action can be: zoom accepts 0 to 3 and is refused with 4.
// Action 4 is the gain limit for command 11 but has no frame for commands 5 and 6. The frame
// tables use ids 0 to 35 and 37, which makes 36 the gap and 38 the first id beyond them.
const camera_refusal REFUSALS[] = {
    // items: every item is read and checked before the action is looked at
    {"power_one_item", 0, 1, V1(1), -1000},
    {"power_address_text", 0, 1, R"([{"val":1},{"val":"1"}])", -18},
    {"power_action_text", 0, 1, R"([{"val":"1"},{"val":1}])", -18},
    {"power_val_missing", 0, 1, R"([{"valType":5},{"val":1}])", -1000},
    {"power_val_null", 0, 1, R"([{"val":null},{"val":1}])", -18},
    {"power_val_true", 0, 1, R"([{"val":true},{"val":1}])", -18},
    {"zoom_stop_without_address", 0, 2, V2(0, 0), -1000},
    {"zoom_stop_position_text", 0, 2, R"([{"val":0},{"val":"a"},{"val":1}])", -18},
    {"r_gain_reset_without_address", 0, 5, V2(0, 0), -1000},
    {"r_gain_reset_value_text", 0, 5, R"([{"val":0},{"val":"37"},{"val":1}])", -18},
    {"gain_reset_without_address", 0, 11, V3(0, 0, 0), -1000},
    {"gain_reset_limit_text", 0, 11, R"([{"val":0},{"val":0},{"val":"8"},{"val":1}])", -18},
    {"shutter_reset_value_text", 0, 8, R"([{"val":0},{"val":"x"},{"val":1}])", -18},
    {"drc_down_value_text", 0, 37, R"([{"val":2},{"val":"x"},{"val":1}])", -18},
    {"drc_without_address", 0, 37, V2(2, 0), -1000},
    {"pan_tilt_home_without_tilt_position", 0, 25, V4(11, 1, 1, 0), -1000},
    {"pan_tilt_stop_address_text", 0, 25, R"([{"val":8},{"val":1},{"val":1},{"val":0},{"val":0},{"val":"1"}])",
     -18},
    {"saturation_without_address", 0, 24, V1(60), -1000},
    {"save_empty_list", 0, 30, "[]", -1000},
    {"reset_address_text", 0, 27, R"([{"val":"1"}])", -18},
    // an object in place of the list
    {"power_object", 0, 1, R"({"val":1})", -18},
    {"address_set_object", 0, 0, R"({"val":1})", -18},
    {"zoom_object_of_items", 0, 2, R"({"0":{"val":1},"1":{"val":0},"2":{"val":1}})", -18},
    // commands the camera does not have
    {"command_0_36", 0, 36, V3(0, 0, 1), -3},
    {"command_0_38", 0, 38, V2(0, 1), -3},
    {"command_type_1", 1, 1, V2(1, 1), -3},
    {"command_type_1_id_0", 1, 0, "[]", -3},
    // each builder's first action without a frame
    {"power_action_2", 0, 1, V2(2, 1), -18},
    {"power_action_negative", 0, 1, V2(-1, 1), -18},
    {"zoom_action_4", 0, 2, V3(4, 0, 1), -18},
    {"focus_action_6", 0, 3, V3(6, 0, 1), -18},
    {"wb_action_6", 0, 4, V2(6, 1), -18},
    {"r_gain_gain_limit", 0, 5, V3(4, 0, 1), -18},
    {"b_gain_gain_limit", 0, 6, V3(4, 0, 1), -18},
    {"metering_action_2", 0, 7, V2(2, 1), -18},
    {"shutter_action_4", 0, 8, V3(4, 0, 1), -18},
    {"ae_action_6", 0, 9, V2(6, 1), -18},
    {"iris_action_4", 0, 10, V3(4, 0, 1), -18},
    {"gain_action_5", 0, 11, V4(5, 0, 0, 1), -18},
    {"bright_action_4", 0, 12, V3(4, 0, 1), -18},
    {"expcomp_action_6", 0, 13, V3(6, 0, 1), -18},
    {"backlight_action_2", 0, 14, V2(2, 1), -18},
    {"noise_reduction_action_2", 0, 15, V3(2, 4, 1), -18},
    {"sharpness_action_4", 0, 18, V3(4, 0, 1), -18},
    {"black_white_action_2", 0, 19, V2(2, 1), -18},
    {"memory_action_3", 0, 20, V3(3, 5, 1), -18},
    {"lr_reverse_action_2", 0, 21, V2(2, 1), -18},
    {"picture_flip_action_2", 0, 22, V2(2, 1), -18},
    {"flip_action_4", 0, 23, V2(4, 1), -18},
    {"pan_tilt_action_13", 0, 25, V6(13, 1, 1, 0, 0, 1), -18},
    {"af_sensitivity_action_3", 0, 26, V2(3, 1), -18},
    {"awb_sensitivity_action_3", 0, 31, V2(3, 1), -18},
    {"af_zone_action_3", 0, 32, V2(3, 1), -18},
    {"output_action_2", 0, 33, V2(2, 1), -18},
    {"infrared_action_2", 0, 35, V2(2, 1), -18},
    {"drc_action_4", 0, 37, V3(4, 0, 1), -18},
};

// gtest finds this by argument-dependent lookup, so it must stay in the same namespace as the
// struct. Without it a failing case would be printed as raw bytes, mostly pointers, instead of its
// name.
void PrintTo(const camera_case &st_row, std::ostream *p_os) { *p_os << st_row.p_name; }
// The same hook for the refusal rows; each parameter type needs its own overload.
void PrintTo(const camera_refusal &st_row, std::ostream *p_os) { *p_os << st_row.p_name; }

// [{"valType":5,"val":v}, ...] of the comma-separated values.
cJSON *params_from(const char *p_values) {
    // An empty p_values gives "[]", so the loop below does not run and the result is an empty
    // list. The joined string is a temporary that lives until the end of this statement, long
    // enough for the parse.
    cJSON *p_numbers = mio_json_parse((std::string("[") + p_values + "]").c_str());
    // Doubles keep what the odd rows are about: the fractions in "1.9, 2.7" arrive undropped, so
    // it is the driver that drops them, and 1152921504606846976 is 2 to the power of 60 and
    // therefore exact in a double.
    std::vector<double> arr_values;
    // The values are copied out as plain numbers, so nothing below still points into the parsed
    // tree.
    for (int32_t n_i = 0; n_i < mio_json_getarraysize(p_numbers); ++n_i)
        arr_values.push_back(mio_json_getarrayitem(p_numbers, n_i)->valuedouble);
    // The parsed tree is only a way to read the text and ends here. The list returned below is a
    // new one that the caller has to delete.
    mio_json_delete(p_numbers);
    // The caller owns this list, and each test that uses it deletes it after its send.
    return params_of(arr_values);
}

// The setup shared by the three fixtures. It does not derive from ::testing::Test itself, because
// CameraFrame and CameraRefusal get that base through TestWithParam and Camera gets it directly; a
// second Test base would make them ambiguous. It has no members: what the tests share is the
// engine's global state, so they cannot run side by side in one process.
class CameraFixture {
protected:
    // The engine running, a camera of the model bound on serial port 3/2.
    static void engine_start(uint32_t n_model = CAMERA) {
        // The reset comes before the loops and the binding because the tests compare absolute
        // numbers of calls and pushes, such as exactly one. Anything left from the previous case
        // would be counted in this one.
        order_engine_reset();
        order_loops_start();
        // The name "cam" is the one command() and the last test address. Slot 3 and port 2 return
        // in the frame test as the device id of the SDK call, so the two places change together.
        fake_bind({"cam", 91, n_model, PACK_UART_232, 3, 2});
    }

    // n_sync is 1 for a caller that gets its answer in the outcome and 0 for one that relies on
    // the push.
    static case_order_stru_t command(uint32_t n_type, uint32_t n_id, uint8_t n_sync) {
        // Filled by position. The 41 and "seq-1" are written out again as orderId and seqId in the
        // report that SentOnceAndReportedOnce expects.
        return {"cam", n_type, n_id, n_sync, 3000, 41, "seq-1"};
    }
};

// Runs the one test below for each row of the six command tables, each time with a freshly reset
// engine.
class CameraFrame : public CameraFixture, public ::testing::TestWithParam<camera_case> {
protected:
    // The model comes from the row, so the same test covers all six models; a row without one
    // binds CAMERA.
    void SetUp() override { engine_start(GetParam().n_model); }
};

// The request list is followed through the engine: it is sent synchronously, the immediate answer
// is checked, and after drain() the SDK link and the push record are checked for exactly one entry
// each.
TEST_P(CameraFrame, SentOnceAndReportedOnce) {
    const camera_case &st_case = GetParam();
    cJSON *p_params = params_from(st_case.p_values);
    // The text is taken before the send, as the reference for the list that the report must carry
    // unchanged, including fractions and items the driver ignores.
    std::string str_params = json_text(p_params);
    // The test still owns p_params after this call and deletes it on the next line.
    case_outcome_stru_t st_out = case_send(command(0, st_case.n_cmd_id, 1), p_params);
    mio_json_delete(p_params);
    EXPECT_EQ(st_out.n_ret, 0);
    EXPECT_FALSE(st_out.b_param_left) << "the list moved into the report";
    // The success list goes to the synchronous caller only. The pushed report below is compared in
    // full and has no such list.
    EXPECT_EQ(st_out.str_result, R"([{"valType":5,"val":0,"valDesc":"success"}])") << "the synchronous answer";
    EXPECT_EQ(st_out.e_result, PACK_MATCH_SUCCEES);
    // The counts below are only meaningful once the engine's threads have finished with the
    // command, so this has to stay ahead of them.
    drain();

    // This checks the bytes; the size check below adds that no second frame went out.
    expect_sent(st_case.p_frame);
    std::vector<fake_call_stru_t> arr_calls = fake_sdk_link::get().calls();
    // An ASSERT, because the next line indexes the first call and must not run on an empty vector.
    ASSERT_EQ(arr_calls.size(), 1u);
    // The shift binds tighter than the or: 3 << 8 is 768, and with port 2 the id is 770.
    EXPECT_EQ(arr_calls[0].n_device_id, 3u << 8 | 2u) << "on the camera's serial port";

    std::vector<fake_push_stru_t> arr_pushes = result_pushes();
    ASSERT_EQ(arr_pushes.size(), 1u);
    // The whole text is compared, so the order of the fields counts and an extra field fails as
    // well. For power_on the part after the device id and sequence id is
    // "cmdInfo":{"cmdType":0,"cmdId":1,"reqParaList": followed by the request list and the two
    // closing braces.
    EXPECT_EQ(arr_pushes[0].str_text, R"({"orderId":41,"code":0,"cmdResult":0,"deviceId":"cam","seqId":"seq-1",)"
                                      R"("cmdInfo":{"cmdType":0,"cmdId":)" +
                                          std::to_string(st_case.n_cmd_id) + R"(,"reqParaList":)" + str_params +
                                          "}}");
}

INSTANTIATE_TEST_SUITE_P(Base, CameraFrame, ::testing::ValuesIn(CASES_BASE), case_name<camera_case>);
INSTANTIATE_TEST_SUITE_P(Lens, CameraFrame, ::testing::ValuesIn(CASES_LENS), case_name<camera_case>);
INSTANTIATE_TEST_SUITE_P(Colour, CameraFrame, ::testing::ValuesIn(CASES_COLOUR), case_name<camera_case>);
INSTANTIATE_TEST_SUITE_P(Exposure, CameraFrame, ::testing::ValuesIn(CASES_EXPOSURE), case_name<camera_case>);
INSTANTIATE_TEST_SUITE_P(Picture, CameraFrame, ::testing::ValuesIn(CASES_PICTURE), case_name<camera_case>);
INSTANTIATE_TEST_SUITE_P(Position, CameraFrame, ::testing::ValuesIn(CASES_POSITION), case_name<camera_case>);

// Runs the refusal test for each row of REFUSALS, also on a fresh engine.
class CameraRefusal : public CameraFixture, public ::testing::TestWithParam<camera_refusal> {
protected:
    // The rows have no model, so all refusals are checked on CAMERA.
    void SetUp() override { engine_start(); }
};

// Checks that a refusal is complete: the code comes back from the call itself, and no trace is
// left in the queue, on the link or among the pushes.
TEST_P(CameraRefusal, NothingQueuedSentOrPushed) {
    const camera_refusal &st_case = GetParam();
    // Sent asynchronously, unlike the frame cases, so the code has to come from the call and
    // cannot be an answer waited for.
    case_outcome_stru_t st_out = case_send(command(st_case.n_cmd_type, st_case.n_cmd_id, 0), st_case.p_params);
    EXPECT_EQ(st_out.n_ret, st_case.n_ret);
    expect_not_queued(st_out);
    EXPECT_FALSE(st_out.b_param_left) << "the caller's copy is freed";
    EXPECT_FALSE(st_out.b_frame_built) << "no frame is built";
    // There is no event to wait for when nothing should happen, so the engine's threads get a
    // fixed 20 ms in which a wrong frame or push would show up. A shorter wait could let one slip
    // by unnoticed; it would not make a correct run fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(fake_sdk_link::get().calls().empty());
    EXPECT_TRUE(result_pushes().empty());
}

INSTANTIATE_TEST_SUITE_P(Camera, CameraRefusal, ::testing::ValuesIn(REFUSALS), case_name<camera_refusal>);

// For single tests that need no table; TEST_F needs a fixture without a parameter.
class Camera : public CameraFixture, public ::testing::Test {
protected:
    void SetUp() override { engine_start(); }
};

// An asynchronous command is reported at once under its order number.
TEST_F(Camera, AsynchronousCommandReportedUnderItsOrder) {
    case_order_stru_t st_order = command(0, 2, 0);
    // Replaces the 41 that command() fills in, so a report with 7 shows that the number comes from
    // this order.
    st_order.n_order_id = 7;
    cJSON *p_params = params_from("3, 1234, 1");
    // Only the return code is looked at here; the push below is what an asynchronous caller learns
    // the outcome from.
    EXPECT_EQ(case_send(st_order, p_params).n_ret, 0);
    mio_json_delete(p_params);
    drain();
    std::vector<fake_push_stru_t> arr_pushes = result_pushes();
    ASSERT_EQ(arr_pushes.size(), 1u);
    // One field is enough, since the full text of a report is already compared in the frame cases.
    // The parsed document belongs to the test and is deleted after the check.
    cJSON *p_doc = mio_json_parse(arr_pushes[0].str_text.c_str());
    EXPECT_EQ(mio_json_getobjectitemint(p_doc, "orderId"), 7);
    mio_json_delete(p_doc);
    // Action 3 is the direct zoom, 1234 goes out as four digit bytes, and address 1 gives the
    // header 81.
    expect_sent("81 01 04 47 01 02 03 04 FF");
}

// A result list left in the record never reaches the report; the
// synchronous caller is left the success list in its place.
TEST_F(Camera, ResultListLeftInTheRecordIsDropped) {
    // The record is filled by hand and passed straight to the driver's send hook, since the test
    // needs a result list in it before the send starts.
    send_pack_data_stru_t st_pack;
    st_pack.str_vi_device_id = "cam";
    // The synchronous flag is what makes the success list come back in this record, where the test
    // reads it below.
    st_pack.n_sync_flag = 1;
    st_pack.n_cmd_id = 1;
    st_pack.n_timeout_ms = 3000;
    st_pack.str_seqId = "seq-1";
    st_pack.n_order_id = 41;
    device_bind_data_stru_t st_bind;
    // An ASSERT, because the fields copied below would otherwise describe no bound camera.
    ASSERT_TRUE(order_bind_device_copy(-1, "cam", &st_bind));
    // From here to the connector the record takes over the camera's address from its binding: id,
    // model, link type, slot and port.
    st_pack.n_device_id = static_cast<uint32_t>(st_bind.n_device_id);
    st_pack.n_device_model_id = st_bind.n_device_model_id;
    st_pack.e_type = st_bind.e_type;
    st_pack.n_slot = st_bind.n_slot;
    st_pack.n_connctor = st_bind.n_connctor;
    cJSON *p_params = params_from("1, 1");
    // The record gets its own copy because the send takes it over, which the null check below
    // confirms. p_params stays with the test and is deleted separately.
    st_pack.p_param = mio_json_copy(p_params);
    // The value 9 and the text "stale" differ from the success list, so the comparison below can
    // tell a replaced list from one left in place.
    st_pack.p_result_data = mio_json_parse(R"([{"valType":5,"val":9,"valDesc":"stale"}])");
    uint32_t n_row = 0;
    // The lookup also writes the driver's row number into n_row, which the next statement uses
    // both as the index of the hook table and as an argument. It must succeed first, or row 0
    // would be called whatever driver that is.
    ASSERT_NE(order_registry_find(CAMERA, &n_row), nullptr);
    EXPECT_EQ(match_pack_data_process_func[n_row].send_data_process_func(&st_pack, p_params, n_row), 0);
    mio_json_delete(p_params);
    EXPECT_EQ(json_text(st_pack.p_result_data), R"([{"valType":5,"val":0,"valDesc":"success"}])");
    // The list left for a synchronous caller belongs to that caller, here the test.
    mio_json_delete(st_pack.p_result_data);
    // Null means the request list has left the record for the report, so the test must not delete
    // it.
    EXPECT_EQ(st_pack.p_param, nullptr);
    drain();
    std::vector<fake_push_stru_t> arr_pushes = result_pushes();
    ASSERT_EQ(arr_pushes.size(), 1u);
    // Looking for the key and not for "stale" also catches a report that carries the success list.
    EXPECT_EQ(arr_pushes[0].str_text.find("respParaList"), std::string::npos) << arr_pushes[0].str_text;
}

}  // namespace
