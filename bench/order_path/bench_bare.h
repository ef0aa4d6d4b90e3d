// The bare round trip of a device frame, without the service: this process
// opens its own device-SDK link to a simulator of its own board tree, sends
// the relay module's frame as a device-control request and waits for the
// device's data report. The limit the order benchmarks measure beside the
// service.
#pragma once

#include <condition_variable>
#include <mutex>

#include "bench_service.h"
#include "dcs_central_ctrl.pb.h"
#include "unix.h"
#include "unix_event.h"

constexpr uint32_t BENCH_RELAY_MODEL = 0xF004FF;
const char *const BENCH_RELAY_FRAME = "\xb2\x01\xa1\x02\x00\x01\xa5\x2b";

typedef struct bench_bare_stru_t {
    std::string str_root, str_control;
    pid_t n_sim_pid = -1;
} bench_bare_t;

inline std::mutex g_bench_report_mutex;
inline std::condition_variable g_bench_report_cv;
inline uint64_t g_n_bench_reports = 0;

inline int32_t bench_device_report(int8_t *, uint32_t) {
    std::lock_guard<std::mutex> lock(g_bench_report_mutex);
    ++g_n_bench_reports;
    g_bench_report_cv.notify_all();
    return 0;
}

inline const report_tbl_t g_bench_reports[] = {
    {REPORT_DEVICE_ORDER_DATA, bench_device_report},
    {REPORT_UNKNOW, nullptr},
};

// The simulator of a fresh board tree and this process's link to it.
inline bool bench_bare_start(bench_bare_t *p_bare) {
    try {
        p_bare->str_root = use_fresh_board_root();
    } catch (const std::exception &) {
        return false;
    }
    p_bare->str_control = p_bare->str_root + "/tmp/sim.ctl";
    child_spec_stru_t st_sim;
    st_sim.arr_args = {SDK_SIM_BIN, "--builtin-board", "--scenario",
                       sim_prepare(p_bare->str_root, "module net=any", p_bare->str_control), "--control",
                       p_bare->str_control};
    st_sim.str_out = p_bare->str_root + "/tmp/sim.out";
    st_sim.n_death_signal = SIGTERM;
    p_bare->n_sim_pid = child_start(st_sim);
    if (p_bare->n_sim_pid < 0 || !sim_wait_ready(p_bare->str_control, std::chrono::seconds(10)))
        return false;
    sdk_set_report_table(g_bench_reports);
    return sdk_transfer_init() == 0;
}

inline void bench_bare_stop(bench_bare_t *p_bare) {
    child_stop(&p_bare->n_sim_pid);
    child_spec_stru_t st_rm;
    st_rm.arr_args = {"rm", "-rf", p_bare->str_root};
    child_run(st_rm);
}

// The frame to the device, then its data report: the round trip in us, or
// -1 when either did not come.
inline double bench_bare_round_trip(uint32_t n_device_id) {
    ApiDeviceCtrlPb st_msg;
    st_msg.set_deviceid(n_device_id);
    st_msg.set_data(std::string(BENCH_RELAY_FRAME, 8));
    std::string str_answer;
    uint64_t n_before;
    {
        std::lock_guard<std::mutex> lock(g_bench_report_mutex);
        n_before = g_n_bench_reports;
    }
    int64_t n_t0 = monotonic_us();
    if (sdk_request(st_msg, SOCKET_NET_DEVICE_CTRL, &str_answer) < 0)
        return -1;
    std::unique_lock<std::mutex> lock(g_bench_report_mutex);
    if (!g_bench_report_cv.wait_for(lock, std::chrono::seconds(2), [&] { return g_n_bench_reports > n_before; }))
        return -1;
    return static_cast<double>(monotonic_us() - n_t0);
}

// Binds the relay module on a network link and checks that an order to it
// is carried out; the failing answers on stderr otherwise.
inline bool bench_relay_bind(const bench_service_t &st_run, const std::string &str_first_order) {
    std::string str_bound = bench_api(st_run, "POST", "add_topological",
                                      R"([{"devModelid":)" + std::to_string(BENCH_RELAY_MODEL) +
                                          R"(,"deviceId":"relay","transferInfo":{"type":3,"usr":"admin",)"
                                          R"("password":"pw","cascadeId":"7","ip":"10.0.0.9","port":4001}}])");
    std::string str_first = bench_api(st_run, "POST", "ctl_topological", str_first_order);
    if (str_first.find(R"("cmdResult":0)") != std::string::npos)
        return true;
    std::fprintf(stderr, "the order was not carried out: %s / %s\n", str_bound.c_str(), str_first.c_str());
    return false;
}

// A relay order ("sync" 1 or 0) with its order number.
inline std::string bench_relay_order(const std::string &str_seq, bool b_sync) {
    return R"([{"deviceId":"relay","seqId":")" + str_seq + R"(","sync":)" + (b_sync ? "1" : "0") +
           R"(,"cmdInfo":{"cmdType":0,"cmdId":0,"reqParaList":)"
           R"([{"valType":5,"val":1},{"valType":5,"val":2},{"valType":5,"val":1}]}}])";
}

// The bare link, then the service (p_run->str_centrald) with the relay
// module bound and its first order carried out; false, with what failed on
// stderr, otherwise (the service is stopped then).
inline bool bench_orders_start(bench_bare_t *p_bare, bench_service_t *p_run) {
    if (!bench_bare_start(p_bare)) {
        std::fprintf(stderr, "simulator did not come up\n");
        return false;
    }
    if (!bench_service_start(p_run, "module net=any", false)) {
        std::fprintf(stderr, "service did not come up (tree %s)\n", p_run->str_root.c_str());
        bench_service_stop(p_run);
        return false;
    }
    if (!bench_relay_bind(*p_run, bench_relay_order("s0", true))) {
        bench_service_stop(p_run);
        return false;
    }
    return true;
}
