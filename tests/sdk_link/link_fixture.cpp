/*
 * Gives each link test a fresh board root, a log inside it and a simulator process for the link to
 * connect to. SetUp derives the paths from the root and starts logging; a test then calls
 * start_sim before start_link, which waits until the simulator reports its connections. Record and
 * log queries read their files again on each call. TearDown stops the child before the root is
 * removed.
 */
#include "link_fixture.h"

#include <filesystem>

#include "sdk_log.h"
#include "test_board.h"
#include "unix.h"

#ifndef SDK_SIM_BIN
#error "SDK_SIM_BIN must name the simulator"
#endif

namespace {

// Shared by all tests of the process, so a second one fails in SetUp before it reaches the link.
int g_n_tests_in_process = 0;

}  // namespace

void LinkTest::SetUp() {
    // The link cannot be started twice in one process.
    ASSERT_EQ(++g_n_tests_in_process, 1) << "run one test per process (ctest does)";
    str_root = use_fresh_board_root();
    str_control = str_root + "/tmp/sim.ctl";
    str_record = str_root + "/tmp/sim.jsonl";
    str_log = str_root + "/userdata/log/link.log";
    std::string str_rules = str_root + "/link_log.conf";
    write_file(str_rules,
               "sdk_log_rules 20 file:/userdata/log/link.log\n"
               "sdk_printf_rules 20 file:/userdata/log/link.log\n");
    ASSERT_EQ(sdk_log_init(str_rules.c_str()), 0);
}

void LinkTest::TearDown() {
    stop_sim();
    // A failed test keeps its root, leaving the log and record for inspection.
    if (!HasFailure() && !str_root.empty())
        std::filesystem::remove_all(str_root);
}

void LinkTest::start_sim(const std::string &str_scenario, const std::vector<std::string> &arr_prefix) {
    std::vector<std::string> arr_sim = {
        SDK_SIM_BIN, "--scenario", sim_prepare(str_root, str_scenario, str_control), "--control", str_control,
        "--record",  str_record};
    child_spec_stru_t st_spec;
    // A prefix becomes the program to run, with the simulator's command line as its arguments.
    st_spec.arr_args = arr_prefix;
    st_spec.arr_args.insert(st_spec.arr_args.end(), arr_sim.begin(), arr_sim.end());
    n_sim_pid = child_start(st_spec);  // SIGKILL: never outlive a test that died
    ASSERT_GT(n_sim_pid, 0);
    ASSERT_TRUE(sim_wait_ready(str_control, std::chrono::seconds(30))) << "simulator did not come up";
}

void LinkTest::stop_sim() {
    child_stop(&n_sim_pid);
}

void LinkTest::start_link() {
    ASSERT_EQ(sdk_transfer_init(), 0);
    // Taken once init has returned, before the wait for the connections.
    n_link_up_us = monotonic_us();
    // the simulator has taken all five connections
    ASSERT_TRUE(wait_until([this] { return control("status") == "ok 1 1 1 1 1"; }, std::chrono::seconds(30)));
}

std::string LinkTest::control(const std::string &str_line) {
    return sim_control(str_control, str_line);
}

std::vector<sim_record_stru_t> LinkTest::records() const {
    return sim_records(str_record);
}

std::vector<sim_record_stru_t> LinkTest::requests() const {
    return sim_requests(str_record);
}

std::string LinkTest::log_text() const {
    return read_file(str_log);
}

bool LinkTest::log_has(const std::string &str_text) const {
    return log_text().find(str_text) != std::string::npos;
}

int32_t LinkTest::log_count(const std::string &str_text) const {
    return text_count(log_text(), str_text);
}
