// Fixture of the infrared database tests: a code index built with the
// sqlite3 tool and code files from the decoder's fixture builder, laid into
// the scratch board root before the node starts; the handlers are called
// directly and the IR sends read from the simulator's record.
#pragma once

#include <string>
#include <vector>

#include "dcs_central_ctrl.pb.h"
#include "ir_decoder_fixture.h"
#include "node_fixture.h"

// One row of remote_index; a null p_map / p_sub stores NULL.
struct ir_row_stru_t {
    int n_category;
    int n_brand;
    const char *p_map;
    const char *p_sub;
    int n_priority;
};

class IrTest : public NodeTest {
  protected:
    // Starts the node acting as master, so that IR sends go out.
    void start_node();
    // Writes the index with the rows (no table at all when b_table is false).
    void write_index(const std::vector<ir_row_stru_t> &arr_rows, bool b_table = true);
    // A TV-like remote: key k sends {n_first, arr_second[k]} (0x10 + k when
    // not given).
    void write_tv_remote(const std::string &str_name, uint8_t n_first, const std::vector<uint8_t> &arr_second = {});
    // The decoder fixture's air-conditioner remote, its first frame byte
    // changed so that remotes differ.
    void write_ac_remote(const std::string &str_name, uint8_t n_header = 0xC3);

    // Calls the handler with the text; the answer parsed (null when not JSON).
    std::string call(int32_t (*p_handler)(const std::string &, std::string *), const std::string &str_request,
                     int32_t *p_ret = nullptr);
    // The IR sends recorded by the simulator, in order.
    std::vector<ApiIrDataPb> ir_sends() const;
};

// A JSON file's content printed unformatted ("" when it is not JSON).
std::string read_json(const std::string &str_path);

// A code text (Base64 of 16-bit units) decoded to its units.
std::vector<uint16_t> ir_units(const std::string &str_bytes);
