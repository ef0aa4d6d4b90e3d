// The distributed AV system's and the HDMI matrix's reply checks as a table
// (sent command, received bytes) -> (e_result, result list), called through
// the registry as the matcher calls them; then what only the running engine
// shows: asynchronous results pushed as 0xF0604, the matrix's pause after a
// synchronous answer, and asynchronous commands answered before their
// issuer looked for them.
#include <gtest/gtest.h>

#include <sched.h>

#include <atomic>
#include <set>
#include <thread>

#include "driver_case_runner.h"
#include "mio_json.h"
#include "order_fake.h"

namespace {

using namespace driver_cases;

constexpr uint32_t DS = 0xF00504, HDMI = 0xF00537;
constexpr const char *NONE = "";  // no result list
const char *const DS_DONE = R"([{"valType":5,"val":1,"valDesc":"4.2"}])";
const char *const HDMI_DONE = R"([{"valType":5,"val":1,"valDesc":"type"}])";

struct reply_case {
    const char *p_name;
    uint32_t n_model;
    uint32_t n_cmd_id;  // type 0
    const char *p_reply;
    size_t n_reply_len;  // 0: strlen
    pack_match_result_type_e e_result;
    const char *p_result;
};

const reply_case REPLIES[] = {
    {"ds_one_ok", DS, 0, R"([{"ack":"Ok"}])", 0, PACK_MATCH_SUCCEES, DS_DONE},
    {"ds_preset_one_ok", DS, 1, R"([{"ack":"Ok"}])", 0, PACK_MATCH_SUCCEES, DS_DONE},
    {"ds_three_ok", DS, 0, R"([{"ack":"Ok"},{"ack":"Ok"},{"ack":"Ok"}])", 0, PACK_MATCH_SUCCEES, DS_DONE},
    {"ds_cmd_of_the_answer_not_read", DS, 1, R"([{"cmd":"W0706","ack":"Ok"}])", 0, PACK_MATCH_SUCCEES,
     DS_DONE},
    {"ds_lower_case_ok", DS, 0, R"([{"ack":"ok"}])", 0, PACK_MATCH_WAIT, NONE},
    {"ds_ok_then_other_ack", DS, 0, R"([{"ack":"Ok"},{"ack":"Busy"}])", 0, PACK_MATCH_WAIT, NONE},
    {"ds_other_ack_then_ok", DS, 0, R"([{"ack":"Busy"},{"ack":"Ok"}])", 0, PACK_MATCH_WAIT, NONE},
    {"ds_ok_then_element_without_ack", DS, 0, R"([{"ack":"Ok"},{"id":1}])", 0, PACK_MATCH_WAIT, NONE},
    {"ds_ack_not_a_text", DS, 0, R"([{"ack":1}])", 0, PACK_MATCH_WAIT, NONE},
    {"ds_bare_text_element", DS, 0, R"(["Ok"])", 0, PACK_MATCH_WAIT, NONE},
    {"ds_empty_array", DS, 0, "[]", 0, PACK_MATCH_WAIT, NONE},
    {"ds_object", DS, 0, R"({"ack":"Ok"})", 0, PACK_MATCH_WAIT, NONE},
    {"ds_number", DS, 0, "5", 0, PACK_MATCH_WAIT, NONE},
    {"ds_not_json", DS, 0, "OK\r\n", 0, PACK_MATCH_WAIT, NONE},
    {"ds_cut_short", DS, 0, R"([{"ack":"Ok"})", 0, PACK_MATCH_WAIT, NONE},
    {"ds_command_without_row", DS, 2, R"([{"ack":"Ok"}])", 0, PACK_MATCH_WAIT, NONE},
    {"hdmi_any_bytes", HDMI, 3, "\x00\xff\x7f", 3, PACK_MATCH_SUCCEES, HDMI_DONE},
    {"hdmi_error_text", HDMI, 4, "ERROR\r\n", 0, PACK_MATCH_SUCCEES, HDMI_DONE},
    {"hdmi_refusal_of_another_system", HDMI, 0, R"([{"ack":"Err"}])", 0, PACK_MATCH_SUCCEES, HDMI_DONE},
    {"hdmi_command_without_row", HDMI, 8, "OK", 0, PACK_MATCH_WAIT, NONE},
};

void PrintTo(const reply_case &st_row, std::ostream *p_os) {
    *p_os << st_row.p_name;
}

class ReplyCheck : public ::testing::TestWithParam<reply_case> {};

TEST_P(ReplyCheck, ResultOfOneAnswer) {
    const reply_case &st_case = GetParam();
    const match_pack_process_stru_t *p_row = order_registry_find(st_case.n_model);
    ASSERT_NE(p_row, nullptr);
    ASSERT_NE(p_row->unpack_process_func, nullptr);

    std::list<send_pack_data_stru_t> arr_sent(1);
    send_pack_data_stru_t &st_sent = arr_sent.front();
    st_sent.n_device_model_id = st_case.n_model;
    st_sent.n_cmd_id = st_case.n_cmd_id;
    st_sent.n_ack_state = 1;
    st_sent.n_sync_flag = 0;  // the matrix pauses only for a waiting caller
    st_sent.b_send_state = true;
    st_sent.e_result = PACK_MATCH_WAIT;
    size_t n_len = st_case.n_reply_len != 0 ? st_case.n_reply_len : strlen(st_case.p_reply);
    case_feed(p_row->unpack_process_func, &arr_sent, std::string(st_case.p_reply, n_len));
    EXPECT_EQ(st_sent.e_result, st_case.e_result);
    EXPECT_EQ(case_take_result(&st_sent), st_case.p_result);
}

INSTANTIATE_TEST_SUITE_P(Drivers, ReplyCheck, ::testing::ValuesIn(REPLIES), case_name<reply_case>);

// The same answer once more replaces the list rather than adding a second.
TEST(ReplyCheck, ListReplacedNotAppended) {
    for (uint32_t n_model : {DS, HDMI}) {
        std::list<send_pack_data_stru_t> arr_sent(1);
        arr_sent.front().n_ack_state = 1;
        arr_sent.front().e_result = PACK_MATCH_WAIT;
        const match_pack_process_stru_t *p_row = order_registry_find(n_model);
        case_feed(p_row->unpack_process_func, &arr_sent, R"([{"ack":"Ok"}])");
        case_feed(p_row->unpack_process_func, &arr_sent, R"([{"ack":"Ok"}])");
        EXPECT_EQ(mio_json_getarraysize(arr_sent.front().p_result_data), 1);
        mio_json_delete(arr_sent.front().p_result_data);
    }
}

// ---- through the running engine ----------------------------------------------

class AvTextDriver : public ::testing::Test {
  protected:
    void SetUp() override {
        order_engine_reset();
        order_loops_start();
        // The heap's first trim is made before threads trim together (see
        // the self-reporting drivers' test).
        mio_json_release_heap();
    }

    static int32_t send(const char *p_device, uint32_t n_cmd_id, const char *p_params, uint8_t n_sync,
                        uint32_t n_order_id, uint64_t n_timeout_ms, std::string *p_result = nullptr) {
        case_outcome_stru_t st_out = case_send({p_device, 0, n_cmd_id, n_sync, n_timeout_ms, n_order_id}, p_params);
        if (p_result != nullptr)
            *p_result = st_out.str_result;
        return st_out.n_ret;
    }

    static std::vector<cJSON *> result_pushes() {
        std::vector<cJSON *> arr;
        for (const fake_push_stru_t &st : fake_sdk_link::get().pushes())
            if (st.n_code == ORDER_RESULT_PUSH_CODE)
                arr.push_back(mio_json_parse(st.str_text.c_str()));
        return arr;
    }
};

// An asynchronous command returns at once; the engine pushes its result with
// the driver's list when the device answers, and a time-out when it does not.
TEST_F(AvTextDriver, AsynchronousResultsArePushed) {
    fake_bind({"ds", 31, DS, PACK_NET_TCP});
    fake_bind({"hdmi", 32, HDMI, PACK_UART_232, 2, 3});
    fake_bind({"mute", 33, HDMI, PACK_UART_232, 2, 4});
    fake_sdk_link::get().reply_net(31, R"([{"ack":"Ok"}])", 20);
    fake_sdk_link::get().reply_uart(2, 3, "OK", 20);
    EXPECT_EQ(send("ds", 1, R"([{"val":1},{"val":4}])", 0, 7001, 2000), 0);
    EXPECT_EQ(send("hdmi", 1, "[]", 0, 7002, 2000), 0);
    EXPECT_EQ(send("mute", 1, "[]", 0, 7003, 100), 0);
    ASSERT_TRUE(fake_sdk_link::get().wait_pushes(ORDER_RESULT_PUSH_CODE, 3, std::chrono::seconds(30)));

    std::map<int32_t, std::string> map_lists;
    std::map<int32_t, int32_t> map_results;
    for (cJSON *p_doc : result_pushes()) {
        ASSERT_NE(p_doc, nullptr);
        int32_t n_order = mio_json_getobjectitemint(p_doc, "orderId");
        map_results[n_order] = mio_json_getobjectitemint(p_doc, "cmdResult");
        map_lists[n_order] =
            json_text(mio_json_getobjectitem(mio_json_getobjectitem(p_doc, "cmdInfo"), "respParaList"));
        mio_json_delete(p_doc);
    }
    EXPECT_EQ(map_results[7001], 0);
    EXPECT_EQ(map_lists[7001], DS_DONE);
    EXPECT_EQ(map_results[7002], 0);
    EXPECT_EQ(map_lists[7002], HDMI_DONE);
    EXPECT_EQ(map_results[7003], -PACK_MATCH_TIMEOUT);
    EXPECT_EQ(map_lists[7003], "");
}

// The matrix's synchronous caller is woken no sooner than 50 ms after the
// answer was handed to the engine; an asynchronous one is not held.
TEST_F(AvTextDriver, MatrixCallerWokenFiftyMillisecondsAfterTheAnswer) {
    fake_bind({"hdmi", 32, HDMI, PACK_UART_232, 2, 3});
    fake_sdk_link::get().reply_uart(2, 3, "OK");
    for (int n_i = 0; n_i < 3; ++n_i) {
        std::string str_result;
        ASSERT_EQ(send("hdmi", 2, R"([{"val":3}])", 1, 0, 2000, &str_result), 0);
        uint64_t n_back = order_now_ms();
        EXPECT_EQ(str_result, HDMI_DONE);
        std::vector<uint64_t> arr_times = fake_sdk_link::get().reply_times(2 << 8 | 3);
        ASSERT_EQ(arr_times.size(), static_cast<size_t>(n_i + 1));
        EXPECT_GE(n_back - arr_times.back(), 50u);
    }
}

// Commands from several threads to devices that answer at once: the engine
// may finish and push an asynchronous command before its issuer looked for
// its queued copy. Every command still returns 0 and is pushed exactly once.
// The race is met in some runs only (about one in three with -68 let through).
TEST_F(AvTextDriver, FastAnswersNeverFailAnAsynchronousCommand) {
    constexpr int THREADS = 6, EACH = 150;
    // One device per thread, so that each command finds its channel free
    // and goes out at once; all threads on one processor, so that an issuer
    // is often set aside right after queueing.
    for (int n_t = 0; n_t < THREADS; ++n_t) {
        int32_t n_bind = 31 + n_t;
        if (n_t % 2 == 0) {
            fake_bind({"ds" + std::to_string(n_t), n_bind, DS, PACK_NET_TCP});
            fake_sdk_link::get().reply_net(n_bind, R"([{"ack":"Ok"}])");
        } else {
            fake_bind(
                {"hdmi" + std::to_string(n_t), n_bind, HDMI, PACK_UART_232, 2, static_cast<uint32_t>(n_t)});
            fake_sdk_link::get().reply_uart(2, n_t, "OK");
        }
    }
    cpu_set_t st_all, st_one;
    sched_getaffinity(0, sizeof(st_all), &st_all);
    CPU_ZERO(&st_one);
    for (int n_cpu = 0; n_cpu < CPU_SETSIZE; ++n_cpu)
        if (CPU_ISSET(n_cpu, &st_all)) {
            CPU_SET(n_cpu, &st_one);
            break;
        }
    std::atomic<int> n_bad{0};
    std::vector<std::thread> arr_threads;
    for (int n_t = 0; n_t < THREADS; ++n_t) {
        arr_threads.emplace_back([&, n_t] {
            sched_setaffinity(0, sizeof(st_one), &st_one);
            for (int n_i = 0; n_i < EACH; ++n_i) {
                bool b_ds = n_t % 2 == 0;
                std::string str_id = (b_ds ? "ds" : "hdmi") + std::to_string(n_t);
                if (send(str_id.c_str(), b_ds ? 1 : 3, R"([{"val":1},{"val":2}])", 0,
                         static_cast<uint32_t>(n_t * 1000 + n_i), 10000) != 0)
                    ++n_bad;
            }
        });
    }
    for (std::thread &th : arr_threads)
        th.join();
    EXPECT_EQ(n_bad.load(), 0);
    ASSERT_TRUE(
        fake_sdk_link::get().wait_pushes(ORDER_RESULT_PUSH_CODE, THREADS * EACH, std::chrono::seconds(30)));
    std::set<int32_t> set_orders;
    for (cJSON *p_doc : result_pushes()) {
        EXPECT_EQ(mio_json_getobjectitemint(p_doc, "cmdResult"), 0);
        set_orders.insert(mio_json_getobjectitemint(p_doc, "orderId"));
        mio_json_delete(p_doc);
    }
    EXPECT_EQ(set_orders.size(), static_cast<size_t>(THREADS * EACH)) << "one push per command";
}

}  // namespace
