// The NPU hardware model: execution units that run queues for a settable time, the sync
// manager's interrupt and error words, halts, reset lines, power domains and clock words.
#include <pthread.h>
#include <sys/prctl.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "quil_npu_hw.hpp"

namespace quil::hw::npu {

namespace {

using clock = std::chrono::steady_clock;

// Offsets in the code below are relative to the start of their window. The last register block, at
// 0x550000, ends exactly at reg_size when it spans 0x10000 bytes like the EU blocks.
constexpr uint64_t reg_phys = 0x16000000ull, reg_size = 0x560000ull;
constexpr uint64_t ocm_phys = 0x14000000ull, ocm_size = 0xb00000ull;
constexpr uint64_t pmu_phys = 0x04c00000ull, pll_phys = 0x04e10000ull, small_size = 0x1000ull;

constexpr uint64_t sm = 0x4d0000, fab = 0x4e0000, glb = 0x540000, clk_rst = 0x550000;
// Indexed by EU number, the same number that is the bit position in the busy, idle and switch
// masks. The blocks are not in ascending order, so an offset cannot be turned into an EU by
// division.
constexpr uint64_t eu_offsets[16] = {0x400000, 0x410000, 0x420000, 0x430000, 0x440000, 0x450000, 0x460000, 0x470000,
                                     0x480000, 0x490000, 0x4a0000, 0x4b0000, 0x4c0000, 0x000000, 0x100000, 0x200000};
// Bit of the reset word at clk_rst + 0x0C for the EU of the same index: writing 0x41 over 0 resets
// EU 0 (0x40) and EU 6 (0x1).
constexpr uint32_t eu_reset_bits[16] = {0x40,    0x80,    0x100, 0x200,  0x400,  0x800,  0x1,    0x2,
                                        0x4,     0x20000, 0x40000, 0x80000, 0x10, 0x2000, 0x4000, 0x8000};

// EU words.
constexpr uint64_t w_version = 0x00, w_int_vec = 0x08, w_int_clr = 0x0C, w_q_addr = 0x10, w_q_len = 0x14,
                   w_ocm_base = 0x18, w_q_param = 0x20, w_q_ctrl = 0x2C, w_cmd_l = 0x30, w_cmd_h = 0x34, w_q_head = 0x38, w_halted = 0x3C, w_idle = 0x50;

const std::pair<const char*, uint64_t> clock_sources[] = {
    {"gpll_24", 24000000ull},     {"epll_300", 300000000ull},   {"epll_500", 500000000ull},
    {"mpll_700", 700000000ull},   {"epll_750", 750000000ull},   {"napll_800", 800000000ull},
    {"gpll_1248", 1248000000ull}, {"mpll_1400", 1400000000ull}, {"epll_1500", 1500000000ull},
    {"napll_2400", 2400000000ull},
};

// Accepts a text only when all of it is one number. Base 0 takes "0x10" as 16 and "010" as 8. Out
// may have been written even when the answer is false.
bool parse(const std::string& text, long long& out) {
    if (text.empty()) return false;
    char* end = nullptr;
    // strtoll reports overflow through errno but does not clear it on success, so a stale value
    // would reject good input.
    errno = 0;
    out = std::strtoll(text.c_str(), &end, 0);
    return errno == 0 && *end == '\0';
}

// Three kinds of thread meet here: those that access registers and enter through the hooks,
// callers of control(), and the worker in run(). All change the EU state under m_mtx. Interrupts
// are gathered in m_raise and raised after the mutex is released, because a handler's register
// accesses come back through the hooks and take it again.
class npu_model : public model {
public:
    explicit npu_model(kern::kernel& k) : m_k(k), m_mem(k.card_memory()) {}

    ~npu_model() override {
        {
            // Setting the flag under the mutex keeps it from falling between the worker's test of
            // it and its wait, where the notification would be lost.
            std::lock_guard<std::mutex> lock(m_mtx);
            m_stopping = true;
        }
        m_cv.notify_all();
        // Not joinable when install() failed before it started the thread.
        if (m_worker.joinable()) m_worker.join();
    }

    int install() {
        m_regs = m_k.phys(reg_phys, reg_size);
        m_pmu = m_k.phys(pmu_phys, small_size);
        m_pll = m_k.phys(pll_phys, small_size);
        // The OCM window is only checked to exist; echo_locked() maps what it needs by physical
        // address for each instruction.
        if (!m_regs || !m_pmu || !m_pll || !m_k.phys(ocm_phys, ocm_size)) return -EINVAL;
        int rc = m_k.watch(reg_phys, reg_size,
                           kern::register_hooks{[this](uint64_t off, unsigned) { before_read(off); },
                                                [this](uint64_t off, uint64_t v, unsigned) { after_write(off, v); }});
        if (rc == 0)
            rc = m_k.watch(pmu_phys, small_size,
                           kern::register_hooks{nullptr, [this](uint64_t off, uint64_t v, unsigned) { pmu_write(off, v); }});
        if (rc < 0) return rc;
        for (unsigned eu = 0; eu < 16; ++eu) {
            // major 1, minor 2, part number by class
            uint32_t pn = eu <= 5 ? 0x5a01 : eu <= 8 ? 0x11 : eu <= 11 ? 0x22 : eu == 12 ? 0x33 : 0x44;
            // EU 0 reads 0x5a011200 and EU 6 reads 0x00111200.
            reg(eu_offsets[eu] + w_version) = (pn << 16) | 0x1200;
            reg(eu_offsets[eu] + w_idle) = 1;
        }
        reg(glb + 0x10) = 0xffff;
        reg(clk_rst + 0x24) = 1;  // the SoC frequency ramp starts bypassed
        for (const auto& c : clock_sources) m_k.add_clock(c.first, c.second);
        kern::platform_device dev;
        dev.name = "npu";
        dev.compatible = "zenvra,npu";
        dev.memories = {{"npu_reg", reg_phys, reg_size}, {"npu_ocm", ocm_phys, ocm_size}};
        for (unsigned i = 0; i < 7; ++i) dev.irqs.push_back(irq_base + i);
        m_k.add_platform_device(dev);
        // Started last, so the worker finds the windows mapped and the failure returns above leave
        // no thread behind.
        m_worker = std::thread([this] { run(); });
        return 0;
    }

    // An empty key answers the counters; any other key answers "ok" or a text starting with
    // "error:". The mutex is held throughout, so interrupts caused here are queued for the worker
    // rather than raised.
    std::string control(const std::string& key, const std::string& value) override {
        std::lock_guard<std::mutex> lock(m_mtx);
        if (key.empty())
            return "starts=" + std::to_string(m_starts) + " completions=" + std::to_string(m_completions) +
                   " normal_irqs=" + std::to_string(m_normal_irqs) + " error_irqs=" + std::to_string(m_error_irqs) +
                   " halts=" + std::to_string(m_halts) + " resets=" + std::to_string(m_resets) +
                   " echoes=" + std::to_string(m_echoes) + " echo_faults=" + std::to_string(m_echo_faults) +
                   " busy=" + std::to_string(busy_mask_locked());
        // Restores the switches only. Counters and runs under way stay, and a run already held has
        // no due time, so it still needs a release, a halt or a reset to end.
        if (key == "reset") {
            m_delay = std::chrono::microseconds(100);
            m_never_complete = m_never_idle = 0;
            m_halt_honoured = true;
            m_power_fail = false;
            for (auto& e : m_eu) e.error.reset();
            return "ok";
        }
        long long v = 0;
        if (!parse(value, v) || v < 0) return "error: bad value " + value;
        // Applies to runs started from now on; those under way keep the due time they were given.
        if (key == "delay_us") m_delay = std::chrono::microseconds(v);
        else if (key == "never_complete") m_never_complete = static_cast<uint16_t>(v);
        else if (key == "release") {
            // Held EUs of the mask end their runs now, as if their time had come.
            m_never_complete &= static_cast<uint16_t>(~v);
            // Only held runs, busy without a due time, are touched; timed ones keep their time. A
            // value of 0x5 releases EUs 0 and 2.
            for (unsigned eu = 0; eu < 16; ++eu)
                if ((v & (1u << eu)) && m_eu[eu].busy && !m_eu[eu].due) m_eu[eu].due = clock::now();
            m_cv.notify_all();
        }
        else if (key == "never_idle") {
            m_never_idle = static_cast<uint16_t>(v);
            // Idle words of the mask drop to 0 at once. Taking an EU out of the mask does not
            // restore its word; the next set_idle() does.
            for (unsigned eu = 0; eu < 16; ++eu)
                if (m_never_idle & (1u << eu)) reg(eu_offsets[eu] + w_idle) = 0;
        } else if (key == "halt") m_halt_honoured = v != 0;
        else if (key == "power_fail") m_power_fail = v != 0;
        else if (key == "apb_error") {
            // The word keeps this value until a write with bit 0 set to glb + 0x1C4 clears it.
            reg(glb + 0x1C0) = static_cast<uint32_t>(v);
            m_raise.push_back(irq_base + 5);
            m_cv.notify_all();
        } else if (key.rfind("error.", 0) == 0) {
            // The EU number may be hexadecimal too. The error is used up by the next run that
            // completes on that EU, and a value of 0 still makes that run end as an error.
            long long eu = 0;
            if (!parse(key.substr(6), eu) || eu < 0 || eu > 15) return "error: bad EU " + key.substr(6);
            m_eu[eu].error = static_cast<uint32_t>(v);
        } else {
            return "error: unknown key " + key;
        }
        return "ok";
    }

private:
    // One EU's current run. Queue address, OCM base, length and parameter are copied at the go
    // write, so later register writes do not change what the echo step uses.
    struct eu_state {
        bool busy = false;
        // Empty while busy means the run is held by never_complete and no passing of time ends it.
        std::optional<clock::time_point> due;
        std::optional<uint32_t> error;  // vector of the next run's error interrupt
        uint32_t vnpu = 0;              // owner when started
        uint64_t queue = 0, ocm = 0;    // the run's queue and OCM base (physical)
        uint32_t lines = 0;             // queue length in 32-byte lines
        std::optional<uint8_t> add;     // the queue's parameter, when started with one
    };

    // The echo instructions of a finished run. Holds m_mtx.
    void echo_locked(const eu_state& e) {
        constexpr uint64_t max_bytes = 64ull << 20;
        // Each 32-byte line holds four 8-byte instructions: 3 lines give 12 words, 96 bytes.
        // Widening first keeps a large length from wrapping.
        const uint64_t n = uint64_t{e.lines} * 4;
        const uint8_t* q = n ? m_k.phys(e.queue, n * 8) : nullptr;
        // A queue that cannot be mapped whole is skipped without counting a fault.
        if (!q) return;
        std::vector<uint8_t> tmp;
        for (uint64_t i = 0; i < n; ++i) {
            // Low to high, an echo word holds the opcode (8 bits), source slot (12), destination
            // slot (12) and byte count (32). Upper half 0x40 with slot bits 0x00200100 copies 64
            // bytes from slot 1's address to slot 2's.
            uint64_t w;
            std::memcpy(&w, q + 8 * i, 8);
            if ((w & 0xff) != echo_op) continue;
            // A slot is a 4-byte entry in the table at the OCM base, holding an address in 32-byte
            // units: 0x800000 stands for 0x10000000.
            auto slot_addr = [&](unsigned slot, uint64_t& addr) {
                const uint8_t* r = m_k.phys(e.ocm + 4ull * slot, 4);
                if (!r) return false;
                uint32_t v;
                std::memcpy(&v, r, 4);
                addr = uint64_t{v} << 5;
                return true;
            };
            uint64_t src = 0, dst = 0, bytes = w >> 32;
            const uint8_t* from = nullptr;
            uint8_t* to = nullptr;
            // The size is tested before anything is mapped, which also bounds the temporary
            // buffer. A bad instruction is counted and skipped; the rest of the queue still runs.
            if (bytes == 0 || bytes > max_bytes || !slot_addr((w >> 8) & 0xfff, src) ||
                !slot_addr((w >> 20) & 0xfff, dst) || !(from = m_k.phys(src, bytes)) || !(to = m_k.phys(dst, bytes))) {
                ++m_echo_faults;
                continue;
            }
            // Going through a copy keeps the result right when source and destination overlap.
            tmp.assign(from, from + bytes);
            // The addition wraps within a byte: 0xff plus 2 gives 0x01.
            if (e.add)
                for (auto& b : tmp) b = static_cast<uint8_t>(b + *e.add);
            std::memcpy(to, tmp.data(), bytes);
            ++m_echoes;
        }
    }

    // Plain access to the mapped window with no bounds check; the offset must be 4-byte aligned
    // and inside reg_size.
    volatile uint32_t& reg(uint64_t off) { return *reinterpret_cast<volatile uint32_t*>(m_regs + off); }

    // The EU whose block holds `off`, and the word offset in it; -1 when none.
    static int eu_of(uint64_t off, uint64_t& word) {
        // Offset 0x41002C gives EU 1 and word 0x2C.
        for (int eu = 0; eu < 16; ++eu)
            if (off >= eu_offsets[eu] && off < eu_offsets[eu] + 0x10000) {
                word = off - eu_offsets[eu];
                return eu;
            }
        return -1;
    }

    void set_idle(unsigned eu, bool idle) {
        // A set never_idle bit wins over the run state, so the EU keeps looking active after its
        // run has ended.
        reg(eu_offsets[eu] + w_idle) = (idle && !(m_never_idle & (1u << eu))) ? 1u : 0u;
    }

    // Runs on the accessing thread, perhaps under a driver's spin lock: model state only.
    void before_read(uint64_t off) {
        // This word is worked out at the moment of reading, with a 1 for each EU that is not busy:
        // EUs 0 and 3 busy reads 0xfff6.
        if (off != glb + 0x10) return;
        std::lock_guard<std::mutex> lock(m_mtx);
        uint32_t busy = 0;
        for (unsigned eu = 0; eu < 16; ++eu)
            if (m_eu[eu].busy) busy |= 1u << eu;
        reg(glb + 0x10) = 0xffffu & ~busy;
    }

    void after_write(uint64_t off, uint64_t value) {
        std::unique_lock<std::mutex> lock(m_mtx);
        auto v = static_cast<uint32_t>(value);
        uint64_t word = 0;
        int eu = eu_of(off, word);
        if (eu >= 0) {
            if (word == w_q_ctrl && queue_control(static_cast<unsigned>(eu), v)) {
                // A run that takes no time ends here, and its interrupt is raised on the writing
                // thread (outside the lock: the handler reads and writes these registers).
                complete_due_locked(clock::now());
                std::vector<unsigned> raise;
                // Takes everything pending, including interrupts of other EUs that were due in the
                // same pass, so the worker will not raise them a second time.
                raise.swap(m_raise);
                lock.unlock();
                for (unsigned irq : raise) m_k.raise_irq(irq);
            } else if (word == w_int_clr && (v & 1)) {
                reg(eu_offsets[eu] + w_int_vec) = 0;
            }
            return;
        }
        // Write one to clear, as for the three pairs below: with 0x5 pending, writing 0x1 leaves
        // 0x4.
        if (off == sm + 0x0C) reg(sm + 0x08) &= ~v;
        else if (off == sm + 0x1C) reg(sm + 0x18) &= ~v;
        else if (off == fab + 0x00) reg(fab + 0x20) &= ~v;
        else if (off == fab + 0x04) reg(fab + 0x24) &= ~v;
        else if (off == glb + 0x1C4 && (v & 1)) reg(glb + 0x1C0) = 0;
        else if (off == clk_rst + 0x0C) {
            // Only lines going from 0 to 1 reset an EU. A change from 0x40 to 0xC0 resets EU 1
            // alone, and writing the same value again does nothing.
            uint32_t rising = v & ~m_reset_lines;
            m_reset_lines = v;
            for (unsigned i = 0; i < 16; ++i)
                if (rising & eu_reset_bits[i]) reset_eu(i);
        }
    }

    // A queue-control write; true when it started a run that is due at once (run time 0).
    bool queue_control(unsigned eu, uint32_t v) {
        eu_state& e = m_eu[eu];
        uint64_t base = eu_offsets[eu];
        // Halt is tested before go, so a write with both bits only halts. It drops the run without
        // a completion or an interrupt; when halts are not honoured, the write is ignored and not
        // counted.
        if (v & (1u << 13)) {
            if (!m_halt_honoured) return false;
            ++m_halts;
            e.busy = false;
            e.due.reset();
            reg(base + w_halted) = 1;
            set_idle(eu, true);
            return false;
        }
        if (!(v & (1u << 9))) return false;  // the "go" write carries bit 9
        ++m_starts;
        uint64_t q = static_cast<uint64_t>(reg(base + w_q_addr)) << 5;
        // An unmapped queue does not stop the start; the command words then just keep their old
        // values.
        if (const uint8_t* words = m_k.phys(q, 8)) {
            uint32_t lo, hi;
            std::memcpy(&lo, words, 4);
            std::memcpy(&hi, words + 4, 4);
            reg(base + w_cmd_l) = lo;
            reg(base + w_cmd_h) = hi;
        }
        e.busy = true;
        // Two bits for each EU: with 0x24 in the word, EU 1 belongs to 1 and EU 2 to 2. The value
        // later picks the interrupt line.
        e.vnpu = (reg(sm + 0x34) >> (2 * eu)) & 3;
        e.queue = q;
        e.ocm = static_cast<uint64_t>(reg(base + w_ocm_base)) << 5;
        e.lines = reg(base + w_q_len);
        // A go value of 0x300 starts without a parameter; 0x200 starts with the low byte of the
        // parameter word.
        if (v & (1u << 8)) e.add.reset();
        else e.add = static_cast<uint8_t>(reg(base + w_q_param));
        reg(base + w_halted) = 0;
        reg(base + w_q_head) = 0;
        set_idle(eu, false);
        // The run stays busy with no due time set, until it is released, halted or reset.
        if (m_never_complete & (1u << eu)) return false;
        if (m_delay.count() == 0) {
            // Ended by the caller (after_write) without a wake-up of the model's thread.
            e.due = clock::now();
            return true;
        }
        e.due = clock::now() + m_delay;
        // The worker may be sleeping without a deadline or towards a later one, so it has to work
        // out its wait again.
        m_cv.notify_all();
        return false;
    }

    uint32_t busy_mask_locked() const {
        uint32_t busy = 0;
        for (unsigned eu = 0; eu < 16; ++eu)
            if (m_eu[eu].busy) busy |= 1u << eu;
        return busy;
    }

    // Callers hold m_mtx. A run under way is dropped without completion or interrupt; an error
    // armed through control() stays for the next run.
    void reset_eu(unsigned eu) {
        ++m_resets;
        eu_state& e = m_eu[eu];
        e.busy = false;
        e.due.reset();
        uint64_t base = eu_offsets[eu];
        reg(base + w_halted) = 0;
        reg(base + w_q_ctrl) = 0;
        reg(base + w_int_vec) = 0;
        set_idle(eu, true);
    }

    void pmu_write(uint64_t off, uint64_t value) {
        if (value != 0xffc0) return;
        std::lock_guard<std::mutex> lock(m_mtx);
        auto& status = *reinterpret_cast<volatile uint32_t*>(m_pmu + 0xC4);
        // Each of these offsets clears the status word and resets all sixteen EUs, whichever of
        // the four was written.
        if (off == 0x184 || off == 0x198 || off == 0x204 || off == 0x218) {
            status = 0;
            m_powered_down = true;
            for (unsigned eu = 0; eu < 16; ++eu) reset_eu(eu);
        } else if (off == 0xF4) {
            // The power_fail switch matters only once a power-down has been seen; the status then
            // stays 0.
            if (!(m_powered_down && m_power_fail)) status = 0xaaaa0000u;
        }
    }

    // Completes the EUs whose time came; collects the interrupts to raise. Holds m_mtx.
    void complete_due_locked(clock::time_point now) {
        for (unsigned eu = 0; eu < 16; ++eu) {
            eu_state& e = m_eu[eu];
            if (!e.busy || !e.due || *e.due > now) continue;
            e.busy = false;
            e.due.reset();
            uint64_t base = eu_offsets[eu];
            // The head is counted in instructions, four to a line: a length of 3 ends at 12.
            reg(base + w_q_head) = reg(base + w_q_len) << 2;
            set_idle(eu, true);
            ++m_completions;
            // A failing run counts as a completion but skips the echo, the normal status bit and
            // the normal interrupt.
            if (e.error) {
                reg(base + w_int_vec) = *e.error;
                e.error.reset();
                reg(sm + 0x18) |= 1u << eu;
                m_raise.push_back(irq_base + 4);
                ++m_error_irqs;
                continue;
            }
            // Done before the status bit is set and the interrupt raised, so the handler finds the
            // copied data in place.
            echo_locked(e);
            reg(sm + 0x08) |= 1u << eu;
            bool others = false;
            for (unsigned j = 0; j < 16; ++j)
                if (m_eu[j].busy && m_eu[j].vnpu == e.vnpu) others = true;
            if (!others) {
                m_raise.push_back(irq_base + e.vnpu);
                ++m_normal_irqs;
            }
        }
    }

    // The model's thread ("hw-npu"): woken through m_cv by a queue's go write (queue_control) or
    // a switch, it ends the runs whose time came and raises their interrupts; a hard handler
    // (the NPU driver's) runs on this thread during the raise. A run of no time (delay_us=0)
    // ends on the thread that started it instead.
    void run() {
        pthread_setname_np(pthread_self(), "hw-npu");
        // Runs end when their time comes, as the hardware's would: without the default 50 us
        // of timer slack on the waits below.
        ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
        std::unique_lock<std::mutex> lock(m_mtx);
        while (!m_stopping) {
            complete_due_locked(clock::now());
            if (!m_raise.empty()) {
                std::vector<unsigned> raise;
                raise.swap(m_raise);
                lock.unlock();
                for (unsigned irq : raise) m_k.raise_irq(irq);
                lock.lock();
                // Anything may have changed while the mutex was free, including the stop flag, so
                // the state is examined afresh before sleeping.
                continue;
            }
            std::optional<clock::time_point> next;
            for (const auto& e : m_eu)
                if (e.busy && e.due && (!next || *e.due < *next)) next = e.due;
            // Neither wait has a predicate; an early or spurious wake-up just goes round the loop
            // again.
            if (next) m_cv.wait_until(lock, *next);
            else m_cv.wait(lock);
        }
    }

    kern::kernel& m_k;
    const std::shared_ptr<emu::memory_file> m_mem;  // keeps the windows mapped while the worker runs
    uint8_t* m_regs = nullptr;
    uint8_t* m_pmu = nullptr;
    uint8_t* m_pll = nullptr;
    std::mutex m_mtx;  // guards everything below and the watched words' model state
    std::condition_variable m_cv;
    eu_state m_eu[16];
    std::vector<unsigned> m_raise;  // interrupts to raise, outside the lock
    std::chrono::microseconds m_delay{100};
    uint16_t m_never_complete = 0;
    uint16_t m_never_idle = 0;
    bool m_halt_honoured = true;
    bool m_power_fail = false;
    // Set by the first power-down and not cleared afterwards, not even by the reset key.
    bool m_powered_down = false;
    // Last value written to the reset word, kept to find the rising lines of the next write.
    uint32_t m_reset_lines = 0;
    unsigned long m_starts = 0, m_completions = 0, m_normal_irqs = 0, m_error_irqs = 0, m_halts = 0, m_resets = 0;
    unsigned long m_echoes = 0, m_echo_faults = 0;
    bool m_stopping = false;
    std::thread m_worker;
};

}  // namespace

// Answers null on failure, with the negative errno in *error when the caller gave a pointer; on
// success *error is left untouched.
std::unique_ptr<model> install(kern::kernel& k, int* error) {
    auto m = std::make_unique<npu_model>(k);
    int rc = m->install();
    if (rc < 0) {
        if (error) *error = rc;
        return nullptr;
    }
    return m;
}

}  // namespace quil::hw::npu
