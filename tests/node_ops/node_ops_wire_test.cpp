// The order queue over the wire: the real centrald in a scratch board tree
// with the simulated device-SDK service, PUT net-send with curl on its API
// port and the pushes read by a WebSocket client on its report port.
#include <filesystem>

#include <gtest/gtest.h>

#include "board_paths.h"
#include "dcs_public.pb.h"
#include "node_common.h"
#include "public.h"
#include "service_wire.h"
#include "test_board.h"
#include "web_test_util.h"

namespace {

constexpr uint32_t NET_SEND_PUSH = 0x063801;
constexpr uint32_t ORDER_PUSH = 0x06F000;

class OrderWire : public ServiceWire {
  protected:
    void SetUp() override {
        ServiceWire::SetUp();
        start();
    }

    std::string net_send(const std::string &str_body) { return http("PUT", "centralctrl/net-send", str_body, 20); }

    // The pushes of the two codes in arrival order, as "code:text".
    std::vector<std::string> pushes() const {
        std::vector<std::string> arr_out;
        for (const wire_push_stru_t &st_push : wire_push_list(str_ws_out)) {
            if (st_push.n_code == NET_SEND_PUSH || st_push.n_code == ORDER_PUSH)
                arr_out.push_back((st_push.n_code == ORDER_PUSH ? "order:" : "send:") + st_push.str_text);
        }
        return arr_out;
    }

    std::vector<std::string> sent_addresses() const {
        std::vector<std::string> arr_out;
        for (const sim_record_stru_t &st_rec : sim_requests_of(str_record, SOCKET_NET_SEND)) {
            size_t n_at = st_rec.str_msg.find("\"ipAddr\":\"");
            arr_out.push_back(n_at == std::string::npos ? "" : st_rec.str_msg.substr(n_at + 10, 8));
        }
        return arr_out;
    }
};

std::string item(const std::string &str_async, const std::string &str_ip) {
    return R"([{)" + str_async + R"("dataType":0,"ip":")" + str_ip +
           R"(","port":"5000","netType":0,"dataString":"aGk=","waitType":"0","seqId":"s"}])";
}

}  // namespace

TEST_F(OrderWire, QueuedRequestsRunInOrderWithTheirIds) {
    // each send takes a second, so the three requests are queued together
    ASSERT_EQ(sim_control(str_control, "rule 0x3050b delay=1000"), "ok");
    for (int n_i = 1; n_i <= 3; ++n_i) {
        EXPECT_EQ(net_send(item(R"("isAsync":1,)", "10.0.0." + std::to_string(n_i))),
                  R"({"data":[{"code":0,"seqId":"s","orderId":)" + std::to_string(n_i) + R"(}],"code":0,"message":"ok"})");
    }
    ASSERT_TRUE(wait_until([this] { return pushes().size() == 6; }, std::chrono::seconds(45))) << pushes().size();
    std::vector<std::string> arr_expect;
    for (int n_i = 1; n_i <= 3; ++n_i) {
        arr_expect.push_back("send:" + item(R"("isAsync":0,)", "10.0.0." + std::to_string(n_i)));
        arr_expect.push_back(R"(order:{"orderId":)" + std::to_string(n_i) + R"(,"code":0})");
    }
    EXPECT_EQ(pushes(), arr_expect);
    EXPECT_EQ(sent_addresses(), (std::vector<std::string>{"10.0.0.1", "10.0.0.2", "10.0.0.3"}));

    // once they have run the ids are free again
    ASSERT_EQ(sim_control(str_control, "clear"), "ok");
    EXPECT_EQ(net_send(item(R"("isAsync":1,)", "10.0.0.4")),
              R"({"data":[{"code":0,"seqId":"s","orderId":1}],"code":0,"message":"ok"})");
    ASSERT_TRUE(wait_until([this] { return pushes().size() == 8; }, std::chrono::seconds(30)));
    EXPECT_EQ(pushes().back(), R"(order:{"orderId":1,"code":0})");
}

TEST_F(OrderWire, OtherAsyncValuesSendAtOnce) {
    const char *const arr_variants[] = {R"("isAsync":0,)", R"("isAsync":"1",)", R"("isAsync":true,)", ""};
    int n_i = 0;
    for (const char *p_variant : arr_variants) {
        ++n_i;
        std::string str_ip = "10.0.1." + std::to_string(n_i);
        EXPECT_EQ(net_send(item(p_variant, str_ip)), R"({"data":[{"code":0,"seqId":"s"}],"code":0,"message":"ok"})")
            << p_variant;
        // sent before the answer came back
        ASSERT_EQ(sent_addresses().size(), static_cast<size_t>(n_i)) << p_variant;
        EXPECT_EQ(sent_addresses().back(), str_ip) << p_variant;
    }
    ASSERT_TRUE(wait_until([this] { return pushes().size() == 4; }, std::chrono::seconds(30)));
    for (const std::string &str_push : pushes())
        EXPECT_EQ(str_push.rfind("send:", 0), 0u) << str_push;
    // an empty request is never queued
    EXPECT_EQ(net_send("[]"), R"({"data":[],"code":0,"message":"ok"})");
}
