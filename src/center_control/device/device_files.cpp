/*
 * Reads a whole file into memory, replaces a file by a copy of another, and recognises a bitmap by
 * its header. A copy is built in a temporary file beside the target and renamed over it only once
 * it is complete and flushed, so readers find either the old file or the new one. The functions
 * share no state.
 */
#include "device_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "public.h"

bool device_file_read(const std::string &str_path, std::string *p_data) {
    int n_fd = ::open(str_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (n_fd < 0)
        return false;
    // A failed open leaves the caller's string untouched; a failed read may leave part of the file
    // in it.
    p_data->clear();
    char arr_buf[16384];
    bool b_ok = true;
    for (;;) {
        ssize_t n_read = ::read(n_fd, arr_buf, sizeof(arr_buf));
        if (n_read < 0 && errno == EINTR)
            continue;
        if (n_read <= 0) {
            b_ok = n_read == 0;
            break;
        }
        p_data->append(arr_buf, static_cast<size_t>(n_read));
    }
    ::close(n_fd);
    return b_ok;
}

int32_t device_file_copy(const std::string &str_src, const std::string &str_dst) {
    int n_in = ::open(str_src.c_str(), O_RDONLY | O_CLOEXEC);
    if (n_in < 0)
        return CC_ERR_IO;
    // The temporary file is in the target's folder because rename cannot cross file systems.
    std::string str_tmp = str_dst + ".XXXXXX";
    int n_out = ::mkstemp(&str_tmp[0]);
    if (n_out < 0) {
        ::close(n_in);
        return CC_ERR_IO;
    }
    // mkstemp creates the file for its owner alone, so it is opened up for other readers.
    bool b_ok = ::fchmod(n_out, 0644) == 0;
    char arr_buf[16384];
    while (b_ok) {
        ssize_t n_read = ::read(n_in, arr_buf, sizeof(arr_buf));
        if (n_read < 0 && errno == EINTR)
            continue;
        if (n_read <= 0) {
            b_ok = n_read == 0;
            break;
        }
        // A write may take fewer bytes than asked: after 10000 of 16384, the next one continues
        // with the remaining 6384.
        for (ssize_t n_done = 0; b_ok && n_done < n_read;) {
            ssize_t n_put = ::write(n_out, arr_buf + n_done, static_cast<size_t>(n_read - n_done));
            if (n_put < 0 && errno == EINTR)
                continue;
            b_ok = n_put > 0;
            n_done += n_put > 0 ? n_put : 0;
        }
    }
    ::close(n_in);
    b_ok = b_ok && ::fsync(n_out) == 0;
    // Close comes first in the expression so that it also runs after an earlier failure.
    b_ok = ::close(n_out) == 0 && b_ok;
    b_ok = b_ok && ::rename(str_tmp.c_str(), str_dst.c_str()) == 0;
    if (!b_ok) {
        ::unlink(str_tmp.c_str());
        return CC_ERR_IO;
    }
    return 0;
}

bool device_file_is_bmp(const std::string &str_path) {
    int n_fd = ::open(str_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (n_fd < 0)
        return false;
    struct stat st;
    unsigned char arr_head[18] = {};
    bool b_ok = ::fstat(n_fd, &st) == 0 && S_ISREG(st.st_mode) &&
                ::read(n_fd, arr_head, sizeof(arr_head)) == static_cast<ssize_t>(sizeof(arr_head));
    ::close(n_fd);
    if (!b_ok || arr_head[0] != 'B' || arr_head[1] != 'M')
        return false;
    auto le32 = [&arr_head](int n_at) {
        return static_cast<uint32_t>(arr_head[n_at]) | static_cast<uint32_t>(arr_head[n_at + 1]) << 8 |
               static_cast<uint32_t>(arr_head[n_at + 2]) << 16 | static_cast<uint32_t>(arr_head[n_at + 3]) << 24;
    };
    uint32_t n_offset = le32(10);
    uint32_t n_header = le32(14);
    bool b_header = n_header == 12 || n_header == 40 || n_header == 52 || n_header == 56 || n_header == 64 ||
                    n_header == 108 || n_header == 124;
    // Pixel data cannot start inside the headers or past the end of the file: a 40-byte header
    // needs an offset of at least 54.
    return b_header && n_offset >= 14 + n_header && static_cast<uint64_t>(n_offset) <= static_cast<uint64_t>(st.st_size);
}
