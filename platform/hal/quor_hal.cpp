/*
 * Answers a partition backup request from a script file after logging it. The script is read
 * afresh on each call, so changed rules apply from the next call on, and the delay is logged but
 * not waited for.
 */
#include "quor_hal.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "board_paths.h"

namespace {

// Appends one call to the record file, creating its folder when needed.
void record_call(const char *p_func, const char *p_partition, int32_t n_delay) {
    std::string str_calls = board_path(BP_HAL_CALLS);
    std::string str_dir = str_calls.substr(0, str_calls.rfind('/'));
    // Makes just the last folder level; an existing one is fine, as the result is ignored.
    mkdir(str_dir.c_str(), 0755);
    FILE *p_file = std::fopen(str_calls.c_str(), "a");
    if (p_file == nullptr) {
        return;
    }
    std::fprintf(p_file, "%s %s %d\n", p_func, p_partition, static_cast<int>(n_delay));
    std::fclose(p_file);
}

// Result the scenario gives for the call; 0 when no rule matches.
int32_t scripted_result(const char *p_func, const char *p_partition) {
    std::ifstream in(board_path(BP_HAL_SCENARIO));
    std::string str_line;
    while (std::getline(in, str_line)) {
        std::istringstream fields(str_line);
        std::string str_func, str_part;
        int32_t n_result = 0;
        // Blank lines and lines without a numeric third field are skipped. The first matching rule
        // wins, and a missing file gives 0.
        if (!(fields >> str_func >> str_part >> n_result)) {
            continue;
        }
        if (str_func == p_func && str_part == p_partition) {
            return n_result;
        }
    }
    return 0;
}

}  // namespace

extern "C" int32_t quor_partition_backup_withdelay(const char *p_partition, int32_t n_delay) {
    // A null name becomes empty, which no rule can match, so the result is 0.
    const char *p_name = p_partition ? p_partition : "";
    record_call(__func__, p_name, n_delay);
    return scripted_result(__func__, p_name);
}
