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

class DriverWireFixture : public ServiceWire {
  protected:
    std::string http(const std::string &str_method, const std::string &str_path, const std::string &str_body = "") {
        return ServiceWire::http(str_method, "centralctrl/" + str_path, str_body, 20);
    }
    std::vector<std::string> pushes(uint32_t n_code) const { return wire_pushes(str_ws_out, n_code); }
    std::vector<std::string> compact_pushes(uint32_t n_code) const {
        std::vector<std::string> arr = pushes(n_code);
        for (std::string &str : arr)
            str = json_compact(str);
        return arr;
    }
    bool wait_pushes(uint32_t n_code, size_t n_count, std::chrono::seconds timeout) {
        return wait_until([&] { return pushes(n_code).size() >= n_count; }, timeout);
    }
};
