#pragma once

#include <sys/ioctl.h>

#include <cstdint>

// The card kernel's DMA engine node, private to libzv_pcie_dma and the engine.
namespace quil::emu::dmaproto {

constexpr const char* node = "/dev/zv_pcie_dma";

struct task {
    uint64_t desc;       // address of the caller's descriptor array
    uint32_t count;
    int32_t direction;   // 0 card to host, 1 host to card
};
static_assert(sizeof(task) == 16, "task record is 16 bytes");

constexpr unsigned long ioc_run = _IOW('Q', 1, task);

}  // namespace quil::emu::dmaproto
