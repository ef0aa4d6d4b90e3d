// The key-map binary used by every category but the air conditioner: a protocol of symbol
// records and items, then one fixed-size code per key. This unit keeps the parse state
// (positions into the file image, checked against its length at parse) and decodes one key
// into merged mark/space durations.
#pragma once

#include "ir_defs.h"

typedef enum : int32_t {
    IRDA_BOOT = 0,
    IRDA_STOP = 1,
    IRDA_SEP = 2,
    IRDA_ONE = 3,
    IRDA_ZERO = 4,
    IRDA_FLIP = 5,
    IRDA_TWO = 6,
    IRDA_THREE = 7,
    IRDA_FOUR = 8,
    IRDA_FIVE = 9,
    IRDA_SIX = 10,
    IRDA_SEVEN = 11,
    IRDA_EIGHT = 12,
    IRDA_NINE = 13,
    IRDA_A = 14,
    IRDA_B = 15,
    IRDA_C = 16,
    IRDA_D = 17,
    IRDA_E = 18,
    IRDA_F = 19,
    IRDA_MAX = 20,
} ir_flags;

typedef enum : int32_t {
    IRDA_DECODE_1_BIT = 0,
    IRDA_DECODE_2_BITS = 1,
    IRDA_DECODE_4_BITS = 2,
} ir_decode_flag_t;

// Records as laid out in the file (little-endian, packed); read byte by byte.
#define IR_CYCLES_RECORD_LEN 5
#define IR_DATA_ITEM_LEN 4
#define IR_PROTOCOL_NAME_LEN 20
#define IR_KEYMAP_HEADER_LEN 5

typedef struct {
    UINT8 flag;   // 0 mark then space, 1 space then mark
    UINT16 mask;  // mark duration
    UINT16 space;
} t_ir_cycles;

typedef struct {
    UINT8 bits;   // 1: a symbol item, else the key-code bits it sends
    UINT8 lsb;    // 0: least significant group first, 1: most significant first
    UINT8 mode;   // 1: send the key-code byte inverted
    UINT8 index;  // symbol index, or key-code byte counted from 1
} t_ir_data;

typedef struct {
    char magic[4];
    UINT8 per_keycode_bytes;
} t_ir_data_tv;

// Output array bytes cleared before a key is decoded.
#define IR_TV_CLEAR_BYTES 1636
// No new item starts once this many entries are written.
#define IR_TV_TIME_INDEX_LIMIT 1635

INT8 ir_tv_binary_open(const UINT8 *binary, UINT16 bin_length);
// Encoding 0 (8 symbols) or 1 (20 symbols); the key map must hold n_key_count keys. 0 or -1.
INT8 ir_tv_binary_parse(UINT8 ir_hex_encode, INT32 n_key_count);
// Clears the first IR_TV_CLEAR_BYTES of l_user_data and decodes key; durations written.
UINT16 ir_tv_control(UINT8 key, UINT16 *l_user_data);
INT8 ir_tv_binary_close(void);
