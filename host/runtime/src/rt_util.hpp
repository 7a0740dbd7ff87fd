#pragma once

// Helpers shared by the runtime's parts: the log line, the C-boundary guard, kernel ids.

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <exception>
#include <new>

#include "logger.hpp"
#include "quil_rt_type.h"

namespace quil::rt {

// The exported function running on this thread (set by `guarded`), named in log lines written
// from the lambdas of its body instead of "operator()".
inline const char*& current_export() {
    thread_local const char* name = nullptr;
    return name;
}
inline const char* log_function(const char* func) {
    const char* exported = current_export();
    return exported != nullptr && std::strcmp(func, "operator()") == 0 ? exported : func;
}

}  // namespace quil::rt

// One log line: "[tag][function][line]: message", as QUIL_LOG.
#define RT_LOG(level, tag, fmt_text, ...) \
    QUIL_LOG_AT(level, tag, ::quil::rt::log_function(__func__), fmt_text, ##__VA_ARGS__)
// The same with the function's name given.
#define RT_LOG_AT QUIL_LOG_AT
#define RT_LOG_E(tag, ...) RT_LOG(::spdlog::level::err, tag, __VA_ARGS__)
#define RT_LOG_W(tag, ...) RT_LOG(::spdlog::level::warn, tag, __VA_ARGS__)
#define RT_LOG_I(tag, ...) RT_LOG(::spdlog::level::info, tag, __VA_ARGS__)
#define RT_LOG_D(tag, ...) RT_LOG(::spdlog::level::debug, tag, __VA_ARGS__)
#define RT_LOG_C(tag, ...) RT_LOG(::spdlog::level::critical, tag, __VA_ARGS__)

namespace quil::rt {

inline uint32_t kernel_tid() { return static_cast<uint32_t>(::syscall(SYS_gettid)); }

// The number a C caller passed for an enum parameter, read without loading it as the enum (a
// value outside the enum's range is no valid enum value in C++).
template <typename E>
uint32_t enum_number(const E& value) {
    static_assert(sizeof(E) == sizeof(uint32_t), "the C API's enums are 32 bits wide");
    uint32_t raw = 0;
    std::memcpy(&raw, &value, sizeof raw);
    return raw;
}

// Runs an exported function's body; no exception leaves: allocation failures give `no_memory`,
// everything else `failed`. `R` is the function's result: a quilError, or a value that stands in
// for one (a count, a pointer).
template <typename R, typename F>
R guarded(const char* func, R failed, R no_memory, F&& body) noexcept {
    struct named {
        const char* saved = current_export();
        explicit named(const char* f) { current_export() = f; }
        ~named() { current_export() = saved; }
    } scope(func);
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
