// The TDP engine model: the board device, each core's start, status, mask, bus words and pass
// gate for the command DMA.
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "quil_hw.hpp"
#include "quil_cdma.hpp"
#include "quil_emu/memory_file.hpp"
#include "quil_tdp_hw.hpp"
#include "tdp_pass.hpp"

namespace quil::hw::tdp {

namespace {

// Byte offsets into a core's register window. The pass snapshot is an array of 32-bit words, so it
// is indexed with the offset divided by four: w_ctrl, 0x83C, is word 0x20F.
constexpr uint64_t w_status = 0x004, w_mask = 0x00C, w_clear = 0x010, w_start = 0x028, w_bus_en = 0x830,
                   w_bus_busy = 0x834, w_ctrl = 0x83C;
// A start clears all three bits, and a finished pass sets at most one of them. Bit 0 of the mask
// word is tested with st_end too.
constexpr uint32_t st_end = 1u, st_write_err = 4u, st_read_err = 8u;
constexpr uint32_t chain_bit = 1u << 29;
constexpr int chain_cmd_id = 21;

// One core's state; shared with the command DMA's gate, which may outlive the model.
struct core_state {
    std::mutex mtx;  // guards everything below and the core's status word
    std::condition_variable cv;
    uint8_t* regs = nullptr;
    // busy holds from the start until the pass finishes, is reset or the engine closes. aborted
    // stays set after that until the next start clears it, so a gate asked late still learns of
    // the failure.
    bool busy = false, aborted = false;
    bool axi_error = false, bus_busy = false, never_complete = false;
    unsigned hang = 0;  // passes still to hang as with never_complete
    long long delay_us = 0;  // a pass takes this long on the thread that starts it
    uint32_t ctrl = 0;  // pass control of the pass under way
    // What a read of the pass-control word gives: the word last written (-1), or this value, a
    // test's command-DMA state (above 0x1FFFFFFF: the core waits for a chained pass).
    long long ctrl_readback = -1;
    unsigned long passes = 0, irqs = 0, faults = 0, resets = 0;

    // off is in bytes and must be a multiple of four inside the window. regs is null until
    // install() has mapped it.
    volatile uint32_t& reg(uint64_t off) { return *reinterpret_cast<volatile uint32_t*>(regs + off); }

    // Waits for the pass to leave busy and tells the command DMA how it went. A timeout and an
    // abort give the same answer, and a timeout leaves the pass busy. The chain bit comes from the
    // control word captured at the start, so later register writes don't change the result: with
    // bit 29 set, core 1 returns 21 + 1 = 22.
    int gate(int timeout_ms, unsigned core) {
        std::unique_lock<std::mutex> lock(mtx);
        if (!cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return !busy; })) return cdma::pass_aborted;
        if (aborted) return cdma::pass_aborted;
        return (ctrl & chain_bit) ? chain_cmd_id + static_cast<int>(core) : cdma::pass_ended;
    }
};

// The engine's state and register behaviour; the kernel's hooks hold it, so a hook that runs
// while the model goes away finds it closed instead of freed.
class tdp_engine : public std::enable_shared_from_this<tdp_engine> {
public:
    explicit tdp_engine(kern::kernel& k) : m_k(k), m_mem(k.card_memory()) {
        for (auto& c : m_cores) c = std::make_shared<core_state>();
    }

    // No hook acts after this; waits for the ones under way.
    void close() {
        {
            // Closing and counting share one mutex, so a hook either sees m_closed and backs out
            // or is counted and waited for. A pass runs inside its write hook, so this wait
            // includes its delay and its pixel work. Calling close() from a hook would wait
            // forever on that hook's own count.
            std::unique_lock<std::mutex> lock(m_life_mtx);
            m_closed = true;
            m_life_cv.wait(lock, [this] { return m_active == 0; });
        }
        // Gates already waiting hold their own reference to the core state; they wake here and
        // report an abort. Only flags are touched, because after a failed install some cores may
        // have no mapped registers.
        for (unsigned n = 0; n < core_num; ++n) {
            cdma::set_gate(m_k, core_phys + n * core_size, core_size, {});
            std::lock_guard<std::mutex> lock(m_cores[n]->mtx);
            m_cores[n]->busy = false;
            m_cores[n]->aborted = true;
            m_cores[n]->cv.notify_all();
        }
    }

    // Maps and clears each core's registers before attaching the hooks and gate that dereference
    // them. An early error return leaves the earlier cores attached; close() is what detaches
    // their gates and disables their hooks.
    int install() {
        kern::platform_device dev;
        dev.name = "tdp-dev";
        dev.compatible = "zenvra, tdp-dev";
        for (unsigned n = 0; n < core_num; ++n) {
            const uint64_t phys = core_phys + n * core_size;
            auto& c = m_cores[n];
            c->regs = m_k.phys(phys, core_size);
            if (!c->regs) return -EINVAL;
            std::memset(c->regs, 0, core_size);
            c->reg(w_bus_en) = 1;
            std::shared_ptr<tdp_engine> self = shared_from_this();
            int rc = m_k.watch(phys, core_size,
                               kern::register_hooks{[self, n](uint64_t off, unsigned) {
                                                        if (self->enter()) self->before_read(n, off), self->leave();
                                                    },
                                                    [self, n](uint64_t off, uint64_t v, unsigned) {
                                                        if (self->enter()) self->after_write(n, off, v), self->leave();
                                                    }});
            if (rc < 0) return rc;
            std::shared_ptr<core_state> state = c;
            // The gate captures the core state alone, not the engine, so holding a gate does not
            // keep the engine alive.
            cdma::set_gate(m_k, phys, core_size, [state, n](int timeout_ms) { return state->gate(timeout_ms, n); });
            dev.memories.push_back({"tdp" + std::to_string(n), phys, core_size});
            dev.irqs.push_back(irq_base + n);
            m_k.add_clock("tdp_clk" + std::to_string(n), 600000000ull);
        }
        for (int i = 0; i < 4; ++i) m_k.add_clock("tdp_depend_clk" + std::to_string(i), 600000000ull);
        for (unsigned i = 0; i < 6; ++i) {
            // Lines past the last core are registered by name only, with no handler behind them.
            if (i >= core_num) {
                m_k.add_reset("tdp" + std::to_string(i) + "_rst");
                continue;
            }
            // a core's reset line: the pass under way ends, and so do the chains feeding the core
            std::shared_ptr<core_state> state = m_cores[i];
            kern::kernel* k = &m_k;
            const uint64_t phys = core_phys + i * core_size;
            m_k.add_reset("tdp" + std::to_string(i) + "_rst", [state, k, phys](bool asserted) {
                // Only assertion acts; releasing the line changes nothing. The reset is counted
                // even on an idle core, but only a pass under way is marked aborted. No status bit
                // is set and no interrupt is raised.
                if (!asserted) return;
                cdma::note_reset(*k, phys);
                std::lock_guard<std::mutex> lock(state->mtx);
                ++state->resets;
                if (state->busy) {
                    state->busy = false;
                    state->aborted = true;
                    state->cv.notify_all();
                }
            });
        }
        dev.opps = image_engine_opps();
        m_k.add_platform_device(dev);
        return 0;
    }

    // Three forms of key: empty returns the counters of the cores on one line, "reset" puts the
    // test switches back to their defaults, and "tdpN.name" sets one switch of core N. Errors come
    // back as text starting with "error:".
    std::string control(const std::string& key, const std::string& value) {
        if (key.empty()) {
            std::string out;
            for (unsigned n = 0; n < core_num; ++n) {
                auto& c = *m_cores[n];
                std::lock_guard<std::mutex> lock(c.mtx);
                std::string p = "tdp" + std::to_string(n) + ".";
                out += (n ? " " : "") + p + "passes=" + std::to_string(c.passes) + " " + p + "irqs=" +
                       std::to_string(c.irqs) + " " + p + "faults=" + std::to_string(c.faults) + " " + p + "resets=" + std::to_string(c.resets) + " " + p + "busy=" +
                       std::to_string(c.busy ? 1 : 0);
            }
            return out;
        }
        if (key == "reset") {
            // Counters are kept, and a pass that is already hanging stays busy: the switches are
            // read when a pass starts, so clearing them affects later passes only.
            for (auto& c : m_cores) {
                std::lock_guard<std::mutex> lock(c->mtx);
                c->axi_error = c->bus_busy = c->never_complete = false;
                c->hang = 0;
                c->delay_us = 0;
                c->ctrl_readback = -1;
            }
            return "ok";
        }
        // The length test comes first so that key[3] and key[4] exist and the switch name is not
        // empty; the shortest accepted form is like "tdp0.x". The core number is a single digit.
        if (key.size() < 6 || key.rfind("tdp", 0) != 0 || key[4] != '.' || key[3] < '0' ||
            key[3] >= static_cast<char>('0' + core_num))
            return "error: unknown key " + key;
        long long v = 0;
        auto& c = *m_cores[static_cast<size_t>(key[3] - '0')];
        const std::string what = key.substr(5);
        if (what == "delay_us") {
            if (!parse_switch(value, v) || v < 0 || v > 10000000) return "error: bad value for " + key;
            std::lock_guard<std::mutex> lock(c.mtx);
            c.delay_us = v;
            return "ok";
        }
        if (what == "hang") {
            if (!parse_switch(value, v) || v < 0 || v > 1000) return "error: bad value for " + key;
            std::lock_guard<std::mutex> lock(c.mtx);
            c.hang = static_cast<unsigned>(v);
            return "ok";
        }
        if (what == "pass_ctrl") {  // -1: the written word again
            if (!parse_switch(value, v) || v < -1 || v > 0xFFFFFFFFll) return "error: bad value for " + key;
            std::lock_guard<std::mutex> lock(c.mtx);
            c.ctrl_readback = v;
            return "ok";
        }
        if (!parse_switch(value, v) || (v != 0 && v != 1)) return "error: bad value for " + key;
        std::lock_guard<std::mutex> lock(c.mtx);
        if (what == "axi_error") c.axi_error = v;
        else if (what == "bus_busy") c.bus_busy = v;
        else if (what == "never_complete") c.never_complete = v;
        else return "error: unknown switch " + what;
        return "ok";
    }

private:
    // True means the hook is counted and must call leave(); on false it must not.
    bool enter() {
        std::lock_guard<std::mutex> lock(m_life_mtx);
        if (m_closed) return false;
        ++m_active;
        return true;
    }
    void leave() {
        std::lock_guard<std::mutex> lock(m_life_mtx);
        if (--m_active == 0) m_life_cv.notify_all();
    }

    // Refreshes the two words whose value is worked out at read time, just before the reader gets
    // them. Other offsets read whatever the register memory holds.
    void before_read(unsigned n, uint64_t off) {
        auto& c = *m_cores[n];
        if (off == w_ctrl) {
            std::lock_guard<std::mutex> lock(c.mtx);
            if (c.ctrl_readback >= 0) c.reg(w_ctrl) = static_cast<uint32_t>(c.ctrl_readback);
            return;
        }
        if (off != w_bus_busy) return;
        std::lock_guard<std::mutex> lock(c.mtx);
        // Reads 1 when the test switch forces it, or while a pass is under way with the bus
        // enabled. A pass started with w_bus_en at 0 therefore reads as 0.
        c.reg(w_bus_busy) = (c.bus_busy || (c.busy && c.reg(w_bus_en))) ? 1u : 0u;
    }

    void after_write(unsigned n, uint64_t off, uint64_t v) {
        auto& c = *m_cores[n];
        // Handled before the lock below is taken, because run() locks the same non-recursive mutex
        // itself. A start write with bit 0 clear has no effect.
        if (off == w_start && (v & 1)) {
            run(n);
            return;
        }
        std::lock_guard<std::mutex> lock(c.mtx);
        if (off == w_clear) {
            // Bits written as 1 are cleared and the others stay: with status 4, writing 1 leaves 4
            // and writing 4 leaves 0.
            c.reg(w_status) &= ~static_cast<uint32_t>(v);
        } else if (off == w_bus_en && v == 0 && c.busy) {  // the core's reset ends the pass under way
            c.busy = false;
            c.aborted = true;
            c.cv.notify_all();
        }
    }

    // The pass runs on the writing thread (the driver's or the command DMA's).
    void run(unsigned n) {
        auto& c = *m_cores[n];
        std::vector<uint32_t> regs(core_size / 4);
        bool axi_error, never;
        long long delay = 0;
        {
            // The snapshot, the busy flag and the switches are taken in one locked step, so the
            // pass works from the registers as they were at the start. The mutex is then released
            // for the delay and the pixel work, which lets gates, reads and resets proceed
            // meanwhile.
            std::lock_guard<std::mutex> lock(c.mtx);
            std::memcpy(regs.data(), c.regs, core_size);
            c.busy = true;
            c.aborted = false;
            c.ctrl = regs[w_ctrl / 4];
            c.reg(w_status) &= ~(st_end | st_write_err | st_read_err);
            axi_error = c.axi_error;
            // With hang at 2, the next two passes hang and the third completes. The count also
            // drops while never_complete is set.
            never = c.never_complete || c.hang;
            if (c.hang) --c.hang;
            delay = c.delay_us;
        }
        if (delay) {
            std::this_thread::sleep_for(std::chrono::microseconds(delay));
            std::lock_guard<std::mutex> lock(c.mtx);
            if (c.aborted) {  // the core was reset meanwhile: the pass writes nothing
                ++c.passes;
                return;
            }
        }
        // An injected bus error skips the pass entirely, so nothing is written, and it is reported
        // as a write error. Otherwise the pass gets a pointer only for ranges that lie in card
        // memory, and null for the rest.
        pass_result r = axi_error ? pass_result::write_error
                                  : run_pass(regs.data(), [this](uint64_t a, uint64_t len) -> uint8_t* {
                                        uint8_t* base = m_mem ? m_mem->base() : nullptr;
                                        return base && m_mem->contains(a, len) ? base + a : nullptr;
                                    });
        bool raise = false;
        {
            std::lock_guard<std::mutex> lock(c.mtx);
            ++c.passes;
            // The pass has already done its work by now, but busy stays set with no status bit or
            // interrupt, so a waiting gate runs into its timeout.
            if (never) return;  // ends only by the core's reset
            c.busy = false;
            // Faults ignore the mask; only the normal end obeys it. With mask bit 0 set, a good
            // pass leaves the status bits clear and raises nothing, while a failed write still
            // sets bit 2 and interrupts.
            if (r != pass_result::ok) {
                ++c.faults;
                c.aborted = true;  // a chain stops at a failed pass
                c.reg(w_status) |= r == pass_result::read_error ? st_read_err : st_write_err;
                raise = true;
            } else {
                if (!(regs[w_mask / 4] & st_end)) {
                    c.reg(w_status) |= st_end;
                    raise = true;
                }
            }
            if (raise) ++c.irqs;
            c.cv.notify_all();
        }
        // Raised after the mutex is released: a handler running on this thread that touched the
        // core's registers would come back through the hooks and lock it again.
        if (raise) m_k.raise_irq(irq_base + n);
    }

    kern::kernel& m_k;
    const std::shared_ptr<emu::memory_file> m_mem;  // card memory, whatever the kernel's state
    // Separately allocated because the gates and reset handlers hold references of their own.
    std::shared_ptr<core_state> m_cores[core_num];
    std::mutex m_life_mtx;  // guards m_closed and m_active
    std::condition_variable m_life_cv;
    bool m_closed = false;
    unsigned m_active = 0;  // hooks under way
};

// Owner's handle on the engine. Destroying it closes the engine, while hooks still registered with
// the kernel may keep the closed object in memory.
class tdp_model : public model {
public:
    explicit tdp_model(kern::kernel& k) : m_engine(std::make_shared<tdp_engine>(k)) {}
    ~tdp_model() override { m_engine->close(); }
    int install() { return m_engine->install(); }
    std::string control(const std::string& key, const std::string& value) override {
        return m_engine->control(key, value);
    }

private:
    std::shared_ptr<tdp_engine> m_engine;
};

}  // namespace

std::unique_ptr<model> install(kern::kernel& k, int* error) {
    auto m = std::make_unique<tdp_model>(k);
    int rc = m->install();
    // On failure the model is destroyed on return, which closes the engine and withdraws what was
    // attached. *error receives the negative code and is left untouched on success.
    if (rc < 0) {
        if (error) *error = rc;
        return nullptr;
    }
    return m;
}

}  // namespace quil::hw::tdp
