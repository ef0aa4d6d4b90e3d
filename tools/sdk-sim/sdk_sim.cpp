// sdk-sim: a stand-in for the board's device-SDK service, for the tests and
// ./run.sh. It listens on the link's unix socket under BOARD_ROOT, takes the
// service's five connections, answers requests per tag and sends reports.
//
//   sdk-sim [--builtin-board] [--scenario FILE] [--control PATH] [--record PATH] [--log-frames]
//
// --builtin-board  answer with a believable board (node, sub-cards, ports)
// --scenario FILE  control lines run at start (blank lines and '#' skipped)
// --control PATH   unix socket taking control lines, one reply line each
// --record PATH    one JSON line per frame received and per connection event
// --log-frames     one line on standard output, as it happens, per frame for
//                  a serial port or a network link (the port or link and the
//                  bytes in hex) and per answer of its scripted device
//
// Control lines (tags and numbers in decimal or 0x hex; replies "ok ..." or
// "err ..."):
//   rule TAG [err=N] [delay=MS] [data=HEX] [echo=1] [silent=1] [close=1]
//            [split=N] [gap=MS] [stale=1] [slot=N] [then=TAG [then_data=HEX]]
//                                             how to answer requests of TAG
//                                             (slot=N: only those whose card
//                                             index names slot N; then=TAG:
//                                             a report of TAG right after
//                                             each answer)
//   clear                                     forget every rule
//   report TAG [data=HEX] [count=N] [join=1] [split=N] [gap=MS] [hb=1]
//                                             send reports on the report channel
//   raw CH HEX                                write bytes as they are
//   close CH                                  close a channel now
//   reset CH                                  stop reading CH, close it once
//                                             a frame waits unread (the service
//                                             then reads ECONNRESET)
//   stall CH                                  stop reading CH and keep it open
//                                             until the service hangs up (its
//                                             sends then fill the socket)
//   module uart=S:C|uart=any|net=ID|net=any [req=HEX [prefix=1]] [reply=HEX]
//          [silent=1] [delay=MS]              a scripted device on a serial port
//                                             or a network connection: answers
//                                             the command frames sent to it
//                                             with data reports (sim_device.h)
//   module KEY when=HEX reply=HEX             the same as req=HEX reply=HEX
//   module clear                              forget every scripted device
//   status                                    "ok S0 S1 S2 S3 S4", 1 connected
//   count TAG [data=HEX]                      "ok N": requests of TAG received
//                                             (with data=HEX: those whose data
//                                             holds the bytes, counted from the
//                                             first such count)
//   ping                                      "ok"
//
// A rule answers with its error code and data (echo=1: the request's data),
// after delay ms, in split writes gap ms apart; stale=1 puts a frame with
// another label before the answer in the same write; silent=1 never answers;
// close=1 closes the channel instead of answering. Without a rule the board
// answers (--builtin-board) or an empty answer with error 0 goes back.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "board_paths.h"
#include "sim_board.h"
#include "sim_device.h"
#include "sim_frame.h"

namespace {

constexpr int CHANNELS = 5;
constexpr uint32_t CODE_HEARTBEAT = 0x30001;
constexpr uint32_t CODE_SET_MAIN = 0x30003;
constexpr uint32_t CODE_SET_REPORT = 0x30004;

struct channel_stru_t {
    int n_fd = -1;
    uint32_t n_gen = 0;  // names the connection; new on every connect and close
    bool b_reset = false;
    bool b_stalled = false;
    std::string str_in;
};

struct rule_stru_t {
    int16_t n_err = 0;
    int64_t n_delay_ms = 0;
    std::string str_data;
    bool b_echo = false;
    bool b_silent = false;
    bool b_close = false;
    int n_split = 1;
    int64_t n_gap_ms = 0;
    bool b_stale = false;
    int64_t n_then_tag = 0;  // report sent right after the answer (0: none)
    std::string str_then_data;
};

// One message to write later, in pieces gap ms apart. Once its first piece
// is out it holds its channel, so no other message lands inside it.
struct pending_stru_t {
    uint64_t n_id;
    int64_t n_due_ms;
    int n_ch;
    uint32_t n_gen;
    std::vector<std::string> arr_pieces;
    size_t n_next = 0;
    int64_t n_gap_ms = 0;
};

struct control_client_stru_t {
    int n_fd;
    std::string str_in;
};

channel_stru_t g_channels[CHANNELS];
// Rules by tag and slot (-1: any slot).
std::map<std::pair<uint32_t, int64_t>, rule_stru_t> g_rules;
std::vector<pending_stru_t> g_pending;
std::vector<control_client_stru_t> g_controls;
uint32_t g_gen_counter = 0;
uint64_t g_pending_counter = 0;
uint64_t g_channel_holder[CHANNELS] = {};  // the pending message writing there
bool g_builtin_board = false;
// Requests received by tag, and by tag and the bytes their data holds.
std::map<uint32_t, uint64_t> g_request_counts;
std::map<std::pair<uint32_t, std::string>, uint64_t> g_data_counts;
FILE *g_record = nullptr;
bool g_log_frames = false;
uint32_t g_report_lable = 0;

int64_t now_ms() {
    struct timespec st_ts;
    clock_gettime(CLOCK_MONOTONIC, &st_ts);
    return static_cast<int64_t>(st_ts.tv_sec) * 1000 + st_ts.tv_nsec / 1000000;
}

int64_t now_us() {
    struct timespec st_ts;
    clock_gettime(CLOCK_MONOTONIC, &st_ts);
    return static_cast<int64_t>(st_ts.tv_sec) * 1000000 + st_ts.tv_nsec / 1000;
}

bool parse_number(const std::string &str_in, int64_t *p_out) {
    if (str_in.empty())
        return false;
    char *p_end = nullptr;
    long long n_val = std::strtoll(str_in.c_str(), &p_end, 0);
    if (*p_end != '\0')
        return false;
    *p_out = n_val;
    return true;
}

void record_line(const std::string &str_line) {
    if (g_record == nullptr)
        return;
    std::fputs(str_line.c_str(), g_record);
    std::fputc('\n', g_record);
    std::fflush(g_record);
}

void record_event(const char *p_event, int n_ch) {
    char arr_line[160];
    std::snprintf(arr_line, sizeof(arr_line), "{\"us\":%lld,\"event\":\"%s\",\"channel\":%d}",
                  static_cast<long long>(now_us()), p_event, n_ch);
    record_line(arr_line);
}

void record_frame(int n_ch, const std::string &str_frame) {
    if (g_record == nullptr)
        return;
    sim::frame_view_stru_t st_view = sim::frame_parse(str_frame);
    bool b_ok = true;
    std::string str_msg = sim::request_json(st_view.n_code, st_view.str_data, &b_ok);
    std::ostringstream out;
    out << "{\"us\":" << now_us() << ",\"event\":\"frame\",\"channel\":" << n_ch
        << ",\"tag\":" << st_view.n_code << ",\"label\":" << (st_view.n_seqid & 0xFFFF)
        << ",\"seqid\":" << st_view.n_seqid << ",\"dst\":" << st_view.n_dst << ",\"err\":" << st_view.n_err
        << ",\"len\":" << st_view.str_data.size()
        << ",\"checksums_ok\":" << (sim::frame_checksums_ok(str_frame) ? "true" : "false") << ",\"data\":\""
        << sim::to_hex(st_view.str_data) << "\",\"frame\":\"" << sim::to_hex(str_frame)
        << "\",\"msg\":" << str_msg << ",\"msg_ok\":" << (b_ok ? "true" : "false") << "}";
    record_line(out.str());
}

// One line of the frame log: local time, the link, what happened on it.
void frame_log(const std::string &str_link, const std::string &str_what) {
    if (!g_log_frames)
        return;
    struct timespec st_ts;
    clock_gettime(CLOCK_REALTIME, &st_ts);
    struct tm st_tm;
    localtime_r(&st_ts.tv_sec, &st_tm);
    std::printf("%02d:%02d:%02d.%03ld %s %s\n", st_tm.tm_hour, st_tm.tm_min, st_tm.tm_sec, st_ts.tv_nsec / 1000000,
                str_link.c_str(), str_what.c_str());
    std::fflush(stdout);
}

// The frame log's line for a request to a device, when it goes to one; in
// p_link the link's name for the line of the device's answer ("": none).
void frame_log_request(const sim::frame_view_stru_t &st_req, const rule_stru_t &st_rule, std::string *p_link) {
    sim::device_link_stru_t st_link;
    if (!g_log_frames || !sim::device_link(st_req.n_code, st_req.str_data, &st_link))
        return;
    std::string str_what = st_link.str_event.empty() ? "frame " + sim::to_hex_spaced(st_link.str_bytes)
                                                     : st_link.str_event;
    if (st_rule.b_silent || st_rule.b_close)
        str_what += " (request not answered)";
    else if (st_rule.n_err != 0)
        str_what += " (request answered with error " + std::to_string(st_rule.n_err) + ")";
    frame_log(st_link.str_link, str_what);
    *p_link = st_link.str_event.empty() ? st_link.str_link : "";
}

bool write_all(int n_fd, const std::string &str_bytes) {
    size_t n_done = 0;
    while (n_done < str_bytes.size()) {
        ssize_t n = ::send(n_fd, str_bytes.data() + n_done, str_bytes.size() - n_done, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        n_done += static_cast<size_t>(n);
    }
    return true;
}

void channel_close(int n_ch, const char *p_event) {
    channel_stru_t &st_ch = g_channels[n_ch];
    if (st_ch.n_fd < 0)
        return;
    ::close(st_ch.n_fd);
    st_ch.n_fd = -1;
    st_ch.b_reset = false;
    st_ch.b_stalled = false;
    st_ch.str_in.clear();
    st_ch.n_gen = ++g_gen_counter;
    g_channel_holder[n_ch] = 0;
    record_event(p_event, n_ch);
}

void channel_attach(int n_ch, int n_fd) {
    channel_stru_t &st_ch = g_channels[n_ch];
    st_ch.n_fd = n_fd;
    st_ch.b_reset = false;
    st_ch.b_stalled = false;
    st_ch.str_in.clear();
    st_ch.n_gen = ++g_gen_counter;
    record_event("connect", n_ch);
}

// Queues bytes for a channel, in n_split pieces gap ms apart after delay ms.
void send_later(int n_ch, const std::string &str_bytes, int64_t n_delay_ms, int n_split, int64_t n_gap_ms) {
    size_t n_pieces = n_split < 1 ? 1 : static_cast<size_t>(n_split);
    if (n_pieces > str_bytes.size())
        n_pieces = str_bytes.empty() ? 1 : str_bytes.size();
    pending_stru_t st_p;
    st_p.n_id = ++g_pending_counter;
    st_p.n_due_ms = now_ms() + n_delay_ms;
    st_p.n_ch = n_ch;
    st_p.n_gen = g_channels[n_ch].n_gen;
    st_p.n_gap_ms = n_gap_ms;
    size_t n_at = 0;
    for (size_t n_i = 0; n_i < n_pieces; ++n_i) {
        size_t n_end = (n_i + 1 == n_pieces) ? str_bytes.size() : str_bytes.size() * (n_i + 1) / n_pieces;
        st_p.arr_pieces.push_back(str_bytes.substr(n_at, n_end - n_at));
        n_at = n_end;
    }
    g_pending.push_back(st_p);
}

void send_now_or_later(int n_ch, const std::string &str_bytes, int64_t n_delay_ms, int n_split,
                       int64_t n_gap_ms) {
    if (n_delay_ms <= 0 && n_split <= 1 && g_channel_holder[n_ch] == 0) {
        if (g_channels[n_ch].n_fd >= 0 && !write_all(g_channels[n_ch].n_fd, str_bytes)) {
            channel_close(n_ch, "closed");
        }
        return;
    }
    send_later(n_ch, str_bytes, n_delay_ms, n_split, n_gap_ms);
}

bool pending_blocked(const pending_stru_t &st_p) {
    return g_channel_holder[st_p.n_ch] != 0 && g_channel_holder[st_p.n_ch] != st_p.n_id;
}

void pending_run() {
    int64_t n_now = now_ms();
    for (size_t n_i = 0; n_i < g_pending.size();) {
        pending_stru_t &st_p = g_pending[n_i];
        channel_stru_t &st_ch = g_channels[st_p.n_ch];
        bool b_gone = st_ch.n_fd < 0 || st_ch.n_gen != st_p.n_gen;
        if (!b_gone && (st_p.n_due_ms > n_now || pending_blocked(st_p))) {
            ++n_i;
            continue;
        }
        if (!b_gone && !write_all(st_ch.n_fd, st_p.arr_pieces[st_p.n_next])) {
            channel_close(st_p.n_ch, "closed");
            b_gone = true;
        }
        if (!b_gone && ++st_p.n_next < st_p.arr_pieces.size()) {
            g_channel_holder[st_p.n_ch] = st_p.n_id;
            st_p.n_due_ms = n_now + st_p.n_gap_ms;
            ++n_i;
            continue;
        }
        if (g_channel_holder[st_p.n_ch] == st_p.n_id)
            g_channel_holder[st_p.n_ch] = 0;
        g_pending.erase(g_pending.begin() + static_cast<long>(n_i));
        n_i = 0;  // a message held back by this one may go now
    }
}

// The service names its main and report connections with their
// announcements; a connection that announces one of them takes that channel.
int channel_claim(int n_ch, uint32_t n_code) {
    int n_want = n_code == CODE_SET_MAIN ? 0 : 1;
    if (n_want == n_ch)
        return n_ch;
    std::swap(g_channels[n_want], g_channels[n_ch]);
    record_event("moved", n_want);
    return n_want;
}

std::string reports_build(uint32_t n_tag, const std::string &str_data, int64_t n_count, bool b_heartbeat);

// The answer of the scripted device a command went to, as the report the
// device-SDK service sends for received data, after the request's answer.
// str_log_link names the link in the frame log ("": no line).
void module_reply(const sim::frame_view_stru_t &st_req, int64_t n_after_ms, const std::string &str_log_link) {
    sim::device_reply_stru_t st_reply;
    if (g_channels[1].n_fd < 0 || !sim::device_reply(st_req.n_code, st_req.str_data, &st_reply)) {
        if (!str_log_link.empty())
            frame_log(str_log_link, "no reply");
        return;
    }
    if (!str_log_link.empty()) {
        int64_t n_after = n_after_ms + st_reply.n_delay_ms;
        frame_log(str_log_link, "reply " + sim::to_hex_spaced(st_reply.str_bytes) +
                                    (n_after > 0 ? " (in " + std::to_string(n_after) + " ms)" : ""));
    }
    send_now_or_later(1, reports_build(st_reply.n_report_tag, st_reply.str_payload, 1, false),
                      n_after_ms + st_reply.n_delay_ms, 1, 0);
}

void request_answer(int n_ch, const sim::frame_view_stru_t &st_req) {
    uint32_t n_answer_seqid = st_req.n_seqid | sim::ANSWER_FLAG;
    uint32_t n_slot = 0;
    auto it = g_rules.end();
    if (sim::request_index_slot(st_req.n_code, st_req.str_data, &n_slot))
        it = g_rules.find({st_req.n_code, static_cast<int64_t>(n_slot)});
    if (it == g_rules.end())
        it = g_rules.find({st_req.n_code, -1});
    rule_stru_t st_rule;
    if (it != g_rules.end()) {
        st_rule = it->second;
    } else if (g_builtin_board) {
        sim::board_answer(st_req.n_code, st_req.str_data, &st_rule.str_data, &st_rule.n_err);
    }
    std::string str_log_link;
    frame_log_request(st_req, st_rule, &str_log_link);
    if (st_rule.b_silent)
        return;
    if (st_rule.b_close) {
        channel_close(n_ch, "closed");
        return;
    }
    const std::string &str_data = st_rule.b_echo ? st_req.str_data : st_rule.str_data;
    std::string str_bytes;
    if (st_rule.b_stale) {
        uint32_t n_other = ((st_req.n_seqid + 0x1234) & 0xFFFF) | sim::ANSWER_FLAG;
        str_bytes = sim::frame_build(st_req.n_src, st_req.n_dst, n_other, st_req.n_code, 0, "stale");
    }
    str_bytes +=
        sim::frame_build(st_req.n_src, st_req.n_dst, n_answer_seqid, st_req.n_code, st_rule.n_err, str_data);
    send_now_or_later(n_ch, str_bytes, st_rule.n_delay_ms, st_rule.n_split, st_rule.n_gap_ms);
    if (st_rule.n_then_tag != 0 && g_channels[1].n_fd >= 0)
        send_now_or_later(1, reports_build(static_cast<uint32_t>(st_rule.n_then_tag), st_rule.str_then_data, 1, false),
                          st_rule.n_delay_ms, 1, 0);
    module_reply(st_req, st_rule.n_delay_ms, str_log_link);
}

void frame_received(int n_ch, const std::string &str_frame) {
    sim::frame_view_stru_t st_view = sim::frame_parse(str_frame);
    if (st_view.n_code == CODE_SET_MAIN || st_view.n_code == CODE_SET_REPORT) {
        n_ch = channel_claim(n_ch, st_view.n_code);
    }
    record_frame(n_ch, str_frame);
    ++g_request_counts[st_view.n_code];
    for (auto &it_count : g_data_counts) {
        if (it_count.first.first == st_view.n_code && st_view.str_data.find(it_count.first.second) != std::string::npos)
            ++it_count.second;
    }
    if (st_view.n_code == CODE_HEARTBEAT || st_view.n_code == CODE_SET_MAIN ||
        st_view.n_code == CODE_SET_REPORT) {
        std::string str_echo = sim::frame_build(st_view.n_src, st_view.n_dst,
                                                st_view.n_seqid | sim::ANSWER_FLAG, st_view.n_code, 0, "");
        send_now_or_later(n_ch, str_echo, 0, 1, 0);
        return;
    }
    request_answer(n_ch, st_view);
}

void channel_readable(int n_ch) {
    channel_stru_t &st_ch = g_channels[n_ch];
    char arr_buf[65536];
    ssize_t n = ::recv(st_ch.n_fd, arr_buf, sizeof(arr_buf), 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
        return;
    if (n <= 0) {
        channel_close(n_ch, "closed");
        return;
    }
    st_ch.str_in.append(arr_buf, static_cast<size_t>(n));
    uint32_t n_gen = st_ch.n_gen;
    for (;;) {
        channel_stru_t &st_now = g_channels[n_ch];
        size_t n_len = sim::frame_length(st_now.str_in);
        if (n_len == 0 || st_now.n_gen != n_gen)
            break;
        std::string str_frame = st_now.str_in.substr(0, n_len);
        st_now.str_in.erase(0, n_len);
        int n_before = n_ch;
        frame_received(n_ch, str_frame);
        // an announcement may have moved this connection to its own channel
        if (g_channels[n_before].n_gen != n_gen) {
            for (int n_k = 0; n_k < CHANNELS; ++n_k) {
                if (g_channels[n_k].n_gen == n_gen && g_channels[n_k].n_fd >= 0)
                    n_ch = n_k;
            }
            if (g_channels[n_ch].n_gen != n_gen)
                break;
        }
    }
}

void connection_accept(int n_listen) {
    int n_fd = ::accept4(n_listen, nullptr, nullptr, SOCK_CLOEXEC);
    if (n_fd < 0)
        return;
    for (int n_ch = 0; n_ch < CHANNELS; ++n_ch) {
        if (g_channels[n_ch].n_fd < 0) {
            channel_attach(n_ch, n_fd);
            return;
        }
    }
    record_event("refused", -1);
    ::close(n_fd);
}

std::string reports_build(uint32_t n_tag, const std::string &str_data, int64_t n_count, bool b_heartbeat) {
    std::string str_bytes;
    for (int64_t n_i = 0; n_i < n_count; ++n_i) {
        str_bytes += sim::frame_build(0, 0, (g_report_lable++) & 0xFFFF, n_tag, 0, str_data);
    }
    if (b_heartbeat)
        str_bytes += sim::frame_build(0, 0, (g_report_lable++) & 0xFFFF, CODE_HEARTBEAT, 0, "");
    return str_bytes;
}

bool channel_arg(const std::string &str_in, int *p_ch) {
    int64_t n_ch = -1;
    if (!parse_number(str_in, &n_ch) || n_ch < 0 || n_ch >= CHANNELS)
        return false;
    *p_ch = static_cast<int>(n_ch);
    return true;
}

// key=value options after the first words of a line.
bool options_parse(const std::vector<std::string> &arr_words, size_t n_from,
                   std::map<std::string, std::string> *p_out) {
    for (size_t n_i = n_from; n_i < arr_words.size(); ++n_i) {
        size_t n_eq = arr_words[n_i].find('=');
        if (n_eq == std::string::npos)
            return false;
        (*p_out)[arr_words[n_i].substr(0, n_eq)] = arr_words[n_i].substr(n_eq + 1);
    }
    return true;
}

std::string command_rule(const std::vector<std::string> &arr_words) {
    int64_t n_tag = 0;
    std::map<std::string, std::string> map_opts;
    if (arr_words.size() < 2 || !parse_number(arr_words[1], &n_tag) ||
        !options_parse(arr_words, 2, &map_opts)) {
        return "err usage: rule TAG key=value...";
    }
    rule_stru_t st_rule;
    int64_t n_slot = -1;
    for (const auto &kv : map_opts) {
        int64_t n_val = 0;
        if (kv.first == "data" || kv.first == "then_data") {
            if (!sim::from_hex(kv.second, kv.first == "data" ? &st_rule.str_data : &st_rule.str_then_data))
                return "err bad hex";
            continue;
        }
        if (!parse_number(kv.second, &n_val))
            return "err bad number for " + kv.first;
        if (kv.first == "err")
            st_rule.n_err = static_cast<int16_t>(n_val);
        else if (kv.first == "delay")
            st_rule.n_delay_ms = n_val;
        else if (kv.first == "echo")
            st_rule.b_echo = n_val != 0;
        else if (kv.first == "silent")
            st_rule.b_silent = n_val != 0;
        else if (kv.first == "close")
            st_rule.b_close = n_val != 0;
        else if (kv.first == "split")
            st_rule.n_split = static_cast<int>(n_val);
        else if (kv.first == "gap")
            st_rule.n_gap_ms = n_val;
        else if (kv.first == "stale")
            st_rule.b_stale = n_val != 0;
        else if (kv.first == "slot")
            n_slot = n_val;
        else if (kv.first == "then")
            st_rule.n_then_tag = n_val;
        else
            return "err unknown key " + kv.first;
    }
    g_rules[{static_cast<uint32_t>(n_tag), n_slot}] = st_rule;
    return "ok";
}

std::string command_report(const std::vector<std::string> &arr_words) {
    int64_t n_tag = 0;
    std::map<std::string, std::string> map_opts;
    if (arr_words.size() < 2 || !parse_number(arr_words[1], &n_tag) ||
        !options_parse(arr_words, 2, &map_opts)) {
        return "err usage: report TAG key=value...";
    }
    std::string str_data;
    int64_t n_count = 1, n_join = 0, n_split = 1, n_gap = 0, n_hb = 0;
    if (map_opts.count("data") && !sim::from_hex(map_opts["data"], &str_data))
        return "err bad hex";
    if (map_opts.count("count"))
        parse_number(map_opts["count"], &n_count);
    if (map_opts.count("join"))
        parse_number(map_opts["join"], &n_join);
    if (map_opts.count("split"))
        parse_number(map_opts["split"], &n_split);
    if (map_opts.count("gap"))
        parse_number(map_opts["gap"], &n_gap);
    if (map_opts.count("hb"))
        parse_number(map_opts["hb"], &n_hb);
    if (g_channels[1].n_fd < 0)
        return "err report channel not connected";
    if (n_join != 0 || n_split > 1) {
        send_now_or_later(1, reports_build(static_cast<uint32_t>(n_tag), str_data, n_count, n_hb != 0), 0,
                          static_cast<int>(n_split), n_gap);
        return "ok";
    }
    for (int64_t n_i = 0; n_i < n_count; ++n_i) {
        send_now_or_later(1, reports_build(static_cast<uint32_t>(n_tag), str_data, 1, false), 0, 1, 0);
    }
    if (n_hb != 0)
        send_now_or_later(1, reports_build(0, "", 0, true), 0, 1, 0);
    return "ok";
}

std::string command_count(const std::vector<std::string> &arr_words) {
    int64_t n_tag = 0;
    if (arr_words.size() < 2 || arr_words.size() > 3 || !parse_number(arr_words[1], &n_tag))
        return "err usage: count TAG [data=HEX]";
    if (arr_words.size() == 2)
        return "ok " + std::to_string(g_request_counts[static_cast<uint32_t>(n_tag)]);
    std::string str_bytes;
    if (arr_words[2].compare(0, 5, "data=") != 0 || !sim::from_hex(arr_words[2].substr(5), &str_bytes) ||
        str_bytes.empty())
        return "err usage: count TAG [data=HEX]";
    return "ok " + std::to_string(g_data_counts[{static_cast<uint32_t>(n_tag), str_bytes}]);
}

std::string command_run(const std::string &str_line) {
    std::istringstream in(str_line);
    std::vector<std::string> arr_words;
    for (std::string str_word; in >> str_word;)
        arr_words.push_back(str_word);
    if (arr_words.empty())
        return "ok";
    const std::string &str_cmd = arr_words[0];
    int n_ch = 0;
    if (str_cmd == "ping")
        return "ok";
    if (str_cmd == "rule")
        return command_rule(arr_words);
    if (str_cmd == "clear") {
        g_rules.clear();
        return "ok";
    }
    if (str_cmd == "report")
        return command_report(arr_words);
    if (str_cmd == "module")
        return sim::device_command(arr_words);
    if (str_cmd == "count")
        return command_count(arr_words);
    if (str_cmd == "status") {
        std::string str_out = "ok";
        for (const channel_stru_t &st_ch : g_channels)
            str_out += st_ch.n_fd >= 0 ? " 1" : " 0";
        return str_out;
    }
    if (arr_words.size() < 2 || !channel_arg(arr_words[1], &n_ch))
        return "err usage: " + str_cmd + " CH ...";
    if (str_cmd == "close") {
        channel_close(n_ch, "closed_by_sim");
        return "ok";
    }
    if (str_cmd == "reset") {
        if (g_channels[n_ch].n_fd < 0)
            return "err not connected";
        g_channels[n_ch].b_reset = true;
        return "ok";
    }
    if (str_cmd == "stall") {
        if (g_channels[n_ch].n_fd < 0)
            return "err not connected";
        g_channels[n_ch].b_stalled = true;
        return "ok";
    }
    if (str_cmd == "raw") {
        std::string str_bytes;
        if (arr_words.size() != 3 || !sim::from_hex(arr_words[2], &str_bytes))
            return "err usage: raw CH HEX";
        send_now_or_later(n_ch, str_bytes, 0, 1, 0);
        return "ok";
    }
    return "err unknown command " + str_cmd;
}

// A channel being reset is closed while a frame waits unread in it.
void resets_run() {
    for (int n_ch = 0; n_ch < CHANNELS; ++n_ch) {
        channel_stru_t &st_ch = g_channels[n_ch];
        int n_unread = 0;
        if (st_ch.n_fd >= 0 && st_ch.b_reset && ::ioctl(st_ch.n_fd, FIONREAD, &n_unread) == 0 &&
            n_unread > 0) {
            channel_close(n_ch, "reset_by_sim");
        }
    }
}

void control_readable(size_t n_idx) {
    char arr_buf[4096];
    ssize_t n = ::recv(g_controls[n_idx].n_fd, arr_buf, sizeof(arr_buf), 0);
    if (n <= 0) {
        ::close(g_controls[n_idx].n_fd);
        g_controls.erase(g_controls.begin() + static_cast<long>(n_idx));
        return;
    }
    g_controls[n_idx].str_in.append(arr_buf, static_cast<size_t>(n));
    size_t n_nl;
    while ((n_nl = g_controls[n_idx].str_in.find('\n')) != std::string::npos) {
        std::string str_line = g_controls[n_idx].str_in.substr(0, n_nl);
        g_controls[n_idx].str_in.erase(0, n_nl + 1);
        std::string str_reply = command_run(str_line) + "\n";
        write_all(g_controls[n_idx].n_fd, str_reply);
    }
}

int listen_on(const std::string &str_path) {
    struct sockaddr_un st_addr {};
    st_addr.sun_family = AF_UNIX;
    if (str_path.size() >= sizeof(st_addr.sun_path)) {
        std::fprintf(stderr, "sdk-sim: socket path too long: %s\n", str_path.c_str());
        return -1;
    }
    std::memcpy(st_addr.sun_path, str_path.c_str(), str_path.size());
    int n_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ::unlink(str_path.c_str());
    if (n_fd < 0 || ::bind(n_fd, reinterpret_cast<struct sockaddr *>(&st_addr), sizeof(st_addr)) != 0 ||
        ::listen(n_fd, 16) != 0) {
        std::fprintf(stderr, "sdk-sim: cannot listen on %s: %s\n", str_path.c_str(), std::strerror(errno));
        if (n_fd >= 0)
            ::close(n_fd);
        return -1;
    }
    return n_fd;
}

bool scenario_run(const char *p_path) {
    std::ifstream in(p_path);
    if (!in) {
        std::fprintf(stderr, "sdk-sim: cannot read scenario %s\n", p_path);
        return false;
    }
    for (std::string str_line; std::getline(in, str_line);) {
        if (str_line.empty() || str_line[0] == '#')
            continue;
        std::string str_reply = command_run(str_line);
        if (str_reply.rfind("ok", 0) != 0) {
            std::fprintf(stderr, "sdk-sim: scenario line \"%s\": %s\n", str_line.c_str(), str_reply.c_str());
            return false;
        }
    }
    return true;
}

volatile sig_atomic_t g_stop = 0;
void on_stop(int) {
    g_stop = 1;
}

}  // namespace

int main(int argc, char **argv) {
    const char *p_scenario = nullptr;
    const char *p_control = nullptr;
    const char *p_record = nullptr;
    for (int n_i = 1; n_i < argc; ++n_i) {
        std::string str_arg = argv[n_i];
        if (str_arg == "--builtin-board") {
            g_builtin_board = true;
        } else if (str_arg == "--log-frames") {
            g_log_frames = true;
        } else if ((str_arg == "--scenario" || str_arg == "--control" || str_arg == "--record") &&
                   n_i + 1 < argc) {
            const char *p_val = argv[++n_i];
            if (str_arg == "--scenario")
                p_scenario = p_val;
            if (str_arg == "--control")
                p_control = p_val;
            if (str_arg == "--record")
                p_record = p_val;
        } else {
            std::fprintf(
                stderr,
                "usage: sdk-sim [--builtin-board] [--scenario FILE] [--control PATH] [--record PATH] "
                "[--log-frames]\n");
            return 2;
        }
    }
    signal(SIGPIPE, SIG_IGN);
    signal(SIGTERM, on_stop);
    signal(SIGINT, on_stop);
    if (p_record != nullptr && (g_record = std::fopen(p_record, "a")) == nullptr) {
        std::fprintf(stderr, "sdk-sim: cannot open record %s\n", p_record);
        return 1;
    }
    if (p_scenario != nullptr && !scenario_run(p_scenario))
        return 1;
    std::string str_socket = board_path(BP_SDK_SOCKET);
    int n_listen = listen_on(str_socket);
    if (n_listen < 0)
        return 1;
    int n_control = p_control != nullptr ? listen_on(p_control) : -1;
    if (p_control != nullptr && n_control < 0)
        return 1;
    record_event("listening", -1);

    while (!g_stop) {
        std::vector<struct pollfd> arr_poll;
        arr_poll.push_back({n_listen, POLLIN, 0});
        if (n_control >= 0)
            arr_poll.push_back({n_control, POLLIN, 0});
        size_t n_first_ch = arr_poll.size();
        int arr_poll_ch[CHANNELS];
        int n_poll_ch = 0;
        bool b_resetting = false;
        for (int n_ch = 0; n_ch < CHANNELS; ++n_ch) {
            if (g_channels[n_ch].n_fd < 0)
                continue;
            if (g_channels[n_ch].b_reset) {
                b_resetting = true;
                continue;
            }
            // a stalled channel is watched for the hang-up only
            short n_events = g_channels[n_ch].b_stalled ? 0 : POLLIN;
            arr_poll.push_back({g_channels[n_ch].n_fd, n_events, 0});
            arr_poll_ch[n_poll_ch++] = n_ch;
        }
        size_t n_first_ctl = arr_poll.size();
        for (const control_client_stru_t &st_c : g_controls)
            arr_poll.push_back({st_c.n_fd, POLLIN, 0});

        int64_t n_wait = 1000;
        int64_t n_now = now_ms();
        for (const pending_stru_t &st_p : g_pending) {
            if (pending_blocked(st_p))
                continue;
            n_wait = std::min<int64_t>(n_wait, std::max<int64_t>(0, st_p.n_due_ms - n_now));
        }
        if (b_resetting)
            n_wait = std::min<int64_t>(n_wait, 10);
        int n_ready = ::poll(arr_poll.data(), arr_poll.size(), static_cast<int>(n_wait));
        if (n_ready < 0 && errno != EINTR)
            break;
        pending_run();
        resets_run();
        if (n_ready <= 0)
            continue;

        // channels first: a connection accepted in this pass is read in the next
        uint32_t arr_gen[CHANNELS];
        for (int n_k = 0; n_k < n_poll_ch; ++n_k)
            arr_gen[n_k] = g_channels[arr_poll_ch[n_k]].n_gen;
        for (int n_k = 0; n_k < n_poll_ch; ++n_k) {
            if (!(arr_poll[n_first_ch + n_k].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            // find the connection where it is now (an announcement may move it)
            for (int n_ch = 0; n_ch < CHANNELS; ++n_ch) {
                if (g_channels[n_ch].n_fd == arr_poll[n_first_ch + n_k].fd &&
                    g_channels[n_ch].n_gen == arr_gen[n_k]) {
                    if (g_channels[n_ch].b_stalled)
                        channel_close(n_ch, "closed");
                    else
                        channel_readable(n_ch);
                    break;
                }
            }
        }
        for (size_t n_c = g_controls.size(); n_c-- > 0;) {
            if (n_first_ctl + n_c < arr_poll.size() &&
                (arr_poll[n_first_ctl + n_c].revents & (POLLIN | POLLHUP))) {
                control_readable(n_c);
            }
        }
        if (arr_poll[0].revents & POLLIN)
            connection_accept(n_listen);
        if (n_control >= 0 && (arr_poll[1].revents & POLLIN)) {
            int n_fd = ::accept4(n_control, nullptr, nullptr, SOCK_CLOEXEC);
            if (n_fd >= 0)
                g_controls.push_back({n_fd, ""});
        }
    }
    ::unlink(str_socket.c_str());
    if (p_control != nullptr)
        ::unlink(p_control);
    return 0;
}
