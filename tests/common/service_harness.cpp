#include "service_harness.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <thread>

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

int32_t text_count(const std::string &str_text, const std::string &str_what) {
    int32_t n_count = 0;
    for (size_t n_at = str_text.find(str_what); n_at != std::string::npos;
         n_at = str_text.find(str_what, n_at + 1)) {
        ++n_count;
    }
    return n_count;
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
    // of another test's offset.
    std::mt19937 rng(static_cast<uint32_t>(::getpid()) * 2654435761u ^
                     static_cast<uint32_t>(monotonic_us() / 1000));
    for (int n_try = 0; n_try < 200; ++n_try) {
        int32_t n_offset = 2000 + static_cast<int32_t>(rng() % 19000) * 2;
        bool b_free = true;
        for (const port_use_stru_t &st_port : arr_ports)
            b_free = b_free && port_is_free(st_port.n_type, static_cast<uint16_t>(st_port.n_base + n_offset));
        if (b_free)
            return n_offset;
    }
    return 0;
}
