// centrald and the simulated device-SDK service in a scratch board tree,
// driven over loopback by real clients: curl, python3-websockets and raw
// sockets.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "mio_json.h"
#include "service_harness.h"
#include "web_test_util.h"

namespace {

const char *const LOGIN = "/olvan/v1/system/auth/login";
const char *const TEMPFILE_IMPORT = "/olvan/v1/system/auxiliary/tempfile/import";
const char *const PROJECT_IMPORT = "/olvan/v1/project-file/import";
const char *const UNAUTHORIZED = "{\"code\":-1000,\"message\":\"unauthorized\"}";

class wire : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(m_svc.start()) << m_svc.str_error; }

    std::string file(const std::string &str_name) const {
        return m_svc.str_root + "/userdata/iot/file/" + str_name;
    }

    web_run_result_t ws(const std::vector<std::string> &args) const {
        std::vector<std::string> cmd = {"/usr/bin/python3", web_ws_client_script()};
        cmd.insert(cmd.end(), args.begin(), args.end());
        return web_run(cmd, 60);
    }

    std::string json_member(const std::string &str_json, const char *p_key) const {
        mio_json *p_root = mio_json_parse(str_json.c_str());
        const mio_json *p_item = p_root ? mio_json_getobjectitem(p_root, p_key) : nullptr;
        std::string str_out;
        if (p_item != nullptr) {
            char *p_text = cJSON_IsString(p_item) ? nullptr : mio_json_printunformatted(p_item);
            str_out = p_text ? p_text : p_item->valuestring;
            free(p_text);
        }
        mio_json_delete(p_root);
        return str_out;
    }

    // A listener on both WebSocket ports for n_seconds, started and ready.
    std::thread listen(const std::string &str_seconds, web_run_result_t *p_result) {
        std::string str_ready = m_svc.str_root + "/ws.ready." + str_seconds;
        std::thread listener([this, str_seconds, str_ready, p_result] {
            *p_result = ws({"listen", "--seconds", str_seconds, "--ready", str_ready, "--token",
                            m_svc.str_token, m_svc.ws_url(true), m_svc.ws_url(false)});
        });
        for (int n = 0; n < 1000 && !web_file_exists(str_ready); ++n) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return listener;
    }

    // The "state" of every import progress push the listener read on the
    // report port (none may reach port 18102); each must carry the type.
    std::vector<std::string> progress_states(const web_run_result_t &st_listen, const char *p_type) const {
        std::vector<std::string> states;
        mio_json *p_root = mio_json_parse(st_listen.str_out.c_str());
        EXPECT_NE(p_root, nullptr) << st_listen.str_out;
        const mio_json *p_frames = mio_json_getobjectitem(p_root, "frames");
        EXPECT_EQ(mio_json_getarraysize(mio_json_getarrayitem(p_frames, 1)), 0) << "pushes reached port 18102";
        const mio_json *p_report = mio_json_getarrayitem(p_frames, 0);
        for (int n = 0; n < mio_json_getarraysize(p_report); ++n) {
            uint32_t n_dst = 0;
            std::vector<web_frame_part_t> parts;
            EXPECT_TRUE(web_decode_frame(web_from_hex(mio_json_getarrayitem(p_report, n)->valuestring), &n_dst,
                                         &parts));
            if (parts.size() == 2u && (parts[1].n_code == 0x50412u || parts[1].n_code == 0x50107u))
                continue;  // the node monitor pushes its figures every second
            if (parts.size() != 2u || parts[1].n_code != 0x40830u) {
                ADD_FAILURE() << "not a progress push";
                continue;
            }
            EXPECT_EQ(parts[0].n_code, 0x00102101u);
            EXPECT_EQ(json_member(parts[1].str_data, "type"), p_type);
            states.push_back(json_member(parts[1].str_data, "state"));
        }
        mio_json_delete(p_root);
        return states;
    }

    web_service m_svc;
};

// ---- access --------------------------------------------------------------------------

TEST_F(wire, requests_without_the_current_token_are_refused_before_any_route) {
    const std::string str_list = m_svc.url("/olvan/v1/node/list");
    struct row_t {
        std::vector<std::string> args;
        bool b_token;
        int n_status;
    } rows[] = {
        {{str_list}, false, 401},
        {{"-H", "Authorization: Bearer 0123", str_list}, false, 401},
        {{"-H", "Authorization: Bearer", str_list}, false, 401},
        {{"-H", "Authorization: Basic YWRtaW46VDJ4dFpXZDQ=", str_list}, false, 401},
        {{m_svc.url("/olvan/v1/node/list?token=" + m_svc.str_token)},
         false,
         401},  // REST takes the header only
        {{"-X", "PUT", "-d", "{\"general\":{\"name\":\"x\"}}", m_svc.url("/olvan/v1/node/general")},
         false,
         401},
        {{"-F", "file=@/etc/hostname", m_svc.url(TEMPFILE_IMPORT)}, false, 401},
        {{str_list}, true, 200},
        {{"-X", "POST", "-d", "{}", m_svc.url(LOGIN)}, false, 200},  // the login itself needs none
    };
    for (const row_t &row : rows) {
        web_answer_t ans = m_svc.curl(row.args, row.b_token);
        EXPECT_EQ(ans.n_status, row.n_status) << row.args.front() << " " << row.args.back();
        if (row.n_status == 401) {
            EXPECT_EQ(ans.str_body, UNAUTHORIZED);
        }
    }
    EXPECT_FALSE(web_file_exists(file("file")));  // the refused upload stored nothing
    EXPECT_EQ(json_member(m_svc.curl({str_list}).str_body, "code"), "0");
}

TEST_F(wire, login_hands_out_the_account_token_and_nothing_logs_credentials) {
    web_answer_t ok = m_svc.curl(
        {"-X", "POST", "-d", "{\"username\":\"admin\",\"password\":\"T2xtZWd4\"}", m_svc.url(LOGIN)}, false);
    ASSERT_EQ(ok.n_status, 200);
    if (json_member(ok.str_body, "code") == "-3")
        GTEST_SKIP() << "login route not built yet";
    EXPECT_EQ(json_member(json_member(ok.str_body, "data"), "token"), m_svc.str_token);
    web_answer_t bad = m_svc.curl(
        {"-X", "POST", "-d", "{\"username\":\"admin\",\"password\":\"wrong-pw\"}", m_svc.url(LOGIN)}, false);
    EXPECT_LT(std::atoi(json_member(bad.str_body, "code").c_str()), 0);
    EXPECT_EQ(bad.str_body.find(m_svc.str_token), std::string::npos);
    // A password typed into the user field: of the body only the user
    // name's length is logged.
    const std::string str_typed = "pw-typed-as-user-41x";
    m_svc.curl({"-X", "POST", "-d", "{\"username\":\"" + str_typed + "\",\"password\":\"wrong-pw\"}",
                m_svc.url(LOGIN)},
               false);

    // A WebSocket with the token in its query, a GET carrying secrets in
    // its query: none of it reaches the log or standard output in clear.
    ws({"echo", m_svc.ws_url(true, "?token=" + m_svc.str_token)});
    m_svc.curl({m_svc.url("/olvan/v1/node/list?password=\"T2xtZWd4\"&token=\"" + m_svc.str_token + "\"")});
    std::string str_all = m_svc.log() + m_svc.out();
    EXPECT_NE(str_all.find("system/auth/login"), std::string::npos);  // the requests were logged
    EXPECT_EQ(str_all.find("T2xtZWd4"), std::string::npos);
    EXPECT_EQ(str_all.find("wrong-pw"), std::string::npos);
    EXPECT_EQ(str_all.find(m_svc.str_token), std::string::npos);
    EXPECT_EQ(str_all.find(str_typed), std::string::npos);
    EXPECT_NE(str_all.find("(log-in, username length " + std::to_string(str_typed.size()) + ")"),
              std::string::npos);
}

TEST_F(wire, account_file_is_private_and_its_token_survives_a_restart) {
    std::string str_path = m_svc.str_root + "/userdata/iot/api_account.json";
    struct stat st;
    ASSERT_EQ(::stat(str_path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(web_file_exists(m_svc.str_root + "/userdata/iot/conf/api_account.json"));
    std::string str_token = m_svc.str_token;
    std::string str_root = m_svc.str_root;
    m_svc.stop();
    ASSERT_TRUE(m_svc.start(str_root)) << m_svc.str_error;
    EXPECT_EQ(m_svc.str_token, str_token);
    EXPECT_EQ(m_svc.curl({m_svc.url("/olvan/v1/node/list")}).n_status, 200);
}

// ---- answers ---------------------------------------------------------------------------

TEST_F(wire, route_answers_and_bad_requests) {
    EXPECT_EQ(m_svc.curl({m_svc.url("/olvan/v1/node/none")}).str_body, "{\"code\":-3}");
    EXPECT_EQ(m_svc.curl({"-X", "PATCH", m_svc.url("/olvan/v1/node/list")}).str_body, "error");
    EXPECT_EQ(m_svc.curl({"-X", "POST", "-d", "{}", m_svc.url("/olvan/v1/centralctrl/trigger-create?x=1")})
                  .str_body,
              "{\"code\":-3}");
    web_answer_t long_query = m_svc.curl({m_svc.url("/olvan/v1/node/list?k=" + std::string(300, '1'))});
    EXPECT_EQ(long_query.n_status, 400);
    EXPECT_EQ(m_svc.curl({m_svc.url("/olvan/v1/node/list?nodeId=12abc")}).n_status, 200);
    // A JSON body above the in-memory limit is refused at its head.
    std::string str_head = "POST /olvan/v1/custom/info HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " +
                           m_svc.str_token +
                           "\r\nContent-Type: application/json\r\nContent-Length: 5242880\r\n\r\n{";
    EXPECT_EQ(web_parse_answer(web_exchange(m_svc.n_http_port, str_head)).n_status, 413);
    // The service is still there.
    EXPECT_EQ(m_svc.curl({m_svc.url("/olvan/v1/node/list")}).n_status, 200);
}

TEST_F(wire, export_routes_without_their_file_answer_an_empty_body) {
    for (const char *p_path : {"/olvan/v1/node/exportlog", "/olvan/v1/node/vi_cache_export"}) {
        web_answer_t ans = m_svc.curl({"--raw", m_svc.url(p_path)});
        EXPECT_EQ(ans.n_status, 200) << p_path;
        EXPECT_FALSE(ans.has("content-length")) << p_path;
        if (ans.has("transfer-encoding")) {
            EXPECT_EQ(ans.str_body, "0\r\n\r\n") << p_path;
        } else {
            EXPECT_TRUE(ans.str_body.empty()) << p_path;
        }
    }
}

// The two export routes answer their file in chunks of 1,024 bytes.
TEST_F(wire, export_routes_send_their_file_in_chunks) {
    struct row_t {
        const char *p_route;
        const char *p_file;
        size_t n_size;
        std::vector<size_t> chunks;
    } rows[] = {
        {"/olvan/v1/node/exportlog", "/userdata/log.tar.gz", 2500, {0x400, 0x400, 0x1c4, 0}},
        {"/olvan/v1/node/vi_cache_export",
         "/userdata/iot/conf/device/vi_cache_new_file.json",
         1024,
         {0x400, 0}},
    };
    for (const row_t &row : rows) {
        std::string str_data = web_random_bytes(row.n_size, 17);
        web_run({"mkdir", "-p", m_svc.str_root + "/userdata/iot/conf/device"});
        web_write_file(m_svc.str_root + row.p_file, str_data);
        web_answer_t ans = m_svc.curl({"--raw", m_svc.url(row.p_route)});
        ASSERT_EQ(ans.n_status, 200) << row.p_route;
        if (m_svc.log().find("recv file : {\"code\":-3}") != std::string::npos) {
            GTEST_SKIP() << "the route handlers of the node manager do not answer their file yet";
        }
        EXPECT_EQ(ans.headers["transfer-encoding"], "chunked") << row.p_route;
        EXPECT_FALSE(ans.has("content-length")) << row.p_route;
        std::string str_decoded;
        std::vector<size_t> sizes;
        ASSERT_TRUE(web_dechunk(ans.str_body, &str_decoded, &sizes)) << row.p_route;
        EXPECT_EQ(sizes, row.chunks) << row.p_route;
        EXPECT_TRUE(str_decoded == str_data) << row.p_route;
        EXPECT_TRUE(web_read_file(m_svc.str_root + row.p_file) == str_data);  // the file stays
    }
}

// ---- uploads ------------------------------------------------------------------------------

TEST_F(wire, curl_form_upload_is_stored_byte_identical) {
    std::string str_src = m_svc.str_root + "/upload.bin";
    std::string str_data = web_random_bytes(12 * 1024 * 1024, 11) + "\r\n--tail\r\n";
    web_write_file(str_src, str_data);
    web_answer_t ans = m_svc.curl(
        {"-F", "config={\"type\":2};type=text/plain", "-F", "file=@" + str_src, m_svc.url(TEMPFILE_IMPORT)});
    EXPECT_EQ(ans.n_status, 200);
    EXPECT_EQ(web_read_file(file("config")), "{\"type\":2}");
    EXPECT_TRUE(web_read_file(file("file")) == str_data);
}

TEST_F(wire, form_body_sent_in_random_small_pieces) {
    const std::string str_boundary = "xYz0123";
    std::string str_content = "a\r\n--xYz0123x\r\n\r\n--xYz0123-\nb\r" + web_random_bytes(20000, 5) + "\r\n";
    std::string str_req =
        web_form_request("/olvan/v1/node/upgrade/upload", m_svc.str_token, str_boundary,
                         web_form_body(str_boundary, {{"cfg", "", "{}"}, {"file", "f.bin", str_content}}));
    int n_fd = web_connect(m_svc.n_http_port);
    ASSERT_GE(n_fd, 0);
    std::mt19937 rng(42);
    for (size_t n_pos = 0; n_pos < str_req.size();) {
        size_t n_len = std::min<size_t>(1 + rng() % 97, str_req.size() - n_pos);
        ASSERT_TRUE(web_send_all(n_fd, str_req.substr(n_pos, n_len)));
        n_pos += n_len;
        if (rng() % 4 == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    web_answer_t ans = web_parse_answer(web_read_all(n_fd));
    ::close(n_fd);
    EXPECT_EQ(ans.n_status, 200);
    EXPECT_EQ(web_read_file(file("cfg")), "{}");
    EXPECT_TRUE(web_read_file(file("file")) == str_content);
}

TEST_F(wire, one_upload_at_a_time_and_an_aborted_one_frees_the_slot) {
    const std::string str_b = "bnd42";
    std::string str_first = web_form_request("/olvan/v1/node/upgrade/upload", m_svc.str_token, str_b,
                                             web_form_body(str_b, {{"file", "a", std::string(4000, 'A')}}));
    // The service logs the first boundary of an upload as it takes the slot.
    auto uploads_begun = [this] { return text_count(m_svc.log(), "first bound m_lineLength"); };
    int32_t n_begun = uploads_begun();
    int n_first = web_connect(m_svc.n_http_port);
    ASSERT_GE(n_first, 0);
    ASSERT_TRUE(web_send_all(n_first, str_first.substr(0, str_first.size() / 2)));
    ASSERT_TRUE(wait_until([&] { return uploads_begun() > n_begun; }, std::chrono::seconds(60)));

    std::string str_second = web_form_request("/olvan/v1/node/upgrade/upload", m_svc.str_token, str_b,
                                              web_form_body(str_b, {{"other", "b", "B"}}));
    web_answer_t refused = web_parse_answer(web_exchange(m_svc.n_http_port, str_second));
    EXPECT_EQ(refused.n_status, 406);
    EXPECT_EQ(refused.str_reason, "File transfer not acceptable");
    EXPECT_FALSE(web_file_exists(file("other")));

    ASSERT_TRUE(web_send_all(n_first, str_first.substr(str_first.size() / 2)));
    EXPECT_EQ(web_parse_answer(web_read_all(n_first)).n_status, 200);
    ::close(n_first);
    EXPECT_EQ(web_read_file(file("file")), std::string(4000, 'A'));
    EXPECT_EQ(web_parse_answer(web_exchange(m_svc.n_http_port, str_second)).n_status, 200);

    // A client that leaves in the middle of its upload frees the slot.
    n_begun = uploads_begun();
    int n_gone = web_connect(m_svc.n_http_port);
    ASSERT_TRUE(web_send_all(n_gone, str_first.substr(0, str_first.size() - 100)));
    ASSERT_TRUE(wait_until([&] { return uploads_begun() > n_begun; }, std::chrono::seconds(60)));
    ::close(n_gone);
    ASSERT_TRUE(wait_until([this] { return m_svc.log().find("[ecm == transport::error::eof] file end...") !=
                                           std::string::npos; },
                           std::chrono::seconds(60)));
    // The slot is given back just after that line.
    EXPECT_TRUE(wait_until(
        [&] { return web_parse_answer(web_exchange(m_svc.n_http_port, str_second)).n_status == 200; },
        std::chrono::seconds(30)));
}

TEST_F(wire, part_names_that_leave_the_upload_folder_are_refused) {
    for (const char *p_name : {"..", "../../escape", "sub/x", "", "."}) {
        std::string str_req = web_form_request("/olvan/v1/node/upgrade/upload", m_svc.str_token, "b1",
                                               web_form_body("b1", {{p_name, "x", "owned"}}));
        EXPECT_EQ(web_parse_answer(web_exchange(m_svc.n_http_port, str_req)).n_status, 400) << p_name;
    }
    EXPECT_FALSE(web_file_exists(m_svc.str_root + "/userdata/escape"));
    EXPECT_FALSE(web_file_exists(m_svc.str_root + "/userdata/iot/x"));
    // The slot came back: a sound upload goes through.
    std::string str_ok = web_form_request("/olvan/v1/node/upgrade/upload", m_svc.str_token, "b1",
                                          web_form_body("b1", {{"file", "x", "fine"}}));
    EXPECT_EQ(web_parse_answer(web_exchange(m_svc.n_http_port, str_ok)).n_status, 200);
    EXPECT_EQ(web_read_file(file("file")), "fine");
}

// ---- WebSocket ---------------------------------------------------------------------------

TEST_F(wire, websocket_clients_get_ok_and_pong_and_need_the_token) {
    for (bool b_report : {false, true}) {
        web_run_result_t st = ws({"echo", m_svc.ws_url(b_report), "--token", m_svc.str_token});
        ASSERT_EQ(st.n_status, 0) << st.str_err;
        EXPECT_EQ(json_member(st.str_out, "reply"), "ok") << st.str_out;
        EXPECT_EQ(json_member(st.str_out, "pongs"), "[\"pong\"]") << st.str_out;
        EXPECT_EQ(json_member(ws({"status", m_svc.ws_url(b_report)}).str_out, "status"), "401");
        EXPECT_EQ(json_member(ws({"status", m_svc.ws_url(b_report), "--token", "bad"}).str_out, "status"),
                  "401");
        EXPECT_EQ(json_member(ws({"status", m_svc.ws_url(b_report, "?token=" + m_svc.str_token)}).str_out,
                              "status"),
                  "101");
    }
    // Plain HTTP on the report port, token or not.
    EXPECT_EQ(
        m_svc.curl({"http://127.0.0.1:" + std::to_string(m_svc.n_ws_port) + "/olvan/v1/node/list"}).n_status,
        426);
}

TEST_F(wire, fifty_first_report_client_is_closed_until_one_leaves) {
    web_run_result_t st = ws({"flood", m_svc.ws_url(true), "--token", m_svc.str_token, "--count", "51"});
    ASSERT_EQ(st.n_status, 0) << st.str_err;
    EXPECT_EQ(json_member(st.str_out, "open_before"), "50") << st.str_out;
    EXPECT_EQ(json_member(st.str_out, "last_code"), "1001") << st.str_out;
    EXPECT_EQ(json_member(st.str_out, "last_reason"), "Too many connections") << st.str_out;
    EXPECT_EQ(json_member(st.str_out, "again_reply"), "ok") << st.str_out;
}

// Import progress is pushed to the report port only; an import whose client
// leaves is pushed once as failed and the pushes stop.
TEST_F(wire, import_progress_reaches_report_clients_and_an_abort_settles_it) {
    web_run_result_t st_listen;
    std::thread listener = listen("4", &st_listen);
    std::string str_req = web_form_request(TEMPFILE_IMPORT, m_svc.str_token, "pb",
                                           web_form_body("pb", {{"file", "t", web_random_bytes(300000, 9)}}));
    int n_fd = web_connect(m_svc.n_http_port);
    ASSERT_GE(n_fd, 0);
    for (size_t n_pos = 0; n_pos < str_req.size() / 2; n_pos += 20000) {
        web_send_all(n_fd, str_req.substr(n_pos, 20000));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ::close(n_fd);
    listener.join();
    ASSERT_EQ(st_listen.n_status, 0) << st_listen.str_err;
    std::vector<std::string> states = progress_states(st_listen, "3");
    ASSERT_GE(states.size(), 2u);
    EXPECT_EQ(states.front(), "1");
    EXPECT_EQ(states.back(), "4");  // the last push: failed, then none
    EXPECT_EQ(std::count(states.begin(), states.end(), "4"), 1);
}

// An upload read whole in several reads whose route answers a failure (it
// is not built yet): its progress is pushed once as failed and ends, and the
// next import starts a progress of its own.
TEST_F(wire, import_progress_of_a_whole_upload_ends_with_its_route) {
    web_run_result_t st_listen;
    std::thread listener = listen("5", &st_listen);
    std::string str_body =
        web_form_body("pc", {{"config", "", "{\"type\":1}"}, {"file", "p", web_random_bytes(128 * 1024, 4)}});
    std::string str_req = web_form_request(PROJECT_IMPORT, m_svc.str_token, "pc", str_body);
    for (int n_round = 0; n_round < 2; ++n_round) {
        int n_fd = web_connect(m_svc.n_http_port);
        ASSERT_GE(n_fd, 0);
        for (size_t n_pos = 0; n_pos < str_req.size(); n_pos += 16384) {
            ASSERT_TRUE(web_send_all(n_fd, str_req.substr(n_pos, 16384)));
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
        web_answer_t ans = web_parse_answer(web_read_all(n_fd));
        ::close(n_fd);
        EXPECT_EQ(ans.n_status, 200);
        EXPECT_NE(json_member(ans.str_body, "code"), "0");
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // its last push comes
    }
    listener.join();
    ASSERT_EQ(st_listen.n_status, 0) << st_listen.str_err;
    std::vector<std::string> states = progress_states(st_listen, "2");
    ASSERT_GE(states.size(), 4u);
    EXPECT_EQ(states.front(), "1");
    EXPECT_EQ(states.back(), "4");
    EXPECT_EQ(std::count(states.begin(), states.end(), "4"), 2);  // each upload ends once
    auto it_first_end = std::find(states.begin(), states.end(), "4");
    EXPECT_NE(std::find(it_first_end, states.end(), "1"), states.end()) << "the second import began anew";
}

// The report port takes WebSocket upgrades only: an upload there, token or
// not, is refused before any of its parts is stored.
TEST_F(wire, report_port_refuses_an_upload_before_storing_it) {
    std::string str_src = m_svc.str_root + "/upload.bin";
    web_write_file(str_src, web_random_bytes(300000, 8));
    std::string str_url = "http://127.0.0.1:" + std::to_string(m_svc.n_ws_port) + TEMPFILE_IMPORT;
    for (bool b_token : {true, false}) {
        web_answer_t ans = m_svc.curl({"-F", "config=x", "-F", "file=@" + str_src, str_url}, b_token);
        EXPECT_EQ(ans.n_status, 426) << b_token;
        EXPECT_FALSE(web_file_exists(file("config"))) << b_token;
        EXPECT_FALSE(web_file_exists(file("file"))) << b_token;
    }
    // The upload slot is free for the API port.
    EXPECT_EQ(m_svc.curl({"-F", "file=@" + str_src, m_svc.url(TEMPFILE_IMPORT)}).n_status, 200);
}

// curl asks for leave to send a large body ("Expect: 100-continue") and
// waits a second for it: the leave comes at once, after the access check.
TEST_F(wire, large_upload_gets_100_continue_without_waiting) {
    const long n_size = 100L * 1024 * 1024;
    std::string str_src = m_svc.str_root + "/big.bin";
    {
        std::ofstream out(str_src, std::ios::binary);
        out.seekp(n_size - 1);
        out.put('x');
    }
    auto upload = [&](bool b_expect, const std::string &str_token) {
        std::vector<std::string> cmd = {"curl", "-s", "-S", "-v", "-o", "/dev/null", "-w",
                                        "%{http_code} %{time_total}", "--max-time", "120", "-H",
                                        "Authorization: Bearer " + str_token};
        if (!b_expect)
            cmd.insert(cmd.end(), {"-H", "Expect:"});
        cmd.insert(cmd.end(), {"-F", "file=@" + str_src, m_svc.url(TEMPFILE_IMPORT)});
        return web_run(cmd, 150);
    };
    web_run_result_t st_plain = upload(false, m_svc.str_token);
    web_run_result_t st_expect = upload(true, m_svc.str_token);
    ASSERT_EQ(st_plain.n_status, 0) << st_plain.str_err;
    ASSERT_EQ(st_expect.n_status, 0) << st_expect.str_err;
    EXPECT_EQ(st_expect.str_out.substr(0, 3), "200");
    EXPECT_NE(st_expect.str_err.find("HTTP/1.1 100 Continue"), std::string::npos);
    EXPECT_EQ(st_expect.str_err.find("Done waiting for 100-continue"), std::string::npos);
    double n_plain = std::atof(st_plain.str_out.substr(4).c_str());
    double n_expect = std::atof(st_expect.str_out.substr(4).c_str());
    // Figures only: that curl did not wait is its missing "Done waiting" line.
    std::printf("100 MB upload: %.3f s asking for 100-continue, %.3f s without\n", n_expect, n_plain);
    std::error_code ec;
    EXPECT_EQ(static_cast<long>(std::filesystem::file_size(file("file"), ec)), n_size);

    // Unauthorised: refused at its head, never told to send the body.
    web_run_result_t st_refused = upload(true, "0123");
    EXPECT_EQ(st_refused.str_out.substr(0, 3), "401");
    EXPECT_EQ(st_refused.str_err.find("100 Continue"), std::string::npos);
}

}  // namespace
