// zv_sys's calls for other kernel modules, made from inside a card kernel run by this process
// (as the image-processing driver makes them): callbacks, dispatch, FIFO status, messages and
// the time base on the timer model.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "zv_kernel_fixture.hpp"
#include "zv_sys_internal.h"

namespace {

class zv_sys_kernel : public zv_test::kernel_fixture {
protected:
    void SetUp() override { boot("zv_sys_kernel", {}, true); }
    void TearDown() override {
        for (u32 m = 1; m <= 42; ++m) {
            zv_link_unregister_callback(m);
            zv_sys_unregister_fifo_status_callback(m);
            zv_sys_unregister_msg_notify_callback(m);
        }
        kernel_fixture::TearDown();
    }
    static int add(ZV_MOD_ID_E sm, int sg, int sc, ZV_MOD_ID_E dm, int dg, int dc) {
        return zv_link_table_add(ZV_SYS_MOD_GRP(sm, sg), static_cast<u32>(sc), ZV_SYS_MOD_GRP(dm, dg), static_cast<u32>(dc));
    }
};

struct seen {
    int calls = 0;
    u64 dst = 0;
    u32 chn = 0;
    u32 value = 0;
};

TEST_F(zv_sys_kernel, dispatch_counts_the_destinations_answers) {
    ASSERT_EQ(add(ZV_ID_VDEC, 0, 0, ZV_ID_VO, 0, 0), 0);    // no callback
    ASSERT_EQ(add(ZV_ID_VDEC, 0, 0, ZV_ID_VENC, 1, 2), 0);  // answers 0
    ASSERT_EQ(add(ZV_ID_VDEC, 0, 0, ZV_ID_IVPS, 3, 4), 0);  // answers 2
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
    EXPECT_EQ(zv_link_get_callback_data(ZV_ID_IVPS), &ivps);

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
    EXPECT_EQ(zv_link_dispatch(ZV_SYS_MOD_GRP(ZV_ID_VDEC, 5), 0, 1, result), 0);

    // An answer outside 0..2 is logged and not counted.
    ASSERT_EQ(zv_link_register_callback(ZV_ID_VENC, [](u64, u32, u32, void*) { return 7; }, nullptr), 0);
    EXPECT_EQ(zv_link_dispatch(ZV_SYS_MOD_GRP(ZV_ID_VDEC, 0), 0, 1, result), 3);
    EXPECT_EQ(result[0], 0u);
    EXPECT_TRUE(logged("dispatch failed!Unknown error code(0x7)!"));
}

TEST_F(zv_sys_kernel, registration_checks) {
    auto cb = [](u64, u32, u32, void*) { return 0; };
    auto fifo = [](u64, u32, void*) { return 0; };
    auto msg = [](u64, u32, u32, u64) { return 0; };
    for (u32 bad : {0u, 43u, 255u}) {
        EXPECT_EQ(zv_link_register_callback(bad, cb, nullptr), -1);
        EXPECT_EQ(zv_link_unregister_callback(bad), -1);
        EXPECT_EQ(zv_sys_register_fifo_status_callback(bad, fifo, nullptr), -1);
        EXPECT_EQ(zv_sys_register_msg_notify_callback(bad, msg), -1);
    }
    EXPECT_EQ(zv_link_register_callback(ZV_ID_IVPS, nullptr, nullptr), -1);
    EXPECT_EQ(zv_sys_register_fifo_status_callback(ZV_ID_IVPS, nullptr, nullptr), -1);
    EXPECT_EQ(zv_sys_register_msg_notify_callback(ZV_ID_IVPS, nullptr), -1);
    EXPECT_EQ(zv_link_get_callback_data(200), nullptr);
    EXPECT_TRUE(logged("register_callback failed!Invalid param 'mod_id' = 43!"));
}

TEST_F(zv_sys_kernel, fifo_status_and_its_unsupported_answer) {
    ASSERT_EQ(add(ZV_ID_VIN, 1, 0, ZV_ID_VENC, 0, 0), 0);
    ASSERT_EQ(add(ZV_ID_VIN, 1, 0, ZV_ID_IVPS, 2, 1), 0);
    ASSERT_EQ(zv_sys_register_fifo_status_callback(ZV_ID_IVPS, [](u64, u32 chn, void*) { return static_cast<int>(chn) + 2; }, nullptr), 0);
    sys_fifo_status_result r{};
    EXPECT_EQ(zv_sys_query_fifo_status(ZV_SYS_MOD_GRP(ZV_ID_VIN, 1), 0, &r), 0);
    EXPECT_EQ(r.u32Count, 2u);
    // Table order: IVPS (13) before VENC (7); VENC has no callback and its entry stays zero.
    EXPECT_EQ(r.astEntry[0].stDest.enModId, ZV_ID_IVPS);
    EXPECT_EQ(r.astEntry[0].u32Status, 3u);
    EXPECT_EQ(r.astEntry[1].stDest.enModId, ZV_ID_MIN);
    EXPECT_EQ(r.astEntry[1].u32Status, 0u);

    ASSERT_EQ(zv_sys_register_fifo_status_callback(ZV_ID_IVPS, [](u64, u32, void*) { return 4; }, nullptr), 0);
    EXPECT_EQ(zv_sys_query_fifo_status(ZV_SYS_MOD_GRP(ZV_ID_VIN, 1), 0, &r), static_cast<int>(ZV_ERR_SYS_LINK_NOT_SUPPORT));
    EXPECT_EQ(zv_sys_query_fifo_status(ZV_SYS_MOD_GRP(ZV_ID_VIN, 1), 0, nullptr), static_cast<int>(ZV_ERR_SYS_LINK_NULL_PTR));
}

TEST_F(zv_sys_kernel, messages_reach_the_source_and_lookups_check_arguments) {
    ASSERT_EQ(add(ZV_ID_IVPS, 4, 1, ZV_ID_VENC, 6, 0), 0);
    static seen src;
    src = {};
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
    EXPECT_EQ(zv_sys_msg_notify(ZV_SYS_MOD_GRP(ZV_ID_VENC, 6), 0, 7, 0), -1);
    EXPECT_EQ(zv_sys_msg_notify(ZV_SYS_MOD_GRP(ZV_ID_MIN, 6), 0, 1, 0), -1);
    EXPECT_EQ(zv_sys_msg_notify(ZV_SYS_MOD_GRP(ZV_ID_VENC, 7), 0, 1, 0), 0);  // no source: nothing called
    EXPECT_EQ(src.calls, 1);

    ZV_MOD_INFO_T info{};
    ZV_LINK_DEST_T dest{};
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

TEST_F(zv_sys_kernel, time_base_on_the_timer_model) {
    EXPECT_EQ(m_board->control("timer.freeze", "2400"), "ok");
    EXPECT_EQ(zv_sys_get_pts(), 2400u);
    EXPECT_EQ(zv_sys_get_current_us(), 100u);
    EXPECT_EQ(m_board->control("timer.freeze", "23"), "ok");
    EXPECT_EQ(zv_sys_get_current_us(), 0u);
    EXPECT_EQ(zv_sys_convert_pts_to_us(0xFFFFFFFFFFFFFFF0ull), 768614336404564650ull);
    EXPECT_EQ(zv_tmr64_get_pts_offset(), 0);

    u32 value = 7;
    EXPECT_EQ(m_board->control("timer.freeze", "0x123456789"), "ok");
    EXPECT_EQ(zv_tmr64_reg32_read(0, &value), 0);
    EXPECT_EQ(value, 0x23456789u);
    EXPECT_EQ(zv_tmr64_reg32_read(4, &value), 0);
    EXPECT_EQ(value, 0x1u);
    EXPECT_EQ(zv_tmr64_reg32_read(168, &value), 0);
    EXPECT_EQ(zv_tmr64_reg32_read(169, &value), static_cast<int>(ZV_ERR_SYS_TS_ILLEGAL_PARAM));  // past the window
    EXPECT_EQ(value, 0u);
    EXPECT_EQ(zv_tmr64_reg32_read(0, nullptr), static_cast<int>(ZV_ERR_SYS_TS_NULL_PTR));

    EXPECT_EQ(m_board->control("timer.freeze", "-1"), "ok");  // runs again
    u64 a = zv_sys_get_pts();
    ::usleep(2000);
    EXPECT_GT(zv_sys_get_pts(), a);
}

}  // namespace
