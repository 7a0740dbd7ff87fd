// libzv_pcie_dma: the card's linked-list DMA engine, reached through the device-node seam.
#include <errno.h>
#include <fcntl.h>

#include <cstring>
#include <map>
#include <mutex>

#include "dma_proto.hpp"
#include "guard.hpp"
#include "quil_dev.h"
#include "quil_emu/env.hpp"
#include "quil_emu/log.hpp"
#include "zv_pcie.h"

namespace {

constexpr const char* tag = "pcie-dma";

struct dma_table {
    std::mutex mtx;  // guards handles and next
    std::map<int32_t, int> handles;  // handle -> seam descriptor
    int32_t next = 1;
};

dma_table& table() {
    static dma_table* t = new dma_table();
    return *t;
}

int lookup(int32_t handle) {
    dma_table& t = table();
    std::lock_guard<std::mutex> lock(t.mtx);
    auto it = t.handles.find(handle);
    return it == t.handles.end() ? -1 : it->second;
}

}  // namespace

extern "C" {

int32_t ZV_PCIe_OpenDmaDev(int32_t target) {
    return quil::emu::pcie_guard(__func__, [&]() -> int32_t {
        if (target != 0) {
            QUIL_EMU_LOG(error, tag, "target {} is not the host (0)", target);
            return ZV_PCIE_ERR_PARAM;
        }
        if (quil::emu::card_from_env() <= 0) {
            QUIL_EMU_LOG(error, tag, "no card DMA engine on this side ({} not set)", quil::emu::card_env);
            return ZV_PCIE_ERR_FAIL;
        }
        int fd = quil_dev_open(quil::emu::dmaproto::node, O_RDWR | O_CLOEXEC);
        if (fd < 0) {
            QUIL_EMU_LOG(error, tag, "open {}: {}", quil::emu::dmaproto::node, strerror(errno));
            return ZV_PCIE_ERR_FAIL;
        }
        dma_table& t = table();
        std::lock_guard<std::mutex> lock(t.mtx);
        int32_t handle = t.next++;
        if (t.next <= 0) t.next = 1;
        t.handles[handle] = fd;
        return handle;
    });
}

int32_t ZV_PCIe_CloseDmaDev(int32_t handle) {
    return quil::emu::pcie_guard(__func__, [&]() -> int32_t {
        int fd = -1;
        {
            dma_table& t = table();
            std::lock_guard<std::mutex> lock(t.mtx);
            auto it = t.handles.find(handle);
            if (it == t.handles.end()) return ZV_PCIE_ERR_PARAM;
            fd = it->second;
            t.handles.erase(it);
        }
        quil_dev_close(fd);
        return 0;
    });
}

int32_t ZV_PCIe_CreatDmaLlpTask(int32_t handle, const ZV_PCIE_DMA_LLP_DESC_T* desc, uint32_t count,
                                int32_t direction) {
    return quil::emu::pcie_guard(__func__, [&]() -> int32_t {
        int fd = lookup(handle);
        if (fd < 0 || !desc || count == 0 || count > ZV_PCIE_DMA_MAX_DESC ||
            (direction != ZV_PCIE_DMA_CARD_TO_HOST && direction != ZV_PCIE_DMA_HOST_TO_CARD)) {
            QUIL_EMU_LOG(error, tag, "bad task: handle {} desc {} count {} direction {}", handle,
                         static_cast<const void*>(desc), count, direction);
            return ZV_PCIE_ERR_PARAM;
        }
        quil::emu::dmaproto::task_list task;
        task.count = count;
        task.direction = direction;
        std::memcpy(task.desc, desc, count * sizeof(desc[0]));
        if (quil_dev_ioctl(fd, quil::emu::dmaproto::ioc_run, &task) < 0) {
            int err = errno;
            QUIL_EMU_LOG(error, tag, "task of {} descriptors (direction {}) failed: {}", count, direction, strerror(err));
            return err == EINVAL || err == EFAULT ? ZV_PCIE_ERR_DMA : ZV_PCIE_ERR_FAIL;
        }
        return 0;
    });
}

}  // extern "C"
