// The device layer against the NPU hardware model: bring-up in each mode, vNPU queries, queue
// starts and interrupts, idle waits and their time-outs, EU transfer, QoS, clocks, IR-drop.
#include "npu_fixture.hpp"

namespace {

using zv_npu_test::npu_fixture;
using device = npu_fixture;

// What npu_dev_init(mode) must produce. Only the first `vnpus` entries of each array count, and
// the last of those is the MAU vNPU.
struct mode_case {
    uint32_t mode, hard_mode, biglittle, vnpus;
    uint32_t masks[4];
    uint32_t ocm_base[4], ocm_size[4];
    uint32_t eu_map;  // the sync manager's EU-to-vNPU map
};

// Builds the expected map with two bits per EU, so 16 EUs fill the word and vNPU numbers stop at
// 3. EU 12 on vNPU 1 gives 1 << 24. The numbers are ORed in, so the masks must not overlap.
uint32_t eu_map_of(const uint32_t* masks, uint32_t n) {
    uint32_t map = 0;
    for (uint32_t v = 0; v < n; ++v)
        for (uint32_t j = 0; j < 16; ++j)
            if (masks[v] & (1u << j)) map |= v << (2 * j);
    return map;
}

TEST_F(device, brings_up_each_mode_with_its_vnpus) {
    // In each row the masks are disjoint and add up to 0xffff, so every EU has one owner. OCM
    // ranges do overlap: the MAU vNPU sees the whole 0xb00000 bytes that the others divide. Modes
    // 2 and 3 differ only in the biglittle flag.
    const mode_case cases[] = {
        {0, 0, 0, 2, {0xefff, 0x1000}, {0x14000000, 0x14000000}, {0xb00000, 0xb00000}, 0},
        {1, 1, 0, 4, {0x2243, 0x448c, 0x8930, 0x1000},
         {0x14000000, 0x14400000, 0x14800000, 0x14000000}, {0x400000, 0x400000, 0x300000, 0xb00000}, 0},
        {2, 2, 0, 3, {0x66cf, 0x8930, 0x1000}, {0x14000000, 0x14800000, 0x14000000}, {0x800000, 0x300000, 0xb00000}, 0},
        {3, 2, 1, 3, {0x66cf, 0x8930, 0x1000}, {0x14000000, 0x14800000, 0x14000000}, {0x800000, 0x300000, 0xb00000}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode));
        ASSERT_EQ(npu_dev_init(c.mode), 0u);
        EXPECT_EQ(is_npu_dev_init(), 1);
        EXPECT_EQ(get_npu_hard_mode(), c.hard_mode);
        EXPECT_EQ(is_npu_biglittle_inv(), c.biglittle);
        ASSERT_EQ(npu_get_real_vnpu_num(), c.vnpus);
        for (uint32_t v = 0; v < c.vnpus; ++v) {
            uint32_t mask = 0, size = 0;
            uint64_t phys = 0;
            void* kaddr = nullptr;
            ASSERT_EQ(npu_sub_id_2_eu_mask(v, &mask), 0);
            EXPECT_EQ(mask, c.masks[v]);
            EXPECT_EQ(npu_vnpu_is_mau(v), v == c.vnpus - 1);
            ASSERT_EQ(get_vnpu_ocm_base(v, &kaddr, &phys), 0u);
            EXPECT_EQ(phys, c.ocm_base[v]);
            // The kernel and physical addresses must lie at the same offset into the OCM window,
            // which starts at 0x14000000.
            EXPECT_EQ(static_cast<uint8_t*>(kaddr), static_cast<uint8_t*>(get_npu_ocm_uddr()) + (phys - 0x14000000));
            ASSERT_EQ(get_vnpu_ocm_size(v, &size), 0u);
            EXPECT_EQ(size, c.ocm_size[v]);
            EXPECT_LE(phys + size, 0x14000000u + NPU_OCM_SIZE);  // inside the mapped window
            const auto& r = g_npu_dev.vnpu[v];
            // The class counts must add up to the number of bits in the mask, so an EU counted
            // twice or missed shows here.
            EXPECT_EQ(r.potato_num + r.warp_num + r.dma_num + r.sdma_num + r.mau_num, __builtin_popcount(c.masks[v]));
            EXPECT_EQ(vnpu_state(v), NPU_VNPU_IDLE);
        }
        // The index just past the last vNPU is refused, and null output pointers are accepted in
        // that case.
        EXPECT_EQ(get_vnpu_ocm_base(c.vnpus, nullptr, nullptr), NPU_ERR_TIMEOUT);
        EXPECT_EQ(get_vnpu_isp_sync_info(c.vnpus - 1, nullptr, nullptr), NPU_ERR_TIMEOUT);  // the MAU vNPU
        // Two registers carry the same EU map, and both have to be programmed.
        EXPECT_EQ(npu_word(0x4d0034), eu_map_of(c.masks, c.vnpus));
        EXPECT_EQ(npu_word(0x4d002C), eu_map_of(c.masks, c.vnpus));
        EXPECT_EQ(npu_word(0x4d0044 + 4 * 2), 0x0b0a0908u);  // row 0 bytes 8..11
        // Rows lie 64 bytes apart, so word 16 opens row 1. Its bytes carry on from 24 (0x18),
        // lowest byte first, and not from 64.
        EXPECT_EQ(npu_word(0x4d0044 + 4 * 16), 0x1b1a1918u);  // row 1 starts 24..
        EXPECT_EQ(npu_word(0x550004), 1u);                     // clocks on
        EXPECT_EQ(npu_word(0x550008), NPU_CLK_GATE_ALL);
        EXPECT_EQ(npu_word(0x55000C), 0u);                     // reset lines released
        EXPECT_EQ(npu_word(0x4e0050), 0x11u);                  // compression on
        EXPECT_EQ(npu_word(0x500000 + 0x2d4), 0x128u);         // its table loaded
        EXPECT_EQ(g_npu_dev.eu[0].major, 1);
        EXPECT_EQ(g_npu_dev.eu[0].minor, 2);
        EXPECT_EQ(g_npu_dev.eu[0].pn, 0x5a01);
        EXPECT_EQ(g_npu_dev.eu[12].pn, 0x33);
        // The next round depends on this: on a device that is already up, npu_dev_init returns 0
        // and keeps the old mode.
        npu_deinit();
        EXPECT_EQ(is_npu_dev_init(), 0);
    }
    ASSERT_EQ(npu_dev_init(1), 0u);
    EXPECT_EQ(npu_dev_init(0), 0u);  // already up: nothing changes
    EXPECT_EQ(npu_get_real_vnpu_num(), 4u);
    uint32_t id = 0, num = 0;
    ASSERT_EQ(get_vnpu_isp_sync_info(1, &id, &num), 0u);
    EXPECT_EQ(id, 40u);
    EXPECT_EQ(num, 8u);
    npu_deinit();
    EXPECT_EQ(npu_dev_init(4), NPU_ERR_ILLEGAL);
    EXPECT_TRUE(logged("virtual npu mode not supported"));
}

TEST_F(device, vnpu_queries_in_mode_0) {
    ASSERT_EQ(npu_dev_init(0), 0u);
    uint32_t v = 9;
    EXPECT_EQ(npu_eu_mask_2_sub_id(0x1000, &v), 0);
    EXPECT_EQ(v, 1u);
    // An empty mask is not an error; it resolves to vNPU 0.
    EXPECT_EQ(npu_eu_mask_2_sub_id(0, &v), 0);
    EXPECT_EQ(v, 0u);
    // EUs 0 and 12 belong to different vNPUs, so there is no single answer. The plural query below
    // accepts the same mask and lists both.
    EXPECT_EQ(npu_eu_mask_2_sub_id(0x1001, &v), -1);
    uint32_t vnpus[4], num = 0;
    EXPECT_EQ(npu_eu_mask_2_sub_ids(0x1001, vnpus, &num), 0);
    EXPECT_EQ(num, 2u);
    EXPECT_TRUE(is_eu_in_npu_sub(0x0041, 0));
    EXPECT_FALSE(is_eu_in_npu_sub(0x1000, 0));
    EXPECT_FALSE(is_eu_in_npu_sub(0x1, 2));
    // The counts run potato, warp, dma, sdma, mau. Asking for exactly what vNPU 0 has still fits,
    // one MAU does not, and a vNPU that does not exist fails even when nothing is asked for.
    EXPECT_TRUE(is_vnpu_contented(0, 6, 3, 3, 3, 0));
    EXPECT_FALSE(is_vnpu_contented(0, 0, 0, 0, 0, 1));
    EXPECT_FALSE(is_vnpu_contented(2, 0, 0, 0, 0, 0));
    uint32_t mask = 0;
    EXPECT_EQ(get_eu_class_mask(2, &mask), 0);
    // 0xe00 is EUs 9, 10 and 11.
    EXPECT_EQ(mask, 0xe00u);
    EXPECT_EQ(get_eu_class_mask(5, &mask), -1);
    EXPECT_EQ(npu_dev_get_soc_type(), 2u);
    EXPECT_EQ(npu_run_get_vnpu(2), -1);
    EXPECT_TRUE(logged("npu_sub_id error"));
}

TEST_F(device, queue_start_runs_until_the_vnpu_interrupt) {
    ASSERT_EQ(npu_dev_init(1), 0u);
    uint64_t phys = 0;
    void* kaddr = nullptr;
    ASSERT_EQ(npu_mem_malloc(128, 4096, &kaddr, &phys, "npu_m_test"), 0);
    // The first instruction gets a recognisable low half, which is read back from the EU's command
    // register below to show that the queue was fetched from this buffer.
    static_cast<uint64_t*>(kaddr)[0] = 0x0000000712345678ull;
    // A claim is exclusive and comes before any queue start. The state then goes from claimed to
    // interrupted to idle, and the last step needs npu_run_end.
    ASSERT_EQ(npu_run_get_vnpu(0), 0);
    EXPECT_EQ(npu_run_get_vnpu(0), -1);  // already claimed
    EXPECT_EQ(vnpu_state(0), NPU_VNPU_CLAIMED);
    control("delay_us", "300000");  // long enough that the EUs still run when checked below
    // The length is given in words and programmed in groups of four (64 becomes 16); the queue and
    // OCM addresses are programmed in units of 32 bytes.
    npu_run_at_cmdq(0, phys, 64, 0x14000000, true, 7);
    npu_run_at_cmdq(6, phys, 32, 0x14000000, false, 0);
    // Putting the vNPU while its EUs still run returns the claimed state and does not end the run.
    EXPECT_EQ(npu_run_put_vnpu(0), NPU_VNPU_CLAIMED);
    EXPECT_EQ(eu_word(0, NPU_EU_Q_ADDR), static_cast<uint32_t>(phys >> 5));
    EXPECT_EQ(eu_word(0, NPU_EU_Q_LEN), 16u);
    EXPECT_EQ(eu_word(0, NPU_EU_OCM_BASE), 0x14000000u >> 5);
    EXPECT_EQ(eu_word(0, NPU_EU_Q_PARAM), 7u);
    EXPECT_EQ(eu_word(0, NPU_EU_Q_CTRL), 0x2C0u);
    EXPECT_EQ(eu_word(6, NPU_EU_Q_CTRL), 0x3C0u);  // no parameter: bit 8
    EXPECT_EQ(eu_word(0, NPU_EU_CMD_L), 0x12345678u);
    EXPECT_EQ(eu_word(0, NPU_EU_IDLE), 0u);  // busy
    npu_irq_result st{};
    ASSERT_EQ(npu_dev_irq_get_err_code(&st, 2000, 0), 0);
    EXPECT_EQ(st.kind, static_cast<uint32_t>(NPU_RUN_DONE));
    // 0x41 is EU 0 and EU 6. The interrupt comes once both have finished, so the result names them
    // together.
    EXPECT_EQ(st.value, 0x41u);  // both EUs, one interrupt
    EXPECT_EQ(st.flags & 1, 1u);
    EXPECT_EQ(stat("normal_irqs"), 1u);
    EXPECT_EQ(vnpu_state(0), NPU_VNPU_INTERRUPTED);
    // The handler has to acknowledge these bits itself, so they are already clear before the
    // waiting side does its clean-up.
    EXPECT_EQ(sync_manager_get_intr_value() & 0x41, 0u);  // acknowledged by the hard handler
    EXPECT_EQ(npu_wait_used_eu_idle(0x41), 0);
    EXPECT_EQ(npu_clear_status(0x41), 0);
    EXPECT_EQ(npu_word(0x4d0024), 0xffu);  // vNPU 0 owns job slots 0..7
    EXPECT_EQ(npu_run_end(&st, 0), 0);
    EXPECT_EQ(vnpu_state(0), NPU_VNPU_IDLE);
    EXPECT_EQ(g_last_eu, 6);
    // No interrupt pending: the wait times out.
    EXPECT_EQ(npu_dev_irq_get_err_code(&st, 20, 0), -2);
    EXPECT_EQ(npu_mem_free(kaddr, phys), 0);
}

TEST_F(device, idle_wait_time_outs_through_the_fault_switches) {
    ASSERT_EQ(npu_dev_init(1), 0u);
    EXPECT_EQ(npu_clear_status(0x2243), 0);  // idle EUs: at once
    // The fault mask selects EU 0, whose queue then starts but never completes, so the wait for
    // idle runs out.
    control("never_complete", "0x1");
    npu_run_at_cmdq(0, 0x40000000, 8, 0x14000000, false, 0);
    EXPECT_EQ(npu_clear_status(0x1), -1);
    EXPECT_TRUE(logged("ensure idle timeout"));
    // Dropping the first fault keeps EU 0 from causing the second time-out, which has to come from
    // EU 6 alone.
    control("reset");
    control("never_idle", "0x40");
    EXPECT_EQ(npu_wait_used_eu_idle(0x40), -1);
    EXPECT_TRUE(logged("wait idle timeout"));
    npu_deinit();
    // Without a device both waits return the same -1 as a time-out, so only the log tells the two
    // cases apart.
    EXPECT_EQ(npu_clear_status(0x1), -1);
    EXPECT_EQ(npu_wait_used_eu_idle(0x1), -1);
    EXPECT_TRUE(logged("npu dev is not init"));
}

TEST_F(device, eu_transfer_recounts_and_reprograms_the_map) {
    EXPECT_EQ(npu_eu_transfer(0, 0, 1), NPU_ERR_NOT_INIT);
    ASSERT_EQ(npu_dev_init(0), 0u);
    EXPECT_EQ(npu_eu_transfer(16, 0, 1), NPU_ERR_ILLEGAL);
    // Mode 0 has vNPUs 0 and 1 only, so 2 is no valid target.
    EXPECT_EQ(npu_eu_transfer(0, 0, 2), NPU_ERR_ILLEGAL);
    ASSERT_EQ(npu_eu_transfer(12, 1, 0), 0u);  // the MAU vNPU empties: the map covers one vNPU
    EXPECT_EQ(g_npu_dev.vnpu[0].eu_mask, 0xffffu);
    EXPECT_EQ(g_npu_dev.vnpu[0].mau_num, 1);
    EXPECT_EQ(g_npu_dev.vnpu[1].eu_mask, 0u);
    EXPECT_EQ(npu_word(0x4d0034), 0u);
    // An emptied vNPU still counts; a transfer moves EUs but does not remove vNPUs.
    EXPECT_EQ(npu_get_real_vnpu_num(), 2u);
    ASSERT_EQ(npu_eu_transfer(3, 1, 0), 0u);  // into a vNPU that has it: only the recount
    EXPECT_EQ(g_npu_dev.vnpu[0].eu_mask, 0xffffu);
    ASSERT_EQ(npu_eu_transfer(12, 0, 1), 0u);
    // EU 12 owns bits 24 and 25 of the map, and it is back on vNPU 1.
    EXPECT_EQ(npu_word(0x4d0034), 1u << 24);
}

TEST_F(device, qos_and_aiisp_binding) {
    ASSERT_EQ(npu_dev_init(1), 0u);
    npu_word(0x540194) = 0x0;
    ASSERT_EQ(npu_bind_aiisp_model(1), 0);  // vNPU 1 holds dma EU 10
    // Each dma EU has two 4-bit fields, 12 bits apart. EU 10 uses bits 20 and 8, and the lowest
    // field is shared. The call with mask 0xe00 below fills all three pairs.
    EXPECT_EQ(npu_word(0x540194), (14u << 20) | (14u << 8) | 14u);
    // The value 5 is a marker: it survives the second bind and the first unbind, and only the
    // unbind that matches the first bind sets the register to 0. Binds are therefore counted.
    npu_word(0x540194) = 0x5;  // a second bind does not program again
    ASSERT_EQ(npu_bind_aiisp_model(1), 0);
    EXPECT_EQ(npu_word(0x540194), 0x5u);
    ASSERT_EQ(npu_unbind_aiisp_model(1), 0);
    EXPECT_EQ(npu_word(0x540194), 0x5u);
    ASSERT_EQ(npu_unbind_aiisp_model(1), 0);
    EXPECT_EQ(npu_word(0x540194), 0u);
    EXPECT_EQ(npu_bind_aiisp_model(4), -1);
    npu_config_vnpu_qos(0xe00, 3, 1);
    EXPECT_EQ(npu_word(0x540194), (3u << 24) | (3u << 12) | (3u << 20) | (3u << 8) | (3u << 16) | (3u << 4) | 1u);
}

TEST_F(device, clock_selection) {
    ASSERT_EQ(npu_dev_init(1), 0u);
    ASSERT_EQ(npu_fab_clk_set_rate(720000000ull), 0u);
    // The request need not name a node's exact rate: 720 MHz selects the 700 MHz node, and the
    // getter reports the node's rate. The fabric source sits in bits 9 to 11, the EU source in
    // bits 6 to 8.
    EXPECT_EQ((npu_word(0x550000) >> 9) & 7, 2u);  // the 700 MHz node
    uint64_t hz = 0;
    ASSERT_EQ(npu_fab_clk_get_rate(&hz), 0u);
    EXPECT_EQ(hz, 700000000ull);
    EXPECT_EQ(npu_fab_clk_set_rate(400000000ull), NPU_ERR_ILLEGAL);
    EXPECT_TRUE(logged("set rate 400000000 failed"));
    EXPECT_EQ(npu_word(0x550024), 1u);  // the SoC ramp bypassed
    ASSERT_EQ(npu_eu_clk_set_rate(500000000ull), 0);
    EXPECT_EQ((npu_word(0x550000) >> 6) & 7, 3u);  // "epll_1500"
    // Zero puts the SoC ramp in use. That ramp ties the EU clock to the 2400 MHz source, so the
    // next change is refused and the source field stays at 3.
    npu_word(0x550024) = 0;
    EXPECT_EQ(npu_eu_clk_set_rate(470000000ull), -1);
    EXPECT_TRUE(logged("soc_dfs must select NAPLL_2400M"));
    EXPECT_EQ((npu_word(0x550000) >> 6) & 7, 3u);  // unchanged
    npu_clk_node_t* nodes = nullptr;
    uint32_t num = 0;
    ASSERT_EQ(npu_eu_clk_range(&nodes, &num), 0);
    EXPECT_EQ(num, 5u);
    EXPECT_EQ(nodes[4].rate, 800000000ull);
    npu_word(0x550000) = 7u << 9;  // a source no node has
    EXPECT_EQ(npu_fab_clk_get_rate(&hz), NPU_ERR_FAILED);
    EXPECT_EQ(npu_dev_set_fab_clk(800000000ull), 0u);
    EXPECT_EQ(npu_dev_set_fab_clk(1ull), NPU_ERR_ILLEGAL);
    npu_deinit();
    // The same rate of 1 Hz was refused while the device was up, so a 0 from this call does not
    // prove that a clock was set.
    EXPECT_EQ(npu_dev_set_fab_clk(1ull), 0u);  // not initialised: nothing happens
    EXPECT_EQ(npu_dev_fbcdc_config(true, false), NPU_ERR_NOT_INIT);
}

TEST_F(device, ir_drop_and_ramp_programming) {
    ASSERT_EQ(npu_dev_init(1), 0u);  // EU clock 800 MHz
    npu_ir_drop_conf_t conf{200, 1, 0, 50, 1, 0, 1, 1, 70000, 100, 100, 100};
    ASSERT_EQ(npu_set_ir_drop_conf(&conf), 0u);
    // The ramp steps count at a quarter of the 800 MHz EU clock, 5 ns a cycle: 70000 ns is 14000
    // cycles in the upper half, and 100 ns is 20 in the lower.
    EXPECT_EQ(npu_word(0x54017C), (14000u << 16) | 20u);
    EXPECT_EQ(npu_word(0x540180), 20u);
    EXPECT_EQ(npu_word(0x540178), 0x2u);  // ramp wanted, step 0 given, trigger pulsed
    EXPECT_EQ(npu_word(0x4d0144), 40u);  // timer threshold 50 ns at the 800 MHz fabric
    // Kept for the refused configuration further down, which must leave this EU word alone.
    uint32_t ctrl0 = eu_word(0, NPU_EU_IR_DROP_CTRL);
    EXPECT_EQ(ctrl0, (200u << 14) | (9u << 10) | (1u << 8) | (1u << 6));
    // L = step2 * (E / 2e6) / 1000 + base * (E / 4e6) / 1000 + C[0] = 40 + 20 + 9
    EXPECT_EQ(eu_word(0, NPU_EU_IR_DROP_RAMP), (69u << 1) | 1u);
    npu_ir_drop_conf_t kept{};
    npu_get_ir_drop_conf(&kept);
    EXPECT_EQ(kept.rf_dfs_rampup_step0_ns, 70000u);

    npu_ir_drop_conf_t over = conf;
    // Step 0 has a 16-bit field, so 80000 cycles exceed its maximum of 65535. This limit is
    // checked before the first register write.
    over.rf_dfs_rampup_step0_ns = 400000;  // 80000 cycles
    EXPECT_EQ(npu_set_ir_drop_conf(&over), NPU_ERR_ILLEGAL);
    EXPECT_TRUE(logged("rf_dfs_rampup_step0_ns is 400000 ns over limit"));
    EXPECT_EQ(npu_word(0x54017C), (14000u << 16) | 20u);  // nothing written
    npu_get_ir_drop_conf(&kept);
    EXPECT_EQ(kept.rf_dfs_rampup_step0_ns, 70000u);  // the previous configuration stays

    npu_ir_drop_conf_t thr = conf;
    // This limit is checked only after the ramp registers are written, so the call fails with the
    // new step 2 already in place: 200 ns * 200 MHz = 40 cycles.
    thr.nIdle2maxMiddleIdleThrCycle = 1024;
    thr.rf_dfs_rampup_step2_ns = 200;
    EXPECT_EQ(npu_set_ir_drop_conf(&thr), NPU_ERR_ILLEGAL);
    EXPECT_TRUE(logged("nIdle2maxMiddleIdleThrCycle is 1024 over limit"));
    EXPECT_EQ(npu_word(0x540180), 40u);                 // the ramp registers were written
    EXPECT_EQ(eu_word(0, NPU_EU_IR_DROP_CTRL), ctrl0);  // the EU words were not

    npu_ir_drop_conf_t soc = conf;  // the SoC ramp needs the 2400 MHz source
    soc.glb_dfs = 0;
    ASSERT_EQ(npu_set_ir_drop_conf(&soc), 0u);
    EXPECT_EQ(npu_word(0x550024), 0u);  // in use
    // This register takes the cycle count less one, 13999, whereas 0x54017C above holds the plain
    // 14000.
    EXPECT_EQ(npu_word(0x550010), 70000u * 200 / 1000 - 1);
}

TEST_F(device, soft_reset_primitive_touches_only_its_bits) {
    ASSERT_EQ(npu_dev_init(1), 0u);
    unsigned long before = stat("resets");
    // The clock gates and reset lines are saved because the reset has to leave both registers as
    // it found them.
    uint32_t gates = npu_word(0x550008), lines = npu_word(0x55000C);
    // The reset runs with the hard lock held, and the caller takes and releases it.
    npu_dev_hard_lock();
    EXPECT_EQ(npu_eu_soft_reset(0x1000), 0);
    npu_dev_hard_unlock();
    // The model counts resets per EU, so a rise of exactly one means that EU 12 alone was reset.
    EXPECT_EQ(stat("resets"), before + 1);  // only the MAU
    EXPECT_EQ(npu_word(0x550008), gates);
    EXPECT_EQ(npu_word(0x55000C), lines);
}

}  // namespace
