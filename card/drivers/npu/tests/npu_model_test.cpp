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

// ---- runs ----

// Runs handle `h` on `vnpu` as the task layer does, waiting for its interrupt; the run status.
static npu_irq_result run_once(uint32_t vnpu, int h, const ZV_NPU_SDK_IO_T* io, uint32_t wbt_index, uint32_t* rc) {
    npu_irq_result st{};
    EXPECT_EQ(npu_run_get_vnpu(vnpu), 0);
    int token = -7;
    *rc = model_run(vnpu, static_cast<uint32_t>(h), io, wbt_index, &token);
    npu_run_put_vnpu(vnpu);
    if (*rc == 0) {
        EXPECT_EQ(npu_dev_irq_get_err_code(&st, 2000, vnpu), 0);
    } else {
        EXPECT_EQ(token, -1);
        st.kind = NPU_RUN_FAILED;
    }
    npu_run_end(&st, vnpu);
    EXPECT_EQ(model_release_ddr_ringbuf(static_cast<uint32_t>(h), vnpu, token), 0u);
    return st;
}

TEST_F(model, run_writes_the_runtime_vector_and_starts_each_chain_on_its_eu) {
    int h = create(blob::simple_model());
    ASSERT_GE(h, 0);
    npu_model_t* m = get(h);
    ZV_NPU_SDK_BUF_T bufs[3] = {{0x51000000, 0, 0x1000, 0}, {0x51001000, 0, 0x2000, 0}, {0x51003000, 0, 0x800, 0}};
    ZV_NPU_SDK_IO_T io{reinterpret_cast<uint64_t>(bufs), 3, 0};
    uint32_t rc = 0;
    // vNPU 1 of mode 1: potato EUs 2 and 3, dma EU 10.
    npu_irq_result st = run_once(1, h, &io, 1, &rc);
    ASSERT_EQ(rc, 0u);
    EXPECT_EQ(st.kind, static_cast<uint32_t>(NPU_RUN_DONE));
    EXPECT_EQ(st.value, 0x404u);
    EXPECT_EQ(rtv(1, 1), (0x14400000u + 128) >> 5);
    EXPECT_EQ(rtv(1, 2), 0x51000000u >> 5);
    EXPECT_EQ(rtv(1, 3), 0x51001000u >> 5);
    EXPECT_EQ(rtv(1, 4), 0x51003000u >> 5);
    EXPECT_EQ(rtv(1, 5), static_cast<uint32_t>((m->wbt->paddr + 16) >> 5));  // weight set 1
    EXPECT_EQ(rtv(1, 6), static_cast<uint32_t>(g_ddr_ringbuf[1]->paddr >> 5));
    EXPECT_EQ(eu_word(2, NPU_EU_Q_ADDR), static_cast<uint32_t>(m->mcode_phys >> 5));
    EXPECT_EQ(eu_word(2, NPU_EU_Q_PARAM), 7u);
    EXPECT_EQ(eu_word(2, NPU_EU_OCM_BASE), 0x14400000u >> 5);
    EXPECT_EQ(eu_word(10, NPU_EU_Q_ADDR), static_cast<uint32_t>((m->mcode_phys + 256) >> 5));
    EXPECT_EQ(eu_word(10, NPU_EU_Q_CTRL) & 0x100, 0x100u);  // no parameter
    EXPECT_EQ(stat("starts"), 2u);
    EXPECT_EQ(model_verify_handle_param(h, &io), 0);

    // Refused before anything starts: the run never reads past the buffer records it got, never
    // points the program at address 0, a weight set that is not there, or a missing ring buffer.
    ZV_NPU_SDK_BUF_T zero[3] = {bufs[0], {0, 0, 0x2000, 0}, bufs[2]};
    ZV_NPU_SDK_IO_T short_io{reinterpret_cast<uint64_t>(bufs), 2, 0}, zero_io{reinterpret_cast<uint64_t>(zero), 3, 0},
        no_records{0, 3, 0};
    struct refused {
        const char* what;
        uint32_t vnpu;
        const ZV_NPU_SDK_IO_T* io;
        uint32_t wbt_index;
        uint32_t expect;
    } cases[] = {
        {"two of three buffers", 0, &short_io, 0, NPU_ERR_ILLEGAL},
        {"no buffer records", 0, &no_records, 0, NPU_ERR_ILLEGAL},
        {"buffer at address 0", 0, &zero_io, 0, NPU_ERR_ILLEGAL},
        {"weight set 2 of 2", 0, &io, 2, NPU_ERR_ILLEGAL},
        {"vNPU without a ring buffer", 3, &io, 0, NPU_ERR_ILLEGAL},
    };
    for (const auto& c : cases) {
        st = run_once(c.vnpu, h, c.io, c.wbt_index, &rc);
        EXPECT_EQ(rc, c.expect) << c.what;
    }
    EXPECT_EQ(stat("starts"), 2u);
    EXPECT_EQ(model_verify_handle_param(h, &short_io), -1);
    EXPECT_TRUE(logged("buf number error need=3, real=2"));
    int token = 0;
    EXPECT_EQ(model_run(0, h, &io, 0, nullptr), static_cast<uint32_t>(-1));
    EXPECT_EQ(model_run(0, h + 1, &io, 0, &token), static_cast<uint32_t>(-1));
    EXPECT_TRUE(logged("handle[" + std::to_string(h + 1) + "] is invalid"));
    // A model without a ring buffer on the MAU vNPU: it has no potato EU.
    int p = create(plain_model(), 0x1);
    ASSERT_GE(p, 0);
    EXPECT_EQ(model_run(3, p, nullptr, 0, &token), static_cast<uint32_t>(-1));
    EXPECT_TRUE(logged("can not run at npu[3]"));
}

TEST_F(model, echo_compute_turns_inputs_into_outputs) {
    // Potato chain: out0 = in0 + 5 (its parameter); dma chain: out1 = the selected weight set.
    blob::model m;
    m.name = "echo";
    m.code->words = std::vector<uint64_t>{quil::hw::npu::echo_instruction(2, 3, 64), 0, 0, 0,
                                          quil::hw::npu::echo_instruction(5, 4, 32), 0, 0, 0};
    m.code->segments = std::vector<blob::segment>{{1, 0, 4, 0, true, 5}, {1, 2, 4, 4, false, {}}};
    std::vector<uint8_t> set0(32, 0x11), set1(32);
    for (size_t i = 0; i < set1.size(); ++i) set1[i] = static_cast<uint8_t>(0x80 + i);
    m.wbts = std::vector<blob::wbt>{{set0, "a"}, {set1, "b"}};
    m.io = blob::io_spec{};
    m.io->inputs = std::vector<blob::tensor>{{"in0", 64, {}}};
    m.io->outputs = std::vector<blob::tensor>{{"out0", 64, {}}, {"out1", 32, {}}};
    m.io->wbt_bindings = std::vector<blob::tensor>{{"wbt", {}, {}}};
    m.runtime = blob::runtime_spec{256, 0, std::vector<blob::map_entry>{
                                                 {"ocm", 1}, {"in0", 2}, {"out0", 3}, {"out1", 4}, {"wbt", 5}}};
    int h = create(m);
    ASSERT_GE(h, 0);
    uint64_t phys[3] = {};
    void* k[3] = {};
    for (int i = 0; i < 3; ++i) ASSERT_EQ(npu_mem_malloc(128, 4096, &k[i], &phys[i], "npu_echo_test"), 0);
    auto* in = static_cast<uint8_t*>(k[0]);
    for (int i = 0; i < 64; ++i) in[i] = static_cast<uint8_t>(i * 3 + 250);  // wraps past 255
    std::memset(k[1], 0, 64);
    std::memset(k[2], 0, 64);
    ZV_NPU_SDK_BUF_T bufs[3] = {{phys[0], 0, 64, 0}, {phys[1], 0, 64, 0}, {phys[2], 0, 32, 0}};
    ZV_NPU_SDK_IO_T io{reinterpret_cast<uint64_t>(bufs), 3, 0};
    for (uint32_t vnpu : {0u, 2u}) {
        uint32_t rc = 0;
        npu_irq_result st = run_once(vnpu, h, &io, 1, &rc);
        ASSERT_EQ(rc, 0u) << vnpu;
        EXPECT_EQ(st.kind, static_cast<uint32_t>(NPU_RUN_DONE));
        const auto* out0 = static_cast<const uint8_t*>(k[1]);
        const auto* out1 = static_cast<const uint8_t*>(k[2]);
        for (int i = 0; i < 64; ++i) ASSERT_EQ(out0[i], static_cast<uint8_t>(in[i] + 5)) << i;
        EXPECT_EQ(std::memcmp(out1, set1.data(), 32), 0);
        EXPECT_EQ(out1[32], 0);  // nothing beyond the count
        std::memset(k[1], 0, 64);
    }
    EXPECT_EQ(stat("echoes"), 4u);
    EXPECT_EQ(stat("echo_faults"), 0u);
    for (int i = 0; i < 3; ++i) npu_mem_free(k[i], phys[i]);
}

// ---- affinity and ring buffers ----

TEST_F(model, ring_buffers_grow_shrink_and_follow_the_affinity) {
    auto with_ring = [](uint64_t size) {
        auto m = blob::simple_model();
        m.io->ring_buffers->at(0).size = size;
        return m;
    };
    const uint32_t mib = 1u << 20;
    int a = create(with_ring(4 * mib), 0x1);
    int b = create(with_ring(6 * mib), 0x1);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    ASSERT_NE(g_ddr_ringbuf[0], nullptr);
    EXPECT_EQ(g_ddr_ringbuf[0]->size, 6 * mib);  // one buffer of the largest need
    EXPECT_EQ(g_ddr_ringbuf[1], nullptr);
    // b moves to vNPU 1: vNPU 0 shrinks to 4 MiB (4 + 1 < 6).
    ASSERT_EQ(model_set_affinity(b, 0x2), 0u);
    uint32_t aff = 0;
    ASSERT_EQ(model_get_affinity_locked(b, &aff), 0u);
    EXPECT_EQ(aff, 0x2u);
    EXPECT_EQ(g_ddr_ringbuf[0]->size, 4 * mib);
    EXPECT_EQ(g_ddr_ringbuf[1]->size, 6 * mib);
    // With 5.5 MiB left, the 6 MiB buffer stays when b leaves vNPU 1 (5.5 + 1 >= 6).
    int c = create(with_ring(11 * mib / 2), 0x2);
    ASSERT_GE(c, 0);
    ASSERT_EQ(model_set_affinity(b, 0x1), 0u);
    EXPECT_EQ(g_ddr_ringbuf[1]->size, 6 * mib);
    EXPECT_EQ(g_ddr_ringbuf[0]->size, 6 * mib);
    uint32_t rb = 0;
    ASSERT_EQ(model_get_cmm_info(c, nullptr, nullptr, &rb), 0u);
    EXPECT_EQ(rb, 6 * mib);
    // c is not bound to vNPU 0 any more than a is to vNPU 1: its tasks are refused there.
    ZV_NPU_SDK_BUF_T bufs[3] = {{0x51000000, 0, 0, 0}, {0x51001000, 0, 0, 0}, {0x51003000, 0, 0, 0}};
    ZV_NPU_SDK_IO_T io{reinterpret_cast<uint64_t>(bufs), 3, 0};
    int token = 0;
    ASSERT_EQ(model_release_sync(b), 0u);  // vNPU 0 back to 4 MiB: too small for c's 5.5 MiB
    EXPECT_EQ(g_ddr_ringbuf[0]->size, 4 * mib);
    EXPECT_EQ(model_run(0, c, &io, 0, &token), NPU_ERR_ILLEGAL);
    EXPECT_EQ(token, -1);
    // Affinity 0 binds every vNPU the model can run on; one outside them is refused.
    ASSERT_EQ(model_set_affinity(a, 0), 0u);
    ASSERT_EQ(model_get_affinity(a, &aff), 0u);
    EXPECT_EQ(aff, 0x7u);
    EXPECT_EQ(model_set_affinity(a, 0x8), NPU_ERR_ILLEGAL);
    EXPECT_TRUE(logged("max npu set is 0x7, input is 0x8"));
    ASSERT_EQ(model_get_affinity(a, &aff), 0u);
    EXPECT_EQ(aff, 0x7u);  // unchanged
    EXPECT_EQ(model_set_affinity(999, 1), NPU_ERR_HANDLE);
    // The last models leave records without memory.
    ASSERT_EQ(model_release_sync(a), 0u);
    ASSERT_EQ(model_release_sync(c), 0u);
    for (int v = 0; v < 3; ++v) {
        ASSERT_NE(g_ddr_ringbuf[v], nullptr) << v;
        EXPECT_EQ(g_ddr_ringbuf[v]->size, 0u);
        EXPECT_EQ(g_ddr_ringbuf[v]->paddr, 0u);
        for (int k = 0; k < SWAP_MAX_SIZE_INDEX; ++k) ASSERT_EQ(g_model_container.swap_size[v][k], 0u);
    }
    model_container_deinit();
    EXPECT_EQ(model_set_affinity(0, 1), NPU_ERR_NOT_INIT);
    EXPECT_EQ(model_get_affinity(0, &aff), NPU_ERR_NOT_INIT);
}

TEST_F(model, suitability_prefers_the_tightest_ocm) {
    auto m = plain_model();
    m.runtime->ocm_usage = 3u * 1024 * 1024 - 128;
    m.runtime->ocm_reserved_size = 100;  // 128
    int h = create(m);
    ASSERT_GE(h, 0);
    EXPECT_EQ(model_get_suitable(h, 2), 0xAFFFFFu);  // 3 MiB
    EXPECT_EQ(model_get_suitable(h, 0), 0x9FFFFFu);  // 4 MiB
    uint32_t hv = static_cast<uint32_t>(h), bad = 999;
    EXPECT_EQ(get_model_suitable(0, &hv), 0x9FFFFFu);
    EXPECT_EQ(get_model_suitable(0, &bad), 0u);  // an error never outscores a fit
    EXPECT_EQ(model_get_suitable(bad, 0), NPU_ERR_HANDLE);
    // Half a MiB more fits only the 4 MiB vNPUs.
    m.runtime->ocm_usage = 3u * 1024 * 1024 + 512 * 1024;
    int big = create(m);
    ASSERT_GE(big, 0);
    EXPECT_EQ(get(big)->vnpu_max, 0x3);
    EXPECT_EQ(model_get_suitable(big, 2), 0u);
    // No OCM need at all on the whole OCM still scores as a fit.
    m.runtime.reset();
    int none = create(m);
    ASSERT_GE(none, 0);
    EXPECT_GE(model_get_suitable(none, 0), 1u);
    EXPECT_LT(model_get_suitable(none, 0), 0xAFFFFFu);
}

TEST_F(model, chains_of_a_class_take_its_eus_in_ascending_order) {
    // vNPU 0 of mode 1 gets potato EUs 1, 3 and 4 (0 leaves, 3 and 4 join).
    ASSERT_EQ(npu_eu_transfer(0, 0, 1), 0u);
    ASSERT_EQ(npu_eu_transfer(3, 1, 0), 0u);
    ASSERT_EQ(npu_eu_transfer(4, 2, 0), 0u);
    auto m = plain_model();
    m.code->segments = std::vector<blob::segment>{{1, 0, 16, 0, {}, {}}, {1, 2, 16, 16, {}, {}}, {1, 0, 32, 32, {}, {}}};
    int h = create(m, 0x1);
    ASSERT_GE(h, 0);
    npu_model_t* md = get(h);
    ASSERT_EQ(md->eu_count[0], 2);
    EXPECT_EQ(md->eu_chain_map[0], 0x20u);  // chains 0 and 2
    uint8_t eu_of[NPU_EU_NUM];
    uint32_t mask = 0;
    ASSERT_EQ(npu_assign_chains(md->eu_count, md->eu_chain_map, 0, eu_of, &mask), 0);
    EXPECT_EQ(mask, (1u << 1) | (1u << 3) | (1u << 9));
    EXPECT_EQ(eu_of[1], 1);  // chain 0
    EXPECT_EQ(eu_of[3], 3);  // chain 2
    EXPECT_EQ(eu_of[9], 2);  // the dma chain
    EXPECT_EQ(eu_of[4], 0);
    // Three potato chains do not fit vNPU 1 (potato EUs 0 and 2 now).
    m.code->segments->push_back({1, 0, 16, 0, {}, {}});
    int three = create(m);
    ASSERT_GE(three, 0);
    EXPECT_EQ(npu_assign_chains(get(three)->eu_count, get(three)->eu_chain_map, 1, eu_of, &mask), -1);
    EXPECT_EQ(get(three)->vnpu_max & 0x2, 0);
}

}  // namespace
