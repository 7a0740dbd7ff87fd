#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <utility>

namespace quil {

// A FIFO of T by value under one mutex. pop() waits for an item or a wake-up; a wake-up that
// finds no waiter stays pending until the next pop or clear_wakeup.
template <typename T>
class lock_queue {
public:
    explicit lock_queue(uint32_t max_size) : m_max_size(max_size) {}
    virtual ~lock_queue() = default;

    bool push(const T& item) {
        std::lock_guard<std::mutex> lock(m_mtx);
        if (m_queue.size() >= m_max_size)
            return false;
        m_queue.push_back(item);
        m_cv.notify_one();
        return true;
    }

    bool pop(T& item) {
        std::unique_lock<std::mutex> lock(m_mtx);
        while (m_queue.empty()) {
            if (m_wakeup) {
                m_wakeup = false;
                return false;
            }
            m_cv.wait(lock);
        }
        m_wakeup = false;
        item = std::move(m_queue.front());
        m_queue.pop_front();
        return true;
    }

    // The front item without waiting; false when the queue is empty.
    bool try_pop(T& item) {
        std::lock_guard<std::mutex> lock(m_mtx);
        if (m_queue.empty())
            return false;
        item = std::move(m_queue.front());
        m_queue.pop_front();
        return true;
    }

    size_t size() {
        std::lock_guard<std::mutex> lock(m_mtx);
        return m_queue.size();
    }

    void wakeup() {
        std::lock_guard<std::mutex> lock(m_mtx);
        m_wakeup = true;
        m_cv.notify_one();
    }

    void clear_wakeup() {
        std::lock_guard<std::mutex> lock(m_mtx);
        m_wakeup = false;
    }

private:
    uint32_t m_max_size;
    std::deque<T> m_queue;
    std::mutex m_mtx;  // guards m_queue and m_wakeup
    std::condition_variable m_cv;
    bool m_wakeup = false;
};

}  // namespace quil
