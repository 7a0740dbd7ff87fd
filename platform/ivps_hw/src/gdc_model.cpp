// The GDC engine model: the board device, the core and wrapper windows, and one worker that runs
// each started tile (its rows shared with band helpers) and then raises the tile's interrupt.
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <mutex>
#include <thread>

#include "quil_hw.hpp"
#include "gdc_bands.hpp"
#include "gdc_pixels.hpp"
#include "quil_gdc_hw.hpp"
#include "quil_media_glb.hpp"

namespace quil::hw::gdc {

namespace {

constexpr uint64_t c_y_cnt = 0x10, c_c_cnt = 0x14, c_tile_size = 0x44, c_start = 0x88;
constexpr uint64_t w_int_clr = 0x04, w_int_sts = 0x0C, w_bus_stop = 0x40, w_bus_sts = 0x44;
constexpr uint32_t glb_bit = 0x20000u;

class gdc_model : public model {
public:
    explicit gdc_model(kern::kernel& k) : m_k(k), m_bands(band_pool::default_helpers()) {}

    ~gdc_model() override {
        {
            std::lock_guard<std::mutex> lock(m_mtx);
            m_stopping = true;
            m_watch.cancel = true;
        }
        m_cv.notify_all();
        if (m_worker.joinable()) m_worker.join();
    }

    int install() {
        int rc = 0;
        m_glb = media::shared_block(m_k, &rc);
        if (!m_glb) return rc;
        m_core = m_k.phys(core_phys, core_size);
        m_wrap = m_k.phys(mmcore_phys, mmcore_size);
        if (!m_core || !m_wrap) return -EINVAL;
        rc = m_k.watch(core_phys, core_size,
                       kern::register_hooks{[this](uint64_t off, unsigned) { core_read(off); },
                                            [this](uint64_t off, uint64_t v, unsigned) { core_write(off, v); }});
        if (rc < 0) return rc;
        rc = m_k.watch(mmcore_phys, mmcore_size,
                       kern::register_hooks{[this](uint64_t off, unsigned) { wrap_read(off); },
                                            [this](uint64_t off, uint64_t v, unsigned) { wrap_write(off, v); }});
        if (rc < 0) return rc;
        std::memset(m_core, 0, core_size);
        std::memset(m_wrap, 0, mmcore_size);
        m_k.add_clock("core_cmd_clk", 700000000ull);
        m_k.add_clock("gdc_clk", 700000000ull);
        m_k.add_reset("gdc_rst0");
        m_k.add_reset("gdc_rst1");
        kern::platform_device dev;
        dev.name = "gdc-dev";
        dev.compatible = "zenvra, gdc-dev";
        dev.memories = {{"gdc_core", core_phys, core_size},
                        {"gdc_mmcore", mmcore_phys, mmcore_size},
                        {"gdc_mmglb", mmglb_phys, mmglb_size}};
        dev.irqs = {irq};
        dev.opps = image_engine_opps();
        m_k.add_platform_device(dev);
        m_worker = std::thread([this] { work(); });
        return 0;
    }

    std::string control(const std::string& key, const std::string& value) override {
        std::lock_guard<std::mutex> lock(m_mtx);
        if (key.empty()) {
            uint64_t g = mmglb_phys - media::glb_phys;
            return "gdc.starts=" + std::to_string(m_starts) + " gdc.irqs=" + std::to_string(m_irqs) +
                   " gdc.busy=" + std::to_string(m_has_job || m_running ? 1 : 0) +
                   " gdc.stalls=" + std::to_string(m_stalls) + " gdc.faults=" + std::to_string(m_faults) +
                   " gdc.glb=" + std::to_string(m_glb->writes(g + 0x04, glb_bit) + m_glb->writes(g + 0x10, glb_bit) +
                                                m_glb->writes(g + 0x14, glb_bit));
        }
        if (key == "gdc.reset") {
            m_delay_us = 0;
            m_stall_lines = -1;
            m_fault_next = 0;
            m_bus_busy = false;
            return "ok";
        }
        long long v = 0;
        if (!parse_switch(value, v)) return "error: bad value for " + key;
        if (key == "gdc.delay_us" && v >= 0 && v <= 10000000) m_delay_us = v;
        else if (key == "gdc.stall_lines" && v >= 0 && v <= 8192) m_stall_lines = v;
        else if (key == "gdc.bus_busy" && (v == 0 || v == 1)) m_bus_busy = v;
        else if (key == "gdc.fault_next" && v >= 0 && v <= 1000) m_fault_next = v;
        else return "error: unknown switch or value " + key;
        return "ok";
    }

private:
    uint32_t& core(uint64_t off) { return *reinterpret_cast<uint32_t*>(m_core + off); }
    uint32_t& wrap(uint64_t off) { return *reinterpret_cast<uint32_t*>(m_wrap + off); }

    void wrap_read(uint64_t off) {
        std::lock_guard<std::mutex> lock(m_mtx);
        if (off == w_bus_sts) wrap(w_bus_sts) = m_bus_busy ? 6u : 0u;
    }

    void wrap_write(uint64_t off, uint64_t v) {
        std::unique_lock<std::mutex> lock(m_mtx);
        if (off == w_int_clr && (v & 1)) {
            wrap(w_int_sts) &= ~3u;
        } else if (off == w_bus_stop && v == 6) {
            // a reset: the tile under way stops without its interrupt; the write returns once it
            // has stopped, so nothing of it is written afterwards
            ++m_generation;
            m_has_job = m_pending = false;
            wrap(w_int_sts) &= ~3u;
            if (m_running) m_watch.cancel = true;
            m_cv.wait(lock, [&] { return !m_running; });
        }
    }

    // The line counters while a tile runs: the rows written so far. A read that would repeat the
    // value read last waits for the next row (or the tile's end), so a running tile always shows
    // progress to the line-count watchdog, whatever the machine's load does to the model's threads.
    void core_read(uint64_t off) {
        if (off != c_y_cnt && off != c_c_cnt) return;
        std::unique_lock<std::mutex> lock(m_mtx);
        auto busy = [&] { return m_has_job || m_running; };  // started and not yet at its end
        auto rows = [&] { return m_running ? m_watch.luma_rows.load() : 0u; };
        if (!busy()) return;
        // (never on the worker itself: an interrupt handler run on the raising thread reads here)
        if (off == c_y_cnt && std::this_thread::get_id() != m_worker.get_id()) {
            while (busy() && !m_stopping && rows() == m_last_y_read) m_cv.wait_for(lock, std::chrono::microseconds(200));
            if (!busy()) return;  // the final counts are in place
        }
        core(c_y_cnt) = rows();
        core(c_c_cnt) = m_running ? m_watch.chroma_rows.load() : 0u;
        if (off == c_y_cnt) m_last_y_read = core(c_y_cnt);
    }

    // A start takes a snapshot of the tile's registers for the worker and returns.
    void core_write(uint64_t off, uint64_t v) {
        if (off != c_start || !(v & 1)) return;
        std::lock_guard<std::mutex> lock(m_mtx);
        ++m_starts;
        std::memcpy(m_job.regs, m_core, sizeof(m_job.regs));
        m_job.lines = m_job.regs[c_tile_size / 4] >> 16;
        m_job.stall = false;
        if (m_stall_lines >= 0) {
            m_job.stall = true;
            m_job.lines = std::min<unsigned>(m_job.lines, unsigned(m_stall_lines));
            m_stall_lines = -1;
            ++m_stalls;
        }
        m_job.fault = m_fault_next > 0;
        if (m_job.fault) --m_fault_next;
        m_job.gen = ++m_generation;
        if (m_running) m_watch.cancel = true;  // started over a running tile: that one stops
        m_has_job = true;
        m_pending = false;
        m_last_y_read = ~0u;
        core(c_y_cnt) = 0;
        core(c_c_cnt) = 0;
        m_cv.notify_all();
    }

    // Runs the started tile outside the lock, then sets the counters and, unless the tile
    // stalls, raises its interrupt `gdc.delay_us` after it.
    void run(std::unique_lock<std::mutex>& lock) {
        const job j = m_job;
        m_has_job = false;
        m_running = true;
        m_watch.luma_rows = 0;
        m_watch.chroma_rows = 0;
        m_watch.cancel = m_stopping || j.gen != m_generation;
        lock.unlock();
        const bool ok = !j.fault && run_tile(j.regs, m_k, j.lines, &m_bands, &m_watch);
        lock.lock();
        m_running = false;
        m_cv.notify_all();
        if (!ok) ++m_faults;
        m_fault = !ok;
        if (j.gen != m_generation) return;  // reset or started again meanwhile
        core(c_y_cnt) = j.lines;
        core(c_c_cnt) = j.lines / 2;
        if (j.stall) return;
        m_pending = true;
        m_started = std::chrono::steady_clock::now();
    }

    void work() {
        std::unique_lock<std::mutex> lock(m_mtx);
        for (;;) {
            m_cv.wait(lock, [&] { return m_stopping || m_has_job || m_pending; });
            if (m_stopping) return;
            if (m_has_job) {
                run(lock);
                continue;
            }
            uint64_t gen = m_generation;
            m_cv.wait_until(lock, m_started + std::chrono::microseconds(m_delay_us),
                            [&] { return m_stopping || m_generation != gen; });
            if (m_stopping) return;
            if (m_generation != gen || !m_pending) continue;
            m_pending = false;
            wrap(w_int_sts) |= m_fault ? 3u : 1u;
            ++m_irqs;
            lock.unlock();
            m_k.raise_irq(irq);
            lock.lock();
        }
    }

    struct job {
        uint32_t regs[core_words];
        unsigned lines;
        bool stall;
        bool fault;  // computes nothing (the switch)
        uint64_t gen;
    };

    kern::kernel& m_k;
    band_pool m_bands;  // shares each tile's rows over a few threads
    std::shared_ptr<media::global_block> m_glb;
    uint8_t* m_core = nullptr;
    uint8_t* m_wrap = nullptr;
    std::mutex m_mtx;  // guards everything below and the counter, status and bus words
    std::condition_variable m_cv;
    job m_job{};         // the tile started last, for the worker
    run_watch m_watch;   // the running tile's rows and its cancellation
    bool m_has_job = false, m_running = false, m_pending = false, m_stopping = false, m_bus_busy = false;
    bool m_fault = false;  // the tile whose interrupt is pending computed nothing
    uint32_t m_last_y_read = ~0u;
    long long m_delay_us = 0, m_stall_lines = -1, m_fault_next = 0;
    uint64_t m_generation = 0;  // tiles started and resets
    std::chrono::steady_clock::time_point m_started{};
    unsigned long m_starts = 0, m_irqs = 0, m_stalls = 0, m_faults = 0;
    std::thread m_worker;
};

}  // namespace

std::unique_ptr<model> install(kern::kernel& k, int* error) {
    auto m = std::make_unique<gdc_model>(k);
    int rc = m->install();
    if (rc < 0) {
        if (error) *error = rc;
        return nullptr;
    }
    return m;
}

}  // namespace quil::hw::gdc
