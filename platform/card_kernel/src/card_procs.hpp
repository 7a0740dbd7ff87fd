#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "quil_emu/card_config.hpp"
#include "quil_emu/card_ns.hpp"

// The card's own processes, started and stopped by its kernel: the namespace holder and the
// daemon (which starts the workers). The holder is the first process of the card's PID
// namespace: workers whose daemon has gone are reaped there.
namespace quil::emu::card_kernel {

class card_processes {
public:
    card_processes(std::string run, int32_t card, pid_t holder, card_config cfg);
    ~card_processes();  // end(), ends the reaper
    card_processes(const card_processes&) = delete;
    card_processes& operator=(const card_processes&) = delete;

    // Links the card programs (quil_worker, the daemon) into the card's "/opt/bin/quilSlave".
    void place_programs();
    // Starts the daemon as a card process; 0, -ENOENT when there is none to start, or -errno.
    int start_daemon();
    // SIGTERM to every process of the card but the holder, SIGKILL after the stop bound.
    void stop_all();
    // stop_all(), then ends the holder: the card's namespaces go (their identity may then be
    // reused by another card, so nothing is signalled by it afterwards).
    void end();
    pid_t daemon() const;

private:
    void reap_loop();
    std::string daemon_source() const;

    std::string m_run;
    int32_t m_card;
    pid_t m_holder;
    card_config m_cfg;
    ns_id m_ns;
    std::thread m_reaper;

    mutable std::mutex m_mtx;  // guards what follows
    std::condition_variable m_cv;
    bool m_stop = false;
    bool m_started = false;  // a child was started since the reaper found none
    uint64_t m_reaped = 0;   // children reaped so far
    pid_t m_daemon = 0;
};

}  // namespace quil::emu::card_kernel
