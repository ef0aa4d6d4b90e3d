// Infrared remote database: intelligent matching of unidentified remotes and
// the air-conditioner devices driven from it. Its REST handlers are members
// of Device.
#include "device.h"
#include "placeholder.h"

int32_t Device::ir_sqlite3_init(const char *p_path) {
    LOG_INFO("CENTRAL_CTRL", "infrared database not available yet: %s", p_path != nullptr ? p_path : "");
    return 0;
}

int32_t Device::ir_ac_deive_start_init() {
    LOG_INFO("CENTRAL_CTRL", "air-conditioner devices not available yet");
    return 0;
}

// Route handlers of the infrared database: placeholders until it is built.

int32_t Device::ir_ic_device_data_get(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("CENTRAL_CTRL", w_data, r_data);
}

int32_t Device::ir_intelligent_match(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("CENTRAL_CTRL", w_data, r_data);
}

int32_t Device::ir_intelligent_data_send(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("CENTRAL_CTRL", w_data, r_data);
}

int32_t Device::ir_result_data_match_process(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("CENTRAL_CTRL", w_data, r_data);
}

int32_t Device::ir_ac_result_data_match_process(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("CENTRAL_CTRL", w_data, r_data);
}

int32_t Device::ir_ac_device_data_send(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("CENTRAL_CTRL", w_data, r_data);
}
