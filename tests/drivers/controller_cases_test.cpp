// The display controller driver's commands as data, through the whole
// engine with the scripted SDK link: the command is sent synchronously to a
// bound controller, the frame that goes out is recorded and the scripted
// answer comes back to the matcher. Each row gives the model, the command,
// its parameters, the result of the send, the frame (hex), the answer and
// the result list (WAITS: no answer is accepted, the command times out).
// The frames are written out by hand from the register protocol; an
// independent checksum check confirms every frame and answer marked valid.
// The variant-1 commands that no table holds are called directly.
#include <gtest/gtest.h>

#include <atomic>
#include <list>
#include <set>
#include <thread>

#include "controller_device.h"
#include "driver_case_runner.h"
#include "mio_json.h"
#include "order_fake.h"

namespace {

using namespace driver_cases;

// The model number given to fake_bind decides which command table answers. D3 and D6 run the
// default rows, so command 7/4 is refused with -3 on D6 while V2 answers the same pair with a
// value.
constexpr uint32_t D3 = 0x6207;   // a default model, three layers
constexpr uint32_t D6 = 0x6208;   // a default model, six layers and 3D
// Variant 1 gives the same command numbers other frames and other limits. An out-of-range test
// pattern is not refused here: 8 on V1 and -1 on V2 both send the data bytes 03 00 00, where D6
// answers 22 and -1 with -3 and sends nothing.
constexpr uint32_t V1 = 0x6124;   // variant 1
// Kept apart from V1 because the same layer source value is sent differently: source 3 goes out as
// B0 on V1 and as 72 on V2. A change to one source table must leave the rows of the other passing.
constexpr uint32_t V2 = 0x6126;   // variant 1, its own layer sources

// Results are compared as whole text, so key order, spacing and number format count as much as the
// values.
const char *const OK = R"([{"valType":5,"val":0,"valDesc":"success"}])";
// The value is turned into text by the preprocessor, so it must be written as a literal; the name
// of a constant would end up in the JSON as that name. VAL(3, "mode") gives
// [{"valType":5,"val":3,"valDesc":"mode"}].
#define VAL(v, d) "[{\"valType\":5,\"val\":" #v ",\"valDesc\":\"" d "\"}]"
// The argument goes into the JSON exactly as typed, which lets one macro cover 50, 1.9 and -1. A
// quoted argument keeps its quotes, so P1("x") is a text value and not a number.
#define P1(a) "[{\"val\":" #a "}]"
#define P2(a, b) "[{\"val\":" #a "},{\"val\":" #b "}]"

// Acknowledgements and replies the controllers send.
const char *const LUM_ACK = "AA 55 00 00 FF FE 01 FF FF FF 01 00 01 00 00 02 00 00 54 5A";
// The mode and pattern commands compare more than the checksum: the row
// mode_ack_missed_by_one_byte offers this frame with byte 17 raised to 01 and the sum corrected to
// match, and it is still not accepted.
const char *const MODE_ACK = "AA 55 00 00 00 FE 00 00 00 00 01 00 04 00 00 13 00 00 6B 56";
// Differs from MODE_ACK in byte 2, and so in the low checksum byte, 6B + 2 = 6D. Display mode and
// patterns take either form, while luminance does not take its own acknowledgement with 02 in that
// place.
const char *const MODE_ACK_02 = "AA 55 02 00 00 FE 00 00 00 00 01 00 04 00 00 13 00 00 6D 56";
// For 3D the length is not fixed: 3d_long_ack carries one data byte more and is accepted, because
// the echoed register and the checksum are right.
const char *const ACK_3D = "AA 55 00 00 00 FE 00 00 00 00 01 00 39 00 00 02 00 00 8F 56";
// Besides answering the eye commands, this serves as a well-formed answer from the wrong register
// in 3d_other_register, where it must leave the command waiting.
const char *const ACK_EYE = "AA 55 00 00 00 FE 00 00 00 00 01 00 41 00 00 02 00 00 97 56";
// Also answers source_layer1_src5. Switching the source looks at the prefix and the checksum but
// not at the register, so an acknowledgement of another command completes it.
const char *const SCENE_ACK = "AA 55 00 00 00 FE 00 00 00 00 01 00 00 01 51 13 00 00 B9 56";
// Shared by the variant-1 display control and test pattern rows, since both write the same
// register and differ in their data bytes alone.
const char *const F1_CONTROL_ACK = "AA 55 00 00 00 FE 00 00 00 00 01 00 50 00 20 02 00 00 C6 56";
const char *const F1_SOURCE_ACK = "AA 55 00 00 00 FE 00 00 00 00 01 00 2D 00 20 02 00 00 A3 56";
// Must match in full. A different byte 3 with a corrected checksum is not accepted, and neither is
// this same frame with a single 00 appended.
const char *const TEMPLATE_ACK = "AA 55 00 00 FF FE 00 00 00 00 01 00 70 00 20 02 00 00 E5 57";
// A query carries no data, so the checksum follows directly after byte 17 and the frame is 20
// bytes long.
const char *const MODE_READ = "55 AA 00 00 FE 00 00 00 00 00 00 00 04 00 00 13 01 00 6B 56";
// One byte longer than a write acknowledgement: the value sits at byte 18, here 03, which becomes
// VAL(3, "mode"). That extra byte is why MODE_ACK, at 20 bytes, is too short to answer the query.
const char *const MODE_REPLY = "AA 55 00 00 00 FE 00 00 00 00 00 00 04 00 00 13 01 00 03 6E 56";
const char *const PRESET_READ = "55 AA 00 1D FE 00 00 00 00 00 00 00 00 01 51 13 01 00 D6 56";
// Expected for layer 0 and also for 65536, which wraps to 0 before the range check. 6 and -1 do
// not wrap into range and are refused with -18.
const char *const LAYER0_READ = "55 AA 00 DB FE 00 00 00 00 00 00 00 12 00 02 13 01 00 56 57";
// The answer's byte 18 is reduced to a state: A8 gives 1, while 28 and the unrelated value 01 both
// give 0.
const char *const READ_3D = "55 AA 00 80 FE 00 00 00 00 00 00 00 39 00 00 02 01 00 0F 57";
const char *const F1_MODE_READ = "55 AA 00 88 FE 00 00 00 00 00 00 00 02 00 C0 02 01 00 A0 57";
// This query needs a 22-byte answer. With the data bytes 24 61 only the low one is reported, 0x24
// = 36, and an answer of 21 bytes with a right checksum is left unaccepted.
const char *const F1_INFO_READ = "55 AA 00 00 FE 00 00 00 00 00 00 00 02 00 00 00 02 00 57 56";

// Rows are filled by position, so a new or moved field means editing every row of CASES.
struct controller_case {
    const char *p_name;
    uint32_t n_model;
    // The pair selects the table row within the model's table. A pair without a row gives -3
    // before anything is sent, as 9/0 does on D3 and 4/0 on V1.
    uint32_t n_cmd_type, n_cmd_id;
    // Expected to be a JSON array. For commands that read a value, a missing item or a missing
    // "val" gives -1000, and an object or a text value gives -18; the default mode query takes its
    // array without looking at the content.
    const char *p_params;
    // 0 means an answer was accepted and -4001 means the frame went out but no answer was. The
    // other negative codes are refusals made before sending, so their rows have an empty frame.
    int32_t n_ret;         // the send's result
    const char *p_frame;   // the bytes sent, "" when nothing may go out
    const char *p_reply;   // the controller's answer, "" for none
    // The test compares this pointer with WAITS itself, not the text, so a waiting row has to name
    // WAITS rather than repeat its content.
    const char *p_result;  // the result list, or WAITS
    // Says nothing about acceptance: 3d_other_register has a right checksum and still waits. In
    // rows without an answer the flag is not looked at.
    bool b_reply_valid;    // the answer carries a right checksum
};

// Luminance shows how the values are derived. 50 becomes 50 * 255 / 100 = 127, sent as 7F. 101
// becomes 257, or 0x101, of which the low byte 01 is sent. 1.9 is cut to 1 before scaling and
// gives 2; scaling first would have given 4. Each limit is covered from both sides where there is
// one, such as pattern 21 sent and 22 refused, so a shifted bound fails a row.
const controller_case CASES[] = {
    // ---- luminance, all tables: percent scaled, low byte, no bound
    {"lum_50", D6, 0, 0, P1(50), 0, "55 AA 00 00 FE FF 01 FF FF FF 01 00 01 00 00 02 01 00 7F D4 5A", LUM_ACK, OK, true},
    {"lum_100", D3, 0, 0, P1(100), 0, "55 AA 00 00 FE FF 01 FF FF FF 01 00 01 00 00 02 01 00 FF 54 5B", LUM_ACK, OK, true},
    {"lum_0", V1, 0, 0, P1(0), 0, "55 AA 00 00 FE FF 01 FF FF FF 01 00 01 00 00 02 01 00 00 55 5A", LUM_ACK, OK, true},
    {"lum_101_wraps", V2, 0, 0, P1(101), 0, "55 AA 00 00 FE FF 01 FF FF FF 01 00 01 00 00 02 01 00 01 56 5A", LUM_ACK,
     OK, true},
    {"lum_fraction_cut", D6, 0, 0, P1(1.9), 0, "55 AA 00 00 FE FF 01 FF FF FF 01 00 01 00 00 02 01 00 02 57 5A",
     LUM_ACK, OK, true},
    {"lum_ack_02_not_taken", D6, 0, 0, P1(50), -4001, "55 AA 00 00 FE FF 01 FF FF FF 01 00 01 00 00 02 01 00 7F D4 5A",
     "AA 55 02 00 FF FE 01 FF FF FF 01 00 01 00 00 02 00 00 56 5A", WAITS, true},
    {"lum_text_val", D6, 0, 0, R"([{"val":"50"}])", -18, "", "", WAITS, false},
    {"lum_no_item", D6, 0, 0, "[]", -1000, "", "", WAITS, false},
    {"lum_no_val", D6, 0, 0, R"([{"valType":5}])", -1000, "", "", WAITS, false},
    {"lum_params_object", D6, 0, 0, R"({"val":50})", -18, "", "", WAITS, false},

    // ---- default display mode and test patterns
    {"mode_normal", D6, 0, 1, P1(0), 0, "55 AA 00 00 FE 00 00 00 00 00 01 00 04 00 00 13 02 00 03 00 70 56", MODE_ACK,
     OK, true},
    {"mode_freeze_ack_02", D3, 0, 1, P1(1), 0, "55 AA 00 00 FE 00 00 00 00 00 01 00 04 00 00 13 02 00 04 00 71 56",
     MODE_ACK_02, OK, true},
    {"mode_7_is_ftb", D6, 0, 1, P1(7), 0, "55 AA 00 00 FE 00 00 00 00 00 01 00 04 00 00 13 02 00 05 00 72 56", MODE_ACK,
     OK, true},
    {"mode_ack_missed_by_one_byte", D6, 0, 1, P1(0), -4001,
     "55 AA 00 00 FE 00 00 00 00 00 01 00 04 00 00 13 02 00 03 00 70 56",
     "AA 55 00 00 00 FE 00 00 00 00 01 00 04 00 00 13 00 01 6C 56", WAITS, true},
    {"pattern_8", D6, 0, 2, P1(8), 0, "55 AA 00 00 FE 00 00 00 00 00 01 00 04 00 00 13 02 00 06 10 83 56", MODE_ACK, OK,
     true},
    {"pattern_21", D6, 0, 2, P1(21), 0, "55 AA 00 00 FE 00 00 00 00 00 01 00 04 00 00 13 02 00 06 27 9A 56",
     MODE_ACK_02, OK, true},
    {"pattern_22_refused", D6, 0, 2, P1(22), -3, "", "", WAITS, false},
    {"pattern_negative_refused", D6, 0, 2, P1(-1), -3, "", "", WAITS, false},

    // ---- 3D, eye priority, background, OSD: register echo and checksum
    {"3d_on", D6, 0, 3, P1(1), 0, "55 AA 00 00 FE 00 00 FF FF FF 01 00 39 00 00 02 01 00 A8 35 5A", ACK_3D, OK, true},
    {"3d_fraction_on", D6, 0, 3, P1(1.5), 0, "55 AA 00 00 FE 00 00 FF FF FF 01 00 39 00 00 02 01 00 A8 35 5A", ACK_3D,
     OK, true},
    {"3d_2_off", D6, 0, 3, P1(2), 0, "55 AA 00 00 FE 00 00 FF FF FF 01 00 39 00 00 02 01 00 28 B5 59", ACK_3D, OK, true},
    {"3d_long_ack", D6, 0, 3, P1(-1), 0, "55 AA 00 00 FE 00 00 FF FF FF 01 00 39 00 00 02 01 00 28 B5 59",
     "AA 55 00 00 00 FE 00 00 00 00 01 00 39 00 00 02 00 00 01 90 56", OK, true},
    {"3d_other_register", D6, 0, 3, P1(1), -4001, "55 AA 00 00 FE 00 00 FF FF FF 01 00 39 00 00 02 01 00 A8 35 5A",
     ACK_EYE, WAITS, true},
    {"3d_checksum_off_by_one", D6, 0, 3, P1(1), -4001,
     "55 AA 00 00 FE 00 00 FF FF FF 01 00 39 00 00 02 01 00 A8 35 5A",
     "AA 55 00 00 00 FE 00 00 00 00 01 00 39 00 00 02 00 00 90 56", WAITS, false},
    {"eye_0", D6, 0, 4, P1(0), 0, "55 AA 00 00 FE 00 00 FF FF FF 01 00 41 00 00 02 01 00 64 F9 59", ACK_EYE, OK, true},
    {"eye_7", D6, 0, 4, P1(7), 0, "55 AA 00 00 FE 00 00 FF FF FF 01 00 41 00 00 02 01 00 32 C7 59", ACK_EYE, OK, true},
    {"bkg_on", D3, 0, 5, P1(1), 0, "55 AA 00 71 FE 00 00 00 00 00 01 00 00 90 41 13 01 00 01 AB 57",
     "AA 55 00 71 00 FE 00 00 00 00 01 00 00 90 41 13 00 00 A9 57", OK, true},
    {"bkg_off_any_label", D3, 0, 5, P1(0), 0, "55 AA 00 72 FE 00 00 00 00 00 01 00 00 90 41 13 01 00 00 AB 57",
     "AA 55 00 72 00 FE 00 00 00 00 01 00 00 90 41 13 00 00 AA 57", OK, true},
    {"bkg_text_val", D3, 0, 5, R"([{"val":"1"}])", -18, "", "", WAITS, false},
    {"osd_on", D6, 0, 6, P1(1), 0, "55 AA 00 3A FE 00 00 00 00 00 01 00 00 10 41 13 01 00 01 F4 56",
     "AA 55 00 3A 00 FE 00 00 00 00 01 00 00 10 41 13 00 00 F2 56", OK, true},
    {"osd_off", D6, 0, 6, P1(3), 0, "55 AA 00 3B FE 00 00 00 00 00 01 00 00 10 41 13 01 00 00 F4 56",
     "AA 55 00 3B 00 FE 00 00 00 00 01 00 00 10 41 13 00 00 F3 56", OK, true},
    {"osd_empty", D6, 0, 6, "[]", -1000, "", "", WAITS, false},

    // ---- switch source: prefix and checksum, any register
    {"source_layer0_src1", D6, 2, 0, P2(0, 1), 0,
     "55 AA 00 00 FE 00 00 00 00 00 01 00 12 00 02 13 03 00 01 00 00 7F 56",
     "AA 55 00 00 00 FE 00 00 00 00 01 00 99 99 99 99 00 00 B8 58", OK, true},
    {"source_layer1_src5", D3, 2, 0, P2(1, 5), 0,
     "55 AA 00 00 FE 00 00 00 00 00 01 00 42 00 02 13 03 00 05 00 00 B3 56", SCENE_ACK, OK, true},
    {"source_bad_checksum", D6, 2, 0, P2(0, 1), -4001,
     "55 AA 00 00 FE 00 00 00 00 00 01 00 12 00 02 13 03 00 01 00 00 7F 56",
     "AA 55 00 00 00 FE 00 00 00 00 01 00 99 99 99 99 00 00 B9 58", WAITS, false},
    {"source_text_source", D6, 2, 0, R"([{"val":0},{"val":"1"}])", -18, "", "", WAITS, false},
    {"source_one_item", D6, 2, 0, P1(0), -1000, "", "", WAITS, false},

    // ---- load scene
    {"scene_16", D6, 3, 0, P1(16), 0, "55 AA 00 00 FE 00 00 00 00 00 01 00 00 01 51 13 01 00 10 CA 56", SCENE_ACK, OK,
     true},

    // ---- default queries: length, register echo, checksum; value byte 18
    {"read_mode", D6, 7, 0, "[]", 0, MODE_READ, MODE_REPLY, VAL(3, "mode"), true},
    {"read_mode_ignores_params", D3, 7, 0, P1("x"), 0, MODE_READ, MODE_REPLY, VAL(3, "mode"), true},
    {"read_mode_last_byte_changed", D6, 7, 0, "[]", -4001, MODE_READ,
     "AA 55 00 00 00 FE 00 00 00 00 00 00 04 00 00 13 01 00 03 6E 57", WAITS, false},
    {"read_mode_write_ack_too_short", D6, 7, 0, "[]", -4001, MODE_READ, MODE_ACK, WAITS, true},
    {"read_mode_frame_of_19", D6, 7, 0, "[]", -4001, MODE_READ,
     "AA 55 00 00 00 FE 00 00 00 00 00 00 04 00 00 13 01 00 03", WAITS, false},
    {"read_mode_long_reply", D6, 7, 0, "[]", 0, MODE_READ, "AA 55 00 00 00 FE 00 00 00 00 00 00 04 00 00 13 02 00 03 07 76 56",
     VAL(3, "mode"), true},
    {"read_preset", D6, 7, 1, "[]", 0, PRESET_READ, "AA 55 00 1D 00 FE 00 00 00 00 00 00 00 01 51 13 01 00 09 DF 56",
     VAL(9, "presetId"), true},
    {"read_preset_other_register", D6, 7, 1, "[]", -4001, PRESET_READ,
     "AA 55 00 1D 00 FE 00 00 00 00 00 00 04 00 00 13 01 00 09 91 56", WAITS, true},
    {"read_layer5", D6, 7, 2, P1(5), 0, "55 AA 00 E4 FE 00 00 00 00 00 00 00 02 01 02 13 01 00 50 57",
     "AA 55 00 DC 00 FE 00 00 00 00 00 00 42 00 02 13 01 00 02 89 57", VAL(2, "soureType"), true},
    {"read_layer0_reply_of_layer1", D6, 7, 2, P1(0), 0, LAYER0_READ,
     "AA 55 00 DC 00 FE 00 00 00 00 00 00 42 00 02 13 01 00 02 89 57", VAL(2, "soureType"), true},
    {"read_layer_65536_is_0", D6, 7, 2, P1(65536), 0, LAYER0_READ,
     "AA 55 00 DC 00 FE 00 00 00 00 00 00 42 00 02 13 01 00 02 89 57", VAL(2, "soureType"), true},
    {"read_layer6_refused", D6, 7, 2, P1(6), -18, "", "", WAITS, false},
    {"read_layer_negative_refused", D6, 7, 2, P1(-1), -18, "", "", WAITS, false},
    {"read_layer_text", D6, 7, 2, R"([{"val":"1"}])", -18, "", "", WAITS, false},
    {"read_layer_no_item", D6, 7, 2, "[]", -1000, "", "", WAITS, false},
    {"read_3d_on", D6, 7, 3, "[]", 0, READ_3D, "AA 55 00 80 00 FE 00 00 00 00 00 00 39 00 00 02 01 00 A8 B7 57",
     VAL(1, "state"), true},
    {"read_3d_off", D6, 7, 3, "[]", 0, READ_3D, "AA 55 00 80 00 FE 00 00 00 00 00 00 39 00 00 02 01 00 28 37 57",
     VAL(0, "state"), true},
    {"read_3d_other_byte", D6, 7, 3, "[]", 0, READ_3D, "AA 55 00 80 00 FE 00 00 00 00 00 00 39 00 00 02 01 00 01 10 57",
     VAL(0, "state"), true},
    {"default_no_row_7_4", D6, 7, 4, "[]", -3, "", "", WAITS, false},
    {"default_no_row_type_9", D3, 9, 0, "[]", -3, "", "", WAITS, false},

    // ---- variant 1 set commands
    {"f1_control_freeze", V1, 0, 1, P1(1), 0, "55 AA 00 00 FE 00 00 00 00 00 01 00 50 00 20 02 01 00 01 C8 56",
     F1_CONTROL_ACK, OK, true},
    {"f1_control_ftb", V2, 0, 1, P1(2), 0, "55 AA 00 00 FE 00 00 00 00 00 01 00 50 00 20 02 01 00 02 C9 56",
     F1_CONTROL_ACK, OK, true},
    {"f1_control_3_refused", V1, 0, 1, P1(3), -3, "", "", WAITS, false},
    {"f1_control_negative_refused", V1, 0, 1, P1(-1), -3, "", "", WAITS, false},
    {"f1_pattern_0", V1, 0, 2, P1(0), 0, "55 AA 00 00 FE 00 00 00 00 00 01 00 50 00 20 02 03 00 03 00 01 CD 56",
     F1_CONTROL_ACK, OK, true},
    {"f1_pattern_4", V1, 0, 2, P1(4), 0, "55 AA 00 00 FE 00 00 00 00 00 01 00 50 00 20 02 03 00 03 02 00 CE 56",
     F1_CONTROL_ACK, OK, true},
    {"f1_pattern_7", V1, 0, 2, P1(7), 0, "55 AA 00 00 FE 00 00 00 00 00 01 00 50 00 20 02 03 00 03 02 03 D1 56",
     F1_CONTROL_ACK, OK, true},
    {"f1_pattern_8_plain", V1, 0, 2, P1(8), 0, "55 AA 00 00 FE 00 00 00 00 00 01 00 50 00 20 02 03 00 03 00 00 CC 56",
     F1_CONTROL_ACK, OK, true},
    {"f1_pattern_negative_plain", V2, 0, 2, P1(-1), 0,
     "55 AA 00 00 FE 00 00 00 00 00 01 00 50 00 20 02 03 00 03 00 00 CC 56", F1_CONTROL_ACK, OK, true},
    {"f1_layer_source_hdmi", V1, 2, 0, P1(0), 0, "55 AA 00 00 FE 00 00 00 00 00 01 00 2D 00 20 02 01 00 A0 44 57",
     F1_SOURCE_ACK, OK, true},
    {"f1_layer_source_3", V1, 2, 0, P1(3), 0, "55 AA 00 00 FE 00 00 00 00 00 01 00 2D 00 20 02 01 00 B0 54 57",
     F1_SOURCE_ACK, OK, true},
    {"f2_layer_source_3_own_value", V2, 2, 0, P1(3), 0,
     "55 AA 00 00 FE 00 00 00 00 00 01 00 2D 00 20 02 01 00 72 16 57", F1_SOURCE_ACK, OK, true},
    {"f2_layer_source_cvbs", V2, 2, 0, P1(4), 0, "55 AA 00 00 FE 00 00 00 00 00 01 00 2D 00 20 02 01 00 71 15 57",
     F1_SOURCE_ACK, OK, true},
    {"f1_layer_source_5_refused", V1, 2, 0, P1(5), -3, "", "", WAITS, false},
    {"f1_template_5", V1, 3, 0, P1(5), 0, "55 AA 00 00 FE FF 00 00 00 00 01 00 70 00 20 02 01 00 05 EB 57",
     TEMPLATE_ACK, OK, true},
    {"f1_template_300", V2, 3, 0, P1(300), 0, "55 AA 00 00 FE FF 00 00 00 00 01 00 70 00 20 02 01 00 2C 12 58",
     TEMPLATE_ACK, OK, true},
    {"f1_template_negative", V1, 3, 0, P1(-1), 0, "55 AA 00 00 FE FF 00 00 00 00 01 00 70 00 20 02 01 00 FF E5 58",
     TEMPLATE_ACK, OK, true},
    {"f1_template_text", V1, 3, 0, R"([{"val":"5"}])", -18, "", "", WAITS, false},
    {"f1_template_ack_other_label", V1, 3, 0, P1(5), -4001,
     "55 AA 00 00 FE FF 00 00 00 00 01 00 70 00 20 02 01 00 05 EB 57",
     "AA 55 00 01 FF FE 00 00 00 00 01 00 70 00 20 02 00 00 E6 57", WAITS, true},
    {"f1_template_ack_one_byte_more", V1, 3, 0, P1(5), -4001,
     "55 AA 00 00 FE FF 00 00 00 00 01 00 70 00 20 02 01 00 05 EB 57",
     "AA 55 00 00 FF FE 00 00 00 00 01 00 70 00 20 02 00 00 E5 57 00", WAITS, false},

    // ---- variant 1 queries: fixed frames, every value labelled "luminance"
    {"f1_read_mode", V1, 7, 0, "[]", 0, F1_MODE_READ, "AA 55 00 88 00 FE 00 00 00 00 00 00 02 00 C0 02 01 00 DD 7D 58",
     VAL(221, "luminance"), true},
    {"f1_read_mode_last_byte_changed", V1, 7, 0, "[]", -4001, F1_MODE_READ,
     "AA 55 00 88 00 FE 00 00 00 00 00 00 02 00 C0 02 01 00 DD 7D 59", WAITS, false},
    {"f1_read_mode_reply_of_preset", V1, 7, 0, "[]", -4001, F1_MODE_READ,
     "AA 55 00 83 00 FE 00 00 00 00 00 00 01 00 C0 02 01 00 04 9E 57", WAITS, true},
    {"f1_read_preset", V2, 7, 1, "[]", 0, "55 AA 00 83 FE 00 00 00 00 00 00 00 01 00 C0 02 01 00 9A 57",
     "AA 55 00 83 00 FE 00 00 00 00 00 00 01 00 C0 02 01 00 04 9E 57", VAL(4, "luminance"), true},
    {"f1_read_source", V1, 7, 2, "[]", 0, "55 AA 00 7E FE 00 00 00 00 00 00 00 00 00 C0 02 01 00 94 57",
     "AA 55 00 7E 00 FE 00 00 00 00 00 00 00 00 C0 02 01 00 05 99 57", VAL(5, "luminance"), true},
    {"f1_read_luminance_255", V1, 7, 3, "[]", 0, "55 AA 00 79 FE 00 00 00 00 00 00 00 00 00 B0 02 01 00 7F 57",
     "AA 55 00 79 00 FE 00 00 00 00 00 00 00 00 B0 02 01 00 FF 7E 58", VAL(255, "luminance"), true},
    {"f1_read_device_info_low_byte", V2, 7, 4, "[]", 0, F1_INFO_READ,
     "AA 55 00 00 00 FE 00 00 00 00 00 00 02 00 00 00 02 00 24 61 DC 56", VAL(36, "luminance"), true},
    {"f1_read_device_info_21_bytes_short", V1, 7, 4, "[]", -4001, F1_INFO_READ,
     "AA 55 00 00 00 FE 00 00 00 00 00 00 02 00 00 00 01 00 24 7A 56", WAITS, true},
    {"f1_no_row_7_5", V1, 7, 5, "[]", -3, "", "", WAITS, false},
    {"f1_no_row_outside_tables", V1, 4, 0, P1(1), -3, "", "", WAITS, false},
    {"f1_params_object", V1, 7, 0, "{}", -18, "", "", WAITS, false},
};

// The register protocol's checksum written out once more, apart from the
// driver: the 16-bit sum of bytes 2 .. n-3 plus 0x5555, low byte first.
bool checksum_right(const std::string &str_frame) {
    size_t n = str_frame.size();
    // The length is unsigned, so n - 2 and n - 1 below would wrap around on a very short frame.
    // Four bytes are the least that can hold the two leading bytes and the checksum.
    if (n < 4)
        return false;
    // Worked through for MODE_READ: FE + 04 + 13 + 01 = 0x116, and 0x5555 + 0x116 = 0x566B, which
    // the frame stores as 6B 56.
    unsigned n_sum = 0x5555;
    // Starts after the two leading bytes and stops before the stored checksum. The bound is
    // written as n_i + 2 < n so that nothing is subtracted from the unsigned length.
    for (size_t n_i = 2; n_i + 2 < n; ++n_i)
        n_sum += static_cast<unsigned char>(str_frame[n_i]);
    // The sum is gathered in a wider type, so the carry beyond 16 bits must be dropped before the
    // high byte is compared.
    n_sum &= 0xFFFF;
    return static_cast<unsigned char>(str_frame[n - 2]) == (n_sum & 0xFF) &&
           static_cast<unsigned char>(str_frame[n - 1]) == (n_sum >> 8);
}

// Checks the table against itself without running the driver, so a mistyped frame shows up here
// and is not mistaken for a driver error in ControllerCase. PAIRS is not covered; its built frames
// are summed in ControllerPair.
TEST(ControllerFrames, EveryFrameAndValidAnswerOfTheTableSumsRight) {
    for (const controller_case &st : CASES) {
        // Refused commands have no frame, and an empty string would fail the length check in
        // checksum_right.
        if (*st.p_frame != '\0') {
            EXPECT_TRUE(checksum_right(hex_bytes(st.p_frame))) << st.p_name << " frame";
        }
        if (*st.p_reply != '\0') {
            // Compares for equality instead of demanding a right sum, so a row marked false must
            // really be wrong. Otherwise a row meant to test a bad checksum could pass for some
            // other reason.
            EXPECT_EQ(checksum_right(hex_bytes(st.p_reply)), st.b_reply_valid) << st.p_name << " answer";
        }
    }
}

// GoogleTest finds this overload through the namespace of controller_case and prints the row's
// name on a failure, not a dump of its bytes. It must therefore stay in the same namespace as the
// struct.
void PrintTo(const controller_case &st_row, std::ostream *p_os) { *p_os << st_row.p_name; }

using ControllerCase = DriverCaseTest<controller_case>;

// Runs one row from parameters to result list: bind the controller, script its answer, send, then
// compare the return code, the recorded frame and the result text. An error in either direction of
// the driver shows in one of the three.
TEST_P(ControllerCase, FrameReplyAndResult) {
    const controller_case &st_case = GetParam();
    // The closing 2 and 3 are the port that reply_uart is given below. If the two places differ,
    // the scripted answer belongs to another port and the command gets none.
    fake_bind({"ctl", 61, st_case.n_model, PACK_UART_232, 2, 3});
    // Has to be scripted before the send, because a synchronous command takes its answer while
    // case_send is still running. Rows without an answer script nothing.
    if (*st_case.p_reply != '\0')
        fake_sdk_link::get().reply_uart(2, 3, hex_bytes(st_case.p_reply));

    // The fourth argument is true for the rows that expect WAITS, which covers the refused
    // commands as well as those that time out.
    case_outcome_stru_t st_out = case_send(
        case_sync_order("ctl", st_case.n_cmd_type, st_case.n_cmd_id, st_case.p_result == WAITS, 150),
        st_case.p_params);
    EXPECT_EQ(st_out.n_ret, st_case.n_ret);
    // -4001 is left out because that command did get as far as being sent. The other negative
    // codes mean a refusal, after which nothing may remain in the engine's queue.
    if (st_case.n_ret < 0 && st_case.n_ret != -4001) {
        expect_not_queued(st_out);
    }
    drain();

    // Checked for timed-out rows too: an answer that is not accepted does not change the frame
    // that had to go out.
    expect_sent(st_case.p_frame);
    EXPECT_EQ(st_out.str_result, st_case.p_result);
    EXPECT_TRUE(result_pushes().empty()) << "a synchronous command's result is its caller's";
}

// The rows are read from the array itself, so adding one to CASES is enough to create its test.
// GoogleTest requires the generated names to be unique within the suite.
INSTANTIATE_TEST_SUITE_P(Controllers, ControllerCase, ::testing::ValuesIn(CASES), case_name<controller_case>);

// A controller that answers at once may have its asynchronous command
// matched, pushed and dropped before the sender's hand-over returns: each
// such command still returns 0 to its caller and is pushed exactly once.
TEST(ControllerAsync, FastReplyIsPushedOnceAndAnswersZero) {
    // 4 * 40 = 160 commands in all, the number that the pushes, the order ids and the link calls
    // are each compared with below.
    constexpr int THREADS = 4, EACH = 40;
    order_engine_reset();
    order_loops_start();
    g_n_device_operation_flag = 1;
    // Each thread gets a controller and a connector of its own, 3 to 6, so the threads compete
    // inside the engine and not for one port's answers.
    for (int n_t = 0; n_t < THREADS; ++n_t) {
        uint32_t n_connector = static_cast<uint32_t>(3 + n_t);
        fake_bind({"ctl" + std::to_string(n_t), 61 + n_t, D6, PACK_UART_232, 2, n_connector});
        // Scripted once per connector, yet it has to answer all 40 commands that the thread sends
        // there.
        fake_sdk_link::get().reply_uart(2, n_connector, hex_bytes(LUM_ACK));
    }
    // Counted by several threads at once, hence atomic; the check itself is made once, after the
    // join.
    std::atomic<int> n_bad{0};
    std::vector<std::thread> arr_threads;
    for (int n_t = 0; n_t < THREADS; ++n_t) {
        // n_t is captured by value because the loop goes on changing it while the thread runs. The
        // captures by reference hold because the threads are joined before those variables go out
        // of scope.
        arr_threads.emplace_back([&, n_t] {
            // Kept in a named string for the whole loop, as the order below holds only a pointer
            // to its characters.
            std::string str_id = "ctl" + std::to_string(n_t);
            for (int n_i = 0; n_i < EACH; ++n_i) {
                // The last field is the order id, n_t * 1000 + n_i, so thread 3 uses 3000 to 3039.
                // The ids stay distinct while EACH is no more than 1000, and the set of ids below
                // relies on that.
                case_order_stru_t st_order = {str_id.c_str(), 0, 0, 0, 10000,
                                              static_cast<uint32_t>(n_t * 1000 + n_i)};
                if (case_send(st_order, P1(50)).n_ret != 0)
                    ++n_bad;
            }
        });
    }
    // Every thread must be joined before n_bad is read, and before the vector is destroyed, since
    // destroying a running std::thread ends the program.
    for (std::thread &th : arr_threads)
        th.join();
    EXPECT_EQ(n_bad.load(), 0) << "an answered command is never -68";
    // A return of 0 does not say that the result has been pushed yet, so the test waits for the
    // pushes before it counts them.
    ASSERT_TRUE(fake_sdk_link::get().wait_pushes(ORDER_RESULT_PUSH_CODE, THREADS * EACH, std::chrono::seconds(30)));
    drain();
    std::vector<fake_push_stru_t> arr_pushes = result_pushes();
    // The exact count finds surplus pushes, which waiting for enough of them would not show.
    EXPECT_EQ(arr_pushes.size(), static_cast<size_t>(THREADS * EACH));
    // Repeated ids collapse into one entry. 160 pushes together with 160 different ids therefore
    // mean exactly one push per order; the count alone could hide one order pushed twice and
    // another lost.
    std::set<int32_t> set_orders;
    for (const fake_push_stru_t &st : arr_pushes) {
        cJSON *p_doc = mio_json_parse(st.str_text.c_str());
        EXPECT_EQ(mio_json_getobjectitemint(p_doc, "cmdResult"), 0) << st.str_text;
        set_orders.insert(mio_json_getobjectitemint(p_doc, "orderId"));
        mio_json_delete(p_doc);
    }
    EXPECT_EQ(set_orders.size(), static_cast<size_t>(THREADS * EACH)) << "one push per command";
    // One link call per command rules out a frame being sent again although its answer had already
    // been taken.
    EXPECT_EQ(fake_sdk_link::get().calls().size(), static_cast<size_t>(THREADS * EACH)) << "each sent once";
    // Engine and flag are global, so both are put back for the tests that run later in the same
    // process.
    order_engine_reset();
    g_n_device_operation_flag = 0;
}

// ---- the variant-1 pairs that no table holds ------------------------------------------

typedef int32_t (*builder_t)(send_pack_data_stru_t *, cJSON *);
// The same type the engine uses for its parsers, so the paired functions can go through case_feed
// just as unpack_process_func_controller does further down.
typedef unpack_process_func_t parser_t;

// Has no model or command number because the builder and parser are called directly, without a
// table lookup.
struct pair_case {
    const char *p_name;
    builder_t p_build;
    parser_t p_parse;
    const char *p_params;
    // The builder's result alone. It is 0 even in rows whose answer is not accepted, where the
    // same situation in CASES gives -4001, because nothing is sent or timed here.
    int32_t n_ret;
    const char *p_frame;   // "" when refused
    // Empty in the refused rows, where the test ends before the parser is called.
    const char *p_reply;   // offered to the parser
    const char *p_result;  // WAITS: not accepted
};

// Also offered to the layer offset parser in offset_70000_low_16_bits. The two acknowledgements
// differ in byte 12 and in the checksum, so it must not be accepted there.
const char *const SCALE_ACK = "AA 55 00 00 FF FE 00 00 00 00 01 00 00 00 20 02 00 00 75 57";
// Byte 18 holds the value, 02, and the answer has to be exactly 21 bytes: the row with a second
// data byte has a right checksum and still waits. Its result list is written out in the row
// because it carries an "id" and valType 0, which VAL does not produce.
const char *const SOURCE_STATE = "AA 55 00 00 00 FE 00 00 00 00 00 00 EC 00 20 02 01 00 02 64 57";

// Coordinates are sent as 16 bits, low byte first: 258 is 0x0102 and goes out as 02 01, and 1920
// is 0x0780 and goes out as 80 07. Larger numbers are cut and not refused: 70000 is 0x11170, so 70
// 11 is sent. The cut command needs all four numbers; a missing third gives -1000 and a text
// fourth gives -18, both with no frame built.
const pair_case PAIRS[] = {
    {"source_state", controller_pack_get_source_state_func_function_1, controller_unpack_get_source_state_func_function_1,
     "[]", 0, "55 AA 00 00 FE 00 00 00 00 00 00 00 EC 00 20 02 01 00 62 57", SOURCE_STATE,
     R"([{"id":0,"valType":0,"val":2,"valDesc":"sourceState"}])"},
    {"source_state_22_bytes", controller_pack_get_source_state_func_function_1,
     controller_unpack_get_source_state_func_function_1, "[]", 0,
     "55 AA 00 00 FE 00 00 00 00 00 00 00 EC 00 20 02 01 00 62 57",
     "AA 55 00 00 00 FE 00 00 00 00 00 00 EC 00 20 02 02 00 02 00 66 57", WAITS},
    {"source_state_other_label", controller_pack_get_source_state_func_function_1,
     controller_unpack_get_source_state_func_function_1, "[]", 0,
     "55 AA 00 00 FE 00 00 00 00 00 00 00 EC 00 20 02 01 00 62 57",
     "AA 55 00 01 00 FE 00 00 00 00 00 00 EC 00 20 02 01 00 02 65 57", WAITS},
    {"scaling_1", controller_pack_screen_scaling_func_function_1, controller_unpack_screen_scaling_func_function_1,
     P1(1), 0, "55 AA 00 00 FE FF 00 00 00 00 01 00 00 00 20 02 01 00 01 77 57", SCALE_ACK, OK},
    {"scaling_ack_of_save", controller_pack_screen_scaling_func_function_1,
     controller_unpack_screen_scaling_func_function_1, P1(1), 0,
     "55 AA 00 00 FE FF 00 00 00 00 01 00 00 00 20 02 01 00 01 77 57",
     "AA 55 00 00 FF FE 00 00 00 00 01 00 71 00 20 02 00 00 E6 57", WAITS},
    {"save_3", controller_pack_save_template_func_function_1, controller_unpack_save_template_func_function_1, P1(3), 0,
     "55 AA 00 00 FE FF 00 00 00 00 01 00 71 00 20 02 01 00 03 EA 57",
     "AA 55 00 00 FF FE 00 00 00 00 01 00 71 00 20 02 00 00 E6 57", OK},
    {"delete_2", controller_pack_delete_template_func_function_1, controller_unpack_delete_template_func_function_1,
     P1(2), 0, "55 AA 00 00 FE FF 00 00 00 00 01 00 72 00 20 02 01 00 02 EA 57",
     "AA 55 00 00 FF FE 00 00 00 00 01 00 72 00 20 02 00 00 E7 57", OK},
    {"offset_258_772", controller_pack_layer_offset_func_function_1, controller_unpack_layer_offset_func_function_1,
     P2(258, 772), 0, "55 AA 00 00 FE FF 00 00 00 00 01 00 01 00 20 02 04 00 02 01 04 03 84 57",
     "AA 55 00 00 FF FE 00 00 00 00 01 00 01 00 20 02 00 00 76 57", OK},
    {"offset_70000_low_16_bits", controller_pack_layer_offset_func_function_1,
     controller_unpack_layer_offset_func_function_1, P2(70000, 0), 0,
     "55 AA 00 00 FE FF 00 00 00 00 01 00 01 00 20 02 04 00 70 11 00 00 FB 57", SCALE_ACK, WAITS},
    {"cut_100_200_1920_1080", controller_pack_screen_cut_func_function_1, controller_unpack_screen_cut_func_function_1,
     R"([{"val":100},{"val":200},{"val":1920},{"val":1080}])", 0,
     "55 AA 00 00 FE FF 00 00 00 00 01 00 05 00 20 02 08 00 64 00 C8 00 80 07 38 04 71 59",
     "AA 55 00 00 FF FE 00 00 00 00 01 00 05 00 20 02 00 00 7A 57", OK},
    {"cut_third_missing", controller_pack_screen_cut_func_function_1, controller_unpack_screen_cut_func_function_1,
     P2(1, 2), -1000, "", "", WAITS},
    {"cut_fourth_text", controller_pack_screen_cut_func_function_1, controller_unpack_screen_cut_func_function_1,
     R"([{"val":1},{"val":2},{"val":3},{"val":"4"}])", -18, "", "", WAITS},
    {"save_text", controller_pack_save_template_func_function_1, controller_unpack_save_template_func_function_1,
     R"([{"val":"3"}])", -18, "", "", WAITS},
};

void PrintTo(const pair_case &st_row, std::ostream *p_os) { *p_os << st_row.p_name; }

// Uses the plain GoogleTest base and not DriverCaseTest, because no controller is bound and
// nothing passes through the link.
class ControllerPair : public ::testing::TestWithParam<pair_case> {};

// Builds a packet, then offers the answer to the matching parser with that same packet as the one
// pending command, so both halves of a pair are tested on shared state.
TEST_P(ControllerPair, BuildsAndAccepts) {
    const pair_case &st_case = GetParam();
    // The parser is fed a list of pending packets, so the single packet lives in one from the
    // start. List elements do not move, which keeps the reference below valid through the build
    // and the parse.
    std::list<send_pack_data_stru_t> arr_sent(1);
    send_pack_data_stru_t &st_pack = arr_sent.front();
    cJSON *p_params = mio_json_parse(st_case.p_params);
    ASSERT_NE(p_params, nullptr);
    EXPECT_EQ(st_case.p_build(&st_pack, p_params), st_case.n_ret);
    // Freed before the frame is examined, so the built packet may not depend on the parameter
    // document.
    mio_json_delete(p_params);
    // A refused command must leave the buffer empty, not half written: cut_fourth_text has three
    // good numbers before the bad one and still expects no bytes.
    EXPECT_EQ(bytes_hex(st_pack.str_data_buf), st_case.p_frame);
    EXPECT_EQ(st_pack.n_pack_len, st_pack.str_data_buf.size());
    if (*st_case.p_frame != '\0') {
        EXPECT_TRUE(checksum_right(st_pack.str_data_buf));
    }
    // Without an answer there is nothing to parse; the return code and the empty buffer have been
    // checked by now.
    if (*st_case.p_reply == '\0')
        return;
    // Nothing is sent in this test, so the waiting state is set by hand before the answer is
    // offered.
    st_pack.e_result = PACK_MATCH_WAIT;
    // 0 is expected whether or not the frame is accepted. Acceptance shows in the result text and
    // in e_result, checked next.
    EXPECT_EQ(case_feed(st_case.p_parse, &arr_sent, hex_bytes(st_case.p_reply)), 0);
    EXPECT_EQ(case_take_result(&st_pack), st_case.p_result);
    // A frame that is not accepted must leave the packet waiting, so that a later one could still
    // answer it.
    EXPECT_EQ(st_pack.e_result, *st_case.p_result == '\0' ? PACK_MATCH_WAIT : PACK_MATCH_SUCCEES);
}

INSTANTIATE_TEST_SUITE_P(Variant1, ControllerPair, ::testing::ValuesIn(PAIRS), case_name<pair_case>);

// A frame offered to a synchronous command asks for the 50 ms rest of the
// controller's port, also when it is not the reply; none after a frame
// below 20 bytes. The parser itself does not wait.
TEST(ControllerUnpack, AsksForAPauseAfterEachFrameOfASynchronousCommand) {
    // MODE_REPLY answers the query and MODE_ACK does not, yet both ask for the pause. The third
    // frame is 19 bytes, one short of the limit, and asks for none.
    struct row {
        const char *p_reply;
        bool b_pause;
    } rows[] = {{MODE_REPLY, true}, {MODE_ACK, true}, {"AA 55 00 00 00 FE 00 00 00 00 00 00 04 00 00 13 01 00 03", false}};
    for (const row &st : rows) {
        std::list<send_pack_data_stru_t> arr_sent(1);
        // 7/0 is the mode query, which makes MODE_REPLY the one matching answer among the three
        // rows.
        arr_sent.front().n_cmd_type = 7;
        arr_sent.front().n_cmd_id = 0;
        arr_sent.front().n_ack_state = 1;
        // Marks the command as synchronous, the case in which the pause is asked for.
        arr_sent.front().n_sync_flag = 1;
        arr_sent.front().e_result = PACK_MATCH_WAIT;
        EXPECT_EQ(case_feed(unpack_process_func_controller, &arr_sent, hex_bytes(st.p_reply)), 0);
        // The pause is read from the packet as a number to be carried out by the caller, so the
        // test needs no timing.
        EXPECT_EQ(arr_sent.front().n_reply_pause_ms, st.b_pause ? 50u : 0u) << st.p_reply;
        // The result is not collected through case_take_result here, so the document left in the
        // packet is released by the test.
        mio_json_delete(arr_sent.front().p_result_data);
    }
}

}  // namespace
