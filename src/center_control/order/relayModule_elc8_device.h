// ELC8 relay module driver (model 0xF0052A): 8-byte frames
// B2 FF <command> <relay mask> 00 <action> <sum> 2B, answered
// FE .. .. <relay mask> .. <command> <sum> EF. Its monitor hooks are the
// kit's eight-channel ones.
#pragma once

#include <string>

#include "order_driver.h"

// What its registry rows name: the command table, and the state read that
// is both the state probe and the data poll.
extern const driver_table_stru_t ELC8_COMMANDS;
extern const driver_probe_stru_t ELC8_PROBE;

// Low 8 bits of the sum of bytes 1 to 5 of an 8-byte frame; -1 for any other length.
int32_t ELC8_check_computation(const std::string &str_frame);
