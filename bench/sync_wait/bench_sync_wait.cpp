// bench_sync_wait: latency of GET node/list on the real centrald (one
// request at a time on a fresh connection) while 16 synchronous orders
// wait for silent relay modules of the simulated device-SDK service, beside
// the same figure on the idle service measured in the same run, with the
// ratio. Prints figures only; nothing is asserted.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "board_paths.h"
#include "../common/bench_request.h"
#include "dcs_public.pb.h"
#include "mio_json.h"
#include "node_common.h"
#include "service_harness.h"
#include "sim_harness.h"
#include "test_board.h"

#ifndef CENTRALD_BIN
#error "CENTRALD_BIN must name the service"
#endif

namespace {

// Relays bound, order threads started and device-control requests awaited before the busy run all
// use this one count. Changing it alone keeps the three in step, as long as relay_bind can still
// form a valid last octet from index + 1.
constexpr int32_t WAITING_ORDERS = 16;
constexpr int32_t SAMPLES = 300;
// Sent inside each order as its time-out. The busy run has to finish within this window, or the
// orders have stopped waiting and the figures no longer show a loaded service.
constexpr int32_t ORDER_TIMEOUT_MS = 30000;

// One request on its own connection to 127.0.0.1:n_port; the whole answer.
std::string exchange(uint16_t n_port, const std::string &str_request, int n_timeout_ms) {
    // A failed connect or a short send leaves the answer empty, which callers see as a missing
    // status line. The descriptor is closed on these paths too.
    int n_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in st_addr{};
    st_addr.sin_family = AF_INET;
    st_addr.sin_port = htons(n_port);
    st_addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string str_answer;
    if (::connect(n_fd, reinterpret_cast<sockaddr *>(&st_addr), sizeof(st_addr)) == 0 &&
        ::send(n_fd, str_request.data(), str_request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(str_request.size())) {
        char arr_buf[65536];
        for (;;) {
            // The time-out applies to each wait for more bytes, not to the whole answer, so a
            // slowly arriving answer may take longer than n_timeout_ms in total.
            pollfd st_poll{n_fd, POLLIN, 0};
            if (::poll(&st_poll, 1, n_timeout_ms) <= 0)
                break;
            ssize_t n_rd = ::recv(n_fd, arr_buf, sizeof(arr_buf), 0);
            // The answer ends when the peer closes the connection (0) or on an error; no length
            // header is read. A connection held open would therefore add a full poll time-out to
            // the measured time.
            if (n_rd <= 0)
                break;
            str_answer.append(arr_buf, static_cast<size_t>(n_rd));
        }
    }
    ::close(n_fd);
    return str_answer;
}


// Failed requests are counted in n_failed, and their times stay in the median and p99 as well.
struct latency_stru_t {
    double f_median_ms = 0;
    double f_p99_ms = 0;
    int32_t n_failed = 0;
};

latency_stru_t node_list_latency(uint16_t n_port, const std::string &str_token) {
    std::vector<double> arr_ms;
    latency_stru_t st_out;
    // Built once, outside the timed part, so a sample covers only connecting, sending and reading
    // to the end.
    std::string str_req = bench_request("GET", "node/list", str_token, "");
    for (int32_t n_i = 0; n_i < SAMPLES; ++n_i) {
        int64_t n_t0 = monotonic_us();
        std::string str_answer = exchange(n_port, str_req, 10000);
        arr_ms.push_back(static_cast<double>(monotonic_us() - n_t0) / 1000.0);
        // An empty answer also counts as failed: compare on an empty string at position 0 is valid
        // and yields non-zero.
        if (str_answer.compare(0, 12, "HTTP/1.1 200") != 0)
            ++st_out.n_failed;
    }
    std::sort(arr_ms.begin(), arr_ms.end());
    // With 300 sorted samples this is index 150, the upper of the two middle values; p99 below is
    // index 297, the third largest.
    st_out.f_median_ms = arr_ms[arr_ms.size() / 2];
    st_out.f_p99_ms = arr_ms[arr_ms.size() * 99 / 100];
    return st_out;
}

// The id "r" plus index must match the one in relay_order, since that is how an order names its
// relay. The last octet is index + 1, so index 0 gives 1 and index 15 gives 16.
std::string relay_bind(int32_t n_index) {
    return R"({"devModelid":15729919,"deviceId":"r)" + std::to_string(n_index) +
           R"(","transferInfo":{"type":3,"usr":"","password":"","cascadeId":"0","ip":"10.0.2.)" +
           std::to_string(n_index + 1) + R"(","port":4001}})";
}

// A one-element order list with sync set to 1, so the HTTP request stays open while the relay is
// silent.
std::string relay_order(int32_t n_index) {
    return R"([{"deviceId":"r)" + std::to_string(n_index) + R"(","seqId":"b","sync":1,"timeout":)" +
           std::to_string(ORDER_TIMEOUT_MS) +
           R"(,"cmdInfo":{"cmdType":0,"cmdId":0,"reqParaList":[{"valType":5,"val":1},{"valType":5,"val":2},)"
           R"({"valType":5,"val":1}]}}])";
}

}  // namespace

int main() {
    std::string str_root = make_board_root();
    std::string str_control = str_root + "/tmp/sim.ctl";
    std::string str_record = str_root + "/tmp/sim.jsonl";
    int32_t n_offset = port_offset_pick(g_centrald_ports);
    // No scripted device: every network device stays silent.
    pid_t n_sim = sim_start(str_root, "", str_control, str_record);
    child_spec_stru_t st_service;
    st_service.arr_args = {CENTRALD_BIN};
    st_service.arr_env = {{"BOARD_ROOT", str_root}, {"BOARD_PORT_OFFSET", std::to_string(n_offset)}};
    st_service.str_out = str_root + "/tmp/centrald.out";
    st_service.n_death_signal = SIGTERM;
    // Without a running simulator or a non-zero port offset the service is not started, and -1
    // leads into the failure branch below.
    pid_t n_service = n_sim > 0 && n_offset != 0 ? child_start(st_service) : -1;
    std::string str_log = str_root + "/userdata/log/centrald.log";
    // The short circuit skips the 60 s wait when there is no child process to wait for.
    if (n_service <= 0 ||
        !wait_until([&] { return read_file(str_log).find("start-up done") != std::string::npos; },
                    std::chrono::seconds(60))) {
        std::fprintf(stderr, "the service did not come up\n");
        child_stop(&n_service);
        child_stop(&n_sim);
        return 1;
    }
    mio_json *p_account = mio_json_fromfile((str_root + BP_API_ACCOUNT_FILE).c_str());
    // The token is copied into a std::string before the tree that owns valuestring is deleted.
    std::string str_token = mio_json_getobjectitem(p_account, "token")->valuestring;
    mio_json_delete(p_account);
    uint16_t n_port = static_cast<uint16_t>(PORT_HTTP_API + n_offset);

    std::string str_binds;
    for (int32_t n_i = 0; n_i < WAITING_ORDERS; ++n_i)
        str_binds += (n_i ? "," : "") + relay_bind(n_i);
    exchange(n_port, bench_request("POST", "centralctrl/add_topological", str_token, "[" + str_binds + "]"), 10000);

    // Measured after the relays are bound, so the idle and busy runs see the same device list and
    // differ only in the waiting orders.
    latency_stru_t st_idle = node_list_latency(n_port, str_token);

    // Each thread blocks in exchange until its order is answered or its poll runs out. The index
    // is captured by value because the loop changes it; the other captures are references, valid
    // because the threads are joined before main returns.
    std::vector<std::thread> arr_orders;
    for (int32_t n_i = 0; n_i < WAITING_ORDERS; ++n_i)
        arr_orders.emplace_back([&, n_i] {
            exchange(n_port, bench_request("POST", "centralctrl/ctl_topological", str_token, relay_order(n_i)),
                     ORDER_TIMEOUT_MS * 3);
        });
    // A timeout here does not stop the run; it only adds a remark to the printed line.
    bool b_waiting = wait_until(
        [&] { return sim_requests_of(str_record, SOCKET_NET_DEVICE_CTRL).size() >= WAITING_ORDERS; },
        std::chrono::seconds(20));
    int64_t n_t0 = monotonic_us();
    latency_stru_t st_busy = node_list_latency(n_port, str_token);
    // Checks that the busy samples took less than the order time-out: 300 samples of 5 ms take 1.5
    // s and pass, while 300 of 120 ms take 36 s and are flagged.
    bool b_inside = (monotonic_us() - n_t0) / 1000 < ORDER_TIMEOUT_MS;
    for (std::thread &t_order : arr_orders)
        t_order.join();

    std::printf("GET node/list, %d requests one after another, each on a new connection\n", SAMPLES);
    std::printf("  idle service:                 median %8.3f ms  p99 %8.3f ms  failed %d\n", st_idle.f_median_ms,
                st_idle.f_p99_ms, st_idle.n_failed);
    std::printf("  %d synchronous orders waiting: median %8.3f ms  p99 %8.3f ms  failed %d%s%s\n", WAITING_ORDERS,
                st_busy.f_median_ms, st_busy.f_p99_ms, st_busy.n_failed, b_waiting ? "" : "  (orders not all sent)",
                b_inside ? "" : "  (measured past the orders' time-out)");
    std::printf("  ratio waiting / idle:         median %8.2f x     p99 %8.2f x\n",
                st_busy.f_median_ms / st_idle.f_median_ms, st_busy.f_p99_ms / st_idle.f_p99_ms);

    // The scratch tree goes last because both processes have their files in it.
    child_stop(&n_service);
    child_stop(&n_sim);
    std::filesystem::remove_all(str_root);
    return 0;
}
