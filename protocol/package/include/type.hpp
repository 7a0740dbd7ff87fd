#pragma once

#include <cstdint>

namespace quil {
namespace pkg {

// Package module of the envelope body; numbers as on the wire. UNKNOWN is only ever returned.
enum class module : uint8_t {
    RUNTIME = 0,
    NATIVE = 1,
    UNKNOWN = 127,
};

struct version {
    uint32_t major_v;
    uint32_t minor_v;
    uint32_t patch_v;
};

// The host caller of a request: process id and kernel thread id.
struct environment {
    uint32_t pid;
    uint32_t tid;
};

// A byte view that does not own its bytes.
struct uint8_array {
    const uint8_t* data;
    uint32_t size;
};

}  // namespace pkg
}  // namespace quil
