// Network listeners of NET triggers and trigger-list conditions at the
// device-SDK service.
#include "placeholder.h"
#include "trigger.h"

int32_t Trigger::start_sdk_net(cJSON *p_json) {
    (void)p_json;
    LOG_DEBUG("DEVICE", "network listeners not available yet");
    return CC_ERR_NOT_FOUND;
}

int32_t Trigger::stop_sdk_net(cJSON *p_json) {
    (void)p_json;
    LOG_DEBUG("DEVICE", "network listeners not available yet");
    return CC_ERR_NOT_FOUND;
}
