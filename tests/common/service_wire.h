// Fixture of the wire tests that run the real centrald: a scratch board
// tree, the simulated device-SDK service, the service on a port offset held
// for the test, curl on its API port and a WebSocket client recording the
// report pushes. Each test gets a service of its own.
// The test target defines CENTRALD_BIN and WS_CLIENT_PY and links
// test_node_common (the simulator start).
#pragma once

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <climits>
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
        for (pid_t &n_pid : arr_other_pids)
            child_stop(&n_pid);
        child_stop(&n_ws_pid);
        child_stop(&n_service_pid);
        child_stop(&n_sim_pid);
        port_offset_release(n_offset);
        if (!HasFailure())
            std::filesystem::remove_all(str_root);
    }

    // The frame dumps go to a file of their own, as on the board (where they
    // are off): the service's log then holds what the board's rules keep,
    // at DEBUG too. Before the service starts.
    void frame_dumps_apart() {
        write_file(str_root + BP_CENTRALD_LOG_CONF,
                   "sdk_log_rules 20 file:/userdata/log/centrald.log 10485760 5\n"
                   "sdk_printf_rules 100 file:/userdata/log/centrald_trace.log 10485760 2\n");
    }

    // Starts the simulator (with the scenario lines), the service and the
    // WebSocket client; files the service reads at start-up go in first.
    void start(const std::string &str_scenario = "") {
        start_sim(str_scenario);
        start_service();
        ws_open();
    }

    // arr_extra: further options of the simulator (its output: sim_out()).
    void start_sim(const std::string &str_scenario = "", const std::vector<std::string> &arr_extra = {}) {
        n_sim_pid = sim_start(str_root, str_scenario, str_control, str_record, arr_extra);
        ASSERT_GT(n_sim_pid, 0) << "simulator did not come up";
    }

    // Starts the service (its log goes on from an earlier run in this tree)
    // and, with b_wait_up, waits for the end of this start-up and takes the
    // API token.
    void start_service(bool b_wait_up = true) {
        n_starts_before = service_starts(str_root);
        n_service_pid = service_start(CENTRALD_BIN, str_root, n_offset);
        ASSERT_GT(n_service_pid, 0);
        if (b_wait_up)
            wait_up();
    }

    // Waits for the end of the running service's start-up; takes the token.
    void wait_up() {
        ASSERT_TRUE(service_wait_up(str_root, n_starts_before, std::chrono::seconds(60))) << log_text();
        str_token = web_token_of(str_root);
        ASSERT_FALSE(str_token.empty());
    }

    // Waits until the API port takes connections: the service starts its
    // HTTP server on a thread of its own early in its start-up.
    bool wait_api_port() { return web_wait_port(static_cast<uint16_t>(PORT_HTTP_API + n_offset), 30000); }

    // Ends the service with SIGTERM and starts it again; the WebSocket client
    // connects again when it was open.
    void restart_service() {
        bool b_ws = n_ws_pid > 0;
        child_stop(&n_ws_pid);
        child_stop(&n_service_pid);
        start_service();
        if (b_ws && !HasFatalFailure())
            ws_open();
    }

    // Ends the service at once, as a power loss would.
    void kill_service() {
        if (n_service_pid <= 0)
            return;
        ::kill(n_service_pid, SIGKILL);
        ::waitpid(n_service_pid, nullptr, 0);
        n_service_pid = -1;
    }

    // The service's exit status as the signed 8-bit code; INT_MIN while it
    // runs on after the time, INT_MIN + 1 when a signal ended it.
    int32_t wait_exit(std::chrono::milliseconds timeout) {
        int32_t n_code = INT_MIN;
        wait_until(
            [&] {
                int n_status = 0;
                if (::waitpid(n_service_pid, &n_status, WNOHANG) != n_service_pid)
                    return false;
                n_service_pid = -1;
                n_code = WIFEXITED(n_status) ? static_cast<int8_t>(WEXITSTATUS(n_status)) : INT_MIN + 1;
                return true;
            },
            timeout);
        return n_code;
    }

    // Connects a fresh WebSocket client (its record starts empty) to the
    // report port with the token.
    void ws_open() {
        child_stop(&n_ws_pid);
        n_ws_pid = wire_ws_start(WS_CLIENT_PY, PORT_WS_REPORT + n_offset, str_token, str_ws_out,
                                 str_root + "/tmp/ws.out", std::chrono::seconds(30));
        ASSERT_GT(n_ws_pid, 0) << "the WebSocket client did not connect";
    }

    // Another child of the test (a peer it talks to), stopped at the end.
    pid_t start_other(const child_spec_stru_t &st_spec) {
        pid_t n_pid = child_start(st_spec);
        arr_other_pids.push_back(n_pid);
        return n_pid;
    }

    // One API request; the path is below "/olvan/v1/" and str_api_base.
    std::string http(const std::string &str_method, const std::string &str_path, const std::string &str_body = "",
                     int32_t n_timeout_s = 60) {
        return wire_http(PORT_HTTP_API + n_offset, str_token, str_method, "/olvan/v1/" + str_api_base + str_path,
                         str_body, n_timeout_s);
    }

    // The texts pushed to the WebSocket client under the code, in order.
    std::vector<std::string> ws_pushes(uint32_t n_code) const { return wire_pushes(str_ws_out, n_code); }
    bool wait_ws(uint32_t n_code, size_t n_count, std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        return wait_until([&] { return ws_pushes(n_code).size() >= n_count; }, timeout);
    }
    // Waits until the text was pushed under the code.
    bool wait_push(uint32_t n_code, const std::string &str_text,
                   std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        return wait_until(
            [&] {
                for (const std::string &str_push : ws_pushes(n_code))
                    if (str_push == str_text)
                        return true;
                return false;
            },
            timeout);
    }

    // The simulator: a control line, its record.
    std::string control(const std::string &str_line) { return sim_control(str_control, str_line); }
    std::vector<sim_record_stru_t> requests() const { return sim_requests(str_record); }
    std::vector<sim_record_stru_t> requests_of(uint32_t n_tag) const { return sim_requests_of(str_record, n_tag); }
    // A report of the tag with the bytes from the simulator.
    void report(uint32_t n_tag, const std::string &str_payload) {
        ASSERT_EQ(control("report " + std::to_string(n_tag) + " data=" + node_hex(str_payload)), "ok");
    }

    std::string log_text() const { return service_log(str_root); }
    int32_t log_count(const std::string &str_what) const { return text_count(log_text(), str_what); }
    bool log_has(const std::string &str_what) const { return log_text().find(str_what) != std::string::npos; }
    std::string root_path(const std::string &str_abs) const { return str_root + str_abs; }
    // What the simulator wrote on its standard output and error.
    std::string sim_out() const { return read_file(str_root + "/tmp/sim.out"); }

    // Put before the path of every http() call (e.g. "centralctrl/").
    std::string str_api_base;
    std::string str_root;
    std::string str_control;
    std::string str_record;
    std::string str_ws_out;
    std::string str_token;
    int32_t n_offset = 0;
    int32_t n_starts_before = 0;
    pid_t n_sim_pid = -1;
    pid_t n_service_pid = -1;
    pid_t n_ws_pid = -1;
    std::vector<pid_t> arr_other_pids;
};
