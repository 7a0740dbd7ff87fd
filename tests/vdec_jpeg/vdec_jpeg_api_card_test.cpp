// A JPEG group end to end through the decoder API in a card process: group, channel and
// reception set up, frame-mode packets sent, each picture got from channel 0 with the reference
// decoder's pixels and its pool block's metadata, released and returned to the codec (two frame
// blocks carry more pictures than that), then one end-of-stream frame; the same with the module
// set up for multi-core decoding; the same for pictures coded one component per scan.
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "card_check.hpp"
#include "jpeg_dec.h"
#include "jpeg_dec_internal.h"
#include "quil_test_media.hpp"
#include "vcdec.h"
#include "vdec_card_suite.hpp"
#include "vdec_codes.h"
#include "vdec_grp_obj.h"
#include "vdec_module.h"
#include "zv_sys_api.h"

#include "vdec_grp_calls.h"

extern "C" ZV_S32 ZV_VDEC_QueryStatus(ZV_S32 VdGrp, ZV_VDEC_GRP_STATUS_IN_T* pstGrpStatus);

namespace {

namespace media = quil::test::media;
using zv::test::vdec_card_suite;
using bytes = std::vector<uint8_t>;

constexpr ZV_S32 k_playback = 1;
constexpr ZV_U32 k_w = 96, k_h = 64;

ZV_VDEC_GRP_ENG_T* grp(ZV_S32 g) { return ZV_VdecGrpEng(_zv_vdec_gstdec_get()->pGrpObj[g]); }

// Waits (bounded, for a hung case) until `cond` holds.
bool until(const std::function<bool()>& cond) {
    for (int i = 0; i < 100000; ++i) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return cond();
}

ZV_S32 send(const bytes* b, ZV_U64 pts) {
    ZV_VDEC_INPUT_STREAM_T s;
    std::memset(&s, 0, sizeof(s));
    s.u64PTS = pts;
    s.u64PrivateData = pts ^ 0x5A5A;
    s.pu8Addr = b ? const_cast<ZV_U8*>(b->data()) : nullptr;
    s.u32StreamPackLen = b ? static_cast<ZV_U32>(b->size()) : 0;
    s.bEndOfFrame = ZV_TRUE;
    s.bEndOfStream = b ? ZV_FALSE : ZV_TRUE;
    return ZV_VDEC_SendStream(0, &s, 5000);
}

// The NV12 frame's planes hold `want`'s pixels from their first row and column on.
int frame_holds(const ZV_VIDEO_FRAME_T& v, const media::picture& want) {
    CARD_CHECK(v.u64PhyAddr[1] > v.u64PhyAddr[0]);
    const ZV_U32 span = static_cast<ZV_U32>(v.u64PhyAddr[1] - v.u64PhyAddr[0]) + v.u32PicStride[1] * v.u32Height / 2;
    CARD_CHECK(v.u32FrameSize >= span);
    auto* luma = static_cast<const uint8_t*>(ZV_SYS_Mmap(v.u64PhyAddr[0], span));
    CARD_CHECK(luma);
    const uint8_t* chroma = luma + (v.u64PhyAddr[1] - v.u64PhyAddr[0]);
    int bad = 0;
    for (int y = 0; y < want.height; ++y)
        bad += std::memcmp(luma + static_cast<size_t>(y) * v.u32PicStride[0], &want.p8[0][static_cast<size_t>(y) * want.width],
                           static_cast<size_t>(want.width)) != 0;
    for (int k = 1; k < 3; ++k)
        for (int y = 0; y < want.plane_height(k); ++y)
            for (int x = 0; x < want.plane_width(k); ++x)
                bad += chroma[static_cast<size_t>(y) * v.u32PicStride[1] + 2 * x + k - 1] !=
                       want.p8[k][static_cast<size_t>(y) * want.plane_width(k) + x];
    CARD_CHECK_EQ(ZV_SYS_Munmap(const_cast<uint8_t*>(luma), span), 0);
    CARD_CHECK_EQ(bad, 0);
    return 0;
}

// The frame holds `want`'s pixels (NV12), and its block's metadata the frame and the display mode.
int check_frame(const ZV_VIDEO_FRAME_INFO_T& f, const media::picture& want) {
    const ZV_VIDEO_FRAME_T& v = f.stVFrame;
    CARD_CHECK_EQ(v.u32Width, k_w);
    CARD_CHECK_EQ(v.u32Height, k_h);
    CARD_CHECK_EQ(static_cast<int>(v.enImgFormat), 3);
    CARD_CHECK_EQ(v.u32PicStride[2], v.u32PicStride[1]);
    CARD_CHECK_EQ((v.u32BlkId[0] >> 24), 0x5Eu);
    if (const int rc = frame_holds(v, want)) return rc;
    const auto* meta = static_cast<const uint8_t*>(ZV_POOL_GetMetaVirAddr(v.u32BlkId[0]));
    CARD_CHECK(meta);
    CARD_CHECK(std::memcmp(meta, &f, sizeof(f)) == 0);
    ZV_U32 mode = 0;
    std::memcpy(&mode, meta + 2760, sizeof(mode));
    CARD_CHECK_EQ(mode, static_cast<ZV_U32>(k_playback));
    for (size_t i = sizeof(f); i < 6216; ++i)
        if (i < 2760 || i >= 2764) CARD_CHECK_EQ(meta[i], 0);
    return 0;
}

// The JPEG instance's own output planes hold `want`'s luma, rows of the output width (a core
// that writes its output directly; the caller gave no picture buffers).
int own_planes_hold(const media::picture& want) {
    const auto* w = static_cast<const VCDecDecoderWrapper*>(grp(0)->stDecInst.pDecInst);
    const auto* dec = static_cast<const JpegDecContainer*>(w->inst);
    CARD_CHECK_EQ(dec->hwf.dec_direct_output, 1u);
    const auto* luma = static_cast<const uint8_t*>(dec->dec_out[0].virtual_address);
    CARD_CHECK(luma);
    CARD_CHECK(dec->dec_out[0].size >= k_w * k_h);
    CARD_CHECK(dec->dec_out[1].size >= k_w * k_h / 2);
    for (int y = 0; y < want.height; ++y)
        CARD_CHECK(std::memcmp(luma + static_cast<size_t>(y) * k_w, &want.p8[0][static_cast<size_t>(y) * want.width],
                               static_cast<size_t>(want.width)) == 0);
    return 0;
}

// A frame-input group of pictures up to max x max, with the channel's private pool.
ZV_VDEC_GRP_ATTR_IN_T group_attr(ZV_PAYLOAD_TYPE_E codec, ZV_U32 max, ZV_U32 stream_buf) {
    ZV_VDEC_GRP_ATTR_IN_T a;
    std::memset(&a, 0, sizeof(a));
    a.enCodecType = codec;
    a.enInputMode = ZV_VDEC_INPUT_MODE_FRAME;
    a.u32MaxPicWidth = a.u32MaxPicHeight = max;
    a.u32StreamBufSize = stream_buf;
    a.u32RefNum = 2;
    a.bSdkAutoFramePool = ZV_TRUE;
    return a;
}

// NV12 frames of w x h (0 x 0: the picture's size) in two frame blocks of `block` bytes.
ZV_VDEC_CHN_ATTR_IN_T channel_attr(ZV_U32 w, ZV_U32 h, ZV_U32 block) {
    ZV_VDEC_CHN_ATTR_IN_T ch;
    std::memset(&ch, 0, sizeof(ch));
    ch.u32PicWidth = w;
    ch.u32PicHeight = h;
    ch.u32OutputFifoDepth = 2;
    ch.u32FrameBufCnt = 2;
    ch.u32FrameBufSize = block;
    ch.enImgFormat = 3;
    return ch;
}

// With `multi_core` the module is set up for multi-core decoding: the group's stream input
// fetches packets ahead of their release and the JPEG instance runs pictures on both cores.
// With `own_planes` the core writes its output directly: the decoder's own planes hold each
// picture too.
int decode_in_card(const std::vector<bytes>& pkts, const std::vector<media::picture>& refs, bool multi_core,
                   bool own_planes = false) {
    ZV_VDEC_MOD_ATTR_IN_T mod;
    std::memset(&mod, 0, sizeof(mod));
    mod.u32MaxGroupCount = ZV_VDEC_GRP_DEFAULT_NUM;
    mod.enDecModule = ZV_ENABLE_BOTH_VDEC_JDEC;
    mod.bVdecMc = 1;
    if (ZV_SYS_Init() != 0 || ZV_VDEC_Init(multi_core ? &mod : nullptr) != 0) return 200;
    const ZV_VDEC_GRP_ATTR_IN_T a = group_attr(PT_MJPEG, 640, 64 * 1024);
    const ZV_VDEC_CHN_ATTR_IN_T ch = channel_attr(k_w, k_h, k_w * k_h * 2);
    CARD_CHECK_EQ(ZV_VDEC_CreateGrp(0, &a), 0);
    CARD_CHECK(grp(0)->stDecInst.pDecInst != nullptr);
    CARD_CHECK_EQ(grp(0)->stInputD.bMultiCore, multi_core ? 1u : 0u);
    const auto* w = static_cast<const VCDecDecoderWrapper*>(grp(0)->stDecInst.pDecInst);
    CARD_CHECK_EQ(JpegDecMultiCore(static_cast<const JpegDecContainer*>(w->inst)), multi_core ? 1u : 0u);
    CARD_CHECK_EQ(ZV_VDEC_SetChnAttr(0, 0, &ch), 0);
    CARD_CHECK_EQ(ZV_VDEC_EnableChn(0, 0), 0);
    CARD_CHECK_EQ(ZV_VDEC_SetDisplayMode(0, k_playback), 0);
    CARD_CHECK_EQ(ZV_VDEC_StartRecvStream(0, nullptr), 0);
    // Twice the pictures of the two frame blocks: each later one needs an earlier one returned.
    for (size_t round = 0; round < 2; ++round) {
        for (size_t i = 0; i < pkts.size(); ++i) {
            const ZV_U64 pts = 1000 * (round + 1) + i;
            CARD_CHECK_EQ(send(&pkts[i], pts), 0);
            ZV_VIDEO_FRAME_INFO_T f;
            CARD_CHECK_EQ(ZV_VDEC_GetChnFrame(0, 0, &f, 10000), 0);
            CARD_CHECK_EQ(f.stVFrame.u64PTS, pts);
            CARD_CHECK_EQ(f.stVFrame.u64PrivateData, pts ^ 0x5A5A);
            CARD_CHECK_EQ(f.bEndOfStream, ZV_FALSE);
            if (const int rc = check_frame(f, refs[i])) return rc;
            if (own_planes)
                if (const int rc = own_planes_hold(refs[i])) return rc;
            CARD_CHECK_EQ(ZV_VDEC_ReleaseChnFrame(0, 0, &f), 0);
            const ZV_U64 returned = round * pkts.size() + i + 1;
            CARD_CHECK(until([returned] { return grp(0)->astChn[0].u64PpConsumedNum >= returned; }));
        }
    }
    CARD_CHECK_EQ(send(nullptr, 0), 0);
    ZV_VIDEO_FRAME_INFO_T f;
    CARD_CHECK_EQ(ZV_VDEC_GetChnFrame(0, 0, &f, 10000), static_cast<ZV_S32>(ZV_ERR_VDEC_FLOW_END));
    CARD_CHECK_EQ(f.bEndOfStream, ZV_TRUE);
    CARD_CHECK_EQ(f.stVFrame.u32BlkId[0], 0u);
    CARD_CHECK_EQ(ZV_VDEC_StopRecvStream(0), 0);
    CARD_CHECK_EQ(ZV_VDEC_DestroyGrp(0), 0);
    CARD_CHECK_EQ(ZV_VDEC_Deinit(), 0);
    ZV_SYS_Deinit();
    return 0;
}

class vdec_jpeg_api_card : public vdec_card_suite {
protected:
    switch_list switches() const override { return {{"timeout_ms", "2000"}}; }
};

// Pictures 96 x 64, 4:2:0, of three qualities; `scans`: each coded one component per scan
// (three baseline scans), the last with a restart marker every MCU row.
void make_pictures(bool scans, std::vector<bytes>& pkts, std::vector<media::picture>& refs) {
    for (int i = 0; i < 3; ++i) {
        media::jpeg_options o;
        o.width = k_w;
        o.height = k_h;
        o.sub_x = o.sub_y = 2;
        o.index = i;
        o.quality = 60 + 10 * i;
        o.scan_per_component = scans;
        if (scans && i == 2) o.restart_rows = 1;
        const media::stream s = media::write_jpeg(o);
        ASSERT_TRUE(s.ok()) << s.error;
        pkts.push_back(s.bytes);
        std::string err;
        const std::vector<media::picture> r = media::reference_decode(media::codec::jpeg, pkts.back(), &err);
        ASSERT_EQ(r.size(), 1u) << err;
        refs.push_back(r[0]);
    }
}

TEST_F(vdec_jpeg_api_card, a_jpeg_group_decodes_from_send_to_release_and_end_of_stream) {
    std::vector<bytes> pkts;
    std::vector<media::picture> refs;
    make_pictures(false, pkts, refs);
    ASSERT_EQ(refs.size(), 3u);
    EXPECT_EQ(on_card([&] { return decode_in_card(pkts, refs, false); }), 0);
    EXPECT_EQ(on_card([&] { return decode_in_card(pkts, refs, true); }), 0);
}

// A core that writes its output directly (the feature record of the build says so): with no
// picture buffers of the caller's the decoder writes each picture into planes of its own as
// well as through the units into the group's frames.
TEST_F(vdec_jpeg_api_card, a_core_that_writes_its_output_directly_gets_the_decoders_own_planes) {
    std::vector<bytes> pkts;
    std::vector<media::picture> refs;
    make_pictures(false, pkts, refs);
    ASSERT_EQ(refs.size(), 3u);
    ASSERT_EQ(vdec_control("build_id", "0xFFFB"), "ok");
    EXPECT_EQ(on_card([&] { return decode_in_card(pkts, refs, false, true); }), 0);
    EXPECT_EQ(on_card([&] { return decode_in_card(pkts, refs, true, true); }), 0);
}

// A baseline picture coded in three scans of one component each decodes as its interleaved
// coding does: every scan runs on the core, the picture is handed out after the last.
TEST_F(vdec_jpeg_api_card, a_picture_of_one_scan_per_component_decodes_like_an_interleaved_one) {
    std::vector<bytes> pkts;
    std::vector<media::picture> refs;
    make_pictures(true, pkts, refs);
    ASSERT_EQ(refs.size(), 3u);
    EXPECT_EQ(on_card([&] { return decode_in_card(pkts, refs, false); }), 0);
    EXPECT_EQ(on_card([&] { return decode_in_card(pkts, refs, true); }), 0);
}

// A picture of an odd width or height comes out rounded up to even, as the core sizes its units
// (the frame's last column or row is the image's MCU padding); the picture itself is the
// reference's, and the group's status gives the picture's own size.
TEST_F(vdec_jpeg_api_card, an_odd_sized_picture_comes_out_rounded_up_to_even_with_its_own_size_in_the_status) {
    struct row {
        int w, h;
    };
    for (const row r : {row{95, 63}, row{641, 479}, row{640, 479}}) {
        SCOPED_TRACE(std::to_string(r.w) + "x" + std::to_string(r.h));
        media::jpeg_options o;
        o.width = r.w;
        o.height = r.h;
        o.sub_x = o.sub_y = 2;
        o.quality = 85;
        const media::stream s = media::write_jpeg(o);
        ASSERT_TRUE(s.ok()) << s.error;
        std::string err;
        const std::vector<media::picture> ref = media::reference_decode(media::codec::jpeg, s.bytes, &err);
        ASSERT_EQ(ref.size(), 1u) << err;
        const media::picture& want = ref[0];
        EXPECT_EQ(on_card([&] {
                      if (ZV_SYS_Init() != 0 || ZV_VDEC_Init(nullptr) != 0) return 200;
                      const ZV_VDEC_GRP_ATTR_IN_T a = group_attr(PT_JPEG, 1024, 512 * 1024);
                      const ZV_VDEC_CHN_ATTR_IN_T ch = channel_attr(0, 0, 1024 * 1024 * 2);  // the picture's size
                      CARD_CHECK_EQ(ZV_VDEC_CreateGrp(0, &a), 0);
                      CARD_CHECK_EQ(ZV_VDEC_SetChnAttr(0, 0, &ch), 0);
                      CARD_CHECK_EQ(ZV_VDEC_EnableChn(0, 0), 0);
                      CARD_CHECK_EQ(ZV_VDEC_StartRecvStream(0, nullptr), 0);
                      CARD_CHECK_EQ(send(&s.bytes, 7), 0);
                      ZV_VIDEO_FRAME_INFO_T f;
                      CARD_CHECK_EQ(ZV_VDEC_GetChnFrame(0, 0, &f, 10000), 0);
                      const ZV_VIDEO_FRAME_T& v = f.stVFrame;
                      CARD_CHECK_EQ(v.u32Width, static_cast<ZV_U32>((r.w + 1) & ~1));
                      CARD_CHECK_EQ(v.u32Height, static_cast<ZV_U32>((r.h + 1) & ~1));
                      if (const int rc = frame_holds(v, want)) return rc;
                      ZV_VDEC_GRP_STATUS_IN_T st;
                      CARD_CHECK_EQ(ZV_VDEC_QueryStatus(0, &st), 0);
                      CARD_CHECK_EQ(st.u32PicWidth, static_cast<ZV_U32>(r.w));
                      CARD_CHECK_EQ(st.u32PicHeight, static_cast<ZV_U32>(r.h));
                      CARD_CHECK_EQ(ZV_VDEC_ReleaseChnFrame(0, 0, &f), 0);
                      CARD_CHECK_EQ(ZV_VDEC_StopRecvStream(0), 0);
                      CARD_CHECK_EQ(ZV_VDEC_DestroyGrp(0), 0);
                      CARD_CHECK_EQ(ZV_VDEC_Deinit(), 0);
                      ZV_SYS_Deinit();
                      return 0;
                  }),
                  0);
    }
}

}  // namespace
