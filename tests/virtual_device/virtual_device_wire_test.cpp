// User-defined devices over the wire: the real centrald in a scratch board
// tree, the simulated device-SDK service emulating the equipment behind a
// serial port and a network device (it answers known requests with known
// replies through the data reports), curl on the API port and a WebSocket
// client on the report port.
#include <sys/socket.h>

#include <filesystem>
#include <future>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "board_paths.h"
#include "mio_json.h"
#include "node_common.h"
#include "public.h"
#include "service_wire.h"
#include "test_board.h"
#include "virtual_device_test_util.h"
#include "wire_client.h"


namespace {

constexpr uint32_t CODE_UART_SEND = 0x30502;
constexpr uint32_t CODE_NET_DEVICE_CTRL = 0x30511;
constexpr uint32_t CODE_NET_DEVICE_CONNECT = 0x30510;
constexpr uint32_t CODE_CAN_SEND = 0x30504;
constexpr uint32_t CODE_IO_SET = 0x30505;
constexpr uint32_t CODE_IR_SEND = 0x30509;
constexpr uint32_t PUSH_CTL = 0xF060B;
constexpr uint32_t PUSH_INQUIRY = 0xF060E;

const vd_cmd_stru_t POWER = {"power", "PWR ON", "OK", "state", "PWR?", 0, ",\"portMode\":0"};
const vd_cmd_stru_t INPUT = {"input", "IN 1", "OK", "", "", 0, ""};
const vd_cmd_stru_t MUTE = {"mute", "MUTE", "OK", "", "", 0, ""};
const vd_cmd_stru_t NET_POWER = {"power", "P1", "OK", "state", "P?", 0, ",\"portMode\":1"};

std::string hex(const std::string &str_bytes) { return node_hex(str_bytes); }

class VirtualDeviceWire : public ServiceWire {
protected:
    void SetUp() override {
        ServiceWire::SetUp();
        start_sim();
    }

    // Starts (or restarts) the service and its WebSocket listener.
    void start() {
        child_stop(&n_ws_pid);
        child_stop(&n_service_pid);
        start_service();
        if (!HasFatalFailure())
            ws_open();
    }

    std::string http(const std::string &str_method, const std::string &str_path, const std::string &str_body = "") {
        return ServiceWire::http(str_method, "centralctrl/" + str_path, str_body, 15);
    }

    std::string control(const std::string &str_id, const std::string &str_cmd, int n_mode, int n_sync,
                        int n_timeout = 1000) {
        return http("PUT", "virtual_device_ctl",
                    R"({"deviceId":")" + str_id + R"(","seqId":"s1","sync":)" + std::to_string(n_sync) +
                        R"(,"timeout":)" + std::to_string(n_timeout) + R"(,"cmdInfo":{"cmdId":")" + str_cmd +
                        R"(","verificationEnable":)" + std::to_string(n_mode) + "}}");
    }

    // Requests of the tag whose device bytes are these, with their times (us).
    std::vector<int64_t> sends_of(uint32_t n_tag, const std::string &str_bytes) const {
        std::vector<int64_t> arr_out;
        for (const sim_record_stru_t &st : sim_requests_of(str_record, n_tag))
            if (st.str_msg.find("\"" + b64(str_bytes) + "\"") != std::string::npos)
                arr_out.push_back(st.n_us);
        return arr_out;
    }

    std::string store() const { return str_root + BP_CONF_DIR "device/virtual_device_list.json"; }

    // The order number of an asynchronous control's answer, "" when none.
    static std::string order_of(const std::string &str_answer) {
        size_t n_at = str_answer.find("\"orderId\":");
        return n_at == std::string::npos ? "" : str_answer.substr(n_at + 10, str_answer.find('}', n_at) - n_at - 10);
    }

    // Waits for the control push of that order number; "" when none came.
    std::string ctl_push_of(const std::string &str_order) {
        std::string str_found;
        wait_until(
            [&] {
                for (const std::string &str : ws_pushes(PUSH_CTL))
                    if (str.find("\"orderId\":" + str_order + "}") != std::string::npos)
                        str_found = str;
                return !str_found.empty();
            },
            std::chrono::seconds(30));
        return str_found;
    }
};

}  // namespace

TEST_F(VirtualDeviceWire, SerialDeviceControlsSyncAndAsync) {
    for (const std::string &str_line :
         {"module uart=2:1 when=" + hex("PWR ON") + " reply=" + hex("OK"),
          "module uart=2:1 when=" + hex("PWR?") + " reply=" + hex("ON"),
          "module uart=2:1 when=" + hex("IN 1") + " reply=" + hex("ERR")})
        ASSERT_EQ(sim_control(str_control, str_line), "ok");
    start();
    ASSERT_EQ(http("POST", "create_virtual_device",
                   vd_create_body("k1", {vd_device("s", 0, "", {POWER, INPUT, MUTE}, 513)})),
              R"({"data":[],"code":0,"message":"ok"})");

    EXPECT_EQ(control("s", "power", 1, 1),
              R"({"data":{"deviceId":"s","cmdId":"power","result":0,"orderId":0},"code":0,"message":"ok"})");
    EXPECT_EQ(control("s", "input", 1, 1),
              R"({"data":{"deviceId":"s","cmdId":"input","result":4,"orderId":0},"code":0,"message":"ok"})");
    int64_t n_start = monotonic_us();
    EXPECT_EQ(control("s", "mute", 1, 1, 300),
              R"({"data":{"deviceId":"s","cmdId":"mute","result":2,"orderId":0},"code":0,"message":"ok"})");
    EXPECT_GE(monotonic_us() - n_start, 300000);
    EXPECT_NE(control("nobody", "power", 1, 1).find(R"("result":-3,"orderId":0},"code":-3)"), std::string::npos);

    // Asynchronous with read-back: an order number now, then the control's
    // result and the inquiry's value (pushed even when unchanged).
    size_t n_inquiries = ws_pushes(PUSH_INQUIRY).size();
    std::string str_answer = control("s", "power", 3, 0);
    size_t n_at = str_answer.find("\"orderId\":");
    ASSERT_NE(n_at, std::string::npos) << str_answer;
    std::string str_order = str_answer.substr(n_at + 10, str_answer.find('}', n_at) - n_at - 10);
    EXPECT_EQ(str_answer, R"({"data":{"deviceId":"s","cmdId":"power","result":0,"orderId":)" + str_order +
                              R"(},"code":0,"message":"ok"})");
    ASSERT_TRUE(wait_until(
        [&] {
            for (const std::string &str : ws_pushes(PUSH_CTL))
                if (str.find("\"orderId\":" + str_order + "}") != std::string::npos)
                    return true;
            return false;
        },
        std::chrono::seconds(30)));
    ASSERT_TRUE(wait_until([&] { return ws_pushes(PUSH_INQUIRY).size() > n_inquiries; }, std::chrono::seconds(30)));
    EXPECT_EQ(ws_pushes(PUSH_INQUIRY).back(),
              R"({"code":0,"message":"ok","data":{"deviceId":"s","inquiryId":"state","result":0,"value":")" +
                  b64("ON") + "\"}}");
    EXPECT_EQ(http("GET", "virtual_device_result?deivceId=\"s\"&inquiryId=\"power\""),
              R"({"data":[{"deviceId":"s","inquiry":[{"Id":"state","data":")" + b64("ON") +
                  R"("}]}],"code":0,"message":"ok"})");
}

// A synchronous control waiting on a silent device leaves the API to the
// other clients; its answer comes at its time-out, as it always did.
TEST_F(VirtualDeviceWire, SynchronousControlLeavesTheApiFree) {
    ASSERT_EQ(sim_control(str_control, "module uart=2:1 when=" + hex("PWR ON") + " reply=" + hex("OK")), "ok");
    start();
    ASSERT_EQ(http("POST", "create_virtual_device", vd_create_body("k1", {vd_device("s", 0, "", {POWER, MUTE}, 513)})),
              R"({"data":[],"code":0,"message":"ok"})");
    int64_t n_start = monotonic_us();
    std::future<std::string> f_control = std::async(std::launch::async, [this] { return control("s", "mute", 1, 1, 5000); });
    ASSERT_TRUE(wait_until([&] { return !sends_of(CODE_UART_SEND, "MUTE").empty(); }, std::chrono::seconds(30)));
    EXPECT_NE(ServiceWire::http("GET", "node/list").find(R"("code":0)"), std::string::npos);
    EXPECT_NE(f_control.wait_for(std::chrono::seconds(0)), std::future_status::ready) << "node/list waited";
    EXPECT_EQ(f_control.get(),
              R"({"data":{"deviceId":"s","cmdId":"mute","result":2,"orderId":0},"code":0,"message":"ok"})");
    EXPECT_GE(monotonic_us() - n_start, 5000000);
}

TEST_F(VirtualDeviceWire, PollingRateRestartFromStoreAndBackupAndClear) {
    ASSERT_EQ(sim_control(str_control, "module uart=2:1 when=" + hex("PWR?") + " reply=" + hex("ON")), "ok");
    ASSERT_EQ(sim_control(str_control, "module net=any when=" + hex("P1") + " reply=" + hex("OK")), "ok");
    start();
    // The network device answers its control but never its inquiry.
    ASSERT_EQ(http("POST", "create_virtual_device",
                   vd_create_body("k1", {vd_device("s", 0, "", {POWER}, 513),
                                         vd_device("n", 2, R"(,"ip":"10.0.0.5","port":4001)", {NET_POWER})})),
              R"({"data":[],"code":0,"message":"ok"})");
    EXPECT_EQ(sim_requests_of(str_record, CODE_NET_DEVICE_CONNECT).size(), 1u);

    // Over a window of six seconds: one inquiry per pass of about a second to
    // the answering device, one per time-out (3 s) and pass to the silent one.
    ASSERT_TRUE(wait_until([&] { return !sends_of(CODE_UART_SEND, "PWR?").empty(); }, std::chrono::seconds(30)));
    int64_t n_from = monotonic_us();
    std::this_thread::sleep_for(std::chrono::seconds(6));
    auto count_since = [n_from](const std::vector<int64_t> &arr) {
        size_t n = 0;
        for (int64_t n_us : arr)
            n += n_us >= n_from && n_us < n_from + 6000000 ? 1 : 0;
        return n;
    };
    size_t n_answered = count_since(sends_of(CODE_UART_SEND, "PWR?"));
    size_t n_silent = count_since(sends_of(CODE_NET_DEVICE_CTRL, "P?"));
    EXPECT_GE(n_answered, 4u);
    EXPECT_LE(n_answered, 7u);
    EXPECT_GE(n_silent, 1u);
    EXPECT_LE(n_silent, 2u);
    EXPECT_EQ(http("GET", "virtual_device_result"),
              R"({"data":[{"deviceId":"s","inquiry":[{"Id":"state","data":")" + b64("ON") +
                  R"("}]},{"deviceId":"n","inquiry":[{"Id":"state","data":""}]}],"code":0,"message":"ok"})");

    // Restart: both come back from the store; the password stays in it.
    start();
    EXPECT_EQ(sim_requests_of(str_record, CODE_NET_DEVICE_CONNECT).size(), 2u);  // the stop closes nothing
    std::string str_list = http("GET", "get_virtual_device_list");
    EXPECT_EQ(str_list.rfind(R"({"data":[{"key":"k1","data":[{"deviceId":"s")", 0), 0u) << str_list;
    EXPECT_EQ(str_list.find("device secret"), std::string::npos);
    EXPECT_NE(str_list.find(R"("deviceId":"n")"), std::string::npos);
    // Behind its pending, unanswered poll (up to 3 s) the control still gets its answer.
    EXPECT_EQ(control("n", "power", 1, 1, 5000),
              R"({"data":{"deviceId":"n","cmdId":"power","result":0,"orderId":0},"code":0,"message":"ok"})");

    // A damaged store: the backup (the version before the last append) loads.
    write_file(store(), "{\"key\":");
    start();
    str_list = http("GET", "get_virtual_device_list");
    EXPECT_NE(str_list.find(R"("deviceId":"s")"), std::string::npos) << str_list;
    EXPECT_EQ(str_list.find(R"("deviceId":"n")"), std::string::npos) << str_list;
    EXPECT_NE(read_file(store()).find("\"s\""), std::string::npos);

    // Clear: no device and no file, also after a restart.
    EXPECT_EQ(http("DELETE", "del_virtual_device"), R"({"data":[],"code":0,"message":"ok"})");
    EXPECT_FALSE(file_exists(store()));
    EXPECT_FALSE(file_exists(store() + ".bak"));
    start();
    EXPECT_EQ(http("GET", "get_virtual_device_list"), R"({"data":[],"code":-1003,"message":"ok"})");
    EXPECT_EQ(http("GET", "virtual_device_result"), R"({"data":[],"code":-3,"message":"ok"})");
}

// Devices on IO, infrared and CAN ports are handed over through the port's
// own operation; a hand-over the device-SDK service refuses ends the
// command at once with that code.
TEST_F(VirtualDeviceWire, PortDevicesHandOverThroughTheirPorts) {
    start();
    const vd_cmd_stru_t IO_ON = {"on", "1", "", "", "", 0, ",\"portId\":25600,\"portMode\":1"};
    const vd_cmd_stru_t IR_KEY = {"key", "\x01\x02", "", "", "", 0,
                                  ",\"portId\":25601,\"portMode\":0,\"paraInfo\":{\"para1\":\"$$$$\"}"};
    const vd_cmd_stru_t CAN_FRAME = {"frame", "\x05\x06", "", "", "", 0,
                                     ",\"portId\":769,\"portMode\":0,\"paraInfo\":{\"para1\":\"0\",\"para2\":\"18\"}"};
    ASSERT_EQ(http("POST", "create_virtual_device",
                   vd_create_body("k1", {vd_device("io", 1, "", {IO_ON}, 25600), vd_device("ir", 3, "", {IR_KEY}, 25601),
                                         vd_device("can", 6, "", {CAN_FRAME}, 769)})),
              R"({"data":[],"code":0,"message":"ok"})")
        << log_text();

    const struct {
        const char *p_device;
        const char *p_cmd;
        uint32_t n_tag;
        const char *p_sent;  // what the request to the device-SDK service carries
    } arr_rows[] = {
        {"io", "on", CODE_IO_SET, R"("interface":{"slot":100},)"},
        {"ir", "key", CODE_IR_SEND, "AQI="},
        {"can", "frame", CODE_CAN_SEND, "BQY="},
    };
    for (const auto &st_row : arr_rows) {
        SCOPED_TRACE(st_row.p_device);
        size_t n_sent = sim_requests_of(str_record, st_row.n_tag).size();
        std::string str_order = order_of(control(st_row.p_device, st_row.p_cmd, 0, 0));
        ASSERT_FALSE(str_order.empty());
        EXPECT_EQ(ctl_push_of(str_order), std::string(R"({"code":0,"message":"ok","data":{"deviceId":")") +
                                              st_row.p_device + R"(","cmdId":")" + st_row.p_cmd +
                                              R"(","result":0,"orderId":)" + str_order + "}}");
        std::vector<sim_record_stru_t> arr_sent = sim_requests_of(str_record, st_row.n_tag);
        ASSERT_EQ(arr_sent.size(), n_sent + 1);
        EXPECT_NE(arr_sent.back().str_msg.find(st_row.p_sent), std::string::npos) << arr_sent.back().str_msg;
    }

    // Refused by the device-SDK service: the asynchronous control's push and
    // the synchronous control's answer carry the code, the latter well
    // before its 20 s time-out.
    ASSERT_EQ(sim_control(str_control, "rule 0x30505 err=-7"), "ok");
    std::string str_order = order_of(control("io", "on", 0, 0));
    EXPECT_EQ(ctl_push_of(str_order),
              R"({"code":0,"message":"ok","data":{"deviceId":"io","cmdId":"on","result":-7,"orderId":)" + str_order +
                  "}}");
    int64_t n_start = monotonic_us();
    EXPECT_EQ(control("io", "on", 1, 1, 20000),
              R"({"data":{"deviceId":"io","cmdId":"on","result":-7,"orderId":0},"code":-7,"message":"ok"})");
    EXPECT_LT(monotonic_us() - n_start, 15000000);
}
