// Small helpers of the node operation tests.
#pragma once

#include <filesystem>
#include <string>

#include "test_board.h"

// Writes the file, creating its folders first.
inline void put_file(const std::string &str_path, const std::string &str_data) {
    std::filesystem::create_directories(std::filesystem::path(str_path).parent_path());
    write_file(str_path, str_data);
}
