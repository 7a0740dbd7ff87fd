#pragma once

#include <cstdint>
#include <memory>

#include "quil_kernel.hpp"

// The media global block of the emulated card (0x10000000, 0x10000 bytes of 32-bit registers),
// shared by the media engine models: one watch per kernel, whichever engine model installs
// first; each model owns its bits of the block's words and reads back what the drivers wrote
// there. Plain memory otherwise.
namespace quil::hw::media {

constexpr uint64_t glb_phys = 0x10000000ull;
constexpr uint64_t glb_size = 0x10000ull;

class global_block {
public:
    virtual ~global_block() = default;
    // Writes to `offset` that had every bit of `bits` set, since the block was made.
    virtual unsigned long writes(uint64_t offset, uint32_t bits) const = 0;
};

// The block of `k` (made and watched on first use); null and *error = -errno on failure.
std::shared_ptr<global_block> shared_block(kern::kernel& k, int* error = nullptr);

}  // namespace quil::hw::media
