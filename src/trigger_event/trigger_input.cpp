// Trigger inputs: network trigger events.
#include "trigger.h"
#include "placeholder.h"

int32_t Trigger::net_trigger_event(int8_t *p_recv, uint32_t n_len) {
    (void)p_recv;
    REPORT_NOT_AVAILABLE("TRIGGER", n_len);
    return 0;
}
