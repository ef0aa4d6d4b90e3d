/*
 * Writes one remote-control state into the working frame copy g_ir_hex_code and then computes its
 * checksums. A segment is a list of pairs (byte position, value) or of triples (start bit, end
 * bit, value), and the apply functions pick the segment by state value and hand it to the routine
 * for its style. Single-byte access goes through code_byte, which bounds it by g_ir_hex_len. The
 * functions keep no state of their own and build on what earlier calls wrote, so apply_checksum
 * has to come after all other writes.
 */
#include "ir_ac_apply.h"

// Byte shifts as the target computes them: a count of 8 or more leaves nothing.
static UINT8 shl8(UINT32 n_value, UINT32 n_count) {
    // Callers form counts as 8 - x in a UINT8, so a wrapped count can be as large as 255; the test
    // keeps it away from the shift, which is undefined from 32 up.
    return n_count >= 8 ? 0 : static_cast<UINT8>(n_value << n_count);
}

static UINT8 shr8(UINT32 n_value, UINT32 n_count) {
    // The mask comes first so that bits above the byte cannot slide down into the result.
    return n_count >= 8 ? 0 : static_cast<UINT8>((n_value & 0xFFu) >> n_count);
}

// Gives null for a position outside the working copy, and the callers then skip the access. While
// no file is open g_ir_hex_len is 0, so every position is outside.
static UINT8 *code_byte(UINT32 n_pos) {
    return n_pos < g_ir_hex_len ? &g_ir_hex_code[n_pos] : nullptr;
}

// Works through pairs of byte position and value; a segment of odd length is ignored as a whole.
// With a default byte 4 of 0x20, the pair (4, 3) gives 0x23 when adding and 0x03 when setting. The
// addition wraps at 256.
void apply_ac_parameter_type_1(const t_tag_comp *p_comp, BOOL b_add) {
    if (p_comp->segment == nullptr || p_comp->seg_len % 2 != 0)
        return;
    for (UINT16 n_i = 0; n_i < p_comp->seg_len; n_i += 2) {
        UINT8 *p_byte = code_byte(p_comp->segment[n_i]);
        // Only this pair is dropped; the later ones still apply.
        if (p_byte == nullptr)
            continue;
        UINT8 n_value = p_comp->segment[n_i + 1];
        *p_byte = b_add ? static_cast<UINT8>(*p_byte + n_value) : n_value;
    }
}

// Replaces the bits from n_start up to, but not including, n_end, where bit 0 is the top bit of
// byte 0. For start 10, end 14 and value 5 in byte 1: n_s is 2, n_e is 6, n_keep is 0xC3 and
// n_shift is 2, so a byte of 0xFF becomes 0xC3 | 0x14 = 0xD7.
static void write_field_one_byte(UINT8 n_start, UINT8 n_end, UINT8 n_value, UINT8 n_hi, BOOL b_add) {
    UINT8 *p_byte = code_byte(n_hi);
    if (p_byte == nullptr)
        return;
    UINT8 n_s = static_cast<UINT8>(n_start - 8 * n_hi);
    UINT8 n_e = static_cast<UINT8>(n_end - 8 * n_hi);
    // A field that fills the byte has n_s 0 and n_e 8; both shift counts are then 8, both parts
    // are 0 and no old bit is kept.
    UINT8 n_keep = static_cast<UINT8>(shl8(0xFF, static_cast<UINT8>(8 - n_s)) | shr8(0xFF, n_e));
    UINT8 n_shift = static_cast<UINT8>(8 - n_e);
    if (b_add) {
        // The old field is moved down to bit 0 before the addition. A carry out of the field is
        // cut off by the mask at the write, so 15 + 1 in a 4-bit field gives 0.
        UINT8 n_current = shr8(*p_byte & static_cast<UINT8>(~n_keep), n_shift);
        n_value = static_cast<UINT8>(n_current + n_value);
    }
    *p_byte = static_cast<UINT8>((*p_byte & n_keep) | (shl8(n_value, n_shift) & static_cast<UINT8>(~n_keep)));
}

// Handles a field that begins in byte n_hi and ends in byte n_lo: its upper bits go to the bottom
// of n_hi, its lower bits to the top of n_lo. For start 6, end 10 and value 0x0B, n_e is 2, so the
// first byte receives 0x0B >> 2 = 2 in its low two bits and the second receives 0xC0 in its top
// two.
static void write_field_two_bytes(UINT8 n_start, UINT8 n_end, UINT8 n_value, UINT8 n_hi, UINT8 n_lo,
                                  BOOL b_add) {
    UINT8 *p_hi = code_byte(n_hi);
    UINT8 *p_lo = code_byte(n_lo);
    // Both bytes must exist before either is changed, so a field is never half written.
    if (p_hi == nullptr || p_lo == nullptr)
        return;
    UINT8 n_s = static_cast<UINT8>(n_start - 8 * n_hi);
    UINT8 n_e = static_cast<UINT8>(n_end - 8 * n_lo);
    UINT8 n_range = static_cast<UINT8>(n_end - n_start);
    UINT8 n_keep_hi = shl8(0xFF, static_cast<UINT8>(8 - n_s));
    UINT8 n_keep_lo = shr8(0xFF, n_e);
    // Joins the two old parts into one number: with 2 in the low bits of the first byte and 0xC0
    // in the second, n_e = 2 gives 8 | 3 = 11.
    UINT8 n_current =
        static_cast<UINT8>(shl8(*p_hi & static_cast<UINT8>(~n_keep_hi), n_e) |
                           shr8(*p_lo & static_cast<UINT8>(~n_keep_lo), static_cast<UINT8>(8 - n_e)));
    if (b_add)
        n_value = static_cast<UINT8>(n_value + n_current);
    // Cuts the value to the field's width, 0x0F for 4 bits. Without it, a large value or a carry
    // would spill into the bits of the first byte that have to be kept.
    UINT8 n_v = static_cast<UINT8>(n_value & shr8(0xFF, static_cast<UINT8>(8 - n_range)));
    *p_hi = static_cast<UINT8>((*p_hi & n_keep_hi) | shr8(n_v, n_e));
    *p_lo = static_cast<UINT8>((*p_lo & n_keep_lo) | shl8(n_v, static_cast<UINT8>(8 - n_e)));
}

// Works through triples of start bit, end bit and value; a segment whose length is no multiple of
// 3 is ignored as a whole.
void apply_ac_parameter_type_2(const t_tag_comp *p_comp, BOOL b_add) {
    if (p_comp->segment == nullptr || p_comp->seg_len % 3 != 0)
        return;
    for (UINT16 n_i = 0; n_i < p_comp->seg_len; n_i += 3) {
        UINT8 n_start = p_comp->segment[n_i];
        UINT8 n_end = p_comp->segment[n_i + 1];
        UINT8 n_value = p_comp->segment[n_i + 2];
        UINT8 n_hi = static_cast<UINT8>(n_start / 8);
        // The end bit is exclusive, so the last bit is n_end - 1: start 8 and end 16 both fall in
        // byte 1. triples_fit repeats this arithmetic when a file is parsed, so the two must
        // change together.
        UINT8 n_lo = static_cast<UINT8>(static_cast<UINT8>(n_end - 1) / 8);
        // A field whose last byte lies before its first matches neither branch and writes nothing.
        if (n_hi == n_lo) {
            write_field_one_byte(n_start, n_end, n_value, n_hi, b_add);
        } else if (n_hi < n_lo) {
            write_field_two_bytes(n_start, n_end, n_value, n_hi, n_lo, b_add);
        }
    }
}

// The index is tested before the table is touched, and an empty segment counts as missing.
static bool segment_present(const t_tag_comp *p_comp, UINT16 n_count, UINT8 n_index) {
    return n_index < n_count && p_comp != nullptr && p_comp[n_index].seg_len != 0 &&
           p_comp[n_index].segment != nullptr;
}

// The first-style table wins when present; the second is used only without it.
static INT8 apply_table_pair(UINT8 n_len_1, const t_tag_comp *p_comp_1, UINT16 n_count_1, BOOL b_add_1,
                             UINT8 n_len_2, const t_tag_comp *p_comp_2, UINT16 n_count_2, BOOL b_add_2,
                             UINT8 n_index) {
    if (n_len_1 != 0) {
        // A gap in the first table is a refusal; the second table is not searched for the missing
        // value.
        if (!segment_present(p_comp_1, n_count_1, n_index))
            return -1;
        apply_ac_parameter_type_1(&p_comp_1[n_index], b_add_1);
        return 0;
    }
    if (n_len_2 != 0) {
        if (!segment_present(p_comp_2, n_count_2, n_index))
            return -1;
        apply_ac_parameter_type_2(&p_comp_2[n_index], b_add_2);
    }
    // A file with neither table is no failure: the frame keeps the bytes it has.
    return 0;
}

// Power has only the pair style, and a missing segment is not reported: the result is 0 either
// way.
INT8 apply_ac_power(t_ac_protocol *protocol, UINT8 power) {
    if (protocol->power1.len != 0 && segment_present(protocol->power1.comp_data, AC_POWER_SEG_COUNT, power)) {
        apply_ac_parameter_type_1(&protocol->power1.comp_data[power], FALSE);
    }
    return 0;
}

INT8 apply_ac_mode(t_ac_protocol *protocol, UINT8 mode) {
    return apply_table_pair(protocol->mode1.len, protocol->mode1.comp_data, AC_MODE_SEG_COUNT, FALSE,
                            protocol->mode2.len, protocol->mode2.comp_data, AC_MODE_SEG_COUNT, FALSE, mode);
}

INT8 apply_ac_wind_speed(t_ac_protocol *protocol, UINT8 wind_speed) {
    return apply_table_pair(protocol->speed1.len, protocol->speed1.comp_data, AC_SPEED_SEG_COUNT, FALSE,
                            protocol->speed2.len, protocol->speed2.comp_data, AC_SPEED_SEG_COUNT, FALSE,
                            wind_speed);
}

// Unlike the fixed-size tables, each swing table carries its own count, so a direction at or past
// that count gives -1 instead of a read beyond the table.
INT8 apply_ac_swing(t_ac_protocol *protocol, UINT8 swing) {
    return apply_table_pair(protocol->swing1.len, protocol->swing1.comp_data, protocol->swing1.count, FALSE,
                            protocol->swing2.len, protocol->swing2.comp_data, protocol->swing2.count, FALSE,
                            swing);
}

// A dynamic table adds its values to the default frame, a static one sets them; a table
// of another type writes nothing.
static INT8 apply_temp_table(const t_temp_1 *p_temp, UINT8 temperature, bool b_second_style) {
    // Tested before the type, so a missing temperature is refused even in a table whose type would
    // write nothing.
    if (!segment_present(p_temp->comp_data, AC_TEMP_SEG_COUNT, temperature))
        return -1;
    if (p_temp->type != TEMP_TYPE_DYNAMIC && p_temp->type != TEMP_TYPE_STATIC)
        return 0;
    BOOL b_add = p_temp->type == TEMP_TYPE_DYNAMIC ? TRUE : FALSE;
    if (b_second_style) {
        apply_ac_parameter_type_2(&p_temp->comp_data[temperature], b_add);
    } else {
        apply_ac_parameter_type_1(&p_temp->comp_data[temperature], b_add);
    }
    return 0;
}

// The temperature is used directly as the table index, and temp2 is reached only when temp1 has
// length 0.
INT8 apply_ac_temperature(t_ac_protocol *protocol, UINT8 temperature) {
    if (protocol->temp1.len != 0)
        return apply_temp_table(&protocol->temp1, temperature, false);
    if (protocol->temp2.len != 0)
        return apply_temp_table(&protocol->temp2, temperature, true);
    return 0;
}

// Function codes start at 1 and segments at 0, so function 1 uses entry 0. Only a code out of
// range gives -1; a function without a segment leaves the frame alone and gives 0.
INT8 apply_function(t_ac_protocol *protocol, UINT8 function) {
    if (function < 1 || function > AC_FUNCTION_SEG_COUNT)
        return -1;
    UINT8 n_index = static_cast<UINT8>(function - 1);
    if (protocol->function1.len != 0) {
        if (segment_present(protocol->function1.comp_data, AC_FUNCTION_SEG_COUNT, n_index)) {
            apply_ac_parameter_type_1(&protocol->function1.comp_data[n_index], FALSE);
        }
    } else if (protocol->function2.len != 0 &&
               segment_present(protocol->function2.comp_data, AC_FUNCTION_SEG_COUNT, n_index)) {
        apply_ac_parameter_type_2(&protocol->function2.comp_data[n_index], FALSE);
    }
    return 0;
}

// Looks in both tables independently, whereas apply_function turns to function2 only when
// function1 has length 0.
BOOL has_function(const t_ac_protocol *protocol, UINT8 function) {
    if (function < 1 || function > AC_FUNCTION_SEG_COUNT)
        return FALSE;
    UINT8 n_index = static_cast<UINT8>(function - 1);
    bool b_first = protocol->function1.len != 0 &&
                   segment_present(protocol->function1.comp_data, AC_FUNCTION_SEG_COUNT, n_index);
    bool b_second = protocol->function2.len != 0 &&
                    segment_present(protocol->function2.comp_data, AC_FUNCTION_SEG_COUNT, n_index);
    return b_first || b_second ? TRUE : FALSE;
}

static bool checksum_is_inverse(UINT8 n_type) {
    return n_type == CHECKSUM_TYPE_BYTE_INVERSE || n_type == CHECKSUM_TYPE_HALF_BYTE_INVERSE ||
           n_type == CHECKSUM_TYPE_SPEC_HALF_BYTE_INVERSE ||
           n_type == CHECKSUM_TYPE_SPEC_HALF_BYTE_INVERSE_ONE_BYTE;
}

// Half-byte h: the high half of byte h / 2 when h is even, the low half when odd.
static UINT8 read_half_byte(UINT8 n_half) {
    // A position outside the working copy adds 0 to the sum.
    UINT8 *p_byte = code_byte(n_half / 2u);
    if (p_byte == nullptr)
        return 0;
    return n_half % 2 == 0 ? static_cast<UINT8>(*p_byte >> 4) : static_cast<UINT8>(*p_byte & 0x0F);
}

// Keeps the other half of the byte and uses only the low four bits of the value, so a sum of 0x1A
// is stored as 0xA.
static void write_half_byte(UINT8 n_half, UINT8 n_value) {
    UINT8 *p_byte = code_byte(n_half / 2u);
    if (p_byte == nullptr)
        return;
    if (n_half % 2 == 0) {
        *p_byte = static_cast<UINT8>((*p_byte & 0x0F) | ((n_value & 0x0F) << 4));
    } else {
        *p_byte = static_cast<UINT8>((*p_byte & 0xF0) | (n_value & 0x0F));
    }
}

// Sums the bytes from the start position up to, but not including, the end position, modulo 256.
// For bytes 0x12 and 0x34 the sum is 0x46; with b_half it is 1 + 2 + 3 + 4 = 0x0A.
static void apply_byte_checksum(const t_tag_checksum_data *p_rule, bool b_half) {
    if (p_rule->len < 3)
        return;
    UINT8 n_sum = 0;
    for (UINT16 n_i = p_rule->start_byte_pos; n_i < p_rule->end_byte_pos && n_i < g_ir_hex_len; n_i++) {
        UINT8 n_byte = g_ir_hex_code[n_i];
        n_sum = static_cast<UINT8>(n_sum + (b_half ? (n_byte >> 4) + (n_byte & 0x0F) : n_byte));
    }
    // The constant goes in before the inversion: 0x46 plus 1 inverts to 0xB8, while the opposite
    // order would give 0xBA.
    n_sum = static_cast<UINT8>(n_sum + p_rule->checksum_plus);
    if (checksum_is_inverse(p_rule->type))
        n_sum = static_cast<UINT8>(~n_sum);
    UINT8 *p_byte = code_byte(p_rule->checksum_byte_pos);
    if (p_byte != nullptr)
        *p_byte = n_sum;
}

// Sums single half-bytes named by spec_pos, which holds len - 3 positions. With bytes 0x12 and
// 0x34, positions 0 and 3 give 1 + 4 = 5.
static void apply_spec_checksum(const t_tag_checksum_data *p_rule, bool b_one_byte) {
    if (p_rule->len < 4 || p_rule->spec_pos == nullptr)
        return;
    UINT8 n_sum = 0;
    for (UINT8 n_i = 0; n_i < p_rule->len - 3; n_i++) {
        n_sum = static_cast<UINT8>(n_sum + read_half_byte(p_rule->spec_pos[n_i]));
    }
    n_sum = static_cast<UINT8>(n_sum + p_rule->checksum_plus);
    if (checksum_is_inverse(p_rule->type))
        n_sum = static_cast<UINT8>(~n_sum);
    if (b_one_byte) {
        // The target is a half-byte number here too, so it is halved to find the byte: 9 means
        // byte 4, which takes the whole sum.
        UINT8 *p_byte = code_byte(p_rule->checksum_byte_pos / 2u);
        if (p_byte != nullptr)
            *p_byte = n_sum;
    } else {
        write_half_byte(p_rule->checksum_byte_pos, n_sum);
    }
}

// Rules run in table order, so a later rule sums bytes that an earlier one may have written. A
// rule of an unknown type is skipped, and the result is 0 in every case.
INT8 apply_checksum(t_ac_protocol *protocol) {
    if (protocol->checksum.len == 0 || protocol->checksum.checksum_data == nullptr)
        return 0;
    for (UINT16 n_i = 0; n_i < protocol->checksum.count; n_i++) {
        const t_tag_checksum_data *p_rule = &protocol->checksum.checksum_data[n_i];
        switch (p_rule->type) {
            case CHECKSUM_TYPE_BYTE:
            case CHECKSUM_TYPE_BYTE_INVERSE:
                apply_byte_checksum(p_rule, false);
                break;
            case CHECKSUM_TYPE_HALF_BYTE:
            case CHECKSUM_TYPE_HALF_BYTE_INVERSE:
                apply_byte_checksum(p_rule, true);
                break;
            case CHECKSUM_TYPE_SPEC_HALF_BYTE:
            case CHECKSUM_TYPE_SPEC_HALF_BYTE_INVERSE:
                apply_spec_checksum(p_rule, false);
                break;
            case CHECKSUM_TYPE_SPEC_HALF_BYTE_ONE_BYTE:
            case CHECKSUM_TYPE_SPEC_HALF_BYTE_INVERSE_ONE_BYTE:
                apply_spec_checksum(p_rule, true);
                break;
            default:
                break;
        }
    }
    return 0;
}
