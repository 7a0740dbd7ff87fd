#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>

#include "quil_dev_server.hpp"

// The card PCIe driver "/dev/quil_device", served by each card kernel: it hands the card's daemon
// the port commands the host driver sends over the command channel, takes the daemon's answers to
// allocations and its heartbeats back to the bus. One open at a time, by a process of the card,
// is the command reader.
namespace quil::emu::card_pcie {

struct config {
    int32_t card = 0;
    int link_fd = -1;     // the card kernel's end of the command channel; the driver owns it
    pid_t ns_holder = 0;  // the holder of the card's namespaces: who may open the node
    // Stops the card's processes and starts its daemon again; runs on the channel thread.
    std::function<void()> reboot;
};

class driver;

// Registers the node on `srv` and starts the channel thread; null and -errno on failure.
std::shared_ptr<driver> install(dev::server& srv, config cfg, int* error = nullptr);
void stop(driver& d);
// Heartbeats received so far, and a bounded wait for the next one after `seen`: true when it came.
uint64_t heartbeats(driver& d);
bool wait_heartbeat(driver& d, uint64_t seen, int timeout_ms);

}  // namespace quil::emu::card_pcie
