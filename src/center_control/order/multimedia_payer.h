// Multimedia player driver (models 0xF0051D to 0xF00520): fixed frames
// 55 AA ... 56; any frame holding AA 55 00 is the player's answer.
#pragma once

#include "order_driver.h"

// The command table its registry rows name.
extern const driver_table_stru_t MULTIMEDIA_PLAYER_COMMANDS;
