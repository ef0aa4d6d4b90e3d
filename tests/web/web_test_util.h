// Helpers of the web API tests: programs run with fixed argument lists (curl,
// the Python WebSocket client), the service started in a scratch board tree
// with its own port offset, HTTP answers taken apart, raw sockets, and the
// report frames of the push.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

typedef struct web_run_result_stru_t {
    int n_status = -1;  // exit status, -1 when it could not run or timed out
    std::string str_out;
    std::string str_err;
} web_run_result_t;

// Runs args[0] (a path or a name looked up in PATH) with a time limit.
web_run_result_t web_run(const std::vector<std::string> &args, int n_timeout_s = 60);

// A free port offset: the two web ports it gives are not in use.
int32_t web_pick_port_offset();
// Waits until something accepts on 127.0.0.1:n_port.
bool web_wait_port(uint16_t n_port, int n_timeout_ms);

// One HTTP answer as a client sees it.
typedef struct web_answer_stru_t {
    int n_status = 0;
    std::string str_reason;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string str_body;                        // as sent (chunk framing kept)
    bool has(const std::string &str_name) const { return headers.count(str_name) != 0; }
} web_answer_t;

// Splits "status line, headers, body" as received.
web_answer_t web_parse_answer(const std::string &str_raw);
// Decodes a chunked body; false when the framing is broken.
bool web_dechunk(const std::string &str_body, std::string *p_out, std::vector<size_t> *p_sizes = nullptr);

// Raw TCP to 127.0.0.1: connect, send, read to the end.
int web_connect(uint16_t n_port);
bool web_send_all(int n_fd, const std::string &str_data);
std::string web_read_all(int n_fd, int n_timeout_ms = 10000);
// Sends a whole request and returns the whole answer.
std::string web_exchange(uint16_t n_port, const std::string &str_request, int n_timeout_ms = 10000);

// Builds a multipart body: each part (name, filename or "", content).
typedef struct web_part_stru_t {
    std::string str_name;
    std::string str_filename;
    std::string str_content;
} web_part_t;
std::string web_form_body(const std::string &str_boundary, const std::vector<web_part_t> &parts);
std::string web_form_request(const std::string &str_target, const std::string &str_token,
                             const std::string &str_boundary, const std::string &str_body);

// A report frame of the push taken apart: the request bodies in order.
typedef struct web_frame_part_stru_t {
    uint32_t n_code = 0;
    std::string str_data;
} web_frame_part_t;
bool web_decode_frame(const std::string &str_frame, uint32_t *p_n_dst,
                      std::vector<web_frame_part_t> *p_parts);
std::string web_from_hex(const std::string &str_hex);

std::string web_random_bytes(size_t n_len, uint32_t n_seed);
std::string web_read_file(const std::string &str_path);
void web_write_file(const std::string &str_path, const std::string &str_data);
bool web_file_exists(const std::string &str_path);

// The Python WebSocket client of these tests.
std::string web_ws_client_script();
// The token as the account file of a board tree holds it.
std::string web_token_of(const std::string &str_root);

// A loopback HTTP peer that takes connections and never answers, until
// released: then it closes them and stops listening, so that every client
// of it fails at once.
class web_silent_peer {
  public:
    web_silent_peer();
    ~web_silent_peer();
    web_silent_peer(const web_silent_peer &) = delete;
    web_silent_peer &operator=(const web_silent_peer &) = delete;
    // Connections taken so far.
    size_t held();
    void release();
    uint16_t n_port = 0;

  private:
    int m_n_listen = -1;
    std::atomic<bool> m_b_released{false};
    std::mutex m_lock;
    std::vector<int> m_arr_held;
    std::thread m_t_accept;
};

// sdk-sim and centrald in a fresh scratch board tree.
class web_service {
  public:
    web_service() = default;
    ~web_service();
    web_service(const web_service &) = delete;
    web_service &operator=(const web_service &) = delete;

    // Lays out the tree (unless str_root is given) and starts both; false
    // (with str_error) when the service did not come up.
    bool start(const std::string &str_reuse_root = std::string());
    void stop();
    // Stops and removes the tree.
    void discard();

    std::string url(const std::string &str_path) const;
    std::string ws_url(bool b_report_port, const std::string &str_query = std::string()) const;
    std::string log() const;
    std::string out() const;  // centrald's standard output and error
    pid_t centrald_pid() const { return n_centrald_pid; }
    // curl with the token and the given arguments; the answer with headers.
    web_answer_t curl(const std::vector<std::string> &args, bool b_token = true) const;

    std::string str_root;
    // Set before start: the simulated device-SDK service records every
    // frame it gets to this file of the tree (sim_requests_of reads it).
    std::string str_sim_record_name;
    std::string str_error;
    std::string str_token;
    int32_t n_offset = 0;
    uint16_t n_http_port = 0;
    uint16_t n_ws_port = 0;

  private:
    pid_t n_sim_pid = -1;
    pid_t n_centrald_pid = -1;
};
