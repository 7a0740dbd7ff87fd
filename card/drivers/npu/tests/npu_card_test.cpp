// "/dev/npu" from card processes of an emulated card: the NPU brought up and down by the files
// that initialised it, models created from blobs, tasks through the launch threads to the
// hardware model and their completions back, cancel, time-outs, errors and resets, a process
// that dies with tasks in flight, and the monitor's proc entries.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "npu_card_support.hpp"

namespace {

using namespace zv_npu_card;
using zv::test::card_suite;

constexpr long long k_handle_invalid = NPU_STATUS_HANDLE_INVALID;
constexpr long long k_task_invalid = NPU_STATUS_TASK_INVALID;
constexpr long long k_not_init = NPU_STATUS_NOT_INIT;
constexpr long long k_illegal = NPU_STATUS_ILLEGAL;
constexpr long long k_nomem = NPU_STATUS_NOMEM;
constexpr long long k_failed = NPU_STATUS_FAILED;
constexpr long long k_running = NPU_STATUS_RUNNING;
constexpr long long k_run_failed = NPU_STATUS_RUN_FAILED;

class npu_card : public card_suite {
protected:
    static void SetUpTestSuite() {
        options opts;
        opts.files = {{"modules.conf", zv::test::test_modules_conf()}};
        start_platform(opts);
    }
    void TearDown() override { hw_control("npu.reset"); }
    static std::string npu_stats() { return hw_control("npu", ""); }
};

// Collects completions of `vnpu` until `want` records came or the wait passed.
[[maybe_unused]] int collect_all(npu_file& f, uint32_t vnpu, size_t want, std::vector<npu_hal_complete_info_t>& out,
                uint64_t timeout_ms = 3000) {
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

// ---- the round trip ----

TEST_F(npu_card, echo_task_round_trip_checks_its_outputs) {
    EXPECT_EQ(on_card([] {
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
              }),
              0);
}

}  // namespace
