// Turns the working copy of the frame into mark/space durations: leader, the bits of each
// byte, delay codes, the stop mark, the tail code and the repetitions.
#pragma once

#include "ir_ac_binary_parse.h"

// Writes into the context's output array and returns the count; a transmission longer
// than IR_USER_DATA_MAX entries writes nothing and gives 0.
UINT16 create_ir_frame(void);
