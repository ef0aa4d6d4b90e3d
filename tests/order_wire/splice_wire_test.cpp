// The splicer over the wire: centrald in a scratch board tree, the simulated
// device-SDK service playing one splicer on a network connection and one on
// a serial port (rules answering exact command texts), curl with the login
// token on the API port and a WebSocket client on the report port.
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "board_paths.h"
#include "dcs_central_ctrl.pb.h"
#include "dcs_public.pb.h"
#include "mio_json.h"
#include "node_common.h"
#include "public.h"
#include "service_harness.h"
#include "sim_harness.h"
#include "splice_device.h"
#include "test_board.h"
#include "wire_client.h"
#include "wire_fixture.h"


namespace {

constexpr uint32_t RESULT_PUSH = 0xF0604;
const char *const OK_LIST = R"([{"valType":5,"val":0,"valDesc":"success"}])";
const char *const PROBE_TEXT = R"([{"cmd":"R0400","param0":0}])";

std::string hex(const std::string &str_bytes) {
    static const char arr_hex[] = "0123456789abcdef";
    std::string str;
    for (unsigned char c : str_bytes) {
        str.push_back(arr_hex[c >> 4]);
        str.push_back(arr_hex[c & 0xF]);
    }
    return str;
}

std::string ack(const char *p_code) { return std::string(R"([{"ack":"Ok","cmd":")") + p_code + "\"}]"; }

// A command's time-out covers its wait in the engine's queue as well: the
// commands that are answered get a bound a loaded machine cannot reach.
std::string order(const std::string &str_id, const std::string &str_seq, bool b_sync, uint32_t n_type,
                  uint32_t n_id, const std::string &str_params, uint32_t n_timeout_ms = 5000) {
    return R"([{"deviceId":")" + str_id + R"(","seqId":")" + str_seq + R"(","timeout":)" +
           std::to_string(n_timeout_ms) + R"(,"sync":)" +
           (b_sync ? "1" : "0") + R"(,"cmdInfo":{"cmdType":)" + std::to_string(n_type) + R"(,"cmdId":)" +
           std::to_string(n_id) + R"(,"reqParaList":)" + str_params + "}}]";
}

// The "code" of an answer, and the printed "respParaList" of its first item.
int32_t answer_code(const std::string &str_answer, std::string *p_resp = nullptr) {
    mio_json *p_answer = mio_json_parse(str_answer.c_str());
    if (p_answer == nullptr)
        return 1;
    int32_t n_code = mio_json_getobjectitemint(p_answer, "code");
    const cJSON *p_item = mio_json_getarrayitem(mio_json_getobjectitem(p_answer, "data"), 0);
    const cJSON *p_resp_list = mio_json_getobjectitem(mio_json_getobjectitem(p_item, "cmdInfo"), "respParaList");
    if (p_resp != nullptr && p_resp_list != nullptr) {
        char *p_text = mio_json_printunformatted(p_resp_list);
        *p_resp = p_text;
        free(p_text);
    }
    mio_json_delete(p_answer);
    return n_code;
}

int64_t now_us() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

class SpliceWire : public DriverWireFixture {
protected:
    void SetUp() override {
        DriverWireFixture::SetUp();
        start("");
    }

    std::string http(const std::string &str_path, const std::string &str_body) {
        return DriverWireFixture::http("POST", str_path, str_body);
    }
    void bind(const std::string &str_entry) {
        std::string str_answer = http("add_topological", "[" + str_entry + "]");
        ASSERT_NE(str_answer.find(R"("code":0)"), std::string::npos) << str_answer;
    }

    // The command texts the service handed to the SDK service, with the
    // monotonic time of each request; the online probes left out.
    struct sent_stru_t {
        std::string str_text;
        int64_t n_us;
    };
    std::vector<sent_stru_t> sent() const {
        std::vector<sent_stru_t> arr;
        for (const sim_record_stru_t &st_req : sim_requests(str_record)) {
            if (st_req.n_tag == SOCKET_UART_SEND) {
                ApiUartDataPb st_msg;
                st_msg.ParseFromString(st_req.str_data);
                if (st_msg.data() != PROBE_TEXT)
                    arr.push_back({st_msg.data(), st_req.n_us});
            } else if (st_req.n_tag == SOCKET_NET_DEVICE_CTRL) {
                ApiDeviceCtrlPb st_msg;
                st_msg.ParseFromString(st_req.str_data);
                if (st_msg.data() != PROBE_TEXT)
                    arr.push_back({st_msg.data(), st_req.n_us});
            }
        }
        return arr;
    }
    std::vector<sent_stru_t> sent_after(size_t n_count) {
        wait_until([&] { return sent().size() >= n_count; }, std::chrono::seconds(60));
        return sent();
    }
    uint32_t net_bind_id() const {
        std::vector<sim_record_stru_t> arr = sim_requests_of(str_record, SOCKET_NET_DEVICE_CONNECT);
        ApiDeviceConnectInfoPb st_msg;
        if (!arr.empty())
            st_msg.ParseFromString(arr.back().str_data);
        return st_msg.deviceid();
    }

};

const std::string PRESET = R"([{"valType":0,"val":1},{"valType":0,"val":0},{"valType":0,"val":3}])";
const std::string PRESET_TEXT = R"([{"cmd":"W0605","deviceId":1,"screenId":0,"presetId":3}])";
const std::string BLACK = R"([{"valType":0,"val":0},{"valType":0,"val":2},{"valType":0,"val":1}])";
const std::string BLACK_TEXT = R"([{"cmd":"W0409","deviceId":0,"screenId":2,"type":0}])";
const std::string FREEZE = R"([{"valType":0,"val":0},{"valType":0,"val":1},{"valType":0,"val":1}])";
const std::string FREEZE_TEXT = R"([{"cmd":"W040A","deviceId":0,"screenId":1,"enable":1}])";

std::string text_osd_items(size_t n_chars) {
    std::string str = "[";
    for (int n_i = 0; n_i < 33; ++n_i) {
        std::string str_val = n_i == 9    ? "\"" + std::string(n_chars, 'w') + "\""
                              : n_i == 28 ? "\"f.png\""
                                          : "0";
        str += std::string(n_i ? "," : "") + "{\"valType\":0,\"val\":" + str_val + "}";
    }
    return str + "]";
}

TEST_F(SpliceWire, CommandsToANetworkAndASerialSplicer) {
    bind(R"({"devModelid":29962,"deviceId":"wall-net","transferInfo":{"type":3,"usr":"","password":"",)"
         R"("cascadeId":"0","ip":"10.0.0.50","port":5000}})");
    bind(R"({"devModelid":29197,"deviceId":"wall-com","transferInfo":{"type":1,"usr":"","password":"",)"
         R"("cascadeId":"0","InterfaceId":258}})");  // slot 1, connector 2
    uint32_t n_net_id = net_bind_id();
    ASSERT_NE(n_net_id, 0u);
    const std::string str_net = "module net=" + std::to_string(n_net_id);
    // Both answer the online probe, which runs every 3 s.
    ASSERT_EQ(control(str_net + " req=" + hex(PROBE_TEXT) + " reply=" + hex(ack("R0400"))), "ok");
    ASSERT_EQ(control("module uart=1:2 req=" + hex(PROBE_TEXT) + " reply=" + hex(ack("R0400"))), "ok");
    ASSERT_EQ(control(str_net + " req=" + hex(PRESET_TEXT) + " reply=" + hex(ack("W0605"))), "ok");
    ASSERT_EQ(control("module uart=1:2 req=" + hex(BLACK_TEXT) + " reply=" + hex(R"([{"ack":"Err","cmd":"W0409"}])")),
              "ok");
    ASSERT_EQ(control("module uart=1:2 req=" + hex(FREEZE_TEXT) + " reply=" + hex(ack("W040A")) + " delay=30"),
              "ok");

    // Synchronous: the text byte for byte, the result list, and the answer
    // no sooner than 50 ms after the splicer's reply.
    std::string str_resp;
    EXPECT_EQ(answer_code(http("ctl_topological", order("wall-net", "s1", true, 3, 0, PRESET)), &str_resp), 0);
    int64_t n_answered_us = now_us();
    EXPECT_EQ(str_resp, OK_LIST);
    std::vector<sent_stru_t> arr_sent = sent_after(1);
    ASSERT_EQ(arr_sent.size(), 1u);
    EXPECT_EQ(arr_sent[0].str_text, PRESET_TEXT);
    EXPECT_GE(n_answered_us - arr_sent[0].n_us, 50000);

    // A refusal is no answer: the command ends at its time-out.
    EXPECT_EQ(answer_code(http("ctl_topological", order("wall-com", "s2", true, 4, 0, BLACK, 400))), -4001);
    EXPECT_NE(log_text().find("p_ack->valuestring != Ok err"), std::string::npos);

    // Asynchronous: the result comes as 0xF0604 with the result list.
    EXPECT_EQ(answer_code(http("ctl_topological", order("wall-com", "a1", false, 4, 1, FREEZE))), 0);
    ASSERT_TRUE(wait_ws(RESULT_PUSH, 1));
    std::string str_push = wire_pushes(str_ws_out, RESULT_PUSH)[0];
    EXPECT_NE(str_push.find(R"("code":0,"deviceId":"wall-com","cmdResult":0,"seqId":"a1")"), std::string::npos)
        << str_push;
    EXPECT_NE(str_push.find(std::string(R"("respParaList":)") + OK_LIST), std::string::npos) << str_push;
    arr_sent = sent_after(3);
    ASSERT_EQ(arr_sent.size(), 3u);
    EXPECT_EQ(arr_sent[1].str_text, BLACK_TEXT);
    EXPECT_EQ(arr_sent[2].str_text, FREEZE_TEXT);

    // No row, and a text too large for one request: refused, nothing sent.
    EXPECT_EQ(answer_code(http("ctl_topological", order("wall-net", "r1", true, 4, 9, FREEZE))), -3);
    EXPECT_EQ(answer_code(http("ctl_topological", order("wall-com", "r2", false, 4, 6, text_osd_items(70000)))),
              -18);
    // The longest text that fits goes out whole.
    const size_t n_fixed = std::string(R"([{"cmd":"W040C","screenId":0,"deviceId":0,"type":0,"isJudge":0,"enable":0,"x":0,)"
                           R"("y":0,"width":0,"height":0,"words":{"chars":"","font":0,"fontPercent":0,"scroll":0,)"
                           R"("speed":0,"direction":0,"aligned":0,"space":0,"backgroundEnable":0,)"
                           R"("heibackgroundTypeght":0,"fontColor":{"A":0,"R":0,"G":0,"B":0},"backgroundColor":)"
                           R"({"A":0,"R":0,"G":0,"B":0},"backgroundImage":{"opacity":0,"file":{"fileName":"f.png",)"
                           R"("fileLength":0,"hashSum":0,"width":0,"height":0}}}}])")
                               .size();
    ASSERT_EQ(answer_code(http("ctl_topological",
                               order("wall-net", "l1", false, 4, 6, text_osd_items(SPLICE_TEXT_MAX - n_fixed)))),
              0);
    arr_sent = sent_after(4);
    ASSERT_EQ(arr_sent.size(), 4u) << "only the text that fits was sent";
    EXPECT_EQ(arr_sent[3].str_text.size(), SPLICE_TEXT_MAX);
}

// ---- monitoring through the API ------------------------------------------------------------

std::string watch(int n_type, int n_id, const std::vector<int> &arr_vals) {
    std::string str = R"({"deviceId":"wall","cmdInfo":{"cmdType":)" + std::to_string(n_type) + R"(,"cmdId":)" +
                      std::to_string(n_id) + R"(,"reqParaList":[)";
    for (size_t n_i = 0; n_i < arr_vals.size(); ++n_i)
        str += std::string(n_i ? "," : "") + "{\"val\":" + std::to_string(arr_vals[n_i]) + "}";
    return str + "]}}";
}
// The entry of a watched command: key items marked, values written.
std::string watch_entry(int n_type, int n_id, const std::vector<int> &arr_vals, uint32_t n_keys,
                        const std::vector<std::pair<int, int>> &arr_set) {
    std::string str_res = "[";
    for (size_t n_i = 0; n_i < arr_vals.size(); ++n_i) {
        int n_val = arr_vals[n_i];
        for (const auto &st : arr_set)
            if (st.first == static_cast<int>(n_i))
                n_val = st.second;
        str_res += std::string(n_i ? "," : "") + "{\"val\":" + std::to_string(n_val) +
                   ((n_keys >> n_i & 1u) ? ",\"is_key\":1" : "") + "}";
    }
    str_res += "]";
    return R"({"deviceId":"wall","devModelid":29962,"cmdInfo":{"cmdType":)" + std::to_string(n_type) +
           R"(,"cmdId":)" + std::to_string(n_id) + R"(,"resParaList":)" + str_res + R"(,"respParaList":)" + str_res +
           "}}";
}
std::string screen_answer(int n_freeze) {
    return R"([{"ack":"Ok","cmd":"R0401","Freeze":{"enable":)" + std::to_string(n_freeze) +
           R"(},"Ftb":{"enable":1},"Bkg":{"enable":0},"OsdImage":{"enable":0},"Osd":{"enable":0},)"
           R"("screen3D":{"enable":0},"screenHDR":{"hdrEn":0},"brightness":50}])";
}

const std::vector<int> W_FREEZE_S1 = {0, 1, 0}, W_CUT = {0, 1, 2, 1, 0, 0, 0, 0, 0, 0}, W_FREEZE_S2 = {0, 2, 0};

// The entries of a monitor push (or of a list of entries), each printed.
std::vector<std::string> push_entries(const std::string &str_push) {
    std::vector<std::string> arr_entries;
    mio_json *p_list = mio_json_parse(str_push.c_str());
    for (int32_t n_i = 0; n_i < mio_json_getarraysize(p_list); ++n_i) {
        char *p_text = mio_json_printunformatted(mio_json_getarrayitem(p_list, n_i));
        if (p_text != nullptr)
            arr_entries.push_back(p_text);
        free(p_text);
    }
    mio_json_delete(p_list);
    return arr_entries;
}

// What names a watched entry: its command and the values of its key items.
std::string entry_key(const std::string &str_entry) {
    mio_json *p_entry = mio_json_parse(str_entry.c_str());
    mio_json *p_info = mio_json_getobjectitem(p_entry, "cmdInfo");
    std::string str_key = std::to_string(mio_json_getobjectitemint(p_info, "cmdType")) + ":" +
                          std::to_string(mio_json_getobjectitemint(p_info, "cmdId"));
    mio_json *p_items = mio_json_getobjectitem(p_info, "resParaList");
    for (int32_t n_i = 0; n_i < mio_json_getarraysize(p_items); ++n_i) {
        mio_json *p_item = mio_json_getarrayitem(p_items, n_i);
        if (mio_json_getobjectitem(p_item, "is_key") != nullptr)
            str_key += ":" + std::to_string(mio_json_getobjectitemint(p_item, "val"));
    }
    mio_json_delete(p_entry);
    return str_key;
}

// The entries the pushes add up to, each as its latest push gave it, in
// the order they first came.
std::vector<std::string> pushes_merged(const std::vector<std::string> &arr_pushes) {
    std::vector<std::pair<std::string, std::string>> arr_merged;
    for (const std::string &str_push : arr_pushes) {
        for (const std::string &str_entry : push_entries(str_push)) {
            const std::string str_key = entry_key(str_entry);
            auto it = std::find_if(arr_merged.begin(), arr_merged.end(),
                                   [&](const std::pair<std::string, std::string> &st) { return st.first == str_key; });
            if (it == arr_merged.end())
                arr_merged.emplace_back(str_key, str_entry);
            else
                it->second = str_entry;
        }
    }
    std::vector<std::string> arr_entries;
    for (const auto &st : arr_merged)
        arr_entries.push_back(st.second);
    return arr_entries;
}

TEST_F(SpliceWire, MonitorListThroughTheApi) {
    const std::string str_bind = R"({"devModelid":29962,"deviceId":"wall","transferInfo":{"type":3,"usr":"",)"
                                 R"("password":"","cascadeId":"0","ip":"10.0.0.51","port":5000}})";
    bind(str_bind);
    auto rule = [this](const std::string &str_query, const std::string &str_reply) {
        return control("module net=any req=" + hex(str_query) + " reply=" + hex(str_reply));
    };
    ASSERT_EQ(rule(R"([{"cmd":"R0400","param0":0}])", ack("R0400")), "ok");
    ASSERT_EQ(rule(R"([{"cmd":"R0401","param0":0,"param1":1}])", screen_answer(0)), "ok");
    ASSERT_EQ(rule(R"([{"cmd":"R0501","param0":0,"param1":1,"param2":2,"param3":0}])",
                   R"([{"ack":"Ok","cmd":"R0501","source":{"sourceType":1,"interfaceType":0,"inputId":4,)"
                   R"("streamId":0,"slotId":2,"cropId":0,"templateId":0}}])"),
              "ok");
    ASSERT_EQ(control("module net=any req=" + hex(R"([{"cmd":"R0401","param0":0,"param1":2}])") + " silent=1"),
              "ok");

    // The first complete pass pushes an entry for every watched value. A
    // query that finds the channel held (the state probe's exchange) leaves
    // its entry with the configured values for that pass, and the value
    // follows in a push of its own once read: once the snapshot is whole,
    // the pushes add up to it.
    const std::string str_list = "[" + watch(4, 1, W_FREEZE_S1) + "," + watch(2, 0, W_CUT) + "," +
                                 watch(4, 1, W_FREEZE_S2) + "]";
    EXPECT_EQ(answer_code(http("topological_monitor", R"({"md5":"m1","data":)" + str_list + "}")), 0);
    auto monitor_pushes = [this] { return wire_pushes(str_ws_out, 0xF0606); };
    auto snapshot = [this] {
        return wire_http(PORT_HTTP_API + n_offset, str_token, "GET", "/olvan/v1/centralctrl/get_topological", "", 20);
    };
    const std::string str_cut = watch_entry(2, 0, W_CUT, 7, {{3, 1}, {5, 4}, {6, 2}});
    const std::string str_first = "[" + watch_entry(4, 1, W_FREEZE_S1, 3, {{2, 0}}) + "," + str_cut + "," +
                                  watch_entry(4, 1, W_FREEZE_S2, 3, {{2, 0}}) + "]";
    const std::string str_whole = R"({"data":)" + str_first + R"(,"code":0,"message":"ok"})";
    ASSERT_TRUE(wait_until([&] { return snapshot() == str_whole; }, std::chrono::seconds(30))) << snapshot();
    ASSERT_TRUE(wait_until([&] { return pushes_merged(monitor_pushes()) == push_entries(str_first); },
                           std::chrono::seconds(45)))
        << ::testing::PrintToString(monitor_pushes());
    const std::vector<std::string> arr_first = monitor_pushes();
    EXPECT_EQ(push_entries(arr_first[0]).size(), 3u) << arr_first[0];
    const size_t n_base = arr_first.size();

    // The device-data query answers with the snapshot while passes replace it.
    for (int n_i = 0; n_i < 20; ++n_i)
        EXPECT_EQ(snapshot(), str_whole);

    // A change: pushed alone.
    ASSERT_EQ(rule(R"([{"cmd":"R0401","param0":0,"param1":1}])", screen_answer(1)), "ok");
    ASSERT_TRUE(wait_until([&] { return monitor_pushes().size() >= n_base + 1; }, std::chrono::seconds(45)));
    const std::string str_frozen = watch_entry(4, 1, W_FREEZE_S1, 3, {{2, 1}});
    EXPECT_EQ(monitor_pushes()[n_base], "[" + str_frozen + "]");

    // A new list's first report is the whole of the new list (its one entry,
    // its value once read), also while a pass waits on the silent screen.
    auto first_report_is = [&](size_t n_from, const std::string &str_entry) {
        ASSERT_TRUE(wait_until(
            [&] {
                std::vector<std::string> arr = monitor_pushes();
                return arr.size() > n_from && arr.back() == "[" + str_entry + "]";
            },
            std::chrono::seconds(45)))
            << ::testing::PrintToString(monitor_pushes());
        std::vector<std::string> arr_pushes = monitor_pushes();
        for (size_t n_i = n_from; n_i < arr_pushes.size(); ++n_i) {
            std::vector<std::string> arr_entries = push_entries(arr_pushes[n_i]);
            ASSERT_EQ(arr_entries.size(), 1u) << arr_pushes[n_i];
            EXPECT_EQ(entry_key(arr_entries[0]), entry_key(str_entry));
        }
    };
    const size_t n_before_m2 = monitor_pushes().size();
    EXPECT_EQ(answer_code(http("topological_monitor", R"({"md5":"m2","data":[)" + watch(4, 1, W_FREEZE_S1) + "]}")),
              0);
    first_report_is(n_before_m2, str_frozen);

    // Unbinding releases the monitor and forgets the applied list's label:
    // the same list is applied again to the device bound anew.
    ASSERT_EQ(wire_http(PORT_HTTP_API + n_offset, str_token, "DELETE", "/olvan/v1/centralctrl/del_topological",
                        R"([{"deviceId":"wall"}])", 20),
              R"({"data":[],"code":0,"message":"ok"})");
    ASSERT_TRUE(wait_until([&] { return log_text().find("deivce is erase wall") != std::string::npos; },
                           std::chrono::seconds(30)));
    const size_t n_before_rebind = monitor_pushes().size();
    bind(str_bind);
    EXPECT_EQ(answer_code(http("topological_monitor", R"({"md5":"m2","data":[)" + watch(4, 1, W_FREEZE_S1) + "]}")),
              0);
    first_report_is(n_before_rebind, str_frozen);
}

}  // namespace
