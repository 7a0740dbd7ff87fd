// The vision engine's operators on a snapshot of its registers.
#pragma once

#include <cstdint>

#include "quil_kernel.hpp"

namespace quil::hw::ive {

// The engine registers, 0x000 .. 0x13C, as programmed when the run started.
struct reg_file {
    uint32_t w[0x140 / 4] = {};
    uint32_t operator[](uint32_t off) const { return w[off / 4]; }
};

// Runs the operator IVE_OP_CTRL selects on card memory; false when a port leaves card memory
// or the control word names no operator (nothing is written then).
bool run_operator(const reg_file& r, kern::kernel& k);

}  // namespace quil::hw::ive
