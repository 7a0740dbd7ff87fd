#pragma once

// The one exception guard of the package classes: every public operation that can throw (a
// refused argument, an allocation failure) runs its body through it, so that no exception leaves
// the library; it becomes the operation's failure result and one log line.

#include <exception>
#include <stdexcept>
#include <typeinfo>
#include <utility>

#include "check.hpp"

namespace quil {
namespace pkg {
namespace detail {

// Logs an exception stopped at a package class boundary; never throws itself.
// A plain std::logic_error (what the setters raise) is a refused argument; anything else stopped the operation.
inline void log_stopped(const char* func, int line, const char* what, bool refused = false) noexcept {
    try {
        ::quil::logger::get_instance()->log(::spdlog::source_loc{}, ::spdlog::level::err,
                                             "[{}][{}][{}]: {} {}: {}", "package", func, line, func,
                                             refused ? "refused" : "stopped by exception", what);
    } catch (...) {
    }
}

// Runs `body` and returns its result, or `fallback` after a log line when it throws.
template <class Result, class Body>
Result no_throw(const char* func, int line, Result fallback, Body&& body) noexcept {
    try {
        return std::forward<Body>(body)();
    } catch (const std::exception& e) {
        log_stopped(func, line, e.what(), typeid(e) == typeid(std::logic_error));
    } catch (...) {
        log_stopped(func, line, "unknown exception");
    }
    return fallback;
}

// Runs `body`; false after a log line when it throws.
template <class Body>
bool no_throw_done(const char* func, int line, Body&& body) noexcept {
    try {
        std::forward<Body>(body)();
        return true;
    } catch (const std::exception& e) {
        log_stopped(func, line, e.what(), typeid(e) == typeid(std::logic_error));
    } catch (...) {
        log_stopped(func, line, "unknown exception");
    }
    return false;
}

}  // namespace detail
}  // namespace pkg
}  // namespace quil

// `fallback` when the body throws; the log line names the calling operation.
#define PKG_NO_THROW(fallback, ...) ::quil::pkg::detail::no_throw(__func__, __LINE__, fallback, __VA_ARGS__)
#define PKG_NO_THROW_DONE(...) ::quil::pkg::detail::no_throw_done(__func__, __LINE__, __VA_ARGS__)
// `return PKG_GUARDED([&] { ... });` in a setter that returns bool.
#define PKG_GUARDED(...) PKG_NO_THROW_DONE(__VA_ARGS__)

// Body of the encode override of a request class: a request on which a builder failed is never
// sent half-built; otherwise the frame comes from the root's encode.
#define PKG_ENCODE_BUILT(ROOT, FAILED, FRAME_HEAD, SIZE)                                              \
    (SIZE) = 0;                                                                                       \
    if (FAILED) {                                                                                     \
        PKG_LOG("encode package fail, an earlier call on the request failed");                        \
        return nullptr;                                                                               \
    }                                                                                                 \
    return PKG_NO_THROW(static_cast<const uint8_t*>(nullptr), [&] { return ROOT::encode(FRAME_HEAD, SIZE); })
