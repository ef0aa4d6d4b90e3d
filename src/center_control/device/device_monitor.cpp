// Node monitor: the monitor task and its state queries.
#include <chrono>
#include <thread>

#include "device.h"
#include "placeholder.h"

void Device::device_monitor() {
    for (;;)
        std::this_thread::sleep_for(std::chrono::seconds(1));
}

int32_t Device::get_monitor_state_info(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("DEVICE", w_data, r_data);
}

int32_t Device::get_monitor_status(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("DEVICE", w_data, r_data);
}

int32_t Device::get_monitor_info(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("DEVICE", w_data, r_data);
}
