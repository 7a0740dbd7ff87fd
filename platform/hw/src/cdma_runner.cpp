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
constexpr uint32_t max_entries = 1u << 20;
constexpr int gate_timeout_ms = 3000;

struct gate_entry {
    uint64_t phys, size;
    pass_gate gate;
};
std::mutex g_gate_mtx;  // guards g_gates
std::map<const kern::kernel*, std::vector<gate_entry>> g_gates;

}  // namespace

void set_gate(kern::kernel& k, uint64_t phys, uint64_t size, pass_gate gate) {
    std::lock_guard<std::mutex> lock(g_gate_mtx);
    auto& list = g_gates[&k];
    for (auto it = list.begin(); it != list.end(); ++it)
        if (it->phys == phys) {
            list.erase(it);
            break;
        }
    if (gate) list.push_back({phys, size, std::move(gate)});
    if (list.empty()) g_gates.erase(&k);
}

pass_gate gate_of(const kern::kernel& k, uint64_t addr) {
    std::lock_guard<std::mutex> lock(g_gate_mtx);
    auto it = g_gates.find(&k);
    if (it == g_gates.end()) return {};
    for (const auto& e : it->second)
        if (addr >= e.phys && addr - e.phys < e.size) return e.gate;
    return {};
}

chain_runner::chain_runner(kern::kernel& k, uint32_t depth) : m_k(&k), m_mem(k.card_memory()), m_depth(depth) {
    m_worker = std::thread([this] { work(); });
}

chain_runner::~chain_runner() {
    {
        std::lock_guard<std::mutex> lock(m_mtx);
        m_stopping = true;
        ++m_epoch;
    }
    m_cv.notify_all();
    if (m_worker.joinable()) m_worker.join();
}

void chain_runner::pushed(uint32_t cmd_word, uint64_t table_phys) {
    std::lock_guard<std::mutex> lock(m_mtx);
    if (m_pushed.size() >= m_depth) return;  // the queue is full: the engine drops it
    m_pushed.push_back({cmd_word >> 7, table_phys});
}

void chain_runner::requested(uint32_t index) {
    std::lock_guard<std::mutex> lock(m_mtx);
    for (auto it = m_pushed.begin(); it != m_pushed.end(); ++it)
        if (it->index == index) {
            m_requested.push_back(*it);
            m_pushed.erase(it);
            m_cv.notify_all();
            return;
        }
}

void chain_runner::cleared() {
    std::lock_guard<std::mutex> lock(m_mtx);
    m_pushed.clear();
    m_requested.clear();
    ++m_epoch;
    m_cv.notify_all();
}

void chain_runner::set_stall(bool on) {
    std::lock_guard<std::mutex> lock(m_mtx);
    m_stall = on;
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
    m_delay_us = 0;
    m_cv.notify_all();
}

std::string chain_runner::figures() const {
    std::lock_guard<std::mutex> lock(m_mtx);
    return "lists=" + std::to_string(m_lists) + " chains=" + std::to_string(m_chains) +
           " faults=" + std::to_string(m_faults) + " waiting=" + std::to_string(m_requested.size());
}

uint8_t* chain_runner::mem(uint64_t addr, uint64_t len) const {
    if (!m_mem || !m_mem->contains(addr, len)) return nullptr;
    uint8_t* base = m_mem->base();
    return base ? base + addr : nullptr;
}

bool chain_runner::cancelled(uint64_t epoch) const {
    std::lock_guard<std::mutex> lock(m_mtx);
    return m_stopping || epoch != m_epoch;
}

void chain_runner::work() {
    pthread_setname_np(pthread_self(), "hw-cdma");
    std::unique_lock<std::mutex> lock(m_mtx);
    for (;;) {
        m_cv.wait(lock, [this] { return m_stopping || (!m_stall && !m_requested.empty()); });
        if (m_stopping) return;
        command c = m_requested.front();
        m_requested.pop_front();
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
                    c = *it;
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
        const uint64_t list = (word >> 31) << 4;
        const bool last = (word >> 30) & 1u;
        long long delay = 0;
        {
            std::lock_guard<std::mutex> lock(m_mtx);
            delay = m_delay_us;
        }
        if (delay > 0) std::this_thread::sleep_for(std::chrono::microseconds(delay));
        uint64_t last_addr = 0;
        if (!run_list(list, last_addr)) {
            std::lock_guard<std::mutex> lock(m_mtx);
            ++m_faults;
            return -1;
        }
        {
            std::lock_guard<std::mutex> lock(m_mtx);
            ++m_lists;
        }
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

// Writes one list to the bus; false when it or a target lies outside card memory.
bool chain_runner::run_list(uint64_t list, uint64_t& last_addr) {
    const uint8_t* head = mem(list, header_bytes);
    if (!head) return false;
    uint32_t count = 0;
    std::memcpy(&count, head, sizeof(count));
    if (count > max_entries) return false;
    const uint8_t* entries = mem(list + header_bytes, 8ull * count + (count ? 0 : 1));
    if (!entries) return false;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t e[2];
        std::memcpy(e, entries + 8ull * i, sizeof(e));
        uint8_t* target = mem(e[1], 4);
        if (!target || (e[1] & 3u)) return false;
        zv_reg_write32(e[0], target);
        last_addr = e[1];
    }
    return true;
}

}  // namespace quil::hw::cdma
