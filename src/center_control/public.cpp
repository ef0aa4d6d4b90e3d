/*
 * Runs external programs under a time limit, vets paths and files that requests name, bounds the
 * arrays of write requests and blanks credentials in JSON trees. proc_run measures the reading of
 * output and the wait for the exit against one deadline, then either reaps the child or kills its
 * group; proc_spawn_detached forks twice and waits for the intermediate child alone.
 * export_path_check tests the text of a path first and resolves links after that. The functions
 * keep no state between calls.
 */
#include "public.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include "board_paths.h"
#include "json_answer.h"
#include "mio_json.h"
#include "sdk_log.h"

extern char **environ;

const char *const error_data = "{\"code\":-19}";

namespace {

// Folders below which a request may have a file written (board paths).
const char *const g_export_roots[] = {BP_USERDATA_DIR, BP_MEDIA_MNT_DIR, BP_MEDIA_DIR};

// The path with every link resolved, "" when it does not exist.
std::string real_path(const std::string &str_path) {
    char arr_real[PATH_MAX];
    return ::realpath(str_path.c_str(), arr_real) != nullptr ? std::string(arr_real) : std::string();
}

// Whether the components of an absolute path are all plain names.
bool components_plain(const std::string &str_path) {
    // Starts behind the leading slash, which the caller has checked. "/a/../b" gives "a", then
    // ".." and false; empty components and "." pass.
    size_t n_pos = 1;
    while (n_pos <= str_path.size()) {
        size_t n_end = str_path.find('/', n_pos);
        if (n_end == std::string::npos)
            n_end = str_path.size();
        if (str_path.compare(n_pos, n_end - n_pos, "..") == 0)
            return false;
        n_pos = n_end + 1;
    }
    return true;
}

// The pointers borrow the strings of args, which must outlive the result unchanged.
std::vector<char *> to_argv(const std::vector<std::string> &args) {
    std::vector<char *> argv;
    for (const std::string &str_arg : args) argv.push_back(const_cast<char *>(str_arg.c_str()));
    argv.push_back(nullptr);
    return argv;
}

// Reaps the child and folds its end into one number, as a shell does: exit status 3 gives 3, death
// by SIGKILL (9) gives 137. A wait interrupted by a signal is repeated.
int32_t wait_child(pid_t n_pid) {
    int n_status = 0;
    while (::waitpid(n_pid, &n_status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(n_status) ? WEXITSTATUS(n_status) : 128 + WTERMSIG(n_status);
}

typedef std::chrono::steady_clock::time_point deadline_t;

int32_t ms_until(deadline_t t_deadline) {
    auto n_ms = std::chrono::duration_cast<std::chrono::milliseconds>(t_deadline - std::chrono::steady_clock::now())
                    .count();
    // A negative time would make poll wait without limit, so a passed deadline becomes 0: one
    // look, no waiting.
    return static_cast<int32_t>(std::max<int64_t>(0, std::min<int64_t>(n_ms, INT32_MAX)));
}

// Whether the descriptor has data or its end before the deadline.
bool fd_readable(int n_fd, deadline_t t_deadline) {
    for (;;) {
        struct pollfd st_poll = {n_fd, POLLIN, 0};
        int n_ready = ::poll(&st_poll, 1, ms_until(t_deadline));
        if (n_ready > 0) return true;
        if (n_ready == 0 || errno != EINTR) return false;
    }
}

// Whether the child ends before the deadline (it is not reaped here).
bool child_ended(pid_t n_pid, deadline_t t_deadline) {
    // A process descriptor turns readable when its process ends. The child stays unreaped, so
    // wait_child can still fetch its status and its number is not reused before the group is
    // killed.
    int n_pidfd = static_cast<int>(::syscall(SYS_pidfd_open, n_pid, 0));
    if (n_pidfd >= 0) {
        bool b_ended = fd_readable(n_pidfd, t_deadline);
        ::close(n_pidfd);
        return b_ended;
    }
    // Kernels without process descriptors: look every 10 ms.
    for (;;) {
        siginfo_t st_info {};
        // With WNOHANG the call also succeeds when nothing has ended, leaving the zeroed si_pid,
        // hence the comparison. WNOWAIT keeps the child waitable for wait_child.
        if (::waitid(P_PID, static_cast<id_t>(n_pid), &st_info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            st_info.si_pid == n_pid)
            return true;
        if (std::chrono::steady_clock::now() >= t_deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace

int32_t proc_run(const std::vector<std::string> &args, std::string *p_out, size_t n_max_out, int32_t n_timeout_ms) {
    if (args.empty()) return -1;
    int arr_pipe[2] = {-1, -1};
    posix_spawn_file_actions_t st_actions;
    posix_spawn_file_actions_init(&st_actions);
    if (p_out != nullptr) {
        // Close-on-exec keeps both pipe ends out of programs started meanwhile by other threads; a
        // stray write end there would hold back the end of the output. The copy that dup2 makes on
        // standard output loses the flag and stays open.
        if (::pipe2(arr_pipe, O_CLOEXEC) != 0) {
            posix_spawn_file_actions_destroy(&st_actions);
            return -1;
        }
        posix_spawn_file_actions_adddup2(&st_actions, arr_pipe[1], STDOUT_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&st_actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addopen(&st_actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // A group of its own, so that a time-out ends what it started too.
    posix_spawnattr_t st_attr;
    posix_spawnattr_init(&st_attr);
    posix_spawnattr_setflags(&st_attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&st_attr, 0);
    std::vector<char *> argv = to_argv(args);
    pid_t n_pid = -1;
    int n_err = ::posix_spawn(&n_pid, argv[0], &st_actions, &st_attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&st_actions);
    posix_spawnattr_destroy(&st_attr);
    // The parent's own write end must go, or the reading below would never see the end of the
    // output.
    if (p_out != nullptr) ::close(arr_pipe[1]);
    if (n_err != 0) {
        if (p_out != nullptr) ::close(arr_pipe[0]);
        return -1;
    }
    const auto t_deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(0, n_timeout_ms));
    bool b_in_time = true;
    if (p_out != nullptr) {
        p_out->clear();
        char arr_buf[4096];
        for (;;) {
            // The end of output comes when the last holder closes it, so a process the program
            // leaves behind with the same output can run into the time-out too.
            if (!fd_readable(arr_pipe[0], t_deadline)) {
                b_in_time = false;
                break;
            }
            ssize_t n_read = ::read(arr_pipe[0], arr_buf, sizeof(arr_buf));
            if (n_read < 0 && errno == EINTR) continue;
            if (n_read <= 0) break;
            // Output beyond the limit is read and dropped, since a full pipe would block the
            // program. With a limit of 100 and 90 bytes held, a read of 30 adds 10.
            size_t n_room = n_max_out > p_out->size() ? n_max_out - p_out->size() : 0;
            p_out->append(arr_buf, std::min(n_room, static_cast<size_t>(n_read)));
        }
        ::close(arr_pipe[0]);
    }
    // A program may close its output and run on, so its exit is awaited separately.
    if (b_in_time && child_ended(n_pid, t_deadline))
        return wait_child(n_pid);
    ::kill(-n_pid, SIGKILL);
    wait_child(n_pid);
    LOG_ERROR("PROC", "%s killed: not ended after %d ms", args[0].c_str(), n_timeout_ms);
    return -1;
}

int32_t proc_spawn_detached(const std::vector<std::string> &args) {
    if (args.empty()) return -1;
    // Built before the fork: in a threaded process the child should not allocate, as another
    // thread may have held the heap lock.
    std::vector<char *> argv = to_argv(args);
    pid_t n_pid = ::fork();
    if (n_pid < 0) return -1;
    if (n_pid == 0) {
        // Intermediate child: start the program in its own session and leave,
        // so the program is re-parented and never becomes our zombie.
        ::setsid();
        pid_t n_grand = ::fork();
        if (n_grand == 0) {
            int n_null = ::open("/dev/null", O_RDWR);
            if (n_null >= 0) {
                ::dup2(n_null, STDIN_FILENO);
                ::dup2(n_null, STDOUT_FILENO);
                ::dup2(n_null, STDERR_FILENO);
            }
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::_exit(n_grand < 0 ? 1 : 0);
    }
    // 0 says that the second fork worked. A failing execv shows only as status 127 of the
    // grandchild, which is not collected here.
    return wait_child(n_pid) == 0 ? 0 : -1;
}

int32_t export_path_check(const std::string &str_path, std::string *p_local) {
    // A NUL would end the path early for system calls, so the path opened would differ from the
    // one checked.
    if (str_path.empty() || str_path[0] != '/' || str_path.find('\0') != std::string::npos ||
        str_path.back() == '/' || !components_plain(str_path)) {
        return CC_ERR_NOT_FOUND;
    }
    // The last component names the file: not "." and not an option.
    std::string str_name = str_path.substr(str_path.rfind('/') + 1);
    if (str_name == "." || str_name[0] == '-')
        return CC_ERR_NOT_FOUND;
    std::string str_local = board_path(str_path);
    std::string str_folder = real_path(str_local.substr(0, str_local.rfind('/') + 1));
    bool b_under_root = false;
    for (const char *p_root : g_export_roots) {
        std::string str_root(p_root);
        // A text filter without a component boundary: root "/a" would let "/ab/x" through here.
        // The comparison of resolved folders below adds the slash and turns it down.
        if (str_path.compare(0, str_root.size(), str_root) != 0)
            continue;
        std::string str_real_root = real_path(board_path(str_root));
        if (!str_real_root.empty() && !str_folder.empty() &&
            (str_folder == str_real_root || str_folder.compare(0, str_real_root.size() + 1, str_real_root + "/") == 0)) {
            b_under_root = true;
        }
    }
    if (!b_under_root)
        return CC_ERR_NOT_FOUND;
    struct stat st;
    // lstat does not follow a link in the last component, so a link is refused even when it leads
    // to a regular file. A missing entry passes, as the export may create it.
    if (::lstat(str_local.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        return CC_ERR_NOT_FOUND;
    if (p_local != nullptr)
        *p_local = str_local;
    return 0;
}

int32_t request_file_check(const std::string &str_local) {
    int n_fd = ::open(str_local.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (n_fd < 0)
        return CC_ERR_NOT_FOUND;
    struct stat st {};
    bool b_regular = ::fstat(n_fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(n_fd);
    if (!b_regular)
        LOG_ERROR("DEVICE", "not a regular file: %s", str_local.c_str());
    return b_regular ? 0 : CC_ERR_NOT_FOUND;
}

int32_t request_items_refused(const std::string &w_data, std::string *r_data, const char *p_member, int32_t n_max) {
    // An array of n items holds at least n - 1 commas: most requests need no parse.
    if (std::count(w_data.begin(), w_data.end(), ',') < n_max)
        return 0;
    // Commas in strings and nested values count as well, which costs a parse but no refusal. With
    // n_max 2, "[1,2]" has returned above, while "[1,2,3]" comes here and is refused for its 3
    // items.
    mio_json *p_root = json_parse(reinterpret_cast<const uint8_t *>(w_data.data()), w_data.size());
    const mio_json *p_items = p_member != nullptr ? mio_json_getobjectitem(p_root, p_member) : p_root;
    // Anything but an array counts as 0 items and passes, so the route has to handle such a body
    // itself. The count is taken before the tree that p_items points into is freed.
    int32_t n_items = cJSON_IsArray(p_items) ? mio_json_getarraysize(p_items) : 0;
    mio_json_delete(p_root);
    mio_json_release_heap();
    if (n_items <= n_max)
        return 0;
    LOG_ERROR("DEVICE", "%d items, at most %d", n_items, n_max);
    json_data_answer(mio_json_createarray(), CC_ERR_NOT_FOUND, "too many items", r_data);
    return CC_ERR_NOT_FOUND;
}

namespace {

// Members whose values never reach a log. A user name is among them: a
// password typed into the user field must not land in the log either.
const char *const g_masked_keys[] = {"password", "token", "username"};

bool masked_key(const char *p_key) {
    for (const char *p_masked : g_masked_keys) {
        if (::strcasecmp(p_key, p_masked) == 0)
            return true;
    }
    return false;
}

// An HTTP action of the rules, triggers, timelines and buttons: its
// "eventData" is a command line that may carry credentials.
bool http_action(const cJSON *p_node) {
    const cJSON *p_type = cJSON_GetObjectItem(p_node, "type");
    const cJSON *p_mode = cJSON_GetObjectItem(p_node, "portMode");
    return cJSON_IsObject(p_node) && cJSON_IsNumber(p_type) && p_type->valueint == 2 && cJSON_IsNumber(p_mode) &&
           p_mode->valueint == 3;
}

}  // namespace

// Changes the tree in place, so a tree still needed with its values must be copied first. Array
// elements have no name and are simply descended into.
void mask_secrets(cJSON *p_node) {
    if (p_node != nullptr && http_action(p_node) && cJSON_GetObjectItem(p_node, "eventData") != nullptr)
        cJSON_ReplaceItemInObject(p_node, "eventData", cJSON_CreateString("******"));
    cJSON *p_child = p_node ? p_node->child : nullptr;
    while (p_child != nullptr) {
        // Read first, because replacing the child frees it.
        cJSON *p_next = p_child->next;
        if (p_child->string != nullptr && masked_key(p_child->string)) {
            if (cJSON_IsString(p_child)) {
                cJSON_SetValuestring(p_child, "******");
            } else {
                cJSON_ReplaceItemViaPointer(p_node, p_child, cJSON_CreateString("******"));
            }
        } else {
            mask_secrets(p_child);
        }
        p_child = p_next;
    }
}
