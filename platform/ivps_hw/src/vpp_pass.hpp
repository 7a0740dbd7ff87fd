#pragma once

#include <cstdint>
#include <functional>

#include "gdc_bands.hpp"

// One VPP pass over card memory, from a snapshot of the engine's registers (byte offsets / 4).
namespace quil::hw::vpp {

// Card memory [addr, addr + len) as this process sees it, null outside it.
using memory = std::function<uint8_t*(uint64_t addr, uint64_t len)>;

// False when the pass could not run (an unknown format, a plane outside card memory): nothing
// or part of the output is written, the pass still completes. With `bands` each stage's rows are
// shared out over its threads (the same bytes as without).
bool run_pass(const uint32_t* regs, const memory& mem, gdc::band_pool* bands = nullptr);

}  // namespace quil::hw::vpp
