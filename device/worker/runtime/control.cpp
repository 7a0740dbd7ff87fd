#include "worker/runtime/control.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "logger.hpp"
#include "worker/runtime/spawn.hpp"
#include "worker/stream/stream.hpp"

namespace quil {
namespace worker {

namespace {
constexpr const char* tag = "control";
}

control::control(stream* owner)
    : base(owner),
      m_api("control",
            {
                {static_cast<int32_t>(pkg::runtime::system::command::CREATE_CONTEXT),
                 [this](auto* q, auto* r) { return CREATE_CONTEXT(q, r); }},
                {static_cast<int32_t>(pkg::runtime::system::command::DESTROY_CONTEXT),
                 [this](auto* q, auto* r) { return DESTROY_CONTEXT(q, r); }},
                {static_cast<int32_t>(pkg::runtime::system::command::SHELL),
                 [this](auto* q, auto* r) { return SHELL(q, r); }},
            }) {}

void control::run(const void* data, const size_t& size) { m_api.run(m_stream, data, size); }

int32_t control::CREATE_CONTEXT(pkg::device::control_response* req, pkg::device::control_request* rsp) {
    const unsigned host_pid = req->get_pid(), host_tid = req->get_tid(), context = req->get_context();
    const auto pid = static_cast<unsigned>(::getpid()), tid = static_cast<unsigned>(::gettid());
    m_stream->on_context_create(context);
    rsp->create_context(pid, tid, context);
    QUIL_LOG(spdlog::level::info, tag, "context({}) created: host pid({}), tid({})<=====>slave pid({}), tid({})", context,
             host_pid, host_tid, pid, tid);
    return 0;
}

int32_t control::DESTROY_CONTEXT(pkg::device::control_response* req, pkg::device::control_request* rsp) {
    const unsigned host_pid = req->get_pid(), host_tid = req->get_tid(), context = req->get_context();
    const auto pid = static_cast<unsigned>(::getpid()), tid = static_cast<unsigned>(::gettid());
    m_stream->on_context_destroy(context);
    rsp->destroy_context(pid, tid, context);
    QUIL_LOG(spdlog::level::info, tag, "context({}) destroied: host pid({}), tid({})<=====>slave pid({}), tid({})",
             context, host_pid, host_tid, pid, tid);
    return 0;
}

int32_t control::SHELL(pkg::device::control_response* req, pkg::device::control_request* rsp) {
    std::string line = req->get_shell_cmd();
    for (const auto& arg : req->get_shell_args()) {
        line += ' ';
        line += arg;
    }
    std::string output;
    const int32_t status = execute_shell(line.c_str(), output);
    rsp->set_shell_cmd_output(status, output);
    return 0;
}

int32_t control::execute_shell(const char* cmd, std::string& output) {
    output.clear();
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) < 0) {
        const int err = errno;
        QUIL_LOG(spdlog::level::err, tag, "pipe() fail, {}", strerror(err));
        return err;
    }
    const char* argv[] = {"sh", "-c", cmd, nullptr};
    pid_t pid = -1;
    const int rc = spawn_child("sh", argv, -1, fds[1], pid);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        QUIL_LOG(spdlog::level::err, tag, "child execl {} fail, {}", cmd, strerror(rc));
        return rc;
    }
    int32_t result = 0;
    char chunk[128];
    try {
        for (;;) {
            const ssize_t n = ::read(fds[0], chunk, 127);
            if (n > 0) {
                output.append(chunk, static_cast<size_t>(n));  // bytes: a NUL does not end the output
                continue;
            }
            if (n == 0)
                break;
            if (errno == EINTR)
                continue;
            result = errno;
            QUIL_LOG(spdlog::level::err, tag, "read() fail, {}", strerror(result));
            break;
        }
    } catch (const std::bad_alloc&) {
        result = ENOMEM;  // the output is kept as far as it went; the child is still reaped
        QUIL_LOG(spdlog::level::err, tag, "read() fail, {}", strerror(result));
    }
    ::close(fds[0]);
    int status = 0;
    if (!reap_child(pid, status)) {
        const int err = errno;
        QUIL_LOG(spdlog::level::err, tag, "waitpid() fail, {}", strerror(err));
        return result ? result : err;
    }
    if (result)
        return result;
    if (WIFSIGNALED(status)) {
        QUIL_LOG(spdlog::level::err, tag, "child process ended by signal {}", WTERMSIG(status));
        return 128 + WTERMSIG(status);
    }
    const int code = WEXITSTATUS(status);
    if (code != 0)
        QUIL_LOG(spdlog::level::err, tag, "child process exited with error: {}", code);
    return code;
}

}  // namespace worker
}  // namespace quil
