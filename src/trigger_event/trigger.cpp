#include "trigger.h"

#include "httpevent.h"
#include "report_pending.h"
#include "sdk_log.h"

Trigger &Trigger::get_instance() {
    static Trigger s_trigger;
    return s_trigger;
}

int32_t Trigger::init() {
    LOG_INFO("TRIGGER", "start");
    LOG_INFO("TRIGGER", "end ret :%d", 0);
    return 0;
}

int32_t Trigger::net_trigger_event(int8_t *p_recv, uint32_t n_len) {
    (void)p_recv;
    REPORT_NOT_AVAILABLE("TRIGGER", n_len);
    return 0;
}

// Route handlers of triggers, events and timelines: placeholders until the automation is built.

int32_t Trigger::get_trigger_list(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("TRIGGER", w_data, r_data);
}

int32_t Trigger::get_event_list(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("TRIGGER", w_data, r_data);
}

int32_t Trigger::get_timeline_info(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("TRIGGER", w_data, r_data);
}

int32_t Trigger::get_timeline_state(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("TRIGGER", w_data, r_data);
}

int32_t Trigger::create_trigger(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("TRIGGER", w_data, r_data);
}

int32_t Trigger::create_event(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("TRIGGER", w_data, r_data);
}

int32_t Trigger::create_timeline(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("TRIGGER", w_data, r_data);
}

int32_t Trigger::timeline_control(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("TRIGGER", w_data, r_data);
}

int32_t Trigger::set_trigger(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("TRIGGER", w_data, r_data);
}

int32_t Trigger::set_event(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("TRIGGER", w_data, r_data);
}

int32_t Trigger::edit_timeline(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("TRIGGER", w_data, r_data);
}

int32_t Trigger::delete_trigger(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("TRIGGER", w_data, r_data);
}

int32_t Trigger::delete_event(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("TRIGGER", w_data, r_data);
}

int32_t Trigger::timeline_delete(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("TRIGGER", w_data, r_data);
}
