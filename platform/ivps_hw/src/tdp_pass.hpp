// The pixel work of one TDP pass (see quil_tdp_hw.hpp).
#pragma once

#include <cstdint>
#include <functional>

namespace quil::hw::tdp {

enum class pass_result { ok, read_error, write_error };

// Card memory [addr, addr + len), or null outside it.
using memory_at = std::function<uint8_t*(uint64_t addr, uint64_t len)>;

// Runs the pass a core's register file (1024 words) describes.
pass_result run_pass(const uint32_t* regs, const memory_at& at);

}  // namespace quil::hw::tdp
