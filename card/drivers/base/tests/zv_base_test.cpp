// zv_base's frame-buffer compression and command-DMA calls, made from inside a card kernel run
// by this process (as the image engine drivers make them), against the register models.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "zv_base_kapi.h"
#include "zv_kernel_fixture.hpp"

namespace {

// Register block bases. The tests pass one of these with a byte offset to reg(), while the two
// selection addresses further down name single registers and are read at offset 0.
constexpr uint64_t fbcdc_isp = 0x12007000, fbcdc_mm_mix = 0x04528000, fbcdc_npu = 0x16500000;
constexpr uint64_t cdma0 = 0x12001000, cdma3 = 0x10100000;
constexpr uint64_t itp_sel = 0x1208013C, yuv_sel = 0x120C0184;

class zv_base_test : public zv_test::kernel_fixture {
protected:
    // Comes first in each test, since reg() resolves addresses through the kernel booted here.
    // Module parameters can only be given at this point.
    void start(std::vector<std::string> params = {}) { boot("zv_base", std::move(params), false); }
    // Returns a reference into the register model, so the tests use it both to read and to plant
    // values. Being volatile, each use is a real access, not a remembered value.
    volatile uint32_t& reg(uint64_t phys, uint64_t off) {
        return *reinterpret_cast<volatile uint32_t*>(m_kernel->phys(phys + off, 4));
    }
    uint32_t bit0(uint64_t phys, uint64_t off) { return reg(phys, off) & 1u; }
    // Count of waiting commands, held in bits 1..15 of the register. The shift drops bit 0, so a
    // raw 4 or 5 both mean two commands.
    uint32_t queued(uint64_t engine) { return (reg(engine, 0x18) >> 1) & 0x7FFFu; }
};

TEST_F(zv_base_test, fbcdc_unit_shared_by_two_consumers) {
    start();
    // Unit 1 ("mm_mix", paths A and B, plain gates) serves consumers 3..7.
    EXPECT_EQ(zv_fbcdc_hw_enable(3), 1);
    // The depth fields hold the entry counts, 29 and 17, so the reads at indices 28 and 16 below
    // check the last entry of each table.
    EXPECT_EQ(reg(fbcdc_mm_mix, 0x48) & 0x3Fu, 29u);  // default tables loaded
    EXPECT_EQ(reg(fbcdc_mm_mix, 0x24C) & 0x1Fu, 17u);
    EXPECT_EQ(reg(fbcdc_mm_mix, 0x4C), 0x8000006Bu);
    EXPECT_EQ(reg(fbcdc_mm_mix, 0x50 + 8 * 28), 0x00000013u);
    EXPECT_EQ(reg(fbcdc_mm_mix, 0x250 + 8 * 16), 0x20000000u);
    EXPECT_EQ(reg(fbcdc_mm_mix, 0x254 + 8 * 7), 0x48311CC9u);
    EXPECT_EQ(bit0(fbcdc_mm_mix, 0x20) & bit0(fbcdc_mm_mix, 0x04) & bit0(fbcdc_mm_mix, 0x18), 1u);

    // Zero acts as a marker: a reload would put 0x8000006B back.
    reg(fbcdc_mm_mix, 0x4C) = 0;  // a second consumer only adds its bit: no reload
    EXPECT_EQ(zv_fbcdc_hw_enable(5), 1);
    EXPECT_EQ(zv_fbcdc_hw_enable(5), 1);
    EXPECT_EQ(reg(fbcdc_mm_mix, 0x4C), 0u);
    EXPECT_EQ(zv_fbcdc_cfg_lossy_lut(3, nullptr), 0);  // on: no table change

    EXPECT_EQ(zv_fbcdc_hw_disable(3), 1);
    EXPECT_EQ(bit0(fbcdc_mm_mix, 0x20), 1u);  // still on for 5
    // Consumer 5 was switched on twice, yet one switch-off is enough: the unit keeps a bit per
    // consumer, not a count.
    EXPECT_EQ(zv_fbcdc_hw_disable(5), 1);
    EXPECT_EQ(bit0(fbcdc_mm_mix, 0x20) | bit0(fbcdc_mm_mix, 0x04) | bit0(fbcdc_mm_mix, 0x18), 0u);
    EXPECT_EQ(zv_fbcdc_hw_disable(5), 1);  // already off

    // Unit 0 ("isp") has inverted gates.
    reg(fbcdc_isp, 0x00) = 1;
    // Both gates are set beforehand so that the switch-on has to clear them. On this unit 0 means
    // open, hence OR to prove both open and AND to prove both closed.
    reg(fbcdc_isp, 0x14) = 1;
    EXPECT_EQ(zv_fbcdc_hw_enable(1), 1);
    EXPECT_EQ(bit0(fbcdc_isp, 0x00) | bit0(fbcdc_isp, 0x14), 0u);
    EXPECT_EQ(zv_fbcdc_hw_disable(1), 1);
    EXPECT_EQ(bit0(fbcdc_isp, 0x00) & bit0(fbcdc_isp, 0x14), 1u);

    // 11 is the first id past the range 0..10. A bad id gets 0 from the switch-off too, unlike a
    // valid consumer that is merely off, which gets 1.
    for (int bad : {-1, 11, 100}) {
        EXPECT_EQ(zv_fbcdc_hw_enable(bad), 0) << bad;
        EXPECT_EQ(zv_fbcdc_hw_disable(bad), 0) << bad;
    }
    EXPECT_TRUE(logged("consumer id 11 >= ZV_FBCDC_HW_ID_MAX"));
}

TEST_F(zv_base_test, fbcdc_lossy_tables) {
    start();
    zv_fbcdc_lossy_lut_cfg cfg{};
    cfg.lut0_depth = 64;
    cfg.lut1_depth = 32;
    for (int i = 0; i < 64; ++i) cfg.lut0_word0[i] = 0x1000u + i, cfg.lut0_word1[i] = 0x2000u + i;
    for (int i = 0; i < 32; ++i) cfg.lut1_word0[i] = 0x3000u + i, cfg.lut1_word1[i] = 0x4000u + i;
    reg(fbcdc_npu, 0x48) = 0xFFFFFF00u;  // other bits of the depth registers are kept
    EXPECT_EQ(zv_fbcdc_cfg_lossy_lut(10, &cfg), 1);
    // A depth of 64 does not fit the six-bit field and is stored as 0, so the register looks
    // unchanged. Unmasked it would have set bit 6 and read 0xFFFFFF40. The depth of 32 wraps to 0
    // in its five bits in the same way.
    EXPECT_EQ(reg(fbcdc_npu, 0x48), 0xFFFFFF00u);
    EXPECT_EQ(reg(fbcdc_npu, 0x24C) & 0x1Fu, 0u);
    EXPECT_EQ(reg(fbcdc_npu, 0x4C + 8 * 63), 0x1000u + 63);
    EXPECT_EQ(reg(fbcdc_npu, 0x50 + 8 * 63), 0x2000u + 63);
    EXPECT_EQ(reg(fbcdc_npu, 0x250 + 8 * 31), 0x3000u + 31);
    EXPECT_EQ(reg(fbcdc_npu, 0x254 + 8 * 31), 0x4000u + 31);
    cfg.lut0_depth = 65;
    EXPECT_EQ(zv_fbcdc_cfg_lossy_lut(10, &cfg), 0);
    // Back in range, so that the next refusal can only come from the other depth.
    cfg.lut0_depth = 1;
    cfg.lut1_depth = 33;
    EXPECT_EQ(zv_fbcdc_cfg_lossy_lut(10, &cfg), 0);
    // Both depths are valid now, which leaves the unit being on as the sole reason for the last
    // refusal.
    cfg.lut1_depth = 1;
    EXPECT_EQ(zv_fbcdc_hw_enable(10), 1);
    EXPECT_EQ(zv_fbcdc_cfg_lossy_lut(10, &cfg), 0);
    EXPECT_TRUE(logged("cannot change lut when hw enabled! hw_id = 4"));
}

TEST_F(zv_base_test, integrated_blocks_and_clocks) {
    start({"zv_base.sys=npu"});
    for (int c = 0; c <= 9; ++c) EXPECT_EQ(zv_fbcdc_hw_enable(c), 0) << c;  // their blocks are absent
    EXPECT_EQ(zv_fbcdc_hw_enable(10), 1);
    EXPECT_EQ(reg(cdma0, 0x30) & 7u, 0u);  // no dbg_mode for engines of absent blocks
    EXPECT_EQ(reg(cdma3, 0x30) & 7u, 0u);
}

TEST_F(zv_base_test, block_names_match_by_prefix) {
    // A parameter entry selects a block when it begins with the block's name: "isp_extra" selects
    // isp, but "np" is too short to select npu.
    start({"zv_base.sys=isp_extra,np"});
    EXPECT_TRUE(logged("unknown sys_name = np"));
    EXPECT_EQ(zv_fbcdc_hw_enable(0), 1);   // isp
    EXPECT_EQ(zv_fbcdc_hw_enable(10), 0);  // npu not integrated
    EXPECT_EQ(reg(cdma0, 0x30) & 7u, 6u);
    EXPECT_EQ(reg(cdma3, 0x30) & 7u, 0u);
}

TEST_F(zv_base_test, clock_off_refuses_the_switch_on) {
    start();
    EXPECT_EQ(reg(cdma3, 0x30) & 7u, 6u);
    EXPECT_EQ(m_board->control("clock.mm_part", "0"), "ok");
    EXPECT_EQ(zv_fbcdc_hw_enable(4), 0);
    EXPECT_EQ(m_board->control("clock.mm_part", "1"), "ok");
    EXPECT_EQ(zv_fbcdc_hw_enable(4), 1);
}

TEST_F(zv_base_test, cdma_push_checks_and_queue_full) {
    start();
    zv_base_cdma_cmd cmd{};
    cmd.cfg_mode = 0xF;  // low 3 bits used
    cmd.is_rd = 1;
    cmd.cmd_buf_phys = 0x40001230;
    // Both edges of consumer 7's index range: 29 and 36 are accepted, their outer neighbours
    // refused.
    for (auto [idx, want] : std::vector<std::pair<u32, int>>{{28, -2}, {37, -2}, {29, 0}, {36, 0}}) {
        cmd.cmd_req_idx = idx;
        EXPECT_EQ(zv_base_cdma_push(7, &cmd), want) << idx;
    }
    // The register shows the last accepted push: mode 0xF cut to 7 in bits 4..6, the read flag in
    // bit 1 and index 36 from bit 7, 0x127F in all.
    EXPECT_EQ(reg(cdma0, 0x00), 0xDu | 2u | (7u << 4) | (36u << 7));
    // Addresses are stored in 16-byte units: 0x40001230 >> 4.
    EXPECT_EQ(reg(cdma0, 0x04), 0x04000123u);
    // The two refused pushes left nothing in the queue.
    EXPECT_EQ(queued(cdma0), 2u);
    cmd.cmd_req_idx = 0;
    for (int bad : {-1, 23}) {
        EXPECT_EQ(zv_base_cdma_push(bad, &cmd), -1);
        EXPECT_EQ(zv_base_cdma_trigger(bad, &cmd), -1);
        EXPECT_EQ(zv_base_cdma_req(bad, 0), -3);
        EXPECT_EQ(zv_base_cdma_clr(bad), -3);
        EXPECT_EQ(zv_base_cdma_axi_hold(bad), -3);
        EXPECT_EQ(zv_base_cdma_axi_release(bad), -3);
    }

    // Engine 0 holds 16 commands: the 17th waits out its poll.
    EXPECT_EQ(zv_base_cdma_clr(0), 0);
    // The clear works on the whole engine: consumer 0 has just dropped the two commands that
    // consumer 7 queued.
    EXPECT_EQ(queued(cdma0), 0u);
    // ASSERT, because the checks below mean nothing unless the queue really holds 16.
    for (int i = 0; i < 16; ++i) ASSERT_EQ(zv_base_cdma_push(0, &cmd), 0) << i;
    EXPECT_EQ(zv_base_cdma_push(0, &cmd), -6);
    EXPECT_TRUE(logged("cmd queue is full for consumer 0!"));
    EXPECT_EQ(zv_base_cdma_req(0, 0), -6);  // a request needs queue room too
    EXPECT_EQ(zv_base_cdma_trigger(0, &cmd), -6);
    EXPECT_EQ(zv_base_cdma_clr(0), 0);
    EXPECT_EQ(zv_base_cdma_push(0, &cmd), 0);
    EXPECT_EQ(zv_base_cdma_req(0, 0), 0);  // the engine runs its queue
    EXPECT_EQ(queued(cdma0), 0u);
}

TEST_F(zv_base_test, cdma_request_and_trigger_time_out_on_a_busy_engine) {
    start();
    zv_base_cdma_cmd cmd{};
    cmd.cmd_req_idx = 3;
    cmd.cmd_buf_phys = 0x40002000;
    EXPECT_EQ(zv_base_cdma_req(16, 1), -2);  // consumer 16 may use index 0 only
    EXPECT_EQ(m_board->control("cdma3.busy_reads", "3"), "ok");
    EXPECT_EQ(zv_base_cdma_req(19, 3), 0);  // idle after three polls
    EXPECT_EQ(reg(cdma3, 0x08), 2u);
    EXPECT_EQ(reg(cdma3, 0x00) >> 7, 3u);
    EXPECT_EQ(m_board->control("cdma3.busy_reads", "1000"), "ok");
    EXPECT_EQ(zv_base_cdma_req(19, 3), -5);
    EXPECT_TRUE(logged("cpu request [3] wait cnt:501"));

    EXPECT_EQ(m_board->control("cdma3.busy_reads", "0"), "ok");
    EXPECT_EQ(zv_base_cdma_trigger(19, &cmd), 0);
    EXPECT_EQ(reg(cdma3, 0x04), 0x04000200u);
    EXPECT_EQ(reg(cdma3, 0x08), 2u);
    EXPECT_EQ(queued(cdma3), 0u);  // pushed and run
    // Keeps the engine from draining its queue, so the command pushed by the next trigger can
    // still be counted.
    EXPECT_EQ(m_board->control("cdma3.stuck", "1"), "ok");
    EXPECT_EQ(m_board->control("cdma3.busy_reads", "1000"), "ok");
    EXPECT_EQ(zv_base_cdma_trigger(19, &cmd), -5);
    // A trigger pushes before it waits, so -5 does not mean that nothing was queued.
    EXPECT_EQ(queued(cdma3), 1u);  // the push stays queued
}

TEST_F(zv_base_test, cdma_selection_bits) {
    start();
    EXPECT_EQ(reg(itp_sel, 0), 0x180u);  // set at start
    EXPECT_EQ(reg(yuv_sel, 0), 0x30u);
    // Wipes the start-up values so that the bits seen below must come from the calls themselves.
    reg(itp_sel, 0) = 0;
    reg(yuv_sel, 0) = 0;
    zv_base_cdma_cmd cmd{};
    cmd.cmd_req_idx = 21;
    EXPECT_EQ(zv_base_cdma_push(4, &cmd), 0);
    EXPECT_EQ(reg(itp_sel, 0), 0x180u);
    cmd.cmd_req_idx = 28;
    EXPECT_EQ(zv_base_cdma_trigger(6, &cmd), 0);
    // This consumer sets bit 5 alone, not the whole start-up value 0x30.
    EXPECT_EQ(reg(yuv_sel, 0), 0x20u);
}

TEST_F(zv_base_test, cdma_bus_hold_waits_at_most_once) {
    start();
    // One busy read is still a success; from two on the result is -8, however soon the bus goes
    // idle.
    for (auto [reads, want] : std::vector<std::pair<int, int>>{{0, 0}, {1, 0}, {2, -8}, {5000, -8}}) {
        EXPECT_EQ(m_board->control("cdma1.axi_busy_reads", std::to_string(reads)), "ok");
        EXPECT_EQ(zv_base_cdma_axi_hold(9), want) << reads;
        // True after -8 as well, so a failed hold also needs its release.
        EXPECT_EQ(reg(0x12081000, 0x14), 3u);  // the hold stays written
        EXPECT_EQ(zv_base_cdma_axi_release(9), 0);
        EXPECT_EQ(reg(0x12081000, 0x14), 0u);
    }
    EXPECT_TRUE(logged("hw_id = 1 wait cnt:2"));
    EXPECT_TRUE(logged("hw_id = 1 wait cnt:501"));
}

TEST_F(zv_base_test, cdma_virtual_queue_entries) {
    start();
    // Four 16-byte entries of two words each; entry 1 is buf[2] and buf[3].
    alignas(16) uint64_t buf[8] = {0, 0x1111, 0, 0x2222, 0, 0, 0, 0};
    zv_base_cdma_cmd cmd{};
    cmd.cmd_buf = buf;
    zv_base_cdma_vq_desc d{};
    d.user_id = 0x7FFFFF;
    d.entry_idx = 1;
    d.cfg_mode = 5;
    d.is_rd = 1;
    d.last_cmd = 1;
    d.flag3 = 1;
    // The largest address that fits: shifted right by 4 it leaves 33 bits, which fill bits 31..63
    // exactly.
    d.phys = 0x1FFFFFFFF0ull;
    EXPECT_EQ(zv_base_cdma_add_virtual_queue(2, &cmd, &d), 0);
    uint64_t want = 1 | 2 | 4 | 8 | (5ull << 4) | (0x7FFFFFull << 7) | (1ull << 30) | (0x1FFFFFFFFull << 31);
    EXPECT_EQ(buf[2], want);
    EXPECT_EQ(buf[3], 0x2222u);  // the second word stays
    EXPECT_EQ(buf[0], 0u);
    // One past the widest 23-bit id.
    d.user_id = 0x800000;
    EXPECT_EQ(zv_base_cdma_add_virtual_queue(2, &cmd, &d), -4);
    // The id is checked before the command is touched, so a null command still yields -4 here.
    EXPECT_EQ(zv_base_cdma_add_virtual_queue(2, nullptr, &d), -4);
}

}  // namespace
