// The log layer: two categories over spdlog, a per-thread mapped context
// ("tag"), numeric levels and the source position on every record.
//
// Rules file (one rule a line, '#' starts a comment):
//     <category> <min-level> <destination> [max_size_bytes] [max_files]
// category: sdk_log_rules | sdk_printf_rules; min-level: 20 | 40 | 100;
// destination: stdout | stderr | none | file:<board path>.
// A category without a rule writes nothing.
//
// Every destination writes through a buffer. A record of an ordinary thread
// is written at once, together with whatever is buffered before it. A
// thread that serves many requests (a server's run thread) marks itself
// buffered: its records wait in the buffer and go out in large blocks, when
// the thread hands a result over (sdk_log_flush, before an answer is sent),
// when the buffer fills, at the latest SDK_LOG_FLUSH_PERIOD_MS after they
// were taken, with the next record of an ordinary thread, at once for an
// ERROR record of sdk_log_rules, by sdk_log_fini, at a normal exit and, as
// far as it is safe, when a fatal signal ends the process. A killed process
// loses at most the records of its last flush period.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SDK_LOG_LEVEL_DEBUG 20
#define SDK_LOG_LEVEL_INFO 40
#define SDK_LOG_LEVEL_ERROR 100

// Longest time a record waits in the buffer.
#define SDK_LOG_FLUSH_PERIOD_MS 500

typedef struct sdk_log_category_stru sdk_log_category_t;

// The two categories; valid (and silent) before sdk_log_init.
extern sdk_log_category_t *sdk_log_rules;
extern sdk_log_category_t *sdk_printf_rules;

// Reads the rules file (a board path, taken as given) and opens the
// destinations. 0 on success; -1 file missing, -2 bad rule, -3 destination
// cannot be opened.
int32_t sdk_log_init(const char *p_rules_file);
// Writes out and closes every destination (records after it are dropped).
void sdk_log_fini(void);
// Writes out every buffered record now.
void sdk_log_flush(void);
// Adds a function that writes out another buffer of log lines (one the
// process keeps for a library's own log): run by the flush thread every
// flush period and at a normal exit. At most four; 0 or -1.
int32_t sdk_log_add_flush_hook(void (*p_hook)(void));
// Marks the calling thread's records as buffered (1) or written at once (0,
// the default).
void sdk_log_thread_buffered(int32_t b_buffered);

// Mapped diagnostic context of the calling thread; only "tag" is printed.
void sdk_log_put_mdc(const char *p_key, const char *p_value);
const char *sdk_log_get_mdc(const char *p_key);

void sdk_log_write(sdk_log_category_t *p_cat, int32_t n_level, const char *p_file, const char *p_func,
                   int32_t n_line, const char *p_fmt, ...) __attribute__((format(printf, 6, 7)));
// Whether a record of that level would be written (to skip costly dumps).
int32_t sdk_log_enabled(sdk_log_category_t *p_cat, int32_t n_level);

#ifdef __cplusplus
}
#endif

#define SDK_LOG(cat, level, tag, ...)                                               \
    do {                                                                            \
        sdk_log_put_mdc("tag", (tag));                                              \
        sdk_log_write((cat), (level), __FILE__, __func__, __LINE__, __VA_ARGS__);   \
    } while (0)

#define LOG_DEBUG(tag, ...) SDK_LOG(sdk_log_rules, SDK_LOG_LEVEL_DEBUG, tag, __VA_ARGS__)
#define LOG_INFO(tag, ...) SDK_LOG(sdk_log_rules, SDK_LOG_LEVEL_INFO, tag, __VA_ARGS__)
#define LOG_ERROR(tag, ...) SDK_LOG(sdk_log_rules, SDK_LOG_LEVEL_ERROR, tag, __VA_ARGS__)
// Byte dumps of frames go to the second category.
#define LOG_PRINTF(level, tag, ...) SDK_LOG(sdk_printf_rules, level, tag, __VA_ARGS__)
