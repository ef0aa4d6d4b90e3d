// sdk_link_bench [requests] [reports]
//
// 1. send_to_sdk_sync round trips against sdk-sim answering at once with an
//    answer as long as the request (one caller, then three callers);
// 2. the same frame size bounced by a bare unix-socket echo process;
//    the p99 ratio and the load average of the run are printed;
// 3. reports per second: the dispatcher alone, and through the link from the
//    simulator to the report receive thread.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "../common/bench_load.h"
#include "service_harness.h"
#include "sim_harness.h"
#include "test_board.h"
#include "unix.h"
#include "unix_event.h"

namespace {

constexpr uint32_t PAYLOAD = 64;
// The echo peer bounces the same total, 40 bytes of framing plus 64 of data, or 104 bytes, so both
// paths are compared at equal frame size.
constexpr uint32_t FRAME = 40 + PAYLOAD;

double now_s() {
    struct timespec st_ts;
    clock_gettime(CLOCK_MONOTONIC, &st_ts);
    return static_cast<double>(st_ts.tv_sec) + st_ts.tv_nsec / 1e9;
}

// Retries for up to about 5 s (500 tries, 10 ms apart), since the forked echo server may not have
// bound its path yet. The caller owns the returned descriptor; on -1 it is already closed.
int unix_connect(const std::string &str_path) {
    int n_fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un st_addr {};
    st_addr.sun_family = AF_UNIX;
    std::strncpy(st_addr.sun_path, str_path.c_str(), sizeof(st_addr.sun_path) - 1);
    for (int n_try = 0; n_try < 500; ++n_try) {
        if (::connect(n_fd, reinterpret_cast<struct sockaddr *>(&st_addr), sizeof(st_addr)) == 0)
            return n_fd;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::close(n_fd);
    return -1;
}

// A stream socket may deliver a frame in pieces, say 60 then 44 of 104 bytes, so this loops until
// all have arrived. A closed peer (0) or an error (-1) gives false.
bool read_exact(int n_fd, char *p_buf, size_t n_len) {
    size_t n_done = 0;
    while (n_done < n_len) {
        ssize_t n = ::recv(n_fd, p_buf + n_done, n_len - n_done, 0);
        if (n <= 0)
            return false;
        n_done += static_cast<size_t>(n);
    }
    return true;
}

// A child process that sends back whatever its one client writes.
pid_t echo_server_start(const std::string &str_path) {
    pid_t n_pid = ::fork();
    // The parent leaves here with the child's pid, or with -1 when fork failed. Everything below
    // runs in the child, which ends through _exit so that it neither runs the parent's exit
    // handlers nor flushes its copied stdio buffers.
    if (n_pid != 0)
        return n_pid;
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    int n_listen = ::socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un st_addr {};
    st_addr.sun_family = AF_UNIX;
    std::strncpy(st_addr.sun_path, str_path.c_str(), sizeof(st_addr.sun_path) - 1);
    ::unlink(str_path.c_str());
    if (::bind(n_listen, reinterpret_cast<struct sockaddr *>(&st_addr), sizeof(st_addr)) != 0 ||
        ::listen(n_listen, 1) != 0) {
        ::_exit(1);
    }
    int n_fd = ::accept(n_listen, nullptr, nullptr);
    char arr_buf[65536];
    for (;;) {
        ssize_t n = ::recv(n_fd, arr_buf, sizeof(arr_buf), 0);
        if (n <= 0)
            ::_exit(0);
        // MSG_NOSIGNAL turns a vanished client into a failed send instead of a SIGPIPE.
        if (::send(n_fd, arr_buf, static_cast<size_t>(n), MSG_NOSIGNAL) != n)
            ::_exit(0);
    }
}

struct figures_stru_t {
    double f_median_us;
    double f_p99_us;
    double f_per_s;
};

// Takes the samples by value because it sorts them. No samples gives zeros; with 20000 the median
// is index 10000 and the p99 index 19800. The rate divides by elapsed time, so concurrent callers
// add up.
figures_stru_t figures(std::vector<double> arr_us, double f_total_s) {
    std::sort(arr_us.begin(), arr_us.end());
    figures_stru_t st_out{};
    if (arr_us.empty())
        return st_out;
    st_out.f_median_us = arr_us[arr_us.size() / 2];
    st_out.f_p99_us = arr_us[std::min(arr_us.size() - 1, arr_us.size() * 99 / 100)];
    st_out.f_per_s = arr_us.size() / f_total_s;
    return st_out;
}

void print_figures(const char *p_what, const figures_stru_t &st_f) {
    std::printf("%-44s median %8.1f us   p99 %8.1f us   %9.0f /s\n", p_what, st_f.f_median_us, st_f.f_p99_us,
                st_f.f_per_s);
}

figures_stru_t sync_round_trips(int32_t n_count, int32_t n_callers) {
    // One vector per caller, sized before the threads start, lets each thread append to its own
    // without a lock.
    std::vector<std::vector<double>> arr_lat(n_callers);
    int32_t n_failed = 0;
    double f_start = now_s();
    std::vector<std::thread> arr_threads;
    for (int32_t n_t = 0; n_t < n_callers; ++n_t) {
        arr_threads.emplace_back([&, n_t] {
            std::vector<int8_t> arr_send(PAYLOAD, 0x5a), arr_answer(65535);
            // The division drops the remainder: 20000 requests over three callers are 6666 each,
            // 19998 in all.
            for (int32_t n_i = 0; n_i < n_count / n_callers; ++n_i) {
                double f_t0 = now_s();
                int32_t n_ret = send_to_sdk_sync(arr_send.data(), PAYLOAD, SOCKET_IO_READ, arr_answer.data());
                arr_lat[n_t].push_back((now_s() - f_t0) * 1e6);
                // The simulator echoes the request, so success is a return of exactly 64. A failed
                // call is counted, and its time stays among the samples.
                if (n_ret != static_cast<int32_t>(PAYLOAD))
                    __atomic_add_fetch(&n_failed, 1, __ATOMIC_RELAXED);
            }
        });
    }
    for (std::thread &t : arr_threads)
        t.join();
    double f_total = now_s() - f_start;
    std::vector<double> arr_all;
    for (const std::vector<double> &arr : arr_lat)
        arr_all.insert(arr_all.end(), arr.begin(), arr.end());
    if (n_failed != 0)
        std::printf("  (%d requests failed)\n", n_failed);
    return figures(arr_all, f_total);
}

figures_stru_t echo_round_trips(const std::string &str_path, int32_t n_count) {
    int n_fd = unix_connect(str_path);
    std::vector<char> arr_frame(FRAME, 0x5a), arr_back(FRAME);
    std::vector<double> arr_lat;
    double f_start = now_s();
    for (int32_t n_i = 0; n_i < n_count; ++n_i) {
        double f_t0 = now_s();
        // A failed send or a short answer ends the run early with the samples so far; a descriptor
        // of -1 fails on the first send and yields all-zero figures.
        if (::send(n_fd, arr_frame.data(), FRAME, MSG_NOSIGNAL) != FRAME ||
            !read_exact(n_fd, arr_back.data(), FRAME)) {
            break;
        }
        arr_lat.push_back((now_s() - f_t0) * 1e6);
    }
    double f_total = now_s() - f_start;
    ::close(n_fd);
    return figures(arr_lat, f_total);
}

}  // namespace

int main(int argc, char **argv) {
    int32_t n_requests = argc > 1 ? std::atoi(argv[1]) : 20000;
    int32_t n_reports = argc > 2 ? std::atoi(argv[2]) : 200000;

    std::string str_root;
    try {
        str_root = use_fresh_board_root();
    } catch (const std::exception &) {
        return 1;
    }

    std::string str_echo = str_root + "/tmp/echo.sock";
    // Started before sdk_transfer_init, so the forked child inherits nothing that call opens.
    pid_t n_echo = echo_server_start(str_echo);
    std::string str_control = str_root + "/tmp/sim.ctl";
    child_spec_stru_t st_sim;
    st_sim.arr_args = {SDK_SIM_BIN, "--control", str_control};
    pid_t n_sim = child_start(st_sim);
    // The echo rule must be accepted before any request is timed: sync_round_trips counts an
    // answer of another length as failed.
    if (!sim_wait_ready(str_control, std::chrono::seconds(5)) ||
        sim_control(str_control, "rule " + std::to_string(SOCKET_IO_READ) + " echo=1") != "ok") {
        std::fprintf(stderr, "simulator did not come up\n");
        return 1;
    }
    if (sdk_transfer_init() != 0)
        return 1;

    std::printf("frame of %u bytes each way (%u data bytes), %d requests\n", FRAME, PAYLOAD, n_requests);
    sync_round_trips(n_requests / 10, 1);  // warm up
    figures_stru_t st_sync = sync_round_trips(n_requests, 1);
    figures_stru_t st_sync3 = sync_round_trips(n_requests, 3);
    figures_stru_t st_echo = echo_round_trips(str_echo, n_requests);
    print_figures("send_to_sdk_sync, 1 caller", st_sync);
    print_figures("send_to_sdk_sync, 3 callers", st_sync3);
    print_figures("bare unix-socket echo, same frame size", st_echo);
    // The rate ratio is turned round, echo over sync, so that above 1 means a slower link in all
    // three figures: 50000/s against 25000/s prints 2.00.
    std::printf("ratio sync/echo: median %.2f, p99 %.2f, requests/s %.2f\n",
                st_sync.f_median_us / st_echo.f_median_us, st_sync.f_p99_us / st_echo.f_p99_us,
                st_echo.f_per_s / st_sync.f_per_s);
    std::printf("load average: %s\n", bench_load_average().c_str());
    std::printf("\nSummary (figure, limit measured beside it in this run, ratio, goal)\n");
    std::printf("  send_to_sdk_sync round trip, p99 %8.1f us   limit (bare echo) %8.1f us   ratio %5.2f  goal <= 1.6\n\n",
                st_sync.f_p99_us, st_echo.f_p99_us, st_sync.f_p99_us / st_echo.f_p99_us);

    // dispatcher alone: the row the wire figure uses, then all twelve rows
    int8_t arr_data[PAYLOAD] = {};
    // The dispatcher is called directly on this thread with no socket involved, so the gap to the
    // wire figure is what the link and its receive thread cost.
    double f_start = now_s();
    for (int32_t n_i = 0; n_i < n_reports; ++n_i)
        report_event_manage(REPORT_UART_DATA, arr_data, PAYLOAD);
    double f_dispatch_one = n_reports / (now_s() - f_start);
    f_start = now_s();
    for (int32_t n_i = 0; n_i < n_reports; ++n_i) {
        report_event_manage(g_report_func_table[n_i % 12].e_tag, arr_data, PAYLOAD);
    }
    double f_dispatch = n_reports / (now_s() - f_start);

    // through the link: the reports, then a heartbeat that marks the end
    std::string str_hex(PAYLOAD * 2, '0');
    // Cleared before the reports are requested, since a heartbeat already seen would end the wait
    // below at once.
    __atomic_store_n(&st_unix_info[UNIX_REPORT_CHANNEL].n_report_heartbeat_state, 0, __ATOMIC_RELEASE);
    // The timer starts before the control command because the simulator may be sending before its
    // reply comes back.
    f_start = now_s();
    std::string str_reply =
        sim_control(str_control, "report " + std::to_string(REPORT_UART_DATA) + " data=" + str_hex +
                                     " count=" + std::to_string(n_reports) + " join=1 hb=1");
    // The acquire load pairs with the flag's update on the receive thread. Polling every 200 us
    // adds about one interval at most to the measured time, and the wait gives up after 120 s.
    while (__atomic_load_n(&st_unix_info[UNIX_REPORT_CHANNEL].n_report_heartbeat_state, __ATOMIC_ACQUIRE) ==
               0 &&
           now_s() - f_start < 120) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    double f_wire = n_reports / (now_s() - f_start);
    std::printf("reports, dispatcher alone, UART row            %9.0f /s\n", f_dispatch_one);
    std::printf("reports, dispatcher alone, all twelve rows     %9.0f /s\n", f_dispatch);
    std::printf("reports, simulator -> report thread -> UART row %8.0f /s (%s)\n", f_wire, str_reply.c_str());

    // Both children are stopped before the root is deleted, as their sockets live under it.
    child_stop(&n_sim);
    child_stop(&n_echo);
    std::system(("rm -rf " + str_root).c_str());
    return 0;
}
