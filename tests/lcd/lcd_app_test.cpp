// Application object: Qt messages in the rotating log, the log after its
// release, user settings and their first-start copy, fonts, the dump folder
// and the crash callback.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>

#include "application.h"
#include "breakpad/minidump_descriptor.h"
#include "kzbreakpad/kzexceptionhandler.h"
#include "lcd_test_util.h"

namespace {

// Qt keeps using argc and argv for as long as the application object lives, so they are globals
// and not locals of SetUp().
int g_argc = 1;
char g_arg0[] = "lcd_app_test";
char *g_argv[] = {g_arg0, nullptr};

// The board root of this process (board paths read it once), emptied for every test.
QTemporaryDir *g_root = nullptr;

// p_rel begins with a slash. main() must have set g_root before the first call.
QString root_path(const char *p_rel) {
    return g_root->path() + QLatin1String(p_rel);
}

class AppTest : public ::testing::Test {
  protected:
    void SetUp() override {
        QDir st_root(g_root->path());
        // Hidden entries are included because settings and data folders may start with a dot;
        // leaving out . and .. keeps the deletion inside the root.
        for (const QString &str_name :
             st_root.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
            QFileInfo st_entry(st_root.filePath(str_name));
            if (st_entry.isDir()) {
                QDir(st_entry.filePath()).removeRecursively();
            } else {
                QFile::remove(st_entry.filePath());
            }
        }
        // main() points TMPDIR at this folder and XDG_RUNTIME_DIR at /run, so both must exist
        // again before the application object is built.
        QDir().mkpath(root_path("/tmp"));
        QDir().mkpath(root_path("/home"));
        QDir().mkpath(root_path("/run"));
        // Qt expects the runtime folder to be open to its owner only and complains about other
        // permissions.
        QFile::setPermissions(root_path("/run"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        p_app_ = std::make_unique<Application>(QStringLiteral("Lcd"), g_argc, g_argv);
    }
    // Qt allows one application object at a time, so this one has to go before the next SetUp()
    // creates another.
    void TearDown() override { p_app_.reset(); }

    std::unique_ptr<Application> p_app_;
};

// The records of a log file: the line with the level and the source line after it.
struct LogRecord {
    // The level name as written in the log, such as "error" for a critical Qt message.
    QString str_level;
    QString str_message;
    // The whole second line, with its leading slashes.
    QString str_source;
};

QList<LogRecord> read_log(const QString &str_path) {
    // Matches date and time with milliseconds, a number, the level and one more field in brackets,
    // then the message. Group 1 is the level and group 2 the message. It is static so that it is
    // compiled once.
    static const QRegularExpression s_head(QStringLiteral(
        "^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} \\[\\d+\\] \\[(\\w+)\\] \\[[^\\]]*\\] (.*)$"));
    QList<LogRecord> lst_records;
    QStringList lst_lines = lcdtest::readLines(str_path);
    // A record needs two lines, so the loop stops one before the end. An empty or missing pair
    // simply gives no record.
    for (int i = 0; i + 1 < lst_lines.size(); ++i) {
        QRegularExpressionMatch st_match = s_head.match(lst_lines[i]);
        // A head line with no source line under it is skipped, so a record in the wrong layout
        // shows up in the tests as one that cannot be found.
        if (st_match.hasMatch() && lst_lines[i + 1].startsWith(QStringLiteral("//"))) {
            lst_records.append({st_match.captured(1), st_match.captured(2), lst_lines[i + 1]});
        }
    }
    return lst_records;
}

// Returns the first match, or null if there is none. The pointer leads into the caller's list and
// is valid only while that list lives unchanged.
const LogRecord *find_record(const QList<LogRecord> &lst_records, const QString &str_message) {
    for (const LogRecord &st_record : lst_records) {
        if (st_record.str_message == str_message) {
            return &st_record;
        }
    }
    return nullptr;
}

}  // namespace

// ---- log ------------------------------------------------------------------

TEST_F(AppTest, LogFileIsCreatedBeforeTheFirstRecord) {
    QString str_log = root_path("/userdata/log/lcd/Lcd.log");
    ASSERT_FALSE(QFile::exists(str_log));
    p_app_->initLogConfig();
    // No message has been logged yet, so it is the setup itself that creates the file and its
    // folders.
    EXPECT_TRUE(QFileInfo(str_log).isFile());
    p_app_->releaseLog();
}

TEST_F(AppTest, QtMessageTypesMapToLogLevels) {
    p_app_->initLogConfig();
    qDebug("debug message");
    qInfo("info message");
    // The warning has to stay on the very next line: its number is compared with the one in the
    // log, and a line put between the two would make the test fail.
    int n_warning_line = __LINE__ + 1;
    qWarning("warning message");
    qCritical("critical message");
    // A fatal message sent through qFatal() would end the process, so the handler is called
    // directly with a made-up context.
    QMessageLogContext st_context("/some/folder/panel.cpp", 42, "void panel()", "default");
    spdlog::qtMessageHandler(QtFatalMsg, st_context, QStringLiteral("fatal message"));
    // 9 is none of Qt's message types; such a message is logged as trace and not lost.
    spdlog::qtMessageHandler(static_cast<QtMsgType>(9), st_context, QStringLiteral("odd type message"));
    spdlog::qtMessageHandler(QtWarningMsg, QMessageLogContext(), QStringLiteral("no context %1 %2"));
    p_app_->releaseLog();

    QList<LogRecord> lst_records = read_log(root_path("/userdata/log/lcd/Lcd.log"));
    struct {
        const char *p_message;
        const char *p_level;
    } arr_cases[] = {
        {"debug message", "debug"},      {"info message", "info"},      {"warning message", "warning"},
        {"critical message", "error"},   {"fatal message", "critical"}, {"odd type message", "trace"},
        {"no context %1 %2", "warning"},
    };
    for (const auto &st_case : arr_cases) {
        const LogRecord *p_record = find_record(lst_records, QLatin1String(st_case.p_message));
        // Stops here if the record is absent, because the next check dereferences the pointer.
        ASSERT_NE(p_record, nullptr) << st_case.p_message;
        EXPECT_EQ(p_record->str_level, QLatin1String(st_case.p_level)) << st_case.p_message;
    }
    // The source line is built as //file:function#line, with the folder removed from the file
    // name. Qt records this context in release builds only if QT_MESSAGELOGCONTEXT is defined.
    EXPECT_EQ(find_record(lst_records, QStringLiteral("warning message"))->str_source,
              QStringLiteral("//lcd_app_test.cpp:") + QLatin1String(Q_FUNC_INFO) + QStringLiteral("#") +
                  QString::number(n_warning_line));
    EXPECT_EQ(find_record(lst_records, QStringLiteral("fatal message"))->str_source,
              QStringLiteral("//panel.cpp:void panel()#42"));
    EXPECT_EQ(find_record(lst_records, QStringLiteral("no context %1 %2"))->str_source,
              QStringLiteral("//:#0"));
}

TEST_F(AppTest, MessageAfterReleaseGoesToStandardError) {
    p_app_->initLogConfig();
    qWarning("before release");
    p_app_->releaseLog();
    p_app_->releaseLog();  // a second release is harmless

    QString str_err = root_path("/stderr.txt");
    // Empties the buffer first, so that earlier output does not end up in the test's file.
    std::fflush(stderr);
    // Keeps the real standard error under a second descriptor while the stream is redirected.
    int n_saved = dup(STDERR_FILENO);
    ASSERT_NE(std::freopen(str_err.toLocal8Bit().constData(), "w", stderr), nullptr);
    qWarning("after release");
    // Must come before the descriptor is put back, or buffered text would go to the real standard
    // error and the file would stay empty.
    std::fflush(stderr);
    dup2(n_saved, STDERR_FILENO);
    close(n_saved);

    EXPECT_TRUE(lcdtest::readText(str_err).contains(QStringLiteral("after release")));
    QString str_log = lcdtest::readText(root_path("/userdata/log/lcd/Lcd.log"));
    EXPECT_TRUE(str_log.contains(QStringLiteral("before release")));
    // The message must go to one place only: after the release the log file gets nothing more.
    EXPECT_FALSE(str_log.contains(QStringLiteral("after release")));
}

// ---- user settings ---------------------------------------------------------

TEST_F(AppTest, FirstStartCopiesOlderSettings) {
    // The older settings lie in a folder next to ini. What is to be copied is the settings file,
    // the toolchains file and the lcd folder.
    const QString str_older = root_path("/userdata/log/lcd/Tarquent");
    // Qt writes a group named General as %General in ini files, because plain General is where it
    // keeps keys without a group. The key is therefore read as General/OverrideLanguage.
    lcdtest::writeText(str_older + QStringLiteral("/Lcd.ini"), "[%General]\nOverrideLanguage=en_US\n");
    lcdtest::writeText(str_older + QStringLiteral("/toolchains.xml.user"), "<tools/>");
    // A file two folders down and a hidden one show that the copy goes through the whole tree and
    // leaves out no dot files.
    lcdtest::writeText(str_older + QStringLiteral("/lcd/sub/deep.txt"), "deep");
    lcdtest::writeText(str_older + QStringLiteral("/lcd/.hidden"), "hidden");
    lcdtest::writeText(str_older + QStringLiteral("/other.txt"), "other");

    // The test takes over the returned object. The copy happens inside this call, so the older
    // files must be in place before it.
    std::unique_ptr<QSettings> p_settings(userSettings());
    const QString str_ini = root_path("/userdata/log/lcd/ini");
    EXPECT_EQ(p_settings->fileName(), str_ini + QStringLiteral("/Lcd.ini"));
    EXPECT_EQ(p_settings->value(QStringLiteral("General/OverrideLanguage")).toString(),
              QStringLiteral("en_US"));
    EXPECT_TRUE(QFile::exists(str_ini + QStringLiteral("/toolchains.xml.user")));
    EXPECT_EQ(lcdtest::readText(str_ini + QStringLiteral("/lcd/sub/deep.txt")), QStringLiteral("deep"));
    EXPECT_TRUE(QFile::exists(str_ini + QStringLiteral("/lcd/.hidden")));
    // A file that is not one of the known settings stays behind, so the copy is a selection and
    // not the whole folder.
    EXPECT_FALSE(QFile::exists(str_ini + QStringLiteral("/other.txt")));
}

TEST_F(AppTest, ExistingSettingsFileCopiesNothing) {
    const QString str_ini = root_path("/userdata/log/lcd/ini");
    // The two files name different languages, so the value read below tells which of them was
    // used.
    lcdtest::writeText(str_ini + QStringLiteral("/Lcd.ini"), "[%General]\nOverrideLanguage=de_DE\n");
    lcdtest::writeText(root_path("/userdata/log/lcd/Tarquent/Lcd.ini"),
                       "[%General]\nOverrideLanguage=en_US\n");
    lcdtest::writeText(root_path("/userdata/log/lcd/Tarquent/toolchains.xml"), "<tools/>");
    std::unique_ptr<QSettings> p_settings(userSettings());
    EXPECT_EQ(p_settings->value(QStringLiteral("General/OverrideLanguage")).toString(),
              QStringLiteral("de_DE"));
    // The settings file alone decides: once it exists, the other older files are not copied
    // either, even if they are missing in the new folder.
    EXPECT_FALSE(QFile::exists(str_ini + QStringLiteral("/toolchains.xml")));
}

TEST_F(AppTest, NoOlderSettingsGivesAnEmptySettingsFile) {
    std::unique_ptr<QSettings> p_settings(userSettings());
    // The folder is made even when there is nothing to copy, so later settings have a place to be
    // saved.
    EXPECT_TRUE(QFileInfo(root_path("/userdata/log/lcd/ini")).isDir());
    EXPECT_TRUE(p_settings->allKeys().isEmpty());
}

TEST_F(AppTest, CopyRecursivelyStopsAtAnExistingTarget) {
    lcdtest::writeText(root_path("/src/a.txt"), "a");
    lcdtest::writeText(root_path("/src/b/c.txt"), "c");
    EXPECT_TRUE(copyRecursively(root_path("/src"), root_path("/dst")));
    EXPECT_EQ(lcdtest::readText(root_path("/dst/b/c.txt")), QStringLiteral("c"));
    // An existing target is refused and not merged or overwritten. The next line shows the same
    // for a single file, since a.txt is already there from the first copy.
    EXPECT_FALSE(copyRecursively(root_path("/src"), root_path("/dst")));
    EXPECT_FALSE(copyRecursively(root_path("/src/a.txt"), root_path("/dst/a.txt")));
}

// ---- fonts -----------------------------------------------------------------

TEST_F(AppTest, FontsOfTheFolderOnlyWithFontSuffixes) {
    // The test needs this font installed and stops here without it, as the copies below would not
    // exist.
    const QString str_font = QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    ASSERT_TRUE(QFile::exists(str_font));
    const QString str_dir = root_path("/fonts");
    QDir().mkpath(str_dir + QStringLiteral("/sub"));
    // All four copies have the same valid content, so name and place alone decide: .otf and an
    // upper-case .TTF are taken, .pfb and the file in the subfolder are not.
    QFile::copy(str_font, str_dir + QStringLiteral("/b_open.otf"));
    QFile::copy(str_font, str_dir + QStringLiteral("/A_TRUE.TTF"));
    QFile::copy(str_font, str_dir + QStringLiteral("/c_other.pfb"));
    QFile::copy(str_font, str_dir + QStringLiteral("/sub/d_nested.ttf"));
    // The suffix is right but the content is no font, so the file is tried and must be missing
    // from the result.
    lcdtest::writeText(str_dir + QStringLiteral("/e_broken.ttf"), "not a font");
    // The result lists full paths in name order, not in the order in which the files were created.
    EXPECT_EQ(Application::loadFontsFrom(str_dir), (QStringList{str_dir + QStringLiteral("/A_TRUE.TTF"),
                                                                str_dir + QStringLiteral("/b_open.otf")}));
}

// ---- crash reports ---------------------------------------------------------

TEST_F(AppTest, DefaultDumpFolderDropsApplicationAndOrganisation) {
    QByteArray old_home = qgetenv("HOME");
    // Qt derives the user's data folder from HOME when XDG_DATA_HOME is not set, and main() unsets
    // that one.
    qputenv("HOME", root_path("/home").toUtf8());
    const QString str_expected = root_path("/home/.local/share/Brenvask/Lcd/dump");
    // Qt normally puts the organisation and application names into the data path. The result must
    // be the same with and without an organisation, built only from the names passed in.
    for (const QString &str_org : {QString(), QStringLiteral("Some Org")}) {
        QCoreApplication::setApplicationName(QStringLiteral("Lcd"));
        QCoreApplication::setOrganizationName(str_org);
        // Removed in each round, so the folder check below proves that this call created it.
        QDir(root_path("/home/.local")).removeRecursively();
        EXPECT_EQ(KZExceptionHandler::getDumpDirDefault(QStringLiteral("Lcd"), QStringLiteral("Brenvask")),
                  str_expected)
            << str_org.toStdString();
        EXPECT_TRUE(QFileInfo(str_expected).isDir());
    }
    // The names and HOME belong to the whole process and are put back for the tests that follow.
    QCoreApplication::setOrganizationName(QString());
    qputenv("HOME", old_home);
}

TEST_F(AppTest, DumpFolderMustExistOrBeOneNewFolder) {
    EXPECT_FALSE(isDirExist(QString()));
    EXPECT_TRUE(isDirExist(g_root->path()));
    // The folder is missing but its parent exists, so one step is enough. In the next case the
    // parent is missing too, and that is refused.
    EXPECT_TRUE(isDirExist(root_path("/one")));
    EXPECT_FALSE(isDirExist(root_path("/two/levels")));
    // The parent of the dump folder does not exist, so the handler must report that it is not
    // installed instead of failing later in a crash.
    KZExceptionHandler st_handler(root_path("/missing/dump"), QString(), false, QString(),
                                  QStringLiteral("Brenvask"), nullptr);
    EXPECT_FALSE(st_handler.isInstalled());
}

namespace {

// The crash callback is a plain function with no arguments, so a global counter is the only way
// for it to report back.
int g_crash_calls = 0;
void count_crash() {
    ++g_crash_calls;
}

}  // namespace

struct CallbackCase {
    // Becomes part of the test's name, so it may hold only letters, digits and underscores and
    // must be unique.
    const char *p_name;
    bool b_written;       // the crash handler managed to write the dump
    bool b_report;        // start the reporter
    int n_reporter_exit;  // -1: no reporter program
    // What the callback must return. Without reporting a written dump is enough; with reporting
    // the reporter must also run and exit with 0.
    bool b_result;
};

class CrashCallback : public AppTest, public ::testing::WithParamInterface<CallbackCase> {};

TEST_P(CrashCallback, InformationFileCallbackAndReporter) {
    const CallbackCase &st_case = GetParam();
    const QString str_dump_dir = root_path("/dump");
    QString str_reporter;
    if (st_case.n_reporter_exit >= 0) {
        str_reporter = root_path("/reporter.sh");
        // The script writes its arguments, one per line, to a file named after itself with .args
        // added, and then exits with the code of the case.
        lcdtest::writeText(str_reporter, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args\"\nexit " +
                                             QByteArray::number(st_case.n_reporter_exit) + "\n");
        // The owner needs execute permission, or the reporter could not be started at all.
        QFile::setPermissions(str_reporter,
                              QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::WriteOwner);
    }
    QCoreApplication::setApplicationName(QStringLiteral("Lcd"));
    KZExceptionHandler st_handler(str_dump_dir, str_reporter, st_case.b_report, QStringLiteral("1.2.3"),
                                  QStringLiteral("Brenvask"), count_crash);
    ASSERT_TRUE(st_handler.isInstalled());

    google_breakpad::MinidumpDescriptor st_descriptor(str_dump_dir.toStdString());
    // Chooses the name of a new dump file in the folder; path() is read only after this.
    st_descriptor.UpdatePath();
    const QString str_dump = QString::fromStdString(st_descriptor.path());
    // A few bytes stand in for a dump, since no real crash takes place; the callback is called
    // directly below.
    lcdtest::writeText(str_dump, "MDMP");
    g_crash_calls = 0;
    bool b_result = KZExceptionHandler::exceptionHandlerCallback(st_descriptor, nullptr, st_case.b_written);
    EXPECT_EQ(b_result, st_case.b_result);

    QString str_info = str_dump;
    str_info.replace(QStringLiteral(".dmp"), QStringLiteral(".txt"));
    // Without a dump there is nothing to describe: no information file, no application callback
    // and a false result, even though a working reporter is available in this case.
    if (!st_case.b_written) {
        EXPECT_FALSE(QFile::exists(str_info));
        EXPECT_EQ(g_crash_calls, 0);
        return;
    }
    EXPECT_EQ(g_crash_calls, 1);
    // These five lines open the information file and are also the reporter's arguments, in the
    // same order, so one list checks both.
    const QStringList lst_lines = {str_dump, QStringLiteral("Brenvask"), QStringLiteral("Lcd"),
                                   QStringLiteral("1.2.3"), QCoreApplication::applicationFilePath()};
    QStringList lst_info = lcdtest::readLines(str_info);
    // Five common lines and two times make 7. The test stops on any other size because the lines
    // are then read by index.
    ASSERT_EQ(lst_info.size(), 7);
    EXPECT_EQ(lst_info.mid(0, 5), lst_lines);
    EXPECT_TRUE(lst_info[5].startsWith(QStringLiteral("StartTime:")));
    EXPECT_TRUE(lst_info[6].startsWith(QStringLiteral("CurrentTime:")));
    // The arguments are checked for the failing reporter as well: it was started correctly, and
    // only its exit code 3 turns the result to false.
    if (st_case.b_report && st_case.n_reporter_exit >= 0) {
        EXPECT_EQ(lcdtest::readLines(str_reporter + QStringLiteral(".args")), lst_lines);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, CrashCallback,
                         ::testing::Values(CallbackCase{"dump_not_written", false, true, 0, false},
                                           CallbackCase{"no_reporting", true, false, -1, true},
                                           CallbackCase{"empty_reporter", true, true, -1, false},
                                           CallbackCase{"reporter_succeeds", true, true, 0, true},
                                           CallbackCase{"reporter_fails", true, true, 3, false}),
                         [](const ::testing::TestParamInfo<CallbackCase> &st_info) {
                             return std::string(st_info.param.p_name);
                         });

// The environment is prepared before any test runs, because the application objects and the board
// paths read it later.
int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Lives until RUN_ALL_TESTS() has returned, and its destructor then removes the folder with
    // all that the tests wrote.
    QTemporaryDir st_root;
    g_root = &st_root;
    // Lets Qt run without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Has to be set before the first use of a board path, since the value is read once and a later
    // change would have no effect.
    qputenv("BOARD_ROOT", st_root.path().toUtf8());
    qputenv("TMPDIR", (st_root.path() + QStringLiteral("/tmp")).toUtf8());
    qputenv("XDG_RUNTIME_DIR", (st_root.path() + QStringLiteral("/run")).toUtf8());
    // A value inherited from the user would take precedence over HOME and lead the dump folder
    // test outside the temporary root.
    qunsetenv("XDG_DATA_HOME");
    return RUN_ALL_TESTS();
}
