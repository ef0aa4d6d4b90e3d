/*
 * Builds a spdlog logger from sinks collected beforehand and registers it under the object's name.
 * Sinks have to be appended before setupLogger, because the logger copies the list; one added
 * later takes effect at the next setup. One mutex guards the sink list and the logger pointer.
 */
#include "krlog/kr_spdlog.h"

#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include <cerrno>

namespace KR {

namespace {

spdlog::level::level_enum to_level(int n_level) {
    // A level outside the range, such as -1, becomes trace, so a bad setting logs too much rather
    // than nothing.
    if (n_level < spdlog::level::trace || n_level > spdlog::level::off) {
        return spdlog::level::trace;
    }
    return static_cast<spdlog::level::level_enum>(n_level);
}

}  // namespace

SpdlogBase::SpdlogBase(std::string str_name) : str_name_(std::move(str_name)) {}

SpdlogBase::~SpdlogBase() = default;

void SpdlogBase::appendConsoleSink(int n_level, const std::string &str_pattern) {
    try {
        auto p_sink = std::make_shared<spdlog::sinks::stdout_color_sink_mt>();
        p_sink->set_level(to_level(n_level));
        p_sink->set_pattern(str_pattern);
        // The sink is finished before the lock is taken, so a throwing constructor leaves the list
        // unchanged.
        std::lock_guard<std::mutex> st_guard(m_lock);
        vec_sinks_.push_back(p_sink);
    } catch (const std::exception &) {
    }
}

void SpdlogBase::appendRotatingFileSink(int n_level, const std::string &str_pattern,
                                        const std::string &str_path, size_t n_max_size, size_t n_max_files) {
    try {
        auto p_sink =
            std::make_shared<spdlog::sinks::rotating_file_sink_mt>(str_path, n_max_size, n_max_files);
        p_sink->set_level(to_level(n_level));
        p_sink->set_pattern(str_pattern);
        std::lock_guard<std::mutex> st_guard(m_lock);
        vec_sinks_.push_back(p_sink);
    } catch (const std::exception &) {
    }
}

void SpdlogBase::setupLogger() {
    std::lock_guard<std::mutex> st_guard(m_lock);
    auto p_logger = std::make_shared<spdlog::logger>(str_name_, vec_sinks_.begin(), vec_sinks_.end());
    // The logger itself lets everything through; the level of each sink decides what is written.
    p_logger->set_level(spdlog::level::trace);
    p_logger->flush_on(spdlog::level::trace);
    // register_logger throws when the name is taken, so the logger of an earlier setup is removed
    // first.
    spdlog::drop(str_name_);
    try {
        spdlog::register_logger(p_logger);
    } catch (const std::exception &) {
    }
    // Kept even when registering failed: logger() does not depend on spdlog's registry.
    p_logger_ = p_logger;
}

std::shared_ptr<spdlog::logger> SpdlogBase::logger() const {
    std::lock_guard<std::mutex> st_guard(m_lock);
    return p_logger_;
}

void SpdlogBase::shutdownLogger() {
    std::shared_ptr<spdlog::logger> p_logger;
    {
        std::lock_guard<std::mutex> st_guard(m_lock);
        // Taken out under the lock but flushed after it, so slow output does not hold up logger().
        // Callers that still hold the pointer keep the logger and its sinks alive.
        p_logger.swap(p_logger_);
        vec_sinks_.clear();
    }
    if (p_logger != nullptr) {
        p_logger->flush();
        spdlog::drop(p_logger->name());
    }
}

SpdlogApplication &SpdlogApplication::instance() {
    static SpdlogApplication s_instance;
    return s_instance;
}

SpdlogApplication::SpdlogApplication() : SpdlogBase(program_invocation_short_name) {}

}  // namespace KR
