// Trigger lists: their API and file. Members of Device.
#include "order.h"
#include "placeholder.h"

int32_t Device::get_trigger_list_key(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("CENTRAL_CTRL", w_data, r_data);
}

int32_t Device::get_trigger_list_info(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("CENTRAL_CTRL", w_data, r_data);
}

int32_t Device::trigger_list_create(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("CENTRAL_CTRL", w_data, r_data);
}

int32_t Device::trigger_list_switch(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("CENTRAL_CTRL", w_data, r_data);
}

int32_t Device::set_trigger_list_clear(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("CENTRAL_CTRL", w_data, r_data);
}

// Start-up placeholders until the trigger lists are built (loops return at once).
void trigger_value_update_process() {}
void peripheral_trigger_value_update_process() {}
void time_trigger_event() {}
int32_t trigger_list_start_init() { return 0; }
