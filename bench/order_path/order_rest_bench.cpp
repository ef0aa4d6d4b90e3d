// order_rest_bench [orders]
//
// A synchronous order to one network device through the REST API
// (POST ctl_topological, "sync":1, the relay module bound on a network
// link, the simulator answering its frame at once), beside the bare round
// trip of the same frame through the simulator without the service: this
// process sends the device-control request on its own device-SDK link to a
// second simulator and waits for the device's data report. The two are
// measured in turns in the same run; the ratio of the p50s is the figure
// (goal <= 10). A GET of the device list in the same turns shows the API
// path's own share. Prints figures only.
#include <condition_variable>
#include <mutex>

#include "bench_service.h"
#include "dcs_central_ctrl.pb.h"
#include "unix.h"
#include "unix_event.h"

namespace {

constexpr uint32_t RELAY_MODEL = 0xF004FF;
const char *const RELAY_FRAME = "\xb2\x01\xa1\x02\x00\x01\xa5\x2b";

std::mutex g_report_mutex;
std::condition_variable g_report_cv;
uint64_t g_n_reports = 0;

int32_t device_report(int8_t *, uint32_t) {
    std::lock_guard<std::mutex> lock(g_report_mutex);
    ++g_n_reports;
    g_report_cv.notify_all();
    return 0;
}

const report_tbl_t g_bench_reports[] = {
    {REPORT_DEVICE_ORDER_DATA, device_report},
    {REPORT_UNKNOW, nullptr},
};

// The frame to the device, then its data report: the round trip in us, or
// -1 when either did not come.
double bare_round_trip(uint32_t n_device_id) {
    ApiDeviceCtrlPb st_msg;
    st_msg.set_deviceid(n_device_id);
    st_msg.set_data(std::string(RELAY_FRAME, 8));
    std::string str_answer;
    uint64_t n_before;
    {
        std::lock_guard<std::mutex> lock(g_report_mutex);
        n_before = g_n_reports;
    }
    int64_t n_t0 = monotonic_us();
    if (sdk_request(st_msg, SOCKET_NET_DEVICE_CTRL, &str_answer) < 0)
        return -1;
    std::unique_lock<std::mutex> lock(g_report_mutex);
    if (!g_report_cv.wait_for(lock, std::chrono::seconds(2), [&] { return g_n_reports > n_before; }))
        return -1;
    return static_cast<double>(monotonic_us() - n_t0);
}

std::string order_body(int32_t n_seq) {
    return R"([{"deviceId":"relay","seqId":"s)" + std::to_string(n_seq) +
           R"(","sync":1,"cmdInfo":{"cmdType":0,"cmdId":0,"reqParaList":)"
           R"([{"valType":5,"val":1},{"valType":5,"val":2},{"valType":5,"val":1}]}}])";
}

}  // namespace

int main(int argc, char **argv) {
    int32_t n_orders = argc > 1 ? std::atoi(argv[1]) : 1000;

    // The bare link: a simulator of this process's own board tree.
    std::string str_bare_root;
    try {
        str_bare_root = use_fresh_board_root();
    } catch (const std::exception &) {
        return 1;
    }
    std::string str_bare_control = str_bare_root + "/tmp/sim.ctl";
    child_spec_stru_t st_sim;
    st_sim.arr_args = {SDK_SIM_BIN, "--builtin-board", "--scenario",
                       sim_prepare(str_bare_root, "module net=any", str_bare_control), "--control",
                       str_bare_control};
    st_sim.str_out = str_bare_root + "/tmp/sim.out";
    st_sim.n_death_signal = SIGTERM;
    pid_t n_bare_sim = child_start(st_sim);
    if (n_bare_sim < 0 || !sim_wait_ready(str_bare_control, std::chrono::seconds(10))) {
        std::fprintf(stderr, "simulator did not come up\n");
        return 1;
    }
    sdk_set_report_table(g_bench_reports);
    if (sdk_transfer_init() != 0)
        return 1;

    bench_service_t st_run;
    if (!bench_service_start(&st_run, "module net=any", false)) {
        std::fprintf(stderr, "service did not come up (tree %s)\n", st_run.str_root.c_str());
        bench_service_stop(&st_run);
        return 1;
    }
    std::string str_bound = bench_api(st_run, "POST", "add_topological",
                                      R"([{"devModelid":)" + std::to_string(RELAY_MODEL) +
                                          R"(,"deviceId":"relay","transferInfo":{"type":3,"usr":"admin",)"
                                          R"("password":"pw","cascadeId":"7","ip":"10.0.0.9","port":4001}}])");
    std::string str_first = bench_api(st_run, "POST", "ctl_topological", order_body(0));
    if (str_first.find(R"("cmdResult":0)") == std::string::npos) {
        std::fprintf(stderr, "the order was not carried out: %s / %s\n", str_bound.c_str(), str_first.c_str());
        bench_service_stop(&st_run);
        return 1;
    }

    // Warm-up, then both in turns.
    for (int32_t n_i = 0; n_i < 50; ++n_i) {
        bare_round_trip(1);
        bench_api(st_run, "POST", "ctl_topological", order_body(n_i));
    }
    std::vector<double> arr_bare, arr_rest, arr_get;
    int32_t n_failed = 0;
    for (int32_t n_i = 0; n_i < n_orders; ++n_i) {
        double f_bare = bare_round_trip(1);
        if (f_bare >= 0)
            arr_bare.push_back(f_bare);
        int64_t n_t0 = monotonic_us();
        std::string str_answer = bench_api(st_run, "POST", "ctl_topological", order_body(n_i));
        if (str_answer.find(R"("cmdResult":0)") != std::string::npos)
            arr_rest.push_back(static_cast<double>(monotonic_us() - n_t0));
        else
            ++n_failed;
        n_t0 = monotonic_us();
        if (!bench_api(st_run, "GET", "topological_list").empty())
            arr_get.push_back(static_cast<double>(monotonic_us() - n_t0));
    }
    bench_service_stop(&st_run);
    child_stop(&n_bare_sim);

    bench_figures_t st_rest = bench_figures_of(arr_rest);
    bench_figures_t st_bare = bench_figures_of(arr_bare);
    std::printf("Synchronous order to one network device, %d orders (%d not carried out)\n", n_orders, n_failed);
    bench_print("POST ctl_topological, sync, one connection each", st_rest);
    bench_print("GET topological_list (the API path alone)", bench_figures_of(arr_get));
    bench_print("bare: the same frame through the simulator", st_bare);
    std::printf("\nSummary (figure, limit measured beside it in this run, ratio, goal)\n");
    bench_print_summary("synchronous order through REST", st_rest, "bare", st_bare, "<= 10");
    std::fflush(nullptr);
    child_spec_stru_t st_rm;
    st_rm.arr_args = {"rm", "-rf", str_bare_root};
    child_run(st_rm);
    ::_exit(0);
}
