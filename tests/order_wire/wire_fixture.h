// The fixture of the drivers' wire tests: centrald in a scratch board tree,
// the simulated device-SDK service with its scripted devices (its "module"
// lines), curl with the login token on the API port and a WebSocket client
// recording the report port's pushes.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "board_paths.h"
#include "mio_json.h"
#include "node_common.h"
#include "public.h"
#include "service_wire.h"
#include "sim_harness.h"
#include "test_board.h"
#include "wire_client.h"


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

class DriverWireFixture : public ServiceWire {
  protected:
    std::string http(const std::string &str_method, const std::string &str_path, const std::string &str_body = "") {
        return ServiceWire::http(str_method, "centralctrl/" + str_path, str_body, 20);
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
    int32_t log_count(const std::string &str_what) const { return text_count(log_text(), str_what); }
};
