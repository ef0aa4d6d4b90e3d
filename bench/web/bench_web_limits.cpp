// bench_web_limits: centrald (with the simulated device-SDK service) under
// clients that hold what they can, each figure beside the same service idle
// measured in the same run:
//   1. CPU used and bytes logged (standard output and error, the log file)
//      over 10 s while the service is out of descriptors (a limit of 256,
//      300 unfinished heads on its two ports); goal under 5 % of a core and
//      under 1 kB beyond what the idle service logs in the same time;
//   2. GET node/list latency (one request at a time, each on a new
//      connection) while 100 synchronous orders wait for silent relay
//      modules; goal 50 ms.
// Prints figures only; nothing is asserted.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../common/bench_request.h"
#include "dcs_public.pb.h"
#include "service_harness.h"
#include "sim_harness.h"
#include "web_test_util.h"

namespace {

constexpr int32_t WINDOW_S = 10;
constexpr int32_t WAITING_ORDERS = 100;
constexpr int32_t ORDER_TIMEOUT_MS = 60000;
constexpr int32_t SAMPLES = 300;

// User and system CPU of a process, in seconds.
double cpu_s(pid_t n_pid) {
    std::ifstream in("/proc/" + std::to_string(n_pid) + "/stat");
    std::string str_stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t n_end = str_stat.rfind(')');
    if (n_end == std::string::npos)
        return 0;
    std::istringstream fields(str_stat.substr(n_end + 2));
    std::string str_field;
    double f_ticks = 0;
    for (int n = 3; fields >> str_field && n <= 15; ++n) {
        if (n == 14 || n == 15)
            f_ticks += std::stod(str_field);
    }
    return f_ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

size_t logged_bytes(const web_service &svc) {
    return svc.out().size() + svc.log().size();
}

// CPU share of a core and bytes logged over the window.
void window(const web_service &svc, double *p_f_cpu, size_t *p_n_bytes) {
    double f_cpu0 = cpu_s(svc.centrald_pid());
    size_t n_log0 = logged_bytes(svc);
    int64_t n_t0 = monotonic_us();
    std::this_thread::sleep_for(std::chrono::seconds(WINDOW_S));
    double f_wall = static_cast<double>(monotonic_us() - n_t0) / 1e6;
    *p_f_cpu = (cpu_s(svc.centrald_pid()) - f_cpu0) / f_wall;
    size_t n_log1 = logged_bytes(svc);
    *p_n_bytes = n_log1 > n_log0 ? n_log1 - n_log0 : 0;
}

void out_of_descriptors() {
    web_service svc;
    if (!svc.start()) {
        std::fprintf(stderr, "the service did not come up: %s\n", svc.str_error.c_str());
        return;
    }
    // One connection closed at its 30 s limit first (a half head), so that
    // the sanitized build has checked that path while descriptors were free
    // (its checks need a pipe).
    int n_first = web_connect(svc.n_http_port);
    web_send_all(n_first, "GET / HTTP/1.1\r\n");
    web_read_all(n_first, 60000);
    ::close(n_first);
    double f_idle_cpu = 0;
    size_t n_idle_bytes = 0;
    window(svc, &f_idle_cpu, &n_idle_bytes);
    web_run({"prlimit", "--pid", std::to_string(svc.centrald_pid()), "--nofile=256:256"});
    size_t n_out0 = svc.out().size();
    std::vector<int> arr_fd;
    const std::string str_half = "GET /olvan/v1/node/list HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (int n = 0; n < 300; ++n) {
        int n_fd = web_connect(n % 3 == 2 ? svc.n_ws_port : svc.n_http_port);
        if (n_fd >= 0 && web_send_all(n_fd, str_half))
            arr_fd.push_back(n_fd);
    }
    bool b_paused = wait_until([&] { return svc.out().find("accepting paused", n_out0) != std::string::npos; },
                               std::chrono::seconds(10));
    double f_cpu = 0;
    size_t n_bytes = 0;
    window(svc, &f_cpu, &n_bytes);
    std::printf("out of descriptors (limit 256, %zu unfinished heads), %d s%s\n", arr_fd.size(), WINDOW_S,
                b_paused ? "" : "  (the accept loops never paused)");
    std::printf("  CPU:    %6.2f %% of a core (goal < 5 %%)   idle service %6.2f %%\n", f_cpu * 100,
                f_idle_cpu * 100);
    std::printf("  logged: %6zu bytes                       idle service %6zu bytes\n", n_bytes, n_idle_bytes);
    std::printf("  logged beyond the idle service's own: %ld bytes (goal < 1000)\n",
                static_cast<long>(n_bytes) - static_cast<long>(n_idle_bytes));
    for (int n_fd : arr_fd)
        ::close(n_fd);
}


// Median and p99 of GET node/list, in ms, and how many were not 200.
void node_list_latency(const web_service &svc, double *p_f_median, double *p_f_p99, int32_t *p_n_failed) {
    std::vector<double> arr_ms;
    std::string str_req = bench_request("GET", "node/list", svc.str_token, "");
    *p_n_failed = 0;
    for (int32_t n = 0; n < SAMPLES; ++n) {
        int64_t n_t0 = monotonic_us();
        std::string str_answer = web_exchange(svc.n_http_port, str_req, 10000);
        arr_ms.push_back(static_cast<double>(monotonic_us() - n_t0) / 1000.0);
        if (str_answer.compare(0, 12, "HTTP/1.1 200") != 0)
            ++*p_n_failed;
    }
    std::sort(arr_ms.begin(), arr_ms.end());
    *p_f_median = arr_ms[arr_ms.size() / 2];
    *p_f_p99 = arr_ms[arr_ms.size() * 99 / 100];
}

void waiting_orders() {
    web_service svc;
    svc.str_sim_record_name = "sim.jsonl";
    if (!svc.start()) {
        std::fprintf(stderr, "the service did not come up: %s\n", svc.str_error.c_str());
        return;
    }
    std::string str_binds;
    for (int32_t n = 0; n < WAITING_ORDERS; ++n) {
        str_binds += std::string(n ? "," : "") + R"({"devModelid":15729919,"deviceId":"r)" + std::to_string(n) +
                     R"(","transferInfo":{"type":3,"usr":"","password":"","cascadeId":"0","ip":"10.0.)" +
                     std::to_string(2 + n / 200) + "." + std::to_string(n % 200 + 1) + R"(","port":4001}})";
    }
    web_exchange(svc.n_http_port,
                 bench_request("POST", "centralctrl/add_topological", svc.str_token, "[" + str_binds + "]"));
    double f_idle_median = 0, f_idle_p99 = 0;
    int32_t n_idle_failed = 0;
    node_list_latency(svc, &f_idle_median, &f_idle_p99, &n_idle_failed);

    std::vector<int> arr_fd;
    for (int32_t n = 0; n < WAITING_ORDERS; ++n) {
        std::string str_order = R"([{"deviceId":"r)" + std::to_string(n) + R"(","seqId":"b","sync":1,"timeout":)" +
                                std::to_string(ORDER_TIMEOUT_MS) +
                                R"(,"cmdInfo":{"cmdType":0,"cmdId":0,"reqParaList":[{"valType":5,"val":1},)"
                                R"({"valType":5,"val":2},{"valType":5,"val":1}]}}])";
        int n_fd = web_connect(svc.n_http_port);
        if (n_fd >= 0 && web_send_all(n_fd, bench_request("POST", "centralctrl/ctl_topological", svc.str_token, str_order)))
            arr_fd.push_back(n_fd);
    }
    std::string str_record = svc.str_root + "/sim.jsonl";
    bool b_waiting = wait_until([&] { return sim_requests_of(str_record, SOCKET_NET_DEVICE_CTRL).size() >= 16; },
                                std::chrono::seconds(30));
    int64_t n_t0 = monotonic_us();
    double f_median = 0, f_p99 = 0;
    int32_t n_failed = 0;
    node_list_latency(svc, &f_median, &f_p99, &n_failed);
    bool b_inside = (monotonic_us() - n_t0) / 1000 < ORDER_TIMEOUT_MS;
    std::printf("GET node/list, %d requests one after another, each on a new connection\n", SAMPLES);
    std::printf("  idle service:                  median %8.3f ms  p99 %8.3f ms  failed %d\n", f_idle_median,
                f_idle_p99, n_idle_failed);
    std::printf("  %zu synchronous orders waiting: median %8.3f ms  p99 %8.3f ms  failed %d  (goal 50 ms)%s%s\n",
                arr_fd.size(), f_median, f_p99, n_failed, b_waiting ? "" : "  (orders not running)",
                b_inside ? "" : "  (measured past the orders' time-out)");
    std::printf("  ratio waiting / idle:          median %8.2f x     p99 %8.2f x\n", f_median / f_idle_median,
                f_p99 / f_idle_p99);
    for (int n_fd : arr_fd)
        ::close(n_fd);
}

}  // namespace

int main() {
    out_of_descriptors();
    waiting_orders();
    return 0;
}
