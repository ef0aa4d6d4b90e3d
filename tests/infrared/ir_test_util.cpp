/*
 * Lays out the files an infrared test needs, drives the handlers and turns what they leave behind
 * into comparable values. The index and the code files are written under the scratch root first,
 * then the node is started and handlers are called through the node's route helper. Frames
 * recorded by the simulator are parsed back into messages. A remote is found only if the name in
 * its index row equals the one its code file was written under.
 */
#include "ir_test_util.h"

#include <filesystem>

#include "board_paths.h"
#include "device.h"
#include "unix.h"
#include "mio_json.h"
#include "public.h"
#include "test_board.h"

namespace {

// A null pointer becomes the bare word NULL, so the column holds a real SQL null; tv_a becomes
// 'tv_a'.
std::string sql_text(const char *p_value) {
    return p_value == nullptr ? "NULL" : "'" + std::string(p_value) + "'";
}

void write_bytes(const std::string &str_path, const ir_fixture::bytes_t &arr_bytes) {
    // The parent folder depends on the name: ../escape ends up as irda_../escape.bin, so a folder
    // ending in irda_.. must exist first.
    std::filesystem::create_directories(std::filesystem::path(str_path).parent_path());
    write_file(str_path, std::string(arr_bytes.begin(), arr_bytes.end()));
}

}  // namespace

void IrTest::start_node() {
    NodeTest::start_node();
    Device &dev = Device::get_instance();
    // The base start comes first and these modes are set on the running device; with the backup
    // role off, sends are let out.
    dev.st_mode_data.n_mode_flag = dev.st_mode_data.n_device_mode = dev.st_mode_data.n_current_real_mode = 0;
    sdk_set_acting_backup(false);
}

void IrTest::write_index(const std::vector<ir_row_stru_t> &arr_rows, bool b_table) {
    std::string str_db = root_path(BP_IRDB_DATABASE);
    std::filesystem::create_directories(std::filesystem::path(str_db).parent_path());
    // A database left from an earlier call would make CREATE TABLE fail.
    std::filesystem::remove(str_db);
    std::string str_sql = "CREATE TABLE other (x INTEGER);";
    if (b_table) {
        str_sql += "CREATE TABLE remote_index (id INTEGER PRIMARY KEY, category_id INTEGER, brand_id INTEGER, "
                   "remote_map TEXT, sub_cate INTEGER, priority INTEGER);";
    }
    for (const ir_row_stru_t &st_row : arr_rows) {
        // The sub_cate text goes in unquoted, so it has to be a number.
        str_sql += "INSERT INTO remote_index (category_id, brand_id, remote_map, sub_cate, priority) VALUES (" +
                   std::to_string(st_row.n_category) + "," + std::to_string(st_row.n_brand) + "," +
                   sql_text(st_row.p_map) + "," + (st_row.p_sub == nullptr ? "NULL" : st_row.p_sub) + "," +
                   std::to_string(st_row.n_priority) + ");";
    }
    // A failed ASSERT returns from this helper only; the calling test goes on.
    ASSERT_EQ(proc_run({"/usr/bin/sqlite3", str_db, str_sql}), 0) << str_sql;
}

void IrTest::write_tv_remote(const std::string &str_name, uint8_t n_first, const std::vector<uint8_t> &arr_second) {
    ir_fixture::keymap_stru_t st_keymap = ir_fixture::sample_tv_keymap();
    for (size_t k = 0; k < st_keymap.vec_keys.size(); k++) {
        // Keys beyond the given bytes fall back to the default, so key 3 sends 0x13.
        uint8_t n_second = k < arr_second.size() ? arr_second[k] : static_cast<uint8_t>(0x10 + k);
        st_keymap.vec_keys[k] = {n_first, n_second};
    }
    write_bytes(root_path(BP_IRDB_BINARIES_DIR) + "irda_" + str_name + ".bin",
                ir_fixture::build_keymap_binary(st_keymap));
}

void IrTest::write_ac_remote(const std::string &str_name, uint8_t n_header) {
    std::map<uint16_t, std::string> map_tags = ir_fixture::sample_ac_tags();
    // Tag 22 is replaced whole: 07, then seven bytes in hex, n_header and six zeros.
    map_tags[22] = "07" + ir_fixture::hex({n_header, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
    write_bytes(root_path(BP_IRDB_BINARIES_DIR) + "irda_" + str_name + ".bin", ir_fixture::build_ac_binary(map_tags));
}

std::string IrTest::call(int32_t (*p_handler)(const std::string &, std::string *), const std::string &str_request,
                         int32_t *p_ret) {
    return node_route(p_handler, str_request, p_ret);
}

std::vector<ApiIrDataPb> IrTest::ir_sends() const {
    std::vector<ApiIrDataPb> arr_out;
    for (const node_request_stru_t &st_req : requests_of(SOCKET_IR_SEND)) {
        ApiIrDataPb st_send;
        // A record that does not parse fails the test but is still added, so counts and positions
        // stay true.
        EXPECT_TRUE(st_send.ParseFromString(st_req.str_data));
        arr_out.push_back(st_send);
    }
    return arr_out;
}

std::vector<uint16_t> ir_units(const std::string &str_bytes) {
    std::vector<uint16_t> arr_out;
    // Units are stored low byte first: 0x84 0x03 gives 0x0384, which is 900. An odd last byte is
    // ignored.
    for (size_t i = 0; i + 1 < str_bytes.size(); i += 2) {
        // Without the cast to uint8_t, a byte such as 0x84 would be sign-extended where char is
        // signed.
        arr_out.push_back(static_cast<uint16_t>(static_cast<uint8_t>(str_bytes[i]) |
                                                (static_cast<uint8_t>(str_bytes[i + 1]) << 8)));
    }
    return arr_out;
}

std::string read_json(const std::string &str_path) {
    std::string str_text = read_file(str_path);
    cJSON *p_json = cJSON_Parse(str_text.c_str());
    if (p_json == nullptr)
        return "";
    // The printed text is a separate allocation from the tree, so both are freed.
    char *p_out = cJSON_PrintUnformatted(p_json);
    std::string str_out = p_out != nullptr ? p_out : "";
    cJSON_free(p_out);
    cJSON_Delete(p_json);
    return str_out;
}
