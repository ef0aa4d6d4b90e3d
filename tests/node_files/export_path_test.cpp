// The export path check: which request paths the service may write a file to.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "public.h"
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
