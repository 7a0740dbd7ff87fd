// The VGP engine model: the board device, the engine's start and status words, the system
// configuration's interrupt words, VGP's bit of the media global block and the pass gate of the
// command DMA.
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "quil_cdma.hpp"
#include "quil_emu/memory_file.hpp"
#include "quil_hw.hpp"
#include "quil_media_glb.hpp"
#include "quil_vgp_hw.hpp"
#include "vgp_pass.hpp"

namespace quil::hw::vgp {

namespace {

// Emulates the VGP engine behind kernel register hooks: a write with bit 0 to the start word runs
// a whole pass on the writing thread, from a snapshot of the registers, over card memory. The pass
// then updates the fault and interrupt state and wakes whoever waits on it. Status reads, the stop
// request, the reset line, the command DMA's gate and the control keys come in on other threads
// and meet the pass in one shared state under its mutex. A separate count of running hooks lets
// the model close without pulling state from under them.
constexpr uint64_t w_start = 0x000, w_ctrl_rst = 0xA70, w_end_ctrl = 0xA74, w_sts0 = 0xA80, w_sts1 = 0xA84;
constexpr uint64_t s_int_req = 0x154, s_int_clr = 0x158, s_int_sts = 0x160;
constexpr uint32_t chain_bit = 1u << 29;
constexpr int chain_req = 6;
constexpr uint32_t glb_bit = 1u << 26;

// The engine's state; shared with the command DMA's gate, which may outlive the model.
struct engine_state {
    std::mutex mtx;  // guards everything below and the status words
    std::condition_variable cv;
    uint8_t* eng = nullptr;
    uint8_t* sys = nullptr;
    bool busy = false, closed = false;
    bool bus_busy = false, hold = false;
    bool hold_status = false, status_held = false;  // a read of the status word waits while held
    bool waiting = false, stop = false;  // a pass waits before its work; a stop ends that wait
    bool stop_pending = false;           // a stop requested while the bus was busy
    long long delay_us = 0;
    long long fault_next = 0;  // passes still to compute nothing, as a fault
    bool fault_seen = false;   // a pass since the last interrupt computed nothing
    unsigned long passes = 0, irqs = 0, faults = 0, resets = 0, stopped = 0, status_reads = 0;

    // A stop of the pass waiting before its work (the caller holds mtx); while the bus never
    // drains it waits for the bus.
    void stop_waiting() {
        // Only a pass still in its wait can be stopped; one already computing runs to its end, and
        // with no pass waiting the request is dropped.
        if (!waiting) return;
        if (bus_busy) {
            stop_pending = true;
            return;
        }
        stop = true;
        cv.notify_all();
    }

    // Valid only once install() has set the window pointers. Callers hold mtx, as the pass and the
    // hooks touch the same words.
    volatile uint32_t& e(uint64_t off) { return *reinterpret_cast<volatile uint32_t*>(eng + off); }
    volatile uint32_t& s(uint64_t off) { return *reinterpret_cast<volatile uint32_t*>(sys + off); }

    int gate(int timeout_ms) {
        std::unique_lock<std::mutex> lock(mtx);
        // Both a timeout and a close give pass_aborted. The predicate looks only at busy, so a
        // pass stopped in its wait still counts as ended here.
        if (!cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return !busy; }) || closed)
            return cdma::pass_aborted;
        // Bit 29 is read after the pass has ended, from the live register and not from the pass's
        // snapshot.
        return (e(w_end_ctrl) & chain_bit) ? chain_req : cdma::pass_ended;
    }
};

// The register hooks hold shared pointers to this object, so it can outlive the model; close() is
// what makes it inert. The gate and the reset line hold only the engine_state.
class vgp_engine : public std::enable_shared_from_this<vgp_engine> {
public:
    explicit vgp_engine(kern::kernel& k) : m_k(k), m_mem(k.card_memory()), m_state(std::make_shared<engine_state>()) {}

    void close() {
        {
            // a pass waiting before its work (held) ends now: its register hook returns
            std::lock_guard<std::mutex> lock(m_state->mtx);
            m_state->closed = true;
            m_state->cv.notify_all();
        }
        {
            // No new hook gets in after m_closed is set, and those inside are waited for. mtx must
            // be free here, since a hook needs it to finish. A hook must not call close() itself:
            // it would wait for its own count to drop.
            std::unique_lock<std::mutex> lock(m_life_mtx);
            m_closed = true;
            m_life_cv.wait(lock, [this] { return m_active == 0; });
        }
        cdma::set_gate(m_k, eng_phys, win_size, {});
        std::lock_guard<std::mutex> lock(m_state->mtx);
        m_state->closed = true;
        m_state->busy = false;
        m_state->cv.notify_all();
    }

    int install() {
        int err = 0;
        m_glb = media::shared_block(m_k, &err);
        // A null block with no error code still becomes a negative result, so the caller can't
        // take it for success.
        if (!m_glb) return err ? err : -EINVAL;
        auto& st = *m_state;
        st.eng = m_k.phys(eng_phys, win_size);
        st.sys = m_k.phys(sys_phys, win_size);
        uint8_t* clk = m_k.phys(clk_phys, win_size);
        if (!st.eng || !st.sys || !clk) return -EINVAL;
        // The windows are cleared before any hook exists, so no pass can start from old contents.
        std::memset(st.eng, 0, win_size);
        std::memset(st.sys, 0, win_size);
        std::memset(clk, 0, win_size);
        std::shared_ptr<vgp_engine> self = shared_from_this();
        // Start and stop act in the write hook, while the read hook refreshes the status words in
        // the register memory. Each enter() that returns true needs its leave(), or close() would
        // wait forever.
        int rc = m_k.watch(eng_phys, win_size,
                           kern::register_hooks{[self](uint64_t off, unsigned) {
                                                    if (self->enter()) self->eng_read(off), self->leave();
                                                },
                                                [self](uint64_t off, uint64_t v, unsigned) {
                                                    if (self->enter()) self->eng_write(off, v), self->leave();
                                                }});
        if (rc < 0) return rc;
        rc = m_k.watch(sys_phys, win_size,
                       kern::register_hooks{[](uint64_t, unsigned) {},
                                            [self](uint64_t off, uint64_t v, unsigned) {
                                                if (self->enter()) self->sys_write(off, v), self->leave();
                                            }});
        if (rc < 0) return rc;
        rc = m_k.watch(clk_phys, win_size, kern::register_hooks{[](uint64_t, unsigned) {}, [](uint64_t, uint64_t, unsigned) {}});
        if (rc < 0) return rc;
        std::shared_ptr<engine_state> state = m_state;
        // The gate captures the state alone: a call still under way after close finds valid memory
        // and returns pass_aborted.
        cdma::set_gate(m_k, eng_phys, win_size, [state](int timeout_ms) { return state->gate(timeout_ms); });
        kern::platform_device dev;
        dev.name = "vgp-dev";
        dev.compatible = "zenvra, vgp-dev";
        dev.memories.push_back({"vgp", eng_phys, win_size});
        // This window belongs to the shared media block, so it is listed for the device but
        // neither cleared nor watched here.
        dev.memories.push_back({"vgp_mm_glb", glb_phys, win_size});
        dev.memories.push_back({"vgp_mm_sys_config", sys_phys, win_size});
        dev.memories.push_back({"vgp_mm_sys_clk_rst", clk_phys, win_size});
        dev.irqs.push_back(irq);
        m_k.add_clock("clk_vgp", 700000000ull);
        m_k.add_clock("core_cmd_clk_vgp", 700000000ull);
        m_k.add_reset("vgp_rst0");
        // the engine's reset line: its registers go back to 0 (a pass under way ends first)
        m_k.add_reset("vgp_rst1", [state](bool asserted) {
            if (!asserted) return;
            std::unique_lock<std::mutex> lock(state->mtx);
            state->stop_waiting();
            // The wait releases mtx, which lets the pass finish. With the bus busy the stop is
            // only pending, so this blocks until the bus drains or the pass ends by itself.
            state->cv.wait(lock, [&] { return !state->busy || state->closed; });
            if (state->closed) return;
            std::memset(state->eng, 0, win_size);
            state->fault_seen = false;
            ++state->resets;
        });
        dev.opps = image_engine_opps();
        // Added last, so that the hooks, gate, clocks and resets are in place before the device
        // can be found.
        m_k.add_platform_device(dev);
        return 0;
    }

    std::string control(const std::string& key, const std::string& value) {
        auto& st = *m_state;
        if (key.empty()) {
            std::lock_guard<std::mutex> lock(st.mtx);
            return "vgp.passes=" + std::to_string(st.passes) + " vgp.irqs=" + std::to_string(st.irqs) +
                   " vgp.faults=" + std::to_string(st.faults) + " vgp.resets=" + std::to_string(st.resets) +
                   " vgp.stopped=" + std::to_string(st.stopped) + " vgp.busy=" + (st.busy ? "1" : "0") +
                   " vgp.waiting=" + (st.waiting ? "1" : "0") + " vgp.status_reads=" + std::to_string(st.status_reads) +
                   " vgp.status_held=" + (st.status_held ? "1" : "0");
        }
        if (key == "reset") {
            // Switches go back to their defaults; the counters keep their values.
            std::lock_guard<std::mutex> lock(st.mtx);
            st.bus_busy = false;
            st.hold = false;
            st.hold_status = false;
            st.delay_us = 0;
            st.fault_next = 0;
            st.cv.notify_all();
            return "ok";
        }
        long long v = 0;
        if (key == "vgp.delay_us" || key == "vgp.fault_next") {
            // The limit makes the longest delay 10 seconds. A new delay counts from the next pass,
            // because a waiting pass has already fixed its end time.
            if (!parse_switch(value, v) || v < 0 || v > 10000000) return "error: bad value for " + key;
            std::lock_guard<std::mutex> lock(st.mtx);
            (key == "vgp.delay_us" ? st.delay_us : st.fault_next) = v;
            return "ok";
        }
        if (key == "vgp.bus_busy" || key == "vgp.hold" || key == "vgp.hold_status") {
            if (!parse_switch(value, v) || (v != 0 && v != 1)) return "error: bad value for " + key;
            std::lock_guard<std::mutex> lock(st.mtx);
            (key == "vgp.hold" ? st.hold : key == "vgp.bus_busy" ? st.bus_busy : st.hold_status) = v != 0;
            if (!st.bus_busy && st.stop_pending) {  // the bus drained: the stop requested meanwhile ends the wait
                st.stop_pending = false;
                st.stop_waiting();
            }
            st.cv.notify_all();
            return "ok";
        }
        return "error: unknown key " + key;
    }

private:
    bool enter() {
        // Check and count share one lock, so close() either sees this hook in the count or turns
        // it away.
        std::lock_guard<std::mutex> lock(m_life_mtx);
        if (m_closed) return false;
        ++m_active;
        return true;
    }
    void leave() {
        std::lock_guard<std::mutex> lock(m_life_mtx);
        if (--m_active == 0) m_life_cv.notify_all();
    }

    void eng_read(uint64_t off) {
        auto& st = *m_state;
        if (off != w_sts0 && off != w_sts1) return;
        std::unique_lock<std::mutex> lock(st.mtx);
        if (off == w_sts0) {
            ++st.status_reads;
            st.status_held = st.hold_status;
            // The wait gives up mtx, so the pass and control() go on meanwhile, and status_held
            // lets control() show that a reader is parked here.
            st.cv.wait(lock, [&] { return !st.hold_status || st.closed; });
            st.status_held = false;
        }
        // Taken after the wait, so a held read reports the state at its release, not at its start.
        st.e(w_sts0) = st.busy ? 1u : 0u;
        st.e(w_sts1) = st.bus_busy ? 1u : 0u;
    }

    void eng_write(uint64_t off, uint64_t v) {
        if (off == w_start && (v & 1)) run();
        // A stop needs bits 4..15 all zero: 0x0000 and 0x000F request one, 0x0010 does not. It has
        // to come from another thread than the pass's, which is still inside run().
        if (off == w_ctrl_rst && !(v & 0xFFF0u)) {  // the stop request of a reset
            std::lock_guard<std::mutex> lock(m_state->mtx);
            m_state->stop_waiting();
        }
    }

    void sys_write(uint64_t off, uint64_t v) {
        auto& st = *m_state;
        if (off != s_int_clr || !(v & 1)) return;
        std::lock_guard<std::mutex> lock(st.mtx);
        // Writing bit 0 clears both the done and the fault bit.
        st.s(s_int_sts) &= ~3u;
    }

    // The pass runs on the writing thread (the command DMA's or the driver's).
    void run() {
        auto& st = *m_state;
        std::vector<uint32_t> regs(win_size / 4);
        {
            std::unique_lock<std::mutex> lock(st.mtx);
            // The pass works on this copy, so register writes or a reset made later can't change
            // it halfway.
            std::memcpy(regs.data(), st.eng, win_size);
            st.busy = true;
            st.stop = false;
            st.stop_pending = false;
            // the wait before the work (delay, hold); a stop or the reset line ends the pass here
            const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(st.delay_us);
            st.waiting = true;
            // Hold outlasts the delay, but does not replace it: with a delay of 5000 us and a hold
            // released after 2000, the pass waits 3000 more. The loop rechecks everything after
            // each wake-up.
            while (!st.stop && !st.closed && (st.hold || std::chrono::steady_clock::now() < until)) {
                if (st.hold)
                    st.cv.wait(lock);
                else
                    st.cv.wait_until(lock, until);
            }
            st.waiting = false;
            if (st.stop || st.closed) {
                st.stop = false;
                // A stopped pass counts only here: it writes no pixels, raises no interrupt and
                // uses up no requested fault. The notify frees the gate and the reset line.
                ++st.stopped;
                st.busy = false;
                st.cv.notify_all();
                return;
            }
        }
        bool forced = false;
        {
            std::lock_guard<std::mutex> lock(st.mtx);
            forced = st.fault_next > 0;
            if (forced) --st.fault_next;
        }
        // Computed without mtx, so status reads see busy as 1 instead of blocking. A forced fault
        // skips run_pass and leaves card memory untouched.
        bool ok = !forced && run_pass(regs.data(), [this](uint64_t a, uint64_t len) -> uint8_t* {
            uint8_t* base = m_mem ? m_mem->base() : nullptr;
            return base && m_mem->contains(a, len) ? base + a : nullptr;
        });
        bool raise = false;
        {
            std::lock_guard<std::mutex> lock(st.mtx);
            ++st.passes;
            if (!ok) ++st.faults;
            // Kept across passes that request no interrupt: if the second of three passes fails
            // and only the third requests one, the status then gets 3 (done and fault) instead of
            // 1.
            st.fault_seen = st.fault_seen || !ok;
            st.busy = false;
            if (st.s(s_int_req) & 1u) {
                st.s(s_int_sts) |= st.fault_seen ? 3u : 1u;
                st.fault_seen = false;
                ++st.irqs;
                raise = true;
            }
            st.cv.notify_all();
        }
        // Raised after mtx is released, since a handler run on this thread that touches the
        // registers would lock mtx again. The status word and the global bit are set before the
        // interrupt line.
        if (raise) {
            m_glb->raise(glb_bit);
            m_k.raise_irq(irq);
        }
    }

    kern::kernel& m_k;
    const std::shared_ptr<emu::memory_file> m_mem;
    std::shared_ptr<engine_state> m_state;
    std::shared_ptr<media::global_block> m_glb;
    std::mutex m_life_mtx;
    std::condition_variable m_life_cv;
    bool m_closed = false;
    unsigned m_active = 0;
};

class vgp_model : public model {
public:
    explicit vgp_model(kern::kernel& k) : m_engine(std::make_shared<vgp_engine>(k)) {}
    // Dropping m_engine alone would not end the engine, because the kernel's hooks still share it.
    ~vgp_model() override { m_engine->close(); }
    int install() { return m_engine->install(); }
    std::string control(const std::string& key, const std::string& value) override {
        return m_engine->control(key, value);
    }

private:
    std::shared_ptr<vgp_engine> m_engine;
};

}  // namespace

std::unique_ptr<model> install(kern::kernel& k, int* error) {
    auto m = std::make_unique<vgp_model>(k);
    int rc = m->install();
    // On failure m is destroyed on return, and its close() disables any hooks already registered.
    if (rc < 0) {
        if (error) *error = rc;
        return nullptr;
    }
    return m;
}

}  // namespace quil::hw::vgp
