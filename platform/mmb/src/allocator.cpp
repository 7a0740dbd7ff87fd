/*
 * Hands out page-rounded ranges from a map of free stretches keyed by start address, and merges a
 * stretch with its neighbours when it comes back. Scattered allocation is built on the contiguous
 * one: it takes each block with a spare page behind it and frees those pages at the end. The range
 * must not start at 0, because that address means failure.
 */
#include "allocator.hpp"

#include <algorithm>

namespace quil::emu::mmb {

namespace {
uint64_t round_up(uint64_t v, uint64_t to) { return (v + to - 1) / to * to; }
}  // namespace

allocator::allocator(uint64_t base, uint64_t size) : m_size(size), m_free_bytes(size) {
    if (size) m_free[base] = size;
}

uint64_t allocator::alloc(uint64_t len) {
    if (len == 0 || len > m_free_bytes) return 0;
    len = round_up(len, page);
    for (auto it = m_free.begin(); it != m_free.end(); ++it) {
        if (it->second < len) continue;
        uint64_t addr = it->first;
        uint64_t rest = it->second - len;
        m_free.erase(it);
        // The front is handed out and the tail stays free: 0x3000 bytes from 0x10000+0x8000 leave
        // 0x13000+0x5000.
        if (rest) m_free[addr + len] = rest;
        m_free_bytes -= len;
        return addr;
    }
    return 0;
}

void allocator::free(uint64_t addr, uint64_t len) {
    len = round_up(len, page);
    if (len == 0) return;
    m_free_bytes += len;
    // Merges with the stretch after, then the one before: with 0x1000+0x1000 and 0x3000+0x1000
    // free, returning 0x2000+0x1000 leaves one stretch, 0x1000+0x3000.
    auto next = m_free.lower_bound(addr);
    if (next != m_free.end() && next->first == addr + len) {
        len += next->second;
        next = m_free.erase(next);
    }
    if (next != m_free.begin()) {
        auto prev = std::prev(next);
        if (prev->first + prev->second == addr) {
            prev->second += len;
            return;
        }
    }
    m_free[addr] = len;
}

std::vector<std::pair<uint64_t, uint64_t>> allocator::alloc_scattered(uint64_t len, uint32_t blocks,
                                                                      uint32_t max_blocks) {
    std::vector<std::pair<uint64_t, uint64_t>> out;
    len = round_up(len, page);
    if (len == 0 || max_blocks == 0) return out;
    uint64_t pages = len / page;
    if (blocks == 0) {
        // Blocks of about 512 KiB, at least two when there is room for two.
        uint64_t want = std::max<uint64_t>(pages >= 2 ? 2 : 1, round_up(len, 0x80000) / 0x80000);
        blocks = static_cast<uint32_t>(std::min<uint64_t>(want, max_blocks));
    }
    blocks = static_cast<uint32_t>(std::min<uint64_t>({blocks, max_blocks, pages}));
    uint64_t per = pages / blocks;
    // Leftover pages go one each to the first blocks: 10 pages in 3 blocks become 4, 3 and 3.
    uint64_t extra = pages % blocks;
    for (uint32_t i = 0; i < blocks; ++i) {
        uint64_t size = (per + (i < extra ? 1 : 0)) * page;
        // A page of distance, given back once all blocks are placed, keeps the blocks apart.
        uint64_t addr = alloc(size + page);
        if (!addr) {
            // The blocks placed so far still own their spare page, so both go back together.
            for (auto& b : out) free(b.first, b.second + page);
            out.clear();
            return out;
        }
        out.emplace_back(addr, size);
    }
    for (auto& b : out) free(b.first + b.second, page);
    std::reverse(out.begin(), out.end());
    return out;
}

}  // namespace quil::emu::mmb
