// Bound devices: binding, unbinding, bind ids and the bound-device file.
#include "order.h"

// Start-up load of the stored bound devices: not built yet, nothing is bound.
int32_t deive_order_start_init() { return 0; }
