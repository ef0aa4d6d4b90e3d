// Text and memory helpers of the decoder: hexadecimal and decimal text in tags, bounded
// spans, and the heap blocks the parse creates (counted, so a test can see that a close
// releases all of them and make an allocation fail on purpose).
#pragma once

#include <stddef.h>

#include "ir_defs.h"

// A run of characters inside the file image.
typedef struct {
    const UINT8 *p_data;
    UINT16 n_len;
} ir_span_stru_t;

UINT8 char_to_hex(UINT8 chr);
UINT8 chars_to_hex(const UINT8 *p);
// Decodes len bytes from 2 * len characters.
void string_to_hex_common(const UINT8 *p, UINT8 *hex_data, UINT16 len);
// 1 when value is among the first len bytes of array.
INT8 is_in(const UINT8 *array, UINT8 value, UINT8 len);

// Position of the first chr in the span, or the span's length when there is none.
UINT16 ir_span_find(ir_span_stru_t st_span, UINT8 chr);
UINT16 ir_span_count(ir_span_stru_t st_span, UINT8 chr);
ir_span_stru_t ir_span_sub(ir_span_stru_t st_span, UINT16 n_from, UINT16 n_len);

// Reads a decimal number the way the C library's atoi does (leading blanks, a sign, digits
// up to the first other character; nothing gives 0). A text longer than n_max_len
// characters is refused with -1; the value is the low 32 bits of the number.
INT8 ir_span_to_int(ir_span_stru_t st_span, UINT16 n_max_len, INT32 *p_value);

// Heap blocks of the parse. ir_malloc zero-fills.
void *ir_malloc(size_t n_size);
void ir_free(void *p_block);
// Blocks allocated and not yet freed.
INT32 ir_alloc_live_blocks(void);
// Makes the allocation after n_ok more successful ones fail, once; -1 turns it off.
void ir_alloc_fail_after(INT32 n_ok);
