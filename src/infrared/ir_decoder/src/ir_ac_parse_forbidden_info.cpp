/*
 * Turns two text tags of an air conditioner code into fields: what one mode forbids, and how the
 * air direction can move. parse_nmode splits its text on "|", sets the flags for single letters
 * itself and hands longer items to a helper that fills the speed and temp lists. Nothing is rolled
 * back on failure, so after a nonzero return the target may be partly filled.
 */
#include "ir_ac_parse_forbidden_info.h"

#include "ir_utils.h"

#define AC_NUMBER_TEXT_MAX 15
#define AC_ITEM_TEXT_MAX 63
#define AC_TEMP_BASE_DEGREES 16

// A comma list after "&": forbidden wind speeds (item starting with "S") or forbidden
// temperatures in degrees, kept as indices.
static INT8 parse_nmode_list(ir_span_stru_t st_item, t_ac_n_mode_info *p_n_mode) {
    if (st_item.n_len > AC_ITEM_TEXT_MAX)
        return -1;
    // ir_span_find gives the span length when the character is absent, so an item without "&" adds
    // nothing and is not an error.
    UINT16 n_amp = ir_span_find(st_item, '&');
    if (n_amp == st_item.n_len)
        return 0;
    ir_span_stru_t st_list = ir_span_sub(st_item, static_cast<UINT16>(n_amp + 1), st_item.n_len);
    bool b_speed = st_item.p_data[0] == 'S';
    UINT16 n_count = static_cast<UINT16>(ir_span_count(st_list, ',') + 1);
    // Checked before the first write, because p_out is a fixed array whose size depends on the
    // kind of list.
    if (n_count > (b_speed ? AC_SPEED_SEG_COUNT : AC_TEMP_SEG_COUNT))
        return -1;
    UINT8 *p_out = b_speed ? p_n_mode->speed : p_n_mode->temp;
    for (UINT16 n_i = 0; n_i < n_count; n_i++) {
        UINT16 n_end = ir_span_find(st_list, ',');
        INT32 n_value = 0;
        if (ir_span_to_int(ir_span_sub(st_list, 0, n_end), AC_NUMBER_TEXT_MAX, &n_value) != 0)
            return -1;
        // "T&16,18" stores temp indices 0 and 2, while "S&1,2" stores speeds 1 and 2 unchanged.
        p_out[n_i] = static_cast<UINT8>(b_speed ? n_value : n_value - AC_TEMP_BASE_DEGREES);
        st_list = ir_span_sub(st_list, static_cast<UINT16>(n_end + 1), st_list.n_len);
    }
    // The count is set only once every number has parsed, so a bad list leaves the earlier count
    // in place.
    if (b_speed) {
        p_n_mode->speed_cnt = static_cast<UINT8>(n_count);
    } else {
        p_n_mode->temp_cnt = static_cast<UINT8>(n_count);
    }
    return 0;
}

INT8 parse_nmode(const tag_head *p_tag, t_ac_n_mode_info *p_n_mode) {
    ir_span_stru_t st_text = {p_tag->p_data, p_tag->len};
    // Only the first two characters are compared; the other fields of the mode are left as they
    // were.
    if (st_text.n_len >= 2 && st_text.p_data[0] == 'N' && st_text.p_data[1] == 'A') {
        p_n_mode->enable = 0;
        return 0;
    }
    p_n_mode->enable = 1;
    UINT16 n_items = static_cast<UINT16>(ir_span_count(st_text, '|') + 1);
    for (UINT16 n_i = 0; n_i < n_items; n_i++) {
        UINT16 n_end = ir_span_find(st_text, '|');
        ir_span_stru_t st_item = ir_span_sub(st_text, 0, n_end);
        st_text = ir_span_sub(st_text, static_cast<UINT16>(n_end + 1), st_text.n_len);
        if (st_item.n_len == 1) {
            UINT8 n_chr = st_item.p_data[0];
            if (n_chr == 'S' || n_chr == 's')
                p_n_mode->all_speed = 1;
            if (n_chr == 'T' || n_chr == 't')
                p_n_mode->all_temp = 1;
        } else if (st_item.n_len > 1) {
            if (parse_nmode_list(st_item, p_n_mode) != 0)
                return -1;
        }
    }
    return 0;
}

INT8 parse_swing_info(const tag_head *p_tag, t_swing_info *p_swing_info) {
    ir_span_stru_t st_text = {p_tag->p_data, p_tag->len};
    if (st_text.n_len == 1) {
        if (st_text.p_data[0] == '0') {
            p_swing_info->type = SWING_TYPE_NOT_SPECIFIED;
            p_swing_info->mode_count = 0;
            return 0;
        }
        if (st_text.p_data[0] == '1') {
            p_swing_info->type = SWING_TYPE_SWING_ONLY;
            p_swing_info->mode_count = 1;
            return 0;
        }
        return -1;
    }
    // The number of items is all that is kept, not their values: "0,1,2" gives mode_count 3. Empty
    // text has no comma and so counts as one item.
    UINT16 n_count = static_cast<UINT16>(ir_span_count(st_text, ',') + 1);
    if (n_count > 0xFF)
        return -2;
    p_swing_info->type = SWING_TYPE_NORMAL;
    p_swing_info->mode_count = static_cast<UINT8>(n_count);
    return 0;
}
