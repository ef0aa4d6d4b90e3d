/*
 * Replaces the port and plan actions of the process-wide Trigger with recorders and gives the
 * tests direct ways into its stores. The recorders append to shared lists under one lock, and the
 * tests read copies of those lists. The fixture prepares the folders, starts the simulator and
 * link or the timeline loops on request, and adds records under the store's own locks. The
 * recorder should be in place before the loops start, since its result and delay are plain
 * variables.
 */
#include "trigger_test_util.h"

#include <chrono>
#include <filesystem>
#include <thread>

#include "public.h"
#include "thread_pool.h"

namespace {

// Guards the two lists of calls; the result and the delay below are outside it.
std::mutex g_calls_lock;
std::vector<port_call_stru_t> g_port_calls;
std::vector<uint32_t> g_plan_calls;
int32_t g_n_result = 0;
int32_t g_n_wait_ms = 0;

// The wait comes before the lock, so slow actions can overlap and readers are not held up. The
// time is taken after the wait.
int32_t record_port(mio_json *p_para) {
    if (g_n_wait_ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(g_n_wait_ms));
    char *p_text = mio_json_printunformatted(p_para);
    std::lock_guard<std::mutex> guard(g_calls_lock);
    g_port_calls.push_back({p_text ? p_text : "", monotonic_us()});
    free(p_text);
    return g_n_result;
}

int32_t record_plan(uint32_t n_plan) {
    std::lock_guard<std::mutex> guard(g_calls_lock);
    g_plan_calls.push_back(n_plan);
    return g_n_result;
}

}  // namespace

// Sets both hooks together. Calls recorded earlier stay in the lists.
void record_port_actions(int32_t n_result, int32_t n_wait_ms) {
    g_n_result = n_result;
    g_n_wait_ms = n_wait_ms;
    Trigger::get_instance().st_hooks.p_port_action = record_port;
    Trigger::get_instance().st_hooks.p_plan_action = record_plan;
}

std::vector<port_call_stru_t> port_calls() {
    std::lock_guard<std::mutex> guard(g_calls_lock);
    return g_port_calls;
}

std::vector<uint32_t> plan_calls() {
    std::lock_guard<std::mutex> guard(g_calls_lock);
    return g_plan_calls;
}

// The base goes first because the folders are made below its root.
void TriggerTest::SetUp() {
    NodeTest::SetUp();
    std::filesystem::create_directories(str_root + "/userdata/iot/conf/trigger");
    std::filesystem::create_directories(str_root + "/userdata/iot/conf/event");
}

void TriggerTest::start_sdk() {
    start_sim();
    start_link();
}

void TriggerTest::start_loops() {
    // The pool is shared by the process, so it is started only if it has no workers yet.
    if (Threadpool::get_instance().worker_count() == 0)
        Threadpool::get_instance().start(4);
    (void)Threadpool::get_instance().submit(&Trigger::timeline_event_process_thread);
    (void)Threadpool::get_instance().submit(&Trigger::trigger_timeline_thread);
}

// The file is written after a refusal too, so tests can check that nothing was left in it. A
// function that returns a value cannot use ASSERT, hence EXPECT.
int32_t TriggerTest::add_timeline(const std::string &str_json) {
    mio_json *p_element = mio_json_parse(str_json.c_str());
    EXPECT_NE(p_element, nullptr) << str_json;
    std::lock_guard<std::mutex> guard(trigger.timeline_event_operation_lock);
    int32_t n_ret = trigger.timeline_add_definition(p_element, false, 0);
    trigger.sync_timeline_info_to_json();
    mio_json_delete(p_element);
    return n_ret;
}

// The parsed event is handed to the list and so not deleted here. Its id is reserved as well; no
// file is written.
void TriggerTest::add_event(const std::string &str_json) {
    mio_json *p_event = mio_json_parse(str_json.c_str());
    ASSERT_NE(p_event, nullptr) << str_json;
    std::lock_guard<std::mutex> guard(trigger.trigger_store_lock);
    uint32_t n_id = static_cast<uint32_t>(mio_json_getobjectitemint(p_event, "eventId"));
    trigger.event_list.push_back({n_id, p_event});
    trigger.event_id.push_back(static_cast<int32_t>(n_id));
}

bool TriggerTest::wait_pushes(uint32_t n_code, size_t n_count, int32_t n_timeout_ms) {
    return wait_until([&] { return node_pushes_of(n_code).size() >= n_count; },
                      std::chrono::milliseconds(n_timeout_ms));
}
