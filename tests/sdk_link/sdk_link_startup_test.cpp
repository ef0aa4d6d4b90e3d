// Start-up of the real centrald binary: with no device-SDK service it waits
// in the link step, retrying every second with no socket left open; once the
// simulated service listens it goes on without a restart, and with the
// device description missing it then ends with "error code -1001".
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "test_board.h"

namespace {

pid_t spawn(const std::vector<std::string> &arr_args) {
    pid_t n_pid = ::fork();
    if (n_pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlive a test that died
        std::vector<char *> arr_argv;
        for (const std::string &str_arg : arr_args)
            arr_argv.push_back(const_cast<char *>(str_arg.c_str()));
        arr_argv.push_back(nullptr);
        ::execv(arr_argv[0], arr_argv.data());
        ::_exit(127);
    }
    return n_pid;
}

bool wait_until(const std::function<bool()> &pred, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (pred())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return pred();
}

int32_t count_of(const std::string &str_text, const std::string &str_what) {
    int32_t n_count = 0;
    for (size_t n_at = str_text.find(str_what); n_at != std::string::npos;
         n_at = str_text.find(str_what, n_at + 1)) {
        ++n_count;
    }
    return n_count;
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
    ASSERT_TRUE(wait_until([&] { return count_of(read_file(str_log), "unix transfer err retry") >= 3; },
                           std::chrono::seconds(6)))
        << read_file(str_log);
    EXPECT_EQ(::waitpid(n_centrald, nullptr, WNOHANG), 0) << "centrald is still in the link step";
    EXPECT_EQ(socket_count(n_centrald), 0) << "no socket is left open between attempts";
    EXPECT_EQ(count_of(read_file(str_log), "end ret"), 0);

    std::string str_record = str_root + "/tmp/sim.jsonl";
    pid_t n_sim = spawn({SDK_SIM_BIN, "--builtin-board", "--record", str_record});
    ASSERT_GT(n_sim, 0);
    int n_status = 0;
    bool b_ended = wait_until([&] { return ::waitpid(n_centrald, &n_status, WNOHANG) == n_centrald; },
                              std::chrono::seconds(10));
    ::kill(n_sim, SIGTERM);
    ::waitpid(n_sim, nullptr, 0);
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
