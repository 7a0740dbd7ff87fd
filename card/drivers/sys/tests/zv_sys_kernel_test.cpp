// zv_sys's calls for other kernel modules, made from inside a card kernel run by this process
// (as the image-processing driver makes them): callbacks, dispatch, FIFO status, messages and
// the time base on the timer model.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>

#include "zv_kernel_fixture.hpp"
#include "zv_sys_internal.h"

namespace {

// Base fixture: each test boots a card kernel before it runs. The callback registry consists of
// static arrays that zv_link_table_init does not clear, so a callback left behind by one test
// would still answer in the next one.
class zv_sys_kernel : public zv_test::kernel_fixture {
protected:
    void SetUp() override { boot("zv_sys_kernel", {}, true); }
    void TearDown() override {
        // 1 to 42 are the module ids registration accepts (registration_checks shows 0 and 43
        // refused). All four kinds of callback are dropped for every id, so a test need not
        // unregister what it set.
        for (u32 m = 1; m <= 42; ++m) {
            zv_link_unregister_callback(m);
            zv_sys_unregister_fifo_status_callback(m);
            zv_sys_unregister_msg_notify_callback(m);
            zv_link_unregister_owner_callback(m);
        }
        kernel_fixture::TearDown();
    }
    // Packs module and group into one u64 for each end and passes the channel separately. The
    // return value is that of zv_link_table_add: 0, or an error code cast to int, hence the casts
    // on expected codes in the tests.
    static int add(ZV_MOD_ID_E sm, int sg, int sc, ZV_MOD_ID_E dm, int dg, int dc) {
        return zv_link_table_add(ZV_SYS_MOD_GRP(sm, sg), static_cast<u32>(sc), ZV_SYS_MOD_GRP(dm, dg), static_cast<u32>(dc));
    }
    static int remove(ZV_MOD_ID_E sm, int sg, int sc, ZV_MOD_ID_E dm, int dg, int dc) {
        return zv_link_table_remove(ZV_SYS_MOD_GRP(sm, sg), static_cast<u32>(sc), ZV_SYS_MOD_GRP(dm, dg),
                                    static_cast<u32>(dc));
    }
};

// What a callback was last called with, and how often. The field order matters: the callbacks
// assign it as {calls + 1, end, channel, value}. In the message test `dst` holds the source end,
// because messages travel the other way.
struct seen {
    int calls = 0;
    u64 dst = 0;
    u32 chn = 0;
    u32 value = 0;
};

// One source with three destinations covers each slot of the result array: VENC answers 0, VO has
// no callback and counts as 1, IVPS answers 2. So one dispatch must give {1, 1, 1} and return 3.
TEST_F(zv_sys_kernel, dispatch_counts_the_destinations_answers) {
    ASSERT_EQ(add(ZV_ID_VDEC, 0, 0, ZV_ID_VO, 0, 0), 0);    // no callback
    ASSERT_EQ(add(ZV_ID_VDEC, 0, 0, ZV_ID_VENC, 1, 2), 0);  // answers 0
    ASSERT_EQ(add(ZV_ID_VDEC, 0, 0, ZV_ID_IVPS, 3, 4), 0);  // answers 2
    // Static objects outlive the test body, so the pointers held by the registry stay valid until
    // TearDown unregisters them. They also keep their values if the test runs again in one
    // process, hence the explicit reset.
    static seen venc, ivps;
    venc = {};
    ivps = {};
    ASSERT_EQ(zv_link_register_callback(ZV_ID_VENC, [](u64 d, u32 c, u32 v, void* data) {
        auto* s = static_cast<seen*>(data);
        *s = {s->calls + 1, d, c, v};
        return 0;
    }, &venc), 0);
    ASSERT_EQ(zv_link_register_callback(ZV_ID_IVPS, [](u64 d, u32 c, u32 v, void* data) {
        auto* s = static_cast<seen*>(data);
        *s = {s->calls + 1, d, c, v};
        return 2;
    }, &ivps), 0);
    // The registry hands back the very pointer that was registered, not a copy of the data.
    EXPECT_EQ(zv_link_get_callback_data(ZV_ID_IVPS), &ivps);

    // The nines prove that dispatch clears the array itself: without that the counts would come
    // out as 10.
    u32 result[3] = {9, 9, 9};
    EXPECT_EQ(zv_link_dispatch(ZV_SYS_MOD_GRP(ZV_ID_VDEC, 0), 0, 0x1234, result), 3);
    EXPECT_EQ(result[0], 1u);
    EXPECT_EQ(result[1], 1u);
    EXPECT_EQ(result[2], 1u);
    EXPECT_EQ(ivps.calls, 1);
    EXPECT_EQ(ivps.dst, ZV_SYS_MOD_GRP(ZV_ID_IVPS, 3));
    EXPECT_EQ(ivps.chn, 4u);
    EXPECT_EQ(venc.value, 0x1234u);
    EXPECT_EQ(zv_link_dispatch(ZV_SYS_MOD_GRP(ZV_ID_VDEC, 0), 0, 1, nullptr), 3);  // no record: nothing counted
    // Group 5 has no links, so there is nobody to call and the count of destinations is 0.
    EXPECT_EQ(zv_link_dispatch(ZV_SYS_MOD_GRP(ZV_ID_VDEC, 5), 0, 1, result), 0);

    // An answer outside 0..2 is logged and not counted.
    ASSERT_EQ(zv_link_register_callback(ZV_ID_VENC, [](u64, u32, u32, void*) { return 7; }, nullptr), 0);
    // The return value counts destinations, not good answers: it stays 3 although VENC's 7 lands
    // in no slot. VO still adds to result[1] and IVPS to result[2], so just result[0] drops to 0.
    EXPECT_EQ(zv_link_dispatch(ZV_SYS_MOD_GRP(ZV_ID_VDEC, 0), 0, 1, result), 3);
    EXPECT_EQ(result[0], 0u);
    EXPECT_TRUE(logged("dispatch failed!Unknown error code(0x7)!"));
}

TEST_F(zv_sys_kernel, registration_checks) {
    auto cb = [](u64, u32, u32, void*) { return 0; };
    auto fifo = [](u64, u32, void*) { return 0; };
    auto msg = [](u64, u32, u32, u64) { return 0; };
    // The ids just below and just above the valid range, and one far outside it. Each must be
    // refused before it is used as an index into the callback arrays.
    for (u32 bad : {0u, 43u, 255u}) {
        EXPECT_EQ(zv_link_register_callback(bad, cb, nullptr), -1);
        EXPECT_EQ(zv_link_unregister_callback(bad), -1);
        EXPECT_EQ(zv_sys_register_fifo_status_callback(bad, fifo, nullptr), -1);
        EXPECT_EQ(zv_sys_register_msg_notify_callback(bad, msg), -1);
    }
    // A null function is refused rather than taken as a way to unregister; that has its own calls.
    EXPECT_EQ(zv_link_register_callback(ZV_ID_IVPS, nullptr, nullptr), -1);
    EXPECT_EQ(zv_sys_register_fifo_status_callback(ZV_ID_IVPS, nullptr, nullptr), -1);
    EXPECT_EQ(zv_sys_register_msg_notify_callback(ZV_ID_IVPS, nullptr), -1);
    // This lookup has no error code to give, so an id beyond the array yields a null pointer.
    EXPECT_EQ(zv_link_get_callback_data(200), nullptr);
    EXPECT_TRUE(logged("register_callback failed!Invalid param 'mod_id' = 43!"));
}

TEST_F(zv_sys_kernel, fifo_status_and_its_unsupported_answer) {
    ASSERT_EQ(add(ZV_ID_VIN, 1, 0, ZV_ID_VENC, 0, 0), 0);
    ASSERT_EQ(add(ZV_ID_VIN, 1, 0, ZV_ID_IVPS, 2, 1), 0);
    // The destination is IVPS channel 1, so the answer is 1 + 2 = 3, the highest status the query
    // accepts. It also shows that the channel reaches the callback.
    ASSERT_EQ(zv_sys_register_fifo_status_callback(ZV_ID_IVPS, [](u64, u32 chn, void*) { return static_cast<int>(chn) + 2; }, nullptr), 0);
    sys_fifo_status_result r{};
    EXPECT_EQ(zv_sys_query_fifo_status(ZV_SYS_MOD_GRP(ZV_ID_VIN, 1), 0, &r), 0);
    EXPECT_EQ(r.u32Count, 2u);
    // Table order: IVPS (13) before VENC (7); VENC has no callback and its entry stays zero.
    EXPECT_EQ(r.astEntry[0].stDest.enModId, ZV_ID_IVPS);
    EXPECT_EQ(r.astEntry[0].u32Status, 3u);
    EXPECT_EQ(r.astEntry[1].stDest.enModId, ZV_ID_MIN);
    EXPECT_EQ(r.astEntry[1].u32Status, 0u);

    // Registering again replaces the earlier callback without an unregister in between. 4 is the
    // first value above the accepted range 0 to 3, and one such answer fails the whole query.
    ASSERT_EQ(zv_sys_register_fifo_status_callback(ZV_ID_IVPS, [](u64, u32, void*) { return 4; }, nullptr), 0);
    EXPECT_EQ(zv_sys_query_fifo_status(ZV_SYS_MOD_GRP(ZV_ID_VIN, 1), 0, &r), static_cast<int>(ZV_ERR_SYS_LINK_NOT_SUPPORT));
    EXPECT_EQ(zv_sys_query_fifo_status(ZV_SYS_MOD_GRP(ZV_ID_VIN, 1), 0, nullptr), static_cast<int>(ZV_ERR_SYS_LINK_NULL_PTR));
}

// Messages run against the flow of frames: the caller names a destination, and the callback of the
// module that feeds it is called with the source's group and channel.
TEST_F(zv_sys_kernel, messages_reach_the_source_and_lookups_check_arguments) {
    ASSERT_EQ(add(ZV_ID_IVPS, 4, 1, ZV_ID_VENC, 6, 0), 0);
    static seen src;
    src = {};
    // Static because the callback is a plain function pointer: a lambda converts to one only if it
    // captures nothing, so it has to reach its results through static storage.
    static u64 last_arg;
    ASSERT_EQ(zv_sys_register_msg_notify_callback(ZV_ID_IVPS, [](u64 s, u32 c, u32 m, u64 a) {
        src = {src.calls + 1, s, c, m};
        last_arg = a;
        return 0;
    }), 0);
    EXPECT_EQ(zv_sys_msg_notify(ZV_SYS_MOD_GRP(ZV_ID_VENC, 6), 0, 6, 0xABCDEF), 0);
    EXPECT_EQ(src.calls, 1);
    EXPECT_EQ(src.dst, ZV_SYS_MOD_GRP(ZV_ID_IVPS, 4));
    EXPECT_EQ(src.chn, 1u);
    EXPECT_EQ(src.value, 6u);
    EXPECT_EQ(last_arg, 0xABCDEFu);
    // 6 is the highest message number accepted, so 7 is refused before any source is looked up.
    // The next line does the same for a module id below the valid range.
    EXPECT_EQ(zv_sys_msg_notify(ZV_SYS_MOD_GRP(ZV_ID_VENC, 6), 0, 7, 0), -1);
    EXPECT_EQ(zv_sys_msg_notify(ZV_SYS_MOD_GRP(ZV_ID_MIN, 6), 0, 1, 0), -1);
    EXPECT_EQ(zv_sys_msg_notify(ZV_SYS_MOD_GRP(ZV_ID_VENC, 7), 0, 1, 0), 0);  // no source: nothing called
    // Still 1: neither the two refused calls nor the one without a source reached the callback.
    EXPECT_EQ(src.calls, 1);

    ZV_MOD_INFO_T info{};
    ZV_LINK_DEST_T dest{};
    // The output pointer is checked first, then the module id; 43 is the first id past the range.
    // A well-formed query then finds the source added at the top of the test.
    EXPECT_EQ(zv_link_get_src_by_dst(ZV_SYS_MOD_GRP(ZV_ID_VENC, 6), 0, nullptr), static_cast<int>(ZV_ERR_SYS_LINK_NULL_PTR));
    EXPECT_EQ(zv_link_get_dst_by_src(ZV_SYS_MOD_GRP(ZV_ID_IVPS, 4), 1, nullptr), static_cast<int>(ZV_ERR_SYS_LINK_NULL_PTR));
    EXPECT_EQ(zv_link_get_dst_by_src(ZV_SYS_MOD_GRP(43, 4), 1, &dest), static_cast<int>(ZV_ERR_SYS_LINK_ILLEGAL_PARAM));
    EXPECT_EQ(zv_link_get_src_by_dst(ZV_SYS_MOD_GRP(ZV_ID_VENC, 6), 0, &info), 0);
    EXPECT_EQ(info.enModId, ZV_ID_IVPS);
    EXPECT_EQ(info.s32GrpId, 4);

    // The second source of one destination names the existing one.
    EXPECT_EQ(add(ZV_ID_VDEC, 0, 0, ZV_ID_VENC, 6, 0), static_cast<int>(ZV_ERR_SYS_LINK_NOT_PERM));
    EXPECT_TRUE(logged("already linked with src(enModId=13,s32GrpId=4,s32ChnId=1)"));
}

// Owners of groups as the decoder and image-processing modules tell them: s_owner[module][group],
// 0 nobody's. The test thread is one process; `as_other` runs a step in another (a kernel thread
// is a process of its own).
s32 s_owner[ZV_SYS_MOD_MAX + 1][ZV_SYS_GRP_MAX + 1];
// Unpacks an end as ZV_SYS_MOD_GRP builds it: module in the low 32 bits, group in the high 32. The
// channel is ignored, so all channels of a group share one owner here.
s32 owner_of(u64 end, u32) { return s_owner[static_cast<u32>(end)][static_cast<u32>(end >> 32)]; }

// Adds ownership to the base fixture. Two processes are needed because the link table identifies
// its callers by their tgid: the test thread is one, a kernel thread driven through as_other is
// the second.
class zv_sys_owned_links : public zv_sys_kernel {
protected:
    void SetUp() override {
        zv_sys_kernel::SetUp();
        // The table is static, so owners set by an earlier test are wiped before owner_of can be
        // asked about them. Zero means every group starts as nobody's.
        std::memset(s_owner, 0, sizeof s_owner);
        ASSERT_EQ(zv_link_register_owner_callback(ZV_ID_VDEC, owner_of), 0);
        ASSERT_EQ(zv_link_register_owner_callback(ZV_ID_IVPS, owner_of), 0);
        me = ZV_OSAL_get_current_tgid();
        // the other process holds decoder group 2 and image-processing group 1 and links them
        ASSERT_EQ(as_other([](s32 self) {
                      s_owner[ZV_ID_VDEC][2] = s_owner[ZV_ID_IVPS][1] = self;
                      return add(ZV_ID_VDEC, 2, 0, ZV_ID_IVPS, 1, 0);
                  }),
                  0);
        other = s_owner[ZV_ID_VDEC][2];
        // If both had the same id, every permission check below would pass or fail for the wrong
        // reason, so the set-up stops here.
        ASSERT_NE(other, me);
        // this process holds decoder group 3 and image-processing group 4
        s_owner[ZV_ID_VDEC][3] = s_owner[ZV_ID_IVPS][4] = me;
    }
    // The thread has to end before the fixture goes, since it waits on the fixture's mutex and
    // condition variable. It watches m_quit, not a kernel stop request, so the flag is set and
    // signalled before kthread_stop.
    void TearDown() override {
        {
            std::lock_guard<std::mutex> l(m_mtx);
            m_quit = true;
        }
        m_cv.notify_all();
        if (m_other) ZV_OSAL_TASK_kthread_stop(m_other);
        zv_sys_kernel::TearDown();
    }
    // Runs `step` in the other process (one kernel thread for the whole test); its result.
    int as_other(std::function<int(s32 self)> step) {
        if (!m_other && !(m_other = ZV_OSAL_TASK_kthread_run(serve, this, "other_process"))) return -1000;
        std::unique_lock<std::mutex> l(m_mtx);
        m_step = std::move(step);
        // Cleared under the lock before the thread is woken; left over from the previous step it
        // would end the wait at once and return the old result.
        m_done = false;
        m_cv.notify_all();
        m_cv.wait(l, [this] { return m_done; });
        return m_result;
    }
    static int serve(void* data) {
        auto* self = static_cast<zv_sys_owned_links*>(data);
        std::unique_lock<std::mutex> l(self->m_mtx);
        for (;;) {
            // The predicate covers both a wake-up without cause and a step stored before the
            // thread first got here.
            self->m_cv.wait(l, [self] { return self->m_quit || self->m_step; });
            if (self->m_quit) return 0;
            std::function<int(s32)> step = std::move(self->m_step);
            // A moved-from std::function is left in an unspecified state. Without this reset the
            // wait above might see a step again and run an empty one.
            self->m_step = nullptr;
            // The step runs unlocked, so the mutex guards just the hand-over and is not held
            // across calls into the link table.
            l.unlock();
            const int rc = step(ZV_OSAL_get_current_tgid());
            l.lock();
            self->m_result = rc;
            self->m_done = true;
            self->m_cv.notify_all();
        }
    }
    // Counts the links leaving channel 0 of a group through the lookup that ignores who made them,
    // so it shows both processes' links. An error, such as no link at all, reads as 0.
    static u32 dests_of(ZV_MOD_ID_E m, int g) {
        ZV_LINK_DEST_T d{};
        return zv_link_get_dst_by_src(ZV_SYS_MOD_GRP(m, g), 0, &d) == 0 ? d.u32DestNum : 0;
    }
    s32 me = 0, other = 0;
    ZV_OSAL_TASK_T* m_other = nullptr;
    std::mutex m_mtx;  // guards the step hand-over below
    std::condition_variable m_cv;
    std::function<int(s32)> m_step;
    bool m_done = false, m_quit = false;
    int m_result = 0;
};

constexpr int k_not_perm = static_cast<int>(ZV_ERR_SYS_LINK_NOT_PERM);

// Runs each pairing of my, their and nobody's groups from this process. One foreign end on either
// side is enough for a refusal, even when the other end belongs to a module without owners, such
// as VENC.
TEST_F(zv_sys_owned_links, a_link_names_only_ends_of_its_own_process) {
    const struct {
        const char* what;
        ZV_MOD_ID_E sm;
        int sg;
        ZV_MOD_ID_E dm;
        int dg;
        int want;
    } cases[] = {
        {"their decoder group to my group", ZV_ID_VDEC, 2, ZV_ID_IVPS, 4, k_not_perm},
        {"their group's output to my group", ZV_ID_IVPS, 1, ZV_ID_IVPS, 4, k_not_perm},
        {"their group's output to an encoder", ZV_ID_IVPS, 1, ZV_ID_VENC, 0, k_not_perm},
        {"my decoder group into their group", ZV_ID_VDEC, 3, ZV_ID_IVPS, 1, k_not_perm},
        {"my group into their group", ZV_ID_IVPS, 4, ZV_ID_IVPS, 1, k_not_perm},
        {"my decoder group to my group", ZV_ID_VDEC, 3, ZV_ID_IVPS, 4, 0},
        {"nobody's groups", ZV_ID_VDEC, 7, ZV_ID_IVPS, 8, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Destination channel 1 keeps these links apart from the one made in SetUp, which ends at
        // channel 0. The removal of the link between groups 7 and 8 further down must therefore
        // name channel 1 too.
        EXPECT_EQ(add(c.sm, c.sg, 0, c.dm, c.dg, 1), c.want);
    }
    EXPECT_TRUE(logged("link failed!The src(enModId=8,s32GrpId=2,s32ChnId=0) belongs to PID[" + std::to_string(other) +
                       "]: PID[" + std::to_string(me) + "] is not permitted!"));
    EXPECT_EQ(dests_of(ZV_ID_VDEC, 2), 1u);  // theirs, unchanged
    EXPECT_EQ(dests_of(ZV_ID_IVPS, 1), 0u);

    // Their link stays theirs: it is not mine to remove, nor to make again.
    EXPECT_EQ(remove(ZV_ID_VDEC, 2, 0, ZV_ID_IVPS, 1, 0), k_not_perm);
    EXPECT_EQ(dests_of(ZV_ID_VDEC, 2), 1u);
    ASSERT_EQ(as_other([](s32) { return add(ZV_ID_VDEC, 9, 0, ZV_ID_IVPS, 9, 0); }), 0);  // on nobody's groups
    // Adding a link again gives 0 to the process that made it. Here the same entry exists under
    // another maker, so the answer is a refusal and not a quiet success.
    EXPECT_EQ(add(ZV_ID_VDEC, 9, 0, ZV_ID_IVPS, 9, 0), k_not_perm);
    EXPECT_EQ(remove(ZV_ID_VDEC, 9, 0, ZV_ID_IVPS, 9, 0), k_not_perm);
    // Within a process anyone removes any link; a process's links go when it closes the device.
    EXPECT_EQ(as_other([](s32) { return remove(ZV_ID_VDEC, 7, 0, ZV_ID_IVPS, 8, 1); }), k_not_perm);
    EXPECT_EQ(remove(ZV_ID_VDEC, 7, 0, ZV_ID_IVPS, 8, 1), 0);
    // The clean-up drops the links of whichever process calls it, so it has to run inside the
    // other one.
    EXPECT_EQ(as_other([](s32) {
                  zv_link_force_cleanup_current_process_link_table();
                  return 0;
              }),
              0);
    EXPECT_EQ(dests_of(ZV_ID_VDEC, 2), 0u);
    EXPECT_EQ(dests_of(ZV_ID_VDEC, 9), 0u);
    EXPECT_EQ(dests_of(ZV_ID_VDEC, 3), 1u);  // mine stays
}

// Handing over depends on the link's maker, not on who calls. The calls here come from the test
// thread, yet they pass along the other process's link as long as that process holds both ends.
TEST_F(zv_sys_owned_links, frames_go_only_along_links_whose_maker_holds_both_ends) {
    static seen ivps;
    ivps = {};
    ASSERT_EQ(zv_link_register_callback(ZV_ID_IVPS, [](u64 d, u32 c, u32 v, void*) {
        ivps = {ivps.calls + 1, d, c, v};
        return 0;
    }, nullptr), 0);
    ASSERT_EQ(zv_sys_register_fifo_status_callback(ZV_ID_IVPS, [](u64, u32, void*) { return 3; }, nullptr), 0);
    static int notified;
    notified = 0;
    ASSERT_EQ(zv_sys_register_msg_notify_callback(ZV_ID_VDEC, [](u64, u32, u32, u64) {
        ++notified;
        return 0;
    }), 0);
    // Takes the same link through dispatch, the status query and, backwards, a message. All three
    // must agree on whether it is in force; a link out of force is no error, so the query and the
    // message still return 0.
    auto hand_over = [] {
        u32 r[3] = {};
        sys_fifo_status_result f{};
        const int n = zv_link_dispatch(ZV_SYS_MOD_GRP(ZV_ID_VDEC, 2), 0, 0x5E000001, r);
        EXPECT_EQ(zv_sys_query_fifo_status(ZV_SYS_MOD_GRP(ZV_ID_VDEC, 2), 0, &f), 0);
        EXPECT_EQ(f.u32Count, static_cast<u32>(n));
        EXPECT_EQ(zv_sys_msg_notify(ZV_SYS_MOD_GRP(ZV_ID_IVPS, 1), 0, 1, 0), 0);
        return n;
    };
    EXPECT_EQ(hand_over(), 1);  // their link, their groups
    EXPECT_EQ(ivps.calls, 1);
    EXPECT_EQ(ivps.dst, ZV_SYS_MOD_GRP(ZV_ID_IVPS, 1));
    EXPECT_EQ(notified, 1);

    // Their image-processing group passed to this process (theirs ended, mine took it over):
    // their link reaches it no more, and I may remove it.
    s_owner[ZV_ID_IVPS][1] = me;
    EXPECT_EQ(hand_over(), 0);
    EXPECT_EQ(ivps.calls, 1);
    EXPECT_EQ(notified, 1);
    // Holding one end gives the right to remove a link somebody else made.
    EXPECT_EQ(remove(ZV_ID_VDEC, 2, 0, ZV_ID_IVPS, 1, 0), 0);

    // A link made on nobody's ends hands nothing over once another process holds them, and is
    // dropped when that process links its end.
    ASSERT_EQ(as_other([](s32) { return add(ZV_ID_VDEC, 5, 0, ZV_ID_IVPS, 6, 0); }), 0);
    s_owner[ZV_ID_VDEC][5] = s_owner[ZV_ID_IVPS][6] = me;
    u32 r[3] = {};
    EXPECT_EQ(zv_link_dispatch(ZV_SYS_MOD_GRP(ZV_ID_VDEC, 5), 0, 1, r), 0);
    EXPECT_EQ(ivps.calls, 1);
    // Without the clearing of foreign links at a held end this would fail, because a destination
    // takes one source and decoder group 5 was already linked to it.
    EXPECT_EQ(add(ZV_ID_VDEC, 3, 0, ZV_ID_IVPS, 6, 0), 0);  // my source to my group: theirs was there
    EXPECT_EQ(dests_of(ZV_ID_VDEC, 5), 0u);
    EXPECT_EQ(zv_link_dispatch(ZV_SYS_MOD_GRP(ZV_ID_VDEC, 3), 0, 2, r), 1);
    EXPECT_EQ(ivps.calls, 2);
    EXPECT_EQ(ivps.dst, ZV_SYS_MOD_GRP(ZV_ID_IVPS, 6));
}

// The zv_link_caller_ calls filter by the calling process. A foreign link looks exactly like a
// missing one: the lookups say it does not exist, and the status query succeeds with a count of 0.
TEST_F(zv_sys_owned_links, the_device_lookups_show_a_process_its_own_links) {
    ASSERT_EQ(add(ZV_ID_VDEC, 3, 0, ZV_ID_IVPS, 4, 0), 0);
    ZV_LINK_DEST_T d{};
    ZV_MOD_INFO_T s{};
    sys_fifo_status_result f{};
    EXPECT_EQ(zv_link_caller_get_dst_by_src(ZV_SYS_MOD_GRP(ZV_ID_VDEC, 2), 0, &d), static_cast<int>(ZV_ERR_SYS_LINK_UNEXIST));
    EXPECT_EQ(zv_link_caller_get_src_by_dst(ZV_SYS_MOD_GRP(ZV_ID_IVPS, 1), 0, &s), static_cast<int>(ZV_ERR_SYS_LINK_UNEXIST));
    EXPECT_EQ(zv_link_caller_query_fifo_status(ZV_SYS_MOD_GRP(ZV_ID_VDEC, 2), 0, &f), 0);
    EXPECT_EQ(f.u32Count, 0u);
    EXPECT_EQ(zv_link_caller_get_dst_by_src(ZV_SYS_MOD_GRP(ZV_ID_VDEC, 3), 0, &d), 0);
    EXPECT_EQ(d.u32DestNum, 1u);
    EXPECT_EQ(zv_link_caller_get_src_by_dst(ZV_SYS_MOD_GRP(ZV_ID_IVPS, 4), 0, &s), 0);
    EXPECT_EQ(s.s32GrpId, 3);
    // The same checks seen from the other side. Each failure returns its own number, so the value
    // reported by EXPECT_EQ tells which of the three went wrong.
    EXPECT_EQ(as_other([](s32) {
                  ZV_LINK_DEST_T theirs{};
                  sys_fifo_status_result fs{};
                  if (zv_link_caller_get_dst_by_src(ZV_SYS_MOD_GRP(ZV_ID_VDEC, 2), 0, &theirs) != 0 || theirs.u32DestNum != 1)
                      return 1;
                  if (zv_link_caller_query_fifo_status(ZV_SYS_MOD_GRP(ZV_ID_VDEC, 2), 0, &fs) != 0 || fs.u32Count != 1)
                      return 2;
                  return zv_link_caller_get_dst_by_src(ZV_SYS_MOD_GRP(ZV_ID_VDEC, 3), 0, &theirs) ==
                                 static_cast<int>(ZV_ERR_SYS_LINK_UNEXIST)
                             ? 0
                             : 3;
              }),
              0);
}

TEST_F(zv_sys_kernel, time_base_on_the_timer_model) {
    EXPECT_EQ(m_board->control("timer.freeze", "2400"), "ok");
    // 2400 ticks read as 100 microseconds, so the clock runs at 24 ticks per microsecond. Division
    // truncates: 23 ticks give 0.
    EXPECT_EQ(zv_sys_get_pts(), 2400u);
    EXPECT_EQ(zv_sys_get_current_us(), 100u);
    EXPECT_EQ(m_board->control("timer.freeze", "23"), "ok");
    EXPECT_EQ(zv_sys_get_current_us(), 0u);
    // 2^64 - 16 divided by 24 is exactly 768614336404564650, so the conversion holds up to the top
    // of the 64-bit range.
    EXPECT_EQ(zv_sys_convert_pts_to_us(0xFFFFFFFFFFFFFFF0ull), 768614336404564650ull);
    EXPECT_EQ(zv_tmr64_get_pts_offset(), 0);

    u32 value = 7;
    EXPECT_EQ(m_board->control("timer.freeze", "0x123456789"), "ok");
    // The 64-bit counter is read as two 32-bit halves: 0x123456789 gives 0x23456789 at offset 0
    // and 0x1 at offset 4.
    EXPECT_EQ(zv_tmr64_reg32_read(0, &value), 0);
    EXPECT_EQ(value, 0x23456789u);
    EXPECT_EQ(zv_tmr64_reg32_read(4, &value), 0);
    EXPECT_EQ(value, 0x1u);
    // 168 is the last offset accepted. One further the read is refused and the output is set to 0,
    // so a caller does not keep a stale value.
    EXPECT_EQ(zv_tmr64_reg32_read(168, &value), 0);
    EXPECT_EQ(zv_tmr64_reg32_read(169, &value), static_cast<int>(ZV_ERR_SYS_TS_ILLEGAL_PARAM));  // past the window
    EXPECT_EQ(value, 0u);
    EXPECT_EQ(zv_tmr64_reg32_read(0, nullptr), static_cast<int>(ZV_ERR_SYS_TS_NULL_PTR));

    EXPECT_EQ(m_board->control("timer.freeze", "-1"), "ok");  // runs again
    u64 a = zv_sys_get_pts();
    ::usleep(2000);
    // A strict comparison: after a sleep of 2 ms, the counter has to have moved on.
    EXPECT_GT(zv_sys_get_pts(), a);
}

}  // namespace
