// User-defined device API: definitions, control, list and inquiry results.
#include "order.h"
#include "placeholder.h"

int32_t Device::virtual_device_create(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("CENTRAL_CTRL", w_data, r_data);
}

int32_t Device::virtual_device_clear(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("CENTRAL_CTRL", w_data, r_data);
}

int32_t Device::virtual_device_send(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("CENTRAL_CTRL", w_data, r_data);
}

int32_t Device::get_virtual_list_info(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("CENTRAL_CTRL", w_data, r_data);
}

int32_t Device::get_virtual_device_inquiry_data(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("CENTRAL_CTRL", w_data, r_data);
}

// Start-up placeholders until the user-defined device engine is built (loops return at once).
void virtual_pack_match_manager_process() {}
void virtual_send_pack_manager_process() {}
void virtual_device_data_monitor_process() {}
int32_t virtual_device_init_data() { return 0; }
// No user-defined device exists yet, so none clashes with a binding.
bool virtual_device_bind_clash(const device_bind_data_stru_t &) { return false; }
