// Every driver's commands as data: one row per case gives the command, its
// parameters, the frame that must go out (hex), what the device answers
// (hex) and the result list that must come back. Each case runs through the
// whole engine: the command is sent synchronously to a bound device, the
// scripted SDK link records the frame and hands the answer to the matcher.
// A driver adds its table to CASES below.
#include <gtest/gtest.h>

#include "mio_json.h"
#include "order_fake.h"

namespace {

constexpr const char *WAITS = "";  // no result: the command waits until its time-out

struct driver_case {
    const char *p_name;
    uint32_t n_model;
    uint32_t n_cmd_type, n_cmd_id;
    const char *p_params;  // the parameter list, JSON
    int32_t n_ret;         // order_send_data's result
    const char *p_frame;   // the bytes sent, "" when nothing may go out
    const char *p_reply;   // the device's answer, "" for none
    const char *p_result;  // the result list, or WAITS
};

#define P3(a, b, c) "[{\"val\":" #a "},{\"val\":" #b "},{\"val\":" #c "}]"
#define P2(a, b) "[{\"val\":" #a "},{\"val\":" #b "}]"

constexpr uint32_t RELAY = 0xF004FF;
const char *const ACCEPTED = R"([{"valType":5,"val":1,"valDesc":"4.2"}])";
const char *const RELAY_OK = "FE 01 00 00 00 00 01 EF";

const driver_case CASES[] = {
    // relay module
    {"relay_control", RELAY, 0, 0, P3(1, 1, 1), 0, "B2 01 A1 01 00 01 A4 2B", RELAY_OK, ACCEPTED},
    {"relay_control_channel_8", 0xF00500, 0, 0, P3(2, 8, 1), 0, "B2 02 A1 80 00 01 24 2B", RELAY_OK, ACCEPTED},
    {"relay_control_channel_9_has_no_bit", 0xF00501, 0, 0, P3(1, 9, 1), 0, "B2 01 A1 00 00 01 A3 2B", RELAY_OK,
     ACCEPTED},
    {"relay_control_integer_parts_modulo_256", RELAY, 0, 0, P3(-1, 1, 1.9), 0, "B2 FF A1 01 00 01 A2 2B", RELAY_OK,
     ACCEPTED},
    {"relay_reply_bad_sum_waits", RELAY, 0, 0, P3(1, 1, 1), -4001, "B2 01 A1 01 00 01 A4 2B",
     "FE 01 00 00 00 00 00 EF", WAITS},
    {"relay_reply_of_nine_bytes_waits", RELAY, 0, 0, P3(1, 1, 1), -4001, "B2 01 A1 01 00 01 A4 2B",
     "FE 01 00 00 00 00 01 EF 00", WAITS},
    {"relay_reply_of_a_dimming_module_waits", RELAY, 0, 0, P3(1, 1, 1), -4001, "B2 01 A1 01 00 01 A4 2B",
     "FE 02 00 00 00 00 02 EF", WAITS},
    {"relay_preset_call", RELAY, 0, 1, P2(1, 3), 0, "B2 65 A7 00 00 03 0F 2B", "01", ACCEPTED},
    {"relay_preset_call_address_wraps", RELAY, 0, 1, P2(200, 3), 0, "B2 2C A7 00 00 03 D6 2B", "EF EF", ACCEPTED},
    {"relay_preset_entry", RELAY, 0, 2, P3(1, 0, 9), 0, "B2 65 A5 00 00 00 0A 2B", "00", ACCEPTED},
    {"relay_preset_save", RELAY, 0, 2, P3(2, 1, 5), 0, "B2 66 A6 00 00 05 11 2B", RELAY_OK, ACCEPTED},
    {"relay_preset_quit", RELAY, 0, 2, P3(1, 2, 9), 0, "B2 65 A8 00 00 00 0D 2B", "FF", ACCEPTED},
    {"relay_preset_bad_action", RELAY, 0, 2, P3(1, 3, 9), -18, "", "", WAITS},
    {"relay_preset_needs_three_items", RELAY, 0, 2, P2(1, 0), -1000, "", "", WAITS},
    {"relay_module_pause", RELAY, 0, 3, P2(1, 10), 0, "B2 41 AF F0 0A 00 EA 2B", RELAY_OK, ACCEPTED},
    {"relay_text_value_refused", RELAY, 0, 0, R"([{"val":1},{"val":"1"},{"val":1}])", -18, "", "", WAITS},
    {"relay_parameters_not_a_list", RELAY, 0, 0, R"({"val":1})", -18, "", "", WAITS},
    {"relay_unknown_command", RELAY, 0, 7, P3(1, 1, 1), -3, "", "", WAITS},
    {"relay_unknown_command_type", RELAY, 1, 0, P3(1, 1, 1), -3, "", "", WAITS},
};

void PrintTo(const driver_case &st_row, std::ostream *p_os) { *p_os << st_row.p_name; }

class DriverCase : public ::testing::TestWithParam<driver_case> {
protected:
    void SetUp() override {
        order_engine_reset();
        order_loops_start();
    }
};

TEST_P(DriverCase, FrameReplyAndResult) {
    const driver_case &st_case = GetParam();
    fake_bind({"dev", 77, st_case.n_model, PACK_UART_485, 4, 1});
    if (*st_case.p_reply != '\0')
        fake_sdk_link::get().reply_uart(4, 1, hex_bytes(st_case.p_reply));

    send_pack_data_stru_t st_pack;
    st_pack.str_vi_device_id = "dev";
    st_pack.n_cmd_type = st_case.n_cmd_type;
    st_pack.n_cmd_id = st_case.n_cmd_id;
    st_pack.n_sync_flag = 1;
    st_pack.n_timeout_ms = st_case.p_result == WAITS ? 100 : 2000;
    cJSON *p_params = mio_json_parse(st_case.p_params);
    ASSERT_NE(p_params, nullptr);
    EXPECT_EQ(order_send_data(&st_pack, p_params), st_case.n_ret);
    mio_json_delete(p_params);

    std::vector<fake_call_stru_t> arr_calls = fake_sdk_link::get().calls();
    if (*st_case.p_frame == '\0') {
        EXPECT_TRUE(arr_calls.empty()) << "nothing may go out";
    } else {
        ASSERT_EQ(arr_calls.size(), 1u);
        EXPECT_EQ(bytes_hex(arr_calls[0].str_frame), st_case.p_frame);
    }
    std::string str_result;
    if (st_pack.p_result_data != nullptr) {
        char *p_text = mio_json_printunformatted(st_pack.p_result_data);
        str_result = p_text;
        free(p_text);
        mio_json_delete(st_pack.p_result_data);
    }
    EXPECT_EQ(str_result, st_case.p_result);
    if (st_case.n_ret == 0) {
        EXPECT_EQ(st_pack.e_result, PACK_MATCH_SUCCEES);
    }
}

INSTANTIATE_TEST_SUITE_P(Drivers, DriverCase, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<driver_case> &info) { return std::string(info.param.p_name); });

}  // namespace
