// Threshold rules over sensor values, trigger lists and panel buttons. Their
// REST handlers are members of Device.
#include "device.h"
#include "httpevent.h"

// Route handlers of the rules: placeholders until the rules are built.

int32_t Device::get_threshold_key(const std::string &w_data, std::string *r_data) {
    // The macro is the whole body, so it must also leave the function with an int32_t; it gets the
    // request text and the answer string to do so.
    ROUTE_NOT_AVAILABLE("CENTRAL_CTRL", w_data, r_data);
}

int32_t Device::get_trigger_list_key(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("CENTRAL_CTRL", w_data, r_data);
}

int32_t Device::get_trigger_list_info(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("CENTRAL_CTRL", w_data, r_data);
}

int32_t Device::get_trigger_button_list_key(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("CENTRAL_CTRL", w_data, r_data);
}

// Takes the same tag, request and answer pointer as the twelve other handlers here, so a set, a
// switch and a query go the same way: this code neither reads nor changes a threshold or list.
int32_t Device::order_device_threshold_value_set(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("CENTRAL_CTRL", w_data, r_data);
}

int32_t Device::order_device_threshold_switch(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("CENTRAL_CTRL", w_data, r_data);
}

int32_t Device::trigger_list_create(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("CENTRAL_CTRL", w_data, r_data);
}

int32_t Device::trigger_list_switch(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("CENTRAL_CTRL", w_data, r_data);
}

// A body put in place of the macro needs its own return on every path, since the macro is the only
// source of the handler's result.
int32_t Device::trigger_button_list_create(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("CENTRAL_CTRL", w_data, r_data);
}

int32_t Device::set_trigger_button_process(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("CENTRAL_CTRL", w_data, r_data);
}

int32_t Device::set_threshold_clear(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("CENTRAL_CTRL", w_data, r_data);
}

int32_t Device::set_trigger_list_clear(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("CENTRAL_CTRL", w_data, r_data);
}

int32_t Device::set_trigger_button_list_clear(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("CENTRAL_CTRL", w_data, r_data);
}
