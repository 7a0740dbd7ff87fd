// The card's board: the system timer, the base module's register files and the device tree.
#include <pthread.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "cdma_runner.hpp"
#include "quil_hw.hpp"

namespace quil::hw {

namespace {

constexpr uint64_t timer_window = 4096;
constexpr long long default_refresh_us = 500;
// While no card process has called a driver for idle_after_us, the counter word is refreshed
// every idle_refresh_ms only, and at once on the next driver call: a mapped but unused counter
// costs twenty wake-ups a second instead of two thousand. A reader that makes no driver call
// sees the word at most idle_refresh_ms old then, at most the refresh period otherwise.
constexpr long long idle_after_us = 100000;
constexpr int idle_refresh_ms = 50;
constexpr long long min_refresh_us = 10;
constexpr long long max_refresh_us = 1000000;


struct sys_block {
    const char* name;
    uint64_t phys;
    int clk_eb0;
    int clk_eb1;
};
constexpr sys_block sys_blocks[] = {
    {"isp", 0x12801000ull, 4, 8},
    {"mm_part", 0x10010000ull, 4, 8},
    {"mm_core", 0x10102000ull, 0, -1},
    {"npu", 0x16550000ull, 4, 8},
};

struct cdma_engine {
    uint64_t phys;
    uint32_t depth;
};
constexpr cdma_engine cdma_engines[] = {
    {0x12001000ull, 16},
    {0x12081000ull, 32},
    {0x10110000ull, 32},
    {0x10100000ull, 32},
};
constexpr uint64_t cdma_window = 1128;

// Engine registers the model serves.
constexpr uint64_t reg_cmd = 0x00;
constexpr uint64_t reg_addr = 0x04;
constexpr uint64_t reg_ctrl = 0x08;
constexpr uint64_t reg_axi_hold = 0x14;
constexpr uint64_t reg_queue = 0x18;
constexpr uint64_t reg_bus = 0x20;
constexpr uint64_t reg_req_status = 0x2C;
constexpr uint32_t bus_busy_bits = 0x21;

uint64_t monotonic_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

bool parse_number(const std::string& text, long long& out) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    out = std::strtoll(text.c_str(), &end, 0);
    return errno == 0 && *end == '\0';
}

// The refresh period: QUIL_EMU_TIMER_REFRESH_US when set and in range, else the default.
long long initial_refresh_us() {
    const char* text = std::getenv("QUIL_EMU_TIMER_REFRESH_US");
    long long v = 0;
    if (text && parse_number(text, v) && v >= min_refresh_us && v <= max_refresh_us) return v;
    return default_refresh_us;
}

class card_board : public board {
public:
    explicit card_board(kern::kernel& k)
        : m_k(k), m_mem(k.card_memory()), m_start_ns(monotonic_ns()), m_refresh_us(initial_refresh_us()) {}

    ~card_board() override {
        for (auto& e : m_cdma) e.runner.reset();
        {
            std::lock_guard<std::mutex> lock(m_mtx);
            m_stopping = true;
            m_stopping_flag = true;
        }
        m_cv.notify_all();
        if (m_ticker.joinable()) m_ticker.join();
    }

    int install() {
        m_timer = reinterpret_cast<volatile uint64_t*>(m_k.phys(timer_phys, timer_window));
        if (!m_timer) return -EINVAL;
        int rc = m_k.watch(timer_phys, timer_window,
                           kern::register_hooks{[this](uint64_t off, unsigned) {
                                                    if (off < 8) publish(ticks());
                                                },
                                                nullptr});
        if (rc < 0) return rc;
        m_k.watch_user_maps(timer_phys, timer_window, [this](int delta) { timer_mapped(delta); });
        for (const auto& b : sys_blocks) set_clock(b, true);
        for (size_t i = 0; i < std::size(cdma_engines); ++i) {
            m_cdma[i].regs = m_k.phys(cdma_engines[i].phys, cdma_window);
            if (!m_cdma[i].regs) return -EINVAL;
            m_cdma[i].runner = std::make_unique<cdma::chain_runner>(m_k, cdma_engines[i].depth);
            rc = m_k.watch(cdma_engines[i].phys, cdma_window,
                           kern::register_hooks{[this, i](uint64_t off, unsigned) { cdma_before_read(i, off); },
                                                [this, i](uint64_t off, uint64_t v, unsigned) { cdma_after_write(i, off, v); }});
            if (rc < 0) return rc;
        }
        // Device tree: the system device's platform device.
        kern::platform_device sys;
        sys.name = "zv_sys";
        sys.compatible = "zenvra,sys";
        sys.memories.push_back({"tmr64", timer_phys, 172});
        m_k.add_platform_device(sys);
        *m_timer = 0;
        m_ticker = std::thread([this] { tick_loop(); });
        return 0;
    }

    // The counter word only moves forward: a value computed before a later one was written (a
    // thread held up between the two) is not written over it. A freeze writes the word as it is.
    void publish(uint64_t v) {
        uint64_t* word = const_cast<uint64_t*>(m_timer);
        uint64_t cur = __atomic_load_n(word, __ATOMIC_RELAXED);
        while (cur < v && !__atomic_compare_exchange_n(word, &cur, v, true, __ATOMIC_RELEASE, __ATOMIC_RELAXED)) {
        }
    }

    uint64_t ticks() const override {
        long long frozen = m_frozen.load();
        if (frozen >= 0) return static_cast<uint64_t>(frozen);
        uint64_t ns = monotonic_ns() - m_start_ns;
        return ns / 1000 * (timer_hz / 1000000) + ns % 1000 * (timer_hz / 1000000) / 1000;
    }

    std::string control(const std::string& key, const std::string& value) override {
        long long v = 0;
        if (key.empty()) {
            std::lock_guard<std::mutex> lock(m_mtx);
            return "timer.mappers=" + std::to_string(m_mappers) + " timer.refreshes=" +
                   std::to_string(m_refreshes.load()) + " timer.refresh_us=" + std::to_string(m_refresh_us.load()) +
                   " timer.idle=" + std::to_string(m_idle_flag.load() ? 1 : 0) + " driver.calls=" + std::to_string(m_k.calls()) +
                   cdma_figures();
        }
        if (key == "reset") {
            m_frozen = -1;
            __atomic_store_n(const_cast<uint64_t*>(m_timer), ticks(), __ATOMIC_RELEASE);
            m_refresh_us = initial_refresh_us();
            for (const auto& b : sys_blocks) set_clock(b, true);
            std::lock_guard<std::mutex> lock(m_mtx);
            for (auto& e : m_cdma) {
                e.faults = {};
                e.runner->reset_switches();
            }
            return "ok";
        }
        if (!parse_number(value, v)) return "error: bad value " + value;
        if (key == "timer.freeze") {
            m_frozen = v < 0 ? -1 : v;
            __atomic_store_n(const_cast<uint64_t*>(m_timer), ticks(), __ATOMIC_RELEASE);
            return "ok";
        }
        if (key == "timer.refresh_us") {
            if (v < min_refresh_us || v > max_refresh_us) return "error: refresh period out of range";
            m_refresh_us = v;
            return "ok";
        }
        if (key.rfind("clock.", 0) == 0) {
            for (const auto& b : sys_blocks)
                if (key.substr(6) == b.name) {
                    set_clock(b, v != 0);
                    return "ok";
                }
            return "error: unknown block " + key.substr(6);
        }
        if (key.rfind("cdma", 0) == 0 && key.size() > 6 && key[5] == '.') {
            size_t n = static_cast<size_t>(key[4] - '0');
            if (n >= std::size(cdma_engines)) return "error: unknown engine";
            std::string what = key.substr(6);
            std::lock_guard<std::mutex> lock(m_mtx);
            engine& e = m_cdma[n];
            if (what == "busy_reads") e.busy_left = static_cast<uint32_t>(v);
            else if (what == "axi_busy_reads") e.faults.axi_busy_reads = static_cast<uint32_t>(v);
            else if (what == "stuck") e.faults.stuck = v != 0;
            else if (what == "stall") e.runner->set_stall(v != 0);
            else if (what == "hold") e.runner->set_hold(v != 0);
            else if (what == "delay_us" && v >= 0 && v <= 10000000) e.runner->set_delay_us(v);
            else return "error: unknown switch " + what;
            return "ok";
        }
        return "error: unknown key " + key;
    }

private:
    struct engine {
        uint8_t* regs = nullptr;
        struct {
            uint32_t axi_busy_reads = 0;
            bool stuck = false;
        } faults;
        uint32_t busy_left = 0;  // reads of the request status that still show busy
        uint32_t axi_left = 0;   // reads of the bus status that still show busy
        std::unique_ptr<cdma::chain_runner> runner;  // runs the requested commands
    };

    std::string cdma_figures() const {
        std::string out;
        for (size_t i = 0; i < std::size(cdma_engines); ++i) {
            std::string f = m_cdma[i].runner->figures(), prefixed;
            size_t pos = 0;
            while (pos < f.size()) {
                size_t end = f.find(' ', pos);
                if (end == std::string::npos) end = f.size();
                prefixed += " cdma" + std::to_string(i) + "." + f.substr(pos, end - pos);
                pos = end + 1;
            }
            out += prefixed;
        }
        return out;
    }

    static volatile uint32_t& reg(uint8_t* regs, uint64_t off) {
        return *reinterpret_cast<volatile uint32_t*>(regs + off);
    }

    void set_clock(const sys_block& b, bool on) {
        uint8_t* regs = m_k.phys(b.phys, 4096);
        if (!regs) return;
        if (b.clk_eb0 >= 0) reg(regs, static_cast<uint64_t>(b.clk_eb0)) = on ? 1u : 0u;
        if (b.clk_eb1 >= 0) reg(regs, static_cast<uint64_t>(b.clk_eb1)) = on ? 1u : 0u;
    }

    // Runs on the accessing thread, possibly under a driver's spin lock: only register state.
    void cdma_before_read(size_t n, uint64_t off) {
        std::lock_guard<std::mutex> lock(m_mtx);
        engine& e = m_cdma[n];
        if (off == reg_req_status) {
            uint32_t v = reg(e.regs, reg_req_status);
            if (e.busy_left > 0) {
                --e.busy_left;
                v |= 1u;
            } else {
                v &= ~1u;
            }
            reg(e.regs, reg_req_status) = v;
        } else if (off == reg_bus) {
            if (e.axi_left > 0) {
                --e.axi_left;
                reg(e.regs, reg_bus) = bus_busy_bits;
            } else {
                reg(e.regs, reg_bus) = 0;
            }
        }
    }

    void cdma_after_write(size_t n, uint64_t off, uint64_t value) {
        std::lock_guard<std::mutex> lock(m_mtx);
        engine& e = m_cdma[n];
        volatile uint32_t& queue = reg(e.regs, reg_queue);
        uint32_t queued = (queue >> 1) & 0x7FFFu;
        if (off == reg_ctrl) {
            if (value == 1 && queued < cdma_engines[n].depth) {  // push: one more command
                ++queued;
                e.runner->pushed(reg(e.regs, reg_cmd), static_cast<uint64_t>(reg(e.regs, reg_addr)) << 4);
            } else if (value == 2 && !e.faults.stuck) {  // request: the queue runs
                queued = 0;
                e.runner->requested(reg(e.regs, reg_cmd) >> 7);
            } else if (value == 4) {  // clear
                queued = 0;
                e.runner->cleared();
            }
            queue = (queue & ~(0x7FFFu << 1)) | (queued << 1);
        } else if (off == reg_axi_hold) {
            e.axi_left = value == 3 ? e.faults.axi_busy_reads : 0;
            reg(e.regs, reg_bus) = (value == 3 && e.axi_left) ? bus_busy_bits : 0;
        }
    }

    // A process mapped the counter's window (+1) or released the file it mapped it through (-1).
    void timer_mapped(int delta) {
        {
            std::lock_guard<std::mutex> lock(m_mtx);
            m_mappers += delta;
            if (m_mappers < 0) m_mappers = 0;
            m_mapped_flag = m_mappers > 0;
            publish(ticks());  // fresh from the first read on
        }
        m_cv.notify_all();
    }

    // Keeps the counter word fresh while a process has it mapped, and sleeps otherwise: an idle
    // card costs no wake-ups. Kernel reads are exact either way (the read hook). While mapped and
    // no driver call came for idle_after_us, it waits for a call (kernel::wait_call) or the idle
    // period instead of the refresh period.
    void tick_loop() {
        pthread_setname_np(pthread_self(), "hw-tmr64");
        std::unique_lock<std::mutex> lock(m_mtx);
        for (;;) {
            m_cv.wait(lock, [this] { return m_stopping || m_mappers > 0; });
            if (m_stopping) return;
            lock.unlock();
            // Absolute deadlines and no lock on the way: one cheap wake-up per period.
            timespec next{};
            clock_gettime(CLOCK_MONOTONIC, &next);
            uint64_t seen = m_k.calls();
            uint64_t active_ns = monotonic_ns();
            while (!m_stopping_flag.load(std::memory_order_relaxed) && m_mapped_flag.load(std::memory_order_relaxed)) {
                publish(ticks());
                m_refreshes.fetch_add(1, std::memory_order_relaxed);
                const uint64_t calls = m_k.calls();
                if (calls != seen) {
                    seen = calls;
                    active_ns = monotonic_ns();
                }
                if (monotonic_ns() - active_ns >= static_cast<uint64_t>(idle_after_us) * 1000) {
                    m_idle_flag = true;
                    if (m_k.wait_call(seen, idle_refresh_ms)) {
                        active_ns = monotonic_ns();
                        m_idle_flag = false;
                    }
                    clock_gettime(CLOCK_MONOTONIC, &next);  // the fine schedule starts again from now
                    continue;
                }
                long long ns = next.tv_nsec + m_refresh_us.load(std::memory_order_relaxed) * 1000;
                next.tv_sec += static_cast<time_t>(ns / 1000000000);
                next.tv_nsec = static_cast<long>(ns % 1000000000);
                while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) == EINTR) {
                }
            }
            m_idle_flag = false;
            lock.lock();
        }
    }

    kern::kernel& m_k;
    const std::shared_ptr<emu::memory_file> m_mem;  // keeps the registers mapped while the ticker runs
    const uint64_t m_start_ns;
    volatile uint64_t* m_timer = nullptr;
    std::atomic<long long> m_frozen{-1};
    std::atomic<long long> m_refresh_us;
    std::atomic<uint64_t> m_refreshes{0};
    std::mutex m_mtx;  // guards m_cdma, m_stopping and m_mappers
    std::condition_variable m_cv;
    engine m_cdma[std::size(cdma_engines)];
    bool m_stopping = false;
    long long m_mappers = 0;  // mappings of the counter's window whose files are open
    // Copies of m_stopping and of m_mappers > 0 that the refresh loop reads without the lock.
    std::atomic<bool> m_stopping_flag{false};
    std::atomic<bool> m_mapped_flag{false};
    std::atomic<bool> m_idle_flag{false};  // the refresh loop waits at the idle period
    std::thread m_ticker;
};

}  // namespace

std::unique_ptr<board> install(kern::kernel& k, int* error) {
    auto b = std::make_unique<card_board>(k);
    int rc = b->install();
    if (rc < 0) {
        if (error) *error = rc;
        return nullptr;
    }
    return b;
}

}  // namespace quil::hw
