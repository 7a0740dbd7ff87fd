// Two neighbouring blocks of one user pool of a card kernel run by the test process. A pool is
// one allocated block of card memory, so a range from the lower block into the upper one lies in
// allocated memory while it leaves its pool block: the range an engine driver must refuse.
#pragma once

#include <cstdint>
#include <cstring>
#include <utility>

#include "zv_pool_kapi.h"

namespace zv_test {

class pool_pair {
public:
    // `size`: the bytes of each block.
    explicit pool_pair(u64 size) : m_size(size) {
        ZV_POOL_CONFIG_T c;
        std::memset(&c, 0, sizeof(c));
        c.BlkSize = size;
        c.BlkCnt = 2;
        std::strncpy(c.PartitionName, "anonymous", sizeof(c.PartitionName) - 1);
        m_pool = zv_pool_create_pool(&c);
        if (m_pool == ZV_POOL_INVALID) return;
        m_lo_blk = zv_pool_getblock(m_pool, size, nullptr, ZV_ID_USER);
        m_hi_blk = zv_pool_getblock(m_pool, size, nullptr, ZV_ID_USER);
        m_lo = zv_pool_handle2physaddr(m_lo_blk);
        m_hi = zv_pool_handle2physaddr(m_hi_blk);
        if (m_lo > m_hi) {
            std::swap(m_lo, m_hi);
            std::swap(m_lo_blk, m_hi_blk);
        }
    }
    ~pool_pair() {
        if (m_lo_blk) zv_pool_releaseblock(m_lo_blk, ZV_ID_USER);
        if (m_hi_blk) zv_pool_releaseblock(m_hi_blk, ZV_ID_USER);
        if (m_pool != ZV_POOL_INVALID) zv_pool_destroy_pool(m_pool);
    }
    pool_pair(const pool_pair&) = delete;
    pool_pair& operator=(const pool_pair&) = delete;

    // Both blocks taken, the upper one right above the lower.
    bool ok() const { return m_lo_blk && m_hi_blk && m_lo && m_hi == m_lo + m_size; }
    u64 lo() const { return m_lo; }
    u64 hi() const { return m_hi; }
    u64 size() const { return m_size; }
    // Both blocks mapped through `kernel` (the test's card kernel, its phys()) and filled with
    // `lo_byte` and `hi_byte`; false when either is not mapped.
    template <class Kernel>
    bool fill(Kernel& kernel, uint8_t lo_byte, uint8_t hi_byte) {
        m_lo_mem = kernel.phys(m_lo, m_size);
        m_hi_mem = kernel.phys(m_hi, m_size);
        if (!m_lo_mem || !m_hi_mem) return false;
        std::memset(m_lo_mem, lo_byte, m_size);
        std::memset(m_hi_mem, hi_byte, m_size);
        return true;
    }
    uint8_t* lo_mem() const { return m_lo_mem; }
    uint8_t* hi_mem() const { return m_hi_mem; }

private:
    u64 m_size;
    ZV_POOL m_pool = ZV_POOL_INVALID;
    ZV_BLK m_lo_blk = 0, m_hi_blk = 0;
    u64 m_lo = 0, m_hi = 0;
    uint8_t *m_lo_mem = nullptr, *m_hi_mem = nullptr;
};

}  // namespace zv_test
