#include "order.h"

#include "httpevent.h"
#include "report_pending.h"

int32_t pack_match_init() {
    LOG_INFO("CENTRAL_CTRL", "order engine not available yet");
    return 0;
}

int32_t Device::order_report_process(int8_t *p_recv, uint32_t n_len) {
    (void)p_recv;
    REPORT_NOT_AVAILABLE("CENTRAL_CTRL", n_len);
    return 0;
}

int32_t Device::key_report_process(int8_t *p_recv, uint32_t n_len) {
    (void)p_recv;
    REPORT_NOT_AVAILABLE("DEVICE", n_len);
    return 0;
}

// Route handlers of the order engine: placeholders until the order engine is built.

int32_t Device::get_order_device_bind_info(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("CENTRAL_CTRL", w_data, r_data);
}

int32_t Device::get_order_device_state(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("CENTRAL_CTRL", w_data, r_data);
}

int32_t Device::get_order_device_init_data(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("CENTRAL_CTRL", w_data, r_data);
}

int32_t Device::get_order_device_file_version(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("CENTRAL_CTRL", w_data, r_data);
}

int32_t Device::get_virtual_device_inquiry_data(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("CENTRAL_CTRL", w_data, r_data);
}

int32_t Device::get_virtual_list_info(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("CENTRAL_CTRL", w_data, r_data);
}

int32_t Device::order_device_bind(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("CENTRAL_CTRL", w_data, r_data);
}

int32_t Device::order_device_send(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("CENTRAL_CTRL", w_data, r_data);
}

int32_t Device::order_monitor_data_cache(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("CENTRAL_CTRL", w_data, r_data);
}

int32_t Device::virtual_device_create(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("CENTRAL_CTRL", w_data, r_data);
}

int32_t Device::virtual_device_send(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("CENTRAL_CTRL", w_data, r_data);
}

int32_t Device::order_device_unbind(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("CENTRAL_CTRL", w_data, r_data);
}

int32_t Device::virtual_device_clear(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("CENTRAL_CTRL", w_data, r_data);
}
