/*
 * Turns printf-style calls into log records and gathers them in one buffer per destination,
 * written out with write(2). A record passes from sdk_log_write through its category's spdlog
 * logger into a log_buffer_sink, where it waits until a flush, a full buffer or a rotation.
 * sdk_log_init builds sinks and loggers from the rules file and swaps them in atomically, so
 * threads may log meanwhile. A registry of open sinks serves the flush thread, the exit handler
 * and the signal handler. Locks are taken in one order: init lock, registry lock, sink mutex.
 */
#include "sdk_log.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <spdlog/details/file_helper.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "board_paths.h"

// The logger is read and replaced with std::atomic_load and std::atomic_store only, since writers
// take no lock of their own around it.
struct sdk_log_category_stru {
    const char *p_name;
    std::shared_ptr<spdlog::logger> p_logger;  // null: writes nothing
    int32_t n_min_level;
};

namespace {

constexpr size_t LOG_BUFFER_SIZE = 64 * 1024;
constexpr size_t LOG_MAX_SINKS = 8;

sdk_log_category_stru g_rules_cat{"sdk_log_rules", nullptr, SDK_LOG_LEVEL_DEBUG};
sdk_log_category_stru g_printf_cat{"sdk_printf_rules", nullptr, SDK_LOG_LEVEL_DEBUG};
std::mutex g_init_lock;

// Each thread has its own context, so a tag set in one thread does not show up in another's
// records and no lock is needed.
thread_local std::map<std::string, std::string> t_mdc;
// Read at the end of sdk_log_write: when false, the record is flushed straight away.
thread_local bool t_b_buffered = false;

// %v stands for the whole line that sdk_log_write has put together; only the time with
// milliseconds is added here.
const char *record_pattern = "%Y-%m-%d %H:%M:%S.%e %v";

// Levels are thresholds, not exact codes: 100 and up is an error, 40 to 99 info, anything lower
// debug. level_name uses the same bounds, and the two must stay in step.
spdlog::level::level_enum to_spdlog(int32_t n_level) {
    if (n_level >= SDK_LOG_LEVEL_ERROR) return spdlog::level::err;
    if (n_level >= SDK_LOG_LEVEL_INFO) return spdlog::level::info;
    return spdlog::level::debug;
}

const char *level_name(int32_t n_level) {
    if (n_level >= SDK_LOG_LEVEL_ERROR) return "ERROR";
    if (n_level >= SDK_LOG_LEVEL_INFO) return "INFO";
    return "DEBUG";
}

sdk_log_category_stru *category_by_name(const std::string &str_name) {
    if (str_name == g_rules_cat.p_name) return &g_rules_cat;
    if (str_name == g_printf_cat.p_name) return &g_printf_cat;
    return nullptr;
}

// Writes all of a block to a descriptor; false when the descriptor refuses
// it (the rest is dropped: a logger has nowhere to report its own failure).
// Async-signal-safe.
bool write_all(int n_fd, const char *p_data, size_t n_len, size_t *p_n_written) {
    size_t n_done = 0;
    while (n_done < n_len) {
        ssize_t n_wr = ::write(n_fd, p_data + n_done, n_len - n_done);
        // A signal that arrives before anything is written is no failure, so the same piece is
        // tried again; a partial write just moves the start forward.
        if (n_wr < 0 && errno == EINTR) continue;
        if (n_wr <= 0) break;
        n_done += static_cast<size_t>(n_wr);
    }
    if (p_n_written != nullptr) *p_n_written = n_done;
    return n_done == n_len;
}

// For "/a/b/x.log" this makes "/a" and then "/a/b"; the search starts at 1 to skip the leading
// slash. Results are not looked at, as a directory is often there already, and a real failure
// shows when the file is opened.
void make_parent_dirs(const std::string &str_path) {
    for (size_t n_slash = str_path.find('/', 1); n_slash != std::string::npos;
         n_slash = str_path.find('/', n_slash + 1)) {
        ::mkdir(str_path.substr(0, n_slash).c_str(), 0755);
    }
}

// One destination: formatted records are gathered in a buffer under the
// sink's lock and written out with write(2). A file destination with a size
// limit rotates the way the rotating file sink does ("x.log" moves to
// "x.1.log", ..., the oldest beyond max_files is replaced), deciding per
// record, so no file grows beyond the limit.
class log_buffer_sink final : public spdlog::sinks::base_sink<std::mutex> {
  public:
    // Gives null for an unknown destination or a file that cannot be opened. The constructor is
    // private, so make_shared cannot be used here. The size limit is set for files alone; on
    // stdout and stderr it stays 0, which turns rotation off.
    static std::shared_ptr<log_buffer_sink> open_dest(const std::string &str_dest, size_t n_max_size,
                                                      size_t n_max_files) {
        std::shared_ptr<log_buffer_sink> p_sink(new log_buffer_sink());
        if (str_dest == "stdout") {
            p_sink->m_n_fd = STDOUT_FILENO;
        } else if (str_dest == "stderr") {
            p_sink->m_n_fd = STDERR_FILENO;
        } else if (str_dest.rfind("file:", 0) == 0) {
            p_sink->m_str_path = board_path(str_dest.substr(5));
            p_sink->m_b_own_fd = true;
            p_sink->m_n_max_size = n_max_size;
            // A rule without a file count still keeps one older file next to the current one.
            p_sink->m_n_max_files = n_max_files ? n_max_files : 1;
            make_parent_dirs(p_sink->m_str_path);
            if (!p_sink->open_file(false)) return nullptr;
        } else {
            return nullptr;
        }
        return p_sink;
    }

    ~log_buffer_sink() override {
        // The last holder may be a thread that has just finished a record, so the remaining bytes
        // are written here before the descriptor is closed. stdout and stderr are not owned and
        // stay open.
        std::lock_guard<std::mutex> guard(mutex_);
        write_out();
        if (m_b_own_fd && m_n_fd >= 0) ::close(m_n_fd);
    }

    // From now on every record is written at once (the process is ending).
    void set_write_through() {
        std::lock_guard<std::mutex> guard(mutex_);
        // Set before the buffer is emptied and under the same lock, so no record can be left
        // behind in between.
        m_b_write_through = true;
        write_out();
    }

    // Fatal-signal path: writes out what is buffered unless another thread
    // keeps the buffer busy for long (or the signal hit inside the sink).
    void write_out_in_signal() {
        // 50 tries with 2 ms between them give up after about 100 ms. A plain lock would hang for
        // good if the signal interrupted the very thread that holds the mutex.
        for (int n_try = 0; n_try < 50; ++n_try) {
            if (mutex_.try_lock()) {
                write_out();
                mutex_.unlock();
                return;
            }
            struct timespec st_pause = {0, 2 * 1000 * 1000};
            ::nanosleep(&st_pause, nullptr);
        }
    }

  protected:
    // Called by base_sink with its mutex held, as is flush_. The private methods below count on
    // that lock and must not take it again.
    void sink_it_(const spdlog::details::log_msg &msg) override {
        spdlog::memory_buf_t formatted;
        formatter_->format(msg, formatted);
        append(formatted.data(), formatted.size());
    }

    void flush_() override { write_out(); }

  private:
    log_buffer_sink() : m_p_buf(new char[LOG_BUFFER_SIZE]) {}

    bool open_file(bool b_truncate) {
        // O_APPEND puts every write at the current end of the file, also when an older sink still
        // has the same path open during a new sdk_log_init.
        int n_flags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | (b_truncate ? O_TRUNC : 0);
        m_n_fd = ::open(m_str_path.c_str(), n_flags, 0666);
        if (m_n_fd < 0) return false;
        struct stat st_file {};
        // An existing file counts towards the limit with what it already holds.
        m_n_file_size = ::fstat(m_n_fd, &st_file) == 0 ? static_cast<size_t>(st_file.st_size) : 0;
        return true;
    }

    // Index 0 is the live file; with index 2, "x.log" becomes "x.2.log".
    static std::string rotated_name(const std::string &str_base, size_t n_index) {
        if (n_index == 0) return str_base;
        std::string str_stem, str_ext;
        std::tie(str_stem, str_ext) = spdlog::details::file_helper::split_by_extension(str_base);
        return str_stem + "." + std::to_string(n_index) + str_ext;
    }

    // Moves names from the oldest down, so that no rename hits a file still to be moved. With
    // m_n_max_files 2, x.1.log replaces x.2.log, then x.log becomes x.1.log, and a new x.log is
    // opened. If that open fails, the descriptor is -1 and write_block drops what it is given.
    void rotate() {
        ::close(m_n_fd);
        for (size_t n_i = m_n_max_files; n_i > 0; --n_i) {
            std::string str_src = rotated_name(m_str_path, n_i - 1);
            if (::access(str_src.c_str(), F_OK) != 0) continue;
            std::rename(str_src.c_str(), rotated_name(m_str_path, n_i).c_str());
        }
        if (!open_file(true)) m_n_fd = -1;
    }

    void append(const char *p_data, size_t n_len) {
        // Buffered bytes count as if they were in the file: with a limit of 1000, 900 written, 80
        // buffered and 50 new, the 80 still go to the old file and the 50 start the next. The
        // second condition keeps an empty file from being rotated for one record that is larger
        // than the limit.
        if (m_n_max_size > 0 && m_n_file_size + m_n_len + n_len > m_n_max_size &&
            m_n_file_size + m_n_len > 0) {
            write_out();
            rotate();
        }
        if (m_n_len + n_len > LOG_BUFFER_SIZE) write_out();
        // A record that cannot fit the buffer is written directly. The line above has already
        // emptied the buffer, so the order of records holds.
        if (n_len >= LOG_BUFFER_SIZE) {
            write_block(p_data, n_len);
            return;
        }
        std::memcpy(m_p_buf.get() + m_n_len, p_data, n_len);
        m_n_len += n_len;
        if (m_b_write_through) write_out();
    }

    void write_block(const char *p_data, size_t n_len) {
        if (m_n_fd < 0) return;
        size_t n_written = 0;
        write_all(m_n_fd, p_data, n_len, &n_written);
        // Counts what was really written, so a short write does not bring the next rotation
        // forward.
        m_n_file_size += n_written;
    }

    void write_out() {
        if (m_n_len == 0) return;
        write_block(m_p_buf.get(), m_n_len);
        // The buffer is emptied even when the write failed; otherwise a dead descriptor would fill
        // it up and block later records.
        m_n_len = 0;
    }

    int m_n_fd = -1;
    bool m_b_own_fd = false;
    std::string m_str_path;
    size_t m_n_max_size = 0;
    size_t m_n_max_files = 0;
    size_t m_n_file_size = 0;
    std::unique_ptr<char[]> m_p_buf;
    size_t m_n_len = 0;
    bool m_b_write_through = false;
};

// The open destinations. The registry is never destroyed: the flush thread
// and the exit and signal paths use it until the process is gone.
typedef struct log_registry_stru_t {
    // Guards the three members below. It is held while sinks are flushed, so a sink must not call
    // back into the registry.
    std::mutex lock;
    std::vector<std::shared_ptr<log_buffer_sink>> arr_sinks;
    bool b_started = false;
    bool b_exiting = false;
} log_registry_t;

log_registry_t &registry() {
    // Allocated and not freed on purpose, as a static object would be destroyed at exit while the
    // detached thread may still use it.
    static log_registry_t *s_p_registry = new log_registry_t();
    return *s_p_registry;
}

// What the fatal-signal handler may reach without a lock.
std::atomic<log_buffer_sink *> g_arr_signal_sinks[LOG_MAX_SINKS];

void publish_signal_sinks(const std::vector<std::shared_ptr<log_buffer_sink>> &arr_sinks) {
    for (size_t n_i = 0; n_i < LOG_MAX_SINKS; ++n_i) {
        // Every slot is written, unused ones with null, so no pointer of an earlier set stays
        // behind. sdk_log_init opens no more sinks than there are slots.
        g_arr_signal_sinks[n_i].store(n_i < arr_sinks.size() ? arr_sinks[n_i].get() : nullptr);
    }
}

void flush_registered() {
    log_registry_t &reg = registry();
    std::lock_guard<std::mutex> guard(reg.lock);
    for (const std::shared_ptr<log_buffer_sink> &p_sink : reg.arr_sinks) p_sink->flush();
}

constexpr size_t LOG_MAX_HOOKS = 4;
std::atomic<void (*)(void)> g_arr_flush_hooks[LOG_MAX_HOOKS];

// Runs without the registry lock, so a hook may itself call sdk_log_flush.
void run_flush_hooks() {
    for (std::atomic<void (*)(void)> &r_hook : g_arr_flush_hooks) {
        void (*p_hook)(void) = r_hook.load();
        if (p_hook != nullptr) p_hook();
    }
}

void flush_loop() {
    pthread_setname_np(pthread_self(), "log_flush");
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(SDK_LOG_FLUSH_PERIOD_MS));
        flush_registered();
        run_flush_hooks();
    }
}

// Hooks go first, while the sinks still buffer. After that each record is written as it comes,
// because no flush can be relied on any more; b_exiting makes sinks opened by a later sdk_log_init
// behave the same way.
void flush_at_exit() {
    run_flush_hooks();
    log_registry_t &reg = registry();
    std::lock_guard<std::mutex> guard(reg.lock);
    reg.b_exiting = true;
    for (const std::shared_ptr<log_buffer_sink> &p_sink : reg.arr_sinks) p_sink->set_write_through();
}

// Signals whose default action ends the process. The handler writes out the
// buffers, puts the previous action back and lets the signal take its
// course, so the process ends exactly as it would have.
const int g_arr_fatal_signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS,
                                   SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGXCPU, SIGXFSZ};
constexpr size_t LOG_FATAL_COUNT = sizeof(g_arr_fatal_signals) / sizeof(g_arr_fatal_signals[0]);
struct sigaction g_arr_old_actions[LOG_FATAL_COUNT];

void fatal_signal_handler(int n_signal, siginfo_t *p_info, void *) {
    // The interrupted code may be about to read errno, so it is put back before the handler
    // returns.
    int n_saved_errno = errno;
    for (std::atomic<log_buffer_sink *> &r_slot : g_arr_signal_sinks) {
        log_buffer_sink *p_sink = r_slot.load();
        if (p_sink != nullptr) p_sink->write_out_in_signal();
    }
    for (size_t n_i = 0; n_i < LOG_FATAL_COUNT; ++n_i) {
        // Restored before the signal is raised again; otherwise it would land in this handler once
        // more.
        if (g_arr_fatal_signals[n_i] == n_signal) ::sigaction(n_signal, &g_arr_old_actions[n_i], nullptr);
    }
    errno = n_saved_errno;
    // A fault raised by an instruction comes again when the handler returns;
    // anything sent is sent once more, to be taken on return.
    bool b_fault = p_info != nullptr && p_info->si_code > 0 &&
                   (n_signal == SIGSEGV || n_signal == SIGBUS || n_signal == SIGFPE || n_signal == SIGILL);
    // The signal is blocked while its handler runs, so the raised one stays pending until the
    // return. A SIGSEGV sent with kill has si_code 0 and is raised here; one from a bad access has
    // a positive code and comes back by itself.
    if (!b_fault) ::raise(n_signal);
}

// Only where the default action holds (or another handler, which is then
// chained); an ignored signal stays ignored.
void install_fatal_handlers() {
    for (size_t n_i = 0; n_i < LOG_FATAL_COUNT; ++n_i) {
        struct sigaction st_old {};
        if (::sigaction(g_arr_fatal_signals[n_i], nullptr, &st_old) != 0) continue;
        if (!(st_old.sa_flags & SA_SIGINFO) && st_old.sa_handler == SIG_IGN) continue;
        // Saved before the new handler goes in, since a signal may arrive right after that and
        // needs the old action.
        g_arr_old_actions[n_i] = st_old;
        struct sigaction st_new {};
        st_new.sa_sigaction = fatal_signal_handler;
        // SA_ONSTACK uses an alternate stack where the thread has set one up, which a stack
        // overflow needs for the handler to run at all.
        st_new.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&st_new.sa_mask);
        ::sigaction(g_arr_fatal_signals[n_i], &st_new, nullptr);
    }
}

// First start: the flush thread, the exit flush and the signal path.
void start_once(log_registry_t &reg) {
    // The caller holds the registry lock, which makes this plain flag enough. Later calls of
    // sdk_log_init reuse the same thread and handlers.
    if (reg.b_started) return;
    reg.b_started = true;
    std::thread(flush_loop).detach();
    std::atexit(flush_at_exit);
    install_fatal_handlers();
}

}  // namespace

sdk_log_category_t *sdk_log_rules = &g_rules_cat;
sdk_log_category_t *sdk_printf_rules = &g_printf_cat;

// Reads the whole rules file into local variables first and changes shared state only afterwards,
// so a bad rule or an unopenable destination leaves the running configuration in place. A good
// file replaces the earlier one completely.
extern "C" int32_t sdk_log_init(const char *p_rules_file) {
    if (p_rules_file == nullptr) return -1;
    std::ifstream in(p_rules_file);
    if (!in) return -1;

    struct rule_stru_t {
        sdk_log_category_stru *p_cat;
        int32_t n_level;
        spdlog::sink_ptr p_sink;
    };
    std::map<sdk_log_category_stru *, rule_stru_t> rules;
    std::map<std::string, spdlog::sink_ptr> sinks;  // one sink per destination
    std::vector<std::shared_ptr<log_buffer_sink>> arr_buffered;
    std::string str_line;
    while (std::getline(in, str_line)) {
        size_t n_hash = str_line.find('#');
        if (n_hash != std::string::npos) str_line.erase(n_hash);
        std::istringstream fields(str_line);
        std::string str_cat, str_dest;
        int32_t n_level = 0;
        // Blank lines and lines with nothing but a comment end here and are not errors.
        if (!(fields >> str_cat)) continue;
        size_t n_size = 0, n_files = 0;
        if (!(fields >> n_level >> str_dest)) return -2;
        // Both fields are optional and stay 0 when absent, which means no rotation.
        fields >> n_size >> n_files;
        sdk_log_category_stru *p_cat = category_by_name(str_cat);
        if (p_cat == nullptr) return -2;
        // Two categories that name the same destination share one sink and thus one buffer and one
        // rotation. It is opened with the size and count of the rule that names it first.
        spdlog::sink_ptr &p_sink = sinks[str_dest];
        if (!p_sink) {
            if (str_dest == "none") {
                p_sink = std::make_shared<spdlog::sinks::null_sink_mt>();
            } else {
                std::shared_ptr<log_buffer_sink> p_buffered = log_buffer_sink::open_dest(str_dest, n_size, n_files);
                if (p_buffered && arr_buffered.size() < LOG_MAX_SINKS) {
                    arr_buffered.push_back(p_buffered);
                    p_sink = p_buffered;
                }
            }
        }
        if (!p_sink) return -3;
        // A second rule for the same category replaces the first.
        rules[p_cat] = rule_stru_t{p_cat, n_level, p_sink};
    }

    std::lock_guard<std::mutex> guard(g_init_lock);
    log_registry_t &reg = registry();
    {
        std::lock_guard<std::mutex> reg_guard(reg.lock);
        // What the old sinks hold now is written before any record reaches the new ones.
        for (const std::shared_ptr<log_buffer_sink> &p_old : reg.arr_sinks) p_old->flush();
        reg.arr_sinks = arr_buffered;
        if (reg.b_exiting) {
            for (const std::shared_ptr<log_buffer_sink> &p_sink : reg.arr_sinks) p_sink->set_write_through();
        }
        publish_signal_sinks(reg.arr_sinks);
        start_once(reg);
    }
    for (sdk_log_category_stru *p_cat : {&g_rules_cat, &g_printf_cat}) {
        auto it = rules.find(p_cat);
        if (it == rules.end()) {
            // A category without a rule loses its logger and goes silent, even if an earlier file
            // had given it one.
            std::atomic_store(&p_cat->p_logger, std::shared_ptr<spdlog::logger>());
            continue;
        }
        auto p_logger = std::make_shared<spdlog::logger>(p_cat->p_name, it->second.p_sink);
        p_logger->set_pattern(record_pattern);
        // spdlog's own filter is opened fully, which leaves n_min_level as the one threshold.
        p_logger->set_level(spdlog::level::trace);
        // An error of the service's own category goes out at once: it is
        // often the last record before the process stops.
        p_logger->flush_on(p_cat == &g_rules_cat ? spdlog::level::err : spdlog::level::off);
        // Set before the logger is stored, so a thread that loads the new logger compares with the
        // level that belongs to it.
        p_cat->n_min_level = it->second.n_level;
        std::atomic_store(&p_cat->p_logger, p_logger);
    }
    return 0;
}

// Loggers go first, so no new record starts; then the signal slots are cleared while the registry
// still keeps the sinks alive, and only then are the sinks let go. The flush thread goes on with
// an empty list, and sdk_log_init may be called again.
extern "C" void sdk_log_fini(void) {
    std::lock_guard<std::mutex> guard(g_init_lock);
    for (sdk_log_category_stru *p_cat : {&g_rules_cat, &g_printf_cat}) {
        std::atomic_store(&p_cat->p_logger, std::shared_ptr<spdlog::logger>());
    }
    log_registry_t &reg = registry();
    std::lock_guard<std::mutex> reg_guard(reg.lock);
    publish_signal_sinks({});
    // A sink still held by a record being written goes out with its last holder.
    reg.arr_sinks.clear();
}

extern "C" void sdk_log_flush(void) { flush_registered(); }

extern "C" int32_t sdk_log_add_flush_hook(void (*p_hook)(void)) {
    if (p_hook == nullptr) return -1;
    for (std::atomic<void (*)(void)> &r_hook : g_arr_flush_hooks) {
        void (*p_empty)(void) = nullptr;
        // The exchange claims an empty slot, so two threads cannot take the same one. Slots are
        // not given back: a hook must stay callable until the process ends, and one added twice
        // runs twice.
        if (r_hook.compare_exchange_strong(p_empty, p_hook)) return 0;
    }
    return -1;
}

extern "C" void sdk_log_thread_buffered(int32_t b_buffered) { t_b_buffered = b_buffered != 0; }

extern "C" void sdk_log_put_mdc(const char *p_key, const char *p_value) {
    if (p_key == nullptr) return;
    t_mdc[p_key] = p_value ? p_value : "";
}

// The pointer belongs to the calling thread's map and holds until that thread sets the same key
// again or ends; setting other keys does not move it.
extern "C" const char *sdk_log_get_mdc(const char *p_key) {
    if (p_key == nullptr) return nullptr;
    auto it = t_mdc.find(p_key);
    return it == t_mdc.end() ? nullptr : it->second.c_str();
}

extern "C" int32_t sdk_log_enabled(sdk_log_category_t *p_cat, int32_t n_level) {
    if (p_cat == nullptr) return 0;
    return std::atomic_load(&p_cat->p_logger) != nullptr && n_level >= p_cat->n_min_level;
}

extern "C" void sdk_log_write(sdk_log_category_t *p_cat, int32_t n_level, const char *p_file,
                              const char *p_func, int32_t n_line, const char *p_fmt, ...) {
    if (p_cat == nullptr || p_fmt == nullptr) return;
    // This local reference keeps the logger and its sink alive to the end of the call, even if
    // sdk_log_fini or a new sdk_log_init drops them meanwhile.
    std::shared_ptr<spdlog::logger> p_logger = std::atomic_load(&p_cat->p_logger);
    if (!p_logger || n_level < p_cat->n_min_level) return;

    char arr_msg[4096];
    va_list args;
    va_start(args, p_fmt);
    // Longer messages are cut to 4095 characters; the result is then larger than the buffer but
    // not negative, so the cut record is still written.
    int n_len = std::vsnprintf(arr_msg, sizeof(arr_msg), p_fmt, args);
    va_end(args);
    if (n_len < 0) return;

    const char *p_tag = sdk_log_get_mdc("tag");
    const char *p_base = p_file ? std::strrchr(p_file, '/') : nullptr;
    // Keeps the file name alone: "platform/log/a.cpp" gives "a.cpp", and a path without a slash is
    // used whole.
    p_base = p_base ? p_base + 1 : (p_file ? p_file : "?");
    // The finished message is passed as an argument, not as the format, so braces in it are
    // printed as they are.
    p_logger->log(to_spdlog(n_level), "{:<5} [{}] {}:{} {}: {}", level_name(n_level), p_tag ? p_tag : "",
                  p_base, n_line, p_func ? p_func : "?", arr_msg);
    // The flush empties the shared buffer, so records that buffered threads left there go out
    // ahead of this one, in order.
    if (!t_b_buffered) p_logger->flush();
}
