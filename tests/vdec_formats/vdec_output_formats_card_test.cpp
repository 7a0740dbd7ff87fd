// Decoder output formats end to end through the decoder API in a card process: H.264 and HEVC
// clips of 8 and 10 bits, 4:2:0 and 4:2:2 (made at test time), decoded by a group in frame input
// into a channel of each output format with the default stride. Every frame has the format the
// stream and the channel give, a stride that holds its rows, and the reference decoder's
// picture in that layout: exact samples, 10-bit samples in 8-bit frames rounded to nearest. A
// picture the hardware fails, or one whose layout no frame format names, reaches the caller as
// a stream-error frame and the pictures after it are the reference's; so does an HEVC picture
// whose hardware run ends more than 16 bytes before its data, unless what is left is
// cabac_zero_words.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "card_check.hpp"
#include "quil_test_media.hpp"
#include "quil_test_media_hevc.hpp"
#include "vdec_card_suite.hpp"
#include "zv_sys_api.h"
#include "zv_vdec_api.h"

extern "C" void ZV_VdecLogSetTap(void (*tap)(ZV_S32 level, const ZV_CHAR* line));

namespace {

namespace media = quil::test::media;
using zv::test::vdec_card_suite;
using bytes = std::vector<uint8_t>;

constexpr ZV_VDEC_GRP k_grp = 6;
constexpr ZV_S32 k_wait_ms = 60000;  // only ends a hung case
constexpr ZV_S32 k_strm_error = static_cast<ZV_S32>(ZV_ERR_VDEC_STRM_ERROR);
constexpr ZV_S32 k_flow_end = static_cast<ZV_S32>(ZV_ERR_VDEC_FLOW_END);
constexpr int k_error = -1;  // a frame wanted as a stream-error frame

// A clip: its codec, access units and the reference decoder's pictures in display order.
struct clip {
    const char* name = "";
    ZV_PAYLOAD_TYPE_E codec = PT_H264;
    int width = 0, height = 0;
    std::vector<bytes> pkts;
    std::vector<media::picture> ref;
};

clip make_clip(const char* name, const media::stream& s, media::codec c, ZV_PAYLOAD_TYPE_E pt, int w, int h) {
    clip k;
    k.name = name;
    k.codec = pt;
    k.width = w;
    k.height = h;
    EXPECT_TRUE(s.ok()) << name << ": " << s.error;
    for (const media::access_unit& u : s.units)
        k.pkts.emplace_back(s.bytes.begin() + static_cast<long>(u.offset), s.bytes.begin() + static_cast<long>(u.offset + u.size));
    std::string err;
    k.ref = media::reference_decode(c, s.bytes, &err);
    EXPECT_EQ(k.ref.size(), k.pkts.size()) << name << ": " << err;
    return k;
}

clip h264_clip(const char* name, int depth, bool c422) {
    media::h264_options o;
    o.width = 192;
    o.height = 144;
    o.frames = 3;
    o.depth = depth;
    o.chroma422 = c422;
    return make_clip(name, media::write_h264(o), media::codec::h264, PT_H264, o.width, o.height);
}

clip hevc_clip(const char* name, int depth) {
    media::hevc_options o;
    o.width = 200;  // rows whose packed 10-bit samples end inside a byte group
    o.height = 144;
    o.frames = 3;
    o.depth = depth;
    return make_clip(name, media::write_hevc(o), depth == 8 ? media::codec::hevc : media::codec::hevc10, PT_H265,
                     o.width, o.height);
}

// What a frame of image format `fmt` holds of reference picture r: the same samples at the
// frame's depth (8-bit frames from a 10-bit picture rounded to nearest), luma only for YUV400.
media::picture wanted(const media::picture& r, int fmt) {
    const bool grey = fmt == ZV_FORMAT_YUV400;
    const int depth = fmt == ZV_FORMAT_YUV420_SEMIPLANAR_10BIT_P010 || fmt == ZV_FORMAT_YUV420_SEMIPLANAR_10BIT_P101010 ? 10 : 8;
    media::picture m;
    m.width = r.width;
    m.height = r.height;
    m.depth = depth;
    m.sub_x = r.sub_x;
    m.sub_y = r.sub_y;
    m.grey = grey;
    for (int k = 0; k < (grey ? 1 : 3); ++k)
        for (int y = 0; y < r.plane_height(k); ++y)
            for (int x = 0; x < r.plane_width(k); ++x) {
                const int v = r.at(k, x, y);
                if (depth == 10) m.p16[k].push_back(static_cast<uint16_t>(v));
                else m.p8[k].push_back(static_cast<uint8_t>(r.depth == 8 ? v : std::min((v + 2) >> 2, 255)));
            }
    return m;
}

// Sample i of a row of samples packed at 10 bits, little-endian bit order.
int packed10(const uint8_t* row, int i) {
    const int bit = 10 * i;
    return ((row[bit / 8] | (row[bit / 8 + 1] << 8)) >> (bit % 8)) & 0x3FF;
}

// The picture a frame holds, read back from its planes by its own format, size and strides;
// its record checked first (pool block, size, strides that hold the rows).
int read_frame(const ZV_VIDEO_FRAME_INFO_T& f, const clip& c, media::picture* out) {
    const ZV_VIDEO_FRAME_T& v = f.stVFrame;
    const int fmt = static_cast<int>(v.enImgFormat);
    const ZV_U32 w = v.u32Width, h = v.u32Height, ys = v.u32PicStride[0], cs = v.u32PicStride[1];
    CARD_CHECK_EQ(w, static_cast<ZV_U32>(c.width));
    CARD_CHECK_EQ(h, static_cast<ZV_U32>(c.height));
    CARD_CHECK_EQ(v.u32BlkId[0] >> 24, 0x5Eu);
    const bool grey = fmt == ZV_FORMAT_YUV400, full = fmt == ZV_FORMAT_YUV422_SEMIPLANAR;
    const bool p010 = fmt == ZV_FORMAT_YUV420_SEMIPLANAR_10BIT_P010, p101010 = fmt == ZV_FORMAT_YUV420_SEMIPLANAR_10BIT_P101010;
    const ZV_U32 cw = (w + 1) / 2, ch = full ? h : (h + 1) / 2;
    const ZV_U32 row = p010 ? 2 * w : p101010 ? (10 * w + 7) / 8 : w;
    const ZV_U32 crow = p010 ? 4 * cw : p101010 ? (20 * cw + 7) / 8 : 2 * cw;
    if (ys < row || (!grey && cs < crow))
        std::fprintf(stderr, "format %d: strides %u/%u for rows of %u/%u bytes\n", fmt, ys, cs, row, crow);
    CARD_CHECK(ys >= row);
    const ZV_U32 luma_bytes = ys * h, chroma_bytes = grey ? 0 : cs * ch;
    if (!grey) CARD_CHECK(cs >= crow);
    if (v.u32FrameSize < luma_bytes + chroma_bytes)
        std::fprintf(stderr, "format %d: frame size %u for planes of %u and %u bytes\n", fmt, v.u32FrameSize, luma_bytes, chroma_bytes);
    CARD_CHECK(v.u32FrameSize >= luma_bytes + chroma_bytes);
    auto* luma = static_cast<const uint8_t*>(ZV_SYS_Mmap(v.u64PhyAddr[0], luma_bytes));
    auto* chroma = grey ? nullptr : static_cast<const uint8_t*>(ZV_SYS_Mmap(v.u64PhyAddr[1], chroma_bytes));
    CARD_CHECK(luma && (grey || chroma));
    media::picture& m = *out;
    m = media::picture{};
    m.width = static_cast<int>(w);
    m.height = static_cast<int>(h);
    m.depth = p010 || p101010 ? 10 : 8;
    m.sub_y = full ? 1 : 2;
    m.grey = grey;
    for (int k = 0; k < (grey ? 1 : 3); ++k)
        for (int y = 0; y < m.plane_height(k); ++y) {
            const uint8_t* r = k == 0 ? luma + static_cast<size_t>(y) * ys : chroma + static_cast<size_t>(y) * cs;
            for (int x = 0; x < m.plane_width(k); ++x) {
                // chroma interleaved: Cb, Cr (NV21: Cr, Cb)
                const int i = k == 0 ? x : 2 * x + (fmt == ZV_FORMAT_YUV420_SEMIPLANAR_VU ? 2 - k : k - 1);
                if (p010) m.p16[k].push_back(static_cast<uint16_t>((r[2 * i] | (r[2 * i + 1] << 8)) >> 6));
                else if (p101010) m.p16[k].push_back(static_cast<uint16_t>(packed10(r, i)));
                else m.p8[k].push_back(r[i]);
            }
        }
    CARD_CHECK_EQ(ZV_SYS_Munmap(const_cast<uint8_t*>(luma), luma_bytes), 0);
    if (chroma) CARD_CHECK_EQ(ZV_SYS_Munmap(const_cast<uint8_t*>(chroma), chroma_bytes), 0);
    return 0;
}

// One case: a clip into a channel of format `chn_fmt`; the frame formats wanted in display
// order (k_error: a stream-error frame; a shorter list repeats its last entry).
struct format_case {
    const clip* c;
    int chn_fmt;
    std::vector<int> want;
    const char* sw_key = nullptr;  // a decoder switch set before the stream, and its value
    std::string sw_value;
    std::vector<bytes> pkts;  // the packets, when not the clip's own
    ZV_S32 refused = 0;       // what sending the first packet answers when the group refuses the stream
};
format_case fc(const clip& c, int fmt, std::vector<int> want, const char* key = nullptr, std::string value = {},
               std::vector<bytes> pkts = {}) {
    return {&c, fmt, std::move(want), key, std::move(value), std::move(pkts), 0};
}
// A pairing of stream and channel format the group refuses at the stream's sequence header.
format_case refused(const clip& c, int fmt) {
    return {&c, fmt, {}, nullptr, {}, {}, static_cast<ZV_S32>(ZV_ERR_VDEC_NOT_SUPPORT)};
}

// A group in frame input with channel 0 of the case's format (default stride, playback), the
// packets sent from this thread while another takes, checks and releases the frames.
int decode_case(const format_case& k) {
    const clip& c = *k.c;
    ZV_VDEC_GRP_ATTR_T a;
    std::memset(&a, 0, sizeof(a));
    a.enCodecType = c.codec;
    a.enInputMode = 1;  // frame
    a.u32MaxPicWidth = a.u32MaxPicHeight = 256;
    a.u32StreamBufSize = 512 * 1024;
    a.u32RefNum = 2;
    a.bSdkAutoFramePool = ZV_TRUE;
    ZV_VDEC_CHN_ATTR_T ch;
    std::memset(&ch, 0, sizeof(ch));
    ch.u32OutputFifoDepth = 3;
    ch.u32FrameBufCnt = 8;
    ch.u32FrameBufSize = 256 * 256 * 4;
    ch.enImgFormat = static_cast<ZV_IMG_FORMAT_E>(k.chn_fmt);
    CARD_CHECK_EQ(ZV_VDEC_CreateGrp(k_grp, &a), 0);
    CARD_CHECK_EQ(ZV_VDEC_SetChnAttr(k_grp, 0, &ch), 0);
    CARD_CHECK_EQ(ZV_VDEC_EnableChn(k_grp, 0), 0);
    CARD_CHECK_EQ(ZV_VDEC_SetDisplayMode(k_grp, ZV_VDEC_DISPLAY_MODE_PLAYBACK), 0);
    CARD_CHECK_EQ(ZV_VDEC_StartRecvStream(k_grp, nullptr), 0);
    const std::vector<bytes>& pkts = k.pkts.empty() ? c.pkts : k.pkts;
    std::atomic<int> failed{0};
    std::vector<int> got;  // the frame formats taken, k_error for a stream-error frame
    ZV_S32 last = 0;
    std::thread taker([&] {
        for (int n = 0; n < 64; ++n) {
            ZV_VIDEO_FRAME_INFO_T f;
            std::memset(&f, 0, sizeof(f));
            const ZV_S32 rc = ZV_VDEC_GetChnFrame(k_grp, 0, &f, k_wait_ms);
            if (rc == k_strm_error) {
                got.push_back(k_error);
                continue;
            }
            if (rc != 0) {
                last = rc;
                return;
            }
            const size_t at = got.size();
            const int fmt = static_cast<int>(f.stVFrame.enImgFormat);
            got.push_back(fmt);
            media::picture m;
            if (f.bEndOfStream || at >= c.ref.size() || read_frame(f, c, &m) != 0) {
                failed = 1;
            } else if (media::checksum(m) != media::checksum(wanted(c.ref[at], fmt))) {
                std::fprintf(stderr, "%s, format %d: frame %zu (format %d) differs from the reference\n", c.name, k.chn_fmt, at, fmt);
                failed = 2;
            }
            if (ZV_VDEC_ReleaseChnFrame(k_grp, 0, &f) != 0) failed = 3;
        }
        failed = 4;
    });
    for (size_t i = 0; i < pkts.size(); ++i) {
        ZV_VDEC_STREAM_T s;
        std::memset(&s, 0, sizeof(s));
        s.u64PTS = 1000 + i;
        s.pu8Addr = const_cast<ZV_U8*>(pkts[i].data());
        s.u32StreamPackLen = static_cast<ZV_U32>(pkts[i].size());
        s.bEndOfFrame = ZV_TRUE;
        const ZV_S32 rc = ZV_VDEC_SendStream(k_grp, &s, k_wait_ms);
        if (rc != (i == 0 ? k.refused : 0)) {
            std::fprintf(stderr, "packet %zu: 0x%x\n", i, static_cast<unsigned>(rc));
            failed = 5;
        }
        if (k.refused) break;  // the group stopped at the sequence it refused
    }
    ZV_VDEC_STREAM_T eos;
    std::memset(&eos, 0, sizeof(eos));
    eos.bEndOfStream = ZV_TRUE;
    if (ZV_VDEC_SendStream(k_grp, &eos, k_wait_ms) != 0) failed = 6;  // a refusal costs its packet only
    taker.join();
    CARD_CHECK_EQ(ZV_VDEC_StopRecvStream(k_grp), 0);
    CARD_CHECK_EQ(ZV_VDEC_DestroyGrp(k_grp), 0);
    std::vector<int> want = k.want;
    while (!want.empty() && want.size() < c.ref.size()) want.push_back(want.back());
    if (failed || got != want || last != k_flow_end) {
        std::string g;
        for (int f : got) g += " " + std::to_string(f);
        std::fprintf(stderr, "%s into format %d: frames%s, last 0x%x, failure %d\n", c.name, k.chn_fmt, g.c_str(),
                     static_cast<unsigned>(last), failed.load());
    }
    CARD_CHECK_EQ(failed.load(), 0);
    CARD_CHECK(got == want);
    CARD_CHECK_EQ(last, k_flow_end);
    return 0;
}

class vdec_output_formats_card : public vdec_card_suite {
protected:
    // The cases in one card process each, those with a decoder switch with it set for them alone.
    static void run_cases(const std::vector<format_case>& cases) {
        for (const format_case& k : cases) {
            if (k.sw_key) {
                ASSERT_EQ(vdec_control(k.sw_key, k.sw_value), "ok");
            }
            EXPECT_EQ(on_vdec_card([&k]() -> int {
                          // the decoder's lines up to the level VDEC_TEST_LOG names go to stderr
                          ZV_VdecLogSetTap([](ZV_S32 level, const ZV_CHAR* line) {
                              const char* env = std::getenv("VDEC_TEST_LOG");
                              if (env && level <= std::atoi(env)) std::fprintf(stderr, "%s", line);
                          });
                          if (ZV_VDEC_Init(nullptr) != 0) return 200;
                          const int rc = decode_case(k);
                          return ZV_VDEC_Deinit() != 0 ? 201 : rc;
                      }),
                      0)
                << k.c->name << " into format " << k.chn_fmt << (k.sw_key ? std::string(" with ") + k.sw_key : "");
            ASSERT_EQ(vdec_control("reset"), "ok");
        }
    }
};

constexpr int Y400 = ZV_FORMAT_YUV400, NV12 = ZV_FORMAT_YUV420_SEMIPLANAR, NV21 = ZV_FORMAT_YUV420_SEMIPLANAR_VU,
              NV16 = ZV_FORMAT_YUV422_SEMIPLANAR, P010 = ZV_FORMAT_YUV420_SEMIPLANAR_10BIT_P010,
              P101010 = ZV_FORMAT_YUV420_SEMIPLANAR_10BIT_P101010;

// Each accepted channel format, per codec, depth and sampling: the frames' format and pixels.
TEST_F(vdec_output_formats_card, every_channel_format_gives_the_reference_in_the_frames_format) {
    const clip h264 = h264_clip("H.264", 8, false), high10 = h264_clip("H.264 High 10", 10, false),
               h422 = h264_clip("H.264 4:2:2", 8, true), h422_10 = h264_clip("H.264 4:2:2 10-bit", 10, true),
               hevc = hevc_clip("HEVC", 8), main10 = hevc_clip("HEVC Main 10", 10);
    const std::vector<format_case> cases = {
        fc(h264, 0, {Y400}),       fc(h264, 1, {NV12}),          fc(h264, 2, {NV21}),       fc(h264, 3, {NV12}),
        fc(h264, 4, {NV21}),       refused(h264, 40),            refused(h264, 42),
        fc(high10, 0, {Y400}),     fc(high10, 1, {P101010}),     fc(high10, 3, {NV12}),     fc(high10, 4, {NV21}),
        fc(high10, 40, {P101010}), fc(high10, 42, {P010}),       refused(high10, 2),
        fc(h422, 0, {Y400}),       fc(h422, 2, {NV16}),          fc(h422, 3, {NV16}),       refused(h422, 42),
        fc(h422_10, 0, {Y400}),    fc(h422_10, 3, {NV16}),       fc(h422_10, 4, {NV16}),    refused(h422_10, 1),
        refused(h422_10, 40),      refused(h422_10, 42),
        fc(hevc, 3, {NV12}),       fc(hevc, 4, {NV21}),          refused(hevc, 42),
        fc(main10, 0, {Y400}),     fc(main10, 3, {NV12}),        fc(main10, 4, {NV21}),     fc(main10, 32, {P101010}),
        fc(main10, 36, {P101010}), fc(main10, 37, {P010}),       fc(main10, 40, {P101010}), fc(main10, 42, {P010}),
        fc(main10, 44, {P101010}), refused(main10, 2),
    };
    run_cases(cases);
}

// A picture whose hardware run fails (the first one ends with the stream-error status) is a
// stream-error frame on HEVC and MJPEG, and on H.264 a concealed picture handed out as one (its
// count of concealed macroblocks in the frame's flag word); the pictures after it are the
// reference's.
TEST_F(vdec_output_formats_card, a_picture_the_hardware_failed_is_told_on_every_codec) {
    const clip h264 = h264_clip("H.264", 8, false), main10 = hevc_clip("HEVC Main 10", 10);
    media::options o;
    o.c = media::codec::jpeg;
    o.width = 192;
    o.height = 144;
    o.frames = 3;
    o.quality = 80;
    const clip mjpeg = make_clip("MJPEG", media::write_stream(o), media::codec::jpeg, PT_MJPEG, 192, 144);
    // intra pictures only: the failed picture is no one's reference
    media::h264_options io;
    io.width = 192;
    io.height = 144;
    io.frames = 3;
    io.structure = media::h264_gop::i;
    const clip intra = make_clip("H.264 intra", media::write_h264(io), media::codec::h264, PT_H264, 192, 144);
    const std::vector<format_case> cases = {
        fc(intra, 3, {NV12}, "corrupt", "1"),
        fc(main10, 42, {k_error, P010}, "corrupt", "1"),
        fc(mjpeg, 3, {k_error, NV12}, "corrupt", "1"),
        fc(h264, 3, {NV12}),  // and the same group without the fault gives every picture
    };
    run_cases(cases);
}

// An HEVC picture whose run reports its end more than 16 bytes before its data ends (the
// decoder model's stop_early) failed unless the bytes left are cabac_zero_words; 16 bytes or
// fewer are not looked at.
TEST_F(vdec_output_formats_card, hevc_bytes_left_after_a_picture_must_be_cabac_zero_words) {
    media::hevc_options o;
    o.width = 192;
    o.height = 144;
    o.frames = 3;
    o.gop = 1;  // intra only
    clip c = make_clip("HEVC intra", media::write_hevc(o), media::codec::hevc, PT_H265, 192, 144);
    // the first picture with 24 bytes of cabac_zero_words (0x0000, written 00 00 03) after its data
    std::vector<bytes> zero_words = c.pkts;
    for (int i = 0; i < 8; ++i) zero_words[0].insert(zero_words[0].end(), {0x00, 0x00, 0x03});
    const std::vector<format_case> cases = {
        fc(c, 3, {k_error, NV12}, "stop_early", "24"),
        fc(c, 3, {NV12}, "stop_early", "24", zero_words),
        fc(c, 3, {NV12}, "stop_early", "16"),
    };
    run_cases(cases);
}

}  // namespace
