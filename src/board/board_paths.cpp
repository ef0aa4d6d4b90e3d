/*
 * Moves board paths and ports by two environment settings. Each is read on first use and then kept
 * for the life of the process, so later changes to the environment have no effect.
 */
#include "board_paths.h"

#include <cstdlib>

namespace {

std::string read_root() {
    const char *p_env = std::getenv("BOARD_ROOT");
    if (p_env == nullptr) {
        return std::string();
    }
    std::string str_root(p_env);
    // Board paths bring their own leading slash; a root of "/" becomes empty.
    while (!str_root.empty() && str_root.back() == '/') {
        str_root.pop_back();
    }
    return str_root;
}

int32_t read_offset() {
    const char *p_env = std::getenv("BOARD_PORT_OFFSET");
    if (p_env == nullptr || *p_env == '\0') {
        return 0;
    }
    char *p_end = nullptr;
    long n_val = std::strtol(p_env, &p_end, 10);
    // Trailing characters or an out-of-range number discard the whole value, giving 0.
    if (*p_end != '\0' || n_val < 0 || n_val > 60000) {
        return 0;
    }
    return static_cast<int32_t>(n_val);
}

}  // namespace

const std::string &board_root() {
    static const std::string s_root = read_root();
    return s_root;
}

std::string board_path(const char *p_abs) {
    if (p_abs == nullptr) {
        return std::string();
    }
    return board_root() + p_abs;
}

std::string board_path(const std::string &str_abs) { return board_root() + str_abs; }

uint16_t board_port(uint16_t n_port) {
    static const int32_t s_offset = read_offset();
    int32_t n_moved = static_cast<int32_t>(n_port) + s_offset;
    // A sum past 65535 leaves the port unmoved: 18102 with offset 50000 stays 18102.
    return n_moved > 65535 ? n_port : static_cast<uint16_t>(n_moved);
}
