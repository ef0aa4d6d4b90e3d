// The Qt application class of the panel: keeps a per-user list of the
// process ids of running instances in shared memory (guarded by a file lock),
// serves this instance's local socket, and turns global mouse and touch events
// into signals.
//
// Instance list: 128 slots of a signed 64-bit process id each, ended by the
// first 0; every change is made under a write lock on the list lock file.
#pragma once

#include <QApplication>
#include <QPointF>
#include <QSharedMemory>
#include <QString>

namespace SharedTools {

class QtLocalPeer;

// Lock file of the instance list of an application key.
QString instancesLockFilename(const QString &str_app_session_id);

class QtSingleApplication : public QApplication {
    Q_OBJECT

  public:
    QtSingleApplication(const QString &str_app_id, int &n_argc, char **pp_argv);
    ~QtSingleApplication() override;

    // Whether an instance with that process id owns its socket name; -1 means
    // the first other instance found running at start (false when none).
    bool isRunning(qint64 n_pid = -1);
    qint64 firstRunningPeer() const { return n_first_peer_; }
    const QString &applicationId() const { return str_app_id_; }

    bool event(QEvent *p_event) override;
    bool notify(QObject *p_receiver, QEvent *p_event) override;

    static constexpr int kInstanceBytes = 1024;
    static constexpr int kInstanceSlots = kInstanceBytes / static_cast<int>(sizeof(qint64));

  signals:
    void messageReceived(const QString &str_message, QObject *p_socket);
    void fileOpenRequest(const QString &str_file);
    void global_touchBegin(const QPointF &st_screen_pos);
    void global_touchUpdate(const QPointF &st_screen_pos);
    void global_touchEnd();
    void global_mouseMove();

  private:
    void registerInstance(bool b_existed);
    void deregisterInstance();

    qint64 n_first_peer_;
    QSharedMemory *p_instances_;
    QtLocalPeer *p_peer_;
    QString str_app_id_;
};

}  // namespace SharedTools
