/*
 * Keeps the agent's configuration file in place, serves the trap settings as MIB values and sends
 * the traps. A new target goes through the text check into the working file and its user copy, and
 * only then into trapData; the period and the enable flag are changed in trapData alone. The
 * sender loop polls those two atomics and hands the listed OIDs to send_trap, which reads the
 * current value through mibStorage and copies target and community under g_trap_target_lock. The
 * OID list and mibStorage are read here without a lock, so both must be filled before the loop
 * starts.
 */
#include "snmp_func.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "board_paths.h"
#include "control_manager.h"
// syslog.h (through net-snmp) has its own LOG_DEBUG and LOG_INFO.
#undef LOG_DEBUG
#undef LOG_INFO
#include "sdk_log.h"

// Zeroed at start: traps are off, the period is 0, and the target and the OID list are empty until
// they are filled.
TRAPData trapData{};
std::mutex g_trap_target_lock;

namespace {

const char *const TRAP_KEYWORD = "trap2sink";
const char *const COMMUNITY_KEYWORD = "trapcommunity";
const char *const DEFAULT_COMMUNITY = "public";
const char *const DEFAULT_TRAP_PORT = "162";
const char *const LEGACY_TMP_SUFFIX = ".tmp";
// Also the longest a change of the enable flag or the period waits, apart from sends in progress,
// before the loop sees it.
constexpr int32_t TRAP_TICK_MS = 500;

// Written once under g_start_time_once and constant afterwards, so later reads need no lock.
char garr_snmp_start_time[64] = {0};
std::once_flag g_start_time_once;

namespace fs = std::filesystem;

// A copy that a write cut short left empty counts as missing.
bool path_exists(const std::string &str_path) {
    struct stat st {};
    return ::stat(str_path.c_str(), &st) == 0 && st.st_size > 0;
}

// The copies hold the communities: replaced atomically, readable by the
// service only.
void copy_over(const std::string &str_from, const std::string &str_to) {
    // A failure is only logged, so callers carry on without knowing that the copy is missing or
    // old.
    int32_t n_ret = copy_file_replace(str_from, str_to, SECRET_FILE_MODE);
    if (n_ret != 0) LOG_ERROR("DEVICE", "copy %s: error code %d\n", str_to.c_str(), n_ret);
}

// A copy laid by an earlier build may be readable by all.
void keep_private(const std::string &str_path) {
    if (::chmod(str_path.c_str(), SECRET_FILE_MODE) != 0 && errno != ENOENT)
        LOG_ERROR("DEVICE", "chmod %s: %s\n", str_path.c_str(), std::strerror(errno));
}

void make_dirs(const std::string &str_dir) {
    // The error_code overload keeps a failure from throwing; a directory that is still missing
    // then shows up as an error of the copy that follows.
    std::error_code ec;
    fs::create_directories(str_dir, ec);
}

// Appends to the caller's vector with the line ends removed. False means that the file could not
// be opened; an empty file gives true and no lines.
bool read_lines(const std::string &str_path, std::vector<std::string> *p_lines) {
    std::ifstream in(str_path);
    if (!in) return false;
    std::string str_line;
    while (std::getline(in, str_line)) p_lines->push_back(str_line);
    return true;
}

// Words of a line after the first occurrence of the keyword.
std::vector<std::string> words_after(const std::string &str_line, const char *p_keyword) {
    std::vector<std::string> arr_words;
    size_t n_at = str_line.find(p_keyword);
    if (n_at == std::string::npos) return arr_words;
    std::istringstream in(str_line.substr(n_at + std::strlen(p_keyword)));
    std::string str_word;
    while (in >> str_word) arr_words.push_back(str_word);
    return arr_words;
}

// Whether a line is an active directive with that keyword.
bool is_directive(const std::string &str_line, const char *p_keyword) {
    // Compares the whole first word: leading blanks are allowed, while "#trap2sink" or "#
    // trap2sink" does not match, so lines commented out are passed over.
    std::istringstream in(str_line);
    std::string str_first;
    return (in >> str_first) && str_first == p_keyword;
}

std::string now_text() {
    char arr_time[64] = {0};
    time_t n_now = ::time(nullptr);
    struct tm st_tm {};
    ::localtime_r(&n_now, &st_tm);
    std::strftime(arr_time, sizeof(arr_time), "%Y-%m-%d %H:%M:%S", &st_tm);
    return arr_time;
}

}  // namespace

// Looks for a non-empty file in the order working copy, user copy, factory default, and fills the
// places before it from the one found. A result of 0 says that a source was found; whether a copy
// succeeded is seen only in the log.
int snmp_conf_file_check() {
    std::string str_work = board_path(BP_SNMP_CONF);
    std::string str_user = board_path(BP_SNMP_USER_CONF);
    std::string str_default = board_path(BP_SNMP_DEFAULT_CONF);
    // The name an earlier build wrote the working copy under before renaming it.
    std::remove((str_work + LEGACY_TMP_SUFFIX).c_str());
    // Done before the early returns below, so that files already in place get the private mode
    // too.
    keep_private(str_work);
    keep_private(str_user);
    if (path_exists(str_work)) {
        LOG_INFO("DEVICE", "%s already exists, nothing to do.\n", str_work.c_str());
        return 0;
    }
    if (path_exists(str_user)) {
        LOG_INFO("DEVICE", "Copying %s to %s...\n", str_user.c_str(), str_work.c_str());
        make_dirs(board_path(BP_SNMP_CONF_DIR));
        copy_over(str_user, str_work);
        return 0;
    }
    if (path_exists(str_default)) {
        LOG_INFO("DEVICE", "Copying %s to %s and %s...\n", str_default.c_str(), str_work.c_str(), str_user.c_str());
        make_dirs(board_path(BP_SNMP_CONF_DIR));
        make_dirs(board_path(BP_SNMP_USER_DIR));
        copy_over(str_default, str_work);
        // The user copy is laid as well, so the next restore finds it before the factory default.
        copy_over(str_default, str_user);
        return 0;
    }
    LOG_ERROR("DEVICE", "Error: %s not found in any location.\n", "snmp_config.conf");
    return SNMP_CONF_ERR;
}

// Gives the target of the first active trap2sink line, cut to n_size - 1 characters. A line with
// the keyword alone yields an empty text and still 0; no such line is an error.
int get_current_trap_target(char *p_text, size_t n_size) {
    if (p_text == nullptr || n_size == 0) return SNMP_CONF_ERR;
    std::vector<std::string> arr_lines;
    if (!read_lines(board_path(BP_SNMP_CONF), &arr_lines)) return SNMP_CONF_ERR;
    for (const std::string &str_line : arr_lines) {
        if (!is_directive(str_line, TRAP_KEYWORD)) continue;
        std::vector<std::string> arr_words = words_after(str_line, TRAP_KEYWORD);
        std::string str_target = arr_words.empty() ? std::string() : arr_words[0];
        std::snprintf(p_text, n_size, "%s", str_target.c_str());
        return 0;
    }
    return SNMP_CONF_ERR;
}

std::string get_trap_community() {
    std::vector<std::string> arr_lines;
    if (!read_lines(board_path(BP_SNMP_CONF), &arr_lines)) return DEFAULT_COMMUNITY;
    std::string str_sink_community;
    for (const std::string &str_line : arr_lines) {
        if (is_directive(str_line, COMMUNITY_KEYWORD)) {
            std::vector<std::string> arr_words = words_after(str_line, COMMUNITY_KEYWORD);
            if (!arr_words.empty()) return arr_words[0];
        }
        if (str_sink_community.empty() && is_directive(str_line, TRAP_KEYWORD)) {
            std::vector<std::string> arr_words = words_after(str_line, TRAP_KEYWORD);
            if (arr_words.size() > 1) str_sink_community = arr_words[1];
        }
    }
    return str_sink_community.empty() ? std::string(DEFAULT_COMMUNITY) : str_sink_community;
}

// Reads, edits and rewrites the whole file without locking; snmp_trap_ip calls it with
// g_trap_target_lock held, which keeps two updates from overwriting each other. The text goes into
// the line as it is, so it must have passed trap_target_valid.
int update_trap_target(const char *p_text) {
    if (p_text == nullptr) return SNMP_CONF_ERR;
    std::string str_work = board_path(BP_SNMP_CONF);
    std::vector<std::string> arr_lines;
    if (!read_lines(str_work, &arr_lines)) return SNMP_CONF_ERR;
    bool b_replaced = false;
    for (std::string &str_line : arr_lines) {
        if (!is_directive(str_line, TRAP_KEYWORD)) continue;
        // The line's community (when it names one) stays.
        std::vector<std::string> arr_words = words_after(str_line, TRAP_KEYWORD);
        str_line = std::string(TRAP_KEYWORD) + " " + p_text;
        for (size_t n = 1; n < arr_words.size(); ++n) str_line += " " + arr_words[n];
        b_replaced = true;
        // Only the first active line is changed, the same one that get_current_trap_target reads.
        break;
    }
    if (!b_replaced) arr_lines.push_back(std::string(TRAP_KEYWORD) + " " + p_text);

    // Both copies are replaced atomically: each is whole, old or new.
    std::string str_text;
    for (const std::string &str_line : arr_lines) str_text += str_line + '\n';
    // The working copy decides the result. When it cannot be replaced the user copy is left alone,
    // so the two do not drift apart.
    if (replace_file_atomic(str_work, str_text.data(), str_text.size(), SECRET_FILE_MODE) != 0) return SNMP_CONF_ERR;
    make_dirs(board_path(BP_SNMP_USER_DIR));
    copy_over(str_work, board_path(BP_SNMP_USER_CONF));
    return 0;
}

bool trap_target_valid(const char *p_text, size_t n_len) {
    if (p_text == nullptr || n_len == 0) return false;
    // An index equal to n_len stands for "no colon seen yet".
    size_t n_colon = n_len;
    for (size_t n = 0; n < n_len; ++n) {
        unsigned char c = static_cast<unsigned char>(p_text[n]);
        if (c == ':') {
            if (n_colon != n_len) return false;  // one colon at most
            n_colon = n;
            continue;
        }
        bool b_port = n_colon != n_len;
        // Blanks, line breaks and zero bytes are refused in both parts, so the text stays one word
        // of its configuration line and its length equals its strlen.
        if (b_port ? !std::isdigit(c) : !(std::isalnum(c) || c == '.' || c == '-')) return false;
    }
    if (n_colon == 0) return false;  // no host
    if (n_colon == n_len) return true;
    size_t n_digits = n_len - n_colon - 1;
    if (n_digits == 0 || n_digits > 5) return false;
    unsigned long n_port = std::strtoul(std::string(p_text + n_colon + 1, n_digits).c_str(), nullptr, 10);
    return n_port >= 1 && n_port <= 65535;
}

int snmp_trap_ip_check(const void *p_in, size_t n_in_len) {
    // 0 or 1 byte: accepted and ignored.
    if (p_in == nullptr || n_in_len <= 1) return 0;
    // The longest text accepted is 63 bytes, which leaves room for the terminator in
    // default_trap_ip.
    if (n_in_len >= TRAP_TARGET_MAX) {
        LOG_ERROR("DEVICE", "snmp_trap_ip: input data length exceeds maximum allowed length\n");
        return SNMP_ERR_WRONGLENGTH;
    }
    if (!trap_target_valid(static_cast<const char *>(p_in), n_in_len)) {
        LOG_ERROR("DEVICE", "snmp_trap_ip: not a host[:port] target\n");
        return SNMP_ERR_WRONGVALUE;
    }
    return 0;
}

int snmp_trap_ip(const void *p_in, size_t n_in_len, void *p_out, size_t *p_out_len) {
    if (p_in != nullptr && n_in_len > 1) {
        int n_err = snmp_trap_ip_check(p_in, n_in_len);
        if (n_err != 0) return n_err;
        // The input comes with a length and need not be terminated, so it is copied before it is
        // used as a C string.
        std::string str_target(static_cast<const char *>(p_in), n_in_len);
        LOG_DEBUG("DEVICE", "p_indata %s %zu\n", str_target.c_str(), n_in_len);
        // Held over the file and the memory update, so that both end with the same target when two
        // writes meet.
        std::lock_guard<std::mutex> guard(g_trap_target_lock);
        // The file first: when it cannot be written, the old target stays.
        if (update_trap_target(str_target.c_str()) != 0) {
            LOG_ERROR("DEVICE", "trap target not written to %s\n", board_path(BP_SNMP_CONF).c_str());
            return SNMP_ERR_GENERR;
        }
        // Clearing the whole buffer first supplies the terminator and removes the tail of a longer
        // old target.
        std::memset(trapData.default_trap_ip, 0, sizeof(trapData.default_trap_ip));
        std::memcpy(trapData.default_trap_ip, str_target.data(), str_target.size());
        LOG_DEBUG("DEVICE", "Updated trap target success then reload func \n");
        return 0;
    }
    if (p_out != nullptr && p_out_len != nullptr) {
        std::lock_guard<std::mutex> guard(g_trap_target_lock);
        size_t n_len = std::strlen(trapData.default_trap_ip);
        std::memcpy(p_out, trapData.default_trap_ip, n_len);
        *p_out_len = n_len;
    }
    return 0;
}

int snmp_trap_period(const void *p_in, size_t n_in_len, void *p_out, size_t *p_out_len) {
    if (p_in != nullptr && n_in_len == 1) {
        int32_t n_value = 0;
        std::memcpy(&n_value, p_in, sizeof(n_value));
        // The unit is minutes: trap_sender_loop multiplies by 60 and reads the value anew on each
        // tick, so a change needs no restart.
        trapData.trap_min_time.store(n_value);
    } else if (p_out != nullptr && p_out_len != nullptr) {
        int32_t n_value = trapData.trap_min_time.load();
        std::memcpy(p_out, &n_value, sizeof(n_value));
        *p_out_len = sizeof(n_value);
    }
    return 0;
}

int snmp_trap_enable(const void *p_in, size_t n_in_len, void *p_out, size_t *p_out_len) {
    if (p_in != nullptr && n_in_len == 1) {
        int32_t n_value = 0;
        std::memcpy(&n_value, p_in, sizeof(n_value));
        // 1 switches traps on and any other value switches them off. A read gives 1 or 2, so a
        // written 3 reads back as 2.
        trapData.trap_flag.store(n_value == 1);
    } else if (p_out != nullptr && p_out_len != nullptr) {
        int32_t n_value = trapData.trap_flag.load() ? 1 : 2;
        std::memcpy(p_out, &n_value, sizeof(n_value));
        *p_out_len = sizeof(n_value);
    }
    return 0;
}

int snmp_trap_startime(const void *p_in, size_t n_in_len, void *p_out, size_t *p_out_len) {
    (void)p_in;
    (void)n_in_len;
    if (p_out == nullptr || p_out_len == nullptr) return 0;
    // The first read with an output buffer fixes the text; later reads return the same one.
    std::call_once(g_start_time_once, [] {
        std::snprintf(garr_snmp_start_time, sizeof(garr_snmp_start_time), "%s", now_text().c_str());
    });
    size_t n_len = std::strlen(garr_snmp_start_time);
    std::memcpy(p_out, garr_snmp_start_time, n_len);
    *p_out_len = n_len;
    return 0;
}

void send_trap(const mib_oid_t &st_oid) {
    auto it = mibStorage.find(st_oid);
    if (it == mibStorage.end()) {
        LOG_ERROR("DEVICE", "snmp_trap_loop: no such oid\n");
        return;
    }
    // Zeroed and of the size the value functions expect for their output.
    uint8_t arr_value[SNMP_WORK_BUF_LEN] = {0};
    size_t n_len = 0;
    if (it->second.get_value(arr_value, &n_len) != 0) {
        LOG_ERROR("DEVICE", "snmp_trap_loop: get value failed\n");
        return;
    }
    std::string str_target;
    std::string str_community;
    {
        // Copies are taken so that the lock is not held during the network calls, where a SET of
        // the target would have to wait for it.
        std::lock_guard<std::mutex> guard(g_trap_target_lock);
        str_target = trapData.default_trap_ip;
        str_community = trapData.str_community.empty() ? DEFAULT_COMMUNITY : trapData.str_community;
    }
    // A target without a port goes to the trap port.
    if (str_target.find(':') == std::string::npos) str_target += std::string(":") + DEFAULT_TRAP_PORT;

    // A session of its own (not in the library's session list, which the
    // agent thread walks).
    netsnmp_session st_session;
    snmp_sess_init(&st_session);
    st_session.version = SNMP_VERSION_2c;
    // The session points into the two local strings, so they must stay alive and unchanged until
    // it is opened.
    st_session.community = reinterpret_cast<u_char *>(const_cast<char *>(str_community.c_str()));
    st_session.community_len = str_community.size();
    st_session.peername = const_cast<char *>(str_target.c_str());
    void *p_handle = snmp_sess_open(&st_session);
    if (p_handle == nullptr) {
        snmp_sess_perror("snmp_open", &st_session);
        LOG_ERROR("DEVICE", "snmp_open %s failed\n", str_target.c_str());
        return;
    }
    netsnmp_pdu *p_pdu = snmp_pdu_create(SNMP_MSG_TRAP2);
    static const oid arr_uptime_oid[] = {1, 3, 6, 1, 2, 1, 1, 3, 0};
    static const oid arr_trap_oid[] = {1, 3, 6, 1, 6, 3, 1, 1, 4, 1, 0};
    // The library's oid type may differ in width from the uint64_t of mib_oid_t, so the parts are
    // converted one by one.
    std::vector<oid> arr_object(st_oid.begin(), st_oid.end());
    u_long n_uptime = static_cast<u_long>(get_uptime());
    // An SNMPv2 trap must begin with sysUpTime.0 and then snmpTrapOID.0; the order of these calls
    // is the order in the message. The object's own OID serves as the trap's identity, and the
    // object follows with its value.
    snmp_varlist_add_variable(&p_pdu->variables, arr_uptime_oid, OID_LENGTH(arr_uptime_oid), ASN_TIMETICKS,
                              &n_uptime, sizeof(n_uptime));
    snmp_varlist_add_variable(&p_pdu->variables, arr_trap_oid, OID_LENGTH(arr_trap_oid), ASN_OBJECT_ID,
                              arr_object.data(), arr_object.size() * sizeof(oid));
    snmp_varlist_add_variable(&p_pdu->variables, arr_object.data(), arr_object.size(),
                              static_cast<u_char>(it->second.back_type), arr_value, n_len);
    // On success the library takes over the PDU and frees it; on 0 it still belongs to this
    // function and is freed below.
    if (snmp_sess_send(p_handle, p_pdu) == 0) {
        int n_liberr = 0;
        int n_snmperr = 0;
        char *p_err = nullptr;
        snmp_sess_error(p_handle, &n_liberr, &n_snmperr, &p_err);
        LOG_ERROR("DEVICE", "snmp_send: %s\n", p_err != nullptr ? p_err : "");
        SNMP_FREE(p_err);
        snmp_free_pdu(p_pdu);
    } else {
        std::string str_value = it->second.back_type == ASN_OCTET_STR
                                    ? std::string(reinterpret_cast<const char *>(arr_value), n_len)
                                    : std::to_string(*reinterpret_cast<const int32_t *>(arr_value));
        LOG_INFO("DEVICE", "Trap sent to %s, value = %s\n", str_target.c_str(), str_value.c_str());
    }
    snmp_sess_close(p_handle);
}

void trap_sender_loop() {
    using clock = std::chrono::steady_clock;
    // Lets the first pass with traps enabled send at once, whatever the period, since t_last means
    // nothing before then.
    bool b_sent = false;
    clock::time_point t_last{};
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(TRAP_TICK_MS));
        if (!trapData.trap_flag.load()) continue;
        clock::time_point t_now = clock::now();
        // Widened before the multiplication, so a large period cannot overflow 32 bits.
        int64_t n_period_s = static_cast<int64_t>(trapData.trap_min_time.load()) * 60;
        int64_t n_since_s = std::chrono::duration_cast<std::chrono::seconds>(t_now - t_last).count();
        // A period of 2 gives 120 s; 119.9 s since the last round counts as 119 and waits for a
        // later tick. Switching traps off and on again does not reset this wait.
        if (b_sent && n_since_s < n_period_s) continue;
        for (uint8_t n = 0; n < trapData.trap_oid_count && n < TRAP_OID_MAX; ++n) send_trap(trapData.trap_oid[n]);
        // The time taken before the sends is kept, so slow sends do not lengthen the period.
        t_last = t_now;
        b_sent = true;
    }
}
