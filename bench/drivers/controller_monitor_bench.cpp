// controller_monitor_bench [passes]
//
// 1. Data passes of a six-layer controller (nine synchronous reads) that
//    answers at once, beside the floor the matcher's 50 ms pause after each
//    answered read sets (9 x 50 ms);
// 2. one pass over a silent controller, beside the time-outs that end it
//    (mode read 2000 ms, preset read 1000 ms);
// 3. latency of a synchronous command to another device (a relay module on
//    another port) alone and while controller passes run, whose answers the
//    matcher follows with its 50 ms pause under the list locks.
// Prints figures; asserts nothing.
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "controller_device.h"
#include "controller_frames.h"
#include "controller_sim.h"
#include "mio_json.h"
#include "order_fake.h"
#include "order_monitor.h"

namespace {

constexpr uint32_t WALL = 0x6208;
constexpr uint32_t RELAY = 0xF004FF;
const char *const RELAY_FRAME = "B2 01 A1 01 00 01 A4 2B";
const char *const RELAY_OK = "FE 01 00 00 00 00 01 EF";

double now_us() {
    struct timespec st_ts;
    clock_gettime(CLOCK_MONOTONIC, &st_ts);
    return st_ts.tv_sec * 1e6 + st_ts.tv_nsec / 1e3;
}

double median(std::vector<double> arr) {
    if (arr.empty())
        return 0;
    std::sort(arr.begin(), arr.end());
    return arr[arr.size() / 2];
}

device_bind_iter_t monitored(const std::string &str_id) {
    std::lock_guard<std::mutex> lock(g_device_monitor_lock);
    for (device_bind_iter_t it = device_monitor_list.begin(); it != device_monitor_list.end(); ++it)
        if (it->str_vi_device_id == str_id)
            return it;
    return device_monitor_list.end();
}

void release_all() {
    std::lock_guard<std::mutex> lock(g_device_monitor_lock);
    for (device_bind_iter_t it = device_monitor_list.begin(); it != device_monitor_list.end(); ++it)
        device_monitor_process_func_controller_default(it, 1);
}

void wall_answers() {
    controller_sim &sim = controller_sim::get();
    sim.answer(ctl_frames::MODE, 3);
    sim.answer(ctl_frames::PRESET, 1);
    sim.answer(ctl_frames::STATE_3D, 0x28);
    for (int n_k = 0; n_k < 6; ++n_k)
        sim.answer(ctl_frames::LAYERS[n_k], static_cast<uint8_t>(n_k));
    sim.reply(RELAY_FRAME, hex_bytes(RELAY_OK));
}

double relay_round_trip_us() {
    send_pack_data_stru_t st_pack;
    st_pack.str_vi_device_id = "relay";
    st_pack.n_sync_flag = 1;
    st_pack.n_timeout_ms = 2000;
    cJSON *p_params = params_of({1, 1, 1});
    double f_start = now_us();
    int32_t n_ret = order_send_data(&st_pack, p_params);
    double f_us = now_us() - f_start;
    mio_json_delete(p_params);
    mio_json_delete(st_pack.p_result_data);
    return n_ret == 0 ? f_us : -1;
}

}  // namespace

int main(int argc, char **argv) {
    int n_passes = argc > 1 ? std::atoi(argv[1]) : 20;
    order_loops_start();
    g_n_device_operation_flag = 1;  // the state loop and monitor tasks stay out of the measurement

    // 1. instant controller
    order_engine_reset();
    controller_sim::get().install();
    wall_answers();
    fake_bind({"wall", 301, WALL, PACK_UART_485, 1, 1, true, true});
    fake_bind({"relay", 302, RELAY, PACK_UART_485, 1, 2});
    std::vector<double> arr_pass;
    for (int n_i = 0; n_i < n_passes; ++n_i) {
        controller_sim::get().answer(ctl_frames::PRESET, static_cast<uint8_t>(n_i));
        double f_start = now_us();
        device_monitor_process_func_controller_default(monitored("wall"), 0);
        arr_pass.push_back(now_us() - f_start);
    }
    std::printf("pass over an instant six-layer controller (9 reads): median %.0f ms (floor: 9 x 50 ms pause = 450 ms)\n",
                median(arr_pass) / 1000);

    // 3. another device's latency, alone and beside controller passes
    std::vector<double> arr_alone, arr_beside;
    for (int n_i = 0; n_i < n_passes; ++n_i)
        arr_alone.push_back(relay_round_trip_us());
    std::atomic<bool> b_stop{false};
    std::thread th_passes([&] {
        while (!b_stop)
            device_monitor_process_func_controller_default(monitored("wall"), 0);
    });
    for (int n_i = 0; n_i < n_passes; ++n_i) {
        arr_beside.push_back(relay_round_trip_us());
        std::this_thread::sleep_for(std::chrono::milliseconds(37));
    }
    b_stop = true;
    th_passes.join();
    std::printf(
        "synchronous command to another device: median %.1f ms alone, %.1f ms worst %.1f ms while controller "
        "answers are matched (limit: one 50 ms pause of the matcher)\n",
        median(arr_alone) / 1000, median(arr_beside) / 1000,
        *std::max_element(arr_beside.begin(), arr_beside.end()) / 1000);
    release_all();

    // 2. silent controller
    order_engine_reset();
    controller_sim::get().install();
    fake_bind({"mute", 303, WALL, PACK_UART_485, 2, 1, true, true});
    double f_start = now_us();
    int32_t n_ret = device_monitor_process_func_controller_default(monitored("mute"), 0);
    std::printf("pass over a silent controller: %.0f ms (limit: the time-outs of its first two reads, 3000 ms), status %d\n",
                (now_us() - f_start) / 1000, n_ret);
    release_all();
    {
        std::lock_guard<std::mutex> lock(g_device_operation_lock);
        for (device_bind_data_stru_t &st_bind : device_bind_list)
            st_bind.p_device_state->store(DEVICE_DEL);
    }
    std::fflush(stdout);
    std::_Exit(0);  // the engine's loops run on
}
