// Logging library of the panel: a logger over spdlog assembled from console
// and rotating-file sinks, and the process-wide logging object.
#pragma once

#include <spdlog/spdlog.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace KR {

inline constexpr const char *PATTERN_NORMAL_CONSOLE = "%^%H:%M:%S.%e [%t] [%l] [%n] %v%$";
inline constexpr const char *PATTERN_NORMAL_FILE = "%Y-%m-%d %H:%M:%S.%e [%t] [%l] [%n] %v";

class SpdlogBase {
  public:
    explicit SpdlogBase(std::string str_name);
    virtual ~SpdlogBase();

    // A sink that cannot be made (e.g. an unusable file path) is left out.
    void appendConsoleSink(int n_level, const std::string &str_pattern);
    void appendRotatingFileSink(int n_level, const std::string &str_pattern, const std::string &str_path,
                                size_t n_max_size, size_t n_max_files);
    // Builds the logger from the sinks appended so far; every record is
    // flushed at once, so nothing is lost when the process dies.
    void setupLogger();
    // Null before setupLogger and after shutdownLogger.
    std::shared_ptr<spdlog::logger> logger() const;
    // Flushes and releases the logger and its sinks; a later setup starts anew.
    void shutdownLogger();

  private:
    std::string str_name_;
    mutable std::mutex m_lock;
    std::vector<spdlog::sink_ptr> vec_sinks_;
    std::shared_ptr<spdlog::logger> p_logger_;
};

class SpdlogApplication : public SpdlogBase {
  public:
    // Named after the program.
    static SpdlogApplication &instance();

  private:
    SpdlogApplication();
};

}  // namespace KR
