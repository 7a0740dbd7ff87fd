// ControlPkgTest: the packages of the runtime's control commands (contexts and shell).
#include <string>
#include <vector>

#include "pkg/runtime/runtime.hpp"

namespace {

using quil::pkg::runtime::system::command;

class ControlPkgTest
    : public quil::checks::RuntimeTest<quil::pkg::host::control_request, quil::pkg::device::control_response,
                                       quil::pkg::device::control_request, quil::pkg::host::control_response> {
protected:
    ControlPkgTest() : RuntimeTest(quil::pkg::runtime::module::SYSTEM) {}

    using host_set = void (quil::pkg::host::control_request::*)(unsigned, unsigned, unsigned) const;
    using device_set = void (quil::pkg::device::control_request::*)(unsigned, unsigned, unsigned) const;

    // A context command: the ids drawn on the host come back through the card reader's values.
    void ContextCase(const quil::checks::where& at, host_set request, device_set reply, command cmd,
                     const char* cmd_text) {
        uint32_t pid, tid, context;
        m_random.randomize(pid);
        m_random.randomize(tid);
        m_random.randomize(context);
        (m_req_encode.*request)(pid, tid, context);
        SendRequest();
        quil::checks::expect_eq(at, cmd_text, "m_req_decode.get_cmd()", cmd, m_req_decode.get_cmd());
        (m_ack_encode.*reply)(m_req_decode.get_pid(), m_req_decode.get_tid(), m_req_decode.get_context());
        SendResponse();
        quil::checks::expect_eq(at, cmd_text, "m_ack_decode.get_cmd()", cmd, m_ack_decode.get_cmd());
        EXPECT_EQ(pid, m_ack_decode.get_pid());
        EXPECT_EQ(tid, m_ack_decode.get_tid());
        EXPECT_EQ(context, m_ack_decode.get_context());
    }
};

TEST_F(ControlPkgTest, CreateContext) {
    ContextCase({__FILE__, __LINE__}, &quil::pkg::host::control_request::create_context,
                &quil::pkg::device::control_request::create_context, command::CREATE_CONTEXT,
                "quil::pkg::runtime::system::command::CREATE_CONTEXT");
}

TEST_F(ControlPkgTest, DestroyContext) {
    ContextCase({__FILE__, __LINE__}, &quil::pkg::host::control_request::destroy_context,
                &quil::pkg::device::control_request::destroy_context, command::DESTROY_CONTEXT,
                "quil::pkg::runtime::system::command::DESTROY_CONTEXT");
}

TEST_F(ControlPkgTest, ShellCmd) {
    const char* cmd1 = "cat /sys/class/thermal/thermal_zone0/temp";
    m_req_encode.set_shell_cmd(cmd1, nullptr, 0);
    SendRequest();
    EXPECT_EQ(quil::pkg::runtime::system::command::SHELL, m_req_decode.get_cmd());
    EXPECT_EQ(m_req_decode.get_shell_cmd(), std::string(cmd1));
    EXPECT_EQ(true, m_req_decode.get_shell_args().empty());
    m_ack_encode.set_shell_cmd_output(1, "50340");
    SendResponse();
    EXPECT_EQ(quil::pkg::runtime::system::command::SHELL, m_ack_decode.get_cmd());
    EXPECT_EQ(1, m_ack_decode.get_shell_cmd_status());
    EXPECT_EQ(std::string("50340"), m_ack_decode.get_shell_cmd_output());

    const char* cmd2 = "ls";
    const char* args[] = {"-l", "/opt/bin", "./"};
    m_req_encode.set_shell_cmd(cmd2, args, 3);
    SendRequest();
    EXPECT_EQ(quil::pkg::runtime::system::command::SHELL, m_req_decode.get_cmd());
    EXPECT_EQ(m_req_decode.get_shell_cmd(), std::string(cmd2));
    std::vector<std::string> argv = m_req_decode.get_shell_args();
    EXPECT_EQ(argv.size(), 3lu);
    // the list's length first: a shorter list is not read past its end
    for (size_t i = 0; i < 3; ++i) {
        if (i < argv.size()) EXPECT_EQ(argv[i], args[i]);
        else ADD_FAILURE() << "argv[" << i << "] is missing; expected " << args[i];
    }
    m_ack_encode.set_shell_cmd_output(0, nullptr);
    SendResponse();
    EXPECT_EQ(quil::pkg::runtime::system::command::SHELL, m_ack_decode.get_cmd());
    EXPECT_EQ(0, m_ack_decode.get_shell_cmd_status());
    EXPECT_EQ(true, m_ack_decode.get_shell_cmd_output().empty());
}

}  // namespace
