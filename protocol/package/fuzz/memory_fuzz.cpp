// The card's reading of a host memory package, its reply under the received head, and the
// reader of the raw memory-copy frame.

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "runtime/memory.hpp"

using quil::pkg::runtime::memory::API;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    quil::pkg::memcpy_frame frame{};
    if (quil::pkg::read_memcpy_frame(data, size, frame) && frame.kind > quil::pkg::HOST_PHY_TO_DEVICE)
        __builtin_trap();
    // Offers only the fixed-size front of a longer input. If that is accepted, the type must be
    // the raw copy type and the kind in range.
    if (size > sizeof(frame) && quil::pkg::read_memcpy_frame(data, sizeof(frame), frame) &&
        (frame.frame_head.type != quil::pkg::raw_memcpy_type || frame.kind > quil::pkg::HOST_PHY_TO_DEVICE))
        __builtin_trap();

    // Clamped rather than cast, since a plain cast would wrap a size of 2^32 to 0.
    const unsigned n = size > UINT_MAX ? UINT_MAX : static_cast<unsigned>(size);
    quil::pkg::device::memory_response resp;
    if (!resp.decode(data, n)) {
        // After a refusal the getters must show their empty values, so nothing half-read can reach
        // a worker.
        if (resp.get_api() != API::UNKNOWN || resp.get_size() != 0 || resp.get_addr() != nullptr)
            __builtin_trap();
        return 0;
    }
    // what the worker reads, then its reply
    const API api = resp.get_api();
    if (api == API::UNKNOWN)
        __builtin_trap();
    // Folding the getters into a volatile keeps the reads from being optimised away, so a
    // sanitizer can see them.
    volatile uintptr_t sink = reinterpret_cast<uintptr_t>(resp.get_addr()) ^ reinterpret_cast<uintptr_t>(resp.get_from());
    sink ^= resp.get_size() ^ resp.get_value() ^ resp.get_policy() ^ resp.get_index() ^
            static_cast<unsigned>(resp.get_cache_type());
    (void)sink;

    quil::pkg::head h;
    // Copied because the input pointer need not be aligned for a head.
    std::memcpy(&h, data, sizeof(h));
    quil::pkg::device::memory_request reply;
    reply.set_api(api);
    reply.set_status(static_cast<int>(resp.get_size()));
    if (api == API::ALLOC)
        reply.set_addr(resp.get_from());
    unsigned reply_size = 0;
    const uint8_t* out = reply.encode(h, reply_size);
    // A head with sequence number 0 may go unanswered; any other must come back byte for byte.
    if (h.seq_num != 0 && (out == nullptr || std::memcmp(out, data, sizeof(h)) != 0))
        __builtin_trap();
    if (out != nullptr) {
        quil::pkg::host::memory_response host;
        // The host must accept the card's reply and read the same api from it.
        if (!host.decode(out, reply_size) || host.get_api() != api)
            __builtin_trap();
    }
    return 0;
}
