// Streams decoded at the same time on one card: groups of one card process, each with its own
// stream (H.264 and HEVC, of different sizes and picture structures), fed and read by threads of
// their own, in both driver modes, a picture per core or each group's pictures on both cores.
// Every group's frames are the reference decoder's pictures of its own stream in display order,
// then the end of stream; two H.264 streams had two video jobs or more at once.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "card_check.hpp"
#include "dwl.h"
#include "quil_test_media.hpp"
#include "quil_test_media_hevc.hpp"
#include "vdec_card_suite.hpp"
#include "vdec_codes.h"
#include "vdec_grp_obj.h"
#include "vdec_log.h"
#include "vdec_module.h"
#include "zv_sys_api.h"

#include "vdec_grp_calls.h"

extern "C" ZV_S32 ZV_VDEC_QueryStatus(ZV_S32 VdGrp, ZV_VDEC_GRP_STATUS_IN_T* pstGrpStatus);

namespace {

namespace media = quil::test::media;
using zv::test::vdec_card_suite;
using bytes = std::vector<uint8_t>;

constexpr ZV_S32 k_wait_ms = 60000;  // only ends a hung case
constexpr ZV_U32 k_max_w = 256, k_max_h = 160;
constexpr size_t k_piece = 1500;  // stream input in pieces that cut pictures anywhere

struct stream_case {
    bool hevc = false;
    int width = 0, height = 0;
    bytes data;
    std::vector<uint32_t> want;  // reference checksums in display order
};

stream_case h264_case(int width, int height, media::h264_gop gop, int frames) {
    media::h264_options o;
    o.width = width;
    o.height = height;
    o.frames = frames;
    o.structure = gop;
    o.refs = gop == media::h264_gop::ibbp ? 3 : 1;
    const media::stream s = media::write_h264(o);
    stream_case k;
    k.width = width;
    k.height = height;
    k.data = s.bytes;
    for (const auto& p : media::reference_decode(media::codec::h264, s.bytes)) k.want.push_back(media::checksum(p));
    return k;
}

stream_case hevc_case(int width, int height, int bframes, int frames) {
    media::hevc_options o;
    o.width = width;
    o.height = height;
    o.frames = frames;
    o.bframes = bframes;
    const media::hevc_stream s = media::write_hevc(o);
    stream_case k;
    k.hevc = true;
    k.width = width;
    k.height = height;
    k.data = s.bytes;
    for (const auto& p : media::reference_decode(media::codec::hevc, s.bytes)) k.want.push_back(media::checksum(p));
    return k;
}

// The NV12 frame read back as a picture of the stream's size; its checksum.
int frame_sum(const ZV_VIDEO_FRAME_INFO_T& f, const stream_case& k, uint32_t* sum) {
    const ZV_VIDEO_FRAME_T& v = f.stVFrame;
    CARD_CHECK_EQ(v.u32Width, static_cast<ZV_U32>(k.width));
    CARD_CHECK_EQ(v.u32Height, static_cast<ZV_U32>(k.height));
    const ZV_U32 stride = v.u32PicStride[0];
    const ZV_U32 span = stride * v.u32Height * 3 / 2;
    auto* luma = static_cast<const uint8_t*>(ZV_SYS_Mmap(v.u64PhyAddr[0], span));
    CARD_CHECK(luma);
    const uint8_t* chroma = luma + static_cast<size_t>(stride) * v.u32Height;
    media::picture m;
    m.width = k.width;
    m.height = k.height;
    for (int c = 0; c < 3; ++c)
        for (int y = 0; y < m.plane_height(c); ++y)
            for (int x = 0; x < m.plane_width(c); ++x) {
                const uint8_t* row = (c == 0 ? luma : chroma) + static_cast<size_t>(y) * stride;
                m.p8[c].push_back(row[c == 0 ? x : 2 * x + (c - 1)]);
            }
    CARD_CHECK_EQ(ZV_SYS_Munmap(const_cast<uint8_t*>(luma), span), 0);
    *sum = media::checksum(m);
    return 0;
}

int make_group(ZV_S32 g, const stream_case& k, ZV_U32 bufs = 12) {
    ZV_VDEC_GRP_ATTR_IN_T a;
    std::memset(&a, 0, sizeof(a));
    a.enCodecType = k.hevc ? PT_H265 : PT_H264;
    a.enInputMode = ZV_VDEC_INPUT_MODE_STREAM;
    a.u32MaxPicWidth = k_max_w;
    a.u32MaxPicHeight = k_max_h;
    a.u32StreamBufSize = 256 * 1024;
    a.u32RefNum = 4;
    a.bSdkAutoFramePool = ZV_TRUE;
    CARD_CHECK_EQ(ZV_VDEC_CreateGrp(g, &a), 0);
    ZV_VDEC_CHN_ATTR_IN_T ch;
    std::memset(&ch, 0, sizeof(ch));
    ch.u32OutputFifoDepth = 3;
    ch.u32FrameBufCnt = bufs;
    ch.u32FrameBufSize = 512 * k_max_h * 2;
    ch.enImgFormat = 3;  // NV12
    CARD_CHECK_EQ(ZV_VDEC_SetChnAttr(g, 0, &ch), 0);
    CARD_CHECK_EQ(ZV_VDEC_EnableChn(g, 0), 0);
    CARD_CHECK_EQ(ZV_VDEC_SetDisplayMode(g, 1), 0);  // playback: no frame dropped for a slow getter
    CARD_CHECK_EQ(ZV_VDEC_StartRecvStream(g, nullptr), 0);
    return 0;
}

ZV_S32 send(ZV_S32 g, const uint8_t* p, size_t n, bool eos) {
    ZV_VDEC_INPUT_STREAM_T s;
    std::memset(&s, 0, sizeof(s));
    s.pu8Addr = const_cast<uint8_t*>(p);
    s.u32StreamPackLen = static_cast<ZV_U32>(n);
    s.bEndOfFrame = ZV_TRUE;
    s.bEndOfStream = eos ? ZV_TRUE : ZV_FALSE;
    return ZV_VDEC_SendStream(g, &s, k_wait_ms);
}

// Every stream through a group of its own at once (groups 0, 1, ...); 0 when each group gave its
// reference pictures in order and then the end of stream. `hold_core` (register mode): the first
// video core is reserved meanwhile, so every picture runs on the second.
int decode_at_once(const std::vector<stream_case>& cases, bool multi_core, bool hold_core = false) {
    ZV_VDEC_MOD_ATTR_IN_T mod;
    std::memset(&mod, 0, sizeof(mod));
    mod.u32MaxGroupCount = ZV_VDEC_GRP_DEFAULT_NUM;
    mod.enDecModule = ZV_ENABLE_BOTH_VDEC_JDEC;
    mod.bVdecMc = 1;
    CARD_CHECK_EQ(ZV_VDEC_Init(multi_core ? &mod : nullptr), 0);
    DARUDEDWL* holder = nullptr;
    ZV_S32 held = -1;
    if (hold_core) {
        DwlInitRecord rec{ZV_VDEC_GRP_DEFAULT_NUM - 1, ZV_ID_VDEC, 12, -1, 0};
        holder = DWLInit(&rec);
        CARD_CHECK(holder);
        CARD_CHECK_EQ(DWLReserveHw(holder, &held, 12), 0);
        CARD_CHECK_EQ(held, 0);
    }
    const size_t n = cases.size();
    for (size_t i = 0; i < n; ++i)
        if (make_group(static_cast<ZV_S32>(i), cases[i]) != 0) return 1;
    std::vector<std::vector<uint32_t>> got(n);
    std::vector<std::atomic<int>> failed(n);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < n; ++i) {
        failed[i] = 0;
        const ZV_S32 g = static_cast<ZV_S32>(i);
        const stream_case& k = cases[i];
        threads.emplace_back([&, g, i] {
            for (size_t at = 0; at < k.data.size(); at += k_piece)
                if (send(g, k.data.data() + at, std::min(k_piece, k.data.size() - at), false) != 0) failed[i] = 1;
            if (send(g, nullptr, 0, true) != 0) failed[i] = 2;
        });
        threads.emplace_back([&, g, i] {
            for (size_t taken = 0; taken <= k.want.size(); ++taken) {
                ZV_VIDEO_FRAME_INFO_T f;
                std::memset(&f, 0, sizeof(f));
                const ZV_S32 rc = ZV_VDEC_GetChnFrame(g, 0, &f, k_wait_ms);
                if (rc == static_cast<ZV_S32>(ZV_ERR_VDEC_FLOW_END)) {
                    if (!f.bEndOfStream) failed[i] = 3;
                    return;
                }
                uint32_t sum = 0;
                if (rc != 0 || frame_sum(f, k, &sum) != 0) {
                    std::fprintf(stderr, "group %d: frame %zu: 0x%x\n", g, taken, static_cast<unsigned>(rc));
                    failed[i] = 4;
                    if (rc == 0) ZV_VDEC_ReleaseChnFrame(g, 0, &f);
                    return;
                }
                got[i].push_back(sum);
                if (ZV_VDEC_ReleaseChnFrame(g, 0, &f) != 0) failed[i] = 5;
            }
            failed[i] = 6;  // no end of stream after the pictures
        });
    }
    for (auto& t : threads) t.join();
    int rc = 0;
    for (size_t i = 0; i < n; ++i) {
        if (failed[i] != 0 || got[i] != cases[i].want) {
            std::fprintf(stderr, "group %zu (%s %dx%d): failure %d, %zu of %zu frames\n", i,
                         cases[i].hevc ? "HEVC" : "H.264", cases[i].width, cases[i].height, failed[i].load(),
                         got[i].size(), cases[i].want.size());
            for (size_t f = 0; f < got[i].size() && f < cases[i].want.size(); ++f)
                if (got[i][f] != cases[i].want[f]) std::fprintf(stderr, "  frame %zu differs\n", f);
            rc = 10;
        }
        ZV_VDEC_StopRecvStream(static_cast<ZV_S32>(i));
        ZV_VDEC_DestroyGrp(static_cast<ZV_S32>(i));
    }
    if (holder) {
        CARD_CHECK_EQ(DWLReleaseHw(holder, held), 0);
        CARD_CHECK_EQ(DWLRelease(holder), 0);
    }
    ZV_VDEC_Deinit();
    return rc;
}

class vdec_streams_card : public vdec_card_suite, public ::testing::WithParamInterface<const char*> {
protected:
    switch_list switches() const override { return {{"mode", GetParam()}, {"timeout_ms", "2000"}}; }
};

TEST_P(vdec_streams_card, streams_decoded_at_once_each_give_their_reference_pictures_in_order) {
    const stream_case a = h264_case(192, 144, media::h264_gop::ibbp, 16);
    const stream_case b = h264_case(176, 160, media::h264_gop::ip, 16);
    const stream_case c = hevc_case(192, 160, 2, 12);
    const stream_case d = hevc_case(176, 144, 0, 12);
    for (const stream_case* k : {&a, &b, &c, &d}) ASSERT_FALSE(k->want.empty());
    // `meet`: the first picture waits until a second one is started (at most the hardware
    // time-out), so two jobs run at once; for H.264 streams, which the library starts on both
    // cores in either driver mode
    const struct {
        const char* what;
        std::vector<stream_case> streams;
        bool multi_core, meet;
    } cases[] = {
        {"two H.264 streams", {a, b}, false, true},
        {"two H.264 streams, each on both cores", {a, b}, true, true},
        {"H.264 and HEVC", {a, c}, false, false},
        {"four streams, each on both cores", {a, b, c, d}, true, false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        ASSERT_EQ(vdec_control("reset"), "ok");
        ASSERT_EQ(vdec_control("mode", GetParam()), "ok");
        ASSERT_EQ(vdec_control("timeout_ms", "2000"), "ok");
        ASSERT_EQ(vdec_control("video_meet", k.meet ? "1" : "0"), "ok");
        const std::vector<stream_case>& streams = k.streams;
        const bool mc = k.multi_core;
        EXPECT_EQ(on_vdec_card([&streams, mc] { return decode_at_once(streams, mc); }), 0) << k.what;
        if (k.meet) {
            EXPECT_GE(zv::test::stat_value(vdec_control(""), "video_peak"), 2) << k.what;
        }
    }
}

std::atomic<int> s_alloc_lines{0};

// The lines of the card's system log that hold `text` after the first that holds `marker`; -1 when
// no line holds the marker. Waits (bounded, for a hung case) until at least one does.
int log_lines_after(const std::string& marker, const std::string& text) {
    for (int i = 0; i < 60000; ++i) {
        std::ifstream in("/opt/data/ZVSyslog/syslog/syslog.log");
        std::string line;
        int seen = -1;
        while (std::getline(in, line)) {
            if (seen < 0 && line.find(marker) != std::string::npos) seen = 0;
            else if (seen >= 0 && line.find(text) != std::string::npos) ++seen;
        }
        if (seen > 0) return seen;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return 0;
}

// A display-order group whose channel has fewer frame buffers than its stream needs fails at its
// first picture, once: the decode step ends on the failed allocation (one log line, one count in
// the status) and its thread pauses, where it used to ask the codec again and again; the frame
// getter gets one error frame and a send tells the failure. The card's log keeps the line
// written before it.
TEST_P(vdec_streams_card, too_few_frame_buffers_fail_the_group_once) {
    const struct {
        const char* what;
        stream_case k;
        ZV_U32 bufs;
    } cases[] = {
        {"H.264", h264_case(192, 144, media::h264_gop::ibbp, 8), 2},
        {"HEVC", hevc_case(192, 160, 2, 8), 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(c.k.want.empty());
        const std::string marker = std::string("frame buffer case before the group: ") + c.what + " " + GetParam();
        const stream_case& k = c.k;
        const ZV_U32 bufs = c.bufs;
        EXPECT_EQ(on_vdec_card([&] {
                      ZV_SYS_LogPrint(3, "%s\n", marker.c_str());
                      s_alloc_lines = 0;
                      ZV_VdecLogSetTap([](ZV_S32, const ZV_CHAR* line) {
                          if (std::strstr(line, "AllocFrameBufMinQty FAILED!")) s_alloc_lines += 1;
                      });
                      CARD_CHECK_EQ(ZV_VDEC_Init(nullptr), 0);
                      if (make_group(0, k, bufs) != 0) return 1;
                      const ZV_S32 nobuf = static_cast<ZV_S32>(ZV_ERR_VDEC_NOBUF);
                      // the whole stream in one packet: every picture waits behind the first; the
                      // send may already be told the failure
                      const ZV_S32 first = send(0, k.data.data(), k.data.size(), false);
                      CARD_CHECK(first == 0 || first == nobuf);
                      ZV_VDEC_GRP_ENG_T* p = ZV_VdecGrpEng(_zv_vdec_gstdec_get()->pGrpObj[0]);
                      for (int i = 0; i < 60000 && p->stDewtThread.enCurrStatus != ZV_VDEC_PTHREAD_PAUSE; ++i)
                          std::this_thread::sleep_for(std::chrono::milliseconds(1));
                      CARD_CHECK_EQ(p->stDewtThread.enCurrStatus, ZV_VDEC_PTHREAD_PAUSE);
                      ZV_VDEC_GRP_STATUS_IN_T st;
                      CARD_CHECK_EQ(ZV_VDEC_QueryStatus(0, &st), 0);
                      CARD_CHECK_EQ(st.stVdecDecErr.s32PicBufSizeErrSet, 1);
                      CARD_CHECK_EQ(st.u32DecodeStreamFrames, 0u);
                      CARD_CHECK_EQ(s_alloc_lines.load(), 1);
                      CARD_CHECK_EQ(log_lines_after(marker, "AllocFrameBufMinQty FAILED!"), 1);
                      // the frame getter is told with an error frame, where it waited out its time-out
                      ZV_VIDEO_FRAME_INFO_T f;
                      CARD_CHECK_EQ(ZV_VDEC_GetChnFrame(0, 0, &f, 60000), static_cast<ZV_S32>(ZV_ERR_VDEC_STRM_ERROR));
                      CARD_CHECK_EQ(ZV_VDEC_GetChnFrame(0, 0, &f, 0), static_cast<ZV_S32>(ZV_ERR_VDEC_BUF_EMPTY));
                      if (first == 0) {
                          // the end of the stream is told the failure; the paused thread decodes nothing more
                          CARD_CHECK_EQ(send(0, nullptr, 0, true), nobuf);
                          CARD_CHECK_EQ(ZV_VDEC_QueryStatus(0, &st), 0);
                          CARD_CHECK_EQ(st.stVdecDecErr.s32PicBufSizeErrSet, 1);
                          CARD_CHECK_EQ(s_alloc_lines.load(), 1);
                      }
                      CARD_CHECK_EQ(ZV_VDEC_StopRecvStream(0), 0);
                      CARD_CHECK_EQ(ZV_VDEC_DestroyGrp(0), 0);
                      ZV_VdecLogSetTap(nullptr);
                      CARD_CHECK_EQ(ZV_VDEC_Deinit(), 0);
                      return 0;
                  }),
                  0);
    }
}

// Register mode: a group decoding on one core takes whichever core is free; with the first one
// held elsewhere, an HEVC group's pictures all run on the second and still give its pictures.
class vdec_streams_register_card : public vdec_streams_card {};

TEST_P(vdec_streams_register_card, a_one_core_group_decodes_on_the_second_core) {
    const std::vector<stream_case> streams = {hevc_case(192, 160, 2, 12)};
    ASSERT_FALSE(streams[0].want.empty());
    ASSERT_EQ(vdec_control("reset"), "ok");
    ASSERT_EQ(vdec_control("mode", GetParam()), "ok");
    EXPECT_EQ(on_vdec_card([&streams] { return decode_at_once(streams, false, true); }), 0);
}

INSTANTIATE_TEST_SUITE_P(modes, vdec_streams_card, ::testing::Values("cmdbuf", "register"));

INSTANTIATE_TEST_SUITE_P(modes, vdec_streams_register_card, ::testing::Values("register"));

}  // namespace
