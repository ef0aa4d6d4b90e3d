// Video-wall splicer driver (20 model ids, network or serial): every command
// is a one-element JSON array, printed compact with nothing before or after
// it, whose object starts with the five-character command code:
//   [{"cmd":"W0605","deviceId":1,"screenId":0,"presetId":3}]
// "W" codes set something, "R" codes read. The splicer answers with an array
// whose first object carries "ack" ("Ok" when accepted) and "cmd" (the code
// answered); only that answer completes a waiting command. A set command's
// result is [{"valType":5,"val":0,"valDesc":"success"}], a read command's
// [{"valType":11,"val":<the whole answer>,"valDesc":"ScreenInfo"}]. A
// refused or foreign answer leaves the command waiting until its time-out.
//
// Parameters are read by position, "val" only; numbers as their integer part
// saturated to 32 bits, texts as they stand. Nothing is range-checked: the
// splicer judges the values.
//
// Monitoring: the state hook probes with the screen-list query; the watch
// list of a splicer (its screens and their layers) is built from its
// configured monitor commands; each pass reads every watched screen and
// layer and pushes (0xF0606) the configured commands whose value changed,
// the value written into the command's own parameter list, all of them on
// the first pass after a new configuration.
#pragma once

#include <list>

#include "order_driver.h"

// The longest command text that fits one SDK request with its envelope.
extern const uint32_t SPLICE_TEXT_MAX;

// What its registry rows name. The command table's replies are read with
// the pause after them: an acknowledged synchronous command then pauses the
// matcher 50 ms (the splicer needs the gap before its next command). The
// state probe is the screen-list query.
extern const driver_table_stru_t SPLICE_COMMANDS;
extern const driver_probe_stru_t SPLICE_PROBE;
// Operate type 1 frees the watch list, the configured commands and the
// snapshot (-65); any other value runs one pass.
int32_t device_monitor_process_func_splice(device_bind_iter_t p_device_iter, uint32_t n_operate_type);
// One configured monitor command into the device's command list and watch list.
int32_t device_monitor_order_init_process_func_splice(device_bind_iter_t p_device_iter, cJSON *p_item);

// Their short names in the registry's rows.
constexpr send_data_process_func_t SPLICE_S = driver_send_common;
constexpr get_data_process_func_t SPLICE_G = driver_table_get<SPLICE_COMMANDS>;
constexpr device_data_monitor_process_func_t SPLICE_M = device_monitor_process_func_splice;
constexpr unpack_process_func_t SPLICE_U = driver_table_unpack_paused<SPLICE_COMMANDS>;
constexpr device_state_monitor_process_func_t SPLICE_T = driver_probe_state<SPLICE_PROBE>;
constexpr device_monitor_parse_process_func_t SPLICE_P = device_monitor_order_init_process_func_splice;

// ---- the watch list (plain values; a new record is all zero) -------------------------

// One watched layer: its source as last read, and as last reported (_old).
typedef struct splice_layer_info_stru_t {
    uint16_t n_layer_id = 0;
    uint8_t sourceType = 0;
    uint8_t interfaceType = 0;
    uint8_t inputId = 0;
    uint8_t streamId = 0;
    uint8_t slotId = 0;
    uint8_t cropId = 0;
    uint8_t templateId = 0;
    uint8_t sourceType_old = 0;
    uint8_t interfaceType_old = 0;
    uint8_t inputId_old = 0;
    uint8_t streamId_old = 0;
    uint8_t slotId_old = 0;
    uint8_t cropId_old = 0;
    uint8_t templateId_old = 0;
    bool b_read = false;  // a reply has filled the values
    bool operator==(const splice_layer_info_stru_t &other) const { return n_layer_id == other.n_layer_id; }
} splice_layer_info_t;

// One watched screen: its state as last read, as last reported (_old), and
// its watched layers in the order they were added.
typedef struct splice_screen_info_stru_t {
    uint32_t n_screen_id = 0;
    uint8_t n_freeze_enable = 0;
    uint8_t n_ftb_enable = 0;  // 1: faded to black (the sense of the FTB command's parameter)
    uint8_t n_bkg_enable = 0;
    uint8_t n_osd_image_enable = 0;
    uint8_t n_osd_enable = 0;
    uint8_t n_screen3D_enable = 0;
    uint8_t n_screenHDR_enable = 0;
    uint8_t n_brightness = 0;
    uint8_t n_freeze_enable_old = 0;
    uint8_t n_ftb_enable_old = 0;
    uint8_t n_bkg_enable_old = 0;
    uint8_t n_osd_image_enable_old = 0;
    uint8_t n_osd_enable_old = 0;
    uint8_t n_screen3D_enable_old = 0;
    uint8_t n_screenHDR_enable_old = 0;
    uint8_t n_brightness_old = 0;
    bool b_read = false;  // a reply has filled the values
    std::list<splice_layer_info_stru_t> layer_info;
    bool operator==(const splice_screen_info_stru_t &other) const { return n_screen_id == other.n_screen_id; }
} device_splice_screen_data_t;

// The watch list of one splicer, hung on its monitored record (p_monitor_info).
typedef struct splice_monitor_info_stru_t {
    std::list<splice_screen_info_stru_t> screen_info;
} device_splice_monitor_data_t;

// The longest monitor push text; a longer report goes as several arrays.
extern const uint32_t SPLICE_PUSH_MAX;

// ---- commands no table row reaches ---------------------------------------------------------
// Complete pairs a row can be given to; found by their code.
typedef struct splice_catalogue_stru_t {
    const char *p_code;
    get_data_process_func_t get_data_process_func;
    unpack_process_func_t unpack_process_func;
} splice_catalogue_t;
extern const splice_catalogue_stru_t splice_command_catalogue[];
extern const uint32_t n_splice_command_catalogue;
