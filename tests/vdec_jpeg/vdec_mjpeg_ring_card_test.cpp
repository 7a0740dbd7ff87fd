// An MJPEG clip many times the size of its group's stream buffer, in frame input and in stream
// input from a card process: every picture decodes to the reference decoder's pixels whatever its
// place in the ring, the pictures that would reach past the end of the ring included (a JPEG group
// stores each packet in one piece, for the JPEG core reads its input linearly; stream input cuts
// the bytes where an image begins and moves bytes held back to the ring's start when what follows
// does not fit after them).
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "card_check.hpp"
#include "quil_test_media.hpp"
#include "vdec_card_suite.hpp"
#include "vdec_codes.h"
#include "zv_sys_api.h"
#include "zv_vdec_api.h"

extern "C" void ZV_VdecLogSetTap(void (*tap)(ZV_S32 level, const ZV_CHAR* line));

namespace {

namespace media = quil::test::media;
using zv::test::vdec_card_suite;
using bytes = std::vector<uint8_t>;

constexpr ZV_PAYLOAD_TYPE_E PT_MJPEG = 1002;
constexpr ZV_S32 k_flow_end = static_cast<ZV_S32>(ZV_ERR_VDEC_FLOW_END);
constexpr int k_w = 320, k_h = 240;
constexpr ZV_U32 k_ring = 64 * 1024;
constexpr ZV_S32 k_wait = 30000;  // a bound for a hung decoder, not a pace

struct clip {
    std::vector<bytes> pkts;
    std::vector<media::picture> refs;
    size_t total = 0;
};

// libavcodec's MJPEG images of the moving pattern, each with its reference picture.
clip make_clip(int frames) {
    clip cl;
    const media::stream s = media::write_stream({media::codec::jpeg, k_w, k_h, frames, 0, 92});
    EXPECT_TRUE(s.ok()) << s.error;
    for (const media::access_unit& u : s.units) {
        bytes b(s.bytes.begin() + static_cast<long>(u.offset), s.bytes.begin() + static_cast<long>(u.offset + u.size));
        std::string err;
        const std::vector<media::picture> r = media::reference_decode(media::codec::jpeg, b, &err);
        EXPECT_EQ(r.size(), 1u) << err;
        cl.refs.push_back(r.empty() ? media::picture{} : r[0]);
        cl.total += b.size();
        cl.pkts.push_back(std::move(b));
    }
    return cl;
}

ZV_S32 send(const uint8_t* p, size_t n, bool end_of_frame, ZV_U64 pts) {
    ZV_VDEC_STREAM_T s;
    std::memset(&s, 0, sizeof(s));
    s.u64PTS = pts;
    s.pu8Addr = const_cast<ZV_U8*>(p);
    s.u32StreamPackLen = static_cast<ZV_U32>(n);
    s.bEndOfFrame = end_of_frame ? ZV_TRUE : ZV_FALSE;
    s.bEndOfStream = p ? ZV_FALSE : ZV_TRUE;
    return ZV_VDEC_SendStream(0, &s, k_wait);
}

// The NV12 frame holds `ref`'s pixels.
int check_pixels(const ZV_VIDEO_FRAME_T& v, const media::picture& ref) {
    CARD_CHECK_EQ(v.u32Width, static_cast<ZV_U32>(ref.width));
    CARD_CHECK_EQ(v.u32Height, static_cast<ZV_U32>(ref.height));
    CARD_CHECK(v.u64PhyAddr[1] > v.u64PhyAddr[0]);
    const ZV_U32 span = static_cast<ZV_U32>(v.u64PhyAddr[1] - v.u64PhyAddr[0]) + v.u32PicStride[1] * v.u32Height / 2;
    auto* luma = static_cast<const uint8_t*>(ZV_SYS_Mmap(v.u64PhyAddr[0], span));
    CARD_CHECK(luma);
    int bad = 0;
    for (int y = 0; y < ref.height; ++y)
        bad += std::memcmp(luma + static_cast<size_t>(y) * v.u32PicStride[0], &ref.p8[0][static_cast<size_t>(y) * ref.width],
                           static_cast<size_t>(ref.width)) != 0;
    const uint8_t* chroma = luma + (v.u64PhyAddr[1] - v.u64PhyAddr[0]);
    for (int k = 1; k < 3; ++k)
        for (int y = 0; y < ref.plane_height(k); ++y)
            for (int x = 0; x < ref.plane_width(k); ++x)
                bad += chroma[static_cast<size_t>(y) * v.u32PicStride[1] + 2 * x + k - 1] !=
                       ref.p8[k][static_cast<size_t>(y) * ref.plane_width(k) + x];
    CARD_CHECK_EQ(ZV_SYS_Munmap(const_cast<uint8_t*>(luma), span), 0);
    CARD_CHECK_EQ(bad, 0);
    return 0;
}

// Group 0 decodes the clip, one packet a picture (`piece` 0, frame input: each picture's PTS is
// checked) or in stream input as pieces of `piece` bytes cut anywhere; every picture is checked
// in order, then the end of stream.
int decode_clip(const clip& cl, size_t piece = 0) {
    ZV_VDEC_GRP_ATTR_T a;
    std::memset(&a, 0, sizeof(a));
    a.enCodecType = PT_MJPEG;
    a.enInputMode = piece ? 3 : 1;  // stream, frame
    a.u32MaxPicWidth = a.u32MaxPicHeight = 640;
    a.u32StreamBufSize = k_ring;
    a.u32RefNum = 2;
    a.bSdkAutoFramePool = ZV_TRUE;
    ZV_VDEC_CHN_ATTR_T ch;
    std::memset(&ch, 0, sizeof(ch));
    ch.u32PicWidth = k_w;
    ch.u32PicHeight = k_h;
    ch.enOutputMode = ZV_VDEC_OUTPUT_ORIGINAL;
    ch.u32OutputFifoDepth = 3;
    ch.u32FrameBufCnt = 4;
    ch.u32FrameBufSize = k_w * k_h * 2;
    ch.enImgFormat = static_cast<ZV_IMG_FORMAT_E>(3);  // NV12
    CARD_CHECK_EQ(ZV_VDEC_CreateGrp(0, &a), 0);
    CARD_CHECK_EQ(ZV_VDEC_SetChnAttr(0, 0, &ch), 0);
    CARD_CHECK_EQ(ZV_VDEC_EnableChn(0, 0), 0);
    CARD_CHECK_EQ(ZV_VDEC_SetDisplayMode(0, ZV_VDEC_DISPLAY_MODE_PLAYBACK), 0);
    CARD_CHECK_EQ(ZV_VDEC_StartRecvStream(0, nullptr), 0);
    std::atomic<int> failed{0};
    std::atomic<size_t> got{0};
    std::thread getter([&] {
        for (;;) {
            ZV_VIDEO_FRAME_INFO_T f;
            const ZV_S32 rc = ZV_VDEC_GetChnFrame(0, 0, &f, k_wait);
            if (rc == k_flow_end && f.bEndOfStream) return;
            const size_t i = got.fetch_add(1);
            if (rc != 0 || i >= cl.refs.size()) {
                std::fprintf(stderr, "picture %zu: 0x%x\n", i, static_cast<unsigned>(rc));
                failed = 1;
                return;
            }
            if (check_pixels(f.stVFrame, cl.refs[i]) != 0 || (piece == 0 && f.stVFrame.u64PTS != i)) {
                std::fprintf(stderr, "picture %zu of %zu differs (pts %llu)\n", i, cl.refs.size(),
                             static_cast<unsigned long long>(f.stVFrame.u64PTS));
                failed = 1;
            }
            if (ZV_VDEC_ReleaseChnFrame(0, 0, &f) != 0) failed = 1;
            if (failed) return;
        }
    });
    int rc = 0;
    if (piece == 0) {
        for (size_t i = 0; i < cl.pkts.size() && rc == 0; ++i) rc = send(cl.pkts[i].data(), cl.pkts[i].size(), true, i);
    } else {
        bytes all;
        for (const bytes& b : cl.pkts) all.insert(all.end(), b.begin(), b.end());
        for (size_t at = 0; at < all.size() && rc == 0; at += piece)
            rc = send(all.data() + at, std::min(piece, all.size() - at), false, at);
    }
    if (rc == 0) rc = send(nullptr, 0, true, 0);
    getter.join();
    CARD_CHECK_EQ(rc, 0);
    CARD_CHECK_EQ(failed.load(), 0);
    CARD_CHECK_EQ(got.load(), cl.refs.size());
    CARD_CHECK_EQ(ZV_VDEC_StopRecvStream(0), 0);
    CARD_CHECK_EQ(ZV_VDEC_DestroyGrp(0), 0);
    return 0;
}

class vdec_mjpeg_ring_card : public vdec_card_suite {
protected:
};

TEST_F(vdec_mjpeg_ring_card, every_picture_of_a_clip_longer_than_the_ring_equals_the_reference) {
    const clip cl = make_clip(40);
    ASSERT_EQ(cl.refs.size(), 40u);
    ASSERT_GT(cl.total, 4 * k_ring);  // the clip goes round the ring more than four times
    EXPECT_EQ(on_card([&] {
                  ZV_VdecLogSetTap([](ZV_S32 level, const ZV_CHAR* line) {
                      if (level <= 3) std::fprintf(stderr, "%s", line);
                  });
                  if (ZV_SYS_Init() != 0 || ZV_VDEC_Init(nullptr) != 0) return 200;
                  const int rc = decode_clip(cl);
                  if (rc == 0 && ZV_VDEC_Deinit() != 0) return 201;
                  ZV_SYS_Deinit();
                  return rc;
              }),
              0);
}

// Stream input: the clip's bytes in pieces of several sizes, each cutting images and markers
// anywhere (a piece may end inside a start-of-image marker, or hold a whole image and the start
// of the next), with the ring going round more than four times.
TEST_F(vdec_mjpeg_ring_card, a_clip_longer_than_the_ring_in_stream_input_equals_the_reference) {
    const clip cl = make_clip(40);
    ASSERT_EQ(cl.refs.size(), 40u);
    ASSERT_GT(cl.total, 4 * k_ring);
    for (const size_t piece : {size_t{16384}, size_t{3001}, size_t{40000}}) {
        EXPECT_EQ(on_card([&] {
                      ZV_VdecLogSetTap([](ZV_S32 level, const ZV_CHAR* line) {
                          if (level <= 3) std::fprintf(stderr, "%s", line);
                      });
                      if (ZV_SYS_Init() != 0 || ZV_VDEC_Init(nullptr) != 0) return 200;
                      const int rc = decode_clip(cl, piece);
                      if (rc == 0 && ZV_VDEC_Deinit() != 0) return 201;
                      ZV_SYS_Deinit();
                      return rc;
                  }),
                  0)
            << "pieces of " << piece << " bytes";
    }
}

}  // namespace
