// The time-outs a curl line may set are capped at 60 s in the argument
// vector the line runs with.
#include <gtest/gtest.h>

#include <algorithm>

#include "curl_command.h"

namespace {

struct curl_cap_case_stru_t {
    const char *p_line;
    const char *p_option;  // the long form the vector carries
    const char *p_value;   // its value there
    double n_run_s;        // the run time the line gets
};

// The value following the option in the vector, "" when it is absent.
std::string value_after(const std::vector<std::string> &arr_argv, const std::string &str_option) {
    auto it = std::find(arr_argv.begin(), arr_argv.end(), str_option);
    return it != arr_argv.end() && it + 1 != arr_argv.end() ? *(it + 1) : "";
}

}  // namespace

TEST(curl_cap, time_outs_above_a_minute_are_taken_as_a_minute) {
    const curl_cap_case_stru_t arr_cases[] = {
        {"curl -m 99999999 http://h/x", "--max-time", "60", 60},
        {"curl --max-time 61 http://h/x", "--max-time", "60", 60},
        {"curl -m60.5 http://h/x", "--max-time", "60", 60},
        {"curl --max-time 60 http://h/x", "--max-time", "60", 60},
        {"curl -m 2.5 http://h/x", "--max-time", "2.5", 2.5},
        {"curl --connect-timeout 3600 http://h/x", "--connect-timeout", "60", CURL_CMD_DEFAULT_TIMEOUT_S},
        {"curl --connect-timeout 3 -m 7 http://h/x", "--connect-timeout", "3", 7},
    };
    for (const curl_cap_case_stru_t &st_case : arr_cases) {
        std::vector<std::string> arr_argv;
        double n_run_s = -1;
        ASSERT_EQ(curl_command_argv(st_case.p_line, CURL_CMD_DEFAULT_TIMEOUT_S, &arr_argv, &n_run_s), CURL_CMD_OK)
            << st_case.p_line;
        EXPECT_EQ(value_after(arr_argv, st_case.p_option), st_case.p_value) << st_case.p_line;
        EXPECT_EQ(std::count(arr_argv.begin(), arr_argv.end(), std::string(st_case.p_option)), 1) << st_case.p_line;
        EXPECT_DOUBLE_EQ(n_run_s, st_case.n_run_s) << st_case.p_line;
    }
}
