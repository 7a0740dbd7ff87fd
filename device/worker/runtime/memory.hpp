#pragma once

// Memory service: contiguous card memory allocated, freed, flushed, invalidated, filled, copied
// and compared for the host. A physical range named by the host is used only when it lies
// wholly inside one block that the card memory driver allocated to this worker; other ranges
// are refused with ZV_ERR_SYS_MEM_ILLEGAL_PARAM.

#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "runtime/memory.hpp"
#include "worker/impl/base.hpp"
#include "worker/impl/dispatch.hpp"

namespace quil {
namespace worker {

class memory : public base {
public:
    using request_t = pkg::device::memory_response;  // the host's request, read
    using reply_t = pkg::device::memory_request;     // the reply, built

    explicit memory(stream* owner);
    using base::run;
    void run(const void* data, const size_t& size) override;

    void insert(uint64_t phy, void* vir);
    void* find(uint64_t phy);
    int32_t free(uint64_t phy);

    int32_t ALLOC(request_t* req, reply_t* rsp);
    int32_t FREE(request_t* req, reply_t* rsp);
    int32_t FLUSH(request_t* req, reply_t* rsp);
    int32_t INVALIDATE(request_t* req, reply_t* rsp);
    int32_t SET(request_t* req, reply_t* rsp);
    int32_t WRITE(request_t* req, reply_t* rsp);
    int32_t READ(request_t* req, reply_t* rsp);
    int32_t SYNC(request_t* req, reply_t* rsp);
    int32_t CMP(request_t* req, reply_t* rsp);

private:
    int32_t cache(request_t* req, bool flush);

    std::mutex m_mutex;                            // guards m_map
    std::unordered_map<uint64_t, void*> m_map;     // block start -> its mapping from ALLOC
    runtime_api<pkg::runtime::memory::API, request_t, reply_t> m_api;
};

}  // namespace worker
}  // namespace quil
