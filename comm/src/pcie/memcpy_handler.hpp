#pragma once

#include "pcie.hpp"

// Carries raw memory-copy frames (id 0x41050100): on the host `send` delivers the frame and
// moves the data, on the card `recv` takes the frame and moves the data straight to or from the
// card memory it names. The data always goes through the DMA protocol.
class memcpy_handler : public handler {
public:
    explicit memcpy_handler(pcie* owner) : m_pcie(owner) {}
    ~memcpy_handler() override {}

    size_t send(const void* data, size_t size, int32_t timeout_ms) override;
    size_t recv(void** buffer, int32_t timeout_ms) override;

    // False (logged) for a 53-byte frame whose kind lacks an address it needs. pcie::send asks
    // before it announces the frame, so a refused frame leaves the card waiting for nothing.
    static bool frame_addresses_valid(const void* data, size_t size);

private:
    // Ends the host's side of a refused copy at once, through the DMA protocol's zero counts.
    void refuse(int32_t port, bool into_card, uint32_t size, int32_t timeout_ms);

    pcie* m_pcie;  // not owned
};
