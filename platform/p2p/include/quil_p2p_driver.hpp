#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "quil_dev_server.hpp"
#include "quil_emu/memory_file.hpp"

// The peer-to-peer DMA driver "/dev/p2p": on the host (in the bus) it lists the cards with their
// PCIe addresses; on each card (in its card kernel) it takes the unit's table and runs bandwidth
// tests that copy from the card's window into its peers' windows through the host-visible
// address map below.
namespace quil::emu::p2p {

// The host-visible PCIe space: card N's physical memory appears 1:1 at pci_window(N); its DMA
// engine's registers and its mailbox are pages of that memory.
constexpr uint64_t pci_base = 0x2000000000ull;
constexpr uint64_t pci_stride = 0x200000000ull;   // 8 GiB per card, the upper half unmapped
constexpr uint64_t dma_regs_phys = 0x18000000ull; // u64 tasks, u64 bytes sent
// u32 ready, u32 0, u64 doorbells, u64 bytes received, u64 window start, u64 window size: the
// window is this card's own entry of its table, the only memory peers' tests may write into
constexpr uint64_t mbox_phys = 0x18001000ull;
constexpr uint64_t mbox_size = 40;
constexpr uint32_t mbox_ready = 0x50325052u;      // the card's driver holds a table

uint64_t pci_window(int32_t card);
inline uint64_t pci_of(int32_t card, uint64_t phys) { return pci_window(card) + phys; }
// The card and physical address of [pci, pci + len) when it lies in one card's memory.
bool resolve(uint64_t pci, uint64_t len, int32_t& card, uint64_t& phys);

// "<side dir of card>/p2p.lock": held (flock) by the card's driver while it serves.
std::string live_lock_path(const std::string& run, int32_t card);

struct host_config {
    std::vector<int32_t> cards;                 // the platform's cards, in order
    std::function<bool(int32_t card)> card_up;  // its card kernel runs
};

struct card_config {
    int32_t card = 0;
    std::string run;
    std::shared_ptr<memory_file> mem;  // the card's physical memory
    pid_t ns_holder = 0;               // the holder of the card's namespaces: who may open the node
};

class host_driver;
class card_driver;

// Registers the node on `srv`; null and -errno on failure.
std::shared_ptr<host_driver> install_host(dev::server& srv, host_config cfg, int* error = nullptr);
std::shared_ptr<card_driver> install_card(dev::server& srv, card_config cfg, int* error = nullptr);
// Drops the card's table (a reboot of the card).
void reset(card_driver& d);
// Ends every test and stops serving peers (the card goes away).
void stop(card_driver& d);

}  // namespace quil::emu::p2p
