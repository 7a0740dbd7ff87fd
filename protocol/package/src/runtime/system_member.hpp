#pragma once

// Shared by the log, latency and control classes: selecting the module member of a system
// envelope on both sides, and the byte copies of their setters.

#include <cstddef>
#include <stdexcept>
#include <string>

#include "check.hpp"
#include "guard.hpp"
#include "runtime/plumbing.hpp"
#include "runtime/system.hpp"
#include "runtime/system/type.hpp"

namespace quil {
namespace pkg {
namespace detail {

// The member that `get` takes from the body of a decoded system envelope, when its head names
// `want`; null (logged) otherwise.
template <class Envelope, class Get>
auto select(Envelope* envelope, runtime::system::module want, const char* name, Get get)
    -> decltype(get(envelope->mutable_body())) {
    const int value = envelope != nullptr ? static_cast<int>(envelope->head().module()) : 0;
    if (envelope == nullptr || value != static_cast<int>(want)) {
        PKG_LOG("current module {} is not {} module", value, name);
        PKG_ASSERT_LINE("current module %d is not %s module", value, name);
        return nullptr;
    }
    return get(envelope->mutable_body());
}

// Copies `count` bytes into `out`; a null pointer is refused unless the count is 0.
inline void copy_bytes(std::string* out, const void* data, size_t count) {
    if (data == nullptr && count != 0)
        throw std::logic_error("null data with " + std::to_string(count) + " bytes");
    if (count == 0)
        out->clear();
    else
        out->assign(static_cast<const char*>(data), count);
}

}  // namespace detail
}  // namespace pkg
}  // namespace quil

// A request class of one system module: its constructor selects the module and keeps the member.
#define QUIL_PKG_DEFINE_MEMBER_REQUEST(NS, CLS, MEMBER, MODULE)                                   \
    struct NS::CLS::impl {                                                                        \
        MEMBER* m_member;                                                                         \
    };                                                                                            \
    NS::CLS::CLS() : m_impl(new impl{nullptr}) {                                                  \
        m_impl->m_member = static_cast<MEMBER*>(system_request::select(MODULE));                  \
    }                                                                                             \
    QUIL_PKG_DEFINE_MOVES(NS, CLS, system_request)

// A response class of one system module: after the system decode it binds the member that
// GETTER takes from the body when the head names MODULE, and CHECK (a callable on the bound
// member) has the last word. A failure leaves no binding; the system module stays the one the
// head named.
#define QUIL_PKG_DEFINE_MEMBER_RESPONSE(NS, CLS, MEMBER, MODULE, NAME, GETTER, CHECK)             \
    struct NS::CLS::impl {                                                                        \
        MEMBER* m_member = nullptr;                                                               \
        /* the bound member, or the empty default when nothing is bound */                        \
        const MEMBER& member() const { return m_member != nullptr ? *m_member : MEMBER::default_instance(); } \
    };                                                                                            \
    NS::CLS::CLS() : m_impl(new impl()) {}                                                        \
    QUIL_PKG_DEFINE_MOVES(NS, CLS, system_response)                                               \
    bool NS::CLS::decode(const void* data, unsigned size) const {                                 \
        m_impl->m_member = nullptr;                                                               \
        if (!system_response::decode(data, size))                                                 \
            return false;                                                                         \
        m_impl->m_member = ::quil::pkg::detail::select(system_response::get_payload(), MODULE, NAME, \
                                                       [](auto* body) { return body->GETTER(); }); \
        if (m_impl->m_member != nullptr && CHECK(m_impl->m_member))                               \
            return true;                                                                          \
        m_impl->m_member = nullptr;                                                               \
        forget();                                                                                 \
        return false;                                                                             \
    }
