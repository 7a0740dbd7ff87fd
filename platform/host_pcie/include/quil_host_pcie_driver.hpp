#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "quil_dev_server.hpp"
#include "quil_emu/card_config.hpp"

// The host PCIe driver "/dev/quil_host", served by the bus: card list, connection status (readable
// when it changes), port allocation that reaches the card's daemon as an allocate command and is
// answered by it, wake-up, reset and reboot of a card, bus and process information. Port sets
// belong to the open file: its release (close, or the process's death) releases them and sends
// the card's daemon a destroy command.
namespace quil::emu::host_pcie {

// The bus's message ports.
struct port_source {
    // A set of 4 ports of `card` for host process `pid`, held by `owner`; 0 or -errno.
    std::function<int(int32_t card, pid_t pid, uint64_t owner, uint64_t& set, std::vector<int32_t>& ports)> allocate;
    std::function<void(uint64_t set)> release;
    // A fresh owner key (shared with the bus's connections).
    std::function<uint64_t()> new_owner;
};

struct card_link {
    int32_t card = 0;
    int fd = -1;  // the bus's end of the card kernel's command channel; the driver owns it
    card_config cfg;
};

struct config {
    std::vector<card_link> cards;  // cards 1..N in order
    port_source ports;
};

class driver;

// Registers the node on `srv` and starts the channel threads; null and -errno on failure.
std::shared_ptr<driver> install(dev::server& srv, config cfg, int* error = nullptr);
// Stops the channel threads (the bus calls it before it stops the server).
void stop(driver& d);

}  // namespace quil::emu::host_pcie
