// The rules' value store: the latest value of each device command, which
// the rules' conditions compare. The sensor drivers feed it with what they
// read and the master/backup sync copies it to the backup node. It lives in
// memory only; a key, once stored, stays for the life of the process.
//
// g_conditional_variable_list is guarded by the order engine's
// g_conditional_variable_list_operation_lock (order.h), a leaf lock: add and
// find take nothing else while they hold it.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <string>

#include "mio_json.h"

typedef enum conditional_type_e {
    DATE_TYEP_INT = 8,
    DATE_TYEP_STR = 9,
    DATE_TYEP_FLOAT = 10,
    DATE_TYEP_STATE = 12,
} conditional_type_e;

// The value type a JSON number names: true with *p_type set when the item is
// a number equal to one of conditional_type_e's values; false for anything
// else (no item, no number, a fraction, any other integer), *p_type unchanged.
// Every type read from outside goes through here: a number outside the enum
// is never cast into it.
bool conditional_type_from_json(const mio_json *p_item, conditional_type_e *p_type);

// A typed value: numeric kinds compare f_data, text compares str_data.
typedef struct conditional_data_stru_t {
    conditional_type_e e_type = DATE_TYEP_INT;
    int32_t n_date = 0;
    float f_data = 0;
    std::string str_data;
} conditional_data_t;

// One device command's latest value; equal when device id, command type
// and command id are equal.
typedef struct conditional_variable_stru_t {
    std::string str_vi_device_id;
    uint32_t n_cmd_type = 0;
    uint32_t n_cmd_id = 0;
    conditional_data_t st_data;
    bool operator==(const conditional_variable_stru_t &other) const {
        return str_vi_device_id == other.str_vi_device_id && n_cmd_type == other.n_cmd_type &&
               n_cmd_id == other.n_cmd_id;
    }
} conditional_variable_t;

// Comparison codes of a threshold (reading r against threshold t).
typedef enum threshold_compare_e : uint8_t {
    COMPARE_LESS = 0,         // r < t
    COMPARE_LESS_EQUAL = 1,   // r <= t
    COMPARE_GREATER = 2,      // r > t
    COMPARE_GREATER_EQUAL = 3,
    COMPARE_EQUAL = 4,
    COMPARE_NOT_EQUAL = 5,
} threshold_compare_e;

// One entry per key, in the order keys first arrived.
extern std::list<conditional_variable_stru_t> g_conditional_variable_list;

// Stores the value, replacing the one of the same key (it keeps its place). 0.
int32_t conditional_variable_add_process(conditional_variable_stru_t st_data);
// Copies the stored entry of p_data's key into *p_data: 0; -3 when the store
// is empty or has no such key (*p_data unchanged); -5 without p_data.
int32_t conditional_variable_find_process(conditional_variable_stru_t *p_data);
// Runs fn on the store while holding its lock (the master/backup sync).
void conditional_variable_list_locked(const std::function<void(std::list<conditional_variable_stru_t> &)> &fn);

// epsilon > |a - b| in single precision; false when either is NaN.
bool areAlmostEqual(float a, float b, float epsilon);
// Whether the reading passes the threshold under the comparison code; the
// threshold's kind chooses numeric (f_data, 1e-5 counts as equal) or text
// comparison. Unknown codes and kinds give false.
bool threshold_value_compare_process(conditional_variable_stru_t st_real_data,
                                     conditional_variable_stru_t st_threshold_data, uint8_t n_compare_type);
