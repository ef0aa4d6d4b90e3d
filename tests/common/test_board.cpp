/*
 * Builds a scratch board tree by running a script of the source tree in a child process, and
 * offers whole-file access, a protoc decoder and text encoders. A failed script ends in an
 * exception, while protoc_decode reports failure in its returned text. use_fresh_board_root
 * changes the environment of the whole process, so children started later inherit the new root.
 */
#include "test_board.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#ifndef CC_SOURCE_DIR
#error "CC_SOURCE_DIR must name the source tree"
#endif

std::string make_board_root() {
    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char arr_tmpl[] = "/tmp/cc-XXXXXX";
    if (::mkdtemp(arr_tmpl) == nullptr) throw std::runtime_error("mkdtemp failed");
    std::string str_root = arr_tmpl;
    pid_t n_pid = ::fork();
    // The child leaves through _exit when the script cannot be run, so the exit handlers and
    // buffered output copied from the parent are not run or written twice.
    if (n_pid == 0) {
        std::string str_script = std::string(CC_SOURCE_DIR) + "/scripts/make-board-root.sh";
        ::execl(str_script.c_str(), str_script.c_str(), str_root.c_str(), static_cast<char *>(nullptr));
        ::_exit(127);
    }
    int n_status = 0;
    ::waitpid(n_pid, &n_status, 0);
    // A script that fails, one that cannot be executed (127) and one killed by a signal all end
    // here.
    if (!WIFEXITED(n_status) || WEXITSTATUS(n_status) != 0) throw std::runtime_error("board root failed");
    return str_root;
}

std::string use_fresh_board_root() {
    std::string str_root = make_board_root();
    ::setenv("BOARD_ROOT", str_root.c_str(), 1);
    return str_root;
}

// A file that cannot be opened reads as "", the same as an empty one. Callers that poll for a file
// not yet created rely on this; file_exists tells the two apart.
std::string read_file(const std::string &str_path) {
    std::ifstream in(str_path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Replaces the whole content and writes the bytes unchanged. Missing folders are not created, so
// the parent folder must exist.
void write_file(const std::string &str_path, const std::string &str_data) {
    std::ofstream out(str_path, std::ios::binary | std::ios::trunc);
    out << str_data;
}

bool file_exists(const std::string &str_path) {
    struct stat st;
    return ::stat(str_path.c_str(), &st) == 0;
}

// Input and output are temporary files, so neither process can block on a full pipe, whatever the
// size of the message.
std::string protoc_decode(const std::string &str_message, const std::string &str_bytes) {
    char arr_in[] = "/tmp/cc-protoc-in-XXXXXX";
    char arr_out[] = "/tmp/cc-protoc-out-XXXXXX";
    int n_in = ::mkstemp(arr_in);
    int n_out = ::mkstemp(arr_out);
    // The child shares the file offset of n_in. Without the seek back to 0 protoc would start
    // reading at the end and see an empty message.
    bool b_written = n_in >= 0 && n_out >= 0 &&
                     ::write(n_in, str_bytes.data(), str_bytes.size()) == static_cast<ssize_t>(str_bytes.size()) &&
                     ::lseek(n_in, 0, SEEK_SET) == 0;
    // Stays -1 when the temporary files or the fork fail, which WIFEXITED does not take for a
    // normal exit.
    int n_status = -1;
    if (b_written) {
        std::string str_proto = std::string(CC_SOURCE_DIR) + "/proto";
        std::vector<std::string> arr_args = {"protoc", "--decode=" + str_message, "-I" + str_proto};
        for (const char *p_file : {"dcs_public.proto", "dcs_central_ctrl.proto", "dcs_device.proto",
                                   "dcs_interface.proto", "dcs_control.proto", "dcs_layer.proto",
                                   "dcs_picture.proto", "dcs_stream.proto"})
            arr_args.push_back(str_proto + "/" + p_file);
        // These pointers refer to the strings inside arr_args, so arr_args must not change from
        // here until the exec.
        std::vector<char *> arr_argv;
        for (std::string &str_arg : arr_args)
            arr_argv.push_back(&str_arg[0]);
        arr_argv.push_back(nullptr);
        pid_t n_pid = ::fork();
        if (n_pid == 0) {
            ::dup2(n_in, STDIN_FILENO);
            ::dup2(n_out, STDOUT_FILENO);
            ::execvp("protoc", arr_argv.data());
            ::_exit(127);
        }
        if (n_pid > 0)
            ::waitpid(n_pid, &n_status, 0);
    }
    if (n_in >= 0)
        ::close(n_in);
    if (n_out >= 0)
        ::close(n_out);
    std::string str_text = read_file(arr_out);
    ::unlink(arr_in);
    ::unlink(arr_out);
    return WIFEXITED(n_status) && WEXITSTATUS(n_status) == 0 ? str_text : "protoc failed";
}

// Works on characters without parsing, so numbers keep their spelling: 1.0 and 1 still differ
// after compaction.
std::string json_compact(const std::string &str_json) {
    std::string str_out;
    bool b_string = false, b_escape = false;
    for (char c : str_json) {
        if (b_string) {
            b_escape = !b_escape && c == '\\';
            b_string = b_escape || c != '"';
        } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            continue;
        } else {
            b_string = c == '"';
        }
        str_out += c;
    }
    return str_out;
}

std::string text_hex(const std::string &str_bytes) {
    static const char arr_hex[] = "0123456789ABCDEF";
    std::string str_out;
    // The bytes are taken as unsigned, since a negative char would give a negative table index.
    // 0xAF becomes "AF".
    for (unsigned char c : str_bytes) {
        str_out.push_back(arr_hex[c >> 4]);
        str_out.push_back(arr_hex[c & 0xF]);
    }
    return str_out;
}

std::string text_base64(const std::string &str_in) {
    static const char *p_abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string str_out;
    size_t n_i = 0;
    // Takes whole groups of three bytes: "Man" becomes "TWFu". Adding 2 to the index, rather than
    // subtracting it from the size, avoids wrapping below zero on short input.
    for (; n_i + 2 < str_in.size(); n_i += 3) {
        uint32_t n = uint8_t(str_in[n_i]) << 16 | uint8_t(str_in[n_i + 1]) << 8 | uint8_t(str_in[n_i + 2]);
        for (int k = 18; k >= 0; k -= 6)
            str_out += p_abc[(n >> k) & 63];
    }
    // One or two bytes are left, and the missing ones count as zero bits: "Ma" gives "TWE=" and
    // "M" gives "TQ==".
    if (n_i < str_in.size()) {
        uint32_t n = uint8_t(str_in[n_i]) << 16 | (n_i + 1 < str_in.size() ? uint8_t(str_in[n_i + 1]) << 8 : 0);
        str_out += p_abc[(n >> 18) & 63];
        str_out += p_abc[(n >> 12) & 63];
        str_out += n_i + 1 < str_in.size() ? p_abc[(n >> 6) & 63] : '=';
        str_out += '=';
    }
    return str_out;
}
