// centrald over loopback against careless and hostile clients: requests
// that never arrive whole are closed in time on both ports while uploads
// keep their hour, an accept loop out of descriptors pauses instead of
// spinning, requests that wait are queued for a fixed set of runners (503
// beyond the queue) while the API stays free, and a head that smuggles a
// header through a bare CR is refused with no token in any log.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include <websocketpp/base64/base64.hpp>

#include "service_harness.h"
#include "web_test_util.h"

namespace {

int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

constexpr int64_t ARRIVAL_MS = 30000;

std::string node_list_request(const std::string &str_token) {
    return "GET /olvan/v1/node/list HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + str_token + "\r\n\r\n";
}

int node_list_status(const web_service &svc) {
    return web_parse_answer(web_exchange(svc.n_http_port, node_list_request(svc.str_token))).n_status;
}

// A connection that sent str_bytes and waits; n_t_ms when it was opened.
typedef struct held_con_stru_t {
    int n_fd = -1;
    int64_t n_t_ms = 0;
    int64_t n_closed_ms = -1;  // when the service closed it, -1 while open
    const char *p_what = "";
} held_con_t;

held_con_t hold(uint16_t n_port, const std::string &str_bytes, const char *p_what) {
    held_con_t st_con;
    st_con.p_what = p_what;
    st_con.n_t_ms = now_ms();
    st_con.n_fd = web_connect(n_port);
    if (st_con.n_fd >= 0 && !web_send_all(st_con.n_fd, str_bytes)) {
        ::close(st_con.n_fd);
        st_con.n_fd = -1;
    }
    return st_con;
}

// Polls the connections until each has been closed by the service (end of
// stream or reset) or n_until_ms passes; fn_meanwhile runs about every 2 s.
void wait_closed(std::vector<held_con_t> *p_cons, int64_t n_until_ms, const std::function<void()> &fn_meanwhile) {
    for (;;) {
        std::vector<pollfd> arr_poll;
        std::vector<held_con_t *> arr_open;
        for (held_con_t &st_con : *p_cons) {
            if (st_con.n_closed_ms < 0) {
                arr_poll.push_back(pollfd{st_con.n_fd, POLLIN, 0});
                arr_open.push_back(&st_con);
            }
        }
        int64_t n_left = n_until_ms - now_ms();
        if (arr_poll.empty() || n_left <= 0)
            return;
        int n_ready = ::poll(arr_poll.data(), arr_poll.size(), static_cast<int>(std::min<int64_t>(n_left, 2000)));
        if (n_ready == 0) {
            fn_meanwhile();
            continue;
        }
        for (size_t n = 0; n < arr_poll.size(); ++n) {
            if (arr_poll[n].revents == 0)
                continue;
            char arr_buf[4096];
            ssize_t n_rd = ::recv(arr_poll[n].fd, arr_buf, sizeof(arr_buf), MSG_DONTWAIT);
            if (n_rd == 0 || (n_rd < 0 && errno != EAGAIN && errno != EINTR))
                arr_open[n]->n_closed_ms = now_ms();
        }
    }
}

void close_all(std::vector<held_con_t> *p_cons) {
    for (held_con_t &st_con : *p_cons) {
        if (st_con.n_fd >= 0)
            ::close(st_con.n_fd);
        st_con.n_fd = -1;
    }
}

}  // namespace

// Half heads (both ports), bare-LF heads and short bodies are closed 30 s
// after their accept; the API answers throughout; an upload whose body is
// still arriving, and a WebSocket that opened, are left alone.
TEST(limits_wire, requests_that_never_arrive_whole_are_closed_after_30_s) {
    web_service svc;
    ASSERT_TRUE(svc.start()) << svc.str_error;
    const std::string str_host = "Host: 127.0.0.1\r\n";
    const std::string str_auth = "Authorization: Bearer " + svc.str_token + "\r\n";
    const std::string str_upgrade = "GET / HTTP/1.1\r\n" + str_host + "Upgrade: websocket\r\nConnection: Upgrade\r\n";
    std::vector<held_con_t> arr_cons;
    for (int n = 0; n < 300; ++n)
        arr_cons.push_back(hold(svc.n_http_port, "GET /olvan/v1/node/list HTTP/1.1\r\n" + str_host + str_auth,
                                "half head"));
    for (int n = 0; n < 20; ++n)
        arr_cons.push_back(hold(svc.n_ws_port, str_upgrade + "Sec-WebSocket-Version: 13\r\n", "half upgrade"));
    for (int n = 0; n < 5; ++n)
        arr_cons.push_back(hold(svc.n_http_port,
                                "PUT /olvan/v1/node/general HTTP/1.1\r\n" + str_host + str_auth +
                                    "Content-Length: 20\r\n\r\n{\"na",
                                "short body"));
    arr_cons.push_back(hold(svc.n_http_port, "GET /olvan/v1/node/list HTTP/1.1\nHost: 127.0.0.1\n\n", "bare LF"));
    arr_cons.push_back(hold(svc.n_ws_port, "GET / HTTP/1.1\nHost: 127.0.0.1\nUpgrade: websocket\n\n", "bare LF"));
    for (const held_con_t &st_con : arr_cons)
        ASSERT_GE(st_con.n_fd, 0) << st_con.p_what;

    // An upload whose body is not whole after 30 s, and an open WebSocket.
    const std::string str_upload =
        web_form_request("/olvan/v1/system/auxiliary/tempfile/import", svc.str_token, "lb",
                         web_form_body("lb", {{"file", "t", web_random_bytes(4000, 3)}}));
    std::vector<held_con_t> arr_kept = {hold(svc.n_http_port, str_upload.substr(0, str_upload.size() - 100), "upload")};
    std::string str_ready = svc.str_root + "/ws.ready";
    std::atomic<bool> b_ws_ended{false};
    std::thread t_ws([&] {
        web_run({"/usr/bin/python3", web_ws_client_script(), "burst", svc.ws_url(true), "--token", svc.str_token,
                 "--count", "1", "--ready", str_ready, "--seconds", "120"});
        b_ws_ended = true;
    });
    ASSERT_TRUE(wait_until([&] { return web_read_file(str_ready) == "1\n"; }, std::chrono::seconds(30)));

    int32_t n_lists = 0;
    int32_t n_lists_ok = 0;
    wait_closed(&arr_cons, now_ms() + ARRIVAL_MS + 60000, [&] {
        ++n_lists;
        n_lists_ok += node_list_status(svc) == 200 ? 1 : 0;
    });
    for (const held_con_t &st_con : arr_cons) {
        ASSERT_GE(st_con.n_closed_ms, 0) << st_con.p_what << " still open";
        int64_t n_held = st_con.n_closed_ms - st_con.n_t_ms;
        EXPECT_GE(n_held, ARRIVAL_MS - 1000) << st_con.p_what;
        EXPECT_LE(n_held, ARRIVAL_MS + 30000) << st_con.p_what;
    }
    EXPECT_GT(n_lists, 0);
    EXPECT_EQ(n_lists_ok, n_lists);

    // Past the others' limit, the upload is still read and answered.
    wait_closed(&arr_kept, now_ms(), [] {});
    EXPECT_LT(arr_kept[0].n_closed_ms, 0) << "the upload was closed";
    ASSERT_TRUE(web_send_all(arr_kept[0].n_fd, str_upload.substr(str_upload.size() - 100)));
    EXPECT_EQ(web_parse_answer(web_read_all(arr_kept[0].n_fd, 30000)).n_status, 200);
    EXPECT_FALSE(b_ws_ended.load()) << "the WebSocket was closed";
    close_all(&arr_cons);
    close_all(&arr_kept);
    svc.stop();  // ends the WebSocket client
    t_ws.join();
}

// Out of descriptors, the accept loops pause: the error stream gains a line
// per port when it begins and one when it ends, and the API answers again
// once the unfinished heads have been closed.
TEST(limits_wire, accept_loops_pause_while_out_of_descriptors) {
    web_service svc;
    ASSERT_TRUE(svc.start()) << svc.str_error;
    // One connection closed at its limit first: the sanitized build checks a
    // type the first time it is seen there through a pipe, which it cannot
    // open out of descriptors (it would report a fault that is none).
    std::vector<held_con_t> arr_first = {hold(svc.n_http_port, "GET / HTTP/1.1\r\n", "first")};
    wait_closed(&arr_first, now_ms() + ARRIVAL_MS + 30000, [] {});
    ASSERT_GE(arr_first[0].n_closed_ms, 0);
    close_all(&arr_first);
    ASSERT_EQ(web_run({"prlimit", "--pid", std::to_string(svc.centrald_pid()), "--nofile=256:256"}).n_status, 0);
    size_t n_out_before = svc.out().size();
    const std::string str_half = "GET /olvan/v1/node/list HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    std::vector<held_con_t> arr_cons;
    for (int n = 0; n < 300; ++n)
        arr_cons.push_back(hold(n % 3 == 2 ? svc.n_ws_port : svc.n_http_port, str_half, "half head"));
    ASSERT_TRUE(wait_until([&] { return svc.out().find("accepting paused", n_out_before) != std::string::npos; },
                           std::chrono::seconds(30)))
        << svc.out().substr(n_out_before, 4000);
    // The heads it took are closed at their limit, the descriptors freed.
    ASSERT_TRUE(wait_until([&] { return svc.out().find("accepting again", n_out_before) != std::string::npos; },
                           std::chrono::milliseconds(ARRIVAL_MS + 60000)));
    EXPECT_EQ(node_list_status(svc), 200);
    std::string str_out = svc.out().substr(n_out_before);
    EXPECT_GE(text_count(str_out, "accepting paused: Too many open files"), 1);
    EXPECT_LE(text_count(str_out, "accepting paused"), 2);
    EXPECT_LE(text_count(str_out, "accepting again"), 2);
    EXPECT_EQ(text_count(str_out, "handle_accept"), 0);
    // Spinning wrote hundreds of MB; 300 closes and their lines are far less.
    EXPECT_LT(str_out.size(), 1000000u);
    close_all(&arr_cons);
}

namespace {

const char *const NET_SEND_FAILED = R"({"data":[{"code":-4007,"seqId":"h1"}],"code":-4007,"message":"ok"})";

std::string net_send_request(const web_service &svc, uint16_t n_peer_port) {
    std::string str_body = R"([{"dataType":0,"ip":"127.0.0.1","port":")" + std::to_string(n_peer_port) +
                           R"(","netType":3,"waitType":"0","seqId":"h1","dataString":")" +
                           websocketpp::base64_encode("curl -m 60 http://peer.invalid/x") + "\"}]";
    return "PUT /olvan/v1/centralctrl/net-send HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
           svc.str_token + "\r\nContent-Length: " + std::to_string(str_body.size()) + "\r\n\r\n" + str_body;
}

// Requests sent at once, each on its connection, and their answers as they
// come (a whole answer: the service closes after it).
class request_batch {
  public:
    request_batch(uint16_t n_port, const std::string &str_request, int n_count) {
        for (int n = 0; n < n_count; ++n) {
            int n_fd = web_connect(n_port);
            if (n_fd >= 0 && web_send_all(n_fd, str_request)) {
                m_arr_fd.push_back(n_fd);
            } else if (n_fd >= 0) {
                ::close(n_fd);
            }
        }
        m_arr_in.resize(m_arr_fd.size());
        m_arr_done.resize(m_arr_fd.size(), false);
    }
    ~request_batch() {
        for (int n_fd : m_arr_fd)
            ::close(n_fd);
    }
    size_t sent() const { return m_arr_fd.size(); }
    // Reads what has arrived, waiting up to n_wait_ms for something; the
    // answers whole so far.
    std::vector<web_answer_t> poll_answers(int n_wait_ms) {
        std::vector<pollfd> arr_poll;
        for (size_t n = 0; n < m_arr_fd.size(); ++n) {
            if (!m_arr_done[n])
                arr_poll.push_back(pollfd{m_arr_fd[n], POLLIN, 0});
        }
        if (!arr_poll.empty() && ::poll(arr_poll.data(), arr_poll.size(), n_wait_ms) > 0) {
            for (size_t n = 0; n < m_arr_fd.size(); ++n) {
                if (m_arr_done[n])
                    continue;
                char arr_buf[4096];
                ssize_t n_rd;
                while ((n_rd = ::recv(m_arr_fd[n], arr_buf, sizeof(arr_buf), MSG_DONTWAIT)) > 0)
                    m_arr_in[n].append(arr_buf, static_cast<size_t>(n_rd));
                if (n_rd == 0 || (n_rd < 0 && errno != EAGAIN && errno != EINTR))
                    m_arr_done[n] = true;
            }
        }
        std::vector<web_answer_t> arr_out;
        for (size_t n = 0; n < m_arr_fd.size(); ++n) {
            if (m_arr_done[n])
                arr_out.push_back(web_parse_answer(m_arr_in[n]));
        }
        return arr_out;
    }
    // Waits until every answer is whole or n_timeout_ms passes.
    std::vector<web_answer_t> all_answers(int64_t n_timeout_ms) {
        int64_t n_until = now_ms() + n_timeout_ms;
        std::vector<web_answer_t> arr_out = poll_answers(0);
        while (arr_out.size() < m_arr_fd.size() && now_ms() < n_until)
            arr_out = poll_answers(200);
        return arr_out;
    }

  private:
    std::vector<int> m_arr_fd;
    std::vector<std::string> m_arr_in;
    std::vector<bool> m_arr_done;
};

// The service and the silent peer of its network sends.
class queue_wire : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(svc.start()) << svc.str_error;
        ASSERT_NE(peer.n_port, 0);
    }
    web_service svc;
    web_silent_peer peer;
};

}  // namespace

// 100 network sends waiting on a silent peer: the 16 runners hold 16, the
// queue the rest; GET node/list, sampled every 200 ms, is answered before
// any of them; once the peer goes, all 100 get the answer they get alone.
TEST_F(queue_wire, waiting_requests_leave_the_api_free) {
    request_batch batch(svc.n_http_port, net_send_request(svc, peer.n_port), 100);
    ASSERT_EQ(batch.sent(), 100u);
    ASSERT_TRUE(wait_until([&] { return peer.held() >= 16; }, std::chrono::seconds(60))) << peer.held();
    for (int n = 0; n < 10; ++n) {
        int64_t n_t0 = now_ms();
        EXPECT_EQ(node_list_status(svc), 200);
        EXPECT_TRUE(batch.poll_answers(0).empty()) << "a send was answered while its peer was silent";
        int64_t n_rest = 200 - (now_ms() - n_t0);
        if (n_rest > 0)
            batch.poll_answers(static_cast<int>(n_rest));
    }
    EXPECT_EQ(peer.held(), 16u) << "more sends ran at once than there are runners";
    peer.release();
    std::vector<web_answer_t> arr_answers = batch.all_answers(120000);
    ASSERT_EQ(arr_answers.size(), 100u);
    for (const web_answer_t &st_answer : arr_answers) {
        EXPECT_EQ(st_answer.n_status, 200);
        EXPECT_EQ(st_answer.str_body, NET_SEND_FAILED);
    }
}

// Binds and unbinds have a queue of their own: 300 unbinds at once, one in
// its settle second, 256 waiting for their turns, the rest answered 503
// with an empty body at once; binds sent then get the same 503 (one second
// frees at most one turn, so of three binds sent together two at least).
TEST_F(queue_wire, binds_and_unbinds_beyond_their_queue_are_answered_503_at_once) {
    auto request = [&](const char *p_method, const char *p_path) {
        return std::string(p_method) + " /olvan/v1/centralctrl/" + p_path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
               "Authorization: Bearer " + svc.str_token + "\r\nContent-Length: 2\r\n\r\n[]";
    };
    request_batch batch(svc.n_http_port, request("DELETE", "del_topological"), 300);
    ASSERT_EQ(batch.sent(), 300u);
    std::vector<web_answer_t> arr_early;
    ASSERT_TRUE(wait_until([&] { return !(arr_early = batch.poll_answers(0)).empty(); }, std::chrono::seconds(60)));
    request_batch binds(svc.n_http_port, request("POST", "add_topological"), 3);
    ASSERT_EQ(binds.sent(), 3u);
    std::vector<web_answer_t> arr_binds;
    wait_until([&] { return (arr_binds = binds.poll_answers(0)).size() >= 2; }, std::chrono::seconds(60));
    ASSERT_GE(arr_binds.size(), 2u);
    for (const web_answer_t &st_answer : arr_binds) {
        EXPECT_EQ(st_answer.n_status, 503);
        EXPECT_EQ(st_answer.str_body, "");
    }
    // Each unbind answered so far was refused, or had its turn.
    int32_t n_refused = 0;
    for (const web_answer_t &st_answer : batch.poll_answers(0)) {
        bool b_refused = st_answer.n_status == 503 && st_answer.str_body.empty();
        n_refused += b_refused ? 1 : 0;
        if (!b_refused)
            EXPECT_EQ(st_answer.str_body, R"({"data":[],"code":0,"message":"ok"})");
    }
    EXPECT_GT(n_refused, 0);
}

// 300 at once: 16 run, 256 wait in the queue, and the 28 beyond are
// answered 503 with an empty body before any other; an unbind sent then
// takes its turn in a queue of its own and is answered; the 272 as usual.
TEST_F(queue_wire, requests_beyond_the_queue_are_answered_503_at_once) {
    request_batch batch(svc.n_http_port, net_send_request(svc, peer.n_port), 300);
    ASSERT_EQ(batch.sent(), 300u);
    std::vector<web_answer_t> arr_early;
    wait_until([&] { return (arr_early = batch.poll_answers(0)).size() >= 28; }, std::chrono::seconds(60));
    ASSERT_EQ(arr_early.size(), 28u);
    for (const web_answer_t &st_answer : arr_early) {
        EXPECT_EQ(st_answer.n_status, 503);
        EXPECT_EQ(st_answer.str_body, "");
    }
    ASSERT_TRUE(wait_until([&] { return peer.held() >= 16; }, std::chrono::seconds(60)));
    EXPECT_EQ(batch.poll_answers(0).size(), 28u);
    // An unbind does not wait behind them: the runners' full queue is not its own.
    web_answer_t st_unbind = web_parse_answer(web_exchange(
        svc.n_http_port, "DELETE /olvan/v1/centralctrl/del_topological HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                         "Authorization: Bearer " + svc.str_token + "\r\nContent-Length: 2\r\n\r\n[]"));
    EXPECT_EQ(st_unbind.n_status, 200);
    EXPECT_EQ(st_unbind.str_body, R"({"data":[],"code":0,"message":"ok"})");
    EXPECT_EQ(batch.poll_answers(0).size(), 28u);
    peer.release();
    std::vector<web_answer_t> arr_answers = batch.all_answers(180000);
    ASSERT_EQ(arr_answers.size(), 300u);
    int32_t n_refused = 0;
    for (const web_answer_t &st_answer : arr_answers) {
        if (st_answer.n_status == 503) {
            ++n_refused;
            continue;
        }
        EXPECT_EQ(st_answer.n_status, 200);
        EXPECT_EQ(st_answer.str_body, NET_SEND_FAILED);
    }
    EXPECT_EQ(n_refused, 28);
}

// A bare CR that would carry an Authorization line inside header X: 400,
// and no token in any log, also of a well-formed request that names it in
// another header.
TEST(limits_wire, heads_with_control_characters_are_refused_and_no_token_is_logged) {
    web_service svc;
    ASSERT_TRUE(svc.start()) << svc.str_error;
    const std::string str_bearer = "Authorization: Bearer " + svc.str_token;
    web_answer_t st_cr = web_parse_answer(web_exchange(
        svc.n_http_port, "GET /olvan/v1/node/list HTTP/1.1\r\nHost: 127.0.0.1\r\nX: a\r" + str_bearer + "\r\n\r\n"));
    EXPECT_EQ(st_cr.n_status, 400);
    web_answer_t st_ua = web_parse_answer(web_exchange(
        svc.n_http_port, "GET /olvan/v1/node/list HTTP/1.1\r\nHost: 127.0.0.1\r\n" + str_bearer +
                             "\r\nUser-Agent: probe-60 Bearer " + svc.str_token + "\r\nX-Note: " + str_bearer +
                             "\r\n\r\n"));
    EXPECT_EQ(st_ua.n_status, 200);
    // The access line of the second request is the last written.
    ASSERT_TRUE(wait_until([&] { return svc.out().find("probe-60 Bearer ******") != std::string::npos; },
                           std::chrono::seconds(30)))
        << svc.out();
    EXPECT_EQ(svc.out().find(svc.str_token), std::string::npos);
    EXPECT_EQ(svc.log().find(svc.str_token), std::string::npos);
}
