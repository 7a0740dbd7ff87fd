#pragma once

// Control service: host contexts created and destroyed, shell command lines run on the card.
// Context packages run on the listener thread that received them. A shell command runs on a
// thread of its own, so the listener goes on receiving while it runs; its answer is sent before
// the answer of a later destroy of its context, which ends the command if it still runs. At most
// `max_shells` commands run at once; one more is answered at once with the status EAGAIN.

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "worker/impl/base.hpp"
#include "worker/impl/dispatch.hpp"
#include "runtime/control.hpp"
#include "runtime/system/type.hpp"

namespace quil {
namespace worker {

class control : public base {
public:
    static constexpr size_t max_shells = 16;

    explicit control(stream* owner);
    ~control() override;  // ends every running command and joins its thread
    using base::run;
    void run(const void* data, const size_t& size) override;

    int32_t CREATE_CONTEXT(pkg::device::control_response* req, pkg::device::control_request* rsp);
    int32_t DESTROY_CONTEXT(pkg::device::control_response* req, pkg::device::control_request* rsp);
    int32_t SHELL(pkg::device::control_response* req, pkg::device::control_request* rsp);

    // One running command: its context, the guard of its child, whether it is to end.
    struct shell_job;

    // Runs `cmd` with "sh -c" in a child process and collects its standard output as bytes, until
    // the shell has ended and the pipe holds nothing more (a background child that keeps the pipe
    // open does not hold the answer; it lives on below the child's guard until the worker ends).
    // The exit code of the shell; 128 + the signal number when a signal ended it; the error
    // number when the pipe, the start, the read or the wait failed. The guard is always reaped,
    // at once or once its last descendant has ended. With a `job`, ending the job kills the
    // command and everything it started, and ends the wait.
    static int32_t execute_shell(const char* cmd, std::string& output, shell_job* job = nullptr);

private:
    void start_shell(const void* data, size_t size, uint32_t context);
    // Ends the commands of `context` (every command when `all`) and waits until each answered.
    void end_shells(uint32_t context, bool all);
    void join_finished_locked(std::list<std::shared_ptr<shell_job>>& finished);

    system_api<pkg::runtime::system::command, pkg::device::control_response, pkg::device::control_request> m_api;
    std::mutex m_shell_mtx;  // guards m_shells and every job's state
    std::condition_variable m_shell_done;
    std::list<std::shared_ptr<shell_job>> m_shells;
};

}  // namespace worker
}  // namespace quil
