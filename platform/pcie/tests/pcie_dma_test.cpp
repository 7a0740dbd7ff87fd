// The card's DMA engine moving data between a card DMA buffer and a host scatter-gather buffer,
// as the transport's DMA protocol drives it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "dma_buffer.hpp"
#include "emu_gtest.hpp"
#include "quil_emu/layout.hpp"
#include "zv_pcie.h"

namespace {

using quil::emu::testing::platform;
using quil::emu::testing::run_as_card;

constexpr int32_t card = 1;
constexpr uint32_t size = 0x100000;
constexpr int child_timeout_ms = 30000;

// The product alone repeats every 256 bytes, so the shifted index is mixed in to change the
// pattern every 512: with seed 1, offsets 0 and 256 both give 1, but offset 512 gives 0. Data
// copied to the wrong block therefore tends to show. Two seeds that differ modulo 256 differ at
// every offset, so old data cannot pass for new.
uint8_t byte_at(size_t i, uint8_t seed) { return static_cast<uint8_t>((i * 31 + seed) ^ (i >> 9)); }

// Crosses the pipe as raw bytes, so it holds plain values and no pointers; only the first `count`
// entries of each array mean anything.
struct host_blocks {
    uint32_t count;
    uint64_t phy[64];
    uint32_t size[64];
};

// Linked list over the host blocks for `len` bytes at card address `card_phy`.
std::vector<ZV_PCIE_DMA_LLP_DESC_T> link(const host_blocks& host, uint64_t card_phy, uint32_t len, bool to_card) {
    std::vector<ZV_PCIE_DMA_LLP_DESC_T> list;
    uint64_t done = 0;
    // `done` is the offset into the card's contiguous range while k walks the scattered host
    // blocks. With two host blocks of 0x80000 and a `len` of 0x100000, the descriptors start at
    // card offsets 0 and 0x80000.
    for (uint32_t k = 0; k < host.count && done < len; ++k) {
        // The last block is cut to what is left of `len`, so the list never describes more than
        // was asked for.
        uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(host.size[k], len - done));
        if (to_card)
            list.push_back({host.phy[k], card_phy + done, n, 0});
        else
            list.push_back({card_phy + done, host.phy[k], n, 0});
        done += n;
    }
    return list;
}

class PcieDmaTest : public quil::emu::testing::platform_test {};

// The card's child process: the card half of one host-to-card and one card-to-host transfer.
int card_side(int from_host) {
    // Each failing step returns its own number, which tells the parent's wait() where the child
    // stopped.
    host_blocks host{};
    if (::read(from_host, &host, sizeof(host)) != static_cast<ssize_t>(sizeof(host))) return 1;
    int32_t dma = ZV_PCIe_OpenDmaDev(0);
    if (dma <= 0) return 2;
    dma_buffer buf;
    if (!buf.alloc(size, true)) return 3;
    // The card side works on blks[0] alone, so that one block has to hold the full `size`.
    const dma_mem& mem = buf.get();
    auto* bytes = static_cast<uint8_t*>(mem.blks[0].vir);

    // Host to card, one task over every host block.
    auto in = link(host, mem.blks[0].phy, size, true);
    if (ZV_PCIe_CreatDmaLlpTask(dma, in.data(), static_cast<uint32_t>(in.size()), ZV_PCIE_DMA_HOST_TO_CARD) != 0)
        return 4;
    // The engine wrote the memory behind the CPU's back, so the cached view is dropped before the
    // bytes are compared.
    if (!mem.ops.invalidate(mem.blks[0].phy, bytes, size)) return 5;
    for (size_t i = 0; i < size; ++i)
        if (bytes[i] != byte_at(i, 1)) return 6;

    // Refused tasks copy nothing: a good descriptor followed by one beyond card memory.
    std::memset(bytes, 0x5A, 64);
    // The second descriptor starts 8 bytes before the end of card memory and runs 56 bytes past
    // it. The first is valid, so untouched bytes afterwards show that the list is refused as a
    // whole.
    ZV_PCIE_DMA_LLP_DESC_T bad[2] = {{host.phy[0], mem.blks[0].phy, 64, 0},
                                     {host.phy[0], quil::emu::layout::card_mem_size - 8, 64, 0}};
    if (ZV_PCIe_CreatDmaLlpTask(dma, bad, 2, ZV_PCIE_DMA_HOST_TO_CARD) != ZV_PCIE_ERR_DMA) return 7;
    for (int i = 0; i < 64; ++i)
        if (bytes[i] != 0x5A) return 8;
    // The end of this range overflows 64 bits and comes out as 55, which a plain end-against-limit
    // comparison would accept.
    ZV_PCIE_DMA_LLP_DESC_T wrap = {UINT64_MAX - 8, mem.blks[0].phy, 64, 0};  // host address wraps
    if (ZV_PCIe_CreatDmaLlpTask(dma, &wrap, 1, ZV_PCIE_DMA_HOST_TO_CARD) != ZV_PCIE_ERR_DMA) return 9;
    // Every entry is a valid descriptor, so the count, one above the maximum, is the sole reason
    // for refusal.
    std::vector<ZV_PCIE_DMA_LLP_DESC_T> many(ZV_PCIE_DMA_MAX_DESC + 1, in[0]);
    if (ZV_PCIe_CreatDmaLlpTask(dma, many.data(), static_cast<uint32_t>(many.size()), 1) != ZV_PCIE_ERR_PARAM)
        return 10;
    if (ZV_PCIe_CreatDmaLlpTask(dma, in.data(), 0, 1) != ZV_PCIE_ERR_PARAM) return 11;
    if (ZV_PCIe_CreatDmaLlpTask(dma, in.data(), 1, 2) != ZV_PCIE_ERR_PARAM) return 12;
    if (ZV_PCIe_CreatDmaLlpTask(dma, nullptr, 1, 1) != ZV_PCIE_ERR_PARAM) return 13;
    if (ZV_PCIe_CreatDmaLlpTask(dma + 100, in.data(), 1, 1) != ZV_PCIE_ERR_PARAM) return 14;

    // Card to host.
    for (size_t i = 0; i < size; ++i) bytes[i] = byte_at(i, 2);
    // The new pattern has to reach memory before the engine reads it.
    if (!mem.ops.flush(mem.blks[0].phy, bytes, size)) return 15;
    auto out = link(host, mem.blks[0].phy, size, false);
    if (ZV_PCIe_CreatDmaLlpTask(dma, out.data(), static_cast<uint32_t>(out.size()), ZV_PCIE_DMA_CARD_TO_HOST) != 0)
        return 16;
    ZV_PCIe_CloseDmaDev(dma);
    // The list is still good here; the closed handle is what makes the call fail.
    if (ZV_PCIe_CreatDmaLlpTask(dma, out.data(), 1, 0) != ZV_PCIE_ERR_PARAM) return 17;
    return 0;
}

TEST_F(PcieDmaTest, CopiesBetweenCardAndHostBuffers) {
    int pipefd[2];
    ASSERT_EQ(::pipe(pipefd), 0);
    // The child starts before the host buffer exists, so it learns the block addresses through the
    // pipe and blocks in its read until they arrive.
    auto card_proc = run_as_card(card, [&] {
        ::close(pipefd[1]);
        return card_side(pipefd[0]);
    });
    ::close(pipefd[0]);
    dma_buffer buf;
    ASSERT_TRUE(buf.alloc(size, true, true));
    const dma_mem& mem = buf.get();
    // With a single block the list would have one descriptor and scatter-gather would go untested.
    ASSERT_GT(mem.blk_cnt, 1u);
    auto* bytes = static_cast<uint8_t*>(mem.blks[0].vir);
    for (size_t i = 0; i < size; ++i) bytes[i] = byte_at(i, 1);
    // Must precede the write to the pipe, which is what lets the card start copying.
    ASSERT_TRUE(mem.ops.flush(mem.blks[0].phy, bytes, size));
    host_blocks host{};
    host.count = mem.blk_cnt;
    for (uint32_t k = 0; k < mem.blk_cnt; ++k) {
        host.phy[k] = mem.blks[k].phy;
        host.size[k] = mem.blks[k].size;
    }
    ASSERT_EQ(::write(pipefd[1], &host, sizeof(host)), static_cast<ssize_t>(sizeof(host)));
    ::close(pipefd[1]);
    ASSERT_EQ(card_proc->wait(child_timeout_ms), 0);
    ASSERT_TRUE(mem.ops.invalidate(mem.blks[0].phy, bytes, size));
    for (size_t i = 0; i < size; ++i) ASSERT_EQ(bytes[i], byte_at(i, 2)) << i;
    std::string stats = m_platform->node_control(card, "/dev/zv_pcie_dma", "");
    // The two full transfers count as tasks. The trailing space keeps a count such as 20 from
    // matching.
    EXPECT_NE(stats.find("tasks=2 "), std::string::npos) << stats;
    // The out-of-range list and the wrapping address; calls answered with ZV_PCIE_ERR_PARAM are
    // not in this count.
    EXPECT_NE(stats.find("refused=2"), std::string::npos) << stats;
}

TEST_F(PcieDmaTest, FailingEngineAndHostSide) {
    // The host has no DMA engine of its own.
    EXPECT_EQ(ZV_PCIe_OpenDmaDev(0), ZV_PCIE_ERR_FAIL);
    EXPECT_EQ(ZV_PCIe_OpenDmaDev(1), ZV_PCIE_ERR_PARAM);
    // Armed before the child starts, so its first task is the one that meets the fault.
    ASSERT_EQ(m_platform->node_control(card, "/dev/zv_pcie_dma", "fail_next", "1"), "ok");
    auto card_proc = run_as_card(card, [] {
        int32_t dma = ZV_PCIe_OpenDmaDev(0);
        if (dma <= 0) return 1;
        dma_buffer buf;
        if (!buf.alloc(0x2000)) return 2;
        uint64_t phy = buf.get().blks[0].phy;
        ZV_PCIE_DMA_LLP_DESC_T d = {phy, quil::emu::layout::host_pool_base, 0x1000, 0};
        // The same descriptor is submitted twice, so the first failure comes from the armed fault
        // and not from the addresses, and the second call shows that the fault is used up after
        // one task.
        if (ZV_PCIe_CreatDmaLlpTask(dma, &d, 1, 0) != ZV_PCIE_ERR_DMA) return 3;  // the switched fault
        if (ZV_PCIe_CreatDmaLlpTask(dma, &d, 1, 0) != 0) return 4;                // then it works again
        ZV_PCIe_CloseDmaDev(dma);
        return 0;
    });
    EXPECT_EQ(card_proc->wait(child_timeout_ms), 0);
}

}  // namespace
