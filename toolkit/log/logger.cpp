#include "logger.hpp"

#include "owned_file_sink.hpp"

#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <mutex>

#include <spdlog/async.h>
#include <spdlog/details/thread_pool.h>
#include <spdlog/sinks/stdout_color_sinks.h>

namespace quil {

namespace {

constexpr const char* logger_name = "quil_logger";
constexpr const char* line_pattern = "[%Y-%m-%d %H:%M:%S.%e][%t][%L]%v";
constexpr std::size_t queue_slots = 8192;

// The logger's own worker pool. It is deliberately not spdlog's global pool, so that other code
// in the process that set up a global pool keeps it.
std::shared_ptr<spdlog::details::thread_pool> make_pool() {
    return std::make_shared<spdlog::details::thread_pool>(
        queue_slots, 1, [] { pthread_setname_np(pthread_self(), logger_name); }, [] {});
}

// The worker pool of the logger this copy made; null while it made none. Never destroyed, as the
// logger itself: threads and destructors may log until the process is gone.
std::shared_ptr<spdlog::details::thread_pool>& own_pool() {
    static auto* pool = new std::shared_ptr<spdlog::details::thread_pool>();
    return *pool;
}

// At exit (normal or quick): what was logged until then reaches the file. Registered once the
// logger exists, so it runs after the exit-time teardown of everything built later.
void flush_at_exit() { (void)logger::flush_wait(1000); }

}  // namespace

logger::logger(const std::string& path, std::size_t max_size, std::size_t max_files) {
    m_logger = spdlog::get(logger_name);
    if (m_logger)
        return;  // another module of the process made it: take it over unchanged

    std::shared_ptr<spdlog::details::thread_pool> pool = make_pool();
    auto console = std::make_shared<spdlog::sinks::stdout_color_sink_mt>(spdlog::color_mode::automatic);
    console->set_level(spdlog::level::warn);
    console->set_pattern(line_pattern);

    std::string reason;
    std::shared_ptr<owned_file_sink> file = owned_file_sink::create(path, max_size, max_files, reason);
    if (file) {
        file->set_level(spdlog::level::trace);
        file->set_pattern(line_pattern);
        m_logger = std::make_shared<spdlog::async_logger>(logger_name, spdlog::sinks_init_list{console, file}, pool,
                                                          spdlog::async_overflow_policy::overrun_oldest);
    } else {
        std::fprintf(stderr, "file sink initialization failed: %s; logging to the console only\n", reason.c_str());
        m_logger = std::make_shared<spdlog::async_logger>(logger_name, spdlog::sinks_init_list{console}, pool,
                                                          spdlog::async_overflow_policy::overrun_oldest);
    }
    try {
        spdlog::register_logger(m_logger);
    } catch (const spdlog::spdlog_ex&) {
        // another module registered it meanwhile: use that one, as step 1 would have
        if (auto registered = spdlog::get(logger_name)) {
            m_logger = registered;
            return;
        }
    }
    m_logger->set_level(spdlog::level::debug);
    m_logger->flush_on(spdlog::level::err);
    own_pool() = std::move(pool);
    std::atexit(flush_at_exit);
    std::at_quick_exit(flush_at_exit);
}

logger* logger::instance(const char* path, std::size_t max_size, std::size_t max_files) {
    // Never destroyed: a thread, a signal thread or a static destructor may log while the process
    // exits, after every destructor of this copy's statics ran.
    static logger* one = new logger(path, max_size, max_files);
    return one;
}

spdlog::logger* logger::get_instance(const std::string& path, std::size_t max_size, std::size_t max_files) {
    return instance(path.c_str(), max_size, max_files)->m_logger.get();
}

spdlog::logger* logger::get_instance() {
    return instance(default_path, default_max_size, default_max_files)->m_logger.get();
}

void logger::flush_every(uint32_t seconds) { spdlog::flush_every(std::chrono::seconds(seconds)); }

bool logger::flush_wait(int timeout_ms) {
    spdlog::logger* log = get_instance();
    log->flush();
    std::shared_ptr<spdlog::details::thread_pool> pool = own_pool();
    if (!pool)
        return false;  // another copy's logger: its pool is not known here
    // One worker takes the queue in order: once it is empty, every earlier line has been written
    // to the sinks and the flush just posted has been taken.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (pool->queue_size() > 0) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The flush may still be under way on the worker: flush here as well (each sink locks).
    for (auto& sink : log->sinks()) sink->flush();
    return true;
}

spdlog::level::level_enum logger::get_level(int32_t level) {
    if (level < 0 || level > 6)
        return spdlog::level::warn;
    return static_cast<spdlog::level::level_enum>(level);
}

}  // namespace quil
