#pragma once

#include <cstdint>
#include <memory>

#include "quil_kernel.hpp"

// The media global block of the emulated card (0x10000000, 0x10000 bytes of 32-bit registers),
// shared by the media engine models: one watch per kernel, whichever engine model installs
// first; each model owns its bit of the block's words (vision engine 25, VGP 26). The interrupt
// enable word (0x0D4) and the two interrupt-clear words (0x0E0, 0x0E4) act per bit, so engines
// never undo each other: a write to the enable word turns on the bits written and keeps the
// others; a write to a clear word clears the pending bits written (a model raises its bit with
// raise()), and the word reads back the bits still pending. Plain memory otherwise.
namespace quil::hw::media {

constexpr uint64_t glb_phys = 0x10000000ull;
constexpr uint64_t glb_size = 0x10000ull;
constexpr uint64_t glb_int_enable = 0x0D4ull;
constexpr uint64_t glb_int_clear0 = 0x0E0ull;
constexpr uint64_t glb_int_clear1 = 0x0E4ull;

class global_block {
public:
    virtual ~global_block() = default;
    // Writes to `offset` that had every bit of `bits` set, since the block was made.
    virtual unsigned long writes(uint64_t offset, uint32_t bits) const = 0;
    // The enable word's bits now; the pending bits of a clear word.
    virtual uint32_t enabled() const = 0;
    virtual uint32_t pending(uint64_t clear_word) const = 0;
    // Marks `bits` pending in both clear words.
    virtual void raise(uint32_t bits) = 0;
};

// The block of `k` (made and watched on first use); null and *error = -errno on failure.
std::shared_ptr<global_block> shared_block(kern::kernel& k, int* error = nullptr);

}  // namespace quil::hw::media
