// Values and helpers shared by every unit of the service.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// The temporary file (its folder and the system variable vi_file_name):
// its import, its export and the cloud link's download of a newer one
// exclude each other under this lock.
extern std::mutex g_tmpfile_lock;

// Reply text a route handler appends when it cannot build its JSON answer.
extern const char *const error_data;

// Result codes shared across modules.
enum cc_result_e : int32_t {
    CC_OK = 0,
    CC_ERR_IO = -1,
    CC_ERR_EXISTS = -2,
    CC_ERR_NOT_FOUND = -3,
    CC_ERR_MALFORMED = -5,
    CC_ERR_NO_RESULT = -19,
    CC_ERR_PARAM_RANGE = -18,
    CC_ERR_OFFLINE = -65,
    CC_ERR_ORDER_NOT_FOUND = -68,
    CC_ERR_SYSENV = -81,
    CC_ERR_MISSING_ARG = -1000,
    CC_ERR_XML = -1001,
    CC_ERR_SDK_SEND = -4000,
    CC_ERR_SDK_TIMEOUT = -4001,
    CC_ERR_EXTERNAL = -4007,  // an external program ended with a non-zero status
};

// Longest an external program may run before it is killed.
constexpr int32_t PROC_TIMEOUT_MS = 60000;

// Runs a program with a fixed argument list (argv[0] is the program path),
// no shell, in a process group of its own. With p_out, the first n_max_out
// bytes of its standard output are collected; otherwise output goes to
// /dev/null. Returns the exit status, or -1 when the program could not be
// started or had not ended after n_timeout_ms (its group is then killed).
int32_t proc_run(const std::vector<std::string> &args, std::string *p_out = nullptr,
                 size_t n_max_out = 65536, int32_t n_timeout_ms = PROC_TIMEOUT_MS);

// Starts a program detached from the service (it is not waited for and
// outlives no zombie); output to /dev/null. 0, or -1 when it could not be
// forked.
int32_t proc_spawn_detached(const std::vector<std::string> &args);

// Checks a path that a request names for a file the service is to write
// there (an export target). It must be absolute, hold no ".." component and
// no NUL, not start with "-", lie below an export root (the user data folder
// or a removable-media mount point, as board paths) with its folder present
// and not leading out of that root through a link, and not name an existing
// entry other than a regular file. 0 with *p_local set to the path on this
// machine (the board root applied), or CC_ERR_NOT_FOUND.
int32_t export_path_check(const std::string &str_path, std::string *p_local);

// Checks a file a request names before anything reads it: it is opened
// without blocking (a FIFO without writer, a device) and must be a regular
// file. 0, or CC_ERR_NOT_FOUND.
int32_t request_file_check(const std::string &str_local);

// Most items the array of a write request may hold.
constexpr int32_t REQUEST_ITEMS_MAX = 1024;

// Bound of a write request's array of items: the body itself when p_member
// is null, else that member of the body's object. 0 when it holds at most
// n_max items (or is no array); otherwise appends
// {"data":[],"code":-3,"message":"too many items"} and returns
// CC_ERR_NOT_FOUND, for the route to return before it runs anything.
int32_t request_items_refused(const std::string &w_data, std::string *r_data, const char *p_member = nullptr,
                              int32_t n_max = REQUEST_ITEMS_MAX);

struct cJSON;
// Replaces the value of every member named "password", "token" or
// "username" (any letter case, any depth, any value type) by "******": for
// trees that are about to be logged.
void mask_secrets(struct cJSON *p_node);
