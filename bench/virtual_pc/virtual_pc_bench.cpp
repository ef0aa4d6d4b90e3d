// virtual_pc_bench [passes]
//
// Time of one monitor pass of the virtual PC model, as its monitor task makes
// it (the data hook of each monitored PC in turn, one ping each), with 1 and
// 10 PCs at 127.0.0.1, beside a bare "ping -c 1 -W 1 127.0.0.1" of the same
// program. The board's ping program is used; where this machine has none,
// the scratch tree's stand-in is (the figures then show the cost of starting
// a program, not of an echo). Prints figures; asserts nothing.
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "board_paths.h"
#include "order_fake.h"
#include "public.h"
#include "test_board.h"
#include "virtual_power_ctl_device.h"

namespace {

constexpr uint32_t PC_MODEL = 0xF004ED;

double now_ms() {
    struct timespec st_ts;
    clock_gettime(CLOCK_MONOTONIC, &st_ts);
    return st_ts.tv_sec * 1e3 + st_ts.tv_nsec / 1e6;
}

double median(std::vector<double> arr) {
    std::sort(arr.begin(), arr.end());
    return arr.empty() ? 0 : arr[arr.size() / 2];
}

void bind_pcs(int n_count) {
    order_engine_reset();
    for (int n_i = 0; n_i < n_count; ++n_i)
        fake_bind({"pc" + std::to_string(n_i), 100 + n_i, PC_MODEL, PACK_NET_UDP, 0, 0, true, true});
    std::lock_guard<std::mutex> lock(g_device_monitor_lock);
    for (device_bind_data_stru_t &st : device_monitor_list)
        st.str_ip_info = "127.0.0.1";
}

void release_pcs() {
    std::lock_guard<std::mutex> lock(g_device_monitor_lock);
    for (device_bind_iter_t it = device_monitor_list.begin(); it != device_monitor_list.end(); ++it)
        device_monitor_process_func_virtual_power(it, 1);
}

}  // namespace

int main(int argc, char **argv) {
    int n_passes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    const char *p_kind = "the system's ping";
    std::string str_scratch;
    if (::access(BP_PING, X_OK) != 0) {
        str_scratch = use_fresh_board_root();
        p_kind = "the scratch tree's stand-in (no ping on this machine)";
    }
    std::string str_ping = board_path(BP_PING);
    std::printf("ping program: %s (%s)\n", str_ping.c_str(), p_kind);

    std::vector<double> arr_bare;
    for (int n_i = 0; n_i < n_passes; ++n_i) {
        double f_start = now_ms();
        proc_run({str_ping, "-c", "1", "-W", "1", "127.0.0.1"}, nullptr);
        arr_bare.push_back(now_ms() - f_start);
    }
    double f_bare = median(arr_bare);
    std::printf("bare ping -c 1 -W 1 127.0.0.1: median %.2f ms over %d runs\n", f_bare, n_passes);

    for (int n_count : {1, 10}) {
        bind_pcs(n_count);
        std::vector<double> arr_pass;
        for (int n_i = 0; n_i < n_passes; ++n_i) {
            double f_start = now_ms();
            for (device_bind_iter_t it = device_monitor_list.begin(); it != device_monitor_list.end(); ++it)
                device_monitor_process_func_virtual_power(it, 0);
            arr_pass.push_back(now_ms() - f_start);
        }
        double f_pass = median(arr_pass);
        std::printf("monitor pass, %2d PCs: median %.2f ms (%.2f x the bare ping, %.2f ms per PC)\n", n_count, f_pass,
                    f_bare > 0 ? f_pass / f_bare : 0.0, f_pass / n_count);
        release_pcs();
    }
    order_engine_reset();
    if (!str_scratch.empty())
        std::filesystem::remove_all(str_scratch);
    return 0;
}
