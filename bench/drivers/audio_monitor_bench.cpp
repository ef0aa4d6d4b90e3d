// audio_monitor_bench [passes]
//
// 1. One data pass (34 queries) over a processor that answers at once,
//    beside 34 synchronous relay commands through the whole engine with the
//    scripted SDK link answering at once (the engine's own round trip);
// 2. one pass over a silent processor (no answer): wall time against the
//    first query's 1500 ms time-out, and the CPU it costs;
// 3. 20 monitored processors under the model's monitor task for a few
//    seconds: CPU of the process, and the latency from a changed volume to
//    its push.
// Prints figures; asserts nothing.
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "audio_device.h"
#include "audio_sim.h"
#include "mio_json.h"
#include "order_fake.h"
#include "order_monitor.h"

namespace {

constexpr uint32_t SIM_MODEL = 0xFA0205;     // instant processors, no data hook
constexpr uint32_t TASK_MODEL = 0xFA0206;    // the same under the monitor task
constexpr uint32_t SILENT_MODEL = 0xF00204;  // the real row: the scripted link stays silent
constexpr uint32_t RELAY_MODEL = 0xF004FF;

const match_pack_process_stru_t BENCH_ROWS[] = {
    {SIM_MODEL, audio_sim_send, get_data_process_func_audio, nullptr, driver_table_unpack<AUDIO_COMMANDS>, nullptr,
     nullptr},
    {TASK_MODEL, audio_sim_send, get_data_process_func_audio, device_monitor_process_func_audio,
     driver_table_unpack<AUDIO_COMMANDS>, nullptr, nullptr},
};

double now_us() {
    struct timespec st_ts;
    clock_gettime(CLOCK_MONOTONIC, &st_ts);
    return st_ts.tv_sec * 1e6 + st_ts.tv_nsec / 1e3;
}

double cpu_us(int n_who) {
    struct rusage st_use;
    getrusage(n_who, &st_use);
    return (st_use.ru_utime.tv_sec + st_use.ru_stime.tv_sec) * 1e6 + st_use.ru_utime.tv_usec +
           st_use.ru_stime.tv_usec;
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
        device_monitor_process_func_audio(it, 1);
}

}  // namespace

int main(int argc, char **argv) {
    int n_passes = argc > 1 ? std::atoi(argv[1]) : 200;
    order_registry_extend(BENCH_ROWS, 2);
    order_loops_start();

    // 1. instant processor, beside the engine's own round trip
    order_engine_reset();
    g_n_device_operation_flag = 1;  // the state loop stays out of the measurement
    fake_bind({"a1", 101, SIM_MODEL, PACK_UART_485, 1, 1, true, true});
    fake_bind({"r1", 102, RELAY_MODEL, PACK_UART_485, 1, 2});
    fake_sdk_link::get().reply_uart(1, 2, hex_bytes("FE 01 00 00 00 00 01 EF"));
    std::vector<double> arr_pass, arr_relay;
    device_bind_iter_t it_a1 = monitored("a1");
    for (int n_i = 0; n_i < n_passes; ++n_i) {
        {
            std::lock_guard<std::mutex> lock(audio_sim_lock());
            audio_sim("a1").arr_in[n_i % 16] = static_cast<int16_t>(n_i);
            audio_sim("a1").arr_frames.clear();
        }
        double f_start = now_us();
        device_monitor_process_func_audio(it_a1, 0);
        arr_pass.push_back(now_us() - f_start);
    }
    for (int n_i = 0; n_i < std::min(n_passes, 20); ++n_i) {
        double f_start = now_us();
        for (int n_q = 0; n_q < 34; ++n_q) {
            send_pack_data_stru_t st_pack;
            st_pack.str_vi_device_id = "r1";
            st_pack.n_sync_flag = 1;
            st_pack.n_timeout_ms = 1000;
            cJSON *p_params = params_of({1, 1, 1});
            order_send_data(&st_pack, p_params);
            mio_json_delete(p_params);
            mio_json_delete(st_pack.p_result_data);
        }
        arr_relay.push_back(now_us() - f_start);
    }
    std::printf(
        "pass over an instant processor (34 queries): median %.0f us; 34 synchronous engine round trips: "
        "median %.0f us\n",
        median(arr_pass), median(arr_relay));
    release_all();

    // 2. silent processor
    order_engine_reset();
    fake_bind({"s1", 103, SILENT_MODEL, PACK_UART_485, 2, 1, true, true});
    double f_cpu = cpu_us(RUSAGE_SELF), f_start = now_us();
    int32_t n_ret = device_monitor_process_func_audio(monitored("s1"), 0);
    double f_wall = now_us() - f_start, f_used = cpu_us(RUSAGE_SELF) - f_cpu;
    std::printf(
        "pass over a silent processor: %.0f ms (limit: the first query's time-out, 1500 ms), status %d, "
        "process CPU %.1f ms\n",
        f_wall / 1000, n_ret, f_used / 1000);
    release_all();

    // 3. 20 processors under the monitor task
    order_engine_reset();
    for (int n_d = 0; n_d < 20; ++n_d)
        fake_bind({"t" + std::to_string(n_d), 200 + n_d, TASK_MODEL, PACK_UART_485, 3,
                   static_cast<uint32_t>(n_d), true, true});
    add_device_monitor_process(TASK_MODEL);
    std::this_thread::sleep_for(std::chrono::seconds(1));  // first passes and full reports
    double f_idle_cpu = cpu_us(RUSAGE_SELF), f_idle_start = now_us();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    double f_share = (cpu_us(RUSAGE_SELF) - f_idle_cpu) / (now_us() - f_idle_start) * 100;
    std::vector<double> arr_latency;
    for (int n_i = 1; n_i <= 10; ++n_i) {
        size_t n_before = 0;
        for (const fake_push_stru_t &st : fake_sdk_link::get().pushes())
            n_before += st.n_code == ORDER_DATA_PUSH_CODE ? 1 : 0;
        double f_change = now_us();
        {
            std::lock_guard<std::mutex> lock(audio_sim_lock());
            audio_sim("t" + std::to_string(n_i % 20)).arr_out[n_i % 16] = static_cast<int16_t>(-n_i);
        }
        if (fake_sdk_link::get().wait_pushes(ORDER_DATA_PUSH_CODE, n_before + 1, std::chrono::seconds(5)))
            arr_latency.push_back(now_us() - f_change);
    }
    std::printf(
        "20 monitored processors: process CPU %.1f%% of one core; change to push: median %.0f ms, "
        "worst %.0f ms (limit: the task's 500 ms gap plus one pass)\n",
        f_share, median(arr_latency) / 1000,
        arr_latency.empty() ? 0.0 : *std::max_element(arr_latency.begin(), arr_latency.end()) / 1000);
    {
        std::lock_guard<std::mutex> lock(g_device_operation_lock);
        for (device_bind_data_stru_t &st_bind : device_bind_list)
            st_bind.p_device_state->store(DEVICE_DEL);
    }
    std::fflush(stdout);
    std::_Exit(0);  // the engine's loops run on
}
