// Infrared remote database of the node: the read-only code index and code
// files, the candidate workspace of the intelligent remote matching, and the
// air-conditioner devices (matched remotes) and order devices (controlled
// units) with their files. The REST handlers are members of Device.
//
// One lock, g_ir_database_lock, serialises all of it: the workspace, both
// lists and their files, and every open-decode-close of the decoder, whose
// single global state the decoder leaves to its callers. The handlers run on
// the HTTP thread, the cloud workers and the peer link at once.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "interface.h"

struct sqlite3;

#define IR_KEY_NUM 14
#define IR_CANDIDATE_MAX 100
#define IR_AC_MODE_NUM 5
#define IR_AC_SPEED_NUM 4
// Adds drop the oldest entry once a list holds more than this many.
#define IR_AC_LIST_LIMIT 20

// ---- candidate workspace ------------------------------------------------------

typedef struct ir_ac_data_stru_t {
    uint8_t n_min_temp = 0;
    uint8_t n_max_temp = 0;
    uint8_t arr_wind_speed[IR_AC_SPEED_NUM] = {};
    uint8_t n_swing_mode = 0;      // 3 swing and fixed, 2 swing only, 0 not given
    uint8_t n_wind_direction = 0;  // number of fixed directions
} ir_ac_data_t;

typedef struct ir_ac_info_stru_t {
    uint8_t arr_mode[IR_AC_MODE_NUM] = {};
    ir_ac_data_t arr_ir_data[IR_AC_MODE_NUM];
} ir_ac_info_t;

// One candidate remote: its code texts per key and how the match judged it.
typedef struct ir_data_stru_t {
    std::string arr_ir_data[IR_KEY_NUM];
    std::string str_path_name;
    uint8_t n_ir_hex_encode = 0;
    uint8_t arr_key_match_flag[IR_KEY_NUM] = {};  // 0 open, 1 ruled out, 2 confirmed
    uint8_t n_model_match_flag = 0;               // 0 candidate, 1 excluded, 2 confirmed
    ir_ac_info_t st_ir_ac_data;
} ir_data_t;

typedef struct ir_database_data_stru_t {
    std::string str_series_id;
    uint8_t n_match_start_flag = 0;
    uint32_t n_category_id = 0;
    uint32_t n_brand_id = 0;
    uint8_t n_n_ir_hex_encode = 0;
    std::string str_ir_file_name;
    uint32_t n_item_num = 0;
    ir_data_t arr_ir_data[IR_CANDIDATE_MAX];
    uint32_t n_current_match_index = 0;
    uint8_t n_current_match_key_id = 0;
} ir_database_data_t;

extern ir_database_data_t g_st_ir_data;
extern std::mutex g_ir_database_lock;

// Candidates of the workspace's category and brand, decoded (0, -3, -5).
int32_t ir_database_find_process(sqlite3 *p_db, ir_database_data_t *p_data);
int32_t ir_ac_database_find_process(sqlite3 *p_db, ir_database_data_t *p_data);
// Stores one result row (remote_map, sub_cate) as the next candidate: 0.
int32_t database_callback(void *p_data, int n_columns, char **p_values, char **p_names);
// Decodes candidate n_index's codes (TV-like) or capabilities and test frame
// (air conditioner): 0, -3 file or capability, -5.
int32_t ir_data_get_process(int32_t n_index, ir_database_data_t *p_data);
int32_t ir_ac_data_get_process(int32_t n_index, ir_database_data_t *p_data);
// The code of the first candidate still in the match for the key: 0, -3, -5.
int32_t get_ir_match_data(ir_database_data_t *p_data, uint8_t n_key, std::string *p_code);
// Applies the user's answer about the code sent last; *p_result 0 go on,
// 1 matched, 2 failed: 0, -5.
int32_t ir_match_process(ir_database_data_t *p_data, uint8_t n_answer, uint8_t *p_result);
int32_t ir_ac_match_process(ir_database_data_t *p_data, uint8_t n_answer, uint8_t *p_result);

// The code text of n durations (microseconds): each /10 as 16-bit little
// endian, in Base64.
std::string ir_code_text(const uint16_t *p_durations, uint32_t n_count);
// Path of a remote's code file; false (no path) unless the name is a plain
// file name of [A-Za-z0-9_.-] that is not "." or "..".
bool ir_code_file_path(const std::string &str_name, std::string *p_path);

// ---- air-conditioner devices ----------------------------------------------------

typedef struct ir_ac_device_data_stru_t {
    uint32_t n_category_id = 0;
    uint32_t n_brand_id = 0;
    std::string str_ir_file_name;
    uint8_t n_ir_hex_encode = 0;
    std::string str_device_id;
    std::string str_order_device_id;
    uint32_t n_order_id = 0;
    comm_state_t st_comm_state;
    uint8_t n_power_state = 0;  // 1 on
    uint8_t n_ac_mode = 0;      // 0 cool, 1 heat, 2 auto, 3 fan, 4 dry
    uint8_t n_temp = 0;         // 16 to 30
    uint8_t n_wind_speed = 0;   // 0 auto to 3 high
    uint8_t n_swing_mode = 0;   // 0 swing on, 1 fixed direction
    uint8_t n_wind_direction = 0;
    uint8_t n_ac_wind_dir = 0;  // 1 steps the fixed direction with the next command
    uint8_t n_ac_wind_dir_cache = 0;

    bool operator==(const ir_ac_device_data_stru_t &other) const { return str_device_id == other.str_device_id; }
} ir_ac_device_data_t;

typedef std::vector<ir_ac_device_data_t> ir_ac_device_list_t;

extern ir_ac_device_list_t g_ir_data_list;    // AC devices, by str_device_id
extern ir_ac_device_list_t g_ir_device_list;  // AC order devices, by str_order_device_id

// Adds with replacement and the length limit, then writes the list's file: 0, -5.
int32_t ir_ac_device_add(ir_ac_device_data_t *p_data, ir_ac_device_list_t *p_list);
int32_t ir_ac_device_order_add(ir_ac_device_data_t *p_data, ir_ac_device_list_t *p_list);
// Start-up adds: append unless the key is present (-3): 0, -5.
int32_t ir_ac_device_init_add(ir_ac_device_data_t *p_data, ir_ac_device_list_t *p_list);
int32_t ir_ac_device_order_init_add(ir_ac_device_data_t *p_data, ir_ac_device_list_t *p_list);
// Sorts by n_order_id and renumbers 0 to n-1: 0.
int32_t ir_ac_device_sort(ir_ac_device_list_t *p_list);
// Writes a list to its file: 0, -1000.
int32_t sync_ir_ac_deive_info_to_json();
int32_t sync_ir_ac_order_deive_info_to_json();
std::string ir_ac_device_file_path();
std::string ir_ac_order_file_path();

// Sends the order device's stored state on the infrared port: -2 state out
// of range, -3 remote file or frame, else the SDK result.
int32_t ir_ac_data_send_process(ir_ac_device_list_t::iterator it_device, uint32_t n_port);
