// Master/backup role and state of the node.
#include "device.h"
#include "placeholder.h"
#include "unix.h"

int32_t Device::deive_mode_init() {
    // No stored master/backup mode yet: the node acts alone.
    Device &dev = get_instance();
    dev.st_mode_data.n_mode_flag = 0;
    dev.st_mode_data.n_device_mode = 0;
    dev.st_mode_data.n_current_real_mode = 0;
    sdk_set_acting_backup(dev.acting_backup());
    return 0;
}

int32_t Device::get_device_mode(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("DEVICE", w_data, r_data);
}

int32_t Device::set_device_master_backup_mode(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("DEVICE", w_data, r_data);
}
