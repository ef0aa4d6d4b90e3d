// The case table of the hook-pattern drivers: one case is a command, its
// parameters, the bytes that must go out (hex), the device's answer (hex,
// with a CRC-16/MODBUS of the test's own appended when asked) and the result
// list that must come back, run by the drivers' one case runner. A test
// file holds its table and instantiates the suite: TEST_P(HookDriverCase, FrameReplyAndResult) { hook_case_run(GetParam()); }
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "driver_case_runner.h"

namespace hook_cases {

using driver_cases::WAITS;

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

using HookDriverCase = driver_cases::DriverCaseTest<hook_case>;

inline void hook_case_run(const hook_case &st_case) {
    using namespace driver_cases;
    fake_bind({"dev", 78, st_case.n_model, PACK_UART_485, 4, 2});
    {
        std::lock_guard<std::mutex> lock(g_device_operation_lock);
        std::lock_guard<std::mutex> record_lock(g_device_record_lock);
        device_bind_list.front().n_cascadeId = st_case.n_cascade;
    }
    if (*st_case.p_reply != '\0')
        fake_sdk_link::get().reply_uart(4, 2, reply_bytes(st_case));

    case_outcome_stru_t st_out = case_send(
        case_sync_order("dev", st_case.n_cmd_type, st_case.n_cmd_id, st_case.p_result == WAITS, 100),
        st_case.p_params);
    EXPECT_EQ(st_out.n_ret, st_case.n_ret);
    expect_sent(st_case.p_frame);
    EXPECT_EQ(st_out.str_result, st_case.p_result);
    if (st_case.n_ret == 0) {
        EXPECT_EQ(st_out.e_result, PACK_MATCH_SUCCEES);
    }
}

}  // namespace hook_cases
