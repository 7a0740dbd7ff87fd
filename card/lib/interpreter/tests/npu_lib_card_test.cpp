// libzv_interpreter end to end in card processes of an emulated card, over the NPU driver and the
// hardware model's echo compute: initialisation counting and a mode clash, a handle's IO
// description, synchronous runs with their outputs checked, tasks whose callbacks arrive on the
// per-vNPU completion threads, and a hard reset.
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "card_check.hpp"
#include "quil_npu_hw.hpp"
#include "quil_test_npu_blob.hpp"
#include "zv_npu_api.h"
#include "zv_sys_api.h"

namespace {

namespace nb = quil::test::npu_blob;
using zv::test::card_suite;

// Size of in0 and of out0. The echo instruction, the tensor sizes, the allocations, the cache
// invalidations and the comparison in echoed() all use it, so the blob and the buffers cannot
// drift apart.
constexpr uint32_t k_bytes = 64;
// Travels in the blob's code segment and is added again by echoed() to work out the expected
// output.
constexpr uint8_t k_add = 5;

// out0 = in0 + 5, byte by byte, on the potato EU.
std::vector<uint8_t> echo_blob() {
    nb::model m;
    m.name = "echo";
    // The 2 and 3 are the numbers that the runtime map below gives to in0 and out0; change both
    // places together.
    m.code->words = std::vector<uint64_t>{quil::hw::npu::echo_instruction(2, 3, k_bytes), 0, 0, 0};
    m.code->segments = std::vector<nb::segment>{{1, 0, 4, 0, true, k_add}};
    m.io = nb::io_spec{};
    m.io->inputs = std::vector<nb::tensor>{{"in0", k_bytes, {}}};
    m.io->outputs = std::vector<nb::tensor>{{"out0", k_bytes, {}}};
    m.runtime = nb::runtime_spec{256, 0, std::vector<nb::map_entry>{{"ocm", 1}, {"in0", 2}, {"out0", 3}}};
    return nb::build(m);
}

// Card memory for one run: in0 filled with a pattern, out0 cleared.
struct run_memory {
    // Index 0 is in0 and index 1 is out0 in all three arrays. A zero physical address means "not
    // allocated", which the destructor relies on after a make() that stopped half way.
    uint64_t phys[2] = {};
    void* vir[2] = {};
    ZV_NPU_SDK_BUF_T bufs[2] = {};
    // Call it once per object: a second call would overwrite the addresses of the first buffers,
    // and nothing could free them any more. On a failed allocation it returns at once and leaves
    // what it did get to the destructor.
    bool make(uint8_t seed) {
        for (int i = 0; i < 2; ++i)
            if (ZV_SYS_MemAlloc(&phys[i], &vir[i], k_bytes, 128, reinterpret_cast<const ZV_S8*>("npu_lib_test")) != 0)
                return false;
        auto* in = static_cast<uint8_t*>(vir[0]);
        // The sum wraps at 256: with seed 1 the bytes run 1, 8, 15 and so on, and byte 37 is 1 +
        // 259 = 260, stored as 4. Since 7 is odd, the 64 bytes all differ, so an output with
        // shifted or swapped bytes does not match.
        for (uint32_t i = 0; i < k_bytes; ++i) in[i] = static_cast<uint8_t>(seed + i * 7);
        std::memset(vir[1], 0, k_bytes);
        for (int i = 0; i < 2; ++i) bufs[i] = ZV_NPU_SDK_BUF_T{phys[i], reinterpret_cast<uintptr_t>(vir[i]), k_bytes, 0};
        return true;
    }
    // Reads through the CPU mapping, so callers first invalidate the cache over out0; otherwise
    // the zeros written by make() could still be seen instead of the NPU's output.
    bool echoed() const {
        const auto* in = static_cast<const uint8_t*>(vir[0]);
        const auto* out = static_cast<const uint8_t*>(vir[1]);
        // The cast keeps the expected value in a byte, as the echo does: an input of 253 gives
        // 258, which must compare as 2.
        for (uint32_t i = 0; i < k_bytes; ++i)
            if (out[i] != static_cast<uint8_t>(in[i] + k_add)) return false;
        return true;
    }
    ~run_memory() {
        for (int i = 0; i < 2; ++i)
            if (phys[i]) ZV_SYS_MemFree(phys[i], vir[i]);
    }
};

// The blob is freed when this returns, so the handle has to work without it. Affinity bit 0 ties
// its tasks to vNPU 0, where they queue behind one another; the timed-run test needs that to keep
// a task waiting.
int create_echo(uint32_t* h) {
    auto blob = echo_blob();
    ZV_NPU_HANDLE_ATTR_T attr{};
    attr.affinity = 0x1;
    attr.name = "npu_lib_test";
    return ZV_NPU_Create_handle(h, blob.data(), static_cast<uint32_t>(blob.size()), &attr);
}

class npu_lib_card : public card_suite {
protected:
    // Runs once for the whole suite, so the tests share one platform. A test that changes a model
    // setting has to put it back with "npu.reset", or the next tests run with it.
    static void SetUpTestSuite() {
        options opts;
        opts.files = {{"modules.conf", zv::test::test_modules_conf()}};
        start_platform(opts);
    }
};

TEST_F(npu_lib_card, initialisations_count_and_a_second_mode_is_refused) {
    // The body runs in a card process and its return value comes back here: 0 is success, 2 says
    // that only the final ZV_SYS_Deinit failed.
    ASSERT_EQ(on_card([] {
                  CARD_CHECK_EQ(ZV_SYS_Init(), 0);
                  // A release with nothing initialised succeeds and must not upset the count: the
                  // two initialisations below still need two releases.
                  CARD_CHECK_EQ(ZV_NPU_Deinit(), 0);
                  npu_hal_attr_t standard{};
                  standard.hard_mode = 1;
                  CARD_CHECK_EQ(ZV_NPU_Init_with_attr(&standard), 0);
                  CARD_CHECK_EQ(ZV_NPU_Init_with_attr(&standard), 0);
                  npu_hal_attr_t other{};
                  other.hard_mode = 2;
                  // The refused call must leave both the mode and the count alone. Get_attr still
                  // reports mode 1, and the device closes after two releases, not three.
                  CARD_CHECK(ZV_NPU_Init_with_attr(&other) != 0);
                  npu_hal_attr_t now{};
                  CARD_CHECK_EQ(ZV_NPU_Get_attr(&now), 0);
                  CARD_CHECK_EQ(now.hard_mode, 1u);
                  CARD_CHECK_EQ(ZV_NPU_Deinit(), 0);
                  CARD_CHECK_EQ(ZV_NPU_Get_attr(&now), 0);  // still initialised once
                  CARD_CHECK_EQ(ZV_NPU_Deinit(), 0);
                  CARD_CHECK_EQ(ZV_NPU_Get_attr(&now), -1);  // the device is closed
                  // A new first initialisation may choose another mode.
                  CARD_CHECK_EQ(ZV_NPU_Init_with_attr(&other), 0);
                  CARD_CHECK_EQ(ZV_NPU_Deinit(), 0);
                  return ZV_SYS_Deinit() == 0 ? 0 : 2;
              }),
              0);
}

TEST_F(npu_lib_card, synchronous_runs_compute_the_echo) {
    ASSERT_EQ(on_card([] {
                  CARD_CHECK_EQ(ZV_SYS_Init(), 0);
                  CARD_CHECK_EQ(ZV_NPU_Init(), 0);
                  uint32_t h = 0;
                  CARD_CHECK_EQ(create_echo(&h), 0);
                  io_infos* io = ZV_NPU_Get_io_info(h);
                  CARD_CHECK(io != nullptr);
                  CARD_CHECK_EQ(io->count, 2u);
                  // Inputs come before outputs in the description, with direction 0 for an input
                  // and 1 for an output.
                  CARD_CHECK(std::strcmp(io->infos[0].name, "in0") == 0 && io->infos[0].direction == 0);
                  CARD_CHECK(std::strcmp(io->infos[1].name, "out0") == 0 && io->infos[1].direction == 1);
                  uint32_t type = 9;
                  CARD_CHECK_EQ(ZV_NPU_Get_model_type(h, &type), 0);
                  uint32_t mask = 0;
                  CARD_CHECK_EQ(ZV_NPU_Get_affinity(h, &mask), 0);
                  CARD_CHECK(mask != 0);
                  // One untimed run and one with a time-out of 5000 ms, so that both ways of
                  // waiting are taken.
                  const ZV_NPU_RUN_ATTR_T attrs[] = {{0, 0, 0}, {0, 1, 5000}};
                  uint8_t seed = 1;
                  for (const auto& attr : attrs) {
                      // Each run gets fresh buffers and another seed, so the output of the run
                      // before cannot pass for this one's.
                      run_memory mem;
                      CARD_CHECK(mem.make(seed++));
                      // The buffer list is handed over as a plain address, so mem has to stay
                      // alive until the run returns.
                      ZV_NPU_SDK_IO_T sdk{reinterpret_cast<uintptr_t>(mem.bufs), 2, 0};
                      CARD_CHECK_EQ(ZV_NPU_Run_task(h, &sdk, &attr), 0);
                      ZV_SYS_MinvalidateCache(mem.phys[1], mem.vir[1], k_bytes);
                      CARD_CHECK(mem.echoed());
                  }
                  CARD_CHECK_EQ(ZV_NPU_Destroy_handle(h), 0);
                  // Destroying the handle must drop the library's IO description as well as the
                  // driver's record, which the next line asks for.
                  CARD_CHECK(ZV_NPU_Get_io_info(h) == nullptr);
                  CARD_CHECK(ZV_NPU_Get_model_type(h, &type) != 0);  // the driver forgot it
                  CARD_CHECK_EQ(ZV_NPU_Deinit(), 0);
                  return ZV_SYS_Deinit() == 0 ? 0 : 2;
              }),
              0);
}

// Synchronous runs that take no time (the caller catches its callback before sleeping), runs
// that outlast that look, and two callers at once: each run returns its own result and output.
TEST_F(npu_lib_card, short_and_long_synchronous_runs_each_return_their_own_result) {
    ASSERT_EQ(hw_control("npu.delay_us", "0"), "ok");
    // EXPECT rather than ASSERT: a failed ASSERT would leave the test here and skip the
    // "npu.reset" at the end, and the changed delay would carry over into later tests.
    EXPECT_EQ(on_card([] {
                  CARD_CHECK_EQ(ZV_SYS_Init(), 0);
                  CARD_CHECK_EQ(ZV_NPU_Init(), 0);
                  uint32_t h = 0;
                  CARD_CHECK_EQ(create_echo(&h), 0);
                  // Answers 1 for a failed allocation, 2 for a failed run and 3 for a wrong
                  // output. Each call has its own buffers, so two threads calling it share just
                  // the handle.
                  auto runs = [h](int n, uint8_t seed) {
                      run_memory mem;
                      if (!mem.make(seed)) return 1;
                      ZV_NPU_SDK_IO_T sdk{reinterpret_cast<uintptr_t>(mem.bufs), 2, 0};
                      for (int i = 0; i < n; ++i) {
                          auto* in = static_cast<uint8_t*>(mem.vir[0]);
                          // A new first byte and a cleared output for every run: with seed 10, run
                          // 3 has in[0] = 13 and must deliver 18, so a result left from run 2 is
                          // noticed.
                          in[0] = static_cast<uint8_t>(seed + i);
                          std::memset(mem.vir[1], 0, k_bytes);
                          // Alternates untimed runs with runs timed at 30 s, which is ample for a
                          // run to end by itself.
                          const ZV_NPU_RUN_ATTR_T attr{0, static_cast<uint8_t>(i % 2), 30000};
                          if (ZV_NPU_Run_task(h, &sdk, &attr) != 0) return 2;
                          ZV_SYS_MinvalidateCache(mem.phys[1], mem.vir[1], k_bytes);
                          if (!mem.echoed()) return 3;
                      }
                      return 0;
                  };
                  CARD_CHECK_EQ(runs(40, 10), 0);
                  int other = -1;
                  // The seeds keep the callers apart: in[0] goes from 90 to 129 here and from 50
                  // to 89 in the other thread, so an output delivered to the wrong caller does not
                  // match.
                  std::thread second([&] { other = runs(40, 90); });
                  const int mine = runs(40, 50);
                  // Join before checking either result: other may be read only after its thread
                  // has ended, and destroying a joinable std::thread would terminate the process.
                  second.join();
                  CARD_CHECK_EQ(mine, 0);
                  CARD_CHECK_EQ(other, 0);
                  // runs that outlast the look, then short ones again
                  CARD_CHECK(quil::emu::client::node_control(1, "/dev/zv_hw_model", "npu.delay_us", "20000") == "ok");
                  CARD_CHECK_EQ(runs(6, 20), 0);
                  CARD_CHECK(quil::emu::client::node_control(1, "/dev/zv_hw_model", "npu.delay_us", "0") == "ok");
                  CARD_CHECK_EQ(runs(40, 30), 0);
                  CARD_CHECK_EQ(ZV_NPU_Destroy_handle(h), 0);
                  CARD_CHECK_EQ(ZV_NPU_Deinit(), 0);
                  return ZV_SYS_Deinit() == 0 ? 0 : 2;
              }),
              0);
    hw_control("npu.reset");
}

struct completion {
    // The counters are atomic because callbacks add to them on the library's threads while the
    // test thread polls.
    std::atomic<int> calls{0};
    std::atomic<int> failures{0};
    std::atomic<int> off_thread{0};  // callbacks not on a completion thread
    std::atomic<int> wrong_vnpu{0};
};

void on_done(uint32_t, uint32_t, uint32_t vnpu, int32_t result, void* user) {
    auto* c = static_cast<completion*>(user);
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    // Linux keeps at most 15 characters of a thread name, so just that much is compared.
    if (std::strncmp(name, "npu_task_comple", 15) != 0) c->off_thread.fetch_add(1);
    if (vnpu >= ZV_NPU_MAX_VNPUS) c->wrong_vnpu.fetch_add(1);
    if (result != 0) c->failures.fetch_add(1);
    // Counted last: once the waiting test sees the full number, the other counters are final and
    // no callback touches the object again.
    c->calls.fetch_add(1);
}

TEST_F(npu_lib_card, task_callbacks_arrive_on_the_completion_threads) {
    ASSERT_EQ(on_card([] {
                  CARD_CHECK_EQ(ZV_SYS_Init(), 0);
                  CARD_CHECK_EQ(ZV_NPU_Init(), 0);
                  uint32_t h = 0;
                  CARD_CHECK_EQ(create_echo(&h), 0);
                  constexpr int k_tasks = 6;
                  // Sized once and never grown: tasks hold pointers to the bufs arrays inside, and
                  // a copied run_memory would free the same memory twice.
                  std::vector<run_memory> mems(k_tasks);
                  completion c;
                  for (int t = 0; t < k_tasks; ++t) {
                      CARD_CHECK(mems[t].make(static_cast<uint8_t>(t * 11)));
                      // The task description itself ends with this loop pass, perhaps before the
                      // task has run; the buffers in mems and the counters in c outlive the
                      // callbacks.
                      ZV_NPU_TASK_IO_T task{mems[t].bufs, 2, on_done, &c};
                      uint32_t id = 0;
                      CARD_CHECK_EQ(ZV_NPU_Create_task(h, &task, nullptr, &id), 0);
                  }
                  // The wait is bounded, so a lost callback shows up as a wrong count below and
                  // not as a hang.
                  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
                  while (c.calls.load() < k_tasks && std::chrono::steady_clock::now() < until)
                      std::this_thread::sleep_for(std::chrono::milliseconds(2));
                  CARD_CHECK_EQ(c.calls.load(), k_tasks);
                  CARD_CHECK_EQ(c.failures.load(), 0);
                  CARD_CHECK_EQ(c.off_thread.load(), 0);
                  CARD_CHECK_EQ(c.wrong_vnpu.load(), 0);
                  for (auto& m : mems) {
                      ZV_SYS_MinvalidateCache(m.phys[1], m.vir[1], k_bytes);
                      CARD_CHECK(m.echoed());
                  }
                  CARD_CHECK_EQ(ZV_NPU_Destroy_handle(h), 0);
                  CARD_CHECK_EQ(ZV_NPU_Deinit(), 0);
                  return ZV_SYS_Deinit() == 0 ? 0 : 2;
              }),
              0);
}

TEST_F(npu_lib_card, timed_runs_are_withdrawn_while_queued_and_waited_for_while_running) {
    ASSERT_EQ(hw_control("npu.never_complete", "0xffff"), "ok");  // runs last until released
    // EXPECT, so that the "npu.reset" at the end runs even after a failure and later tests do not
    // meet an NPU that never completes.
    EXPECT_EQ(on_card([] {
                  CARD_CHECK_EQ(ZV_SYS_Init(), 0);
                  CARD_CHECK_EQ(ZV_NPU_Init(), 0);
                  uint32_t h = 0;
                  CARD_CHECK_EQ(create_echo(&h), 0);  // on vNPU 0 only
                  run_memory busy, queued, running;
                  CARD_CHECK(busy.make(1) && queued.make(2) && running.make(3));
                  completion c;
                  ZV_NPU_TASK_IO_T task{busy.bufs, 2, on_done, &c};
                  uint32_t id = 0;
                  // Read before the task is created, since the count goes on from earlier runs;
                  // just the increase matters.
                  const long long starts = zv::test::npu_model_stat("starts");
                  CARD_CHECK_EQ(ZV_NPU_Create_task(h, &task, nullptr, &id), 0);
                  // Makes sure the busy task has left the queue and occupies vNPU 0 before the
                  // next run is queued behind it.
                  CARD_CHECK(zv::test::npu_model_starts_reach(starts + 1));  // the busy task runs
                  // Behind the busy task: still queued when its 50 ms pass, so it is withdrawn.
                  ZV_NPU_SDK_IO_T behind{reinterpret_cast<uintptr_t>(queued.bufs), 2, 0};
                  ZV_NPU_RUN_ATTR_T short_wait{0, 1, 50};
                  CARD_CHECK_EQ(static_cast<uint32_t>(ZV_NPU_Run_task(h, &behind, &short_wait)), ZV_NPU_ERR_SYNC_TIMEOUT);
                  // Lets the busy task end, so that its callback can come. The withdrawn run must
                  // not start in its place.
                  CARD_CHECK(zv::test::npu_model_release());
                  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
                  while (c.calls.load() < 1 && std::chrono::steady_clock::now() < until)
                      std::this_thread::sleep_for(std::chrono::milliseconds(2));
                  CARD_CHECK_EQ(c.calls.load(), 1);
                  ZV_SYS_MinvalidateCache(queued.phys[1], queued.vir[1], k_bytes);
                  // The input pattern starts at 2, so a run would have left 2 + 5 = 7 here.
                  CARD_CHECK(static_cast<const uint8_t*>(queued.vir[1])[0] == 0);  // never ran
                  // A new base for the start count: the next run is the start numbered ran + 1,
                  // which the helper is given below.
                  const long long ran = zv::test::npu_model_stat("starts");
                  // Alone on the NPU it starts at once: held past its deadline it is running, and
                  // the run ends with the task's own result (the deadline leaves a loaded machine
                  // time to start it).
                  CARD_CHECK(quil::emu::client::node_control(1, "/dev/zv_hw_model", "npu.never_complete", "0xffff") ==
                             "ok");
                  ZV_NPU_SDK_IO_T alone{reinterpret_cast<uintptr_t>(running.bufs), 2, 0};
                  ZV_NPU_RUN_ATTR_T long_wait{0, 1, 3000};
                  bool released = false;
                  // The 3300 ms lie 300 ms beyond the run's own 3000 ms deadline, so the task is
                  // still held when the time-out passes. The run must then wait on and return 0,
                  // not ZV_NPU_ERR_SYNC_TIMEOUT.
                  int32_t rc = zv::test::call_then_release_npu([&] { return ZV_NPU_Run_task(h, &alone, &long_wait); },
                                                               ran + 1, std::chrono::milliseconds(3300), &released);
                  CARD_CHECK(released);
                  CARD_CHECK_EQ(rc, 0);
                  ZV_SYS_MinvalidateCache(running.phys[1], running.vir[1], k_bytes);
                  CARD_CHECK(running.echoed());
                  CARD_CHECK_EQ(ZV_NPU_Destroy_handle(h), 0);
                  CARD_CHECK_EQ(ZV_NPU_Deinit(), 0);
                  return ZV_SYS_Deinit() == 0 ? 0 : 2;
              }),
              0);
    hw_control("npu.reset");
}

TEST_F(npu_lib_card, a_hard_reset_leaves_the_npu_usable) {
    ASSERT_EQ(on_card([] {
                  CARD_CHECK_EQ(ZV_SYS_Init(), 0);
                  CARD_CHECK_EQ(ZV_NPU_Hard_reset(), -1);  // before initialisation
                  CARD_CHECK_EQ(ZV_NPU_Init(), 0);
                  uint32_t h = 0;
                  CARD_CHECK_EQ(create_echo(&h), 0);
                  // The handle was made before the reset and is used after it without being
                  // created again, so the reset must keep it valid.
                  CARD_CHECK_EQ(ZV_NPU_Hard_reset(), 0);
                  run_memory mem;
                  CARD_CHECK(mem.make(3));
                  ZV_NPU_SDK_IO_T sdk{reinterpret_cast<uintptr_t>(mem.bufs), 2, 0};
                  ZV_NPU_RUN_ATTR_T attr{0, 1, 30000};
                  CARD_CHECK_EQ(ZV_NPU_Run_task(h, &sdk, &attr), 0);
                  ZV_SYS_MinvalidateCache(mem.phys[1], mem.vir[1], k_bytes);
                  CARD_CHECK(mem.echoed());
                  CARD_CHECK_EQ(ZV_NPU_Destroy_handle(h), 0);
                  CARD_CHECK_EQ(ZV_NPU_Deinit(), 0);
                  return ZV_SYS_Deinit() == 0 ? 0 : 2;
              }),
              0);
}

}  // namespace
