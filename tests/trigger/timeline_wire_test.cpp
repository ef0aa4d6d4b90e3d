// Timelines over the wire: the real centrald in a scratch board tree with
// stored events and timelines, the control route over curl, the network
// sends at the simulated device-SDK service and the pushes at a WebSocket
// client on the report port.
#include "interface_wire_fixture.h"
#include "trigger.h"

namespace {

class TimelineWire : public InterfaceWire {
  protected:
    void store(const char *p_rel, const std::string &str_json) {
        std::filesystem::create_directories(std::filesystem::path(str_root + p_rel).parent_path());
        write_file(str_root + p_rel, str_json);
    }
};

}  // namespace

TEST_F(TimelineWire, ControlRunsTheListWithItsDelayAndPushesEachStep) {
    store("/userdata/iot/conf/event/event_list.json",
          R"([{"eventId":1,"eventPara":{"type":0,"portId":257,"portMode":0,"dataType":1,"eventData":"AQ=="}},)"
          R"({"eventId":2,"eventPara":{"type":4,"portMode":1500}},)"
          R"({"eventId":3,"eventPara":{"type":0,"portId":257,"portMode":0,"dataType":1,"eventData":"Ag=="}},)"
          R"({"eventId":4,"eventPara":{"type":2,"portMode":1,"paraInfo":{"para1":"10.0.0.9","para2":"7001"},"eventData":"Aw=="}}])");
    store("/userdata/iot/conf/trigger/timeline_list.json",
          R"([{"timelineId":1,"vid":-1,"cost":2,"timePoint":[{"time":0,"timeSeq":0,"eventList":[)"
          R"({"eventSeq":0,"eventId":1,"eventName":"one","eventDesc":"first"},{"eventSeq":1,"eventId":2},)"
          R"({"eventSeq":2,"eventId":3,"eventName":"two","eventDesc":"second"},)"
          R"({"eventSeq":3,"eventId":4,"eventName":"net","eventDesc":"third"}]}]}])");
    start();
    EXPECT_EQ(http("POST", "centralctrl/timeline_ctl", R"([{"timelineId":1,"type":1}])"),
              R"({"data":{},"code":0,"message":"ok"})");
    ASSERT_TRUE(wait_until([&] { return sim_requests_of(str_record, SOCKET_NET_SEND).size() >= 1; },
                           std::chrono::seconds(30)));
    // Two serial sends 1,500 ms apart at the simulator.
    std::vector<sim_record_stru_t> arr_sends = sim_requests_of(str_record, SOCKET_UART_SEND);
    ASSERT_EQ(arr_sends.size(), 2u);
    // (the runner keeps a delay's end in whole milliseconds: up to 1 ms short)
    int64_t n_gap_us = arr_sends[1].n_us - arr_sends[0].n_us;
    EXPECT_GE(n_gap_us, 1499 * 1000);
    EXPECT_LT(n_gap_us, 2500 * 1000);
    EXPECT_NE(protoc_decode("ApiUartDataPb", arr_sends[1].str_data).find(R"(data: "\002")"), std::string::npos);
    EXPECT_NE(protoc_decode("ApiNetDataPb", sim_requests_of(str_record, SOCKET_NET_SEND)[0].str_data).find("portNum: 7001"),
              std::string::npos);

    ASSERT_TRUE(wait_ws(REPORT_TIMELINE_STATE, 4));
    std::vector<std::string> arr_states = ws_pushes(REPORT_TIMELINE_STATE);
    EXPECT_EQ(arr_states[0], R"([{"nowTime":0,"state":1,"timelineId":1,"timelineState":1}])");
    EXPECT_EQ(arr_states[1], R"([{"nowTime":0,"state":1,"timelineId":1,"timelineState":0}])");
    EXPECT_EQ(arr_states[2], R"([{"nowTime":0,"state":1,"timelineId":1,"timelineState":1}])");
    EXPECT_EQ(arr_states[3], R"([{"nowTime":2,"state":0,"timelineId":1,"timelineState":1}])");
    EXPECT_EQ(ws_pushes(REPORT_TIMELINE_EVENT),
              (std::vector<std::string>{R"({"eventDesc":"first","eventName":"one","eventState":0,"timelineId":1})",
                                        R"({"eventDesc":"second","eventName":"two","eventState":0,"timelineId":1})",
                                        R"({"eventDesc":"third","eventName":"net","eventState":0,"timelineId":1})"}));
    // Stopped at its end: a stop is refused, a restart accepted.
    EXPECT_EQ(http("POST", "centralctrl/timeline_ctl", R"([{"timelineId":1,"type":0}])"),
              R"({"data":{},"code":-3,"message":"ok"})");
    EXPECT_EQ(http("POST", "centralctrl/timeline_ctl", R"([{"timelineId":1,"type":3},{"timelineId":1,"type":0}])"),
              R"({"data":{},"code":0,"message":"ok"})");
}
