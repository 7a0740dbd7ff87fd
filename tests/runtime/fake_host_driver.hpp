#pragma once

// A "/dev/quil_host" served by the test process until the platform serves its own: the card
// list, connection status with readiness, port allocation that starts a card end (the fake card
// program) on the allocated ports, wake-up, reset and reboot, bus and process information. Port
// sets and card ends belong to the open file: closing it releases them.

#include <sys/types.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "quil_dev_server.hpp"

namespace rt_e2e {

// True when the platform in `run_dir` serves "/dev/quil_host" itself.
bool host_driver_served(const std::string& run_dir);

class fake_host_driver {
public:
    // Serves the node for `cards` cards (ids 1..cards) of the platform in `run_dir`; null on failure.
    static std::unique_ptr<fake_host_driver> start(const std::string& run_dir, int cards, std::string card_program);
    ~fake_host_driver();

    // Switches (apply to later requests).
    void set_connected(int card, bool connected);  // wakes every poller
    void set_start_card(bool start);               // false: ports without a card end
    void set_port_num(uint32_t n);                 // ports reported (at most 4 are allocated)
    void set_card_args(std::vector<std::string> args);

    int port_requests() const { return m_port_requests; }
    int resets() const { return m_resets; }
    int reboots() const { return m_reboots; }
    size_t open_files() const;

private:
    friend class host_file;
    fake_host_driver() = default;

    std::unique_ptr<quil::emu::dev::server> m_server;
    int m_cards = 0;
    std::string m_program;
    mutable std::mutex m_mtx;  // guards the switches below
    std::set<int> m_disconnected;
    bool m_start_card = true;
    uint32_t m_port_num = 4;
    std::vector<std::string> m_card_args;
    std::atomic<int> m_port_requests{0};
    std::atomic<int> m_resets{0};
    std::atomic<int> m_reboots{0};
};

}  // namespace rt_e2e
