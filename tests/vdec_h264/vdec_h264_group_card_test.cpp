// H.264 groups end to end through the decoder API in a card process, in both driver modes: the
// group's codec instance comes from the dispatch layer's H.264 row, packets go in by
// ZV_VDEC_SendStream in frame or stream mode, every frame taken with ZV_VDEC_GetChnFrame holds
// the reference decoder's picture in display order in a block of the channel's pool, and goes
// back to the decoder when released; the end of stream follows the last picture.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <future>
#include <string>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>
#include <vector>

#include <sys/prctl.h>

#include "card_check.hpp"
#include "h264_bit_writer.h"
#include "quil_emu_client.hpp"
#include "quil_test_media.hpp"
#include "vdec_card_suite.hpp"
#include "vdec_codes.h"
#include "vdec_grp_obj.h"
#include "vdec_log.h"
#include "vdec_module.h"
#include "vdec_vui_check.hpp"
#include "zv_sys_api.h"

#include "vdec_grp_calls.h"

// The header extraction's answer, as the API gives it.
struct bitstream_info {
    ZV_U32 u32Width, u32Height, u32RefFramesNum, u32BitDepthY, u32BitDepthC;
};
extern "C" ZV_S32 ZV_VDEC_QueryStatus(ZV_S32 VdGrp, ZV_VDEC_GRP_STATUS_IN_T* pstGrpStatus);
extern "C" ZV_S32 ZV_VDEC_SetGrpParam(ZV_S32 VdGrp, const ZV_VDEC_GRP_PARAM_IN_T* pstParam);
extern "C" ZV_S32 ZV_VDEC_ExtractStreamHeaderInfo(const ZV_VDEC_INPUT_STREAM_T* pstStreamBuf, ZV_S32 enVideoType,
                                                  bitstream_info* pstBitStreamInfo);

namespace {

namespace media = quil::test::media;
using zv::test::card_suite;
using zv::test::vdec_card_suite;
using bytes = std::vector<uint8_t>;

constexpr ZV_S32 k_grp = 5;
constexpr ZV_U32 k_w = 192, k_h = 144;
constexpr ZV_S32 k_wait_ms = 60000;  // only ends a hung case
constexpr ZV_S32 k_fmt_yuv400 = 0, k_fmt_nv12 = 3, k_fmt_nv21 = 4;
constexpr ZV_U32 k_blocks = 12;

ZV_VDEC_GRP_ENG_T* grp(ZV_S32 g) { return ZV_VdecGrpEng(_zv_vdec_gstdec_get()->pGrpObj[g]); }

// A channel's output: its mode, size, crop origin and format.
struct output {
    ZV_S32 chn = 0;
    ZV_S32 mode = ZV_VDEC_OUTPUT_ORIGINAL;
    ZV_U32 w = k_w, h = k_h, x = 0, y = 0;
    ZV_S32 fmt = k_fmt_nv12;
    ZV_F32 rate = 0;  // frame-rate control to this rate when not 0
};

// The reference picture as channel `o` gives it: its crop window, chroma left out in YUV400.
media::picture as_output(const media::picture& p, const output& o) {
    media::picture q;
    q.width = static_cast<int>(o.w);
    q.height = static_cast<int>(o.h);
    q.grey = o.fmt == k_fmt_yuv400;
    for (int k = 0; k < (q.grey ? 1 : 3); ++k) {
        const int d = k == 0 ? 1 : 2;
        for (int y = 0; y < q.plane_height(k); ++y)
            for (int x = 0; x < q.plane_width(k); ++x)
                q.p8[k].push_back(p.p8[k][static_cast<size_t>(static_cast<int>(o.y) / d + y) * p.plane_width(k) +
                                          static_cast<int>(o.x) / d + x]);
    }
    return q;
}

// One case's input: the packets to send (in order) with their PTS, the group's input mode.
struct feed {
    ZV_S32 mode = 1;  // 0 NAL, 1 frame, 3 stream
    ZV_S32 chn = 0;   // the one channel enabled (1: unit 1, in scale mode at the picture's size)
    std::vector<output> outs;  // the channels enabled when given (in place of `chn`)
    std::vector<bytes> pkts;
    std::vector<ZV_U64> pts;
    std::vector<bool> frame_ends;  // NAL input: whether each packet ends a frame (all do when empty)
    std::vector<ZV_S32> results;   // what sending each packet answers (all 0 when empty)
    int rounds = 1;  // times the packets are sent, the group reset between
    ZV_F32 src_rate = 0;      // the group's source frame rate when not 0
    std::vector<ZV_S32> decode_modes;  // the group's decode mode of each round, when given
    bool multi_core = false;  // the module decodes on both cores
    ZV_U32 max_height = 256;  // the group's largest picture height
    ZV_U32 stream_buf = 256 * 1024;  // the group's stream buffer size
    // the first channel's frame sizes in display order (original output); none: the channel's own
    std::vector<std::pair<ZV_U32, ZV_U32>> sizes;
    // the channels to take frames from: `outs`, or the one channel `chn` at the picture's size
    std::vector<output> channels() const {
        if (!outs.empty()) return outs;
        output o;
        o.chn = chn;
        if (chn != 0) o.mode = ZV_VDEC_OUTPUT_SCALE;
        return {o};
    }
};

ZV_S32 send(const bytes* b, ZV_U64 pts, bool frame_end = true) {
    ZV_VDEC_INPUT_STREAM_T s;
    std::memset(&s, 0, sizeof(s));
    s.u64PTS = pts;
    s.u64PrivateData = pts ^ 0x5A5A;
    s.u64UserData = pts ^ 0xC3C3C3C3ull;
    static const ZV_U8 none = 0;  // an empty packet's address
    s.pu8Addr = b ? const_cast<ZV_U8*>(b->empty() ? &none : b->data()) : nullptr;
    s.u32StreamPackLen = b ? static_cast<ZV_U32>(b->size()) : 0;
    s.bEndOfFrame = frame_end ? ZV_TRUE : ZV_FALSE;
    s.bEndOfStream = b ? ZV_FALSE : ZV_TRUE;
    return ZV_VDEC_SendStream(k_grp, &s, k_wait_ms);
}

// The frame's record and pixels: the NV12 picture read back from its planes.
int read_frame(const ZV_VIDEO_FRAME_INFO_T& f, media::picture* out, const output& o = output{}) {
    const ZV_VIDEO_FRAME_T& v = f.stVFrame;
    const ZV_U32 w = o.w, h = o.h;
    const bool grey = o.fmt == k_fmt_yuv400;
    CARD_CHECK_EQ(v.u32Width, w);
    CARD_CHECK_EQ(v.u32Height, h);
    CARD_CHECK_EQ(static_cast<int>(v.enImgFormat), o.fmt);
    const ZV_U32 stride = v.u32PicStride[0];
    CARD_CHECK(stride >= w && stride % 16 == 0);
    CARD_CHECK_EQ((v.u32BlkId[0] >> 24), 0x5Eu);  // a block of the channel's pool
    if (!grey) {
        CARD_CHECK_EQ(v.u32PicStride[1], stride);
        CARD_CHECK_EQ(v.u64PhyAddr[1], v.u64PhyAddr[0] + static_cast<ZV_U64>(stride) * h);  // chroma after luma
    }
    const ZV_U32 span = grey ? stride * h : stride * h * 3 / 2;
    CARD_CHECK_EQ(v.u32FrameSize, span);
    const auto* meta = static_cast<const uint8_t*>(ZV_POOL_GetMetaVirAddr(v.u32BlkId[0]));
    CARD_CHECK(meta);
    CARD_CHECK(std::memcmp(meta, &f, sizeof(f)) == 0);
    auto* luma = static_cast<const uint8_t*>(ZV_SYS_Mmap(v.u64PhyAddr[0], span));
    CARD_CHECK(luma);
    const uint8_t* chroma = luma + static_cast<size_t>(stride) * h;
    media::picture& m = *out;
    m = media::picture{};
    m.width = static_cast<int>(w);
    m.height = static_cast<int>(h);
    m.grey = grey;
    const int v_first = o.fmt == k_fmt_nv21 ? 1 : 0;  // NV21: V before U
    for (int k = 0; k < (grey ? 1 : 3); ++k)
        for (int y = 0; y < m.plane_height(k); ++y)
            for (int x = 0; x < m.plane_width(k); ++x) {
                const uint8_t* row = (k == 0 ? luma : chroma) + static_cast<size_t>(y) * stride;
                m.p8[k].push_back(row[k == 0 ? x : 2 * x + ((k - 1) ^ v_first)]);
            }
    CARD_CHECK_EQ(ZV_SYS_Munmap(const_cast<uint8_t*>(luma), span), 0);
    return 0;
}

// A thread that takes the first channel's frames of group k_grp until a call fails (its code in
// `last`): each picture's checksum in `got`, every frame's PTS (the end's too) in `pts`.
std::thread take_frames(std::vector<uint32_t>& got, std::vector<ZV_U64>& pts, std::atomic<ZV_S32>& last) {
    return std::thread([&got, &pts, &last] {
        for (int n = 0; n < 64; ++n) {
            ZV_VIDEO_FRAME_INFO_T f;
            std::memset(&f, 0, sizeof(f));
            const ZV_S32 rc = ZV_VDEC_GetChnFrame(k_grp, 0, &f, k_wait_ms);
            if (rc != 0) {
                last = rc;
                return;
            }
            media::picture m;
            if (!f.bEndOfStream && read_frame(f, &m) == 0) got.push_back(media::checksum(m));
            pts.push_back(f.stVFrame.u64PTS);
            ZV_VDEC_ReleaseChnFrame(k_grp, 0, &f);
        }
    });
}

// Group k_grp of the case's input mode on channel 0 (playback, a private pool of k_blocks frame
// blocks), receiving.
int start_group(const feed& in) {
    ZV_VDEC_GRP_ATTR_IN_T a;
    std::memset(&a, 0, sizeof(a));
    a.enCodecType = PT_H264;
    a.enInputMode = in.mode;
    a.u32MaxPicWidth = 256;
    a.u32MaxPicHeight = in.max_height;
    a.u32StreamBufSize = in.stream_buf;
    a.u32RefNum = 4;
    a.bSdkAutoFramePool = ZV_TRUE;
    ZV_VDEC_CHN_ATTR_IN_T ch;
    std::memset(&ch, 0, sizeof(ch));
    ch.u32OutputFifoDepth = 3;
    ch.u32FrameBufCnt = k_blocks;
    ch.u32FrameBufSize = 512 * k_h * 2;
    CARD_CHECK_EQ(ZV_VDEC_CreateGrp(k_grp, &a), 0);
    CARD_CHECK(grp(k_grp)->stDecInst.pDecInst != nullptr);
    for (const output& o : in.channels()) {
        ch.enOutputMode = o.mode;
        ch.enImgFormat = o.fmt;
        ch.u32PicWidth = o.mode == ZV_VDEC_OUTPUT_ORIGINAL ? 0 : o.w;
        ch.u32PicHeight = o.mode == ZV_VDEC_OUTPUT_ORIGINAL ? 0 : o.h;
        ch.u32CropX = o.x;
        ch.u32CropY = o.y;
        ch.f32DstFrmRate = o.rate;
        ch.bFrmRateCtrl = o.rate != 0 ? ZV_TRUE : ZV_FALSE;
        CARD_CHECK_EQ(ZV_VDEC_SetChnAttr(k_grp, o.chn, &ch), 0);
        CARD_CHECK_EQ(ZV_VDEC_EnableChn(k_grp, o.chn), 0);
    }
    if (in.src_rate != 0 || !in.decode_modes.empty()) {
        const ZV_VDEC_GRP_PARAM_IN_T gp{0, in.decode_modes.empty() ? 0 : in.decode_modes[0], in.src_rate};
        CARD_CHECK_EQ(ZV_VDEC_SetGrpParam(k_grp, &gp), 0);
    }
    CARD_CHECK_EQ(ZV_VDEC_SetDisplayMode(k_grp, 1), 0);  // playback: no frame dropped for a slow getter
    CARD_CHECK_EQ(ZV_VDEC_StartRecvStream(k_grp, nullptr), 0);
    return 0;
}

// The packets sent from this thread while another takes, checks and releases the frames. The
// checksums of the frames (in the order taken) and their PTS go to `sums` and `pts`.
// The library's log of this process up to INFO, with each line's thread, kept in memory and
// printed when a case fails (printing it as it comes would change the threads' timing).
std::mutex s_log_mutex;
std::string s_log;
void log_tap(ZV_S32 level, const ZV_CHAR* line) {
    const char* env = std::getenv("VDEC_TEST_LOG");
    if (env && level <= std::atoi(env)) std::fprintf(stderr, "%s", line);
    if (level > 6) return;
    char name[16] = {};
    prctl(PR_GET_NAME, name, 0, 0, 0);
    const std::lock_guard<std::mutex> hold(s_log_mutex);
    s_log += name;
    s_log += ": ";
    s_log += line;
}
void dump_log() {
    const std::lock_guard<std::mutex> hold(s_log_mutex);
    std::fprintf(stderr, "---- library log ----\n%s---- end of the library log ----\n", s_log.c_str());
}

// What a case may also want to see: the frames of the channels after the first, the stream-error
// frames (taken and released; without this they fail the case) and the group's status before it
// is destroyed.
struct extras {
    std::vector<std::vector<uint32_t>>* others = nullptr;  // checksums, one list a channel
    std::vector<size_t>* error_at = nullptr;  // pictures of the first channel before each error frame
    std::vector<uint32_t>* err_mbs = nullptr;  // the concealed macroblocks of each picture of the first channel
    ZV_VDEC_GRP_STATUS_IN_T* status = nullptr;
    std::vector<ZV_VDEC_VUI_PARAM_T>* vui = nullptr;  // the group's VUI queue, read out after the stream
    bool take_after_sending = false;  // no frame is taken before every packet was sent
    // the first channel keeps its first `hold` frames until it takes one of another size (by then
    // the new sequence's buffers are set up), then releases them and waits until the group has
    // handed every released frame back to the decoder
    size_t hold = 0;
};

int decode_steps(const feed& in, std::vector<uint32_t>* sums, std::vector<ZV_U64>* pts, const extras& x);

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

// The frames of the first channel go to `sums` and `pts`.
int decode_in_card(const feed& in, std::vector<uint32_t>* sums, std::vector<ZV_U64>* pts, const extras& x = extras{}) {
    {
        const std::lock_guard<std::mutex> hold(s_log_mutex);
        s_log.clear();
    }
    ZV_VdecLogSetTap(log_tap);
    const int rc = decode_steps(in, sums, pts, x);
    if (rc != 0) dump_log();
    return rc;
}

int decode_steps(const feed& in, std::vector<uint32_t>* sums, std::vector<ZV_U64>* pts, const extras& x) {
    ZV_VDEC_MOD_ATTR_IN_T mod;
    std::memset(&mod, 0, sizeof(mod));
    mod.u32MaxGroupCount = ZV_VDEC_GRP_DEFAULT_NUM;
    mod.enDecModule = ZV_ENABLE_BOTH_VDEC_JDEC;
    mod.bVdecMc = 1;
    if (ZV_SYS_Init() != 0 || ZV_VDEC_Init(in.multi_core ? &mod : nullptr) != 0) return 200;
    const std::vector<output> outs = in.channels();
    std::vector<std::vector<uint32_t>> chn_sums(outs.size());
    if (const int rc = start_group(in)) return rc;

    for (int round = 0; round < in.rounds; ++round) {
        if (round > 0) {  // the group reset, then the same stream again
            CARD_CHECK_EQ(ZV_VDEC_StopRecvStream(k_grp), 0);
            CARD_CHECK_EQ(ZV_VDEC_ResetGrp(k_grp), 0);
            if (static_cast<size_t>(round) < in.decode_modes.size()) {
                const ZV_VDEC_GRP_PARAM_IN_T gp{0, in.decode_modes[static_cast<size_t>(round)], in.src_rate};
                CARD_CHECK_EQ(ZV_VDEC_SetGrpParam(k_grp, &gp), 0);
            }
            CARD_CHECK_EQ(ZV_VDEC_StartRecvStream(k_grp, nullptr), 0);
        }
        std::atomic<int> failed{0};
        std::atomic<ZV_S32> lasts[3] = {{0}, {0}, {0}};
        std::atomic<bool> sending{true};
        std::promise<void> sent;
        const std::shared_future<void> all_sent = sent.get_future().share();
        auto take = [&](size_t c) {
            if (x.take_after_sending) all_sent.wait();
            output o = outs[c];
            std::atomic<ZV_S32>& last = lasts[c];
            ZV_U64 seq = 0;
            std::vector<std::pair<ZV_VIDEO_FRAME_INFO_T, uint32_t>> held;  // with the checksum taken
            ZV_U64 released = 0;
            for (int n = 0; n < 256; ++n) {
                ZV_VIDEO_FRAME_INFO_T f;
                std::memset(&f, 0, sizeof(f));
                const ZV_S32 rc = ZV_VDEC_GetChnFrame(k_grp, o.chn, &f, k_wait_ms);
                // small pieces take long to send on a loaded machine: wait on while they go
                if (rc == static_cast<ZV_S32>(ZV_ERR_VDEC_BUF_EMPTY) && sending.load()) {
                    --n;
                    continue;
                }
                if (rc == static_cast<ZV_S32>(ZV_ERR_VDEC_STRM_ERROR) && x.error_at) {
                    if (c == 0) x.error_at->push_back(sums->size());
                    if (f.stVFrame.u32BlkId[0] != 0 && ZV_VDEC_ReleaseChnFrame(k_grp, o.chn, &f) != 0) failed = 8;
                    continue;
                }
                if (rc != 0) {
                    last = rc;
                    if (!held.empty()) failed = 12;  // no frame of another size came
                    for (auto& h : held) ZV_VDEC_ReleaseChnFrame(k_grp, o.chn, &h.first);
                    if (rc == static_cast<ZV_S32>(ZV_ERR_VDEC_FLOW_END) && !f.bEndOfStream) failed = 1;
                    if (rc == static_cast<ZV_S32>(ZV_ERR_VDEC_FLOW_END) && f.stVFrame.u32BlkId[0] != 0) failed = 2;
                    return;
                }
                media::picture m;
                const size_t at = c == 0 ? sums->size() : chn_sums[c].size();
                const bool sized = c == 0 && at < in.sizes.size();
                if (sized) std::tie(o.w, o.h) = in.sizes[at];
                if (f.bEndOfStream || read_frame(f, &m, o) != 0) {
                    failed = 3;
                    ZV_VDEC_ReleaseChnFrame(k_grp, o.chn, &f);
                    return;
                }
                // sequence numbers rise from picture to picture
                if (n > 0 && f.stVFrame.u64SeqNum <= seq) failed = 9;
                seq = f.stVFrame.u64SeqNum;
                if (c == 0) {
                    sums->push_back(media::checksum(m));
                    pts->push_back(f.stVFrame.u64PTS);
                    if (x.err_mbs) x.err_mbs->push_back(ZV_VDEC_FRAME_ERR_MBS(f.stVFrame.u32FrameFlag));
                } else {
                    chn_sums[c].push_back(media::checksum(m));
                }
                if (f.stVFrame.u64PrivateData != (f.stVFrame.u64PTS ^ 0x5A5A)) failed = 4;
                if (f.stVFrame.u64UserData != (f.stVFrame.u64PTS ^ 0xC3C3C3C3ull)) failed = 4;
                const bool first_size = sized && in.sizes[at] == in.sizes[0];
                if (first_size && at < x.hold) {
                    held.push_back({f, media::checksum(m)});
                    continue;
                }
                if (sized && !first_size && !held.empty()) {
                    // nothing wrote a held frame's block meanwhile
                    output was = o;
                    std::tie(was.w, was.h) = in.sizes[0];
                    for (auto& h : held) {
                        media::picture now;
                        if (read_frame(h.first, &now, was) != 0 || media::checksum(now) != h.second) failed = 13;
                        if (ZV_VDEC_ReleaseChnFrame(k_grp, o.chn, &h.first) != 0) failed = 10;
                    }
                    released += held.size();
                    held.clear();
                    if (handed_back(o.chn, released) != 0) failed = 11;
                }
                if (ZV_VDEC_ReleaseChnFrame(k_grp, o.chn, &f) != 0) failed = 5;
                ++released;
            }
            failed = 6;
        };
        std::vector<std::thread> getters;
        for (size_t c = 0; c < outs.size(); ++c) getters.emplace_back(take, c);
        for (size_t i = 0; i < in.pkts.size(); ++i) {
            const ZV_S32 rc = send(&in.pkts[i], in.pts[i], in.frame_ends.empty() || in.frame_ends[i]);
            if (rc != (in.results.empty() ? 0 : in.results[i])) {
                std::fprintf(stderr, "packet %zu: 0x%x\n", i, static_cast<unsigned>(rc));
                failed = 7;
                break;
            }
        }
        sending = false;
        sent.set_value();
        const ZV_S32 eos = send(nullptr, 0);
        for (std::thread& t : getters) t.join();  // before any check returns
        CARD_CHECK_EQ(eos, 0);
        for (size_t c = 0; c < outs.size(); ++c) {
            if (failed || lasts[c] != static_cast<ZV_S32>(ZV_ERR_VDEC_FLOW_END))
                std::fprintf(stderr, "getter %zu: %d, last 0x%x after %zu frames\n", c, failed.load(),
                             static_cast<unsigned>(lasts[c].load()), sums->size());
            CARD_CHECK_EQ(lasts[c].load(), static_cast<ZV_S32>(ZV_ERR_VDEC_FLOW_END));
        }
        CARD_CHECK_EQ(failed.load(), 0);
    }
    if (x.others)
        for (size_t c = 1; c < outs.size(); ++c) x.others->push_back(chn_sums[c]);
    if (x.status) CARD_CHECK_EQ(ZV_VDEC_QueryStatus(k_grp, x.status), 0);
    if (x.vui && zv::test::take_vui(k_grp, x.vui) != 0) return 1;
    CARD_CHECK_EQ(ZV_VDEC_StopRecvStream(k_grp), 0);
    CARD_CHECK_EQ(ZV_VDEC_DestroyGrp(k_grp), 0);
    CARD_CHECK_EQ(ZV_VDEC_Deinit(), 0);
    ZV_SYS_Deinit();
    return 0;
}

class vdec_h264_group_card : public vdec_card_suite, public ::testing::WithParamInterface<const char*> {
protected:
    switch_list switches() const override { return {{"mode", GetParam()}, {"timeout_ms", "2000"}}; }
};

// Stream input: the bytes in pieces of `piece` bytes (the last one shorter), cut anywhere.
feed stream_pieces(const bytes& all, size_t piece) {
    feed in;
    in.mode = 3;
    for (size_t at = 0; at < all.size(); at += piece) {
        in.pkts.emplace_back(all.begin() + static_cast<long>(at),
                             all.begin() + static_cast<long>(std::min(all.size(), at + piece)));
        in.pts.push_back(0);
    }
    return in;
}

// A writer stream, its reference checksums in display order and the packets of the input mode.
// Frame mode sends one access unit per packet with PTS 1000 + its display index (found by the
// reference decoder: the picture that a prefix of k units adds to the prefix of k - 1, looked up
// in the whole stream's pictures), so frames in display order carry rising PTS; stream mode cuts the stream into 777-byte pieces that split
// pictures and parameter sets anywhere.
struct prepared {
    media::stream s;
    std::vector<uint32_t> want;
    feed in;
};
prepared prepare(const media::stream& s, ZV_S32 mode);
media::h264_options options_of(media::h264_gop gop, int slices, int frames, int idr_every = 0) {
    media::h264_options o;
    o.gop = idr_every;
    o.width = k_w;
    o.height = k_h;
    o.frames = frames;
    o.structure = gop;
    o.refs = gop == media::h264_gop::ibbp ? 3 : 1;
    o.slices = slices;
    return o;
}
prepared prepare(media::h264_gop gop, int slices, ZV_S32 mode, int frames, int idr_every = 0) {
    return prepare(media::write_h264(options_of(gop, slices, frames, idr_every)), mode);
}
prepared prepare(const media::stream& stream, ZV_S32 mode) {
    prepared p;
    p.s = stream;
    EXPECT_TRUE(p.s.ok()) << p.s.error;
    std::string error;
    const auto ref = media::reference_decode(media::codec::h264, p.s.bytes, &error);
    EXPECT_EQ(ref.size(), p.s.units.size()) << error;
    for (const auto& r : ref) p.want.push_back(media::checksum(r));
    p.in.mode = mode;
    const media::stream& s = p.s;
    if (mode == 1) {
        std::vector<uint32_t> before;
        for (size_t i = 0; i < s.units.size(); ++i) {
            const media::access_unit& u = s.units[i];
            const auto from = s.bytes.begin() + static_cast<long>(u.offset);
            const auto to = from + static_cast<long>(u.size);
            p.in.pkts.emplace_back(from, to);
            const bytes prefix(s.bytes.begin(), to);
            std::vector<uint32_t> now;
            for (const auto& r : media::reference_decode(media::codec::h264, prefix)) now.push_back(media::checksum(r));
            size_t k = 0;
            while (k < before.size() && k < now.size() && now[k] == before[k]) ++k;
            EXPECT_LT(k, now.size());
            const auto at = k < now.size() ? std::find(p.want.begin(), p.want.end(), now[k]) : p.want.end();
            EXPECT_NE(at, p.want.end());
            p.in.pts.push_back(1000 + static_cast<ZV_U64>(at - p.want.begin()));
            before = now;
        }
    } else {
        const ZV_S32 m = p.in.mode;
        p.in = stream_pieces(s.bytes, 777);
        p.in.mode = m;
    }
    return p;
}

// NAL input from a frame-input preparation: each access unit's NAL units one packet each, with
// its start code or (`bare`) without it, all with the unit's PTS; the last one ends the frame.
void to_nal_input(prepared& p, bool bare = false) {
    feed nal = p.in;
    nal.mode = 0;
    nal.pkts.clear();
    nal.pts.clear();
    for (size_t i = 0; i < p.in.pkts.size(); ++i) {
        const bytes& au = p.in.pkts[i];
        std::vector<size_t> starts;  // offsets of the 00 00 01 prefixes
        for (size_t k = 0; k + 2 < au.size(); ++k)
            if (au[k] == 0 && au[k + 1] == 0 && au[k + 2] == 1) starts.push_back(k);
        for (size_t n = 0; n < starts.size(); ++n) {
            size_t from = starts[n] > 0 && au[starts[n] - 1] == 0 ? starts[n] - 1 : starts[n];  // 4-byte codes
            if (bare) from = starts[n] + 3;
            size_t to = n + 1 < starts.size() ? starts[n + 1] : au.size();
            while (to > starts[n] + 3 && au[to - 1] == 0) --to;  // the next 4-byte code's first zero
            nal.pkts.emplace_back(au.begin() + static_cast<long>(from), au.begin() + static_cast<long>(to));
            nal.pts.push_back(p.in.pts[i]);
            nal.frame_ends.push_back(n + 1 == starts.size());
        }
    }
    p.in = nal;
}

struct display_case {
    const char* what;
    media::h264_gop gop;
    int slices, mode, chn;
    int rounds = 1;
    bool multi_core = false;
    int quality = 0;  // the stream's QP when not 0 (a high one makes pictures small)
};

struct card_access : card_suite {
    using card_suite::on_card;
    using card_suite::s_platform;
};

// The frames `in` gives through a group, in the order taken, are `want`; 0 when they are.
int decoded_as(const feed& in, const std::vector<uint32_t>& want) {
    return card_access::on_card([in, want] {
        std::vector<uint32_t> got;
        std::vector<ZV_U64> pts;
        if (decode_in_card(in, &got, &pts) != 0) return 1;
        if (got != want) {
            for (size_t n = 0; n < got.size(); ++n) std::fprintf(stderr, "frame %zu: %08x\n", n, static_cast<unsigned>(got[n]));
            dump_log();
        }
        CARD_CHECK_EQ(got.size(), want.size());
        CARD_CHECK(got == want);
        return 0;
    });
}

// Each case's stream decoded through a group: every picture equal to the reference in display
// order, then the end of stream.
void decode_cases(const char* driver_mode, const std::vector<display_case>& cases) {
    auto& s_platform = card_access::s_platform;
    for (const display_case& k : cases) {
        media::h264_options o = options_of(k.gop, k.slices, 14);  // more pictures than the group has blocks
        if (k.quality != 0) o.quality = k.quality;
        prepared p = prepare(media::write_h264(o), k.mode);
        ASSERT_TRUE(p.s.ok() && p.want.size() == p.s.units.size()) << k.what;
        p.in.chn = k.chn;
        p.in.rounds = k.rounds;
        p.in.multi_core = k.multi_core;
        // two cores: the model's first run waits until a second picture is started
        ASSERT_EQ(s_platform->node_control(1, "/dev/zv_vdec", "video_meet", k.multi_core ? "1" : "0"), "ok");
        const feed& in = p.in;
        std::vector<uint32_t> want;
        for (int r = 0; r < k.rounds; ++r) want.insert(want.end(), p.want.begin(), p.want.end());
        EXPECT_EQ(card_access::on_card([in, want, &k, &p] {
                      std::vector<uint32_t> got;
                      std::vector<ZV_U64> pts;
                      if (decode_in_card(in, &got, &pts) != 0) return 1;
                      CARD_CHECK_EQ(got.size(), want.size());
                      for (size_t n = 0; n < got.size(); ++n) {
                          if (got[n] != want[n]) std::fprintf(stderr, "%s: frame %zu differs\n", k.what, n);
                          CARD_CHECK_EQ(got[n], want[n]);
                          if (in.mode == 1) CARD_CHECK_EQ(pts[n], 1000 + n % p.want.size());
                      }
                      return 0;
                  }),
                  0)
            << k.what;
        if (k.multi_core) {
            EXPECT_EQ(zv::test::stat_value(s_platform->node_control(1, "/dev/zv_vdec", ""), "video_peak"), 2) << k.what;
            ASSERT_EQ(s_platform->node_control(1, "/dev/zv_vdec", "reset"), "ok");
            ASSERT_EQ(s_platform->node_control(1, "/dev/zv_vdec", "mode", driver_mode), "ok");
        }
    }
}

TEST_P(vdec_h264_group_card, frames_hold_the_reference_pictures_in_display_order) {
    decode_cases(GetParam(), {
        {"IBBP pyramid, stream mode", media::h264_gop::ibbp, 1, 3, 0},
        {"IP with three slices, stream mode", media::h264_gop::ip, 3, 3, 0},
        {"IBBP pyramid, stream mode, two cores", media::h264_gop::ibbp, 1, 3, 0, 1, true},
        // pictures smaller than a packet: an input of the stream holds several of them
        {"IP of small pictures, stream mode, two cores", media::h264_gop::ip, 1, 3, 0, 1, true, 44},
    });
}

// Frame input: no stream-error frame comes before, between or after the pictures. The H.264 core
// pushes no header marker in this mode; one would reach the output thread as a flush, which
// frame input turns into a stream-error frame. After a reset the output thread waits for the
// next picture with its channel already enabled, so a marker of the repeated headers would
// always show there.
TEST_P(vdec_h264_group_card, frame_input_holds_the_reference_pictures_in_display_order) {
    decode_cases(GetParam(), {
        {"IBBP pyramid, frame mode", media::h264_gop::ibbp, 1, 1, 0},
        // unit 1's registers reach the core in register mode too
        {"IP on channel 1 alone, frame mode", media::h264_gop::ip, 1, 1, 1},
        {"IP in frame mode twice, the group reset between", media::h264_gop::ip, 1, 1, 0, 2},
        {"IBBP pyramid, frame mode, two cores", media::h264_gop::ibbp, 1, 1, 0, 1, true},
        {"IP with three slices, frame mode, two cores", media::h264_gop::ip, 3, 1, 0, 1, true},
        {"IBBP in frame mode twice on two cores, the group reset between", media::h264_gop::ibbp, 1, 1, 0, 2, true},
    });
}

// A figure of the decoder model's statistics, read from a card process ("runs", "video_held").
long long vdec_stat(const std::string& key) {
    const std::string text = quil::emu::client::node_control(1, "/dev/zv_vdec", "");
    for (size_t at = text.find(key + "="); at != std::string::npos; at = text.find(key + "=", at + 1))
        if (at == 0 || text[at - 1] == ' ') return std::stoll(text.substr(at + key.size() + 1));
    return -1;
}

// Rounds of a card process decoding through a group: once the group and its stream buffer are
// gone the decoder model keeps no decoder context for the stream, and the command traces it keeps
// do not grow with the pictures run.
TEST_P(vdec_h264_group_card, the_model_keeps_no_stream_after_its_group_and_no_trace_per_picture) {
    const prepared p = prepare(media::h264_gop::ip, 1, 1, 8);
    ASSERT_TRUE(p.s.ok() && p.want.size() == p.s.units.size());
    long long traces = -1;
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(decoded_as(p.in, p.want), 0) << "round " << round;
        EXPECT_EQ(vdec_stat("streams"), 0) << "round " << round;
        if (round == 0)
            traces = vdec_stat("traces");
        else
            EXPECT_EQ(vdec_stat("traces"), traces) << "round " << round;
    }
    EXPECT_GE(traces, 0);
}

// Two cores, frame input: the first picture's end is held back on its core (the model's
// video_hold) while the pictures after it end on the other core. The stream input frees its
// packets oldest first and the oldest holds the bytes the first picture reads, so no packet goes
// back before the first picture has ended; then they all do, each once, and every picture equals
// the reference in display order.
TEST_P(vdec_h264_group_card, packets_go_back_in_start_order_when_a_later_picture_ends_first) {
    prepared p = prepare(media::h264_gop::ip, 1, 1, 14);
    ASSERT_TRUE(p.s.ok() && p.want.size() == p.s.units.size());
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
                  ZV_VDEC_GRP_STATUS_IN_T st;
                  std::memset(&st, 0, sizeof(st));
                  extras x;
                  x.status = &st;
                  const int rc = decode_in_card(in, &got, &pts, x);
                  watch.join();
                  if (rc != 0) return 1;
                  CARD_CHECK_EQ(held.load(), 1);
                  CARD_CHECK_EQ(kept.load(), 0);  // the first packet, at the ring's start, still there
                  CARD_CHECK_EQ(got.size(), want.size());
                  for (size_t n = 0; n < got.size(); ++n) {
                      CARD_CHECK_EQ(got[n], want[n]);
                      CARD_CHECK_EQ(pts[n], 1000 + n);
                  }
                  CARD_CHECK_EQ(st.u32LeftStreamBytes, 0u);
                  const std::lock_guard<std::mutex> hold(s_log_mutex);
                  CARD_CHECK(s_log.find("InputD_ReadMark Ret") == std::string::npos);  // none released twice
                  return 0;
              }),
              0);
}

// A new sequence of the same size whose parameter sets differ in what the DPB holds (profile,
// reference count, reordering): the old sequence's pictures leave first, the DPB takes the new
// sequence's sizes, and every picture of both comes out once, in display order, equal to the
// reference.
TEST_P(vdec_h264_group_card, a_new_sequence_of_the_same_size_decodes_with_its_own_dpb) {
    media::h264_options baseline = options_of(media::h264_gop::ip, 1, 7);
    baseline.baseline = true;
    const media::h264_options ip3 = [] {
        media::h264_options o = options_of(media::h264_gop::ip, 1, 7);
        o.refs = 3;
        return o;
    }();
    const media::h264_options ibbp3 = options_of(media::h264_gop::ibbp, 1, 8);
    const media::h264_options ibbp2 = [] {
        media::h264_options o = options_of(media::h264_gop::ibbp, 1, 7);
        o.refs = 2;
        return o;
    }();
    const media::h264_options ip1 = options_of(media::h264_gop::ip, 1, 7);
    struct change_case {
        const char* what;
        media::h264_options a, b;
        ZV_S32 mode;
        bool multi_core = false;
    } cases[] = {
        {"baseline IP, then IBBP with three references, frame mode", baseline, ibbp3, 1},
        {"baseline IP, then IBBP with three references, stream mode", baseline, ibbp3, 3},
        {"IBBP with three references, then baseline IP, frame mode", ibbp3, baseline, 1},
        {"IBBP with three references, then two, frame mode", ibbp3, ibbp2, 1},
        {"IP with one reference, then three, frame mode", ip1, ip3, 1},
        {"IBBP with three references, then two, frame mode, two cores", ibbp3, ibbp2, 1, true},
        // stream input on two cores: the new parameter sets share an input with the old
        // sequence's last picture
        {"IP with one reference, then three, stream mode, two cores", ip1, ip3, 3, true},
    };
    for (const change_case& k : cases) {
        const media::stream a = media::write_h264(k.a), b = media::write_h264(k.b);
        prepared p = prepare(media::concatenate(a, b), k.mode);
        ASSERT_TRUE(p.s.ok() && p.want.size() == p.s.units.size()) << k.what;
        if (k.mode == 1) {
            // each sequence's frames by its own display order (their pictures may look alike),
            // the second's after the first's
            const prepared pa = prepare(a, 1), pb = prepare(b, 1);
            p.in.pts = pa.in.pts;
            for (const ZV_U64 t : pb.in.pts) p.in.pts.push_back(t + a.units.size());
        }
        p.in.multi_core = k.multi_core;
        ASSERT_EQ(s_platform->node_control(1, "/dev/zv_vdec", "video_meet", k.multi_core ? "1" : "0"), "ok");
        const feed& in = p.in;
        const std::vector<uint32_t>& want = p.want;
        const bool frame_mode = k.mode == 1;
        EXPECT_EQ(on_card([&in, &want, frame_mode] {
                      std::vector<uint32_t> got;
                      std::vector<ZV_U64> pts;
                      if (decode_in_card(in, &got, &pts) != 0) return 1;
                      for (size_t n = 0; n < got.size() && n < want.size(); ++n)
                          if (got[n] != want[n]) std::fprintf(stderr, "frame %zu differs\n", n);
                      CARD_CHECK_EQ(got.size(), want.size());
                      for (size_t n = 0; n < got.size(); ++n) {
                          CARD_CHECK_EQ(got[n], want[n]);
                          if (frame_mode) CARD_CHECK_EQ(pts[n], 1000 + n);
                      }
                      return 0;
                  }),
                  0)
            << k.what;
        if (k.multi_core) {
            EXPECT_EQ(zv::test::stat_value(s_platform->node_control(1, "/dev/zv_vdec", ""), "video_peak"), 2) << k.what;
            ASSERT_EQ(s_platform->node_control(1, "/dev/zv_vdec", "reset"), "ok");
            ASSERT_EQ(s_platform->node_control(1, "/dev/zv_vdec", "mode", GetParam()), "ok");
        }
    }
}

// Frames nobody takes until every packet is sent: the decoder runs out of buffers, each held by
// a picture on its way out, and goes on once they come back; no picture is lost. NAL input takes
// the same wait with pictures of several slices, each slice a packet of its own.
// A stream that starts at an I picture that is not IDR: the B pictures that come after it in
// decode order but before it in display order refer to pictures the stream does not hold; they
// are discarded, as the reference decoder does, and every other picture decodes.
TEST_P(vdec_h264_group_card, a_stream_starting_at_a_non_idr_i_picture_drops_its_leading_b_pictures) {
    media::h264_options o = options_of(media::h264_gop::ibbp, 1, 24, 8);
    o.open_gop = true;
    const media::stream whole = media::write_h264(o);
    ASSERT_TRUE(whole.ok()) << whole.error;
    // the parameter sets of the first access unit, then the stream from its second I picture on
    const media::access_unit& first = whole.units[0];
    bytes cut;
    for (size_t k = first.offset; k + 3 < first.offset + first.size; ++k) {
        if (whole.bytes[k] != 0 || whole.bytes[k + 1] != 0 || whole.bytes[k + 2] != 1) continue;
        const int type = whole.bytes[k + 3] & 0x1F;
        if (type != 7 && type != 8) continue;
        size_t end = k + 3;
        while (end + 2 < first.offset + first.size &&
               !(whole.bytes[end] == 0 && whole.bytes[end + 1] == 0 && (whole.bytes[end + 2] == 1 || whole.bytes[end + 2] == 0)))
            ++end;
        cut.insert(cut.end(), {0, 0, 0, 1});
        cut.insert(cut.end(), whole.bytes.begin() + static_cast<long>(k + 3), whole.bytes.begin() + static_cast<long>(end));
    }
    size_t second_key = 0;
    for (size_t i = 1; i < whole.units.size() && second_key == 0; ++i)
        if (whole.units[i].key) second_key = i;
    ASSERT_GT(second_key, 0u);
    cut.insert(cut.end(), whole.bytes.begin() + static_cast<long>(whole.units[second_key].offset), whole.bytes.end());
    std::string error;
    const auto ref = media::reference_decode(media::codec::h264, cut, &error);
    ASSERT_FALSE(ref.empty()) << error;
    const size_t units = whole.units.size() - second_key;
    ASSERT_LT(ref.size(), units) << "the cut stream has leading pictures the reference drops";
    std::vector<uint32_t> want;
    for (const auto& r : ref) want.push_back(media::checksum(r));
    feed in = stream_pieces(cut, 777);
    in.mode = 3;
    EXPECT_EQ(decoded_as(in, want), 0);
}

TEST_P(vdec_h264_group_card, pictures_wait_for_buffers_their_consumer_still_holds) {
    struct wait_case {
        int mode;  // 0: NAL input from the frame packets
        int slices;
        bool bare;
    } cases[] = {{1, 1, false}, {3, 1, false}, {0, 2, false}, {0, 3, true}};
    for (const wait_case& k : cases) {
        const int mode = k.mode;
        prepared p = prepare(media::h264_gop::ibbp, k.slices, mode == 0 ? 1 : mode, 14);
        ASSERT_TRUE(p.s.ok() && p.want.size() == p.s.units.size());
        if (mode == 0) to_nal_input(p, k.bare);
        const feed& in = p.in;
        const std::vector<uint32_t>& want = p.want;
        EXPECT_EQ(on_card([&in, &want] {
                      std::vector<uint32_t> got;
                      std::vector<ZV_U64> pts;
                      extras x;
                      x.take_after_sending = true;
                      if (decode_in_card(in, &got, &pts, x) != 0) return 1;
                      CARD_CHECK_EQ(got.size(), want.size());
                      for (size_t n = 0; n < got.size(); ++n) CARD_CHECK_EQ(got[n], want[n]);
                      return 0;
                  }),
                  0)
            << "input mode " << mode;
    }
}

// NAL input: every NAL unit of the stream in its own packet with its start code or without one
// (parameter sets, SEI and each slice apart), the frame's end on its last slice, so a picture of
// several slices takes several hardware runs: every picture equals the reference in display
// order with its frame's PTS, and the group counts the frames, also with no packet marked as
// ending its frame (a frame then ends with the slice that reaches its last macroblock). On two
// cores a picture waits until its slices are in and runs as one, while the picture before it may
// still run on the other core; bare units cannot be read as one, and the stream goes on one core, stop by stop.
TEST_P(vdec_h264_group_card, nal_input_holds_the_reference_pictures_in_display_order) {
    struct nal_case {
        const char* what;
        media::h264_gop gop;
        int slices;
        bool bare;
        int idr_every = 0;  // parameter sets again before each IDR picture
        int rounds = 1;     // the stream sent again after a group reset
        bool joined = false;  // a baseline stream, then one with the CABAC and 8x8 tools (new parameter sets)
        bool multi_core = false;
        bool unmarked = false;  // no packet is marked as ending its frame: a frame ends by its macroblocks
    } cases[] = {
        {"IBBP pyramid", media::h264_gop::ibbp, 1, false},
        {"IBBP with two slices, no frame ends", media::h264_gop::ibbp, 2, false, 0, 1, false, false, true},
        {"IBBP with two slices, no start codes, no frame ends", media::h264_gop::ibbp, 2, true, 0, 1, false, false, true},
        {"IP with three slices", media::h264_gop::ip, 3, false},
        {"IBBP with two slices", media::h264_gop::ibbp, 2, false},
        {"IBBP pyramid, no start codes", media::h264_gop::ibbp, 1, true},
        {"IP with three slices, no start codes", media::h264_gop::ip, 3, true},
        {"IBBP with two slices, no start codes", media::h264_gop::ibbp, 2, true},
        {"IBBP with an IDR every 5 pictures, no start codes, twice with a reset between", media::h264_gop::ibbp, 1,
         true, 5, 2},
        {"a baseline stream, then a CABAC one of the same size, no start codes", media::h264_gop::ip, 1, true, 0, 1,
         true},
        {"a baseline stream, then a CABAC one of the same size", media::h264_gop::ip, 1, false, 0, 1, true},
        {"IP with three slices, two cores", media::h264_gop::ip, 3, false, 0, 1, false, true},
        {"IBBP with three slices, two cores", media::h264_gop::ibbp, 3, false, 0, 1, false, true},
        {"IBBP with three slices, twice with a reset between, two cores", media::h264_gop::ibbp, 3, false, 0, 2, false,
         true},
        {"IP with three slices, no start codes, two cores", media::h264_gop::ip, 3, true, 0, 1, false, true},
        {"IBBP with three slices, no start codes, two cores", media::h264_gop::ibbp, 3, true, 0, 1, false, true},
    };
    for (const nal_case& k : cases) {
        media::h264_options base = options_of(media::h264_gop::ip, 1, 7);
        base.baseline = true;
        prepared p = k.joined ? prepare(media::concatenate(media::write_h264(base),
                                                           media::write_h264(options_of(k.gop, k.slices, 7))),
                                        1)
                              : prepare(k.gop, k.slices, 1, 14, k.idr_every);
        ASSERT_TRUE(p.s.ok() && p.want.size() == p.s.units.size()) << k.what;
        const size_t frames = p.in.pkts.size();
        to_nal_input(p, k.bare);
        ASSERT_GT(p.in.pkts.size(), frames + 2) << k.what;
        if (k.unmarked) p.in.frame_ends.assign(p.in.pkts.size(), false);
        p.in.rounds = k.rounds;
        p.in.multi_core = k.multi_core;
        // two cores: the model's first run waits until a second picture is started (a picture
        // stop by stop has none beside it)
        const bool meet = k.multi_core && !k.bare;
        ASSERT_EQ(s_platform->node_control(1, "/dev/zv_vdec", "video_meet", meet ? "1" : "0"), "ok");
        const feed& in = p.in;
        std::vector<uint32_t> want;
        for (int r = 0; r < k.rounds; ++r) want.insert(want.end(), p.want.begin(), p.want.end());
        const bool unmarked = k.unmarked;
        EXPECT_EQ(on_card([&in, &want, frames, unmarked] {
                      std::vector<uint32_t> got;
                      std::vector<ZV_U64> pts;
                      ZV_VDEC_GRP_STATUS_IN_T st;
                      std::memset(&st, 0, sizeof(st));
                      extras x;
                      x.status = &st;
                      if (decode_in_card(in, &got, &pts, x) != 0) return 1;
                      CARD_CHECK_EQ(got.size(), want.size());
                      for (size_t n = 0; n < got.size(); ++n) {
                          if (got[n] != want[n]) std::fprintf(stderr, "frame %zu differs\n", n);
                          CARD_CHECK_EQ(got[n], want[n]);
                          CARD_CHECK_EQ(pts[n], 1000 + n % frames);
                      }
                      // the frames received are the packets marked as ending one
                      CARD_CHECK_EQ(st.u32RecvStreamFrames, unmarked ? 0u : static_cast<ZV_U32>(frames));
                      CARD_CHECK_EQ(st.u32LeftStreamFrames, 0u);
                      return 0;
                  }),
                  0)
            << k.what;
        if (k.multi_core) {
            if (meet) {
                EXPECT_EQ(zv::test::stat_value(s_platform->node_control(1, "/dev/zv_vdec", ""), "video_peak"), 2) << k.what;
            }
            ASSERT_EQ(s_platform->node_control(1, "/dev/zv_vdec", "reset"), "ok");
            ASSERT_EQ(s_platform->node_control(1, "/dev/zv_vdec", "mode", GetParam()), "ok");
            ASSERT_EQ(s_platform->node_control(1, "/dev/zv_vdec", "timeout_ms", "2000"), "ok");
        }
    }
}

// NAL input without start codes: a packet of no bytes or of more bytes than the stream buffer
// holds is refused; units cut down to their header or a few bytes (a sequence parameter set before
// the first one, slices between the first two pictures) are taken and dropped by the decoder,
// and every picture still equals the reference in display order.
TEST_P(vdec_h264_group_card, bare_nal_units_empty_oversized_or_cut_short_are_refused_or_dropped) {
    prepared p = prepare(media::h264_gop::ibbp, 1, 1, 8);
    ASSERT_TRUE(p.s.ok() && p.want.size() == p.s.units.size());
    to_nal_input(p, true);
    feed& in = p.in;
    const bytes sps = in.pkts[0];
    ASSERT_EQ(sps[0] & 0x1f, 7);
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
    put(first_end + 1, bytes{0x65}, 0, false);            // an IDR slice of its header alone
    put(first_end + 1, bytes{0x41, 0x9a}, 0, false);      // a P slice cut two bytes in
    put(first_end + 1, bytes{}, illegal, true);
    put(0, bytes(256 * 1024 + 1, 0x41), illegal, true);  // more than the stream buffer
    put(0, bytes{}, illegal, true);
    put(0, bytes{0x67}, 0, true);                           // a sequence parameter set cut to its header
    put(0, bytes(sps.begin(), sps.begin() + 4), 0, true);  // and to four bytes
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

// NAL input on two cores: a picture whose first slice has come waits for the rest of its slices,
// its packet kept in the stream input. A group reset gives it up, and the whole stream then
// decodes again; an end of stream ends it with the slice it has (its first macroblock row as the
// reference's), shown after the pictures before it as incomplete. Every packet goes back once.
TEST_P(vdec_h264_group_card, a_picture_waiting_for_its_slices_is_given_up_by_a_reset_or_ended_by_the_end_of_stream) {
    prepared p = prepare(media::h264_gop::ip, 3, 1, 7);
    ASSERT_TRUE(p.s.ok() && p.want.size() == p.s.units.size());
    to_nal_input(p, false);
    feed& in = p.in;
    in.multi_core = true;
    // the packets up to the fourth picture's first slice
    size_t cut = 0;
    for (int ends = 0; ends < 3; ++cut) ends += in.frame_ends[cut] ? 1 : 0;
    while ((in.pkts[cut][in.pkts[cut][2] == 1 ? 3 : 4] & 0x1f) != 1) ++cut;
    const size_t held_bytes = in.pkts[cut].size();
    const std::vector<uint32_t>& want = p.want;
    const std::vector<media::picture> ref = media::reference_decode(media::codec::h264, p.s.bytes);
    ASSERT_EQ(ref.size(), want.size());
    const bytes top(ref[3].p8[0].begin(), ref[3].p8[0].begin() + 16 * k_w);  // the fourth picture's first row
    for (const bool reset : {true, false}) {
        EXPECT_EQ(on_card([&in, &want, &top, cut, held_bytes, reset] {
                      {
                          const std::lock_guard<std::mutex> hold(s_log_mutex);
                          s_log.clear();
                      }
                      ZV_VdecLogSetTap(log_tap);
                      ZV_VDEC_MOD_ATTR_IN_T mod;
                      std::memset(&mod, 0, sizeof(mod));
                      mod.u32MaxGroupCount = ZV_VDEC_GRP_DEFAULT_NUM;
                      mod.enDecModule = ZV_ENABLE_BOTH_VDEC_JDEC;
                      mod.bVdecMc = 1;
                      CARD_CHECK_EQ(ZV_SYS_Init(), 0);
                      CARD_CHECK_EQ(ZV_VDEC_Init(&mod), 0);
                      if (start_group(in) != 0) return 1;
                      for (size_t i = 0; i <= cut; ++i) CARD_CHECK_EQ(send(&in.pkts[i], in.pts[i], in.frame_ends[i]), 0);
                      // the pictures before have ended and their packets gone; the slice waits
                      auto left = [] {
                          ZV_VDEC_INPUTD_STATE_T st;
                          std::memset(&st, 0, sizeof(st));
                          return ZV_Vdec_InputD_GetInfo(&grp(k_grp)->stInputD, &st) == 0 ? st.rb_readable_size : ~0u;
                      };
                      for (int i = 0; i < k_wait_ms && left() != held_bytes; ++i)
                          std::this_thread::sleep_for(std::chrono::milliseconds(1));
                      CARD_CHECK_EQ(left(), static_cast<ZV_U32>(held_bytes));
                      std::vector<uint32_t> got;
                      bytes last_top;
                      // `n` frames, or up to the end of the stream with n 0
                      auto take = [&got, &last_top](size_t n) {
                          for (size_t k = 0; k < 64 && (n == 0 || k < n); ++k) {
                              ZV_VIDEO_FRAME_INFO_T f;
                              std::memset(&f, 0, sizeof(f));
                              const ZV_S32 rc = ZV_VDEC_GetChnFrame(k_grp, 0, &f, k_wait_ms);
                              if (rc != 0) return rc;
                              media::picture m;
                              if (read_frame(f, &m) != 0) return -1;
                              got.push_back(media::checksum(m));
                              last_top.assign(m.p8[0].begin(), m.p8[0].begin() + 16 * k_w);
                              if (ZV_VDEC_ReleaseChnFrame(k_grp, 0, &f) != 0) return -1;
                          }
                          return 0;
                      };
                      // the pictures before it come out while it waits
                      CARD_CHECK_EQ(take(3), 0);
                      CARD_CHECK(std::equal(got.begin(), got.end(), want.begin()));
                      CARD_CHECK_EQ(left(), static_cast<ZV_U32>(held_bytes));
                      if (reset) {
                          CARD_CHECK_EQ(ZV_VDEC_StopRecvStream(k_grp), 0);
                          CARD_CHECK_EQ(ZV_VDEC_ResetGrp(k_grp), 0);
                          CARD_CHECK_EQ(ZV_VDEC_StartRecvStream(k_grp, nullptr), 0);
                          got.clear();
                          for (size_t i = 0; i < in.pkts.size(); ++i)
                              CARD_CHECK_EQ(send(&in.pkts[i], in.pts[i], in.frame_ends[i]), 0);
                      }
                      CARD_CHECK_EQ(send(nullptr, 0), 0);
                      CARD_CHECK_EQ(take(0), static_cast<ZV_S32>(ZV_ERR_VDEC_FLOW_END));
                      if (reset) {
                          if (got != want) dump_log();
                          CARD_CHECK(got == want);
                      } else {
                          CARD_CHECK_EQ(got.size(), 4u);
                          CARD_CHECK(got[3] != want[3]);
                          CARD_CHECK(last_top == top);
                      }
                      ZV_VDEC_GRP_STATUS_IN_T st;
                      std::memset(&st, 0, sizeof(st));
                      CARD_CHECK_EQ(ZV_VDEC_QueryStatus(k_grp, &st), 0);
                      CARD_CHECK_EQ(st.u32LeftStreamBytes, 0u);
                      CARD_CHECK_EQ(ZV_VDEC_StopRecvStream(k_grp), 0);
                      CARD_CHECK_EQ(ZV_VDEC_DestroyGrp(k_grp), 0);
                      CARD_CHECK_EQ(ZV_VDEC_Deinit(), 0);
                      ZV_SYS_Deinit();
                      const std::lock_guard<std::mutex> hold(s_log_mutex);
                      CARD_CHECK(s_log.find("InputD_ReadMark Ret") == std::string::npos);
                      return 0;
                  }),
                  0)
            << (reset ? "reset" : "end of stream");
    }
}

// A group destroyed while its decoder runs out of frame blocks and its output thread waits for
// room in the channel's FIFO (no frame taken): reception stops, destruction and
// de-initialisation answer 0, and a new group of the same id then decodes the whole stream. The
// header extraction reads the stream's size, reference count and depth through the H.264 core's
// stream check; a stream whose sequence header the core refuses (6 macroblock rows) has no
// headers to report, though its picture parameter set parses.
// The pools on the card (ids answered by ZV_POOL_GetPoolInfo).
int card_pools() {
    int n = 0;
    for (ZV_POOL id = 0; id < 1024; ++id) {
        ZV_POOL_INFO_T info;
        std::memset(&info, 0, sizeof(info));
        n += ZV_POOL_GetPoolInfo(id, &info) == 0;
    }
    return n;
}

// Rounds of a group made with its own frame pool, decoding and destroyed in one process: the
// pool goes with the group each time, so the card's pools come back to their count at the start
// instead of one more per group until the card memory runs out.
TEST_P(vdec_h264_group_card, each_destroyed_group_takes_its_own_frame_pool_along) {
    const prepared p = prepare(media::h264_gop::ip, 1, 1, 4);
    ASSERT_TRUE(p.s.ok() && p.want.size() == p.s.units.size());
    EXPECT_EQ(on_card([&p] {
                  if (ZV_SYS_Init() != 0) return 200;
                  const int start = card_pools();
                  for (int round = 0; round < 4; ++round) {
                      std::vector<uint32_t> got;
                      std::vector<ZV_U64> pts;
                      CARD_CHECK_EQ(decode_in_card(p.in, &got, &pts), 0);
                      CARD_CHECK(got == p.want);
                      CARD_CHECK_EQ(card_pools(), start);
                  }
                  ZV_SYS_Deinit();
                  return 0;
              }),
              0);
}

TEST_P(vdec_h264_group_card, a_blocked_group_is_destroyed_and_the_next_one_decodes) {
    const prepared p = prepare(media::h264_gop::ip, 1, 1, 16);
    ASSERT_TRUE(p.s.ok() && p.want.size() == p.s.units.size());
    media::h264_options so;
    so.width = 160;
    so.height = 96;
    so.frames = 2;
    const media::stream low = media::write_h264(so);
    ASSERT_TRUE(low.ok()) << low.error;
    EXPECT_EQ(on_card([&p, &low] {
                  if (ZV_SYS_Init() != 0 || ZV_VDEC_Init(nullptr) != 0) return 200;
                  ZV_VDEC_INPUT_STREAM_T hs;
                  std::memset(&hs, 0, sizeof(hs));
                  hs.pu8Addr = const_cast<ZV_U8*>(low.bytes.data());
                  hs.u32StreamPackLen = static_cast<ZV_U32>(low.bytes.size());
                  bitstream_info info{};
                  CARD_CHECK_EQ(ZV_VDEC_ExtractStreamHeaderInfo(&hs, PT_H264, &info),
                                static_cast<ZV_S32>(ZV_ERR_VDEC_STRM_ERROR));
                  hs.pu8Addr = const_cast<ZV_U8*>(p.s.bytes.data());
                  hs.u32StreamPackLen = static_cast<ZV_U32>(p.s.bytes.size());
                  CARD_CHECK_EQ(ZV_VDEC_ExtractStreamHeaderInfo(&hs, PT_H264, &info), 0);
                  CARD_CHECK_EQ(info.u32Width, k_w);
                  CARD_CHECK_EQ(info.u32Height, k_h);
                  CARD_CHECK_EQ(info.u32RefFramesNum, 1u);
                  CARD_CHECK_EQ(info.u32BitDepthY, 8u);
                  if (const int rc = start_group(p.in)) return rc;
                  for (size_t i = 0; i < p.in.pkts.size(); ++i) CARD_CHECK_EQ(send(&p.in.pkts[i], p.in.pts[i]), 0);
                  // nothing is taken, so no block comes back: the decoder fills its blocks and
                  // waits for one more (destroyed at 10 pictures or more, waiting or not)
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
              0);
}

// The output thread held between two tries of a write into a full channel FIFO: armed, the tap
// stops the thread at its "writing again" line until the case lets it go, or until a reset waits
// for the thread's hand-over.
enum class hold { off, armed, holding, released };
std::mutex s_hold_mutex;
std::condition_variable s_hold_cv;
hold s_hold = hold::off;
void hold_release();
void hold_tap(ZV_S32 level, const ZV_CHAR* line) {
    log_tap(level, line);
    if (std::strstr(line, "waiting for the output thread's picture fetch to end")) hold_release();
    if (!std::strstr(line, "output FIFO full, writing again")) return;
    std::unique_lock<std::mutex> lk(s_hold_mutex);
    if (s_hold != hold::armed) return;
    s_hold = hold::holding;
    s_hold_cv.notify_all();
    s_hold_cv.wait(lk, [] { return s_hold == hold::released; });
}
bool hold_reached() {
    std::unique_lock<std::mutex> lk(s_hold_mutex);
    return s_hold_cv.wait_for(lk, std::chrono::milliseconds(k_wait_ms), [] { return s_hold == hold::holding; });
}
void hold_release() {
    const std::lock_guard<std::mutex> lk(s_hold_mutex);
    s_hold = hold::released;
    s_hold_cv.notify_all();
}

// A group reset while its output thread waits for room in a full channel FIFO (nothing taken, so
// the FIFO holds three frames and the fourth waits): the thread is held between two tries until
// the reset waits for it. The picture it was writing is from before the reset and never comes out:
// the first frame after it is the next stream's first picture, and that stream's pictures all
// equal the reference.
TEST_P(vdec_h264_group_card, a_reset_while_the_output_waits_for_room_lets_no_older_frame_out) {
    const prepared a = prepare(media::h264_gop::ip, 1, 1, 8);
    prepared b = prepare(media::h264_gop::ibbp, 1, 1, 6);
    ASSERT_TRUE(a.s.ok() && a.want.size() == a.s.units.size());
    ASSERT_TRUE(b.s.ok() && b.want.size() == b.s.units.size());
    for (ZV_U64& t : b.in.pts) t += 4000;  // 5000 and up after the reset
    EXPECT_EQ(on_card([&a, &b] {
                  {
                      const std::lock_guard<std::mutex> lk(s_hold_mutex);
                      s_hold = hold::armed;
                  }
                  {
                      const std::lock_guard<std::mutex> lk(s_log_mutex);
                      s_log.clear();
                  }
                  const int rc = [&a, &b] {  // the case; its library log is shown when it fails
                      ZV_VdecLogSetTap(hold_tap);
                      if (ZV_SYS_Init() != 0 || ZV_VDEC_Init(nullptr) != 0) return 200;
                      if (const int rc = start_group(a.in)) return rc;
                      for (size_t i = 0; i < a.in.pkts.size(); ++i) CARD_CHECK_EQ(send(&a.in.pkts[i], a.in.pts[i]), 0);
                      const bool held = hold_reached();
                      if (!held) hold_release();
                      CARD_CHECK(held);
                      CARD_CHECK_EQ(ZV_VdecOutputF_GetFilledNum(k_grp, 0), 3);
                      CARD_CHECK_EQ(ZV_VDEC_StopRecvStream(k_grp), 0);
                      const ZV_S32 reset = ZV_VDEC_ResetGrp(k_grp);
                      hold_release();
                      CARD_CHECK_EQ(reset, 0);
                      CARD_CHECK_EQ(ZV_VDEC_StartRecvStream(k_grp, nullptr), 0);

                      std::vector<uint32_t> got;
                      std::vector<ZV_U64> pts;
                      std::atomic<ZV_S32> last{0};
                      std::thread getter = take_frames(got, pts, last);
                      for (size_t i = 0; i < b.in.pkts.size(); ++i) CARD_CHECK_EQ(send(&b.in.pkts[i], b.in.pts[i]), 0);
                      CARD_CHECK_EQ(send(nullptr, 0), 0);
                      getter.join();
                      ZV_VdecLogSetTap(nullptr);
                      for (size_t n = 0; n < pts.size(); ++n)
                          std::fprintf(stderr, "frame %zu after the reset: PTS %llu\n", n, static_cast<unsigned long long>(pts[n]));
                      CARD_CHECK_EQ(last.load(), static_cast<ZV_S32>(ZV_ERR_VDEC_FLOW_END));
                      CARD_CHECK(!pts.empty());
                      CARD_CHECK_EQ(pts[0], 5000u);
                      CARD_CHECK(got == b.want);
                      for (size_t n = 0; n < pts.size(); ++n) CARD_CHECK_EQ(pts[n], 5000 + n);
                      CARD_CHECK_EQ(ZV_VDEC_StopRecvStream(k_grp), 0);
                      CARD_CHECK_EQ(ZV_VDEC_DestroyGrp(k_grp), 0);
                      CARD_CHECK_EQ(ZV_VDEC_Deinit(), 0);
                      ZV_SYS_Deinit();
                      return 0;
                  }();
                  ZV_VdecLogSetTap(nullptr);
                  if (rc != 0) dump_log();
                  return rc;
              }),
              0);
}

// The public header extraction over writer streams and header-only streams of the bit writer:
// the coded size (16 x macroblocks, the crop window is not part of the answer), the sequence's
// reference count and depth; sequences the card's decoder does not take (4:2:2 and 10-bit: its
// feature record has neither) answer not supported, sequence headers the core refuses (below
// the smallest size, 4:4:4, a subset SPS with 16 references) leave no headers to report. A PPS
// with slice groups under CABAC parses here: it is refused when a picture activates it.
TEST_P(vdec_h264_group_card, header_extraction_reports_the_sequence_or_refuses_it) {
    struct row {
        const char* what;
        bytes stream;
        ZV_S32 want;
        bitstream_info info;
    };
    std::vector<row> rows;
    auto writer = [&rows](const char* what, auto change, ZV_S32 want, bitstream_info info) {
        media::h264_options o;
        o.width = 176;
        o.height = 144;
        o.frames = 3;
        change(o);
        const media::stream s = media::write_h264(o);
        EXPECT_TRUE(s.ok()) << what << ": " << s.error;
        rows.push_back({what, s.bytes, want, info});
    };
    auto headers = [&rows](const char* what, auto change, ZV_S32 want, bitstream_info info) {
        h264test::sps_fields sf;
        h264test::pps_fields pf;
        change(sf, pf);
        bytes b = h264test::annexb(h264test::sps_nal(sf));
        const bytes pps = h264test::annexb(h264test::pps_nal(pf));
        b.insert(b.end(), pps.begin(), pps.end());
        rows.push_back({what, b, want, info});
    };
    const ZV_S32 ok = 0, not_support = static_cast<ZV_S32>(ZV_ERR_VDEC_NOT_SUPPORT),
                 strm_error = static_cast<ZV_S32>(ZV_ERR_VDEC_STRM_ERROR);
    writer("IP 176x144", [](media::h264_options&) {}, ok, {176, 144, 1, 8, 8});
    writer("cropped 180x150", [](media::h264_options& o) { o.width = 180; o.height = 150; }, ok, {192, 160, 1, 8, 8});
    writer("IP with two references", [](media::h264_options& o) { o.refs = 2; }, ok, {176, 144, 2, 8, 8});
    // the encoder keeps one reference more than asked for the pyramid's middle B picture
    writer("IBBP pyramid with three references", [](media::h264_options& o) { o.structure = media::h264_gop::ibbp; o.refs = 3; },
           ok, {176, 144, 4, 8, 8});
    writer("baseline, CAVLC, three slices", [](media::h264_options& o) { o.baseline = o.cavlc = true; o.slices = 3; }, ok,
           {176, 144, 1, 8, 8});
    writer("MBAFF 176x288", [](media::h264_options& o) { o.mbaff = true; o.height = 288; }, ok, {176, 288, 1, 8, 8});
    writer("1280x720 with VUI", [](media::h264_options& o) { o.width = 1280; o.height = 720; o.frames = 1; o.vui = true; }, ok,
           {1280, 720, 1, 8, 8});
    writer("4:2:2", [](media::h264_options& o) { o.chroma422 = true; }, ok, {176, 144, 1, 8, 8});
    writer("10-bit", [](media::h264_options& o) { o.depth = 10; }, ok, {176, 144, 1, 10, 10});
    writer("10-bit MBAFF", [](media::h264_options& o) { o.depth = 10; o.mbaff = true; o.height = 288; }, not_support, {});
    writer("128x128", [](media::h264_options& o) { o.width = o.height = 128; }, strm_error, {});
    headers("level 5.1, four references, 320x240",
            [](h264test::sps_fields& s, h264test::pps_fields&) { s.level_idc = 51; s.num_ref_frames = 4; }, ok,
            {320, 240, 4, 8, 8});
    headers("4:4:4", [](h264test::sps_fields& s, h264test::pps_fields&) { s.chroma_format_idc = 3; }, not_support, {});
    headers("subset SPS with 16 references",
            [](h264test::sps_fields& s, h264test::pps_fields&) {
                s.subset = true;
                s.profile_idc = 118;
                s.num_ref_frames = 16;
            },
            strm_error, {});
    headers("FMO with CABAC",
            [](h264test::sps_fields&, h264test::pps_fields& p) {
                p.slice_groups = 4;
                p.map_type = 1;
            },
            ok, {320, 240, 1, 8, 8});
    EXPECT_EQ(on_card([&rows] {
                  if (ZV_SYS_Init() != 0 || ZV_VDEC_Init(nullptr) != 0) return 200;
                  int bad = 0;
                  for (const row& r : rows) {
                      ZV_VDEC_INPUT_STREAM_T hs;
                      std::memset(&hs, 0, sizeof(hs));
                      hs.pu8Addr = const_cast<ZV_U8*>(r.stream.data());
                      hs.u32StreamPackLen = static_cast<ZV_U32>(r.stream.size());
                      bitstream_info got{};
                      const ZV_S32 rc = ZV_VDEC_ExtractStreamHeaderInfo(&hs, PT_H264, &got);
                      const bitstream_info& w = r.info;
                      if (rc != r.want || (rc == 0 && (got.u32Width != w.u32Width || got.u32Height != w.u32Height ||
                                                       got.u32RefFramesNum != w.u32RefFramesNum ||
                                                       got.u32BitDepthY != w.u32BitDepthY || got.u32BitDepthC != w.u32BitDepthC))) {
                          std::fprintf(stderr, "%s: 0x%x %ux%u refs %u depth %u/%u\n", r.what, static_cast<unsigned>(rc),
                                       got.u32Width, got.u32Height, got.u32RefFramesNum, got.u32BitDepthY, got.u32BitDepthC);
                          ++bad;
                      }
                  }
                  CARD_CHECK_EQ(bad, 0);
                  CARD_CHECK_EQ(ZV_VDEC_Deinit(), 0);
                  ZV_SYS_Deinit();
                  return 0;
              }),
              0);
}

// Three channels of one group, each its own output: channel 0 the whole picture in NV12,
// channel 1 a 96x64 window at (16, 8) in NV21, channel 2 scaled to the picture's own size in
// YUV400. Every channel's frames equal the reference pictures in display order as that channel
// shows them, with rising sequence numbers, and each channel ends with its own end of stream.
TEST_P(vdec_h264_group_card, three_channels_each_show_the_reference_pictures_their_way) {
    prepared p = prepare(media::h264_gop::ibbp, 1, 1, 10);
    ASSERT_TRUE(p.s.ok() && p.want.size() == p.s.units.size());
    output whole, window, grey;
    window.chn = 1;
    window.mode = ZV_VDEC_OUTPUT_CROP;
    window.w = 96;
    window.h = 64;
    window.x = 16;
    window.y = 8;
    window.fmt = k_fmt_nv21;
    grey.chn = 2;
    grey.mode = ZV_VDEC_OUTPUT_SCALE;
    grey.fmt = k_fmt_yuv400;
    p.in.outs = {whole, window, grey};
    std::string error;
    const auto ref = media::reference_decode(media::codec::h264, p.s.bytes, &error);
    ASSERT_EQ(ref.size(), p.want.size()) << error;
    std::vector<std::vector<uint32_t>> want(3);
    for (const auto& r : ref)
        for (size_t c = 0; c < 3; ++c) want[c].push_back(media::checksum(as_output(r, p.in.outs[c])));
    ASSERT_EQ(want[0], p.want);
    const feed& in = p.in;
    EXPECT_EQ(on_card([in, want] {
                  std::vector<uint32_t> got;
                  std::vector<ZV_U64> pts;
                  std::vector<std::vector<uint32_t>> others;
                  extras x;
                  x.others = &others;
                  if (decode_in_card(in, &got, &pts, x) != 0) return 1;
                  CARD_CHECK_EQ(others.size(), 2u);
                  others.insert(others.begin(), got);
                  for (size_t c = 0; c < others.size(); ++c) {
                      CARD_CHECK_EQ(others[c].size(), want[c].size());
                      for (size_t n = 0; n < want[c].size(); ++n) {
                          if (others[c][n] != want[c][n]) std::fprintf(stderr, "channel %zu: frame %zu differs\n", c, n);
                          CARD_CHECK_EQ(others[c][n], want[c][n]);
                      }
                  }
                  for (size_t n = 0; n < pts.size(); ++n) CARD_CHECK_EQ(pts[n], 1000 + n);
                  return 0;
              }),
              0);
}

// Frame-rate control thins the group's 30 frames a second to each channel's rate: a channel at
// rate r takes the picture of packet n (decode order) when floor(n * r / 30) moves on, in
// display order, with the reference pixels. With channel 0 at 15 and channel 1 at 10, packets
// 1, 5, 7 and 11 reach no channel: they are still decoded, as the pictures that refer to them
// show. Without control a channel takes every picture.
TEST_P(vdec_h264_group_card, frame_rate_control_thins_each_channel_to_its_rate) {
    struct rates {
        ZV_F32 chn0, chn1;
    };
    for (const rates& k : {rates{0, 10}, rates{15, 10}}) {
        prepared p = prepare(media::h264_gop::ibbp, 1, 1, 12);
        ASSERT_TRUE(p.s.ok() && p.want.size() == p.s.units.size());
        output first, second;
        first.rate = k.chn0;
        second.chn = 1;
        second.mode = ZV_VDEC_OUTPUT_SCALE;
        second.rate = k.chn1;
        p.in.outs = {first, second};
        p.in.src_rate = 30;
        std::vector<std::vector<uint32_t>> want(2);
        for (size_t c = 0; c < 2; ++c) {
            const ZV_U64 r = static_cast<ZV_U64>(p.in.outs[c].rate);
            std::vector<size_t> shown;
            for (size_t n = 0; n < p.in.pts.size(); ++n)
                if (r == 0 || n == 0 || n * r / 30 != (n - 1) * r / 30) shown.push_back(static_cast<size_t>(p.in.pts[n] - 1000));
            std::sort(shown.begin(), shown.end());
            for (size_t at : shown) want[c].push_back(p.want[at]);
        }
        ASSERT_EQ(want[1].size(), 4u);
        const feed& in = p.in;
        EXPECT_EQ(on_card([in, want] {
                      std::vector<uint32_t> got;
                      std::vector<ZV_U64> pts;
                      std::vector<std::vector<uint32_t>> others;
                      extras x;
                  x.others = &others;
                  if (decode_in_card(in, &got, &pts, x) != 0) return 1;
                      CARD_CHECK_EQ(others.size(), 1u);
                      others.insert(others.begin(), got);
                      for (size_t c = 0; c < 2; ++c) {
                          if (others[c] != want[c])
                              for (size_t n = 0; n < others[c].size(); ++n)
                                  std::fprintf(stderr, "channel %zu frame %zu: %08x\n", c, n, static_cast<unsigned>(others[c][n]));
                          CARD_CHECK_EQ(others[c].size(), want[c].size());
                          CARD_CHECK(others[c] == want[c]);
                      }
                      return 0;
                  }),
                  0)
            << "rates " << k.chn0 << " and " << k.chn1;
    }
    // reception does not start with a channel rate above the source rate, or a controlled
    // channel without a source rate
    EXPECT_EQ(on_card([] {
                  if (ZV_SYS_Init() != 0 || ZV_VDEC_Init(nullptr) != 0) return 200;
                  for (const ZV_F32 src : {30.0f, 0.0f}) {
                      const ZV_F32 rate = src == 0 ? 10 : 40;
                      ZV_VDEC_GRP_ATTR_IN_T a;
                      std::memset(&a, 0, sizeof(a));
                      a.enCodecType = PT_H264;
                      a.enInputMode = ZV_VDEC_INPUT_MODE_FRAME;
                      a.u32MaxPicWidth = a.u32MaxPicHeight = 256;
                      a.u32StreamBufSize = 256 * 1024;
                      a.u32RefNum = 4;
                      a.bSdkAutoFramePool = ZV_TRUE;
                      ZV_VDEC_CHN_ATTR_IN_T ch;
                      std::memset(&ch, 0, sizeof(ch));
                      ch.u32OutputFifoDepth = 3;
                      ch.u32FrameBufCnt = k_blocks;
                      ch.u32FrameBufSize = 512 * k_h * 2;
                      ch.enImgFormat = k_fmt_nv12;
                      ch.f32DstFrmRate = rate;
                      ch.bFrmRateCtrl = ZV_TRUE;
                      CARD_CHECK_EQ(ZV_VDEC_CreateGrp(k_grp, &a), 0);
                      CARD_CHECK_EQ(ZV_VDEC_SetChnAttr(k_grp, 0, &ch), 0);
                      CARD_CHECK_EQ(ZV_VDEC_EnableChn(k_grp, 0), 0);
                      const ZV_VDEC_GRP_PARAM_IN_T gp{0, 0, src};
                      CARD_CHECK_EQ(ZV_VDEC_SetGrpParam(k_grp, &gp), 0);
                      CARD_CHECK_EQ(ZV_VDEC_StartRecvStream(k_grp, nullptr), static_cast<ZV_S32>(ZV_ERR_VDEC_NOT_PERM));
                      CARD_CHECK_EQ(ZV_VDEC_DestroyGrp(k_grp), 0);
                  }
                  CARD_CHECK_EQ(ZV_VDEC_Deinit(), 0);
                  ZV_SYS_Deinit();
                  return 0;
              }),
              0);
}

// A user picture set on a new group and enabled once it is stopped: the codec hands it out
// behind the pictures it has released, as a frame marked as the user's, in the user's block with its time stamp and
// pixels; the decoded frames before it hold the reference pictures. An instant user picture
// resets the group first: it is then the only frame.
TEST_P(vdec_h264_group_card, a_user_picture_follows_the_decoded_pictures) {
    const prepared p = prepare(media::h264_gop::ibbp, 1, 1, 6);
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
                  CARD_CHECK_EQ(ZV_VDEC_SetUserPic(k_grp, &up), 0);  // a new group takes it at once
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
                          CARD_CHECK_EQ(read_frame(f, &m), 0);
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

// A packet that holds no picture (bytes without a start code) among the pictures of frame
// input: it comes out as one stream-error frame, is counted as a packet error in the group's
// status, and every picture of the stream still equals the reference in display order.
TEST_P(vdec_h264_group_card, a_packet_without_a_picture_gives_an_error_frame_and_is_counted) {
    prepared p = prepare(media::h264_gop::ip, 1, 1, 8);
    ASSERT_TRUE(p.s.ok() && p.want.size() == p.s.units.size());
    p.in.pkts.insert(p.in.pkts.begin() + 4, bytes{0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0});
    p.in.pts.insert(p.in.pts.begin() + 4, 5000);
    const feed& in = p.in;
    const std::vector<uint32_t>& want = p.want;
    EXPECT_EQ(on_card([in, want] {
                  std::vector<uint32_t> got;
                  std::vector<ZV_U64> pts;
                  std::vector<size_t> error_at;
                  ZV_VDEC_GRP_STATUS_IN_T st;
                  std::memset(&st, 0, sizeof(st));
                  extras x;
                  x.error_at = &error_at;
                  x.status = &st;
                  if (decode_in_card(in, &got, &pts, x) != 0) return 1;
                  for (size_t at : error_at) std::fprintf(stderr, "stream-error frame after %zu pictures\n", at);
                  CARD_CHECK(error_at == std::vector<size_t>{4});  // in place of the packet: IP leaves in decode order
                  CARD_CHECK(got == want);
                  CARD_CHECK_EQ(st.stVdecDecErr.s32PackErr, 1);
                  CARD_CHECK_EQ(st.u32RecvStreamFrames, static_cast<ZV_U32>(in.pkts.size()));
                  return 0;
              }),
              0);
}

// A resolution change inside the stream while the consumer still holds frames of the old size:
// the first frames of the first sequence are kept until a frame of the second one is taken (its
// buffers and DPB are set up by then) and released after it. Nothing wrote their blocks while they
// were held, the group hands them back to the decoder without a fatal error, decoding goes on, and
// every picture of both sizes equals the reference in display order.
TEST_P(vdec_h264_group_card, frames_held_across_a_resolution_change_go_back_after_it) {
    using gop = media::h264_gop;
    struct held_case {
        const char* what;
        gop first, second;
        ZV_U32 w2, h2;  // the second sequence's size
        int mode;
        size_t hold;
        bool multi_core = false;
    } cases[] = {
        {"IBBP, then IP of a larger size, frame mode, two frames held", gop::ibbp, gop::ip, 256, 160, 1, 2},
        {"IBBP, then IP of a larger size, stream mode, two frames held", gop::ibbp, gop::ip, 256, 160, 3, 2},
        {"IBBP, then IP of a smaller size, frame mode, three frames held", gop::ibbp, gop::ip, 160, 144, 1, 3},
        // the second sequence reorders: its DPB is set up for it, not left as the first one's
        {"IP, then IBBP of a larger size, stream mode, two frames held", gop::ip, gop::ibbp, 256, 160, 3, 2},
        {"IP, then IBBP of a larger size, frame mode, two frames held", gop::ip, gop::ibbp, 256, 160, 1, 2},
        {"IBBP, then IP of a larger size, frame mode, two frames held, two cores", gop::ibbp, gop::ip, 256, 160, 1, 2,
         true},
        // stream input on two cores: the new parameter sets share an input with the old
        // sequence's last picture
        {"IBBP, then IP of a larger size, stream mode, two frames held, two cores", gop::ibbp, gop::ip, 256, 160, 3,
         2, true},
        {"IP, then IBBP of a larger size, stream mode, two frames held, two cores", gop::ip, gop::ibbp, 256, 160, 3,
         2, true},
        {"IBBP, then IP of a larger size, stream mode, none held, two cores", gop::ibbp, gop::ip, 256, 160, 3, 0, true},
    };
    for (const held_case& k : cases) {
        media::h264_options a = options_of(k.first, 1, 7);
        media::h264_options b = options_of(k.second, 1, 5);
        b.width = static_cast<int>(k.w2);
        b.height = static_cast<int>(k.h2);
        prepared p = prepare(media::concatenate(media::write_h264(a), media::write_h264(b)), k.mode);
        ASSERT_TRUE(p.s.ok() && p.want.size() == 12u) << k.what;
        p.in.multi_core = k.multi_core;
        p.in.sizes.assign(7, {k_w, k_h});
        p.in.sizes.insert(p.in.sizes.end(), 5, {k.w2, k.h2});
        ASSERT_EQ(s_platform->node_control(1, "/dev/zv_vdec", "video_meet", k.multi_core ? "1" : "0"), "ok");
        const feed& in = p.in;
        const std::vector<uint32_t>& want = p.want;
        const size_t hold = k.hold;
        EXPECT_EQ(on_card([&in, &want, hold] {
                      std::vector<uint32_t> got;
                      std::vector<ZV_U64> pts;
                      extras x;
                      x.hold = hold;
                      if (decode_in_card(in, &got, &pts, x) != 0) return 1;
                      CARD_CHECK_EQ(got.size(), want.size());
                      for (size_t n = 0; n < got.size(); ++n) {
                          if (got[n] != want[n]) std::fprintf(stderr, "frame %zu differs\n", n);
                          CARD_CHECK_EQ(got[n], want[n]);
                          if (in.mode == 1) CARD_CHECK_EQ(pts[n], 1000 + n);
                      }
                      return 0;
                  }),
                  0)
            << k.what;
        if (k.multi_core) {
            EXPECT_EQ(zv::test::stat_value(s_platform->node_control(1, "/dev/zv_vdec", ""), "video_peak"), 2) << k.what;
            ASSERT_EQ(s_platform->node_control(1, "/dev/zv_vdec", "reset"), "ok");
            ASSERT_EQ(s_platform->node_control(1, "/dev/zv_vdec", "mode", GetParam()), "ok");
            ASSERT_EQ(s_platform->node_control(1, "/dev/zv_vdec", "timeout_ms", "2000"), "ok");
        }
    }
}

// Decode modes through the group parameters: in intra-only mode the group shows the IDR
// pictures alone; after a reset, back in IPB mode, it shows every picture again (the intra-only
// setting does not outlive the switch back).
TEST_P(vdec_h264_group_card, switching_back_to_ipb_decodes_every_picture_again) {
    prepared p = prepare(media::h264_gop::ip, 1, 3, 7, 3);
    ASSERT_TRUE(p.s.ok() && p.want.size() == 7u);
    p.in.rounds = 2;
    p.in.decode_modes = {2, 0};  // intra only, then IPB
    std::vector<uint32_t> want = {p.want[0], p.want[3], p.want[6]};
    want.insert(want.end(), p.want.begin(), p.want.end());
    EXPECT_EQ(decoded_as(p.in, want), 0);
}

// The access unit with its slices in the order given (indexes among them; `all`: the first is
// among them, else it stays first and the indexes count the slices after it).
bytes reorder_slices(const bytes& au, const std::vector<size_t>& order, bool all = false) {
    std::vector<size_t> starts;
    for (size_t k = 0; k + 3 < au.size(); ++k)
        if (au[k] == 0 && au[k + 1] == 0 && au[k + 2] == 1) starts.push_back(k > 0 && au[k - 1] == 0 ? k - 1 : k);
    std::vector<bytes> slices;
    bytes out;
    for (size_t n = 0; n < starts.size(); ++n) {
        const size_t to = n + 1 < starts.size() ? starts[n + 1] : au.size();
        const bytes unit(au.begin() + static_cast<long>(starts[n]), au.begin() + static_cast<long>(to));
        const size_t h = unit[2] == 1 ? 3 : 4;
        const unsigned type = unit[h] & 0x1Fu;
        if (type == 1 || type == 5) {
            if (slices.empty() && !all) out.insert(out.end(), unit.begin(), unit.end());  // the first stays first
            slices.push_back(unit);
        } else {
            out.insert(out.end(), unit.begin(), unit.end());
        }
    }
    for (size_t i : order) out.insert(out.end(), slices[all ? i : 1 + i].begin(), slices[all ? i : 1 + i].end());
    return out;
}

// Pictures the hardware cannot parse are parsed in software and reconstructed by the core from
// the run-length words: slice groups for the rest of the stream, in every input mode and also
// with the groups' slices out of order, every picture equal to the reference's of the same
// pictures without slice groups (a picture that lost its last slice, its macroblocks not all
// decoded, is concealed and comes out in its place with its count of concealed macroblocks; the
// next picture is an IDR one); pictures whose
// slices come out of order, with every coding tool of the Baseline profile, between pictures the
// hardware decodes as before and that refer to them, all equal to the reference's of the stream
// in order.
TEST_P(vdec_h264_group_card, slice_groups_and_arbitrary_slice_order_are_reconstructed_in_software) {
    struct fmo_case {
        const char* what;
        h264test::fmo_fields f;
        ZV_S32 mode;
        int cut = -1;  // the access unit whose last slice is lost: it runs without it
        bool unmarked = false;  // NAL input: no packet is marked as ending its frame
        bool multi_core = false;
    };
    h264test::fmo_fields dispersed;
    h264test::fmo_fields runs;
    runs.groups = 3;
    runs.map_type = 0;
    runs.run_length = {5, 7, 3};
    h264test::fmo_fields backwards = runs;
    backwards.order = {2, 0, 1};
    auto idr_after = [](h264test::fmo_fields f, int cut) {
        f.idr_every = static_cast<unsigned>(cut) + 1;
        return f;
    };
    const std::vector<fmo_case> cases = {
        {"two dispersed groups, frame input", dispersed, 1},
        {"two dispersed groups, NAL input", dispersed, 0},
        {"two dispersed groups, frame input, a module of two cores", dispersed, 1, -1, false, true},
        {"three interleaved groups, stream input", runs, 3},
        {"three groups, slices out of order, frame input", backwards, 1},
        {"a picture without its last slice, frame input", idr_after(runs, 3), 1, 3},
        {"a picture without its last slice, NAL input", idr_after(dispersed, 2), 0, 2},
        {"a picture without its last slice, stream input", idr_after(runs, 4), 3, 4},
        // the picture ends with the next one's first slice
        {"a picture without its last slice, NAL input without frame ends", idr_after(dispersed, 2), 0, 2, true},
    };
    for (const fmo_case& k : cases) {
        std::vector<bytes> units = h264test::fmo_stream(k.f);
        h264test::fmo_fields twin = k.f;
        twin.raster = true;
        bytes all_twin;
        for (const bytes& u : h264test::fmo_stream(twin)) all_twin.insert(all_twin.end(), u.begin(), u.end());
        std::string error;
        const auto ref = media::reference_decode(media::codec::h264, all_twin, &error);
        ASSERT_EQ(ref.size(), units.size()) << k.what << ": " << error;
        std::vector<uint32_t> want;
        for (size_t n = 0; n < ref.size(); ++n) want.push_back(media::checksum(ref[n]));
        ASSERT_EQ(std::set<uint32_t>(want.begin(), want.end()).size(), want.size()) << k.what;
        if (k.cut >= 0) {
            bytes& au = units[static_cast<size_t>(k.cut)];
            size_t last = 0;
            for (size_t i = 0; i + 3 < au.size(); ++i)
                if (au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 0 && au[i + 3] == 1) last = i;
            au.resize(last);
        }
        prepared p;
        p.in.mode = 1;
        for (size_t i = 0; i < units.size(); ++i) {
            p.in.pkts.push_back(units[i]);
            p.in.pts.push_back(1000 + i);
        }
        if (k.mode == 0) to_nal_input(p);
        if (k.unmarked) p.in.frame_ends.assign(p.in.pkts.size(), false);
        if (k.mode == 3) {
            bytes all;
            for (const bytes& u : units) all.insert(all.end(), u.begin(), u.end());
            p.in = stream_pieces(all, 37);
        }
        p.in.multi_core = k.multi_core;
        const feed& in = p.in;
        EXPECT_EQ(on_card([in, want, &k] {
                      std::vector<uint32_t> got;
                      std::vector<ZV_U64> pts;
                      std::vector<size_t> error_at;
                      std::vector<uint32_t> err_mbs;
                      extras x;
                      x.error_at = &error_at;
                      x.err_mbs = &err_mbs;
                      if (decode_in_card(in, &got, &pts, x) != 0) return 1;
                      // the picture without its last slice is concealed: it comes out with its count
                      if (k.cut >= 0 && static_cast<size_t>(k.cut) < got.size() && err_mbs[k.cut] != 0)
                          got[k.cut] = want[k.cut];
                      for (size_t n = 0; n < err_mbs.size(); ++n)
                          CARD_CHECK_EQ(err_mbs[n] != 0, static_cast<int>(n) == k.cut);
                      if (got != want) {
                          std::fprintf(stderr, "%s: %zu frames of %zu\n", k.what, got.size(), want.size());
                          for (size_t n = 0; n < got.size(); ++n)
                              std::fprintf(stderr, "frame %zu: %08x, want %08x\n", n, static_cast<unsigned>(got[n]),
                                           static_cast<unsigned>(n < want.size() ? want[n] : 0));
                          dump_log();
                      }
                      CARD_CHECK(got == want);
                      CARD_CHECK(error_at.empty());
                      for (size_t n = 0; n < got.size(); ++n)
                          if (in.mode != 3) CARD_CHECK_EQ(pts[n], 1000 + n);
                      return 0;
                  }),
                  0)
            << k.what;
    }

    // Baseline IP pictures of four slices, every partition size; the slices of three P pictures
    // after their first come out of order
    media::h264_options o = options_of(media::h264_gop::ip, 4, 8);
    o.baseline = true;
    o.all_partitions = true;
    prepared p = prepare(media::write_h264(o), 1);
    ASSERT_TRUE(p.s.ok() && p.want.size() == 8u);
    const std::vector<std::pair<size_t, std::vector<size_t>>> reordered = {{2, {1, 0, 2}}, {3, {2, 1, 0}}, {6, {0, 2, 1}}};
    for (const auto& [at, order] : reordered) {
        const bytes before = p.in.pkts[at];
        p.in.pkts[at] = reorder_slices(p.in.pkts[at], order);
        ASSERT_NE(p.in.pkts[at], before);
    }
    EXPECT_EQ(decoded_as(p.in, p.want), 0);
}

// Baseline IP pictures of four slices with the first macroblock's slice last in every picture
// (arbitrary slice order), and the same stream in order, in stream, frame and NAL input (each
// NAL unit's packet marked as ending its frame where it does, or none marked: a frame then ends
// by its macroblock count, or with the next picture's first slice): every picture equal to the
// reference's of the stream in order, none a stream-error frame; so too with the middle two
// slices swapped, the slices backwards or swapped in pairs, the first slice first and the others
// backwards, and with the middle two swapped in every other picture only (pictures the core
// decodes refer to pictures decoded in software). In NAL input a picture whose first slice comes
// first runs on the core until a later slice goes back; it is then parsed again in software from
// the units the decoder kept. The decoder keeps no more than the group's stream buffer size: a
// picture whose slices run before the one out of order pass it leaves once, with its count of
// concealed macroblocks, never as a good frame (the same pictures in order decode exactly with
// that buffer). A picture parsed again whose last slice never comes leaves, at the stream's end,
// with its macroblocks concealed.
TEST_P(vdec_h264_group_card, pictures_with_their_first_slice_last_equal_the_reference_in_every_input_mode) {
    media::h264_options o = options_of(media::h264_gop::ip, 4, 20);
    o.baseline = true;
    prepared frames = prepare(media::write_h264(o), 1);
    ASSERT_TRUE(frames.s.ok() && frames.want.size() == 20u);
    ASSERT_EQ(std::set<uint32_t>(frames.want.begin(), frames.want.end()).size(), 20u);
    prepared aso = frames, swapped = frames, backwards = frames, pairs = frames, rest_back = frames, some = frames;
    for (size_t i = 0; i < frames.in.pkts.size(); ++i) {
        const bytes& before = frames.in.pkts[i];
        aso.in.pkts[i] = reorder_slices(before, {1, 2, 3, 0}, true);
        swapped.in.pkts[i] = reorder_slices(before, {0, 2, 1, 3}, true);
        backwards.in.pkts[i] = reorder_slices(before, {3, 2, 1, 0}, true);
        pairs.in.pkts[i] = reorder_slices(before, {1, 0, 3, 2}, true);
        rest_back.in.pkts[i] = reorder_slices(before, {0, 3, 2, 1}, true);
        if (i % 2 == 1) some.in.pkts[i] = swapped.in.pkts[i];
        ASSERT_EQ(aso.in.pkts[i].size(), before.size());
        ASSERT_NE(aso.in.pkts[i], before);
        ASSERT_NE(swapped.in.pkts[i], before);
        ASSERT_NE(backwards.in.pkts[i], before);
        ASSERT_NE(pairs.in.pkts[i], before);
        ASSERT_NE(rest_back.in.pkts[i], before);
    }
    // I pictures of four large slices, for a stream buffer that holds a slice but not two
    media::h264_options big = options_of(media::h264_gop::i, 4, 6);
    big.baseline = true;
    big.quality = 8;
    const prepared large = prepare(media::write_h264(big), 1);
    ASSERT_TRUE(large.s.ok() && large.want.size() == 6u);
    prepared large_swapped = large;
    for (bytes& pkt : large_swapped.in.pkts) pkt = reorder_slices(pkt, {0, 2, 1, 3}, true);
    struct aso_case {
        const char* what;
        const prepared* from;
        ZV_S32 mode;
        bool unmarked = false;  // NAL input: no packet ends a frame
        bool small_buffer = false;  // the stream buffer holds the largest packet and a few bytes more
        bool cut = false;  // NAL input: the stream ends before the last picture's last slice
    };
    const std::vector<aso_case> cases = {
        {"in order, stream input", &frames, 3},
        {"first slice last, stream input", &aso, 3},
        {"in order, frame input", &frames, 1},
        {"first slice last, frame input", &aso, 1},
        {"in order, NAL input", &frames, 0},
        {"first slice last, NAL input", &aso, 0},
        {"in order, NAL input without frame ends", &frames, 0, true},
        {"first slice last, NAL input without frame ends", &aso, 0, true},
        {"middle slices swapped, stream input", &swapped, 3},
        {"middle slices swapped, frame input", &swapped, 1},
        {"middle slices swapped, NAL input", &swapped, 0},
        {"middle slices swapped, NAL input without frame ends", &swapped, 0, true},
        {"middle slices swapped, NAL input, the last picture's last slice lost", &swapped, 0, false, false, true},
        {"slices backwards, NAL input", &backwards, 0},
        {"slices backwards, NAL input without frame ends", &backwards, 0, true},
        {"slices swapped in pairs, NAL input", &pairs, 0},
        {"slices swapped in pairs, NAL input without frame ends", &pairs, 0, true},
        {"first slice first, the others backwards, NAL input", &rest_back, 0},
        {"first slice first, the others backwards, NAL input without frame ends", &rest_back, 0, true},
        {"middle slices swapped in every other picture, NAL input", &some, 0},
        {"middle slices swapped in every other picture, NAL input without frame ends", &some, 0, true},
        {"in order, pictures larger than the stream buffer, NAL input", &large, 0, false, true},
        {"middle slices swapped, pictures larger than the stream buffer, NAL input", &large_swapped, 0, false, true},
    };
    for (const aso_case& k : cases) {
        prepared p = *k.from;
        if (k.mode == 0) to_nal_input(p);
        if (k.unmarked) p.in.frame_ends.assign(p.in.pkts.size(), false);
        if (k.cut) {
            p.in.pkts.pop_back();
            p.in.pts.pop_back();
            p.in.frame_ends.pop_back();
        }
        const bool concealed = k.from == &large_swapped;
        if (k.small_buffer) {
            size_t largest = 0;
            for (const bytes& pkt : p.in.pkts) largest = std::max(largest, pkt.size());
            p.in.stream_buf = static_cast<ZV_U32>(largest + 16);
            // the two slices the core runs before the one out of order pass the buffer
            for (size_t i = 0, at = 0; concealed && i < k.from->in.pkts.size(); ++i) {
                size_t slices = 0, ran = 0;
                for (; at < p.in.pkts.size() && slices < 2; ++at) {
                    const bytes& u = p.in.pkts[at];
                    const size_t h = u.size() > 3 && u[2] == 1 ? 3 : 4;
                    const unsigned type = u.size() > h ? u[h] & 0x1Fu : 0;
                    if (type != 1 && type != 5) continue;
                    ran += u.size();
                    ++slices;
                }
                ASSERT_GT(ran, p.in.stream_buf) << k.what << ", picture " << i;
                while (at < p.in.pkts.size() && !p.in.frame_ends[at]) ++at;
                ++at;
            }
        }
        if (k.mode == 3) {
            bytes all;
            for (const bytes& u : k.from->in.pkts) all.insert(all.end(), u.begin(), u.end());
            p.in = stream_pieces(all, 777);
        }
        const feed in = p.in;
        const std::vector<uint32_t> want = k.from->want;
        EXPECT_EQ(on_card([in, want, &k, concealed] {
                      std::vector<uint32_t> got;
                      std::vector<ZV_U64> pts;
                      std::vector<size_t> error_at;
                      std::vector<uint32_t> err_mbs;
                      ZV_VDEC_GRP_STATUS_IN_T st;
                      std::memset(&st, 0, sizeof(st));
                      extras x;
                      x.error_at = &error_at;
                      x.err_mbs = &err_mbs;
                      x.status = &st;
                      if (decode_in_card(in, &got, &pts, x) != 0) return 1;
                      if (concealed) {
                          // each picture leaves once, in its place, with concealed macroblocks
                          size_t good = 0;
                          for (size_t n = 0; n < got.size(); ++n) good += err_mbs[n] == 0 ? 1 : 0;
                          if (got.size() != want.size() || good != 0 || !error_at.empty()) {
                              std::fprintf(stderr, "%s: %zu frames of %zu, %zu good, %zu error frames\n", k.what,
                                           got.size(), want.size(), good, error_at.size());
                              dump_log();
                          }
                          CARD_CHECK_EQ(got.size(), want.size());
                          CARD_CHECK_EQ(good, 0u);
                          CARD_CHECK(error_at.empty());
                          for (size_t n = 0; n < got.size(); ++n) CARD_CHECK_EQ(pts[n], 1000 + n);
                          return 0;
                      }
                      if (k.cut) {
                          // the pictures before the last one exact; the last, parsed again in
                          // software when the stream ends, leaves with its macroblocks concealed
                          const size_t whole = want.size() - 1;
                          if (got.size() != want.size() || !error_at.empty() || err_mbs.empty() || err_mbs.back() == 0)
                              dump_log();
                          CARD_CHECK_EQ(got.size(), want.size());
                          CARD_CHECK(error_at.empty());
                          for (size_t n = 0; n < whole; ++n) CARD_CHECK_EQ(got[n], want[n]);
                          for (size_t n = 0; n < whole; ++n) CARD_CHECK_EQ(err_mbs[n], 0u);
                          CARD_CHECK(err_mbs[whole] != 0);
                          return 0;
                      }
                      if (got != want || !error_at.empty()) {
                          std::fprintf(stderr, "%s: %zu frames of %zu, %zu error frames\n", k.what, got.size(),
                                       want.size(), error_at.size());
                          for (size_t n = 0; n < got.size(); ++n)
                              std::fprintf(stderr, "frame %zu: %08x, want %08x\n", n, static_cast<unsigned>(got[n]),
                                           static_cast<unsigned>(n < want.size() ? want[n] : 0));
                          dump_log();
                      }
                      CARD_CHECK(got == want);
                      CARD_CHECK(error_at.empty());
                      CARD_CHECK_EQ(st.stVdecDecErr.s32FormatErr, 0);
                      CARD_CHECK_EQ(st.stVdecDecErr.s32PackErr, 0);
                      CARD_CHECK_EQ(st.stVdecDecErr.s32RefErrSet, 0);
                      for (size_t n = 0; n < got.size() && in.mode != 3; ++n) CARD_CHECK_EQ(pts[n], 1000 + n);
                      return 0;
                  }),
                  0)
            << k.what;
    }
}

// Frame input, Baseline IP pictures with the first macroblock's slice last (parsed in software),
// and in one P picture that last slice damaged: its header names a parameter set there is none
// of, or its NAL header a unit type there is no decoding of. The picture ends with its packet,
// the damaged slice's macroblocks concealed; every packet gives one frame in order, the pictures
// of the next IDR on equal the reference, and the group's status after the end counts every
// packet as received and decoded, none left.
TEST_P(vdec_h264_group_card, a_damaged_last_slice_out_of_order_costs_its_picture_only_its_macroblocks) {
    media::h264_options o = options_of(media::h264_gop::ip, 4, 8, 4);
    o.baseline = true;
    const prepared frames = prepare(media::write_h264(o), 1);
    ASSERT_TRUE(frames.s.ok() && frames.want.size() == 8u);
    constexpr size_t k_damaged = 2;  // a P picture; 4 is the next IDR one
    struct damage_case {
        const char* what;
        bool pps_missing;  // else the unit type
        bool multi_core;
    } cases[] = {
        {"a missing parameter set, one core", true, false},
        {"a missing parameter set, two cores", true, true},
        {"an unknown unit type, one core", false, false},
        {"an unknown unit type, two cores", false, true},
    };
    for (const damage_case& k : cases) {
        prepared p = frames;
        for (size_t i = 0; i < p.in.pkts.size(); ++i) p.in.pkts[i] = reorder_slices(frames.in.pkts[i], {1, 2, 3, 0}, true);
        bytes& au = p.in.pkts[k_damaged];
        size_t last = 0;  // the header byte of the last NAL unit
        for (size_t i = 0; i + 3 < au.size(); ++i)
            if (au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 1) last = i + 3;
        ASSERT_EQ(au[last] & 0x1F, 1) << k.what;
        if (k.pps_missing) {
            // first_mb_in_slice 0, slice_type 0, then a parameter set id past 8190
            au[last + 1] = 0xC0;
            au[last + 2] = 0x01;
            au[last + 3] = 0xFF;
        } else {
            au[last] &= 0xE0;  // unit type 0
        }
        p.in.multi_core = k.multi_core;
        const feed in = p.in;
        const std::vector<uint32_t> want = frames.want;
        EXPECT_EQ(on_card([in, want, &k] {
                      std::vector<uint32_t> got;
                      std::vector<ZV_U64> pts;
                      std::vector<size_t> error_at;
                      std::vector<uint32_t> err_mbs;
                      ZV_VDEC_GRP_STATUS_IN_T st;
                      std::memset(&st, 0, sizeof(st));
                      extras x;
                      x.error_at = &error_at;
                      x.err_mbs = &err_mbs;
                      x.status = &st;
                      if (decode_in_card(in, &got, &pts, x) != 0) return 1;
                      const ZV_U32 sent = static_cast<ZV_U32>(in.pkts.size());
                      if (got.size() != sent || st.u32DecodeStreamFrames != sent) {
                          std::fprintf(stderr, "%s: %zu frames, %zu error frames, status recv %u decoded %u\n", k.what,
                                       got.size(), error_at.size(), st.u32RecvStreamFrames, st.u32DecodeStreamFrames);
                          dump_log();
                      }
                      CARD_CHECK_EQ(got.size(), want.size());
                      CARD_CHECK(error_at.empty());
                      for (size_t n = 0; n < got.size(); ++n) {
                          CARD_CHECK_EQ(pts[n], 1000 + n);
                          if (n < k_damaged || n >= 4) CARD_CHECK_EQ(got[n], want[n]);
                      }
                      CARD_CHECK(err_mbs[k_damaged] != 0);
                      CARD_CHECK_EQ(st.u32RecvStreamFrames, sent);
                      CARD_CHECK_EQ(st.u32DecodeStreamFrames, sent);
                      CARD_CHECK_EQ(st.u32LeftStreamFrames, 0u);
                      CARD_CHECK_EQ(st.u32LeftStreamBytes, 0u);
                      return 0;
                  }),
                  0)
            << k.what;
    }
}

// The pictures the decoder has begun to parse again in software, counted by the tap.
std::mutex s_resume_mutex;
std::condition_variable s_resume_cv;
int s_resumed = 0;
void resume_tap(ZV_S32 level, const ZV_CHAR* line) {
    log_tap(level, line);
    if (!std::strstr(line, "the picture is parsed again in software")) return;
    const std::lock_guard<std::mutex> lk(s_resume_mutex);
    ++s_resumed;
    s_resume_cv.notify_all();
}
bool resumed(int n) {
    std::unique_lock<std::mutex> lk(s_resume_mutex);
    return s_resume_cv.wait_for(lk, std::chrono::milliseconds(k_wait_ms), [n] { return s_resumed >= n; });
}

// NAL input, a picture whose middle slices are swapped sent up to the slice out of order: the
// decoder parses it again in software and waits for its last slice. A group reset then ends it
// (the next stream's pictures, in order, all equal the reference, the first of them first), and
// so does the group's destruction the second time (it returns, nothing held is lost).
TEST_P(vdec_h264_group_card, a_picture_parsed_again_in_software_ends_with_a_reset_or_a_destroy) {
    media::h264_options o = options_of(media::h264_gop::ip, 4, 6);
    o.baseline = true;
    prepared in_order = prepare(media::write_h264(o), 1);
    ASSERT_TRUE(in_order.s.ok() && in_order.want.size() == 6u);
    prepared swapped = in_order;
    for (bytes& pkt : swapped.in.pkts) pkt = reorder_slices(pkt, {0, 2, 1, 3}, true);
    to_nal_input(swapped);
    to_nal_input(in_order);
    for (ZV_U64& t : in_order.in.pts) t += 4000;  // 5000 and up after the reset
    // the first picture's units up to its third slice, the one out of order
    size_t upto = 0;
    for (size_t slices = 0; upto < swapped.in.pkts.size() && slices < 3; ++upto) {
        const bytes& u = swapped.in.pkts[upto];
        const unsigned type = u[u[2] == 1 ? 3 : 4] & 0x1Fu;
        slices += type == 1 || type == 5 ? 1 : 0;
    }
    ASSERT_FALSE(swapped.in.frame_ends[upto - 1]);
    const feed part = swapped.in, next = in_order.in;
    const std::vector<uint32_t> want = in_order.want;
    EXPECT_EQ(on_card([part, next, want, upto] {
                  {
                      const std::lock_guard<std::mutex> lk(s_resume_mutex);
                      s_resumed = 0;
                  }
                  {
                      const std::lock_guard<std::mutex> lk(s_log_mutex);
                      s_log.clear();
                  }
                  const int rc = [&] {  // the case; its library log is shown when it fails
                      ZV_VdecLogSetTap(resume_tap);
                      if (ZV_SYS_Init() != 0 || ZV_VDEC_Init(nullptr) != 0) return 200;
                      if (const int rc = start_group(part)) return rc;
                      for (size_t i = 0; i < upto; ++i) CARD_CHECK_EQ(send(&part.pkts[i], part.pts[i], false), 0);
                      CARD_CHECK(resumed(1));
                      CARD_CHECK_EQ(ZV_VDEC_StopRecvStream(k_grp), 0);
                      CARD_CHECK_EQ(ZV_VDEC_ResetGrp(k_grp), 0);
                      CARD_CHECK_EQ(ZV_VDEC_StartRecvStream(k_grp, nullptr), 0);

                      std::vector<uint32_t> got;
                      std::vector<ZV_U64> pts;
                      std::atomic<ZV_S32> last{0};
                      std::thread getter = take_frames(got, pts, last);
                      for (size_t i = 0; i < next.pkts.size(); ++i)
                          CARD_CHECK_EQ(send(&next.pkts[i], next.pts[i], next.frame_ends[i]), 0);
                      CARD_CHECK_EQ(send(nullptr, 0), 0);
                      getter.join();
                      if (got != want)
                          for (size_t n = 0; n < pts.size(); ++n)
                              std::fprintf(stderr, "frame %zu after the reset: PTS %llu, %08x, want %08x\n", n,
                                           static_cast<unsigned long long>(pts[n]), n < got.size() ? got[n] : 0u,
                                           n < want.size() ? want[n] : 0u);
                      CARD_CHECK_EQ(last.load(), static_cast<ZV_S32>(ZV_ERR_VDEC_FLOW_END));
                      CARD_CHECK(got == want);
                      for (size_t n = 0; n < pts.size(); ++n) CARD_CHECK_EQ(pts[n], 5000 + n);

                      // the same picture again after the end of stream, then the group destroyed
                      CARD_CHECK_EQ(ZV_VDEC_StopRecvStream(k_grp), 0);
                      CARD_CHECK_EQ(ZV_VDEC_ResetGrp(k_grp), 0);
                      CARD_CHECK_EQ(ZV_VDEC_StartRecvStream(k_grp, nullptr), 0);
                      for (size_t i = 0; i < upto; ++i) CARD_CHECK_EQ(send(&part.pkts[i], part.pts[i], false), 0);
                      CARD_CHECK(resumed(2));
                      CARD_CHECK_EQ(ZV_VDEC_StopRecvStream(k_grp), 0);
                      CARD_CHECK_EQ(ZV_VDEC_DestroyGrp(k_grp), 0);
                      CARD_CHECK_EQ(ZV_VDEC_Deinit(), 0);
                      ZV_SYS_Deinit();
                      return 0;
                  }();
                  ZV_VdecLogSetTap(nullptr);
                  if (rc != 0) dump_log();
                  return rc;
              }),
              0);
}

// Field pictures (PAFF): each frame's two fields coded as pictures of their own, an I pair now
// and then and P fields between, decoded into the frame's rows in turn; every frame equal to the
// reference's in display order, in every input mode (frame input: a packet holds both fields;
// NAL input: the packet of each field's last slice is marked as ending its picture, or only
// those ending frames, or none: a field then ends with the slice that reaches its last
// macroblock), also with the bottom field first in every other frame, CAVLC or CABAC, one slice
// or several a field, the deblocking filter on or off. Interlaced streams decode on one core, in a module of two cores too.
TEST_P(vdec_h264_group_card, field_pictures_decode_into_frames_equal_to_the_reference) {
    enum class marks { fields, frames, none };  // NAL input: the packets marked as ending a picture
    struct paff_case {
        const char* what;
        h264test::paff_fields f;
        ZV_S32 mode;
        bool multi_core = false;
        marks marked = marks::fields;
    };
    h264test::paff_fields top;
    top.frames = 14;  // more frames than the group has blocks
    top.i_every = 5;
    h264test::paff_fields bottom = top;
    bottom.bottom_first = true;
    auto coded = [](h264test::paff_fields f, bool cabac, unsigned slices, bool deblocking = false) {
        f.cabac = cabac;
        f.slices = slices;
        f.deblocking = deblocking;
        return f;
    };
    const std::vector<paff_case> cases = {
        {"top field first, frame input", top, 1},
        {"top field first, NAL input", top, 0},
        {"top field first, stream input", top, 3},
        {"bottom field first in odd frames, frame input", bottom, 1},
        {"bottom field first in odd frames, NAL input", bottom, 0},
        {"bottom field first in odd frames, stream input", bottom, 3},
        {"top field first, frame input, a module of two cores", top, 1, true},
        {"CABAC, three slices a field, frame input", coded(bottom, true, 3), 1},
        {"CABAC, three slices a field, stream input", coded(bottom, true, 3), 3},
        {"NAL input, frame ends marked, CAVLC, one slice", coded(top, false, 1), 0, false, marks::frames},
        {"NAL input, frame ends marked, CAVLC, three slices", coded(bottom, false, 3), 0, false, marks::frames},
        {"NAL input, frame ends marked, CABAC, one slice", coded(bottom, true, 1), 0, false, marks::frames},
        {"NAL input, frame ends marked, CABAC, three slices", coded(top, true, 3), 0, false, marks::frames},
        {"NAL input, frame ends marked, CAVLC, three slices, deblocking", coded(top, false, 3, true), 0, false,
         marks::frames},
        {"NAL input, nothing marked, CABAC, three slices", coded(bottom, true, 3), 0, false, marks::none},
    };
    output o;
    o.w = 16 * top.width_mbs;
    o.h = 16 * top.height_mbs;
    for (const paff_case& k : cases) {
        const std::vector<bytes> units = h264test::paff_stream(k.f);
        bytes all;
        for (const bytes& u : units) all.insert(all.end(), u.begin(), u.end());
        std::string error;
        const auto ref = media::reference_decode(media::codec::h264, all, &error);
        ASSERT_EQ(ref.size(), units.size()) << k.what << ": " << error;
        std::vector<uint32_t> want;
        for (const auto& r : ref) {
            ASSERT_EQ(r.width, static_cast<int>(o.w));
            ASSERT_EQ(r.height, static_cast<int>(o.h));
            want.push_back(media::checksum(r));
        }
        // not flat: the fields and the frames differ
        ASSERT_EQ(std::set<uint32_t>(want.begin(), want.end()).size(), want.size()) << k.what;
        prepared p;
        p.in.mode = 1;
        for (size_t i = 0; i < units.size(); ++i) {
            p.in.pkts.push_back(units[i]);
            p.in.pts.push_back(1000 + i);
        }
        if (k.mode == 0) {
            to_nal_input(p);  // the last unit of each frame (its second field) marked
            for (size_t i = 0; i < p.in.pkts.size() && k.marked != marks::frames; ++i) {
                // each field's last slice, or none
                auto header = [&p](size_t n) { return p.in.pkts[n][2] == 1 ? 3u : 4u; };
                const unsigned type = p.in.pkts[i][header(i)] & 0x1Fu;
                // the next unit begins a picture: first_mb_in_slice 0
                const bool last = i + 1 == p.in.pkts.size() || (p.in.pkts[i + 1][header(i + 1) + 1] & 0x80) != 0;
                p.in.frame_ends[i] = k.marked == marks::fields && (type == 1 || type == 5) && last;
            }
        }
        if (k.mode == 3) p.in = stream_pieces(all, 777);
        p.in.outs = {o};
        p.in.max_height = o.h;
        p.in.sizes.assign(want.size(), {o.w, o.h});
        p.in.multi_core = k.multi_core;
        const feed& in = p.in;
        EXPECT_EQ(on_card([in, want, &k] {
                      std::vector<uint32_t> got;
                      std::vector<ZV_U64> pts;
                      if (decode_in_card(in, &got, &pts) != 0) return 1;
                      if (got != want) {
                          std::fprintf(stderr, "%s: %zu frames of %zu\n", k.what, got.size(), want.size());
                          for (size_t n = 0; n < got.size(); ++n)
                              std::fprintf(stderr, "frame %zu: %08x, want %08x\n", n, static_cast<unsigned>(got[n]),
                                           static_cast<unsigned>(n < want.size() ? want[n] : 0));
                          dump_log();
                      }
                      CARD_CHECK(got == want);
                      for (size_t n = 0; n < pts.size() && in.mode != 3; ++n) CARD_CHECK_EQ(pts[n], 1000 + n);
                      return 0;
                  }),
                  0)
            << k.what;
    }
}

// MBAFF (frame and field macroblock pairs in one picture): an IBBP stream decodes through a
// group equal to the reference in display order, fed one access unit a packet (each beginning
// with an SEI message the decoder reads itself, so the core starts at the slice after it), one
// NAL unit a packet with its start code or without one, and in stream pieces; in a module of two
// cores the interlaced stream decodes on one.
TEST_P(vdec_h264_group_card, mbaff_pictures_equal_the_reference_in_every_input_mode) {
    struct mbaff_case {
        const char* what;
        ZV_S32 mode;
        bool bare;
        bool multi_core = false;
    } cases[] = {
        {"frame input", 1, false},
        {"NAL input", 0, false},
        {"NAL input without start codes", 0, true},
        {"stream input", 3, false},
        {"frame input, a module of two cores", 1, false, true},
    };
    media::h264_options o = options_of(media::h264_gop::ibbp, 1, 14);
    o.mbaff = true;
    o.height = 288;  // at least 9 rows of macroblock pairs
    const media::stream s = media::write_h264(o);
    for (const mbaff_case& k : cases) {
        prepared p = prepare(s, k.mode == 3 ? 3 : 1);
        ASSERT_TRUE(p.s.ok() && p.want.size() == p.s.units.size()) << k.what;
        if (k.mode == 0) to_nal_input(p, k.bare);
        p.in.multi_core = k.multi_core;
        output out;
        out.w = static_cast<ZV_U32>(o.width);
        out.h = static_cast<ZV_U32>(o.height);
        p.in.outs = {out};
        p.in.max_height = out.h;
        const feed& in = p.in;
        const std::vector<uint32_t>& want = p.want;
        EXPECT_EQ(on_card([&in, &want, &k] {
                      std::vector<uint32_t> got;
                      std::vector<ZV_U64> pts;
                      if (decode_in_card(in, &got, &pts) != 0) return 1;
                      for (size_t n = 0; n < got.size() && n < want.size(); ++n)
                          if (got[n] != want[n]) std::fprintf(stderr, "%s: frame %zu differs\n", k.what, n);
                      CARD_CHECK_EQ(got.size(), want.size());
                      CARD_CHECK(got == want);
                      return 0;
                  }),
                  0)
            << k.what;
    }
}

// A VUI record as the writer's VUI option makes it in H.264: two ticks a frame, the encoder's
// variable frame rate and its bitstream restriction.
int vui_as_written(const ZV_VDEC_VUI_PARAM_T& v) {
    if (zv::test::vui_as_written(v, 2) != 0) return 1;
    CARD_CHECK_EQ(v.stVuiTimeInfo.fixed_frame_rate_flag, 0);  // the encoder's
    CARD_CHECK_EQ(v.stVuiBitstreamRestric.bitstream_restriction_flag, 1);
    return 0;
}

// The VUI of a stream's sequence parameter sets reaches the group's VUI queue with the picture
// decoded after them: ZV_VDEC_GetVuiParam gives each one, oldest first, with the timing of the
// writer's 25 frames a second (two ticks a frame), its sample aspect ratio and its BT.709 colour
// description, while every picture equals the reference. The queue keeps the last four of a
// stream that repeats its parameter sets at each IDR picture, and a group reset empties it.
TEST_P(vdec_h264_group_card, the_vui_of_the_stream_reaches_the_group_queue) {
    struct vui_case {
        const char* what;
        ZV_S32 mode;
        int idr_every;
        int rounds;
        size_t records;  // in the queue after the last round
    } cases[] = {
        {"frame input, one sequence parameter set, twice with a reset between", 1, 0, 2, 1},
        {"stream input, parameter sets at each of five IDR pictures", 3, 3, 1, 4},
    };
    for (const vui_case& k : cases) {
        media::h264_options o = options_of(media::h264_gop::ip, 1, 14, k.idr_every);
        o.vui = true;
        o.sar_width = 5;
        o.sar_height = 7;
        prepared p = prepare(media::write_h264(o), k.mode);
        ASSERT_TRUE(p.s.ok() && p.want.size() == p.s.units.size()) << k.what;
        p.in.rounds = k.rounds;
        const feed& in = p.in;
        std::vector<uint32_t> want;
        for (int r = 0; r < k.rounds; ++r) want.insert(want.end(), p.want.begin(), p.want.end());
        const size_t records = k.records;
        EXPECT_EQ(on_card([&in, &want, records] {
                      std::vector<uint32_t> got;
                      std::vector<ZV_U64> pts;
                      std::vector<ZV_VDEC_VUI_PARAM_T> vui;
                      extras x;
                      x.vui = &vui;
                      if (decode_in_card(in, &got, &pts, x) != 0) return 1;
                      CARD_CHECK(got == want);
                      CARD_CHECK_EQ(vui.size(), records);
                      for (const ZV_VDEC_VUI_PARAM_T& v : vui)
                          if (vui_as_written(v) != 0) return 1;
                      return 0;
                  }),
                  0)
            << k.what;
    }
}

INSTANTIATE_TEST_SUITE_P(modes, vdec_h264_group_card, ::testing::Values("cmdbuf", "register"));

}  // namespace
