/*
 * Decides by a lock file which process owns a socket name, and serves messages on that socket.
 * Construction just opens the lock file; isClient() must be called to compete for the lock and
 * start listening. Each connection then carries one message, read with blocking waits in the event
 * loop's thread, acknowledged and passed on as a signal.
 */
#include "qtsingleapplication/qtlocalpeer.h"

#include <unistd.h>

#include <QDataStream>
#include <QDir>

namespace SharedTools {

QtLocalPeer::QtLocalPeer(QObject *p_parent, const QString &str_id)
    : QObject(p_parent),
      str_id_(str_id),
      str_socket_name_(appSessionId(str_id)),
      p_server_(new QLocalServer(this)) {
    st_lock_file_.setFileName(QDir(QDir::tempPath()).absolutePath() + QLatin1Char('/') + str_socket_name_ +
                              QLatin1String("-lockfile"));
    st_lock_file_.open(QIODevice::ReadWrite);
}

QString QtLocalPeer::appSessionId(const QString &str_id) {
    QByteArray utf8 = str_id.toUtf8();
    // The id shrinks to 16 bits to keep the socket name short; the user id keeps users apart, 1000
    // giving the ending "3e8".
    quint16 n_crc = qChecksum(utf8.constData(), static_cast<uint>(utf8.size()));
    return QLatin1String("qtsingleapplication-") + QString::number(n_crc, 16) + QLatin1Char('-') +
           QString::number(static_cast<qulonglong>(::getuid()), 16);
}

bool QtLocalPeer::isClient() {
    // Already the owner from an earlier call, so the server is not set up again.
    if (st_lock_file_.isLocked()) {
        return false;
    }
    if (!st_lock_file_.lock(QtLockedFile::WriteLock, false)) {
        return true;
    }
    // Must follow the lock: holding it shows that no other process owns the name, so a socket file
    // left by a crash can go. Left in place, it would make listen fail.
    if (!QLocalServer::removeServer(str_socket_name_)) {
        qWarning("QtSingleCoreApplication: could not cleanup socket");
    }
    // Only processes of the same user may send messages.
    p_server_->setSocketOptions(QLocalServer::UserAccessOption);
    // Ownership rests on the lock, not on the socket, so a failed listen is logged and the result
    // stays false.
    if (!p_server_->listen(str_socket_name_)) {
        qWarning("QtSingleCoreApplication: listen on local socket failed, %s",
                 qPrintable(p_server_->errorString()));
    }
    connect(p_server_, &QLocalServer::newConnection, this, &QtLocalPeer::receiveConnection,
            Qt::UniqueConnection);
    return false;
}

// Waits for the 4-byte length; a sender that stays silent for the body wait
// is given up on, so that it cannot stall the event loop.
bool QtLocalPeer::readHeader(QLocalSocket *p_socket, qint32 *p_length) {
    int n_idle_ms = 0;
    qint64 n_seen = p_socket->bytesAvailable();
    while (p_socket->bytesAvailable() < static_cast<qint64>(sizeof(qint32))) {
        if (p_socket->state() != QLocalSocket::ConnectedState || n_idle_ms >= kBodyWaitMs) {
            return false;
        }
        p_socket->waitForReadyRead(kHeaderWaitMs);
        // Any new byte resets the idle count; otherwise a full 1000 ms is charged, so a silent
        // sender is dropped after two waits.
        n_idle_ms = p_socket->bytesAvailable() > n_seen ? 0 : n_idle_ms + kHeaderWaitMs;
        n_seen = p_socket->bytesAvailable();
    }
    QDataStream st_stream(p_socket);
    // The sender must use the same byte order: 00 00 00 05 is a body of 5 bytes.
    st_stream.setByteOrder(QDataStream::BigEndian);
    st_stream >> *p_length;
    return st_stream.status() == QDataStream::Ok;
}

// Fills the body to the size the caller gave it, in as many pieces as arrive: for 5 bytes, 3 may
// come first and 2 after a wait. Size 0 succeeds at once.
bool QtLocalPeer::readBody(QLocalSocket *p_socket, QByteArray *p_body) {
    qint64 n_have = 0;
    while (n_have < p_body->size()) {
        qint64 n_read = p_socket->read(p_body->data() + n_have, p_body->size() - n_have);
        if (n_read < 0) {
            return false;
        }
        n_have += n_read;
        if (n_have < p_body->size() && !p_socket->waitForReadyRead(kBodyWaitMs)) {
            return false;
        }
    }
    return true;
}

void QtLocalPeer::receiveConnection() {
    QLocalSocket *p_socket = p_server_->nextPendingConnection();
    if (p_socket == nullptr) {
        return;
    }
    qint32 n_length = 0;
    if (!readHeader(p_socket, &n_length)) {
        if (p_socket->state() == QLocalSocket::ConnectedState) {
            p_socket->abort();
        }
        p_socket->deleteLater();
        return;
    }
    // Checked before the buffer is allocated, because the sender chooses this number.
    if (n_length < 0 || n_length > kMaxMessageBytes) {
        qWarning("QtLocalPeer: message length %d refused", n_length);
        p_socket->abort();
        p_socket->deleteLater();
        return;
    }
    QByteArray body(n_length, Qt::Uninitialized);
    if (!readBody(p_socket, &body)) {
        qWarning("QtLocalPeer: Message reception failed %s", qPrintable(p_socket->errorString()));
        p_socket->abort();
        p_socket->deleteLater();
        return;
    }
    QString str_message = QString::fromUtf8(body);
    // The sender gets its answer before any receiver of the signal runs, so slow handling does not
    // delay it. The socket is not deleted here, as receivers are handed it.
    p_socket->write("ack", 3);
    p_socket->waitForBytesWritten(1000);
    emit messageReceived(str_message, p_socket);
}

}  // namespace SharedTools
