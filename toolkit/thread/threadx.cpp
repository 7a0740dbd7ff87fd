/*
 * Starts a thread and holds the starter until the new thread has set its own name and scheduling.
 * start_bound stores the settings in the object, entry reads them on the new thread and signals
 * the event, and then the bound function runs.
 */
#include "threadx.hpp"

#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

#include "event.hpp"
#include "logger.hpp"

namespace quil {

bool set_self_scheduling(int32_t policy, int32_t priority, const std::string& who) {
    sched_param param{};
    param.sched_priority = priority;
    // The pthread call returns its error code instead of setting errno, so rc goes to strerror.
    const int rc = pthread_setschedparam(pthread_self(), policy, &param);
    if (rc != 0) {
        QUIL_LOG(spdlog::level::warn, "threadx", "{}: scheduling policy {} priority {} refused ({}), runs on unchanged",
                 who, policy, priority, std::strerror(rc));
        return false;
    }
    return true;
}

void threadx::start_bound(const std::string& name, int32_t policy, int32_t priority, std::function<void()> func) {
    // A thread that has finished but was not joined still counts as joinable, so join() must come
    // before a restart.
    if (m_thread.joinable())
        throw std::runtime_error("thread is running");
    event started;
    m_policy = policy;
    m_priority = priority;
    m_name = name;
    m_func = std::move(func);
    // Created last, so entry sees the fields written above without a lock.
    m_thread = std::thread(&threadx::entry, this, &started);
    started.wait(-1);
}

void threadx::entry(event* started) {
    // Set before the starter is released, so a stop() that follows start is not overwritten.
    m_running = true;
    m_tid = static_cast<uint32_t>(::syscall(SYS_gettid));
    (void)pthread_setname_np(pthread_self(), m_name.c_str());
    if ((m_policy == SCHED_FIFO || m_policy == SCHED_RR) && m_priority > 0)
        set_self_scheduling(m_policy, m_priority, m_name);
    started->set();  // `started` lives on the starter's stack: not touched after this
    m_func();
    m_running = false;
}

void threadx::join() {
    if (m_thread.joinable())
        m_thread.join();
}

void threadx::swap(threadx& other) noexcept {
    if (this == &other)
        return;
    m_thread.swap(other.m_thread);
    // The two flags are exchanged in separate steps, not as one atomic action.
    const bool running = m_running.exchange(other.m_running.load());
    other.m_running = running;
    m_func.swap(other.m_func);
    m_name.swap(other.m_name);
    std::swap(m_policy, other.m_policy);
    std::swap(m_priority, other.m_priority);
    std::swap(m_tid, other.m_tid);
}

}  // namespace quil
