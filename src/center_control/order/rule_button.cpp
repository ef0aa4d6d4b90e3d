// Panel button triggers. Members of Device.
#include "order.h"
#include "placeholder.h"

int32_t Device::get_trigger_button_list_key(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("CENTRAL_CTRL", w_data, r_data);
}

int32_t Device::trigger_button_list_create(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("CENTRAL_CTRL", w_data, r_data);
}

int32_t Device::set_trigger_button_process(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("CENTRAL_CTRL", w_data, r_data);
}

int32_t Device::set_trigger_button_list_clear(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("CENTRAL_CTRL", w_data, r_data);
}

// Start-up placeholders until the panel buttons are built (the loop returns at once).
void do_triggre_button_event_process() {}
int32_t trigger_button_list_start_init() { return 0; }
