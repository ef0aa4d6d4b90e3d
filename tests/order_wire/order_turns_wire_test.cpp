// Binds and unbinds waiting for their turns beside other API clients, over
// the wire: the real centrald, relay modules bound on network connections
// that the simulated device-SDK service leaves silent, raw HTTP clients on
// the API port, each request on a connection of its own.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "board_paths.h"
#include "dcs_public.pb.h"
#include "public.h"
#include "service_harness.h"
#include "sim_harness.h"
#include "web_test_util.h"
#include "wire_fixture.h"

namespace {

constexpr uint32_t RELAY_MODEL = 0xF004FF;
const char *const UNBOUND = R"({"data":[],"code":0,"message":"ok"})";
const char *const TIMED_OUT = R"({"data":[],"code":-4001,"message":"ok"})";
// What a GET beside waiting binds and unbinds may take: well under the
// unbind's settle second, which a GET held behind one of them would wait.
constexpr int64_t GET_BESIDE_MS = 500;
// What a synchronous order may take beyond its own time.
constexpr int64_t ORDER_SLACK_MS = 500;
// The settle second of an unbind, less what reading two answers may differ.
constexpr int64_t SETTLE_LEAST_MS = 950;

std::string relay_bind(const std::string &str_id, int32_t n_index) {
    return R"({"devModelid":)" + std::to_string(RELAY_MODEL) + R"(,"deviceId":")" + str_id +
           R"(","transferInfo":{"type":3,"usr":"","password":"","cascadeId":"0","ip":"10.0.2.)" +
           std::to_string(n_index + 1) + R"(","port":4001}})";
}

std::string relay_id(int32_t n_index) { return "r" + std::to_string(n_index); }

// A request on its own connection, sent at once; its answer is read by a
// thread of its own, which notes when it came.
struct pending_stru_t {
    int64_t n_sent_us = 0;
    std::future<std::pair<std::string, int64_t>> f_answer;
};

class OrderTurnsWire : public DriverWireFixture {
  protected:
    void SetUp() override {
        DriverWireFixture::SetUp();
        start("");
    }

    uint16_t api_port() const { return static_cast<uint16_t>(PORT_HTTP_API + n_offset); }

    std::string request(const std::string &str_method, const std::string &str_target,
                        const std::string &str_body) const {
        std::string str_out = str_method + " /olvan/v1/" + str_target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                              "Authorization: Bearer " + str_token + "\r\n";
        if (str_method == "GET")
            return str_out + "\r\n";
        return str_out + "Content-Type: application/json\r\nContent-Length: " + std::to_string(str_body.size()) +
               "\r\n\r\n" + str_body;
    }

    pending_stru_t send(const std::string &str_method, const std::string &str_target, const std::string &str_body,
                        int n_timeout_ms = 120000) {
        pending_stru_t st_out;
        int n_fd = web_connect(api_port());
        EXPECT_GE(n_fd, 0);
        st_out.n_sent_us = monotonic_us();
        EXPECT_TRUE(web_send_all(n_fd, request(str_method, str_target, str_body)));
        st_out.f_answer = std::async(std::launch::async, [n_fd, n_timeout_ms] {
            std::string str_raw = web_read_all(n_fd, n_timeout_ms);
            int64_t n_done = monotonic_us();
            ::close(n_fd);
            return std::make_pair(str_raw, n_done);
        });
        return st_out;
    }

    void bind_relays(int32_t n_count) {
        std::string str_list;
        for (int32_t n_i = 0; n_i < n_count; ++n_i)
            str_list += (n_i ? "," : "") + relay_bind(relay_id(n_i), n_i);
        ASSERT_NE(http("POST", "add_topological", "[" + str_list + "]").find(R"("code":0)"), std::string::npos);
        ASSERT_EQ(connects(), static_cast<size_t>(n_count));
    }

    // Connect and disconnect requests the service sent to the SDK service.
    size_t connects() const { return sim_requests_of(str_record, SOCKET_NET_DEVICE_CONNECT).size(); }

    // n_count unbinds, one per connection, in order; returns once the first
    // has sent its disconnect (it is in its settle, the others wait).
    std::vector<pending_stru_t> unbinds(int32_t n_count) {
        size_t n_before = connects();
        std::vector<pending_stru_t> arr_out;
        for (int32_t n_i = 0; n_i < n_count; ++n_i)
            arr_out.push_back(send("DELETE", "centralctrl/del_topological",
                                   R"([{"deviceId":")" + relay_id(n_i) + R"("}])"));
        EXPECT_TRUE(wait_until([&] { return connects() > n_before; }, std::chrono::seconds(20)));
        return arr_out;
    }
};

}  // namespace

// Sixteen unbinds and a bind behind them wait for their turns; GETs sent
// meanwhile are answered as if none waited. The turns come one at a time,
// each unbind with its settle second, and the file holds the outcome.
TEST_F(OrderTurnsWire, AGetBesideSixteenUnbindsAndABindIsNotHeld) {
    bind_relays(16);
    std::vector<pending_stru_t> arr_unbinds = unbinds(16);
    pending_stru_t st_bind = send("POST", "centralctrl/add_topological", "[" + relay_bind("late", 40) + "]");

    // GETs one after another while two more unbinds take their turns (their
    // disconnects reach the SDK service): none is held.
    size_t n_mark = connects();
    int64_t n_worst_ms = 0;
    int32_t n_gets = 0;
    int64_t n_until_us = monotonic_us() + 60 * 1000000LL;
    do {
        int64_t n_get_us = monotonic_us();
        web_answer_t st_list = web_parse_answer(web_exchange(api_port(), request("GET", "node/list", ""), 30000));
        n_worst_ms = std::max(n_worst_ms, (monotonic_us() - n_get_us) / 1000);
        ++n_gets;
        ASSERT_EQ(st_list.n_status, 200);
        ASSERT_NE(st_list.str_body.find(R"("code":0)"), std::string::npos) << st_list.str_body;
    } while (connects() < n_mark + 2 && monotonic_us() < n_until_us);
    EXPECT_LT(n_worst_ms, GET_BESIDE_MS) << "node/list waited for binds and unbinds";
    std::printf("%d node/list beside 16 unbinds and a bind: the longest %lld ms (bound %lld ms)\n", n_gets,
                static_cast<long long>(n_worst_ms), static_cast<long long>(GET_BESIDE_MS));

    // The unbinds take their turns one at a time, each with its settle
    // second (in the order they reached the service, which the accepts may
    // have changed against the order they were sent in).
    std::vector<int64_t> arr_done_us;
    for (int32_t n_i = 0; n_i < 16; ++n_i) {
        std::pair<std::string, int64_t> st_answer = arr_unbinds[n_i].f_answer.get();
        EXPECT_EQ(web_parse_answer(st_answer.first).str_body, UNBOUND) << relay_id(n_i) << ": " << st_answer.first;
        arr_done_us.push_back(st_answer.second);
    }
    std::sort(arr_done_us.begin(), arr_done_us.end());
    for (size_t n_i = 1; n_i < arr_done_us.size(); ++n_i)
        EXPECT_GE((arr_done_us[n_i] - arr_done_us[n_i - 1]) / 1000, SETTLE_LEAST_MS) << "two unbinds at once";
    std::pair<std::string, int64_t> st_bound = st_bind.f_answer.get();
    EXPECT_EQ(web_parse_answer(st_bound.first).str_body,
              R"({"data":[{"deviceId":"late","devModelid":15729919}],"code":0,"message":"ok"})");
    std::string str_file = read_file(str_root + "/userdata/iot/conf/device/order_device_list.json");
    EXPECT_NE(str_file.find("\"late\""), std::string::npos) << str_file;
    for (int32_t n_i = 0; n_i < 16; ++n_i)
        EXPECT_EQ(str_file.find("\"" + relay_id(n_i) + "\""), std::string::npos) << str_file;
}

// A synchronous order sent behind twenty unbinds takes a runner at once: it
// is answered within its own time (its device is silent: its time-out) and
// half a second, while the unbinds go on taking their turns.
TEST_F(OrderTurnsWire, ASynchronousOrderBehindTwentyUnbindsKeepsItsOwnTime) {
    bind_relays(21);
    std::vector<pending_stru_t> arr_unbinds = unbinds(20);
    const int64_t n_own_ms = 2000;
    pending_stru_t st_order =
        send("POST", "centralctrl/ctl_topological",
             R"([{"deviceId":"r20","seqId":"s","timeout":)" + std::to_string(n_own_ms) +
                 R"(,"sync":1,"cmdInfo":{"cmdType":0,"cmdId":0,"reqParaList":[{"valType":5,"val":1},)"
                 R"({"valType":5,"val":2},{"valType":5,"val":1}]}}])");
    std::pair<std::string, int64_t> st_answer = st_order.f_answer.get();
    int64_t n_waited_ms = (st_answer.second - st_order.n_sent_us) / 1000;
    EXPECT_EQ(web_parse_answer(st_answer.first).str_body, TIMED_OUT) << st_answer.first;
    EXPECT_GE(n_waited_ms, n_own_ms);
    EXPECT_LE(n_waited_ms, n_own_ms + ORDER_SLACK_MS) << "the order waited for unbinds";
    std::printf("synchronous order of %lld ms behind 20 unbinds: %lld ms\n", static_cast<long long>(n_own_ms),
                static_cast<long long>(n_waited_ms));
    size_t n_answered_before = 0;
    for (pending_stru_t &st_unbind : arr_unbinds) {
        std::pair<std::string, int64_t> st_unbound = st_unbind.f_answer.get();
        EXPECT_EQ(web_parse_answer(st_unbound.first).str_body, UNBOUND) << st_unbound.first;
        n_answered_before += st_unbound.second < st_answer.second ? 1 : 0;
    }
    // The unbinds ran one a second meanwhile, not all before the order.
    EXPECT_LT(n_answered_before, 20u);
}
