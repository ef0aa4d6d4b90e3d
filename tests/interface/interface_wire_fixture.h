// Fixture of the interface wire tests: the real centrald in a scratch board
// tree with the simulated device-SDK service, curl on the API port and a
// WebSocket client on the report port.
#pragma once

#include <sys/socket.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "board_paths.h"
#include "dcs_central_ctrl.pb.h"
#include "dcs_device.pb.h"
#include "interface_test_util.h"
#include "node_common.h"
#include "public.h"
#include "sim_frame.h"
#include "test_board.h"
#include "wire_client.h"

#ifndef CENTRALD_BIN
#error "CENTRALD_BIN must name the service"
#endif

class InterfaceWire : public ::testing::Test {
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

    // The simulator runs the scenario lines from its start.
    void start(const std::string &str_scenario = "") {
        n_sim_pid = sim_start(str_root, str_scenario, str_control, str_record);
        ASSERT_GT(n_sim_pid, 0);
        start_service();
        child_spec_stru_t st_ws;
        st_ws.arr_args = {"/usr/bin/python3", WS_CLIENT_PY, "record",
                          "ws://127.0.0.1:" + std::to_string(PORT_WS_REPORT + n_offset) + "/?token=" + str_token,
                          "--out", str_ws_out};
        st_ws.str_out = str_root + "/tmp/ws.out";
        n_ws_pid = child_start(st_ws);
        ASSERT_TRUE(wait_until([this] { return read_file(str_ws_out).find("open\n") == 0; },
                               std::chrono::seconds(15)));
    }

    // Starts centrald against the running simulator, waits for its start-up
    // and takes the API token.
    void start_service() {
        child_spec_stru_t st_spec;
        st_spec.arr_args = {CENTRALD_BIN};
        st_spec.arr_env = {{"BOARD_ROOT", str_root}, {"BOARD_PORT_OFFSET", std::to_string(n_offset)}};
        st_spec.str_out = str_root + "/tmp/centrald.out";
        n_service_pid = child_start(st_spec);
        ASSERT_GT(n_service_pid, 0);
        ASSERT_TRUE(wait_until([this] { return log_text().find("start-up done") != std::string::npos; },
                               std::chrono::seconds(30)))
            << log_text();
        str_token = jq(".token", str_root + BP_API_ACCOUNT_FILE);
        ASSERT_GT(str_token.size(), 2u);
        str_token = str_token.substr(1, str_token.size() - 2);
    }

    std::string http(const std::string &str_method, const std::string &str_path, const std::string &str_body = "") {
        return wire_http(PORT_HTTP_API + n_offset, str_token, str_method, "/olvan/v1/" + str_path, str_body);
    }

    // The texts pushed to the WebSocket client under the code, in order.
    std::vector<std::string> ws_pushes(uint32_t n_code) const { return wire_pushes(str_ws_out, n_code); }

    bool wait_ws(uint32_t n_code, size_t n_count) {
        return wait_until([&] { return ws_pushes(n_code).size() >= n_count; }, std::chrono::seconds(10));
    }

    void report(uint32_t n_tag, const std::string &str_payload) {
        ASSERT_EQ(sim_control(str_control, "report " + std::to_string(n_tag) + " data=" + node_hex(str_payload)),
                  "ok");
    }

    std::string log_text() const { return read_file(str_root + "/userdata/log/centrald.log"); }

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

inline std::string card_report(uint32_t n_slot, uint32_t n_modelid, CardStatusEnum e_status) {
    ApiCardGetAttribPb st_report;
    CardAttribPb *p_card = st_report.add_arr();
    p_card->set_slot(n_slot);
    p_card->set_modelid(n_modelid);
    p_card->set_status(e_status);
    return st_report.SerializeAsString();
}

