/*
 * Obtains one DMA buffer from the memory-buffer driver, as a single physical block or as a scatter
 * list, maps it into the process and describes it in m_mem. alloc opens the device, requests the
 * memory, maps it and, for cached memory, fills and flushes it; the description is written only
 * once those steps have succeeded. m_fd ties the methods together: the cache operations issue
 * their ioctls on it, and free closes it. flush and invalidate are also offered as callbacks in
 * m_mem.ops, bound only for cached memory.
 */
#include "dma_buffer.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "logger.hpp"
#include "quil_dev.h"

namespace {

constexpr const char* tag = "pcie";
constexpr const char* mmb_dev = "/dev/zv_mmb_dev";

// Records of the memory-buffer driver.
struct zv_sg_list {
    uint64_t phyaddr;
    uint64_t virtaddr;
    uint32_t size;
    uint32_t reserved;
};
// An 8-byte header and 24-byte entries make the asserted 1544 bytes a table of 64 entries: 8 + 64
// * 24. A different dma_mem::max_blocks changes the record handed to the driver and fails the
// assertion.
struct zv_scatterlist {
    int32_t num;
    int32_t size;
    zv_sg_list sg_list[dma_mem::max_blocks];
};
struct zv_cache_range {
    uint64_t phy;
    uint64_t vir;
    uint32_t size;
    uint32_t reserved;
};
static_assert(sizeof(zv_sg_list) == 24, "zv_sg_list is 24 bytes");
static_assert(offsetof(zv_sg_list, size) == 16, "zv_sg_list size at 16");
static_assert(sizeof(zv_scatterlist) == 1544, "zv_scatterlist is 1544 bytes");
static_assert(offsetof(zv_scatterlist, sg_list) == 8, "zv_scatterlist entries at 8");
static_assert(sizeof(zv_cache_range) == 24, "cache record is 24 bytes");

// Driver commands, type 'H'.
constexpr unsigned long ZV_MMB_GET_PHY = 0x40044803;
constexpr unsigned long ZV_MMB_ALLOC = 0x40044804;
constexpr unsigned long ZV_MMB_ALLOC_CACHED = 0x40044805;
constexpr unsigned long ZV_MMB_FLUSH = 0x40184806;
constexpr unsigned long ZV_MMB_INVALIDATE = 0x40184807;
constexpr unsigned long ZV_MMB_ALLOC_SG = 0x46084808;

void print_scatterlist(const zv_scatterlist& list) {
    QUIL_LOG(spdlog::level::critical, tag, "pid: {} scatter list: size {:#x} num {}", getpid(), list.size, list.num);
    // alloc also prints lists it refuses for having too many entries, so the count is clamped to
    // the table: with num 70, entries 0 to 63 are printed.
    int32_t num = list.num > static_cast<int32_t>(dma_mem::max_blocks) ? dma_mem::max_blocks : list.num;
    for (int32_t i = 0; i < num; ++i)
        QUIL_LOG(spdlog::level::critical, tag, "  [{}]: phy {:#x}, size {:#x}", i, list.sg_list[i].phyaddr,
                 list.sg_list[i].size);
}

}  // namespace

dma_buffer::dma_buffer() : m_fd(-1) {}

dma_buffer::~dma_buffer() {
    free();
    m_mem.ops.flush = nullptr;
    m_mem.ops.invalidate = nullptr;
}

// The lambdas capture this rather than the descriptor, so a copy of m_mem depends on this object
// staying alive and in place, and uses whatever m_fd holds at the time of the call.
void dma_buffer::bind_ops() {
    m_mem.ops.flush = [this](uint64_t phy, void* vir, uint32_t size) { return flush(phy, vir, size); };
    m_mem.ops.invalidate = [this](uint64_t phy, void* vir, uint32_t size) { return invalidate(phy, vir, size); };
}

bool dma_buffer::alloc(size_t size, bool cached, bool scattered) {
    // Refused before anything is touched, so the first allocation and its mapping stay as they
    // were.
    if (m_fd > 0) {
        QUIL_LOG(spdlog::level::err, tag, "{} is opened", mmb_dev);
        return false;
    }
    // The driver's records and the block table hold 32-bit sizes; a larger request would wrap.
    if (size > (scattered ? 0x7fffffffull : 0xffffffffull)) {
        QUIL_LOG(spdlog::level::err, tag, "dma buffer size {} is too large", size);
        return false;
    }
    int fd = quil_dev_open(mmb_dev, O_RDWR);
    if (fd < 0) {
        QUIL_LOG(spdlog::level::err, tag, "open {} fail", mmb_dev);
        return false;
    }
    void* vir = MAP_FAILED;
    // Captures by reference, so it sees vir as it is at the moment of failure: before a successful
    // mmap only the descriptor is closed. Errors are logged before it runs, since its own calls
    // may change errno.
    auto unwind = [&]() {
        if (vir != MAP_FAILED) quil_dev_munmap(vir, size);
        quil_dev_close(fd);
        m_fd = -1;
        return false;
    };
    // The cache operations act on the descriptor while the allocation is set up.
    m_fd = fd;

    if (scattered) {
        zv_scatterlist list;
        // Zeroing keeps stack bytes out of the record and leaves num at 0, which is refused below,
        // if the driver does not set it.
        std::memset(&list, 0, sizeof(list));
        list.size = static_cast<int32_t>(size);
        if (quil_dev_ioctl(fd, ZV_MMB_ALLOC_SG, &list) < 0) {
            QUIL_LOG(spdlog::level::err, tag, "allocate sg buffers (size: {}) fail, {}", size, strerror(errno));
            return unwind();
        }
        if (list.num <= 0) {
            QUIL_LOG(spdlog::level::err, tag, "0 sg buffer is allocated");
            return unwind();
        }
        // A count beyond the table would overrun it: refused like any other bad answer.
        if (list.num > static_cast<int32_t>(dma_mem::max_blocks)) {
            QUIL_LOG(spdlog::level::err, tag, "allocated {} sg buffers, more than {}", list.num, dma_mem::max_blocks);
            print_scatterlist(list);
            return unwind();
        }
        uint64_t total = 0;
        for (int32_t i = 0; i < list.num; ++i) {
            if (list.sg_list[i].phyaddr == 0 || list.sg_list[i].size == 0) {
                QUIL_LOG(spdlog::level::err, tag, "allocated invalid sglist[{}] phy {:#x} size: {:#x}", i,
                         list.sg_list[i].phyaddr, list.sg_list[i].size);
                print_scatterlist(list);
                return unwind();
            }
            total += list.sg_list[i].size;
        }
        // The blocks may add up to more than the request but not to less: for 0x10000, blocks of
        // 0x8000 and 0x7000 total 0xf000 and are refused. The 64-bit sum cannot wrap with at most
        // 64 entries of 32-bit sizes.
        if (total < size) {
            QUIL_LOG(spdlog::level::err, tag, "expected {}, but allocated {}", size, total);
            print_scatterlist(list);
            return unwind();
        }
        vir = quil_dev_mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (vir == MAP_FAILED) {
            QUIL_LOG(spdlog::level::err, tag, "mmap sg buffers fail, {}", strerror(errno));
            print_scatterlist(list);
            return unwind();
        }
        std::memset(vir, 0xCC, size);
        // One call covers the whole mapping, naming the first block's physical address with the
        // full size.
        if (!flush(list.sg_list[0].phyaddr, vir, static_cast<uint32_t>(size))) {
            print_scatterlist(list);
            return unwind();
        }
        // The single mapping lays the blocks end to end in list order: blocks of 0x3000 and 0x1000
        // start at offsets 0 and 0x3000. Block 0 therefore holds the start of the mapping, which
        // free passes to munmap.
        uint8_t* pos = static_cast<uint8_t*>(vir);
        for (int32_t i = 0; i < list.num; ++i) {
            m_mem.blks[i] = {list.sg_list[i].phyaddr, pos, list.sg_list[i].size};
            pos += list.sg_list[i].size;
        }
        m_mem.blk_cnt = static_cast<uint32_t>(list.num);
        m_mem.scattered = true;
        // Set whatever the cached argument was, because the scattered path always fills, flushes
        // and binds the cache operations.
        m_mem.cached = true;
        // Keeps the requested size, not the sum of the blocks, so that free unmaps the same length
        // that was mapped.
        m_mem.total_size = static_cast<uint32_t>(size);
        bind_ops();
        return true;
    }

    uint64_t request_size = size;
    if (quil_dev_ioctl(fd, cached ? ZV_MMB_ALLOC_CACHED : ZV_MMB_ALLOC, &request_size) < 0) {
        if (cached)
            QUIL_LOG(spdlog::level::err, tag, "allocate pcie cached dma buffer (size: {}) fail, {}", size,
                     strerror(errno));
        else
            QUIL_LOG(spdlog::level::err, tag, "allocate pcie dma buffer (size: {}) fail, {}", size, strerror(errno));
        return unwind();
    }
    // Neither this query nor the mmap names a buffer; the descriptor alone identifies it, so both
    // must follow the allocation on the same fd.
    uint64_t phy = 0;
    if (quil_dev_ioctl(fd, ZV_MMB_GET_PHY, &phy) < 0) {
        QUIL_LOG(spdlog::level::err, tag, "get pcie dma phy address fail, {}", strerror(errno));
        return unwind();
    }
    if (phy == 0) {
        QUIL_LOG(spdlog::level::err, tag, "allocated dma phy address is 0");
        return unwind();
    }
    vir = quil_dev_mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (vir == MAP_FAILED) {
        QUIL_LOG(spdlog::level::err, tag, "mmap pcie dma phy address fail, {}", strerror(errno));
        return unwind();
    }
    // Uncached memory is left as the driver delivered it and needs no flush, so a flush error
    // cannot fail that path.
    if (cached) {
        std::memset(vir, 0xCC, size);
        // The fill must reach memory before a DMA engine reads it.
        if (!flush(phy, vir, static_cast<uint32_t>(size))) return unwind();
    }
    m_mem.scattered = false;
    m_mem.cached = cached;
    m_mem.total_size = static_cast<uint32_t>(size);
    m_mem.blk_cnt = 1;
    m_mem.blks[0] = {phy, vir, static_cast<uint32_t>(size)};
    // free leaves the callbacks in place, so an uncached allocation that follows a cached one has
    // to clear them. Callers can test them for emptiness.
    if (cached)
        bind_ops();
    else
        m_mem.ops = dma_mem_operation{};
    return true;
}

// On an empty buffer, or when called a second time, only the sizes are reset. The unmapping has to
// come before total_size is cleared, because it supplies the length.
void dma_buffer::free() {
    if (m_fd > 0) {
        if (m_mem.blks[0].vir) quil_dev_munmap(m_mem.blks[0].vir, m_mem.total_size);
        quil_dev_close(m_fd);
        m_fd = -1;
    }
    m_mem.total_size = 0;
    m_mem.blk_cnt = 0;
}

// Needs m_fd to be set, which is why alloc stores the descriptor before its first flush. The range
// is not checked here; the result is the driver's answer.
bool dma_buffer::flush(uint64_t phy, void* vir, uint32_t size) {
    zv_cache_range range{phy, reinterpret_cast<uintptr_t>(vir), size, 0};
    if (quil_dev_ioctl(m_fd, ZV_MMB_FLUSH, &range) < 0) {
        QUIL_LOG(spdlog::level::err, tag, "flush dma buffer (phy {} vir {} size {}) fail, {}", phy, vir, size,
                 strerror(errno));
        return false;
    }
    return true;
}

bool dma_buffer::invalidate(uint64_t phy, void* vir, uint32_t size) {
    zv_cache_range range{phy, reinterpret_cast<uintptr_t>(vir), size, 0};
    if (quil_dev_ioctl(m_fd, ZV_MMB_INVALIDATE, &range) < 0) {
        QUIL_LOG(spdlog::level::err, tag, "invalidate dma buffer (phy {} vir {} size {}) fail, {}", phy, vir, size,
                 strerror(errno));
        return false;
    }
    return true;
}

// Returns the kB figure as printed. 0 can mean an unreadable file, no matching line or a pool with
// nothing free.
unsigned long dma_buffer::get_cma_free_size() {
    const char* path = "/proc/meminfo";
    int fd = quil_dev_open(path, O_RDONLY);
    if (fd < 0) {
        QUIL_LOG(spdlog::level::err, tag, "open /proc/meminfo fail, {}", strerror(errno));
        return 0;
    }
    // Lines of up to 256 characters, as the file is read line by line.
    std::string text;
    // The whole text is collected before it is split, since a line may straddle two reads.
    char buf[4096];
    ssize_t n;
    while ((n = quil_dev_read(fd, buf, sizeof(buf))) > 0) text.append(buf, static_cast<size_t>(n));
    quil_dev_close(fd);
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, std::min<size_t>(end - pos, 255));
        unsigned long kb = 0;
        // Another line such as CmaTotal stops matching at its first differing letter and yields 0
        // conversions. The blank in the format accepts any run of spaces, so "CmaFree:    1024 kB"
        // gives 1024.
        if (std::sscanf(line.c_str(), "CmaFree: %lu kB", &kb) == 1) return kb;
        pos = end + 1;
    }
    return 0;
}
