// CV outer tasks of zv_npu against the NPU hardware model: the eight handles and their queues,
// references, the vNPUs a task fits, the update from a task (bounded by the handle's queues)
// and the start of the queues on a vNPU's EUs.
#include <cstring>

#include "npu_fixture.hpp"
// after the fixture: the kernel headers come after the C++ library's
#include "npu_cv.h"
#include "npu_task.h"

namespace {

class cv : public zv_npu_test::npu_fixture {
protected:
    void SetUp() override {
        npu_fixture::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_EQ(npu_dev_init(1), 0u);  // vNPUs 0..2 and the MAU vNPU 3
        ASSERT_EQ(npu_cv_outer_global_handle_init(), 0u);
        ASSERT_EQ(npu_cv_outer_container_init(), 0);
    }
    void TearDown() override {
        if (m_ready) {
            npu_cv_outer_container_deinit();
            npu_cv_outer_global_handle_deinit();
        }
        npu_fixture::TearDown();
    }
    // A task of queues (class, words) allowed on `allowed`.
    struct task {
        std::vector<std::vector<uint64_t>> words;
        std::vector<npu_hal_cv_queue_t> queues;
        npu_hal_cv_task_t rec{};
        task(std::vector<std::pair<uint32_t, std::vector<uint64_t>>> qs, uint32_t allowed) {
            for (auto& q : qs) words.push_back(q.second);
            for (size_t i = 0; i < qs.size(); ++i)
                queues.push_back({qs[i].first, 0, reinterpret_cast<uint64_t>(words[i].data()),
                                  static_cast<uint32_t>(words[i].size() * 8), 0});
            rec = {reinterpret_cast<uint64_t>(queues.data()), static_cast<uint32_t>(queues.size()), allowed};
        }
    };
    npu_cv_handle_t& handle(uint32_t h) { return g_npu_cv_container.handles[h]; }
    // Two buffers of card memory whose addresses lie in runtime-vector slots `src` and `dst` of
    // vNPU `vnpu` (a CV program has no runtime vector of its own: it reads what lies at the OCM
    // base); the source filled with `fill`, the destination cleared.
    struct echo_buffers {
        uint64_t phys[2] = {};
        void* k[2] = {};
        echo_buffers(uint32_t vnpu, uint32_t src, uint32_t dst, uint8_t fill) {
            for (int i = 0; i < 2; ++i) EXPECT_EQ(npu_mem_malloc(128, 4096, &k[i], &phys[i], "npu_cv_test"), 0);
            void* ocm = nullptr;
            EXPECT_EQ(get_vnpu_ocm_base(vnpu, &ocm, nullptr), 0u);
            if (!k[0] || !k[1] || !ocm) return;
            static_cast<uint32_t*>(ocm)[src] = static_cast<uint32_t>(phys[0] >> 5);
            static_cast<uint32_t*>(ocm)[dst] = static_cast<uint32_t>(phys[1] >> 5);
            std::memset(k[0], fill, 4096);
            std::memset(k[1], 0, 4096);
        }
        ~echo_buffers() {
            for (int i = 0; i < 2; ++i)
                if (k[i]) npu_mem_free(k[i], phys[i]);
        }
        const uint8_t* out() const { return static_cast<const uint8_t*>(k[1]); }
    };
};

TEST_F(cv, eight_handles_with_their_queues_then_refusal) {
    uint32_t h[8];
    for (uint32_t i = 0; i < 8; ++i) {
        ASSERT_EQ(npu_cv_outer_create(&h[i], i == 0 ? 16 : 1), 0u) << i;
        EXPECT_EQ(h[i], i);
    }
    uint32_t n = 0, extra = 0;
    ASSERT_EQ(get_npu_cv_outer_cmdq_num(0, &n), 0u);
    EXPECT_EQ(n, 16u);
    for (uint32_t q = 0; q < 16; ++q) {
        EXPECT_NE(handle(0).queues[q]->paddr, 0u);
        EXPECT_EQ(handle(0).queues[q]->cap, NPU_CV_QUEUE_BYTES / 8);
    }
    EXPECT_EQ(npu_cv_outer_create(&extra, 1), NPU_ERR_NOMEM);
    EXPECT_TRUE(logged("These is no enough cv outer space"));
    EXPECT_EQ(g_npu_cv_container.count, 8u);
    // Destroyed by its creator's release once marked; the slot is reused.
    cv_outer_need_delete(3);
    cv_outer_release(3);
    EXPECT_FALSE(cv_outer_is_cv_handle_valid(3));
    EXPECT_EQ(handle(3).queues, nullptr);
    ASSERT_EQ(npu_cv_outer_create(&extra, 2), 0u);
    EXPECT_EQ(extra, 3u);
    // Seventeen queues are refused and leave nothing.
    cv_outer_need_delete(5);
    cv_outer_release(5);
    EXPECT_EQ(npu_cv_outer_create(&extra, 17), NPU_CV_ERR_QUEUES);
    EXPECT_TRUE(logged("npu cv cmdq num over limmit"));
    EXPECT_EQ(g_npu_cv_container.count, 7u);
    EXPECT_FALSE(cv_outer_is_cv_handle_valid(5));
    EXPECT_EQ(get_npu_cv_outer_cmdq_num(5, &n), NPU_ERR_HANDLE);
}

TEST_F(cv, a_running_reference_keeps_a_deleted_handle) {
    uint32_t h = 0;
    ASSERT_EQ(npu_cv_outer_create(&h, 2), 0u);
    ASSERT_EQ(cv_outer_occupy(h), 0u);  // a run holds it
    cv_outer_need_delete(h);            // destroy-handle meanwhile
    cv_outer_release(h);                // the creator's reference
    EXPECT_TRUE(cv_outer_is_cv_handle_valid(h));
    EXPECT_EQ(cv_outer_occupy(h), NPU_ERR_HANDLE);  // no new runs
    EXPECT_TRUE(logged("can not summit to a handle which you have canceled"));
    cv_outer_release(h);  // the run's release destroys it
    EXPECT_FALSE(cv_outer_is_cv_handle_valid(h));
    EXPECT_EQ(cv_outer_occupy(h), NPU_ERR_HANDLE);
    EXPECT_EQ(cv_outer_occupy(8), NPU_ERR_HANDLE);
}

TEST_F(cv, a_task_fits_the_vnpus_that_have_its_eus) {
    struct fit_case {
        const char* what;
        std::vector<uint32_t> classes;
        uint32_t allowed;
        uint32_t status;
        uint32_t mask;
    } cases[] = {
        {"one potato queue, allowed 0 and 1", {0}, 0x3, 0, 0x3},
        {"one mau queue: the MAU vNPU", {3}, 0xf, 0, 0x8},
        {"two mau queues: nowhere", {3, 3}, 0xf, NPU_ERR_ILLEGAL, 0},
        {"allowed 0: every vNPU with the EUs", {0, 2}, 0, 0, 0x7},
        {"allowed only where it does not fit", {0}, 0x8, NPU_ERR_ILLEGAL, 0},
        {"two potato and one sdma", {0, 0, 4}, 0xf, 0, 0x7},
        {"class 5", {5}, 0xf, NPU_ERR_ILLEGAL, 0},
    };
    for (const auto& c : cases) {
        std::vector<std::pair<uint32_t, std::vector<uint64_t>>> qs;
        for (uint32_t k : c.classes) qs.push_back({k, {0, 0, 0, 0}});
        task t(qs, c.allowed);
        uint32_t mask = 0;
        EXPECT_EQ(npu_cv_get_affinity(&t.rec, npu_get_real_vnpu_num(), &mask), c.status) << c.what;
        if (!c.status) {
            EXPECT_EQ(mask, c.mask) << c.what;
        }
    }
    uint32_t mask = 0;
    EXPECT_EQ(npu_cv_get_affinity(nullptr, 4, &mask), NPU_ERR_ILLEGAL);
    EXPECT_EQ(get_cv_suitable(3, nullptr), 3u);
}

TEST_F(cv, update_copies_the_queues_and_refuses_what_does_not_fit) {
    uint32_t h = 0;
    ASSERT_EQ(npu_cv_outer_create(&h, 2), 0u);
    task t({{2, {1, 2, 3, 4}}, {0, {5, 6, 7, 8, 9, 10, 11, 12}}}, 0xf);
    ASSERT_EQ(npu_cv_outer_update_mcode(h, &t.rec), 0u);
    npu_cv_handle_t& r = handle(h);
    EXPECT_EQ(r.queues_used, 2u);
    EXPECT_EQ(r.queues[0]->eu, 2u);
    EXPECT_EQ(r.queues[0]->len, 4u);
    EXPECT_EQ(r.queues[1]->len, 8u);
    EXPECT_EQ(r.queues[1]->vaddr[7], 12u);
    EXPECT_EQ(r.eu_count[0], 1);
    EXPECT_EQ(r.eu_count[2], 1);
    EXPECT_EQ(r.eu_chain_map[0], 1u);  // queue 1 is the potato one
    // Refused before any copy: more queues than the handle has, a queue over its capacity, no
    // queue, an invalid handle.
    task three({{0, {0xbad}}, {0, {0xbad}}, {0, {0xbad}}}, 0xf);
    EXPECT_EQ(npu_cv_outer_update_mcode(h, &three.rec), NPU_ERR_ILLEGAL);
    task big({{0, std::vector<uint64_t>(NPU_CV_QUEUE_BYTES / 8 + 1, 0xbad)}}, 0xf);
    EXPECT_EQ(npu_cv_outer_update_mcode(h, &big.rec), NPU_ERR_ILLEGAL);
    task full({{0, std::vector<uint64_t>(NPU_CV_QUEUE_BYTES / 8, 0x77)}}, 0xf);
    task none({}, 0xf);
    EXPECT_EQ(npu_cv_outer_update_mcode(h, &none.rec), NPU_ERR_ILLEGAL);
    EXPECT_TRUE(logged("npu cv outer cmdq is empty"));
    EXPECT_EQ(npu_cv_outer_update_mcode(h + 1, &t.rec), NPU_ERR_HANDLE);
    EXPECT_EQ(npu_cv_outer_update_mcode(h, nullptr), NPU_ERR_ILLEGAL);
    EXPECT_EQ(r.queues[0]->vaddr[0], 1u);  // untouched by the refused ones
    EXPECT_EQ(r.queues_used, 2u);
    ASSERT_EQ(npu_cv_outer_update_mcode(h, &full.rec), 0u);  // exactly the capacity
    EXPECT_EQ(r.queues[0]->vaddr[NPU_CV_QUEUE_BYTES / 8 - 1], 0x77u);
    EXPECT_EQ(r.queues_used, 1u);
}

TEST_F(cv, run_starts_each_queue_on_its_eu_and_the_echo_reaches_memory) {
    uint32_t h = 0;
    ASSERT_EQ(npu_cv_outer_create(&h, 2), 0u);
    echo_buffers b(2, 10, 11, 0x3c);
    task t({{0, {quil::hw::npu::echo_instruction(10, 11, 64), 0, 0, 0}},
            {2, {quil::hw::npu::echo_instruction(10, 11, 128), 0, 0, 0}},
            {0, {0, 0, 0, 0}}},
           0x4);
    EXPECT_EQ(npu_cv_outer_update_mcode(h, &t.rec), NPU_ERR_ILLEGAL);  // three queues, two places
    ASSERT_EQ(ensure_npu_cv_resource_cmdq(&handle(h), 3), 0u);
    EXPECT_EQ(handle(h).queue_num, 3u);
    ASSERT_EQ(npu_cv_outer_update_mcode(h, &t.rec), 0u);
    // vNPU 2 of mode 1: potato EUs 4 and 5, dma EU 11.
    ASSERT_EQ(npu_run_get_vnpu(2), 0);
    ASSERT_EQ(npu_cv_outer_run(2, h), 0u);
    npu_run_put_vnpu(2);
    npu_irq_result st{};
    ASSERT_EQ(npu_dev_irq_get_err_code(&st, 2000, 2), 0);
    EXPECT_EQ(st.kind, static_cast<uint32_t>(NPU_RUN_DONE));
    EXPECT_EQ(st.value, (1u << 4) | (1u << 5) | (1u << 11));
    npu_run_end(&st, 2);
    EXPECT_EQ(eu_word(4, NPU_EU_Q_ADDR), static_cast<uint32_t>(handle(h).queues[0]->paddr >> 5));
    EXPECT_EQ(eu_word(5, NPU_EU_Q_ADDR), static_cast<uint32_t>(handle(h).queues[2]->paddr >> 5));
    EXPECT_EQ(eu_word(11, NPU_EU_Q_ADDR), static_cast<uint32_t>(handle(h).queues[1]->paddr >> 5));
    EXPECT_EQ(eu_word(4, NPU_EU_Q_CTRL) & 0x100, 0x100u);  // no parameter: a plain copy
    for (int i = 0; i < 128; ++i) ASSERT_EQ(b.out()[i], 0x3c) << i;
    EXPECT_EQ(b.out()[128], 0);
    EXPECT_EQ(stat("echoes"), 2u);
    // Nowhere to run: the MAU vNPU has no potato EU; a handle that is not there.
    EXPECT_EQ(npu_cv_outer_run(3, h), static_cast<uint32_t>(-1));
    EXPECT_TRUE(logged("can not run at npu[3]"));
    EXPECT_EQ(npu_cv_outer_run(2, h + 1), NPU_ERR_HANDLE);
}

TEST_F(cv, completion_reaches_only_the_run_that_waits) {
    npu_cv_outer_wrapper_t& w = g_cv_outer_wrapper[1];
    inner_npu_cv_outer_task_finish(0, 5, 1, 0x8006008a, &w);  // nobody waits: dropped
    EXPECT_EQ(w.done, 0u);
    w.armed = 1;
    w.task_id = 9;
    inner_npu_cv_outer_task_finish(0, 5, 1, 0x8006008a, &w);  // another task's
    EXPECT_EQ(w.done, 0u);
    inner_npu_cv_outer_task_finish(0, 9, 1, 0x8006008a, &w);
    EXPECT_EQ(w.done, 1u);
    EXPECT_EQ(w.result, 0x8006008au);
    inner_npu_cv_outer_task_finish(0, 9, 1, 0, nullptr);  // no record: nothing
    // Without the task layer running nothing is bound and nothing waits.
    task t({{0, {0, 0, 0, 0}}}, 0);
    EXPECT_NE(npu_cv_outer_export_run(&t.rec), 0u);
    for (uint32_t v = 0; v < 4; ++v) EXPECT_EQ(g_npu_cv_outer_handle[v], static_cast<uint32_t>(NPU_CV_NO_HANDLE));
}

// The synchronous run through the task layer: the bound handle of a vNPU, its growth, the
// echo of the queues, and the refusals.
class cv_run : public cv {
protected:
    void SetUp() override {
        cv::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_EQ(npu_task_threads_manage_init(), 0);
        ASSERT_EQ(npu_task_init(), 0u);
        m_layer = true;
    }
    void TearDown() override {
        if (m_layer) {
            npu_task_deinit();
            npu_task_threads_manage_deinit();
        }
        cv::TearDown();
    }
    bool m_layer = false;
};

TEST_F(cv_run, runs_bind_a_handle_per_vnpu_and_echo_the_queues) {
    echo_buffers b(1, 20, 21, 0x5a);
    // One queue, allowed on vNPU 1 only: a 2-queue handle is bound there.
    task one({{0, {quil::hw::npu::echo_instruction(20, 21, 256), 0, 0, 0}}}, 0x2);
    ASSERT_EQ(npu_cv_outer_export_run(&one.rec), 0u);
    EXPECT_EQ(b.out()[255], 0x5a);
    uint32_t bound = g_npu_cv_outer_handle[1], n = 0;
    ASSERT_GE(bound, 1000u);
    ASSERT_EQ(get_npu_cv_outer_cmdq_num(bound - 1000, &n), 0u);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(g_npu_cv_outer_handle[0], static_cast<uint32_t>(NPU_CV_NO_HANDLE));
    // Three queues: a 3-queue handle replaces it, and the old one goes.
    std::memset(b.k[1], 0, 256);
    task three({{0, {quil::hw::npu::echo_instruction(20, 21, 64), 0, 0, 0}}, {0, {0, 0, 0, 0}}, {2, {0, 0, 0, 0}}}, 0x2);
    ASSERT_EQ(npu_cv_outer_export_run(&three.rec), 0u);
    EXPECT_EQ(b.out()[63], 0x5a);
    EXPECT_EQ(b.out()[64], 0);
    EXPECT_NE(g_npu_cv_outer_handle[1], bound);
    EXPECT_FALSE(cv_outer_is_cv_handle_valid(bound - 1000));
    ASSERT_EQ(get_npu_cv_outer_cmdq_num(g_npu_cv_outer_handle[1] - 1000, &n), 0u);
    EXPECT_EQ(n, 3u);
    // A run whose EU never finishes ends with the run error after the task time-out.
    npu_task_timeout_conf_t quick{0, 0, 0};  // disabled: 30 ms
    ASSERT_EQ(npu_set_task_timeout_conf(&quick), 0u);
    control("never_complete", "1");  // EU 0: vNPU 0's first potato EU
    task hung({{0, {0, 0, 0, 0}}}, 0x1);
    EXPECT_EQ(npu_cv_outer_export_run(&hung.rec), NPU_ERR_RUN);
    EXPECT_TRUE(logged("NPU-CV run error"));
    control("reset");
}

// Mode 0: vNPU 0 has every EU but the MAU one (6 potato, 3 warp, 3 dma, 3 sdma), so the largest
// task that runs has 15 queues; one more fits no vNPU (the 16-queue limit of a handle is never
// what stops a run).
class cv_run_mode0 : public cv_run {
protected:
    void SetUp() override {
        npu_fixture::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_EQ(npu_dev_init(0), 0u);
        ASSERT_EQ(npu_cv_outer_global_handle_init(), 0u);
        ASSERT_EQ(npu_cv_outer_container_init(), 0);
        ASSERT_EQ(npu_task_threads_manage_init(), 0);
        ASSERT_EQ(npu_task_init(), 0u);
        m_layer = true;
    }
};

TEST_F(cv_run_mode0, fifteen_queues_take_every_eu_of_the_vnpu) {
    echo_buffers b(0, 0, 1, 0x42);
    std::vector<std::pair<uint32_t, std::vector<uint64_t>>> qs;
    for (uint32_t c : {0u, 0u, 0u, 0u, 0u, 0u, 1u, 1u, 1u, 2u, 2u, 2u, 4u, 4u, 4u}) qs.push_back({c, {0, 0, 0, 0}});
    qs.back().second[0] = quil::hw::npu::echo_instruction(0, 1, 32);  // the last sdma queue
    task fifteen(qs, 0);
    unsigned long starts = stat("starts");
    ASSERT_EQ(npu_cv_outer_export_run(&fifteen.rec), 0u);
    EXPECT_EQ(stat("starts") - starts, 15u);
    EXPECT_EQ(b.out()[31], 0x42);
    uint32_t n = 0;
    ASSERT_EQ(get_npu_cv_outer_cmdq_num(g_npu_cv_outer_handle[0] - 1000, &n), 0u);
    EXPECT_EQ(n, 15u);
    qs.push_back({0, {0, 0, 0, 0}});
    task sixteen(qs, 0);
    EXPECT_EQ(npu_cv_outer_export_run(&sixteen.rec), NPU_ERR_ILLEGAL);
    EXPECT_TRUE(logged("npu cv task can not run at any vnpu"));
    // The no-task call binds a 2-queue handle to every vNPU still without one.
    EXPECT_EQ(g_npu_cv_outer_handle[1], static_cast<uint32_t>(NPU_CV_NO_HANDLE));
    ASSERT_EQ(npu_cv_outer_export_run(nullptr), 0u);
    ASSERT_NE(g_npu_cv_outer_handle[1], static_cast<uint32_t>(NPU_CV_NO_HANDLE));
    ASSERT_EQ(get_npu_cv_outer_cmdq_num(g_npu_cv_outer_handle[1] - 1000, &n), 0u);
    EXPECT_EQ(n, 2u);
}

}  // namespace
