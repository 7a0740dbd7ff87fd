#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "logger.hpp"

namespace quil {

// A callable without arguments and result, kept in place: one of up to `capacity` bytes is moved
// into the object itself, so queuing it allocates nothing.
class inline_task {
public:
    static constexpr size_t capacity = 64;

    inline_task() = default;
    template <class F, class = std::enable_if_t<!std::is_same<std::decay_t<F>, inline_task>::value>>
    explicit inline_task(F&& f) {
        using fn = std::decay_t<F>;
        static_assert(sizeof(fn) <= capacity && alignof(fn) <= alignof(std::max_align_t),
                      "the callable does not fit in place");
        static_assert(std::is_nothrow_move_constructible<fn>::value, "the callable moves without throwing");
        ::new (static_cast<void*>(m_buf)) fn(std::forward<F>(f));
        m_ops = &ops<fn>;
    }
    inline_task(inline_task&& other) noexcept { take(other); }
    inline_task& operator=(inline_task&& other) noexcept {
        if (this != &other) {
            reset();
            take(other);
        }
        return *this;
    }
    inline_task(const inline_task&) = delete;
    inline_task& operator=(const inline_task&) = delete;
    ~inline_task() { reset(); }

    explicit operator bool() const { return m_ops != nullptr; }
    void operator()() { m_ops(op::run, m_buf, nullptr); }
    void reset() {
        if (m_ops)
            m_ops(op::destroy, m_buf, nullptr);
        m_ops = nullptr;
    }

private:
    enum class op { run, move, destroy };
    using ops_fn = void (*)(op, void*, void*);

    template <class fn>
    static void ops(op o, void* self, void* from) {
        switch (o) {
            case op::run:
                (*static_cast<fn*>(self))();
                break;
            case op::move:
                ::new (self) fn(std::move(*static_cast<fn*>(from)));
                static_cast<fn*>(from)->~fn();
                break;
            case op::destroy:
                static_cast<fn*>(self)->~fn();
                break;
        }
    }
    void take(inline_task& other) noexcept {
        if (other.m_ops)
            other.m_ops(op::move, m_buf, other.m_buf);
        m_ops = std::exchange(other.m_ops, nullptr);
    }

    alignas(std::max_align_t) unsigned char m_buf[capacity];
    ops_fn m_ops = nullptr;
};

// A named pool of worker threads over one FIFO task queue. With one thread, tasks run one at a
// time in the order they were queued. Destruction finishes every queued task first.
// The queue is a ring of in-place tasks that grows only past its largest length so far: `post`
// queues without allocating; `enqueue` adds its future's shared state.
// With a `linger`, a worker that ran a task watches the queue (yielding its CPU) before it sleeps,
// so a task queued soon after is taken without a wake-up; enqueue wakes only a worker that sleeps.
// It watches `linger`, or a quarter more than the queue's last empty spell when that was longer
// and at most `longest_linger` (tasks that keep coming within it are all taken without a
// wake-up), but never more than the larger of the two.
class thread_pool {
public:
    thread_pool(size_t threads, const std::string& token, int sched_policy = 0, uint32_t sched_priority = 0,
                std::chrono::microseconds linger = std::chrono::microseconds(0));
    ~thread_pool();
    thread_pool(const thread_pool&) = delete;
    thread_pool& operator=(const thread_pool&) = delete;

    // Raises std::runtime_error("enqueue on stopped thread_pool") once destruction has begun.
    template <class F, class... Args>
    auto enqueue(F&& f, Args&&... args) -> std::future<std::invoke_result_t<F, Args...>> {
        using result_t = std::invoke_result_t<F, Args...>;
        auto task = std::make_shared<std::packaged_task<result_t()>>(
            std::bind(std::forward<F>(f), std::forward<Args>(args)...));
        std::future<result_t> result = task->get_future();
        push(inline_task([task] { (*task)(); }));
        return result;
    }

    // Queues `f` (at most inline_task::capacity bytes) with no future: nothing is allocated once
    // the ring holds as many tasks as it ever did. An exception `f` lets out is logged and dropped;
    // the worker goes on with the next task. Raises as enqueue when stopped; `f` is then dropped.
    template <class F>
    void post(F&& f) {
        push(inline_task(std::forward<F>(f)));
    }

    static constexpr std::chrono::microseconds longest_linger{250};
    // How long a worker with `linger` watches after a task, the queue's last empty spell `gap`.
    static std::chrono::microseconds linger_after(std::chrono::microseconds linger, std::chrono::microseconds gap);

    // Workers asleep waiting for a task (not lingering, not running one).
    size_t sleeping() {
        std::lock_guard<std::mutex> lock(queue_mutex);
        return sleepers;
    }

private:
    void push(inline_task&& task);
    void worker(size_t index, int sched_policy, uint32_t sched_priority);
    void linger_for_task(std::chrono::microseconds how_long) const;

    std::vector<std::thread> workers;
    // tasks: a ring of tasks_count tasks from tasks_head, guarded by queue_mutex
    std::vector<inline_task> tasks;
    size_t tasks_head = 0;
    size_t tasks_count = 0;
    size_t threads_num;
    std::string threads_name;
    std::chrono::microseconds linger_time;
    std::mutex queue_mutex;  // guards tasks, stop and sleepers
    std::condition_variable condition;
    bool stop;  // guarded by queue_mutex
    size_t sleepers = 0;  // workers waiting on `condition`; guarded by queue_mutex
    std::atomic<size_t> waiting{0};  // tasks_count, read by lingering workers without the lock
    std::atomic<bool> stopping{false};
};

}  // namespace quil
