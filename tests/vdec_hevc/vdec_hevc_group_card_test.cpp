// HEVC groups end to end through the decoder API in a card process, in both driver modes: the
// group's codec instance comes from the dispatch layer's HEVC row, packets go in by
// ZV_VDEC_SendStream in frame or stream mode, every frame taken with ZV_VDEC_GetChnFrame holds
// the reference decoder's picture in display order in a block of the channel's pool, and goes
// back to the decoder when released; the end of stream follows the last picture.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <fcntl.h>

#include <sstream>

#include "card_check.hpp"
#include "hevc_bit_writer.h"
#include "quil_dev.h"
#include "quil_emu_client.hpp"
#include "quil_test_media.hpp"
#include "quil_test_media_hevc.hpp"
#include "vdec_card_suite.hpp"
#include "vdec_codes.h"
#include "vdec_grp_obj.h"
#include "vdec_log.h"
#include "vdec_module.h"
#include "vdec_proc_ioctl.h"
#include "vdec_vui_check.hpp"
#include "zv_sys_api.h"

#include "vdec_grp_calls.h"

// The API's stream record is laid out like the library's input stream record; the header
// extraction's answer, as the API gives it.
struct bitstream_info {
    ZV_U32 u32Width, u32Height, u32RefFramesNum, u32BitDepthY, u32BitDepthC;
};
extern "C" ZV_S32 ZV_VDEC_QueryStatus(ZV_S32 VdGrp, ZV_VDEC_GRP_STATUS_IN_T* pstGrpStatus);
extern "C" ZV_S32 ZV_VDEC_SetGrpParam(ZV_S32 VdGrp, const ZV_VDEC_GRP_PARAM_IN_T* pstParam);
extern "C" ZV_S32 ZV_VDEC_GetChnAttr(ZV_S32 VdGrp, ZV_S32 VdChn, ZV_VDEC_CHN_ATTR_IN_T* pstVdChnAttr);
extern "C" ZV_S32 ZV_VDEC_ExtractStreamHeaderInfo(const ZV_VDEC_INPUT_STREAM_T* pstStreamBuf, ZV_S32 enVideoType,
                                                  bitstream_info* pstBitStreamInfo);

namespace {

namespace media = quil::test::media;
using zv::test::vdec_card_suite;
using bytes = std::vector<uint8_t>;

constexpr ZV_S32 k_grp = 3;
constexpr ZV_U32 k_w = 192, k_h = 144;
constexpr ZV_S32 k_wait_ms = 60000;  // only ends a hung case
constexpr ZV_S32 k_fmt_nv12 = 3, k_fmt_p010 = 42;

ZV_VDEC_GRP_ENG_T* grp(ZV_S32 g) { return ZV_VdecGrpEng(_zv_vdec_gstdec_get()->pGrpObj[g]); }

// Lines of the frame-buffer list's release that found ids still held or free-pool ids counted.
std::atomic<int> s_release_asserts{0};
// Stream packets the codec released that the stream input did not hold (released twice).
std::atomic<int> s_packet_release_errors{0};
// Every line the decoder logs while `s_capture` is set (all levels).
std::atomic<bool> s_capture{false};
std::mutex s_captured_mtx;
std::vector<std::string> s_captured;
bool captured(const std::string& text) {
    std::lock_guard<std::mutex> lock(s_captured_mtx);
    for (const std::string& l : s_captured)
        if (l.find("] " + text) != std::string::npos) return true;
    return false;
}

// One case's input: the packets to send (in order) with their PTS, the group's input mode.
struct feed {
    ZV_S32 mode = 1;  // 0 NAL, 1 frame, 3 stream
    int depth = 8;
    bool multi_core = false;  // the module decodes on both cores
    ZV_S32 chns = 1;          // channels 0 to chns - 1 (1 and 2 in scale mode at the picture's size)
    std::vector<bytes> pkts;
    std::vector<ZV_U64> pts;
    std::vector<bool> frame_ends;  // NAL input: whether each packet ends a frame (all do when empty)
    std::vector<ZV_S32> results;   // what sending each packet answers (all 0 when empty)
    std::vector<std::pair<ZV_U32, ZV_U32>> sizes;  // per frame in display order; none: all k_w x k_h
    // channel 0 keeps its first `hold` frames until it takes one of another size (by then the new
    // sequence's buffers are set up), then releases them and waits until the group has handed
    // every released frame back to the decoder
    size_t hold = 0;
    // the group's decode mode of each round (the packets sent again after a group reset), when
    // given; else one round in the default mode
    std::vector<ZV_S32> decode_modes;
    std::vector<ZV_VDEC_VUI_PARAM_T>* vui = nullptr;  // the group's VUI queue, read out after the stream
    ZV_U32 compress_level = 0;  // channel 0 compressed (lossy) at this level when not 0
};

ZV_S32 send(const bytes* b, ZV_U64 pts, bool frame_end = true) {
    ZV_VDEC_INPUT_STREAM_T s;
    std::memset(&s, 0, sizeof(s));
    s.u64PTS = pts;
    s.u64PrivateData = pts ^ 0x5A5A;
    s.u64UserData = pts ^ 0xC3C3C3C3ull;
    s.pu8Addr = b ? const_cast<ZV_U8*>(b->data()) : nullptr;
    s.u32StreamPackLen = b ? static_cast<ZV_U32>(b->size()) : 0;
    s.bEndOfFrame = frame_end ? ZV_TRUE : ZV_FALSE;
    s.bEndOfStream = b ? ZV_FALSE : ZV_TRUE;
    return ZV_VDEC_SendStream(k_grp, &s, k_wait_ms);
}

// The frame's record and pixels: the picture read back from its planes (NV12 or P010).
int read_frame(const ZV_VIDEO_FRAME_INFO_T& f, int depth, ZV_U32 w, ZV_U32 h, media::picture* out) {
    const ZV_VIDEO_FRAME_T& v = f.stVFrame;
    if (std::getenv("VDEC_TEST_LOG"))
        std::fprintf(stderr, "frame %ux%u fmt %d stride %u/%u phy %llx/%llx vir %llx/%llx size %u blk %x\n", v.u32Width, v.u32Height,
                     static_cast<int>(v.enImgFormat), v.u32PicStride[0], v.u32PicStride[1],
                     static_cast<unsigned long long>(v.u64PhyAddr[0]), static_cast<unsigned long long>(v.u64PhyAddr[1]),
                     static_cast<unsigned long long>(v.u64VirAddr[0]), static_cast<unsigned long long>(v.u64VirAddr[1]), v.u32FrameSize,
                     v.u32BlkId[0]);
    CARD_CHECK_EQ(v.u32Width, w);
    CARD_CHECK_EQ(v.u32Height, h);
    CARD_CHECK_EQ(static_cast<int>(v.enImgFormat), depth == 8 ? k_fmt_nv12 : k_fmt_p010);
    const ZV_U32 bpp = depth == 8 ? 1 : 2;
    const ZV_U32 stride = v.u32PicStride[0];
    CARD_CHECK(stride >= w * bpp && stride % 16 == 0);
    if (depth > 8) CARD_CHECK_EQ(stride, 512u);
    CARD_CHECK_EQ(v.u32PicStride[1], stride);
    CARD_CHECK_EQ((v.u32BlkId[0] >> 24), 0x5Eu);  // a block of the channel's pool
    CARD_CHECK_EQ(v.u64PhyAddr[1], v.u64PhyAddr[0] + static_cast<ZV_U64>(stride) * h);  // chroma after luma
    CARD_CHECK_EQ(v.u32FrameSize, stride * h * 3 / 2);
    const auto* meta = static_cast<const uint8_t*>(ZV_POOL_GetMetaVirAddr(v.u32BlkId[0]));
    CARD_CHECK(meta);
    CARD_CHECK(std::memcmp(meta, &f, sizeof(f)) == 0);
    const ZV_U32 span = stride * h * 3 / 2;
    auto* luma = static_cast<const uint8_t*>(ZV_SYS_Mmap(v.u64PhyAddr[0], span));
    CARD_CHECK(luma);
    const uint8_t* chroma = luma + static_cast<size_t>(stride) * h;
    media::picture& m = *out;
    m = media::picture{};
    m.width = w;
    m.height = h;
    m.depth = depth;
    for (int k = 0; k < 3; ++k)
        for (int y = 0; y < m.plane_height(k); ++y)
            for (int x = 0; x < m.plane_width(k); ++x) {
                const uint8_t* row = (k == 0 ? luma : chroma) + static_cast<size_t>(y) * stride;
                const int at = k == 0 ? x : 2 * x + (k - 1);
                if (depth == 8) {
                    m.p8[k].push_back(row[at]);
                } else {
                    const uint8_t* q = row + 2 * at;
                    m.p16[k].push_back(static_cast<uint16_t>((q[0] | (q[1] << 8)) >> 6));
                }
            }
    CARD_CHECK_EQ(ZV_SYS_Munmap(const_cast<uint8_t*>(luma), span), 0);
    return 0;
}

// Group k_grp of the case's input mode on channel 0 (playback, a private pool of 12 frame
// blocks), receiving.
int start_group(const feed& in) {
    ZV_VDEC_GRP_ATTR_IN_T a;
    std::memset(&a, 0, sizeof(a));
    a.enCodecType = PT_H265;
    a.enInputMode = in.mode;
    a.u32MaxPicWidth = a.u32MaxPicHeight = 256;
    a.u32StreamBufSize = 256 * 1024;
    a.u32RefNum = 4;
    a.bSdkAutoFramePool = ZV_TRUE;
    ZV_VDEC_CHN_ATTR_IN_T ch;
    std::memset(&ch, 0, sizeof(ch));
    ch.u32OutputFifoDepth = 3;
    ch.u32FrameBufCnt = 12;
    ch.u32FrameBufSize = 512 * k_h * 2;
    ch.enImgFormat = in.depth == 8 ? k_fmt_nv12 : k_fmt_p010;
    if (in.depth > 8) ch.u32FrameStride = 512;  // P010: two bytes a sample, rows 256-aligned
    CARD_CHECK_EQ(ZV_VDEC_CreateGrp(k_grp, &a), 0);
    CARD_CHECK(grp(k_grp)->stDecInst.pDecInst != nullptr);
    if (in.compress_level) {
        ch.enCompressMode = ZV_COMPRESS_MODE_LOSSY;
        ch.u32CompressLevel = in.compress_level;
    }
    for (ZV_S32 c = 0; c < in.chns; ++c) {
        if (c != 0) {
            ch.enOutputMode = ZV_VDEC_OUTPUT_SCALE;
            ch.u32PicWidth = k_w;
            ch.u32PicHeight = k_h;
        }
        CARD_CHECK_EQ(ZV_VDEC_SetChnAttr(k_grp, c, &ch), 0);
        CARD_CHECK_EQ(ZV_VDEC_EnableChn(k_grp, c), 0);
    }
    if (!in.decode_modes.empty()) {
        const ZV_VDEC_GRP_PARAM_IN_T gp{0, in.decode_modes[0], 0};
        CARD_CHECK_EQ(ZV_VDEC_SetGrpParam(k_grp, &gp), 0);
    }
    CARD_CHECK_EQ(ZV_VDEC_SetDisplayMode(k_grp, 1), 0);  // playback: no frame dropped for a slow getter
    CARD_CHECK_EQ(ZV_VDEC_StartRecvStream(k_grp, nullptr), 0);
    return 0;
}

// Waits until the group has handed `released` frames of channel c back to the decoder, or its
// fatal flag is set; 0 when they all went back without a fatal error.
int handed_back(ZV_S32 c, ZV_U64 released) {
    ZV_VDEC_GRP_ENG_T* p = grp(k_grp);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(k_wait_ms);
    while (p->astChn[c].u64PpConsumedNum < released && !p->stDecInst.bFatalErr &&
           std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (p->stDecInst.bFatalErr || p->astChn[c].u64PpConsumedNum < released)
        std::fprintf(stderr, "channel %d: %llu of %llu frames handed back, fatal flag %d\n", c,
                     static_cast<unsigned long long>(p->astChn[c].u64PpConsumedNum),
                     static_cast<unsigned long long>(released), static_cast<int>(p->stDecInst.bFatalErr));
    CARD_CHECK_EQ(static_cast<int>(p->stDecInst.bFatalErr), 0);
    CARD_CHECK(p->astChn[c].u64PpConsumedNum >= released);
    return 0;
}

// A group of the case's input mode on channel 0 with a private pool of 12 frame blocks: the
// packets sent from this thread while another takes, checks and releases the frames. The
// checksums of the frames (in the order taken) and their PTS go to `sums` and `pts`.
// Stream-error frames are taken and released when `error_at` is given, which gets the number of
// pictures taken before each; else they fail the case.
int decode_in_card(const feed& in, std::vector<uint32_t>* sums, std::vector<ZV_U64>* pts,
                   std::vector<size_t>* error_at = nullptr, std::vector<std::vector<uint32_t>>* other_chns = nullptr) {
    // errors always show (a failing case says why), more with VDEC_TEST_LOG=<level>
    ZV_VdecLogSetTap([](ZV_S32 level, const ZV_CHAR* line) {
        const char* env = std::getenv("VDEC_TEST_LOG");
        if (level <= 3 || (env && level <= std::atoi(env))) std::fprintf(stderr, "%s", line);
        if (std::strstr(line, "[ReleaseList]") && std::strstr(line, "assert: invalid param.")) s_release_asserts.fetch_add(1);
        if (std::strstr(line, "InputD_ReadMark Ret")) s_packet_release_errors.fetch_add(1);
        if (s_capture.load()) {
            std::lock_guard<std::mutex> lock(s_captured_mtx);
            s_captured.emplace_back(line);
        }
    });
    s_release_asserts = 0;
    s_packet_release_errors = 0;
    ZV_VDEC_MOD_ATTR_IN_T mod;
    std::memset(&mod, 0, sizeof(mod));
    mod.u32MaxGroupCount = ZV_VDEC_GRP_DEFAULT_NUM;
    mod.enDecModule = ZV_ENABLE_BOTH_VDEC_JDEC;
    mod.bVdecMc = 1;
    if (ZV_SYS_Init() != 0 || ZV_VDEC_Init(in.multi_core ? &mod : nullptr) != 0) return 200;
    if (const int rc = start_group(in)) return rc;

    const size_t rounds = std::max<size_t>(1, in.decode_modes.size());
    for (size_t round = 0; round < rounds; ++round) {
        if (round > 0) {  // the group reset and set to the round's mode, then the same packets again
            CARD_CHECK_EQ(ZV_VDEC_StopRecvStream(k_grp), 0);
            CARD_CHECK_EQ(ZV_VDEC_ResetGrp(k_grp), 0);
            const ZV_VDEC_GRP_PARAM_IN_T gp{0, in.decode_modes[round], 0};
            CARD_CHECK_EQ(ZV_VDEC_SetGrpParam(k_grp, &gp), 0);
            CARD_CHECK_EQ(ZV_VDEC_StartRecvStream(k_grp, nullptr), 0);
        }
        std::atomic<int> failed{0};
        std::atomic<ZV_S32> last[3] = {{0}, {0}, {0}};
        std::atomic<bool> sending{true};
        std::vector<uint32_t> chn_sums[3];
        std::vector<ZV_U64> chn_pts[3];
        chn_sums[0].swap(*sums);
        chn_pts[0].swap(*pts);
        auto take = [&](ZV_S32 c) {
            std::vector<uint32_t>* sums = &chn_sums[c];
            std::vector<ZV_U64>* pts = &chn_pts[c];
            std::vector<std::pair<ZV_VIDEO_FRAME_INFO_T, uint32_t>> held;  // with the checksum taken
            ZV_U64 released = 0;
            for (int n = 0; n < 256; ++n) {
                ZV_VIDEO_FRAME_INFO_T f;
                std::memset(&f, 0, sizeof(f));
                const ZV_S32 rc = ZV_VDEC_GetChnFrame(k_grp, c, &f, k_wait_ms);
                // small pieces take long to send on a loaded machine: wait on while they go
                if (rc == static_cast<ZV_S32>(ZV_ERR_VDEC_BUF_EMPTY) && sending.load()) {
                    --n;
                    continue;
                }
                if (rc == static_cast<ZV_S32>(ZV_ERR_VDEC_STRM_ERROR) && error_at) {
                    if (c == 0) error_at->push_back(sums->size());
                    if (f.stVFrame.u32BlkId[0] != 0 && ZV_VDEC_ReleaseChnFrame(k_grp, c, &f) != 0) failed = 8;
                    continue;
                }
                if (rc != 0) {
                    last[c] = rc;
                    if (!held.empty()) failed = 12;  // no frame of another size came
                    for (auto& h : held) ZV_VDEC_ReleaseChnFrame(k_grp, c, &h.first);
                    if (rc == static_cast<ZV_S32>(ZV_ERR_VDEC_FLOW_END) && !f.bEndOfStream) failed = 1;
                    if (rc == static_cast<ZV_S32>(ZV_ERR_VDEC_FLOW_END) && f.stVFrame.u32BlkId[0] != 0) failed = 2;
                    return;
                }
                media::picture m;
                const size_t at = sums->size();
                const auto size = at < in.sizes.size() ? in.sizes[at] : std::make_pair(k_w, k_h);
                if (f.bEndOfStream || read_frame(f, in.depth, size.first, size.second, &m) != 0) {
                    failed = 3;
                    ZV_VDEC_ReleaseChnFrame(k_grp, c, &f);
                    return;
                }
                sums->push_back(media::checksum(m));
                pts->push_back(f.stVFrame.u64PTS);
                if (f.stVFrame.u64PrivateData != (f.stVFrame.u64PTS ^ 0x5A5A)) failed = 4;
                if (f.stVFrame.u64UserData != (f.stVFrame.u64PTS ^ 0xC3C3C3C3ull)) failed = 4;
                const bool first_size = c == 0 && at < in.sizes.size() && in.sizes[at] == in.sizes[0];
                if (first_size && at < in.hold) {
                    held.push_back({f, sums->back()});
                    continue;
                }
                if (c == 0 && !first_size && !held.empty()) {
                    // nothing wrote a held frame's block meanwhile
                    for (auto& h : held) {
                        media::picture now;
                        if (read_frame(h.first, in.depth, in.sizes[0].first, in.sizes[0].second, &now) != 0 ||
                            media::checksum(now) != h.second)
                            failed = 13;
                        if (ZV_VDEC_ReleaseChnFrame(k_grp, c, &h.first) != 0) failed = 10;
                    }
                    released += held.size();
                    held.clear();
                    if (handed_back(c, released) != 0) failed = 11;
                }
                if (ZV_VDEC_ReleaseChnFrame(k_grp, c, &f) != 0) failed = 5;
                ++released;
            }
            failed = 6;
        };
        std::vector<std::thread> getters;
        for (ZV_S32 c = 0; c < in.chns; ++c) getters.emplace_back(take, c);
        for (size_t i = 0; i < in.pkts.size(); ++i) {
            const ZV_S32 rc = send(&in.pkts[i], in.pts[i], in.frame_ends.empty() || in.frame_ends[i]);
            if (rc != (in.results.empty() ? 0 : in.results[i])) {
                std::fprintf(stderr, "packet %zu: 0x%x\n", i, static_cast<unsigned>(rc));
                failed = 7;
                break;
            }
        }
        sending = false;
        CARD_CHECK_EQ(send(nullptr, 0), 0);
        for (std::thread& t : getters) t.join();
        chn_sums[0].swap(*sums);
        chn_pts[0].swap(*pts);
        if (other_chns)
            for (ZV_S32 c = 1; c < in.chns; ++c) other_chns->push_back(chn_sums[c]);
        if (failed) std::fprintf(stderr, "getter: %d, last 0x%x\n", failed.load(), static_cast<unsigned>(last[0].load()));
        CARD_CHECK_EQ(failed.load(), 0);
        for (ZV_S32 c = 0; c < in.chns; ++c) CARD_CHECK_EQ(last[c].load(), static_cast<ZV_S32>(ZV_ERR_VDEC_FLOW_END));
    }
    if (in.vui && zv::test::take_vui(k_grp, in.vui) != 0) return 1;
    CARD_CHECK_EQ(ZV_VDEC_StopRecvStream(k_grp), 0);
    CARD_CHECK_EQ(ZV_VDEC_DestroyGrp(k_grp), 0);
    // the codec instance's release found no holder and no free-pool count left in its list
    CARD_CHECK_EQ(s_release_asserts.load(), 0);
    CARD_CHECK_EQ(ZV_VDEC_Deinit(), 0);
    ZV_SYS_Deinit();
    return 0;
}

class vdec_hevc_group_card : public vdec_card_suite, public ::testing::WithParamInterface<const char*> {
protected:
    switch_list switches() const override { return {{"mode", GetParam()}, {"timeout_ms", "2000"}}; }
};

// Frame mode sends one access unit per packet with its own PTS (the PTS of display index k is
// 1000 + k, so frames in display order carry rising PTS); stream mode cuts the stream into
// pieces that split pictures and parameter sets anywhere.
// A writer stream of the case's depth and its reference checksums in display order, and the
// packets of the input mode.
struct prepared {
    media::hevc_stream s;
    std::vector<uint32_t> want;
    std::vector<ZV_U64> want_pts;  // frame input: the PTS of the wanted pictures, in display order
    feed in;
};
void packetize(prepared& p, size_t piece);

// `tools` adds the writer's options besides depth, B pictures, size and count.
prepared prepare(int depth, int bframes, ZV_S32 mode, int frames, int width = k_w, int height = k_h, size_t piece = 777,
                 const std::function<void(media::hevc_options&)>& tools = nullptr) {
    prepared p;
    media::hevc_options o;
    o.width = width;
    o.height = height;
    o.frames = frames;
    o.depth = depth;
    o.bframes = bframes;
    if (tools) tools(o);
    p.s = media::write_hevc(o);
    EXPECT_TRUE(p.s.ok()) << p.s.error;
    std::string error;
    const auto ref = media::reference_decode(depth == 8 ? media::codec::hevc : media::codec::hevc10, p.s.bytes, &error);
    EXPECT_EQ(ref.size(), p.s.units.size()) << error;
    for (const auto& r : ref) p.want.push_back(media::checksum(r));
    for (size_t n = 0; n < p.want.size(); ++n) p.want_pts.push_back(1000 + n);
    p.in.mode = mode;
    p.in.depth = depth;
    packetize(p, piece);
    return p;
}

// The parameter sets among the NAL units of b[at, end).
bytes parameter_sets(const bytes& b, size_t at, size_t end) {
    bytes out;
    std::vector<size_t> starts;
    for (size_t i = at; i + 3 < end; ++i)
        if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) starts.push_back(i);
    for (size_t k = 0; k < starts.size(); ++k) {
        const uint32_t type = (b[starts[k] + 3] >> 1) & 0x3F;
        if (type < 32 || type > 34) continue;
        const size_t stop = k + 1 < starts.size() ? starts[k + 1] : end;
        out.insert(out.end(), b.begin() + static_cast<long>(starts[k]), b.begin() + static_cast<long>(stop));
    }
    return out;
}

// The stream cut to start at its second intra picture, a CRA (with the first picture's parameter
// sets when it has none of its own): its RASL pictures are not shown, as by the reference
// decoder, whose pictures become the ones wanted.
void start_at_cra(prepared& p, size_t piece) {
    media::hevc_stream& s = p.s;
    size_t first = 0;
    for (size_t u = 1; u < s.units.size() && !first; ++u)
        if (s.units[u].key) first = u;
    ASSERT_GT(first, 0u) << "no second intra picture";
    bytes cut;
    const size_t at = s.units[first].offset;
    if (parameter_sets(s.bytes, at, at + s.units[first].size).empty())
        cut = parameter_sets(s.bytes, s.units[0].offset, s.units[0].offset + s.units[0].size);
    media::hevc_stream c;
    for (size_t u = first; u < s.units.size(); ++u) {
        media::access_unit a = s.units[u];
        const size_t from = a.offset;
        a.offset = u == first ? 0 : cut.size();
        cut.insert(cut.end(), s.bytes.begin() + static_cast<long>(from), s.bytes.begin() + static_cast<long>(from + a.size));
        a.size = cut.size() - a.offset;
        c.units.push_back(a);
        c.display_index.push_back(s.display_index[u]);
    }
    c.bytes = cut;
    std::string error;
    const auto ref = media::reference_decode(p.in.depth == 8 ? media::codec::hevc : media::codec::hevc10, c.bytes, &error);
    ASSERT_FALSE(ref.empty()) << error;
    ASSERT_LT(ref.size(), c.units.size()) << "the CRA has no RASL picture";
    p.want.clear();
    for (const auto& r : ref) p.want.push_back(media::checksum(r));
    // the RASL pictures come first in display order: the PTS shown are the last ones
    std::vector<ZV_U64> shown;
    for (const size_t d : c.display_index) shown.push_back(1000 + static_cast<ZV_U64>(d));
    std::sort(shown.begin(), shown.end());
    p.want_pts.assign(shown.end() - static_cast<long>(p.want.size()), shown.end());
    s = c;
    packetize(p, piece);
}

// The packets of the input mode: an access unit each (its PTS from its display index), its NAL
// units one packet each with their start codes (NAL input; the unit's last one ends the frame) or
// pieces of `piece` bytes.
void packetize(prepared& p, size_t piece) {
    p.in.pkts.clear();
    p.in.pts.clear();
    p.in.frame_ends.clear();
    const media::hevc_stream& s = p.s;
    if (p.in.mode == 0) {
        for (size_t i = 0; i < s.units.size(); ++i) {
            const media::access_unit& u = s.units[i];
            const bytes au(s.bytes.begin() + static_cast<long>(u.offset), s.bytes.begin() + static_cast<long>(u.offset + u.size));
            std::vector<size_t> starts;  // offsets of the 00 00 01 prefixes
            for (size_t k = 0; k + 2 < au.size(); ++k)
                if (au[k] == 0 && au[k + 1] == 0 && au[k + 2] == 1) starts.push_back(k);
            for (size_t n = 0; n < starts.size(); ++n) {
                const size_t from = starts[n] > 0 && au[starts[n] - 1] == 0 ? starts[n] - 1 : starts[n];  // 4-byte codes
                size_t to = n + 1 < starts.size() ? starts[n + 1] : au.size();
                while (to > starts[n] + 3 && au[to - 1] == 0) --to;  // the next 4-byte code's first zero
                p.in.pkts.emplace_back(au.begin() + static_cast<long>(from), au.begin() + static_cast<long>(to));
                p.in.pts.push_back(1000 + static_cast<ZV_U64>(s.display_index[i]));
                p.in.frame_ends.push_back(n + 1 == starts.size());
            }
        }
    } else if (p.in.mode == 1) {
        for (size_t i = 0; i < s.units.size(); ++i) {
            const media::access_unit& u = s.units[i];
            p.in.pkts.emplace_back(s.bytes.begin() + static_cast<long>(u.offset), s.bytes.begin() + static_cast<long>(u.offset + u.size));
            p.in.pts.push_back(1000 + static_cast<ZV_U64>(s.display_index[i]));
        }
    } else {
        for (size_t at = 0; at < s.bytes.size(); at += piece) {
            const size_t end = std::min(s.bytes.size(), at + piece);
            p.in.pkts.emplace_back(s.bytes.begin() + static_cast<long>(at), s.bytes.begin() + static_cast<long>(end));
            p.in.pts.push_back(0);
        }
    }
}

// NAL input without start codes: each packet's start code taken off (the bare NAL unit stays).
void strip_start_codes(feed& in) {
    for (bytes& b : in.pkts) {
        size_t k = 0;
        while (k < b.size() && b[k] == 0) ++k;
        if (k >= 2 && k < b.size() && b[k] == 1) b.erase(b.begin(), b.begin() + static_cast<long>(k + 1));
    }
}

TEST_P(vdec_hevc_group_card, frames_hold_the_reference_pictures_in_display_order) {
    struct Case {
        const char* what;
        int depth, bframes, mode;
        size_t piece;  // stream mode: bytes a packet
        bool multi_core;
        std::function<void(media::hevc_options&)> tools = nullptr;
        bool from_cra = false;  // the stream starts at its second intra picture, a CRA
    };
    const auto open_gop = [](media::hevc_options& o) {
        o.gop = 4;
        o.open_gop = true;
    };
    const Case cases[] = {
        {"8-bit IPB, frame mode", 8, 3, 1, 0, false},
        {"8-bit IPB, NAL mode", 8, 3, 0, 0, false},
        {"10-bit IPB, stream mode, 777-byte pieces", 10, 1, 3, 777, false},
        {"8-bit IPB, stream mode, 1-byte pieces", 8, 2, 3, 1, false},
        {"8-bit IPB, stream mode, 4096-byte pieces", 8, 2, 3, 4096, false},
        {"8-bit IPB, frame mode, two cores", 8, 3, 1, 0, true},
        {"10-bit IPB, frame mode, two cores", 10, 1, 1, 0, true},
        {"8-bit IPB, stream mode, 777-byte pieces, two cores", 8, 2, 3, 777, true},
        {"intra only, stream mode, 4096-byte pieces", 8, 0, 3, 4096, false, [](media::hevc_options& o) { o.gop = 1; }},
        {"slices with WPP, stream mode, 777-byte pieces", 8, 2, 3, 777, false,
         [](media::hevc_options& o) {
             o.slices = 3;
             o.wpp = true;
         }},
        {"slices with WPP, NAL mode", 8, 2, 0, 0, false,
         [](media::hevc_options& o) {
             o.slices = 3;
             o.wpp = true;
         }},
        {"slices with WPP, NAL mode, two cores", 8, 2, 0, 0, true,
         [](media::hevc_options& o) {
             o.slices = 3;
             o.wpp = true;
         }},
        {"slices with WPP, frame mode, two cores", 8, 2, 1, 0, true,
         [](media::hevc_options& o) {
             o.slices = 3;
             o.wpp = true;
         }},
        {"open GOP with CRA pictures, stream mode, two cores", 8, 3, 3, 777, true, open_gop},
        {"open GOP started at a CRA, stream mode, 4096-byte pieces", 8, 3, 3, 4096, false, open_gop, true},
        {"open GOP started at a CRA, stream mode, 777-byte pieces, two cores", 8, 3, 3, 777, true, open_gop, true},
        {"open GOP started at a CRA, frame mode", 8, 3, 1, 0, false, open_gop, true},
        {"open GOP started at a CRA, frame mode, two cores", 8, 3, 1, 0, true, open_gop, true},
    };
    for (const Case& k : cases) {
        // more pictures than the DPB has buffers
        prepared p = prepare(k.depth, k.bframes, k.mode, 14, k_w, k_h, k.piece, k.tools);
        ASSERT_TRUE(p.s.ok() && p.want.size() == p.s.units.size()) << k.what;
        if (k.from_cra) {
            start_at_cra(p, k.piece);
            ASSERT_FALSE(HasFatalFailure()) << k.what;
        }
        p.in.multi_core = k.multi_core;
        const feed& in = p.in;
        const std::vector<uint32_t>& want = p.want;
        const std::vector<ZV_U64>& want_pts = p.want_pts;
        // two cores: the model's first run waits until a second picture is started
        ASSERT_EQ(s_platform->node_control(1, "/dev/zv_vdec", "video_meet", k.multi_core ? "1" : "0"), "ok");
        EXPECT_EQ(on_card([in, want, want_pts, &k] {
                      std::vector<uint32_t> got;
                      std::vector<ZV_U64> pts;
                      if (decode_in_card(in, &got, &pts) != 0) return 1;
                      CARD_CHECK_EQ(got.size(), want.size());
                      for (size_t n = 0; n < got.size(); ++n) {
                          if (got[n] != want[n]) std::fprintf(stderr, "%s: frame %zu differs\n", k.what, n);
                          CARD_CHECK_EQ(got[n], want[n]);
                          if (in.mode <= 1) CARD_CHECK_EQ(pts[n], want_pts[n]);
                      }
                      return 0;
                  }),
                  0)
            << k.what;
        if (k.multi_core) {
            EXPECT_EQ(zv::test::stat_value(s_platform->node_control(1, "/dev/zv_vdec", ""), "video_peak"), 2) << k.what;
        }
        ASSERT_EQ(s_platform->node_control(1, "/dev/zv_vdec", "reset"), "ok");
        ASSERT_EQ(s_platform->node_control(1, "/dev/zv_vdec", "mode", GetParam()), "ok");
        ASSERT_EQ(s_platform->node_control(1, "/dev/zv_vdec", "timeout_ms", "2000"), "ok");
    }
}

// A figure of the decoder model's statistics, read from a card process ("runs", "video_held").
long long vdec_stat(const std::string& key) {
    const std::string text = quil::emu::client::node_control(1, "/dev/zv_vdec", "");
    for (size_t at = text.find(key + "="); at != std::string::npos; at = text.find(key + "=", at + 1))
        if (at == 0 || text[at - 1] == ' ') return std::stoll(text.substr(at + key.size() + 1));
    return -1;
}

// Two cores, frame input: the first picture's end is held back on its core (the model's
// video_hold) while the pictures after it end on the other core. The stream input frees its
// packets oldest first and the oldest holds the bytes the first picture reads, so no packet goes
// back before the first picture has ended; then they all do, each once, and every picture equals
// the reference in display order.
TEST_P(vdec_hevc_group_card, packets_go_back_in_start_order_when_a_later_picture_ends_first) {
    prepared p = prepare(8, 0, 1, 14);
    ASSERT_EQ(p.want.size(), p.s.units.size());
    p.in.multi_core = true;
    ASSERT_EQ(s_platform->node_control(1, "/dev/zv_vdec", "video_hold", "1"), "ok");
    const feed& in = p.in;
    const std::vector<uint32_t>& want = p.want;
    EXPECT_EQ(on_card([&in, &want] {
                  const long long runs = vdec_stat("runs");
                  std::atomic<long long> kept{-1}, held{-1};  // while the first picture's end was held
                  std::thread watch([&] {
                      // three pictures after the first have started on the other core: the ready
                      // callbacks of the two before the last have run (one listener runs them in
                      // turn, and each gives the core back before the next picture can start)
                      for (int i = 0; i < k_wait_ms && vdec_stat("runs") < runs + 4; ++i)
                          std::this_thread::sleep_for(std::chrono::milliseconds(1));
                      held = vdec_stat("video_held");
                      ZV_VDEC_INPUTD_STATE_T st;
                      std::memset(&st, 0, sizeof(st));
                      if (ZV_Vdec_InputD_GetInfo(&grp(k_grp)->stInputD, &st) == 0) kept = st.rb_rd_offset;
                      quil::emu::client::node_control(1, "/dev/zv_vdec", "video_hold", "0");
                  });
                  std::vector<uint32_t> got;
                  std::vector<ZV_U64> pts;
                  const int rc = decode_in_card(in, &got, &pts);
                  watch.join();
                  if (rc != 0) return 1;
                  CARD_CHECK_EQ(held.load(), 1);
                  CARD_CHECK_EQ(kept.load(), 0);  // the first packet, at the ring's start, still there
                  CARD_CHECK_EQ(s_packet_release_errors.load(), 0);
                  CARD_CHECK_EQ(got.size(), want.size());
                  for (size_t n = 0; n < got.size(); ++n) {
                      CARD_CHECK_EQ(got[n], want[n]);
                      CARD_CHECK_EQ(pts[n], 1000 + n);
                  }
                  return 0;
              }),
              0);
}

// NAL input without start codes: every NAL unit of the stream in a packet of its own as a bare
// unit (parameter sets, SEI and each slice segment apart), the frame's end on its last slice. The
// core tells a bare unit from its bytes, and the decoder reads the run's data as one (the
// parameter sets the pixels need found in the stream buffer by their syntax): every picture
// equals the reference in display order with its frame's PTS, also in a second round after a
// group reset and on two cores.
TEST_P(vdec_hevc_group_card, bare_nal_units_hold_the_reference_pictures_in_display_order) {
    struct Case {
        const char* what;
        int depth, bframes;
        std::function<void(media::hevc_options&)> tools;
        size_t rounds = 1;
        size_t vps = 1;  // the stream's video parameter sets
        bool multi_core = false;
    };
    const Case cases[] = {
        {"IPB pyramid", 8, 3, nullptr},
        {"three slices with WPP", 8, 2,
         [](media::hevc_options& o) {
             o.slices = 3;
             o.wpp = true;
         }},
        // units without start codes cannot be read as one: the picture runs stop by stop on one
        // core, its end on the hardware while the next picture starts
        {"three slices with WPP, two cores", 8, 2,
         [](media::hevc_options& o) {
             o.slices = 3;
             o.wpp = true;
         },
         1, 1, true},
        {"an IDR picture every 4 pictures, each with its parameter sets", 8, 2,
         [](media::hevc_options& o) { o.gop = 4; }, 1, 4},
        {"IPB pyramid twice, the group reset between", 8, 3, nullptr, 2},
        {"10-bit IPB", 10, 1, nullptr},
        {"scaling lists, SAO, sign hiding and transform skip", 8, 1,
         [](media::hevc_options& o) {
             o.scaling_lists = true;
             o.sao = true;
             o.sign_hiding = true;
             o.transform_skip = true;
         }},
    };
    for (const Case& k : cases) {
        prepared p = prepare(k.depth, k.bframes, 0, 14, k_w, k_h, 0, k.tools);
        ASSERT_TRUE(p.s.ok() && p.want.size() == p.s.units.size()) << k.what;
        strip_start_codes(p.in);
        ASSERT_GT(p.in.pkts.size(), p.want.size() + 2) << k.what;
        size_t vps = 0;
        for (const bytes& b : p.in.pkts) {
            ASSERT_GE(b.size(), 2u) << k.what;
            if (((b[0] >> 1) & 0x3F) == 32) ++vps;
        }
        ASSERT_EQ(vps, k.vps) << k.what;
        p.in.decode_modes.assign(k.rounds > 1 ? k.rounds : 0, 0);  // IPB in each round
        p.in.multi_core = k.multi_core;
        std::vector<uint32_t> want;
        std::vector<ZV_U64> want_pts;
        for (size_t r = 0; r < k.rounds; ++r) {
            want.insert(want.end(), p.want.begin(), p.want.end());
            want_pts.insert(want_pts.end(), p.want_pts.begin(), p.want_pts.end());
        }
        const feed& in = p.in;
        EXPECT_EQ(on_card([in, want, want_pts, &k] {
                      std::vector<uint32_t> got;
                      std::vector<ZV_U64> pts;
                      if (decode_in_card(in, &got, &pts) != 0) return 1;
                      CARD_CHECK_EQ(got.size(), want.size());
                      for (size_t n = 0; n < got.size(); ++n) {
                          if (got[n] != want[n]) std::fprintf(stderr, "%s: frame %zu differs\n", k.what, n);
                          CARD_CHECK_EQ(got[n], want[n]);
                          CARD_CHECK_EQ(pts[n], want_pts[n]);
                      }
                      return 0;
                  }),
                  0)
            << k.what;
    }
}

// NAL input without start codes: a packet of no bytes or of more bytes than the stream buffer
// holds is refused; units cut short (a video and a sequence parameter set cut to their header or
// a few bytes before the first ones, slice segments cut to their header or a byte after it between
// the first two pictures) are taken and dropped by the decoder, and every picture still equals
// the reference in display order.
TEST_P(vdec_hevc_group_card, bare_nal_units_empty_oversized_or_cut_short_are_refused_or_dropped) {
    prepared p = prepare(8, 3, 0, 8);
    ASSERT_TRUE(p.s.ok() && p.want.size() == p.s.units.size());
    strip_start_codes(p.in);
    feed& in = p.in;
    const bytes vps = in.pkts[0], sps = in.pkts[1];
    ASSERT_EQ((vps[0] >> 1) & 0x3F, 32);
    ASSERT_EQ((sps[0] >> 1) & 0x3F, 33);
    in.results.assign(in.pkts.size(), 0);
    auto put = [&in](size_t at, const bytes& b, ZV_S32 rc, bool frame_end) {
        in.pkts.insert(in.pkts.begin() + static_cast<long>(at), b);
        in.pts.insert(in.pts.begin() + static_cast<long>(at), 7000);
        in.frame_ends.insert(in.frame_ends.begin() + static_cast<long>(at), frame_end);
        in.results.insert(in.results.begin() + static_cast<long>(at), rc);
    };
    // the first picture's last unit: junk after it and before the next picture's units
    size_t first_end = 0;
    while (!in.frame_ends[first_end]) ++first_end;
    const ZV_S32 illegal = static_cast<ZV_S32>(ZV_ERR_VDEC_ILLEGAL_PARAM);
    put(first_end + 1, bytes{0x02, 0x01}, 0, false);        // a TRAIL_R slice of its header alone
    put(first_end + 1, bytes{0x02, 0x01, 0xD0}, 0, false);  // and a byte after it
    put(first_end + 1, bytes{0x26}, 0, false);              // an IDR slice of half its header
    put(first_end + 1, bytes{}, illegal, true);
    put(0, bytes(256 * 1024 + 1, 0x26), illegal, true);  // more than the stream buffer
    put(0, bytes{}, illegal, true);
    put(0, bytes{0x42}, 0, true);                          // a sequence parameter set cut in its header
    put(0, bytes(sps.begin(), sps.begin() + 6), 0, true);  // and to six bytes
    put(0, bytes(vps.begin(), vps.begin() + 2), 0, true);  // a video parameter set of its header
    const std::vector<uint32_t>& want = p.want;
    EXPECT_EQ(on_card([&in, &want] {
                  std::vector<uint32_t> got;
                  std::vector<ZV_U64> pts;
                  if (decode_in_card(in, &got, &pts) != 0) return 1;
                  for (size_t n = 0; n < got.size() && n < want.size(); ++n)
                      if (got[n] != want[n]) std::fprintf(stderr, "frame %zu differs\n", n);
                  CARD_CHECK(got == want);
                  return 0;
              }),
              0);
}

// Three channels of one group, channels 1 and 2 scaling to the picture's own size: every
// channel's frames equal the reference pictures in display order, on one core and on two.
TEST_P(vdec_hevc_group_card, three_channels_each_hold_the_reference_pictures) {
    for (const bool two_cores : {false, true}) {
        prepared p = prepare(8, 3, 1, 10);
        ASSERT_TRUE(p.s.ok() && p.want.size() == p.s.units.size());
        p.in.chns = 3;
        p.in.multi_core = two_cores;
        const feed& in = p.in;
        const std::vector<uint32_t>& want = p.want;
        EXPECT_EQ(on_card([in, want] {
                      std::vector<uint32_t> got;
                      std::vector<ZV_U64> pts;
                      std::vector<std::vector<uint32_t>> others;
                      if (decode_in_card(in, &got, &pts, nullptr, &others) != 0) return 1;
                      CARD_CHECK_EQ(others.size(), 2u);
                      others.insert(others.begin(), got);
                      for (size_t c = 0; c < others.size(); ++c) {
                          CARD_CHECK_EQ(others[c].size(), want.size());
                          for (size_t n = 0; n < want.size(); ++n) {
                              if (others[c][n] != want[n]) std::fprintf(stderr, "channel %zu: frame %zu differs\n", c, n);
                              CARD_CHECK_EQ(others[c][n], want[n]);
                          }
                      }
                      for (size_t n = 0; n < pts.size(); ++n) CARD_CHECK_EQ(pts[n], 1000 + n);
                      return 0;
                  }),
                  0)
            << (two_cores ? "two cores" : "one core");
    }
}

// A stream whose sequences change the picture size twice, in stream and in frame input, on one
// core and on two (the pictures of the old sequence leave the cores before the new one's): every
// frame of the three sequences equals the reference decoder's, in display order and of its
// sequence's size; the pictures of a sequence all leave before those of the next (they were lost
// when the new sequence replaced the SPS under the same id). In frame input a new sequence's
// header marker comes out as one stream-error frame between the two sequences (it kept no
// place while it was a flag of the picture list), which waits for room in the channel's FIFO in
// playback like any frame (it pushed out a picture). The first two frames are held until a frame
// of the second sequence is taken (its buffers are set up by then): nothing wrote their blocks
// meanwhile, and they go back to the decoder without a fatal error. The second sequence reorders
// deeper than the first, which has no B pictures: on two cores its DPB is set up for it too (its
// buffer count, cores' extras left out, equalled the first one's with them, and its pictures left
// in decode order).
TEST_P(vdec_hevc_group_card, a_resolution_change_inside_the_stream_keeps_every_picture_in_order) {
    struct Seq {
        ZV_U32 w, h;
        int frames, bframes;
    };
    // no B pictures first, then a sequence that reorders deeper
    const Seq seqs[] = {{k_w, k_h, 7, 0}, {256, 176, 6, 3}, {k_w, k_h, 5, 2}};
    bytes all;
    std::vector<uint32_t> want;
    std::vector<std::pair<ZV_U32, ZV_U32>> sizes;
    std::vector<bytes> units;  // frame input: an access unit a packet, PTS rising in display order
    std::vector<ZV_U64> unit_pts;
    for (const Seq& q : seqs) {
        const prepared p = prepare(8, q.bframes, 1, q.frames, static_cast<int>(q.w), static_cast<int>(q.h));
        ASSERT_TRUE(p.s.ok() && p.want.size() == p.s.units.size());
        for (size_t i = 0; i < p.in.pkts.size(); ++i) {
            units.push_back(p.in.pkts[i]);
            unit_pts.push_back(p.in.pts[i] + want.size());
        }
        want.insert(want.end(), p.want.begin(), p.want.end());
        sizes.insert(sizes.end(), p.want.size(), {q.w, q.h});
        all.insert(all.end(), p.s.bytes.begin(), p.s.bytes.end());
    }
    std::string error;
    const auto ref = media::reference_decode(media::codec::hevc, all, &error);
    ASSERT_EQ(ref.size(), want.size()) << error;
    for (size_t n = 0; n < ref.size(); ++n) ASSERT_EQ(media::checksum(ref[n]), want[n]) << n;
    for (const auto& [mode, two_cores] : {std::make_pair(3, false), std::make_pair(1, false), std::make_pair(3, true),
                                          std::make_pair(1, true)}) {
        feed in;
        in.mode = mode;
        in.multi_core = two_cores;
        in.sizes = sizes;
        in.hold = 2;
        ASSERT_EQ(s_platform->node_control(1, "/dev/zv_vdec", "video_meet", two_cores ? "1" : "0"), "ok");
        if (mode == 1) {
            in.pkts = units;
            in.pts = unit_pts;
        } else {
            for (size_t at = 0; at < all.size(); at += 1000) {
                in.pkts.emplace_back(all.begin() + static_cast<long>(at),
                                     all.begin() + static_cast<long>(std::min(all.size(), at + 1000)));
                in.pts.push_back(0);
            }
        }
        EXPECT_EQ(on_card([in, want] {
                      std::vector<uint32_t> got;
                      std::vector<ZV_U64> pts;
                      std::vector<size_t> error_at;
                      if (decode_in_card(in, &got, &pts, &error_at) != 0) return 1;
                      // frame input: one stream-error frame at each change, after the last
                      // picture of the old sequence; none in stream input
                      const std::vector<size_t> changes = in.mode == 1 ? std::vector<size_t>{7, 13} : std::vector<size_t>{};
                      if (error_at != changes)
                          for (size_t at : error_at) std::fprintf(stderr, "stream-error frame after %zu pictures\n", at);
                      CARD_CHECK(error_at == changes);
                      CARD_CHECK_EQ(got.size(), want.size());
                      for (size_t n = 0; n < got.size(); ++n) {
                          CARD_CHECK_EQ(got[n], want[n]);
                          if (in.mode == 1) CARD_CHECK_EQ(pts[n], 1000 + n);
                      }
                      return 0;
                  }),
                  0)
            << "input mode " << mode << (two_cores ? ", two cores" : "");
        if (two_cores) {
            EXPECT_EQ(zv::test::stat_value(s_platform->node_control(1, "/dev/zv_vdec", ""), "video_peak"), 2) << mode;
        }
        ASSERT_EQ(s_platform->node_control(1, "/dev/zv_vdec", "reset"), "ok");
        ASSERT_EQ(s_platform->node_control(1, "/dev/zv_vdec", "mode", GetParam()), "ok");
        ASSERT_EQ(s_platform->node_control(1, "/dev/zv_vdec", "timeout_ms", "2000"), "ok");
    }
}

// Frame input, a packet without a picture (a reserved NAL unit) right after the first access
// unit, on one core and on two: its frame is one stream-error frame, which leaves before the
// first picture (held back for reordering) and while the output side still waited for the
// stream's headers, and every picture follows (the error frame read its channels before they
// were set up: it had no error code, and the output thread ended on it).
TEST_P(vdec_hevc_group_card, a_frame_without_a_picture_before_the_first_picture_is_one_error_frame) {
    for (const bool two_cores : {false, true}) {
        prepared p = prepare(8, 3, 1, 10);
        ASSERT_TRUE(p.s.ok() && p.want.size() == p.s.units.size());
        p.in.multi_core = two_cores;
        p.in.pkts.insert(p.in.pkts.begin() + 1, bytes{0, 0, 1, 47 << 1, 0x01, 0xAB, 0xCD, 0xEF});
        p.in.pts.insert(p.in.pts.begin() + 1, 999);
        const feed& in = p.in;
        const std::vector<uint32_t>& want = p.want;
        EXPECT_EQ(on_card([in, want] {
                      std::vector<uint32_t> got;
                      std::vector<ZV_U64> pts;
                      std::vector<size_t> error_at;
                      if (decode_in_card(in, &got, &pts, &error_at) != 0) return 1;
                      CARD_CHECK(error_at == std::vector<size_t>{0});
                      CARD_CHECK_EQ(got.size(), want.size());
                      for (size_t n = 0; n < got.size(); ++n) {
                          CARD_CHECK_EQ(got[n], want[n]);
                          CARD_CHECK_EQ(pts[n], 1000 + n);
                      }
                      return 0;
                  }),
                  0)
            << (two_cores ? "two cores" : "one core");
    }
}

// The decode call's log lines: the buffer request of each channel names its size.
TEST_P(vdec_hevc_group_card, the_decode_call_logs_its_steps) {
    const prepared p = prepare(8, 0, 1, 4);
    ASSERT_TRUE(p.s.ok() && p.want.size() == p.s.units.size());
    const feed& in = p.in;
    const size_t want = p.want.size();
    EXPECT_EQ(on_card([in, want] {
                  s_capture = true;
                  std::vector<uint32_t> got;
                  std::vector<ZV_U64> pts;
                  if (decode_in_card(in, &got, &pts) != 0) return 1;
                  s_capture = false;
                  CARD_CHECK_EQ(got.size(), want);
                  const std::vector<std::string> texts = {" buf_size=" + std::to_string(k_w * k_h * 3 / 2) + ", qp_mem_size:0\n\n"};
                  for (const std::string& t : texts) {
                      if (!captured(t)) std::fprintf(stderr, "not logged: %s\n", t.c_str());
                      CARD_CHECK(captured(t));
                  }
                  return 0;
              }),
              0);
}

// A group destroyed while its decoder runs out of frame blocks and its output thread waits for
// room in the channel's FIFO (no frame taken): reception stops, destruction and de-initialisation answer 0, and a
// new group of the same id then decodes the whole stream. The header extraction reads the
// stream's size and depth through the HEVC core's stream check.
TEST_P(vdec_hevc_group_card, a_blocked_group_is_destroyed_and_the_next_one_decodes) {
    for (const bool two_cores : {false, true}) {
        prepared p = prepare(8, 3, 1, 14);
        ASSERT_TRUE(p.s.ok() && p.want.size() == p.s.units.size());
        p.in.multi_core = two_cores;
        EXPECT_EQ(on_card([&p] {
                      ZV_VDEC_MOD_ATTR_IN_T mod;
                      std::memset(&mod, 0, sizeof(mod));
                      mod.u32MaxGroupCount = ZV_VDEC_GRP_DEFAULT_NUM;
                      mod.enDecModule = ZV_ENABLE_BOTH_VDEC_JDEC;
                      mod.bVdecMc = 1;
                      if (ZV_SYS_Init() != 0 || ZV_VDEC_Init(p.in.multi_core ? &mod : nullptr) != 0) return 200;
                      ZV_VDEC_INPUT_STREAM_T hs;
                      std::memset(&hs, 0, sizeof(hs));
                      hs.pu8Addr = const_cast<ZV_U8*>(p.s.bytes.data());
                      hs.u32StreamPackLen = static_cast<ZV_U32>(p.s.bytes.size());
                      bitstream_info info{};
                      CARD_CHECK_EQ(ZV_VDEC_ExtractStreamHeaderInfo(&hs, PT_H265, &info), 0);
                      CARD_CHECK_EQ(info.u32Width, k_w);
                      CARD_CHECK_EQ(info.u32Height, k_h);
                      CARD_CHECK_EQ(info.u32BitDepthY, 8u);
                      if (const int rc = start_group(p.in)) return rc;
                      for (size_t i = 0; i < p.in.pkts.size(); ++i) CARD_CHECK_EQ(send(&p.in.pkts[i], p.in.pts[i]), 0);
                      // nothing is taken, so no block comes back: the decoder uses its 12 blocks for
                      // 12 pictures and waits for a 13th (destroyed at 10 or more, waiting or not)
                      bool blocked = false;
                      for (int n = 0; n < 20000 && !blocked; ++n) {
                          blocked = grp(k_grp)->stObj.u64DecodedNum >= 10;
                          if (!blocked) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                      }
                      CARD_CHECK(blocked);
                      CARD_CHECK(grp(k_grp)->stObj.u64DecodedNum < p.in.pkts.size());
                      CARD_CHECK_EQ(ZV_VDEC_StopRecvStream(k_grp), 0);
                      CARD_CHECK_EQ(ZV_VDEC_DestroyGrp(k_grp), 0);
                      CARD_CHECK_EQ(ZV_VDEC_Deinit(), 0);
                      ZV_SYS_Deinit();
                      std::vector<uint32_t> got;
                      std::vector<ZV_U64> pts;
                      if (decode_in_card(p.in, &got, &pts) != 0) return 1;
                      CARD_CHECK_EQ(got.size(), p.want.size());
                      for (size_t n = 0; n < got.size(); ++n) CARD_CHECK_EQ(got[n], p.want[n]);
                      return 0;
                  }),
                  0)
            << (two_cores ? "two cores" : "one core");
    }
}

// The header parse of ZV_VDEC_ExtractStreamHeaderInfo on H.265 streams: the writer's 8 and
// 10-bit streams and header-only sequences answer their size and depth (both depth fields the
// luma depth) without a group; refusals answer their codes and leave the record as it was.
TEST_P(vdec_hevc_group_card, stream_headers_of_8_and_10_bit_streams_and_their_refusals) {
    using hevc_test::BitWriter;
    // parameter sets only, with a start code before each NAL unit
    auto headers = [](const hevc_test::Sps& sp) {
        std::vector<uint8_t> out;
        auto put = [&](uint32_t type, const BitWriter& w) {
            const std::vector<uint8_t> n = hevc_test::nal(type, w);
            out.insert(out.end(), {0, 0, 0, 1});
            out.insert(out.end(), n.begin(), n.end());
        };
        put(32, hevc_test::vps());
        put(33, hevc_test::sps(sp));
        put(34, hevc_test::pps(hevc_test::Pps{}));
        return out;
    };
    struct Case {
        const char* what;
        bytes stream;
        ZV_S32 type;
        ZV_S32 want;  // 0: the size and depth below
        ZV_U32 width, height, depth;
        int refs = -1;  // the reference-set count the SPS holds, when known
    };
    std::vector<Case> cases;
    for (const auto& [depth, w, h] : {std::make_tuple(8, 192, 144), std::make_tuple(10, 320, 240)}) {
        media::hevc_options o;
        o.width = w;
        o.height = h;
        o.frames = 2;
        o.depth = depth;
        const media::hevc_stream st = media::write_hevc(o);
        ASSERT_TRUE(st.ok()) << st.error;
        cases.push_back({depth == 8 ? "8-bit writer stream" : "10-bit writer stream", st.bytes, PT_H265, 0,
                         static_cast<ZV_U32>(w), static_cast<ZV_U32>(h), static_cast<ZV_U32>(depth)});
        if (depth == 8) {
            // the stream from its second access unit on: slices only, no sequence header
            const auto& u = st.units[1];
            bytes tail(st.bytes.begin() + static_cast<long>(u.offset), st.bytes.end());
            size_t at = 0;  // its parameter sets, if it repeats them, are cut away
            for (size_t i = 0; i + 3 < tail.size(); ++i)
                if (tail[i] == 0 && tail[i + 1] == 0 && tail[i + 2] == 1 && ((tail[i + 3] >> 1) & 0x3F) < 32) {
                    at = i;
                    break;
                }
            cases.push_back({"slices without a sequence header", bytes(tail.begin() + static_cast<long>(at), tail.end()),
                             PT_H265, static_cast<ZV_S32>(ZV_ERR_VDEC_STRM_ERROR), 0, 0, 0});
            cases.push_back({"an H.265 stream as another payload type", st.bytes, 26,
                             static_cast<ZV_S32>(ZV_ERR_VDEC_NOT_SUPPORT), 0, 0, 0});
        }
    }
    hevc_test::Sps main10;
    main10.profile_idc = 2;
    main10.depth_luma = main10.depth_chroma = 10;
    main10.sets.resize(2);
    main10.sets[0].neg = {{0, true}};
    main10.sets[1].neg = {{0, true}, {1, true}};
    // 1080 lines of luma samples: 1088 in whole 16 x 16 blocks
    cases.push_back({"Main 10 headers, 1920x1080", headers(main10), PT_H265, 0, 1920, 1088, 10, 2});
    hevc_test::Sps deep;
    deep.profile_idc = 4;
    deep.depth_luma = deep.depth_chroma = 12;
    cases.push_back({"12-bit headers", headers(deep), PT_H265, static_cast<ZV_S32>(ZV_ERR_VDEC_NOT_SUPPORT), 0, 0, 0});
    hevc_test::Sps small;
    small.width = 128;
    small.height = 96;
    small.conf_bottom = 0;
    cases.push_back({"a picture below 144 rows", headers(small), PT_H265, static_cast<ZV_S32>(ZV_ERR_VDEC_NOT_SUPPORT), 0, 0, 0});

    EXPECT_EQ(on_card([cases] {
                  if (ZV_SYS_Init() != 0 || ZV_VDEC_Init(nullptr) != 0) return 200;
                  for (const Case& c : cases) {
                      ZV_VDEC_INPUT_STREAM_T hs;
                      std::memset(&hs, 0, sizeof(hs));
                      hs.pu8Addr = const_cast<ZV_U8*>(c.stream.data());
                      hs.u32StreamPackLen = static_cast<ZV_U32>(c.stream.size());
                      bitstream_info info;
                      std::memset(&info, 0xA5, sizeof(info));
                      const ZV_S32 rc = ZV_VDEC_ExtractStreamHeaderInfo(&hs, c.type, &info);
                      if (rc != c.want) std::fprintf(stderr, "%s: 0x%x\n", c.what, static_cast<unsigned>(rc));
                      CARD_CHECK_EQ(rc, c.want);
                      if (c.want != 0) {  // the record is left as it was
                          const auto* b = reinterpret_cast<const ZV_U8*>(&info);
                          for (size_t i = 0; i < sizeof(info); ++i) CARD_CHECK_EQ(b[i], 0xA5);
                          continue;
                      }
                      CARD_CHECK_EQ(info.u32Width, c.width);
                      CARD_CHECK_EQ(info.u32Height, c.height);
                      CARD_CHECK_EQ(info.u32BitDepthY, c.depth);
                      CARD_CHECK_EQ(info.u32BitDepthC, c.depth);
                      // the number of short-term reference picture sets of the SPS
                      if (c.refs >= 0) CARD_CHECK_EQ(info.u32RefFramesNum, static_cast<ZV_U32>(c.refs));
                      CARD_CHECK(info.u32RefFramesNum <= 64);
                  }
                  // the argument checks
                  const bytes& good = cases.front().stream;
                  ZV_VDEC_INPUT_STREAM_T hs;
                  std::memset(&hs, 0, sizeof(hs));
                  hs.pu8Addr = const_cast<ZV_U8*>(good.data());
                  hs.u32StreamPackLen = static_cast<ZV_U32>(good.size());
                  bitstream_info info{};
                  CARD_CHECK_EQ(ZV_VDEC_ExtractStreamHeaderInfo(&hs, PT_H265, nullptr), static_cast<ZV_S32>(ZV_ERR_VDEC_NULL_PTR));
                  CARD_CHECK_EQ(ZV_VDEC_ExtractStreamHeaderInfo(nullptr, PT_H265, &info), static_cast<ZV_S32>(ZV_ERR_VDEC_NULL_PTR));
                  hs.u32StreamPackLen = 0;
                  CARD_CHECK_EQ(ZV_VDEC_ExtractStreamHeaderInfo(&hs, PT_H265, &info),
                                static_cast<ZV_S32>(ZV_ERR_VDEC_ILLEGAL_PARAM));
                  hs.u32StreamPackLen = static_cast<ZV_U32>(good.size());
                  hs.pu8Addr = nullptr;
                  CARD_CHECK_EQ(ZV_VDEC_ExtractStreamHeaderInfo(&hs, PT_H265, &info), static_cast<ZV_S32>(ZV_ERR_VDEC_NULL_PTR));
                  CARD_CHECK_EQ(ZV_VDEC_Deinit(), 0);
                  ZV_SYS_Deinit();
                  return 0;
              }),
              0);
}

// The decoder status report as a card process reads it.
std::string read_report() {
    const int fd = quil_dev_open(ZV_VDEC_PROC_NODE, O_RDONLY);
    if (fd < 0) return "<open failed>";
    std::string text;
    char buf[65536];
    for (ssize_t n; (n = quil_dev_read(fd, buf, sizeof(buf))) > 0;) text.append(buf, static_cast<size_t>(n));
    quil_dev_close(fd);
    return text;
}

// The words of the first row of group `g` after the table header that holds `column`.
std::vector<std::string> report_row(const std::string& text, const char* column, int g) {
    const size_t head = text.find(column);
    if (head == std::string::npos) return {};
    const size_t row = text.find("\n" + std::to_string(g) + " ", text.find('\n', head));
    if (row == std::string::npos) return {};
    std::istringstream line(text.substr(row + 1, text.find('\n', row + 1) - row - 1));
    std::vector<std::string> words;
    for (std::string w; line >> w;) words.push_back(w);
    return words;
}

// A process with an HEVC group that has decoded pictures nobody took: its status report shows
// the group's creation attributes and counts, its stream ring, its decoding state and threads,
// and channel 0's buffers and output counters.
TEST_P(vdec_hevc_group_card, the_status_report_shows_a_running_group) {
    const prepared p = prepare(8, 3, 1, 14);
    ASSERT_TRUE(p.s.ok() && p.want.size() == p.s.units.size());
    EXPECT_EQ(on_card([&p] {
                  if (ZV_SYS_Init() != 0 || ZV_VDEC_Init(nullptr) != 0) return 200;
                  if (const int rc = start_group(p.in)) return rc;
                  for (size_t i = 0; i < p.in.pkts.size(); ++i) CARD_CHECK_EQ(send(&p.in.pkts[i], p.in.pts[i]), 0);
                  // nothing is taken: the output FIFO (3) and the frame blocks fill, then decoding waits
                  bool decoded = false;
                  for (int n = 0; n < 100000 && !decoded; ++n) {
                      decoded = grp(k_grp)->stObj.u64DecodedNum >= 10 && grp(k_grp)->astChn[0].u64OutFifoWriteNum >= 3;
                      if (!decoded) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                  }
                  CARD_CHECK(decoded);
                  const std::string text = read_report();
                  if (std::getenv("VDEC_TEST_LOG")) std::fprintf(stderr, "%s\n", text.c_str());
                  const ZV_VDEC_GRP_ENG_T* e = grp(k_grp);

                  const auto attr = report_row(text, "DecType  InputMode", k_grp);
                  CARD_CHECK_EQ(attr.size(), 15u);
                  const std::vector<std::string> attr_fixed = {"3", "H265", "FRAME", "256", "256", "262144"};
                  for (size_t i = 0; i < attr_fixed.size(); ++i) CARD_CHECK(attr[i] == attr_fixed[i]);
                  CARD_CHECK(attr[7] == "PLAYBACK" && attr[8] == "IPB" && attr[10] == "DISPLAY");
                  CARD_CHECK(attr[11] == "14");                        // frames sent
                  CARD_CHECK(std::stoull(attr[12]) >= 10u && attr[13] == "0");  // decoded, in error

                  const auto ring = report_row(text, "rb_phya_start", k_grp);
                  CARD_CHECK_EQ(ring.size(), 8u);
                  CARD_CHECK_EQ(std::stoull(ring[1], nullptr, 16), e->stInputD.stRingBuf.rb_phya_start);
                  CARD_CHECK(ring[3] == "40000");  // the group's 256 KiB stream buffer

                  const auto dec = report_row(text, "instFps", k_grp);
                  CARD_CHECK_EQ(dec.size(), 13u);
                  CARD_CHECK(dec[4] == "192" && dec[5] == "144");  // the stream's picture size
                  ZV_VDEC_GRP_STATUS_IN_T st{};
                  CARD_CHECK_EQ(ZV_VDEC_QueryStatus(k_grp, &st), 0);  // as the status query gives it
                  CARD_CHECK(st.u32PicWidth == 192 && st.u32PicHeight == 144);
                  CARD_CHECK(dec[7] == "STARTED");
                  CARD_CHECK_EQ(std::stoi(dec[8]), static_cast<int>(e->stDewtThread.u32Tid));
                  CARD_CHECK_EQ(std::stoi(dec[10]), static_cast<int>(e->stDotThread.u32Tid));
                  CARD_CHECK(std::stoi(dec[8]) > 0 && std::stoi(dec[10]) > 0);

                  const auto chn = report_row(text, "ChnEnable", k_grp);
                  CARD_CHECK_EQ(chn.size(), 16u);
                  CARD_CHECK(chn[1] == "0" && chn[2] == "YES" && chn[8] == "12" && chn[10] == "NV12" && chn[11] == "ORIGINAL");
                  // the private pool the group made for the channel
                  CARD_CHECK(chn[5] == "PRIVATE" && e->stObj.stChn[0].bPrivPoolCreated);
                  CARD_CHECK_EQ(std::stoi(chn[6]), static_cast<int>(e->stObj.stChn[0].PoolId));
                  CARD_CHECK(std::stoi(chn[6]) >= 0);
                  CARD_CHECK_EQ(std::stoi(chn[13]) + std::stoi(chn[14]), 12);  // free and busy blocks
                  CARD_CHECK(std::stoi(chn[14]) >= 3);                        // at least the FIFO's frames

                  const auto out = report_row(text, "DispatchN", k_grp);
                  CARD_CHECK_EQ(out.size(), 16u);
                  CARD_CHECK(out[1] == "0" && out[2] == "192" && out[3] == "144" && out[4] == "NO");
                  CARD_CHECK(std::stoi(out[6]) >= 3 && out[7] == "0");  // frames output, none got
                  CARD_CHECK(out[11] == "3" && out[12] == "3");         // FIFO depth, frames queued in it

                  CARD_CHECK_EQ(ZV_VDEC_StopRecvStream(k_grp), 0);
                  CARD_CHECK_EQ(ZV_VDEC_DestroyGrp(k_grp), 0);
                  // a destroyed group has no rows
                  CARD_CHECK(report_row(read_report(), "DecType  InputMode", k_grp).empty());
                  CARD_CHECK_EQ(ZV_VDEC_Deinit(), 0);
                  ZV_SYS_Deinit();
                  return 0;
              }),
              0);
}

// The rows of the table whose header holds `column`, up to the first empty line.
std::vector<std::vector<std::string>> report_table(const std::string& text, const char* column) {
    std::vector<std::vector<std::string>> rows;
    const size_t head = text.find(column);
    if (head == std::string::npos) return rows;
    for (size_t at = text.find('\n', head); at != std::string::npos && at + 1 < text.size();) {
        const size_t end = text.find('\n', at + 1);
        const std::string line = text.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
        if (line.find_first_not_of(' ') == std::string::npos) break;
        std::istringstream in(line);
        std::vector<std::string> words;
        for (std::string w; in >> w;) words.push_back(w);
        rows.push_back(words);
        at = end;
    }
    return rows;
}

// With the memory flag (8) of VDEC_DEBUG_PARAM the report also lists channel 0's frame objects
// (their blocks, states and pool references) and the block ids of its codec input queue; the
// input queue's pool buffers are always listed. The blocks are those of the channel's pool, each
// once, and the FIFO's three frames show as written to it, each holding its block.
TEST_P(vdec_hevc_group_card, the_status_report_shows_the_frame_blocks_and_queue_buffers) {
    const prepared p = prepare(8, 3, 1, 14);
    ASSERT_TRUE(p.s.ok() && p.want.size() == p.s.units.size());
    EXPECT_EQ(on_card([&p] {
                  setenv("VDEC_DEBUG_PARAM", "8", 1);
                  if (ZV_SYS_Init() != 0 || ZV_VDEC_Init(nullptr) != 0) return 200;
                  if (const int rc = start_group(p.in)) return rc;
                  for (size_t i = 0; i < p.in.pkts.size(); ++i) CARD_CHECK_EQ(send(&p.in.pkts[i], p.in.pts[i]), 0);
                  bool decoded = false;  // nothing is taken: the FIFO (3) and the frame blocks fill
                  for (int n = 0; n < 100000 && !decoded; ++n) {
                      decoded = grp(k_grp)->stObj.u64DecodedNum >= 10 && grp(k_grp)->astChn[0].u64OutFifoWriteNum >= 3;
                      if (!decoded) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                  }
                  CARD_CHECK(decoded);
                  const std::string text = read_report();
                  const std::string g = std::to_string(k_grp);
                  if (std::getenv("VDEC_TEST_LOG")) std::fprintf(stderr, "%s\n", text.c_str());

                  // the codec input queue: the channel's 12 pool blocks
                  std::set<std::string> queued;
                  for (const auto& r : report_table(text, "FrameBlkId  BufStatus")) {
                      CARD_CHECK_EQ(r.size(), 5u);
                      CARD_CHECK(r[0] == g && r[1] == "0");
                      CARD_CHECK(r[3].rfind("0x5e", 0) == 0);
                      queued.insert(r[3]);
                  }
                  CARD_CHECK_EQ(queued.size(), 12u);

                  // the block-id table: 12 columns, the same blocks in index order
                  const size_t ids = text.find("BlockId_0");
                  CARD_CHECK(ids != std::string::npos && text.find("BlockId_11", ids) != std::string::npos);
                  CARD_CHECK(text.find("BlockId_12", ids) == std::string::npos);
                  const auto id_rows = report_table(text, "BlockId_0");
                  CARD_CHECK_EQ(id_rows.size(), 1u);
                  CARD_CHECK_EQ(id_rows[0].size(), 14u);
                  CARD_CHECK(id_rows[0][0] == g && id_rows[0][1] == "0");
                  for (size_t i = 2; i < 14; ++i) CARD_CHECK(queued.count(id_rows[0][i]) == 1);

                  // the frame objects: indexes from 0, their blocks from the queue, at least the
                  // FIFO's three in it with a pool reference each
                  const auto objs = report_table(text, "FrameBlkPhase");
                  CARD_CHECK(objs.size() >= 3);
                  int in_fifo = 0;
                  for (size_t i = 0; i < objs.size(); ++i) {
                      const auto& r = objs[i];
                      CARD_CHECK_EQ(r.size(), 9u);
                      CARD_CHECK_EQ(std::stoul(r[0]), i);
                      CARD_CHECK(r[7] == g && r[8] == "0");
                      if (r[4] != "OUTPUT_FIFO_DONE") continue;  // written to the FIFO
                      ++in_fifo;
                      CARD_CHECK(queued.count(r[1]) == 1);
                      CARD_CHECK(r[5] == "1" && std::stoi(r[6]) >= 1);
                  }
                  CARD_CHECK_EQ(in_fifo, 3);

                  CARD_CHECK_EQ(ZV_VDEC_StopRecvStream(k_grp), 0);
                  CARD_CHECK_EQ(ZV_VDEC_DestroyGrp(k_grp), 0);
                  CARD_CHECK_EQ(ZV_VDEC_Deinit(), 0);
                  ZV_SYS_Deinit();
                  return 0;
              }),
              0);
}

// Frame input checks a packet's sequence headers before it is queued: the HEVC core does not
// take a stream below its 144-line minimum, so its first packet is refused as not supported
// (counted); the refusal costs that packet only (the next one, without headers, is taken and
// gives a stream-error frame), and after a reset a stream of a supported size decodes in the same group.
TEST_P(vdec_hevc_group_card, a_stream_below_the_minimum_size_is_refused_when_sent) {
    const prepared p = prepare(8, 0, 1, 2, 192, 128);
    ASSERT_TRUE(p.s.ok() && p.want.size() == p.s.units.size());
    const prepared good = prepare(8, 0, 1, 1);
    ASSERT_TRUE(good.s.ok() && good.want.size() == 1u);
    EXPECT_EQ(on_card([&p, &good] {
                  if (ZV_SYS_Init() != 0 || ZV_VDEC_Init(nullptr) != 0) return 200;
                  if (const int rc = start_group(p.in)) return rc;
                  CARD_CHECK_EQ(send(&p.in.pkts[0], 1000), static_cast<ZV_S32>(ZV_ERR_VDEC_NOT_SUPPORT));
                  CARD_CHECK_EQ(grp(k_grp)->stVdecDecErr.s32StreamUnsprt, 1);
                  CARD_CHECK_EQ(send(&p.in.pkts[1], 1001), 0);
                  ZV_VIDEO_FRAME_INFO_T none;  // its frame, which gave no picture
                  CARD_CHECK_EQ(ZV_VDEC_GetChnFrame(k_grp, 0, &none, 30000), static_cast<ZV_S32>(ZV_ERR_VDEC_STRM_ERROR));
                  CARD_CHECK_EQ(grp(k_grp)->stVdecDecErr.s32StreamUnsprt, 1);
                  CARD_CHECK_EQ(grp(k_grp)->stObj.u64DecodedNum, 0u);
                  CARD_CHECK_EQ(ZV_VDEC_StopRecvStream(k_grp), 0);
                  CARD_CHECK_EQ(ZV_VDEC_ResetGrp(k_grp), 0);
                  CARD_CHECK_EQ(ZV_VDEC_StartRecvStream(k_grp, nullptr), 0);
                  CARD_CHECK_EQ(send(&good.in.pkts[0], 2000), 0);
                  CARD_CHECK_EQ(send(nullptr, 0), 0);  // the end of stream lets the picture out
                  ZV_VIDEO_FRAME_INFO_T f;
                  CARD_CHECK_EQ(ZV_VDEC_GetChnFrame(k_grp, 0, &f, 30000), 0);
                  CARD_CHECK_EQ(f.stVFrame.u64PTS, 2000u);
                  CARD_CHECK_EQ(ZV_VDEC_ReleaseChnFrame(k_grp, 0, &f), 0);
                  CARD_CHECK_EQ(ZV_VDEC_StopRecvStream(k_grp), 0);
                  CARD_CHECK_EQ(ZV_VDEC_DestroyGrp(k_grp), 0);
                  CARD_CHECK_EQ(ZV_VDEC_Deinit(), 0);
                  ZV_SYS_Deinit();
                  return 0;
              }),
              0);
}

// Stream input checks each sequence's headers when the decode thread activates them: a stream
// whose picture parameter set has two tile columns is refused on a compressed channel (counted as
// a stream part not supported, the decoding stops).
TEST_P(vdec_hevc_group_card, a_tiled_stream_on_a_compressed_channel_is_refused_in_stream_input) {
    prepared p = prepare(8, 0, 3, 3);
    ASSERT_TRUE(p.s.ok());
    // the writer's picture parameter sets replaced by one with two tile columns
    hevc_test::Pps tiled;
    tiled.tiles = true;
    tiled.cols = 2;
    const std::vector<uint8_t> pps = hevc_test::nal(34, hevc_test::pps(tiled));
    const bytes& b = p.s.bytes;
    std::vector<size_t> starts;
    for (size_t i = 0; i + 3 < b.size(); ++i)
        if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) starts.push_back(i + 3);
    bytes out;
    size_t replaced = 0;
    for (size_t k = 0; k < starts.size(); ++k) {
        size_t stop = k + 1 < starts.size() ? starts[k + 1] - 3 : b.size();
        while (k + 1 < starts.size() && stop > starts[k] && b[stop - 1] == 0) --stop;  // a 4-byte code's zero
        out.insert(out.end(), {0, 0, 0, 1});
        if (((b[starts[k]] >> 1) & 0x3F) == 34) {
            out.insert(out.end(), pps.begin(), pps.end());
            ++replaced;
        } else {
            out.insert(out.end(), b.begin() + static_cast<long>(starts[k]), b.begin() + static_cast<long>(stop));
        }
    }
    ASSERT_GE(replaced, 1u);
    p.s.bytes = out;
    packetize(p, 777);
    p.in.compress_level = 4;
    EXPECT_EQ(on_card([&p] {
                  if (ZV_SYS_Init() != 0 || ZV_VDEC_Init(nullptr) != 0) return 200;
                  if (const int rc = start_group(p.in)) return rc;
                  for (size_t i = 0; i < p.in.pkts.size(); ++i) send(&p.in.pkts[i], 0);
                  ZV_VDEC_GRP_ENG_T* e = grp(k_grp);
                  for (int n = 0; n < 60000 && e->stVdecDecErr.s32StreamUnsprt == 0; ++n)  // bound for a hung case
                      std::this_thread::sleep_for(std::chrono::milliseconds(1));
                  CARD_CHECK_EQ(e->stVdecDecErr.s32StreamUnsprt, 1);
                  CARD_CHECK_EQ(e->stObj.u64DecodedNum, 0u);
                  CARD_CHECK_EQ(ZV_VDEC_StopRecvStream(k_grp), 0);
                  CARD_CHECK_EQ(ZV_VDEC_DestroyGrp(k_grp), 0);
                  CARD_CHECK_EQ(ZV_VDEC_Deinit(), 0);
                  ZV_SYS_Deinit();
                  return 0;
              }),
              0);
}

// An end of stream before any stream headers still reaches the enabled channel: its getter
// learns of the end instead of waiting on.
TEST_P(vdec_hevc_group_card, an_end_of_stream_before_the_headers_ends_the_channel) {
    feed in;
    EXPECT_EQ(on_card([&in] {
                  if (ZV_SYS_Init() != 0 || ZV_VDEC_Init(nullptr) != 0) return 200;
                  if (const int rc = start_group(in)) return rc;
                  CARD_CHECK_EQ(send(nullptr, 0), 0);
                  ZV_VIDEO_FRAME_INFO_T f;
                  std::memset(&f, 0, sizeof(f));
                  CARD_CHECK_EQ(ZV_VDEC_GetChnFrame(k_grp, 0, &f, k_wait_ms), static_cast<ZV_S32>(ZV_ERR_VDEC_FLOW_END));
                  CARD_CHECK(f.bEndOfStream);
                  CARD_CHECK_EQ(f.stVFrame.u32BlkId[0], 0u);
                  CARD_CHECK_EQ(ZV_VDEC_StopRecvStream(k_grp), 0);
                  CARD_CHECK_EQ(ZV_VDEC_DestroyGrp(k_grp), 0);
                  CARD_CHECK_EQ(ZV_VDEC_Deinit(), 0);
                  ZV_SYS_Deinit();
                  return 0;
              }),
              0);
}

// A channel change once the codec has its configuration goes to the codec at once: it refuses
// the crop mode while decoding, takes the channel's own settings again, and the stream goes on.
TEST_P(vdec_hevc_group_card, a_channel_change_while_decoding_reaches_the_codec) {
    const prepared p = prepare(8, 0, 1, 3);
    ASSERT_TRUE(p.s.ok() && p.want.size() == 3u);
    EXPECT_EQ(on_card([&p] {
                  if (ZV_SYS_Init() != 0 || ZV_VDEC_Init(nullptr) != 0) return 200;
                  if (const int rc = start_group(p.in)) return rc;
                  for (size_t i = 0; i < 2; ++i) CARD_CHECK_EQ(send(&p.in.pkts[i], p.in.pts[i]), 0);
                  ZV_VIDEO_FRAME_INFO_T f;
                  CARD_CHECK_EQ(ZV_VDEC_GetChnFrame(k_grp, 0, &f, k_wait_ms), 0);  // the headers are in
                  CARD_CHECK_EQ(ZV_VDEC_ReleaseChnFrame(k_grp, 0, &f), 0);
                  ZV_VDEC_CHN_ATTR_IN_T ch;
                  CARD_CHECK_EQ(ZV_VDEC_GetChnAttr(k_grp, 0, &ch), 0);
                  ZV_VDEC_CHN_ATTR_IN_T crop = ch;
                  crop.enOutputMode = ZV_VDEC_OUTPUT_CROP;
                  crop.u32PicWidth = 96;
                  crop.u32PicHeight = 72;
                  CARD_CHECK_EQ(ZV_VDEC_SetChnAttr(k_grp, 0, &crop), static_cast<ZV_S32>(ZV_ERR_VDEC_ILLEGAL_PARAM));
                  CARD_CHECK_EQ(ZV_VDEC_SetChnAttr(k_grp, 0, &ch), 0);
                  CARD_CHECK_EQ(send(&p.in.pkts[2], p.in.pts[2]), 0);
                  CARD_CHECK_EQ(send(nullptr, 0), 0);
                  for (int n = 1; n < 3; ++n) {
                      CARD_CHECK_EQ(ZV_VDEC_GetChnFrame(k_grp, 0, &f, k_wait_ms), 0);
                      CARD_CHECK_EQ(f.stVFrame.u32Width, k_w);
                      CARD_CHECK_EQ(ZV_VDEC_ReleaseChnFrame(k_grp, 0, &f), 0);
                  }
                  CARD_CHECK_EQ(ZV_VDEC_StopRecvStream(k_grp), 0);
                  CARD_CHECK_EQ(ZV_VDEC_DestroyGrp(k_grp), 0);
                  CARD_CHECK_EQ(ZV_VDEC_Deinit(), 0);
                  ZV_SYS_Deinit();
                  return 0;
              }),
              0);
}

// A user picture enabled on a stopped group: the codec hands it out behind the pictures it has
// released, as a frame marked as the user's, in the user's block with its time stamp and
// pixels; the decoded frames before it hold the reference pictures. An instant user picture
// resets the group first: it is then the only frame.
TEST_P(vdec_hevc_group_card, a_user_picture_follows_the_decoded_pictures) {
    const prepared p = prepare(8, 0, 1, 4);
    ASSERT_TRUE(p.s.ok() && p.want.size() == p.s.units.size());
    EXPECT_EQ(on_card([&p] {
                  ZV_VdecLogSetTap([](ZV_S32 level, const ZV_CHAR* line) {
                      if (level <= 3) std::fprintf(stderr, "%s", line);
                  });
                  if (ZV_SYS_Init() != 0 || ZV_VDEC_Init(nullptr) != 0) return 200;
                  constexpr ZV_U32 size = k_w * k_h * 3 / 2;
                  ZV_POOL_CONFIG_T cfg;
                  std::memset(&cfg, 0, sizeof(cfg));
                  cfg.BlkSize = size;
                  cfg.BlkCnt = 1;
                  std::strcpy(reinterpret_cast<char*>(cfg.PartitionName), "anonymous");
                  const ZV_POOL pool = ZV_POOL_CreatePool(&cfg);
                  CARD_CHECK(pool != ZV_INVALID_POOLID);
                  const ZV_BLK blk = ZV_POOL_GetBlock(pool, size, nullptr);
                  CARD_CHECK(blk != ZV_INVALID_BLOCKID);
                  const ZV_U64 phys = ZV_POOL_Handle2PhysAddr(blk);
                  auto* pix = static_cast<uint8_t*>(ZV_SYS_Mmap(phys, size));
                  CARD_CHECK(pix);
                  std::memset(pix, 0x51, k_w * k_h);
                  std::memset(pix + k_w * k_h, 0x80, k_w * k_h / 2);
                  ZV_VDEC_USRPIC_IN_T up;
                  std::memset(&up, 0, sizeof(up));
                  up.bEnable[0] = ZV_TRUE;
                  ZV_VIDEO_FRAME_INFO_T& uf = up.stFrmInfo[0];
                  uf.bEndOfStream = ZV_TRUE;
                  ZV_VIDEO_FRAME_T& uv = uf.stVFrame;
                  uv.u32Width = k_w;
                  uv.u32Height = k_h;
                  uv.u32PicStride[0] = uv.u32PicStride[1] = k_w;
                  uv.u32BlkId[0] = uv.u32BlkId[1] = blk;
                  uv.u64PhyAddr[0] = phys;
                  uv.u64PhyAddr[1] = phys + k_w * k_h;
                  uv.u64VirAddr[0] = reinterpret_cast<uintptr_t>(pix);
                  uv.u64VirAddr[1] = reinterpret_cast<uintptr_t>(pix + k_w * k_h);
                  uv.u32FrameSize = size;
                  uv.enImgFormat = static_cast<ZV_IMG_FORMAT_E>(k_fmt_nv12);
                  uv.u64PTS = 4242;
                  uv.u64PrivateData = 4242 ^ 0x5A5A;
                  uv.u64UserData = 77;

                  // the user's frame: marked, its block, time stamp and pixels
                  auto take_user_frame = [&] {
                      ZV_VIDEO_FRAME_INFO_T f;
                      std::memset(&f, 0, sizeof(f));
                      CARD_CHECK_EQ(ZV_VDEC_GetChnFrame(k_grp, 0, &f, k_wait_ms), 0);
                      CARD_CHECK(!f.bEndOfStream);
                      CARD_CHECK_EQ(f.stVFrame.u32FrameFlag & 1u, 1u);
                      CARD_CHECK_EQ(f.stVFrame.u32BlkId[0], blk);
                      CARD_CHECK_EQ(f.stVFrame.u64PhyAddr[0], phys);
                      CARD_CHECK_EQ(f.stVFrame.u64PhyAddr[1], phys + k_w * k_h);
                      CARD_CHECK_EQ(f.stVFrame.u64PTS, 4242u);
                      CARD_CHECK_EQ(f.stVFrame.u64PrivateData, 4242u ^ 0x5A5A);
                      CARD_CHECK_EQ(f.stVFrame.u64UserData, 77u);
                      CARD_CHECK_EQ(f.stVFrame.u32Width, k_w);
                      CARD_CHECK_EQ(f.stVFrame.u32Height, k_h);
                      CARD_CHECK_EQ(static_cast<int>(f.stVFrame.enImgFormat), k_fmt_nv12);
                      CARD_CHECK_EQ(pix[0], 0x51);
                      CARD_CHECK_EQ(ZV_VDEC_ReleaseChnFrame(k_grp, 0, &f), 0);
                      return 0;
                  };
                  auto nothing_more = [] {
                      ZV_VIDEO_FRAME_INFO_T f;
                      std::memset(&f, 0, sizeof(f));
                      CARD_CHECK(ZV_VDEC_GetChnFrame(k_grp, 0, &f, 0) != 0);
                      return 0;
                  };

                  // every packet decoded: the group's state, not a time
                  auto all_decoded = [&](ZV_U64 n) {
                      for (int k = 0; k < 100000; ++k) {
                          if (grp(k_grp)->stObj.u64DecodedNum >= n) return true;
                          std::this_thread::sleep_for(std::chrono::milliseconds(1));
                      }
                      return false;
                  };
                  if (const int rc = start_group(p.in)) return rc;
                  for (size_t i = 0; i < p.in.pkts.size(); ++i) CARD_CHECK_EQ(send(&p.in.pkts[i], p.in.pts[i]), 0);
                  CARD_CHECK(all_decoded(p.in.pkts.size()));
                  CARD_CHECK_EQ(ZV_VDEC_StopRecvStream(k_grp), 0);
                  CARD_CHECK_EQ(ZV_VDEC_DisableUserPic(k_grp), 0);  // a new group's state wants it first
                  CARD_CHECK_EQ(ZV_VDEC_SetUserPic(k_grp, &up), 0);
                  CARD_CHECK_EQ(ZV_VDEC_EnableUserPic(k_grp), 0);
                  // the pictures the decoder released come first, then the user's
                  size_t decoded = 0;
                  for (; decoded <= p.want.size(); ++decoded) {
                      ZV_VIDEO_FRAME_INFO_T f;
                      std::memset(&f, 0, sizeof(f));
                      CARD_CHECK_EQ(ZV_VDEC_GetChnFrame(k_grp, 0, &f, k_wait_ms), 0);
                      const bool user = (f.stVFrame.u32FrameFlag & 1u) != 0;
                      if (!user) {
                          media::picture m;
                          CARD_CHECK_EQ(read_frame(f, 8, k_w, k_h, &m), 0);
                          CARD_CHECK(decoded < p.want.size());
                          CARD_CHECK_EQ(media::checksum(m), p.want[decoded]);
                      }
                      CARD_CHECK_EQ(ZV_VDEC_ReleaseChnFrame(k_grp, 0, &f), 0);
                      if (user) break;
                  }
                  CARD_CHECK(decoded >= 1);
                  if (nothing_more() != 0) return 1;
                  CARD_CHECK_EQ(ZV_VDEC_DisableUserPic(k_grp), 0);

                  // instant: the group is reset first, so the pictures the decoder still holds
                  // never come out; the user's picture is the only frame
                  CARD_CHECK_EQ(ZV_VDEC_StartRecvStream(k_grp, nullptr), 0);
                  CARD_CHECK_EQ(ZV_VDEC_StopRecvStream(k_grp), 0);
                  up.bInstant = ZV_TRUE;
                  CARD_CHECK_EQ(ZV_VDEC_SetUserPic(k_grp, &up), 0);
                  CARD_CHECK_EQ(ZV_VDEC_EnableUserPic(k_grp), 0);
                  if (take_user_frame() != 0) return 1;
                  if (nothing_more() != 0) return 1;
                  CARD_CHECK_EQ(ZV_VDEC_DisableUserPic(k_grp), 0);

                  CARD_CHECK_EQ(ZV_VDEC_DestroyGrp(k_grp), 0);
                  CARD_CHECK_EQ(ZV_SYS_Munmap(pix, size), 0);
                  CARD_CHECK_EQ(ZV_POOL_ReleaseBlock(blk), 0);
                  CARD_CHECK_EQ(ZV_VDEC_Deinit(), 0);
                  ZV_SYS_Deinit();
                  return 0;
              }),
              0);
}

// Decode modes through the group parameters, the same stream in each round after a group reset:
// in intra-only mode the group shows the intra pictures alone; back in IPB mode it shows every
// picture again (the intra-only setting does not outlive the switch back: the first IDR picture
// of the IPB round is written and used as a reference, so the P pictures after it are decoded).
TEST_P(vdec_hevc_group_card, switching_back_to_ipb_decodes_every_picture_again) {
    prepared p = prepare(8, 0, 3, 7, k_w, k_h, 777, [](media::hevc_options& o) { o.gop = 3; });
    ASSERT_TRUE(p.s.ok() && p.want.size() == 7u);
    p.in.decode_modes = {2, 0};  // intra only, then IPB
    std::vector<uint32_t> want;
    for (const size_t n : {size_t{0}, size_t{3}, size_t{6}}) {
        ASSERT_TRUE(p.s.units[n].key) << n;
        want.push_back(p.want[n]);
    }
    want.insert(want.end(), p.want.begin(), p.want.end());
    const feed& in = p.in;
    EXPECT_EQ(on_card([in, want] {
                  std::vector<uint32_t> got;
                  std::vector<ZV_U64> pts;
                  if (decode_in_card(in, &got, &pts) != 0) return 1;
                  if (got != want)
                      for (size_t n = 0; n < got.size(); ++n) std::fprintf(stderr, "frame %zu: %08x\n", n, static_cast<unsigned>(got[n]));
                  CARD_CHECK_EQ(got.size(), want.size());
                  CARD_CHECK(got == want);
                  return 0;
              }),
              0);
}

// The VUI of a stream's sequence parameter sets reaches the group's VUI queue with the picture
// decoded after them: ZV_VDEC_GetVuiParam gives each one, oldest first, with the timing of the
// writer's 25 frames a second, its sample aspect ratio and its BT.709 colour description, while
// every picture equals the reference; a stream with its parameter sets at each of five intra
// pictures leaves the last four in the queue.
TEST_P(vdec_hevc_group_card, the_vui_of_the_stream_reaches_the_group_queue) {
    struct vui_case {
        const char* what;
        ZV_S32 mode;
        int gop;
        size_t records;
    } cases[] = {
        {"frame input, one sequence parameter set", 1, 0, 1},
        {"stream input, parameter sets at each of five intra pictures", 3, 3, 4},
    };
    for (const vui_case& k : cases) {
        prepared p = prepare(8, 0, k.mode, 14, k_w, k_h, 777, [&k](media::hevc_options& o) {
            o.gop = k.gop;
            o.vui = true;
            o.sar_width = 5;
            o.sar_height = 7;
        });
        ASSERT_TRUE(p.s.ok() && p.want.size() == p.s.units.size()) << k.what;
        const feed& in = p.in;
        const std::vector<uint32_t>& want = p.want;
        const size_t records = k.records;
        EXPECT_EQ(on_card([&in, &want, records] {
                      std::vector<uint32_t> got;
                      std::vector<ZV_U64> pts;
                      std::vector<ZV_VDEC_VUI_PARAM_T> vui;
                      feed with = in;
                      with.vui = &vui;
                      if (decode_in_card(with, &got, &pts) != 0) return 1;
                      CARD_CHECK(got == want);
                      CARD_CHECK_EQ(vui.size(), records);
                      for (const ZV_VDEC_VUI_PARAM_T& v : vui)
                          if (zv::test::vui_as_written(v, 1) != 0) return 1;
                      return 0;
                  }),
                  0)
            << k.what;
    }
}

INSTANTIATE_TEST_SUITE_P(modes, vdec_hevc_group_card, ::testing::Values("cmdbuf", "register"));

}  // namespace
