// av_drivers_bench [commands]
//
// 1. Asynchronous commands per second to a distributed AV system that
//    answers at once, alone and while another thread keeps sending
//    synchronous commands to an HDMI matrix that also answers at once: the
//    matrix's 50 ms pause after each answer holds the engine's lists.
// 2. The delay a synchronous HDMI caller sees between the matrix's answer
//    reaching the engine and its own return, beside the 50 ms pause.
// The scripted SDK link stands in for the device-SDK service. Prints
// figures; asserts nothing.
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "mio_json.h"
#include "order_fake.h"

#define DRIVER_CASE_NO_GTEST
#include "driver_case_runner.h"

namespace {

constexpr uint32_t DS_MODEL = 0xF00504;
constexpr uint32_t HDMI_MODEL = 0xF00537;
constexpr int32_t DS_BIND = 501, HDMI_BIND = 502;
constexpr uint32_t HDMI_SLOT = 2, HDMI_CONNECTOR = 3;

double now_s() {
    struct timespec st_ts;
    clock_gettime(CLOCK_MONOTONIC, &st_ts);
    return st_ts.tv_sec + st_ts.tv_nsec / 1e9;
}

void bind_both() {
    order_engine_reset();
    fake_bind({"ds", DS_BIND, DS_MODEL, PACK_NET_TCP});
    fake_bind({"hdmi", HDMI_BIND, HDMI_MODEL, PACK_UART_232, HDMI_SLOT, HDMI_CONNECTOR});
    fake_sdk_link::get().reply_net(DS_BIND, R"([{"ack":"Ok"}])");
    fake_sdk_link::get().reply_uart(HDMI_SLOT, HDMI_CONNECTOR, "OK");
}

int32_t send_one(const char *p_device, uint32_t n_cmd_id, const char *p_params, uint8_t n_sync,
                 uint32_t n_order) {
    // Queueing counts against the time-out.
    return driver_cases::case_send({p_device, 0, n_cmd_id, n_sync, 600000, n_order}, p_params).n_ret;
}

// Distributed-system preset commands until all are pushed; HDMI synchronous
// commands meanwhile when b_hdmi. Commands per second and HDMI commands sent.
double ds_rate(uint32_t n_commands, bool b_hdmi, uint32_t *p_hdmi_sent) {
    bind_both();
    std::atomic<bool> b_stop{false};
    std::atomic<uint32_t> n_hdmi{0};
    std::thread th_hdmi;
    if (b_hdmi)
        th_hdmi = std::thread([&] {
            while (!b_stop.load())
                if (send_one("hdmi", 2, R"([{"val":3}])", 1, 0) == 0)
                    ++n_hdmi;
        });
    double f_start = now_s();
    for (uint32_t n_c = 0; n_c < n_commands; ++n_c)
        send_one("ds", 1, R"([{"val":1},{"val":4}])", 0, n_c);
    bool b_done =
        fake_sdk_link::get().wait_pushes(ORDER_RESULT_PUSH_CODE, n_commands, std::chrono::seconds(300));
    double f_s = now_s() - f_start;
    b_stop = true;
    if (th_hdmi.joinable())
        th_hdmi.join();
    if (!b_done)
        std::printf("  (not all %u commands answered)\n", n_commands);
    *p_hdmi_sent = n_hdmi.load();
    return n_commands / f_s;
}

struct delay_stru_t {
    double f_median_ms = 0, f_p99_ms = 0, f_max_ms = 0;
};

delay_stru_t hdmi_caller_delay(uint32_t n_count) {
    bind_both();
    std::vector<double> arr_ms;
    uint32_t n_key = HDMI_SLOT << 8 | HDMI_CONNECTOR;
    for (uint32_t n_i = 0; n_i < n_count; ++n_i) {
        if (send_one("hdmi", 2, R"([{"val":3}])", 1, 0) != 0)
            continue;
        uint64_t n_back = order_now_ms();
        std::vector<uint64_t> arr_times = fake_sdk_link::get().reply_times(n_key);
        if (!arr_times.empty())
            arr_ms.push_back(static_cast<double>(n_back - arr_times.back()));
    }
    delay_stru_t st;
    if (arr_ms.empty())
        return st;
    std::sort(arr_ms.begin(), arr_ms.end());
    st.f_median_ms = arr_ms[arr_ms.size() / 2];
    st.f_p99_ms = arr_ms[std::min(arr_ms.size() - 1, arr_ms.size() * 99 / 100)];
    st.f_max_ms = arr_ms.back();
    return st;
}

}  // namespace

int main(int argc, char **argv) {
    uint32_t n_commands = argc > 1 ? static_cast<uint32_t>(std::atoi(argv[1])) : 2000;
    order_loops_start();

    uint32_t n_hdmi = 0;
    double f_alone = ds_rate(n_commands, false, &n_hdmi);
    // Fewer commands under HDMI traffic: each matrix answer stops the engine for 50 ms.
    uint32_t n_busy = std::max(20u, n_commands / 20);
    double f_busy = ds_rate(n_busy, true, &n_hdmi);
    std::printf("asynchronous distributed-system commands, answered at once\n");
    std::printf("  without HDMI traffic            %6u commands %10.1f commands/s\n", n_commands, f_alone);
    std::printf("  beside HDMI synchronous traffic %6u commands %10.1f commands/s (%u HDMI commands)\n",
                n_busy, f_busy, n_hdmi);
    std::printf("  ratio                                              %10.3f\n",
                f_alone > 0 ? f_busy / f_alone : 0.0);

    delay_stru_t st = hdmi_caller_delay(40);
    std::printf("synchronous HDMI caller, answer handed to the engine -> caller returns (40 commands)\n");
    std::printf("  median %6.1f ms   p99 %6.1f ms   max %6.1f ms   (pause after the answer: 50 ms)\n",
                st.f_median_ms, st.f_p99_ms, st.f_max_ms);
    return 0;
}
