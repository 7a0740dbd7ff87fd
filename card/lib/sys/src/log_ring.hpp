// The log ring of target 1: callers copy their lines in, the console thread drains them to
// standard error in chunks.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

namespace zv::sys {

class log_ring {
public:
    static constexpr uint32_t default_size = 4096;

    // The size from "zv_syslog_buffer_size" (decimal); 4096 when unset or not a power of two.
    static uint32_t size_from_env();
    // Milliseconds of a monotonic clock; the loss warnings are spaced by it.
    using clock_fn = int64_t (*)();
    // Null when the buffer cannot be allocated (with the library's message). `clock` defaults to
    // CLOCK_MONOTONIC.
    static std::unique_ptr<log_ring> create(uint32_t size, clock_fn clock = nullptr);
    ~log_ring();
    log_ring(const log_ring&) = delete;
    log_ring& operator=(const log_ring&) = delete;

    // Copies what fits (nothing already queued is overwritten), warns about the rest at most once
    // per 500 ms and wakes the reader; the count copied.
    uint32_t write(const char* data, uint32_t len);
    // Takes up to `cap` bytes; the count taken.
    uint32_t read(char* dst, uint32_t cap);
    uint32_t size() const { return m_size; }
    uint32_t used() const;

    // Sleeps until bytes are queued or `stop` returns true (checked under the wake lock).
    template <typename Pred>
    void wait(Pred stop) {
        std::unique_lock<std::mutex> lock(m_wake_mtx);
        m_wake.wait(lock, [&] { return stop() || used() > 0; });
    }
    void wake();

private:
    log_ring(char* buffer, uint32_t size, clock_fn clock);

    char* const m_buffer;
    const uint32_t m_size;
    const uint32_t m_mask;
    const clock_fn m_clock;
    mutable std::mutex m_data_mtx;  // guards m_in, m_out, the copies and m_last_warn_ms
    uint32_t m_in = 0;              // bytes ever written
    uint32_t m_out = 0;             // bytes ever read
    int64_t m_last_warn_ms;
    std::mutex m_wake_mtx;  // carries m_wake only
    std::condition_variable m_wake;
};

}  // namespace zv::sys
