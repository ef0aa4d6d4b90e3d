// Network and HTTP send of packed data.
#include "device.h"
#include "placeholder.h"

int32_t Device::net_pack_data_send(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("DEVICE", w_data, r_data);
}
