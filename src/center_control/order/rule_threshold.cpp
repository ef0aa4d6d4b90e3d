// Threshold rules over device values: their API and file. Members of Device.
#include "device.h"
#include "placeholder.h"

int32_t Device::get_threshold_key(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("CENTRAL_CTRL", w_data, r_data);
}

int32_t Device::order_device_threshold_value_set(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("CENTRAL_CTRL", w_data, r_data);
}

int32_t Device::order_device_threshold_switch(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("CENTRAL_CTRL", w_data, r_data);
}

int32_t Device::set_threshold_clear(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("CENTRAL_CTRL", w_data, r_data);
}
