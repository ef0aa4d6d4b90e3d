/*
 * Picks one of four short step chains from two facts about the boot and runs it. main takes the
 * lock, sets up the log, calls get_upgrade_env and then partition_backup_withdelay. The order
 * matters, because get_upgrade_env leaves its findings in the three globals, and the choice and
 * several steps read them from there instead of taking arguments. The board's tools run as child
 * processes: spawn_reader starts one, its output is read, and finish_reader must follow to drain
 * the pipe and reap the child.
 */
#include "fwguard.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "board_paths.h"
#include "quor_hal.h"
#include "sdk_log.h"

extern char **environ;

#define TAG_UPGRADE "UPGRADE"
#define TAG_HAL "HAL"
#define TAG_DEVICE "DEVICE"

int g_now_partition = FWGUARD_SLOT_UNKNOWN;
int g_upgread_partition = -1;
int g_upgread_flag = -1;

namespace {

// The variable tool's answer for a missing key. get_sys_env compares the whole line with it, so it
// must match the tool's text exactly, full stop included.
const char *const g_str_not_found = "The variable was not found.";
int g_lock_fd = -1;  // kept open: the lock lasts as long as the process

// ---- child processes -------------------------------------------------------

// Starts p_argv with its standard output on a pipe (standard input from
// /dev/null). 0 with the child's pid and the read end, -1 when it cannot start.
int32_t spawn_reader(const char *const *p_argv, pid_t *p_pid, FILE **pp_out) {
    int arr_fd[2];
    // Close-on-exec on both ends leaves the child just the copy that dup2 puts on its standard
    // output, since dup2 clears the flag on the copy.
    if (pipe2(arr_fd, O_CLOEXEC) != 0) {
        return -1;
    }
    posix_spawn_file_actions_t st_actions;
    posix_spawn_file_actions_init(&st_actions);
    posix_spawn_file_actions_addopen(&st_actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&st_actions, arr_fd[1], STDOUT_FILENO);
    // posix_spawn returns the error number instead of setting errno, and does not search PATH, so
    // p_argv[0] has to be a path.
    int n_err =
        posix_spawn(p_pid, p_argv[0], &st_actions, nullptr, const_cast<char *const *>(p_argv), environ);
    posix_spawn_file_actions_destroy(&st_actions);
    // Must be closed before reading: while this process holds a write end itself, fgets would
    // never see the end of the output.
    close(arr_fd[1]);
    if (n_err != 0) {
        close(arr_fd[0]);
        return -1;
    }
    *pp_out = fdopen(arr_fd[0], "r");
    // The child is already running here. Closing the read end first keeps it from blocking on a
    // full pipe, so the wait can end.
    if (*pp_out == nullptr) {
        close(arr_fd[0]);
        waitpid(*p_pid, nullptr, 0);
        return -1;
    }
    return 0;
}

// Reads what is left of the child's output, closes it and reaps the child.
// The exit status is not examined by any caller.
void finish_reader(pid_t n_pid, FILE *p_out) {
    // Draining before the close lets the child finish its work; closing early could end it with
    // SIGPIPE at its next write.
    char arr_skip[512];
    while (std::fgets(arr_skip, sizeof(arr_skip), p_out) != nullptr) {
    }
    std::fclose(p_out);
    // A signal can interrupt the wait; without the retry the child would stay a zombie.
    while (waitpid(n_pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

// Runs the variable tool with p_argv and discards its output; 0 or -81.
int32_t run_env_tool(const char *const *p_argv) {
    pid_t n_pid = 0;
    FILE *p_out = nullptr;
    if (spawn_reader(p_argv, &n_pid, &p_out) != 0) {
        LOG_ERROR(TAG_HAL, "popen read_device_info");
        return FWGUARD_ERR_ENV;
    }
    // A result of 0 therefore says that the tool was started and has ended, not that it accepted
    // the change.
    finish_reader(n_pid, p_out);
    return 0;
}

// Integer of the leading digits (with an optional sign); 0 without digits.
int leading_int(const char *p_text) {
    // strtol takes the digits and ignores what follows, so "1 x" gives 1. Where long has 64 bits,
    // "3000000000" fits it but not an int, and the checks below turn it into INT_MAX.
    long n_val = std::strtol(p_text, nullptr, 10);
    if (n_val > INT_MAX) {
        return INT_MAX;
    }
    if (n_val < INT_MIN) {
        return INT_MIN;
    }
    return static_cast<int>(n_val);
}

// ---- decision steps --------------------------------------------------------

typedef int32_t (*fwguard_step_fn)();

int32_t step_log_normal() {
    LOG_INFO(TAG_UPGRADE, "normal start");
    return 0;
}

int32_t step_log_upgrade_fail() {
    LOG_INFO(TAG_UPGRADE, "The system upgrade fails");
    return 0;
}

// Anything but slot A is worded as B->A, so the running slot must be known by now;
// partition_backup_withdelay makes sure of that before it runs a step.
int32_t step_log_direction() {
    LOG_INFO(TAG_UPGRADE, "%s",
             g_now_partition == FWGUARD_SLOT_A ? "Partition backup A->B" : "Partition backup B->A");
    return 0;
}

// Copies "boot", then "system" of the running slot over the other slot.
int32_t step_backup() {
    // A negative code from "boot" returns before "system" is touched, and it also ends the
    // caller's chain. Results of zero or more count as success.
    int32_t n_ret = sdk_quor_partition_backup_withdelay("boot", FWGUARD_BACKUP_DELAY);
    if (n_ret < 0) {
        return n_ret;
    }
    n_ret = sdk_quor_partition_backup_withdelay("system", FWGUARD_BACKUP_DELAY);
    return n_ret < 0 ? n_ret : 0;
}

int32_t step_otherretry() {
    std::string str_tool = board_path(BP_RKBOOT_CONTROL);
    const char *arr_argv[] = {str_tool.c_str(), "otherretry", nullptr};
    // Has to start as an empty string because cmd appends to what it finds. The output itself is
    // not used.
    char arr_out[FWGUARD_LINE_SIZE] = {0};
    return cmd(arr_argv, arr_out, sizeof(arr_out));
}

int32_t step_set_mode() {
    // Makes upgrade_mode name the running slot, so that a later boot from this slot compares as
    // the expected one.
    return set_sys_env("upgrade_mode", g_now_partition == FWGUARD_SLOT_A ? "0" : "1");
}

// Deletes the upgrade marker. The upgrade is confirmed by the running slot,
// so the success text is logged even when the deletion fails.
int32_t step_confirm_upgrade() {
    // Comes after step_backup in its row: if the backup fails, the marker stays, and a next boot
    // from the same slot takes the same row again.
    int32_t n_ret = delete_sys_env("upgrade_system");
    LOG_INFO(TAG_UPGRADE, "system is upgraded successfully");
    return n_ret;
}

// One row per (upgrade flag set, running slot is the expected one).
struct fwguard_case_stru_t {
    bool b_flag_set;
    bool b_same_slot;
    // A row that uses all four places has no null; the end of the array stops it.
    fwguard_step_fn arr_p_steps[4];  // run in order up to the first null
};

// The rows cover each combination of the two conditions once, so exactly one matches. Example:
// slot 1 runs, upgrade_mode is 0 and upgrade_system is absent, which gives (false, false): log
// B->A, back up, run otherretry, set upgrade_mode to "1".
const fwguard_case_stru_t g_arr_cases[] = {
    {false, true, {step_log_normal, nullptr, nullptr, nullptr}},
    {false, false, {step_log_direction, step_backup, step_otherretry, step_set_mode}},
    {true, true, {step_backup, step_confirm_upgrade, nullptr, nullptr}},
    {true, false, {step_log_upgrade_fail, step_log_direction, step_backup, step_set_mode}},
};

}  // namespace

// ---- helpers -----------------------------------------------------------------

void chomp(char *p_text) {
    if (p_text == nullptr) {
        return;
    }
    // The line feed goes first, then the carriage return before it: "ab\r\n" becomes "ab\r", then
    // "ab". Text after a cut is lost, so "a\nb" becomes "a".
    char *p_end = std::strrchr(p_text, '\n');
    if (p_end != nullptr) {
        *p_end = '\0';
    }
    p_end = std::strrchr(p_text, '\r');
    if (p_end != nullptr) {
        *p_end = '\0';
    }
}

int32_t cmd(const char *const *p_argv, char *p_text, size_t n_size) {
    // A size of 0 is refused because n_size - 1 below would wrap round to a huge bound.
    if (p_argv == nullptr || p_argv[0] == nullptr || p_text == nullptr || n_size == 0) {
        return -1;
    }
    pid_t n_pid = 0;
    FILE *p_out = nullptr;
    if (spawn_reader(p_argv, &n_pid, &p_out) != 0) {
        return -1;
    }
    // Finds where to append. The bound keeps the search inside the buffer, and text without a
    // terminator loses its last byte to one.
    size_t n_used = strnlen(p_text, n_size - 1);
    p_text[n_used] = '\0';
    char arr_line[FWGUARD_LINE_SIZE];
    while (std::fgets(arr_line, sizeof(arr_line), p_out) != nullptr) {
        size_t n_len = std::strlen(arr_line);
        // The equal case is full too, as the terminator needs a byte: with n_size 10 and 6 used, a
        // line of 3 bytes fits and one of 4 does not.
        if (n_used + n_len >= n_size) {
            break;  // the text is full: later lines are dropped
        }
        std::memcpy(p_text + n_used, arr_line, n_len + 1);
        n_used += n_len;
    }
    // Also reads the lines dropped above, so a child with more to say is not left blocked on the
    // pipe.
    finish_reader(n_pid, p_out);
    return 0;
}

int32_t sdk_quor_partition_backup_withdelay(const char *p_partition, int32_t n_delay) {
    return quor_partition_backup_withdelay(p_partition, n_delay);
}

// ---- system variables --------------------------------------------------------

int32_t get_sys_env(const char *p_key, char *p_value) {
    if (p_key == nullptr || *p_key == '\0' || p_value == nullptr) {
        LOG_ERROR(TAG_HAL, "error code %d", FWGUARD_ERR_ENV);
        return FWGUARD_ERR_ENV;
    }
    // Must live as long as arr_argv, which points into this string.
    std::string str_tool = board_path(BP_CORVANE);
    const char *arr_argv[] = {str_tool.c_str(), "get", p_key, nullptr};
    pid_t n_pid = 0;
    FILE *p_out = nullptr;
    if (spawn_reader(arr_argv, &n_pid, &p_out) != 0) {
        LOG_ERROR(TAG_HAL, "popen write_device_info");
        return FWGUARD_ERR_ENV;
    }
    char arr_line[FWGUARD_ENV_LINE_SIZE] = {0};
    // The first line is the whole answer; finish_reader discards the rest.
    bool b_got_line = std::fgets(arr_line, sizeof(arr_line), p_out) != nullptr;
    finish_reader(n_pid, p_out);
    // Since the exit status is not looked at, silence from the tool is what counts as a failure
    // here.
    if (!b_got_line) {
        LOG_ERROR(TAG_HAL, "popen read_device_info");
        return FWGUARD_ERR_ENV;
    }
    chomp(arr_line);
    std::snprintf(p_value, FWGUARD_ENV_SIZE, "%s", arr_line);
    LOG_DEBUG(TAG_HAL, "%s %s", p_key, p_value);
    // Works only after chomp, as a line feed left at the end would make the texts differ.
    if (std::strcmp(p_value, g_str_not_found) == 0) {
        LOG_ERROR(TAG_HAL, "NOT FOUND, memset p_result to 0");
        std::memset(p_value, 0, FWGUARD_ENV_SIZE);
        return FWGUARD_ERR_ENV;
    }
    return 0;
}

int32_t set_sys_env(const char *p_key, const char *p_value) {
    if (p_key == nullptr || *p_key == '\0' || p_value == nullptr) {
        LOG_ERROR(TAG_HAL, "error code %d", FWGUARD_ERR_ENV);
        return FWGUARD_ERR_ENV;
    }
    std::string str_tool = board_path(BP_CORVANE);
    const char *arr_argv[] = {str_tool.c_str(), "set", p_key, p_value, nullptr};
    // This joined text is just for the log; the tool gets the key and value as separate arguments,
    // so blanks in them do not split.
    std::string str_line = str_tool + " set " + p_key + " " + p_value;
    LOG_INFO(TAG_DEVICE, "[cmd] : [%s]", str_line.c_str());
    return run_env_tool(arr_argv);
}

int32_t delete_sys_env(const char *p_key) {
    if (p_key == nullptr || *p_key == '\0') {
        LOG_ERROR(TAG_HAL, "error code %d", FWGUARD_ERR_ENV);
        return FWGUARD_ERR_ENV;
    }
    std::string str_tool = board_path(BP_CORVANE);
    // "set" with a key and no value is the form used to delete a variable.
    const char *arr_argv[] = {str_tool.c_str(), "set", p_key, nullptr};
    return run_env_tool(arr_argv);
}

// ---- the check -----------------------------------------------------------------

int32_t get_process_lock(const char *p_path) {
    struct stat st_file;
    // The file's existence does not mean locked; the fcntl lock does. A file left from an earlier
    // run is simply reused.
    if (stat(p_path, &st_file) != 0) {
        LOG_INFO(TAG_UPGRADE, "lock file is null. creat");
        // Owner-only: whoever can open the file can hold the lock and keep
        // the check from running.
        int n_fd = creat(p_path, 0600);
        if (n_fd < 0) {
            LOG_INFO(TAG_UPGRADE, "creat err retry");
            n_fd = creat(p_path, 0400);
            if (n_fd < 0) {
                LOG_ERROR(TAG_UPGRADE, "LOCK FILE ERROR");
                return -1;
            }
        }
        // Has to happen before the lock is taken: closing any descriptor of a file drops the
        // process's fcntl locks on it.
        close(n_fd);
    }
    g_lock_fd = open(p_path, O_RDWR | O_CLOEXEC);
    if (g_lock_fd < 0) {
        LOG_INFO(TAG_UPGRADE, "open file err retry");
        g_lock_fd = open(p_path, O_RDWR | O_CLOEXEC);
        if (g_lock_fd < 0) {
            LOG_INFO(TAG_UPGRADE, "lock file open err");
        }
    }
    struct flock st_lock;
    std::memset(&st_lock, 0, sizeof(st_lock));
    st_lock.l_type = F_WRLCK;
    st_lock.l_whence = SEEK_SET;
    st_lock.l_start = 0;
    st_lock.l_len = 0;  // to the end of the file, however long it grows
    // F_SETLK does not wait, so a second instance fails at once. If both opens failed, the
    // descriptor is -1 and this call fails as well, giving the same -1.
    if (fcntl(g_lock_fd, F_SETLK, &st_lock) != 0) {
        LOG_INFO(TAG_UPGRADE, "process is lock");
        return -1;
    }
    LOG_INFO(TAG_UPGRADE, "process first boot");
    return 0;
}

int32_t get_rootfs_pri() {
    static char s_arr_report[FWGUARD_REPORT_SIZE];
    // The buffer is static and keeps the previous report, to which cmd would append.
    s_arr_report[0] = '\0';
    std::string str_tool = board_path(BP_RKBOOT_CONTROL);
    const char *arr_argv[] = {str_tool.c_str(), nullptr};
    // The result needs no check: if the tool cannot start, the report stays empty, no priority is
    // seen and the slot is unknown.
    cmd(arr_argv, s_arr_report, sizeof(s_arr_report));

    slot_info_stru_t arr_st_slots[2];
    std::memset(arr_st_slots, 0, sizeof(arr_st_slots));
    bool b_priority_seen = false;
    for (const char *p_at = std::strstr(s_arr_report, "info.slot"); p_at != nullptr;
         p_at = std::strstr(p_at + 1, "info.slot")) {
        int n_slot = -1;
        int n_val = 0;
        int32_t *p_field = nullptr;
        // The count is 2 only if the text between the numbers matches too: "info.slot[1]->priority
        // = 14" gives slot 1 and value 14, while a tries_remaining entry stops at 1 and goes on to
        // the next pattern.
        if (std::sscanf(p_at, "info.slot[%d]->priority = %d", &n_slot, &n_val) == 2) {
            // The number comes from the tool's text and indexes a two-element array, so other
            // slots are skipped.
            if (n_slot == FWGUARD_SLOT_A || n_slot == FWGUARD_SLOT_B) {
                p_field = &arr_st_slots[n_slot].n_priority;
                b_priority_seen = true;
            }
        } else if (std::sscanf(p_at, "info.slot[%d]->tries_remaining = %d", &n_slot, &n_val) == 2) {
            if (n_slot == FWGUARD_SLOT_A || n_slot == FWGUARD_SLOT_B) {
                p_field = &arr_st_slots[n_slot].n_tries_remaining;
            }
        } else if (std::sscanf(p_at, "info.slot[%d]->successful_boot = %d", &n_slot, &n_val) == 2) {
            if (n_slot == FWGUARD_SLOT_A || n_slot == FWGUARD_SLOT_B) {
                p_field = &arr_st_slots[n_slot].n_successful_boot;
            }
        }
        if (p_field != nullptr) {
            *p_field = n_val;
        }
    }
    // Without any priority the running slot is a guess; copying partitions
    // on a guess could overwrite the only good slot.
    if (!b_priority_seen) {
        LOG_ERROR(TAG_UPGRADE, "rkboot_control reports no slot priority");
        return FWGUARD_SLOT_UNKNOWN;
    }
    // Priority alone decides, and a tie goes to B: 15 for A and 14 for B gives A, 15 for both
    // gives B. A slot missing from the report counts as 0.
    return arr_st_slots[FWGUARD_SLOT_B].n_priority >= arr_st_slots[FWGUARD_SLOT_A].n_priority
               ? FWGUARD_SLOT_B
               : FWGUARD_SLOT_A;
}

int32_t get_upgrade_env() {
    g_now_partition = get_rootfs_pri();
    LOG_INFO(TAG_UPGRADE, "g_now_partition : %d", g_now_partition);

    char arr_value[FWGUARD_ENV_SIZE] = {0};
    int32_t n_ret = get_sys_env("upgrade_mode", arr_value);
    LOG_INFO(TAG_UPGRADE, "n_ret : %d", n_ret);
    // upgrade_mode is required: without it there is no expected slot to compare with, and main
    // stops before any backup.
    if (n_ret < 0) {
        LOG_ERROR(TAG_UPGRADE, "get_sys_env err");
        return n_ret;
    }
    g_upgread_partition = leading_int(arr_value);
    LOG_INFO(TAG_UPGRADE, "g_upgread_partition : %d", g_upgread_partition);

    std::memset(arr_value, 0, sizeof(arr_value));
    n_ret = get_sys_env("upgrade_system", arr_value);
    // A missing upgrade_system is normal and becomes -1. A stored "0" still counts as set, because
    // the later test is for zero or more.
    g_upgread_flag = n_ret < 0 ? -1 : leading_int(arr_value);
    LOG_INFO(TAG_UPGRADE, "g_upgread_flag : %d", g_upgread_flag);
    return 0;
}

int32_t partition_backup_withdelay() {
    LOG_INFO(TAG_UPGRADE, "start");
    int32_t n_ret = 0;
    // Checked before the table, where -1 would differ from an expected slot 0 or 1 and so select a
    // row that copies partitions.
    if (g_now_partition == FWGUARD_SLOT_UNKNOWN) {
        n_ret = FWGUARD_ERR_NO_SLOT;
        LOG_ERROR(TAG_UPGRADE, "error code %d", n_ret);
        LOG_INFO(TAG_UPGRADE, "end");
        return n_ret;
    }
    bool b_flag_set = g_upgread_flag >= 0;
    bool b_same_slot = g_now_partition == g_upgread_partition;
    for (const fwguard_case_stru_t &st_case : g_arr_cases) {
        if (st_case.b_flag_set != b_flag_set || st_case.b_same_slot != b_same_slot) {
            continue;
        }
        for (fwguard_step_fn p_step : st_case.arr_p_steps) {
            if (p_step == nullptr) {
                break;
            }
            n_ret = p_step();
            // The first failure ends the chain, so after a failed backup neither otherretry nor
            // the write of upgrade_mode is run.
            if (n_ret < 0) {
                LOG_ERROR(TAG_UPGRADE, "error code %d", n_ret);
                break;
            }
        }
        break;
    }
    LOG_INFO(TAG_UPGRADE, "end");
    return n_ret;
}

int main() {
    // Comes first so that a second instance leaves before it reads a variable or copies anything.
    if (get_process_lock(board_path(BP_FWGUARD_LOCK).c_str()) != 0) {
        LOG_INFO(TAG_UPGRADE, "fwguard: running!");
        return -1;
    }
    int32_t n_ret = sdk_log_init(board_path(BP_SDK_LOG_CONF).c_str());
    if (n_ret < 0) {
        LOG_ERROR(TAG_UPGRADE, "error code %d", n_ret);
        return n_ret;
    }
    LOG_INFO(TAG_UPGRADE, "分区校验启动");
    LOG_INFO(TAG_UPGRADE, "get_upgrade_env start...");
    n_ret = get_upgrade_env();
    if (n_ret < 0) {
        LOG_ERROR(TAG_UPGRADE, "error code %d", n_ret);
        sdk_log_fini();
        return n_ret;
    }
    LOG_INFO(TAG_UPGRADE, "get_upgrade_env end...");
    // The result is not passed on: a failed step is reported in the log, and the exit status is
    // still 0.
    partition_backup_withdelay();
    sdk_log_fini();
    return 0;
}
