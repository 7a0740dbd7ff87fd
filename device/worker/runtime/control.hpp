#pragma once

// Control service: host contexts created and destroyed, shell command lines run on the card.
// Control packages run on the listener thread that received them.

#include <cstdint>
#include <string>

#include "worker/impl/base.hpp"
#include "worker/impl/dispatch.hpp"
#include "runtime/control.hpp"
#include "runtime/system/type.hpp"

namespace quil {
namespace worker {

class control : public base {
public:
    explicit control(stream* owner);
    using base::run;
    void run(const void* data, const size_t& size) override;

    int32_t CREATE_CONTEXT(pkg::device::control_response* req, pkg::device::control_request* rsp);
    int32_t DESTROY_CONTEXT(pkg::device::control_response* req, pkg::device::control_request* rsp);
    int32_t SHELL(pkg::device::control_response* req, pkg::device::control_request* rsp);

    // Runs `cmd` with "sh -c" in a child process and collects its standard output as bytes.
    // The exit code of the shell; 128 + the signal number when a signal ended it; the error
    // number when the pipe, the start, the read or the wait failed. The child is always reaped.
    static int32_t execute_shell(const char* cmd, std::string& output);

private:
    system_api<pkg::runtime::system::command, pkg::device::control_response, pkg::device::control_request> m_api;
};

}  // namespace worker
}  // namespace quil
