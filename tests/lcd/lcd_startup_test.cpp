// Start-up of real Lcd processes against the framework stand-in, whose record
// shows every registration and message in order, and a loopback login server.
#include <gtest/gtest.h>

#include <signal.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include "lcd_test_util.h"

using lcdtest::LcdProcess;
using lcdtest::LoginServer;
using lcdtest::Scratch;

namespace {

// LCD_BIN is a string literal supplied at build time. The path is made absolute because the
// expected record lines and error texts below are compared with it character by character.
QString bin_dir() {
    return QFileInfo(QStringLiteral(LCD_BIN)).absolutePath();
}
// cleanPath folds the ".." in the text alone, so /x/bin gives /x/share. Without it the expected
// lines would hold /x/bin/../share and match nothing in the record.
QString share_dir() {
    return QDir::cleanPath(bin_dir() + QStringLiteral("/../share"));
}

// Takes "<address>:<port>" as one string. Both post builders below go through it, so a change of
// the socket path is made here once.
QString ws_url(const QString &str_host_port) {
    return QStringLiteral("ws://") + str_host_port + QStringLiteral("/olvan/v1/ws");
}

QString not_connected_post(const QString &str_host_port) {
    return QStringLiteral("post fc0c0c0c \"%1,%2\\x00\"").arg(str_host_port, ws_url(str_host_port));
}

// The counterpart after a successful login. Its payload is the socket address alone, without the
// leading "<address>:<port>," that the not-connected notice carries.
QString auto_report_post(const QString &str_host_port) {
    return QStringLiteral("post ff000000 \"%1\\x00\"").arg(ws_url(str_host_port));
}

// These lines come before any login result shows, so they are the same for every outcome. They run
// from initialisation to the three handler registrations, and full_startup appends the rest.
QStringList framework_start() {
    return {
        QStringLiteral("initialize initialize=set terminate=set"),
        QStringLiteral("loadplugin ") + bin_dir() + QStringLiteral("/libkrpappliction.so -> ok"),
        QStringLiteral("createobject cpp.krp.appliction krpAppliction -> ok"),
        QStringLiteral("env krp.nodeid=2"),
        QStringLiteral("env krp_commanddispatcher_name=commanddispatcher"),
        QStringLiteral("env krp_eventdispatcher_name=eventdispatcher"),
        QStringLiteral("start ") + share_dir() + QStringLiteral("/config/kelvane_lcd_config.toml -> ok"),
        QStringLiteral("register fc0c0c0a"),
        QStringLiteral("register fc0c0c0b"),
        QStringLiteral("register fd000000"),
    };
}

// The whole record of a start-up that ends with the "quit" script step.
QStringList full_startup(const Scratch &st_scratch, const QString &str_host_port, bool b_logged_in) {
    QStringList lst = framework_start();
    // The login outcome shows at two places in the record. The first is here, right after the
    // registrations: ff000000 when logged in, fc0c0c0c when not.
    lst << (b_logged_in ? auto_report_post(str_host_port) : not_connected_post(str_host_port));
    // The order matters, because the whole list is compared for equality: user settings go out
    // before the product settings, and both before fc0c0c02. The device configuration is loaded
    // after that and before fc0c0c03 is created.
    lst << QStringLiteral("create fc0c0c09 main_fun 0")
        << QStringLiteral("send keyclientplugin fc0c0c09 -> 0")
        << QStringLiteral("create fc0c0c00 main_func 8") << QStringLiteral("create fc0c0c01 main_func 8")
        << QStringLiteral("create fc0c0c02 main_fun 0")
        << QStringLiteral("send coreplugin fc0c0c00 settings=") + st_scratch.userIni() +
               QStringLiteral(" -> 0")
        << QStringLiteral("send coreplugin fc0c0c01 settings=") + share_dir() +
               QStringLiteral("/Tarquent/Lcd.ini -> 0")
        << QStringLiteral("send coreplugin fc0c0c02 -> 0")
        << QStringLiteral("loadconfig ") + share_dir() + QStringLiteral("/config/device -> ok")
        << QStringLiteral("getdevice") << QStringLiteral("create fc0c0c03 main_fun 0")
        << QStringLiteral("send coreplugin fc0c0c03 -> 0");
    // The second place: without a login one more message, fc0c0c0e with an empty payload, is
    // posted between the fc0c0c03 and fc0c0c08 steps.
    if (!b_logged_in) {
        lst << QStringLiteral("post fc0c0c0e \"\"");
    }
    // "(null)" is literal record text for a message created without a function name. "ready"
    // follows the fc0c0c08 post, and the scripted "quit" comes before the final "stop".
    lst << QStringLiteral("create fc0c0c08 (null) 0") << QStringLiteral("send coreplugin fc0c0c08 -> 0")
        << QStringLiteral("post fc0c0c08 \"\"") << QStringLiteral("ready locale=zh_CN icon=set")
        << QStringLiteral("quit") << QStringLiteral("stop");
    return lst;
}

// Keeps order and duplicates, so comparing the result with a one-element list also proves that the
// line occurs exactly once. No match gives an empty list.
QStringList lines_starting(const QStringList &lst_lines, const QString &str_prefix) {
    QStringList lst_out;
    for (const QString &str_line : lst_lines) {
        if (str_line.startsWith(str_prefix)) {
            lst_out << str_line;
        }
    }
    return lst_out;
}

// The loopback address is also the program's default, so tests that pass only -p can build their
// expectation with this.
QString host_port(quint16 n_port) {
    return QStringLiteral("127.0.0.1:%1").arg(n_port);
}

// Runs one Lcd to its end with the "quit" script step (and any further env).
void run_to_end(LcdProcess *p_lcd, const QStringList &lst_args) {
    // This replaces a KRP_SCRIPT value set earlier by the caller, so a test with its own script
    // has to call start and waitFinished itself. A failing ASSERT leaves only this helper, and the
    // calling test goes on to its own checks.
    p_lcd->setEnv(QStringLiteral("KRP_SCRIPT"), QStringLiteral("quit"));
    ASSERT_TRUE(p_lcd->start(lst_args));
    ASSERT_TRUE(p_lcd->waitFinished());
}

}  // namespace

// ---- order of start-up ------------------------------------------------------

struct LoginCase {
    // Becomes the last part of the test name, so it may hold only letters, digits and underscores
    // and must be unique within the suite.
    const char *p_name;
    // When false, the program is sent to a closed port, and the status and answer of the case have
    // no effect.
    bool b_server;
    int n_status;
    QByteArray answer;
    // Expected outcome. It selects which variant of the record full_startup builds and whether the
    // log must report a failed login.
    bool b_logged_in;
};

// Empty on purpose: each case builds its own scratch folder, server and process in the test body,
// so nothing carries over between cases.
class StartupOrder : public ::testing::TestWithParam<LoginCase> {};

// Runs one complete start-up per login outcome and compares the whole record, so an extra, missing
// or moved line fails the test, not just a wrong one.
TEST_P(StartupOrder, RecordHoldsEveryStepInOrder) {
    const LoginCase &st_case = GetParam();
    Scratch st_scratch;
    LoginServer st_server;
    // Set before the program starts, since its login request arrives during start-up. The server
    // exists in the no_service case too, but is then never contacted.
    st_server.answer(st_case.n_status, st_case.answer);
    quint16 n_port = st_case.b_server ? st_server.port() : lcdtest::closedPort();
    LcdProcess st_lcd(st_scratch);
    // The login server lives in this same thread. It can answer only because waiting for the
    // program also processes Qt events.
    run_to_end(&st_lcd, {QStringLiteral("-p"), QString::number(n_port)});

    EXPECT_FALSE(st_lcd.crashed());
    EXPECT_EQ(st_lcd.exitCode(), 0) << st_lcd.errors().constData();
    EXPECT_EQ(st_lcd.record(), full_startup(st_scratch, host_port(n_port), st_case.b_logged_in));
    // The language fallback is written back to the user settings.
    EXPECT_TRUE(lcdtest::readText(st_scratch.userIni()).contains(QStringLiteral("OverrideLanguage=zh_CN")));
    if (st_case.b_server) {
        // Exactly one request means that a failed login is not repeated during start-up. The
        // ASSERT also protects the first() call below from an empty list.
        ASSERT_EQ(st_server.requests().size(), 1);
        const lcdtest::Request &st_request = st_server.requests().first();
        EXPECT_EQ(st_request.method, "POST");
        EXPECT_EQ(st_request.path, "/olvan/v1/system/auth/login");
        // A body that is not JSON gives an empty object, whose values read as empty strings. The
        // comparisons below then fail without a separate parse check.
        QJsonObject st_body = QJsonDocument::fromJson(st_request.body).object();
        EXPECT_EQ(st_body.value(QStringLiteral("username")).toString(), QStringLiteral("admin"));
        // The factory password comes from the factory settings beside the program.
        EXPECT_EQ(st_body.value(QStringLiteral("password")).toString(), QStringLiteral("T2xtZWd4"));
    }
    // The password must stay out of the log in every case, including the failed logins, where the
    // request might be tempting to log.
    EXPECT_FALSE(lcdtest::readText(st_scratch.logFile()).contains(QStringLiteral("T2xtZWd4")));
    if (!st_case.b_logged_in) {
        EXPECT_TRUE(lcdtest::readText(st_scratch.logFile()).contains(QStringLiteral("login failed!")));
    }
}

// Each failing case breaks one condition of a login. "server_error" sends the same body as
// "accepted", so only its status 500 makes it fail; "refused" has status 200 but code -1;
// "no_token" has code 0 but empty data. A login therefore needs the status, the code and the token
// together.
INSTANTIATE_TEST_SUITE_P(
    Login, StartupOrder,
    ::testing::Values(LoginCase{"accepted", true, 200, LoginServer::acceptBody("t0k3n"), true},
                      LoginCase{"no_service", false, 200, QByteArray(), false},
                      LoginCase{"refused", true, 200, R"({"code":-1,"message":"password error"})", false},
                      LoginCase{"no_token", true, 200, R"({"code":0,"message":"ok","data":{}})", false},
                      LoginCase{"not_json", true, 200, "<html>oops</html>", false},
                      LoginCase{"server_error", true, 500, LoginServer::acceptBody("t0k3n"), false}),
    [](const ::testing::TestParamInfo<LoginCase> &st_info) { return std::string(st_info.param.p_name); });

// ---- command line ----------------------------------------------------------

struct CommandLineCase {
    // Test name suffix, under the same naming rule as in LoginCase.
    const char *p_name;
    QStringList lst_args;   // "PORT" stands for a closed port
    QString str_host_port;  // expected "<address>:<port>", same placeholder
};

// Covers how arguments are read. The result is seen from outside, through the address and port in
// the not-connected notice.
class CommandLine : public ::testing::TestWithParam<CommandLineCase> {};

// A closed port makes the login fail, and the failure notice then repeats the address and port
// that the program took from its arguments.
TEST_P(CommandLine, AddressAndPortReachTheNotConnectedNotice) {
    const CommandLineCase &st_case = GetParam();
    // Fetched once and used for both the arguments and the expectation, because a second call
    // could return a different port.
    QString str_port = QString::number(lcdtest::closedPort());
    QStringList lst_args = st_case.lst_args;
    // Works on a copy, since the test parameter is const. It replaces the text inside any
    // argument, so no other argument may contain "PORT".
    lst_args.replaceInStrings(QStringLiteral("PORT"), str_port);
    Scratch st_scratch;
    LcdProcess st_lcd(st_scratch);
    run_to_end(&st_lcd, lst_args);
    QString str_expected = st_case.str_host_port;
    str_expected.replace(QStringLiteral("PORT"), str_port);
    // Comparing with a one-element list checks the content and also that the notice is posted only
    // once.
    EXPECT_EQ(lines_starting(st_lcd.record(), QStringLiteral("post fc0c0c0c")),
              QStringList{not_connected_post(str_expected)});
}

// In "option_as_value", -i takes the following "-p" as its address. The 9 is then a stray argument
// and the port keeps its default, giving "-p:8080". In "later_wins" the second -i and -p replace
// the first pair. In "case_sensitive" the unknown -I, its value and "extra" are passed over, so
// the default address stays.
INSTANTIATE_TEST_SUITE_P(
    Options, CommandLine,
    ::testing::Values(
        CommandLineCase{"address_and_port", {"-i", "127.0.0.2", "-p", "PORT"}, "127.0.0.2:PORT"},
        CommandLineCase{"trailing_option_ignored", {"-p", "PORT", "-i"}, "127.0.0.1:PORT"},
        CommandLineCase{"option_as_value", {"-i", "-p", "9"}, "-p:8080"},
        CommandLineCase{
            "later_wins", {"-i", "127.0.0.3", "-p", "1", "-i", "127.0.0.4", "-p", "PORT"}, "127.0.0.4:PORT"},
        CommandLineCase{"case_sensitive", {"-I", "127.0.0.5", "extra", "-p", "PORT"}, "127.0.0.1:PORT"}),
    [](const ::testing::TestParamInfo<CommandLineCase> &st_info) {
        return std::string(st_info.param.p_name);
    });

// The default port is 8080 plus BOARD_PORT_OFFSET. With the server on 45000 the offset is 36920,
// and 8080 + 36920 leads the program back to 45000 without any argument.
TEST(CommandLineDefaults, DefaultAddressAndPortFollowTheBoardPortOffset) {
    LoginServer st_server;
    Scratch st_scratch;
    LcdProcess st_lcd(st_scratch);
    st_lcd.setEnv(QStringLiteral("BOARD_PORT_OFFSET"), QString::number(st_server.port() - 8080));
    run_to_end(&st_lcd, {});
    EXPECT_EQ(st_server.requests().size(), 1);
    // value(0) gives an empty string when nothing was posted, so the comparison fails instead of
    // reading past the end of the list.
    EXPECT_EQ(lines_starting(st_lcd.record(), QStringLiteral("post ")).value(0),
              auto_report_post(host_port(st_server.port())));
}

// ---- plug-in set-up --------------------------------------------------------

struct PluginCase {
    // Test name suffix, under the same naming rule as in LoginCase.
    const char *p_name;
    QMap<QString, QString> map_env;
    // When true, the user settings already hold an InitLanguage before the program starts.
    bool b_preset_init_language;
    QStringList lst_core_sends;  // "send coreplugin ..." lines, settings paths cut off
    // Text looked for in standard output. Empty means that the output is not checked.
    QByteArray stdout_line;
};

// Looks at the messages sent to coreplugin alone, so these cases need not repeat the whole record
// that StartupOrder already covers.
class PluginSetup : public ::testing::TestWithParam<PluginCase> {};

// Shows how far the plug-in set-up gets when one of its steps is refused or fails, and that
// start-up still completes afterwards.
TEST_P(PluginSetup, CorePluginGetsItsMessagesInOrder) {
    const PluginCase &st_case = GetParam();
    Scratch st_scratch;
    // Has to be written before the program starts, as it reads its settings during start-up. In
    // Qt's INI format, [%General] is a group explicitly named General, while a plain [General]
    // holds keys without a group.
    if (st_case.b_preset_init_language) {
        lcdtest::writeText(st_scratch.userIni(), "[%General]\nInitLanguage=en_US\n");
    }
    LcdProcess st_lcd(st_scratch);
    for (auto it = st_case.map_env.constBegin(); it != st_case.map_env.constEnd(); ++it) {
        st_lcd.setEnv(it.key(), it.value());
    }
    run_to_end(&st_lcd, {QStringLiteral("-p"), QString::number(lcdtest::closedPort())});
    EXPECT_EQ(st_lcd.exitCode(), 0);
    QStringList lst_sends;
    // The line is taken by value because it is edited in place below.
    for (QString str_line : lines_starting(st_lcd.record(), QStringLiteral("send coreplugin "))) {
        // Cuts the path, which differs from run to run: "send coreplugin fc0c0c00
        // settings=/x/y.ini -> 0" becomes "send coreplugin fc0c0c00 -> 0". The pattern stops at
        // the first blank, so it relies on paths without blanks.
        str_line.replace(QRegularExpression(QStringLiteral(" settings=\\S+")), QString());
        lst_sends << str_line;
    }
    EXPECT_EQ(lst_sends, st_case.lst_core_sends);
    if (!st_case.stdout_line.isEmpty()) {
        EXPECT_TRUE(st_lcd.output().contains(st_case.stdout_line)) << st_lcd.output().constData();
    }
    // Start-up always finishes and the event loop runs.
    EXPECT_TRUE(st_lcd.record().contains(QStringLiteral("post fc0c0c08 \"\"")));
    // The scripted quit is reached even in the cases where a step was refused.
    EXPECT_TRUE(st_lcd.record().contains(QStringLiteral("quit")));
}

// The successful sends as they read once the settings path has been cut off. Refused ones end in
// -1 and are written out in the cases.
const QString kUser = QStringLiteral("send coreplugin fc0c0c00 -> 0");
const QString kProduct = QStringLiteral("send coreplugin fc0c0c01 -> 0");
const QString kInit = QStringLiteral("send coreplugin fc0c0c02 -> 0");
// Sent between fc0c0c02 and fc0c0c03, and only under the conditions that the language cases below
// spell out.
const QString kLanguage = QStringLiteral("send coreplugin fc0c0c1f -> 0");
const QString kExtensions = QStringLiteral("send coreplugin fc0c0c03 -> 0");
// Ends the sequence after a refused step as well. Only the case without a message centre goes
// without it.
const QString kFinished = QStringLiteral("send coreplugin fc0c0c08 -> 0");

// A refused fc0c0c00 does not hold back fc0c0c01, but it does stop fc0c0c02 and fc0c0c03. The
// language message needs three things at once: KRP_START_LANGUAGE set, no InitLanguage in the user
// settings, and a loaded device configuration. Each of the three language cases after the first
// refusal cases varies this, and leaving out one of the last two conditions removes just that
// message.
INSTANTIATE_TEST_SUITE_P(
    Cases, PluginSetup,
    ::testing::Values(PluginCase{"user_settings_refused",
                                 {{"KRP_REFUSE", "fc0c0c00"}},
                                 false,
                                 {"send coreplugin fc0c0c00 -> -1", kProduct, kFinished},
                                 "set settings err!"},
                      PluginCase{"initialize_refused",
                                 {{"KRP_REFUSE", "fc0c0c02"}},
                                 false,
                                 {kUser, kProduct, "send coreplugin fc0c0c02 -> -1", kFinished},
                                 "initialize err!"},
                      PluginCase{"extensions_refused",
                                 {{"KRP_REFUSE", "fc0c0c03"}},
                                 false,
                                 {kUser, kProduct, kInit, "send coreplugin fc0c0c03 -> -1", kFinished},
                                 "extensions initialize err!"},
                      PluginCase{"start_language_dialog",
                                 {{"KRP_START_LANGUAGE", "1"}},
                                 false,
                                 {kUser, kProduct, kInit, kLanguage, kExtensions, kFinished},
                                 ""},
                      PluginCase{"language_already_chosen",
                                 {{"KRP_START_LANGUAGE", "1"}},
                                 true,
                                 {kUser, kProduct, kInit, kExtensions, kFinished},
                                 ""},
                      PluginCase{"device_config_not_loaded",
                                 {{"KRP_START_LANGUAGE", "1"}, {"KRP_FAIL", "loadconfig"}},
                                 false,
                                 {kUser, kProduct, kInit, kExtensions, kFinished},
                                 ""},
                      PluginCase{
                          "no_message_center", {{"KRP_FAIL", "krp_default_messagecenter"}}, false, {}, ""}),
    [](const ::testing::TestParamInfo<PluginCase> &st_info) { return std::string(st_info.param.p_name); });

// ---- framework failures ----------------------------------------------------

struct FrameworkCase {
    // Test name suffix, under the same naming rule as in LoginCase.
    const char *p_name;
    const char *p_fail;
    // 0 for failures up to and including the framework's start step, 1 for those found after it.
    int n_exit_code;
    // Every output contains the empty string, so "" leaves standard error unchecked.
    const char *p_stderr;     // expected on standard error ("" for none)
    // May contain SHARE, which the test replaces with the real folder, as that is known only at
    // run time.
    QString str_last_record;  // last line of the record
};

// Covers the failures that end the program, in contrast to those in PluginSetup, which it
// survives.
class FrameworkFailure : public ::testing::TestWithParam<FrameworkCase> {};

// The last record line shows where start-up stopped. Together with the exit status it tells a stop
// at the right step from one that came too early or too late.
TEST_P(FrameworkFailure, StartUpStopsWithTheGivenStatus) {
    const FrameworkCase &st_case = GetParam();
    Scratch st_scratch;
    LcdProcess st_lcd(st_scratch);
    st_lcd.setEnv(QStringLiteral("KRP_FAIL"), QLatin1String(st_case.p_fail));
    run_to_end(&st_lcd, {QStringLiteral("-p"), QString::number(lcdtest::closedPort())});
    EXPECT_FALSE(st_lcd.crashed());
    EXPECT_EQ(st_lcd.exitCode(), st_case.n_exit_code);
    EXPECT_TRUE(st_lcd.errors().contains(st_case.p_stderr)) << st_lcd.errors().constData();
    QString str_last = st_case.str_last_record;
    str_last.replace(QStringLiteral("SHARE"), share_dir());
    // With an empty record the index is -1, for which value() returns an empty string, so the test
    // fails cleanly.
    EXPECT_EQ(st_lcd.record().value(st_lcd.record().size() - 1), str_last);
    // fc0c0c08 marks a completed start-up, so it must not appear after any of these failures.
    EXPECT_FALSE(st_lcd.record().contains(QStringLiteral("post fc0c0c08 \"\"")));
}

// The last two cases fail after a successful start. Without the global handler the record ends at
// the start line, so nothing was registered and no "stop" was recorded. Without the device
// configuration manager the framework is stopped before the program exits with 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, FrameworkFailure,
    ::testing::Values(
        FrameworkCase{"initialize", "initialize", 0, "krp::api::Initialize() err!",
                      "initialize initialize=set terminate=set"},
        FrameworkCase{"plugin_manager", "krp_default_pluginmanager", 0, "krp.pluginManager == nullptr!",
                      "initialize initialize=set terminate=set"},
        FrameworkCase{"application_object", "createobject", 0, "",
                      "createobject cpp.krp.appliction krpAppliction -> fail"},
        FrameworkCase{"environment", "krp_default_environment", 0, "",
                      "createobject cpp.krp.appliction krpAppliction -> ok"},
        FrameworkCase{"start", "start", 0, "", "start SHARE/config/kelvane_lcd_config.toml -> fail"},
        FrameworkCase{"global_handler", "globalmessagehandler", 1, "globalmessagehandler missing",
                      "start SHARE/config/kelvane_lcd_config.toml -> ok"},
        FrameworkCase{"device_config_manager", "deviceconfigmanager", 1, "", "stop"}),
    [](const ::testing::TestParamInfo<FrameworkCase> &st_info) { return std::string(st_info.param.p_name); });

// The framework library is taken from the program's folder only: a copy of
// the program without one fails to start even with a library in its
// working directory.
TEST(FrameworkLibrary, MissingBesideTheProgramIsNotTakenFromTheWorkingDirectory) {
    Scratch st_scratch;
    QString str_bin = st_scratch.root() + QStringLiteral("/bin");
    QString str_work = st_scratch.root() + QStringLiteral("/work");
    QDir().mkpath(str_bin);
    QDir().mkpath(str_work);
    // QFile::copy keeps the permissions, so the copy can be executed.
    ASSERT_TRUE(QFile::copy(QStringLiteral(LCD_BIN), str_bin + QStringLiteral("/Lcd")));
    // The real library is used, so if the program did look in its working directory it would load
    // it, and the checks below would fail.
    ASSERT_TRUE(
        QFile::copy(bin_dir() + QStringLiteral("/libkrp.so"), str_work + QStringLiteral("/libkrp.so")));
    LcdProcess st_lcd(st_scratch, str_bin + QStringLiteral("/Lcd"));
    st_lcd.setWorkingDirectory(str_work);
    run_to_end(&st_lcd, {});
    EXPECT_EQ(st_lcd.exitCode(), 0);
    // The message has to name the path beside the copied program, which shows where the search
    // took place. It is expected twice in one run.
    QByteArray line = "Library [" + str_bin.toUtf8() + "/libkrp.so] load failed\n";
    EXPECT_EQ(st_lcd.errors().count(line), 2) << st_lcd.errors().constData();
    EXPECT_TRUE(st_lcd.errors().contains("krp::api::Initialize() err!"));
    EXPECT_FALSE(QFile::exists(st_scratch.record()));
}

// ---- framework message handlers ---------------------------------------------

TEST(Handlers, ConnectionStateReloginAndReconnect) {
    // Delivers messages to the three registered handlers after start-up and checks what each one
    // posts and returns.
    Scratch st_scratch;
    LoginServer st_server;
    LcdProcess st_lcd(st_scratch);
    // Steps are separated by ";". A step msg:<id>:<hex> delivers these bytes, and without the last
    // part the payload is empty, shown as "-" in the record. run_to_end would overwrite this
    // script, so it is not used here.
    st_lcd.setEnv(QStringLiteral("KRP_SCRIPT"),
                  QStringLiteral("msg:fd000000:01;msg:fd000000:0000;msg:fd000000;msg:fd000000:00;"
                                 "msg:fc0c0c0a;msg:fc0c0c0b;quit"));
    st_lcd.start({QStringLiteral("-p"), QString::number(st_server.port())});
    ASSERT_TRUE(st_lcd.waitFinished());
    EXPECT_EQ(st_lcd.exitCode(), 0);
    QStringList lst_record = st_lcd.record();
    // Lines up to "ready" belong to start-up and are covered by StartupOrder. Only what follows is
    // compared.
    int n_ready = static_cast<int>(lst_record.indexOf(QStringLiteral("ready locale=zh_CN icon=set")));
    ASSERT_GE(n_ready, 0);
    QString str_hp = host_port(st_server.port());
    // Of the four fd000000 payloads only the single byte 00 leads to the not-connected notice. The
    // posts stand between "deliver" and "return", so they are made while the handler runs.
    // fc0c0c0a posts nothing itself.
    QStringList lst_expected = {
        QStringLiteral("deliver fd000000 01"),
        QStringLiteral("return fd000000 null"),
        QStringLiteral("deliver fd000000 0000"),
        QStringLiteral("return fd000000 null"),
        QStringLiteral("deliver fd000000 -"),
        QStringLiteral("return fd000000 null"),
        QStringLiteral("deliver fd000000 00"),
        not_connected_post(str_hp),
        QStringLiteral("return fd000000 null"),
        QStringLiteral("deliver fc0c0c0a -"),
        QStringLiteral("return fc0c0c0a null"),
        QStringLiteral("deliver fc0c0c0b -"),
        auto_report_post(str_hp),
        QStringLiteral("return fc0c0c0b null"),
        QStringLiteral("quit"),
        QStringLiteral("stop"),
    };
    EXPECT_EQ(lst_record.mid(n_ready + 1), lst_expected);
    // Start-up and the re-login request each logged in once.
    EXPECT_EQ(st_server.requests().size(), 2);
    // Two of the four fd000000 deliveries are not one byte long, the 0000 and the empty one, which
    // fits the two error lines.
    EXPECT_EQ(lcdtest::readText(st_scratch.logFile()).count(QStringLiteral("connected status msg err.")), 2);
}

// ---- crash reports ---------------------------------------------------------

TEST(CrashReport, FatalSignalWritesDumpInformationFileAndCrashLine) {
    // No script is set, so the program stays in its event loop until the signal ends it.
    Scratch st_scratch;
    LcdProcess st_lcd(st_scratch);
    st_lcd.start({QStringLiteral("-p"), QString::number(lcdtest::closedPort())});
    // waitRecord succeeds only while the program is still alive, so the signal below reaches a
    // running process whose start-up is complete.
    ASSERT_TRUE(st_lcd.waitRecord(QStringLiteral("ready ")));
    // The dump folder is made at start-up.
    EXPECT_TRUE(QFileInfo(st_scratch.dumpDir()).isDir());
    ASSERT_EQ(::kill(static_cast<pid_t>(st_lcd.pid()), SIGSEGV), 0);
    ASSERT_TRUE(st_lcd.waitFinished());
    // A killed program cannot remove its own IPC objects, and the LcdProcess destructor skips this
    // step once the process has been collected.
    lcdtest::removeIpcLeftovers(st_scratch);
    // Writing the report must not swallow the signal: the process still has to end by SIGSEGV and
    // not by a normal exit.
    EXPECT_TRUE(st_lcd.crashed());
    EXPECT_EQ(st_lcd.termSignal(), SIGSEGV);

    QDir st_dumps(st_scratch.dumpDir());
    QStringList lst_dumps = st_dumps.entryList({QStringLiteral("*.dmp")}, QDir::Files);
    ASSERT_EQ(lst_dumps.size(), 1);
    QString str_dump = st_dumps.absoluteFilePath(lst_dumps.first());
    QFile st_dump(str_dump);
    ASSERT_TRUE(st_dump.open(QIODevice::ReadOnly));
    // MDMP is the signature at the start of every minidump file.
    EXPECT_EQ(st_dump.read(4), QByteArray("MDMP"));

    // The information file has the same base name as the dump, so the two can be paired when
    // several lie in the folder.
    QString str_info = str_dump;
    str_info.replace(QStringLiteral(".dmp"), QStringLiteral(".txt"));
    QStringList lst_info = lcdtest::readLines(str_info);
    // Stops the test here if the count is wrong, since the fixed indexes 0 to 6 below would
    // otherwise run past the end.
    ASSERT_EQ(lst_info.size(), 7) << lst_info.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(lst_info[0], str_dump);
    EXPECT_EQ(lst_info[1], QStringLiteral("Brenvask"));
    EXPECT_EQ(lst_info[2], QStringLiteral("Lcd"));
    // The fourth line is present but empty. readLines keeps empty lines inside a file, so the
    // later indexes do not shift.
    EXPECT_EQ(lst_info[3], QString());
    EXPECT_EQ(lst_info[4], QFileInfo(QStringLiteral(LCD_BIN)).absoluteFilePath());
    // Only the form of both times is checked, as their values change with each run.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^StartTime:\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$"))
                    .match(lst_info[5])
                    .hasMatch())
        << lst_info[5].toStdString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^CurrentTime:\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$"))
                    .match(lst_info[6])
                    .hasMatch())
        << lst_info[6].toStdString();

    // The log ends with the crash line and its source position.
    QStringList lst_log = lcdtest::readLines(st_scratch.logFile());
    // Needed for the index size() - 2 below.
    ASSERT_GE(lst_log.size(), 2);
    // The second-last line carries a time with milliseconds, a number in brackets, the level and
    // the program name.
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} \\[\\d+\\] "
                                          "\\[error\\] \\[Lcd\\] Lcd program crash !$"))
            .match(lst_log[lst_log.size() - 2])
            .hasMatch())
        << lst_log[lst_log.size() - 2].toStdString();
    // Compared only up to "#", so whatever follows it, which may change when that source is
    // edited, does not matter.
    EXPECT_TRUE(lst_log.last().startsWith(QStringLiteral("//application.cpp:void printfProgramCrashInfo()#")))
        << lst_log.last().toStdString();
}

// The application object must exist before the tests run: the login server's sockets need an event
// loop, and spinUntil processes events only when there is one.
int main(int argc, char **argv) {
    QCoreApplication st_app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
