#include "test_board.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#ifndef CC_SOURCE_DIR
#error "CC_SOURCE_DIR must name the source tree"
#endif

std::string make_board_root() {
    char arr_tmpl[] = "/tmp/cc-XXXXXX";
    if (::mkdtemp(arr_tmpl) == nullptr) throw std::runtime_error("mkdtemp failed");
    std::string str_root = arr_tmpl;
    pid_t n_pid = ::fork();
    if (n_pid == 0) {
        std::string str_script = std::string(CC_SOURCE_DIR) + "/scripts/make-board-root.sh";
        ::execl(str_script.c_str(), str_script.c_str(), str_root.c_str(), static_cast<char *>(nullptr));
        ::_exit(127);
    }
    int n_status = 0;
    ::waitpid(n_pid, &n_status, 0);
    if (!WIFEXITED(n_status) || WEXITSTATUS(n_status) != 0) throw std::runtime_error("board root failed");
    return str_root;
}

std::string use_fresh_board_root() {
    std::string str_root = make_board_root();
    ::setenv("BOARD_ROOT", str_root.c_str(), 1);
    return str_root;
}

std::string read_file(const std::string &str_path) {
    std::ifstream in(str_path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_file(const std::string &str_path, const std::string &str_data) {
    std::ofstream out(str_path, std::ios::binary | std::ios::trunc);
    out << str_data;
}

bool file_exists(const std::string &str_path) {
    struct stat st;
    return ::stat(str_path.c_str(), &st) == 0;
}
