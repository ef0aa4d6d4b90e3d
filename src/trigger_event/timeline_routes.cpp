// Timeline REST routes: info, state, create, edit and delete.
#include "trigger.h"
#include "placeholder.h"

int32_t Trigger::get_timeline_info(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("TRIGGER", w_data, r_data);
}

int32_t Trigger::get_timeline_state(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("TRIGGER", w_data, r_data);
}

int32_t Trigger::create_timeline(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("TRIGGER", w_data, r_data);
}

int32_t Trigger::edit_timeline(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("TRIGGER", w_data, r_data);
}

int32_t Trigger::timeline_delete(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("TRIGGER", w_data, r_data);
}
