// Group-engine building blocks from card processes (the module memory and the sleeps are the
// card system library's): the semaphore FIFO, the worker thread record, the monitor thread and
// its group links, and the status-server state of a group.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "card_check.hpp"
#include "vdec_codes.h"
#include "vdec_daemon.h"
#include "vdec_fifo.h"
#include "vdec_log.h"
#include "vdec_proc.h"
#include "vdec_pthread.h"
#include "zv_sys_api.h"

namespace {

constexpr ZV_S32 k_abort = static_cast<ZV_S32>(ZV_VDEC_INTER_ERR_ABORT);
constexpr ZV_S32 k_flow_end = static_cast<ZV_S32>(ZV_ERR_VDEC_FLOW_END);
constexpr ZV_S32 k_empty = static_cast<ZV_S32>(ZV_ERR_VDEC_QUEUE_EMPTY);
constexpr ZV_S32 k_full = static_cast<ZV_S32>(ZV_ERR_VDEC_QUEUE_FULL);
constexpr ZV_S32 k_check = static_cast<ZV_S32>(ZV_VDEC_INTER_ERR_CHECK_FAILED);

std::mutex g_mtx;
std::vector<std::string> g_lines;
void tap(ZV_S32, const ZV_CHAR* line) {
    std::lock_guard<std::mutex> lock(g_mtx);
    g_lines.emplace_back(line);
}
bool logged(const std::string& needle) {
    std::lock_guard<std::mutex> lock(g_mtx);
    for (const auto& l : g_lines)
        if (l.find(needle) != std::string::npos) return true;
    return false;
}

// Waits (bounded, for a hung case) until `cond` holds.
template <typename F>
bool wait_until(F cond) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Each case runs in a process of the suite's card; gtest checks made there end it with 1.
class grp_unit : public zv::test::card_suite {
protected:
    static void SetUpTestSuite() {
        options opts;
        opts.files = {{"modules.conf", zv::test::test_modules_conf()}};
        start_platform(opts);
    }
    void SetUp() override {
        ZV_VdecLogSetTap(tap);
        card_suite::SetUp();
    }
    void TearDown() override { ZV_VdecLogSetTap(nullptr); }
    virtual void card_setup() {}
    virtual void card_teardown() {}
    void in_card(std::function<void()> fn) {
        EXPECT_EQ(on_card([&] {
                      if (ZV_SYS_Init() != 0) return 200;
                      {
                          std::lock_guard<std::mutex> lock(g_mtx);
                          g_lines.clear();
                      }
                      card_setup();
                      if (!::testing::Test::HasFatalFailure()) fn();
                      card_teardown();
                      ZV_SYS_Deinit();
                      return ::testing::Test::HasFailure() ? 1 : 0;
                  }),
                  0);
    }
};

// ---- semaphore FIFO ----

class fifo_test : public grp_unit {
protected:
    void card_setup() override {
        std::strcpy(owner.FifoName, "test");
        owner.VdGrp = 4;
        owner.VdChn = 1;
        make(3);
    }
    void card_teardown() override {
        if (f) {
            EXPECT_EQ(ZV_Vdec_Fifo_DeInit(&f), 0);
        }
    }
    void make(ZV_U32 depth) {
        if (f) {
            ASSERT_EQ(ZV_Vdec_Fifo_DeInit(&f), 0);
        }
        ZV_VDEC_FIFO_INFO_T info{&owner, 7};
        ASSERT_EQ(ZV_Vdec_Fifo_Init(depth, &f, &info), 0);
    }
    ZV_S32 pop(void** out, ZV_S32 ms = 0) {
        *out = nullptr;
        return ZV_Vdec_FifoPop(f, out, ms);
    }
    ZV_U32 status() {
        ZV_U32 s = 99;
        EXPECT_EQ(ZV_Vdec_FifoStatusGet(f, &s), 0);
        return s;
    }
    ZV_VDEC_FIFO_OWNER_T owner{};
    ZV_VDEC_FIFO_T* f = nullptr;
    int objs[8] = {};
};

TEST_F(fifo_test, creation_refusals) {
    in_card([&] {
        ZV_VDEC_FIFO_T* g = nullptr;
        ZV_VDEC_FIFO_INFO_T info{&owner, 0}, no_owner{nullptr, 0};
        EXPECT_EQ(ZV_Vdec_Fifo_Init(0, &g, &info), static_cast<ZV_S32>(ZV_ERR_VDEC_NOT_CONFIG));
        EXPECT_EQ(g, nullptr);
        EXPECT_EQ(ZV_Vdec_Fifo_Init(2, &f, &info), static_cast<ZV_S32>(ZV_ERR_VDEC_NULL_PTR));  // holds a FIFO
        EXPECT_EQ(ZV_Vdec_Fifo_Init(2, &g, nullptr), static_cast<ZV_S32>(ZV_ERR_VDEC_NULL_PTR));
        EXPECT_EQ(ZV_Vdec_Fifo_Init(2, &g, &no_owner), static_cast<ZV_S32>(ZV_ERR_VDEC_NULL_PTR));
        EXPECT_EQ(ZV_Vdec_Fifo_Init(2, nullptr, &info), static_cast<ZV_S32>(ZV_ERR_VDEC_NULL_PTR));
        EXPECT_EQ(ZV_Vdec_Fifo_DeInit(nullptr), static_cast<ZV_S32>(ZV_ERR_VDEC_RUN_ERROR));
        EXPECT_EQ(ZV_Vdec_Fifo_DeInit(&g), static_cast<ZV_S32>(ZV_ERR_VDEC_RUN_ERROR));
    });
}

TEST_F(fifo_test, order_wrap_full_empty_and_peek) {
    in_card([&] {
        void* out = nullptr;
        for (int round = 0; round < 3; ++round) {  // three rounds: the ring wraps twice
            for (int i = 0; i < 3; ++i) ASSERT_EQ(ZV_Vdec_FifoPush(f, &objs[round * 2 + i], 0), 0);
            EXPECT_EQ(ZV_Vdec_FifoPush(f, &objs[7], 0), k_full);
            EXPECT_EQ(ZV_Vdec_IsFifoFull(f, nullptr), k_full);
            EXPECT_EQ(ZV_VdecFifo_GetFilledNum(f), 3);
            out = nullptr;
            ASSERT_EQ(ZV_Vdec_FifoPeek(f, &out, 0), 0);
            EXPECT_EQ(out, &objs[round * 2]);
            EXPECT_EQ(ZV_VdecFifo_GetFilledNum(f), 3);  // a peek removes nothing
            ZV_S32 popable = 0;
            EXPECT_EQ(ZV_Vdec_IsFifoEmpty(f, &popable), 0);
            EXPECT_EQ(popable, 3);
            for (int i = 0; i < 3; ++i) {
                ASSERT_EQ(pop(&out), 0);
                EXPECT_EQ(out, &objs[round * 2 + i]);
            }
            EXPECT_EQ(pop(&out), k_empty);
            EXPECT_EQ(ZV_Vdec_IsFifoEmpty(f, nullptr), k_empty);
        }
        EXPECT_EQ(f->read_count % f->ring_size, 0u);  // nine pops: the head is back at slot 0
        // The prefetch view follows the pops.
        ASSERT_EQ(ZV_Vdec_FifoPush(f, &objs[0], 0), 0);
        out = nullptr;
        ASSERT_EQ(ZV_Vdec_FifoPrefetch(f, &out, 0), 0);
        EXPECT_EQ(out, &objs[0]);
        ASSERT_EQ(pop(&out), 0);
        EXPECT_EQ(ZV_Vdec_isFifoPrefetchable(f, nullptr), k_empty);
    });
}

// After a push abort a prefetch still takes an object, noting both the closed push side and the
// aborted input.
TEST_F(fifo_test, a_prefetch_after_a_push_abort_goes_on_and_says_so) {
    in_card([&] {
        ASSERT_EQ(ZV_Vdec_FifoPush(f, &objs[0], 0), 0);
        ASSERT_EQ(ZV_Vdec_Fifo_PushAbort(f), 0);
        void* out = nullptr;
        ASSERT_EQ(ZV_Vdec_FifoPrefetch(f, &out, 0), 0);
        EXPECT_EQ(out, &objs[0]);
        EXPECT_TRUE(logged("VdGrp=4, VdChn=1, prefetchable_num=1, FIFO_PUSH_ABORT! "));
        EXPECT_TRUE(logged("VdGrp=4, VdChn=1, prefetchable_num=-1, FIFO_IN_STATUS_ABORT! "));
    });
}

TEST_F(fifo_test, argument_and_record_checks) {
    in_card([&] {
        void* held = &objs[0];
        EXPECT_EQ(ZV_Vdec_FifoPush(f, nullptr, 0), static_cast<ZV_S32>(ZV_ERR_VDEC_NULL_PTR));
        EXPECT_EQ(status(), static_cast<ZV_U32>(ZV_VDEC_FIFO_STATUS_ERROR));  // argument errors take the error exit
        EXPECT_EQ(ZV_Vdec_Fifo_StatusInit(f), 0);
        EXPECT_EQ(ZV_Vdec_FifoPush(f, &objs[0], -2), static_cast<ZV_S32>(ZV_ERR_VDEC_ILLEGAL_PARAM));
        EXPECT_EQ(ZV_Vdec_Fifo_StatusInit(f), 0);
        EXPECT_EQ(ZV_Vdec_FifoPop(f, &held, 0), static_cast<ZV_S32>(ZV_ERR_VDEC_RUN_ERROR));
        EXPECT_EQ(ZV_Vdec_FifoPush(f, &objs[0], 0), static_cast<ZV_S32>(ZV_ERR_VDEC_RUN_ERROR));  // still ERROR
        EXPECT_EQ(ZV_Vdec_Fifo_StatusInit(f), 0);
        EXPECT_EQ(ZV_Vdec_Fifo_HasObject(f, &objs[5]), 0);  // never pushed: no search
        EXPECT_EQ(ZV_Vdec_Fifo_HasObject(f, nullptr), static_cast<ZV_S32>(ZV_ERR_VDEC_NULL_PTR));
        // A record whose check word was overwritten is refused and left as it is.
        const uintptr_t saved = f->verify_code;
        f->verify_code = 1;
        const ZV_U32 st = f->fifo_status;
        EXPECT_EQ(ZV_Vdec_FifoPush(f, &objs[0], 0), static_cast<ZV_S32>(ZV_ERR_VDEC_RUN_ERROR));
        void* out = nullptr;
        EXPECT_EQ(ZV_Vdec_FifoPop(f, &out, 0), static_cast<ZV_S32>(ZV_ERR_VDEC_RUN_ERROR));
        EXPECT_EQ(ZV_Vdec_IsFifoFull(f, nullptr), static_cast<ZV_S32>(ZV_ERR_VDEC_NULL_PTR));
        EXPECT_EQ(ZV_VdecFifo_GetFilledNum(f), -1);
        EXPECT_EQ(ZV_Vdec_Fifo_SetAbort(f), static_cast<ZV_S32>(ZV_ERR_VDEC_RUN_ERROR));
        EXPECT_EQ(f->fifo_status, st);
        EXPECT_EQ(f->num_of_objects, 0u);
        f->verify_code = saved;
        EXPECT_EQ(ZV_VdecFifo_GetFilledNum(nullptr), -1);
    });
}

TEST_F(fifo_test, timed_push_returns_full_after_its_time_out) {
    in_card([&] {
        for (int i = 0; i < 3; ++i) ASSERT_EQ(ZV_Vdec_FifoPush(f, &objs[i], 0), 0);
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(ZV_Vdec_FifoPush(f, &objs[3], 200), k_full);
        EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(195));
        EXPECT_EQ(ZV_VdecFifo_GetFilledNum(f), 3);
        EXPECT_EQ(f->push_waiting, 0u);
    });
}

// A blocked side returns on its abort; the outcome and the state after it, per abort.
TEST_F(fifo_test, blocked_sides_return_on_aborts) {
    in_card([&] {
        struct row {
            const char* name;
            bool push_side;  // the blocked call is a push into a full FIFO, else a pop from an empty one
            ZV_S32 (*abort)(ZV_VDEC_FIFO_T*);
            ZV_S32 result;
            ZV_U32 after;
        };
        const row rows[] = {
            {"pop, SetAbort", false, ZV_Vdec_Fifo_SetAbort, k_abort, ZV_VDEC_FIFO_STATUS_ABORT},
            {"pop, PopAbort", false, ZV_Vdec_Fifo_PopAbort, k_flow_end, ZV_VDEC_FIFO_STATUS_INIT},
            {"push, SetAbort", true, ZV_Vdec_Fifo_SetAbort, k_abort, ZV_VDEC_FIFO_STATUS_ABORT},
            {"push, PushAbort", true, ZV_Vdec_Fifo_PushAbort, k_abort, ZV_VDEC_FIFO_STATUS_ABORT_PUSH},
        };
        for (const row& r : rows) {
            make(2);
            if (r.push_side) {
                for (int i = 0; i < 2; ++i) ASSERT_EQ(ZV_Vdec_FifoPush(f, &objs[i], 0), 0);
            }
            std::atomic<ZV_S32> got{1};
            std::thread t([&] {
                void* out = nullptr;
                got = r.push_side ? ZV_Vdec_FifoPush(f, &objs[5], -1) : ZV_Vdec_FifoPop(f, &out, -1);
            });
            ASSERT_TRUE(wait_until([&] { return (r.push_side ? f->push_waiting : f->pop_waiting) == 1; })) << r.name;
            EXPECT_EQ(r.abort(f), 0) << r.name;
            t.join();
            EXPECT_EQ(got.load(), r.result) << r.name;
            EXPECT_EQ(status(), r.after) << r.name;
            // No count is lost or invented: a cleared FIFO serves its depth again.
            ZV_Vdec_FifoStatusSet(f, ZV_VDEC_FIFO_STATUS_INIT);
            void* out = nullptr;
            while (pop(&out) == 0) {
            }
            for (int i = 0; i < 2; ++i) EXPECT_EQ(ZV_Vdec_FifoPush(f, &objs[i], 0), 0) << r.name;
            EXPECT_EQ(ZV_Vdec_FifoPush(f, &objs[2], 0), k_full) << r.name;
        }
    });
}

// A wait woken by a real slot or object, that the second state check then ends, gives the count
// back: the FIFO's counts stay equal to its contents.
TEST_F(fifo_test, a_count_taken_by_a_wait_that_the_state_then_ends_goes_back) {
    in_card([&] {
        struct row {
            const char* name;
            bool push_side;
            ZV_U32 closing;  // closes the blocked side only
            ZV_S32 result;
        };
        const row rows[] = {{"push", true, ZV_VDEC_FIFO_STATUS_ABORT_PUSH, k_abort},
                            {"pop", false, ZV_VDEC_FIFO_STATUS_ABORT_POP, k_flow_end}};
        for (const row& r : rows) {
            make(1);
            if (r.push_side) {
                ASSERT_EQ(ZV_Vdec_FifoPush(f, &objs[0], 0), 0);
            }
            std::atomic<ZV_S32> got{1};
            std::thread t([&] {
                void* out = nullptr;
                got = r.push_side ? ZV_Vdec_FifoPush(f, &objs[1], -1) : ZV_Vdec_FifoPop(f, &out, -1);
            });
            ASSERT_TRUE(wait_until([&] { return (r.push_side ? f->push_waiting : f->pop_waiting) == 1; })) << r.name;
            // The other side completes just as the state closes (the working state a real push or
            // pop would write is left out): the count it posts is a real slot or object.
            ASSERT_EQ(ZV_Vdec_FifoStatusSet(f, r.closing), 0);
            void* out = nullptr;
            pthread_spin_lock(&f->lock);
            if (r.push_side) {
                f->p_fobj_nodes[f->read_count % f->ring_size] = nullptr;
                f->read_count += 1;
                f->num_of_objects -= 1;
            } else {
                f->p_fobj_nodes[(f->read_count + f->num_of_objects) % f->ring_size] = &objs[2];
                f->num_of_objects += 1;
            }
            pthread_spin_unlock(&f->lock);
            sem_post(r.push_side ? &f->push_sem : &f->pop_sem);
            t.join();
            EXPECT_EQ(got.load(), r.result) << r.name;
            ASSERT_EQ(ZV_Vdec_FifoStatusSet(f, ZV_VDEC_FIFO_STATUS_INIT), 0);
            if (r.push_side) {
                EXPECT_EQ(ZV_Vdec_FifoPush(f, &objs[3], 0), 0) << "the freed slot is still there";
            } else {
                EXPECT_EQ(pop(&out), 0) << "the object is still there";
                EXPECT_EQ(out, &objs[2]);
            }
        }
    });
}

TEST_F(fifo_test, clear_abort_status_init_and_reset) {
    in_card([&] {
        EXPECT_EQ(ZV_Vdec_Fifo_SetAbort(f), 0);
        EXPECT_EQ(ZV_Vdec_Fifo_ClearAbort(f), 0);
        EXPECT_EQ(ZV_Vdec_FifoPush(f, &objs[0], 0), k_abort);  // CLEAR_ABORT still closes
        EXPECT_EQ(ZV_Vdec_Fifo_StatusInit(f), 0);
        EXPECT_EQ(ZV_Vdec_FifoPush(f, &objs[0], 0), 0);
        for (int i = 1; i < 3; ++i) ASSERT_EQ(ZV_Vdec_FifoPush(f, &objs[i], 0), 0);
        EXPECT_EQ(ZV_Vdec_FifoReset(f), 0);
        EXPECT_EQ(ZV_VdecFifo_GetFilledNum(f), 0);
        EXPECT_EQ(status(), static_cast<ZV_U32>(ZV_VDEC_FIFO_STATUS_RESET));
        EXPECT_EQ(ZV_Vdec_Fifo_StatusInit(f), 0);  // RESET and below: unchanged
        EXPECT_EQ(status(), static_cast<ZV_U32>(ZV_VDEC_FIFO_STATUS_RESET));
        void* out = nullptr;
        EXPECT_EQ(pop(&out), k_abort);                   // pops fail in RESET
        EXPECT_EQ(ZV_Vdec_FifoPush(f, &objs[4], 0), 0);  // pushes go on
        EXPECT_EQ(ZV_Vdec_FifoStatusSet(f, ZV_VDEC_FIFO_STATUS_RESET), 0);
        EXPECT_EQ(ZV_Vdec_FifoReset(f), k_abort);  // a reset of a FIFO in RESET cannot empty it
        EXPECT_EQ(ZV_Vdec_FifoStatusSet(f, ZV_VDEC_FIFO_STATUS_INIT), 0);
        EXPECT_EQ(pop(&out), 0);
        EXPECT_EQ(out, &objs[4]);
        EXPECT_EQ(ZV_Vdec_FifoPush(f, &objs[0], 0), 0);  // the reset gave every slot back
        EXPECT_EQ(ZV_Vdec_FifoPush(f, &objs[1], 0), 0);
        EXPECT_EQ(ZV_Vdec_FifoPush(f, &objs[2], 0), 0);
        EXPECT_EQ(ZV_Vdec_FifoPush(f, &objs[3], 0), k_full);
    });
}

// ---- worker thread record ----

struct body_args {
    ZV_VDEC_PTHREAD_T* pt;
    int mode;  // 0 park then loop on checks, 1 report ERROR with a code, 2 exit before parking
    std::atomic<int> checks{0};
    std::atomic<ZV_S32> last{0};
};

void* body(void* a) {
    auto* args = static_cast<body_args*>(a);
    ZV_VDEC_PTHREAD_T* pt = args->pt;
    ZV_Vdec_Pthread_BodyBegin(pt);
    if (args->mode == 1) {
        pt->s32ExitCode = static_cast<ZV_S32>(ZV_ERR_VDEC_NOMEM);
        pt->enCurrStatus = ZV_VDEC_PTHREAD_ERROR;
        return nullptr;
    }
    if (args->mode == 2) {
        pt->enCurrStatus = ZV_VDEC_PTHREAD_EXIT;
        return nullptr;
    }
    ZV_S32 rc = ZV_Vdec_Pthread_EnterPause(pt);
    while (rc != k_flow_end) {
        rc = ZV_Vdec_Pthread_StatusCheck(pt);
        args->last = rc;
        args->checks++;
        if (rc != 0 && rc != k_check && rc != k_flow_end) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    pt->enCurrStatus = ZV_VDEC_PTHREAD_EXIT;
    return nullptr;
}

class pthread_test : public grp_unit {
protected:
    ZV_S32 create(int mode) {
        std::memset(&pt, 0, sizeof(pt));
        std::strcpy(pt.pcPthreadName, "ZvVdDewt5");
        pt.u32Kind = ZV_VDEC_PTHREAD_KIND_DECODE;
        args.pt = &pt;
        args.mode = mode;
        return ZV_Vdec_Pthread_Create(5, &pt, body, &args);
    }
    ZV_U32 cur() {
        ZV_U32 s = 99;
        ZV_Vdec_Pthread_CurrStatus_Get(&pt, &s);
        return s;
    }
    ZV_VDEC_PTHREAD_T pt{};
    body_args args;
};

TEST_F(pthread_test, park_run_reset_and_exit) {
    in_card([&] {
        ASSERT_EQ(create(0), 0);
        EXPECT_EQ(cur(), static_cast<ZV_U32>(ZV_VDEC_PTHREAD_PAUSE));
        EXPECT_EQ(ZV_Vdec_Pthread_SetReset(&pt), 0);  // PAUSE: asks RESET (the parked thread stays)
        EXPECT_EQ(ZV_Vdec_Pthread_Pause2Running(&pt), 0);
        ASSERT_TRUE(wait_until([&] { return args.checks.load() > 2; }));
        EXPECT_EQ(cur(), static_cast<ZV_U32>(ZV_VDEC_PTHREAD_RUNNING));
        EXPECT_EQ(args.last.load(), k_check);  // nothing asked: "check failed", never 0
        // A reset parks the thread at its next check; running again resumes it.
        EXPECT_EQ(ZV_Vdec_Pthread_SetReset(&pt), 0);
        ASSERT_TRUE(wait_until([&] { return cur() == ZV_VDEC_PTHREAD_PAUSE; }));
        const int parked_at = args.checks.load();
        EXPECT_EQ(ZV_Vdec_Pthread_Pause2Running(&pt), 0);
        ASSERT_TRUE(wait_until([&] { return args.checks.load() > parked_at + 1; }));
        ASSERT_EQ(ZV_Vdec_Pthread_SetExit(&pt), 0);
        EXPECT_EQ(ZV_Vdec_Pthread_Pause2Running(&pt), 0);  // the exit request stands
        ZV_S32 set = 0;
        EXPECT_EQ(ZV_Vdec_Pthread_SetStatus_Get(&pt, &set), 0);
        EXPECT_EQ(set, static_cast<ZV_S32>(ZV_VDEC_PTHREAD_EXIT));
        EXPECT_EQ(Zv_Vdec_Pthread_EnterExit(&pt), k_flow_end);
        EXPECT_EQ(cur(), static_cast<ZV_U32>(ZV_VDEC_PTHREAD_EXIT));
        EXPECT_EQ(Zv_Vdec_Pthread_EnterExit(&pt), k_flow_end);  // already left: no wait
        EXPECT_EQ(ZV_Vdec_Pthread_Destroy(5, &pt), 0);
    });
}

// A resume request whose wake-up never arrives (set here without one) still ends the pause.
TEST_F(pthread_test, a_parked_thread_sees_a_request_without_its_wake_up) {
    in_card([&] {
        ASSERT_EQ(create(0), 0);
        ASSERT_EQ(cur(), static_cast<ZV_U32>(ZV_VDEC_PTHREAD_PAUSE));
        ASSERT_EQ(pthread_mutex_lock(&pt.mutex), 0);
        pt.enSetStatus = ZV_VDEC_PTHREAD_RUNNING;
        ASSERT_EQ(pthread_mutex_unlock(&pt.mutex), 0);
        ASSERT_TRUE(wait_until([&] { return args.checks.load() > 0; }));
        EXPECT_EQ(cur(), static_cast<ZV_U32>(ZV_VDEC_PTHREAD_RUNNING));
        EXPECT_EQ(Zv_Vdec_Pthread_EnterExit(&pt), k_flow_end);
        EXPECT_EQ(ZV_Vdec_Pthread_Destroy(5, &pt), 0);
    });
}

// The thread held at its check's log line, after it read the reset request and before it parks:
// a resume given there is kept and the thread goes on, not parked for good.
std::mutex s_held_mtx;
std::condition_variable s_held_cv;
int s_held = 0;  // 0 off, 1 armed, 2 holding, 3 released
void hold_at_pause_tap(ZV_S32 level, const ZV_CHAR* line) {
    tap(level, line);
    if (!std::strstr(line, "SetStatus:ZV_VDEC_PTHREAD_RESET, 0x0 Pause enter")) return;
    std::unique_lock<std::mutex> lk(s_held_mtx);
    if (s_held != 1) return;
    s_held = 2;
    s_held_cv.notify_all();
    s_held_cv.wait(lk, [] { return s_held == 3; });
}

TEST_F(pthread_test, a_resume_before_the_pause_begins_is_kept) {
    in_card([&] {
        ASSERT_EQ(create(0), 0);
        ASSERT_EQ(ZV_Vdec_Pthread_Pause2Running(&pt), 0);
        ASSERT_TRUE(wait_until([&] { return args.checks.load() > 0; }));
        s_held = 1;
        ZV_VdecLogSetTap(hold_at_pause_tap);
        ASSERT_EQ(ZV_Vdec_Pthread_SetReset(&pt), 0);
        {
            std::unique_lock<std::mutex> lk(s_held_mtx);
            ASSERT_TRUE(s_held_cv.wait_for(lk, std::chrono::seconds(20), [] { return s_held == 2; }));
        }
        ASSERT_EQ(ZV_Vdec_Pthread_Pause2Running(&pt), 0);
        const int held_at = args.checks.load();
        {
            const std::lock_guard<std::mutex> lk(s_held_mtx);
            s_held = 3;
            s_held_cv.notify_all();
        }
        EXPECT_TRUE(wait_until([&] { return args.checks.load() > held_at + 1; }));
        EXPECT_EQ(cur(), static_cast<ZV_U32>(ZV_VDEC_PTHREAD_RUNNING));
        ZV_VdecLogSetTap(tap);
        EXPECT_EQ(Zv_Vdec_Pthread_EnterExit(&pt), k_flow_end);
        EXPECT_EQ(ZV_Vdec_Pthread_Destroy(5, &pt), 0);
    });
}

// A thread that decided to park on its own (its mark taken) keeps a resume asked for after the
// mark; a resume from before the mark, or one a reset followed, still parks it until the next.
TEST_F(pthread_test, a_resume_after_the_mark_ends_the_pause_before_it_begins) {
    in_card([&] {
        std::memset(&pt, 0, sizeof(pt));
        std::strcpy(pt.pcPthreadName, "ZvVdDot5");
        pthread_condattr_t attr;
        pthread_condattr_init(&attr);
        pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
        ASSERT_EQ(pthread_mutex_init(&pt.mutex, nullptr), 0);
        ASSERT_EQ(pthread_cond_init(&pt.cond, &attr), 0);
        pthread_condattr_destroy(&attr);
        pt.enCurrStatus = pt.enSetStatus = ZV_VDEC_PTHREAD_RUNNING;
        ZV_U32 mark = ZV_Vdec_Pthread_ResumeMark(&pt);
        ASSERT_EQ(ZV_Vdec_Pthread_Pause2Running(&pt), 0);
        EXPECT_EQ(ZV_Vdec_Pthread_EnterPauseSince(&pt, mark), 0);  // returns at once
        EXPECT_EQ(cur(), static_cast<ZV_U32>(ZV_VDEC_PTHREAD_RUNNING));
        for (const bool reset_after : {false, true}) {
            SCOPED_TRACE(reset_after ? "resume and reset after the mark" : "resume before the mark");
            if (!reset_after) {
                ASSERT_EQ(ZV_Vdec_Pthread_Pause2Running(&pt), 0);
            }
            mark = ZV_Vdec_Pthread_ResumeMark(&pt);
            if (reset_after) {
                ASSERT_EQ(ZV_Vdec_Pthread_Pause2Running(&pt), 0);
                ASSERT_EQ(ZV_Vdec_Pthread_SetReset(&pt), 0);
            }
            std::atomic<ZV_S32> parked{-1};
            std::thread t([&] { parked = ZV_Vdec_Pthread_EnterPauseSince(&pt, mark); });
            const bool paused = wait_until([&] { return cur() == ZV_VDEC_PTHREAD_PAUSE; });
            EXPECT_TRUE(paused);
            EXPECT_EQ(parked.load(), -1);
            EXPECT_EQ(ZV_Vdec_Pthread_Pause2Running(&pt), 0);
            t.join();
            EXPECT_EQ(parked.load(), 0);
            EXPECT_EQ(cur(), static_cast<ZV_U32>(ZV_VDEC_PTHREAD_RUNNING));
        }
        pthread_cond_destroy(&pt.cond);
        pthread_mutex_destroy(&pt.mutex);
    });
}

TEST_F(pthread_test, exit_wakes_a_parked_thread) {
    in_card([&] {
        ASSERT_EQ(create(0), 0);
        EXPECT_EQ(Zv_Vdec_Pthread_EnterExit(&pt), k_flow_end);
        EXPECT_EQ(args.checks.load(), 0);  // woken from the pause, it never ran its loop
        EXPECT_EQ(ZV_Vdec_Pthread_Destroy(5, &pt), 0);
    });
}

TEST_F(pthread_test, failed_and_early_starts) {
    in_card([&] {
        EXPECT_EQ(create(1), static_cast<ZV_S32>(ZV_ERR_VDEC_NOMEM));  // joined; the record may be made again
        ASSERT_EQ(create(2), 0);
        ASSERT_TRUE(wait_until([&] { return cur() == ZV_VDEC_PTHREAD_EXIT; }));
        EXPECT_EQ(ZV_Vdec_Pthread_Pause2Running(&pt), static_cast<ZV_S32>(ZV_ERR_VDEC_UNEXIST));
        EXPECT_EQ(pt.enCurrStatus, static_cast<ZV_U32>(ZV_VDEC_PTHREAD_ERROR));
        EXPECT_EQ(ZV_Vdec_Pthread_Destroy(5, &pt), 0);
        // A record in RESET cannot be asked to exit: it is marked ERROR.
        std::memset(&pt, 0, sizeof(pt));
        pthread_mutex_init(&pt.mutex, nullptr);
        pt.enCurrStatus = ZV_VDEC_PTHREAD_RESET;
        EXPECT_EQ(Zv_Vdec_Pthread_EnterExit(&pt), static_cast<ZV_S32>(ZV_ERR_VDEC_RUN_ERROR));
        EXPECT_EQ(pt.enCurrStatus, static_cast<ZV_U32>(ZV_VDEC_PTHREAD_ERROR));
        // SetReset on a record still in CREATE changes nothing.
        pt.enCurrStatus = pt.enSetStatus = ZV_VDEC_PTHREAD_CREATE;
        EXPECT_EQ(ZV_Vdec_Pthread_SetReset(&pt), 0);
        EXPECT_EQ(pt.enSetStatus, static_cast<ZV_U32>(ZV_VDEC_PTHREAD_CREATE));
        // The current state is read at once while another thread holds the mutex.
        pthread_mutex_lock(&pt.mutex);
        std::thread([&] {
            ZV_U32 s = 99;
            EXPECT_EQ(ZV_Vdec_Pthread_CurrStatus_Get(&pt, &s), 0);
            EXPECT_EQ(s, static_cast<ZV_U32>(ZV_VDEC_PTHREAD_CREATE));
        }).join();
        pthread_mutex_unlock(&pt.mutex);
        pthread_mutex_destroy(&pt.mutex);
    });
}

TEST_F(pthread_test, a_missing_record_is_refused_by_name) {
    in_card([&] {
        ZV_U32 s = 0;
        EXPECT_EQ(ZV_Vdec_Pthread_CurrStatus_Get(nullptr, &s), static_cast<ZV_S32>(ZV_ERR_VDEC_NULL_PTR));
        EXPECT_TRUE(logged("pstPthread == NULL"));
    });
}

TEST_F(pthread_test, sched_priority_out_of_range_keeps_the_present_one) {
    in_card([&] {
        // SCHED_OTHER allows only priority 0: 5 is out of range and is logged; the call works on
        // the calling thread when the record is null. The thread runs under SCHED_BATCH first, so
        // the policy shows the call reached it; its priority stays what it was.
        std::thread([] {
            sched_param sp{};
            ASSERT_EQ(pthread_setschedparam(pthread_self(), SCHED_BATCH, &sp), 0);
            EXPECT_EQ(Zv_Vdec_Pthread_SetSchedPolicyPriority(2, nullptr, SCHED_OTHER, 5), 0);
            int policy = -1;
            sp.sched_priority = -1;
            ASSERT_EQ(pthread_getschedparam(pthread_self(), &policy, &sp), 0);
            EXPECT_EQ(policy, SCHED_OTHER);
            EXPECT_EQ(sp.sched_priority, 0);
            // Where real-time priorities may be set, one out of range keeps the thread's own.
            sp.sched_priority = 3;
            if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &sp) == 0) {
                EXPECT_EQ(Zv_Vdec_Pthread_SetSchedPolicyPriority(2, nullptr, SCHED_FIFO, 500), 0);
                ASSERT_EQ(pthread_getschedparam(pthread_self(), &policy, &sp), 0);
                EXPECT_EQ(policy, SCHED_FIFO);
                EXPECT_EQ(sp.sched_priority, 3);
            }
        }).join();
        EXPECT_TRUE(logged("sPolicy:0, sPriority:5 is out of range [0 - 0]"));
    });
}

// ---- monitor thread ----

void* mot_body(void* a) {
    auto* mot = static_cast<ZV_VDEC_MOT_CTX_T*>(a);
    ZV_VDEC_PTHREAD_T* pt = &mot->stPthread;
    ZV_Vdec_Pthread_BodyBegin(pt);
    ZV_S32 rc = ZV_Vdec_Pthread_EnterPause(pt);
    while (rc != k_flow_end) {
        rc = ZV_Vdec_Pthread_StatusCheck(pt);
        if (rc == k_flow_end) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    pt->enCurrStatus = ZV_VDEC_PTHREAD_EXIT;
    return nullptr;
}

TEST_F(grp_unit, monitor_create_membership_and_destroy) {
    in_card([&] {
        ZV_VDEC_CTX_T* dec = new ZV_VDEC_CTX_T();
        ZV_VDEC_DAEMON_CTX_T* d = new ZV_VDEC_DAEMON_CTX_T();
        d->pstDecA = dec;
        ZV_VDEC_GRP_OBJ_T grp{};
        EXPECT_EQ(ZV_VdecMot_Create(1, d, mot_body), static_cast<ZV_S32>(ZV_ERR_VDEC_RUN_ERROR));
        EXPECT_EQ(ZV_VdecMot_Create(0, nullptr, mot_body), static_cast<ZV_S32>(ZV_ERR_VDEC_NULL_PTR));
        EXPECT_EQ(ZV_VdecMot_Create(0, d, nullptr), static_cast<ZV_S32>(ZV_ERR_VDEC_NULL_PTR));
        ASSERT_EQ(ZV_VdecMot_Create(0, d, mot_body), 0);
        EXPECT_STREQ(d->stMot.stPthread.pcPthreadName, "ZvVdMot0");
        EXPECT_EQ(d->stMot.stPthread.enCurrStatus, static_cast<ZV_U32>(ZV_VDEC_PTHREAD_PAUSE));
        EXPECT_EQ(ZV_VdecMot_IsGrpExist(0, d, &grp, 3), static_cast<ZV_S32>(ZV_ERR_VDEC_UNEXIST));
        EXPECT_EQ(ZV_VdecMot_InsertGrp(0, d, &grp, 3), 0);
        EXPECT_EQ(ZV_VdecMot_IsGrpExist(0, d, &grp, 3), 0);
        EXPECT_EQ(grp.pMotLink, &d->stMot.stPthread);
        EXPECT_EQ(ZV_VdecMot_IsGrpExist(0, d, nullptr, 3), static_cast<ZV_S32>(ZV_ERR_VDEC_NULL_PTR));
        EXPECT_EQ(ZV_VdecMot_IsGrpExist(1, d, &grp, 3), static_cast<ZV_S32>(ZV_ERR_VDEC_RUN_ERROR));
        // A member group's start resumes the monitor through its link; its checks log no warnings.
        ASSERT_EQ(ZV_Vdec_Pthread_Pause2Running(static_cast<ZV_VDEC_PTHREAD_T*>(grp.pMotLink)), 0);
        ASSERT_TRUE(wait_until([&] { return d->stMot.stPthread.enCurrStatus == ZV_VDEC_PTHREAD_RUNNING; }));
        EXPECT_EQ(ZV_VdecMot_RemoveGrp(0, d, &grp, 3), 0);
        EXPECT_EQ(ZV_VdecMot_IsGrpExist(0, d, &grp, 3), static_cast<ZV_S32>(ZV_ERR_VDEC_UNEXIST));
        EXPECT_EQ(ZV_VdecMot_Destroy(0, d), 0);
        EXPECT_FALSE(logged("MISS Pause"));
        // A monitor never resumed leaves at once on destruction.
        ASSERT_EQ(ZV_VdecMot_Create(0, d, mot_body), 0);
        EXPECT_EQ(ZV_VdecMot_Destroy(0, d), 0);
        delete d;
        delete dec;
    });
}

// ---- status-server state of a group ----

class proc_state : public grp_unit {
protected:
    void card_setup() override {
        dec = new ZV_VDEC_CTX_T();
        for (auto& s : dec->astGrpSlot) pthread_mutex_init(&s.mtxProc, nullptr);
        dec->pGrpObj[6] = &grp;
        ASSERT_EQ(ZV_VdecProc_CreateGrp(6, dec), 0);
    }
    void card_teardown() override {
        for (auto& s : dec->astGrpSlot) pthread_mutex_destroy(&s.mtxProc);
        delete dec;
    }
    ZV_U32 state() const { return dec->astGrpSlot[6].enProcStatus; }
    ZV_VDEC_CTX_T* dec = nullptr;
    ZV_VDEC_GRP_OBJ_T grp{};
};

TEST_F(proc_state, lock_unlock_and_destroy_states) {
    in_card([&] {
        EXPECT_EQ(state(), static_cast<ZV_U32>(ZV_VDEC_PROC_STATUS_UNLOCK));
        EXPECT_EQ(_VdecProc_StatusLock(6, dec), 0);
        EXPECT_EQ(state(), static_cast<ZV_U32>(ZV_VDEC_PROC_STATUS_LOCK));
        EXPECT_EQ(_VdecProc_StatusLock(6, dec), static_cast<ZV_S32>(ZV_ERR_VDEC_NOT_PERM));
        EXPECT_EQ(_VdecProc_StatusUnlock(6, dec), 0);
        EXPECT_EQ(state(), static_cast<ZV_U32>(ZV_VDEC_PROC_STATUS_UNLOCK));
        EXPECT_EQ(_VdecProc_StatusLock(7, dec), static_cast<ZV_S32>(ZV_ERR_VDEC_UNEXIST));  // no group object
        EXPECT_EQ(ZV_VdecProc_Destroying(6, dec), 0);
        EXPECT_EQ(state(), static_cast<ZV_U32>(ZV_VDEC_PROC_STATUS_DESTROYING));
        EXPECT_EQ(_VdecProc_StatusLock(6, dec), static_cast<ZV_S32>(ZV_ERR_VDEC_NOT_PERM));
        EXPECT_TRUE(logged("[WARN]"));
        EXPECT_EQ(ZV_VdecProc_Destroyed(6, dec), 0);
        EXPECT_EQ(state(), static_cast<ZV_U32>(ZV_VDEC_PROC_STATUS_DESTROYED));
        // Destroyed without a destroying announcement: logged, and still DESTROYED.
        ASSERT_EQ(ZV_VdecProc_CreateGrp(6, dec), 0);
        EXPECT_EQ(ZV_VdecProc_Destroyed(6, dec), 0);
        EXPECT_TRUE(logged("VdGrp=6, enProcStatus:UNLOCK"));
        EXPECT_EQ(state(), static_cast<ZV_U32>(ZV_VDEC_PROC_STATUS_DESTROYED));
    });
}

TEST_F(proc_state, destroying_waits_for_a_report_to_let_go) {
    in_card([&] {
        ASSERT_EQ(_VdecProc_StatusLock(6, dec), 0);
        std::atomic<bool> done{false};
        std::thread t([&] {
            EXPECT_EQ(ZV_VdecProc_Destroying(6, dec), 0);
            done = true;
        });
        // It waits while the report holds the group (it logs each look), then goes on once released.
        ASSERT_TRUE(wait_until([&] { return logged("VdGrp=6, enProcStatus:LOCK") || done.load(); }));
        if (!done.load()) {
            EXPECT_EQ(_VdecProc_StatusUnlock(6, dec), 0);
        }
        t.join();
        EXPECT_EQ(state(), static_cast<ZV_U32>(ZV_VDEC_PROC_STATUS_DESTROYING));
    });
}

TEST_F(proc_state, destroying_gives_up_waiting_after_70_ms) {
    in_card([&] {
        ASSERT_EQ(_VdecProc_StatusLock(6, dec), 0);
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(ZV_VdecProc_Destroying(6, dec), 0);
        EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(70));
        EXPECT_TRUE(logged("u64WaitMs:"));
        EXPECT_EQ(state(), static_cast<ZV_U32>(ZV_VDEC_PROC_STATUS_DESTROYING));
    });
}

}  // namespace
