/*
 * Runs a curl command given as text without a shell, after checking it against a list of permitted
 * options. curl_command_run calls curl_command_argv, which splits the text into words, checks and
 * rewrites them, and puts fixed limits in front; the result is spawned and waited for under a
 * deadline. curl_command_retarget can point the text at another host beforehand, and
 * curl_base64_decode is independent of the rest. A refusal happens before a process is started, so
 * CURL_CMD_REFUSED means nothing was sent.
 */
#include "curl_command.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "board_paths.h"
#include "sdk_log.h"

extern char **environ;

namespace {

constexpr const char *CURL_LOG_TAG = "CURL";
// A killed run still needs a moment after curl's own limit to end by itself.
constexpr double CURL_WAIT_GRACE_S = 3.0;
// Sets how late the end of the child or the deadline may be noticed, apart from scheduling delays.
constexpr int32_t CURL_POLL_MS = 5;

// What an option of the allow-list takes.
typedef enum curl_option_kind_e {
    CURL_OPT_FLAG = 0,     // no value
    CURL_OPT_VALUE = 1,    // any value
    CURL_OPT_INLINE = 2,   // a value that must not name a file ("@...")
    CURL_OPT_SECONDS = 3,  // a number of seconds
    CURL_OPT_MAX_TIME = 4, // the same, and the line then bounds its own run
} curl_option_kind_e;

typedef struct curl_option_stru_t {
    const char *p_long;
    char n_short;  // 0: none
    curl_option_kind_e e_kind;
} curl_option_t;

// An option missing from this table makes the whole command fail. The kind matters as much as the
// name: curl reads a file when a --data or --header value starts with "@", so those rows are
// CURL_OPT_INLINE.
const curl_option_t g_curl_options[] = {
    {"--request", 'X', CURL_OPT_VALUE},
    {"--header", 'H', CURL_OPT_INLINE},
    {"--data", 'd', CURL_OPT_INLINE},
    {"--data-raw", 0, CURL_OPT_INLINE},
    {"--data-binary", 0, CURL_OPT_INLINE},
    {"--data-ascii", 0, CURL_OPT_INLINE},
    {"--user", 'u', CURL_OPT_VALUE},
    {"--max-time", 'm', CURL_OPT_MAX_TIME},
    {"--connect-timeout", 0, CURL_OPT_SECONDS},
    {"--silent", 's', CURL_OPT_FLAG},
    {"--show-error", 'S', CURL_OPT_FLAG},
    {"--verbose", 'v', CURL_OPT_FLAG},
};

// The whole word must match, so the "--max-time=5" form and shortened long names are refused.
const curl_option_t *find_long(const std::string &str_word) {
    for (const curl_option_t &st_opt : g_curl_options) {
        if (str_word == st_opt.p_long)
            return &st_opt;
    }
    return nullptr;
}

const curl_option_t *find_short(char n_letter) {
    for (const curl_option_t &st_opt : g_curl_options) {
        // The zero test keeps rows without a short form from matching a zero letter.
        if (st_opt.n_short != 0 && st_opt.n_short == n_letter)
            return &st_opt;
    }
    return nullptr;
}

bool seconds_value(const std::string &str_value, double *p_seconds) {
    // The character filter keeps out signs, exponents, hex, "inf" and "nan", which strtod would
    // accept.
    if (str_value.empty() || str_value.find_first_not_of("0123456789.") != std::string::npos)
        return false;
    char *p_end = nullptr;
    double n_value = std::strtod(str_value.c_str(), &p_end);
    // Catches what the filter lets through: "1.2.3" stops at the second dot, and "." converts
    // nothing, so both are refused.
    if (p_end == nullptr || *p_end != '\0')
        return false;
    *p_seconds = n_value;
    return true;
}

// A number of seconds above the cap becomes the cap, in the text curl gets.
bool seconds_capped(std::string *p_value, double *p_seconds) {
    if (!seconds_value(*p_value, p_seconds))
        return false;
    // The text is rewritten together with the number, so curl and wait_bounded work from the same
    // limit.
    if (*p_seconds > CURL_CMD_MAX_TIME_S) {
        *p_seconds = CURL_CMD_MAX_TIME_S;
        *p_value = std::to_string(CURL_CMD_MAX_TIME_S);
    }
    return true;
}

// Whether the value suits the option (time-outs capped in place); a
// max-time value also lands in *p_max_time.
bool value_allowed(const curl_option_t &st_opt, std::string *p_value, double *p_max_time) {
    double n_seconds = 0;
    switch (st_opt.e_kind) {
        case CURL_OPT_INLINE:
            // An empty value is accepted; the test guards the [0] access and the "@" rule concerns
            // the first character alone.
            return p_value->empty() || (*p_value)[0] != '@';
        case CURL_OPT_SECONDS:
            return seconds_capped(p_value, &n_seconds);
        case CURL_OPT_MAX_TIME:
            if (!seconds_capped(p_value, &n_seconds))
                return false;
            *p_max_time = n_seconds;
            return true;
        // CURL_OPT_VALUE lands here and takes any text. Flags are handled by the caller before
        // this point.
        default:
            return true;
    }
}

// Gives the 6-bit value of a base64 character: "A" is 0, "a" 26, "0" 52. "=" gives -1, so the
// decoder has to deal with padding before calling this.
int8_t base64_value(unsigned char n_c) {
    if (n_c >= 'A' && n_c <= 'Z')
        return static_cast<int8_t>(n_c - 'A');
    if (n_c >= 'a' && n_c <= 'z')
        return static_cast<int8_t>(n_c - 'a' + 26);
    if (n_c >= '0' && n_c <= '9')
        return static_cast<int8_t>(n_c - '0' + 52);
    if (n_c == '+')
        return 62;
    if (n_c == '/')
        return 63;
    return -1;
}

// Waits for the child until the deadline; its exit status, or -1 when it
// had to be killed or did not end normally.
int32_t wait_bounded(pid_t n_pid, double n_limit_s) {
    // The steady clock is used because a change of the system time must not shorten or stretch the
    // wait.
    auto t_deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(n_limit_s);
    for (;;) {
        int n_status = 0;
        pid_t n_done = ::waitpid(n_pid, &n_status, WNOHANG);
        // WNOHANG returns 0 while the child runs, so a match means it has ended and been reaped.
        // Death by a signal gives -1, not an exit status.
        if (n_done == n_pid)
            return WIFEXITED(n_status) ? WEXITSTATUS(n_status) : -1;
        if (n_done < 0 && errno != EINTR)
            return -1;
        if (std::chrono::steady_clock::now() >= t_deadline) {
            ::kill(n_pid, SIGKILL);
            // The blocking wait after SIGKILL collects the child, which would otherwise stay as a
            // zombie; an interrupted wait is repeated.
            while (::waitpid(n_pid, &n_status, 0) < 0 && errno == EINTR) {
            }
            LOG_ERROR(CURL_LOG_TAG, "curl outlived %.1f s, killed", n_limit_s);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(CURL_POLL_MS));
    }
}

}  // namespace

bool curl_base64_decode(const std::string &str_in, std::string *p_out) {
    // Cleared first, so the output never mixes with earlier content. On a false return it may hold
    // the bytes decoded up to the bad character.
    p_out->clear();
    uint32_t n_bits = 0;
    int32_t n_count = 0;
    bool b_padding = false;
    for (unsigned char n_c : str_in) {
        if (n_c == ' ' || n_c == '\t' || n_c == '\r' || n_c == '\n')
            continue;
        if (n_c == '=') {
            b_padding = true;
            continue;
        }
        int8_t n_value = base64_value(n_c);
        // Once "=" has been seen, another data character makes the input invalid; more "=" or
        // white space is accepted.
        if (n_value < 0 || b_padding)
            return false;
        // Bits gather until 8 are there. For "TWE=", 19 and 22 make 1238 with 12 bits: 1238 >> 4
        // is 77, "M", leaving 4. Adding 4 makes 10 bits and gives 97, "a"; the last 2 bits are
        // dropped. Older bits shifted out of the top are already used, and the 0xFF mask hides the
        // rest.
        n_bits = (n_bits << 6) | static_cast<uint32_t>(n_value);
        n_count += 6;
        if (n_count >= 8) {
            n_count -= 8;
            p_out->push_back(static_cast<char>((n_bits >> n_count) & 0xFF));
        }
    }
    return true;
}

int32_t curl_command_retarget(const std::string &str_cmd, const std::string &str_ip, const std::string &str_port,
                              std::string *p_out) {
    static const std::string s_scheme = "http://";
    size_t n_host = str_cmd.find(s_scheme);
    if (n_host == std::string::npos)
        return CURL_CMD_REFUSED;
    n_host += s_scheme.size();
    size_t n_end = str_cmd.find_first_of(":/ '\"", n_host);
    if (n_end == std::string::npos)
        return CURL_CMD_REFUSED;
    if (str_cmd[n_end] == ':') {
        n_end = str_cmd.find_first_not_of("0123456789", n_end + 1);
        if (n_end == std::string::npos)
            return CURL_CMD_REFUSED;
    }
    *p_out = str_cmd.substr(0, n_host) + str_ip + ":" + str_port + str_cmd.substr(n_end);
    return CURL_CMD_OK;
}

std::vector<std::string> curl_command_words(const std::string &str_cmd) {
    std::vector<std::string> arr_words;
    std::string str_word;
    bool b_in_word = false;
    char n_quote = 0;
    for (char n_c : str_cmd) {
        // Line breaks vanish even inside quotes and do not separate words, so "a", a line break
        // and "b" give the word "ab".
        if (n_c == '\n' || n_c == '\r')
            continue;
        // Inside quotes the other quote character and blanks are ordinary text. There is no
        // backslash escape, and an unclosed quote runs to the end of the command.
        if (n_quote != 0) {
            if (n_c == n_quote)
                n_quote = 0;
            else
                str_word += n_c;
        } else if (n_c == '\'' || n_c == '"') {
            n_quote = n_c;
            // Marks the word as begun even if nothing follows, so '' yields an empty argument
            // instead of disappearing.
            b_in_word = true;
        } else if (n_c == ' ' || n_c == '\t') {
            if (b_in_word)
                arr_words.push_back(str_word);
            str_word.clear();
            b_in_word = false;
        } else {
            str_word += n_c;
            b_in_word = true;
        }
    }
    if (b_in_word)
        arr_words.push_back(str_word);
    return arr_words;
}

int32_t curl_command_argv(const std::string &str_cmd, uint32_t n_default_timeout_s,
                          std::vector<std::string> *p_argv, double *p_timeout_s) {
    std::vector<std::string> arr_words = curl_command_words(str_cmd);
    if (arr_words.empty() || arr_words[0] != "curl") {
        LOG_ERROR(CURL_LOG_TAG, "not a curl command");
        return CURL_CMD_REFUSED;
    }
    std::vector<std::string> arr_user;
    // -1 means that the command sets no limit of its own. A repeated max-time overwrites the
    // earlier one, as it does in curl.
    double n_max_time = -1;
    for (size_t n_i = 1; n_i < arr_words.size(); ++n_i) {
        const std::string &str_word = arr_words[n_i];
        if (str_word.empty() || str_word[0] != '-') {
            arr_user.push_back(str_word);  // a URL; the protocol limit below governs it
            continue;
        }
        const curl_option_t *p_opt = nullptr;
        std::string str_value;
        bool b_has_value = false;
        // A lone "-" or "--" fits neither branch, leaves p_opt null and is refused.
        if (str_word.size() > 2 && str_word[1] == '-') {
            p_opt = find_long(str_word);
        } else if (str_word.size() >= 2 && str_word[1] != '-') {
            p_opt = find_short(str_word[1]);
            if (p_opt != nullptr && str_word.size() > 2) {
                if (p_opt->e_kind != CURL_OPT_FLAG) {
                    str_value = str_word.substr(2);  // "-XPOST"
                    b_has_value = true;
                } else {
                    // "-sS": every letter a flag of the list
                    for (size_t n_at = 2; n_at < str_word.size() && p_opt != nullptr; ++n_at) {
                        const curl_option_t *p_next = find_short(str_word[n_at]);
                        // A letter that takes a value cannot be joined to flags: "-sS" passes,
                        // while "-sXPOST" is refused and has to be written "-s -XPOST".
                        if (p_next == nullptr || p_next->e_kind != CURL_OPT_FLAG)
                            p_opt = nullptr;
                    }
                }
            }
        }
        if (p_opt == nullptr) {
            LOG_ERROR(CURL_LOG_TAG, "option not allowed: %s", str_word.c_str());
            return CURL_CMD_REFUSED;
        }
        if (p_opt->e_kind == CURL_OPT_FLAG) {
            arr_user.push_back(str_word);
            continue;
        }
        if (!b_has_value) {
            if (n_i + 1 >= arr_words.size()) {
                LOG_ERROR(CURL_LOG_TAG, "option without value: %s", str_word.c_str());
                return CURL_CMD_REFUSED;
            }
            // The next word is consumed as the value even if it starts with "-", and the increment
            // keeps the loop from checking it as an option.
            str_value = arr_words[++n_i];
        }
        if (!value_allowed(*p_opt, &str_value, &n_max_time)) {
            LOG_ERROR(CURL_LOG_TAG, "value not allowed for %s", p_opt->p_long);
            return CURL_CMD_REFUSED;
        }
        // Given in its long form, its value as the next argument, which curl
        // never reads as an option.
        arr_user.push_back(p_opt->p_long);
        arr_user.push_back(str_value);
    }

    // -q first: no configuration file; plain http only, redirects included.
    p_argv->assign({BP_CURL_PROGRAM, "-q", "--proto", "=http", "--proto-redir", "=http"});
    // Adding the default here means that curl gets a time limit in either case, with the same
    // number handed back for the wait.
    if (n_max_time < 0) {
        n_max_time = n_default_timeout_s;
        p_argv->push_back("--max-time");
        p_argv->push_back(std::to_string(n_default_timeout_s));
    }
    // The command's own words come after the fixed options, so -q stays first, where curl requires
    // it.
    p_argv->insert(p_argv->end(), arr_user.begin(), arr_user.end());
    *p_timeout_s = n_max_time;
    return CURL_CMD_OK;
}

int32_t curl_command_run(const std::string &str_cmd, uint32_t n_default_timeout_s) {
    std::vector<std::string> arr_args;
    double n_timeout_s = 0;
    int32_t n_ret = curl_command_argv(str_cmd, n_default_timeout_s, &arr_args, &n_timeout_s);
    if (n_ret != CURL_CMD_OK)
        return n_ret;

    std::vector<char *> arr_argv;
    // The pointers refer into arr_args, so that vector must stay alive and unchanged until the
    // spawn has returned.
    for (std::string &str_arg : arr_args)
        arr_argv.push_back(&str_arg[0]);
    arr_argv.push_back(nullptr);
    posix_spawn_file_actions_t st_actions;
    posix_spawn_file_actions_init(&st_actions);
    // With the three standard streams on /dev/null, curl cannot read from or print to this
    // process's streams; the exit status is the one result that comes back.
    posix_spawn_file_actions_addopen(&st_actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&st_actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&st_actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t n_pid = -1;
    // posix_spawn does not search PATH, so the first argument has to be a usable path. It returns
    // the error number itself and does not signal failure with -1.
    int n_err = ::posix_spawn(&n_pid, arr_argv[0], &st_actions, nullptr, arr_argv.data(), environ);
    posix_spawn_file_actions_destroy(&st_actions);
    if (n_err != 0) {
        LOG_ERROR(CURL_LOG_TAG, "system error:%d", -1);
        return CURL_CMD_FAILED;
    }
    // With a limit of 10 s the child is killed after 13 s, which lets curl's own time-out end the
    // run first.
    int32_t n_status = wait_bounded(n_pid, n_timeout_s + CURL_WAIT_GRACE_S);
    // An HTTP error reply still counts as success here: curl exits with 0 for it unless --fail is
    // given, and that option is not in the list.
    if (n_status != 0) {
        LOG_ERROR(CURL_LOG_TAG, "system error:%d", n_status);
        return CURL_CMD_FAILED;
    }
    return CURL_CMD_OK;
}
