// Copies, fills, strided copies and checksums through windows of card memory.
#include "dma_ops.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "quil_dev.h"
#include "quil_emu/layout.hpp"
#include "quil_emu/log.hpp"
#include "quil_media_hw.hpp"

namespace zv_dma {

namespace {

constexpr uint64_t page_size = 4096;
constexpr uint64_t ddr_base = quil::emu::layout::card_ddr_base;
constexpr uint64_t ddr_size = quil::emu::layout::card_mem_size - quil::emu::layout::card_ddr_base;
constexpr ZV_S32 illegal = static_cast<ZV_S32>(ZV_ERR_DMA_ILLEGAL_PARAM);
constexpr ZV_S32 not_ready = static_cast<ZV_S32>(ZV_ERR_DMA_NOT_READY);

// "/dev/mem", opened once per process; -1 when the card memory cannot be reached.
int mem_fd() {
    static std::once_flag once;
    static int fd = -1;
    std::call_once(once, [] {
        fd = quil_dev_open("/dev/mem", O_RDWR | O_SYNC | O_CLOEXEC);
        if (fd < 0) QUIL_EMU_LOG(error, "dma", "open /dev/mem: {}", strerror(errno));
    });
    return fd;
}

// Card DDR mapped once for the life of the process, so that a copy does not pay the page faults
// of a fresh mapping every time; null when it could not be mapped.
uint8_t* ddr() {
    static std::once_flag once;
    static uint8_t* base = nullptr;
    std::call_once(once, [] {
        int fd = mem_fd();
        if (fd < 0) return;
        void* p = quil_dev_mmap(nullptr, ddr_size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, static_cast<off_t>(ddr_base));
        if (p != MAP_FAILED) base = static_cast<uint8_t*>(p);
    });
    return base;
}

// A mapped window over [phys, phys + size) of card memory: inside the DDR mapping when the range
// lies in DDR, else a mapping of its own for the call.
class window {
public:
    window(uint64_t phys, uint64_t size) {
        if (phys >= ddr_base && size <= ddr_size && phys - ddr_base <= ddr_size - size) {
            if (uint8_t* d = ddr()) {
                m_map = d;
                m_base = ddr_base;
                m_shared = true;
                return;
            }
        }
        int fd = mem_fd();
        if (fd < 0) return;
        m_base = phys & ~(page_size - 1);
        m_len = ((phys + size + page_size - 1) & ~(page_size - 1)) - m_base;
        void* p = quil_dev_mmap(nullptr, m_len, PROT_READ | PROT_WRITE, MAP_SHARED, fd, static_cast<off_t>(m_base));
        if (p == MAP_FAILED) {
            QUIL_EMU_LOG(error, "dma", "map of card memory 0x{:x}+0x{:x} refused: {}", phys, size, strerror(errno));
            return;
        }
        m_map = static_cast<uint8_t*>(p);
    }
    ~window() {
        if (m_map && !m_shared) quil_dev_munmap(m_map, m_len);
    }
    window(const window&) = delete;
    window& operator=(const window&) = delete;

    explicit operator bool() const { return m_map != nullptr; }
    uint8_t* at(uint64_t phys) const { return m_map + (phys - m_base); }

private:
    uint8_t* m_map = nullptr;
    uint64_t m_base = 0;
    uint64_t m_len = 0;
    bool m_shared = false;  // the DDR mapping, kept
};

bool range_ok(uint64_t phys, uint64_t size) { return phys != 0 && size != 0 && phys + size > phys; }

void count(uint64_t bytes) {
    if (auto* p = quil::hw::media::mapped()) {
        quil::hw::media::add(p->dma_calls, 1);
        quil::hw::media::add(p->dma_bytes, bytes);
    }
}

void swap(uint8_t* p, uint64_t size, ZV_DMADIM_ENDIAN_E endian) {
    if (endian == ZV_DMADIM_ENDIAN_32)
        for (uint64_t i = 0; i + 4 <= size; i += 4) {
            std::swap(p[i], p[i + 3]);
            std::swap(p[i + 1], p[i + 2]);
        }
    else if (endian == ZV_DMADIM_ENDIAN_16)
        for (uint64_t i = 0; i + 2 <= size; i += 2) std::swap(p[i], p[i + 1]);
}

uint32_t sum_bytes(const uint8_t* p, uint64_t size) {
    uint32_t sum = 0;
    uint64_t i = 0;
    for (; i + 4 <= size; i += 4) {
        uint32_t w;
        std::memcpy(&w, p + i, 4);
        sum += w;
    }
    uint32_t tail = 0;
    for (uint64_t k = 0; i + k < size; ++k) tail |= static_cast<uint32_t>(p[i + k]) << (8 * k);
    return sum + tail;
}

int dims(ZV_DMADIM_XFER_MODE_E mode) {
    switch (mode) {
    case ZV_DMADIM_2D: return 1;
    case ZV_DMADIM_3D: return 2;
    case ZV_DMADIM_4D: return 3;
    default: return -1;
    }
}

}  // namespace

ZV_S32 fill(uint64_t dst, uint8_t value, uint64_t size) {
    if (!range_ok(dst, size)) return illegal;
    if (mem_fd() < 0) return not_ready;
    window w(dst, size);
    if (!w) return illegal;
    std::memset(w.at(dst), value, size);
    count(size);
    return 0;
}

ZV_S32 copy(uint64_t dst, uint64_t src, uint64_t size, ZV_DMADIM_ENDIAN_E endian) {
    if (!range_ok(dst, size) || !range_ok(src, size)) return illegal;
    if (mem_fd() < 0) return not_ready;
    const uint64_t lo = std::min(dst, src), hi = std::max(dst, src);
    if (hi - lo < size) {
        // overlapping ranges: one window, so that memmove sees the overlap
        window w(lo, hi - lo + size);
        if (!w) return illegal;
        std::memmove(w.at(dst), w.at(src), size);
        swap(w.at(dst), size, endian);
    } else {
        window s(src, size), d(dst, size);
        if (!s || !d) return illegal;
        std::memcpy(d.at(dst), s.at(src), size);
        swap(d.at(dst), size, endian);
    }
    count(size);
    return 0;
}

uint64_t xd_extent(const ZV_DMADIM_INFO_T& side, const ZV_U16 (&tiles)[3], ZV_DMADIM_XFER_MODE_E mode) {
    const int n = dims(mode);
    if (n < 0 || side.u32Imgw == 0) return 0;
    uint64_t extent = side.u32Imgw;
    for (int d = 0; d < n; ++d) {
        const uint64_t t = tiles[d] ? tiles[d] : 1;
        if (t > 1 && side.u32Stride[d] == 0) return 0;  // lines on top of each other
        extent += (t - 1) * side.u32Stride[d];
    }
    return extent;
}

ZV_S32 copy_xd(const ZV_DMADIM_DESC_XD_T& desc, ZV_DMADIM_XFER_MODE_E mode, ZV_DMADIM_ENDIAN_E endian) {
    const uint64_t se = xd_extent(desc.tSrcInfo, desc.u16Ntiles, mode);
    const uint64_t de = xd_extent(desc.tDstInfo, desc.u16Ntiles, mode);
    const uint64_t line = desc.tSrcInfo.u32Imgw;
    if (se == 0 || de == 0 || desc.tDstInfo.u32Imgw < line || !range_ok(desc.tSrcInfo.u64PhyAddr, se) ||
        !range_ok(desc.tDstInfo.u64PhyAddr, de))
        return illegal;
    if (mem_fd() < 0) return not_ready;
    window s(desc.tSrcInfo.u64PhyAddr, se), d(desc.tDstInfo.u64PhyAddr, de);
    if (!s || !d) return illegal;
    const int n = dims(mode);
    uint64_t t[3] = {1, 1, 1};
    for (int k = 0; k < n; ++k) t[k] = desc.u16Ntiles[k] ? desc.u16Ntiles[k] : 1;
    const auto& ss = desc.tSrcInfo.u32Stride;
    const auto& ds = desc.tDstInfo.u32Stride;
    uint64_t moved = 0;
    for (uint64_t c = 0; c < t[2]; ++c)
        for (uint64_t b = 0; b < t[1]; ++b)
            for (uint64_t a = 0; a < t[0]; ++a) {
                const uint64_t so = a * ss[0] + (n > 1 ? b * ss[1] : 0) + (n > 2 ? c * ss[2] : 0);
                const uint64_t dof = a * ds[0] + (n > 1 ? b * ds[1] : 0) + (n > 2 ? c * ds[2] : 0);
                uint8_t* to = d.at(desc.tDstInfo.u64PhyAddr) + dof;
                std::memmove(to, s.at(desc.tSrcInfo.u64PhyAddr) + so, line);
                swap(to, line, endian);
                moved += line;
            }
    count(moved);
    return 0;
}

ZV_S32 checksum(uint64_t src, uint64_t size, uint32_t* sum) {
    if (!range_ok(src, size)) return illegal;
    if (mem_fd() < 0) return not_ready;
    window w(src, size);
    if (!w) return illegal;
    *sum = sum_bytes(w.at(src), size);
    count(size);
    return 0;
}

ZV_S32 run_descriptor(ZV_DMADIM_XFER_MODE_E mode, ZV_DMADIM_ENDIAN_E endian, const uint8_t* desc, uint32_t* sum) {
    if (mode == ZV_DMADIM_1D || mode == ZV_DMADIM_MEMORY_INIT || mode == ZV_DMADIM_CHECKSUM) {
        ZV_DMADIM_DESC_T d;
        std::memcpy(&d, desc, sizeof d);
        if (mode == ZV_DMADIM_1D) return copy(d.u64PhyDst, d.u64PhySrc, d.u32Size, endian);
        if (mode == ZV_DMADIM_MEMORY_INIT) return fill(d.u64PhyDst, static_cast<uint8_t>(d.u32InitVal & 0xff), d.u32Size);
        uint32_t part = 0;
        ZV_S32 rc = checksum(d.u64PhySrc, d.u32Size, &part);
        *sum += part;
        return rc;
    }
    ZV_DMADIM_DESC_XD_T d;
    std::memcpy(&d, desc, sizeof d);
    return copy_xd(d, mode, endian);
}

}  // namespace zv_dma
