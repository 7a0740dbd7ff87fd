#pragma once

// Helpers shared by the transport tests: a sink that captures log lines, deterministic test
// patterns, and the table of package sizes every backend runs.

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <spdlog/sinks/base_sink.h>

#include "logger.hpp"

namespace comm_test {

// Package sizes across the message/DMA boundary (1023/1024/1025) and the DMA chunk edges of
// a 1 MiB buffer (the smallest the transport takes, so chunking really happens).
constexpr size_t MiB = 1024 * 1024;
inline const std::vector<size_t>& package_sizes() {
    static const std::vector<size_t> sizes = {4,       24,      1000,    1023,        1024,         1025,
                                              4096,    MiB - 1, MiB,     MiB + 1,     2 * MiB + MiB / 2,
                                              3 * MiB, 5 * MiB + 7};
    return sizes;
}

// Deterministic bytes that depend on `seed` and their offset.
inline std::vector<uint8_t> pattern(size_t size, uint32_t seed) {
    std::vector<uint8_t> v(size);
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; ++i) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        v[i] = static_cast<uint8_t>(x);
    }
    return v;
}

// A package: `pattern` whose first four bytes (the id a transfer is announced with, the frame
// head's type) are `type`, and whose seq_num (bytes 4-11) is the seed, when it is long enough.
inline std::vector<uint8_t> package(size_t size, uint32_t seed, uint32_t type = 0x00000100) {
    std::vector<uint8_t> v = pattern(size, seed);
    if (size >= 4)
        std::memcpy(v.data(), &type, 4);
    if (size >= 12) {
        const uint64_t seq = seed;
        std::memcpy(v.data() + 4, &seq, 8);
    }
    return v;
}

class capture_sink : public spdlog::sinks::base_sink<std::mutex> {
public:
    bool wait_for(const std::string& needle, int timeout_ms) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        do {
            quil::logger::get_instance()->flush();
            if (count(needle) > 0)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        } while (std::chrono::steady_clock::now() < deadline);
        return false;
    }
    size_t count(const std::string& needle) {
        std::lock_guard<std::mutex> lock(mutex_);
        size_t n = 0;
        for (const auto& line : m_lines)
            n += line.find(needle) != std::string::npos;
        return n;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        m_lines.clear();
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override { m_lines.emplace_back(msg.payload.data(), msg.payload.size()); }
    void flush_() override {}

private:
    std::vector<std::string> m_lines;
};

// The process logger's capture, attached on first use.
inline std::shared_ptr<capture_sink> log_capture() {
    static std::shared_ptr<capture_sink> sink = [] {
        auto s = std::make_shared<capture_sink>();
        quil::logger::get_instance()->sinks().push_back(s);
        return s;
    }();
    return sink;
}

}  // namespace comm_test
