// What the backup takes over from the master: its configuration and clock,
// its monitor data and its threshold data.
#include "device.h"
#include "placeholder.h"

int32_t Device::backup_conf_file_sync(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("DEVICE", w_data, r_data);
}

int32_t Device::backup_sync_monitor_data(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("DEVICE", w_data, r_data);
}

int32_t Device::backup_sync_threshold_list_data(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("DEVICE", w_data, r_data);
}
