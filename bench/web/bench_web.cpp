// bench_web: figures of the web servers, run in this process on loopback as
// centrald runs them (logging on, as the factory log rules set it), each
// beside its limit measured in the same run, with the ratio:
//   1. GET node/list under wrk, both servers closing each connection,
//      beside one nginx worker serving the same answer as a static file
//      (medians of three rounds, the two taking turns);
//   2. a 100 MB multipart upload with curl replacing the previous upload of
//      the same name, beside dd writing the same bytes in 1 MiB blocks to
//      the same folder with one fsync at its end (and, for comparison, dd
//      into the page cache alone);
//   3. p99 of one push to 50 WebSocket clients (send to last receipt),
//      beside a bare fan-out of the same frame to 50 clients of a plain
//      socket server.
// Prints figures only; nothing is asserted.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <websocketpp/base64/base64.hpp>
#include <websocketpp/client.hpp>
#include <websocketpp/config/asio_no_tls_client.hpp>
#include <websocketpp/sha1/sha1.hpp>

#include "../common/bench_load.h"
#include "board_paths.h"
#include "heap_settings.h"
#include "http.h"
#include "mio_json.h"
#include "sdk_log.h"
#include "thread_pool.h"
#include "unix.h"

#ifndef CC_SOURCE_DIR
#error "CC_SOURCE_DIR must name the source tree"
#endif

namespace {

// The figures go to standard output; the servers' own access log, which the
// library writes to standard output too, goes to /dev/null.
FILE *g_p_fig = stdout;

typedef std::chrono::steady_clock clock_t_;

double secs_since(clock_t_::time_point t0) {
    return std::chrono::duration<double>(clock_t_::now() - t0).count();
}

// One line of the summary: the figure, its limit, the ratio and the goal.
struct summary_row_stru_t {
    std::string str_what;
    double f_ours;
    double f_limit;
    const char *p_unit;
    const char *p_goal;
};
std::vector<summary_row_stru_t> g_arr_summary;

void summary_add(const std::string &str_what, double f_ours, double f_limit, const char *p_unit,
                 const char *p_goal) {
    g_arr_summary.push_back({str_what, f_ours, f_limit, p_unit, p_goal});
}

// Runs a program with a fixed argument list; its standard output.
std::string run(const std::vector<std::string> &args) {
    int arr_pipe[2];
    if (::pipe(arr_pipe) != 0)
        return std::string();
    // argv is built before fork: the child of a threaded process must not allocate.
    std::vector<char *> argv;
    for (const std::string &str : args)
        argv.push_back(const_cast<char *>(str.c_str()));
    argv.push_back(nullptr);
    pid_t n_pid = ::fork();
    if (n_pid == 0) {
        ::dup2(arr_pipe[1], STDOUT_FILENO);
        ::close(arr_pipe[0]);
        int n_null = ::open("/dev/null", O_WRONLY);
        if (n_null >= 0)
            ::dup2(n_null, STDERR_FILENO);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(arr_pipe[1]);
    std::string str_out;
    char arr_buf[4096];
    ssize_t n_rd;
    while ((n_rd = ::read(arr_pipe[0], arr_buf, sizeof(arr_buf))) > 0)
        str_out.append(arr_buf, n_rd);
    ::close(arr_pipe[0]);
    int n_status = 0;
    ::waitpid(n_pid, &n_status, 0);
    return str_out;
}

bool wait_port(uint16_t n_port) {
    for (int n = 0; n < 500; ++n) {
        std::string str = run({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "1",
                               "http://127.0.0.1:" + std::to_string(n_port) + "/"});
        if (!str.empty() && str != "000")
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

std::string token_of(const std::string &str_root) {
    mio_json *p_root = mio_json_fromfile((str_root + "/userdata/iot/api_account.json").c_str());
    const mio_json *p_token = p_root ? mio_json_getobjectitem(p_root, "token") : nullptr;
    std::string str_token = p_token ? p_token->valuestring : "";
    mio_json_delete(p_root);
    return str_token;
}

// The line of wrk's output that starts with str_key, trimmed.
std::string wrk_field(const std::string &str_out, const std::string &str_key) {
    std::istringstream in(str_out);
    std::string str_line;
    while (std::getline(in, str_line)) {
        size_t n_at = str_line.find(str_key);
        if (n_at != std::string::npos) {
            std::string str_val = str_line.substr(n_at + str_key.size());
            str_val.erase(0, str_val.find_first_not_of(" \t"));
            return str_val;
        }
    }
    return "?";
}

double wrk_rps(const std::string &str_out) {
    return std::atof(wrk_field(str_out, "Requests/sec:").c_str());
}

void print_wrk(const char *p_name, const std::string &str_out) {
    std::fprintf(g_p_fig, "  %-34s %10.0f req/s   p50 %-9s p90 %-9s p99 %-9s\n", p_name, wrk_rps(str_out),
                 wrk_field(str_out, "50%").c_str(), wrk_field(str_out, "90%").c_str(),
                 wrk_field(str_out, "99%").c_str());
}

std::vector<std::string> wrk_cmd(const std::string &str_url, const std::vector<std::string> &headers) {
    std::vector<std::string> cmd = {"wrk", "-t", "2", "-c", "16", "-d", "5s", "--latency"};
    for (const std::string &str_h : headers) {
        cmd.push_back("-H");
        cmd.push_back(str_h);
    }
    cmd.push_back(str_url);
    return cmd;
}

// ---- 1. REST beside nginx ---------------------------------------------------------------

// The median of the rates of a few wrk runs.
double median_rps(std::vector<std::string> runs) {
    std::vector<double> rates;
    for (const std::string &str_run : runs)
        rates.push_back(wrk_rps(str_run));
    std::sort(rates.begin(), rates.end());
    return rates.empty() ? 0 : rates[rates.size() / 2];
}

void bench_rest(const std::string &str_root, const std::string &str_token) {
    const int n_rounds = 3;
    std::fprintf(g_p_fig, "REST: GET /olvan/v1/node/list, wrk 2 threads 16 connections 5 s, %d rounds "
                          "alternating with nginx\n", n_rounds);
    std::string str_url =
        "http://127.0.0.1:" + std::to_string(board_port(PORT_HTTP_API)) + "/olvan/v1/node/list";
    std::string str_auth = "Authorization: Bearer " + str_token;

    std::string str_ng = str_root + "/nginx";
    ::mkdir(str_ng.c_str(), 0755);
    std::string str_body = run({"curl", "-s", "-H", str_auth, str_url});
    std::ofstream(str_ng + "/list.json") << str_body;
    uint16_t n_port = static_cast<uint16_t>(board_port(PORT_HTTP_API) + 7);
    std::ofstream(str_ng + "/nginx.conf")
        << "worker_processes 1;\ndaemon off;\nmaster_process off;\npid " << str_ng << "/nginx.pid;\n"
        << "error_log " << str_ng << "/error.log;\nevents { worker_connections 1024; }\n"
        << "http { access_log off; client_body_temp_path " << str_ng << "; proxy_temp_path " << str_ng
        << "; fastcgi_temp_path " << str_ng << "; uwsgi_temp_path " << str_ng << "; scgi_temp_path " << str_ng
        << ";\n  server { listen 127.0.0.1:" << n_port << "; root " << str_ng << "; } }\n";
    std::string str_conf = str_ng + "/nginx.conf";
    pid_t n_nginx = ::fork();
    if (n_nginx == 0) {
        int n_null = ::open("/dev/null", O_WRONLY);
        ::dup2(n_null, STDOUT_FILENO);
        ::dup2(n_null, STDERR_FILENO);
        ::execlp("nginx", "nginx", "-p", str_ng.c_str(), "-c", str_conf.c_str(), nullptr);
        ::_exit(127);
    }
    if (!wait_port(n_port)) {
        std::fprintf(g_p_fig, "  nginx did not start\n");
    } else {
        // Each round runs both, so that the state the kernel keeps of closed
        // connections weighs on both alike.
        std::string str_ng_url = "http://127.0.0.1:" + std::to_string(n_port) + "/list.json";
        std::vector<std::string> ours, theirs;
        for (int n = 0; n < n_rounds; ++n) {
            ours.push_back(run(wrk_cmd(str_url, {str_auth})));
            print_wrk("centrald (one request a connection)", ours.back());
            theirs.push_back(run(wrk_cmd(str_ng_url, {"Connection: close"})));
            print_wrk("nginx static file, Connection: close", theirs.back());
        }
        std::string str_keep = run(wrk_cmd(str_ng_url, {}));
        print_wrk("nginx static file, keep-alive", str_keep);
        double f_ours = median_rps(ours);
        double f_close = median_rps(theirs);
        std::fprintf(g_p_fig,
                     "  medians: centrald %.0f req/s, nginx %.0f req/s; ratio %.2f (one request a connection), "
                     "%.2f (beside nginx keep-alive)\n",
                     f_ours, f_close, f_ours / std::max(1.0, f_close), f_ours / std::max(1.0, wrk_rps(str_keep)));
        summary_add("REST GET node/list, both closing each connection", f_ours, f_close, "req/s", ">= 0.8");
    }
    ::kill(n_nginx, SIGTERM);
    ::waitpid(n_nginx, nullptr, 0);
}

// ---- 2. upload beside the disk -------------------------------------------------------------

// Best of 3 runs of dd copying str_src to str_dst in 1 MiB blocks, with one
// fsync at its end when b_sync; MB/s.
double dd_mbps(const std::string &str_src, const std::string &str_dst, size_t n_bytes, bool b_sync) {
    double f_best = 0;
    for (int n_run = 0; n_run < 3; ++n_run) {
        std::vector<std::string> cmd = {"dd", "if=" + str_src, "of=" + str_dst, "bs=1M"};
        if (b_sync)
            cmd.push_back("conv=fsync");
        clock_t_::time_point t0 = clock_t_::now();
        run(cmd);
        f_best = std::max(f_best, n_bytes / 1e6 / secs_since(t0));
        ::unlink(str_dst.c_str());
    }
    return f_best;
}

void bench_upload(const std::string &str_root, const std::string &str_token) {
    const size_t n_bytes = 100 * 1000 * 1000;
    std::fprintf(g_p_fig, "Upload: one 100 MB multipart part with curl -F\n");
    std::string str_src = str_root + "/upload.src";
    {
        std::ofstream out(str_src, std::ios::binary);
        std::string str_chunk;
        for (int n = 0; n < 1 << 20; ++n)
            str_chunk += static_cast<char>((n * 2654435761u) >> 24);
        for (size_t n_done = 0; n_done < n_bytes; n_done += str_chunk.size()) {
            out.write(str_chunk.data(), std::min(str_chunk.size(), n_bytes - n_done));
        }
    }
    std::string str_url =
        "http://127.0.0.1:" + std::to_string(board_port(PORT_HTTP_API)) + "/olvan/v1/bench/no-route";
    auto upload_once = [&] {
        std::string str_time =
            run({"curl", "-s", "-o", "/dev/null", "-w", "%{time_total}", "-H", "Expect:", "-H",
                 "Authorization: Bearer " + str_token, "-F", "file=@" + str_src, str_url});
        return n_bytes / 1e6 / std::atof(str_time.c_str());
    };
    // Each timed run replaces the previous upload of the same name, which
    // the first one lays; dd below writes into the same folder.
    double f_first = upload_once();
    double f_best = 0;
    for (int n_run = 0; n_run < 3; ++n_run)
        f_best = std::max(f_best, upload_once());
    std::fprintf(g_p_fig, "  first upload (no file of its name yet)  %8.0f MB/s\n", f_first);
    // dd of the same bytes, 1 MiB blocks, into the folder the parts go to:
    // flushed to the disk once at its end (the limit), and left in the page
    // cache (shown beside it).
    std::string str_disk = str_root + "/userdata/iot/file/dd.probe";
    double f_dd_sync = dd_mbps(str_src, str_disk, n_bytes, true);
    double f_dd_cache = dd_mbps(str_src, str_disk, n_bytes, false);
    std::fprintf(g_p_fig, "  upload replacing the previous one        %8.0f MB/s (best of 3)\n", f_best);
    std::fprintf(g_p_fig, "  dd of the same file, 1 MiB, conv=fsync    %8.0f MB/s (best of 3)\n", f_dd_sync);
    std::fprintf(g_p_fig, "  dd of the same file, 1 MiB, page cache    %8.0f MB/s (best of 3)\n", f_dd_cache);
    std::fprintf(g_p_fig, "  ratio upload / dd conv=fsync: %.2f (/ dd into the page cache: %.2f)\n",
                 f_best / f_dd_sync, f_best / f_dd_cache);
    summary_add("multipart upload of 100 MB replacing one (dd conv=fsync)", f_best, f_dd_sync, "MB/s", ">= 0.7");
    ::unlink(str_src.c_str());
    ::unlink((str_root + "/userdata/iot/file/file").c_str());
}

// ---- 3. push fan-out --------------------------------------------------------------------

typedef websocketpp::client<websocketpp::config::asio_client> ws_client;

const int FANOUT_CLIENTS = 50;
const int FANOUT_PUSHES = 300;

// Times (us) of n pushes, each from its start until every one of the
// clients connected to str_url has received it.
std::vector<double> fanout_times(const std::string &str_url, const std::string &str_token,
                                 const std::function<void()> &push, int *p_n_open) {
    ws_client client;
    client.clear_access_channels(websocketpp::log::alevel::all);
    client.clear_error_channels(websocketpp::log::elevel::all);
    client.init_asio();
    std::mutex lock;
    std::condition_variable cv;
    int n_open = 0;
    long n_received = 0;
    client.set_open_handler([&](websocketpp::connection_hdl) {
        std::lock_guard<std::mutex> guard(lock);
        ++n_open;
        cv.notify_all();
    });
    client.set_message_handler([&](websocketpp::connection_hdl, ws_client::message_ptr) {
        std::lock_guard<std::mutex> guard(lock);
        ++n_received;
        cv.notify_all();
    });
    for (int n = 0; n < FANOUT_CLIENTS; ++n) {
        websocketpp::lib::error_code ec;
        ws_client::connection_ptr con = client.get_connection(str_url, ec);
        con->append_header("Authorization", "Bearer " + str_token);
        client.connect(con);
    }
    std::thread io([&] { client.run(); });
    {
        std::unique_lock<std::mutex> guard(lock);
        cv.wait_for(guard, std::chrono::seconds(10), [&] { return n_open == FANOUT_CLIENTS; });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::vector<double> times;
    for (int n = 1; n <= FANOUT_PUSHES; ++n) {
        clock_t_::time_point t0 = clock_t_::now();
        push();
        std::unique_lock<std::mutex> guard(lock);
        cv.wait_for(guard, std::chrono::seconds(5), [&] { return n_received >= static_cast<long>(n) * n_open; });
        times.push_back(secs_since(t0) * 1e6);
    }
    *p_n_open = n_open;
    client.stop();
    io.join();
    std::sort(times.begin(), times.end());
    return times;
}

// The limit of a push: a plain socket server that completes the WebSocket
// handshakes and then writes the same frame to every client with write().
class bare_fanout {
  public:
    bool start() {
        m_n_listen = ::socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in st_addr {};
        st_addr.sin_family = AF_INET;
        st_addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n_len = sizeof(st_addr);
        if (::bind(m_n_listen, reinterpret_cast<struct sockaddr *>(&st_addr), sizeof(st_addr)) != 0 ||
            ::listen(m_n_listen, 64) != 0 ||
            ::getsockname(m_n_listen, reinterpret_cast<struct sockaddr *>(&st_addr), &n_len) != 0) {
            return false;
        }
        m_n_port = ntohs(st_addr.sin_port);
        m_accept = std::thread([this] { accept_loop(); });
        return true;
    }
    ~bare_fanout() {
        ::shutdown(m_n_listen, SHUT_RDWR);
        ::close(m_n_listen);
        if (m_accept.joinable())
            m_accept.join();
        for (int n_fd : m_arr_fds)
            ::close(n_fd);
    }
    uint16_t port() const { return m_n_port; }

    // One push: the report frame and its WebSocket header built once,
    // written to every client.
    void push(const std::string &str_report) {
        std::vector<int8_t> arr_frame(65536);
        int32_t n_len = report_packet_data(arr_frame.data(),
                                           reinterpret_cast<int8_t *>(const_cast<char *>(str_report.data())),
                                           static_cast<uint32_t>(str_report.size()), 0x63103, 65536);
        std::string str_msg;
        str_msg.push_back(static_cast<char>(0x82));
        if (n_len < 126) {
            str_msg.push_back(static_cast<char>(n_len));
        } else {
            str_msg.push_back(static_cast<char>(126));
            str_msg.push_back(static_cast<char>(n_len >> 8));
            str_msg.push_back(static_cast<char>(n_len & 0xFF));
        }
        str_msg.append(reinterpret_cast<const char *>(arr_frame.data()), static_cast<size_t>(n_len));
        std::lock_guard<std::mutex> guard(m_lock);
        for (int n_fd : m_arr_fds) {
            if (::send(n_fd, str_msg.data(), str_msg.size(), MSG_NOSIGNAL) < 0)
                continue;
        }
    }

  private:
    void accept_loop() {
        for (;;) {
            int n_fd = ::accept(m_n_listen, nullptr, nullptr);
            if (n_fd < 0)
                return;
            std::string str_req;
            char arr_buf[4096];
            while (str_req.find("\r\n\r\n") == std::string::npos) {
                ssize_t n_rd = ::recv(n_fd, arr_buf, sizeof(arr_buf), 0);
                if (n_rd <= 0)
                    break;
                str_req.append(arr_buf, static_cast<size_t>(n_rd));
            }
            const std::string str_key_name = "Sec-WebSocket-Key: ";
            size_t n_key = str_req.find(str_key_name);
            if (n_key == std::string::npos) {
                ::close(n_fd);
                continue;
            }
            n_key += str_key_name.size();
            std::string str_key = str_req.substr(n_key, str_req.find("\r\n", n_key) - n_key);
            str_key += "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
            unsigned char arr_hash[20];
            websocketpp::sha1::calc(str_key.data(), str_key.size(), arr_hash);
            std::string str_answer = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                                     "Connection: Upgrade\r\nSec-WebSocket-Accept: " +
                                     websocketpp::base64_encode(arr_hash, sizeof(arr_hash)) + "\r\n\r\n";
            ::send(n_fd, str_answer.data(), str_answer.size(), MSG_NOSIGNAL);
            std::lock_guard<std::mutex> guard(m_lock);
            m_arr_fds.push_back(n_fd);
        }
    }

    int m_n_listen = -1;
    uint16_t m_n_port = 0;
    std::thread m_accept;
    std::mutex m_lock;
    std::vector<int> m_arr_fds;
};

void print_times(const char *p_what, const std::vector<double> &times) {
    std::fprintf(g_p_fig, "  %-34s p50 %6.0f us   p90 %6.0f us   p99 %6.0f us   max %6.0f us\n", p_what,
                 times[times.size() / 2], times[times.size() * 9 / 10], times[times.size() * 99 / 100],
                 times.back());
}

void bench_fanout(const std::string &str_token) {
    std::string str_report = "{\"data\":{\"nodeId\":0,\"comId\":25601,\"state\":1,\"text\":\"" +
                             std::string(200, 'r') + "\"},\"code\":0,\"message\":\"\"}";
    int n_open = 0, n_bare_open = 0;
    std::vector<double> ours = fanout_times(
        "ws://127.0.0.1:" + std::to_string(board_port(PORT_WS_REPORT)) + "/", str_token,
        [&] { web_socket_send(str_report.data(), static_cast<uint32_t>(str_report.size()), 0x63103); },
        &n_open);
    bare_fanout bare;
    std::vector<double> limit;
    if (bare.start()) {
        limit = fanout_times("ws://127.0.0.1:" + std::to_string(bare.port()) + "/", str_token,
                             [&] { bare.push(str_report); }, &n_bare_open);
    }
    std::fprintf(g_p_fig, "Push fan-out: %d pushes of %zu bytes to %d WebSocket clients (send to last receipt)\n",
                 FANOUT_PUSHES, str_report.size(), n_open);
    print_times("web_socket_send", ours);
    if (limit.empty()) {
        std::fprintf(g_p_fig, "  bare fan-out did not start\n");
        return;
    }
    print_times("bare fan-out, same frame", limit);
    double f_ours = ours[ours.size() * 99 / 100];
    double f_limit = limit[limit.size() * 99 / 100];
    std::fprintf(g_p_fig, "  ratio p99 push / bare: %.2f (%d bare clients)\n", f_ours / f_limit, n_bare_open);
    summary_add("push of one report to 50 clients, p99", f_ours, f_limit, "us", "<= 1.2");
}

}  // namespace

int main() {
    heap_settings_apply();
    g_p_fig = ::fdopen(::dup(STDOUT_FILENO), "w");
    int n_null = ::open("/dev/null", O_WRONLY);
    ::dup2(n_null, STDOUT_FILENO);
    ::dup2(n_null, STDERR_FILENO);
    char arr_tmpl[] = "/tmp/cc-bench-web-XXXXXX";
    std::string str_root = ::mkdtemp(arr_tmpl);
    // The board's factory log rules, not the scratch tree's DEBUG.
    run({std::string(CC_SOURCE_DIR) + "/scripts/make-board-root.sh", str_root, "--factory"});
    ::setenv("BOARD_ROOT", str_root.c_str(), 1);
    ::setenv("BOARD_PORT_OFFSET", std::to_string(3000 + ::getpid() % 10000).c_str(), 1);
    sdk_log_init(board_path(BP_CENTRALD_LOG_CONF).c_str());
    Threadpool::get_instance().start(4);
    web_server_init();
    if (!wait_port(board_port(PORT_HTTP_API))) {
        std::fprintf(g_p_fig, "web servers did not start\n");
        run({"rm", "-rf", str_root});
        return 1;
    }
    heap_trim_after_start();
    std::string str_token = token_of(str_root);
    // BENCH_WEB_PARTS picks figures ("rest", "upload", "push"); all by default.
    const char *p_parts = std::getenv("BENCH_WEB_PARTS");
    std::string str_parts = p_parts ? p_parts : "rest upload push";
    if (str_parts.find("rest") != std::string::npos)
        bench_rest(str_root, str_token);
    if (str_parts.find("upload") != std::string::npos)
        bench_upload(str_root, str_token);
    if (str_parts.find("push") != std::string::npos)
        bench_fanout(str_token);
    std::fprintf(g_p_fig, "\nload average: %s\n", bench_load_average().c_str());
    std::fprintf(g_p_fig, "Summary (figure, limit measured beside it in this run, ratio, goal)\n");
    for (const summary_row_stru_t &row : g_arr_summary) {
        std::fprintf(g_p_fig, "  %-50s %10.1f %-5s limit %10.1f %-5s ratio %5.2f  goal %s\n",
                     row.str_what.c_str(), row.f_ours, row.p_unit, row.f_limit, row.p_unit,
                     row.f_ours / std::max(row.f_limit, 1e-9), row.p_goal);
    }
    run({"rm", "-rf", str_root});
    std::fflush(nullptr);
    ::_exit(0);
}
