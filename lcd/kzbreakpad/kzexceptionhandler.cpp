/*
 * Installs a Breakpad crash handler and, after a crash, writes a text file beside the dump, runs a
 * callback and may start a reporter program. The work has two halves. init() runs in a healthy
 * process and turns Qt strings into the fixed byte buffers of g_text; exceptionHandlerCallback()
 * runs in the crashed one and reads those buffers, because Qt and the heap may be unusable by
 * then. The state is shared by the whole unit, so with several handler objects the last init()
 * decides. The text helpers are chained: the length that one call returns goes into the next.
 */
#include "kzbreakpad/kzexceptionhandler.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>
#include <QtDebug>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>

#include "breakpad/exception_handler.h"

namespace {

// State of the crash-report unit, written by init().
QDateTime s_startTime;
QString s_companyName;
QString s_appVerion;
QString s_dumpReporterPath;
bool s_bIsReport = false;
KZExceptionHandler::CrashCallback s_callback = nullptr;

// The same state as plain bytes for the crash path.
constexpr size_t kLineBytes = 1024;
// The count also sizes arr_argv: 5 lines plus the program name and the closing null make 7
// entries.
constexpr int kInfoLines = 5;  // dump path, company, application, version, program
// Lives in static storage, so the crash path needs no allocation to build its file or the
// reporter's arguments.
struct crash_text_stru {
    char sz_reporter[PATH_MAX];
    char arr_lines[kInfoLines][kLineBytes];
    char sz_start[64];
    char sz_info_path[PATH_MAX + 8];
    const char *arr_argv[kInfoLines + 2];
};
crash_text_stru g_text;
// Seconds to add to UTC; atomic because a crash may read it at any moment. Until setUtcOffset runs
// it is 0 and appendNow gives UTC.
std::atomic<int64_t> g_utc_offset{0};

// Cuts text that is too long to n_size - 1 bytes and always terminates it. The cut counts bytes,
// so it can split a multi-byte character. n_size must be at least 1, or the subtraction wraps.
void copy_text(char *p_dst, size_t n_size, const QString &str_text) {
    QByteArray bytes = str_text.toLocal8Bit();
    size_t n_copy = qMin(static_cast<size_t>(bytes.size()), n_size - 1);
    std::memcpy(p_dst, bytes.constData(), n_copy);
    p_dst[n_copy] = '\0';
}

// Needs the application object to exist, because applicationFilePath() reads from it. Later
// changes to the name or version are not seen until init() runs again.
void prepare_text() {
    copy_text(g_text.sz_reporter, sizeof(g_text.sz_reporter), s_dumpReporterPath);
    // The dump's name is not known before the crash, so this slot stays empty until
    // exceptionHandlerCallback fills it.
    g_text.arr_lines[0][0] = '\0';
    copy_text(g_text.arr_lines[1], kLineBytes, s_companyName);
    copy_text(g_text.arr_lines[2], kLineBytes, QCoreApplication::applicationName());
    copy_text(g_text.arr_lines[3], kLineBytes, s_appVerion);
    copy_text(g_text.arr_lines[4], kLineBytes, QCoreApplication::applicationFilePath());
    copy_text(g_text.sz_start, sizeof(g_text.sz_start),
              QStringLiteral("StartTime:") + s_startTime.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    // The arguments point into g_text itself. Slot 0 written later therefore reaches the reporter
    // without rebuilding this array.
    g_text.arr_argv[0] = g_text.sz_reporter;
    for (int i = 0; i < kInfoLines; ++i) {
        g_text.arr_argv[i + 1] = g_text.arr_lines[i];
    }
    g_text.arr_argv[kInfoLines + 1] = nullptr;
}

// The dump path with every ".dmp" replaced by ".txt".
void make_info_path(const char *p_dump, char *p_out, size_t n_size) {
    // "/d/a.dmp" becomes "/d/a.txt". The four-byte replacement is made only while a byte for the
    // terminator remains; the scan covers the whole path, so a folder named "x.dmp" changes too.
    size_t n_len = 0;
    while (*p_dump != '\0' && n_len + 1 < n_size) {
        if (std::strncmp(p_dump, ".dmp", 4) == 0 && n_len + 4 < n_size) {
            std::memcpy(p_out + n_len, ".txt", 4);
            n_len += 4;
            p_dump += 4;
        } else {
            p_out[n_len++] = *p_dump++;
        }
    }
    p_out[n_len] = '\0';
}

// Writes one line per entry, then the start time and the current time. Write results are ignored:
// a partial file is still of use, and the crash path has nobody to report to.
void writeApplicationInfo(const char *p_path, const char *const *pp_lines, int n_lines) {
    if (p_path == nullptr || p_path[0] == '\0') {
        return;
    }
    int n_fd = open(p_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (n_fd < 0) {
        return;
    }
    for (int i = 0; i < n_lines; ++i) {
        KZSignalSafe::writeAll(n_fd, pp_lines[i], std::strlen(pp_lines[i]));
        KZSignalSafe::writeAll(n_fd, "\n", 1);
    }
    // The text needs 62 bytes plus the terminator: 29 for the start line, 13 for the label with
    // its line break, 19 for the time and 1 for the last line break.
    char sz_now[96];
    size_t n_len = KZSignalSafe::appendText(sz_now, sizeof(sz_now), 0, g_text.sz_start);
    n_len = KZSignalSafe::appendText(sz_now, sizeof(sz_now), n_len, "\nCurrentTime:");
    n_len = KZSignalSafe::appendNow(sz_now, sizeof(sz_now), n_len, true, false);
    n_len = KZSignalSafe::appendText(sz_now, sizeof(sz_now), n_len, "\n");
    KZSignalSafe::writeAll(n_fd, sz_now, n_len);
    close(n_fd);
}

// Starts the reporter with the five lines and waits for it: true only when it
// ran and ended with 0. A raw clone skips the fork handlers, which may want
// locks that the crashed code holds.
bool run_reporter() {
    if (g_text.sz_reporter[0] == '\0') {
        return false;
    }
    // SIGCHLD as the exit signal lets the plain waitpid below find the child. Without
    // shared-memory flags the child runs on its own copy of memory, so a zero stack pointer is
    // enough.
    long n_pid = syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0);
    if (n_pid < 0) {
        return false;
    }
    if (n_pid == 0) {
        // execv returns only on failure. _exit then ends the child without running the exit
        // handlers copied from the crashed program, and 127 makes the parent return false.
        execv(g_text.sz_reporter, const_cast<char *const *>(g_text.arr_argv));
        _exit(127);
    }
    int n_status = 0;
    // A signal can interrupt the wait, so EINTR starts it again; other errors mean that no status
    // can be had.
    while (waitpid(static_cast<pid_t>(n_pid), &n_status, 0) < 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    return WIFEXITED(n_status) && WEXITSTATUS(n_status) == 0;
}

}  // namespace

namespace KZSignalSafe {

// Appends at n_len and returns the new length. The test n_len + 1 < n_size keeps one byte for the
// terminator, so text that does not fit is cut; a null p_text appends nothing.
size_t appendText(char *p_buf, size_t n_size, size_t n_len, const char *p_text) {
    while (p_text != nullptr && *p_text != '\0' && n_len + 1 < n_size) {
        p_buf[n_len++] = *p_text++;
    }
    if (n_len < n_size) {
        p_buf[n_len] = '\0';
    }
    return n_len;
}

// Digits come out lowest first and are then copied backwards: 305 is stored as '5', '0', '3'. The
// do loop makes 0 print as "0", and 24 places hold the 20 digits of the largest 64-bit value.
size_t appendUnsigned(char *p_buf, size_t n_size, size_t n_len, uint64_t n_value) {
    char arr_digits[24];
    int n_count = 0;
    do {
        arr_digits[n_count++] = static_cast<char>('0' + n_value % 10);
        n_value /= 10;
    } while (n_value != 0);
    while (n_count > 0 && n_len + 1 < n_size) {
        p_buf[n_len++] = arr_digits[--n_count];
    }
    if (n_len < n_size) {
        p_buf[n_len] = '\0';
    }
    return n_len;
}

namespace {

// Like appendUnsigned, with leading zeros: 7 at width 2 is stored as '7', '0' and comes out as
// "07". A longer number is not shortened; n_width must not exceed the 24 places of arr_digits.
size_t append_padded(char *p_buf, size_t n_size, size_t n_len, uint64_t n_value, int n_width) {
    char arr_digits[24];
    int n_count = 0;
    do {
        arr_digits[n_count++] = static_cast<char>('0' + n_value % 10);
        n_value /= 10;
    } while (n_value != 0);
    while (n_count < n_width) {
        arr_digits[n_count++] = '0';
    }
    while (n_count > 0 && n_len + 1 < n_size) {
        p_buf[n_len++] = arr_digits[--n_count];
    }
    if (n_len < n_size) {
        p_buf[n_len] = '\0';
    }
    return n_len;
}

}  // namespace

// Civil date from days since 1970-01-01 (proleptic Gregorian).
size_t appendNow(char *p_buf, size_t n_size, size_t n_len, bool b_date, bool b_millis) {
    struct timespec st_now {};
    clock_gettime(CLOCK_REALTIME, &st_now);
    int64_t n_local = static_cast<int64_t>(st_now.tv_sec) + g_utc_offset.load();
    // Rounds down for times before 1970 as well: -1 gives (-1 - 86399) / 86400 = -1 day, leaving
    // 86399 seconds, which is 23:59:59. Plain division would give day 0 and a negative time.
    int64_t n_days = n_local >= 0 ? n_local / 86400 : (n_local - 86399) / 86400;
    int64_t n_secs = n_local - n_days * 86400;
    if (b_date) {
        // Counts days from 1 March of year 0, so that a leap day falls at the end of a counted
        // year. 146097 is the number of days in 400 years.
        int64_t n_z = n_days + 719468;
        int64_t n_era = (n_z >= 0 ? n_z : n_z - 146096) / 146097;
        int64_t n_doe = n_z - n_era * 146097;
        int64_t n_yoe = (n_doe - n_doe / 1460 + n_doe / 36524 - n_doe / 146096) / 365;
        int64_t n_doy = n_doe - (365 * n_yoe + n_yoe / 4 - n_yoe / 100);
        // Months count from March = 0, which is why 10 and 11 are January and February of the next
        // year. For 1970-01-01, n_doy is 306 and n_mp is 10, giving day 1, month 1 and year 369 +
        // 1600 + 1.
        int64_t n_mp = (5 * n_doy + 2) / 153;
        int64_t n_day = n_doy - (153 * n_mp + 2) / 5 + 1;
        int64_t n_month = n_mp < 10 ? n_mp + 3 : n_mp - 9;
        int64_t n_year = n_yoe + n_era * 400 + (n_month <= 2 ? 1 : 0);
        n_len = append_padded(p_buf, n_size, n_len, static_cast<uint64_t>(n_year), 4);
        n_len = appendText(p_buf, n_size, n_len, "-");
        n_len = append_padded(p_buf, n_size, n_len, static_cast<uint64_t>(n_month), 2);
        n_len = appendText(p_buf, n_size, n_len, "-");
        n_len = append_padded(p_buf, n_size, n_len, static_cast<uint64_t>(n_day), 2);
        n_len = appendText(p_buf, n_size, n_len, " ");
    }
    n_len = append_padded(p_buf, n_size, n_len, static_cast<uint64_t>(n_secs / 3600), 2);
    n_len = appendText(p_buf, n_size, n_len, ":");
    n_len = append_padded(p_buf, n_size, n_len, static_cast<uint64_t>(n_secs / 60 % 60), 2);
    n_len = appendText(p_buf, n_size, n_len, ":");
    n_len = append_padded(p_buf, n_size, n_len, static_cast<uint64_t>(n_secs % 60), 2);
    if (b_millis) {
        n_len = appendText(p_buf, n_size, n_len, ".");
        n_len = append_padded(p_buf, n_size, n_len, static_cast<uint64_t>(st_now.tv_nsec / 1000000), 3);
    }
    return n_len;
}

// Repeats after short writes and interruptions until all bytes are out. A write of 0 bytes counts
// as failure, which keeps the loop from spinning.
bool writeAll(int n_fd, const char *p_data, size_t n_size) {
    while (n_size > 0) {
        ssize_t n_done = write(n_fd, p_data, n_size);
        if (n_done < 0 && errno == EINTR) {
            continue;
        }
        if (n_done <= 0) {
            return false;
        }
        p_data += n_done;
        n_size -= static_cast<size_t>(n_done);
    }
    return true;
}

void setUtcOffset(int64_t n_seconds) {
    g_utc_offset = n_seconds;
}

}  // namespace KZSignalSafe

bool isDirExist(const QString &str_path) {
    if (str_path.isEmpty()) {
        return false;
    }
    if (QDir(str_path).exists()) {
        return true;
    }
    // mkdir makes one level only, so the parent must exist, unlike mkpath in getDumpDirDefault.
    return QDir().mkdir(str_path);
}

KZExceptionHandler::KZExceptionHandler(const QString &str_dump_dir, const QString &str_reporter,
                                       bool b_report, const QString &str_app_version,
                                       const QString &str_company, CrashCallback pfn_callback)
    : p_handler_(nullptr) {
    // init() takes its arguments in another order than the constructor, and several are
    // neighbouring strings, so a swap would still compile.
    init(str_dump_dir, str_app_version, str_reporter, b_report, str_company, pfn_callback);
}

KZExceptionHandler::~KZExceptionHandler() {
    // Breakpad's destructor takes its signal handlers out again; a null pointer is fine here.
    delete p_handler_;
}

void KZExceptionHandler::init(const QString &str_dump_dir, const QString &str_app_version,
                              const QString &str_reporter, bool b_report, const QString &str_company,
                              CrashCallback pfn_callback) {
    // All state is filled before the handler is created, so that a crash right after installation
    // already finds its text.
    s_startTime = QDateTime::currentDateTime();
    s_companyName = str_company;
    s_appVerion = str_app_version;
    s_dumpReporterPath = str_reporter;
    s_bIsReport = b_report;
    s_callback = pfn_callback;
    KZSignalSafe::setUtcOffset(s_startTime.offsetFromUtc());
    prepare_text();

    if (isDirExist(str_dump_dir) && p_handler_ == nullptr) {
        google_breakpad::MinidumpDescriptor st_descriptor(str_dump_dir.toUtf8().toStdString());
        // No filter, so crashes are not screened out first; true installs the signal handlers, and
        // -1 means the dump is written in this process rather than by a server.
        p_handler_ = new google_breakpad::ExceptionHandler(st_descriptor, nullptr, exceptionHandlerCallback,
                                                           nullptr, true, -1);
    } else {
        qDebug() << "KZExceptionHandler initialization failed!";
    }
}

QString KZExceptionHandler::getDumpDirDefault(const QString &str_app_name, const QString &str_company) {
    QString str_location = QDir::toNativeSeparators(
        QDir::cleanPath(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)));
    QStringList lst_parts = str_location.split(QLatin1Char('/'), Qt::KeepEmptyParts);
    // Qt puts the organisation and application names at the end of this location only when they
    // are set, so one part is removed for each name that is set. With both set, "/x/Org/App"
    // becomes "/x", and the result is "/x/<company>/<app>/dump".
    if (!QCoreApplication::applicationName().isEmpty() && !lst_parts.isEmpty()) {
        lst_parts.removeLast();
    }
    if (!QCoreApplication::organizationName().isEmpty() && !lst_parts.isEmpty()) {
        lst_parts.removeLast();
    }
    QString str_dir = QDir::cleanPath(lst_parts.join(QDir::separator()));
    if (!str_dir.endsWith(QDir::separator())) {
        str_dir += QDir::separator();
    }
    str_dir += str_company + QDir::separator() + str_app_name + QDir::separator() + QStringLiteral("dump");
    if (!QDir(str_dir).exists()) {
        QDir().mkpath(str_dir);
    }
    return str_dir;
}

// Runs inside the crash handling of the dying process: system calls only.
bool KZExceptionHandler::exceptionHandlerCallback(const google_breakpad::MinidumpDescriptor &st_descriptor,
                                                  void * /*p_context*/, bool b_succeeded) {
    // Without a dump there is nothing to describe, so the file, callback and reporter are skipped.
    // Breakpad takes false as "not handled" and lets the earlier handlers have the crash.
    if (!b_succeeded) {
        return false;
    }
    // Must come first: the information file's name is derived from this slot, and both the file
    // and the reporter's first argument read it.
    KZSignalSafe::appendText(g_text.arr_lines[0], kLineBytes, 0, st_descriptor.path());
    make_info_path(g_text.arr_lines[0], g_text.sz_info_path, sizeof(g_text.sz_info_path));
    writeApplicationInfo(g_text.sz_info_path, g_text.arr_argv + 1, kInfoLines);
    if (s_callback != nullptr) {
        s_callback();
    }
    return s_bIsReport ? run_reporter() : true;
}
