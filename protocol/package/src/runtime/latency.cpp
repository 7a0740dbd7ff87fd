#include "runtime/latency.hpp"

#include "runtime/system_member.hpp"

namespace quil {
namespace pkg {

namespace {
namespace wire = ::quil::runtime::system;
constexpr auto latency_module = runtime::system::module::LATENCY;
const auto any_latency = [](const auto*) { return true; };
}  // namespace

// The four classes share their bodies: the setters on the outgoing member, the getters on the
// bound one.
#define QUIL_PKG_DEFINE_LATENCY_REQUEST(NS, MEMBER, COUNT)                                        \
    QUIL_PKG_DEFINE_MEMBER_REQUEST(NS, latency_request, MEMBER, latency_module)                   \
    bool NS::latency_request::set_latency_data(const void* data, COUNT size) const {              \
        return PKG_GUARDED([&] { detail::copy_bytes(m_impl->m_member->mutable_data(), data, size); }); \
    }                                                                                             \
    bool NS::latency_request::set_latency_data(const std::string& data) const {                   \
        return PKG_GUARDED([&] { m_impl->m_member->set_data(data); });                            \
    }

#define QUIL_PKG_DEFINE_LATENCY_RESPONSE(NS, MEMBER)                                              \
    QUIL_PKG_DEFINE_MEMBER_RESPONSE(NS, latency_response, MEMBER, latency_module, "latency",      \
                                    mutable_latency, any_latency)                                 \
    const void* NS::latency_response::get_latency_data(size_t& size) const {                      \
        const std::string& data = m_impl->member().data();                                        \
        size = data.size();                                                                       \
        return data.data();                                                                       \
    }                                                                                             \
    const std::string& NS::latency_response::get_latency_data() const { return m_impl->member().data(); }

QUIL_PKG_DEFINE_LATENCY_REQUEST(host, wire::request::Latency, size_t)
QUIL_PKG_DEFINE_LATENCY_RESPONSE(host, wire::response::Latency)
QUIL_PKG_DEFINE_LATENCY_REQUEST(device, wire::response::Latency, unsigned)
QUIL_PKG_DEFINE_LATENCY_RESPONSE(device, wire::request::Latency)

}  // namespace pkg
}  // namespace quil
