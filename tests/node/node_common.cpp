/*
 * Drives the simulator for the node tests: runs it as a child process, sends it control lines and
 * reads back what it recorded. sim_start writes the scenario, forks and executes the program, then
 * polls it through sim_control until a ping is answered. From then on data travels two ways:
 * control lines over a Unix socket, one connection per line, and requests through the record file,
 * which sim_requests reads afresh on each call. child_stop ends the process and clears the pid
 * held by the caller.
 */
#include "node_common.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <sstream>
#include <thread>

#include "mio_json.h"
#include "test_board.h"
#include "unix.h"

#ifndef SDK_SIM_BIN
#error "SDK_SIM_BIN must name the simulator"
#endif

namespace {

// A missing key and a value that is not a string both read as empty text, so callers need no check
// of their own.
std::string json_string(const mio_json *p_obj, const char *p_key) {
    const mio_json *p_item = mio_json_getobjectitem(p_obj, p_key);
    return (p_item != nullptr && cJSON_IsString(p_item)) ? p_item->valuestring : "";
}

double json_number(const mio_json *p_obj, const char *p_key) {
    const mio_json *p_item = mio_json_getobjectitem(p_obj, p_key);
    return (p_item != nullptr && cJSON_IsNumber(p_item)) ? p_item->valuedouble : 0;
}

}  // namespace

// The loop variable is unsigned on purpose: a signed char of 0xff would shift to a negative index.
// Byte 0x0a gives "0a", so the leading zero is kept.
std::string node_hex(const std::string &str_bytes) {
    static const char *p_digits = "0123456789abcdef";
    std::string str_out;
    for (unsigned char n_c : str_bytes) {
        str_out += p_digits[n_c >> 4];
        str_out += p_digits[n_c & 0xF];
    }
    return str_out;
}

int64_t monotonic_us() {
    struct timespec st_ts;
    clock_gettime(CLOCK_MONOTONIC, &st_ts);
    return static_cast<int64_t>(st_ts.tv_sec) * 1000000 + st_ts.tv_nsec / 1000;
}

bool wait_until(const std::function<bool()> &pred, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (pred())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // One last try after the deadline, so a condition met during the final sleep still counts and
    // a zero timeout still tests once.
    return pred();
}

pid_t sim_start(const std::string &str_root, const std::string &str_scenario, const std::string &str_control,
                const std::string &str_record) {
    std::string str_scenario_file = str_root + "/tmp/sim.scenario";
    write_file(str_scenario_file, str_scenario);
    ::unlink(str_control.c_str());
    // Built before the fork because the child only passes pointers into these strings to execv;
    // they must stay alive and unmoved until then.
    std::vector<std::string> arr_args = {SDK_SIM_BIN, "--builtin-board", "--scenario", str_scenario_file,
                                         "--control", str_control,       "--record",   str_record};
    pid_t n_pid = ::fork();
    if (n_pid == 0) {
        child_detach_output(str_root + "/tmp/sim.out");
        ::setenv("BOARD_ROOT", str_root.c_str(), 1);
        std::vector<char *> arr_argv;
        for (std::string &str_arg : arr_args)
            arr_argv.push_back(&str_arg[0]);
        // execv finds the end of the argument list by this null pointer.
        arr_argv.push_back(nullptr);
        ::execv(arr_argv[0], arr_argv.data());
        ::_exit(127);
    }
    if (n_pid < 0)
        return -1;
    // A failed exec shows up here too: the child leaves with 127, no ping is answered, and after
    // ten seconds child_stop reaps it.
    if (!wait_until([&] { return sim_control(str_control, "ping") == "ok"; }, std::chrono::seconds(10))) {
        child_stop(&n_pid);
        return -1;
    }
    return n_pid;
}

// Failures on this side come back as text starting with "err", which lets sim_start poll before
// the socket exists.
std::string sim_control(const std::string &str_control, const std::string &str_line) {
    int n_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un st_addr {};
    st_addr.sun_family = AF_UNIX;
    // The struct is zeroed and the last byte is never written, so the path stays terminated; it
    // has to fit in the rest.
    std::strncpy(st_addr.sun_path, str_control.c_str(), sizeof(st_addr.sun_path) - 1);
    if (::connect(n_fd, reinterpret_cast<struct sockaddr *>(&st_addr), sizeof(st_addr)) != 0) {
        ::close(n_fd);
        return "err no control socket";
    }
    std::string str_out = str_line + "\n";
    // MSG_NOSIGNAL turns a closed peer into an error return; otherwise SIGPIPE would end the test
    // process.
    if (::send(n_fd, str_out.data(), str_out.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(str_out.size())) {
        ::close(n_fd);
        return "err send";
    }
    // Read byte by byte up to the newline. If the peer closes first, the result is whatever
    // arrived, possibly nothing.
    std::string str_reply;
    char n_c;
    while (::recv(n_fd, &n_c, 1, 0) == 1 && n_c != '\n')
        str_reply += n_c;
    ::close(n_fd);
    return str_reply;
}

std::vector<node_request_stru_t> sim_requests(const std::string &str_record) {
    std::vector<node_request_stru_t> arr_out;
    std::istringstream in(read_file(str_record));
    for (std::string str_line; std::getline(in, str_line);) {
        mio_json *p_obj = mio_json_parse(str_line.c_str());
        if (p_obj == nullptr)
            continue;  // a line being written
        uint32_t n_tag = static_cast<uint32_t>(json_number(p_obj, "tag"));
        if (json_string(p_obj, "event") == "frame" && n_tag != SOCKET_DEVICE_HEARTBEAT &&
            n_tag != SOCKET_DEVICE_SET_MAIN && n_tag != SOCKET_DEIVCE_SET_RETPORT) {
            node_request_stru_t st_req;
            st_req.n_us = static_cast<int64_t>(json_number(p_obj, "us"));
            st_req.n_tag = n_tag;
            char *p_msg = mio_json_printunformatted(mio_json_getobjectitem(p_obj, "msg"));
            // A std::string must not be built from a null pointer, hence the fallback to empty
            // text.
            st_req.str_msg = p_msg != nullptr ? p_msg : "";
            free(p_msg);
            arr_out.push_back(st_req);
        }
        mio_json_delete(p_obj);
    }
    return arr_out;
}

void child_detach_output(const std::string &str_path) {
    // Ends with the test process, and keeps no pipe of the test runner open.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the file cannot be opened, the child keeps the output it inherited. O_CLOEXEC applies to
    // this descriptor only; the copies made by dup2 survive the exec.
    int n_fd = ::open(str_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (n_fd >= 0) {
        ::dup2(n_fd, STDOUT_FILENO);
        ::dup2(n_fd, STDERR_FILENO);
        ::close(n_fd);
    }
}

void child_stop(pid_t *p_pid) {
    // kill would take 0 as the caller's process group and -1 as every process it may signal. Since
    // the pid is set to -1 below, a second call does nothing.
    if (*p_pid <= 0)
        return;
    ::kill(*p_pid, SIGTERM);
    int n_status = 0;
    ::waitpid(*p_pid, &n_status, 0);
    *p_pid = -1;
}

void write_mix_slots(const std::string &str_root, const std::vector<uint32_t> &arr_slots) {
    std::ostringstream out;
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Device ModelId=\"29205\" Name=\"central "
           "controller\">\n";
    // An empty list leaves out the whole MixCardSlots element, subcards included, instead of
    // writing an empty one.
    if (!arr_slots.empty()) {
        out << "  <MixCardSlots>\n";
        for (uint32_t n_slot : arr_slots)
            out << "    <Slot Index=\"" << n_slot << "\"/>\n";
        out << "    <Subcards>\n      <Subcard ModelId=\"29301\"/>\n    </Subcards>\n  </MixCardSlots>\n";
    }
    out << "  <MainControlCardSlots>\n    <Slot Index=\"100\"/>\n    <Subcards>\n"
           "      <Subcard ModelId=\"29205\"/>\n    </Subcards>\n  </MainControlCardSlots>\n</Device>\n";
    write_file(str_root + "/usr/process/etc/sdk_config/device/dcs_29205.xml", out.str());
}
