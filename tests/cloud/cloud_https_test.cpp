// The cloud REST calls against the stand-in cloud over loopback TLS: the
// exact requests, the answers they read, and the transfers they refuse.
#include "cloud.h"
#include "cloud_fixture.h"

namespace {

// Compared as fixed text with the recorded query, so a change in how the client encodes the
// resource path fails the test.
const char *const REGISTER_ZARVO =
    "djEvcXVpbGxtb3NzLXNlcnZpY2UvbG9naW5pZGVudGl0eS9hdXRoZW50aWNhdGUvdXNlcm5hbWU=";
const char *const BIND_ZARVO = "djEvcXVpbGxtb3NzLXNlcnZpY2UvZGV2aWNlcy9TTjAwNDJURVNU";
// Expected for a path that contains TEST_SN, so this literal has to change along with that
// constant.
const char *const FORM_ZARVO =
    "djEvcXVpbGxtb3NzLXNlcnZpY2UvcHJvamVjdC1maWxlL2ZpbGUtcG9zdC1kYXRhP3NuPVNOMDA0MlRFU1Q=";

class CloudHttps : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(sim.start()) << "stand-in cloud did not come up";
        // The account fields are read and written under this lock throughout the tests; token()
        // and bind_name() return copies taken under it.
        std::lock_guard<std::mutex> lock(cloud.st_account_lock);
        cloud.arr_sn = TEST_SN;
        cloud.str_httpurl = sim.base("https");
        cloud.str_token.clear();
        cloud.str_bind_name.clear();
    }
    // Scripts the answers to a resource path.
    void script(const std::string &str_match, const std::string &str_responses) {
        // The match is quoted here, but the responses must already be a JSON array. A failed
        // ASSERT leaves only this helper, and the calling test goes on.
        ASSERT_TRUE(sim.ok("{\"cmd\":\"rest\",\"match\":" + json_quote(str_match) +
                           ",\"responses\":" + str_responses + "}"));
    }
    std::string token() {
        std::lock_guard<std::mutex> lock(cloud.st_account_lock);
        return cloud.str_token;
    }
    std::string bind_name() {
        std::lock_guard<std::mutex> lock(cloud.st_account_lock);
        return cloud.str_bind_name;
    }
    CloudSim sim;
    Cloud &cloud = Cloud::get_instance();
};

void expect_common_headers(const mio_json *p_rec, const char *p_action) {
    EXPECT_EQ(rest_header(p_rec, "Action"), p_action);
    EXPECT_EQ(rest_header(p_rec, "sourceApp"), "IOT-APP");
    EXPECT_EQ(rest_header(p_rec, "Content-Type"), "application/json");
    EXPECT_EQ(rest_header(p_rec, "Accept"), "application/json, text/plain, */*");
    EXPECT_EQ(rest_header(p_rec, "Connection"), "keep-alive");
    std::vector<std::string> arr_names;
    // Keeps only the headers the client sets on purpose, in the order sent, so extra ones such as
    // Host do not matter. The comparison is exact, which pins the spelling that rest_header()
    // ignores, and a header sent twice would show up as an extra entry.
    for (const std::string &str_name : rest_header_names(p_rec)) {
        for (const char *p_ours :
             {"Authorization", "Action", "sourceApp", "Content-Type", "Accept", "Connection"}) {
            if (str_name == p_ours)
                arr_names.push_back(str_name);
        }
    }
    std::vector<std::string> arr_expected = {"Action", "sourceApp", "Content-Type", "Accept", "Connection"};
    // Authorization is optional, but when it is present it must come before the others.
    if (!rest_header(p_rec, "Authorization").empty())
        arr_expected.insert(arr_expected.begin(), "Authorization");
    EXPECT_EQ(arr_names, arr_expected);
}

TEST_F(CloudHttps, RegistrationSendsTheExactRequestAndTakesATokenSplitAcrossPieces) {
    // The text before the token value is 19 characters long, so the cut at 22 falls three
    // characters into the token. The client has to join both pieces before it parses the answer.
    std::string str_answer = std::string("{\"token\":{\"token\":\"") + TEST_TOKEN + "\",\"expires\":7200}}";
    script("v1/quillmoss-service/loginidentity/", "[{\"status\":200,\"chunks\":[" +
                                                      json_quote(str_answer.substr(0, 22)) + "," +
                                                      json_quote(str_answer.substr(22)) + "]}]");
    EXPECT_EQ(Cloud::could_http_register(TEST_USER, TEST_PASSWORD, TEST_DOMAIN, sim.base("https")), 200);
    EXPECT_EQ(token(), TEST_TOKEN);

    auto arr_rec = sim.records_of("rest", "https");
    ASSERT_EQ(arr_rec.size(), 1u);
    const mio_json *p_rec = arr_rec[0].get();
    EXPECT_EQ(jstr(p_rec, "method"), "POST");
    EXPECT_EQ(jstr(p_rec, "path"), "/");
    EXPECT_EQ(jstr(p_rec, "query"), std::string("zarvo=") + REGISTER_ZARVO);
    EXPECT_EQ(jstr(p_rec, "zarvo"), "v1/quillmoss-service/loginidentity/authenticate/username");
    // Compared as text, so the key order and the absence of spaces are part of the expected
    // request.
    EXPECT_EQ(jstr(p_rec, "body"), std::string("{\"username\":\"") + TEST_USER + "\",\"password\":\"" +
                                       TEST_PASSWORD + "\",\"domain\":\"" + TEST_DOMAIN + "\"}");
    EXPECT_EQ(rest_header(p_rec, "Authorization"), "");
    expect_common_headers(p_rec, "2");
}

TEST_F(CloudHttps, RegistrationAnswersWithoutATokenLeaveItEmpty) {
    // The bodies are JSON inside a JSON string inside a C++ literal: \\\"code\\\" here is \"code\"
    // in the command and "code" in the answer the client reads. The rows cover a missing token, a
    // string where an object is expected, a number as the inner token, text that is not JSON, and
    // an error status.
    struct {
        const char *p_response;
        int32_t n_status;
    } arr_cases[] = {
        {"{\"status\":200,\"body\":\"{\\\"code\\\":0}\"}", 200},
        {"{\"status\":200,\"body\":\"{\\\"token\\\":\\\"flat\\\"}\"}", 200},
        {"{\"status\":200,\"body\":\"{\\\"token\\\":{\\\"token\\\":7}}\"}", 200},
        {"{\"status\":200,\"body\":\"not json\"}", 200},
        {"{\"status\":406,\"body\":\"{\\\"code\\\":406}\"}", 406},
    };
    for (const auto &c : arr_cases) {
        {
            std::lock_guard<std::mutex> lock(cloud.st_account_lock);
            // A leftover value shows that the call itself clears the token; otherwise an unusable
            // answer could leave the old login in place.
            cloud.str_token = "previous";
        }
        script("v1/quillmoss-service/loginidentity/", std::string("[") + c.p_response + "]");
        EXPECT_EQ(Cloud::could_http_register(TEST_USER, TEST_PASSWORD, TEST_DOMAIN, sim.base("https")),
                  c.n_status)
            << c.p_response;
        EXPECT_EQ(token(), "") << c.p_response;
    }
}

TEST_F(CloudHttps, BindQueryRequestAndTheAnswersItReads) {
    // "binded" may be a boolean or a number. Only the presence of "sn" counts: the row with
    // "other" still reads as bound although the serial is not this device's. When the device is
    // not bound, the name in the answer is not taken over.
    struct {
        const char *p_response;
        int32_t n_status;
        bind_status e_bind;
        const char *p_name;
    } arr_cases[] = {
        {"{\"status\":200,\"body\":\"{\\\"binded\\\":true,\\\"sn\\\":\\\"SN0042TEST\\\",\\\"username\\\":"
         "\\\"owner\\\"}\"}",
         200, BIND_OK, "owner"},
        {"{\"status\":200,\"body\":\"{\\\"binded\\\":false,\\\"sn\\\":\\\"SN0042TEST\\\",\\\"username\\\":"
         "\\\"owner\\\"}\"}",
         200, BIND_NO, ""},
        {"{\"status\":200,\"body\":\"{\\\"binded\\\":1,\\\"sn\\\":\\\"other\\\"}\"}", 200, BIND_OK, ""},
        {"{\"status\":200,\"body\":\"{\\\"binded\\\":0,\\\"sn\\\":\\\"SN0042TEST\\\"}\"}", 200, BIND_NO, ""},
        // no "sn" or no "binded": nothing changes (the caller's preset stays)
        {"{\"status\":200,\"body\":\"{\\\"binded\\\":true,\\\"username\\\":\\\"owner\\\"}\"}", 200, BIND_OK,
         "preset"},
        {"{\"status\":200,\"body\":\"{\\\"sn\\\":\\\"SN0042TEST\\\"}\"}", 200, BIND_OK, "preset"},
        {"{\"status\":500,\"body\":\"oops\"}", 500, BIND_OK, "preset"},
    };
    for (const auto &c : arr_cases) {
        cloud.e_bind_status = BIND_OK;
        {
            std::lock_guard<std::mutex> lock(cloud.st_account_lock);
            // "preset" in the name column doubles as a marker for rows that must change nothing.
            // The first row starts with an empty name and ends with "owner"; the last starts and
            // ends with "preset".
            cloud.str_bind_name = std::string(c.p_name) == "preset" ? "preset" : "";
        }
        script("v1/quillmoss-service/devices/", std::string("[") + c.p_response + "]");
        EXPECT_EQ(Cloud::could_http_get_device_bind_info(), c.n_status) << c.p_response;
        EXPECT_EQ(cloud.e_bind_status, c.e_bind) << c.p_response;
        EXPECT_EQ(bind_name(), c.p_name) << c.p_response;
    }
    auto arr_rec = sim.records_of("rest", "https");
    // One request per row, seven in all, so the error status did not cause a retry. The request is
    // the same each time, and only the first is examined.
    ASSERT_EQ(arr_rec.size(), std::size(arr_cases));
    const mio_json *p_rec = arr_rec[0].get();
    EXPECT_EQ(jstr(p_rec, "method"), "GET");
    EXPECT_EQ(jstr(p_rec, "query"), std::string("zarvo=") + BIND_ZARVO);
    EXPECT_EQ(jstr(p_rec, "body"), "");
    EXPECT_EQ(rest_header(p_rec, "Authorization"), "");
    expect_common_headers(p_rec, "1");
}

TEST_F(CloudHttps, TokenCallsCarryAuthorizationAndTheApisAddress) {
    // Fills the request by hand to test the two switches: b_apis moves the URL path to "/apis",
    // and b_auth sends str_token as the bare Authorization value, without a scheme word in front.
    cloud_http_req_t st_req;
    st_req.p_method = "GET";
    st_req.str_base = sim.base("https");
    st_req.str_path = std::string("v1/quillmoss-service/project-file/file-post-data?sn=") + TEST_SN;
    st_req.b_apis = true;
    st_req.b_auth = true;
    st_req.str_token = TEST_TOKEN;
    std::string str_answer;
    EXPECT_EQ(cloud_http_request(st_req, nullptr, &str_answer), 200);
    EXPECT_NE(str_answer.find("\"accessid\""), std::string::npos);
    auto arr_rec = sim.records_of("rest", "https");
    ASSERT_EQ(arr_rec.size(), 1u);
    EXPECT_EQ(jstr(arr_rec[0].get(), "path"), "/apis");
    // The "?sn=" part of str_path is carried inside the zarvo value, not as a second query
    // parameter.
    EXPECT_EQ(jstr(arr_rec[0].get(), "query"), std::string("zarvo=") + FORM_ZARVO);
    EXPECT_EQ(rest_header(arr_rec[0].get(), "Authorization"), TEST_TOKEN);
    expect_common_headers(arr_rec[0].get(), "1");
}

TEST_F(CloudHttps, TransfersThatWouldLeaveTlsAreRefused) {
    // A plain platform address: nothing is sent.
    EXPECT_EQ(Cloud::could_http_register(TEST_USER, TEST_PASSWORD, TEST_DOMAIN, sim.base("http")), 0);
    // A redirect to plain http is not followed.
    std::string str_target = sim.base("http") + "/?zarvo=" + REGISTER_ZARVO;
    script("v1/quillmoss-service/loginidentity/",
           "[{\"status\":302,\"body\":\"\",\"headers\":{\"Location\":" + json_quote(str_target) + "}}]");
    // Only a 200 is ruled out, since that is what a followed redirect could have brought. The
    // record check on the "http" listener below shows that the second request was never sent.
    EXPECT_NE(Cloud::could_http_register(TEST_USER, TEST_PASSWORD, TEST_DOMAIN, sim.base("https")), 200);
    // A server whose certificate the board does not trust gets nothing.
    EXPECT_EQ(Cloud::could_http_register(TEST_USER, TEST_PASSWORD, TEST_DOMAIN, sim.base("https_bad")), 0);
    EXPECT_TRUE(sim.records_of("rest", "http").empty());
    // The handshake fails on the certificate before any request is written, so this listener has
    // nothing to record.
    EXPECT_TRUE(sim.records_of("rest", "https_bad").empty());
    EXPECT_EQ(sim.records_of("rest", "https").size(), 1u);  // the one that redirected
    // The log wording is part of the check; changing that message means changing this line.
    EXPECT_NE(service_log().find("not https"), std::string::npos);
    EXPECT_EQ(token(), "");
    // A base without a scheme is taken as https.
    script("v1/quillmoss-service/loginidentity/", "[{\"status\":200,\"body\":\"{}\"}]");
    // Passes just host and port. The answer "{}" holds no token, so the status and the second
    // record on the TLS listener are what show that the call went through.
    EXPECT_EQ(Cloud::could_http_register(TEST_USER, TEST_PASSWORD, TEST_DOMAIN,
                                         "127.0.0.1:" + std::to_string(sim.port("https"))),
              200);
    EXPECT_EQ(sim.records_of("rest", "https").size(), 2u);
}

TEST_F(CloudHttps, UnreachableCloudAnswersZero) {
    sim.stop();
    {
        std::lock_guard<std::mutex> lock(cloud.st_account_lock);
        // This call takes its address from the shared Cloud object, not from an argument. Nothing
        // is expected to listen on port 1, so the connection fails and the result is 0 instead of
        // an HTTP status.
        cloud.str_httpurl = "https://127.0.0.1:1";
    }
    EXPECT_EQ(Cloud::could_http_get_device_bind_info(), 0);
}

}  // namespace
