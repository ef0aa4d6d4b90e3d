/*
 * Parses a binary air-conditioner file into g_context, which the apply, frame and control code
 * then use, and allocates the working frame copy. The header is read into g_tags first, then
 * defaults and swing information are set, and the rows of g_tag_parse_rows send each tag to its
 * parser in one of two passes. A last check refuses a file whose tables point outside its default
 * code. One file is open at a time: a new parse releases the previous one, and a failed parse
 * leaves nothing open.
 */
#include "ir_ac_binary_parse.h"

#include <string.h>

#include "ir_ac_parse_forbidden_info.h"
#include "ir_ac_parse_frame_info.h"
#include "ir_ac_parse_parameter.h"
#include "ir_utils.h"

// The open file. It owns the heap blocks reached through it (default code, segments, swing tables,
// checksum rules), and ir_ac_binary_free releases them.
t_ac_protocol g_context;
// Working copy of the default code that the apply functions modify; ir_ac_control refills it
// before it builds a frame.
UINT8 *g_ir_hex_code = nullptr;
// Equals the default code's length while a file is open and 0 otherwise.
UINT8 g_ir_hex_len = 0;

// Tag number carried at each position of the header.
static const UINT16 tag_index[TAG_COUNT_FOR_PROTOCOL] = {1,  2,  3,  4,  5,  6,  7,  21, 22, 23,
                                                         24, 25, 26, 27, 28, 29, 30, 31, 32, 33,
                                                         34, 41, 42, 43, 44, 45, 46, 47, 48};

// Header entries of the file being parsed. Their p_data points into the caller's image and is not
// a copy, so the image must stay in place throughout the parse.
static tag_head g_tags[TAG_COUNT_FOR_PROTOCOL];

// A tag parser returns 0 on success; run_pass takes any other result as a reason to refuse the
// file.
typedef INT8 (*lp_parse_tag)(const tag_head *p_tag);

// Ties a tag number to its pass and parser. A tag without a row, like the swing information, is
// passed over by run_pass.
typedef struct {
    UINT16 n_tag;
    UINT8 n_pass;
    lp_parse_tag fn_parse;
} tag_parse_row_stru_t;

// This and the small functions after it give parsers with different targets the one signature the
// row table needs, by binding each to its field of g_context.
static INT8 parse_boot_tag(const tag_head *p_tag) {
    return parse_boot_code(p_tag, &g_context.boot_code);
}
static INT8 parse_zero_tag(const tag_head *p_tag) {
    return parse_level(p_tag, &g_context.zero);
}
static INT8 parse_one_tag(const tag_head *p_tag) {
    return parse_level(p_tag, &g_context.one);
}
static INT8 parse_delay_tag(const tag_head *p_tag) {
    return parse_delay_code(p_tag, &g_context);
}
static INT8 parse_frame_length_tag(const tag_head *p_tag) {
    return parse_frame_length(p_tag, &g_context.frame_length);
}
static INT8 parse_endian_tag(const tag_head *p_tag) {
    return parse_endian(p_tag, &g_context.endian);
}
static INT8 parse_lastbit_tag(const tag_head *p_tag) {
    return parse_lastbit(p_tag, &g_context.last_bit);
}
static INT8 parse_repeat_tag(const tag_head *p_tag) {
    return parse_repeat_times(p_tag, &g_context.repeat_times);
}
static INT8 parse_bit_num_tag(const tag_head *p_tag) {
    return parse_bit_num(p_tag, &g_context);
}
static INT8 parse_default_tag(const tag_head *p_tag) {
    return parse_default_code(p_tag, &g_context.default_code);
}
static INT8 parse_checksum_tag(const tag_head *p_tag) {
    return parse_checksum(p_tag, &g_context.checksum);
}
static INT8 parse_temp1_tag(const tag_head *p_tag) {
    return parse_temp(p_tag, &g_context.temp1, FALSE);
}
static INT8 parse_temp2_tag(const tag_head *p_tag) {
    return parse_temp(p_tag, &g_context.temp2, TRUE);
}
static INT8 parse_function1_tag(const tag_head *p_tag) {
    return parse_function(p_tag, &g_context.function1);
}
static INT8 parse_function2_tag(const tag_head *p_tag) {
    return parse_function(p_tag, &g_context.function2);
}

// The apply functions and check_positions use this length only to tell whether the table is
// present. A tag of 300 bytes gives 44 / 2 = 22; a result of 0 makes them treat the table as
// absent.
static UINT8 table_len(const tag_head *p_tag) {
    return static_cast<UINT8>((p_tag->len % 256) / 2);
}

// The length is stored before the segments are parsed. If that fails, the whole context is
// cleared, so the early value does not outlive the parse.
static INT8 parse_power_tag(const tag_head *p_tag) {
    g_context.power1.len = table_len(p_tag);
    return parse_segments(p_tag, g_context.power1.comp_data, AC_POWER_SEG_COUNT);
}

static INT8 parse_mode1_tag(const tag_head *p_tag) {
    g_context.mode1.len = table_len(p_tag);
    return parse_segments(p_tag, g_context.mode1.comp_data, AC_MODE_SEG_COUNT);
}

static INT8 parse_mode2_tag(const tag_head *p_tag) {
    g_context.mode2.len = table_len(p_tag);
    return parse_segments(p_tag, g_context.mode2.comp_data, AC_MODE_SEG_COUNT);
}

static INT8 parse_speed1_tag(const tag_head *p_tag) {
    g_context.speed1.len = table_len(p_tag);
    return parse_segments(p_tag, g_context.speed1.comp_data, AC_SPEED_SEG_COUNT);
}

static INT8 parse_speed2_tag(const tag_head *p_tag) {
    g_context.speed2.len = table_len(p_tag);
    return parse_segments(p_tag, g_context.speed2.comp_data, AC_SPEED_SEG_COUNT);
}

// The swing tables only mean something when the file has fixed directions.
static INT8 parse_swing1_tag(const tag_head *p_tag) {
    if (g_context.si.type != SWING_TYPE_NORMAL)
        return 0;
    // The number of directions comes from the swing information, which is why read_swing_info has
    // to run before the first pass.
    return parse_swing_table(p_tag, &g_context.swing1, g_context.si.mode_count);
}

static INT8 parse_swing2_tag(const tag_head *p_tag) {
    if (g_context.si.type != SWING_TYPE_NORMAL)
        return 0;
    return parse_swing_table(p_tag, &g_context.swing2, g_context.si.mode_count);
}

// Marks that a solo tag was read; the mask itself is built after both passes.
static INT8 parse_solo_tag(const tag_head *p_tag) {
    if (parse_solo_code(p_tag, &g_context.sc) != 0)
        return -1;
    // Only a provisional nonzero value: it makes parse_all call build_solo_mark, which replaces it
    // with the real mask.
    g_context.solo_function_mark = 1;
    return 0;
}

static INT8 parse_nmode_tag(const tag_head *p_tag) {
    // The distance from the first ban tag is the mode index, so these tags must be numbered
    // without gaps in the order of the modes that ir_ac_control uses as index.
    return parse_nmode(p_tag, &g_context.n_mode[p_tag->tag - TAG_AC_BAN_FUNCTION_IN_COOL_MODE]);
}

// Pass 1 runs in position order; the delay codes and the last bit follow in pass 2. The
// swing information is read before both.
static const tag_parse_row_stru_t g_tag_parse_rows[] = {
    {TAG_AC_BOOT_CODE, 1, parse_boot_tag},
    {TAG_AC_ZERO, 1, parse_zero_tag},
    {TAG_AC_ONE, 1, parse_one_tag},
    {TAG_AC_DELAY_CODE, 2, parse_delay_tag},
    {TAG_AC_FRAME_LENGTH, 1, parse_frame_length_tag},
    {TAG_AC_ENDIAN, 1, parse_endian_tag},
    {TAG_AC_LASTBIT, 2, parse_lastbit_tag},
    {TAG_AC_POWER_1, 1, parse_power_tag},
    {TAG_AC_DEFAULT_CODE, 1, parse_default_tag},
    {TAG_AC_TEMP_1, 1, parse_temp1_tag},
    {TAG_AC_MODE_1, 1, parse_mode1_tag},
    {TAG_AC_SPEED_1, 1, parse_speed1_tag},
    {TAG_AC_SWING_1, 1, parse_swing1_tag},
    {TAG_AC_CHECKSUM_TYPE, 1, parse_checksum_tag},
    {TAG_AC_SOLO_FUNCTION, 1, parse_solo_tag},
    {TAG_AC_FUNCTION_1, 1, parse_function1_tag},
    {TAG_AC_TEMP_2, 1, parse_temp2_tag},
    {TAG_AC_MODE_2, 1, parse_mode2_tag},
    {TAG_AC_SPEED_2, 1, parse_speed2_tag},
    {TAG_AC_SWING_2, 1, parse_swing2_tag},
    {TAG_AC_FUNCTION_2, 1, parse_function2_tag},
    {41, 1, parse_nmode_tag},
    {42, 1, parse_nmode_tag},
    {43, 1, parse_nmode_tag},
    {44, 1, parse_nmode_tag},
    {TAG_AC_BAN_FUNCTION_IN_DRY_MODE, 1, parse_nmode_tag},
    {TAG_AC_REPEAT_TIMES, 1, parse_repeat_tag},
    {TAG_AC_BIT_NUM, 1, parse_bit_num_tag},
};

// Gives null for a tag without a row, which the caller treats as nothing to do.
static const tag_parse_row_stru_t *find_tag_row(UINT16 n_tag) {
    for (const tag_parse_row_stru_t &st_row : g_tag_parse_rows) {
        if (st_row.n_tag == n_tag)
            return &st_row;
    }
    return nullptr;
}

// Header: tag count, then one offset per position. Present tags must lie inside the image
// in rising order; each runs to the next present tag, the last to the end of the file.
static INT8 read_tag_table(const UINT8 *p_binary, UINT16 n_length) {
    // The length test comes first, so neither the count byte nor the offsets are read from an
    // image too short to hold the header.
    if (n_length < AC_HEADER_LEN || p_binary[0] != TAG_COUNT_FOR_PROTOCOL)
        return -1;
    // Offsets count from the end of the header, so they are compared with this length and not with
    // that of the file.
    const UINT16 n_area_len = static_cast<UINT16>(n_length - AC_HEADER_LEN);
    INT32 n_last_present = -1;
    for (UINT16 n_i = 0; n_i < TAG_COUNT_FOR_PROTOCOL; n_i++) {
        tag_head *p_tag = &g_tags[n_i];
        p_tag->tag = tag_index[n_i];
        // Offsets are stored low byte first: 0x34 followed by 0x12 is 0x1234.
        p_tag->offset = static_cast<UINT16>(p_binary[1 + 2 * n_i] | (p_binary[2 + 2 * n_i] << 8));
        p_tag->len = 0;
        p_tag->p_data = nullptr;
        if (p_tag->offset == AC_TAG_ABSENT)
            continue;
        // An offset equal to the area length is accepted; such a tag starts at the end of the file
        // and has length 0.
        if (p_tag->offset > n_area_len)
            return -1;
        if (n_last_present >= 0) {
            tag_head *p_prev = &g_tags[n_last_present];
            if (p_tag->offset < p_prev->offset)
                return -1;
            // A tag's length is known only once the next present tag is reached. Offsets 0, absent
            // and 10 in an area of 25 bytes give lengths 10, 0 and 15. Two equal offsets leave the
            // earlier tag with length 0, so it is handled as if absent.
            p_prev->len = static_cast<UINT16>(p_tag->offset - p_prev->offset);
        }
        p_tag->p_data = p_binary + AC_HEADER_LEN + p_tag->offset;
        n_last_present = n_i;
    }
    if (n_last_present >= 0) {
        tag_head *p_last = &g_tags[n_last_present];
        p_last->len = static_cast<UINT16>(n_area_len - p_last->offset);
    }
    return 0;
}

// Must run before the tags are parsed, since they overwrite these values. The two that matter most
// are not 0: one transmission, and every mode enabled, because ir_ac_control refuses a mode whose
// enable is not 1.
static void set_defaults(void) {
    g_context.endian = 0;
    g_context.last_bit = 0;
    g_context.repeat_times = 1;
    for (t_ac_n_mode_info &st_mode : g_context.n_mode) {
        st_mode.enable = 1;
        st_mode.all_speed = 0;
        st_mode.all_temp = 0;
        st_mode.temp_cnt = 0;
        st_mode.speed_cnt = 0;
    }
}

// An absent tag still has its entry, with length 0, so a caller has to test the length as well as
// the pointer.
static const tag_head *find_tag(UINT16 n_tag) {
    for (const tag_head &st_tag : g_tags) {
        if (st_tag.tag == n_tag)
            return &st_tag;
    }
    return nullptr;
}

// Without the tag the file counts as having fixed directions, two of them. Only a result of -2
// from the parser refuses the file; other results let the parse go on.
static INT8 read_swing_info(void) {
    const tag_head *p_tag = find_tag(TAG_AC_SWING_INFO);
    if (p_tag == nullptr || p_tag->len == 0) {
        g_context.si.type = SWING_TYPE_NORMAL;
        g_context.si.mode_count = 2;
    } else if (parse_swing_info(p_tag, &g_context.si) == -2) {
        return -1;
    }
    // Starting from 0, the first step of the fixed-direction button leads to direction 1.
    g_context.si.dir_index = 0;
    return 0;
}

// Goes through the tags in header order, leaves out empty ones and those of the other pass, and
// stops at the first parser that fails.
static INT8 run_pass(UINT8 n_pass) {
    for (const tag_head &st_tag : g_tags) {
        if (st_tag.len == 0)
            continue;
        const tag_parse_row_stru_t *p_row = find_tag_row(st_tag.tag);
        if (p_row == nullptr || p_row->n_pass != n_pass)
            continue;
        if (p_row->fn_parse(&st_tag) != 0)
            return -1;
    }
    return 0;
}

// Function f sets bit f - 1, the layout is_solo_function reads: solo codes 1 and 6 give 0x21. The
// mask starts from 0 to drop the provisional mark, and codes beyond the function count are
// ignored.
static void build_solo_mark(void) {
    g_context.solo_function_mark = 0;
    for (UINT8 n_f = 1; n_f <= AC_FUNCTION_SEG_COUNT; n_f++) {
        if (is_in(g_context.sc.solo_function_codes, n_f, g_context.sc.solo_func_count)) {
            g_context.solo_function_mark =
                static_cast<UINT8>(g_context.solo_function_mark | (1u << (n_f - 1)));
        }
    }
}

// The frame builder writes every position below into the working copy, so each must lie
// inside the default code; segments the builder skips (odd pairs, broken triples) are
// not checked.
static bool pairs_fit(const t_tag_comp *p_comp, UINT8 n_len) {
    if (p_comp->segment == nullptr || p_comp->seg_len % 2 != 0)
        return true;
    for (UINT16 n_i = 0; n_i < p_comp->seg_len; n_i += 2) {
        // Only the position of each pair is checked, not its value. Positions start at 0, so with
        // a default code of 16 bytes 15 fits and 16 refuses the file.
        if (p_comp->segment[n_i] >= n_len)
            return false;
    }
    return true;
}

// Finds the bytes of each field with the same arithmetic as apply_ac_parameter_type_2.
static bool triples_fit(const t_tag_comp *p_comp, UINT8 n_len) {
    if (p_comp->segment == nullptr || p_comp->seg_len % 3 != 0)
        return true;
    for (UINT16 n_i = 0; n_i < p_comp->seg_len; n_i += 3) {
        UINT8 n_hi = static_cast<UINT8>(p_comp->segment[n_i] / 8);
        UINT8 n_lo = static_cast<UINT8>(static_cast<UINT8>(p_comp->segment[n_i + 1] - 1) / 8);
        // A field with n_hi above n_lo is never written and so passes. Otherwise n_lo is the
        // larger index and testing it covers both: bits 76 to 84 touch bytes 9 and 10, which a
        // 10-byte code refuses.
        if (n_hi <= n_lo && n_lo >= n_len)
            return false;
    }
    return true;
}

// b_triples has to match the style in which the apply functions read the table, or positions and
// values would be confused.
static bool table_fits(const t_tag_comp *p_comp, UINT16 n_count, bool b_triples, UINT8 n_len) {
    for (UINT16 n_i = 0; n_i < n_count; n_i++) {
        if (!(b_triples ? triples_fit(&p_comp[n_i], n_len) : pairs_fit(&p_comp[n_i], n_len)))
            return false;
    }
    return true;
}

// Two half-bytes share a byte, so a 10-byte code accepts positions 0 to 19.
static bool half_byte_fits(UINT8 n_half, UINT8 n_len) {
    return n_half / 2 < n_len;
}

static bool checksum_fits(const t_tag_checksum_data *p_rule, UINT8 n_len) {
    switch (p_rule->type) {
        case CHECKSUM_TYPE_BYTE:
        case CHECKSUM_TYPE_BYTE_INVERSE:
        case CHECKSUM_TYPE_HALF_BYTE:
        case CHECKSUM_TYPE_HALF_BYTE_INVERSE:
            // The minimum lengths here and below are those of apply_byte_checksum and
            // apply_spec_checksum; a shorter rule is never applied, so its positions do not
            // matter.
            if (p_rule->len < 3)
                return true;
            // The end is exclusive, so it may equal the code length. An empty range reads nothing
            // and is not checked.
            if (p_rule->start_byte_pos < p_rule->end_byte_pos && p_rule->end_byte_pos > n_len)
                return false;
            return p_rule->checksum_byte_pos < n_len;
        default:
            if (p_rule->len < 4)
                return true;
            for (UINT8 n_i = 0; n_i < p_rule->len - 3; n_i++) {
                if (!half_byte_fits(p_rule->spec_pos[n_i], n_len))
                    return false;
            }
            return half_byte_fits(p_rule->checksum_byte_pos, n_len);
    }
}

// Checks each table the apply functions can write from, passing false for pair tables and true for
// triple tables. Tables of length 0 are left out because they are never applied. A new table that
// writes to the frame needs its own line here.
static INT8 check_positions(void) {
    const t_ac_protocol *p = &g_context;
    const UINT8 n_len = p->default_code.len;
    // Without a default code no frame is ever built, so nothing is written anywhere.
    if (n_len == 0)
        return 0;
    bool b_ok =
        (p->power1.len == 0 || table_fits(p->power1.comp_data, AC_POWER_SEG_COUNT, false, n_len)) &&
        (p->temp1.len == 0 || table_fits(p->temp1.comp_data, AC_TEMP_SEG_COUNT, false, n_len)) &&
        (p->temp2.len == 0 || table_fits(p->temp2.comp_data, AC_TEMP_SEG_COUNT, true, n_len)) &&
        (p->mode1.len == 0 || table_fits(p->mode1.comp_data, AC_MODE_SEG_COUNT, false, n_len)) &&
        (p->mode2.len == 0 || table_fits(p->mode2.comp_data, AC_MODE_SEG_COUNT, true, n_len)) &&
        (p->speed1.len == 0 || table_fits(p->speed1.comp_data, AC_SPEED_SEG_COUNT, false, n_len)) &&
        (p->speed2.len == 0 || table_fits(p->speed2.comp_data, AC_SPEED_SEG_COUNT, true, n_len)) &&
        (p->swing1.len == 0 || table_fits(p->swing1.comp_data, p->swing1.count, false, n_len)) &&
        (p->swing2.len == 0 || table_fits(p->swing2.comp_data, p->swing2.count, true, n_len)) &&
        (p->function1.len == 0 || table_fits(p->function1.comp_data, AC_FUNCTION_SEG_COUNT, false, n_len)) &&
        (p->function2.len == 0 || table_fits(p->function2.comp_data, AC_FUNCTION_SEG_COUNT, true, n_len));
    for (UINT16 n_i = 0; b_ok && p->checksum.len != 0 && n_i < p->checksum.count; n_i++) {
        b_ok = checksum_fits(&p->checksum.checksum_data[n_i], n_len);
    }
    return b_ok ? 0 : -1;
}

// The order matters: the header gives the tags, the defaults must precede the parsers, and the
// working copy and position check need the default code's length from the passes. On failure it
// returns at once and leaves the release of partial results to ir_ac_binary_parse.
static INT8 parse_all(const UINT8 *p_binary, UINT16 n_length) {
    if (p_binary == nullptr || read_tag_table(p_binary, n_length) != 0)
        return -1;
    set_defaults();
    if (read_swing_info() != 0)
        return -1;
    if (run_pass(1) != 0 || run_pass(2) != 0)
        return -1;
    g_ir_hex_code = static_cast<UINT8 *>(ir_malloc(g_context.default_code.len));
    if (g_ir_hex_code == nullptr)
        return -1;
    // Set only after the allocation succeeded, so a nonzero length never goes with a null working
    // copy.
    g_ir_hex_len = g_context.default_code.len;
    if (g_context.solo_function_mark != 0)
        build_solo_mark();
    return check_positions();
}

INT8 ir_ac_binary_parse(const UINT8 *p_binary, UINT16 n_length) {
    // The previous file is released before the new one is examined, so after a failure the old
    // file is gone too.
    ir_ac_binary_free();
    if (parse_all(p_binary, n_length) != 0) {
        // Releases whatever the parsers had allocated before the failure.
        ir_ac_binary_free();
        return -1;
    }
    return 0;
}

// Clears each pointer and length after the release, so a second pass over the same table finds no
// stale block.
static void free_segments(t_tag_comp *p_comp, UINT16 n_count) {
    for (UINT16 n_i = 0; n_i < n_count; n_i++) {
        ir_free(p_comp[n_i].segment);
        p_comp[n_i].segment = nullptr;
        p_comp[n_i].seg_len = 0;
    }
}

// The segments go before the table, since their pointers are stored in it.
static void free_swing(t_swing_1 *p_swing) {
    if (p_swing->comp_data != nullptr)
        free_segments(p_swing->comp_data, p_swing->count);
    ir_free(p_swing->comp_data);
}

// Releases inner blocks before the arrays that hold their pointers, and clears g_context last
// because the loops still need its counts.
void ir_ac_binary_free(void) {
    t_ac_protocol *p = &g_context;
    ir_free(p->default_code.data);
    free_segments(p->power1.comp_data, AC_POWER_SEG_COUNT);
    free_segments(p->temp1.comp_data, AC_TEMP_SEG_COUNT);
    free_segments(p->temp2.comp_data, AC_TEMP_SEG_COUNT);
    free_segments(p->mode1.comp_data, AC_MODE_SEG_COUNT);
    free_segments(p->mode2.comp_data, AC_MODE_SEG_COUNT);
    free_segments(p->speed1.comp_data, AC_SPEED_SEG_COUNT);
    free_segments(p->speed2.comp_data, AC_SPEED_SEG_COUNT);
    free_segments(p->function1.comp_data, AC_FUNCTION_SEG_COUNT);
    free_segments(p->function2.comp_data, AC_FUNCTION_SEG_COUNT);
    free_swing(&p->swing1);
    free_swing(&p->swing2);
    if (p->checksum.checksum_data != nullptr) {
        for (UINT16 n_i = 0; n_i < p->checksum.count; n_i++) {
            ir_free(p->checksum.checksum_data[n_i].spec_pos);
        }
    }
    ir_free(p->checksum.checksum_data);
    ir_free(g_ir_hex_code);
    // Nothing of a closed file survives: pointers, lengths and parsed values all go back to 0.
    memset(&g_context, 0, sizeof(g_context));
    // Also drops the pointers into the caller's image.
    memset(g_tags, 0, sizeof(g_tags));
    g_ir_hex_code = nullptr;
    g_ir_hex_len = 0;
}
