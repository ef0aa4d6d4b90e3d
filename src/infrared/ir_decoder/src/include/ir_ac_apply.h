// Writes parameter values into the working copy of the default frame: first-style pairs
// and second-style bit fields, the parameter tables of the context, the pressed button's
// own segment and the checksum rules. Positions were checked at open; each write is still
// confined to the working copy.
#pragma once

#include "ir_ac_binary_parse.h"

// Pairs (position, value): set, or add for a dynamic temperature. Odd lengths write nothing.
void apply_ac_parameter_type_1(const t_tag_comp *p_comp, BOOL b_add);
// Triples (start bit, end bit, value), bits counted from the top of byte 0.
void apply_ac_parameter_type_2(const t_tag_comp *p_comp, BOOL b_add);

// Table helpers: 0, or -1 when a present table has no segment for the value.
INT8 apply_ac_power(t_ac_protocol *protocol, UINT8 power);
INT8 apply_ac_mode(t_ac_protocol *protocol, UINT8 mode);
INT8 apply_ac_wind_speed(t_ac_protocol *protocol, UINT8 wind_speed);
INT8 apply_ac_swing(t_ac_protocol *protocol, UINT8 swing);
INT8 apply_ac_temperature(t_ac_protocol *protocol, UINT8 temperature);

INT8 apply_function(t_ac_protocol *protocol, UINT8 function);
BOOL has_function(const t_ac_protocol *protocol, UINT8 function);
INT8 apply_checksum(t_ac_protocol *protocol);
