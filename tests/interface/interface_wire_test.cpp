// The interfaces over the wire: the real centrald in a scratch board tree
// with the simulated device-SDK service, curl on the API port and a
// WebSocket client on the report port.
#include "interface_wire_fixture.h"

// Follows card and data reports from the simulator into the service and out again at the HTTP and
// WebSocket side. The first test writes a slot file before it reports the card online, because the
// stored settings are applied at that moment, and then checks that the ports go away with the
// card. The second sends and receives serial and CAN data, which is base64 text in the JSON and
// raw bytes in the simulator's messages. Reports take effect after they are sent, so results are
// polled for.
TEST_F(InterfaceWire, CardOnlineAppliesItsStoredFileAndOfflineRemovesItsPorts) {
    start();
    std::string str_file = slot_file(str_root, 4, 29303);
    write_file(str_file, R"({"com_info":[{"connector":2,"workmode":2,"rate":38400,"databit":3,"stopbit":0,)"
                         R"("paritybit":1,"isslave":1,"timeout":900,"name":"Dimmer"}],)"
                         R"("can_info":[{"connector":0,"workmode":0,"bitrate":125000,"filter":[],"timeout":700,)"
                         R"("isslave":0,"name":"Bus"}]})");
    size_t n_sets = sim_requests_of(str_record, SOCKET_UART_SET).size();
    report(REPORT_DEVICE_CARD_ATTRIB, card_report(4, 29303, ONLINE));
    // The UART count is checked right after this wait, so the test relies on the UART set having
    // been logged by the time the third CAN set is.
    ASSERT_TRUE(wait_until([&] { return sim_requests_of(str_record, SOCKET_CAN_SET).size() >= 3; },
                           std::chrono::seconds(30)));
    std::vector<sim_record_stru_t> arr_uart = sim_requests_of(str_record, SOCKET_UART_SET);
    ASSERT_EQ(arr_uart.size(), n_sets + 1);
    std::string str_uart = protoc_decode("ApiUartInfoPb", arr_uart.back().str_data);
    // Stored numbers arrive as schema values: paritybit 1 as UART_PARITY_ODD, workmode 2 as
    // UART_MODE_MODBUS. The UART timeout of 900 goes out as 150, while the CAN timeout of 700
    // below is unchanged.
    for (const char *p_want : {"slot: 4", "connector: 2", "boundRate: 38400", "parityBit: UART_PARITY_ODD",
                               "isSlave: true", "timeout: 150", "uartMode: UART_MODE_MODBUS"}) {
        EXPECT_NE(str_uart.find(p_want), std::string::npos) << p_want << " in\n" << str_uart;
    }
    std::string str_can = protoc_decode("ApiCanInfoPb", sim_requests_of(str_record, SOCKET_CAN_SET).back().str_data);
    EXPECT_NE(str_can.find("timeout: 700"), std::string::npos) << str_can;
    EXPECT_NE(str_can.find("boundRate: 125000"), std::string::npos) << str_can;

    // Slot 4, connector 2 is 4 * 256 + 2 = 1026.
    std::string str_list = http("GET", "interface/com-list?comId=1026");
    EXPECT_NE(str_list.find(R"("comId":1026,"comIdObj":{"nodeId":0,"slotId":4,"index":2})"), std::string::npos)
        << str_list;
    EXPECT_NE(http("GET", "interface/can-list?canId=1024").find(R"("canId":1024)"), std::string::npos);

    report(REPORT_DEVICE_CARD_ATTRIB, card_report(4, 29303, OFFLINE));
    // Removal is seen by the id no longer occurring anywhere in the answer.
    EXPECT_TRUE(wait_until([&] { return http("GET", "interface/com-state?comId=1026").find("1026") == std::string::npos; },
                           std::chrono::seconds(30)));
    // Asking for a port that is gone is no error: the list is empty and the code is 0.
    EXPECT_EQ(http("GET", "interface/com-list?comId=1026"),
              R"({"data":{"list":[],"count":0,"page":0,"totalCount":0,"totalPage":0},"code":0,"message":"ok"})");
}

TEST_F(InterfaceWire, SendsAndReceivedDataReachTheReportPort) {
    start();
    EXPECT_EQ(http("PUT", "interface/com-send", R"([{"comId":256,"seqId":"q","dataString":"SGk="}])"),
              R"({"data":[{"code":0,"seqId":"q"}],"code":0,"message":"ok"})");
    ASSERT_TRUE(wait_ws(0x63104, 2));
    // One send gives two pushes, commState 1 and then 0, and the comparison fixes their order.
    EXPECT_EQ(ws_pushes(0x63104), (std::vector<std::string>{R"([{"comId":256,"commState":{"commDir":0,"commState":1}}])",
                                                           R"([{"comId":256,"commState":{"commDir":0,"commState":0}}])"}));
    std::vector<sim_record_stru_t> arr_sends = sim_requests_of(str_record, SOCKET_UART_SEND);
    ASSERT_EQ(arr_sends.size(), 1u);
    // The base64 text of the request has been decoded on the way: the card gets the two bytes
    // "Hi".
    EXPECT_NE(protoc_decode("ApiUartDataPb", arr_sends[0].str_data).find(R"(data: "Hi")"), std::string::npos);

    ApiUartDataPb st_data;
    st_data.mutable_interface()->set_slot(1);
    st_data.mutable_interface()->set_connector(0);
    // The line end must survive: the four bytes come out as b2sNCg==, with carriage return and
    // line feed kept.
    st_data.set_data("ok\r\n");
    report(REPORT_UART_DATA, st_data.SerializeAsString());
    ASSERT_TRUE(wait_ws(0x63103, 1));
    EXPECT_EQ(ws_pushes(0x63103)[0], R"([{"comId":256,"dataMode":1,"dataString":"b2sNCg==","state":1}])");

    EXPECT_EQ(http("PUT", "interface/can-send", R"([{"canId":768,"frameType":0,"dstId":5,"dataMode":3,"dataString":"AQ=="}])"),
              R"({"data":[{"code":0}],"code":0,"message":"ok"})");
    ApiCanDataPb st_frame;
    // The connector is left unset and reads as 0, so the frame belongs to port 3 * 256 = 768.
    st_frame.mutable_interface()->set_slot(3);
    // Hexadecimal 55 is the dstId 85 in the push.
    st_frame.set_stdid(0x55);
    st_frame.set_data("\x7f");
    report(REPORT_CAN_DATA, st_frame.SerializeAsString());
    ASSERT_TRUE(wait_ws(0x63503, 1));
    EXPECT_EQ(ws_pushes(0x63503)[0],
              R"([{"canId":768,"state":1,"frameType":0,"dstId":85,"dataMode":3,"dataString":"fw=="}])");
    // A read answers plain text with dataMode 0, whereas the received data above was pushed as
    // base64 with dataMode 1.
    EXPECT_EQ(http("GET", "interface/com-read?comId=256"),
              R"({"data":[{"comId":256,"dataMode":0,"dataString":"test","state":1}],"code":0,"message":"ok"})");
}
