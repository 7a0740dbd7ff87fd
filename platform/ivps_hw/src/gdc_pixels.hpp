#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "quil_kernel.hpp"

// The GDC model's pixel work: one programmed tile, from a snapshot of the core registers.
namespace quil::hw::gdc {

class band_pool;

constexpr unsigned core_words = 0x100 / 4;

// A run's progress as another thread sees it (rows written so far, in any order), and its
// cancellation: every band stops after the row it is writing.
struct run_watch {
    std::atomic<uint32_t> luma_rows{0}, chroma_rows{0};
    std::atomic<bool> cancel{false};
};

// Writes the first `lines` luma lines of the tile (and the chroma lines under them); false when
// the programming names a format the engine has no samples for or memory outside the card.
// With `pool` the rows are shared out in bands over its threads (the same bytes as without).
bool run_tile(const uint32_t (&regs)[core_words], kern::kernel& k, unsigned lines, band_pool* pool = nullptr,
              run_watch* watch = nullptr);

// The same over any memory: `phys(addr, len)` gives the bytes of [addr, addr + len) or null.
// `reference` runs the plain per-pixel computation (64-bit divisions at every pixel) in place of
// the stepped one; both write the same bytes.
using resolver = std::function<uint8_t*(uint64_t addr, uint64_t len)>;
bool run_tile_on(const uint32_t (&regs)[core_words], const resolver& phys, unsigned lines, bool reference = false,
                 band_pool* pool = nullptr, run_watch* watch = nullptr);

}  // namespace quil::hw::gdc
