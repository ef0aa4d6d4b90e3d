// The fixture of the drivers' wire tests: centrald in a scratch board tree,
// the simulated device-SDK service with its scripted devices (its "module"
// lines), curl with the login token on the API port and a WebSocket client
// recording the report port's pushes.
#pragma once

#include <sys/socket.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "board_paths.h"
#include "mio_json.h"
#include "node_common.h"
#include "public.h"
#include "sim_harness.h"
#include "test_board.h"
#include "wire_client.h"

#ifndef CENTRALD_BIN
#error "CENTRALD_BIN must name the service"
#endif
#ifndef WS_CLIENT_PY
#error "WS_CLIENT_PY must name the WebSocket client"
#endif

// JSON text without the blanks between its tokens: members and their order
// are compared, not the layout (some reports are pushed formatted).
inline std::string compact(const std::string &str_json) {
    std::string str_out;
    bool b_string = false, b_escape = false;
    for (char c : str_json) {
        if (b_string) {
            b_escape = !b_escape && c == '\\';
            b_string = b_escape || c != '"';
        } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            continue;
        } else {
            b_string = c == '"';
        }
        str_out += c;
    }
    return str_out;
}

class DriverWireFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        str_root = make_board_root();
        str_control = str_root + "/tmp/sim.ctl";
        str_record = str_root + "/tmp/sim.jsonl";
        str_ws_out = str_root + "/tmp/ws.txt";
        n_offset = port_offset_pick({{PORT_HTTP_API, SOCK_STREAM}, {PORT_WS_REPORT, SOCK_STREAM},
                                     {PORT_BACKUP_HEARTBEAT, SOCK_DGRAM}, {PORT_BACKUP_SYNC, SOCK_DGRAM},
                                     {PORT_QUOR_TCP, SOCK_STREAM}, {PORT_QUOR_UDP, SOCK_DGRAM},
                                     {PORT_SNMP, SOCK_DGRAM}});
        ASSERT_NE(n_offset, 0);
    }
    void TearDown() override {
        child_stop(&n_ws_pid);
        child_stop(&n_service_pid);
        child_stop(&n_sim_pid);
        if (!HasFailure())
            std::filesystem::remove_all(str_root);
    }

    // The simulator with its scenario lines, the service, the report client.
    void start(const std::string &str_scenario) {
        n_sim_pid = sim_start(str_root, str_scenario, str_control, str_record);
        ASSERT_GT(n_sim_pid, 0);
        child_spec_stru_t st_spec;
        st_spec.arr_args = {CENTRALD_BIN};
        st_spec.arr_env = {{"BOARD_ROOT", str_root}, {"BOARD_PORT_OFFSET", std::to_string(n_offset)}};
        st_spec.str_out = str_root + "/tmp/centrald.out";
        n_service_pid = child_start(st_spec);
        ASSERT_GT(n_service_pid, 0);
        ASSERT_TRUE(wait_until([&] { return log_count("start-up done") >= 1; }, std::chrono::seconds(30)));
        mio_json *p_account = mio_json_fromfile((str_root + BP_API_ACCOUNT_FILE).c_str());
        ASSERT_NE(p_account, nullptr);
        str_token = mio_json_getobjectitem(p_account, "token")->valuestring;
        mio_json_delete(p_account);
        child_spec_stru_t st_ws;
        st_ws.arr_args = {"/usr/bin/python3", WS_CLIENT_PY, "record",
                          "ws://127.0.0.1:" + std::to_string(PORT_WS_REPORT + n_offset) + "/?token=" + str_token,
                          "--out", str_ws_out};
        st_ws.str_out = str_root + "/tmp/ws.out";
        n_ws_pid = child_start(st_ws);
        ASSERT_TRUE(wait_until([this] { return read_file(str_ws_out).find("open\n") == 0; }, std::chrono::seconds(15)));
    }

    std::string http(const std::string &str_method, const std::string &str_path, const std::string &str_body = "") {
        return wire_http(PORT_HTTP_API + n_offset, str_token, str_method, "/olvan/v1/centralctrl/" + str_path, str_body,
                         20);
    }
    std::vector<std::string> pushes(uint32_t n_code) const { return wire_pushes(str_ws_out, n_code); }
    std::vector<std::string> compact_pushes(uint32_t n_code) const {
        std::vector<std::string> arr = pushes(n_code);
        for (std::string &str : arr)
            str = compact(str);
        return arr;
    }
    bool wait_pushes(uint32_t n_code, size_t n_count, std::chrono::seconds timeout) {
        return wait_until([&] { return pushes(n_code).size() >= n_count; }, timeout);
    }
    std::string control(const std::string &str_line) { return sim_control(str_control, str_line); }
    std::string log_text() const { return read_file(str_root + "/userdata/log/centrald.log"); }
    int32_t log_count(const std::string &str_what) const { return text_count(log_text(), str_what); }

    std::string str_root, str_control, str_record, str_ws_out, str_token;
    int32_t n_offset = 0;
    pid_t n_sim_pid = -1, n_service_pid = -1, n_ws_pid = -1;
};
