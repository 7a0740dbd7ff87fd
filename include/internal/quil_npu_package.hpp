#pragma once

// The two flat records of the NPU engine calls, written and read by the host NPU proxy and the
// worker's NPU handlers (little-endian, as every element):
//   IO package   run buffers, `count` records of 96 bytes (host writes, card reads)
//   meta package IO information, `count` records of 88 + L bytes, L the longest name + 1 of the
//                package (card writes, host reads)

#include <cstddef>
#include <cstdint>
#include <string>

namespace quil {
namespace npu_package {

// Strides of one IO buffer record and dimensions and strides of one meta record.
constexpr uint32_t max_slots = 8;

// One run buffer: twelve 64-bit words.
struct io_record {
    uint64_t phy;                // card physical address
    uint64_t vir;                // the caller's virtual address, as a number
    uint64_t size;               // 32-bit byte size, zero-extended
    uint64_t stride_count;       // 0 .. 8
    int64_t stride[max_slots];   // sign-extended; slots at and above the count are 0
};
static_assert(sizeof(io_record) == 96, "an IO buffer record is 96 bytes");
static_assert(offsetof(io_record, stride) == 32, "strides start at byte 32");

// The fixed head of one meta record; the zero-terminated name follows at byte 88.
struct io_meta {
    uint32_t layout;
    uint32_t memory;
    uint32_t format;
    uint32_t color;  // no_color: the meta has no extra record
    uint32_t size;
    uint32_t dim;    // 0 .. 8
    uint32_t shape[max_slots];
    uint32_t stride[max_slots];  // all 0: the meta has no strides
};
static_assert(sizeof(io_meta) == 88, "a meta record head is 88 bytes");
static_assert(offsetof(io_meta, shape) == 24 && offsetof(io_meta, stride) == 56, "meta record offsets");

constexpr uint32_t no_color = 0xFFFFFFFFu;

// The debug text of a buffer's strides: "<side>[<index>]: stride[<n>]: {s0, s1, ...}."
inline std::string stride_line(const char* side, uint32_t index, const int32_t* strides, uint32_t count) {
    std::string text = std::string(side) + "[" + std::to_string(index) + "]: stride[" + std::to_string(count) + "]: {";
    for (uint32_t j = 0; j < count; ++j)
        text += std::to_string(strides[j]) + (j + 1 < count ? ", " : "");
    return text + "}.";
}

}  // namespace npu_package
}  // namespace quil
