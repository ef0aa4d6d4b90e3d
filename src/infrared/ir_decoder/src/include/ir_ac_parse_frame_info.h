// Parsers of the decimal tags that describe how the frame is sent: leader, bit durations,
// delay codes, frame length, bit order, stop mark, repetitions and bits per byte. Each
// returns 0, or -1 for a text beyond the format's limits or the context's tables.
#pragma once

#include "ir_ac_binary_parse.h"

INT8 parse_boot_code(const tag_head *p_tag, t_ac_bootcode *p_boot_code);
INT8 parse_level(const tag_head *p_tag, t_ac_level *p_level);
INT8 parse_delay_code(const tag_head *p_tag, t_ac_protocol *p_protocol);
INT8 parse_frame_length(const tag_head *p_tag, UINT16 *p_frame_length);
INT8 parse_endian(const tag_head *p_tag, UINT8 *p_endian);
INT8 parse_lastbit(const tag_head *p_tag, UINT8 *p_last_bit);
INT8 parse_repeat_times(const tag_head *p_tag, UINT16 *p_repeat_times);
// Needs the default code: entries at position -1 are moved to its last byte.
INT8 parse_bit_num(const tag_head *p_tag, t_ac_protocol *p_protocol);
