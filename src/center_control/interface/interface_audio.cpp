// Audio interfaces: list and state.
#include "interface.h"
#include "placeholder.h"

int32_t Interface::get_audio_intf_list(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("INTERFACE", w_data, r_data);
}

int32_t Interface::get_audio_intf_state(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("INTERFACE", w_data, r_data);
}
