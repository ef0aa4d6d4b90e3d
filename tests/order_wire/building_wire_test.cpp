// The power device, the environmental sensor, the multi-function card and
// the presence sensor over the wire: each on serial port 1:2 of the
// simulated service, played by its scripted device (one rule per frame the
// driver sends). A monitored device is bound over REST, answers its probes
// and polls, changes one value, goes silent, answers again and is unbound;
// the exact sequence of state (0xF0605) and monitor (0xF0606) pushes is
// checked. The presence sensor's frames come unasked as serial reports.
#include <cstdio>
#include <thread>

#include "dcs_central_ctrl.pb.h"
#include "dcs_public.pb.h"
#include "wire_fixture.h"

namespace {

constexpr uint32_t STATE_PUSH = 0xF0605;
constexpr uint32_t MONITOR_PUSH = 0xF0606;

std::string hex_of(const std::string &str_spaced) {
    std::string str;
    for (char c : str_spaced)
        if (c != ' ')
            str += c;
    return str;
}
// "B2 04 C0" -> bytes
std::string bytes_of(const std::string &str_spaced) {
    std::string str_bytes, str_hex = hex_of(str_spaced);
    for (size_t n_i = 0; n_i + 1 < str_hex.size(); n_i += 2)
        str_bytes += static_cast<char>(std::stoi(str_hex.substr(n_i, 2), nullptr, 16));
    return str_bytes;
}
std::string rule(const std::string &str_request, const std::string &str_reply) {
    return "module uart=1:2 req=" + hex_of(str_request) + " reply=" + hex_of(str_reply);
}
std::string silent_rule(const std::string &str_request) {
    return "module uart=1:2 req=" + hex_of(str_request) + " silent=1";
}

// One monitored driver's run: the scripted device's lines for the probe,
// the first and the changed answer to the poll, how it goes silent and
// answers again; the expected first full push and the change push.
struct monitor_case_stru_t {
    const char *p_id;
    uint32_t n_model;
    const char *p_cascade;
    std::string str_probe_answer;  // the scenario's line for the probe
    std::string str_poll_a, str_poll_b;
    std::string str_silent, str_again;
    std::string str_full, str_change;
    // Whether silence is followed through offline and back: only where the
    // probe has a frame of its own that can go silent while the polls go on
    // answering. A probe that finds the channel held by a poll counts
    // nothing, so a device whose probe is its poll goes offline only when a
    // probe happens to fall between two polls (the in-process monitor test
    // covers the card's probes).
    bool b_offline = true;
};

class BuildingWire : public DriverWireFixture {
  protected:
    std::string bind_line(const char *p_id, uint32_t n_model, const char *p_cascade) {
        return R"([{"devModelid":)" + std::to_string(n_model) + R"(,"deviceId":")" + p_id +
               R"(","transferInfo":{"type":0,"usr":"","password":"","cascadeId":")" + p_cascade +
               R"(","InterfaceId":258}}])";
    }

    void run(const monitor_case_stru_t &st) {
        start(st.str_probe_answer + "\n" + st.str_poll_a + "\n");
        const std::string str_id = st.p_id;
        ASSERT_EQ(http("POST", "add_topological", bind_line(st.p_id, st.n_model, st.p_cascade)),
                  R"({"data":[{"deviceId":")" + str_id + R"(","devModelid":)" + std::to_string(st.n_model) +
                      R"(}],"code":0,"message":"ok"})");
        ASSERT_TRUE(wait_pushes(MONITOR_PUSH, 1, std::chrono::seconds(45)));
        EXPECT_EQ(compact_pushes(MONITOR_PUSH)[0], st.str_full);

        ASSERT_EQ(control(st.str_poll_b), "ok");
        ASSERT_TRUE(wait_pushes(MONITOR_PUSH, 2, std::chrono::seconds(45)));
        EXPECT_EQ(compact_pushes(MONITOR_PUSH)[1], st.str_change);

        if (!st.b_offline) {
            std::string str_latest = json_compact(http("GET", "get_topological"));
            EXPECT_NE(str_latest.find(st.str_change.substr(1, st.str_change.size() - 2)), std::string::npos)
                << str_latest;
            ASSERT_EQ(http("DELETE", "del_topological", "[{\"deviceId\":\"" + str_id + "\"}]"),
                      R"({"data":[],"code":0,"message":"ok"})");
            ASSERT_TRUE(wait_until([&] { return log_count("deivce is erase " + str_id) == 1; }, std::chrono::seconds(30)));
            return;
        }
        ASSERT_EQ(control(st.str_silent), "ok");
        ASSERT_TRUE(wait_pushes(STATE_PUSH, 1, std::chrono::seconds(150)));
        EXPECT_EQ(pushes(STATE_PUSH)[0], "{\"deviceId\":\"" + str_id + "\",\"state\":0}");
        EXPECT_EQ(http("GET", "get_topological_state?deviceId=" + str_id),
                  R"({"data":[{"deviceId":")" + str_id + R"(","state":0}],"code":0,"message":"ok"})");

        ASSERT_EQ(control(st.str_again), "ok");
        ASSERT_TRUE(wait_pushes(STATE_PUSH, 2, std::chrono::seconds(120)));
        EXPECT_EQ(pushes(STATE_PUSH)[1], "{\"deviceId\":\"" + str_id + "\",\"state\":1}");
        // The latest lists: the full list with the change in it.
        std::string str_latest = json_compact(http("GET", "get_topological"));
        EXPECT_NE(str_latest.find(st.str_change.substr(1, st.str_change.size() - 2)), std::string::npos)
            << str_latest;

        ASSERT_EQ(http("DELETE", "del_topological", "[{\"deviceId\":\"" + str_id + "\"}]"),
                  R"({"data":[],"code":0,"message":"ok"})");
        ASSERT_TRUE(wait_until([&] { return log_count("deivce is erase " + str_id) == 1; }, std::chrono::seconds(30)));
        ASSERT_EQ(control(st.str_poll_a), "ok");
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        EXPECT_EQ(pushes(MONITOR_PUSH).size(), 2u);
        EXPECT_EQ(pushes(STATE_PUSH).size(), 2u);
    }
};

// ---- power device --------------------------------------------------------------------------

// Cascade id 1 in byte 12 of every request, the sums recomputed.
const char *const PW_PROBE =
    "55 BB 00 00 00 01 29 00 17 00 41 01 01 00 00 00 00 00 00 00 00 00 00 00 00 F1 00 00 01 00 00 86 02";
const char *const PW_PROBE_ANSWER =
    "BB 55 00 00 00 01 29 00 18 00 C1 01 00 00 00 00 00 00 00 00 00 00 00 00 00 F1 00 00 02 00 00 01 09 03";
const char *const PW_POLL =
    "55 BB 00 00 00 01 29 00 56 00 41 01 01 00 00 00 00 00 00 00 00 00 00 00 00 F1 00 00 01 00 00 00 00 00 F1 00 00 "
    "01 00 01 00 00 00 F1 00 00 01 00 02 00 00 00 F1 00 00 01 00 03 00 00 00 F1 00 00 01 00 04 00 00 00 F1 00 00 01 "
    "00 05 00 00 00 F1 00 00 01 00 06 00 00 00 F1 00 00 01 00 07 7F 09";
std::string power_states(const char *p_s5) {
    return std::string("BB 55 00 00 00 01 29 00 5E 00 C1 01 00 00 00 00 00 00 00 00 00 00 00 00 00 F1 00 00 02 00 00 "
                       "01 00 00 00 F1 00 00 02 00 01 00 00 00 00 F1 00 00 02 00 02 01 00 00 00 F1 00 00 02 00 03 00 "
                       "00 00 00 F1 00 00 02 00 04 ") +
           p_s5 +
           " 00 00 00 F1 00 00 02 00 05 00 00 00 00 F1 00 00 02 00 06 00 00 00 00 F1 00 00 02 00 07 00 00 00";
}
std::string power_entry(int n_channel, int n_state) {
    std::string str_list = "[{\"valType\":5,\"val\":" + std::to_string(n_channel) +
                           ",\"valDesc\":\"channel\",\"is_key\":1},{\"valType\":5,\"val\":" + std::to_string(n_state) +
                           ",\"valDesc\":\"type\"}]";
    return "{\"deviceId\":\"pw\",\"devModelid\":29203,\"cmdInfo\":{\"cmdType\":0,\"cmdId\":2,\"resParaList\":" +
           str_list + ",\"respParaList\":" + str_list + "}}";
}

// ---- environmental sensor --------------------------------------------------------------------

uint16_t crc16_modbus(const std::string &str_bytes) {
    uint16_t n_crc = 0xFFFF;
    for (unsigned char c : str_bytes) {
        n_crc ^= c;
        for (int n_bit = 0; n_bit < 8; ++n_bit)
            n_crc = (n_crc & 1) ? static_cast<uint16_t>((n_crc >> 1) ^ 0xA001) : static_cast<uint16_t>(n_crc >> 1);
    }
    return n_crc;
}
// The data reply of eleven registers, as hex with its CRC.
std::string sensor_reply(const std::vector<uint16_t> &arr_registers) {
    std::string str_bytes = "\x01\x03\x16";
    for (uint16_t n_reg : arr_registers)
        str_bytes += std::string{static_cast<char>(n_reg >> 8), static_cast<char>(n_reg & 0xFF)};
    uint16_t n_crc = crc16_modbus(str_bytes);
    str_bytes += std::string{static_cast<char>(n_crc & 0xFF), static_cast<char>(n_crc >> 8)};
    std::string str_hex;
    char arr_buf[3];
    for (unsigned char c : str_bytes) {
        std::snprintf(arr_buf, sizeof arr_buf, "%02X", c);
        str_hex += arr_buf;
    }
    return str_hex;
}
const std::vector<uint16_t> SENSOR_A = {400, 50, 10, 12, 4500, 2450, 20, 8, 300, 0, 45};
const std::vector<uint16_t> SENSOR_B = {400, 50, 10, 12, 4510, 2450, 20, 8, 300, 0, 45};
const char *const SENSOR_KEYS[10] = {"co2", "tvoc", "ch20", "pm2.5", "humi", "temp", "pm10", "pm01", "lux", "db"};
const char *const SENSOR_VALUES_A[10] = {"400", "50", "10", "12", "45", "24.5", "20", "8", "300", "45"};
std::string sensor_entry(int n_id, const char *p_val) {
    std::string str_list = std::string("[{\"valType\":0,\"val\":") + p_val + ",\"valDesc\":\"" + SENSOR_KEYS[n_id] + "\"}]";
    return "{\"deviceId\":\"env\",\"devModelid\":15729918,\"cmdInfo\":{\"cmdType\":0,\"cmdId\":" +
           std::to_string(n_id) + ",\"resParaList\":" + str_list + ",\"respParaList\":" + str_list + "}}";
}

// ---- multi-function card ---------------------------------------------------------------------

const char *const CARD_READ = "55 AA 00 00 FE 00 00 00 00 00 00 00 10 00 00 05 08 00 70 56";
const char *const CARD_STATES = "AA 55 00 00 00 FE 00 00 00 00 00 00 10 00 00 05 08 00 ";
std::string card_entry(int n_channel, int n_state) {
    std::string str_key = "{\"valType\":5,\"val\":" + std::to_string(n_channel) + ",\"valDesc\":\"channel\",\"is_key\":1}";
    return "{\"deviceId\":\"card\",\"devModelid\":33025,\"cmdInfo\":{\"cmdType\":0,\"cmdId\":2,\"resParaList\":[" +
           str_key + ",{\"valType\":5,\"val\":1,\"valDesc\":\"type\"}],\"respParaList\":[" + str_key +
           ",{\"valType\":5,\"val\":" + std::to_string(n_state) + ",\"valDesc\":\"type\"}]}}";
}

}  // namespace

// The probe alone goes silent: the polls go on answering, so the probes
// find the channel free and the offline turn comes within seconds.
TEST_F(BuildingWire, PowerDeviceThroughBindChangesSilenceAndUnbind) {
    std::string str_full = "[";
    for (int n_k = 1; n_k <= 8; ++n_k)
        str_full += (n_k > 1 ? "," : "") + power_entry(n_k, n_k == 1 || n_k == 3 ? 1 : 0);
    run({"pw", 0x7213, "1", rule(PW_PROBE, PW_PROBE_ANSWER), rule(PW_POLL, power_states("00")),
         rule(PW_POLL, power_states("01")), silent_rule(PW_PROBE), rule(PW_PROBE, PW_PROBE_ANSWER), str_full + "]",
         "[" + power_entry(5, 1) + "]"});
}

TEST_F(BuildingWire, EnvironmentalSensorThroughBindChangesSilenceAndUnbind) {
    const char *const p_probe = "FE 11 00 00 00 01 28 06";
    const char *const p_poll = "01 03 00 00 00 0B 04 0D";
    std::string str_full = "[";
    for (int n_i = 0; n_i < 10; ++n_i)
        str_full += (n_i > 0 ? "," : "") + sensor_entry(n_i, SENSOR_VALUES_A[n_i]);
    run({"env", 0xF004FE, "0", rule(p_probe, "01 11 02 00 01 7C FC"), rule(p_poll, sensor_reply(SENSOR_A)),
         rule(p_poll, sensor_reply(SENSOR_B)), silent_rule(p_probe), rule(p_probe, "01 11 02 00 01 7C FC"),
         str_full + "]", "[" + sensor_entry(4, "45.0999984741211") + "]"});
    // Every good poll handed the ten values to the rules' value store.
    for (int n_i = 0; n_i < 10; ++n_i)
        EXPECT_GE(log_count("vi_id:env cmd_type:0 cmd_id:" + std::to_string(n_i) + " "), 2) << n_i;
    EXPECT_EQ(log_count("vi_id:env cmd_type:0 cmd_id:10 "), 0);
}

// The card's probe and poll are one frame, so its silence is not followed
// over the wire (see b_offline).
TEST_F(BuildingWire, MultiFunctionCardThroughBindChangesAndUnbind) {
    std::string str_full = "[";
    for (int n_k = 1; n_k <= 8; ++n_k)
        str_full += (n_k > 1 ? "," : "") + card_entry(n_k, n_k == 1 ? 1 : 0);
    const std::string str_a = std::string(CARD_STATES) + "00 01 01 01 01 01 01 01 00 00";
    const std::string str_b = std::string(CARD_STATES) + "00 01 01 01 00 01 01 01 00 00";
    run({"card", 0x8101, "0", "module uart=1:2 silent=0", rule(CARD_READ, str_a), rule(CARD_READ, str_b),
         "", "", str_full + "]", "[" + card_entry(5, 1) + "]", false});
}

// Frames reach the service as serial reports of port 1:2 with no command
// pending: the first cycle pushes 0, presence then 1 once; a repeat and a
// frame with a bad checksum push nothing; a command is refused.
TEST_F(BuildingWire, PresenceSensorFramesUnasked) {
    start("");
    ASSERT_EQ(http("POST", "add_topological", bind_line("hbs", 0xF0052B, "0")),
              R"({"data":[{"deviceId":"hbs","devModelid":15729963}],"code":0,"message":"ok"})");
    auto presence = [](int n_state) {
        std::string str_list = "[{\"valType\":0,\"val\":" + std::to_string(n_state) + ",\"valDesc\":\"human\"}]";
        return "[{\"deviceId\":\"hbs\",\"devModelid\":15729963,\"cmdInfo\":{\"cmdType\":0,\"cmdId\":0,"
               "\"resParaList\":" +
               str_list + ",\"respParaList\":" + str_list + "}}]";
    };
    ASSERT_TRUE(wait_pushes(MONITOR_PUSH, 1, std::chrono::seconds(30)));
    EXPECT_EQ(pushes(MONITOR_PUSH)[0], presence(0));

    auto frame = [this](const char *p_hex) {
        ApiUartDataPb st_report;
        st_report.mutable_interface()->set_slot(1);
        st_report.mutable_interface()->set_connector(2);
        st_report.set_data(bytes_of(p_hex));
        return control("report " + std::to_string(REPORT_UART_DATA) + " data=" + node_hex(st_report.SerializeAsString()));
    };
    ASSERT_EQ(frame("B2 04 C0 01 01 01 C7 2B"), "ok");
    ASSERT_TRUE(wait_pushes(MONITOR_PUSH, 2, std::chrono::seconds(30)));
    EXPECT_EQ(pushes(MONITOR_PUSH)[1], presence(1));
    ASSERT_EQ(frame("B2 04 C0 01 01 01 C7 2B"), "ok");
    ASSERT_EQ(frame("B2 04 C0 01 01 00 C7 2B"), "ok");  // "nobody" with a wrong checksum
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(pushes(MONITOR_PUSH).size(), 2u);
    EXPECT_NE(json_compact(http("GET", "get_topological")).find(presence(1).substr(1, presence(1).size() - 2)),
              std::string::npos);
    // The presence state reaches the rules' value store every cycle.
    EXPECT_GE(log_count("vi_id:hbs cmd_type:0 cmd_id:0 "), 3);

    std::string str_answer =
        http("POST", "ctl_topological",
             R"([{"deviceId":"hbs","seqId":"q","sync":1,"cmdInfo":{"cmdType":0,"cmdId":0,"reqParaList":[]}}])");
    EXPECT_NE(str_answer.find(R"("code":-3)"), std::string::npos) << str_answer;
    EXPECT_TRUE(sim_requests_of(str_record, SOCKET_UART_SEND).empty()) << "nothing is sent to the sensor";

    ASSERT_EQ(http("DELETE", "del_topological", R"([{"deviceId":"hbs"}])"), R"({"data":[],"code":0,"message":"ok"})");
    ASSERT_TRUE(wait_until([&] { return log_count("deivce is erase hbs") == 1; }, std::chrono::seconds(30)));
    ASSERT_EQ(frame("B2 04 C0 01 01 00 C6 2B"), "ok");
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_EQ(pushes(MONITOR_PUSH).size(), 2u);
}
