#include "worker/stream/stream.hpp"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iterator>
#include <string>

#include "worker/impl/impl.hpp"
#include "env_setting.hpp"
#include "logger.hpp"
#include "worker/port/port.hpp"
#include "quil_package.hpp"

namespace quil {
namespace worker {

namespace {

constexpr const char* tag = "stream";
constexpr uint32_t control_mask = 0xc0ffffff;
constexpr uint32_t control_type = 0x00030000;  // runtime, system, control
thread_local bool t_on_pool = false;           // a pool thread running a package
// A context's pool thread watches its queue this long after a package before it sleeps, so a
// request that comes within it is taken without a wake-up (50 us: the host's next request of a
// flow of round trips comes within it). QUIL_WORKER_LINGER_US (0 to 10000; 0: sleep at once) sets
// it for the worker, read once; another value is refused with a warning line.
std::chrono::microseconds pool_linger() {
    static const std::chrono::microseconds us = [] {
        constexpr long fallback = 50;
        bool refused = false;
        const long n = quil::env_setting("QUIL_WORKER_LINGER_US", 0, 10000, fallback, &refused);
        if (refused)
            QUIL_LOG(spdlog::level::warn, tag,
                     "QUIL_WORKER_LINGER_US={} is not a number of microseconds from 0 to 10000: {} us",
                     std::getenv("QUIL_WORKER_LINGER_US"), fallback);
        return std::chrono::microseconds(n);
    }();
    return us;
}

}  // namespace

stream::stream(port* owner) : m_port(owner), m_impl(std::make_shared<worker::impl>(this)) {
    m_port->register_sink(this);
}

stream::~stream() {
    std::vector<std::shared_ptr<thread_pool>> released;
    {
        std::lock_guard<std::mutex> lock(m_mtx);
        while (!m_thread_pool.empty())
            erase_locked(m_thread_pool.begin(), released);
        for (auto& pool : m_retired)
            released.push_back(std::move(pool));
        m_retired.clear();
    }
    // each pool held only here runs its queue and joins its thread as it goes
    while (!released.empty())
        released.pop_back();
    m_shared.reset();
    m_impl.reset();
}

void stream::on_channel_data(std::shared_ptr<channel_data> data) {
    if (!data || !data->data || data->size == 0)
        return;
    uint32_t type;
    std::memcpy(&type, data->data, sizeof type);
    if ((type & control_mask) == control_type) {
        try {
            m_impl->run(data->data, data->size);
        } catch (const std::exception& e) {
            QUIL_LOG(spdlog::level::err, tag, "control package of context({}) failed: {}", data->context, e.what());
        } catch (...) {
            QUIL_LOG(spdlog::level::err, tag, "control package of context({}) failed", data->context);
        }
        return;
    }
    // queued on the context's pool thread ("s<context>", or "s-shared"), which decodes, runs and
    // answers it; post wakes it when it sleeps and allocates nothing
    context_queue queue = find_task(*data);
    try {
        queue.pool->post(queued_package{this, std::move(data), queue.pending});
    } catch (...) {
        finished(*queue.pending);  // not queued: not pending either
        throw;
    }
}

void stream::queued_package::operator()() {
    t_on_pool = true;
    const uint32_t context = data->context;
    try {
        owner->impl(std::move(data));
    } catch (const std::exception& e) {
        QUIL_LOG(spdlog::level::err, tag, "package of context({}) failed: {}", context, e.what());
    } catch (...) {
        QUIL_LOG(spdlog::level::err, tag, "package of context({}) failed", context);
    }
    t_on_pool = false;
    owner->finished(*pending);
}

void stream::finished(std::atomic<size_t>& pending) {
    if (pending.fetch_sub(1) == 1) {
        std::lock_guard<std::mutex> lock(m_idle_mtx);
        m_idle.notify_all();
    }
}

void stream::ack(const void* data, size_t size, int64_t flag, int32_t timeout) {
    (void)m_port->send(data, size, flag, timeout);
}

stream::context_queue stream::make_queue_locked(uint32_t context, bool created) {
    context_queue queue;
    queue.created = created;
    if (m_own < max_pools && (created || m_first_use < max_first_use_pools)) {
        queue.pool = std::make_shared<thread_pool>(1, "s" + std::to_string(context), 0, 0, pool_linger());
        ++m_own;
        if (!created)
            ++m_first_use;
    } else {
        if (!m_shared)
            m_shared = std::make_shared<thread_pool>(1, "s-shared", 0, 0, pool_linger());
        queue.pool = m_shared;
        queue.shared = true;
        QUIL_LOG(spdlog::level::warn, tag, "context({}) runs on the shared thread: {} pools, {} of first use", context,
                 m_own, m_first_use);
    }
    m_thread_pool.emplace(context, queue);
    return queue;
}

void stream::erase_locked(queue_map::iterator it, std::vector<std::shared_ptr<thread_pool>>& released) {
    if (!it->second.shared) {
        --m_own;
        if (!it->second.created)
            --m_first_use;
        released.push_back(std::move(it->second.pool));
    }
    m_thread_pool.erase(it);
}

void stream::wait_idle(const std::atomic<size_t>& pending) {
    std::unique_lock<std::mutex> lock(m_idle_mtx);
    // bounded by the context's queued packages, as the join of a pool of its own
    m_idle.wait(lock, [&] { return pending.load() == 0; });
}

bool stream::on_context_create(uint32_t context) {
    std::lock_guard<std::mutex> lock(m_mtx);
    auto it = m_thread_pool.find(context);
    if (it == m_thread_pool.end()) {
        make_queue_locked(context, true);
    } else if (!it->second.created) {
        it->second.created = true;  // the pool made on first use stays
        if (!it->second.shared)
            --m_first_use;
    }
    return true;
}

bool stream::on_context_destroy(uint32_t context) {
    std::shared_ptr<std::atomic<size_t>> pending;
    std::vector<std::shared_ptr<thread_pool>> released;
    {
        std::lock_guard<std::mutex> lock(m_mtx);
        auto it = m_thread_pool.find(context);
        if (it == m_thread_pool.end()) {
            QUIL_LOG(spdlog::level::warn, tag, "context({}) not created", context);
            return true;
        }
        pending = it->second.pending;
        erase_locked(it, released);
        if (t_on_pool) {
            // a control package queued on a pool (flags bits 6 or 7): it cannot wait for a queue,
            // its own maybe; the pool ends later on a listener
            for (auto& pool : released)
                m_retired.push_back(std::move(pool));
            return true;
        }
    }
    // outside the lock: a queued package may itself need it
    wait_idle(*pending);
    released.clear();  // the last reference to an own pool joins its idle thread
    return true;
}

stream::context_queue stream::find_task(const channel_data& data) {
    std::vector<std::shared_ptr<thread_pool>> released;  // idle and retired pools, ended after the lock
    std::lock_guard<std::mutex> lock(m_mtx);
    released.swap(m_retired);
    auto it = m_thread_pool.find(data.context);
    if (it != m_thread_pool.end()) {
        ++*it->second.pending;
        return it->second;
    }
    QUIL_LOG(spdlog::level::warn, tag, "not found context({}) thread, will create automic", data.context);
    for (auto idle = m_thread_pool.begin(); idle != m_thread_pool.end();) {
        auto next = std::next(idle);
        if (!idle->second.created && idle->second.pending->load() == 0)
            erase_locked(idle, released);
        idle = next;
    }
    context_queue queue = make_queue_locked(data.context, false);
    ++*queue.pending;
    return queue;
}

void stream::impl(std::shared_ptr<channel_data> data) {
    // the record, and with it the receive buffer, goes back once the answer is sent
    const std::shared_ptr<channel_data> held = std::move(data);
    m_impl->run(held->data, held->size);
}

}  // namespace worker
}  // namespace quil
