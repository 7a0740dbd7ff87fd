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

// Direction of a copy between host and card; byte 24 of the raw memory-copy frame.
enum memcpy_kind : uint8_t {
    DEVICE_TO_HOST = 0,      // card memory to a buffer of the host process (READ)
    HOST_TO_DEVICE = 1,      // buffer of the host process to card memory (WRITE)
    DEVICE_TO_HOST_PHY = 2,  // card memory to a host physical address (READ)
    HOST_PHY_TO_DEVICE = 3,  // host physical address to card memory (WRITE)
};

// The raw memory-copy frame of WRITE and READ: 53 bytes, packed, little-endian. Slots a kind
// does not use are zero.
//   kind 0 DEVICE_TO_HOST:     phy_src = card source,         host_buf = host destination
//   kind 1 HOST_TO_DEVICE:     phy_dst = card destination,    host_buf = host source
//   kind 2 DEVICE_TO_HOST_PHY: phy_src = card source,         phy_dst = host physical destination
//   kind 3 HOST_PHY_TO_DEVICE: phy_src = host physical source, phy_dst = card destination
#pragma pack(push, 1)
struct memcpy_frame {
    head frame_head;    // type raw_memcpy_type
    uint8_t kind;       // memcpy_kind
    uint64_t phy_src;   // slot A: physical source address
    uint64_t phy_dst;   // slot B: physical destination address
    uint64_t host_buf;  // slot C: buffer of the host process
    uint32_t size;      // bytes to copy
};
#pragma pack(pop)

static_assert(sizeof(memcpy_frame) == 53, "memory-copy frame is 53 bytes");
static_assert(offsetof(memcpy_frame, kind) == 24, "kind at offset 24");
static_assert(offsetof(memcpy_frame, phy_src) == 25, "slot A at offset 25");
static_assert(offsetof(memcpy_frame, phy_dst) == 33, "slot B at offset 33");
static_assert(offsetof(memcpy_frame, host_buf) == 41, "slot C at offset 41");
static_assert(offsetof(memcpy_frame, size) == 49, "size at offset 49");

constexpr uint32_t native_type(uint32_t module, uint32_t api) { return (api & 0xffu) << 16 | module << 8 | 1u; }
constexpr uint32_t runtime_type(uint32_t module, uint32_t api) { return (api & 0xffu) << 16 | module << 8; }

}  // namespace pkg
}  // namespace quil
