#pragma once

// The last step of a service that builds its own reply: encode it behind the request's head and
// send it through the stream. A reply that cannot be encoded is logged and not sent.

#include <cstring>

#include "logger.hpp"
#include "quil_package.hpp"
#include "worker/stream/stream.hpp"

namespace quil {
namespace worker {

template <class Req>
void answer(istream* stream, const Req& reply, const void* request, size_t size, const char* tag) {
    if (size < sizeof(pkg::head)) {
        QUIL_LOG(spdlog::level::err, tag, "package of {} bytes has no head, no answer", size);
        return;
    }
    pkg::head h;
    std::memcpy(&h, request, sizeof h);
    unsigned length = 0;
    const uint8_t* package = reply.encode(h, length);
    if (package && length)
        stream->ack(package, length, -1, -1);
    else
        QUIL_LOG(spdlog::level::err, tag, "reply of {} bytes not encoded, no answer", size);
}

}  // namespace worker
}  // namespace quil
