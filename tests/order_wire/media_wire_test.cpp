// The binary media player and the relay module over the wire, played by the
// simulated service's scripted devices: a player on a network connection
// that answers the presentation page command only, a relay module on serial
// port 1:2 answering its control frame. An asynchronous play is done once
// sent (its success pushed); the answered presentation command and the
// acknowledged relay control give their result lists in the REST answer; a
// relay answer with a bad checksum completes nothing.
#include <cstdio>
#include <thread>

#include "dcs_central_ctrl.pb.h"
#include "wire_fixture.h"

namespace {

constexpr uint32_t RESULT_PUSH = 0xF0604;

std::string hex(const std::string &str_bytes) {
    std::string str;
    char arr_buf[3];
    for (unsigned char c : str_bytes) {
        std::snprintf(arr_buf, sizeof arr_buf, "%02X", c);
        str += arr_buf;
    }
    return str;
}

// Play program 3 (the player counts from 0), the previous-page command and
// its answer, as the player's documentation gives them.
const char *const PLAY_3 = "CC55CC550100000102000800" "0F01040002000000";
const char *const PPT_PREVIOUS = "CC55CC550100000102002800" "1E0124005A656272" "6F6C796E00000000"
                                 "0000000000000000" "0000000000000000" "0000000000000000";
const char *const PPT_ANSWER = "CC55CC5501000001" "680005001E010100" "01";
// Relay 1 of module 1 on, the module's acknowledgement, the same with its sum off by one.
const char *const RELAY_ON = "B201A1010001A42B";
const char *const RELAY_ACK = "FE010000000001EF";
const char *const RELAY_BAD_SUM = "FE010000000000EF";

std::string order(const std::string &str_id, const std::string &str_seq, int n_sync, int n_cmd_id,
                  const std::string &str_params) {
    return R"([{"deviceId":")" + str_id + R"(","seqId":")" + str_seq + R"(","sync":)" + std::to_string(n_sync) +
           R"(,"cmdInfo":{"cmdType":0,"cmdId":)" + std::to_string(n_cmd_id) + R"(,"reqParaList":)" + str_params +
           "}}]";
}
std::string sync_answer(const std::string &str_id, const std::string &str_seq, int n_cmd_id,
                        const std::string &str_params, const std::string &str_result) {
    return R"({"data":[{"deviceId":")" + str_id + R"(","seqId":")" + str_seq +
           R"(","sync":1,"cmdInfo":{"cmdType":0,"cmdId":)" + std::to_string(n_cmd_id) + R"(,"reqParaList":)" +
           str_params + R"(,"respParaList":)" + str_result + R"(},"cmdResult":0}],"code":0,"message":"ok"})";
}

class MediaWire : public DriverWireFixture {
  protected:
    // The frames to network devices and to serial port 1:2, as hex, in order.
    std::vector<std::string> net_frames() const {
        std::vector<std::string> arr_out;
        for (const sim_record_stru_t &st_rec : sim_requests_of(str_record, SOCKET_NET_DEVICE_CTRL)) {
            ApiDeviceCtrlPb st_msg;
            if (st_msg.ParseFromString(st_rec.str_data))
                arr_out.push_back(hex(st_msg.data()));
        }
        return arr_out;
    }
    std::vector<std::string> port_frames() const {
        std::vector<std::string> arr_out;
        for (const sim_record_stru_t &st_rec : sim_requests_of(str_record, SOCKET_UART_SEND)) {
            ApiUartDataPb st_msg;
            if (st_msg.ParseFromString(st_rec.str_data) && st_msg.interface().slot() == 1 &&
                st_msg.interface().connector() == 2)
                arr_out.push_back(hex(st_msg.data()));
        }
        return arr_out;
    }
    int32_t code_of(const std::string &str_answer) {
        mio_json *p_answer = mio_json_parse(str_answer.c_str());
        int32_t n_code = p_answer != nullptr ? mio_json_getobjectitemint(p_answer, "code") : 1;
        mio_json_delete(p_answer);
        return n_code;
    }
};

}  // namespace

TEST_F(MediaWire, PlayerAndRelayModuleAgainstScriptedDevices) {
    start(std::string("module net=any req=") + PPT_PREVIOUS + " reply=" + PPT_ANSWER + " delay=20\n" +
          "module uart=1:2 req=" + RELAY_ON + " reply=" + RELAY_ACK + " delay=20\n");
    const std::string str_bind = http(
        "POST", "add_topological",
        R"([{"devModelid":15729152,"deviceId":"mp","transferInfo":{"type":3,"usr":"","password":"",)"
        R"("cascadeId":"1","ip":"10.0.0.50","port":4001}},)"
        R"({"devModelid":15729919,"deviceId":"relay","transferInfo":{"type":0,"usr":"","password":"",)"
        R"("cascadeId":"1","InterfaceId":258}}])");
    ASSERT_EQ(code_of(str_bind), 0) << str_bind;

    // Asynchronous play: no answer is awaited, the success is pushed.
    const std::string str_answer = http("POST", "ctl_topological", order("mp", "play", 0, 0, R"([{"val":3}])"));
    EXPECT_EQ(code_of(str_answer), 0) << str_answer;
    ASSERT_TRUE(wait_pushes(RESULT_PUSH, 1, std::chrono::seconds(30)));
    EXPECT_NE(pushes(RESULT_PUSH)[0].find('\n'), std::string::npos) << "pushed indented";
    EXPECT_NE(compact_pushes(RESULT_PUSH)[0].find(R"("code":0,"deviceId":"mp","cmdResult":0,"seqId":"play","cmdInfo":)"
                                          R"({"cmdType":0,"cmdId":0,"reqParaList":[{"val":3}],)"
                                          R"("respParaList":[{"valType":5,"val":0,"valDesc":"success"}]}})"),
              std::string::npos)
        << pushes(RESULT_PUSH)[0];

    // The presentation page command waits for the player's answer.
    EXPECT_EQ(http("POST", "ctl_topological", order("mp", "page", 1, 7, "[]")),
              sync_answer("mp", "page", 7, "[]", R"([{"valType":5,"val":0,"valDesc":"success"}])"));
    EXPECT_TRUE(wait_until([&] { return net_frames().size() >= 2; }, std::chrono::seconds(30)));
    EXPECT_EQ(net_frames(), (std::vector<std::string>{PLAY_3, PPT_PREVIOUS}));

    // The relay control: the module's acknowledgement completes it ...
    const std::string str_on = R"([{"val":1},{"val":1},{"val":1}])";
    EXPECT_EQ(http("POST", "ctl_topological", order("relay", "on", 1, 0, str_on)),
              sync_answer("relay", "on", 0, str_on, R"([{"valType":5,"val":1,"valDesc":"4.2"}])"));
    EXPECT_EQ(port_frames(), (std::vector<std::string>{RELAY_ON}));

    // ... one with a bad checksum does not: the order ends at its time-out.
    ASSERT_EQ(control(std::string("module uart=1:2 req=") + RELAY_ON + " reply=" + RELAY_BAD_SUM), "ok");
    EXPECT_EQ(code_of(http("POST", "ctl_topological", order("relay", "on2", 1, 0, str_on))), -4001);
    EXPECT_GE(port_frames().size(), 2u);
    for (const std::string &str : port_frames())
        EXPECT_EQ(str, RELAY_ON);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(pushes(RESULT_PUSH).size(), 1u) << "synchronous orders are answered over REST only";
}
