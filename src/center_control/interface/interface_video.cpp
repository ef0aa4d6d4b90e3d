// Video interface information and state, and its state reports.
#include "interface.h"
#include "placeholder.h"

int32_t Interface::video_state_change(int8_t *p_recv, uint32_t n_len) {
    (void)p_recv;
    REPORT_NOT_AVAILABLE("INTERFACE", n_len);
    return 0;
}

int32_t Interface::get_video_actual_intf_list(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("INTERFACE", w_data, r_data);
}
