#include "cloud.h"

#include "httpevent.h"
#include "sdk_log.h"

Cloud &Cloud::get_instance() {
    static Cloud s_cloud;
    return s_cloud;
}

int32_t Cloud::could_get_device_info() {
    LOG_DEBUG("DEVICE", "start");
    LOG_DEBUG("DEVICE", "end:%d", 0);
    return 0;
}

int32_t Cloud::deivce_cloud_init() {
    LOG_DEBUG("DEVICE", "start");
    LOG_DEBUG("DEVICE", "end:%d", 0);
    return 0;
}

// Cloud log-in routes and cloud commands: placeholders until the cloud account is built.

int32_t Cloud::get_could_login_info(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("DEVICE", w_data, r_data);
}

int32_t Cloud::could_login(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("DEVICE", w_data, r_data);
}

int32_t Cloud::deivce_cloud_register(uint8_t *p_recv, uint32_t n_len, uint8_t **p_data) {
    CLOUD_CMD_NOT_AVAILABLE("DEVICE", p_recv, n_len, p_data);
}

int32_t Cloud::deivce_cloud_remove_bind(uint8_t *p_recv, uint32_t n_len, uint8_t **p_data) {
    CLOUD_CMD_NOT_AVAILABLE("DEVICE", p_recv, n_len, p_data);
}

int32_t Cloud::deivce_cloud_report_md5(uint8_t *p_recv, uint32_t n_len, uint8_t **p_data) {
    CLOUD_CMD_NOT_AVAILABLE("DEVICE", p_recv, n_len, p_data);
}

int32_t Cloud::deivce_cloud_read_file_md5(uint8_t *p_recv, uint32_t n_len, uint8_t **p_data) {
    CLOUD_CMD_NOT_AVAILABLE("DEVICE", p_recv, n_len, p_data);
}

int32_t Cloud::deivce_cloud_upload_file(uint8_t *p_recv, uint32_t n_len, uint8_t **p_data) {
    CLOUD_CMD_NOT_AVAILABLE("DEVICE", p_recv, n_len, p_data);
}

int32_t Cloud::deivce_cloud_file_send_end(uint8_t *p_recv, uint32_t n_len, uint8_t **p_data) {
    CLOUD_CMD_NOT_AVAILABLE("DEVICE", p_recv, n_len, p_data);
}

int32_t Cloud::deivce_cloud_updata_vi_file(uint8_t *p_recv, uint32_t n_len, uint8_t **p_data) {
    CLOUD_CMD_NOT_AVAILABLE("DEVICE", p_recv, n_len, p_data);
}
