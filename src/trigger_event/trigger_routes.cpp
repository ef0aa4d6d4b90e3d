// Trigger and event API.
#include "trigger.h"
#include "placeholder.h"

int32_t Trigger::get_trigger_list(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("TRIGGER", w_data, r_data);
}

int32_t Trigger::get_event_list(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("TRIGGER", w_data, r_data);
}

int32_t Trigger::create_trigger(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("TRIGGER", w_data, r_data);
}

int32_t Trigger::create_event(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("TRIGGER", w_data, r_data);
}

int32_t Trigger::set_trigger(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("TRIGGER", w_data, r_data);
}

int32_t Trigger::set_event(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("TRIGGER", w_data, r_data);
}

int32_t Trigger::delete_trigger(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("TRIGGER", w_data, r_data);
}

int32_t Trigger::delete_event(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("TRIGGER", w_data, r_data);
}
