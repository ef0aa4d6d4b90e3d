// Helpers of the interface tests: the node fixture with the interfaces
// loaded, schema messages decoded with protoc, JSON files queried with jq,
// and report payloads for the simulator.
#pragma once

#include <cstdint>
#include <string>

#include "node_fixture.h"
#include "test_board.h"

// `jq -c FILTER FILE` (its output without the final newline; "" on failure).
std::string jq(const std::string &str_filter, const std::string &str_path);
// The expression over d, the file's JSON read with python3's json module,
// as json.dumps prints it ("" on failure).
std::string py_json(const std::string &str_path, const std::string &str_expr);
// The per-slot file of a slot (under the scratch root).
std::string slot_file(const std::string &str_root, uint32_t n_slot, uint32_t n_modelid);

// An IO state report's body (ApiIoStatePb).
std::string io_state_bytes(uint32_t n_slot, uint32_t n_connector, int32_t n_state);

// The node started against the simulator (built-in board: node 100 with
// model 29205, cards 1 to 3 with models 29301, 29302, 29303) and the
// interfaces loaded.
class InterfaceTest : public NodeTest {
  protected:
    // The node fixture's scratch tree, with the interface folder.
    void SetUp() override;
    // Starts the node; then runs interface_init, which must give n_expect,
    // and makes the node stand-alone.
    void start_interfaces(const std::string &str_scenario = "", int32_t n_expect = 0);
    // A route handler's answer.
    std::string route(int32_t (*p_handler)(const std::string &, std::string *), const std::string &str_request,
                      int32_t *p_ret = nullptr) {
        return node_route(p_handler, str_request, p_ret);
    }
    // Sends a report through the simulator and waits until n_pushes pushes of
    // the code have arrived.
    void report(uint32_t n_tag, const std::string &str_payload);
    bool wait_pushes(uint32_t n_code, size_t n_count);
    // The settings the simulator received under the tag, decoded.
    std::string decoded(uint32_t n_tag, const char *p_type, size_t n_index = 0);
    std::string file(uint32_t n_slot, uint32_t n_modelid) const {
        return slot_file(str_root, n_slot, n_modelid);
    }
};
