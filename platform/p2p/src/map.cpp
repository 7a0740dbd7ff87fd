#include "quil_emu/env.hpp"
#include "quil_emu/layout.hpp"
#include "quil_p2p_driver.hpp"

namespace quil::emu::p2p {

static_assert(layout::card_mem_size <= pci_stride, "a card's memory fits its PCIe window");
static_assert(dma_regs_phys + 16 <= mbox_phys && mbox_phys + mbox_size <= layout::card_ddr_base,
              "the register pages lie below the card's DDR");

uint64_t pci_window(int32_t card) { return pci_base + static_cast<uint64_t>(card - 1) * pci_stride; }

bool resolve(uint64_t pci, uint64_t len, int32_t& card, uint64_t& phys) {
    if (pci < pci_base || len == 0)
        return false;
    const uint64_t index = (pci - pci_base) / pci_stride;
    const uint64_t offset = (pci - pci_base) % pci_stride;
    if (index >= static_cast<uint64_t>(max_cards) || offset >= layout::card_mem_size ||
        len > layout::card_mem_size - offset)
        return false;
    card = static_cast<int32_t>(index) + 1;
    phys = offset;
    return true;
}

std::string live_lock_path(const std::string& run, int32_t card) { return side_dir(run, card) + "/p2p.lock"; }

}  // namespace quil::emu::p2p
