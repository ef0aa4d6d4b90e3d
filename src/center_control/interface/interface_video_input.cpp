// Video inputs: preset and detailed timings, EDID files and state, timing
// checks and conversion, video interface lists.
#include "interface.h"
#include "placeholder.h"

int32_t Interface::get_video_intf_list(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("INTERFACE", w_data, r_data);
}

int32_t Interface::get_video_intf_detail_list(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("INTERFACE", w_data, r_data);
}

int32_t Interface::put_thumb_timing(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("INTERFACE", w_data, r_data);
}

int32_t Interface::put_detail_timing(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("INTERFACE", w_data, r_data);
}

int32_t Interface::get_edid_file(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("INTERFACE", w_data, r_data);
}

int32_t Interface::get_edid_state(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("INTERFACE", w_data, r_data);
}

int32_t Interface::put_edid_file(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("INTERFACE", w_data, r_data);
}

int32_t Interface::put_edid_state(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("INTERFACE", w_data, r_data);
}

int32_t Interface::post_thumbtiming_check(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("INTERFACE", w_data, r_data);
}

int32_t Interface::post_timing_check(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("INTERFACE", w_data, r_data);
}

int32_t Interface::post_thumbtiming_convert_timing(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("INTERFACE", w_data, r_data);
}
