/*
 * Decodes the hex text tags of an air conditioner code into the byte tables kept in the protocol
 * structures. Most functions turn the tag into a temporary block, cut it into length-prefixed
 * segments, copy each into its own allocation and free the block on success and failure alike.
 * Checksum rules are instead cut at "|" while still text. On failure, segments already stored stay
 * in the caller's structure, which owns them and has to release them.
 */
#include "ir_ac_parse_parameter.h"

#include <string.h>

#include "ir_utils.h"

// Longest checksum item: the rule text is at most 255 characters.
#define AC_CHECKSUM_ITEM_BYTES_MAX 128

// Decodes the whole tag text into a new block of len / 2 bytes.
static UINT8 *decode_tag_hex(const tag_head *p_tag, UINT16 *p_hex_len) {
    UINT16 n_hex_len = static_cast<UINT16>(p_tag->len / 2);
    UINT8 *p_hex = static_cast<UINT8 *>(ir_malloc(n_hex_len));
    if (p_hex == nullptr)
        return nullptr;
    string_to_hex_common(p_tag->p_data, p_hex, n_hex_len);
    *p_hex_len = n_hex_len;
    return p_hex;
}

// Replaces what the entry held with its own copy of the bytes. The old pointer is freed first, so
// it must be null or a block from ir_malloc. Length 0 leaves the entry empty, with a null segment.
static INT8 set_segment(t_tag_comp *p_comp, const UINT8 *p_bytes, UINT8 n_len) {
    ir_free(p_comp->segment);
    p_comp->segment = nullptr;
    p_comp->seg_len = 0;
    if (n_len == 0)
        return 0;
    p_comp->segment = static_cast<UINT8 *>(ir_malloc(n_len));
    if (p_comp->segment == nullptr)
        return -1;
    memcpy(p_comp->segment, p_bytes, n_len);
    p_comp->seg_len = n_len;
    return 0;
}

// A run of segments: length byte, then that many bytes. Missing trailing segments stay
// empty; a segment running past the decoded bytes breaks the file.
static INT8 parse_segment_run(const UINT8 *p_hex, UINT16 n_hex_len, t_tag_comp *p_comp, UINT16 n_count) {
    UINT16 n_offset = 0;
    // Bytes 02 A1 B2 00 01 C3 give segment 0 = A1 B2, an empty segment 1 and segment 2 = C3. Bytes
    // left after n_count segments are ignored.
    for (UINT16 n_k = 0; n_k < n_count && n_offset < n_hex_len; n_k++) {
        UINT8 n_seg_len = p_hex[n_offset];
        // The loop condition guarantees at least one byte here, and the subtraction is done in
        // int, so the right side cannot go below zero.
        if (n_seg_len > n_hex_len - n_offset - 1)
            return -1;
        if (set_segment(&p_comp[n_k], p_hex + n_offset + 1, n_seg_len) != 0)
            return -1;
        n_offset = static_cast<UINT16>(n_offset + 1 + n_seg_len);
    }
    return 0;
}

INT8 parse_default_code(const tag_head *p_tag, t_ac_hex *p_default_code) {
    if (p_tag->len < 2)
        return -1;
    // The first two characters are the length byte, and the room is what follows it: "03A1B2C3"
    // has length 3 and room 3. A length larger than the room is refused, while surplus text is not
    // decoded.
    UINT16 n_room = static_cast<UINT16>((p_tag->len - 2) / 2);
    UINT8 n_len = chars_to_hex(p_tag->p_data);
    if (n_len > n_room)
        return -1;
    p_default_code->data = static_cast<UINT8 *>(ir_malloc(n_room));
    if (p_default_code->data == nullptr)
        return -1;
    string_to_hex_common(p_tag->p_data + 2, p_default_code->data, n_len);
    p_default_code->len = n_len;
    return 0;
}

INT8 parse_segments(const tag_head *p_tag, t_tag_comp *p_comp, UINT16 n_count) {
    UINT16 n_hex_len = 0;
    UINT8 *p_hex = decode_tag_hex(p_tag, &n_hex_len);
    if (p_hex == nullptr)
        return -1;
    INT8 n_ret = parse_segment_run(p_hex, n_hex_len, p_comp, n_count);
    ir_free(p_hex);
    return n_ret;
}

// Dynamic table: one pattern whose values are multiplied by the temperature index.
static INT8 build_dynamic_temp(const UINT8 *p_hex, t_temp_1 *p_temp, BOOL b_second_style) {
    UINT8 n_pattern_len = p_hex[0];
    p_temp->type = TEMP_TYPE_DYNAMIC;
    if (n_pattern_len == 0)
        return 0;
    // Each temperature index gets its own copy of the pattern, so later code can treat dynamic and
    // static tables alike.
    for (UINT8 n_t = 0; n_t < AC_TEMP_SEG_COUNT; n_t++) {
        t_tag_comp *p_comp = &p_temp->comp_data[n_t];
        p_comp->segment = static_cast<UINT8 *>(ir_malloc(n_pattern_len));
        if (p_comp->segment == nullptr)
            return -1;
        p_comp->seg_len = n_pattern_len;
        if (b_second_style) {
            // Works in groups of three: two bytes are copied and the third is multiplied. Pattern
            // 03 05 01 10 at index 3 gives 05 01 30, in hex. The product keeps only its low eight
            // bits.
            for (UINT16 n_j = 2; n_j < n_pattern_len; n_j += 3) {
                p_comp->segment[n_j - 2] = p_hex[n_j - 1];
                p_comp->segment[n_j - 1] = p_hex[n_j];
                p_comp->segment[n_j] = static_cast<UINT8>(p_hex[n_j + 1] * n_t);
            }
        } else {
            // Works in pairs, copying the first byte and multiplying the second: 02 05 10 at index
            // 3 gives 05 30, in hex. A 16-bit counter is used so that a pattern of 255 bytes still
            // ends the loop.
            for (UINT16 n_j = 1; n_j < n_pattern_len; n_j += 2) {
                p_comp->segment[n_j - 1] = p_hex[n_j];
                p_comp->segment[n_j] = static_cast<UINT8>(p_hex[n_j + 1] * n_t);
            }
        }
    }
    return 0;
}

INT8 parse_temp(const tag_head *p_tag, t_temp_1 *p_temp, BOOL b_second_style) {
    UINT16 n_hex_len = 0;
    UINT8 *p_hex = decode_tag_hex(p_tag, &n_hex_len);
    if (p_hex == nullptr)
        return -1;
    INT8 n_ret = -1;
    if (n_hex_len > 0) {
        p_temp->len = static_cast<UINT8>(n_hex_len);
        // A first byte that spans all the remaining bytes means a single pattern, not a list of
        // segments. The equality also keeps build_dynamic_temp inside the block, because it reads
        // up to p_hex[n_pattern_len].
        if (p_hex[0] == n_hex_len - 1) {
            n_ret = build_dynamic_temp(p_hex, p_temp, b_second_style);
        } else {
            p_temp->type = TEMP_TYPE_STATIC;
            n_ret = parse_segment_run(p_hex, n_hex_len, p_temp->comp_data, AC_TEMP_SEG_COUNT);
        }
    }
    ir_free(p_hex);
    return n_ret;
}

INT8 parse_swing_table(const tag_head *p_tag, t_swing_1 *p_swing, UINT8 n_mode_count) {
    p_swing->len = static_cast<UINT8>((p_tag->len % 256) / 2);
    // One entry per swing mode. set_segment frees the old pointer of each entry it fills, so the
    // new entries must start out zeroed.
    p_swing->comp_data = static_cast<t_tag_comp *>(ir_malloc(sizeof(t_tag_comp) * n_mode_count));
    if (p_swing->comp_data == nullptr)
        return -1;
    p_swing->count = n_mode_count;
    return parse_segments(p_tag, p_swing->comp_data, n_mode_count);
}

// Entries: length L, function number F, then L - 1 bytes of the button's segment.
static INT8 parse_function_entries(const UINT8 *p_hex, UINT16 n_hex_len, t_function_1 *p_function) {
    UINT16 n_offset = 0;
    for (UINT8 n_entry = 0; n_entry < AC_FUNCTION_SEG_COUNT && n_offset < n_hex_len; n_entry++) {
        if (n_hex_len - n_offset < 2)
            return -1;
        UINT8 n_len = p_hex[n_offset];
        UINT8 n_function = p_hex[n_offset + 1];
        // L counts the function number too, so 03 02 A1 B2 puts A1 B2 in comp_data[1]. L of 0 and
        // 1 both mean an empty segment.
        UINT8 n_payload = n_len == 0 ? 0 : static_cast<UINT8>(n_len - 1);
        if (n_payload > n_hex_len - n_offset - 2)
            return -1;
        // A number outside the table is skipped, not refused, but its bytes are still stepped
        // over. If a number occurs twice, the later entry replaces the earlier one.
        if (n_function >= 1 && n_function <= AC_FUNCTION_SEG_COUNT) {
            if (set_segment(&p_function->comp_data[n_function - 1], p_hex + n_offset + 2, n_payload) != 0)
                return -1;
        }
        n_offset = static_cast<UINT16>(n_offset + 2 + n_payload);
    }
    return 0;
}

INT8 parse_function(const tag_head *p_tag, t_function_1 *p_function) {
    UINT16 n_hex_len = 0;
    UINT8 *p_hex = decode_tag_hex(p_tag, &n_hex_len);
    if (p_hex == nullptr)
        return -1;
    p_function->len = static_cast<UINT8>(n_hex_len);
    INT8 n_ret = parse_function_entries(p_hex, n_hex_len, p_function);
    ir_free(p_hex);
    return n_ret;
}

static INT8 parse_checksum_item(ir_span_stru_t st_item, t_tag_checksum_data *p_rule) {
    UINT8 arr_bytes[AC_CHECKSUM_ITEM_BYTES_MAX] = {0};
    UINT16 n_bytes = static_cast<UINT16>(st_item.n_len / 2);
    // A rule needs its byte count and its type.
    if (n_bytes < 2 || n_bytes > AC_CHECKSUM_ITEM_BYTES_MAX)
        return -1;
    string_to_hex_common(st_item.p_data, arr_bytes, n_bytes);
    // The first byte must count the bytes after it, so an item of 5 bytes has to start with 04.
    if (arr_bytes[0] != n_bytes - 1)
        return -1;
    p_rule->len = arr_bytes[0];
    p_rule->type = arr_bytes[1];
    if (p_rule->type >= CHECKSUM_TYPE_BYTE && p_rule->type <= CHECKSUM_TYPE_HALF_BYTE_INVERSE) {
        // Four bytes make a rule that is applied but has no checksum position.
        if (n_bytes == 4)
            return -1;
        p_rule->start_byte_pos = arr_bytes[2];
        p_rule->end_byte_pos = arr_bytes[3];
        p_rule->checksum_byte_pos = arr_bytes[4];
        // The extra value is optional: five bytes leave it 0, and a sixth supplies it.
        p_rule->checksum_plus = n_bytes >= 6 ? arr_bytes[5] : 0;
        return 0;
    }
    if (p_rule->type >= CHECKSUM_TYPE_SPEC_HALF_BYTE &&
        p_rule->type <= CHECKSUM_TYPE_SPEC_HALF_BYTE_INVERSE_ONE_BYTE) {
        p_rule->checksum_byte_pos = arr_bytes[2];
        p_rule->checksum_plus = arr_bytes[3];
        // The bytes after the first four are the list of positions, copied because arr_bytes is
        // local. It holds len - 3 entries: a 7-byte rule has len 6 and 3 positions.
        if (n_bytes > 4) {
            p_rule->spec_pos = static_cast<UINT8 *>(ir_malloc(n_bytes - 4));
            if (p_rule->spec_pos == nullptr)
                return -1;
            memcpy(p_rule->spec_pos, arr_bytes + 4, n_bytes - 4);
        }
        return 0;
    }
    return -1;
}

INT8 parse_checksum(const tag_head *p_tag, t_checksum *p_checksum) {
    ir_span_stru_t st_text = {p_tag->p_data, static_cast<UINT16>(p_tag->len % 256)};
    UINT16 n_pipes = ir_span_count(st_text, '|');
    // The separators are not hex digits, so they are taken out before halving to get the total
    // byte count.
    p_checksum->len = static_cast<UINT8>((st_text.n_len - n_pipes) / 2);
    p_checksum->checksum_data =
        static_cast<t_tag_checksum_data *>(ir_malloc(sizeof(t_tag_checksum_data) * (n_pipes + 1u)));
    if (p_checksum->checksum_data == nullptr)
        return -1;
    p_checksum->count = static_cast<UINT16>(n_pipes + 1);
    // One bad rule fails the whole tag. Empty text also fails, as it counts as one item without
    // bytes.
    for (UINT16 n_i = 0; n_i < p_checksum->count; n_i++) {
        UINT16 n_end = ir_span_find(st_text, '|');
        if (parse_checksum_item(ir_span_sub(st_text, 0, n_end), &p_checksum->checksum_data[n_i]) != 0)
            return -1;
        st_text = ir_span_sub(st_text, static_cast<UINT16>(n_end + 1), st_text.n_len);
    }
    return 0;
}

INT8 parse_solo_code(const tag_head *p_tag, t_solo_code *p_solo_code) {
    UINT16 n_hex_len = static_cast<UINT16>(p_tag->len / 2);
    if (n_hex_len == 0 || n_hex_len > AC_SOLO_TAG_BYTES_MAX)
        return -1;
    UINT8 arr_hex[AC_SOLO_TAG_BYTES_MAX] = {0};
    string_to_hex_common(p_tag->p_data, arr_hex, n_hex_len);
    if (arr_hex[0] > AC_SOLO_CODE_MAX)
        return -1;
    // "020509" gives len 3, solo_func_count 2 and the codes 05 and 09; len includes the count
    // byte.
    p_solo_code->len = static_cast<UINT8>(n_hex_len);
    p_solo_code->solo_func_count = arr_hex[0];
    memcpy(p_solo_code->solo_function_codes, arr_hex + 1, n_hex_len - 1u);
    return 0;
}
