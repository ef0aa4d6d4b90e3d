// The web servers of this process (web_server_init) on loopback ports, with
// Device's master/backup flags set per case: the backup shield and the
// mirror to the backup together, the report push to WebSocket clients, and
// the cloud copies of a push through a stand-in cloud link.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include "frame.h"
#include "board_paths.h"
#include "device.h"
#include "http.h"
#include "mio_json.h"
#include "service_harness.h"
#include "test_board.h"
#include "web_test_util.h"

extern uint16_t g_web_test_http_port;
extern uint16_t g_web_test_ws_port;

namespace {

std::mutex g_mirror_lock;
std::vector<std::string> g_mirrored;  // "uri body"

int record_mirror(int8_t *data, uint32_t length, std::string uri, int8_t *answer) {
    (void)answer;
    std::lock_guard<std::mutex> lock(g_mirror_lock);
    g_mirrored.push_back(uri + " " + std::string(reinterpret_cast<const char *>(data), length));
    return 0;
}

std::string token() {
    return web_token_of(board_root());
}

web_answer_t request(const std::string &str_method, const std::string &str_target,
                     const std::string &str_body) {
    std::vector<std::string> cmd = {"curl",       "-s",     "-i",
                                    "--max-time", "30",     "-X",
                                    str_method,   "-H",     "Authorization: Bearer " + token(),
                                    "-H",         "Expect:"};
    if (!str_body.empty()) {
        cmd.push_back("--data-binary");
        cmd.push_back(str_body);
    }
    cmd.push_back("http://127.0.0.1:" + std::to_string(g_web_test_http_port) + str_target);
    return web_parse_answer(web_run(cmd).str_out);
}

// One case: the four master/backup flags, a request, what the client gets
// and whether the request went to the backup.
typedef struct shield_row_stru_t {
    uint8_t n_mode_flag, n_device_mode, n_current_real_mode, n_connect_state;
    const char *p_method;
    const char *p_target;
    int n_status;
    bool b_mirrored;
} shield_row_t;

TEST(node, backup_shield_and_mirror_by_role_method_and_target) {
    const shield_row_t rows[] = {
        // acting as backup: writes refused but the four creation and learning routes
        {1, 1, 1, 0, "PUT", "/olvan/v1/node/general", 500, false},
        {1, 1, 1, 1, "PUT", "/olvan/v1/node/clock", 500, false},
        {1, 1, 1, 0, "PATCH", "/olvan/v1/node/list", 500, false},
        {1, 1, 1, 0, "POST", "/olvan/v1/interface/ir-learn", 200, false},
        {1, 1, 1, 0, "POST", "/olvan/v1/centralctrl/trigger-create", 200, false},
        {1, 1, 1, 0, "POST", "/olvan/v1/centralctrl/trigger-create?x=1", 500, false},
        {1, 1, 1, 0, "DELETE", "/olvan/v1/centralctrl/event-delete", 500, false},
        {1, 1, 1, 0, "GET", "/olvan/v1/node/detail", 200, false},
        // master with the peer link up: writes mirrored except the listed ones
        {1, 0, 0, 1, "PUT", "/olvan/v1/node/clock", 200, true},
        {1, 0, 0, 1, "DELETE", "/olvan/v1/centralctrl/event-delete", 200, true},
        {1, 0, 0, 1, "PUT", "/olvan/v1/node/ethernet", 200, false},
        {1, 0, 0, 1, "POST", "/olvan/v1/node/upgrade/upload", 200, false},
        {1, 0, 0, 1, "POST", "/olvan/v1/interface/ir-learn", 200, false},
        {1, 0, 0, 1, "POST", "/olvan/v1/system/auth/login", 200, false},
        {1, 0, 0, 1, "POST", "/olvan/v1/centralctrl/login_cloud", 200, false},
        {1, 0, 0, 1, "GET", "/olvan/v1/node/list", 200, false},
        // a configured backup that holds the master role mirrors too
        {1, 1, 0, 1, "PUT", "/olvan/v1/node/clock", 200, true},
        // peer link down, or master/backup off: nothing mirrored
        {1, 0, 0, 0, "PUT", "/olvan/v1/node/clock", 200, false},
        {0, 0, 0, 1, "PUT", "/olvan/v1/node/clock", 200, false},
        {0, 1, 1, 1, "PUT", "/olvan/v1/node/general", 200, false},
    };
    web_set_mirror_send(record_mirror);
    device_mode_stru_t &mode = Device::get_instance().st_mode_data;
    for (const shield_row_t &row : rows) {
        mode.n_mode_flag = row.n_mode_flag;
        mode.n_device_mode = row.n_device_mode;
        mode.n_current_real_mode = row.n_current_real_mode;
        mode.n_connect_state = row.n_connect_state;
        {
            std::lock_guard<std::mutex> lock(g_mirror_lock);
            g_mirrored.clear();
        }
        std::string str_body = std::string(row.p_method) == "GET" ? "" : "{\"n\":1}";
        web_answer_t ans = request(row.p_method, row.p_target, str_body);
        std::string str_case = std::string(row.p_method) + " " + row.p_target + " flags " +
                               std::to_string(row.n_mode_flag) + std::to_string(row.n_device_mode) +
                               std::to_string(row.n_current_real_mode) + std::to_string(row.n_connect_state);
        EXPECT_EQ(ans.n_status, row.n_status) << str_case;
        if (row.n_status == 500) {
            EXPECT_TRUE(ans.str_body.empty()) << str_case;
            EXPECT_FALSE(ans.has("content-length")) << str_case;
        } else {
            EXPECT_FALSE(ans.str_body.empty()) << str_case;  // the route answered
        }
        std::lock_guard<std::mutex> lock(g_mirror_lock);
        if (row.b_mirrored) {
            ASSERT_EQ(g_mirrored.size(), 1u) << str_case;
            EXPECT_EQ(g_mirrored[0], std::string(row.p_target) + " " + str_body) << str_case;
        } else {
            EXPECT_TRUE(g_mirrored.empty()) << str_case;
        }
    }
    mode.n_mode_flag = mode.n_device_mode = mode.n_current_real_mode = mode.n_connect_state = 0;
    web_set_mirror_send(nullptr);
}

namespace {

// A mirror that holds its request until the test opens the gate.
std::condition_variable g_mirror_gate_signal;
bool g_b_mirror_gate_open = false;

int gated_mirror(int8_t *data, uint32_t length, std::string uri, int8_t *answer) {
    record_mirror(data, length, uri, answer);
    std::unique_lock<std::mutex> lock(g_mirror_lock);
    g_mirror_gate_signal.wait(lock, [] { return g_b_mirror_gate_open; });
    return 0;
}

}  // namespace

// A request answered from its runner is mirrored as before, and its answer
// leaves only once the mirror is done; a route that is never mirrored stays so.
TEST(node, waiting_requests_are_mirrored_before_their_answer) {
    device_mode_stru_t &mode = Device::get_instance().st_mode_data;
    mode.n_mode_flag = 1;
    mode.n_connect_state = 1;
    web_set_mirror_send(gated_mirror);
    const std::string str_control =
        R"({"deviceId":"none","seqId":"s","sync":1,"cmdInfo":{"cmdId":"c","verificationEnable":1}})";
    std::future<web_answer_t> f_answer = std::async(std::launch::async, [&] {
        return request("PUT", "/olvan/v1/centralctrl/virtual_device_ctl", str_control);
    });
    ASSERT_TRUE(wait_until(
        [] {
            std::lock_guard<std::mutex> lock(g_mirror_lock);
            return !g_mirrored.empty();
        },
        std::chrono::seconds(60)));
    EXPECT_NE(f_answer.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    {
        std::lock_guard<std::mutex> lock(g_mirror_lock);
        EXPECT_EQ(g_mirrored, std::vector<std::string>{"/olvan/v1/centralctrl/virtual_device_ctl " + str_control});
        g_b_mirror_gate_open = true;
    }
    g_mirror_gate_signal.notify_all();
    web_answer_t st_answer = f_answer.get();
    EXPECT_EQ(st_answer.n_status, 200);
    EXPECT_NE(st_answer.str_body.find(R"("code":-3,"message":"ok")"), std::string::npos) << st_answer.str_body;

    {
        std::lock_guard<std::mutex> lock(g_mirror_lock);
        g_mirrored.clear();
    }
    web_answer_t st_order = request("POST", "/olvan/v1/centralctrl/ctl_topological",
                                    R"([{"deviceId":"none","seqId":"s","sync":1,"cmdInfo":{"cmdType":0,"cmdId":0,"reqParaList":[]}}])");
    EXPECT_EQ(st_order.str_body, R"({"data":[],"code":-3,"message":"ok"})");
    {
        std::lock_guard<std::mutex> lock(g_mirror_lock);
        EXPECT_TRUE(g_mirrored.empty());
        g_b_mirror_gate_open = false;
    }
    mode.n_mode_flag = mode.n_connect_state = 0;
    web_set_mirror_send(nullptr);
}

TEST(node, other_methods_and_unknown_paths) {
    EXPECT_EQ(request("PATCH", "/olvan/v1/node/list", "").str_body, "error");
    web_answer_t ans = request("GET", "/olvan/v1/node/nothing", "");
    EXPECT_EQ(ans.n_status, 200);
    EXPECT_EQ(ans.str_body, "{\"code\":-3}");
    EXPECT_EQ(ans.headers["content-length"], "11");
    EXPECT_EQ(request("PUT", "/olvan/v1/node/list", "{}").str_body, "{\"code\":-3}");
    EXPECT_EQ(request("GET", "/olvan/v1/node/list?k=\"" + std::string(300, 'v') + "\"", "").n_status, 400);
}

// ---- report push --------------------------------------------------------------------

std::vector<std::vector<std::string>> frames_of(const std::string &str_json) {
    std::vector<std::vector<std::string>> out;
    mio_json *p_root = mio_json_parse(str_json.c_str());
    const mio_json *p_frames = p_root ? mio_json_getobjectitem(p_root, "frames") : nullptr;
    for (int n = 0; p_frames && n < mio_json_getarraysize(p_frames); ++n) {
        const mio_json *p_conn = mio_json_getarrayitem(p_frames, n);
        std::vector<std::string> conn;
        for (int m = 0; m < mio_json_getarraysize(p_conn); ++m) {
            conn.push_back(mio_json_getarrayitem(p_conn, m)->valuestring);
        }
        out.push_back(conn);
    }
    mio_json_delete(p_root);
    return out;
}

TEST(node, push_reaches_each_report_client_once_as_a_report_frame) {
    std::string str_ready = board_root() + "/listen.ready";
    std::string str_ws = "ws://127.0.0.1:" + std::to_string(g_web_test_ws_port) + "/";
    std::string str_http = "ws://127.0.0.1:" + std::to_string(g_web_test_http_port) + "/";
    web_run_result_t st_listen;
    std::thread listener([&] {
        st_listen = web_run({"/usr/bin/python3", web_ws_client_script(), "listen", "--seconds", "2.5",
                             "--ready", str_ready, "--token", token(), str_ws, str_ws, str_http});
    });
    for (int n = 0; n < 500 && !web_file_exists(str_ready); ++n) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    frame_set_source_sn("SN-TEST-1");
    const std::string str_first = "{\"general\":{\"name\":\"n1\"}}";
    const std::string str_second = "{\"percent\":5}";
    EXPECT_EQ(web_socket_send(str_first.data(), str_first.size(), 0x50231), 0);
    std::string str_huge(70000, 'x');  // beyond one frame: not pushed
    EXPECT_EQ(web_socket_send(str_huge.data(), str_huge.size(), 0x50232), 0);
    EXPECT_EQ(web_socket_send(str_second.data(), str_second.size(), 0x40830), 0);
    listener.join();
    ASSERT_EQ(st_listen.n_status, 0) << st_listen.str_err;

    std::vector<std::vector<std::string>> conns = frames_of(st_listen.str_out);
    ASSERT_EQ(conns.size(), 3u) << st_listen.str_out;
    EXPECT_TRUE(conns[2].empty()) << "the 18102 client got a push";
    for (int n = 0; n < 2; ++n) {
        ASSERT_EQ(conns[n].size(), 2u) << st_listen.str_out;
        const std::pair<uint32_t, std::string> expected[] = {{0x50231, str_first}, {0x40830, str_second}};
        for (int m = 0; m < 2; ++m) {
            uint32_t n_dst = 1;
            std::vector<web_frame_part_t> parts;
            ASSERT_TRUE(web_decode_frame(web_from_hex(conns[n][m]), &n_dst, &parts)) << conns[n][m];
            EXPECT_EQ(n_dst, 0u);
            ASSERT_EQ(parts.size(), 2u);
            EXPECT_EQ(parts[0].n_code, 0x00102101u);  // the source extension comes first
            EXPECT_NE(parts[0].str_data.find("\"source\":\t\"iot-brenvask\""), std::string::npos)
                << parts[0].str_data;
            EXPECT_NE(parts[0].str_data.find("SN-TEST-1"), std::string::npos);
            EXPECT_EQ(parts[1].n_code, expected[m].first);
            EXPECT_EQ(parts[1].str_data, expected[m].second);
        }
    }
}

// ---- cloud copies -------------------------------------------------------------------

std::atomic<int32_t> g_cloud_up{1};
std::mutex g_cloud_lock;
std::vector<std::string> g_cloud_frames;

int32_t cloud_up() {
    return g_cloud_up.load();
}
int32_t cloud_send(const uint8_t *p_frame, uint32_t n_len) {
    std::lock_guard<std::mutex> lock(g_cloud_lock);
    g_cloud_frames.emplace_back(reinterpret_cast<const char *>(p_frame), n_len);
    return 0;
}

// Bytes the kernel holds for the server's end of the connection from local
// port n_client to n_server (accepted or not), or -1 when it lists none.
long server_queued(uint16_t n_server, uint16_t n_client) {
    char arr_ends[32];
    std::snprintf(arr_ends, sizeof(arr_ends), ":%04X ", n_server);
    const std::string str_local = arr_ends;
    std::snprintf(arr_ends, sizeof(arr_ends), ":%04X ", n_client);
    const std::string str_remote = arr_ends;
    for (const char *p_table : {"/proc/net/tcp6", "/proc/net/tcp"}) {
        std::istringstream in(web_read_file(p_table));
        std::string str_line;
        while (std::getline(in, str_line)) {
            std::istringstream row(str_line);
            std::string str_slot, str_local_end, str_remote_end, str_state, str_queues;
            row >> str_slot >> str_local_end >> str_remote_end >> str_state >> str_queues;
            if ((str_local_end + " ").find(str_local) == std::string::npos ||
                (str_remote_end + " ").find(str_remote) == std::string::npos)
                continue;
            size_t n_colon = str_queues.find(':');
            if (n_colon != std::string::npos)
                return std::strtol(str_queues.c_str() + n_colon + 1, nullptr, 16);
        }
    }
    return -1;
}

// Sets the send buffer of this process's listening sockets on port n_port;
// connections they accept inherit it, and a set size also stops the kernel
// from growing it. The number of listeners changed.
int listener_send_buffer(uint16_t n_port, int n_bytes) {
    int n_set = 0;
    for (int n_fd = 0; n_fd < 1024; ++n_fd) {
        sockaddr_storage st_addr{};
        socklen_t n_len = sizeof(st_addr);
        int n_listening = 0;
        socklen_t n_opt = sizeof(n_listening);
        if (::getsockname(n_fd, reinterpret_cast<sockaddr *>(&st_addr), &n_len) != 0 ||
            ::getsockopt(n_fd, SOL_SOCKET, SO_ACCEPTCONN, &n_listening, &n_opt) != 0 || !n_listening)
            continue;
        uint16_t n_bound = 0;
        if (st_addr.ss_family == AF_INET)
            n_bound = ntohs(reinterpret_cast<sockaddr_in *>(&st_addr)->sin_port);
        else if (st_addr.ss_family == AF_INET6)
            n_bound = ntohs(reinterpret_cast<sockaddr_in6 *>(&st_addr)->sin6_port);
        if (n_bound == n_port && ::setsockopt(n_fd, SOL_SOCKET, SO_SNDBUF, &n_bytes, sizeof(n_bytes)) == 0)
            ++n_set;
    }
    return n_set;
}

// One exchange with the REST port whose request is whole in the kernel
// before the port accepts it: its run thread is held while the client
// connects, sends and sees the bytes queued for the server's end. A receive
// buffer size (SO_RCVBUF, before the connect) when n_rcvbuf > 0; the client
// reads nothing before fn_before_read holds (at most 20 s) when given. The
// answer as read to its end; empty when the request could not be queued.
std::string exchange_queued_before_accept(const std::string &str_request, int n_rcvbuf = 0,
                                          const std::function<bool()> &fn_before_read = nullptr) {
    int n_fd = -1;
    web_on_rest_loop([&]() {
        int n_sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (n_rcvbuf > 0)
            ::setsockopt(n_sock, SOL_SOCKET, SO_RCVBUF, &n_rcvbuf, sizeof(n_rcvbuf));
        sockaddr_in st_addr{};
        st_addr.sin_family = AF_INET;
        st_addr.sin_port = htons(g_web_test_http_port);
        st_addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sockaddr_in st_local{};
        socklen_t n_local = sizeof(st_local);
        if (::connect(n_sock, reinterpret_cast<sockaddr *>(&st_addr), sizeof(st_addr)) != 0 ||
            ::getsockname(n_sock, reinterpret_cast<sockaddr *>(&st_local), &n_local) != 0 ||
            !web_send_all(n_sock, str_request)) {
            ::close(n_sock);
            return;
        }
        const long n_want = static_cast<long>(str_request.size());
        if (!wait_until([&] { return server_queued(g_web_test_http_port, ntohs(st_local.sin_port)) == n_want; },
                        std::chrono::seconds(60))) {
            ::close(n_sock);
            return;
        }
        n_fd = n_sock;
    });
    if (n_fd < 0)
        return std::string();
    if (fn_before_read)
        wait_until(fn_before_read, std::chrono::seconds(60));
    std::string str_answer = web_read_all(n_fd, 30000);
    ::close(n_fd);
    return str_answer;
}

// A request the REST port answers itself gets the bytes the library's own
// connection gives it, for answers of every kind; the backup shield's empty
// 500 included. Each request is whole before its accept, and the plain
// path's count shows which path served it: the library's alone while plain
// answers are off, else the plain path for every request it may take.
TEST(node, plain_answers_match_the_library_connection_byte_for_byte) {
    const std::string str_auth = "Authorization: Bearer " + token() + "\r\n";
    const std::string str_host = "Host: 127.0.0.1\r\n";
    const std::string str_long_query(300, 'q');
    struct row_t {
        const char *p_what;
        bool b_backup;  // the node acts as backup
        bool b_plain;   // the plain path serves it when on
        std::string str_request;
    } rows[] = {
        {"route answer", false, true, "GET /olvan/v1/node/list HTTP/1.1\r\n" + str_host + str_auth + "\r\n"},
        {"HTTP/1.0 with a user agent", false, true,
         "GET /olvan/v1/node/detail HTTP/1.0\r\n" + str_host + str_auth + "User-Agent: a \"b\"\r\n\r\n"},
        {"write with a body", false, true,
         "PUT /olvan/v1/node/clock HTTP/1.1\r\n" + str_host + str_auth + "Content-Length: 7\r\n\r\n{\"n\":1}"},
        {"no route", false, true,
         "POST /olvan/v1/no/such HTTP/1.1\r\n" + str_host + str_auth + "Content-Length: 2\r\n\r\n{}"},
        {"other method", false, true, "PATCH /olvan/v1/node/list HTTP/1.1\r\n" + str_host + str_auth + "\r\n"},
        {"without the token", false, true, "GET /olvan/v1/node/list?token=secret HTTP/1.1\r\n" + str_host + "\r\n"},
        {"query refused", false, true,
         "GET /olvan/v1/node/detail?" + str_long_query + "=1 HTTP/1.1\r\n" + str_host + str_auth + "\r\n"},
        {"refused by the reader", false, false, "GET /olvan/v1/node/list HTTP/1.1\r\n" + str_auth + "\r\n"},
        {"shielded write", true, true,
         "PUT /olvan/v1/node/general HTTP/1.1\r\n" + str_host + str_auth + "Content-Length: 2\r\n\r\n{}"},
    };
    device_mode_stru_t &mode = Device::get_instance().st_mode_data;
    for (const row_t &row : rows) {
        mode.n_mode_flag = mode.n_device_mode = mode.n_current_real_mode = row.b_backup ? 1 : 0;
        web_set_plain_answers(false);
        uint64_t n_before = web_plain_counts().n_served;
        std::string str_library = exchange_queued_before_accept(row.str_request);
        EXPECT_EQ(web_plain_counts().n_served, n_before) << row.p_what;
        web_set_plain_answers(true);
        n_before = web_plain_counts().n_served;
        std::string str_plain = exchange_queued_before_accept(row.str_request);
        EXPECT_EQ(web_plain_counts().n_served, n_before + (row.b_plain ? 1 : 0)) << row.p_what;
        EXPECT_FALSE(str_plain.empty()) << row.p_what;
        EXPECT_EQ(str_plain, str_library) << row.p_what;
    }
    mode.n_mode_flag = mode.n_device_mode = mode.n_current_real_mode = 0;
}

// An answer larger than the socket takes at once (the code list of the
// 1,000 records the store holds at most, about 230 kB, through a 4 KiB send
// buffer to a 4 KiB receive buffer that is read only once the server has
// left the rest for later) is finished from the run loop on the plain path,
// whole and as the library sends it.
TEST(node, plain_answer_larger_than_the_socket_takes_is_finished_later) {
    std::string str_items;
    const std::string str_code = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7PD0+P0BBQkNERUZH";
    for (int n = 1; n <= 1000; ++n) {
        str_items += std::string(str_items.empty() ? "[" : ",") +
                     R"({"irFileIdInfo":{"auxInfo":{"devType":"tv","devManufacturer":"acme","devModel":"t1","keyNum":")" +
                     std::to_string(n) + R"(","keyName":"key )" + std::to_string(n) + R"("},"data":")" + str_code + R"("}})";
    }
    str_items += "]";
    const std::string str_items_file = board_root() + "/tmp/ir_items.json";
    web_write_file(str_items_file, str_items);
    web_answer_t st_created = request("POST", "/olvan/v1/interface/irfile-create", "@" + str_items_file);
    ASSERT_EQ(st_created.n_status, 200);
    ASSERT_NE(st_created.str_body.find(R"("code":0)"), std::string::npos) << st_created.str_body.substr(0, 300);
    const std::string str_list = "GET /olvan/v1/interface/irfile-list HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                 "Authorization: Bearer " + token() + "\r\n\r\n";
    ASSERT_GT(listener_send_buffer(g_web_test_http_port, 4096), 0);
    web_set_plain_answers(false);
    std::string str_library = exchange_queued_before_accept(str_list, 4096);
    web_set_plain_answers(true);
    web_plain_counts_t st_before = web_plain_counts();
    std::string str_plain = exchange_queued_before_accept(str_list, 4096, [&] {
        return web_plain_counts().n_written_later > st_before.n_written_later;
    });
    web_plain_counts_t st_after = web_plain_counts();
    EXPECT_EQ(st_after.n_served, st_before.n_served + 1);
    EXPECT_EQ(st_after.n_written_later, st_before.n_written_later + 1);
    web_answer_t st_answer = web_parse_answer(str_plain);
    EXPECT_EQ(st_answer.n_status, 200);
    EXPECT_GT(st_answer.str_body.size(), 200000u) << st_answer.str_body.substr(0, 300);
    EXPECT_EQ(st_answer.headers["content-length"], std::to_string(st_answer.str_body.size()));
    EXPECT_NE(st_answer.str_body.find(R"("keyNum":"1000")"), std::string::npos);
    EXPECT_EQ(str_plain, str_library);
}

// Heads that a reader downstream could read otherwise are refused with 400
// by both paths, byte for byte alike, and nothing of them runs: a control
// character in a header (a bare CR that would carry another header in a
// value), and a body framed by both Content-Length and Transfer-Encoding.
// A chunked body alone is read as before.
TEST(node, ambiguous_heads_are_refused_400_on_both_paths) {
    const std::string str_auth = "Authorization: Bearer " + token() + "\r\n";
    const std::string str_put = "PUT /olvan/v1/node/clock HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    struct row_t {
        const char *p_what;
        std::string str_request;
        int n_status;
        bool b_runs;
    } rows[] = {
        {"bare CR in a value", str_put + "X: a\r" + str_auth + "Content-Length: 7\r\n\r\n{\"n\":1}", 400, false},
        {"bare LF in a value",
         str_put + str_auth + "X: a\nY: b\r\nContent-Length: 7\r\n\r\n{\"n\":1}", 400, false},
        {"control character", str_put + str_auth + "X: a\x01b\r\nContent-Length: 7\r\n\r\n{\"n\":1}", 400, false},
        {"DEL", str_put + str_auth + "X: a\x7f\r\nContent-Length: 7\r\n\r\n{\"n\":1}", 400, false},
        {"length and chunked",
         str_put + str_auth + "Content-Length: 7\r\nTransfer-Encoding: chunked\r\n\r\n{\"n\":1}", 400, false},
        {"chunked and length",
         str_put + str_auth + "Transfer-Encoding: chunked\r\nContent-Length: 7\r\n\r\n{\"n\":1}", 400, false},
        {"tab in a value", str_put + str_auth + "X: a\tb\r\nContent-Length: 7\r\n\r\n{\"n\":1}", 200, true},
        {"chunked alone", str_put + str_auth + "Transfer-Encoding: chunked\r\n\r\n", 200, true},
    };
    web_set_mirror_send(record_mirror);
    device_mode_stru_t &mode = Device::get_instance().st_mode_data;
    mode.n_mode_flag = mode.n_connect_state = 1;
    mode.n_device_mode = mode.n_current_real_mode = 0;
    for (const row_t &row : rows) {
        std::string arr_answer[2];
        for (int n_plain = 0; n_plain < 2; ++n_plain) {
            {
                std::lock_guard<std::mutex> lock(g_mirror_lock);
                g_mirrored.clear();
            }
            web_set_plain_answers(n_plain == 1);
            arr_answer[n_plain] = web_exchange(g_web_test_http_port, row.str_request);
            EXPECT_EQ(web_parse_answer(arr_answer[n_plain]).n_status, row.n_status) << row.p_what << " " << n_plain;
            std::lock_guard<std::mutex> lock(g_mirror_lock);
            EXPECT_EQ(g_mirrored.size(), row.b_runs ? 1u : 0u) << row.p_what << " " << n_plain;
        }
        EXPECT_EQ(arr_answer[1], arr_answer[0]) << row.p_what;
    }
    web_set_plain_answers(true);
    mode.n_mode_flag = mode.n_device_mode = mode.n_current_real_mode = mode.n_connect_state = 0;
    web_set_mirror_send(nullptr);
}

// However a request arrives (in pieces, or with bytes after it) it is
// answered whole, and the close after the answer is an orderly one.
TEST(node, requests_in_pieces_or_with_more_bytes_are_answered_and_closed_cleanly) {
    const std::string str_request =
        "GET /olvan/v1/node/list HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token() + "\r\n\r\n";
    const std::string str_expected = web_exchange(g_web_test_http_port, str_request);
    ASSERT_EQ(web_parse_answer(str_expected).n_status, 200);
    struct row_t {
        const char *p_what;
        std::vector<std::string> pieces;
    } rows[] = {
        {"head split", {str_request.substr(0, 20), str_request.substr(20)}},
        {"blank line split", {str_request.substr(0, str_request.size() - 2), "\r\n"}},
        {"more bytes after the request", {str_request + "GET / HTTP/1.1\r\n"}},
    };
    for (const row_t &row : rows) {
        int n_fd = web_connect(g_web_test_http_port);
        ASSERT_GE(n_fd, 0);
        for (const std::string &str_piece : row.pieces)
            ASSERT_TRUE(web_send_all(n_fd, str_piece));
        std::string str_answer;
        int n_errno = 0;
        for (;;) {
            char arr_buf[4096];
            ssize_t n_rd = ::recv(n_fd, arr_buf, sizeof(arr_buf), 0);
            if (n_rd <= 0) {
                n_errno = n_rd < 0 ? errno : 0;
                break;
            }
            str_answer.append(arr_buf, static_cast<size_t>(n_rd));
        }
        ::close(n_fd);
        EXPECT_EQ(str_answer, str_expected) << row.p_what;
        EXPECT_EQ(n_errno, 0) << row.p_what << ": " << std::strerror(n_errno);
    }
}

TEST(node, listed_codes_go_to_the_cloud_while_its_link_is_up) {
    static const web_cloud_link_t st_link = {cloud_up, cloud_send};
    web_set_cloud_link(&st_link);
    struct row_t {
        uint32_t n_code;
        int32_t n_up;
        std::vector<uint32_t> dsts;  // destinations of the cloud frames, in order
    } rows[] = {
        {0xf0604, 1, {0x04000000}},
        {0x50102, 1, {0x01000000, 0x04000000}},
        {0x50231, 1, {}},
        {0xf0604, 0, {}},
    };
    const std::string str_data = "{\"state\":1}";
    for (const row_t &row : rows) {
        g_cloud_up = row.n_up;
        {
            std::lock_guard<std::mutex> lock(g_cloud_lock);
            g_cloud_frames.clear();
        }
        web_socket_send(str_data.data(), str_data.size(), row.n_code);
        std::lock_guard<std::mutex> lock(g_cloud_lock);
        ASSERT_EQ(g_cloud_frames.size(), row.dsts.size()) << std::hex << row.n_code;
        for (size_t n = 0; n < row.dsts.size(); ++n) {
            uint32_t n_dst = 0;
            std::vector<web_frame_part_t> parts;
            ASSERT_TRUE(web_decode_frame(g_cloud_frames[n], &n_dst, &parts));
            EXPECT_EQ(n_dst, row.dsts[n]);
            ASSERT_FALSE(parts.empty());
            EXPECT_EQ(parts.back().n_code, row.n_code);
            EXPECT_EQ(parts.back().str_data, str_data);
            EXPECT_EQ(parts.size(), row.dsts[n] == 0x01000000u ? 1u : 2u);
        }
    }
    web_set_cloud_link(nullptr);
}

}  // namespace
