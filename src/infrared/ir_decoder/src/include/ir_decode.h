// The infrared decoder's interface: opens one code file (an air-conditioner code binary or
// a key-map binary), turns a key press into mark/space durations and answers what the open
// air-conditioner file supports. One global state, no lock: a caller holds the whole
// open-decode-close sequence exclusive against every other use in the process.
#pragma once

#include "ir_defs.h"

// Keys each category's code files define, indexed by category 0 to 13. Category 14 has no
// entry and is refused at open.
#define KEY_CODE_MAX_ENTRIES 14
extern const INT32 KEY_CODE_MAX[KEY_CODE_MAX_ENTRIES];

// Kind of the open file (ir_binary_type).
#define IR_BINARY_TYPE_AC 0
#define IR_BINARY_TYPE_KEYMAP 1

// Opens and parses a code file; 0 or -1. An earlier open file is released first.
INT8 ir_file_open(UINT8 category, UINT8 sub_category, const char *file_name);

// Writes the durations of one key into user_data (IR_USER_DATA_MAX entries) and returns
// their count; 0 means nothing was produced. ac_status is read for air-conditioner files.
UINT16 ir_decode(UINT8 key_code, UINT16 *user_data, t_remote_ac_status *ac_status,
                 BOOL change_wind_direction);

// As ir_decode, with the fixed air-flow direction index kept by the caller between frames.
UINT16 ir_decode_ac(UINT8 key_code, UINT16 *user_data, t_remote_ac_status *ac_status,
                    BOOL change_wind_direction, UINT8 *dir_index);

// Releases everything the open file holds; 0.
INT8 ir_close(void);

// Capabilities of the open air-conditioner file; 0, or -1 for a mode above 4 or a missing
// output (outputs then untouched).
INT8 get_temperature_range(UINT8 ac_mode, INT8 *temp_min, INT8 *temp_max);
INT8 get_supported_mode(UINT8 *supported_mode);
INT8 get_supported_wind_speed(UINT8 ac_mode, UINT8 *supported_wind_speed);
INT8 get_supported_swing(UINT8 ac_mode, UINT8 *supported_swing);
INT8 get_supported_wind_direction(UINT8 *supported_wind_direction);
