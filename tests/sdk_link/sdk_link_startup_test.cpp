// Start-up of the real centrald binary: with no device-SDK service it waits
// in the link step, retrying every second with no socket left open; once the
// simulated service listens it goes on without a restart, and with the
// device description missing it then ends with "error code -1001".
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "service_harness.h"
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
                           std::chrono::seconds(6)))
        << read_file(str_log);
    EXPECT_EQ(::waitpid(n_centrald, nullptr, WNOHANG), 0) << "centrald is still in the link step";
    EXPECT_EQ(socket_count(n_centrald), 0) << "no socket is left open between attempts";
    EXPECT_EQ(text_count(read_file(str_log), "end ret"), 0);

    std::string str_record = str_root + "/tmp/sim.jsonl";
    pid_t n_sim = spawn({SDK_SIM_BIN, "--builtin-board", "--record", str_record});
    ASSERT_GT(n_sim, 0);
    int n_status = 0;
    bool b_ended = wait_until([&] { return ::waitpid(n_centrald, &n_status, WNOHANG) == n_centrald; },
                              std::chrono::seconds(10));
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

}  // namespace
