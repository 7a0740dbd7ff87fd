#pragma once

// Peer-to-peer service: its table is filled by the p2p handlers; until then every p2p request
// is answered with its API id (-1 when it does not decode) and status -1.

#include "runtime/p2p.hpp"
#include "worker/impl/base.hpp"
#include "worker/impl/dispatch.hpp"

namespace quil {
namespace worker {

class p2p : public base {
public:
    explicit p2p(stream* owner) : base(owner), m_api("p2p") {}
    using base::run;
    void run(const void* data, const size_t& size) override { m_api.run(m_stream, data, size); }

private:
    runtime_api<pkg::runtime::p2p::API, pkg::device::p2p_response, pkg::device::p2p_request> m_api;
};

}  // namespace worker
}  // namespace quil
