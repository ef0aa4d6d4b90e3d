// Case tables of the power, relay and sensor drivers: the command, its
// parameters, the bytes that must go out (hex), the device's answer (hex)
// and the result list that must come back, each run through the engine with
// the scripted SDK link. Frames are written by hand from the protocols; the
// sensor's replies get the test's own CRC-16/MODBUS.
#include <gtest/gtest.h>

#include "hook_cases.h"

namespace {

using namespace hook_cases;

// Runs the power, relay and sensor drivers from one table, in which a row gives the order, the
// bytes that may go out, the scripted reply and the expected outcome. The macros build the JSON
// lists and the repeated parts of long frames, so a row shows mainly what it varies. The suite at
// the end hands the rows one by one to hook_case_run, which compares return code, frame and result
// text exactly. The CRC helper has a test of its own, because the sensor replies are completed
// with it.
#define P1(a) "[{\"val\":" #a "}]"
// The arguments become text exactly as written, so P2(-1, 1) gives JSON numbers; rows that need a
// text value spell out their JSON.
#define P2(a, b) "[{\"val\":" #a "},{\"val\":" #b "}]"

constexpr uint32_t PSCPWR = 0xF00528;
// A relay is one bit of byte 3, and byte 6 keeps the low 8 bits of the sum. Relay 3 on: the mask
// is 04, FF + A1 + 04 + 00 + 01 = 1A5, so A5 is sent.
constexpr uint32_t ELC8 = 0xF0052A;
// Only the low 8 bits of the cascade id go out in the unit byte: 300 is 0x12C, so 2C is sent and
// the sum grows with it, from 0x285 to 0x2B1.
constexpr uint32_t POWER = 0x7213;
// Only the temperature has a negative range: raw 10101 gives (10000 - 10101) / 10 = -10.1, raw
// 10000 is still +1000, and a humidity of 65535 stays 6553.5.
constexpr uint32_t SENSOR = 0xF00527;

// One state item; eight in channel order make a port list. The text must equal the printed result,
// key order and missing spaces included.
#define T(v) "{\"valType\":5,\"val\":" #v ",\"valDesc\":\"type\"}"
const char *const PORTS_1_3 = "[" T(1) "," T(0) "," T(1) "," T(0) "," T(0) "," T(0) "," T(0) "," T(0) "]";
const char *const PORTS_NONE = "[" T(0) "," T(0) "," T(0) "," T(0) "," T(0) "," T(0) "," T(0) "," T(0) "]";
const char *const PORTS_ALL = "[" T(1) "," T(1) "," T(1) "," T(1) "," T(1) "," T(1) "," T(1) "," T(1) "]";
const char *const PORTS_1_8 = "[" T(1) "," T(0) "," T(0) "," T(0) "," T(0) "," T(0) "," T(0) "," T(1) "]";
// Expected after switching on and after switching off alike, so the 1 here does not tell the
// relay's state.
const char *const SWITCHED = "[" T(1) "]";
// Channels count from 1 here and in the parameters but from 0 in the frames: channel 8 is byte 07.
const char *const CHANNEL_1_ON =
    R"([{"valType":5,"val":1,"valDesc":"channel","is_key":1},{"valType":5,"val":1,"valDesc":"type"}])";
const char *const CHANNEL_8_OFF =
    R"([{"valType":5,"val":8,"valDesc":"channel","is_key":1},{"valType":5,"val":0,"valDesc":"type"}])";

// Byte 2 is the port mask with port 1 in the lowest bit: 05 is 0000 0101, ports 1 and 3. The
// result follows this reply, not the command, so even pscpwr_all_off expects PORTS_1_3.
const char *const PS_REPLY_1_3 = "55 01 05 00 F5 AA";

// Power device frames: the fixed head, the unit byte, nine zeros, records, sum.
#define PW_Q_HEAD "55 BB 00 00 00 01 29 00 17 00 41 01 "
// The row adds the channel byte and the sum of all bytes before it, low byte first. Unit 00 and
// channel byte 00 give 0x285, sent as 85 02; channel byte 07 gives 0x28C.
#define PW_Q_REC "00 00 00 00 00 00 00 00 00 00 00 00 F1 00 00 01 00 "
// The unit byte after this head has to be 00 in a reply, even when the query went to cascade 2 or
// 300; a reply with 01 there is declined.
#define PW_R_HEAD "BB 55 00 00 00 01 29 00 18 00 C1 01 "
// The row adds channel, state and two closing bytes, 34 bytes in all. The closing bytes do not
// decide: 00 00 and 12 34 are both accepted.
#define PW_R_REC "00 00 00 00 00 00 00 00 00 00 00 00 F1 00 00 02 00 "
#define PW_ALL_HEAD "55 BB 00 00 00 01 29 00 56 00 41 01 "
// Nine zeros, then eight records of 9 bytes, each ending in its channel number. With the head and
// unit 00 they add up to 0x97E, hence 7E 09.
#define PW_ALL_RECS                                                                                                 \
    "00 00 00 00 00 00 00 00 00 00 00 00 F1 00 00 01 00 00 00 00 00 F1 00 00 01 00 01 00 00 00 F1 00 00 01 00 02 " \
    "00 00 00 F1 00 00 01 00 03 00 00 00 F1 00 00 01 00 04 00 00 00 F1 00 00 01 00 05 00 00 00 F1 00 00 01 00 06 " \
    "00 00 00 F1 00 00 01 00 07 "
#define PW_ALL_REPLY_HEAD "BB 55 00 00 00 01 29 00 5E 00 C1 01 "
// A reply record has 10 bytes, as the state follows the channel number; channels 1 and 8 are on.
// The whole reply is 12 + 1 + 89 + 2 = 104 bytes, and one with 103 is declined.
#define PW_ALL_REPLY_RECS                                                                                          \
    "00 00 00 00 00 00 00 00 00 00 00 00 F1 00 00 02 00 00 01 00 00 00 F1 00 00 02 00 01 00 00 00 00 F1 00 00 02 " \
    "00 02 00 00 00 00 F1 00 00 02 00 03 00 00 00 00 F1 00 00 02 00 04 00 00 00 00 F1 00 00 02 00 05 00 00 00 00 " \
    "F1 00 00 02 00 06 00 00 00 00 F1 00 00 02 00 07 01 "

// Readings pass through single precision before they are printed, so 50.1 has to be given as
// 50.0999984741211, while 6553.5 is exact and stays as it is.
#define TEMP_HUMI(t, h) "[{\"valType\":10,\"val\":" #t ",\"valDesc\":\"temp\"},{\"valType\":10,\"val\":" #h ",\"valDesc\":\"humi\"}]"
const char *const SENSOR_FRAME = "01 03 00 00 00 02 C4 0B";

// The return codes fall into groups. -18 and -1000 are parameters refused before anything is sent,
// -1000 for a list that is too short, and -3 is an unknown command. With -4001 the frame did go
// out, but no acceptable reply came before the time-out. Rows without a result name WAITS itself,
// because hook_case_run compares that pointer and not the text.
const hook_case CASES[] = {
    // PSCPWR: every reply carries the port mask
    {"pscpwr_all_on", PSCPWR, 0, 0, 0, "[]", 0, "55 01 00 10 F0 AA", PS_REPLY_1_3, AS_IS, PORTS_1_3},
    {"pscpwr_all_off", 0xF00529, 0, 0, 1, "[]", 0, "55 01 00 10 F1 AA", PS_REPLY_1_3, AS_IS, PORTS_1_3},
    {"pscpwr_port_3_on", PSCPWR, 0, 0, 2, P2(3, 1), 0, "55 01 00 03 F0 AA", PS_REPLY_1_3, AS_IS, PORTS_1_3},
    {"pscpwr_port_3_action_0_is_off", PSCPWR, 0, 0, 2, P2(3, 0), 0, "55 01 00 03 F1 AA", PS_REPLY_1_3, AS_IS,
     PORTS_1_3},
    {"pscpwr_port_3_action_2_is_off", PSCPWR, 0, 0, 2, P2(3, 2), 0, "55 01 00 03 F1 AA", PS_REPLY_1_3, AS_IS,
     PORTS_1_3},
    {"pscpwr_port_0", PSCPWR, 0, 0, 2, P2(0, 1), 0, "55 01 00 00 F0 AA", PS_REPLY_1_3, AS_IS, PORTS_1_3},
    {"pscpwr_port_8", PSCPWR, 0, 0, 2, P2(8, 0), 0, "55 01 00 08 F1 AA", PS_REPLY_1_3, AS_IS, PORTS_1_3},
    {"pscpwr_port_9_refused", PSCPWR, 0, 0, 2, P2(9, 1), -18, "", "", AS_IS, WAITS},
    {"pscpwr_port_minus_1_refused", PSCPWR, 0, 0, 2, P2(-1, 1), -18, "", "", AS_IS, WAITS},
    {"pscpwr_text_action_refused", PSCPWR, 0, 0, 2, R"([{"val":3},{"val":"1"}])", -18, "", "", AS_IS, WAITS},
    {"pscpwr_one_item", PSCPWR, 0, 0, 2, P1(3), -1000, "", "", AS_IS, WAITS},
    {"pscpwr_read_states", PSCPWR, 0, 0, 3, "[]", 0, "55 01 00 10 FA AA", "55 01 FF 00 F5 AA", AS_IS, PORTS_ALL},
    {"pscpwr_device_on", PSCPWR, 0, 0, 4, "[]", 0, "55 01 00 0D F0 AA", "55 01 00 00 F5 AA", AS_IS, PORTS_NONE},
    {"pscpwr_device_off", PSCPWR, 0, 0, 5, "[]", 0, "55 01 00 0D F1 AA", "55 01 00 00 F5 AA", AS_IS, PORTS_NONE},
    {"pscpwr_bytes_3_4_unchecked", PSCPWR, 0, 0, 3, "[]", 0, "55 01 00 10 FA AA", "55 01 05 12 34 AA", AS_IS,
     PORTS_1_3},
    {"pscpwr_reply_of_7_bytes_waits", PSCPWR, 0, 0, 3, "[]", -4001, "55 01 00 10 FA AA", "55 01 05 00 F5 AA 00",
     AS_IS, WAITS},
    {"pscpwr_reply_55_02_waits", PSCPWR, 0, 0, 3, "[]", -4001, "55 01 00 10 FA AA", "55 02 05 00 F5 AA", AS_IS,
     WAITS},
    {"pscpwr_parameters_not_a_list", PSCPWR, 0, 0, 3, R"({"val":1})", -18, "", "", AS_IS, WAITS},
    {"pscpwr_unknown_command", PSCPWR, 0, 0, 6, "[]", -3, "", "", AS_IS, WAITS},

    // ELC8: sum of bytes 1 to 5 in byte 6
    {"elc8_all_on", ELC8, 0, 0, 0, "[]", 0, "B2 FF A1 FF 00 01 A0 2B", "FE 01 01 01 00 A1 A4 EF", AS_IS, SWITCHED},
    {"elc8_all_off", ELC8, 0, 0, 1, "[]", 0, "B2 FF A1 FF 00 00 9F 2B", "FE 01 01 01 00 A1 A4 EF", AS_IS, SWITCHED},
    {"elc8_relay_3_on", ELC8, 0, 0, 2, P2(3, 1), 0, "B2 FF A1 04 00 01 A5 2B", "FE 01 01 01 00 A1 A4 EF", AS_IS,
     SWITCHED},
    {"elc8_relay_8_off", ELC8, 0, 0, 2, P2(8, 0), 0, "B2 FF A1 80 00 00 20 2B", "FE 01 01 01 00 A1 A4 EF", AS_IS,
     SWITCHED},
    {"elc8_relay_1_on", ELC8, 0, 0, 2, P2(1, 1), 0, "B2 FF A1 01 00 01 A2 2B", "FE 01 01 01 00 A1 A4 EF", AS_IS,
     SWITCHED},
    {"elc8_relay_0_refused", ELC8, 0, 0, 2, P2(0, 1), -18, "", "", AS_IS, WAITS},
    {"elc8_relay_9_refused", ELC8, 0, 0, 2, P2(9, 1), -18, "", "", AS_IS, WAITS},
    {"elc8_switch_reply_bad_sum_taken", ELC8, 0, 0, 2, P2(3, 1), 0, "B2 FF A1 04 00 01 A5 2B",
     "FE 00 00 00 00 A1 00 EF", AS_IS, SWITCHED},
    {"elc8_switch_reply_of_9_bytes_taken", ELC8, 0, 0, 0, "[]", 0, "B2 FF A1 FF 00 01 A0 2B",
     "FE 01 01 01 00 A1 A4 EF 00", AS_IS, SWITCHED},
    {"elc8_state_reply_to_switching_waits", ELC8, 0, 0, 0, "[]", -4001, "B2 FF A1 FF 00 01 A0 2B",
     "FE 01 01 05 00 A9 B0 EF", AS_IS, WAITS},
    {"elc8_read_states", ELC8, 0, 0, 3, "[]", 0, "B2 FF A9 00 00 00 A8 2B", "FE 01 01 05 00 A9 B0 EF", AS_IS,
     PORTS_1_3},
    {"elc8_state_reply_bad_sum_declined", ELC8, 0, 0, 3, "[]", -4001, "B2 FF A9 00 00 00 A8 2B",
     "FE 01 01 05 00 A9 B1 EF", AS_IS, WAITS},
    {"elc8_state_reply_of_9_bytes_declined", ELC8, 0, 0, 3, "[]", -4001, "B2 FF A9 00 00 00 A8 2B",
     "FE 01 01 05 00 A9 B0 EF 00", AS_IS, WAITS},
    {"elc8_switch_reply_to_state_read_declined", ELC8, 0, 0, 3, "[]", -4001, "B2 FF A9 00 00 00 A8 2B",
     "FE 01 01 01 00 A1 A4 EF", AS_IS, WAITS},
    {"elc8_unknown_command", ELC8, 0, 0, 4, "[]", -3, "", "", AS_IS, WAITS},

    // power device: one channel's state (0/3), all channels (0/4)
    {"power_state_cascade_0_channel_1", POWER, 0, 0, 3, P2(1, 1), 0, PW_Q_HEAD "00 " PW_Q_REC "00 85 02",
     PW_R_HEAD "00 " PW_R_REC "00 01 00 00", AS_IS, CHANNEL_1_ON},
    {"power_state_cascade_0_channel_8", POWER, 0, 0, 3, P2(8, 0), 0, PW_Q_HEAD "00 " PW_Q_REC "07 8C 02",
     PW_R_HEAD "00 " PW_R_REC "07 00 12 34", AS_IS, CHANNEL_8_OFF},
    {"power_state_cascade_2", POWER, 2, 0, 3, P2(1, 1), 0, PW_Q_HEAD "02 " PW_Q_REC "00 87 02",
     PW_R_HEAD "00 " PW_R_REC "00 01 09 03", AS_IS, CHANNEL_1_ON},
    {"power_state_cascade_300_low_8_bits", POWER, 300, 0, 3, P2(1, 1), 0, PW_Q_HEAD "2C " PW_Q_REC "00 B1 02",
     PW_R_HEAD "00 " PW_R_REC "00 01 09 03", AS_IS, CHANNEL_1_ON},
    {"power_state_channel_0_refused", POWER, 0, 0, 3, P2(0, 1), -18, "", "", AS_IS, WAITS},
    {"power_state_channel_9_refused", POWER, 0, 0, 3, P2(9, 1), -18, "", "", AS_IS, WAITS},
    {"power_state_type_2_refused", POWER, 0, 0, 3, P2(1, 2), -18, "", "", AS_IS, WAITS},
    {"power_state_text_type_refused", POWER, 0, 0, 3, R"([{"val":1},{"val":"1"}])", -18, "", "", AS_IS, WAITS},
    {"power_state_reply_of_33_bytes_declined", POWER, 0, 0, 3, P2(1, 1), -4001, PW_Q_HEAD "00 " PW_Q_REC "00 85 02",
     PW_R_HEAD "00 " PW_R_REC "00 01 09", AS_IS, WAITS},
    {"power_state_reply_for_channel_2_declined", POWER, 0, 0, 3, P2(1, 1), -4001,
     PW_Q_HEAD "00 " PW_Q_REC "00 85 02", PW_R_HEAD "00 " PW_R_REC "01 01 0A 03", AS_IS, WAITS},
    {"power_state_reply_unit_byte_01_declined", POWER, 0, 0, 3, P2(1, 1), -4001,
     PW_Q_HEAD "00 " PW_Q_REC "00 85 02", PW_R_HEAD "01 " PW_R_REC "00 01 0A 03", AS_IS, WAITS},
    {"power_all_states_cascade_0", POWER, 0, 0, 4, "[]", 0, PW_ALL_HEAD "00 " PW_ALL_RECS "7E 09",
     PW_ALL_REPLY_HEAD "00 " PW_ALL_REPLY_RECS "00 00", AS_IS, PORTS_1_8},
    {"power_all_states_cascade_2", POWER, 2, 0, 4, "[]", 0, PW_ALL_HEAD "02 " PW_ALL_RECS "80 09",
     PW_ALL_REPLY_HEAD "00 " PW_ALL_REPLY_RECS "12 0A", AS_IS, PORTS_1_8},
    {"power_all_states_cascade_300_low_8_bits", POWER, 300, 0, 4, "[]", 0, PW_ALL_HEAD "2C " PW_ALL_RECS "AA 09",
     PW_ALL_REPLY_HEAD "00 " PW_ALL_REPLY_RECS "12 0A", AS_IS, PORTS_1_8},
    {"power_all_states_reply_of_103_bytes_declined", POWER, 0, 0, 4, "[]", -4001,
     PW_ALL_HEAD "00 " PW_ALL_RECS "7E 09", PW_ALL_REPLY_HEAD "00 " PW_ALL_REPLY_RECS "12", AS_IS, WAITS},
    {"power_all_states_reply_unit_byte_declined", POWER, 0, 0, 4, "[]", -4001, PW_ALL_HEAD "00 " PW_ALL_RECS "7E 09",
     PW_ALL_REPLY_HEAD "03 " PW_ALL_REPLY_RECS "12 0A", AS_IS, WAITS},
    {"power_unknown_command", POWER, 0, 0, 5, "[]", -3, "", "", AS_IS, WAITS},

    // temperature and humidity sensor: registers in tenths, above 10000 negative
    {"sensor_1000_and_100", SENSOR, 0, 0, 0, "[]", 0, SENSOR_FRAME, "01 03 04 27 10 03 E8", CRC, TEMP_HUMI(1000, 100)},
    {"sensor_10001_is_minus_0_1", SENSOR, 0, 0, 0, "[]", 0, SENSOR_FRAME, "01 03 04 27 11 00 00", CRC,
     TEMP_HUMI(-0.10000000149011612, 0)},
    {"sensor_10101_is_minus_10_1", SENSOR, 0, 0, 0, "[]", 0, SENSOR_FRAME, "01 03 04 27 75 02 58", CRC,
     TEMP_HUMI(-10.100000381469727, 60)},
    {"sensor_250_is_25", SENSOR, 0, 0, 0, "[]", 0, SENSOR_FRAME, "01 03 04 00 FA 01 F5", CRC, TEMP_HUMI(25, 50.0999984741211)},
    {"sensor_largest_registers", SENSOR, 0, 0, 0, "[]", 0, SENSOR_FRAME, "01 03 04 FF FF FF FF", CRC,
     TEMP_HUMI(-5553.5, 6553.5)},
    {"sensor_parameters_need_no_list", SENSOR, 0, 0, 0, R"({"val":1})", 0, SENSOR_FRAME, "01 03 04 00 FA 01 F5", CRC,
     TEMP_HUMI(25, 50.0999984741211)},
    {"sensor_crc_swapped_declined", SENSOR, 0, 0, 0, "[]", -4001, SENSOR_FRAME, "01 03 04 00 FA 01 F5", CRC_SWAPPED,
     WAITS},
    {"sensor_slave_2_declined", SENSOR, 0, 0, 0, "[]", -4001, SENSOR_FRAME, "02 03 04 00 FA 01 F5", CRC, WAITS},
    {"sensor_8_bytes_declined", SENSOR, 0, 0, 0, "[]", -4001, SENSOR_FRAME, "01 03 04 00 FA 01", CRC, WAITS},
    {"sensor_10_bytes_declined", SENSOR, 0, 0, 0, "[]", -4001, SENSOR_FRAME, "01 03 04 00 FA 01 F5 00", CRC, WAITS},
    {"sensor_unknown_command", SENSOR, 0, 0, 1, "[]", -3, "", "", AS_IS, WAITS},
};

// Pins the helper by itself, since a wrong CRC in the scripted replies would look like a driver
// that declines good answers.
TEST(HookDriverCrc, ModbusCheckValue) {
    EXPECT_EQ(crc16_modbus("123456789"), 0x4B37);
    // The CRC travels low byte first, so 0x0BC4 is the C4 0B at the end of SENSOR_FRAME.
    EXPECT_EQ(crc16_modbus(hex_bytes("01 03 00 00 00 02")), 0x0BC4);  // the sensor's request
}

TEST_P(HookDriverCase, FrameReplyAndResult) { hook_case_run(GetParam()); }

// gtest requires distinct parameter names made of letters, digits and underscores, a form the
// p_name values keep to.
INSTANTIATE_TEST_SUITE_P(HookDrivers, HookDriverCase, ::testing::ValuesIn(CASES), driver_cases::case_name<hook_case>);

}  // namespace
