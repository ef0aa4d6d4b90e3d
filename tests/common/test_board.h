// Scratch board trees for tests: a fresh folder laid out from the committed
// fixtures, and small file helpers.
#pragma once

#include <string>

// Creates /tmp/cc-XXXXXX, fills it from fixtures/board and returns its path.
std::string make_board_root();
// Sets BOARD_ROOT for this process to a fresh scratch tree (call before any
// board path is resolved, e.g. first thing in main()).
std::string use_fresh_board_root();
std::string read_file(const std::string &str_path);
void write_file(const std::string &str_path, const std::string &str_data);
bool file_exists(const std::string &str_path);
// JSON text without the blanks between its tokens (those inside strings
// stay): members and their order are compared, not the layout.
std::string json_compact(const std::string &str_json);
// The bytes as contiguous upper-case hex (the simulator's control lines).
std::string text_hex(const std::string &str_bytes);
// The bytes in Base64 with padding.
std::string text_base64(const std::string &str_bytes);
// A serialised message of the device-SDK schema as protoc's text form (every
// schema file is given, so any message name decodes); "protoc failed" when
// protoc cannot decode it.
std::string protoc_decode(const std::string &str_message, const std::string &str_bytes);
