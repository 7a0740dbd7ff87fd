#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "device.hpp"
#include "event.hpp"
#include "threadx.hpp"

namespace quil::daemon {

// The worker table: one quil_worker per host process, keyed by its four ports. An "alive"
// thread forgets the workers that have ended. Workers outlive the table unless stop_all() runs.
// The daemon is the subreaper of everything its workers start: what an ended worker leaves (its
// commands' guards and sessions, stopped or not) comes to the daemon, which ends it.
class port : public sinker {
public:
    port() = default;
    ~port() override;  // closes the table's process handles; touches no process
    port(const port&) = delete;
    port& operator=(const port&) = delete;

    bool open();
    bool start();
    void close();
    // Stops every recorded worker (bounded) and empties the table.
    void stop_all();

    void on_port_allocate(const device_info& info) override;

    // Collects every ended child of the process; the daemon's SIGCHLD handling calls it. It
    // never runs while a worker is being created, so a new worker is not collected before its
    // handle exists and its pid cannot be reused under the table.
    static void reap_children();

    static constexpr const char* worker_path = "/opt/bin/quilSlave/quil_worker";
    static constexpr int scan_interval_ms = 3000;
    // A worker gets this long to end after SIGTERM, then as long again after SIGKILL.
    static constexpr int stop_wait_ms = 2000;

private:
    using key = std::pair<std::pair<uint32_t, uint32_t>, std::pair<uint32_t, uint32_t>>;
    struct entry {
        int32_t host_pid;
        int32_t worker_pid;
        int pidfd;  // the worker itself: a reused pid is never signalled
    };

    static key make_key(const uint32_t* ports);
    void launch_process_locked(const device_info& info, uint32_t dma_buf_size, uint32_t log_level);
    // Takes the entry of the ports out of the table and stops its worker with the lock released.
    void kill_process(std::unique_lock<std::mutex>& lock, const uint32_t* ports);
    static void stop_workers(std::vector<entry>& workers);
    static bool is_alive(const entry& e);
    // Ends every process below the daemon that is none of its workers (with m_mtx held), with all
    // that runs below it.
    void end_orphans_locked();
    void alive();

    threadx m_alive;
    event m_wake;       // paces the scan; set by close()
    std::mutex m_mtx;   // guards m_table and m_stopping; taken after the device's sink mutex
    std::map<key, entry> m_table;
    std::set<pid_t> m_stopping;  // workers out of the table that stop_workers is still stopping
};

}  // namespace quil::daemon
