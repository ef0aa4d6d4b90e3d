/*
 * Sets up the services of the LCD program around a single-instance Qt application: rotating log,
 * settings, fonts and crash reports. Once initLogConfig has run, Qt messages pass through
 * qtMessageHandler into the shared logger, or to stderr when there is no logger. Crash output
 * takes a separate path: initCrashReport formats the text in advance into g_crash_log, and
 * printfProgramCrashInfo only adds time and thread id and writes it. initLogConfig should
 * therefore run before initCrashReport, because it creates the log file that the crash callback
 * opens and the logger whose name the crash line carries.
 */
#include "application.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QtDebug>

#include <climits>
#include <cstdio>

#include "board_paths.h"
#include "krlog/kr_spdlog.h"
#include "krlog/kz_utils.h"
#include "kzbreakpad/kzexceptionhandler.h"

const char *const LINUX_SETTINGS_LOCATION = BP_LCD_SETTINGS_DIR;

namespace {

const char *const kAppId = "Lcd";
const char *const kCompany = "Brenvask";
const char *const kOlderSettingsFolder = "Tarquent";
// 10 * 1024 * 1024 bytes, 10 MiB, handed to the rotating file sink together with the file count.
constexpr size_t kLogFileBytes = 10485760;
constexpr size_t kLogFileCount = 20;

struct qt_level_row_stru {
    QtMsgType e_type;
    spdlog::level::level_enum e_level;
};

// An explicit table, because Qt's message types are not numbered by severity: QtInfoMsg has the
// highest value, after QtFatalMsg.
const qt_level_row_stru g_qt_level_table[] = {
    {QtDebugMsg, spdlog::level::debug},  {QtWarningMsg, spdlog::level::warn},
    {QtCriticalMsg, spdlog::level::err}, {QtFatalMsg, spdlog::level::critical},
    {QtInfoMsg, spdlog::level::info},
};

spdlog::level::level_enum level_of(QtMsgType e_type) {
    for (const qt_level_row_stru &st_row : g_qt_level_table) {
        if (st_row.e_type == e_type) {
            return st_row.e_level;
        }
    }
    // A message type without a row is logged at the lowest level instead of being dropped.
    return spdlog::level::trace;
}

// Relative to the directory of the executable, not the working directory, so it needs the
// application object to exist.
QString share_dir() {
    return QCoreApplication::applicationDirPath() + QStringLiteral("/../share");
}

// The crash line, prepared when crash reports are set up and written with
// plain system calls from the crash callback.
struct crash_log_stru {
    // Set last by prepare_crash_log; while it is false the crash callback writes nothing.
    bool b_ready;
    char sz_log_file[PATH_MAX];
    char sz_tail[1024];  // " [level] [logger] message\n//file:function#line\n"
};
// Static storage, so it starts zeroed (not ready) and the crash callback needs no allocation to
// read it.
crash_log_stru g_crash_log;

// Everything that needs Qt strings or the logger happens here, in normal context, since a crashed
// process may hold a broken heap or a locked mutex.
void prepare_crash_log(const char *p_file, const char *p_function, int n_line, const QString &str_log_file) {
    std::shared_ptr<spdlog::logger> p_logger = KR::SpdlogApplication::instance().logger();
    // Without a logger the application id stands in for its name.
    QString str_name = p_logger ? QString::fromStdString(p_logger->name()) : QString::fromLatin1(kAppId);
    // The five values are filled in by one arg() call, so a percent sign inside a name or path is
    // not taken for another placeholder.
    QString str_tail = QStringLiteral(" [error] [%1] %2 program crash !\n//%3:%4#%5\n")
                           .arg(str_name, QString::fromLatin1(kAppId),
                                KZ::Utils::FileName::fromString(QString::fromUtf8(p_file)).fileName(),
                                QString::fromLatin1(p_function), QString::number(n_line));
    QByteArray tail = str_tail.toLocal8Bit();
    QByteArray path = str_log_file.toUtf8();
    KZSignalSafe::appendText(g_crash_log.sz_tail, sizeof(g_crash_log.sz_tail), 0, tail.constData());
    KZSignalSafe::appendText(g_crash_log.sz_log_file, sizeof(g_crash_log.sz_log_file), 0, path.constData());
    g_crash_log.b_ready = true;
}

}  // namespace

// Line of printfProgramCrashInfo, named by the crash line.
extern const int kCrashLine;

// Despite its name it returns the path of the log file, and creates the directory on the way. No
// slash is put between the two, so the directory string has to end with one.
QString ApplicationPrivate::logDirPath() const {
    QString str_dir = QDir::toNativeSeparators(QString::fromStdString(board_path(BP_LCD_LOG_DIR)));
    if (!QDir(str_dir).exists()) {
        QDir().mkpath(str_dir);
    }
    return str_dir + QStringLiteral("%1.log").arg(QLatin1String(kAppId));
}

QSettings *ApplicationPrivate::createUserSettings() const {
    // The leading :: selects the free function; without it the member would call itself forever.
    return ::createUserSettings();
}

// Opens the settings directly and does not go through the free userSettings(), so the import from
// the older folder is not part of this path.
QSettings *ApplicationPrivate::userSettings() const {
    return createUserSettings();
}

// Each call returns a new object without a parent, which the caller must delete or give a parent.
// The ini file itself need not exist yet.
QSettings *createUserSettings() {
    QString str_dir = QDir::toNativeSeparators(QString::fromStdString(board_path(LINUX_SETTINGS_LOCATION)));
    if (!QDir(str_dir).exists()) {
        QDir().mkpath(str_dir);
    }
    QString str_file = str_dir + QStringLiteral("/%1.ini").arg(QLatin1String(kAppId));
    qWarning().noquote() << "user settings location:" << str_file;
    return new QSettings(str_file, QSettings::IniFormat);
}

// Imports settings on first use: if the ini file is missing and the older folder exists beside the
// settings directory, matching entries are copied and the settings are opened again. The caller
// owns the result.
QSettings *userSettings() {
    QSettings *p_settings = createUserSettings();
    QFileInfo st_file(p_settings->fileName());
    if (st_file.exists()) {
        return p_settings;
    }
    QString str_settings_dir = st_file.absolutePath();
    QDir().mkpath(str_settings_dir);
    QString str_older =
        QFileInfo(str_settings_dir).absolutePath() + QLatin1Char('/') + QLatin1String(kOlderSettingsFolder);
    // Nothing to import, or the older folder is the settings directory itself, where copying would
    // put files onto themselves.
    if (!QFileInfo(str_older).isDir() || QDir(str_older) == QDir(str_settings_dir)) {
        return p_settings;
    }
    const QString str_prefix = QString::fromLatin1(kAppId).toLower();
    const QFileInfoList lst_entries = QDir(str_older).entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo &st_entry : lst_entries) {
        QString str_name = st_entry.fileName();
        QString str_target = str_settings_dir + QLatin1Char('/') + str_name;
        QString str_lower = str_name.toLower();
        // The comparison ignores case but the copy keeps the original name: "Lcd.ini" becomes
        // "lcd.ini", matches the prefix "lcd" and is copied as "Lcd.ini". QFile::copy does not
        // overwrite an existing target.
        if (str_lower.startsWith(QLatin1String("toolchains.xml")) || str_lower.startsWith(str_prefix)) {
            QFile::copy(st_entry.absoluteFilePath(), str_target);
        }
        // Only an entry named exactly like the lower-case prefix is copied as a whole tree.
        if (str_name == str_prefix) {
            copyRecursively(st_entry.absoluteFilePath(), str_target);
        }
    }
    // This object was opened before the ini file could be copied; a new one reads the imported
    // values.
    delete p_settings;
    return createUserSettings();
}

// Copies a file or a whole tree and stops at the first failure, leaving what was copied so far in
// place.
bool copyRecursively(const QString &str_source, const QString &str_target) {
    QFileInfo st_source(str_source);
    if (!st_source.isDir()) {
        return QFile::copy(str_source, str_target);
    }
    QDir st_parent(QFileInfo(str_target).absolutePath());
    // mkdir also fails when the folder exists, so a tree is never merged into an existing target.
    if (!st_parent.mkdir(KZ::Utils::FileName::fromString(str_target).fileName())) {
        return false;
    }
    // Hidden entries are included; leaving out "." and ".." is what keeps the recursion from
    // running in circles.
    const QStringList lst_names =
        QDir(str_source)
            .entryList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                       QDir::Name | QDir::IgnoreCase);
    for (const QString &str_name : lst_names) {
        if (!copyRecursively(str_source + QLatin1Char('/') + str_name,
                             str_target + QLatin1Char('/') + str_name)) {
            return false;
        }
    }
    return true;
}

// n_argc is passed on by reference because Qt keeps using it; it and pp_argv must outlive the
// application object.
Application::Application(const QString &str_app_id, int &n_argc, char **pp_argv)
    : SharedTools::QtSingleApplication(str_app_id, n_argc, pp_argv), p_d_(new ApplicationPrivate) {}

Application::~Application() {
    releaseLog();
    delete p_d_;
}

// The message handler is installed last, so the banner lines still go through the previous handler
// and no Qt message reaches the logger half built.
void Application::initLogConfig() {
    QString str_path = p_d_->logDirPath();
    // Truncate applies only to a file that was missing, so an earlier log survives a restart. The
    // file must exist because the crash callback opens it without O_CREAT.
    if (!QFile::exists(str_path)) {
        QFile st_file(str_path);
        st_file.open(QIODevice::ReadWrite | QIODevice::Truncate);
        st_file.close();
    }
    const char *p_banner = "============================LOG PATH============================";
    qDebug() << p_banner;
    qDebug().noquote() << str_path;
    qDebug() << p_banner;
    KR::SpdlogApplication &st_log = KR::SpdlogApplication::instance();
    st_log.appendConsoleSink(0, KR::PATTERN_NORMAL_CONSOLE);
    st_log.appendRotatingFileSink(0, KR::PATTERN_NORMAL_FILE, str_path.toUtf8().toStdString(), kLogFileBytes,
                                  kLogFileCount);
    st_log.setupLogger();
    qInstallMessageHandler(spdlog::qtMessageHandler);
}

// Returns only the fonts Qt accepted, in name order; a file it cannot load (-1) is skipped. A
// missing folder gives an empty list.
QStringList Application::loadFontsFrom(const QString &str_folder) {
    QStringList lst_added;
    const QFileInfoList lst_files = QDir(str_folder)
                                        .entryInfoList({QStringLiteral("*.otf"), QStringLiteral("*.ttf")},
                                                       QDir::Files, QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo &st_file : lst_files) {
        if (QFontDatabase::addApplicationFont(st_file.absoluteFilePath()) != -1) {
            lst_added.append(st_file.absoluteFilePath());
        }
    }
    return lst_added;
}

void Application::loadFonts() {
    loadFontsFrom(share_dir() + QStringLiteral("/config/fonts/"));
}

void Application::initSettings() {
    QSettings *p_settings = p_d_->userSettings();
    // The application becomes the owner, so the settings object is deleted with it.
    p_settings->setParent(this);
}

void Application::releaseLog() {
    KR::SpdlogApplication::instance().shutdownLogger();
    // Clears spdlog's registry too; a logger still held by a shared pointer elsewhere lives on
    // until that is released.
    spdlog::drop_all();
}

// Takes effect once per process: a later call returns at once, even with another version string.
void Application::initCrashReport(const QString &str_app_version) {
    static bool s_b_done = false;
    if (s_b_done) {
        return;
    }
    s_b_done = true;
    // Must come before the handler is constructed, so that a crash right afterwards already finds
    // the finished text.
    prepare_crash_log(__FILE__, "void printfProgramCrashInfo()", kCrashLine, p_d_->logDirPath());
    // A function static, so the handler outlives this call and the application object and stays
    // until the process exits.
    static KZExceptionHandler crashHandler(
        KZExceptionHandler::getDumpDirDefault(QLatin1String(kAppId), QLatin1String(kCompany)), QString(),
        true, str_app_version, QLatin1String(kCompany), printfProgramCrashInfo);
}

namespace spdlog {

void qtMessageHandler(QtMsgType e_type, const QMessageLogContext &st_context, const QString &str_message) {
    // Qt leaves file and function null when the build carries no message context; both then become
    // empty strings.
    QString str_file = st_context.file
                           ? KZ::Utils::FileName::fromString(QString::fromUtf8(st_context.file)).fileName()
                           : QString();
    // One arg() call again: a "%2" inside the message text stays as it is. A message "low" from
    // f() in a.cpp ends up as "low", then "//a.cpp:", the function and "#" with the line.
    QString str_text = QStringLiteral("%1\n//%2:%3#%4")
                           .arg(str_message, str_file,
                                st_context.function ? QString::fromUtf8(st_context.function) : QString(),
                                QString::number(st_context.line));
    QByteArray text = str_text.toLocal8Bit();
    std::shared_ptr<spdlog::logger> p_logger = KR::SpdlogApplication::instance().logger();
    if (p_logger == nullptr) {
        std::fprintf(stderr, "%s\n", text.constData());
        return;
    }
    // The text goes in as a finished string view, not as a format string, so braces in a message
    // are not interpreted. After a QtFatalMsg Qt itself aborts once this handler returns.
    p_logger->log(level_of(e_type),
                  spdlog::string_view_t(text.constData(), static_cast<size_t>(text.size())));
}

}  // namespace spdlog

// The crash line names this function as its source position.
const int kCrashLine = __LINE__ + 1;
// Runs in the crashed process, so it keeps to a stack buffer, the prepared text and plain system
// calls; Qt, the logger and the heap are not touched.
void printfProgramCrashInfo() {
    if (!g_crash_log.b_ready) {
        return;
    }
    // The 96 extra bytes are for the time, the brackets and the thread id, which has at most 20
    // digits as a 64-bit number.
    char sz_line[sizeof(g_crash_log.sz_tail) + 96];
    size_t n_len = KZSignalSafe::appendNow(sz_line, sizeof(sz_line), 0, true, true);
    n_len = KZSignalSafe::appendText(sz_line, sizeof(sz_line), n_len, " [");
    n_len = KZSignalSafe::appendUnsigned(sz_line, sizeof(sz_line), n_len,
                                         static_cast<uint64_t>(syscall(SYS_gettid)));
    n_len = KZSignalSafe::appendText(sz_line, sizeof(sz_line), n_len, "]");
    n_len = KZSignalSafe::appendText(sz_line, sizeof(sz_line), n_len, g_crash_log.sz_tail);
    // Without O_CREAT a missing log file makes open fail; the line then goes to the console only.
    int n_fd = open(g_crash_log.sz_log_file, O_WRONLY | O_APPEND | O_CLOEXEC);
    if (n_fd >= 0) {
        KZSignalSafe::writeAll(n_fd, sz_line, n_len);
        close(n_fd);
    }
    // The console shows the time without the date.
    n_len = KZSignalSafe::appendNow(sz_line, sizeof(sz_line), 0, false, true);
    // The buffer was started again at offset 0, so the time is read anew and may differ slightly
    // from the one in the file.
    n_len = KZSignalSafe::appendText(sz_line, sizeof(sz_line), n_len, " [");
    n_len = KZSignalSafe::appendUnsigned(sz_line, sizeof(sz_line), n_len,
                                         static_cast<uint64_t>(syscall(SYS_gettid)));
    n_len = KZSignalSafe::appendText(sz_line, sizeof(sz_line), n_len, "]");
    n_len = KZSignalSafe::appendText(sz_line, sizeof(sz_line), n_len, g_crash_log.sz_tail);
    KZSignalSafe::writeAll(STDOUT_FILENO, sz_line, n_len);
}
