// Temporary-file import and export.
#include "device.h"
#include "placeholder.h"

int32_t Device::set_tmp_file_in(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("DEVICE", w_data, r_data);
}

int32_t Device::set_tmp_file_out(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("DEVICE", w_data, r_data);
}
