#pragma once

#include <cstddef>
#include <cstdint>

namespace quil {
namespace pkg {

// The frame head in front of every package on the link. Little-endian, packed, 24 bytes.
// `type`: byte 0 package module, byte 1 runtime or native module, byte 2 API id (or the system
// module of runtime system packages), byte 3 flags.
#pragma pack(push, 1)
struct head {
    uint32_t type;
    uint64_t seq_num;  // request token, never 0 in an encoded package
    uint32_t device;
    uint32_t context;
    uint32_t stream;
};
#pragma pack(pop)

static_assert(sizeof(head) == 24, "frame head is 24 bytes");
static_assert(offsetof(head, seq_num) == 4, "seq_num at offset 4");
static_assert(offsetof(head, device) == 12, "device at offset 12");
static_assert(offsetof(head, context) == 16, "context at offset 16");
static_assert(offsetof(head, stream) == 20, "stream at offset 20");

// What follows the frame head.
enum : uint8_t {
    PROTO = 0,  // a protobuf envelope
    RAW = 1,    // a raw structure (the memory-copy frame)
};

// `type` of the raw memory-copy frame (runtime, memory, write, flags 0x41).
constexpr uint32_t raw_memcpy_type = 0x41050100u;

constexpr uint32_t native_type(uint32_t module, uint32_t api) { return (api & 0xffu) << 16 | module << 8 | 1u; }
constexpr uint32_t runtime_type(uint32_t module, uint32_t api) { return (api & 0xffu) << 16 | module << 8; }

}  // namespace pkg
}  // namespace quil
