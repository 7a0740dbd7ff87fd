// "/dev/p2p" on a card: the unit's table, and bandwidth tests that copy from this card's window
// into the peers' windows through the host-visible address map.
//
// A test to a target copies `chunk_size` bytes from the start of this card's window into the
// second half of the target's window, then rings the target's mailbox (doorbell count and bytes
// received), `loop_count` times with `loop_interval` microseconds between the loops. `time_avg` is
// the mean nanoseconds of one loop's copy and doorbell. A target whose card kernel no longer
// serves fails the test with -EHOSTDOWN, one that holds no table with -ECONNREFUSED.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "p2p_info.h"
#include "quil_emu/card_ns.hpp"
#include "quil_emu/env.hpp"
#include "quil_emu/layout.hpp"
#include "quil_emu/log.hpp"
#include "quil_emu/wire.hpp"
#include "quil_p2p_driver.hpp"

namespace quil::emu::p2p {

namespace {

constexpr const char* tag = "p2p";

uint64_t* word64(uint8_t* base, uint64_t phys) { return reinterpret_cast<uint64_t*>(base + phys); }
uint32_t* word32(uint8_t* base, uint64_t phys) { return reinterpret_cast<uint32_t*>(base + phys); }
void add64(uint8_t* base, uint64_t phys, uint64_t v) { __atomic_fetch_add(word64(base, phys), v, __ATOMIC_SEQ_CST); }
uint64_t load64(uint8_t* base, uint64_t phys) { return __atomic_load_n(word64(base, phys), __ATOMIC_SEQ_CST); }
uint32_t load32(uint8_t* base, uint64_t phys) { return __atomic_load_n(word32(base, phys), __ATOMIC_SEQ_CST); }
void store32(uint8_t* base, uint64_t phys, uint32_t v) { __atomic_store_n(word32(base, phys), v, __ATOMIC_SEQ_CST); }
void store64(uint8_t* base, uint64_t phys, uint64_t v) { __atomic_store_n(word64(base, phys), v, __ATOMIC_SEQ_CST); }

// The window a card's table gives the card itself, published in its mailbox.
constexpr uint64_t window_start = mbox_phys + 24, window_size = mbox_phys + 32;

// The card of the entry's register addresses, when both are that card's pages.
bool card_of(const p2p_device_info_t& d, int32_t& card) {
    int32_t dma_card = 0, mbox_card = 0;
    uint64_t dma = 0, mbox = 0;
    if (!resolve(d.dma_pci_addr, 16, dma_card, dma) || dma != dma_regs_phys ||
        !resolve(d.mbox_pci_addr, 24, mbox_card, mbox) || mbox != mbox_phys || dma_card != mbox_card)
        return false;
    card = dma_card;
    return true;
}

}  // namespace

// The other cards as this card's DMA engine reaches them: their memory files and whether their
// driver still serves.
class fabric {
public:
    explicit fabric(std::string run) : m_run(std::move(run)) {}
    ~fabric() {
        for (auto& kv : m_peers)
            if (kv.second.lock_fd >= 0)
                ::close(kv.second.lock_fd);
    }

    // Copies into [dst_pci, +len), which must lie in the memory of a card that serves and holds
    // a table, inside the window that card's own table gives it (the table's sender named it and
    // that card's worker checked it); 0 or -errno.
    int write_peer(uint64_t dst_pci, const uint8_t* src, uint64_t len) {
        uint8_t* base = nullptr;
        uint64_t phys = 0;
        int rc = reach(dst_pci, len, base, phys);
        if (rc != 0)
            return rc;
        const uint64_t start = load64(base, window_start), size = load64(base, window_size);
        if (phys < start || phys - start >= size || len > size - (phys - start)) {
            QUIL_EMU_LOG(warn, tag, "write of {:#x} bytes at {:#x} outside the peer's window {:#x}+{:#x}, refused", len,
                         phys, start, size);
            return -EACCES;
        }
        std::memcpy(base + phys, src, len);
        return 0;
    }

    // A doorbell on a peer's mailbox: one more ring, `bytes` more received.
    int ring(uint64_t mbox_pci, uint64_t bytes) {
        uint8_t* base = nullptr;
        uint64_t phys = 0;
        int rc = reach(mbox_pci, 24, base, phys);
        if (rc == 0) {
            add64(base, phys + 8, 1);
            add64(base, phys + 16, bytes);
        }
        return rc;
    }

private:
    struct peer {
        std::shared_ptr<memory_file> mem;
        int lock_fd = -1;
    };

    int reach(uint64_t pci, uint64_t len, uint8_t*& base, uint64_t& phys) {
        int32_t card = 0;
        if (!resolve(pci, len, card, phys))
            return -EFAULT;
        std::lock_guard<std::mutex> lock(m_mtx);
        peer& p = m_peers[card];
        if (!p.mem) {
            int err = 0;
            p.mem = memory_file::open(memory_path(m_run, card), 0, false, &err);
            if (!p.mem || p.mem->size() < layout::card_mem_size || !p.mem->base()) {
                p.mem.reset();
                return -EHOSTDOWN;
            }
        }
        if (p.lock_fd < 0)
            p.lock_fd = ::open(live_lock_path(m_run, card).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        // The card's driver holds its lock exclusively while it serves: a shared lock we get means
        // it has gone.
        if (p.lock_fd < 0)
            return -EHOSTDOWN;
        if (::flock(p.lock_fd, LOCK_SH | LOCK_NB) == 0) {
            ::flock(p.lock_fd, LOCK_UN);
            return -EHOSTDOWN;
        }
        base = p.mem->base();
        if (load32(base, mbox_phys) != mbox_ready)
            return -ECONNREFUSED;
        return 0;
    }

    std::string m_run;
    std::mutex m_mtx;  // guards m_peers
    std::map<int32_t, peer> m_peers;
};

// One target of a test as the table resolved it.
struct leg {
    uint32_t target_id = 0;
    uint64_t dst_pci = 0;
    uint64_t mbox_pci = 0;
    uint32_t loops = 0;
    uint32_t interval_us = 0;
    uint64_t chunk = 0;
};

struct plan {
    uint64_t src_phys = 0;
    uint64_t generation = 0;  // of the table the test was planned on
    std::vector<leg> legs;
};

class card_driver {
public:
    card_driver(card_config cfg, ns_id ns) : m_cfg(std::move(cfg)), m_ns(ns), m_fabric(m_cfg.run) {}
    ~card_driver() { stop(); }

    int start() {
        m_base = m_cfg.mem->base();
        if (!m_base)
            return -EIO;
        store32(m_base, mbox_phys, 0);
        store64(m_base, window_start, 0);
        store64(m_base, window_size, 0);
        const std::string path = live_lock_path(m_cfg.run, m_cfg.card);
        m_lock_fd = wire::create_exclusive(path, O_RDONLY);
        if (m_lock_fd < 0)
            return m_lock_fd;
        if (::flock(m_lock_fd, LOCK_EX | LOCK_NB) < 0) {
            const int err = -errno;
            ::close(m_lock_fd);
            m_lock_fd = -1;
            return err;
        }
        return 0;
    }

    void stop() {
        reset();
        std::lock_guard<std::mutex> lock(m_mtx);
        if (m_lock_fd >= 0) {
            ::unlink(live_lock_path(m_cfg.run, m_cfg.card).c_str());
            ::close(m_lock_fd);  // peers see the card gone from here on
            m_lock_fd = -1;
        }
    }

    bool may_open(pid_t pid) const { return runs_in(pid, m_ns); }

    long config_set(dev::caller& who, uint64_t arg) {
        p2p_device_config_t table{};
        if (who.read(arg, &table, sizeof(table)) < 0)
            return -EFAULT;
        if (table.device_num > P2P_MAX_DEVICES)
            return refuse(who, "table of {} entries, at most {}", table.device_num, P2P_MAX_DEVICES);
        for (uint32_t i = 0; i < table.device_num; ++i) {
            const p2p_device_info_t& d = table.devices[i];
            int32_t card = 0;
            if (!card_of(d, card))
                return refuse(who, "entry {}: dma {:#x} and mbox {:#x} are not one card's registers", i,
                              d.dma_pci_addr, d.mbox_pci_addr);
            if (d.cmm_size == 0 || d.cmm_size > layout::card_mem_size ||
                d.cmm_phy_addr > layout::card_mem_size - d.cmm_size)
                return refuse(who, "entry {}: window {:#x}+{:#x} outside card memory", i, d.cmm_phy_addr, d.cmm_size);
            for (uint32_t j = 0; j < i; ++j) {
                int32_t other = 0;
                card_of(table.devices[j], other);
                if (table.devices[j].target_id == d.target_id || other == card)
                    return refuse(who, "entries {} and {} name the same card", j, i);
            }
        }
        const p2p_device_info_t* own = nullptr;
        for (uint32_t i = 0; i < table.device_num; ++i) {
            int32_t card = 0;
            if (card_of(table.devices[i], card) && card == m_cfg.card)
                own = &table.devices[i];
        }
        std::lock_guard<std::mutex> lock(m_mtx);
        m_table = table;
        m_configured = true;
        ++m_generation;
        store64(m_base, window_size, 0);  // no window while it changes
        store64(m_base, window_start, own ? own->cmm_phy_addr : 0);
        store64(m_base, window_size, own ? own->cmm_size : 0);
        store32(m_base, mbox_phys, mbox_ready);
        QUIL_EMU_LOG(info, tag, "card {}: table of {} cards set by pid {}", m_cfg.card, table.device_num, who.pid());
        return 0;
    }

    long disable(dev::caller& who) {
        reset();
        QUIL_EMU_LOG(info, tag, "card {}: table dropped by pid {}", m_cfg.card, who.pid());
        return 0;
    }

    void reset() {
        std::lock_guard<std::mutex> lock(m_mtx);
        m_configured = false;
        m_table = {};
        ++m_generation;
        if (m_base) {
            store32(m_base, mbox_phys, 0);
            store64(m_base, window_size, 0);
            store64(m_base, window_start, 0);
        }
    }

    // The test of `infos` on the current table; 0 or -errno.
    long make_plan(dev::caller& who, const p2p_bwt_infos_t& infos, plan& out) {
        std::lock_guard<std::mutex> lock(m_mtx);
        if (!m_configured)
            return refuse(who, "bandwidth test without a table");
        if (infos.target_num > P2P_MAX_TARGETS)
            return refuse(who, "bandwidth test of {} targets, at most {}", infos.target_num, P2P_MAX_TARGETS);
        const p2p_device_info_t* own = nullptr;
        for (uint32_t i = 0; i < m_table.device_num; ++i) {
            int32_t card = 0;
            if (card_of(m_table.devices[i], card) && card == m_cfg.card)
                own = &m_table.devices[i];
        }
        if (own == nullptr)
            return refuse(who, "bandwidth test: card {} is not in its table", m_cfg.card);
        out.src_phys = own->cmm_phy_addr;
        out.generation = m_generation;
        out.legs.clear();
        for (uint32_t k = 0; k < infos.target_num; ++k) {
            const p2p_bwt_info_t& info = infos.infos[k];
            const p2p_device_info_t* peer = nullptr;
            for (uint32_t i = 0; i < m_table.device_num; ++i)
                if (m_table.devices[i].target_id == info.target_id)
                    peer = &m_table.devices[i];
            if (peer == nullptr)
                return refuse(who, "bandwidth test: target {} is not in the table", info.target_id);
            if (info.chunk_size == 0 || info.chunk_size > own->cmm_size / 2 || info.chunk_size > peer->cmm_size / 2)
                return refuse(who, "bandwidth test: chunk {:#x} for target {} exceeds half a window", info.chunk_size,
                              info.target_id);
            int32_t card = 0;
            card_of(*peer, card);
            out.legs.push_back(leg{info.target_id, pci_of(card, peer->cmm_phy_addr + peer->cmm_size / 2),
                                   peer->mbox_pci_addr, info.loop_count, info.loop_interval, info.chunk_size});
        }
        ++m_tests;
        return 0;
    }

    bool current(uint64_t generation) {
        std::lock_guard<std::mutex> lock(m_mtx);
        return m_configured && m_generation == generation;
    }

    // One loop of a leg: the copy and the doorbell; 0 or -errno.
    int move(const plan& p, const leg& l) {
        int rc = m_fabric.write_peer(l.dst_pci, m_base + p.src_phys, l.chunk);
        if (rc == 0)
            rc = m_fabric.ring(l.mbox_pci, l.chunk);
        if (rc == 0) {
            add64(m_base, dma_regs_phys, 1);
            add64(m_base, dma_regs_phys + 8, l.chunk);
        }
        return rc;
    }

    void count_failure() { ++m_failed; }

    // Fault switch: the next `fail_next` requests fail with -EIO.
    bool fail_now(dev::caller& who, unsigned long request) {
        int left = m_fail_next.load();
        while (left > 0 && !m_fail_next.compare_exchange_weak(left, left - 1)) {
        }
        if (left <= 0)
            return false;
        QUIL_EMU_LOG(warn, tag, "card {}: pid {}: request {:#x} failed by the fault switch", m_cfg.card, who.pid(),
                     request);
        return true;
    }

    std::string control(const std::string& key, const std::string& value) {
        if (key == "reset") {
            m_fail_next = 0;
            reset();
            return "ok";
        }
        if (key == "fail_next") {
            m_fail_next = static_cast<int>(std::strtol(value.c_str(), nullptr, 0));
            return "ok";
        }
        if (!key.empty())
            return "error: unknown key " + key;
        std::lock_guard<std::mutex> lock(m_mtx);
        std::ostringstream out;
        out << "configured=" << (m_configured ? 1 : 0) << " peers=" << m_table.device_num << " tests=" << m_tests
            << " failed=" << m_failed << " dma_tasks=" << load64(m_base, dma_regs_phys)
            << " bytes_out=" << load64(m_base, dma_regs_phys + 8) << " doorbells=" << load64(m_base, mbox_phys + 8)
            << " bytes_in=" << load64(m_base, mbox_phys + 16);
        return out.str();
    }

    int32_t card() const { return m_cfg.card; }

private:
    template <typename... Args>
    long refuse(dev::caller& who, fmt::format_string<Args...> text, Args&&... args) {
        QUIL_EMU_LOG(warn, tag, "card {}: pid {}: {}", m_cfg.card, who.pid(),
                     fmt::format(text, std::forward<Args>(args)...));
        return -EINVAL;
    }

    card_config m_cfg;
    ns_id m_ns;
    fabric m_fabric;
    uint8_t* m_base = nullptr;  // the card's memory, mapped once at start
    std::atomic<uint64_t> m_failed{0};
    std::atomic<int> m_fail_next{0};

    std::mutex m_mtx;  // guards everything below
    p2p_device_config_t m_table{};
    bool m_configured = false;
    uint64_t m_generation = 0;
    uint64_t m_tests = 0;
    int m_lock_fd = -1;
};

namespace {

// One open of the node: at most one test at a time, run on a thread of its own.
class card_file : public dev::file {
public:
    explicit card_file(std::shared_ptr<card_driver> d) : m_driver(std::move(d)) {}
    ~card_file() override {
        {
            std::lock_guard<std::mutex> lock(m_mtx);
            m_cancel = true;
        }
        m_cv.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }

    long ioctl(dev::caller& who, unsigned long request, uint64_t arg) override {
        if (m_driver->fail_now(who, request))
            return -EIO;
        switch (request) {
        case ZV_P2P_IOC_CONFIG_SET:
            return m_driver->config_set(who, arg);
        case ZV_P2P_IOC_START_BWT:
            return start(who, arg);
        case ZV_P2P_IOC_FETCH_BWT_RESULT:
            return fetch(who, arg);
        case ZV_P2P_IOC_DISABLE:
            return m_driver->disable(who);
        default:
            return -ENOTTY;
        }
    }

    uint32_t poll(dev::caller&) override {
        std::lock_guard<std::mutex> lock(m_mtx);
        return POLLOUT | POLLWRNORM | (m_state == state::done ? POLLIN | POLLRDNORM : 0);
    }

private:
    enum class state { idle, running, done };

    long start(dev::caller& who, uint64_t arg) {
        p2p_bwt_infos_t infos{};
        if (who.read(arg, &infos, sizeof(infos)) < 0)
            return -EFAULT;
        std::lock_guard<std::mutex> lock(m_mtx);
        if (m_state != state::idle) {
            QUIL_EMU_LOG(warn, tag, "card {}: pid {}: a test runs on this descriptor", m_driver->card(), who.pid());
            return -EBUSY;
        }
        plan p;
        const long rc = m_driver->make_plan(who, infos, p);
        if (rc < 0)
            return rc;
        if (m_thread.joinable())
            m_thread.join();
        m_result = {};
        m_rc = 0;
        m_state = state::running;
        m_thread = std::thread([this, p = std::move(p)] { run(p); });
        return 0;
    }

    long fetch(dev::caller& who, uint64_t arg) {
        std::unique_lock<std::mutex> lock(m_mtx);
        if (m_state == state::idle)
            return -ENODATA;
        if (m_state == state::running)
            return -EAGAIN;
        m_state = state::idle;
        const int rc = m_rc;
        const p2p_bwt_result_t result = m_result;
        lock.unlock();
        if (rc < 0)
            return rc;
        return who.write(arg, &result, sizeof(result));
    }

    void run(const plan& p) {
        p2p_bwt_result_t result{};
        int rc = 0;
        for (const leg& l : p.legs) {
            uint64_t total_ns = 0;
            for (uint32_t i = 0; i < l.loops && rc == 0; ++i) {
                if (cancelled()) {
                    rc = -ECANCELED;
                    break;
                }
                if (!m_driver->current(p.generation)) {
                    rc = -ESHUTDOWN;  // the table was dropped or replaced meanwhile
                    break;
                }
                const auto t0 = std::chrono::steady_clock::now();
                rc = m_driver->move(p, l);
                total_ns += static_cast<uint64_t>(
                    std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count());
                if (rc == 0 && l.interval_us > 0 && i + 1 < l.loops)
                    pause(l.interval_us);
            }
            if (rc < 0) {
                QUIL_EMU_LOG(warn, tag, "card {}: test to target {} failed: {}", m_driver->card(), l.target_id,
                             std::strerror(-rc));
                break;
            }
            p2p_bwt_res_t& r = result.results[result.target_num++];
            r.target_id = l.target_id;
            r.time_avg = l.loops ? total_ns / l.loops : 0;
        }
        if (rc < 0)
            m_driver->count_failure();
        {
            std::lock_guard<std::mutex> lock(m_mtx);
            m_result = result;
            m_rc = rc;
            m_state = state::done;
        }
        wake();
    }

    bool cancelled() {
        std::lock_guard<std::mutex> lock(m_mtx);
        return m_cancel;
    }
    void pause(uint32_t us) {
        std::unique_lock<std::mutex> lock(m_mtx);
        m_cv.wait_for(lock, std::chrono::microseconds(us), [this] { return m_cancel; });
    }

    std::shared_ptr<card_driver> m_driver;
    std::thread m_thread;  // the test; joined before the next test and at release
    std::mutex m_mtx;      // guards everything below
    std::condition_variable m_cv;
    state m_state = state::idle;
    bool m_cancel = false;
    int m_rc = 0;
    p2p_bwt_result_t m_result{};
};

}  // namespace

std::shared_ptr<card_driver> install_card(dev::server& srv, card_config cfg, int* error) {
    ns_id ns;
    int rc = cfg.mem ? mount_namespace_of(cfg.ns_holder, ns) : -EINVAL;
    std::shared_ptr<card_driver> d;
    if (rc == 0) {
        d = std::make_shared<card_driver>(std::move(cfg), ns);
        rc = d->start();
    }
    if (rc == 0) {
        dev::node n;
        n.path = P2P_DEV_PATH;
        std::weak_ptr<card_driver> weak = d;
        n.open = [weak](dev::caller& who, int, std::unique_ptr<dev::file>& out) {
            auto live = weak.lock();
            if (!live)
                return -ENODEV;
            if (!live->may_open(who.pid())) {
                QUIL_EMU_LOG(warn, tag, "card {}: open by pid {} refused: not a process of the card", live->card(),
                             who.pid());
                return -EACCES;
            }
            out = std::make_unique<card_file>(live);
            return 0;
        };
        n.control = [weak](const std::string& key, const std::string& value) {
            auto live = weak.lock();
            return live ? live->control(key, value) : std::string("error: stopped");
        };
        rc = srv.add(std::move(n));
    }
    if (error)
        *error = rc;
    return rc == 0 ? d : nullptr;
}

void reset(card_driver& d) { d.reset(); }
void stop(card_driver& d) { d.stop(); }

}  // namespace quil::emu::p2p
