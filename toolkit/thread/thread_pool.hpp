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
#include <queue>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "logger.hpp"

namespace quil {

// A named pool of worker threads over one FIFO task queue. With one thread, tasks run one at a
// time in the order they were queued. Destruction finishes every queued task first.
// With a `linger`, a worker that ran a task watches the queue that long (yielding its CPU) before
// it sleeps, so a task queued soon after is taken without a wake-up; enqueue wakes only a worker
// that sleeps.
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
        {
            std::unique_lock<std::mutex> lock(queue_mutex);
            if (stop)
                throw std::runtime_error("enqueue on stopped thread_pool");
            tasks.emplace([task] { (*task)(); });
            waiting.fetch_add(1, std::memory_order_release);
            if (tasks.size() > threads_num)
                QUIL_LOG(spdlog::level::warn, "thread_pool", "threads({}) exceed capacity({}), cur task queue({})",
                         threads_name, threads_num, tasks.size());
            if (sleepers == 0)
                return result;  // a lingering worker takes it
        }
        condition.notify_one();
        return result;
    }

    // Workers asleep waiting for a task (not lingering, not running one).
    size_t sleeping() {
        std::lock_guard<std::mutex> lock(queue_mutex);
        return sleepers;
    }

private:
    void worker(size_t index, int sched_policy, uint32_t sched_priority);
    void linger_for_task() const;

    std::vector<std::thread> workers;
    std::queue<std::function<void()>> tasks;  // guarded by queue_mutex
    size_t threads_num;
    std::string threads_name;
    std::chrono::microseconds linger_time;
    std::mutex queue_mutex;  // guards tasks, stop and sleepers
    std::condition_variable condition;
    bool stop;  // guarded by queue_mutex
    size_t sleepers = 0;  // workers waiting on `condition`; guarded by queue_mutex
    std::atomic<size_t> waiting{0};  // tasks.size(), read by lingering workers without the lock
    std::atomic<bool> stopping{false};
};

}  // namespace quil
