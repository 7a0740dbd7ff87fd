// The command-DMA engine's execution of pushed commands (see quil_cdma.hpp).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "quil_cdma.hpp"
#include "quil_emu/memory_file.hpp"
#include "quil_kernel.hpp"

namespace quil::hw::cdma {

class chain_runner {
public:
    chain_runner(kern::kernel& k, uint32_t depth);
    ~chain_runner();
    chain_runner(const chain_runner&) = delete;
    chain_runner& operator=(const chain_runner&) = delete;

    // Register events of the engine (from the board's hooks).
    void pushed(uint32_t cmd_word, uint64_t table_phys);
    void requested(uint32_t index);
    void cleared();

    // Switches: `stall` holds requested chains until it is off again (a clear drops them);
    // `hold` stops each list after its first entry until it is off again (a clear or a reset of
    // the engine it feeds ends the list there); `delay_us` passes before each list.
    void set_stall(bool on);
    void set_hold(bool on);
    void set_delay_us(long long us);
    void reset_switches();
    // "lists=N chains=N faults=N waiting=N holding=N cut=N": cut counts the lists a clear or a
    // reset stopped part-way or before their first entry
    std::string figures() const;

private:
    struct command {
        uint32_t index;
        uint64_t table;
        uint64_t since = 0;  // the reset sequence when its chain was requested
    };
    void work();
    // Runs one command's descriptors; the request index that follows, or -1.
    int run_command(const command& c, uint64_t epoch);
    enum class list_end { done, fault, cut };
    list_end run_list(uint64_t list, uint64_t& last_addr, uint64_t epoch, uint64_t since);
    bool cancelled(uint64_t epoch) const;
    uint8_t* mem(uint64_t addr, uint64_t len) const;

    const kern::kernel* const m_k;  // the gates' key only: the runner may outlive the kernel
    const std::shared_ptr<emu::memory_file> m_mem;
    const uint32_t m_depth;
    mutable std::mutex m_mtx;  // guards everything below
    std::condition_variable m_cv;
    std::vector<command> m_pushed;    // pushed, not yet requested
    std::deque<command> m_requested;  // requested, waiting for the worker
    std::atomic<uint64_t> m_epoch{0};  // grows with every clear: a running chain stops
    std::atomic<bool> m_stopping{false};
    bool m_stall = false, m_hold = false;
    unsigned m_holding = 0;
    long long m_delay_us = 0;
    unsigned long m_lists = 0, m_chains = 0, m_faults = 0, m_cut = 0;
    std::thread m_worker;
};

}  // namespace quil::hw::cdma
