/*
 * Wraps POSIX file calls in a C interface with 32-bit results, where -1 stands for failure and
 * null paths are turned away before any system call. Reads and writes take an explicit offset and
 * leave the descriptor's own position alone, so calls on one descriptor do not depend on their
 * order. Copying builds on the same write helper.
 */
#include "mio_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

extern "C" int32_t mio_openreadfile(const char *p_path) {
    if (p_path == nullptr) return -1;
    return ::open(p_path, O_RDONLY | O_CLOEXEC);
}

extern "C" int32_t mio_openwritefile(const char *p_path) {
    if (p_path == nullptr) return -1;
    return ::open(p_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
}

extern "C" int32_t mio_readcharfromsd(int32_t n_fd, char *p_buf, int32_t n_count, int32_t n_offset) {
    if (n_fd < 0 || p_buf == nullptr || n_count < 0 || n_offset < 0) return -1;
    ssize_t n_read;
    // A signal before any data arrives is no error, so the read is repeated. Fewer bytes than
    // asked can come back: 100 requested with 40 left gives 40.
    do {
        n_read = ::pread(n_fd, p_buf, static_cast<size_t>(n_count), n_offset);
    } while (n_read < 0 && errno == EINTR);
    return static_cast<int32_t>(n_read);
}

extern "C" int32_t mio_writestructtosd(int32_t n_fd, const void *p_data, int32_t n_len, int32_t n_offset) {
    if (n_fd < 0 || p_data == nullptr || n_len < 0 || n_offset < 0) return -1;
    const char *p_pos = static_cast<const char *>(p_data);
    int32_t n_done = 0;
    while (n_done < n_len) {
        // One write may take just part of the data, so the rest follows at a shifted offset: of 10
        // bytes, if 4 go first, the next 6 go to n_offset + 4. A failure midway returns -1
        // although earlier bytes are already written.
        ssize_t n_put = ::pwrite(n_fd, p_pos + n_done, static_cast<size_t>(n_len - n_done), n_offset + n_done);
        if (n_put < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        n_done += static_cast<int32_t>(n_put);
    }
    return n_done;
}

extern "C" int32_t mio_closefile(int32_t n_fd) { return n_fd < 0 ? -1 : ::close(n_fd); }

extern "C" int32_t mio_fileexist(const char *p_path) {
    struct stat st;
    return p_path != nullptr && ::stat(p_path, &st) == 0 && S_ISREG(st.st_mode) ? 1 : 0;
}

extern "C" int32_t mio_directoryexist(const char *p_path) {
    struct stat st;
    return p_path != nullptr && ::stat(p_path, &st) == 0 && S_ISDIR(st.st_mode) ? 1 : 0;
}

extern "C" int32_t mio_getfilesize(const char *p_path) {
    struct stat st;
    if (p_path == nullptr || ::stat(p_path, &st) != 0) return -1;
    // Sizes beyond the 32-bit range are reported as INT32_MAX rather than wrapping to a negative
    // number, which would look like an error.
    return st.st_size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(st.st_size);
}

extern "C" int32_t mio_copyfile(const char *p_src, const char *p_dst) {
    if (p_src == nullptr || p_dst == nullptr) return -1;
    int n_in = ::open(p_src, O_RDONLY | O_CLOEXEC);
    if (n_in < 0) return -1;
    struct stat st;
    if (::fstat(n_in, &st) != 0) {
        ::close(n_in);
        return -1;
    }
    // The umask can cut this mode and an existing target keeps its old one, so the mode is set
    // again on the open file.
    int n_out = ::open(p_dst, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode & 07777);
    if (n_out < 0) {
        ::close(n_in);
        return -1;
    }
    ::fchmod(n_out, st.st_mode & 07777);
    char arr_buf[16384];
    int32_t n_ret = 0;
    int32_t n_pos = 0;
    for (;;) {
        ssize_t n_read = ::read(n_in, arr_buf, sizeof(arr_buf));
        if (n_read < 0 && errno == EINTR) continue;
        if (n_read <= 0) {
            n_ret = n_read < 0 ? -1 : 0;
            break;
        }
        // A short or failed write ends the copy; the partly written target stays on disk.
        if (mio_writestructtosd(n_out, arr_buf, static_cast<int32_t>(n_read), n_pos) != n_read) {
            n_ret = -1;
            break;
        }
        n_pos += static_cast<int32_t>(n_read);
    }
    ::close(n_in);
    // Some write errors show up just at closing, so a failed close makes the copy fail.
    if (::close(n_out) != 0) n_ret = -1;
    return n_ret;
}

extern "C" int32_t mio_deletefile(const char *p_path) {
    if (p_path == nullptr) return -1;
    // A file that is already gone counts as deleted.
    return ::unlink(p_path) == 0 || errno == ENOENT ? 0 : -1;
}

extern "C" int32_t mio_createdirectory(const char *p_path) {
    if (p_path == nullptr || *p_path == '\0') return -1;
    std::string str_path(p_path);
    // Starting at 1 skips a leading slash: "/a/b" makes "/a", then "/a/b".
    for (size_t n_pos = 1; n_pos <= str_path.size(); ++n_pos) {
        if (n_pos == str_path.size() || str_path[n_pos] == '/') {
            std::string str_part = str_path.substr(0, n_pos);
            if (::mkdir(str_part.c_str(), 0755) != 0 && errno != EEXIST) return -1;
        }
    }
    // EEXIST is also given when a plain file has that name, so the end result is checked to be a
    // folder.
    return mio_directoryexist(p_path) ? 0 : -1;
}
