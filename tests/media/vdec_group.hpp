#pragma once

// A decoder group of the test process end to end: started with channel 0 giving NV12 pictures,
// fed a stream written at test time one access unit a packet, and its NV12 frames as planar
// pictures to compare with the reference decoder's.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "quil_test_media.hpp"
#include "quil_vdec_api.h"

namespace media_e2e {

// Creates and starts a group of `codec_type` (one access unit a packet, room for 640x640) whose
// channel 0 gives w x h NV12 pictures; `*g` is the group. Check with ASSERT_NO_FATAL_FAILURE.
inline void start_nv12_group(ZV_S32 codec_type, ZV_U32 ref_num, ZV_U32 w, ZV_U32 h, ZV_VDEC_GRP* g) {
    ZV_VDEC_GRP_ATTR_T a{};
    a.enCodecType = codec_type;
    a.enInputMode = 1;  // one access unit a packet
    a.u32MaxPicWidth = a.u32MaxPicHeight = 640;
    a.u32StreamBufSize = 1024 * 1024;
    a.u32RefNum = ref_num;
    a.bSdkAutoFramePool = ZV_TRUE;
    ZV_VDEC_CHN_ATTR_T c{};
    c.u32PicWidth = w;
    c.u32PicHeight = h;
    c.u32OutputFifoDepth = 8;
    c.u32FrameBufCnt = 12;
    c.u32FrameBufSize = w * h * 2;
    c.enImgFormat = static_cast<ZV_IMG_FORMAT_E>(3);  // NV12
    const ZV_VDEC_RECV_PIC_PARAM_T recv{-1};
    *g = -1;
    ASSERT_EQ(QUIL_VDEC_CreateGrpEx(g, &a), 0);
    EXPECT_EQ(QUIL_VDEC_SetChnAttr(*g, 0, &c), 0);
    EXPECT_EQ(QUIL_VDEC_EnableChn(*g, 0), 0);
    EXPECT_EQ(QUIL_VDEC_StartRecvStream(*g, &recv), 0);
}

// Sends every access unit of `s` to group `g`, one a packet, then the end of the stream. Check
// with ASSERT_NO_FATAL_FAILURE.
inline void send_units(ZV_VDEC_GRP g, const quil::test::media::stream& s) {
    for (size_t k = 0; k < s.units.size(); ++k) {
        ZV_VDEC_STREAM_T p{};
        p.u64PTS = k;
        p.pu8Addr = const_cast<ZV_U8*>(s.bytes.data() + s.units[k].offset);
        p.u32StreamPackLen = static_cast<ZV_U32>(s.units[k].size);
        p.bEndOfFrame = ZV_TRUE;
        ASSERT_EQ(QUIL_VDEC_SendStream(g, &p, 10000), 0) << "unit " << k;
    }
    ZV_VDEC_STREAM_T eos{};
    eos.bEndOfFrame = ZV_TRUE;
    eos.bEndOfStream = ZV_TRUE;
    ASSERT_EQ(QUIL_VDEC_SendStream(g, &eos, 10000), 0);
}

// A w x h NV12 picture as a planar 4:2:0 one: `luma` rows of `stride` bytes, `chroma` rows of
// `stride_c` bytes of interleaved Cb and Cr.
inline quil::test::media::picture planar(const uint8_t* luma, size_t stride, const uint8_t* chroma, size_t stride_c,
                                         ZV_U32 w, ZV_U32 h) {
    quil::test::media::picture p;
    p.width = static_cast<int>(w);
    p.height = static_cast<int>(h);
    for (ZV_U32 y = 0; y < h; ++y)
        p.p8[0].insert(p.p8[0].end(), luma + y * stride, luma + y * stride + w);
    for (ZV_U32 y = 0; y < h / 2; ++y)
        for (ZV_U32 x = 0; x < w / 2; ++x) {
            p.p8[1].push_back(chroma[y * stride_c + 2 * x]);
            p.p8[2].push_back(chroma[y * stride_c + 2 * x + 1]);
        }
    return p;
}

}  // namespace media_e2e
