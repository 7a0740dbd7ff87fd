#pragma once

// Card memory named by physical address in a host request: the one check that the range lies in
// memory this process holds, a mapping of such a range for one call, and the check and mapping of
// the buffers of an engine run.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "logger.hpp"
#include "zv_sys_api.h"

namespace quil {
namespace worker {

// The blocks this worker's memory service allocated and has not freed, {start, bytes asked, the
// allocation's own mapping}: a range inside one is this process's without a call into the card
// kernel (a host copy asks for each one), and an engine run reaches a non-cached block through
// its own mapping instead of a mapping made and undone per run. Every free of such a block (the
// memory service's, and the host's own ZV_SYS_MemFree) forgets it first, so a block never stays
// here once it may be freed; a forget waits until no run holds the block's mapping (a pin).
class own_blocks {
public:
    static void add(uint64_t phy, uint64_t size, void* vir = nullptr, bool cached = true) {
        std::lock_guard<std::mutex> lock(mtx());
        blocks()[phy] = block{size, vir, cached, 0, false};
    }
    static void forget(uint64_t phy) {
        std::unique_lock<std::mutex> lock(mtx());
        auto it = blocks().find(phy);
        if (it == blocks().end())
            return;
        it->second.dying = true;  // no new pins: the free is under way
        // bounded by the runs that hold the block (each ends with its engine call); looked up
        // again at each turn, as a second forget of the block may have erased it meanwhile
        released().wait(lock, [&] {
            auto now = blocks().find(phy);
            return now == blocks().end() || now->second.pins == 0;
        });
        blocks().erase(phy);
    }
    static bool covers(uint64_t phy, uint64_t size) {
        std::lock_guard<std::mutex> lock(mtx());
        return find_locked(phy, size) != blocks().end();
    }
    // The address of [phy, phy + size) in its non-cached block's own mapping, the block held
    // until unpin(`start`); null (nothing held) when no such block covers the range.
    static void* pin(uint64_t phy, uint64_t size, uint64_t& start) {
        std::lock_guard<std::mutex> lock(mtx());
        auto it = find_locked(phy, size);
        if (it == blocks().end() || it->second.vir == nullptr || it->second.cached || it->second.dying)
            return nullptr;
        ++it->second.pins;
        start = it->first;
        return static_cast<uint8_t*>(it->second.vir) + (phy - it->first);
    }
    static void unpin(uint64_t start) {
        {
            std::lock_guard<std::mutex> lock(mtx());
            auto it = blocks().find(start);
            if (it == blocks().end() || it->second.pins == 0)
                return;
            if (--it->second.pins != 0 || !it->second.dying)
                return;
        }
        released().notify_all();  // a forget waits for this block
    }

private:
    struct block {
        uint64_t size;
        void* vir;     // the allocation's mapping, or null
        bool cached;   // a cached mapping is never handed to a run
        size_t pins;   // runs holding the mapping
        bool dying;    // a forget waits for the pins to go
    };
    using map = std::map<uint64_t, block>;
    static map::iterator find_locked(uint64_t phy, uint64_t size) {
        auto& b = blocks();
        auto it = b.upper_bound(phy);
        if (it == b.begin())
            return b.end();
        it = std::prev(it);
        const uint64_t off = phy - it->first, len = it->second.size;
        return off < len && size <= len - off ? it : b.end();
    }
    static std::mutex& mtx() {
        static std::mutex m;
        return m;
    }
    static std::condition_variable& released() {
        static std::condition_variable cv;
        return cv;
    }
    static map& blocks() {
        static map b;
        return b;
    }
};

// The one rule for card memory that a host request names: [phy, phy + size) must lie wholly
// inside memory this process holds, as the card memory and pool drivers record it (a block this
// worker allocated, a pool block it took or was handed and has not released, a block of a pool it
// created; addresses inside a block included), and below 4 GiB in size.
inline bool held(uint64_t phy, uint64_t size) {
    if (phy == 0 || size == 0 || size > UINT32_MAX || phy + size < phy)
        return false;
    if (own_blocks::covers(phy, size))
        return true;
    return ZV_SYS_MemCheckHeld(phy, size) == 0;
}

// `held` for a handler: 0, or the module's own illegal-parameter code `illegal` and one log line
// under `module` and `fn` naming what the range was (`what`).
inline int32_t check_held(const char* module, const char* fn, const char* what, uint64_t phy, uint64_t size,
                          int32_t illegal) {
    if (held(phy, size))
        return 0;
    QUIL_LOG_AT(spdlog::level::err, module, fn, "{} at {:#x} of {} bytes is not card memory of this process, refused",
                what, phy, size);
    return illegal;
}

// Bytes from `phy` to the end of the held block that contains it (a block this worker allocated
// or a pool block it holds); 0 when no such block contains it.
inline uint64_t held_room(uint64_t phy) {
    if (phy == 0)
        return 0;
    ZV_S32 type = 0;
    ZV_VOID* vir = nullptr;
    ZV_U32 left = 0;
    if (ZV_SYS_MemGetBlockInfoByPhy(phy, &type, &vir, &left) == 0 && left != 0)
        return left;
    const ZV_BLK blk = ZV_POOL_PhysAddr2Handle(phy);
    if (blk == 0)
        return 0;
    const uint64_t start = ZV_POOL_Handle2PhysAddr(blk), bytes = ZV_POOL_Handle2BlkSize(blk);
    if (start == 0 || phy < start || phy - start >= bytes)
        return 0;
    const uint64_t room = bytes - (phy - start);
    return held(phy, room) ? room : 0;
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
// (run_need), and that range must lie inside card memory this process holds (`held`). The engine gets the buffer's address in this process's own
// mapping, never an address from the host: a non-cached block of the memory service through the
// allocation's mapping (pinned, no card kernel call), any other through a mapping made for the
// run. The pins and mappings end with the object, after the run.
class run_buffers {
public:
    enum class result { ok, refused, unmapped };

    // Checks and maps buffer `index` of side `side` ("input", "output"); on success `vir` is this
    // process's address of it and `room` the bytes checked and mapped (the engine's bound for the
    // buffer). A refusal or a failed mapping is logged under `fn`.
    result add(const char* fn, const char* side, size_t index, uint64_t phy, uint64_t size, uint64_t need,
               void*& vir, uint32_t& room) {
        const uint64_t span = size > need ? size : need;
        if (span <= UINT32_MAX) {
            // a block of this worker's memory service: its own mapping, held until the run ends
            uint64_t start = 0;
            if (void* own = own_blocks::pin(phy, span, start)) {
                try {
                    m_pins.push_back(start);
                } catch (...) {
                    own_blocks::unpin(start);
                    throw;
                }
                vir = own;
                room = static_cast<uint32_t>(span);
                return result::ok;
            }
        }
        if (!held(phy, span)) {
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

    run_buffers() = default;
    run_buffers(const run_buffers&) = delete;
    run_buffers& operator=(const run_buffers&) = delete;
    ~run_buffers() {
        for (uint64_t start : m_pins)
            own_blocks::unpin(start);
    }

private:
    std::vector<std::unique_ptr<temp_map>> m_maps;
    std::vector<uint64_t> m_pins;  // blocks whose own mapping the run uses
};

}  // namespace worker
}  // namespace quil
