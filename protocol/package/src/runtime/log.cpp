#include "runtime/log.hpp"

#include "runtime/system_member.hpp"

namespace quil {
namespace pkg {

namespace {
namespace wire = ::quil::runtime::system;
constexpr auto log_module = runtime::system::module::LOG;
const auto any_log = [](const auto*) { return true; };
}  // namespace

// Host and card share the class plumbing; the fields differ by direction.
QUIL_PKG_DEFINE_MEMBER_REQUEST(host, log_request, wire::request::Log, log_module)
QUIL_PKG_DEFINE_MEMBER_RESPONSE(host, log_response, wire::response::Log, log_module, "log", mutable_log, any_log)
QUIL_PKG_DEFINE_MEMBER_RESPONSE(device, log_response, wire::request::Log, log_module, "log", mutable_log, any_log)
QUIL_PKG_DEFINE_MEMBER_REQUEST(device, log_request, wire::response::Log, log_module)

void host::log_request::set_type(unsigned type) const { m_impl->m_member->set_type(type); }
void host::log_request::set_flag(unsigned flag) const { m_impl->m_member->set_flag(flag); }

const std::string& host::log_response::get_name() const { return m_impl->member().name(); }
const std::string& host::log_response::get_content() const { return m_impl->member().content(); }
const void* host::log_response::get_content(size_t& size) const {
    const std::string& content = m_impl->member().content();
    size = content.size();
    return content.data();
}

unsigned device::log_response::get_type() const { return m_impl->member().type(); }
unsigned device::log_response::get_flag() const { return m_impl->member().flag(); }

bool device::log_request::set_name(const std::string& name) const {
    return PKG_GUARDED([&] { m_impl->m_member->set_name(name); });
}
bool device::log_request::set_content(const char* data, unsigned size) const {
    return PKG_GUARDED([&] { detail::copy_bytes(m_impl->m_member->mutable_content(), data, size); });
}
bool device::log_request::set_content(const std::string& content) const {
    return PKG_GUARDED([&] { m_impl->m_member->set_content(content); });
}

}  // namespace pkg
}  // namespace quil
