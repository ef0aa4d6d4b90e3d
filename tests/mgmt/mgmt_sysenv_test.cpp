// set_sys_env reports a value the variable tool refused (non-zero exit).
#include <gtest/gtest.h>

#include <string>

#include "DAT_ProtocolTervik.h"
#include "board_paths.h"
#include "test_board.h"

TEST(mgmt_sysenv, refused_set_gives_minus_81) {
    use_fresh_board_root();
    // The stand-in tool refuses a value holding a line feed.
    EXPECT_EQ(set_sys_env("vi_file_name", "two\nlines"), -81);
    char arr_out[SYS_ENV_VALUE_MAX] = {};
    EXPECT_EQ(get_sys_env("vi_file_name", arr_out), -81);
    EXPECT_EQ(set_sys_env("vi_file_name", "one line"), 0);

    write_file(board_path(BP_CORVANE), "#!/bin/sh\nexit 3\n");
    EXPECT_EQ(set_sys_env("sn", "0011223344556677"), -81);
}
