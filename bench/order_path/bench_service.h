// The running service seen from a benchmark: a scratch board tree with the
// board's factory log rules, the simulated device-SDK service with its
// scripted devices and record, centrald on offset ports, and one API
// request a connection over a plain socket (no client process in the
// measured path).
#pragma once

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "board_paths.h"
#include "mio_json.h"
#include "service_harness.h"
#include "sim_harness.h"
#include "test_board.h"

typedef struct bench_service_stru_t {
    // The service binary run: this build's, or another build's to compare.
    std::string str_centrald = CENTRALD_BIN;
    std::string str_root, str_control, str_record, str_token;
    int32_t n_offset = 0;
    pid_t n_sim_pid = -1, n_service_pid = -1;
} bench_service_t;

typedef struct bench_figures_stru_t {
    double f_p50_us = 0;
    double f_p99_us = 0;
    size_t n_count = 0;
} bench_figures_t;

inline bench_figures_t bench_figures_of(std::vector<double> arr_us) {
    bench_figures_t st;
    if (arr_us.empty())
        return st;
    std::sort(arr_us.begin(), arr_us.end());
    st.f_p50_us = arr_us[arr_us.size() / 2];
    st.f_p99_us = arr_us[std::min(arr_us.size() - 1, arr_us.size() * 99 / 100)];
    st.n_count = arr_us.size();
    return st;
}

inline void bench_print(const char *p_what, const bench_figures_t &st) {
    std::printf("  %-52s p50 %9.1f us   p99 %9.1f us   (%zu)\n", p_what, st.f_p50_us, st.f_p99_us, st.n_count);
}

// The summary rows of a figure beside its limit: p50 with the goal, then p99.
inline void bench_print_summary(const char *p_what, const bench_figures_t &st, const char *p_limit,
                                const bench_figures_t &st_limit, const char *p_goal) {
    std::printf("  %s, p50 %9.1f us   limit (%s) %9.1f us   ratio %5.2f  goal %s\n", p_what, st.f_p50_us, p_limit,
                st_limit.f_p50_us, st.f_p50_us / std::max(st_limit.f_p50_us, 1e-9), p_goal);
    std::printf("  %s, p99 %9.1f us   limit (%s) %9.1f us   ratio %5.2f\n", p_what, st.f_p99_us, p_limit,
                st_limit.f_p99_us, st.f_p99_us / std::max(st_limit.f_p99_us, 1e-9));
}

// The simulator (its scenario lines; with b_record, its record of what it
// received, written as it goes) and the service in a fresh factory tree.
inline bool bench_service_start(bench_service_t *p_run, const std::string &str_scenario, bool b_record) {
    char arr_tmpl[] = "/tmp/cc-bench-XXXXXX";
    if (::mkdtemp(arr_tmpl) == nullptr)
        return false;
    p_run->str_root = arr_tmpl;
    child_spec_stru_t st_lay;
    st_lay.arr_args = {std::string(CC_SOURCE_DIR) + "/scripts/make-board-root.sh", p_run->str_root, "--factory"};
    if (child_run(st_lay) != 0)
        return false;
    p_run->str_control = p_run->str_root + "/tmp/sim.ctl";
    p_run->str_record = p_run->str_root + "/tmp/sim.jsonl";
    p_run->n_offset = port_offset_pick(g_centrald_ports);
    child_spec_stru_t st_sim;
    st_sim.arr_args = {SDK_SIM_BIN, "--builtin-board", "--scenario",
                       sim_prepare(p_run->str_root, str_scenario, p_run->str_control), "--control",
                       p_run->str_control};
    if (b_record) {
        st_sim.arr_args.push_back("--record");
        st_sim.arr_args.push_back(p_run->str_record);
    }
    st_sim.arr_env = {{"BOARD_ROOT", p_run->str_root}};
    st_sim.str_out = p_run->str_root + "/tmp/sim.out";
    st_sim.n_death_signal = SIGTERM;
    p_run->n_sim_pid = child_start(st_sim);
    if (p_run->n_sim_pid < 0 || !sim_wait_ready(p_run->str_control, std::chrono::seconds(10)))
        return false;
    child_spec_stru_t st_service;
    st_service.arr_args = {p_run->str_centrald};
    st_service.arr_env = {{"BOARD_ROOT", p_run->str_root}, {"BOARD_PORT_OFFSET", std::to_string(p_run->n_offset)}};
    st_service.str_out = p_run->str_root + "/tmp/centrald.out";
    st_service.n_death_signal = SIGTERM;
    p_run->n_service_pid = child_start(st_service);
    std::string str_log = p_run->str_root + "/userdata/log/centrald.log";
    if (p_run->n_service_pid < 0 ||
        !wait_until([&] { return read_file(str_log).find("start-up done") != std::string::npos; },
                    std::chrono::seconds(30))) {
        return false;
    }
    mio_json *p_account = mio_json_fromfile((p_run->str_root + BP_API_ACCOUNT_FILE).c_str());
    const mio_json *p_token = p_account ? mio_json_getobjectitem(p_account, "token") : nullptr;
    p_run->str_token = p_token ? p_token->valuestring : "";
    mio_json_delete(p_account);
    return !p_run->str_token.empty();
}

inline void bench_service_stop(bench_service_t *p_run) {
    child_stop(&p_run->n_service_pid);
    child_stop(&p_run->n_sim_pid);
    if (!p_run->str_root.empty()) {
        child_spec_stru_t st_rm;
        st_rm.arr_args = {"rm", "-rf", p_run->str_root};
        child_run(st_rm);
    }
}

// One request on a connection of its own to the API port; the answer's body
// ("" when the connection failed).
inline std::string bench_api(const bench_service_t &st_run, const std::string &str_method,
                             const std::string &str_path, const std::string &str_body = "") {
    int n_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in st_addr {};
    st_addr.sin_family = AF_INET;
    st_addr.sin_port = htons(static_cast<uint16_t>(PORT_HTTP_API + st_run.n_offset));
    st_addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int n_one = 1;
    ::setsockopt(n_fd, IPPROTO_TCP, TCP_NODELAY, &n_one, sizeof(n_one));
    if (::connect(n_fd, reinterpret_cast<struct sockaddr *>(&st_addr), sizeof(st_addr)) != 0) {
        ::close(n_fd);
        return std::string();
    }
    std::string str_req = str_method + " /olvan/v1/centralctrl/" + str_path +
                          " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + st_run.str_token +
                          "\r\nContent-Type: application/json\r\nContent-Length: " +
                          std::to_string(str_body.size()) + "\r\nConnection: close\r\n\r\n" + str_body;
    if (::send(n_fd, str_req.data(), str_req.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(str_req.size())) {
        ::close(n_fd);
        return std::string();
    }
    std::string str_in;
    char arr_buf[16384];
    for (;;) {
        ssize_t n = ::recv(n_fd, arr_buf, sizeof(arr_buf), 0);
        if (n <= 0)
            break;
        str_in.append(arr_buf, static_cast<size_t>(n));
        // The answer is complete once its Content-Length bytes are in.
        size_t n_head = str_in.find("\r\n\r\n");
        size_t n_len_at = str_in.find("Content-Length: ");
        if (n_head != std::string::npos && n_len_at != std::string::npos && n_len_at < n_head &&
            str_in.size() >= n_head + 4 + std::strtoul(str_in.c_str() + n_len_at + 16, nullptr, 10)) {
            break;
        }
    }
    ::close(n_fd);
    size_t n_head = str_in.find("\r\n\r\n");
    return n_head == std::string::npos ? std::string() : str_in.substr(n_head + 4);
}
