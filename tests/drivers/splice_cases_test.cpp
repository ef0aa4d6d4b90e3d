// The splicer's commands as data: one row per case gives the command, its
// parameters, the exact text that must go out, the splicer's answer and the
// result list (or that the command is left waiting until its time-out).
// Each case runs through the engine: sent synchronously to a splicer bound
// on a serial port, the scripted SDK link records the text and hands the
// answer to the matcher, which calls the driver's reply hook.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "driver_case_runner.h"
#include "mio_json.h"
#include "order_fake.h"
#include "sdk_log.h"
#include "splice_device.h"
#include "test_board.h"

namespace {

using namespace driver_cases;

// Model id given to fake_bind, so that the device "wall" is driven as a splicer.
constexpr uint32_t SPLICER = 0x750A;
// order_send_data's result when a command went out but no reply completed it in time. The test
// keeps it apart from the other non-zero results, because here the text must have been sent.
constexpr int32_t TIMED_OUT = -4001;
// Result list of a completed control command. The reply's other contents are not passed on: a
// reply with an added "x":1 and a second element still gives exactly this list.
const char *const OK = R"([{"valType":5,"val":0,"valDesc":"success"}])";

// Three kinds of row share this type, told apart by n_ret: 0 for a completed command, TIMED_OUT
// for one sent but not completed, and another negative code for one refused before queueing.
// Refused and timed-out rows both have WAITS as their result, so str_result alone does not
// separate them.
struct splice_case {
    const char *p_name;
    uint32_t n_type, n_id;
    // Numbers are read through an integer view: 2.7 becomes 2, -2.7 becomes -2 and 1e12 is held to
    // 2147483647.
    std::string str_params;  // the parameter list, JSON
    // In the refused rows -1000 means that an item or its val is absent, -18 a value of the wrong
    // JSON type, and -3 that no command has this type and id.
    int32_t n_ret;           // order_send_data's result
    // The text may hold a derived value instead of the item. The HDR mode goes out one higher: 1
    // becomes 2, and 3e12 is first held to 2147483647, then sent as 2147483648. The black screen
    // type is 1 for item 0, but 0 for 1, 5 and -1. The layer detail's param2 keeps one byte: 300
    // goes out as 300 - 256 = 44, and -1 as 255.
    std::string str_text;    // the text sent, "" when nothing may go out
    // A command completes when the answer is an array whose first element has ack "Ok", in exactly
    // that case, and cmd equal to the code sent. Member names may differ in case, and later
    // elements do not count.
    std::string str_reply;   // the splicer's answer, "" for none
    std::string str_result;  // the result list, or WAITS
    const char *p_log;       // a record the case must write, or null
};

// googletest calls this to show a failing row; without it the row would be printed as raw bytes.
void PrintTo(const splice_case &st, std::ostream *p_os) { *p_os << st.p_name; }

// [{"val":a},{"val":b},...] from JSON values written as text.
std::string vals(std::initializer_list<const char *> arr) {
    // The values are pasted in unquoted, so a JSON string must bring its own quotes: "5" gives the
    // number 5 and "\"5\"" the string. valType stays 0 for both, which leaves the JSON type of val
    // as the only difference.
    std::string str = "[";
    // Before the first item the text is just "[", one character long, so no comma is put in front
    // of it.
    for (const char *p : arr)
        str += std::string(str.size() > 1 ? "," : "") + "{\"valType\":0,\"val\":" + p + "}";
    return str + "]";
}
// Items 0 .. n-1 holding their own position.
std::string seq(int n_count) {
    // seq(9) ends with the value 8, which is one item short of the ten in the accepted screen_3d
    // row.
    std::string str = "[";
    for (int n_i = 0; n_i < n_count; ++n_i)
        str += std::string(n_i ? "," : "") + "{\"val\":" + std::to_string(n_i) + "}";
    return str + "]";
}
// The 33 text OSD items: each number its position, item 9 the text, item 28 "pic.png".
std::string osd_items(const std::string &str_chars_json, int n_count = 33) {
    // The full set is items 0 to 32. A count of 32 leaves out the last one and the command is
    // refused, while 36 adds items 33 to 35, which do not show in the text.
    std::string str = "[";
    for (int n_i = 0; n_i < n_count; ++n_i) {
        // str_chars_json is pasted as raw JSON, quotes and escapes included. Passing a bare 5
        // therefore makes item 9 a number, which is how the wrong-type row is built.
        std::string str_val = n_i == 9 ? str_chars_json : n_i == 28 ? "\"pic.png\"" : std::to_string(n_i);
        str += std::string(n_i ? "," : "") + "{\"val\":" + str_val + "}";
    }
    return str + "]";
}
// Takes the same JSON string as osd_items, so that a row proves the text comes out with the
// escapes and UTF-8 bytes it went in with.
std::string osd_text(const std::string &str_chars_json) {
    // Since each number is its item's position, two swapped items show up as wrong numbers here.
    // The comparison is by text: member names, their order and the nesting must match what the
    // driver sends letter for letter.
    return R"([{"cmd":"W040C","screenId":0,"deviceId":1,"type":2,"isJudge":3,"enable":4,"x":5,"y":6,"width":7,)"
           R"("height":8,"words":{"chars":)" +
           str_chars_json +
           R"(,"font":10,"fontPercent":11,"scroll":12,"speed":13,"direction":14,"aligned":15,"space":16,)"
           R"("backgroundEnable":17,"heibackgroundTypeght":18,"fontColor":{"A":19,"R":20,"G":21,"B":22},)"
           R"("backgroundColor":{"A":23,"R":24,"G":25,"B":26},"backgroundImage":{"opacity":27,"file":)"
           R"({"fileName":"pic.png","fileLength":29,"hashSum":30,"width":31,"height":32}}}}])";
}
// The smallest answer that completes a control command with code p_code.
std::string ack(const char *p_code) { return std::string(R"([{"ack":"Ok","cmd":")") + p_code + "\"}]"; }
// The detail and list queries return the splicer's answer as one value. It is embedded as JSON and
// not as a quoted string, so str_reply has to be valid JSON; the valDesc is the same for the
// screen, layer and screen list queries.
std::string whole(const std::string &str_reply) {
    return R"([{"valType":11,"val":)" + str_reply + R"(,"valDesc":"ScreenInfo"}])";
}

// Device 1, screen 0, preset 3. The rows about unusable answers share this command, so that only
// the answer varies. These strings have to stay above CASES: within one source file such objects
// are initialised in order, and the table copies them while it is built.
const std::string PRESET = R"([{"valType":0,"val":1},{"valType":0,"val":0},{"valType":0,"val":3}])";
const std::string PRESET_TEXT = R"([{"cmd":"W0605","deviceId":1,"screenId":0,"presetId":3}])";
// The second element is there to show that the result carries the entire array and not just the
// element that was checked.
const std::string DETAIL_REPLY = R"([{"ack":"Ok","cmd":"R0401","brightness":80},{"extra":1}])";

// clang-format off
const splice_case CASES[] = {
    // every row, from the protocol's examples
    {"cut_source", 2, 0, vals({"1", "0", "2", "3", "1", "5", "1", "0", "0", "0"}), 0,
     R"([{"cmd":"W0506","deviceId":1,"screenId":0,"layerId":2,"sourceType":3,"interfaceType":1,"inputId":5,"slotId":1,"cropId":0,"streamId":0,"templateId":0}])",
     R"([{"ack":"Ok","cmd":"W0506","data":{}},{"ack":"Err"}])", OK, nullptr},
    {"preset_play", 3, 0, PRESET, 0, PRESET_TEXT, ack("W0605"), OK, nullptr},
    {"preset_poll", 3, 1, vals({"1", "2", "3", "1"}), 0,
     R"([{"cmd":"W060C","screenId":2,"deviceId":1,"presetGroupId":3,"enable":1}])", ack("W060C"), OK, nullptr},
    {"black_bright_1", 4, 0, vals({"0", "2", "1"}), 0, R"([{"cmd":"W0409","deviceId":0,"screenId":2,"type":0}])",
     ack("W0409"), OK, nullptr},
    {"black_bright_0", 4, 0, vals({"0", "2", "0"}), 0, R"([{"cmd":"W0409","deviceId":0,"screenId":2,"type":1}])",
     ack("W0409"), OK, nullptr},
    {"black_bright_5", 4, 0, vals({"0", "2", "5"}), 0, R"([{"cmd":"W0409","deviceId":0,"screenId":2,"type":0}])",
     ack("W0409"), OK, nullptr},
    {"black_bright_minus_1", 4, 0, vals({"0", "2", "-1"}), 0,
     R"([{"cmd":"W0409","deviceId":0,"screenId":2,"type":0}])", ack("W0409"), OK, nullptr},
    {"freeze", 4, 1, vals({"0", "1", "1"}), 0, R"([{"cmd":"W040A","deviceId":0,"screenId":1,"enable":1}])",
     ack("W040A"), OK, nullptr},
    {"brightness_unchecked", 4, 2, vals({"0", "1", "150"}), 0,
     R"([{"cmd":"W0410","deviceId":0,"screenId":1,"brightness":150}])", ack("W0410"), OK, nullptr},
    {"screen_3d", 4, 3, vals({"1", "0", "1", "0", "1", "0", "0", "0", "0", "0"}), 0,
     R"([{"cmd":"W0415","screenId":1,"deviceId":0,"enable":1,"type":0,"LeftFirstThenRight":1,"startPointUpdown":0,"startPointLeftright":0,"Emitter":0,"delayTimeMs":0,"delayTimeUs":0}])",
     ack("W0415"), OK, nullptr},
    {"hdr", 4, 4, vals({"0", "1", "1", "1", "1000", "5", "0", "0"}), 0,
     R"([{"cmd":"W0414","screenId":0,"deviceId":1,"hdrEn":1,"hdrMode":2,"peakLight":1000,"ambientLight":5,"lowGray":0,"modeFlag":0}])",
     ack("W0414"), OK, nullptr},
    {"hdr_mode_0", 4, 4, vals({"0", "1", "1", "0", "0", "0", "0", "0"}), 0,
     R"([{"cmd":"W0414","screenId":0,"deviceId":1,"hdrEn":1,"hdrMode":1,"peakLight":0,"ambientLight":0,"lowGray":0,"modeFlag":0}])",
     ack("W0414"), OK, nullptr},
    {"hdr_mode_minus_1", 4, 4, vals({"0", "1", "1", "-1", "0", "0", "0", "0"}), 0,
     R"([{"cmd":"W0414","screenId":0,"deviceId":1,"hdrEn":1,"hdrMode":0,"peakLight":0,"ambientLight":0,"lowGray":0,"modeFlag":0}])",
     ack("W0414"), OK, nullptr},
    {"hdr_mode_at_the_32_bit_limit", 4, 4, vals({"0", "1", "1", "3e12", "0", "0", "0", "0"}), 0,
     R"([{"cmd":"W0414","screenId":0,"deviceId":1,"hdrEn":1,"hdrMode":2147483648,"peakLight":0,"ambientLight":0,"lowGray":0,"modeFlag":0}])",
     ack("W0414"), OK, nullptr},
    {"background_reads_3_before_2", 4, 5, vals({"1", "2", "3", "1"}), 0,
     R"([{"cmd":"W040B","deviceId":1,"screenId":2,"enable":1,"bkgId":3}])", ack("W040B"), OK, nullptr},
    {"text_osd", 4, 6, osd_items("\"Hello\""), 0, osd_text("\"Hello\""), ack("W040C"), OK, nullptr},
    {"text_osd_escapes", 4, 6, osd_items(R"("a\"b\\c\nd")"), 0, osd_text(R"("a\"b\\c\nd")"), ack("W040C"), OK,
     nullptr},
    {"text_osd_utf8", 4, 6, osd_items("\"Grüße 会议\""), 0, osd_text("\"Grüße 会议\""), ack("W040C"), OK, nullptr},
    {"text_osd_empty_chars", 4, 6, osd_items("\"\""), 0, osd_text("\"\""), ack("W040C"), OK, nullptr},
    {"text_osd_extra_items_ignored", 4, 6, osd_items("\"x\"", 36), 0, osd_text("\"x\""), ack("W040C"), OK, nullptr},
    {"picture_osd", 4, 7, vals({"2", "1", "1", "9"}), 0,
     R"([{"cmd":"W040C","screenId":2,"deviceId":1,"type":1,"isJudge":0,"enable":1}])", ack("W040C"), OK, nullptr},
    {"clear_ignores_extra_items", 4, 8, vals({"0", "1", "7"}), 0, R"([{"cmd":"W0411","deviceId":0,"screenId":1}])",
     ack("W0411"), OK, nullptr},
    {"screen_detail_whole_reply", 5, 0, vals({"0", "1", "5"}), 0, R"([{"cmd":"R0401","param0":0,"param1":1}])",
     DETAIL_REPLY, whole(DETAIL_REPLY), nullptr},
    {"layer_detail_screen_above_255", 5, 1, vals({"0", "260", "300"}), 0,
     R"([{"cmd":"R0501","param0":0,"param1":260,"param2":44,"param3":1}])", ack("R0501"), whole(ack("R0501")),
     nullptr},
    {"layer_detail_small", 5, 1, vals({"0", "3", "2"}), 0,
     R"([{"cmd":"R0501","param0":0,"param1":3,"param2":2,"param3":0}])", ack("R0501"), whole(ack("R0501")), nullptr},
    {"layer_detail_below_0", 5, 1, vals({"0", "-1", "-1"}), 0,
     R"([{"cmd":"R0501","param0":0,"param1":-1,"param2":255,"param3":255}])", ack("R0501"), whole(ack("R0501")),
     nullptr},
    {"screen_list_ignores_items", 5, 2, vals({"\"x\"", "{}"}), 0, R"([{"cmd":"R0400","param0":0}])",
     ack("R0400"), whole(ack("R0400")), nullptr},
    {"screen_list_empty_params", 5, 2, "[]", 0, R"([{"cmd":"R0400","param0":0}])", ack("R0400"),
     whole(ack("R0400")), nullptr},

    // integer view of the numbers
    {"fraction_dropped", 3, 0, vals({"2.7", "-2.7", "1.9"}), 0,
     R"([{"cmd":"W0605","deviceId":2,"screenId":-2,"presetId":1}])", ack("W0605"), OK, nullptr},
    {"saturated_to_32_bits", 3, 0, vals({"1e12", "-1e12", "0"}), 0,
     R"([{"cmd":"W0605","deviceId":2147483647,"screenId":-2147483648,"presetId":0}])", ack("W0605"), OK, nullptr},

    // refused before anything is queued
    {"too_few_items", 4, 0, vals({"0", "1"}), -1000, "", "", WAITS, "error code -1000"},
    {"3d_nine_items", 4, 3, seq(9), -1000, "", "", WAITS, "error code -1000"},
    {"string_for_a_number", 4, 2, vals({"0", "1", "\"5\""}), -18, "", "", WAITS,
     "p_arg_data_2->type not cJSON_Number"},
    {"first_failing_item_decides", 3, 1, vals({"\"1\"", "2", "\"3\"", "1"}), -18, "", "", WAITS,
     "p_arg_data_1->type not cJSON_Number"},
    {"preset_poll_item_1_named_0", 3, 1, vals({"1", "\"2\"", "3", "1"}), -18, "", "", WAITS,
     "p_arg_data_0->type not cJSON_Number"},
    {"background_three_items", 4, 5, vals({"1", "2", "3"}), -1000, "", "", WAITS, nullptr},
    {"background_item_3_named_2", 4, 5, vals({"1", "2", "\"x\"", "\"y\""}), -18, "", "", WAITS,
     "p_arg_data_2->type not cJSON_Number"},
    {"background_item_2_named_3", 4, 5, vals({"1", "2", "\"x\"", "1"}), -18, "", "", WAITS,
     "p_arg_data_3->type not cJSON_Number"},
    {"picture_osd_item_2_named_3", 4, 7, vals({"1", "2", "\"on\""}), -18, "", "", WAITS,
     "p_arg_data_3->type not cJSON_Number"},
    {"text_osd_number_for_chars", 4, 6, osd_items("5"), -18, "", "", WAITS, "p_arg_data_9->type not cJSON_String"},
    {"text_osd_32_items", 4, 6, osd_items("\"x\"", 32), -1000, "", "", WAITS, nullptr},
    {"item_without_val", 4, 8, R"([{"val":0},{"valType":0}])", -1000, "", "", WAITS, nullptr},
    {"params_not_an_array", 4, 8, R"({"val":0})", -18, "", "", WAITS, "p_in_data not cJSON_Array"},
    {"no_row", 4, 9, vals({"0", "1", "2"}), -3, "", "", WAITS, " deviceId does not match [cmd_type:4] [cmd_id:9]"},
    {"no_row_of_that_type", 7, 0, "[]", -3, "", "", WAITS, nullptr},

    // answers that do not complete the command: it times out
    {"ack_lower_case", 3, 0, PRESET, TIMED_OUT, PRESET_TEXT, R"([{"ack":"ok","cmd":"W0605"}])", WAITS,
     "p_ack->valuestring != Ok err"},
    {"answer_to_another_code", 3, 0, PRESET, TIMED_OUT, PRESET_TEXT, ack("W0506"), WAITS, "p_cmd->valuestring err"},
    {"object_not_array", 3, 0, PRESET, TIMED_OUT, PRESET_TEXT, R"({"ack":"Ok","cmd":"W0605"})", WAITS,
     "p_in_data->type != cJSON_Array"},
    {"empty_array", 3, 0, PRESET, TIMED_OUT, PRESET_TEXT, "[]", WAITS, "p_ack error"},
    {"no_ack", 3, 0, PRESET, TIMED_OUT, PRESET_TEXT, R"([{"cmd":"W0605"}])", WAITS, "p_ack error"},
    {"ack_not_a_text", 3, 0, PRESET, TIMED_OUT, PRESET_TEXT, R"([{"ack":1,"cmd":"W0605"}])", WAITS, "p_ack error"},
    {"cmd_missing", 3, 0, PRESET, TIMED_OUT, PRESET_TEXT, R"([{"ack":"Ok"}])", WAITS, "p_cmd error"},
    {"not_json", 3, 0, PRESET, TIMED_OUT, PRESET_TEXT, "OK\r\n", WAITS, "error code -5"},
    {"two_objects_not_an_array", 3, 0, PRESET, TIMED_OUT, PRESET_TEXT,
     R"({"ack":"Ok","cmd":"W0605"}{"ack":"Ok","cmd":"W0605"})", WAITS, "p_in_data->type != cJSON_Array"},
    {"first_element_decides", 3, 0, PRESET, TIMED_OUT, PRESET_TEXT,
     R"([{"ack":"Err","cmd":"W0605"},{"ack":"Ok","cmd":"W0605"}])", WAITS, "p_ack->valuestring != Ok err"},
    {"screen_list_answer_to_detail", 5, 0, vals({"0", "1"}), TIMED_OUT, R"([{"cmd":"R0401","param0":0,"param1":1}])",
     ack("R0400"), WAITS, "p_cmd->valuestring err"},
    {"picture_osd_refuses_W040B", 4, 7, vals({"2", "1", "1"}), TIMED_OUT,
     R"([{"cmd":"W040C","screenId":2,"deviceId":1,"type":1,"isJudge":0,"enable":1}])", ack("W040B"), WAITS,
     nullptr},

    // answers that do
    {"member_names_ignore_case", 3, 0, PRESET, 0, PRESET_TEXT, R"([{"ACK":"Ok","Cmd":"W0605"}])", OK, nullptr},
    {"extra_members_and_elements", 4, 2, vals({"0", "1", "80"}), 0,
     R"([{"cmd":"W0410","deviceId":0,"screenId":1,"brightness":80}])", R"([{"ack":"Ok","cmd":"W0410","x":1},5])", OK,
     nullptr},
};
// clang-format on

class SpliceCase : public ::testing::TestWithParam<splice_case> {
protected:
    // googletest runs this for the parameterised suite and again for the plain TEST_F suite of the
    // same fixture, so it has to succeed twice in one process.
    static void SetUpTestSuite() {
        std::string str_root = order_loops_start();
        // The log rule names the file without the root directory, but reading it back needs the
        // full path. The two must name the same file.
        s_log = str_root + "/userdata/log/splice.log";
        std::string str_rules = str_root + "/splice_log.conf";
        // The rules have to be on disk before sdk_log_init is given their path.
        write_file(str_rules, "sdk_log_rules 20 file:/userdata/log/splice.log\n");
        ASSERT_EQ(sdk_log_init(str_rules.c_str()), 0);
    }
    // The state loop probes no device meanwhile: its probe of the splicer
    // would take the scripted answer meant for the case's command.
    void SetUp() override {
        order_engine_reset();
        // While this is non-zero the state loop holds back.
        g_n_device_operation_flag = 1;
    }
    void TearDown() override {
        // The reset comes while the flag is still up, so the state loop cannot start a probe in
        // the middle of it.
        order_engine_reset();
        g_n_device_operation_flag = 0;
    }

    static std::string log_text() {
        // Records still buffered would be absent from the file, so they are written out before it
        // is read. If the file cannot be opened, the result is an empty string.
        sdk_log_flush();
        std::ifstream in(s_log);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    static std::string s_log;
};
// A static member needs this one definition outside the class. It stays empty until SetUpTestSuite
// has run.
std::string SpliceCase::s_log;

// Binds the splicer, scripts its answer, sends the command, then checks the return value, the text
// sent, the result and the log in turn.
TEST_P(SpliceCase, TextAnswerAndResult) {
    const splice_case &st_case = GetParam();
    fake_bind({"wall", 77, SPLICER, PACK_UART_232, 4, 1});
    // The answer is scripted before sending, because case_send returns only once the synchronous
    // command is over. Port 4 and address 1 repeat the binding above.
    if (!st_case.str_reply.empty())
        fake_sdk_link::get().reply_uart(4, 1, st_case.str_reply);
    // Marks the end of the log as it is now, so that a record left by an earlier case cannot
    // satisfy this one.
    size_t n_log_before = log_text().size();

    // The comparison with WAITS is true for refused rows as well as for timed-out ones.
    case_outcome_stru_t st_out =
        case_send(case_sync_order("wall", st_case.n_type, st_case.n_id, st_case.str_result == WAITS, 150),
                  st_case.str_params.c_str());
    EXPECT_EQ(st_out.n_ret, st_case.n_ret);
    // A timed-out command is left out here: it was queued and sent, and only its answer failed.
    if (st_case.n_ret != 0 && st_case.n_ret != TIMED_OUT) {
        expect_not_queued(st_out);
    }
    drain();

    // An empty str_text demands that nothing was sent, which is how the refused rows are checked.
    expect_sent(st_case.str_text, FRAME_TEXT);
    EXPECT_EQ(st_out.str_result, st_case.str_result);
    // A refused command ends as an error and not as a time-out, though its result list is WAITS in
    // both cases.
    EXPECT_EQ(st_out.e_result, st_case.n_ret == 0 ? PACK_MATCH_SUCCEES
                               : st_case.n_ret == TIMED_OUT ? PACK_MATCH_TIMEOUT
                                                            : PACK_MATCH_ERROR);
    // The caller of a synchronous command gets the result directly, so no result may be pushed
    // besides.
    EXPECT_TRUE(result_pushes().empty());
    if (st_case.p_log != nullptr) {
        EXPECT_NE(log_text().find(st_case.p_log, n_log_before), std::string::npos) << st_case.p_log;
    }
}

INSTANTIATE_TEST_SUITE_P(Drivers, SpliceCase, ::testing::ValuesIn(CASES), case_name<splice_case>);

// A text OSD command whose text exceeds one SDK request is refused whole;
// the longest one that fits goes out unchanged.
TEST_F(SpliceCase, TextOsdLimitedToOneRequest) {
    fake_bind({"wall", 77, SPLICER, PACK_NET_TCP});
    fake_sdk_link::get().reply_net(77, ack("W040C"));
    // Length of the command around an empty text. Its two quotes are already counted, so a text of
    // n plain letters makes the command exactly n bytes longer.
    const size_t n_fixed = osd_text("\"\"").size();
    // The first length fills the request to exactly SPLICE_TEXT_MAX, the second exceeds it by one
    // byte.
    for (size_t n_len : {size_t{SPLICE_TEXT_MAX} - n_fixed, size_t{SPLICE_TEXT_MAX} - n_fixed + 1}) {
        // Clears the previous round, whose text would otherwise count as sent in this one. The
        // answer has to be scripted after it.
        fake_sdk_link::get().reset();
        fake_sdk_link::get().reply_net(77, ack("W040C"));
        // The letter w is one byte and needs no JSON escape, so n_len is also the number of bytes
        // it adds.
        std::string str_chars = "\"" + std::string(n_len, 'w') + "\"";
        int32_t n_ret = case_send(case_sync_order("wall", 4, 6, false, 0), osd_items(str_chars).c_str()).n_ret;
        drain();
        if (n_len + n_fixed <= SPLICE_TEXT_MAX) {
            EXPECT_EQ(n_ret, 0);
            expect_sent(osd_text(str_chars), FRAME_TEXT);
        } else {
            EXPECT_EQ(n_ret, -18);
            // Nothing may go out, not even a shortened text.
            expect_sent("");
        }
    }
}

// A synchronous command's caller is woken no sooner than 50 ms after the
// answer was handed to the engine.
TEST_F(SpliceCase, SynchronousAnswerPausesFiftyMilliseconds) {
    fake_bind({"wall", 77, SPLICER, PACK_UART_232, 4, 1});
    fake_sdk_link::get().reply_uart(4, 1, ack("W0605"));
    ASSERT_EQ(case_send(case_sync_order("wall", 3, 0, false, 0), PRESET.c_str()).n_ret, 0);
    // The time is taken straight after the call returns, on the steady clock, so that it can be
    // compared with the link's record of the answer.
    uint64_t n_done_ms = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                   std::chrono::steady_clock::now().time_since_epoch())
                                                   .count());
    // The serial channel's key has the port in the upper bits and the address in the low byte: (4
    // << 8) | 1 is 1025.
    std::vector<uint64_t> arr_replies = fake_sdk_link::get().reply_times((4u << 8) | 1u);
    // Fatal on failure, because the next check reads the first entry.
    ASSERT_EQ(arr_replies.size(), 1u);
    // Only the lower bound is checked; a busy machine may wake the caller later than that.
    EXPECT_GE(n_done_ms, arr_replies[0] + 50);
}

}  // namespace
