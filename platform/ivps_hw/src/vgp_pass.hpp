#pragma once

#include <cstdint>
#include <functional>

// One VGP pass over card memory, from a snapshot of the engine window (byte offsets / 4).
namespace quil::hw::vgp {

// Card memory [addr, addr + len) as this process sees it, null outside it.
using memory = std::function<uint8_t*(uint64_t addr, uint64_t len)>;

// False when the pass could not run (an unknown format, a plane outside card memory); the
// output may be partly written, the pass still ends.
bool run_pass(const uint32_t* regs, const memory& mem);

}  // namespace quil::hw::vgp
