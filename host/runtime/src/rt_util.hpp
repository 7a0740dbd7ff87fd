#pragma once

// Helpers shared by the runtime's parts: the log line, the C-boundary guard, kernel ids.

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <exception>
#include <new>

#include "logger.hpp"
#include "quil_rt_type.h"

#define RT_LOG_E(tag, ...) QUIL_LOG(::spdlog::level::err, tag, __VA_ARGS__)
#define RT_LOG_W(tag, ...) QUIL_LOG(::spdlog::level::warn, tag, __VA_ARGS__)
#define RT_LOG_I(tag, ...) QUIL_LOG(::spdlog::level::info, tag, __VA_ARGS__)
#define RT_LOG_D(tag, ...) QUIL_LOG(::spdlog::level::debug, tag, __VA_ARGS__)
#define RT_LOG_C(tag, ...) QUIL_LOG(::spdlog::level::critical, tag, __VA_ARGS__)

namespace quil::rt {

inline uint32_t kernel_tid() { return static_cast<uint32_t>(::syscall(SYS_gettid)); }

// Runs an exported function's body; no exception leaves: allocation failures give `no_memory`,
// everything else `failed`.
template <typename F>
quilError guarded(const char* func, quilError failed, quilError no_memory, F&& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        try {
            RT_LOG_E("runtime", "{}: out of memory", func);
        } catch (...) {
        }
        return no_memory;
    } catch (const std::exception& e) {
        try {
            RT_LOG_E("runtime", "{}: {}", func, e.what());
        } catch (...) {
        }
        return failed;
    } catch (...) {
        return failed;
    }
}

}  // namespace quil::rt
