#include "worker/runtime/latency.hpp"

#include <cstring>

#include "logger.hpp"
#include "worker/impl/answer.hpp"
#include "quil_package.hpp"
#include "runtime/latency.hpp"
#include "worker/stream/stream.hpp"

namespace quil {
namespace worker {

void latency::run(const void* data, const size_t& size) {
    // kept per thread: a loopback then builds and tears down no package objects (a decode forgets
    // the last package, and the reply's data is replaced below on every path)
    thread_local pkg::device::latency_response req;
    thread_local pkg::device::latency_request rsp;
    if (req.decode(data, static_cast<unsigned>(size))) {
        size_t length = 0;
        const void* blob = req.get_latency_data(length);
        rsp.set_latency_data(blob, static_cast<unsigned>(length));
    } else {
        QUIL_LOG(spdlog::level::err, "latency", "latency::run {} bytes, but decode failed", size);
        rsp.set_latency_data(nullptr, 0);
    }
    answer(m_stream, rsp, data, size, "latency");
}

}  // namespace worker
}  // namespace quil
