// Parsers of what a remote does not allow: the forbidden values of each mode (tags 41 to
// 45) and the swing information (tag 46).
#pragma once

#include "ir_ac_binary_parse.h"

// 0, or -1 for an item beyond the format's limits.
INT8 parse_nmode(const tag_head *p_tag, t_ac_n_mode_info *p_n_mode);

// 0; -1 for a single character other than "0" and "1" (the file is still accepted, the
// information stays cleared); -2 for more directions than the count can hold.
INT8 parse_swing_info(const tag_head *p_tag, t_swing_info *p_swing_info);
