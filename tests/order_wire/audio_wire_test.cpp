// The audio processor over the wire: a scripted processor on serial port
// 1:2 of the simulated SDK service echoes the set frames it knows and
// answers each of the 34 queries with its volumes and mute masks. The test
// binds it over REST, lets its first monitor pass report, sets a volume
// (synchronous, echoed), reads the output mutes (synchronous, the list in
// the REST answer) and the volume (asynchronous, the list in the result
// push), sees the new volume reported as one change, and checks the frames
// the service wrote to the port.
#include <cstdio>
#include <thread>

#include "dcs_central_ctrl.pb.h"
#include "wire_fixture.h"

namespace {

constexpr uint32_t AUDIO_MODEL = 0xF00204;
constexpr uint32_t SLOT = 1, CONNECTOR = 2;
constexpr uint32_t RESULT_PUSH = 0xF0604;
constexpr uint32_t MONITOR_PUSH = 0xF0606;

std::string hex(const std::vector<uint8_t> &arr_bytes) {
    std::string str;
    char arr_buf[3];
    for (uint8_t n_b : arr_bytes) {
        std::snprintf(arr_buf, sizeof arr_buf, "%02X", n_b);
        str += arr_buf;
    }
    return str;
}

// A5 AB group command a1 a2 a3 sum, the sum over group..a3.
std::vector<uint8_t> frame(uint8_t n_group, uint8_t n_cmd, uint8_t n_a1, uint8_t n_a2, uint8_t n_a3) {
    return {0xA5, 0xAB, n_group, n_cmd, n_a1, n_a2, n_a3,
            static_cast<uint8_t>(n_group + n_cmd + n_a1 + n_a2 + n_a3)};
}

// The processor's answer to a volume query of the side (2 input, 3 output).
std::string volume_rule(uint8_t n_group, uint8_t n_channel, int16_t n_volume) {
    uint16_t n_raw = static_cast<uint16_t>(n_volume);
    return "module uart=1:2 req=" + hex(frame(n_group, 0xB7, n_channel, 0, 0)) + " reply=" +
           hex(frame(n_group, 0xB7, n_channel, n_raw >> 8, n_raw & 0xFF));
}
std::string mute_rule(uint8_t n_group, uint16_t n_mask) {
    return "module uart=1:2 req=" + hex(frame(n_group, 0xB1, 0, 0, 0)) + " reply=" +
           hex(frame(n_group, 0xB1, 0, n_mask >> 8, n_mask & 0xFF));
}

std::string key(const char *p_desc, int n_val) {
    return std::string("{\"valType\":5,\"val\":") + std::to_string(n_val) + ",\"valDesc\":\"" + p_desc +
           "\",\"is_key\":1}";
}
// One monitor entry: volume (command 1) or mute state (command 0) of a channel.
std::string entry(int n_cmd_id, int n_side, int n_channel, int n_value) {
    std::string str_keys = "[" + key("interface_type", n_side) + "," + key("Channel", n_channel);
    return "{\"deviceId\":\"dsp\",\"devModelid\":15729156,\"cmdInfo\":{\"cmdType\":6,\"cmdId\":" +
           std::to_string(n_cmd_id) + ",\"resParaList\":" + str_keys + "],\"respParaList\":" + str_keys +
           ",{\"valType\":5,\"val\":" + std::to_string(n_value) + ",\"valDesc\":\"" +
           (n_cmd_id == 1 ? "volume" : "cmd_type") + "\"}]}}";
}

class AudioWire : public DriverWireFixture {
  protected:
    // Frames written to the processor's port, as hex.
    std::vector<std::string> port_frames() const {
        std::vector<std::string> arr_out;
        for (const sim_record_stru_t &st_rec : sim_requests_of(str_record, SOCKET_UART_SEND)) {
            ApiUartDataPb st_msg;
            if (st_msg.ParseFromString(st_rec.str_data) && st_msg.interface().slot() == SLOT &&
                st_msg.interface().connector() == CONNECTOR)
                arr_out.push_back(hex(std::vector<uint8_t>(st_msg.data().begin(), st_msg.data().end())));
        }
        return arr_out;
    }
    size_t frame_count(const std::string &str_hex) const {
        size_t n = 0;
        for (const std::string &str : port_frames())
            n += str == str_hex;
        return n;
    }
};

}  // namespace

TEST_F(AudioWire, BindMonitorSetAndQueryOnASerialPort) {
    // Input 3 at -20 dB, outputs 1 and 3 muted, all else zero.
    std::string str_scenario;
    for (uint8_t n_ch = 1; n_ch <= 16; ++n_ch) {
        str_scenario += volume_rule(2, n_ch, n_ch == 3 ? -20 : 0) + "\n";
        str_scenario += volume_rule(3, n_ch, 0) + "\n";
    }
    str_scenario += mute_rule(2, 0x0000) + "\n" + mute_rule(3, 0x0005) + "\n";
    const std::string str_set = hex(frame(2, 0x37, 3, 0x00, 0x0A));  // input 3 to 10
    str_scenario += "module uart=1:2 req=" + str_set + " reply=" + str_set + "\n";
    start(str_scenario);

    ASSERT_EQ(http("POST", "add_topological",
                   R"([{"devModelid":15729156,"deviceId":"dsp","transferInfo":{"type":0,"usr":"","password":"",)"
                   R"("cascadeId":"1","InterfaceId":)" + std::to_string(SLOT * 256 + CONNECTOR) + "}}]"),
              R"({"data":[{"deviceId":"dsp","devModelid":15729156}],"code":0,"message":"ok"})");

    // The first pass: each value that differs from zero alone, then all 64 in order.
    std::string str_all = "[";
    for (int n_side = 0; n_side < 2; ++n_side)
        for (int n_ch = 1; n_ch <= 16; ++n_ch)
            str_all += (str_all.size() > 1 ? "," : "") + entry(1, n_side, n_ch, n_side == 0 && n_ch == 3 ? -20 : 0);
    for (int n_side = 0; n_side < 2; ++n_side)
        for (int n_ch = 1; n_ch <= 16; ++n_ch)
            str_all += "," + entry(0, n_side, n_ch, n_side == 1 && (n_ch == 1 || n_ch == 3) ? 1 : 0);
    str_all += "]";
    ASSERT_TRUE(wait_pushes(MONITOR_PUSH, 4, std::chrono::seconds(60)));
    EXPECT_EQ(compact_pushes(MONITOR_PUSH), (std::vector<std::string>{"[" + entry(1, 0, 3, -20) + "]",
                                                              "[" + entry(0, 1, 1, 1) + "]",
                                                              "[" + entry(0, 1, 3, 1) + "]", str_all}));
    EXPECT_NE(http("GET", "get_topological").find(str_all), std::string::npos);

    // A set command, synchronous: the echo gives success.
    const std::string str_params = R"([{"val":0},{"val":3},{"val":10}])";
    EXPECT_EQ(http("POST", "ctl_topological",
                   R"([{"deviceId":"dsp","seqId":"set","sync":1,"cmdInfo":{"cmdType":6,"cmdId":1,"reqParaList":)" +
                       str_params + "}}]"),
              R"({"data":[{"deviceId":"dsp","seqId":"set","sync":1,"cmdInfo":{"cmdType":6,"cmdId":1,"reqParaList":)" +
                  str_params + R"(,"respParaList":[{"valType":5,"val":0,"valDesc":"success"}]},"cmdResult":0}],)"
                               R"("code":0,"message":"ok"})");
    EXPECT_EQ(frame_count(str_set), 1u);
    ASSERT_EQ(control(volume_rule(2, 3, 10)), "ok");

    // The output mute states, synchronous: the processor's mask as sixteen items.
    std::string str_mutes = "[";
    for (int n_k = 1; n_k <= 16; ++n_k)
        str_mutes += std::string(n_k > 1 ? "," : "") + "{\"valType\":5,\"val\":" + (n_k == 1 || n_k == 3 ? "1" : "0") +
                     ",\"valDesc\":\"Channel_mute_" + std::to_string(n_k) + "\"}";
    str_mutes += "]";
    EXPECT_EQ(http("POST", "ctl_topological",
                   R"([{"deviceId":"dsp","seqId":"mutes","sync":1,"cmdInfo":{"cmdType":6,"cmdId":5,"reqParaList":[{"val":0}]}}])"),
              R"({"data":[{"deviceId":"dsp","seqId":"mutes","sync":1,"cmdInfo":{"cmdType":6,"cmdId":5,)"
              R"("reqParaList":[{"val":0}],"respParaList":)" + str_mutes + R"(},"cmdResult":0}],"code":0,"message":"ok"})");

    // The volume of input 3, asynchronous: the new value in the result push.
    std::string str_answer = http("POST", "ctl_topological",
                                  R"([{"deviceId":"dsp","seqId":"vol","sync":0,"cmdInfo":{"cmdType":6,"cmdId":2,"reqParaList":[{"val":3}]}}])");
    EXPECT_NE(str_answer.find(R"("code":0)"), std::string::npos) << str_answer;
    ASSERT_TRUE(wait_until([&] { return pushes(RESULT_PUSH).size() >= 1; }, std::chrono::seconds(30)));
    ASSERT_EQ(pushes(RESULT_PUSH).size(), 1u) << "synchronous orders are answered over REST only";
    const std::string str_vol = pushes(RESULT_PUSH).back();
    EXPECT_NE(str_vol.find(R"("code":0,"deviceId":"dsp","cmdResult":0,"seqId":"vol","cmdInfo":{"cmdType":6,"cmdId":2,)"
                           R"("reqParaList":[{"val":3}],"respParaList":[{"valType":5,"val":3,"valDesc":"Channel"},)"
                           R"({"valType":5,"val":10,"valDesc":"Volume"}]}})"),
              std::string::npos)
        << str_vol;

    // The monitor reports the new volume once, alone.
    ASSERT_TRUE(wait_pushes(MONITOR_PUSH, 5, std::chrono::seconds(60)));
    EXPECT_EQ(compact_pushes(MONITOR_PUSH)[4], "[" + entry(1, 0, 3, 10) + "]");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(pushes(MONITOR_PUSH).size(), 5u);

    // Every frame on the port is one of the processor's: the set command once,
    // the rest queries of the 34 the monitor asks.
    EXPECT_EQ(frame_count(str_set), 1u);
    EXPECT_GE(frame_count(hex(frame(3, 0xB1, 0, 0, 0))), 2u);
    for (const std::string &str : port_frames())
        EXPECT_TRUE(str == str_set || str.compare(0, 8, "A5AB02B7") == 0 || str.compare(0, 8, "A5AB03B7") == 0 ||
                    str == "A5AB02B1000000B3" || str == "A5AB03B1000000B4")
            << str;

    ASSERT_EQ(http("DELETE", "del_topological", R"([{"deviceId":"dsp"}])"), R"({"data":[],"code":0,"message":"ok"})");
}
