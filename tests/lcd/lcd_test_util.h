// Helpers of the panel tests: a scratch board root per test, a loopback HTTP
// server that answers the login route, and a runner for real Lcd processes.
#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <ostream>

// Readable values in test failures.
inline void PrintTo(const QString &str_text, std::ostream *p_out) {
    *p_out << '"' << str_text.toStdString() << '"';
}
inline void PrintTo(const QByteArray &text, std::ostream *p_out) {
    *p_out << '"' << text.toStdString() << '"';
}

namespace lcdtest {

// Runs the event loop until the condition holds or the time is up.
bool spinUntil(const std::function<bool()> &fn_done, int n_timeout_ms);

QString readText(const QString &str_path);
QStringList readLines(const QString &str_path);
void writeText(const QString &str_path, const QByteArray &text);

// A port on 127.0.0.1 that nothing listens on (bound once, then closed).
quint16 closedPort();

// A fresh folder holding the board root, TMPDIR, HOME and XDG_RUNTIME_DIR of one test.
class Scratch {
  public:
    Scratch();
    QString root() const { return st_dir_.path(); }
    QString tmp() const { return root() + QStringLiteral("/tmp"); }
    QString home() const { return root() + QStringLiteral("/home"); }
    QString runtime() const { return root() + QStringLiteral("/run"); }
    QString record() const { return root() + QStringLiteral("/record.txt"); }
    QString logFile() const { return root() + QStringLiteral("/userdata/log/lcd/Lcd.log"); }
    QString userIni() const { return root() + QStringLiteral("/userdata/log/lcd/ini/Lcd.ini"); }
    QString dumpDir() const { return home() + QStringLiteral("/.local/share/Brenvask/Lcd/dump"); }

  private:
    QTemporaryDir st_dir_;
};

// One HTTP request as the server saw it.
struct Request {
    QByteArray method;
    QByteArray path;
    QMap<QByteArray, QByteArray> map_headers;  // names in lower case
    QByteArray body;
};

// Loopback HTTP server: answers every request with the status and body set.
class LoginServer {
  public:
    LoginServer();
    ~LoginServer();
    quint16 port() const;
    void answer(int n_status, const QByteArray &body);
    // Close connections without answering.
    void hangUp() { b_hang_up_ = true; }
    const QList<Request> &requests() const { return lst_requests_; }
    static QByteArray acceptBody(const QByteArray &token);

  private:
    std::unique_ptr<QTcpServer> p_server_;
    int n_status_ = 200;
    QByteArray answer_;
    bool b_hang_up_ = false;
    QList<Request> lst_requests_;
};

// A real Lcd process on a scratch board root, started with posix_spawn so
// that it needs no event loop of the test's own; its standard output and
// error go to files in the scratch folder.
class LcdProcess {
  public:
    explicit LcdProcess(const Scratch &st_scratch, const QString &str_program = QString());
    ~LcdProcess();
    void setEnv(const QString &str_name, const QString &str_value) { map_env_[str_name] = str_value; }
    void setWorkingDirectory(const QString &str_dir) { str_cwd_ = str_dir; }
    bool start(const QStringList &lst_args = QStringList());
    bool running();
    // Waits (running the event loop, if any) for the process to end; false on time-out.
    bool waitFinished(int n_timeout_ms = 60000);
    // Waits until the record holds a line starting with str_prefix while the process runs.
    bool waitRecord(const QString &str_prefix, int n_timeout_ms = 60000);
    qint64 pid() const { return n_pid_; }
    bool crashed() const { return b_signaled_; }
    int exitCode() const { return n_exit_code_; }
    int termSignal() const { return n_signal_; }
    QByteArray output() const { return readText(str_out_).toUtf8(); }
    QByteArray errors() const { return readText(str_err_).toUtf8(); }
    QStringList record() const { return readLines(str_record_); }

  private:
    QString str_program_;
    QString str_record_;
    QString str_cwd_;
    QString str_tmp_;
    QString str_out_;
    QString str_err_;
    QMap<QString, QString> map_env_;
    qint64 n_pid_ = -1;
    bool b_done_ = false;
    bool b_signaled_ = false;
    int n_exit_code_ = -1;
    int n_signal_ = 0;
};

// Removes the System V shared memory and semaphore that a crashed Lcd left
// behind in the scratch TMPDIR (Qt keys them by ftok of its files there).
void removeIpcLeftovers(const Scratch &st_scratch);

}  // namespace lcdtest
