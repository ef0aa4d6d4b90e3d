// A network send whose HTTP item waits on a silent HTTP peer, over the wire:
// the other clients of the API are served meanwhile, and the send's answer
// comes when curl gives up.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include <websocketpp/base64/base64.hpp>

#include "service_harness.h"
#include "web_test_util.h"

namespace {

int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

TEST(deferred_wire, http_item_of_a_network_send_leaves_the_api_free) {
    web_service svc;
    ASSERT_TRUE(svc.start()) << svc.str_error;
    web_silent_peer st_peer;
    ASSERT_NE(st_peer.n_port, 0);
    std::string str_item = R"([{"dataType":0,"ip":"127.0.0.1","port":")" + std::to_string(st_peer.n_port) +
                           R"(","netType":3,"waitType":"0","seqId":"h1","dataString":")" +
                           websocketpp::base64_encode("curl -m 5 http://peer.invalid/x") + "\"}]";
    int64_t n_start = now_ms();
    std::future<web_answer_t> f_send = std::async(std::launch::async, [&] {
        return svc.curl({"-X", "PUT", "-d", str_item, svc.url("/olvan/v1/centralctrl/net-send")});
    });
    ASSERT_TRUE(wait_until([&] { return st_peer.held() >= 1; }, std::chrono::seconds(30)))
        << "curl never reached the peer";
    web_answer_t st_list = svc.curl({svc.url("/olvan/v1/node/list")});
    EXPECT_EQ(st_list.n_status, 200);
    EXPECT_NE(f_send.wait_for(std::chrono::seconds(0)), std::future_status::ready) << "node/list waited";
    web_answer_t st_send = f_send.get();
    EXPECT_EQ(st_send.n_status, 200);
    EXPECT_EQ(st_send.str_body, R"({"data":[{"code":-4007,"seqId":"h1"}],"code":-4007,"message":"ok"})");
    EXPECT_GE(now_ms() - n_start, 5000);
}
