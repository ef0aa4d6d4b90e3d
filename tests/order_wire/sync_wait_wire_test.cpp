// Synchronous orders over the wire while other clients use the API: the real
// centrald, relay modules bound on network connections that the simulated
// device-SDK service leaves silent (no scripted device answers them), raw
// HTTP clients on the API port.
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "board_paths.h"
#include "dcs_central_ctrl.pb.h"
#include "dcs_public.pb.h"
#include "public.h"
#include "service_harness.h"
#include "sim_harness.h"
#include "web_test_util.h"
#include "wire_fixture.h"

namespace {

constexpr uint32_t RELAY_MODEL = 0xF004FF;
const char *const TIMED_OUT = R"({"data":[],"code":-4001,"message":"ok"})";

std::string relay_bind(int32_t n_index) {
    return R"({"devModelid":)" + std::to_string(RELAY_MODEL) + R"(,"deviceId":"r)" + std::to_string(n_index) +
           R"(","transferInfo":{"type":3,"usr":"","password":"","cascadeId":"0","ip":"10.0.1.)" +
           std::to_string(n_index + 1) + R"(","port":4001}})";
}

// One relay command item; str_timeout is the JSON text of "timeout" ("" for none).
std::string relay_item(int32_t n_index, const std::string &str_seq, bool b_sync, const std::string &str_timeout) {
    return R"({"deviceId":"r)" + std::to_string(n_index) + R"(","seqId":")" + str_seq + "\"" +
           (str_timeout.empty() ? "" : R"(,"timeout":)" + str_timeout) + (b_sync ? R"(,"sync":1)" : "") +
           R"(,"cmdInfo":{"cmdType":0,"cmdId":0,"reqParaList":[{"valType":5,"val":1},{"valType":5,"val":2},)"
           R"({"valType":5,"val":1}]}})";
}

struct timed_answer_stru_t {
    std::string str_raw;  // status line, headers and body as received
    int64_t n_sent_us = 0;
    int64_t n_done_us = 0;
    int64_t waited_ms() const { return (n_done_us - n_sent_us) / 1000; }
};

class SyncWaitWire : public DriverWireFixture {
  protected:
    void SetUp() override {
        DriverWireFixture::SetUp();
        start("");
    }

    void bind_relays(int32_t n_count) {
        std::string str_list;
        for (int32_t n_i = 0; n_i < n_count; ++n_i)
            str_list += (n_i ? "," : "") + relay_bind(n_i);
        ASSERT_NE(http("POST", "add_topological", "[" + str_list + "]").find(R"("code":0)"), std::string::npos);
        ASSERT_EQ(sim_requests_of(str_record, SOCKET_NET_DEVICE_CONNECT).size(), static_cast<size_t>(n_count));
    }

    // The whole answer to one request on its own connection.
    timed_answer_stru_t exchange(const std::string &str_method, const std::string &str_target,
                                 const std::string &str_body, int n_timeout_ms) {
        std::string str_request = str_method + " /olvan/v1/" + str_target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                                  "Authorization: Bearer " + str_token + "\r\n";
        if (str_method != "GET")
            str_request += "Content-Type: application/json\r\nContent-Length: " + std::to_string(str_body.size()) +
                           "\r\n\r\n" + str_body;
        else
            str_request += "\r\n";
        timed_answer_stru_t st_out;
        st_out.n_sent_us = monotonic_us();
        st_out.str_raw = web_exchange(static_cast<uint16_t>(PORT_HTTP_API + n_offset), str_request, n_timeout_ms);
        st_out.n_done_us = monotonic_us();
        return st_out;
    }

    std::future<timed_answer_stru_t> order_async(const std::string &str_items, int n_timeout_ms = 120000) {
        return std::async(std::launch::async, [this, str_items, n_timeout_ms] {
            return exchange("POST", "centralctrl/ctl_topological", "[" + str_items + "]", n_timeout_ms);
        });
    }

    size_t commands_sent() const { return sim_requests_of(str_record, SOCKET_NET_DEVICE_CTRL).size(); }
    bool wait_commands(size_t n_count) {
        return wait_until([&] { return commands_sent() >= n_count; }, std::chrono::seconds(30));
    }
};

std::string body_of(const std::string &str_raw) { return web_parse_answer(str_raw).str_body; }

}  // namespace

// While a synchronous command waits 10 s for a silent device, another client
// gets its answer; the waiting one gets the time-out answer at its time.
TEST_F(SyncWaitWire, OtherClientsAreServedWhileACommandWaits) {
    bind_relays(1);
    std::future<timed_answer_stru_t> f_order = order_async(relay_item(0, "w", true, "10000"));
    ASSERT_TRUE(wait_commands(1));
    timed_answer_stru_t st_list = exchange("GET", "node/list", "", 30000);
    bool b_order_done = f_order.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    EXPECT_EQ(web_parse_answer(st_list.str_raw).n_status, 200) << st_list.str_raw;
    EXPECT_NE(body_of(st_list.str_raw).find(R"("code":0)"), std::string::npos) << st_list.str_raw;
    EXPECT_FALSE(b_order_done) << "node/list waited for the command";

    timed_answer_stru_t st_order = f_order.get();
    EXPECT_EQ(body_of(st_order.str_raw), TIMED_OUT) << st_order.str_raw;
    EXPECT_GE(st_order.waited_ms(), 10000);
}

// Sixteen requests hold every runner; a seventeenth is queued (with its log
// line that the runners are all taken) and served in turn,
// and its answer, byte for byte, is what the sixteen get.
TEST_F(SyncWaitWire, RequestBeyondTheRunnersIsQueuedAndServedInTurn) {
    bind_relays(17);
    std::vector<std::future<timed_answer_stru_t>> arr_waiting;
    for (int32_t n_i = 0; n_i < 16; ++n_i)
        arr_waiting.push_back(order_async(relay_item(n_i, "w" + std::to_string(n_i), true, "15000")));
    ASSERT_TRUE(wait_commands(16));
    timed_answer_stru_t st_last =
        exchange("POST", "centralctrl/ctl_topological", "[" + relay_item(16, "last", true, "") + "]", 60000);
    EXPECT_EQ(body_of(st_last.str_raw), TIMED_OUT) << st_last.str_raw;
    EXPECT_GE(st_last.waited_ms(), 1000);
    EXPECT_NE(log_text().find("requests wait already"), std::string::npos);
    for (std::future<timed_answer_stru_t> &f_answer : arr_waiting) {
        timed_answer_stru_t st_answer = f_answer.get();
        EXPECT_EQ(st_answer.str_raw, st_last.str_raw);
        EXPECT_GE(st_answer.waited_ms(), 15000);
    }
    // Every slot is free again: the next waiting request is deferred.
    std::future<timed_answer_stru_t> f_again = order_async(relay_item(0, "again", true, "5000"));
    ASSERT_TRUE(wait_commands(18));
    EXPECT_NE(body_of(exchange("GET", "node/list", "", 30000).str_raw).find(R"("code":0)"), std::string::npos);
    EXPECT_NE(f_again.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_EQ(body_of(f_again.get().str_raw), TIMED_OUT);
}

// "timeout" that is not finite refuses its item, nothing sent for it; a
// negative one is the default second.
TEST_F(SyncWaitWire, InfiniteAndNegativeTimeouts) {
    bind_relays(2);
    std::string str_answer =
        http("POST", "ctl_topological", "[" + relay_item(0, "inf", true, "1e400") + "," + relay_item(1, "next", false, "") + "]");
    EXPECT_EQ(str_answer.find(R"("seqId":"inf")"), std::string::npos) << str_answer;
    EXPECT_NE(str_answer.find(R"("seqId":"next")"), std::string::npos) << str_answer;
    EXPECT_NE(str_answer.find(R"(}],"code":0,"message":"ok"})"), std::string::npos) << str_answer;
    EXPECT_EQ(http("POST", "ctl_topological", "[" + relay_item(0, "inf", true, "1e400") + "]"),
              R"({"data":[],"code":-1,"message":"ok"})");
    EXPECT_EQ(http("POST", "ctl_topological", "[" + relay_item(0, "minf", false, "-1e400") + "]"),
              R"({"data":[],"code":-1,"message":"ok"})");
    // The item after the refused one reached the simulator; none went to r0.
    ASSERT_TRUE(wait_commands(1));
    std::vector<sim_record_stru_t> arr_conn = sim_requests_of(str_record, SOCKET_NET_DEVICE_CONNECT);
    ApiDeviceConnectInfoPb st_r0;
    st_r0.ParseFromString(arr_conn[0].str_data);
    for (const sim_record_stru_t &st_req : sim_requests_of(str_record, SOCKET_NET_DEVICE_CTRL)) {
        ApiDeviceCtrlPb st_cmd;
        st_cmd.ParseFromString(st_req.str_data);
        EXPECT_NE(st_cmd.deviceid(), st_r0.deviceid());
    }

    timed_answer_stru_t st_negative =
        exchange("POST", "centralctrl/ctl_topological", "[" + relay_item(0, "neg", true, "-1") + "]", 60000);
    EXPECT_EQ(body_of(st_negative.str_raw), TIMED_OUT);
    EXPECT_GE(st_negative.waited_ms(), 1000);
    EXPECT_LT(st_negative.waited_ms(), 30000);
}

// A time-out far above the cap: the silent device's command ends at 60 s.
TEST_F(SyncWaitWire, HugeTimeoutEndsAtTheCap) {
    bind_relays(1);
    timed_answer_stru_t st_order =
        exchange("POST", "centralctrl/ctl_topological", "[" + relay_item(0, "huge", true, "1e300") + "]", 180000);
    EXPECT_EQ(body_of(st_order.str_raw), TIMED_OUT) << st_order.str_raw;
    EXPECT_GE(st_order.waited_ms(), 60000);
    EXPECT_LT(st_order.waited_ms(), 150000);
}
