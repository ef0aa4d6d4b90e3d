// Fixture of the link tests: a scratch board root, the service's log read
// back from it, the simulated device-SDK service as a child process with its
// control socket and its record of every frame it received.
//
// The link is process-wide state, so each test runs in a process of its own
// (ctest runs every discovered test separately).
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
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
};

int64_t monotonic_us();
// Polls pred every 20 ms until it holds or the time is up.
bool wait_until(const std::function<bool()> &pred, std::chrono::milliseconds timeout);

class LinkTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Starts sdk-sim with the scenario lines; prefix (e.g. a uid switch)
    // goes before the program on the command line.
    void start_sim(const std::string &str_scenario = "", const std::vector<std::string> &arr_prefix = {});
    void stop_sim();
    // sdk_transfer_init with the simulator listening; asserts it returns 0.
    void start_link();

    // One control line; the simulator's reply line without its newline.
    std::string control(const std::string &str_line);
    std::vector<sim_record_stru_t> records() const;
    // Frame records that are not announcements or heartbeats.
    std::vector<sim_record_stru_t> requests() const;
    std::string log_text() const;
    bool log_has(const std::string &str_text) const;
    int32_t log_count(const std::string &str_text) const;

    std::string str_root;
    std::string str_control;
    std::string str_record;
    std::string str_log;
    pid_t n_sim_pid = -1;
    int64_t n_link_up_us = 0;
};
