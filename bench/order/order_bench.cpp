// order_bench [commands]
//
// 1. Commands per second through the order engine (asynchronous relay
//    commands, results pushed) to 1, 10 and 100 bound devices, the scripted
//    SDK link answering every command at once;
// 2. latency of one synchronous command through the engine: over the
//    scripted link (the engine alone) and over the real device-SDK link to the
//    simulated service with the reply handed back at once, beside a bare
//    send_to_sdk_sync round trip of the same request.
// Prints figures; asserts nothing.
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "dcs_central_ctrl.pb.h"
#include "mio_json.h"
#include "order_fake.h"
#include "service_harness.h"
#include "sim_harness.h"
#include "unix.h"

namespace {

constexpr uint32_t RELAY_MODEL = 0xF004FF;
const char *const REPLY_OK = "FE 01 00 00 00 00 01 EF";

double now_us() {
    struct timespec st_ts;
    clock_gettime(CLOCK_MONOTONIC, &st_ts);
    return st_ts.tv_sec * 1e6 + st_ts.tv_nsec / 1e3;
}

struct figures_stru_t {
    double f_median_us = 0;
    double f_p99_us = 0;
};

figures_stru_t figures(std::vector<double> arr_us) {
    figures_stru_t st;
    if (arr_us.empty())
        return st;
    std::sort(arr_us.begin(), arr_us.end());
    st.f_median_us = arr_us[arr_us.size() / 2];
    st.f_p99_us = arr_us[std::min(arr_us.size() - 1, arr_us.size() * 99 / 100)];
    return st;
}

void bind_devices(uint32_t n_count) {
    order_engine_reset();
    for (uint32_t n_d = 0; n_d < n_count; ++n_d) {
        uint32_t n_slot = 1 + n_d / 200, n_conn = n_d % 200;
        fake_bind({"dev" + std::to_string(n_d), static_cast<int32_t>(1000 + n_d), RELAY_MODEL, PACK_UART_485, n_slot,
                   n_conn});
        fake_sdk_link::get().reply_uart(n_slot, n_conn, hex_bytes(REPLY_OK));
    }
}

// Queueing time counts against a command's time-out: a long one, so that
// the whole queue of the throughput runs is answered.
int32_t send_one(const std::string &str_device, uint8_t n_sync, uint32_t n_seq) {
    send_pack_data_stru_t st_pack;
    st_pack.str_vi_device_id = str_device;
    st_pack.n_timeout_ms = 600000;
    st_pack.n_sync_flag = n_sync;
    st_pack.n_order_id = n_seq;
    cJSON *p_params = params_of({1, 1, 1});
    int32_t n_ret = order_send_data(&st_pack, p_params);
    mio_json_delete(p_params);
    mio_json_delete(st_pack.p_result_data);
    return n_ret;
}

double commands_per_second(uint32_t n_devices, uint32_t n_commands) {
    bind_devices(n_devices);
    double f_start = now_us();
    for (uint32_t n_c = 0; n_c < n_commands; ++n_c)
        send_one("dev" + std::to_string(n_c % n_devices), 0, n_c);
    bool b_done = fake_sdk_link::get().wait_pushes(ORDER_RESULT_PUSH_CODE, n_commands, std::chrono::seconds(120));
    double f_s = (now_us() - f_start) / 1e6;
    size_t n_ok = 0;
    for (const fake_push_stru_t &st : fake_sdk_link::get().pushes())
        n_ok += st.str_text.find("\"cmdResult\":0") != std::string::npos ? 1 : 0;
    if (!b_done || n_ok != n_commands)
        std::printf("  (%zu of %u commands answered)\n", n_ok, n_commands);
    return n_commands / f_s;
}

figures_stru_t sync_latency(uint32_t n_count) {
    bind_devices(1);
    std::vector<double> arr_us;
    for (uint32_t n_i = 0; n_i < n_count; ++n_i) {
        double f_t0 = now_us();
        if (send_one("dev0", 1, n_i) == 0)
            arr_us.push_back(now_us() - f_t0);
    }
    return figures(arr_us);
}

figures_stru_t bare_round_trips(uint32_t n_count) {
    ApiUartDataPb st_msg;
    st_msg.mutable_interface()->set_slot(1);
    st_msg.mutable_interface()->set_connector(0);
    st_msg.set_data(hex_bytes("B2 01 A1 01 00 01 A4 2B"));
    std::string str_send = st_msg.SerializeAsString();
    std::vector<int8_t> arr_answer(65535);
    std::vector<double> arr_us;
    for (uint32_t n_i = 0; n_i < n_count; ++n_i) {
        double f_t0 = now_us();
        if (send_to_sdk_sync(reinterpret_cast<int8_t *>(&str_send[0]), static_cast<uint32_t>(str_send.size()),
                             SOCKET_UART_SEND, arr_answer.data()) >= 0)
            arr_us.push_back(now_us() - f_t0);
    }
    return figures(arr_us);
}

// The real link for the request, the scripted device for the reply.
order_links_stru_t g_real_links;
int32_t real_then_reply(const google::protobuf::MessageLite &st_msg, Socket_Tag e_tag, std::string *p_answer) {
    int32_t n_ret = g_real_links.sdk_request(st_msg, e_tag, p_answer);
    fake_sdk_link::sdk_request(st_msg, e_tag, nullptr);
    return n_ret;
}

void print_latency(const char *p_what, const figures_stru_t &st) {
    std::printf("%-58s median %8.1f us   p99 %8.1f us\n", p_what, st.f_median_us, st.f_p99_us);
}

}  // namespace

int main(int argc, char **argv) {
    uint32_t n_commands = argc > 1 ? static_cast<uint32_t>(std::atoi(argv[1])) : 20000;
    g_real_links = g_order_links;
    std::string str_root = order_loops_start();

    std::printf("asynchronous commands through the engine, the devices answering at once\n");
    for (uint32_t n_devices : {1u, 10u, 100u}) {
        // One device takes its commands one after the other: fewer of them.
        uint32_t n_count = std::min(n_commands, 2000 * n_devices);
        std::printf("  %3u bound devices, %6u commands %10.0f commands/s\n", n_devices, n_count,
                    commands_per_second(n_devices, n_count));
    }

    uint32_t n_sync = std::max(200u, n_commands / 20);
    figures_stru_t st_engine = sync_latency(n_sync);

    std::string str_control = str_root + "/tmp/sim.ctl";
    child_spec_stru_t st_sim;
    st_sim.arr_args = {SDK_SIM_BIN, "--control", str_control};
    pid_t n_sim = child_start(st_sim);
    if (!sim_wait_ready(str_control, std::chrono::seconds(5)) || sdk_transfer_init() != 0) {
        std::fprintf(stderr, "simulator did not come up\n");
        child_stop(&n_sim);
        return 1;
    }
    bare_round_trips(n_sync / 10);  // warm up
    figures_stru_t st_bare = bare_round_trips(n_sync);
    g_order_links.sdk_request = real_then_reply;
    figures_stru_t st_real = sync_latency(n_sync);
    g_order_links.sdk_request = &fake_sdk_link::sdk_request;

    std::printf("one synchronous command (%u each)\n", n_sync);
    print_latency("  bare send_to_sdk_sync round trip to sdk-sim", st_bare);
    print_latency("  through the engine, scripted link (the engine alone)", st_engine);
    print_latency("  through the engine, real link to sdk-sim", st_real);
    std::printf("  added by the engine: median %.1f us (%.2fx the bare round trip)\n",
                st_real.f_median_us - st_bare.f_median_us,
                st_bare.f_median_us > 0 ? st_real.f_median_us / st_bare.f_median_us : 0.0);
    child_stop(&n_sim);
    return 0;
}
