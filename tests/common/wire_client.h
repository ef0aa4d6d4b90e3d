// The clients of the tests that talk to a running service over the wire:
// one HTTP request with curl and the report pushes that the WebSocket
// client (ws_client.py record) wrote to its file.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

// One request with curl to http://127.0.0.1:<port><target> carrying the API
// token (none when empty); the answer body ("" when curl failed).
std::string wire_http(uint32_t n_port, const std::string &str_token, const std::string &str_method,
                      const std::string &str_target, const std::string &str_body = "", int32_t n_timeout_s = 30);
// Starts the WebSocket client (ws_client.py record) on the report port with
// the token, recording to str_record (emptied first), its own output to
// str_out; the pid once its connection is open, -1 when it did not open in
// time (it is stopped then).
pid_t wire_ws_start(const std::string &str_client_py, uint32_t n_port, const std::string &str_token,
                    const std::string &str_record, const std::string &str_out, std::chrono::milliseconds timeout);
// The JSON texts pushed under the report code, in order, from the record of
// the WebSocket client (one line of hex per message; pushes of the source
// code are left out).
std::vector<std::string> wire_pushes(const std::string &str_record, uint32_t n_code);
// Every push of the record in arrival order, with its report code.
struct wire_push_stru_t {
    uint32_t n_code = 0;
    std::string str_text;
};
std::vector<wire_push_stru_t> wire_push_list(const std::string &str_record);
