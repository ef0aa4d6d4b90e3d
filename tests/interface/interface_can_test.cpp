// CAN ports against the simulated device-SDK service: filters and time-out
// applied and stored, frames sent, received frames pushed with their frame
// code and identifier.
#include "dcs_central_ctrl.pb.h"
#include "interface.h"
#include "interface_test_util.h"
#include "test_board.h"

namespace {

// The id packs slot and connector as slot * 256 + connector, so 769 is 3 * 256 + 1: slot 3,
// connector 1. Two tests send this same body, once accepted and once refused, so what they find
// stored differs by the device's answer alone.
const std::string CONFIG_FILTERED =
    R"([{"canId":769,"seqId":"c","portInfo":{"workMode":1,"bitRate":250000,"timeOut":500,)"
    R"("filter":[{"index":1,"enable":1,"filterMode":3,"filterReg":291,"maskReg":2047}]},"name":"Bus","isSlave":0}])";

}  // namespace

TEST_F(InterfaceTest, CanConfigSendsFiltersAndTheStoredTimeout) {
    start_interfaces();
    // The count is taken before the PUT, so that decoding starts behind the CAN settings that
    // start-up may have sent already.
    size_t n_before = requests_of(SOCKET_CAN_SET).size();
    EXPECT_EQ(route(Interface::put_can_config, CONFIG_FILTERED), R"({"data":[{"seqId":"c","code":0}],"code":0,"message":"ok"})");
    std::string str_set = decoded(SOCKET_CAN_SET, "ApiCanInfoPb", n_before);
    for (const char *p_want : {"workMode: CAN_LOOP", "boundRate: 250000", "timeout: 500", "index: 1",
                               "mode: CAN_FILTER_32B_MASK", "reg: 291", "maskReg: 2047"}) {
        EXPECT_NE(str_set.find(p_want), std::string::npos) << p_want << " in\n" << str_set;
    }
    // The file uses its own lower-case key names, such as "timeout" for "timeOut", and the values
    // have to survive that renaming. Filter mode 3 stays a number here but goes to the device as
    // CAN_FILTER_32B_MASK.
    EXPECT_EQ(jq(".can_info[1]|[.workmode,.bitrate,.timeout,.name,.filter]", file(3, 29303)),
              R"([1,250000,500,"Bus",[{"index":1,"enable":1,"filtermode":3,"filterreg":291,"maskreg":2047}]])");
    EXPECT_TRUE(node_pushes_of(0x63101).empty());

    // Without "filter" the stored filters are cleared.
    route(Interface::put_can_config, R"([{"canId":769,"portInfo":{"workMode":0,"bitRate":125000},"name":"Bus"}])");
    EXPECT_EQ(jq(".can_info[1].filter", file(3, 29303)), "[]");
    // The second PUT gave no "timeOut" either, yet the 500 of the first one has to stay. A missing
    // time-out is kept while a missing filter list is emptied.
    std::string str_list = route(Interface::get_can_list, R"({"canId":769})");
    EXPECT_NE(str_list.find(R"("portInfo":{"workMode":0,"bitRate":125000,"filter":[],"timeOut":500})"),
              std::string::npos)
        << str_list;
}

TEST_F(InterfaceTest, CanConfigRefusedKeepsTheOldSettingsAndBadBodiesChangeNothing) {
    start_interfaces("rule 0x30503 err=-4");
    // The device's code shows up both in the item and as the overall code, while the message stays
    // "ok". Callers have to look at the code.
    EXPECT_EQ(route(Interface::put_can_config, CONFIG_FILTERED), R"({"data":[{"seqId":"c","code":-4}],"code":-4,"message":"ok"})");
    // 500000 is the rate from before the PUT, not the 250000 it asked for. The file is checked
    // here and the list route below, so neither may take over refused settings.
    EXPECT_EQ(jq(".can_info[1].bitrate", file(3, 29303)), "500000");
    std::string str_list = route(Interface::get_can_list, R"({"canId":769})");
    EXPECT_NE(str_list.find(R"("bitRate":500000)"), std::string::npos) << str_list;
    // A body that does not parse counts as an empty list of items, so the answer is code 0 with no
    // data.
    EXPECT_EQ(route(Interface::put_can_config, "{oops"), R"({"data":[],"code":0,"message":"ok"})");
    // Starting from 0 makes sure that the -5 checked below was put there by the route.
    int32_t n_ret = 0;
    EXPECT_EQ(route(Interface::put_can_config, R"([{"canId":769,"seqId":"n","name":"x"}])", &n_ret),
              R"({"data":[{"seqId":"n","code":-5}],"code":-5,"message":"ok"})");
    EXPECT_EQ(n_ret, -5);
}

TEST_F(InterfaceTest, CanSendBuildsTheFrameAndKeepsTheDataMode) {
    start_interfaces();
    node_pushes_clear();
    // "3q0=" is base64 for the bytes DE AD, which the protobuf text prints in octal as \336\255.
    // The request names no frame format: the frame goes out as extended, with 291 in both
    // identifier fields.
    EXPECT_EQ(route(Interface::put_can_send,
                    R"([{"canId":769,"seqId":"f","frameType":1,"dstId":291,"dataMode":2,"dataString":"3q0="}])"),
              R"({"data":[{"code":0,"seqId":"f"}],"code":0,"message":"ok"})");
    std::string str_send = decoded(SOCKET_CAN_SEND, "ApiCanDataPb");
    for (const char *p_want : {"frameFormat: CAN_FRAME_EXPAND", "frameType: CAN_FRAME_REMOTE", "stdId: 291",
                               "extId: 291", R"(data: "\336\255")"}) {
        EXPECT_NE(str_send.find(p_want), std::string::npos) << p_want << " in\n" << str_send;
    }
    // Direction 0 is sending. State 1 opens the transfer and state 0 closes it, and the vector
    // comparison fixes that order.
    EXPECT_EQ(node_pushes_of(0x63504),
              (std::vector<std::string>{R"([{"canId":769,"commState":{"commDir":0,"commState":1}}])",
                                        R"([{"canId":769,"commState":{"commDir":0,"commState":0}}])"}));
    // The data mode comes from the send above, but the data string is "test" and not the "3q0="
    // that was sent.
    EXPECT_EQ(route(Interface::get_can_read, R"({"canId":769})"),
              R"({"data":[{"canId":769,"dataMode":2,"dataString":"test","state":0}],"code":0,"message":"ok"})");

    // No data: refused without a state push.
    node_pushes_clear();
    EXPECT_EQ(route(Interface::put_can_send, R"([{"canId":769,"frameType":0}])"),
              R"({"data":[{"code":-3}],"code":-3,"message":"ok"})");
    EXPECT_TRUE(node_pushes_of(0x63504).empty());
    EXPECT_EQ(route(Interface::put_can_send, "nope"), R"({"data":[],"code":0,"message":"ok"})");
}

namespace {

// The format, type and two identifiers go into the reported frame; n_code and n_dst are what the
// push has to show for them.
struct frame_case_stru_t {
    const char *p_name;
    uint32_t n_format;
    uint32_t n_type;
    uint32_t n_std;
    uint32_t n_ext;
    uint32_t n_code;
    uint32_t n_dst;
};

// For the known formats the code is format * 2 + type, so extended remote gives 3. A standard
// frame's identifier is n_std; an extended one is n_ext shifted left by 11 bits plus n_std: 0x4
// gives 0x2000, with 0x123 that is 0x2123. Bits above 11 in n_std and above 18 in n_ext drop out.
// An unknown format gives 0 for both.
const frame_case_stru_t g_frames[] = {
    {"StandardData", 0, 0, 0x12, 0, 0, 0x12},
    {"StandardRemote", 0, 1, 0x7FF, 0, 1, 2047},
    {"ExtendedData", 1, 0, 0x123, 0x4, 2, 0x2123},
    {"ExtendedRemoteHighBitsDropped", 1, 1, 0xFFF, 0xFFFFF, 3, 0x1FFFFFFF},
    {"UnknownFormat", 2, 0, 5, 5, 0, 0},
};

class CanReceived : public InterfaceTest, public ::testing::WithParamInterface<frame_case_stru_t> {};

// GoogleTest finds this by argument type, so it has to share the namespace of the struct. Failures
// then show the case name instead of raw bytes.
void PrintTo(const frame_case_stru_t &st_case, std::ostream *p_out) { *p_out << st_case.p_name; }

}  // namespace

TEST_P(CanReceived, PushesTheFrameCodeAndIdentifier) {
    const frame_case_stru_t &st_case = GetParam();
    start_interfaces();
    // This send stores data mode 1, which the push for the received frame repeats. Its own two
    // state pushes are cleared next, or they would satisfy the wait below.
    route(Interface::put_can_send, R"([{"canId":769,"dataMode":1,"dataString":"AA=="}])");
    node_pushes_clear();
    ApiCanDataPb st_frame;
    st_frame.mutable_interface()->set_slot(3);
    st_frame.mutable_interface()->set_connector(1);
    st_frame.set_frameformat(static_cast<CanFrameFormatEnum>(st_case.n_format));
    st_frame.set_frametype(static_cast<CanFrameTypeEnum>(st_case.n_type));
    st_frame.set_stdid(st_case.n_std);
    st_frame.set_extid(st_case.n_ext);
    st_frame.set_data("\x01\x02\x03");
    report(REPORT_CAN_DATA, st_frame.SerializeAsString());
    // The second state push closes the reception, and the checks rely on the frame push being out
    // by then.
    ASSERT_TRUE(wait_pushes(0x63504, 2));
    EXPECT_EQ(node_pushes_of(0x63503),
              std::vector<std::string>{R"([{"canId":769,"state":1,"frameType":)" + std::to_string(st_case.n_code) +
                                       R"(,"dstId":)" + std::to_string(st_case.n_dst) +
                                       R"(,"dataMode":1,"dataString":"AQID"}])"});
    // Direction 1 is receiving; otherwise the pair looks like the one for a send.
    EXPECT_EQ(node_pushes_of(0x63504),
              (std::vector<std::string>{R"([{"canId":769,"commState":{"commDir":1,"commState":1}}])",
                                        R"([{"canId":769,"commState":{"commDir":1,"commState":0}}])"}));
}

INSTANTIATE_TEST_SUITE_P(Can, CanReceived, ::testing::ValuesIn(g_frames),
                         [](const ::testing::TestParamInfo<frame_case_stru_t> &st_info) {
                             return std::string(st_info.param.p_name);
                         });
