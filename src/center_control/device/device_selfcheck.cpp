// Node self-check: starting it and reading its result and progress.
#include "device.h"
#include "placeholder.h"

int32_t Device::get_device_selfcheck(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("DEVICE", w_data, r_data);
}

int32_t Device::get_device_selfcheck_rate(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("DEVICE", w_data, r_data);
}

int32_t Device::set_device_selfcheck(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("DEVICE", w_data, r_data);
}
