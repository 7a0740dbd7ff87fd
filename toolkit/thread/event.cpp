/*
 * Blocks threads until a flag, or every bit of a mask, is set. Both kinds of wait share one helper
 * that sleeps on the object's condition variable, and state changes under its mutex. Mask waiters
 * also list themselves, so a set can tell whether to wake them.
 */
#include "event.hpp"

#include <chrono>

namespace quil {

namespace {

// The common wait: `holds` is tested under the lock. The deadline is taken once, on the
// monotonic clock, so spurious wake-ups and wall-clock steps do not shorten the wait.
template <typename Pred>
bool wait_until_holds(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, int timeout_ms, Pred holds) {
    if (holds())
        return true;
    if (timeout_ms == 0)
        return false;
    if (timeout_ms < 0) {
        cv.wait(lock, holds);
        return true;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    return cv.wait_until(lock, deadline, holds);
}

}  // namespace

bool event::wait(int timeout_ms) {
    std::unique_lock<std::mutex> lock(m_mtx);
    return wait_until_holds(lock, m_cv, timeout_ms, [this] { return m_signal; });
}

void event::set() {
    std::lock_guard<std::mutex> lock(m_mtx);
    m_signal = true;
    m_cv.notify_all();
}

void event::reset() {
    std::lock_guard<std::mutex> lock(m_mtx);
    m_signal = false;
}

bool bitmask_event::wait(int mask, int timeout_ms) {
    std::unique_lock<std::mutex> lock(m_mtx);
    auto holds = [this, mask] { return (m_signal.load(std::memory_order_relaxed) & mask) == mask; };
    if (holds() || timeout_ms == 0)
        return holds();
    // Linked before the wait releases the lock, so no set can overlook this waiter.
    waiter self{mask, m_waiters};
    m_waiters = &self;
    const bool ok = wait_until_holds(lock, m_cv, timeout_ms, holds);
    // The node lives on this stack, so it must be unlinked before returning, still under the lock.
    for (waiter** w = &m_waiters; *w != nullptr; w = &(*w)->next)
        if (*w == &self) {
            *w = self.next;
            break;
        }
    return ok;
}

void bitmask_event::set(int mask) {
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(m_mtx);
        // fetch_or returns the old bits: with 1 set, adding 4 gives 5, completing mask 5 but not
        // 7.
        const int now = m_signal.fetch_or(mask, std::memory_order_release) | mask;
        for (const waiter* w = m_waiters; w != nullptr && !wake; w = w->next)
            wake = (now & w->mask) == w->mask;
    }
    // Waiters with different masks share m_cv, so notify_one could pick one still short of its
    // bits.
    if (wake)
        m_cv.notify_all();
}

void bitmask_event::reset(int mask) {
    std::lock_guard<std::mutex> lock(m_mtx);
    // A woken waiter that gets the lock after this tests its mask again and may sleep on.
    m_signal.fetch_and(~mask, std::memory_order_release);
}

void bitmask_event::reset_all() {
    std::lock_guard<std::mutex> lock(m_mtx);
    m_signal.store(0, std::memory_order_release);
}

}  // namespace quil
