// sensor_poll_bench [sensors] [rounds]
//
// CPU of the environmental sensors' data passes (100 sensors by default),
// each polled over the scripted SDK link, beside the limit measured in the
// same run: the bare poll, the same query and reply through the engine
// without the data hook's own work. Two cases: readings that stay the same
// (a room at rest) and readings of which one changes on every poll. Prints
// process CPU per pass and the ratios; asserts nothing.
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "mio_json.h"
#include "order_fake.h"
#include "order_monitor.h"

namespace {

constexpr uint32_t SENSOR = 0xF004FE;

double cpu_s() {
    struct timespec st_ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &st_ts);
    return st_ts.tv_sec + st_ts.tv_nsec / 1e9;
}

uint16_t crc16(const std::string &str) {
    uint16_t n_crc = 0xFFFF;
    for (unsigned char c : str) {
        n_crc ^= c;
        for (int n_bit = 0; n_bit < 8; ++n_bit)
            n_crc = (n_crc & 1u) ? static_cast<uint16_t>((n_crc >> 1) ^ 0xA001u) : static_cast<uint16_t>(n_crc >> 1);
    }
    return n_crc;
}

// The sensor's reply holding the eleven registers.
std::string sensor_reply(const std::vector<uint16_t> &arr_regs) {
    std::string str = hex_bytes("01 03 16");
    for (uint16_t n_reg : arr_regs) {
        str.push_back(static_cast<char>(n_reg >> 8));
        str.push_back(static_cast<char>(n_reg & 0xFF));
    }
    uint16_t n_crc = crc16(str);
    str.push_back(static_cast<char>(n_crc & 0xFF));
    str.push_back(static_cast<char>(n_crc >> 8));
    return str;
}

uint32_t slot_of(int n_i) { return 1 + static_cast<uint32_t>(n_i / 10); }
uint32_t port_of(int n_i) { return 1 + static_cast<uint32_t>(n_i % 10); }

void set_replies(int n_sensors, uint16_t n_humi) {
    std::vector<uint16_t> arr_regs = {400, 50, 10, 12, n_humi, 2450, 20, 8, 300, 0, 45};
    for (int n_i = 0; n_i < n_sensors; ++n_i)
        fake_sdk_link::get().reply_uart(slot_of(n_i), port_of(n_i), sensor_reply(arr_regs));
}

const match_pack_process_stru_t *g_row = nullptr;

// CPU seconds of n_rounds passes over every sensor: the data hook, or the
// bare query of the same command.
double run(int n_rounds, bool b_hook, bool b_change, int n_sensors) {
    double f_start = cpu_s();
    for (int n_round = 0; n_round < n_rounds; ++n_round) {
        if (b_change)
            set_replies(n_sensors, static_cast<uint16_t>(4000 + n_round % 500));
        for (device_bind_iter_t it = device_monitor_list.begin(); it != device_monitor_list.end(); ++it) {
            if (b_hook) {
                g_row->device_data_monitor_process_func(it, 0);
            } else {
                cJSON *p_params = mio_json_createarray();
                cJSON *p_result = nullptr;
                driver_monitor_query(*it, 2, 0, p_params, DRIVER_DATA_QUERY_MS, &p_result);
                mio_json_delete(p_params);
                mio_json_delete(p_result);
            }
        }
    }
    return cpu_s() - f_start;
}

}  // namespace

int main(int argc, char **argv) {
    int n_sensors = argc > 1 ? std::atoi(argv[1]) : 100;
    int n_rounds = argc > 2 ? std::atoi(argv[2]) : 20;
    order_engine_reset();
    order_loops_start();
    g_n_device_operation_flag = 1;  // the bench makes every pass itself
    g_row = order_registry_find(SENSOR);
    for (int n_i = 0; n_i < n_sensors; ++n_i)
        fake_bind({"env" + std::to_string(n_i), 100 + n_i, SENSOR, PACK_UART_485, slot_of(n_i), port_of(n_i), true,
                   true});
    set_replies(n_sensors, 4500);
    run(1, true, false, n_sensors);  // the first reports
    std::printf("sensors %d, rounds %d (passes per case %d)\n", n_sensors, n_rounds, n_sensors * n_rounds);
    for (bool b_change : {false, true}) {
        double f_bare = 1e9, f_hook = 1e9;
        for (int n_try = 0; n_try < 3; ++n_try) {  // the best of three of each, interleaved
            double f = run(n_rounds, false, b_change, n_sensors);
            f_bare = f < f_bare ? f : f_bare;
            f = run(n_rounds, true, b_change, n_sensors);
            f_hook = f < f_hook ? f : f_hook;
        }
        double f_passes = static_cast<double>(n_sensors) * n_rounds;
        std::printf("%-16s data pass %7.1f us CPU   bare poll (limit) %7.1f us CPU   ratio %.2fx   hook's own %6.1f us\n",
                    b_change ? "one value moves" : "values at rest", f_hook / f_passes * 1e6, f_bare / f_passes * 1e6,
                    f_hook / f_bare, (f_hook - f_bare) / f_passes * 1e6);
        fake_sdk_link::get().reset();  // drops the recorded calls and the replies
        set_replies(n_sensors, 4500);
    }
    {
        std::lock_guard<std::mutex> lock(g_device_monitor_lock);
        for (device_bind_iter_t it = device_monitor_list.begin(); it != device_monitor_list.end(); ++it)
            g_row->device_data_monitor_process_func(it, 1);
    }
    order_engine_reset();
    return 0;
}
