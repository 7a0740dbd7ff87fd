// Models of zv_npu against the NPU hardware model: creation from blobs of the test writer, the
// 1000 handles, weight sharing and preallocated weights, refused blobs, references and release,
// the run step (runtime vector, EU binding), affinity with the shared DDR ring buffers,
// suitability and the queries.
#include <cstring>

#include "npu_fixture.hpp"
#include "npu_model.h"
#include "quil_test_npu_blob.hpp"

namespace {

namespace blob = quil::test::npu_blob;

class model : public zv_npu_test::npu_fixture {
protected:
    void SetUp() override {
        npu_fixture::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_EQ(npu_dev_init(1), 0u);  // four vNPUs, the last the MAU one
        ASSERT_EQ(model_container_init(), 0);
    }
    void TearDown() override {
        if (m_ready) model_container_deinit();
        npu_fixture::TearDown();
    }

    // Creates a model; the handle, or -1.
    int create(const blob::model& m, uint32_t affinity = 0, const char* name = nullptr,
               const npu_prealloc_wbt_t* prealloc = nullptr, const uint64_t* shared = nullptr, uint32_t nshared = 0) {
        auto bytes = blob::build(m);
        uint32_t h = 0xdead;
        int rc = model_create(shared, nshared, bytes.data(), static_cast<uint32_t>(bytes.size()), &h, prealloc, affinity,
                              name);
        return rc == 0 ? static_cast<int>(h) : -1;
    }
    npu_model_t* get(int h) { return model_get(static_cast<uint32_t>(h)); }
    const uint8_t* phys(uint64_t addr, size_t len) { return m_kernel->phys(addr, len); }
    uint32_t rtv(uint32_t vnpu, uint32_t slot) {
        void* k = nullptr;
        EXPECT_EQ(get_vnpu_ocm_base(vnpu, &k, nullptr), 0u);
        return static_cast<uint32_t*>(k)[slot];
    }
    int state(int h) { return ZV_OSAL_SYNC_atomic_read(&g_model_container.state[h]); }

    // A model without weights and ring buffer: one potato queue, one input and one output.
    static blob::model plain_model() {
        auto m = blob::simple_model();
        m.wbts.reset();
        m.io->ring_buffers.reset();
        m.io->wbt_bindings.reset();
        m.io->inputs->resize(1);
        m.code->segments->resize(1);
        return m;
    }
};

TEST_F(model, creation_loads_code_weights_io_and_binds_every_fitting_vnpu) {
    int h = create(blob::simple_model());
    ASSERT_GE(h, 0);
    npu_model_t* m = get(h);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(state(h), NPU_MODEL_VALID);
    EXPECT_STREQ(m->name, "simple");
    EXPECT_EQ(m->model_type, 1);
    // Two loaded segments (the kind-0 one is skipped): potato chain 0, dma chain 1.
    ASSERT_EQ(m->chain_num, 2);
    EXPECT_EQ(m->eu_count[0], 1);
    EXPECT_EQ(m->eu_count[2], 1);
    EXPECT_EQ(m->eu_chain_map[2], 1u);
    EXPECT_EQ(m->chains[0].head->paddr, m->mcode_phys);
    EXPECT_EQ(m->chains[1].head->paddr, m->mcode_phys + 32 * 8);
    EXPECT_EQ(m->chains[0].head->len, 32u);
    EXPECT_EQ(m->chains[0].head->param, 7u);
    EXPECT_TRUE(m->chains[0].head->has_param);
    EXPECT_EQ(m->chains[0].head->vaddr, nullptr);  // only physical addresses after creation
    ASSERT_EQ(m->mcode_words, 64u);
    const auto* words = reinterpret_cast<const uint64_t*>(phys(m->mcode_phys, 64 * 8));
    for (uint64_t i = 0; i < 64; ++i) ASSERT_EQ(words[i], 0x1000 + i) << i;
    // Two weight sets of 16 bytes, back to back.
    ASSERT_NE(m->wbt, nullptr);
    EXPECT_EQ(m->wbt->num, 2);
    EXPECT_EQ(m->wbt->total, 32u);
    EXPECT_STREQ(m->wbt->names[1], "w1");
    const uint8_t* w = phys(m->wbt->paddr, 32);
    EXPECT_EQ(w[0], 0xA1);
    EXPECT_EQ(w[16], 0xB2);
    // IO table: inputs first, sizes, directions, kinds and slots.
    npu_io_table_t* io = model_get_io_info(h);
    ASSERT_NE(io, nullptr);
    ASSERT_EQ(io->num, 3u);
    EXPECT_STREQ(io->infos[1].name, "in1");
    EXPECT_EQ(io->infos[1].size, 0x2000u);
    EXPECT_EQ(io->infos[1].kind, 2u);
    EXPECT_EQ(io->infos[2].direction, 1u);
    EXPECT_EQ(io->slots[0], 2);
    EXPECT_EQ(io->slots[2], 4);
    EXPECT_EQ(m->ocm_slot, 1);
    EXPECT_EQ(m->wbt_slot, 5);
    EXPECT_EQ(m->swap_slot, 6);
    EXPECT_EQ(m->ocm_reserved, 128u);  // 100 rounded up to 32
    EXPECT_EQ(m->ringbuf_size, 0x10000u);
    // Mode 1: vNPUs 0..2 have potato and dma EUs; affinity 0 binds all of them, the MAU vNPU 3
    // never gets a ring-buffer model.
    EXPECT_EQ(m->vnpu_max, 7);
    uint32_t aff = 0;
    ASSERT_EQ(model_get_affinity(h, &aff), 0u);
    EXPECT_EQ(aff, 7u);
    for (int v = 0; v < 3; ++v) {
        ASSERT_NE(g_ddr_ringbuf[v], nullptr) << v;
        EXPECT_EQ(g_ddr_ringbuf[v]->size, 0x10000u);
        EXPECT_EQ(g_model_container.swap_size[v][0], 0x10000u);
    }
    EXPECT_EQ(g_ddr_ringbuf[3], nullptr);
    // Queries.
    uint32_t type = 9, mc = 0, wb = 0, rb = 0, vm = 0, other = 7;
    EXPECT_EQ(model_get_virtual_npu_type(h, &type), 0u);
    EXPECT_EQ(type, 1u);
    EXPECT_EQ(model_get_cmm_info(h, &mc, &wb, &rb), 0u);
    EXPECT_EQ(mc, 512u);
    EXPECT_EQ(wb, 32u);
    EXPECT_EQ(rb, 0x10000u);
    auto bytes = blob::build(blob::simple_model());
    EXPECT_EQ(model_get_vm_consumption(h, &vm, &other), 0u);
    EXPECT_EQ(vm, 512u + bytes.size());
    EXPECT_EQ(other, 0u);
    char** names = nullptr;
    uint32_t count = 0;
    EXPECT_EQ(model_wbt_params_list(h, &names, &count), 0u);
    ASSERT_EQ(count, 2u);
    EXPECT_STREQ(names[0], "w0");
    EXPECT_EQ(model_get_model_container_modelnum(), 1u);
    EXPECT_STREQ(model_get_model_name(static_cast<uint32_t>(h)), "simple");
    // Queries on a handle that is not there.
    EXPECT_EQ(model_get_virtual_npu_type(h + 1, &type), NPU_ERR_HANDLE);
    EXPECT_EQ(model_get_cmm_info(1000, &mc, &wb, &rb), NPU_ERR_HANDLE);
    EXPECT_EQ(model_get_io_info(h + 1), nullptr);
    EXPECT_EQ(model_verify_handle_param(h + 1, nullptr), -1);
}

TEST_F(model, names_come_from_the_caller_the_blob_or_null) {
    auto m = blob::simple_model();
    int a = create(m, 0, "mine");
    int b = create(m, 0, "");
    m.name.reset();
    int c = create(m);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    ASSERT_GE(c, 0);
    EXPECT_STREQ(get(a)->name, "mine");
    EXPECT_STREQ(get(b)->name, "null");
    EXPECT_STREQ(get(c)->name, "null");
}

TEST_F(model, bad_blobs_are_refused_and_leave_nothing_behind) {
    struct bad_case {
        const char* what;
        std::function<void(blob::model&)> spoil;
        const char* message;
    } cases[] = {
        {"soc type", [](blob::model& m) { m.target->soc_type = 3; }, "dot qev soc_type error"},
        {"no target", [](blob::model& m) { m.target.reset(); }, "dot qev soc_type error"},
        {"no mcode", [](blob::model& m) { m.code.reset(); }, "dot qev format error"},
        {"eu class 5", [](blob::model& m) { m.code->segments->at(0).eu_class = 5; }, "eu type error"},
        {"segment past the code", [](blob::model& m) { m.code->segments->at(2).size = 33; }, "dot qev format error"},
        {"weight sizes differ", [](blob::model& m) { m.wbts->at(1).data->resize(8); }, "wbt size error"},
        {"input without name", [](blob::model& m) { m.io->inputs->at(1).name.reset(); }, "iftrs[1] name error"},
        {"output not in map", [](blob::model& m) { m.io->outputs->at(0).name = "nowhere"; }, "get oftrs rtv index error"},
        {"ring buffer not in map", [](blob::model& m) { m.io->ring_buffers->at(0).name = "x"; }, "get swap index error"},
        {"seventeen segments",
         [](blob::model& m) { m.code->segments = std::vector<blob::segment>(17, blob::segment{1, 0, 1, 0, {}, {}}); },
         "dot qev format error"},
    };
    for (const auto& c : cases) {
        auto m = blob::simple_model();
        c.spoil(m);
        EXPECT_EQ(create(m), -1) << c.what;
        EXPECT_TRUE(logged(c.message)) << c.what;
        EXPECT_EQ(model_get_model_container_modelnum(), 0u) << c.what;
    }
    // A truncated blob, an affinity outside what the model can run on (the MAU vNPU only), and
    // missing arguments.
    auto bytes = blob::build(blob::simple_model());
    uint32_t h = 0;
    for (size_t cut : {size_t{3}, bytes.size() / 2, bytes.size() - 1})
        EXPECT_EQ(model_create(nullptr, 0, bytes.data(), static_cast<uint32_t>(cut), &h, nullptr, 0, nullptr), -1) << cut;
    EXPECT_EQ(create(blob::simple_model(), 0x8), -1);
    EXPECT_TRUE(logged("max npu set is 0x7, input is 0x8"));
    EXPECT_EQ(model_create(nullptr, 0, nullptr, 10, &h, nullptr, 0, nullptr), -1);
    EXPECT_EQ(model_create(nullptr, 1, bytes.data(), static_cast<uint32_t>(bytes.size()), &h, nullptr, 0, nullptr), -1);
    EXPECT_TRUE(logged("shared source parameter error"));
    EXPECT_EQ(model_get_model_container_modelnum(), 0u);
    for (int v = 0; v < 4; ++v) EXPECT_EQ(g_ddr_ringbuf[v], nullptr);  // no ring buffer was left
    // Nothing leaked: every handle is free again and a good blob gets handle 0.
    for (int i = 0; i < NPU_MODEL_MAX; ++i) ASSERT_EQ(state(i), 0) << i;
    EXPECT_EQ(create(blob::simple_model()), 0);
}

TEST_F(model, a_thousand_handles_then_refusal_then_reuse) {
    g_npu_log_level = NPU_LOG_ERR;
    auto bytes = blob::build(plain_model());
    std::vector<uint32_t> handles(NPU_MODEL_MAX);
    for (int i = 0; i < NPU_MODEL_MAX; ++i)
        ASSERT_EQ(model_create(nullptr, 0, bytes.data(), static_cast<uint32_t>(bytes.size()), &handles[i], nullptr, 0,
                               nullptr),
                  0)
            << i;
    for (int i = 0; i < NPU_MODEL_MAX; ++i) ASSERT_EQ(handles[i], static_cast<uint32_t>(i));
    uint32_t extra = 0;
    EXPECT_EQ(model_create(nullptr, 0, bytes.data(), static_cast<uint32_t>(bytes.size()), &extra, nullptr, 0, nullptr),
              -1);
    EXPECT_TRUE(logged("These is no enough model space"));
    EXPECT_EQ(model_get_model_container_modelnum(), 1000u);
    ASSERT_EQ(model_release_sync(500), 0u);
    EXPECT_FALSE(model_handle_valid(500));
    ASSERT_EQ(model_create(nullptr, 0, bytes.data(), static_cast<uint32_t>(bytes.size()), &extra, nullptr, 0, nullptr),
              0);
    EXPECT_EQ(extra, 500u);
}

TEST_F(model, shared_weights_live_until_the_last_model_goes) {
    int a = create(blob::simple_model());
    ASSERT_GE(a, 0);
    npu_wbt_info_t* w = get(a)->wbt;
    uint64_t src = static_cast<uint64_t>(a);
    auto sharing = blob::simple_model();
    sharing.wbts.reset();  // not read when sharing
    int b = create(sharing, 0, nullptr, nullptr, &src, 1);
    ASSERT_GE(b, 0);
    EXPECT_EQ(get(b)->wbt, w);
    EXPECT_EQ(w->ref, 2);
    uint32_t vm = 0;
    ASSERT_EQ(model_get_vm_consumption(b, &vm, nullptr), 0u);  // shared weights not counted
    EXPECT_EQ(vm, 512u + blob::build(sharing).size());
    ASSERT_EQ(model_release_sync(a), 0u);
    EXPECT_EQ(w->ref, 1);
    EXPECT_EQ(phys(w->paddr, 32)[16], 0xB2);  // still there for b
    ASSERT_EQ(model_release_sync(b), 0u);
    EXPECT_EQ(model_get_model_container_modelnum(), 0u);
    // Sharing a handle that is not valid fails.
    EXPECT_EQ(create(sharing, 0, nullptr, nullptr, &src, 1), -1);
    EXPECT_TRUE(logged("model_share_wbt error"));
}

TEST_F(model, preallocated_weights_are_divided_and_checked) {
    auto m = blob::simple_model();
    m.wbts = std::vector<blob::wbt>{blob::wbt{{}, "a"}, blob::wbt{{}, "b"}, blob::wbt{{}, {}}};
    npu_prealloc_wbt_t pre{0x52000000, 0, 3u << 20, 0};
    int h = create(m, 0, nullptr, &pre);
    ASSERT_GE(h, 0);
    npu_wbt_info_t* w = get(h)->wbt;
    EXPECT_EQ(w->num, 3);
    EXPECT_EQ(w->total, 3u << 20);
    EXPECT_EQ(w->paddr, 0x52000000u);
    EXPECT_EQ(w->prealloc, 1);
    EXPECT_STREQ(w->names[2], "");
    uint32_t wb = 7;
    ASSERT_EQ(model_get_cmm_info(h, nullptr, &wb, nullptr), 0u);
    EXPECT_EQ(wb, 0u);  // not the driver's memory
    pre.size += 1;
    EXPECT_EQ(create(m, 0, nullptr, &pre), -1);
    EXPECT_TRUE(logged("prealloc_wbt size error"));
}

TEST_F(model, references_hold_a_model_past_its_destroy_handle) {
    int h = create(plain_model());
    ASSERT_GE(h, 0);
    ASSERT_EQ(model_occupy(h), 0u);
    EXPECT_EQ(state(h), 3);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(model_release_sync(h), 0u);  // waits about 301 ms for the user, then gives up
    auto waited = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(waited, std::chrono::milliseconds(290));
    EXPECT_NE(get(h), nullptr);  // the user still holds it
    EXPECT_EQ(model_occupy(h), NPU_ERR_HANDLE);  // no new users after destroy-handle
    EXPECT_EQ(model_release_sync(h), NPU_ERR_HANDLE);  // a second destroy does not drop the user's reference
    EXPECT_NE(get(h), nullptr);
    model_release(h);  // the last user frees it
    EXPECT_EQ(get(h), nullptr);
    EXPECT_EQ(state(h), 0);
    EXPECT_EQ(model_occupy(h), NPU_ERR_HANDLE);
    EXPECT_EQ(model_occupy(1000), NPU_ERR_HANDLE);
    EXPECT_EQ(model_release_sync(h), NPU_ERR_HANDLE);
}

}  // namespace
