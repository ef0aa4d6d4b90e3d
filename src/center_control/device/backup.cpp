// Master/backup link with the peer controller (heartbeat and sync channels).
#include "device.h"
