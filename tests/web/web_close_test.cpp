// centrald over loopback: every answer after which the server closes says
// "Connection: close", and the log records buffered on the REST thread reach
// the file in time even when the service is killed.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "service_harness.h"
#include "web_test_util.h"

namespace {

class close_wire : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(m_svc.start()) << m_svc.str_error; }

    // The raw answer to a raw request on one of the two ports.
    web_answer_t exchange(bool b_report_port, const std::string &str_request) const {
        return web_parse_answer(
            web_exchange(b_report_port ? m_svc.n_ws_port : m_svc.n_http_port, str_request));
    }

    std::string request(const std::string &str_line, const std::string &str_headers) const {
        return str_line + "\r\nHost: 127.0.0.1\r\n" + str_headers + "\r\n";
    }

    // Sends "burst-0" ... on a WebSocket of TCP 18102 and keeps it open:
    // each message is logged on the REST thread, and no HTTP answer follows
    // to write the records out. Returns once every reply came.
    void ws_burst(int n_count) {
        std::string str_ready = m_svc.str_root + "/burst.ready";
        m_client = std::thread([this, n_count, str_ready] {
            web_run({"/usr/bin/python3", web_ws_client_script(), "burst", m_svc.ws_url(false), "--token",
                     m_svc.str_token, "--count", std::to_string(n_count), "--ready", str_ready, "--seconds",
                     "20"});
        });
        for (int n = 0; n < 300 && web_read_file(str_ready) != std::to_string(n_count) + "\n"; ++n)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_EQ(web_read_file(str_ready), std::to_string(n_count) + "\n");
    }

    void TearDown() override {
        m_svc.stop();  // ends the client's connection
        if (m_client.joinable())
            m_client.join();
    }

    // How many of "data:burst-0" ... the log holds, in order.
    int burst_records_in_log(int n_count) const {
        std::string str_log = m_svc.log();
        size_t n_at = 0;
        for (int n = 0; n < n_count; ++n) {
            n_at = str_log.find("data:burst-" + std::to_string(n) + "\n", n_at);
            if (n_at == std::string::npos)
                return n;
        }
        return n_count;
    }

    web_service m_svc;
    std::thread m_client;
};

TEST_F(close_wire, every_answer_the_server_closes_after_says_so) {
    const std::string str_auth = "Authorization: Bearer " + m_svc.str_token + "\r\n";
    struct row_t {
        const char *p_what;
        bool b_report_port;
        std::string str_request;
        int n_status;
    } rows[] = {
        {"route answer", false, request("GET /olvan/v1/node/list HTTP/1.1", str_auth), 200},
        {"no route", false, request("GET /olvan/v1/no/such/route HTTP/1.1", str_auth), 200},
        {"other method", false, request("PATCH /olvan/v1/node/list HTTP/1.1", str_auth), 200},
        {"without the token", false, request("GET /olvan/v1/node/list HTTP/1.1", ""), 401},
        {"refused by the reader", false, "GET /olvan/v1/node/list HTTP/1.1\r\n" + str_auth + "\r\n", 400},
        {"body too large", false,
         request("POST /olvan/v1/node/general HTTP/1.1", str_auth + "Content-Length: 999999999\r\n"), 413},
        {"plain HTTP on the push port", true, request("GET / HTTP/1.1", str_auth), 426},
    };
    for (const row_t &row : rows) {
        web_answer_t ans = exchange(row.b_report_port, row.str_request);
        EXPECT_EQ(ans.n_status, row.n_status) << row.p_what;
        EXPECT_EQ(ans.headers["connection"], "close") << row.p_what;
    }

    // An upgrade keeps its connection, and its own Connection header.
    int n_fd = web_connect(m_svc.n_ws_port);
    ASSERT_GE(n_fd, 0);
    ASSERT_TRUE(web_send_all(n_fd, request("GET / HTTP/1.1", str_auth +
                                                                  "Upgrade: websocket\r\n"
                                                                  "Connection: Upgrade\r\n"
                                                                  "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                                                  "Sec-WebSocket-Version: 13\r\n")));
    std::string str_head;
    char arr_buf[4096];
    while (str_head.find("\r\n\r\n") == std::string::npos) {
        ssize_t n_rd = ::read(n_fd, arr_buf, sizeof(arr_buf));
        if (n_rd <= 0)
            break;
        str_head.append(arr_buf, static_cast<size_t>(n_rd));
    }
    ::close(n_fd);
    web_answer_t up = web_parse_answer(str_head);
    EXPECT_EQ(up.n_status, 101);
    EXPECT_EQ(up.headers["connection"], "Upgrade");
}

// Each answer keeps its access-log line on standard output, with the token
// of its target masked and the user agent's quotes escaped.
TEST_F(close_wire, every_answer_keeps_its_access_line_without_the_token) {
    const std::string str_auth = "Authorization: Bearer " + m_svc.str_token + "\r\n";
    web_answer_t ans = exchange(false, request("GET /olvan/v1/node/list?token=" + m_svc.str_token + " HTTP/1.1",
                                               str_auth + "User-Agent: probe \"7\"\r\n"));
    ASSERT_EQ(ans.n_status, 200);
    const std::string str_line = " \"GET /olvan/v1/node/list?token=****** HTTP/1.1\" 200 " +
                                 std::to_string(ans.str_body.size()) + " \"probe \\\"7\\\"\" ";
    // The library's log is written out at the latest with the next periodic
    // flush of the log.
    wait_until([&] { return m_svc.out().find(str_line) != std::string::npos; }, std::chrono::seconds(30));
    std::string str_out = m_svc.out();
    EXPECT_NE(str_out.find("[http] 127.0.0.1 "), std::string::npos);
    EXPECT_NE(str_out.find(str_line), std::string::npos) << str_out.substr(0, 2000);
    EXPECT_EQ(str_out.find(m_svc.str_token), std::string::npos);
}

// SIGKILL one second after a burst: the buffered records, older than the
// flush period by then, are all in the file.
TEST_F(close_wire, records_older_than_the_flush_period_survive_a_kill) {
    const int n_count = 300;
    ws_burst(n_count);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    ASSERT_EQ(::kill(m_svc.centrald_pid(), SIGKILL), 0);
    EXPECT_EQ(burst_records_in_log(n_count), n_count);
}

// A fatal signal right after the burst: its handler writes the buffer out.
TEST_F(close_wire, a_fatal_signal_writes_the_buffered_records_out) {
    const int n_count = 300;
    ws_burst(n_count);
    ASSERT_EQ(::kill(m_svc.centrald_pid(), SIGTERM), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // less than the flush period
    EXPECT_EQ(burst_records_in_log(n_count), n_count);
}

}  // namespace
