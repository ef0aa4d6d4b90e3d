// IO state reports and the matrix card's signal presence, in this process
// against the simulated device-SDK service: the events handed to the
// automation (its logging stand-ins), the stored level and the pushes.
#include <sstream>

#include "dcs_central_ctrl.pb.h"
#include "device.h"
#include "interface.h"
#include "interface_port.h"
#include "interface_test_util.h"
#include "test_board.h"

namespace {

constexpr uint32_t IO_CARD_SLOT = 2;  // model 29302: IO ports 0 to 3
// With 256 ids to a slot, the ports of this card start at 4 * 256 = 1024. Audio and video ports
// both count from there, so 1024 is a valid id of either kind.
constexpr uint32_t MATRIX_SLOT = 4;

// The automation hand-overs logged after the offset, in order: "L<event>"
// for the trigger lists, "T<event>" for the IO triggers.
std::string hand_overs(const std::string &str_log, size_t n_from, uint32_t n_id) {
    // Cutting at the offset leaves out what start-up and earlier reports logged.
    std::istringstream in(str_log.substr(n_from));
    std::string str_out;
    // The word after the number is part of the search text, so a port such as 51 does not match
    // the lines of port 513.
    std::string str_list = "trigger lists take io " + std::to_string(n_id) + " old ";
    std::string str_trig = "io triggers take io " + std::to_string(n_id) + " event ";
    for (std::string str_line; std::getline(in, str_line);) {
        size_t n_at = str_line.find(str_list);
        if (n_at != std::string::npos) {
            // The search starts behind the "old" mark, and 7 is the length of " event ". A line
            // "trigger lists take io 513 old 0 event 2" thus adds "L2 ".
            size_t n_event = str_line.find(" event ", n_at + str_list.size());
            str_out += "L" + str_line.substr(n_event + 7) + " ";
        } else if ((n_at = str_line.find(str_trig)) != std::string::npos) {
            str_out += "T" + str_line.substr(n_at + str_trig.size()) + " ";
        }
    }
    return str_out;
}

// Returns -9 when the slot, the port or its state is missing. No case uses that number as a level,
// so a failed lookup cannot pass for a stored state.
int32_t stored_state(uint32_t n_slot, uint32_t n_connector) {
    Interface &intf = Interface::get_instance();
    std::lock_guard<std::mutex> guard(intf.interface_operation_lock);
    interface_info_t *p_slot = intf.find_slot(n_slot);
    io_info_t *p_io = p_slot != nullptr ? interface_port_find(p_slot->io_info, n_connector) : nullptr;
    return p_io != nullptr ? json_number(p_io->p_json, "state", -9) : -9;
}

// Sets the starting level in memory, under the same lock as the reader above; the file is left
// alone. The port has to be loaded already, so call it after start_interfaces.
void store_state(uint32_t n_slot, uint32_t n_connector, int32_t n_state) {
    Interface &intf = Interface::get_instance();
    std::lock_guard<std::mutex> guard(intf.interface_operation_lock);
    interface_info_t *p_slot = intf.find_slot(n_slot);
    json_replace_number(interface_port_find(p_slot->io_info, n_connector)->p_json, "state", n_state);
}

// The level is given three times because stored, reported and resulting values can differ: the
// event depends on the first two, and not every reported level is stored.
struct io_report_case_stru_t {
    const char *p_name;
    int32_t n_stored;
    int32_t n_reported;
    const char *p_events;  // L: trigger lists, T: IO triggers (0 down, 1 up, 2 rise, 3 fall)
    int32_t n_stored_after;
};

// The trigger lists take their events before the IO triggers, and on a change the edge comes
// before the level: 0 to 1 gives rise 2, then up 1. A level other than 0 or 1 acts as low but is
// not stored. So 7 on a stored 1 hands over fall and down, yet the stored level stays 1.
const io_report_case_stru_t g_io_cases[] = {
    {"LowToHigh", 0, 1, "L2 L1 T2 T1 ", 1},
    {"HighToLow", 1, 0, "L3 L0 T3 T0 ", 0},
    {"LowStaysLow", 0, 0, "L0 T0 ", 0},
    {"OddLevelOnLow", 0, 5, "L0 T0 ", 0},
    // A high on a stored high may enclose a pulse: down, then up.
    {"HighKeptHigh", 1, 1, "L0 L1 T0 T1 ", 1},
    {"OddLevelOnHigh", 1, 7, "L3 L0 T3 T0 ", 1},
};

void PrintTo(const io_report_case_stru_t &st_case, std::ostream *p_out) { *p_out << st_case.p_name; }

class IoReport : public InterfaceTest, public ::testing::WithParamInterface<io_report_case_stru_t> {};

}  // namespace

TEST_P(IoReport, HandsOverEventsInOrderStoresAndPushes) {
    const io_report_case_stru_t &st_case = GetParam();
    start_interfaces();
    store_state(IO_CARD_SLOT, 1, st_case.n_stored);
    node_pushes_clear();
    // The offset is taken just before the report, so that only its own hand-overs are collected.
    size_t n_from = log_text().size();
    report(REPORT_IO_STATE, io_state_bytes(IO_CARD_SLOT, 1, st_case.n_reported));
    // The report is handled apart from this thread, so the push is the sign that it has been
    // processed. The checks below rely on the events and the stored level being done by then.
    ASSERT_TRUE(wait_pushes(0x63203, 1));
    // The push carries the level as reported, so an odd 5 or 7 appears here although it is not
    // stored.
    EXPECT_EQ(node_pushes_of(0x63203),
              std::vector<std::string>{R"([{"ioId":513,"state":)" + std::to_string(st_case.n_reported) + "}]"});
    EXPECT_EQ(hand_overs(log_text(), n_from, 513), st_case.p_events);
    EXPECT_EQ(stored_state(IO_CARD_SLOT, 1), st_case.n_stored_after);
    // Nothing is written: the level reaches the file with its next save.
    EXPECT_EQ(jq(".io_info[1].state", file(IO_CARD_SLOT, 29302)), "0");
}

INSTANTIATE_TEST_SUITE_P(Io, IoReport, ::testing::ValuesIn(g_io_cases),
                         [](const ::testing::TestParamInfo<io_report_case_stru_t> &info) {
                             return std::string(info.param.p_name);
                         });

TEST_F(InterfaceTest, IoReportsForUnknownPortsAndBadPayloadsChangeNothing) {
    start_interfaces();
    node_pushes_clear();
    size_t n_from = log_text().size();
    report(REPORT_IO_STATE, io_state_bytes(9, 0, 1));              // no such slot
    report(REPORT_IO_STATE, io_state_bytes(IO_CARD_SLOT, 9, 1));   // no such port
    report(REPORT_IO_STATE, io_state_bytes(3, 0, 1));              // a card without IO ports
    report(REPORT_IO_STATE, std::string("\x0a\x05\x08", 3));  // cut short
    // The dropped payload is waited for by its log line, since it gives no push to wait for.
    ASSERT_TRUE(wait_until([&] { return log_has("does not parse: dropped"); }, std::chrono::seconds(30)));
    report(REPORT_IO_STATE, io_state_bytes(IO_CARD_SLOT, 0, 1));   // the marker: a real one after them
    ASSERT_TRUE(wait_pushes(0x63203, 1));
    // The test counts on reports being handled in the order sent. Once the marker's push is there,
    // the earlier ones are through, and its being the only push shows that they gave none.
    EXPECT_EQ(node_pushes_of(0x63203), std::vector<std::string>{R"([{"ioId":512,"state":1}])"});
    // These are the ids the unknown ports would have: 9 * 256 = 2304, 2 * 256 + 9 = 521 and 3 *
    // 256 = 768.
    EXPECT_EQ(hand_overs(log_text(), n_from, 2304) + hand_overs(log_text(), n_from, 521) +
                  hand_overs(log_text(), n_from, 768),
              "");
}

namespace {

// The push code also decides which GET route the test asks: 0x63701 means the audio state,
// anything else the video list.
struct matrix_case_stru_t {
    const char *p_name;
    uint32_t n_connector;
    int32_t n_state;
    uint32_t n_code;    // the push expected
    const char *p_get;  // GET text expected to hold
};

// The connector in the report is not always the port index: connector 8 arrives as audio port 0,
// id 1024, while connector 2 is video port 2, id 1026. The odd level 3 still causes a push, but
// the presence stays at 0.
const matrix_case_stru_t g_matrix_cases[] = {
    {"AudioOutputHigh", 8, 1, 0x63701, R"({"audioId":1024,"state":1})"},
    {"VideoInputPresent", 2, 1, 0x61115, R"("interfaceId":1026,"auxiliaryInfo":{"online":1})"},
    {"VideoOddLevelKeepsPresence", 2, 3, 0x61115, R"("interfaceId":1026,"auxiliaryInfo":{"online":0})"},
};

void PrintTo(const matrix_case_stru_t &st_case, std::ostream *p_out) { *p_out << st_case.p_name; }

class MatrixReport : public InterfaceTest, public ::testing::WithParamInterface<matrix_case_stru_t> {};

}  // namespace

TEST_P(MatrixReport, UpdatesTheSignalPresenceWithoutAutomationEvents) {
    const matrix_case_stru_t &st_case = GetParam();
    start_interfaces();
    {
        Device &dev = Device::get_instance();
        std::lock_guard<std::mutex> guard(dev.st_subcard_info_lock);
        // The card has to be online before the report is sent, or its ports would not be there to
        // update.
        ASSERT_EQ(Interface::get_instance().interface_online(MATRIX_SLOT, INTERFACE_MATRIX_MODELID), 0);
    }
    // Bringing the card online pushes these same codes, so they are cleared before the report;
    // otherwise the wait could end on an old push.
    node_pushes_clear();
    size_t n_from = log_text().size();
    report(REPORT_IO_STATE, io_state_bytes(MATRIX_SLOT, st_case.n_connector, st_case.n_state));
    ASSERT_TRUE(wait_pushes(st_case.n_code, 1));
    std::string str_get = st_case.n_code == 0x63701
                              ? route(Interface::get_audio_intf_state, R"({"audioId":1024})")
                              : route(Interface::get_video_actual_intf_list, R"({"interfaceId":1026})");
    EXPECT_NE(str_get.find(st_case.p_get), std::string::npos) << str_get;
    // The audio push is compared in full with the raw level. Of the video push only the first 17
    // characters are compared, up to the first digit of the id, as the rest is covered by the GET
    // above.
    std::string str_push = node_pushes_of(st_case.n_code)[0];
    if (st_case.n_code == 0x63701)
        EXPECT_EQ(str_push, R"([{"audioId":1024,"state":)" + std::to_string(st_case.n_state) + "}]");
    else
        EXPECT_EQ(str_push.substr(0, 17), R"([{"interfaceId":1)") << str_push;
    EXPECT_TRUE(node_pushes_of(0x63203).empty());
    // Both hand-over lines contain "take io", so this one search excludes the trigger lists and
    // the IO triggers for any port id.
    EXPECT_EQ(log_text().find("take io", n_from), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Matrix, MatrixReport, ::testing::ValuesIn(g_matrix_cases),
                         [](const ::testing::TestParamInfo<matrix_case_stru_t> &info) {
                             return std::string(info.param.p_name);
                         });

TEST_F(InterfaceTest, MatrixCardLoadReadsPresenceAndFallsBackWithoutConnectorAnswers) {
    // Input 1 carries a signal; the connector requests of slot 4 answer nothing.
    ApiIoStatePb st_high;
    st_high.set_state(IO_STATE_HIGH);
    start_interfaces("rule 0x30101 slot=4\n");
    // The rule is set after start-up but before the card comes online, because loading the card is
    // what reads the presence. It names no slot or port, which is why audio 1024 and video 1029
    // both come out as 1.
    control("rule 0x30506 data=" + node_hex(st_high.SerializeAsString()));
    node_pushes_clear();
    {
        Device &dev = Device::get_instance();
        std::lock_guard<std::mutex> guard(dev.st_subcard_info_lock);
        ASSERT_EQ(Interface::get_instance().interface_online(MATRIX_SLOT, INTERFACE_MATRIX_MODELID), 0);
    }
    // The refresh runs before the record joins the list: its pushes are empty.
    std::vector<std::string> arr_video = node_pushes_of(0x61115);
    // This is an ASSERT because the first element is read next.
    ASSERT_GE(arr_video.size(), 6u);
    EXPECT_EQ(arr_video[0], "[]");
    // The audio push has its content even during the load, unlike the video push, whose list is
    // still empty at that point.
    EXPECT_EQ(node_pushes_of(0x63701)[0], R"([{"audioId":1024,"state":1}])");
    std::string str_get = route(Interface::get_video_actual_intf_list, R"({"interfaceId":1029})");
    // The timing is filled in although the connector requests got no answer, so these are the
    // fallback values. The totals include the part not listed: 4400 - 3840 - 176 - 88 leaves 296
    // horizontally, and 2250 - 2160 - 8 - 10 leaves 72 vertically.
    EXPECT_EQ(str_get,
              R"({"data":[{"interfaceId":1029,"auxiliaryInfo":{"online":1},)"
              R"("actualThumbTiming":{"interlaced":0,"frame":6000,"width":3840,"height":2160},)"
              R"("actualTiming":{"interlaced":0,"refresh":6000,)"
              R"("horizontal":{"addTime":3840,"frontPorch":176,"sync":88,"syncPolarity":1,"totalTime":4400},)"
              R"("vertical":{"addTime":2160,"frontPorch":8,"sync":10,"syncPolarity":1,"totalTime":2250}},)"
              R"("hdcp":{"actual":0},"colorSpace":{"actual":0},"colorDepth":{"actual":0},"colorRange":{"actual":0},)"
              R"("colorGamut":{"actual":0},"colorDynamicRange":{"actual":0},"smpteMapping":{"actual":0},)"
              R"("metadata":[{"type":0,"para":0}]}],"code":0,"message":"ok"})");
    // The stored type follows the connector; the file holds it once saved.
    Interface &intf = Interface::get_instance();
    {
        std::lock_guard<std::mutex> guard(intf.interface_operation_lock);
        interface_info_t *p_slot = intf.find_slot(MATRIX_SLOT);
        ASSERT_NE(p_slot, nullptr);
        // The types differ between ports of the same card, 2 at index 3 and 4 at index 4. The
        // default of 0 makes a missing key fail the check.
        EXPECT_EQ(json_number(p_slot->video_info[3].p_json, "interfaceType", 0), 2);
        EXPECT_EQ(json_number(p_slot->video_info[4].p_json, "interfaceType", 0), 4);
        EXPECT_EQ(json_number(p_slot->video_info[4].p_json, "cap", 0), 2);
    }
}

TEST_F(InterfaceTest, AudioListsFollowTheCardStatus) {
    start_interfaces();
    {
        Device &dev = Device::get_instance();
        std::lock_guard<std::mutex> guard(dev.st_subcard_info_lock);
        ASSERT_EQ(Interface::get_instance().interface_online(MATRIX_SLOT, INTERFACE_MATRIX_MODELID), 0);
    }
    // Slot 4 is not in the sub-card list: listed.
    EXPECT_EQ(route(Interface::get_audio_intf_list, R"({"audioId":1024})"),
              R"({"data":{"list":[{"audioId":1024,"audioIdObj":{"nodeId":0,"slotId":4,"index":0},)"
              R"("info":{"workMode":0,"state":0},"name":"AUDIO1"}],"count":0,"page":0,"totalCount":0,"totalPage":0},)"
              R"("code":0,"message":"ok"})");
    // An empty body asks for all audio ports, and the card has two. The quotes in the search text
    // keep "audioIdObj" from being counted.
    EXPECT_EQ(text_count(route(Interface::get_audio_intf_state, ""), R"("audioId")"), 2);
    {
        Device &dev = Device::get_instance();
        std::lock_guard<std::mutex> guard(dev.st_subcard_info_lock);
        device_info_stru_t st_card;
        // The slot number ties this entry to the card already loaded. Nothing else about the card
        // changes, so its new status alone explains the empty answers below.
        st_card.n_slot = MATRIX_SLOT;
        st_card.n_modelid = INTERFACE_MATRIX_MODELID;
        st_card.e_status = ONLINE_ERROR;
        dev.subcard_info.push_back(st_card);
    }
    // A card in the list with an error status has its ports left out. The answer is an empty list
    // with code 0, not an error, and the video route behaves the same for a port asked for by id.
    EXPECT_EQ(route(Interface::get_audio_intf_state, ""), R"({"data":[],"code":0,"message":"ok"})");
    EXPECT_EQ(route(Interface::get_video_actual_intf_list, R"({"interfaceId":1024})"),
              R"({"data":[],"code":0,"message":"ok"})");
}
