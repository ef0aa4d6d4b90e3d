// The rules over the wire: a test build of centrald (readings come in
// through rules_value_hook.cpp) with the simulated device-SDK service in a
// scratch board tree, curl on the API port, a WebSocket client on the
// report port and a loopback HTTP peer for the rules' HTTP actions.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "board_paths.h"
#include "dcs_central_ctrl.pb.h"
#include "mio_json.h"
#include "node_common.h"
#include "service_wire.h"
#include "test_board.h"
#include "wire_client.h"

namespace {

// Drives a running service from outside and checks what comes out. Rules go in as JSON documents
// over HTTP, and they are set off by sensor readings, by device reports from the simulator or by
// button presses. The effects are read back from the simulator's record, the pushes the WebSocket
// client wrote down, the service's log and the stored files. The service acts in its own time, so
// tests poll for a minimum count with wait_until and only then compare exact lists, which also
// catches surplus actions. A test that checks pushes opens the WebSocket before it triggers
// anything, and one that uses readings binds the sensor first.
constexpr uint32_t RELAY_MODEL = 0xF004FF;
const char *const THRESHOLD_FILE = "/userdata/iot/conf/device/threshold_value_list.json";
const char *const TRIGGER_FILE = "/userdata/iot/conf/trigger/vi_trigger_list.json";

// Permission bits only, with the file type masked off, so a result compares directly with 0600. A
// path that cannot be examined gives 0, which fails such a comparison just as a wrong mode does.
uint32_t file_mode(const std::string &str_path) {
    struct stat st {};
    return ::stat(str_path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

// Fixture that adds the simulator and the rule-specific helpers to ServiceWire. The base SetUp
// runs first because the simulator is started inside the environment it prepares. The service is
// not started here: each test does that itself, so it can put files in place beforehand or restart
// it midway.
class RulesWire : public ServiceWire {
  protected:
    void SetUp() override {
        ServiceWire::SetUp();
        str_api_base = "centralctrl/";
        start_sim("module net=any");
    }

    // The loopback HTTP peer; its port.
    std::string http_peer_start(bool b_silent) {
        // The child picks its port and announces it by writing this file, so the wait below is
        // also the sign that the peer is up. The wait uses EXPECT because gtest's ASSERT macros
        // need a function returning void. One call per test: a port file left by an earlier call
        // would end the wait at once.
        std::string str_port_file = str_root + "/tmp/http.port";
        child_spec_stru_t st_spec;
        // The last argument is either the request log's path or "--silent", so a silent peer is
        // given no log to write.
        st_spec.arr_args = {"/usr/bin/python3", HTTP_SINK_PY, str_port_file,
                            b_silent ? "--silent" : str_root + "/tmp/http.log"};
        st_spec.str_out = str_root + "/tmp/http.out";
        start_other(st_spec);
        EXPECT_TRUE(wait_until([&] { return file_exists(str_port_file); }, std::chrono::seconds(30)));
        return read_file(str_port_file);
    }

    // Registers the device id "sensor", which the rule builders and reading() use. The model
    // number 15729919 is 0xF004FF in decimal. A failed ASSERT here leaves only this helper and
    // marks the test failed; the calling test still runs on.
    void bind_sensor() {
        ASSERT_EQ(http("POST", "add_topological",
                       R"([{"devModelid":15729919,"deviceId":"sensor","transferInfo":{"type":3,"usr":"admin",)"
                       R"("password":"pw","cascadeId":"7","ip":"10.0.0.9","port":4001}}])"),
                  R"({"data":[{"deviceId":"sensor","devModelid":15729919}],"code":0,"message":"ok"})");
    }

    // A reading for the rules, through the test build's hook.
    void reading(float f_value) {
        // The text is written under another name in the same folder and then renamed, so the
        // hook's poll finds either no file or a complete one. A second call before the hook has
        // taken the first file replaces it, so readings in quick succession may reach the rules as
        // the last one only. std::to_string turns 30 into "30.000000", which is a valid JSON
        // number.
        std::string str_tmp = str_root + "/tmp/rule_values.tmp";
        write_file(str_tmp, R"([{"deviceId":"sensor","cmdType":0,"cmdId":1,"value":)" + std::to_string(f_value) + "}]");
        std::filesystem::rename(str_tmp, str_root + "/tmp/rule_values.json");
    }

    // Reads the client's output anew on each call, so a result is a snapshot and a later call may
    // return more entries.
    std::vector<std::string> pushes(uint32_t n_code) const { return wire_pushes(str_ws_out, n_code); }
    // A report from the simulated device-SDK service.
    void report(uint32_t n_tag, const google::protobuf::MessageLite &st_msg) {
        // The message travels as hex within a one-line text command, so payloads with zero bytes
        // or line breaks arrive intact. "ok" is the simulator's answer to the command; it does not
        // show that the service has handled the report, so callers wait for the effect.
        ASSERT_EQ(sim_control(str_control, "report " + std::to_string(n_tag) + " data=" +
                                               node_hex(st_msg.SerializeAsString())),
                  "ok");
    }
    // The data of the network sends the simulator received, in order.
    std::vector<std::string> net_sent() const {
        // Rebuilt from the simulator's whole record each time. Only the payload text is kept: the
        // tests give each rule its own text, so this list shows both which rules acted and in what
        // order.
        std::vector<std::string> arr;
        for (const sim_record_stru_t &st : sim_requests_of(str_record, SOCKET_NET_SEND)) {
            ApiNetDataPb st_msg;
            st_msg.ParseFromString(st.str_data);
            arr.push_back(st_msg.data());
        }
        return arr;
    }
    // The number in the stored document's "key" ("k<n>"); -1 without one.
    int32_t stored_key(const char *p_file) const {
        // For example "k12" gives 12, while "set-1" gives -1. The number is worked out before the
        // document is freed, since the key's text belongs to it. The -1 lies below the first key
        // used, 0, so a file without a usable key never passes for a stored set.
        mio_json *p_doc = mio_json_fromfile((str_root + p_file).c_str());
        const mio_json *p_key = mio_json_getobjectitem(p_doc, "key");
        // The type test must come first: valuestring is looked into only once the item is known to
        // be a string.
        int32_t n_key = cJSON_IsString(p_key) && p_key->valuestring[0] == 'k' ? std::atoi(p_key->valuestring + 1) : -1;
        mio_json_delete(p_doc);
        return n_key;
    }
    bool json_file_ok(const std::string &str_path) const {
        child_spec_stru_t st_spec;
        // Python's parser judges the file independently of the JSON library used here. A parse
        // error or an unreadable file raises an exception and makes the exit status nonzero. The
        // path goes in as an argument and not as part of the script, so it needs no quoting.
        st_spec.arr_args = {"/usr/bin/python3", "-c", "import json,sys; json.load(open(sys.argv[1]))", str_path};
        return child_run(st_spec) == 0;
    }
};

// A rule whose one condition holds when the sensor reads above 25, its
// value of the type (as the JSON number's text).
std::string threshold_rule_object(const std::string &str_id, const std::string &str_events,
                                  int n_seconds = 3600, const std::string &str_kind = "10") {
    // The condition's thresholdId "t1" is the name that logicFunc refers to, so the two must
    // change together. str_kind and str_events are pasted in unquoted: this lets a test send "8.5"
    // or "-1" as a number exactly as written, and str_events must be a complete JSON array.
    return R"({"isEnable":1,"triggerId":")" + str_id + R"(","triggeringTime":)" + std::to_string(n_seconds) +
           R"(,"triggerName":"warm","logicFunc":"t1","eventList":)" + str_events +
           R"(,"thresholdInfo":[{"deviceId":"sensor","thresholdId":"t1","cmdType":0,"cmdId":1,"compare":2,)"
           R"("valueType":)" +
           str_kind + R"(,"value":"25"}]})";
}

// Wraps a single rule in a document whose key is "set-1". Tests read that key back through
// threshold_key to see which set is in force.
std::string threshold_rule(const std::string &str_id, const std::string &str_events, int n_seconds = 3600,
                           const std::string &str_kind = "10") {
    return R"({"key":"set-1","data":[)" + threshold_rule_object(str_id, str_events, n_seconds, str_kind) +
           "]}";
}

// Follows one firing through five entries: a UDP send, a 2 s delay, an Art-Net send, an HTTP call
// and a command line that must be refused. The peer has to be up before the rule is written,
// because the rule's text contains its port.
TEST_F(RulesWire, FiredRuleSendsDelaysAndCallsHttp) {
    start_service();
    ws_open();
    std::string str_port = http_peer_start(false);
    bind_sensor();
    std::string str_http_ok = text_base64("curl -X POST http://192.168.1.50:9000/api/on -d level=3");
    // Differs from the accepted line by an output option, which would write a file on the board.
    // Its entry points at the same peer, so a request sent by mistake would add a line to the
    // peer's log.
    std::string str_http_refused = text_base64("curl -o /tmp/stolen http://192.168.1.50:9000/");
    std::string str_events =
        R"([{"eventName":"udp","eventDesc":"a","eventPara":{"type":2,"portMode":0,)"
        R"("paraInfo":{"para1":"10.0.0.20","para2":"7000"},"eventData":")" + text_base64("one") + R"("}},)"
        R"({"eventName":"wait","eventPara":{"type":4,"portMode":2000}},)"
        R"({"eventName":"artnet","eventDesc":"b","eventPara":{"type":2,"portMode":2,)"
        R"("paraInfo":{"para1":"10.0.0.21","para2":"1","para3":"2","para4":"3"},"eventData":")" + text_base64("two") +
        R"("}},)"
        R"({"eventName":"http","eventDesc":"c","eventPara":{"type":2,"portMode":3,)"
        R"("paraInfo":{"para1":"127.0.0.1","para2":")" + str_port + R"("},"eventData":")" + str_http_ok + R"("}},)"
        R"({"eventName":"refused","eventDesc":"d","eventPara":{"type":2,"portMode":3,)"
        R"("paraInfo":{"para1":"127.0.0.1","para2":")" + str_port + R"("},"eventData":")" + str_http_refused +
        R"("}}])";
    ASSERT_EQ(http("POST", "threshold_create", threshold_rule("warm", str_events)),
              R"({"data":[],"code":0,"message":"ok"})");
    reading(20);  // below the threshold: nothing
    reading(30);
    // Two sends are expected from the device-SDK service's point of view; the HTTP call does not
    // go through it. The time allowed covers the rule's own 2 s delay and leaves room for a slow
    // machine.
    ASSERT_TRUE(wait_until([&] { return sim_requests_of(str_record, SOCKET_NET_SEND).size() >= 2; },
                           std::chrono::seconds(45)))
        << log_text();
    std::vector<sim_record_stru_t> arr_sent = sim_requests_of(str_record, SOCKET_NET_SEND);
    ASSERT_EQ(arr_sent.size(), 2u);
    ApiNetDataPb st_udp, st_art;
    st_udp.ParseFromString(arr_sent[0].str_data);
    st_art.ParseFromString(arr_sent[1].str_data);
    EXPECT_EQ(st_udp.mode(), NET_MODE_UDP);
    EXPECT_EQ(st_udp.ipaddr(), "10.0.0.20");
    EXPECT_EQ(st_udp.portnum(), 7000u);
    EXPECT_EQ(st_udp.data(), "one");
    EXPECT_EQ(st_art.mode(), NET_MODE_ART_NET);
    // For Art-Net, para2 to para4 ("1", "2", "3") become net, subnet and universe, whereas para2
    // is the port for UDP. The port number therefore stays 0 in this message.
    EXPECT_EQ(st_art.net(), 1u);
    EXPECT_EQ(st_art.subnet(), 2u);
    EXPECT_EQ(st_art.universe(), 3u);
    EXPECT_EQ(st_art.portnum(), 0u);
    EXPECT_EQ(st_art.data(), "two");
    // (a delay's end is kept in whole milliseconds: up to 1 ms short)
    EXPECT_GE(arr_sent[1].n_us - arr_sent[0].n_us, 1999 * 1000);

    // The HTTP action reached the peer at the rule's address; the refused line ran nothing.
    ASSERT_TRUE(wait_until([&] { return pushes(0xF0705).size() >= 4; }, std::chrono::seconds(45)));
    // Comparing the whole log proves that exactly one request arrived, so the refused line sent
    // nothing. The read comes after the wait for the result pushes, when both HTTP entries are
    // finished.
    EXPECT_EQ(read_file(str_root + "/tmp/http.log"), "POST /api/on 127.0.0.1:" + str_port + " level=3\n");
    // Five entries give four results, since the delay reports none. Index 2 is therefore the HTTP
    // call and index 3 the refused line, whose state is -2. A refused entry still gets its result
    // push.
    std::vector<std::string> arr_states = pushes(0xF0705);
    EXPECT_EQ(arr_states[0], R"({"type":2,"eventDesc":"a","eventName":"udp","eventState":0,"triggerId":"warm"})");
    EXPECT_EQ(arr_states[2], R"({"type":2,"eventDesc":"c","eventName":"http","eventState":0,"triggerId":"warm"})");
    EXPECT_EQ(arr_states[3],
              R"({"type":2,"eventDesc":"d","eventName":"refused","eventState":-2,"triggerId":"warm"})");
    // One notice for the whole firing, against one 0xF0705 push for each reported entry. An exact
    // list is compared, so a firing by the reading of 20 would show up here as a second notice.
    EXPECT_EQ(pushes(0xF0704), (std::vector<std::string>{R"({"triggerId":"warm"})"}));
    // The command lines are not logged (a request's log shows only their method and masked URL).
    EXPECT_EQ(log_text().find("level=3"), std::string::npos);
    EXPECT_EQ(log_text().find("stolen"), std::string::npos);
}

// Takes both rule documents through creation, a switch, malformed input, a restart and clearing.
// The steps build on each other: the switch made before the restart is what shows afterwards that
// the change reached the file and not only memory.
TEST_F(RulesWire, DocumentsFilesAndRestart) {
    start_service();
    std::string str_rule = threshold_rule("r1", "[]", 5);
    ASSERT_EQ(http("POST", "threshold_create", str_rule), R"({"data":[],"code":0,"message":"ok"})");
    std::string str_lists =
        R"({"key":"lists-7","data":[{"isEnable":1,"triggerId":"l1","triggeringTime":2,"triggerName":"n",)"
        R"("logicFunc":"a","eventList":[],"triggerList":[{"logicId":"a","triggerPara":{"triggerPortType":6,)"
        R"("paraInfo":{"deviceId":"sensor","cmdType":0,"cmdId":1,"compare":4,"valueType":8,"value":"25"}}}]}]})";
    ASSERT_EQ(http("POST", "trigger_list_create", str_lists), R"({"data":[],"code":0,"message":"ok"})");
    // A change to one member of a stored list. It is the trigger file's second write after the
    // create, and the .bak checked below is expected after it; the threshold file has had a single
    // write and no backup of it is checked.
    EXPECT_EQ(http("POST", "trigger_list_switch", R"({"triggerId":"l1","isEnable":0})"),
              R"({"data":[],"code":0,"message":"ok"})");
    for (const char *p_file : {THRESHOLD_FILE, TRIGGER_FILE}) {
        EXPECT_TRUE(json_file_ok(str_root + p_file)) << p_file;
        EXPECT_EQ(file_mode(str_root + p_file), 0600u) << p_file;
    }
    EXPECT_EQ(file_mode(str_root + TRIGGER_FILE + ".bak"), 0600u);

    // A malformed create changes nothing: the file stays byte for byte.
    std::string str_file = read_file(str_root + TRIGGER_FILE);
    // Two kinds of bad input: valid JSON whose entry lacks required members, then text that is no
    // JSON. Both answer -5. The message stays "ok" even for errors, so only the code tells success
    // from failure.
    EXPECT_EQ(http("POST", "trigger_list_create", R"({"key":"broken","data":[{"isEnable":1}]})"),
              R"({"data":[],"code":-5,"message":"ok"})");
    EXPECT_EQ(http("POST", "trigger_list_create", "{not json"), R"({"data":[],"code":-5,"message":"ok"})");
    EXPECT_EQ(read_file(str_root + TRIGGER_FILE), str_file);
    EXPECT_EQ(http("GET", "trigger_list_key"), R"({"data":[{"key":"lists-7"}],"code":0,"message":"ok"})");

    // After a restart both sets come back from their files.
    child_stop(&n_service_pid);
    // Starts on the same board tree, so whatever the answers below contain can only have come from
    // the files.
    start_service();
    EXPECT_EQ(http("GET", "threshold_key"), R"({"data":[{"key":"set-1"}],"code":0,"message":"ok"})");
    EXPECT_EQ(http("GET", "trigger_list_key"), R"({"data":[{"key":"lists-7"}],"code":0,"message":"ok"})");
    std::string str_info = http("GET", "trigger_list_info");
    // isEnable is 0 here although the list was created with 1: the switch survived the restart.
    EXPECT_NE(str_info.find(R"({"data":[{"key":"lists-7","data":[{"isEnable":0,"triggerId":"l1")"), std::string::npos)
        << str_info;
    // This route takes an array of switches, while trigger_list_switch above takes a single
    // object. An id that is in no rule answers -3.
    EXPECT_EQ(http("POST", "threshold_switch", R"([{"isEnable":0,"triggerId":"r1"}])"),
              R"({"data":[],"code":0,"message":"ok"})");
    EXPECT_EQ(http("POST", "threshold_switch", R"([{"isEnable":0,"triggerId":"zz"}])"),
              R"({"data":[],"code":-3,"message":"ok"})");

    EXPECT_EQ(http("DELETE", "clear_threshold_value"), R"({"data":[],"code":0,"message":"ok"})");
    EXPECT_EQ(http("DELETE", "clear_trigger_list"), R"({"data":[],"code":0,"message":"ok"})");
    for (const char *p_file : {THRESHOLD_FILE, TRIGGER_FILE}) {
        // The backup must go along with the file, so that clearing leaves no copy of the set
        // behind.
        EXPECT_FALSE(file_exists(str_root + p_file)) << p_file;
        EXPECT_FALSE(file_exists(str_root + p_file + ".bak")) << p_file;
    }
    EXPECT_EQ(http("GET", "threshold_key"), R"({"data":[{"key":""}],"code":0,"message":"ok"})");
    EXPECT_EQ(http("GET", "trigger_list_info"), R"({"data":[],"code":0,"message":"ok"})");
}

// A network send of the text to 10.0.0.20:7000 over UDP, as an event entry.
std::string send_entry(const std::string &str_text, const std::string &str_desc = "") {
    // The text serves as both the event's name and its payload, so a push and a recorded send can
    // be traced to the same entry: send_entry("on", "net") gives the name "on", the description
    // "net" and the data "on". An empty description leaves the member out altogether. The texts
    // are pasted in unescaped and must not contain quotes.
    return R"({"eventName":")" + str_text + R"(")" + (str_desc.empty() ? "" : R"(,"eventDesc":")" + str_desc + "\"") +
           R"(,"eventPara":{"type":2,"portMode":0,"paraInfo":{"para1":"10.0.0.20","para2":"7000"},"eventData":")" +
           text_base64(str_text) + R"("}})";
}

// Builds one condition on a port, with n_kind 0 for serial, 1 for IO and 2 for network in the
// tests below. The logicId "c" matches the logicFunc of one_condition_list. The data is base64, so
// it may hold zero bytes. str_info must be a whole JSON object, and str_extra must begin with its
// own comma since it is appended after the last member.
std::string port_condition(int n_kind, int n_port, int n_mode, const std::string &str_data, int n_substr,
                           const std::string &str_info = "{}", const std::string &str_extra = "") {
    return R"({"logicId":"c","triggerPara":{"triggerPortType":)" + std::to_string(n_kind) + R"(,"paraInfo":)" +
           str_info + R"(,"triggerPortMode":)" + std::to_string(n_mode) + R"(,"triggerPortId":)" +
           std::to_string(n_port) + R"(,"Data":")" + text_base64(str_data) + R"(","isSubstr":)" + std::to_string(n_substr) +
           str_extra + "}}";
}

// The list's id is also the text its only event sends, so net_sent() names the lists that fired.
std::string one_condition_list(const std::string &str_id, const std::string &str_condition) {
    return R"({"isEnable":1,"triggerId":")" + str_id + R"(","triggeringTime":0,"triggerName":"n","logicFunc":"c",)"
           R"("eventList":[)" + send_entry(str_id, "d") + R"(],"triggerList":[)" + str_condition + "]}";
}

// Each report should set off exactly one list. Each wait ends before the next report goes out,
// which fixes the order of the sends for the final comparison.
TEST_F(RulesWire, TriggerListsFireOnReportsFromTheSimulator) {
    start_service();
    ws_open();
    // Two lists on one serial port: the first one's byte range never matches.
    std::string str_range = R"(,"dataType":0,"threshold":{"isEnabled":1,"value":5,"type":4,"serialStart":2,"serialEnd":2})";
    // The port number holds the slot in its high byte and the connector in its low byte: 0x0101 is
    // slot 1, connector 1, and 0x0201 is slot 2, connector 1, as set in the reports below. The
    // range list comes first, so the service has to go on past a list that does not match. The
    // explicit length 5 is needed because the data contains a zero byte, where a plain C string
    // would end.
    std::string str_doc = R"({"key":"wire","data":[)" +
                          one_condition_list("range", port_condition(0, 0x0101, 0, std::string("\x10\x00 OK", 5), 0,
                                                                     "{}", str_range)) + "," +
                          one_condition_list("serial", port_condition(0, 0x0101, 0, "OK", 1)) + "," +
                          one_condition_list("net", port_condition(2, 0, 1, "PING", 1,
                                                                   R"({"para1":"10.0.0.7","para2":"9000"})")) + "," +
                          one_condition_list("io", port_condition(1, 0x0201, 2, "", 0)) + "]}";
    ASSERT_EQ(http("POST", "trigger_list_create", str_doc), R"({"data":[],"code":0,"message":"ok"})");

    ApiUartDataPb st_uart;
    st_uart.mutable_interface()->set_slot(1);
    st_uart.mutable_interface()->set_connector(1);
    // "OK" is only part of this data, so the "serial" list matches through isSubstr 1. The range
    // list fails on it: the first byte is 0x11 and not 0x10, and the second is 7 where its
    // threshold has 5.
    st_uart.set_data(std::string("\x11\x07 OK", 5));
    report(REPORT_UART_DATA, st_uart);
    ASSERT_TRUE(wait_until([&] { return net_sent().size() >= 1; }, std::chrono::seconds(30))) << log_text();

    ApiNetDataPb st_net;
    st_net.set_ipaddr("10.0.0.7");
    st_net.set_portnum(9000);
    st_net.set_mode(NET_MODE_UDP);  // another transport: no match
    st_net.set_data("a PING");
    report(REPORT_NET_DATA, st_net);
    // The same message again with only the transport changed, so the transport alone decides
    // between no match and a match.
    st_net.set_mode(NET_MODE_TCP);
    report(REPORT_NET_DATA, st_net);
    ASSERT_TRUE(wait_until([&] { return net_sent().size() >= 2; }, std::chrono::seconds(30))) << log_text();

    ApiIoStatePb st_io;
    st_io.mutable_interface()->set_slot(2);
    st_io.mutable_interface()->set_connector(1);
    st_io.set_state(IO_STATE_HIGH);
    report(REPORT_IO_STATE, st_io);
    ASSERT_TRUE(wait_until([&] { return net_sent().size() >= 3; }, std::chrono::seconds(30))) << log_text();
    // A send appears in the simulator's record independently of its result push, so the pushes
    // need a wait of their own.
    ASSERT_TRUE(wait_until([&] { return pushes(0xF0905).size() >= 3; }, std::chrono::seconds(30)));

    // An exact list: had the UDP report matched, "net" would appear twice, and had the range list
    // fired, "range" would be in it.
    EXPECT_EQ(net_sent(), (std::vector<std::string>{"serial", "net", "io"}));
    EXPECT_EQ(pushes(0xF0904), (std::vector<std::string>{R"({"triggerId":"serial"})", R"({"triggerId":"net"})",
                                                         R"({"triggerId":"io"})"}));
    EXPECT_EQ(pushes(0xF0905)[0],
              R"({"type":2,"eventDesc":"d","eventName":"serial","eventState":0,"triggerId":"serial"})");
    // Shows that a comparison was made and failed, and not merely that nothing was sent.
    EXPECT_NE(log_text().find("data not equal"), std::string::npos);
}

// Covers the button set's life: create, press, overlapping presses, results, a new press and
// clearing. The scene has a send, a long delay and a relay switch, while "quick" has no events, so
// the two runs overlap and finish in the reverse order of their presses.
TEST_F(RulesWire, PanelButtonsOverTheApi) {
    start_service();
    ws_open();
    const std::string str_ok = R"({"data":[],"code":0,"message":"ok"})";
    // The scene's 10 s delay holds it running while the next presses arrive,
    // also on a loaded machine.
    std::string str_set = R"({"key":"panel-3","data":[{"triggerList":[{"buttonId":"scene"}],"eventList":[)" +
                          send_entry("on", "net") +
                          R"(,{"eventName":"wait","eventPara":{"type":4,"portMode":10000}},)"
                          R"({"eventName":"relay","eventDesc":"relay","eventId":"e3","eventPara":{"type":5,"portId":514,)"
                          R"("portMode":0,"paraInfo":{"para1":"1"}}}]},)"
                          R"({"triggerList":[{"buttonId":"quick"}],"eventList":[]}]})";
    EXPECT_EQ(http("GET", "trigger_list_button_key"), R"({"data":[{"key":""}],"code":0,"message":"ok"})");
    ASSERT_EQ(http("POST", "trigger_list_create_key", str_set), str_ok);
    EXPECT_EQ(http("GET", "trigger_list_button_key"), R"({"data":[{"key":"panel-3"}],"code":0,"message":"ok"})");
    // The entry lacks its triggerList, so the whole document is refused and the earlier set stays
    // in force, as the next check shows.
    EXPECT_EQ(http("POST", "trigger_list_create_key", R"({"key":"bad","data":[{"eventList":[]}]})"),
              R"({"data":[],"code":-5,"message":"ok"})");
    EXPECT_EQ(http("GET", "trigger_list_button_key"), R"({"data":[{"key":"panel-3"}],"code":0,"message":"ok"})");

    // The searched text "orderId": with its quotes and colon is 10 characters long, hence the +
    // 10. atol stops at the first character that is not a digit. Without the member the result is
    // -1.
    auto order_of = [](const std::string &str_answer) {
        size_t n_at = str_answer.find("\"orderId\":");
        return n_at == std::string::npos ? -1L : std::atol(str_answer.c_str() + n_at + 10);
    };
    size_t n_relay_before = sim_requests_of(str_record, SOCKET_RELAY_SET).size();  // start-up settings
    std::string str_first = http("POST", "button_trigger", R"({"buttonId":"scene","buttonState":1})");
    ASSERT_NE(str_first.find(R"("code":0)"), std::string::npos) << str_first;
    long n_scene = order_of(str_first);
    std::string str_again = http("POST", "button_trigger", R"({"buttonId":"scene","buttonState":1})");
    // A press of a button that is still running is turned down with -2 but uses up an order number
    // all the same. An unknown button is treated alike, so the scene's number n is followed by n +
    // 1, n + 2 and, for the accepted quick press, n + 3.
    EXPECT_EQ(str_again, R"({"data":{"orderId":)" + std::to_string(n_scene + 1) + R"(},"code":-2,"message":"ok"})");
    EXPECT_EQ(http("POST", "button_trigger", R"({"buttonId":"ghost","buttonState":1})"),
              R"({"data":{"orderId":)" + std::to_string(n_scene + 2) + R"(},"code":-2,"message":"ok"})");
    // The quick run ends while the scene waits at its delay.
    long n_quick = order_of(http("POST", "button_trigger", R"({"buttonId":"quick","buttonState":0})"));
    EXPECT_EQ(n_quick, n_scene + 3);

    ASSERT_TRUE(wait_until([&] { return pushes(0xF090C).size() >= 2; }, std::chrono::seconds(60))) << log_text();
    std::vector<sim_record_stru_t> arr_net = sim_requests_of(str_record, SOCKET_NET_SEND);
    std::vector<sim_record_stru_t> arr_relay = sim_requests_of(str_record, SOCKET_RELAY_SET);
    // A single send proves that the second press of the scene started no run of its own.
    ASSERT_EQ(arr_net.size(), 1u);
    ASSERT_EQ(arr_relay.size(), n_relay_before + 1);
    // 10000 ms x 1000 is 10,000,000 microseconds between the send and the relay switch, the delay
    // that lies between them in the event list. back() is the newest relay request, since the
    // earlier ones date from start-up.
    EXPECT_GE(arr_relay.back().n_us - arr_net[0].n_us, 10000 * 1000);
    // Results come in the order the runs end, so quick precedes scene although it was pressed
    // later. buttonState is 0 for both, even though the scene was pressed with 1.
    EXPECT_EQ(pushes(0xF090C),
              (std::vector<std::string>{
                  R"({"buttonId":"quick","buttonState":0,"result":0,"orderId":)" + std::to_string(n_quick) + "}",
                  R"({"buttonId":"scene","buttonState":0,"result":0,"orderId":)" + std::to_string(n_scene) + "}"}));
    // The delay reports nothing, as with threshold rules. An entry without an eventId reports an
    // empty one, and "e3" comes back as given.
    EXPECT_EQ(pushes(0xF090B),
              (std::vector<std::string>{R"({"type":2,"eventDesc":"net","eventName":"on","eventState":0,"eventId":""})",
                                        R"({"type":5,"eventDesc":"relay","eventName":"relay","eventState":0,"eventId":"e3"})"}));
    // Once reported, the button can be pressed again; clearing empties set, key and file.
    EXPECT_NE(http("POST", "button_trigger", R"({"buttonId":"scene","buttonState":1})").find(R"("code":0)"),
              std::string::npos);
    // Clearing is accepted even though the scene has just been pressed again and its 10 s delay is
    // still ahead.
    EXPECT_EQ(http("DELETE", "delete_button_trigger"), str_ok);
    EXPECT_EQ(http("GET", "trigger_list_button_key"), R"({"data":[{"key":""}],"code":0,"message":"ok"})");
    EXPECT_FALSE(file_exists(str_root + "/userdata/iot/conf/trigger/vi_trigger_button_list.json"));
    // With no set at all the answer is -1000, whereas an unknown button in an existing set gave
    // -2.
    EXPECT_NE(http("POST", "button_trigger", R"({"buttonId":"scene","buttonState":1})").find(R"("code":-1000)"),
              std::string::npos);
}

// A trigger of the store: kind, its "triggerPara" members and the one event it runs.
std::string store_trigger(int n_kind, const std::string &str_members, int n_event) {
    // Triggers of this kind refer to their events by id instead of carrying them, so the events
    // must be created first. str_members is pasted between two commas and must not start or end
    // with one.
    return R"({"triggerPara":{"triggerPortType":)" + std::to_string(n_kind) + "," + str_members +
           R"(,"eventInfo":{"eventIds":[{"eventId":)" + std::to_string(n_event) + R"(,"eventMode":0}]}}})";
}

// The counterpart of the trigger list test for separately stored events and triggers: four kinds
// of report, each expected to run the event whose text names it.
TEST_F(RulesWire, TriggersFireOnReportsFromTheSimulator) {
    start_service();
    std::string str_events;
    for (const char *p_text : {"serial", "io", "can", "net"})
        str_events += std::string(str_events.empty() ? "" : ",") + R"({"eventPara":{"type":2,"portMode":0,)"
                      R"("paraInfo":{"para1":"10.0.0.20","para2":"7000"},"eventData":")" + text_base64(p_text) + R"("}})";
    std::string str_answer = http("POST", "event-create", "[" + str_events + "]");
    // Ids are given out from 0 in the order of the array. Finding id 3 confirms that all four
    // exist and that the triggers below can use 0 to 3 for serial, io, can and net.
    ASSERT_NE(str_answer.find(R"("eventId":3)"), std::string::npos) << str_answer;
    // A range trigger whose bytes outside the range differ, before the exact one on the same port.
    std::string str_range = R"("triggerPortId":256,"Data":")" + text_base64(std::string("\x10\x00 OK", 5)) +
                            R"(","dataType":0,"threshold":{"isEnabled":1,"value":7,"type":4,"serialStart":2,"serialEnd":2})";
    // The port ids are slot x 256 + connector: 256 is slot 1, connector 0; 513 is slot 2,
    // connector 1; 768 is slot 3, connector 0. Both serial triggers run event 0, so a range
    // trigger firing by mistake would put a second "serial" in the final list.
    std::string str_triggers =
        "[" + store_trigger(0, str_range, 0) + "," +
        store_trigger(0, R"("triggerPortId":256,"Data":")" + text_base64(std::string("\x11\x07 OK", 5)) + "\"", 0) + "," +
        store_trigger(1, R"("triggerPortId":513,"triggerPortMode":2)", 1) + "," +
        store_trigger(4, R"("triggerPortId":768,"paraInfo":{"para1":"2","para2":"4660"},"Data":")" + text_base64("\x01\x02") + "\"", 2) +
        "," +
        store_trigger(2, R"("triggerPortMode":1,"paraInfo":{"para1":"10.0.0.7","para2":"9000"},"Data":")" + text_base64("PING") + "\"",
                      3) +
        "]";
    str_answer = http("POST", "trigger-create", str_triggers);
    ASSERT_NE(str_answer.find(R"("code":0)"), std::string::npos) << str_answer;

    ApiUartDataPb st_uart;
    st_uart.mutable_interface()->set_slot(1);
    st_uart.mutable_interface()->set_connector(0);
    st_uart.set_data(std::string("\x11\x07 OK", 5));
    report(REPORT_UART_DATA, st_uart);
    ASSERT_TRUE(wait_until([&] { return net_sent().size() >= 1; }, std::chrono::seconds(30))) << log_text();
    ApiIoStatePb st_io;
    st_io.mutable_interface()->set_slot(2);
    st_io.mutable_interface()->set_connector(1);
    st_io.set_state(IO_STATE_HIGH);
    report(REPORT_IO_STATE, st_io);
    ASSERT_TRUE(wait_until([&] { return net_sent().size() >= 2; }, std::chrono::seconds(30))) << log_text();
    ApiCanDataPb st_can;
    st_can.mutable_interface()->set_slot(3);
    st_can.set_frameformat(CAN_FRAME_EXPAND);
    st_can.set_frametype(CAN_FRAME_DATA);
    // An extended CAN id has 29 bits, here split into the low 11 (stdid) and the rest (extid). The
    // trigger's para2 holds the joined number, which is why the factor is 2048, or 2 to the power
    // 11.
    st_can.set_extid(2);
    st_can.set_stdid(564);  // 2 x 2048 + 564 = 4660
    st_can.set_data("\x01\x02");
    report(REPORT_CAN_DATA, st_can);
    ASSERT_TRUE(wait_until([&] { return net_sent().size() >= 3; }, std::chrono::seconds(30))) << log_text();
    ApiNetDataPb st_net;
    st_net.set_ipaddr("10.0.0.7");
    st_net.set_portnum(9000);
    st_net.set_mode(NET_MODE_TCP);
    st_net.set_data("PING");
    report(REPORT_NET_DATA, st_net);
    ASSERT_TRUE(wait_until([&] { return net_sent().size() >= 4; }, std::chrono::seconds(30))) << log_text();
    // Five serial bytes matched in full, a level, a CAN frame and a network message have each
    // caused one send. Any surplus firing would lengthen this list.
    EXPECT_EQ(net_sent(), (std::vector<std::string>{"serial", "io", "can", "net"}));
    EXPECT_NE(log_text().find("data not equal"), std::string::npos);
}

// A trigger and a trigger list condition share one network address. The test follows the open and
// close requests the simulator gets while first the trigger and then the list is removed.
TEST_F(RulesWire, ATriggerListConditionKeepsTheListenerOfADeletedTrigger) {
    start_service();
    // "open|close ip:port" of the listener requests the simulator received.
    auto listener_requests = [&] {
        // The enable flag tells an open from a close. Rebuilt from the full record on each call,
        // so entries from start-up are included and the test cuts them off by their count.
        std::vector<std::string> arr;
        for (const sim_record_stru_t &st : sim_requests_of(str_record, SOCKET_NET_SET)) {
            ApiNetInfoPb st_msg;
            st_msg.ParseFromString(st.str_data);
            arr.push_back(std::string(st_msg.enable() ? "open " : "close ") + st_msg.ipaddr() + ":" +
                          std::to_string(st_msg.portnum()));
        }
        return arr;
    };
    size_t n_before = listener_requests().size();
    std::string str_answer = http("POST", "trigger-create",
                                  R"([{"triggerPara":{"triggerPortType":2,"triggerPortMode":0,)"
                                  R"("paraInfo":{"para1":"10.0.0.5","para2":"5000"},"eventInfo":{"eventIds":[]}}}])");
    ASSERT_NE(str_answer.find(R"("code":0)"), std::string::npos) << str_answer;
    std::string str_lists = R"({"key":"k","data":[)" +
                            one_condition_list("l", port_condition(2, 0, 0, "x", 1,
                                                                   R"({"para1":"10.0.0.5","para2":"5000"})")) +
                            "]}";
    ASSERT_EQ(http("POST", "trigger_list_create", str_lists), R"({"data":[],"code":0,"message":"ok"})");
    // Id 0 is the trigger created above, the first in the store. This route's answer has no data
    // member, unlike those of the list routes.
    EXPECT_EQ(http("DELETE", "trigger-delete", R"([{"triggerId":0}])"), R"({"code":0,"message":"ok"})");
    // The list's condition still listens; clearing the lists closes the listener.
    EXPECT_EQ(http("DELETE", "clear_trigger_list"), R"({"data":[],"code":0,"message":"ok"})");
    std::vector<std::string> arr_requests = listener_requests();
    arr_requests.erase(arr_requests.begin(), arr_requests.begin() + static_cast<long>(n_before));
    // Each create sends an open request even though the address is the same. Only one close is
    // expected for the two users together.
    EXPECT_EQ(arr_requests, (std::vector<std::string>{"open 10.0.0.5:5000", "open 10.0.0.5:5000",
                                                      "close 10.0.0.5:5000"}));
}

}  // namespace

namespace {

const char *const BUTTON_FILE = "/userdata/iot/conf/trigger/vi_trigger_button_list.json";

// Documents that differ only in their key, "k" and the number, which stored_key() reads back. This
// lets a test tell which of many replacements a file holds.
std::string numbered_lists(int32_t n_key) {
    return R"({"key":"k)" + std::to_string(n_key) +
           R"(","data":[{"isEnable":1,"triggerId":"l1","triggeringTime":2,"triggerName":"n","logicFunc":"a",)"
           R"("eventList":[],"triggerList":[{"logicId":"a","triggerPara":{"triggerPortType":6,)"
           R"("paraInfo":{"deviceId":"sensor","cmdType":0,"cmdId":1,"compare":4,"valueType":8,"value":"25"}}}]}]})";
}

// The button set's counterpart, with the same key form so that both files can be compared with one
// counter. The empty event list keeps the document small.
std::string numbered_buttons(int32_t n_key) {
    return R"({"key":"k)" + std::to_string(n_key) + R"(","data":[{"triggerList":[{"buttonId":"b1"}],"eventList":[]}]})";
}

}  // namespace

// The trigger lists and the panel buttons are replaced under kill -9: after
// each kill both files hold the set last acknowledged, or a later one.
TEST_F(RulesWire, ReplacedListsAndButtonsSurviveKills) {
    // A writer thread replaces both sets in turn with rising numbers while the main thread kills
    // the service. The numbers go on across rounds, so a file holding an older set is recognised
    // by its lower key.
    const std::string str_ok = R"({"data":[],"code":0,"message":"ok"})";
    constexpr int32_t KILLS = 8;
    int32_t n_next = 0;
    for (int32_t n_kill = 0; n_kill < KILLS; ++n_kill) {
        start_service();
        // Shared with the writer thread, hence atomic. They hold the last acknowledged number of
        // each set. The starting value n_next - 1 is only a placeholder, -1 in the first round:
        // the wait below goes on until both have been overwritten by this round's answers.
        std::atomic<int32_t> n_lists{n_next - 1}, n_buttons{n_next - 1};
        std::thread th_writer([&] {
            // The loop has no end of its own: the first request that is not answered with success,
            // normally because of the kill, ends the thread. n_next is read through a reference,
            // so it may change only after the join.
            for (int32_t n_key = n_next;; ++n_key) {
                if (http("POST", "trigger_list_create", numbered_lists(n_key)) != str_ok)
                    return;
                // Set only after the answer has arrived, so it may lag behind the file but never
                // claims a set that was not acknowledged.
                n_lists = n_key;
                if (http("POST", "trigger_list_create_key", numbered_buttons(n_key)) != str_ok)
                    return;
                n_buttons = n_key;
            }
        });
        // Killed after a few replacements of each, at whatever point the
        // writer has then reached.
        bool b_acked = wait_until([&] { return n_buttons >= n_next + 1 + n_kill % 3; }, std::chrono::seconds(30));
        kill_service();
        // The join must come before the ASSERT below: leaving the test with a thread still
        // joinable would end the whole program through std::terminate.
        th_writer.join();
        ASSERT_TRUE(b_acked) << log_text();
        // At least, not equal: a set may have been stored when the kill cut off its answer, and
        // then the file is one ahead of the acknowledged number.
        EXPECT_GE(stored_key(TRIGGER_FILE), n_lists.load()) << "kill " << n_kill;
        EXPECT_GE(stored_key(BUTTON_FILE), n_buttons.load()) << "kill " << n_kill;
        // The kill can fall between the two writes, leaving for example k5 in one file and k4 in
        // the other. The next round then starts at 6, above both, so no stored key can be mistaken
        // for a new one.
        n_next = std::max(stored_key(TRIGGER_FILE), stored_key(BUTTON_FILE)) + 1;
    }
    start_service();
    // A last start without a kill: the service must report the very keys found in the files, which
    // shows that it loads what the kills left behind.
    EXPECT_EQ(http("GET", "trigger_list_key"),
              R"({"data":[{"key":"k)" + std::to_string(stored_key(TRIGGER_FILE)) + R"("}],"code":0,"message":"ok"})");
    EXPECT_EQ(http("GET", "trigger_list_button_key"),
              R"({"data":[{"key":"k)" + std::to_string(stored_key(BUTTON_FILE)) + R"("}],"code":0,"message":"ok"})");
}

// A network send that the device-SDK service answers with data reports the
// answer's length in a rule's and in a button's results.
TEST_F(RulesWire, AnAnsweredNetworkSendReportsTheAnswersLength) {
    start_service();
    ws_open();
    bind_sensor();
    // From here on the simulator answers network sends with the bytes 61 62 63, three bytes long,
    // so the state reported below is 3 where an unanswered send gave 0. It has to be set before
    // anything fires.
    ASSERT_EQ(sim_control(str_control, "rule " + std::to_string(SOCKET_NET_SEND) + " data=616263"), "ok");
    ASSERT_EQ(http("POST", "threshold_create", threshold_rule("warm", "[" + send_entry("r", "rule") + "]")),
              R"({"data":[],"code":0,"message":"ok"})");
    reading(30);
    ASSERT_TRUE(wait_until([&] { return pushes(0xF0705).size() >= 1; }, std::chrono::seconds(45))) << log_text();
    EXPECT_EQ(pushes(0xF0705)[0], R"({"type":2,"eventDesc":"rule","eventName":"r","eventState":3,"triggerId":"warm"})");

    ASSERT_EQ(http("POST", "trigger_list_create_key",
                   R"({"key":"p","data":[{"triggerList":[{"buttonId":"b"}],"eventList":[)" + send_entry("b", "net") +
                       "]}]}"),
              R"({"data":[],"code":0,"message":"ok"})");
    std::string str_press = http("POST", "button_trigger", R"({"buttonId":"b","buttonState":1})");
    ASSERT_NE(str_press.find(R"("code":0)"), std::string::npos) << str_press;
    ASSERT_TRUE(wait_until([&] { return pushes(0xF090C).size() >= 1; }, std::chrono::seconds(45))) << log_text();
    EXPECT_EQ(pushes(0xF090B)[0], R"({"type":2,"eventDesc":"net","eventName":"b","eventState":3,"eventId":""})");
    // The run's overall result is 3 as well, as for its single event.
    EXPECT_NE(pushes(0xF090C)[0].find(R"("result":3,)"), std::string::npos) << pushes(0xF090C)[0];
}

// A write whose store cannot be written is not answered as done, and the
// lists in force stay those stored: the trigger folder is replaced by a
// plain file meanwhile, so no file can be made in it.
TEST_F(RulesWire, AWriteThatCannotBeStoredIsNotAnsweredAsDone) {
    const std::string str_ok = R"({"data":[],"code":0,"message":"ok"})";
    start_service();
    ASSERT_EQ(http("POST", "trigger_list_create", numbered_lists(0)), str_ok);
    ASSERT_EQ(http("POST", "trigger_list_create_key", numbered_buttons(0)), str_ok);
    const std::string str_dir = str_root + "/userdata/iot/conf/trigger";
    // Renaming keeps the stored files intact for later. A plain file in the folder's place makes
    // every creation below that path fail, even for root, whom mere permission bits would not
    // stop.
    std::filesystem::rename(str_dir, str_dir + ".away");
    write_file(str_dir, "not a folder");

    // Only the success answer is ruled out; the test does not fix which error code is given.
    EXPECT_NE(http("POST", "trigger_list_create", numbered_lists(1)), str_ok);
    EXPECT_NE(http("POST", "trigger_list_create_key", numbered_buttons(1)), str_ok);
    std::string str_create = http("POST", "trigger-create", R"([{"triggerPara":{"triggerPortType":1,"triggerPortId":512,"triggerPortMode":2}}])");
    EXPECT_EQ(str_create.find(R"("code":0)"), std::string::npos) << str_create;
    // Key k0 is still served, so the failed replacements with k1 did not take effect in memory
    // either.
    EXPECT_EQ(http("GET", "trigger_list_key"), R"({"data":[{"key":"k0"}],"code":0,"message":"ok"})");
    EXPECT_EQ(http("GET", "trigger_list_button_key"), R"({"data":[{"key":"k0"}],"code":0,"message":"ok"})");

    // The plain file has to go first, since a folder cannot be renamed onto a file.
    std::filesystem::remove(str_dir);
    std::filesystem::rename(str_dir + ".away", str_dir);
    // Writing works again without a restart. Key 2 is used so that the stored file can be told
    // from both the first set and the refused one.
    EXPECT_EQ(http("POST", "trigger_list_create", numbered_lists(2)), str_ok);
    EXPECT_EQ(stored_key(TRIGGER_FILE), 2);
}

// A value type that is none of 8, 9, 10 and 12 (a negative, 0, one between,
// past int's range or a fraction) is refused where it is read and never
// taken: an entry of the peer's threshold sync ends the merge (-5, logged),
// a threshold rule's condition is left out (-1, logged once) and a trigger
// list is refused (-1); the service answers on. Type 8 is taken by all.
TEST_F(RulesWire, ValueTypesOutsideTheirSetAreRefusedWhereRead) {
    const std::string str_ok = R"({"data":[],"code":0,"message":"ok"})";
    const std::string str_refused = R"({"data":[],"code":-1,"message":"ok"})";
    start_service();
    // The type is kept as text and pasted into the documents as it stands, so that a fraction such
    // as 8.5 reaches the service unchanged.
    const struct {
        const char *p_type;
        bool b_taken;
    } arr_rows[] = {{"-1", false},         {"0", false},   {"11", false},
                    {"2147483647", false}, {"8.5", false}, {"8", true}};
    int32_t n_row = 0;
    for (const auto &st_row : arr_rows) {
        SCOPED_TRACE(std::string("type ") + st_row.p_type);
        // A device name of its own for each row, t-0 to t-5, keeps the log lines of one row from
        // being counted for another.
        std::string str_device = "t-" + std::to_string(n_row++);
        // The log only grows during the test, so its length now marks where this row's lines
        // begin. The mark is taken again before each of the following steps.
        size_t n_from = log_text().size();
        // The route answers an empty body either way; what it did is in the log.
        EXPECT_EQ(http("POST", "sync_order_threshold_data",
                       R"([{"deviceId":")" + str_device + R"(","cmd_id":1,"cmd_type":2,"conditional_type":)" +
                           st_row.p_type + R"(,"conditional_data":5}])"),
                  "");
        // Also a sign of life: a service that had stopped could not answer. ASSERT ends the test
        // here, as the remaining rows would only repeat the failure. The empty key relies on the
        // previous row having cleared its rules.
        ASSERT_EQ(http("GET", "threshold_key"), R"({"data":[{"key":""}],"code":0,"message":"ok"})")
            << "the service stopped at the sync";
        std::string str_window = log_text().substr(n_from);
        EXPECT_EQ(text_count(str_window, "vi_id:" + str_device + " cmd_type:2 cmd_id:1"),
                  st_row.b_taken ? 1 : 0)
            << str_window;
        EXPECT_EQ(text_count(str_window, "error code -5"), st_row.b_taken ? 0 : 1) << str_window;

        n_from = log_text().size();
        EXPECT_EQ(http("POST", "threshold_create", threshold_rule("r", "[]", 3600, st_row.p_type)),
                  st_row.b_taken ? str_ok : str_refused);
        // The set is in force under its key even when the create answered -1: only the bad
        // condition is dropped. A trigger list document, further down, is refused as a whole and
        // leaves the key empty.
        ASSERT_EQ(http("GET", "threshold_key"), R"({"data":[{"key":"set-1"}],"code":0,"message":"ok"})")
            << "the service stopped at the create";
        str_window = log_text().substr(n_from);
        EXPECT_EQ(log_loud_count(str_window, "threshold rules: 1 condition(s) refused"),
                  st_row.b_taken ? 0 : 1)
            << str_window;
        EXPECT_EQ(text_count(str_window, "valueType:8"), st_row.b_taken ? 1 : 0) << str_window;
        ASSERT_EQ(http("DELETE", "clear_threshold_value"), str_ok);

        // A trigger list's sensor condition reads its type the same way; a
        // create refuses the whole document.
        std::string str_lists =
            R"({"key":"lists-1","data":[{"isEnable":1,"triggerId":"l1","triggeringTime":2,"triggerName":"n",)"
            R"("logicFunc":"a","eventList":[],"triggerList":[{"logicId":"a","triggerPara":{)"
            R"("triggerPortType":6,"paraInfo":{"deviceId":"sensor","cmdType":0,"cmdId":1,"compare":4,)"
            R"("valueType":)" +
            std::string(st_row.p_type) + R"(,"value":"25"}}}]}]})";
        n_from = log_text().size();
        EXPECT_EQ(http("POST", "trigger_list_create", str_lists), st_row.b_taken ? str_ok : str_refused);
        EXPECT_EQ(http("GET", "trigger_list_key"),
                  st_row.b_taken ? R"({"data":[{"key":"lists-1"}],"code":0,"message":"ok"})"
                                 : R"({"data":[{"key":""}],"code":0,"message":"ok"})")
            << "the service stopped at the trigger list";
        str_window = log_text().substr(n_from);
        EXPECT_EQ(log_loud_count(str_window, "trigger lists: 1 condition(s) refused"), st_row.b_taken ? 0 : 1)
            << str_window;
        // Clearing answers ok even in the rows where nothing was stored, and it gives the next row
        // an empty start.
        ASSERT_EQ(http("DELETE", "clear_trigger_list"), str_ok);
    }
}

// A stored rule set holding a condition of no value type beside a good
// rule: the service starts, logs the condition once, answers, and the good
// rule fires on a reading.
TEST_F(RulesWire, AStoredConditionOfNoValueTypeIsLeftOutAtStartUp) {
    // The service has not run yet in this tree, so the test makes the folder itself. The file must
    // be complete before the start, because reading it at start-up is what is being tested.
    std::filesystem::create_directories(std::filesystem::path(str_root + THRESHOLD_FILE).parent_path());
    write_file(str_root + THRESHOLD_FILE, R"({"key":"stored-2","data":[)" +
                                              threshold_rule_object("bad", "[]", 3600, "-1") + "," +
                                              threshold_rule_object("good", "[]") + "]}");
    // A fatal failure inside a helper only returns from that helper. This wrapper carries it over
    // to the test, which then stops with a clear message instead of failing at each later request.
    ASSERT_NO_FATAL_FAILURE(start_service()) << "the service did not start on the file";
    ws_open();
    EXPECT_EQ(http("GET", "threshold_key"), R"({"data":[{"key":"stored-2"}],"code":0,"message":"ok"})");
    EXPECT_EQ(log_loud_count(log_text(), "threshold rules: 1 condition(s) refused"), 1) << log_text();
    // One condition of type 10 is logged, that of the good rule, whose type comes from the
    // builder's default.
    EXPECT_EQ(log_count("valueType:10"), 1);
    bind_sensor();
    reading(30);
    ASSERT_TRUE(wait_until([&] { return !pushes(0xF0704).empty(); }, std::chrono::seconds(45))) << log_text();
    // Both rules have the same threshold and differ only in the value type, so a reading of 30
    // would set off either one. The first notice must name the good rule.
    EXPECT_EQ(pushes(0xF0704)[0], R"({"triggerId":"good"})");
}
