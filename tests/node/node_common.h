// Helpers shared by the node tests in this process and over the wire: the
// simulated device-SDK service (start, control line, record of requests),
// device-description variants and small waits.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// One request the simulator received: its tag and its message as JSON.
struct node_request_stru_t {
    int64_t n_us = 0;
    uint32_t n_tag = 0;
    std::string str_msg;
};

bool wait_until(const std::function<bool()> &pred, std::chrono::milliseconds timeout);
int64_t monotonic_us();
// Bytes as lower-case hex text (the simulator's data= form).
std::string node_hex(const std::string &str_bytes);

// Starts sdk-sim with the built-in board under the board root in force;
// the pid, once its control socket answers (-1 when it does not).
pid_t sim_start(const std::string &str_root, const std::string &str_scenario, const std::string &str_control,
                const std::string &str_record);
// One control line; the simulator's reply line without its newline.
std::string sim_control(const std::string &str_control, const std::string &str_line);
// Requests other than announcements and heartbeats, in arrival order.
std::vector<node_request_stru_t> sim_requests(const std::string &str_record);
// In a child just forked: it ends when the test process ends, and writes its
// output to the file instead of the test runner's pipes.
void child_detach_output(const std::string &str_path);
// Ends a child started by the test (SIGTERM, then waits).
void child_stop(pid_t *p_pid);

// Writes a device description whose mix-card slots are the given ones.
void write_mix_slots(const std::string &str_root, const std::vector<uint32_t> &arr_slots);
