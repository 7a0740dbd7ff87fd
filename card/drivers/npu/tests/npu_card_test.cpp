// "/dev/npu" from card processes of an emulated card: the NPU brought up and down by the files
// that initialised it, models created from blobs, tasks through the launch threads to the
// hardware model and their completions back, cancel, time-outs, errors and resets, a process
// that dies with tasks in flight, and the monitor's proc entries.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "npu_card_support.hpp"

namespace {

using namespace zv_npu_card;

class npu_card : public npu_card_suite {
protected:
    static std::string npu_stats() { return hw_control("npu", ""); }
};

// Collects completions of `vnpu` until `want` records came or the wait (a bound for a hung
// case) passed.
int collect_all(npu_file& f, uint32_t vnpu, size_t want, std::vector<npu_hal_complete_info_t>& out,
                uint64_t timeout_ms = 30000) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (out.size() < want && std::chrono::steady_clock::now() < until) {
        npu_hal_complete_block_t b;
        long long rc = f.collect(vnpu, b, 100);
        if (rc == -ENOENT) continue;
        CARD_CHECK_EQ(rc, 0);
        CARD_CHECK(b.num >= 1 && b.num <= 4);
        for (uint32_t i = 0; i < b.num; ++i) out.push_back(b.info[i]);
    }
    return 0;
}

using zv::test::npu_model_stat;

// Waits (bounded, for a hung case) until the NPU model has started `n` queues in all.
int wait_model_starts(long long n) {
    CARD_CHECK(zv::test::npu_model_starts_reach(n));
    return 0;
}

// Ends the runs held by "npu.never_complete".
int release_held() {
    CARD_CHECK(zv::test::npu_model_release());
    return 0;
}

// ---- the round trip ----

TEST_F(npu_card, echo_task_round_trip_checks_its_outputs) {
    EXPECT_CARD([] {
        CARD_CHECK_EQ(ZV_SYS_Init(), 0);
        npu_file f;
        CARD_CHECK(f.ok());
        CARD_CHECK_EQ(f.init(1), 0);
        uint32_t h = 0xffff;
        CARD_CHECK_EQ(f.create(blob::build(echo_model(64, 5)), &h), 0);
        CARD_CHECK(h < 1000);
        card_buffer in, out;
        CARD_CHECK(in.alloc(4096) && out.alloc(4096));
        for (int i = 0; i < 64; ++i) in.virt[i] = static_cast<uint8_t>(i * 3 + 250);
        task_request t(h, {buf_of(in, 64), buf_of(out, 64)}, 0x1234);
        CARD_CHECK_EQ(t.submit(f), 0);
        CARD_CHECK(t.task_id != 0xffffffffu);
        uint32_t vnpu = (t.task_id >> 3) & 3;
        CARD_CHECK(vnpu < 3);
        npu_hal_complete_block_t b;
        CARD_CHECK_EQ(f.collect(vnpu, b), 0);
        CARD_CHECK_EQ(b.num, 1u);
        CARD_CHECK_EQ(b.info[0].task_id, t.task_id);
        CARD_CHECK_EQ(b.info[0].handle, h);
        CARD_CHECK_EQ(b.info[0].result, 0u);
        CARD_CHECK_EQ(b.info[0].user_data, 0x1234u);
        CARD_CHECK_EQ(b.info[0].callback, 0xcafe0000u + h);
        for (int i = 0; i < 64; ++i) CARD_CHECK_EQ(out.virt[i], static_cast<uint8_t>(in.virt[i] + 5));
        CARD_CHECK_EQ(out.virt[64], 0);
        CARD_CHECK_EQ(f.destroy(h), 0);
        CARD_CHECK_EQ(f.deinit(), 0);
        return 0;
    });
}

// ---- bring-up, counted per file ----

TEST_F(npu_card, init_counts_across_two_files) {
    EXPECT_CARD([] {
        npu_file a, b, c;
        uint32_t mode = 0;
        CARD_CHECK(a.ok() && b.ok() && c.ok());
        CARD_CHECK_EQ(a.attr(&mode), k_not_init);
        // Request numbers outside the interface.
        CARD_CHECK_EQ(npu_call(a.fd(), 0x6e04, nullptr), k_illegal);
        CARD_CHECK_EQ(npu_call(a.fd(), 0xc0086e1d, nullptr), k_illegal);
        CARD_CHECK_EQ(npu_call(a.fd(), 0xc0046e00, nullptr), k_illegal);  // DEV_INIT with a wrong size
        CARD_CHECK_EQ(a.init(1), 0);
        CARD_CHECK_EQ(b.init(1), 0);
        CARD_CHECK_EQ(b.init(2), k_illegal);  // another mode: refused, the first stays
        CARD_CHECK_EQ(c.attr(&mode), 0);
        CARD_CHECK_EQ(mode, 1u);
        // A file that never initialised counts nothing down.
        CARD_CHECK_EQ(c.deinit(), 0);
        CARD_CHECK_EQ(c.deinit(), 0);
        CARD_CHECK_EQ(c.attr(&mode), 0);
        a.close();  // one init of two: still up
        CARD_CHECK_EQ(c.attr(&mode), 0);
        CARD_CHECK_EQ(b.init(1), 0);
        b.close();  // two inits of one file: both undone, the NPU goes down
        CARD_CHECK_EQ(c.attr(&mode), k_not_init);
        // A second deinit of a file that initialised once does not count.
        npu_file d, e;
        CARD_CHECK_EQ(d.init(2), 0);
        CARD_CHECK_EQ(e.init(2), 0);
        CARD_CHECK_EQ(d.deinit(), 0);
        CARD_CHECK_EQ(d.deinit(), 0);
        CARD_CHECK_EQ(e.attr(&mode), 0);
        CARD_CHECK_EQ(mode, 2u);
        CARD_CHECK_EQ(e.deinit(), 0);
        CARD_CHECK_EQ(e.attr(&mode), k_not_init);
        // Mode 3 reads back as 3.
        CARD_CHECK_EQ(e.init(3), 0);
        CARD_CHECK_EQ(e.attr(&mode), 0);
        CARD_CHECK_EQ(mode, 3u);
        CARD_CHECK_EQ(e.deinit(), 0);
        return 0;
    });
}

// ---- models ----

TEST_F(npu_card, a_thousand_handles_then_refusal_then_reuse) {
    EXPECT_CARD(
        [] {
            npu_file f;
            CARD_CHECK_EQ(f.init(1), 0);
            auto bytes = blob::build(echo_model(32, 0));
            std::vector<uint32_t> handles;
            for (int i = 0; i < 1000; ++i) {
                uint32_t h = 0xffff;
                CARD_CHECK_EQ(f.create(bytes, &h), 0);
                handles.push_back(h);
            }
            std::vector<uint32_t> sorted = handles;
            std::sort(sorted.begin(), sorted.end());
            CARD_CHECK(std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end());
            CARD_CHECK_EQ(sorted.back(), 999u);
            uint32_t h = 0xffff;
            CARD_CHECK_EQ(f.create(bytes, &h), k_nomem);
            CARD_CHECK_EQ(h, 0xffffu);  // no handle written
            CARD_CHECK_EQ(f.destroy(handles[500]), 0);
            CARD_CHECK_EQ(f.destroy(handles[500]), k_handle_invalid);
            CARD_CHECK_EQ(f.create(bytes, &h), 0);
            CARD_CHECK_EQ(h, handles[500]);
            CARD_CHECK_EQ(f.destroy(1000), k_handle_invalid);
            for (uint32_t x : handles) CARD_CHECK_EQ(f.destroy(x), 0);
            CARD_CHECK_EQ(f.deinit(), 0);
            return 0;
        },
        120000);
}

// A dma chain that copies the selected weight set to out0.
blob::model weight_model(const std::vector<uint8_t>& set0, const std::vector<uint8_t>& set1) {
    blob::model m;
    m.name = "weights";
    m.code->words = std::vector<uint64_t>{quil::hw::npu::echo_instruction(5, 3, 32), 0, 0, 0};
    m.code->segments = std::vector<blob::segment>{{1, 2, 4, 0, false, {}}};
    m.wbts = std::vector<blob::wbt>{{set0, "a"}, {set1, "b"}};
    m.io = blob::io_spec{};
    m.io->inputs = std::vector<blob::tensor>{{"in0", 32, {}}};
    m.io->outputs = std::vector<blob::tensor>{{"out0", 32, {}}};
    m.io->wbt_bindings = std::vector<blob::tensor>{{"wbt", {}, {}}};
    m.runtime =
        blob::runtime_spec{256, 0, std::vector<blob::map_entry>{{"ocm", 1}, {"in0", 2}, {"out0", 3}, {"wbt", 5}}};
    return m;
}

// Runs a task of `h` (bound to vNPU 0) through a file of its own and waits for its completion.
int probe_vnpu0(uint32_t h, card_buffer& in, card_buffer& out) {
    npu_file p;
    task_request t(h, {buf_of(in, 32), buf_of(out, 32)});
    CARD_CHECK_EQ(t.submit(p), 0);
    CARD_CHECK_EQ((t.task_id >> 3) & 3, 0u);
    npu_hal_complete_block_t b;
    CARD_CHECK_EQ(p.collect(0, b, 5000), 0);
    CARD_CHECK_EQ(b.info[0].task_id, t.task_id);
    return 0;
}

// Runs one task and checks its completion; the result in *result.
int run_one(npu_file& f, uint32_t h, std::vector<ZV_NPU_SDK_BUF_T> bufs, uint32_t* result, uint32_t wbt = 0) {
    task_request t(h, std::move(bufs), 7, wbt);
    CARD_CHECK_EQ(t.submit(f), 0);
    std::vector<npu_hal_complete_info_t> got;
    CARD_CHECK_EQ(collect_all(f, (t.task_id >> 3) & 3, 1, got), 0);
    CARD_CHECK_EQ(got.size(), 1u);
    CARD_CHECK_EQ(got[0].task_id, t.task_id);
    *result = got[0].result;
    return 0;
}

TEST_F(npu_card, weights_shared_with_a_destroyed_model_stay_in_place) {
    EXPECT_CARD([] {
        CARD_CHECK_EQ(ZV_SYS_Init(), 0);
        npu_file f;
        CARD_CHECK_EQ(f.init(1), 0);
        std::vector<uint8_t> set0(32, 0x11), set1(32);
        for (size_t i = 0; i < set1.size(); ++i) set1[i] = static_cast<uint8_t>(0x80 + i);
        uint32_t a = 0, b = 0, r = 1;
        CARD_CHECK_EQ(f.create(blob::build(weight_model(set0, set1)), &a), 0);
        // The sharing model's own weights are not read.
        CARD_CHECK_EQ(f.create(blob::build(weight_model(set1, set0)), &b, 0, {a}), 0);
        CARD_CHECK_EQ(f.destroy(a), 0);
        card_buffer in, out;
        CARD_CHECK(in.alloc(4096) && out.alloc(4096));
        CARD_CHECK_EQ(run_one(f, b, {buf_of(in, 32), buf_of(out, 32)}, &r, 1), 0);
        CARD_CHECK_EQ(r, 0u);
        CARD_CHECK_EQ(std::memcmp(out.virt, set1.data(), 32), 0);
        CARD_CHECK_EQ(run_one(f, b, {buf_of(in, 32), buf_of(out, 32)}, &r, 0), 0);
        CARD_CHECK_EQ(std::memcmp(out.virt, set0.data(), 32), 0);
        // Sharing the weights of a handle that is gone is refused.
        uint32_t c = 0xffff;
        CARD_CHECK_EQ(f.create(blob::build(weight_model(set0, set1)), &c, 0, {a}), k_nomem);
        CARD_CHECK_EQ(f.destroy(b), 0);
        CARD_CHECK_EQ(f.deinit(), 0);
        return 0;
    });
}

// An echo model that also needs a DDR ring buffer of `ring` bytes (slot 6).
blob::model ring_model(uint64_t ring) {
    blob::model m = echo_model(32, 1, "ring");
    m.io->ring_buffers = std::vector<blob::tensor>{{"ring", ring, {}}};
    m.runtime->name_to_index->push_back({"ring", 6});
    return m;
}

TEST_F(npu_card, ring_buffers_are_shared_by_the_models_of_a_vnpu) {
    uint64_t ocm0 = 0x14000000;  // vNPU 0's on-chip memory in mode 1: the runtime vector
    uint64_t ring_phys = 0;
    EXPECT_CARD([&ring_phys] {
        CARD_CHECK_EQ(ZV_SYS_Init(), 0);
        npu_file f;
        CARD_CHECK_EQ(f.init(1), 0);
        uint32_t a = 0, b = 0, fig[3] = {};
        CARD_CHECK_EQ(f.create(blob::build(ring_model(0x40000)), &a, 0x1), 0);
        CARD_CHECK_EQ(f.cmm_info(a, fig), 0);
        CARD_CHECK_EQ(fig[2], 0x40000u);
        CARD_CHECK_EQ(f.create(blob::build(ring_model(0x60000)), &b, 0x1), 0);
        CARD_CHECK_EQ(f.cmm_info(a, fig), 0);
        CARD_CHECK_EQ(fig[2], 0x60000u);  // one buffer of the larger size for both
        card_buffer in, out;
        CARD_CHECK(in.alloc(4096) && out.alloc(4096));
        for (int i = 0; i < 32; ++i) in.virt[i] = static_cast<uint8_t>(i);
        uint32_t r = 1;
        CARD_CHECK_EQ(run_one(f, a, {buf_of(in, 32), buf_of(out, 32)}, &r), 0);
        CARD_CHECK_EQ(r, 0u);
        CARD_CHECK_EQ(out.virt[31], 32);
        uint32_t aff = 0;
        CARD_CHECK_EQ(f.get_affinity(a, &aff), 0);
        CARD_CHECK_EQ(aff, 0x1u);
        // Moved to vNPU 1, the model runs there with vNPU 1's buffer.
        CARD_CHECK_EQ(f.set_affinity(a, 0x2), 0);
        CARD_CHECK_EQ(f.cmm_info(a, fig), 0);
        CARD_CHECK_EQ(fig[2], 0x40000u);
        CARD_CHECK_EQ(run_one(f, a, {buf_of(in, 32), buf_of(out, 32)}, &r), 0);
        CARD_CHECK_EQ(r, 0u);
        CARD_CHECK_EQ(f.destroy(a), 0);
        CARD_CHECK_EQ(run_one(f, b, {buf_of(in, 32), buf_of(out, 32)}, &r), 0);
        CARD_CHECK_EQ(r, 0u);
        ring_phys = 1;  // the runs are done; the runtime vector of vNPU 0 is left
        CARD_CHECK_EQ(f.destroy(b), 0);
        CARD_CHECK_EQ(f.deinit(), 0);
        return 0;
    });
    // The last run on vNPU 0 pointed the ring-buffer slot at a buffer in card memory.
    std::string word = card_memory(ocm0 + 6 * 4, 4);
    uint32_t slot = 0;
    std::memcpy(&slot, word.data(), 4);
    EXPECT_NE(slot, 0u);
}

TEST_F(npu_card, model_and_device_queries_copy_their_records) {
    EXPECT_CARD([] {
        npu_file f;
        CARD_CHECK_EQ(f.init(1), 0);
        std::vector<uint8_t> set0(32, 1), set1(32, 2);
        blob::model m = weight_model(set0, set1);
        m.model_type = 1;
        uint32_t h = 0, aff = 0;
        CARD_CHECK_EQ(f.create(blob::build(m), &h), 0);
        CARD_CHECK_EQ(f.get_affinity(h, &aff), 0);
        CARD_CHECK_EQ(aff, 0x7u);  // affinity 0: every vNPU the model fits (not the MAU one)
        uint32_t value = 9;
        npu_hal_handle_query_t q{h, 0, reinterpret_cast<uint64_t>(&value)};
        CARD_CHECK_EQ(npu_call(f.fd(), NPU_IO_CTL_CMD_GET_MODEL_TYPE, &q), 0);
        CARD_CHECK_EQ(value, 1u);
        CARD_CHECK_EQ(npu_call(f.fd(), NPU_IO_CTL_CMD_MODEL_HAS_DYNAMIC_PARAMS, &q), 0);
        CARD_CHECK_EQ(value, 0u);
        q.handle = 999;
        CARD_CHECK_EQ(npu_call(f.fd(), NPU_IO_CTL_CMD_GET_MODEL_TYPE, &q), k_handle_invalid);
        // Weight-set names: the size, then the pointers and the names behind them.
        npu_hal_wbt_name_size_t ns{h, 0};
        CARD_CHECK_EQ(npu_call(f.fd(), NPU_IO_CTL_CMD_WBT_NAME_TOTAL_SIZE, &ns), 0);
        CARD_CHECK_EQ(ns.total_size, 8u * 2 + 2 + 2);
        std::vector<uint8_t> names(ns.total_size);
        npu_hal_wbt_name_info_t ni{h, 0, reinterpret_cast<uint64_t>(names.data()), 0, 0};
        CARD_CHECK_EQ(npu_call(f.fd(), NPU_IO_CTL_CMD_GET_WBT_NAME_INFO, &ni), 0);
        CARD_CHECK_EQ(ni.num, 2u);
        uint64_t p[2];
        std::memcpy(p, names.data(), sizeof(p));
        CARD_CHECK(std::strcmp(reinterpret_cast<const char*>(p[0]), "a") == 0);
        CARD_CHECK(std::strcmp(reinterpret_cast<const char*>(p[1]), "b") == 0);
        npu_hal_vm_info_t vm{h, 0, 7};
        CARD_CHECK_EQ(npu_call(f.fd(), NPU_IO_CTL_CMD_GET_MODEL_VM_INFO, &vm), 0);
        CARD_CHECK(vm.vm_size >= 64u);
        CARD_CHECK_EQ(vm.reserved, 0u);
        // The device.
        uint32_t vnpus = 0;
        CARD_CHECK_EQ(npu_call(f.fd(), NPU_IO_CTL_CMD_GET_VNPU_NUM, &vnpus), 0);
        CARD_CHECK_EQ(vnpus, 4u);
        npu_hal_ocm_info_t ocm{1, 0, 0, 0, 0};
        CARD_CHECK_EQ(npu_call(f.fd(), NPU_IO_CTL_CMD_GET_OCM_INFO, &ocm), 0);
        CARD_CHECK_EQ(ocm.ocm_base, 0x14400000u);
        CARD_CHECK_EQ(ocm.ocm_size, 0x400000u);
        ocm.vnpu = 9;
        CARD_CHECK_EQ(npu_call(f.fd(), NPU_IO_CTL_CMD_GET_OCM_INFO, &ocm), static_cast<long long>(NPU_STATUS_TIMEOUT));
        npu_hal_sync_info_t sync{0, 0, 0};
        CARD_CHECK_EQ(npu_call(f.fd(), NPU_IO_CTL_CMD_GET_SYNC_INFO, &sync), 0);
        CARD_CHECK_EQ(sync.sync_id, 32u);
        CARD_CHECK_EQ(sync.sync_num, 8u);
        uint8_t cycles[80];
        std::memset(cycles, 0xff, sizeof(cycles));
        CARD_CHECK_EQ(npu_call(f.fd(), NPU_IO_CTL_CMD_GET_WORK_CYCLE, cycles), 0);
        uint32_t eu_num = 0;
        std::memcpy(&eu_num, cycles + 72, 4);
        CARD_CHECK_EQ(eu_num, 16u);
        CARD_CHECK_EQ(npu_call(f.fd(), NPU_IO_CTL_CMD_SHOW_CYCLE_INFO, nullptr), 0);
        npu_hal_fbcdc_conf_t fb{5, 0};
        CARD_CHECK_EQ(npu_call(f.fd(), NPU_IO_CTL_CMD_FBCDC_CONFIG, &fb), 0);
        // Debug configuration: the settings apply in bit order and stop at the first failure.
        npu_debug_conf_t conf{};
        conf.type_mask = (1u << 3) | (1u << 7);
        conf.log_level = 4;
        conf.eu_transfer[0] = 16;  // no such EU
        CARD_CHECK_EQ(f.debug(conf), k_illegal);
        CARD_CHECK_EQ(f.destroy(h), 0);
        CARD_CHECK_EQ(f.deinit(), 0);
        return 0;
    });
}

// ---- tasks ----

TEST_F(npu_card, vnpu_choice_and_eu_assignment) {
    ASSERT_EQ(hw_control("npu.never_complete", "0xffff"), "ok");  // vNPU 0 stays busy until released
    EXPECT_CARD([] {
        CARD_CHECK_EQ(ZV_SYS_Init(), 0);
        npu_file f;
        CARD_CHECK_EQ(f.init(1), 0);
        // Two potato chains (4 and 8 words) and a dma chain (12 words).
        blob::model m = echo_model(32, 0, "three");
        m.code->words = std::vector<uint64_t>(24, 0);
        m.code->segments =
            std::vector<blob::segment>{{1, 0, 4, 0, {}, {}}, {1, 0, 8, 4, {}, {}}, {1, 2, 12, 12, {}, {}}};
        uint32_t h = 0;
        CARD_CHECK_EQ(f.create(blob::build(m), &h, 0x3), 0);
        card_buffer in, out;
        CARD_CHECK(in.alloc(4096) && out.alloc(4096));
        // The first task goes to vNPU 0; the next, while vNPU 0 is busy, to vNPU 1.
        task_request t1(h, {buf_of(in, 32), buf_of(out, 32)}), t2(h, {buf_of(in, 32), buf_of(out, 32)});
        long long starts = npu_model_stat("starts");
        CARD_CHECK_EQ(t1.submit(f), 0);
        CARD_CHECK_EQ(wait_model_starts(starts + 1), 0);
        CARD_CHECK_EQ(t2.submit(f), 0);
        CARD_CHECK_EQ((t1.task_id >> 3) & 3, 0u);
        CARD_CHECK_EQ((t2.task_id >> 3) & 3, 1u);
        CARD_CHECK_EQ(release_held(), 0);
        std::vector<npu_hal_complete_info_t> got;
        CARD_CHECK_EQ(collect_all(f, 0, 1, got), 0);
        CARD_CHECK_EQ(collect_all(f, 1, 2, got), 0);
        CARD_CHECK_EQ(got.size(), 2u);
        CARD_CHECK_EQ(got[0].result | got[1].result, 0u);
        CARD_CHECK_EQ(f.destroy(h), 0);
        CARD_CHECK_EQ(f.deinit(), 0);
        return 0;
    });
    // vNPU 1 (EUs 2, 3, 7, 10, 14 in mode 1): chains in order on potato EUs 2 and 3 and dma EU 10;
    // each queue's length register holds its words / 4.
    auto q_len = [this](uint64_t eu_off) {
        uint32_t v = 0;
        std::memcpy(&v, card_memory(0x16000000ull + eu_off + 0x14, 4).data(), 4);
        return v;
    };
    EXPECT_EQ(q_len(0x420000), 1u);
    EXPECT_EQ(q_len(0x430000), 2u);
    EXPECT_EQ(q_len(0x4a0000), 3u);
}

TEST_F(npu_card, task_records_are_bounded_by_their_size) {
    EXPECT_CARD([] {
        CARD_CHECK_EQ(ZV_SYS_Init(), 0);
        npu_file f;
        CARD_CHECK_EQ(f.init(1), 0);
        uint32_t h = 0;
        CARD_CHECK_EQ(f.create(blob::build(echo_model(32, 0)), &h), 0);
        card_buffer in, out, extra;
        CARD_CHECK(in.alloc(4096) && out.alloc(4096) && extra.alloc(4096));
        struct bad_case {
            const char* what;
            std::function<void(task_request&)> spoil;
            long long rc;
        } const cases[] = {
            {"size below the records", [](task_request& t) { t.arg.info_size -= 1; }, k_illegal},
            {"size below the copied contents", [](task_request& t) { t.arg.info_size -= 100; }, k_illegal},
            {"buffer count whose 24-byte records wrap 32 bits", [](task_request& t) { t.io.nBufNum = 0x0aaaaaabu; },
             k_illegal},
            {"first copied buffer past the count", [](task_request& t) { t.info.io_num = 4; }, k_illegal},
            {"unknown handle", [](task_request& t) { t.info.handle = 999; }, k_handle_invalid},
            {"a buffer at address 0", [](task_request& t) { t.bufs[1].phyAddr = 0; }, k_illegal},
            {"too few buffers for the model",
             [](task_request& t) {
                 t.io.nBufNum = 1;
                 t.info.io_num = 1;
             },
             k_illegal},
        };
        for (const auto& c : cases) {
            task_request t(h, {buf_of(in, 32), buf_of(out, 32), buf_of(extra, 100)}, 0, 0, 2);
            c.spoil(t);
            long long rc = t.submit(f);
            if (rc != c.rc || t.task_id != 0xffffffffu) {
                std::fprintf(stderr, "%s: %#llx, task id %#x\n", c.what, rc, t.task_id);
                return 1;
            }
        }
        // A task whose copied buffers fill its size exactly runs, and so does one
        // without copied buffers in 92 + 24 n bytes.
        uint32_t r = 1;
        task_request exact(h, {buf_of(in, 32), buf_of(out, 32), buf_of(extra, 100)}, 0, 0, 2);
        CARD_CHECK_EQ(exact.arg.info_size, 92u + 72u + 100u);
        CARD_CHECK_EQ(exact.submit(f), 0);
        std::vector<npu_hal_complete_info_t> got;
        CARD_CHECK_EQ(collect_all(f, (exact.task_id >> 3) & 3, 1, got), 0);
        CARD_CHECK_EQ(got.size(), 1u);
        CARD_CHECK_EQ(run_one(f, h, {buf_of(in, 32), buf_of(out, 32)}, &r), 0);
        CARD_CHECK_EQ(r, 0u);
        CARD_CHECK_EQ(f.destroy(h), 0);
        CARD_CHECK_EQ(f.deinit(), 0);
        return 0;
    });
}

TEST_F(npu_card, cancel_withdraws_a_queued_task_only) {
    ASSERT_EQ(hw_control("npu.never_complete", "0xffff"), "ok");  // the first task runs until released
    EXPECT_CARD([] {
        CARD_CHECK_EQ(ZV_SYS_Init(), 0);
        npu_file f;
        CARD_CHECK_EQ(f.init(1), 0);
        uint32_t h = 0;
        CARD_CHECK_EQ(f.create(blob::build(echo_model(32, 0)), &h, 0x1), 0);
        card_buffer in, out;
        CARD_CHECK(in.alloc(4096) && out.alloc(4096));
        task_request t1(h, {buf_of(in, 32), buf_of(out, 32)}, 1), t2(h, {buf_of(in, 32), buf_of(out, 32)}, 2);
        long long starts = npu_model_stat("starts");
        CARD_CHECK_EQ(t1.submit(f), 0);
        CARD_CHECK_EQ(wait_model_starts(starts + 1), 0);  // the first task runs
        CARD_CHECK_EQ(f.cancel(t1.task_id), k_running);
        CARD_CHECK_EQ(t2.submit(f), 0);
        CARD_CHECK_EQ(f.cancel(t2.task_id), 0);
        CARD_CHECK_EQ(f.cancel(t2.task_id), k_task_invalid);
        CARD_CHECK_EQ(f.cancel(0xfff0u), k_task_invalid);  // vNPU 2, no such task
        CARD_CHECK_EQ(release_held(), 0);
        std::vector<npu_hal_complete_info_t> got;
        CARD_CHECK_EQ(collect_all(f, 0, 1, got), 0);
        CARD_CHECK_EQ(got.size(), 1u);
        CARD_CHECK_EQ(got[0].task_id, t1.task_id);
        npu_hal_complete_block_t b;
        CARD_CHECK_EQ(f.collect(0, b, 500), -ENOENT);  // the cancelled task completes never
        CARD_CHECK_EQ(f.cancel(t1.task_id), k_task_invalid);
        CARD_CHECK_EQ(f.destroy(h), 0);
        CARD_CHECK_EQ(f.deinit(), 0);
        return 0;
    });
}

TEST_F(npu_card, a_task_that_never_ends_times_out_through_the_debug_configuration) {
    ASSERT_EQ(hw_control("npu.never_complete", "0xffff"), "ok");
    EXPECT_CARD([] {
        CARD_CHECK_EQ(ZV_SYS_Init(), 0);
        npu_file f;
        CARD_CHECK_EQ(f.init(1), 0);
        CARD_CHECK_EQ(f.task_timeout(1, 200), 0);
        uint32_t h = 0;
        CARD_CHECK_EQ(f.create(blob::build(echo_model(32, 0)), &h, 0x1), 0);
        card_buffer in, out;
        CARD_CHECK(in.alloc(4096) && out.alloc(4096));
        task_request t(h, {buf_of(in, 32), buf_of(out, 32)});
        auto start = std::chrono::steady_clock::now();
        CARD_CHECK_EQ(t.submit(f), 0);
        std::vector<npu_hal_complete_info_t> got;
        CARD_CHECK_EQ(collect_all(f, 0, 1, got), 0);
        CARD_CHECK_EQ(got.size(), 1u);
        CARD_CHECK_EQ(got[0].result, static_cast<uint32_t>(k_run_failed));
        CARD_CHECK(std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(190));
        CARD_CHECK_EQ(f.task_timeout(1, 10000), 0);
        CARD_CHECK_EQ(f.destroy(h), 0);
        CARD_CHECK_EQ(f.deinit(), 0);
        return 0;
    });
}

TEST_F(npu_card, five_completions_are_collected_as_four_and_one) {
    EXPECT_CARD([] {
        CARD_CHECK_EQ(ZV_SYS_Init(), 0);
        npu_file f;
        CARD_CHECK_EQ(f.init(1), 0);
        uint32_t h = 0;
        CARD_CHECK_EQ(f.create(blob::build(echo_model(32, 0)), &h, 0x1), 0);
        card_buffer in, out;
        CARD_CHECK(in.alloc(4096) && out.alloc(4096));
        npu_hal_complete_block_t b;
        CARD_CHECK_EQ(f.collect(0, b, 0), -ENOENT);  // nothing finished: at once
        std::vector<std::unique_ptr<task_request>> tasks;
        for (uint64_t i = 0; i < 5; ++i) {
            tasks.push_back(std::make_unique<task_request>(
                h, std::vector<ZV_NPU_SDK_BUF_T>{buf_of(in, 32), buf_of(out, 32)}, 100 + i));
            CARD_CHECK_EQ(tasks.back()->submit(f), 0);
        }
        // vNPU 0 runs its queue in order: once a later task of another file is done,
        // the five have completed.
        CARD_CHECK_EQ(probe_vnpu0(h, in, out), 0);
        CARD_CHECK_EQ(f.collect(0, b, 100), 0);
        CARD_CHECK_EQ(b.num, 4u);
        for (uint32_t i = 0; i < 4; ++i) {
            CARD_CHECK_EQ(b.info[i].task_id, tasks[i]->task_id);
            CARD_CHECK_EQ(b.info[i].user_data, 100u + i);
        }
        CARD_CHECK_EQ(f.collect(0, b, 100), 0);
        CARD_CHECK_EQ(b.num, 1u);
        CARD_CHECK_EQ(b.info[0].task_id, tasks[4]->task_id);
        CARD_CHECK_EQ(f.collect(0, b, 0), -ENOENT);
        CARD_CHECK_EQ(f.destroy(h), 0);
        CARD_CHECK_EQ(f.deinit(), 0);
        return 0;
    });
}

TEST_F(npu_card, a_closed_file_withdraws_its_queued_tasks_and_the_layer_ends_running_ones) {
    ASSERT_EQ(hw_control("npu.delay_us", "3000000"), "ok");
    EXPECT_CARD([] {
        CARD_CHECK_EQ(ZV_SYS_Init(), 0);
        npu_file keeper, f;
        CARD_CHECK_EQ(keeper.init(1), 0);
        uint32_t h = 0;
        CARD_CHECK_EQ(keeper.create(blob::build(echo_model(32, 3)), &h, 0x1), 0);
        uint32_t h2 = 0;
        CARD_CHECK_EQ(keeper.create(blob::build(echo_model(32, 0)), &h2, 0x1), 0);
        card_buffer in, out, out3;
        CARD_CHECK(out3.alloc(4096));
        CARD_CHECK(in.alloc(4096) && out.alloc(4096));
        // A file closed with a running and a queued task: the running one ends, the
        // queued one is withdrawn (nobody can collect it, and a process that died
        // has given its buffers back); the state goes with the last of them.
        card_buffer out4;
        CARD_CHECK(out4.alloc(4096));
        {
            npu_file g;
            task_request t1(h, {buf_of(in, 32), buf_of(out3, 32)}), t2(h, {buf_of(in, 32), buf_of(out4, 32)});
            long long starts = npu_model_stat("starts");
            CARD_CHECK_EQ(t1.submit(g), 0);
            CARD_CHECK_EQ(t2.submit(g), 0);
            // t1 runs (3 s) when the file goes. Nothing shows when closing has withdrawn t2, so
            // t1 cannot be held until then: its run time is the window for the close.
            CARD_CHECK_EQ(wait_model_starts(starts + 1), 0);
            g.close();
            CARD_CHECK_EQ(keeper.destroy(h), 0);
            CARD_CHECK_EQ(keeper.cancel(t1.task_id), k_task_invalid);  // closing waited for it
            CARD_CHECK_EQ(probe_vnpu0(h2, in, out), 0);
        }
        CARD_CHECK_EQ(out4.virt[0], 0);
        CARD_CHECK_EQ(out3.virt[0], 3);
        npu_hal_complete_block_t b;
        CARD_CHECK_EQ(keeper.collect(0, b, 0), -ENOENT);  // not delivered to another file
        // When the last init goes, a task still running completes with an error.
        CARD_CHECK(quil::emu::client::node_control(1, "/dev/zv_hw_model", "npu.delay_us", "300000") == "ok");
        CARD_CHECK_EQ(f.create(blob::build(echo_model(32, 0)), &h, 0x1), 0);
        task_request t3(h, {buf_of(in, 32), buf_of(out, 32)}), t4(h, {buf_of(in, 32), buf_of(out, 32)});
        CARD_CHECK_EQ(t3.submit(f), 0);
        CARD_CHECK_EQ(t4.submit(f), 0);
        CARD_CHECK_EQ(keeper.deinit(), 0);
        std::vector<npu_hal_complete_info_t> got;
        CARD_CHECK_EQ(collect_all(f, 0, 2, got), 0);
        CARD_CHECK_EQ(got.size(), 2u);
        CARD_CHECK_EQ(got[1].task_id, t4.task_id);
        CARD_CHECK_EQ(got[1].result, static_cast<uint32_t>(k_run_failed));
        uint32_t mode = 0;
        CARD_CHECK_EQ(f.attr(&mode), k_not_init);
        return 0;
    });
}

// ---- CV outer tasks ----

// A CV run of queues (EU class, words) allowed on `allowed`, copied as "/dev/npu" takes it.
struct cv_request {
    std::vector<std::vector<uint64_t>> words;
    std::vector<npu_hal_cv_queue_t> queues;
    npu_hal_cv_task_t rec{};
    npu_hal_task_arg_t arg{};
    cv_request(const std::vector<std::pair<uint32_t, uint32_t>>& classes_and_words, uint32_t allowed) {
        for (const auto& q : classes_and_words) words.emplace_back(q.second, 0);
        for (size_t i = 0; i < words.size(); ++i)
            queues.push_back({classes_and_words[i].first, 0, reinterpret_cast<uint64_t>(words[i].data()),
                              static_cast<uint32_t>(words[i].size() * 8), 0});
        rec = {reinterpret_cast<uint64_t>(queues.data()), static_cast<uint32_t>(queues.size()), allowed};
        uint64_t size = 16 + 24ull * queues.size();
        for (const auto& q : queues) size += q.size;
        arg = {reinterpret_cast<uint64_t>(&rec), static_cast<uint32_t>(size), 0};
    }
    long long run(npu_file& f) { return npu_call(f.fd(), NPU_IO_CTL_CMD_CV_RUN, &arg); }
};

TEST_F(npu_card, cv_runs_are_copied_within_their_size_and_run_where_they_fit) {
    EXPECT_CARD([] {
        npu_file f;
        CARD_CHECK_EQ(f.init(1), 0);
        using queues = std::vector<std::pair<uint32_t, uint32_t>>;
        struct cv_case {
            const char* what;
            queues qs;
            uint32_t allowed;
            int size_delta;
            long long rc;
        } const cases[] = {
            {"two potato queues and a dma queue", {{0, 4}, {0, 8}, {2, 4}}, 0, 0, 0},
            {"one queue of the MAU vNPU", {{3, 4}}, 0x8, 0, 0},
            {"a queue on every EU of vNPU 0", {{0, 4}, {0, 4}, {1, 4}, {2, 4}, {4, 4}}, 0x1, 0, 0},
            {"sixteen queues of one class fit nowhere", queues(16, {4, 1}), 0, 0, k_illegal},
            {"two MAU queues fit nowhere", {{3, 4}, {3, 4}}, 0, 0, k_illegal},
            {"seventeen queues", queues(17, {0, 1}), 0, 0, k_illegal},
            {"a queue over its 512 KiB", {{0, 0x10001}}, 0, 0, k_illegal},
            {"size one byte short of the words", {{0, 4}}, 0, -1, k_illegal},
            {"size short of the queue records", {{0, 4}, {0, 4}}, 0, -40, k_illegal},
        };
        for (const auto& c : cases) {
            cv_request r(c.qs, c.allowed);
            r.arg.info_size = static_cast<uint32_t>(static_cast<int>(r.arg.info_size) + c.size_delta);
            long long rc = r.run(f);
            if (rc != c.rc) {
                std::fprintf(stderr, "%s: %#llx, not %#llx\n", c.what, rc, c.rc);
                return 1;
            }
        }
        CARD_CHECK_EQ(f.deinit(), 0);
        return 0;
    });
}

// ---- errors and resets ----

TEST_F(npu_card, error_interrupts_lead_to_hard_error_and_a_reset_recovers) {
    EXPECT_CARD([] {
        CARD_CHECK_EQ(ZV_SYS_Init(), 0);
        npu_file f;
        CARD_CHECK_EQ(f.init(1), 0);
        uint32_t h = 0, r = 0;
        CARD_CHECK_EQ(f.create(blob::build(echo_model(32, 2)), &h, 0x1), 0);
        card_buffer in, out;
        CARD_CHECK(in.alloc(4096) && out.alloc(4096));
        std::vector<ZV_NPU_SDK_BUF_T> bufs{buf_of(in, 32), buf_of(out, 32)};
        // Two runs in a row end with an error interrupt of EU 0 (vNPU 0's first potato EU).
        for (int i = 0; i < 2; ++i) {
            if (quil::emu::client::node_control(1, "/dev/zv_hw_model", "npu.error.0", "0xF008") != "ok") return 2;
            CARD_CHECK_EQ(run_one(f, h, bufs, &r), 0);
            CARD_CHECK_EQ(r, static_cast<uint32_t>(k_run_failed));
        }
        task_request refused(h, bufs);
        CARD_CHECK_EQ(refused.submit(f), k_failed);  // hard error
        CARD_CHECK_EQ(f.cancel(0x8), k_failed);
        // A reset that fails says so and leaves the hard error.
        if (quil::emu::client::node_control(1, "/dev/zv_hw_model", "npu.power_fail", "1") != "ok") return 3;
        CARD_CHECK_EQ(f.hard_reset(), k_failed);
        CARD_CHECK_EQ(refused.submit(f), k_failed);
        if (quil::emu::client::node_control(1, "/dev/zv_hw_model", "npu.reset") != "ok") return 4;
        // A reset that succeeds clears the hard error while the file stays open.
        CARD_CHECK_EQ(f.hard_reset(), 0);
        // ... and the failures counted before it: one more error is not yet a hard error.
        if (quil::emu::client::node_control(1, "/dev/zv_hw_model", "npu.error.0", "0xF008") != "ok") return 5;
        CARD_CHECK_EQ(run_one(f, h, bufs, &r), 0);
        CARD_CHECK_EQ(r, static_cast<uint32_t>(k_run_failed));
        CARD_CHECK_EQ(run_one(f, h, bufs, &r), 0);
        CARD_CHECK_EQ(r, 0u);
        CARD_CHECK_EQ(out.virt[0], 2);
        CARD_CHECK_EQ(f.destroy(h), 0);
        CARD_CHECK_EQ(f.deinit(), 0);
        return 0;
    });
}

// Runs that take no time end while the launch thread still looks at its interrupt ring before
// sleeping: results, errors, a time-out (after which it stops looking) and a reset behave as
// with runs that take time, and later runs are caught again.
TEST_F(npu_card, zero_time_runs_complete_fail_time_out_and_recover) {
    ASSERT_EQ(hw_control("npu.delay_us", "0"), "ok");
    EXPECT_CARD([] {
        CARD_CHECK_EQ(ZV_SYS_Init(), 0);
        npu_file f;
        CARD_CHECK_EQ(f.init(1), 0);
        uint32_t h = 0, r = 1;
        CARD_CHECK_EQ(f.create(blob::build(echo_model(32, 3)), &h, 0x1), 0);
        card_buffer in, out;
        CARD_CHECK(in.alloc(4096) && out.alloc(4096));
        std::vector<ZV_NPU_SDK_BUF_T> bufs{buf_of(in, 32), buf_of(out, 32)};
        auto runs_echo = [&](int n) {
            for (int i = 0; i < n; ++i) {
                in.virt[0] = static_cast<uint8_t>(i);
                out.virt[0] = 0xff;
                CARD_CHECK_EQ(run_one(f, h, bufs, &r), 0);
                CARD_CHECK_EQ(r, 0u);
                CARD_CHECK_EQ(out.virt[0], static_cast<uint8_t>(i + 3));
            }
            return 0;
        };
        CARD_CHECK_EQ(runs_echo(20), 0);
        if (quil::emu::client::node_control(1, "/dev/zv_hw_model", "npu.error.0", "0xF008") != "ok") return 2;
        CARD_CHECK_EQ(run_one(f, h, bufs, &r), 0);
        CARD_CHECK_EQ(r, static_cast<uint32_t>(k_run_failed));
        CARD_CHECK_EQ(runs_echo(1), 0);
        // a run that never ends times out
        CARD_CHECK_EQ(f.task_timeout(1, 200), 0);
        if (quil::emu::client::node_control(1, "/dev/zv_hw_model", "npu.never_complete", "0xffff") != "ok") return 3;
        CARD_CHECK_EQ(run_one(f, h, bufs, &r), 0);
        CARD_CHECK_EQ(r, static_cast<uint32_t>(k_run_failed));
        if (quil::emu::client::node_control(1, "/dev/zv_hw_model", "npu.never_complete", "0") != "ok") return 4;
        CARD_CHECK_EQ(f.task_timeout(1, 10000), 0);
        CARD_CHECK_EQ(f.hard_reset(), 0);
        CARD_CHECK_EQ(runs_echo(40), 0);
        CARD_CHECK_EQ(f.destroy(h), 0);
        CARD_CHECK_EQ(f.deinit(), 0);
        return 0;
    });
}

TEST_F(npu_card, a_process_killed_with_tasks_in_flight_leaves_the_others_working) {
    ASSERT_EQ(hw_control("npu.delay_us", "300000"), "ok");
    int ready[2], go[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);
    // The survivor initialises first and keeps the NPU up.
    auto survivor = quil::emu::testing::run_as_card(1, [&] {
        CARD_CHECK_EQ(ZV_SYS_Init(), 0);
        npu_file f;
        CARD_CHECK_EQ(f.init(1), 0);
        uint32_t h = 0, r = 1;
        CARD_CHECK_EQ(f.create(blob::build(echo_model(32, 9)), &h, 0x1), 0);
        card_buffer in, out;
        CARD_CHECK(in.alloc(4096) && out.alloc(4096));
        char c = 's';
        CARD_CHECK_EQ(::write(ready[1], &c, 1), 1);
        CARD_CHECK_EQ(::read(go[0], &c, 1), 1);  // the victim is dead
        CARD_CHECK_EQ(run_one(f, h, {buf_of(in, 32), buf_of(out, 32)}, &r), 0);
        CARD_CHECK_EQ(r, 0u);
        CARD_CHECK_EQ(out.virt[0], 9);
        CARD_CHECK_EQ(f.destroy(h), 0);
        CARD_CHECK_EQ(f.deinit(), 0);
        return 0;
    });
    ASSERT_TRUE(survivor);
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    long long starts = zv::test::stat_value(npu_stats(), "starts");
    // The victim dies with one task running and three queued.
    auto victim = quil::emu::testing::run_as_card(1, [&] {
        CARD_CHECK_EQ(ZV_SYS_Init(), 0);
        npu_file f;
        CARD_CHECK_EQ(f.init(1), 0);
        uint32_t h = 0;
        CARD_CHECK_EQ(f.create(blob::build(echo_model(32, 0)), &h, 0x1), 0);
        static card_buffer in, out;
        CARD_CHECK(in.alloc(4096) && out.alloc(4096));
        static std::vector<std::unique_ptr<task_request>> tasks;
        for (int i = 0; i < 4; ++i) {
            tasks.push_back(
                std::make_unique<task_request>(h, std::vector<ZV_NPU_SDK_BUF_T>{buf_of(in, 32), buf_of(out, 32)}));
            CARD_CHECK_EQ(tasks.back()->submit(f), 0);
        }
        char v = 'v';
        CARD_CHECK_EQ(::write(ready[1], &v, 1), 1);
        for (;;) ::pause();
    });
    ASSERT_TRUE(victim);
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    // it dies with a task running: the first of its tasks has started (the bound ends a hung NPU)
    for (int i = 0; i < 30000 && zv::test::stat_value(npu_stats(), "starts") == starts; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    victim->kill(SIGKILL);
    EXPECT_EQ(victim->wait(5000), -2);
    c = 'g';
    ASSERT_EQ(::write(go[1], &c, 1), 1);
    EXPECT_EQ(survivor->wait(30000), 0);
    for (int fd : {ready[0], ready[1], go[0], go[1]}) ::close(fd);
    // The victim's queued tasks were withdrawn with its file (its running task ended, the
    // survivor's ran): at most one more started while its death went unnoticed.
    long long ran = zv::test::stat_value(npu_stats(), "starts") - starts - 1;
    EXPECT_GE(ran, 1);
    EXPECT_LE(ran, 2);
    // The driver is whole: a new process brings the NPU up anew.
    EXPECT_CARD([] {
        npu_file f;
        uint32_t mode = 0;
        CARD_CHECK_EQ(f.attr(&mode), k_not_init);
        CARD_CHECK_EQ(f.init(2), 0);
        CARD_CHECK_EQ(f.deinit(), 0);
        return 0;
    });
}

// ---- the monitor ----

// A proc entry of the NPU as a card process reads it.
std::string proc_read(const char* entry) {
    std::string path = std::string("/proc/zv_proc/npu/") + entry, text;
    int fd = quil_dev_open(path.c_str(), O_RDONLY);
    if (fd < 0) return "open failed";
    char buf[4096];
    ssize_t n;
    while ((n = quil_dev_read(fd, buf, sizeof(buf))) > 0) text.append(buf, static_cast<size_t>(n));
    quil_dev_close(fd);
    return text;
}

// A write to a proc entry: the bytes taken, or -errno.
long proc_write(const char* entry, const std::string& bytes) {
    std::string path = std::string("/proc/zv_proc/npu/") + entry;
    int fd = quil_dev_open(path.c_str(), O_WRONLY);
    if (fd < 0) return -1000;
    ssize_t n = quil_dev_write(fd, bytes.data(), bytes.size());
    long rc = n < 0 ? -errno : static_cast<long>(n);
    quil_dev_close(fd);
    return rc;
}

// Waits (bounded) until `entry` reads with `needle`; the last text.
std::string proc_wait(const char* entry, const std::string& needle, int timeout_ms = 60000) {
    std::string text;
    for (int i = 0; i < timeout_ms / 10; ++i) {
        text = proc_read(entry);
        if (text.find(needle) != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return text;
}

#define CARD_CHECK_HAS(text, needle)                                                                                \
    do {                                                                                                            \
        std::string t_ = (text);                                                                                    \
        if (t_.find(needle) == std::string::npos) {                                                                 \
            std::fprintf(stderr, "%s:%d: card check failed: \"%s\" lacks \"%s\"\n", __FILE__, __LINE__, t_.c_str(), \
                         std::string(needle).c_str());                                                              \
            return 1;                                                                                               \
        }                                                                                                           \
    } while (0)

// A platform of its own: nothing has written the utilisation figures yet.
class npu_monitor : public npu_card {
protected:
    static void SetUpTestSuite() { npu_card::SetUpTestSuite(); }
};

TEST_F(npu_monitor, proc_writes_are_parsed_as_documented) {
    EXPECT_CARD([] {
        struct write_case {
            const char* entry;
            std::string bytes;
            long rc;
            const char* reads;
        } const cases[] = {
            {"enable", "2\n", -EPERM, "0\n"},  // not 0 or 1
            {"enable", "1", -EPERM, "0\n"},    // one byte
            {"enable", "1\n", 2, "1\n"},
            {"enable", "0\n", 2, "0\n"},
            {"top_period_ms", "250ms", 5, "250 ms\n"},           // digits up to the first other byte
            {"top_period_ms", "x100", -EPERM, "250 ms\n"},       // starts with a letter
            {"top_period_ms", "123456789", -EPERM, "250 ms\n"},  // nine bytes
            {"top_period_ms", "1000\n", 5, "1000 ms\n"},
        };
        for (const auto& c : cases) {
            long rc = proc_write(c.entry, c.bytes);
            std::string now = proc_read(c.entry);
            if (rc != c.rc || now != c.reads) {
                std::fprintf(stderr, "%s <- \"%s\": %ld, reads \"%s\"\n", c.entry, c.bytes.c_str(), rc, now.c_str());
                return 1;
            }
        }
        CARD_CHECK_HAS(proc_read("version"), "NPU VERSION");
        CARD_CHECK_HAS(proc_read("clk"), "M\n");
        CARD_CHECK(proc_read("top") == "nputop info is not enabled!\n");
        CARD_CHECK(proc_read("top_sum") == "nputop info is not enabled!\n");
        return 0;
    });
}

TEST_F(npu_monitor, top_is_empty_then_updated_then_stale) {
    ASSERT_EQ(hw_control("npu.delay_us", "50000"), "ok");
    EXPECT_CARD([] {
        CARD_CHECK_EQ(proc_write("enable", "1\n"), 2);
        CARD_CHECK_HAS(proc_read("top"), "nputop info is empty!\n");
        CARD_CHECK_EQ(proc_write("top_period_ms", "100\n"), 4);
        CARD_CHECK_EQ(ZV_SYS_Init(), 0);
        npu_file f;
        CARD_CHECK_EQ(f.init(1), 0);
        uint32_t h = 0;
        CARD_CHECK_EQ(f.create(blob::build(echo_model(32, 0, "monitored")), &h, 0x1), 0);
        card_buffer in, out;
        CARD_CHECK(in.alloc(4096) && out.alloc(4096));
        // The layer's statistics thread switches counting on before it writes its first period:
        // runs submitted before that would not be counted.
        std::string top = proc_wait("top", "core:vnpu_stdd_3", 30000);
        CARD_CHECK_HAS(top, "core:vnpu_stdd_1\ntime:");
        CARD_CHECK_HAS(top, "period:100\n");
        // Runs of 50 ms on vNPU 0, eight at a time, keep it busy over several periods until
        // the test process has seen a period with busy time (bounded for a hung case).
        std::vector<std::unique_ptr<task_request>> tasks;
        auto submit = [&] {
            tasks.push_back(
                std::make_unique<task_request>(h, std::vector<ZV_NPU_SDK_BUF_T>{buf_of(in, 32), buf_of(out, 32)}));
            return tasks.back()->submit(f);
        };
        for (int i = 0; i < 8; ++i) CARD_CHECK_EQ(submit(), 0);
        // vNPU 0 shows its busy time in one of the periods while the runs go on.
        std::vector<npu_hal_complete_info_t> got;
        bool busy = false;
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!busy && std::chrono::steady_clock::now() < until) {
            std::string t = proc_read("top");
            for (size_t at = t.find("utilization:"); at != std::string::npos && !busy; at = t.find("utilization:", at + 1))
                busy = t.compare(at, 14, "utilization:0%") != 0;
            npu_hal_complete_block_t b;
            if (!busy && f.collect(0, b, 5) == 0)
                for (uint32_t i = 0; i < b.num; ++i) {
                    got.push_back(b.info[i]);
                    CARD_CHECK_EQ(submit(), 0);
                }
        }
        CARD_CHECK(busy);
        CARD_CHECK_EQ(collect_all(f, 0, tasks.size(), got), 0);
        CARD_CHECK_EQ(got.size(), tasks.size());
        std::string detail = proc_read("top_detail");
        CARD_CHECK_HAS(detail, "npu core : vnpu_1\tcurr_model_name : monitored/");
        CARD_CHECK_HAS(detail, "task_id\t\tstart_time\twaiting-time\truning-time\tmodel-name/handle\n");
        std::string sum = proc_read("top_sum");
        char runned[64];
        std::snprintf(runned, sizeof runned, "[model / task buffered :\t   0 \trunned :\t%8zu]", tasks.size());
        CARD_CHECK_HAS(sum, runned);
        CARD_CHECK_HAS(sum, "[model_handle : monitored/" + std::to_string(h));
        CARD_CHECK_HAS(sum, "[Models handles\t| used :   1    not-used : 999 ]");
        // The layer stops: the figures are written once more and then age.
        CARD_CHECK_EQ(f.destroy(h), 0);
        CARD_CHECK_EQ(f.deinit(), 0);
        CARD_CHECK_HAS(proc_wait("top", "nputop info not updated over ", 30000), " ms!\n");
        // "0" clears the statistics.
        CARD_CHECK_EQ(proc_write("enable", "0\n"), 2);
        CARD_CHECK_EQ(proc_write("enable", "1\n"), 2);
        std::string cleared = proc_read("top_sum");
        CARD_CHECK(cleared.find("[model_handle :") == std::string::npos);
        CARD_CHECK_HAS(cleared, "[Models handles\t| used :   0    not-used :1000 ]");
        CARD_CHECK_EQ(proc_write("enable", "0\n"), 2);
        CARD_CHECK_EQ(proc_write("top_period_ms", "1000\n"), 5);
        return 0;
    });
}

}  // namespace
