// A file with a whole-file record lock (fcntl) held by this process.
#pragma once

#include <QFile>

namespace SharedTools {

class QtLockedFile : public QFile {
  public:
    enum LockMode { NoLock = 0, ReadLock = 1, WriteLock = 2 };

    QtLockedFile();
    explicit QtLockedFile(const QString &str_name);
    ~QtLockedFile() override;

    // Opens the file, creating it readable and writable by this user only
    // whatever the umask (another user must not be able to hold its lock);
    // an existing file of this user is brought to that mode as well.
    bool open(OpenMode e_mode) override;

    // True when the lock is held afterwards; b_block waits for it.
    bool lock(LockMode e_mode, bool b_block = true);
    // True when no lock is held afterwards.
    bool unlock();
    bool isLocked() const { return e_lock_mode_ != NoLock; }
    LockMode lockMode() const { return e_lock_mode_; }

  private:
    LockMode e_lock_mode_ = NoLock;
};

}  // namespace SharedTools
