// Crash reports of the panel: installs the crash handler with a dump folder,
// writes the information file beside each dump, calls the application's crash
// callback and may start a reporter program with the dump.
//
// Everything the crash path needs is prepared by init(); the crash path itself
// uses only async-signal-safe calls.
#pragma once

#include <QDateTime>
#include <QString>

#include <cstddef>
#include <cstdint>

namespace google_breakpad {
class ExceptionHandler;
class MinidumpDescriptor;
}  // namespace google_breakpad

class KZExceptionHandler {
  public:
    using CrashCallback = void (*)();

    KZExceptionHandler(const QString &str_dump_dir, const QString &str_reporter, bool b_report,
                       const QString &str_app_version, const QString &str_company,
                       CrashCallback pfn_callback);
    ~KZExceptionHandler();
    KZExceptionHandler(const KZExceptionHandler &) = delete;
    KZExceptionHandler &operator=(const KZExceptionHandler &) = delete;

    void init(const QString &str_dump_dir, const QString &str_app_version, const QString &str_reporter,
              bool b_report, const QString &str_company, CrashCallback pfn_callback);
    bool isInstalled() const { return p_handler_ != nullptr; }

    // "<data location without organisation/application>/<company>/<app>/dump/", created.
    static QString getDumpDirDefault(const QString &str_app_name, const QString &str_company);
    // Called by the crash handler once it has tried to write the dump.
    static bool exceptionHandlerCallback(const google_breakpad::MinidumpDescriptor &st_descriptor,
                                         void *p_context, bool b_succeeded);

  private:
    google_breakpad::ExceptionHandler *p_handler_;
};

// True when the folder exists or could be made as one new folder.
bool isDirExist(const QString &str_path);

// Text helpers that are safe inside a signal handler.
namespace KZSignalSafe {

// Local time now as "yyyy-MM-dd HH:mm:ss" (b_date) or "HH:mm:ss", with ".zzz"
// when b_millis; uses the UTC offset taken by setUtcOffset. Returns the new length.
size_t appendNow(char *p_buf, size_t n_size, size_t n_len, bool b_date, bool b_millis);
size_t appendText(char *p_buf, size_t n_size, size_t n_len, const char *p_text);
size_t appendUnsigned(char *p_buf, size_t n_size, size_t n_len, uint64_t n_value);
bool writeAll(int n_fd, const char *p_data, size_t n_size);
// Not signal-safe: called while crash handling is set up.
void setUtcOffset(int64_t n_seconds);

}  // namespace KZSignalSafe
