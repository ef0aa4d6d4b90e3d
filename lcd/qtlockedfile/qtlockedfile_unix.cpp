/*
 * Opens a file through POSIX and puts a whole-file fcntl lock on it, remembering the mode held.
 * Opening comes first, since locking and unlocking need the descriptor. The lock belongs to the
 * process, not the object, so closing another descriptor of the same file in this process drops it
 * too.
 */
#include "qtlockedfile/qtlockedfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace SharedTools {

QtLockedFile::QtLockedFile() = default;

QtLockedFile::QtLockedFile(const QString &str_name) : QFile(str_name) {}

QtLockedFile::~QtLockedFile() {
    // The base class closes the file later, so the lock is released while the handle is still
    // valid.
    if (isOpen()) {
        unlock();
    }
}

bool QtLockedFile::open(OpenMode e_mode) {
    if (isOpen()) {
        qWarning("QtLockedFile::open(): file is already open");
        return false;
    }
    bool b_read = (e_mode & QIODevice::ReadOnly) != 0;
    bool b_write = (e_mode & QIODevice::WriteOnly) != 0;
    int n_flags = O_CLOEXEC | (b_read && b_write ? O_RDWR : b_write ? O_WRONLY : O_RDONLY);
    if (b_write && !(e_mode & QIODevice::ExistingOnly)) {
        n_flags |= O_CREAT;
    }
    if (e_mode & QIODevice::Truncate) {
        n_flags |= O_TRUNC;
    }
    if (e_mode & QIODevice::Append) {
        n_flags |= O_APPEND;
    }
    int n_fd = ::open(QFile::encodeName(fileName()).constData(), n_flags, S_IRUSR | S_IWUSR);
    if (n_fd < 0) {
        setErrorString(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    struct stat st {};
    // The mode passed to open counts just for a file it creates, so an older one is narrowed here:
    // 0644 has bits 044 for others and becomes 0600.
    if (::fstat(n_fd, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        ::fchmod(n_fd, S_IRUSR | S_IWUSR);
    }
    if (!QFile::open(n_fd, e_mode, QFileDevice::AutoCloseHandle)) {
        ::close(n_fd);
        return false;
    }
    return true;
}

bool QtLockedFile::lock(LockMode e_mode, bool b_block) {
    if (!isOpen()) {
        qWarning("QtLockedFile::lock(): file is not opened");
        return false;
    }
    if (e_mode == NoLock) {
        return unlock();
    }
    if (e_mode == e_lock_mode_) {
        return true;
    }
    // A mode change is not atomic: another process can get in between, and if the new request
    // fails no lock is held.
    if (e_lock_mode_ != NoLock) {
        unlock();
    }
    struct flock st_lock {};
    st_lock.l_whence = SEEK_SET;
    st_lock.l_start = 0;
    // Length 0 reaches to the end of the file however far it grows, so an empty file can be
    // locked.
    st_lock.l_len = 0;
    st_lock.l_type = e_mode == ReadLock ? F_RDLCK : F_WRLCK;
    int n_rc = fcntl(handle(), b_block ? F_SETLKW : F_SETLK, &st_lock);
    if (n_rc == -1) {
        // EAGAIN and EACCES mean another process holds the lock, EINTR that a signal broke the
        // wait; these return false without a warning.
        if (errno != EINTR && errno != EAGAIN && errno != EACCES) {
            qWarning("QtLockedFile::lock(): fcntl: %s", std::strerror(errno));
        }
        return false;
    }
    e_lock_mode_ = e_mode;
    return true;
}

bool QtLockedFile::unlock() {
    if (!isOpen()) {
        qWarning("QtLockedFile::unlock(): file is not opened");
        return false;
    }
    if (!isLocked()) {
        return true;
    }
    struct flock st_lock {};
    st_lock.l_whence = SEEK_SET;
    st_lock.l_start = 0;
    st_lock.l_len = 0;
    st_lock.l_type = F_UNLCK;
    if (fcntl(handle(), F_SETLKW, &st_lock) == -1) {
        qWarning("QtLockedFile::unlock(): fcntl: %s", std::strerror(errno));
        return false;
    }
    e_lock_mode_ = NoLock;
    return true;
}

}  // namespace SharedTools
