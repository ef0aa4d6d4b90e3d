// fwguard: the boot-time A/B slot check. Runs once at boot: takes the process
// lock, finds the running slot from the boot-control tool's report, reads the
// upgrade variables and then does nothing, backs the running slot up over the
// other one, confirms an upgrade or repairs the other slot after a failed one.
//
// Owns the lock file, the three globals below and its own system-variable
// helpers (the board tool is run with fixed argument lists, never a shell).
#pragma once

#include <stddef.h>
#include <stdint.h>

#define FWGUARD_REPORT_SIZE 10240  // boot-control report text
#define FWGUARD_LINE_SIZE 2048     // one report line, with its terminator
#define FWGUARD_ENV_SIZE 255       // one system variable's value
#define FWGUARD_ENV_LINE_SIZE 254  // first answer line of the variable tool
#define FWGUARD_BACKUP_DELAY 500

#define FWGUARD_ERR_ENV (-81)     // system variable missing or tool failure
#define FWGUARD_ERR_NO_SLOT (-3)  // the report names no slot priority

#define FWGUARD_SLOT_A 0
#define FWGUARD_SLOT_B 1
#define FWGUARD_SLOT_UNKNOWN (-1)

// One slot's record as the boot-control tool reports it.
struct slot_info_stru_t {
    int32_t n_priority;
    int32_t n_tries_remaining;
    int32_t n_successful_boot;
};

extern int g_now_partition;      // running slot, -1 until known
extern int g_upgread_partition;  // `upgrade_mode`: the slot that should run
extern int g_upgread_flag;       // `upgrade_system`, -1 when absent; set when >= 0

// 0 when this process now holds the whole-file write lock on p_path, else -1.
int32_t get_process_lock(const char *p_path);
// Running slot (0 or 1), or FWGUARD_SLOT_UNKNOWN when the report gives no
// priority for either slot.
int32_t get_rootfs_pri();
// Fills the globals; 0, or -81 when `upgrade_mode` cannot be read.
int32_t get_upgrade_env();
// Decides and runs the backup steps; 0 or the first failing step's code.
int32_t partition_backup_withdelay();

// Runs p_argv (p_argv[0] is the program path, null-terminated list) and
// appends its standard output to p_text (n_size bytes, NUL-terminated) while
// whole lines fit. -1 when the program cannot be started, else 0.
int32_t cmd(const char *const *p_argv, char *p_text, size_t n_size);

// System variables through the board tool; 0 or -81. p_value holds
// FWGUARD_ENV_SIZE bytes.
int32_t get_sys_env(const char *p_key, char *p_value);
int32_t set_sys_env(const char *p_key, const char *p_value);
int32_t delete_sys_env(const char *p_key);

// Cuts p_text at its last line feed, then at its last carriage return.
void chomp(char *p_text);

// Forwards to the board HAL.
int32_t sdk_quor_partition_backup_withdelay(const char *p_partition, int32_t n_delay);
