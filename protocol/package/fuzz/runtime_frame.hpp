#pragma once

// Builds a well-formed runtime package frame around arbitrary module payload bytes, so that the
// fuzzers reach the module decoders instead of stopping at the envelopes.

#include <cstdint>
#include <cstring>
#include <vector>

#include "quil_package.hpp"

namespace quil_fuzz {

inline void put_varint(std::vector<uint8_t>& out, uint64_t v) {
    do {
        const uint8_t b = v & 0x7f;
        v >>= 7;
        out.push_back(v ? (b | 0x80) : b);
    } while (v);
}

inline void put_field(std::vector<uint8_t>& out, uint8_t tag, const uint8_t* data, size_t size) {
    out.push_back(tag);
    put_varint(out, size);
    out.insert(out.end(), data, data + size);
}

// Frame head, top-level envelope naming RUNTIME, runtime head naming `module` and the module's
// body branch (field `module` + 1) holding `payload` as it is.
inline std::vector<uint8_t> runtime_frame(uint8_t module, const uint8_t* payload, size_t size) {
    std::vector<uint8_t> branch, runtime_body, runtime, top_body;
    put_field(runtime_body, static_cast<uint8_t>((module + 1) << 3 | 2), payload, size);
    const uint8_t runtime_head[] = {0x08, module};
    put_field(runtime, 0x0A, runtime_head, sizeof(runtime_head));
    put_field(runtime, 0x12, runtime_body.data(), runtime_body.size());
    put_field(top_body, 0x0A, runtime.data(), runtime.size());

    quil::pkg::head h{static_cast<uint32_t>(module) << 8, 1, 0, 0, 0};
    std::vector<uint8_t> frame(sizeof(h));
    std::memcpy(frame.data(), &h, sizeof(h));
    const uint8_t top_head[] = {0x08, 0x01};  // seq_num 1
    put_field(frame, 0x0A, top_head, sizeof(top_head));
    put_field(frame, 0x12, top_body.data(), top_body.size());
    const uint8_t tail[] = {0x1A, 0x00};
    frame.insert(frame.end(), tail, tail + sizeof(tail));
    return frame;
}

// Either the input itself (first byte odd) or the rest of it wrapped as `module`'s payload.
inline std::vector<uint8_t> frame_of_input(uint8_t module, const uint8_t* data, size_t size) {
    if (size == 0)
        return {};
    if (data[0] & 1)
        return std::vector<uint8_t>(data + 1, data + size);
    return runtime_frame(module, data + 1, size - 1);
}

}  // namespace quil_fuzz
