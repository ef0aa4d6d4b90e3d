// Builds one air-conditioner transmission from the open file's context, a wanted state and
// the pressed key: maps the key to its button function, runs the apply steps, the button
// segment and the checksums, then lays out the durations.
#pragma once

#include "ir_ac_binary_parse.h"

typedef enum : int32_t {
    AC_FUNCTION_POWER = 1,
    AC_FUNCTION_MODE = 2,
    AC_FUNCTION_TEMPERATURE_UP = 3,
    AC_FUNCTION_TEMPERATURE_DOWN = 4,
    AC_FUNCTION_WIND_SPEED = 5,
    AC_FUNCTION_WIND_SWING = 6,
    AC_FUNCTION_WIND_FIX = 7,
    AC_FUNCTION_MAX = 8,
} t_ac_function;

typedef enum : int32_t {
    AC_APPLY_POWER = 0,
    AC_APPLY_MODE = 1,
    AC_APPLY_TEMPERATURE_UP = 2,
    AC_APPLY_TEMPERATURE_DOWN = 3,
    AC_APPLY_WIND_SPEED = 4,
    AC_APPLY_WIND_SWING = 5,
    AC_APPLY_WIND_FIX = 6,
    AC_APPLY_MAX = 7,
} t_ac_apply;

typedef INT8 (*lp_apply_ac_parameter)(const t_remote_ac_status *ac_status, UINT8 function_code);

// Durations written to user_data (IR_USER_DATA_MAX entries), or 0 when no frame is made.
UINT16 ir_ac_control(t_remote_ac_status ac_status, UINT16 *user_data, UINT8 key_code,
                     BOOL change_wind_direction);

// Apply steps of the button table: 0, or -1 when the state change is refused.
INT8 apply_power(const t_remote_ac_status *ac_status, UINT8 function_code);
INT8 apply_mode(const t_remote_ac_status *ac_status, UINT8 function_code);
INT8 apply_wind_speed(const t_remote_ac_status *ac_status, UINT8 function_code);
INT8 apply_swing(const t_remote_ac_status *ac_status, UINT8 function_code);
INT8 apply_temperature(const t_remote_ac_status *ac_status, UINT8 function_code);

BOOL is_solo_function(UINT8 function_code);
