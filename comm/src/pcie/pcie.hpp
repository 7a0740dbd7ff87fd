#pragma once

#include <pthread.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "base.hpp"
#include "copy_worker.hpp"
#include "dma_buffer.hpp"
#include "pcie_wire.hpp"

// A reader-writer lock that prefers its exclusive holders: shared holders that keep coming do not
// keep an exclusive one waiting.
class transfer_lock {
public:
    transfer_lock();
    ~transfer_lock();
    transfer_lock(const transfer_lock&) = delete;
    transfer_lock& operator=(const transfer_lock&) = delete;
    void lock();
    bool try_lock();
    void unlock();
    void lock_shared();
    void unlock_shared();

private:
    pthread_rwlock_t m_lock;
};

// Receive buffers of pcie::plain_capacity bytes for the packages in flight, in one block made on
// first use: taking and giving back one allocates nothing. When all are out, `take` gives null
// and the caller allocates; `owns` tells a buffer of the block from such a one.
class small_buffers {
public:
    static constexpr uint32_t count = 128;
    static constexpr uint32_t size = 1024;

    small_buffers() = default;
    ~small_buffers();
    small_buffers(const small_buffers&) = delete;
    small_buffers& operator=(const small_buffers&) = delete;
    void* take();
    bool owns(const void* p) const;
    void give(void* p);

private:
    std::mutex m_mtx;  // guards m_free and the making of m_block
    std::unique_ptr<uint8_t[]> m_block;
    std::atomic<uint8_t*> m_begin{nullptr};
    uint32_t m_free[count] = {};
    uint32_t m_free_count = 0;
};

// Carries the payload of one package id in place of the transport.
class handler {
public:
    virtual ~handler() = default;
    virtual size_t send(const void* data, size_t size, int32_t timeout_ms) = 0;
    virtual size_t recv(void** buffer, int32_t timeout_ms) = 0;
};

// The PCIe transport over four message ports and the card's DMA engine. Host and card run the
// same class; m_target tells them apart (the card's device id on the host, 0 on the card).
//
// Port roles (m_ports index): 0 transfer send, 1 transfer receive, 2 plain send, 3 plain receive.
//
// Locks:
//  - m_send_mutex: one outgoing transfer (announcement, payload, DMA pacing on m_ports[0]);
//    guards m_tx_buffer and the use of m_send_handlers. A small transfer (its announcement and
//    payload written at once, so no other message comes between them) holds it shared: such
//    transfers go side by side, never beside a DMA or handler transfer.
//  - m_recv_mutex: one incoming transfer on m_ports[1]; guards m_rx_buffer, m_copier and
//    m_recv_handlers.
//  Order: m_send_mutex before m_recv_mutex (close takes both).
//
// Link down: a hang-up or a released port seen by any read or write sets m_link_down; from then
// on every send and recv of the open link returns 0 at once, on every thread, until close.
class pcie : public base {
public:
    static constexpr uint32_t dma_buf_default = 0x400000;
    static constexpr uint32_t dma_buf_min = 0x100000;
    static constexpr uint32_t max_msg_payload = 1023;  // larger transfers go by DMA
    static constexpr uint32_t plain_capacity = 1024;
    static constexpr uint32_t max_transfer_default = 0x10000000;  // 256 MiB
    static constexpr int32_t handshake_timeout_ms = 5000;

    pcie();
    ~pcie() override;

    bool open(const quil::comm::comm_args_t* args) override;
    void close() override;
    size_t send(const void* data, size_t size, int64_t flag, int32_t timeout_ms) override;
    size_t recv(void** buffer, int64_t flag, int32_t timeout_ms) override;
    void free(void* buffer) override;
    bool get_attr(const char* name, quil::comm::attr_value& value) override;
    // Before open (used on the card side): the copies then move nothing the check refuses.
    bool set_copy_check(quil::comm::copy_range_check check) override {
        if (m_target >= 0)
            return false;
        m_copy_check = std::move(check);
        return true;
    }

    // Message layer. `port` is a port number from m_ports. A read whose message is `due` (the
    // peer answers a message of ours, or sends the rest of a package) first watches the port for
    // due_spin_us() (50 us, or QUIL_PCIE_SPIN_US from 0 to 10000 for the process), yielding its
    // CPU, so a prompt answer costs no sleep and wake-up; a read for a new package (a listener
    // between packages, a caller's poll) waits without spinning, unless packages flow on the host
    // side (next_wait). A real-time thread spins as an ordinary one.
    static int64_t due_spin_us();
    // What a read waits for: a new package while none is expected (it sleeps at once), the peer's
    // answer or the rest of a package (due), or the next package while packages flow (due too,
    // its first microseconds polled at the reader's own scheduling: the next request of a caller
    // in a loop mostly comes within them, and then costs a listener no change of scheduling).
    enum read_wait : int { wait_idle = 0, wait_due = 1, wait_next = 2 };
    // A read for a new package spins too while packages flow: when the last package on its port
    // pair came less than busy_window_us ago (the next request of a caller in a loop comes within
    // a round trip). An idle port's reader sleeps at once.
    static constexpr int64_t busy_window_us = 1000;
    size_t send_msg(int32_t port, const void* data, size_t size);
    // `count` messages written at once: no other writer's message comes between them.
    bool send_msgs(int32_t port, const void* const* data, const uint32_t* size, uint32_t count);
    size_t recv_msg(int32_t port, void* buffer, size_t capacity, int32_t timeout_ms, read_wait due = wait_due);
    // The payload that its sender writes right after the transfer request just read: a due read
    // that polls at the thread's own scheduling for its first microseconds.
    size_t recv_rest(int32_t port, void* buffer, size_t capacity, int32_t timeout_ms);
    bool send_msg(int32_t port, const pcie_msg& msg);
    bool recv_msg(int32_t port, pcie_msg& msg, int32_t timeout_ms, read_wait due = wait_due);
    bool send_ctrl(int32_t port, uint8_t type, uint32_t a, uint32_t b = 0);
    bool recv_handshake_sync_msg(int32_t port, uint32_t& seq, int32_t timeout_ms);
    bool recv_handshake_sync_ack_msg(int32_t port, uint32_t& seq, int32_t timeout_ms);
    bool recv_handshake_done_msg(int32_t port, uint32_t& seq, int32_t timeout_ms);
    bool recv_transfer_request_msg(int32_t port, uint32_t& id, uint32_t& size, int32_t timeout_ms, read_wait due = wait_due);
    bool recv_dma_request_mem_msg(int32_t port, uint64_t& phy, uint32_t& size, int32_t timeout_ms);
    bool recv_dma_data_ready_msg(int32_t port, uint64_t& phy, uint32_t& size, int32_t timeout_ms);
    bool recv_dma_task_done_msg(int32_t port, uint32_t& size, int32_t timeout_ms);
    bool recv_dma_read_done_msg(int32_t port, uint32_t& size, int32_t timeout_ms);

    // Handshake: host (root complex) to end point, card to root complex.
    bool handshake_with_ep(int32_t timeout_ms);
    bool handshake_with_rc(int32_t timeout_ms);

    // DMA protocol. A null `data` names the physical memory of `mem` (one block).
    size_t send_data_by_dma(int32_t port, const void* data, size_t size, const dma_mem& mem, int32_t timeout_ms);
    size_t recv_data_by_dma(int32_t port, void* data, size_t size, const dma_mem& mem, int32_t timeout_ms);
    // Host payloads up to this size go to the card in one piece, their block list sent at once.
    static constexpr size_t small_to_card_max = 64 * 1024;
    // Card side: refuses such a piece, whose list the host may have sent before reading anything:
    // the card's memory is announced, the host's list read and dropped, and a zero DMA_READ_DONE
    // ends the host's side (a host that waits for the announcement first ends the same way).
    void refuse_listed_piece(int32_t port, int32_t timeout_ms);
    bool send_dma_sglist_mem_msg(int32_t port, const dma_list_msg& msg);
    // The same with a DMA_READ_DONE of `read_done` bytes after it, in one write.
    bool send_dma_sglist_mem_msg_with(int32_t port, const dma_list_msg& msg, uint32_t read_done);
    bool send_dma_linked_list_msg(int32_t port, const dma_list_msg& msg);
    bool recv_dma_sglist_mem_msg(int32_t port, dma_list_msg& msg, int32_t timeout_ms);
    bool recv_dma_linked_list_msg(int32_t port, dma_list_msg& msg, int32_t timeout_ms);

    int32_t target() const { return m_target; }
    int32_t port(int index) const { return m_ports[index]; }
    bool card_side() const { return m_target == 0; }
    bool link_down() const { return m_link_down; }
    const dma_mem& tx_mem() const { return m_tx_buffer.get(); }
    const dma_mem& rx_mem() const { return m_rx_buffer.get(); }
    // Card side: the hold under which a memory-copy frame moves [phy, phy + size) of card memory,
    // kept until the copy ends; empty when the copy is refused.
    quil::comm::copy_hold copy_allowed(uint64_t phy, uint64_t size) const {
        return m_copy_check ? m_copy_check(phy, size) : std::make_shared<int>(0);
    }

private:
    size_t read_msg(int32_t port, void* buffer, size_t capacity, int32_t timeout_ms, read_wait due, bool rest);
    template <typename F>
    bool recv_typed(int32_t port, uint8_t expected, pcie_msg& msg, int32_t timeout_ms, F&& take, read_wait due = wait_due);
    bool recv_block_list(int32_t port, uint8_t expected, dma_list_msg& msg, int32_t timeout_ms,
                         bool* refused = nullptr);
    bool send_block_list(int32_t port, const dma_list_msg& msg, const char* zero_cnt_text, const char* bad_entry_text,
                         const char* phy_text, const pcie_msg* then = nullptr);
    // Checks a block list of `n` bytes read into `msg` (its type preset to `expected`).
    bool check_block_list(int32_t port, uint8_t expected, dma_list_msg& msg, size_t n, bool* refused);
    // Reads and drops the payload message of a refused transfer, or tells a DMA sender that the
    // transfer is refused, so both ends stay at a message boundary (on the card, after taking the
    // host's block list, which the host may send before it reads anything).
    void refuse_transfer(int32_t port, uint32_t size, int32_t timeout_ms);
    size_t send_small_to_card(int32_t port, const void* data, size_t size, const dma_mem& mem, int32_t timeout_ms);
    void close_ports();
    void set_link_down();
    // A receive buffer of plain_capacity bytes, from m_small when one is free; null without memory.
    void* small_buffer();
    // Host side, for one transfer under the exclusive send lock: the messages it writes to the
    // transfer send port are held and go out in one write of the platform when it next reads
    // that port or when it ends (uncork), so that an announcement, a memory-copy frame and a
    // block list sent before any answer cost one write. False when held messages did not go out.
    void cork();
    bool uncork();
    bool flush_held();
    bool hold(const void* const* data, const uint32_t* size, uint32_t count);

    static constexpr uint32_t held_max = 4;
    std::atomic<bool> m_corked{false};  // the outbox below: used only by the sender holding m_send_mutex
    uint32_t m_held = 0;
    uint32_t m_held_size[held_max] = {};
    size_t m_held_bytes = 0;
    uint8_t m_held_data[2 * plain_capacity + 64];
    dma_buffer m_tx_buffer;
    dma_buffer m_rx_buffer;
    copy_worker m_copier;  // copies received pieces out of m_rx_buffer; used under m_recv_mutex
    int32_t m_dma_dev = -1;
    std::atomic<int32_t> m_target{-1};
    std::atomic<int32_t> m_ports[4] = {{-1}, {-1}, {-1}, {-1}};
    transfer_lock m_send_mutex;
    std::mutex m_recv_mutex;
    std::unordered_map<uint32_t, std::unique_ptr<handler>> m_send_handlers;
    std::unordered_map<uint32_t, std::unique_ptr<handler>> m_recv_handlers;
    small_buffers m_small;  // buffers of received packages of at most plain_capacity bytes
    std::atomic<bool> m_link_down{true};
    // steady-clock microseconds of the last package received on the plain [0] and transfer [1] pairs
    std::atomic<int64_t> m_last_package_us[2] = {{INT64_MIN / 2}, {INT64_MIN / 2}};
    bool flowing(int pair) const;
    // How a read for the next package on a pair waits: on the host as packages flow, on the card idle.
    read_wait next_wait(int pair) const;
    void note_package(int pair);
    uint32_t m_max_transfer = max_transfer_default;
    quil::comm::copy_range_check m_copy_check;  // set before open, then only read
};
