/*
 * Opens one remote control code file at a time and answers key presses and capability questions
 * from it. ir_file_open loads the file into g_decoder and picks the air conditioner or key map
 * parser by category; the decode functions then route a key to the matching control function. The
 * capability functions read g_context instead, so they are meaningful after an air conditioner
 * file was opened. Opening again or calling ir_close releases the image and both parsers' state.
 */
#include "ir_decode.h"

#include <stdio.h>

#include "ir_ac_binary_parse.h"
#include "ir_ac_control.h"
#include "ir_tv_control.h"
#include "ir_utils.h"

// Largest code file: tag offsets and lengths are 16-bit.
#define IR_FILE_SIZE_MAX 0xFFFF
#define AC_SUPPORTED_MODES_ALL 0x1F
#define AC_SUPPORTED_SPEEDS_ALL 0x0F
#define AC_SWING_BOTH 3
#define AC_SWING_SWING_ONLY 2
#define AC_SWING_NONE 0

// Indexed by remote category; valid key codes run from 0 to one below the entry. Entry 0 is 0, so
// a category of 0 accepts no key.
const INT32 KEY_CODE_MAX[KEY_CODE_MAX_ENTRIES] = {0, 14, 24, 24, 14, 24, 14, 14, 14, 14, 14, 24, 14, 14};

// The open file: its image, what it is, and whether its parse was accepted.
typedef struct {
    // Allocated by read_code_file and freed by release_open_file; null while no file is loaded.
    UINT8 *p_image;
    UINT16 n_length;
    UINT8 remote_category;
    UINT8 ir_binary_type;
    UINT8 ir_hexadecimal;
    BOOL b_open;
} ir_decoder_stru_t;

static ir_decoder_stru_t g_decoder = {nullptr, 0, REMOTE_CATEGORY_NONE, IR_BINARY_TYPE_AC, 0, FALSE};

static INT8 read_code_file(const char *file_name) {
    if (file_name == nullptr)
        return -1;
    FILE *p_file = fopen(file_name, "rb");
    if (p_file == nullptr)
        return -1;
    long n_size = -1;
    if (fseek(p_file, 0, SEEK_END) == 0)
        n_size = ftell(p_file);
    // Covers an empty file and a failed seek or ftell, both of which leave n_size at 0 or below.
    // The upper bound keeps the later cast to UINT16 lossless.
    if (n_size <= 0 || n_size > IR_FILE_SIZE_MAX || fseek(p_file, 0, SEEK_SET) != 0) {
        fclose(p_file);
        return -1;
    }
    UINT8 *p_image = static_cast<UINT8 *>(ir_malloc(static_cast<size_t>(n_size)));
    if (p_image == nullptr) {
        fclose(p_file);
        return -1;
    }
    size_t n_read = fread(p_image, 1, static_cast<size_t>(n_size), p_file);
    fclose(p_file);
    if (n_read != static_cast<size_t>(n_size)) {
        ir_free(p_image);
        return -1;
    }
    // g_decoder takes over the block only after a complete read, so the failure paths above have
    // just local resources to release.
    g_decoder.p_image = p_image;
    g_decoder.n_length = static_cast<UINT16>(n_size);
    return 0;
}

static void release_open_file(void) {
    // The parsers are shut down before the image they were given is freed. This also runs when
    // nothing is open, as ir_file_open calls it first.
    ir_tv_binary_close();
    ir_ac_binary_free();
    ir_free(g_decoder.p_image);
    g_decoder.p_image = nullptr;
    g_decoder.n_length = 0;
    g_decoder.b_open = FALSE;
}

INT8 ir_file_open(UINT8 category, UINT8 sub_category, const char *file_name) {
    // A new open ends the earlier one, so nothing of it leaks or lingers.
    release_open_file();
    if (category == REMOTE_CATEGORY_NONE || category >= KEY_CODE_MAX_ENTRIES)
        return -1;
    g_decoder.remote_category = category;
    // Applies to air conditioners too, although for them the value is not used any further.
    if (sub_category != SUB_CATEGORY_QUATERNARY && sub_category != SUB_CATEGORY_HEXADECIMAL)
        return -1;

    INT8 n_ret = -1;
    if (category == REMOTE_CATEGORY_AC) {
        g_decoder.ir_binary_type = IR_BINARY_TYPE_AC;
        if (read_code_file(file_name) == 0)
            n_ret = ir_ac_binary_parse(g_decoder.p_image, g_decoder.n_length);
    } else {
        g_decoder.ir_binary_type = IR_BINARY_TYPE_KEYMAP;
        g_decoder.ir_hexadecimal = sub_category == SUB_CATEGORY_QUATERNARY ? 0 : 1;
        if (read_code_file(file_name) == 0) {
            ir_tv_binary_open(g_decoder.p_image, g_decoder.n_length);
            n_ret = ir_tv_binary_parse(g_decoder.ir_hexadecimal, KEY_CODE_MAX[category]);
        }
    }
    // A file that was read but failed to parse is released here, so a failed open leaves no image
    // behind and b_open stays FALSE.
    if (n_ret != 0) {
        release_open_file();
        return -1;
    }
    g_decoder.b_open = TRUE;
    return 0;
}

// 0 when the key cannot be decoded at all; the caller's direction byte then stays as it was.
static bool key_accepted(UINT8 key_code) {
    // The category is checked first because it indexes KEY_CODE_MAX. Category 2, for example,
    // accepts key codes 0 to 23.
    return g_decoder.remote_category < KEY_CODE_MAX_ENTRIES &&
           key_code < KEY_CODE_MAX[g_decoder.remote_category] && g_decoder.b_open;
}

static UINT16 decode_key(UINT8 key_code, UINT16 *user_data, const t_remote_ac_status *ac_status,
                         BOOL change_wind_direction) {
    if (g_decoder.ir_binary_type == IR_BINARY_TYPE_KEYMAP)
        return ir_tv_control(key_code, user_data);
    // Dereferences ac_status, so callers must have ruled out null for the air conditioner type.
    // Key map files never reach this line.
    return ir_ac_control(*ac_status, user_data, key_code, change_wind_direction);
}

UINT16 ir_decode(UINT8 key_code, UINT16 *user_data, t_remote_ac_status *ac_status,
                 BOOL change_wind_direction) {
    if (!key_accepted(key_code) || user_data == nullptr)
        return 0;
    // A null status is fine for key map files, which do not use it.
    if (g_decoder.ir_binary_type == IR_BINARY_TYPE_AC && ac_status == nullptr)
        return 0;
    return decode_key(key_code, user_data, ac_status, change_wind_direction);
}

UINT16 ir_decode_ac(UINT8 key_code, UINT16 *user_data, t_remote_ac_status *ac_status,
                    BOOL change_wind_direction, UINT8 *dir_index) {
    if (dir_index == nullptr)
        return 0;
    // The direction is handed over through g_context, and this happens before the key is checked,
    // so a refused key still changes the stored index. The caller's byte is updated only after
    // decoding.
    g_context.si.dir_index = *dir_index;
    if (!key_accepted(key_code) || user_data == nullptr)
        return 0;
    if (g_decoder.ir_binary_type == IR_BINARY_TYPE_AC && ac_status == nullptr)
        return 0;
    UINT16 n_count = decode_key(key_code, user_data, ac_status, change_wind_direction);
    *dir_index = g_context.si.dir_index;
    return n_count;
}

INT8 ir_close(void) {
    release_open_file();
    return 0;
}

static bool segment_empty(const t_tag_comp *p_comp) {
    return p_comp->seg_len == 0 || p_comp->segment == nullptr;
}

// Gives the lowest and highest usable temperature as indices, not degrees; parse_nmode puts index
// 0 at 16 degrees. Gaps between the two are not reported. Both stay -1 when all temperatures are
// forbidden or none is usable.
INT8 get_temperature_range(UINT8 ac_mode, INT8 *temp_min, INT8 *temp_max) {
    if (ac_mode >= AC_MODE_MAX || temp_min == nullptr || temp_max == nullptr)
        return -1;
    const t_ac_n_mode_info *p_info = &g_context.n_mode[ac_mode];
    *temp_min = -1;
    *temp_max = -1;
    if (p_info->all_temp == 1)
        return 0;
    for (UINT8 n_t = 0; n_t < AC_TEMP_MAX; n_t++) {
        if (is_in(p_info->temp, n_t, p_info->temp_cnt))
            continue;
        // A table with len 0 was not supplied and rules nothing out; one that is present must have
        // bytes for the index.
        if (g_context.temp1.len != 0 && segment_empty(&g_context.temp1.comp_data[n_t]))
            continue;
        if (g_context.temp2.len != 0 && segment_empty(&g_context.temp2.comp_data[n_t]))
            continue;
        if (*temp_min == -1)
            *temp_min = static_cast<INT8>(n_t);
        *temp_max = static_cast<INT8>(n_t);
    }
    return 0;
}

INT8 get_supported_mode(UINT8 *supported_mode) {
    if (supported_mode == nullptr)
        return -1;
    // Starts with all five bits set and clears the bit of each mode that is disabled or lacks a
    // needed segment. With modes 0 and 3 missing, 0x1F becomes 0x16.
    UINT8 n_modes = AC_SUPPORTED_MODES_ALL;
    for (UINT8 n_m = 0; n_m < AC_MODE_MAX; n_m++) {
        bool b_missing = g_context.n_mode[n_m].enable == 0 ||
                         (g_context.mode1.len != 0 && segment_empty(&g_context.mode1.comp_data[n_m])) ||
                         (g_context.mode2.len != 0 && segment_empty(&g_context.mode2.comp_data[n_m]));
        if (b_missing)
            n_modes = static_cast<UINT8>(n_modes & ~(1u << n_m));
    }
    *supported_mode = n_modes;
    return 0;
}

INT8 get_supported_wind_speed(UINT8 ac_mode, UINT8 *supported_wind_speed) {
    if (ac_mode >= AC_MODE_MAX || supported_wind_speed == nullptr)
        return -1;
    const t_ac_n_mode_info *p_info = &g_context.n_mode[ac_mode];
    // With every speed forbidden the mask is simply 0, and the speed tables are not consulted.
    if (p_info->all_speed == 1) {
        *supported_wind_speed = 0;
        return 0;
    }
    // Bit n stands for speed n: if only speed 1 is forbidden, 0x0F becomes 0x0D.
    UINT8 n_speeds = AC_SUPPORTED_SPEEDS_ALL;
    for (UINT8 n_s = 0; n_s < AC_WS_MAX; n_s++) {
        bool b_missing = is_in(p_info->speed, n_s, p_info->speed_cnt) ||
                         (g_context.speed1.len != 0 && segment_empty(&g_context.speed1.comp_data[n_s])) ||
                         (g_context.speed2.len != 0 && segment_empty(&g_context.speed2.comp_data[n_s]));
        if (b_missing)
            n_speeds = static_cast<UINT8>(n_speeds & ~(1u << n_s));
    }
    *supported_wind_speed = n_speeds;
    return 0;
}

INT8 get_supported_swing(UINT8 ac_mode, UINT8 *supported_swing) {
    if (ac_mode >= AC_MODE_MAX || supported_swing == nullptr)
        return -1;
    // The answer is the same for every mode, since the swing type belongs to the whole file;
    // ac_mode is only range-checked.
    switch (g_context.si.type) {
        case SWING_TYPE_NORMAL:
            *supported_swing = AC_SWING_BOTH;
            break;
        case SWING_TYPE_SWING_ONLY:
            *supported_swing = AC_SWING_SWING_ONLY;
            break;
        default:
            *supported_swing = AC_SWING_NONE;
            break;
    }
    return 0;
}

// Reports one less than mode_count, leaving one swing mode out of the number: 3 modes give 2, and
// a swing-only file with 1 gives 0.
INT8 get_supported_wind_direction(UINT8 *supported_wind_direction) {
    if (supported_wind_direction == nullptr)
        return -1;
    *supported_wind_direction = static_cast<UINT8>(g_context.si.mode_count - 1);
    return 0;
}
