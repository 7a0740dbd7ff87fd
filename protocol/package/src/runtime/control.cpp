#include "runtime/control.hpp"

#include <cstring>
#include <stdexcept>

#include "runtime/system_member.hpp"

namespace quil {
namespace pkg {

using runtime::system::command;

namespace {
namespace wire = ::quil::runtime::system;
constexpr auto control_module = runtime::system::module::CONTROL;

// A context command with all three of its fields present, zeros included.
template <class Control>
void set_context_cmd(Control* control, command cmd, unsigned pid, unsigned tid, unsigned context) {
    control->set_cmd(static_cast<wire::Command>(cmd));
    control->set_pid(pid);
    control->set_tid(tid);
    control->set_context(context);
}

// Whether the Control carries what its command needs; fields beyond those are not looked at.
template <class Control>
bool check_payload(const Control* control) {
    if (control == nullptr) {
        PKG_LOG("system control response payload is nil");
        return false;
    }
    const int cmd = static_cast<int>(control->cmd());
    bool pass = false;
    switch (cmd) {
    case static_cast<int>(command::CREATE_CONTEXT):
    case static_cast<int>(command::DESTROY_CONTEXT):
        pass = control->has_pid() && control->has_tid() && control->has_context();
        break;
    case static_cast<int>(command::SHELL): pass = control->has_shell(); break;
    default:
        PKG_LOG("unknown system control command {}", cmd);
        PKG_ASSERT_LINE("unknown system control comman %d", cmd);
        break;
    }
    if (!pass)
        PKG_LOG("check system control payload fail");
    return pass;
}

const auto check_control = [](const auto* control) { return check_payload(control); };

}  // namespace

// The parts both sides share: context commands and get_cmd on the outgoing Control; the
// command check and the context fields on the bound one.
#define QUIL_PKG_DEFINE_CONTROL_REQUEST(NS, MEMBER)                                               \
    QUIL_PKG_DEFINE_MEMBER_REQUEST(NS, control_request, MEMBER, control_module)                   \
    void NS::control_request::create_context(unsigned pid, unsigned tid, unsigned context) const { \
        set_context_cmd(m_impl->m_member, command::CREATE_CONTEXT, pid, tid, context);            \
    }                                                                                             \
    void NS::control_request::destroy_context(unsigned pid, unsigned tid, unsigned context) const { \
        set_context_cmd(m_impl->m_member, command::DESTROY_CONTEXT, pid, tid, context);           \
    }                                                                                             \
    command NS::control_request::get_cmd() const { return static_cast<command>(m_impl->m_member->cmd()); }

#define QUIL_PKG_DEFINE_CONTROL_RESPONSE(NS, MEMBER)                                              \
    QUIL_PKG_DEFINE_MEMBER_RESPONSE(NS, control_response, MEMBER, control_module, "control",      \
                                    mutable_control, check_control)                               \
    command NS::control_response::get_cmd() const {                                               \
        return m_impl->m_member != nullptr ? static_cast<command>(m_impl->m_member->cmd()) : command::UNKNOWN; \
    }                                                                                             \
    unsigned NS::control_response::get_pid() const { return m_impl->member().pid(); }             \
    unsigned NS::control_response::get_tid() const { return m_impl->member().tid(); }             \
    unsigned NS::control_response::get_context() const { return m_impl->member().context(); }

QUIL_PKG_DEFINE_CONTROL_REQUEST(host, wire::request::Control)
QUIL_PKG_DEFINE_CONTROL_RESPONSE(host, wire::response::Control)
QUIL_PKG_DEFINE_CONTROL_RESPONSE(device, wire::request::Control)
QUIL_PKG_DEFINE_CONTROL_REQUEST(device, wire::response::Control)

size_t shell_line_length(const char* cmd, const char* const* args, size_t count) {
    size_t n = cmd != nullptr ? std::strlen(cmd) : 0;
    for (size_t i = 0; args != nullptr && i < count; ++i)
        n += 1 + (args[i] != nullptr ? std::strlen(args[i]) : 0);
    return n;
}

bool host::control_request::set_shell_cmd(const char* cmd, const char* const* args, size_t count) const {
    auto* control = m_impl->m_member;
    return PKG_GUARDED([&] {
        auto* shell = control->mutable_shell();
        control->set_cmd(wire::SHELL);
        if (cmd == nullptr)
            throw std::logic_error("null command");
        if (args == nullptr && count != 0)
            throw std::logic_error("null argument list with " + std::to_string(count) + " arguments");
        for (size_t i = 0; i < count; ++i)
            if (args[i] == nullptr)
                throw std::logic_error("null argument " + std::to_string(i));
        shell->set_cmd(cmd);
        shell->clear_args();
        for (size_t i = 0; i < count; ++i)
            shell->add_args(args[i]);
    });
}

int host::control_response::get_shell_cmd_status() const { return m_impl->member().shell().status(); }
const std::string& host::control_response::get_shell_cmd_output() const {
    return m_impl->member().shell().output();
}

const std::string& device::control_response::get_shell_cmd() const { return m_impl->member().shell().cmd(); }
std::vector<std::string> device::control_response::get_shell_args() const {
    const auto& args = m_impl->member().shell().args();
    return std::vector<std::string>(args.begin(), args.end());
}

bool device::control_request::set_shell_cmd_output(int status, const char* output) const {
    auto* control = m_impl->m_member;
    return PKG_GUARDED([&] {
        auto* shell = control->mutable_shell();
        control->set_cmd(wire::SHELL);
        shell->set_status(status);
        shell->set_output(output != nullptr ? output : "");
    });
}

bool device::control_request::set_shell_cmd_output(int status, const std::string& output) const {
    auto* control = m_impl->m_member;
    return PKG_GUARDED([&] {
        auto* shell = control->mutable_shell();
        control->set_cmd(wire::SHELL);
        shell->set_status(status);
        shell->set_output(output);
    });
}

}  // namespace pkg
}  // namespace quil
