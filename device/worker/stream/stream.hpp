#pragma once

// Runs every package of the host process: control packages at once on the listener thread that
// received them, all others on the single-thread pool of the host context their head names, which
// decodes, runs and answers them (the listeners only receive). Queuing a package allocates nothing.
//
// Pools are bounded. A context made by a create-context package keeps its pool until it is
// destroyed; a context first seen in a package head gets a pool that ends once it has no work
// (it is released when the next such context comes). Past `max_pools` threads, or
// `max_first_use_pools` of the second kind, a context's packages run on one shared thread
// ("s-shared"), still one at a time and in order.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "worker/channel/channel.hpp"
#include "thread_pool.hpp"

namespace quil {
namespace worker {

class port;
class impl;

// The answer path of every module.
class istream {
public:
    virtual void ack(const void* data, size_t size, int64_t flag, int32_t timeout) = 0;
    virtual ~istream() = default;
};

class stream : public sinker, public istream {
public:
    static constexpr size_t max_pools = 256;
    static constexpr size_t max_first_use_pools = 32;

    explicit stream(port* owner);
    ~stream() override;
    stream(const stream&) = delete;
    stream& operator=(const stream&) = delete;

    void on_channel_data(std::shared_ptr<channel_data> data) override;
    void ack(const void* data, size_t size, int64_t flag, int32_t timeout) override;

    bool on_context_create(uint32_t context);
    // Returns once the context's queue has run (on a listener; on a pool thread it does not wait).
    bool on_context_destroy(uint32_t context);
    void impl(std::shared_ptr<channel_data> data);

private:
    // The queue of one context: its pool (its own or the shared one) and its packages not yet run.
    struct context_queue {
        std::shared_ptr<thread_pool> pool;
        std::shared_ptr<std::atomic<size_t>> pending = std::make_shared<std::atomic<size_t>>(0);
        bool created = false;  // by a create-context package: kept until destroyed
        bool shared = false;   // on the shared pool
    };
    using queue_map = std::unordered_map<uint32_t, context_queue>;
    // One queued package: kept in place in the pool's queue.
    struct queued_package {
        stream* owner;
        std::shared_ptr<channel_data> data;
        std::shared_ptr<std::atomic<size_t>> pending;  // of its context, counted down once run
        void operator()();
    };

    // The context's queue with one more package counted (made when the context has none).
    context_queue find_task(const channel_data& data);
    context_queue make_queue_locked(uint32_t context, bool created);
    // One package of a context's queue has run (or was not queued).
    void finished(std::atomic<size_t>& pending);
    // Removes the entry; an own pool is moved to `released`, to end outside the lock.
    void erase_locked(queue_map::iterator it, std::vector<std::shared_ptr<thread_pool>>& released);
    void wait_idle(const std::atomic<size_t>& pending);

    // guards m_thread_pool, m_shared, m_own, m_first_use, m_retired; held for every lookup, creation and
    // removal, never while a queue is waited for
    std::mutex m_mtx;
    queue_map m_thread_pool;
    std::shared_ptr<thread_pool> m_shared;  // made on first need
    size_t m_own = 0;                       // entries with a pool of their own
    size_t m_first_use = 0;                 // of them, not created by a create-context package
    std::vector<std::shared_ptr<thread_pool>> m_retired;  // removed on a pool thread, ended by a listener
    std::mutex m_idle_mtx;                  // with m_idle: a context's pending count reached 0
    std::condition_variable m_idle;
    port* m_port;
    std::shared_ptr<worker::impl> m_impl;
};

}  // namespace worker
}  // namespace quil
