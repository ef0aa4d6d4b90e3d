/*
 * Turns the finished bytes of g_ir_hex_code into a list of signal durations in g_context.time.
 * create_ir_frame lays the frame out twice, first to count and then to write, and copies the
 * result for each repetition. The caller must set g_context.time to a buffer with room for
 * IR_USER_DATA_MAX entries and must have completed the checksums.
 */
#include "ir_ac_build_frame.h"

#include <string.h>

#define AC_BITS_PER_BYTE 8

// With no output the writer only counts, so the length is known before anything is written.
typedef struct {
    UINT16 *p_out;
    UINT32 n_count;
} frame_writer_stru_t;

static void frame_put(frame_writer_stru_t *p_writer, UINT16 n_duration) {
    if (p_writer->p_out != nullptr && p_writer->n_count < IR_USER_DATA_MAX) {
        p_writer->p_out[p_writer->n_count] = n_duration;
    }
    // Counts even when nothing is stored; the first run depends on this.
    p_writer->n_count++;
}

static void frame_put_list(frame_writer_stru_t *p_writer, const UINT16 *p_durations, UINT16 n_count) {
    for (UINT16 n_i = 0; n_i < n_count; n_i++) {
        frame_put(p_writer, p_durations[n_i]);
    }
}

// The search stops at the first larger position, so the entries must be in rising order. A byte
// without an entry has 8 bits.
static UINT8 bits_of_byte(UINT16 n_byte) {
    UINT16 n_entries = g_context.bit_num_cnt < AC_BIT_NUM_MAX ? g_context.bit_num_cnt : AC_BIT_NUM_MAX;
    for (UINT16 n_i = 0; n_i < n_entries; n_i++) {
        if (g_context.bit_num[n_i].pos == n_byte)
            return static_cast<UINT8>(g_context.bit_num[n_i].bits);
        if (g_context.bit_num[n_i].pos > n_byte)
            break;
    }
    return AC_BITS_PER_BYTE;
}

// The mask has only 8 bits: with more than 8 bits per byte the positions above the byte
// are sent as 0.
static bool bit_is_set(UINT8 n_byte, UINT8 n_bits, UINT8 n_j) {
    // Endian 0 sends the highest bit first: of 8 bits, n_j = 0 picks bit 7. Any other value starts
    // with bit 0.
    UINT32 n_shift = g_context.endian == 0 ? static_cast<UINT32>(n_bits - 1 - n_j) : n_j;
    return n_shift < AC_BITS_PER_BYTE && (n_byte & (1u << n_shift)) != 0;
}

static void put_byte(frame_writer_stru_t *p_writer, UINT8 n_byte, UINT8 n_bits) {
    for (UINT8 n_j = 0; n_j < n_bits; n_j++) {
        const t_ac_level *p_level = bit_is_set(n_byte, n_bits, n_j) ? &g_context.one : &g_context.zero;
        frame_put(p_writer, p_level->low);
        frame_put(p_writer, p_level->high);
    }
}

// One transmission without its repetitions.
static void lay_out_frame(frame_writer_stru_t *p_writer) {
    frame_put_list(p_writer, g_context.boot_code.data, g_context.boot_code.len);
    UINT8 n_dc_cnt = static_cast<UINT8>(g_context.dc_cnt);
    if (n_dc_cnt > AC_DELAY_CODE_MAX)
        n_dc_cnt = AC_DELAY_CODE_MAX;
    INT32 n_tail = -1;
    for (UINT16 n_i = 0; n_i < g_ir_hex_len; n_i++) {
        put_byte(p_writer, g_ir_hex_code[n_i], bits_of_byte(n_i));
        for (UINT8 n_k = 0; n_k < n_dc_cnt; n_k++) {
            const t_ac_delaycode *p_dc = &g_context.dc[n_k];
            if (p_dc->pos == n_i)
                frame_put_list(p_writer, p_dc->time, p_dc->time_cnt);
            // Position -1 marks a delay for the end of the frame; if several have it, the last one
            // is used.
            if (p_dc->pos == -1)
                n_tail = n_k;
        }
        if (n_i == g_ir_hex_len - 1) {
            if (g_context.last_bit == 0)
                frame_put(p_writer, g_context.one.low);
            if (n_dc_cnt != 0 && n_tail >= 0) {
                frame_put_list(p_writer, g_context.dc[n_tail].time, g_context.dc[n_tail].time_cnt);
            }
        }
    }
}

// Two bytes of 8 bits, a boot code of 2 entries and last_bit 0 give 2 + 32 + 1 = 35 entries.
UINT16 create_ir_frame(void) {
    frame_writer_stru_t st_writer = {nullptr, 0};
    lay_out_frame(&st_writer);
    UINT32 n_once = st_writer.n_count;
    UINT32 n_times = g_context.repeat_times > 1 ? g_context.repeat_times : 1;
    g_context.code_cnt = 0;
    // The product is formed in 64 bits so that it cannot wrap past the limit. A frame that is too
    // long is refused, not shortened.
    if (g_context.time == nullptr || static_cast<uint64_t>(n_once) * n_times > IR_USER_DATA_MAX)
        return 0;

    st_writer.p_out = g_context.time;
    st_writer.n_count = 0;
    lay_out_frame(&st_writer);
    for (UINT32 n_r = 1; n_r < n_times; n_r++) {
        memcpy(g_context.time + n_r * n_once, g_context.time, n_once * sizeof(UINT16));
    }
    g_context.code_cnt = static_cast<UINT16>(n_once * n_times);
    return g_context.code_cnt;
}
