#pragma once

#include <sys/ioctl.h>

#include <cstdint>

#include "zv_pcie.h"

// The card kernel's DMA engine node, private to libzv_pcie_dma and the engine.
namespace quil::emu::dmaproto {

constexpr const char* node = "/dev/zv_pcie_dma";

// A task that carries its descriptors, read by the engine in one piece.
struct task_list {
    uint32_t count;
    int32_t direction;
    ZV_PCIE_DMA_LLP_DESC_T desc[ZV_PCIE_DMA_MAX_DESC];
};
static_assert(sizeof(task_list) == 8 + 24 * 64, "task list record is 1544 bytes");

constexpr unsigned long ioc_run = _IOW('Q', 2, task_list);

}  // namespace quil::emu::dmaproto
