// libzv_dmadim's fill and copy of card physical memory. The bytes move through windows of card
// memory mapped from "/dev/mem" (offset = physical address), which the card refuses for ranges
// outside its memory; the call returns once every byte is written.

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "quil_dev.h"
#include "quil_emu/log.hpp"
#include "zv_dma_api.h"

namespace {

constexpr uint64_t page = 4096;

// A mapped window over [phys, phys + size) of card memory.
class window {
public:
    window(int fd, uint64_t phys, uint64_t size) {
        m_base = phys & ~(page - 1);
        m_len = ((phys + size + page - 1) & ~(page - 1)) - m_base;
        void* p = quil_dev_mmap(nullptr, m_len, PROT_READ | PROT_WRITE, MAP_SHARED, fd, static_cast<off_t>(m_base));
        if (p == MAP_FAILED) {
            QUIL_EMU_LOG(error, "dma", "map of card memory 0x{:x}+0x{:x} refused: {}", phys, size, strerror(errno));
            return;
        }
        m_map = static_cast<uint8_t*>(p);
    }
    ~window() {
        if (m_map) quil_dev_munmap(m_map, m_len);
    }
    window(const window&) = delete;
    window& operator=(const window&) = delete;

    explicit operator bool() const { return m_map != nullptr; }
    uint8_t* at(uint64_t phys) const { return m_map + (phys - m_base); }

private:
    uint8_t* m_map = nullptr;
    uint64_t m_base = 0;
    uint64_t m_len = 0;
};

class mem_node {
public:
    mem_node() : m_fd(quil_dev_open("/dev/mem", O_RDWR | O_SYNC | O_CLOEXEC)) {
        if (m_fd < 0) QUIL_EMU_LOG(error, "dma", "open /dev/mem: {}", strerror(errno));
    }
    ~mem_node() {
        if (m_fd >= 0) quil_dev_close(m_fd);
    }
    mem_node(const mem_node&) = delete;
    mem_node& operator=(const mem_node&) = delete;
    int fd() const { return m_fd; }

private:
    int m_fd;
};

bool range_ok(uint64_t phys, uint64_t size) { return phys != 0 && size != 0 && phys + size > phys; }

}  // namespace

extern "C" {

__attribute__((visibility("default"))) ZV_S32 ZV_DMA_MemSet(ZV_U64 phyAddr, ZV_U32 value, ZV_U64 size) {
    if (!range_ok(phyAddr, size)) return static_cast<ZV_S32>(ZV_ERR_DMA_ILLEGAL_PARAM);
    mem_node node;
    if (node.fd() < 0) return static_cast<ZV_S32>(ZV_ERR_DMA_NOT_READY);
    window w(node.fd(), phyAddr, size);
    if (!w) return static_cast<ZV_S32>(ZV_ERR_DMA_ILLEGAL_PARAM);
    std::memset(w.at(phyAddr), static_cast<int>(value & 0xff), size);
    return 0;
}

__attribute__((visibility("default"))) ZV_S32 ZV_DMA_MemCopy(ZV_U64 dstPhyAddr, ZV_U64 srcPhyAddr, ZV_U64 size) {
    if (!range_ok(dstPhyAddr, size) || !range_ok(srcPhyAddr, size))
        return static_cast<ZV_S32>(ZV_ERR_DMA_ILLEGAL_PARAM);
    mem_node node;
    if (node.fd() < 0) return static_cast<ZV_S32>(ZV_ERR_DMA_NOT_READY);
    const uint64_t lo = std::min(dstPhyAddr, srcPhyAddr), hi = std::max(dstPhyAddr, srcPhyAddr);
    if (hi - lo < size) {
        // overlapping ranges: one window, so that memmove sees the overlap
        window w(node.fd(), lo, hi - lo + size);
        if (!w) return static_cast<ZV_S32>(ZV_ERR_DMA_ILLEGAL_PARAM);
        std::memmove(w.at(dstPhyAddr), w.at(srcPhyAddr), size);
        return 0;
    }
    window src(node.fd(), srcPhyAddr, size), dst(node.fd(), dstPhyAddr, size);
    if (!src || !dst) return static_cast<ZV_S32>(ZV_ERR_DMA_ILLEGAL_PARAM);
    std::memcpy(dst.at(dstPhyAddr), src.at(srcPhyAddr), size);
    return 0;
}

}  // extern "C"
