#pragma once

// Engine service: the host runtime's model engine requests run on the card's engine library.
// Models loaded here are kept by handle with their IO description and the engine contexts made
// for them; a handle or context the host names is used only when it is in that table, and a card
// range it names (model image, run buffers) only when the card memory driver allocated it to this
// worker. Every handle still loaded is destroyed with the service.

#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "runtime/engine.hpp"
#include "worker/impl/base.hpp"
#include "worker/impl/dispatch.hpp"

namespace quil {
namespace worker {

class engine : public base {
public:
    using request_t = pkg::device::engine_response;  // the host's request, read
    using reply_t = pkg::device::engine_request;     // the reply, built

    explicit engine(stream* owner);
    ~engine() override;
    using base::run;
    void run(const void* data, const size_t& size) override;

    int32_t INIT(request_t* req, reply_t* rsp);
    int32_t FINAL(request_t* req, reply_t* rsp);
    int32_t GET_NPU_TYPE(request_t* req, reply_t* rsp);
    int32_t GET_ENGINE_VERSION(request_t* req, reply_t* rsp);
    int32_t LOAD(request_t* req, reply_t* rsp);
    int32_t GET_VERSION(request_t* req, reply_t* rsp);
    int32_t GET_TYPE(request_t* req, reply_t* rsp);
    int32_t GET_USAGE(request_t* req, reply_t* rsp);
    int32_t UNLOAD(request_t* req, reply_t* rsp);
    int32_t CREATE_CONTEXT(request_t* req, reply_t* rsp);
    int32_t GET_INFO(request_t* req, reply_t* rsp);
    int32_t RUN(request_t* req, reply_t* rsp);
    int32_t SET_AFFINITY(request_t* req, reply_t* rsp);
    int32_t GET_AFFINITY(request_t* req, reply_t* rsp);

private:
    struct model {
        pkg::runtime::engine::meta meta;        // converted once at load
        std::unordered_set<uint64_t> contexts;  // made by CREATE_CONTEXT for this handle
        uint32_t max_batch = 0;                  // the largest compiled batch (runs of batch 0)
    };
    // The entry of the request's handle, or null; m_mutex held.
    model* find_locked(request_t* req);

    std::mutex m_mutex;  // guards m_map and every use of a handle in it (runs included)
    std::unordered_map<uint64_t, model> m_map;
    runtime_api<pkg::runtime::engine::API, request_t, reply_t> m_api;
};

}  // namespace worker
}  // namespace quil
