// UI-state cache: the state the clients store on the node, and its file form.
#include <chrono>
#include <thread>

#include "device.h"
#include "placeholder.h"

int32_t Device::vi_cache_start_init() {
    LOG_DEBUG("DEVICE", "ui-state cache not available yet");
    return 0;
}

int32_t Device::vi_cache_new_start_init() {
    LOG_DEBUG("DEVICE", "ui-state file cache not available yet");
    return 0;
}

void Device::sync_vi_cache_process() {
    for (;;)
        std::this_thread::sleep_for(std::chrono::seconds(5));
}

int32_t Device::get_vi_cache_info(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("DEVICE", w_data, r_data);
}

int32_t Device::get_vi_cache_info_new(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("DEVICE", w_data, r_data);
}

int32_t Device::vi_cache_info_save(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("DEVICE", w_data, r_data);
}

int32_t Device::vi_cache_file_info_save(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("DEVICE", w_data, r_data);
}
