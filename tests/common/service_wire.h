// Fixture of the wire tests that run the real centrald: a scratch board
// tree, the simulated device-SDK service, the service on offset ports, curl
// on its API port and a WebSocket client recording the report pushes.
// The test target defines CENTRALD_BIN and WS_CLIENT_PY and builds
// tests/node/node_common.cpp (the simulator start).
#pragma once

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "board_paths.h"
#include "node_common.h"
#include "service_harness.h"
#include "test_board.h"
#include "web_test_util.h"
#include "wire_client.h"

#ifndef CENTRALD_BIN
#error "CENTRALD_BIN must name the service"
#endif
#ifndef WS_CLIENT_PY
#error "WS_CLIENT_PY must name the WebSocket client"
#endif

class ServiceWire : public ::testing::Test {
  protected:
    void SetUp() override {
        str_root = make_board_root();
        str_control = str_root + "/tmp/sim.ctl";
        str_record = str_root + "/tmp/sim.jsonl";
        str_ws_out = str_root + "/tmp/ws.txt";
        n_offset = port_offset_pick(g_centrald_ports);
        ASSERT_NE(n_offset, 0);
    }

    void TearDown() override {
        child_stop(&n_ws_pid);
        child_stop(&n_service_pid);
        child_stop(&n_sim_pid);
        if (!HasFailure())
            std::filesystem::remove_all(str_root);
    }

    // Starts the simulator (with the scenario lines), the service and the
    // WebSocket client; files the service reads at start-up go in first.
    void start(const std::string &str_scenario = "") {
        start_sim(str_scenario);
        start_service();
    }

    void start_sim(const std::string &str_scenario = "") {
        n_sim_pid = sim_start(str_root, str_scenario, str_control, str_record);
        ASSERT_GT(n_sim_pid, 0) << "simulator did not come up";
    }

    // Starts the service and its WebSocket client, or restarts both (with a
    // fresh log and push record).
    void start_service() {
        child_stop(&n_ws_pid);
        child_stop(&n_service_pid);
        std::filesystem::remove(str_root + "/userdata/log/centrald.log");
        std::filesystem::remove(str_ws_out);
        child_spec_stru_t st_service;
        st_service.arr_args = {CENTRALD_BIN};
        st_service.arr_env = {{"BOARD_ROOT", str_root}, {"BOARD_PORT_OFFSET", std::to_string(n_offset)}};
        st_service.str_out = str_root + "/tmp/centrald.out";
        st_service.n_death_signal = SIGTERM;
        n_service_pid = child_start(st_service);
        ASSERT_GT(n_service_pid, 0);
        ASSERT_TRUE(wait_until([this] { return log_text().find("start-up done") != std::string::npos; },
                               std::chrono::seconds(30)))
            << log_text();
        str_token = web_token_of(str_root);
        ASSERT_FALSE(str_token.empty());
        child_spec_stru_t st_ws;
        st_ws.arr_args = {"/usr/bin/python3", WS_CLIENT_PY, "record",
                          "ws://127.0.0.1:" + std::to_string(PORT_WS_REPORT + n_offset) + "/?token=" + str_token,
                          "--out", str_ws_out};
        st_ws.str_out = str_root + "/tmp/ws.out";
        n_ws_pid = child_start(st_ws);
        ASSERT_TRUE(wait_until([this] { return read_file(str_ws_out).find("open\n") == 0; },
                               std::chrono::seconds(15)));
    }

    // One API request; the path is below "/olvan/v1/".
    std::string http(const std::string &str_method, const std::string &str_path, const std::string &str_body = "",
                     int32_t n_timeout_s = 10) {
        return wire_http(PORT_HTTP_API + n_offset, str_token, str_method, "/olvan/v1/" + str_path, str_body,
                         n_timeout_s);
    }

    // The texts pushed to the WebSocket client under the code, in order.
    std::vector<std::string> ws_pushes(uint32_t n_code) const { return wire_pushes(str_ws_out, n_code); }
    bool wait_ws(uint32_t n_code, size_t n_count) {
        return wait_until([&] { return ws_pushes(n_code).size() >= n_count; }, std::chrono::seconds(10));
    }

    std::string log_text() const { return read_file(str_root + "/userdata/log/centrald.log"); }
    std::string root_path(const std::string &str_abs) const { return str_root + str_abs; }

    std::string str_root;
    std::string str_control;
    std::string str_record;
    std::string str_ws_out;
    std::string str_token;
    int32_t n_offset = 0;
    pid_t n_sim_pid = -1;
    pid_t n_service_pid = -1;
    pid_t n_ws_pid = -1;
};
