// The case-table runner of the hook-pattern drivers: one case is a
// command, its parameters, the bytes that must go out (hex), the device's
// answer (hex, with a CRC-16/MODBUS of the test's own appended when asked)
// and the result list that must come back, run through the engine with the
// scripted SDK link. A test file holds its table and instantiates the
// suite: TEST_P(HookDriverCase, FrameReplyAndResult) { hook_case_run(GetParam()); }
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "mio_json.h"
#include "order_fake.h"

namespace hook_cases {

constexpr const char *WAITS = "";  // no result: the command waits until its time-out

enum reply_crc_e { AS_IS, CRC, CRC_SWAPPED };

struct hook_case {
    const char *p_name;
    uint32_t n_model;
    uint32_t n_cascade;
    uint32_t n_cmd_type, n_cmd_id;
    const char *p_params;
    int32_t n_ret;
    const char *p_frame;  // "" when nothing may go out
    const char *p_reply;  // "" for none
    reply_crc_e e_crc;    // the sensor's CRC appended to the reply
    const char *p_result;
};

// CRC-16/MODBUS, bit by bit: reflected 0xA001, start 0xFFFF.
inline uint16_t crc16_modbus(const std::string &str) {
    uint16_t n_crc = 0xFFFF;
    for (unsigned char c : str) {
        n_crc ^= c;
        for (int n_bit = 0; n_bit < 8; ++n_bit)
            n_crc = (n_crc & 1) ? static_cast<uint16_t>((n_crc >> 1) ^ 0xA001) : static_cast<uint16_t>(n_crc >> 1);
    }
    return n_crc;
}

inline std::string reply_bytes(const hook_case &st_case) {
    std::string str = hex_bytes(st_case.p_reply);
    if (st_case.e_crc == AS_IS)
        return str;
    uint16_t n_crc = crc16_modbus(str);
    char c_low = static_cast<char>(n_crc & 0xFF), c_high = static_cast<char>(n_crc >> 8);
    str += st_case.e_crc == CRC ? std::string{c_low, c_high} : std::string{c_high, c_low};
    return str;
}

inline void PrintTo(const hook_case &st_row, std::ostream *p_os) { *p_os << st_row.p_name; }

class HookDriverCase : public ::testing::TestWithParam<hook_case> {
protected:
    void SetUp() override {
        order_engine_reset();
        order_loops_start();
        // The engine's own state loop is held off, as while the device lists
        // change, so that only the case's command goes out.
        g_n_device_operation_flag = 1;
    }
    // Unbound before the state loop may run again: it would probe the
    // device, also while the process ends.
    void TearDown() override {
        order_engine_reset();
        g_n_device_operation_flag = 0;
    }
};

inline void hook_case_run(const hook_case &st_case) {
    fake_bind({"dev", 78, st_case.n_model, PACK_UART_485, 4, 2});
    {
        std::lock_guard<std::mutex> lock(g_device_operation_lock);
        std::lock_guard<std::mutex> record_lock(g_device_record_lock);
        device_bind_list.front().n_cascadeId = st_case.n_cascade;
    }
    if (*st_case.p_reply != '\0')
        fake_sdk_link::get().reply_uart(4, 2, reply_bytes(st_case));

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

}  // namespace hook_cases
