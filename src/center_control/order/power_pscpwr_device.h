// PSCPWR power controller driver (models 0xF00528, 0xF00529): 6-byte frames
// 55 01 00 <port> <operation> AA, answered 55 01 <port mask> .. .. AA with
// the on/off state of the eight ports in every reply.
//
// Its monitor hooks are the kit's eight-channel ones: the state hook probes
// with the state read, the data hook polls it and pushes the channels that
// changed (all of them after a (re)start of the monitor list).
#pragma once

#include "order_driver.h"

// What its registry rows name: the command table, and the state read that
// is both the state probe and the data poll.
extern const driver_table_stru_t PSCPWR_COMMANDS;
extern const driver_probe_stru_t PSCPWR_PROBE;
