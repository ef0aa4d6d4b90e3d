// Infrared ports: learning, sending, port state, received codes and the IR
// code files.
#include "interface.h"
#include "placeholder.h"

int32_t Interface::ir_data_received(int8_t *p_recv, uint32_t n_len) {
    (void)p_recv;
    REPORT_NOT_AVAILABLE("INTERFACE", n_len);
    return 0;
}

int32_t Interface::get_ir_list(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("INTERFACE", w_data, r_data);
}

int32_t Interface::get_ir_state(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("INTERFACE", w_data, r_data);
}

int32_t Interface::get_ir_learn_state(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("INTERFACE", w_data, r_data);
}

int32_t Interface::post_ir_learn(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("INTERFACE", w_data, r_data);
}

int32_t Interface::put_ir_ctrl_obj(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("INTERFACE", w_data, r_data);
}

int32_t Interface::put_ir_ctrl_id(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("INTERFACE", w_data, r_data);
}

int32_t Interface::get_ir_file_list(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("INTERFACE", w_data, r_data);
}

int32_t Interface::set_ir_file_in(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("INTERFACE", w_data, r_data);
}

int32_t Interface::set_ir_file_out(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("INTERFACE", w_data, r_data);
}

int32_t Interface::post_ir_file_add(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("INTERFACE", w_data, r_data);
}

int32_t Interface::post_ir_file_editor(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("INTERFACE", w_data, r_data);
}

int32_t Interface::post_ir_file_delete(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("INTERFACE", w_data, r_data);
}

int32_t Interface::ir_send_id(uint32_t n_id, mio_json *p_json) {
    (void)p_json;
    LOG_DEBUG("INTERFACE", "ir %u: sending not available yet", n_id);
    return CC_ERR_NOT_FOUND;
}

int32_t Interface::ir_send_obj(uint32_t n_id, mio_json *p_json) {
    (void)p_json;
    LOG_DEBUG("INTERFACE", "ir %u: sending not available yet", n_id);
    return CC_ERR_NOT_FOUND;
}

int32_t Interface::ir_send_data(uint32_t n_id, mio_json *p_json) {
    (void)p_json;
    LOG_DEBUG("INTERFACE", "ir %u: sending not available yet", n_id);
    return CC_ERR_NOT_FOUND;
}
