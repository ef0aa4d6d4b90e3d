// Configuration file of the SNMP agent, the trap settings and their MIB
// value functions, and the trap thread.
//
// The working file "/etc/snmp/snmp_config.conf" is restored at start from
// the user copy or the factory default. Only its "trap2sink" line is
// rewritten by the service; the trap community is the file's
// "trapcommunity", else the community of the trap2sink line, else "public".
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "snmp.h"

constexpr int32_t SNMP_CONF_ERR = -1003;
constexpr size_t TRAP_TARGET_MAX = 64;  // text, terminator included
constexpr int32_t TRAP_OID_MAX = 20;

typedef struct TRAPData_stru_t {
    char default_trap_ip[TRAP_TARGET_MAX];
    mib_oid_t trap_oid[TRAP_OID_MAX];
    uint8_t trap_oid_count;
    std::atomic<int32_t> trap_min_time;
    std::atomic<bool> trap_flag;
    uint8_t trap_model;
    std::string str_community;
} TRAPData;

extern TRAPData trapData;
// Guards default_trap_ip and str_community.
extern std::mutex g_trap_target_lock;

int snmp_conf_file_check();
int get_current_trap_target(char *p_text, size_t n_size);
int update_trap_target(const char *p_text);
// Community for traps from the working file ("public" when none is set).
std::string get_trap_community();

// Whether a text is a trap target: host name or IPv4 characters, then an
// optional ":" and port digits.
bool trap_target_valid(const char *p_text, size_t n_len);

int snmp_trap_ip(const void *p_in, size_t n_in_len, void *p_out, size_t *p_out_len);
int snmp_trap_ip_check(const void *p_in, size_t n_in_len);
int snmp_trap_period(const void *p_in, size_t n_in_len, void *p_out, size_t *p_out_len);
int snmp_trap_enable(const void *p_in, size_t n_in_len, void *p_out, size_t *p_out_len);
int snmp_trap_startime(const void *p_in, size_t n_in_len, void *p_out, size_t *p_out_len);

// The trap thread: never returns.
void trap_sender_loop();
void send_trap(const mib_oid_t &st_oid);
