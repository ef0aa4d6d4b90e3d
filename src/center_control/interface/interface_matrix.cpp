// Matrix routes and matrix plans.
#include "interface.h"
#include "placeholder.h"

int32_t Interface::get_matrix_list(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("INTERFACE", w_data, r_data);
}

int32_t Interface::post_matrix_add(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("INTERFACE", w_data, r_data);
}

int32_t Interface::post_matrix_editor(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("INTERFACE", w_data, r_data);
}

int32_t Interface::post_matrix_delete(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("INTERFACE", w_data, r_data);
}

int32_t Interface::get_matrix_plan_list(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("INTERFACE", w_data, r_data);
}

int32_t Interface::post_matrix_plan_add(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("INTERFACE", w_data, r_data);
}

int32_t Interface::post_matrix_plan_editor(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("INTERFACE", w_data, r_data);
}

int32_t Interface::post_matrix_plan_delete(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("INTERFACE", w_data, r_data);
}

int32_t Interface::post_matrix_plan_excu(const std::string &w_data, std::string *r_data) {
    ROUTE_NOT_AVAILABLE("INTERFACE", w_data, r_data);
}
