#include "qtlockedfile/qtlockedfile.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>

namespace SharedTools {

QtLockedFile::QtLockedFile() = default;

QtLockedFile::QtLockedFile(const QString &str_name) : QFile(str_name) {}

QtLockedFile::~QtLockedFile() {
    if (isOpen()) {
        unlock();
    }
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
    if (e_lock_mode_ != NoLock) {
        unlock();
    }
    struct flock st_lock {};
    st_lock.l_whence = SEEK_SET;
    st_lock.l_start = 0;
    st_lock.l_len = 0;
    st_lock.l_type = e_mode == ReadLock ? F_RDLCK : F_WRLCK;
    int n_rc = fcntl(handle(), b_block ? F_SETLKW : F_SETLK, &st_lock);
    if (n_rc == -1) {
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
