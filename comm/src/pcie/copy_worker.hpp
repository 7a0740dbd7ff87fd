#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <thread>

// Copies behind the thread that receives a transfer: while that thread has the DMA engine fill
// one half of its buffer, this one copies the other half out. One job at a time; the thread is
// started with the first job and ends with the worker.
class copy_worker {
public:
    copy_worker() = default;
    ~copy_worker() { stop(); }
    copy_worker(const copy_worker&) = delete;
    copy_worker& operator=(const copy_worker&) = delete;

    // Waits for the job before, then copies `n` bytes from `src` to `dst` on the worker thread.
    void submit(void* dst, const void* src, size_t n) {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_thread.joinable())
            m_thread = std::thread([this] { run(); });
        m_cv.wait(lock, [this] { return !m_busy; });
        m_dst = dst;
        m_src = src;
        m_n = n;
        m_busy = true;
        m_cv.notify_all();
    }

    // Returns when the last job is done.
    void wait() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cv.wait(lock, [this] { return !m_busy; });
    }

    void stop() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
            m_cv.notify_all();
        }
        if (m_thread.joinable())
            m_thread.join();
        m_stop = false;
    }

private:
    void run() {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_cv.wait(lock, [this] { return m_busy || m_stop; });
            if (m_busy) {
                lock.unlock();
                std::memcpy(m_dst, m_src, m_n);
                lock.lock();
                m_busy = false;
                m_cv.notify_all();
            } else if (m_stop) {
                return;
            }
        }
    }

    std::mutex m_mutex;  // guards the job and the flags
    std::condition_variable m_cv;
    void* m_dst = nullptr;
    const void* m_src = nullptr;
    size_t m_n = 0;
    bool m_busy = false;  // a job is set and not yet done
    bool m_stop = false;
    std::thread m_thread;
};
