// Card control: the card side of contexts, and shell command lines on the card.

#include <string>

#include "exchange.hpp"
#include "runtime/control.hpp"

namespace quil::rt {
namespace {

constexpr const char* TAG = "control";
using quil::pkg::runtime::system::command;

using control_request = quil::pkg::host::control_request;

int cmd_of(const void* request) { return static_cast<int>(static_cast<const control_request*>(request)->get_cmd()); }

quilError invoke(const control_request& request, const quil::pkg::host::control_response& response,
                 quilrtStream stream, const quilrtEnvironment& env, int32_t timeout) {
    const auto module = static_cast<uint32_t>(request.get_module());
    const quil::pkg::environment current = request.get_env();
    if (current.pid == 0 || current.tid == 0)
        request.set_env(cached_environment());
    static const exchange_failures failures{
        QUIL_ERR_SYSCTRL_ENCODE, QUIL_ERR_SYSCTRL_DECODE,
        [](const void* r) { RT_LOG_E(TAG, "encode cmd {} fail", cmd_of(r)); },
        [](const void* r) { RT_LOG_E(TAG, "decode cmd {} fail", cmd_of(r)); }};
    return exchange(request, response, stream, env, quil::pkg::runtime_type(0, module), timeout, 0, failures, [&] {
        if (response.get_cmd() == request.get_cmd())
            return quilError{0};
        RT_LOG_E(TAG, "response cmd {} is not equal to request cmd {}", static_cast<int>(response.get_cmd()),
                 cmd_of(&request));
        return QUIL_ERR_SYSCTRL_UNEXPECT_RESPONSE;
    });
}

quilError context_request(const char* func, uint32_t context, bool create) {
    quilrtStream stream = nullptr;
    quilrtEnvironment env{};
    quilError rc = get_runtime_environment(&stream, &env);
    if (rc != 0)
        return rc;
    if (static_cast<uint32_t>(env.context) != context) {
        RT_LOG_AT(spdlog::level::err, TAG, func, "current runtime enviroment context id {} is not equal to {}",
                 env.context, context);
        return QUIL_ERR_SYSCTRL_CHECK;
    }
    quil::pkg::host::control_request request;
    quil::pkg::host::control_response response;
    const quil::pkg::environment fresh = fresh_environment();
    request.set_env(fresh);
    if (create)
        request.create_context(fresh.pid, fresh.tid, context);
    else
        request.destroy_context(fresh.pid, fresh.tid, context);
    rc = invoke(request, response, stream, env, -1);
    if (rc == 0)
        RT_LOG_I(TAG, "context({}) {}: host pid({}), tid({})<=====>slave pid({}), tid({})", context,
                 create ? "created" : "destroied", fresh.pid, fresh.tid, response.get_pid(), response.get_tid());
    return rc;
}

thread_local std::string t_shell_output;

}  // namespace
}  // namespace quil::rt

using quil::rt::guarded;

quilError quilrtControlCreateContext(u32 context) {
    return guarded(__func__, QUIL_ERR_SYSCTRL_EXECUTE_FAIL, QUIL_ERR_SYSCTRL_EXECUTE_FAIL,
                   [&] { return quil::rt::context_request("create_context", context, true); });
}

quilError quilrtControlDestroyContext(u32 context) {
    return guarded(__func__, QUIL_ERR_SYSCTRL_EXECUTE_FAIL, QUIL_ERR_SYSCTRL_EXECUTE_FAIL,
                   [&] { return quil::rt::context_request("destroy_context", context, false); });
}

quilError quilrtControlExecuteShellCmd(const char* cmd, const char* const* args, size_t argc, const char** output,
                                       s32 timeout) {
    return guarded(__func__, QUIL_ERR_SYSCTRL_EXECUTE_FAIL, QUIL_ERR_SYSCTRL_EXECUTE_FAIL, [&]() -> quilError {
        constexpr const char* TAG = "control";
        if (cmd == nullptr) {
            RT_LOG_E(TAG, "nil cmd");
            return QUIL_ERR_SYSCTRL_NULL_POINTER;
        }
        // the line the card runs is one argument of its shell, which has a bound: refused here, before
        // a package the card would have to refuse is sent at all
        const size_t line = quil::pkg::shell_line_length(cmd, args, args != nullptr ? argc : 0);
        if (line > quil::pkg::max_shell_line) {
            RT_LOG_E(TAG, "shell cmd line of {} bytes exceeds {} bytes", line, quil::pkg::max_shell_line);
            return QUIL_ERR_SYSCTRL_ILLEGAL_PARAM;
        }
        quilrtStream stream = nullptr;
        quilrtEnvironment env{};
        quilError rc = quil::rt::get_runtime_environment(&stream, &env);
        if (rc != 0)
            return rc;
        quil::pkg::host::control_request request;
        quil::pkg::host::control_response response;
        if (!request.set_shell_cmd(cmd, args, argc))
            return QUIL_ERR_SYSCTRL_NULL_POINTER;  // a null argument among `args`
        rc = quil::rt::invoke(request, response, stream, env, timeout);
        if (rc != 0)
            return rc;
        if (response.get_shell_cmd_status() != 0) {
            RT_LOG_E(TAG, "execute shell cmd {}  fail, status = {}", cmd, response.get_shell_cmd_status());
            return QUIL_ERR_SYSCTRL_EXECUTE_FAIL;
        }
        const std::string& text = response.get_shell_cmd_output();
        if (!text.empty() && output != nullptr) {
            RT_LOG_I(TAG, "{}", text);
            quil::rt::t_shell_output = text;
            *output = quil::rt::t_shell_output.c_str();
        }
        return 0;
    });
}
