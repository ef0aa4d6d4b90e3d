// Start-up of the real centrald binary: with no device-SDK service it waits
// in the link step, retrying every second with no socket left open; once the
// simulated service listens it goes on without a restart, and with the
// device description missing it then ends with "error code -1001". A failed
// start-up always exits non-zero, and a start removes the temporary files
// that interrupted state writes left behind.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "service_harness.h"
#include "sim_harness.h"
#include "test_board.h"

namespace {

// A child that never outlives a test that died, writing to the test's output.
pid_t spawn(const std::vector<std::string> &arr_args) {
    child_spec_stru_t st_spec;
    st_spec.arr_args = arr_args;
    return child_start(st_spec);
}

// Open sockets of a process.
int32_t socket_count(pid_t n_pid) {
    std::string str_dir = "/proc/" + std::to_string(n_pid) + "/fd";
    int32_t n_count = 0;
    for (const auto &entry : std::filesystem::directory_iterator(str_dir)) {
        std::error_code ec;
        std::string str_target = std::filesystem::read_symlink(entry.path(), ec).string();
        if (!ec && str_target.rfind("socket:", 0) == 0)
            ++n_count;
    }
    return n_count;
}

TEST(Startup, WaitsForTheDeviceSdkServiceThenGoesOn) {
    std::string str_root = use_fresh_board_root();
    std::string str_log = str_root + "/userdata/log/centrald.log";
    std::filesystem::remove(str_root + "/usr/process/etc/sdk_config/device/dcs_29205.xml");

    pid_t n_centrald = spawn({CENTRALD_BIN});
    ASSERT_GT(n_centrald, 0);
    ASSERT_TRUE(wait_until([&] { return text_count(read_file(str_log), "unix transfer err retry") >= 3; },
                           std::chrono::seconds(30)))
        << read_file(str_log);
    EXPECT_EQ(::waitpid(n_centrald, nullptr, WNOHANG), 0) << "centrald is still in the link step";
    EXPECT_EQ(socket_count(n_centrald), 0) << "no socket is left open between attempts";
    EXPECT_EQ(text_count(read_file(str_log), "end ret"), 0);

    std::string str_record = str_root + "/tmp/sim.jsonl";
    pid_t n_sim = spawn({SDK_SIM_BIN, "--builtin-board", "--record", str_record});
    ASSERT_GT(n_sim, 0);
    int n_status = 0;
    bool b_ended = wait_until([&] { return ::waitpid(n_centrald, &n_status, WNOHANG) == n_centrald; },
                              std::chrono::seconds(30));
    child_stop(&n_sim);
    if (!b_ended) {
        ::kill(n_centrald, SIGKILL);
        ::waitpid(n_centrald, nullptr, 0);
    }
    ASSERT_TRUE(b_ended) << read_file(str_log);
    std::string str_text = read_file(str_log);
    size_t n_up = str_text.find("end ret 0");
    size_t n_fail = str_text.find("error code -1001");
    ASSERT_NE(n_up, std::string::npos) << str_text;
    ASSERT_NE(n_fail, std::string::npos) << str_text;
    EXPECT_LT(n_up, n_fail);
    EXPECT_TRUE(WIFEXITED(n_status));
    EXPECT_EQ(WEXITSTATUS(n_status), (-1001) & 0xFF);
    // the link's announcements reached the simulator
    std::string str_rec = read_file(str_record);
    EXPECT_NE(str_rec.find("\"channel\":0,\"tag\":196611"), std::string::npos) << str_rec;
    EXPECT_NE(str_rec.find("\"channel\":1,\"tag\":196612"), std::string::npos) << str_rec;
    std::filesystem::remove_all(str_root);
}

// Runs centrald to its end against the simulator (built-in board, scenario
// lines) with free ports; false when it did not end in time.
bool run_to_end(const std::string &str_root, const std::string &str_scenario, int *p_status) {
    int32_t n_offset = port_offset_pick(g_centrald_ports);
    if (n_offset == 0) return false;
    std::string str_control = str_root + "/tmp/sim.sock";
    std::string str_scenario_file = sim_prepare(str_root, str_scenario, str_control);
    pid_t n_sim = spawn({SDK_SIM_BIN, "--builtin-board", "--scenario", str_scenario_file, "--control", str_control});
    if (n_sim <= 0 || !sim_wait_ready(str_control, std::chrono::seconds(30))) {
        child_stop(&n_sim);
        return false;
    }
    child_spec_stru_t st_spec;
    st_spec.arr_args = {CENTRALD_BIN};
    st_spec.arr_env = {{"BOARD_PORT_OFFSET", std::to_string(n_offset)}};
    pid_t n_centrald = child_start(st_spec);
    bool b_ended = n_centrald > 0 &&
                   wait_until([&] { return ::waitpid(n_centrald, p_status, WNOHANG) == n_centrald; },
                              std::chrono::seconds(60));
    if (!b_ended && n_centrald > 0) {
        ::kill(n_centrald, SIGKILL);
        ::waitpid(n_centrald, nullptr, 0);
    }
    child_stop(&n_sim);
    return b_ended;
}

// An SDK error whose low byte is 0 must not read as success to a supervisor.
TEST(Startup, FailedStartExitsNonZeroWhateverTheCodesLowByte) {
    for (int32_t n_code : {-32768, -256}) {
        std::string str_root = use_fresh_board_root();
        int n_status = 0;
        ASSERT_TRUE(run_to_end(str_root, "rule 0x30008 err=" + std::to_string(n_code) + "\n", &n_status))
            << n_code;
        std::string str_log = read_file(str_root + "/userdata/log/centrald.log");
        EXPECT_NE(str_log.find("error code " + std::to_string(n_code)), std::string::npos) << str_log;
        EXPECT_TRUE(WIFEXITED(n_status)) << n_code;
        EXPECT_NE(WEXITSTATUS(n_status), 0) << n_code;
        std::filesystem::remove_all(str_root);
    }
}

TEST(Startup, RemovesOnlyTheStoresStaleTemporaryFiles) {
    std::string str_root = use_fresh_board_root();
    std::filesystem::remove(str_root + "/usr/process/etc/sdk_config/device/dcs_29205.xml");
    struct {
        const char *p_path;
        bool b_removed;
    } arr_cases[] = {
        {"/userdata/iot/conf/device/device.json.tmp.aB3xY9", true},
        {"/userdata/iot/conf/trigger/nested/t.json.tmp.000000", true},
        {"/userdata/iot/cloud_conf_file.json.tmp.Qw12Er", true},
        {"/userdata/iot/conf/device/device.json", false},
        {"/userdata/iot/conf/device/a.json.tmp.abc", false},      // not six characters
        {"/userdata/iot/conf/device/a.json.tmp.abcdefg", false},  // seven
        {"/userdata/iot/conf/device/a.json.tmp.ab-def", false},   // not a letter or digit
        {"/userdata/iot/conf/device/.tmp.abcdef", false},         // no file name before it
        {"/userdata/iot/file/config.tmp.abcdef", false},          // upload staging: not the store's
        {"/userdata/iot/tmpfile/ui.tmp.abcdef", false},
        {"/userdata/keep.json.tmp.abcdef", false},
    };
    for (const auto &c : arr_cases) {
        std::filesystem::create_directories(std::filesystem::path(str_root + c.p_path).parent_path());
        write_file(str_root + c.p_path, "{}");
    }
    // A folder and a link of the pattern stay, and the link's target too.
    std::filesystem::create_directories(str_root + "/userdata/iot/conf/dir.tmp.abcdef");
    std::filesystem::create_symlink(str_root + "/userdata/keep.json.tmp.abcdef",
                                    str_root + "/userdata/iot/conf/link.tmp.abcdef");
    int n_status = 0;
    ASSERT_TRUE(run_to_end(str_root, "", &n_status));
    EXPECT_EQ(WEXITSTATUS(n_status), (-1001) & 0xFF);
    for (const auto &c : arr_cases) {
        EXPECT_EQ(file_exists(str_root + c.p_path), !c.b_removed) << c.p_path;
    }
    EXPECT_TRUE(std::filesystem::is_directory(str_root + "/userdata/iot/conf/dir.tmp.abcdef"));
    EXPECT_TRUE(std::filesystem::is_symlink(str_root + "/userdata/iot/conf/link.tmp.abcdef"));
    std::filesystem::remove_all(str_root);
}

}  // namespace
