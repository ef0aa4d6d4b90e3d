// The splicer's watch list and catalogue, in process: the watch records'
// values, the set-up of the watch list from configured monitor commands (a
// table of item sequences and the list and tree they leave), the online
// probe through the engine with the scripted SDK link, and the commands no
// table row reaches, builder and reply check called directly.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "mio_json.h"
#include "order_fake.h"
#include "order_monitor.h"
#include "sdk_log.h"
#include "splice_device.h"
#include "test_board.h"

namespace {

// Model id of the bound splicer and of the records that the set-up tests make by hand.
constexpr uint32_t SPLICER = 0x7530;

// A null pointer gives "", so a command without a result list can be compared with an empty
// expected text.
std::string json_text(const cJSON *p_json) {
    if (p_json == nullptr)
        return "";
    // The printed text belongs to the caller. It is copied into the string first and then released
    // with free.
    char *p_text = mio_json_printunformatted(p_json);
    std::string str = p_text;
    free(p_text);
    return str;
}

// Filled in by SpliceEnv before the first test runs; log_text depends on it.
std::string g_log_path;
// Returns the log from its beginning, with buffered records flushed first. A test that wants only
// its own records notes the size beforehand and searches from there.
std::string log_text() {
    sdk_log_flush();
    std::ifstream in(g_log_path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// An environment is set up once for the whole program, before any suite. The plain tests, the
// parameterised suites and the probe fixture therefore share one running engine and one log file.
class SpliceEnv : public ::testing::Environment {
public:
    void SetUp() override {
        std::string str_root = order_loops_start();
        g_log_path = str_root + "/userdata/log/splice_monitor.log";
        // The rule's path has no root directory while g_log_path includes it; both have to end in
        // the same file name.
        write_file(str_root + "/splice_monitor_log.conf", "sdk_log_rules 20 file:/userdata/log/splice_monitor.log\n");
        ASSERT_EQ(sdk_log_init((str_root + "/splice_monitor_log.conf").c_str()), 0);
    }
};
// Initialising this constant is what registers the environment, early enough to precede the test
// run. googletest takes ownership of the object, so it must not be deleted here.
const ::testing::Environment *const g_env = ::testing::AddGlobalTestEnvironment(new SpliceEnv);

// ---- watch records ----------------------------------------------------------------------

TEST(SpliceWatchRecords, NewRecordsAreZeroAndEqualById) {
    splice_screen_info_stru_t st_screen;
    // Reads sixteen bytes in a row starting at this field. The one-byte state fields therefore
    // have to stay together with n_freeze_enable as the first; one moved elsewhere would no longer
    // be covered.
    const uint8_t *p_bytes = &st_screen.n_freeze_enable;
    for (int n_i = 0; n_i < 16; ++n_i)
        EXPECT_EQ(p_bytes[n_i], 0) << "state byte " << n_i;
    EXPECT_EQ(st_screen.n_screen_id, 0u);
    EXPECT_TRUE(st_screen.layer_info.empty());
    splice_layer_info_stru_t st_layer;
    EXPECT_EQ(st_layer.n_layer_id, 0);
    EXPECT_EQ(st_layer.sourceType + st_layer.templateId + st_layer.sourceType_old + st_layer.templateId_old, 0);

    splice_monitor_info_stru_t st_info;
    // The number 5 occurs twice so that the search has two candidates. Each record's brightness is
    // its position in the list: 7 gets 0, the first 5 gets 1 and the second 5 gets 2.
    for (uint32_t n_id : {7u, 5u, 5u}) {
        splice_screen_info_stru_t st;
        st.n_screen_id = n_id;
        st.n_brightness = static_cast<uint8_t>(st_info.screen_info.size());
        st_info.screen_info.push_back(st);
    }
    splice_screen_info_stru_t st_probe;
    st_probe.n_screen_id = 5;
    // A brightness that no stored record has, so a match can come only from the screen number.
    st_probe.n_brightness = 99;
    auto it = std::find(st_info.screen_info.begin(), st_info.screen_info.end(), st_probe);
    // Fatal on failure, because the iterator is dereferenced next.
    ASSERT_NE(it, st_info.screen_info.end());
    EXPECT_EQ(it->n_brightness, 1) << "the first equal record, whatever its state";
    st_layer.n_layer_id = 3;
    splice_layer_info_stru_t st_other;
    st_other.n_layer_id = 3;
    // Differs from st_layer in cropId alone; the two must still be equal, since layers too compare
    // by their number.
    st_other.cropId = 9;
    EXPECT_TRUE(st_layer == st_other);
}

// Changes a copy and destroys it, then looks at the source record. If the two shared layers, the
// changed source type or the removed layer would show there.
TEST(SpliceWatchRecords, CopiesShareNoLayer) {
    splice_screen_info_stru_t st_screen;
    st_screen.n_screen_id = 2;
    st_screen.n_bkg_enable = 1;
    for (uint16_t n_id : {4, 6}) {
        splice_layer_info_stru_t st_layer;
        st_layer.n_layer_id = n_id;
        st_screen.layer_info.push_back(st_layer);
    }
    {
        // The inner block ends the copy's life before the source is checked, so layers freed along
        // with the copy would be noticed as well.
        splice_screen_info_stru_t st_copy = st_screen;
        EXPECT_EQ(st_copy.n_bkg_enable, 1);
        ASSERT_EQ(st_copy.layer_info.size(), 2u);
        st_copy.layer_info.front().sourceType = 7;
        // Removes layer 6 from the copy only; the source must still end with it.
        st_copy.layer_info.pop_back();
    }
    ASSERT_EQ(st_screen.layer_info.size(), 2u);
    EXPECT_EQ(st_screen.layer_info.front().sourceType, 0);
    EXPECT_EQ(st_screen.layer_info.back().n_layer_id, 6);
}

// ---- set-up of the watch list -----------------------------------------------------------

// A configured monitor command of device "wall".
std::string cmd(int n_type, int n_id, std::initializer_list<const char *> arr_vals) {
    // Values are pasted as raw JSON, so "1" is a number and "\"1\"" a string. cmd(4, 1, {"0",
    // "2"}) gives cmdType 4, cmdId 1 and the list [{"val":0},{"val":2}].
    std::string str = R"({"deviceId":"wall","cmdInfo":{"cmdType":)" + std::to_string(n_type) + R"(,"cmdId":)" +
                      std::to_string(n_id) + R"(,"reqParaList":[)";
    // The text already holds the opening part, so its length cannot tell whether a comma is due; a
    // flag does.
    bool b_first = true;
    for (const char *p : arr_vals) {
        str += std::string(b_first ? "" : ",") + "{\"val\":" + p + "}";
        b_first = false;
    }
    return str + "]}}";
}
// A layer source command: screen, layer, source type, interface, input, stream.
std::string cut(const char *s, const char *l, const char *st, const char *itf = "0", const char *in = "0",
                const char *str = "0") {
    // By position: item 1 is the screen, 2 the layer, 3 the source type, 4 the interface, 5 the
    // input and 8 the stream. The others are 0, so two commands differ only in what the caller
    // passes.
    return cmd(2, 0, {"0", s, l, st, itf, in, "0", "0", str, "0"});
}

// One configuration and what it leaves behind. The command list and the tree are filled from the
// same items but drop duplicates by different rules, so a row states both: two sources for layer 7
// can be two commands and still one layer.
struct setup_case {
    const char *p_name;
    // Applied in order, each by its own call. CLEAR is no command; it makes the next item start
    // over.
    std::vector<std::string> arr_items;  // "CLEAR": a new configuration starts
    // Only the last item's return value is checked. A command that may not be monitored is skipped
    // with 0, so its refusal shows in the count and the log; -5 is for an item without cmdInfo or
    // reqParaList.
    int32_t n_last_ret;
    // Screen commands repeat when type, id and screen agree, whatever the other items: freeze with
    // items 9, 2, 1 adds nothing after 0, 2, 0. For one layer the source type decides: after type
    // 4 a later command is dropped even with type 3, type 1 with another input counts anew, type 3
    // goes by the stream, and type 2 is kept each time.
    int32_t n_commands;   // the device's configured commands after the items
    // Screens and layers stand in the order they first appeared. Screen numbers keep 32 bits, so
    // -1 shows as 4294967295, while layer numbers keep 16, so 65537 shows as 1.
    const char *p_tree;   // its screens and their layers: "2[7,8] 5[]"
    const char *p_log;    // a record the items must write, or null
};
void PrintTo(const setup_case &st, std::ostream *p_os) { *p_os << st.p_name; }

// Not valid JSON, so it cannot be mistaken for a configured command.
const char *const CLEAR = "CLEAR";

// clang-format off
const setup_case SETUPS[] = {
    {"freeze_screen_from_item_1", {cmd(4, 1, {"3", "2", "1"})}, 0, 1, "2[]", nullptr},
    {"3d_screen_from_item_0", {cmd(4, 3, {"3", "2", "1"})}, 0, 1, "3[]", nullptr},
    {"screen_position_per_command",
     {cmd(4, 0, {"0", "10", "0"}), cmd(4, 2, {"0", "11", "0"}), cmd(4, 5, {"0", "12", "0", "0"}),
      cmd(4, 8, {"0", "13"}), cmd(4, 3, {"14", "0", "0"}), cmd(4, 4, {"15", "0", "0"}), cmd(4, 6, {"16", "0"}),
      cmd(4, 7, {"17", "0", "0"})},
     0, 8, "10[] 11[] 12[] 13[] 14[] 15[] 16[] 17[]", nullptr},
    {"screen_duplicates", {cmd(4, 1, {"0", "2", "0"}), cmd(4, 1, {"0", "5", "0"}), cmd(4, 1, {"9", "2", "1"}),
                           cmd(4, 2, {"0", "2", "0"})}, 0, 3, "2[] 5[]", nullptr},
    {"screen_above_16_bits_and_negative", {cmd(4, 1, {"0", "40000", "0"}), cmd(4, 1, {"0", "-1", "0"})}, 0, 2,
     "40000[] 4294967295[]", nullptr},
    {"layers_of_one_screen", {cut("1", "7", "2"), cut("1", "8", "2")}, 0, 2, "1[7,8]", nullptr},
    {"same_source_on_two_layers", {cut("1", "7", "1", "4", "5", "8"), cut("1", "8", "1", "4", "5", "8")}, 0, 2,
     "1[7,8]", nullptr},
    {"source_type_0_on_another_screen", {cut("1", "7", "0"), cut("2", "7", "0"), cut("1", "9", "4")}, 0, 3,
     "1[7,9] 2[7]", nullptr},
    {"source_type_0_same_layer", {cut("1", "7", "0"), cut("1", "7", "1")}, 0, 1, "1[7]", nullptr},
    {"source_type_4_same_layer", {cut("1", "7", "4"), cut("1", "7", "3", "1", "1", "1")}, 0, 1, "1[7]", nullptr},
    {"source_type_1_same_input", {cut("1", "7", "1", "4", "5", "8"), cut("1", "7", "1", "4", "5", "8")}, 0, 1,
     "1[7]", nullptr},
    {"source_type_1_other_input", {cut("1", "7", "1", "4", "5", "8"), cut("1", "7", "1", "4", "6", "8")}, 0, 2,
     "1[7]", nullptr},
    {"source_type_3_same_stream", {cut("1", "7", "3", "0", "0", "8"), cut("1", "7", "3", "2", "2", "8")}, 0, 1,
     "1[7]", nullptr},
    {"source_type_2_never_duplicate", {cut("1", "7", "2"), cut("1", "7", "2")}, 0, 2, "1[7]", nullptr},
    {"layer_id_low_16_bits", {cut("1", "65537", "2")}, 0, 1, "1[1]", nullptr},
    {"command_type_5_refused", {cmd(5, 0, {"0", "1"})}, 0, 0, "", "monitor cmd type errr :5"},
    {"command_2_1_refused", {cmd(4, 1, {"0", "1", "0"}), cmd(2, 1, {"0", "1", "2", "0", "0", "0", "0", "0", "0"})},
     0, 1, "1[]", "monitor cmd type errr :2"},
    {"missing_screen_number_refused", {cmd(4, 1, {"0"}), cmd(4, 1, {"0", "\"1\"", "0"})}, 0, 0, "",
     "monitor cmd type errr :4"},
    {"layer_source_missing_item_8_refused", {cmd(2, 0, {"0", "1", "2", "1", "0", "0", "0", "0"})}, 0, 0, "",
     "monitor cmd type errr :2"},
    {"no_cmdInfo_leaves_the_lists", {cmd(4, 1, {"0", "1", "0"}), R"({"deviceId":"wall"})"}, -5, 1, "1[]", nullptr},
    {"no_reqParaList", {cmd(4, 1, {"0", "1", "0"}), R"({"deviceId":"wall","cmdInfo":{"cmdType":4,"cmdId":1}})"},
     -5, 1, "1[]", nullptr},
    {"new_configuration_replaces",
     {cmd(4, 1, {"0", "1", "0"}), cut("1", "7", "2"), CLEAR, cmd(4, 1, {"0", "3", "0"}), cmd(4, 1, {"0", "1", "0"})},
     0, 2, "3[] 1[]", nullptr},
};
// clang-format on

std::string tree_text(const device_bind_data_stru_t &st_bind) {
    // The device record holds the driver's data through an untyped pointer, so the cast has to
    // name the type that the splicer's set-up stores there.
    const splice_monitor_info_stru_t *p_info = static_cast<const splice_monitor_info_stru_t *>(st_bind.p_monitor_info);
    std::string str;
    // "none" stands for no watch data at all and "" for watch data without screens. The refused
    // rows expect "", so the data must exist even when no command was accepted.
    if (p_info == nullptr)
        return "none";
    for (const splice_screen_info_stru_t &st_screen : p_info->screen_info) {
        // Writes the number and an opening bracket first, so a screen without layers still shows,
        // as in "2[] 5[]".
        str += (str.empty() ? "" : " ") + std::to_string(st_screen.n_screen_id) + "[";
        bool b_first = true;
        for (const splice_layer_info_stru_t &st_layer : st_screen.layer_info) {
            str += (b_first ? "" : ",") + std::to_string(st_layer.n_layer_id);
            b_first = false;
        }
        str += "]";
    }
    return str;
}

class SpliceSetup : public ::testing::TestWithParam<setup_case> {};

// Feeds the items to the set-up function, compares the list and the tree, then releases the
// device's watch data. The device record is made by hand and is not in the engine's own list.
TEST_P(SpliceSetup, ListAndTree) {
    const setup_case &st_case = GetParam();
    // The driver functions take an iterator, so even a single record has to live in a list.
    std::list<device_bind_data_stru_t> arr_monitored(1);
    device_bind_iter_t it = arr_monitored.begin();
    it->str_vi_device_id = "wall";
    it->n_device_model_id = SPLICER;
    // Raised for the first item only. Later items add to what is there, so the set-up call must
    // have lowered the flag again by itself.
    it->n_monitor_list_clear_flag = 1;
    // Searching from here on keeps the records of earlier rows out of the log check.
    size_t n_log_before = log_text().size();
    int32_t n_ret = 0;
    for (const std::string &str_item : st_case.arr_items) {
        if (str_item == CLEAR) {
            // Nothing is freed at this point; the old list and tree are replaced when the next
            // item is applied.
            it->n_monitor_list_clear_flag = 1;
            continue;
        }
        cJSON *p_item = mio_json_parse(str_item.c_str());
        ASSERT_NE(p_item, nullptr) << str_item;
        // Each call overwrites the previous return value, which leaves the last one for the check.
        n_ret = device_monitor_order_init_process_func_splice(it, p_item);
        // The item is freed before the list is examined, so the stored commands must be copies of
        // their own.
        mio_json_delete(p_item);
    }
    EXPECT_EQ(n_ret, st_case.n_last_ret);
    EXPECT_EQ(mio_json_getarraysize(it->p_monitor_list_info), st_case.n_commands);
    EXPECT_EQ(tree_text(*it), st_case.p_tree);
    if (st_case.p_log != nullptr) {
        EXPECT_NE(log_text().find(st_case.p_log, n_log_before), std::string::npos) << st_case.p_log;
    }
    // The release frees everything and forgets the applied list's label.
    order_monitor_md5_set("abc");
    // A second argument of 1 asks for the release. It answers with -65, which is the expected
    // result here and not a failure.
    EXPECT_EQ(device_monitor_process_func_splice(it, 1), -65);
    EXPECT_EQ(it->p_monitor_info, nullptr);
    EXPECT_EQ(it->p_monitor_list_info, nullptr);
    EXPECT_EQ(order_monitor_md5_get(), "");
}

INSTANTIATE_TEST_SUITE_P(Drivers, SpliceSetup, ::testing::ValuesIn(SETUPS),
                         [](const ::testing::TestParamInfo<setup_case> &info) {
                             // googletest needs each name to be unique and made of letters, digits
                             // and underscores, so a new row's p_name has to follow that.
                             return std::string(info.param.p_name);
                         });

// The configured commands are stored whole, in the order accepted.
TEST(SpliceSetupList, CommandsCopiedWhole) {
    std::list<device_bind_data_stru_t> arr_monitored(1);
    device_bind_iter_t it = arr_monitored.begin();
    it->n_monitor_list_clear_flag = 1;
    // Carries a member the driver has no use for, "extra", and a valDesc on one parameter; both
    // have to survive in the stored copy.
    const std::string str_a = R"({"deviceId":"wall","extra":[1],"cmdInfo":{"cmdType":4,"cmdId":1,"reqParaList":[{"val":0},{"val":1},{"val":1,"valDesc":"enable"}]}})";
    const std::string str_b = cut("1", "2", "3");
    for (const std::string &str : {str_a, str_b}) {
        cJSON *p_item = mio_json_parse(str.c_str());
        EXPECT_EQ(device_monitor_order_init_process_func_splice(it, p_item), 0);
        mio_json_delete(p_item);
    }
    // The comparison is by text, so str_a and str_b are written without spaces, the way the
    // unformatted printer writes them.
    EXPECT_EQ(json_text(it->p_monitor_list_info), "[" + str_a + "," + str_b + "]");
    // A null item is reported as -1000, which differs from the -5 for an item that lacks its
    // cmdInfo.
    EXPECT_EQ(device_monitor_order_init_process_func_splice(it, nullptr), -1000);
    // The watch data belongs to the hand-made record, so the test has to release it itself.
    device_monitor_process_func_splice(it, 1);
}

// A release asked for while a new configuration is being applied frees
// everything all the same.
TEST(SpliceSetupList, ReleaseDuringRebuildFreesEverything) {
    std::list<device_bind_data_stru_t> arr_monitored(1);
    device_bind_iter_t it = arr_monitored.begin();
    it->n_monitor_list_clear_flag = 1;
    cJSON *p_item = mio_json_parse(cut("1", "2", "3").c_str());
    device_monitor_order_init_process_func_splice(it, p_item);
    mio_json_delete(p_item);
    // No monitor pass has run to fill this field, so it gets a value by hand; otherwise the check
    // that the release clears it would prove nothing.
    it->p_monitor_data = mio_json_parse("[1]");
    // Marks a new configuration as being applied. An ordinary pass has to stand back while this is
    // set, but a release may not.
    g_monitor_info_init_flag = 1;
    EXPECT_EQ(device_monitor_process_func_splice(it, 0), 0) << "no pass while it is applied";
    EXPECT_EQ(device_monitor_process_func_splice(it, 1), -65);
    // The flag is global and would hold back monitor passes in later tests. The checks before it
    // are non-fatal, so this line is reached even when one of them fails.
    g_monitor_info_init_flag = 0;
    EXPECT_EQ(it->p_monitor_info, nullptr);
    EXPECT_EQ(it->p_monitor_data, nullptr);
    EXPECT_EQ(it->p_monitor_list_info, nullptr);
}

// ---- online probe ---------------------------------------------------------------------------

class SpliceProbe : public ::testing::Test {
protected:
    void SetUp() override {
        // Leaves no device from an earlier test, so the one bound next is the first in
        // device_bind_list.
        order_engine_reset();
        g_n_device_operation_flag = 1;  // the engine's state loop stays out of the way
    }
    void TearDown() override {
        // The reset happens before the flag is lowered, so the state loop stays away while it
        // runs.
        order_engine_reset();
        g_n_device_operation_flag = 0;
    }
};

// Drives one device through a series of probes and checks its state after each one. The steps
// build on each other, since the count of unanswered probes and the list of pushes carry over.
TEST_F(SpliceProbe, OnlineStateThroughAnswersSilenceAndBusyChannel) {
    fake_bind({"wall", 61, SPLICER, PACK_UART_232, 2, 1});
    device_bind_iter_t it = device_bind_list.begin();
    ASSERT_EQ(it->str_vi_device_id, "wall");
    const std::string str_probe = R"([{"cmd":"R0400","param0":0}])";
    const std::string str_state = "{\"deviceId\":\"wall\",\"state\":";
    // Picks out the pushes with code 0xF0605, whose text is the device's state, and keeps them in
    // the order they were sent.
    auto state_pushes = [] {
        std::vector<std::string> arr;
        for (const fake_push_stru_t &st : fake_sdk_link::get().pushes())
            if (st.n_code == 0xF0605)
                arr.push_back(st.str_text);
        return arr;
    };
    // The return value, state and count are those right after the step; n_pushes is the total
    // since the test began.
    struct step_stru_t {
        const char *p_answer;  // "" silent, "busy": the channel is taken
        int32_t n_ret;
        bool b_online;
        uint8_t n_count;
        size_t n_pushes;
    };
    const std::string str_ok = R"([{"ack":"Ok","cmd":"R0400","screens":[]}])";
    // One silent probe only raises the count to 1; the second takes the device offline, pushes the
    // state and sets the count back to 0. A busy channel returns -9000 and changes neither state
    // nor count, so it does not count as silence. A single good answer brings the device back
    // online.
    const step_stru_t arr_steps[] = {
        {str_ok.c_str(), 0, true, 0, 0},
        {"", -4001, true, 1, 0},
        {"busy", -9000, true, 1, 0},
        {"", -4001, false, 0, 1},
        {"busy", -9000, false, 0, 1},
        {str_ok.c_str(), 0, true, 0, 2},
    };
    for (const step_stru_t &st_step : arr_steps) {
        std::string str_answer = st_step.p_answer;
        if (str_answer == "busy") {
            // The engine's threads use the record too, hence the lock. It is released at the end
            // of this branch, before the probe is called.
            std::lock_guard<std::mutex> lock(g_device_record_lock);
            it->p_link->b_channel_free = false;
        } else if (str_answer.empty()) {
            fake_sdk_link::get().silence_uart(2, 1);
        } else {
            fake_sdk_link::get().reply_uart(2, 1, str_answer);
        }
        // The probe is called directly and waits for its outcome, so the state can be checked as
        // soon as it returns.
        EXPECT_EQ(driver_probe_state<SPLICE_PROBE>(it, 0), st_step.n_ret) << str_answer;
        {
            std::lock_guard<std::mutex> lock(g_device_record_lock);
            // Done after every step, so that a busy step does not block the one after it.
            it->p_link->b_channel_free = true;
        }
        EXPECT_EQ(it->b_online_state, st_step.b_online);
        EXPECT_EQ(it->n_online_count, st_step.n_count);
        // The state is kept twice, as a flag in the record and as an atomic value behind
        // p_device_state; the two have to agree after every step.
        EXPECT_EQ(it->p_device_state->load(), st_step.b_online ? DEVICE_ONLINE : DEVICE_OFFLINE);
        EXPECT_EQ(state_pushes().size(), st_step.n_pushes);
    }
    // Only changes are pushed: 0 for going offline and 1 for coming back. The first good answer
    // finds the device already online and pushes nothing.
    EXPECT_EQ(state_pushes(), (std::vector<std::string>{str_state + "0}", str_state + "1}"}));
    for (const fake_call_stru_t &st_call : fake_sdk_link::get().calls())
        EXPECT_EQ(st_call.str_frame, str_probe);
    // Six steps less the two with a busy channel leave four probes.
    EXPECT_EQ(fake_sdk_link::get().calls().size(), 4u) << "a busy channel sends nothing";
}

// ---- the catalogue ------------------------------------------------------------------------------

const char *const NOT_SENT = "";
const char *const OK_LIST = R"([{"valType":5,"val":0,"valDesc":"success"}])";

// One catalogue command called without the engine: the builder's half comes first, then the reply
// check's. A row with an empty str_reply stops after the first half, and its last two values are
// not looked at.
struct catalogue_case {
    const char *p_name;
    const char *p_code;
    std::string str_params;
    // -1000 stands for too few items and -18 for an item of the wrong JSON type. In both cases the
    // text stays empty.
    int32_t n_ret;
    std::string str_text;   // NOT_SENT when the builder refuses
    std::string str_reply;  // "" for no reply check
    // -2 stands for an ack or cmd that is absent or not the expected one, -3 for an answer that is
    // no array, and -5 for one that is not JSON or lacks a member the result needs.
    int32_t n_reply_ret;
    std::string str_result;  // "" when the command keeps waiting
};
void PrintTo(const catalogue_case &st, std::ostream *p_os) { *p_os << st.p_name; }

// Values are raw JSON here as well, but the items have no valType; the builders have to manage
// with val alone.
std::string vals(std::initializer_list<const char *> arr) {
    std::string str = "[";
    for (const char *p : arr)
        str += std::string(str.size() > 1 ? "," : "") + "{\"val\":" + p + "}";
    return str + "]";
}
// Each value is its own position, so the text of a long command shows directly which item went
// where. seq(21) fills items 0 to 20, just enough for W0502.
std::string seq(int n_count) {
    std::string str = "[";
    for (int n_i = 0; n_i < n_count; ++n_i)
        str += std::string(n_i ? "," : "") + "{\"val\":" + std::to_string(n_i) + "}";
    return str + "]";
}
// Enough to complete a control command. A query such as R0100 needs its data members too, so this
// bare answer gives -5 there and leaves the command waiting.
std::string ack(const char *p_code) { return std::string(R"([{"ack":"Ok","cmd":")") + p_code + "\"}]"; }

// Nineteen items. Item 10 is the name and must be a string; item 11 enables it, 12 to 14 are the
// font colour, 15 is the border width and 16 to 18 the border colour.
const std::string MVR_PARAMS =
    vals({"1", "0", "2", "1", "5", "0", "960", "540", "0", "0", "\"main\"", "1", "255", "255", "255", "2", "255", "0", "0"});
// The members do not follow the order of the items: the font colour stands before the name and its
// enable value, and the border colour before its width.
const std::string MVR_TEXT =
    R"([{"cmd":"W0802","deviceId":1,"MVRId":0,"windowId":2,"slotId":1,"srcId":5,"windowType":0,"window":{"width":960,"height":540,"x":0,"y":0},"umd":{"fontColor":{"R":255,"G":255,"B":255},"umdName":"main","umdEnable":1},"border":{"color":{"R":255,"G":0,"B":0},"borderWidth":2}}])";
// name is a number here on purpose, and usbStatus a plain number, to show that the driver does not
// check these members against the type it reports for them.
const std::string DEVICE_STATE_REPLY =
    R"([{"ack":"Ok","cmd":"R0100","deviceId":1,"modelId":2,"name":7,"status":0,"protoVersion":"1.2","MAC":"aa","volt":12,"temp":45.5,"extSignal":0,"dataVersion":3,"slotList":[{"slotId":1}],"powerList":[],"fanList":[],"genlock":{},"network":{"ip":"x"},"usbStatus":0}])";
// valType is fixed per member and does not follow the value: name keeps the number 7 under type 9,
// and usbStatus the number 0 under type 11. ack and cmd are left out of the list.
const std::string DEVICE_STATE_RESULT =
    R"([{"valType":0,"val":1,"valDesc":"deviceId"},{"valType":0,"val":2,"valDesc":"modelId"},{"valType":9,"val":7,"valDesc":"name"},{"valType":0,"val":0,"valDesc":"status"},{"valType":9,"val":"1.2","valDesc":"protoVersion"},{"valType":9,"val":"aa","valDesc":"MAC"},{"valType":0,"val":12,"valDesc":"volt"},{"valType":0,"val":45.5,"valDesc":"temp"},{"valType":0,"val":0,"valDesc":"extSignal"},{"valType":0,"val":3,"valDesc":"dataVersion"},{"valType":11,"val":[{"slotId":1}],"valDesc":"slotList"},{"valType":11,"val":[],"valDesc":"powerList"},{"valType":11,"val":[],"valDesc":"fanList"},{"valType":11,"val":{},"valDesc":"genlock"},{"valType":11,"val":{"ip":"x"},"valDesc":"network"},{"valType":11,"val":0,"valDesc":"usbStatus"}])";
// ack and cmd are right, but one missing member is enough: the check gives -5 and no partial
// result list.
const std::string SLOT_REPLY_NO_ENCODING =
    R"([{"ack":"Ok","cmd":"R0102","slotId":1,"deviceId":1,"status":0,"modelId":1,"cardType":1,"resolution":{},"interfaces":[],"linkstatus":[],"lightstatus":[],"SenderColorDepth":8,"network":{}}])";

// clang-format off
const catalogue_case CATALOGUE[] = {
    {"layer_create", "W0502", seq(21), 0,
     R"([{"cmd":"W0502","screenId":0,"deviceId":1,"general":{"name":2,"sizeType":3,"type":4,"isBackground":5,"Freeze":6,"flipType":7,"lock":8},"source":{"slotId":9,"sourceType":10,"inputId":11,"interfaceType":12,"cropId":13,"streamId":14,"connectCapacity":15,"templateId":16},"window":{"width":17,"height":18,"x":19,"y":20}}])",
     ack("W0502"), 0, OK_LIST},
    {"layer_create_20_items", "W0502", seq(20), -1000, NOT_SENT, "", 0, ""},
    {"layer_close", "W0503", vals({"1", "0", "2"}), 0, R"([{"cmd":"W0503","screenId":1,"deviceId":0,"layerId":2}])",
     ack("W0503"), 0, OK_LIST},
    {"layer_flip_layer_first", "W0504", vals({"3", "1", "0", "2"}), 0,
     R"([{"cmd":"W0504","layerId":3,"screenId":1,"deviceId":0,"flipType":2}])", ack("W0504"), 0, OK_LIST},
    {"layer_window", "W0505", vals({"1", "0", "1920", "1080", "-5", "2.7"}), 0,
     R"([{"cmd":"W0505","screenId":1,"deviceId":0,"width":1920,"height":1080,"x":-5,"y":2}])",
     R"([{"ack":"Ok","cmd":"W0505"}])", 0, OK_LIST},
    {"layer_order", "W0508", vals({"1", "0", "2", "1"}), 0,
     R"([{"cmd":"W0508","screenId":1,"deviceId":0,"layerId":2,"layersZOrderAct":1}])", ack("W0506"), -2, ""},
    {"preset_info", "R0600", vals({"1", "2"}), 0, R"([{"cmd":"R0600","param0":1,"param1":2}])",
     R"([{"ack":"Ok","cmd":"R0600","deviceId":1,"screenId":0,"presets":[]}])", 0,
     R"([{"valType":0,"val":1,"valDesc":"deviceId"},{"valType":0,"val":0,"valDesc":"screenId"},{"valType":11,"val":[],"valDesc":"presets"}])"},
    {"preset_info_without_presets", "R0600", vals({"1", "2"}), 0, R"([{"cmd":"R0600","param0":1,"param1":2}])",
     R"([{"ack":"Ok","cmd":"R0600","deviceId":1,"screenId":0}])", -5, ""},
    {"preset_delete", "W0603", vals({"1", "0", "3"}), 0, R"([{"cmd":"W0603","presetId":1,"screenId":0,"deviceId":3}])",
     ack("W0603"), 0, OK_LIST},
    {"preset_create", "W0602", vals({"1", "0", "3"}), 0, R"([{"cmd":"W0602","screenId":1,"deviceId":0,"presetId":3}])",
     R"([{"ack":"OK","cmd":"W0602"}])", -2, ""},
    {"device_state", "R0100", vals({"1"}), 0, R"([{"cmd":"R0100","param0":1}])", DEVICE_STATE_REPLY, 0,
     DEVICE_STATE_RESULT},
    {"device_state_empty_reply", "R0100", vals({"2.9"}), 0, R"([{"cmd":"R0100","param0":2}])", ack("R0100"), -5, ""},
    {"slot_info", "R0102", vals({"1", "2"}), 0, R"([{"cmd":"R0102","param0":1,"param1":2}])", SLOT_REPLY_NO_ENCODING,
     -5, ""},
    {"slot_info_one_item", "R0102", vals({"1"}), -1000, NOT_SENT, "", 0, ""},
    {"interface_info_table_order", "R0103", vals({"1", "2", "3"}), 0,
     R"([{"cmd":"R0103","param0":1,"param1":2,"param2":3}])",
     R"([{"ack":"Ok","cmd":"R0103","functionType":0,"iSignal":1,"interfaceType":3,"slotId":2,"deviceId":1,"interfaceId":5}])",
     0,
     R"([{"valType":0,"val":5,"valDesc":"interfaceId"},{"valType":0,"val":1,"valDesc":"deviceId"},{"valType":0,"val":2,"valDesc":"slotId"},{"valType":0,"val":3,"valDesc":"interfaceType"},{"valType":0,"val":1,"valDesc":"iSignal"},{"valType":0,"val":0,"valDesc":"functionType"}])"},
    {"interface_info_answer_of_another", "R0103", vals({"1", "2", "3"}), 0,
     R"([{"cmd":"R0103","param0":1,"param1":2,"param2":3}])", ack("R0102"), -2, ""},
    {"factory_reset", "W010B", vals({"1", "0"}), 0, R"([{"cmd":"W010B","deviceId":1,"type":0}])",
     R"([{"ack":"Ok","cmd":"W010B","extra":1}])", 0, OK_LIST},
    {"factory_reset_string", "W010B", vals({"\"1\"", "0"}), -18, NOT_SENT, "", 0, ""},
    {"crop", "W0207", vals({"2", "1", "3", "\"left\"", "960", "1080", "0", "0"}), 0,
     R"([{"cmd":"W0207","inputId":2,"deviceId":1,"cropId":3,"name":"left","width":960,"height":1080,"x":0,"y":0}])",
     R"({"ack":"Ok","cmd":"W0207"})", -3, ""},
    {"crop_name_a_number", "W0207", vals({"2", "1", "3", "5", "960", "1080", "0", "0"}), -18, NOT_SENT, "", 0, ""},
    {"crop_seven_items", "W0207", vals({"2", "1", "3", "\"left\"", "960", "1080", "0"}), -1000, NOT_SENT, "", 0, ""},
    {"mvr_create", "W0802", MVR_PARAMS, 0, MVR_TEXT, ack("W0802"), 0, OK_LIST},
    {"mvr_create_umd_enable_string", "W0802",
     vals({"1", "0", "2", "1", "5", "0", "960", "540", "0", "0", "\"main\"", "\"1\"", "255", "255", "255", "2", "255", "0", "0"}),
     -18, NOT_SENT, "", 0, ""},
    {"mvr_delete", "W0803", vals({"1", "0", "2"}), 0, R"([{"cmd":"W0803","deviceId":1,"MVRId":0,"windowId":2}])", "[]",
     -2, ""},
    {"mvr_move", "W0804", vals({"1", "0", "2", "6", "0", "480", "270", "960", "0"}), 0,
     R"([{"cmd":"W0804","deviceId":1,"MVRId":0,"windowId":2,"srcId":6,"windowType":0,"window":{"width":480,"height":270,"x":960,"y":0}}])",
     ack("W0802"), -2, ""},
    {"mvr_move_not_json", "W0804", vals({"1", "0", "2", "6", "0", "480", "270", "960", "0"}), 0,
     R"([{"cmd":"W0804","deviceId":1,"MVRId":0,"windowId":2,"srcId":6,"windowType":0,"window":{"width":480,"height":270,"x":960,"y":0}}])",
     "[{", -5, ""},
};
// clang-format on

class SpliceCatalogue : public ::testing::TestWithParam<catalogue_case> {};

// Finds the row by its code, builds the text from the parameters, then hands the same pack and a
// made-up answer to the reply check.
TEST_P(SpliceCatalogue, TextAndReply) {
    const catalogue_case &st_case = GetParam();
    const splice_catalogue_stru_t *p_row = nullptr;
    for (uint32_t n_i = 0; n_i < n_splice_command_catalogue; ++n_i)
        if (std::string(splice_command_catalogue[n_i].p_code) == st_case.p_code)
            p_row = &splice_command_catalogue[n_i];
    ASSERT_NE(p_row, nullptr);
    // Both the sent pack and the received data live in one-element lists, because the reply check
    // takes list iterators.
    std::list<send_pack_data_stru_t> arr_sent(1);
    send_pack_data_stru_t &st_pack = arr_sent.front();
    cJSON *p_params = mio_json_parse(st_case.str_params.c_str());
    ASSERT_NE(p_params, nullptr);
    EXPECT_EQ(p_row->get_data_process_func(&st_pack, p_params), st_case.n_ret);
    // The parameters are freed before the text is compared, so the pack may not depend on them.
    mio_json_delete(p_params);
    EXPECT_EQ(st_pack.str_data_buf, st_case.str_text);
    // The length is the text's own, without a terminating zero, and stays 0 when the builder
    // refuses.
    EXPECT_EQ(st_pack.n_pack_len, st_case.str_text.size());
    if (st_case.str_reply.empty())
        return;
    // No engine has queued this pack, so the waiting state is set by hand. The reply check then
    // either changes it to success or has to leave it alone.
    st_pack.e_result = PACK_MATCH_WAIT;
    std::list<unpack_func_process_stru_t> arr_recv(1);
    arr_recv.front().str_data_buf = st_case.str_reply;
    EXPECT_EQ(p_row->unpack_process_func(arr_sent.begin(), arr_recv.begin()), st_case.n_reply_ret);
    // A failed check leaves the command waiting and without a result list, whatever its return
    // value.
    EXPECT_EQ(st_pack.e_result, st_case.str_result.empty() ? PACK_MATCH_WAIT : PACK_MATCH_SUCCEES);
    EXPECT_EQ(json_text(st_pack.p_result_data), st_case.str_result);
    // With no engine to take over the result list, the test frees it.
    mio_json_delete(st_pack.p_result_data);
}

INSTANTIATE_TEST_SUITE_P(Drivers, SpliceCatalogue, ::testing::ValuesIn(CATALOGUE),
                         [](const ::testing::TestParamInfo<catalogue_case> &info) {
                             return std::string(info.param.p_name);
                         });

// Byte counts of the examples.
TEST(SpliceCatalogueSizes, ExampleLengths) {
    // The lengths are counted by hand and do not come from another expected text.
    // [{"cmd":"R0100","param0":1}] has 28 bytes, and each further one-digit parameter such as
    // ,"param1":2 adds 11, which gives 39 for R0102 and 50 for R0103.
    struct {
        const char *p_code;
        std::string str_params;
        size_t n_len;
    } arr[] = {
        {"R0100", vals({"1"}), 28},
        {"R0102", vals({"1", "2"}), 39},
        {"R0103", vals({"1", "2", "3"}), 50},
        {"W010B", vals({"1", "0"}), 39},
        {"W0207", vals({"2", "1", "3", "\"left\"", "960", "1080", "0", "0"}), 105},
        {"W0802", MVR_PARAMS, 271},
        {"W0803", vals({"1", "0", "2"}), 53},
        {"W0804", vals({"1", "0", "2", "6", "0", "480", "270", "960", "0"}), 128},
    };
    for (const auto &st : arr) {
        for (uint32_t n_i = 0; n_i < n_splice_command_catalogue; ++n_i) {
            if (std::string(splice_command_catalogue[n_i].p_code) != st.p_code)
                continue;
            // A new pack for each command, so its length cannot be left over from the one before.
            send_pack_data_stru_t st_pack;
            cJSON *p_params = mio_json_parse(st.str_params.c_str());
            EXPECT_EQ(splice_command_catalogue[n_i].get_data_process_func(&st_pack, p_params), 0);
            mio_json_delete(p_params);
            EXPECT_EQ(st_pack.n_pack_len, st.n_len) << st.p_code;
        }
    }
}

}  // namespace
