// Trigger lists and panel buttons in-process: the data test of both
// matchers, the intake and evaluation of port, IO, reading and time
// conditions one pass at a time on a settable clock (local time fixed to
// UTC), and the button routes and runner, with the order engine's scripted
// SDK link and push recorder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>

#include "board_paths.h"
#include "dcs_central_ctrl.pb.h"
#include "device.h"
#include "interface_port.h"
#include "json_answer.h"
#include "mio_json.h"
#include "order_fake.h"
#include "rule_button.h"
#include "rule_engine.h"
#include "rule_peripheral.h"
#include "rule_trigger_eval.h"
#include "rule_value_store.h"
#include "test_board.h"
#include "trigger.h"

namespace {

// Test data is written as spaced hex and goes into the "Data" member as base64, the form in which
// the rule documents carry their byte patterns.
std::string b64(const std::string &str_hex) { return interface_base64_encode(hex_bytes(str_hex)); }

// ---- the data test ----------------------------------------------------------------

TEST(RuleDataMatch, OneTableForBothMatchers) {
    // Threshold objects: range 2..3 "type" 2 (>) 255; 2..3 == 0x1234; 1..5 == 0x04030206.
    const std::string gt255 = R"("dataType":0,"threshold":{"isEnabled":1,"value":255,"type":2,"serialStart":2,"serialEnd":3})";
    // 4660 is 0x1234. The range counts bytes from 1 with both ends included and reads the lowest
    // byte first, so the bytes 01 34 12 FF meet it: positions 2 and 3 hold 34 12.
    const std::string eq1234 = R"("dataType":0,"threshold":{"isEnabled":1,"value":4660,"type":4,"serialStart":2,"serialEnd":3})";
    // One set of inputs with two expected outcomes, because the two matchers share their code but
    // differ on purpose in substring mode, in the != comparison and in how they read "isEnabled".
    struct row {
        const char *p_pattern;
        bool b_substr;
        std::string str_extra;  // members beside "Data"
        const char *p_bytes;
        bool b_lists;     // trigger-list condition met
        bool b_triggers;  // trigger met (no substring there)
    };
    // In range mode the bytes outside the range must still equal the pattern and the total lengths
    // must agree. With gt255, AA 00 01 BB CC reads 0x0100 = 256 and matches, AA FF 00 BB CC reads
    // 255 and does not, and AB as the first byte fails before the value can count. A malformed
    // threshold, such as a start of 0 or a value given as text, is a miss, while a threshold that
    // is not enabled leaves the plain comparison.
    const row arr_rows[] = {
        {"01 02 03", false, "", "01 02 03", true, true},
        {"01 02 03", false, "", "01 02 03 04", false, false},
        {"01 02 03", false, "", "01 02 04", false, false},
        {"01 02", true, "", "00 01 02 03", true, false},
        {"01 02", true, "", "01", false, false},  // shorter than the pattern
        {"", true, "", "AA BB", true, false},      // an empty pattern is everywhere
        {"", false, "", "", true, true},
        {"", false, "", "AA", false, false},
        {"AA 00 00 BB CC", false, gt255, "AA 00 01 BB CC", true, true},   // 256 > 255
        {"AA 00 00 BB CC", false, gt255, "AA FF 00 BB CC", false, false}, // 255
        {"AA 00 00 BB CC", false, gt255, "AB 00 01 BB CC", false, false}, // outside the range differs
        {"01 00 00 FF", false, eq1234, "01 34 12 FF", true, true},
        {"01 00 00 FF", false, eq1234, "02 34 12 FF", false, false},
        {"01 00 00 FF", false, eq1234, "01 34 12 FF 00", false, false},  // lengths differ: exact fails
        {"01 00 00 FF", false, eq1234, "01 35 12 FF", false, false},     // no exact fallback
        {"00 00", false, R"("dataType":0,"threshold":{"isEnabled":1,"value":-1,"type":0,"serialStart":1,"serialEnd":2})",
         "FF FF", true, true},  // -1 is 0xFFFFFFFF
        {"00 00", false, R"("dataType":0,"threshold":{"isEnabled":1,"value":1,"type":5,"serialStart":1,"serialEnd":2})",
         "02 00", true, false},  // != exists for the lists only
        {"00 00", false, R"("dataType":1,"threshold":{"isEnabled":1,"value":1,"type":2,"serialStart":1,"serialEnd":2})",
         "02 00", false, false},
        {"00 00", false, R"("dataType":0,"threshold":{"isEnabled":1,"value":1,"type":2,"serialStart":0,"serialEnd":2})",
         "02 00", false, false},
        {"00 00", false, R"("dataType":0,"threshold":{"isEnabled":1,"value":"1","type":2,"serialStart":1,"serialEnd":2})",
         "02 00", false, false},
        {"00 00", false, R"("dataType":0,"threshold":{"isEnabled":1,"value":1,"type":2,"serialStart":1,"serialEnd":3})",
         "02 00", false, false},  // end beyond the bytes
        // "isEnabled" true is no number: exact mode.
        {"00 00", false, R"("dataType":0,"threshold":{"isEnabled":true,"value":1,"type":2,"serialStart":1,"serialEnd":2})",
         "00 00", true, true},
        {"00 00", false, R"("dataType":0,"threshold":{"isEnabled":true,"value":1,"type":2,"serialStart":1,"serialEnd":2})",
         "02 00", false, false},
        // 257: the triggers read its low byte.
        {"00 00", false, R"("dataType":0,"threshold":{"isEnabled":257,"value":1,"type":2,"serialStart":1,"serialEnd":2})",
         "02 00", false, true},
        // Without "dataType" the range test is off.
        {"00 00", false, R"("threshold":{"isEnabled":1,"value":1,"type":2,"serialStart":1,"serialEnd":2})", "02 00",
         false, false},
    };
    // Both matchers see the same parsed object and the same bytes, so a row whose two outcomes
    // differ shows a difference between the matchers and not between inputs.
    for (const row &st : arr_rows) {
        const std::string &str_extra = st.str_extra;
        // The comma is added only when there are further members, since a trailing one would make
        // the document invalid JSON.
        std::string str_para = R"({"Data":")" + b64(st.p_pattern) + "\"" + (str_extra.empty() ? "" : ",") + str_extra + "}";
        mio_json *p_para = mio_json_parse(str_para.c_str());
        ASSERT_NE(p_para, nullptr) << str_para;
        std::string str_bytes = hex_bytes(st.p_bytes);
        // Compared against the miss value because a hit has more than one form: a range hit is
        // reported as RULE_DATA_RANGE, as the fold check below expects.
        bool b_lists = rule_data_match(p_para, str_bytes, st.b_substr, RULE_DATA_LISTS) != RULE_DATA_MISS;
        // The substring flag is fixed to false here, whatever the row says, so the substring rows
        // expect this matcher to compare exactly and fail.
        bool b_triggers = rule_data_match(p_para, str_bytes, false, RULE_DATA_TRIGGERS) != RULE_DATA_MISS;
        EXPECT_EQ(b_lists, st.b_lists) << str_para << " / " << st.p_bytes;
        EXPECT_EQ(b_triggers, st.b_triggers) << str_para << " / " << st.p_bytes;
        mio_json_delete(p_para);
    }
    // The five bytes 01..05 fold to 06 02 03 04 (lowest first): 0x04030206 = 67305990.
    mio_json *p_fold = mio_json_parse((R"({"Data":")" + b64("00 00 00 00 00") +
                                       R"(","dataType":0,"threshold":{"isEnabled":1,"value":67305990,"type":4,)"
                                       R"("serialStart":1,"serialEnd":5}})").c_str());
    // The value has four bytes, so the fifth byte is added onto the first: 01 + 05 = 06. The
    // all-zero pattern cannot equal these bytes, and asking for RULE_DATA_RANGE proves that the
    // hit came from the value comparison.
    EXPECT_EQ(rule_data_match(p_fold, hex_bytes("01 02 03 04 05"), false, RULE_DATA_LISTS), RULE_DATA_RANGE);
    mio_json_delete(p_fold);
}

// ---- trigger lists -------------------------------------------------------------

uint64_t g_now_ms = 0;
// Stands in for the engine's clock through g_rule_links. Time moves only when a test changes
// g_now_ms, in milliseconds, so hold-offs and delays can be checked to the exact tick.
uint64_t test_now() { return g_now_ms; }
std::vector<std::string> g_port_actions;
// Returned by each recorded port action, so a test can script a failing output. SetUp puts it back
// to 0.
int32_t g_port_result = 0;
// Keeps the printed JSON of the action instead of switching anything. Tests count the entries to
// learn how far a run has got.
int32_t record_port_action(mio_json *p_para) {
    std::string str_text;
    json_print(p_para, &str_text);
    g_port_actions.push_back(str_text);
    return g_port_result;
}
// Reports success and records nothing, so no HTTP request leaves the test.
int32_t record_http_action(http_curl_data_t &) { return 0; }

// Only the device id and the float are set. The remaining fields keep their defaults, and that is
// the reading value_cond asks for with cmdType 0 and cmdId 0.
conditional_variable_t reading(float f_value) {
    conditional_variable_t st;
    st.str_vi_device_id = "sensor";
    st.st_data.e_type = DATE_TYEP_FLOAT;
    st.st_data.f_data = f_value;
    return st;
}

// Builds one condition of any port kind. The meaning of n_mode follows n_kind: the wanted input
// state for IO (1), the transport for NET (2), the repeat mode for a timer. A NET condition passes
// port 0 here, as its address and port travel in str_info as para1 and para2.
std::string port_cond(const std::string &str_id, int n_kind, int n_port, int n_mode, const std::string &str_data_hex,
                      int n_substr, const std::string &str_info = "{}") {
    return R"({"logicId":")" + str_id + R"(","triggerPara":{"triggerPortType":)" + std::to_string(n_kind) +
           R"(,"paraInfo":)" + str_info + R"(,"triggerPortMode":)" + std::to_string(n_mode) +
           R"(,"triggerPortId":)" + std::to_string(n_port) + R"(,"Data":")" + b64(str_data_hex) +
           R"(","isSubstr":)" + std::to_string(n_substr) + "}}";
}
// A timer is a port condition without port or data. str_p1 holds the start date, the time of day
// and, for mode 2, weekday digits after two spaces; str_p2 is the end date. "20240101 080000  135"
// means 08:00:00 on Monday, Wednesday and Friday from 1 January 2024.
std::string time_cond(const std::string &str_id, int n_mode, const std::string &str_p1, const std::string &str_p2) {
    return port_cond(str_id, TRIGGER_PORT_TIMER, 0, n_mode, "", 0,
                     R"({"para1":")" + str_p1 + R"(","para2":")" + str_p2 + R"("})");
}
// Reading (sensor, 0, 0) > 25.
std::string value_cond(const std::string &str_id) {
    // Compare code 2 is "greater than". The limit is sent as text, so a reading of 30 meets it and
    // one of 20 does not.
    return R"({"logicId":")" + str_id + R"(","triggerPara":{"triggerPortType":6,"paraInfo":{"deviceId":"sensor",)"
           R"("cmdType":0,"cmdId":0,"compare":2,"valueType":10,"value":"25"}}})";
}
// str_logic combines the conditions by their logicId, so each name in it must be the id of an
// entry in arr_conds. n_seconds is the hold-off between two firings. The event list is the same
// single port action each time, as these tests look at when a list fires and not at what it does.
std::string list_doc(const std::string &str_id, int n_enable, int n_seconds, const std::string &str_logic,
                     const std::vector<std::string> &arr_conds) {
    std::string str_conds;
    for (const std::string &str : arr_conds)
        str_conds += (str_conds.empty() ? "" : ",") + str;
    return R"({"isEnable":)" + std::to_string(n_enable) + R"(,"triggerId":")" + str_id + R"(","triggeringTime":)" +
           std::to_string(n_seconds) + R"(,"triggerName":"n","logicFunc":")" + str_logic +
           R"(","eventList":[{"eventName":"e","eventPara":{"type":1,"portId":513}}],"triggerList":[)" + str_conds +
           "]}";
}

// A serial arrival as the port side would hand it in. The list and condition ids stay empty,
// because the intake fills them in for each list that watches the port.
trigger_peripheral_data_stru_t com_record(uint32_t n_port, const std::string &str_hex) {
    trigger_peripheral_data_stru_t st;
    st.n_trigger_type = TRIGGER_PORT_UART;
    st.n_com_interface_id = n_port;
    st.str_com_recv_data = hex_bytes(str_hex);
    return st;
}
// An input report carries a state and no data. The state may be an edge (IO_RISE, IO_FALL) or a
// level (IO_UP, IO_DOWN).
trigger_peripheral_data_stru_t io_record(uint16_t n_port, uint8_t n_state) {
    trigger_peripheral_data_stru_t st;
    st.n_trigger_type = TRIGGER_PORT_IO;
    st.n_io_interface_id = n_port;
    st.n_io_recv_state = n_state;
    return st;
}

// Fixture shared by the list and button tests. The rule engine keeps its lists, queues and runs in
// globals, so each test has to start and end with them emptied. The helpers play the part of the
// worker loops by calling one pass at a time, which is why no test sleeps.
class RuleLists : public ::testing::Test {
  protected:
    void SetUp() override {
        // Time conditions are written in local time while the tests build their instants with
        // timegm. Fixing the zone to UTC makes the two agree on any machine, and tzset makes the
        // change take effect.
        setenv("TZ", "UTC", 1);
        tzset();
        order_engine_reset();
        fake_sdk_link::get().reset();
        conditional_variable_list_locked([](std::list<conditional_variable_stru_t> &lst) { lst.clear(); });
        // Starting point for the millisecond clock; the hold-off steps further down count on from
        // this value.
        g_now_ms = 100000;
        g_port_actions.clear();
        g_port_result = 0;
        // Sends the clock, port actions and HTTP actions to the recorders above. Setting all three
        // before each test also undoes a replacement made by an earlier one, such as the scripted
        // port action in the button runner test.
        g_rule_links = {test_now, record_port_action, record_http_action};
        clear_all();
    }
    void TearDown() override { clear_all(); }

    // Also called in the middle of a test, between table rows. The answers of the two clear routes
    // are ignored, since there may be nothing to clear.
    static void clear_all() {
        std::string str_answer;
        Device::set_trigger_list_clear("", &str_answer);
        Device::set_trigger_button_list_clear("", &str_answer);
        // Started runs are not part of the lists and buttons themselves, so both run queues are
        // emptied here as well, each under its own mutex, picked by comparing addresses.
        for (auto *p_runs : {&g_conditional_event_list, &g_button_event_list}) {
            std::lock_guard<std::mutex> guard(p_runs == &g_button_event_list ? g_button_event_list_lock
                                                                             : g_conditional_event_list_lock);
            // A run holds its event list through a raw pointer, so the tree has to be deleted
            // before the entry goes.
            for (conditional_event_stru_t &st : *p_runs)
                mio_json_delete(st.p_event_list_json);
            p_runs->clear();
        }
    }

    // Creates the lists through the real route, so the documents pass the same parsing as in
    // operation. They are joined into a single request.
    static void create(const std::vector<std::string> &arr_lists) {
        std::string str_data;
        for (const std::string &str : arr_lists)
            str_data += (str_data.empty() ? "" : ",") + str;
        std::string str_answer;
        Device::trigger_list_create(R"({"key":"k","data":[)" + str_data + "]}", &str_answer);
        // A fatal assertion in a helper leaves only the helper. The calling test carries on after
        // a refused document, and its later failures then follow from this one.
        ASSERT_EQ(str_answer, R"({"data":[],"code":0,"message":"ok"})");
    }

    // Returns the text of the recorded pushes with this code, in the order they were sent since
    // the link was last reset.
    static std::vector<std::string> pushes(uint32_t n_code) {
        std::vector<std::string> arr;
        for (const fake_push_stru_t &st : fake_sdk_link::get().pushes())
            if (st.n_code == n_code)
                arr.push_back(st.str_text);
        return arr;
    }
    // Counts the firings of all lists together; tests with several lists compare the push texts to
    // tell them apart.
    static size_t fired() { return pushes(TRIGGER_LIST_FIRED_PUSH_CODE).size(); }
    static size_t runs() {
        std::lock_guard<std::mutex> guard(g_conditional_event_list_lock);
        return g_conditional_event_list.size();
    }
    // Counts records taken in but not yet handled by a pass.
    static size_t queued() {
        std::lock_guard<std::mutex> guard(g_trigger_peripheral_list_lock);
        return g_trigger_peripheral_list.size();
    }
    // Hands the record in and runs the 50 ms pass, the clock 1 s later.
    static void arrive(const trigger_peripheral_data_stru_t &st) {
        // The clock moves first so that each arrival falls on a tick of its own. A list fires
        // again only when strictly more than its hold-off has gone by, so two arrivals on one tick
        // would not be independent.
        g_now_ms += 1000;
        peripheral_trigger_list_add(st);
        peripheral_trigger_value_update_pass();
    }
};

// Follows records from the intake to the firing: which lists get one, what it carries, how NET
// addresses are matched, and the two cases in which an arrival is dropped.
TEST_F(RuleLists, IntakeQueuesOneRecordPerWatchingList) {
    // List a watches port 257 with two conditions and must still get one record. List d has the
    // number 257 too, but as a network port, to show that the kind of port is compared as well.
    create({list_doc("a", 1, 0, "c1 || c2", {port_cond("c1", 0, 257, 0, "01", 0), port_cond("c2", 0, 257, 0, "02", 0)}),
            list_doc("b", 1, 0, "x", {port_cond("x", 0, 257, 0, "01", 1)}),
            list_doc("c", 1, 0, "y", {port_cond("y", 0, 258, 0, "01", 0)}),
            list_doc("d", 1, 0, "z", {port_cond("z", 2, 0, 0, "01", 0, R"({"para1":"10.0.0.1","para2":"257"})")})});
    // No condition names port 999, so the record is discarded at the intake and never takes up
    // space in the queue.
    peripheral_trigger_list_add(com_record(999, "01"));
    EXPECT_EQ(queued(), 0u);
    peripheral_trigger_list_add(com_record(257, "02"));
    {
        std::lock_guard<std::mutex> guard(g_trigger_peripheral_list_lock);
        ASSERT_EQ(g_trigger_peripheral_list.size(), 2u);  // a (named after c1) and b; never the NET list
        EXPECT_EQ(g_trigger_peripheral_list.front().str_trigger_id, "a");
        // The record bears the id of the list's first condition on the port, although the byte 02
        // satisfies c2. The id therefore says whom the record was queued for, not which condition
        // it met.
        EXPECT_EQ(g_trigger_peripheral_list.front().str_id, "c1");
        EXPECT_EQ(g_trigger_peripheral_list.back().str_trigger_id, "b");
        // The substring flag is taken over from the condition of b, which was created with
        // isSubstr 1.
        EXPECT_EQ(g_trigger_peripheral_list.back().n_substr_flag, 1);
    }
    // Both conditions of a are tried against the one arrival: c2 holds.
    peripheral_trigger_value_update_pass();
    EXPECT_EQ(queued(), 0u);
    // Only a fires. The record for b was handled too, but its pattern 01 does not occur in 02.
    EXPECT_EQ(pushes(TRIGGER_LIST_FIRED_PUSH_CODE), (std::vector<std::string>{R"({"triggerId":"a"})"}));

    // A NET record meets its listener's address only.
    trigger_peripheral_data_stru_t st_net;
    // Address, port and data all fit list d. Only the transport differs at first, so the missing
    // firing can have no other cause.
    st_net.n_trigger_type = TRIGGER_PORT_NET;
    st_net.str_ip_info = "10.0.0.1";
    st_net.n_port_info = 257;
    st_net.str_net_recv_data = hex_bytes("01");
    st_net.n_net_type = 1;
    arrive(st_net);  // another transport
    EXPECT_EQ(fired(), 1u);
    st_net.n_net_type = 0;
    arrive(st_net);
    EXPECT_EQ(pushes(TRIGGER_LIST_FIRED_PUSH_CODE).back(), R"({"triggerId":"d"})");

    // The list's NET condition keeps its listener open; another address or mode does not count.
    EXPECT_EQ(trigger_list_net_listener_users("10.0.0.1", "257", 0, nullptr), 1);
    // The null last argument leaves no condition out of the count. Address, port and mode must all
    // agree for a condition to count as a user.
    EXPECT_EQ(trigger_list_net_listener_users("10.0.0.1", "257", 1, nullptr), 0);
    EXPECT_EQ(trigger_list_net_listener_users("10.0.0.2", "257", 0, nullptr), 0);
    const mio_json *p_own = nullptr;
    {
        std::lock_guard<std::mutex> guard(g_trigger_list_lock);
        // d was created last, so the back of the list is the NET condition. Its JSON pointer
        // serves as its identity.
        p_own = g_trigger_list.back().threshold_list[0].st_peripheral_info.p_trigger_json;
    }
    // With its own pointer passed, the condition is left out and the count falls from 1 to 0. This
    // answers whether anyone else still needs the listener.
    EXPECT_EQ(trigger_list_net_listener_users("10.0.0.1", "257", 0, p_own), 0);

    // Backup: arrivals are dropped, not kept for later.
    device_mode_stru_t &st_mode = Device::get_instance().st_mode_data;
    // All three mode fields are switched together for the backup role. Without it this arrival
    // would have queued records for a and b.
    st_mode.n_mode_flag = st_mode.n_device_mode = st_mode.n_current_real_mode = 1;
    peripheral_trigger_list_add(com_record(257, "01"));
    // Device is a single instance that outlives the test, so the role is put back at once;
    // otherwise the arrivals below and in later tests would be dropped as well.
    st_mode.n_mode_flag = st_mode.n_device_mode = st_mode.n_current_real_mode = 0;
    EXPECT_EQ(queued(), 0u);

    // A record of a list deleted meanwhile is dropped.
    peripheral_trigger_list_add(com_record(258, "01"));
    {
        std::lock_guard<std::mutex> guard(g_trigger_list_lock);
        // Renaming has the effect of a deletion for the queued record: it still holds the id "c",
        // and no list answers to that any more.
        for (trigger_list_stru_t &st : g_trigger_list)
            st.str_trigger_id += "-gone";
    }
    peripheral_trigger_value_update_pass();
    EXPECT_EQ(queued(), 0u);
    // Still the two firings from before, a and d. The orphaned record was consumed without one.
    EXPECT_EQ(fired(), 2u);
}

// Checks edge and level states one report at a time, then that an input's level stays known to
// later passes.
TEST_F(RuleLists, IoSequences) {
    // wanted state, reported states in order -> firings after each
    struct row { int n_wanted; std::vector<uint8_t> arr_states; std::vector<size_t> arr_fired; };
    // The counts are cumulative. {0, 1} for a wanted IO_UP means that the rise itself does not
    // fire and the following high report does; {1, 1} for IO_RISE means that the edge fires once
    // and the high after it adds nothing.
    const row arr_rows[] = {
        {IO_RISE, {IO_RISE, IO_UP}, {1, 1}},
        {IO_UP, {IO_RISE, IO_UP}, {0, 1}},
        {IO_UP, {IO_DOWN, IO_UP}, {0, 1}},  // the repeated high
        {IO_DOWN, {IO_FALL, IO_DOWN}, {0, 1}},
        {IO_FALL, {IO_RISE, IO_UP, IO_FALL, IO_DOWN}, {0, 0, 1, 1}},
    };
    for (const row &st : arr_rows) {
        // Lists and pushes are cleared for each row, so the expected counts start from zero.
        clear_all();
        fake_sdk_link::get().reset();
        create({list_doc("io", 1, 0, "i", {port_cond("i", 1, 0x0201, st.n_wanted, "", 0)})});
        for (size_t n_i = 0; n_i < st.arr_states.size(); ++n_i) {
            arrive(io_record(0x0201, st.arr_states[n_i]));
            EXPECT_EQ(fired(), st.arr_fired[n_i]) << "wanted " << st.n_wanted << " step " << n_i;
        }
    }

    // Every IO condition of the list on the input follows it: the second
    // condition's level holds when a time record comes.
    clear_all();
    fake_sdk_link::get().reset();
    // Condition a is left out of the logic on purpose. It is the first one on the input and the
    // record is queued under it, so b can only become true if the pass updates all IO conditions
    // on that input. The time condition supplies a record that is not an IO report.
    create({list_doc("lv", 1, 0, "b && t",
                     {port_cond("a", 1, 0x0201, IO_RISE, "", 0), port_cond("b", 1, 0x0201, IO_UP, "", 0),
                      time_cond("t", 1, "20240101 080000", "20241231")})});
    trigger_peripheral_data_stru_t st_time;
    {
        // Borrows the watch entry that creating the list set up for its time condition, so the
        // queued record has the right ids without waiting for a calendar date.
        std::lock_guard<std::mutex> guard(g_trigger_peripheral_list_map_lock);
        for (const trigger_peripheral_data_stru_t &st : g_trigger_peripheral_map_list)
            if (st.n_trigger_type == TRIGGER_PORT_TIMER)
                st_time = st;
    }
    // A plain copy would share its JSON pointer with the watch entry; with null the queued copies
    // have no tree in common with it.
    st_time.p_trigger_json = nullptr;
    // Puts the time record straight into the queue, past time_trigger_pass, so no date needs to be
    // due.
    auto time_arrives = [&] {
        g_now_ms += 1000;
        std::lock_guard<std::mutex> guard(g_trigger_peripheral_list_lock);
        g_trigger_peripheral_list.push_back(st_time);
    };
    time_arrives();
    peripheral_trigger_value_update_pass();
    EXPECT_EQ(fired(), 0u);  // low at the start
    arrive(io_record(0x0201, IO_RISE));
    EXPECT_EQ(fired(), 0u);  // the edge alone: no time record
    time_arrives();
    peripheral_trigger_value_update_pass();
    // No IO_UP was ever reported. The rise alone leaves the input high for later passes, so b
    // holds when the time record supplies t.
    EXPECT_EQ(fired(), 1u);
}

// Four lists on one reading separate the effects: a hold-off, a disabled list, and a serial
// condition joined to the value by "and" and by "or".
TEST_F(RuleLists, HoldOffEnableAndCombinations) {
    fake_bind({"sensor", 1, 0xF0052F});
    // 30 is above the limit of 25, so the value condition holds in every list until the reading
    // drops to 20 further down.
    conditional_variable_add_process(reading(30));
    create({list_doc("hold", 1, 10, "v", {value_cond("v")}), list_doc("off", 0, 0, "v", {value_cond("v")}),
            list_doc("and", 1, 0, "c && v", {port_cond("c", 0, 257, 0, "01", 0), value_cond("v")}),
            list_doc("or", 1, 0, "c || v", {port_cond("c", 0, 258, 0, "01", 0), value_cond("v")})});
    // Compares the whole push text, so a list is never counted under another id that contains its
    // own.
    auto fired_of = [](const std::string &str_id) {
        std::string str_want = R"({"triggerId":")" + str_id + R"("})";
        size_t n = 0;
        for (const std::string &str : pushes(TRIGGER_LIST_FIRED_PUSH_CODE))
            n += str == str_want;
        return n;
    };
    // The hold-off list: at the first pass, then at the first pass more than 10 000 ms after a firing.
    const std::pair<uint64_t, size_t> arr_steps[] = {{100000, 1}, {105000, 1}, {110000, 1}, {110001, 2}, {120001, 2},
                                                     {120002, 3}};
    // The hold-off runs from the last actual firing and must be exceeded. After the firing at
    // 100000, 110000 is exactly 10 000 ms later and stays quiet, while 110001 fires. The next
    // limit is then 120001, so the third firing comes at 120002.
    for (const auto &st_step : arr_steps) {
        g_now_ms = st_step.first;
        trigger_value_update_pass();
        EXPECT_EQ(fired_of("hold"), st_step.second) << "at " << st_step.first;
    }
    EXPECT_EQ(fired_of("off"), 0u);
    EXPECT_EQ(fired_of("and"), 0u);  // the one-second loop alone never fires it
    // This list has no hold-off and its value holds, so it may fire on any of the six passes; only
    // a lower bound is checked.
    EXPECT_GE(fired_of("or"), 3u);   // the value alone
    {
        std::lock_guard<std::mutex> guard(g_trigger_list_lock);
        for (const trigger_list_stru_t &st : g_trigger_list) {
            if (st.str_trigger_id == "off") {
                EXPECT_TRUE(st.threshold_list[0].b_flag);  // evaluated, never fired
            }
        }
    }
    // Matching serial data fires the "and" list while the value holds, not once it fell.
    arrive(com_record(257, "01"));
    EXPECT_EQ(fired_of("and"), 1u);
    arrive(com_record(257, "02"));
    // The match from the arrival before is not remembered. A serial condition holds only for the
    // record being handled, so the byte 02 leaves the count alone.
    EXPECT_EQ(fired_of("and"), 1u);
    conditional_variable_add_process(reading(20));
    arrive(com_record(257, "01"));
    // The bytes match again, but the reading of 20 makes the other half of the "and" false.
    EXPECT_EQ(fired_of("and"), 1u);
    size_t n_or = fired_of("or");
    arrive(com_record(258, "01"));  // the port alone fires "or"
    EXPECT_EQ(fired_of("or"), n_or + 1);
    trigger_value_update_pass();
    // A pass without an arrival gets nothing from the serial match before it, and the value is too
    // low, so neither side of the "or" holds.
    EXPECT_EQ(fired_of("or"), n_or + 1);  // the value no longer holds
    // Each firing queued a run of the list's events, marked as a list's run.
    std::lock_guard<std::mutex> guard(g_conditional_event_list_lock);
    // The mutex taken above stays locked to the end of the body. clear_all takes the same one in
    // TearDown, which runs only after the body has returned.
    ASSERT_FALSE(g_conditional_event_list.empty());
    EXPECT_EQ(g_conditional_event_list.front().n_conditional_trigger_flag, 1);
    EXPECT_NE(g_conditional_event_list.front().p_event_list_json, nullptr);
}

// Checks which lists fall due in a span of time, for the daily, weekly and one-off modes, and that
// unreadable dates never fall due.
TEST_F(RuleLists, TimeConditions) {
    // 2024-05-05 is a Sunday.
    auto at = [](int n_mday, int n_hour, int n_min, int n_sec, int n_mon = 5, int n_year = 2024) {
        struct tm st {};
        // struct tm counts years from 1900 and months from 0. The defaults put an instant in May
        // 2024, so most calls give only a day and a time.
        st.tm_year = n_year - 1900;
        st.tm_mon = n_mon - 1;
        st.tm_mday = n_mday;
        st.tm_hour = n_hour;
        st.tm_min = n_min;
        st.tm_sec = n_sec;
        return timegm(&st);
    };
    // The last three lists carry a time one digit short, a letter O in the date and an end date of
    // four digits. The route accepts them, but none may turn up in a result below, nor may "none",
    // which is weekly without any weekday.
    create({list_doc("daily", 1, 0, "t", {time_cond("t", 1, "20240101 080000", "20241231")}),
            list_doc("sun", 1, 0, "t", {time_cond("t", 2, "20240101 080000  07", "20241231")}),
            list_doc("mwf", 1, 0, "t", {time_cond("t", 2, "20240101 080000  135", "20241231")}),
            list_doc("none", 1, 0, "t", {time_cond("t", 2, "20240101 080000", "20241231")}),
            list_doc("once", 1, 0, "t", {time_cond("t", 0, "20240506 080000", "20240601")}),
            list_doc("short", 1, 0, "t", {time_cond("t", 1, "20240101 08000", "20241231")}),
            list_doc("bad", 1, 0, "t", {time_cond("t", 1, "2024O101 080000", "20241231")}),
            list_doc("badend", 1, 0, "t", {time_cond("t", 1, "20240101 080000", "2024")})});
    // Runs the time pass for one span and returns the ids of the lists it queued, in order,
    // leaving the queue empty for the next call.
    auto due = [&](time_t n_last, time_t n_now) {
        time_trigger_pass(n_last, n_now);
        std::vector<std::string> arr;
        std::lock_guard<std::mutex> guard(g_trigger_peripheral_list_lock);
        for (trigger_peripheral_data_stru_t &st : g_trigger_peripheral_list) {
            arr.push_back(st.str_trigger_id);
            // No trigger pass handles these records, so what they hold is released here before the
            // queue is cleared.
            rule_peripheral_release(&st);
        }
        g_trigger_peripheral_list.clear();
        return arr;
    };
    typedef std::vector<std::string> names;
    // The span leaves out its start and includes its end: 08:00:00 is due as the end of this span
    // and not as the start of the next. The digits 0 and 7 both stand for Sunday, so "07" queues
    // two records.
    EXPECT_EQ(due(at(5, 7, 59, 59), at(5, 8, 0, 0)), (names{"daily", "sun", "sun"}));  // Sunday: "0" and "7"
    EXPECT_EQ(due(at(5, 8, 0, 0), at(5, 8, 0, 1)), names{});                          // once per due time
    EXPECT_EQ(due(at(5, 8, 0, 30), at(5, 8, 0, 31)), names{});                        // a restart after it
    // The due time lies inside a span of four seconds and still gives one record per list, so a
    // late pass neither misses nor repeats it.
    EXPECT_EQ(due(at(6, 7, 59, 58), at(6, 8, 0, 2)), (names{"daily", "mwf", "once"})); // Monday, the once day
    EXPECT_EQ(due(at(7, 7, 59, 59), at(7, 8, 0, 0)), (names{"daily"}));                // Tuesday
    EXPECT_EQ(due(at(8, 7, 59, 59), at(8, 8, 0, 0)), (names{"daily", "mwf"}));
    // 13 May is a Monday, so the weekly list is due. The one-off list is not, although its end
    // date of 1 June has not been reached.
    EXPECT_EQ(due(at(13, 7, 59, 59), at(13, 8, 0, 0)), (names{"daily", "mwf"}));       // once: only its day
    // The end date itself still counts. 31 December 2024 is a Tuesday, which leaves only the daily
    // list.
    EXPECT_EQ(due(at(31, 7, 59, 59, 12), at(31, 8, 0, 0, 12)), (names{"daily"}));      // the last day
    // 1 January 2025 is a Wednesday, so mwf would match by weekday; only the end date keeps it
    // out.
    EXPECT_EQ(due(at(1, 7, 59, 59, 1, 2025), at(1, 8, 0, 0, 1, 2025)), names{});

    // A due time record fires its list through the 50 ms pass.
    time_trigger_pass(at(5, 7, 59, 59), at(5, 8, 0, 0));
    peripheral_trigger_value_update_pass();
    // As above, two records are queued for sun, yet one push is expected, with the clock unmoved
    // between the two.
    EXPECT_EQ(pushes(TRIGGER_LIST_FIRED_PUSH_CODE),
              (std::vector<std::string>{R"({"triggerId":"daily"})", R"({"triggerId":"sun"})"}));
}

// ---- panel buttons ---------------------------------------------------------------

class RuleButtons : public RuleLists {
  protected:
    // The button routes share one signature. The return value is ignored, since the answer text
    // carries the result code that the tests compare.
    static std::string route(int32_t (*fn)(const std::string &, std::string *), const std::string &str_body) {
        std::string str_answer;
        fn(str_body, &str_answer);
        return str_answer;
    }
    // Each press whose body parses takes a new order id, even a refused one, so an additional
    // press shifts the ids of those after it.
    static std::string press(const std::string &str_id) {
        return route(Device::set_trigger_button_process, R"({"buttonId":")" + str_id + R"(","buttonState":1})");
    }
    // Works on answers to a press only: it expects "data" to be an object with an "orderId", while
    // the other routes answer with an array there.
    static uint32_t order_of(const std::string &str_answer) {
        mio_json *p = mio_json_parse(str_answer.c_str());
        uint32_t n = static_cast<uint32_t>(mio_json_getobjectitem(mio_json_getobjectitem(p, "data"), "orderId")->valueint);
        mio_json_delete(p);
        return n;
    }
    // Each pair is a button id and its event list as raw JSON, and becomes an entry of its own
    // with one button in it.
    static std::string set_of(const std::string &str_key, const std::vector<std::pair<std::string, std::string>> &arr) {
        std::string str_data;
        for (const auto &st : arr)
            str_data += std::string(str_data.empty() ? "" : ",") + R"({"triggerList":[{"buttonId":")" + st.first +
                        R"("}],"eventList":)" + st.second + "}";
        return R"({"key":")" + str_key + R"(","data":[)" + str_data + "]}";
    }
    // Counts the network sends that reached the scripted link since its last reset, whatever their
    // result.
    static size_t net_sends() {
        size_t n = 0;
        for (const fake_call_stru_t &st : fake_sdk_link::get().calls())
            n += st.e_tag == SOCKET_NET_SEND;
        return n;
    }
};

const char *const OK = R"({"data":[],"code":0,"message":"ok"})";

// Takes a button set through its life: none, created, protected from bad replacements, pressed,
// replaced and cleared.
TEST_F(RuleButtons, RoutesAndRefusals) {
    // With no set loaded the key is reported as empty and the route still succeeds.
    EXPECT_EQ(route(Device::get_trigger_button_list_key, ""), R"({"data":[{"key":""}],"code":0,"message":"ok"})");
    EXPECT_EQ(route(Device::trigger_button_list_create, set_of("v1", {})), OK);
    EXPECT_EQ(press("b1"), R"({"data":{"orderId":)" + std::to_string(order_of(press("b1")) + 1) +
                               R"(},"code":-1000,"message":"ok"})");
    EXPECT_EQ(route(Device::trigger_button_list_create, set_of("v2", {{"b1", "[]"}, {"b2", "[]"}})), OK);
    // Kept to compare byte for byte after the refused requests, which must not touch the saved
    // set.
    std::string str_file = read_file(board_path("/userdata/iot/conf/trigger/vi_trigger_button_list.json"));
    EXPECT_NE(str_file.find("\"v2\""), std::string::npos);

    // A malformed set changes nothing: set, key and file stay.
    struct row { std::string str_body; const char *p_answer; };
    // The refusals differ by cause: -5 for unparsable text and for a missing member or an empty
    // button list, -18 for a member of the wrong type, -1 for a button id that is not a string. In
    // the fifth row the first entry is good and the second is not, so a set must be checked to its
    // end before any of it is taken over.
    const row arr_rows[] = {
        {"{not json", R"({"data":[],"code":-5,"message":"ok"})"},
        {R"({"data":[]})", R"({"data":[],"code":-5,"message":"ok"})"},
        {R"({"key":1,"data":[]})", R"({"data":[],"code":-18,"message":"ok"})"},
        {R"({"key":"x","data":{}})", R"({"data":[],"code":-18,"message":"ok"})"},
        {R"({"key":"x","data":[{"triggerList":[{"buttonId":"n"}],"eventList":[]},{"triggerList":[{"buttonId":"m"}]}]})",
         R"({"data":[],"code":-5,"message":"ok"})"},
        {R"({"key":"x","data":[{"triggerList":[],"eventList":[]}]})", R"({"data":[],"code":-5,"message":"ok"})"},
        {R"({"key":"x","data":[{"triggerList":[{"buttonId":7}],"eventList":[]}]})",
         R"({"data":[],"code":-1,"message":"ok"})"},
        {R"({"key":"x","data":[{"triggerList":{},"eventList":[]}]})", R"({"data":[],"code":-18,"message":"ok"})"},
        {R"({"key":"x","data":[{"triggerList":[{"buttonId":"n"}],"eventList":{}}]})",
         R"({"data":[],"code":-18,"message":"ok"})"},
    };
    for (const row &st : arr_rows)
        EXPECT_EQ(route(Device::trigger_button_list_create, st.str_body), st.p_answer) << st.str_body;
    EXPECT_EQ(read_file(board_path("/userdata/iot/conf/trigger/vi_trigger_button_list.json")), str_file);
    EXPECT_EQ(route(Device::get_trigger_button_list_key, ""), R"({"data":[{"key":"v2"}],"code":0,"message":"ok"})");

    // Presses: refusals still use up an order id.
    uint32_t n_first = order_of(press("b1"));
    // The run of the first press is still queued, so the button is busy and answers -2, but the id
    // after it is used up.
    EXPECT_EQ(press("b1"), R"({"data":{"orderId":)" + std::to_string(n_first + 1) + R"(},"code":-2,"message":"ok"})");
    EXPECT_EQ(press("B1"), R"({"data":{"orderId":)" + std::to_string(n_first + 2) + R"(},"code":-2,"message":"ok"})");
    // A body that does not parse gets order id 0 and uses none up, which is why the next press is
    // n_first + 3.
    EXPECT_EQ(route(Device::set_trigger_button_process, "nope"), R"({"data":{"orderId":0},"code":-5,"message":"ok"})");
    EXPECT_EQ(route(Device::set_trigger_button_process, R"({"buttonId":"b2"})"),
              R"({"data":{"orderId":)" + std::to_string(n_first + 3) + R"(},"code":-5,"message":"ok"})");
    EXPECT_EQ(route(Device::set_trigger_button_process, R"({"buttonId":2,"buttonState":1})"),
              R"({"data":{"orderId":)" + std::to_string(n_first + 4) + R"(},"code":-2,"message":"ok"})");
    // A buttonState of 0 starts a run just as 1 does, and its end is reported below.
    EXPECT_EQ(route(Device::set_trigger_button_process, R"({"buttonId":"b2","buttonState":0})"),
              R"({"data":{"orderId":)" + std::to_string(n_first + 5) + R"(},"code":0,"message":"ok"})");
    EXPECT_TRUE(do_triggre_button_event_pass());
    // Six ids were handed out, but only the accepted presses n_first and n_first + 5 became runs.
    // An empty event list ends with result 0 in its first pass.
    EXPECT_EQ(pushes(BUTTON_RUN_END_PUSH_CODE),
              (std::vector<std::string>{
                  R"({"buttonId":"b1","buttonState":0,"result":0,"orderId":)" + std::to_string(n_first) + "}",
                  R"({"buttonId":"b2","buttonState":0,"result":0,"orderId":)" + std::to_string(n_first + 5) + "}"}));
    // The runner answers false once no run is left to work on.
    EXPECT_FALSE(do_triggre_button_event_pass());

    // Replacing drops the old buttons (the replaced file is the backup);
    // clearing empties set, key and files.
    EXPECT_EQ(route(Device::trigger_button_list_create, set_of("v3", {{"b3", "[]"}})), OK);
    EXPECT_NE(press("b1").find(R"("code":-2)"), std::string::npos);
    // The backup file holds the set that was replaced, v2, and so still contains b1.
    EXPECT_NE(read_file(board_path("/userdata/iot/conf/trigger/vi_trigger_button_list.json.bak")).find("\"b1\""),
              std::string::npos);
    EXPECT_EQ(route(Device::set_trigger_button_list_clear, ""), OK);
    EXPECT_EQ(route(Device::get_trigger_button_list_key, ""), R"({"data":[{"key":""}],"code":0,"message":"ok"})");
    EXPECT_FALSE(file_exists(board_path("/userdata/iot/conf/trigger/vi_trigger_button_list.json")));
    // With no buttons loaded a press answers -1000. That is distinct from the -2 for an id that a
    // loaded set does not contain.
    EXPECT_NE(press("b3").find(R"("code":-1000)"), std::string::npos);
}

// Loading at start-up is more lenient than the create route, which refuses a faulty set as a
// whole.
TEST_F(RuleButtons, StartUpLoadKeepsWhatReadsBeforeAFault) {
    // The file is written directly, so its folder is made first and the test does not depend on
    // another one having saved a set.
    std::filesystem::create_directories(board_path("/userdata/iot/conf/trigger"));
    write_file(board_path("/userdata/iot/conf/trigger/vi_trigger_button_list.json"),
               R"({"key":"boot","data":[{"triggerList":[{"buttonId":"p"}],"eventList":[]},)"
               R"({"triggerList":[{"buttonId":"q"}],"eventList":[]},{"triggerList":[{"buttonId":"r"}]}]})");
    // The third entry lacks its "eventList". The load reports -5 for it, but keeps the key and the
    // two entries read before the fault, so q can be pressed and r is unknown.
    EXPECT_EQ(trigger_button_list_start_init(), -5);
    EXPECT_EQ(route(Device::get_trigger_button_list_key, ""), R"({"data":[{"key":"boot"}],"code":0,"message":"ok"})");
    EXPECT_NE(press("q").find(R"("code":0)"), std::string::npos);
    EXPECT_NE(press("r").find(R"("code":-2)"), std::string::npos);
}

// Steps several runs through the runner together, and checks delays to the millisecond, that runs
// do not block each other, and the result each one reports.
TEST_F(RuleButtons, RunnerDelaysSkipsAndOutcomes) {
    // The "type" of an event picks its action: 2 sends over the network, 4 is a delay with its
    // milliseconds in "portMode", 8 is an order, and 1, 3 and 5 go through the port action link.
    const std::string str_send =
        R"({"eventId":"1","eventName":"send","eventDesc":"s","eventPara":{"type":2,"portMode":0,)"
        R"("paraInfo":{"para1":"10.0.0.9","para2":"7000"},"eventData":")" + b64("01 02") + R"("}})";
    ASSERT_EQ(route(Device::trigger_button_list_create,
                    set_of("k", {{"seq", "[" + str_send + R"(,{"eventPara":{"type":4,"portMode":1000}},)"
                                                          R"({"eventDesc":"r","eventPara":{"type":5,"portId":1}}])"},
                                 {"skip", R"([{"eventName":"a"},{"eventPara":{"type":1}},{"eventPara":{"type":4,"portMode":100}},)"
                                          R"({"eventPara":{"type":1}}])"},
                                 {"fail", R"([{"eventPara":{"type":1}},{"eventPara":{"type":3}},{"eventPara":{"type":1}}])"},
                                 {"order", R"([{"eventPara":{"type":8}},{"eventPara":{"type":1}}])"},
                                 {"bad", R"([{"eventDesc":"n","eventPara":{"type":2,"portMode":0,"paraInfo":{"para1":"10.0.0.9"},"eventData":"AQ=="}},)"
                                         R"({"eventDesc":"h","eventPara":{"type":2,"portMode":3,"paraInfo":{"para1":"h","para2":"80"}}}])"}})),
              OK);
    // From clock 0 the delays of 100 and 1000 ms can be read directly off the values set below.
    g_now_ms = 0;
    uint32_t n_seq = order_of(press("seq"));
    uint32_t n_skip = order_of(press("skip"));
    // A single pass takes each run as far as its delay: seq sends its data, skip passes over the
    // entry without "eventPara" and does its first IO.
    ASSERT_TRUE(do_triggre_button_event_pass());
    EXPECT_EQ(net_sends(), 1u);
    EXPECT_EQ(g_port_actions.size(), 1u);  // skip: the IO before its delay
    EXPECT_NE(press("seq").find(R"("code":-2)"), std::string::npos);  // its run waits at the delay
    // Of the events run so far only the send, which has an "eventDesc", gives a state push; the IO
    // of skip gives none.
    EXPECT_EQ(pushes(BUTTON_EVENT_STATE_PUSH_CODE),
              (std::vector<std::string>{R"({"type":2,"eventDesc":"s","eventName":"send","eventState":0,"eventId":"1"})"}));
    // Exactly 100 ms is not enough. A delay is over only when more than its time has passed, hence
    // the step to 101 next.
    g_now_ms = 100;
    do_triggre_button_event_pass();
    EXPECT_EQ(g_port_actions.size(), 1u);
    g_now_ms = 101;
    g_port_result = -3;
    do_triggre_button_event_pass();
    EXPECT_EQ(g_port_actions.size(), 2u);  // skip's last IO; its delay did not run again
    // The same edge for seq: at 1000 it still waits, and its relay comes at 1001.
    g_now_ms = 1000;
    do_triggre_button_event_pass();
    EXPECT_EQ(g_port_actions.size(), 2u);
    g_now_ms = 1001;
    g_port_result = 0;
    EXPECT_TRUE(do_triggre_button_event_pass());
    EXPECT_EQ(g_port_actions.size(), 3u);  // the relay, after the delay
    // Runs report in the order they finish, not the order they were pressed. skip ends at 101, seq
    // at 1001.
    EXPECT_EQ(pushes(BUTTON_RUN_END_PUSH_CODE),
              (std::vector<std::string>{
                  R"({"buttonId":"skip","buttonState":0,"result":-20,"orderId":)" + std::to_string(n_skip) + "}",
                  R"({"buttonId":"seq","buttonState":0,"result":0,"orderId":)" + std::to_string(n_seq) + "}"}));
    // The relay event has neither a name nor an id, and both go out as empty strings rather than
    // being left out.
    EXPECT_EQ(pushes(BUTTON_EVENT_STATE_PUSH_CODE).back(),
              R"({"type":5,"eventDesc":"r","eventName":"","eventState":0,"eventId":""})");

    // The last non-zero result; an order entry without its orders stops the
    // run; malformed network and HTTP entries send nothing (-5).
    fake_sdk_link::get().reset();
    g_port_actions.clear();
    // Scripts the three port actions of the fail button: success, -3, success.
    int32_t arr_results[] = {0, -3, 0};
    int32_t n_call = 0;
    static int32_t *s_results = arr_results;
    static int32_t *s_call = &n_call;
    // Replaces the recorder, so g_port_actions no longer grows from here. The lambda has no
    // captures and reaches the script through the two static pointers; each call takes the next
    // result and counts itself.
    g_rule_links.port_action = [](mio_json *) { return s_results[(*s_call)++ % 3]; };
    // Pressed one after another, so the runs get rising order ids and report in this order.
    uint32_t n_fail = order_of(press("fail")), n_order = order_of(press("order")), n_bad = order_of(press("bad"));
    do_triggre_button_event_pass();
    // All three calls belong to fail: a failed action does not stop its run. The IO of the order
    // button would have made a fourth, so that run did stop at its faulty entry.
    EXPECT_EQ(n_call, 3);
    EXPECT_EQ(net_sends(), 0u);
    // fail reports -3 because the success after it does not erase an earlier failure.
    EXPECT_EQ(pushes(BUTTON_RUN_END_PUSH_CODE),
              (std::vector<std::string>{
                  R"({"buttonId":"fail","buttonState":0,"result":-3,"orderId":)" + std::to_string(n_fail) + "}",
                  R"({"buttonId":"order","buttonState":0,"result":-20,"orderId":)" + std::to_string(n_order) + "}",
                  R"({"buttonId":"bad","buttonState":0,"result":-5,"orderId":)" + std::to_string(n_bad) + "}"}));
    // Each bad entry reports on its own, so the first failure did not keep the second from being
    // tried.
    EXPECT_EQ(pushes(BUTTON_EVENT_STATE_PUSH_CODE),
              (std::vector<std::string>{R"({"type":2,"eventDesc":"n","eventName":"","eventState":-5,"eventId":""})",
                                        R"({"type":2,"eventDesc":"h","eventName":"","eventState":-5,"eventId":""})"}));
}

TEST_F(RuleLists, NetReportReachesTheListsAndABadOneIsDropped) {
    // The pattern 41 42 is the text AB with the substring flag set, so it is found in the middle
    // of xxABxx. Mode 1 is the transport the TCP report below has to match.
    create({list_doc("n", 1, 0, "z", {port_cond("z", 2, 0, 1, "41 42", 1, R"({"para1":"10.1.1.1","para2":"9000"})")})});
    ApiNetDataPb st_msg;
    st_msg.set_ipaddr("10.1.1.1");
    st_msg.set_portnum(9000);
    st_msg.set_mode(NET_MODE_TCP);
    st_msg.set_data("xxABxx");
    std::string str_bytes = st_msg.SerializeAsString();
    // The report enters as serialized protobuf bytes, the form in which the network side delivers
    // it.
    EXPECT_EQ(Trigger::net_trigger_event(reinterpret_cast<int8_t *>(&str_bytes[0]), str_bytes.size()), 0);
    std::string str_junk = "\xff\xff\xff";
    // In protobuf's number format a set top bit means that another byte follows. Three 0xFF bytes
    // therefore never complete the first field tag, and parsing fails.
    EXPECT_EQ(Trigger::net_trigger_event(reinterpret_cast<int8_t *>(&str_junk[0]), str_junk.size()), -5);
    peripheral_trigger_value_update_pass();
    // One firing, from the good report; the bad one left nothing behind in the queue.
    EXPECT_EQ(fired(), 1u);
}

}  // namespace

// The program has its own main because the board's file root must point to a fresh folder before
// any test builds a path with board_path.
int main(int argc, char **argv) {
    use_fresh_board_root();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
