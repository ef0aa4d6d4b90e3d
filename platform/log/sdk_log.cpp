#include "sdk_log.h"

#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>

#include "board_paths.h"

struct sdk_log_category_stru {
    const char *p_name;
    std::shared_ptr<spdlog::logger> p_logger;  // null: writes nothing
    int32_t n_min_level;
};

namespace {

sdk_log_category_stru g_rules_cat{"sdk_log_rules", nullptr, SDK_LOG_LEVEL_DEBUG};
sdk_log_category_stru g_printf_cat{"sdk_printf_rules", nullptr, SDK_LOG_LEVEL_DEBUG};
std::mutex g_init_lock;

thread_local std::map<std::string, std::string> t_mdc;

const char *record_pattern = "%Y-%m-%d %H:%M:%S.%e %v";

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

// Builds the sink of one destination; null on failure.
spdlog::sink_ptr make_sink(const std::string &str_dest, size_t n_max_size, size_t n_max_files) {
    try {
        if (str_dest == "stdout") return std::make_shared<spdlog::sinks::stdout_sink_mt>();
        if (str_dest == "stderr") return std::make_shared<spdlog::sinks::stderr_sink_mt>();
        if (str_dest == "none") return std::make_shared<spdlog::sinks::null_sink_mt>();
        if (str_dest.rfind("file:", 0) == 0) {
            std::string str_path = board_path(str_dest.substr(5));
            if (n_max_size > 0) {
                return std::make_shared<spdlog::sinks::rotating_file_sink_mt>(str_path, n_max_size,
                                                                              n_max_files ? n_max_files : 1);
            }
            return std::make_shared<spdlog::sinks::basic_file_sink_mt>(str_path);
        }
    } catch (const std::exception &) {
    }
    return nullptr;
}

}  // namespace

sdk_log_category_t *sdk_log_rules = &g_rules_cat;
sdk_log_category_t *sdk_printf_rules = &g_printf_cat;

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
    std::string str_line;
    while (std::getline(in, str_line)) {
        size_t n_hash = str_line.find('#');
        if (n_hash != std::string::npos) str_line.erase(n_hash);
        std::istringstream fields(str_line);
        std::string str_cat, str_dest;
        int32_t n_level = 0;
        if (!(fields >> str_cat)) continue;
        size_t n_size = 0, n_files = 0;
        if (!(fields >> n_level >> str_dest)) return -2;
        fields >> n_size >> n_files;
        sdk_log_category_stru *p_cat = category_by_name(str_cat);
        if (p_cat == nullptr) return -2;
        spdlog::sink_ptr &p_sink = sinks[str_dest];
        if (!p_sink) p_sink = make_sink(str_dest, n_size, n_files);
        if (!p_sink) return -3;
        rules[p_cat] = rule_stru_t{p_cat, n_level, p_sink};
    }

    std::lock_guard<std::mutex> guard(g_init_lock);
    for (sdk_log_category_stru *p_cat : {&g_rules_cat, &g_printf_cat}) {
        auto it = rules.find(p_cat);
        if (it == rules.end()) {
            p_cat->p_logger.reset();
            continue;
        }
        auto p_logger = std::make_shared<spdlog::logger>(p_cat->p_name, it->second.p_sink);
        p_logger->set_pattern(record_pattern);
        p_logger->set_level(spdlog::level::trace);
        p_logger->flush_on(spdlog::level::trace);
        p_cat->n_min_level = it->second.n_level;
        std::atomic_store(&p_cat->p_logger, p_logger);
    }
    return 0;
}

extern "C" void sdk_log_fini(void) {
    std::lock_guard<std::mutex> guard(g_init_lock);
    for (sdk_log_category_stru *p_cat : {&g_rules_cat, &g_printf_cat}) {
        std::atomic_store(&p_cat->p_logger, std::shared_ptr<spdlog::logger>());
    }
}

extern "C" void sdk_log_put_mdc(const char *p_key, const char *p_value) {
    if (p_key == nullptr) return;
    t_mdc[p_key] = p_value ? p_value : "";
}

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
    std::shared_ptr<spdlog::logger> p_logger = std::atomic_load(&p_cat->p_logger);
    if (!p_logger || n_level < p_cat->n_min_level) return;

    char arr_msg[4096];
    va_list args;
    va_start(args, p_fmt);
    int n_len = std::vsnprintf(arr_msg, sizeof(arr_msg), p_fmt, args);
    va_end(args);
    if (n_len < 0) return;

    const char *p_tag = sdk_log_get_mdc("tag");
    const char *p_base = p_file ? std::strrchr(p_file, '/') : nullptr;
    p_base = p_base ? p_base + 1 : (p_file ? p_file : "?");
    p_logger->log(to_spdlog(n_level), "{:<5} [{}] {}:{} {}: {}", level_name(n_level), p_tag ? p_tag : "",
                  p_base, n_line, p_func ? p_func : "?", arr_msg);
}
