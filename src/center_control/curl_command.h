// Replay of curl command lines that come from outside the service (an HTTP
// send of a client, an HTTP action of a rule, an event of a user-defined
// device), held as the Base64 text of the line.
//
// A line is never given to a shell. It is split into words (blanks separate
// words, quotes group and are dropped), its first word must be "curl", and
// every option must be on a short allow-list: the method, headers, inline
// data (never "@file"), the user, time-outs, silent and verbose. Anything
// else (output files, uploads, cookies, configuration files, other
// protocols' options) refuses the line with CURL_CMD_REFUSED. The program
// runs from a fixed path with a fixed argument vector, ignores curl's
// configuration file, may speak plain http only (also on redirects), writes
// its output nowhere, and gets a bounded run time when the line sets none
// (and at most CURL_CMD_MAX_TIME_S when it sets one).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr int32_t CURL_CMD_OK = 0;
constexpr int32_t CURL_CMD_REFUSED = -2;   // not a usable curl line
constexpr int32_t CURL_CMD_FAILED = -4007;  // curl failed, or ran out of time
// Run time given to a line that sets no --max-time of its own.
constexpr uint32_t CURL_CMD_DEFAULT_TIMEOUT_S = 20;
// Longest --max-time or --connect-timeout a line gets; a larger value is
// taken as this one.
constexpr uint32_t CURL_CMD_MAX_TIME_S = 60;

// Standard Base64 (RFC 4648 alphabet, "=" padding optional; blanks and line
// ends are skipped). False when another character stands in the text.
bool curl_base64_decode(const std::string &str_in, std::string *p_out);

// Points the line's first "http://" URL at str_ip:str_port: the host, and
// the ":port" behind it when present, are replaced; the path stays.
// CURL_CMD_REFUSED when there is no "http://", or the host or the port runs
// to the end of the text.
int32_t curl_command_retarget(const std::string &str_cmd, const std::string &str_ip, const std::string &str_port,
                              std::string *p_out);

// The words of a line: line ends removed, blanks separate words, single or
// double quotes group characters into a word and are dropped.
std::vector<std::string> curl_command_words(const std::string &str_cmd);

// Checks a line and builds the argument vector that runs it (time-outs above
// CURL_CMD_MAX_TIME_S given as that); the run time (seconds) through
// p_timeout_s. CURL_CMD_OK or CURL_CMD_REFUSED.
int32_t curl_command_argv(const std::string &str_cmd, uint32_t n_default_timeout_s,
                          std::vector<std::string> *p_argv, double *p_timeout_s);

// Checks and runs a line and waits for curl: CURL_CMD_OK when it ended with
// status 0, CURL_CMD_REFUSED, or CURL_CMD_FAILED (it could not start, ended
// with another status, or outlived its run time and was killed).
int32_t curl_command_run(const std::string &str_cmd, uint32_t n_default_timeout_s = CURL_CMD_DEFAULT_TIMEOUT_S);
