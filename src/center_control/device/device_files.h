// File helpers of the node's file routes (log export, branding and logo,
// temporary file): whole-file reads and copies that replace their target
// in one rename, so a reader never sees half a file.
#pragma once

#include <cstdint>
#include <string>

// The file's bytes into *p_data; false when it cannot be read.
bool device_file_read(const std::string &str_path, std::string *p_data);
// Copies str_src to a temporary file beside str_dst, flushes it and renames
// it over str_dst (a link at str_dst is replaced, never followed). 0, or
// CC_ERR_IO with str_dst untouched.
int32_t device_file_copy(const std::string &str_src, const std::string &str_dst);
// Whether the file is a bitmap image: "BM", a known header size and a
// pixel offset inside the file.
bool device_file_is_bmp(const std::string &str_path);
