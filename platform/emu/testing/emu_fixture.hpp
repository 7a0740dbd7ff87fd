#pragma once

#include <sys/types.h>

#include <csignal>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "quil_emu_client.hpp"

// Test support: a private emulated platform per test (suite), and helper processes playing the
// card or another host process. Every wait is bounded.
namespace quil::emu::testing {

class platform {
public:
    struct options {
        int cards = 1;
        // Files written into the run dir before the platform starts, {relative path, content}:
        // the card configuration ("card.conf", "card<N>/card.conf") and module parameters
        // ("modules.conf", "card<N>/modules.conf").
        std::vector<std::pair<std::string, std::string>> files;
    };

    // Runs "quil_emu up --dir <new temp dir> --cards N" and points this process at it
    // (QUIL_EMU_DIR). Null, with the reason in `error`, when it did not come up in time.
    static std::unique_ptr<platform> start(int cards = 1, std::string* error = nullptr);
    static std::unique_ptr<platform> start(const options& opts, std::string* error = nullptr);
    ~platform();  // stop()
    platform(const platform&) = delete;
    platform& operator=(const platform&) = delete;

    // "quil_emu down", then removes the run dir and restores QUIL_EMU_DIR. True when it stopped
    // cleanly; safe to call twice.
    bool stop(std::string* error = nullptr);

    const std::string& dir() const { return m_dir; }
    int cards() const { return m_cards; }
    std::string status() const;

    // A port set of `card` (see quil_emu_client.hpp); null on failure.
    std::unique_ptr<client::port_set> allocate_ports(int card = 1, uint32_t count = 4) const;
    // A fault switch or the statistics (empty key) of a driver node of `card` (0: the host).
    std::string node_control(int card, const std::string& node, const std::string& key,
                             const std::string& value = std::string()) const;

private:
    platform() = default;
    std::string m_dir;
    std::string m_saved_dir;  // QUIL_EMU_DIR before start
    bool m_had_dir = false;
    int m_cards = 0;
    pid_t m_bus = -1;  // reaped by this process, its subreaper
    bool m_running = false;
};

// A forked helper process running one function; its exit status is the function's result. A
// card's process runs in the card's PID namespace, below a gate forked from here that passes
// signals on and ends as it does (see join_card_namespace).
class child {
public:
    explicit child(pid_t pid, pid_t proc = 0) : m_pid(pid), m_proc(proc > 0 ? proc : pid) {}
    ~child();  // kills and reaps a child still running
    child(const child&) = delete;
    child& operator=(const child&) = delete;

    // The process that runs the function (as this process sees it).
    pid_t pid() const { return m_proc; }
    // The function's result (0..255); -1 when the child did not end within `timeout_ms` (it is
    // killed then); -2 when a signal ended it.
    int wait(int timeout_ms);
    // Signals the process that runs the function, while it runs.
    void kill(int sig = SIGKILL);

private:
    pid_t m_pid;   // the child reaped here (the gate of a card's process)
    pid_t m_proc;  // the process that runs the function
    bool m_reaped = false;
    int m_status = 0;
};

// Forks a process of `card` (QUIL_EMU_CARD=card, in the card's namespaces, see
// quil_emu/card_ns.hpp) that runs `fn` and exits with its result; an exception ends it with 255,
// a namespace that cannot be entered with 254. Fork before the calling process opens ports or DMA buffers, so the
// child holds none of them, and let the child report test failures through its result.
std::unique_ptr<child> run_as_card(int card, std::function<int()> fn);
// The same as a host process (QUIL_EMU_CARD unset).
std::unique_ptr<child> run_as_host(std::function<int()> fn);

}  // namespace quil::emu::testing
