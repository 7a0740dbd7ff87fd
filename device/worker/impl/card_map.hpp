#pragma once

// Card memory named by physical address in a host request: the check that the range lies in a
// block the card memory driver allocated, a mapping of such a range for one call, and the one
// check and mapping of the buffers of an engine run.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "logger.hpp"
#include "zv_sys_api.h"

namespace quil {
namespace worker {

// True when [phy, phy + size) lies inside one block that the card memory driver allocated to
// this process (and so below 4 GiB in size).
inline bool allocated(uint64_t phy, uint64_t size) {
    if (phy == 0 || size == 0 || size > UINT32_MAX)
        return false;
    ZV_S32 type = 0;
    ZV_VOID* vir = nullptr;
    ZV_U32 left = 0;  // bytes from phy to the block's end
    return ZV_SYS_MemGetBlockInfoByPhy(phy, &type, &vir, &left) == 0 && size <= left;
}

// True when [phy, phy + size) lies inside one block of a card pool (frames of the media
// modules live there).
inline bool in_pool_block(uint64_t phy, uint64_t size) {
    if (phy == 0 || size == 0 || size > UINT32_MAX || phy + size < phy)
        return false;
    const ZV_BLK blk = ZV_POOL_PhysAddr2Handle(phy);
    if (blk == 0)
        return false;
    const uint64_t start = ZV_POOL_Handle2PhysAddr(blk), bytes = ZV_POOL_Handle2BlkSize(blk);
    return start != 0 && phy >= start && phy - start <= bytes && size <= bytes - (phy - start);
}

// A non-cached mapping of one request's range, undone at scope exit.
class temp_map {
public:
    temp_map(uint64_t phy, uint32_t size) : m_size(size), m_vir(ZV_SYS_Mmap(phy, size)) {}
    ~temp_map() {
        if (m_vir)
            (void)ZV_SYS_Munmap(m_vir, m_size);
    }
    temp_map(const temp_map&) = delete;
    temp_map& operator=(const temp_map&) = delete;
    void* get() const { return m_vir; }
    int32_t unmap() {  // the unmap's result
        void* v = m_vir;
        m_vir = nullptr;
        return ZV_SYS_Munmap(v, m_size);
    }

private:
    uint32_t m_size;
    void* m_vir;
};

// The bytes an engine run moves for one of its IO: the model's tensor bytes times the run's
// batch (batch 0: the model's largest compiled batch, at least 1).
inline uint64_t run_need(uint64_t tensor_bytes, uint32_t batch, uint32_t max_batch) {
    const uint64_t items = batch != 0 ? batch : (max_batch != 0 ? max_batch : 1);
    return tensor_bytes * items;
}

// The card buffers of one engine run, as the host named them, checked and mapped for the call:
// a buffer covers [phy, phy + max(size, need)), `need` being what the engine moves for its IO
// (run_need), and that range must lie inside one block the card memory driver allocated to this
// process or inside one pool block. The engine gets the buffer's address in this process's own mapping, never an address
// from the host. The mappings end with the object, after the run.
class run_buffers {
public:
    enum class result { ok, refused, unmapped };

    // Checks and maps buffer `index` of side `side` ("input", "output"); on success `vir` is this
    // process's address of it and `room` the bytes checked and mapped (the engine's bound for the
    // buffer). A refusal or a failed mapping is logged under `fn`.
    result add(const char* fn, const char* side, size_t index, uint64_t phy, uint64_t size, uint64_t need,
               void*& vir, uint32_t& room) {
        const uint64_t span = size > need ? size : need;
        if (!allocated(phy, span) && !in_pool_block(phy, span)) {
            QUIL_LOG_AT(spdlog::level::err, "engine", fn,
                        "{} buffer[{}] at {:#x} of {} bytes (tensor: {} bytes) is not card memory of this worker, "
                        "run refused",
                        side, index, phy, size, need);
            return result::refused;
        }
        auto map = std::make_unique<temp_map>(phy, static_cast<uint32_t>(span));
        if (map->get() == nullptr) {
            QUIL_LOG_AT(spdlog::level::err, "engine", fn, "{} buffer[{}] at {:#x} of {} bytes was not mapped", side,
                        index, phy, span);
            return result::unmapped;
        }
        vir = map->get();
        room = static_cast<uint32_t>(span);
        m_maps.push_back(std::move(map));
        return result::ok;
    }

private:
    std::vector<std::unique_ptr<temp_map>> m_maps;
};

}  // namespace worker
}  // namespace quil
