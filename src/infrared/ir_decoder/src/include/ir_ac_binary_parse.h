// The air-conditioner code binary: its tag table, the protocol context built from it and
// the working copy of the default frame. This unit owns the context, parses a file image
// into it (checking every offset, count and position against the image and the tables)
// and releases it.
#pragma once

#include "ir_defs.h"

#define TAG_COUNT_FOR_PROTOCOL 29
#define AC_HEADER_LEN (1 + 2 * TAG_COUNT_FOR_PROTOCOL)
#define AC_TAG_ABSENT 0xFFFF

// Tag numbers.
#define TAG_AC_BOOT_CODE 1
#define TAG_AC_ZERO 2
#define TAG_AC_ONE 3
#define TAG_AC_DELAY_CODE 4
#define TAG_AC_FRAME_LENGTH 5
#define TAG_AC_ENDIAN 6
#define TAG_AC_LASTBIT 7
#define TAG_AC_POWER_1 21
#define TAG_AC_DEFAULT_CODE 22
#define TAG_AC_TEMP_1 23
#define TAG_AC_MODE_1 24
#define TAG_AC_SPEED_1 25
#define TAG_AC_SWING_1 26
#define TAG_AC_CHECKSUM_TYPE 27
#define TAG_AC_SOLO_FUNCTION 28
#define TAG_AC_FUNCTION_1 29
#define TAG_AC_TEMP_2 30
#define TAG_AC_MODE_2 31
#define TAG_AC_SPEED_2 32
#define TAG_AC_SWING_2 33
#define TAG_AC_FUNCTION_2 34
#define TAG_AC_BAN_FUNCTION_IN_COOL_MODE 41
#define TAG_AC_BAN_FUNCTION_IN_DRY_MODE 45
#define TAG_AC_SWING_INFO 46
#define TAG_AC_REPEAT_TIMES 47
#define TAG_AC_BIT_NUM 48

// Sizes of the context's fixed tables; a file needing more is refused.
#define AC_BOOT_CODE_MAX 16
#define AC_DELAY_CODE_MAX 16
#define AC_DELAY_CODE_TIME_MAX 8
#define AC_BIT_NUM_MAX 16
#define AC_POWER_SEG_COUNT 2
#define AC_TEMP_SEG_COUNT 15
#define AC_MODE_SEG_COUNT 5
#define AC_SPEED_SEG_COUNT 4
#define AC_FUNCTION_SEG_COUNT 7
#define AC_SOLO_CODE_MAX 7
#define AC_SOLO_TAG_BYTES_MAX 8

typedef struct {
    UINT16 tag;
    UINT16 len;
    UINT16 offset;
    const UINT8 *p_data;
} tag_head;

typedef struct {
    UINT8 len;
    UINT8 *data;
} t_ac_hex;

typedef struct {
    UINT16 low;
    UINT16 high;
} t_ac_level;

typedef struct {
    UINT16 len;
    UINT16 data[AC_BOOT_CODE_MAX];
} t_ac_bootcode;

typedef struct {
    INT16 pos;
    UINT16 time[AC_DELAY_CODE_TIME_MAX];
    UINT16 time_cnt;
} t_ac_delaycode;

// One parameter segment: first style pairs (byte position, value), second style triples
// (start bit, end bit, value).
typedef struct {
    UINT8 seg_len;
    UINT8 *segment;
} t_tag_comp;

typedef enum : int32_t {
    TEMP_TYPE_DYNAMIC = 0,
    TEMP_TYPE_STATIC = 1,
    TEMP_TYPE_MAX = 2,
} t_temp_type;

typedef struct {
    UINT8 len;
    t_tag_comp comp_data[AC_POWER_SEG_COUNT];
} t_power_1;

typedef struct {
    UINT8 len;
    UINT8 type;
    t_tag_comp comp_data[AC_TEMP_SEG_COUNT];
} t_temp_1;

typedef struct {
    UINT8 len;
    t_tag_comp comp_data[AC_MODE_SEG_COUNT];
} t_mode_1;

typedef struct {
    UINT8 len;
    t_tag_comp comp_data[AC_SPEED_SEG_COUNT];
} t_speed_1;

typedef struct {
    UINT8 len;
    UINT16 count;
    t_tag_comp *comp_data;
} t_swing_1;

typedef struct {
    UINT8 len;
    t_tag_comp comp_data[AC_FUNCTION_SEG_COUNT];
} t_function_1;

typedef t_temp_1 t_temp_2;
typedef t_mode_1 t_mode_2;
typedef t_speed_1 t_speed_2;
typedef t_swing_1 t_swing_2;
typedef t_function_1 t_function_2;

typedef enum : int32_t {
    CHECKSUM_TYPE_BYTE = 1,
    CHECKSUM_TYPE_BYTE_INVERSE = 2,
    CHECKSUM_TYPE_HALF_BYTE = 3,
    CHECKSUM_TYPE_HALF_BYTE_INVERSE = 4,
    CHECKSUM_TYPE_SPEC_HALF_BYTE = 5,
    CHECKSUM_TYPE_SPEC_HALF_BYTE_INVERSE = 6,
    CHECKSUM_TYPE_SPEC_HALF_BYTE_ONE_BYTE = 7,
    CHECKSUM_TYPE_SPEC_HALF_BYTE_INVERSE_ONE_BYTE = 8,
    CHECKSUM_TYPE_MAX = 9,
} t_checksum_type;

typedef struct {
    UINT8 len;  // the rule's byte count minus 1
    UINT8 type;
    UINT8 start_byte_pos;
    UINT8 end_byte_pos;
    UINT8 checksum_byte_pos;
    UINT8 checksum_plus;
    UINT8 *spec_pos;  // half-byte positions of the half-byte kinds, len - 3 of them
} t_tag_checksum_data;

typedef struct {
    UINT8 len;
    UINT16 count;
    t_tag_checksum_data *checksum_data;
} t_checksum;

typedef enum : int32_t {
    SWING_TYPE_SWING_ONLY = 0,
    SWING_TYPE_NORMAL = 1,
    SWING_TYPE_NOT_SPECIFIED = 2,
    SWING_TYPE_MAX = 3,
} swing_type;

typedef struct {
    swing_type type;
    UINT8 mode_count;
    UINT8 dir_index;
} t_swing_info;

typedef struct {
    UINT8 len;
    UINT8 solo_func_count;
    UINT8 solo_function_codes[AC_SOLO_CODE_MAX];
} t_solo_code;

typedef struct {
    INT16 pos;
    UINT16 bits;
} t_ac_bit_num;

typedef enum : int32_t {
    N_COOL = 0,
    N_HEAT = 1,
    N_AUTO = 2,
    N_FAN = 3,
    N_DRY = 4,
    N_MODE_MAX = 5,
} t_ac_n_mode;

typedef struct {
    UINT8 enable;
    UINT8 all_speed;
    UINT8 all_temp;
    UINT8 temp[AC_TEMP_SEG_COUNT];
    UINT8 temp_cnt;
    UINT8 speed[AC_SPEED_SEG_COUNT];
    UINT8 speed_cnt;
} t_ac_n_mode_info;

typedef struct {
    UINT8 endian;
    t_ac_hex default_code;
    t_ac_level zero;
    t_ac_level one;
    t_ac_bootcode boot_code;
    t_ac_delaycode dc[AC_DELAY_CODE_MAX];
    t_power_1 power1;
    t_temp_1 temp1;
    t_mode_1 mode1;
    t_speed_1 speed1;
    t_swing_1 swing1;
    t_checksum checksum;
    t_function_1 function1;
    t_function_2 function2;
    t_temp_2 temp2;
    t_mode_2 mode2;
    t_speed_2 speed2;
    t_swing_2 swing2;
    t_swing_info si;
    t_solo_code sc;
    UINT8 swing_status;
    BOOL change_wind_direction;
    UINT16 dc_cnt;
    t_ac_bit_num bit_num[AC_BIT_NUM_MAX];
    UINT16 bit_num_cnt;
    UINT16 repeat_times;
    t_ac_n_mode_info n_mode[N_MODE_MAX];
    UINT16 code_cnt;
    UINT8 last_bit;
    UINT16 *time;
    UINT8 solo_function_mark;
    UINT16 frame_length;
} t_ac_protocol;

// The one protocol context of the process and the working copy of its default code.
extern t_ac_protocol g_context;
extern UINT8 *g_ir_hex_code;
extern UINT8 g_ir_hex_len;

// Parses a whole file image into the context; 0, or -1 with everything released.
INT8 ir_ac_binary_parse(const UINT8 *p_binary, UINT16 n_length);

// Releases every block of the context and the working copy and clears the context.
void ir_ac_binary_free(void);
