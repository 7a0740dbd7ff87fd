// Errors, halts and resets against the NPU hardware model: run-end accounting, error interrupts
// decoded, halting, the vNPU soft reset and the hard reset with their callbacks, and the fault
// switches' time-out and failure paths.
#include "npu_fixture.hpp"

namespace {

using zv_npu_test::npu_fixture;
using resets = npu_fixture;

npu_irq_result run_of(uint32_t kind) { return npu_irq_result{kind, 0, 0}; }

TEST_F(resets, run_end_counts_failures_in_a_row) {
    ASSERT_EQ(npu_dev_init(1), 0u);
    struct seq_case {
        std::vector<uint32_t> kinds;
        bool hard_error;
    };
    const seq_case cases[] = {
        {{NPU_RUN_FAILED, NPU_RUN_TIMEOUT}, true},
        {{NPU_RUN_FAILED, NPU_RUN_DONE, NPU_RUN_FAILED}, false},
        {{NPU_RUN_FAILED, NPU_RUN_STOPPED, NPU_RUN_FAILED}, true},
        {{NPU_RUN_FAILED, NPU_RUN_PSEUDO, NPU_RUN_DONE, NPU_RUN_FAILED}, false},
    };
    for (const auto& c : cases) {
        npu_deinit();
        ASSERT_EQ(npu_dev_init(1), 0u);  // clears the hard error
        EXPECT_FALSE(is_npu_hard_error());
        for (uint32_t k : c.kinds) {
            npu_irq_result st = run_of(k);
            ASSERT_EQ(npu_run_end(&st, 2), 0);
            EXPECT_EQ(vnpu_state(2), NPU_VNPU_IDLE);
        }
        EXPECT_EQ(is_npu_hard_error(), c.hard_error);
    }
    // The first failure in a row resets the vNPU's EUs, the second does not.
    npu_deinit();
    ASSERT_EQ(npu_dev_init(1), 0u);
    unsigned long before = stat("resets");
    npu_irq_result failed = run_of(NPU_RUN_FAILED);
    ASSERT_EQ(npu_run_end(&failed, 2), 0);
    EXPECT_EQ(stat("resets"), before + 5);  // vNPU 2 has five EUs
    ASSERT_EQ(npu_run_end(&failed, 2), 0);
    EXPECT_EQ(stat("resets"), before + 5);
    // With the error context reserved the first failure is hard and nothing is reset.
    npu_deinit();
    ASSERT_EQ(npu_dev_init(1), 0u);
    npu_reserve_error_context(true);
    before = stat("resets");
    ASSERT_EQ(npu_run_end(&failed, 2), 0);
    EXPECT_TRUE(is_npu_hard_error());
    EXPECT_EQ(stat("resets"), before);
    EXPECT_EQ(npu_run_end(&failed, 4), -1);
}

TEST_F(resets, error_interrupt_is_decoded_and_fails_the_run) {
    ASSERT_EQ(npu_dev_init(1), 0u);
    control("error.12", "0xF008");
    control("error.13", "0xF00A");
    // Both runs are held until both vNPUs show running, so the interrupts find them running.
    control("never_complete", "0x3000");
    ASSERT_EQ(npu_run_get_vnpu(0), 0);
    npu_run_at_cmdq(13, 0x40000000, 8, 0x14000000, false, 0);
    npu_run_put_vnpu(0);
    ASSERT_EQ(npu_run_get_vnpu(3), 0);
    npu_run_at_cmdq(12, 0x40000000, 8, 0x14000000, false, 0);
    npu_run_put_vnpu(3);
    ASSERT_EQ(control("release", "0x3000"), "ok");
    npu_irq_result st{};
    ASSERT_EQ(npu_dev_irq_get_err_code(&st, 30000, 0), 0);
    EXPECT_EQ(st.kind, static_cast<uint32_t>(NPU_RUN_FAILED));
    EXPECT_NE(st.flags & 2, 0u);
    ASSERT_EQ(npu_dev_irq_get_err_code(&st, 30000, 3), 0);
    EXPECT_EQ(st.kind, static_cast<uint32_t>(NPU_RUN_FAILED));
    EXPECT_TRUE(eventually([&] { return logged("MAU EU[12]: Cmd Crc Error.") && logged("SDMA EU[13]: Rdma Crc Error."); }));
    EXPECT_EQ(eu_word(12, NPU_EU_INT_VEC), 0u);  // both interrupts cleared
    EXPECT_EQ(eu_word(13, NPU_EU_INT_VEC), 0u);
    EXPECT_EQ(sync_manager_get_err_value(), 0u);
    EXPECT_EQ(vnpu_state(0), NPU_VNPU_INTERRUPTED);
    EXPECT_EQ(npu_run_end(&st, 0), 0);
    EXPECT_EQ(npu_run_end(&st, 3), 0);
    EXPECT_FALSE(is_npu_hard_error());  // one failure on each vNPU

    // Decoding by class, from the vector registers.
    struct vec_case {
        uint32_t eu, vec;
        const char* text;  // null: only the vector line
    };
    const vec_case cases[] = {
        {9, 0x0003, "TENG EU[9]: Undefine Error:0003."},
        {10, 0x0400, "TENG EU[10]: Wdma1 Crc Error."},
        {0, 0x0010, nullptr},
        {1, 0xF01A, "CONV EU[1]: Wdma Oftr Crc Error."},
        {2, 0xF01B, "CONV EU[2]: Undefine Error:f01b."},
        {7, 0xF800, "CV EU[7]: Bus0 Rdma0 Crc Error."},
        {14, 0xF00E, "SDMA EU[14]: Wdma Crc Error."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.eu);
        size_t lines = m_kernel->log_lines().size();
        *reinterpret_cast<volatile uint32_t*>(static_cast<uint8_t*>(npu_eu_block(c.eu)) + NPU_EU_INT_VEC) = c.vec;
        uint32_t word = 1u << c.eu;
        npu_irq_result r{};
        npu_irq_err_handle(&r, &word, false);
        EXPECT_EQ(r.value, word);
        auto all = m_kernel->log_lines();
        std::vector<std::string> fresh(all.begin() + static_cast<long>(std::min(lines, all.size())), all.end());
        auto has = [&](const std::string& t) {
            return std::any_of(fresh.begin(), fresh.end(), [&](const std::string& l) { return l.find(t) != std::string::npos; });
        };
        EXPECT_TRUE(has("CTRL_INT_VEC is 0x" + [&] { char b[16]; std::snprintf(b, sizeof b, "%x", c.vec); return std::string(b); }()));
        if (c.text) EXPECT_TRUE(has(c.text));
        else EXPECT_FALSE(has("Undefine Error"));
        EXPECT_EQ(eu_word(c.eu, NPU_EU_INT_VEC), 0u);
    }
}

TEST_F(resets, halting_idle_and_resetting_vnpus) {
    EXPECT_EQ(npu_halt_start(0x1), -1);  // not initialised
    ASSERT_EQ(npu_dev_init(1), 0u);
    ASSERT_EQ(npu_halt_start(0x2243), 0);
    EXPECT_EQ(vnpu_state(0), NPU_VNPU_SOFT_HALTING);
    bool halted = false, irq = true;
    ASSERT_EQ(npu_check_halt_status(0x2243, &halted, &irq), 0);
    EXPECT_TRUE(halted);
    EXPECT_FALSE(irq);
    ZV_OSAL_SYNC_atomic_set(&g_npu_dev.vnpu[1].vnpu_sta, NPU_VNPU_RESETTING);
    EXPECT_EQ(npu_halt_start(0x448c), -1);
    EXPECT_EQ(npu_halt_start(0x1001), -1);  // no vNPU holds the mask
}

TEST_F(resets, vnpu_soft_reset_halts_a_running_vnpu) {
    ASSERT_EQ(npu_dev_init(1), 0u);
    EXPECT_EQ(npu_dev_soft_reset_export(4), NPU_ERR_TIMEOUT);  // out of range
    control("never_complete", "0x1");
    ASSERT_EQ(npu_run_get_vnpu(0), 0);
    npu_run_at_cmdq(0, 0x40000000, 8, 0x14000000, false, 0);
    npu_run_put_vnpu(0);
    EXPECT_EQ(npu_dev_eu_soft_reset(0), -1);  // running
    ASSERT_EQ(npu_dev_soft_reset_export(0), 0u);
    EXPECT_EQ(stat("halts"), 5u);  // every EU of vNPU 0 was asked to halt
    EXPECT_EQ(vnpu_state(0), NPU_VNPU_HALTED);  // its launch thread ends the run
    EXPECT_EQ(eu_word(0, NPU_EU_IDLE), 1u);
    EXPECT_EQ(npu_word(0x4d0030), 0u);  // the wait bypass is removed again
    npu_irq_result st{};
    ASSERT_EQ(npu_dev_irq_get_err_code(&st, 1000, 0), 0);  // the launch thread is woken
    EXPECT_EQ(st.kind, static_cast<uint32_t>(NPU_RUN_PSEUDO));
    EXPECT_EQ(npu_run_end(&st, 0), 0);
    EXPECT_EQ(vnpu_state(0), NPU_VNPU_IDLE);
    // An idle vNPU is taken, reset and given back.
    ASSERT_EQ(npu_dev_soft_reset_export(1), 0u);
    EXPECT_EQ(vnpu_state(1), NPU_VNPU_IDLE);
    EXPECT_FALSE(is_npu_soft_resetting(1));
    EXPECT_EQ(npu_dev_eu_soft_reset(1), 0);
}

TEST_F(resets, time_outs_through_the_fault_switches) {
    ASSERT_EQ(npu_dev_init(1), 0u);
    // A run that never completes times out; its end halts and resets the EUs.
    control("never_complete", "0x2");
    ASSERT_EQ(npu_run_get_vnpu(0), 0);
    npu_run_at_cmdq(1, 0x40000000, 8, 0x14000000, false, 0);
    npu_run_put_vnpu(0);
    npu_irq_result st{};
    EXPECT_EQ(npu_dev_irq_get_err_code(&st, 30, 0), -2);
    st = run_of(NPU_RUN_TIMEOUT);
    ASSERT_EQ(npu_run_end(&st, 0), 0);
    EXPECT_GE(stat("halts"), 1u);
    EXPECT_EQ(eu_word(1, NPU_EU_IDLE), 1u);
    EXPECT_EQ(eu_word(1, NPU_EU_HALTED), 0u);  // reset after the halt
    EXPECT_EQ(vnpu_state(0), NPU_VNPU_IDLE);
    EXPECT_EQ(npu_run_get_vnpu(0), 0);  // the vNPU is usable again
    npu_interrupt_clear_buffer(npu_irq_handles, 0);  // the halt's pseudo interrupt
    npu_run_put_vnpu(0);
    st = run_of(NPU_RUN_DONE);
    npu_run_end(&st, 0);

    // Halts ignored: the soft reset polls out and resets all the same.
    control("halt", "0");
    control("never_complete", "0x4");
    ASSERT_EQ(npu_run_get_vnpu(1), 0);
    npu_run_at_cmdq(2, 0x40000000, 8, 0x14400000, false, 0);
    npu_run_put_vnpu(1);
    ASSERT_EQ(npu_dev_soft_reset_export(1), 0u);
    EXPECT_EQ(vnpu_state(1), NPU_VNPU_HARD_HALTING);
    EXPECT_EQ(eu_word(2, NPU_EU_IDLE), 1u);
    st = run_of(NPU_RUN_STOPPED);
    npu_run_end(&st, 1);

    // An EU that stays busy through its reset: the reset is reported as failed.
    control("reset");
    control("never_idle", "0x4");
    EXPECT_EQ(npu_dev_soft_reset_export(1), NPU_ERR_FAILED);
    EXPECT_TRUE(logged("VNPU[1] soft reset failed"));
    EXPECT_EQ(npu_dev_eu_soft_reset(1), -1);
    st = run_of(NPU_RUN_FAILED);  // the recovery reset fails too: the NPU is hard-errored
    EXPECT_EQ(npu_run_end(&st, 1), -1);
    EXPECT_TRUE(is_npu_hard_error());
}

struct cb_log {
    std::vector<std::string> calls;
    int enter_result = 0;
};
cb_log g_cb;

s32 enter_a(void*) { return g_cb.calls.push_back("enter a"), 0; }
s32 exit_a(void*) { return g_cb.calls.push_back("exit a"), 0; }
s32 enter_b(void*) { return g_cb.calls.push_back("enter b"), g_cb.enter_result; }
s32 exit_b(void*) { return g_cb.calls.push_back("exit b"), -5; }

TEST_F(resets, hard_reset_with_callbacks) {
    g_cb = {};
    EXPECT_EQ(npu_dev_register_reset_cb(enter_a, nullptr, exit_a, nullptr, "a"), NPU_ERR_NOT_INIT);
    ASSERT_EQ(npu_dev_init(1), 0u);
    ASSERT_EQ(npu_dev_hard_reset(), 0u);  // no callbacks, idle vNPUs
    for (uint32_t v = 0; v < 4; ++v) EXPECT_EQ(vnpu_state(v), NPU_VNPU_IDLE);
    ASSERT_EQ(npu_dev_register_reset_cb(enter_a, nullptr, exit_a, nullptr, "a"), 0u);
    ASSERT_EQ(npu_dev_register_reset_cb(enter_b, nullptr, exit_b, nullptr, nullptr), 0u);
    npu_config_vnpu_qos(0xe00, 9, 3);
    uint32_t qos = npu_word(0x540194);
    unsigned regs = m_kernel->bw_limiter(20).registrations;
    control("never_complete", "0x8930");
    ASSERT_EQ(npu_run_get_vnpu(2), 0);  // vNPU 2 runs through the reset
    npu_run_at_cmdq(4, 0x40000000, 8, 0x14800000, false, 0);
    npu_run_put_vnpu(2);
    ASSERT_EQ(npu_dev_hard_reset(), 0u);
    EXPECT_EQ(g_cb.calls, (std::vector<std::string>{"enter a", "enter b", "exit a", "exit b"}));
    EXPECT_TRUE(logged("[None] exit resetting callback failed ret = -5"));  // only logged
    EXPECT_EQ(npu_word(0x540194), qos);  // kept across the reset
    EXPECT_EQ(vnpu_state(2), NPU_VNPU_HALTED);  // its launch thread ends the run
    for (uint32_t v : {0u, 1u, 3u}) EXPECT_EQ(vnpu_state(v), NPU_VNPU_IDLE);
    EXPECT_EQ(eu_word(4, NPU_EU_IDLE), 1u);
    EXPECT_EQ((npu_word(0x4d0034) >> 24) & 3, 3u);  // the sync manager programmed again (EU 12: vNPU 3)
    EXPECT_EQ(m_kernel->bw_limiter(20).registrations, regs + 1);
    EXPECT_TRUE(m_kernel->bw_limiter(23).registered);
    EXPECT_FALSE(is_npu_hard_resetting());
    npu_irq_result st = run_of(NPU_RUN_PSEUDO);
    npu_run_end(&st, 2);

    // A refusing enter callback stops the reset before the hardware is touched.
    g_cb = {};
    g_cb.enter_result = -1;
    unsigned long resets_before = stat("resets");
    EXPECT_EQ(npu_dev_hard_reset(), NPU_ERR_TIMEOUT);
    EXPECT_EQ(g_cb.calls, (std::vector<std::string>{"enter a", "enter b"}));
    EXPECT_EQ(stat("resets"), resets_before);
    EXPECT_FALSE(m_kernel->bw_limiter(20).registered);  // unregistered, and stays so
    EXPECT_FALSE(is_npu_hard_resetting());
    ASSERT_EQ(npu_dev_bw_limiter_init(), 0);

    // Unregistering by the exit function alone.
    EXPECT_EQ(npu_dev_unregister_reset_cb(nullptr, exit_b), 0u);
    EXPECT_EQ(npu_dev_unregister_reset_cb(enter_b, nullptr), NPU_ERR_ILLEGAL);
    EXPECT_TRUE(logged("can not find reset callback"));
    g_cb = {};
    ASSERT_EQ(npu_dev_hard_reset(), 0u);
    EXPECT_EQ(g_cb.calls, (std::vector<std::string>{"enter a", "exit a"}));

    // A power domain that does not come back: the reset is reported as failed.
    control("power_fail", "1");
    EXPECT_EQ(npu_dev_hard_reset(), NPU_ERR_FAILED);
    EXPECT_TRUE(logged("npu power on timeout"));
    npu_deinit();
    EXPECT_EQ(npu_dev_hard_reset(), NPU_ERR_FAILED);  // not initialised: the power-domain reset only
    control("power_fail", "0");
    EXPECT_EQ(npu_dev_hard_reset(), 0u);
}

TEST_F(resets, crc_switches_and_dumps) {
    npu_crc_conf_t conf{1, 0, 2, 0};
    ASSERT_EQ(npu_dev_set_crc_conf(&conf), 0u);
    EXPECT_EQ(npu_get_cmd_crc_state(), 1u);
    EXPECT_EQ(npu_get_data_crc_state(), 0u);
    ASSERT_EQ(npu_dev_init(1), 0u);
    npu_run_at_cmdq(0, 0x40000000, 8, 0x14000000, false, 0);
    EXPECT_EQ(eu_word(0, NPU_EU_Q_CTRL), 0x2C0u | (1u << 8) | (1u << 11));
    EXPECT_EQ(npu_dev_hsk_status_clear(0x30), 0u);
    EXPECT_EQ(npu_word(0x4d0028), 0x30u);
    npu_show_status(false);
    EXPECT_TRUE(logged("[NPU][Error][npu_show_status"));
    EXPECT_TRUE(logged("MAU VIRTUAL_ADDR[0]: JOB Done id="));
    EXPECT_TRUE(logged("SYNC_INTR_SET_ID is 0x"));
    uint8_t* ocm = static_cast<uint8_t*>(get_npu_ocm_uddr()) + 0x800000;  // vNPU 2
    for (int i = 0; i < 1024; ++i) ocm[i] = static_cast<uint8_t>(i);
    ASSERT_EQ(print_vnpu_ocm_1k_contents(2), 0u);
    EXPECT_TRUE(logged("vnpu 2 1k ocm data offset[0x0000]: 00010203 04050607 08090a0b"));
    EXPECT_TRUE(logged("vnpu 2 1k ocm data offset[0x03e0]: e0e1e2e3"));
    EXPECT_EQ(print_vnpu_ocm_1k_contents(4), NPU_ERR_TIMEOUT);
    npu_deinit();
    EXPECT_EQ(npu_dev_hsk_status_clear(1), NPU_ERR_NOT_INIT);
}

}  // namespace
