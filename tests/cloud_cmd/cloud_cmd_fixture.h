// Fixture of the cloud command, log-in and UI file tests: the stand-in
// cloud (tools/cloud-sim) on loopback with real TLS, the two worker pools,
// a node identity, the pushes to the report clients (caught at
// web_socket_send, then passed on to it), and the frames exchanged over the
// cloud link. Cloud is process-wide: every test runs in a process of its own.
#pragma once

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "cloud.h"
#include "sim_frame.h"
#include "cloud_fixture.h"

constexpr const char *TEST_NODE_NAME = "hall-controller";

// One push to the report clients.
struct cmd_push_stru_t {
    uint32_t n_code = 0;
    std::string str_text;
};
std::vector<cmd_push_stru_t> cmd_pushes();
std::vector<std::string> cmd_pushes_of(uint32_t n_code);

// MD5 of bytes as 32 lower-case hex digits, computed apart from the service.
std::string test_md5(const std::string &str_data);

class CloudCmd : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Scripts the answers to the REST resource paths that begin with str_match.
    void script(const std::string &str_match, const std::string &str_responses);
    // Serves bytes to a GET of the path (status, declared length; -1: the real one).
    void serve_file(const std::string &str_path, const std::string &str_data, int n_status = 200,
                    long n_length = -1);
    // The account of a bound node in memory, pointing at the stand-in.
    void bound_account();
    // bound_account and the cloud link up over TLS.
    void connect();
    // One request from the cloud with the label n_seq.
    void send_request(uint32_t n_seq, uint32_t n_code, const std::string &str_data);
    // The node's answer to the label (false when none came in time).
    bool wait_answer(uint32_t n_seq, sim::request_t *p_answer, int n_timeout_ms = 10000);
    // Report frames the node sent to the cloud with the code, in order.
    std::vector<std::string> reports_of(uint32_t n_code);
    // The REST records of a path ("/oss", "/dl/...", "/apis", "/").
    std::vector<json_ptr> rest_of_path(const std::string &str_path);

    // The UI project file and the variable that names it.
    void set_vi_file(const std::string &str_name, const std::string &str_data);
    void set_vi_name(const std::string &str_name);
    std::string vi_name();
    std::string vi_path(const std::string &str_name);

    CloudSim sim;
    Cloud &cloud = Cloud::get_instance();
};

// Field of the first item of "data" in a log-in answer or push.
std::string login_item_text(const std::string &str_json, const char *p_key);
double login_item_number(const std::string &str_json, const char *p_key);
