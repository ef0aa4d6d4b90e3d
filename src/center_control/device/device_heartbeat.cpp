// Master/backup heartbeat, take-over and hand-back.
#include "device.h"
#include "placeholder.h"

int32_t Device::backup_master_mode_handshake(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("DEVICE", w_data, r_data);
}

int32_t Device::device_mode_sync_heartbeat_process(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("DEVICE", w_data, r_data);
}

int32_t Device::device_master_mode_recover(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("DEVICE", w_data, r_data);
}
