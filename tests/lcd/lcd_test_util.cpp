/*
 * Runs the Lcd program as a child process and plays its login server inside the test process. A
 * scratch folder supplies the paths that the child's environment points to, and its output and
 * record are read back from files there. Waiting goes through spinUntil, which also processes Qt
 * events; the server shares the test's thread and can answer only during such a wait. The child's
 * state is collected in one place, running(), on which the waiting methods and their results
 * depend.
 */
#include "lcd_test_util.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QTcpSocket>
#include <QThread>

namespace lcdtest {

// The condition is tested before the deadline, so one that already holds succeeds even with a
// timeout of 0. A false result means that the time ran out.
bool spinUntil(const std::function<bool()> &fn_done, int n_timeout_ms) {
    QDeadlineTimer st_deadline(n_timeout_ms);
    while (!fn_done()) {
        if (st_deadline.hasExpired()) {
            return false;
        }
        if (QCoreApplication::instance() != nullptr) {
            // Lets the in-process login server accept and answer while the caller waits. The short
            // limit keeps the condition checked often.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        QThread::msleep(5);
    }
    return true;
}

// A file that cannot be opened reads as empty text, so callers may poll for one that does not
// exist yet.
QString readText(const QString &str_path) {
    QFile st_file(str_path);
    if (!st_file.open(QIODevice::ReadOnly)) {
        return QString();
    }
    return QString::fromUtf8(st_file.readAll());
}

// Drops only the final line end, so "a\n\nb\n" gives three lines with an empty one in the middle.
// A missing or empty file gives no lines instead of one empty line.
QStringList readLines(const QString &str_path) {
    QString str_text = readText(str_path);
    if (str_text.endsWith(QLatin1Char('\n'))) {
        str_text.chop(1);
    }
    return str_text.isEmpty() ? QStringList() : str_text.split(QLatin1Char('\n'));
}

// Creates the parent folders first and replaces earlier content.
void writeText(const QString &str_path, const QByteArray &text) {
    QDir().mkpath(QFileInfo(str_path).absolutePath());
    QFile st_file(str_path);
    st_file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    st_file.write(text);
}

// The system picks a free port, and the listener closes on return. A connection to that number is
// then refused as long as nothing else takes it.
quint16 closedPort() {
    QTcpServer st_server;
    st_server.listen(QHostAddress::LocalHost, 0);
    return st_server.serverPort();
}

Scratch::Scratch() {
    QDir().mkpath(tmp());
    QDir().mkpath(home());
    QDir().mkpath(runtime());
    // Access for the owner alone is what the XDG convention demands of a runtime directory, and Qt
    // complains about wider permissions.
    QFile::setPermissions(runtime(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// Qt's System V objects of one TMPDIR (a killed Lcd leaves them behind).
void remove_ipc_files(const QString &str_tmp);

namespace {

// Parses a complete request out of the buffer; false while it is incomplete.
bool parse_request(const QByteArray &buffer, Request *p_request) {
    // Called with everything received so far, so each call parses from the start again. Until the
    // blank line after the headers has arrived there is nothing to read.
    int n_end = buffer.indexOf("\r\n\r\n");
    if (n_end < 0) {
        return false;
    }
    QList<QByteArray> lst_lines = buffer.left(n_end).split('\n');
    QList<QByteArray> lst_first = lst_lines.value(0).trimmed().split(' ');
    p_request->method = lst_first.value(0);
    p_request->path = lst_first.value(1);
    for (int i = 1; i < lst_lines.size(); ++i) {
        int n_colon = lst_lines[i].indexOf(':');
        if (n_colon > 0) {
            // Header names are case-insensitive in HTTP, so they are stored in lower case for the
            // lookup below. A repeated header keeps its last value.
            p_request->map_headers[lst_lines[i].left(n_colon).trimmed().toLower()] =
                lst_lines[i].mid(n_colon + 1).trimmed();
        }
    }
    int n_length = p_request->map_headers.value("content-length", "0").toInt();
    // With the blank line found at 100 and a length of 20, the request is complete at 124 bytes. A
    // missing length counts as 0.
    if (buffer.size() < n_end + 4 + n_length) {
        return false;
    }
    p_request->body = buffer.mid(n_end + 4, n_length);
    return true;
}

}  // namespace

// Listens on a port chosen by the system, so parallel runs do not collide. The callbacks use this
// object's members, so an answer set later applies to the requests that follow.
LoginServer::LoginServer() : p_server_(new QTcpServer) {
    answer_ = acceptBody("token-1");
    p_server_->listen(QHostAddress::LocalHost, 0);
    QObject::connect(p_server_.get(), &QTcpServer::newConnection, [this] {
        // One signal can stand for several waiting connections, so all are taken.
        while (QTcpSocket *p_socket = p_server_->nextPendingConnection()) {
            // TCP may deliver a request in pieces. Each connection gathers its own in a buffer
            // shared with the callback, which keeps it alive.
            auto p_buffer = std::make_shared<QByteArray>();
            QObject::connect(p_socket, &QTcpSocket::disconnected, p_socket, &QObject::deleteLater);
            QObject::connect(p_socket, &QTcpSocket::readyRead, p_socket, [this, p_socket, p_buffer] {
                p_buffer->append(p_socket->readAll());
                Request st_request;
                if (!parse_request(*p_buffer, &st_request)) {
                    return;
                }
                // Stored before the reply is decided, so a request that is cut off without an
                // answer is counted too.
                lst_requests_.append(st_request);
                if (b_hang_up_) {
                    p_socket->abort();
                    return;
                }
                QByteArray reply = "HTTP/1.1 " + QByteArray::number(n_status_) + " X\r\n" +
                                   "Content-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                                   QByteArray::number(answer_.size()) + "\r\n\r\n" + answer_;
                p_socket->write(reply);
                // Closes only after the pending reply has been written, whereas abort() above
                // drops the connection at once.
                p_socket->disconnectFromHost();
            });
        }
    });
}

LoginServer::~LoginServer() = default;

quint16 LoginServer::port() const {
    return p_server_->serverPort();
}

void LoginServer::answer(int n_status, const QByteArray &body) {
    n_status_ = n_status;
    answer_ = body;
}

// The token goes in unescaped, so it must not contain quotes or backslashes. The result has code 0
// and the token inside "data".
QByteArray LoginServer::acceptBody(const QByteArray &token) {
    return R"({"code":0,"message":"ok","data":{"token":")" + token + R"("}})";
}

LcdProcess::LcdProcess(const Scratch &st_scratch, const QString &str_program)
    : str_program_(str_program.isEmpty() ? QStringLiteral(LCD_BIN) : str_program),
      str_record_(st_scratch.record()),
      str_cwd_(st_scratch.root()),
      str_tmp_(st_scratch.tmp()) {
    // Counts across the whole test run, so two processes sharing one scratch folder get separate
    // output files.
    static int s_n_count = 0;
    ++s_n_count;
    str_out_ = st_scratch.root() + QStringLiteral("/lcd%1.out").arg(s_n_count);
    str_err_ = st_scratch.root() + QStringLiteral("/lcd%1.err").arg(s_n_count);
    QString str_asan = qEnvironmentVariable("ASAN_OPTIONS");
    // Qt's offscreen platform leaks its screen at exit; the crash handler must
    // see SIGSEGV itself.
    str_asan += QStringLiteral(":detect_leaks=0:handle_segv=0:handle_abort=0");
    // Settings that start() lays over the inherited environment. They keep the program's home,
    // temporary and runtime files inside the scratch folder.
    map_env_ = {
        {QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen")},
        {QStringLiteral("BOARD_ROOT"), st_scratch.root()},
        {QStringLiteral("TMPDIR"), st_scratch.tmp()},
        {QStringLiteral("HOME"), st_scratch.home()},
        {QStringLiteral("XDG_RUNTIME_DIR"), st_scratch.runtime()},
        {QStringLiteral("KRP_RECORD"), st_scratch.record()},
        {QStringLiteral("ASAN_OPTIONS"), str_asan},
    };
}

// A test that ends early must not leave its child running. The process is collected first, and
// only then are its IPC objects removed.
LcdProcess::~LcdProcess() {
    if (n_pid_ > 0 && !b_done_) {
        ::kill(static_cast<pid_t>(n_pid_), SIGKILL);
        ::waitpid(static_cast<pid_t>(n_pid_), nullptr, 0);
        remove_ipc_files(str_tmp_);
    }
}

bool LcdProcess::start(const QStringList &lst_args) {
    QProcessEnvironment st_env = QProcessEnvironment::systemEnvironment();
    // Values from the developer's shell would change the program's behaviour. They are removed
    // before the test's own are inserted, so a value set by the test survives.
    for (const char *p_name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "BOARD_PORT_OFFSET", "KRP_FAIL",
                               "KRP_REFUSE", "KRP_SCRIPT", "KRP_START_LANGUAGE"}) {
        st_env.remove(QLatin1String(p_name));
    }
    for (auto it = map_env_.constBegin(); it != map_env_.constEnd(); ++it) {
        st_env.insert(it.key(), it.value());
    }
    // These arrays own the text. The pointer lists built from them below are valid only while the
    // arrays live unchanged, which must last until posix_spawn returns.
    std::vector<QByteArray> vec_env_text;
    for (const QString &str_item : st_env.toStringList()) {
        vec_env_text.push_back(str_item.toLocal8Bit());
    }
    std::vector<QByteArray> vec_arg_text = {str_program_.toLocal8Bit()};
    for (const QString &str_arg : lst_args) {
        vec_arg_text.push_back(str_arg.toLocal8Bit());
    }
    std::vector<char *> vec_env;
    std::vector<char *> vec_args;
    for (QByteArray &item : vec_env_text) {
        vec_env.push_back(item.data());
    }
    for (QByteArray &item : vec_arg_text) {
        vec_args.push_back(item.data());
    }
    // Both lists must end with a null pointer, as posix_spawn has no other way to find their
    // length.
    vec_env.push_back(nullptr);
    vec_args.push_back(nullptr);

    // Standard streams to files, and the working directory (glibc's addchdir_np).
    posix_spawn_file_actions_t st_actions;
    posix_spawn_file_actions_init(&st_actions);
    QByteArray out = str_out_.toLocal8Bit();
    QByteArray err = str_err_.toLocal8Bit();
    QByteArray cwd = str_cwd_.toLocal8Bit();
    posix_spawn_file_actions_addopen(&st_actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&st_actions, STDOUT_FILENO, out.constData(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&st_actions, STDERR_FILENO, err.constData(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The actions run in the order added, and the program is executed after them. A relative
    // program path would therefore be looked up from the new working directory.
    posix_spawn_file_actions_addchdir_np(&st_actions, cwd.constData());
    pid_t n_pid = -1;
    int n_rc = posix_spawn(&n_pid, vec_args[0], &st_actions, nullptr, vec_args.data(), vec_env.data());
    posix_spawn_file_actions_destroy(&st_actions);
    // posix_spawn returns the error number directly. On failure no process id is stored, so
    // running() reports false.
    if (n_rc != 0) {
        return false;
    }
    n_pid_ = n_pid;
    return true;
}

// Collects the exit status the first time it finds the process ended. After that b_done_ prevents
// another waitpid, as the system may reuse the id.
bool LcdProcess::running() {
    if (n_pid_ <= 0 || b_done_) {
        return false;
    }
    int n_status = 0;
    pid_t n_rc = ::waitpid(static_cast<pid_t>(n_pid_), &n_status, WNOHANG);
    if (n_rc == 0) {
        return true;
    }
    // Set on a waitpid error as well, in which case the exit code and signal keep their earlier
    // values.
    b_done_ = true;
    if (n_rc > 0 && WIFEXITED(n_status)) {
        n_exit_code_ = WEXITSTATUS(n_status);
    } else if (n_rc > 0 && WIFSIGNALED(n_status)) {
        b_signaled_ = true;
        n_signal_ = WTERMSIG(n_status);
    }
    return false;
}

// On a timeout the process is left running, and the destructor ends it later.
bool LcdProcess::waitFinished(int n_timeout_ms) {
    return spinUntil([this] { return !running(); }, n_timeout_ms);
}

bool LcdProcess::waitRecord(const QString &str_prefix, int n_timeout_ms) {
    bool b_found = false;
    spinUntil(
        [this, &str_prefix, &b_found] {
            for (const QString &str_line : record()) {
                if (str_line.startsWith(str_prefix)) {
                    b_found = true;
                }
            }
            // Stops early when the process has ended, since no further record lines can come from
            // it.
            return b_found || !running();
        },
        n_timeout_ms);
    // True only if the line was found and the process is still alive, so callers can go on to act
    // on it.
    return b_found && running();
}

void removeIpcLeftovers(const Scratch &st_scratch) {
    remove_ipc_files(st_scratch.tmp());
}

void remove_ipc_files(const QString &str_tmp) {
    const QStringList lst_files = QDir(str_tmp).entryList({QStringLiteral("qipc_*")}, QDir::Files);
    for (const QString &str_name : lst_files) {
        QByteArray path = (str_tmp + QLatin1Char('/') + str_name).toLocal8Bit();
        // ftok derives the key from the file itself, so this has to run before the temporary
        // folder is deleted. Path and 'Q' must match what Qt used to create the object.
        key_t n_key = ftok(path.constData(), 'Q');
        if (n_key == -1) {
            continue;
        }
        if (str_name.startsWith(QStringLiteral("qipc_sharedmemory_"))) {
            // Size 0 and no flags look up an existing segment without creating one. The semaphore
            // lookup below works the same way.
            int n_id = shmget(n_key, 0, 0);
            if (n_id != -1) {
                shmctl(n_id, IPC_RMID, nullptr);
            }
        } else if (str_name.startsWith(QStringLiteral("qipc_systemsem_"))) {
            int n_id = semget(n_key, 1, 0);
            if (n_id != -1) {
                semctl(n_id, 0, IPC_RMID);
            }
        }
    }
}

}  // namespace lcdtest
