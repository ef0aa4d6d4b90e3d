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
#include "bench_bare.h"

namespace {

std::string order_body(int32_t n_seq) { return bench_relay_order("s" + std::to_string(n_seq), true); }

}  // namespace

int main(int argc, char **argv) {
    int32_t n_orders = argc > 1 ? std::atoi(argv[1]) : 1000;

    bench_bare_t st_link;
    bench_service_t st_run;
    if (!bench_orders_start(&st_link, &st_run))
        return 1;

    // Warm-up, then both in turns.
    for (int32_t n_i = 0; n_i < 50; ++n_i) {
        bench_bare_round_trip(1);
        bench_api(st_run, "POST", "ctl_topological", order_body(n_i));
    }
    std::vector<double> arr_bare, arr_rest, arr_get;
    int32_t n_failed = 0;
    for (int32_t n_i = 0; n_i < n_orders; ++n_i) {
        double f_bare = bench_bare_round_trip(1);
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
    bench_bare_stop(&st_link);

    bench_figures_t st_rest = bench_figures_of(arr_rest);
    bench_figures_t st_bare = bench_figures_of(arr_bare);
    std::printf("Synchronous order to one network device, %d orders (%d not carried out)\n", n_orders, n_failed);
    bench_print("POST ctl_topological, sync, one connection each", st_rest);
    bench_print("GET topological_list (the API path alone)", bench_figures_of(arr_get));
    bench_print("bare: the same frame through the simulator", st_bare);
    std::printf("\nSummary (figure, limit measured beside it in this run, ratio, goal)\n");
    bench_print_summary("synchronous order through REST", st_rest, "bare", st_bare, "<= 10");
    std::fflush(nullptr);
    ::_exit(0);
}
