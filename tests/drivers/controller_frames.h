// Frames of the display controllers' register protocol for the tests that
// play a controller: the read requests the driver sends, and the answer a
// controller gives to a read, with the checksum computed apart from the
// driver (16-bit sum of bytes 2 .. n-3 plus 0x5555, low byte first).
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace ctl_frames {

// Default models.
constexpr const char *MODE = "55 AA 00 00 FE 00 00 00 00 00 00 00 04 00 00 13 01 00 6B 56";
constexpr const char *PRESET = "55 AA 00 1D FE 00 00 00 00 00 00 00 00 01 51 13 01 00 D6 56";
constexpr const char *STATE_3D = "55 AA 00 80 FE 00 00 00 00 00 00 00 39 00 00 02 01 00 0F 57";
constexpr const char *LAYERS[] = {
    "55 AA 00 DB FE 00 00 00 00 00 00 00 12 00 02 13 01 00 56 57",
    "55 AA 00 DC FE 00 00 00 00 00 00 00 42 00 02 13 01 00 87 57",
    "55 AA 00 DD FE 00 00 00 00 00 00 00 72 00 02 13 01 00 B8 57",
    "55 AA 00 DE FE 00 00 00 00 00 00 00 A2 00 02 13 01 00 E9 57",
    "55 AA 00 E0 FE 00 00 00 00 00 00 00 D2 00 02 13 01 00 1B 58",
    "55 AA 00 E4 FE 00 00 00 00 00 00 00 02 01 02 13 01 00 50 57",
};
// Variant 1.
constexpr const char *F1_MODE = "55 AA 00 88 FE 00 00 00 00 00 00 00 02 00 C0 02 01 00 A0 57";
constexpr const char *F1_PRESET = "55 AA 00 83 FE 00 00 00 00 00 00 00 01 00 C0 02 01 00 9A 57";
constexpr const char *F1_SOURCE = "55 AA 00 7E FE 00 00 00 00 00 00 00 00 00 C0 02 01 00 94 57";
constexpr const char *F1_LUMINANCE = "55 AA 00 79 FE 00 00 00 00 00 00 00 00 00 B0 02 01 00 7F 57";
constexpr const char *F1_INFO = "55 AA 00 00 FE 00 00 00 00 00 00 00 02 00 00 00 02 00 57 56";

inline std::string bytes(const std::string &str_hex) {
    std::string str_out;
    for (size_t n_i = 0; n_i < str_hex.size();) {
        if (str_hex[n_i] == ' ') {
            ++n_i;
            continue;
        }
        str_out.push_back(static_cast<char>(std::strtol(str_hex.substr(n_i, 2).c_str(), nullptr, 16)));
        n_i += 2;
    }
    return str_out;
}

// Upper-case hex, the bytes separated by blanks or not.
inline std::string hex(const std::string &str_bytes, bool b_spaced = true) {
    std::string str_out;
    char arr[4];
    for (unsigned char c : str_bytes) {
        std::snprintf(arr, sizeof(arr), "%s%02X", b_spaced && !str_out.empty() ? " " : "", c);
        str_out += arr;
    }
    return str_out;
}

inline std::string closed(std::string str_frame) {
    unsigned n_sum = 0x5555;
    for (size_t n_i = 2; n_i + 2 < str_frame.size(); ++n_i)
        n_sum += static_cast<unsigned char>(str_frame[n_i]);
    str_frame[str_frame.size() - 2] = static_cast<char>(n_sum & 0xFF);
    str_frame[str_frame.size() - 1] = static_cast<char>((n_sum >> 8) & 0xFF);
    return str_frame;
}

// A controller's answer to a read request: the header turned round
// (AA 55, from the controller to FE), the data bytes, the checksum.
inline std::string answer_to(const std::string &str_request_hex, const std::string &str_data) {
    std::string str = bytes(str_request_hex).substr(0, 18);
    str[0] = static_cast<char>(0xAA);
    str[1] = 0x55;
    str[4] = 0x00;
    str[5] = static_cast<char>(0xFE);
    return closed(str + str_data + std::string(2, '\0'));
}

}  // namespace ctl_frames
