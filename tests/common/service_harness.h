// Programs under test run as child processes of a test: starting one (its
// arguments, environment, output file, and the signal it gets when the test
// process ends), stopping it, waiting on a condition, the monotonic clock, a
// count of a text in a log, and a port offset whose ports are free.
#pragma once

#include <signal.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

// How to start a child.
struct child_spec_stru_t {
    // args[0] is a path, or a name looked up in PATH.
    std::vector<std::string> arr_args;
    // Variables set for the child on top of this process's environment.
    std::vector<std::pair<std::string, std::string>> arr_env;
    // File its output goes to (appended; stdin then reads /dev/null), so that
    // it holds none of the test runner's pipes. Empty: it keeps the test's.
    std::string str_out;
    // Sent to the child when the test process ends; 0: none.
    int n_death_signal = SIGKILL;
};

// The argv of an exec: pointers into arr_args, then nullptr (built before a
// fork, as the child of a threaded process must not allocate).
std::vector<char *> child_argv(const std::vector<std::string> &arr_args);
// Forks and runs the program; the pid, -1 when fork failed.
pid_t child_start(const child_spec_stru_t &st_spec);
// In a child just forked (it allocates nothing): it gets the signal (0: none)
// when the test process ends; with a path, its output goes to that file
// (appended) and its input comes from /dev/null.
void child_detach(int n_death_signal, const char *p_out_path);
// Runs the program to its end; its exit status, -1 when it could not run
// or was ended by a signal.
int child_run(const child_spec_stru_t &st_spec);
// Ends a child (SIGTERM, then waits for it; SIGKILL once grace has passed,
// when grace is given) and sets the pid to -1. A pid <= 0 is left alone.
void child_stop(pid_t *p_pid, std::chrono::milliseconds grace = std::chrono::milliseconds::max());

int64_t monotonic_us();
// Polls pred every 20 ms until it holds or the time is up; pred's last answer.
bool wait_until(const std::function<bool()> &pred, std::chrono::milliseconds timeout);
// Polls count until it has not changed for the quiet time (work still under
// way has ended) or the time is up; whether it went quiet.
bool wait_quiet(const std::function<size_t()> &count, std::chrono::milliseconds quiet,
                std::chrono::milliseconds timeout);
// How often str_what stands in str_text (overlapping matches count).
int32_t text_count(const std::string &str_text, const std::string &str_what);
// The first lines of the records in a log text written at INFO or above:
// what the board's own rules keep (the test trees log at DEBUG).
std::vector<std::string> log_loud_records(const std::string &str_log);
// How many of those records hold the text.
int32_t log_loud_count(const std::string &str_log, const std::string &str_what);

// Starts centrald (the program at str_bin) on the board tree and port
// offset, its output in <root>/tmp/centrald.out; it gets SIGTERM when the
// test process ends. The pid, -1 when fork failed.
pid_t service_start(const std::string &str_bin, const std::string &str_root, int32_t n_offset);
// The service's log in the board tree, and how many start-ups it has ended.
std::string service_log(const std::string &str_root);
int32_t service_starts(const std::string &str_root);
// Waits until the log holds more ended start-ups than n_before.
bool service_wait_up(const std::string &str_root, int32_t n_before, std::chrono::milliseconds timeout);

// One port a service opens: its number at offset 0 and its socket type.
struct port_use_stru_t {
    uint16_t n_base = 0;
    int n_type = SOCK_STREAM;  // or SOCK_DGRAM
};

// Whether a socket of the type can bind the port on every address now.
bool port_is_free(int n_type, uint16_t n_port);
// A port offset (even, 2000 to 14660, drawn at random per process) at which
// every port is free now; 0 when none was found. The offset's ports are held
// for this process (a lock per port number in one file under /tmp, shared by
// every test on the machine) until port_offset_release or the process's end,
// so no other test picks them while this test's service binds them, stops
// or restarts.
int32_t port_offset_pick(const std::vector<port_use_stru_t> &arr_ports);
// Holds the ports at this offset as a pick does; false when another test
// holds one of them or one is in use.
bool port_offset_hold(const std::vector<port_use_stru_t> &arr_ports, int32_t n_offset);
// Gives the offset's ports back to other tests (after the service ended).
void port_offset_release(int32_t n_offset);
// Every port a running centrald opens (API, push, peer link, factory tool,
// discovery, SNMP), so a test's offset never lands one of them on another
// test's service.
extern const std::vector<port_use_stru_t> g_centrald_ports;
