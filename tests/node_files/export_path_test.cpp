// Checks of what a request names: the export path, a file to read, the
// bound of its items; and the time-out of the external programs it runs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "public.h"
#include "service_harness.h"
#include "test_board.h"

namespace {

TEST(export_path, accepts_files_below_the_export_roots_only) {
    std::string str_root = use_fresh_board_root();
    ASSERT_EQ(::system(("mkdir -p " + str_root + "/mnt/usb/ui " + str_root + "/media/sd " + str_root +
                        "/userdata/iot/dir " + str_root + "/etc")
                           .c_str()),
              0);
    write_file(str_root + "/userdata/existing.tar", "old");
    ASSERT_EQ(::mkfifo((str_root + "/userdata/fifo").c_str(), 0600), 0);
    ASSERT_EQ(::symlink("/etc/passwd", (str_root + "/userdata/link").c_str()), 0);
    ASSERT_EQ(::symlink((str_root + "/etc").c_str(), (str_root + "/userdata/out").c_str()), 0);
    ASSERT_EQ(::symlink((str_root + "/userdata/iot").c_str(), (str_root + "/userdata/in").c_str()), 0);
    struct row_t {
        const char *p_path;
        bool b_ok;
    } rows[] = {
        {"/userdata/log.tar", true},
        {"/userdata/existing.tar", true},  // a regular file is replaced
        {"/userdata/iot/dir/logo.bmp", true},
        {"/mnt/usb/ui/project.zip", true},
        {"/media/sd/x", true},
        {"/userdata/in/x", true},  // a link that stays below the root
        {"", false},
        {"userdata/log.tar", false},
        {"-userdata/log.tar", false},
        {"/userdata/-rf", false},
        {"/userdata/../etc/x", false},
        {"/userdata/iot/..", false},
        {"/userdata/.", false},
        {"/userdata/iot/", false},
        {"/userdata/iot/dir", false},  // a folder is not replaced
        {"/userdata/fifo", false},
        {"/userdata/link", false},
        {"/userdata/out/x", false},  // a link leading out of the root
        {"/userdata/missing/x", false},
        {"/etc/x", false},
        {"/mnt/x/../../etc/y", false},
        {"/userdatax/y", false},
        {"/tmp/x", false},
    };
    for (const row_t &row : rows) {
        std::string str_local;
        int32_t n_ret = export_path_check(row.p_path, &str_local);
        EXPECT_EQ(n_ret, row.b_ok ? 0 : CC_ERR_NOT_FOUND) << row.p_path;
        if (row.b_ok) {
            EXPECT_EQ(str_local, str_root + row.p_path);
        }
    }
    EXPECT_EQ(export_path_check(std::string("/userdata/a\0b", 13), nullptr), CC_ERR_NOT_FOUND);
}

}  // namespace

namespace {

// Whether the process is gone or a zombie waiting for its reaper.
bool process_ended(pid_t n_pid) {
    std::string str_stat = read_file("/proc/" + std::to_string(n_pid) + "/stat");
    size_t n_end = str_stat.rfind(')');
    return str_stat.empty() || (n_end != std::string::npos && n_end + 2 < str_stat.size() && str_stat[n_end + 2] == 'Z');
}

TEST(request_file, only_a_regular_file_passes_and_nothing_blocks) {
    std::string str_root = use_fresh_board_root();
    ASSERT_EQ(::system(("mkdir -p " + str_root + "/userdata/dir").c_str()), 0);
    write_file(str_root + "/userdata/a.iot", "bytes");
    ASSERT_EQ(::mkfifo((str_root + "/userdata/fifo").c_str(), 0600), 0);
    ASSERT_EQ(::symlink((str_root + "/userdata/a.iot").c_str(), (str_root + "/userdata/link").c_str()), 0);
    struct row_t {
        std::string str_path;
        int32_t n_code;
    } rows[] = {
        {str_root + "/userdata/a.iot", 0},
        {str_root + "/userdata/link", 0},  // a link to a regular file
        {str_root + "/userdata/fifo", CC_ERR_NOT_FOUND},  // no writer: an open would block
        {str_root + "/userdata/dir", CC_ERR_NOT_FOUND},
        {str_root + "/userdata/none", CC_ERR_NOT_FOUND},
        {"/dev/null", CC_ERR_NOT_FOUND},
    };
    for (const row_t &row : rows)
        EXPECT_EQ(request_file_check(row.str_path), row.n_code) << row.str_path;
}

TEST(request_items, more_than_1024_items_are_refused_with_the_answer) {
    auto items = [](int32_t n_items) {
        std::string str = "[";
        for (int32_t n_i = 0; n_i < n_items; ++n_i)
            str += n_i == 0 ? "{}" : ",{}";
        return str + "]";
    };
    const std::string str_refused = R"({"data":[],"code":-3,"message":"too many items"})";
    struct row_t {
        std::string str_body;
        const char *p_member;
        bool b_refused;
    } rows[] = {
        {items(1024), nullptr, false},
        {items(1025), nullptr, true},
        {R"({"key":"k","data":)" + items(1025) + "}", "data", true},
        {R"({"key":"k","data":)" + items(1024) + "}", "data", false},
        {R"({"key":"k","list":)" + items(1025) + "}", "data", false},  // another member
        {items(1025).substr(1), nullptr, false},                        // no JSON: the route answers it
    };
    for (const row_t &row : rows) {
        std::string str_answer = "prefix";
        int32_t n_ret = request_items_refused(row.str_body, &str_answer, row.p_member);
        EXPECT_EQ(n_ret, row.b_refused ? CC_ERR_NOT_FOUND : 0) << row.str_body.size();
        EXPECT_EQ(str_answer, row.b_refused ? "prefix" + str_refused : "prefix") << row.str_body.size();
    }
}

// A program that does not end by its time-out is killed with what it
// started; the call returns -1 with the output read so far.
TEST(proc_run, a_program_past_its_time_out_is_killed_with_its_group) {
    std::string str_out;
    int32_t n_ret = proc_run({"/bin/sh", "-c", "sleep 30 & echo $!; exec sleep 30"}, &str_out, 4096, 300);
    EXPECT_EQ(n_ret, -1);
    pid_t n_child = static_cast<pid_t>(std::atoi(str_out.c_str()));
    ASSERT_GT(n_child, 0) << str_out;
    EXPECT_TRUE(wait_until([&] { return process_ended(n_child); }, std::chrono::seconds(60)));
    // Without output collected, the wait has the same bound.
    EXPECT_EQ(proc_run({"/bin/sleep", "30"}, nullptr, 0, 300), -1);
    // A program that ends in time gives its status and output.
    EXPECT_EQ(proc_run({"/bin/sh", "-c", "echo done; exit 3"}, &str_out, 4096, 20000), 3);
    EXPECT_EQ(str_out, "done\n");
}

}  // namespace
