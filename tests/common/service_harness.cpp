#include "service_harness.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "test_board.h"

extern char **environ;

namespace {

// Whether the environment entry "NAME=value" is one for str_name.
bool entry_is(const char *p_entry, const std::string &str_name) {
    return std::strncmp(p_entry, str_name.c_str(), str_name.size()) == 0 && p_entry[str_name.size()] == '=';
}

// This process's environment with the overrides in place of its own entries.
std::vector<std::string> env_with(const std::vector<std::pair<std::string, std::string>> &arr_env) {
    std::vector<std::string> arr_out;
    for (char **p_entry = environ; *p_entry != nullptr; ++p_entry) {
        bool b_overridden = std::any_of(arr_env.begin(), arr_env.end(),
                                        [&](const auto &st_var) { return entry_is(*p_entry, st_var.first); });
        if (!b_overridden)
            arr_out.push_back(*p_entry);
    }
    for (const auto &st_var : arr_env)
        arr_out.push_back(st_var.first + "=" + st_var.second);
    return arr_out;
}

// One byte per port number in this file carries the lock of that port: an
// open-file-description lock, so each pick holds its own, a forked child
// does not take it along past exec, and it goes when the holder ends.
const char *const PORT_LOCK_FILE = "/tmp/cc-port-locks";

std::mutex g_port_hold_lock;
std::map<int32_t, int> g_port_holds;  // offset -> descriptor holding its ports

// Locks the byte of each port at the offset on a descriptor of its own; the
// descriptor, -1 when another test holds one of them.
int port_hold(const std::vector<port_use_stru_t> &arr_ports, int32_t n_offset) {
    int n_fd = ::open(PORT_LOCK_FILE, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (n_fd < 0)
        return -1;
    ::fchmod(n_fd, 0666);  // other users' tests share the ports too
    for (const port_use_stru_t &st_port : arr_ports) {
        struct flock st_lock {};
        st_lock.l_type = F_WRLCK;
        st_lock.l_whence = SEEK_SET;
        st_lock.l_start = st_port.n_base + n_offset;
        st_lock.l_len = 1;
        if (::fcntl(n_fd, F_OFD_SETLK, &st_lock) != 0) {
            ::close(n_fd);
            return -1;
        }
    }
    return n_fd;
}

}  // namespace

std::vector<char *> child_argv(const std::vector<std::string> &arr_args) {
    std::vector<char *> arr_out;
    for (const std::string &str : arr_args)
        arr_out.push_back(const_cast<char *>(str.c_str()));
    arr_out.push_back(nullptr);
    return arr_out;
}

void child_detach(int n_death_signal, const char *p_out_path) {
    if (n_death_signal != 0)
        ::prctl(PR_SET_PDEATHSIG, n_death_signal);
    if (p_out_path == nullptr || *p_out_path == '\0')
        return;
    int n_fd = ::open(p_out_path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (n_fd >= 0) {
        ::dup2(n_fd, STDOUT_FILENO);
        ::dup2(n_fd, STDERR_FILENO);
        ::close(n_fd);
    }
    int n_null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (n_null >= 0) {
        ::dup2(n_null, STDIN_FILENO);
        ::close(n_null);
    }
}

pid_t child_start(const child_spec_stru_t &st_spec) {
    // Everything is built before fork: the child of a threaded process must not allocate.
    std::vector<std::string> arr_env = env_with(st_spec.arr_env);
    std::vector<char *> arr_argv = child_argv(st_spec.arr_args);
    std::vector<char *> arr_envp = child_argv(arr_env);
    pid_t n_pid = ::fork();
    if (n_pid == 0) {
        child_detach(st_spec.n_death_signal, st_spec.str_out.c_str());
        ::execvpe(arr_argv[0], arr_argv.data(), arr_envp.data());
        ::_exit(127);
    }
    return n_pid;
}

int child_run(const child_spec_stru_t &st_spec) {
    pid_t n_pid = child_start(st_spec);
    if (n_pid < 0)
        return -1;
    int n_status = 0;
    ::waitpid(n_pid, &n_status, 0);
    return WIFEXITED(n_status) ? WEXITSTATUS(n_status) : -1;
}

void child_stop(pid_t *p_pid, std::chrono::milliseconds grace) {
    if (*p_pid <= 0)
        return;
    ::kill(*p_pid, SIGTERM);
    if (grace == std::chrono::milliseconds::max()) {
        ::waitpid(*p_pid, nullptr, 0);
    } else if (!wait_until([p_pid] { return ::waitpid(*p_pid, nullptr, WNOHANG) != 0; }, grace)) {
        ::kill(*p_pid, SIGKILL);
        ::waitpid(*p_pid, nullptr, 0);
    }
    *p_pid = -1;
}

pid_t service_start(const std::string &str_bin, const std::string &str_root, int32_t n_offset) {
    child_spec_stru_t st_spec;
    st_spec.arr_args = {str_bin};
    st_spec.arr_env = {{"BOARD_ROOT", str_root}, {"BOARD_PORT_OFFSET", std::to_string(n_offset)}};
    st_spec.str_out = str_root + "/tmp/centrald.out";
    st_spec.n_death_signal = SIGTERM;
    return child_start(st_spec);
}

std::string service_log(const std::string &str_root) {
    return read_file(str_root + "/userdata/log/centrald.log");
}

int32_t service_starts(const std::string &str_root) {
    return text_count(service_log(str_root), "start-up done");
}

bool service_wait_up(const std::string &str_root, int32_t n_before, std::chrono::milliseconds timeout) {
    return wait_until([&] { return service_starts(str_root) > n_before; }, timeout);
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
    return pred();
}

bool wait_quiet(const std::function<size_t()> &count, std::chrono::milliseconds quiet,
                std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    size_t n_last = count();
    auto changed = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        size_t n_now = count();
        if (n_now != n_last) {
            n_last = n_now;
            changed = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - changed >= quiet) {
            return true;
        }
    }
    return false;
}

int32_t text_count(const std::string &str_text, const std::string &str_what) {
    int32_t n_count = 0;
    for (size_t n_at = str_text.find(str_what); n_at != std::string::npos;
         n_at = str_text.find(str_what, n_at + 1)) {
        ++n_count;
    }
    return n_count;
}

std::vector<std::string> log_loud_records(const std::string &str_log) {
    // "YYYY-MM-DD HH:MM:SS.mmm LEVEL [TAG] ..."; a record's further lines
    // carry no such head.
    constexpr size_t LEVEL_AT = 24;
    std::vector<std::string> arr_out;
    size_t n_at = 0;
    while (n_at < str_log.size()) {
        size_t n_end = str_log.find('\n', n_at);
        if (n_end == std::string::npos)
            n_end = str_log.size();
        std::string str_line = str_log.substr(n_at, n_end - n_at);
        n_at = n_end + 1;
        bool b_head = str_line.size() > LEVEL_AT + 5 && str_line[4] == '-' && str_line[13] == ':' &&
                      str_line[19] == '.' && str_line[LEVEL_AT - 1] == ' ';
        if (!b_head)
            continue;
        std::string str_level = str_line.substr(LEVEL_AT, 5);
        if (str_level == "INFO " || str_level == "WARN " || str_level == "ERROR")
            arr_out.push_back(str_line);
    }
    return arr_out;
}

int32_t log_loud_count(const std::string &str_log, const std::string &str_what) {
    std::vector<std::string> arr_loud = log_loud_records(str_log);
    return static_cast<int32_t>(std::count_if(arr_loud.begin(), arr_loud.end(), [&](const std::string &str_line) {
        return str_line.find(str_what) != std::string::npos;
    }));
}

bool port_is_free(int n_type, uint16_t n_port) {
    // An IPv6 socket on the any address covers IPv4 as well; IPv4 alone where
    // there is no IPv6.
    int n_fd = ::socket(AF_INET6, n_type | SOCK_CLOEXEC, 0);
    bool b_v6 = n_fd >= 0;
    if (!b_v6)
        n_fd = ::socket(AF_INET, n_type | SOCK_CLOEXEC, 0);
    if (n_fd < 0)
        return false;
    int n_on = 1;
    ::setsockopt(n_fd, SOL_SOCKET, SO_REUSEADDR, &n_on, sizeof(n_on));
    bool b_free = false;
    if (b_v6) {
        struct sockaddr_in6 st_addr {};
        st_addr.sin6_family = AF_INET6;
        st_addr.sin6_port = htons(n_port);
        st_addr.sin6_addr = in6addr_any;
        b_free = ::bind(n_fd, reinterpret_cast<struct sockaddr *>(&st_addr), sizeof(st_addr)) == 0;
    } else {
        struct sockaddr_in st_addr {};
        st_addr.sin_family = AF_INET;
        st_addr.sin_port = htons(n_port);
        st_addr.sin_addr.s_addr = htonl(INADDR_ANY);
        b_free = ::bind(n_fd, reinterpret_cast<struct sockaddr *>(&st_addr), sizeof(st_addr)) == 0;
    }
    ::close(n_fd);
    return b_free;
}

const std::vector<port_use_stru_t> g_centrald_ports = {
    {18102, SOCK_STREAM}, {18103, SOCK_STREAM}, {18105, SOCK_DGRAM}, {18106, SOCK_DGRAM},
    {5200, SOCK_STREAM},  {3800, SOCK_DGRAM},   {161, SOCK_DGRAM},
};

int32_t port_offset_pick(const std::vector<port_use_stru_t> &arr_ports) {
    // Even offsets: the two neighbouring ports of one service never meet those
    // of another test's offset. Every port stays below the kernel's ephemeral
    // range, so that no client socket of another test takes one before the
    // service binds it.
    std::mt19937 rng(static_cast<uint32_t>(::getpid()) * 2654435761u ^
                     static_cast<uint32_t>(monotonic_us() / 1000));
    for (int n_try = 0; n_try < 200; ++n_try) {
        int32_t n_offset = 2000 + static_cast<int32_t>(rng() % 6331) * 2;
        if (port_offset_hold(arr_ports, n_offset))
            return n_offset;
    }
    return 0;
}

bool port_offset_hold(const std::vector<port_use_stru_t> &arr_ports, int32_t n_offset) {
    std::lock_guard<std::mutex> guard(g_port_hold_lock);
    if (g_port_holds.count(n_offset) != 0)
        return false;
    int n_fd = port_hold(arr_ports, n_offset);
    if (n_fd < 0)
        return false;
    // Held against the other tests; a program outside them may still use a port.
    bool b_free = true;
    for (const port_use_stru_t &st_port : arr_ports)
        b_free = b_free && port_is_free(st_port.n_type, static_cast<uint16_t>(st_port.n_base + n_offset));
    if (!b_free) {
        ::close(n_fd);
        return false;
    }
    g_port_holds[n_offset] = n_fd;
    return true;
}

void port_offset_release(int32_t n_offset) {
    std::lock_guard<std::mutex> guard(g_port_hold_lock);
    auto it = g_port_holds.find(n_offset);
    if (it == g_port_holds.end())
        return;
    ::close(it->second);
    g_port_holds.erase(it);
}
