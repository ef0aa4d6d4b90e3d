/*
 * Turns a fatal signal into a small minidump file and then lets the signal take its earlier
 * course. The constructor picks the dump path and installs one handler for all the listed signals.
 * On a crash that handler claims g_handling, calls HandleSignal on the object in g_active, puts
 * the saved actions back and, where needed, sends the signal again. HandleSignal asks the filter,
 * has writeDump make the file and reports the outcome to the callback. The globals tie the plain
 * signal function to the object, so one object at a time owns the signals.
 */
#include "breakpad/exception_handler.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace google_breakpad {

namespace {

const int kSignals[] = {SIGSEGV, SIGABRT, SIGFPE, SIGILL, SIGBUS, SIGTRAP};
constexpr int kSignalCount = sizeof(kSignals) / sizeof(kSignals[0]);
constexpr size_t kAltStackSize = 256 * 1024;

// Runs parallel to kSignals: entry i is the action that was in force for kSignals[i] before
// install_handlers replaced it.
struct sigaction g_old_actions[kSignalCount];
std::atomic<ExceptionHandler *> g_active{nullptr};
// Claimed with exchange by the first thread that crashes. A second fault, in another thread or in
// the dump code itself, skips the dump and goes straight to the previous actions.
std::atomic<bool> g_handling{false};
// Kept after the handlers are removed and reused by a later install, because the installing
// thread's alternate stack still points at it.
void *g_alt_stack = nullptr;

// Minidump layout (little-endian, as written by this process).
constexpr uint32_t kMdSignature = 0x504d444du;  // "MDMP"
constexpr uint32_t kMdVersion = 0xa793u;
constexpr uint32_t kStreamException = 6;
constexpr uint32_t kStreamLinuxMaps = 0x47670009u;

// Packed so that the sizes are the file offsets: this header takes 32 bytes, the exception record
// 168 and a directory entry 12.
struct __attribute__((packed)) md_header_stru {
    uint32_t n_signature;
    uint32_t n_version;
    uint32_t n_stream_count;
    uint32_t n_directory_rva;
    uint32_t n_checksum;
    uint32_t n_time;
    uint64_t n_flags;
};

struct __attribute__((packed)) md_directory_stru {
    uint32_t n_type;
    uint32_t n_size;
    uint32_t n_rva;
};

struct __attribute__((packed)) md_exception_stru {
    uint32_t n_thread_id;
    uint32_t n_align;
    uint32_t n_code;
    uint32_t n_flags;
    uint64_t n_record;
    uint64_t n_address;
    uint32_t n_param_count;
    uint32_t n_align2;
    uint64_t arr_params[15];
    uint32_t n_context_size;
    uint32_t n_context_rva;
};

bool write_all(int n_fd, const void *p_data, size_t n_size) {
    const char *p_bytes = static_cast<const char *>(p_data);
    while (n_size > 0) {
        ssize_t n_done = write(n_fd, p_bytes, n_size);
        if (n_done < 0 && errno == EINTR) {
            continue;
        }
        // A result of 0 counts as failure too; retrying it could loop forever inside the signal
        // handler.
        if (n_done <= 0) {
            return false;
        }
        p_bytes += n_done;
        n_size -= static_cast<size_t>(n_done);
    }
    return true;
}

void signal_handler(int n_signal, siginfo_t *p_info, void *);

void restore_handlers() {
    for (int i = 0; i < kSignalCount; ++i) {
        sigaction(kSignals[i], &g_old_actions[i], nullptr);
    }
}

void install_handlers() {
    stack_t st_current;
    // An alternate stack lets the handler run after a stack overflow, when the normal stack has no
    // room left. It is set for the calling thread only, and a stack somebody else has already set
    // is left alone.
    if (sigaltstack(nullptr, &st_current) == 0 && (st_current.ss_flags & SS_DISABLE) != 0) {
        if (g_alt_stack == nullptr) {
            g_alt_stack = std::malloc(kAltStackSize);
        }
        if (g_alt_stack != nullptr) {
            stack_t st_stack{};
            st_stack.ss_sp = g_alt_stack;
            st_stack.ss_size = kAltStackSize;
            sigaltstack(&st_stack, nullptr);
        }
    }
    struct sigaction st_action {};
    sigemptyset(&st_action.sa_mask);
    for (int n_signal : kSignals) {
        // Blocks the other listed signals in the crashing thread while the handler runs, so one of
        // them cannot interrupt the dump half way.
        sigaddset(&st_action.sa_mask, n_signal);
    }
    st_action.sa_sigaction = signal_handler;
    st_action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    for (int i = 0; i < kSignalCount; ++i) {
        sigaction(kSignals[i], &st_action, &g_old_actions[i]);
    }
}

void signal_handler(int n_signal, siginfo_t *p_info, void *) {
    ExceptionHandler *p_handler = g_active.load();
    if (p_handler != nullptr && !g_handling.exchange(true)) {
        p_handler->HandleSignal(n_signal, p_info);
    }
    restore_handlers();
    // A signal sent by kill/raise/abort is sent again to reach the previous
    // handler; a real fault happens again when the instruction is retried.
    if (p_info == nullptr || p_info->si_code <= 0 || n_signal == SIGABRT) {
        // Aimed at this very thread. The signal is still blocked here, so it stays pending until
        // the handler returns and then meets the restored action.
        syscall(SYS_tgkill, getpid(), syscall(SYS_gettid), n_signal);
    }
}

}  // namespace

void MinidumpDescriptor::UpdatePath() {
    unsigned char arr_id[16] = {0};
    int n_fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    // A short read counts as no randomness at all, and the fallback below then takes over.
    bool b_random = n_fd >= 0 && read(n_fd, arr_id, sizeof(arr_id)) == static_cast<ssize_t>(sizeof(arr_id));
    if (n_fd >= 0) {
        close(n_fd);
    }
    if (!b_random) {
        // The time fills the low half and the process id the high half, so two processes that
        // start in the same second still get different names.
        uint64_t n_seed = static_cast<uint64_t>(time(nullptr)) ^ (static_cast<uint64_t>(getpid()) << 32);
        std::memcpy(arr_id, &n_seed, sizeof(n_seed));
    }
    // 32 hex digits, 4 dashes, ".dmp" and the terminator need 41 bytes.
    char sz_name[48];
    std::snprintf(sz_name, sizeof(sz_name),
                  "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x.dmp", arr_id[0],
                  arr_id[1], arr_id[2], arr_id[3], arr_id[4], arr_id[5], arr_id[6], arr_id[7], arr_id[8],
                  arr_id[9], arr_id[10], arr_id[11], arr_id[12], arr_id[13], arr_id[14], arr_id[15]);
    str_path_ = str_directory_;
    // An empty folder gets no slash, which keeps the name relative instead of placing it in the
    // root directory.
    if (!str_path_.empty() && str_path_.back() != '/') {
        str_path_ += '/';
    }
    str_path_ += sz_name;
}

ExceptionHandler::ExceptionHandler(const MinidumpDescriptor &st_descriptor, FilterCallback pfn_filter,
                                   MinidumpCallback pfn_callback, void *p_context, bool b_install_handler,
                                   int n_server_fd)
    : st_descriptor_(st_descriptor),
      pfn_filter_(pfn_filter),
      pfn_callback_(pfn_callback),
      p_context_(p_context),
      b_installed_(false) {
    // Works on the object's own copy of the descriptor, and happens even when no handler gets
    // installed.
    st_descriptor_.UpdatePath();
    if (!b_install_handler || n_server_fd != -1 || g_active.load() != nullptr) {
        return;
    }
    install_handlers();
    g_handling = false;
    // Published after the handlers are in place; a signal that arrives in between finds null and
    // goes straight to the previous actions.
    g_active = this;
    b_installed_ = true;
}

ExceptionHandler::~ExceptionHandler() {
    if (b_installed_ && g_active.load() == this) {
        // Cleared before the handlers are restored, so that a late signal no longer reaches an
        // object that is being destroyed.
        g_active = nullptr;
        restore_handlers();
    }
}

bool ExceptionHandler::HandleSignal(int n_signal, const siginfo_t *p_info) {
    // A filter that returns false skips the callback as well as the dump. After a failed dump the
    // callback still runs, with false as its last argument.
    if (pfn_filter_ != nullptr && !pfn_filter_(p_context_)) {
        return false;
    }
    bool b_written = writeDump(n_signal, p_info);
    return pfn_callback_ != nullptr ? pfn_callback_(st_descriptor_, p_context_, b_written) : b_written;
}

// Only system calls from here on: this runs inside the signal handler.
bool ExceptionHandler::writeDump(int n_signal, const siginfo_t *p_info) {
    // O_EXCL refuses a path that already exists, so an earlier dump is not overwritten.
    int n_fd = open(st_descriptor_.path(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (n_fd < 0) {
        return false;
    }
    md_header_stru st_header{};
    st_header.n_signature = kMdSignature;
    st_header.n_version = kMdVersion;
    st_header.n_stream_count = 2;
    struct timespec st_now {};
    clock_gettime(CLOCK_REALTIME, &st_now);
    st_header.n_time = static_cast<uint32_t>(st_now.tv_sec);

    md_exception_stru st_exception{};
    st_exception.n_thread_id = static_cast<uint32_t>(syscall(SYS_gettid));
    st_exception.n_code = static_cast<uint32_t>(n_signal);
    st_exception.n_flags = p_info ? static_cast<uint32_t>(p_info->si_code) : 0;
    st_exception.n_address = p_info ? reinterpret_cast<uintptr_t>(p_info->si_addr) : 0;

    // This first header only reserves its 32 bytes; the directory offset is unknown until the maps
    // have been copied.
    bool b_ok = write_all(n_fd, &st_header, sizeof(st_header)) &&
                write_all(n_fd, &st_exception, sizeof(st_exception));
    uint32_t n_maps_rva = sizeof(st_header) + sizeof(st_exception);
    uint32_t n_maps_size = 0;
    int n_maps = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    char arr_chunk[4096];
    // The size of the maps is not known beforehand, so it is counted while copying. If they cannot
    // be opened, the stream stays empty and the dump still succeeds.
    while (b_ok && n_maps >= 0) {
        ssize_t n_read = read(n_maps, arr_chunk, sizeof(arr_chunk));
        if (n_read < 0 && errno == EINTR) {
            continue;
        }
        if (n_read <= 0) {
            break;
        }
        b_ok = write_all(n_fd, arr_chunk, static_cast<size_t>(n_read));
        n_maps_size += static_cast<uint32_t>(n_read);
    }
    if (n_maps >= 0) {
        close(n_maps);
    }
    md_directory_stru arr_directory[2] = {
        {kStreamException, sizeof(st_exception), sizeof(st_header)},
        {kStreamLinuxMaps, n_maps_size, n_maps_rva},
    };
    // With 5000 bytes of maps, the maps start at 32 + 168 = 200 and the directory at 5200. The
    // finished header goes in last, so a dump that was cut short keeps a directory offset of 0.
    st_header.n_directory_rva = n_maps_rva + n_maps_size;
    b_ok = b_ok && write_all(n_fd, arr_directory, sizeof(arr_directory)) && lseek(n_fd, 0, SEEK_SET) == 0 &&
           write_all(n_fd, &st_header, sizeof(st_header));
    // close stands first in the expression so that it runs even when an earlier write has failed.
    b_ok = close(n_fd) == 0 && b_ok;
    return b_ok;
}

}  // namespace google_breakpad
