// Factory tool protocol: TCP server and UDP discovery receiver.
#pragma once

#include <cstdint>

// Starts the protocol's threads; 0, or -1 when its state cannot be allocated.
int32_t Quor_protocol_Init();
