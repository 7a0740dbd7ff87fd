#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace quil {

// One flag that threads wait on. Waits take milliseconds: negative waits for ever, 0 only tests.
// A wait never changes the flag.
class event {
public:
    event() = default;
    event(const event&) = delete;
    event& operator=(const event&) = delete;

    // The flag when the wait ends (true: signalled).
    bool wait(int timeout_ms);
    void set();
    void reset();

private:
    std::mutex m_mtx;  // guards m_signal
    std::condition_variable m_cv;
    bool m_signal = false;
};

// A set of bits; a wait ends when every bit of its mask is set (a mask of 0 always holds). A set
// wakes the waiters only when it completes the mask of one of them: a bit that leaves every
// waiter short of its mask costs no wake-up.
class bitmask_event {
public:
    bitmask_event() = default;
    bitmask_event(const bitmask_event&) = delete;
    bitmask_event& operator=(const bitmask_event&) = delete;

    bool wait(int mask, int timeout_ms);
    // Whether every bit of `mask` is set now, without taking the lock (for a waiter that spins
    // briefly before it sleeps in wait()).
    bool test(int mask) const { return (m_signal.load(std::memory_order_acquire) & mask) == mask; }
    void set(int mask);
    void reset(int mask);
    void reset_all();

private:
    struct waiter {
        int mask;
        waiter* next;
    };

    std::mutex m_mtx;  // guards the changes of m_signal, and m_waiters
    std::condition_variable m_cv;
    std::atomic<int> m_signal{0};  // read without the lock only by test()
    waiter* m_waiters = nullptr;  // the masks of the threads in wait(), each on its waiter's stack
};

}  // namespace quil
