#include "worker/runtime/latency.hpp"

#include <cstring>

#include "logger.hpp"
#include "quil_package.hpp"
#include "runtime/latency.hpp"
#include "worker/stream/stream.hpp"

namespace quil {
namespace worker {

void latency::run(const void* data, const size_t& size) {
    pkg::device::latency_response req;
    pkg::device::latency_request rsp;
    if (req.decode(data, static_cast<unsigned>(size))) {
        size_t length = 0;
        const void* blob = req.get_latency_data(length);
        rsp.set_latency_data(blob, static_cast<unsigned>(length));
    } else {
        QUIL_LOG(spdlog::level::err, "latency", "latency::run {} bytes, but decode failed", size);
        rsp.set_latency_data(nullptr, 0);
    }
    if (size < sizeof(pkg::head))
        return;
    pkg::head h;
    std::memcpy(&h, data, sizeof h);
    unsigned length = 0;
    const uint8_t* package = rsp.encode(h, length);
    if (package && length)
        m_stream->ack(package, length, -1, -1);
    else
        QUIL_LOG(spdlog::level::err, "latency", "latency reply not encoded, no answer");
}

}  // namespace worker
}  // namespace quil
