// The interrupt rings and the launch thread's wait for a task's end, against the NPU hardware
// model: a full ring keeps nine entries, and which entries end a wait.
#include "npu_fixture.hpp"
#include "npu_task.h"

namespace {

using zv_npu_test::npu_fixture;
using interrupts = npu_fixture;

constexpr uint32_t normal_irq(uint32_t vnpu) { return quil::hw::npu::irq_base + vnpu; }
constexpr uint32_t error_irq = quil::hw::npu::irq_base + 4;
constexpr uint32_t top_irq = quil::hw::npu::irq_base + 5;

std::vector<uint32_t> g_seen;
int seen_handler(npu_irq_result*, const u32* value, bool) {
    g_seen.push_back(*value);
    return 0;
}

TEST_F(interrupts, a_full_ring_keeps_nine_entries_and_drops_the_tenth) {
    ASSERT_EQ(npu_dev_init(1), 0u);
    for (uint32_t i = 1; i <= 9; ++i) EXPECT_EQ(npu_irq_data_broadcast(normal_irq(1), i, 1), 0) << i;
    EXPECT_EQ(npu_irq_data_broadcast(normal_irq(1), 10, 1), -1);
    EXPECT_TRUE(logged("npu irq ringbuffer full, interruput will be dropped"));
    const npu_irq_handle_fn handlers[4] = {seen_handler, nullptr, nullptr, nullptr};
    npu_irq_result st{};
    g_seen.clear();
    for (int i = 0; i < 9; ++i) ASSERT_EQ(npu_interrupt_wait(handlers, &st, 100, 1), 0);
    EXPECT_EQ(g_seen, (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(npu_interrupt_wait(handlers, &st, 0, 1), -2);
    // Room again after reading: the ring goes round.
    for (uint32_t i = 11; i <= 19; ++i) EXPECT_EQ(npu_irq_data_broadcast(normal_irq(1), i, 1), 0) << i;
    g_seen.clear();
    for (int i = 0; i < 9; ++i) ASSERT_EQ(npu_interrupt_wait(handlers, &st, 100, 1), 0);
    EXPECT_EQ(g_seen.front(), 11u);
    EXPECT_EQ(g_seen.back(), 19u);
}

TEST_F(interrupts, which_entries_end_the_wait_for_a_task) {
    ASSERT_EQ(npu_dev_init(1), 0u);
    // EU 0 of vNPU 0 keeps running: a normal interrupt of vNPU 0 does not end its task yet.
    control("never_complete", "0x1");
    uint64_t phys = 0;
    void* kaddr = nullptr;
    ASSERT_EQ(npu_mem_malloc(128, 4096, &kaddr, &phys, "npu_m_test"), 0);
    npu_run_at_cmdq(0, phys, 8, 0x14000000, false, 0);
    struct wait_case {
        const char* what;
        uint32_t vnpu, irq, value;
        int rc;
        uint32_t kind;
    } const cases[] = {
        {"pseudo interrupt", 1, normal_irq(1), 0xffffffffu, 0, NPU_RUN_PSEUDO},
        {"no bit of the vNPU", 1, normal_irq(1), 0, -1, NPU_RUN_DONE},
        {"the vNPU's EUs done", 1, normal_irq(1), 0x4, 0, NPU_RUN_DONE},
        {"one chain done, another still runs", 0, normal_irq(0), 0x2, -1, NPU_RUN_DONE},
        {"error interrupt", 2, error_irq, 0x10, 0, NPU_RUN_FAILED},
        {"top interrupt", 2, top_irq, 0, -1, NPU_RUN_FAILED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(npu_irq_data_broadcast(c.irq, c.value, c.vnpu), 0);
        npu_irq_result st{};
        EXPECT_EQ(irq_get_err_code(&st, 1000, c.vnpu), c.rc);
        EXPECT_EQ(st.kind, c.kind);
    }
    // Nothing comes and the task layer does not run: the wait ends as stopped.
    npu_irq_result st{};
    EXPECT_EQ(irq_get_err_code(&st, 50, 1), -2);
    EXPECT_EQ(st.kind, static_cast<uint32_t>(NPU_RUN_STOPPED));
    control("reset");
    npu_dev_halt_wait(0x1, 50);
    npu_mem_free(kaddr, phys);
}

}  // namespace
