#include "interface.h"

#include "httpevent.h"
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

int32_t Interface::interface_online(uint32_t n_slot, uint32_t n_modelid) {
    LOG_INFO("INTERFACE", "interface online slot %u modelid %u: ports not available yet", n_slot, n_modelid);
    return 0;
}

int32_t Interface::interface_offline(uint32_t n_slot, uint32_t n_modelid) {
    LOG_INFO("INTERFACE", "interface offline slot %u modelid %u: ports not available yet", n_slot, n_modelid);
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

// Route handlers of the hardware interfaces: placeholders until the interfaces are built.

int32_t Interface::get_com_list(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("INTERFACE", w_data, r_data);
}

int32_t Interface::get_io_list(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("INTERFACE", w_data, r_data);
}

int32_t Interface::get_can_list(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("INTERFACE", w_data, r_data);
}

int32_t Interface::get_video_intf_detail_list(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("INTERFACE", w_data, r_data);
}

int32_t Interface::get_video_intf_list(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("INTERFACE", w_data, r_data);
}

int32_t Interface::get_video_actual_intf_list(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("INTERFACE", w_data, r_data);
}

int32_t Interface::get_audio_intf_list(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("INTERFACE", w_data, r_data);
}

int32_t Interface::get_audio_intf_state(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("INTERFACE", w_data, r_data);
}

int32_t Interface::get_edid_file(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("INTERFACE", w_data, r_data);
}

int32_t Interface::get_edid_state(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("INTERFACE", w_data, r_data);
}

int32_t Interface::get_relay_list(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("INTERFACE", w_data, r_data);
}

int32_t Interface::get_ir_list(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("INTERFACE", w_data, r_data);
}

int32_t Interface::get_ir_file_list(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("INTERFACE", w_data, r_data);
}

int32_t Interface::get_matrix_list(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("INTERFACE", w_data, r_data);
}

int32_t Interface::get_matrix_plan_list(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("INTERFACE", w_data, r_data);
}

int32_t Interface::get_com_state(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("INTERFACE", w_data, r_data);
}

int32_t Interface::get_com_read(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("INTERFACE", w_data, r_data);
}

int32_t Interface::get_io_sate(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("INTERFACE", w_data, r_data);
}

int32_t Interface::get_relay_sate(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("INTERFACE", w_data, r_data);
}

int32_t Interface::get_ir_state(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("INTERFACE", w_data, r_data);
}

int32_t Interface::get_ir_learn_state(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("INTERFACE", w_data, r_data);
}

int32_t Interface::get_can_comm_state(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("INTERFACE", w_data, r_data);
}

int32_t Interface::get_can_read(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("INTERFACE", w_data, r_data);
}

int32_t Interface::set_ir_file_in(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("INTERFACE", w_data, r_data);
}

int32_t Interface::set_ir_file_out(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("INTERFACE", w_data, r_data);
}

int32_t Interface::post_ir_learn(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("INTERFACE", w_data, r_data);
}

int32_t Interface::post_ir_file_add(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("INTERFACE", w_data, r_data);
}

int32_t Interface::post_matrix_add(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("INTERFACE", w_data, r_data);
}

int32_t Interface::post_matrix_plan_add(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("INTERFACE", w_data, r_data);
}

int32_t Interface::post_matrix_plan_excu(const std::string &w_data, std::string *r_data) {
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

int32_t Interface::put_thumb_timing(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("INTERFACE", w_data, r_data);
}

int32_t Interface::put_detail_timing(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("INTERFACE", w_data, r_data);
}

int32_t Interface::put_edid_file(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("INTERFACE", w_data, r_data);
}

int32_t Interface::put_edid_state(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("INTERFACE", w_data, r_data);
}

int32_t Interface::post_ir_file_editor(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("INTERFACE", w_data, r_data);
}

int32_t Interface::post_matrix_editor(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("INTERFACE", w_data, r_data);
}

int32_t Interface::post_matrix_plan_editor(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("INTERFACE", w_data, r_data);
}

int32_t Interface::put_com_config(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("INTERFACE", w_data, r_data);
}

int32_t Interface::put_io_config(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("INTERFACE", w_data, r_data);
}

int32_t Interface::put_can_config(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("INTERFACE", w_data, r_data);
}

int32_t Interface::put_com_send(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("INTERFACE", w_data, r_data);
}

int32_t Interface::put_io_ctrl(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("INTERFACE", w_data, r_data);
}

int32_t Interface::put_relay_ctrl(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("INTERFACE", w_data, r_data);
}

int32_t Interface::put_ir_ctrl_obj(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("INTERFACE", w_data, r_data);
}

int32_t Interface::put_ir_ctrl_id(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("INTERFACE", w_data, r_data);
}

int32_t Interface::put_can_send(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("INTERFACE", w_data, r_data);
}

int32_t Interface::post_ir_file_delete(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("INTERFACE", w_data, r_data);
}

int32_t Interface::post_matrix_delete(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("INTERFACE", w_data, r_data);
}

int32_t Interface::post_matrix_plan_delete(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("INTERFACE", w_data, r_data);
}
