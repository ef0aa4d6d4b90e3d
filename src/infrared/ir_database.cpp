// Infrared remote database: intelligent matching of unidentified remotes and
// the air-conditioner devices driven from it. Its REST handlers are members
// of Device.
#include "device.h"
#include "httpevent.h"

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
