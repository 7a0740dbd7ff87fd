/*
 * Resolves where a request goes, from current context to default stream to ids, and which process
 * and thread it comes from.
 */
#include "exchange.hpp"

#include <atomic>

namespace quil::rt {

quilError get_runtime_environment(quilrtStream* stream, quilrtEnvironment* environment) {
    quilrtContext context = nullptr;
    quilError rc = quilrtGetCurrentContext(&context);
    if (rc != 0)
        return rc;
    rc = quilrtGetDefaultStream(context, stream);
    if (rc != 0)
        return rc;
    return quilrtGetEnviromentByStream(*stream, environment);
}

quil::pkg::environment cached_environment() {
    static std::atomic<uint32_t> pid{0};
    thread_local uint32_t tid = 0;
    // 0 marks an id not read yet; threads racing here store the same pid, so no lock is needed.
    if (pid == 0)
        pid = static_cast<uint32_t>(::getpid());
    if (tid == 0)
        tid = kernel_tid();
    return quil::pkg::environment{pid, tid};
}

quil::pkg::environment fresh_environment() {
    return quil::pkg::environment{static_cast<uint32_t>(::getpid()), kernel_tid()};
}

}  // namespace quil::rt
