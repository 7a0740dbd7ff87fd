// Message layer: raw port messages and the 17-byte control messages.

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "env_setting.hpp"
#include "pcie.hpp"
#include "pcie_log.hpp"
#include "zv_pcie.h"

const char* pcie_msg_name(uint8_t type) {
    static const char* const names[] = {
        "HANDSHAKE_SYNC", "HANDSHAKE_SYNC_ACK", "HANDSHAKE_DONE", "TRANSFER_REQUEST", "DMA_REQUEST_MEM",
        "DMA_DATA_READY", "DMA_TASK_DONE",      "DMA_READ_DONE",  "DMA_SGLIST_INFO",  "DMA_LINKED_LIST",
    };
    return type < sizeof names / sizeof names[0] ? names[type] : "UNKNOWN";
}

void pcie::set_link_down() { m_link_down = true; }

size_t pcie::send_msg(int32_t port, const void* data, size_t size) {
    if (size > UINT32_MAX) {
        PCIE_ERR("[{}-{}] message size {} is invalid", m_target.load(), port, size);
        return 0;
    }
    const uint32_t n = static_cast<uint32_t>(size);
    return send_msgs(port, &data, &n, 1) ? size : 0;
}

void pcie::cork() {
    m_corked = true;
    m_held = 0;
    m_held_bytes = 0;
}

bool pcie::uncork() {
    const bool ok = flush_held();
    m_corked = false;
    return ok;
}

bool pcie::hold(const void* const* data, const uint32_t* size, uint32_t count) {
    size_t bytes = 0;
    for (uint32_t i = 0; i < count; ++i)
        bytes += size[i];
    // what the platform takes in one batch: the messages after the first, 4 bytes each besides
    size_t rest = m_held_bytes + bytes + 4 * (m_held + count) - (m_held ? m_held_size[0] : size[0]);
    if (m_held + count > held_max || m_held_bytes + bytes > sizeof m_held_data || rest > ZV_PCIE_BATCH_MAX_SIZE) {
        if (!flush_held())
            return false;
        rest = bytes + 4 * count - size[0];
        if (count > held_max || bytes > sizeof m_held_data || rest > ZV_PCIE_BATCH_MAX_SIZE) {
            m_corked = false;  // too large to hold: written at once
            const bool ok = send_msgs(m_ports[0], data, size, count);
            m_corked = true;
            return ok;
        }
    }
    for (uint32_t i = 0; i < count; ++i) {
        std::memcpy(m_held_data + m_held_bytes, data[i], size[i]);
        m_held_bytes += size[i];
        m_held_size[m_held++] = size[i];
    }
    return true;
}

bool pcie::flush_held() {
    if (m_held == 0)
        return true;
    const void* parts[held_max];
    size_t at = 0;
    for (uint32_t i = 0; i < m_held; ++i) {
        parts[i] = m_held_data + at;
        at += m_held_size[i];
    }
    const uint32_t count = m_held;
    m_held = 0;
    m_held_bytes = 0;
    m_corked = false;
    const bool ok = send_msgs(m_ports[0], parts, m_held_size, count);
    m_corked = true;
    return ok;
}

bool pcie::send_msgs(int32_t port, const void* const* data, const uint32_t* size, uint32_t count) {
    const int32_t target = m_target;
    if (target < 0 || port < 0)
        return false;
    if (port == m_ports[0] && m_corked.load(std::memory_order_relaxed))
        return hold(data, size, count);
    const int32_t rc = count == 1 ? ZV_PCIe_WriteMsg(target, port, data[0], size[0])
                                  : ZV_PCIe_WriteMsgs(target, port, data, size, count);
    if (rc == ZV_PCIE_ERR_HANGUP || rc == ZV_PCIE_ERR_INVALID) {
        // a writer that meets the hang-up first takes the link down for every other thread
        if (!m_link_down.exchange(true))
            PCIE_INFO("[{}-{}] write {}", target, port, rc == ZV_PCIE_ERR_HANGUP ? "hung up" : "nval");
        return false;
    }
    if (rc < 0) {
        if (!m_link_down) {
            size_t total = 0;
            for (uint32_t i = 0; i < count; ++i)
                total += size[i];
            PCIE_ERR("[{}-{}] ZV_PCIe_WriteMsg(len {}) fail, ret = {}", target, port, total, rc);
        }
        return false;
    }
    return true;
}

int64_t pcie::due_spin_us() {
    static const int64_t us = [] {
        constexpr long fallback = 50;
        bool refused = false;
        const long n = quil::env_setting("QUIL_PCIE_SPIN_US", 0, 10000, fallback, &refused);
        if (refused)
            PCIE_LOG(spdlog::level::warn, "QUIL_PCIE_SPIN_US={} is not a number of microseconds from 0 to 10000: {} us",
                     std::getenv("QUIL_PCIE_SPIN_US"), fallback);
        return static_cast<int64_t>(n);
    }();
    return us;
}

namespace {

// A real-time thread (a listener) spins as an ordinary thread: at real-time priority its yield
// would let no ordinary thread of its CPU run, and that thread may be the very peer it waits for
// (a caller that would send the next request), which would then wait out the whole spin. It
// takes its own scheduling back as soon as the spin ends.
class ordinary_while_spinning {
public:
    ordinary_while_spinning() {
        if (pthread_getschedparam(pthread_self(), &m_policy, &m_param) != 0 ||
            (m_policy != SCHED_FIFO && m_policy != SCHED_RR))
            return;
        const sched_param plain{};
        m_changed = pthread_setschedparam(pthread_self(), SCHED_OTHER, &plain) == 0;
    }
    ~ordinary_while_spinning() {
        if (m_changed && pthread_setschedparam(pthread_self(), m_policy, &m_param) != 0)
            PCIE_ERR("real-time scheduling not taken back after a spin");
    }
    ordinary_while_spinning(const ordinary_while_spinning&) = delete;
    ordinary_while_spinning& operator=(const ordinary_while_spinning&) = delete;

private:
    int m_policy = SCHED_OTHER;
    sched_param m_param{};
    bool m_changed = false;
};

// How long a read of the rest of a package polls the port at the thread's own scheduling before
// it spins as an ordinary thread: its sender writes it right after the part read, so it is mostly
// there within this, and then costs no change of scheduling. (Not for other due reads: their
// message comes a round trip of the peer later, and a real-time thread that polls that long keeps
// a peer sharing its CPU from running.)
constexpr auto first_poll = std::chrono::microseconds(5);
// The same for the next package while packages flow.
constexpr auto next_poll = std::chrono::microseconds(10);

// A read that a due message ends soon: the port is watched (one non-blocking read a turn) for
// pcie::due_spin_us() before the read that sleeps; its first `poll` without yielding.
int32_t read_due(int32_t target, int32_t port, void* buffer, uint32_t capacity, int32_t timeout_ms,
                 std::chrono::microseconds poll) {
    int32_t rc = ZV_PCIe_ReadMsg(target, port, buffer, capacity, 0);
    if (rc != 0)
        return rc;
    const auto start = std::chrono::steady_clock::now();
    const auto until = start + std::chrono::microseconds(pcie::due_spin_us());
    if (poll.count() > 0) {
        const auto polled = std::min(until, start + poll);
        do {
            rc = ZV_PCIe_ReadMsg(target, port, buffer, capacity, 0);
            if (rc != 0)
                return rc;
        } while (std::chrono::steady_clock::now() < polled);
    }
    if (std::chrono::steady_clock::now() < until) {
        const ordinary_while_spinning spin;
        do {
            sched_yield();  // a peer that shares this CPU gets to answer
            rc = ZV_PCIe_ReadMsg(target, port, buffer, capacity, 0);
        } while (rc == 0 && std::chrono::steady_clock::now() < until);
    }
    return rc != 0 ? rc : ZV_PCIe_ReadMsg(target, port, buffer, capacity, timeout_ms);
}

}  // namespace

size_t pcie::recv_msg(int32_t port, void* buffer, size_t capacity, int32_t timeout_ms, read_wait due) {
    return read_msg(port, buffer, capacity, timeout_ms, due, false);
}

size_t pcie::recv_rest(int32_t port, void* buffer, size_t capacity, int32_t timeout_ms) {
    return read_msg(port, buffer, capacity, timeout_ms, wait_due, true);
}

size_t pcie::read_msg(int32_t port, void* buffer, size_t capacity, int32_t timeout_ms, read_wait due, bool rest) {
    if (m_link_down)
        return 0;
    // a corked sender's held messages go out before it waits for their answer
    if (port == m_ports[0] && m_corked.load(std::memory_order_relaxed) && !flush_held())
        return 0;
    const int32_t target = m_target;
    const uint32_t cap = capacity > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(capacity);
    const bool spin = due != wait_idle && timeout_ms != 0 && due_spin_us() > 0;
    const auto poll = rest ? first_poll : due == wait_next ? next_poll : std::chrono::microseconds(0);
    const int32_t rc = spin ? read_due(target, port, buffer, cap, timeout_ms, poll)
                            : ZV_PCIe_ReadMsg(target, port, buffer, cap, timeout_ms);
    if (rc >= 0)
        return static_cast<size_t>(rc);
    if (rc == ZV_PCIE_ERR_HANGUP) {
        set_link_down();
        PCIE_INFO("poll hung up");
        return 0;
    }
    if (rc == ZV_PCIE_ERR_INVALID) {
        set_link_down();
        PCIE_INFO("poll nval");
        return 0;
    }
    if (!m_link_down)
        PCIE_ERR("[{}-{}] ZV_PCIe_ReadMsg(len {} timeout {}) fail, size = {}", target, port, capacity, timeout_ms, rc);
    return 0;
}

bool pcie::send_msg(int32_t port, const pcie_msg& msg) {
    const size_t n = send_msg(port, &msg, sizeof msg);
    if (n != sizeof msg) {
        PCIE_ERR("[{}-{}] send msg {} fail, send size = {}", m_target.load(), port, pcie_msg_name(msg.type), n);
        return false;
    }
    return true;
}

bool pcie::send_ctrl(int32_t port, uint8_t type, uint32_t a, uint32_t b) {
    pcie_msg msg;
    std::memset(&msg, 0, sizeof msg);
    msg.type = type;
    msg.transfer.id = a;  // the first u32 field of every type that carries one
    msg.transfer.size = b;
    return send_msg(port, msg);
}

bool pcie::recv_msg(int32_t port, pcie_msg& msg, int32_t timeout_ms, read_wait due) {
    std::memset(&msg, 0, sizeof msg);
    msg.type = 0xff;  // an empty read names no type
    const size_t n = recv_msg(port, &msg, sizeof msg, timeout_ms, due);
    if (n != sizeof msg) {
        if (!m_link_down)
            PCIE_ERR("[{}-{}] recv msg {} fail, recv size = {}", m_target.load(), port, pcie_msg_name(msg.type), n);
        return false;
    }
    return true;
}

template <typename F>
bool pcie::recv_typed(int32_t port, uint8_t expected, pcie_msg& msg, int32_t timeout_ms, F&& take, read_wait due) {
    if (!recv_msg(port, msg, timeout_ms, due)) {
        take(nullptr);
        return false;
    }
    if (msg.type != expected) {
        take(nullptr);
        PCIE_ERR("[{}-{}] recv msg {} is not {}", m_target.load(), port, pcie_msg_name(msg.type),
                 pcie_msg_name(expected));
        return false;
    }
    take(&msg);
    return true;
}

bool pcie::recv_handshake_sync_msg(int32_t port, uint32_t& seq, int32_t timeout_ms) {
    pcie_msg m;
    return recv_typed(port, HANDSHAKE_SYNC, m, timeout_ms, [&](const pcie_msg* p) { seq = p ? p->handshake.seq : 0; });
}

bool pcie::recv_handshake_sync_ack_msg(int32_t port, uint32_t& seq, int32_t timeout_ms) {
    pcie_msg m;
    return recv_typed(port, HANDSHAKE_SYNC_ACK, m, timeout_ms,
                      [&](const pcie_msg* p) { seq = p ? p->handshake.seq : 0; });
}

bool pcie::recv_handshake_done_msg(int32_t port, uint32_t& seq, int32_t timeout_ms) {
    pcie_msg m;
    return recv_typed(port, HANDSHAKE_DONE, m, timeout_ms, [&](const pcie_msg* p) { seq = p ? p->handshake.seq : 0; });
}

bool pcie::recv_transfer_request_msg(int32_t port, uint32_t& id, uint32_t& size, int32_t timeout_ms, read_wait due) {
    pcie_msg m;
    return recv_typed(
        port, TRANSFER_REQUEST, m, timeout_ms,
        [&](const pcie_msg* p) {
            id = p ? p->transfer.id : 0;
            size = p ? p->transfer.size : 0;
        },
        due);
}

bool pcie::recv_dma_request_mem_msg(int32_t port, uint64_t& phy, uint32_t& size, int32_t timeout_ms) {
    pcie_msg m;
    return recv_typed(port, DMA_REQUEST_MEM, m, timeout_ms, [&](const pcie_msg* p) {
        phy = p ? p->mem.phy : 0;
        size = p ? p->mem.size : 0;
    });
}

bool pcie::recv_dma_data_ready_msg(int32_t port, uint64_t& phy, uint32_t& size, int32_t timeout_ms) {
    pcie_msg m;
    return recv_typed(port, DMA_DATA_READY, m, timeout_ms, [&](const pcie_msg* p) {
        phy = p ? p->mem.phy : 0;
        size = p ? p->mem.size : 0;
    });
}

bool pcie::recv_dma_task_done_msg(int32_t port, uint32_t& size, int32_t timeout_ms) {
    pcie_msg m;
    return recv_typed(port, DMA_TASK_DONE, m, timeout_ms, [&](const pcie_msg* p) { size = p ? p->done.size : 0; });
}

bool pcie::recv_dma_read_done_msg(int32_t port, uint32_t& size, int32_t timeout_ms) {
    pcie_msg m;
    return recv_typed(port, DMA_READ_DONE, m, timeout_ms, [&](const pcie_msg* p) { size = p ? p->done.size : 0; });
}
