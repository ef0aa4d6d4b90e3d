#include "trigger.h"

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

int32_t Trigger::reset() {
    LOG_INFO("TRIGGER", "reset not available yet");
    return 0;
}
