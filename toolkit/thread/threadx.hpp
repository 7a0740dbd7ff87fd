#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <utility>

namespace quil {

class event;

// A named thread with an optional real-time policy (1 SCHED_FIFO, 2 SCHED_RR) and priority.
// `start` returns once the thread runs, named and scheduled. The owner calls stop() and join()
// before destroying the object: destroying a joinable thread ends the process. The running
// thread works on its object, so move an object only while it holds no thread.
class threadx {
public:
    threadx() = default;
    threadx(const threadx&) = delete;
    threadx& operator=(const threadx&) = delete;
    threadx(threadx&& other) noexcept { swap(other); }
    threadx& operator=(threadx&& other) noexcept {
        swap(other);
        return *this;
    }
    ~threadx() = default;

    // Raises std::runtime_error("thread is running") while a joinable thread is held.
    template <typename F, typename... Args>
    void start(const std::string& name, int32_t policy, int32_t priority, F&& f, Args&&... args) {
        start_bound(name, policy, priority, std::bind(std::forward<F>(f), std::forward<Args>(args)...));
    }

    // Clears the running flag; does not wait. A looping thread function tests running().
    void stop() { m_running = false; }
    void join();
    bool running() const { return m_running; }
    uint32_t tid() const { return m_tid; }
    const std::string& name() const { return m_name; }
    void swap(threadx& other) noexcept;

private:
    void start_bound(const std::string& name, int32_t policy, int32_t priority, std::function<void()> func);
    void entry(event* started);

    std::thread m_thread;
    std::atomic<bool> m_running{false};
    std::function<void()> m_func;
    std::string m_name;
    int32_t m_policy = 0;
    int32_t m_priority = 0;
    uint32_t m_tid = 0;
};

// Sets the calling thread's scheduling. A refusal (typically no right to real-time scheduling)
// is logged at warning level with `who`, and the thread runs on with what it had.
bool set_self_scheduling(int32_t policy, int32_t priority, const std::string& who);

}  // namespace quil
