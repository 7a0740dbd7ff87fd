// Decoder calls around the groups from card processes: the user picture's checks and state
// table, the group parameters kept even when refused, and the one-frame decode, header
// extraction, VUI and user-data calls with their checks.
#include <cstring>
#include <functional>

#include "card_check.hpp"
#include "vdec_codes.h"
#include "zv_sys_api.h"
#include "zv_vdec_api.h"

namespace {

using zv::test::card_suite;

constexpr ZV_S32 c(unsigned v) { return static_cast<ZV_S32>(v); }
constexpr ZV_S32 k_null = c(ZV_ERR_VDEC_NULL_PTR);
constexpr ZV_S32 k_illegal = c(ZV_ERR_VDEC_ILLEGAL_PARAM);
constexpr ZV_S32 k_not_support = c(ZV_ERR_VDEC_NOT_SUPPORT);
constexpr ZV_S32 k_not_perm = c(ZV_ERR_VDEC_NOT_PERM);
constexpr ZV_S32 k_unexist = c(ZV_ERR_VDEC_UNEXIST);

ZV_VDEC_GRP_ATTR_T grp_attr(ZV_PAYLOAD_TYPE_E codec) {
    ZV_VDEC_GRP_ATTR_T a;
    std::memset(&a, 0, sizeof(a));
    a.enCodecType = codec;
    a.enInputMode = ZV_VDEC_INPUT_MODE_FRAME;  // frame
    a.u32MaxPicWidth = 640;
    a.u32MaxPicHeight = 480;
    a.u32StreamBufSize = 1 << 16;
    a.u32RefNum = 2;
    return a;
}

ZV_VDEC_CHN_ATTR_T chn_attr() {
    ZV_VDEC_CHN_ATTR_T a;
    std::memset(&a, 0, sizeof(a));
    a.u32PicWidth = 640;
    a.u32PicHeight = 480;
    a.u32OutputFifoDepth = 2;
    a.u32FrameBufCnt = 4;
    a.enImgFormat = ZV_FORMAT_YUV420_SEMIPLANAR;
    return a;
}

// A user picture for channel 0 that passes every check.
ZV_VDEC_USRPIC_T good_pic() {
    ZV_VDEC_USRPIC_T u;
    std::memset(&u, 0, sizeof(u));
    ZV_VIDEO_FRAME_INFO_T& f = u.stFrmInfo[0];
    f.bEndOfStream = ZV_TRUE;
    f.stVFrame.u32BlkId[0] = 0x5E000100;
    f.stVFrame.u32FrameSize = 640 * 480 * 3 / 2;
    f.stVFrame.u32Width = 640;
    f.stVFrame.u32Height = 480;
    f.stVFrame.u64VirAddr[0] = 0x1000;
    f.stVFrame.u32PicStride[0] = 640;
    f.stVFrame.enImgFormat = ZV_FORMAT_YUV420_SEMIPLANAR;
    u.bEnable[0] = ZV_TRUE;
    return u;
}

class vdec_grp_param_card : public card_suite {
protected:
    static void SetUpTestSuite() {
        options opts;
        opts.files = {{"modules.conf", zv::test::test_modules_conf()}};
        start_platform(opts);
    }
    static int on_vdec_card(std::function<int()> fn) {
        return on_card([fn] {
            if (ZV_SYS_Init() != 0 || ZV_VDEC_Init(nullptr) != 0) return 200;
            const int rc = fn();
            if (rc == 0 && ZV_VDEC_Deinit() != 0) return 202;
            ZV_SYS_Deinit();
            return rc;
        });
    }
};

TEST_F(vdec_grp_param_card, user_picture_checks_and_states) {
    EXPECT_EQ(on_vdec_card([] {
                  const ZV_VDEC_GRP_ATTR_T g = grp_attr(PT_MJPEG);
                  CARD_CHECK_EQ(ZV_VDEC_CreateGrp(0, &g), 0);
                  const ZV_VDEC_CHN_ATTR_T a = chn_attr();
                  CARD_CHECK_EQ(ZV_VDEC_SetChnAttr(0, 0, &a), 0);
                  const ZV_VDEC_USRPIC_T good = good_pic();
                  CARD_CHECK_EQ(ZV_VDEC_SetUserPic(0, nullptr), k_null);
                  // A new group takes a picture at once, a second one only after a disable;
                  // enabling needs a stopped group.
                  CARD_CHECK_EQ(ZV_VDEC_SetUserPic(0, &good), 0);
                  CARD_CHECK_EQ(ZV_VDEC_SetUserPic(0, &good), k_not_perm);
                  CARD_CHECK_EQ(ZV_VDEC_EnableUserPic(0), k_not_perm);
                  CARD_CHECK_EQ(ZV_VDEC_DisableUserPic(0), 0);
                  CARD_CHECK_EQ(ZV_VDEC_DisableUserPic(0), 0);  // already cleared
                  struct row {
                      std::function<void(ZV_VDEC_USRPIC_T&)> spoil;
                      ZV_S32 result;
                  };
                  const row rows[] = {
                      {[](ZV_VDEC_USRPIC_T& u) { u.stFrmInfo[0].bEndOfStream = ZV_FALSE; }, k_illegal},
                      {[](ZV_VDEC_USRPIC_T& u) { u.stFrmInfo[0].stVFrame.u32BlkId[0] = 0; }, k_illegal},
                      {[](ZV_VDEC_USRPIC_T& u) { u.stFrmInfo[0].stVFrame.u32FrameSize = 0; }, k_illegal},
                      {[](ZV_VDEC_USRPIC_T& u) { u.stFrmInfo[0].stVFrame.u32Height = 0; }, k_illegal},
                      {[](ZV_VDEC_USRPIC_T& u) { u.stFrmInfo[0].stVFrame.u64VirAddr[0] = 0; }, k_illegal},
                      {[](ZV_VDEC_USRPIC_T& u) { u.stFrmInfo[0].stVFrame.u32PicStride[0] = 0; }, k_illegal},
                      {[](ZV_VDEC_USRPIC_T& u) { u.stFrmInfo[0].stVFrame.enImgFormat = ZV_FORMAT_YUV400; }, k_not_support},
                      {[](ZV_VDEC_USRPIC_T& u) { u.stFrmInfo[0].stVFrame.enImgFormat = ZV_FORMAT_YUV420_SEMIPLANAR_VU; }, k_illegal},
                      {[](ZV_VDEC_USRPIC_T& u) {
                           u.stFrmInfo[0].stVFrame.stCompressInfo.enCompressMode = ZV_COMPRESS_MODE_LOSSLESS;
                       },
                       k_not_support},
                      {[](ZV_VDEC_USRPIC_T& u) { u.bEnable[0] = ZV_FALSE, u.stFrmInfo[0].bEndOfStream = ZV_FALSE; }, 0},
                  };
                  for (const row& r : rows) {
                      ZV_VDEC_USRPIC_T u = good;
                      r.spoil(u);
                      CARD_CHECK_EQ(ZV_VDEC_SetUserPic(0, &u), r.result);
                      if (r.result == 0) CARD_CHECK_EQ(ZV_VDEC_DisableUserPic(0), 0);
                  }
                  CARD_CHECK_EQ(ZV_VDEC_SetUserPic(0, &good), 0);
                  CARD_CHECK_EQ(ZV_VDEC_SetUserPic(0, &good), k_not_perm);  // set: disable first
                  CARD_CHECK_EQ(ZV_VDEC_EnableChn(0, 0), 0);
                  CARD_CHECK_EQ(ZV_VDEC_StartRecvStream(0, nullptr), 0);
                  CARD_CHECK_EQ(ZV_VDEC_EnableUserPic(0), k_not_perm);  // started
                  CARD_CHECK_EQ(ZV_VDEC_StopRecvStream(0), 0);
                  CARD_CHECK_EQ(ZV_VDEC_DisableChn(0, 0), 0);
                  CARD_CHECK_EQ(ZV_VDEC_EnableUserPic(0), k_illegal);  // its channel is off
                  CARD_CHECK_EQ(ZV_VDEC_EnableChn(0, 0), 0);
                  // No codec instance in this library to take the picture.
                  CARD_CHECK_EQ(ZV_VDEC_EnableUserPic(0), k_not_support);
                  CARD_CHECK_EQ(ZV_VDEC_DisableUserPic(0), 0);
                  CARD_CHECK_EQ(ZV_VDEC_EnableUserPic(0), k_unexist);  // nothing set
                  CARD_CHECK_EQ(ZV_VDEC_DestroyGrp(0), 0);
                  CARD_CHECK_EQ(ZV_VDEC_DisableUserPic(0), k_not_perm);  // gone
                  return 0;
              }),
              0);
}

TEST_F(vdec_grp_param_card, group_parameters_are_kept_only_when_taken) {
    EXPECT_EQ(on_vdec_card([] {
                  const ZV_VDEC_GRP_ATTR_T g = grp_attr(PT_H264);
                  CARD_CHECK_EQ(ZV_VDEC_CreateGrp(0, &g), 0);
                  ZV_VDEC_GRP_PARAM_T p;
                  CARD_CHECK_EQ(ZV_VDEC_GetGrpParam(0, nullptr), k_null);
                  CARD_CHECK_EQ(ZV_VDEC_SetGrpParam(0, nullptr), k_null);
                  CARD_CHECK_EQ(ZV_VDEC_GetGrpParam(0, &p), 0);
                  CARD_CHECK_EQ(p.stVdecVideoParam.enOutputOrder, 0);
                  CARD_CHECK_EQ(p.f32SrcFrmRate, 0.0f);
                  struct row {
                      int order, mode;
                      ZV_S32 result;
                  };
                  // a refused record leaves the last one taken
                  row kept{0, 0, 0};
                  ZV_F32 kept_rate = 0;
                  ZV_F32 rate = 20;
                  for (const row& r : {row{1, 2, 0}, row{2, 4, 0}, row{3, 0, k_illegal}, row{0, 5, k_illegal}, row{0, 3, 0}}) {
                      rate += 1;
                      ZV_VDEC_GRP_PARAM_T in{{static_cast<ZV_VDEC_OUTPUT_ORDER_E>(r.order), static_cast<ZV_VDEC_MODE_E>(r.mode)}, rate};
                      CARD_CHECK_EQ(ZV_VDEC_SetGrpParam(0, &in), r.result);
                      if (r.result == 0) {
                          kept = r;
                          kept_rate = rate;
                      }
                      CARD_CHECK_EQ(ZV_VDEC_GetGrpParam(0, &p), 0);
                      CARD_CHECK_EQ(static_cast<int>(p.stVdecVideoParam.enOutputOrder), kept.order);
                      CARD_CHECK_EQ(static_cast<int>(p.stVdecVideoParam.enVdecMode), kept.mode);
                      CARD_CHECK_EQ(p.f32SrcFrmRate, kept_rate);
                  }
                  CARD_CHECK_EQ(ZV_VDEC_EnableChn(0, 0), 0);
                  CARD_CHECK_EQ(ZV_VDEC_StartRecvStream(0, nullptr), 0);
                  const ZV_VDEC_GRP_PARAM_T in{{static_cast<ZV_VDEC_OUTPUT_ORDER_E>(0), static_cast<ZV_VDEC_MODE_E>(0)}, 30.0f};
                  CARD_CHECK_EQ(ZV_VDEC_SetGrpParam(0, &in), k_not_perm);  // receiving
                  CARD_CHECK_EQ(ZV_VDEC_GetGrpParam(0, &p), 0);
                  CARD_CHECK_EQ(p.f32SrcFrmRate, kept_rate);
                  CARD_CHECK_EQ(ZV_VDEC_StopRecvStream(0), 0);
                  CARD_CHECK_EQ(ZV_VDEC_DestroyGrp(0), 0);
                  CARD_CHECK_EQ(ZV_VDEC_GetGrpParam(0, &p), k_unexist);
                  return 0;
              }),
              0);
}

// One-frame decode and header extraction refuse bad requests before any decoding; without a
// codec adapter's parser the extraction is not supported. VUI and user data need a receiving group.
TEST_F(vdec_grp_param_card, one_frame_header_vui_and_user_data_calls) {
    EXPECT_EQ(on_vdec_card([] {
                  static ZV_U8 bytes[256];
                  ZV_VDEC_DEC_ONE_FRM_T good;
                  std::memset(&good, 0, sizeof(good));
                  good.stStream.pu8Addr = bytes;
                  good.stStream.u64PhyAddr = 0x1000;
                  good.stStream.u32StreamPackLen = sizeof(bytes);
                  good.stFrame.u64PhyAddr[0] = good.stFrame.u64PhyAddr[1] = 0x2000;
                  good.stFrame.u64VirAddr[0] = good.stFrame.u64VirAddr[1] = 0x3000;
                  good.enImgFormat = ZV_FORMAT_YUV420_SEMIPLANAR;
                  good.enOutputMode = ZV_VDEC_OUTPUT_CROP;
                  good.stFrame.s16CropWidth = good.stFrame.s16CropHeight = 48;
                  CARD_CHECK_EQ(ZV_VDEC_JpegDecodeOneFrame(nullptr), k_null);
                  struct row {
                      std::function<void(ZV_VDEC_DEC_ONE_FRM_T&)> spoil;
                      ZV_S32 result;
                  };
                  const row rows[] = {
                      {[](ZV_VDEC_DEC_ONE_FRM_T& p) { p.stStream.u64PhyAddr = 0; }, k_illegal},
                      {[](ZV_VDEC_DEC_ONE_FRM_T& p) { p.stStream.pu8Addr = nullptr; }, k_illegal},
                      {[](ZV_VDEC_DEC_ONE_FRM_T& p) { p.stStream.u32StreamPackLen = 0; }, k_illegal},
                      {[](ZV_VDEC_DEC_ONE_FRM_T& p) { p.stFrame.u64PhyAddr[1] = 0; }, k_illegal},
                      {[](ZV_VDEC_DEC_ONE_FRM_T& p) { p.stFrame.u64VirAddr[0] = 0; }, k_illegal},
                      {[](ZV_VDEC_DEC_ONE_FRM_T& p) { p.enOutputMode = ZV_VDEC_OUTPUT_SCALE; }, k_not_support},
                      {[](ZV_VDEC_DEC_ONE_FRM_T& p) { p.enImgFormat = ZV_FORMAT_YUV420_PLANAR; }, k_not_support},
                      {[](ZV_VDEC_DEC_ONE_FRM_T& p) { p.stFrame.s16CropX = -2; }, k_illegal},
                      {[](ZV_VDEC_DEC_ONE_FRM_T& p) { p.stFrame.s16CropWidth = 46; }, k_illegal},
                      {[](ZV_VDEC_DEC_ONE_FRM_T& p) { p.stFrame.s16CropY = 3; }, k_illegal},
                  };
                  for (const row& r : rows) {
                      ZV_VDEC_DEC_ONE_FRM_T p = good;
                      r.spoil(p);
                      CARD_CHECK_EQ(ZV_VDEC_JpegDecodeOneFrame(&p), r.result);
                  }
                  ZV_VDEC_STREAM_T s;
                  std::memset(&s, 0, sizeof(s));
                  s.pu8Addr = bytes;
                  s.u32StreamPackLen = sizeof(bytes);
                  ZV_VDEC_BITSTREAM_INFO_T info;
                  CARD_CHECK_EQ(ZV_VDEC_ExtractStreamHeaderInfo(&s, PT_MJPEG, &info), k_not_support);
                  CARD_CHECK_EQ(ZV_VDEC_ExtractStreamHeaderInfo(&s, PT_H264, nullptr), k_null);
                  CARD_CHECK_EQ(ZV_VDEC_ExtractStreamHeaderInfo(nullptr, PT_H265, &info), k_null);
                  ZV_VDEC_STREAM_T empty = s;
                  empty.u32StreamPackLen = 0;
                  CARD_CHECK_EQ(ZV_VDEC_ExtractStreamHeaderInfo(&empty, PT_H265, &info), k_illegal);
                  // the HEVC core finds no start code in the zero bytes
                  CARD_CHECK_EQ(ZV_VDEC_ExtractStreamHeaderInfo(&s, PT_H265, &info), c(ZV_ERR_VDEC_STRM_ERROR));
                  // VUI and user data.
                  const ZV_VDEC_GRP_ATTR_T j = grp_attr(PT_MJPEG);
                  CARD_CHECK_EQ(ZV_VDEC_CreateGrp(0, &j), 0);
                  ZV_VDEC_USERDATA_T ud;
                  ZV_VDEC_VUI_PARAM_T vui;
                  CARD_CHECK_EQ(ZV_VDEC_GetUserData(0, &ud), k_not_perm);  // not receiving
                  CARD_CHECK_EQ(ZV_VDEC_GetUserData(0, nullptr), k_null);
                  CARD_CHECK_EQ(ZV_VDEC_EnableChn(0, 0), 0);
                  CARD_CHECK_EQ(ZV_VDEC_StartRecvStream(0, nullptr), 0);
                  CARD_CHECK_EQ(ZV_VDEC_GetVuiParam(0, &vui), k_not_support);  // JPEG
                  std::memset(&ud, 0xA5, sizeof(ud));
                  CARD_CHECK_EQ(ZV_VDEC_GetUserData(0, &ud), 0);
                  CARD_CHECK_EQ(ud.u32BufSize, 65533u);
                  CARD_CHECK(ud.pu8Addr != nullptr && ud.u64PhyAddr != 0);
                  CARD_CHECK_EQ(ud.bValid, ZV_FALSE);
                  CARD_CHECK_EQ(ud.u32Len, 0u);
                  CARD_CHECK_EQ(ZV_VDEC_ReleaseUserData(0, &ud), 0);
                  CARD_CHECK_EQ(ZV_VDEC_StopRecvStream(0), 0);
                  CARD_CHECK_EQ(ZV_VDEC_DestroyGrp(0), 0);
                  const ZV_VDEC_GRP_ATTR_T v = grp_attr(PT_H264);
                  CARD_CHECK_EQ(ZV_VDEC_CreateGrp(1, &v), 0);
                  CARD_CHECK_EQ(ZV_VDEC_EnableChn(1, 0), 0);
                  CARD_CHECK_EQ(ZV_VDEC_StartRecvStream(1, nullptr), 0);
                  CARD_CHECK_EQ(ZV_VDEC_GetVuiParam(1, &vui), c(ZV_ERR_VDEC_QUEUE_EMPTY));
                  CARD_CHECK_EQ(ZV_VDEC_GetUserData(1, &ud), 0);
                  CARD_CHECK_EQ(ud.u32BufSize, 40960u);
                  CARD_CHECK_EQ(ZV_VDEC_StopRecvStream(1), 0);
                  CARD_CHECK_EQ(ZV_VDEC_DestroyGrp(1), 0);
                  return 0;
              }),
              0);
}

}  // namespace
