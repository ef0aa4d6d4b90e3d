// Order engine: bound devices, send queue, reply matching and device
// monitors. Its REST and report handlers are members of Device.
#pragma once

#include "device.h"
