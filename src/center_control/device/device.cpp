#include "device.h"

#include <chrono>
#include <thread>

#include "report_pending.h"
#include "sdk_log.h"

Device &Device::get_instance() {
    static Device s_device;
    return s_device;
}

Device::Device() { p_device_xml_info = Control_Module::get_instance().get_device_xml_info(); }

bool Device::acting_backup() const {
    return st_mode_data.n_mode_flag == 1 && st_mode_data.n_device_mode == 1 && st_mode_data.n_current_real_mode == 1;
}

int32_t Device::device_init() {
    LOG_INFO("DEVICE", "start");
    // The node acts as backup until the stored mode is settled.
    st_mode_data.n_mode_flag = 1;
    st_mode_data.n_device_mode = 1;
    st_mode_data.n_current_real_mode = 1;
    st_device_info.n_slot = 100;
    st_device_info.arr_version = "V3.5.0";
    st_device_info.e_status = ONLINE;
    LOG_INFO("DEVICE", "end ret :%d", 0);
    return 0;
}

int32_t Device::deive_mode_init() {
    // No stored master/backup mode yet: the node acts alone.
    Device &dev = get_instance();
    dev.st_mode_data.n_mode_flag = 0;
    dev.st_mode_data.n_device_mode = 0;
    dev.st_mode_data.n_current_real_mode = 0;
    return 0;
}

void Device::report_upgd_rate() { LOG_INFO("UPGRADE", "upgrade rate result %d rate %d", upgd_rate.result, upgd_rate.rate); }

void Device::device_monitor() {
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

void Device::auto_ntp_time() {
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(600));
}

void Device::sync_vi_cache_process() {
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(5));
}

int Device::device_order_thread() {
    for (;;) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return 0;
}

int32_t Device::deivce_subcard_state_change(int8_t *p_recv, uint32_t n_len) {
    (void)p_recv;
    REPORT_NOT_AVAILABLE("DEVICE", n_len);
    return 0;
}

int32_t Device::deivce_net_change(int8_t *p_recv, uint32_t n_len) {
    (void)p_recv;
    REPORT_NOT_AVAILABLE("DEVICE", n_len);
    return 0;
}

int32_t Device::deivce_net_link_change(int8_t *p_recv, uint32_t n_len) {
    (void)p_recv;
    REPORT_NOT_AVAILABLE("DEVICE", n_len);
    return 0;
}

int32_t Device::device_upgd_rate(int8_t *p_recv, uint32_t n_len) {
    (void)p_recv;
    REPORT_NOT_AVAILABLE("UPGRADE", n_len);
    return 0;
}
