// Timeline runner: starting, pausing and stopping timelines.
#include "trigger.h"
#include "placeholder.h"

int32_t Trigger::timeline_control(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("TRIGGER", w_data, r_data);
}
