// File helpers of the platform over POSIX. Paths are taken as given (callers
// pass board paths already resolved).
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Open for reading / for writing (created or truncated, mode 0644).
// Return a descriptor (>= 0) or -1.
int32_t mio_openreadfile(const char *p_path);
int32_t mio_openwritefile(const char *p_path);
// Reads up to n_count bytes at n_offset; bytes read (0 at end) or -1.
int32_t mio_readcharfromsd(int32_t n_fd, char *p_buf, int32_t n_count, int32_t n_offset);
// Writes n_len bytes at n_offset; bytes written or -1.
int32_t mio_writestructtosd(int32_t n_fd, const void *p_data, int32_t n_len, int32_t n_offset);
int32_t mio_closefile(int32_t n_fd);
// 1 when the path is an existing regular file (a folder), else 0.
int32_t mio_fileexist(const char *p_path);
int32_t mio_directoryexist(const char *p_path);
// Size in bytes, -1 when missing.
int32_t mio_getfilesize(const char *p_path);
// Copies p_src over p_dst (keeping p_src's mode); 0 or -1.
int32_t mio_copyfile(const char *p_src, const char *p_dst);
int32_t mio_deletefile(const char *p_path);
// Creates the folder and its missing parents (mode 0755); 0 or -1.
int32_t mio_createdirectory(const char *p_path);

#ifdef __cplusplus
}
#endif
