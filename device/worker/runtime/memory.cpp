#include "worker/runtime/memory.hpp"

#include <cstring>
#include <string>

#include "zv_dma_api.h"
#include "zv_sys_api.h"
#include "worker/impl/card_map.hpp"

namespace quil {
namespace worker {

namespace {

using API = pkg::runtime::memory::API;
constexpr int32_t refused = static_cast<int32_t>(ZV_ERR_SYS_MEM_ILLEGAL_PARAM);

uint64_t phy_of(void* addr) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(addr)); }

}  // namespace

memory::memory(stream* owner)
    : base(owner),
      m_api("memory", {
                          {static_cast<int32_t>(API::ALLOC), [this](auto* q, auto* r) { return ALLOC(q, r); }},
                          {static_cast<int32_t>(API::FREE), [this](auto* q, auto*) { return free(phy_of(q->get_addr())); }},
                          {static_cast<int32_t>(API::FLUSH), [this](auto* q, auto* r) { return FLUSH(q, r); }},
                          {static_cast<int32_t>(API::INVALIDATE), [this](auto* q, auto* r) { return INVALIDATE(q, r); }},
                          {static_cast<int32_t>(API::SET), [this](auto* q, auto* r) { return SET(q, r); }},
                          {static_cast<int32_t>(API::WRITE), [this](auto* q, auto* r) { return WRITE(q, r); }},
                          {static_cast<int32_t>(API::READ), [this](auto* q, auto* r) { return READ(q, r); }},
                          {static_cast<int32_t>(API::SYNC), [this](auto* q, auto* r) { return SYNC(q, r); }},
                          {static_cast<int32_t>(API::CMP), [this](auto* q, auto* r) { return CMP(q, r); }},
                      }) {}

void memory::run(const void* data, const size_t& size) { m_api.run(m_stream, data, size); }

void memory::insert(uint64_t phy, void* vir) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_map[phy] = vir;
}

void* memory::find(uint64_t phy) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_map.find(phy);
    return it == m_map.end() ? nullptr : it->second;
}

int32_t memory::free(uint64_t phy) {
    void* vir;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_map.find(phy);
        if (it == m_map.end())
            return -1;
        vir = it->second;
        m_map.erase(it);
    }
    // no job of this process uses the block when it goes (nor starts on it meanwhile)
    job_ranges::release guard(phy, block_bytes(phy));
    own_blocks::forget(phy);
    return ZV_SYS_MemFree(phy, vir);
}

int32_t memory::ALLOC(request_t* req, reply_t* rsp) {
    const uint32_t size = req->get_size(), policy = req->get_policy();
    const uint32_t cached = req->get_cache_type() == pkg::runtime::memory::CHACHE_TYPE::CACHED ? 1 : 0;
    const std::string name = "quil_p" + std::to_string(policy) + "_c" + std::to_string(cached) + "_s" + std::to_string(size);
    const auto* token = reinterpret_cast<const ZV_S8*>(name.c_str());
    ZV_U64 phy = 0;
    ZV_VOID* vir = nullptr;
    ZV_S32 rc;
    if (cached)
        rc = policy == 3 ? ZV_SYS_MemAllocCachedAlign(&phy, &vir, size, size, token)
                         : ZV_SYS_MemAllocCached(&phy, &vir, size, 128, token);
    else
        rc = policy == 3 ? ZV_SYS_MemAllocAlign(&phy, &vir, size, size, token)
                         : ZV_SYS_MemAlloc(&phy, &vir, size, 128, token);
    if (rc != 0 || phy == 0 || vir == nullptr) {
        rsp->set_addr(nullptr);
        return rc;
    }
    rsp->set_addr(reinterpret_cast<const void*>(static_cast<uintptr_t>(phy)));
    insert(phy, vir);
    own_blocks::add(phy, size, vir, cached != 0);
    return 0;
}

int32_t memory::FREE(request_t* req, reply_t*) { return free(phy_of(req->get_addr())); }

int32_t memory::cache(request_t* req, bool flush) {
    job_scope job;  // the ranges checked stay pinned until the request ends
    const uint64_t phy = phy_of(req->get_addr());
    const uint32_t size = req->get_size();
    if (int32_t rc = check_held("memory", flush ? "FLUSH" : "INVALIDATE", "range", phy, size, refused))
        return rc;
    auto op = flush ? ZV_SYS_MflushCache : ZV_SYS_MinvalidateCache;
    if (void* vir = find(phy))
        return op(phy, vir, size);
    temp_map map(phy, size);
    if (!map.get())
        return -1;
    (void)op(phy, map.get(), size);
    return map.unmap();
}

int32_t memory::FLUSH(request_t* req, reply_t*) { return cache(req, true); }
int32_t memory::INVALIDATE(request_t* req, reply_t*) { return cache(req, false); }

int32_t memory::SET(request_t* req, reply_t*) {
    job_scope job;  // the ranges checked stay pinned until the request ends
    const uint64_t phy = phy_of(req->get_addr());
    const uint32_t size = req->get_size(), value = req->get_value();
    if (int32_t rc = check_held("memory", "SET", "range", phy, size, refused))
        return rc;
    if (phy % 8 == 0 && size % 8 == 0)
        return ZV_DMA_MemSet(phy, value, size);
    if (void* vir = find(phy)) {
        std::memset(vir, static_cast<int>(value & 0xff), size);
        return 0;
    }
    temp_map map(phy, size);
    if (!map.get())
        return -1;
    std::memset(map.get(), static_cast<int>(value & 0xff), size);
    return map.unmap();
}

// Host and card memory are copied by the transport's memory-copy handler, never here.
int32_t memory::WRITE(request_t*, reply_t*) { return -1; }
int32_t memory::READ(request_t*, reply_t*) { return -1; }

int32_t memory::SYNC(request_t* req, reply_t*) {
    job_scope job;  // the ranges checked stay pinned until the request ends
    const uint64_t to = phy_of(req->get_addr()), from = phy_of(req->get_from());
    const uint32_t size = req->get_size();
    if (int32_t rc = check_held("memory", "SYNC", "destination", to, size, refused))
        return rc;
    if (int32_t rc = check_held("memory", "SYNC", "source", from, size, refused))
        return rc;
    return ZV_DMA_MemCopy(to, from, size);
}

int32_t memory::CMP(request_t* req, reply_t*) {
    job_scope job;  // the ranges checked stay pinned until the request ends
    const uint64_t second = phy_of(req->get_addr()), first = phy_of(req->get_from());
    const uint32_t size = req->get_size();
    // a range this process does not hold is answered as a range that cannot be mapped: -1, never a
    // code that a caller would read as the comparison's sign and size
    if (check_held("memory", "CMP", "first range", first, size, refused) != 0 ||
        check_held("memory", "CMP", "second range", second, size, refused) != 0)
        return -1;
    temp_map a(first, size), b(second, size);
    if (!a.get() || !b.get())
        return -1;
    const int diff = std::memcmp(a.get(), b.get(), size);
    return diff < 0 ? -1 : diff > 0 ? 1 : 0;
}

}  // namespace worker
}  // namespace quil
