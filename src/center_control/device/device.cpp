#include "device.h"

#include <chrono>
#include <thread>

#include "httpevent.h"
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

bool Device::acting_master_with_peer() const {
    return st_mode_data.n_mode_flag == 1 && st_mode_data.n_connect_state == 1 &&
           (st_mode_data.n_device_mode == 0 || st_mode_data.n_current_real_mode == 0);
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

// Route handlers of the node manager: placeholders until the node manager is built.

int32_t Device::get_node_list(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("DEVICE", w_data, r_data);
}

int32_t Device::get_device_detail(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("DEVICE", w_data, r_data);
}

int32_t Device::get_device_subcards(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("DEVICE", w_data, r_data);
}

int32_t Device::get_device_version(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("DEVICE", w_data, r_data);
}

int32_t Device::get_device_ethernet(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("DEVICE", w_data, r_data);
}

int32_t Device::get_file_rate(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("DEVICE", w_data, r_data);
}

int32_t Device::get_tmp_file_rate(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("DEVICE", w_data, r_data);
}

int32_t Device::get_device_clock_mode(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("DEVICE", w_data, r_data);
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

int32_t Device::get_device_clock(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("DEVICE", w_data, r_data);
}

int32_t Device::get_device_selfcheck(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("DEVICE", w_data, r_data);
}

int32_t Device::get_device_selfcheck_rate(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("DEVICE", w_data, r_data);
}

int32_t Device::get_upgd_rate(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("DEVICE", w_data, r_data);
}

int32_t Device::get_device_log(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("DEVICE", w_data, r_data);
}

int32_t Device::get_log_rate(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("DEVICE", w_data, r_data);
}

int32_t Device::get_custom(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("DEVICE", w_data, r_data);
}

int32_t Device::get_device_timezone(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("DEVICE", w_data, r_data);
}

int32_t Device::get_logo(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("DEVICE", w_data, r_data);
}

int32_t Device::get_net_link(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("DEVICE", w_data, r_data);
}

int32_t Device::get_vi_cache_info(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("DEVICE", w_data, r_data);
}

int32_t Device::get_vi_cache_info_new(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("DEVICE", w_data, r_data);
}

int32_t Device::cloud_get_vi_cache_file(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("DEVICE", w_data, r_data);
}

int32_t Device::get_device_mode(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("DEVICE", w_data, r_data);
}

int32_t Device::set_file_in(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("DEVICE", w_data, r_data);
}

int32_t Device::set_file_out(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("DEVICE", w_data, r_data);
}

int32_t Device::set_tmp_file_in(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("DEVICE", w_data, r_data);
}

int32_t Device::set_tmp_file_out(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("DEVICE", w_data, r_data);
}

int32_t Device::set_device_selfcheck(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("DEVICE", w_data, r_data);
}

int32_t Device::upgrade(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("DEVICE", w_data, r_data);
}

int32_t Device::device_login(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("DEVICE", w_data, r_data);
}

int32_t Device::set_custom(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("DEVICE", w_data, r_data);
}

int32_t Device::set_logo(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("DEVICE", w_data, r_data);
}

int32_t Device::vi_cache_info_save(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("DEVICE", w_data, r_data);
}

int32_t Device::vi_cache_file_info_save(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("DEVICE", w_data, r_data);
}

int32_t Device::set_device_master_backup_mode(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("DEVICE", w_data, r_data);
}

int32_t Device::backup_master_mode_handshake(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("DEVICE", w_data, r_data);
}

int32_t Device::backup_conf_file_sync(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("DEVICE", w_data, r_data);
}

int32_t Device::set_device_clock(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("DEVICE", w_data, r_data);
}

int32_t Device::device_mode_sync_heartbeat_process(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("DEVICE", w_data, r_data);
}

int32_t Device::device_master_mode_recover(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("DEVICE", w_data, r_data);
}

int32_t Device::backup_sync_monitor_data(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("DEVICE", w_data, r_data);
}

int32_t Device::backup_sync_threshold_list_data(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("DEVICE", w_data, r_data);
}

int32_t Device::set_device_ethernet(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("DEVICE", w_data, r_data);
}

int32_t Device::restore_factory(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("DEVICE", w_data, r_data);
}

int32_t Device::set_device_clock_mode(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("DEVICE", w_data, r_data);
}

int32_t Device::set_device_name(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("DEVICE", w_data, r_data);
}

int32_t Device::compress_log(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("DEVICE", w_data, r_data);
}

int32_t Device::set_device_timezone(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("DEVICE", w_data, r_data);
}

int32_t Device::net_pack_data_send(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("DEVICE", w_data, r_data);
}
