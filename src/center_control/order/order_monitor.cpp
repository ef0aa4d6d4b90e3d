// Device state and data monitoring, and the monitor command lists.
#include "order.h"

// Placeholders until the monitors are built: the loops return at once and
// keep no worker, the monitor tasks and stored lists are not started.
void device_state_monitor_process() {}
void device_monitor_list_operation() {}
int32_t add_device_monitor_process(uint32_t) { return 0; }
int32_t order_monitor_data_cache_init() { return 0; }
