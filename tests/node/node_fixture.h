// Fixture of the node tests: a scratch board root, the service's log, the
// simulated device-SDK service as a child process (built-in board, control
// socket, record of every request) and the SDK link of this process. The
// route and report handlers of Device are called directly; the pushes they
// make are caught at web_socket_send.
//
// The link and Device are process-wide, so each test runs in a process of
// its own (ctest runs every discovered test separately).
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "node_common.h"

// One push caught at web_socket_send.
struct node_push_stru_t {
    uint32_t n_code = 0;
    std::string str_text;
};

// Every push made so far in this process, and the ones of one code.
std::vector<node_push_stru_t> node_pushes();
std::vector<std::string> node_pushes_of(uint32_t n_code);
void node_pushes_clear();

class NodeTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Replaces the device description's mix-card slots (the board keeps its
    // main card slot); call before start_link.
    void use_mix_slots(const std::vector<uint32_t> &arr_slots);
    // Starts sdk-sim (built-in board) with the scenario lines.
    void start_sim(const std::string &str_scenario = "");
    // Opens the link, reads the device description and starts a small pool.
    void start_link();
    // start_sim + start_link + device_init, which must return n_expect.
    void start_node(const std::string &str_scenario = "", int32_t n_expect = 0);

    std::string control(const std::string &str_line);
    // Requests other than announcements and heartbeats, in arrival order.
    std::vector<node_request_stru_t> requests() const;
    std::vector<node_request_stru_t> requests_of(uint32_t n_tag) const;
    std::string log_text() const;
    bool log_has(const std::string &str_text) const;
    int32_t log_count(const std::string &str_text) const;

    // Board path under the scratch root.
    std::string root_path(const std::string &str_abs) const { return str_root + str_abs; }

    std::string str_root;
    std::string str_control;
    std::string str_record;
    std::string str_log;
    pid_t n_sim_pid = -1;
};

// Runs a route handler and returns its answer text (and status through p_ret).
std::string node_route(int32_t (*p_handler)(const std::string &, std::string *),
                       const std::string &str_request, int32_t *p_ret = nullptr);
