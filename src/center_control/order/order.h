// Order engine: bound devices, send queue, reply matching and device
// monitors. Its REST and report handlers are members of Device.
#pragma once

#include "device.h"

// Starts the order engine at node start-up: its list locks, the stored bound
// devices and their monitors, the rules' lists and the engine's loops.
int32_t pack_match_init();
