/*
 * Drives the node's cloud code against a simulated cloud and lets tests see both ends of the
 * exchange. SetUp installs the push recorder, starts the simulator and the pools, and gives the
 * node its identity; the tests then script REST answers, load an account and bring the link up.
 * What the node did is read back from the simulator's records and from the recorded pushes. The
 * Cloud singleton is shared with background tasks, so results are polled with timeouts, and
 * TearDown lets those tasks finish before the simulator stops.
 */
#include "cloud_cmd_fixture.h"

#include <openssl/evp.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <sstream>

#include "frame.h"
#include "http.h"
#include "board_paths.h"
#include "device.h"
#include "test_board.h"
#include "thread_pool.h"
#include "thread_process.h"

namespace {

// Guards g_arr_pushes, which the sink fills while a test reads it. Entries are appended in arrival
// order and not cleared here.
std::mutex g_st_push_lock;
std::vector<cmd_push_stru_t> g_arr_pushes;

// Splits each line at its first '=', so "A=b=c" gives key "A" and value "b=c". Lines without '='
// are dropped, and the last of several equal keys wins.
std::map<std::string, std::string> read_env() {
    std::map<std::string, std::string> arr_env;
    std::istringstream in(read_file(test_root() + "/var/corvane/env"));
    for (std::string str_line; std::getline(in, str_line);) {
        size_t n_eq = str_line.find('=');
        if (n_eq != std::string::npos)
            arr_env[str_line.substr(0, n_eq)] = str_line.substr(n_eq + 1);
    }
    return arr_env;
}

// Rewrites the whole file in key order, so lines that read_env dropped are lost after a read and
// write.
void write_env(const std::map<std::string, std::string> &arr_env) {
    std::string str_out;
    for (const auto &entry : arr_env)
        str_out += entry.first + "=" + entry.second + "\n";
    write_file(test_root() + "/var/corvane/env", str_out);
}

json_ptr parse(const std::string &str_text) {
    return json_ptr(mio_json_parse(str_text.c_str()), [](mio_json *p) { mio_json_delete(p); });
}

// The result points into the tree of p_root, so the caller must keep that tree alive while using
// it. A missing root or "data" gives null.
const mio_json *login_item(const mio_json *p_root) {
    const mio_json *p_data = p_root != nullptr ? cJSON_GetObjectItemCaseSensitive(p_root, "data") : nullptr;
    return p_data != nullptr ? cJSON_GetArrayItem(p_data, 0) : nullptr;
}

}  // namespace

// libcrypto keeps per-thread state (random generators, error queues, their
// locks) for every pool worker that made a TLS transfer; the workers live
// until the process exits, so the leak check at exit finds that state. Its
// allocations come from inside libcrypto (whose frames the fast unwinder
// can't walk), hence the whole module.
extern "C" const char *__lsan_default_suppressions() {
    return "leak:libcrypto.so\n";
}

namespace {

// The push sink of the tests: every push is recorded, then made as usual, so
// that the codes the cloud also receives still reach it while the link is up.
bool push_record(const char *p_data, uint32_t n_length, uint32_t n_code) {
    std::lock_guard<std::mutex> lock(g_st_push_lock);
    g_arr_pushes.push_back({n_code, std::string(p_data, n_length)});
    return true;
}

}  // namespace

// Returns a copy, so callers can walk it without the lock while further pushes come in.
std::vector<cmd_push_stru_t> cmd_pushes() {
    std::lock_guard<std::mutex> lock(g_st_push_lock);
    return g_arr_pushes;
}

std::vector<std::string> cmd_pushes_of(uint32_t n_code) {
    std::vector<std::string> arr_out;
    for (const cmd_push_stru_t &st_push : cmd_pushes()) {
        if (st_push.n_code == n_code)
            arr_out.push_back(st_push.str_text);
    }
    return arr_out;
}

std::string test_md5(const std::string &str_data) {
    unsigned char arr_digest[EVP_MAX_MD_SIZE];
    unsigned int n_len = 0;
    EVP_Digest(str_data.data(), str_data.size(), arr_digest, &n_len, EVP_md5(), nullptr);
    // Two hex digits and the terminating zero; byte 0x0a becomes "0a", which keeps the result at
    // 32 digits for the 16 digest bytes.
    char arr_hex[3];
    std::string str_out;
    for (unsigned int i = 0; i < n_len; ++i) {
        std::snprintf(arr_hex, sizeof(arr_hex), "%02x", arr_digest[i]);
        str_out += arr_hex;
    }
    return str_out;
}

std::string login_item_text(const std::string &str_json, const char *p_key) {
    json_ptr p_root = parse(str_json);
    return jstr(login_item(p_root.get()), p_key);
}

double login_item_number(const std::string &str_json, const char *p_key) {
    json_ptr p_root = parse(str_json);
    return jnum(login_item(p_root.get()), p_key);
}

void CloudCmd::SetUp() {
    web_set_push_sink(push_record);
    ASSERT_TRUE(sim.start()) << "stand-in cloud did not come up";
    // The pools are process-wide, so a second SetUp in the same process must not start them again.
    static bool s_b_pools = false;
    if (!s_b_pools) {
        Threadpool::get_instance().start(8);
        Threadpool_process::get_instance().start(5);
        s_b_pools = true;
    }
    Device &device = Device::get_instance();
    {
        std::lock_guard<std::mutex> lock(device.st_device_info_lock);
        device.st_device_info.arr_sn = TEST_SN;
        frame_set_source_sn(TEST_SN);
        device.st_device_info.n_modelid = TEST_MODELID;
        device.st_device_info.name = TEST_NODE_NAME;
    }
    // The device lock was released with the block above, so the two locks are not held together.
    std::lock_guard<std::mutex> lock(cloud.st_account_lock);
    cloud.arr_sn = TEST_SN;
    cloud.n_modelid = TEST_MODELID;
}

void CloudCmd::TearDown() {
    // A log-in task still running would outlive the test.
    EXPECT_TRUE(wait_until([this] { return cloud.n_register_process_flag == 0; }, std::chrono::seconds(60)));
    // Logging out makes the link's threads end. It comes after the log-in task has finished, and
    // the simulator stays up until both link flags are back to 0.
    cloud.n_cloud_status = 0;
    EXPECT_TRUE(
        wait_until([this] { return cloud.n_ws_creat_status == 0 && cloud.n_ws_heartbeat_status == 0; },
                   std::chrono::seconds(30)));
    sim.stop();
}

// str_responses goes into the command unquoted, so it must already be a JSON array. A failed
// ASSERT here leaves only this helper, not the calling test.
void CloudCmd::script(const std::string &str_match, const std::string &str_responses) {
    ASSERT_TRUE(sim.ok("{\"cmd\":\"rest\",\"match\":" + json_quote(str_match) +
                       ",\"responses\":" + str_responses + "}"));
}

void CloudCmd::serve_file(const std::string &str_path, const std::string &str_data, int n_status,
                          long n_length) {
    std::string str_cmd = "{\"cmd\":\"file\",\"path\":" + json_quote(str_path) + ",\"hex\":\"" +
                          sim::to_hex(str_data) + "\",\"status\":" + std::to_string(n_status);
    // A length of 0 is sent too; only a negative one leaves the field out.
    if (n_length >= 0)
        str_cmd += ",\"length\":" + std::to_string(n_length);
    ASSERT_TRUE(sim.ok(str_cmd + "}"));
}

void CloudCmd::bound_account() {
    {
        std::lock_guard<std::mutex> lock(cloud.st_account_lock);
        cloud.str_httpurl = sim.base("https");
        cloud.str_websocketurl = sim.base("wss");
        cloud.str_username = TEST_USER;
        cloud.str_password = TEST_PASSWORD;
        cloud.str_token = TEST_TOKEN;
    }
    // Set after the strings, so that code acting on these flags finds the account filled in.
    cloud.n_cloud_status = 1;
    cloud.n_cloud_register_status = 1;
}

void CloudCmd::connect() {
    bound_account();
    Cloud::could_websocket_init(sim.base("wss"));
    // First the simulator must have seen the link open, then the node's own flag must show it
    // ready; either one alone covers one end only.
    ASSERT_TRUE(
        wait_until([this] { return !sim.records_of("ws_open", "wss").empty(); }, std::chrono::seconds(30)));
    ASSERT_TRUE(wait_until([this] { return cloud.n_communication_flag == 1; }, std::chrono::seconds(30)));
}

void CloudCmd::send_request(uint32_t n_seq, uint32_t n_code, const std::string &str_data) {
    std::string str_frame = sim::frame(n_seq, {{n_code, 0, str_data}});
    ASSERT_TRUE(sim.ok("{\"cmd\":\"send\",\"hex\":\"" + sim::to_hex(str_frame) + "\"}"));
}

namespace {

// Decodes all recorded messages afresh on each call, keeping their order and skipping those that
// don't parse as a frame.
std::vector<sim::frame_t> node_frames(const CloudSim &sim) {
    std::vector<sim::frame_t> arr_out;
    for (const json_ptr &p_rec : sim.records("ws_message")) {
        sim::frame_t st_frame;
        if (sim::parse(sim::from_hex(jstr(p_rec.get(), "hex")), &st_frame))
            arr_out.push_back(st_frame);
    }
    return arr_out;
}

}  // namespace

bool CloudCmd::wait_answer(uint32_t n_seq, sim::request_t *p_answer, int n_timeout_ms) {
    return wait_until(
        [&] {
            for (const sim::frame_t &st_frame : node_frames(sim)) {
                // An answer carries the request's label with the top bit set: label 5 is answered
                // as 0x80000005. The first match wins, so a label reused within a test would find
                // the older answer. On timeout *p_answer stays untouched.
                if (st_frame.n_seqid == (n_seq | 0x80000000u) && st_frame.arr_requests.size() == 1) {
                    *p_answer = st_frame.arr_requests[0];
                    return true;
                }
            }
            return false;
        },
        std::chrono::milliseconds(n_timeout_ms));
}

std::vector<std::string> CloudCmd::reports_of(uint32_t n_code) {
    std::vector<std::string> arr_out;
    for (const sim::frame_t &st_frame : node_frames(sim)) {
        // A clear top bit marks a frame the node sent by itself, not an answer.
        if ((st_frame.n_seqid & 0x80000000u) == 0 && st_frame.arr_requests.size() == 1 &&
            st_frame.arr_requests[0].n_code == n_code) {
            arr_out.push_back(st_frame.arr_requests[0].str_data);
        }
    }
    return arr_out;
}

std::vector<json_ptr> CloudCmd::rest_of_path(const std::string &str_path) {
    std::vector<json_ptr> arr_out;
    for (const json_ptr &p_rec : sim.records("rest")) {
        // The whole path must match here, unlike the prefix given to script.
        if (jstr(p_rec.get(), "path") == str_path)
            arr_out.push_back(p_rec);
    }
    return arr_out;
}

void CloudCmd::set_vi_file(const std::string &str_name, const std::string &str_data) {
    std::filesystem::create_directories(board_path(BP_TMPFILE_DIR));
    write_file(vi_path(str_name), str_data);
    set_vi_name(str_name);
}

void CloudCmd::set_vi_name(const std::string &str_name) {
    std::map<std::string, std::string> arr_env = read_env();
    // An empty name removes the variable instead of storing an empty value; vi_name then returns
    // "<unset>".
    if (str_name.empty()) {
        arr_env.erase("vi_file_name");
    } else {
        arr_env["vi_file_name"] = str_name;
    }
    write_env(arr_env);
}

std::string CloudCmd::vi_name() {
    std::map<std::string, std::string> arr_env = read_env();
    auto it = arr_env.find("vi_file_name");
    return it == arr_env.end() ? std::string("<unset>") : it->second;
}

std::string CloudCmd::vi_path(const std::string &str_name) {
    return board_path(std::string(BP_TMPFILE_DIR) + str_name);
}
