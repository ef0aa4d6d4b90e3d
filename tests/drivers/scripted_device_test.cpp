// The simulator's scripted devices behind the real SDK link: the engine runs
// in this process and speaks to tools/sdk-sim over the unix socket; the
// devices on its ports answer command frames by their rules with serial and
// network data reports, which this test's report table hands to the
// engine's receive doors as the service's report handlers do. One process
// per test (the link is process-wide; ctest runs each test separately).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <thread>

#include "dcs_central_ctrl.pb.h"
#include "mio_json.h"
#include "order_fake.h"
#include "sdk_log.h"
#include "service_harness.h"
#include "sim_harness.h"
#include "test_board.h"
#include "thread_pool.h"
#include "unix.h"
#include "unix_event.h"

#ifndef SDK_SIM_BIN
#error "SDK_SIM_BIN must name the simulator"
#endif

namespace {

constexpr uint32_t RELAY = 0xF004FF, MATRIX = 0xF004EE, DALI = 0xF0052D;

// What the reports brought: "uart S/C <hex>" or "net ID <hex>".
std::mutex g_report_lock;
std::vector<std::string> g_reports;
std::vector<std::string> g_pushes;

void report_note(const std::string &str_line) {
    std::lock_guard<std::mutex> lock(g_report_lock);
    g_reports.push_back(str_line);
}

int32_t uart_report(int8_t *p_recv, uint32_t n_len) {
    ApiUartDataPb st_msg;
    if (!st_msg.ParseFromArray(p_recv, static_cast<int>(n_len)))
        return -5;
    report_note("uart " + std::to_string(st_msg.interface().slot()) + "/" +
                std::to_string(st_msg.interface().connector()) + " " + bytes_hex(st_msg.data()));
    order_uart_data_received(st_msg.interface().slot(), st_msg.interface().connector(), st_msg.data());
    return 0;
}

int32_t net_report(int8_t *p_recv, uint32_t n_len) {
    ApiDeviceCtrlPb st_msg;
    if (!st_msg.ParseFromArray(p_recv, static_cast<int>(n_len)))
        return -5;
    report_note("net " + std::to_string(st_msg.deviceid()) + " " + bytes_hex(st_msg.data()) +
                (st_msg.online_state() ? " online" : ""));
    order_net_data_received(st_msg.deviceid(), st_msg.data());
    return 0;
}

const report_tbl_t REPORTS[] = {
    {REPORT_UART_DATA, uart_report},
    {REPORT_DEVICE_ORDER_DATA, net_report},
    {REPORT_UNKNOW, nullptr},
};

int push_record(const char *p_text, uint32_t n_len, uint32_t n_code) {
    std::lock_guard<std::mutex> lock(g_report_lock);
    if (n_code == ORDER_RESULT_PUSH_CODE)
        g_pushes.emplace_back(p_text, n_len);
    return 0;
}

class ScriptedDevice : public ::testing::Test {
protected:
    void SetUp() override {
        str_root = use_fresh_board_root();
        str_control = str_root + "/tmp/sim.ctl";
        str_record = str_root + "/tmp/sim.jsonl";
        std::string str_rules = str_root + "/log.conf";
        write_file(str_rules, "sdk_log_rules 20 file:/userdata/log/t.log\nsdk_printf_rules 20 file:/userdata/log/t.log\n");
        ASSERT_EQ(sdk_log_init(str_rules.c_str()), 0);
        child_spec_stru_t st_spec;
        st_spec.arr_args = {SDK_SIM_BIN, "--scenario", sim_prepare(str_root, SCENARIO, str_control), "--control",
                            str_control, "--record", str_record};
        n_sim_pid = child_start(st_spec);
        ASSERT_GT(n_sim_pid, 0);
        ASSERT_TRUE(sim_wait_ready(str_control, std::chrono::seconds(30)));
        sdk_set_report_table(REPORTS);
        ASSERT_EQ(sdk_transfer_init(), 0);
        ASSERT_TRUE(wait_until([this] { return sim_control(str_control, "status") == "ok 1 1 1 1 1"; },
                               std::chrono::seconds(30)));
        g_order_links.push = push_record;
        Threadpool::get_instance().start(8);
        order_engine_start_loops();
    }
    void TearDown() override { child_stop(&n_sim_pid); }

    int32_t command(const char *p_id, uint32_t n_id, cJSON *p_params, uint8_t n_sync, uint64_t n_timeout_ms,
                    std::string *p_result) {
        send_pack_data_stru_t st_pack;
        st_pack.str_vi_device_id = p_id;
        st_pack.n_device_id = static_cast<uint32_t>(-1);
        st_pack.n_cmd_id = n_id;
        st_pack.n_sync_flag = n_sync;
        st_pack.n_timeout_ms = n_timeout_ms;
        int32_t n_ret = order_send_data(&st_pack, p_params);
        mio_json_delete(p_params);
        if (st_pack.p_result_data != nullptr) {
            char *p_text = mio_json_printunformatted(st_pack.p_result_data);
            *p_result = p_text;
            free(p_text);
            mio_json_delete(st_pack.p_result_data);
        }
        return n_ret;
    }
    bool reported(const std::string &str_line) {
        return wait_until(
            [&] {
                std::lock_guard<std::mutex> lock(g_report_lock);
                return std::find(g_reports.begin(), g_reports.end(), str_line) != g_reports.end();
            },
            std::chrono::seconds(30));
    }

    static constexpr const char *SCENARIO =
        "module uart=3:1 req=B201A1010001A42B reply=FE010000000001EF delay=30\n"  // relay: that frame only
        "module uart=3:2 req=55AA02AA prefix=1 reply=55AA02AA00\n"                // DALI gateway: its frames
        "module uart=3:4 silent=1\n"                                              // a silent relay
        "module net=900 req=616C6C312E reply=4F4B\n"                              // matrix: "all1." -> "OK"
        "module net=any reply=EE\n";                                             // any other network device

    std::string str_root, str_control, str_record;
    pid_t n_sim_pid = -1;
};

TEST_F(ScriptedDevice, AnswersByItsRulesThroughTheEngine) {
    fake_bind({"relay", 11, RELAY, PACK_UART_485, 3, 1});
    fake_bind({"quiet", 12, RELAY, PACK_UART_485, 3, 4});
    fake_bind({"light", 13, DALI, PACK_UART_232, 3, 2});
    fake_bind({"matrix", 900, MATRIX, PACK_NET_TCP});
    fake_bind({"matrix-2", 901, MATRIX, PACK_NET_TCP});

    // An answering device: the reply (30 ms later) ends the synchronous command.
    std::string str_result;
    EXPECT_EQ(command("relay", 0, params_of({1, 1, 1}), 1, 2000, &str_result), 0);
    EXPECT_EQ(str_result, R"([{"valType":5,"val":1,"valDesc":"4.2"}])");
    // Another frame to the same device matches no rule: no answer.
    str_result.clear();
    EXPECT_EQ(command("relay", 0, params_of({1, 2, 1}), 1, 150, &str_result), -4001);
    EXPECT_EQ(str_result, "");
    // A silent device.
    EXPECT_EQ(command("quiet", 0, params_of({1, 1, 1}), 1, 150, &str_result), -4001);

    // Self-reporting devices: reported at once, their answers arrive all the same.
    EXPECT_EQ(command("light", 0, params_of({5, 1}), 1, 1000, &str_result), 0);
    EXPECT_TRUE(reported("uart 3/2 55 AA 02 AA 00"));
    EXPECT_EQ(command("matrix", 2, params_of({}), 0, 1000, &str_result), 0);
    EXPECT_TRUE(reported("net 900 4F 4B online"));
    // A device without a rule of its own is the "any" device; a frame that
    // none of a device's rules takes gets no answer.
    EXPECT_EQ(command("matrix-2", 3, params_of({4}), 0, 1000, &str_result), 0);
    EXPECT_TRUE(reported("net 901 EE online"));
    EXPECT_EQ(command("matrix", 3, params_of({4}), 0, 1000, &str_result), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    {
        std::lock_guard<std::mutex> lock(g_report_lock);
        EXPECT_EQ(g_pushes.size(), 4u) << "one push per self-reporting command, none for their answers";
        EXPECT_EQ(std::count_if(g_reports.begin(), g_reports.end(),
                                [](const std::string &str) { return str.rfind("net 900", 0) == 0; }),
                  1);
    }

    // The simulator saw each frame once, decoded with the schema.
    std::vector<sim_record_stru_t> arr_uart = sim_requests_of(str_record, SOCKET_UART_SEND);
    std::vector<sim_record_stru_t> arr_net = sim_requests_of(str_record, SOCKET_NET_DEVICE_CTRL);
    ASSERT_EQ(arr_uart.size(), 4u);
    ASSERT_EQ(arr_net.size(), 3u);
    EXPECT_NE(arr_uart[3].str_msg.find(R"("slot":3,"connector":2)"), std::string::npos) << arr_uart[3].str_msg;
    EXPECT_EQ(arr_net[0].str_msg, R"({"deviceId":900,"data":"YWxsMS4="})");
}

TEST_F(ScriptedDevice, ControlLinesAreChecked) {
    struct row {
        const char *p_line;
        const char *p_reply;
    } rows[] = {
        {"module uart=1:1 req=01 reply=02 delay=5", "ok"},
        {"module net=7 req=01 prefix=1", "ok"},
        {"module uart=any", "ok"},
        {"module uart=any when=01 reply=02", "ok"},
        {"module clear", "ok"},
        {"module uart=1 req=01", "err"},
        {"module uart=1:1 req=0", "err"},
        {"module net=x req=01", "err"},
        {"module can=1:1 req=01", "err"},
        {"module uart=1:1 prefix=1", "err"},
        {"module uart=1:1 req=01 color=2", "err"},
    };
    for (const row &st : rows)
        EXPECT_EQ(sim_control(str_control, st.p_line).substr(0, std::strlen(st.p_reply)), st.p_reply) << st.p_line;
}

}  // namespace
