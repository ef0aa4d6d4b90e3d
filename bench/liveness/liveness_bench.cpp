// liveness_bench [orders]
//
// The service (centrald) against the simulated device-SDK service, over
// its API and report ports:
// 1. orders per second to 9 answering relay modules (asynchronous orders,
//    to the last result push), without and with a splicer beside them
//    taking synchronous orders (each reply rests the splicer's port 50 ms),
//    as a ratio (goal >= 0.9): the splicer's orders come from a trigger
//    list's device orders, and then from a REST client (whose waits hold
//    the one REST thread the relay orders also need);
// 2. report latency, serial data in (the simulator's report) to its push
//    out, while a relay order's SOCKET_UART_SEND answer is 2 s late, beside
//    the same with no send pending (goal <= 1.1x);
// 3. time from the silence of 1, 2 and 10 monitored devices (power devices
//    and splicers, every one on a network address or a serial port of its
//    own) to their offline pushes, beside the state rule's bound
//    (2 x (3 s + the time-out of the command holding the channel + the
//    probe's time-out), about 16 s);
// 4. thread creations per minute at rest, 20 monitored devices (a
//    multi-function card and a power device on each of 10 serial ports)
//    answering, the service's thread ids sampled every 10 ms (goal 0);
// 5. the bind answer to the device's first probe frame at the simulator,
//    on an idle node and beside ten bound devices, beside the 3 s pass gap.
// Prints figures; asserts nothing.
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "board_paths.h"
#include "dcs_central_ctrl.pb.h"
#include "dcs_public.pb.h"
#include "mio_json.h"
#include "node_common.h"
#include "service_harness.h"
#include "sim_harness.h"
#include "test_board.h"
#include "wire_client.h"

namespace {

constexpr uint32_t RESULT_PUSH = 0xF0604;
constexpr uint32_t STATE_PUSH = 0xF0605;
constexpr uint32_t SERIAL_PUSH = 0x63103;
const char *const RELAY_ON = "B201A1010001A42B";
const char *const RELAY_ACK = "FE010000000001EF";
const char *const RELAY_ORDER = R"({"cmdType":0,"cmdId":0,"reqParaList":[{"val":1},{"val":1},{"val":1}]})";
const char *const SPLICE_PROBE = R"([{"cmd":"R0400","param0":0}])";
const char *const SPLICE_PRESET = R"([{"cmd":"W0605","deviceId":1,"screenId":0,"presetId":3}])";
const char *const PSCPWR_STATES = "55010500F5AA";
// The multi-function card's answer to its state read.
const char *const CARD_STATES = "AA55000000FE00000000000010000005080000010101010101010000";

double now_s() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// wait_until with a 0.5 ms step: the latencies measured here are a few ms.
bool wait_fine(const std::function<bool()> &fn_pred, std::chrono::seconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (fn_pred())
            return true;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return fn_pred();
}

double median(std::vector<double> arr) {
    if (arr.empty())
        return 0;
    std::sort(arr.begin(), arr.end());
    return arr[arr.size() / 2];
}

// One service with its simulator and report recorder in a scratch tree.
class bench_service {
  public:
    bool start(const std::string &str_scenario) {
        str_root = make_board_root();
        str_control = str_root + "/tmp/sim.ctl";
        str_record = str_root + "/tmp/sim.jsonl";
        str_ws_out = str_root + "/tmp/ws.txt";
        n_offset = port_offset_pick(g_centrald_ports);
        n_sim_pid = sim_start(str_root, str_scenario, str_control, str_record);
        if (n_offset == 0 || n_sim_pid <= 0)
            return false;
        n_service_pid = service_start(CENTRALD_BIN, str_root, n_offset);
        if (n_service_pid <= 0 || !service_wait_up(str_root, 0, std::chrono::seconds(60)))
            return false;
        mio_json *p_account = mio_json_fromfile((str_root + BP_API_ACCOUNT_FILE).c_str());
        if (p_account == nullptr)
            return false;
        str_token = mio_json_getobjectitem(p_account, "token")->valuestring;
        mio_json_delete(p_account);
        n_ws_pid = wire_ws_start(WS_CLIENT_PY, PORT_WS_REPORT + n_offset, str_token, str_ws_out,
                                 str_root + "/tmp/ws.out", std::chrono::seconds(30));
        return n_ws_pid > 0;
    }
    void stop() {
        child_stop(&n_ws_pid);
        child_stop(&n_service_pid);
        child_stop(&n_sim_pid);
        port_offset_release(n_offset);
        if (!str_root.empty())
            std::filesystem::remove_all(str_root);
        str_root.clear();
    }
    ~bench_service() { stop(); }

    std::string http(const std::string &str_method, const std::string &str_path, const std::string &str_body = "") {
        return wire_http(PORT_HTTP_API + n_offset, str_token, str_method, "/olvan/v1/centralctrl/" + str_path,
                         str_body, 30);
    }
    std::string control(const std::string &str_line) { return sim_control(str_control, str_line); }
    std::vector<std::string> pushes(uint32_t n_code) const { return wire_pushes(str_ws_out, n_code); }
    // The SDK bind id the service gave the network device at that address.
    std::string net_address(const std::string &str_ip) const {
        for (const sim_record_stru_t &st_rec : sim_requests_of(str_record, SOCKET_NET_DEVICE_CONNECT)) {
            ApiDeviceConnectInfoPb st_msg;
            if (st_msg.ParseFromString(st_rec.str_data) && st_msg.enable() && st_msg.ipaddr() == str_ip)
                return "net=" + std::to_string(st_msg.deviceid());
        }
        return "";
    }

    std::string str_root, str_control, str_record, str_ws_out, str_token;
    int32_t n_offset = 0;
    pid_t n_sim_pid = -1, n_service_pid = -1, n_ws_pid = -1;
};

std::string net_bind(const std::string &str_id, uint32_t n_model, const std::string &str_ip, const char *p_cascade) {
    return R"({"devModelid":)" + std::to_string(n_model) + R"(,"deviceId":")" + str_id +
           R"(","transferInfo":{"type":3,"usr":"","password":"","cascadeId":")" + p_cascade + R"(","ip":")" + str_ip +
           R"(","port":4001}})";
}

// ---- 1. orders per second beside a pausing device ---------------------------------------------

constexpr int RELAYS = 9;

// Where the splicer's synchronous orders come from.
enum pace_source_e {
    PACE_NONE,
    PACE_REST,   // a client's synchronous orders: each holds the REST thread for its wait
    PACE_RULES,  // a trigger list's device orders, run by the rules' runner
};

std::string serial_report_line(const std::string &str_data, uint32_t n_connector = 0) {
    ApiUartDataPb st_report;
    st_report.mutable_interface()->set_slot(1);
    st_report.mutable_interface()->set_connector(n_connector);
    st_report.set_data(str_data);
    return "report " + std::to_string(REPORT_UART_DATA) + " data=" + node_hex(st_report.SerializeAsString());
}

// The splicer's preset orders that reached the simulator.
size_t splicer_orders(bench_service &svc) {
    size_t n = 0;
    for (const sim_record_stru_t &st_rec : sim_requests_of(svc.str_record, SOCKET_NET_DEVICE_CTRL)) {
        ApiDeviceCtrlPb st_msg;
        n += st_msg.ParseFromString(st_rec.str_data) && st_msg.data() == SPLICE_PRESET;
    }
    return n;
}

constexpr int PACE_LIST_ORDERS = 10;  // device orders in one run of the pacing list
constexpr uint32_t LIST_EVENT_PUSH = 0xF0905;

// Orders per second to the relays: n_rounds requests of one order per relay
// each (n_batch rounds per request), every one asynchronous, timed to the
// last result push, while the splicer takes synchronous orders from the source.
double relay_orders_per_s(bench_service &svc, int n_rounds, int n_batch, pace_source_e e_pace, size_t *p_paced) {
    std::atomic<bool> b_run{e_pace != PACE_NONE};
    std::thread th_pace;
    size_t n_paced_before = splicer_orders(svc);
    if (e_pace == PACE_REST) {
        th_pace = std::thread([&] {
            const std::string str_order =
                R"([{"deviceId":"wall","seqId":"p","timeout":400,"sync":1,"cmdInfo":{"cmdType":3,"cmdId":0,)"
                R"("reqParaList":[{"valType":0,"val":1},{"valType":0,"val":0},{"valType":0,"val":3}]}}])";
            while (b_run.load())
                svc.http("POST", "ctl_topological", str_order);
        });
    } else if (e_pace == PACE_RULES) {
        th_pace = std::thread([&] {
            // A new run once the one before has nearly ended, so that runs never pile up.
            size_t n_events = svc.pushes(LIST_EVENT_PUSH).size(), n_fired = 0;
            while (b_run.load()) {
                if (svc.pushes(LIST_EVENT_PUSH).size() + PACE_LIST_ORDERS >= n_events + n_fired * PACE_LIST_ORDERS) {
                    svc.control(serial_report_line("GO", 1));
                    ++n_fired;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
    }
    if (e_pace != PACE_NONE)
        wait_until([&] { return splicer_orders(svc) >= n_paced_before + 3; }, std::chrono::seconds(10));
    n_paced_before = splicer_orders(svc);
    size_t n_before = svc.pushes(RESULT_PUSH).size();
    size_t n_total = static_cast<size_t>(n_rounds) * RELAYS;
    double f_start = now_s();
    for (int n_r = 0; n_r < n_rounds; n_r += n_batch) {
        std::string str_body = "[";
        for (int n_b = 0; n_b < n_batch && n_r + n_b < n_rounds; ++n_b)
            for (int n_d = 0; n_d < RELAYS; ++n_d)
                str_body += std::string(str_body.size() > 1 ? "," : "") + R"({"deviceId":"relay)" +
                            std::to_string(n_d) + R"(","seqId":"o","sync":0,"cmdInfo":)" + RELAY_ORDER + "}";
        svc.http("POST", "ctl_topological", str_body + "]");
    }
    // (the 20 ms step of wait_until: reading the record more often would load the machine)
    bool b_all = wait_until([&] { return svc.pushes(RESULT_PUSH).size() >= n_before + n_total; },
                            std::chrono::seconds(120));
    double f_elapsed = now_s() - f_start;
    *p_paced = splicer_orders(svc) - n_paced_before;
    b_run = false;
    if (th_pace.joinable())
        th_pace.join();
    if (!b_all)
        std::printf("  (only %zu of %zu results came)\n", svc.pushes(RESULT_PUSH).size() - n_before, n_total);
    return static_cast<double>(n_total) / f_elapsed;
}

void orders_bench(int n_rounds) {
    bench_service svc;
    if (!svc.start(std::string("module net=any req=") + RELAY_ON + " reply=" + RELAY_ACK + "\n")) {
        std::printf("orders: the service did not start\n");
        return;
    }
    std::string str_bind = "[";
    for (int n_d = 0; n_d < RELAYS; ++n_d)
        str_bind += (n_d ? "," : "") + net_bind("relay" + std::to_string(n_d), 0xF004FF,
                                                 "10.0.2." + std::to_string(n_d + 1), "1");
    str_bind += "," + net_bind("wall", 29962, "10.0.2.50", "0") + "]";
    svc.http("POST", "add_topological", str_bind);
    const std::string str_wall = svc.net_address("10.0.2.50");
    svc.control("module " + str_wall + " req=" + text_hex(SPLICE_PROBE) + " reply=" +
                text_hex(R"([{"ack":"Ok","cmd":"R0400"}])"));
    svc.control("module " + str_wall + " req=" + text_hex(SPLICE_PRESET) + " reply=" +
                text_hex(R"([{"ack":"Ok","cmd":"W0605"}])"));
    // The pacing list: "GO" on serial port 1:1 runs ten preset orders to the splicer.
    std::string str_events;
    for (int n_i = 0; n_i < PACE_LIST_ORDERS; ++n_i)
        str_events += std::string(n_i ? "," : "") +
                      R"({"eventName":"p","eventDesc":"d","eventPara":{"type":8,"paraInfo":{"para1":[{"deviceId":"wall",)"
                      R"("seqId":"r","cmdInfo":{"cmdType":3,"cmdId":0,"reqParaList":[{"valType":0,"val":1},)"
                      R"({"valType":0,"val":0},{"valType":0,"val":3}]}}]}}})";
    svc.http("POST", "trigger_list_create",
             R"({"key":"k","data":[{"isEnable":1,"triggerId":"pace","triggeringTime":0,"triggerName":"n",)"
             R"("logicFunc":"c","eventList":[)" + str_events +
                 R"(],"triggerList":[{"logicId":"c","triggerPara":{"triggerPortType":0,"paraInfo":{},)"
                 R"("triggerPortMode":0,"triggerPortId":257,"Data":"R08=","isSubstr":1}}]}]})");
    size_t n_paced = 0;
    relay_orders_per_s(svc, 20, 5, PACE_NONE, &n_paced);  // warm-up
    double f_alone = relay_orders_per_s(svc, n_rounds, 5, PACE_NONE, &n_paced);
    double f_rules = relay_orders_per_s(svc, n_rounds, 5, PACE_RULES, &n_paced);
    size_t n_rules = n_paced;
    double f_rest = relay_orders_per_s(svc, n_rounds, 5, PACE_REST, &n_paced);
    std::printf("orders to %d relay modules: %.0f orders/s alone; beside a splicer taking synchronous orders "
                "from a trigger list (%zu meanwhile): %.0f orders/s, ratio %.2f (goal >= 0.9)\n",
                RELAYS, f_alone, n_rules, f_rules, f_rules / f_alone);
    std::printf("  beside a client's synchronous splicer orders over REST (%zu meanwhile; each holds the REST "
                "thread for its wait): %.0f orders/s, ratio %.2f\n",
                n_paced, f_rest, f_rest / f_alone);
}

// ---- 2. report latency beside a late send -----------------------------------------------------

// Milliseconds from the report line to its push.
double report_ms(bench_service &svc) {
    size_t n_before = svc.pushes(SERIAL_PUSH).size();
    double f_start = now_s();
    svc.control(serial_report_line("ok\r\n"));
    wait_fine([&] { return svc.pushes(SERIAL_PUSH).size() > n_before; }, std::chrono::seconds(10));
    return (now_s() - f_start) * 1e3;
}

void report_bench() {
    bench_service svc;
    if (!svc.start(std::string("module uart=3:1 req=") + RELAY_ON + " reply=" + RELAY_ACK + "\n")) {
        std::printf("reports: the service did not start\n");
        return;
    }
    svc.http("POST", "add_topological",
             R"([{"devModelid":15729919,"deviceId":"relay","transferInfo":{"type":0,"usr":"","password":"",)"
             R"("cascadeId":"1","InterfaceId":769}}])");
    constexpr int SENDS = 10, REPORTS_PER_SEND = 4;
    std::vector<double> arr_idle, arr_late;
    svc.control("rule " + std::to_string(SOCKET_UART_SEND) + " delay=2000");
    // Rounds of reports with no send pending, then with one send's answer late.
    for (int n_s = 0; n_s < SENDS; ++n_s) {
        for (int n_r = 0; n_r < REPORTS_PER_SEND; ++n_r)
            arr_idle.push_back(report_ms(svc));
        size_t n_sends = sim_requests_of(svc.str_record, SOCKET_UART_SEND).size();
        size_t n_results = svc.pushes(RESULT_PUSH).size();
        svc.http("POST", "ctl_topological",
                 std::string(R"([{"deviceId":"relay","seqId":"l","sync":0,"cmdInfo":)") + RELAY_ORDER + "}]");
        wait_fine([&] { return sim_requests_of(svc.str_record, SOCKET_UART_SEND).size() > n_sends; },
                  std::chrono::seconds(10));
        for (int n_r = 0; n_r < REPORTS_PER_SEND; ++n_r)
            arr_late.push_back(report_ms(svc));
        wait_until([&] { return svc.pushes(RESULT_PUSH).size() > n_results; }, std::chrono::seconds(15));
    }
    double f_idle = median(arr_idle), f_late = median(arr_late);
    std::printf("serial report to push: %.2f ms (median of %zu) with no send pending, %.2f ms (median of %zu, max "
                "%.2f) while a send's answer is 2000 ms late: ratio %.2f (goal <= 1.1)\n",
                f_idle, arr_idle.size(), f_late, arr_late.size(),
                *std::max_element(arr_late.begin(), arr_late.end()), f_late / f_idle);
}

// ---- 3. silence to the offline push ------------------------------------------------------------

std::string serial_bind(const std::string &str_id, uint32_t n_model, uint32_t n_interface, const char *p_cascade) {
    return R"({"devModelid":)" + std::to_string(n_model) + R"(,"deviceId":")" + str_id +
           R"(","transferInfo":{"type":0,"usr":"","password":"","cascadeId":")" + p_cascade +
           R"(","InterfaceId":)" + std::to_string(n_interface) + "}}";
}
std::string serial_address(uint32_t n_interface) {
    return "uart=" + std::to_string(n_interface >> 8) + ":" + std::to_string(n_interface & 0xFF);
}
size_t device_frames(bench_service &svc) {
    return sim_requests_of(svc.str_record, SOCKET_NET_DEVICE_CTRL).size() +
           sim_requests_of(svc.str_record, SOCKET_UART_SEND).size();
}

void silence_bench(int n_silent, bool b_serial) {
    bench_service svc;
    if (!svc.start("")) {
        std::printf("silence: the service did not start\n");
        return;
    }
    std::string str_bind = "[";
    std::vector<std::string> arr_ids, arr_ips;
    for (int n_i = 0; n_i < n_silent; ++n_i) {
        bool b_splicer = n_i % 2 == 1;
        std::string str_id = (b_splicer ? "wall" : "power") + std::to_string(n_i);
        std::string str_ip = "10.0.3." + std::to_string(n_i + 1);
        uint32_t n_model = b_splicer ? 29962 : 0xF00528;
        str_bind += (n_i ? "," : "") + (b_serial ? serial_bind(str_id, n_model, 0x0301 + n_i, "0")
                                                 : net_bind(str_id, n_model, str_ip, "0"));
        arr_ids.push_back(str_id);
        arr_ips.push_back(str_ip);
    }
    svc.http("POST", "add_topological", str_bind + "]");
    std::vector<std::string> arr_addrs;
    for (int n_i = 0; n_i < n_silent; ++n_i) {
        arr_addrs.push_back(b_serial ? serial_address(0x0301 + n_i) : svc.net_address(arr_ips[n_i]));
        if (n_i % 2 == 1)
            svc.control("module " + arr_addrs.back() + " req=" + text_hex(SPLICE_PROBE) + " reply=" +
                        text_hex(R"([{"ack":"Ok","cmd":"R0400"}])"));
        else
            svc.control("module " + arr_addrs.back() + " reply=" + PSCPWR_STATES);
    }
    // A few answered passes first.
    wait_until([&] { return device_frames(svc) >= static_cast<size_t>(3 * n_silent); }, std::chrono::seconds(60));
    double f_start = now_s();
    for (const std::string &str_addr : arr_addrs)
        svc.control("module " + str_addr + " silent=1");
    std::map<std::string, double> map_offline;
    wait_until([&] {
        for (const std::string &str_push : svc.pushes(STATE_PUSH))
            for (const std::string &str_id : arr_ids)
                if (map_offline.count(str_id) == 0 && str_push == "{\"deviceId\":\"" + str_id + "\",\"state\":0}")
                    map_offline[str_id] = now_s() - f_start;
        return map_offline.size() == arr_ids.size();
    }, std::chrono::seconds(120));
    std::vector<double> arr_s;
    for (const auto &st : map_offline)
        arr_s.push_back(st.second);
    std::printf("silence of %2d devices on %s to their offline pushes: %zu of %d pushed, median %.1f s, max %.1f s "
                "(bound 2 x (3 s + 3 s + 2 s) = 16 s)\n",
                n_silent, b_serial ? "serial ports " : "network links", arr_s.size(), n_silent, median(arr_s),
                arr_s.empty() ? 0.0 : *std::max_element(arr_s.begin(), arr_s.end()));
}

// ---- 4. thread creations at rest --------------------------------------------------------------

std::vector<int> thread_ids(pid_t n_pid) {
    std::vector<int> arr;
    std::error_code st_err;
    for (std::filesystem::directory_iterator it("/proc/" + std::to_string(n_pid) + "/task", st_err);
         !st_err && it != std::filesystem::directory_iterator(); it.increment(st_err))
        arr.push_back(std::atoi(it->path().filename().c_str()));
    return arr;
}

void threads_bench() {
    bench_service svc;
    if (!svc.start("")) {
        std::printf("threads: the service did not start\n");
        return;
    }
    constexpr int PORTS = 10;
    std::string str_bind = "[";
    for (int n_i = 0; n_i < PORTS; ++n_i) {
        uint32_t n_interface = 0x0301 + n_i;
        str_bind += (n_i ? "," : "") + serial_bind("card" + std::to_string(n_i), 0x8101, n_interface, "0") + "," +
                    serial_bind("power" + std::to_string(n_i), 0xF00528, n_interface, "0");
        // The card's frames start 55 AA, the power device's 55 01: each answers its own.
        svc.control("module " + serial_address(n_interface) +
                    " req=55AA prefix=1 reply=" + CARD_STATES);
        svc.control("module " + serial_address(n_interface) + " req=5501 prefix=1 reply=" + PSCPWR_STATES);
    }
    svc.http("POST", "add_topological", str_bind + "]");
    // Settled: a few passes over every device.
    wait_until([&] { return device_frames(svc) >= static_cast<size_t>(6 * PORTS * 2); }, std::chrono::seconds(90));
    std::this_thread::sleep_for(std::chrono::seconds(7));  // two more pass gaps, before the count starts
    std::vector<int> arr_known = thread_ids(svc.n_service_pid);
    std::sort(arr_known.begin(), arr_known.end());
    size_t n_start = arr_known.size(), n_created = 0;
    size_t n_frames = device_frames(svc);
    double f_start = now_s();
    while (now_s() - f_start < 60.0) {
        for (int n_tid : thread_ids(svc.n_service_pid)) {
            std::vector<int>::iterator it = std::lower_bound(arr_known.begin(), arr_known.end(), n_tid);
            if (it == arr_known.end() || *it != n_tid) {
                arr_known.insert(it, n_tid);
                ++n_created;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    double f_minutes = (now_s() - f_start) / 60.0;
    std::printf("threads at rest, %d monitored devices on %d serial ports: %zu threads, %.1f thread creations per "
                "minute (goal 0), %zu device frames meanwhile\n",
                2 * PORTS, PORTS, n_start, n_created / f_minutes, device_frames(svc) - n_frames);
}

// ---- 5. bind to the first probe ---------------------------------------------------------------

// Seconds from the bind answer to the splicer's first probe frame at the simulator.
double bind_to_probe_s(bench_service &svc, const std::string &str_id, const std::string &str_ip) {
    svc.http("POST", "add_topological", "[" + net_bind(str_id, 29962, str_ip, "0") + "]");
    int64_t n_bound_us = monotonic_us();
    std::string str_addr = svc.net_address(str_ip);
    uint32_t n_bind_id = static_cast<uint32_t>(std::atoi(str_addr.c_str() + 4));
    int64_t n_probe_us = 0;
    wait_until([&] {
        for (const sim_record_stru_t &st_rec : sim_requests_of(svc.str_record, SOCKET_NET_DEVICE_CTRL)) {
            ApiDeviceCtrlPb st_msg;
            if (st_msg.ParseFromString(st_rec.str_data) && st_msg.deviceid() == n_bind_id &&
                st_msg.data() == SPLICE_PROBE) {
                n_probe_us = st_rec.n_us;
                return true;
            }
        }
        return false;
    }, std::chrono::seconds(30));
    return n_probe_us == 0 ? -1.0 : (n_probe_us - n_bound_us) / 1e6;
}

void bind_probe_bench() {
    std::vector<double> arr_idle, arr_beside;
    for (int n_run = 0; n_run < 5; ++n_run) {
        bench_service svc;
        if (!svc.start("module net=any reply=" + std::string(PSCPWR_STATES))) {
            std::printf("bind: the service did not start\n");
            return;
        }
        arr_idle.push_back(bind_to_probe_s(svc, "first", "10.0.4.1"));
        std::string str_bind = "[";
        for (int n_i = 0; n_i < 10; ++n_i)
            str_bind += (n_i ? "," : "") + net_bind("p" + std::to_string(n_i), 0xF00528,
                                                     "10.0.4." + std::to_string(10 + n_i), "0");
        svc.http("POST", "add_topological", str_bind + "]");
        wait_until([&] { return device_frames(svc) >= 40; }, std::chrono::seconds(60));
        arr_beside.push_back(bind_to_probe_s(svc, "late", "10.0.4.2"));
    }
    std::printf("bind answer to the first probe frame: median %.2f s on an idle node, median %.2f s (max %.2f) "
                "beside ten bound devices (pass gap 3 s)\n",
                median(arr_idle), median(arr_beside), *std::max_element(arr_beside.begin(), arr_beside.end()));
}

}  // namespace

int main(int argc, char **argv) {
    int n_rounds = argc > 1 ? std::atoi(argv[1]) : 300;
    orders_bench(n_rounds > 0 ? n_rounds : 300);
    report_bench();
    for (bool b_serial : {false, true})
        for (int n_silent : {1, 2, 10})
            silence_bench(n_silent, b_serial);
    threads_bench();
    bind_probe_bench();
    return 0;
}
