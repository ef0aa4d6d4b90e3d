// Node start-up against the simulated device-SDK service: device.json
// variants and SDK answers, checked through the init result, the requests
// the service received and the node's records and routes.
#include <filesystem>

#include "device.h"
#include "mio_json.h"
#include "node_fixture.h"
#include "test_board.h"

namespace {

// First choice at start-up. When it is missing or cannot be parsed, the backup is tried and then
// the factory default, and the file is written again from the copy that was used.
constexpr const char *DEVICE_JSON = "/userdata/iot/conf/device/device.json";
constexpr const char *DEVICE_JSON_BAK = "/userdata/iot/conf/device/device.json.bak";
// Last resort of that chain. A case that takes it away and leaves both other files unreadable
// makes start-up fail.
constexpr const char *DEVICE_JSON_DEFAULT = "/usr/process/etc/vrz4700/default/device.json";

// The requests are compared as JSON text of the messages the service received, so a field that
// newly appears in a message breaks the compare.
const std::string NET_REQ = R"({"arr":[{"interface":{"slot":100}}]})";
const std::string MAIN_REQ = R"({"slot":100})";
const std::string LINK_REQ = R"({"interface":{"slot":100}})";

// Tag and text are both needed: the tag tells which query was sent, the text which slot it was
// about.
struct expected_request_stru_t {
    uint32_t n_tag;
    std::string str_msg;
};

// The full sequence of a start that succeeds. Failing cases list a prefix of it, and the point
// where the prefix ends shows which step gave up. The link query is built on the second address
// query, and the sub-card slots come last.
const std::vector<expected_request_stru_t> FULL_START = {
    {SOCKET_DEVICE_GET_NET, NET_REQ},
    {SOCKET_DEVICE_GET_CARD_ATTRIB, MAIN_REQ},
    {SOCKET_DEVICE_GET_NET, NET_REQ},
    {SOCKET_DEVICE_GET_LINK, LINK_REQ},
    {SOCKET_DEVICE_GET_CARD_ATTRIB, R"({"slot":1})"},
    {SOCKET_DEVICE_GET_CARD_ATTRIB, R"({"slot":2})"},
    {SOCKET_DEVICE_GET_CARD_ATTRIB, R"({"slot":3})"},
    {SOCKET_DEVICE_GET_CARD_ATTRIB, R"({"slot":4})"},
};

// Packs a link answer as hex for the data= part of a simulator rule. The slot is fixed at 100, so
// the connector alone decides whether the answer is for the port that was asked: 0 matches, 1 does
// not.
std::string link_answer_hex(uint32_t n_connector, bool b_state) {
    ApiDeviceLinkInfoPb st_link;
    st_link.mutable_arr()->mutable_interface()->set_slot(100);
    st_link.mutable_arr()->mutable_interface()->set_connector(n_connector);
    st_link.mutable_arr()->set_state(b_state);
    return node_hex(st_link.SerializeAsString());
}

// Holds a value for each of the eleven keys, so that the reset test can tell a key that was kept
// from one that was filled in again. The line breaks lie between members, where JSON allows them.
const std::string STORED_FILE =
    R"({"model":"VRZ4700","name":"Hall A","timezone":3,"upgd_flag":0,"ntp_enable":1,
"ntp_addr":"ntp.example.org","modelid":29205,"company_name":"Acme","company_email":"a@example.org",
"company_phone":"123","company_address":"Main St 1"})";

// One start: the files on disk beforehand, what the service answers, and what must come of it.
// When n_expect is negative the fields after arr_requests are not looked at, so those rows leave
// them empty or 0.
struct startup_case_stru_t {
    const char *p_name;
    std::string str_file;      // device.json ("" none)
    std::string str_bak;       // device.json.bak ("" none)
    bool b_remove_default;     // take the factory default away
    std::string str_scenario;  // simulator control lines
    int32_t n_expect;          // device_init result
    // The complete list, not a beginning: one request more or less fails the case.
    std::vector<expected_request_stru_t> arr_requests;
    std::string str_name;  // node name afterwards (checked when the start succeeded)
    std::string str_model;
    std::string str_company;
    // 1 when the service reports the link up; 0 both for a link that is down and for a link query
    // that failed.
    uint32_t n_link_state;
};

// Not every bad answer is fatal. A refused address query (-7), a main board that does not answer
// (-68) and a link answer for another port (-18) stop the start, but a link query that fails with
// -9 just leaves the link state at 0. The backup row has no model key, so an empty model is
// expected rather than the factory one. Where no file can be read, the address query has already
// gone out, so one request is still seen.
const startup_case_stru_t g_cases[] = {
    {"FactoryDefault", "", "", false, "", 0, FULL_START, "VRZ4700", "VRZ4700", "", 1},
    {"StoredFile", STORED_FILE, "", false, "", 0, FULL_START, "Hall A", "VRZ4700", "Acme", 1},
    {"BrokenFileUsesBackup", "{broken",
     R"({"name":"From backup","timezone":1,"upgd_flag":0,"company_name":"B"})", false, "", 0, FULL_START,
     "From backup", "", "B", 1},
    {"NoModelNoCompanyName", R"({"name":"N","timezone":0,"upgd_flag":2,"company_email":"x@example.org"})", "",
     false, "", 0, FULL_START, "N", "", "", 1},
    {"NothingReadable", "{broken", "[", true, "", -3, {{SOCKET_DEVICE_GET_NET, NET_REQ}}, "", "", "", 0},
    {"NetQueryRefused",
     "",
     "",
     false,
     "rule 0x30008 err=-7",
     -7,
     {{SOCKET_DEVICE_GET_NET, NET_REQ}},
     "",
     "",
     "",
     0},
    {"MainBoardMissing",
     "",
     "",
     false,
     "rule 0x30005 data=",
     -68,
     {{SOCKET_DEVICE_GET_NET, NET_REQ}, {SOCKET_DEVICE_GET_CARD_ATTRIB, MAIN_REQ}},
     "",
     "",
     "",
     0},
    {"LinkAnswerForOtherPort",
     "",
     "",
     false,
     "rule 0x30013 data=" + link_answer_hex(1, true),
     -18,
     {{SOCKET_DEVICE_GET_NET, NET_REQ},
      {SOCKET_DEVICE_GET_CARD_ATTRIB, MAIN_REQ},
      {SOCKET_DEVICE_GET_NET, NET_REQ},
      {SOCKET_DEVICE_GET_LINK, LINK_REQ}},
     "",
     "",
     "",
     0},
    {"LinkDown", "", "", false, "rule 0x30013 data=" + link_answer_hex(0, false), 0, FULL_START, "VRZ4700",
     "VRZ4700", "", 0},
    {"LinkQueryFails", "", "", false, "rule 0x30013 err=-9", 0, FULL_START, "VRZ4700", "VRZ4700", "", 0},
};

// Gives the start-up cases the node fixture, and with it a separate tree and simulator to prepare
// before the start.
class NodeStartup : public NodeTest, public ::testing::WithParamInterface<startup_case_stru_t> {};

void PrintTo(const startup_case_stru_t &st_case, std::ostream *p_out) {
    *p_out << st_case.p_name;
}

}  // namespace

// Everything the start depends on is put in place first: files, factory default and the old
// upgrade rate. The start then runs once, and its result is read from the requests, from the
// records and from the routes.
TEST_P(NodeStartup, InitResultRequestsAndRecords) {
    const startup_case_stru_t &st_case = GetParam();
    // Made even when no file is written, so that the directory exists in each case.
    std::filesystem::create_directories(root_path("/userdata/iot/conf/device"));
    if (!st_case.str_file.empty())
        write_file(root_path(DEVICE_JSON), st_case.str_file);
    if (!st_case.str_bak.empty())
        write_file(root_path(DEVICE_JSON_BAK), st_case.str_bak);
    if (st_case.b_remove_default)
        std::filesystem::remove(root_path(DEVICE_JSON_DEFAULT));
    // The device object is a singleton, so a value set on it here is the one start-up finds.
    Device &dev = Device::get_instance();
    dev.upgd_rate.rate = 37;  // cleared by "upgd_flag" 0, kept by 2

    start_node(st_case.str_scenario, st_case.n_expect);
    // start-up holds the node as backup until the master/backup set-up
    EXPECT_TRUE(dev.acting_backup());

    std::vector<node_request_stru_t> arr_seen = requests();
    // Fatal, because the loop indexes both lists by the same number.
    ASSERT_EQ(arr_seen.size(), st_case.arr_requests.size());
    for (size_t n_i = 0; n_i < arr_seen.size(); ++n_i) {
        EXPECT_EQ(arr_seen[n_i].n_tag, st_case.arr_requests[n_i].n_tag) << n_i;
        EXPECT_EQ(arr_seen[n_i].str_msg, st_case.arr_requests[n_i].str_msg) << n_i;
    }
    // A failed start is judged by its requests and by the code in the log; the node records below
    // are filled only by a start that succeeds.
    if (st_case.n_expect < 0) {
        EXPECT_TRUE(log_has("error code " + std::to_string(st_case.n_expect)));
        return;
    }

    // One copy is taken and checked, so that the fields below belong to the same state.
    device_info_stru_t st_info = dev.copy_device_info();
    EXPECT_EQ(st_info.name, st_case.str_name);
    EXPECT_EQ(st_info.model, st_case.str_model);
    EXPECT_EQ(st_info.str_company_name, st_case.str_company);
    EXPECT_EQ(st_info.n_slot, 100u);
    // Holds for the rows whose file has no modelid key too, so the model number does not depend on
    // the stored file.
    EXPECT_EQ(st_info.n_modelid, 29205u);
    EXPECT_EQ(st_info.arr_sn, "QV2920524A0017");
    EXPECT_EQ(st_info.arr_mac, "0c:1e:33:52:0a:17");
    EXPECT_EQ(st_info.arr_version, "V3.5.0");
    EXPECT_EQ(st_info.e_status, ONLINE);
    // The expected rate follows from the state read out of the file: with "upgd_flag" 2 the 37 set
    // above survives, with 0 it is cleared.
    EXPECT_EQ(dev.upgd_rate.rate, dev.reboot_upgd_rate.state == 2 ? 37 : 0);

    std::vector<net_info_stru_t> arr_ports = dev.copy_ethinfo();
    // Fatal, since the checks below read the first port.
    ASSERT_EQ(arr_ports.size(), 1u);
    EXPECT_EQ(arr_ports[0].ip, "192.168.0.100");
    EXPECT_EQ(arr_ports[0].n_slot, 100u);
    EXPECT_EQ(arr_ports[0].n_id, 0u);
    EXPECT_EQ(arr_ports[0].interfacetype, 25u);
    EXPECT_EQ(arr_ports[0].n_link_state, st_case.n_link_state);
    // The route has to agree with the port record checked just above, also when the link is down
    // or was never learned.
    EXPECT_EQ(
        node_route(Device::get_net_link, R"({"nodeId":0})"),
        R"({"data":[{"networkportId":25600,"linkState":)" + std::to_string(st_case.n_link_state) +
            R"(,"networkportIdObj":{"nodeId":0,"slotId":100,"connectorId":0}}],"code":0,"message":"ok"})");
    EXPECT_EQ(
        node_route(Device::get_node_list, ""),
        R"({"data":{"list":[{"nodeId":0,"modelId":29205,"name":")" + st_case.str_name +
            R"(","online":1,"onlineDetail":"","ip":"192.168.0.100"}],"total":1,"onlineNum":1,"offlineNum":0,)"
            R"("abnormalNum":0},"code":0,"message":""})");

    // the file the node read is in place again (repaired from the copy it used)
    mio_json *p_file = mio_json_fromfile(root_path(DEVICE_JSON).c_str());
    ASSERT_NE(p_file, nullptr);
    // In the factory case no device.json existed before the start, and in the backup case it was
    // broken; in both, the file now carries the name the node runs with.
    EXPECT_EQ(std::string(mio_json_getobjectitem(p_file, "name")->valuestring), st_case.str_name);
    mio_json_delete(p_file);
}

// The case names become test names, so they have to differ from one another and contain no spaces.
INSTANTIATE_TEST_SUITE_P(Cases, NodeStartup, ::testing::ValuesIn(g_cases),
                         [](const ::testing::TestParamInfo<startup_case_stru_t> &info) {
                             return std::string(info.param.p_name);
                         });

// Start-up figures and the stale upload of the last run.
TEST_F(NodeTest, StartFiguresAndStaleUploadRemoved) {
    // Placed before the start, because start-up is what removes it.
    write_file(root_path("/userdata/iot/file/file"), "old firmware");
    // Lower end of a time window: the clock moves on while the node starts, so the start time
    // cannot be compared for equality.
    time_t n_before = time(nullptr);
    start_node();
    Device &dev = Device::get_instance();
    EXPECT_FALSE(file_exists(root_path("/userdata/iot/file/file")));
    EXPECT_EQ(dev.st_device_info.st_fan_info.n_speed, 5500u);
    EXPECT_EQ(dev.st_device_info.st_temp_info.n_value, 26u);
    EXPECT_EQ(dev.deivce_monitor_info.cpu_rate, 3);
    EXPECT_EQ(dev.deivce_monitor_info.mmc_used, 54);
    EXPECT_EQ(dev.deivce_monitor_info.mmc_rate, 60);
    EXPECT_EQ(dev.deivce_monitor_info.mmc_max, 100);
    // The start time is the present time less the 300 seconds the board has been up. It was
    // computed between the two clock readings, so it must lie between n_before - 300 and now -
    // 300.
    EXPECT_GE(dev.deivce_monitor_info.n_start_time, n_before - 300);
    EXPECT_LE(dev.deivce_monitor_info.n_start_time, time(nullptr) - 300);
    EXPECT_EQ(dev.n_upgrade_done_flag, 0);
    EXPECT_TRUE(log_has("card num 6"));
}

// The three node actions of the factory reset, the reset key and the project import.
TEST_F(NodeTest, ResetActions) {
    std::filesystem::create_directories(root_path("/userdata/iot/conf/device"));
    // The stored name "Hall A" differs from the model name; otherwise the reset at the end would
    // change nothing that could be seen.
    write_file(root_path(DEVICE_JSON), STORED_FILE);
    start_node();
    Device &dev = Device::get_instance();
    // Start-up has already sent its queries, so the count is taken as a base instead of expecting
    // zero.
    size_t n_before = requests().size();

    // The two arguments work in opposite senses: device_ipreset acts on 0 and device_reboot acts
    // on 1. The other value returns 0 without sending anything.
    EXPECT_EQ(dev.device_ipreset(1), 0);
    EXPECT_EQ(dev.device_reboot(0), 0);
    EXPECT_EQ(requests().size(), n_before);

    EXPECT_GE(dev.device_ipreset(0), 0);
    // Read without waiting, because the address reset sends its request before it returns, unlike
    // the ethernet route with its delay.
    std::vector<node_request_stru_t> arr_set = requests_of(SOCKET_DEVICE_SET_NET);
    ASSERT_EQ(arr_set.size(), 1u);
    // The address it falls back to ends in .10, while the simulated board starts at .100, so the
    // request cannot be an echo of the current record. No dhcp field shows up in the text.
    EXPECT_EQ(arr_set[0].str_msg, R"({"arr":[{"interface":{"slot":100},"netinfo":{"ipaddr":"192.168.0.10",)"
                                  R"("netmask":"255.255.255.0","gateway":"192.168.0.1"},"mode":"ALONE"}]})");

    EXPECT_EQ(dev.device_reboot(1), 0);
    // The reboot call returns before its request is sent, so the test has to wait for it.
    ASSERT_TRUE(
        wait_until([this] { return !requests_of(SOCKET_DEVICE_SHUDTOWN).empty(); }, std::chrono::seconds(30)));
    EXPECT_EQ(requests_of(SOCKET_DEVICE_SHUDTOWN)[0].str_msg, R"({"time":5})");

    // the name goes back to the model name; every other key is kept
    EXPECT_EQ(dev.device_reset(), 0);
    mio_json *p_file = mio_json_fromfile(root_path(DEVICE_JSON).c_str());
    ASSERT_NE(p_file, nullptr);
    EXPECT_STREQ(mio_json_getobjectitem(p_file, "name")->valuestring, "VRZ4700");
    EXPECT_STREQ(mio_json_getobjectitem(p_file, "ntp_addr")->valuestring, "ntp.example.org");
    EXPECT_STREQ(mio_json_getobjectitem(p_file, "company_address")->valuestring, "Main St 1");
    EXPECT_EQ(mio_json_getobjectitem(p_file, "timezone")->valueint, 3);
    mio_json_delete(p_file);
}

// A sub-card answer that names another slot than the one asked is kept under
// the slot it names, and only once.
TEST_F(NodeTest, SubcardAnswerForAnotherSlot) {
    // Slot 1 is left out on purpose, as that is the slot the answer will name.
    use_mix_slots({2, 3});
    ApiCardGetAttribPb st_answer;
    // Points into st_answer, which owns the card; the fields have to be set before the message is
    // serialised below.
    CardAttribPb *p_card = st_answer.add_arr();
    p_card->set_slot(1);
    p_card->set_modelid(29301);
    p_card->set_boardid(7);
    p_card->set_version("V9");
    p_card->set_status(ONLINE_ERROR);
    // The rule matches the kind of query and not the slot, so slots 2 and 3 both receive this same
    // card.
    start_node("rule 0x30005 data=" + node_hex(st_answer.SerializeAsString()));
    std::vector<node_request_stru_t> arr_asked = requests_of(SOCKET_DEVICE_GET_CARD_ATTRIB);
    // Three queries: the main board first, then the two slots, which is why the checks start at
    // index 1.
    ASSERT_EQ(arr_asked.size(), 3u);
    EXPECT_EQ(arr_asked[1].str_msg, R"({"slot":2})");
    EXPECT_EQ(arr_asked[2].str_msg, R"({"slot":3})");
    // The searched text runs up to the closing bracket, so a second entry for slot 1 would break
    // the match. The error status appears as online 2.
    EXPECT_NE(node_route(Device::get_device_detail, "")
                  .find(R"("subcards":[{"slotId":1,"modeId":29301,"boardId":7,"online":2}]})"),
              std::string::npos);
    // Slot 2 was asked and answered, yet it stays empty, because the card went to the slot it
    // named.
    EXPECT_EQ(
        node_route(Device::get_device_subcards, ""),
        R"({"data":{"subcards":[{"slotId":0,"modeId":0,"boardId":0,"online":0},)"
        R"({"slotId":1,"modeId":29301,"boardId":7,"online":2},{"slotId":2,"modeId":0,"boardId":0,"online":0},)"
        R"({"slotId":100,"modeId":29205,"boardId":0,"online":1}],"nodeId":0},"code":0,"message":""})");
}
