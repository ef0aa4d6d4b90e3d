// File answers in chunked transfer coding, served by an endpoint of the
// server configuration on a loopback port and read with curl.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include <websocketpp/server.hpp>

#include "board_paths.h"
#include "web_file_answer.hpp"
#include "web_server_config.hpp"
#include "web_test_util.h"

namespace {

// Each test builds its own server, writes files under /userdata/ of the board tree and requests
// them by name, so the disk is what the test and the handler share. The handler runs on the
// server's own thread while the test thread acts as the client. Most requests go through get_raw,
// which leaves the chunk framing in the body for web_dechunk to take apart; the test of a
// departing client uses a bare socket so it can hang up mid-answer.
typedef websocketpp::server<web_server_config> server;

// A server whose HTTP handler answers GET /file?<name> with that file of the
// board tree and anything else with a JSON body.
class file_server {
  public:
    file_server() {
        m_srv.clear_access_channels(websocketpp::log::alevel::all);
        m_srv.clear_error_channels(websocketpp::log::elevel::all);
        m_srv.init_asio();
        m_srv.set_reuse_addr(true);
        m_srv.set_http_handler(std::bind(&file_server::on_http, this, std::placeholders::_1));
        m_n_port = static_cast<uint16_t>(18102 + web_pick_port_offset());
        m_srv.listen(boost::asio::ip::tcp::v4(), m_n_port);
        // The pending accept gives the event loop work before its thread starts; with none, run()
        // would return at once and nothing would be served.
        m_srv.start_accept();
        m_thread = std::thread([this] { m_srv.run(); });
    }
    // stop() makes run() return even with connections open, so the join cannot wait on a client;
    // the thread must be joined before the members it uses are destroyed.
    ~file_server() {
        m_srv.stop_listening();
        m_srv.stop();
        m_thread.join();
    }
    std::string url(const std::string &str_path) const {
        return "http://127.0.0.1:" + std::to_string(m_n_port) + str_path;
    }
    uint16_t port() const { return m_n_port; }

  private:
    void on_http(websocketpp::connection_hdl hdl) {
        server::connection_ptr con = m_srv.get_con_from_hdl(hdl);
        std::string str_target = con->get_request().get_uri();
        // Matches only at the start of the target; the prefix is six characters, so "/file?f2500"
        // reads /userdata/f2500.
        if (str_target.rfind("/file?", 0) == 0) {
            set_file_body(con, board_path("/userdata/" + str_target.substr(6)));
            con->set_status(websocketpp::http::status_code::ok);
            // The flag is read after set_file_body has handled this connection; the 200 is already
            // set either way, so a missing file is also answered 200.
            if (con->m_is_raw_file)
                send_file_answer(con, m_srv.get_user_agent());
        } else {
            con->set_body("{\"code\":0}");
            con->set_status(websocketpp::http::status_code::ok);
        }
    }

    server m_srv;
    uint16_t m_n_port = 0;
    std::thread m_thread;
};

web_answer_t get_raw(const file_server &srv, const std::string &str_path) {
    // With -i the head reaches the parser, and --raw stops curl from decoding the chunks, whose
    // sizes would otherwise be lost.
    web_run_result_t st = web_run({"curl", "-s", "-i", "--raw", "--max-time", "30", srv.url(str_path)});
    return web_parse_answer(st.str_out);
}

TEST(file_answer, chunks_of_1024_bytes_and_the_last_chunk) {
    file_server srv;
    struct row_t {
        size_t n_size;
        // Expected sizes in order, the closing zero included: 2500 = 1024 + 1024 + 452 (0x1c4),
        // and exactly 1024 gives one full chunk.
        std::vector<size_t> chunks;
    } rows[] = {
        {2500, {0x400, 0x400, 0x1c4, 0}},
        {1024, {0x400, 0}},
        {1, {1, 0}},
        {0, {0}},  // empty file: a well-formed empty chunked body
    };
    for (const row_t &row : rows) {
        std::string str_name = "f" + std::to_string(row.n_size);
        std::string str_data = web_random_bytes(row.n_size, static_cast<uint32_t>(row.n_size));
        web_write_file(board_path("/userdata/" + str_name), str_data);
        web_answer_t ans = get_raw(srv, "/file?" + str_name);
        EXPECT_EQ(ans.n_status, 200) << str_name;
        EXPECT_EQ(ans.headers["transfer-encoding"], "chunked");
        EXPECT_EQ(ans.headers["content-type"], "application/octet-stream; charset=UTF-8");
        EXPECT_FALSE(ans.has("content-length"));
        EXPECT_TRUE(ans.has("server"));
        std::string str_decoded;
        std::vector<size_t> sizes;
        ASSERT_TRUE(web_dechunk(ans.str_body, &str_decoded, &sizes)) << str_name;
        EXPECT_EQ(sizes, row.chunks) << str_name;
        // Compared as a bool so that a failure does not print the binary data.
        EXPECT_TRUE(str_decoded == str_data) << str_name;
    }
}

TEST(file_answer, missing_file_gives_empty_body_and_json_answers_stay_whole) {
    file_server srv;
    web_answer_t ans = get_raw(srv, "/file?nothing-here");
    EXPECT_EQ(ans.n_status, 200);
    EXPECT_TRUE(ans.str_body.empty());
    // With neither header, the end of the connection marks the end of the body.
    EXPECT_FALSE(ans.has("content-length"));
    EXPECT_FALSE(ans.has("transfer-encoding"));

    web_write_file(board_path("/userdata/g"), std::string(3000, 'g'));
    EXPECT_EQ(get_raw(srv, "/file?g").headers["transfer-encoding"], "chunked");
    web_answer_t json = get_raw(srv, "/other");
    EXPECT_EQ(json.str_body, "{\"code\":0}");
    EXPECT_EQ(json.headers["content-length"], "10");
    EXPECT_FALSE(json.has("transfer-encoding"));
}

TEST(file_answer, client_leaving_mid_answer_ends_it_and_keeps_the_file) {
    file_server srv;
    // Far more than the single read of at most 4096 bytes below, so the client leaves with most of
    // the answer unread.
    std::string str_data = web_random_bytes(300 * 1024, 5);
    web_write_file(board_path("/userdata/big"), str_data);
    int n_fd = web_connect(srv.port());
    ASSERT_GE(n_fd, 0);
    web_send_all(n_fd, "GET /file?big HTTP/1.1\r\nHost: x\r\n\r\n");
    char arr_buf[4096];
    ASSERT_GT(::recv(n_fd, arr_buf, sizeof(arr_buf), 0), 0);
    ::close(n_fd);
    // Gives the server thread time to meet the closed connection before the file is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(web_read_file(board_path("/userdata/big")) == str_data);
    std::string str_decoded;
    // A full second download shows that the server still serves after the broken one.
    ASSERT_TRUE(web_dechunk(get_raw(srv, "/file?big").str_body, &str_decoded));
    EXPECT_TRUE(str_decoded == str_data);
}

}  // namespace
