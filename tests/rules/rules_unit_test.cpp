// The rules in-process: the comparison, the logic texts, the value store
// (also under ThreadSanitizer), the evaluation loop and the event runner
// one pass at a time on a settable clock, with the order engine's scripted
// SDK link and push recorder and a recorder of the port and HTTP actions.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "dcs_central_ctrl.pb.h"
#include "json_answer.h"
#include "mio_json.h"
#include "order_fake.h"
#include "rule_engine.h"
#include "rule_logic.h"
#include "rule_value_store.h"
#include "test_board.h"

namespace {

// ---- the comparison ----------------------------------------------------------------

conditional_variable_t number(float f_value, conditional_type_e e_type = DATE_TYEP_FLOAT) {
    // Sets only the kind and f_data, leaving the other members as the type makes them. Thresholds
    // of integer and state kind use f_data as well, so one helper serves all three.
    conditional_variable_t st;
    st.st_data.e_type = e_type;
    st.st_data.f_data = f_value;
    return st;
}

conditional_variable_t text(const std::string &str_value) {
    conditional_variable_t st;
    st.st_data.e_type = DATE_TYEP_STR;
    st.st_data.str_data = str_value;
    return st;
}

TEST(RuleCompare, NumbersWithTheirEpsilon) {
    // The index into arr_expected is the comparison code itself, 0 to 5 in the order of the column
    // heads below. The table thus fixes the numbering as well as the results.
    struct row { float r; float t; bool arr_expected[6]; };
    //            <      <=     >      >=     ==     !=
    const row arr_rows[] = {
        {24.0f, 25.0f, {true, true, false, false, false, true}},
        {25.000005f, 25.0f, {false, true, true, true, true, false}},
        {25.00002f, 25.0f, {false, false, true, true, false, true}},
        {24.99998f, 25.0f, {true, true, false, false, false, true}},
        {25.0f, 25.0f, {false, true, false, true, true, false}},
    };
    // The epsilon widens ==, <= and >= and narrows !=, but leaves < and > exact. So 25.000005
    // against 25 is both "equal" and "greater", while 25.00002 is already too far off to be equal.
    for (const row &st : arr_rows)
        for (uint8_t n_code = 0; n_code < 6; ++n_code)
            for (conditional_type_e e_kind : {DATE_TYEP_INT, DATE_TYEP_FLOAT, DATE_TYEP_STATE})
                EXPECT_EQ(threshold_value_compare_process(number(st.r), number(st.t, e_kind), n_code),
                          st.arr_expected[n_code])
                    << st.r << " code " << int(n_code) << " kind " << e_kind;
    // An integer threshold reads f_data, not n_date.
    conditional_variable_t st_int = number(30.0f, DATE_TYEP_INT);
    // Read from n_date the check would be 20 < 10 and false; read from f_data it is 20 < 30 and
    // true.
    st_int.st_data.n_date = 10;
    EXPECT_TRUE(threshold_value_compare_process(number(20.0f), st_int, COMPARE_LESS));
    // Unknown code or kind; NaN is never near.
    EXPECT_FALSE(threshold_value_compare_process(number(1), number(1), 6));
    // The values are equal and code 4 is ==, so a known kind would give true. Only the kind 11
    // makes this false.
    EXPECT_FALSE(threshold_value_compare_process(number(1), number(1, static_cast<conditional_type_e>(11)), 4));
    // Every ordered comparison with NaN is false, so even an epsilon of 1 does not bring two NaN
    // together. The next line follows from it: what is never near is always "not equal".
    EXPECT_FALSE(areAlmostEqual(NAN, NAN, 1.0f));
    EXPECT_TRUE(threshold_value_compare_process(number(NAN), number(1), COMPARE_NOT_EQUAL));
}

TEST(RuleCompare, Texts) {
    struct row { const char *r; const char *t; bool arr_expected[6]; };
    // Texts compare character by character with no tolerance. A text that is the beginning of
    // another is the smaller one, so "ab" is less than "abc" and the empty reading is less than
    // "a".
    const row arr_rows[] = {
        {"abd", "abc", {false, false, true, true, false, true}},
        {"ab", "abc", {true, true, false, false, false, true}},
        {"abc", "abc", {false, true, false, true, true, false}},
        {"", "a", {true, true, false, false, false, true}},
    };
    for (const row &st : arr_rows)
        for (uint8_t n_code = 0; n_code < 6; ++n_code)
            EXPECT_EQ(threshold_value_compare_process(text(st.r), text(st.t), n_code), st.arr_expected[n_code])
                << st.r << " code " << int(n_code);
}

// ---- logic texts -------------------------------------------------------------------

TEST(RuleLogic, EvaluatesLeftToRightWithoutPrecedence) {
    struct row { const char *p_expr; bool b_expected; };
    // Two rows would come out true in C, where && binds tighter: "0 && 0 || 1" and "1 || (0) &&
    // 0". The rows with mixed signs show that the first character picks the operator, and those
    // without an operator that the last operand decides.
    const row arr_rows[] = {
        {"1", true}, {"0", false}, {" 1 ", true},
        {"1 && 1 && 0", false}, {"0 || 0 || 1", true},
        {"0 && 0 || 1", false},    // 0 && (0 || 1)
        {"1 || 0 && 0", true},     // 1 || (0 && 0)
        {"(1 || 0) && 0", false},
        {"1 || (0) && 0", false},  // ")" folded 1 || 0 first
        {"1 & 0", false},          // a lone '&' is no operator: the last operand
        {"1 &| 0", false},         // read as 1 && 0
        {"1 |& 0", true},
        {"1 0", false}, {"0 1", true},
        {"t1", true},  // digits of an id left in the text are operands
        // Texts that do not evaluate give false.
        {"", false}, {"   ", false}, {"abc", false}, {"1 &&", false}, {"&& 1", false}, {"1 && )", false},
    };
    for (const row &st : arr_rows)
        EXPECT_EQ(conditional_variable_eval_expr(st.p_expr), st.b_expected) << '"' << st.p_expr << '"';
}

TEST(RuleLogic, ReplacementAndWholeNames) {
    EXPECT_EQ(replaceAll("a && b && a", "a", "1"), "1 && b && 1");
    // Text already put in is not searched again. The first two letters become "a", the search goes
    // on behind it and finds a single "a", so "aa" stays; a rescan would shrink it to "a".
    EXPECT_EQ(replaceAll("aaa", "aa", "a"), "aa");
    // An empty search text would match at every position, so the input has to come back unchanged.
    EXPECT_EQ(replaceAll("abc", "", "1"), "abc");
    // The replacement contains the search text, so a search that looked at its own output would
    // never end.
    EXPECT_EQ(replaceAll("t1", "t1", "t1t1"), "t1t1");

    struct row { const char *p_logic; std::vector<logic_operand_t> arr_ops; const char *p_expected; };
    // Plain replacement of "t1" would turn "t1 || t10" into "0 || 00" and lose the value of t10.
    // Names without a condition become 0, while a literal 1 in the text stays as it is.
    const row arr_rows[] = {
        {"t1 || t10", {{"t1", false}, {"t10", true}}, "0 || 1"},
        {"(t10&&t1)", {{"t1", true}, {"t10", false}}, "(0&&1)"},
        {"a && unknown", {{"a", true}}, "1 && 0"},
        {"1 || x", {}, "1 || 0"},
        {"d && d", {{"d", true}, {"d", false}}, "1 && 1"},  // the first condition of the id decides
        {"", {{"a", true}}, ""},
    };
    for (const row &st : arr_rows)
        EXPECT_EQ(logic_substitute(st.p_logic, st.arr_ops), st.p_expected) << st.p_logic;
}

// ---- the value store ---------------------------------------------------------------

conditional_variable_t reading(const std::string &str_id, uint32_t n_cmd, float f_value) {
    conditional_variable_t st = number(f_value);
    // Device id and command id are the parts of the key that the tests vary. The value is the
    // reading when adding, a placeholder when looking up, and the limit when the result is used as
    // a threshold.
    st.str_vi_device_id = str_id;
    st.n_cmd_id = n_cmd;
    return st;
}

// The store is shared by the whole process, so a test that counts or lists entries must empty it
// first.
void store_reset() {
    conditional_variable_list_locked([](std::list<conditional_variable_stru_t> &lst) { lst.clear(); });
}

TEST(RuleValueStore, KeysValuesAndMisses) {
    store_reset();
    conditional_variable_t st_probe = reading("s1", 0, -1);
    // A miss gives -3 and a null pointer -5. A hit gives 0 and writes the stored value into the
    // probe.
    EXPECT_EQ(conditional_variable_find_process(&st_probe), -3);
    EXPECT_EQ(conditional_variable_find_process(nullptr), -5);
    EXPECT_EQ(conditional_variable_add_process(reading("s1", 0, 20)), 0);
    conditional_variable_add_process(reading("s1", 1, 30));
    conditional_variable_add_process(reading("s2", 0, 40));
    conditional_variable_add_process(reading("s1", 0, 21));  // last write wins, place kept
    std::vector<std::string> arr_order;
    conditional_variable_list_locked([&](std::list<conditional_variable_stru_t> &lst) {
        for (const conditional_variable_stru_t &st : lst)
            arr_order.push_back(st.str_vi_device_id + "/" + std::to_string(st.n_cmd_id) + "=" +
                                std::to_string(static_cast<int>(st.st_data.f_data)));
    });
    EXPECT_EQ(arr_order, (std::vector<std::string>{"s1/0=21", "s1/1=30", "s2/0=40"}));
    st_probe = reading("s1", 1, -1);
    ASSERT_EQ(conditional_variable_find_process(&st_probe), 0);
    EXPECT_EQ(st_probe.st_data.f_data, 30);
    // The value -7 is a marker: it must still be there after the miss, so a caller must check the
    // result before using st_data.
    st_probe = reading("s3", 0, -7);
    EXPECT_EQ(conditional_variable_find_process(&st_probe), -3);
    EXPECT_EQ(st_probe.st_data.f_data, -7);
}

TEST(RuleValueStore, ConcurrentWritersAndReadersSeeWholeValues) {
    store_reset();
    constexpr int N_KEYS = 16;
    constexpr int N_ROUNDS = 2000;
    std::atomic<int> n_torn{0};
    std::vector<std::thread> arr_threads;
    // The writer's number is the command id, so each writer has 16 keys of its own and overwrites
    // them in turn. No two writers share an entry, but all of them change the one list.
    for (int n_w = 0; n_w < 3; ++n_w)
        arr_threads.emplace_back([n_w] {
            for (int n_i = 0; n_i < N_ROUNDS; ++n_i) {
                conditional_variable_t st = reading("dev" + std::to_string(n_i % N_KEYS), n_w, n_i);
                st.st_data.str_data = std::to_string(n_i);  // text and number travel together
                conditional_variable_add_process(st);
            }
        });
    for (int n_r = 0; n_r < 3; ++n_r)
        arr_threads.emplace_back([&n_torn, n_r] {
            for (int n_i = 0; n_i < N_ROUNDS; ++n_i) {
                conditional_variable_t st = reading("dev" + std::to_string(n_i % N_KEYS), n_r, 0);
                // A miss is no error, as a reader may come before the first write of its key. On a
                // hit the text must be the number: "17" beside 33 would mean that two writes were
                // mixed. Values stay below 2000, which a float holds exactly.
                if (conditional_variable_find_process(&st) == 0 &&
                    st.st_data.str_data != std::to_string(static_cast<int>(st.st_data.f_data)))
                    ++n_torn;
            }
        });
    for (std::thread &th : arr_threads)
        th.join();
    EXPECT_EQ(n_torn.load(), 0);
    size_t n_entries = 0;
    conditional_variable_list_locked([&](std::list<conditional_variable_stru_t> &lst) { n_entries = lst.size(); });
    // Three command ids times 16 devices makes 48 entries. The 6000 writes must have replaced
    // entries, not added more.
    EXPECT_EQ(n_entries, static_cast<size_t>(3 * N_KEYS));
}

// ---- the engine on a settable clock ------------------------------------------------

uint64_t g_now_ms = 0;
// Handed to the engine as its clock, so time moves only when a test sets g_now_ms and the
// intervals can be checked to the millisecond without sleeping.
uint64_t test_now() { return g_now_ms; }

std::vector<std::string> g_port_actions;
// What the recorded port action answers. A test sets it to a value of its own and looks for it as
// "eventState" in the pushes.
int32_t g_port_result = 0;
// Keeps the printed text and not the pointer, so the checks do not depend on how long the run's
// JSON lives.
int32_t record_port_action(mio_json *p_para) {
    std::string str_text;
    json_print(p_para, &str_text);
    g_port_actions.push_back(str_text);
    return g_port_result;
}

std::vector<http_curl_data_t> g_http_actions;
// The fixed -2 differs from the 0 of the other actions, so a push that carries it must have got it
// from here.
int32_t record_http_action(http_curl_data_t &st_data) {
    g_http_actions.push_back(st_data);
    return -2;
}

// Rules, queued runs, readings, bindings and links are all global. SetUp() puts each back, and the
// tests then call the evaluation pass and the runner pass by hand on one thread, which is why the
// recorders need no lock.
class RuleEngine : public ::testing::Test {
  protected:
    void SetUp() override {
        order_engine_reset();
        fake_sdk_link::get().reset();
        store_reset();
        rules_reset();
        // The clock starts at 1000, not 0, so a new rule with a poll time of 0 already has time
        // behind it and can fire in the first pass.
        g_now_ms = 1000;
        g_port_actions.clear();
        g_http_actions.clear();
        g_port_result = 0;
        g_rule_links = {test_now, record_port_action, record_http_action};
    }
    void TearDown() override { rules_reset(); }

    // The first guard lives to the end of the function, so the rule list's lock is held while the
    // run list's is taken. The JSON of rules and runs is released before the lists are cleared.
    static void rules_reset() {
        std::lock_guard<std::mutex> guard(g_conditional_trigger_list_lock);
        for (conditional_trigger_stru_t &st : g_conditional_trigger_list)
            rule_threshold_release(&st);
        g_conditional_trigger_list.clear();
        std::lock_guard<std::mutex> guard_runs(g_conditional_event_list_lock);
        for (conditional_event_stru_t &st : g_conditional_event_list)
            mio_json_delete(st.p_event_list_json);
        g_conditional_event_list.clear();
    }

    // A rule over reading (sensor, 0, 0) > 25 with the given logic text.
    static void add_rule(const std::string &str_id, uint8_t n_enable, uint64_t n_poll_ms,
                         const std::string &str_logic = "t1", const char *p_events = "[]") {
        // The threshold is 25 with COMPARE_GREATER, so the tests use 30 for a rule that holds and
        // 20 for one that does not. The parsed event list is not deleted here; rules_reset()
        // releases it with the rule.
        conditional_trigger_stru_t st_rule;
        st_rule.str_trigger_id = str_id;
        st_rule.n_enable = n_enable;
        st_rule.n_trigger_poll_time = n_poll_ms;
        st_rule.str_logic_list = str_logic;
        st_rule.p_event_list_json = mio_json_parse(p_events);
        threshold_data_stru_t st_cond;
        st_cond.str_id = "t1";
        st_cond.st_threshold_value = reading("sensor", 0, 25);
        st_cond.n_compare_type = COMPARE_GREATER;
        st_rule.threshold_list.push_back(st_cond);
        std::lock_guard<std::mutex> guard(g_conditional_trigger_list_lock);
        g_conditional_trigger_list.push_back(st_rule);
    }

    // The list is deleted right after queuing, so rule_event_queue() has to keep its own copy for
    // the later passes. An n_origin of 0 marks a rule's run and 1 a trigger list's, which decides
    // the push code of its reports.
    static void queue_run(const std::string &str_id, const char *p_events, uint8_t n_origin) {
        mio_json *p_list = p_events != nullptr ? mio_json_parse(p_events) : nullptr;
        rule_event_queue(str_id, p_list, n_origin);
        mio_json_delete(p_list);
    }

    static size_t queued() {
        std::lock_guard<std::mutex> guard(g_conditional_event_list_lock);
        return g_conditional_event_list.size();
    }
    static std::vector<std::string> pushes(uint32_t n_code) {
        std::vector<std::string> arr;
        for (const fake_push_stru_t &st : fake_sdk_link::get().pushes())
            if (st.n_code == n_code)
                arr.push_back(st.str_text);
        return arr;
    }
    // Decodes the network sends from the calls recorded by the fake link, in order. Calls with
    // other tags are skipped.
    static std::vector<ApiNetDataPb> net_sends() {
        std::vector<ApiNetDataPb> arr;
        for (const fake_call_stru_t &st : fake_sdk_link::get().calls())
            if (st.e_tag == SOCKET_NET_SEND) {
                ApiNetDataPb st_msg;
                st_msg.ParseFromString(st.str_payload);
                arr.push_back(st_msg);
            }
        return arr;
    }
};

TEST_F(RuleEngine, HoldingRuleFiresOncePerInterval) {
    fake_bind({"sensor", 1, 0xF0052F});
    conditional_variable_add_process(reading("sensor", 0, 30));
    add_rule("r1", 1, 10000);
    // Fires at the first pass, then at the first pass more than 10 s after the last firing.
    const std::pair<uint64_t, size_t> arr_steps[] = {{1000, 1}, {5000, 1}, {11000, 1}, {11500, 2}, {21000, 2},
                                                     {21600, 3}};
    // The time must be more than 10000 past the last firing. 11000 is exactly 10000 after 1000 and
    // stays quiet; 11500 fires and restarts the interval, so 21000 is only 9500 later and 21600,
    // at 10100, fires again.
    for (const auto &st_step : arr_steps) {
        g_now_ms = st_step.first;
        conditional_trigger_value_update_pass();
        EXPECT_EQ(pushes(RULE_FIRED_PUSH_CODE).size(), st_step.second) << "at " << st_step.first;
    }
    // The runner is not called in this test, so every firing leaves one run in the queue.
    EXPECT_EQ(queued(), 3u);
    EXPECT_EQ(pushes(RULE_FIRED_PUSH_CODE).at(0), R"({"triggerId":"r1"})");

    // A fall and a rise within the interval do not re-arm it.
    conditional_variable_add_process(reading("sensor", 0, 20));
    // Counted from the firing at 21600: the rule fails at 25000, holds again at 28000 but only
    // 6400 ms later, and fires at 31601, which is 10001 ms later.
    g_now_ms = 25000;
    conditional_trigger_value_update_pass();
    conditional_variable_add_process(reading("sensor", 0, 30));
    g_now_ms = 28000;
    conditional_trigger_value_update_pass();
    EXPECT_EQ(pushes(RULE_FIRED_PUSH_CODE).size(), 3u);
    g_now_ms = 31601;
    conditional_trigger_value_update_pass();
    EXPECT_EQ(pushes(RULE_FIRED_PUSH_CODE).size(), 4u);
}

TEST_F(RuleEngine, DisabledUnboundOfflineAndBackup) {
    fake_bind({"sensor", 1, 0xF0052F});
    conditional_variable_add_process(reading("sensor", 0, 30));
    conditional_variable_add_process(reading("ghost", 0, 30));
    add_rule("off", 0, 0);
    // Only an n_enable of 1 lets a rule fire. The value 2 is neither off nor on and must act like
    // 0.
    add_rule("two", 2, 0);
    add_rule("ghost", 1, 0);
    {
        std::lock_guard<std::mutex> guard(g_conditional_trigger_list_lock);
        // add_rule() always watches "sensor", so the condition is changed afterwards. A reading of
        // 30 is stored for "ghost", which leaves the missing binding as the one reason for false.
        g_conditional_trigger_list.back().threshold_list[0].st_threshold_value.str_vi_device_id = "ghost";
    }
    conditional_trigger_value_update_pass();
    EXPECT_EQ(queued(), 0u);
    {
        std::lock_guard<std::mutex> guard(g_conditional_trigger_list_lock);
        for (const conditional_trigger_stru_t &st : g_conditional_trigger_list)
            EXPECT_EQ(st.n_trigger_flag, 0) << st.str_trigger_id;
        // Conditions are evaluated even for a disabled rule, so b_flag may be set while the rule's
        // own n_trigger_flag stays 0.
        EXPECT_TRUE(g_conditional_trigger_list.front().threshold_list[0].b_flag);   // held, but disabled
        EXPECT_FALSE(g_conditional_trigger_list.back().threshold_list[0].b_flag);   // not bound
    }
    // Offline: false although the store still holds the reading.
    add_rule("on", 1, 0);
    device_bind_data_stru_t st_bind;
    ASSERT_TRUE(order_bind_device_copy(-1, "sensor", &st_bind));
    // The copy points to the same state as the bound device, so storing through it reaches the
    // engine.
    st_bind.p_device_state->store(DEVICE_OFFLINE);
    conditional_trigger_value_update_pass();
    EXPECT_EQ(queued(), 0u);
    // Back online before the next part; otherwise an empty queue there could still come from the
    // offline state.
    st_bind.p_device_state->store(DEVICE_ONLINE);

    // Acting backup: nothing is evaluated.
    device_mode_stru_t &st_mode = Device::get_instance().st_mode_data;
    // Sets all three role fields together, 1 for backup and 0 for the normal role. Device is a
    // singleton, so the role has to be set back to 0 before the test ends.
    auto set_roles = [&st_mode](uint32_t n_flag) {
        st_mode.n_mode_flag = n_flag;
        st_mode.n_device_mode = n_flag;
        st_mode.n_current_real_mode = n_flag;
    };
    set_roles(1);
    conditional_trigger_value_update_pass();
    EXPECT_EQ(queued(), 0u);
    set_roles(0);
    conditional_trigger_value_update_pass();
    // The rule "on" held all along and fires as soon as the role is back. The other three rules
    // add nothing, so the count is 1.
    EXPECT_EQ(queued(), 1u);
}

TEST_F(RuleEngine, IdsAreWholeNamesInTheLogic) {
    fake_bind({"sensor", 1, 0xF0052F});
    conditional_variable_add_process(reading("sensor", 0, 30));
    add_rule("r", 1, 0, "t10 || t1");
    {
        // t10 watches a reading that is not there: false; t1 holds.
        std::lock_guard<std::mutex> guard(g_conditional_trigger_list_lock);
        threshold_data_stru_t st_cond = g_conditional_trigger_list.back().threshold_list[0];
        st_cond.str_id = "t10";
        // No reading with command id 9 is stored, so the lookup misses and the condition is false.
        // The rest of the copy is the same as t1.
        st_cond.st_threshold_value.n_cmd_id = 9;
        g_conditional_trigger_list.back().threshold_list.insert(
            g_conditional_trigger_list.back().threshold_list.begin(), st_cond);
        g_conditional_trigger_list.back().str_logic_list = "t10 && t1";
    }
    conditional_trigger_value_update_pass();
    EXPECT_EQ(queued(), 0u);  // with plain replacement "t10" would read "10" && 1
    {
        std::lock_guard<std::mutex> guard(g_conditional_trigger_list_lock);
        g_conditional_trigger_list.back().str_logic_list = "t10 || t1";
    }
    // The same two conditions now give "0 || 1", so the rule fires. The earlier empty queue thus
    // came from the && and not from a rule that cannot fire.
    conditional_trigger_value_update_pass();
    EXPECT_EQ(queued(), 1u);
}

// Type 2 sends to the network, with "portMode" 0 for UDP and 2 for Art-Net; type 4 waits
// "portMode" milliseconds; type 1 is a port action. Type 9 and the entry without "eventPara" have
// no action and must not stop the run.
const char *const EVENTS_UDP_DELAY_ARTNET = R"([
  {"eventName":"udp","eventDesc":"first","eventPara":{"type":2,"portMode":0,
   "paraInfo":{"para1":"10.0.0.5","para2":"6454x"},"eventData":"aGVsbG8="}},
  {"eventName":"wait","eventDesc":"delay","eventPara":{"type":4,"portMode":2000}},
  {"eventName":"dmx","eventPara":{"type":2,"portMode":2,
   "paraInfo":{"para1":"10.0.0.6","para2":"1","para3":"2","para4":"3"},"eventData":"AAE="}},
  {"eventName":"none","eventDesc":"nothing","eventPara":{"type":9}},
  {"eventName":"no para"},
  {"eventName":"io","eventDesc":"io","eventPara":{"type":1,"portId":25857,"portMode":1}}
])";

TEST_F(RuleEngine, RunnerWaitsOutDelaysAndReportsEachEntry) {
    queue_run("r1", EVENTS_UDP_DELAY_ARTNET, 0);
    g_port_result = -7;
    g_now_ms = 0;
    // The run sends the UDP packet, starts the delay and stays queued, so the pass answers true.
    EXPECT_TRUE(do_conditional_event_pass());
    std::vector<ApiNetDataPb> arr_sent = net_sends();
    ASSERT_EQ(arr_sent.size(), 1u);
    EXPECT_EQ(arr_sent[0].mode(), NET_MODE_UDP);
    EXPECT_EQ(arr_sent[0].ipaddr(), "10.0.0.5");
    // The port text is "6454x": the leading digits count and the rest is dropped.
    EXPECT_EQ(arr_sent[0].portnum(), 6454u);
    EXPECT_EQ(arr_sent[0].data(), "hello");
    EXPECT_EQ(arr_sent[0].interface().slot(), 100u);
    // The delay's state carries the last action's result.
    EXPECT_EQ(pushes(RULE_EVENT_STATE_PUSH_CODE),
              (std::vector<std::string>{
                  R"({"type":2,"eventDesc":"first","eventName":"udp","eventState":0,"triggerId":"r1"})",
                  R"({"type":4,"eventDesc":"delay","eventName":"wait","eventState":0,"triggerId":"r1"})"}));
    // The delay began at 0 and must be exceeded, so at 2000 the run still waits and at 2001 it
    // goes on. That one pass then works through all the remaining entries.
    g_now_ms = 2000;
    do_conditional_event_pass();
    EXPECT_EQ(net_sends().size(), 1u);
    EXPECT_EQ(queued(), 1u);
    g_now_ms = 2001;
    do_conditional_event_pass();
    arr_sent = net_sends();
    ASSERT_EQ(arr_sent.size(), 2u);
    EXPECT_EQ(arr_sent[1].mode(), NET_MODE_ART_NET);
    EXPECT_EQ(arr_sent[1].net(), 1u);
    EXPECT_EQ(arr_sent[1].subnet(), 2u);
    EXPECT_EQ(arr_sent[1].universe(), 3u);
    EXPECT_EQ(arr_sent[1].portnum(), 0u);
    // The length is given because the data starts with a zero byte, where a plain C string would
    // end.
    EXPECT_EQ(arr_sent[1].data(), std::string("\x00\x01", 2));
    ASSERT_EQ(g_port_actions.size(), 1u);
    EXPECT_EQ(g_port_actions[0], R"({"type":1,"portId":25857,"portMode":1})");
    std::vector<std::string> arr_states = pushes(RULE_EVENT_STATE_PUSH_CODE);
    // Six entries give four reports. "dmx" has no "eventDesc" and is sent without one, and "no
    // para" is skipped. The last report carries the -7 set above as the port action's result.
    ASSERT_EQ(arr_states.size(), 4u);
    EXPECT_EQ(arr_states[2], R"({"type":9,"eventDesc":"nothing","eventName":"none","eventState":0,"triggerId":"r1"})");
    EXPECT_EQ(arr_states[3], R"({"type":1,"eventDesc":"io","eventName":"io","eventState":-7,"triggerId":"r1"})");
    EXPECT_EQ(queued(), 0u);
    EXPECT_FALSE(do_conditional_event_pass());
}

TEST_F(RuleEngine, RunsInterleaveAtDelaysAndStopShort) {
    // A trigger list's run reports on its own code; an order entry without
    // its order array ends the run there; HTTP actions get the address.
    queue_run("list", R"([
        {"eventName":"h","eventDesc":"http","eventPara":{"type":2,"portMode":3,
         "paraInfo":{"para1":"127.0.0.1","para2":"8080"},"eventData":"Y3VybCBodHRwOi8veC8="}},
        {"eventName":"d","eventPara":{"type":4,"portMode":100}},
        {"eventName":"o","eventDesc":"order","eventPara":{"type":8,"paraInfo":{}}},
        {"eventName":"never","eventDesc":"never","eventPara":{"type":9}}])", 1);
    queue_run("rule", R"([{"eventName":"x","eventDesc":"x","eventPara":{"type":9}}])", 0);
    // A run without an event list is accepted, and the first pass removes it.
    queue_run("empty", nullptr, 0);
    g_now_ms = 0;
    do_conditional_event_pass();
    EXPECT_EQ(queued(), 1u);  // the list's run waits; the others ended
    ASSERT_EQ(g_http_actions.size(), 1u);
    EXPECT_EQ(g_http_actions[0].str_ip, "127.0.0.1");
    EXPECT_EQ(g_http_actions[0].str_port, "8080");
    // The HTTP action gets "eventData" still in base64, unlike the UDP send, where the runner
    // decodes it first.
    EXPECT_EQ(g_http_actions[0].str_curl_cmd, "Y3VybCBodHRwOi8veC8=");
    // One millisecond past the delay of 100. The order entry then ends the run, so neither it nor
    // "never" is reported.
    g_now_ms = 101;
    do_conditional_event_pass();
    EXPECT_EQ(queued(), 0u);
    // The one report is that of the HTTP action with its -2. The delay "d" has no "eventDesc" and
    // therefore sends none.
    EXPECT_EQ(pushes(TRIGGER_LIST_EVENT_STATE_PUSH_CODE),
              (std::vector<std::string>{
                  R"({"type":2,"eventDesc":"http","eventName":"h","eventState":-2,"triggerId":"list"})"}));
    EXPECT_EQ(pushes(RULE_EVENT_STATE_PUSH_CODE),
              (std::vector<std::string>{R"({"type":9,"eventDesc":"x","eventName":"x","eventState":0,"triggerId":"rule"})"}));
}

}  // namespace

int main(int argc, char **argv) {
    // Runs ahead of the tests, which reach for singletons such as Device::get_instance().
    use_fresh_board_root();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
