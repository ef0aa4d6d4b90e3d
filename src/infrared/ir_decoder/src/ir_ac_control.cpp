/*
 * Turns a key press and the complete remote state into the durations to send. ir_ac_control maps
 * the key to a function, resets the working copy to the default code, lets the steps of
 * apply_table write the state into it, and finishes with the function segment, the checksums and
 * the frame. It works on the file that ir_ac_binary_parse left in g_context, and returns 0 when
 * there is nothing to send. The chosen swing direction stays in g_context from one press to the
 * next.
 */
#include "ir_ac_control.h"

#include <string.h>

#include "ir_ac_apply.h"
#include "ir_ac_build_frame.h"
#include "ir_utils.h"

#define AC_KEY_COUNT 14
#define AC_NO_FUNCTION 0

// Button function pressed by each air-conditioner key; 0 for keys that send nothing.
static const UINT8 g_key_function[AC_KEY_COUNT] = {
    AC_FUNCTION_POWER,
    AC_FUNCTION_MODE,
    AC_FUNCTION_TEMPERATURE_UP,
    AC_FUNCTION_TEMPERATURE_DOWN,
    AC_NO_FUNCTION,
    AC_NO_FUNCTION,
    AC_NO_FUNCTION,
    AC_FUNCTION_TEMPERATURE_UP,
    AC_FUNCTION_TEMPERATURE_DOWN,
    AC_FUNCTION_WIND_SPEED,
    AC_FUNCTION_WIND_SWING,
    AC_FUNCTION_WIND_FIX,
    AC_NO_FUNCTION,
    AC_NO_FUNCTION,
};

// Indexed by function code - 1.
static const lp_apply_ac_parameter apply_table[AC_APPLY_MAX] = {
    apply_power,        // AC_APPLY_POWER
    apply_mode,         // AC_APPLY_MODE
    apply_temperature,  // AC_APPLY_TEMPERATURE_UP
    apply_temperature,  // AC_APPLY_TEMPERATURE_DOWN
    apply_wind_speed,   // AC_APPLY_WIND_SPEED
    apply_swing,        // AC_APPLY_WIND_SWING
    apply_swing,        // AC_APPLY_WIND_FIX
};

// Reads the mask made by build_solo_mark, where 0x21 means functions 1 and 6. The range test also
// keeps code 0 from producing a negative shift count.
BOOL is_solo_function(UINT8 function_code) {
    if (function_code < AC_FUNCTION_POWER || function_code >= AC_FUNCTION_MAX)
        return FALSE;
    return (g_context.solo_function_mark >> (function_code - 1)) & 1u ? TRUE : FALSE;
}

// The mode is used as an index without a test, so state_in_tables must have accepted the state
// first.
static const t_ac_n_mode_info *mode_info(const t_remote_ac_status *ac_status) {
    return &g_context.n_mode[ac_status->ac_mode];
}

// The result is dropped on purpose of the flow: a file without a power segment still gets its
// frame.
INT8 apply_power(const t_remote_ac_status *ac_status, UINT8 function_code) {
    (void)function_code;
    apply_ac_power(&g_context, static_cast<UINT8>(ac_status->ac_power));
    return 0;
}

// Unlike speed and temperature, a missing mode refuses the frame whichever button was pressed.
INT8 apply_mode(const t_remote_ac_status *ac_status, UINT8 function_code) {
    (void)function_code;
    return apply_ac_mode(&g_context, static_cast<UINT8>(ac_status->ac_mode));
}

// A speed the mode forbids or the file lacks only refuses the frame when its own button
// was pressed; otherwise the frame keeps the default code's speed.
INT8 apply_wind_speed(const t_remote_ac_status *ac_status, UINT8 function_code) {
    const t_ac_n_mode_info *p_info = mode_info(ac_status);
    UINT8 n_speed = static_cast<UINT8>(ac_status->ac_wind_speed);
    // The order of the tests matters: the segment is written only when neither ban applies, so a
    // forbidden speed leaves the default bytes untouched.
    bool b_refused = p_info->all_speed == 1 || is_in(p_info->speed, n_speed, p_info->speed_cnt) ||
                     apply_ac_wind_speed(&g_context, n_speed) != 0;
    return b_refused && function_code == AC_FUNCTION_WIND_SPEED ? -1 : 0;
}

// Follows the same rule as apply_wind_speed, with both the up and the down button counting as the
// temperature's own.
INT8 apply_temperature(const t_remote_ac_status *ac_status, UINT8 function_code) {
    const t_ac_n_mode_info *p_info = mode_info(ac_status);
    UINT8 n_temp = static_cast<UINT8>(ac_status->ac_temp);
    bool b_refused = p_info->all_temp == 1 || is_in(p_info->temp, n_temp, p_info->temp_cnt) ||
                     apply_ac_temperature(&g_context, n_temp) != 0;
    bool b_pressed =
        function_code == AC_FUNCTION_TEMPERATURE_UP || function_code == AC_FUNCTION_TEMPERATURE_DOWN;
    return b_refused && b_pressed ? -1 : 0;
}

// The fixed-direction button steps through directions 1 to mode_count - 1 and wraps to 1;
// the swing button selects segment 0.
INT8 apply_swing(const t_remote_ac_status *ac_status, UINT8 function_code) {
    (void)ac_status;
    t_swing_info *p_si = &g_context.si;
    if (function_code == AC_FUNCTION_WIND_FIX && p_si->type == SWING_TYPE_NORMAL && p_si->mode_count > 1) {
        // With mode_count 4, successive presses give 1, 2, 3 and 1 again. Without
        // change_wind_direction the current direction is sent once more.
        if (g_context.change_wind_direction == 1) {
            p_si->dir_index = static_cast<UINT8>(p_si->dir_index + 1);
            if (p_si->dir_index == p_si->mode_count)
                p_si->dir_index = 1;
        }
        g_context.swing_status = p_si->dir_index;
    } else if (function_code == AC_FUNCTION_WIND_SWING) {
        g_context.swing_status = 0;
    }
    // Other keys arrive here with swing_status unchanged, so their frames repeat the direction
    // chosen last.
    if (apply_ac_swing(&g_context, g_context.swing_status) == 0)
        return 0;
    // A missing swing segment refuses the frame only for a swing key that has no function segment
    // either; with one, the key can still be sent.
    bool b_swing_key = function_code == AC_FUNCTION_WIND_SWING || function_code == AC_FUNCTION_WIND_FIX;
    return b_swing_key && !has_function(&g_context, function_code) ? -1 : 0;
}

// These values become indexes into n_mode and the segment tables, so both ends of each range are
// tested before any step runs.
static bool state_in_tables(const t_remote_ac_status *ac_status) {
    return ac_status->ac_power >= AC_POWER_ON && ac_status->ac_power < AC_POWER_MAX &&
           ac_status->ac_temp >= AC_TEMP_16 && ac_status->ac_temp < AC_TEMP_MAX &&
           ac_status->ac_mode >= AC_MODE_COOL && ac_status->ac_mode < AC_MODE_MAX &&
           ac_status->ac_wind_speed >= AC_WS_AUTO && ac_status->ac_wind_speed < AC_WS_MAX;
}

// The step number is the function code less 1, which is also how ir_ac_control indexes the table
// for a solo function.
static INT8 run_step(t_ac_apply e_step, const t_remote_ac_status *ac_status, UINT8 function_code) {
    return apply_table[e_step](ac_status, function_code);
}

// Every step of the state; the first refused mode, speed, swing or temperature step ends
// the frame. Steps whose button is a solo function are left out.
static INT8 apply_full_state(const t_remote_ac_status *ac_status, UINT8 function_code) {
    if (!is_solo_function(AC_FUNCTION_POWER))
        run_step(AC_APPLY_POWER, ac_status, function_code);
    if (!is_solo_function(AC_FUNCTION_MODE) && run_step(AC_APPLY_MODE, ac_status, function_code) != 0)
        return -1;
    if (!is_solo_function(AC_FUNCTION_WIND_SPEED) &&
        run_step(AC_APPLY_WIND_SPEED, ac_status, function_code) != 0) {
        return -1;
    }
    // One step serves both swing buttons, because both table entries are apply_swing and
    // function_code tells which was pressed. The temperature step below works the same way.
    if (!is_solo_function(AC_FUNCTION_WIND_SWING) && !is_solo_function(AC_FUNCTION_WIND_FIX) &&
        run_step(AC_APPLY_WIND_SWING, ac_status, function_code) != 0) {
        return -1;
    }
    if (!is_solo_function(AC_FUNCTION_TEMPERATURE_UP) && !is_solo_function(AC_FUNCTION_TEMPERATURE_DOWN) &&
        run_step(AC_APPLY_TEMPERATURE_UP, ac_status, function_code) != 0) {
        return -1;
    }
    return 0;
}

// Returns the number of durations written to user_data, which needs room for IR_USER_DATA_MAX
// entries.
UINT16 ir_ac_control(t_remote_ac_status ac_status, UINT16 *user_data, UINT8 key_code,
                     BOOL change_wind_direction) {
    UINT8 n_function = key_code < AC_KEY_COUNT ? g_key_function[key_code] : AC_NO_FUNCTION;
    if (n_function == AC_NO_FUNCTION || user_data == nullptr)
        return 0;
    if (g_context.default_code.len == 0 || g_ir_hex_code == nullptr)
        return 0;
    if (!state_in_tables(&ac_status))
        return 0;

    g_context.change_wind_direction = change_wind_direction;
    g_context.time = user_data;
    // Each frame starts from the default code. Otherwise the values that a dynamic temperature
    // table adds would pile up from press to press.
    memcpy(g_ir_hex_code, g_context.default_code.data, g_ir_hex_len);

    // Switching off writes only the power segment; mode, speed, swing and temperature keep their
    // default bytes.
    if (ac_status.ac_power == AC_POWER_OFF) {
        run_step(AC_APPLY_POWER, &ac_status, n_function);
    } else {
        if (g_context.n_mode[ac_status.ac_mode].enable != 1)
            return 0;
        if (is_solo_function(n_function)) {
            // A solo function writes its own step alone, and its result does not stop the frame.
            apply_table[n_function - 1](&ac_status, n_function);
        } else if (apply_full_state(&ac_status, n_function) != 0) {
            return 0;
        }
    }
    // The function segment comes after the state so that it wins where both write the same byte,
    // and the checksums come last because they have to cover the final bytes.
    apply_function(&g_context, n_function);
    apply_checksum(&g_context);
    UINT16 n_count = create_ir_frame();
    // g_context outlives the call, so the pointer to the caller's buffer is dropped once the frame
    // is built.
    g_context.time = nullptr;
    return n_count;
}
