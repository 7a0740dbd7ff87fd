#include "memcpy_handler.hpp"

#include <cstdlib>
#include <cstring>

#include "pcie_log.hpp"

namespace {

// Physical memory named by a frame, as a one-block description for the DMA protocol.
dma_mem one_block(uint64_t phy, uint32_t size) {
    dma_mem m;
    m.scattered = false;
    m.cached = false;
    m.total_size = size;
    m.blk_cnt = 1;
    m.blks[0] = {phy, nullptr, size};
    return m;
}

// The addresses a kind uses; any kind but 0, 1 and 3 is a copy from card memory to host
// physical memory on the host.
bool frame_addresses_set(const quil::pkg::memcpy_frame& f) {
    switch (f.kind) {
    case quil::pkg::DEVICE_TO_HOST:
        return f.phy_src != 0 && f.host_buf != 0;
    case quil::pkg::HOST_TO_DEVICE:
        return f.phy_dst != 0 && f.host_buf != 0;
    case quil::pkg::HOST_PHY_TO_DEVICE:
        return f.phy_src != 0 && f.phy_dst != 0;
    default:
        return f.phy_src != 0 && f.phy_dst != 0;
    }
}

bool to_card(uint8_t kind) { return kind == quil::pkg::HOST_TO_DEVICE || kind == quil::pkg::HOST_PHY_TO_DEVICE; }

}  // namespace

void memcpy_handler::refuse(int32_t port, bool into_card, uint32_t size, int32_t timeout_ms) {
    if (into_card && size <= pcie::small_to_card_max) {
        m_pcie->refuse_listed_piece(port, timeout_ms);
        return;
    }
    if (into_card) {
        // the host waits for our block list: a zero DMA_READ_DONE in its place ends its copy
        m_pcie->send_ctrl(port, DMA_READ_DONE, 0);
        return;
    }
    // the host announces its memory first and then waits for a DMA_TASK_DONE: a zero count ends it
    dma_list_msg host;
    if (!m_pcie->recv_dma_sglist_mem_msg(port, host, timeout_ms) && m_pcie->link_down())
        return;
    m_pcie->send_ctrl(port, DMA_TASK_DONE, 0);
}

bool memcpy_handler::frame_addresses_valid(const void* data, size_t size) {
    if (size != sizeof(quil::pkg::memcpy_frame))
        return true;  // refused by send, after the announcement, as a wrong length
    quil::pkg::memcpy_frame f;
    std::memcpy(&f, data, sizeof f);
    if (f.size == 0 || frame_addresses_set(f))
        return true;
    const uint64_t src = f.phy_src, dst = f.phy_dst, host = f.host_buf;  // packed: copied first
    PCIE_ERR("memcpy kind {} with a zero address (src {:#x} dst {:#x} host {:#x}) is refused", f.kind, src, dst, host);
    return false;
}

size_t memcpy_handler::send(const void* data, size_t size, int32_t timeout_ms) {
    if (m_pcie->card_side()) {
        PCIE_ERR("memcpy handler can only be trigged by host");
        return 0;
    }
    if (size != sizeof(quil::pkg::memcpy_frame)) {
        PCIE_ERR("buff size {} is not equal to {}", size, sizeof(quil::pkg::memcpy_frame));
        return 0;
    }
    quil::pkg::memcpy_frame f;
    std::memcpy(&f, data, sizeof f);
    const int32_t port = m_pcie->port(0);
    const size_t sent = m_pcie->send_msg(port, data, size);
    if (sent != sizeof(quil::pkg::memcpy_frame)) {
        PCIE_ERR("send size {} is not equal to {}", sent, sizeof(quil::pkg::memcpy_frame));
        return 0;
    }
    const uint32_t n = f.size;
    if (n == 0)
        return sizeof(quil::pkg::memcpy_frame);  // nothing to move; the card moves nothing either
    void* host = reinterpret_cast<void*>(static_cast<uintptr_t>(f.host_buf));
    size_t moved;
    switch (f.kind) {
    case quil::pkg::HOST_TO_DEVICE:
        moved = m_pcie->send_data_by_dma(port, host, n, m_pcie->tx_mem(), timeout_ms);
        break;
    case quil::pkg::DEVICE_TO_HOST:
        moved = m_pcie->recv_data_by_dma(port, host, n, m_pcie->tx_mem(), timeout_ms);
        break;
    case quil::pkg::HOST_PHY_TO_DEVICE:
        moved = m_pcie->send_data_by_dma(port, nullptr, n, one_block(f.phy_src, n), timeout_ms);
        break;
    default:
        moved = m_pcie->recv_data_by_dma(port, nullptr, n, one_block(f.phy_dst, n), timeout_ms);
        break;
    }
    return moved == n ? sizeof(quil::pkg::memcpy_frame) : 0;
}

size_t memcpy_handler::recv(void** buffer, int32_t timeout_ms) {
    if (!m_pcie->card_side()) {
        PCIE_ERR("memcpy handler can only be trigged by host and has no ack from device");
        return 0;
    }
    const int32_t port = m_pcie->port(1);
    quil::pkg::memcpy_frame f;
    const size_t got = m_pcie->recv_msg(port, &f, sizeof f, timeout_ms);
    if (got != sizeof(quil::pkg::memcpy_frame)) {
        PCIE_ERR("recv size {} is not equal to {}", got, sizeof(quil::pkg::memcpy_frame));
        return 0;
    }
    const uint32_t n = f.size;
    const uint8_t kind = f.kind;  // packed: copied before it is formatted
    const bool into_card = to_card(kind);
    const uint64_t card = into_card ? f.phy_dst : f.phy_src;
    // the card range stays held until its bytes have moved
    const quil::comm::copy_hold hold = n != 0 ? m_pcie->copy_allowed(card, n) : nullptr;
    if (n != 0 && !hold) {
        PCIE_ERR("[{}-{}] memcpy kind {} of {} bytes at card {:#x} is outside this process's card memory, refused",
                 m_pcie->target(), port, kind, n, card);
        refuse(port, into_card, n, timeout_ms);
        return 0;  // not handed up: the worker never sees a refused copy
    }
    if (n != 0) {
        size_t moved;
        if (into_card)
            moved = m_pcie->recv_data_by_dma(port, nullptr, n, one_block(f.phy_dst, n), timeout_ms);
        else
            moved = m_pcie->send_data_by_dma(port, nullptr, n, one_block(f.phy_src, n), timeout_ms);
        if (moved != n)
            return 0;
    }
    void* copy = std::malloc(sizeof f);
    if (copy == nullptr) {
        PCIE_ERR("allocate memcpy frame ({} bytes) fail, the copy is done but not handed up", sizeof f);
        return 0;
    }
    std::memcpy(copy, &f, sizeof f);
    *buffer = copy;
    return sizeof f;
}
