#include "thread_pool.hpp"

#include <pthread.h>

#include "threadx.hpp"

namespace quil {

thread_pool::thread_pool(size_t threads, const std::string& token, int sched_policy, uint32_t sched_priority,
                         std::chrono::microseconds linger)
    : threads_num(threads), threads_name(token), linger_time(linger), stop(false) {
    workers.reserve(threads);
    for (size_t i = 0; i < threads; ++i)
        workers.emplace_back(&thread_pool::worker, this, i, sched_policy, sched_priority);
}

thread_pool::~thread_pool() {
    {
        std::lock_guard<std::mutex> lock(queue_mutex);
        stop = true;
    }
    stopping = true;
    condition.notify_all();
    for (std::thread& w : workers)
        w.join();
}

void thread_pool::worker(size_t index, int sched_policy, uint32_t sched_priority) {
    const std::string name = threads_num < 2 ? threads_name : threads_name + "_" + std::to_string(index + 1);
    (void)pthread_setname_np(pthread_self(), name.c_str());
    // The pool's own scheduling, whatever the constructing thread runs with.
    set_self_scheduling(sched_policy, static_cast<int32_t>(sched_priority), name);
    bool ran = false;
    for (;;) {
        if (ran)
            linger_for_task();
        std::function<void()> task;
        {
            std::unique_lock<std::mutex> lock(queue_mutex);
            ++sleepers;
            condition.wait(lock, [this] { return stop || !tasks.empty(); });
            --sleepers;
            if (stop && tasks.empty())
                return;
            task = std::move(tasks.front());
            tasks.pop();
            waiting.fetch_sub(1, std::memory_order_relaxed);
        }
        task();
        ran = true;
    }
}

// After a task: the next one of a caller in a loop of requests usually comes within a round trip.
void thread_pool::linger_for_task() const {
    if (linger_time.count() <= 0)
        return;
    const auto until = std::chrono::steady_clock::now() + linger_time;
    while (waiting.load(std::memory_order_acquire) == 0 && !stopping.load(std::memory_order_relaxed) &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
}

}  // namespace quil
