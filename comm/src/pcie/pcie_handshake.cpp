// Three-way handshake: the host sends SYNC(seq), the card answers SYNC_ACK(seq + 1), the host
// confirms with DONE(seq + 2).

#include <chrono>
#include <random>
#include <thread>

#include "pcie.hpp"
#include "pcie_log.hpp"

namespace {

using steady = std::chrono::steady_clock;

constexpr int32_t host_attempt_ms = 200;
constexpr int32_t card_sync_wait_ms = 1000;
constexpr int32_t card_done_wait_ms = 200;

// Bounds of one handshake call; a negative time-out has none.
struct handshake_clock {
    steady::time_point start = steady::now();
    int32_t timeout_ms;

    bool expired() const {
        return timeout_ms >= 0 && steady::now() - start >= std::chrono::milliseconds(timeout_ms);
    }
    // An attempt that failed early (a dead port answers at once) still takes its slot, so the
    // retry loop never spins.
    void pace(steady::time_point attempt, int32_t slot_ms) const {
        auto until = attempt + std::chrono::milliseconds(slot_ms);
        if (timeout_ms >= 0)
            until = std::min(until, start + std::chrono::milliseconds(timeout_ms));
        std::this_thread::sleep_until(until);
    }
};

int32_t remaining_ms(steady::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady::now()).count();
    return left > 0 ? static_cast<int32_t>(left) : 0;
}

}  // namespace

bool pcie::handshake_with_ep(int32_t timeout_ms) {
    uint32_t seq;
    {
        std::random_device rd;
        std::mt19937 gen(rd());
        seq = std::uniform_int_distribution<uint32_t>(1, 0xffffff)(gen);
    }
    const handshake_clock clock{steady::now(), timeout_ms};
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const int32_t tx = m_ports[0], rx = m_ports[1];
    for (;;) {
        const auto attempt = steady::now();
        if (clock.expired()) {
            PCIE_ERR("handshake to {} timeout", m_target.load());
            return false;
        }
        if (!send_ctrl(tx, HANDSHAKE_SYNC, seq)) {
            clock.pace(attempt, host_attempt_ms);
            continue;
        }
        PCIE_INFO("handshake to {}: send sync, seq {}", m_target.load(), seq);
        uint32_t ack = 0;
        if (!recv_handshake_sync_ack_msg(rx, ack, host_attempt_ms)) {
            clock.pace(attempt, host_attempt_ms);
            continue;
        }
        PCIE_INFO("handshake to {}: recv ack0, seq {}", m_target.load(), ack);
        if (ack != seq + 1) {
            PCIE_ERR("handshake to {}: recv ack0 seq {} is unexpected {}", m_target.load(), ack, seq + 1);
            clock.pace(attempt, host_attempt_ms);
            continue;
        }
        if (!send_ctrl(tx, HANDSHAKE_DONE, seq + 2)) {
            clock.pace(attempt, host_attempt_ms);
            continue;
        }
        PCIE_INFO("handshake to {}: send done, seq {}", m_target.load(), seq + 2);
        return true;
    }
}

bool pcie::handshake_with_rc(int32_t timeout_ms) {
    const handshake_clock clock{steady::now(), timeout_ms};
    const int32_t tx = m_ports[0], rx = m_ports[1];
    // The SYNC answered last. A host held off the CPU may send its DONE after our wait for it
    // ended: it still completes the handshake, else the host would think the link up while we
    // waited for a SYNC it never sends again.
    bool answered = false;
    uint32_t answered_seq = 0;
    for (;;) {
        const auto attempt = steady::now();
        if (clock.expired()) {
            PCIE_ERR("handshake to {} timeout", m_target.load());
            return false;
        }
        pcie_msg sync;
        if (!recv_msg(rx, sync, card_sync_wait_ms)) {
            clock.pace(attempt, card_sync_wait_ms);
            continue;
        }
        const uint32_t seq = sync.handshake.seq;  // a copy: the message is packed
        if (answered && sync.type == HANDSHAKE_DONE && seq == answered_seq + 2) {
            PCIE_INFO("handshake to {}: recv done late, seq {}", m_target.load(), seq);
            return true;
        }
        if (sync.type != HANDSHAKE_SYNC) {
            PCIE_ERR("[{}-{}] recv msg {} is not {}", m_target.load(), rx, pcie_msg_name(sync.type),
                     pcie_msg_name(HANDSHAKE_SYNC));
            clock.pace(attempt, card_sync_wait_ms);
            continue;
        }
        PCIE_INFO("handshake to {}: recv sync, seq {}", m_target.load(), seq);
        if (!send_ctrl(tx, HANDSHAKE_SYNC_ACK, seq + 1)) {
            clock.pace(attempt, card_sync_wait_ms);
            continue;
        }
        PCIE_INFO("handshake to {}: send ack0, seq {}", m_target.load(), seq + 1);
        answered = true;
        answered_seq = seq;
        // The host repeats SYNC about every 200 ms until it hears from us: a repeat of this
        // handshake's SYNC is skipped, not answered, so no stale acknowledgement is left on the
        // host's port.
        const auto done_deadline = steady::now() + std::chrono::milliseconds(card_done_wait_ms);
        pcie_msg msg;
        bool got_done = false;
        while (recv_msg(rx, msg, remaining_ms(done_deadline))) {
            if (msg.type == HANDSHAKE_SYNC && msg.handshake.seq == seq && steady::now() < done_deadline)
                continue;
            if (msg.type != HANDSHAKE_DONE)
                PCIE_ERR("[{}-{}] recv msg {} is not {}", m_target.load(), rx, pcie_msg_name(msg.type),
                         pcie_msg_name(HANDSHAKE_DONE));
            else
                got_done = true;
            break;
        }
        if (!got_done) {
            clock.pace(attempt, card_done_wait_ms);
            continue;
        }
        const uint32_t done = msg.handshake.seq;
        PCIE_INFO("handshake to {}: recv done, seq {}", m_target.load(), done);
        if (done == seq + 2)
            return true;
        PCIE_ERR("handshake to {}: recv done seq {} is unexpected {}", m_target.load(), done, seq + 2);
        return false;
    }
}
