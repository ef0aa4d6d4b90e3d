// The rules' value store: the latest value of each device command, which
// the rules' conditions compare. The drivers feed it with what they read.
#pragma once

#include <cstdint>
#include <string>

typedef enum conditional_type_e {
    DATE_TYEP_INT = 8,
    DATE_TYEP_STR = 9,
    DATE_TYEP_FLOAT = 10,
    DATE_TYEP_STATE = 12,
} conditional_type_e;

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

// Stores the value, replacing the one of the same device command.
void conditional_variable_add_process(conditional_variable_stru_t st_variable);
