/*
 * Ties the system level of the nested package envelope to the runtime level, for the host and the
 * device. A request constructor takes the SYSTEM member from the runtime request and keeps a raw
 * pointer to it; select() then names a module in its head and returns the matching body member to
 * fill. On the way in, decode() runs the runtime decode, binds the system envelope, checks head,
 * body and module member, and keeps the binding only if all of that passed. Two macros define the
 * classes, so both sides share one control flow and differ in message types and in how much they
 * log.
 */
#include "runtime/system.hpp"

#include <type_traits>

#include "check.hpp"
#include "runtime/plumbing.hpp"

namespace quil {
namespace pkg {

using sys_module = runtime::system::module;

namespace {
namespace sys {

// The body member of `m`, created when absent; null for an unknown module.
template <class Body>
google::protobuf::MessageLite* member(Body* body, sys_module m) {
    switch (m) {
    case sys_module::ALIVE: return body->mutable_alive();
    case sys_module::LATENCY: return body->mutable_latency();
    case sys_module::LOG: return body->mutable_log();
    case sys_module::CONTROL: return body->mutable_control();
    // Null here tells the caller that no body member belongs to `m`; nothing has been created in
    // the body.
    default: return nullptr;
    }
}

template <class Envelope>
google::protobuf::MessageLite* select(Envelope* envelope, sys_module m) {
    // Head and body are created before the module is looked at, so both are present even when `m`
    // is refused below. The receiving check_payload refuses an envelope that lacks either.
    envelope->mutable_head();
    auto* body = envelope->mutable_body();
    const int value = static_cast<int>(m);
    // Tested before the head is written: a number such as 4 or -1 is logged and leaves the head's
    // module as it was.
    if (value < 0 || value > 3) {
        PKG_LOG("unknown system module {}", value);
        PKG_ASSERT_LINE("unknown system module %d", value);
        return nullptr;
    }
    // The package's number goes on the wire unchanged; check_payload at the other end maps 0 to 3
    // back to ALIVE, LATENCY, LOG and CONTROL.
    envelope->mutable_head()->set_module(static_cast<::quil::runtime::system::Module>(value));
    return member(body, m);
}

// Binds the system envelope of a decoded runtime envelope; null when the envelope names
// another runtime module.
template <class RuntimeEnvelope>
auto* select(RuntimeEnvelope* envelope) {
    using envelope_t = std::remove_pointer_t<decltype(envelope->mutable_body()->mutable_system())>;
    // A null envelope reads as module 0, so the comparison needs no dereference. Should SYSTEM
    // itself be number 0, the null test further down still stops it.
    const int value = envelope != nullptr ? static_cast<int>(envelope->head().module()) : 0;
    if (value != static_cast<int>(runtime::module::SYSTEM)) {
        PKG_LOG("current module {} is not system module", value);
        PKG_ASSERT_LINE("current module %d is not system module", value);
        return static_cast<envelope_t*>(nullptr);
    }
    if (envelope == nullptr) {
        PKG_ASSERT_LINE("nil pointer");
        return static_cast<envelope_t*>(nullptr);
    }
    // The mutable accessors create a body or system member that the package lacked. Such a member
    // is empty, without head and body, and check_payload then refuses it.
    return envelope->mutable_body()->mutable_system();
}

// Checks a bound system envelope and records its module. The host reports a missing envelope,
// head or body; the card refuses them silently.
template <bool report, class Envelope>
bool check_payload(const Envelope* envelope, sys_module& recorded) {
    if (envelope == nullptr) {
        if (report)
            PKG_LOG("system response payload is nil");
        return false;
    }
    // Protobuf's const accessors return the shared default instance for an unset submessage, so
    // that address counts as having neither head nor body.
    const bool is_default = envelope == &Envelope::default_instance();
    const bool has_head = !is_default && envelope->has_head();
    const bool has_body = !is_default && envelope->has_body();
    if (!has_head || !has_body) {
        if (report)
            PKG_LOG("check system response payload fail, has head {} has body {}", has_head, has_body);
        return false;
    }
    const auto& body = envelope->body();
    // Read as an int so that a number the wire enum does not name reaches the default case.
    const int value = static_cast<int>(envelope->head().module());
    // `recorded` is set before the member is tested: a head naming LOG without a log member
    // returns false but leaves LOG recorded. An unknown number leaves `recorded` untouched.
    switch (value) {
    // ALIVE passes on its head and body alone; the other three modules also need their own member
    // in the body.
    case 0: recorded = sys_module::ALIVE; return true;
    case 1: recorded = sys_module::LATENCY; return body.has_latency();
    case 2: recorded = sys_module::LOG; return body.has_log();
    case 3: recorded = sys_module::CONTROL; return body.has_control();
    default:
        PKG_LOG("unknown system module {}", value);
        PKG_ASSERT_LINE("unknown system module %d", value);
        return false;
    }
}

}  // namespace sys
}  // namespace

// The static_cast in the constructor is unchecked, so ENVELOPE must be the type that the
// runtime_request of NS holds for SYSTEM. The pointer is borrowed from that message tree and not
// freed here. select() can be const because it changes the message behind the pointer, not the
// object.
#define QUIL_PKG_DEFINE_SYSTEM_REQUEST(NS, ENVELOPE)                                              \
    struct NS::system_request::impl {                                                             \
        ENVELOPE* m_payload;                                                                      \
    };                                                                                            \
    NS::system_request::system_request() : m_impl(new impl{nullptr}) {                            \
        auto* envelope = static_cast<ENVELOPE*>(runtime_request::select(runtime::module::SYSTEM)); \
        envelope->mutable_head();                                                                 \
        envelope->mutable_body();                                                                 \
        m_impl->m_payload = envelope;                                                             \
    }                                                                                             \
    QUIL_PKG_DEFINE_MOVES(NS, system_request, runtime_request)                                    \
    google::protobuf::MessageLite* NS::system_request::select(const sys_module& m) const {        \
        return sys::select(m_impl->m_payload, m);                                                 \
    }                                                                                             \
    sys_module NS::system_request::get_module() const {                                           \
        return static_cast<sys_module>(m_impl->m_payload->head().module());                       \
    }

// A failed decode leaves no binding (the runtime decode may have cleared the tree it pointed
// into); the module stays the last one a head named, which no caller dispatches on unless the
// decode passed.
#define QUIL_PKG_DEFINE_SYSTEM_RESPONSE(NS, ENVELOPE, REPORT)                                     \
    struct NS::system_response::impl {                                                            \
        ENVELOPE* m_payload = nullptr;                                                            \
        sys_module m_module = sys_module::UNKNOWN;                                                \
        bool check_payload() { return sys::check_payload<REPORT>(m_payload, m_module); }          \
    };                                                                                            \
    NS::system_response::system_response() : m_impl(new impl()) {}                                \
    QUIL_PKG_DEFINE_MOVES(NS, system_response, runtime_response)                                  \
    bool NS::system_response::decode(const void* data, unsigned size) const {                     \
        m_impl->m_payload = nullptr;                                                              \
        if (!runtime_response::decode(data, size))                                                \
            return false;                                                                         \
        m_impl->m_payload = sys::select(runtime_response::get_runtime_payload());                 \
        if (m_impl->m_payload != nullptr && m_impl->check_payload())                              \
            return true;                                                                          \
        m_impl->m_payload = nullptr;                                                              \
        return false;                                                                             \
    }                                                                                             \
    ENVELOPE* NS::system_response::get_payload() const { return m_impl->m_payload; }              \
    sys_module NS::system_response::get_module() const { return m_impl->m_module; }               \
    void NS::system_response::forget() const { m_impl->m_payload = nullptr; }

// The message types cross over: a device system_request is the card's answer and writes a response
// Payload, while a device system_response reads the host's request Payload. REPORT is true for the
// host alone.
QUIL_PKG_DEFINE_SYSTEM_REQUEST(host, ::quil::runtime::system::request::Payload)
QUIL_PKG_DEFINE_SYSTEM_RESPONSE(host, ::quil::runtime::system::response::Payload, true)
QUIL_PKG_DEFINE_SYSTEM_REQUEST(device, ::quil::runtime::system::response::Payload)
QUIL_PKG_DEFINE_SYSTEM_RESPONSE(device, ::quil::runtime::system::request::Payload, false)

}  // namespace pkg
}  // namespace quil
