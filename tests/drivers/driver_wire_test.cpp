// The self-reporting drivers over the wire: the real centrald in a scratch
// board tree with the simulated device-SDK service (scripted devices on its
// ports), curl with the API token on the API port and a WebSocket client on
// the report port. Per driver: binding on a serial port (the matrix also on
// a network connection), one synchronous and one asynchronous command, each
// seen once in the simulator's record and pushed once (0xF0604, without a
// result list), and refusals that send and push nothing. Then the two
// acknowledged text drivers: the scripted device's answer gives the driver's
// result list, synchronously over REST and asynchronously in the push; a
// silent device ends the command at its time-out.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "board_paths.h"
#include "dcs_central_ctrl.pb.h"
#include "dcs_public.pb.h"
#include "mio_json.h"
#include "node_common.h"
#include "order_fake.h"
#include "public.h"
#include "service_wire.h"
#include "test_board.h"
#include "wire_client.h"

namespace {

constexpr uint32_t RESULT_PUSH = 0xF0604;
constexpr uint32_t COM_DATA_PUSH = 0x63103;  // data received on a serial port

std::string bind_serial(const std::string &str_id, uint32_t n_model, uint32_t n_slot, uint32_t n_connector) {
    return R"({"devModelid":)" + std::to_string(n_model) + R"(,"deviceId":")" + str_id +
           R"(","transferInfo":{"type":0,"usr":"","password":"","cascadeId":"1","InterfaceId":)" +
           std::to_string(n_slot * 256 + n_connector) + "}}";
}

std::string bind_net(const std::string &str_id, uint32_t n_model, const std::string &str_ip, uint32_t n_port) {
    return R"({"devModelid":)" + std::to_string(n_model) + R"(,"deviceId":")" + str_id +
           R"(","transferInfo":{"type":3,"usr":"","password":"","cascadeId":"1","ip":")" + str_ip +
           R"(","port":)" + std::to_string(n_port) + "}}";
}

std::string order(const std::string &str_id, const std::string &str_seq, bool b_sync, uint32_t n_cmd_id,
                  const std::string &str_params) {
    return R"([{"deviceId":")" + str_id + R"(","seqId":")" + str_seq + R"(","sync":)" + (b_sync ? "1" : "0") +
           R"(,"cmdInfo":{"cmdType":0,"cmdId":)" + std::to_string(n_cmd_id) + R"(,"reqParaList":)" + str_params +
           "}}]";
}

class DriverWire : public ServiceWire {
protected:
    std::string http(const std::string &str_path, const std::string &str_body) {
        return ServiceWire::http("POST", "centralctrl/" + str_path, str_body);
    }
    void bind(const std::string &str_entry) {
        std::string str_answer = http("add_topological", "[" + str_entry + "]");
        ASSERT_NE(str_answer.find(R"("code":0)"), std::string::npos) << str_answer;
    }
    // The answer's "code".
    int32_t send(const std::string &str_orders) {
        std::string str_answer = http("ctl_topological", str_orders);
        mio_json *p_answer = mio_json_parse(str_answer.c_str());
        int32_t n_code = p_answer != nullptr ? mio_json_getobjectitemint(p_answer, "code") : 1;
        mio_json_delete(p_answer);
        return n_code;
    }

    // Waits for n result pushes; each as python3's json reads it:
    // "<orderId>|<code>|<cmdResult>|<deviceId>|<seqId>|<cmdId>|<reqParaList>|<has respParaList>".
    std::vector<std::string> results(size_t n_count) {
        wait_ws(RESULT_PUSH, n_count);
        std::vector<std::string> arr_out;
        for (const std::string &str_push : ws_pushes(RESULT_PUSH)) {
            std::string str_line;
            proc_run({"/usr/bin/python3", "-c",
                      "import json,sys\n"
                      "d=json.loads(sys.argv[1]); c=d['cmdInfo']\n"
                      "print('|'.join(str(x) for x in [d['code'], d['cmdResult'], d['deviceId'], d['seqId'],"
                      " c['cmdId'], json.dumps(c.get('reqParaList'), separators=(',',':')),"
                      " 'respParaList' in c]), end='')",
                      str_push},
                     &str_line);
            arr_out.push_back(str_line);
        }
        return arr_out;
    }
    // The frames handed to the SDK service, decoded with protoc.
    std::vector<std::string> frames() const {
        std::vector<std::string> arr_out;
        for (const sim_record_stru_t &st_req : sim_requests(str_record)) {
            if (st_req.n_tag == SOCKET_UART_SEND)
                arr_out.push_back(protoc_decode("ApiUartDataPb", st_req.str_data));
            else if (st_req.n_tag == SOCKET_NET_DEVICE_CTRL)
                arr_out.push_back(protoc_decode("ApiDeviceCtrlPb", st_req.str_data));
        }
        return arr_out;
    }
    uint32_t net_bind_id() const {
        std::vector<sim_record_stru_t> arr = sim_requests_of(str_record, SOCKET_NET_DEVICE_CONNECT);
        ApiDeviceConnectInfoPb st_msg;
        if (!arr.empty())
            st_msg.ParseFromString(arr.back().str_data);
        return st_msg.deviceid();
    }
    // Waits until the record holds n frames (the sender hands them on a little later).
    std::vector<std::string> frames_after(size_t n_count) {
        wait_until([&] { return frames().size() >= n_count; }, std::chrono::seconds(60));
        return frames();
    }
};

std::string uart(uint32_t n_slot, uint32_t n_connector, const std::string &str_data) {
    // protoc leaves out fields that hold their default (0)
    return "interface {\n  slot: " + std::to_string(n_slot) + "\n" +
           (n_connector != 0 ? "  connector: " + std::to_string(n_connector) + "\n" : "") + "}\ndata: \"" +
           str_data + "\"\n";
}

const char *const P_SWITCH = R"([{"valType":5,"val":3},{"valType":5,"val":5}])";
const char *const P_MULTI = R"([{"valType":5,"val":2},{"valType":3,"val":"1,3"}])";

TEST_F(DriverWire, VideoMatrixOnASerialPortAndANetworkConnection) {
    start("");
    bind(bind_serial("matrix-com", 15729902, 1, 2));
    bind(bind_net("matrix-net", 15729904, "10.0.0.30", 4001));
    uint32_t n_net_id = net_bind_id();
    ASSERT_NE(n_net_id, 0u);

    EXPECT_EQ(send(order("matrix-com", "s1", true, 0, P_SWITCH)), 0);
    EXPECT_EQ(send(order("matrix-net", "s2", false, 1, P_MULTI)), 0);
    EXPECT_EQ(frames_after(2),
              (std::vector<std::string>{uart(1, 2, "3x5."),
                                        "deviceId: " + std::to_string(n_net_id) + "\ndata: \"2x1,3.\"\n"}));
    EXPECT_EQ(results(2), (std::vector<std::string>{std::string("0|0|matrix-com|s1|0|") + P_SWITCH + "|False",
                                                    std::string("0|0|matrix-net|s2|1|") + P_MULTI + "|False"}));

    // Refused: text that is no channel list, a command the matrix lacks.
    EXPECT_EQ(send(order("matrix-com", "r1", true, 1, R"([{"val":2},{"val":"1.\r\nall1"}])")), -18);
    EXPECT_EQ(send(order("matrix-net", "r2", false, 9, P_SWITCH)), -3);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(frames().size(), 2u) << "refusals send nothing";
    EXPECT_EQ(ws_pushes(RESULT_PUSH).size(), 2u) << "refusals push nothing";
}

TEST_F(DriverWire, PaperlessSystemOnASerialPort) {
    start("");
    bind(bind_serial("paperless", 15729944, 2, 1));
    const std::string str_params = R"([{"val":1},{"val":2},{"val":0}])";
    EXPECT_EQ(send(order("paperless", "a", true, 0, str_params)), 0);
    EXPECT_EQ(send(order("paperless", "b", false, 1, R"([{"val":258},{"val":65536},{"val":1}])")), 0);
    EXPECT_EQ(frames_after(2),
              (std::vector<std::string>{uart(2, 1, "NO\\000\\000\\000\\001\\000\\000\\000\\002\\001"),
                                        uart(2, 1, "NO\\000\\000\\001\\002\\000\\001\\000\\000\\004")}));
    EXPECT_EQ(results(2), (std::vector<std::string>{"0|0|paperless|a|0|" + str_params + "|False",
                                                    R"(0|0|paperless|b|1|[{"val":258},{"val":65536},{"val":1}]|False)"}));

    EXPECT_EQ(send(order("paperless", "r", true, 0, R"([{"val":1},{"val":2},{"val":2}])")), -18);
    EXPECT_EQ(send(order("paperless", "r", false, 1, R"([{"val":1},{"val":2}])")), -1000);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(frames().size(), 2u);
    EXPECT_EQ(ws_pushes(RESULT_PUSH).size(), 2u);
}

// The gateway's scripted device answers every frame; its answers reach the
// service as serial data (pushed as the port's received data) and are never
// taken for a command's result.
TEST_F(DriverWire, DaliGatewayOnASerialPortWhoseAnswersAreOnlyPortData) {
    start("module uart=1:0 req=55AA prefix=1 reply=55AA02AA00 delay=5");
    bind(bind_serial("light", 15729965, 1, 0));
    EXPECT_EQ(send(order("light", "on", true, 0, R"([{"val":5},{"val":1}])")), 0);
    EXPECT_EQ(send(order("light", "dim", false, 1, R"([{"val":3},{"val":300}])")), 0);
    EXPECT_EQ(frames_after(2),
              (std::vector<std::string>{
                  uart(1, 0, "U\\252\\002\\252\\001\\010\\000\\007\\002\\005\\001\\001\\000\\001\\001\\252"),
                  uart(1, 0, "U\\252\\002\\252\\001\\010\\000\\n\\002\\003\\003\\002\\000\\004\\000\\000\\000,\\252")}));
    EXPECT_EQ(results(2), (std::vector<std::string>{R"(0|0|light|on|0|[{"val":5},{"val":1}]|False)",
                                                    R"(0|0|light|dim|1|[{"val":3},{"val":300}]|False)"}));
    // Both answers came back over the report channel, as the port's data.
    const std::string str_answer = R"([{"comId":256,"dataMode":1,"dataString":"VaoCqgA=","state":1}])";
    EXPECT_TRUE(wait_until([&] { return ws_pushes(COM_DATA_PUSH).size() >= 2; }, std::chrono::seconds(30)));
    EXPECT_EQ(ws_pushes(COM_DATA_PUSH), (std::vector<std::string>{str_answer, str_answer}));

    EXPECT_EQ(send(order("light", "r", true, 1, R"([{"val":3},{"val":"30"}])")), -18);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(frames().size(), 2u);
    EXPECT_EQ(ws_pushes(RESULT_PUSH).size(), 2u) << "answers are not results";
}

// The camera never answers: each command is reported done once it is queued,
// synchronous or not, with its frame on the link exactly as built; a
// synchronous caller is answered with the success list.
TEST_F(DriverWire, ConferenceCameraOnASerialPortAndANetworkConnection) {
    start("");
    bind(bind_serial("camera", 15729925, 1, 2));
    const std::string str_power = R"([{"valType":5,"val":1,"valDesc":"cmd"},{"valType":5,"val":1,"valDesc":"addr"}])";
    const std::string str_zoom = R"([{"val":3},{"val":1234},{"val":1}])";
    const std::string str_drive = R"([{"val":9},{"val":24},{"val":20},{"val":1234},{"val":567},{"val":2}])";
    const std::string str_saturation = R"([{"val":60},{"val":10}])";
    EXPECT_EQ(http("ctl_topological", order("camera", "power", true, 1, str_power)),
              R"({"data":[{"deviceId":"camera","seqId":"power","sync":1,"cmdInfo":{"cmdType":0,"cmdId":1,)"
              R"("reqParaList":)" + str_power +
                  R"(,"respParaList":[{"valType":5,"val":0,"valDesc":"success"}]},"cmdResult":0}],"code":0,"message":"ok"})");
    EXPECT_EQ(send(order("camera", "zoom", false, 2, str_zoom)), 0);
    EXPECT_EQ(send(order("camera", "drive", true, 25, str_drive)), 0);
    EXPECT_EQ(send(order("camera", "colour", false, 24, str_saturation)), 0);
    EXPECT_EQ(frames_after(4),
              (std::vector<std::string>{
                  uart(1, 2, "\\201\\001\\004\\000\\002\\377"),
                  uart(1, 2, "\\201\\001\\004G\\001\\002\\003\\004\\377"),
                  uart(1, 2, "\\202\\001\\006\\002\\030\\024\\001\\002\\003\\004\\000\\005\\006\\007\\377"),
                  uart(1, 2, "\\212\\001\\004I\\000\\000\\000\\000\\377")}));
    EXPECT_EQ(results(4), (std::vector<std::string>{"0|0|camera|power|1|" + str_power + "|False",
                                                    "0|0|camera|zoom|2|" + str_zoom + "|False",
                                                    "0|0|camera|drive|25|" + str_drive + "|False",
                                                    "0|0|camera|colour|24|" + str_saturation + "|False"}));

    // Refused: a command the camera lacks, an action without frame, a
    // missing item, an object for the list.
    EXPECT_EQ(send(order("camera", "r1", true, 36, str_zoom)), -3);
    EXPECT_EQ(send(order("camera", "r2", false, 2, R"([{"val":4},{"val":0},{"val":1}])")), -18);
    EXPECT_EQ(send(order("camera", "r3", true, 2, R"([{"val":0},{"val":0}])")), -1000);
    EXPECT_EQ(send(order("camera", "r4", false, 1, R"({"val":1})")), -18);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(frames().size(), 4u) << "refusals send nothing";
    EXPECT_EQ(ws_pushes(RESULT_PUSH).size(), 4u) << "refusals push nothing";
    EXPECT_NE(log_text().find("camera_zoom error!"), std::string::npos);

    bind(bind_net("camera-net", 15729926, "10.0.0.31", 5678));
    uint32_t n_net_id = net_bind_id();
    ASSERT_NE(n_net_id, 0u);
    EXPECT_EQ(http("ctl_topological", order("camera-net", "power", true, 1, str_power)),
              R"({"data":[{"deviceId":"camera-net","seqId":"power","sync":1,"cmdInfo":{"cmdType":0,"cmdId":1,)"
              R"("reqParaList":)" + str_power +
                  R"(,"respParaList":[{"valType":5,"val":0,"valDesc":"success"}]},"cmdResult":0}],"code":0,"message":"ok"})");
    EXPECT_EQ(frames_after(5).back(), "deviceId: " + std::to_string(n_net_id) + "\ndata: \"\\201\\001\\004\\000\\002\\377\"\n");
}

// The answer of a route call's first item: its "orderId", or -1.
int32_t order_id_of(const std::string &str_answer) {
    mio_json *p_answer = mio_json_parse(str_answer.c_str());
    mio_json *p_item = mio_json_getarrayitem(mio_json_getobjectitem(p_answer, "data"), 0);
    int32_t n_order = p_item != nullptr ? mio_json_getobjectitemint(p_item, "orderId") : -1;
    mio_json_delete(p_answer);
    return n_order;
}

std::string sync_answer(const std::string &str_id, const std::string &str_seq, uint32_t n_cmd_id,
                        const std::string &str_params, const std::string &str_result) {
    return R"({"data":[{"deviceId":")" + str_id + R"(","seqId":")" + str_seq + R"(","sync":1,"cmdInfo":{"cmdType":0,)"
           R"("cmdId":)" + std::to_string(n_cmd_id) + R"(,"reqParaList":)" + str_params + R"(,"respParaList":)" +
           str_result + R"(},"cmdResult":0}],"code":0,"message":"ok"})";
}

std::string result_push(int32_t n_order, const std::string &str_id, const std::string &str_seq, uint32_t n_cmd_id,
                        const std::string &str_params, const std::string &str_result) {
    return R"({"orderId":)" + std::to_string(n_order) + R"(,"code":0,"deviceId":")" + str_id +
           R"(","cmdResult":0,"seqId":")" + str_seq + R"(","cmdInfo":{"cmdType":0,"cmdId":)" +
           std::to_string(n_cmd_id) + R"(,"reqParaList":)" + str_params + R"(,"respParaList":)" + str_result + "}}";
}

const char *const DS_ACK = "5b7b2261636b223a224f6b227d5d";  // [{"ack":"Ok"}]
const char *const DS_DONE = R"([{"valType":5,"val":1,"valDesc":"4.2"}])";
const char *const HDMI_DONE = R"([{"valType":5,"val":1,"valDesc":"type"}])";

TEST_F(DriverWire, DistributedSystemOnANetworkConnection) {
    start("");
    bind(bind_net("ds", 15729924, "10.0.0.40", 4001));
    uint32_t n_net_id = net_bind_id();
    ASSERT_NE(n_net_id, 0u);
    const std::string str_device = "module net=" + std::to_string(n_net_id);
    ASSERT_EQ(sim_control(str_control, str_device + " reply=" + DS_ACK), "ok");

    // Synchronous: the all-"Ok" answer gives the result list in the REST answer.
    const std::string str_switch = R"([{"valType":5,"val":1},{"valType":5,"val":2},{"valType":5,"val":2},)"
                                   R"({"valType":5,"val":5},{"valType":5,"val":0}])";
    EXPECT_EQ(http("ctl_topological", order("ds", "s1", true, 0, str_switch)),
              sync_answer("ds", "s1", 0, str_switch, DS_DONE));
    const std::string str_net = "deviceId: " + std::to_string(n_net_id) + "\ndata: ";
    const std::string str_sent = R"("[{\"cmd\":\"W0706\",\"screenId\":1,\"layerId\":2,)"
                                 R"(\"sourceType\":3,\"inputId\":5,\"cropId\":0}]")";
    EXPECT_EQ(frames_after(1), (std::vector<std::string>{str_net + str_sent + "\n"}));

    // Silent: the command ends at its time-out (the route's default second).
    ASSERT_EQ(sim_control(str_control, str_device + " silent=1"), "ok");
    const std::string str_preset = R"([{"valType":5,"val":1},{"valType":5,"val":4}])";
    EXPECT_EQ(send(order("ds", "s2", true, 1, str_preset)), -4001);

    // Asynchronous: the result and its list come as 0xF0604.
    ASSERT_EQ(sim_control(str_control, str_device + " reply=" + DS_ACK + " delay=50"), "ok");
    int32_t n_order = order_id_of(http("ctl_topological", order("ds", "a1", false, 1, str_preset)));
    ASSERT_GE(n_order, 0);
    EXPECT_TRUE(wait_until([&] { return ws_pushes(RESULT_PUSH).size() >= 1; }, std::chrono::seconds(30)));
    EXPECT_EQ(ws_pushes(RESULT_PUSH),
              (std::vector<std::string>{result_push(n_order, "ds", "a1", 1, str_preset, DS_DONE)}));
    std::vector<std::string> arr_frames = frames_after(3);
    ASSERT_EQ(arr_frames.size(), 3u);
    EXPECT_EQ(arr_frames[1], arr_frames[2]);
    EXPECT_EQ(arr_frames[2], str_net + R"("[{\"cmd\":\"W0805\",\"screenId\":1,\"presetId\":4}]")" + "\n");
}

TEST_F(DriverWire, HdmiMatrixOnASerialPort) {
    start("module uart=1:3 reply=4f4b0d0a");  // OK\r\n
    bind(bind_serial("hdmi", 15729975, 1, 3));

    // Synchronous: any answer completes the command.
    const std::string str_route = R"([{"valType":5,"val":1},{"valType":5,"val":2}])";
    EXPECT_EQ(http("ctl_topological", order("hdmi", "s1", true, 3, str_route)),
              sync_answer("hdmi", "s1", 3, str_route, HDMI_DONE));
    EXPECT_EQ(frames_after(1), (std::vector<std::string>{uart(1, 3, "1B2.")}));

    // Silent: the command ends at its time-out (the route's default second).
    ASSERT_EQ(sim_control(str_control, "module uart=1:3 silent=1"), "ok");
    EXPECT_EQ(send(order("hdmi", "s2", true, 1, "[]")), -4001);

    // Asynchronous: an error text answers too; the result comes as 0xF0604.
    ASSERT_EQ(sim_control(str_control, "module uart=1:3 reply=4552520d0a delay=50"), "ok");  // ERR\r\n
    const std::string str_freeze = R"([{"valType":5,"val":3},{"valType":5,"val":0}])";
    int32_t n_order = order_id_of(http("ctl_topological", order("hdmi", "a1", false, 5, str_freeze)));
    ASSERT_GE(n_order, 0);
    EXPECT_TRUE(wait_until([&] { return ws_pushes(RESULT_PUSH).size() >= 1; }, std::chrono::seconds(30)));
    EXPECT_EQ(ws_pushes(RESULT_PUSH),
              (std::vector<std::string>{result_push(n_order, "hdmi", "a1", 5, str_freeze, HDMI_DONE)}));
    EXPECT_EQ(frames_after(3), (std::vector<std::string>{uart(1, 3, "1B2."), uart(1, 3, "All#."),
                                                         uart(1, 3, "USER/O/3:0119%;")}));

    // Outputs that could chain another command are refused: nothing is sent.
    EXPECT_EQ(send(order("hdmi", "r1", true, 4, R"([{"val":1},{"val":"2.All$"}])")), -18);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(frames().size(), 3u);
}

}  // namespace
