// Firmware upgrade of the node and its sub-cards, with its progress.
#include "device.h"
#include "placeholder.h"

void Device::report_upgd_rate() {
    LOG_INFO("UPGRADE", "upgrade rate result %d rate %d", upgd_rate.result, upgd_rate.rate);
}

int32_t Device::device_upgd_rate(int8_t *p_recv, uint32_t n_len) {
    (void)p_recv;
    REPORT_NOT_AVAILABLE("UPGRADE", n_len);
    return 0;
}

int32_t Device::get_upgd_rate(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("DEVICE", w_data, r_data);
}

int32_t Device::upgrade(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("DEVICE", w_data, r_data);
}
