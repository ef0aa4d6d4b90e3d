/*
 * Supplies small tools: hex text to bytes, searches and cuts on byte spans, number parsing, and an
 * allocator that counts its live blocks and can be told to fail. The span functions work on views
 * of the caller's bytes and allocate nothing. ir_malloc and ir_free belong together, since both
 * keep the same count.
 */
#include "ir_utils.h"

#include <stdlib.h>

static INT32 g_n_live_blocks = 0;
// Successful allocations left before one is made to fail; -1 means none is planned.
static INT32 g_n_fail_after = -1;

UINT8 char_to_hex(UINT8 chr) {
    if (chr >= '0' && chr <= '9')
        return static_cast<UINT8>(chr - '0');
    if (chr >= 'a' && chr <= 'f')
        return static_cast<UINT8>(chr - 'a' + 10);
    if (chr >= 'A' && chr <= 'F')
        return static_cast<UINT8>(chr - 'A' + 10);
    // Other characters count as 0, and the result does not tell them from a real '0'.
    return 0;
}

UINT8 chars_to_hex(const UINT8 *p) {
    return static_cast<UINT8>((char_to_hex(p[0]) << 4) + char_to_hex(p[1]));
}

void string_to_hex_common(const UINT8 *p, UINT8 *hex_data, UINT16 len) {
    // len counts output bytes, so p must hold twice as many characters; the pair A7 becomes 10 *
    // 16 + 7 = 167.
    for (UINT16 n_i = 0; n_i < len; n_i++) {
        hex_data[n_i] = chars_to_hex(p + 2 * n_i);
    }
}

INT8 is_in(const UINT8 *array, UINT8 value, UINT8 len) {
    for (UINT8 n_i = 0; n_i < len; n_i++) {
        if (array[n_i] == value)
            return 1;
    }
    return 0;
}

UINT16 ir_span_find(ir_span_stru_t st_span, UINT8 chr) {
    for (UINT16 n_i = 0; n_i < st_span.n_len; n_i++) {
        if (st_span.p_data[n_i] == chr)
            return n_i;
    }
    return st_span.n_len;
}

UINT16 ir_span_count(ir_span_stru_t st_span, UINT8 chr) {
    UINT16 n_count = 0;
    for (UINT16 n_i = 0; n_i < st_span.n_len; n_i++) {
        if (st_span.p_data[n_i] == chr)
            n_count++;
    }
    return n_count;
}

ir_span_stru_t ir_span_sub(ir_span_stru_t st_span, UINT16 n_from, UINT16 n_len) {
    ir_span_stru_t st_sub = {st_span.p_data, 0};
    // A cut beyond the end is shortened: on a span of 10, 5 bytes from 8 give 2, and a start of 12
    // gives an empty span at the end.
    if (n_from > st_span.n_len)
        n_from = st_span.n_len;
    if (n_len > st_span.n_len - n_from)
        n_len = static_cast<UINT16>(st_span.n_len - n_from);
    st_sub.p_data = st_span.p_data + n_from;
    st_sub.n_len = n_len;
    return st_sub;
}

INT8 ir_span_to_int(ir_span_stru_t st_span, UINT16 n_max_len, INT32 *p_value) {
    // Too long a span leaves *p_value untouched. Text without digits gives 0 with success, and
    // parsing stops at the first non-digit, so 12ab gives 12.
    if (st_span.n_len > n_max_len)
        return -1;
    UINT16 n_i = 0;
    while (n_i < st_span.n_len &&
           (st_span.p_data[n_i] == ' ' || (st_span.p_data[n_i] >= '\t' && st_span.p_data[n_i] <= '\r'))) {
        n_i++;
    }
    bool b_negative = false;
    if (n_i < st_span.n_len && (st_span.p_data[n_i] == '-' || st_span.p_data[n_i] == '+')) {
        b_negative = st_span.p_data[n_i] == '-';
        n_i++;
    }
    // At most 15 digits reach here in practice; the sum is kept in 64 bits and its low
    // 32 bits are the value, as the C library's conversion gives on the target.
    uint64_t n_value = 0;
    while (n_i < st_span.n_len && st_span.p_data[n_i] >= '0' && st_span.p_data[n_i] <= '9') {
        n_value = n_value * 10u + static_cast<uint64_t>(st_span.p_data[n_i] - '0');
        n_i++;
    }
    if (b_negative)
        n_value = 0u - n_value;
    *p_value = static_cast<INT32>(static_cast<UINT32>(n_value));
    return 0;
}

void *ir_malloc(size_t n_size) {
    // After ir_alloc_fail_after(2) two calls succeed, the third returns null, and the planned
    // failure is then switched off.
    if (g_n_fail_after == 0) {
        g_n_fail_after = -1;
        return nullptr;
    }
    if (g_n_fail_after > 0)
        g_n_fail_after--;
    // A zero-length block is still a distinct block, so ownership stays simple.
    void *p_block = calloc(1, n_size == 0 ? 1 : n_size);
    if (p_block != nullptr)
        g_n_live_blocks++;
    return p_block;
}

void ir_free(void *p_block) {
    // Null returns before the count is touched, just as ir_malloc does not count a failed block.
    if (p_block == nullptr)
        return;
    g_n_live_blocks--;
    free(p_block);
}

INT32 ir_alloc_live_blocks(void) {
    return g_n_live_blocks;
}

void ir_alloc_fail_after(INT32 n_ok) {
    g_n_fail_after = n_ok;
}
