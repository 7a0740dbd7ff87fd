// The nine exported functions: each runs its ppl_core method through one guard.
#include <exception>

#include "log.hpp"
#include "ppl_core.hpp"

// Keeps a function visible to users of the shared library even when the build hides symbols by
// default.
#define QUIL_PPL_EXPORT __attribute__((visibility("default")))

namespace {

constexpr const char* k_tag = "ppl-core";

// No exception leaves the library: one becomes a log line and the library's internal code.
template <typename F>
int32_t guarded(const char* func, F&& body) {
    // The body's own result is returned unchanged; only a throw leads past the handlers to the
    // last line.
    try {
        return body();
    } catch (const std::exception& e) {
        // The caller's name is passed on so that the log line names the operation and not this
        // helper.
        QUIL_LOG_AT(::spdlog::level::err, k_tag, func, "exception: {}", e.what());
    } catch (...) {
        QUIL_LOG_AT(::spdlog::level::err, k_tag, func, "unknown exception");
    }
    // Reached only after one of the handlers has logged.
    return quil::ppl::k_internal;
}

quil::ppl::ppl_core& core() { return quil::ppl::core(); }

}  // namespace

QUIL_PPL_EXPORT int32_t quil_ppl_init(quil_ppl_init_param* param) {
    // core() is called inside the lambda, so a throw while the singleton is first built is caught
    // as well. Capturing by reference holds because guarded() runs the body before it returns. The
    // functions below follow the same pattern.
    return guarded("init", [&] { return core().init(param); });
}
QUIL_PPL_EXPORT int32_t quil_ppl_deinit() {
    return guarded("deinit", [&] { return core().deinit(); });
}
QUIL_PPL_EXPORT int32_t quil_ppl_create(void** handle, const quil_ppl_param* param) {
    return guarded("create", [&] { return core().create(handle, param); });
}
QUIL_PPL_EXPORT int32_t quil_ppl_start(void* handle) {
    return guarded("start", [&] { return core().start(handle); });
}
QUIL_PPL_EXPORT int32_t quil_ppl_stop(void* handle) {
    return guarded("stop", [&] { return core().stop(handle); });
}
QUIL_PPL_EXPORT int32_t quil_ppl_send_stream(void* handle, const quil_ppl_input_stream* stream, int32_t timeout) {
    return guarded("send_stream", [&] { return core().send_stream(handle, stream, timeout); });
}
QUIL_PPL_EXPORT int32_t quil_ppl_destroy(void* handle) {
    return guarded("destroy", [&] { return core().destroy(handle); });
}
QUIL_PPL_EXPORT int32_t quil_ppl_get_attr(void* handle, const char* name, void* value) {
    return guarded("get_attr", [&] { return core().get_attr(handle, name, value); });
}
QUIL_PPL_EXPORT int32_t quil_ppl_set_attr(void* handle, const char* name, const void* value) {
    return guarded("set_attr", [&] { return core().set_attr(handle, name, value); });
}
