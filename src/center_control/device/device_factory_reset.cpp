// Factory reset of the node.
#include "device.h"
#include "placeholder.h"

int32_t Device::restore_factory(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("DEVICE", w_data, r_data);
}
