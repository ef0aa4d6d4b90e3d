// Fixture of the cloud tests: the test account, the stand-in cloud
// (tools/cloud-sim) as a child process on loopback with a private test CA,
// its record of requests and WebSocket events, and small waiting helpers.
//
// main() gives every test process its own scratch board tree, a log that
// records everything (DEBUG, frame dumps included) and a capture of standard
// output; at the end it fails the run when any of them holds the test
// account's password, its token or the application secret.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mio_json.h"
#include "service_harness.h"

constexpr const char *TEST_USER = "cloud-test-user";
constexpr const char *TEST_PASSWORD = "Pw-q8Zt3-cloudpass";
constexpr const char *TEST_TOKEN = "Tk-7Hx2-cloudtoken";
constexpr const char *TEST_DOMAIN = "test-domain";
constexpr const char *TEST_SN = "SN0042TEST";
constexpr uint32_t TEST_MODELID = 29205;
// The factory application secret of the fixture tree.
constexpr const char *TEST_APP_SECRET = "quabni";

// The scratch board root of this process.
const std::string &test_root();
// CLOCK_MONOTONIC in seconds (the clock the stand-in stamps its records with).
double mono_s();
// Text of the service's log file.
std::string service_log();

typedef std::shared_ptr<mio_json> json_ptr;
std::string jstr(const mio_json *p_obj, const char *p_key);
double jnum(const mio_json *p_obj, const char *p_key);
// Header value of a REST record ("" when absent) and the header names in order.
std::string rest_header(const mio_json *p_rec, const std::string &str_name);
std::vector<std::string> rest_header_names(const mio_json *p_rec);

class CloudSim {
  public:
    ~CloudSim() { stop(); }
    // Starts the stand-in; false when it does not come up.
    bool start();
    void stop();
    uint16_t port(const std::string &str_listener) const;
    // "https://127.0.0.1:port", "wss://127.0.0.1:port", ... for the listener.
    std::string base(const std::string &str_listener) const;
    // One control command; the reply text.
    std::string control(const std::string &str_json) const;
    bool ok(const std::string &str_json) const;
    // Records of one event kind ("" for all), in order.
    std::vector<json_ptr> records(const std::string &str_event = "") const;
    std::vector<json_ptr> records_of(const std::string &str_event, const std::string &str_listener) const;
    const std::string &dir() const { return m_str_dir; }

  private:
    pid_t m_n_pid = -1;
    std::string m_str_dir;
    json_ptr m_p_ports;
};

// A JSON string literal for a control command.
std::string json_quote(const std::string &str);
