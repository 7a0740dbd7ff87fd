#include "log_ring.hpp"

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace zv::sys {

namespace {

constexpr int64_t warn_period_ms = 500;

int64_t now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

bool power_of_two(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

}  // namespace

uint32_t log_ring::size_from_env() {
    const char* text = std::getenv("zv_syslog_buffer_size");
    if (!text) return default_size;
    unsigned long v = std::strtoul(text, nullptr, 10);
    uint32_t size = v > UINT32_MAX ? 0 : static_cast<uint32_t>(v);
    if (!power_of_two(size)) {
        std::printf("[WARNING][ZV_SYS_LOG]: buffer size:%u is not power of 2, use defualt size:%u\n", size,
                    default_size);
        return default_size;
    }
    return size;
}

std::unique_ptr<log_ring> log_ring::create(uint32_t size, clock_fn clock) {
    if (!power_of_two(size)) size = default_size;
    char* buffer = static_cast<char*>(std::malloc(size));
    if (!buffer) {
        std::printf("[error][ZV_SYS_LOG] %s(%d): failed to malloc ring buffer\n", "zv_ring_buffer_init", __LINE__);
        return nullptr;
    }
    return std::unique_ptr<log_ring>(new (std::nothrow) log_ring(buffer, size, clock ? clock : now_ms));
}

log_ring::log_ring(char* buffer, uint32_t size, clock_fn clock)
    : m_buffer(buffer), m_size(size), m_mask(size - 1), m_clock(clock), m_last_warn_ms(clock()) {}

log_ring::~log_ring() { std::free(m_buffer); }

uint32_t log_ring::used() const {
    std::lock_guard<std::mutex> lock(m_data_mtx);
    return m_in - m_out;
}

uint32_t log_ring::write(const char* data, uint32_t len) {
    if (!data || len == 0) return 0;
    uint32_t copied;
    {
        std::lock_guard<std::mutex> lock(m_data_mtx);
        uint32_t free_bytes = m_size - (m_in - m_out);
        if (free_bytes < len) {
            int64_t now = m_clock();
            int64_t passed = now - m_last_warn_ms;
            if (passed >= warn_period_ms) {
                std::printf("[WARNING] [ZV_SYS_LOG] possible lost %d byte(s) of data tm_pass:%ums\n",
                            static_cast<int>(len - free_bytes), static_cast<unsigned>(passed));
                m_last_warn_ms = now;
            }
        }
        copied = len < free_bytes ? len : free_bytes;
        uint32_t at = m_in & m_mask;
        uint32_t first = copied < m_size - at ? copied : m_size - at;
        std::memcpy(m_buffer + at, data, first);
        std::memcpy(m_buffer, data + first, copied - first);
        m_in += copied;
    }
    wake();
    return copied;
}

uint32_t log_ring::read(char* dst, uint32_t cap) {
    std::lock_guard<std::mutex> lock(m_data_mtx);
    uint32_t avail = m_in - m_out;
    if (avail == 0 || cap == 0) return 0;
    uint32_t n = cap < avail ? cap : avail;
    uint32_t at = m_out & m_mask;
    uint32_t first = n < m_size - at ? n : m_size - at;
    std::memcpy(dst, m_buffer + at, first);
    std::memcpy(dst + first, m_buffer, n - first);
    m_out += n;
    return n;
}

void log_ring::wake() {
    std::lock_guard<std::mutex> lock(m_wake_mtx);
    m_wake.notify_all();
}

}  // namespace zv::sys
