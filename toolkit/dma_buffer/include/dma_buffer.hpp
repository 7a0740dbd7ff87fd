#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

// One physically contiguous block of a DMA buffer.
struct dma_mem_block {
    uint64_t phy = 0;       // physical address
    void* vir = nullptr;    // address of the block in this process
    uint32_t size = 0;      // bytes
};

// Cache operations of a buffer; empty until `dma_buffer::alloc` binds them (cached memory only).
struct dma_mem_operation {
    std::function<bool(uint64_t phy, void* vir, uint32_t size)> flush;
    std::function<bool(uint64_t phy, void* vir, uint32_t size)> invalidate;
};

// What users read of a buffer. A copy keeps acting on the owning buffer through `ops`.
struct dma_mem {
    static constexpr uint32_t max_blocks = 64;

    bool scattered = false;   // a scatter-gather set
    bool cached = false;      // flush after writing, invalidate before reading
    uint32_t total_size = 0;  // bytes allocated and mapped
    uint32_t blk_cnt = 0;     // valid entries of `blks`
    dma_mem_block blks[max_blocks];  // in address order of the mapping
    dma_mem_operation ops;
};

// DMA-capable memory of the side this process runs on: blocks from "/dev/zv_mmb_dev", mapped
// into the process as one range. Owns its descriptor and mapping.
class dma_buffer {
public:
    dma_buffer();
    ~dma_buffer();
    dma_buffer(const dma_buffer&) = delete;
    dma_buffer& operator=(const dma_buffer&) = delete;

    // One contiguous block (cached or not), or a cached scatter-gather set of up to 64 blocks.
    bool alloc(size_t size, bool cached = false, bool scattered = false);
    // Releases mapping and descriptor; safe on an empty buffer.
    void free();

    bool flush(uint64_t phy, void* vir, uint32_t size);
    bool invalidate(uint64_t phy, void* vir, uint32_t size);

    const dma_mem& get() const { return m_mem; }

    // Free contiguous memory of the system in kB (the "CmaFree" line of "/proc/meminfo"), 0 if none.
    static unsigned long get_cma_free_size();

private:
    void bind_ops();

    int32_t m_fd;  // descriptor of "/dev/zv_mmb_dev"; 0 or less: none
    dma_mem m_mem;
};
