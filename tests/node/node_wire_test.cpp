// The node over the wire: the real centrald in a scratch board tree with the
// simulated device-SDK service, a real HTTP client (curl) on its API port and
// a WebSocket client (python3-websockets) on its report port.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "board_paths.h"
#include "dcs_device.pb.h"
#include "http_auth.h"
#include "node_common.h"
#include "public.h"
#include "service_harness.h"
#include "service_wire.h"
#include "sim_frame.h"
#include "test_board.h"
#include "wire_client.h"

namespace {

// The account that SetUp() writes into the scratch tree. The log-in tests spell the user name out
// again in their refused bodies, so a change here has to be made there as well.
constexpr const char *WIRE_USER = "operator";
constexpr const char *WIRE_PASSWORD = "wire test password";
constexpr const char *WIRE_TOKEN = "4f3c2b1a09f8e7d6c5b4a39281706f5e4d3c2b1a09f8e7d6c5b4a39281706f5e";
constexpr const char *WIRE_SALT = "00112233445566778899aabbccddeeff";
// Goes into the hash and into the account file. Both must hold the same count, or the service
// would derive another hash from the right password and refuse it.
constexpr uint32_t WIRE_ITERATIONS = 1000;

}  // namespace

// Base of the tests below. SetUp() prepares the account, start() brings up the simulator and then
// the service, and http() sends one request. Tests that need other files or slots write them
// between SetUp() and start(), since the service reads them while it starts.
class WireTest : public ServiceWire {
  protected:
    void SetUp() override {
        // Comes first, because the scratch root used below belongs to the base fixture.
        ServiceWire::SetUp();
        // The API account of this tree: a known user and password, a known token.
        std::string str_hash;
        // A fatal failure in SetUp() keeps GoogleTest from running the test body, so no test goes
        // on with an account that cannot log in.
        ASSERT_EQ(auth_hash_password(WIRE_PASSWORD, WIRE_SALT, WIRE_ITERATIONS, &str_hash), 0);
        std::string str_account = str_root + BP_API_ACCOUNT_FILE;
        write_file(str_account, std::string(R"({"user":")") + WIRE_USER + R"(","salt":")" + WIRE_SALT +
                                    R"(","iterations":)" + std::to_string(WIRE_ITERATIONS) + R"(,"hash":")" +
                                    str_hash + R"(","token":")" + WIRE_TOKEN + "\"}");
        ::chmod(str_account.c_str(), 0600);
        // Hands the same token to the base fixture, which keeps its own copy.
        str_token = WIRE_TOKEN;
    }

    // Starts the simulator and the service; with b_wait_up, waits for the end of start-up.
    void start(const std::string &str_scenario = "", bool b_wait_up = true) {
        // The simulator has to be up first: the service queries it as soon as it starts and fails
        // when the answers are missing.
        start_sim(str_scenario);
        // Pass false when the service is meant to exit, or when the test has to act while start-up
        // is still busy.
        start_service(b_wait_up);
    }

    // One request with curl; the answer body, the HTTP status through p_status.
    std::string http(const std::string &str_method, const std::string &str_path,
                     const std::string &str_body = "", bool b_token = true, int32_t *p_status = nullptr) {
        // Limits a request to ten seconds, so a service that hangs fails the test instead of
        // blocking it. The -w format appends a line break and the status code after the body, to
        // be cut off again below.
        std::vector<std::string> arr_args = {"/usr/bin/curl", "-s", "-m", "10", "-X", str_method, "-w",
                                             "\n%{http_code}"};
        if (b_token) {
            arr_args.push_back("-H");
            arr_args.push_back(std::string("Authorization: Bearer ") + WIRE_TOKEN);
        }
        // A GET goes out without a body. For the other methods --data-binary keeps the bytes as
        // they are, which the UTF-8 test needs. curl would take a body starting with @ as a file
        // name, so bodies must not begin that way.
        if (str_method != "GET") {
            arr_args.push_back("-H");
            arr_args.push_back("Content-Type: application/json");
            arr_args.push_back("--data-binary");
            arr_args.push_back(str_body);
        }
        // The offset moves the port away from its usual number, so the path has to be built from
        // n_offset and not from a fixed address.
        arr_args.push_back("http://127.0.0.1:" + std::to_string(PORT_HTTP_API + n_offset) + "/olvan/v1/" +
                           str_path);
        std::string str_out;
        proc_run(arr_args, &str_out);
        // The last line break is the one curl added, as the status after it has none, so line
        // breaks inside the body survive. For {"code":0}, a line break and 200, the body is
        // {"code":0} and the status 200. When no connection is made curl prints 000, which gives
        // an empty body and the status 0.
        size_t n_cut = str_out.rfind('\n');
        if (p_status != nullptr)
            *p_status = n_cut == std::string::npos ? 0 : std::atoi(str_out.c_str() + n_cut + 1);
        // Without a line break there is no status to cut off, so the output is returned whole.
        return n_cut == std::string::npos ? str_out : str_out.substr(0, n_cut);
    }
};

namespace {

const std::string NET_REQ = R"({"arr":[{"interface":{"slot":100}}]})";
const std::string MAIN_REQ = R"({"slot":100})";
const std::string LINK_REQ = R"({"interface":{"slot":100}})";
// The address record before any report has changed it. The settings test compares with it again
// after an accepted PUT.
const std::string ETHERNET_DATA =
    R"({"nodeId":0,"ethernet":{"mode":1,"infos":[{"index":0,"mac":"0c:1e:33:52:0a:17","dhcp":0,)"
    R"("netmask":"255.255.255.0","ip":"192.168.0.100","gateway":"192.168.0.1","interfaceType":25,"autoDNS":0}]}})";

// The name goes in unescaped, so a caller has to pass it as it stands in the JSON. That also lets
// the UTF-8 test put a raw byte into the expected answer.
std::string node_list(const std::string &str_name, const std::string &str_ip) {
    return R"({"data":{"list":[{"nodeId":0,"modelId":29205,"name":")" + str_name +
           R"(","online":1,"onlineDetail":"","ip":")" + str_ip +
           R"("}],"total":1,"onlineNum":1,"offlineNum":0,"abnormalNum":0},"code":0,"message":""})";
}

// With zeros for model, board and online state this gives the entry of an empty slot.
std::string card(uint32_t n_slot, uint32_t n_modelid, uint32_t n_board, uint32_t n_online) {
    return R"({"slotId":)" + std::to_string(n_slot) + R"(,"modeId":)" + std::to_string(n_modelid) +
           R"(,"boardId":)" + std::to_string(n_board) + R"(,"online":)" + std::to_string(n_online) + "}";
}

// Differs from card() in the key modelId and in having no online flag, so one cannot stand in for
// the other.
std::string part(uint32_t n_slot, uint32_t n_modelid, uint32_t n_board, const std::string &str_version) {
    return R"({"slotId":)" + std::to_string(n_slot) + R"(,"modelId":)" + std::to_string(n_modelid) +
           R"(,"boardId":)" + std::to_string(n_board) + R"(,"version":")" + str_version +
           R"(","brief":"","section":[]})";
}

// Takes the entries of slots 0 to 2 and adds the main board itself. It returns the whole data
// object, which is what the push sends and what the route wraps. A card in slot 3 has no place
// here.
std::string subcards_data(const std::string &str_0, const std::string &str_1, const std::string &str_2) {
    return R"({"subcards":[)" + str_0 + "," + str_1 + "," + str_2 + "," + card(100, 29205, 0, 1) +
           R"(],"nodeId":0})";
}

// ---- start-up ------------------------------------------------------------------

struct wire_start_stru_t {
    // Names the case in the test list, so it has to be unique and free of spaces.
    const char *p_name;
    std::string str_file;      // device.json written before the start ("" none)
    bool b_no_default;         // the factory default taken away
    std::string str_scenario;  // simulator control lines
    int32_t n_exit;            // 0: the service comes up; else its exit code
    // A running service may go on to ask more, so a start that succeeds is checked against the
    // beginning of what was seen; a failed one has to match in full.
    std::vector<std::pair<uint32_t, std::string>> arr_requests;  // the first requests, in order
    std::string str_name;
};

// Builds a link answer that differs from a good one in its connector alone: the state is up and
// the slot is 100, so the refusal in the case below is due to the port.
std::string link_hex(uint32_t n_connector) {
    ApiDeviceLinkInfoPb st_link;
    st_link.mutable_arr()->mutable_interface()->set_slot(100);
    st_link.mutable_arr()->mutable_interface()->set_connector(n_connector);
    st_link.mutable_arr()->set_state(true);
    return node_hex(st_link.SerializeAsString());
}

// The order start-up keeps: addresses, main board, addresses again, link, then the sub-card slots.
// The failing rows below repeat the first one, two or four entries.
const std::vector<std::pair<uint32_t, std::string>> FULL_START = {
    {SOCKET_DEVICE_GET_NET, NET_REQ},
    {SOCKET_DEVICE_GET_CARD_ATTRIB, MAIN_REQ},
    {SOCKET_DEVICE_GET_NET, NET_REQ},
    {SOCKET_DEVICE_GET_LINK, LINK_REQ},
    {SOCKET_DEVICE_GET_CARD_ATTRIB, R"({"slot":1})"},
    {SOCKET_DEVICE_GET_CARD_ATTRIB, R"({"slot":2})"},
    {SOCKET_DEVICE_GET_CARD_ATTRIB, R"({"slot":3})"},
    {SOCKET_DEVICE_GET_CARD_ATTRIB, R"({"slot":4})"},
};

// Runs through the real program what the in-process start-up test does by function call: the same
// negative result has to come out as the exit code. The name is left empty in the failing rows,
// because no route is there to ask for it.
const wire_start_stru_t g_starts[] = {
    {"FactoryDefault", "", false, "", 0, FULL_START, "VRZ4700"},
    {"StoredName", R"({"model":"VRZ4700","name":"Hall A","timezone":1,"upgd_flag":0,"company_name":""})",
     false, "", 0, FULL_START, "Hall A"},
    {"NothingReadable", "{", true, "", -3, {{SOCKET_DEVICE_GET_NET, NET_REQ}}, ""},
    {"NetQueryRefused", "", false, "rule 0x30008 err=-7", -7, {{SOCKET_DEVICE_GET_NET, NET_REQ}}, ""},
    {"MainBoardMissing",
     "",
     false,
     "rule 0x30005 data=",
     -68,
     {{SOCKET_DEVICE_GET_NET, NET_REQ}, {SOCKET_DEVICE_GET_CARD_ATTRIB, MAIN_REQ}},
     ""},
    {"LinkAnswerForOtherPort",
     "",
     false,
     "rule 0x30013 data=" + link_hex(1),
     -18,
     {{SOCKET_DEVICE_GET_NET, NET_REQ},
      {SOCKET_DEVICE_GET_CARD_ATTRIB, MAIN_REQ},
      {SOCKET_DEVICE_GET_NET, NET_REQ},
      {SOCKET_DEVICE_GET_LINK, LINK_REQ}},
     ""},
};

// Adds the start-up case to the wire fixture; SetUp() has already made the account when the test
// body begins.
class WireStartup : public WireTest, public ::testing::WithParamInterface<wire_start_stru_t> {};

void PrintTo(const wire_start_stru_t &st_case, std::ostream *p_out) {
    *p_out << st_case.p_name;
}

}  // namespace

TEST_P(WireStartup, InitResultRequestsAndAnswers) {
    const wire_start_stru_t &st_case = GetParam();
    // The files are put into the tree before start(), as the service reads them once on its way
    // up.
    std::filesystem::create_directories(str_root + "/userdata/iot/conf/device");
    if (!st_case.str_file.empty())
        write_file(str_root + "/userdata/iot/conf/device/device.json", st_case.str_file);
    if (st_case.b_no_default)
        std::filesystem::remove(str_root + "/usr/process/etc/vrz4700/default/device.json");
    // Waiting for the end of start-up makes sense only where it is reached; the failing cases wait
    // for the exit instead.
    start(st_case.str_scenario, st_case.n_exit == 0);
    if (st_case.n_exit != 0) {
        // A process passes on eight bits of its exit code, so -3 leaves as 253. The table holds
        // the signed form, and its values therefore have to stay between -128 and -1.
        EXPECT_EQ(wait_exit(std::chrono::seconds(30)), st_case.n_exit);
    }

    std::vector<node_request_stru_t> arr_seen = requests();
    // At least as many, because a service that came up may have asked further questions by now. It
    // is fatal because the loop below indexes the seen list by the expected count.
    ASSERT_GE(arr_seen.size(), st_case.arr_requests.size());
    // a failed start-up asks nothing more
    if (st_case.n_exit != 0) {
        EXPECT_EQ(arr_seen.size(), st_case.arr_requests.size());
    }
    // Runs over the expected list, so later requests of a running service are ignored.
    for (size_t n_i = 0; n_i < st_case.arr_requests.size(); ++n_i) {
        EXPECT_EQ(arr_seen[n_i].n_tag, st_case.arr_requests[n_i].first) << n_i;
        EXPECT_EQ(arr_seen[n_i].str_msg, st_case.arr_requests[n_i].second) << n_i;
    }
    // The process has ended in these cases, and there is nothing left to answer a request.
    if (st_case.n_exit != 0)
        return;
    // The name is read back through two routes, list and detail, which must agree on the file that
    // was loaded.
    EXPECT_EQ(http("GET", "node/list"), node_list(st_case.str_name, "192.168.0.100"));
    EXPECT_NE(http("GET", "node/detail").find(R"("general":{"name":")" + st_case.str_name + "\"}"),
              std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Cases, WireStartup, ::testing::ValuesIn(g_starts),
                         [](const ::testing::TestParamInfo<wire_start_stru_t> &info) {
                             return std::string(info.param.p_name);
                         });

// ---- node routes for boards with 0, 1 and 3 sub-cards -------------------------------

namespace {

// Here str_subcards is the complete data object, made by subcards_data(), whereas the other two
// strings are the insides of arrays that the test puts between brackets.
struct wire_board_stru_t {
    const char *p_name;
    std::vector<uint32_t> arr_slots;
    std::string str_subcards;
    std::string str_detail_cards;
    std::string str_parts;
};

// The single card sits in slot 2, so this set also covers a gap before a filled slot. With three
// cards the one in slot 3 appears in node/detail alone, and slot 4, though listed, gives no entry.
const wire_board_stru_t g_boards[] = {
    {"NoSubcard",
     {},
     subcards_data(card(0, 0, 0, 0), card(1, 0, 0, 0), card(2, 0, 0, 0)),
     "",
     part(0, 0, 0, "") + "," + part(1, 0, 0, "") + "," + part(2, 0, 0, "")},
    {"OneSubcard",
     {2},
     subcards_data(card(0, 0, 0, 0), card(1, 0, 0, 0), card(2, 29302, 50, 1)),
     card(2, 29302, 50, 1),
     part(0, 0, 0, "") + "," + part(1, 0, 0, "") + "," + part(2, 29302, 50, "V1.1.4")},
    {"ThreeSubcards",
     {1, 2, 3, 4},
     subcards_data(card(0, 0, 0, 0), card(1, 29301, 49, 1), card(2, 29302, 50, 1)),
     card(1, 29301, 49, 1) + "," + card(2, 29302, 50, 1) + "," + card(3, 29303, 51, 1),
     part(0, 0, 0, "") + "," + part(1, 29301, 49, "V1.2.0") + "," + part(2, 29302, 50, "V1.1.4")},
};

// Pairs a board layout with the wire fixture; the layout must be written before start().
class WireBoard : public WireTest, public ::testing::WithParamInterface<wire_board_stru_t> {};

void PrintTo(const wire_board_stru_t &st_case, std::ostream *p_out) {
    *p_out << st_case.p_name;
}

}  // namespace

TEST_P(WireBoard, NodeRouteAnswers) {
    const wire_board_stru_t &st_case = GetParam();
    // Written into the scratch tree, where the service reads the slot list during start-up; after
    // start() it would come too late for these answers.
    write_mix_slots(str_root, st_case.arr_slots);
    start();
    EXPECT_EQ(http("GET", "node/list"), node_list("VRZ4700", "192.168.0.100"));
    EXPECT_EQ(
        http("GET", "node/detail"),
        R"({"code":0,"message":"ok","data":{"nodeId":0,"modeId":29205,"status":1,"sn":"QV2920524A0017",)"
        R"("version":"V3.5.0","general":{"name":"VRZ4700"},"area":{"areaId":0,"areaName":"default"},)"
        R"("mode":{"workMode":1,"masterSlave":1},"location":{"enable":0},"time":{"timestamp":0,"timezone":0},)"
        R"("monitorStatus":{"powers":[],"fans":[],"temperatures":[]},"syncTime":{"timeMode":0},)"
        R"("networkType":1,"subcards":[)" +
            st_case.str_detail_cards + "]}}");
    EXPECT_EQ(http("GET", "node/subcards"),
              R"({"data":)" + st_case.str_subcards + R"(,"code":0,"message":""})");
    EXPECT_EQ(http("GET", "node/firmware/version"),
              R"({"data":{"nodeVersion":{"parts":[)" + st_case.str_parts +
                  R"(],"version":"V3.5.0","brief":""},"nodeId":0},"code":0,"message":""})");
    EXPECT_EQ(http("GET", "node/ethernet"), R"({"code":0,"message":"ok","data":)" + ETHERNET_DATA + "}");
    // The query text has to reach the route as the number 0, because a node id given as a string
    // is refused with -17.
    EXPECT_EQ(http("GET", "node/networkport-link?nodeId=0"),
              R"({"data":[{"networkportId":25600,"linkState":1,"networkportIdObj":{"nodeId":0,"slotId":100,)"
              R"("connectorId":0}}],"code":0,"message":"ok"})");
    // Without a query the route has no request to parse and gives -5, which differs from the -17
    // for a node that does not exist.
    EXPECT_EQ(http("GET", "node/networkport-link"), R"({"code":-5,"message":"ok"})");
    EXPECT_EQ(http("GET", "node/networkport-link?nodeId=1"), R"({"code":-17,"message":"ok"})");
}

INSTANTIATE_TEST_SUITE_P(Boards, WireBoard, ::testing::ValuesIn(g_boards),
                         [](const ::testing::TestParamInfo<wire_board_stru_t> &info) {
                             return std::string(info.param.p_name);
                         });

// ---- reports of the SDK service pushed on the report port ---------------------------

namespace {

// Each triple is slot, model, status. The board id is the last two digits of the model, so 29301
// reports board 1 and not the 49 the simulator gives for that card; a push with board 1 therefore
// comes from the report.
std::string card_report(const std::vector<std::array<uint32_t, 3>> &arr_cards) {
    ApiCardGetAttribPb st_report;
    for (const auto &arr : arr_cards) {
        CardAttribPb *p_card = st_report.add_arr();
        p_card->set_slot(arr[0]);
        p_card->set_modelid(arr[1]);
        p_card->set_boardid(arr[1] % 100);
        p_card->set_status(static_cast<CardStatusEnum>(arr[2]));
    }
    return node_hex(st_report.SerializeAsString());
}

// The network report of a port at 10.9.8.7.
std::string net_report() {
    // Sets no dhcp field, so it reads as false and the push shows "dhcp":0.
    GetDeviceNetInfo st_net;
    NetInfoPb *p_info = st_net.add_arr()->mutable_netinfo();
    p_info->set_ipaddr("10.9.8.7");
    p_info->set_netmask("255.0.0.0");
    p_info->set_gateway("10.0.0.1");
    p_info->set_mac("0c:1e:33:52:0a:17");
    return node_hex(st_net.SerializeAsString());
}

}  // namespace

TEST_F(WireTest, ReportsReachTheWebSocketClients) {
    // With no slots listed the node starts with empty slots 0 to 2, which is the state the first
    // step builds on.
    write_mix_slots(str_root, {});
    start();
    // Opened after start-up has ended, so its pushes are not in the counts below.
    ws_open();
    // The steps build on each other and must keep their order. A slot that is already filled keeps
    // its first model, so 29309 changes nothing. Model 0 fills no slot. Of two entries for slot 2
    // the first one, 29302, wins. Going offline sets slot 1 back to zeros and leaves slot 2 alone.
    const struct {
        const char *p_what;
        std::string str_report;
        std::string str_push;
    } arr_steps[] = {
        {"new slot online", card_report({{1, 29301, ONLINE}}),
         subcards_data(card(0, 0, 0, 0), card(1, 29301, 1, 1), card(2, 0, 0, 0))},
        {"same slot again", card_report({{1, 29309, ONLINE}}),
         subcards_data(card(0, 0, 0, 0), card(1, 29301, 1, 1), card(2, 0, 0, 0))},
        {"model 0", card_report({{2, 0, ONLINE}}),
         subcards_data(card(0, 0, 0, 0), card(1, 29301, 1, 1), card(2, 0, 0, 0))},
        {"a slot twice", card_report({{2, 29302, ONLINE}, {2, 29308, ONLINE}}),
         subcards_data(card(0, 0, 0, 0), card(1, 29301, 1, 1), card(2, 29302, 2, 1))},
        {"offline", card_report({{1, 29301, OFFLINE}}),
         subcards_data(card(0, 0, 0, 0), card(1, 0, 0, 0), card(2, 29302, 2, 1))},
    };
    size_t n_count = 0;
    // Each report brings exactly one push, even when nothing changed, so the expected count grows
    // by one per step.
    for (const auto &st_step : arr_steps) {
        ASSERT_EQ(control("report 0x3a001 data=" + st_step.str_report), "ok") << st_step.p_what;
        ++n_count;
        // Waits for this step's push before the next report goes out; otherwise back() might
        // belong to another step.
        ASSERT_TRUE(
            wait_until([&] { return ws_pushes(0x5010a).size() == n_count; }, std::chrono::seconds(30)))
            << st_step.p_what;
        EXPECT_EQ(ws_pushes(0x5010a).back(), st_step.str_push) << st_step.p_what;
    }
    std::string str_log = log_text();
    EXPECT_NE(str_log.find("interface online slot 1 modelid 29301"), std::string::npos);
    EXPECT_NE(str_log.find("interface online slot 2 modelid 29302"), std::string::npos);
    // The second entry for slot 2 in the same report must not be logged as a card coming online.
    EXPECT_EQ(str_log.find("interface online slot 2 modelid 29308"), std::string::npos);
    EXPECT_NE(str_log.find("interface offline slot 1 modelid 29301"), std::string::npos);
    EXPECT_NE(str_log.find("slot_id 2 online err..."), std::string::npos);

    ASSERT_EQ(control("report 0x3a003 data=" + net_report()), "ok");
    ASSERT_TRUE(wait_until([&] { return ws_pushes(0x50231).size() == 1; }, std::chrono::seconds(30)));
    EXPECT_EQ(
        ws_pushes(0x50231)[0],
        R"({"nodeId":0,"ethernet":{"mode":1,"infos":[{"index":0,"mac":"0c:1e:33:52:0a:17","dhcp":0,)"
        R"("netmask":"255.0.0.0","ip":"10.9.8.7","gateway":"10.0.0.1","interfaceType":25,"autoDNS":0}]}})");
    // The list shows the new address, so the report has changed the record and not just triggered
    // a push.
    EXPECT_EQ(http("GET", "node/list"), node_list("VRZ4700", "10.9.8.7"));

    ApiDeviceLinkInfoPb st_link;
    // Connector 1 is sent first. Reports are followed by a wait for one link push, and its text
    // must name connector 0, so a push for connector 1 could not go unnoticed.
    st_link.mutable_arr()->mutable_interface()->set_connector(1);
    ASSERT_EQ(control("report 0x3a005 data=" + node_hex(st_link.SerializeAsString())), "ok");
    // The same message is used again with another connector. Its state is never set and reads as
    // false, hence linkState 0 in the push, where start-up had 1.
    st_link.mutable_arr()->mutable_interface()->set_connector(0);
    ASSERT_EQ(control("report 0x3a005 data=" + node_hex(st_link.SerializeAsString())), "ok");
    ASSERT_TRUE(wait_until([&] { return ws_pushes(0x50232).size() == 1; }, std::chrono::seconds(30)));
    EXPECT_EQ(
        ws_pushes(0x50232)[0],
        R"([{"networkportId":25600,"linkState":0,"networkportIdObj":{"nodeId":0,"slotId":100,"connectorId":0}}])");
    // Leaves time for a late push, because the wait above ends as soon as the first one arrives.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(ws_pushes(0x50232).size(), 1u);  // connector 1 pushed nothing
}

// One report of each row of the report table, then the whole push frames the
// client received (header, body, source extension and report, as hex) against
// the frames recorded in tests/node/push_frames.hex. PUSH_FRAMES_WRITE=PATH
// writes them there instead.
TEST_F(WireTest, PushFramesOfEachReportCodeStayTheSame) {
    // An empty board keeps the sub-card push the same from run to run; its text is part of the
    // recorded frames.
    write_mix_slots(str_root, {});
    start();
    ws_open();
    ApiDeviceLinkInfoPb st_link;
    st_link.mutable_arr()->mutable_interface()->set_connector(0);
    // The order is part of the result, since the frames are joined in the order received and
    // compared as one text. A new row needs the recorded file to be written again.
    const std::string arr_reports[] = {
        "0x3a001 data=" + card_report({{1, 29301, ONLINE}}),
        "0x3a003 data=" + net_report(),
        "0x3a005 data=" + node_hex(st_link.SerializeAsString()),
        "0x3a004 data=0801", "0x3a101 data=0801", "0x3a301 data=0801", "0x3a300 data=0801",
        "0x3a304 data=0801", "0x3a303 data=0801", "0x3a302 data=0801", "0x3a306 data=0801",
        "0x3a307 data=0801",
    };
    for (const std::string &str_report : arr_reports)
        ASSERT_EQ(control("report " + str_report), "ok") << str_report;
    // Waits for the link push, the last of the first three reports; the pause after it lets the
    // frames of the remaining rows come in.
    ASSERT_TRUE(wait_until([&] { return ws_pushes(0x50232).size() == 1; }, std::chrono::seconds(30)));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // The node monitor pushes its figures every second, so which labels the
    // frames carry varies: the monitor's frames are left out, and the label
    // with the two checksums that cover it is compared as zeros.
    std::string str_frames;
    // The client's output has one frame per line in hex, besides the line "open", which marks the
    // connection and is passed over.
    std::istringstream in(read_file(str_ws_out));
    for (std::string str_line; std::getline(in, str_line);) {
        if (str_line == "open")
            continue;
        std::string str_frame = sim::from_hex(str_line);
        // Finds the report behind a header of 32 bytes, a body of 8 and an extension whose length
        // stands in the body at offset 6. An extension of 12 bytes puts the report at 32 + 8 + 12
        // = 52.
        size_t n_report = 32 + 8 + sim::get16(str_frame, 32 + 6);
        // The code takes four bytes. A frame that ends before them gets code 0, so it is kept and
        // shows up in the compare instead of being dropped.
        uint32_t n_code = n_report + 4 <= str_frame.size() ? sim::get32(str_frame, n_report) : 0;
        if (n_code == 0x50412 || n_code == 0x50107)
            continue;
        // Works on the hex text, where byte n sits at characters 2n and 2n + 1: characters 36 to
        // 51 are bytes 18 to 25 of the frame. Their number stays the same, so the rest of the line
        // does not shift.
        str_frames += str_line.replace(36, 16, 16, '0') + "\n";
    }
    const char *p_write = std::getenv("PUSH_FRAMES_WRITE");
    // With the variable set the frames are written and the test ends without comparing them.
    if (p_write != nullptr) {
        write_file(p_write, str_frames);
        return;
    }
    EXPECT_EQ(str_frames, read_file(std::string(CC_SOURCE_DIR) + "/tests/node/push_frames.hex"));
}

// ---- node settings -----------------------------------------------------------------------

TEST_F(WireTest, EthernetRefusalsAndRename) {
    start();
    ws_open();
    // A sample of the refusals that the in-process test covers in full; here they show that the
    // code passes through the web server unchanged.
    for (const char *p_body :
         {"{", R"({"ethernet":{}})", R"({"ethernet":{"infos":[]}})",
          R"({"ethernet":{"infos":[{"index":1,"dhcp":0,"ip":"10.0.0.2","netmask":"255.0.0.0",)"
          R"("gateway":"10.0.0.1"}]}})"}) {
        EXPECT_EQ(http("PUT", "node/ethernet", p_body), R"({"code":-3,"message":""})") << p_body;
    }
    // Leaves out mode and mac, which the in-process body has, so neither is needed for a PUT to be
    // accepted.
    const std::string str_body =
        R"({"nodeId":0,"ethernet":{"infos":[{"index":0,"dhcp":0,"ip":"10.1.2.3","netmask":"255.255.0.0",)"
        R"("gateway":"10.1.0.1"}]}})";
    EXPECT_EQ(http("PUT", "node/ethernet", str_body), R"({"code":0,"message":""})");
    // Exactly one push, although five requests were made: the four refused ones must not have
    // added to it.
    ASSERT_TRUE(wait_until([&] { return ws_pushes(0x50231).size() == 1; }, std::chrono::seconds(30)));
    EXPECT_EQ(ws_pushes(0x50231)[0], str_body);  // only the accepted one
    ASSERT_TRUE(
        wait_until([&] { return !requests_of(SOCKET_DEVICE_SET_NET).empty(); }, std::chrono::seconds(30)));
    // The wait above ends with the first request. This pause lets a second one turn up, for
    // instance from a refused body, before the list is read again.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    std::vector<node_request_stru_t> arr_set = requests_of(SOCKET_DEVICE_SET_NET);
    ASSERT_EQ(arr_set.size(), 1u);
    // With dhcp 0 the field is missing from the text, as a false value is not printed; the
    // in-process test sends 2 and sees true.
    EXPECT_EQ(arr_set[0].str_msg, R"({"arr":[{"interface":{"slot":100},"netinfo":{"ipaddr":"10.1.2.3",)"
                                  R"("netmask":"255.255.0.0","gateway":"10.1.0.1"},"mode":"ALONE"}]})");
    // The service took the settings, yet the route shows the old address: the record changes when
    // the service reports the new one and not on the PUT.
    EXPECT_EQ(http("GET", "node/ethernet"), R"({"code":0,"message":"ok","data":)" + ETHERNET_DATA + "}");

    const std::string str_rename = R"({"nodeId":0,"general":{"name":"Lecture hall"}})";
    EXPECT_EQ(http("PUT", "node/general", str_rename), R"({"code":0,"message":""})");
    ASSERT_TRUE(wait_until([&] { return ws_pushes(0x50102).size() == 1; }, std::chrono::seconds(30)));
    // The push is the request body as it was sent, not a text built from the stored name.
    EXPECT_EQ(ws_pushes(0x50102)[0], str_rename);
    EXPECT_EQ(http("GET", "node/list"), node_list("Lecture hall", "192.168.0.100"));
    // The new name must be on disk, and the old one in the backup, so a later start finds a usable
    // copy if the file is damaged.
    EXPECT_NE(read_file(str_root + "/userdata/iot/conf/device/device.json").find("\"Lecture hall\""),
              std::string::npos);
    EXPECT_NE(read_file(str_root + "/userdata/iot/conf/device/device.json.bak").find("\"VRZ4700\""),
              std::string::npos);
}

TEST_F(WireTest, LoginAcceptedAndRefused) {
    start();
    int32_t n_status = 0;
    std::string str_login =
        std::string(R"({"username":")") + WIRE_USER + R"(","password":")" + WIRE_PASSWORD + "\"}";
    // Sent without a token, because the log-in is where a client gets one.
    EXPECT_EQ(http("POST", "system/auth/login", str_login, false, &n_status),
              std::string(R"({"data":{"token":")") + WIRE_TOKEN + R"("},"code":0,"message":""})");
    EXPECT_EQ(n_status, 200);

    // Covers a wrong password, an unknown user with the right password, a missing password, one
    // that is a number, and a body that is not JSON.
    const char *arr_refused[] = {
        R"({"username":"operator","password":"wrong"})",
        R"({"username":"admin","password":"wire test password"})",
        R"({"username":"operator"})",
        R"({"username":"operator","password":7})",
        "not json",
    };
    for (const char *p_body : arr_refused) {
        std::string str_answer = http("POST", "system/auth/login", p_body, false);
        // Looks for the key name, so even an empty token member in a refusal would fail.
        EXPECT_EQ(str_answer.find("token"), std::string::npos) << p_body;
        // Position 1 is just behind the opening brace: the answer has to begin with the code, and
        // the minus sign shows that it is negative.
        EXPECT_EQ(str_answer.find("\"code\":-"), 1u) << p_body << " " << str_answer;
    }
    // the password never reaches the log
    EXPECT_EQ(log_text().find(WIRE_PASSWORD), std::string::npos);
    // Checked after the accepted log-in as well as the refused ones, so the lines logged for
    // success are included.
    EXPECT_EQ(log_text().find(WIRE_TOKEN), std::string::npos);
    // the token opens the API
    http("GET", "node/list", "", false, &n_status);
    EXPECT_EQ(n_status, 401);
    http("GET", "node/list", "", true, &n_status);
    EXPECT_EQ(n_status, 200);
}

// Until the automation has loaded its stores, start-up refuses every
// request but the log-in with the shield's answer (500, empty body), the
// creates that an acting backup lets through and the reads included. Here a
// stored NET trigger's listener request keeps the automation's start busy
// after the pairing set-up has left the node standalone.
TEST_F(WireTest, StartupHoldLastsUntilTheAutomationHasLoadedItsStores) {
    // A stored trigger makes the automation send a listener request while it loads; without one
    // there would be nothing for the simulator to delay.
    const std::string str_trigger =
        R"([{"triggerId":0,"triggerPara":{"triggerPortType":2,"triggerPortMode":0,)"
        R"("paraInfo":{"para1":"192.168.0.9","para2":"5000"},"eventInfo":{"eventIds":[]}}}])";
    std::filesystem::create_directories(str_root + "/userdata/iot/conf/trigger");
    write_file(str_root + "/userdata/iot/conf/trigger/trigger_list.json", str_trigger);
    // The delayed answer opens a window of about three seconds. The checks down to the wait for
    // "start-up done" have to fit into it.
    start("rule 0x3050a delay=3000", false);
    // Once the service has sent this request, it is known to be past the pairing set-up and inside
    // the automation's start.
    ASSERT_TRUE(wait_until([this] { return !requests_of(SOCKET_NET_SET).empty(); }, std::chrono::seconds(60)))
        << log_text();
    ASSERT_TRUE(wait_api_port());
    // Makes sure the window is still open. If the hold had ended, the refusals below would fail
    // for a reason unrelated to what they test.
    ASSERT_EQ(log_text().find("start-up hold ends"), std::string::npos);
    // The bodies with a name carry "early", which the search through the stored files looks for
    // later. The pairing request has no name and is checked through its own route instead.
    const struct {
        const char *p_method;
        const char *p_path;
        const char *p_body;
    } arr_writes[] = {
        {"POST", "centralctrl/trigger-create", R"([{"triggerPara":{"triggerPortType":3},"name":"early"}])"},
        {"POST", "centralctrl/event-create", R"([{"eventPara":{"type":4,"portMode":1},"name":"early"}])"},
        {"POST", "centralctrl/timeline_create", R"([{"cost":1,"name":"early"}])"},
        {"PUT", "interface/com-config", R"([{"comId":25601,"config":{"rate":9600},"name":"early"}])"},
        {"POST", "centralctrl/device_mode_set",
         R"([{"isEnable":1,"mode":0,"masterIp":"10.0.0.1","backupIp":"10.0.0.2"}])"},
        {"PUT", "node/general", R"({"general":{"name":"early"}})"},
    };
    for (const auto &w : arr_writes) {
        int32_t n_status = 0;
        // The hold answers before the route does, so the body is empty and has no JSON code in it.
        EXPECT_EQ(http(w.p_method, w.p_path, w.p_body, true, &n_status), "") << w.p_path;
        EXPECT_EQ(n_status, 500) << w.p_path;
    }
    int32_t n_status = 0;
    std::string str_login =
        std::string(R"({"username":")") + WIRE_USER + R"(","password":")" + WIRE_PASSWORD + "\"}";
    // The log-in still works during the hold, so the 500 of the other requests is not a matter of
    // the account.
    EXPECT_NE(http("POST", "system/auth/login", str_login, false, &n_status).find(WIRE_TOKEN), std::string::npos);
    EXPECT_EQ(n_status, 200);
    for (const char *p_read : {"node/list", "centralctrl/trigger-list"}) {
        EXPECT_EQ(http("GET", p_read, "", true, &n_status), "") << p_read;
        EXPECT_EQ(n_status, 500) << p_read;
    }

    ASSERT_TRUE(wait_until([this] { return log_text().find("start-up done") != std::string::npos; },
                           std::chrono::seconds(60)));
    // Shows that the hold has ended and that the refused rename did not take effect afterwards.
    EXPECT_EQ(http("GET", "node/list"), node_list("VRZ4700", "192.168.0.100"));
    // Nothing of the refused writes is anywhere, and the pairing stayed off.
    for (const char *p_file : {"trigger/trigger_list.json", "event/event_list.json", "trigger/timeline_list.json",
                               "device/device.json"})
        EXPECT_EQ(read_file(str_root + "/userdata/iot/conf/" + p_file).find("early"), std::string::npos) << p_file;
    // The refused pairing request asked for isEnable 1; the three zeros show that it was not kept
    // and carried out later.
    EXPECT_NE(http("GET", "centralctrl/device_mode_get").find(R"("isEnable":0,"setMode":0,"realMode":0,)"),
              std::string::npos);
    // The same route that was refused above now accepts, so the hold and not the request was the
    // reason.
    EXPECT_EQ(http("PUT", "node/general", R"({"general":{"name":"in time"}})"), R"({"code":0,"message":""})");
}

namespace {

// The names of the process's threads, as /proc shows them.
// The names of the threads of n_pid but its first, which carries the
// program's name (stored in *p_program).
std::set<std::string> thread_names(pid_t n_pid, std::string *p_program) {
    // A set, so several threads of one name count once, and its order is what std::includes()
    // relies on in the test below.
    std::set<std::string> set_names;
    const std::string str_tasks = "/proc/" + std::to_string(n_pid) + "/task";
    std::error_code ec;
    // With the error code passed in, a process that has gone gives an empty result here instead of
    // an exception.
    for (const auto &st_task : std::filesystem::directory_iterator(str_tasks, ec)) {
        std::ifstream in(st_task.path() / "comm");
        std::string str_name;
        // A thread may end between the listing and the read; its entry is then skipped.
        if (!std::getline(in, str_name))
            continue;
        // On Linux the first thread's id equals the process id, which is how it is told from the
        // others.
        if (st_task.path().filename() == std::to_string(n_pid)) {
            *p_program = str_name;
        } else {
            set_names.insert(str_name);
        }
    }
    return set_names;
}

}  // namespace

// The threads that start-up leaves running carry names of their own: the
// factory protocol, the SNMP agent, the peer link's live data, the web
// servers, the device-SDK links and the log's flush among them; none keeps
// the program's name.
TEST_F(WireTest, ServiceThreadsCarryTheirNames) {
    start();
    // Linux keeps at most 15 characters of a thread name, so a name here must not be longer;
    // "sdk_report_recv" just fits.
    const std::set<std::string> set_expected = {
        "factory_accept", "factory_udp",    "snmp_agent", "snmp_trap",       "backup_sync", "web_api_run",
        "web_report_run", "web_api_upkeep", "web_report_upk", "sdk_recv", "sdk_report_recv", "sdk_monitor",
        "log_flush"};
    std::set<std::string> set_seen;
    std::string str_program;
    // Some threads may take their names only after start-up has ended, so the list is read again
    // until the expected names are there.
    EXPECT_TRUE(wait_until(
        [&] {
            set_seen = thread_names(n_service_pid, &str_program);
            // Further threads are allowed. The function needs sorted ranges, which two std::set
            // objects provide.
            return std::includes(set_seen.begin(), set_seen.end(), set_expected.begin(), set_expected.end());
        },
        std::chrono::seconds(60)))
        << str_program << " " << ::testing::PrintToString(set_seen);
    EXPECT_FALSE(str_program.empty());
    // A Linux thread inherits the name of the one that created it, so a thread left unnamed would
    // show up here under the program's name.
    EXPECT_EQ(set_seen.count(str_program), 0u) << ::testing::PrintToString(set_seen);
}

// Until the master/backup set-up, start-up holds the node as a backup:
// writes and reads are refused.
TEST_F(WireTest, StartupHoldRefusesWritesAndReads) {
    start("rule 0x30013 delay=4000", false);  // the link query keeps start-up busy
    // Once the link query has arrived, start-up is waiting for its answer, and the requests below
    // fall into the four seconds of delay.
    ASSERT_TRUE(wait_until([this] { return !requests_of(SOCKET_DEVICE_GET_LINK).empty(); },
                           std::chrono::seconds(60)));
    // Start-up and the API port do not wait for each other, so the port has to be waited for
    // separately.
    ASSERT_TRUE(wait_api_port());
    int32_t n_status = 0;
    EXPECT_EQ(http("PUT", "node/general", R"({"general":{"name":"too early"}})", true, &n_status), "");
    // The refusal is recognised by its empty answer and by a status other than 200; the later list
    // shows that the name was not stored either.
    EXPECT_NE(n_status, 200);
    EXPECT_EQ(http("GET", "node/list", "", true, &n_status), "");
    EXPECT_EQ(n_status, 500);
    ASSERT_TRUE(wait_until([this] { return log_text().find("start-up done") != std::string::npos; },
                           std::chrono::seconds(60)));
    EXPECT_EQ(http("PUT", "node/general", R"({"general":{"name":"in time"}})"), R"({"code":0,"message":""})");
    // Shows the name of the second PUT, so the held one was dropped and not queued.
    EXPECT_EQ(http("GET", "node/list"), node_list("in time", "192.168.0.100"));
}

// After a restart, a client that logs in as soon as it can and reads the
// trigger store is held until the store is loaded, then given all of it:
// never told that the store is empty. The link query keeps start-up busy
// before the automation loads, so the reads certainly meet the hold.
TEST_F(WireTest, ReadsAfterARestartNeverReportAStoreEmptyWhileItLoads) {
    // Builds 500 triggers with a comma before each but the first; the closing bracket is added
    // when the file is written. A large store makes a partly loaded list show up in the count.
    std::string str_triggers = "[";
    for (int32_t n_i = 0; n_i < 500; ++n_i)
        str_triggers += (n_i == 0 ? "" : ",") + std::string(R"({"triggerId":)") + std::to_string(n_i) +
                        R"(,"triggerPara":{"triggerPortType":1,"triggerPortId":512,"triggerPortMode":2}})";
    std::filesystem::create_directories(str_root + "/userdata/iot/conf/trigger");
    write_file(str_root + "/userdata/iot/conf/trigger/trigger_list.json", str_triggers + "]");
    // The link query comes before the automation in start-up, so the store cannot be loaded until
    // these three seconds are over.
    start("rule 0x30013 delay=3000", false);
    ASSERT_TRUE(wait_api_port());
    const std::string str_login =
        std::string(R"({"username":")") + WIRE_USER + R"(","password":")" + WIRE_PASSWORD + "\"}";
    int32_t n_status = 0;
    // Repeated until the token comes back, because the first attempts may meet a service that does
    // not answer log-ins yet.
    ASSERT_TRUE(wait_until([&] { return http("POST", "system/auth/login", str_login, false, &n_status).find(WIRE_TOKEN) !=
                                        std::string::npos; },
                           std::chrono::seconds(30)));
    int32_t n_held = 0;
    std::string str_list;
    ASSERT_TRUE(wait_until(
        [&] {
            str_list = http("GET", "centralctrl/trigger-list", "", true, &n_status);
            // Status 500 with an empty body is the hold, and the read is tried again. Anything
            // else ends the loop and is judged below, so an early answer with an empty list cannot
            // be skipped as a retry.
            if (n_status == 500 && str_list.empty()) {
                ++n_held;
                return false;
            }
            return true;
        },
        std::chrono::seconds(60)));
    // Without at least one held read the test would have shown nothing about the loading phase.
    EXPECT_GT(n_held, 0) << "the reads met the hold";
    EXPECT_EQ(n_status, 200);
    // Counting the key gives the number of triggers: fewer than 500 would mean that the hold ended
    // before the store was complete.
    EXPECT_EQ(text_count(str_list, "\"triggerId\""), 500) << str_list.substr(0, 200);
}

// Request text that is not UTF-8 is answered as a body that is not JSON and
// nothing of it is stored; well-formed UTF-8 is taken; a stored file that
// already holds such bytes loads as it is.
TEST_F(WireTest, RequestTextThatIsNotUtf8IsAnsweredAsNotJson) {
    std::filesystem::create_directories(str_root + "/userdata/iot/conf/device");
    // An ordinary literal and not a raw one, because \xff has to become the single byte 0xff.
    write_file(str_root + "/userdata/iot/conf/device/device.json",
               "{\"name\":\"Hall \xff\",\"timezone\":0,\"upgd_flag\":0,\"modelid\":29205}");
    start();
    // The byte comes back unchanged, so the rule for requests is not applied to what the node
    // loads from disk.
    EXPECT_EQ(http("GET", "node/list"), node_list("Hall \xff", "192.168.0.100"));
    // The answer to plain non-JSON text serves as the model, so the loop checks that the two are
    // alike whatever the exact text is.
    const std::string str_not_json = http("PUT", "node/general", "not json");
    const char *arr_bad[] = {
        "\xff",              // never in UTF-8
        "\x80",              // a continuation byte alone
        "\xc0\xaf",          // overlong "/"
        "\xe2\x82",          // cut short
        "\xed\xa0\x80",      // a surrogate
        "\xf4\x90\x80\x80",  // above U+10FFFF
    };
    for (const char *p_bad : arr_bad) {
        // The bad bytes sit inside a string of otherwise valid JSON, so it is the encoding and
        // nothing else that makes the body fail. The prefix "bad" is what the file is searched for
        // later.
        std::string str_body = std::string(R"({"general":{"name":"bad)") + p_bad + R"("}})";
        EXPECT_EQ(http("PUT", "node/general", str_body), str_not_json);
    }
    // After six refused requests the name from the file is still in place.
    EXPECT_EQ(http("GET", "node/list"), node_list("Hall \xff", "192.168.0.100"));
    EXPECT_EQ(read_file(str_root + "/userdata/iot/conf/device/device.json").find("bad"), std::string::npos);
    // Has a character of two bytes and one of four, so the check must accept well-formed sequences
    // beyond ASCII and not just refuse high bytes.
    EXPECT_EQ(http("PUT", "node/general", "{\"general\":{\"name\":\"Saal \xc3\x9c \xf0\x9f\x8e\xb5\"}}"),
              R"({"code":0,"message":""})");
    // Both characters return as the same bytes, neither escaped nor replaced.
    EXPECT_EQ(http("GET", "node/list"), node_list("Saal \xc3\x9c \xf0\x9f\x8e\xb5", "192.168.0.100"));
}
