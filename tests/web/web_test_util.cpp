#include "web_test_util.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#include "mio_json.h"
#include "service_harness.h"
#include "sim_frame.h"
#include "test_board.h"

#ifndef WEB_TEST_SOURCE_DIR
#error "WEB_TEST_SOURCE_DIR must name tests/web"
#endif

namespace {

int64_t now_ms() {
    return monotonic_us() / 1000;
}

// A child writing to a file of its own; it is not tied to the test process.
pid_t spawn(const std::vector<std::string> &args, const std::string &str_out_path) {
    child_spec_stru_t st_spec;
    st_spec.arr_args = args;
    st_spec.str_out = str_out_path;
    st_spec.n_death_signal = 0;
    return child_start(st_spec);
}

// SIGTERM, and SIGKILL after five seconds.
void end_process(pid_t *p_pid) {
    child_stop(p_pid, std::chrono::seconds(5));
}

std::string lower(std::string str) {
    std::transform(str.begin(), str.end(), str.begin(), [](unsigned char c) { return std::tolower(c); });
    return str;
}

}  // namespace

web_run_result_t web_run(const std::vector<std::string> &args, int n_timeout_s) {
    web_run_result_t st_res;
    int arr_out[2], arr_err[2];
    if (::pipe(arr_out) != 0)
        return st_res;
    if (::pipe(arr_err) != 0) {
        ::close(arr_out[0]);
        ::close(arr_out[1]);
        return st_res;
    }
    std::vector<char *> argv = child_argv(args);
    pid_t n_pid = ::fork();
    if (n_pid == 0) {
        ::dup2(arr_out[1], STDOUT_FILENO);
        ::dup2(arr_err[1], STDERR_FILENO);
        ::close(arr_out[0]);
        ::close(arr_err[0]);
        int n_null = ::open("/dev/null", O_RDONLY);
        if (n_null >= 0)
            ::dup2(n_null, STDIN_FILENO);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(arr_out[1]);
    ::close(arr_err[1]);
    int64_t n_until = now_ms() + static_cast<int64_t>(n_timeout_s) * 1000;
    pollfd arr_poll[2] = {{arr_out[0], POLLIN, 0}, {arr_err[0], POLLIN, 0}};
    int n_open = 2;
    bool b_timed_out = false;
    while (n_open > 0) {
        int64_t n_left = n_until - now_ms();
        if (n_left <= 0) {
            b_timed_out = true;
            break;
        }
        if (::poll(arr_poll, 2, static_cast<int>(std::min<int64_t>(n_left, 1000))) < 0 && errno != EINTR)
            break;
        for (int n = 0; n < 2; ++n) {
            if (arr_poll[n].fd < 0 || (arr_poll[n].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
                continue;
            char arr_buf[65536];
            ssize_t n_rd = ::read(arr_poll[n].fd, arr_buf, sizeof(arr_buf));
            if (n_rd > 0) {
                (n == 0 ? st_res.str_out : st_res.str_err).append(arr_buf, static_cast<size_t>(n_rd));
            } else {
                ::close(arr_poll[n].fd);
                arr_poll[n].fd = -1;
                --n_open;
            }
        }
    }
    for (pollfd &st : arr_poll) {
        if (st.fd >= 0)
            ::close(st.fd);
    }
    int n_status = 0;
    if (b_timed_out)
        ::kill(n_pid, SIGKILL);
    ::waitpid(n_pid, &n_status, 0);
    st_res.n_status = (!b_timed_out && WIFEXITED(n_status)) ? WEXITSTATUS(n_status) : -1;
    return st_res;
}

int32_t web_pick_port_offset() {
    int32_t n_offset = port_offset_pick(g_centrald_ports);
    return n_offset != 0 ? n_offset : 2000 + static_cast<int32_t>(::getpid() % 6331) * 2;
}

bool web_wait_port(uint16_t n_port, int n_timeout_ms) {
    return wait_until(
        [n_port] {
            int n_fd = web_connect(n_port);
            if (n_fd >= 0)
                ::close(n_fd);
            return n_fd >= 0;
        },
        std::chrono::milliseconds(n_timeout_ms));
}

int web_connect(uint16_t n_port) {
    int n_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (n_fd < 0)
        return -1;
    sockaddr_in st_addr{};
    st_addr.sin_family = AF_INET;
    st_addr.sin_port = htons(n_port);
    st_addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(n_fd, reinterpret_cast<sockaddr *>(&st_addr), sizeof(st_addr)) != 0) {
        ::close(n_fd);
        return -1;
    }
    int n_on = 1;
    ::setsockopt(n_fd, IPPROTO_TCP, TCP_NODELAY, &n_on, sizeof(n_on));
    return n_fd;
}

bool web_send_all(int n_fd, const std::string &str_data) {
    size_t n_done = 0;
    while (n_done < str_data.size()) {
        ssize_t n_wr = ::send(n_fd, str_data.data() + n_done, str_data.size() - n_done, MSG_NOSIGNAL);
        if (n_wr < 0 && errno == EINTR)
            continue;
        if (n_wr <= 0)
            return false;
        n_done += static_cast<size_t>(n_wr);
    }
    return true;
}

std::string web_read_all(int n_fd, int n_timeout_ms) {
    std::string str_in;
    int64_t n_until = now_ms() + n_timeout_ms;
    for (;;) {
        int64_t n_left = n_until - now_ms();
        if (n_left <= 0)
            break;
        pollfd st_poll{n_fd, POLLIN, 0};
        if (::poll(&st_poll, 1, static_cast<int>(n_left)) <= 0)
            break;
        char arr_buf[65536];
        ssize_t n_rd = ::recv(n_fd, arr_buf, sizeof(arr_buf), 0);
        if (n_rd <= 0)
            break;
        str_in.append(arr_buf, static_cast<size_t>(n_rd));
    }
    return str_in;
}

std::string web_exchange(uint16_t n_port, const std::string &str_request, int n_timeout_ms) {
    int n_fd = web_connect(n_port);
    if (n_fd < 0)
        return std::string();
    web_send_all(n_fd, str_request);
    std::string str_answer = web_read_all(n_fd, n_timeout_ms);
    ::close(n_fd);
    return str_answer;
}

web_answer_t web_parse_answer(const std::string &str_raw) {
    web_answer_t st_ans;
    size_t n_head_end = str_raw.find("\r\n\r\n");
    std::string str_head = str_raw.substr(0, n_head_end);
    st_ans.str_body = n_head_end == std::string::npos ? std::string() : str_raw.substr(n_head_end + 4);
    std::istringstream in(str_head);
    std::string str_line;
    bool b_first = true;
    while (std::getline(in, str_line)) {
        if (!str_line.empty() && str_line.back() == '\r')
            str_line.pop_back();
        if (b_first) {
            b_first = false;
            size_t n_sp = str_line.find(' ');
            if (n_sp == std::string::npos)
                continue;
            st_ans.n_status = std::atoi(str_line.c_str() + n_sp + 1);
            size_t n_sp2 = str_line.find(' ', n_sp + 1);
            st_ans.str_reason = n_sp2 == std::string::npos ? std::string() : str_line.substr(n_sp2 + 1);
            continue;
        }
        size_t n_colon = str_line.find(':');
        if (n_colon == std::string::npos)
            continue;
        std::string str_val = str_line.substr(n_colon + 1);
        str_val.erase(0, str_val.find_first_not_of(' '));
        st_ans.headers[lower(str_line.substr(0, n_colon))] = str_val;
    }
    return st_ans;
}

bool web_dechunk(const std::string &str_body, std::string *p_out, std::vector<size_t> *p_sizes) {
    p_out->clear();
    size_t n_pos = 0;
    for (;;) {
        size_t n_eol = str_body.find("\r\n", n_pos);
        if (n_eol == std::string::npos)
            return false;
        std::string str_size = str_body.substr(n_pos, n_eol - n_pos);
        if (str_size.empty() || str_size.find_first_not_of("0123456789abcdef") != std::string::npos)
            return false;
        size_t n_size = std::strtoul(str_size.c_str(), nullptr, 16);
        if (p_sizes != nullptr)
            p_sizes->push_back(n_size);
        n_pos = n_eol + 2;
        if (n_size == 0)
            return str_body.compare(n_pos, std::string::npos, "\r\n") == 0;
        if (n_pos + n_size + 2 > str_body.size() || str_body.compare(n_pos + n_size, 2, "\r\n") != 0)
            return false;
        p_out->append(str_body, n_pos, n_size);
        n_pos += n_size + 2;
    }
}

std::string web_form_body(const std::string &str_boundary, const std::vector<web_part_t> &parts) {
    std::string str_body;
    for (const web_part_t &part : parts) {
        str_body += "--" + str_boundary + "\r\n";
        str_body += "Content-Disposition: form-data; name=\"" + part.str_name + "\"";
        if (!part.str_filename.empty())
            str_body += "; filename=\"" + part.str_filename + "\"";
        str_body += "\r\n";
        if (!part.str_filename.empty())
            str_body += "Content-Type: application/octet-stream\r\n";
        str_body += "\r\n" + part.str_content + "\r\n";
    }
    str_body += "--" + str_boundary + "--\r\n";
    return str_body;
}

std::string web_form_request(const std::string &str_target, const std::string &str_token,
                             const std::string &str_boundary, const std::string &str_body) {
    std::string str_req = "POST " + str_target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (!str_token.empty())
        str_req += "Authorization: Bearer " + str_token + "\r\n";
    str_req += "Content-Type: multipart/form-data; boundary=" + str_boundary + "\r\n";
    str_req += "Content-Length: " + std::to_string(str_body.size()) + "\r\n\r\n";
    return str_req + str_body;
}

bool web_decode_frame(const std::string &str_frame, uint32_t *p_n_dst,
                      std::vector<web_frame_part_t> *p_parts) {
    p_parts->clear();
    sim::frame_t st_frame;
    if (!sim::parse(str_frame, &st_frame))
        return false;
    *p_n_dst = st_frame.n_dst;
    for (const sim::request_t &st_req : st_frame.arr_requests) {
        web_frame_part_t part;
        part.n_code = st_req.n_code;
        part.str_data = st_req.str_data;
        p_parts->push_back(part);
    }
    return true;
}

std::string web_from_hex(const std::string &str_hex) {
    return sim::from_hex(str_hex);
}

std::string web_random_bytes(size_t n_len, uint32_t n_seed) {
    std::mt19937 rng(n_seed);
    std::string str_out(n_len, '\0');
    for (char &c : str_out)
        c = static_cast<char>(rng() & 0xFF);
    return str_out;
}

std::string web_read_file(const std::string &str_path) {
    return read_file(str_path);
}
void web_write_file(const std::string &str_path, const std::string &str_data) {
    write_file(str_path, str_data);
}
bool web_file_exists(const std::string &str_path) {
    return file_exists(str_path);
}

std::string web_ws_client_script() {
    return std::string(WEB_TEST_SOURCE_DIR) + "/../common/ws_client.py";
}

std::string web_token_of(const std::string &str_root) {
    mio_json *p_root = mio_json_fromfile((str_root + "/userdata/iot/api_account.json").c_str());
    if (p_root == nullptr)
        return std::string();
    const mio_json *p_token = mio_json_getobjectitem(p_root, "token");
    std::string str_token = (p_token != nullptr && cJSON_IsString(p_token)) ? p_token->valuestring : "";
    mio_json_delete(p_root);
    return str_token;
}

// ---- web_silent_peer ---------------------------------------------------------------

web_silent_peer::web_silent_peer() {
    m_n_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in st_addr{};
    st_addr.sin_family = AF_INET;
    st_addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n_len = sizeof(st_addr);
    if (::bind(m_n_listen, reinterpret_cast<sockaddr *>(&st_addr), n_len) == 0 && ::listen(m_n_listen, 512) == 0 &&
        ::getsockname(m_n_listen, reinterpret_cast<sockaddr *>(&st_addr), &n_len) == 0)
        n_port = ntohs(st_addr.sin_port);
    m_t_accept = std::thread([this] {
        while (!m_b_released.load()) {
            pollfd st_poll{m_n_listen, POLLIN, 0};
            if (::poll(&st_poll, 1, 50) != 1)
                continue;
            int n_fd = ::accept(m_n_listen, nullptr, nullptr);
            if (n_fd >= 0) {
                std::lock_guard<std::mutex> lock(m_lock);
                m_arr_held.push_back(n_fd);
            }
        }
    });
}

web_silent_peer::~web_silent_peer() {
    release();
}

size_t web_silent_peer::held() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_arr_held.size();
}

void web_silent_peer::release() {
    if (m_b_released.exchange(true))
        return;
    m_t_accept.join();
    ::close(m_n_listen);
    std::lock_guard<std::mutex> lock(m_lock);
    for (int n_fd : m_arr_held)
        ::close(n_fd);
}

// ---- web_service -------------------------------------------------------------------

web_service::~web_service() {
    discard();
}

bool web_service::start(const std::string &str_reuse_root) {
    str_root = str_reuse_root.empty() ? make_board_root() : str_reuse_root;
    n_offset = web_pick_port_offset();
    n_http_port = static_cast<uint16_t>(18102 + n_offset);
    n_ws_port = static_cast<uint16_t>(18103 + n_offset);
    ::setenv("BOARD_ROOT", str_root.c_str(), 1);
    ::setenv("BOARD_PORT_OFFSET", std::to_string(n_offset).c_str(), 1);
    std::string str_sim = WEB_SDK_SIM_BIN;
    if (!str_sim.empty() && ::access(str_sim.c_str(), X_OK) == 0) {
        std::vector<std::string> arr_sim = {str_sim, "--builtin-board"};
        if (!str_sim_record_name.empty())
            arr_sim.insert(arr_sim.end(), {"--record", str_root + "/" + str_sim_record_name});
        n_sim_pid = spawn(arr_sim, str_root + "/sdk-sim.out");
        wait_until([this] { return file_exists(str_root + "/tmp/unix_buffer"); }, std::chrono::seconds(30));
    }
    // A reused tree's log holds the start-ups of the runs before this one.
    int32_t n_starts_before = service_starts(str_root);
    n_centrald_pid = spawn({WEB_CENTRALD_BIN}, str_root + "/centrald.out");
    if (!web_wait_port(n_http_port, 30000) || !web_wait_port(n_ws_port, 30000)) {
        str_error = "web ports did not open; centrald output:\n" + out() + "\nlog:\n" + log();
        return false;
    }
    // The node acts as backup (writes refused) until its start-up is done.
    service_wait_up(str_root, n_starts_before, std::chrono::seconds(60));
    str_token = web_token_of(str_root);
    if (str_token.empty()) {
        str_error = "no token in the account file";
        return false;
    }
    return true;
}

void web_service::stop() {
    end_process(&n_centrald_pid);
    end_process(&n_sim_pid);
    port_offset_release(n_offset);
}

void web_service::discard() {
    stop();
    if (!str_root.empty() && str_root.rfind("/tmp/cc-", 0) == 0)
        web_run({"rm", "-rf", str_root});
    str_root.clear();
}

std::string web_service::url(const std::string &str_path) const {
    return "http://127.0.0.1:" + std::to_string(n_http_port) + str_path;
}

std::string web_service::ws_url(bool b_report_port, const std::string &str_query) const {
    return "ws://127.0.0.1:" + std::to_string(b_report_port ? n_ws_port : n_http_port) + "/" + str_query;
}

std::string web_service::log() const {
    return read_file(str_root + "/userdata/log/centrald.log");
}
std::string web_service::out() const {
    return read_file(str_root + "/centrald.out");
}

web_answer_t web_service::curl(const std::vector<std::string> &args, bool b_token) const {
    std::vector<std::string> cmd = {"curl", "-s", "-S", "-i", "--max-time", "60", "-H", "Expect:"};
    if (b_token) {
        cmd.push_back("-H");
        cmd.push_back("Authorization: Bearer " + str_token);
    }
    cmd.insert(cmd.end(), args.begin(), args.end());
    web_run_result_t st_run = web_run(cmd, 90);
    return web_parse_answer(st_run.str_out);
}
