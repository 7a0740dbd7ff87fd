#pragma once

// Card memory named by physical address in a host request: the one check that the range lies in
// memory this process holds, the pins that keep a checked range from being freed while a job uses
// it, a mapping of such a range for one call, and the check and mapping of the buffers of an
// engine run.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "block_cache.hpp"
#include "logger.hpp"
#include "zv_sys_api.h"

namespace quil {
namespace worker {

// The blocks this worker allocated for its host (the memory service's, the system proxy's
// ZV_SYS_MemAlloc*) and has not freed, {start, bytes asked, the allocation's own mapping}: a range
// inside one is this process's without a call into the card kernel (a host copy asks for each
// one), and an engine run reaches a non-cached block through its own mapping instead of a mapping
// made and undone per run. Every free of such a block (the memory service's, and the host's own
// ZV_SYS_MemFree) forgets it under its release (job_ranges), so no run that found the mapping
// still uses it when the block goes; the host's ZV_SYS_Munmap leaves such a mapping alone.
class own_blocks {
public:
    static void add(uint64_t phy, uint64_t size, void* vir = nullptr, bool cached = true) {
        std::lock_guard<std::mutex> lock(mtx());
        blocks()[phy] = block{size, vir, cached};
    }
    static void forget(uint64_t phy) {
        std::lock_guard<std::mutex> lock(mtx());
        blocks().erase(phy);
    }
    static bool covers(uint64_t phy, uint64_t size) {
        std::lock_guard<std::mutex> lock(mtx());
        return find_locked(phy, size) != blocks().end();
    }
    // True when [vir, vir + size) overlaps the own mapping of a recorded block.
    static bool maps(uint64_t vir, uint64_t size) {
        const uint64_t end = vir + size < vir ? UINT64_MAX : vir + size;
        std::lock_guard<std::mutex> lock(mtx());
        for (const auto& [phy, b] : blocks()) {
            (void)phy;
            const auto start = reinterpret_cast<uintptr_t>(b.vir);
            if (b.vir != nullptr && start < end && vir < start + b.size)
                return true;
        }
        return false;
    }
    // Bytes of the block that starts at `phy`; 0 when none does.
    static uint64_t size_of(uint64_t phy) {
        std::lock_guard<std::mutex> lock(mtx());
        auto it = blocks().find(phy);
        return it == blocks().end() ? 0 : it->second.size;
    }
    // The address of [phy, phy + size) in its non-cached block's own mapping; null when no such
    // block covers the range. The caller holds the range pinned (job_ranges) while it uses it.
    static void* mapping(uint64_t phy, uint64_t size) {
        std::lock_guard<std::mutex> lock(mtx());
        auto it = find_locked(phy, size);
        if (it == blocks().end() || it->second.vir == nullptr || it->second.cached)
            return nullptr;
        return static_cast<uint8_t*>(it->second.vir) + (phy - it->first);
    }

private:
    struct block {
        uint64_t size;
        void* vir;    // the allocation's mapping, or null
        bool cached;  // a cached mapping is never handed to a run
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
    static map& blocks() {
        static map b;
        return b;
    }
};

// The card ranges that jobs of this process use now, and the blocks it is freeing or releasing. A
// job's range is pinned from its check until the job has ended (a one-shot call, a copy, a vision
// operator, a model run, a started DMA channel transfer), and a free or release of a block waits
// until no pinned range overlaps it, or makes the jobs end first (a pin's `finish`, for a job that
// runs past the call that started it). From the start of a release until the block is gone no
// range that overlaps it is pinned: a job that names it then is refused. One place for every free
// and release path: `release` below.
class job_ranges {
    struct range {
        uint64_t start, end;
    };

public:
    using finisher = std::function<void()>;

    // The pin's token (unpin takes it back), or 0, with nothing pinned, while a release of an
    // overlapping block is under way.
    // A give-back of a reference (`release` with `refuse_jobs` false) makes a pin wait for the
    // give-back call itself.
    static uint64_t pin(uint64_t phy, uint64_t size, finisher finish = nullptr) {
        std::unique_lock<std::mutex> lock(mtx());
        tables& t = state();
        const range r{phy, end_of(phy, size)};
        for (;;) {
            for (const range& x : t.releasing) {
                if (overlap(x, r))
                    return 0;
            }
            bool dropping = false;
            for (const range& x : t.dropping)
                dropping = dropping || overlap(x, r);
            if (!dropping)
                break;
            cv().wait(lock);  // one give-back call, which waits for nothing
        }
        const uint64_t token = ++t.next;
        t.pins.emplace_hint(t.pins.end(), token,
                            pin_t{r, finish ? std::make_shared<finisher>(std::move(finish)) : nullptr});
        return token;
    }
    static void unpin(uint64_t token) { unpin(&token, 1); }
    // Takes back `n` tokens at once (0s skipped): one lock, each in logarithmic time.
    static void unpin(const uint64_t* tokens, size_t n) {
        bool any = false;
        {
            std::lock_guard<std::mutex> lock(mtx());
            auto& pins = state().pins;
            for (size_t i = 0; i < n; ++i)
                any = (tokens[i] != 0 && pins.erase(tokens[i]) != 0) || any;
        }
        if (any)
            cv().notify_all();
    }

    // The release of the block [phy, phy + size): from construction no overlapping range is
    // pinned, and the constructor returns once every job that had one pinned has ended; the
    // free or release itself happens in the object's scope.
    class release {
    public:
        //
        // With `refuse_jobs` false (a reference given back of a block that other references
        // keep) jobs still start on the block while the release waits: it waits until none
        // uses it, and only the give-back call itself, which waits for nothing, holds new jobs
        // back. A job beside the give-back is not refused, and none of this process uses the
        // block when the reference goes.
        release(uint64_t phy, uint64_t size, bool refuse_jobs = true) : m_r{phy, end_of(phy, size)}, m_refuse(refuse_jobs) {
            std::unique_lock<std::mutex> lock(mtx());
            if (m_refuse)
                state().releasing.push_back(m_r);
            for (;;) {
                std::vector<std::shared_ptr<finisher>> finish;
                bool pinned = false;
                for (const auto& [token, p] : state().pins) {
                    (void)token;
                    if (!overlap(p.r, m_r))
                        continue;
                    pinned = true;
                    if (p.finish)
                        finish.push_back(p.finish);
                }
                if (!pinned) {
                    if (!m_refuse)
                        state().dropping.push_back(m_r);
                    break;
                }
                if (finish.empty()) {
                    cv().wait(lock);  // bounded by the jobs that hold it, each ends with its call
                    continue;
                }
                lock.unlock();
                for (auto& f : finish)
                    (*f)();  // ends the job, which unpins its ranges
                std::this_thread::yield();
                lock.lock();
            }
        }
        ~release() {
            {
                std::lock_guard<std::mutex> lock(mtx());
                auto& rel = m_refuse ? state().releasing : state().dropping;
                for (auto it = rel.begin(); it != rel.end(); ++it) {
                    if (it->start == m_r.start && it->end == m_r.end) {
                        rel.erase(it);
                        break;
                    }
                }
            }
            cv().notify_all();
        }
        release(const release&) = delete;
        release& operator=(const release&) = delete;

    private:
        range m_r;
        bool m_refuse;
    };

private:
    struct pin_t {
        range r;
        std::shared_ptr<finisher> finish;  // ends the job, or null: the job ends with its call
    };
    // by token: a call's many pins come and go in log time, their nodes from the record cache
    using pin_map = std::map<uint64_t, pin_t, std::less<uint64_t>, record_allocator<std::pair<const uint64_t, pin_t>>>;
    struct tables {
        pin_map pins;
        std::vector<range> releasing;
        std::vector<range> dropping;  // give-back calls under way (see `release`)
        uint64_t next = 0;
    };
    static uint64_t end_of(uint64_t phy, uint64_t size) { return phy + size < phy ? UINT64_MAX : phy + size; }
    static bool overlap(const range& a, const range& b) { return a.start < b.end && b.start < a.end; }
    static std::mutex& mtx() {
        static std::mutex m;
        return m;
    }
    static std::condition_variable& cv() {
        static std::condition_variable c;
        return c;
    }
    static tables& state() {
        static tables t;
        return t;
    }
};

// The ranges that the checks of one call pinned (check_held while the scope is the thread's
// innermost), held until the scope ends: a call that runs its job to its end (a one-shot engine
// call, a copy, a vision operator, a fill) keeps every range it checked pinned until then.
class job_scope {
public:
    job_scope() : m_outer(innermost()) { innermost() = this; }
    ~job_scope() {
        innermost() = m_outer;
        job_ranges::unpin(m_pins.data(), m_pins.size());
    }
    job_scope(const job_scope&) = delete;
    job_scope& operator=(const job_scope&) = delete;
    static job_scope* active() { return innermost(); }
    // Keeps a pin (job_ranges::pin's token) until the scope ends.
    void keep(uint64_t token) {
        try {
            m_pins.push_back(token);
        } catch (...) {
            job_ranges::unpin(token);
            throw;
        }
    }

private:
    static job_scope*& innermost() {
        static thread_local job_scope* s = nullptr;
        return s;
    }
    job_scope* m_outer;
    std::vector<uint64_t> m_pins;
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

// A pin of a checked range (job_ranges::pin's token), given back when the object goes.
class range_pin {
public:
    range_pin() = default;
    explicit range_pin(uint64_t token) : m_token(token) {}
    range_pin(range_pin&& o) noexcept : m_token(o.m_token) { o.m_token = 0; }
    range_pin& operator=(range_pin&& o) noexcept {
        if (this != &o) {
            job_ranges::unpin(m_token);
            m_token = o.m_token;
            o.m_token = 0;
        }
        return *this;
    }
    range_pin(const range_pin&) = delete;
    range_pin& operator=(const range_pin&) = delete;
    ~range_pin() { job_ranges::unpin(m_token); }
    explicit operator bool() const { return m_token != 0; }
    // The token, no longer given back by this object.
    uint64_t release() {
        const uint64_t t = m_token;
        m_token = 0;
        return t;
    }

private:
    uint64_t m_token = 0;
};

// `held` for a job that runs past one check: the range pinned first (a range of a block being
// freed is refused; `finish` as job_ranges::pin takes it), then judged; an empty pin, with one log
// line under `module` and `fn` naming what the range was (`what`), when it is refused.
inline range_pin pin_held(const char* module, const char* fn, const char* what, uint64_t phy, uint64_t size,
                          job_ranges::finisher finish = nullptr) {
    range_pin pin(job_ranges::pin(phy, size, std::move(finish)));
    if (!pin) {
        QUIL_LOG_AT(spdlog::level::err, module, fn, "{} at {:#x} of {} bytes lies in a block being freed, refused",
                    what, phy, size);
        return pin;
    }
    if (held(phy, size))
        return pin;
    QUIL_LOG_AT(spdlog::level::err, module, fn, "{} at {:#x} of {} bytes is not card memory of this process, refused",
                what, phy, size);
    return range_pin();
}

// `held` for a handler: 0, or the module's own illegal-parameter code `illegal` and one log line
// under `module` and `fn` naming what the range was (`what`). Within a job scope the range is
// pinned first and stays pinned until the scope ends; a range of a block being freed is refused.
inline int32_t check_held(const char* module, const char* fn, const char* what, uint64_t phy, uint64_t size,
                          int32_t illegal) {
    job_scope* scope = job_scope::active();
    if (scope == nullptr) {
        if (held(phy, size))
            return 0;
        QUIL_LOG_AT(spdlog::level::err, module, fn,
                    "{} at {:#x} of {} bytes is not card memory of this process, refused", what, phy, size);
        return illegal;
    }
    range_pin pin = pin_held(module, fn, what, phy, size);
    if (!pin)
        return illegal;
    scope->keep(pin.release());
    return 0;
}

// The bytes of a block this process frees at `phy`: the memory service's record of it, else the
// card memory driver's; 1 when neither knows it (the release then waits for jobs at its start).
inline uint64_t block_bytes(uint64_t phy) {
    if (uint64_t n = own_blocks::size_of(phy))
        return n;
    ZV_S32 type = 0;
    ZV_VOID* vir = nullptr;
    ZV_U32 left = 0;
    return ZV_SYS_MemGetBlockInfoByPhy(phy, &type, &vir, &left) == 0 && left != 0 ? left : 1;
}

// The range of pool block `blk` for its release ({0, 0}, which no job overlaps, for no block).
inline std::pair<uint64_t, uint64_t> pool_block_range(ZV_BLK blk) {
    if (blk == 0)
        return {0, 0};
    const uint64_t start = ZV_POOL_Handle2PhysAddr(blk);
    return {start, start != 0 ? ZV_POOL_Handle2BlkSize(blk) : 0};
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
    uint64_t start = 0, bytes = 0;
    if (ZV_POOL_BlockOfPhysAddr(phy, &start, &bytes) == 0 || start == 0 || phy < start || phy - start >= bytes)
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

// A range that one call reads through a mapping of its own (a model image a handle is made
// from): judged by the one rule, pinned and mapped for the object's life. The pin outlasts the
// mapping, so the block stays this process's for as long as the call may read it.
class pinned_map {
public:
    pinned_map(const char* module, const char* fn, const char* what, uint64_t phy, uint64_t size)
        : m_pin(pin_held(module, fn, what, phy, size)) {
        if (m_pin)
            m_map = std::make_unique<temp_map>(phy, static_cast<uint32_t>(size));  // held: below 4 GiB
    }
    pinned_map(const pinned_map&) = delete;
    pinned_map& operator=(const pinned_map&) = delete;
    // False when the range was refused (logged); get() is then null.
    bool pinned() const { return static_cast<bool>(m_pin); }
    // This process's address of the range; null when refused or not mapped.
    void* get() const { return m_map ? m_map->get() : nullptr; }

private:
    range_pin m_pin;  // first in, last out
    std::unique_ptr<temp_map> m_map;
};

// The bytes an engine run moves for one of its IO: the model's tensor bytes times the run's
// batch (batch 0: the model's largest compiled batch, at least 1).
inline uint64_t run_need(uint64_t tensor_bytes, uint32_t batch, uint32_t max_batch) {
    const uint64_t items = batch != 0 ? batch : (max_batch != 0 ? max_batch : 1);
    return tensor_bytes * items;
}

// The card buffers of one engine run, as the host named them, checked, pinned and mapped for the
// call: a buffer covers [phy, phy + max(size, need)), `need` being what the engine moves for its IO
// (run_need), and that range must lie inside card memory this process holds (`held`). The engine
// gets the buffer's address in this process's own mapping, never an address from the host: a
// non-cached block of the memory service through the allocation's mapping (no card kernel call),
// any other through a mapping made for the run. The pins and mappings end with the object, after
// the run.
class run_buffers {
public:
    enum class result { ok, refused, unmapped };

    // Checks, pins and maps buffer `index` of side `side` ("input", "output"); on success `vir` is
    // this process's address of it and `room` the bytes checked and mapped (the engine's bound for
    // the buffer). A refusal or a failed mapping is logged under `fn`.
    result add(const char* fn, const char* side, size_t index, uint64_t phy, uint64_t size, uint64_t need,
               void*& vir, uint32_t& room) {
        const uint64_t span = size > need ? size : need;
        const uint64_t token = job_ranges::pin(phy, span);
        if (token == 0) {
            QUIL_LOG_AT(spdlog::level::err, "engine", fn,
                        "{} buffer[{}] at {:#x} of {} bytes lies in a block being freed, run refused", side, index,
                        phy, span);
            return result::refused;
        }
        keep(token);
        if (!held(phy, span)) {
            QUIL_LOG_AT(spdlog::level::err, "engine", fn,
                        "{} buffer[{}] at {:#x} of {} bytes (tensor: {} bytes) is not card memory of this worker, "
                        "run refused",
                        side, index, phy, size, need);
            return result::refused;
        }
        // a block of this worker's memory service: its own mapping, the block pinned until the run ends
        if (void* own = own_blocks::mapping(phy, span)) {
            vir = own;
            room = static_cast<uint32_t>(span);
            return result::ok;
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
        m_maps.clear();
        job_ranges::unpin(m_pins, m_pin_count);
        job_ranges::unpin(m_more_pins.data(), m_more_pins.size());
    }

private:
    static constexpr size_t inline_pins = 8;
    void keep(uint64_t token) {
        if (m_pin_count < inline_pins) {
            m_pins[m_pin_count++] = token;
            return;
        }
        try {
            m_more_pins.push_back(token);
        } catch (...) {
            job_ranges::unpin(token);
            throw;
        }
    }

    std::vector<std::unique_ptr<temp_map>> m_maps;
    // every buffer's range, pinned for the run: the first ones in place, no allocation per run
    uint64_t m_pins[inline_pins] = {};
    size_t m_pin_count = 0;
    std::vector<uint64_t> m_more_pins;
};

}  // namespace worker
}  // namespace quil
