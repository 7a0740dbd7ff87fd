#pragma once

// The engine request exchange: one engine request on the calling thread's current context, its
// reply decoded and checked; and the request functions, one per engine API id.

#include <cstdint>
#include <memory>

#include "quil_rt_engine_type.h"
#include "rt_util.hpp"
#include "runtime/engine.hpp"

namespace quil::rt::engine {

namespace eng = quil::pkg::runtime::engine;
using request_t = quil::pkg::host::engine_request;
using response_t = quil::pkg::host::engine_response;

constexpr const char* TAG = "engine";

// The calling thread's current context, its default stream and the stream's ids.
quilError current_environment(quilrtStream* stream, quilrtEnvironment* environment);

// One exchange of the recorded request: 0 when the reply came within `timeout_ms` (negative: no
// bound), decoded with what its API id needs, and carries status 0.
quilError invoke(const request_t& request, const response_t& response, quilrtStream stream,
                 const quilrtEnvironment& env, int32_t timeout_ms);

// The request functions: environment, request, exchange with the configured time-out, and on
// success the reply's values in the out-parameters (left alone on failure).
quilError init_npu(uint32_t npu);
quilError final_npu();
quilError get_npu_type(uint32_t* npu);
quilError load(const void* address, uint64_t size, uint64_t* handle);
// The compiler version in the calling thread's version buffer, or null.
const char* get_version(uint64_t handle);
quilError get_type(uint64_t handle, uint32_t* type);
quilError get_usage(uint64_t handle, uint64_t* sys_size, uint64_t* cmm_size);
quilError unload(uint64_t handle);
quilError create_context(uint64_t handle, uint64_t* context);
// On success a new IO-info object in `*info`, owned by the caller.
quilError get_info(uint64_t handle, quilrtEngineIOInfo* info);
quilError execute(uint64_t handle, uint64_t context, uint32_t group, const eng::desc& io);
quilError set_affinity(uint64_t handle, uint32_t mask);
quilError get_affinity(uint64_t handle, uint32_t* mask);

// Argument check failures, logged under the exported function's name.
quilError null_pointer(const char* func, const char* name, quilError code = QUIL_ERR_ENGINE_NULL_POINTER);
quilError invalid_model_id(const char* func, uint64_t id);
quilError invalid_context_id(const char* func, uint64_t id);
// "Invalid what(value)." under `func`; gives `code`.
template <typename V>
quilError invalid_value(const char* func, const char* what, const V& value, quilError code = QUIL_ERR_ENGINE_ILLEGAL_PARAM) {
    RT_LOG_AT(spdlog::level::err, TAG, func, "Invalid {}({}).", what, value);
    return code;
}

// Runs an exported engine call's body after its start line; the body is given the call's name for
// its log lines. No exception leaves: one that would gives `failed`.
template <typename R, typename F>
R exported(const char* func, R failed, F&& body) noexcept {
    return guarded<R>(func, failed, failed, [&]() -> R {
        RT_LOG_AT(spdlog::level::debug, TAG, func, "Start...");
        return body(func);
    });
}
template <typename F>
quilError exported(const char* func, F&& body) noexcept {
    return exported<quilError>(func, QUIL_ERR_ENGINE_EXECUTE_FAIL, std::forward<F>(body));
}

}  // namespace quil::rt::engine
