// Parsers of the hexadecimal tags of an air-conditioner code binary: the default frame,
// the parameter tables (power, mode, temperature, wind speed, swing, button functions),
// the checksum rules and the solo functions. Each returns 0, or -1 for a tag that does not
// fit its grammar or its table; a block allocated before a failure stays in the context
// for the release.
#pragma once

#include "ir_ac_binary_parse.h"

INT8 parse_default_code(const tag_head *p_tag, t_ac_hex *p_default_code);
// n_count segments of either style; the table's len is set by the caller.
INT8 parse_segments(const tag_head *p_tag, t_tag_comp *p_comp, UINT16 n_count);
INT8 parse_temp(const tag_head *p_tag, t_temp_1 *p_temp, BOOL b_second_style);
INT8 parse_swing_table(const tag_head *p_tag, t_swing_1 *p_swing, UINT8 n_mode_count);
INT8 parse_function(const tag_head *p_tag, t_function_1 *p_function);
INT8 parse_checksum(const tag_head *p_tag, t_checksum *p_checksum);
INT8 parse_solo_code(const tag_head *p_tag, t_solo_code *p_solo_code);
