// order_push_bench [CENTRALD] [orders]
//
// What one order to a network device costs the service, and how soon the
// push of an asynchronous order's result reaches its client:
//   1. CPU per synchronous order (POST ctl_topological "sync":1, answered
//      when the device has answered) and per asynchronous order with its
//      result push ("sync":0, then push 0xF0604 to the WebSocket clients):
//      the CPU time centrald and its simulator took, divided by the orders;
//      beside the limit, the CPU of the bare round trip of the same frame
//      (this process's own device-SDK link and a simulator of its own: the
//      frame out, the device's data report back), measured in the same run;
//   2. POST to result push, p50 and p99, at two push readers connected at
//      once: one that leaves the kernel's delayed acknowledgement as it is,
//      and one that sets TCP_QUICKACK after each read (the limit).
// The load average of the run is printed beside them.
//
// CENTRALD names the service binary to measure (this build's by default),
// so the figures of another commit can be taken in the same session with
// the same limit: build that commit in a worktree of its own, e.g.
//   git worktree add /tmp/cc-before <commit>
//   cmake -S /tmp/cc-before -B /tmp/cc-before/build/release -G Ninja -DCMAKE_BUILD_TYPE=Release
//   cmake --build /tmp/cc-before/build/release -j 6 --target centrald
// and run, one after the other,
//   build/release/bench/order_path/order_push_bench /tmp/cc-before/build/release/bin/centrald
//   build/release/bench/order_path/order_push_bench
// then compare the two ratios (service CPU / bare CPU) of each order kind.
// Prints figures only.
#include <sys/resource.h>

#include <atomic>
#include <map>
#include <sstream>
#include <thread>

#include "../common/bench_load.h"
#include "bench_bare.h"

namespace {

// CPU seconds a process has used, its ended threads included.
double proc_cpu_s(pid_t n_pid) {
    std::string str_stat = read_file("/proc/" + std::to_string(n_pid) + "/stat");
    size_t n_at = str_stat.rfind(')');
    if (n_at == std::string::npos)
        return 0;
    std::istringstream in(str_stat.substr(n_at + 2));
    std::string str_field;
    double f_ticks = 0;
    for (int n_i = 0; n_i < 13 && in >> str_field; ++n_i) {
        if (n_i >= 11)  // utime, stime
            f_ticks += std::atof(str_field.c_str());
    }
    return f_ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The same in ns steps for a simulator, which runs on its one thread: its
// few microseconds a round trip are below the clock ticks of the above.
double sim_cpu_s(pid_t n_pid) {
    return std::atof(read_file("/proc/" + std::to_string(n_pid) + "/schedstat").c_str()) / 1e9;
}

double self_cpu_s() {
    struct rusage st_use {};
    ::getrusage(RUSAGE_SELF, &st_use);
    return st_use.ru_utime.tv_sec + st_use.ru_stime.tv_sec + (st_use.ru_utime.tv_usec + st_use.ru_stime.tv_usec) / 1e6;
}

// A WebSocket client of the push port on a plain socket, so that what it
// does after each read is the only difference between two of them. It
// notes when the result push of each asynchronous order ("seqId":"aN")
// came.
class push_reader {
  public:
    push_reader(bool b_quickack) : m_b_quickack(b_quickack) {}
    ~push_reader() {
        m_b_stop = true;
        if (m_n_fd >= 0)
            ::shutdown(m_n_fd, SHUT_RDWR);
        if (m_thread.joinable())
            m_thread.join();
        if (m_n_fd >= 0)
            ::close(m_n_fd);
    }

    bool open(uint16_t n_port, const std::string &str_token) {
        m_n_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in st_addr {};
        st_addr.sin_family = AF_INET;
        st_addr.sin_port = htons(n_port);
        st_addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(m_n_fd, reinterpret_cast<struct sockaddr *>(&st_addr), sizeof(st_addr)) != 0)
            return false;
        std::string str_req = "GET /?token=" + str_token +
                              " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
        if (::send(m_n_fd, str_req.data(), str_req.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(str_req.size()))
            return false;
        char arr_buf[4096];
        while (m_str_in.find("\r\n\r\n") == std::string::npos) {
            ssize_t n = ::recv(m_n_fd, arr_buf, sizeof(arr_buf), 0);
            if (n <= 0)
                return false;
            m_str_in.append(arr_buf, static_cast<size_t>(n));
        }
        if (m_str_in.compare(0, 12, "HTTP/1.1 101") != 0)
            return false;
        m_str_in.erase(0, m_str_in.find("\r\n\r\n") + 4);
        m_thread = std::thread([this] { read_loop(); });
        return true;
    }

    // When the push of order n came (us of the monotonic clock), waiting up
    // to n_wait_ms; -1 when it did not.
    int64_t arrival(int32_t n_order, int32_t n_wait_ms) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cv.wait_for(lock, std::chrono::milliseconds(n_wait_ms), [&] { return m_arrivals.count(n_order) != 0; });
        auto it = m_arrivals.find(n_order);
        return it == m_arrivals.end() ? -1 : it->second;
    }

  private:
    void read_loop() {
        char arr_buf[65536];
        int n_one = 1;
        while (!m_b_stop) {
            frames_take(monotonic_us());
            ssize_t n = ::recv(m_n_fd, arr_buf, sizeof(arr_buf), 0);
            if (m_b_quickack)
                ::setsockopt(m_n_fd, IPPROTO_TCP, TCP_QUICKACK, &n_one, sizeof(n_one));
            if (n <= 0)
                return;
            m_str_in.append(arr_buf, static_cast<size_t>(n));
        }
    }

    // Every whole frame held: the result pushes are noted as come at n_us.
    void frames_take(int64_t n_us) {
        for (;;) {
            if (m_str_in.size() < 2)
                return;
            const unsigned char *p = reinterpret_cast<const unsigned char *>(m_str_in.data());
            uint64_t n_len = p[1] & 0x7F;
            size_t n_head = 2;
            if (n_len == 126) {
                n_head = 4;
                if (m_str_in.size() < n_head)
                    return;
                n_len = (static_cast<uint64_t>(p[2]) << 8) | p[3];
            } else if (n_len == 127) {
                n_head = 10;
                if (m_str_in.size() < n_head)
                    return;
                n_len = 0;
                for (int n_i = 0; n_i < 8; ++n_i)
                    n_len = (n_len << 8) | p[2 + n_i];
            }
            if (m_str_in.size() < n_head + n_len)
                return;
            std::string str_payload = m_str_in.substr(n_head, n_len);
            m_str_in.erase(0, n_head + n_len);
            size_t n_at = str_payload.find("\"seqId\":\"a");
            if (n_at == std::string::npos)
                continue;  // only the result pushes carry the asynchronous orders' numbers
            int32_t n_order = std::atoi(str_payload.c_str() + n_at + 10);
            std::lock_guard<std::mutex> lock(m_mutex);
            m_arrivals.emplace(n_order, n_us);
            m_cv.notify_all();
        }
    }

    bool m_b_quickack;
    int m_n_fd = -1;
    std::atomic<bool> m_b_stop{false};
    std::string m_str_in;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::map<int32_t, int64_t> m_arrivals;
};

struct cpu_figure_stru_t {
    double f_service_us = 0;  // centrald, per order
    double f_sim_us = 0;      // its simulator, per order
    double total() const { return f_service_us + f_sim_us; }
};

void print_cpu(const char *p_what, const cpu_figure_stru_t &st, const char *p_first, const char *p_second) {
    std::printf("  %-46s %8.1f us CPU per order (%s %.1f, %s %.1f)\n", p_what, st.total(), p_first, st.f_service_us,
                p_second, st.f_sim_us);
}

}  // namespace

int main(int argc, char **argv) {
    std::string str_centrald = argc > 1 ? argv[1] : CENTRALD_BIN;
    int32_t n_orders = argc > 2 ? std::atoi(argv[2]) : 2000;

    bench_bare_t st_bare;
    bench_service_t st_run;
    st_run.str_centrald = str_centrald;
    if (!bench_orders_start(&st_bare, &st_run))
        return 1;
    uint16_t n_ws_port = static_cast<uint16_t>(PORT_WS_REPORT + st_run.n_offset);
    push_reader st_default(false), st_quick(true);
    if (!st_default.open(n_ws_port, st_run.str_token) || !st_quick.open(n_ws_port, st_run.str_token)) {
        std::fprintf(stderr, "push readers did not connect\n");
        bench_service_stop(&st_run);
        return 1;
    }
    for (int32_t n_i = 0; n_i < 50; ++n_i) {  // warm-up
        bench_bare_round_trip(1);
        bench_api(st_run, "POST", "ctl_topological", bench_relay_order("s" + std::to_string(n_i), true));
    }

    // 1. bare round trips: this process and its simulator.
    int32_t n_failed = 0;
    double f_self0 = self_cpu_s(), f_sim0 = sim_cpu_s(st_bare.n_sim_pid);
    for (int32_t n_i = 0; n_i < n_orders; ++n_i)
        n_failed += bench_bare_round_trip(1) < 0 ? 1 : 0;
    cpu_figure_stru_t st_bare_cpu{(self_cpu_s() - f_self0) * 1e6 / n_orders,
                                  (sim_cpu_s(st_bare.n_sim_pid) - f_sim0) * 1e6 / n_orders};

    // 2. synchronous orders: centrald and its simulator.
    double f_svc0 = proc_cpu_s(st_run.n_service_pid);
    f_sim0 = sim_cpu_s(st_run.n_sim_pid);
    for (int32_t n_i = 0; n_i < n_orders; ++n_i) {
        std::string str_answer =
            bench_api(st_run, "POST", "ctl_topological", bench_relay_order("s" + std::to_string(n_i), true));
        n_failed += str_answer.find(R"("cmdResult":0)") == std::string::npos ? 1 : 0;
    }
    cpu_figure_stru_t st_sync_cpu{(proc_cpu_s(st_run.n_service_pid) - f_svc0) * 1e6 / n_orders,
                                  (sim_cpu_s(st_run.n_sim_pid) - f_sim0) * 1e6 / n_orders};

    // 3. asynchronous orders, each until both readers have its push.
    std::vector<double> arr_default, arr_quick;
    f_svc0 = proc_cpu_s(st_run.n_service_pid);
    f_sim0 = sim_cpu_s(st_run.n_sim_pid);
    for (int32_t n_i = 0; n_i < n_orders; ++n_i) {
        int64_t n_t0 = monotonic_us();
        std::string str_answer =
            bench_api(st_run, "POST", "ctl_topological", bench_relay_order("a" + std::to_string(n_i), false));
        int64_t n_default = st_default.arrival(n_i, 3000);
        int64_t n_quick = st_quick.arrival(n_i, 3000);
        if (str_answer.find(R"("code":0)") == std::string::npos || n_default < 0 || n_quick < 0) {
            ++n_failed;
            continue;
        }
        arr_default.push_back(static_cast<double>(n_default - n_t0));
        arr_quick.push_back(static_cast<double>(n_quick - n_t0));
    }
    cpu_figure_stru_t st_async_cpu{(proc_cpu_s(st_run.n_service_pid) - f_svc0) * 1e6 / n_orders,
                                   (sim_cpu_s(st_run.n_sim_pid) - f_sim0) * 1e6 / n_orders};
    std::string str_load = bench_load_average();
    bench_service_stop(&st_run);
    bench_bare_stop(&st_bare);

    std::printf("Orders to one network device (relay module), %d of each kind, service %s (%d failed)\n", n_orders,
                str_centrald.c_str(), n_failed);
    print_cpu("synchronous order", st_sync_cpu, "centrald", "simulator");
    print_cpu("asynchronous order with its result push", st_async_cpu, "centrald", "simulator");
    print_cpu("bare round trip of the same frame", st_bare_cpu, "link", "simulator");
    bench_figures_t st_default_f = bench_figures_of(arr_default);
    bench_figures_t st_quick_f = bench_figures_of(arr_quick);
    std::printf("POST ctl_topological (async) to its result push\n");
    bench_print("push reader leaving delayed ACK as it is", st_default_f);
    bench_print("push reader setting TCP_QUICKACK after each read", st_quick_f);
    std::printf("load average: %s\n", str_load.c_str());
    std::printf("\nSummary (figure, limit measured beside it in this run, ratio, goal)\n");
    double f_bare = std::max(st_bare_cpu.total(), 1e-9);
    std::printf("  CPU per synchronous order %8.1f us   limit (bare round trip) %8.1f us   ratio %5.2f  "
                "goal <= 0.7x the ratio of the commit before\n",
                st_sync_cpu.total(), st_bare_cpu.total(), st_sync_cpu.total() / f_bare);
    std::printf("  CPU per asynchronous order with its push %8.1f us   limit (bare round trip) %8.1f us   ratio %5.2f  "
                "goal <= 0.7x the ratio of the commit before\n",
                st_async_cpu.total(), st_bare_cpu.total(), st_async_cpu.total() / f_bare);
    std::printf("  POST to result push, p99 %9.1f us   limit (TCP_QUICKACK reader) %9.1f us   ratio %5.2f  goal <= 1.2\n",
                st_default_f.f_p99_us, st_quick_f.f_p99_us,
                st_default_f.f_p99_us / std::max(st_quick_f.f_p99_us, 1e-9));
    std::fflush(nullptr);
    ::_exit(0);
}
