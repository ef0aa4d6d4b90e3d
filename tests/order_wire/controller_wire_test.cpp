// The display controllers over the wire: the real centrald in a scratch
// board tree, the simulated device-SDK service playing a 0x6208 and a
// 0x6124 on two serial ports (each read answered by its register, any other
// frame met with silence), curl with the login token on the API port and a
// WebSocket client on the report port. Binding starts the monitors (full
// lists, then changes), commands go out synchronously and asynchronously
// with their result lists, a refused command sends nothing, the 0x6124's
// heartbeat falls silent and comes back, and get_topological reads the
// latest values.
#include <sys/socket.h>

#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "board_paths.h"
#include "controller_frames.h"
#include "dcs_central_ctrl.pb.h"
#include "mio_json.h"
#include "node_common.h"
#include "public.h"
#include "test_board.h"
#include "wire_client.h"
#include "wire_fixture.h"

namespace {

using namespace ctl_frames;

const char *const OK = R"([{"valType":5,"val":0,"valDesc":"success"}])";
const char *const LUM_50 = "55 AA 00 00 FE FF 01 FF FF FF 01 00 01 00 00 02 01 00 7F D4 5A";
const char *const LUM_ACK = "AA 55 00 00 FF FE 01 FF FF FF 01 00 01 00 00 02 00 00 54 5A";
const char *const SWITCH_0_1 = "55 AA 00 00 FE 00 00 00 00 00 01 00 12 00 02 13 03 00 01 00 00 7F 56";
const char *const SWITCH_ACK = "AA 55 00 00 00 FE 00 00 00 00 01 00 12 00 02 13 00 00 7B 56";

// "module uart=S:C req=<frame> reply=<answer>" (or silent=1) for the simulator.
std::string rule(const char *p_port, const std::string &str_request_hex, const std::string &str_answer) {
    return std::string("module uart=") + p_port + " req=" + hex(bytes(str_request_hex), false) +
           (str_answer.empty() ? " silent=1" : " reply=" + hex(str_answer, false));
}
std::string read_rule(const char *p_port, const char *p_request, uint8_t n_value) {
    return rule(p_port, p_request, answer_to(p_request, std::string(1, static_cast<char>(n_value))));
}

std::string entry(const char *p_id, uint32_t n_model, int n_type, int n_id, const std::string &str_list) {
    return std::string(R"({"deviceId":")") + p_id + R"(","devModelid":)" + std::to_string(n_model) +
           R"(,"cmdInfo":{"cmdType":)" + std::to_string(n_type) + R"(,"cmdId":)" + std::to_string(n_id) +
           R"(,"resParaList":)" + str_list + R"(,"respParaList":)" + str_list + "}}";
}
std::string value(int n_val, const char *p_desc) {
    return R"([{"valType":0,"val":)" + std::to_string(n_val) + R"(,"valDesc":")" + p_desc + R"("}])";
}
std::string layer(int n_layer, int n_source) {
    return entry("wall", 25096, 2, 0,
                 R"([{"valType":0,"val":)" + std::to_string(n_layer) +
                     R"(,"valDesc":"layerID","is_key":1},{"valType":0,"val":)" + std::to_string(n_source) +
                     R"(,"valDesc":"sourceId"}])");
}

class ControllerWire : public DriverWireFixture {
  protected:
    std::string order(const char *p_id, const char *p_seq, bool b_sync, int n_type, int n_id, const char *p_params) {
        return http("POST", "ctl_topological",
                    std::string(R"([{"deviceId":")") + p_id + R"(","seqId":")" + p_seq + R"(","sync":)" +
                        (b_sync ? "1" : "0") + R"(,"cmdInfo":{"cmdType":)" + std::to_string(n_type) + R"(,"cmdId":)" +
                        std::to_string(n_id) + R"(,"reqParaList":)" + p_params + "}}]");
    }
    // The monitor pushes of one device.
    std::vector<std::string> monitor_pushes(const char *p_id) const {
        std::vector<std::string> arr;
        for (const std::string &str : pushes(0xF0606))
            if (str.find(std::string(R"("deviceId":")") + p_id + "\"") != std::string::npos)
                arr.push_back(str);
        return arr;
    }
    // The serial frames the service handed to the SDK service, "S:C <hex>".
    std::vector<std::string> uart_frames() const {
        std::vector<std::string> arr;
        for (const sim_record_stru_t &st : sim_requests_of(str_record, SOCKET_UART_SEND)) {
            ApiUartDataPb st_msg;
            if (st_msg.ParseFromString(st.str_data))
                arr.push_back(std::to_string(st_msg.interface().slot()) + ":" +
                              std::to_string(st_msg.interface().connector()) + " " + hex(st_msg.data()));
        }
        return arr;
    }
    size_t frame_count(const std::string &str_frame) const {
        size_t n = 0;
        for (const std::string &str : uart_frames())
            n += str == str_frame ? 1 : 0;
        return n;
    }
};

TEST_F(ControllerWire, BindControlMonitorAndTopology) {
    // The wall (0x6208) on 1:2: mode normal, preset 2, 3D on, layers 1 to 6.
    std::string str_scenario = read_rule("1:2", MODE, 3) + "\n" + read_rule("1:2", PRESET, 2) + "\n" +
                               read_rule("1:2", STATE_3D, 0xA8) + "\n" +
                               rule("1:2", LUM_50, bytes(LUM_ACK)) + "\n" + rule("1:2", SWITCH_0_1, bytes(SWITCH_ACK));
    for (int n_k = 0; n_k < 6; ++n_k)
        str_scenario += "\n" + read_rule("1:2", LAYERS[n_k], static_cast<uint8_t>(n_k + 1));
    // The LED controller (0x6124) on 1:3: freeze, preset 1, brightness 128, source 2.
    str_scenario += "\n" + read_rule("1:3", F1_MODE, 0xDD) + "\n" + read_rule("1:3", F1_PRESET, 1) + "\n" +
                    read_rule("1:3", F1_LUMINANCE, 128) + "\n" + read_rule("1:3", F1_SOURCE, 2) + "\n" +
                    rule("1:3", F1_INFO, answer_to(F1_INFO, "\x24\x61"));
    start(str_scenario);

    EXPECT_EQ(http("POST", "add_topological",
                   R"([{"devModelid":25096,"deviceId":"wall","transferInfo":{"type":1,"usr":"","password":"","cascadeId":"0","InterfaceId":258}}])"),
              R"({"data":[{"deviceId":"wall","devModelid":25096}],"code":0,"message":"ok"})");
    EXPECT_EQ(http("POST", "add_topological",
                   R"([{"devModelid":24868,"deviceId":"led","transferInfo":{"type":0,"usr":"","password":"","cascadeId":"0","InterfaceId":259}}])"),
              R"({"data":[{"deviceId":"led","devModelid":24868}],"code":0,"message":"ok"})");

    // The first report of each is the full list.
    ASSERT_TRUE(wait_until([&] { return !monitor_pushes("wall").empty() && !monitor_pushes("led").empty(); },
                           std::chrono::seconds(45)));
    std::string str_wall = "[" + entry("wall", 25096, 0, 1, value(0, "displayMode")) + "," +
                           entry("wall", 25096, 3, 0, value(2, "presetId")) + "," +
                           entry("wall", 25096, 0, 3, value(1, "enable"));
    for (int n_k = 0; n_k < 6; ++n_k)
        str_wall += "," + layer(n_k, n_k + 1);
    str_wall += "]";
    EXPECT_EQ(monitor_pushes("wall")[0], str_wall);
    EXPECT_EQ(monitor_pushes("led")[0],
              "[" + entry("led", 24868, 0, 1, value(1, "displayMode")) + "," +
                  entry("led", 24868, 3, 0, value(1, "presetId")) + "," +
                  entry("led", 24868, 0, 0, value(128, "brightness")) + "," +
                  entry("led", 24868, 2, 0, value(2, "sourceType")) + "]");

    // Synchronous: the result list in the answer.
    const char *const p_lum = R"([{"valType":5,"val":50}])";
    EXPECT_EQ(order("wall", "s1", true, 0, 0, p_lum),
              std::string(R"({"data":[{"deviceId":"wall","seqId":"s1","sync":1,"cmdInfo":{"cmdType":0,"cmdId":0,)"
                          R"("reqParaList":)") +
                  p_lum + R"(,"respParaList":)" + OK + R"(},"cmdResult":0}],"code":0,"message":"ok"})");
    // Asynchronous: the result list in the push.
    const char *const p_switch = R"([{"valType":5,"val":0},{"valType":5,"val":1}])";
    EXPECT_NE(order("wall", "a1", false, 2, 0, p_switch).find(R"("code":0)"), std::string::npos);
    ASSERT_TRUE(wait_until([&] { return !pushes(0xF0604).empty(); }, std::chrono::seconds(30)));
    EXPECT_NE(pushes(0xF0604)[0].find(std::string(R"("code":0,"deviceId":"wall","cmdResult":0,"seqId":"a1")")),
              std::string::npos)
        << pushes(0xF0604)[0];
    EXPECT_NE(pushes(0xF0604)[0].find(std::string(R"("reqParaList":)") + p_switch + R"(,"respParaList":)" + OK),
              std::string::npos)
        << pushes(0xF0604)[0];
    // Refused before anything is queued: an index that names no test pattern, a command the model lacks.
    EXPECT_NE(order("wall", "r1", true, 0, 2, R"([{"val":22}])").find(R"("code":-3)"), std::string::npos);
    EXPECT_NE(order("led", "r2", true, 7, 9, "[]").find(R"("code":-3)"), std::string::npos);
    EXPECT_EQ(frame_count(std::string("1:2 ") + LUM_50), 1u);
    EXPECT_EQ(frame_count(std::string("1:2 ") + SWITCH_0_1), 1u);
    for (const std::string &str : uart_frames())
        EXPECT_EQ(str.find(" 55 AA 00 00 FE 00 00 00 00 00 01 00 04 00 00 13 02 00 06"), std::string::npos) << str;

    // A change: one object.
    ASSERT_EQ(control(read_rule("1:2", LAYERS[2], 9)), "ok");
    ASSERT_TRUE(wait_until([&] { return monitor_pushes("wall").size() >= 2; }, std::chrono::seconds(30)));
    EXPECT_EQ(monitor_pushes("wall")[1], "[" + layer(2, 9) + "]");

    // The LED controller's heartbeat falls silent: offline once, then back online.
    ASSERT_EQ(control(rule("1:3", F1_INFO, "")), "ok");
    ASSERT_TRUE(wait_until([&] { return !pushes(0xF0605).empty(); }, std::chrono::seconds(90)));
    EXPECT_EQ(pushes(0xF0605)[0], R"({"deviceId":"led","state":0})");
    ASSERT_EQ(control(rule("1:3", F1_INFO, answer_to(F1_INFO, "\x24\x61"))), "ok");
    ASSERT_TRUE(wait_until([&] { return pushes(0xF0605).size() >= 2; }, std::chrono::seconds(30)));
    EXPECT_EQ(pushes(0xF0605)[1], R"({"deviceId":"led","state":1})");
    EXPECT_EQ(pushes(0xF0605).size(), 2u);

    // The latest values of both.
    std::string str_topology = http("GET", "get_topological");
    mio_json *p_answer = mio_json_parse(str_topology.c_str());
    ASSERT_NE(p_answer, nullptr) << str_topology;
    EXPECT_EQ(mio_json_getobjectitemint(p_answer, "code"), 0);
    EXPECT_EQ(mio_json_getarraysize(mio_json_getobjectitem(p_answer, "data")), 13);
    mio_json_delete(p_answer);
    EXPECT_NE(str_topology.find(layer(2, 9)), std::string::npos) << str_topology;
}

}  // namespace
