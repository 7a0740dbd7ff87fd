#pragma once

#include <cstdint>
#include <memory>

#include "quil_dev_server.hpp"
#include "quil_emu/memory_file.hpp"

// The memory-buffer driver of a side ("/dev/zv_mmb_dev"): contiguous and scatter-gather blocks
// of the side's physical memory, one allocation per open file, freed at release. Also serves the
// side's "/proc/meminfo" with CmaTotal and CmaFree of its pool.
namespace quil::emu::mmb {

struct config {
    std::shared_ptr<memory_file> mem;
    uint64_t pool_base = 0;  // page aligned, above 0
    uint64_t pool_size = 0;
};

class driver;

// Registers the nodes on `srv`; the driver lives as long as the returned pointer or an open file.
std::shared_ptr<driver> install(dev::server& srv, const config& cfg, int* error = nullptr);

}  // namespace quil::emu::mmb
