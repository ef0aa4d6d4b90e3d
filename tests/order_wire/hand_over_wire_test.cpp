// Hand-over over the wire: the real drivers in centrald against the simulated
// device-SDK service, on serial ports the simulated board lists (258 and 259,
// slot 1 connectors 2 and 3) and on a network link.
//  - A synchronous order that awaits no reply from its device (the
//    self-reporting drivers, the binary media player's commands other than
//    its presentation pages, any command to a device bound with "noAck")
//    answers the success list only when the device-SDK service took the
//    frame, the failure list when the service refused it or did not answer
//    within the order's time-out; an order still queued at its time-out is
//    answered the failure list and its frame never leaves. The
//    self-reporting drivers push each order (0xF0604) when it is queued,
//    whatever the hand-over; the others push no synchronous order.
//  - An asynchronous command that awaits its reply and whose deadline
//    passes while a monitor poll holds its device's channel (or its serial
//    port) is ended as timed out without going out; one that goes out in
//    time keeps its deadline, and a command of a device bound with "noAck"
//    behind the same poll still goes out.
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "dcs_central_ctrl.pb.h"
#include "dcs_public.pb.h"
#include "wire_fixture.h"

namespace {

constexpr uint32_t RESULT_PUSH = 0xF0604;

std::string bind_serial(const std::string &str_id, uint32_t n_model, bool b_no_ack = false, uint32_t n_port = 258) {
    return R"({"devModelid":)" + std::to_string(n_model) + R"(,"deviceId":")" + str_id +
           R"(","transferInfo":{"type":0,"usr":"","password":"","cascadeId":"1","InterfaceId":)" +
           std::to_string(n_port) +
           (b_no_ack ? R"(,"noAck":1)" : "") + "}}";
}

std::string bind_net(const std::string &str_id, uint32_t n_model, const std::string &str_ip, bool b_no_ack = false) {
    return R"({"devModelid":)" + std::to_string(n_model) + R"(,"deviceId":")" + str_id +
           R"(","transferInfo":{"type":3,"usr":"","password":"","cascadeId":"1","ip":")" + str_ip +
           R"(","port":4001)" + (b_no_ack ? R"(,"noAck":1)" : "") + "}}";
}

// One command item; str_timeout "" for none.
std::string item(const std::string &str_id, const std::string &str_seq, bool b_sync, uint32_t n_cmd_id,
                 const std::string &str_params, const std::string &str_timeout = "") {
    return R"({"deviceId":")" + str_id + R"(","seqId":")" + str_seq + R"(","sync":)" + (b_sync ? "1" : "0") +
           (str_timeout.empty() ? "" : R"(,"timeout":)" + str_timeout) + R"(,"cmdInfo":{"cmdType":0,"cmdId":)" +
           std::to_string(n_cmd_id) + R"(,"reqParaList":)" + str_params + "}}";
}

// The answer echoes the item (str_timeout "" for none).
std::string sync_answer(const std::string &str_id, const std::string &str_seq, uint32_t n_cmd_id,
                        const std::string &str_params, const std::string &str_result,
                        const std::string &str_timeout = "") {
    return R"({"data":[{"deviceId":")" + str_id + R"(","seqId":")" + str_seq + R"(","sync":1)" +
           (str_timeout.empty() ? "" : R"(,"timeout":)" + str_timeout) + R"(,"cmdInfo":{"cmdType":0,)"
           R"("cmdId":)" + std::to_string(n_cmd_id) + R"(,"reqParaList":)" + str_params + R"(,"respParaList":)" +
           str_result + R"(},"cmdResult":0}],"code":0,"message":"ok"})";
}

const char *const SUCCESS_LIST = R"([{"valType":5,"val":0,"valDesc":"success"}])";
const char *const FAIL_LIST = R"([{"valType":5,"val":-4001,"valDesc":"fail"}])";
// The binary media player's own success list.
const char *const MEDIA_SUCCESS_LIST = R"([{"orderId":0,"code":0,"valType":5,"val":0,"valDesc":"success"}])";

// "code" and "cmdResult" of a result push, or "" when it is not of that seqId.
std::string push_result_of(const std::string &str_push, const std::string &str_seq) {
    mio_json *p_push = mio_json_parse(str_push.c_str());
    mio_json *p_seq = mio_json_getobjectitem(p_push, "seqId");
    std::string str_out;
    if (p_seq != nullptr && p_seq->valuestring != nullptr && str_seq == p_seq->valuestring)
        str_out = std::to_string(mio_json_getobjectitemint(p_push, "code")) + "/" +
                  std::to_string(mio_json_getobjectitemint(p_push, "cmdResult"));
    mio_json_delete(p_push);
    return str_out;
}

struct hand_over_row_stru_t {
    const char *p_name;
    uint32_t n_model;
    uint32_t n_port;  // the serial port it is bound on
    bool b_no_ack;    // bound with "noAck" 1
    uint32_t n_cmd_id;
    const char *p_params;
    const char *p_success;  // the answer's list once the service took the frame
    bool b_pushed;          // each order pushed once, at queue time
};

void PrintTo(const hand_over_row_stru_t &st, std::ostream *p_out) { *p_out << st.p_name; }

class HandOverWire : public DriverWireFixture, public ::testing::WithParamInterface<hand_over_row_stru_t> {
  protected:
    void bind(const std::string &str_entry) {
        std::string str_answer = http("POST", "add_topological", "[" + str_entry + "]");
        ASSERT_NE(str_answer.find(R"("code":0)"), std::string::npos) << str_answer;
    }
    size_t frames_of(uint32_t n_tag) const { return requests_of(n_tag).size(); }
};

}  // namespace

// Per transport: taken (the row's success list), refused (failure list, the
// sender's ERROR record), unanswered (failure list at the order's time-out,
// before the request to the service ends), queued behind the unanswered one
// past its own time-out (failure list, its frame never leaves), and taken
// again once the service answers. A row that pushes pushes each order once.
TEST_P(HandOverWire, SynchronousOrderAnswersTheHandOver) {
    const hand_over_row_stru_t &st = GetParam();
    start("");
    bind(bind_serial("dev-com", st.n_model, st.b_no_ack, st.n_port));
    bind(bind_net("dev-net", st.n_model, "10.0.0.33", st.b_no_ack));
    struct transport_stru_t {
        const char *p_id;
        uint32_t n_tag;
    };
    const transport_stru_t arr_transports[] = {{"dev-com", SOCKET_UART_SEND}, {"dev-net", SOCKET_NET_DEVICE_CTRL}};
    size_t n_pushes = 0;
    auto order = [&](const std::string &str_id, const std::string &str_seq, const std::string &str_timeout = "") {
        return http("POST", "ctl_topological",
                    "[" + item(str_id, str_seq, true, st.n_cmd_id, st.p_params, str_timeout) + "]");
    };
    auto answer = [&](const std::string &str_id, const std::string &str_seq, const char *p_list,
                      const std::string &str_timeout = "") {
        return sync_answer(str_id, str_seq, st.n_cmd_id, st.p_params, p_list, str_timeout);
    };
    auto pushed = [&](size_t n_orders) {
        if (!st.b_pushed)
            return true;
        n_pushes += n_orders;
        return wait_pushes(RESULT_PUSH, n_pushes, std::chrono::seconds(10));
    };
    for (const transport_stru_t &st_tr : arr_transports) {
        SCOPED_TRACE(st_tr.p_id);
        const std::string str_id = st_tr.p_id;
        const std::string str_sent_error = "ERROR pack_transport_send deviceId:" + str_id + " ";
        const std::string str_rule = "rule " + std::to_string(st_tr.n_tag);

        size_t n_frames = frames_of(st_tr.n_tag);
        EXPECT_EQ(order(str_id, "taken"), answer(str_id, "taken", st.p_success));
        EXPECT_EQ(frames_of(st_tr.n_tag), n_frames + 1) << "answered before the frame was handed over";
        EXPECT_TRUE(pushed(1));

        ASSERT_EQ(control(str_rule + " err=-1"), "ok");
        EXPECT_EQ(order(str_id, "refused"), answer(str_id, "refused", FAIL_LIST));
        EXPECT_EQ(frames_of(st_tr.n_tag), n_frames + 2);
        EXPECT_EQ(log_count(str_sent_error), 1);
        EXPECT_TRUE(pushed(1));

        // The unanswered request holds the sender until the service's own
        // time-out (5 s); an order queued meanwhile meets its 300 ms first.
        ASSERT_EQ(control(str_rule + " silent=1"), "ok");
        std::string str_unanswered;
        std::thread st_first([&] { str_unanswered = order(str_id, "unanswered"); });
        bool b_held = wait_until([&] { return frames_of(st_tr.n_tag) == n_frames + 3; }, std::chrono::seconds(10));
        std::string str_queued = b_held ? order(str_id, "queued", "300") : "";
        int32_t n_errors_at_answer = log_count(str_sent_error);
        st_first.join();
        ASSERT_TRUE(b_held) << "the unanswered order's frame did not reach the service";
        EXPECT_EQ(str_unanswered, answer(str_id, "unanswered", FAIL_LIST));
        EXPECT_EQ(str_queued, answer(str_id, "queued", FAIL_LIST, "300"));
        EXPECT_EQ(n_errors_at_answer, 1) << "the queued order was answered only after the sender was free";
        EXPECT_EQ(log_count(str_sent_error), 1) << "the answers waited for the service's own time-out";
        EXPECT_TRUE(pushed(2));
        // The sender is free again once the unanswered request has ended.
        ASSERT_TRUE(wait_until([&] { return log_count(str_sent_error) == 2; }, std::chrono::seconds(30)));
        ASSERT_EQ(control("clear"), "ok");

        // The next order goes out, the queued one never did.
        EXPECT_EQ(order(str_id, "after"), answer(str_id, "after", st.p_success));
        EXPECT_EQ(frames_of(st_tr.n_tag), n_frames + 4) << "the queued order's frame left after its answer";
        EXPECT_TRUE(pushed(1));
    }
    std::vector<std::string> arr_pushes = pushes(RESULT_PUSH);
    ASSERT_EQ(arr_pushes.size(), n_pushes);
    for (const std::string &str_push : arr_pushes)
        EXPECT_NE(str_push.find(R"("code":0,"cmdResult":0,)"), std::string::npos) << str_push;
}

INSTANTIATE_TEST_SUITE_P(
    NoReplyOrders, HandOverWire,
    ::testing::Values(
        hand_over_row_stru_t{"camera", 15729925, 258, false, 1,
                             R"([{"valType":5,"val":1,"valDesc":"cmd"},{"valType":5,"val":1,"valDesc":"addr"}])",
                             SUCCESS_LIST, true},
        hand_over_row_stru_t{"matrix", 15729902, 258, false, 0, R"([{"valType":5,"val":3},{"valType":5,"val":5}])",
                             SUCCESS_LIST, true},
        // Play program 3, and the second command set's stop.
        hand_over_row_stru_t{"media", 15729152, 259, false, 0, R"([{"val":3}])", MEDIA_SUCCESS_LIST, false},
        hand_over_row_stru_t{"media_md0", 15729980, 259, false, 2, "[]", MEDIA_SUCCESS_LIST, false},
        // A power controller's all-on, its replies not awaited.
        hand_over_row_stru_t{"no_ack", 15729960, 259, true, 0, "[]", SUCCESS_LIST, false}),
    [](const ::testing::TestParamInfo<hand_over_row_stru_t> &info) { return info.param.p_name; });

namespace {

// The power controller's frames: the port-state read of its polls, and
// three commands.
const char *const STATE_READ = "55010010faaa";
const char *const ALL_ON = "55010010f0aa";      // 0/0, the command that comes too late
const char *const DEVICE_ON = "5501000df0aa";   // 0/4, the one that goes out in time
const char *const ALL_OFF = "55010010f1aa";     // 0/1, the noAck device's
const char *const PSCPWR_REPLY = "55010500f5aa";

class LateCommandWire : public DriverWireFixture, public ::testing::WithParamInterface<bool> {
  protected:
    // Frames of the tag (serial or network) that are the bytes.
    size_t frames_with(uint32_t n_tag, const std::string &str_hex) const {
        size_t n_count = 0;
        for (const sim_record_stru_t &st_req : requests_of(n_tag)) {
            std::string str_data;
            ApiUartDataPb st_uart;
            ApiDeviceCtrlPb st_net;
            if (n_tag == SOCKET_UART_SEND && st_uart.ParseFromString(st_req.str_data))
                str_data = st_uart.data();
            else if (n_tag == SOCKET_NET_DEVICE_CTRL && st_net.ParseFromString(st_req.str_data))
                str_data = st_net.data();
            n_count += node_hex(str_data) == str_hex ? 1 : 0;
        }
        return n_count;
    }
};

}  // namespace

// A monitored power controller answers its polls 1.5 s late; while a poll
// holds the channel (and, on the serial port, the port) three asynchronous
// commands are queued: one to the controller with a 300 ms time-out, one
// to it with 10 s, and one to a device bound with "noAck" beside it
// (on the serial port, the same port) with 300 ms.
TEST_P(LateCommandWire, CommandPastItsDeadlineInTheQueueIsNotSent) {
    bool b_serial = GetParam();
    const std::string str_addr = b_serial ? "uart=1:2" : "net=any";
    uint32_t n_tag = b_serial ? SOCKET_UART_SEND : SOCKET_NET_DEVICE_CTRL;
    start("module " + str_addr + " req=" + STATE_READ + " reply=" + PSCPWR_REPLY + " delay=1500\n" + "module " +
          str_addr + " req=" + DEVICE_ON + " reply=" + PSCPWR_REPLY);
    std::string str_power = b_serial ? bind_serial("pw", 0xF00528) : bind_net("pw", 0xF00528, "10.0.0.5");
    std::string str_plain = b_serial ? bind_serial("plain", 0xF00529, true) : bind_net("plain", 0xF00529, "10.0.0.6", true);
    ASSERT_NE(http("POST", "add_topological", "[" + str_power + "," + str_plain + "]").find(R"("code":0)"),
              std::string::npos);

    // A fresh poll has just gone out: it holds the channel for 1.5 s.
    ASSERT_TRUE(wait_until([&] { return frames_with(n_tag, STATE_READ) >= 2; }, std::chrono::seconds(30)));
    size_t n_polls = frames_with(n_tag, STATE_READ);
    ASSERT_TRUE(wait_until([&] { return frames_with(n_tag, STATE_READ) > n_polls; }, std::chrono::seconds(30)));
    std::string str_answer = http(
        "POST", "ctl_topological",
        "[" + item("pw", "late", false, 0, "[]", "300") + "," + item("pw", "in-time", false, 4, "[]", "10000") + "," +
            item("plain", "no-ack", false, 1, "[]", "300") + "]");
    ASSERT_NE(str_answer.find(R"(],"code":0,)"), std::string::npos) << str_answer;

    ASSERT_TRUE(wait_pushes(RESULT_PUSH, 3, std::chrono::seconds(30)));
    std::vector<std::string> arr_pushes = pushes(RESULT_PUSH);
    std::map<std::string, std::string> map_result;  // seqId: "code/cmdResult"
    std::map<std::string, size_t> map_index;        // seqId: its place among the pushes
    for (size_t n_i = 0; n_i < arr_pushes.size(); ++n_i) {
        for (const char *p_seq : {"late", "in-time", "no-ack"}) {
            if (!push_result_of(arr_pushes[n_i], p_seq).empty()) {
                map_result[p_seq] = push_result_of(arr_pushes[n_i], p_seq);
                map_index[p_seq] = n_i;
            }
        }
    }
    ASSERT_EQ(map_result.size(), 3u);
    // The late command ended as timed out before the poll let the others
    // go; they went out and ended as they do.
    EXPECT_EQ(map_result["late"], "-5/-2");
    EXPECT_EQ(map_result["in-time"], "0/0");
    EXPECT_EQ(map_result["no-ack"], "0/0");
    EXPECT_LT(map_index["late"], map_index["in-time"]);
    if (b_serial) {
        EXPECT_LT(map_index["late"], map_index["no-ack"]) << "the noAck command did not wait for the port";
    }
    EXPECT_EQ(frames_with(n_tag, ALL_ON), 0u) << "the late command reached the device";
    EXPECT_EQ(frames_with(n_tag, DEVICE_ON), 1u);
    EXPECT_EQ(frames_with(n_tag, ALL_OFF), 1u);
    EXPECT_TRUE(log_has("b_send_state:0 timeout"));
}

INSTANTIATE_TEST_SUITE_P(Transports, LateCommandWire, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return std::string(info.param ? "Serial" : "Network");
                         });
