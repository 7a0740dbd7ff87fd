/*
 * Runs queued tasks on a fixed set of threads that share one growable ring under queue_mutex. push
 * stores a task and wakes a sleeping worker if there is one; a worker takes the oldest task under
 * the lock, runs it unlocked, then may spin briefly before it sleeps again. The atomics let that
 * spin notice work or shutdown without the lock. The destructor joins the workers after they have
 * drained the ring.
 */
#include "thread_pool.hpp"

#include <pthread.h>

#include <algorithm>

#include <exception>

#include "threadx.hpp"

namespace quil {

namespace {
constexpr size_t first_ring = 16;
}  // namespace

thread_pool::thread_pool(size_t threads, const std::string& token, int sched_policy, uint32_t sched_priority,
                         std::chrono::microseconds linger)
    : tasks(first_ring), threads_num(threads), threads_name(token), linger_time(linger), stop(false) {
    workers.reserve(threads);
    for (size_t i = 0; i < threads; ++i)
        workers.emplace_back(&thread_pool::worker, this, i, sched_policy, sched_priority);
}

thread_pool::~thread_pool() {
    {
        // stop changes under the mutex so that a worker cannot find it false and then miss
        // notify_all just before it sleeps.
        std::lock_guard<std::mutex> lock(queue_mutex);
        stop = true;
    }
    stopping = true;
    condition.notify_all();
    for (std::thread& w : workers)
        w.join();
}

void thread_pool::push(inline_task&& task) {
    {
        std::unique_lock<std::mutex> lock(queue_mutex);
        if (stop)
            throw std::runtime_error("enqueue on stopped thread_pool");
        // Growing first keeps the slot at head + count free, and if the allocation throws, the
        // queue is unchanged.
        if (tasks_count == tasks.size()) {
            // full: a ring twice the size, the queued tasks first and in order
            std::vector<inline_task> grown(tasks.size() * 2);
            for (size_t i = 0; i < tasks_count; ++i)
                grown[i] = std::move(tasks[(tasks_head + i) % tasks.size()]);
            tasks.swap(grown);
            tasks_head = 0;
        }
        // With head 14, count 3 and size 16 the task goes to slot 17 % 16 = 1.
        tasks[(tasks_head + tasks_count) % tasks.size()] = std::move(task);
        ++tasks_count;
        waiting.fetch_add(1, std::memory_order_release);
        if (tasks_count > threads_num)
            QUIL_LOG(spdlog::level::warn, "thread_pool", "threads({}) exceed capacity({}), cur task queue({})",
                     threads_name, threads_num, tasks_count);
        // Workers change sleepers under this mutex, so zero means each tests tasks_count again
        // before it sleeps and no wake-up is lost.
        if (sleepers == 0)
            return;  // a lingering worker takes it
    }
    condition.notify_one();
}

void thread_pool::worker(size_t index, int sched_policy, uint32_t sched_priority) {
    const std::string name = threads_num < 2 ? threads_name : threads_name + "_" + std::to_string(index + 1);
    (void)pthread_setname_np(pthread_self(), name.c_str());
    // The pool's own scheduling, whatever the constructing thread runs with.
    set_self_scheduling(sched_policy, static_cast<int32_t>(sched_priority), name);
    bool ran = false;
    inline_task task;
    std::chrono::microseconds gap{0};  // the queue's last empty spell
    auto ended = std::chrono::steady_clock::now();
    for (;;) {
        if (ran)
            linger_for_task(linger_after(linger_time, gap));
        {
            std::unique_lock<std::mutex> lock(queue_mutex);
            ++sleepers;
            condition.wait(lock, [this] { return stop || tasks_count != 0; });
            --sleepers;
            if (stop && tasks_count == 0)
                return;
            task = std::move(tasks[tasks_head]);
            tasks_head = (tasks_head + 1) % tasks.size();
            --tasks_count;
            waiting.fetch_sub(1, std::memory_order_relaxed);
        }
        // Measured before the task runs, so its run time is left out; with a backlog the gap is
        // near zero.
        if (ran)
            gap = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - ended);
        try {
            // A task from enqueue keeps its exception in the future, so the handlers below serve
            // those from post.
            task();
        } catch (const std::exception& e) {
            QUIL_LOG(spdlog::level::err, "thread_pool", "task of {} failed: {}", threads_name, e.what());
        } catch (...) {
            QUIL_LOG(spdlog::level::err, "thread_pool", "task of {} failed", threads_name);
        }
        task.reset();  // what the task holds goes before the worker waits again
        ran = true;
        ended = std::chrono::steady_clock::now();
    }
}

std::chrono::microseconds thread_pool::linger_after(std::chrono::microseconds linger, std::chrono::microseconds gap) {
    if (linger.count() <= 0)
        return linger;
    const auto longer = gap + gap / 4;
    // In microseconds, with linger 100: gap 160 gives 200, gap 240 gives 300 cut to 250, and gap
    // 300 leaves 100.
    if (gap > longest_linger || longer <= linger)
        return linger;
    return std::min(longer, std::max(linger, longest_linger));
}

// After a task: the next one of a caller in a loop of requests usually comes within a round trip.
void thread_pool::linger_for_task(std::chrono::microseconds how_long) const {
    if (how_long.count() <= 0)
        return;
    const auto until = std::chrono::steady_clock::now() + how_long;
    // waiting is only a hint: another worker may take the task first, and this one then sleeps
    // after checking under the lock.
    while (waiting.load(std::memory_order_acquire) == 0 && !stopping.load(std::memory_order_relaxed) &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
}

}  // namespace quil
