// The GDC model's band helpers.
#include "gdc_bands.hpp"

#include <algorithm>

namespace quil::hw::gdc {

// Hands out band indices from a shared counter to the calling thread and the helpers, each index
// taken under the state lock and its job run outside it. The caller then waits until the finished
// count reaches the band count, so the job it passed by reference outlives its use.
band_pool::band_pool(unsigned helpers) {
    helpers = std::min(helpers, 7u);
    m_helpers.reserve(helpers);
    for (unsigned i = 0; i < helpers; ++i) m_helpers.emplace_back([this] { help(); });
}

band_pool::~band_pool() {
    {
        std::lock_guard<std::mutex> lock(m_mtx);
        m_stopping = true;
    }
    m_work_cv.notify_all();
    for (auto& t : m_helpers) t.join();
}

unsigned band_pool::default_helpers() {
    const unsigned n = std::thread::hardware_concurrency();
    // hardware_concurrency may return 0 when the count is unknown; the test then gives no helpers
    // instead of wrapping n - 1. 8 processors give 3.
    return n > 1 ? std::min(n - 1, 3u) : 0u;
}

void band_pool::run(unsigned n, const std::function<void(unsigned)>& job) {
    if (n == 0) return;
    // Held for the whole run, so a job must not call run on the same pool.
    std::lock_guard<std::mutex> serial(m_run_mtx);
    std::unique_lock<std::mutex> lock(m_mtx);
    m_job = &job;
    m_n = n;
    m_next = 0;
    m_done = 0;
    if (n > 1) m_work_cv.notify_all();
    while (m_next < m_n) {
        const unsigned i = m_next++;
        lock.unlock();
        job(i);
        lock.lock();
        ++m_done;
    }
    // The bands still under way on helpers are pure computation: they always finish.
    m_done_cv.wait(lock, [&] { return m_done == m_n; });
    m_job = nullptr;
    m_n = 0;
}

void band_pool::help() {
    std::unique_lock<std::mutex> lock(m_mtx);
    for (;;) {
        m_work_cv.wait(lock, [&] { return m_stopping || (m_job && m_next < m_n); });
        if (m_stopping) return;
        const unsigned i = m_next++;
        const auto* job = m_job;
        lock.unlock();
        (*job)(i);
        lock.lock();
        if (++m_done == m_n) m_done_cv.notify_all();
    }
}

}  // namespace quil::hw::gdc
