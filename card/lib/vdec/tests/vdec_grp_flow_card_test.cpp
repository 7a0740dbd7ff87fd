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
#include "vdec_ops.h"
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
ZV_S32 ZV_VDEC_GetChnFrame(ZV_S32 VdGrp, ZV_S32 VdChn, ZV_VIDEO_FRAME_INFO_T* pstFrameInfo, ZV_S32 s32MilliSec);
ZV_S32 ZV_VDEC_ReleaseChnFrame(ZV_S32 VdGrp, ZV_S32 VdChn, const ZV_VIDEO_FRAME_INFO_T* pstFrameInfo);
ZV_S32 ZV_VDEC_SetChnAttr(ZV_S32 VdGrp, ZV_S32 VdChn, const ZV_VDEC_CHN_ATTR_IN_T* pstChnAttr);
ZV_S32 ZV_VDEC_SetGrpParam(ZV_S32 VdGrp, const ZV_VDEC_GRP_PARAM_IN_T* pstGrpParam);
ZV_S32 ZV_VDEC_GetUserData(ZV_S32 VdGrp, ZV_VDEC_USERDATA_IN_T* pstUserData);
ZV_S32 ZV_VDEC_ReleaseUserData(ZV_S32 VdGrp, ZV_VDEC_USERDATA_IN_T* pstUserData);
ZV_S32 ZV_VDEC_GetVuiParam(ZV_S32 VdGrp, ZV_VDEC_VUI_PARAM_T* pstVuiParam);
ZV_S32 ZV_VDEC_SetUserPic(ZV_S32 VdGrp, const ZV_VDEC_USRPIC_IN_T* pstUsrPic);
ZV_S32 ZV_VDEC_DisableUserPic(ZV_S32 VdGrp);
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

// A not-supported code the codec adapter stored is told to the next packet only (which is not
// queued): the packet after it is taken, as after a reset or a plain new start (stop, then
// start). (The group once refused every packet until a reset.)
TEST_F(vdec_grp_flow_card, a_stored_not_supported_code_is_told_to_one_packet) {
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
                      CARD_CHECK_EQ(send(1, 2), not_support);
                      CARD_CHECK_EQ(send(1, 2), 0);
                      // and stored again, ended by the stop and start
                      grp(1)->stDecInst.bFatalErr = 1;
                      grp(1)->stDewtThread.s32ExitCode = not_support;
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

// The internal layer's table: its 19 operations fill their slots and the four empty slots stay
// empty; every group export below reaches the engine through the table of the module context
// (a copy whose slots count their calls stands in for it), and an export answers what the
// layer's pointer check answers.
namespace spy {
const ZV_VDEC_OPS_T* s_real = nullptr;
int s_hits[ZV_VDEC_OPS_SLOT_NUM];
bool s_drop_grp = false;  // slot 6 forwards a null group object
ZV_S32 create(ZV_S32 g, ZV_VDEC_GRP_ENG_T* p) { return ++s_hits[2], s_real->pfnCreateGrp(g, p); }
ZV_S32 destroy(ZV_S32 g, ZV_VDEC_GRP_ENG_T* p) { return ++s_hits[3], s_real->pfnDestroyGrp(g, p); }
ZV_S32 send(ZV_S32 g, ZV_VDEC_GRP_ENG_T* p, ZV_VDEC_INPUT_DATA_T* d, ZV_S32 ms) { return ++s_hits[5], s_real->pfnSendStream(g, p, d, ms); }
ZV_S32 get(ZV_S32 g, ZV_S32 c, ZV_VDEC_GRP_ENG_T* p, ZV_VIDEO_FRAME_INFO_T* f, ZV_S32 ms) {
    return ++s_hits[6], s_real->pfnGetFrame(g, c, s_drop_grp ? nullptr : p, f, ms);
}
ZV_S32 release(ZV_S32 g, ZV_S32 c, ZV_VDEC_GRP_ENG_T* p, const ZV_VIDEO_FRAME_INFO_T* f) {
    return ++s_hits[7], s_real->pfnReleaseFrame(g, c, p, f);
}
ZV_S32 start(ZV_S32 g, ZV_VDEC_GRP_ENG_T* p) { return ++s_hits[8], s_real->pfnStartRecvStream(g, p); }
ZV_S32 stop(ZV_S32 g, ZV_VDEC_GRP_ENG_T* p) { return ++s_hits[9], s_real->pfnStopRecvStream(g, p); }
ZV_S32 query(ZV_S32 g, ZV_VDEC_GRP_ENG_T* p, ZV_VDEC_GRP_STATUS_IN_T* st) { return ++s_hits[10], s_real->pfnQueryStatus(g, p, st); }
ZV_S32 reset(ZV_S32 g, ZV_VDEC_GRP_ENG_T* p) { return ++s_hits[11], s_real->pfnResetGrp(g, p); }
ZV_S32 param(ZV_S32 g, ZV_VDEC_GRP_ENG_T* p) { return ++s_hits[12], s_real->pfnSetGrpParam(g, p); }
ZV_S32 chn_attr(ZV_S32 g, ZV_S32 c, ZV_VDEC_GRP_ENG_T* p) { return ++s_hits[15], s_real->pfnSetChnAttr(g, c, p); }
ZV_S32 user_data(ZV_S32 g, ZV_VDEC_GRP_ENG_T* p, ZV_VDEC_USERDATA_IN_T* u) { return ++s_hits[16], s_real->pfnGetUserData(g, p, u); }
ZV_S32 user_data_back(ZV_S32 g, ZV_VDEC_GRP_ENG_T* p, ZV_VDEC_USERDATA_IN_T* u) {
    return ++s_hits[17], s_real->pfnReleaseUserData(g, p, u);
}
ZV_S32 usr_pic(ZV_S32 g, ZV_VDEC_GRP_ENG_T* p) { return ++s_hits[18], s_real->pfnSetUserPic(g, p); }
ZV_S32 usr_pic_off(ZV_S32 g, ZV_VDEC_GRP_ENG_T* p) { return ++s_hits[20], s_real->pfnDisableUserPic(g, p); }
ZV_S32 vui(ZV_S32 g, ZV_VDEC_GRP_ENG_T* p, ZV_VDEC_VUI_PARAM_T* v) { return ++s_hits[22], s_real->pfnGetVuiParam(g, p, v); }
}  // namespace spy

TEST_F(vdec_grp_flow_card, group_calls_go_through_the_internal_layer) {
    EXPECT_EQ(on_group([] {
                  const ZV_VDEC_OPS_T* real = _zv_vdec_ops_table();
                  CARD_CHECK(_zv_vdec_ops() == real);
                  using slot_fn = ZV_VOID (*)(ZV_VOID);
                  slot_fn slots[ZV_VDEC_OPS_SLOT_NUM];
                  static_assert(sizeof(slots) == sizeof(ZV_VDEC_OPS_T), "one pointer per slot");
                  std::memcpy(slots, real, sizeof(slots));
                  for (int k = 0; k < ZV_VDEC_OPS_SLOT_NUM; ++k) {
                      const bool empty = k == 4 || k == 13 || k == 14 || k == 21;
                      CARD_CHECK_EQ(slots[k] == nullptr, empty);
                  }
                  // The layer's pointer checks, each slot with a null group object or record.
                  constexpr ZV_S32 k_null = c(ZV_ERR_VDEC_NULL_PTR);
                  ZV_VIDEO_FRAME_INFO_T f;
                  std::memset(&f, 0, sizeof(f));
                  ZV_VDEC_GRP_STATUS_IN_T st;
                  ZV_VDEC_USERDATA_IN_T ud;
                  ZV_VDEC_VUI_PARAM_T vp;
                  ZV_VDEC_INPUT_DATA_T in;
                  std::memset(&in, 0, sizeof(in));
                  CARD_CHECK_EQ(real->pfnInit(nullptr), k_null);
                  CARD_CHECK_EQ(real->pfnDestroyGrp(5, nullptr), k_null);
                  CARD_CHECK_EQ(real->pfnSendStream(5, nullptr, &in, 0), k_null);
                  CARD_CHECK_EQ(real->pfnSendStream(0, grp(0), nullptr, 0), k_null);
                  CARD_CHECK_EQ(real->pfnGetFrame(5, 0, nullptr, &f, 0), k_null);
                  CARD_CHECK_EQ(real->pfnReleaseFrame(5, 0, nullptr, &f), k_null);
                  CARD_CHECK_EQ(real->pfnStartRecvStream(5, nullptr), k_null);
                  CARD_CHECK_EQ(real->pfnStopRecvStream(5, nullptr), k_null);
                  CARD_CHECK_EQ(real->pfnQueryStatus(5, nullptr, &st), k_null);
                  CARD_CHECK_EQ(real->pfnResetGrp(5, nullptr), k_null);
                  CARD_CHECK_EQ(real->pfnSetGrpParam(5, nullptr), k_null);
                  CARD_CHECK_EQ(real->pfnSetChnAttr(5, 0, nullptr), k_null);
                  CARD_CHECK_EQ(real->pfnGetUserData(5, nullptr, &ud), k_null);
                  CARD_CHECK_EQ(real->pfnEnableUserPic(5, nullptr), k_null);
                  CARD_CHECK_EQ(real->pfnGetVuiParam(5, nullptr, &vp), k_null);

                  ZV_VDEC_OPS_T counting = *real;
                  counting.pfnCreateGrp = spy::create;
                  counting.pfnDestroyGrp = spy::destroy;
                  counting.pfnSendStream = spy::send;
                  counting.pfnGetFrame = spy::get;
                  counting.pfnReleaseFrame = spy::release;
                  counting.pfnStartRecvStream = spy::start;
                  counting.pfnStopRecvStream = spy::stop;
                  counting.pfnQueryStatus = spy::query;
                  counting.pfnResetGrp = spy::reset;
                  counting.pfnSetGrpParam = spy::param;
                  counting.pfnSetChnAttr = spy::chn_attr;
                  counting.pfnGetUserData = spy::user_data;
                  counting.pfnReleaseUserData = spy::user_data_back;
                  counting.pfnSetUserPic = spy::usr_pic;
                  counting.pfnDisableUserPic = spy::usr_pic_off;
                  counting.pfnGetVuiParam = spy::vui;
                  spy::s_real = real;
                  _zv_vdec_gstdec_get()->pstOps = &counting;

                  CARD_CHECK_EQ(send(0, 100), 0);
                  CARD_CHECK(until([] { return s_pts_count.load() == 1; }));
                  CARD_CHECK_EQ(ZV_VDEC_QueryStatus(0, &st), 0);
                  // The channel's output FIFO has depth 0: retrieval and release are not permitted.
                  CARD_CHECK_EQ(ZV_VDEC_GetChnFrame(0, 0, &f, 0), c(ZV_ERR_VDEC_NOT_PERM));
                  f.stVFrame.u32BlkId[0] = 0x5E000001u;
                  f.stVFrame.u64PhyAddr[0] = 0x1000;
                  CARD_CHECK_EQ(ZV_VDEC_ReleaseChnFrame(0, 0, &f), c(ZV_ERR_VDEC_NOT_PERM));
                  CARD_CHECK_EQ(ZV_VDEC_GetUserData(0, &ud), 0);
                  CARD_CHECK_EQ(ZV_VDEC_ReleaseUserData(0, &ud), 0);
                  ZV_VDEC_USRPIC_IN_T pic;
                  std::memset(&pic, 0, sizeof(pic));
                  CARD_CHECK_EQ(ZV_VDEC_SetUserPic(0, &pic), 0);
                  CARD_CHECK_EQ(ZV_VDEC_DisableUserPic(0), 0);
                  CARD_CHECK_EQ(ZV_VDEC_StopRecvStream(0), 0);
                  CARD_CHECK_EQ(ZV_VDEC_ResetGrp(0), 0);
                  ZV_VDEC_GRP_PARAM_IN_T gp;
                  std::memset(&gp, 0, sizeof(gp));
                  CARD_CHECK_EQ(ZV_VDEC_SetGrpParam(0, &gp), 0);
                  CARD_CHECK_EQ(ZV_VDEC_StartRecvStream(0, nullptr), 0);

                  // A video group for the channel attributes and the VUI queue.
                  ZV_VDEC_GRP_ATTR_IN_T a = group_attr(PT_H264, 2);
                  CARD_CHECK_EQ(ZV_VDEC_CreateGrp(1, &a), 0);
                  ZV_VDEC_CHN_ATTR_IN_T ca;
                  std::memset(&ca, 0, sizeof(ca));
                  ca.u32PicWidth = 640;
                  ca.u32PicHeight = 480;
                  ca.u32OutputFifoDepth = 2;
                  ca.u32FrameBufCnt = 4;
                  ca.enImgFormat = 3;
                  CARD_CHECK_EQ(ZV_VDEC_SetChnAttr(1, 0, &ca), 0);
                  CARD_CHECK_EQ(ZV_VDEC_EnableChn(1, 0), 0);
                  CARD_CHECK_EQ(ZV_VDEC_StartRecvStream(1, nullptr), 0);
                  CARD_CHECK_EQ(ZV_VDEC_GetVuiParam(1, &vp), c(ZV_ERR_VDEC_QUEUE_EMPTY));
                  CARD_CHECK_EQ(ZV_VDEC_StopRecvStream(1), 0);
                  CARD_CHECK_EQ(ZV_VDEC_DestroyGrp(1), 0);

                  // The layer's answer to a missing group object is the export's answer.
                  spy::s_drop_grp = true;
                  CARD_CHECK_EQ(ZV_VDEC_GetChnFrame(0, 0, &f, 0), k_null);
                  spy::s_drop_grp = false;

                  for (int k : {2, 3, 5, 6, 7, 8, 9, 10, 11, 12, 15, 16, 17, 18, 20, 22}) CARD_CHECK(spy::s_hits[k] > 0);
                  CARD_CHECK_EQ(spy::s_hits[6], 2);
                  CARD_CHECK_EQ(spy::s_hits[8], 2);
                  _zv_vdec_gstdec_get()->pstOps = real;
                  return 0;
              }),
              0);
}

}  // namespace
