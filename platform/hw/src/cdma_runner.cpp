// The command-DMA engine's execution of pushed commands and the engines' pass gates.
#include "cdma_runner.hpp"

#include <pthread.h>

#include <chrono>
#include <cstring>
#include <map>

#include "zv_kernel.h"

namespace quil::hw::cdma {

namespace {

constexpr uint32_t max_descriptors = 256;  // a table longer than this ends the chain
constexpr uint32_t header_bytes = 128;
// An equal count still passes. The cap also bounds the entry area that run_list asks for to 8 MiB.
constexpr uint32_t max_entries = 1u << 20;
constexpr int gate_timeout_ms = 3000;

// A window covers phys up to, but not including, phys + size. The counter is shared so that a list
// under way can go on reading it after its gate is removed.
struct gate_entry {
    uint64_t phys, size;
    pass_gate gate;
    std::shared_ptr<std::atomic<uint64_t>> last_reset;
};
// One sequence serves all kernels. The first reset gets 1, so a last_reset of 0 means the window
// has not been reset and cuts no chain.
std::atomic<uint64_t> g_reset_seq{0};
std::mutex g_gate_mtx;  // guards g_gates
std::map<const kern::kernel*, std::vector<gate_entry>> g_gates;

}  // namespace

// Only an entry with exactly this phys is replaced; overlapping windows are kept, and lookups then
// answer the one registered first. A replaced window starts with a new reset counter at 0.
void set_gate(kern::kernel& k, uint64_t phys, uint64_t size, pass_gate gate) {
    std::lock_guard<std::mutex> lock(g_gate_mtx);
    auto& list = g_gates[&k];
    for (auto it = list.begin(); it != list.end(); ++it)
        if (it->phys == phys) {
            list.erase(it);
            break;
        }
    if (gate) list.push_back({phys, size, std::move(gate), std::make_shared<std::atomic<uint64_t>>(0)});
    if (list.empty()) g_gates.erase(&k);
}

// Answers a copy, so the caller can wait in the gate for seconds without holding g_gate_mtx, which
// note_reset and set_gate need meanwhile.
pass_gate gate_of(const kern::kernel& k, uint64_t addr) {
    std::lock_guard<std::mutex> lock(g_gate_mtx);
    auto it = g_gates.find(&k);
    if (it == g_gates.end()) return {};
    // Subtracting after the lower-bound test avoids computing phys + size, which could wrap.
    for (const auto& e : it->second)
        if (addr >= e.phys && addr - e.phys < e.size) return e.gate;
    return {};
}

// Without a gated window at phys the sequence does not move.
void note_reset(kern::kernel& k, uint64_t phys) {
    std::lock_guard<std::mutex> lock(g_gate_mtx);
    auto it = g_gates.find(&k);
    if (it == g_gates.end()) return;
    for (const auto& e : it->second)
        if (phys >= e.phys && phys - e.phys < e.size) e.last_reset->store(++g_reset_seq);
}

uint64_t reset_sequence() { return g_reset_seq.load(); }

std::shared_ptr<const std::atomic<uint64_t>> resets_of(const kern::kernel& k, uint64_t addr) {
    std::lock_guard<std::mutex> lock(g_gate_mtx);
    auto it = g_gates.find(&k);
    if (it == g_gates.end()) return {};
    for (const auto& e : it->second)
        if (addr >= e.phys && addr - e.phys < e.size) return e.last_reset;
    return {};
}

chain_runner::chain_runner(kern::kernel& k, uint32_t depth) : m_k(&k), m_mem(k.card_memory()), m_depth(depth) {
    // Started in the body, when the members the worker uses at once are initialised.
    m_worker = std::thread([this] { work(); });
}

chain_runner::~chain_runner() {
    {
        std::lock_guard<std::mutex> lock(m_mtx);
        m_stopping = true;
        ++m_epoch;
    }
    m_cv.notify_all();
    // A gate wait in progress is not interrupted by the notify, so the join can last until that
    // gate answers.
    if (m_worker.joinable()) m_worker.join();
}

void chain_runner::pushed(uint32_t cmd_word, uint64_t table_phys) {
    std::lock_guard<std::mutex> lock(m_mtx);
    if (m_pushed.size() >= m_depth) return;  // the queue is full: the engine drops it
    // The index sits above the low 7 bits: a command word of 0x800 gives index 16.
    m_pushed.push_back({cmd_word >> 7, table_phys});
}

// Moves the oldest pushed command with this index to the worker's queue. The others stay pushed,
// where a running chain can still find them by index; an unknown index is ignored and counts no
// fault.
void chain_runner::requested(uint32_t index) {
    std::lock_guard<std::mutex> lock(m_mtx);
    for (auto it = m_pushed.begin(); it != m_pushed.end(); ++it)
        if (it->index == index) {
            m_requested.push_back(*it);
            // Taken at the request, not at the push, so resets between the two do not cut the
            // chain.
            m_requested.back().since = reset_sequence();
            m_pushed.erase(it);
            m_cv.notify_all();
            return;
        }
}

void chain_runner::cleared() {
    std::lock_guard<std::mutex> lock(m_mtx);
    m_pushed.clear();
    m_requested.clear();
    // The requests already taken by the worker are no longer in the queues; the new epoch is what
    // ends them.
    ++m_epoch;
    m_cv.notify_all();
}

// Only keeps the worker from taking the next request; a chain already running goes on.
void chain_runner::set_stall(bool on) {
    std::lock_guard<std::mutex> lock(m_mtx);
    m_stall = on;
    m_cv.notify_all();
}

void chain_runner::set_hold(bool on) {
    std::lock_guard<std::mutex> lock(m_mtx);
    m_hold = on;
    m_cv.notify_all();
}

void chain_runner::set_delay_us(long long us) {
    std::lock_guard<std::mutex> lock(m_mtx);
    m_delay_us = us < 0 ? 0 : us;
    m_cv.notify_all();
}

void chain_runner::reset_switches() {
    std::lock_guard<std::mutex> lock(m_mtx);
    m_stall = false;
    m_hold = false;
    m_delay_us = 0;
    m_cv.notify_all();
}

std::string chain_runner::figures() const {
    std::lock_guard<std::mutex> lock(m_mtx);
    return "lists=" + std::to_string(m_lists) + " chains=" + std::to_string(m_chains) +
           " faults=" + std::to_string(m_faults) + " waiting=" + std::to_string(m_requested.size()) +
           " holding=" + std::to_string(m_holding) + " cut=" + std::to_string(m_cut);
}

uint8_t* chain_runner::mem(uint64_t addr, uint64_t len) const {
    if (!m_mem || !m_mem->contains(addr, len)) return nullptr;
    uint8_t* base = m_mem->base();
    return base ? base + addr : nullptr;
}

bool chain_runner::cancelled(uint64_t epoch) const { return m_stopping || epoch != m_epoch; }

void chain_runner::work() {
    pthread_setname_np(pthread_self(), "hw-cdma");
    std::unique_lock<std::mutex> lock(m_mtx);
    for (;;) {
        m_cv.wait(lock, [this] { return m_stopping || (!m_stall && !m_requested.empty()); });
        if (m_stopping) return;
        command c = m_requested.front();
        m_requested.pop_front();
        // Read under the same lock as the pop: a clear either finds the request still queued or
        // changes the epoch after this copy.
        const uint64_t epoch = m_epoch;
        ++m_chains;
        lock.unlock();
        // The chain: the command, then each command its passes name.
        for (int hop = 0; hop < 64; ++hop) {
            int next = run_command(c, epoch);
            if (next < 0 || cancelled(epoch)) break;
            lock.lock();
            bool found = false;
            for (auto it = m_pushed.begin(); it != m_pushed.end(); ++it)
                if (it->index == static_cast<uint32_t>(next)) {
                    // The follower was never requested itself, so it inherits the request's
                    // sequence; a reset since then ends the whole chain, not just its first
                    // command.
                    const uint64_t since = c.since;
                    c = *it;
                    c.since = since;
                    m_pushed.erase(it);
                    found = true;
                    break;
                }
            if (!found) ++m_faults;  // a pass asked for a chain nobody pushed
            lock.unlock();
            if (!found) break;
        }
        lock.lock();
    }
}

// Answers the index of the following command, or a negative value when the chain ends here.
int chain_runner::run_command(const command& c, uint64_t epoch) {
    int next = -1;
    for (uint32_t d = 0; d < max_descriptors; ++d) {
        if (cancelled(epoch)) return -1;
        const uint8_t* desc = mem(c.table + 16ull * d, 16);
        uint64_t word = 0;
        if (desc) std::memcpy(&word, desc, sizeof(word));
        if (!desc || !(word & 1u)) {
            std::lock_guard<std::mutex> lock(m_mtx);
            ++m_faults;  // a table outside card memory or a chain without its last descriptor
            return -1;
        }
        // The shift by 31 drops the flag bits: for a list at 0x12340 the field holds 0x1234, and
        // the shift by 4 restores the address.
        const uint64_t list = (word >> 31) << 4;
        const bool last = (word >> 30) & 1u;
        long long delay = 0;
        {
            std::lock_guard<std::mutex> lock(m_mtx);
            delay = m_delay_us;
        }
        // Slept without the lock, so pushes and clears go on; run_list checks for a clear before
        // its first write.
        if (delay > 0) std::this_thread::sleep_for(std::chrono::microseconds(delay));
        uint64_t last_addr = 0;
        const list_end end = run_list(list, last_addr, epoch, c.since);
        if (end != list_end::done) {
            std::lock_guard<std::mutex> lock(m_mtx);
            ++(end == list_end::cut ? m_cut : m_faults);
            return -1;
        }
        {
            std::lock_guard<std::mutex> lock(m_mtx);
            ++m_lists;
        }
        // Each list overwrites the answer, so only the gate after the last descriptor's list names
        // the follower.
        next = -1;
        if (pass_gate gate = gate_of(*m_k, last_addr)) {
            next = gate(gate_timeout_ms);
            if (next == pass_aborted) return -1;
        }
        if (last) return next;
    }
    std::lock_guard<std::mutex> lock(m_mtx);
    ++m_faults;
    return -1;
}

// Writes one list to the bus: fault when it or a target lies outside card memory, cut when a
// clear or a reset of the engine it feeds (since the chain was requested) stops it first.
chain_runner::list_end chain_runner::run_list(uint64_t list, uint64_t& last_addr, uint64_t epoch, uint64_t since) {
    const uint8_t* head = mem(list, header_bytes);
    if (!head) return list_end::fault;
    uint32_t count = 0;
    std::memcpy(&count, head, sizeof(count));
    if (count > max_entries) return list_end::fault;
    // An empty list still asks for one byte, so the range checked is never of zero length.
    const uint8_t* entries = mem(list + header_bytes, 8ull * count + (count ? 0 : 1));
    if (!entries) return list_end::fault;
    std::shared_ptr<const std::atomic<uint64_t>> resets;  // of the engine the list feeds
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t e[2];
        std::memcpy(e, entries + 8ull * i, sizeof(e));
        uint8_t* target = mem(e[1], 4);
        // Checked entry by entry, so the writes before a bad entry have already reached the bus.
        if (!target || (e[1] & 3u)) return list_end::fault;
        if (i == 0) resets = resets_of(*m_k, e[1]);
        // Strictly greater: with since at 5, a window last reset at 5 is still written, and its
        // next reset, at 6 or more, cuts the list.
        if (cancelled(epoch) || (resets && resets->load() > since)) return list_end::cut;
        // The first entry is already written when the list holds, so a list of one entry never
        // waits here.
        if (i == 1) {
            // the hold switch: the list waits here; a clear or the engine's reset ends it
            std::unique_lock<std::mutex> lock(m_mtx);
            if (m_hold) {
                ++m_holding;
                while (m_hold && !cancelled(epoch) && !(resets && resets->load() > since))
                    m_cv.wait_for(lock, std::chrono::milliseconds(1));  // a reset does not notify
                --m_holding;
            }
            lock.unlock();
            if (cancelled(epoch) || (resets && resets->load() > since)) return list_end::cut;
        }
        // Done without m_mtx, because a register hook reached by this write may call back into the
        // runner.
        zv_reg_write32(e[0], target);
        last_addr = e[1];
    }
    return list_end::done;
}

}  // namespace quil::hw::cdma
