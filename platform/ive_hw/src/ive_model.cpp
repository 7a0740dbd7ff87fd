// The vision engine model: the board device, the engine window's start, status, halt and bus
// words, and one worker that runs the started operator and raises the interrupt.
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "quil_hw.hpp"
#include "ive_ops.hpp"
#include "quil_ive_hw.hpp"
#include "quil_media_glb.hpp"

namespace quil::hw::ive {

namespace {

constexpr uint64_t w_int_clr = 0x014, w_int_sts = 0x01C, w_start = 0x020, w_halt = 0x124, w_bus = 0x13C;
constexpr uint32_t glb_bit = 0x2000000u;

class ive_model : public model {
public:
    explicit ive_model(kern::kernel& k) : m_k(k) {}

    ~ive_model() override {
        {
            std::lock_guard<std::mutex> lock(m_mtx);
            m_stopping = true;
        }
        m_cv.notify_all();
        if (m_worker.joinable()) m_worker.join();
    }

    int install() {
        int rc = 0;
        m_glb = media::shared_block(m_k, &rc);
        if (!m_glb) return rc;
        m_regs = m_k.phys(reg_phys, reg_size);
        if (!m_regs) return -EINVAL;
        rc = m_k.watch(reg_phys, reg_size,
                       kern::register_hooks{[this](uint64_t off, unsigned) { before_read(off); },
                                            [this](uint64_t off, uint64_t v, unsigned) { after_write(off, v); }});
        if (rc < 0) return rc;
        std::memset(m_regs, 0, reg_size);
        m_k.add_clock("core_clk", 700000000ull);
        m_k.add_reset("ive_rst");
        kern::platform_device dev;
        dev.name = "zv_ive";
        dev.compatible = "zenvra,zv-ive";
        dev.memories = {{"ive_reg", reg_phys, reg_size}};
        dev.irqs = {irq};
        m_k.add_platform_device(dev);
        m_worker = std::thread([this] { work(); });
        return 0;
    }

    std::string control(const std::string& key, const std::string& value) override {
        std::lock_guard<std::mutex> lock(m_mtx);
        if (key.empty())
            return "starts=" + std::to_string(m_starts) + " completions=" + std::to_string(m_completions) +
                   " irqs=" + std::to_string(m_irqs) + " halts=" + std::to_string(m_halts) +
                   " faults=" + std::to_string(m_faults) + " busy=" + std::to_string(m_busy ? 1 : 0) +
                   " glb=" + std::to_string(m_glb->writes(0xD4, glb_bit) + m_glb->writes(0xE0, glb_bit) +
                                            m_glb->writes(0xE4, glb_bit));
        if (key == "reset") {
            m_delay_us = 0;
            m_fault_next = 0;
            m_never_complete = m_halt_busy = m_stall_worker = false;
            return "ok";
        }
        long long v = 0;
        if (!parse_switch(value, v)) return "error: bad value for " + key;
        if (key == "delay_us" && v >= 0 && v <= 10000000) m_delay_us = v;
        else if (key == "never_complete" && (v == 0 || v == 1)) m_never_complete = v;
        else if (key == "halt_busy" && (v == 0 || v == 1)) m_halt_busy = v;
        else if (key == "stall_worker" && (v == 0 || v == 1)) m_stall_worker = v;
        else if (key == "fault_next" && v >= 0 && v <= 1000) m_fault_next = v;
        else return "error: unknown switch or value " + key;
        m_cv.notify_all();
        return "ok";
    }

private:
    uint32_t& reg(uint64_t off) { return *reinterpret_cast<uint32_t*>(m_regs + off); }

    // A run whose time is over has ended, whether the worker got to end it or not: a read of the
    // status or halt word ends it (a busy machine may hold the worker off past the driver's wait).
    void before_read(uint64_t off) {
        bool ended = false;
        {
            std::lock_guard<std::mutex> lock(m_mtx);
            if (off == w_int_sts || off == w_halt) ended = end_if_due();
            if (off == w_halt) reg(w_halt) = (reg(w_halt) & ~2u) | ((m_busy || m_halt_busy) ? 2u : 0u);
            else if (off == w_bus) reg(w_bus) = 0;
        }
        if (ended) m_k.raise_irq(irq);
    }

    // Under the lock: ends the run under way once its work is done and its time is over.
    bool end_if_due() {
        if (!m_busy || m_computed != m_generation || m_never_complete) return false;
        if (std::chrono::steady_clock::now() < m_started + std::chrono::microseconds(m_delay_us)) return false;
        end_run();
        return true;
    }
    void end_run() {
        m_busy = false;
        ++m_completions;
        reg(w_int_sts) |= m_run_fault ? 3u : 1u;
        ++m_irqs;
    }

    void after_write(uint64_t off, uint64_t v) {
        if (off == w_start && (v & 1)) {
            start();
            return;
        }
        std::lock_guard<std::mutex> lock(m_mtx);
        if (off == w_int_clr) {
            reg(w_int_sts) &= ~static_cast<uint32_t>(v);
        } else if (off == w_halt && (v & 1)) {
            if (m_busy) ++m_halts;
            m_busy = false;  // a run under way ends without its interrupt
            m_cv.notify_all();
        }
    }

    // The engine's work is done on the starting write itself (outside the model's lock), so the
    // driver's interrupt wait covers the run time the switches set, not the machine's load; the
    // worker then ends the run.
    void start() {
        reg_file job;
        uint64_t gen;
        bool forced = false;
        {
            std::lock_guard<std::mutex> lock(m_mtx);
            ++m_starts;
            std::memcpy(job.w, m_regs, sizeof(job.w));
            m_busy = true;
            gen = ++m_generation;
            forced = m_fault_next > 0;
            if (forced) --m_fault_next;
        }
        bool ok = !forced && run_operator(job, m_k);  // card memory only
        std::lock_guard<std::mutex> lock(m_mtx);
        if (!ok) ++m_faults;
        m_run_fault = !ok;
        if (gen != m_generation || !m_busy) return;  // halted meanwhile
        m_computed = gen;
        m_started = std::chrono::steady_clock::now();
        m_cv.notify_all();
    }

    void work() {
        std::unique_lock<std::mutex> lock(m_mtx);
        uint64_t done = 0;
        for (;;) {
            m_cv.wait(lock, [&] { return m_stopping || (m_busy && m_computed == m_generation && m_computed != done); });
            if (m_stopping) return;
            uint64_t gen = m_generation;
            done = gen;
            // the run's time, then the switch that holds it until a halt
            m_cv.wait_until(lock, m_started + std::chrono::microseconds(m_delay_us),
                            [&] { return m_stopping || m_generation != gen || !m_busy; });
            m_cv.wait(lock, [&] {
                return m_stopping || m_generation != gen || !m_busy || (!m_never_complete && !m_stall_worker);
            });
            if (m_stopping) return;
            if (m_generation != gen || !m_busy) continue;
            end_run();
            lock.unlock();
            m_k.raise_irq(irq);
            lock.lock();
        }
    }

    kern::kernel& m_k;
    std::shared_ptr<media::global_block> m_glb;
    uint8_t* m_regs = nullptr;
    std::mutex m_mtx;  // guards everything below and the engine's status, halt and bus words
    std::condition_variable m_cv;
    bool m_busy = false, m_stopping = false, m_never_complete = false, m_halt_busy = false;
    bool m_stall_worker = false;  // the worker ends no run: only status reads end them
    uint64_t m_generation = 0, m_computed = 0;  // runs started; the last whose work is done
    long long m_delay_us = 0, m_fault_next = 0;
    bool m_run_fault = false;  // the run under way computed nothing
    std::chrono::steady_clock::time_point m_started{};
    unsigned long m_starts = 0, m_completions = 0, m_irqs = 0, m_halts = 0, m_faults = 0;
    std::thread m_worker;
};

}  // namespace

std::unique_ptr<model> install(kern::kernel& k, int* error) {
    auto m = std::make_unique<ive_model>(k);
    int rc = m->install();
    if (rc < 0) {
        if (error) *error = rc;
        return nullptr;
    }
    return m;
}

}  // namespace quil::hw::ive
