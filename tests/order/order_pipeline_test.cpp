// The send and receive pipeline with its loops running, against the
// scripted SDK link: a table of scenarios (devices answering, silent or
// answering wrongly, with and without acknowledgement; synchronous and
// asynchronous commands), and the rules' order events.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "mio_json.h"
#include "board_paths.h"
#include "order_fake.h"
#include "test_board.h"

namespace {

// The devices bound in these tests share this model, so scenarios differ in port, acknowledgement
// and reply, not in driver.
constexpr uint32_t RELAY_MODEL = 0xF004FF;
const char *const REPLY_OK = "FE 01 00 00 00 00 01 EF";
// Differs from the good reply only in the byte before the final EF. The table expects such a reply
// to leave the command waiting until its timeout, not to end it early.
const char *const REPLY_BAD_SUM = "FE 01 00 00 00 00 00 EF";
// The result lists: an accepted reply's, and a synchronous command's whose
// reply is not judged once its frame was handed over.
const char *const RESULT_LIST = R"([{"valType":5,"val":1,"valDesc":"4.2"}])";
const char *const HANDED_OVER = R"([{"valType":5,"val":0,"valDesc":"success"}])";
const char *const NO_LIST = "";

// Both markers are negative, so a value of 0 or more can be read as a real delay in milliseconds.
constexpr int32_t SILENT = -1;
constexpr int32_t WRONG = -2;

struct device_row {
    const char *p_id;
    bool b_ack;
    int32_t n_reply_ms;  // delay of a good reply, or SILENT / WRONG
};

struct command_row {
    // Index into arr_devs of the same scenario, not a bind id.
    int n_dev;
    bool b_sync;
    uint32_t n_timeout_ms;
    // Compared for synchronous commands only; an asynchronous one must return 0, even if it times
    // out later.
    int32_t n_ret;     // order_send_data's result
    int32_t n_result;  // e_result (synchronous) or the pushed "cmdResult" negated (asynchronous)
    const char *p_list;  // the result list that comes back
};

struct scenario_row {
    const char *p_name;
    std::vector<device_row> arr_devs;
    std::vector<command_row> arr_cmds;
    bool b_interleave;  // every command to device 1 goes out before the second one to device 0
};

// In the interleave case A answers after 60 ms, so its second command has to wait that long, while
// both commands to B go out meanwhile. In the silent case the second command can be sent only once
// the first has timed out after 80 ms. In the case without acknowledgement, B is device 2: its
// asynchronous command succeeds with no list and its synchronous one returns HANDED_OVER, although
// B never answers.
const scenario_row SCENARIOS[] = {
    {"one_ack_command_in_flight_per_device",
     {{"A", true, 15}},
     {{0, false, 1000, 0, 0, RESULT_LIST}, {0, false, 1000, 0, 0, RESULT_LIST}, {0, false, 1000, 0, 0, RESULT_LIST}},
     false},
    {"other_devices_interleave",
     {{"A", true, 60}, {"B", true, 0}},
     {{0, false, 1000, 0, 0, RESULT_LIST}, {0, false, 1000, 0, 0, RESULT_LIST}, {1, false, 1000, 0, 0, RESULT_LIST},
      {1, false, 1000, 0, 0, RESULT_LIST}},
     true},
    {"silent_device_times_out_and_frees_its_channel",
     {{"A", true, SILENT}},
     {{0, false, 80, 0, PACK_MATCH_TIMEOUT, NO_LIST}, {0, false, 400, 0, PACK_MATCH_TIMEOUT, NO_LIST}},
     false},
    {"sync_answered_beside_sync_silent",
     {{"A", true, 0}, {"B", true, SILENT}},
     {{0, true, 1000, 0, PACK_MATCH_SUCCEES, RESULT_LIST}, {1, true, 120, -4001, PACK_MATCH_TIMEOUT, NO_LIST}},
     false},
    {"no_ack_device_beside_ack_devices",
     {{"A", true, SILENT}, {"C", true, WRONG}, {"B", false, SILENT}},
     {{0, false, 120, 0, PACK_MATCH_TIMEOUT, NO_LIST}, {2, false, 1000, 0, PACK_MATCH_SUCCEES, NO_LIST},
      {2, true, 1000, 0, PACK_MATCH_SUCCEES, HANDED_OVER}, {1, true, 120, -4001, PACK_MATCH_TIMEOUT, NO_LIST}},
     false},
    {"concurrent_sync_commands_to_one_device",
     {{"A", true, 5}},
     {{0, true, 2000, 0, 0, RESULT_LIST}, {0, true, 2000, 0, 0, RESULT_LIST}, {0, true, 2000, 0, 0, RESULT_LIST},
      {0, true, 2000, 0, 0, RESULT_LIST}},
     false},
};

// The test framework finds this overload through the row's namespace and shows the scenario name
// in failures instead of raw bytes.
void PrintTo(const scenario_row &st_row, std::ostream *p_os) { *p_os << st_row.p_name; }

class PipelineScenario : public ::testing::TestWithParam<scenario_row> {
protected:
    void SetUp() override {
        // The reset also installs the fake, so on the first test the engine's links are already
        // replaced when the loops start.
        order_engine_reset();
        order_loops_start();
    }
};

// A null result becomes empty text, so a missing list can be compared with the table like any
// other. The printed buffer belongs to the caller and is freed here.
std::string print(const cJSON *p_json) {
    if (p_json == nullptr)
        return "";
    char *p_text = mio_json_printunformatted(p_json);
    std::string str(p_text);
    free(p_text);
    return str;
}

// Binds the row's devices, issues its commands, waits for the asynchronous pushes, then checks
// results first and the order of sends second.
TEST_P(PipelineScenario, Runs) {
    const scenario_row &st_row = GetParam();
    fake_sdk_link &fake = fake_sdk_link::get();
    for (size_t n_d = 0; n_d < st_row.arr_devs.size(); ++n_d) {
        const device_row &st_dev = st_row.arr_devs[n_d];
        // Device n_d gets bind id 100 + n_d and port 3/(n_d + 1), so the second device is id 101
        // on port 3/2. The same port is used for its reply rule and for picking its sends below.
        fake_bind({st_dev.p_id, static_cast<int32_t>(100 + n_d), RELAY_MODEL, PACK_UART_485, 3,
                   static_cast<uint32_t>(n_d + 1), st_dev.b_ack});
        // A SILENT device gets no rule here, and the reset in SetUp has removed any older one.
        if (st_dev.n_reply_ms >= 0)
            fake.reply_uart(3, n_d + 1, hex_bytes(REPLY_OK), st_dev.n_reply_ms);
        else if (st_dev.n_reply_ms == WRONG)
            fake.reply_uart(3, n_d + 1, hex_bytes(REPLY_BAD_SUM), 0);
    }

    const size_t n_cmds = st_row.arr_cmds.size();
    // Sized before any thread starts and not resized later, so each thread can write its own
    // element without a lock. The initial 1 is a return value no row expects, which exposes a
    // command that never ran.
    std::vector<int32_t> arr_ret(n_cmds, 1);
    std::vector<int32_t> arr_result(n_cmds, -1);
    std::vector<std::string> arr_list(n_cmds);
    std::vector<std::thread> arr_sync;
    size_t n_async = 0;
    for (size_t n_c = 0; n_c < n_cmds; ++n_c) {
        const command_row &st_cmd = st_row.arr_cmds[n_c];
        // The index is captured by value because the loop moves on while a synchronous command's
        // thread is still running.
        auto issue = [&, n_c] {
            send_pack_data_stru_t st_pack;
            st_pack.str_vi_device_id = st_row.arr_devs[st_cmd.n_dev].p_id;
            // The device is named by its string id; the numeric id is set to the largest unsigned
            // value, which no device bound here uses.
            st_pack.n_device_id = static_cast<uint32_t>(-1);
            st_pack.n_cmd_type = 0;
            st_pack.n_cmd_id = 0;
            st_pack.n_timeout_ms = st_cmd.n_timeout_ms;
            st_pack.n_sync_flag = st_cmd.b_sync ? 1 : 0;
            st_pack.str_seqId = "c" + std::to_string(n_c);
            st_pack.n_order_id = static_cast<uint32_t>(n_c);
            cJSON *p_params = params_of({1, 1, 1});
            arr_ret[n_c] = order_send_data(&st_pack, p_params);
            // The parameters are deleted as soon as the call returns, even for a queued command,
            // so the engine must not depend on this tree afterwards.
            mio_json_delete(p_params);
            // For an asynchronous command these values are not the outcome and are not checked;
            // its result arrives as a push.
            arr_result[n_c] = st_pack.e_result;
            arr_list[n_c] = print(st_pack.p_result_data);
            mio_json_delete(st_pack.p_result_data);
        };
        if (st_cmd.b_sync) {
            // A synchronous send returns only with its outcome, so each gets a thread of its own.
            // Otherwise commands to one device could never overlap.
            arr_sync.emplace_back(issue);
        } else {
            issue();
            ++n_async;
        }
    }
    // Joining comes before the first fatal assertion, because returning from the test with a
    // joinable thread would end the process. It also makes the result arrays complete before they
    // are read.
    for (std::thread &t : arr_sync)
        t.join();
    ASSERT_TRUE(fake.wait_pushes(ORDER_RESULT_PUSH_CODE, n_async, std::chrono::seconds(30)));
    std::vector<fake_push_stru_t> arr_pushes = fake.pushes();
    EXPECT_EQ(arr_pushes.size(), n_async) << "only asynchronous results are pushed";

    for (size_t n_c = 0; n_c < n_cmds; ++n_c) {
        const command_row &st_cmd = st_row.arr_cmds[n_c];
        SCOPED_TRACE("command " + std::to_string(n_c));
        EXPECT_EQ(arr_ret[n_c], st_cmd.b_sync ? st_cmd.n_ret : 0);
        if (st_cmd.b_sync) {
            EXPECT_EQ(arr_result[n_c], st_cmd.n_result);
            EXPECT_EQ(arr_list[n_c], st_cmd.p_list);
            continue;
        }
        // Pushes may arrive in another order than the commands, so each is found by its sequence
        // id. The closing quote keeps c1 from matching c10.
        std::string str_seq = "\"seqId\":\"c" + std::to_string(n_c) + "\"";
        auto it = std::find_if(arr_pushes.begin(), arr_pushes.end(),
                               [&](const fake_push_stru_t &st) { return st.str_text.find(str_seq) != std::string::npos; });
        ASSERT_NE(it, arr_pushes.end());
        cJSON *p_push = mio_json_parse(it->str_text.c_str());
        // The push carries the negated result, so a timeout appears as -PACK_MATCH_TIMEOUT with
        // code -5, and success as 0 with code 0.
        EXPECT_EQ(mio_json_getobjectitemint(p_push, "cmdResult"), -st_cmd.n_result);
        EXPECT_EQ(mio_json_getobjectitemint(p_push, "code"), st_cmd.n_result == 0 ? 0 : -5);
        cJSON *p_info = mio_json_getobjectitem(p_push, "cmdInfo");
        EXPECT_EQ(print(mio_json_getobjectitem(p_info, "respParaList")), st_cmd.p_list);
        EXPECT_NE(mio_json_getobjectitem(p_info, "reqParaList"), nullptr);
        mio_json_delete(p_push);
    }

    // Every command went out exactly once; to an acknowledging device that
    // answers, the next command only after the reply to the previous one.
    std::vector<fake_call_stru_t> arr_calls = fake.calls();
    for (size_t n_d = 0; n_d < st_row.arr_devs.size(); ++n_d) {
        // Same packing as in the fake: device index 1 gives 3 * 256 + 2 = 770.
        uint32_t n_key = 3u << 8 | static_cast<uint32_t>(n_d + 1);
        std::vector<uint64_t> arr_sends;
        for (const fake_call_stru_t &st : arr_calls)
            if (st.e_tag == SOCKET_UART_SEND && st.n_device_id == n_key)
                arr_sends.push_back(st.n_ms);
        // The count includes commands that time out, so a resend after silence would fail the test
        // as much as a lost command.
        size_t n_expected = std::count_if(st_row.arr_cmds.begin(), st_row.arr_cmds.end(),
                                          [&](const command_row &c) { return c.n_dev == static_cast<int>(n_d); });
        EXPECT_EQ(arr_sends.size(), n_expected) << "device " << n_d;
        const device_row &st_dev = st_row.arr_devs[n_d];
        if (st_dev.b_ack && st_dev.n_reply_ms >= 0) {
            std::vector<uint64_t> arr_replies = fake.reply_times(n_key);
            // Send k + 1 is compared with reply k, so three sends give two checks. Writing n_k + 1
            // on the left avoids wrapping below zero when nothing was sent. Equal times pass,
            // since a reply and the next send can share a millisecond.
            for (size_t n_k = 0; n_k + 1 < arr_sends.size(); ++n_k) {
                ASSERT_LT(n_k, arr_replies.size());
                EXPECT_GE(arr_sends[n_k + 1], arr_replies[n_k]) << "a second command went out while one was in flight";
            }
        }
    }
    if (st_row.b_interleave) {
        std::vector<uint64_t> arr_a, arr_b;
        // Key 769 is device A; the rest belong to B. A's second send has to wait for the 60 ms
        // reply, so B's sends must not be later than arr_a[1].
        for (const fake_call_stru_t &st : arr_calls)
            (st.n_device_id == (3u << 8 | 1u) ? arr_a : arr_b).push_back(st.n_ms);
        ASSERT_EQ(arr_a.size(), 2u);
        for (uint64_t n_t : arr_b)
            EXPECT_LE(n_t, arr_a[1]);
    }
}

// The row names become part of the test names, so they may hold only letters, digits and
// underscores and must be unique.
INSTANTIATE_TEST_SUITE_P(Order, PipelineScenario, ::testing::ValuesIn(SCENARIOS),
                         [](const ::testing::TestParamInfo<scenario_row> &info) { return std::string(info.param.p_name); });

class Pipeline : public ::testing::Test {
protected:
    void SetUp() override {
        order_engine_reset();
        order_loops_start();
    }
};

TEST_F(Pipeline, StartUpCopiesTheFactoryOrderFiles) {
    // SetUp has already started the engine, so this call only returns the root of the tree where
    // the probe file was placed.
    std::string str_root = order_loops_start();
    EXPECT_TRUE(file_exists(str_root + BP_CONF_DIR "device/order_config_file/probe.json"));
}

// Compares the whole text, so a change in key order, number format or nesting fails here, not only
// a wrong value. The middle parameter is 2 so that reordered parameters would show.
TEST_F(Pipeline, AsyncResultPushIsTheEnginesObject) {
    fake_bind({"relay-1", 7, RELAY_MODEL, PACK_UART_232, 2, 4, true});
    fake_sdk_link::get().reply_uart(2, 4, hex_bytes(REPLY_OK));
    send_pack_data_stru_t st_pack;
    st_pack.str_vi_device_id = "relay-1";
    st_pack.n_device_id = static_cast<uint32_t>(-1);
    st_pack.n_timeout_ms = 1000;
    st_pack.str_seqId = "s-9";
    st_pack.n_order_id = 41;
    cJSON *p_params = params_of({1, 2, 1});
    ASSERT_EQ(order_send_data(&st_pack, p_params), 0);
    mio_json_delete(p_params);
    ASSERT_TRUE(fake_sdk_link::get().wait_pushes(ORDER_RESULT_PUSH_CODE, 1, std::chrono::seconds(30)));
    EXPECT_EQ(fake_sdk_link::get().pushes()[0].str_text,
              R"({"orderId":41,"code":0,"deviceId":"relay-1","cmdResult":0,"seqId":"s-9","cmdInfo":{"cmdType":0,)"
              R"("cmdId":0,"reqParaList":[{"valType":5,"val":1},{"valType":5,"val":2},{"valType":5,"val":1}],)"
              R"("respParaList":[{"valType":5,"val":1,"valDesc":"4.2"}]}})");
}

// Network devices are keyed by bind id alone: 3300 selects the reply rule and must also be the
// device id inside the recorded message.
TEST_F(Pipeline, NetworkDeviceRepliesThroughTheOrderReport) {
    fake_bind({"net-1", 3300, RELAY_MODEL, PACK_NET_TCP});
    fake_sdk_link::get().reply_net(3300, hex_bytes(REPLY_OK), 2);
    send_pack_data_stru_t st_pack;
    st_pack.str_vi_device_id = "net-1";
    st_pack.n_timeout_ms = 1000;
    st_pack.n_sync_flag = 1;
    cJSON *p_params = params_of({1, 1, 0});
    EXPECT_EQ(order_send_data(&st_pack, p_params), 0);
    mio_json_delete(p_params);
    EXPECT_EQ(st_pack.e_result, PACK_MATCH_SUCCEES);
    mio_json_delete(st_pack.p_result_data);
    std::vector<fake_call_stru_t> arr_calls = fake_sdk_link::get().calls();
    ASSERT_EQ(arr_calls.size(), 1u);
    EXPECT_EQ(arr_calls[0].e_tag, SOCKET_NET_DEVICE_CTRL);
    EXPECT_EQ(arr_calls[0].n_device_id, 3300u);
}

TEST_F(Pipeline, FailedHandOverIsNotRepeatedAndTimesOut) {
    fake_bind({"relay-1", 7, RELAY_MODEL, PACK_UART_485, 1, 1});
    // A negative result makes the fake drop the reply too. The send still returns 0 because the
    // asynchronous command was only queued; the failure shows later as a timeout after 60 ms, with
    // one recorded request.
    fake_sdk_link::get().set_result(-4000);
    send_pack_data_stru_t st_pack;
    st_pack.str_vi_device_id = "relay-1";
    st_pack.n_timeout_ms = 60;
    cJSON *p_params = params_of({1, 1, 1});
    ASSERT_EQ(order_send_data(&st_pack, p_params), 0);
    mio_json_delete(p_params);
    ASSERT_TRUE(fake_sdk_link::get().wait_pushes(ORDER_RESULT_PUSH_CODE, 1, std::chrono::seconds(30)));
    EXPECT_NE(fake_sdk_link::get().pushes()[0].str_text.find("\"cmdResult\":-2"), std::string::npos);
    EXPECT_EQ(fake_sdk_link::get().calls().size(), 1u);
}

TEST_F(Pipeline, UnboundAtSendTimeIsNeverHandedOn) {
    // Queued straight into the list as a driver would, for a device that is not bound.
    send_pack_data_stru_t st_pack;
    st_pack.str_vi_device_id = "gone";
    st_pack.n_device_model_id = RELAY_MODEL;
    // Inserting directly bypasses order_send_data, so the acknowledgement flags are set by hand.
    // The pack then waits for a reply and ends by its 50 ms timeout.
    st_pack.n_ack_state = 1;
    st_pack.n_order_ack_state = 1;
    st_pack.n_timeout_ms = 50;
    ASSERT_EQ(send_pack_insert(&st_pack), 0);
    ASSERT_TRUE(fake_sdk_link::get().wait_pushes(ORDER_RESULT_PUSH_CODE, 1, std::chrono::seconds(30)));
    EXPECT_NE(fake_sdk_link::get().pushes()[0].str_text.find("\"cmdResult\":-2"), std::string::npos);
    EXPECT_TRUE(fake_sdk_link::get().calls().empty());
}

TEST_F(Pipeline, UnbindingWhileCommandsFlowTouchesNoErasedRecord) {
    fake_bind({"steady", 50, RELAY_MODEL, PACK_UART_485, 5, 1});
    fake_sdk_link::get().reply_uart(5, 1, hex_bytes(REPLY_OK));
    fake_sdk_link::get().reply_uart(5, 2, hex_bytes(REPLY_OK));
    std::atomic<bool> b_stop{false};
    // This thread keeps binding and erasing one device while the main thread sends, so the engine
    // meets records that appear and vanish between its steps.
    std::thread churn([&] {
        while (!b_stop) {
            fake_bind({"churn", 51, RELAY_MODEL, PACK_UART_485, 5, 2, true, true});
            std::this_thread::sleep_for(std::chrono::microseconds(300));
            // Both locks are held so that the device leaves the two lists together. Any other code
            // that takes both must use the same order, monitor first, or the two could deadlock.
            std::lock_guard<std::mutex> monitor_lock(g_device_monitor_lock);
            std::lock_guard<std::mutex> list_lock(g_device_operation_lock);
            for (device_bind_iter_t it = device_bind_list.begin(); it != device_bind_list.end();)
                it = it->str_vi_device_id == "churn" ? order_bind_list_erase(it) : std::next(it);
            for (device_bind_iter_t it = device_monitor_list.begin(); it != device_monitor_list.end();)
                it = it->str_vi_device_id == "churn" ? order_monitor_list_erase(it) : std::next(it);
        }
    });
    int32_t n_steady_ok = 0;
    for (int n_i = 0; n_i < 60; ++n_i) {
        for (const char *p_id : {"steady", "churn"}) {
            send_pack_data_stru_t st_pack;
            st_pack.str_vi_device_id = p_id;
            st_pack.n_timeout_ms = 100;
            st_pack.n_sync_flag = 1;
            cJSON *p_params = params_of({1, 1, 1});
            int32_t n_ret = order_send_data(&st_pack, p_params);
            mio_json_delete(p_params);
            mio_json_delete(st_pack.p_result_data);
            // Results for the other device are not counted, since it may or may not be bound when
            // its command runs.
            if (std::string(p_id) == "steady" && n_ret == 0)
                ++n_steady_ok;
        }
    }
    // Must be set before the join, or the loop would never end. The loop above uses no fatal
    // assertion, as an early return would leave the thread joinable.
    b_stop = true;
    churn.join();
    EXPECT_EQ(n_steady_ok, 60) << "the steady device is served throughout";
}

// ---- the rules' order events ------------------------------------------------------

struct event_row {
    const char *p_name;
    const char *p_event;  // the command list
    int32_t n_ret;
    // Holds the device id, "A" or "B", which the test turns into the port key.
    const char *p_sent_to;  // serial port key of the one command sent, or "" for none
};

// The cases separate skipping from stopping. A deviceId or seqId of the wrong type only skips its
// item, so the next one is tried, and -1 comes back if none is left. A missing seqId ends the
// event with -5, although a good item for B follows. In the first case all three items are valid,
// yet only A's command is sent.
const event_row EVENTS[] = {
    {"first_well_formed_item_only",
     R"([{"deviceId":"A","seqId":"1","cmdInfo":{"cmdType":0,"cmdId":0,"reqParaList":[{"val":1},{"val":1},{"val":1}]}},
         {"deviceId":"B","seqId":"2","cmdInfo":{"cmdType":0,"cmdId":0,"reqParaList":[{"val":1},{"val":1},{"val":1}]}},
         {"deviceId":"B","seqId":"3","cmdInfo":{"cmdType":0,"cmdId":0,"reqParaList":[{"val":1},{"val":1},{"val":1}]}}])",
     0, "A"},
    {"numeric_device_id_is_skipped",
     R"([{"deviceId":5,"seqId":"1","cmdInfo":{"cmdType":0,"cmdId":0,"reqParaList":[]}},
         {"deviceId":"B","seqId":"2","cmdInfo":{"cmdType":0,"cmdId":0,"reqParaList":[{"val":1},{"val":1},{"val":1}]}}])",
     0, "B"},
    {"missing_seq_id_stops_the_event",
     R"([{"deviceId":"A","cmdInfo":{"cmdType":0,"cmdId":0,"reqParaList":[]}},
         {"deviceId":"B","seqId":"2","cmdInfo":{"cmdType":0,"cmdId":0,"reqParaList":[{"val":1},{"val":1},{"val":1}]}}])",
     -5, ""},
    {"not_an_array", R"({"deviceId":"A"})", -18, ""},
    {"only_wrong_types", R"([{"deviceId":"A","seqId":1,"cmdInfo":{"cmdType":0,"cmdId":0,"reqParaList":[]}}])", -1, ""},
    {"command_the_driver_lacks",
     R"([{"deviceId":"A","seqId":"1","cmdInfo":{"cmdType":9,"cmdId":9,"reqParaList":[]}}])", -3, ""},
};

void PrintTo(const event_row &st_row, std::ostream *p_os) { *p_os << st_row.p_name; }

class OrderEvent : public ::testing::TestWithParam<event_row> {
protected:
    void SetUp() override {
        order_engine_reset();
        order_loops_start();
    }
};

TEST_P(OrderEvent, SendsWhatTheListSays) {
    fake_bind({"A", 11, RELAY_MODEL, PACK_UART_485, 1, 1});
    fake_bind({"B", 12, RELAY_MODEL, PACK_UART_485, 1, 2});
    fake_sdk_link::get().reply_uart(1, 1, hex_bytes(REPLY_OK));
    fake_sdk_link::get().reply_uart(1, 2, hex_bytes(REPLY_OK));
    EXPECT_EQ(order_device_do_event(mio_json_parse(GetParam().p_event)), GetParam().n_ret);
    // Read without waiting, so the test relies on the command having been sent before the event
    // call returns.
    std::vector<fake_call_stru_t> arr_calls = fake_sdk_link::get().calls();
    std::string str_to = GetParam().p_sent_to;
    if (str_to.empty()) {
        EXPECT_TRUE(arr_calls.empty());
    } else {
        ASSERT_EQ(arr_calls.size(), 1u);
        // A sits on port 1/1, key 257, and B on port 1/2, key 258.
        EXPECT_EQ(arr_calls[0].n_device_id, str_to == "A" ? (1u << 8 | 1u) : (1u << 8 | 2u));
    }
}

INSTANTIATE_TEST_SUITE_P(Order, OrderEvent, ::testing::ValuesIn(EVENTS),
                         [](const ::testing::TestParamInfo<event_row> &info) { return std::string(info.param.p_name); });

// A null list gives -5, the same code as an item without a seqId, while a value that is present
// but not an array gives -18.
TEST(OrderEventArgs, MissingListIsMalformed) { EXPECT_EQ(order_device_do_event(nullptr), -5); }

}  // namespace
