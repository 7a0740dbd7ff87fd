#pragma once

// A flush of the process logger that returns once every line logged before it is in the file:
// the logger flushes on its own thread, so a flush request alone may still be queued when the
// process ends. A barrier sink, added last, reports when the flush has reached it.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

namespace quil {
namespace worker {

class flush_barrier : public spdlog::sinks::base_sink<std::mutex> {
public:
    // Adds the barrier to `logger`; call before other threads log.
    static std::shared_ptr<flush_barrier> attach(spdlog::logger* logger) {
        auto b = std::make_shared<flush_barrier>();
        logger->sinks().push_back(b);
        return b;
    }

    // Flushes `logger` and waits up to `timeout_ms` for the flush to pass every sink.
    bool flush(spdlog::logger* logger, int timeout_ms) {
        uint64_t seen;
        {
            std::lock_guard<std::mutex> lock(m_count_mutex);
            seen = m_flushes;
        }
        logger->flush();
        std::unique_lock<std::mutex> lock(m_count_mutex);
        return m_cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return m_flushes != seen; });
    }

protected:
    void sink_it_(const spdlog::details::log_msg&) override {}
    void flush_() override {
        std::lock_guard<std::mutex> lock(m_count_mutex);
        ++m_flushes;
        m_cv.notify_all();
    }

private:
    std::mutex m_count_mutex;  // guards m_flushes
    std::condition_variable m_cv;
    uint64_t m_flushes = 0;
};

}  // namespace worker
}  // namespace quil
