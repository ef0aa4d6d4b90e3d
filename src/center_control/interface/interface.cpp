#include "interface.h"

#include "report_pending.h"
#include "sdk_log.h"

Interface &Interface::get_instance() {
    static Interface s_interface;
    return s_interface;
}

Interface::Interface() { p_device_xml_info = Control_Module::get_instance().get_device_xml_info(); }

int32_t Interface::interface_init() {
    LOG_INFO("INTERFACE", "start");
    LOG_INFO("INTERFACE", "end ret :%d", 0);
    return 0;
}

int32_t Interface::io_state_change(int8_t *p_recv, uint32_t n_len) {
    (void)p_recv;
    REPORT_NOT_AVAILABLE("INTERFACE", n_len);
    return 0;
}

int32_t Interface::can_data_received(int8_t *p_recv, uint32_t n_len) {
    (void)p_recv;
    REPORT_NOT_AVAILABLE("INTERFACE", n_len);
    return 0;
}

int32_t Interface::com_data_received(int8_t *p_recv, uint32_t n_len) {
    (void)p_recv;
    REPORT_NOT_AVAILABLE("INTERFACE", n_len);
    return 0;
}

int32_t Interface::ir_data_received(int8_t *p_recv, uint32_t n_len) {
    (void)p_recv;
    REPORT_NOT_AVAILABLE("INTERFACE", n_len);
    return 0;
}

int32_t Interface::video_state_change(int8_t *p_recv, uint32_t n_len) {
    (void)p_recv;
    REPORT_NOT_AVAILABLE("INTERFACE", n_len);
    return 0;
}
