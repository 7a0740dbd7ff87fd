// The VPP model: the board device, the start, status and interrupt-control words, the bus
// window, and one thread that runs the started passes and raises the interrupt.
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "quil_hw.hpp"
#include "quil_ivps_hw.hpp"
#include "vpp_pass.hpp"

namespace quil::hw::vpp {

namespace {

// Emulates the control side of one image engine: register writes start passes and clear status,
// and a worker thread does the pixel work and reports the end by interrupt. A start write
// snapshots the whole register window under the lock and wakes the worker, which runs the pass
// unlocked, waits out any test delay, sets the status bits and raises the interrupt. Test switches
// and the worker share one mutex and condition variable. The hooks need install() to have mapped
// both windows first.
constexpr uint64_t w_start = 0x0004, w_irq_ctrl = 0x1E0C, w_irq_sts = 0x1E10;
constexpr uint64_t b_ctrl = 0x00, b_sts = 0x04;
constexpr uint32_t done_bit = 0x10000u, fault_bit = 0x20000u;

class vpp_model : public model {
public:
    explicit vpp_model(kern::kernel& k) : m_k(k), m_bands(gdc::band_pool::default_helpers()) {}

    // The flag is set under the lock so that the worker cannot miss it between testing its
    // predicate and going to sleep. The join waits for a running run_pass to return; the worker's
    // waits also test the flag, so never_complete cannot hold it up. After a failed install there
    // is no thread to join.
    ~vpp_model() override {
        {
            std::lock_guard<std::mutex> lock(m_mtx);
            m_stopping = true;
        }
        m_cv.notify_all();
        if (m_worker.joinable()) m_worker.join();
    }

    int install() {
        m_regs = m_k.phys(reg_phys, reg_size);
        m_bus = m_k.phys(bus_phys, bus_size);
        if (!m_regs || !m_bus) return -EINVAL;
        int rc = m_k.watch(reg_phys, reg_size,
                           kern::register_hooks{nullptr, [this](uint64_t off, uint64_t v, unsigned) { after_write(off, v); }});
        if (rc < 0) return rc;
        rc = m_k.watch(bus_phys, bus_size,
                       kern::register_hooks{[this](uint64_t off, unsigned) { before_bus_read(off); }, nullptr});
        if (rc < 0) return rc;
        std::memset(m_regs, 0, reg_size);
        std::memset(m_bus, 0, bus_size);
        for (int i = 0; i < 5; i++) {
            m_k.add_clock("clk_vpp" + std::to_string(i), 700000000ull);
            m_k.add_reset("vpp" + std::to_string(i) + "_rst");
        }
        kern::platform_device dev;
        dev.name = "vpp_dev";
        dev.compatible = "zenvra, vpp-dev";
        dev.memories = {{"vpp", reg_phys, reg_size}};
        dev.irqs = {irq};
        dev.opps = image_engine_opps();
        m_k.add_platform_device(dev);
        m_worker = std::thread([this] { work(); });
        return 0;
    }

    std::string control(const std::string& key, const std::string& value) override {
        std::lock_guard<std::mutex> lock(m_mtx);
        if (key.empty())
            return "passes=" + std::to_string(m_passes) + " irqs=" + std::to_string(m_irqs) +
                   " faults=" + std::to_string(m_faults) + " busy=" + std::to_string(m_busy ? 1 : 0);
        if (key == "reset") {
            m_delay_us = 0;
            m_fault_next = 0;
            m_never_complete = m_bus_busy = false;
            m_cv.notify_all();
            return "ok";
        }
        long long v = 0;
        if (!parse_switch(value, v)) return "error: bad value for " + key;
        // A value outside a switch's range falls through to the error return and changes nothing.
        if (key == "delay_us" && v >= 0 && v <= 10000000) m_delay_us = v;
        else if (key == "never_complete" && (v == 0 || v == 1)) m_never_complete = v;
        else if (key == "bus_busy" && (v == 0 || v == 1)) m_bus_busy = v;
        else if (key == "fault_next" && v >= 0 && v <= 1000) m_fault_next = v;
        else return "error: unknown switch or value " + key;
        m_cv.notify_all();
        return "ok";
    }

private:
    uint32_t& reg(uint64_t off) { return *reinterpret_cast<uint32_t*>(m_regs + off); }

    void before_bus_read(uint64_t off) {
        std::lock_guard<std::mutex> lock(m_mtx);
        if (off == b_sts) *reinterpret_cast<uint32_t*>(m_bus + b_sts) = m_bus_busy ? 0x60u : 0u;
        (void)b_ctrl;
    }

    void after_write(uint64_t off, uint64_t v) {
        if (off != w_start && off != w_irq_ctrl) return;  // the other registers are read at the start
        {
            std::lock_guard<std::mutex> lock(m_mtx);
            if (off == w_irq_ctrl) {
                // Writing a one clears that bit: with 0x30000 pending, a write of 0x10000 leaves
                // 0x20000.
                reg(w_irq_sts) &= ~(static_cast<uint32_t>(v) & (done_bit | fault_bit));
                return;
            }
            if (!(v & 1)) return;
            // a new pass replaces one under way
            m_job.assign(reinterpret_cast<const uint32_t*>(m_regs), reinterpret_cast<const uint32_t*>(m_regs + reg_size));
            m_busy = true;
            // The generation tells the worker that its pass was replaced, which m_busy alone
            // cannot show since it stays true across a restart.
            ++m_generation;
            m_started = std::chrono::steady_clock::now();
        }
        // after the lock: the worker it wakes takes the lock at once
        m_cv.notify_all();
    }

    void work() {
        std::unique_lock<std::mutex> lock(m_mtx);
        uint64_t done = 0;
        for (;;) {
            // Several starts during one pass collapse into the newest, because m_job and
            // m_generation hold only the last.
            m_cv.wait(lock, [&] { return m_stopping || (m_busy && m_generation != done); });
            if (m_stopping) return;
            uint64_t gen = m_generation;
            done = gen;
            // Copied because a new start may reassign m_job while the lock is released.
            std::vector<uint32_t> job = m_job;
            const bool forced = m_fault_next > 0;
            // A forced fault is used up when the pass is taken, even if a later start replaces
            // that pass. It skips run_pass, so no output is written.
            if (forced) --m_fault_next;
            lock.unlock();
            bool ok = !forced && run_pass(job.data(), [this](uint64_t a, uint64_t n) { return m_k.phys(a, n); }, &m_bands);
            lock.lock();
            if (!ok) ++m_faults;
            // The delay counts from the start write, so it is a minimum total time: at 5000 us, a
            // pass that took 3000 waits 2000 more and one that took 8000 does not wait.
            m_cv.wait_until(lock, m_started + std::chrono::microseconds(m_delay_us),
                            [&] { return m_stopping || m_generation != gen; });
            m_cv.wait(lock, [&] { return m_stopping || m_generation != gen || !m_never_complete; });
            if (m_stopping) return;
            // A replaced pass ends without status or interrupt, though its fault was already
            // counted; m_busy stays set for the successor.
            if (m_generation != gen) continue;
            m_busy = false;
            ++m_passes;
            // A failed pass sets both bits, so waiting for done alone still ends.
            reg(w_irq_sts) |= done_bit | (ok ? 0u : fault_bit);
            ++m_irqs;
            // Released because an interrupt handler that clears the status enters after_write,
            // which takes this mutex.
            lock.unlock();
            m_k.raise_irq(irq);
            lock.lock();
        }
    }

    kern::kernel& m_k;
    uint8_t* m_regs = nullptr;
    uint8_t* m_bus = nullptr;
    std::mutex m_mtx;  // guards everything below and the status and bus words
    std::condition_variable m_cv;
    std::vector<uint32_t> m_job;  // the registers of the pass started last
    bool m_busy = false, m_stopping = false, m_never_complete = false, m_bus_busy = false;
    uint64_t m_generation = 0;
    long long m_delay_us = 0, m_fault_next = 0;
    std::chrono::steady_clock::time_point m_started{};
    unsigned long m_passes = 0, m_irqs = 0, m_faults = 0;
    gdc::band_pool m_bands;  // shares each stage's rows over a few threads
    std::thread m_worker;
};

}  // namespace

// On failure returns null and writes the negative code to error if given; on success error is left
// untouched.
std::unique_ptr<model> install(kern::kernel& k, int* error) {
    auto m = std::make_unique<vpp_model>(k);
    int rc = m->install();
    if (rc < 0) {
        if (error) *error = rc;
        return nullptr;
    }
    return m;
}

}  // namespace quil::hw::vpp
