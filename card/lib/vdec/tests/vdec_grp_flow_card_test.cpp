// The decode thread of a group from card processes, over a stub codec of this test: packets
// reach the decode step in order, the received-picture limit ends the thread and the stream input,
// an end of stream parks it until the next packet, a reset parks it while it waits for a packet,
// and destruction ends it wherever it waits.
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "card_check.hpp"
#include "vdec_codes.h"
#include "vdec_grp_obj.h"
#include "vdec_mem.h"
#include "vdec_module.h"
#include "zv_sys_api.h"

// The exports this test drives, with the library's own copies of their records.
extern "C" {
ZV_S32 ZV_VDEC_Init(const ZV_VDEC_MOD_ATTR_IN_T* pstModAttr);
ZV_S32 ZV_VDEC_Deinit(ZV_VOID);
ZV_S32 ZV_VDEC_CreateGrp(ZV_S32 VdGrp, const ZV_VDEC_GRP_ATTR_IN_T* pstGrpAttr);
ZV_S32 ZV_VDEC_DestroyGrp(ZV_S32 VdGrp);
ZV_S32 ZV_VDEC_EnableChn(ZV_S32 VdGrp, ZV_S32 VdChn);
ZV_S32 ZV_VDEC_StartRecvStream(ZV_S32 VdGrp, const ZV_S32* pstRecvParam);
ZV_S32 ZV_VDEC_StopRecvStream(ZV_S32 VdGrp);
ZV_S32 ZV_VDEC_ResetGrp(ZV_S32 VdGrp);
ZV_S32 ZV_VDEC_SendStream(ZV_S32 VdGrp, const ZV_VDEC_INPUT_STREAM_T* pstStream, ZV_S32 s32MilliSec);
ZV_S32 ZV_VDEC_QueryStatus(ZV_S32 VdGrp, ZV_VDEC_GRP_STATUS_IN_T* pstGrpStatus);
}

// The stub codec: every packet is one decoded picture whose PTS is recorded.
namespace {
std::atomic<int> s_eos_calls{0};
ZV_U64 s_pts[64];
std::atomic<int> s_pts_count{0};
}  // namespace

extern "C" ZV_S32 ZV_CdcDecProcess(ZV_U32, ZV_VDEC_GRP_OBJ_T* pGrpObj, ZV_VDEC_INPUT_DATA_T* pstInputData) {
    const int k = s_pts_count.load();
    if (k < 64) s_pts[k] = pstInputData->stStream.u64PTS;
    s_pts_count = k + 1;
    ZV_S32 rc = ZV_Vdec_InputD_ReadMark(&ZV_VdecGrpEng(pGrpObj)->stInputD);
    pGrpObj->u64DecodedNum += 1;
    return rc;
}

extern "C" ZV_S32 ZV_CdcDecEndOfStream(ZV_U32, ZV_VDEC_GRP_OBJ_T*) {
    s_eos_calls += 1;
    return 0;
}

namespace {

using zv::test::card_suite;
using zv::test::stat_value;

constexpr ZV_S32 c(unsigned v) { return static_cast<ZV_S32>(v); }

ZV_VDEC_GRP_ENG_T* grp(ZV_S32 g) { return ZV_VdecGrpEng(_zv_vdec_gstdec_get()->pGrpObj[g]); }

// Waits (bounded, for a hung case) until `cond` holds.
bool until(const std::function<bool()>& cond) {
    for (int i = 0; i < 100000; ++i) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return cond();
}

ZV_U32 dewt_state(ZV_S32 g) { return grp(g)->stDewtThread.enCurrStatus; }

ZV_S32 send(ZV_S32 g, ZV_U64 pts, bool eos = false, ZV_U32 len = 500) {
    static ZV_U8 bytes[4096];
    ZV_VDEC_INPUT_STREAM_T s;
    std::memset(&s, 0, sizeof(s));
    s.u64PTS = pts;
    s.pu8Addr = len ? bytes : nullptr;
    s.u32StreamPackLen = len;
    s.bEndOfFrame = ZV_TRUE;
    s.bEndOfStream = eos ? ZV_TRUE : ZV_FALSE;
    return ZV_VDEC_SendStream(g, &s, -1);
}

// The attributes of the groups these cases make: frame input, 640x640, a 16 KiB stream buffer.
ZV_VDEC_GRP_ATTR_IN_T group_attr(ZV_PAYLOAD_TYPE_E codec, ZV_U32 refs = 0) {
    ZV_VDEC_GRP_ATTR_IN_T a;
    std::memset(&a, 0, sizeof(a));
    a.enCodecType = codec;
    a.enInputMode = ZV_VDEC_INPUT_MODE_FRAME;
    a.u32MaxPicWidth = a.u32MaxPicHeight = 640;
    a.u32StreamBufSize = 16384;
    a.u32RefNum = refs;
    return a;
}

class vdec_grp_flow_card : public card_suite {
protected:
    static void SetUpTestSuite() {
        options opts;
        opts.files = {{"modules.conf", zv::test::test_modules_conf()}};
        start_platform(opts);
    }
    // Runs `fn` in a card process with the module up and JPEG group 0 started on channel 0.
    static int on_group(std::function<int()> fn, ZV_S32 pics = 0) {
        return on_card([fn, pics] {
            if (ZV_SYS_Init() != 0 || ZV_VDEC_Init(nullptr) != 0) return 200;
            ZV_VDEC_GRP_ATTR_IN_T a = group_attr(PT_MJPEG);
            if (ZV_VDEC_CreateGrp(0, &a) != 0 || ZV_VDEC_EnableChn(0, 0) != 0 || ZV_VDEC_StartRecvStream(0, &pics) != 0)
                return 201;
            const int rc = fn();
            if (rc != 0) return rc;
            if (ZV_VDEC_StopRecvStream(0) != 0) return 202;
            if (ZV_VDEC_DestroyGrp(0) != 0) return 203;
            if (ZV_VDEC_Deinit() != 0) return 204;
            ZV_SYS_Deinit();
            return 0;
        });
    }
};

TEST_F(vdec_grp_flow_card, packets_reach_the_decode_step_in_order_up_to_the_picture_limit) {
    EXPECT_EQ(on_group(
                  [] {
                      for (ZV_U64 k = 1; k <= 3; ++k) CARD_CHECK_EQ(send(0, k * 100), 0);
                      CARD_CHECK(until([] { return dewt_state(0) == ZV_VDEC_PTHREAD_EXIT; }));
                      CARD_CHECK_EQ(s_pts_count.load(), 3);
                      for (int k = 0; k < 3; ++k) CARD_CHECK_EQ(s_pts[k], static_cast<ZV_U64>(k + 1) * 100);
                      CARD_CHECK_EQ(grp(0)->stDewtThread.s32ExitCode, 0);
                      // The ended thread aborted the input: a later packet is not taken.
                      CARD_CHECK_EQ(send(0, 400), c(ZV_ERR_VDEC_FLOW_END));
                      ZV_VDEC_GRP_STATUS_IN_T st;
                      CARD_CHECK_EQ(ZV_VDEC_QueryStatus(0, &st), 0);
                      CARD_CHECK_EQ(st.u32DecodeStreamFrames, 3u);
                      CARD_CHECK_EQ(ZV_VDEC_StartRecvStream(0, nullptr), 0);  // already started
                      return 0;
                  },
                  3),
              0);
}

TEST_F(vdec_grp_flow_card, an_end_of_stream_parks_the_thread_until_the_next_packet) {
    EXPECT_EQ(on_group([] {
                  CARD_CHECK_EQ(send(0, 1), 0);
                  CARD_CHECK_EQ(send(0, 2, true), 0);  // data and the end of stream
                  CARD_CHECK(until([] { return s_eos_calls.load() == 1 && dewt_state(0) == ZV_VDEC_PTHREAD_PAUSE; }));
                  CARD_CHECK_EQ(s_pts_count.load(), 2);
                  CARD_CHECK_EQ(send(0, 3), 0);  // resumes the thread
                  CARD_CHECK(until([] { return s_pts_count.load() == 3; }));
                  CARD_CHECK_EQ(s_pts[2], 3u);
                  return 0;
              }),
              0);
}

TEST_F(vdec_grp_flow_card, a_reset_parks_the_waiting_thread_and_a_start_resumes_it) {
    EXPECT_EQ(on_group([] {
                  CARD_CHECK_EQ(send(0, 1), 0);
                  CARD_CHECK(until([] { return s_pts_count.load() == 1; }));
                  CARD_CHECK_EQ(ZV_VDEC_StopRecvStream(0), 0);
                  CARD_CHECK_EQ(ZV_VDEC_ResetGrp(0), 0);
                  CARD_CHECK(until([] { return dewt_state(0) == ZV_VDEC_PTHREAD_PAUSE; }));
                  ZV_VDEC_GRP_STATUS_IN_T st;
                  CARD_CHECK_EQ(ZV_VDEC_QueryStatus(0, &st), 0);
                  CARD_CHECK_EQ(st.u32DecodeStreamFrames, 0u);
                  CARD_CHECK_EQ(ZV_VDEC_StartRecvStream(0, nullptr), 0);
                  CARD_CHECK_EQ(send(0, 7), 0);
                  CARD_CHECK(until([] { return s_pts_count.load() == 2; }));
                  CARD_CHECK_EQ(s_pts[1], 7u);
                  CARD_CHECK_EQ(ZV_VDEC_QueryStatus(0, &st), 0);
                  CARD_CHECK_EQ(st.u32DecodeStreamFrames, 1u);
                  return 0;
              }),
              0);
}

// A video group whose stream was refused as not supported refuses every packet until a reset
// or a plain new start (stop, then start) clears the state.
TEST_F(vdec_grp_flow_card, the_not_supported_state_ends_with_a_reset_or_a_new_start) {
    EXPECT_EQ(on_group([] {
                  ZV_VDEC_GRP_ATTR_IN_T a = group_attr(PT_H264, 2);
                  CARD_CHECK_EQ(ZV_VDEC_CreateGrp(1, &a), 0);
                  CARD_CHECK_EQ(ZV_VDEC_EnableChn(1, 0), 0);
                  const ZV_S32 not_support = c(ZV_ERR_VDEC_NOT_SUPPORT);
                  for (const bool reset : {false, true}) {
                      CARD_CHECK_EQ(ZV_VDEC_StartRecvStream(1, nullptr), 0);
                      CARD_CHECK_EQ(send(1, 1), 0);
                      // What the codec's stream check leaves for a stream it cannot decode.
                      grp(1)->stDecInst.bFatalErr = 1;
                      grp(1)->stDewtThread.s32ExitCode = not_support;
                      for (int i = 0; i < 2; ++i) CARD_CHECK_EQ(send(1, 2), not_support);
                      CARD_CHECK_EQ(ZV_VDEC_StopRecvStream(1), 0);
                      if (reset) CARD_CHECK_EQ(ZV_VDEC_ResetGrp(1), 0);
                      CARD_CHECK_EQ(ZV_VDEC_StartRecvStream(1, nullptr), 0);
                      CARD_CHECK_EQ(send(1, 3), 0);
                      CARD_CHECK_EQ(ZV_VDEC_StopRecvStream(1), 0);
                      CARD_CHECK_EQ(ZV_VDEC_ResetGrp(1), 0);
                  }
                  CARD_CHECK_EQ(ZV_VDEC_DestroyGrp(1), 0);
                  return 0;
              }),
              0);
}

// A fatal flag that carries no reason (what a failed picture hand-back leaves): the next packet
// is refused as a run error (it was not queued, so it is not reported as sent), the flag is gone
// and the packet after it reaches the decode step.
TEST_F(vdec_grp_flow_card, a_packet_refused_for_a_fatal_flag_without_a_reason_is_not_reported_as_sent) {
    EXPECT_EQ(on_group([] {
                  ZV_VDEC_GRP_ATTR_IN_T a = group_attr(PT_H264, 2);
                  CARD_CHECK_EQ(ZV_VDEC_CreateGrp(1, &a), 0);
                  CARD_CHECK_EQ(ZV_VDEC_EnableChn(1, 0), 0);
                  CARD_CHECK_EQ(ZV_VDEC_StartRecvStream(1, nullptr), 0);
                  CARD_CHECK_EQ(send(1, 1), 0);
                  CARD_CHECK(until([] { return s_pts_count.load() == 1; }));
                  grp(1)->stDewtThread.s32ExitCode = 0;
                  grp(1)->stDecInst.bFatalErr = 1;
                  CARD_CHECK_EQ(send(1, 2), c(ZV_ERR_VDEC_RUN_ERROR));
                  CARD_CHECK_EQ(grp(1)->stDecInst.bFatalErr, 0u);
                  CARD_CHECK_EQ(send(1, 3), 0);
                  CARD_CHECK(until([] { return s_pts_count.load() == 2; }));
                  CARD_CHECK_EQ(s_pts[1], 3u);
                  CARD_CHECK_EQ(ZV_VDEC_StopRecvStream(1), 0);
                  CARD_CHECK_EQ(ZV_VDEC_DestroyGrp(1), 0);
                  return 0;
              }),
              0);
}

// Destruction while the decode thread waits for a packet ends it; nothing is left behind.
TEST_F(vdec_grp_flow_card, destruction_ends_a_thread_waiting_for_packets) {
    EXPECT_EQ(on_group([] {
                  CARD_CHECK_EQ(send(0, 1), 0);
                  CARD_CHECK(until([] { return s_pts_count.load() == 1; }));
                  CARD_CHECK_EQ(ZV_VDEC_StopRecvStream(0), 0);
                  CARD_CHECK_EQ(ZV_VDEC_DestroyGrp(0), 0);
                  CARD_CHECK(_zv_vdec_gstdec_get()->pGrpObj[0] == nullptr);
                  // the fixture's own stop and destroy of group 0 now find nothing: recreate it
                  ZV_VDEC_GRP_ATTR_IN_T a = group_attr(PT_MJPEG);
                  CARD_CHECK_EQ(ZV_VDEC_CreateGrp(0, &a), 0);
                  CARD_CHECK_EQ(ZV_VDEC_EnableChn(0, 0), 0);
                  CARD_CHECK_EQ(ZV_VDEC_StartRecvStream(0, nullptr), 0);
                  return 0;
              }),
              0);
}

}  // namespace
