// Sequences of other sizes than the group's through one decoder group from a card process, in
// frame input: a sequence larger than the group is refused and counted (s32StreamUnsprt), and
// costs only its own pictures (the next sequence that fits decodes, without a reset); a 1080p
// stream decodes in a group of 1080 lines; a picture with concealed macroblocks reaches the caller
// as a picture with its count. Every picture is checked against the reference decoder.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "card_check.hpp"
#include "quil_test_media.hpp"
#include "quil_test_media_hevc.hpp"
#include "vdec_module_suite.hpp"
#include "zv_sys_api.h"
#include "zv_vdec_api.h"

extern "C" void ZV_VdecLogSetTap(void (*tap)(ZV_S32 level, const ZV_CHAR* line));

namespace {

namespace media = quil::test::media;
using bytes = std::vector<uint8_t>;

constexpr ZV_PAYLOAD_TYPE_E PT_H264 = 96, PT_H265 = 265;
constexpr ZV_S32 c(unsigned v) { return static_cast<ZV_S32>(v); }
constexpr ZV_S32 k_wait = 60000;  // only ends a wedged group
constexpr ZV_VDEC_GRP k_grp = 5;

// One sequence of a stream: its packets (access units) and the reference decoder's pictures.
struct sequence {
    int width = 0, height = 0;
    bool fits = true;  // the group takes it
    std::vector<bytes> pkts;
    std::vector<uint32_t> sums;
};

sequence make_sequence(ZV_PAYLOAD_TYPE_E codec, int w, int h, int frames, bool fits) {
    media::stream s;
    media::codec ref = media::codec::h264;
    if (codec == PT_H265) {
        media::hevc_options o;
        o.width = w;
        o.height = h;
        o.frames = frames;
        s = media::write_hevc(o);
        ref = media::codec::hevc;
    } else {
        media::h264_options o;
        o.width = w;
        o.height = h;
        o.frames = frames;
        o.refs = 2;
        s = media::write_h264(o);
    }
    EXPECT_TRUE(s.ok()) << s.error;
    sequence q{w, h, fits, {}, {}};
    for (const media::access_unit& u : s.units)
        q.pkts.emplace_back(s.bytes.begin() + static_cast<long>(u.offset),
                            s.bytes.begin() + static_cast<long>(u.offset + u.size));
    for (const media::picture& p : media::reference_decode(ref, s.bytes)) q.sums.push_back(media::checksum(p));
    EXPECT_EQ(q.sums.size(), static_cast<size_t>(frames));
    return q;
}


// What a stream gave: each picture's checksum and concealed-macroblock count, the stream-error
// frames, the packets' answers, the end and the group's status after it.
struct outcome {
    std::vector<uint32_t> sums, err_mbs;
    int error_frames = 0;
    std::vector<ZV_S32> sent;
    ZV_S32 eos = 0, last = 0;
    ZV_VDEC_GRP_STATUS_T status{};
};

int start_group(ZV_PAYLOAD_TYPE_E codec, ZV_U32 max_w, ZV_U32 max_h) {
    ZV_VDEC_GRP_ATTR_T a;
    std::memset(&a, 0, sizeof(a));
    a.enCodecType = codec;
    a.enInputMode = ZV_VDEC_INPUT_MODE_FRAME;
    a.u32MaxPicWidth = max_w;
    a.u32MaxPicHeight = max_h;
    a.u32StreamBufSize = 1024 * 1024;
    a.u32RefNum = 2;
    a.bSdkAutoFramePool = ZV_TRUE;
    ZV_VDEC_CHN_ATTR_T ch;
    std::memset(&ch, 0, sizeof(ch));
    ch.enOutputMode = ZV_VDEC_OUTPUT_ORIGINAL;
    ch.enImgFormat = ZV_FORMAT_YUV420_SEMIPLANAR;
    ch.u32OutputFifoDepth = 3;
    ch.u32FrameBufCnt = 8;
    ch.u32FrameBufSize = ((max_w + 15) & ~15u) * ((max_h + 15) & ~15u) * 2;
    CARD_CHECK_EQ(ZV_VDEC_CreateGrp(k_grp, &a), 0);
    CARD_CHECK_EQ(ZV_VDEC_SetChnAttr(k_grp, 0, &ch), 0);
    CARD_CHECK_EQ(ZV_VDEC_EnableChn(k_grp, 0), 0);
    CARD_CHECK_EQ(ZV_VDEC_SetDisplayMode(k_grp, ZV_VDEC_DISPLAY_MODE_PLAYBACK), 0);
    CARD_CHECK_EQ(ZV_VDEC_StartRecvStream(k_grp, nullptr), 0);
    return 0;
}

ZV_S32 send(const bytes* b, ZV_U64 pts) {
    ZV_VDEC_STREAM_T s;
    std::memset(&s, 0, sizeof(s));
    s.u64PTS = pts;
    s.pu8Addr = b ? const_cast<ZV_U8*>(b->data()) : nullptr;
    s.u32StreamPackLen = b ? static_cast<ZV_U32>(b->size()) : 0;
    s.bEndOfFrame = ZV_TRUE;
    s.bEndOfStream = b ? ZV_FALSE : ZV_TRUE;
    return ZV_VDEC_SendStream(k_grp, &s, k_wait);
}

// Waits until the group has refused `n` sequences (s32StreamUnsprt); false at the bound, which
// only ends a wedged group.
bool refused_by_now(ZV_S32 n) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(k_wait);
    for (;;) {
        ZV_VDEC_GRP_STATUS_T st;
        std::memset(&st, 0, sizeof(st));
        if (ZV_VDEC_QueryStatus(k_grp, &st) == 0 && st.stVdecDecErr.s32StreamUnsprt >= n) return true;
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::yield();
    }
}

// The packets through the started group while a getter takes every frame up to the end of
// stream, then the group's status. `after` is called after each packet with its index (0 or a
// card check's failure ends the sending).
int run_stream(const std::vector<bytes>& pkts, outcome* out, const std::function<int(size_t)>& after = {}) {
    std::thread getter([out] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(k_wait);
        for (;;) {
            ZV_VIDEO_FRAME_INFO_T f;
            std::memset(&f, 0, sizeof(f));
            const ZV_S32 rc = ZV_VDEC_GetChnFrame(k_grp, 0, &f, 100);
            if (rc == c(ZV_ERR_VDEC_BUF_EMPTY) && std::chrono::steady_clock::now() < until) continue;
            if (rc == c(ZV_ERR_VDEC_STRM_ERROR)) {
                ++out->error_frames;
                if (f.stVFrame.u32BlkId[0] != 0) ZV_VDEC_ReleaseChnFrame(k_grp, 0, &f);
                continue;
            }
            if (rc != 0 || f.bEndOfStream) {
                out->last = rc != 0 ? rc : c(ZV_ERR_VDEC_FLOW_END);
                return;
            }
            out->sums.push_back(zv::test::nv12_frame_sum(f.stVFrame));
            out->err_mbs.push_back(ZV_VDEC_FRAME_ERR_MBS(f.stVFrame.u32FrameFlag));
            ZV_VDEC_ReleaseChnFrame(k_grp, 0, &f);
        }
    });
    int failed = 0;
    for (size_t i = 0; i < pkts.size() && failed == 0; ++i) {
        out->sent.push_back(send(&pkts[i], 1000 + i));
        if (after) failed = after(i);
    }
    out->eos = send(nullptr, 0);
    getter.join();
    CARD_CHECK_EQ(failed, 0);
    CARD_CHECK_EQ(ZV_VDEC_QueryStatus(k_grp, &out->status), 0);
    return 0;
}

int end_group() {
    CARD_CHECK_EQ(ZV_VDEC_StopRecvStream(k_grp), 0);
    CARD_CHECK_EQ(ZV_VDEC_DestroyGrp(k_grp), 0);
    return 0;
}

class vdec_sizes_card : public zv::test::vdec_module_card_suite {};

// Streams of sequences of several sizes, one after the other in one group of 256 x 256 and without
// a reset: the group refuses each sequence wider or taller than itself, whatever its area (its
// packets are taken, or refused with ZV_ERR_VDEC_NOT_SUPPORT, and each gives at most a
// stream-error frame), counts it in s32StreamUnsprt, and decodes every picture of the sequences
// that fit, exact. (The group once refused every packet after a 1080p unit, a valid 192 x 144
// sequence with its own headers included, until a reset; HEVC waited for frame buffers of the
// refused size for good; a taller sequence of a smaller area was decoded, its rows written past
// the frame buffers sized for the group, over other groups' memory.)
TEST_F(vdec_sizes_card, a_sequence_larger_than_the_group_costs_only_its_own_pictures) {
    struct row {
        const char* what;
        ZV_PAYLOAD_TYPE_E codec;
        std::vector<sequence> seqs;
    };
    auto small = [](ZV_PAYLOAD_TYPE_E k, int frames) { return make_sequence(k, 192, 144, frames, true); };
    auto large = [](ZV_PAYLOAD_TYPE_E k) { return make_sequence(k, 1920, 1080, 1, false); };
    const row rows[] = {
        {"H.264, 144 x 432 between", PT_H264, {small(PT_H264, 4), make_sequence(PT_H264, 144, 432, 1, false), small(PT_H264, 4)}},
        {"HEVC, 160 x 400 between", PT_H265, {small(PT_H265, 4), make_sequence(PT_H265, 160, 400, 1, false), small(PT_H265, 4)}},
        {"H.264, 1080p first", PT_H264, {large(PT_H264), small(PT_H264, 6)}},
        {"H.264, 1080p between", PT_H264, {small(PT_H264, 4), large(PT_H264), small(PT_H264, 4)}},
        {"HEVC, 1080p first", PT_H265, {large(PT_H265), small(PT_H265, 6)}},
        {"HEVC, 1080p between", PT_H265, {small(PT_H265, 4), large(PT_H265), small(PT_H265, 4)}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(on_vdec_card([&r] {
                      if (const int rc = start_group(r.codec, 256, 256)) return rc;
                      std::vector<bytes> pkts;
                      std::vector<uint32_t> want;
                      int refused = 0;
                      for (const sequence& q : r.seqs) {
                          pkts.insert(pkts.end(), q.pkts.begin(), q.pkts.end());
                          if (q.fits) want.insert(want.end(), q.sums.begin(), q.sums.end());
                          refused += q.fits ? 0 : 1;
                      }
                      // after the last packet of a refused sequence, the packets after it wait
                      // until the group has refused it (the group once refused every packet sent
                      // after that, a sequence that fits included)
                      std::vector<int> wait_after(pkts.size(), 0);
                      size_t end = 0;
                      int so_far = 0;
                      for (const sequence& q : r.seqs) {
                          end += q.pkts.size();
                          if (!q.fits) wait_after[end - 1] = ++so_far;
                      }
                      outcome o;
                      if (const int rc = run_stream(pkts, &o, [&wait_after](size_t i) {
                              CARD_CHECK(wait_after[i] == 0 || refused_by_now(wait_after[i]));
                              return 0;
                          }))
                          return rc;
                      size_t k = 0;
                      for (size_t s = 0; s < r.seqs.size(); ++s)
                          for (size_t i = 0; i < r.seqs[s].pkts.size(); ++i, ++k) {
                              // the packets that fit are all taken
                              if (r.seqs[s].fits) CARD_CHECK_EQ(o.sent[k], 0);
                              else CARD_CHECK(o.sent[k] == 0 || o.sent[k] == c(ZV_ERR_VDEC_NOT_SUPPORT));
                          }
                      if (o.sums != want)
                          std::fprintf(stderr, "%zu of %zu pictures, %d error frames, s32StreamUnsprt %d, last 0x%x\n",
                                       o.sums.size(), want.size(), o.error_frames, o.status.stVdecDecErr.s32StreamUnsprt,
                                       static_cast<unsigned>(o.last));
                      CARD_CHECK(o.sums == want);
                      CARD_CHECK(o.error_frames >= refused);  // a refused sequence's frame is told
                      for (ZV_U32 n : o.err_mbs) CARD_CHECK_EQ(n, 0u);
                      CARD_CHECK_EQ(o.eos, 0);
                      CARD_CHECK_EQ(o.last, c(ZV_ERR_VDEC_FLOW_END));
                      CARD_CHECK_EQ(o.status.stVdecDecErr.s32StreamUnsprt, refused);
                      return end_group();
                  }),
                  0);
    }
}

// A 1080p stream in a group of the picture's own 1920 x 1080 and in one of 1920 x 1088: H.264
// (coded 1920 x 1088) decodes whole and exact in both; HEVC coded 1920 x 1088 (libx265's 1080p)
// decodes in the group of 1088 lines, and the group of 1080 refuses its sequence and counts it,
// every call answering 0 and every frame a stream error.
TEST_F(vdec_sizes_card, a_1080p_stream_in_groups_of_1080_and_1088_lines) {
    struct row {
        const char* what;
        ZV_PAYLOAD_TYPE_E codec;
        ZV_U32 max_h;
        bool decodes;
    };
    const row rows[] = {
        {"H.264, 1080 lines", PT_H264, 1080, true},
        {"H.264, 1088 lines", PT_H264, 1088, true},
        {"HEVC, 1080 lines", PT_H265, 1080, false},
        {"HEVC, 1088 lines", PT_H265, 1088, true},
    };
    const sequence h264 = make_sequence(PT_H264, 1920, 1080, 4, true), hevc = make_sequence(PT_H265, 1920, 1080, 4, true);
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        const sequence& q = r.codec == PT_H264 ? h264 : hevc;
        EXPECT_EQ(on_vdec_card([&q, &r] {
                      if (const int rc = start_group(r.codec, 1920, r.max_h)) return rc;
                      outcome o;
                      if (const int rc = run_stream(q.pkts, &o)) return rc;
                      for (ZV_S32 s : o.sent) CARD_CHECK_EQ(s, 0);
                      CARD_CHECK_EQ(o.last, c(ZV_ERR_VDEC_FLOW_END));
                      if (r.decodes) {
                          CARD_CHECK(o.sums == q.sums);
                          CARD_CHECK_EQ(o.status.stVdecDecErr.s32StreamUnsprt, 0);
                      } else {
                          CARD_CHECK(o.sums.empty());
                          CARD_CHECK_EQ(o.error_frames, static_cast<int>(q.pkts.size()));
                          CARD_CHECK(o.status.stVdecDecErr.s32StreamUnsprt > 0);
                      }
                      return end_group();
                  }),
                  0);
    }
}

// An H.264 picture the hardware reports damaged is concealed and handed out as a picture
// (GetChnFrame answers 0) with its concealed macroblocks counted in the frame's flag word, all of
// them here; the pictures after it are exact with a count of 0. (It once left as a stream-error
// frame.)
TEST_F(vdec_sizes_card, a_concealed_picture_reaches_the_caller_with_its_count) {
    const sequence q = make_sequence(PT_H264, 192, 144, 5, true);
    ASSERT_EQ(vdec_control("corrupt", "1"), "ok");  // the first picture ends with a stream error
    EXPECT_EQ(on_vdec_card([&q] {
                  if (const int rc = start_group(PT_H264, 192, 144)) return rc;
                  outcome o;
                  if (const int rc = run_stream(q.pkts, &o)) return rc;
                  CARD_CHECK_EQ(o.error_frames, 0);
                  CARD_CHECK_EQ(o.sums.size(), q.sums.size());
                  CARD_CHECK_EQ(o.err_mbs[0], 12u * 9u);
                  for (size_t n = 1; n < o.sums.size(); ++n) {
                      CARD_CHECK_EQ(o.err_mbs[n], 0u);
                      CARD_CHECK_EQ(o.sums[n], q.sums[n]);
                  }
                  CARD_CHECK_EQ(o.last, c(ZV_ERR_VDEC_FLOW_END));
                  return end_group();
              }),
              0);
}

}  // namespace

