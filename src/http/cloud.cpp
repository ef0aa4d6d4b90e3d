#include "cloud.h"

#include "sdk_log.h"

Cloud &Cloud::get_instance() {
    static Cloud s_cloud;
    return s_cloud;
}

int32_t Cloud::could_get_device_info() {
    LOG_DEBUG("DEVICE", "start");
    LOG_DEBUG("DEVICE", "end:%d", 0);
    return 0;
}

int32_t Cloud::deivce_cloud_init() {
    LOG_DEBUG("DEVICE", "start");
    LOG_DEBUG("DEVICE", "end:%d", 0);
    return 0;
}
