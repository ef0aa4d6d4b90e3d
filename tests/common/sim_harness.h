// The simulated device-SDK service (tools/sdk-sim) seen from a test: the
// files of a start in a scratch board root, its control socket (one line out,
// one reply line back) and its JSON-lines record of what it received.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

// One line of the simulator's record.
struct sim_record_stru_t {
    int64_t n_us = 0;  // CLOCK_MONOTONIC
    std::string str_event;
    int32_t n_channel = -1;
    uint32_t n_tag = 0;
    uint32_t n_label = 0;
    uint32_t n_seqid = 0;
    uint32_t n_dst = 0;
    int32_t n_err = 0;
    bool b_checksums_ok = false;
    std::string str_data;   // bytes
    std::string str_frame;  // bytes
    std::string str_msg;    // the decoded message as JSON ("" without one)
};

// Before a start: writes the scenario lines to <root>/tmp/sim.scenario and
// removes a control socket an earlier simulator left; the scenario's path.
std::string sim_prepare(const std::string &str_root, const std::string &str_scenario,
                        const std::string &str_control);
// One control line; the simulator's reply line without its newline.
std::string sim_control(const std::string &str_control, const std::string &str_line);
// Waits until the control socket answers "ping" with "ok".
bool sim_wait_ready(const std::string &str_control, std::chrono::milliseconds timeout);

// Every complete line of the record, in order.
std::vector<sim_record_stru_t> sim_records(const std::string &str_record);
// Whether a record is a frame other than an announcement or a heartbeat.
bool sim_is_request(const sim_record_stru_t &st_rec);
// The requests of the record, in arrival order; and those of one tag.
std::vector<sim_record_stru_t> sim_requests(const std::string &str_record);
std::vector<sim_record_stru_t> sim_requests_of(const std::string &str_record, uint32_t n_tag);
