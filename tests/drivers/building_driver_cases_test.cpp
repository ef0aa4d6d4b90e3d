// Case tables of the power device's switching commands, the environmental
// sensor and the multi-function card: the command, its parameters, the bytes
// that must go out (hex), the device's answer (hex) and the result list that
// must come back, each run through the engine with the scripted SDK link.
// Frames and sums are written by hand from the protocols; the sensor's
// replies get the test's own CRC-16/MODBUS.
#include <gtest/gtest.h>

#include "environmental_sense_device.h"
#include "hook_cases.h"

namespace {

using namespace hook_cases;

#define P1(a) "[{\"val\":" #a "}]"
// The first item is the channel, the second the action. P2(8, 1) becomes [{"val":8},{"val":1}];
// the power frame then carries the channel counted from zero, 07, and the card frame carries it in
// byte 12 as 10 hex plus channel minus one, 17.
#define P2(a, b) "[{\"val\":" #a "},{\"val\":" #b "}]"

// Each row names its device by one of these model ids. Sensor rows use command type 2, except the
// one that tries an unknown type; power and card rows use type 0.
constexpr uint32_t POWER = 0x7213;
constexpr uint32_t SENSOR = 0xF004FE;
constexpr uint32_t CARD = 0x8101;

const char *const SUCCESS = R"([{"valType":5,"val":0,"valDesc":"success"}])";
// Expected only for the sensor's address query. Its val is 1 where SUCCESS has 0, so the two lists
// cannot be exchanged.
const char *const ACCEPTED = R"([{"valType":5,"val":1,"valDesc":"4.2"}])";

// Power device: all off / all on (41 bytes), channel control (34 bytes).
#define PW_ALL(code, casc) "55 BB 00 00 00 01 " code " 01 1F 00 61 01 " casc " 00 FF FF FF FF FF FF FF FF 04 00 00 F1 00 00 09 00 FF 00 00 00 00 00 00 00 "
// A row adds the channel counted from zero, the action and the sum of all bytes before it, low
// byte first. For channel 8 on with cascade 0 the fixed part adds up to 2AA hex, plus 07 and 01
// gives 2B2, sent as B2 02. Changing any fixed byte changes the sum in every row that uses the
// macro.
#define PW_CTL(casc) "55 BB 00 00 00 01 2C 00 18 00 61 01 " casc " 00 00 00 00 00 00 00 00 00 00 00 00 F1 00 00 02 00 "
// The head is the request's with its two bytes exchanged, and byte 6 repeats the command code that
// ties the answer to its request. The last two bytes are zero rather than a sum, and the rows
// still expect success: the match rests on the head, the code, the zero in byte 12 and a length of
// at least 13.
#define PW_REPLY(code) "BB 55 00 00 00 01 " code " 00 18 00 61 01 00 00 00 00 00 00 00 00 00 00 00 00 00 F1 00 00 02 00 00 01 00 00"

// Environmental sensor: 27-byte data reply (CRC appended), 7-byte address reply.
#define ENV_DATA "01 03 00 00 00 0B 04 0D"
// The question starts with FE, but the answers in the table start with 01, so a reply check cannot
// simply compare the first byte with the one sent.
#define ENV_ADDR "FE 11 00 00 00 01 28 06"
// co2 400, tvoc 50, ch20 10, pm2.5 12, humi 4500, temp 2450, pm10 20, pm01 8, lux 300, (45), db 45
#define ENV_REGS "01 03 16 01 90 00 32 00 0A 00 0C 11 94 09 92 00 14 00 08 01 2C 00 00 00 2D"
// The number is pasted as it is spelled, so 24.5 stays 24.5 and a single-precision result has to
// be written with all its digits. The key must be a string literal, because it is joined to its
// neighbours.
#define V(v, key) "{\"valType\":5,\"val\":" #v ",\"valDesc\":\"" key "\"}"
// Only humidity and temperature vary between rows; the other eight values are those of ENV_REGS.
// Both are the unsigned register divided by 100 in single precision: 1194 hex is 4500 and gives
// 45, while 11D7 is 4567 and gives 45.669998168945312. The tenth register is skipped, so db comes
// from the eleventh.
#define ENV_VALUES(humi, temp)                                                                          \
    "[" V(400, "co2") "," V(50, "tvoc") "," V(10, "ch20") "," V(12, "pm2.5") "," V(humi, "humi") "," \
        V(temp, "temp") "," V(20, "pm10") "," V(8, "pm01") "," V(300, "lux") "," V(45, "db") "]"

// Multi-function card: the register protocol's fixed frames.
#define CARD_ALL_ON "55 AA 00 F8 FE 00 00 00 00 00 01 00 62 00 00 05 01 00 00 B4 57"
// Off is data byte 01 and on is 00, the reverse of the command's parameter. The last two bytes are
// 5555 hex plus the sum of bytes 2 to 18, low byte first: here 5555 + 262 = 57B7, sent as B7 57.
// Against all on, byte 3 is two higher and the data byte one higher, hence B7 after B4.
#define CARD_ALL_OFF "55 AA 00 FA FE 00 00 00 00 00 01 00 62 00 00 05 01 00 01 B7 57"
// One byte shorter than the request, since it carries no data byte. FE moves from byte 4 to byte
// 5, and byte 3 repeats the request's F8, which keeps an answer to all off from passing as an
// answer to all on.
#define CARD_ALL_ON_REPLY "AA 55 00 F8 00 FE 00 00 00 00 01 00 62 00 00 05 00 00 B3 57"
#define CARD_ALL_OFF_REPLY "AA 55 00 FA 00 FE 00 00 00 00 01 00 62 00 00 05 00 00 B5 57"
#define CARD_READ "55 AA 00 00 FE 00 00 00 00 00 00 00 10 00 00 05 08 00 70 56"
// These 18 bytes are followed by eight state bytes, so 26 is the shortest reply taken. The
// trailing space lets a row append its states as the next literal.
#define CARD_STATE_HEAD "AA 55 00 00 00 FE 00 00 00 00 00 00 10 00 00 05 08 00 "
#define CH(k, v) "{\"valType\":5,\"val\":" #v ",\"valDesc\":\"channel_" #k "\"}"
// A state byte of 00 reads as 1 and any other tried value as 0: 00 01 00 01 02 00 FF 00 gives 1,
// 0, 1, 0, 0, 1, 0, 1.
#define CARD_STATES(a, b, c, d, e, f, g, h) \
    "[" CH(1, a) "," CH(2, b) "," CH(3, c) "," CH(4, d) "," CH(5, e) "," CH(6, f) "," CH(7, g) "," CH(8, h) "]"

// After the name and model come cascade, command type, command id, parameters, return code, frame,
// reply, reply checksum mode and result. Codes -18 (bad value), -1000 (too few items) and -3
// (unknown command) stop before sending, so those rows leave frame and reply empty. With -4001 the
// frame does go out but no reply fits, so the row still gives both. Length limits are tried on
// both sides, such as 12 and 13 bytes for the power device. A CRC row gets its checksum appended;
// AS_IS sends exactly the bytes written.
const hook_case CASES[] = {
    // power device: the switching commands; every sum is recomputed
    {"power_all_off", POWER, 0, 0, 0, "[]", 0, PW_ALL("96", "00") "00 1E 0C", PW_REPLY("96"), AS_IS, SUCCESS},
    {"power_all_on", POWER, 0, 0, 1, "[]", 0, PW_ALL("95", "00") "01 1E 0C", PW_REPLY("95"), AS_IS, SUCCESS},
    {"power_all_on_cascade_1", POWER, 1, 0, 1, "[]", 0, PW_ALL("95", "01") "01 1F 0C", PW_REPLY("95"), AS_IS,
     SUCCESS},
    {"power_all_off_cascade_300_low_8_bits", POWER, 300, 0, 0, "[]", 0, PW_ALL("96", "2C") "00 4A 0C",
     PW_REPLY("96"), AS_IS, SUCCESS},
    {"power_channel_8_on", POWER, 0, 0, 2, P2(8, 1), 0, PW_CTL("00") "07 01 B2 02", PW_REPLY("2C"), AS_IS, SUCCESS},
    {"power_channel_8_off_stale_sum_replaced", POWER, 0, 0, 2, P2(8, 0), 0, PW_CTL("00") "07 00 B1 02",
     PW_REPLY("2C"), AS_IS, SUCCESS},
    {"power_channel_1_on_cascade_1", POWER, 1, 0, 2, P2(1, 1), 0, PW_CTL("01") "00 01 AC 02", PW_REPLY("2C"), AS_IS,
     SUCCESS},
    {"power_channel_3_off_cascade_300", POWER, 300, 0, 2, P2(3, 0), 0, PW_CTL("2C") "02 00 D8 02", PW_REPLY("2C"),
     AS_IS, SUCCESS},
    {"power_channel_0_refused", POWER, 0, 0, 2, P2(0, 1), -18, "", "", AS_IS, WAITS},
    {"power_channel_9_refused", POWER, 0, 0, 2, P2(9, 1), -18, "", "", AS_IS, WAITS},
    {"power_action_2_refused", POWER, 0, 0, 2, P2(3, 2), -18, "", "", AS_IS, WAITS},
    {"power_channel_checked_before_action", POWER, 0, 0, 2, R"([{"val":9},{"val":"x"}])", -18, "", "", AS_IS, WAITS},
    {"power_text_action_refused", POWER, 0, 0, 2, R"([{"val":3},{"val":"1"}])", -18, "", "", AS_IS, WAITS},
    {"power_control_one_item", POWER, 0, 0, 2, P1(3), -1000, "", "", AS_IS, WAITS},
    {"power_unknown_command", POWER, 0, 0, 5, "[]", -3, "", "", AS_IS, WAITS},
    {"power_reply_of_13_bytes_taken", POWER, 0, 0, 1, "[]", 0, PW_ALL("95", "00") "01 1E 0C",
     "BB 55 00 00 00 01 95 00 00 00 00 00 00", AS_IS, SUCCESS},
    {"power_reply_of_12_bytes_waits", POWER, 0, 0, 1, "[]", -4001, PW_ALL("95", "00") "01 1E 0C",
     "BB 55 00 00 00 01 95 00 00 00 00 00", AS_IS, WAITS},
    {"power_reply_unit_byte_01_waits", POWER, 0, 0, 1, "[]", -4001, PW_ALL("95", "00") "01 1E 0C",
     "BB 55 00 00 00 01 95 00 00 00 00 00 01", AS_IS, WAITS},
    {"power_reply_of_all_off_to_all_on_waits", POWER, 0, 0, 1, "[]", -4001, PW_ALL("95", "00") "01 1E 0C",
     PW_REPLY("96"), AS_IS, WAITS},
    {"power_reply_request_head_waits", POWER, 0, 0, 2, P2(8, 1), -4001, PW_CTL("00") "07 01 B2 02",
     PW_CTL("00") "07 01 B2 02", AS_IS, WAITS},
    {"power_one_state_reply_of_35_bytes_waits", POWER, 0, 0, 3, P2(1, 1), -4001,
     "55 BB 00 00 00 01 29 00 17 00 41 01 00 00 00 00 00 00 00 00 00 00 00 00 00 F1 00 00 01 00 00 85 02",
     "BB 55 00 00 00 01 29 00 18 00 C1 01 00 00 00 00 00 00 00 00 00 00 00 00 00 F1 00 00 02 00 00 01 09 03 00",
     AS_IS, WAITS},

    // environmental sensor
    {"sensor_data_query", SENSOR, 0, 2, 0, "[]", 0, ENV_DATA, ENV_REGS, CRC, ENV_VALUES(45, 24.5)},
    {"sensor_data_reply_as_documented", SENSOR, 0, 2, 0, "[]", 0, ENV_DATA, ENV_REGS " F3 45", AS_IS,
     ENV_VALUES(45, 24.5)},
    {"sensor_register_9_not_read", SENSOR, 0, 2, 0, "[]", 0, ENV_DATA,
     "01 03 16 01 90 00 32 00 0A 00 0C 11 94 09 92 00 14 00 08 01 2C 12 34 00 2D", CRC, ENV_VALUES(45, 24.5)},
    {"sensor_humi_single_precision", SENSOR, 0, 2, 0, "[]", 0, ENV_DATA,
     "01 03 16 01 90 00 32 00 0A 00 0C 11 D7 09 92 00 14 00 08 01 2C 00 00 00 2D", CRC,
     ENV_VALUES(45.669998168945312, 24.5)},
    {"sensor_temp_unsigned", SENSOR, 0, 2, 0, "[]", 0, ENV_DATA,
     "01 03 16 01 90 00 32 00 0A 00 0C 11 94 FF FF 00 14 00 08 01 2C 00 00 00 2D", CRC,
     ENV_VALUES(45, 655.3499755859375)},
    {"sensor_parameters_need_no_list", SENSOR, 0, 2, 0, R"({"val":1})", 0, ENV_DATA, ENV_REGS, CRC,
     ENV_VALUES(45, 24.5)},
    {"sensor_crc_off_by_one_waits", SENSOR, 0, 2, 0, "[]", -4001, ENV_DATA, ENV_REGS " F3 46", AS_IS, WAITS},
    {"sensor_26_bytes_waits", SENSOR, 0, 2, 0, "[]", -4001, ENV_DATA,
     "01 03 16 01 90 00 32 00 0A 00 0C 11 94 09 92 00 14 00 08 01 2C 00 00 00", CRC, WAITS},
    {"sensor_28_bytes_waits", SENSOR, 0, 2, 0, "[]", -4001, ENV_DATA, ENV_REGS " 00", CRC, WAITS},
    {"sensor_slave_2_waits", SENSOR, 0, 2, 0, "[]", -4001, ENV_DATA,
     "02 03 16 01 90 00 32 00 0A 00 0C 11 94 09 92 00 14 00 08 01 2C 00 00 00 2D", CRC, WAITS},
    {"sensor_modbus_exception_waits", SENSOR, 0, 2, 0, "[]", -4001, ENV_DATA, "01 83 02 C0 F1", AS_IS, WAITS},
    {"sensor_address_query", SENSOR, 0, 2, 1, "[]", 0, ENV_ADDR, "01 11 02 00 01 7C FC", AS_IS, ACCEPTED},
    {"sensor_address_data_bytes_not_read", SENSOR, 0, 2, 1, "[]", 0, ENV_ADDR, "01 11 02 AB CD", CRC, ACCEPTED},
    {"sensor_data_reply_to_address_query_waits", SENSOR, 0, 2, 1, "[]", -4001, ENV_ADDR, ENV_REGS, CRC, WAITS},
    {"sensor_address_reply_to_data_query_waits", SENSOR, 0, 2, 0, "[]", -4001, ENV_DATA, "01 11 02 00 01 7C FC",
     AS_IS, WAITS},
    {"sensor_unknown_command", SENSOR, 0, 2, 2, "[]", -3, "", "", AS_IS, WAITS},
    {"sensor_unknown_command_type", SENSOR, 0, 0, 0, "[]", -3, "", "", AS_IS, WAITS},

    // multi-function card: fixed frames, write replies compared on 20 bytes
    {"card_all_on", CARD, 0, 0, 1, "[]", 0, CARD_ALL_ON, CARD_ALL_ON_REPLY, AS_IS, SUCCESS},
    {"card_all_off", CARD, 0, 0, 0, "[]", 0, CARD_ALL_OFF, CARD_ALL_OFF_REPLY, AS_IS, SUCCESS},
    {"card_cascade_not_in_frames", CARD, 7, 0, 1, "[]", 0, CARD_ALL_ON, CARD_ALL_ON_REPLY, AS_IS, SUCCESS},
    {"card_channel_3_off", CARD, 0, 0, 2, P2(3, 0), 0,
     "55 AA 00 47 FE 00 00 00 00 00 01 00 12 00 00 05 01 00 01 B4 56",
     "AA 55 00 47 00 FE 00 00 00 00 01 00 12 00 00 05 00 00 B2 56", AS_IS, SUCCESS},
    {"card_channel_8_on", CARD, 0, 0, 2, P2(8, 1), 0,
     "55 AA 00 F8 FE 00 00 00 00 00 01 00 17 00 00 05 01 00 00 69 57",
     "AA 55 00 F8 00 FE 00 00 00 00 01 00 17 00 00 05 00 00 68 57", AS_IS, SUCCESS},
    {"card_channel_1_on", CARD, 0, 0, 2, P2(1, 1), 0,
     "55 AA 00 4D FE 00 00 00 00 00 01 00 10 00 00 05 01 00 00 B7 56",
     "AA 55 00 4D 00 FE 00 00 00 00 01 00 10 00 00 05 00 00 B6 56", AS_IS, SUCCESS},
    {"card_channel_reply_of_the_other_action_waits", CARD, 0, 0, 2, P2(1, 1), -4001,
     "55 AA 00 4D FE 00 00 00 00 00 01 00 10 00 00 05 01 00 00 B7 56",
     "AA 55 00 4F 00 FE 00 00 00 00 01 00 10 00 00 05 00 00 B8 56", AS_IS, WAITS},
    {"card_channel_0_refused", CARD, 0, 0, 2, P2(0, 1), -18, "", "", AS_IS, WAITS},
    {"card_channel_9_refused", CARD, 0, 0, 2, P2(9, 1), -18, "", "", AS_IS, WAITS},
    {"card_value_2_refused", CARD, 0, 0, 2, P2(3, 2), -18, "", "", AS_IS, WAITS},
    {"card_text_value_refused", CARD, 0, 0, 2, R"([{"val":3},{"val":"0"}])", -18, "", "", AS_IS, WAITS},
    {"card_one_item", CARD, 0, 0, 2, P1(3), -1000, "", "", AS_IS, WAITS},
    {"card_parameters_not_a_list", CARD, 0, 0, 1, R"({"val":1})", -18, "", "", AS_IS, WAITS},
    {"card_unknown_command", CARD, 0, 0, 4, "[]", -3, "", "", AS_IS, WAITS},
    {"card_all_off_reply_to_all_on_waits", CARD, 0, 0, 1, "[]", -4001, CARD_ALL_ON, CARD_ALL_OFF_REPLY, AS_IS, WAITS},
    {"card_write_reply_with_trailing_bytes", CARD, 0, 0, 1, "[]", 0, CARD_ALL_ON, CARD_ALL_ON_REPLY " 00 11", AS_IS,
     SUCCESS},
    {"card_write_reply_of_19_bytes_waits", CARD, 0, 0, 1, "[]", -4001, CARD_ALL_ON,
     "AA 55 00 F8 00 FE 00 00 00 00 01 00 62 00 00 05 00 00 B3", AS_IS, WAITS},
    {"card_write_reply_bad_sum_waits", CARD, 0, 0, 1, "[]", -4001, CARD_ALL_ON,
     "AA 55 00 F8 00 FE 00 00 00 00 01 00 62 00 00 05 00 00 B4 57", AS_IS, WAITS},
    {"card_read_states", CARD, 0, 0, 3, "[]", 0, CARD_READ, CARD_STATE_HEAD "00 01 00 01 02 00 FF 00 12 34", AS_IS,
     CARD_STATES(1, 0, 1, 0, 0, 1, 0, 1)},
    {"card_state_reply_bad_sum_taken", CARD, 0, 0, 3, "[]", 0, CARD_READ,
     CARD_STATE_HEAD "00 00 00 00 00 00 00 00 00 00", AS_IS, CARD_STATES(1, 1, 1, 1, 1, 1, 1, 1)},
    {"card_state_reply_of_25_bytes_waits", CARD, 0, 0, 3, "[]", -4001, CARD_READ,
     CARD_STATE_HEAD "00 00 00 00 00 00 00", AS_IS, WAITS},
    {"card_state_reply_of_26_bytes_taken", CARD, 0, 0, 3, "[]", 0, CARD_READ,
     CARD_STATE_HEAD "01 01 01 01 01 01 01 01", AS_IS, CARD_STATES(0, 0, 0, 0, 0, 0, 0, 0)},
    {"card_write_reply_to_state_read_waits", CARD, 0, 0, 3, "[]", -4001, CARD_READ, CARD_ALL_ON_REPLY " 00 00 00 00 00 00",
     AS_IS, WAITS},
};

// Ties the test's own CRC to a known value, since rows marked CRC depend on it. If both it and the
// driver were wrong in the same way, those rows would still pass. 4B37 hex is the standard check
// value of CRC-16/MODBUS for the digits 1 to 9.
TEST(BuildingDriverCrc, ModbusCheckValueAndTheSensorsCheck) {
    EXPECT_EQ(crc16_modbus("123456789"), 0x4B37);
    EXPECT_EQ(CRC16_Check(reinterpret_cast<const uint8_t *>("123456789"), 9), 0x4B37);
    // ENV_DATA without its last two bytes.
    std::string str_request = hex_bytes("01 03 00 00 00 0B");
    EXPECT_EQ(CRC16_Check(reinterpret_cast<const uint8_t *>(str_request.data()), 6), 0x0D04);  // 04 0D on the wire
    // Low byte first this is F3 45, the ending written out in the row with the documented reply;
    // the off-by-one row uses F3 46.
    EXPECT_EQ(crc16_modbus(hex_bytes(ENV_REGS)), 0x45F3);
}

// One body serves all three devices, so a new case needs only a row in CASES.
TEST_P(HookDriverCase, FrameReplyAndResult) { hook_case_run(GetParam()); }

// The last argument makes the test names; googletest requires them to be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(BuildingDrivers, HookDriverCase, ::testing::ValuesIn(CASES), driver_cases::case_name<hook_case>);

}  // namespace
