#include "package.hpp"

#include "envelope.hpp"

namespace quil {
namespace pkg {

// The four roots differ only in the envelope they hold and in whether get_module reports
// unknown modules (the card does); the bodies are generated once here.
#define QUIL_PKG_DEFINE_REQUEST(NS, ENVELOPE)                                                           \
    struct NS::request::impl : detail::writer<ENVELOPE> {};                                             \
    NS::request::request() : m_impl(new impl()) {}                                                      \
    NS::request::request(request&& other) noexcept = default;                                           \
    NS::request& NS::request::operator=(request&& other) noexcept {                                     \
        if (this != &other)                                                                             \
            m_impl = std::move(other.m_impl);                                                           \
        return *this;                                                                                   \
    }                                                                                                   \
    NS::request::~request() = default;                                                                  \
    const uint8_t* NS::request::encode(const head& frame_head, unsigned& size) const {                  \
        return m_impl->encode(frame_head, size);                                                        \
    }                                                                                                   \
    google::protobuf::MessageLite* NS::request::select(const module& m) const { return m_impl->select(m); } \
    void NS::request::set_env(const environment& env) const {                                           \
        auto* e = m_impl->m_envelope->mutable_head()->mutable_env();                                    \
        e->set_pid(env.pid);                                                                            \
        e->set_tid(env.tid);                                                                            \
    }                                                                                                   \
    void NS::request::set_version(const version& v) const { detail::fill_version(*m_impl->m_envelope, v); } \
    void NS::request::set_timestamp(unsigned long seconds) const {                                      \
        m_impl->m_envelope->mutable_head()->set_timestamp(seconds ? seconds : detail::now_seconds());   \
    }                                                                                                   \
    uint64_t NS::request::get_seq_num() const { return m_impl->m_envelope->head().seq_num(); }          \
    version NS::request::get_version() const { return detail::read_version(*m_impl->m_envelope); }      \
    environment NS::request::get_env() const { return detail::read_env(*m_impl->m_envelope); }           \
    uint64_t NS::request::get_timestamp() const { return m_impl->m_envelope->head().timestamp(); }      \
    void NS::request::reset_state() { m_impl->restart(); }

#define QUIL_PKG_DEFINE_RESPONSE(NS, ENVELOPE, REPORT_MODULE)                                           \
    struct NS::response::impl : detail::reader<ENVELOPE> {};                                            \
    NS::response::response() : m_impl(new impl()) {}                                                    \
    NS::response::response(response&& other) noexcept = default;                                       \
    NS::response& NS::response::operator=(response&& other) noexcept {                                  \
        if (this != &other)                                                                             \
            m_impl = std::move(other.m_impl);                                                           \
        return *this;                                                                                   \
    }                                                                                                   \
    NS::response::~response() = default;                                                                \
    bool NS::response::decode(const void* data, unsigned size) const { return m_impl->decode(data, size); } \
    google::protobuf::MessageLite* NS::response::get_payload() const { return m_impl->m_envelope; }     \
    uint64_t NS::response::get_seq_num() const { return m_impl->m_envelope->head().seq_num(); }         \
    version NS::response::get_version() const { return detail::read_version(*m_impl->m_envelope); }     \
    environment NS::response::get_env() const { return detail::read_env(*m_impl->m_envelope); }          \
    uint64_t NS::response::get_timestamp() const { return m_impl->m_envelope->head().timestamp(); }      \
    module NS::response::get_module() const { return m_impl->get_module(REPORT_MODULE); }               \
    void NS::response::reset_state() { m_impl->renew(); }

QUIL_PKG_DEFINE_REQUEST(host, quil::request::Payload)
QUIL_PKG_DEFINE_RESPONSE(host, quil::response::Payload, false)
QUIL_PKG_DEFINE_REQUEST(device, quil::response::Payload)
QUIL_PKG_DEFINE_RESPONSE(device, quil::request::Payload, true)

}  // namespace pkg
}  // namespace quil
