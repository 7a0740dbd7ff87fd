#include "runtime/runtime.hpp"

#include "check.hpp"
#include "runtime/plumbing.hpp"
#include "protocol/request.pb.h"
#include "protocol/response.pb.h"

namespace quil {
namespace pkg {
namespace {

// The module payload of `m` in a runtime body, created when absent; null for an unknown module.
template <class Body>
google::protobuf::MessageLite* module_branch(Body* body, runtime::module m) {
    switch (m) {
    case runtime::module::SYSTEM: return body->mutable_system();
    case runtime::module::MEMORY: return body->mutable_memory();
    case runtime::module::ENGINE: return body->mutable_engine();
    case runtime::module::P2P: return body->mutable_p2p();
    default: return nullptr;
    }
}

template <class Envelope>
google::protobuf::MessageLite* select(Envelope* envelope, runtime::module m) {
    envelope->mutable_head();
    auto* branch_body = envelope->mutable_body();
    const int value = static_cast<int>(m);
    if (value < 0 || value > 3) {
        PKG_LOG("unknown runtime module {}", value);
        PKG_ASSERT_LINE("unknown runtime module %d", value);
        return nullptr;
    }
    envelope->mutable_head()->set_module(static_cast<quil::runtime::Module>(value));
    return module_branch(branch_body, m);
}

template <class Envelope>
bool check_payload(const Envelope* envelope) {
    if (envelope == nullptr) {
        PKG_LOG("runtime response payload is nil");
        return false;
    }
    const bool has_head = envelope->has_head(), has_body = envelope->has_body();
    if (!has_head || !has_body) {
        PKG_LOG("check runtime response payload fail, has head {} has body {}", has_head, has_body);
        return false;
    }
    const auto& body = envelope->body();
    const int value = static_cast<int>(envelope->head().module());
    switch (value) {
    case 0: return body.has_system();
    case 1: return body.has_memory();
    case 2: return body.has_engine();
    case 3: return body.has_p2p();
    default:
        PKG_LOG("unknown runtime module {}", value);
        PKG_ASSERT_LINE("unknown runtime module %d", value);
        return false;
    }
}

template <class Envelope>
runtime::module get_module(const Envelope* envelope) {
    if (envelope == nullptr) {
        PKG_ASSERT_LINE("nil pointer");
        return runtime::module::UNKNOWN;
    }
    const int value = static_cast<int>(envelope->head().module());
    if (value >= 0 && value <= 3)
        return static_cast<runtime::module>(value);
    PKG_LOG("unknown runtime module {}", value);
    PKG_ASSERT_LINE("unknown runtime module %d", value);
    return runtime::module::UNKNOWN;
}

// Binds the runtime branch of a decoded top-level envelope, creating it empty when absent.
template <class TopEnvelope>
auto* bind_runtime(google::protobuf::MessageLite* top) {
    auto* body = static_cast<TopEnvelope*>(top)->mutable_body();
    return body->mutable_runtime();
}

}  // namespace

#define QUIL_PKG_DEFINE_RUNTIME_REQUEST(NS, ENVELOPE)                                                 \
    struct NS::runtime_request::impl {                                                                \
        ENVELOPE* m_payload;                                                                          \
    };                                                                                                \
    NS::runtime_request::runtime_request() : m_impl(new impl{nullptr}) { select_runtime(); }            \
    void NS::runtime_request::select_runtime() {                                                        \
        auto* envelope = static_cast<ENVELOPE*>(request::select(pkg::module::RUNTIME));               \
        envelope->mutable_head();                                                                     \
        envelope->mutable_body();                                                                     \
        m_impl->m_payload = envelope;                                                                 \
    }                                                                                                 \
    void NS::runtime_request::reset_state() {                                                         \
        m_impl->m_payload = nullptr;                                                                  \
        request::reset_state();                                                                       \
        select_runtime();                                                                             \
    }                                                                                                 \
    QUIL_PKG_DEFINE_MOVES(NS, runtime_request, request)                                               \
    google::protobuf::MessageLite* NS::runtime_request::select(const runtime::module& m) const {      \
        return pkg::select(m_impl->m_payload, m);                                                     \
    }

#define QUIL_PKG_DEFINE_RUNTIME_RESPONSE(NS, TOP, ENVELOPE)                                           \
    struct NS::runtime_response::impl {                                                               \
        ENVELOPE* m_payload = nullptr;                                                                \
        bool check_payload() const { return pkg::check_payload(m_payload); }                          \
        runtime::module get_module() const { return pkg::get_module(m_payload); }                     \
    };                                                                                                \
    NS::runtime_response::runtime_response() : m_impl(new impl()) {}                                  \
    void NS::runtime_response::reset_state() {                                                        \
        m_impl->m_payload = nullptr;                                                                  \
        response::reset_state();                                                                      \
    }                                                                                                 \
    QUIL_PKG_DEFINE_MOVES(NS, runtime_response, response)                                             \
    bool NS::runtime_response::decode(const void* data, unsigned size) const {                        \
        /* a failed base decode may have cleared the tree: keep no binding into it */                 \
        m_impl->m_payload = nullptr;                                                                  \
        if (!response::decode(data, size))                                                            \
            return false;                                                                             \
        m_impl->m_payload = bind_runtime<TOP>(response::get_payload());                               \
        return m_impl->check_payload();                                                               \
    }                                                                                                 \
    google::protobuf::MessageLite* NS::runtime_response::get_payload() const { return m_impl->m_payload; } \
    ENVELOPE* NS::runtime_response::get_runtime_payload() const { return m_impl->m_payload; }         \
    runtime::module NS::runtime_response::get_module() const { return m_impl->get_module(); }

QUIL_PKG_DEFINE_RUNTIME_REQUEST(host, quil::runtime::request::Payload)
QUIL_PKG_DEFINE_RUNTIME_RESPONSE(host, quil::response::Payload, quil::runtime::response::Payload)
QUIL_PKG_DEFINE_RUNTIME_REQUEST(device, quil::runtime::response::Payload)
QUIL_PKG_DEFINE_RUNTIME_RESPONSE(device, quil::request::Payload, quil::runtime::request::Payload)

}  // namespace pkg
}  // namespace quil
