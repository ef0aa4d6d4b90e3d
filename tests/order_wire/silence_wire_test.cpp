// Liveness over the wire: centrald in a scratch board tree, the simulated
// device-SDK service playing the bound devices with its scripted devices
// ("module" lines), curl on the API port and a WebSocket client on the
// report port.
//  - Silence: monitored devices of five driver models answer, fall silent
//    and answer again, alone, beside answering devices and ten at a time,
//    each bound once over a network link and once on a serial port: each
//    goes offline (0xF0605 state 0) within three times the bound of the
//    state rule and comes back online once. A splicer one of whose watched
//    screens never answers stays online; so do serial devices that decline
//    their queries or a client's orders, and a device whose neighbour on
//    the same serial port falls silent.
//  - Unbinding: commands queued to a silent device end with their time-out
//    pushes on a quiet node.
//  - Probe workers: no thread is created at rest.
//  - Records: a monitored device at rest, answering or offline, writes
//    nothing at INFO or above but its turns, once each.
//  - Records: replies a device's driver declines, and a listening port that
//    another program holds, write their turns once, not with every frame
//    or retry.
//  - "noAck": a device bound with "noAck" 1 leaves the other devices' probes on.
//  - The report path: a serial report is pushed while a send's SDK answer
//    is late, and while a trigger list's device orders wait on a silent device.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <tuple>

#include "controller_frames.h"
#include "dcs_central_ctrl.pb.h"
#include "dcs_public.pb.h"
#include "wire_fixture.h"

namespace {

constexpr uint32_t RESULT_PUSH = 0xF0604;
constexpr uint32_t STATE_PUSH = 0xF0605;
constexpr uint32_t SERIAL_PUSH = 0x63103;
constexpr uint32_t LIST_EVENT_PUSH = 0xF0905;
// 2 × (the 3 s pass gap + the time-out of the command that held the
// channel, at most a 3 s data query + the probe's 2 s time-out).
constexpr double OFFLINE_BOUND_S = 16.0;
// Three times the bound: a loaded machine.
constexpr std::chrono::seconds OFFLINE_LIMIT(48);

std::string unspaced(const std::string &str_spaced) {
    std::string str;
    for (char c : str_spaced)
        if (c != ' ')
            str += c;
    return str;
}

// ---- the scripted devices ---------------------------------------------------------------------

enum device_kind_e { KIND_CARD, KIND_SPLICER, KIND_CONTROLLER, KIND_AUDIO, KIND_PSCPWR };

// "module <addr> ..." lines that make the device at the address answer
// every frame its driver sends.
typedef std::vector<std::string> (*answers_fn)(const std::string &str_addr);

const char *const CARD_READ = "55 AA 00 00 FE 00 00 00 00 00 00 00 10 00 00 05 08 00 70 56";
const char *const CARD_STATES =
    "AA 55 00 00 00 FE 00 00 00 00 00 00 10 00 00 05 08 00 00 01 01 01 01 01 01 01 00 00";
std::vector<std::string> card_answers(const std::string &str_addr) {
    return {"module " + str_addr + " req=" + unspaced(CARD_READ) + " reply=" + unspaced(CARD_STATES)};
}

const char *const SPLICE_PROBE = R"([{"cmd":"R0400","param0":0}])";
const char *const SPLICE_SCREEN_1 = R"([{"cmd":"R0401","param0":0,"param1":1}])";
const char *const SPLICE_SCREEN_2 = R"([{"cmd":"R0401","param0":0,"param1":2}])";
const char *const SPLICE_SCREEN_ANSWER =
    R"([{"ack":"Ok","cmd":"R0401","Freeze":{"enable":0},"Ftb":{"enable":1},"Bkg":{"enable":0},)"
    R"("OsdImage":{"enable":0},"Osd":{"enable":0},"screen3D":{"enable":0},"screenHDR":{"hdrEn":0},"brightness":50}])";
std::vector<std::string> splicer_answers(const std::string &str_addr) {
    return {"module " + str_addr + " req=" + text_hex(SPLICE_PROBE) + " reply=" +
                text_hex(R"([{"ack":"Ok","cmd":"R0400"}])"),
            "module " + str_addr + " req=" + text_hex(SPLICE_SCREEN_1) + " reply=" + text_hex(SPLICE_SCREEN_ANSWER)};
}

std::string controller_read(const std::string &str_addr, const char *p_request, const std::string &str_value) {
    return "module " + str_addr + " req=" + unspaced(p_request) + " reply=" +
           text_hex(ctl_frames::answer_to(p_request, str_value));
}
std::vector<std::string> controller_answers(const std::string &str_addr) {
    return {controller_read(str_addr, ctl_frames::F1_MODE, "\xDD"),
            controller_read(str_addr, ctl_frames::F1_PRESET, "\x01"),
            controller_read(str_addr, ctl_frames::F1_LUMINANCE, "\x80"),
            controller_read(str_addr, ctl_frames::F1_SOURCE, "\x02"),
            controller_read(str_addr, ctl_frames::F1_INFO, "\x24\x61")};
}

// A5 AB group command a1 a2 a3 sum.
std::string audio_frame(uint8_t n_group, uint8_t n_cmd, uint8_t n_a1, uint8_t n_a2, uint8_t n_a3) {
    const char arr[] = {'\xA5', '\xAB', static_cast<char>(n_group), static_cast<char>(n_cmd), static_cast<char>(n_a1),
                        static_cast<char>(n_a2), static_cast<char>(n_a3),
                        static_cast<char>(n_group + n_cmd + n_a1 + n_a2 + n_a3)};
    return text_hex(std::string(arr, sizeof arr));
}
std::vector<std::string> audio_answers(const std::string &str_addr) {
    std::vector<std::string> arr;
    for (uint8_t n_group = 2; n_group <= 3; ++n_group) {
        for (uint8_t n_ch = 1; n_ch <= 16; ++n_ch)
            arr.push_back("module " + str_addr + " req=" + audio_frame(n_group, 0xB7, n_ch, 0, 0) +
                          " reply=" + audio_frame(n_group, 0xB7, n_ch, 0, 0));
        arr.push_back("module " + str_addr + " req=" + audio_frame(n_group, 0xB1, 0, 0, 0) +
                      " reply=" + audio_frame(n_group, 0xB1, 0, 0, 0));
    }
    return arr;
}

const char *const PSCPWR_STATES = "55010500F5AA";
std::vector<std::string> pscpwr_answers(const std::string &str_addr) {
    return {"module " + str_addr + " reply=" + PSCPWR_STATES};
}

// One driver model as it is bound and played.
typedef struct device_model_stru_t {
    device_kind_e e_kind;
    const char *p_name;
    uint32_t n_model;
    const char *p_cascade;
    answers_fn fn_answers;
} device_model_t;

const device_model_stru_t DEVICE_MODELS[] = {
    {KIND_CARD, "MultiFunctionCard", 0x8101, "0", card_answers},
    {KIND_SPLICER, "Splicer", 29962, "0", splicer_answers},
    {KIND_CONTROLLER, "DisplayController", 24868, "0", controller_answers},
    {KIND_AUDIO, "AudioProcessor", 0xF00204, "1", audio_answers},
    {KIND_PSCPWR, "Pscpwr", 0xF00528, "0", pscpwr_answers},
};

const device_model_stru_t &model_of(device_kind_e e_kind) {
    for (const device_model_stru_t &st : DEVICE_MODELS)
        if (st.e_kind == e_kind)
            return st;
    return DEVICE_MODELS[0];
}

// One bound device: on a serial port (slot × 256 + connector) or at a
// network address.
typedef struct wire_device_stru_t {
    std::string str_id;
    device_kind_e e_kind;
    uint32_t n_interface;
    std::string str_ip;
    bool b_serial;
} wire_device_t;

// A device on the serial port when b_serial, else at the address.
wire_device_stru_t wire_device(const std::string &str_id, device_kind_e e_kind, bool b_serial, uint32_t n_interface,
                               const std::string &str_ip) {
    return {str_id, e_kind, n_interface, str_ip, b_serial};
}

std::string bind_entry(const wire_device_stru_t &st) {
    const device_model_stru_t &st_model = model_of(st.e_kind);
    std::string str_transfer = st.b_serial
                                   ? R"("type":0,"usr":"","password":"","cascadeId":")" + std::string(st_model.p_cascade) +
                                         R"(","InterfaceId":)" + std::to_string(st.n_interface)
                                   : R"("type":3,"usr":"","password":"","cascadeId":")" + std::string(st_model.p_cascade) +
                                         R"(","ip":")" + st.str_ip + R"(","port":4001)";
    return R"({"devModelid":)" + std::to_string(st_model.n_model) + R"(,"deviceId":")" + st.str_id +
           R"(","transferInfo":{)" + str_transfer + "}}";
}

std::string state_push(const std::string &str_id, int n_state) {
    return "{\"deviceId\":\"" + str_id + "\",\"state\":" + std::to_string(n_state) + "}";
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

class SilenceWire : public DriverWireFixture {
  protected:
    // Binds the devices in one request, finds their addresses at the
    // simulator and makes them answer; the splicers watch their screen 1.
    void bind_answering(const std::vector<wire_device_stru_t> &arr_devices) {
        std::string str_body = "[";
        for (const wire_device_stru_t &st : arr_devices)
            str_body += (str_body.size() > 1 ? "," : "") + bind_entry(st);
        std::string str_answer = http("POST", "add_topological", str_body + "]");
        ASSERT_NE(str_answer.find(R"("code":0,"message":"ok")"), std::string::npos) << str_answer;
        std::string str_watch;
        for (const wire_device_stru_t &st : arr_devices) {
            std::string str_addr = address_of(st);
            ASSERT_FALSE(str_addr.empty()) << st.str_id;
            map_addr[st.str_id] = str_addr;
            map_kind[st.str_id] = st.e_kind;
            for (const std::string &str_line : model_of(st.e_kind).fn_answers(str_addr))
                ASSERT_EQ(control(str_line), "ok") << str_line;
            if (st.e_kind == KIND_SPLICER)
                str_watch += (str_watch.empty() ? "" : ",") + std::string(R"({"deviceId":")") + st.str_id +
                             R"(","cmdInfo":{"cmdType":4,"cmdId":1,"reqParaList":[{"val":0},{"val":1},{"val":0}]}})";
        }
        if (!str_watch.empty()) {
            ASSERT_EQ(http("POST", "topological_monitor", R"({"md5":"w1","data":[)" + str_watch + "]}"),
                      R"({"data":[],"code":0,"message":"ok"})");
        }
    }

    // Binds one device with nothing answering yet; its simulator address.
    std::string bind_quiet(const wire_device_stru_t &st) {
        std::string str_answer = http("POST", "add_topological", "[" + bind_entry(st) + "]");
        EXPECT_NE(str_answer.find(R"("code":0,"message":"ok")"), std::string::npos) << str_answer;
        return address_of(st);
    }

    std::string address_of(const wire_device_stru_t &st) const {
        if (st.b_serial)
            return "uart=" + std::to_string(st.n_interface >> 8) + ":" + std::to_string(st.n_interface & 0xFF);
        for (const sim_record_stru_t &st_rec : sim_requests_of(str_record, SOCKET_NET_DEVICE_CONNECT)) {
            ApiDeviceConnectInfoPb st_msg;
            if (st_msg.ParseFromString(st_rec.str_data) && st_msg.enable() && st_msg.ipaddr() == st.str_ip)
                return "net=" + std::to_string(st_msg.deviceid());
        }
        return "";
    }

    // Frames the service sent to each address, by address.
    std::map<std::string, size_t> frame_counts() const {
        std::map<std::string, size_t> map_out;
        for (const sim_record_stru_t &st_rec : sim_requests(str_record)) {
            if (st_rec.n_tag == SOCKET_UART_SEND) {
                ApiUartDataPb st_msg;
                if (st_msg.ParseFromString(st_rec.str_data))
                    ++map_out["uart=" + std::to_string(st_msg.interface().slot()) + ":" +
                              std::to_string(st_msg.interface().connector())];
            } else if (st_rec.n_tag == SOCKET_NET_DEVICE_CTRL) {
                ApiDeviceCtrlPb st_msg;
                if (st_msg.ParseFromString(st_rec.str_data))
                    ++map_out["net=" + std::to_string(st_msg.deviceid())];
            }
        }
        return map_out;
    }
    // Waits until every bound device has been sent n_more frames beyond the counts given.
    bool wait_frames(const std::map<std::string, size_t> &map_from, size_t n_more) {
        return wait_until([&] {
            std::map<std::string, size_t> map_now = frame_counts();
            for (const auto &st : map_addr) {
                auto it = map_from.find(st.second);
                if (map_now[st.second] < (it == map_from.end() ? 0 : it->second) + n_more)
                    return false;
            }
            return true;
        }, std::chrono::seconds(60));
    }

    // Seconds from t0 to each device's push (state 0 or 1), watched every 20 ms
    // up to the limit; a device without one is missing from the answer.
    std::map<std::string, double> push_times(const std::vector<std::string> &arr_ids, int n_state,
                                             std::chrono::steady_clock::time_point t0) {
        std::map<std::string, double> map_out;
        wait_until([&] {
            std::vector<std::string> arr_pushes = compact_pushes(STATE_PUSH);
            std::set<std::string> set_seen(arr_pushes.begin(), arr_pushes.end());
            for (const std::string &str_id : arr_ids)
                if (map_out.count(str_id) == 0 && set_seen.count(state_push(str_id, n_state)) != 0)
                    map_out[str_id] = seconds_since(t0);
            return map_out.size() == arr_ids.size();
        }, OFFLINE_LIMIT);
        return map_out;
    }

    void silence(const std::string &str_id) { ASSERT_EQ(control("module " + map_addr[str_id] + " silent=1"), "ok"); }
    void revive(const std::string &str_id) {
        const std::string &str_addr = map_addr[str_id];
        // The power device answers every frame; the others answer by their rules.
        ASSERT_EQ(control("module " + str_addr +
                          (map_kind[str_id] == KIND_PSCPWR ? std::string(" reply=") + PSCPWR_STATES : " silent=0")),
                  "ok");
    }

    // The devices answer, the silent ones fall silent and each goes offline
    // within the limit; answering again, each comes back online, once; the
    // answering ones are never pushed.
    void silence_run(const char *p_case, const std::vector<wire_device_stru_t> &arr_silent,
                     const std::vector<wire_device_stru_t> &arr_answering) {
        start("");
        std::vector<wire_device_stru_t> arr_all = arr_answering;
        arr_all.insert(arr_all.end(), arr_silent.begin(), arr_silent.end());
        ASSERT_NO_FATAL_FAILURE(bind_answering(arr_all));
        // Every device answered a few frames first.
        ASSERT_TRUE(wait_frames({}, 3));
        ASSERT_TRUE(pushes(STATE_PUSH).empty()) << pushes(STATE_PUSH)[0];

        std::vector<std::string> arr_ids;
        for (const wire_device_stru_t &st : arr_silent)
            arr_ids.push_back(st.str_id);
        std::chrono::steady_clock::time_point t_silent = std::chrono::steady_clock::now();
        for (const std::string &str_id : arr_ids)
            ASSERT_NO_FATAL_FAILURE(silence(str_id));
        std::map<std::string, double> map_offline = push_times(arr_ids, 0, t_silent);
        for (const std::string &str_id : arr_ids) {
            ASSERT_EQ(map_offline.count(str_id), 1u) << str_id << " not offline within 30 s";
            std::printf("[silence] %s: %s (%s) offline after %.1f s (bound %.0f s, limit %lld s)\n", p_case,
                        str_id.c_str(), model_of(map_kind[str_id]).p_name, map_offline[str_id], OFFLINE_BOUND_S,
                        static_cast<long long>(OFFLINE_LIMIT.count()));
        }

        std::chrono::steady_clock::time_point t_again = std::chrono::steady_clock::now();
        for (const std::string &str_id : arr_ids)
            ASSERT_NO_FATAL_FAILURE(revive(str_id));
        std::map<std::string, double> map_online = push_times(arr_ids, 1, t_again);
        for (const std::string &str_id : arr_ids) {
            ASSERT_EQ(map_online.count(str_id), 1u) << str_id << " not back online within 30 s";
            std::printf("[silence] %s: %s online again after %.1f s\n", p_case, str_id.c_str(), map_online[str_id]);
        }
        // A further pass or two: still one push each way.
        ASSERT_TRUE(wait_frames(frame_counts(), 3));
        std::map<std::string, std::vector<std::string>> map_pushed;
        for (const std::string &str_raw : pushes(STATE_PUSH)) {
            std::string str_push = json_compact(str_raw);
            size_t n_at = str_push.find("\"deviceId\":\"");
            ASSERT_NE(n_at, std::string::npos) << str_push;
            std::string str_id = str_push.substr(n_at + 12, str_push.find('"', n_at + 12) - n_at - 12);
            // The card's and the audio processor's state pushes are the indented text.
            bool b_indented = map_kind.count(str_id) != 0 &&
                              (map_kind[str_id] == KIND_CARD || map_kind[str_id] == KIND_AUDIO);
            EXPECT_EQ(str_raw.find('\n') != std::string::npos, b_indented) << str_raw;
            map_pushed[str_id].push_back(str_push);
        }
        for (const std::string &str_id : arr_ids)
            EXPECT_EQ(map_pushed[str_id], (std::vector<std::string>{state_push(str_id, 0), state_push(str_id, 1)}))
                << str_id;
        for (const wire_device_stru_t &st : arr_answering)
            EXPECT_TRUE(map_pushed[st.str_id].empty()) << st.str_id << ": " << map_pushed[st.str_id][0];
    }

    std::map<std::string, std::string> map_addr;
    std::map<std::string, device_kind_e> map_kind;
};

// The five models, each on a port or an address of its own.
wire_device_stru_t device_of(device_kind_e e_kind, const std::string &str_id, bool b_serial) {
    return wire_device(str_id, e_kind, b_serial, 0x0301 + static_cast<uint32_t>(e_kind),
                       "10.0.0." + std::to_string(51 + static_cast<int>(e_kind)));
}
// Two answering neighbours, on ports or addresses of their own.
std::vector<wire_device_stru_t> neighbours(bool b_serial) {
    return {wire_device("calm-wall", KIND_SPLICER, b_serial, 0x0401, "10.0.0.61"),
            wire_device("calm-power", KIND_PSCPWR, b_serial, 0x0402, "10.0.0.62")};
}

const char *transport_name(bool b_serial) { return b_serial ? "Serial" : "Network"; }

class SilenceAlone : public SilenceWire,
                     public ::testing::WithParamInterface<std::tuple<device_kind_e, bool>> {};

TEST_P(SilenceAlone, OfflineWithinTheBoundAndBackOnce) {
    bool b_serial = std::get<1>(GetParam());
    silence_run(b_serial ? "alone, serial" : "alone, network", {device_of(std::get<0>(GetParam()), "dev", b_serial)},
                {});
}

INSTANTIATE_TEST_SUITE_P(Models, SilenceAlone,
                         ::testing::Combine(::testing::Values(KIND_CARD, KIND_SPLICER, KIND_CONTROLLER, KIND_AUDIO,
                                                              KIND_PSCPWR),
                                            ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<device_kind_e, bool>> &st) {
                             return std::string(model_of(std::get<0>(st.param)).p_name) +
                                    transport_name(std::get<1>(st.param));
                         });

class SilenceTransport : public SilenceWire, public ::testing::WithParamInterface<bool> {};

TEST_P(SilenceTransport, FiveModelsAtOnceBesideTwoAnswering) {
    std::vector<wire_device_stru_t> arr_silent;
    for (const device_model_stru_t &st : DEVICE_MODELS)
        arr_silent.push_back(device_of(st.e_kind, std::string("mute-") + st.p_name, GetParam()));
    silence_run(GetParam() ? "five beside two, serial" : "five beside two, network", arr_silent,
                neighbours(GetParam()));
}

TEST_P(SilenceTransport, TenSilentAtOnceBesideTwoAnswering) {
    std::vector<wire_device_stru_t> arr_silent;
    for (uint32_t n_i = 0; n_i < 5; ++n_i) {
        arr_silent.push_back(wire_device("wall" + std::to_string(n_i), KIND_SPLICER, GetParam(), 0x0501 + n_i,
                                         "10.0.1." + std::to_string(10 + n_i)));
        arr_silent.push_back(wire_device("power" + std::to_string(n_i), KIND_PSCPWR, GetParam(), 0x0601 + n_i,
                                         "10.0.1." + std::to_string(20 + n_i)));
    }
    silence_run(GetParam() ? "ten beside two, serial" : "ten beside two, network", arr_silent,
                neighbours(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Transports, SilenceTransport, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &st) { return std::string(transport_name(st.param)); });

// Screen 2 never answers: its query ends by time-out in every monitor pass,
// while the probe and screen 1 are answered. The monitor's queries hold
// the channel most of the time, so a probe mostly waits for the query that
// holds it and, the splicer not heard meanwhile, sends its own. Six silent
// queries and four probes later the splicer has never been pushed offline.
TEST_F(SilenceWire, SplicerWithAScreenThatNeverAnswersStaysOnline) {
    start("");
    ASSERT_NO_FATAL_FAILURE(bind_answering({wire_device("wall", KIND_SPLICER, false, 0, "10.0.0.51")}));
    const std::string str_addr = map_addr["wall"];
    ASSERT_EQ(control("module " + str_addr + " req=" + text_hex(SPLICE_SCREEN_2) + " silent=1"), "ok");
    const std::string str_watch = R"({"deviceId":"wall","cmdInfo":{"cmdType":4,"cmdId":1,"reqParaList":)";
    ASSERT_EQ(http("POST", "topological_monitor",
                   R"({"md5":"w2","data":[)" + str_watch + R"([{"val":0},{"val":1},{"val":0}]}},)" + str_watch +
                       R"([{"val":0},{"val":2},{"val":0}]}}]})"),
              R"({"data":[],"code":0,"message":"ok"})");
    auto sent = [this](const char *p_text) {
        size_t n = 0;
        for (const sim_record_stru_t &st_rec : sim_requests_of(str_record, SOCKET_NET_DEVICE_CTRL)) {
            ApiDeviceCtrlPb st_msg;
            n += st_msg.ParseFromString(st_rec.str_data) && st_msg.data() == p_text;
        }
        return n;
    };
    ASSERT_TRUE(wait_until([&] {
        return sent(SPLICE_SCREEN_2) >= 6 && sent(SPLICE_PROBE) >= 4 && log_count("state probe deviceId:wall") >= 4;
    }, std::chrono::seconds(120)));
    EXPECT_TRUE(pushes(STATE_PUSH).empty()) << pushes(STATE_PUSH)[0];
    ASSERT_TRUE(wait_until([&] { return !pushes(0xF0606).empty(); }, std::chrono::seconds(5)));
}

// A video matrix bound last with "noAck" 1 (its replies are not awaited):
// the splicer beside it is still probed and goes offline when silent.
TEST_F(SilenceWire, NoAckBindingLeavesTheOtherProbesOn) {
    start("");
    ASSERT_NO_FATAL_FAILURE(bind_answering({wire_device("wall", KIND_SPLICER, false, 0, "10.0.0.51")}));
    ASSERT_EQ(http("POST", "add_topological",
                   R"([{"devModelid":15729902,"deviceId":"matrix","transferInfo":{"type":0,"usr":"","password":"",)"
                   R"("cascadeId":"0","InterfaceId":258,"noAck":1}}])"),
              R"({"data":[{"deviceId":"matrix","devModelid":15729902}],"code":0,"message":"ok"})");
    std::chrono::steady_clock::time_point t_silent = std::chrono::steady_clock::now();
    ASSERT_NO_FATAL_FAILURE(silence("wall"));
    std::map<std::string, double> map_offline = push_times({"wall"}, 0, t_silent);
    ASSERT_EQ(map_offline.count("wall"), 1u) << "the splicer beside a noAck binding not offline within 30 s";
    std::printf("[silence] noAck beside: wall offline after %.1f s (bound %.0f s)\n", map_offline["wall"],
                OFFLINE_BOUND_S);
    EXPECT_EQ(compact_pushes(STATE_PUSH), (std::vector<std::string>{state_push("wall", 0)}));
}

// ---- listening ports taken ---------------------------------------------------------------------

// Holds a TCP port on every IPv4 address, listening, as another program would.
int port_take(uint16_t n_port) {
    int n_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in st_addr{};
    st_addr.sin_family = AF_INET;
    st_addr.sin_port = htons(n_port);
    st_addr.sin_addr.s_addr = htonl(INADDR_ANY);
    if (n_fd < 0 || ::bind(n_fd, reinterpret_cast<sockaddr *>(&st_addr), sizeof st_addr) != 0 || ::listen(n_fd, 4) != 0) {
        if (n_fd >= 0)
            ::close(n_fd);
        return -1;
    }
    return n_fd;
}

// The REST or the push port taken by another program when the service
// starts: its retries (every 500 ms and 100 ms) write one ERROR record
// naming the port and its error and, on the service's standard output,
// the library's line of the first failed listen (IPv6, IPv4) only;
// the port freed, "port <n> listens again" once, and it answers.
class TakenPort : public SilenceWire, public ::testing::WithParamInterface<bool> {};

TEST_P(TakenPort, RetriesWriteTheFailureOnceAndTheReturnOnce) {
    bool b_push = GetParam();
    const uint16_t n_port = static_cast<uint16_t>((b_push ? PORT_WS_REPORT : PORT_HTTP_API) + n_offset);
    const std::string str_port = "port " + std::to_string(n_port);
    int n_hold = port_take(n_port);
    ASSERT_GE(n_hold, 0) << str_port << " not taken";
    frame_dumps_apart();
    start_sim("");
    start_service();
    // The SNMP agent is the last to come up.
    ASSERT_TRUE(wait_until([&] { return log_count("Agent is listening") >= 1; }, std::chrono::seconds(20)));
    const std::string str_out_path = str_root + "/tmp/centrald.out";
    size_t n_log_from = log_text().size(), n_out_from = read_file(str_out_path).size();
    int32_t n_retries_from = log_count("restart run...");
    std::chrono::steady_clock::time_point t_from = std::chrono::steady_clock::now();
    ASSERT_TRUE(wait_until([&] { return log_count("restart run...") >= n_retries_from + 20; },
                           std::chrono::seconds(60)));
    double f_s = seconds_since(t_from);
    std::string str_window = log_text().substr(n_log_from);
    std::string str_out = read_file(str_out_path).substr(n_out_from);
    std::vector<std::string> arr_loud;
    for (const std::string &str_line : log_loud_records(str_window))
        if (str_line.find(str_port + " cannot be taken") == std::string::npos)
            arr_loud.push_back(str_line);
    std::printf("[records] %s port taken: %zu records at INFO or above and %d lines on standard output over 20 "
                "retries in %.1f s (%.0f and %.0f per second; limit 0)\n",
                b_push ? "push" : "REST", arr_loud.size(), text_count(str_out, "\n"), f_s, arr_loud.size() / f_s,
                text_count(str_out, "\n") / f_s);
    for (size_t n_i = 0; n_i < arr_loud.size() && n_i < 5; ++n_i)
        ADD_FAILURE() << "written with every retry: " << arr_loud[n_i];
    // The library's own line of a failed listen, once at most.
    EXPECT_LE(text_count(str_out, "\n"), 2) << str_out.substr(0, 400);
    EXPECT_EQ(log_loud_count(log_text(), str_port + " cannot be taken: Address already in use"), 1) << log_text();

    ::close(n_hold);
    ASSERT_TRUE(wait_until([&] { return log_loud_count(log_text(), str_port + " listens again") >= 1; },
                           std::chrono::seconds(20)));
    if (b_push)
        ASSERT_NO_FATAL_FAILURE(ws_open());
    else
        EXPECT_NE(http("GET", "topological_list").find(R"("code":0)"), std::string::npos);
    std::string str_log = log_text();
    EXPECT_EQ(log_loud_count(str_log, str_port + " listens again"), 1);
    EXPECT_EQ(log_loud_count(str_log, str_port + " cannot be taken"), 1);
}

INSTANTIATE_TEST_SUITE_P(Ports, TakenPort, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &st) { return std::string(st.param ? "Push" : "Rest"); });

// ---- the report path --------------------------------------------------------------------------

const char *const RELAY_ON = "B201A1010001A42B";
const char *const RELAY_ACK = "FE010000000001EF";
const char *const RELAY_ORDER = R"({"cmdType":0,"cmdId":0,"reqParaList":[{"val":1},{"val":1},{"val":1}]})";

// A serial report on port 1:0 (comId 256), through the simulator's report line.
std::string serial_report(const std::string &str_data, uint32_t n_connector = 0) {
    ApiUartDataPb st_report;
    st_report.mutable_interface()->set_slot(1);
    st_report.mutable_interface()->set_connector(n_connector);
    st_report.set_data(str_data);
    return "report " + std::to_string(REPORT_UART_DATA) + " data=" + node_hex(st_report.SerializeAsString());
}

size_t count_with(const std::vector<std::string> &arr, const std::string &str_part) {
    size_t n = 0;
    for (const std::string &str : arr)
        n += str.find(str_part) != std::string::npos;
    return n;
}

// ---- serial ports: declined replies, shared ports, unbinds, probe workers ----------------------

// The audio processor on a serial port answers its probe (the input volume
// of channel 1) and declines every other query with a short frame. It is
// heard, so it stays online, pass after pass.
class DecliningAudio : public SilenceWire {
  protected:
    void SetUp() override {
        SilenceWire::SetUp();
        start("");
        str_addr = bind_quiet(wire_device("audio", KIND_AUDIO, true, 0x0303, ""));
        ASSERT_EQ(control("module " + str_addr + " req=" + audio_frame(2, 0xB7, 1, 0, 0) +
                          " reply=" + audio_frame(2, 0xB7, 1, 0, 0)),
                  "ok");
        ASSERT_EQ(control("module " + str_addr + " req=A5AB prefix=1 reply=A5AB"), "ok");
    }
    int32_t probes() const { return log_count("state probe deviceId:audio"); }
    size_t frames() const { return frame_counts()["uart=3:3"]; }
    std::string str_addr;
};

TEST_F(DecliningAudio, DecliningItsMonitorQueriesStaysOnline) {
    // Eight passes, about 45 s, and dozens of declined queries.
    ASSERT_TRUE(wait_until([&] { return probes() >= 8 && frames() >= 34; }, std::chrono::seconds(150))) << log_text();
    EXPECT_TRUE(pushes(STATE_PUSH).empty()) << pushes(STATE_PUSH)[0];
    std::printf("[silence] declining serial audio processor: %d probes, %zu frames, no state push\n", probes(),
                frames());
}

TEST_F(DecliningAudio, UnderBackToBackDeclinedOrdersStaysOnline) {
    // The output volume of channel 1, which the processor declines: each
    // order ends by its time-out while it holds the channel.
    const std::string str_order =
        R"([{"deviceId":"audio","seqId":"b2b","timeout":1000,"sync":1,"cmdInfo":{"cmdType":6,"cmdId":3,)"
        R"("reqParaList":[{"valType":0,"val":1,"valDesc":"Channel"}]}}])";
    int32_t n_from = probes();
    size_t n_orders = 0;
    std::chrono::steady_clock::time_point t_end = std::chrono::steady_clock::now() + std::chrono::seconds(150);
    while (probes() < n_from + 4 && std::chrono::steady_clock::now() < t_end) {
        std::string str_answer = http("POST", "ctl_topological", str_order);
        ++n_orders;
        ASSERT_EQ(str_answer.find("-65"), std::string::npos) << "order " << n_orders << ": " << str_answer;
    }
    ASSERT_GE(probes(), n_from + 4) << log_text();
    EXPECT_TRUE(pushes(STATE_PUSH).empty()) << pushes(STATE_PUSH)[0];
    std::printf("[silence] serial audio processor under %zu declined orders: %d probes, no state push\n", n_orders,
                probes() - n_from);
}

// A device whose driver declines its replies: each declined query holds
// the channel until its time-out and the next one finds it held. Over 20
// of its frames nothing is written at INFO or above but the turn, once:
// "... do not fit its driver"; answered as its driver expects, "... fit
// its driver again", once. Cases: a power device answered with a relay module's frames,
// on a serial port the board lists (1:2) and on a network link; the audio
// processor whose probe fits and whose other queries are declined.
// The power device's replies to its all-channel and one-channel reads.
const char *const POWER_ALL_STATE_REPLY =
    "BB 55 00 00 00 01 29 00 5E 00 C1 01 00 00 00 00 00 00 00 00 00 00 00 00 00 F1 00 00 02 00 00 00 00 00 00 F1 "
    "00 00 02 00 01 01 00 00 00 F1 00 00 02 00 02 00 00 00 00 F1 00 00 02 00 03 01 00 00 00 F1 00 00 02 00 04 00 "
    "00 00 00 F1 00 00 02 00 05 01 00 00 00 F1 00 00 02 00 06 00 00 00 00 F1 00 00 02 00 07 01 12 0A";
const char *const POWER_STATE_REPLY =  // channel 1 (byte 30: 00), on
    "BB 55 00 00 00 01 29 00 18 00 C1 01 00 00 00 00 00 00 00 00 00 00 00 00 00 F1 00 00 02 00 00 01 09 03";

// "module <addr> ..." tails of the lines given for the address "@"; "clear"
// forgets every scripted device first.
std::vector<std::string> tails_of(const std::vector<std::string> &arr_lines) {
    std::vector<std::string> arr_out = {"clear"};
    for (const std::string &str_line : arr_lines)
        arr_out.push_back(str_line.substr(std::string("module @ ").size()));
    return arr_out;
}

typedef struct declined_case_stru_t {
    const char *p_name;
    const char *p_bind;  // the transfer info
    std::vector<std::string> arr_declining;  // "module <addr> ..." tails that make it decline
    std::vector<std::string> arr_fitting;    // and that make it answer as its driver expects
} declined_case_t;

void PrintTo(const declined_case_stru_t &st, std::ostream *p_os) { *p_os << st.p_name; }

class DeclinedRecords : public SilenceWire, public ::testing::WithParamInterface<declined_case_stru_t> {};

TEST_P(DeclinedRecords, DeclinedRepliesWriteEachTurnOnce) {
    const declined_case_stru_t &st_case = GetParam();
    frame_dumps_apart();
    start("");
    bool b_serial = std::string(st_case.p_bind).find("InterfaceId") != std::string::npos;
    bool b_audio = std::string(st_case.p_name).find("Audio") != std::string::npos;
    std::string str_answer =
        http("POST", "add_topological",
             std::string(R"([{"devModelid":)") + (b_audio ? "15729156" : "29203") +
                 R"(,"deviceId":"dev","transferInfo":{)" + st_case.p_bind + "}}]");
    ASSERT_NE(str_answer.find(R"("code":0,"message":"ok")"), std::string::npos) << str_answer;
    std::string str_addr = address_of(wire_device("dev", KIND_PSCPWR, b_serial, 0x0102, "10.0.0.80"));
    ASSERT_FALSE(str_addr.empty());
    map_addr["dev"] = str_addr;
    for (const std::string &str_tail : st_case.arr_declining)
        ASSERT_EQ(control("module " + str_addr + " " + str_tail), "ok");
    ASSERT_TRUE(wait_frames({}, 3));
    size_t n_from = log_text().size();
    std::chrono::steady_clock::time_point t_from = std::chrono::steady_clock::now();
    ASSERT_TRUE(wait_frames(frame_counts(), 20));
    std::string str_window = log_text().substr(n_from);
    double f_s = seconds_since(t_from);
    // (A report client that connects again, its pings unanswered on a loaded
    // machine, is an event of its own.)
    std::vector<std::string> arr_loud;
    for (const std::string &str_line : log_loud_records(str_window))
        if (str_line.find(" open_common: ") == std::string::npos && str_line.find(" close_common: ") == std::string::npos &&
            str_line.find(" list_push_loop: hdl not erase") == std::string::npos)
            arr_loud.push_back(str_line);
    std::printf("[records] %s, declined replies: %zu records at INFO or above (%d ERROR) over 20 frames in %.1f s "
                "(%.0f per minute; limit: the turn)\n",
                st_case.p_name, arr_loud.size(), log_loud_count(str_window, " ERROR "), f_s,
                arr_loud.size() * 60.0 / f_s);
    for (const std::string &str_line : arr_loud)
        if (str_line.find("do not fit its driver") == std::string::npos)
            ADD_FAILURE() << "written with every frame: " << str_line;

    for (const std::string &str_tail : st_case.arr_fitting)
        ASSERT_EQ(control(str_tail == "clear" ? "module clear" : "module " + str_addr + " " + str_tail), "ok");
    ASSERT_TRUE(wait_until([&] { return log_loud_count(log_text(), "device dev: its replies fit its driver again") >= 1; },
                           std::chrono::seconds(60)))
        << "no turn back written";
    ASSERT_TRUE(wait_frames(frame_counts(), 6));
    std::string str_log = log_text();
    EXPECT_EQ(log_loud_count(str_log, "device dev: its replies do not fit its driver"), 1);
    EXPECT_EQ(log_loud_count(str_log, "device dev: its replies fit its driver again"), 1);
    EXPECT_TRUE(pushes(STATE_PUSH).empty()) << pushes(STATE_PUSH)[0];
}

INSTANTIATE_TEST_SUITE_P(
    Devices, DeclinedRecords,
    ::testing::Values(
        declined_case_stru_t{"PowerSerial", R"("type":0,"usr":"","password":"","cascadeId":"0","InterfaceId":258)",
                             {std::string("reply=") + RELAY_ACK},
                             {"req=55bb00000001290056 prefix=1 reply=" + unspaced(POWER_ALL_STATE_REPLY),
                              "req=55bb00000001290017 prefix=1 reply=" + unspaced(POWER_STATE_REPLY)}},
        declined_case_stru_t{"PowerNetwork",
                             R"("type":3,"usr":"","password":"","cascadeId":"0","ip":"10.0.0.80","port":4001)",
                             {std::string("reply=") + RELAY_ACK},
                             {"req=55bb00000001290056 prefix=1 reply=" + unspaced(POWER_ALL_STATE_REPLY),
                              "req=55bb00000001290017 prefix=1 reply=" + unspaced(POWER_STATE_REPLY)}},
        declined_case_stru_t{"AudioSerial", R"("type":0,"usr":"","password":"","cascadeId":"1","InterfaceId":258)",
                             {"req=" + audio_frame(2, 0xB7, 1, 0, 0) + " reply=" + audio_frame(2, 0xB7, 1, 0, 0),
                              "req=A5AB prefix=1 reply=A5AB"},
                             tails_of(audio_answers("@"))}),
    [](const ::testing::TestParamInfo<declined_case_stru_t> &st) { return std::string(st.param.p_name); });

// A multi-function card and a power sequencer share serial port 3:9; the
// sequencer falls silent. The port carries one exchange at a time, so the
// card's replies are filed under the card's commands: the sequencer goes
// offline, the card stays online.
TEST_F(SilenceWire, TwoDevicesOnOneSerialPortOneFallingSilent) {
    start("");
    const std::string str_addr = bind_quiet(wire_device("card", KIND_CARD, true, 0x0309, ""));
    bind_quiet(wire_device("power", KIND_PSCPWR, true, 0x0309, ""));
    ASSERT_EQ(control("module " + str_addr + " req=" + unspaced(CARD_READ) + " reply=" + unspaced(CARD_STATES)),
              "ok");
    ASSERT_EQ(control("module " + str_addr + " req=5501 prefix=1 reply=" + PSCPWR_STATES), "ok");
    ASSERT_TRUE(wait_until([&] { return log_count("state probe deviceId:power") >= 2 &&
                                        log_count("state probe deviceId:card") >= 2; },
                           std::chrono::seconds(60)));
    ASSERT_TRUE(pushes(STATE_PUSH).empty()) << pushes(STATE_PUSH)[0];

    std::chrono::steady_clock::time_point t_silent = std::chrono::steady_clock::now();
    ASSERT_EQ(control("module " + str_addr + " req=5501 prefix=1 silent=1"), "ok");
    std::map<std::string, double> map_offline = push_times({"power"}, 0, t_silent);
    ASSERT_EQ(map_offline.count("power"), 1u) << "the silent sequencer not offline within the limit";
    std::printf("[silence] shared serial port: power offline after %.1f s (bound %.0f s)\n", map_offline["power"],
                OFFLINE_BOUND_S);
    // Three more passes of the card beside the silent sequencer.
    int32_t n_card = log_count("state probe deviceId:card");
    ASSERT_TRUE(wait_until([&] { return log_count("state probe deviceId:card") >= n_card + 3; },
                           std::chrono::seconds(90)));
    EXPECT_EQ(compact_pushes(STATE_PUSH), (std::vector<std::string>{state_push("power", 0)}));
}

// Four asynchronous orders to a relay module that never answers, then its
// unbinding, on a node with nothing else bound: each order ends with its
// time-out push, without any other command being queued; on a serial port
// and on a network link.
class SilenceUnbind : public SilenceWire, public ::testing::WithParamInterface<bool> {};

TEST_P(SilenceUnbind, UnbindEndsTheQueuedCommandsOfASilentDevice) {
    start("");
    const std::string str_link = GetParam() ? R"("type":0,"usr":"","password":"","cascadeId":"1","InterfaceId":259)"
                                            : R"("type":3,"usr":"","password":"","cascadeId":"1","ip":"10.0.2.20",)"
                                              R"("port":4001)";
    ASSERT_NE(http("POST", "add_topological",
                   R"([{"devModelid":15729919,"deviceId":"mute","transferInfo":{)" + str_link + "}}]")
                  .find(R"("code":0)"),
              std::string::npos);
    for (int n_i = 1; n_i <= 4; ++n_i) {
        std::string str_answer = http("POST", "ctl_topological",
                                      R"([{"deviceId":"mute","seqId":"q)" + std::to_string(n_i) +
                                          R"(","timeout":1000,"sync":0,"cmdInfo":)" + RELAY_ORDER + "}]");
        ASSERT_NE(str_answer.find(R"("code":0)"), std::string::npos) << str_answer;
    }
    ASSERT_EQ(http("DELETE", "del_topological", R"([{"deviceId":"mute"}])"), R"({"data":[],"code":0,"message":"ok"})");
    ASSERT_TRUE(wait_pushes(RESULT_PUSH, 4, std::chrono::seconds(30))) << log_text();
    std::vector<std::string> arr_pushes = compact_pushes(RESULT_PUSH);
    ASSERT_EQ(arr_pushes.size(), 4u);
    for (int n_i = 1; n_i <= 4; ++n_i) {
        const std::string str_seq = "\"seqId\":\"q" + std::to_string(n_i) + "\"";
        EXPECT_EQ(count_with(arr_pushes, R"("code":-5,"deviceId":"mute","cmdResult":-2,)" + str_seq), 1u) << str_seq;
    }
}

INSTANTIATE_TEST_SUITE_P(Transports, SilenceUnbind, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &st) { return std::string(transport_name(st.param)); });

size_t thread_count(pid_t n_pid) {
    size_t n = 0;
    std::error_code st_err;
    for (std::filesystem::directory_iterator it("/proc/" + std::to_string(n_pid) + "/task", st_err);
         !st_err && it != std::filesystem::directory_iterator(); it.increment(st_err))
        ++n;
    return n;
}

// Ten silent power sequencers on ten serial ports: each probe lasts its
// time-out, on workers of its own. Once the binds have settled (all ten
// offline), three more state passes create no thread.
TEST_F(SilenceWire, StatePassesAtRestCreateNoThread) {
    start("");
    std::vector<std::string> arr_ids;
    for (uint32_t n_i = 0; n_i < 10; ++n_i) {
        arr_ids.push_back("p" + std::to_string(n_i));
        bind_quiet(wire_device(arr_ids.back(), KIND_PSCPWR, true, 0x0701 + n_i, ""));
    }
    std::map<std::string, double> map_offline = push_times(arr_ids, 0, std::chrono::steady_clock::now());
    ASSERT_EQ(map_offline.size(), arr_ids.size()) << log_text();
    std::map<std::string, int32_t> map_probes;
    for (const std::string &str_id : arr_ids)
        map_probes[str_id] = log_count("state probe deviceId:" + str_id);
    size_t n_before = thread_count(n_service_pid);
    ASSERT_GT(n_before, 0u);
    size_t n_most = n_before;
    std::chrono::steady_clock::time_point t_next = std::chrono::steady_clock::now();
    ASSERT_TRUE(wait_until([&] {
        n_most = std::max(n_most, thread_count(n_service_pid));
        if (std::chrono::steady_clock::now() < t_next)
            return false;
        t_next += std::chrono::milliseconds(100);  // the log is read every 100 ms
        std::string str_log = log_text();
        for (const std::string &str_id : arr_ids)
            if (text_count(str_log, "state probe deviceId:" + str_id) < map_probes[str_id] + 3)
                return false;
        return true;
    }, std::chrono::seconds(120)));
    EXPECT_LE(n_most, n_before) << "threads created at rest";
    std::printf("[threads] %zu threads before three state passes, at most %zu during them\n", n_before, n_most);
}


// A monitored audio processor at rest, on a serial port the board lists
// (1:3, comId 259) and on a network link: answering, its monitor's polls
// write nothing at INFO or above, nor do their replies, which the serial
// port's report intake and its trigger inputs see (counted at DEBUG); offline,
// the monitor task's passes over it (every 0.5 s) and the failures of its
// state probes write nothing either; its turn offline and its return are
// written once each at INFO. The tree logs at DEBUG, so the passes and
// probes are seen and counted there.
class SilenceRecords : public SilenceWire, public ::testing::WithParamInterface<bool> {};

TEST_P(SilenceRecords, MonitoredDeviceAtRestWritesNoRecordAboveDebug) {
    // One pass of the audio processor's monitor: 16 volumes and the mutes, of both sides.
    constexpr size_t PASS_QUERIES = 34;
    bool b_serial = GetParam();
    frame_dumps_apart();
    start("");
    ASSERT_NO_FATAL_FAILURE(
        bind_answering({wire_device("dsp", KIND_AUDIO, b_serial, 0x0103, "10.0.0." + std::to_string(51 + KIND_AUDIO))}));
    ASSERT_TRUE(wait_frames({}, 3));
    size_t n_answering_from = log_text().size();
    std::chrono::steady_clock::time_point t_answering = std::chrono::steady_clock::now();
    ASSERT_TRUE(wait_frames(frame_counts(), 20 * PASS_QUERIES));
    std::string str_answering = log_text().substr(n_answering_from);
    std::vector<std::string> arr_answering = log_loud_records(str_answering);
    double f_answering_s = seconds_since(t_answering);
    std::printf("[records] answering audio processor (%s): %zu records at INFO or above over 20 passes in %.1f s "
                "(%.0f per minute; limit 0)\n",
                transport_name(b_serial), arr_answering.size(), f_answering_s,
                arr_answering.size() * 60.0 / f_answering_s);
    // The replies reached the serial port's intake: one report record each.
    if (b_serial) {
        EXPECT_GE(text_count(str_answering, "get uart data"), static_cast<int32_t>(19 * PASS_QUERIES));
    }
    for (size_t n_i = 0; n_i < arr_answering.size() && n_i < 5; ++n_i)
        ADD_FAILURE() << "written at rest: " << arr_answering[n_i];

    ASSERT_NO_FATAL_FAILURE(silence("dsp"));
    ASSERT_EQ(push_times({"dsp"}, 0, std::chrono::steady_clock::now()).size(), 1u) << "not offline";
    size_t n_from = log_text().size();
    std::chrono::steady_clock::time_point t_from = std::chrono::steady_clock::now();
    auto window = [&] { return log_text().substr(n_from); };
    // 20 passes of the monitor task and two probes that went unanswered.
    ASSERT_TRUE(wait_until([&] {
        std::string str_log = window();
        return text_count(str_log, "deivce is off-line dsp") >= 20 &&
               text_count(str_log, "wait_pack_match_process: deviceId:") >= 2;
    }, std::chrono::seconds(90)));
    std::string str_window = window();
    double f_s = seconds_since(t_from);
    std::vector<std::string> arr_loud = log_loud_records(str_window);
    std::printf("[records] offline audio processor (%s): %zu records at INFO or above in %.1f s (%.0f per 30 s; "
                "%d passes, %d unanswered probes; limit 0)\n",
                transport_name(b_serial), arr_loud.size(), f_s, arr_loud.size() * 30.0 / f_s,
                text_count(str_window, "deivce is off-line dsp"),
                text_count(str_window, "wait_pack_match_process: deviceId:"));
    for (size_t n_i = 0; n_i < arr_loud.size() && n_i < 5; ++n_i)
        ADD_FAILURE() << "written at rest: " << arr_loud[n_i];
    EXPECT_EQ(log_loud_count(log_text(), "device dsp is offline"), 1);

    ASSERT_NO_FATAL_FAILURE(revive("dsp"));
    ASSERT_EQ(push_times({"dsp"}, 1, std::chrono::steady_clock::now()).size(), 1u) << "not back online";
    std::string str_log = log_text();
    EXPECT_EQ(log_loud_count(str_log, "device dsp is online again"), 1);
    EXPECT_EQ(log_loud_count(str_log, "device dsp is offline"), 1);
}

INSTANTIATE_TEST_SUITE_P(Transports, SilenceRecords, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &st) { return transport_name(st.param); });


// While the SDK service holds back its answer to a relay order's send for
// 4 s, a serial report on another port is pushed before that answer is
// given; the order, given time for it, then completes with the relay's
// reply.
TEST_F(SilenceWire, SerialReportsPassASendWhoseAnswerIsLate) {
    constexpr int64_t LATE_MS = 4000;
    struct late_case_stru_t {
        const char *p_id;
        uint32_t n_tag;  // the request whose answer is late
        std::string str_bind;
    };
    const late_case_stru_t arr_cases[] = {
        {"relay-com", SOCKET_UART_SEND,
         R"({"devModelid":15729919,"deviceId":"relay-com","transferInfo":{"type":0,"usr":"","password":"","cascadeId":"1","InterfaceId":258}})"},
        {"relay-net", SOCKET_NET_DEVICE_CTRL,
         R"({"devModelid":15729919,"deviceId":"relay-net","transferInfo":{"type":3,"usr":"","password":"","cascadeId":"1","ip":"10.0.0.70","port":4001}})"},
    };
    start(std::string("module uart=1:2 req=") + RELAY_ON + " reply=" + RELAY_ACK + "\nmodule net=any req=" + RELAY_ON +
          " reply=" + RELAY_ACK + "\n");
    size_t n_reports = 0;
    for (const late_case_stru_t &st : arr_cases) {
        SCOPED_TRACE(st.p_id);
        ASSERT_NE(http("POST", "add_topological", std::string("[") + st.str_bind + "]").find(R"("code":0)"),
                  std::string::npos);
        ASSERT_EQ(control("rule " + std::to_string(st.n_tag) + " delay=" + std::to_string(LATE_MS)), "ok");
        size_t n_sends = sim_requests_of(str_record, st.n_tag).size();
        const std::string str_seq = std::string("late-") + st.p_id;
        std::string str_answer = http("POST", "ctl_topological",
                                      std::string(R"([{"deviceId":")") + st.p_id + R"(","seqId":")" + str_seq +
                                          R"(","timeout":8000,"sync":0,"cmdInfo":)" + RELAY_ORDER + "}]");
        ASSERT_NE(str_answer.find(R"("code":0)"), std::string::npos) << str_answer;
        ASSERT_TRUE(wait_until([&] { return sim_requests_of(str_record, st.n_tag).size() > n_sends; },
                               std::chrono::seconds(10)));
        int64_t n_sent_us = sim_requests_of(str_record, st.n_tag).back().n_us;
        int64_t n_report_us = monotonic_us();
        ASSERT_EQ(control(serial_report("ok\r\n")), "ok");
        ++n_reports;
        // Port 1:0's reports only: the module's late answer on its own port is pushed as well.
        ASSERT_TRUE(wait_until([&] { return count_with(pushes(SERIAL_PUSH), R"("comId":256)") >= n_reports; },
                               std::chrono::seconds(10)));
        int64_t n_pushed_us = monotonic_us();
        EXPECT_LT(n_pushed_us - n_sent_us, LATE_MS * 1000) << "the report waited for the send's answer";
        EXPECT_EQ(count_with(pushes(RESULT_PUSH), str_seq), 0u);
        std::printf("[report path] %s: serial report pushed %.1f ms after it came, its send's answer %lld ms late\n",
                    st.p_id, (n_pushed_us - n_report_us) / 1000.0, static_cast<long long>(LATE_MS));
        ASSERT_TRUE(wait_until([&] { return count_with(pushes(RESULT_PUSH), str_seq) == 1; },
                               std::chrono::seconds(20)));
        EXPECT_EQ(count_with(pushes(RESULT_PUSH), R"("cmdResult":0,"seqId":")" + str_seq + "\""), 1u)
            << pushes(RESULT_PUSH).back();
        ASSERT_EQ(control("clear"), "ok");
    }
    EXPECT_EQ(pushes(SERIAL_PUSH)[0], R"([{"comId":256,"dataMode":1,"dataString":"b2sNCg==","state":1}])");
}

// A trigger list fired by "GO" on serial port 1:1 runs three device orders
// to a relay module that never answers (1 s each). While they wait, a
// serial report on port 1:0 is pushed: before the last of them has ended.
TEST_F(SilenceWire, SerialReportsPassATriggerListsOrdersOnASilentDevice) {
    start("");  // nothing answers on 1:3
    ASSERT_NE(http("POST", "add_topological",
                   R"([{"devModelid":15729919,"deviceId":"mute","transferInfo":{"type":0,"usr":"","password":"",)"
                   R"("cascadeId":"1","InterfaceId":259}}])")
                  .find(R"("code":0)"),
              std::string::npos);
    std::string str_events;
    for (int n_i = 1; n_i <= 3; ++n_i)
        str_events += std::string(n_i > 1 ? "," : "") + R"({"eventName":"order)" + std::to_string(n_i) +
                      R"(","eventDesc":"d","eventPara":{"type":8,"paraInfo":{"para1":[{"deviceId":"mute","seqId":"e)" +
                      std::to_string(n_i) + R"(","cmdInfo":)" + RELAY_ORDER + "}]}}}";
    const std::string str_list =
        R"({"key":"k","data":[{"isEnable":1,"triggerId":"go","triggeringTime":0,"triggerName":"n","logicFunc":"c",)"
        R"("eventList":[)" + str_events +
        R"(],"triggerList":[{"logicId":"c","triggerPara":{"triggerPortType":0,"paraInfo":{},"triggerPortMode":0,)"
        R"("triggerPortId":257,"Data":")" + text_base64("GO") + R"(","isSubstr":1}}]}]})";
    ASSERT_EQ(http("POST", "trigger_list_create", str_list), R"({"data":[],"code":0,"message":"ok"})");

    auto orders_sent = [this] {
        size_t n = 0;
        for (const sim_record_stru_t &st_rec : sim_requests_of(str_record, SOCKET_UART_SEND)) {
            ApiUartDataPb st_msg;
            n += st_msg.ParseFromString(st_rec.str_data) && st_msg.interface().slot() == 1 &&
                 st_msg.interface().connector() == 3;
        }
        return n;
    };
    ASSERT_EQ(control(serial_report("GO", 1)), "ok");
    ASSERT_TRUE(wait_until([&] { return orders_sent() >= 1; }, std::chrono::seconds(10)))
        << pushes(SERIAL_PUSH).size() << " " << pushes(0xF0904).size();
    std::chrono::steady_clock::time_point t_report = std::chrono::steady_clock::now();
    ASSERT_EQ(control(serial_report("ok\r\n")), "ok");
    ASSERT_TRUE(wait_until([&] { return count_with(pushes(SERIAL_PUSH), R"("comId":256)") == 1; },
                           std::chrono::seconds(10)));
    double f_latency = seconds_since(t_report);
    EXPECT_LT(pushes(LIST_EVENT_PUSH).size(), 3u) << "the report waited for the list's orders";
    std::printf("[report path] serial report pushed %.0f ms after it came, beside a list's orders on a silent device\n",
                f_latency * 1000);
    ASSERT_TRUE(wait_pushes(LIST_EVENT_PUSH, 3, std::chrono::seconds(20))) << log_text();
    EXPECT_EQ(orders_sent(), 3u);
}

}  // namespace
