// building_offline_bench [neighbours]
//
// Time from a monitored multi-function card's silence to its offline push
// (0xF0605), with the engine's own state loop and the card's monitor task
// running over the scripted SDK link: once alone, once with silent cards
// beside it (10 by default). Beside each figure stands the cadence it is
// measured against: the state loop sleeps 3 s after each sweep, every
// probe of a silent card waits its 2 s time-out, two failures in a row put
// a card offline, and a probe that finds the card's channel held by a poll
// (3 s time-out) counts nothing: the card's probe is its poll, so with
// silent neighbours the probes of one card may keep meeting its polls.
// Prints figures; asserts nothing.
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "order_fake.h"
#include "order_monitor.h"

namespace {

constexpr uint32_t CARD = 0x8101;
const char *const CARD_STATES =
    "AA 55 00 00 00 FE 00 00 00 00 00 00 10 00 00 05 08 00 00 01 01 01 01 01 01 01 00 00";

double now_s() {
    struct timespec st_ts;
    clock_gettime(CLOCK_MONOTONIC, &st_ts);
    return st_ts.tv_sec + st_ts.tv_nsec / 1e9;
}

bool pushed(uint32_t n_code, const std::string &str_text) {
    for (const fake_push_stru_t &st : fake_sdk_link::get().pushes())
        if (st.n_code == n_code && st.str_text.find(str_text) != std::string::npos)
            return true;
    return false;
}

// Unbinds every card the way the service does and waits for the upkeep.
void unbind_all() {
    {
        std::lock_guard<std::mutex> lock(g_device_monitor_lock);
        for (device_bind_data_stru_t &st_bind : device_monitor_list)
            st_bind.p_device_state->store(DEVICE_DEL);
    }
    g_monitor_list_operation_flag = 1;
    for (int n_i = 0; n_i < 3000; ++n_i) {
        {
            std::lock_guard<std::mutex> lock(g_device_monitor_lock);
            if (device_monitor_list.empty())
                break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    order_engine_reset();
}

// Seconds from the silence of every card to the first card's offline push
// (-1 when none came within the limit).
double offline_after_silence(int n_neighbours) {
    fake_sdk_link &link = fake_sdk_link::get();
    int n_cards = n_neighbours + 1;
    for (int n_c = 0; n_c < n_cards; ++n_c) {
        fake_bind({"c" + std::to_string(n_c), 300 + n_c, CARD, PACK_UART_485, 6, static_cast<uint32_t>(n_c), true,
                   true});
        link.reply_uart(6, static_cast<uint32_t>(n_c), hex_bytes(CARD_STATES));
    }
    add_device_monitor_process(CARD);
    // Every card's first full report, then silence.
    for (int n_i = 0; n_i < 1000; ++n_i) {
        bool b_all = true;
        for (int n_c = 0; n_c < n_cards && b_all; ++n_c)
            b_all = pushed(ORDER_DATA_PUSH_CODE, "\"deviceId\":\t\"c" + std::to_string(n_c) + "\"");
        if (b_all)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    double f_start = now_s();
    for (int n_c = 0; n_c < n_cards; ++n_c)
        link.silence_uart(6, static_cast<uint32_t>(n_c));
    double f_took = -1;
    while (now_s() - f_start < 300) {
        if (pushed(ORDER_STATE_PUSH_CODE, R"({"deviceId":"c0","state":0})")) {
            f_took = now_s() - f_start;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    unbind_all();
    return f_took;
}

std::string seconds(double f_took) {
    if (f_took < 0)
        return "none within 300 s";
    char arr_buf[32];
    std::snprintf(arr_buf, sizeof arr_buf, "%.1f s", f_took);
    return arr_buf;
}

}  // namespace

int main(int argc, char **argv) {
    int n_neighbours = argc > 1 ? std::atoi(argv[1]) : 10;
    order_loops_start();
    order_engine_reset();
    g_n_device_operation_flag = 0;

    double f_alone = offline_after_silence(0);
    // One sweep probes each silent card for 2 s, then the loop sleeps 3 s.
    std::printf("silence to offline push, one card: %s (cadence: two failed probes, one sweep of %.0f s apart)\n",
                seconds(f_alone).c_str(), 3.0 + 2.0);
    double f_crowd = offline_after_silence(n_neighbours);
    double f_sweep = 3.0 + 2.0 * (n_neighbours + 1);
    std::printf("silence to offline push, with %d silent cards beside it: %s (cadence: each sweep %.0f s, "
                "two sweeps %.0f s)\n",
                n_neighbours, seconds(f_crowd).c_str(), f_sweep, 2 * f_sweep);
    std::fflush(stdout);
    return 0;
}
