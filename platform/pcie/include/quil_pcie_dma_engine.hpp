#pragma once

#include <memory>

#include "quil_dev_server.hpp"
#include "quil_emu/memory_file.hpp"

// The card's PCIe DMA engine, run by the card kernel: copies between the card's and the host's
// physical memory files as libzv_pcie_dma asks. Fault switches on its node: "fail_next" (refuse
// the next N tasks), "delay_ms" (each task takes that long), "hold_next" (1: the next task waits
// before its first byte until it is set to 0 or "reset"; later tasks pass); "" gives the
// statistics ("held=" counts the tasks waiting).
namespace quil::emu::pcie {

class dma_engine;

std::shared_ptr<dma_engine> install_dma_engine(dev::server& srv, std::shared_ptr<memory_file> card_mem,
                                               std::shared_ptr<memory_file> host_mem, int* error = nullptr);

}  // namespace quil::emu::pcie
