#include "trigger.h"

#include "report_pending.h"
#include "sdk_log.h"

Trigger &Trigger::get_instance() {
    static Trigger s_trigger;
    return s_trigger;
}

int32_t Trigger::init() {
    LOG_INFO("TRIGGER", "start");
    LOG_INFO("TRIGGER", "end ret :%d", 0);
    return 0;
}

int32_t Trigger::net_trigger_event(int8_t *p_recv, uint32_t n_len) {
    (void)p_recv;
    REPORT_NOT_AVAILABLE("TRIGGER", n_len);
    return 0;
}
