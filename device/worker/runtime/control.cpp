#include "worker/runtime/control.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "logger.hpp"
#include "quil_package.hpp"
#include "worker/impl/answer.hpp"
#include "worker/runtime/spawn.hpp"
#include "worker/stream/stream.hpp"

namespace quil {
namespace worker {

struct control::shell_job {
    uint32_t context = 0;
    std::mutex* mtx = nullptr;  // the owner's m_shell_mtx
    int stop_fd = -1;           // an eventfd, readable once the job is to end
    pid_t pid = 0;              // the child's guard while it runs unreaped; under *mtx
    bool ending = false;        // under *mtx
    bool done = false;          // answered, the thread about to end; under *mtx
    std::thread thread;         // set under *mtx

    ~shell_job() {
        if (stop_fd >= 0)
            ::close(stop_fd);
    }
    void end_locked() {
        ending = true;
        end_child(pid);
        const uint64_t one = 1;
        (void)!::write(stop_fd, &one, sizeof one);
    }
};

namespace {
constexpr const char* tag = "control";
thread_local control::shell_job* t_job = nullptr;  // the job of a shell thread
}  // namespace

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

control::~control() { end_shells(0, true); }

void control::run(const void* data, const size_t& size) {
    pkg::device::control_response probe;
    if (size >= sizeof(pkg::head) && probe.decode(data, static_cast<unsigned>(size)) &&
        probe.get_cmd() == pkg::runtime::system::command::SHELL) {
        pkg::head h;
        std::memcpy(&h, data, sizeof h);
        start_shell(data, size, h.context);
        return;
    }
    m_api.run(m_stream, data, size);
}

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
    end_shells(context, false);  // a command of the context still running ends and answers first
    m_stream->on_context_destroy(context);
    rsp->destroy_context(pid, tid, context);
    QUIL_LOG(spdlog::level::info, tag, "context({}) destroied: host pid({}), tid({})<=====>slave pid({}), tid({})",
             context, host_pid, host_tid, pid, tid);
    return 0;
}

int32_t control::SHELL(pkg::device::control_response* req, pkg::device::control_request* rsp) {
    const std::vector<std::string> args = req->get_shell_args();
    size_t length = req->get_shell_cmd().size();
    for (const auto& arg : args)
        length += 1 + arg.size();
    if (length > pkg::max_shell_line) {  // sh could not be started with it: answered, the link stays up
        QUIL_LOG(spdlog::level::err, tag, "shell cmd line of {} bytes exceeds {} bytes, refused", length,
                 pkg::max_shell_line);
        rsp->set_shell_cmd_output(E2BIG, "");
        return 0;
    }
    std::string line = req->get_shell_cmd();
    for (const auto& arg : args) {
        line += ' ';
        line += arg;
    }
    std::string output;
    const int32_t status = execute_shell(line.c_str(), output, t_job);
    rsp->set_shell_cmd_output(status, output);
    return 0;
}

void control::join_finished_locked(std::list<std::shared_ptr<shell_job>>& finished) {
    for (auto it = m_shells.begin(); it != m_shells.end();) {
        if ((*it)->done) {
            finished.push_back(*it);
            it = m_shells.erase(it);
        } else {
            ++it;
        }
    }
}

void control::start_shell(const void* data, size_t size, uint32_t context) {
    int32_t refused = 0;
    std::list<std::shared_ptr<shell_job>> finished;
    try {
        const auto* bytes = static_cast<const uint8_t*>(data);
        std::vector<uint8_t> package(bytes, bytes + size);  // the receive buffer goes back at once
        auto job = std::make_shared<shell_job>();
        job->context = context;
        job->mtx = &m_shell_mtx;
        job->stop_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        const int no_fd = job->stop_fd < 0 ? errno : 0;
        std::lock_guard<std::mutex> lock(m_shell_mtx);
        join_finished_locked(finished);
        if (no_fd != 0) {
            refused = no_fd;
        } else if (m_shells.size() >= max_shells) {
            refused = EAGAIN;
        } else {
            m_shells.push_back(job);  // first: a job that runs is always in the list
            try {
                job->thread = std::thread([this, job, package = std::move(package)] {
                    struct sched_param normal {};
                    (void)pthread_setschedparam(pthread_self(), SCHED_OTHER, &normal);  // not the listener's class
                    (void)pthread_setname_np(pthread_self(), "shell");
                    t_job = job.get();
                    try {
                        m_api.run(m_stream, package.data(), package.size());
                    } catch (const std::exception& e) {
                        QUIL_LOG(spdlog::level::err, tag, "shell of context({}) failed: {}", job->context, e.what());
                    } catch (...) {
                        QUIL_LOG(spdlog::level::err, tag, "shell of context({}) failed", job->context);
                    }
                    t_job = nullptr;
                    {
                        std::lock_guard<std::mutex> done(m_shell_mtx);
                        job->done = true;
                    }
                    m_shell_done.notify_all();
                });
            } catch (...) {
                m_shells.pop_back();
                throw;
            }
        }
    } catch (const std::bad_alloc&) {
        refused = ENOMEM;
    } catch (const std::system_error& e) {
        refused = e.code().value() ? e.code().value() : EAGAIN;  // no thread could be started
    }
    for (auto& f : finished)
        f->thread.join();
    if (refused == 0)
        return;
    QUIL_LOG(spdlog::level::err, tag, "shell of context({}) refused ({} at most at once): {}", context, max_shells,
             strerror(refused));
    pkg::device::control_request rsp;
    rsp.set_shell_cmd_output(refused, "");
    answer(m_stream, rsp, data, size, tag);
}

void control::end_shells(uint32_t context, bool all) {
    std::vector<std::shared_ptr<shell_job>> ending, mine;
    std::unique_lock<std::mutex> lock(m_shell_mtx);
    for (auto& job : m_shells) {
        if (all || job->context == context) {
            if (!job->done)
                job->end_locked();
            ending.push_back(job);
        }
    }
    if (ending.empty())
        return;
    QUIL_LOG(spdlog::level::info, tag, "{} shell command(s) of context({}) ended", ending.size(), context);
    // bounded: a killed child's guard ends at once, and so does the wait on it
    m_shell_done.wait(lock, [&] {
        for (const auto& job : ending)
            if (!job->done)
                return false;
        return true;
    });
    for (auto& job : ending) {
        for (auto it = m_shells.begin(); it != m_shells.end(); ++it) {
            if (*it == job) {
                mine.push_back(job);  // joined by whoever takes it out of the list
                m_shells.erase(it);
                break;
            }
        }
    }
    lock.unlock();
    for (auto& job : mine)
        job->thread.join();
}

int32_t control::execute_shell(const char* cmd, std::string& output, shell_job* job) {
    output.clear();
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) < 0) {
        const int err = errno;
        QUIL_LOG(spdlog::level::err, tag, "pipe() fail, {}", strerror(err));
        return err;
    }
    const char* argv[] = {"sh", "-c", cmd, nullptr};
    child_process child;
    const int rc = spawn_child("sh", argv, -1, fds[1], child);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        QUIL_LOG(spdlog::level::err, tag, "child execl {} fail, {}", cmd, strerror(rc));
        return rc;
    }
    if (job) {
        std::lock_guard<std::mutex> lock(*job->mtx);
        job->pid = child.guard;
        if (job->ending)
            end_child(child.guard);
    }
    // The output is read until the shell has ended and the pipe holds nothing more: a background
    // child that keeps the pipe open does not hold the answer (it stays below the guard).
    int32_t result = 0;
    int status = 0;
    bool ended = false, reported = false, out_open = true;
    char chunk[128];
    try {
        while (out_open || !ended) {
            pollfd waits[3] = {{out_open ? fds[0] : -1, POLLIN, 0},
                               {ended ? -1 : child.report, POLLIN, 0},
                               {job ? job->stop_fd : -1, POLLIN, 0}};
            if (::poll(waits, 3, -1) < 0) {
                if (errno == EINTR)
                    continue;
                result = errno;
                QUIL_LOG(spdlog::level::err, tag, "poll() fail, {}", strerror(result));
                break;
            }
            if (waits[2].revents != 0)
                break;  // ended: the guard kills everything, its status tells
            if (waits[1].revents != 0) {
                const int r = read_report(child, status, false);
                if (r == -1)
                    continue;
                if (r == -2) {
                    result = errno;
                    QUIL_LOG(spdlog::level::err, tag, "read() fail, {}", strerror(result));
                    break;
                }
                reported = r == 1;
                ended = true;
                (void)::fcntl(fds[0], F_SETFL, O_NONBLOCK);  // what the shell wrote is in the pipe by now
            }
            if (!out_open || (waits[0].revents == 0 && !ended))
                continue;
            for (;;) {
                const ssize_t n = ::read(fds[0], chunk, 127);
                if (n > 0) {
                    output.append(chunk, static_cast<size_t>(n));  // bytes: a NUL does not end the output
                    if (ended)
                        continue;
                    break;
                }
                if (n == 0 || errno == EAGAIN) {
                    out_open = out_open && n != 0 && !ended;
                    break;
                }
                if (errno == EINTR)
                    continue;
                result = errno;
                QUIL_LOG(spdlog::level::err, tag, "read() fail, {}", strerror(result));
                break;
            }
            if (result != 0)
                break;
        }
    } catch (const std::bad_alloc&) {
        result = ENOMEM;  // the output is kept as far as it went; the child is still reaped
        QUIL_LOG(spdlog::level::err, tag, "read() fail, {}", strerror(result));
    }
    ::close(fds[0]);
    if (job) {
        std::lock_guard<std::mutex> lock(*job->mtx);
        if (job->ending)
            child.ending = true;  // the guard was asked to end
        job->pid = 0;             // from here the guard may be reaped: its id is no longer ours
    }
    if (result != 0 || (!reported && !child.ending)) {
        end_child(child.guard);  // nobody reads its output any more
        child.ending = true;
    }
    int guard_status = -1;
    release_child(child, &guard_status);
    if (result)
        return result;
    if (!reported) {
        if (guard_status == -1) {
            QUIL_LOG(spdlog::level::err, tag, "waitpid() fail, {}", strerror(ECHILD));
            return ECHILD;
        }
        status = guard_status;
    }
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
