// splice_bench [commands]
//
// 1. Building a text OSD command of about 60 kB through the splicer's
//    get-data hook, with the frame dump off and on (the real log sink
//    writing to a file), beside one plain write of the same dump text.
// 2. Asynchronous commands per second to a distributed AV system that
//    answers at once, alone and while another thread keeps sending
//    synchronous commands to a splicer that answers at once: the splicer's
//    50 ms pause after each answer holds the engine's lists.
// The scripted SDK link stands in for the device-SDK service.
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "mio_json.h"
#include "order_fake.h"
#include "sdk_log.h"
#include "splice_device.h"
#include "test_board.h"

#define DRIVER_CASE_NO_GTEST
#include "driver_case_runner.h"

namespace {

constexpr uint32_t DS_MODEL = 0xF00504, SPLICE_MODEL = 0x750A;
constexpr int32_t DS_BIND = 501, SPLICE_BIND = 502;
const char *const PRESET = R"([{"val":1},{"val":0},{"val":3}])";

double now_s() {
    struct timespec st_ts;
    clock_gettime(CLOCK_MONOTONIC, &st_ts);
    return st_ts.tv_sec + st_ts.tv_nsec / 1e9;
}

std::string osd_items(size_t n_chars) {
    std::string str = "[";
    for (int n_i = 0; n_i < 33; ++n_i) {
        std::string str_val = n_i == 9 ? "\"" + std::string(n_chars, 'w') + "\"" : n_i == 28 ? "\"f.png\"" : "1";
        str += std::string(n_i ? "," : "") + "{\"val\":" + str_val + "}";
    }
    return str + "]";
}

// Milliseconds per build of the text OSD command.
double build_ms(cJSON *p_params, int n_rounds, size_t *p_len) {
    double f_start = now_s();
    for (int n_i = 0; n_i < n_rounds; ++n_i) {
        send_pack_data_stru_t st_pack;
        st_pack.n_cmd_type = 4;
        st_pack.n_cmd_id = 6;
        SPLICE_G(&st_pack, p_params);
        *p_len = st_pack.str_data_buf.size();
    }
    return (now_s() - f_start) * 1000.0 / n_rounds;
}

int32_t send_one(const char *p_device, uint32_t n_type, uint32_t n_id, const char *p_params, uint8_t n_sync,
                 uint32_t n_order) {
    return driver_cases::case_send({p_device, n_type, n_id, n_sync, 600000, n_order}, p_params).n_ret;
}

double ds_rate(uint32_t n_commands, bool b_splicer, uint32_t *p_splicer_sent) {
    order_engine_reset();
    fake_bind({"ds", DS_BIND, DS_MODEL, PACK_NET_TCP});
    fake_bind({"wall", SPLICE_BIND, SPLICE_MODEL, PACK_NET_TCP});
    fake_sdk_link::get().reply_net(DS_BIND, R"([{"ack":"Ok"}])");
    fake_sdk_link::get().reply_net(SPLICE_BIND, R"([{"ack":"Ok","cmd":"W0605"}])");
    std::atomic<bool> b_stop{false};
    std::atomic<uint32_t> n_sent{0};
    std::thread th;
    if (b_splicer)
        th = std::thread([&] {
            while (!b_stop.load())
                if (send_one("wall", 3, 0, PRESET, 1, 0) == 0)
                    ++n_sent;
        });
    double f_start = now_s();
    for (uint32_t n_c = 0; n_c < n_commands; ++n_c)
        send_one("ds", 0, 1, R"([{"val":1},{"val":4}])", 0, n_c);
    bool b_done = fake_sdk_link::get().wait_pushes(ORDER_RESULT_PUSH_CODE, n_commands, std::chrono::seconds(300));
    double f_s = now_s() - f_start;
    b_stop = true;
    if (th.joinable())
        th.join();
    if (!b_done)
        std::printf("  (not all %u commands answered)\n", n_commands);
    *p_splicer_sent = n_sent.load();
    return n_commands / f_s;
}

}  // namespace

int main(int argc, char **argv) {
    uint32_t n_commands = argc > 1 ? static_cast<uint32_t>(std::atoi(argv[1])) : 2000;
    std::string str_root = order_loops_start();

    cJSON *p_params = mio_json_parse(osd_items(60000).c_str());
    size_t n_len = 0;
    double f_off = build_ms(p_params, 50, &n_len);
    std::string str_rules = str_root + "/bench_log.conf";
    write_file(str_rules, "sdk_log_rules 100 file:/userdata/log/bench.log\n"
                          "sdk_printf_rules 100 file:/userdata/log/bench.log\n");
    sdk_log_init(str_rules.c_str());
    double f_on = build_ms(p_params, 50, &n_len);
    mio_json_delete(p_params);
    // One plain write of a dump text of the same size (3 characters per byte).
    std::string str_dump(n_len * 3, 'a');
    std::string str_path = str_root + "/userdata/log/plain.txt";
    double f_start = now_s();
    for (int n_i = 0; n_i < 50; ++n_i) {
        FILE *p_file = std::fopen(str_path.c_str(), "a");
        if (p_file != nullptr) {
            std::fwrite(str_dump.data(), 1, str_dump.size(), p_file);
            std::fclose(p_file);
        }
    }
    double f_plain = (now_s() - f_start) * 1000.0 / 50;
    std::printf("text OSD command of %zu bytes, built through the get-data hook (50 rounds)\n", n_len);
    std::printf("  frame dump off  %8.3f ms\n  frame dump on   %8.3f ms\n", f_off, f_on);
    std::printf("  plain write of the %zu-byte dump text   %8.3f ms   (dump on / (off + plain) %.2f)\n",
                str_dump.size(), f_plain, f_on / (f_off + f_plain));

    uint32_t n_splicer = 0;
    double f_alone = ds_rate(n_commands, false, &n_splicer);
    uint32_t n_busy = std::max(20u, n_commands / 20);
    double f_busy = ds_rate(n_busy, true, &n_splicer);
    std::printf("asynchronous distributed-system commands, answered at once\n");
    std::printf("  without splicer traffic            %6u commands %10.1f commands/s\n", n_commands, f_alone);
    std::printf("  beside splicer synchronous traffic %6u commands %10.1f commands/s (%u splicer commands)\n",
                n_busy, f_busy, n_splicer);
    std::printf("  ratio                                                 %10.3f\n",
                f_alone > 0 ? f_busy / f_alone : 0.0);
    return 0;
}
