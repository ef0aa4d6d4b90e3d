// Bound devices, their file, monitoring and the topology API over the wire:
// a build of centrald with two test drivers in a scratch board tree, the
// simulated device-SDK service emulating the relay module (it answers the
// module's 8-byte frames with the module's reply as a data report), curl on
// the API port and a WebSocket client on the report port.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "board_paths.h"
#include "dcs_central_ctrl.pb.h"
#include "dcs_public.pb.h"
#include "mio_json.h"
#include "node_common.h"
#include "public.h"
#include "service_wire.h"
#include "sim_frame.h"
#include "test_board.h"
#include "web_test_util.h"
#include "wire_client.h"

namespace {

constexpr uint32_t RELAY_MODEL = 0xF004FF;  // 15729919
constexpr uint32_t PROBE_A = 0xF0FF01;      // 15793921, test driver with state and data hooks
constexpr uint32_t PROBE_B = 0xF0FF02;      // 15793922
const char *const DEVICE_FILE = "/userdata/iot/conf/device/order_device_list.json";
const char *const MONITOR_FILE = "/userdata/iot/conf/device/monitor_order_list.json";

std::string bind_net(const std::string &str_id, uint32_t n_model, const std::string &str_ip, uint32_t n_port,
                     const std::string &str_password = "pw") {
    return R"({"devModelid":)" + std::to_string(n_model) + R"(,"deviceId":")" + str_id +
           R"(","transferInfo":{"type":3,"usr":"admin","password":")" + str_password +
           R"(","cascadeId":"7","ip":")" + str_ip + R"(","port":)" + std::to_string(n_port) + "}}";
}

std::string relay_command(const std::string &str_id, const std::string &str_seq, const std::string &str_extra,
                          uint32_t n_cmd_id = 0, const std::string &str_params =
                              R"([{"valType":5,"val":1},{"valType":5,"val":2},{"valType":5,"val":1}])") {
    return R"({"deviceId":")" + str_id + R"(","seqId":")" + str_seq + "\"" + str_extra +
           R"(,"cmdInfo":{"cmdType":0,"cmdId":)" + std::to_string(n_cmd_id) + R"(,"reqParaList":)" + str_params +
           "}}";
}

class OrderWire : public ServiceWire {
  protected:
    void SetUp() override {
        ServiceWire::SetUp();
        str_api_base = "centralctrl/";
    }

    // The simulator emulates the relay module on any network connection.
    void start_sim(const std::string &str_scenario = "module net=any") { ServiceWire::start_sim(str_scenario); }
    void start(const std::string &str_scenario = "module net=any") { ServiceWire::start(str_scenario); }

    // The commands (frames) sent to network devices, with their bind ids.
    std::vector<ApiDeviceCtrlPb> net_commands() const {
        std::vector<ApiDeviceCtrlPb> arr_out;
        for (const sim_record_stru_t &st_req : requests_of(SOCKET_NET_DEVICE_CTRL)) {
            ApiDeviceCtrlPb st_msg;
            st_msg.ParseFromString(st_req.str_data);
            arr_out.push_back(st_msg);
        }
        return arr_out;
    }
    // A whole request as the API port reads it, the token in its head.
    std::string raw_request(const std::string &str_method, const std::string &str_target,
                            const std::string &str_body = "") const {
        return str_method + " /olvan/v1/" + str_target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
               str_token + "\r\nContent-Length: " + std::to_string(str_body.size()) + "\r\n\r\n" + str_body;
    }
    uint16_t api_port() const { return static_cast<uint16_t>(PORT_HTTP_API + n_offset); }
    std::vector<ApiDeviceConnectInfoPb> connects() const {
        std::vector<ApiDeviceConnectInfoPb> arr_out;
        for (const sim_record_stru_t &st_req : requests_of(SOCKET_NET_DEVICE_CONNECT)) {
            ApiDeviceConnectInfoPb st_msg;
            st_msg.ParseFromString(st_req.str_data);
            arr_out.push_back(st_msg);
        }
        return arr_out;
    }
};

// The member names of each object of a JSON array file, in file order.
std::vector<std::string> file_keys(const std::string &str_path, size_t n_index) {
    std::vector<std::string> arr_keys;
    mio_json *p_file = mio_json_fromfile(str_path.c_str());
    mio_json *p_item = mio_json_getarrayitem(p_file, static_cast<int32_t>(n_index));
    for (cJSON *p_child = p_item != nullptr ? p_item->child : nullptr; p_child != nullptr; p_child = p_child->next)
        arr_keys.push_back(p_child->string);
    mio_json_delete(p_file);
    return arr_keys;
}

uint32_t file_mode(const std::string &str_path) {
    struct stat st {};
    return ::stat(str_path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0xFFFF;
}

}  // namespace

TEST_F(OrderWire, BindListFileAndRestart) {
    start();
    // The noAck item first: the last item decides the engine's acknowledgement switch.
    std::string str_answer = http(
        "POST", "add_topological",
        "[" + std::string(R"({"devModelid":15729919,"deviceId":"relay-com","transferInfo":{"type":0,"usr":"",)"
                          R"("password":"pw-com","cascadeId":"x","InterfaceId":259,"noAck":1}},)") +
            bind_net("relay-net", RELAY_MODEL, "10.0.0.9", 4001, "s3cret-net") + "]");
    EXPECT_EQ(str_answer, R"({"data":[{"deviceId":"relay-net","devModelid":15729919}],"code":0,"message":"ok"})");

    // The network device's connection was opened under its bind id.
    std::vector<ApiDeviceConnectInfoPb> arr_conn = connects();
    ASSERT_EQ(arr_conn.size(), 1u);
    EXPECT_TRUE(arr_conn[0].enable());
    EXPECT_EQ(arr_conn[0].ipaddr(), "10.0.0.9");
    EXPECT_EQ(arr_conn[0].portnum(), 4001u);
    EXPECT_EQ(arr_conn[0].mode(), NET_MODE_TCP);
    EXPECT_EQ(arr_conn[0].interface().slot(), 100u);
    uint32_t n_bind_id = arr_conn[0].deviceid();
    EXPECT_GE(n_bind_id, 1u);
    EXPECT_LE(n_bind_id, 655449u);

    const std::string str_com_entry =
        R"({"deviceId":"relay-com","devModelid":15729919,"transferInfo":{"state":1,"type":0,"InterfaceId":259,)"
        R"("ip":"","port":0,"usr":"","password":"","noAck":1}})";
    const std::string str_net_entry =
        R"({"deviceId":"relay-net","devModelid":15729919,"transferInfo":{"state":1,"type":3,"InterfaceId":0,)"
        R"("ip":"10.0.0.9","port":4001,"usr":"admin","password":"","noAck":0}})";
    EXPECT_EQ(http("GET", "topological_list"),
              R"({"data":[)" + str_com_entry + "," + str_net_entry + R"(],"code":0,"message":"ok"})");
    EXPECT_EQ(http("GET", "topological_list?deviceId=relay-com"),
              R"({"data":[)" + str_com_entry + R"(],"code":0,"message":"ok"})");
    EXPECT_EQ(http("GET", "topological_list?deviceId=nope"), R"({"data":[],"code":-3,"message":"ok"})");
    EXPECT_EQ(http("GET", "get_topological_state"),
              R"({"data":[{"deviceId":"relay-com","state":1},{"deviceId":"relay-net","state":1}],"code":0,"message":"ok"})");
    EXPECT_EQ(http("GET", "get_topological_state?deviceId=nope"), R"({"data":[],"code":-3,"message":"ok"})");

    // Refusals: bound already (-1, nothing more bound), an unaccepted kind,
    // an empty identifier, a missing member stopping the request.
    EXPECT_EQ(http("POST", "add_topological", "[" + bind_net("relay-net", RELAY_MODEL, "10.0.0.10", 1) + "]"),
              R"({"data":[],"code":-1,"message":"ok"})");
    EXPECT_EQ(http("POST", "add_topological",
                   R"([{"devModelid":15729919,"deviceId":"x5","transferInfo":{"type":5,"usr":"","password":"","cascadeId":""}}])"),
              R"({"data":[],"code":-1,"message":"ok"})");
    EXPECT_EQ(http("POST", "add_topological", "[" + bind_net("", RELAY_MODEL, "10.0.0.11", 1) + "]"),
              R"({"data":[],"code":-1,"message":"ok"})");
    EXPECT_EQ(http("POST", "add_topological", R"([{"devModelid":15729919,"deviceId":"y"}])"),
              R"({"data":[],"code":-5,"message":"ok"})");
    EXPECT_EQ(http("POST", "add_topological", R"({"a":1})"), R"({"data":[],"code":-18,"message":"ok"})");
    EXPECT_EQ(http("POST", "add_topological", "not json"), R"({"data":[],"code":-5,"message":"ok"})");

    // The file: one object per device in binding order, its members in the
    // file's order, the passwords kept for the devices, service-only modes.
    std::string str_file = str_root + DEVICE_FILE;
    const std::vector<std::string> arr_keys = {"device_vi_id", "device_id", "device_model_id", "device_type",
                                               "monitor_state", "noAck", "type", "slot", "connctor",
                                               "cascadeId", "ip", "port", "usr", "password", "mac"};
    EXPECT_EQ(file_keys(str_file, 0), arr_keys);
    EXPECT_EQ(file_keys(str_file, 1), arr_keys);
    std::string str_text = read_file(str_file);
    EXPECT_NE(str_text.find("\"s3cret-net\""), std::string::npos);
    EXPECT_NE(str_text.find("\"device_id\":\t" + std::to_string(n_bind_id)), std::string::npos) << str_text;
    EXPECT_EQ(file_mode(str_file), 0600u);
    // The backup holds the file before the last binding: the serial device alone.
    std::string str_bak = read_file(str_file + ".bak");
    EXPECT_NE(str_bak.find("relay-com"), std::string::npos);
    EXPECT_EQ(str_bak.find("relay-net"), std::string::npos);
    EXPECT_EQ(file_mode(str_file + ".bak"), 0600u);
    // No password reaches the log.
    EXPECT_EQ(log_text().find("s3cret-net"), std::string::npos);

    // After a restart the devices are back, the network one connected again
    // under its stored id.
    child_stop(&n_service_pid);
    start_service();
    EXPECT_EQ(http("GET", "topological_list"),
              R"({"data":[)" + str_com_entry + "," + str_net_entry + R"(],"code":0,"message":"ok"})");
    arr_conn = connects();
    ASSERT_EQ(arr_conn.size(), 2u);
    EXPECT_EQ(arr_conn[1].deviceid(), n_bind_id);
    EXPECT_TRUE(arr_conn[1].enable());

    // A damaged file is read from its backup (the device list before the last binding).
    write_file(str_file, "[{\"device_vi_id\":");
    child_stop(&n_service_pid);
    start_service();
    EXPECT_EQ(http("GET", "topological_list"), R"({"data":[)" + str_com_entry + R"(],"code":0,"message":"ok"})");
    EXPECT_EQ(file_mode(str_file), 0600u);
}

TEST_F(OrderWire, ControlSyncAsyncAndUnbind) {
    start();
    ASSERT_EQ(http("POST", "add_topological",
                   "[" + bind_net("relay", RELAY_MODEL, "10.0.0.9", 4001) + "," +
                       bind_net("probe", PROBE_A, "10.0.0.8", 4002) + "]"),
              R"({"data":[{"deviceId":"probe","devModelid":15793921}],"code":0,"message":"ok"})");
    std::vector<ApiDeviceConnectInfoPb> arr_conn = connects();
    ASSERT_EQ(arr_conn.size(), 2u);
    uint32_t n_relay_id = arr_conn[0].deviceid();

    // Synchronous: the module's reply judged by the driver; the frame sent
    // is the relay command B2 <addr> A1 <channel bit> 00 <state> <sum> 2B.
    std::string str_sync = relay_command("relay", "s1", R"(,"sync":1)");
    EXPECT_EQ(http("POST", "ctl_topological", "[" + str_sync + "]"),
              R"({"data":[{"deviceId":"relay","seqId":"s1","sync":1,"cmdInfo":{"cmdType":0,"cmdId":0,)"
              R"("reqParaList":[{"valType":5,"val":1},{"valType":5,"val":2},{"valType":5,"val":1}],)"
              R"("respParaList":[{"valType":5,"val":1,"valDesc":"4.2"}]},"cmdResult":0}],"code":0,"message":"ok"})");
    bool b_seen = false;
    for (const ApiDeviceCtrlPb &st_cmd : net_commands())
        b_seen = b_seen || (st_cmd.deviceid() == n_relay_id && sim::to_hex(st_cmd.data()) == "b201a1020001a52b");
    EXPECT_TRUE(b_seen);

    // Asynchronous: consecutive order numbers, results pushed on 18103.
    std::string str_answer = http("POST", "ctl_topological",
                                  "[" + relay_command("relay", "a1", "") + "," + relay_command("relay", "a2", "") + "]");
    mio_json *p_answer = mio_json_parse(str_answer.c_str());
    ASSERT_NE(p_answer, nullptr) << str_answer;
    EXPECT_EQ(mio_json_getobjectitemint(p_answer, "code"), 0);
    mio_json *p_data = mio_json_getobjectitem(p_answer, "data");
    ASSERT_EQ(mio_json_getarraysize(p_data), 2);
    int32_t n_order = mio_json_getobjectitemint(mio_json_getarrayitem(p_data, 0), "orderId");
    EXPECT_EQ(mio_json_getobjectitemint(mio_json_getarrayitem(p_data, 1), "orderId"), n_order + 1);
    mio_json_delete(p_answer);
    for (int32_t n_k = 0; n_k < 2; ++n_k) {
        std::string str_push = R"({"orderId":)" + std::to_string(n_order + n_k) +
                               R"(,"code":0,"deviceId":"relay","cmdResult":0,"seqId":"a)" + std::to_string(n_k + 1) +
                               R"(","cmdInfo":{"cmdType":0,"cmdId":0,"reqParaList":[{"valType":5,"val":1},)"
                               R"({"valType":5,"val":2},{"valType":5,"val":1}],"respParaList":[{"valType":5,"val":1,"valDesc":"4.2"}]}})";
        EXPECT_TRUE(wait_push(0xF0604, str_push, std::chrono::seconds(30))) << str_push;
    }

    // A reply the driver judges a refusal: the item answers its result.
    ASSERT_EQ(control("module net=" + std::to_string(arr_conn[1].deviceid()) + " reply=feee00000000eeef"), "ok");
    str_answer = http("POST", "ctl_topological",
                      "[" + relay_command("probe", "r1", R"(,"sync":1)", 3, R"([{"valType":5,"val":1},{"valType":5,"val":0}])") + "]");
    EXPECT_NE(str_answer.find(R"("cmdResult":-3}],"code":0)"), std::string::npos) << str_answer;

    // A second item lacking "seqId" stops the request; a string "cmdType"
    // only leaves its item out; a command to an unbound device stops with -3.
    std::string str_bad_type = R"({"deviceId":"relay","seqId":"t","cmdInfo":{"cmdType":"0","cmdId":0,"reqParaList":[]}})";
    str_answer = http("POST", "ctl_topological",
                      "[" + relay_command("relay", "b1", "") + R"(,{"deviceId":"relay","cmdInfo":{}},)" +
                          relay_command("relay", "b3", "") + "]");
    EXPECT_NE(str_answer.find(R"("seqId":"b1")"), std::string::npos);
    EXPECT_EQ(str_answer.find(R"("seqId":"b3")"), std::string::npos);
    EXPECT_NE(str_answer.find(R"(],"code":-5,"message":"ok"})"), std::string::npos) << str_answer;
    str_answer = http("POST", "ctl_topological", "[" + str_bad_type + "]");
    EXPECT_EQ(str_answer, R"({"data":[],"code":-1,"message":"ok"})");
    EXPECT_EQ(http("POST", "ctl_topological", "[" + relay_command("nope", "n", "") + "]"),
              R"({"data":[],"code":-3,"message":"ok"})");

    // A silent device with a negative time-out waits the default second, not for ever.
    ASSERT_EQ(control("module net=any silent=1"), "ok");
    int64_t n_t0 = monotonic_us();
    EXPECT_EQ(http("POST", "ctl_topological", "[" + relay_command("relay", "s2", R"(,"sync":1,"timeout":-5)") + "]"),
              R"({"data":[],"code":-4001,"message":"ok"})");
    int64_t n_waited_ms = (monotonic_us() - n_t0) / 1000;
    EXPECT_GE(n_waited_ms, 900);
    EXPECT_LT(n_waited_ms, 4000);

    // Unbind: at least a second; the unknown identifier gives -1; the
    // connection is closed; the file follows.
    n_t0 = monotonic_us();
    EXPECT_EQ(http("DELETE", "del_topological", R"([{"deviceId":"relay"},{"deviceId":"nope"}])"),
              R"({"data":[],"code":-1,"message":"ok"})");
    EXPECT_GE((monotonic_us() - n_t0) / 1000, 1000);
    arr_conn = connects();
    ASSERT_EQ(arr_conn.size(), 3u);
    EXPECT_FALSE(arr_conn[2].enable());
    EXPECT_EQ(arr_conn[2].deviceid(), n_relay_id);
    EXPECT_TRUE(wait_until([&] { return read_file(str_root + DEVICE_FILE).find("\"relay\"") == std::string::npos; },
                           std::chrono::seconds(30)));
    EXPECT_NE(read_file(str_root + DEVICE_FILE).find("\"probe\""), std::string::npos);
    EXPECT_EQ(http("POST", "ctl_topological", "[" + relay_command("relay", "g", "") + "]"),
              R"({"data":[],"code":-3,"message":"ok"})");
    // An empty list still waits and rewrites.
    n_t0 = monotonic_us();
    EXPECT_EQ(http("DELETE", "del_topological", "[]"), R"({"data":[],"code":0,"message":"ok"})");
    EXPECT_GE((monotonic_us() - n_t0) / 1000, 1000);
}

TEST_F(OrderWire, OfflineOnSecondFailedProbe) {
    start();
    ASSERT_EQ(http("POST", "add_topological", "[" + bind_net("probe", PROBE_A, "10.0.0.8", 4002) + "]"),
              R"({"data":[{"deviceId":"probe","devModelid":15793921}],"code":0,"message":"ok"})");
    uint32_t n_id = connects().at(0).deviceid();
    auto probes = [&] {
        size_t n_count = 0;
        for (const ApiDeviceCtrlPb &st_cmd : net_commands())
            n_count += st_cmd.deviceid() == n_id ? 1 : 0;
        return n_count;
    };
    // The state monitor probes it (and its data monitor polls it).
    ASSERT_TRUE(wait_until([&] { return probes() >= 2; }, std::chrono::seconds(30)));
    ASSERT_EQ(control("module net=any silent=1"), "ok");
    int32_t n_failed_before = log_count("timeout");
    const std::string str_offline = R"({"deviceId":"probe","state":0})";
    ASSERT_TRUE(wait_push(0xF0605, str_offline, std::chrono::seconds(90))) << log_text();
    // Two probes in a row went unanswered before the push, not one.
    EXPECT_GE(log_count("timeout") - n_failed_before, 2);
    EXPECT_EQ(http("GET", "get_topological_state?deviceId=probe"),
              R"({"data":[{"deviceId":"probe","state":0}],"code":0,"message":"ok"})");
    EXPECT_NE(http("GET", "topological_list").find(R"("transferInfo":{"state":0,)"), std::string::npos);
    // Offline devices are passed over by their monitor task.
    EXPECT_TRUE(wait_until([&] { return log_count("deivce is off-line probe") >= 1; }, std::chrono::seconds(30)));
    ASSERT_EQ(control("module net=any"), "ok");
    ASSERT_TRUE(wait_push(0xF0605, R"({"deviceId":"probe","state":1})", std::chrono::seconds(30)));
    EXPECT_EQ(ws_pushes(0xF0605).size(), 2u);
}

TEST_F(OrderWire, OneMonitorTaskPerModelAndTheMonitorList) {
    start();
    ASSERT_EQ(http("POST", "add_topological",
                   "[" + bind_net("a1", PROBE_A, "10.0.1.1", 1) + "," + bind_net("a2", PROBE_A, "10.0.1.2", 1) +
                       "," + bind_net("b1", PROBE_B, "10.0.1.3", 1) + "]"),
              R"({"data":[{"deviceId":"b1","devModelid":15793922}],"code":0,"message":"ok"})");
    EXPECT_EQ(log_count("create process index:"), 2);
    EXPECT_EQ(log_count("n_device_id is exist [15793921]"), 1);
    // Each device's first poll is pushed; the monitor data route lists the latest values.
    for (const char *p_id : {"a1", "a2", "b1"}) {
        std::string str_push = std::string(R"({"deviceId":")") + p_id + R"(","devModelid":)" +
                               (p_id[0] == 'b' ? "15793922" : "15793921") +
                               R"(,"cmdInfo":{"cmdType":0,"cmdId":3,"respParaList":[{"valType":5,"val":1,"valDesc":"4.2"}]}})";
        EXPECT_TRUE(wait_push(0xF0606, str_push, std::chrono::seconds(30))) << str_push;
    }
    ASSERT_TRUE(wait_until([&] { return text_count(http("GET", "get_topological"), "\"cmdId\":3") == 3; },
                           std::chrono::seconds(30)));

    // Unbinding pauses the tasks, the upkeep drops the copy and releases it.
    ASSERT_EQ(http("DELETE", "del_topological", R"([{"deviceId":"a1"}])"), R"({"data":[],"code":0,"message":"ok"})");
    EXPECT_TRUE(wait_until([&] { return log_count("deivce is erase a1") == 1; }, std::chrono::seconds(30)));
    EXPECT_GE(log_count("wait monitor list operation n_modeid:15793921"), 1);
    EXPECT_TRUE(wait_until([&] { return text_count(http("GET", "get_topological"), "\"cmdId\":3") == 2; },
                           std::chrono::seconds(30)));
    EXPECT_EQ(http("GET", "get_topological").find("\"a1\""), std::string::npos);
    // The last device of model B gone: its task ends; a new binding starts one again.
    ASSERT_EQ(http("DELETE", "del_topological", R"([{"deviceId":"b1"}])"), R"({"data":[],"code":0,"message":"ok"})");
    EXPECT_TRUE(wait_until([&] { return log_count("n_run_flag == 0") == 1; }, std::chrono::seconds(30)));
    ASSERT_EQ(http("POST", "add_topological", "[" + bind_net("b2", PROBE_B, "10.0.1.4", 1) + "]"),
              R"({"data":[{"deviceId":"b2","devModelid":15793922}],"code":0,"message":"ok"})");
    EXPECT_EQ(log_count("create process index:"), 3);

    // The monitor command list: stored as received, applied once per label.
    const std::string str_list = R"({"md5":"m1","data":[{"deviceId":"a2","cmdInfo":{"cmdType":0,"cmdId":3,"reqParaList":[]}}]})";
    EXPECT_EQ(http("POST", "topological_monitor", str_list), R"({"data":[],"code":0,"message":"ok"})");
    EXPECT_EQ(http("POST", "topological_monitor", str_list), R"({"data":[],"code":0,"message":"ok"})");
    EXPECT_EQ(log_count("device_id:a2 cmd_type:0 cmd_id:3"), 1);
    EXPECT_EQ(log_count("old_md5:m1 new_md5:m1"), 1);
    mio_json *p_stored = mio_json_fromfile((str_root + MONITOR_FILE).c_str());
    ASSERT_NE(p_stored, nullptr);
    char *p_text = mio_json_printunformatted(p_stored);
    EXPECT_EQ(std::string(p_text), str_list);
    free(p_text);
    mio_json_delete(p_stored);
    // A list that stops at a faulty item answers the failure and is applied again next time.
    const std::string str_faulty =
        R"({"md5":"m2","data":[{"deviceId":"a2","cmdInfo":{"cmdType":0,"cmdId":3}},{"deviceId":"b2"}]})";
    EXPECT_EQ(http("POST", "topological_monitor", str_faulty), R"({"data":[],"code":-5,"message":"ok"})");
    EXPECT_EQ(http("POST", "topological_monitor", str_faulty), R"({"data":[],"code":-5,"message":"ok"})");
    EXPECT_EQ(log_count("device_id:a2 cmd_type:0 cmd_id:3"), 3);
    // Refused bodies store nothing and answer the dispatcher's -3.
    EXPECT_EQ(http("POST", "topological_monitor", R"({"data":[]})"), R"({"code":-3})");
    EXPECT_EQ(http("POST", "topological_monitor", R"({"md5":"m3","data":{}})"), R"({"code":-3})");
    EXPECT_NE(read_file(str_root + MONITOR_FILE).find("m2"), std::string::npos);
    // The stored list is applied again at start-up.
    child_stop(&n_service_pid);
    start_service();
    EXPECT_EQ(log_count("device_id:a2 cmd_type:0 cmd_id:3"), 4);
}

TEST_F(OrderWire, KillDuringFileRewrite) {
    start();
    // Bindings rewrite the file one after another while the service is killed.
    std::atomic<int32_t> n_answered{0};
    std::thread st_binder([&] {
        for (int32_t n_i = 0; n_i < 200; ++n_i) {
            std::string str_answer = http("POST", "add_topological",
                                          "[" + bind_net("k" + std::to_string(n_i), RELAY_MODEL, "10.1.0.1",
                                                         static_cast<uint32_t>(n_i + 1)) + "]");
            if (str_answer.find("\"code\":0") == std::string::npos)
                break;
            ++n_answered;
        }
    });
    ASSERT_TRUE(wait_until([&] { return n_answered >= 5; }, std::chrono::seconds(30)));
    ::kill(n_service_pid, SIGKILL);
    st_binder.join();
    child_stop(&n_service_pid);
    int32_t n_bound = n_answered;
    // The file is whole: the service comes back with every answered binding
    // (and at most the one it was writing when it died).
    start_service();
    std::string str_list = http("GET", "topological_list");
    mio_json *p_list = mio_json_parse(str_list.c_str());
    ASSERT_NE(p_list, nullptr) << str_list;
    EXPECT_EQ(mio_json_getobjectitemint(p_list, "code"), 0);
    int32_t n_listed = mio_json_getarraysize(mio_json_getobjectitem(p_list, "data"));
    mio_json_delete(p_list);
    EXPECT_GE(n_listed, n_bound - 1);
    EXPECT_LE(n_listed, n_bound + 1);
    mio_json *p_file = mio_json_fromfile((str_root + DEVICE_FILE).c_str());
    ASSERT_NE(p_file, nullptr);
    EXPECT_EQ(mio_json_getarraysize(p_file), n_listed);
    mio_json_delete(p_file);
    EXPECT_EQ(file_mode(str_root + DEVICE_FILE), 0600u);
}

TEST_F(OrderWire, ReportsAndVersion) {
    std::filesystem::create_directories(str_root + BP_DEFAULT_DIR "order_config_file/parameter_enum_file");
    write_file(str_root + BP_DEFAULT_DIR "order_config_file/parameter_enum_file/versions.conf", R"({"version":"1.0.3"})");
    start();
    // A damaged data report is dropped with an error record; the service goes on.
    ASSERT_EQ(control("report 0x3a306 data=0aff"), "ok");
    EXPECT_TRUE(wait_until([&] { return log_count("does not parse, dropped") == 1; }, std::chrono::seconds(30)));
    // A damaged key report whose readable start is the reset key's press starts no reset.
    ASSERT_EQ(control("report 0x3a307 data=08111001ff"), "ok");
    EXPECT_TRUE(wait_until([&] { return log_count("key report of 5 bytes does not parse, dropped") == 1; },
                           std::chrono::seconds(30)));
    // Data of a device with no command waiting changes nothing.
    ApiDeviceCtrlPb st_report;
    st_report.set_deviceid(7);
    st_report.set_data(std::string("\xfe\x01\x00\x00\x00\x00\x01\xef", 8));
    st_report.set_online_state(true);
    ASSERT_EQ(control("report 0x3a306 data=" + sim::to_hex(st_report.SerializeAsString())), "ok");
    EXPECT_TRUE(wait_until([&] { return log_count("deviceId 7 recv_data_len 8 onlineState:1") == 1; },
                           std::chrono::seconds(30)));
    EXPECT_EQ(http("GET", "topological_file_versions"), R"({"data":[{"version":"1.0.3"}],"code":0,"message":"ok"})");
    std::filesystem::remove_all(str_root + BP_DEFAULT_DIR "order_config_file/parameter_enum_file");
    EXPECT_EQ(http("GET", "topological_file_versions"), R"({"data":[{"version":""}],"code":0,"message":"ok"})");
    EXPECT_EQ(http("GET", "get_topological"), R"({"data":[],"code":0,"message":"ok"})");
    EXPECT_TRUE(ws_pushes(0x40109).empty());  // no reset was started
}

TEST_F(OrderWire, SerialRelayModule) {
    // The module's replies come back as serial data reports.
    start("module uart=1:3");
    ASSERT_EQ(http("POST", "add_topological",
                   R"([{"devModelid":15729919,"deviceId":"relay","transferInfo":{"type":0,"usr":"","password":"",)"
                   R"("cascadeId":"1","InterfaceId":259}}])"),
              R"({"data":[{"deviceId":"relay","devModelid":15729919}],"code":0,"message":"ok"})");
    std::string str_answer = http("POST", "ctl_topological", "[" + relay_command("relay", "s1", R"(,"sync":1)") + "]");
    EXPECT_NE(str_answer.find(R"("respParaList":[{"valType":5,"val":1,"valDesc":"4.2"}]},"cmdResult":0}],"code":0)"),
              std::string::npos)
        << str_answer;
    bool b_seen = false;
    for (const sim_record_stru_t &st_req : requests_of(SOCKET_UART_SEND)) {
        ApiUartDataPb st_msg;
        st_msg.ParseFromString(st_req.str_data);
        b_seen = b_seen || (st_msg.interface().slot() == 1 && st_msg.interface().connector() == 3 &&
                            sim::to_hex(st_msg.data()) == "b201a1020001a52b");
    }
    EXPECT_TRUE(b_seen);
}

// A GET sent while an unbind waits its second is answered first: the unbind
// waits on a runner, not on the thread that serves every other request.
TEST_F(OrderWire, RequestsAreServedWhileAnUnbindWaits) {
    start();
    ASSERT_EQ(http("POST", "add_topological", "[" + bind_net("relay", RELAY_MODEL, "10.0.0.9", 4001) + "]"),
              R"({"data":[{"deviceId":"relay","devModelid":15729919}],"code":0,"message":"ok"})");
    int n_fd = web_connect(api_port());
    ASSERT_GE(n_fd, 0);
    ASSERT_TRUE(web_send_all(n_fd, raw_request("DELETE", "centralctrl/del_topological", R"([{"deviceId":"relay"}])")));
    // Its disconnect went out: the unbind is in its wait.
    ASSERT_TRUE(wait_until([&] { return connects().size() == 2; }, std::chrono::seconds(60)));
    web_answer_t st_list = web_parse_answer(web_exchange(api_port(), raw_request("GET", "node/list"), 20000));
    pollfd st_poll{n_fd, POLLIN, 0};
    bool b_unbind_answered = ::poll(&st_poll, 1, 0) > 0;
    EXPECT_EQ(st_list.n_status, 200);
    EXPECT_NE(st_list.str_body.find(R"("code":0)"), std::string::npos) << st_list.str_body;
    EXPECT_FALSE(b_unbind_answered) << "node/list was answered after the unbind";
    web_answer_t st_unbind = web_parse_answer(web_read_all(n_fd, 20000));
    ::close(n_fd);
    EXPECT_EQ(st_unbind.str_body, R"({"data":[],"code":0,"message":"ok"})");
    EXPECT_FALSE(connects()[1].enable());
}

// An answered unbind is in the file: killed right after the answer, the
// service comes back without the device.
TEST_F(OrderWire, AnAnsweredUnbindOutlivesAKill) {
    start();
    ASSERT_EQ(http("POST", "add_topological",
                   "[" + bind_net("keep", RELAY_MODEL, "10.0.0.9", 4001) + "," +
                       bind_net("gone", RELAY_MODEL, "10.0.0.8", 4001) + "]"),
              R"({"data":[{"deviceId":"gone","devModelid":15729919}],"code":0,"message":"ok"})");
    web_answer_t st_unbind = web_parse_answer(
        web_exchange(api_port(), raw_request("DELETE", "centralctrl/del_topological", R"([{"deviceId":"gone"}])"), 20000));
    kill_service();
    ASSERT_EQ(st_unbind.str_body, R"({"data":[],"code":0,"message":"ok"})");
    std::string str_file = read_file(str_root + DEVICE_FILE);
    EXPECT_EQ(str_file.find("\"gone\""), std::string::npos) << str_file;
    EXPECT_NE(str_file.find("\"keep\""), std::string::npos) << str_file;
    start_service();
    std::string str_list = http("GET", "topological_list");
    EXPECT_EQ(str_list.find("\"gone\""), std::string::npos) << str_list;
    EXPECT_NE(str_list.find("\"keep\""), std::string::npos) << str_list;
}

// A bind or unbind whose file cannot be rewritten answers the writer's code
// (the device folder is replaced by a plain file meanwhile); the change is
// in force until the next start, which finds what the file last held.
TEST_F(OrderWire, ABindOrUnbindThatCannotBeStoredAnswersTheWritersCode) {
    start();
    ASSERT_EQ(http("POST", "add_topological", "[" + bind_net("kept", RELAY_MODEL, "10.0.0.9", 4001) + "]"),
              R"({"data":[{"deviceId":"kept","devModelid":15729919}],"code":0,"message":"ok"})");
    const std::string str_dir = str_root + "/userdata/iot/conf/device";
    std::filesystem::rename(str_dir, str_dir + ".away");
    write_file(str_dir, "not a folder");

    const std::string str_not_stored = R"({"data":[],"code":-3,"message":"ok"})";
    EXPECT_EQ(http("POST", "add_topological", "[" + bind_net("new", RELAY_MODEL, "10.0.0.8", 4001) + "]"),
              str_not_stored);
    EXPECT_EQ(http("DELETE", "del_topological", R"([{"deviceId":"kept"}])"), str_not_stored);
    // A refusal keeps its own code.
    EXPECT_EQ(http("DELETE", "del_topological", R"([{"deviceId":"nope"}])"), R"({"data":[],"code":-1,"message":"ok"})");
    std::string str_list = http("GET", "topological_list");
    EXPECT_NE(str_list.find("\"new\""), std::string::npos) << str_list;
    EXPECT_EQ(str_list.find("\"kept\""), std::string::npos) << str_list;

    std::filesystem::remove(str_dir);
    std::filesystem::rename(str_dir + ".away", str_dir);
    child_stop(&n_service_pid);
    start_service();
    str_list = http("GET", "topological_list");
    EXPECT_NE(str_list.find("\"kept\""), std::string::npos) << str_list;
    EXPECT_EQ(str_list.find("\"new\""), std::string::npos) << str_list;
}

// A camera bound on a network link whose disconnect the device-SDK service
// never answers: the unbind removed it, so its element counts as done and
// the failed disconnect is logged; an identifier that is not bound still
// counts -1, and the request answers its last element's code.
TEST_F(OrderWire, AnUnbindWhoseDisconnectGoesUnansweredIsDone) {
    constexpr uint32_t CAMERA_MODEL = 0xF00505;  // 15729925
    start();
    ASSERT_EQ(http("POST", "add_topological",
                   "[" + bind_net("cam1", CAMERA_MODEL, "10.0.3.1", 5678) + "," +
                       bind_net("cam2", CAMERA_MODEL, "10.0.3.2", 5678) + "]"),
              R"({"data":[{"deviceId":"cam2","devModelid":15729925}],"code":0,"message":"ok"})");
    ASSERT_EQ(control("rule " + std::to_string(SOCKET_NET_DEVICE_CONNECT) + " silent=1"), "ok");
    struct unbind_case_stru_t {
        const char *p_body;
        const char *p_removed;  // the bound camera the request names
        int32_t n_code;
    };
    const unbind_case_stru_t arr_cases[] = {
        {R"([{"deviceId":"nope"},{"deviceId":"cam1"}])", "cam1", 0},
        {R"([{"deviceId":"cam2"},{"deviceId":"nope"}])", "cam2", -1},
    };
    for (const unbind_case_stru_t &st_case : arr_cases) {
        SCOPED_TRACE(st_case.p_body);
        size_t n_connects = connects().size();
        int32_t n_failed = log_count("disconnect failed");
        EXPECT_EQ(http("DELETE", "del_topological", st_case.p_body),
                  R"({"data":[],"code":)" + std::to_string(st_case.n_code) + R"(,"message":"ok"})");
        // The disconnect went out and was not answered; the camera is gone all the same.
        ASSERT_EQ(connects().size(), n_connects + 1);
        EXPECT_FALSE(connects().back().enable());
        EXPECT_EQ(log_loud_count(log_text(), std::string("deviceId:") + st_case.p_removed + " disconnect failed"), 1)
            << log_text();
        EXPECT_EQ(log_count("disconnect failed"), n_failed + 1);
        const std::string str_id = std::string("\"") + st_case.p_removed + "\"";
        EXPECT_EQ(http("GET", "topological_list").find(str_id), std::string::npos);
        EXPECT_EQ(read_file(str_root + DEVICE_FILE).find(str_id), std::string::npos);
    }
    EXPECT_EQ(http("DELETE", "del_topological", R"([{"deviceId":"cam1"}])"), R"({"data":[],"code":-1,"message":"ok"})");
}
