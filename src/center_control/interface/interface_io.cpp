// IO and relay ports: lists, state, configuration, control and IO state reports.
#include "interface.h"
#include "placeholder.h"

int32_t Interface::io_state_change(int8_t *p_recv, uint32_t n_len) {
    (void)p_recv;
    REPORT_NOT_AVAILABLE("INTERFACE", n_len);
    return 0;
}

int32_t Interface::get_io_list(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("INTERFACE", w_data, r_data);
}

int32_t Interface::get_io_sate(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("INTERFACE", w_data, r_data);
}

int32_t Interface::put_io_config(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("INTERFACE", w_data, r_data);
}

int32_t Interface::put_io_ctrl(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("INTERFACE", w_data, r_data);
}

int32_t Interface::get_relay_list(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("INTERFACE", w_data, r_data);
}

int32_t Interface::get_relay_sate(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("INTERFACE", w_data, r_data);
}

int32_t Interface::put_relay_ctrl(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("INTERFACE", w_data, r_data);
}
