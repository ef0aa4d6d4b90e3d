// The node routes after a start-up against the built-in board: byte-exact
// answers for boards with 0, 1 and 3 sub-cards, the link route's refusals,
// PUT node/ethernet and PUT node/general with their pushes and device.json.
#include <atomic>
#include <filesystem>
#include <thread>

#include "device.h"
#include "mio_json.h"
#include "node_fixture.h"
#include "test_board.h"

namespace {

// Written as a board path; the tests pass it through root_path() before they open it. The rename
// test reads the file before and after each PUT, so the bytes count as well as the parsed values.
constexpr const char *DEVICE_JSON = "/userdata/iot/conf/device/device.json";
// Holds the bytes device.json had before the latest accepted rename, so it stays one version
// behind the live file.
constexpr const char *DEVICE_JSON_BAK = "/userdata/iot/conf/device/device.json.bak";

// The start-up address record as text. It serves as the route's data, as the first start-up push
// and as the proof that a PUT left the record alone. The compare is on bytes, so a changed key
// order breaks these tests even when the JSON means the same.
const std::string ETHERNET_DATA =
    R"({"nodeId":0,"ethernet":{"mode":1,"infos":[{"index":0,"mac":"0c:1e:33:52:0a:17","dhcp":0,)"
    R"("netmask":"255.255.255.0","ip":"192.168.0.100","gateway":"192.168.0.1","interfaceType":25,"autoDNS":0}]}})";
// Shared by the link route, which wraps it in an envelope, and by the second start-up push, which
// sends it bare.
const std::string LINK_DATA =
    R"([{"networkportId":25600,"linkState":1,"networkportIdObj":{"nodeId":0,"slotId":100,"connectorId":0}}])";

// One board layout and the three card lists it must produce. Each list is the inside of a JSON
// array, without brackets, because the test splices it between fixed text; an empty string
// therefore stands for an empty array.
struct board_case_stru_t {
    const char *p_name;
    std::vector<uint32_t> arr_mix_slots;
    // Covers slots 0 to 2 and the main board, whichever slots are filled, so it has four entries
    // in each case.
    std::string str_subcards;  // data of node/subcards
    // Lists just the cards that answered; empty slots leave no entry here, unlike in
    // node/subcards.
    std::string str_detail_cards;
    // Covers slots 0 to 2 without the main board, whose version stands beside the array in the
    // answer.
    std::string str_parts;
};

// An unfilled slot keeps its place in the list with zeros instead of dropping out.
const char *EMPTY_SLOT_0 = R"({"slotId":0,"modeId":0,"boardId":0,"online":0})";
const char *EMPTY_SLOT_1 = R"({"slotId":1,"modeId":0,"boardId":0,"online":0})";
const char *EMPTY_SLOT_2 = R"({"slotId":2,"modeId":0,"boardId":0,"online":0})";
// Card entries spell the key modeId while the version parts below spell it modelId. The answers
// are compared byte for byte, so both spellings are part of the interface.
const char *CARD_1 = R"({"slotId":1,"modeId":29301,"boardId":49,"online":1})";
const char *CARD_2 = R"({"slotId":2,"modeId":29302,"boardId":50,"online":1})";
const char *CARD_3 = R"({"slotId":3,"modeId":29303,"boardId":51,"online":1})";
// The main board closes the node/subcards list in each layout, after the slots.
const char *MAIN = R"({"slotId":100,"modeId":29205,"boardId":0,"online":1})";
const char *EMPTY_PART_0 = R"({"slotId":0,"modelId":0,"boardId":0,"version":"","brief":"","section":[]})";
const char *EMPTY_PART_1 = R"({"slotId":1,"modelId":0,"boardId":0,"version":"","brief":"","section":[]})";
const char *EMPTY_PART_2 = R"({"slotId":2,"modelId":0,"boardId":0,"version":"","brief":"","section":[]})";
// The same card as CARD_1 seen through the version route: the version string comes in, and the
// online flag is gone.
const char *PART_1 =
    R"({"slotId":1,"modelId":29301,"boardId":49,"version":"V1.2.0","brief":"","section":[]})";
const char *PART_2 =
    R"({"slotId":2,"modelId":29302,"boardId":50,"version":"V1.1.4","brief":"","section":[]})";

// Puts a comma in front of an element when something is already in the result: "a" and "b" give
// "a", then "a,b". An empty vector gives an empty string. Elements have to be non-empty, because a
// leading empty one would leave no trace of itself.
std::string join(const std::vector<std::string> &arr) {
    std::string str_out;
    for (const std::string &str : arr)
        str_out += (str_out.empty() ? "" : ",") + str;
    return str_out;
}

// The third layout separates the two card routes: slots 1 to 3 hold cards, so node/detail lists
// three, while node/subcards stops at slot 2 and then shows the main board. Its list of slots to
// ask also names slot 4, which adds no entry to either.
const board_case_stru_t g_boards[] = {
    {"NoSubcard",
     {},
     join({EMPTY_SLOT_0, EMPTY_SLOT_1, EMPTY_SLOT_2, MAIN}),
     "",
     join({EMPTY_PART_0, EMPTY_PART_1, EMPTY_PART_2})},
    {"OneSubcard",
     {1},
     join({EMPTY_SLOT_0, CARD_1, EMPTY_SLOT_2, MAIN}),
     CARD_1,
     join({EMPTY_PART_0, PART_1, EMPTY_PART_2})},
    // slot 4 is empty on the board; slot 3 is listed by node/detail only
    {"ThreeSubcards",
     {1, 2, 3, 4},
     join({EMPTY_SLOT_0, CARD_1, CARD_2, MAIN}),
     join({CARD_1, CARD_2, CARD_3}),
     join({EMPTY_PART_0, PART_1, PART_2})},
};

// Joins the node fixture with a board parameter, so that a test body can call node_route() and
// GetParam() alike.
class NodeBoard : public NodeTest, public ::testing::WithParamInterface<board_case_stru_t> {};

// Has to live in the namespace of the type, where GoogleTest finds it by argument lookup;
// otherwise a failure would print the raw bytes of the struct.
void PrintTo(const board_case_stru_t &st_case, std::ostream *p_out) {
    *p_out << st_case.p_name;
}

}  // namespace

// Checks that the routes and the start-up pushes tell the same story. The pushes carry the bare
// data, and the routes wrap the same text in an envelope whose key order differs: node/list,
// node/subcards and the version put data first, while detail and ethernet put code first.
TEST_P(NodeBoard, RouteAnswersAndStartPushes) {
    const board_case_stru_t &st_case = GetParam();
    // Has to come before start_node(), since start-up asks the service about the slots listed
    // here.
    use_mix_slots(st_case.arr_mix_slots);
    start_node();
    // Built once because the route and the third push must both match it exactly.
    std::string str_subcards_data = R"({"subcards":[)" + st_case.str_subcards + R"(],"nodeId":0})";

    EXPECT_EQ(
        node_route(Device::get_node_list, ""),
        R"({"data":{"list":[{"nodeId":0,"modelId":29205,"name":"VRZ4700","online":1,"onlineDetail":"",)"
        R"("ip":"192.168.0.100"}],"total":1,"onlineNum":1,"offlineNum":0,"abnormalNum":0},"code":0,"message":""})");
    EXPECT_EQ(
        node_route(Device::get_device_detail, ""),
        R"({"code":0,"message":"ok","data":{"nodeId":0,"modeId":29205,"status":1,"sn":"QV2920524A0017",)"
        R"("version":"V3.5.0","general":{"name":"VRZ4700"},"area":{"areaId":0,"areaName":"default"},)"
        R"("mode":{"workMode":1,"masterSlave":1},"location":{"enable":0},"time":{"timestamp":0,"timezone":0},)"
        R"("monitorStatus":{"powers":[],"fans":[],"temperatures":[]},"syncTime":{"timeMode":0},)"
        R"("networkType":1,"subcards":[)" +
            st_case.str_detail_cards + "]}}");
    EXPECT_EQ(node_route(Device::get_device_subcards, ""),
              R"({"data":)" + str_subcards_data + R"(,"code":0,"message":""})");
    EXPECT_EQ(node_route(Device::get_device_version, ""),
              R"({"data":{"nodeVersion":{"parts":[)" + st_case.str_parts +
                  R"(],"version":"V3.5.0","brief":""},"nodeId":0},"code":0,"message":""})");
    EXPECT_EQ(node_route(Device::get_device_ethernet, ""),
              R"({"code":0,"message":"ok","data":)" + ETHERNET_DATA + "}");
    // This route reads its request, so it needs the node id; the routes above are called with an
    // empty one.
    EXPECT_EQ(node_route(Device::get_net_link, R"({"nodeId":0})"),
              R"({"data":)" + LINK_DATA + R"(,"code":0,"message":"ok"})");

    // start-up pushed the same views, in the order of its queries
    std::vector<node_push_stru_t> arr_pushes = node_pushes();
    // Fatal, because the lines below index three entries and would run past the end of a shorter
    // vector.
    ASSERT_EQ(arr_pushes.size(), 3u);
    // The sequence is address, link state, sub-cards, so a reordered start-up fails here even if
    // the texts are right.
    EXPECT_EQ(arr_pushes[0].n_code, 0x50231u);
    EXPECT_EQ(arr_pushes[0].str_text, ETHERNET_DATA);
    EXPECT_EQ(arr_pushes[1].n_code, 0x50232u);
    EXPECT_EQ(arr_pushes[1].str_text, LINK_DATA);
    EXPECT_EQ(arr_pushes[2].n_code, 0x5010au);
    EXPECT_EQ(arr_pushes[2].str_text, str_subcards_data);
}

// The board name becomes part of the test name, which GoogleTest requires to be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Boards, NodeBoard, ::testing::ValuesIn(g_boards),
                         [](const ::testing::TestParamInfo<board_case_stru_t> &info) {
                             return std::string(info.param.p_name);
                         });

// Separates two kinds of refusal. Text that does not parse, the empty string included, gives -5.
// Text that parses but lacks the integer node id 0 gives -17: a missing id, the id 1 and the
// string "0" all end there. The message stays "ok" in both, so a client has to read the code.
TEST_F(NodeTest, NetworkPortLinkRefusals) {
    start_node();
    const struct {
        const char *p_request;
        const char *p_answer;
        int32_t n_ret;
    } arr_cases[] = {
        {"", R"({"code":-5,"message":"ok"})", -5},
        {"not json", R"({"code":-5,"message":"ok"})", -5},
        {R"({"nodeId":1})", R"({"code":-17,"message":"ok"})", -17},
        {R"({"nodeId":"0"})", R"({"code":-17,"message":"ok"})", -17},
        {"{}", R"({"code":-17,"message":"ok"})", -17},
    };
    for (const auto &st_case : arr_cases) {
        // Starts at 0, which is none of the expected results, so a route that forgets to report
        // its result fails the compare below.
        int32_t n_ret = 0;
        EXPECT_EQ(node_route(Device::get_net_link, st_case.p_request, &n_ret), st_case.p_answer)
            << st_case.p_request;
        EXPECT_EQ(n_ret, st_case.n_ret) << st_case.p_request;
    }
}

// Bodies that PUT node/ethernet refuses: nothing reaches the SDK service or the clients.
TEST_F(NodeTest, EthernetRefusalsSendAndPushNothing) {
    start_node();
    // Start-up itself pushes the address record; without this the emptiness check at the end would
    // see that push.
    node_pushes_clear();
    // The bodies fail at successive depths: no JSON at all, no ethernet or infos, infos that is an
    // object or empty, two entries, an index other than 0, an entry that is not an object, and an
    // entry whose ip is missing or a number or whose dhcp is missing.
    const char *arr_bodies[] = {
        "",
        "{",
        R"({"nodeId":0})",
        R"({"ethernet":{"mode":1}})",
        R"({"ethernet":{"infos":{}}})",
        R"({"ethernet":{"infos":[]}})",
        R"({"ethernet":{"infos":[{"index":0,"dhcp":0,"ip":"10.0.0.2","netmask":"255.0.0.0","gateway":"10.0.0.1"},)"
        R"({"index":0,"dhcp":0,"ip":"10.0.0.3","netmask":"255.0.0.0","gateway":"10.0.0.1"}]}})",
        R"({"ethernet":{"infos":[{"index":1,"dhcp":0,"ip":"10.0.0.2","netmask":"255.0.0.0","gateway":"10.0.0.1"}]}})",
        R"({"ethernet":{"infos":["10.0.0.2"]}})",
        R"({"ethernet":{"infos":[{"index":0,"dhcp":0,"netmask":"255.0.0.0","gateway":"10.0.0.1"}]}})",
        R"({"ethernet":{"infos":[{"index":0,"dhcp":0,"ip":7,"netmask":"255.0.0.0","gateway":"10.0.0.1"}]}})",
        R"({"ethernet":{"infos":[{"index":0,"ip":"10.0.0.2","netmask":"255.0.0.0","gateway":"10.0.0.1"}]}})",
    };
    for (const char *p_body : arr_bodies) {
        int32_t n_ret = 0;
        EXPECT_EQ(node_route(Device::set_device_ethernet, p_body, &n_ret), R"({"code":-3,"message":""})")
            << p_body;
        EXPECT_EQ(n_ret, -3) << p_body;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // past the SDK request's delay
    // Checked after the sleep, because an accepted PUT sends its request about a second later; an
    // immediate check would pass even if a refused body had been scheduled.
    EXPECT_TRUE(requests_of(SOCKET_DEVICE_SET_NET).empty());
    EXPECT_TRUE(node_pushes().empty());
    EXPECT_EQ(node_route(Device::get_device_ethernet, ""),
              R"({"code":0,"message":"ok","data":)" + ETHERNET_DATA + "}");
}

// A well-formed request answers 0 and pushes its own body at once; the SDK
// request follows a second later; the record waits for the SDK's report.
TEST_F(NodeTest, EthernetAcceptedSendsLaterAndKeepsRecord) {
    start_node("rule 0x30009 err=-12");  // the service refuses the settings
    node_pushes_clear();
    // The odd values show what is passed on and what is converted: the push repeats this text as
    // it is, while the request to the service drops the mac, interfaceType and autoDNS and turns
    // dhcp 2 into true.
    const std::string str_body =
        R"({"nodeId":0,"ethernet":{"mode":1,"infos":[{"index":0,"mac":"ignored","dhcp":2,"ip":"10.1.2.3",)"
        R"("netmask":"255.255.0.0","gateway":"10.1.0.1","interfaceType":25,"autoDNS":0}]}})";
    // Taken before the PUT, so the difference measured below covers the whole delay.
    int64_t n_start_us = monotonic_us();
    int32_t n_ret = -1;
    EXPECT_EQ(node_route(Device::set_device_ethernet, str_body, &n_ret), R"({"code":0,"message":""})");
    EXPECT_EQ(n_ret, 0);
    // Read without waiting: the push has to be there by the time the route returns.
    std::vector<node_push_stru_t> arr_pushes = node_pushes();
    ASSERT_EQ(arr_pushes.size(), 1u);
    EXPECT_EQ(arr_pushes[0].n_code, 0x50231u);
    EXPECT_EQ(arr_pushes[0].str_text, str_body);

    ASSERT_TRUE(
        wait_until([this] { return !requests_of(SOCKET_DEVICE_SET_NET).empty(); }, std::chrono::seconds(30)));
    node_request_stru_t st_req = requests_of(SOCKET_DEVICE_SET_NET)[0];
    EXPECT_EQ(st_req.str_msg,
              R"({"arr":[{"interface":{"slot":100},"netinfo":{"dhcp":true,"ipaddr":"10.1.2.3",)"
              R"("netmask":"255.255.0.0","gateway":"10.1.0.1"},"mode":"ALONE"}]})");
    // In microseconds: at least 0.9 s must pass, which leaves 0.1 s of slack under the nominal
    // second. Both times have to come from the same clock.
    EXPECT_GE(st_req.n_us - n_start_us, 900000);
    // Gives the service's refusal time to come back, so that the checks below also cover what the
    // node does with the error: the old address stays and no second push follows.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(node_route(Device::get_device_ethernet, ""),
              R"({"code":0,"message":"ok","data":)" + ETHERNET_DATA + "}");
    EXPECT_EQ(node_pushes().size(), 1u);
}

TEST_F(NodeTest, RenameStoresPushesAndKeepsBackup) {
    start_node();
    // Saved before the rename, since these exact bytes must turn up in the backup afterwards.
    std::string str_factory = read_file(root_path(DEVICE_JSON));
    node_pushes_clear();

    // The escaped quotes test that the name survives parsing, storing and printing. The unknown
    // key "extra" is repeated in the push, because that sends the body itself, but must not reach
    // device.json.
    const std::string str_body = R"({"nodeId":0,"general":{"name":"Board room \"2\"","extra":1}})";
    int32_t n_ret = -1;
    EXPECT_EQ(node_route(Device::set_device_name, str_body, &n_ret), R"({"code":0,"message":""})");
    EXPECT_EQ(n_ret, 0);
    EXPECT_EQ(node_pushes_of(0x50102), std::vector<std::string>{str_body});
    EXPECT_EQ(read_file(root_path(DEVICE_JSON_BAK)), str_factory);

    // key order of device.json, and what it holds
    mio_json *p_file = mio_json_fromfile(root_path(DEVICE_JSON).c_str());
    ASSERT_NE(p_file, nullptr);
    std::vector<std::string> arr_keys;
    // Children are linked in file order, so walking them yields the order in which the keys were
    // written.
    for (const mio_json *p_item = p_file->child; p_item != nullptr; p_item = p_item->next) {
        arr_keys.push_back(p_item->string);
    }
    EXPECT_EQ(arr_keys, (std::vector<std::string>{"model", "name", "timezone", "upgd_flag", "ntp_enable",
                                                  "ntp_addr", "modelid", "company_name", "company_email",
                                                  "company_phone", "company_address"}));
    EXPECT_STREQ(mio_json_getobjectitem(p_file, "name")->valuestring, "Board room \"2\"");
    EXPECT_EQ(mio_json_getobjectitem(p_file, "modelid")->valueint, 29205);
    // The parsed tree belongs to the test and has to be released here; the strings checked above
    // point into it.
    mio_json_delete(p_file);
    EXPECT_NE(node_route(Device::get_node_list, "").find(R"("name":"Board room \"2\"")"), std::string::npos);

    // an empty name is a name too
    std::string str_before = read_file(root_path(DEVICE_JSON));
    EXPECT_EQ(node_route(Device::set_device_name, R"({"general":{"name":""}})"),
              R"({"code":0,"message":""})");
    // The backup has moved on by one step: it now holds the file with the first new name, no
    // longer the factory one.
    EXPECT_EQ(read_file(root_path(DEVICE_JSON_BAK)), str_before);
    EXPECT_NE(node_route(Device::get_device_detail, "").find(R"("general":{"name":""})"), std::string::npos);

    // refusals change nothing
    node_pushes_clear();
    // Taken after the empty name was stored, so the refusals are measured against that state.
    std::string str_now = read_file(root_path(DEVICE_JSON));
    for (const char *p_body :
         {"", "{}", R"({"general":"x"})", R"({"general":{}})", R"({"general":{"name":5}})"}) {
        EXPECT_EQ(node_route(Device::set_device_name, p_body, &n_ret), R"({"code":-3,"message":""})")
            << p_body;
        EXPECT_EQ(n_ret, -3);
    }
    EXPECT_EQ(read_file(root_path(DEVICE_JSON)), str_now);
    EXPECT_TRUE(node_pushes().empty());
    // Still the empty name accepted above, so the record in memory was left alone as well as the
    // file.
    EXPECT_EQ(Device::get_instance().copy_node_name(), "");
}

// Readers on other threads copy the node records out under their locks while
// the request and report threads replace them (names switch between short
// and heap-allocated lengths, so an unguarded read would touch freed memory).
TEST_F(NodeTest, RecordsReadWhileReplaced) {
    start_node();
    Device &dev = Device::get_instance();
    std::atomic<bool> b_stop{false};
    // Captures the stop flag by reference and runs both routes until it is set. The answers are
    // not compared, because either value may be seen; a missing lock would show as a crash or a
    // sanitizer report.
    std::thread reader([&] {
        while (!b_stop) {
            std::string str_answer;
            Device::get_node_list("", &str_answer);
            Device::get_device_ethernet("", &str_answer);
        }
    });
    const std::string str_long(200, 'x');
    GetDeviceNetInfo st_net;
    NetInfoPb *p_info = st_net.add_arr()->mutable_netinfo();
    // The last pass has n_i 2999, which is odd, so both records end with the long string; the
    // checks after the loop depend on that.
    for (int n_i = 0; n_i < 3000; ++n_i) {
        dev.store_node_name(n_i % 2 ? str_long : "a");
        p_info->set_ipaddr(n_i % 2 ? str_long : "10.0.0.1");
        std::string str_body = st_net.SerializeAsString();
        // The report handler takes a mutable byte pointer and a length, as a received message
        // would arrive, hence the local non-const copy of the serialised text.
        Device::deivce_net_change(reinterpret_cast<int8_t *>(&str_body[0]),
                                  static_cast<uint32_t>(str_body.size()));
    }
    b_stop = true;
    // The join must come before the locals go out of scope, since the thread uses the flag and the
    // device by reference, and destroying a joinable std::thread ends the program.
    reader.join();
    EXPECT_EQ(dev.copy_node_name(), str_long);
    EXPECT_EQ(dev.copy_ethinfo()[0].ip, str_long);
}

// Needs no running node, because the function works on its argument alone.
TEST(NodeFileName, SanitisedPathComponent) {
    // A slash or a NUL becomes an underscore, and so does a dot in first place; later dots stay.
    // Thus ".." turns into "_." and "a/b/../c" into "a_b_.._c", neither of which can climb out of
    // a directory. An empty name becomes "_", so there is a usable component. The NUL case passes
    // its length, as the string would otherwise end after "x".
    const struct {
        std::string str_in;
        std::string str_out;
    } arr_cases[] = {
        {"Hall A", "Hall A"},
        {"a/b/../c", "a_b_.._c"},
        {"..", "_."},
        {".hidden", "_hidden"},
        {std::string("x\0y", 3), "x_y"},
        {"", "_"},
        {"192.168.0.100", "192.168.0.100"},
    };
    for (const auto &st_case : arr_cases)
        EXPECT_EQ(device_file_name_part(st_case.str_in), st_case.str_out);
}
