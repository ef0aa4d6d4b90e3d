#include "node_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "control_manager.h"
#include "device.h"
#include "http.h"
#include "sdk_log.h"
#include "test_board.h"
#include "thread_pool.h"
#include "unix.h"

namespace {

std::mutex g_push_lock;
std::vector<node_push_stru_t> g_pushes;
int g_n_tests_in_process = 0;

// The push sink of the tests: every push of the service lands here and
// goes no further.
bool push_record(const char *p_data, uint32_t n_length, uint32_t n_code) {
    std::lock_guard<std::mutex> guard(g_push_lock);
    g_pushes.push_back({n_code, std::string(p_data, n_length)});
    return false;
}

// The service's loops run until the process ends; letting static
// destructors (the logger among them) run under them makes a clean pass
// fail at exit. The process ends once the results are out, as the service
// itself does.
class exit_at_end_listener : public ::testing::EmptyTestEventListener {
    void OnTestProgramEnd(const ::testing::UnitTest &unit_test) override {
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(unit_test.Passed() ? 0 : 1);
    }
};

}  // namespace

std::vector<node_push_stru_t> node_pushes() {
    std::lock_guard<std::mutex> guard(g_push_lock);
    return g_pushes;
}

std::vector<std::string> node_pushes_of(uint32_t n_code) {
    std::vector<std::string> arr_out;
    for (const node_push_stru_t &st_push : node_pushes()) {
        if (st_push.n_code == n_code)
            arr_out.push_back(st_push.str_text);
    }
    return arr_out;
}

void node_pushes_clear() {
    std::lock_guard<std::mutex> guard(g_push_lock);
    g_pushes.clear();
}

std::string node_route(int32_t (*p_handler)(const std::string &, std::string *),
                       const std::string &str_request, int32_t *p_ret) {
    std::string str_answer;
    int32_t n_ret = p_handler(str_request, &str_answer);
    if (p_ret != nullptr)
        *p_ret = n_ret;
    return str_answer;
}

void NodeTest::SetUp() {
    // The link and Device cannot be started twice in one process.
    ASSERT_EQ(++g_n_tests_in_process, 1) << "run one test per process (ctest does)";
    ::testing::UnitTest::GetInstance()->listeners().Append(new exit_at_end_listener);
    str_root = use_fresh_board_root();
    str_control = str_root + "/tmp/sim.ctl";
    str_record = str_root + "/tmp/sim.jsonl";
    str_log = str_root + "/userdata/log/node.log";
    std::string str_rules = str_root + "/node_log.conf";
    write_file(str_rules, "sdk_log_rules 20 file:/userdata/log/node.log\n");
    ASSERT_EQ(sdk_log_init(str_rules.c_str()), 0);
    web_set_push_sink(push_record);
}

void NodeTest::TearDown() {
    child_stop(&n_sim_pid);
    if (!HasFailure() && !str_root.empty())
        std::filesystem::remove_all(str_root);
}

void NodeTest::use_mix_slots(const std::vector<uint32_t> &arr_slots) {
    write_mix_slots(str_root, arr_slots);
}

void NodeTest::start_sim(const std::string &str_scenario) {
    n_sim_pid = sim_start(str_root, str_scenario, str_control, str_record);
    ASSERT_GT(n_sim_pid, 0) << "simulator did not come up";
}

void NodeTest::start_link() {
    sdk_set_report_table(g_report_func_table);
    ASSERT_EQ(sdk_transfer_init(), 0);
    ASSERT_TRUE(wait_until([this] { return control("status") == "ok 1 1 1 1 1"; }, std::chrono::seconds(30)));
    ASSERT_EQ(Control_Module::get_instance().init(), 0);
    // The order engine's endless loops (sender, matcher, state monitor, list
    // upkeep, the rules' loops and runners: 13) keep their workers; the rest
    // serve the node's tasks.
    Threadpool::get_instance().start(18);
}

void NodeTest::start_node(const std::string &str_scenario, int32_t n_expect) {
    start_sim(str_scenario);
    start_link();
    ASSERT_EQ(Device::get_instance().device_init(), n_expect);
}

std::string NodeTest::control(const std::string &str_line) {
    return sim_control(str_control, str_line);
}

std::vector<node_request_stru_t> NodeTest::requests() const {
    return sim_requests(str_record);
}

std::vector<node_request_stru_t> NodeTest::requests_of(uint32_t n_tag) const {
    return sim_requests_of(str_record, n_tag);
}

std::string NodeTest::log_text() const {
    return read_file(str_log);
}

bool NodeTest::log_has(const std::string &str_text) const {
    return log_text().find(str_text) != std::string::npos;
}

int32_t NodeTest::log_count(const std::string &str_text) const {
    return text_count(log_text(), str_text);
}
