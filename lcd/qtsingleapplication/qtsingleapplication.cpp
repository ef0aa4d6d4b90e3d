/*
 * Enters each process in a shared list of process ids and gives it a socket of its own, named from
 * the application id and process id. At start the list is scanned for a live instance before the
 * own id is appended; at exit it is rewritten without the own and dead ids. Whether an id is alive
 * is found by trying the lock behind its socket name, not by asking the system about the process.
 * Both list changes hold the same file lock, and the region stays attached until after the exit
 * change.
 */
#include "qtsingleapplication/qtsingleapplication.h"

#include <QDir>
#include <QFileOpenEvent>
#include <QTouchEvent>

#include <cstring>

#include "qtlockedfile/qtlockedfile.h"
#include "qtsingleapplication/qtlocalpeer.h"

namespace SharedTools {

namespace {

qint64 read_slot(const QSharedMemory *p_memory, int n_slot) {
    qint64 n_pid = 0;
    // Slots are 8 bytes apart, so slot 3 is bytes 24 to 31.
    std::memcpy(&n_pid, static_cast<const char *>(p_memory->constData()) + n_slot * sizeof(qint64),
                sizeof(n_pid));
    return n_pid;
}

void write_slot(QSharedMemory *p_memory, int n_slot, qint64 n_pid) {
    std::memcpy(static_cast<char *>(p_memory->data()) + n_slot * sizeof(qint64), &n_pid, sizeof(n_pid));
}

QString peer_id(const QString &str_app_id, qint64 n_pid) {
    return str_app_id + QLatin1Char('-') + QString::number(n_pid);
}

}  // namespace

QString instancesLockFilename(const QString &str_app_session_id) {
    QString str_dir = QDir::tempPath();
    if (!str_dir.endsWith(QLatin1Char('/'))) {
        str_dir += QLatin1Char('/');
    }
    return str_dir + str_app_session_id + QLatin1String("-instances");
}

QtSingleApplication::QtSingleApplication(const QString &str_app_id, int &n_argc, char **pp_argv)
    : QApplication(n_argc, pp_argv),
      n_first_peer_(-1),
      p_instances_(nullptr),
      p_peer_(nullptr),
      str_app_id_(str_app_id) {
    p_instances_ = new QSharedMemory(QtLocalPeer::appSessionId(str_app_id_), this);
    bool b_created = p_instances_->create(kInstanceBytes, QSharedMemory::ReadWrite);
    // A failed create normally means that another instance made the region, so attaching is tried
    // next. If both fail, the application runs on without list or peer.
    if (!b_created && !p_instances_->attach(QSharedMemory::ReadWrite)) {
        qWarning("Failed to initialize instances shared memory: %s", qPrintable(p_instances_->errorString()));
        delete p_instances_;
        p_instances_ = nullptr;
        return;
    }
    registerInstance(!b_created);
}

QtSingleApplication::~QtSingleApplication() {
    deregisterInstance();
}

void QtSingleApplication::registerInstance(bool b_existed) {
    QtLockedFile st_lock(instancesLockFilename(QtLocalPeer::appSessionId(str_app_id_)));
    st_lock.open(QIODevice::ReadWrite);
    st_lock.lock(QtLockedFile::WriteLock);

    // The last slot always stays 0, so the list never runs past the region.
    int n_end = 0;
    while (n_end < kInstanceSlots - 1 && read_slot(p_instances_, n_end) != 0) {
        qint64 n_pid = read_slot(p_instances_, n_end);
        // The first live id wins and ends further probing. Dead ids are stepped over and stay
        // until some instance leaves. The own peer does not exist yet, so an old entry with our
        // reused process id counts as not running.
        if (b_existed && n_first_peer_ == -1 && isRunning(n_pid)) {
            n_first_peer_ = n_pid;
        }
        ++n_end;
    }
    qint64 n_own = QCoreApplication::applicationPid();
    // With 128 slots, the own id goes no further than slot 126 and the closing 0 no further than
    // slot 127.
    if (n_end < kInstanceSlots - 1) {
        write_slot(p_instances_, n_end, n_own);
        write_slot(p_instances_, n_end + 1, 0);
    } else {
        qWarning("QtSingleApplication: instance list full, %lld not entered", static_cast<long long>(n_own));
        write_slot(p_instances_, kInstanceSlots - 1, 0);
    }

    p_peer_ = new QtLocalPeer(this, peer_id(str_app_id_, n_own));
    connect(p_peer_, &QtLocalPeer::messageReceived, this, &QtSingleApplication::messageReceived);
    // Called for its effect: it takes the peer's lock and starts listening. This happens before
    // the list lock is released, so the next process to scan finds our id alive.
    p_peer_->isClient();
    st_lock.unlock();
    st_lock.close();
}

void QtSingleApplication::deregisterInstance() {
    if (p_instances_ == nullptr) {
        return;
    }
    QtLockedFile st_lock(instancesLockFilename(QtLocalPeer::appSessionId(str_app_id_)));
    st_lock.open(QIODevice::ReadWrite);
    st_lock.lock(QtLockedFile::WriteLock);
    qint64 n_own = QCoreApplication::applicationPid();
    int n_kept = 0;
    for (int n_slot = 0; n_slot < kInstanceSlots - 1; ++n_slot) {
        qint64 n_pid = read_slot(p_instances_, n_slot);
        if (n_pid == 0) {
            break;
        }
        // Packs the list in place; the write position never passes the read position, so no unread
        // id is lost. With 10 (dead), 20 (own) and 30 (alive), 30 moves to slot 0 and the 0 goes
        // into slot 1.
        if (n_pid != n_own && isRunning(n_pid)) {
            write_slot(p_instances_, n_kept++, n_pid);
        }
    }
    write_slot(p_instances_, n_kept, 0);
    st_lock.unlock();
}

bool QtSingleApplication::isRunning(qint64 n_pid) {
    if (n_pid == -1) {
        n_pid = n_first_peer_;
        if (n_pid == -1) {
            return false;
        }
    }
    // Probing our own name would share this process's record lock and drop it
    // when the probe closes its file.
    if (n_pid == QCoreApplication::applicationPid()) {
        return p_peer_ != nullptr;
    }
    // If nobody holds the lock, this probe briefly becomes owner and server of that name; leaving
    // the function destroys it and frees both.
    QtLocalPeer st_peer(this, peer_id(str_app_id_, n_pid));
    return st_peer.isClient();
}

bool QtSingleApplication::event(QEvent *p_event) {
    if (p_event->type() == QEvent::FileOpen) {
        emit fileOpenRequest(static_cast<QFileOpenEvent *>(p_event)->file());
        return true;
    }
    return QApplication::event(p_event);
}

// Sees events before their receiver does, emits the global signals, then delivers the event
// unchanged, so listening here takes nothing from the widgets.
bool QtSingleApplication::notify(QObject *p_receiver, QEvent *p_event) {
    switch (p_event->type()) {
        case QEvent::MouseMove:
            emit global_mouseMove();
            break;
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate: {
            const QList<QTouchEvent::TouchPoint> &lst_points =
                static_cast<QTouchEvent *>(p_event)->touchPoints();
            // Taking the first point of an empty list is not allowed. With several fingers down,
            // just the first listed point is reported.
            if (lst_points.isEmpty()) {
                break;
            }
            if (p_event->type() == QEvent::TouchBegin) {
                emit global_touchBegin(lst_points.first().screenPos());
            } else {
                emit global_touchUpdate(lst_points.first().screenPos());
            }
            break;
        }
        case QEvent::TouchEnd:
            emit global_touchEnd();
            break;
        default:
            break;
    }
    return QApplication::notify(p_receiver, p_event);
}

}  // namespace SharedTools
