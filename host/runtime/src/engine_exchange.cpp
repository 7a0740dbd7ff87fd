/*
 * Turns each engine operation into one request and reply exchanged over the calling thread's
 * current stream. The request() helpers fetch the environment, let one lambda record the call in a
 * request_t, pass it to invoke() and let a second lambda copy results out of the response_t.
 * invoke() supplies the failure handlers and turns a nonzero engine status into an error code. The
 * wrappers below differ in little more than those two lambdas, and their output pointers must not
 * be null.
 */
#include "engine_exchange.hpp"

#include <cstring>
#include <memory>

#include "engine_objects.hpp"
#include "exchange.hpp"
#include "quil_rt_type_internal.h"

namespace quil::rt::engine {
namespace {

// Takes a void pointer because the failure handlers in invoke() receive one; it must point to a
// request_t.
int api_of(const void* request) { return static_cast<int>(static_cast<const request_t*>(request)->get_api()); }

// The environment, `build` recording the request, the exchange, then `read` of the reply.
template <typename Build, typename Read>
quilError request(Build&& build, Read&& read) {
    quilrtStream stream = nullptr;
    quilrtEnvironment env{};
    // Without a current environment nothing is built or sent, and the error goes back unchanged.
    quilError rc = current_environment(&stream, &env);
    if (rc != 0)
        return rc;
    request_t req;
    response_t rsp;
    build(req);
    rc = invoke(req, rsp, stream, env, quilrtConfigGetEngineTimeout());
    // Results are read only after success, so on an error the caller's outputs keep their old
    // values. Both lambdas run before this function returns, which is why they may capture locals
    // by reference.
    if (rc == 0)
        read(rsp);
    return rc;
}

// For calls whose reply carries nothing but a status.
template <typename Build>
quilError request(Build&& build) {
    return request(std::forward<Build>(build), [](const response_t&) {});
}

}  // namespace

quilError current_environment(quilrtStream* stream, quilrtEnvironment* environment) {
    return get_runtime_environment(stream, environment);
}

quilError invoke(const request_t& request, const response_t& response, quilrtStream stream,
                 const quilrtEnvironment& env, int32_t timeout_ms) {
    // Set before the exchange, which is where the request gets encoded.
    request.set_env(cached_environment());
    const auto api = static_cast<uint32_t>(request.get_api());
    // Built once and shared by all calls, so the handlers must capture nothing from a single call;
    // they take the api number from the request pointer they are given. The decode handler reads
    // it from the request as well, not from the response.
    static const exchange_failures failures{
        QUIL_ERR_ENGINE_ENCODE, QUIL_ERR_ENGINE_DECODE,
        [](const void* r) { RT_LOG_AT(spdlog::level::err, TAG, "invoke", "Encode api({}) failed.", api_of(r)); },
        [](const void* r) {
            RT_LOG_AT(spdlog::level::err, TAG, "invoke", "Decode api({}) response failed.", api_of(r));
        }};
    return exchange(request, response, stream, env, quil::pkg::runtime_type(2, api), timeout_ms, 0, failures,
                    [&]() -> quilError {
                        // Read inside the callback because the response is still empty when
                        // invoke() is entered. An engine status of 7 appears as 7 in the log, but
                        // the caller gets QUIL_ERR_ENGINE_EXECUTE_FAIL.
                        const int status = response.get_status();
                        if (status == 0)
                            return 0;
                        RT_LOG_AT(spdlog::level::err, TAG, "invoke", "Request api({}) return failed({}).", api,
                                  status);
                        return QUIL_ERR_ENGINE_EXECUTE_FAIL;
                    });
}

quilError init_npu(uint32_t npu) {
    // Only the low 8 bits of npu are sent, so 0x102 would arrive as 2.
    return request([&](const request_t& r) { r.init_npu(static_cast<eng::NPU>(static_cast<uint8_t>(npu))); });
}

quilError final_npu() {
    return request([](const request_t& r) { r.final_npu(); });
}

quilError get_npu_type(uint32_t* npu) {
    return request([](const request_t& r) { r.get_npu_type(); },
                   [&](const response_t& r) { *npu = static_cast<uint32_t>(r.get_param_npu_type()); });
}

quilError load(const void* address, uint64_t size, uint64_t* handle) {
    return request([&](const request_t& r) { r.load(address, size); },
                   [&](const response_t& r) { *handle = r.get_param_handle(); });
}

// Returns null on failure. The text lives in a buffer of the calling thread, so the next
// successful call on that thread overwrites it, and it must be copied to be kept or handed to
// another thread.
const char* get_version(uint64_t handle) {
    thread_local char version[256];
    bool got = false;
    const quilError rc = request([&](const request_t& r) { r.get_version(handle); },
                                 [&](const response_t& r) {
                                     const std::string text = r.get_param_model_version();
                                     // One byte is kept for the terminator: a version of 300
                                     // characters is cut to 255 with the zero at index 255, and
                                     // one of 10 characters has it at index 10.
                                     const size_t n = text.size() < sizeof version - 1 ? text.size() : sizeof version - 1;
                                     std::memcpy(version, text.data(), n);
                                     version[n] = '\0';
                                     got = true;
                                 });
    return rc == 0 && got ? version : nullptr;
}

quilError get_type(uint64_t handle, uint32_t* type) {
    return request([&](const request_t& r) { r.get_type(handle); },
                   [&](const response_t& r) { *type = static_cast<uint32_t>(r.get_param_model_type()); });
}

quilError get_usage(uint64_t handle, uint64_t* sys_size, uint64_t* cmm_size) {
    return request([&](const request_t& r) { r.get_usage(handle); },
                   [&](const response_t& r) {
                       *sys_size = r.get_param_sys_usage();
                       *cmm_size = r.get_param_cmm_usage();
                   });
}

quilError unload(uint64_t handle) {
    return request([&](const request_t& r) { r.unload(handle); });
}

quilError create_context(uint64_t handle, uint64_t* context) {
    return request([&](const request_t& r) { r.create_context(handle); },
                   [&](const response_t& r) { *context = r.get_param_context(); });
}

// The metadata from the reply is moved to a shared object and registered in io_info_table; the
// caller receives what the table returns for it, not the metadata itself.
quilError get_info(uint64_t handle, quilrtEngineIOInfo* info) {
    return request([&](const request_t& r) { r.get_info(handle); },
                   [&](const response_t& r) {
                       *info = io_info_table::get().add(std::make_shared<eng::meta>(r.get_param_meta()));
                   });
}

// The log line is written while the request is being built, so it appears only if the environment
// was found, and before anything is sent.
quilError execute(uint64_t handle, uint64_t context, uint32_t group, const eng::desc& io) {
    return request([&](const request_t& r) {
        RT_LOG_AT(spdlog::level::debug, TAG, "execute", "io batch: {}, input: {}, output: {}.", io.batch,
                  io.inputs.size(), io.outputs.size());
        r.run(handle, context, group, io);
    });
}

quilError set_affinity(uint64_t handle, uint32_t mask) {
    return request([&](const request_t& r) { r.set_affinity(handle, mask); });
}

quilError get_affinity(uint64_t handle, uint32_t* mask) {
    return request([&](const request_t& r) { r.get_affinity(handle); },
                   [&](const response_t& r) { *mask = r.get_param_affinity(); });
}

// Logs under the name of the calling function and hands the code back, so a caller can report and
// return in one statement.
quilError null_pointer(const char* func, const char* name, quilError code) {
    RT_LOG_AT(spdlog::level::err, TAG, func, "Null pointer({}).", name);
    return code;
}

// The id is only reported here; deciding that it is invalid is up to the caller.
quilError invalid_model_id(const char* func, uint64_t id) {
    RT_LOG_AT(spdlog::level::err, TAG, func, "Invalid model id({}).", id);
    return QUIL_ERR_ENGINE_ILLEGAL_PARAM;
}

quilError invalid_context_id(const char* func, uint64_t id) {
    RT_LOG_AT(spdlog::level::err, TAG, func, "Invalid context id({}).", id);
    return QUIL_ERR_ENGINE_ILLEGAL_PARAM;
}

}  // namespace quil::rt::engine
