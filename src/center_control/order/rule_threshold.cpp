// Threshold rules over device values: their API and file. Members of Device.
#include "order.h"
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

// Start-up placeholders until the threshold rules are built (loops return at once).
void do_conditional_event_process() {}
void conditional_trigger_value_update_process() {}
int32_t threshold_value_start_init() { return 0; }
