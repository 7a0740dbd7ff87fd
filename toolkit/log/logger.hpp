#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <spdlog/spdlog.h>

namespace quil {

// The one asynchronous logger of a process ("quil_logger"): a colour console sink (warn and up)
// and a rotating file sink (everything, see owned_file_sink.hpp), on a thread pool of its own.
// It lives until the process is gone (nothing destroys it, so it can be used during exit) and
// writes out its queue at exit and quick_exit.
class logger {
public:
    static constexpr const char* default_path = "/tmp/quil/quil_logs.txt";
    static constexpr std::size_t default_max_size = 0x500000;
    static constexpr std::size_t default_max_files = 5;

    // The first call decides path, file size and file count; later calls return the same logger.
    // A refused or unusable file (see owned_file_sink.hpp) leaves the console alone, with one
    // line on standard error.
    static spdlog::logger* get_instance(const std::string& path, std::size_t max_size = default_max_size,
                                        std::size_t max_files = default_max_files);
    // The same with the defaults; what every log line calls, so it builds nothing once the
    // logger exists.
    static spdlog::logger* get_instance();

    // Flush every registered logger every `seconds`; 0 stops periodic flushing.
    static void flush_every(uint32_t seconds);

    // Writes out every line logged before the call and flushes the sinks, for a process that
    // is about to _exit. False when that did not happen within `timeout_ms` (other threads keep
    // logging) or the logger was made by another copy of this library; the flush then is only
    // requested.
    static bool flush_wait(int timeout_ms);

    // System log level (0 trace .. 6 off) to logger level; anything else is warn.
    static spdlog::level::level_enum get_level(int32_t level);

private:
    static logger* instance(const char* path, std::size_t max_size, std::size_t max_files);
    logger(const std::string& path, std::size_t max_size, std::size_t max_files);
    ~logger() = default;  // never run
    logger(const logger&) = delete;
    logger& operator=(const logger&) = delete;

    std::shared_ptr<spdlog::logger> m_logger;
};

}  // namespace quil

// One log line: "[tag][function][line]: message", with the function's name given (for lines
// written on behalf of another function). The level is tested before anything is formatted.
#define QUIL_LOG_AT(level, tag, func, fmt_text, ...)                                              \
    do {                                                                                          \
        ::spdlog::logger* quil_log_target_ = ::quil::logger::get_instance();                      \
        if (quil_log_target_->should_log(level))                                                  \
            quil_log_target_->log(::spdlog::source_loc{}, level, "[{}][{}][{}]: " fmt_text, tag,  \
                                  func, __LINE__, ##__VA_ARGS__);                                 \
    } while (0)
// The same for the calling function.
#define QUIL_LOG(level, tag, fmt_text, ...) QUIL_LOG_AT(level, tag, __func__, fmt_text, ##__VA_ARGS__)
