#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

namespace quil::emu::mmb {

// Page-granular first-fit allocator of a physical range. Not locked: the driver locks it.
class allocator {
public:
    static constexpr uint64_t page = 4096;

    allocator(uint64_t base, uint64_t size);

    // One contiguous block of `len` bytes (rounded up to pages); 0 when none fits.
    uint64_t alloc(uint64_t len);
    // Blocks totalling `len` (rounded up), none adjacent to another, at most `max_blocks`, in
    // descending address order; `blocks` wanted (0: chosen by size). Empty when they do not fit.
    std::vector<std::pair<uint64_t, uint64_t>> alloc_scattered(uint64_t len, uint32_t blocks, uint32_t max_blocks);
    void free(uint64_t addr, uint64_t len);

    uint64_t free_bytes() const { return m_free_bytes; }
    uint64_t size() const { return m_size; }

private:
    uint64_t m_size;
    uint64_t m_free_bytes;
    std::map<uint64_t, uint64_t> m_free;  // start -> length
};

}  // namespace quil::emu::mmb
