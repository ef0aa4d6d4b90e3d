// interface_bench [reports]
//
// 1. Length of a 3,000 ms relay pulse as the simulated device-SDK service
//    sees it (time from the switch-on to the switch-off it received) with 0,
//    10 and 25 of the 30 pool workers held by other tasks, beside the same
//    300 steps of 10 ms slept on a plain thread;
// 2. IO report-to-push latency: from the report asked of the simulator to
//    the state push, beside a bare device-SDK round trip (SOCKET_IO_READ);
// 3. executing a matrix plan of 100 routes (three requests each) through
//    plan_op, beside 300 bare SOCKET_MATRIX_INFO round trips, and the
//    latency of the io-state route run meanwhile, beside the same route idle.
// Prints figures; asserts nothing.
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "control_manager.h"
#include "dcs_central_ctrl.pb.h"
#include "dcs_device.pb.h"
#include "device.h"
#include "http.h"
#include "interface.h"
#include "node_common.h"
#include "sdk_log.h"
#include "test_board.h"
#include "thread_pool.h"
#include "unix.h"
#include "unix_event.h"

namespace {

// The largest hold in main is 25, so five of the 30 workers stay free for the pulse. The heading
// that main prints spells out 30 as text and has to follow a change here.
constexpr int32_t POOL_WORKERS = 30;
// The relay request in main carries the same length as a literal 3000 in its JSON text, so the two
// must change together.
constexpr int32_t PULSE_MS = 3000;

// Uses the monotonic clock, so setting the wall time during a run cannot bend a measured span. 2 s
// and 500,000 ns give 2000.5.
double now_ms() {
    struct timespec st_ts;
    clock_gettime(CLOCK_MONOTONIC, &st_ts);
    return st_ts.tv_sec * 1e3 + st_ts.tv_nsec / 1e6;
}

// Raised by push_sink on whichever thread delivers the push, and polled by the report loop in
// main.
std::atomic<uint32_t> g_io_pushes{0};
// The pool tasks that hold workers: running while g_hold is set.
std::atomic<bool> g_hold{false};
// Counts the tasks that have really started, not those submitted. main waits on it before each
// pulse and again after it.
std::atomic<int32_t> g_holders{0};

// Keeps a worker occupied without using much CPU. g_hold must be set before the task is submitted,
// or the loop ends at once. The count drops as the last step, so zero means that no started task
// is still in its loop.
void hold_worker() {
    g_holders.fetch_add(1);
    while (g_hold.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    g_holders.fetch_sub(1);
}

// Counts pushes of one code and answers true for the others as well, so only the pushes the report
// loop waits for move the counter.
bool push_sink(const char *, uint32_t, uint32_t n_code) {
    if (n_code == 0x63203)
        g_io_pushes.fetch_add(1);
    return true;
}

// Times of the relay requests after the first n_skip, in the order of the record. With 2 skipped
// and 4 recorded, it returns the third and fourth; with nothing new, it returns an empty list.
std::vector<double> relay_on_off_us(const std::string &str_record, size_t n_skip) {
    std::vector<double> arr_us;
    std::vector<sim_record_stru_t> arr_recs = sim_requests_of(str_record, SOCKET_RELAY_SET);
    for (size_t n_i = n_skip; n_i < arr_recs.size(); ++n_i)
        arr_us.push_back(static_cast<double>(arr_recs[n_i].n_us));
    return arr_us;
}

// Takes a copy, so sorting leaves the caller's order alone. An even count gives the upper middle
// value: 200 samples give index 100, the 101st smallest. Empty input gives 0, which the printed
// ratios check for before they divide.
double median(std::vector<double> arr) {
    if (arr.empty())
        return 0;
    std::sort(arr.begin(), arr.end());
    return arr[arr.size() / 2];
}

constexpr int32_t PLAN_ROUTES = 100;

// Microseconds of one io-state route call.
double io_state_us() {
    std::string str_answer;
    double f_start = now_ms();
    // Calls the route's handler directly, so no HTTP transport is part of the figure.
    Interface::get_io_sate(R"({"ioId":513})", &str_answer);
    return (now_ms() - f_start) * 1e3;
}

// Plan 1 of PLAN_ROUTES video routes on the matrix card of slot 4, each
// with its video and audio switch.
void plan_store() {
    std::string str_routes = "[";
    for (int32_t n_i = 0; n_i < PLAN_ROUTES; ++n_i) {
        // All routes share one input, while the outputs cycle through 1024 to 1029: route 0 goes
        // to 1024, route 5 to 1029 and route 6 to 1024 again.
        str_routes += std::string(n_i > 0 ? "," : "") + R"({"matrixIdInfo":{"inId":1025,"inType":0,"outId":)" +
                      std::to_string(1024 + n_i % 6) +
                      R"(,"outType":0},"auxInfo":[{"outAttribute":0,"enable":1},{"outAttribute":1,"enable":1}]})";
    }
    str_routes += "]";
    std::string str_created;
    Interface::post_matrix_add(str_routes, &str_created);
    mio_json *p_answer = mio_json_parse(str_created.c_str());
    mio_json *p_plan = mio_json_createarray();
    mio_json *p_item = mio_json_createobject();
    mio_json_additemtoobject(p_item, "name", mio_json_createstring("bench"));
    // The copy gives the plan tree its own node, so p_plan and p_answer can each be deleted
    // without touching the other.
    mio_json_additemtoobject(p_item, "planIdInfo", mio_json_copy(mio_json_getobjectitem(p_answer, "data")));
    mio_json_additemtoarray(p_plan, p_item);
    char *p_text = mio_json_printunformatted(p_plan);
    std::string str_answer;
    Interface::post_matrix_plan_add(p_text, &str_answer);
    std::free(p_text);
    // p_item hangs in p_plan by now and goes with it, so it gets no delete of its own.
    mio_json_delete(p_plan);
    mio_json_delete(p_answer);
}

void plan_bench() {
    plan_store();
    std::printf("matrix plan of %d routes (3 requests each) through plan_op\n", PLAN_ROUTES);
    std::vector<double> arr_idle;
    // Taken before the plan thread exists, so the idle figure holds no contention from the plan.
    for (int32_t n_i = 0; n_i < 200; ++n_i)
        arr_idle.push_back(io_state_us());
    double f_t0 = now_ms();
    // One thread sends 300 requests one after the other, as many as the plan needs for 100 routes
    // of three requests.
    for (int32_t n_i = 0; n_i < 3 * PLAN_ROUTES; ++n_i) {
        ApiMatrixInfoPb st_info;
        st_info.mutable_inintf()->set_slot(4);
        st_info.mutable_outintf()->set_slot(4);
        std::string str_answer;
        sdk_request(st_info, SOCKET_MATRIX_INFO, &str_answer);
    }
    double f_bare = now_ms() - f_t0;

    // Set before the thread starts, so the sampling loop cannot read false just because the plan
    // has not begun.
    std::atomic<bool> b_running{true};
    double f_plan = 0;
    int32_t n_ret = 0;
    // The lambda writes n_ret and f_plan by reference as plain variables. They may be read only
    // after the join, which orders those writes before the reads.
    std::thread th_plan([&] {
        double f_start = now_ms();
        n_ret = Interface::get_instance().plan_op(1);
        f_plan = now_ms() - f_start;
        b_running.store(false);
    });
    std::vector<double> arr_busy;
    // The 2 ms pause keeps the probes from becoming a heavy load themselves. A plan that ends
    // before the first check leaves arr_busy empty, which the maximum below and median both allow
    // for.
    while (b_running.load()) {
        arr_busy.push_back(io_state_us());
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    th_plan.join();
    double f_max = arr_busy.empty() ? 0 : *std::max_element(arr_busy.begin(), arr_busy.end());
    std::printf("  plan execution (code %d): %.1f ms; %d bare round trips: %.1f ms (ratio %.2f)\n", n_ret, f_plan,
                3 * PLAN_ROUTES, f_bare, f_bare > 0 ? f_plan / f_bare : 0.0);
    // The last figure spreads the plan's time over its routes: 600 ms over 100 routes is 6000 us
    // each.
    std::printf("  io-state during it, %zu calls: median %.0f us, max %.0f us; idle median %.0f us; one route "
                "%.0f us\n",
                arr_busy.size(), median(arr_busy), f_max, median(arr_idle), f_plan * 1e3 / PLAN_ROUTES);
}

}  // namespace

int main(int argc, char **argv) {
    // Line buffering makes each result appear as soon as it is printed, even when the output goes
    // to a pipe or file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // Text that is not a number gives 0. The report loops then do not run and their medians print
    // as 0.
    int32_t n_reports = argc > 1 ? std::atoi(argv[1]) : 200;
    std::string str_root = use_fresh_board_root();
    std::string str_control = str_root + "/tmp/sim.ctl";
    std::string str_record = str_root + "/tmp/sim.jsonl";
    std::filesystem::create_directories(str_root + "/userdata/iot/conf/interface");
    std::string str_rules = str_root + "/bench_log.conf";
    write_file(str_rules, "sdk_log_rules 40 file:/userdata/log/bench.log\n");
    sdk_log_init(str_rules.c_str());
    // Installed before the link starts, so pushes are counted from the first one on.
    web_set_push_sink(push_sink);
    // A matrix card in slot 4 for the plan.
    ApiCardGetAttribPb st_matrix;
    CardAttribPb *p_card = st_matrix.add_arr();
    p_card->set_slot(4);
    p_card->set_modelid(INTERFACE_MATRIX_MODELID);
    p_card->set_status(ONLINE);
    // The rule makes the simulator answer the card attribute request for slot 4 with the message
    // built above, serialized and written as hex.
    pid_t n_sim = sim_start(str_root,
                            "rule " + std::to_string(SOCKET_DEVICE_GET_CARD_ATTRIB) + " slot=4 data=" +
                                node_hex(st_matrix.SerializeAsString()),
                            str_control, str_record);
    if (n_sim <= 0) {
        std::fprintf(stderr, "simulator did not start\n");
        return 1;
    }
    sdk_set_report_table(g_report_func_table);
    // The second init runs only if the first returned 0.
    if (sdk_transfer_init() != 0 || Control_Module::get_instance().init() != 0) {
        std::fprintf(stderr, "link did not start\n");
        return 1;
    }
    Threadpool::get_instance().start(POOL_WORKERS);
    Device::get_instance().device_init();
    Interface::get_instance().interface_init();
    Device &dev = Device::get_instance();
    // Set after device_init, so whatever that call leaves in the three fields is overwritten.
    dev.st_mode_data.n_mode_flag = dev.st_mode_data.n_device_mode = dev.st_mode_data.n_current_real_mode = 0;
    sdk_set_acting_backup(false);

    std::printf("relay pulse of %d ms (30 pool workers)\n", PULSE_MS);
    double f_t0 = now_ms();
    // Each sleep overshoots a little and the excess adds up: 0.1 ms per step makes 3030 ms out of
    // 3000. The ratios below therefore divide by this measured time, not by PULSE_MS.
    for (int32_t n_i = 0; n_i < PULSE_MS / 10; ++n_i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    double f_bare = now_ms() - f_t0;
    std::printf("  plain thread, %d sleeps of 10 ms: %.1f ms\n", PULSE_MS / 10, f_bare);
    for (int32_t n_held : {0, 10, 25}) {
        g_hold.store(true);
        for (int32_t n_i = 0; n_i < n_held; ++n_i)
            Threadpool::get_instance().submit(hold_worker);
        // Gives up after about 5 s. The round then goes on with fewer holders, and n_got shows how
        // many there were.
        for (int32_t n_wait = 0; n_wait < 1000 && g_holders.load() < n_held; ++n_wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Relay requests recorded so far, so that only those of this round's pulse are looked at.
        size_t n_skip = sim_requests_of(str_record, SOCKET_RELAY_SET).size();
        std::string str_answer;
        Interface::put_relay_ctrl(R"([{"relayId":512,"mode":1,"state":3000}])", &str_answer);
        std::vector<double> arr_us;
        // Waits for two new records, the switch-on and the switch-off. The 10 ms polling step does
        // not blur the result, because the length comes from the times in the record.
        for (int32_t n_wait = 0; n_wait < 1000 && (arr_us = relay_on_off_us(str_record, n_skip)).size() < 2; ++n_wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Read before the release below, after which the count falls.
        int32_t n_got = g_holders.load();
        g_hold.store(false);
        // A holder still asleep when the next round sets g_hold again would go on holding its
        // worker and be counted in that round.
        while (g_holders.load() > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (arr_us.size() < 2) {
            std::printf("  %2d workers held: no switch-off seen\n", n_held);
            continue;
        }
        // Record times are in microseconds: 1,000,000 and 4,003,000 give 3003.0 ms.
        double f_len = (arr_us[1] - arr_us[0]) / 1e3;
        std::printf("  %2d workers held (%d running): on to off at the simulator %.1f ms (asked %d, plain thread %.1f, "
                    "ratio %.3f)\n",
                    n_held, n_got, f_len, PULSE_MS, f_bare, f_len / f_bare);
    }

    std::printf("IO report to push, %d reports\n", n_reports);
    std::vector<double> arr_report;
    for (int32_t n_i = 0; n_i < n_reports; ++n_i) {
        ApiIoStatePb st_report;
        st_report.mutable_interface()->set_slot(2);
        st_report.mutable_interface()->set_connector(1);
        // Alternates 0 and 1, so no report repeats the state of the one before it.
        st_report.set_state(static_cast<IoStateEnum>(n_i & 1));
        // Read before the report is sent. Read later, it could already include the push, and the
        // loop would wait out its limit.
        uint32_t n_before = g_io_pushes.load();
        double f_start = now_ms();
        sim_control(str_control, "report " + std::to_string(REPORT_IO_STATE) + " data=" +
                                     node_hex(st_report.SerializeAsString()));
        // Yields instead of sleeping, to notice the push quickly. A push that never comes ends the
        // wait at 2 s and stays in the list as a sample of about 2,000,000 us.
        while (g_io_pushes.load() == n_before && now_ms() - f_start < 2000)
            std::this_thread::yield();
        arr_report.push_back((now_ms() - f_start) * 1e3);
    }
    std::vector<double> arr_read;
    for (int32_t n_i = 0; n_i < n_reports; ++n_i) {
        ApiIoReadPb st_read;
        st_read.mutable_interface()->set_slot(2);
        std::string str_answer;
        double f_start = now_ms();
        sdk_request(st_read, SOCKET_IO_READ, &str_answer);
        arr_read.push_back((now_ms() - f_start) * 1e3);
    }
    double f_report = median(arr_report);
    double f_read = median(arr_read);
    std::printf("  report asked of the simulator to push: median %.0f us\n", f_report);
    std::printf("  bare SOCKET_IO_READ round trip:        median %.0f us (ratio %.2f)\n", f_read,
                f_read > 0 ? f_report / f_read : 0.0);

    plan_bench();

    // The simulator writes its record under the root, so it stops before the tree is removed.
    child_stop(&n_sim);
    std::filesystem::remove_all(str_root);
    return 0;
}
