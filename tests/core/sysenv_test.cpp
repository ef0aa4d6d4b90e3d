// System variables through the board's variable tool (the stand-in in the
// scratch board tree).
#include <gtest/gtest.h>

#include <string>

#include "DAT_ProtocolTervik.h"
#include "board_paths.h"
#include "test_board.h"

namespace {

// Replaces the variable tool with a script that prints `str_output`.
void tool_prints(const std::string &str_output) {
    // The text goes inside single quotes in the script, so it must not contain one itself. printf
    // with %s adds no newline and leaves backslashes alone, so the line endings are exactly those
    // passed in.
    std::string str_tool = board_path(BP_CORVANE);
    write_file(str_tool, "#!/bin/sh\nprintf '%s' '" + str_output + "'\n");
}

}  // namespace

TEST(sysenv, set_then_get_round_trips_values_with_shell_characters) {
    // The value mixes spaces, quotes, a command separator and both forms of command substitution.
    // It comes back unchanged only if no shell interprets it on the way in or out.
    const char *p_value = "a b \"quoted\"; touch /tmp/cc-pwned $(id) `id`";
    ASSERT_EQ(set_sys_env("vi_file_name", p_value), 0);
    char arr_out[SYS_ENV_VALUE_MAX] = {};
    ASSERT_EQ(get_sys_env("vi_file_name", arr_out), 0);
    EXPECT_STREQ(arr_out, p_value);
    EXPECT_FALSE(file_exists("/tmp/cc-pwned"));
}

TEST(sysenv, missing_key_gives_minus_81_and_the_tool_text) {
    char arr_out[SYS_ENV_VALUE_MAX] = {};
    // The buffer is filled even though the call fails: it receives the tool's message, so callers
    // must look at the return code before using the text as a value.
    EXPECT_EQ(get_sys_env("no_such_key", arr_out), -81);
    EXPECT_STREQ(arr_out, "The variable was not found.");
    std::string str_log = read_file(board_path("/userdata/log/centrald.log"));
    EXPECT_NE(str_log.find("[HAL] "), std::string::npos);
    EXPECT_NE(str_log.find("NOT FOUND"), std::string::npos);
}

TEST(sysenv, first_line_is_cut_at_its_line_end_and_at_253_characters) {
    struct {
        std::string str_output;
        std::string str_value;
    } const cases[] = {
        {"00:11:22:aa:bb:cc\n", "00:11:22:aa:bb:cc"},
        {"00:11:22:aa:bb:cc\r\n", "00:11:22:aa:bb:cc"},
        {"first\nsecond\n", "first"},
        {std::string(300, 'v') + "\n", std::string(253, 'v')},
    };
    // The buffer is left uninitialised on purpose of the comparison: a correct result also shows
    // that the call terminates the string, including the value cut from 300 to 253 characters.
    for (const auto &c : cases) {
        tool_prints(c.str_output);
        char arr_out[SYS_ENV_VALUE_MAX];
        ASSERT_EQ(get_sys_env("mac_eth0", arr_out), 0);
        EXPECT_EQ(std::string(arr_out), c.str_value);
    }
}

TEST(sysenv, tool_that_prints_nothing_or_cannot_start_gives_minus_81) {
    tool_prints("");
    // Filled beforehand to show that a tool without output leaves the caller's buffer as it was,
    // unlike the missing key above, where the tool's text is copied.
    char arr_out[SYS_ENV_VALUE_MAX] = "untouched";
    EXPECT_EQ(get_sys_env("sn", arr_out), -81);
    EXPECT_STREQ(arr_out, "untouched");
    ::unlink(board_path(BP_CORVANE).c_str());
    EXPECT_EQ(get_sys_env("sn", arr_out), -81);
    EXPECT_EQ(set_sys_env("sn", "x"), -81);
}

TEST(sysenv, chomp_cuts_last_line_feed_then_last_carriage_return) {
    // Writable arrays rather than literals, because chomp cuts the text in place.
    char arr_a[] = "value\r\n";
    char arr_b[] = "a\rb";
    char arr_c[] = "plain";
    EXPECT_STREQ(chomp(arr_a), "value");
    // The carriage return need not be at the end: everything from the last one on is dropped, so
    // "a\rb" becomes "a".
    EXPECT_STREQ(chomp(arr_b), "a");
    EXPECT_STREQ(chomp(arr_c), "plain");
}
