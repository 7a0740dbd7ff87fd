/*
 * Carries a context's tasks to its card and matches replies to them by sequence number. A task
 * enters through push and leaves through send_task, on the stream's own thread or the caller's,
 * with m_sending admitting one sender at a time. A task that needs a response stays in m_pending
 * until on_data answers it, or until a failed send, a cancel or on_offline takes it out.
 * synchronize resets m_gate, where push waits, and polls until m_pending is empty. The manager
 * owns the streams by id and serializes their creation and removal.
 */
#include "stream.hpp"

#include <chrono>
#include <thread>

#include "context.hpp"
#include "device.hpp"
#include "quil_rt_api.h"
#include "registry.hpp"
#include "rt_util.hpp"
#include "task.hpp"

namespace quil::rt {

namespace {
constexpr const char* TAG = "stream";
constexpr const char* TAG_MANAGER = "stream manager";
}  // namespace

// Reads the owner's device, channel and ids at once, so the context must have them ready before it
// builds its stream_manager, whose constructor already creates a stream.
stream::stream(stream_manager* manager, uint32_t id)
    : m_manager(manager),
      m_channel(&manager->owner()->get_device().get_channel()),
      m_id(id),
      m_context(manager->owner()->id()),
      m_device(static_cast<uint32_t>(manager->owner()->get_device().id())) {}

std::shared_ptr<stream> stream::create(stream_manager* manager, uint32_t id) {
    std::shared_ptr<stream> s(new stream(manager, id));
    registry<stream>::get().add(s);
    s->m_channel->register_sink(s.get());
    // The thread gets a bare pointer: a shared_ptr held by it would keep the count above zero, and
    // the destructor that stops it would never run.
    s->m_thread.start("stream" + std::to_string(id), 0, -1, &stream::run, s.get());
    return s;
}

stream::~stream() {
    registry<stream>::get().remove(this);
    m_channel->unregister_sink(this);
    {
        // Stopping under m_mtx_tasks keeps the stop from falling between run's check of its
        // predicate and its sleep, where the notify below would be lost and join would hang.
        std::lock_guard<std::mutex> lock(m_mtx_tasks);
        m_thread.stop();
    }
    m_gate.set();
    m_cv_tasks.notify_all();
    m_thread.join();
    // nothing queued or pending here will be sent or answered: their waiters end now
    std::list<std::shared_ptr<task>> queued;
    {
        std::lock_guard<std::mutex> lock(m_mtx_tasks);
        queued.swap(m_tasks);
    }
    for (auto& t : queued)
        t->fail();
    on_offline();
}

void stream::run() {
    m_gate.set();
    while (m_thread.running()) {
        std::shared_ptr<task> t;
        {
            // sleeps until a task is queued and no caller is sending one itself
            std::unique_lock<std::mutex> lock(m_mtx_tasks);
            m_cv_tasks.wait(lock, [this] { return !m_thread.running() || (!m_tasks.empty() && !m_sending); });
            if (!m_thread.running())
                return;
            t = std::move(m_tasks.front());
            m_tasks.pop_front();
            // Claimed in the same locked step that takes the task, so a push arriving now queues
            // behind it instead of sending past it.
            m_sending = true;
        }
        send_task(t);
        {
            std::lock_guard<std::mutex> lock(m_mtx_tasks);
            m_sending = false;
        }
    }
}

void stream::send_task(const std::shared_ptr<task>& t) {
    if (t->cancelled())
        return;
    // registered before the send: the reply can come before the send returns
    if (t->need_response()) {
        std::lock_guard<std::mutex> lock(m_mtx_pending);
        m_pending.emplace(t->seq_num(), t);
    }
    if (!t->begin_send()) {  // cancelled meanwhile: never read the caller's package
        if (t->need_response())
            forget_pending(t->seq_num());
        return;
    }
    const bool ok = t->run();
    t->end_send();
    // After a failed send no reply is awaited; an entry left in m_pending would keep synchronize
    // waiting.
    if (!ok && t->need_response())
        forget_pending(t->seq_num());
}

void stream::forget_pending(uint64_t seq_num) {
    std::lock_guard<std::mutex> lock(m_mtx_pending);
    m_pending.erase(seq_num);
}

bool stream::push(const std::shared_ptr<task>& t, bool send_here) {
    m_gate.wait(-1);
    {
        std::lock_guard<std::mutex> lock(m_mtx_tasks);
        if (!m_thread.running())
            return false;
        // With one task already queued, a caller that sent its own here would overtake it, so its
        // task goes in as the second and the stream thread sends both in order.
        if (!send_here || m_sending || !m_tasks.empty()) {
            m_tasks.push_back(t);
            send_here = false;
        } else {
            m_sending = true;  // the stream thread waits until this caller's send has ended
        }
    }
    if (!send_here) {
        m_cv_tasks.notify_one();  // wakes the stream thread
        return true;
    }
    send_task(t);  // on the caller's thread: no hand-off, and its task is sent before it waits
    bool queued;
    {
        std::lock_guard<std::mutex> lock(m_mtx_tasks);
        m_sending = false;
        queued = !m_tasks.empty();
    }
    if (queued)
        m_cv_tasks.notify_one();  // tasks queued behind this one: the stream thread sends them
    return true;
}

bool stream::send(const void* data, size_t size, long flag, int timeout, bool polled) {
    return m_channel->send(data, size, flag, timeout, polled);
}

void stream::on_data(std::shared_ptr<channel_data> data) {
    if (data->device != m_device || data->context != m_context || data->stream != m_id)
        return;
    std::lock_guard<std::mutex> lock(m_mtx_pending);
    auto it = m_pending.find(data->seq_num);
    if (it == m_pending.end())
        return;
    it->second->set_response(std::move(data));
    // The entry goes with its first reply; a later one with the same number, or one for a
    // cancelled task, finds nothing and is dropped.
    m_pending.erase(it);
}

void stream::on_offline() {
    std::unordered_map<uint64_t, std::shared_ptr<task>> lost;
    {
        std::lock_guard<std::mutex> lock(m_mtx_pending);
        // Taken out by swap so that fail runs without m_mtx_pending held.
        lost.swap(m_pending);
    }
    for (auto& entry : lost)
        entry.second->fail();
}

size_t stream::pending() const {
    std::lock_guard<std::mutex> lock(m_mtx_pending);
    return m_pending.size();
}

bool stream::synchronize(int timeout) {
    m_gate.reset();
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        if (pending() == 0) {
            m_gate.set();
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        // The time is checked after each 100 ms sleep: a timeout of 250 gives up after about 300
        // ms, one of 0 after about 100, and a negative one never.
        if (timeout >= 0 && elapsed >= timeout) {
            m_gate.set();
            return false;
        }
    }
}

void stream::cancel_task(const std::shared_ptr<task>& t) {
    t->cancel();
    if (t->need_response() && !t->has_response())
        forget_pending(t->seq_num());
}

stream_manager::stream_manager(context* owner) : m_context(owner) { m_default = create_stream(); }

stream_manager::~stream_manager() {
    std::lock_guard<std::mutex> lock(m_mtx);
    m_default = nullptr;
    m_streams.clear();
}

stream* stream_manager::create_stream() {
    std::lock_guard<std::mutex> lock(m_mtx);
    const uint32_t id = m_next_id;
    std::shared_ptr<stream> s = stream::create(this, id);
    m_streams.emplace(id, s);
    RT_LOG_I(TAG_MANAGER, "stream {} is created", id);
    // Raised last, so an id whose creation threw is given to the next stream.
    ++m_next_id;
    return s.get();
}

bool stream_manager::destory_stream(stream* s, bool force) {
    if (s == m_default) {
        RT_LOG_E(TAG_MANAGER, " default stream cannot be destoried");
        return false;
    }
    std::lock_guard<std::mutex> lock(m_mtx);
    for (auto it = m_streams.begin(); it != m_streams.end(); ++it) {
        if (it->second.get() != s)
            continue;
        const uint32_t id = it->first;
        // Waits without a time limit and with m_mtx held, so create, find and other removals in
        // this context wait too. With force the wait is skipped and the destructor fails whatever
        // is still outstanding.
        if (!force)
            it->second->synchronize(-1);
        // Moved out so that the map entry is gone before the reset, which runs the destructor and
        // joins the thread if no caller still holds the stream.
        std::shared_ptr<stream> last = std::move(it->second);
        m_streams.erase(it);
        last.reset();
        RT_LOG_I(TAG_MANAGER, "stream {} is destoried", id);
        return true;
    }
    // looked up by address: a foreign or stale handle is never dereferenced
    RT_LOG_E(TAG_MANAGER, "unknown stream {}", reinterpret_cast<uintptr_t>(s));
    return false;
}

void stream_manager::synchronize() {
    std::lock_guard<std::mutex> lock(m_mtx);
    for (auto& entry : m_streams)
        entry.second->synchronize(-1);
}

std::shared_ptr<stream> stream_manager::find(const void* handle) {
    std::lock_guard<std::mutex> lock(m_mtx);
    for (auto& entry : m_streams)
        if (entry.second.get() == handle)
            return entry.second;
    return nullptr;
}

}  // namespace quil::rt
