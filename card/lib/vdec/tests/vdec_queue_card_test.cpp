// Picture buffer queues in a card process (their memory is the module's): the kit FIFO's
// bounds, blocking, abort and reset; input queue circulation, the output side's hold, waits
// that aborts end, refused indexes and the registry; the raster buffer manager's gates and
// forwards; the buffer queue's slot choice, its bound and its waits.
#include <atomic>
#include <cstdio>
#include <fstream>
#include <string>
#include <cstring>
#include <functional>
#include <thread>

#include <sys/syscall.h>
#include <unistd.h>

#include "card_check.hpp"
#include "dwl.h"
#include "dwl_queue.h"
#include "vdec_codes.h"
#include "vdec_log.h"
#include "zv_sys_api.h"

namespace {

using zv::test::card_suite;

class vdec_queue_card : public card_suite {
protected:
    static void SetUpTestSuite() {
        options opts;
        opts.files = {{"modules.conf", zv::test::test_modules_conf()}};
        start_platform(opts);
    }
    static int on_vdec_card(std::function<int()> fn) {
        return on_card([fn] {
            if (ZV_SYS_Init() != 0) return 200;
            const int rc = fn();
            ZV_SYS_Deinit();
            return rc;
        });
    }
};

VdecOwnerInfo owner(int grp, int chn) {
    VdecOwnerInfo o{};
    o.stModInfo.enModId = ZV_ID_VDEC;
    o.stModInfo.s32GrpId = grp;
    o.stModInfo.s32ChnId = chn;
    return o;
}

DwlLinearBuf buffer(uint64_t bus) {
    DwlLinearBuf b{};
    b.bus_address = bus;
    b.size = 4096;
    b.BlkId = static_cast<ZV_U32>(0x5E000000u | (bus >> 12));
    b.qid = -1;
    return b;
}

// Runs `fn` on a thread and gives its result once it ends (bounded: a hung wait fails the case).
template <typename T>
bool ends_with(std::function<T()> fn, T& out, std::function<void()> wake) {
    std::atomic<bool> done{false};
    T result{};
    std::thread t([&] {
        result = fn();
        done = true;
    });
    wake();
    for (int i = 0; i < 20000 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!done) {
        t.detach();
        return false;
    }
    t.join();
    out = result;
    return true;
}

// Whether thread `tid` of this process is asleep (blocked), by its state in /proc.
bool asleep(pid_t tid) {
    if (tid == 0) return false;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/stat", static_cast<int>(tid));
    std::ifstream in(path);
    std::string line;
    if (!std::getline(in, line)) return false;
    const size_t end = line.rfind(')');
    return end != std::string::npos && end + 2 < line.size() && line[end + 2] == 'S';
}

TEST_F(vdec_queue_card, kit_fifo) {
    EXPECT_EQ(on_vdec_card([] {
                  const VdecOwnerInfo o = owner(1, 0);
                  FifoInstance* f = nullptr;
                  CARD_CHECK_EQ(FifoInit(4, &f, nullptr), FIFO_NULL);
                  CARD_CHECK_EQ(FifoInit(MAX_PIC_BUFFERS, &f, &o), 0u);
                  uintptr_t v[MAX_PIC_BUFFERS + 1];
                  for (ZV_U32 i = 0; i < MAX_PIC_BUFFERS; ++i) {
                      v[i] = i + 1;
                      CARD_CHECK_EQ(FifoPush(f, reinterpret_cast<FifoObject>(v[i]), 1), 0u);
                  }
                  CARD_CHECK_EQ(FifoPush(f, reinterpret_cast<FifoObject>(uintptr_t{999}), 1), FIFO_FULL);
                  CARD_CHECK_EQ(FifoCount(f), MAX_PIC_BUFFERS);
                  CARD_CHECK_EQ(FifoHasObject(f, reinterpret_cast<FifoObject>(uintptr_t{50})), 1u);
                  CARD_CHECK_EQ(FifoHasObject(f, reinterpret_cast<FifoObject>(uintptr_t{999})), 0u);
                  FifoObject obj = nullptr;
                  for (ZV_U32 i = 0; i < MAX_PIC_BUFFERS; ++i) {
                      CARD_CHECK_EQ(FifoPop(f, &obj, 1), 0u);
                      CARD_CHECK_EQ(reinterpret_cast<uintptr_t>(obj), v[i]);  // oldest first
                  }
                  CARD_CHECK_EQ(FifoPop(f, &obj, 1), FIFO_EMPTY);
                  // A blocked pop ends with the push, with an abort, or with a reset.
                  ZV_U32 rc = 0;
                  CARD_CHECK(ends_with<ZV_U32>([&] { return FifoPop(f, &obj, 0); }, rc,
                                               [&] { FifoPush(f, reinterpret_cast<FifoObject>(uintptr_t{7}), 0); }));
                  CARD_CHECK_EQ(rc, 0u);
                  CARD_CHECK_EQ(reinterpret_cast<uintptr_t>(obj), uintptr_t{7});
                  CARD_CHECK(ends_with<ZV_U32>([&] { return FifoPop(f, &obj, 0); }, rc, [&] { FifoSetAbort(f); }));
                  CARD_CHECK_EQ(rc, FIFO_ABORT);
                  CARD_CHECK_EQ(FifoPush(f, reinterpret_cast<FifoObject>(uintptr_t{8}), 1), ZV_VDEC_INTER_ERR_ABORT);
                  CARD_CHECK_EQ(FifoCount(f), 0u);
                  CARD_CHECK_EQ(FifoClearAbort(f), 0u);
                  // An abort or a reset with no pop waiting leaves a wake-up count behind: once
                  // cleared, a blocking pop on the empty FIFO still waits for the next push.
                  for (const bool by_reset : {false, true}) {
                      if (by_reset) FifoReset(f);
                      else FifoSetAbort(f);
                      CARD_CHECK_EQ(FifoClearAbort(f), 0u);
                      std::atomic<pid_t> tid{0};
                      std::atomic<bool> done{false};
                      ZV_U32 got = 1;
                      FifoObject popped = nullptr;
                      std::thread t([&] {
                          tid = static_cast<pid_t>(::syscall(SYS_gettid));
                          got = FifoPop(f, &popped, 0);
                          done = true;
                      });
                      for (int i = 0; i < 20000 && !done && !asleep(tid); ++i)
                          std::this_thread::sleep_for(std::chrono::milliseconds(1));
                      const bool returned_early = done;
                      FifoPush(f, reinterpret_cast<FifoObject>(uintptr_t{10}), 1);
                      t.join();
                      CARD_CHECK(!returned_early);
                      CARD_CHECK_EQ(got, 0u);
                      CARD_CHECK_EQ(reinterpret_cast<uintptr_t>(popped), uintptr_t{10});
                  }
                  // a fresh FIFO for the reset
                  CARD_CHECK_EQ(FifoRelease(f), 0u);
                  CARD_CHECK_EQ(FifoInit(MAX_PIC_BUFFERS, &f, &o), 0u);
                  CARD_CHECK(ends_with<ZV_U32>([&] { return FifoPop(f, &obj, 0); }, rc, [&] { FifoReset(f); }));
                  CARD_CHECK(rc == FIFO_RESET_WAKE || rc == FIFO_ABORT);
                  // While reset: pops are refused, pushes still store.
                  CARD_CHECK_EQ(FifoPush(f, reinterpret_cast<FifoObject>(uintptr_t{9}), 1), 0u);
                  CARD_CHECK_EQ(FifoPop(f, &obj, 1), FIFO_ABORT);
                  CARD_CHECK_EQ(FifoClearAbort(f), 0u);
                  CARD_CHECK_EQ(FifoCount(f), 1u);
                  CARD_CHECK_EQ(FifoPop(f, &obj, 1), 0u);
                  CARD_CHECK_EQ(reinterpret_cast<uintptr_t>(obj), uintptr_t{9});
                  // Null FIFOs and out pointers.
                  CARD_CHECK_EQ(FifoPush(nullptr, nullptr, 1), static_cast<ZV_U32>(ZV_ERR_VDEC_NULL_PTR));
                  CARD_CHECK_EQ(FifoPop(f, nullptr, 1), FIFO_NULL);
                  CARD_CHECK_EQ(FifoCount(nullptr), 0xFFFFFFFFu);
                  CARD_CHECK_EQ(FifoSetAbort(nullptr), static_cast<ZV_U32>(ZV_ERR_VDEC_NULL_PTR));
                  CARD_CHECK_EQ(FifoRelease(f), 0u);
                  return 0;
              }),
              0);
}

// A push and, right behind it, an abort that meet a blocked pop, then the clear: the pushed object is the pop's or
// still in the FIFO for the next pop. With semaphores the abort could take an object's count
// (a push posted it, the abort saw it and posted none, the woken pop left with the abort): the
// FIFO then held the object but every later pop waited for good (the JPEG decoder's wait for an
// output buffer while its output thread waited for a picture).
TEST_F(vdec_queue_card, kit_fifo_keeps_every_object_reachable_across_an_abort) {
    EXPECT_EQ(on_vdec_card([] {
                  const VdecOwnerInfo o = owner(1, 0);
                  FifoInstance* f = nullptr;
                  CARD_CHECK_EQ(FifoInit(4, &f, &o), 0u);
                  for (int round = 0; round < 300; ++round) {
                      std::atomic<pid_t> tid{0};
                      std::atomic<bool> done{false};
                      ZV_U32 got = 1;
                      FifoObject popped = nullptr;
                      std::thread t([&] {
                          tid = static_cast<pid_t>(::syscall(SYS_gettid));
                          got = FifoPop(f, &popped, 0);
                          done = true;
                      });
                      for (int i = 0; i < 20000 && !done && !asleep(tid); ++i) std::this_thread::yield();
                      // the abort right behind the push, while the pop is still on its way up
                      const ZV_U32 pushed = FifoPush(f, reinterpret_cast<FifoObject>(uintptr_t{5}), 1);
                      FifoSetAbort(f);
                      t.join();
                      CARD_CHECK_EQ(FifoClearAbort(f), 0u);
                      FifoObject left = nullptr;
                      const ZV_U32 rest = FifoPop(f, &left, 1);
                      const int reached = (got == 0 ? 1 : 0) + (rest == 0 ? 1 : 0);
                      if (reached != (pushed == 0 ? 1 : 0))
                          std::fprintf(stderr, "round %d: push 0x%x, blocked pop 0x%x, next pop 0x%x\n", round, pushed, got, rest);
                      CARD_CHECK_EQ(reached, pushed == 0 ? 1 : 0);
                      CARD_CHECK_EQ(FifoCount(f), 0u);
                  }
                  CARD_CHECK_EQ(FifoRelease(f), 0u);
                  return 0;
              }),
              0);
}

TEST_F(vdec_queue_card, input_queue_circulation) {
    EXPECT_EQ(on_vdec_card([] {
                  const VdecOwnerInfo o = owner(5, 1);
                  CARD_CHECK(InputQueueInit(0, nullptr) == nullptr);
                  InputQueue* q = InputQueueInit(3, &o);
                  CARD_CHECK(q);
                  CARD_CHECK(InputQueueGetBuffer(q, -1) == nullptr);  // no buffers: at once
                  DwlLinearBuf b[3] = {buffer(0x50001000), buffer(0x50002000), buffer(0x50003000)};
                  for (int i = 0; i < 3; ++i) {
                      CARD_CHECK_EQ(InputQueueAddBuffer(q, &b[i]), 0u);
                      CARD_CHECK_EQ(b[i].qid, i);
                      CARD_CHECK_EQ(b[i].BlkStatus, DWL_BLK_ADD_IQ);
                  }
                  CARD_CHECK_EQ(InputQueueFindBufferId(q, 0x50002000), 1u);
                  CARD_CHECK_EQ(InputQueueFindBufferId(q, 0x50009000), 0xFFFFFFFFu);
                  DwlLinearBuf* got[3];
                  for (int i = 0; i < 3; ++i) {
                      got[i] = InputQueueGetBuffer(q, 0);
                      CARD_CHECK(got[i]);
                      CARD_CHECK_EQ(got[i]->qid, i);
                      CARD_CHECK_EQ(got[i]->BlkStatus, DWL_BLK_BORROW);
                      CARD_CHECK_EQ(InputQueueCheckBufUsed(q, got[i]), 1u);
                  }
                  CARD_CHECK(InputQueueGetBuffer(q, 0) == nullptr);
                  CARD_CHECK(InputQueueGetBuffer(q, 2) == nullptr);  // two more tries
                  // Output holds buffer 0: its return leaves it out and used.
                  InputQueueSetBufAsUsed(q, got[0]);
                  CARD_CHECK_EQ(ZV_InputQueueSetIQStatus(q, got[0], 1), 0);
                  CARD_CHECK_EQ(ZV_InputQueueIsIQFree(q, got[0]), 0u);
                  CARD_CHECK_EQ(InputQueueReturnBuffer(q, got[0]), 0u);
                  CARD_CHECK_EQ(InputQueueCheckBufUsed(q, got[0]), 1u);
                  CARD_CHECK_EQ(ZV_InputQueueGetBufAsUsed(q, got[0]), 1u);
                  CARD_CHECK(InputQueueGetBuffer(q, 0) == nullptr);
                  // Released by output: the return puts it back and ends a not-used wait.
                  CARD_CHECK_EQ(ZV_InputQueueSetIQStatus(q, got[0], 0), 0);
                  int waited = 0;
                  CARD_CHECK(ends_with<int>([&] { InputQueueWaitBufNotUsed(q, 0x50001000); return 1; }, waited,
                                            [&] { InputQueueReturnBuffer(q, got[0]); }));
                  CARD_CHECK_EQ(InputQueueCheckBufUsed(q, got[0]), 0u);
                  CARD_CHECK_EQ(got[0]->BlkStatus, DWL_BLK_RETURN);
                  CARD_CHECK(InputQueueGetBuffer(q, 0) == got[0]);
                  // A wait on a used buffer and a blocking take end with the abort.
                  InputQueueSetBufAsUsed(q, got[1]);
                  CARD_CHECK(ends_with<int>([&] { InputQueueWaitNotUsed(q); return 1; }, waited,
                                            [&] { InputQueueSetAbort(q); }));
                  DwlLinearBuf* none = nullptr;
                  CARD_CHECK(ends_with<DwlLinearBuf*>([&] { return InputQueueGetBuffer(q, -1); }, none, [] {}));
                  CARD_CHECK(none == nullptr);
                  InputQueueClearAbort(q);
                  InputQueueReturnAllBuffer(q);
                  CARD_CHECK_EQ(ZV_InputQueueGetBufAsUsed(q, got[1]), 1u);  // in the FIFO again
                  InputQueueWaitPending(q);
                  CARD_CHECK_EQ(FifoCount(q->fifo), 3u);
                  // A blocking take ends with a reset.
                  CARD_CHECK_EQ(InputQueueReset(q), 0u);
                  CARD_CHECK(InputQueueGetBuffer(q, -1) == nullptr);
                  InputQueueClearAbort(q);
                  CARD_CHECK(InputQueueGetBuffer(q, 0) != nullptr);
                  CARD_CHECK_EQ(InputQueueReset(nullptr), static_cast<ZV_U32>(ZV_ERR_VDEC_NULL_PTR));
                  CARD_CHECK_EQ(InputQueueRelease(q), 0u);
                  CARD_CHECK_EQ(InputQueueRelease(nullptr), static_cast<ZV_U32>(ZV_ERR_VDEC_NULL_PTR));
                  return 0;
              }),
              0);
}

// A group reset between a frame's release and its give-back: the aborted queue refuses the
// give-back but takes the buffer from the output side, the clear-abort's return of every buffer
// puts it in the queue once, and a repeated give-back (the decoder holding it again) changes nothing.
TEST_F(vdec_queue_card, input_queue_consumer_give_back_across_a_reset) {
    EXPECT_EQ(on_vdec_card([] {
                  const VdecOwnerInfo o = owner(5, 2);
                  InputQueue* q = InputQueueInit(2, &o);
                  CARD_CHECK(q);
                  DwlLinearBuf b[2] = {buffer(0x50001000), buffer(0x50002000)};
                  for (DwlLinearBuf& x : b) CARD_CHECK_EQ(InputQueueAddBuffer(q, &x), 0u);
                  DwlLinearBuf* shown = InputQueueGetBuffer(q, 0);
                  DwlLinearBuf* decoding = InputQueueGetBuffer(q, 0);
                  CARD_CHECK(shown && decoding);
                  CARD_CHECK_EQ(ZV_InputQueueSetIQStatus(q, shown, 1), 0);
                  // not on the output side: the decoder holds it, a give-back leaves it there
                  CARD_CHECK_EQ(InputQueueReturnShownBuffer(q, decoding), 0u);
                  CARD_CHECK_EQ(FifoCount(q->fifo), 0u);
                  InputQueueSetAbort(q);
                  CARD_CHECK_EQ(InputQueueReturnShownBuffer(q, shown), static_cast<ZV_U32>(ZV_VDEC_INTER_ERR_ABORT));
                  CARD_CHECK_EQ(ZV_InputQueueIsIQFree(q, shown), 1u);  // the reset's now
                  CARD_CHECK_EQ(InputQueueReturnShownBuffer(q, shown), 0u);  // a retry does nothing
                  CARD_CHECK_EQ(InputQueueReturnBuffer(q, decoding), static_cast<ZV_U32>(ZV_VDEC_INTER_ERR_ABORT));
                  // the decoder's clear-abort: every buffer given back while refused joins again
                  InputQueueClearAbort(q);
                  for (const DwlLinearBuf& x : b) InputQueueReturnBuffer(q, &x);
                  CARD_CHECK_EQ(FifoCount(q->fifo), 2u);
                  CARD_CHECK(InputQueueGetBuffer(q, 0) == shown);
                  CARD_CHECK(InputQueueGetBuffer(q, 0) == decoding);
                  // the same give-back again, with both buffers taken by the decoder
                  CARD_CHECK_EQ(InputQueueReturnShownBuffer(q, shown), 0u);
                  CARD_CHECK_EQ(FifoCount(q->fifo), 0u);
                  CARD_CHECK(InputQueueGetBuffer(q, 0) == nullptr);
                  // shown and given back: in the queue once, a second give-back changes nothing
                  CARD_CHECK_EQ(ZV_InputQueueSetIQStatus(q, shown, 1), 0);
                  CARD_CHECK_EQ(InputQueueReturnShownBuffer(q, shown), 0u);
                  CARD_CHECK_EQ(InputQueueReturnShownBuffer(q, shown), 0u);
                  CARD_CHECK_EQ(FifoCount(q->fifo), 1u);
                  DwlLinearBuf bad = buffer(0);
                  bad.qid = 7;
                  CARD_CHECK_EQ(InputQueueReturnShownBuffer(q, &bad), FIFO_BAD_INDEX);
                  CARD_CHECK_EQ(InputQueueReturnShownBuffer(nullptr, shown), static_cast<ZV_U32>(ZV_ERR_VDEC_NULL_PTR));
                  CARD_CHECK_EQ(InputQueueRelease(q), 0u);
                  return 0;
              }),
              0);
}

TEST_F(vdec_queue_card, input_queue_refuses_bad_indexes) {
    EXPECT_EQ(on_vdec_card([] {
                  const VdecOwnerInfo o = owner(6, 2);
                  InputQueue* q = InputQueueInit(0, &o);
                  CARD_CHECK(q);
                  for (ZV_U32 i = 0; i < MAX_PIC_BUFFERS; ++i) {
                      DwlLinearBuf b = buffer(0x50000000ull + 0x1000ull * i);
                      CARD_CHECK_EQ(InputQueueAddBuffer(q, &b), 0u);
                  }
                  DwlLinearBuf extra = buffer(0x5F000000ull);
                  CARD_CHECK(InputQueueAddBuffer(q, &extra) != 0u);  // a 103rd buffer
                  CARD_CHECK_EQ(extra.qid, -1);
                  CARD_CHECK_EQ(extra.BlkStatus, 0u);
                  CARD_CHECK_EQ(q->n_buffers, MAX_PIC_BUFFERS);
                  const DwlLinearBuf before = q->buffers[MAX_PIC_BUFFERS - 1];
                  CARD_CHECK(InputQueueUpdateBuffer(q, &extra, MAX_PIC_BUFFERS) != 0u);
                  CARD_CHECK_EQ(std::memcmp(&before, &q->buffers[MAX_PIC_BUFFERS - 1], sizeof(before)), 0);
                  CARD_CHECK_EQ(InputQueueUpdateBuffer(q, &extra, 4), 0u);
                  CARD_CHECK_EQ(q->buffers[4].bus_address, 0x5F000000ull);
                  CARD_CHECK_EQ(q->buffers[4].qid, 4);
                  DwlLinearBuf bad = buffer(0);
                  bad.qid = 200;
                  CARD_CHECK_EQ(InputQueueReturnBuffer(q, &bad), FIFO_BAD_INDEX);
                  // The registry: group 6 channel 2 is found; indexes beyond the count are refused.
                  DwlLinearBuf out{};
                  CARD_CHECK_EQ(cdcIQ_BufGet(6, 2, 4, &out), 0);
                  CARD_CHECK_EQ(out.bus_address, 0x5F000000ull);
                  DwlLinearBuf untouched = buffer(0x1234);
                  CARD_CHECK_EQ(cdcIQ_BufGet(6, 2, MAX_PIC_BUFFERS, &untouched),
                                static_cast<ZV_S32>(ZV_ERR_VDEC_ILLEGAL_PARAM));
                  CARD_CHECK_EQ(untouched.bus_address, 0x1234ull);
                  CARD_CHECK_EQ(cdcIQ_BufGet(6, 2, 0, nullptr), static_cast<ZV_S32>(ZV_ERR_VDEC_NULL_PTR));
                  CARD_CHECK_EQ(cdcIQ_BufGet(32, 0, 0, &out), static_cast<ZV_S32>(ZV_ERR_VDEC_INVALID_GRPID));
                  CARD_CHECK_EQ(cdcIQ_BufGet(6, 3, 0, &out), static_cast<ZV_S32>(ZV_ERR_VDEC_INVALID_CHNID));
                  CARD_CHECK_EQ(cdcIQ_BufGet(7, 0, 0, &out), static_cast<ZV_S32>(ZV_ERR_VDEC_BAD_ADDR));
                  // A queue of group 40 works but is not registered.
                  const VdecOwnerInfo o40 = owner(40, 0);
                  InputQueue* q40 = InputQueueInit(1, &o40);
                  CARD_CHECK(q40);
                  DwlLinearBuf b40 = buffer(0x51000000ull);
                  CARD_CHECK_EQ(InputQueueAddBuffer(q40, &b40), 0u);
                  CARD_CHECK(InputQueueGetBuffer(q40, 0) != nullptr);
                  CARD_CHECK_EQ(InputQueueRelease(q40), 0u);
                  CARD_CHECK_EQ(InputQueueRelease(q), 0u);
                  CARD_CHECK_EQ(cdcIQ_BufGet(6, 2, 0, &out), static_cast<ZV_S32>(ZV_ERR_VDEC_BAD_ADDR));
                  return 0;
              }),
              0);
}

TEST_F(vdec_queue_card, raster_buffer_manager) {
    EXPECT_EQ(on_vdec_card([] {
                  VdecOwnerInfo o = owner(8, 0);
                  RasterBufferParams p{};
                  p.count = 4;
                  // No raster output: no queues; the forwards are refused.
                  RasterBufferMgr* none = RbmInit(&p, &o);
                  CARD_CHECK(none);
                  CARD_CHECK(RbmGetPpBuffer(none, nullptr, 0) == nullptr);
                  DwlLinearBuf b = buffer(0x52000000ull);
                  CARD_CHECK_EQ(RbmAddPpBuffer(none, &b, nullptr, 1), static_cast<ZV_U32>(ZV_ERR_VDEC_NULL_PTR));
                  CARD_CHECK_EQ(RbmReturnPpBuffer(none, &b, 1), static_cast<ZV_U32>(ZV_ERR_VDEC_NULL_PTR));
                  CARD_CHECK_EQ(RbmResetChn(none, 2), static_cast<ZV_U32>(ZV_ERR_VDEC_NULL_PTR));
                  CARD_CHECK_EQ(RbmWaitNotUsed(none, 0), static_cast<ZV_S32>(ZV_ERR_VDEC_NULL_PTR));
                  CARD_CHECK_EQ(RbmChnRelease(none, 0), 0u);
                  RbmSetAbort(none, 0);
                  RbmRelease(none);
                  // With raster output: a queue per channel; the owner record is left at channel 2.
                  p.raster_size = 0x10000;
                  p.flags = 2;
                  RasterBufferMgr* m = RbmInit(&p, &o);
                  CARD_CHECK(m && m->queues[0] && m->queues[1] && m->queues[2]);
                  CARD_CHECK_EQ(o.stModInfo.s32ChnId, 2);
                  CARD_CHECK_EQ(RbmAddPpBuffer(m, &b, nullptr, 1), 0u);
                  CARD_CHECK_EQ(RbmNextReleaseBuffer(m, 1).bus_address, 0x52000000ull);
                  CARD_CHECK_EQ(RbmNextReleaseBuffer(m, 1).bus_address, 0ull);  // nothing free now
                  DwlLinearBuf c = buffer(0x52001000ull);
                  CARD_CHECK_EQ(RbmAddPpBuffer(m, &c, nullptr, 0), 0u);
                  DwlLinearBuf* got = RbmGetPpBuffer(m, nullptr, 0);
                  CARD_CHECK(got && got->bus_address == 0x52001000ull);
                  VCDecBufferStatus st{got, 1};
                  CARD_CHECK_EQ(RbmSetIQStatus(m, &st, 0), 0);
                  CARD_CHECK_EQ(RbmIsIQFree(m, got, 0), 0u);
                  st.status = 0;
                  CARD_CHECK_EQ(RbmSetIQStatus(m, &st, 0), 0);
                  CARD_CHECK_EQ(RbmReturnPpBuffer(m, got, 0), 0u);
                  CARD_CHECK_EQ(RbmReturnAllPpBuffer(m, 0), 0);
                  CARD_CHECK_EQ(RbmChnRelease(m, 2), 0u);
                  CARD_CHECK(m->queues[2] == nullptr);
                  o.stModInfo.s32ChnId = 2;
                  CARD_CHECK_EQ(RbmChnInit(m, &p, &o, 2), 0);
                  CARD_CHECK(m->queues[2]);
                  p.flags = 0;
                  CARD_CHECK_EQ(RbmChnInit(m, &p, &o, 2), 0);  // re-made; the old one released
                  CARD_CHECK_EQ(RbmNextReleaseBuffer(m, 1).bus_address, 0ull);  // flags 0: not taken
                  RbmRelease(m);
                  return 0;
              }),
              0);
}

TEST_F(vdec_queue_card, buffer_queue) {
    EXPECT_EQ(on_vdec_card([] {
                  BqueueState bq;
                  CARD_CHECK_EQ(BqueueSetup(&bq, 17), 1u);  // above the 16 slots
                  CARD_CHECK(bq.age == nullptr);
                  CARD_CHECK_EQ(BqueueSetup(&bq, 0), 0u);
                  CARD_CHECK_EQ(BqueuePick(&bq, 9, 9, 9, 0), 0u);
                  CARD_CHECK_EQ(BqueueSetup(&bq, 4), 0u);
                  const ZV_U32 want[] = {0, 1, 2, 3, 0};
                  for (ZV_U32 w : want) CARD_CHECK_EQ(BqueuePick(&bq, 9, 9, 9, 0), w);
                  BqueueTeardown(&bq);
                  CARD_CHECK_EQ(BqueueSetup(&bq, 3), 0u);
                  CARD_CHECK_EQ(BqueuePick(&bq, 0, 1, 2, 0), 0u);  // every slot a reference
                  CARD_CHECK_EQ(BqueuePick(&bq, 0, 9, 9, 0), 1u);
                  CARD_CHECK_EQ(BqueuePick(&bq, 9, 9, 9, 1), 0u);  // a B picture: older than its anchor
                  BqueueTeardown(&bq);
                  // The locked variant: a slot in use is waited for; an abort ends the wait.
                  CARD_CHECK_EQ(BqueueSetup2(&bq, 2), 0u);
                  BqueueMarkUsed(&bq, 0);
                  BqueueMarkUsed(&bq, 1);
                  ZV_U32 slot = 0;
                  CARD_CHECK(ends_with<ZV_U32>([&] { return BqueueNext2(&bq, 9, 9, 9, 0); }, slot,
                                               [&] { BqueueMarkReleased(&bq, 0); }));
                  CARD_CHECK_EQ(slot, 0u);
                  BqueueMarkUsed(&bq, 0);
                  CARD_CHECK(ends_with<ZV_U32>([&] { return BqueueNext2(&bq, 9, 9, 9, 0); }, slot,
                                               [&] { BqueueAbort(&bq); }));
                  CARD_CHECK_EQ(slot, 0xFFFFFFFFu);
                  CARD_CHECK_EQ(BqueueWaitAllFree(&bq), 1u);
                  BqueueResume(&bq);
                  BqueueClear(&bq);
                  CARD_CHECK_EQ(BqueueWaitAllFree(&bq), 0u);
                  CARD_CHECK_EQ(BqueueNext2(&bq, 9, 9, 9, 0), 0u);
                  BqueueTeardown2(&bq);
                  return 0;
              }),
              0);
}

}  // namespace
