// Every driver's commands as data: one row per case gives the command, its
// parameters, the frame that must go out (hex), what the device answers
// (hex) and the result list that must come back. Each case runs through the
// whole engine: the command is sent synchronously to a bound device, the
// scripted SDK link records the frame and hands the answer to the matcher.
// Drivers whose devices never answer report each queued command once
// themselves (0xF0604, no result list); a refused command is neither queued,
// sent nor reported. A driver adds its table to CASES below; the frames are
// written by hand from the devices' protocols.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "driver_case_runner.h"
#include "mio_json.h"
#include "order_fake.h"

namespace {

using namespace driver_cases;

// Stands in the rows of the drivers that report their own commands. The test does not take the
// expected list from here: for such a row with result 0 it checks that the entry is this one and
// compares the caller's list with the success text written in the test.
constexpr const char *NO_LIST = "";  // accepted without a result list

// One row of CASES. The text members are borrowed pointers, never freed by the test, so what they
// point to has to outlive the whole run: string literals do, and so do the namespace-level strings
// whose c_str() some audio rows use.
struct driver_case {
    const char *p_name;
    // The model the device "dev" is bound with, which decides the driver under test. Several
    // models can lead to the same frame layout: the relay rows use 0xF004FF, 0xF00500 and 0xF00501
    // and expect the same B2 ... 2B frames from each.
    uint32_t n_model;
    uint32_t n_cmd_type, n_cmd_id;
    // Parsed afresh for the row and freed again inside case_send. For an accepted self-reporting
    // command the same text is parsed a second time, as the list the push must echo.
    const char *p_params;  // the parameter list, JSON
    // In these rows -4001 always comes with a frame, because the command went out and no fitting
    // answer arrived. The other negative values, -3, -18 and -1000, come with an empty frame, as
    // the command is refused before anything is sent.
    int32_t n_ret;         // order_send_data's result
    // Compared as text with the output of bytes_hex, so spelling counts as well as value: two
    // upper-case digits per byte and one blank between bytes, with none at the ends.
    const char *p_frame;   // the bytes sent, "" when nothing may go out
    // Turned into bytes by hex_bytes and scripted before the command is sent. When it is empty no
    // reply is scripted at all, which is how the silent HDMI matrix is played.
    const char *p_reply;   // the device's answer, "" for none
    // Compared by content with the compact print of the caller's list, so key order and the
    // absence of blanks matter.
    const char *p_result;  // the result list, or WAITS
};

// The arguments are turned into text, not evaluated, so the JSON parser sees the number as it is
// spelled here: P3(-1, 1, 1.9) becomes [{"val":-1},{"val":1},{"val":1.9}]. That lets a row test
// fractions and huge values. An argument has to be a valid JSON number.
#define P3(a, b, c) "[{\"val\":" #a "},{\"val\":" #b "},{\"val\":" #c "}]"
// Also used outside the table, by the asynchronous media player test, whose push must echo the
// list [{"val":3}] made by P1(3).
#define P1(a) "[{\"val\":" #a "}]"
#define P2(a, b) "[{\"val\":" #a "},{\"val\":" #b "}]"

// The byte before the closing 2B is the low byte of the sum of the five bytes after B2: 02 + A1 +
// 80 + 00 + 01 = 0x124 gives 24. Channel 8 sets bit 7, hence 80, and channel 9 leaves the channel
// byte 00. Preset commands add 100 to the address: 1 becomes 65 hex, and 200 becomes 300, cut to
// 2C.
constexpr uint32_t RELAY = 0xF004FF;
// Numbers are cut to integers and printed in decimal, so P2(3.9, 5) goes out as "3x5.", which is
// 33 78 35 2E. A list of outputs is passed on as text, and the rows accept only digits and single
// commas between them, or an empty text.
constexpr uint32_t MATRIX = 0xF004EE;
// The action byte runs in opposite directions for the two commands: for command 0 the values 0 and
// 1 give 01 and 02, for command 1 they give 05 and 04. Byte order shows in P3(258, 65536, 1),
// which yields 00 00 01 02 and 00 01 00 00.
constexpr uint32_t PAPERLESS = 0xF00518;
// The eighth byte counts what follows it up to the closing AA: 07 in the short frames, 0A in the
// long ones. Address 63 is sent as 02 3F, while 64 and 100 become 00 00; -1 is not treated as too
// large and gives 02 FF. Values keep their low byte, so level 300 ends in 2C.
constexpr uint32_t DALI = 0xF0052D;
// The answer list of the relay, dimming, multimedia and distributed AV rows with result 0. Those
// drivers wait for the device, so the list appears only after a scripted reply that the unpack
// hook takes.
const char *const ACCEPTED = R"([{"valType":5,"val":1,"valDesc":"4.2"}])";
// The seventh byte repeats the sum of the five bytes after FE, here 01. With 00 in its place, or
// with a ninth byte appended, the relay rows expect a time-out. Preset commands are less strict:
// they accept this reply but also a single byte such as 01 or 00.
const char *const RELAY_OK = "FE 01 00 00 00 00 01 EF";
// Same frame shape and sum as the relay module. For P3(1, 8, 300) the level is cut to 2C, and 01 +
// A2 + 80 + 00 + 2C = 0x14F leaves 4F as the sum byte. Channels 0 and 33 set no bit, so the
// channel byte is 00.
constexpr uint32_t DIMMER = 0xF00502;
// Programs are sent one lower than given and cut to a byte: 3 gives 02, 1 gives 00, 0 gives FF and
// 258 gives 01. The pair after 02 00 is a length, low byte first: in the volume frame 05 00 covers
// 08 01 01 00 2C.
constexpr uint32_t MEDIA = 0xF00200;
// Takes other command codes than MEDIA for the same command ids, and has no presentation commands:
// id 7 is refused with -3. Its play row scripts a reply and still expects the SENT list, so the
// command completes without waiting for an answer.
constexpr uint32_t MD0 = 0xF0053C;
// Here the program number goes out unshifted, unlike the byte-frame player: P1(3) ends in 02 00 02
// 03 before the trailer, where 02 00 is the count of the two bytes that follow. The volume is cut
// to one byte, so 300 gives 2C and -1 gives FF.
constexpr uint32_t PLAYER = 0xF0051D;
// These three bytes may stand anywhere in the answer: 01 AA 55 00 7F completes the command as
// well, while AA 55 01 lacks the last one and the command times out.
const char *const PLAYER_ANSWER = "AA 55 00";
// Expected from the presentation commands after a matching reply, and by the SELF_REPORTED table
// as the list a self-reporting driver hands its caller.
const char *const OK_LIST = R"([{"valType":5,"val":0,"valDesc":"success"}])";
// A synchronous command without reply: its own success, with order id and code.
const char *const SENT = R"([{"orderId":0,"code":0,"valType":5,"val":0,"valDesc":"success"}])";
// Shared by both presentation frames, so that they can differ in their command byte only. The
// leading 24 00 is a length, low byte first, for the 36 bytes after it. Together with the two code
// bytes this makes 40, the 28 00 in the frame head; a change in length must be carried into both.
#define PPT_TAIL                                                                                                      \
    "24 00 5A 65 62 72 6F 6C 79 6E 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 " \
    "00"
// Byte 12, counted from 0, is 1E here and 1F in the next frame. The reply is matched on the same
// byte: the rows accept 17 bytes with byte 11 zero and byte 12 equal to the one sent, whatever the
// first bytes are.
const char *const PPT_PREV = "CC 55 CC 55 01 00 00 01 02 00 28 00 1E 01 " PPT_TAIL;
const char *const PPT_NEXT = "CC 55 CC 55 01 00 00 01 02 00 28 00 1F 01 " PPT_TAIL;
// Differs from the relay module's answer in the second byte and therefore in the sum. Each of the
// two modules has a row in which it gets the other's answer and must go on waiting.
const char *const DIMMER_OK = "FE 02 00 00 00 00 02 EF";

// Audio processor: 8-byte frames, set commands answered by their echo.
constexpr uint32_t AUDIO = 0xF00204;
// Expected once the reply equals the sent frame byte for byte; one byte changed, added or missing
// leads to a time-out. The last byte of a set frame is the low byte of the sum after A5 AB: for
// volume 300 on input 1, 02 + 37 + 01 + 01 + 2C = 67.
const char *const SUCCESS = R"([{"valType":5,"val":0,"valDesc":"success"}])";
// The list of a volume query. Both numbers come from the reply, not from the request: channel 0 is
// asked for in one row, 05 00 01 comes back, and VOLUME(5, 1) is expected. The level is a signed
// 16-bit value, high byte first, so FF 9C reads as -100. A reply of 7 bytes, without a sum, is
// enough.
#define VOLUME(ch, v) "[{\"valType\":5,\"val\":" #ch ",\"valDesc\":\"Channel\"},{\"valType\":5,\"val\":" #v \
                      ",\"valDesc\":\"Volume\"}]"

// The 16-item mute list, bits given for channels 1 to 16 in order.
std::string mute_list(const char *p_bits) {
    // Needs a text of at least 16 characters, since the loop reads exactly the first 16 without
    // looking for the end. Each character is copied into the JSON as the value, so it has to be a
    // digit, 0 or 1 for a mute state.
    std::string str = "[";
    // The channel number in the description is the index plus one: p_bits[0] becomes
    // Channel_mute_1 and p_bits[15] becomes Channel_mute_16. Every item but the first puts the
    // comma in front of itself, which keeps a trailing comma out of the list.
    for (int n_k = 0; n_k < 16; ++n_k)
        str += std::string(n_k > 0 ? "," : "") + "{\"valType\":5,\"val\":" + p_bits[n_k] +
               ",\"valDesc\":\"Channel_mute_" + std::to_string(n_k + 1) + "\"}";
    return str + "]";
}
// These lists have to stay above CASES. Its rows store their c_str(), and namespace-level objects
// of one source file are initialised from top to bottom, so a list defined below the table would
// be read before it exists.
const std::string MUTES_NONE = mute_list("0000000000000000");
const std::string MUTES_ALL = mute_list("1111111111111111");
// From the reply bytes 80 01: the bits count from the low end of the second byte, so bit 0 is
// channel 1 and the top bit of the first byte is channel 16.
const std::string MUTES_1_16 = mute_list("1000000000000001");
// From the reply bytes 12 34. The low byte 34 is 0011 0100, which sets bits 2, 4 and 5, hence
// channels 3, 5 and 6. The high byte 12 is 0001 0010, which sets bits 9 and 12 of the whole, hence
// channels 10 and 13.
const std::string MUTES_0x1234 = mute_list("0010110001001000");
// From the 7-byte reply ending in 00 FF: two state bytes are enough and no sum byte is needed. One
// byte less leaves the command waiting.
const std::string MUTES_LOW_BYTE = mute_list("1111111100000000");
// From the bytes 00 03 in a reply whose fifth byte is 07 and whose last byte is no valid sum.
// Neither keeps the mute query from completing.
const std::string MUTES_1_2 = mute_list("1100000000000000");

// The five items of the distributed AV source switch in the order screen, layer, source type,
// input, crop. An item left out gives -1000, and a text in place of a number gives -18.
#define P5(a, b, c, d, e) \
    "[{\"val\":" #a "},{\"val\":" #b "},{\"val\":" #c "},{\"val\":" #d "},{\"val\":" #e "}]"

// The expected frame is the JSON text itself, byte by byte, so key order is part of the check.
// Values are cut toward zero, -2.5 becoming -2, and 5e12 is held at 2147483647. Source type 2 is
// sent as 3, while 0, 1 and 3 stay as they are.
constexpr uint32_t DS = 0xF00504;
// The comparison is case-sensitive and covers every object in the answer: two such objects are
// accepted, while a lower-case "ok", an "Ok" followed by another ack, and an empty list all leave
// the command waiting.
const char *const DS_OK = "5B 7B 22 61 63 6B 22 3A 22 4F 6B 22 7D 5D";  // [{"ack":"Ok"}]
// [{"cmd":"W0805","screenId":1,"presetId":4}]
const char *const DS_PRESET_1_4 =
    "5B 7B 22 63 6D 64 22 3A 22 57 30 38 30 35 22 2C 22 73 63 72 65 65 6E 49 64 22 3A 31 2C 22 70 72 "
    "65 73 65 74 49 64 22 3A 34 7D 5D";
// States are cut to an integer before they are tested, so 0.5 counts as 0 and gives "All$.", while
// 5 and -1 count as set and give "All@.". In the output commands a set state has the lower code:
// freeze sends 0119 for 0 and 0118 for 1.
constexpr uint32_t HDMI = 0xF00537;
// Three arbitrary bytes that form no readable text. A row answering with the text of an error
// expects the same result list, and only complete silence makes the command time out.
const char *const HDMI_ANY = "00 FF 7F";  // the matrix's answer is not read
const char *const HDMI_DONE = R"([{"valType":5,"val":1,"valDesc":"type"}])";

// Each row runs as a test of its own on a freshly reset engine, so the order of the rows carries
// no meaning. The names become parts of the test names, which means they must be unique and may
// hold only letters, digits and underscores. A row that gets an answer needs one the driver
// accepts, or it runs into the time-out. A new driver that reports its own commands also has to be
// added to self_reporting, because the test decides from there whether one push or none is
// expected.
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

    // video matrix: ASCII text, nothing before or after
    {"matrix_switch", MATRIX, 0, 0, P2(3, 5), 0, "33 78 35 2E", "", NO_LIST},
    {"matrix_switch_two_digits", 0xF004F0, 0, 0, P2(12, 7), 0, "31 32 78 37 2E", "", NO_LIST},
    {"matrix_switch_negative", MATRIX, 0, 0, P2(-1, 2), 0, "2D 31 78 32 2E", "", NO_LIST},
    {"matrix_switch_fraction_dropped", 0xF004EF, 0, 0, P2(3.9, 5), 0, "33 78 35 2E", "", NO_LIST},
    {"matrix_switch_extra_items_ignored", MATRIX, 0, 0, P3(3, 5, 9), 0, "33 78 35 2E", "", NO_LIST},
    {"matrix_multi", MATRIX, 0, 1, R"([{"val":2},{"val":"1,3"}])", 0, "32 78 31 2C 33 2E", "", NO_LIST},
    {"matrix_multi_empty_list", MATRIX, 0, 1, R"([{"val":2},{"val":""}])", 0, "32 78 2E", "", NO_LIST},
    {"matrix_direct", MATRIX, 0, 2, "[]", 0, "61 6C 6C 31 2E", "", NO_LIST},
    {"matrix_all", MATRIX, 0, 3, R"([{"val":4}])", 0, "34 61 6C 6C 2E", "", NO_LIST},
    {"matrix_switch_text_output", MATRIX, 0, 0, R"([{"val":3},{"val":"5"}])", -18, "", "", WAITS},
    {"matrix_multi_number_outputs", MATRIX, 0, 1, P2(2, 3), -18, "", "", WAITS},
    {"matrix_multi_command_text_refused", MATRIX, 0, 1, R"([{"val":2},{"val":"1.\r\nall1"}])", -18, "", "",
     WAITS},
    {"matrix_multi_blank_refused", MATRIX, 0, 1, R"([{"val":2},{"val":"1, 3"}])", -18, "", "", WAITS},
    {"matrix_multi_empty_item_refused", MATRIX, 0, 1, R"([{"val":2},{"val":"1,,3"}])", -18, "", "", WAITS},
    {"matrix_multi_trailing_comma_refused", MATRIX, 0, 1, R"([{"val":2},{"val":"1,3,"}])", -18, "", "", WAITS},
    {"matrix_multi_sign_refused", MATRIX, 0, 1, R"([{"val":2},{"val":"-1"}])", -18, "", "", WAITS},
    {"matrix_direct_object", MATRIX, 0, 2, R"({"val":1})", -18, "", "", WAITS},
    {"matrix_switch_one_item", MATRIX, 0, 0, R"([{"val":3}])", -1000, "", "", WAITS},
    {"matrix_all_no_val", MATRIX, 0, 3, R"([{"valType":5}])", -1000, "", "", WAITS},
    {"matrix_unknown_command", MATRIX, 0, 4, P2(3, 5), -3, "", "", WAITS},
    {"matrix_unknown_command_type", MATRIX, 1, 0, P2(3, 5), -3, "", "", WAITS},

    // paperless conference system: 4E 4F, two 32-bit values big-endian, action
    {"paperless_screen_0", PAPERLESS, 0, 0, P3(1, 2, 0), 0, "4E 4F 00 00 00 01 00 00 00 02 01", "", NO_LIST},
    {"paperless_screen_1", PAPERLESS, 0, 0, P3(1, 2, 1), 0, "4E 4F 00 00 00 01 00 00 00 02 02", "", NO_LIST},
    {"paperless_power_0", 0xF0051C, 0, 1, P3(1, 2, 0), 0, "4E 4F 00 00 00 01 00 00 00 02 05", "", NO_LIST},
    {"paperless_power_1", PAPERLESS, 0, 1, P3(1, 2, 1), 0, "4E 4F 00 00 00 01 00 00 00 02 04", "", NO_LIST},
    {"paperless_byte_order", 0xF0051A, 0, 0, P3(258, 65536, 1), 0, "4E 4F 00 00 01 02 00 01 00 00 02", "",
     NO_LIST},
    {"paperless_negative_twos_complement", PAPERLESS, 0, 1, P3(-1, 0, 0), 0, "4E 4F FF FF FF FF 00 00 00 00 05",
     "", NO_LIST},
    {"paperless_fraction_dropped", PAPERLESS, 0, 0, P3(3.9, 2, 0), 0, "4E 4F 00 00 00 03 00 00 00 02 01", "",
     NO_LIST},
    {"paperless_action_2_refused", PAPERLESS, 0, 0, P3(1, 2, 2), -18, "", "", WAITS},
    {"paperless_action_negative_refused", PAPERLESS, 0, 1, P3(1, 2, -1), -18, "", "", WAITS},
    {"paperless_two_items", PAPERLESS, 0, 0, P2(1, 2), -1000, "", "", WAITS},
    {"paperless_text_action", PAPERLESS, 0, 1, R"([{"val":1},{"val":2},{"val":"0"}])", -18, "", "", WAITS},
    {"paperless_object", PAPERLESS, 0, 0, R"({"val":1})", -18, "", "", WAITS},
    {"paperless_unknown_command", PAPERLESS, 0, 2, P3(1, 2, 0), -3, "", "", WAITS},

    // DALI gateway: 16-byte frames (switch, group, scene), 19-byte frames (level, colour)
    {"dali_switch_on", DALI, 0, 0, P2(5, 1), 0, "55 AA 02 AA 01 08 00 07 02 05 01 01 00 01 01 AA", "", NO_LIST},
    {"dali_switch_off", DALI, 0, 0, P2(5, 0), 0, "55 AA 02 AA 01 08 00 07 02 05 01 01 00 01 00 AA", "", NO_LIST},
    {"dali_switch_2_is_off", DALI, 0, 0, P2(5, 2), 0, "55 AA 02 AA 01 08 00 07 02 05 01 01 00 01 00 AA", "",
     NO_LIST},
    {"dali_address_63", DALI, 0, 0, P2(63, 1), 0, "55 AA 02 AA 01 08 00 07 02 3F 01 01 00 01 01 AA", "", NO_LIST},
    {"dali_address_64_unaddressed", DALI, 0, 0, P2(64, 1), 0, "55 AA 02 AA 01 08 00 07 00 00 01 01 00 01 01 AA", "",
     NO_LIST},
    {"dali_address_negative", DALI, 0, 0, P2(-1, 1), 0, "55 AA 02 AA 01 08 00 07 02 FF 01 01 00 01 01 AA", "",
     NO_LIST},
    {"dali_level_low_8_bits", DALI, 0, 1, P2(3, 300), 0, "55 AA 02 AA 01 08 00 0A 02 03 03 02 00 04 00 00 00 2C AA",
     "", NO_LIST},
    {"dali_level_fractions", DALI, 0, 1, P2(3.7, 20.9), 0,
     "55 AA 02 AA 01 08 00 0A 02 03 03 02 00 04 00 00 00 14 AA", "", NO_LIST},
    {"dali_colour_temperature", DALI, 0, 2, P2(10, 200), 0,
     "55 AA 02 AA 01 08 00 0A 02 0A 04 02 00 04 00 00 00 C8 AA", "", NO_LIST},
    {"dali_group_add", DALI, 0, 3, P2(1, 1), 0, "55 AA 02 AA 01 08 00 07 02 01 02 04 00 01 00 AA", "", NO_LIST},
    {"dali_group_delete", DALI, 0, 3, P2(1, 0), 0, "55 AA 02 AA 01 08 00 07 02 01 02 04 00 01 01 AA", "", NO_LIST},
    {"dali_group_2_is_delete", DALI, 0, 3, P2(1, 2), 0, "55 AA 02 AA 01 08 00 07 02 01 02 04 00 01 01 AA", "",
     NO_LIST},
    {"dali_scene", DALI, 0, 4, P2(2, 7), 0, "55 AA 02 AA 01 08 00 07 02 02 06 04 00 01 07 AA", "", NO_LIST},
    {"dali_scene_broadcast_address", DALI, 0, 4, P2(100, 7), 0, "55 AA 02 AA 01 08 00 07 00 00 06 04 00 01 07 AA",
     "", NO_LIST},
    {"dali_text_value", DALI, 0, 1, R"([{"val":3},{"val":"30"}])", -18, "", "", WAITS},
    {"dali_text_address", DALI, 0, 0, R"([{"val":"3"},{"val":1}])", -18, "", "", WAITS},
    {"dali_one_item", DALI, 0, 4, R"([{"val":3}])", -1000, "", "", WAITS},
    {"dali_empty_list", DALI, 0, 0, "[]", -1000, "", "", WAITS},
    {"dali_object", DALI, 0, 0, R"({"val":1})", -18, "", "", WAITS},
    {"dali_unknown_command", DALI, 0, 5, P2(1, 1), -3, "", "", WAITS},
    // dimming module
    {"dimming_value", DIMMER, 0, 0, P3(1, 2, 50), 0, "B2 01 A2 02 00 32 D7 2B", DIMMER_OK, ACCEPTED},
    {"dimming_value_level_past_255", 0xF00503, 0, 0, P3(1, 8, 300), 0, "B2 01 A2 80 00 2C 4F 2B", DIMMER_OK, ACCEPTED},
    {"dimming_control", DIMMER, 0, 1, P3(3, 4, 2), 0, "B2 03 A3 08 00 02 B0 2B", DIMMER_OK, ACCEPTED},
    {"dimming_control_channel_0_has_no_bit", DIMMER, 0, 1, P3(1, 0, 1), 0, "B2 01 A3 00 00 01 A5 2B", DIMMER_OK,
     ACCEPTED},
    {"dimming_control_channel_33_has_no_bit", DIMMER, 0, 1, P3(1, 33, 1), 0, "B2 01 A3 00 00 01 A5 2B", DIMMER_OK,
     ACCEPTED},
    {"dimming_invert_same_frame_as_control_2", DIMMER, 0, 4, P2(3, 4), 0, "B2 03 A3 08 00 02 B0 2B", DIMMER_OK,
     ACCEPTED},
    {"dimming_negative_address", DIMMER, 0, 0, P3(-2, 1, 0), 0, "B2 FE A2 01 00 00 A1 2B", DIMMER_OK, ACCEPTED},
    {"dimming_reply_of_a_relay_module_waits", DIMMER, 0, 0, P3(1, 2, 50), -4001, "B2 01 A2 02 00 32 D7 2B", RELAY_OK,
     WAITS},
    {"dimming_reply_bad_sum_waits", DIMMER, 0, 4, P2(3, 4), -4001, "B2 03 A3 08 00 02 B0 2B",
     "FE 02 00 00 00 00 03 EF", WAITS},
    {"dimming_preset_call_one_byte_answer", DIMMER, 0, 2, P2(1, 3), 0, "B2 65 A7 00 00 03 0F 2B", "01", ACCEPTED},
    {"dimming_preset_entry", DIMMER, 0, 3, P3(1, 0, 9), 0, "B2 65 A5 00 00 00 0A 2B", "7F", ACCEPTED},
    {"dimming_preset_save", DIMMER, 0, 3, P3(2, 1, 5), 0, "B2 66 A6 00 00 05 11 2B", RELAY_OK, ACCEPTED},
    {"dimming_preset_quit", DIMMER, 0, 3, P3(1, 2, 9), 0, "B2 65 A8 00 00 00 0D 2B", "00", ACCEPTED},
    {"dimming_preset_bad_action", DIMMER, 0, 3, P3(1, 3, 9), -18, "", "", WAITS},
    {"dimming_preset_needs_three_items", DIMMER, 0, 3, P2(1, 2), -1000, "", "", WAITS},
    {"dimming_text_value_refused", DIMMER, 0, 4, R"([{"val":1},{"val":"1"}])", -18, "", "", WAITS},
    {"dimming_unknown_command", DIMMER, 0, 5, P3(1, 1, 1), -3, "", "", WAITS},
    // media player, byte frames: default set
    {"media_play_program_3", MEDIA, 0, 0, P1(3), 0, "CC 55 CC 55 01 00 00 01 02 00 08 00 0F 01 04 00 02 00 00 00", "",
     SENT},
    {"media_pause_program_1_is_00", MEDIA, 0, 1, P1(1), 0, "CC 55 CC 55 01 00 00 01 02 00 08 00 85 00 04 00 00 00 00 00",
     "", SENT},
    {"media_stop_program_0_is_FF", 0xF0020B, 0, 2, P1(0), 0,
     "CC 55 CC 55 01 00 00 01 02 00 08 00 10 01 04 00 FF 00 00 00", "", SENT},
    {"media_switch_program_past_255", 0xF0053B, 0, 3, P1(258), 0,
     "CC 55 CC 55 01 00 00 01 02 00 08 00 84 00 04 00 01 00 00 00", "", SENT},
    {"media_volume_300", MEDIA, 0, 4, P1(300), 0, "CC 55 CC 55 01 00 00 01 02 00 05 00 08 01 01 00 2C", "", SENT},
    {"media_sound_off", MEDIA, 0, 5, "[]", 0, "CC 55 CC 55 01 00 00 01 02 00 04 00 07 01 00 00", "", SENT},
    {"media_sound_on", MEDIA, 0, 6, "[]", 0, "CC 55 CC 55 01 00 00 01 02 00 04 00 06 01 00 00", "", SENT},
    {"media_play_needs_item_0", MEDIA, 0, 0, "[]", -1000, "", "", WAITS},
    {"media_play_text_value_refused", MEDIA, 0, 0, R"([{"val":"3"}])", -18, "", "", WAITS},
    {"media_unknown_command", MEDIA, 0, 9, P1(1), -3, "", "", WAITS},
    {"media_ppt_previous_answered", MEDIA, 0, 7, "[]", 0, PPT_PREV, "CC 55 CC 55 01 00 00 01 68 00 05 00 1E 01 01 00 01",
     OK_LIST},
    {"media_ppt_next_any_magic", MEDIA, 0, 8, "[]", 0, PPT_NEXT, "00 00 00 00 00 00 00 00 00 00 00 00 1F 00 00 00 00",
     OK_LIST},
    {"media_ppt_reply_of_16_bytes_waits", MEDIA, 0, 7, "[]", -4001, PPT_PREV,
     "CC 55 CC 55 01 00 00 01 68 00 05 00 1E 01 01 00", WAITS},
    {"media_ppt_reply_of_18_bytes_waits", MEDIA, 0, 7, "[]", -4001, PPT_PREV,
     "CC 55 CC 55 01 00 00 01 68 00 05 00 1E 01 01 00 01 00", WAITS},
    {"media_ppt_reply_of_other_page_waits", MEDIA, 0, 7, "[]", -4001, PPT_PREV,
     "CC 55 CC 55 01 00 00 01 68 00 05 00 1F 01 01 00 01", WAITS},
    {"media_ppt_reply_byte_11_not_zero_waits", MEDIA, 0, 8, "[]", -4001, PPT_NEXT,
     "CC 55 CC 55 01 00 00 01 68 00 05 01 1F 01 01 00 01", WAITS},
    // media player, byte frames: MD0 set
    {"media_md0_play_without_items", MD0, 0, 0, "[]", 0, "CC 55 CC 55 01 00 00 01 02 00 04 00 C0 5D 00 00",
     "CC 55 CC 55 01 00 00 01 68 00 05 00 1E 01 01 00 01", SENT},
    {"media_md0_pause", MD0, 0, 1, "[]", 0, "CC 55 CC 55 01 00 00 01 02 00 04 00 C5 5D 00 00", "", SENT},
    {"media_md0_stop", MD0, 0, 2, "[]", 0, "CC 55 CC 55 01 00 00 01 02 00 04 00 C7 5D 00 00", "", SENT},
    {"media_md0_switch_program_2", MD0, 0, 3, P1(2), 0,
     "CC 55 CC 55 01 00 00 01 02 00 0C 00 C4 5D 08 00 01 00 00 00 00 00 00 00", "", SENT},
    {"media_md0_volume_50", MD0, 0, 4, P1(50), 0, "CC 55 CC 55 01 00 00 01 02 00 06 00 CE 5D 02 00 32 00", "", SENT},
    {"media_md0_has_no_presentation", MD0, 0, 7, "[]", -3, "", "", WAITS},
    // multimedia player
    {"multimedia_play_program_3", PLAYER, 0, 0, P1(3), 0, "55 AA 00 01 FC 00 08 00 00 00 01 00 0C 00 00 00 02 00 02 03 5E 56",
     PLAYER_ANSWER, ACCEPTED},
    {"multimedia_play_row_3_answer_not_at_start", 0xF00520, 0, 3, P1(3), 0,
     "55 AA 00 01 FC 00 08 00 00 00 01 00 0C 00 00 00 02 00 02 03 5E 56", "01 AA 55 00 7F", ACCEPTED},
    {"multimedia_pause_0", PLAYER, 0, 1, P1(0), 0, "55 AA 00 01 FC 00 08 00 00 00 01 00 0C 00 00 00 01 00 03 5E 56",
     PLAYER_ANSWER, ACCEPTED},
    {"multimedia_pause_1", PLAYER, 0, 1, P1(1), 0, "55 AA 00 01 FC 00 08 00 00 00 01 00 0C 00 00 00 01 00 04 5E 56",
     PLAYER_ANSWER, ACCEPTED},
    {"multimedia_pause_2_refused", PLAYER, 0, 1, P1(2), -18, "", "", WAITS},
    {"multimedia_stop_ignores_items", PLAYER, 0, 2, "[]", 0, "55 AA 00 01 FC 00 08 00 00 00 01 00 0C 00 00 00 01 00 05 5E 56",
     PLAYER_ANSWER, ACCEPTED},
    {"multimedia_volume_300", PLAYER, 0, 4, P1(300), 0, "55 AA 00 01 FC 00 08 00 00 00 01 00 06 00 00 00 01 00 2C 5E 56",
     PLAYER_ANSWER, ACCEPTED},
    {"multimedia_volume_minus_1", PLAYER, 0, 4, P1(-1), 0, "55 AA 00 01 FC 00 08 00 00 00 01 00 06 00 00 00 01 00 FF 5E 56",
     PLAYER_ANSWER, ACCEPTED},
    {"multimedia_volume_control_0", PLAYER, 0, 5, P1(0), 0, "55 AA 00 01 FC 00 07 00 00 00 01 00 06 00 00 00 01 00 00 61 56",
     PLAYER_ANSWER, ACCEPTED},
    {"multimedia_volume_control_1", PLAYER, 0, 5, P1(1), 0, "55 AA 00 01 FC 00 07 00 00 00 01 00 07 00 00 00 01 00 00 62 56",
     PLAYER_ANSWER, ACCEPTED},
    {"multimedia_volume_control_2", PLAYER, 0, 5, P1(2), 0, "55 AA 00 01 FC 00 08 00 00 00 01 00 05 00 00 00 01 00 00 5E 56",
     PLAYER_ANSWER, ACCEPTED},
    {"multimedia_volume_control_3", PLAYER, 0, 5, P1(3), 0, "55 AA 00 01 FC 00 08 00 00 00 01 00 05 00 00 00 01 00 01 5E 56",
     PLAYER_ANSWER, ACCEPTED},
    {"multimedia_volume_control_4_refused", PLAYER, 0, 5, P1(4), -18, "", "", WAITS},
    {"multimedia_volume_control_minus_1_refused", PLAYER, 0, 5, P1(-1), -18, "", "", WAITS},
    {"multimedia_answer_pattern_incomplete_waits", PLAYER, 0, 2, "[]", -4001,
     "55 AA 00 01 FC 00 08 00 00 00 01 00 0C 00 00 00 01 00 05 5E 56", "AA 55 01", WAITS},
    {"multimedia_play_needs_item_0", PLAYER, 0, 0, "[]", -1000, "", "", WAITS},
    {"multimedia_unknown_command", PLAYER, 0, 6, P1(1), -3, "", "", WAITS},

    // audio processor: the examples
    {"audio_preset_load", AUDIO, 3, 0, R"([{"val":3}])", 0, "A5 AB 01 30 01 03 00 35", "A5 AB 01 30 01 03 00 35",
     SUCCESS},
    {"audio_preset_low_byte", 0x180060, 3, 0, R"([{"val":300}])", 0, "A5 AB 01 30 01 2C 00 5E",
     "A5 AB 01 30 01 2C 00 5E", SUCCESS},
    {"audio_preset_negative", AUDIO, 3, 0, R"([{"val":-1}])", 0, "A5 AB 01 30 01 FF 00 31", "A5 AB 01 30 01 FF 00 31",
     SUCCESS},
    {"audio_mute_input_2", AUDIO, 6, 0, P3(0, 2, 1), 0, "A5 AB 02 31 02 02 00 37", "A5 AB 02 31 02 02 00 37",
     SUCCESS},
    {"audio_unmute_output_16", 0xF004FD, 6, 0, P3(1, 16, 0), 0, "A5 AB 03 32 10 10 00 55",
     "A5 AB 03 32 10 10 00 55", SUCCESS},
    {"audio_mute_fraction_dropped", AUDIO, 6, 0, P3(0, 1.9, 1), 0, "A5 AB 02 31 01 01 00 35",
     "A5 AB 02 31 01 01 00 35", SUCCESS},
    {"audio_volume_300", AUDIO, 6, 1, P3(0, 1, 300), 0, "A5 AB 02 37 01 01 2C 67", "A5 AB 02 37 01 01 2C 67",
     SUCCESS},
    {"audio_volume_minus_10_output", AUDIO, 6, 1, P3(1, 16, -10), 0, "A5 AB 03 37 10 FF F6 3F",
     "A5 AB 03 37 10 FF F6 3F", SUCCESS},
    {"audio_volume_minus_10_input", AUDIO, 6, 1, P3(0, 1, -10), 0, "A5 AB 02 37 01 FF F6 2F",
     "A5 AB 02 37 01 FF F6 2F", SUCCESS},
    {"audio_volume_minimum", AUDIO, 6, 1, P3(1, 8, -32768), 0, "A5 AB 03 37 08 80 00 C2", "A5 AB 03 37 08 80 00 C2",
     SUCCESS},
    {"audio_volume_cut_to_16_bits", AUDIO, 6, 1, P3(0, 2, 65541), 0, "A5 AB 02 37 02 00 05 40",
     "A5 AB 02 37 02 00 05 40", SUCCESS},
    {"audio_mix_set", AUDIO, 0, 0, P2(3, 5), 0, "A5 AB 04 35 03 05 00 41", "A5 AB 04 35 03 05 00 41", SUCCESS},
    {"audio_mix_cancel", 0x180062, 0, 1, P2(3, 5), 0, "A5 AB 04 36 03 05 00 42", "A5 AB 04 36 03 05 00 42",
     SUCCESS},
    {"audio_mix_low_bytes", AUDIO, 0, 0, P2(257, 2), 0, "A5 AB 04 35 01 02 00 3C", "A5 AB 04 35 01 02 00 3C",
     SUCCESS},
    {"audio_mix_negative", AUDIO, 0, 0, P3(-1, 2, 9), 0, "A5 AB 04 35 FF 02 00 3A", "A5 AB 04 35 FF 02 00 3A",
     SUCCESS},
    // set replies: only the exact echo
    {"audio_set_reply_one_byte_off", AUDIO, 6, 0, P3(0, 2, 1), -4001, "A5 AB 02 31 02 02 00 37",
     "A5 AB 02 31 02 03 00 37", WAITS},
    {"audio_set_reply_one_byte_more", AUDIO, 6, 0, P3(0, 2, 1), -4001, "A5 AB 02 31 02 02 00 37",
     "A5 AB 02 31 02 02 00 37 00", WAITS},
    {"audio_set_reply_one_byte_less", AUDIO, 6, 0, P3(0, 2, 1), -4001, "A5 AB 02 31 02 02 00 37",
     "A5 AB 02 31 02 02 00", WAITS},
    {"audio_set_reply_two_echoes_joined", AUDIO, 3, 0, R"([{"val":3}])", -4001, "A5 AB 01 30 01 03 00 35",
     "A5 AB 01 30 01 03 00 35 A5 AB 01 30 01 03 00 35", WAITS},
    // volume queries
    {"audio_input_volume", AUDIO, 6, 2, R"([{"val":1}])", 0, "A5 AB 02 B7 01 00 00 BA", "A5 AB 02 B7 01 00 0A",
     VOLUME(1, 10)},
    {"audio_input_volume_16", AUDIO, 6, 2, R"([{"val":16}])", 0, "A5 AB 02 B7 10 00 00 C9",
     "A5 AB 02 B7 10 FF 9C 00", VOLUME(16, -100)},
    {"audio_output_volume", AUDIO, 6, 3, R"([{"val":1}])", 0, "A5 AB 03 B7 01 00 00 BB", "A5 AB 03 B7 01 80 00 3B",
     VOLUME(1, -32768)},
    {"audio_output_volume_16", AUDIO, 6, 3, R"([{"val":16}])", 0, "A5 AB 03 B7 10 00 00 CA",
     "A5 AB 03 B7 10 7F FF 00", VOLUME(16, 32767)},
    {"audio_volume_query_channel_not_checked", AUDIO, 6, 2, P2(0, 7), 0, "A5 AB 02 B7 00 00 00 B9",
     "A5 AB 02 B7 05 00 01 BF", VOLUME(5, 1)},
    {"audio_volume_reply_other_group_waits", AUDIO, 6, 2, R"([{"val":1}])", -4001, "A5 AB 02 B7 01 00 00 BA",
     "A5 AB 03 B7 01 00 0A C5", WAITS},
    {"audio_volume_reply_of_6_bytes_waits", AUDIO, 6, 2, R"([{"val":1}])", -4001, "A5 AB 02 B7 01 00 00 BA",
     "A5 AB 02 B7 01 00", WAITS},
    {"audio_volume_query_text_channel", AUDIO, 6, 2, R"([{"val":"1"}])", -18, "", "", WAITS},
    // mute-state queries
    {"audio_input_mutes_1_and_16", AUDIO, 6, 4, R"([{"val":0}])", 0, "A5 AB 02 B1 00 00 00 B3",
     "A5 AB 02 B1 00 80 01 34", MUTES_1_16.c_str()},
    {"audio_output_mutes_mixed", AUDIO, 6, 5, R"([{"val":0}])", 0, "A5 AB 03 B1 00 00 00 B4",
     "A5 AB 03 B1 00 12 34 FA", MUTES_0x1234.c_str()},
    {"audio_output_mutes_none", AUDIO, 6, 5, R"([{"val":"x"}])", 0, "A5 AB 03 B1 00 00 00 B4",
     "A5 AB 03 B1 00 00 00 B4", MUTES_NONE.c_str()},
    {"audio_input_mutes_all", AUDIO, 6, 4, R"([{"val":0}])", 0, "A5 AB 02 B1 00 00 00 B3", "A5 AB 02 B1 00 FF FF B1",
     MUTES_ALL.c_str()},
    {"audio_mutes_reply_of_7_bytes", AUDIO, 6, 5, R"([{"val":0}])", 0, "A5 AB 03 B1 00 00 00 B4",
     "A5 AB 03 B1 00 00 FF", MUTES_LOW_BYTE.c_str()},
    {"audio_mutes_reply_sum_not_checked", AUDIO, 6, 4, R"([{"val":0}])", 0, "A5 AB 02 B1 00 00 00 B3",
     "A5 AB 02 B1 07 00 03 00", MUTES_1_2.c_str()},
    {"audio_mutes_reply_of_6_bytes_waits", AUDIO, 6, 4, R"([{"val":0}])", -4001, "A5 AB 02 B1 00 00 00 B3",
     "A5 AB 02 B1 00 FF", WAITS},
    {"audio_mutes_reply_other_group_waits", AUDIO, 6, 4, R"([{"val":0}])", -4001, "A5 AB 02 B1 00 00 00 B3",
     "A5 AB 03 B1 00 00 01 B5", WAITS},
    {"audio_mutes_volume_reply_waits", AUDIO, 6, 4, R"([{"val":0}])", -4001, "A5 AB 02 B1 00 00 00 B3",
     "A5 AB 02 B7 00 00 01 BA", WAITS},
    // refusals: nothing goes out
    {"audio_mute_channel_0", AUDIO, 6, 0, P3(0, 0, 1), -18, "", "", WAITS},
    {"audio_mute_channel_17", AUDIO, 6, 0, P3(1, 17, 1), -18, "", "", WAITS},
    {"audio_mute_interface_2", AUDIO, 6, 0, P3(2, 1, 1), -18, "", "", WAITS},
    {"audio_mute_switch_2", AUDIO, 6, 0, P3(0, 1, 2), -18, "", "", WAITS},
    {"audio_mute_text_interface", AUDIO, 6, 0, R"([{"val":"val"},{"val":1},{"val":1}])", -18, "", "", WAITS},
    {"audio_mute_two_items", AUDIO, 6, 0, P2(0, 1), -1000, "", "", WAITS},
    {"audio_volume_channel_0", AUDIO, 6, 1, P3(0, 0, 5), -18, "", "", WAITS},
    {"audio_volume_channel_17", AUDIO, 6, 1, P3(0, 17, 5), -18, "", "", WAITS},
    {"audio_volume_interface_2", AUDIO, 6, 1, P3(2, 1, 5), -18, "", "", WAITS},
    {"audio_volume_text_channel", AUDIO, 6, 1, R"([{"val":0},{"val":"val"},{"val":5}])", -18, "", "", WAITS},
    {"audio_volume_without_level", AUDIO, 6, 1, P2(0, 1), -1000, "", "", WAITS},
    {"audio_mix_without_val", AUDIO, 0, 0, R"([{"val":1},{"valType":5}])", -1000, "", "", WAITS},
    {"audio_preset_text", AUDIO, 3, 0, R"([{"val":"val"}])", -18, "", "", WAITS},
    {"audio_empty_list_mix", AUDIO, 0, 0, "[]", -18, "", "", WAITS},
    {"audio_empty_list_mix_cancel", AUDIO, 0, 1, "[]", -18, "", "", WAITS},
    {"audio_empty_list_preset", AUDIO, 3, 0, "[]", -18, "", "", WAITS},
    {"audio_empty_list_mute", AUDIO, 6, 0, "[]", -18, "", "", WAITS},
    {"audio_empty_list_volume", AUDIO, 6, 1, "[]", -18, "", "", WAITS},
    {"audio_empty_list_input_volume", AUDIO, 6, 2, "[]", -18, "", "", WAITS},
    {"audio_empty_list_output_volume", AUDIO, 6, 3, "[]", -18, "", "", WAITS},
    {"audio_empty_list_input_mutes", AUDIO, 6, 4, "[]", -18, "", "", WAITS},
    {"audio_empty_list_output_mutes", AUDIO, 6, 5, "[]", -18, "", "", WAITS},
    {"audio_object_in_place_of_list", AUDIO, 6, 4, R"({"val":0})", -18, "", "", WAITS},
    {"audio_no_row", AUDIO, 6, 6, R"([{"val":0}])", -3, "", "", WAITS},
    {"audio_no_row_type", AUDIO, 1, 0, R"([{"val":0}])", -3, "", "", WAITS},

    // distributed AV system: the compact JSON text alone, answered by {"ack"} objects
    // [{"cmd":"W0706","screenId":1,"layerId":2,"sourceType":3,"inputId":5,"cropId":0}]
    {"ds_switch_source_type_2_sent_as_3", DS, 0, 0, P5(1, 2, 2, 5, 0), 0,
     "5B 7B 22 63 6D 64 22 3A 22 57 30 37 30 36 22 2C 22 73 63 72 65 65 6E 49 64 22 3A 31 2C 22 6C 61 "
     "79 65 72 49 64 22 3A 32 2C 22 73 6F 75 72 63 65 54 79 70 65 22 3A 33 2C 22 69 6E 70 75 74 49 64 "
     "22 3A 35 2C 22 63 72 6F 70 49 64 22 3A 30 7D 5D",
     DS_OK, ACCEPTED},
    // [{"cmd":"W0706","screenId":1,"layerId":2,"sourceType":1,"inputId":5,"cropId":0}]
    {"ds_switch_source_type_1_unchanged", 0xF0050B, 0, 0, P5(1, 2, 1, 5, 0), 0,
     "5B 7B 22 63 6D 64 22 3A 22 57 30 37 30 36 22 2C 22 73 63 72 65 65 6E 49 64 22 3A 31 2C 22 6C 61 "
     "79 65 72 49 64 22 3A 32 2C 22 73 6F 75 72 63 65 54 79 70 65 22 3A 31 2C 22 69 6E 70 75 74 49 64 "
     "22 3A 35 2C 22 63 72 6F 70 49 64 22 3A 30 7D 5D",
     DS_OK, ACCEPTED},
    // [{"cmd":"W0706","screenId":4,"layerId":1,"sourceType":3,"inputId":9,"cropId":2}]
    {"ds_switch_source_type_3_unchanged", 0xF00517, 0, 0, P5(4, 1, 3, 9, 2), 0,
     "5B 7B 22 63 6D 64 22 3A 22 57 30 37 30 36 22 2C 22 73 63 72 65 65 6E 49 64 22 3A 34 2C 22 6C 61 "
     "79 65 72 49 64 22 3A 31 2C 22 73 6F 75 72 63 65 54 79 70 65 22 3A 33 2C 22 69 6E 70 75 74 49 64 "
     "22 3A 39 2C 22 63 72 6F 70 49 64 22 3A 32 7D 5D",
     DS_OK, ACCEPTED},
    // [{"cmd":"W0706","screenId":2,"layerId":-1,"sourceType":0,"inputId":-2,"cropId":0}]
    {"ds_switch_fractions_and_negatives", 0xF00521, 0, 0, P5(2.9, -1, 0, -2.5, 0.4), 0,
     "5B 7B 22 63 6D 64 22 3A 22 57 30 37 30 36 22 2C 22 73 63 72 65 65 6E 49 64 22 3A 32 2C 22 6C 61 "
     "79 65 72 49 64 22 3A 2D 31 2C 22 73 6F 75 72 63 65 54 79 70 65 22 3A 30 2C 22 69 6E 70 75 74 49 "
     "64 22 3A 2D 32 2C 22 63 72 6F 70 49 64 22 3A 30 7D 5D",
     DS_OK, ACCEPTED},
    // [{"cmd":"W0706","screenId":1,"layerId":2,"sourceType":0,"inputId":2147483647,"cropId":0}]
    {"ds_switch_huge_value_saturates", 0xF00526, 0, 0, P5(1, 2, 0, 5e12, 0), 0,
     "5B 7B 22 63 6D 64 22 3A 22 57 30 37 30 36 22 2C 22 73 63 72 65 65 6E 49 64 22 3A 31 2C 22 6C 61 "
     "79 65 72 49 64 22 3A 32 2C 22 73 6F 75 72 63 65 54 79 70 65 22 3A 30 2C 22 69 6E 70 75 74 49 64 "
     "22 3A 32 31 34 37 34 38 33 36 34 37 2C 22 63 72 6F 70 49 64 22 3A 30 7D 5D",
     DS_OK, ACCEPTED},
    {"ds_preset_load", DS, 0, 1, P2(1, 4), 0, DS_PRESET_1_4, DS_OK, ACCEPTED},
    {"ds_preset_extra_items_ignored", 0xF0052E, 0, 1, P3(1, 4, 9), 0, DS_PRESET_1_4, DS_OK, ACCEPTED},
    {"ds_preset_fraction_dropped", 0xF0050F, 0, 1, P2(1, 4.9), 0, DS_PRESET_1_4, DS_OK, ACCEPTED},
    // [{"cmd":"W0805","screenId":3,"presetId":0}] answered [{"ack":"Ok"},{"ack":"Ok"}]
    {"ds_preset_two_acks_ok", DS, 0, 1, P2(3, 0), 0,
     "5B 7B 22 63 6D 64 22 3A 22 57 30 38 30 35 22 2C 22 73 63 72 65 65 6E 49 64 22 3A 33 2C 22 70 72 "
     "65 73 65 74 49 64 22 3A 30 7D 5D",
     "5B 7B 22 61 63 6B 22 3A 22 4F 6B 22 7D 2C 7B 22 61 63 6B 22 3A 22 4F 6B 22 7D 5D", ACCEPTED},
    // [{"ack":"ok"}], [{"ack":"Ok"},{"ack":"Err"}], [] and OK\r\n are not the answer
    {"ds_preset_lower_case_ok_waits", DS, 0, 1, P2(1, 4), -4001, DS_PRESET_1_4,
     "5B 7B 22 61 63 6B 22 3A 22 6F 6B 22 7D 5D", WAITS},
    {"ds_preset_ok_then_other_ack_waits", DS, 0, 1, P2(1, 4), -4001, DS_PRESET_1_4,
     "5B 7B 22 61 63 6B 22 3A 22 4F 6B 22 7D 2C 7B 22 61 63 6B 22 3A 22 45 72 72 22 7D 5D", WAITS},
    {"ds_preset_empty_answer_waits", DS, 0, 1, P2(1, 4), -4001, DS_PRESET_1_4, "5B 5D", WAITS},
    {"ds_preset_answer_not_json_waits", DS, 0, 1, P2(1, 4), -4001, DS_PRESET_1_4, "4F 4B 0D 0A", WAITS},
    {"ds_switch_four_items", DS, 0, 0, R"([{"val":1},{"val":2},{"val":2},{"val":5}])", -1000, "", "", WAITS},
    {"ds_switch_text_value", DS, 0, 0, R"([{"val":1},{"val":2},{"val":2},{"val":"1"},{"val":0}])", -18, "", "",
     WAITS},
    {"ds_preset_one_item", DS, 0, 1, P1(1), -1000, "", "", WAITS},
    {"ds_preset_item_without_val", DS, 0, 1, R"([{"val":1},{"valType":5}])", -1000, "", "", WAITS},
    {"ds_parameters_not_a_list", DS, 0, 1, R"({"val":1})", -18, "", "", WAITS},
    {"ds_unknown_command", DS, 0, 2, P2(1, 4), -3, "", "", WAITS},
    {"ds_unknown_command_type", DS, 1, 0, P2(1, 4), -3, "", "", WAITS},

    // HDMI matrix: the ASCII text alone; any answer completes the command
    {"hdmi_all_channels_closed", HDMI, 0, 0, P1(0), 0, "41 6C 6C 24 2E", HDMI_ANY, HDMI_DONE},             // All$.
    {"hdmi_all_channels_open", HDMI, 0, 0, P1(1), 0, "41 6C 6C 40 2E", HDMI_ANY, HDMI_DONE},               // All@.
    {"hdmi_all_channels_open_on_5", 0xF00538, 0, 0, P1(5), 0, "41 6C 6C 40 2E", HDMI_ANY, HDMI_DONE},      // All@.
    {"hdmi_all_channels_open_on_negative", HDMI, 0, 0, P1(-1), 0, "41 6C 6C 40 2E", HDMI_ANY, HDMI_DONE},  // All@.
    {"hdmi_all_channels_half_is_0", HDMI, 0, 0, P1(0.5), 0, "41 6C 6C 24 2E", HDMI_ANY, HDMI_DONE},        // All$.
    {"hdmi_one_to_one", HDMI, 0, 1, "[]", 0, "41 6C 6C 23 2E", HDMI_ANY, HDMI_DONE},                       // All#.
    {"hdmi_one_to_all", HDMI, 0, 2, P1(3), 0, "33 41 6C 6C 2E", HDMI_ANY, HDMI_DONE},                      // 3All.
    {"hdmi_one_to_all_two_digits", HDMI, 0, 2, P1(12), 0, "31 32 41 6C 6C 2E", HDMI_ANY, HDMI_DONE},       // 12All.
    {"hdmi_one_to_all_negative", 0xF00538, 0, 2, P1(-1), 0, "2D 31 41 6C 6C 2E", HDMI_ANY, HDMI_DONE},     // -1All.
    {"hdmi_one_to_other", HDMI, 0, 3, P2(1, 2), 0, "31 42 32 2E", HDMI_ANY, HDMI_DONE},                    // 1B2.
    {"hdmi_one_to_more", HDMI, 0, 4, R"([{"val":1},{"val":"2,3,4"}])", 0, "31 42 32 2C 33 2C 34 2E", HDMI_ANY,
     HDMI_DONE},  // 1B2,3,4.
    {"hdmi_one_to_more_empty_outputs", HDMI, 0, 4, R"([{"val":1},{"val":""}])", 0, "31 42 2E", HDMI_ANY,
     HDMI_DONE},  // 1B.
    {"hdmi_freeze", HDMI, 0, 5, P2(3, 0), 0, "55 53 45 52 2F 4F 2F 33 3A 30 31 31 39 25 3B", HDMI_ANY,
     HDMI_DONE},  // USER/O/3:0119%;
    {"hdmi_unfreeze", HDMI, 0, 5, P2(3, 1), 0, "55 53 45 52 2F 4F 2F 33 3A 30 31 31 38 25 3B", HDMI_ANY,
     HDMI_DONE},  // USER/O/3:0118%;
    {"hdmi_black", HDMI, 0, 6, P2(3, 0), 0, "55 53 45 52 2F 4F 2F 33 3A 30 31 31 37 25 3B", HDMI_ANY,
     HDMI_DONE},  // USER/O/3:0117%;
    {"hdmi_unblack", HDMI, 0, 6, P2(3, 1), 0, "55 53 45 52 2F 4F 2F 33 3A 30 31 31 36 25 3B", HDMI_ANY,
     HDMI_DONE},  // USER/O/3:0116%;
    {"hdmi_audio_closed", HDMI, 0, 7, P2(3, 0), 0, "55 53 45 52 2F 4F 2F 33 3A 30 31 31 31 25 3B", HDMI_ANY,
     HDMI_DONE},  // USER/O/3:0111%;
    {"hdmi_audio_open", 0xF00538, 0, 7, P2(12, 1), 0, "55 53 45 52 2F 4F 2F 31 32 3A 30 31 31 30 25 3B", HDMI_ANY,
     HDMI_DONE},  // USER/O/12:0110%;
    {"hdmi_audio_open_on_7", HDMI, 0, 7, P2(3, 7), 0, "55 53 45 52 2F 4F 2F 33 3A 30 31 31 30 25 3B", HDMI_ANY,
     HDMI_DONE},  // USER/O/3:0110%;
    {"hdmi_error_text_answers", HDMI, 0, 3, P2(1, 2), 0, "31 42 32 2E", "45 52 52 0D 0A", HDMI_DONE},  // ERR\r\n
    {"hdmi_silent_matrix_waits", HDMI, 0, 3, P2(1, 2), -4001, "31 42 32 2E", "", WAITS},
    {"hdmi_one_to_other_text_output", HDMI, 0, 3, R"([{"val":1},{"val":"2"}])", -18, "", "", WAITS},
    {"hdmi_one_to_all_text_input", HDMI, 0, 2, R"([{"val":"3"}])", -18, "", "", WAITS},
    {"hdmi_one_to_more_number_outputs", HDMI, 0, 4, P2(1, 2), -18, "", "", WAITS},
    {"hdmi_one_to_more_text_input", HDMI, 0, 4, R"([{"val":"1"},{"val":"2"}])", -18, "", "", WAITS},
    // outputs other than decimal numbers separated by commas could end the
    // text early or add a command of their own
    {"hdmi_one_to_more_chained_command", HDMI, 0, 4, R"([{"val":1},{"val":"2.All$"}])", -18, "", "", WAITS},
    {"hdmi_one_to_more_user_command", HDMI, 0, 4, R"([{"val":1},{"val":"2.USER/O/2:0117%;"}])", -18, "", "",
     WAITS},
    {"hdmi_one_to_more_line_end", HDMI, 0, 4, R"([{"val":1},{"val":"2\r\n"}])", -18, "", "", WAITS},
    {"hdmi_one_to_more_blank", HDMI, 0, 4, R"([{"val":1},{"val":"2, 3"}])", -18, "", "", WAITS},
    {"hdmi_one_to_more_empty_item", HDMI, 0, 4, R"([{"val":1},{"val":"2,,3"}])", -18, "", "", WAITS},
    {"hdmi_one_to_more_leading_comma", HDMI, 0, 4, R"([{"val":1},{"val":",2"}])", -18, "", "", WAITS},
    {"hdmi_one_to_more_trailing_comma", HDMI, 0, 4, R"([{"val":1},{"val":"2,"}])", -18, "", "", WAITS},
    {"hdmi_one_to_more_signed", HDMI, 0, 4, R"([{"val":1},{"val":"-2"}])", -18, "", "", WAITS},
    {"hdmi_all_channels_no_item", HDMI, 0, 0, "[]", -1000, "", "", WAITS},
    {"hdmi_freeze_one_item", HDMI, 0, 5, P1(3), -1000, "", "", WAITS},
    {"hdmi_black_text_state", HDMI, 0, 6, R"([{"val":3},{"val":"0"}])", -18, "", "", WAITS},
    {"hdmi_one_to_one_parameters_not_a_list", HDMI, 0, 1, R"({"val":1})", -18, "", "", WAITS},
    {"hdmi_unknown_command", HDMI, 0, 8, P2(1, 2), -3, "", "", WAITS},
    {"hdmi_unknown_command_type", 0xF00538, 1, 0, P1(1), -3, "", "", WAITS},
};

// Tells the test which models push a result for an accepted synchronous command. A model missing
// here would fail on its own push, and one listed by mistake would fail for want of a push.
bool self_reporting(uint32_t n_model) {
    // Both ranges include their ends. The relay module 0xF004FF lies beyond the first one and the
    // multimedia player 0xF0051D just past the second. The virtual PC 0xF004ED lies just below the
    // first and is tested by the SELF_REPORTED table, which does not ask this function.
    return (n_model >= 0xF004EE && n_model <= 0xF004F0) || (n_model >= 0xF00518 && n_model <= 0xF0051C) ||
           n_model == DALI;
}

// One self-reported result: accepted, the request's list echoed, no result list.
void expect_self_report(const fake_push_stru_t &st_push, const char *p_params, uint32_t n_type, uint32_t n_id) {
    // The parsed document owns all the items looked up below, so p_info and the lists are borrowed
    // from it, and only p_doc is deleted at the end.
    cJSON *p_doc = mio_json_parse(st_push.str_text.c_str());
    // On failure this leaves only this helper. The calling test goes on with its remaining checks.
    ASSERT_NE(p_doc, nullptr) << st_push.str_text;
    cJSON *p_info = mio_json_getobjectitem(p_doc, "cmdInfo");
    EXPECT_EQ(mio_json_getobjectitemint(p_doc, "code"), 0);
    EXPECT_EQ(mio_json_getobjectitemint(p_doc, "cmdResult"), 0);
    // The expected values are cast because the JSON reader returns a signed integer while the
    // table keeps unsigned ones.
    EXPECT_EQ(mio_json_getobjectitemint(p_info, "cmdType"), static_cast<int32_t>(n_type));
    EXPECT_EQ(mio_json_getobjectitemint(p_info, "cmdId"), static_cast<int32_t>(n_id));
    // The push carries no result list, although the synchronous caller does get one; the test
    // checks that list separately.
    EXPECT_EQ(mio_json_getobjectitem(p_info, "respParaList"), nullptr);
    // The request text is parsed and printed again instead of being compared directly. Both sides
    // then come from the same printer, and differences in blanks or in the spelling of a number
    // cannot fail the check.
    cJSON *p_want = mio_json_parse(p_params);
    char *p_want_text = mio_json_printunformatted(p_want);
    char *p_got_text = mio_json_printunformatted(mio_json_getobjectitem(p_info, "reqParaList"));
    EXPECT_STREQ(p_got_text, p_want_text);
    // Printed texts are plain allocations released with free, while parsed trees go through
    // mio_json_delete. The texts are independent of the trees, so the order of the four releases
    // does not matter.
    free(p_want_text);
    free(p_got_text);
    mio_json_delete(p_want);
    mio_json_delete(p_doc);
}

// GoogleTest finds this function by the type of its argument, which is why it sits in the same
// namespace as driver_case. With it a failing row is shown by its name instead of as a dump of its
// bytes.
void PrintTo(const driver_case &st_row, std::ostream *p_os) { *p_os << st_row.p_name; }

using DriverCase = DriverCaseTest<driver_case>;

// Runs one row: bind, script the answer, send, let the queue run empty, then compare pushes, frame
// and result list. The fixture has already reset the engine, started its loops and raised the flag
// that keeps the state loop from probing devices.
TEST_P(DriverCase, FrameReplyAndResult) {
    const driver_case &st_case = GetParam();
    // The port given as 4, 1 has to match the one in reply_uart below, otherwise the scripted
    // answer would not belong to this device. All rows run over this serial binding, whatever
    // their model.
    fake_bind({"dev", 77, st_case.n_model, PACK_UART_485, 4, 1});
    // The reply has to be in place before the send: case_send returns only when the synchronous
    // command is over, so a reply scripted after it would come too late.
    if (*st_case.p_reply != '\0')
        fake_sdk_link::get().reply_uart(4, 1, hex_bytes(st_case.p_reply));

    // Everything needed later is copied into st_out. The parameter list and the result list are
    // already freed when this call returns, so no JSON pointers are left to look after.
    case_outcome_stru_t st_out = case_send(
        case_sync_order("dev", st_case.n_cmd_type, st_case.n_cmd_id, st_case.p_result == WAITS, 100),
        st_case.p_params);
    EXPECT_EQ(st_out.n_ret, st_case.n_ret);
    // case_send frees the parameter list right after the send, so a pointer still held in the
    // caller's record would refer to a list that is about to go.
    EXPECT_FALSE(st_out.b_param_left);
    // This covers the time-outs as well as the refusals. After -4001 the command had been queued
    // and sent, and it must have left the queue by the time the caller gets its result.
    if (st_case.n_ret < 0) {
        expect_not_queued(st_out);
    }
    // Pushes and frames are read only after this. An accepted command can still be in the queue
    // when the send returns, and an earlier look might miss its push. The wait is bounded, so a
    // queue that never empties shows up in the checks below and not as a hang.
    drain();

    std::vector<fake_push_stru_t> arr_pushes = result_pushes();
    // The return value is part of the condition because a self-reporting driver must stay silent
    // about a command it refused: those rows take the other branch and expect no push.
    if (self_reporting(st_case.n_model) && st_case.n_ret == 0) {
        // Has to end the test on failure, as the next line reads the first element.
        ASSERT_EQ(arr_pushes.size(), 1u);
        expect_self_report(arr_pushes[0], st_case.p_params, st_case.n_cmd_type, st_case.n_cmd_id);
    } else {
        EXPECT_TRUE(arr_pushes.empty()) << "only self-reporting drivers push for a synchronous command";
    }
    // Holds for the time-out rows too: the frame must have gone out exactly once, so a command
    // sent again during the wait would fail here.
    expect_sent(st_case.p_frame);
    // A self-reporting driver's accepted synchronous command answers its success list.
    if (self_reporting(st_case.n_model) && st_case.n_ret == 0) {
        // Catches a row that names a list which would otherwise be ignored, since the next line
        // compares with a fixed text. Wrapping the constant in a string makes this a comparison of
        // contents and not of pointers.
        EXPECT_EQ(st_case.p_result, std::string(NO_LIST)) << "the table gives no list for these rows";
        EXPECT_EQ(st_out.str_result, R"([{"valType":5,"val":0,"valDesc":"success"}])");
    } else {
        // Also checks that a refused or timed-out command leaves the caller without a list,
        // because json_text turns a missing list into an empty text.
        EXPECT_EQ(st_out.str_result, st_case.p_result);
    }
    // The match state is compared only for accepted rows; for the others the table makes no
    // statement about it.
    if (st_case.n_ret == 0) {
        EXPECT_EQ(st_out.e_result, PACK_MATCH_SUCCEES);
    }
}

// ValuesIn copies the rows, but the copies share the text pointers with the table. case_name
// supplies the suffix, so a single row can be chosen in a test filter by its name.
INSTANTIATE_TEST_SUITE_P(Drivers, DriverCase, ::testing::ValuesIn(CASES), case_name<driver_case>);

// A synchronous order to a driver that reports its own commands, as its own
// row: accepted at once, pushed once with "cmdResult" 0, and its caller
// answered the success list of that push (the virtual PC's own, valType 0).
struct self_report_case {
    // Serves as the suffix of the test name as well, under the same limits as in the driver table.
    const char *p_name;
    uint32_t n_model;
    // The command type is not kept in the row, because the test sends type 0 for each of them.
    uint32_t n_cmd_id;
    const char *p_params;
    // Written into the bound device by the test, since fake_bind is not given an address. Only the
    // virtual PC row sets one.
    const char *p_ip;    // the bound address, "" for none
    // Compared with the caller's list in every case, and with the list in the push only if the
    // push holds one.
    const char *p_list;  // the caller's result list
};

// Kept apart from OK_LIST because the value type differs, 0 in place of 5; the comparison is on
// the whole text.
const char *const PC_OK = R"([{"valType":0,"val":0,"valDesc":"success"}])";

// One accepted command for each self-reporting driver. The first three repeat kinds of commands
// from CASES, but are sent with an order id and a sequence id and checked for the id in the push.
// The virtual PC appears only here.
const self_report_case SELF_REPORTED[] = {
    {"video_matrix", MATRIX, 0, P2(3, 5), "", OK_LIST},
    {"paperless_system", PAPERLESS, 1, P3(1, 2, 1), "", OK_LIST},
    {"dali_gateway", DALI, 4, P2(2, 7), "", OK_LIST},
    {"virtual_pc", 0xF004ED, 0, R"([{"val":0},{"val":"00:11:22:33:44:55"}])", "192.168.1.20", PC_OK},
};

// Needed once per row type: the overload for driver_case does not apply to this struct.
void PrintTo(const self_report_case &st_row, std::ostream *p_os) { *p_os << st_row.p_name; }

using SelfReportedSync = DriverCaseTest<self_report_case>;

// Checks both ends of one command, the list the waiting caller receives and the single push, and
// that they agree where both carry a list. The frame that goes out is not looked at.
TEST_P(SelfReportedSync, AnswersTheSuccessListOfItsOwnPush) {
    const self_report_case &st_case = GetParam();
    fake_bind({"dev", 77, st_case.n_model, PACK_UART_485, 4, 1});
    {
        // The bound device is shared with the engine threads already running, so the address is
        // written under both locks, the operation lock taken first. The braces release them before
        // the send; held any longer, they could stop the threads the synchronous command is
        // waiting for.
        std::lock_guard<std::mutex> lock(g_device_operation_lock);
        std::lock_guard<std::mutex> record_lock(g_device_record_lock);
        // The front entry is the device bound just above, as the fixture reset the engine and
        // nothing else was bound since.
        device_bind_list.front().str_ip_info = st_case.p_ip;
    }
    // In order: device, command type 0, command id, synchronous flag, a time-out of 2000 ms, order
    // id 9 and sequence id. The order id is set to a value other than 0 so that finding it in the
    // push shows it was carried over and not left at its default.
    case_order_stru_t st_order = {"dev", 0, st_case.n_cmd_id, 1, 2000, 9, "s9"};
    case_outcome_stru_t st_out = case_send(st_order, st_case.p_params);
    EXPECT_EQ(st_out.n_ret, 0);
    EXPECT_EQ(st_out.e_result, PACK_MATCH_SUCCEES);
    EXPECT_EQ(st_out.str_result, st_case.p_list) << "not the time-out entry";
    // The caller has its answer at this point, but the command can still be queued. Counting the
    // pushes only after the queue is empty means that a second push made while it is processed
    // would be noticed.
    drain();
    std::vector<fake_push_stru_t> arr_pushes = result_pushes();
    // More than one push fails here just as none does, and the test ends before the first element
    // is read.
    ASSERT_EQ(arr_pushes.size(), 1u);
    cJSON *p_doc = mio_json_parse(arr_pushes[0].str_text.c_str());
    ASSERT_NE(p_doc, nullptr) << arr_pushes[0].str_text;
    EXPECT_EQ(mio_json_getobjectitemint(p_doc, "code"), 0);
    EXPECT_EQ(mio_json_getobjectitemint(p_doc, "cmdResult"), 0);
    // Ties the push to this very command through the id given in st_order.
    EXPECT_EQ(mio_json_getobjectitemint(p_doc, "orderId"), 9);
    // Where the push carries a list it is the one the caller got.
    const cJSON *p_list = mio_json_getobjectitem(mio_json_getobjectitem(p_doc, "cmdInfo"), "respParaList");
    // The three drivers from CASES leave this list out of their push, as expect_self_report
    // demands, so its absence is not a failure here.
    if (p_list != nullptr) {
        EXPECT_EQ(json_text(p_list), st_case.p_list);
    }
    // Comes after the last use of p_list, which points into this document.
    mio_json_delete(p_doc);
}

INSTANTIATE_TEST_SUITE_P(Drivers, SelfReportedSync, ::testing::ValuesIn(SELF_REPORTED),
                         case_name<self_report_case>);

// A fixture for a test that binds its devices itself and takes no rows. Unlike DriverCaseTest it
// leaves g_n_device_operation_flag alone.
class SelfReporting : public ::testing::Test {
protected:
    void SetUp() override {
        // The reset comes before the loops are started, so that they begin with nothing queued.
        // The test compares totals, and anything carried over from an earlier test would be
        // counted with them.
        order_engine_reset();
        order_loops_start();
    }
};

// Commands from several threads while the engine sends and drops their
// copies as fast as it can: a copy may be gone before its issuer could look
// at it. Each command still returns 0 and is reported exactly once.
TEST_F(SelfReporting, CopiesDroppedAtOnceAreReportedOnce) {
    // The two devices use different transports, a serial port and TCP, and belong to two
    // self-reporting drivers, so both paths are busy at the same time.
    fake_bind({"m", 81, MATRIX, PACK_UART_485, 2, 1});
    fake_bind({"p", 82, PAPERLESS, PACK_NET_TCP});
    // Together 6 * 30 = 180 commands, the number that the pushes, the distinct order ids and the
    // sent frames are compared with at the end.
    constexpr int THREADS = 6, EACH = 30;
    // The threads count failures here and the main thread judges the sum after joining them. Being
    // atomic, the counter needs no lock.
    std::atomic<int> n_bad{0};
    std::vector<std::thread> arr_threads;
    for (int n_t = 0; n_t < THREADS; ++n_t) {
        // The thread number is captured by value because the loop goes on changing n_t while the
        // thread runs. The rest is captured by reference, which holds since all threads are joined
        // before these variables go out of scope.
        arr_threads.emplace_back([&, n_t] {
            for (int n_i = 0; n_i < EACH; ++n_i) {
                send_pack_data_stru_t st_pack;
                st_pack.str_vi_device_id = n_t % 2 ? "p" : "m";
                // Odd threads send paperless command 1 and even ones matrix command 2, and both
                // get the same list. The list has to suit both: the paperless driver takes an
                // action of 0 or 1 only, and the matrix command needs just a list, whatever it
                // holds.
                st_pack.n_cmd_id = n_t % 2 ? 1 : 2;
                // Even rounds are asynchronous and odd ones synchronous, so each thread sends 15
                // of either kind and the two kinds mix in the queue.
                st_pack.n_sync_flag = static_cast<uint8_t>(n_i % 2);
                // Unique over all threads as long as EACH stays below 1000: thread 5 in its last
                // round uses 5029, and thread 4 never goes past 4029. The count of distinct ids at
                // the end depends on this.
                st_pack.n_order_id = static_cast<uint32_t>(n_t * 1000 + n_i);
                st_pack.n_timeout_ms = 1000;
                // Made anew in every round and still owned by this thread after the send, which is
                // why the record must not hold on to it.
                cJSON *p_params = params_of({1, 2, 0});
                // The synchronous ones keep the success list for their answer.
                if (order_send_data(&st_pack, p_params) != 0 || st_pack.p_param != nullptr ||
                    (st_pack.p_result_data != nullptr) != (st_pack.n_sync_flag == 1))
                    ++n_bad;
                // The result list belongs to the caller, and only the synchronous rounds have one.
                // Both deletes come after the check, which still looks at the pointers.
                mio_json_delete(st_pack.p_result_data);
                mio_json_delete(p_params);
            }
        });
    }
    // All threads have to be finished before the queue is drained, or commands could be added
    // after it was found empty and the totals would be short.
    for (std::thread &th : arr_threads)
        th.join();
    drain();
    EXPECT_EQ(n_bad.load(), 0);
    std::vector<fake_push_stru_t> arr_pushes = result_pushes();
    // Ends the test if the total is wrong. The total alone is not enough, since one lost push and
    // one double push would balance out; the set of ids below tells them apart.
    ASSERT_EQ(arr_pushes.size(), static_cast<size_t>(THREADS * EACH));
    // A set drops duplicates. With 180 pushes and 180 different ids, every command has exactly one
    // push.
    std::set<int32_t> set_orders;
    for (const fake_push_stru_t &st : arr_pushes) {
        cJSON *p_doc = mio_json_parse(st.str_text.c_str());
        set_orders.insert(mio_json_getobjectitemint(p_doc, "orderId"));
        mio_json_delete(p_doc);
    }
    EXPECT_EQ(set_orders.size(), static_cast<size_t>(THREADS * EACH)) << "one push per command";
    // One frame per command as well: none was lost, and none was sent twice while its copy was
    // being dropped.
    EXPECT_EQ(fake_sdk_link::get().calls().size(), static_cast<size_t>(THREADS * EACH));
}

}  // namespace

namespace {

// An asynchronous command without reply reports its own success at once.
TEST(MediaPlayerBinary, AsynchronousPlayPushesItsSuccess) {
    // This test has no fixture, so it resets the engine and starts the loops itself, in the same
    // order as the fixtures do.
    order_engine_reset();
    order_loops_start();
    // No reply is scripted for this port. The success that is pushed therefore comes from the
    // driver itself and not from an answer of the device.
    fake_bind({"media", 78, 0xF00201, PACK_UART_485, 2, 1});
    send_pack_data_stru_t st_pack;
    st_pack.str_vi_device_id = "media";
    st_pack.n_cmd_id = 0;
    st_pack.n_order_id = 41;
    st_pack.str_seqId = "s-1";
    // With 0 the send does not wait for a result: the outcome reaches the client by push only, and
    // the record stays without a list, as the last check confirms.
    st_pack.n_sync_flag = 0;
    cJSON *p_params = mio_json_parse(P1(3));
    EXPECT_EQ(order_send_data(&st_pack, p_params), 0);
    // Deleted right after the send, before the push is looked at. The push must still show this
    // list under reqParaList, so the engine cannot depend on the caller's copy.
    mio_json_delete(p_params);
    // Waits for the push itself, since an asynchronous send can return before it is made. The 30
    // seconds are only an upper limit for a loaded machine. An ASSERT is needed because back()
    // below requires at least one push.
    ASSERT_TRUE(fake_sdk_link::get().wait_pushes(0xF0604, 1, std::chrono::seconds(30)));
    // Takes the newest push of any code, whereas the wait was for 0xF0604. This holds while the
    // result is the last thing pushed in this test.
    std::string str_push = fake_sdk_link::get().pushes().back().str_text;
    // Checked on the raw text, before it is parsed, because printing it again in compact form
    // removes the line breaks.
    EXPECT_NE(str_push.find('\n'), std::string::npos) << "pushed indented";
    cJSON *p_push = mio_json_parse(str_push.c_str());
    // If the text did not parse, p_compact stays null, and the comparison below reports a mismatch
    // instead of reading through a null pointer.
    char *p_compact = p_push != nullptr ? mio_json_printunformatted(p_push) : nullptr;
    // Compares the whole document, including the order of its keys, so a field that is added,
    // dropped or moved in the push fails here. The order id, device id and sequence id are those
    // set in st_pack above.
    EXPECT_STREQ(p_compact,
                 R"({"orderId":41,"code":0,"deviceId":"media","cmdResult":0,"seqId":"s-1","cmdInfo":{"cmdType":0,"cmdId":0,)"
                 R"("reqParaList":[{"val":3}],"respParaList":[{"valType":5,"val":0,"valDesc":"success"}]}})");
    free(p_compact);
    mio_json_delete(p_push);
    // Since no list was handed to the caller, there is nothing left here to free.
    EXPECT_EQ(st_pack.p_result_data, nullptr);
}

}  // namespace
