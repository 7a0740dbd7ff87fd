#include "task.hpp"

#include <sched.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <new>

#include "env_setting.hpp"
#include "quil_rt_task.h"
#include "registry.hpp"
#include "rt_util.hpp"
#include "stream.hpp"

namespace quil::rt {

task::task(stream* owner, uint64_t seq_num, const void* data, size_t size, int32_t timeout, bool need_response,
           int64_t flag)
    : m_raw(owner),
      m_stream(owner->weak_from_this()),
      m_seq_num(seq_num),
      m_data(data),
      m_size(size),
      m_timeout(timeout),
      m_need_response(need_response),
      m_flag(flag),
      m_mask(need_response ? (SENT | REPLIED) : SENT) {}

bool task::run() {
    // a reply nobody will poll for is the plain listener's: it must be at the port
    const bool ok =
        m_raw->send(m_data, m_size, static_cast<long>(m_flag), m_timeout, !m_need_response || polls_reply());
    m_result = ok;
    // a failed send will never be answered: the waiter ends now, with the failure
    m_event.set(ok && !m_lost ? SENT : (SENT | REPLIED));
    return ok;
}

bool task::begin_send() {
    std::lock_guard<std::mutex> lock(m_send_mtx);
    if (m_cancelled)
        return false;
    m_sending = true;
    return true;
}

void task::end_send() {
    std::lock_guard<std::mutex> lock(m_send_mtx);
    m_sending = false;
    m_send_cv.notify_all();
}

void task::cancel() {
    std::unique_lock<std::mutex> lock(m_send_mtx);
    m_cancelled = true;
    // bounded: the transport's send ends with its time-out or the link's end
    m_send_cv.wait(lock, [this] { return !m_sending; });
}

void task::fail() {
    m_lost = true;
    m_event.set(SENT | REPLIED);
}

void task::set_response(std::shared_ptr<channel_data> response) {
    m_response = std::move(response);
    m_event.set(REPLIED);  // on the host listener: wakes the caller sleeping in wait(), once
}

bool task::has_response() const { return static_cast<bool>(m_response); }

namespace {
// The shortest spin of a caller that waits at once on its reply: about one small round trip to the
// card. A reply within it costs the host listener no wake-up of a sleeping thread and the caller
// no time to be scheduled again. QUIL_RT_REPLY_SPIN_US (0 to 10000; 0: sleep at once) sets it for
// the process, read once; another value is refused with a warning line and the default kept.
std::chrono::microseconds reply_spin() {
    static const std::chrono::microseconds us = [] {
        constexpr long fallback = 100;
        bool refused = false;
        const long n = env_setting("QUIL_RT_REPLY_SPIN_US", 0, 10000, fallback, &refused);
        if (refused)
            RT_LOG_W("task", "QUIL_RT_REPLY_SPIN_US={} is not a number of microseconds from 0 to 10000: {} us",
                     std::getenv("QUIL_RT_REPLY_SPIN_US"), fallback);
        return std::chrono::microseconds(n);
    }();
    return us;
}

// A stream whose last request took longer than the shortest spin (a model run, say) gets a spin
// of a quarter more than that, up to this: its next reply is due about as late.
constexpr std::chrono::microseconds longest_spin{1000};
}  // namespace

// The caller sleeps here until its package is sent (by itself or the stream thread) and, when
// one is due, its reply came. A caller that waits at once first spins on it briefly (the stream's
// spin, from its last round trip): it reads the card's plain port itself while no other caller of
// the card does (a reply, its own or another's, is handed to its stream there and then, with no
// hop through the listener), and yields its CPU after each empty read so a thread that shares the
// CPU runs. A reply that comes by transfer, or after the spin, is the listener's.
bool task::polls_reply() const { return m_spin_first && m_timeout != 0 && reply_spin().count() != 0; }

// A caller that spins here is counted as a poller of the plain port for the spin (the plain
// listener stays off the port meanwhile); one that stops before its reply came hands the port
// back to the listener before it sleeps.
bool task::wait() {
    if (!polls_reply())
        return m_event.wait(m_mask, m_timeout);
    const std::shared_ptr<stream> s = m_stream.lock();
    if (s)
        s->poll_begin();
    const auto until = m_created + (s ? s->reply_spin(reply_spin(), longest_spin) : reply_spin());
    while (!m_event.test(m_mask) && std::chrono::steady_clock::now() < until)
        if (!s || !s->poll_reply())
            sched_yield();
    if (s)
        s->poll_end(m_event.test(m_mask));
    const bool done = m_event.wait(m_mask, m_timeout);
    if (done && s)
        s->note_round_trip(std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - m_created));
    return done;
}

}  // namespace quil::rt

namespace {

constexpr const char* TAG = "task";

// The handle: a heap holder of one shared reference.
struct task_holder {
    std::shared_ptr<quil::rt::task> ref;
};

task_holder* holder_of(quilrtTask handle) { return static_cast<task_holder*>(handle); }

}  // namespace

using quil::rt::guarded;

namespace quil::rt {

quilError create_task(quilrtTask* task, quilrtStream stream, u64 seq_num, const void* data, size_t size, s32 timeout,
                      bool need_response, s64 flag, bool send_here) {
    return guarded("quilrtCreateTask", QUIL_ERR_TASK_EXECUTE_FAIL, QUIL_ERR_TASK_NO_MEMORY, [&]() -> quilError {
        if (task == nullptr || stream == nullptr) {
            RT_LOG_E(TAG, "nil pointer");
            return QUIL_ERR_TASK_NULL_POINTER;
        }
        std::shared_ptr<quil::rt::stream> live = quil::rt::registry<quil::rt::stream>::get().find(stream);
        if (!live) {
            RT_LOG_E(TAG, "unknown stream {:#x}", reinterpret_cast<uintptr_t>(stream));
            return QUIL_ERR_TASK_NULL_POINTER;
        }
        quil::rt::stream* s = live.get();
        auto* holder = new (std::nothrow) task_holder;
        if (holder == nullptr) {
            RT_LOG_E(TAG, "allocate task context fail");
            return QUIL_ERR_TASK_NO_MEMORY;
        }
        try {
            holder->ref = std::make_shared<quil::rt::task>(s, seq_num, data, size, timeout,
                                                           need_response, flag);
        } catch (const std::bad_alloc&) {
            delete holder;
            RT_LOG_E(TAG, "allocate task instance fail");
            return QUIL_ERR_TASK_NO_MEMORY;
        }
        if (send_here)
            holder->ref->set_waited_at_once();
        if (!s->push(holder->ref, send_here)) {
            delete holder;
            return QUIL_ERR_TASK_STREAM_STOPPED;
        }
        *task = holder;
        return 0;
    });
}

}  // namespace quil::rt

quilError quilrtCreateTask(quilrtTask* task, quilrtStream stream, u64 seq_num, const void* data, size_t size,
                           s32 timeout, bool need_response, s64 flag) {
    return quil::rt::create_task(task, stream, seq_num, data, size, timeout, need_response, flag, false);
}

quilError quilrtSendTask(quilrtTask* task, quilrtStream stream, u64 seq_num, const void* data, size_t size,
                         s32 timeout, bool need_response, s64 flag) {
    return quil::rt::create_task(task, stream, seq_num, data, size, timeout, need_response, flag, true);
}

quilError quilrtWaitTaskFinish(quilrtTask task) {
    return guarded(__func__, QUIL_ERR_TASK_EXECUTE_FAIL, QUIL_ERR_TASK_NO_MEMORY, [&]() -> quilError {
        if (task == nullptr) {
            RT_LOG_E(TAG, "nil pointer");
            return QUIL_ERR_TASK_NULL_POINTER;
        }
        quil::rt::task& t = *holder_of(task)->ref;
        if (!t.wait())
            return QUIL_ERR_TASK_TIMEOUT;
        return t.succeeded() ? 0 : QUIL_ERR_TASK_EXECUTE_FAIL;
    });
}

quilError quilrtGetTaskResponse(quilrtTask task, void** data, u32* size) {
    return guarded(__func__, QUIL_ERR_TASK_EXECUTE_FAIL, QUIL_ERR_TASK_NO_MEMORY, [&]() -> quilError {
        if (task == nullptr || data == nullptr || size == nullptr) {
            RT_LOG_E(TAG, "illegal parameters");
            return QUIL_ERR_TASK_ILLEGAL_PARAM;
        }
        const auto& response = holder_of(task)->ref->response();
        if (!response) {
            // asked before a reply came (or for a task without one)
            RT_LOG_E(TAG, "illegal parameters");
            return QUIL_ERR_TASK_ILLEGAL_PARAM;
        }
        *data = response->data;
        *size = static_cast<u32>(response->size);
        return 0;
    });
}

quilError quilrtDestoryTask(quilrtTask task) {
    return guarded(__func__, QUIL_ERR_TASK_EXECUTE_FAIL, QUIL_ERR_TASK_NO_MEMORY, [&]() -> quilError {
        if (task == nullptr) {
            RT_LOG_E(TAG, "nil pointer");
            return QUIL_ERR_TASK_NULL_POINTER;
        }
        task_holder* holder = holder_of(task);
        std::shared_ptr<quil::rt::task> t = holder->ref;
        if (std::shared_ptr<quil::rt::stream> s = t->owner().lock())
            s->cancel_task(t);
        else
            t->cancel();
        delete holder;
        return 0;
    });
}
