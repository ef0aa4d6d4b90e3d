// Cloud: the node's cloud account, its HTTPS calls and the cloud link start.
#pragma once

#include <cstdint>
#include <string>

#include "control_manager.h"

class Cloud : public Control_Module {
public:
    static Cloud &get_instance();

    Cloud(const Cloud &) = delete;
    Cloud &operator=(const Cloud &) = delete;

    // Loads the cloud account from its configuration file.
    int32_t could_get_device_info();
    // Checks the binding and starts the cloud link when the node is bound.
    int32_t deivce_cloud_init();

    // Route handlers of the cloud log-in.
    static int32_t get_could_login_info(const std::string &w_data, std::string *r_data);
    static int32_t could_login(const std::string &w_data, std::string *r_data);
    // Cloud command handlers (rows of the cloud table).
    static int32_t deivce_cloud_register(uint8_t *p_recv, uint32_t n_len, uint8_t **p_data);
    static int32_t deivce_cloud_remove_bind(uint8_t *p_recv, uint32_t n_len, uint8_t **p_data);
    static int32_t deivce_cloud_report_md5(uint8_t *p_recv, uint32_t n_len, uint8_t **p_data);
    static int32_t deivce_cloud_read_file_md5(uint8_t *p_recv, uint32_t n_len, uint8_t **p_data);
    static int32_t deivce_cloud_upload_file(uint8_t *p_recv, uint32_t n_len, uint8_t **p_data);
    static int32_t deivce_cloud_file_send_end(uint8_t *p_recv, uint32_t n_len, uint8_t **p_data);
    static int32_t deivce_cloud_updata_vi_file(uint8_t *p_recv, uint32_t n_len, uint8_t **p_data);

private:
    Cloud() = default;
    ~Cloud() = default;
};
