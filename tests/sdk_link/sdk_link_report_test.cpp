// SDK report dispatch: the report table row by row, the dispatcher's walk on
// a table of recording handlers, and reports over the wire from the
// simulated device-SDK service to the report receive thread.
#include <string>
#include <vector>

#include "device.h"
#include "interface.h"
#include "link_fixture.h"
#include "trigger.h"
#include "unix.h"
#include "unix_event.h"

namespace {

struct expected_row_stru_t {
    uint32_t n_tag;
    report_func_t func;
};

TEST(ReportTable, HoldsTheTwelveRowsInOrderAndTheEndRow) {
    const expected_row_stru_t arr_expected[REPORT_FUNC_TABLE_ROWS] = {
        {0x3A001, Device::deivce_subcard_state_change},
        {0x3A003, Device::deivce_net_change},
        {0x3A005, Device::deivce_net_link_change},
        {0x3A004, Device::device_upgd_rate},
        {0x3A302, Interface::io_state_change},
        {0x3A301, Interface::can_data_received},
        {0x3A300, Interface::com_data_received},
        {0x3A304, Trigger::net_trigger_event},
        {0x3A303, Interface::ir_data_received},
        {0x3A101, Interface::video_state_change},
        {0x3A306, Device::order_report_process},
        {0x3A307, Device::key_report_process},
        {0x3A400, nullptr},
    };
    for (uint32_t n_row = 0; n_row < REPORT_FUNC_TABLE_ROWS; ++n_row) {
        EXPECT_EQ(static_cast<uint32_t>(g_report_func_table[n_row].e_tag), arr_expected[n_row].n_tag)
            << "row " << n_row;
        EXPECT_EQ(g_report_func_table[n_row].func, arr_expected[n_row].func) << "row " << n_row;
    }
}

// Recording handlers for a table of the test's own.
struct call_stru_t {
    int32_t n_handler;
    int8_t *p_buf;
    uint32_t n_len;
};
std::vector<call_stru_t> g_calls;
int32_t handler_a(int8_t *p_buf, uint32_t n_len) {
    g_calls.push_back({1, p_buf, n_len});
    return 5;
}
int32_t handler_b(int8_t *p_buf, uint32_t n_len) {
    g_calls.push_back({2, p_buf, n_len});
    return -9;
}

const report_tbl_t g_test_table[] = {
    {REPORT_UART_DATA, handler_a},    {REPORT_IO_STATE, nullptr},     // a row without handler
    {REPORT_CAN_DATA, handler_b},     {REPORT_UART_DATA, handler_b},  // never reached: the first row wins
    {REPORT_UNKNOW, handler_a},                                       // the end row's handler is never run
    {REPORT_DEVICE_POWER, handler_a},                                 // behind the end row: never seen
};

TEST(ReportDispatch, RunsTheFirstMatchingRowWithTheDataAsGiven) {
    int8_t arr_data[3] = {1, 2, 3};
    struct case_stru_t {
        Report_tag e_tag;
        uint32_t n_len;
        int32_t n_ret;
        int32_t n_handler;  // 0: none runs
    };
    const case_stru_t arr_cases[] = {
        {REPORT_UART_DATA, 3, 0, 1},     {REPORT_CAN_DATA, 3, 0, 2},
        {REPORT_CAN_DATA, 0, 0, 2},      {REPORT_IO_STATE, 3, 0, 0},
        {REPORT_DEVICE_POWER, 3, -3, 0}, {REPORT_UNKNOW, 3, -3, 0},
        {REPORT_NULL, 3, -3, 0},         {static_cast<Report_tag>(0x7FFFFFFF), 3, -3, 0},
    };
    for (const case_stru_t &st_case : arr_cases) {
        SCOPED_TRACE(std::to_string(st_case.e_tag) + " len " + std::to_string(st_case.n_len));
        g_calls.clear();
        EXPECT_EQ(report_event_dispatch(g_test_table, st_case.e_tag, arr_data, st_case.n_len), st_case.n_ret);
        if (st_case.n_handler == 0) {
            EXPECT_TRUE(g_calls.empty());
            continue;
        }
        ASSERT_EQ(g_calls.size(), 1u);
        EXPECT_EQ(g_calls[0].n_handler, st_case.n_handler);
        EXPECT_EQ(g_calls[0].p_buf, arr_data);
        EXPECT_EQ(g_calls[0].n_len, st_case.n_len);
    }
}

TEST(ReportDispatch, TagsWithoutRowReturnMinusThree) {
    const uint32_t arr_tags[] = {0x3A002, 0x3A305, 0x3A400, 0x3A000, 0, 0x30001, 0x3A340};
    for (uint32_t n_tag : arr_tags) {
        EXPECT_EQ(report_event_manage(static_cast<Report_tag>(n_tag), nullptr, 0), -3) << n_tag;
    }
}

// Every row's report and reports without a row, sent by the simulator one
// frame per write, all in one write, and split over many writes: each is
// taken off the stream in order and dispatched on the report thread.
class ReportsOverTheWire : public LinkTest, public ::testing::WithParamInterface<const char *> {};

TEST_P(ReportsOverTheWire, AreDispatchedInOrder) {
    const std::string str_how = GetParam();
    start_sim();
    sdk_set_report_table(g_report_func_table);  // as the node hands it over at start
    start_link();
    std::vector<uint32_t> arr_tags;
    for (uint32_t n_row = 0; n_row + 1 < REPORT_FUNC_TABLE_ROWS; ++n_row) {
        arr_tags.push_back(g_report_func_table[n_row].e_tag);
    }
    arr_tags.insert(arr_tags.end(), {0x3A002, 0x3A400, 0x3A305});
    for (uint32_t n_tag : arr_tags) {
        ASSERT_EQ(control("report " + std::to_string(n_tag) + " count=2 " + str_how), "ok");
    }
    ASSERT_TRUE(wait_until(
        [&] { return log_count("recv channel 1 code 0x3a") == static_cast<int32_t>(2 * arr_tags.size()); },
        std::chrono::seconds(30)))
        << log_text();
    std::string str_log = log_text();
    size_t n_at = 0;
    for (uint32_t n_i = 0; n_i < arr_tags.size(); ++n_i) {
        bool b_row = n_i + 1 < REPORT_FUNC_TABLE_ROWS;
        char arr_text[96];
        for (int n_copy = 0; n_copy < 2; ++n_copy) {
            std::snprintf(arr_text, sizeof(arr_text), "recv channel 1 code 0x%x lable %u err 0 len 0 ret %d",
                          arr_tags[n_i], 2 * n_i + n_copy, b_row ? 0 : -3);
            size_t n_found = str_log.find(arr_text, n_at);
            ASSERT_NE(n_found, std::string::npos) << arr_text;
            n_at = n_found;
        }
    }
    EXPECT_EQ(st_unix_info[UNIX_REPORT_CHANNEL].n_unix_state, 1);
}

std::string write_name(const ::testing::TestParamInfo<const char *> &info) {
    static const char *const arr_names[] = {"OneFramePerWrite", "AllInOneWrite", "SplitWrites"};
    return arr_names[info.index];
}

INSTANTIATE_TEST_SUITE_P(Writes, ReportsOverTheWire, ::testing::Values("", "join=1", "join=1 split=23 gap=5"),
                         write_name);

}  // namespace
