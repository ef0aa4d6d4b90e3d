/*
 * Parses the text tags that describe how an air conditioner frame is sent: durations, signal
 * levels, delays, bit counts and a few single numbers. Each public function wraps its tag in a
 * span, cuts it at "|", "&" or "," and converts the pieces with ir_span_to_int, giving 0 on
 * success and -1 on the first bad piece. Lists are checked against their array size before being
 * filled, and their count is stored last. parse_bit_num also reads the length of the default code,
 * so that code has to be parsed before it.
 */
#include "ir_ac_parse_frame_info.h"

#include "ir_utils.h"

// Limits of the format's texts.
#define AC_NUMBER_TEXT_MAX 15
#define AC_FLAG_TEXT_MAX 7
#define AC_ITEM_TEXT_MAX 63
#define AC_POSITION_TEXT_MAX 7
#define AC_WHOLE_TEXT_MAX 0xFFFF

static ir_span_stru_t tag_span(const tag_head *p_tag) {
    return ir_span_stru_t{p_tag->p_data, p_tag->len};
}

// A comma list of durations; a trailing comma gives a final 0.
static INT8 parse_duration_list(ir_span_stru_t st_text, UINT16 *p_out, UINT16 n_max, UINT16 *p_count) {
    UINT16 n_count = static_cast<UINT16>(ir_span_count(st_text, ',') + 1);
    // Refusing the whole list here keeps the loop inside p_out, since n_count is also the number
    // of writes.
    if (n_count > n_max)
        return -1;
    for (UINT16 n_i = 0; n_i < n_count; n_i++) {
        UINT16 n_end = ir_span_find(st_text, ',');
        INT32 n_value = 0;
        if (ir_span_to_int(ir_span_sub(st_text, 0, n_end), AC_NUMBER_TEXT_MAX, &n_value) != 0)
            return -1;
        p_out[n_i] = static_cast<UINT16>(n_value);
        // Steps past the comma. After the last item n_end equals the span length, so the start is
        // one beyond the end and ir_span_sub has to accept that.
        st_text = ir_span_sub(st_text, static_cast<UINT16>(n_end + 1), st_text.n_len);
    }
    *p_count = n_count;
    // Reached only when every item converted; on failure the caller's count is unchanged, though
    // p_out may already hold some values.
    return 0;
}

INT8 parse_boot_code(const tag_head *p_tag, t_ac_bootcode *p_boot_code) {
    return parse_duration_list(tag_span(p_tag), p_boot_code->data, AC_BOOT_CODE_MAX, &p_boot_code->len);
}

// Expects "low,high" and cuts at the first comma, so the second number is everything after it.
// Both are converted before either is stored, which leaves p_level untouched on failure.
INT8 parse_level(const tag_head *p_tag, t_ac_level *p_level) {
    ir_span_stru_t st_text = tag_span(p_tag);
    UINT16 n_comma = ir_span_find(st_text, ',');
    if (n_comma == st_text.n_len)
        return -1;
    INT32 n_low = 0;
    INT32 n_high = 0;
    if (ir_span_to_int(ir_span_sub(st_text, 0, n_comma), AC_NUMBER_TEXT_MAX, &n_low) != 0)
        return -1;
    if (ir_span_to_int(ir_span_sub(st_text, static_cast<UINT16>(n_comma + 1), st_text.n_len),
                       AC_NUMBER_TEXT_MAX, &n_high) != 0) {
        return -1;
    }
    p_level->low = static_cast<UINT16>(n_low);
    p_level->high = static_cast<UINT16>(n_high);
    return 0;
}

// "position&d1,d2,..."; an item without "&" is position 0 with one duration 0.
static INT8 parse_delay_item(ir_span_stru_t st_item, t_ac_delaycode *p_dc) {
    // The cap applies to the whole item, position and durations together, whatever the number of
    // durations.
    if (st_item.n_len > AC_ITEM_TEXT_MAX)
        return -1;
    UINT16 n_amp = ir_span_find(st_item, '&');
    if (n_amp == st_item.n_len) {
        p_dc->pos = 0;
        p_dc->time[0] = 0;
        p_dc->time_cnt = 1;
        return 0;
    }
    INT32 n_pos = 0;
    if (ir_span_to_int(ir_span_sub(st_item, 0, n_amp), AC_POSITION_TEXT_MAX, &n_pos) != 0)
        return -1;
    p_dc->pos = static_cast<INT16>(n_pos);
    // For "3&500,600" this stores time 500 and 600 with time_cnt 2, after pos has become 3. A list
    // longer than the time array fails the item.
    return parse_duration_list(ir_span_sub(st_item, static_cast<UINT16>(n_amp + 1), st_item.n_len),
                               p_dc->time, AC_DELAY_CODE_TIME_MAX, &p_dc->time_cnt);
}

INT8 parse_delay_code(const tag_head *p_tag, t_ac_protocol *p_protocol) {
    ir_span_stru_t st_text = tag_span(p_tag);
    UINT16 n_items = static_cast<UINT16>(ir_span_count(st_text, '|') + 1);
    if (n_items > AC_DELAY_CODE_MAX)
        return -1;
    // Entries are written straight into dc in text order, so those before a bad item are already
    // changed when -1 is returned.
    for (UINT16 n_i = 0; n_i < n_items; n_i++) {
        UINT16 n_end = ir_span_find(st_text, '|');
        if (parse_delay_item(ir_span_sub(st_text, 0, n_end), &p_protocol->dc[n_i]) != 0)
            return -1;
        st_text = ir_span_sub(st_text, static_cast<UINT16>(n_end + 1), st_text.n_len);
    }
    // Set last, so dc_cnt never covers entries from a tag that failed halfway.
    p_protocol->dc_cnt = n_items;
    return 0;
}

INT8 parse_frame_length(const tag_head *p_tag, UINT16 *p_frame_length) {
    INT32 n_value = 0;
    if (ir_span_to_int(tag_span(p_tag), AC_WHOLE_TEXT_MAX, &n_value) != 0)
        return -1;
    *p_frame_length = static_cast<UINT16>(n_value);
    return 0;
}

// Stores the number as one byte without checking its range; parse_lastbit shares this function, so
// a change here affects both tags.
INT8 parse_endian(const tag_head *p_tag, UINT8 *p_endian) {
    INT32 n_value = 0;
    if (ir_span_to_int(tag_span(p_tag), AC_FLAG_TEXT_MAX, &n_value) != 0)
        return -1;
    *p_endian = static_cast<UINT8>(n_value);
    return 0;
}

INT8 parse_lastbit(const tag_head *p_tag, UINT8 *p_last_bit) {
    return parse_endian(p_tag, p_last_bit);
}

INT8 parse_repeat_times(const tag_head *p_tag, UINT16 *p_repeat_times) {
    INT32 n_value = 0;
    if (ir_span_to_int(tag_span(p_tag), AC_FLAG_TEXT_MAX, &n_value) != 0)
        return -1;
    *p_repeat_times = static_cast<UINT16>(n_value);
    return 0;
}

// "position&bits"; an item without "&" gives no bit count and breaks the file.
static INT8 parse_bit_num_item(ir_span_stru_t st_item, t_ac_bit_num *p_bit_num) {
    if (st_item.n_len > AC_ITEM_TEXT_MAX)
        return -1;
    // Unlike a delay item, which falls back to zeros, an item without "&" is an error here.
    UINT16 n_amp = ir_span_find(st_item, '&');
    if (n_amp == st_item.n_len)
        return -1;
    INT32 n_pos = 0;
    INT32 n_bits = 0;
    if (ir_span_to_int(ir_span_sub(st_item, 0, n_amp), AC_POSITION_TEXT_MAX, &n_pos) != 0)
        return -1;
    if (ir_span_to_int(ir_span_sub(st_item, static_cast<UINT16>(n_amp + 1), st_item.n_len),
                       AC_NUMBER_TEXT_MAX, &n_bits) != 0) {
        return -1;
    }
    // Stored only after both numbers have converted, so a failed item keeps its old contents. The
    // position may be -1, which parse_bit_num resolves later.
    p_bit_num->pos = static_cast<INT16>(n_pos);
    p_bit_num->bits = static_cast<UINT16>(n_bits);
    return 0;
}

INT8 parse_bit_num(const tag_head *p_tag, t_ac_protocol *p_protocol) {
    ir_span_stru_t st_text = tag_span(p_tag);
    UINT16 n_items = static_cast<UINT16>(ir_span_count(st_text, '|') + 1);
    if (n_items > AC_BIT_NUM_MAX)
        return -1;
    for (UINT16 n_i = 0; n_i < n_items; n_i++) {
        UINT16 n_end = ir_span_find(st_text, '|');
        if (parse_bit_num_item(ir_span_sub(st_text, 0, n_end), &p_protocol->bit_num[n_i]) != 0)
            return -1;
        st_text = ir_span_sub(st_text, static_cast<UINT16>(n_end + 1), st_text.n_len);
    }
    p_protocol->bit_num_cnt = n_items;
    // Position -1 stands for the last byte of the default code: with a length of 12 it becomes 11.
    // This is why default_code.len must already be set when this function runs.
    for (UINT16 n_i = 0; n_i < n_items; n_i++) {
        if (p_protocol->bit_num[n_i].pos == -1) {
            p_protocol->bit_num[n_i].pos = static_cast<INT16>(p_protocol->default_code.len - 1);
        }
    }
    return 0;
}
