// The rule documents in-process: what the threshold and trigger-list routes
// store in memory and in their files, and what the start-up loads take back.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "board_paths.h"
#include "device.h"
#include "mio_json.h"
#include "order.h"
#include "rule_records.h"
#include "test_board.h"

namespace {

const std::string THRESHOLD_FILE = BP_CONF_DIR "device/threshold_value_list.json";
const std::string TRIGGER_FILE = BP_CONF_DIR "trigger/vi_trigger_list.json";

// The expected answer of a rule route that returns no data. The message stays "ok" for error codes
// as well, so the code alone tells success from failure.
std::string ok(int32_t n_code) { return R"({"data":[],"code":)" + std::to_string(n_code) + R"(,"message":"ok"})"; }

// Gives the permission bits, or 0 when stat fails. A missing file therefore fails a comparison
// with 0600.
uint32_t file_mode(const std::string &str_file) {
    struct stat st {};
    return ::stat(board_path(str_file).c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

std::string stored(const std::string &str_file) {
    std::string str_path = board_path(str_file);
    return file_exists(str_path) ? read_file(str_path) : "<none>";
}

// ---- threshold rules ---------------------------------------------------------------

std::string condition(const std::string &str_id, const std::string &str_extra = "",
                      const std::string &str_cmd_id = "1") {
    // str_cmd_id goes in as raw JSON: 1 gives a number, while a quoted "1" gives a text and so a
    // wrongly typed member. The value is sent as text, and with value type 10 "25.5" is stored as
    // a float.
    return R"({"deviceId":"sensor","thresholdId":")" + str_id + R"(","cmdType":0,"cmdId":)" + str_cmd_id +
           R"(,"compare":2,"valueType":10,"value":"25.5")" + str_extra + "}";
}

std::string rule(const std::string &str_id, const std::string &str_enable = "1",
                 const std::string &str_conds = "", const std::string &str_time = "5", bool b_logic = true) {
    // An empty string means the default of one condition, t1. A caller who wants an empty array
    // has to pass "[]".
    std::string str_conds_json = str_conds.empty() ? "[" + condition("t1") + "]" : str_conds;
    // Number members are inserted unquoted, so a caller can pass quoted text to break their type.
    // With b_logic false the member "logicFunc" is left out, which the threshold create treats
    // differently from a wrong type: a missing member stops it with -5, a wrong type drops that
    // rule with -1.
    return R"({"isEnable":)" + str_enable + R"(,"triggerId":")" + str_id + R"(","triggeringTime":)" + str_time +
           R"(,"triggerName":"n")" + (b_logic ? R"(,"logicFunc":"t1")" : "") +
           R"(,"eventList":[{"eventName":"e"}],"thresholdInfo":)" + str_conds_json + "}";
}

std::string threshold_doc(const std::string &str_key, const std::vector<std::string> &arr_rules) {
    std::string str = R"({"key":")" + str_key + R"(","data":[)";
    for (size_t n_i = 0; n_i < arr_rules.size(); ++n_i)
        str += (n_i ? "," : "") + arr_rules[n_i];
    return str + "]}";
}

// Runs a route handler and returns its answer text. The handler's return value is ignored, because
// the result code is part of the text that is checked.
std::string call(int32_t (*fn)(const std::string &, std::string *), const std::string &str_body) {
    std::string str_answer;
    fn(str_body, &str_answer);
    return str_answer;
}

// Sums up each rule in memory as id:enable:number of conditions, so "e:2:0" is a rule kept without
// conditions. It takes the list lock, and one thread must not lock a std::mutex twice, so it must
// not be called inside a block that already holds the lock.
std::vector<std::string> rule_ids() {
    std::vector<std::string> arr;
    std::lock_guard<std::mutex> guard(g_conditional_trigger_list_lock);
    for (const conditional_trigger_stru_t &st : g_conditional_trigger_list)
        arr.push_back(st.str_trigger_id + ":" + std::to_string(st.n_enable) + ":" +
                      std::to_string(st.threshold_list.size()));
    return arr;
}

// The rule lists and files outlive a single test, so each test starts from the state the clear
// routes leave. TearDown repeats the same steps and leaves nothing behind for the next test.
class RuleDocuments : public ::testing::Test {
  protected:
    void SetUp() override {
        call(Device::set_threshold_clear, "");
        call(Device::set_trigger_list_clear, "");
    }
    void TearDown() override { SetUp(); }
};

TEST_F(RuleDocuments, ThresholdCreateAppendsDropsAndStops) {
    // A third rule without "logicFunc" stops the create: the first two stay,
    // the key is replaced, the file is not written.
    EXPECT_EQ(call(Device::order_device_threshold_value_set,
                   threshold_doc("k1", {rule("a"), rule("b"), rule("c", "1", "", "5", false)})),
              ok(-5));
    EXPECT_EQ(rule_ids(), (std::vector<std::string>{"a:1:1", "b:1:1"}));
    EXPECT_EQ(call(Device::get_threshold_key, ""), R"({"data":[{"key":"k1"}],"code":0,"message":"ok"})");
    EXPECT_EQ(stored(THRESHOLD_FILE), "<none>");

    // Wrongly typed members drop their rule or condition (-1); the whole
    // document is written (0600) and appended to what is there.
    std::string str_doc = threshold_doc(
        "k2", {rule("text", "\"1\""), rule("neg", "1", "", "-1"),
               rule("d", "1", "[" + condition("t1", "", "\"1\"") + "," + condition("t2") + "]"),
               rule("nan", "1", "[" + condition("t1", "") + "]"),
               rule("e", "2", "[" + condition("t1").replace(condition("t1").find("25.5"), 4, "abc") + "]")});
    EXPECT_EQ(call(Device::order_device_threshold_value_set, str_doc), ok(-1));
    // Two rules from the first call plus three of the five sent now. "text" has a quoted isEnable
    // and "neg" a time of -1, so both are dropped. "d" loses t1 for its quoted cmdId and keeps t2.
    // "e" loses its one condition because "abc" is no number, but stays as a rule.
    EXPECT_EQ(rule_ids(), (std::vector<std::string>{"a:1:1", "b:1:1", "d:1:1", "nan:1:1", "e:2:0"}));
    EXPECT_EQ(file_mode(THRESHOLD_FILE), 0600u);
    {
        std::lock_guard<std::mutex> guard(g_conditional_trigger_list_lock);
        const conditional_trigger_stru_t &st_d = *std::next(g_conditional_trigger_list.begin(), 2);
        // The triggeringTime of 5 is stored multiplied by 1000.
        EXPECT_EQ(st_d.n_trigger_poll_time, 5000u);
        EXPECT_EQ(st_d.threshold_list[0].str_id, "t2");
        EXPECT_FLOAT_EQ(st_d.threshold_list[0].st_threshold_value.st_data.f_data, 25.5f);
        EXPECT_EQ(st_d.threshold_list[0].n_compare_type, 2);
        EXPECT_EQ(st_d.str_logic_list, "t1");  // still names the dropped condition
    }
    mio_json *p_file = mio_json_fromfile(board_path(THRESHOLD_FILE).c_str());
    // The file holds the second document as sent, dropped rules included, so it has five entries
    // while memory took three of them.
    EXPECT_EQ(mio_json_getarraysize(mio_json_getobjectitem(p_file, "data")), 5);
    mio_json_delete(p_file);

    // The load takes the file's rules back, dropping the same ones.
    {
        // Memory is emptied by hand because set_threshold_clear would also remove the file that
        // the load has to read. Each record goes through rule_threshold_release before clear()
        // destroys it.
        std::lock_guard<std::mutex> guard(g_conditional_trigger_list_lock);
        for (conditional_trigger_stru_t &st : g_conditional_trigger_list)
            rule_threshold_release(&st);
        g_conditional_trigger_list.clear();
    }
    EXPECT_EQ(threshold_value_start_init(), -1);
    // "a" and "b" are gone, since the first create stopped before it wrote a file.
    EXPECT_EQ(rule_ids(), (std::vector<std::string>{"d:1:1", "nan:1:1", "e:2:0"}));

    // A text value stays a text for kind 9.
    EXPECT_EQ(call(Device::order_device_threshold_value_set,
                   threshold_doc("k3", {rule("s", "1", "[" + condition("t1").replace(
                                                             condition("t1").find("\"valueType\":10"), 14,
                                                             "\"valueType\":9") + "]")})),
              ok(0));
    {
        std::lock_guard<std::mutex> guard(g_conditional_trigger_list_lock);
        // The new rule was appended, so it is the last one. With value type 9 the same "25.5" is
        // found in str_data, where type 10 put a number in f_data.
        EXPECT_EQ(g_conditional_trigger_list.back().threshold_list[0].st_threshold_value.st_data.str_data, "25.5");
    }
    // Text that does not parse gives -5. A key that is a number or a data member that is an object
    // gives -18.
    EXPECT_EQ(call(Device::order_device_threshold_value_set, "{nope"), ok(-5));
    EXPECT_EQ(call(Device::order_device_threshold_value_set, R"({"key":1,"data":[]})"), ok(-18));
    EXPECT_EQ(call(Device::order_device_threshold_value_set, R"({"key":"k","data":{}})"), ok(-18));
}

TEST_F(RuleDocuments, ThresholdSwitchAndClear) {
    // The create accepts the repeated id "a", so the switch below has two candidates for it.
    ASSERT_EQ(call(Device::order_device_threshold_value_set, threshold_doc("k", {rule("a"), rule("a"), rule("b")})),
              ok(0));
    std::string str_file = stored(THRESHOLD_FILE);
    // Each case runs on the state left by the one before. Just the fifth changes a rule: its first
    // entry has a quoted isEnable and yields -1, but the second entry is still applied and
    // disables "a". An unknown id gives -3, as does an empty array.
    const std::pair<const char *, int32_t> arr_cases[] = {
        {"[]", -3}, {"{}", -18}, {"x", -5}, {R"([{"isEnable":0,"triggerId":"zz"}])", -3},
        {R"([{"isEnable":"0","triggerId":"b"},{"isEnable":0,"triggerId":"a"}])", -1},
        {R"([{"triggerId":"b"}])", -5},
    };
    for (const auto &st_case : arr_cases)
        EXPECT_EQ(call(Device::order_device_threshold_switch, st_case.first), ok(st_case.second)) << st_case.first;
    EXPECT_EQ(rule_ids(), (std::vector<std::string>{"a:0:1", "a:1:1", "b:1:1"}));  // the first "a" only
    EXPECT_EQ(stored(THRESHOLD_FILE), str_file);  // memory only

    EXPECT_EQ(call(Device::set_threshold_clear, ""), ok(0));
    EXPECT_TRUE(rule_ids().empty());
    EXPECT_EQ(call(Device::get_threshold_key, ""), R"({"data":[{"key":""}],"code":0,"message":"ok"})");
    EXPECT_EQ(stored(THRESHOLD_FILE), "<none>");
    // With no file there is nothing to load, and that counts as success.
    EXPECT_EQ(threshold_value_start_init(), 0);
}

// ---- trigger lists -----------------------------------------------------------------

std::string sensor_cond(const std::string &str_id, const std::string &str_value = "\"25\"",
                        const std::string &str_kind = "8") {
    // str_value is raw JSON, so the default passes 25 as a quoted text. Value type 8 turns it into
    // a float, while type 9 keeps it as text.
    return R"({"logicId":")" + str_id + R"(","triggerPara":{"triggerPortType":6,"paraInfo":{"deviceId":"sensor",)"
           R"("cmdType":0,"cmdId":2,"compare":4,"valueType":)" + str_kind + R"(,"value":)" + str_value + "}}}";
}

// str_extra carries "isSubstr" by default. Passing an empty string leaves that member out, which
// gives a condition that the create and the load refuse for type 0.
std::string port_cond(const std::string &str_id, int n_type, const std::string &str_extra = R"(,"isSubstr":0)") {
    return R"({"logicId":")" + str_id + R"(","triggerPara":{"triggerPortType":)" + std::to_string(n_type) +
           R"(,"paraInfo":{"para1":"20260101 000000","para2":"20261231"},"triggerPortMode":1,)"
           R"("triggerPortId":25857,"Data":"QUI=")" + str_extra + "}}";
}

std::string trigger_list(const std::string &str_id, const std::string &str_conds,
                         const std::string &str_enable = "1", bool b_events = true, bool b_logic = true) {
    return R"({"isEnable":)" + str_enable + R"(,"triggerId":")" + str_id + R"(","triggeringTime":5,)"
           R"("triggerName":"n")" + (b_logic ? R"(,"logicFunc":"a && b")" : "") +
           (b_events ? R"(,"eventList":[])" : "") + R"(,"triggerList":[)" + str_conds + "]}";
}

std::string trigger_doc(const std::string &str_key, const std::vector<std::string> &arr_lists) {
    return threshold_doc(str_key, arr_lists);
}

std::vector<std::string> list_ids() {
    std::vector<std::string> arr;
    std::lock_guard<std::mutex> guard(g_trigger_list_lock);
    for (const trigger_list_stru_t &st : g_trigger_list)
        arr.push_back(st.str_trigger_id + ":" + std::to_string(st.n_enable) + ":" +
                      std::to_string(st.threshold_list.size()));
    return arr;
}

size_t map_entries() {
    std::lock_guard<std::mutex> guard(g_trigger_peripheral_list_map_lock);
    return g_trigger_peripheral_map_list.size();
}

TEST_F(RuleDocuments, TriggerListCreateReplacesOnlyWithAGoodSet) {
    std::string str_good = trigger_doc(
        "v1", {trigger_list("l1", sensor_cond("a") + "," + port_cond("b", 0)),
               trigger_list("l2", port_cond("a", 3) + "," + port_cond("b", 4) + "," + sensor_cond("c", "\"x\"", "9"))});
    ASSERT_EQ(call(Device::trigger_list_create, str_good), ok(0));
    EXPECT_EQ(list_ids(), (std::vector<std::string>{"l1:1:2", "l2:1:3"}));
    // One entry per port condition: one in l1 and two in l2. Sensor conditions add none, which is
    // why the count is 0 once the sensor-only list "m" is stored below.
    EXPECT_EQ(map_entries(), 3u);
    EXPECT_EQ(file_mode(TRIGGER_FILE), 0600u);
    {
        std::lock_guard<std::mutex> guard(g_trigger_list_lock);
        const trigger_list_stru_t &st_l1 = g_trigger_list.front();
        EXPECT_EQ(st_l1.n_sensor_flag, 1);
        EXPECT_EQ(st_l1.n_peripheral_flag, 1);
        EXPECT_EQ(st_l1.n_trigger_poll_time, 5000u);
        EXPECT_FLOAT_EQ(st_l1.threshold_list[0].st_threshold_value.st_data.f_data, 25.0f);
        EXPECT_EQ(st_l1.threshold_list[1].st_peripheral_info.n_com_interface_id, 25857u);
        // The port record carries the id of its list, not the id "b" of its condition.
        EXPECT_EQ(st_l1.threshold_list[1].st_peripheral_info.str_trigger_id, "l1");
        EXPECT_EQ(g_trigger_list.back().threshold_list[1].st_peripheral_info.n_com_interface_id, 0u);  // CAN
        EXPECT_EQ(g_trigger_list.back().threshold_list[2].st_threshold_value.st_data.str_data, "x");
    }
    std::string str_file = stored(TRIGGER_FILE);

    // Faulty documents change nothing: memory, key and file stay.
    const std::pair<std::string, int32_t> arr_bad[] = {
        {"not json", -5},
        {R"({"key":"v2"})", -5},
        {R"({"key":7,"data":[]})", -18},
        {trigger_doc("v2", {trigger_list("n1", sensor_cond("a")), trigger_list("n2", sensor_cond("a"), "1", true, false)}), -5},
        {trigger_doc("v2", {trigger_list("n1", sensor_cond("a"), "\"1\"")}), -1},
        {trigger_doc("v2", {trigger_list("n1", sensor_cond("a", "\"warm\""))}), -1},
        {trigger_doc("v2", {trigger_list("n1", port_cond("b", 0, ""))}), -5},
        {R"({"key":"v2","data":[{"isEnable":1,"triggerId":"x","triggeringTime":-3,"triggerName":"n",)"
         R"("logicFunc":"a","eventList":[],"triggerList":[]}]})", -1},
        {R"({"key":"v2","data":[{"isEnable":1,"triggerId":"x","triggeringTime":1,"triggerName":"n",)"
         R"("logicFunc":"a","eventList":[],"triggerList":{}}]})", -18},
    };
    // A fault anywhere refuses the whole document: in the fourth case n1 is well formed, but n2
    // lacks "logicFunc", and n1 is not stored either. The threshold create differs here, since it
    // keeps the rules that came before the fault. No backup may appear, because one is made when a
    // good set replaces a stored file.
    for (const auto &st_case : arr_bad) {
        EXPECT_EQ(call(Device::trigger_list_create, st_case.first), ok(st_case.second)) << st_case.first;
        EXPECT_EQ(list_ids(), (std::vector<std::string>{"l1:1:2", "l2:1:3"})) << st_case.first;
        EXPECT_EQ(map_entries(), 3u);
        EXPECT_EQ(stored(TRIGGER_FILE), str_file);
        EXPECT_EQ(stored(TRIGGER_FILE + ".bak"), "<none>");
    }
    EXPECT_EQ(call(Device::get_trigger_list_key, ""), R"({"data":[{"key":"v1"}],"code":0,"message":"ok"})");

    // A good one replaces the set in one write: the new file, the replaced one as backup.
    ASSERT_EQ(call(Device::trigger_list_create, trigger_doc("v3", {trigger_list("m", sensor_cond("a"))})), ok(0));
    EXPECT_EQ(list_ids(), (std::vector<std::string>{"m:1:1"}));
    EXPECT_EQ(map_entries(), 0u);
    // The backup is the text of the first good file, unchanged by the refused documents in
    // between.
    EXPECT_EQ(stored(TRIGGER_FILE + ".bak"), str_file);
    EXPECT_NE(stored(TRIGGER_FILE).find("\"v3\""), std::string::npos);
}

TEST_F(RuleDocuments, TriggerListEmptySetSwitchReadAndClear) {
    EXPECT_EQ(call(Device::get_trigger_list_info, ""), ok(0));
    // An empty set stores its key and file; the next create keeps it as backup.
    ASSERT_EQ(call(Device::trigger_list_create, R"({"key":"e","data":[]})"), ok(0));
    ASSERT_EQ(call(Device::trigger_list_create,
                   trigger_doc("two", {trigger_list("x", sensor_cond("a")), trigger_list("x", sensor_cond("a"))})),
              ok(0));
    EXPECT_NE(stored(TRIGGER_FILE + ".bak").find("\"e\""), std::string::npos);

    std::string str_file = stored(TRIGGER_FILE);
    // The first "x" is enabled already, so the request changes nothing and still succeeds.
    EXPECT_EQ(call(Device::trigger_list_switch, R"({"triggerId":"x","isEnable":1})"), ok(0));
    EXPECT_EQ(stored(TRIGGER_FILE), str_file);  // no change, no write
    EXPECT_EQ(call(Device::trigger_list_switch, R"({"triggerId":"y","isEnable":0})"), ok(-3));
    EXPECT_EQ(call(Device::trigger_list_switch, R"([1])"), ok(-18));
    EXPECT_EQ(call(Device::trigger_list_switch, R"({"triggerId":"x","isEnable":"0"})"), ok(-1));
    EXPECT_EQ(call(Device::trigger_list_switch, R"({"triggerId":"x"})"), ok(-5));
    EXPECT_EQ(call(Device::trigger_list_switch, R"({"triggerId":"x","isEnable":0})"), ok(0));
    EXPECT_EQ(list_ids(), (std::vector<std::string>{"x:0:1", "x:1:1"}));  // the first in memory
    mio_json *p_file = mio_json_fromfile(board_path(TRIGGER_FILE).c_str());
    mio_json *p_data = mio_json_getobjectitem(p_file, "data");
    EXPECT_EQ(mio_json_getobjectitemint(mio_json_getarrayitem(p_data, 0), "isEnable"), 0);
    EXPECT_EQ(mio_json_getobjectitemint(mio_json_getarrayitem(p_data, 1), "isEnable"), 0);  // both in the file
    mio_json_delete(p_file);
    EXPECT_NE(call(Device::get_trigger_list_info, "").find(R"({"data":[{"key":"two","data":[)"), std::string::npos);

    EXPECT_EQ(call(Device::set_trigger_list_clear, ""), ok(0));
    EXPECT_TRUE(list_ids().empty());
    EXPECT_EQ(stored(TRIGGER_FILE), "<none>");
    EXPECT_EQ(stored(TRIGGER_FILE + ".bak"), "<none>");
    EXPECT_EQ(call(Device::get_trigger_list_key, ""), R"({"data":[{"key":""}],"code":0,"message":"ok"})");
}

TEST_F(RuleDocuments, TriggerListLoadSkipsAndStops) {
    struct load_case {
        std::string str_doc;
        std::vector<std::string> arr_loaded;
        int32_t n_code;
    };
    const load_case arr_cases[] = {
        // A list member of the wrong type skips the list.
        {trigger_doc("k", {trigger_list("a", sensor_cond("x")), trigger_list("b", sensor_cond("x"), "\"1\""),
                           trigger_list("c", sensor_cond("x"))}),
         {"a:1:1", "c:1:1"}, -1},
        // A missing one stops the load.
        {trigger_doc("k", {trigger_list("a", sensor_cond("x")), trigger_list("b", sensor_cond("x"), "1", false),
                           trigger_list("c", sensor_cond("x"))}),
         {"a:1:1"}, -5},
        // A refused port condition or a wrongly typed sensor value skips the condition.
        {trigger_doc("k", {trigger_list("a", port_cond("p", 0, "") + "," + sensor_cond("x", "\"hot\"") + "," +
                                                 sensor_cond("y"))}),
         {"a:1:1"}, -1},
    };
    for (const load_case &st_case : arr_cases) {
        // Key, lists and file of the previous case are cleared, so the result comes from this
        // case's document alone.
        call(Device::set_trigger_list_clear, "");
        // The document is written straight to disk, since the create route stores nothing when it
        // finds such faults. The directory may not exist yet, and create_directories accepts one
        // that does.
        std::filesystem::create_directories(board_path(BP_CONF_DIR "trigger"));
        write_file(board_path(TRIGGER_FILE), st_case.str_doc);
        EXPECT_EQ(trigger_list_start_init(), st_case.n_code) << st_case.str_doc;
        // In the third case the list keeps one of its three conditions: the port condition lacks
        // "isSubstr", "hot" is no number, and "y" remains.
        EXPECT_EQ(list_ids(), st_case.arr_loaded) << st_case.str_doc;
        // The key is taken over even when the load stopped early with -5.
        EXPECT_EQ(call(Device::get_trigger_list_key, ""), R"({"data":[{"key":"k"}],"code":0,"message":"ok"})");
    }
}

}  // namespace

// The board root has to be set before a test runs, because the tests reach their files through
// board_path. The path constants above are initialised before main, but they hold unresolved paths
// that go through board_path at each use.
int main(int argc, char **argv) {
    use_fresh_board_root();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
