// rules_bench
//
// 1. Value store with 1,000 values: one add (an update) and one find, beside
//    an unlocked scan of a copy of the same list;
// 2. one evaluation pass over 100 rules of 3 conditions each, beside the
//    loop's 500 ms period;
// 3. how long a port report waits for the port-report lock (the first step
//    of every IO, serial and network report) while the runner's HTTP action
//    waits on a peer that accepts and never answers, beside the wait with
//    the runner idle, and the action's time bound.
// Prints figures; asserts nothing.
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <list>
#include <thread>

#include "interface.h"
#include "order_fake.h"
#include "rule_engine.h"
#include "rule_records.h"
#include "sdk_log.h"
#include "test_board.h"

namespace {

double now_us() {
    struct timespec st_ts;
    clock_gettime(CLOCK_MONOTONIC, &st_ts);
    return st_ts.tv_sec * 1e6 + st_ts.tv_nsec / 1e3;
}

conditional_variable_t value_of(int n_i) {
    conditional_variable_t st;
    st.str_vi_device_id = "dev" + std::to_string(n_i / 10);
    st.n_cmd_id = static_cast<uint32_t>(n_i % 10);
    st.st_data.e_type = DATE_TYEP_FLOAT;
    st.st_data.f_data = static_cast<float>(n_i);
    return st;
}

void store_figures() {
    for (int n_i = 0; n_i < 1000; ++n_i)
        conditional_variable_add_process(value_of(n_i));
    constexpr int N_ROUNDS = 2000;
    double f_t0 = now_us();
    for (int n_i = 0; n_i < N_ROUNDS; ++n_i)
        conditional_variable_add_process(value_of((n_i * 7) % 1000));
    double f_add = (now_us() - f_t0) / N_ROUNDS;
    f_t0 = now_us();
    for (int n_i = 0; n_i < N_ROUNDS; ++n_i) {
        conditional_variable_t st = value_of((n_i * 7) % 1000);
        conditional_variable_find_process(&st);
    }
    double f_find = (now_us() - f_t0) / N_ROUNDS;
    std::list<conditional_variable_stru_t> lst_copy;
    conditional_variable_list_locked([&](std::list<conditional_variable_stru_t> &lst) { lst_copy = lst; });
    f_t0 = now_us();
    size_t n_hits = 0;
    for (int n_i = 0; n_i < N_ROUNDS; ++n_i) {
        conditional_variable_t st = value_of((n_i * 7) % 1000);
        n_hits += std::find(lst_copy.begin(), lst_copy.end(), st) != lst_copy.end();
    }
    double f_scan = (now_us() - f_t0) / N_ROUNDS;
    std::printf("value store, 1000 values: add %.2f us, find %.2f us; unlocked scan of a copy %.2f us (%zu hits)\n",
                f_add, f_find, f_scan, n_hits);
}

void pass_figures() {
    for (int n_r = 0; n_r < 100; ++n_r) {
        conditional_trigger_stru_t st_rule;
        st_rule.str_trigger_id = "r" + std::to_string(n_r);
        st_rule.n_enable = 1;
        st_rule.n_trigger_poll_time = 3600 * 1000;
        st_rule.str_logic_list = "a && (b || c)";
        st_rule.p_event_list_json = mio_json_parse("[]");
        for (const char *p_id : {"a", "b", "c"}) {
            threshold_data_stru_t st_cond;
            st_cond.str_id = p_id;
            st_cond.st_threshold_value = value_of((n_r * 10 + p_id[0]) % 1000);
            st_cond.n_compare_type = COMPARE_GREATER_EQUAL;
            st_rule.threshold_list.push_back(st_cond);
        }
        std::lock_guard<std::mutex> guard(g_conditional_trigger_list_lock);
        g_conditional_trigger_list.push_back(st_rule);
    }
    for (int n_d = 0; n_d < 100; ++n_d)
        fake_bind({"dev" + std::to_string(n_d), n_d + 1, 0xF0052F});
    conditional_trigger_value_update_pass();  // the first pass fires and queues
    constexpr int N_PASSES = 20;
    double f_t0 = now_us();
    for (int n_i = 0; n_i < N_PASSES; ++n_i)
        conditional_trigger_value_update_pass();
    std::printf("evaluation pass, 100 rules x 3 conditions: %.2f ms (loop period 500 ms)\n",
                (now_us() - f_t0) / N_PASSES / 1000);
}

// A peer that accepts and never answers; its port.
int silent_peer(int *p_fd) {
    *p_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in st_addr{};
    st_addr.sin_family = AF_INET;
    st_addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(*p_fd, reinterpret_cast<sockaddr *>(&st_addr), sizeof(st_addr));
    ::listen(*p_fd, 16);
    socklen_t n_len = sizeof(st_addr);
    ::getsockname(*p_fd, reinterpret_cast<sockaddr *>(&st_addr), &n_len);
    return ntohs(st_addr.sin_port);
}

double report_lock_wait_ms() {
    double f_t0 = now_us();
    std::lock_guard<std::mutex> guard(Interface::get_instance().sperate_interface_trigger_lock);
    return (now_us() - f_t0) / 1000;
}

void report_figures() {
    double f_idle = report_lock_wait_ms();
    int n_fd = -1;
    int n_port = silent_peer(&n_fd);
    // "curl http://10.0.0.1/on", pointed at the silent peer.
    mio_json *p_events = mio_json_parse((R"([{"eventName":"h","eventPara":{"type":2,"portMode":3,)"
                                              R"("paraInfo":{"para1":"127.0.0.1","para2":")" +
                                              std::to_string(n_port) +
                                              R"("},"eventData":"Y3VybCBodHRwOi8vMTAuMC4wLjEvb24="}}])")
                                                 .c_str());
    rule_event_queue("bench", p_events, 0);
    mio_json_delete(p_events);
    std::thread th_runner([] { do_conditional_event_pass(); });
    usleep(200000);  // the runner is in the action
    double f_busy = 200 + report_lock_wait_ms();
    th_runner.join();
    ::close(n_fd);
    std::printf("port report wait for its lock: %.3f ms idle, %.0f ms behind an HTTP action on a silent peer "
                "(action bound %u s)\n",
                f_idle, f_busy, RULE_HTTP_TIMEOUT_S);
}

}  // namespace

int main() {
    use_fresh_board_root();
    order_engine_reset();
    store_figures();
    pass_figures();
    report_figures();
    return 0;
}
