#pragma once

// The request exchange shared by the runtime's own requests: environment, token, task, reply.

#include <sys/types.h>
#include <unistd.h>

#include <cstdint>

#include "package.hpp"
#include "quil_package.hpp"
#include "quil_rt_api.h"
#include "quil_rt_task.h"
#include "quil_token.h"
#include "res_guard.hpp"
#include "rt_util.hpp"
#include "task.hpp"

namespace quil::rt {

// The calling thread's current context, its default stream and the stream's ids.
quilError get_runtime_environment(quilrtStream* stream, quilrtEnvironment* environment);

// The process id (read once per process) and the calling thread's kernel id (once per thread).
quil::pkg::environment cached_environment();
// Both read now.
quil::pkg::environment fresh_environment();

inline quil::pkg::head make_head(uint32_t type, uint64_t seq_num, const quilrtEnvironment& env) {
    return quil::pkg::head{type, seq_num, static_cast<uint32_t>(env.device), static_cast<uint32_t>(env.context),
                           static_cast<uint32_t>(env.stream)};
}

// Runs one encoded package as a task on `stream` and, when a reply is expected, hands it to
// `on_reply(data, size)` -> quilError. The task is destroyed on every path.
template <typename F>
quilError run_task(quilrtStream stream, uint64_t seq_num, const void* data, size_t size, int32_t timeout,
                   bool need_response, int64_t flag, F&& on_reply) {
    quilrtTask task = nullptr;
    // sent on this thread when the stream is idle: the caller waits for it right away
    quilError rc = create_task(&task, stream, seq_num, data, size, timeout, need_response, flag, true);
    if (rc != 0)
        return rc;
    quil::res_guard destroy([task] { quilrtDestoryTask(task); });
    rc = quilrtWaitTaskFinish(task);
    if (rc != 0 || !need_response)
        return rc;
    void* reply = nullptr;
    u32 reply_size = 0;
    rc = quilrtGetTaskResponse(task, &reply, &reply_size);
    if (rc != 0)
        return rc;
    return on_reply(reply, reply_size);
}

// What a request kind logs and returns when its package cannot be encoded or its reply decoded.
struct exchange_failures {
    quilError encode;
    quilError decode;
    void (*log_encode)(const void* request);
    void (*log_decode)(const void* request);
};

// The exchange of one request: a fresh token, the head, the encode, the task with a reply, and
// the decode into `response`; `check()` then runs the kind's own reply checks.
template <typename Request, typename Response, typename Check>
quilError exchange(const Request& request, const Response& response, quilrtStream stream,
                   const quilrtEnvironment& env, uint32_t type, int32_t timeout, int64_t flag,
                   const exchange_failures& failures, Check&& check) {
    const uint64_t token = quilrtGetToken();
    unsigned size = 0;
    const uint8_t* package = request.encode(make_head(type, token, env), size);
    if (package == nullptr) {
        failures.log_encode(&request);
        return failures.encode;
    }
    return run_task(stream, token, package, size, timeout, true, flag, [&](const void* reply, u32 reply_size) {
        if (!response.decode(reply, reply_size)) {
            failures.log_decode(&request);
            return failures.decode;
        }
        return check();
    });
}

}  // namespace quil::rt
