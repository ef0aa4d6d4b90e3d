// The compiled route tables and the cloud table against the route list
// written by hand: a wrong URI, code, handler or row order fails here.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>

#include "cloud.h"
#include "route_list.h"

namespace {

struct method_table_case {
    const char *p_method;
    const event_t *p_rows;
    size_t n_rows;  // including the end row
};

// strnlen with the array size keeps the read inside the row even when the URI fills the array and
// has no terminating zero.
std::string row_uri(const event_t &st_row) {
    const char *p_uri = reinterpret_cast<const char *>(st_row.arr_uri);
    return std::string(p_uri, strnlen(p_uri, sizeof(st_row.arr_uri)));
}

// Reverse look-up for failure messages. It returns the first name in key order, or a placeholder
// when the map lacks the pointer.
std::string handler_name(event_func_t func) {
    for (const auto &entry : route_handler_names()) {
        if (entry.second == func) {
            return entry.first;
        }
    }
    return "<unknown handler>";
}

void PrintTo(const method_table_case &c, std::ostream *os) {
    *os << c.p_method;
}

class MethodTable : public ::testing::TestWithParam<method_table_case> {};

TEST_P(MethodTable, MatchesRouteList) {
    const method_table_case &c = GetParam();
    std::vector<route_list_row_t> rows = route_list_rows(load_route_list(), c.p_method);
    // Rows are compared by index below, so a wrong count has to end the test here. The end row is
    // counted in n_rows but has no line in the list, hence the minus one.
    ASSERT_EQ(rows.size(), c.n_rows - 1) << "routes of " << c.p_method;

    const std::map<std::string, event_func_t> &names = route_handler_names();
    for (size_t i = 0; i < rows.size(); i++) {
        SCOPED_TRACE(std::string(c.p_method) + " row " + std::to_string(i) +
                     ", route_table.txt:" + std::to_string(rows[i].n_line));
        const event_t &st_row = c.p_rows[i];
        EXPECT_EQ(row_uri(st_row), rows[i].str_uri);
        EXPECT_EQ(st_row.n_tag, rows[i].n_tag);
        auto it = names.find(rows[i].str_handler);
        // Fatal because it->second below would otherwise read through the end iterator.
        ASSERT_NE(it, names.end()) << "no such handler name " << rows[i].str_handler;
        EXPECT_TRUE(st_row.func == it->second)
            << "handler is " << handler_name(st_row.func) << ", expected " << rows[i].str_handler;
    }
}

TEST_P(MethodTable, RowsAreTerminatedAndEndRowIsLast) {
    const method_table_case &c = GetParam();
    for (size_t i = 0; i + 1 < c.n_rows; i++) {
        SCOPED_TRACE(std::string(c.p_method) + " row " + std::to_string(i));
        const event_t &st_row = c.p_rows[i];
        size_t n_len = strnlen(reinterpret_cast<const char *>(st_row.arr_uri), sizeof(st_row.arr_uri));
        ASSERT_LT(n_len, sizeof(st_row.arr_uri));
        // The rest of the array must be zero as well, so leftover bytes behind the terminator are
        // found too.
        for (size_t b = n_len; b < sizeof(st_row.arr_uri); b++) {
            EXPECT_EQ(st_row.arr_uri[b], 0) << "byte " << b;
        }
        // The cast makes byte 0xFF compare as 255 even if the array element is a signed type,
        // where it would read as -1.
        EXPECT_NE(static_cast<uint8_t>(st_row.arr_uri[0]), EVENT_END_URI_BYTE);
        EXPECT_NE(st_row.n_tag, EVENT_END_TAG);
        EXPECT_NE(st_row.func, nullptr);
    }
    const event_t &st_end = c.p_rows[c.n_rows - 1];
    EXPECT_EQ(static_cast<uint8_t>(st_end.arr_uri[0]), 0xFF);
    for (size_t b = 1; b < sizeof(st_end.arr_uri); b++) {
        EXPECT_EQ(st_end.arr_uri[b], 0) << "end row byte " << b;
    }
    EXPECT_EQ(st_end.n_tag, 0xFFFFFFFEu);
    EXPECT_EQ(st_end.func, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    RouteTables, MethodTable,
    ::testing::Values(method_table_case{"GET", g_get_func_table, std::size(g_get_func_table)},
                      method_table_case{"POST", g_post_func_table, std::size(g_post_func_table)},
                      method_table_case{"PUT", g_put_func_table, std::size(g_put_func_table)},
                      method_table_case{"DELETE", g_delete_func_table, std::size(g_delete_func_table)}),
    [](const ::testing::TestParamInfo<method_table_case> &info) { return std::string(info.param.p_method); });

TEST(CloudTable, RowsInOrderWithEndRow) {
    struct cloud_row {
        int32_t tag;
        socket_tbl_func_t func;
    };
    // The order counts as well as the content, since get_table_id returns a row's index in this
    // table. The code 0xF0309 with a null handler closes it.
    const cloud_row expected[] = {
        {0xF0300, &Cloud::deivce_cloud_register},       {0xF0301, &Cloud::deivce_cloud_remove_bind},
        {0xF0302, &Cloud::deivce_cloud_report_md5},     {0xF0303, &Cloud::deivce_cloud_read_file_md5},
        {0xF0304, &Cloud::deivce_cloud_upload_file},    {0xF0305, &Cloud::deivce_cloud_file_send_end},
        {0xF0308, &Cloud::deivce_cloud_updata_vi_file}, {0xF0309, nullptr},
    };
    // Unlike the route list, the expected rows here include the end row, so the sizes match
    // without subtracting one. A mismatch stops the test before the loop indexes both arrays.
    ASSERT_EQ(std::size(g_cloud_func_table), std::size(expected));
    for (size_t i = 0; i < std::size(expected); i++) {
        SCOPED_TRACE("cloud row " + std::to_string(i));
        EXPECT_EQ(g_cloud_func_table[i].tag, expected[i].tag);
        EXPECT_TRUE(g_cloud_func_table[i].func == expected[i].func);
    }
}

}  // namespace
