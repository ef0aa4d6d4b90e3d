// Port actions of the automation: the stored action objects the rule,
// trigger, timeline and button runners hand over, and matrix plans.
#include "interface.h"
#include "placeholder.h"

int32_t Interface::event_op(mio_json *p_json) {
    (void)p_json;
    LOG_DEBUG("CENTRAL_CTRL", "port actions not available yet");
    return CC_ERR_NOT_FOUND;
}

int32_t Interface::plan_op(uint32_t n_plan_id) {
    LOG_DEBUG("CENTRAL_CTRL", "plan %u: port actions not available yet", n_plan_id);
    return CC_ERR_NOT_FOUND;
}
