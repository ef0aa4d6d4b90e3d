// Login client of the panel against a loopback HTTP server.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>

#include "comm/lcd_http.h"
#include "lcd_test_util.h"

using lcdtest::LoginServer;

namespace {

// Points the login client at a given address and logs in as "admin", so that the tests can compare
// the result, the stored token and the request the loopback server received. The client objects
// are process-wide singletons whose address and token outlast a test. Setting the address comes
// first and also clears the old token, so a token found afterwards stems from this login.
bool login_at(const QString &str_host_port, const QString &str_password = QStringLiteral("secret")) {
    QByteArray host_port = str_host_port.toUtf8();
    HttpSingleTon::getInstance()->initHttpClient(host_port.constData());
    LCD::ProtoModel::User st_user{QStringLiteral("admin"), str_password};
    return HttpLogin::getInstance()->login(st_user);
}

QString local(quint16 n_port) {
    return QStringLiteral("127.0.0.1:%1").arg(n_port);
}

}  // namespace

TEST(Login, PostsNameAndPasswordAndKeepsTheToken) {
    LoginServer st_server;
    // The answer must be in place before the login, which returns only with its result.
    st_server.answer(200, LoginServer::acceptBody("abc123"));
    // The quote in the password would break a JSON body put together without escaping; parsing the
    // received body below must give it back unchanged.
    ASSERT_TRUE(login_at(local(st_server.port()), QStringLiteral("pa\"ss")));
    EXPECT_EQ(HttpSingleTon::getInstance()->token(), QStringLiteral("abc123"));
    ASSERT_EQ(st_server.requests().size(), 1);
    const lcdtest::Request &st_request = st_server.requests().first();
    EXPECT_EQ(st_request.method, "POST");
    EXPECT_EQ(st_request.path, "/olvan/v1/system/auth/login");
    // Only the beginning is compared, so a charset after the media type is allowed.
    EXPECT_TRUE(st_request.map_headers.value("content-type").startsWith("application/json"));
    QJsonObject st_body = QJsonDocument::fromJson(st_request.body).object();
    EXPECT_EQ(st_body.value(QStringLiteral("username")).toString(), QStringLiteral("admin"));
    EXPECT_EQ(st_body.value(QStringLiteral("password")).toString(), QStringLiteral("pa\"ss"));
    // Pointing the client elsewhere forgets the token.
    HttpSingleTon::getInstance()->initHttpClient("127.0.0.1:1");
    EXPECT_TRUE(HttpSingleTon::getInstance()->token().isEmpty());
}

struct RefusalCase {
    const char *p_name;
    // HTTP status of the answer; the "http_error" case pairs 401 with an otherwise acceptable
    // body, so the status alone has to refuse it.
    int n_status;
    QByteArray answer;
};

class LoginRefused : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(LoginRefused, AnythingButCodeZeroWithATokenFails) {
    LoginServer st_server;
    st_server.answer(GetParam().n_status, GetParam().answer);
    EXPECT_FALSE(login_at(local(st_server.port())));
    // Exactly one request: a refused login is not repeated.
    EXPECT_EQ(st_server.requests().size(), 1);
    EXPECT_TRUE(HttpSingleTon::getInstance()->token().isEmpty());
}

// A login needs the number 0 as code and a nonempty token inside data. The "code_as_text" case has
// a token but the string "0", which must not be converted to a number.
INSTANTIATE_TEST_SUITE_P(
    Answers, LoginRefused,
    ::testing::Values(RefusalCase{"negative_code", 200, R"({"code":-1,"message":"password error"})"},
                      RefusalCase{"no_token", 200, R"({"code":0,"message":"ok","data":{}})"},
                      RefusalCase{"empty_token", 200, R"({"code":0,"message":"ok","data":{"token":""}})"},
                      RefusalCase{"code_as_text", 200, R"({"code":"0","data":{"token":"x"}})"},
                      RefusalCase{"not_json", 200, "no json here"}, RefusalCase{"json_array", 200, "[0]"},
                      RefusalCase{"empty_body", 200, ""},
                      RefusalCase{"http_error", 401, LoginServer::acceptBody("x")}),
    [](const ::testing::TestParamInfo<RefusalCase> &st_info) { return std::string(st_info.param.p_name); });

TEST(Login, ServerThatHangsUpFails) {
    LoginServer st_server;
    st_server.hangUp();
    EXPECT_FALSE(login_at(local(st_server.port())));
}

TEST(Login, UnreachableOrInvalidAddressFailsQuickly) {
    // A port without a listener, a host that looks like an option, a missing port, a port that is
    // no number, and an empty address.
    for (const QString &str_address :
         {local(lcdtest::closedPort()), QStringLiteral("-p:8080"), QStringLiteral("127.0.0.1:"),
          QStringLiteral("127.0.0.1:abc"), QString()}) {
        QElapsedTimer st_timer;
        st_timer.start();
        EXPECT_FALSE(login_at(str_address)) << str_address.toStdString();
        // Timed for each address separately; the 2000 ms on top of the client's own timeout leave
        // room for a slow machine.
        EXPECT_LT(st_timer.elapsed(), HttpSingleTon::kTimeoutMs + 2000) << str_address.toStdString();
    }
}

int main(int argc, char **argv) {
    // Qt's network classes need an application object, so it exists before the first test and
    // outlives the last.
    QCoreApplication st_app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
