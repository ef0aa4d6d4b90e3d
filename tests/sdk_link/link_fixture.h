// Fixture of the link tests: a scratch board root, the service's log read
// back from it, the simulated device-SDK service as a child process with its
// control socket and its record of every frame it received (the simulator
// client, child processes and waits come from tests/common).
//
// The link is process-wide state, so each test runs in a process of its own
// (ctest runs every discovered test separately).
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "service_harness.h"
#include "sim_harness.h"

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
