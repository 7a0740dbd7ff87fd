#pragma once

#include <sys/types.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fake_quil_device.hpp"

// Test support: quil_daemon processes on cards of a run directory, each in its card's
// namespaces (the single-instance guard lives in its IPC namespace), with the fake worker
// installed as the card's "/opt/bin/quilSlave/quil_worker". Every wait is bounded. Daemons are
// known by the pid of their gate (see quil::emu::join_card_namespace), which passes signals on
// and ends as the daemon does; workers by their pid on the card, as the daemon knows them.
namespace quil::daemon::testing {

class daemon_cards {
public:
    // A run directory with `cards` cards; `serve` starts the fake node of each card at once.
    static std::unique_ptr<daemon_cards> create(int cards, bool serve = true, std::string* error = nullptr);
    ~daemon_cards();  // kills what still runs (daemons, workers), removes the run dir

    const std::string& dir() const { return m_dir; }
    fake_quil_device& node(int card) { return *m_nodes.at(card); }
    bool serve(int card);

    struct start_options {
        bool install_worker = true;
        bool no_vfork = false;  // vfork fails with EAGAIN in the daemon
    };
    // Starts a daemon on `card` (standard output and error to "<run>/daemon<N>.out.<k>"); the pid
    // of its gate.
    pid_t start_daemon(int card, start_options opts);
    pid_t start_daemon(int card) { return start_daemon(card, start_options{}); }
    // Waits for a daemon started here to end: its exit status, -2 for a signal, -1 on time-out.
    int wait_daemon(pid_t pid, int timeout_ms);
    // Standard output and error of the k-th daemon started on a card (0 first).
    std::string daemon_output(int card, int k) const;

    std::string log(int card) const;
    bool wait_log(int card, const std::string& text, int timeout_ms, size_t times = 1) const;

    // The fake workers that have started on a card: pid -> what they wrote.
    std::map<pid_t, std::string> workers(int card) const;
    // Waits until `n` workers have started on the card; their pids in start order.
    std::vector<pid_t> wait_workers(int card, size_t n, int timeout_ms) const;
    void install_worker(int card) const;

private:
    daemon_cards() = default;
    std::string m_dir;
    int m_cards = 0;
    std::map<int, std::unique_ptr<fake_quil_device>> m_nodes;
    std::map<int, pid_t> m_holders;      // the holder of each card's namespaces
    std::map<int, int> m_started;        // daemons started per card
    std::vector<pid_t> m_daemons;        // not yet reaped
    std::map<pid_t, pid_t> m_inner;      // gate -> the daemon it runs
};

// What the fake workers of a card of the platform in `run` wrote: pid on the card -> record.
std::map<pid_t, std::string> worker_records(const std::string& run, int card);
// Waits until `n` fake workers have started on the card; their pids on the card in start order.
std::vector<pid_t> wait_worker_records(const std::string& run, int card, size_t n, int timeout_ms);
// The daemon's log file of a card, and a bounded wait for `times` occurrences of `text` in it.
std::string daemon_log(const std::string& run, int card);
bool wait_daemon_log(const std::string& run, int card, const std::string& text, int timeout_ms, size_t times = 1);

// True once the process has ended and been collected (no "/proc/<pid>" and not a zombie).
bool gone(pid_t pid);
bool wait_gone(pid_t pid, int timeout_ms);
// A running process that is not a zombie.
bool running(pid_t pid);
// The same for a process of `card` of the platform in `run` known by its pid on the card.
bool card_gone(const std::string& run, int card, pid_t card_pid);
bool wait_card_gone(const std::string& run, int card, pid_t card_pid, int timeout_ms);
bool card_running(const std::string& run, int card, pid_t card_pid);
// Signals that process; false when it is not there.
bool kill_card(const std::string& run, int card, pid_t card_pid, int sig);
size_t count(const std::string& text, const std::string& what);

}  // namespace quil::daemon::testing
