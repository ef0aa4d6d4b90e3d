// The REST route list written by hand (route_table.txt) and the handler of
// each name it uses, for comparing against the compiled tables.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "httpevent.h"

typedef struct route_list_row_stru_t {
    std::string str_method;
    std::string str_uri;
    uint32_t n_tag;
    std::string str_handler;
    int n_line;
} route_list_row_t;

// Rows of route_table.txt in file order; a malformed line fails the test
// that loads it.
std::vector<route_list_row_t> load_route_list();
// Rows of one method, in order.
std::vector<route_list_row_t> route_list_rows(const std::vector<route_list_row_t> &rows,
                                              const std::string &method);
// Handler name as the list writes it ("Class::name" or "post_test") to its address.
const std::map<std::string, event_func_t> &route_handler_names();
