#pragma once

#include <cstdint>

// Physical memory of the emulated sides. Each is one sparse file, file offset = physical address.
namespace quil::emu::layout {

constexpr uint64_t page_size = 4096;

// Host: the memory-buffer driver hands out blocks from [host_pool_base, +host_pool_size).
constexpr uint64_t host_mem_size = 0x80000000ull;   // 2 GiB
constexpr uint64_t host_pool_base = 0x10000000ull;
constexpr uint64_t host_pool_size = 0x40000000ull;  // 1 GiB

// Card: DDR from card_ddr_base; the memory-buffer driver owns the first card_pool_size bytes.
constexpr uint64_t card_mem_size = 0x100000000ull;  // 4 GiB
constexpr uint64_t card_ddr_base = 0x40000000ull;
constexpr uint64_t card_pool_base = card_ddr_base;
constexpr uint64_t card_pool_size = 0x10000000ull;  // 256 MiB
// Card: the contiguous-memory manager's default partition "anonymous" (zv_cmm `cmmpool`), after it.
constexpr uint64_t card_cmm_base = card_pool_base + card_pool_size;
constexpr uint64_t card_cmm_size = 0x40000000ull;   // 1 GiB

}  // namespace quil::emu::layout
