// Infrared remote database: the code index and the candidate workspace, the
// intelligent remote matching, the air-conditioner devices and their files,
// and air-conditioner command sending.
#include "ir_database.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>

#include "board_paths.h"
#include "control_manager.h"
#include "dcs_central_ctrl.pb.h"
#include "device.h"
#include "http.h"
#include "interface_port.h"
#include "ir_decode.h"
#include "json_answer.h"
#include "sdk_log.h"
#include "unix.h"

// Workspace of the one match that can run at a time, shared by the requests below. A start fills
// it with candidate slots read from the index and decodes their key codes. A send then picks the
// first slot still in the match and records which slot and key went out, and an answer narrows the
// slots by comparing their codes with the one sent. A confirmed air conditioner becomes an entry
// of g_ir_data_list, and commands later work on copies of it in g_ir_device_list.
ir_database_data_t g_st_ir_data;
// Guards the workspace, both lists and the decoder, whose calls take no handle and so share one
// open file. The Device methods take it on entry. The free functions and helpers here run with it
// already held and must not lock it themselves, since a std::mutex is not recursive and would
// block its own thread.
std::mutex g_ir_database_lock;
// Air conditioners confirmed by a match, identified by str_device_id. An entry is the template
// from which order devices are copied.
ir_ac_device_list_t g_ir_data_list;
// Order devices, identified by str_order_device_id. They are copies of an entry above with a state
// of their own, so several can use the same remote and still remember different temperatures or
// modes.
ir_ac_device_list_t g_ir_device_list;

namespace {

// The column order is part of the contract with database_callback, which reads column 0 as the
// code file's name and column 1 as n_ir_hex_encode. The sort decides which remote is tried first,
// because slots are filled in row order and get_ir_match_data walks them from index 0.
const char *const LOOKUP_SQL =
    "SELECT remote_map, sub_cate from remote_index WHERE category_id = ? AND brand_id = ? ORDER BY priority ASC;";
const uint32_t CATEGORY_AC = 1;
const char *const AC_REPORT_CODE_TEXT = "report :\n%s\n";
const uint32_t IR_AC_SEND_PUSH = 0xf0805;
// A command whose state value is out of range.
const int32_t AC_ERR_STATE = -2;

// Key code handed to the decoder: swing on uses the swing function, a fixed
// direction the fixed-direction function.
const uint8_t AC_KEY_SWING = 10;
const uint8_t AC_KEY_FIX = 11;

// ---- code texts --------------------------------------------------------------------

// Decoded 16-bit little-endian units of 10 us, the payload of an IR send.
std::string ir_frame_bytes(const uint16_t *p_durations, uint32_t n_count) {
    // A duration of 9000 becomes 900, which is 0x0384, and is written as the bytes 84 03. The
    // division drops the remainder, so 565 and 560 both give 56. The largest input, 65535, gives
    // 6553, so a unit cannot overflow its two bytes.
    std::string str_bytes;
    str_bytes.reserve(n_count * 2);
    for (uint32_t i = 0; i < n_count; i++) {
        uint16_t n_unit = static_cast<uint16_t>(p_durations[i] / 10);
        str_bytes.push_back(static_cast<char>(n_unit & 0xFF));
        str_bytes.push_back(static_cast<char>(n_unit >> 8));
    }
    return str_bytes;
}

// One IR send of the frame bytes on port slot << 8 | connector.
int32_t ir_frame_send(uint32_t n_port, const std::string &str_bytes) {
    // For port 0x0203 the request names slot 2 and connector 3. Bits above the low sixteen are
    // masked away. The result is that of sdk_request, and the answer text is not looked at.
    ApiIrDataPb st_send;
    st_send.mutable_interface()->set_slot((n_port >> 8) & 0xFF);
    st_send.mutable_interface()->set_connector(n_port & 0xFF);
    st_send.set_data(str_bytes);
    std::string str_answer;
    int32_t n_ret = sdk_request(st_send, SOCKET_IR_SEND, &str_answer);
    LOG_DEBUG("DEVICE", "sdk_ret %d", n_ret);
    return n_ret;
}

// ---- candidates ----------------------------------------------------------------------

void candidate_clear(ir_data_t *p_slot) {
    *p_slot = ir_data_t();
    // A fresh slot starts as excluded and joins the match once its file has been opened. The flag
    // takes three values in this code: 0 for a candidate not yet judged, 1 for excluded, 2 for one
    // whose code was confirmed for at least one key.
    p_slot->n_model_match_flag = 1;
}

// Opens the slot's code file with the category; false (decoder closed) when
// the name is not a plain file name or the decoder refuses the file.
bool candidate_open(const ir_database_data_t *p_data, const ir_data_t &st_slot, uint8_t n_category) {
    // After true the file stays open in the decoder and the caller must call ir_close once it has
    // decoded what it needs. After false nothing is left to close. The slot itself is not changed
    // here, so one that cannot be opened keeps the excluded flag set by candidate_clear.
    std::string str_path;
    bool b_path = ir_code_file_path(st_slot.str_path_name, &str_path);
    LOG_DEBUG("DEVICE", "n_category_id:%d n_ir_hex_encode:%d str_ir_file_path : %s", p_data->n_category_id,
              st_slot.n_ir_hex_encode, b_path ? str_path.c_str() : st_slot.str_path_name.c_str());
    if (!b_path || ir_file_open(n_category, st_slot.n_ir_hex_encode, str_path.c_str()) == -1) {
        LOG_ERROR("DEVICE", "ir_file_open error");
        ir_close();
        return false;
    }
    return true;
}

// Decodes one key into the slot; false when the decoder produced nothing
// (the slot is then excluded).
bool candidate_key(ir_data_t *p_slot, uint8_t n_key, t_remote_ac_status *p_status) {
    // The decoder fills this buffer with durations and returns how many there are. The result is
    // kept as base64 text, which lets the matching compare two remotes' codes as plain strings.
    // The key's flag goes back to 0, meaning not judged; an answer later makes it 1 for rejected
    // or 2 for confirmed.
    uint16_t arr_timing[IR_USER_DATA_MAX] = {};
    p_slot->arr_key_match_flag[n_key] = 0;
    uint16_t n_count = ir_decode(n_key, arr_timing, p_status, 0);
    // One key without a code takes the whole remote out of the match. Keys decoded afterwards
    // still store their text but do not bring the slot back, because nothing in this function
    // lowers the flag.
    if (n_count == 0) {
        p_slot->arr_ir_data[n_key].clear();
        p_slot->n_model_match_flag = 1;
        LOG_ERROR("DEVICE", "get ir data length <= 0");
        return false;
    }
    p_slot->arr_ir_data[n_key] = ir_code_text(arr_timing, n_count);
    LOG_PRINTF(SDK_LOG_LEVEL_ERROR, "DEVICE", "keyId:%d %s\n", n_key, p_slot->arr_ir_data[n_key].c_str());
    return true;
}

// Reads the air-conditioner capabilities of the open file into the slot;
// false (slot excluded) on the first failed query.
bool candidate_ac_capabilities(ir_data_t *p_slot) {
    // The decoder must have the slot's file open, so candidate_open comes first. The values end up
    // in the mode list that ac_match_data answers. A failure part way leaves the earlier modes
    // filled in, which does no harm since the caller excludes the slot.
    ir_ac_info_t &st_info = p_slot->st_ir_ac_data;
    uint8_t n_modes = 0;
    if (get_supported_mode(&n_modes) == -1) {
        LOG_ERROR("DEVICE", "get_supported_mode error");
        return false;
    }
    // Bit m of the mask stands for mode m: a mask of 5 (binary 00101) marks modes 0 and 2 as
    // supported. The speeds below are unpacked in the same way.
    for (uint32_t m = 0; m < IR_AC_MODE_NUM; m++)
        st_info.arr_mode[m] = (n_modes >> m) & 1;
    LOG_DEBUG("DEVICE", "n_ac_mode:%d [%d %d %d %d %d]", n_modes, st_info.arr_mode[0], st_info.arr_mode[1],
              st_info.arr_mode[2], st_info.arr_mode[3], st_info.arr_mode[4]);
    // Unsupported modes are skipped without a query and keep the default values of the slot, so
    // readers must look at arr_mode before they use arr_ir_data.
    for (uint8_t m = 0; m < IR_AC_MODE_NUM; m++) {
        if (st_info.arr_mode[m] != 1)
            continue;
        ir_ac_data_t &st_mode = st_info.arr_ir_data[m];
        INT8 n_min = 0;
        INT8 n_max = 0;
        if (get_temperature_range(m, &n_min, &n_max) == -1) {
            LOG_ERROR("DEVICE", "get_temperature_range error");
            return false;
        }
        LOG_DEBUG("DEVICE", "n_ac_mode:%d n_min_temp:%d n_max_temp:%d", m, n_min + 16, n_max + 16);
        // The decoder counts degrees from 16, so 2 and 10 become 18 and 26. The cast makes a
        // negative maximum fail the test too: -1 turns into 255, which is above 14, and the mode
        // then gets the full range of 16 to 30. Without the cast it would be stored as 15.
        if (static_cast<uint8_t>(n_max) > 14) {
            st_mode.n_min_temp = 16;
            st_mode.n_max_temp = 30;
        } else {
            st_mode.n_min_temp = static_cast<uint8_t>(n_min + 16);
            st_mode.n_max_temp = static_cast<uint8_t>(n_max + 16);
        }
        uint8_t n_speeds = 0;
        if (get_supported_wind_speed(m, &n_speeds) == -1) {
            LOG_ERROR("DEVICE", "get_supported_wind_speed error");
            return false;
        }
        for (uint32_t s = 0; s < IR_AC_SPEED_NUM; s++)
            st_mode.arr_wind_speed[s] = (n_speeds >> s) & 1;
        LOG_DEBUG("DEVICE", "n_ac_mode:%d n_wind_speed_mode:%d [%d %d %d %d]", m, n_speeds,
                  st_mode.arr_wind_speed[0], st_mode.arr_wind_speed[1], st_mode.arr_wind_speed[2],
                  st_mode.arr_wind_speed[3]);
        uint8_t n_swing = 0;
        if (get_supported_swing(m, &n_swing) == -1) {
            LOG_ERROR("DEVICE", "get_supported_swing error");
            return false;
        }
        st_mode.n_swing_mode = n_swing;
        LOG_DEBUG("DEVICE", "n_ac_mode:%d n_supported_swing_mode:%d", m, n_swing);
        uint8_t n_direction = 0;
        // This query takes no mode, unlike the ones before it. Its answer is still stored with the
        // mode, which is why ac_matched_device can take it from the first supported mode it meets.
        if (get_supported_wind_direction(&n_direction) == -1) {
            LOG_ERROR("DEVICE", "get_supported_wind_direction error");
            return false;
        }
        st_mode.n_wind_direction = n_direction;
        LOG_DEBUG("DEVICE", "n_ac_mode:%d n_supported_wind_direction:%d", m, n_direction);
    }
    return true;
}

// The lookup shared by both categories; the decoder step differs.
int32_t database_find(sqlite3 *p_db, ir_database_data_t *p_data, int32_t (*p_decode)(int32_t,
                                                                                     ir_database_data_t *)) {
    // Appends the rows of the index to the slots already counted in n_item_num, so a caller that
    // starts a new match must set that count to 0 first. Category and brand are read from the
    // workspace and must be in place as well. Decoding waits until the statement is finished.
    LOG_INFO("DEVICE", "start");
    if (p_db == nullptr || p_data == nullptr) {
        LOG_ERROR("DEVICE", "error code %d", CC_ERR_MALFORMED);
        return CC_ERR_MALFORMED;
    }
    LOG_INFO("DEVICE", "n_item_num_old:%d", p_data->n_item_num);
    // The two integers are bound, never formatted into the statement.
    sqlite3_stmt *p_stmt = nullptr;
    // If preparing fails, p_stmt stays null and n_rc carries the error past the block to the check
    // below, where finalizing a null statement does nothing.
    int n_rc = sqlite3_prepare_v2(p_db, LOOKUP_SQL, -1, &p_stmt, nullptr);
    if (n_rc == SQLITE_OK) {
        sqlite3_bind_int(p_stmt, 1, static_cast<int32_t>(p_data->n_category_id));
        sqlite3_bind_int(p_stmt, 2, static_cast<int32_t>(p_data->n_brand_id));
        // The step runs before the count is tested. With the slots full, one more row may
        // therefore have been fetched, leaving SQLITE_ROW in n_rc although nothing went wrong. The
        // texts SQLite hands out last only until the next step, so database_callback has to copy
        // what it keeps.
        while ((n_rc = sqlite3_step(p_stmt)) == SQLITE_ROW && p_data->n_item_num < IR_CANDIDATE_MAX) {
            const char *arr_values[2];
            const char *arr_names[2];
            for (int i = 0; i < 2; i++) {
                arr_values[i] = reinterpret_cast<const char *>(sqlite3_column_text(p_stmt, i));
                arr_names[i] = sqlite3_column_name(p_stmt, i);
            }
            database_callback(p_data, 2, const_cast<char **>(arr_values), const_cast<char **>(arr_names));
        }
        if (n_rc == SQLITE_ROW)
            n_rc = SQLITE_DONE;  // the rows after the last candidate are not read
    }
    // The message is read before the statement is finalized, because it describes the latest call
    // on the connection and finalizing is such a call.
    if (n_rc != SQLITE_DONE) {
        LOG_ERROR("DEVICE", "SQL error: %s", sqlite3_errmsg(p_db));
        sqlite3_finalize(p_stmt);
        return CC_ERR_NOT_FOUND;
    }
    sqlite3_finalize(p_stmt);
    LOG_DEBUG("DEVICE", "Operation done successfully");
    LOG_DEBUG("DEVICE", "n_item_num_new:%d", p_data->n_item_num);
    // The results are not collected: a remote that cannot be decoded is simply excluded. The
    // lookup therefore succeeds as soon as the index had one row, even if no slot is usable, and
    // the next send then finds no candidate and answers -3.
    for (uint32_t i = 0; i < p_data->n_item_num; i++)
        p_decode(static_cast<int32_t>(i), p_data);
    if (p_data->n_item_num == 0) {
        LOG_ERROR("DEVICE", "#### no find database info , n_item_num = 0");
        return CC_ERR_NOT_FOUND;
    }
    LOG_INFO("DEVICE", "n_ret:%d", 0);
    return 0;
}

// ---- matching ------------------------------------------------------------------------

// Slots still in the match.
uint32_t pending_count(const ir_database_data_t *p_data) {
    // Counts flags 0 and 2 alike. A confirmed slot is still pending, because other remotes may
    // share the code that was confirmed and the next key has to tell them apart.
    uint32_t n_count = 0;
    for (uint32_t i = 0; i < p_data->n_item_num; i++)
        n_count += p_data->arr_ir_data[i].n_model_match_flag != 1 ? 1 : 0;
    return n_count;
}

// Excludes the current slot and every slot whose code of the key is the same.
void exclude_like_current(ir_database_data_t *p_data, uint8_t n_key) {
    // Remotes that share this code would send the same frame again, so one "no" removes them
    // together. With codes A, A, B and the first slot sent, slots 0 and 1 drop out and the next
    // send tries slot 2. The comparison uses the text of this key alone, whatever the other keys
    // hold.
    uint32_t c = p_data->n_current_match_index;
    const std::string str_sent = p_data->arr_ir_data[c].arr_ir_data[n_key];
    p_data->arr_ir_data[c].n_model_match_flag = 1;
    p_data->arr_ir_data[c].arr_key_match_flag[n_key] = 1;
    for (uint32_t i = 0; i < p_data->n_item_num; i++) {
        ir_data_t &st_slot = p_data->arr_ir_data[i];
        if (st_slot.arr_ir_data[n_key] == str_sent) {
            st_slot.arr_key_match_flag[n_key] = 1;
            st_slot.n_model_match_flag = 1;
        }
    }
}

// The number of confirmed keys has to exceed this value for a match to be accepted while several
// slots are still pending. Category 4 needs 11 confirmed keys and the default needs 14. It is the
// way out when the remaining remotes agree on what was tested.
uint32_t match_threshold(uint32_t n_category) {
    if (n_category == CATEGORY_AC)
        return 8;
    return n_category == 4 ? 10 : 13;
}

// Clearing the series id is what stops the match, since match_step_check refuses an empty one. The
// slots keep their contents, but with a count of 0 nothing walks them, and database_callback
// clears a slot before it is used again.
void match_end(ir_database_data_t *p_data) {
    p_data->str_series_id.clear();
    p_data->n_category_id = 0;
    p_data->n_brand_id = 0;
    p_data->n_item_num = 0;
    p_data->n_current_match_index = 0;
    p_data->n_current_match_key_id = 0;
}

void match_log(const ir_database_data_t *p_data, uint32_t n_ok_keys, int32_t n_ret, uint8_t n_result) {
    LOG_DEBUG("DEVICE",
              "n_item_num:%d n_current_match_index:%d n_current_match_key_id:%d n_pending_count:%d "
              "n_ok_key_count:%d",
              p_data->n_item_num, p_data->n_current_match_index, p_data->n_current_match_key_id,
              pending_count(p_data), n_ok_keys);
    LOG_DEBUG("DEVICE", "n_ret:%d p_result_code:%d", n_ret, n_result);
}

// ---- request parsing -----------------------------------------------------------------

typedef enum ir_key_kind_e {
    // Tested for presence alone: a value of another JSON type under the key passes and is then
    // read with json_int. IR_KEY_TEXT also demands a string.
    IR_KEY_NUMBER = 0,
    IR_KEY_TEXT = 1,
} ir_key_kind_e;

// One key that a request's elements must have. The tables below list them per route, and
// match_request does the checking.
typedef struct ir_route_key_stru_t {
    const char *p_key;
    ir_key_kind_e e_kind;
} ir_route_key_t;

// The caller passes the number of entries as a literal, so a key added to one of these tables is
// not checked until the count in its match_request call is raised too. All four keys are needed
// even when start is not 1 and the request merely stops the match.
const ir_route_key_t g_start_keys[] = {
    {"start", IR_KEY_NUMBER}, {"series_id", IR_KEY_TEXT}, {"category_id", IR_KEY_NUMBER}, {"brand_id", IR_KEY_NUMBER}};
const ir_route_key_t g_send_keys[] = {{"series_id", IR_KEY_TEXT}, {"ir_id", IR_KEY_NUMBER}, {"key_id", IR_KEY_NUMBER}};
const ir_route_key_t g_answer_keys[] = {
    {"series_id", IR_KEY_TEXT}, {"stable", IR_KEY_NUMBER}, {"key_id", IR_KEY_NUMBER}};
// As g_answer_keys, plus the id under which a confirmed air conditioner will be stored.
const ir_route_key_t g_ac_answer_keys[] = {{"series_id", IR_KEY_TEXT},
                                           {"stable", IR_KEY_NUMBER},
                                           {"key_id", IR_KEY_NUMBER},
                                           {"ir_ac_device_id", IR_KEY_TEXT}};

// Parses the request array and checks every element for the route's keys;
// the last element, or null with the code in *p_code (-5 text, element or
// key missing, an id not a string, no element; -18 not an array).
const mio_json *match_request(const std::string &w_data, const ir_route_key_t *p_keys, size_t n_keys,
                              mio_json **p_root, int32_t *p_code) {
    *p_root = json_parse(reinterpret_cast<const uint8_t *>(w_data.data()), w_data.size());
    // The parsed tree goes out through p_root in the failure cases too, and the caller must delete
    // it. The returned element points into that tree, so it may not be used after
    // match_code_answer or match_data_answer, which do the deleting.
    if (*p_root == nullptr) {
        LOG_ERROR("DEVICE", "error code %d", CC_ERR_MALFORMED);
        *p_code = CC_ERR_MALFORMED;
        return nullptr;
    }
    if (!cJSON_IsArray(*p_root)) {
        LOG_ERROR("DEVICE", "p_monitor_data not cJSON_Array");
        *p_code = CC_ERR_PARAM_RANGE;
        return nullptr;
    }
    int n_items = cJSON_GetArraySize(*p_root);
    LOG_INFO("DEVICE", "n_item_num = %d", n_items);
    const mio_json *p_last = nullptr;
    // A bad element anywhere refuses the whole request, but of several good ones the caller gets
    // the last. An array of three valid sends therefore sends one frame, that of the third
    // element.
    for (const mio_json *p_item = (*p_root)->child; p_item != nullptr; p_item = p_item->next) {
        for (size_t i = 0; i < n_keys; i++) {
            const mio_json *p_value = cJSON_GetObjectItem(p_item, p_keys[i].p_key);
            if (p_value == nullptr || (p_keys[i].e_kind == IR_KEY_TEXT && !cJSON_IsString(p_value))) {
                LOG_ERROR("DEVICE", "error code %d", CC_ERR_MALFORMED);
                *p_code = CC_ERR_MALFORMED;
                return nullptr;
            }
        }
        p_last = p_item;
    }
    if (p_last == nullptr) {
        LOG_ERROR("DEVICE", "error code %d", CC_ERR_MALFORMED);
        *p_code = CC_ERR_MALFORMED;
    }
    return p_last;
}

// The series and key checks of a send or an answer: 0, or -3 when no match
// with candidates runs under that id or the key is out of range.
int32_t match_step_check(const mio_json *p_item) {
    // Shared by the send and both kinds of answer, so a client that still holds the id of a
    // replaced or finished match cannot disturb the current one.
    std::string str_series = json_text(p_item, "series_id");
    // The test for an empty stored id is needed because a stopped match has one, and a request
    // with an empty series_id would otherwise be equal to it.
    if (g_st_ir_data.str_series_id.empty() || str_series != g_st_ir_data.str_series_id) {
        LOG_ERROR("DEVICE", "str_series_id err old:%s new:%s", g_st_ir_data.str_series_id.c_str(),
                  str_series.c_str());
        return CC_ERR_NOT_FOUND;
    }
    int32_t n_key = json_int(p_item, "key_id");
    // The key becomes an index into the slot's codes and flags, so it has to lie between 0 and
    // IR_KEY_NUM - 1. The check also applies to air conditioners, although their send then uses
    // key 0 whatever was asked.
    if (n_key < 0 || n_key >= IR_KEY_NUM) {
        LOG_ERROR("DEVICE", "p_key_id err [%d]", n_key);
        return CC_ERR_NOT_FOUND;
    }
    // Reached when the id is right but its start found no rows: ir_intelligent_match stores the id
    // before the lookup and leaves it there when the lookup fails.
    if (g_st_ir_data.n_item_num == 0) {
        LOG_ERROR("DEVICE", "ir match err");
        return CC_ERR_NOT_FOUND;
    }
    return 0;
}

// Common exit of requests without a data object. It deletes the request tree, so values taken from
// an element must have been copied before. A null tree is accepted, as cJSON_Delete ignores it.
int32_t match_code_answer(int32_t n_code, mio_json *p_root, std::string *r_data) {
    cJSON_Delete(p_root);
    json_code_answer(n_code, "ok", r_data);
    LOG_INFO("DEVICE", "end ret :%d", n_code);
    return n_code;
}

// The same exit for answers that carry data. The object is passed on even with an error code, so
// the client can get a result value next to the code.
int32_t match_data_answer(int32_t n_code, mio_json *p_data, mio_json *p_root, std::string *r_data) {
    cJSON_Delete(p_root);
    json_data_answer(p_data, n_code, "ok", r_data);
    LOG_INFO("DEVICE", "end ret :%d", n_code);
    return n_code;
}

// ---- air-conditioner lists -----------------------------------------------------------

typedef struct ir_ac_field_stru_t {
    // One line of the list files. Exactly one of the three member pointers is set, and it also
    // tells the type: text is tried first, then the 32-bit number, else the 8-bit one. ac_write
    // and ac_from_json both walk the table, so a new field needs one row to be saved and loaded.
    const char *p_key;
    uint32_t ir_ac_device_data_t::*p_u32;
    uint8_t ir_ac_device_data_t::*p_u8;
    std::string ir_ac_device_data_t::*p_text;
    // Set for a field that exists in the order file alone. It is left out when the device list is
    // written or read.
    bool b_order_only;
} ir_ac_field_t;

// File format of both lists, in key order.
const ir_ac_field_t g_ac_fields[] = {
    {"n_category_id", &ir_ac_device_data_t::n_category_id, nullptr, nullptr, false},
    {"n_brand_id", &ir_ac_device_data_t::n_brand_id, nullptr, nullptr, false},
    {"str_ir_file_name", nullptr, nullptr, &ir_ac_device_data_t::str_ir_file_name, false},
    {"n_ir_hex_encode", nullptr, &ir_ac_device_data_t::n_ir_hex_encode, nullptr, false},
    {"str_device_id", nullptr, nullptr, &ir_ac_device_data_t::str_device_id, false},
    {"str_order_device_id", nullptr, nullptr, &ir_ac_device_data_t::str_order_device_id, true},
    {"n_order_id", &ir_ac_device_data_t::n_order_id, nullptr, nullptr, false},
    {"n_power_state", nullptr, &ir_ac_device_data_t::n_power_state, nullptr, false},
    {"n_ac_mode", nullptr, &ir_ac_device_data_t::n_ac_mode, nullptr, false},
    {"n_temp", nullptr, &ir_ac_device_data_t::n_temp, nullptr, false},
    {"n_wind_speed", nullptr, &ir_ac_device_data_t::n_wind_speed, nullptr, false},
    {"n_swing_mode", nullptr, &ir_ac_device_data_t::n_swing_mode, nullptr, false},
    {"n_wind_direction", nullptr, &ir_ac_device_data_t::n_wind_direction, nullptr, false},
    {"n_ac_wind_dir", nullptr, &ir_ac_device_data_t::n_ac_wind_dir, nullptr, false},
};

// Range of one state value of a command, checked on the request's whole
// integer and again on the stored record before a frame is built.
typedef struct ir_ac_range_stru_t {
    // The request key that carries the value. The stored field below it has another name, for
    // example ac_temperature and n_temp.
    const char *p_key;
    uint8_t ir_ac_device_data_t::*p_field;
    int32_t n_min;
    int32_t n_max;
    const char *p_error;
} ir_ac_range_t;

// The position of a row is also the position of its value in ir_ac_command_t::arr_values. The last
// row has to stay ac_wind_dir, because AC_WIND_DIR_RANGE takes the last index as the key that may
// be missing; a new row goes before it.
const ir_ac_range_t g_ac_ranges[] = {
    {"ac_power", &ir_ac_device_data_t::n_power_state, 0, 1, "p_data->n_power_state error"},
    {"ac_temperature", &ir_ac_device_data_t::n_temp, 16, 30, "p_data->n_temp error"},
    {"ac_mode", &ir_ac_device_data_t::n_ac_mode, 0, 4, "p_data->n_ac_mode error"},
    {"ac_swing_switch", &ir_ac_device_data_t::n_swing_mode, 0, 1, "p_data->n_swing_mode error"},
    {"ac_wind_speed", &ir_ac_device_data_t::n_wind_speed, 0, 3, "p_data->n_wind_speed error"},
    {"ac_wind_dir", &ir_ac_device_data_t::n_ac_wind_dir, 0, 1, "p_data->n_ac_wind_dir error"},
};

// Selects which id identifies an entry, so the search and both ways of adding serve the device
// list and the order list with the same code.
typedef std::string ir_ac_device_data_t::*ir_ac_key_t;

// A linear search that gives the first match, or end() when there is none. The iterator is good
// until the list is next added to, erased from or sorted.
ir_ac_device_list_t::iterator ac_find(ir_ac_device_list_t *p_list, ir_ac_key_t p_key, const std::string &str_id) {
    return std::find_if(p_list->begin(), p_list->end(),
                        [&](const ir_ac_device_data_t &st_entry) { return st_entry.*p_key == str_id; });
}

int32_t ac_write(const ir_ac_device_list_t &arr_list, bool b_order, const std::string &str_path) {
    LOG_INFO("DEVICE", "start");
    // The complete tree is built in memory before the file is touched. If one object or field
    // cannot be created, the function leaves with an error and the file on disk stays as it was.
    mio_json *p_array = cJSON_CreateArray();
    bool b_ok = p_array != nullptr;
    for (const ir_ac_device_data_t &st_entry : arr_list) {
        mio_json *p_obj = b_ok ? cJSON_CreateObject() : nullptr;
        b_ok = p_obj != nullptr && json_add_to_array(p_array, p_obj);
        for (const ir_ac_field_t &st_field : g_ac_fields) {
            // After the first failure the remaining fields and entries are passed over without
            // touching p_obj, which may be null by then.
            if (!b_ok)
                break;
            if (st_field.b_order_only && !b_order)
                continue;
            if (st_field.p_text != nullptr)
                b_ok = json_add_text(p_obj, st_field.p_key, st_entry.*st_field.p_text);
            else if (st_field.p_u32 != nullptr)
                b_ok = json_add_number(p_obj, st_field.p_key, st_entry.*st_field.p_u32);
            else
                b_ok = json_add_number(p_obj, st_field.p_key, st_entry.*st_field.p_u8);
        }
    }
    if (!b_ok) {
        cJSON_Delete(p_array);
        LOG_ERROR("DEVICE", "error code %d", CC_ERR_MISSING_ARG);
        return CC_ERR_MISSING_ARG;
    }
    // The backup name must be formed as in ac_load, which falls back to it when the main file
    // cannot be read.
    std::string str_bak = str_path + ".bak";
    Control_Module::get_instance().write_data_to_json(p_array, str_path.c_str(), str_bak.c_str());
    cJSON_Delete(p_array);
    LOG_INFO("DEVICE", "end:%d", 0);
    return 0;
}

// Add with replacement and the length limit, keyed by p_key.
int32_t ac_add(ir_ac_device_data_t *p_data, ir_ac_device_list_t *p_list, ir_ac_key_t p_key, const char *p_exist) {
    LOG_DEBUG("DEVICE", "start");
    if (p_data == nullptr || p_list == nullptr) {
        LOG_ERROR("DEVICE", "error code %d", CC_ERR_MALFORMED);
        return CC_ERR_MALFORMED;
    }
    // An entry with the same id is removed and the new one goes to the end, so adding it again
    // also makes it the newest. With ids a, b, c at orders 0, 1, 2, adding b again leaves a at 0,
    // c at 1 and the new b at 2.
    ir_ac_device_list_t::iterator it_old = ac_find(p_list, p_key, p_data->*p_key);
    if (it_old != p_list->end()) {
        LOG_INFO("DEVICE", p_exist, (p_data->*p_key).c_str());
        p_list->erase(it_old);
        ir_ac_device_sort(p_list);
    }
    // The front has the lowest order number and is therefore the entry added longest ago. Sorting
    // afterwards closes the gap at 0, so that the size of the list is again the next free number.
    if (p_list->size() > IR_AC_LIST_LIMIT) {
        LOG_DEBUG("DEVICE", "size:%d > [%d] delete deviceId:%s ", static_cast<int>(p_list->size()), IR_AC_LIST_LIMIT,
                  p_list->front().str_device_id.c_str());
        p_list->erase(p_list->begin());
        ir_ac_device_sort(p_list);
    }
    // Written into the caller's record as well, before the copy is stored. Whatever number the
    // record brought along, such as that of the template an order device is copied from, is
    // replaced.
    p_data->n_order_id = static_cast<uint32_t>(p_list->size());
    p_list->push_back(*p_data);
    LOG_DEBUG("DEVICE", "n_ret:%d", 0);
    return 0;
}

// Adding while a list file is loaded. It keeps the order number read from the file, applies no
// length limit and writes nothing back. If an id occurs twice, the first entry stays and the later
// one is refused with -3.
int32_t ac_init_add(ir_ac_device_data_t *p_data, ir_ac_device_list_t *p_list, ir_ac_key_t p_key) {
    if (p_data == nullptr || p_list == nullptr) {
        LOG_ERROR("DEVICE", "error code %d", CC_ERR_MALFORMED);
        return CC_ERR_MALFORMED;
    }
    if (ac_find(p_list, p_key, p_data->*p_key) != p_list->end()) {
        LOG_ERROR("DEVICE", "deviceId:%s exist", (p_data->*p_key).c_str());
        return CC_ERR_NOT_FOUND;
    }
    p_list->push_back(*p_data);
    return 0;
}

// A record from one element of a list file.
ir_ac_device_data_t ac_from_json(const mio_json *p_item, bool b_order) {
    // Values are narrowed to their field here without a range check. ir_ac_data_send_process makes
    // up for it by checking the stored state again before it builds a frame.
    ir_ac_device_data_t st_entry;
    for (const ir_ac_field_t &st_field : g_ac_fields) {
        if (st_field.b_order_only && !b_order)
            continue;
        if (st_field.p_text != nullptr)
            st_entry.*st_field.p_text = json_text(p_item, st_field.p_key);
        else if (st_field.p_u32 != nullptr)
            st_entry.*st_field.p_u32 = static_cast<uint32_t>(json_int(p_item, st_field.p_key));
        else
            st_entry.*st_field.p_u8 = static_cast<uint8_t>(json_int(p_item, st_field.p_key));
    }
    // This value is not in g_ac_fields and so is not saved. After a restart an entry begins with
    // 1, the same value that the sending code puts in place of a 0.
    st_entry.n_ac_wind_dir_cache = 1;
    return st_entry;
}

// Loads one list file; false when neither it nor its backup can be read.
bool ac_load(const std::string &str_path, bool b_order, ir_ac_device_list_t *p_list) {
    std::string str_bak = str_path + ".bak";
    // The backup path goes along so that a damaged or missing main file need not lose the list.
    // False tells that neither gave any JSON.
    mio_json *p_data = Control_Module::get_instance().read_data_from_json(str_path.c_str(), str_bak.c_str(), nullptr);
    if (p_data == nullptr)
        return false;
    // Content that is valid JSON but no array adds nothing and still counts as read. Refused
    // duplicates are passed over in the same way, without ending the load.
    if (cJSON_IsArray(p_data)) {
        for (const mio_json *p_item = p_data->child; p_item != nullptr; p_item = p_item->next) {
            ir_ac_device_data_t st_entry = ac_from_json(p_item, b_order);
            if (b_order)
                ir_ac_device_order_init_add(&st_entry, p_list);
            else
                ir_ac_device_init_add(&st_entry, p_list);
        }
    }
    // Has to follow the loop, because the entries come in file order with their saved numbers.
    // Sorting also renumbers them without gaps, which ac_add depends on when it uses the list size
    // as the next number.
    ir_ac_device_sort(p_list);
    cJSON_Delete(p_data);
    return true;
}

// The state of an order device as the query answers it.
bool ac_state_add(mio_json *p_obj, const ir_ac_device_data_t &st_entry) {
    return json_add_number(p_obj, "ac_mode", st_entry.n_ac_mode) &&
           json_add_number(p_obj, "ac_power", st_entry.n_power_state) &&
           json_add_number(p_obj, "ac_temperature", st_entry.n_temp) &&
           json_add_number(p_obj, "ac_swing_switch", st_entry.n_swing_mode) &&
           json_add_number(p_obj, "ac_wind_speed", st_entry.n_wind_speed);
}

// ---- air-conditioner sending ----------------------------------------------------------

// One command of an ir_ac_send request, read whole before anything changes.
typedef struct ir_ac_command_stru_t {
    std::string str_device_id;
    std::string str_order_device_id;
    // Kept as wide as the JSON integer until ac_command_check has passed. An ac_temperature of 282
    // narrowed to eight bits at once would look like a valid 26; here it is still 282 and gets
    // refused.
    int32_t arr_values[sizeof(g_ac_ranges) / sizeof(g_ac_ranges[0])] = {};
    uint32_t n_port = 0;
} ir_ac_command_t;

const size_t AC_RANGE_NUM = sizeof(g_ac_ranges) / sizeof(g_ac_ranges[0]);
const size_t AC_WIND_DIR_RANGE = AC_RANGE_NUM - 1;  // the optional key

// Reads the command's keys: 0, -5 element, id (missing or not a string),
// state key or port missing, -3 no AC device with that id.
int32_t ac_command_read(const mio_json *p_item, ir_ac_command_t *p_cmd) {
    if (p_item == nullptr || !json_string(p_item, "ir_ac_device_id", &p_cmd->str_device_id)) {
        LOG_ERROR("DEVICE", "error code %d", CC_ERR_MALFORMED);
        return CC_ERR_MALFORMED;
    }
    // Looked up here, before anything else of the command is used, so that ac_order_device may
    // take the entry without testing for end(). Both run under the same lock, and nothing between
    // them removes an entry.
    if (ac_find(&g_ir_data_list, &ir_ac_device_data_t::str_device_id, p_cmd->str_device_id) == g_ir_data_list.end()) {
        LOG_ERROR("DEVICE", "deviceId:%s not exist", p_cmd->str_device_id.c_str());
        return CC_ERR_NOT_FOUND;
    }
    if (!json_string(p_item, "ir_order_device_id", &p_cmd->str_order_device_id)) {
        LOG_ERROR("DEVICE", "error code %d", CC_ERR_MALFORMED);
        return CC_ERR_MALFORMED;
    }
    for (size_t i = 0; i < AC_RANGE_NUM; i++) {
        const mio_json *p_value = cJSON_GetObjectItem(p_item, g_ac_ranges[i].p_key);
        // A command without ac_wind_dir is accepted and counts as 0, which lies inside the range
        // of that row. The other state keys have no default and their absence refuses the command.
        if (p_value == nullptr && i != AC_WIND_DIR_RANGE) {
            LOG_ERROR("DEVICE", "error code %d", CC_ERR_MALFORMED);
            return CC_ERR_MALFORMED;
        }
        p_cmd->arr_values[i] = p_value != nullptr ? p_value->valueint : 0;
    }
    const mio_json *p_port = cJSON_GetObjectItem(p_item, "ir_id");
    if (p_port == nullptr) {
        LOG_ERROR("DEVICE", "error code %d", CC_ERR_MALFORMED);
        return CC_ERR_MALFORMED;
    }
    // The same port form that ir_frame_send splits into slot and connector.
    p_cmd->n_port = static_cast<uint32_t>(p_port->valueint);
    return 0;
}

// -2 with the value's message when one value of the command is out of range.
int32_t ac_command_check(const ir_ac_command_t &st_cmd) {
    // Stops at the first value out of range, so the log names one problem per command. The limits
    // themselves are allowed: 16 and 30 degrees both pass.
    for (size_t i = 0; i < AC_RANGE_NUM; i++) {
        if (st_cmd.arr_values[i] < g_ac_ranges[i].n_min || st_cmd.arr_values[i] > g_ac_ranges[i].n_max) {
            LOG_ERROR("DEVICE", "%s", g_ac_ranges[i].p_error);
            return AC_ERR_STATE;
        }
    }
    return 0;
}

// The order device of the command, created from its AC device on first use;
// end() when the add fails (*p_code).
ir_ac_device_list_t::iterator ac_order_device(const ir_ac_command_t &st_cmd, int32_t *p_code) {
    // An order device that exists is returned as stored, with the state of its last command. The
    // template is consulted for a new one alone.
    ir_ac_device_list_t::iterator it_order =
        ac_find(&g_ir_device_list, &ir_ac_device_data_t::str_order_device_id, st_cmd.str_order_device_id);
    if (it_order != g_ir_device_list.end())
        return it_order;
    // Dereferenced without a test because ac_command_read has already found this id. It is a copy:
    // the new order device takes over the code file and its encoding, and later commands change
    // its state without touching the template.
    ir_ac_device_data_t st_new =
        *ac_find(&g_ir_data_list, &ir_ac_device_data_t::str_device_id, st_cmd.str_device_id);
    st_new.str_order_device_id = st_cmd.str_order_device_id;
    *p_code = ir_ac_device_order_add(&st_new, &g_ir_device_list);
    // The add has saved the order file by the time it succeeds. On failure the caller sees end()
    // and finds the reason in *p_code, which is left alone when the device already existed.
    if (*p_code < 0) {
        LOG_ERROR("DEVICE", "error code %d", *p_code);
        return g_ir_device_list.end();
    }
    // the add moves entries: look it up again
    return ac_find(&g_ir_device_list, &ir_ac_device_data_t::str_order_device_id, st_cmd.str_order_device_id);
}

}  // namespace

// ---- code texts and paths --------------------------------------------------------------

std::string ir_code_text(const uint16_t *p_durations, uint32_t n_count) {
    // The text form of exactly the bytes that an IR send carries, so decoding it gives the payload
    // back without another conversion of units.
    return interface_base64_encode(ir_frame_bytes(p_durations, n_count));
}

// Builds the path of a code file from the name in the index or in a saved record. A name such as
// "12_a" gives irda_12_a.bin in the binaries directory. As a slash is not among the permitted
// characters, the result cannot point into another directory. *p_path is not changed when the name
// is refused.
bool ir_code_file_path(const std::string &str_name, std::string *p_path) {
    if (str_name.empty() || str_name == "." || str_name == "..")
        return false;
    for (char c : str_name) {
        bool b_plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                       c == '.' || c == '-';
        if (!b_plain)
            return false;
    }
    *p_path = board_path(BP_IRDB_BINARIES_DIR) + "irda_" + str_name + ".bin";
    return true;
}

// ---- index and candidates -----------------------------------------------------------------

int32_t Device::ir_sqlite3_init(const char *p_path) {
    LOG_INFO("DEVICE", "start");
    if (p_path == nullptr) {
        LOG_ERROR("DEVICE", "error code %d", CC_ERR_MALFORMED);
        return CC_ERR_MALFORMED;
    }
    std::lock_guard<std::mutex> guard(g_ir_database_lock);
    // Read-only: the index is data supplied with the product.
    int32_t n_ret = sqlite3_open_v2(p_path, &p_database_fb, SQLITE_OPEN_READONLY, nullptr);
    // SQLite normally hands out a connection even when opening fails, which is why the message can
    // be read from it. The return value is SQLite's own code, where 0 means success, and not one
    // of the CC_ERR values used elsewhere.
    if (n_ret != SQLITE_OK) {
        LOG_ERROR("DEVICE", "Can't open database: %s", sqlite3_errmsg(p_database_fb));
    } else {
        LOG_DEBUG("DEVICE", "Opened database successfully");
    }
    LOG_INFO("DEVICE", "n_ret:%d", n_ret);
    return n_ret;
}

// Takes one index row into the next free slot. It has the form of a sqlite3_exec callback, for
// which a value other than 0 would stop the query, so it returns 0 even for a row it ignores.
int32_t database_callback(void *p_data, int n_columns, char **p_values, char **p_names) {
    ir_database_data_t *p_ws = static_cast<ir_database_data_t *>(p_data);
    // Keeps the index within the slot array whoever the caller is; database_find stops at the same
    // limit by itself.
    if (p_ws->n_item_num >= IR_CANDIDATE_MAX)
        return 0;
    ir_data_t &st_slot = p_ws->arr_ir_data[p_ws->n_item_num];
    // Slots are reused from one match to the next. Without this, key codes, flags and capabilities
    // of an earlier remote would show through wherever the new one sets nothing, for instance in
    // keys other than 0 of an air conditioner.
    candidate_clear(&st_slot);
    st_slot.str_path_name = n_columns > 0 && p_values[0] != nullptr ? p_values[0] : "NULL";
    // Text that is not a number gives 0, the same as a null column. The value is passed to the
    // decoder when the file is opened and is later copied into the stored device.
    st_slot.n_ir_hex_encode =
        n_columns > 1 && p_values[1] != nullptr ? static_cast<uint8_t>(std::strtol(p_values[1], nullptr, 10)) : 0;
    // Counted once the slot is filled. The logging below no longer affects the slot.
    p_ws->n_item_num++;
    for (int i = 0; i < n_columns; i++) {
        LOG_PRINTF(SDK_LOG_LEVEL_ERROR, "DEVICE", "%s = %s\n", p_names[i],
                   p_values[i] != nullptr ? p_values[i] : "NULL");
    }
    LOG_PRINTF(SDK_LOG_LEVEL_ERROR, "DEVICE", "\n");
    return 0;
}

// Lookup for remotes with fixed key codes: the slots get a code for each of the IR_KEY_NUM keys.
int32_t ir_database_find_process(sqlite3 *p_db, ir_database_data_t *p_data) {
    return database_find(p_db, p_data, ir_data_get_process);
}

// Lookup for air conditioners: the slots get their capabilities and a single test frame, since the
// code of such a remote depends on the full state and not on a key alone.
int32_t ir_ac_database_find_process(sqlite3 *p_db, ir_database_data_t *p_data) {
    return database_find(p_db, p_data, ir_ac_data_get_process);
}

// n_index must be below n_item_num, as it is used without a check. The decoder's file is opened
// and closed within the call, so the slots can be processed one after another.
int32_t ir_data_get_process(int32_t n_index, ir_database_data_t *p_data) {
    LOG_DEBUG("DEVICE", "start");
    if (p_data == nullptr) {
        LOG_ERROR("DEVICE", "error code %d", CC_ERR_MALFORMED);
        return CC_ERR_MALFORMED;
    }
    ir_data_t &st_slot = p_data->arr_ir_data[n_index];
    if (!candidate_open(p_data, st_slot, static_cast<uint8_t>(p_data->n_category_id)))
        return CC_ERR_NOT_FOUND;
    // Must come before the keys are decoded: candidate_key raises the flag to 1 for a key without
    // a code, and lowering it afterwards would bring an excluded remote back. The null below
    // stands for the state that just air conditioners need.
    st_slot.n_model_match_flag = 0;
    for (uint8_t k = 0; k < IR_KEY_NUM; k++)
        candidate_key(&st_slot, k, nullptr);
    ir_close();
    LOG_DEBUG("DEVICE", "n_ret:%d", 0);
    return 0;
}

// Reads the capabilities first and the test frame second, both from the same open file. If a
// capability query fails the remote is dropped, because its modes and temperatures could not be
// told to the client after a match.
int32_t ir_ac_data_get_process(int32_t n_index, ir_database_data_t *p_data) {
    LOG_DEBUG("DEVICE", "start");
    if (p_data == nullptr) {
        LOG_ERROR("DEVICE", "error code %d", CC_ERR_MALFORMED);
        return CC_ERR_MALFORMED;
    }
    ir_data_t &st_slot = p_data->arr_ir_data[n_index];
    if (!candidate_open(p_data, st_slot, CATEGORY_AC))
        return CC_ERR_NOT_FOUND;
    st_slot.n_model_match_flag = 0;
    if (!candidate_ac_capabilities(&st_slot)) {
        st_slot.n_model_match_flag = 1;
        ir_close();
        return CC_ERR_NOT_FOUND;
    }
    // The test frame: key 0 (power) in a fixed state, on, 26 degrees, cool,
    // swing, automatic speed.
    t_remote_ac_status st_status;
    // Clears the members that are not assigned below, so the frame does not depend on what was on
    // the stack. Frames of different remotes stay comparable because they are made for one
    // identical state.
    std::memset(&st_status, 0, sizeof(st_status));
    st_status.ac_power = AC_POWER_ON;
    // Ten steps above 16, so 26 degrees. ir_ac_data_send_process subtracts the same 16 from the
    // stored temperature.
    st_status.ac_temp = static_cast<t_ac_temperature>(10);
    st_status.ac_mode = static_cast<t_ac_mode>(0);
    st_status.ac_wind_dir = AC_SWING_ON;
    st_status.ac_wind_speed = AC_WS_AUTO;
    // Key 0 is the one code an air-conditioner slot ever gets. The answer step compares this text
    // between slots, so remotes with the same test frame are excluded together.
    candidate_key(&st_slot, 0, &st_status);
    ir_close();
    LOG_DEBUG("DEVICE", "n_ret:%d", 0);
    return 0;
}

// ---- matching -------------------------------------------------------------------------------

int32_t get_ir_match_data(ir_database_data_t *p_data, uint8_t n_key, std::string *p_code) {
    if (p_data == nullptr || p_code == nullptr) {
        LOG_ERROR("DEVICE", "error code %d", CC_ERR_MALFORMED);
        return CC_ERR_MALFORMED;
    }
    // Finds the slot to try next and remembers it together with the key, because the answer names
    // neither slot nor code and is judged against what is stored here. Asking again without an
    // answer in between gives the same slot. After a "no" the excluded slots are passed over, and
    // after a "yes" the confirmed slot is found again for the next key.
    for (uint32_t i = 0; i < p_data->n_item_num; i++) {
        if (p_data->arr_ir_data[i].n_model_match_flag == 1)
            continue;
        p_data->n_current_match_index = i;
        p_data->n_current_match_key_id = n_key;
        *p_code = p_data->arr_ir_data[i].arr_ir_data[n_key];
        LOG_DEBUG("DEVICE", "n_current_match_index:%d n_current_match_key_id:%d data:%s", i, n_key,
                  p_code->c_str());
        return 0;
    }
    LOG_ERROR("DEVICE", "ir match err");
    return CC_ERR_NOT_FOUND;
}

// Judges the user's answer to the code sent last, so a send has to come before it. *p_result
// becomes 0 to go on, 1 for a match and 2 when no candidate is left. Example for key 0 with codes
// A, A, B: "yes" to A excludes the third slot and gives 0, as two remain. If key 1 then has codes
// C and D, "yes" to C leaves one slot and gives 1.
int32_t ir_match_process(ir_database_data_t *p_data, uint8_t n_answer, uint8_t *p_result) {
    if (p_data == nullptr || p_result == nullptr) {
        LOG_ERROR("DEVICE", "error code %d", CC_ERR_MALFORMED);
        return CC_ERR_MALFORMED;
    }
    uint32_t c = p_data->n_current_match_index;
    uint8_t k = p_data->n_current_match_key_id;
    uint32_t n_ok_keys = 0;
    if (n_answer == 1) {
        const std::string str_sent = p_data->arr_ir_data[c].arr_ir_data[k];
        for (uint32_t i = 0; i < p_data->n_item_num; i++) {
            ir_data_t &st_slot = p_data->arr_ir_data[i];
            // The device reacted, so remotes that send something else for this key cannot be the
            // right one. A slot with the same code is confirmed unless an earlier key excluded it;
            // such a slot stays out.
            if (st_slot.arr_ir_data[k] != str_sent) {
                st_slot.arr_key_match_flag[k] = 1;
                st_slot.n_model_match_flag = 1;
            } else if (st_slot.n_model_match_flag != 1) {
                st_slot.arr_key_match_flag[k] = 2;
                st_slot.n_model_match_flag = 2;
            }
        }
        // Counted on the slot that was sent, over the whole match, as the flags of earlier keys
        // are kept. Confirming the same key twice therefore counts once.
        for (uint32_t n = 0; n < IR_KEY_NUM; n++)
            n_ok_keys += p_data->arr_ir_data[c].arr_key_match_flag[n] == 2 ? 1 : 0;
        if (pending_count(p_data) == 1 || n_ok_keys > match_threshold(p_data->n_category_id))
            *p_result = 1;
        else
            *p_result = 0;
    } else {
        // For a "no" the slots that are left have not been shown to work, so even a single one
        // gives 0 and is still to be tried. Once the last has been refused the result is 2.
        exclude_like_current(p_data, k);
        *p_result = pending_count(p_data) == 0 ? 2 : 0;
    }
    match_log(p_data, n_ok_keys, 0, *p_result);
    return 0;
}

// Air conditioners have one test frame, so a "yes" settles the match at once, even if other slots
// with the same frame are pending; the slot sent last is taken. A "no" narrows the slots as for
// other remotes. The key is set to 0 because that is where the frame is stored.
int32_t ir_ac_match_process(ir_database_data_t *p_data, uint8_t n_answer, uint8_t *p_result) {
    if (p_data == nullptr || p_result == nullptr) {
        LOG_ERROR("DEVICE", "error code %d", CC_ERR_MALFORMED);
        return CC_ERR_MALFORMED;
    }
    p_data->n_current_match_key_id = 0;
    if (n_answer == 1) {
        *p_result = 1;
    } else {
        exclude_like_current(p_data, 0);
        *p_result = pending_count(p_data) == 0 ? 2 : 0;
    }
    match_log(p_data, 0, 0, *p_result);
    return 0;
}

// Starts a match, or ends the current one when start is not 1. A start replaces a running match
// without asking, since there is one workspace. The codes are not part of the answer: the client
// next asks for a send, then reports whether the device reacted.
int32_t Device::ir_intelligent_match(const std::string &w_data, std::string *r_data) {
    LOG_INFO("DEVICE", "start");
    std::lock_guard<std::mutex> guard(g_ir_database_lock);
    LOG_INFO("DEVICE", "in_data.size:%d", static_cast<int>(w_data.size()));
    mio_json *p_root = nullptr;
    int32_t n_code = 0;
    const mio_json *p_item = match_request(w_data, g_start_keys, 4, &p_root, &n_code);
    if (p_item == nullptr)
        return match_code_answer(n_code, p_root, r_data);
    if (json_int(p_item, "start") != 1) {
        match_end(&g_st_ir_data);
        return match_code_answer(0, p_root, r_data);
    }
    std::string str_series = json_text(p_item, "series_id");
    // An empty id is refused because it is the mark of no match running. It is tested before the
    // workspace is changed, so this refusal leaves a running match as it was.
    if (str_series.empty()) {
        LOG_ERROR("DEVICE", "error code %d", CC_ERR_MALFORMED);
        return match_code_answer(CC_ERR_MALFORMED, p_root, r_data);
    }
    g_st_ir_data.str_series_id = str_series;
    g_st_ir_data.n_category_id = static_cast<uint32_t>(json_int(p_item, "category_id"));
    g_st_ir_data.n_brand_id = static_cast<uint32_t>(json_int(p_item, "brand_id"));
    // The lookup appends after n_item_num, so without this the new candidates would follow those
    // of the previous match. Index and key go back as well, because they refer to the old slots.
    g_st_ir_data.n_item_num = 0;
    g_st_ir_data.n_current_match_index = 0;
    g_st_ir_data.n_current_match_key_id = 0;
    sqlite3 *p_db = get_instance().p_database_fb;
    n_code = g_st_ir_data.n_category_id == CATEGORY_AC ? ir_ac_database_find_process(p_db, &g_st_ir_data)
                                                       : ir_database_find_process(p_db, &g_st_ir_data);
    return match_code_answer(n_code, p_root, r_data);
}

// Sends the code of the next candidate for one key. It does not narrow the match: the slot stays
// in until an answer arrives, so a client may repeat the send if the user was not looking.
int32_t Device::ir_intelligent_data_send(const std::string &w_data, std::string *r_data) {
    LOG_INFO("DEVICE", "start");
    std::lock_guard<std::mutex> guard(g_ir_database_lock);
    mio_json *p_root = nullptr;
    int32_t n_code = 0;
    const mio_json *p_item = match_request(w_data, g_send_keys, 3, &p_root, &n_code);
    if (p_item == nullptr)
        return match_code_answer(n_code, p_root, r_data);
    if ((n_code = match_step_check(p_item)) != 0)
        return match_code_answer(n_code, p_root, r_data);
    // An air-conditioner slot has a code under key 0 alone, so the requested key is overridden.
    // For other remotes the range was checked just above, and the narrowing keeps the value.
    uint8_t n_key = g_st_ir_data.n_category_id == CATEGORY_AC ? 0 : static_cast<uint8_t>(json_int(p_item, "key_id"));
    std::string str_code;
    if ((n_code = get_ir_match_data(&g_st_ir_data, n_key, &str_code)) != 0)
        return match_code_answer(n_code, p_root, r_data);
    // The stored text already holds the units of 10 us, so decoding the base64 is enough and the
    // durations are not divided a second time.
    n_code = ir_frame_send(static_cast<uint32_t>(json_int(p_item, "ir_id")), interface_base64_decode(str_code));
    return match_code_answer(n_code, p_root, r_data);
}

// Takes the answer for a remote with fixed keys. The data object has "result" and a list "ir_data"
// that stays empty until the match is confirmed; then it holds the code of each key, so the client
// can keep the remote and send without the index.
int32_t Device::ir_result_data_match_process(const std::string &w_data, std::string *r_data) {
    LOG_INFO("DEVICE", "start");
    std::lock_guard<std::mutex> guard(g_ir_database_lock);
    mio_json *p_root = nullptr;
    int32_t n_code = 0;
    uint8_t n_result = 0;
    mio_json *p_data = cJSON_CreateObject();
    mio_json *p_list = p_data != nullptr ? json_add_array(p_data, "ir_data") : nullptr;
    const mio_json *p_item = match_request(w_data, g_answer_keys, 3, &p_root, &n_code);
    if (p_list == nullptr) {
        n_code = CC_ERR_MALFORMED;
    } else if (p_item != nullptr && (n_code = match_step_check(p_item)) == 0) {
        ir_match_process(&g_st_ir_data, static_cast<uint8_t>(json_int(p_item, "stable")), &n_result);
        const ir_data_t &st_slot = g_st_ir_data.arr_ir_data[g_st_ir_data.n_current_match_index];
        // Category 4 answers keys 0 to 10, the same 11 keys that match_threshold requires for it.
        // Other categories answer all keys.
        uint32_t n_keys = g_st_ir_data.n_category_id == 4 ? 11 : IR_KEY_NUM;
        for (uint32_t k = 0; n_result == 1 && k < n_keys; k++) {
            mio_json *p_key = cJSON_CreateObject();
            if (!json_add_to_array(p_list, p_key) || !json_add_number(p_key, "key_id", k) ||
                !json_add_text(p_key, "ir_data", st_slot.arr_ir_data[k]))
                n_code = CC_ERR_MALFORMED;
        }
        // Comes after the codes have been copied, because it sets the current index back to 0.
        // Results 1 and 2 both end the match; with 0 it goes on and the client sends again.
        if (n_result != 0)
            match_end(&g_st_ir_data);
    }
    if (p_data != nullptr && !json_add_number(p_data, "result", n_result))
        n_code = CC_ERR_MALFORMED;
    return match_data_answer(n_code, p_data, p_root, r_data);
}

namespace {

// "ac_mode_list" and "ir_ac_data" of the matched remote, and the initial
// state of the AC device it becomes.
bool ac_match_data(const ir_data_t &st_slot, mio_json *p_data, mio_json **p_ac_data) {
    // "ir_ac_data" is built apart from p_data and handed to the caller, who attaches it after the
    // device has been stored and deletes it otherwise. This holds on failure too, when the array
    // may be partly filled or null.
    const ir_ac_info_t &st_info = st_slot.st_ir_ac_data;
    mio_json *p_modes = json_add_array(p_data, "ac_mode_list");
    mio_json *p_state = json_add_object(p_data, "ir_ac_state");
    *p_ac_data = cJSON_CreateArray();
    // Mode 0, power on, 26 degrees, swing switch 1, speed 0. ac_matched_device stores the same
    // values, and the two must be changed together, or the client would show a state the device
    // record does not have.
    bool b_ok = p_modes != nullptr && p_state != nullptr && *p_ac_data != nullptr &&
                json_add_number(p_state, "ac_mode", 0) && json_add_number(p_state, "ac_power", 1) &&
                json_add_number(p_state, "ac_temperature", 26) && json_add_number(p_state, "ac_swing_switch", 1) &&
                json_add_number(p_state, "ac_wind_speed", 0);
    // Adds one entry per supported mode to both lists: the bare number to "ac_mode_list" and the
    // object with its limits to the other array. A failure clears b_ok, which skips the steps
    // after it and ends the loop.
    for (uint8_t m = 0; b_ok && m < IR_AC_MODE_NUM; m++) {
        if (st_info.arr_mode[m] != 1)
            continue;
        const ir_ac_data_t &st_mode = st_info.arr_ir_data[m];
        mio_json *p_mode = cJSON_CreateObject();
        b_ok = json_add_to_array(p_modes, cJSON_CreateNumber(m)) && json_add_to_array(*p_ac_data, p_mode) &&
               json_add_number(p_mode, "ac_mode", m);
        mio_json *p_power = b_ok ? json_add_array(p_mode, "ac_power") : nullptr;
        b_ok = p_power != nullptr && json_add_to_array(p_power, cJSON_CreateNumber(0)) &&
               json_add_to_array(p_power, cJSON_CreateNumber(1)) &&
               json_add_number(p_mode, "ac_temperature_min", st_mode.n_min_temp) &&
               json_add_number(p_mode, "ac_temperature_max", st_mode.n_max_temp);
        mio_json *p_swing = b_ok ? json_add_array(p_mode, "ac_swing_switch") : nullptr;
        b_ok = p_swing != nullptr;
        // The capability is turned into the list of switch values a client may offer: 3 gives 0
        // and 1, 2 gives 0 alone, and other values leave the list empty. In a command a switch
        // value of 0 means that the air swings.
        if (b_ok && (st_mode.n_swing_mode == 3 || st_mode.n_swing_mode == 2))
            b_ok = json_add_to_array(p_swing, cJSON_CreateNumber(0));
        if (b_ok && st_mode.n_swing_mode == 3)
            b_ok = json_add_to_array(p_swing, cJSON_CreateNumber(1));
        mio_json *p_speeds = b_ok ? json_add_array(p_mode, "ac_wind_speed") : nullptr;
        b_ok = p_speeds != nullptr;
        // Lists the indexes of the supported speeds. Flags 1, 0, 1, 1 become the values 0, 2 and
        // 3, which are also what ac_wind_speed takes in a command.
        for (uint8_t s = 0; b_ok && s < IR_AC_SPEED_NUM; s++) {
            if (st_mode.arr_wind_speed[s] == 1)
                b_ok = json_add_to_array(p_speeds, cJSON_CreateNumber(s));
        }
        mio_json *p_dirs = b_ok ? json_add_array(p_mode, "ac_wind_dir") : nullptr;
        b_ok = p_dirs != nullptr && json_add_to_array(p_dirs, cJSON_CreateNumber(0)) &&
               json_add_to_array(p_dirs, cJSON_CreateNumber(1));
    }
    return b_ok;
}

// The AC device that a confirmed air-conditioner remote becomes.
ir_ac_device_data_t ac_matched_device(const ir_data_t &st_slot, const std::string &str_device_id) {
    // Category and brand come from the workspace, so this has to run before match_end sets them to
    // 0. The order number is left open, as ac_add assigns it.
    ir_ac_device_data_t st_new;
    st_new.n_category_id = g_st_ir_data.n_category_id;
    st_new.n_brand_id = g_st_ir_data.n_brand_id;
    st_new.str_ir_file_name = st_slot.str_path_name;
    st_new.n_ir_hex_encode = st_slot.n_ir_hex_encode;
    st_new.str_device_id = str_device_id;
    st_new.n_power_state = 1;
    st_new.n_ac_mode = 0;
    st_new.n_temp = 26;
    st_new.n_wind_speed = 0;
    st_new.n_swing_mode = 1;
    st_new.n_ac_wind_dir = 0;
    for (uint8_t m = 0; m < IR_AC_MODE_NUM; m++) {
        if (st_slot.st_ir_ac_data.arr_mode[m] == 1) {
            st_new.n_wind_direction = st_slot.st_ir_ac_data.arr_ir_data[m].n_wind_direction;
            break;
        }
    }
    return st_new;
}

}  // namespace

// Takes the answer for an air conditioner. On a "yes" the mode description is built, the remote is
// stored under the id from the request and the list file is written. That id is then what
// ir_ac_send commands refer to; storing under an existing id replaces that device.
int32_t Device::ir_ac_result_data_match_process(const std::string &w_data, std::string *r_data) {
    LOG_INFO("DEVICE", "start");
    std::lock_guard<std::mutex> guard(g_ir_database_lock);
    mio_json *p_root = nullptr;
    int32_t n_code = 0;
    uint8_t n_result = 0;
    mio_json *p_data = cJSON_CreateObject();
    const mio_json *p_item = match_request(w_data, g_ac_answer_keys, 4, &p_root, &n_code);
    if (p_data == nullptr) {
        n_code = CC_ERR_MALFORMED;
    } else if (p_item != nullptr && (n_code = match_step_check(p_item)) == 0) {
        ir_ac_match_process(&g_st_ir_data, static_cast<uint8_t>(json_int(p_item, "stable")), &n_result);
        if (n_result == 1) {
            const ir_data_t &st_slot = g_st_ir_data.arr_ir_data[g_st_ir_data.n_current_match_index];
            mio_json *p_ac_data = nullptr;
            if (!ac_match_data(st_slot, p_data, &p_ac_data)) {
                n_code = CC_ERR_MALFORMED;
            } else {
                ir_ac_device_data_t st_new = ac_matched_device(st_slot, json_text(p_item, "ir_ac_device_id"));
                n_code = ir_ac_device_add(&st_new, &g_ir_data_list);
                if (n_code < 0)
                    LOG_ERROR("DEVICE", "error code %d", n_code);
            }
            // Decides who owns the array: it becomes part of the answer if the device was stored,
            // and is deleted if not, so a client does not get capabilities for a device that does
            // not exist. Deleting a null pointer does nothing.
            if (n_code == 0 && p_ac_data != nullptr) {
                json_add_item(p_data, "ir_ac_data", p_ac_data);
            } else {
                cJSON_Delete(p_ac_data);
            }
        }
        // Placed after the device was built from the workspace. The match ends for both final
        // results, so a further answer under the same series id gets -3.
        if (n_result != 0)
            match_end(&g_st_ir_data);
    }
    if (p_data != nullptr && !json_add_number(p_data, "result", n_result))
        n_code = CC_ERR_MALFORMED;
    return match_data_answer(n_code, p_data, p_root, r_data);
}

// ---- air-conditioner lists ------------------------------------------------------------------

std::string ir_ac_device_file_path() { return board_path(BP_CONF_DIR "device/ir_ac_device_list.json"); }
std::string ir_ac_order_file_path() { return board_path(BP_CONF_DIR "device/ir_ac_device_order_list.json"); }

// Orders by number and then renumbers from 0, so 0, 2, 5 become 0, 1, 2. Being stable, it keeps
// entries with equal numbers in the order they had in the list. Positions can change, which makes
// iterators taken earlier point to other entries.
int32_t ir_ac_device_sort(ir_ac_device_list_t *p_list) {
    std::stable_sort(p_list->begin(), p_list->end(),
                     [](const ir_ac_device_data_t &a, const ir_ac_device_data_t &b) { return a.n_order_id < b.n_order_id; });
    for (size_t i = 0; i < p_list->size(); i++)
        (*p_list)[i].n_order_id = static_cast<uint32_t>(i);
    return 0;
}

// Adds a device and saves at once. The file is written from g_ir_data_list and not from p_list, so
// the two have to be the same list for the new entry to reach the disk.
int32_t ir_ac_device_add(ir_ac_device_data_t *p_data, ir_ac_device_list_t *p_list) {
    int32_t n_ret = ac_add(p_data, p_list, &ir_ac_device_data_t::str_device_id, "deviceId:%s exist");
    if (n_ret == 0)
        sync_ir_ac_deive_info_to_json();
    return n_ret;
}

// The counterpart for order devices, keyed by the order id and saved from g_ir_device_list. Many
// order devices may share one str_device_id, which is why that id is not the key here.
int32_t ir_ac_device_order_add(ir_ac_device_data_t *p_data, ir_ac_device_list_t *p_list) {
    int32_t n_ret = ac_add(p_data, p_list, &ir_ac_device_data_t::str_order_device_id, "str_order_device_id:%s exist");
    if (n_ret == 0)
        sync_ir_ac_order_deive_info_to_json();
    return n_ret;
}

// For loading the device file: unlike ir_ac_device_add it does not save, as the entries have just
// come from there.
int32_t ir_ac_device_init_add(ir_ac_device_data_t *p_data, ir_ac_device_list_t *p_list) {
    return ac_init_add(p_data, p_list, &ir_ac_device_data_t::str_device_id);
}

int32_t ir_ac_device_order_init_add(ir_ac_device_data_t *p_data, ir_ac_device_list_t *p_list) {
    return ac_init_add(p_data, p_list, &ir_ac_device_data_t::str_order_device_id);
}

// Writes without the order id, which has no meaning for a template.
int32_t sync_ir_ac_deive_info_to_json() { return ac_write(g_ir_data_list, false, ir_ac_device_file_path()); }

int32_t sync_ir_ac_order_deive_info_to_json() { return ac_write(g_ir_device_list, true, ir_ac_order_file_path()); }

// Fills both lists from their files. Entries are added to what the lists hold, and an id that is
// present already is not replaced. The return is 0 even when a file cannot be read, so the program
// goes on with an empty list.
int32_t Device::ir_ac_deive_start_init() {
    std::lock_guard<std::mutex> guard(g_ir_database_lock);
    if (!ac_load(ir_ac_device_file_path(), false, &g_ir_data_list))
        LOG_ERROR("TRIGGER", "p_data json is null ...");
    // The order list loads on its own: a later write must not replace a good
    // order file with an empty list.
    if (!ac_load(ir_ac_order_file_path(), true, &g_ir_device_list))
        LOG_ERROR("TRIGGER", "p_order_data json is null ...");
    LOG_INFO("DEVICE", "end:");
    return 0;
}

// Answers from memory the state that commands left in the order devices. A body that does not
// parse as JSON, such as an empty one, asks for all of them; otherwise "ir_order_device_id" names
// one. The full list also gives ids, order number and code file, while the single answer has the
// state alone.
int32_t Device::ir_ic_device_data_get(const std::string &w_data, std::string *r_data) {
    LOG_INFO("DEVICE", "start");
    std::lock_guard<std::mutex> guard(g_ir_database_lock);
    mio_json *p_data = cJSON_CreateObject();
    mio_json *p_list = p_data != nullptr ? json_add_array(p_data, "ir_ac_data") : nullptr;
    if (p_list == nullptr) {
        cJSON_Delete(p_data);
        LOG_ERROR("DEVICE", "error code %d", CC_ERR_MALFORMED);
        return json_code_answer(CC_ERR_MALFORMED, "ok", r_data);
    }
    int32_t n_code = 0;
    mio_json *p_request = json_parse(reinterpret_cast<const uint8_t *>(w_data.data()), w_data.size());
    if (p_request == nullptr) {
        for (const ir_ac_device_data_t &st_entry : g_ir_device_list) {
            mio_json *p_obj = cJSON_CreateObject();
            bool b_ok = json_add_to_array(p_list, p_obj) && json_add_text(p_obj, "ir_ac_device_id", st_entry.str_device_id) &&
                        json_add_text(p_obj, "ir_order_device_id", st_entry.str_order_device_id) &&
                        ac_state_add(p_obj, st_entry) && json_add_number(p_obj, "n_order_id", st_entry.n_order_id) &&
                        json_add_text(p_obj, "str_ir_file_name", st_entry.str_ir_file_name) &&
                        json_add_number(p_obj, "n_ir_hex_encode", st_entry.n_ir_hex_encode);
            // An entry that could not be built sets the code, but the loop goes on and the answer
            // still carries the entries that succeeded.
            if (!b_ok)
                n_code = CC_ERR_MALFORMED;
        }
    } else {
        const mio_json *p_id = cJSON_GetObjectItem(p_request, "ir_order_device_id");
        if (p_id == nullptr) {
            LOG_ERROR("DEVICE", "error code %d", CC_ERR_MALFORMED);
            n_code = CC_ERR_MALFORMED;
        } else if (!cJSON_IsString(p_id)) {
            // A wrong type gets a code of its own, different from the -5 of a missing key. The
            // check also has to come before valuestring is used, which cJSON sets for strings.
            LOG_ERROR("DEVICE", "p_device_id not cJSON_String");
            n_code = CC_ERR_IO;
        } else {
            ir_ac_device_list_t::iterator it_entry =
                ac_find(&g_ir_device_list, &ir_ac_device_data_t::str_order_device_id, p_id->valuestring);
            if (it_entry == g_ir_device_list.end()) {
                LOG_ERROR("DEVICE", "ir_order_device_id:%s not exist", p_id->valuestring);
                n_code = CC_ERR_NOT_FOUND;
            } else {
                mio_json *p_obj = cJSON_CreateObject();
                if (!json_add_to_array(p_list, p_obj) || !ac_state_add(p_obj, *it_entry))
                    n_code = CC_ERR_MALFORMED;
            }
        }
        cJSON_Delete(p_request);
    }
    json_data_answer(p_data, n_code, "ok", r_data);
    LOG_INFO("DEVICE", "end ret :%d", n_code);
    return n_code;
}

// ---- air-conditioner sending ----------------------------------------------------------------

int32_t ir_ac_data_send_process(ir_ac_device_list_t::iterator it_device, uint32_t n_port) {
    LOG_DEBUG("DEVICE", "start");
    // A reference into the list, so the adjustments made below stay in the record and, as far as
    // they are saved fields, reach the order file at the end of the request.
    ir_ac_device_data_t &st_dev = *it_device;
    std::string str_path;
    bool b_path = ir_code_file_path(st_dev.str_ir_file_name, &str_path);
    LOG_DEBUG("DEVICE",
              "n_category_id:%d n_brand_id:%d n_ir_hex_encode:%d str_ir_file_path:%s n_ac_wind_dir_cache_old:%d",
              st_dev.n_category_id, st_dev.n_brand_id, st_dev.n_ir_hex_encode, st_dev.str_ir_file_name.c_str(),
              st_dev.n_ac_wind_dir_cache);
    // Repeats the range check on the record because it may hold values from a list file, which are
    // loaded unchecked. It runs before the decoder opens a file, so leaving here needs no
    // ir_close.
    for (const ir_ac_range_t &st_range : g_ac_ranges) {
        int32_t n_value = st_dev.*st_range.p_field;
        if (n_value < st_range.n_min || n_value > st_range.n_max) {
            LOG_ERROR("DEVICE", "%s", st_range.p_error);
            return AC_ERR_STATE;
        }
    }
    if (!b_path || ir_file_open(CATEGORY_AC, st_dev.n_ir_hex_encode, str_path.c_str()) == -1) {
        LOG_ERROR("DEVICE", "ir_file_open error");
        ir_close();
        return CC_ERR_NOT_FOUND;
    }
    t_remote_ac_status st_status;
    std::memset(&st_status, 0, sizeof(st_status));
    st_status.ac_power = st_dev.n_power_state == 1 ? AC_POWER_ON : AC_POWER_OFF;
    // 26 degrees becomes 10. The range check above guarantees at least 16, so the difference
    // cannot be negative.
    st_status.ac_temp = static_cast<t_ac_temperature>(st_dev.n_temp - 16);
    st_status.ac_mode = static_cast<t_ac_mode>(st_dev.n_ac_mode);
    st_status.ac_wind_dir = st_dev.n_swing_mode == 0 ? AC_SWING_ON : AC_SWING_OFF;
    st_status.ac_wind_speed = static_cast<t_ac_wind_speed>(st_dev.n_wind_speed);
    // Follows the stored switch, where 0 means swinging. Frame state and key code are chosen by
    // the same test and must agree: swinging goes with AC_KEY_SWING, a fixed direction with
    // AC_KEY_FIX.
    uint8_t n_function = st_dev.n_swing_mode == 0 ? AC_KEY_SWING : AC_KEY_FIX;
    // While the air swings there is no fixed direction, so a direction sent along with the command
    // is dropped from the record, too.
    if (st_dev.n_swing_mode == 0)
        st_dev.n_ac_wind_dir = 0;
    // Makes sure that the decoder does not start from 0. The decoder gets the address of this
    // value below, and what it leaves there is kept in the record for the next command to the same
    // device.
    if (st_dev.n_ac_wind_dir_cache == 0)
        st_dev.n_ac_wind_dir_cache = 1;
    uint16_t arr_timing[IR_USER_DATA_MAX] = {};
    uint16_t n_count = ir_decode_ac(n_function, arr_timing, &st_status, st_dev.n_ac_wind_dir,
                                    &st_dev.n_ac_wind_dir_cache);
    // The file is closed on this path as on the others after opening, because the next command or
    // match opens its own.
    if (n_count == 0) {
        LOG_ERROR("DEVICE", "get ir data length <= 0");
        ir_close();
        return CC_ERR_NOT_FOUND;
    }
    std::string str_bytes = ir_frame_bytes(arr_timing, n_count);
    LOG_PRINTF(SDK_LOG_LEVEL_ERROR, "DEVICE", "keyId:%d %s\n", 0, interface_base64_encode(str_bytes).c_str());
    LOG_DEBUG("DEVICE", "function_code:%d n_wind_speed:%d n_swing_mode:%d n_ac_wind_dir:%d n_ac_wind_dir_cache_new:%d ",
              n_function, st_dev.n_wind_speed, st_dev.n_swing_mode, st_dev.n_ac_wind_dir, st_dev.n_ac_wind_dir_cache);
    int32_t n_ret = ir_frame_send(n_port, str_bytes);
    ir_close();
    LOG_DEBUG("DEVICE", "n_ret:%d", n_ret);
    return n_ret;
}

// Carries out the commands of a request in order. A command is read and checked completely before
// the order device is created or changed, so a refused one leaves no trace in the lists. The new
// state is stored before the frame is sent and is kept even if sending fails.
int32_t Device::ir_ac_device_data_send(const std::string &w_data, std::string *r_data) {
    if (request_items_refused(w_data, r_data) != 0)
        return CC_ERR_NOT_FOUND;
    LOG_INFO("DEVICE", "start");
    std::lock_guard<std::mutex> guard(g_ir_database_lock);
    mio_json *p_root = json_parse(reinterpret_cast<const uint8_t *>(w_data.data()), w_data.size());
    if (p_root == nullptr) {
        LOG_ERROR("DEVICE", "error code %d", CC_ERR_MALFORMED);
        return match_code_answer(CC_ERR_MALFORMED, p_root, r_data);
    }
    if (!cJSON_IsArray(p_root)) {
        LOG_ERROR("DEVICE", "p_monitor_data not cJSON_Array");
        return match_code_answer(CC_ERR_PARAM_RANGE, p_root, r_data);
    }
    LOG_INFO("DEVICE", "n_item_num = %d", cJSON_GetArraySize(p_root));
    // The first failed command's code, else the last command's.
    int32_t n_first_error = 0;
    int32_t n_last = 0;
    for (const mio_json *p_item = p_root->child; p_item != nullptr; p_item = p_item->next) {
        ir_ac_command_t st_cmd;
        int32_t n_ret = ac_command_read(p_item, &st_cmd);
        // A command that cannot be read ends the request here, while one with a value out of range
        // is noted and the next still runs. Frames of earlier commands have been sent by then.
        if (n_ret != 0)
            return match_code_answer(n_ret, p_root, r_data);
        n_ret = ac_command_check(st_cmd);
        if (n_ret == 0) {
            ir_ac_device_list_t::iterator it_order = ac_order_device(st_cmd, &n_ret);
            if (it_order == g_ir_device_list.end())
                return match_code_answer(n_ret, p_root, r_data);
            // Narrowing is lossless because ac_command_check has limited the values; the largest
            // permitted one is 30. A missing ac_wind_dir is stored as 0 and does not keep the
            // former direction.
            for (size_t i = 0; i < AC_RANGE_NUM; i++)
                (*it_order).*g_ac_ranges[i].p_field = static_cast<uint8_t>(st_cmd.arr_values[i]);
            it_order->st_comm_state.n_dir = 0;
            it_order->st_comm_state.n_state = 1;
            // The port is told of its new state before the frame goes out on it. The state lies in
            // the order device's record, so it is kept with that device.
            Interface::get_instance().ir_state_change(st_cmd.n_port, it_order->st_comm_state);
            n_ret = ir_ac_data_send_process(it_order, st_cmd.n_port);
        }
        n_last = n_ret;
        // With results 0, -2, 0 the answer is -2, although the last command worked. The first
        // failure is kept and later ones do not overwrite it.
        if (n_ret < 0 && n_first_error == 0)
            n_first_error = n_ret;
    }
    // Saves once after the loop instead of per command. This is where the states set above reach
    // the file, as creating an order device saved it with the template's state.
    sync_ir_ac_order_deive_info_to_json();
    // Passes the request on to the web clients unchanged, so they see the commands as they were
    // asked for. It is sent even if some failed; the codes go to the requester alone.
    web_socket_send(w_data.data(), static_cast<uint32_t>(w_data.size()), IR_AC_SEND_PUSH);
    LOG_INFO("DEVICE", AC_REPORT_CODE_TEXT, w_data.c_str());
    return match_code_answer(n_first_error != 0 ? n_first_error : n_last, p_root, r_data);
}
