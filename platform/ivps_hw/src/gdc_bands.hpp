#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// A few helper threads that share a tile's rows with the thread that started it. Each band is
// computed by exactly one thread and writes only its own rows, so the output does not depend on
// how the bands were shared out.
namespace quil::hw::gdc {

class band_pool {
public:
    // `helpers` threads beside the caller (at most 7; 0 runs every band on the caller).
    explicit band_pool(unsigned helpers);
    ~band_pool();
    band_pool(const band_pool&) = delete;
    band_pool& operator=(const band_pool&) = delete;

    // Helpers for this machine: one fewer than its processors, at most 3.
    static unsigned default_helpers();
    unsigned threads() const { return unsigned(m_helpers.size()) + 1; }

    // Runs job(0) .. job(n - 1), the caller taking its share; returns once every band is done.
    // One run at a time (later callers wait for the one under way).
    void run(unsigned n, const std::function<void(unsigned)>& job);

private:
    void help();

    std::mutex m_run_mtx;  // serialises run()
    std::mutex m_mtx;      // guards the fields below
    std::condition_variable m_work_cv, m_done_cv;
    const std::function<void(unsigned)>* m_job = nullptr;
    unsigned m_n = 0, m_next = 0, m_done = 0;
    bool m_stopping = false;
    std::vector<std::thread> m_helpers;
};

}  // namespace quil::hw::gdc
