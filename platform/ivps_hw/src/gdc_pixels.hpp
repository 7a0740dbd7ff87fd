#pragma once

#include <cstdint>

#include "quil_kernel.hpp"

// The GDC model's pixel work: one programmed tile, from a snapshot of the core registers.
namespace quil::hw::gdc {

constexpr unsigned core_words = 0x100 / 4;

// Writes the first `lines` luma lines of the tile (and the chroma lines under them); false when
// the programming names a format the engine has no samples for or memory outside the card.
bool run_tile(const uint32_t (&regs)[core_words], kern::kernel& k, unsigned lines);

}  // namespace quil::hw::gdc
