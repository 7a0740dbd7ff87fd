#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "quil_dev_server.hpp"
#include "quil_emu/memory_file.hpp"

// The memory-buffer driver of a side ("/dev/zv_mmb_dev"): contiguous and scatter-gather blocks
// of the side's physical memory, one allocation per open file, freed at release. Also serves the
// side's "/proc/meminfo" with CmaTotal and CmaFree of its pool: the machine's figures for the host
// side, the side's own for a card (`system_kb` set).
namespace quil::emu::mmb {

struct config {
    std::shared_ptr<memory_file> mem;
    uint64_t pool_base = 0;  // page aligned, above 0
    uint64_t pool_size = 0;
    // A card's kernel memory in kB (its pool included) and the kB its processes use beside the
    // pool; 0 and unset: "/proc/meminfo" gives the machine's figures.
    uint64_t system_kb = 0;
    std::function<uint64_t()> used_kb;
};

class driver;

// Registers the nodes on `srv`; the driver lives as long as the returned pointer or an open file.
std::shared_ptr<driver> install(dev::server& srv, const config& cfg, int* error = nullptr);

}  // namespace quil::emu::mmb
