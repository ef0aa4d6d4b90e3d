// The local-socket end of one instance: owns the socket name "<key of id>"
// while it holds the write lock on the name's lock file, and receives
// length-prefixed text messages on it (answered "ack").
#pragma once

#include <QLocalServer>
#include <QLocalSocket>
#include <QObject>
#include <QString>

#include "qtlockedfile/qtlockedfile.h"

namespace SharedTools {

class QtLocalPeer : public QObject {
    Q_OBJECT

  public:
    explicit QtLocalPeer(QObject *p_parent, const QString &str_id);

    // True when another process owns the socket name; otherwise this peer
    // becomes its owner and server.
    bool isClient();
    // "qtsingleapplication-<crc16 of id>-<uid>", both in lower-case hex.
    static QString appSessionId(const QString &str_id);
    const QString &socketName() const { return str_socket_name_; }

    // Longest message accepted; a longer or negative length drops the connection.
    static constexpr qint32 kMaxMessageBytes = 1 << 20;
    static constexpr int kHeaderWaitMs = 1000;
    static constexpr int kBodyWaitMs = 2000;

  signals:
    void messageReceived(const QString &str_message, QObject *p_socket);

  private slots:
    void receiveConnection();

  private:
    bool readHeader(QLocalSocket *p_socket, qint32 *p_length);
    bool readBody(QLocalSocket *p_socket, QByteArray *p_body);

    QString str_id_;
    QString str_socket_name_;
    QLocalServer *p_server_;
    QtLockedFile st_lock_file_;
};

}  // namespace SharedTools
