// The cloud log-in against the stand-in cloud: the log-in route with its
// task through every outcome, refused requests, and the log-in state query.
#include <cstring>
#include <filesystem>
#include <thread>

#include "board_paths.h"
#include "cloud_cmd_fixture.h"
#include "cloud_ws.h"
#include "test_board.h"

namespace {

const char *const BIND_PREFIX = "v1/quillmoss-service/devices/";
const char *const REGISTER_PREFIX = "v1/quillmoss-service/loginidentity/";
// Answers of the stand-in (bind queries and registration).
#define NOT_BOUND "{\"status\":200,\"body\":\"{\\\"binded\\\":false,\\\"sn\\\":\\\"SN0042TEST\\\"}\"}"
#define BOUND                                                                                         \
    "{\"status\":200,\"body\":\"{\\\"binded\\\":true,\\\"sn\\\":\\\"SN0042TEST\\\",\\\"username\\\":" \
    "\\\"cloud-test-user\\\"}\"}"
#define FAILS "{\"status\":500,\"body\":\"{}\"}"
#define REFUSED "{\"status\":406,\"body\":\"{}\"}"

std::string conf_file() {
    return board_path(BP_CLOUD_CONF_FILE);
}

std::string login_body(const CloudSim &sim) {
    return std::string(
               "{\"labels\":{\"en\":\"Home\",\"zh_cn\":\"Jia\"},\"key\":\"k1\",\"icon\":\"i1\",\"username\":"
               "\"") +
           TEST_USER + "\",\"password\":\"" + TEST_PASSWORD + "\",\"node\":\"" + TEST_DOMAIN +
           "\",\"platform_host\":\"" + sim.base("https") + "\",\"bind_host\":\"" + sim.base("wss") +
           "\",\"token\":\"from-request\"}";
}

// The stored account's "data"[0] member as a number (-100 when the file is missing).
double stored_number(const char *p_key) {
    if (!file_exists(conf_file()))
        return -100;
    return login_item_number(read_file(conf_file()), p_key);
}

// Every log-in push and state answer: the account echoed, never the password.
void expect_account_echo(const std::string &str_text, const CloudSim &sim) {
    EXPECT_EQ(str_text.find(TEST_PASSWORD), std::string::npos) << str_text;
    EXPECT_NE(str_text.find("\"password\":\"\""), std::string::npos) << str_text;
    EXPECT_EQ(login_item_text(str_text, "username"), TEST_USER) << str_text;
    EXPECT_EQ(login_item_text(str_text, "node"), TEST_DOMAIN) << str_text;
    EXPECT_EQ(login_item_text(str_text, "bind_host"), sim.base("wss")) << str_text;
    EXPECT_EQ(login_item_text(str_text, "platform_host"), sim.base("https")) << str_text;
    EXPECT_EQ(login_item_text(str_text, "key"), "k1") << str_text;
    EXPECT_EQ(login_item_text(str_text, "icon"), "i1") << str_text;
    EXPECT_NE(str_text.find("\"labels\":{\"en\":\"Home\",\"zh_cn\":\"Jia\"}"), std::string::npos) << str_text;
}

size_t count_rest(const CloudSim &sim, const std::string &str_prefix) {
    size_t n_count = 0;
    for (const json_ptr &p_rec : sim.records("rest")) {
        if (jstr(p_rec.get(), "zarvo").compare(0, str_prefix.size(), str_prefix) == 0)
            ++n_count;
    }
    return n_count;
}

// ---- the log-in route and its task ----------------------------------------------------

struct login_case_t {
    const char *p_name;
    const char *p_bind;      // answers to the bind queries, in turn (the last repeats)
    const char *p_register;  // answers to the registration (null: a token)
    int32_t n_state;         // "state" of the log-in answer
    bool b_slow;             // the answer comes only after the whole wait
    int32_t n_last_push;     // "state" of the last 0xF0307 push
    double n_file_state;     // stored "state" at the end (-100: no file)
    size_t n_registrations;
    size_t n_bind_queries;
    bool b_link;     // the cloud link was opened
    bool b_token;    // the token was reported over the link
    bool b_unbound;  // the binding was given up: link closed, files gone
};

// Parameters print as their case name.
void PrintTo(const login_case_t &c, std::ostream *p_os) {
    *p_os << c.p_name;
}

class CloudCmdLogin : public CloudCmd, public ::testing::WithParamInterface<login_case_t> {};

TEST_P(CloudCmdLogin, Scenario) {
    const login_case_t &c = GetParam();
    script(BIND_PREFIX, std::string("[") + c.p_bind + "]");
    if (c.p_register != nullptr)
        script(REGISTER_PREFIX, std::string("[") + c.p_register + "]");
    std::string str_answer;
    double n_start = mono_s();
    EXPECT_EQ(Cloud::could_login(login_body(sim), &str_answer), 0);
    double n_took = mono_s() - n_start;
    EXPECT_EQ(str_answer,
              "{\"code\":0,\"massage\":\"\",\"data\":[{\"state\":" + std::to_string(c.n_state) + "}]}");
    // 26 polls of 500 ms at most, then 1 s more.
    EXPECT_LT(n_took, 14.8);
    if (c.b_slow) {
        EXPECT_GT(n_took, 13.5);
        EXPECT_EQ(cloud.n_register_process_flag, 1);  // still trying
        script(BIND_PREFIX, "[" BOUND "]");           // ends it
    }
    ASSERT_TRUE(wait_until([this] { return cloud.n_register_process_flag == 0; }, std::chrono::seconds(60)));

    std::vector<std::string> arr_pushes = cmd_pushes_of(CLOUD_LOGIN_REPORT_CODE);
    ASSERT_FALSE(arr_pushes.empty());
    EXPECT_EQ(login_item_number(arr_pushes.back(), "state"), c.n_last_push);
    for (const std::string &str_push : arr_pushes) {
        EXPECT_EQ(str_push.compare(0, 32, "{\"code\":0,\"massage\":\"\",\"data\":[{"), 0) << str_push;
        if (!c.b_unbound)
            expect_account_echo(str_push, sim);
        EXPECT_EQ(str_push.find(TEST_PASSWORD), std::string::npos);
    }
    if (c.b_slow) {
        EXPECT_GE(arr_pushes.size(), 15u);  // each failed pass pushes state 0
        EXPECT_EQ(stored_number("state"), c.n_file_state);
    }
    if (c.n_file_state != -100) {
        EXPECT_EQ(stored_number("report_token_status"), 0);
    }
    EXPECT_EQ(count_rest(sim, REGISTER_PREFIX), c.n_registrations);
    if (!c.b_slow) {
        EXPECT_EQ(count_rest(sim, BIND_PREFIX), c.n_bind_queries);
    }
    EXPECT_EQ(!sim.records_of("ws_open", "wss").empty(), c.b_link);
    if (c.b_token) {
        EXPECT_EQ(reports_of(0xF0300),
                  std::vector<std::string>{std::string("{\"token\":\"") + TEST_TOKEN + "\"}"});
        // Not even the frame dump shows the token.
        EXPECT_EQ(service_log().find(sim::to_hex(TEST_TOKEN)), std::string::npos);
    }
    if (c.n_state == 1) {
        EXPECT_EQ(cloud.n_cloud_status, 1);
        EXPECT_EQ(cloud.n_cloud_register_status, 1);
    }
    if (c.b_unbound) {
        EXPECT_FALSE(file_exists(board_path(BP_CLOUD_CONF_BAK)));
        EXPECT_EQ(cloud.n_cloud_status, 0);
        EXPECT_EQ(cloud.n_report_token_flag, 0);
        ASSERT_TRUE(wait_until([this] { return !sim.records_of("ws_close", "wss").empty(); },
                               std::chrono::seconds(30)));
        EXPECT_EQ(jnum(sim.records_of("ws_close", "wss")[0].get(), "code"), 1000);
        // Its push comes with the account already emptied.
        EXPECT_EQ(login_item_text(arr_pushes.back(), "username"), "");
    }
}

const login_case_t g_arr_login_cases[] = {
    {"BindConfirmed", NOT_BOUND "," BOUND, nullptr, 1, false, 1, 1, 1, 2, true, true, false},
    {"RegistrationRefused", NOT_BOUND, REFUSED, -4, false, 0, -3, 1, 1, false, false, false},
    {"AlreadyBound", BOUND, nullptr, -1, false, 0, -3, 0, 1, false, false, false},
    {"NeverConfirmed", NOT_BOUND, nullptr, -1, false, 0, -100, 1, 6, true, true, true},
    {"CloudFailsEveryCall", FAILS, nullptr, -3, true, 0, -3, 0, 0, false, false, false},
};

INSTANTIATE_TEST_SUITE_P(Outcomes, CloudCmdLogin, ::testing::ValuesIn(g_arr_login_cases),
                         [](const ::testing::TestParamInfo<login_case_t> &info) {
                             return info.param.p_name;
                         });

// ---- refused log-in requests ---------------------------------------------------------------

TEST_F(CloudCmd, RefusedLogInRequestLeavesTheAccountAsItWas) {
    bound_account();
    const std::string str_good = login_body(sim);
    struct {
        const char *p_name;
        std::string str_body;
    } arr_cases[] = {
        {"not JSON", "{\"labels\":"},
        {"empty object", "{}"},
        {"no token", str_good.substr(0, str_good.find(",\"token\"")) + "}"},
        {"labels not an object", "{\"labels\":\"Home\"" + str_good.substr(str_good.find(",\"key\""))},
        {"password a number",
         "{\"labels\":{\"en\":\"a\",\"zh_cn\":\"b\"},\"key\":\"k\",\"icon\":\"i\","
         "\"username\":\"u\",\"password\":7,\"node\":\"n\",\"platform_host\":\"p\","
         "\"bind_host\":\"b\",\"token\":\"t\"}"},
    };
    for (const auto &c : arr_cases) {
        std::string str_answer;
        double n_start = mono_s();
        EXPECT_EQ(Cloud::could_login(c.str_body, &str_answer), -1) << c.p_name;
        EXPECT_LT(mono_s() - n_start, 1.0) << c.p_name;  // no wait
        EXPECT_EQ(str_answer, "{\"code\":0,\"massage\":\"\",\"data\":[{\"state\":1}]}") << c.p_name;
        std::lock_guard<std::mutex> lock(cloud.st_account_lock);
        EXPECT_EQ(cloud.str_username, TEST_USER) << c.p_name;
        EXPECT_EQ(cloud.str_password, TEST_PASSWORD) << c.p_name;
        EXPECT_EQ(cloud.str_token, TEST_TOKEN) << c.p_name;
        EXPECT_EQ(cloud.str_httpurl, sim.base("https")) << c.p_name;
    }
    EXPECT_EQ(cloud.n_cloud_status, 1);
    EXPECT_EQ(cloud.n_cloud_register_status, 1);
    EXPECT_EQ(cloud.n_register_process_flag, 0);
    EXPECT_FALSE(file_exists(conf_file()));
    EXPECT_TRUE(sim.records("rest").empty());
}

// ---- log-in and start-up together, and what the log-in logs -----------------------------------

// A log-in posted while the start-up's bind query still waits for its
// answer: that answer ("not bound", from before the log-in) lands once the
// log-in's link is up, and must not remove the binding the log-in makes.
TEST_F(CloudCmd, LogInDuringTheStartUpBindQueryStaysBound) {
    bound_account();
    ASSERT_EQ(Cloud::sync_cluld_info_to_file(), 0);
    Cloud::could_get_device_info();
    std::string str_slow = "{\"status\":200,\"chunks\":[\"{\\\"binded\\\":false,\"";
    for (int i = 0; i < 78; ++i)
        str_slow += ",\"\"";  // 50 ms each: the answer takes about 4 s
    str_slow += ",\"\\\"sn\\\":\\\"SN0042TEST\\\"}\"]}";
    script(BIND_PREFIX, "[" + str_slow + "," NOT_BOUND "," BOUND "]");

    std::thread st_start([] { Cloud::deivce_cloud_init(); });
    ASSERT_TRUE(wait_until([&] { return count_rest(sim, BIND_PREFIX) == 1; }, std::chrono::seconds(30)));
    std::string str_answer;
    EXPECT_EQ(Cloud::could_login(login_body(sim), &str_answer), 0);
    st_start.join();
    EXPECT_EQ(str_answer, "{\"code\":0,\"massage\":\"\",\"data\":[{\"state\":1}]}");
    ASSERT_TRUE(wait_until([this] { return cloud.n_register_process_flag == 0; }, std::chrono::seconds(60)));
    EXPECT_EQ(cloud.n_cloud_status, 1);
    EXPECT_EQ(cloud.n_cloud_register_status, 1);
    EXPECT_EQ(stored_number("state"), 1);
    EXPECT_EQ(login_item_text(read_file(conf_file()), "username"), TEST_USER);
    EXPECT_EQ(get_connect_status_wss(), 1);
    EXPECT_NE(service_log().find("log-in under way, start-up leaves the binding to it"), std::string::npos);
    // The start-up made its one query and left the rest to the log-in.
    EXPECT_EQ(count_rest(sim, BIND_PREFIX), 3u);
    cloud.n_cloud_status = 0;  // log out: the link's threads end
    EXPECT_TRUE(wait_until([this] { return cloud.n_ws_creat_status == 0 && cloud.n_ws_heartbeat_status == 0; },
                           std::chrono::seconds(30)));
}

// A password typed into the user field must not reach the log: the log-in
// and the state query log the user name's length only.
TEST_F(CloudCmd, LogInLogsNoMemberButTheUserNamesLength) {
    const std::string str_typed = "pw-in-the-user-field-7Qx";
    std::string str_body = login_body(sim);
    str_body.replace(str_body.find(TEST_USER), std::strlen(TEST_USER), str_typed);
    std::string str_answer;
    EXPECT_EQ(Cloud::could_login(str_body, &str_answer), 0);  // bound elsewhere: ends at once
    ASSERT_TRUE(wait_until([this] { return cloud.n_register_process_flag == 0; }, std::chrono::seconds(60)));
    str_answer.clear();
    EXPECT_EQ(Cloud::get_could_login_info("", &str_answer), 0);
    EXPECT_NE(str_answer.find(str_typed), std::string::npos);  // the answer keeps it
    std::string str_log = service_log();
    EXPECT_EQ(str_log.find(str_typed), std::string::npos);
    EXPECT_EQ(str_log.find(TEST_PASSWORD), std::string::npos);
    EXPECT_EQ(str_log.find("from-request"), std::string::npos);  // the request's token
    EXPECT_NE(str_log.find("username length:" + std::to_string(str_typed.size())), std::string::npos);
}

// ---- the log-in state query ------------------------------------------------------------------

struct state_case_t {
    const char *p_name;
    const char *p_bind;  // null: no query expected
    int32_t n_register_status;
    int32_t n_state;
    bool b_adopted;  // the binding is taken over and confirmed by a task
};

// Parameters print as their case name.
void PrintTo(const state_case_t &c, std::ostream *p_os) {
    *p_os << c.p_name;
}

class CloudCmdLoginState : public CloudCmd, public ::testing::WithParamInterface<state_case_t> {};

TEST_P(CloudCmdLoginState, Query) {
    const state_case_t &c = GetParam();
    bound_account();
    {
        std::lock_guard<std::mutex> lock(cloud.st_account_lock);
        cloud.str_node = TEST_DOMAIN;
        cloud.str_en = "Home";
        cloud.str_zh_cn = "Jia";
        cloud.str_key = "k1";
        cloud.str_icon = "i1";
    }
    cloud.n_cloud_status = c.n_register_status == 1 ? 1 : 0;
    cloud.n_cloud_register_status = c.n_register_status;
    if (c.p_bind != nullptr)
        script(BIND_PREFIX, std::string("[") + c.p_bind + "]");
    std::string str_answer;
    EXPECT_EQ(Cloud::get_could_login_info("{}", &str_answer), 0);
    EXPECT_EQ(login_item_number(str_answer, "state"), c.n_state);
    EXPECT_EQ(str_answer.compare(0, 32, "{\"code\":0,\"massage\":\"\",\"data\":[{"), 0) << str_answer;
    expect_account_echo(str_answer, sim);
    EXPECT_EQ(count_rest(sim, BIND_PREFIX), c.p_bind != nullptr ? 1u : 0u);
    if (!c.b_adopted) {
        EXPECT_EQ(cloud.n_register_process_flag, 0);
        EXPECT_FALSE(file_exists(conf_file()));
        return;
    }
    // Taken over: stored as awaiting confirmation, then confirmed by the task.
    EXPECT_EQ(cloud.n_report_token_flag, 1);
    EXPECT_EQ(stored_number("report_token_status"), 1);
    ASSERT_TRUE(wait_until([this] { return cloud.n_register_process_flag == 0; }, std::chrono::seconds(45)));
    EXPECT_EQ(cloud.n_cloud_register_status, 1);
    EXPECT_EQ(cloud.n_report_token_flag, 0);
    EXPECT_EQ(stored_number("state"), 1);
    EXPECT_FALSE(sim.records_of("ws_open", "wss").empty());
    EXPECT_EQ(count_rest(sim, REGISTER_PREFIX), 0u);  // resumed at the confirmation
    ASSERT_FALSE(cmd_pushes_of(CLOUD_LOGIN_REPORT_CODE).empty());
    EXPECT_EQ(login_item_number(cmd_pushes_of(CLOUD_LOGIN_REPORT_CODE).back(), "state"), 1);
}

const state_case_t g_arr_state_cases[] = {
    {"RegisteredAsksNothing", nullptr, 1, -2, false},
    {"NotBound", NOT_BOUND, 0, 0, false},
    {"CloudFails", FAILS, 0, -3, false},
    {"BindingMadeAtTheCloudIsAdopted", BOUND, -3, -2, true},
};

INSTANTIATE_TEST_SUITE_P(States, CloudCmdLoginState, ::testing::ValuesIn(g_arr_state_cases),
                         [](const ::testing::TestParamInfo<state_case_t> &info) {
                             return info.param.p_name;
                         });

}  // namespace
