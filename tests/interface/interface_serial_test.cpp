// Serial ports against the simulated device-SDK service: settings applied
// (decoded with protoc) and stored, refusals that change nothing, sends and
// their state pushes, received data pushed and handed on.
#include <mutex>

#include "dcs_central_ctrl.pb.h"
#include "device.h"
#include "interface.h"
#include "interface_test_util.h"
#include "test_board.h"

namespace {

// A port id is slot * 256 + connector, here 1 * 256 + 1 = 257. The card in slot 1 has four ports,
// so its ids run from 256 to 259.
constexpr uint32_t COM_1_1 = 257;  // slot 1, connector 1

// The two literals join into one body. Tests compare the resulting push with this text byte for
// byte, and the expected rate, bits, name and stored time-out are spelled out again in the checks,
// so a change here must be made there too.
const std::string CONFIG_115200 =
    R"([{"comId":257,"seqId":"a","config":{"workMode":0,"rate":115200,"dataBit":3,"stopBit":2,"parityBit":2},)"
    R"("name":"Projector","isSlave":1,"timeOut":500}])";

// The outer commState is an object and the inner one a number. commDir is 0 for a send and 1 for
// received data; commState is 1 while busy and 0 afterwards. Callers compare the whole text, so
// key order and spacing count.
std::string state_push(uint32_t n_id, int n_dir, int n_state) {
    return R"([{"comId":)" + std::to_string(n_id) + R"(,"commState":{"commDir":)" + std::to_string(n_dir) +
           R"(,"commState":)" + std::to_string(n_state) + "}}]";
}

}  // namespace

TEST_F(InterfaceTest, StartUpAppliesEverySerialPortWithTimeout150) {
    start_interfaces();
    // node 100 (2 ports), card 1 (4 ports), card 3 (1 port)
    ASSERT_EQ(requests_of(SOCKET_UART_SET).size(), 7u);
    // Index 0 is the first request sent, so this also pins that the node's own slot 100 is applied
    // before the cards.
    std::string str_first = decoded(SOCKET_UART_SET, "ApiUartInfoPb", 0);
    EXPECT_NE(str_first.find("slot: 100"), std::string::npos) << str_first;
    EXPECT_NE(str_first.find("boundRate: 9600"), std::string::npos) << str_first;
    EXPECT_NE(str_first.find("dataBit: UART_DATA_8_BIT"), std::string::npos) << str_first;
    EXPECT_NE(str_first.find("timeout: 150"), std::string::npos) << str_first;
    EXPECT_EQ(requests_of(SOCKET_CAN_SET).size(), 2u);
}

TEST_F(InterfaceTest, ComConfigAppliesStoresAndPushesTheRequest) {
    start_interfaces();
    // Start-up has already sent seven settings requests, so this count doubles as the index of the
    // first request the route causes.
    size_t n_before = requests_of(SOCKET_UART_SET).size();
    EXPECT_EQ(route(Interface::put_com_config, CONFIG_115200), R"({"data":[{"seqId":"a","code":0}],"code":0,"message":"ok"})");
    ASSERT_EQ(requests_of(SOCKET_UART_SET).size(), n_before + 1);
    std::string str_set = decoded(SOCKET_UART_SET, "ApiUartInfoPb", n_before);
    // The newline after slot and connector ends the number; without it "slot: 1" would also match
    // "slot: 100". The body's dataBit 3, stopBit 2 and parityBit 2 must arrive as 8 data bits, 2
    // stop bits and even parity, while its timeOut of 500 goes out as 150.
    for (const char *p_want : {"slot: 1\n", "connector: 1\n", "boundRate: 115200", "dataBit: UART_DATA_8_BIT",
                               "stopBit: UART_STOP_2_BIT", "parityBit: UART_PARITY_EVEN", "isSlave: true",
                               "timeout: 150"}) {
        EXPECT_NE(str_set.find(p_want), std::string::npos) << p_want << " in\n" << str_set;
    }
    std::string str_file = file(1, 29301);
    EXPECT_EQ(jq(".com_info[1]|[.rate,.stopbit,.paritybit,.isslave,.timeout,.name]", str_file),
              R"([115200,2,2,1,500,"Projector"])");
    // The backup holds the contents from before this store, hence still the default 9600 while the
    // main file has 115200.
    EXPECT_EQ(jq(".com_info[1].rate", str_file + ".bak"), "9600");
    EXPECT_EQ(node_pushes_of(0x63101), std::vector<std::string>{CONFIG_115200});
    // The push is the body exactly as it came.
    const std::string str_spaced = "[ ]\n";
    // An empty array is a valid request: it yields no results and code 0, and is still pushed.
    EXPECT_EQ(route(Interface::put_com_config, str_spaced), R"({"data":[],"code":0,"message":"ok"})");
    EXPECT_EQ(node_pushes_of(0x63101).back(), str_spaced);
    // The list shows the stored settings ("timeOut" as stored, not the 150 sent).
    std::string str_list = route(Interface::get_com_list, R"({"comId":257})");
    EXPECT_NE(str_list.find(R"("config":{"workMode":0,"rate":115200,"dataBit":3,"stopBit":2,"parityBit":2},)"
                            R"("name":"Projector","isSlave":1,"timeOut":500)"),
              std::string::npos)
        << str_list;
}

TEST_F(InterfaceTest, ComConfigRefusedByTheHardwareKeepsTheOldSettings) {
    start_interfaces("rule 0x30501 err=-7");
    // The service's own error becomes both the entry's code and the overall code.
    EXPECT_EQ(route(Interface::put_com_config, CONFIG_115200), R"({"data":[{"seqId":"a","code":-7}],"code":-7,"message":"ok"})");
    EXPECT_EQ(jq(".com_info[1].rate", file(1, 29301)), "9600");
    std::string str_list = route(Interface::get_com_list, R"({"comId":257})");
    EXPECT_NE(str_list.find(R"("rate":9600)"), std::string::npos) << str_list;
    EXPECT_NE(str_list.find(R"("name":"COM2")"), std::string::npos) << str_list;
}

// The second entry has no name and stops the run with -5. The entry before it stays applied, and
// the one after it is never sent although its result reads 0, so a 0 in data does not show that an
// entry was applied; the overall code has to be read too.
TEST_F(InterfaceTest, ComConfigStopsAtAMalformedEntryBeforeItChangesAnything) {
    start_interfaces();
    size_t n_before = requests_of(SOCKET_UART_SET).size();
    const std::string str_body =
        R"([{"comId":256,"seqId":"ok","config":{"rate":19200},"name":"A"},)"
        R"({"comId":258,"seqId":"no-name","config":{"rate":38400}},)"
        R"({"comId":259,"seqId":"later","config":{"rate":57600},"name":"C"}])";
    int32_t n_ret = 0;
    EXPECT_EQ(route(Interface::put_com_config, str_body, &n_ret),
              R"({"data":[{"seqId":"ok","code":0},{"seqId":"no-name","code":-5},{"seqId":"later","code":0}],)"
              R"("code":-5,"message":"ok"})");
    EXPECT_EQ(n_ret, -5);
    EXPECT_EQ(requests_of(SOCKET_UART_SET).size(), n_before + 1);
    // The configuration push carries the whole body, so a request that fails part way pushes
    // nothing, even though port 256 did change.
    EXPECT_TRUE(node_pushes_of(0x63101).empty());
    std::string str_list = route(Interface::get_com_list, R"({"comId":258})");
    EXPECT_NE(str_list.find(R"("rate":9600)"), std::string::npos) << str_list;
    // Only connector 0 took its new rate; connector 3, asked for 57600, keeps 9600.
    EXPECT_EQ(jq("[.com_info[].rate]", file(1, 29301)), "[19200,9600,9600,9600]");
}

TEST_F(InterfaceTest, ComConfigOnAPortAlreadyInDmxModeChangesNothing) {
    start_interfaces();
    route(Interface::put_com_config, R"([{"comId":257,"config":{"workMode":1,"rate":250000},"name":"DMX"}])");
    // Counted after the switch to DMX, so that only the second request is measured. That one is
    // answered 0, yet its rate 9600 and name "Y" are dropped.
    size_t n_before = requests_of(SOCKET_UART_SET).size();
    EXPECT_EQ(route(Interface::put_com_config, R"([{"comId":257,"seqId":"x","config":{"workMode":1,"rate":9600},"name":"Y"}])"),
              R"({"data":[{"seqId":"x","code":0}],"code":0,"message":"ok"})");
    EXPECT_EQ(requests_of(SOCKET_UART_SET).size(), n_before);
    EXPECT_EQ(jq(".com_info[1]|[.workmode,.rate,.name]", file(1, 29301)), R"([1,250000,"DMX"])");
}

namespace {

struct send_case_stru_t {
    const char *p_name;
    const char *p_scenario;
    uint32_t n_workmode;  // set first with com-config
    const char *p_body;
    const char *p_answer;
    // True when the request reached the simulated service, whatever came back: the refused and the
    // timed-out case are both true.
    bool b_sent;
    const char *p_polling;  // pollingTime in the request, null: none
};

// "AQL/" is base64 for the bytes 01 02 FF. Id 999 is slot 3, connector 231 (3 * 256 + 231), a port
// that card does not have, so it gives -3, as does asking for DMX on a plain port. Missing data
// gives -5.
const send_case_stru_t g_sends[] = {
    {"Sent", "", 0, R"([{"comId":257,"seqId":"s","dataString":"AQL/"}])",
     R"({"data":[{"code":0,"seqId":"s"}],"code":0,"message":"ok"})", true, nullptr},
    {"NoData", "", 0, R"([{"comId":257,"seqId":"s"}])", R"({"data":[{"code":-5,"seqId":"s"}],"code":-5,"message":"ok"})",
     false, nullptr},
    {"DmxAskedOnPlainPort", "", 0, R"([{"comId":257,"dataString":"AQL/","portMode":1}])",
     R"({"data":[{"code":-3}],"code":-3,"message":"ok"})", false, nullptr},
    {"DmxPortPolls", "", 1, R"([{"comId":257,"dataString":"AQL/"}])", R"({"data":[{"code":0}],"code":0,"message":"ok"})",
     true, "pollingTime: 200"},
    {"RefusedBySdk", "rule 0x30502 err=-9", 0, R"([{"comId":257,"dataString":"AQL/"}])",
     R"({"data":[{"code":-9}],"code":-9,"message":"ok"})", true, nullptr},
    {"TimedOut", "rule 0x30502 silent=1", 0, R"([{"comId":257,"dataString":"AQL/"}])",
     R"({"data":[{"code":-4001}],"code":-4001,"message":"ok"})", true, nullptr},
    {"UnknownPort", "", 0, R"([{"comId":999,"dataString":"AQL/"}])", R"({"data":[{"code":-3}],"code":-3,"message":"ok"})",
     false, nullptr},
};

class ComSend : public InterfaceTest, public ::testing::WithParamInterface<send_case_stru_t> {};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// struct. Without it a failing case would be printed as raw bytes.
void PrintTo(const send_case_stru_t &st_case, std::ostream *p_out) { *p_out << st_case.p_name; }

}  // namespace

TEST_P(ComSend, AnswersPerEntryAndPushesBusyOnlyAroundASend) {
    const send_case_stru_t &st_case = GetParam();
    start_interfaces(st_case.p_scenario);
    if (st_case.n_workmode == 1)
        route(Interface::put_com_config, R"([{"comId":257,"config":{"workMode":1},"name":"DMX"}])");
    // Drops what start-up and com-config pushed, so the states checked below belong to the send
    // alone.
    node_pushes_clear();
    EXPECT_EQ(route(Interface::put_com_send, st_case.p_body), st_case.p_answer);
    std::vector<node_request_stru_t> arr_sends = requests_of(SOCKET_UART_SEND);
    // This has to be an ASSERT, because the first element is read further down.
    ASSERT_EQ(arr_sends.size(), st_case.b_sent ? 1u : 0u);
    std::vector<std::string> arr_states = node_pushes_of(0x63104);
    if (!st_case.b_sent) {
        EXPECT_TRUE(arr_states.empty());
        return;
    }
    std::string str_send = protoc_decode("ApiUartDataPb", arr_sends[0].str_data);
    // protoc prints unprintable bytes in octal, so FF shows as \377.
    EXPECT_NE(str_send.find(R"(data: "\001\002\377")"), std::string::npos) << str_send;
    // Only the presence of the field is compared: a port in DMX mode sends it, a plain port does
    // not.
    EXPECT_EQ(str_send.find("pollingTime") != std::string::npos, st_case.p_polling != nullptr) << str_send;
    // The idle state must follow the busy one even after an error or a time-out, or clients would
    // see the port busy for good.
    EXPECT_EQ(arr_states, (std::vector<std::string>{state_push(COM_1_1, 0, 1), state_push(COM_1_1, 0, 0)}));
}

INSTANTIATE_TEST_SUITE_P(Serial, ComSend, ::testing::ValuesIn(g_sends),
                         [](const ::testing::TestParamInfo<send_case_stru_t> &st_info) {
                             // The name becomes part of the test's name, so each must be unique
                             // and hold only letters, digits and underscores.
                             return std::string(st_info.param.p_name);
                         });

TEST_F(InterfaceTest, RequestsLongerThanTheResultTableAreRefusedBeforeSending) {
    start_interfaces();
    std::string str_body = "[";
    for (int n_i = 0; n_i < 1025; ++n_i)
        str_body += std::string(n_i ? "," : "") + R"({"comId":257,"dataString":"AQ=="})";
    str_body += "]";
    // The request is refused as a whole: data is empty instead of holding one result per entry.
    EXPECT_EQ(route(Interface::put_com_send, str_body), R"({"data":[],"code":-3,"message":"ok"})");
    EXPECT_TRUE(requests_of(SOCKET_UART_SEND).empty());
    // A body that does not parse gets an empty answer, unlike the valid empty array below.
    EXPECT_EQ(route(Interface::put_com_send, "not json"), "");
    EXPECT_EQ(route(Interface::put_com_send, "[]"), R"({"data":[],"code":0,"message":"ok"})");
}

TEST_F(InterfaceTest, ReceivedDataIsPushedBetweenTheReceiveStates) {
    start_interfaces();
    EXPECT_EQ(route(Interface::get_com_read, R"({"comId":257})"),
              R"({"data":[{"comId":257,"dataMode":0,"dataString":"test","state":0}],"code":0,"message":"ok"})");
    // The pushes are counted and read by index below, so an earlier one left in the list would
    // shift them.
    node_pushes_clear();
    ApiUartDataPb st_data;
    st_data.mutable_interface()->set_slot(1);
    st_data.mutable_interface()->set_connector(1);
    // The explicit length keeps exactly two bytes, 10 and 20 hex, which are "ECA=" in base64.
    st_data.set_data(std::string("\x10\x20", 2));
    report(REPORT_UART_DATA, st_data.SerializeAsString());
    // The closing state is the last of the three pushes, so once two state pushes are in, the data
    // push between them is in as well.
    ASSERT_TRUE(wait_pushes(0x63104, 2));
    std::vector<node_push_stru_t> arr_pushes = node_pushes();
    ASSERT_EQ(arr_pushes.size(), 3u);
    EXPECT_EQ(arr_pushes[0].str_text, state_push(COM_1_1, 1, 1));
    EXPECT_EQ(arr_pushes[1].n_code, 0x63103u);
    EXPECT_EQ(arr_pushes[1].str_text, R"([{"comId":257,"dataMode":1,"dataString":"ECA=","state":1}])");
    EXPECT_EQ(arr_pushes[2].str_text, state_push(COM_1_1, 1, 0));
    // Receiving changes the state to 1, but the read route keeps answering "test"; the received
    // bytes reach clients through the push alone.
    EXPECT_EQ(route(Interface::get_com_read, R"({"comId":257})"),
              R"({"data":[{"comId":257,"dataMode":0,"dataString":"test","state":1}],"code":0,"message":"ok"})");
    EXPECT_EQ(route(Interface::get_com_state, R"({"comId":257})"),
              R"({"data":[{"comId":257,"commState":{"commDir":1,"commState":0}}],"code":0,"message":"ok"})");

    // A port without a record: handed on, nothing pushed.
    node_pushes_clear();
    st_data.mutable_interface()->set_slot(9);
    report(REPORT_UART_DATA, st_data.SerializeAsString());
    report(REPORT_UART_DATA, "\xff\xff garbage");
    // This valid report serves as a marker. Reports are expected to be handled in order, so when
    // its push arrives the unknown slot and the garbage are done with, and a list of exactly one
    // push shows that they pushed nothing.
    st_data.mutable_interface()->set_slot(1);
    st_data.mutable_interface()->set_connector(0);
    report(REPORT_UART_DATA, st_data.SerializeAsString());
    ASSERT_TRUE(wait_pushes(0x63103, 1));
    EXPECT_EQ(node_pushes_of(0x63103), std::vector<std::string>{R"([{"comId":256,"dataMode":1,"dataString":"ECA=","state":1}])"});
}

TEST_F(InterfaceTest, ComListHidesCardsThatAreNotOnline) {
    start_interfaces();
    std::string str_all = route(Interface::get_com_list, "");
    EXPECT_EQ(text_count(str_all, R"("comId":)"), 7);
    {
        Device &dev = Device::get_instance();
        std::lock_guard<std::mutex> guard(dev.st_subcard_info_lock);
        for (device_info_stru_t &st_card : dev.subcard_info) {
            if (st_card.n_slot == 1)
                st_card.e_status = ONLINE_ERROR;
        }
    }
    // Of the seven ports the four of slot 1 drop out, leaving the node's two and the one of card
    // 3.
    EXPECT_EQ(text_count(route(Interface::get_com_list, ""), R"("comId":)"), 3);
    // Asking for a hidden port by its id gives an empty page with code 0, not an error.
    EXPECT_EQ(route(Interface::get_com_list, R"({"comId":257})"),
              R"({"data":{"list":[],"count":0,"page":0,"totalCount":0,"totalPage":0},"code":0,"message":"ok"})");
    // The state routes do not look at the cards.
    EXPECT_EQ(text_count(route(Interface::get_com_state, ""), R"("comId":)"), 7);
}
