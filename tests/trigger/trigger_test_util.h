// Helpers of the automation tests: the node fixture with the Trigger store
// reachable in this process (the store's files under the scratch root are
// read with py_json of the interface tests), a recorder in place of the port actions, and the
// timeline pushes.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "interface_test_util.h"
#include "node_fixture.h"
#include "test_board.h"
#include "trigger.h"

#define TRIGGER_FILE_REL "/userdata/iot/conf/trigger/trigger_list.json"
#define EVENT_FILE_REL "/userdata/iot/conf/event/event_list.json"
#define TIMELINE_FILE_REL "/userdata/iot/conf/trigger/timeline_list.json"

// One port action the recorder took: the "eventPara" and when it returned.
struct port_call_stru_t {
    std::string str_para;
    int64_t n_us = 0;
};
// Puts the recorder in place of the port and plan actions (each answers
// n_result, after n_wait_ms).
void record_port_actions(int32_t n_result = 0, int32_t n_wait_ms = 0);
std::vector<port_call_stru_t> port_calls();
std::vector<uint32_t> plan_calls();

class TriggerTest : public NodeTest {
  protected:
    // The store's folders under the scratch root.
    void SetUp() override;
    // Simulator and link, no node start (the store needs none of it).
    void start_sdk();
    // Runs the timeline loops on the pool.
    void start_loops();
    std::string route(int32_t (*p_handler)(const std::string &, std::string *), const std::string &str_request,
                      int32_t *p_ret = nullptr) {
        return node_route(p_handler, str_request, p_ret);
    }
    // Adds a timeline definition under the timeline lock: the addition's result.
    int32_t add_timeline(const std::string &str_json);
    // Appends an event record to the store.
    void add_event(const std::string &str_json);
    // Waits until the pushes of the code number n_count.
    bool wait_pushes(uint32_t n_code, size_t n_count, int32_t n_timeout_ms = 10000);
    std::string file(const char *p_rel) const { return str_root + p_rel; }

    Trigger &trigger = Trigger::get_instance();
};
