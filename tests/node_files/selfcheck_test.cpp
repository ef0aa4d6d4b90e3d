// The node self-check against the simulated device-SDK service: readings per
// slot from the simulator's rules judged with the self-test descriptions of
// the board tree (main board and the 29301 card; the 29302 card has none),
// an offline card left out, a slow card watched through the progress route.
#include <chrono>
#include <thread>

#include "dcs_device.pb.h"
#include "device.h"
#include "node_fixture.h"

namespace {

// Scripts the simulated devices with rules, starts a self-check through the Device routes and
// compares progress, pushes and the final result as exact JSON texts. Readings are built as
// protobuf messages and passed to the simulator in hex. Delays in the rules hold the run in known
// stages long enough to be seen by polling. The end of a run is recognised by its push, after
// which the result can be read.
constexpr uint32_t SELFTEST_CODE = 0x5040a;
// The rule texts below spell this value out as 0x30014, so the two must be changed together.
constexpr uint32_t TAG_SELF_TEST = 0x30014;

struct reading_stru_t {
    ItemModeEnum e_mode;
    uint32_t n_id;
    // Readings as "name:value" pairs, separated by semicolons.
    const char *p_data;
};

std::string readings_hex(const std::vector<reading_stru_t> &arr_readings) {
    ApiDeviceGetAutoTestnfoPb st_answer;
    for (const reading_stru_t &st : arr_readings) {
        DeviceGetAutoTestnfoPb *p_item = st_answer.add_arr();
        p_item->set_mode(st.e_mode);
        p_item->set_id(st.n_id);
        p_item->set_data(st.p_data);
    }
    return node_hex(st_answer.SerializeAsString());
}

std::string progress() {
    return node_route(&Device::get_device_selfcheck_rate, "");
}

// Member order and spacing matter here, since callers compare the whole text with the route's
// answer.
std::string progress_text(uint32_t n_progress, const char *p_object, uint32_t n_index, uint32_t n_total, uint32_t n_state) {
    return "{\"data\":{\"nodeId\":0,\"progress\":" + std::to_string(n_progress) + ",\"object\":\"" + p_object +
           "\",\"currentIndex\":" + std::to_string(n_index) + ",\"totalNum\":" + std::to_string(n_total) +
           ",\"state\":" + std::to_string(n_state) + "},\"code\":0,\"message\":\"\"}";
}

// The expected judgement of the main board's readings. "temp" takes 50 from "cpu_temp:50", which
// comes first, and not the 30 after it; "code_cpp" shows V3.5.0 although the reading says X9.
// "tail:abc" without a closing semicolon gives an empty value, and "end" without a colon gives
// "0". The two flash readings give separate entries, sequences 5 and 6, then 7 and 8, while the
// "matches" reading gives none.
const char *const MAIN_SECTION =
    R"([{"sequence":0,"type":1,"index":0,"name":"temp","showBrief":1,"value":"50","state":0},)"
    R"({"sequence":1,"type":1,"index":1,"name":"fw","showBrief":1,"value":"1.0.2","state":0},)"
    R"({"sequence":2,"type":1,"index":2,"name":"volt","showBrief":1,"value":"-5","state":1},)"
    R"({"sequence":3,"type":1,"index":3,"name":"code_cpp","showBrief":1,"value":"V3.5.0","state":0},)"
    R"({"sequence":4,"type":1,"index":4},)"
    R"({"sequence":5,"type":4,"index":0,"name":"tail","showBrief":1,"value":"","state":0},)"
    R"({"sequence":6,"type":4,"index":1,"name":"end","showBrief":1,"value":"3","state":0},)"
    R"({"sequence":7,"type":4,"index":0,"name":"tail","showBrief":1,"value":"ok","state":0},)"
    R"({"sequence":8,"type":4,"index":1,"name":"end","showBrief":1,"value":"0","state":0}])";

TEST_F(NodeTest, selfcheck_judges_each_online_card_and_reports_its_progress) {
    std::string str_main = readings_hex({
        {ITEM_NETCONNECTOR, 0, "cpu_temp:50;temp:30;fw:1.0.2;volt:-5;code_cpp:X9;"},
        {ITEM_FLASH, 2, "end:3;tail:abc"},
        {ITEM_FLASH, 2, "tail:ok;end"},
        {ITEM_INFO, 0, "matches:nothing;"},
    });
    std::string str_card = readings_hex({{ITEM_IC, 1, "uart:4;"}});
    // The main board answers after 800 ms and slot 1 after 1500 ms, which leaves time to observe
    // the run before and between the answers. Slot 2 does send a reading, so its empty section in
    // the result is not due to a missing answer.
    start_node("rule 0x30014 slot=100 delay=800 data=" + str_main + "\n" +
               "rule 0x30014 slot=1 delay=1500 data=" + str_card + "\n" +
               "rule 0x30014 slot=2 data=" + readings_hex({{ITEM_IC, 1, "uart:8;"}}) + "\n");
    Device &dev = Device::get_instance();
    {
        // The card list is changed under its lock, and the block releases the lock before any
        // route is called.
        std::lock_guard<std::mutex> guard(dev.st_subcard_info_lock);
        for (device_info_stru_t &st_card : dev.subcard_info) {
            if (st_card.n_slot == 3)
                st_card.e_status = OFFLINE;
        }
    }
    EXPECT_EQ(node_route(&Device::get_device_selfcheck, ""), "{\"code\":0,\"message\":\"\"}");
    EXPECT_EQ(progress(), progress_text(0, "", 0, 0, 0));

    EXPECT_EQ(node_route(&Device::set_device_selfcheck, "{\"nodeId\":0}"), "{\"data\":{},\"code\":0,\"message\":\"\"}");
    // A second start while the run lasts starts nothing.
    EXPECT_EQ(node_route(&Device::set_device_selfcheck, ""), "{\"data\":{},\"code\":0,\"message\":\"\"}");
    EXPECT_TRUE(wait_until([] { return progress() == progress_text(0, "", 0, 0, 1); }, std::chrono::seconds(30)));
    // The main board judged, the card in slot 1 still answering.
    EXPECT_TRUE(wait_until([] { return progress() == progress_text(100, "end", 9, 9, 1); }, std::chrono::seconds(30)))
        << progress();
    // Although the main board is finished, the result route still gives no data: results appear
    // for the run as a whole, not card by card.
    EXPECT_EQ(node_route(&Device::get_device_selfcheck, ""), "{\"code\":0,\"message\":\"\"}");
    ASSERT_TRUE(wait_until([] { return !node_pushes_of(SELFTEST_CODE).empty(); }, std::chrono::seconds(30)));
    // The counters run across cards: nine entries of the main board plus one of slot 1 make 10 of
    // 10. State 0 is waited for separately, as the push may be seen before it.
    ASSERT_TRUE(wait_until([] { return progress() == progress_text(100, "uart", 10, 10, 0); }, std::chrono::seconds(30)))
        << progress();

    // The sequence number also continues across parts, so the entry of slot 1 has 9. Slot 3, set
    // offline above, has no part at all.
    const std::string str_result =
        std::string(R"({"nodeId":0,"parts":[{"slotId":100,"modelId":29205,"boardId":)") +
        std::to_string(dev.copy_device_info().n_board_id) + R"(,"section":)" + MAIN_SECTION + "}," +
        R"({"slotId":1,"modelId":29301,"boardId":49,"section":[)"
        R"({"sequence":9,"type":5,"index":0,"name":"uart","showBrief":1,"value":"4","state":1}]},)"
        R"({"slotId":2,"modelId":29302,"boardId":50,"section":[]}]})";
    EXPECT_EQ(node_pushes_of(SELFTEST_CODE), std::vector<std::string>{str_result});
    EXPECT_EQ(node_route(&Device::get_device_selfcheck, ""),
              "{\"data\":" + str_result + ",\"code\":0,\"message\":\"\"}");
    EXPECT_EQ(requests_of(TAG_SELF_TEST).size(), 3u);  // one run, the offline card not asked
}

// One request is answered with an error and the other not at all, yet the run must still end with
// a push that lists both cards. The 60 second wait leaves room for the silent card's request to
// time out. Slot 1 has a self-test description, so its empty section comes from the failed
// request.
TEST_F(NodeTest, selfcheck_of_a_card_whose_request_fails_keeps_its_section_empty) {
    start_node("rule 0x30014 slot=100 err=-4001\nrule 0x30014 slot=1 silent=1\n");
    node_route(&Device::set_device_selfcheck, "");
    ASSERT_TRUE(wait_until([] { return !node_pushes_of(SELFTEST_CODE).empty(); }, std::chrono::seconds(60)));
    std::string str_push = node_pushes_of(SELFTEST_CODE).front();
    EXPECT_NE(str_push.find(R"({"slotId":100,"modelId":29205,)"), std::string::npos) << str_push;
    EXPECT_NE(str_push.find(R"({"slotId":1,"modelId":29301,"boardId":49,"section":[]})"), std::string::npos) << str_push;
    EXPECT_EQ(str_push.find("\"sequence\""), std::string::npos) << str_push;
}

}  // namespace
