// The PSCPWR, ELC8 and sensor drivers over the wire: centrald in a scratch
// board tree, the simulated device-SDK service answering every command
// frame of the bound device with one reply (its "module" line), curl with
// the login token on the API port and a WebSocket client on the report
// port. Each test binds one device, lets its monitors run through an
// answer and a change, unbinds it, and checks the exact monitor (0xF0606)
// pushes.
#include "dcs_central_ctrl.pb.h"
#include "wire_fixture.h"

namespace {

struct wire_case_stru_t {
    const char *p_id;
    uint32_t n_model;
    const char *p_reply_a;   // the device's first answer (hex)
    const char *p_reply_b;   // its answer after the change
    std::string str_full;    // the first monitor push (answer a)
    std::string str_change;  // the push of the change to answer b
};

std::string channel(const char *p_id, uint32_t n_model, int n_channel, int n_state) {
    std::string str_list = "[{\"valType\":5,\"val\":" + std::to_string(n_channel) +
                           ",\"valDesc\":\"channel\",\"is_key\":1},{\"valType\":5,\"val\":" + std::to_string(n_state) +
                           ",\"valDesc\":\"type\"}]";
    return std::string("{\"deviceId\":\"") + p_id + "\",\"devModelid\":" + std::to_string(n_model) +
           ",\"cmdInfo\":{\"cmdType\":0,\"cmdId\":2,\"resParaList\":" + str_list + ",\"respParaList\":" + str_list +
           "}}";
}

// Channels 1 to 8 of the mask, all of them.
std::string channels(const char *p_id, uint32_t n_model, uint8_t n_mask) {
    std::string str = "[";
    for (int n_i = 0; n_i < 8; ++n_i)
        str += (n_i ? "," : "") + channel(p_id, n_model, n_i + 1, (n_mask >> n_i) & 1);
    return str + "]";
}

std::string reading(uint32_t n_cmd_id, const char *p_val, const char *p_desc) {
    std::string str_list = std::string("[{\"valType\":10,\"val\":") + p_val + ",\"valDesc\":\"" + p_desc + "\"}]";
    return "{\"deviceId\":\"th\",\"devModelid\":15729959,\"cmdInfo\":{\"cmdType\":0,\"cmdId\":" +
           std::to_string(n_cmd_id) + ",\"resParaList\":" + str_list + ",\"respParaList\":" + str_list + "}}";
}

class HookDriversWire : public DriverWireFixture {
  protected:
    void start(const std::string &str_reply) { DriverWireFixture::start("module net=any reply=" + str_reply); }

    // Bind, answer a, answer b, unbind. (Going offline and back is followed
    // by the building drivers' wire tests, with only the probe silenced, and
    // by the engine's state tests: here the polls keep the channel busy and a
    // probe finding it busy counts nothing, so on a loaded machine it takes
    // unbounded time.)
    void run(const wire_case_stru_t &st) {
        start(st.p_reply_a);
        std::string str_id = st.p_id;
        ASSERT_EQ(http("POST", "add_topological",
                       R"([{"devModelid":)" + std::to_string(st.n_model) + R"(,"deviceId":")" + str_id +
                           R"(","transferInfo":{"type":3,"usr":"","password":"","cascadeId":"0","ip":"10.0.0.5","port":4001}}])"),
                  R"({"data":[{"deviceId":")" + str_id + R"(","devModelid":)" + std::to_string(st.n_model) +
                      R"(}],"code":0,"message":"ok"})");
        ASSERT_TRUE(wait_pushes(0xF0606, 1, std::chrono::seconds(10)));
        EXPECT_EQ(pushes(0xF0606)[0], st.str_full);

        ASSERT_EQ(control(std::string("module net=any reply=") + st.p_reply_b), "ok");
        ASSERT_TRUE(wait_pushes(0xF0606, 2, std::chrono::seconds(10)));
        EXPECT_EQ(pushes(0xF0606)[1], st.str_change);

        ASSERT_EQ(http("DELETE", "del_topological", "[{\"deviceId\":\"" + str_id + "\"}]"),
                  R"({"data":[],"code":0,"message":"ok"})");
        ASSERT_TRUE(wait_until([&] { return log_count("deivce is erase " + str_id) == 1; }, std::chrono::seconds(5)));
    }
};

}  // namespace

TEST_F(HookDriversWire, PscpwrPortsThroughBindChangesAndUnbind) {
    run({"pw", 0xF00528, "55010500F5AA", "55011700F5AA", channels("pw", 15729960, 0x05),
         "[" + channel("pw", 15729960, 2, 1) + "," + channel("pw", 15729960, 5, 1) + "]"});
}

TEST_F(HookDriversWire, Elc8RelaysThroughBindChangesAndUnbind) {
    run({"elc", 0xF0052A, "FE01010500A9B0EF", "FE01018500A930EF", channels("elc", 15729962, 0x05),
         "[" + channel("elc", 15729962, 8, 1) + "]"});
}

TEST_F(HookDriversWire, SensorReadingsThroughBindChangesAndUnbind) {
    run({"th", 0xF00527, "01030400FA01F51BD5", "01030400FA01F65BD4",
         "[" + reading(0, "25", "temp") + "," + reading(1, "50.0999984741211", "humi") + "]", "[" + reading(1, "50.200000762939453", "humi") + "]"});
    // Each good poll handed both readings to the rules' value store.
    EXPECT_GE(log_count("vi_id:th cmd_type:0 cmd_id:0"), 2);
    EXPECT_GE(log_count("vi_id:th cmd_type:0 cmd_id:1"), 2);
}

// The virtual PC: the simulated service records the network sends and
// forwards nothing, the ping program is the scratch tree's recording
// stand-in, so no traffic leaves the machine.
TEST_F(HookDriversWire, VirtualPcWakeOffAndReachability) {
    start("FE010000000001EF");
    ASSERT_EQ(http("POST", "add_topological",
                   R"([{"devModelid":15729901,"deviceId":"pc","transferInfo":{"type":3,"usr":"","password":"","cascadeId":"0","ip":"10.9.8.7","port":9}}])"),
              R"({"data":[{"deviceId":"pc","devModelid":15729901}],"code":0,"message":"ok"})");
    const std::string str_list =
        R"({"md5":"v1","data":[{"deviceId":"pc","cmdInfo":{"cmdType":0,"cmdId":0,"reqParaList":[{"val":1},{"val":"00-11-22-33-44-55"}]}}]})";
    ASSERT_EQ(http("POST", "topological_monitor", str_list), R"({"data":[],"code":0,"message":"ok"})");
    const std::string str_switch =
        R"([{"valType":5,"val":0,"valDesc":"switch"},{"valType":5,"val":"00-11-22-33-44-55","valDesc":"mac","is_key":1}])";
    const std::string str_monitor = R"([{"deviceId":"pc","devModelid":15729901,"cmdInfo":{"cmdType":0,"cmdId":0,"resParaList":)" +
                                    str_switch + R"(,"respParaList":)" + str_switch + "}}]";
    ASSERT_TRUE(wait_until([&] {
        for (const std::string &str : pushes(0xF0606))
            if (str == str_monitor)
                return true;
        return false;
    }, std::chrono::seconds(10)));
    EXPECT_NE(read_file(str_root + "/bin/ping.calls").find("-c 1 -W 1 10.9.8.7\n"), std::string::npos);

    const char *const p_on = R"([{"valType":5,"val":1},{"valType":5,"val":"00:11:22:33:44:55"}])";
    const char *const p_off = R"([{"valType":5,"val":0},{"valType":5,"val":"00:11:22:33:44:55"}])";
    for (const char *p_params : {p_on, p_off})
        EXPECT_NE(http("POST", "ctl_topological",
                       std::string(R"([{"deviceId":"pc","seqId":"q","cmdInfo":{"cmdType":0,"cmdId":0,"reqParaList":)") +
                           p_params + "}}]")
                      .find(R"("code":0)"),
                  std::string::npos);
    // A malformed MAC is refused before anything goes out.
    http("POST", "ctl_topological",
         R"([{"deviceId":"pc","seqId":"bad","cmdInfo":{"cmdType":0,"cmdId":0,"reqParaList":[{"val":1},{"val":"00:11:22"}]}}])");

    ASSERT_TRUE(wait_pushes(0xF0604, 2, std::chrono::seconds(10)));
    std::vector<std::string> arr_results = pushes(0xF0604);
    ASSERT_EQ(arr_results.size(), 2u);
    for (size_t n_i = 0; n_i < 2; ++n_i) {
        EXPECT_NE(arr_results[n_i].find(R"("code":0,"deviceId":"pc","cmdResult":0,"seqId":"q")"), std::string::npos);
        EXPECT_NE(arr_results[n_i].find(std::string(R"("reqParaList":)") + (n_i == 0 ? p_on : p_off) +
                                        R"(,"respParaList":[{"valType":0,"val":0,"valDesc":"success"}])"),
                  std::string::npos)
            << arr_results[n_i];
    }
    std::vector<sim_record_stru_t> arr_sends = sim_requests_of(str_record, SOCKET_NET_SEND);
    ASSERT_EQ(arr_sends.size(), 2u);
    ApiNetDataPb st_on, st_off;
    ASSERT_TRUE(st_on.ParseFromString(arr_sends[0].str_data));
    ASSERT_TRUE(st_off.ParseFromString(arr_sends[1].str_data));
    std::string str_magic(6, static_cast<char>(0xFF));
    for (int n_i = 0; n_i < 16; ++n_i)
        str_magic += std::string("\x00\x11\x22\x33\x44\x55", 6);
    EXPECT_EQ(st_on.mode(), NET_MODE_UDP);
    EXPECT_EQ(st_on.ipaddr(), "255.255.255.255");
    EXPECT_EQ(st_on.portnum(), 9u);
    EXPECT_EQ(st_on.interface().slot(), 100u);
    EXPECT_EQ(st_on.data(), str_magic);
    EXPECT_EQ(st_off.mode(), NET_MODE_TCP);
    EXPECT_EQ(st_off.ipaddr(), "10.9.8.7");
    EXPECT_EQ(st_off.portnum(), 9000u);
    EXPECT_EQ(st_off.data(), "pcoff");
}
