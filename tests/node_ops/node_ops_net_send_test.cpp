// Network and HTTP send: the item table as the simulated device-SDK service
// decodes it, the answers and pushes of requests that send nothing, and the
// HTTP sender's curl lines against a loopback HTTP server that records what
// arrives.
#include <chrono>
#include <filesystem>

#include "cloud.h"
#include "curl_command.h"
#include "device.h"
#include "http_recorder.h"
#include "node_fixture.h"
#include "test_board.h"

namespace {

std::string b64(const std::string &str_text) {
    return cloud_base64_encode(str_text);
}

// Encodes the line first, because send_http_data_via_curl takes Base64 text, as a request's
// dataString holds. The target goes beside the line, so whatever host the line names is not the
// one contacted.
int32_t http_send(const std::string &str_cmd, uint16_t n_port, const std::string &str_ip = "127.0.0.1") {
    http_curl_data_t st_data;
    st_data.str_ip = str_ip;
    st_data.str_port = std::to_string(n_port);
    st_data.str_curl_cmd = b64(str_cmd);
    return Device::send_http_data_via_curl(st_data);
}

// n_result and arr_seen are judged apart: a line may fail and still have sent a request, as the
// row with a second URL of another protocol does.
struct http_case_stru_t {
    const char *p_what;
    std::string str_cmd;
    int32_t n_result;
    std::vector<std::string> arr_seen;  // texts the recorded request holds; empty: none arrives
};

}  // namespace

// All rows share one recorder whose list of requests keeps growing, so a row is judged by how far
// the list grew during it, not by its length.
TEST(HttpSend, CommandLinesAgainstALoopbackServer) {
    http_recorder st_server;
    std::string str_scratch = make_board_root();
    // Two refused rows, the ones with -o and -c, name this path as their target. It must still not
    // exist once the whole table has run.
    std::string str_out = str_scratch + "/written";
    const http_case_stru_t arr_cases[] = {
        {"method, headers, data; host and port replaced, path kept",
         "curl -X POST -H 'X-Tag: one two' -d \"a=1&b=2\" http://device.invalid:8080/api/set?x=1",
         0,
         {"POST /api/set?x=1 HTTP/1.1\r\n", "X-Tag: one two\r\n", "Host: 127.0.0.1:" +
          std::to_string(st_server.port()) + "\r\n", "\r\n\r\na=1&b=2"}},
        {"several lines run as one, user, silent flags joined",
         "curl -sS \r\n-u admin:pw \n--connect-timeout 3 http://device.invalid/p",
         0,
         {"GET /p HTTP/1.1\r\n", "Authorization: Basic " + b64("admin:pw") + "\r\n"}},
        {"value joined to its short option, verbose",
         "curl -v -XPUT --data-raw '{\"on\":1}' -m 5 'http://device.invalid:1/x'",
         0,
         {"PUT /x HTTP/1.1\r\n", "{\"on\":1}"}},
        {"output file refused", "curl -o " + str_out + " http://h/x", CURL_CMD_REFUSED, {}},
        {"config file refused", "curl -K /etc/passwd http://h/x", CURL_CMD_REFUSED, {}},
        {"data from a file refused", "curl -d @/etc/passwd http://h/x", CURL_CMD_REFUSED, {}},
        {"binary data from a file refused", "curl --data-binary @/etc/passwd http://h/x", CURL_CMD_REFUSED, {}},
        {"headers from a file refused", "curl -H @/etc/passwd http://h/x", CURL_CMD_REFUSED, {}},
        {"form upload refused", "curl -F f=@/etc/passwd http://h/x", CURL_CMD_REFUSED, {}},
        {"upload refused", "curl -T /etc/passwd http://h/x", CURL_CMD_REFUSED, {}},
        {"cookie jar refused", "curl -c " + str_out + " http://h/x", CURL_CMD_REFUSED, {}},
        {"protocol widening refused", "curl --proto all http://h/x", CURL_CMD_REFUSED, {}},
        {"redirects refused", "curl -L http://h/x", CURL_CMD_REFUSED, {}},
        {"flag joined with an unknown one", "curl -sO http://h/x", CURL_CMD_REFUSED, {}},
        {"option without its value", "curl http://h/x -H", CURL_CMD_REFUSED, {}},
        {"time-out that is no number", "curl -m 1x http://h/x", CURL_CMD_REFUSED, {}},
        {"https only", "curl https://h/x", CURL_CMD_REFUSED, {}},
        {"host runs to the end", "curl -s http://h", CURL_CMD_REFUSED, {}},
        {"port runs to the end", "curl -s http://h:8080", CURL_CMD_REFUSED, {}},
        {"not curl", "wget http://h/x", CURL_CMD_REFUSED, {}},
        {"shell around curl", "sh -c 'curl http://h/x'", CURL_CMD_REFUSED, {}},
        {"a second URL of another protocol", "curl http://h/x file:///etc/passwd", CURL_CMD_FAILED,
         {"GET /x HTTP/1.1\r\n"}},
    };
    size_t n_seen = 0;
    for (const http_case_stru_t &st_case : arr_cases) {
        EXPECT_EQ(http_send(st_case.str_cmd, st_server.port()), st_case.n_result) << st_case.p_what;
        std::vector<std::string> arr_requests = st_server.requests();
        // The result code alone would not show that nothing was sent, so a refused line must also
        // leave the count as it was.
        if (st_case.arr_seen.empty()) {
            EXPECT_EQ(arr_requests.size(), n_seen) << st_case.p_what;
        } else if (arr_requests.size() == n_seen + 1) {
            // Reached only when exactly one request arrived. Otherwise back() could be the request
            // of an earlier row, and its texts would be compared with the wrong line.
            for (const std::string &str_text : st_case.arr_seen)
                EXPECT_NE(arr_requests.back().find(str_text), std::string::npos)
                    << st_case.p_what << ": " << str_text << " in\n" << arr_requests.back();
        } else {
            ADD_FAILURE() << st_case.p_what << ": " << arr_requests.size() - n_seen << " requests arrived";
        }
        // Takes the real count even after a failed row, so one stray or lost request does not fail
        // the rows that follow.
        n_seen = arr_requests.size();
    }
    // Has to come before the scratch directory is removed, as the check would otherwise pass
    // whatever the lines had written.
    EXPECT_FALSE(file_exists(str_out));
    std::filesystem::remove_all(str_scratch);
}

TEST(HttpSend, UnreachableAndSilentTargetsFail) {
    // nothing listens on port 1 of the loopback
    EXPECT_EQ(http_send("curl http://h/x", 1), CURL_CMD_FAILED);
    // This recorder notes what arrives but gives no answer that would let curl succeed, so a line
    // sent to it can end only by its time-out.
    http_recorder st_silent(false);
    auto t_start = std::chrono::steady_clock::now();
    EXPECT_EQ(http_send("curl -m 1 http://h/x", st_silent.port()), CURL_CMD_FAILED);
    // a line without a time-out of its own gets the bound it is run with
    EXPECT_EQ(curl_command_run("curl http://127.0.0.1:" + std::to_string(st_silent.port()) + "/y", 1),
              CURL_CMD_FAILED);
    // Both runs are bound to one second, the first by its own -m 1 and the second by the argument
    // 1. The limit of ten leaves room for a slow machine and still catches a bound that is not
    // applied.
    EXPECT_LT(std::chrono::steady_clock::now() - t_start, std::chrono::seconds(10));
    // Shows that both lines got as far as the server, so their failures come from the missing
    // answer and not from a refused line or connection.
    EXPECT_EQ(st_silent.requests().size(), 2u);
    // a line that is no Base64 text
    http_curl_data_t st_data;
    st_data.str_ip = "127.0.0.1";
    st_data.str_port = "80";
    // Set directly, since http_send would encode it. The spaces and the colon are outside the
    // Base64 alphabet, and the expected code is the refusal, not the failure of a run.
    st_data.str_curl_cmd = "curl http://h/x";
    EXPECT_EQ(Device::send_http_data_via_curl(st_data), CURL_CMD_REFUSED);
}

// Requests that send nothing to the SDK: their answers and pushes.
TEST_F(NodeTest, NetSendRequestsThatSendNothing) {
    http_recorder st_server;
    // The one item of the table below that is complete and valid. It follows an item that fails,
    // and its arrival at the recorder proves that the loop over the items went on.
    std::string str_http_item = R"({"dataType":0,"ip":"127.0.0.1","port":")" + std::to_string(st_server.port()) +
                                R"(","netType":3,"dataString":")" + b64("curl http://h/after") +
                                R"(","waitType":"0","seqId":"h"})";
    std::string str_many = "[";
    // The comma goes before every element but the first, which keeps the text valid JSON; the
    // request must be turned down for its 1025 items and not for its syntax.
    for (int n_i = 0; n_i < 1025; ++n_i)
        str_many += std::string(n_i ? "," : "") + R"({"isAsync":1})";
    str_many += "]";
    // The outer code tells whether the request could be processed, the inner ones how each item
    // fared: three items with -2 still give an outer 0 and a push. An item's seqId is repeated in
    // its result, and left out where the item has none.
    struct {
        const char *p_what;
        std::string str_request;
        std::string str_answer;
        bool b_pushed;
    } arr_cases[] = {
        {"no JSON", "{", R"({"data":[],"code":-5,"message":"ok"})", false},
        {"not an array", R"({"dataType":0})", R"({"data":[{"code":0}],"code":-3,"message":"ok"})", false},
        {"empty array", "[]", R"({"data":[],"code":0,"message":"ok"})", true},
        {"every item fails its key checks",
         R"([{"ip":"1.2.3.4"},{"dataType":0,"ip":"1.2.3.4","port":5000,"netType":0,"seqId":"p"},)"
         R"({"dataType":0,"ip":"1.2.3.4","port":"1","netType":2,"net":"1","subnet":"2"}])",
         R"({"data":[{"code":-2},{"code":-2,"seqId":"p"},{"code":-2}],"code":0,"message":"ok"})", true},
        {"an HTTP item without http:// does not stop the next one",
         R"([{"dataType":0,"ip":"1.2.3.4","port":"80","netType":3,"dataString":")" + b64("curl https://h/x") +
             R"(","waitType":"0","seqId":"s"},)" + str_http_item + "]",
         R"({"data":[{"code":-2,"seqId":"s"},{"code":0,"seqId":"h"}],"code":0,"message":"ok"})", true},
        {"more items than the result table holds", str_many, R"({"data":[],"code":-3,"message":"ok"})", false},
    };
    for (const auto &st_case : arr_cases) {
        // Cleared for each row, so the count below is this row's alone.
        node_pushes_clear();
        EXPECT_EQ(node_route(Device::net_pack_data_send, st_case.str_request), st_case.str_answer) << st_case.p_what;
        std::vector<std::string> arr_pushes = node_pushes_of(0x063801);
        EXPECT_EQ(arr_pushes.size(), st_case.b_pushed ? 1u : 0u) << st_case.p_what;
        if (st_case.b_pushed && !arr_pushes.empty()) {
            // The push repeats the request text unchanged, even when every item in it failed.
            EXPECT_EQ(arr_pushes[0], st_case.str_request) << st_case.p_what;
        }
    }
    EXPECT_EQ(st_server.requests().size(), 1u);
    // The request of 1025 items carries isAsync 1, yet calling the send route directly must not
    // put anything in the order queue.
    EXPECT_TRUE(Device::get_instance().st_order_info.empty());
}

// One request of every transport, as the SDK service receives it.
TEST_F(NodeTest, NetSendItemTableAtTheSdk) {
    start_node();
    Device::deive_mode_init();  // out of the start-up hold, which sends no port data
    http_recorder st_server;
    node_pushes_clear();
    // Of the eight items, the first three go to the SDK and the last to the HTTP recorder. The
    // four between fail with -2: a port given as a number, a missing universe, data that is no
    // Base64, and netType 7. The first payload needs its explicit length 3, because it starts with
    // a zero byte that would otherwise end the string at once.
    std::string str_request =
        R"([{"isAsync":0,"dataType":1,"ip":"10.0.0.5","port":"6454","netType":2,"net":"1","subnet":"2",)"
        R"("universe":"3","dataString":")" + b64(std::string("\x00\x01\xff", 3)) + R"(","waitType":"0","seqId":"a"},)"
        R"({"dataType":0,"ip":"10.0.0.6","port":"5000","netType":0,"dataString":")" + b64("hello") +
        R"(","waitType":"1","seqId":"b"},)"
        R"({"dataType":0,"ip":"10.0.0.7","port":"abc","netType":1,"dataString":")" + b64("x") +
        R"(","waitType":"0"},)"
        R"({"dataType":0,"ip":"10.0.0.8","port":5000,"netType":0,"dataString":"eA==","waitType":"0"},)"
        R"({"dataType":0,"ip":"10.0.0.9","port":"1","netType":2,"net":"1","subnet":"2","dataString":"eA==",)"
        R"("waitType":"0"},)"
        R"({"dataType":0,"ip":"10.0.0.10","port":"1","netType":1,"dataString":"not base64!","waitType":"0"},)"
        R"({"dataType":0,"ip":"10.0.0.11","port":"1","netType":7,"dataString":"eA==","waitType":"0"},)"
        R"({"dataType":0,"ip":"127.0.0.1","port":")" + std::to_string(st_server.port()) +
        R"(","netType":3,"dataString":")" + b64("curl -d v=1 http://device.invalid:9/set") + R"(","waitType":"0"}])";
    EXPECT_EQ(node_route(Device::net_pack_data_send, str_request),
              R"({"data":[{"code":0,"seqId":"a"},{"code":0,"seqId":"b"},{"code":0},{"code":-2},{"code":-2},)"
              R"({"code":-2},{"code":-2},{"code":0}],"code":0,"message":"ok"})");

    std::vector<node_request_stru_t> arr_sent = requests_of(0x3050b);
    ASSERT_EQ(arr_sent.size(), 3u);
    // The texts "1", "2" and "3" arrive as numbers, and the bytes 00 01 ff as AAH/. The item's
    // port is not passed on for this mode.
    EXPECT_EQ(arr_sent[0].str_msg, R"({"interface":{"slot":100},"mode":"NET_MODE_ART_NET","ipAddr":"10.0.0.5",)"
                                   R"("data":"AAH/","net":1,"subnet":2,"universe":3})");
    EXPECT_EQ(arr_sent[1].str_msg, R"({"interface":{"slot":100},"ipAddr":"10.0.0.6","portNum":5000,)"
                                   R"("data":"aGVsbG8=","waitMode":"WAIT_MODE_YES"})");
    // The port text "abc" does not fail the item: it is sent without a portNum and its result is
    // 0.
    EXPECT_EQ(arr_sent[2].str_msg,
              R"({"interface":{"slot":100},"mode":"NET_MODE_TCP","ipAddr":"10.0.0.7","data":"eA=="})");
    ASSERT_EQ(st_server.requests().size(), 1u);
    // Position 0 means the request starts with this line. The -d option makes it a POST, and
    // device.invalid:9 has given way to the recorder's address.
    EXPECT_EQ(st_server.requests()[0].find("POST /set HTTP/1.1\r\n"), 0u);
    EXPECT_EQ(node_pushes_of(0x063801), std::vector<std::string>{str_request});
    // The first text belongs to the item with the numeric port 5000, the second to the one without
    // a universe.
    EXPECT_TRUE(log_has("p_port error"));
    EXPECT_TRUE(log_has("p_universe error"));

    // an SDK failure is the item's and the overall result
    ASSERT_EQ(control("rule 0x3050b err=-9"), "ok");
    EXPECT_EQ(node_route(Device::net_pack_data_send,
                         R"([{"dataType":0,"ip":"10.0.0.6","port":"1","netType":0,"dataString":"eA==","waitType":"0"}])"),
              R"({"data":[{"code":-9}],"code":-9,"message":"ok"})");
}
