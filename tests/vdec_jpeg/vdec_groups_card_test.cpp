// JPEG and MJPEG decoder groups through the card API from card processes, on the decoder model's
// JPEG core: frame and stream input, whole and cropped pictures in NV12, NV21 and grey, private
// and user pools, output FIFO depths 0, 1 and 3; every picture equals the reference decoder's,
// carries its packet's PTS and private data, and the flow ends with one end-of-stream frame.
// Also the select counts of two groups, two processes decoding at once with one killed, and the
// one-frame decode's row of the status report.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "card_check.hpp"
#include "quil_dev.h"
#include "quil_test_media.hpp"
#include "vdec_card_suite.hpp"
#include "vdec_codes.h"
#include "vdec_module.h"
#include "vdec_proc_ioctl.h"
#include "zv_sys_api.h"
#include "zv_vdec_api.h"

// The library's log tap (its header clashes with the card API's records).
extern "C" void ZV_VdecLogSetTap(void (*tap)(ZV_S32 level, const ZV_CHAR* line));

namespace {

namespace media = quil::test::media;
using zv::test::vdec_card_suite;
using zv::test::stat_value;
using bytes = std::vector<uint8_t>;

constexpr ZV_S32 c(unsigned v) { return static_cast<ZV_S32>(v); }
constexpr ZV_S32 k_flow_end = c(ZV_ERR_VDEC_FLOW_END);
constexpr int k_w = 96, k_h = 64;
constexpr ZV_S32 k_wait = 30000;  // a bound for a hung decoder, not a pace
constexpr int k_grey = ZV_FORMAT_YUV400, k_nv12 = ZV_FORMAT_YUV420_SEMIPLANAR, k_nv21 = ZV_FORMAT_YUV420_SEMIPLANAR_VU;

struct clip {
    std::vector<bytes> pkts;
    std::vector<media::picture> refs;
};

clip make_clip(int n) {
    clip cl;
    for (int i = 0; i < n; ++i) {
        media::jpeg_options o;
        o.width = k_w;
        o.height = k_h;
        o.sub_x = o.sub_y = 2;
        o.index = i;
        o.quality = 55 + 5 * i;
        const media::stream s = media::write_jpeg(o);
        EXPECT_TRUE(s.ok()) << s.error;
        cl.pkts.push_back(s.bytes);
        std::string err;
        const std::vector<media::picture> r = media::reference_decode(media::codec::jpeg, s.bytes, &err);
        EXPECT_EQ(r.size(), 1u) << err;
        cl.refs.push_back(r.empty() ? media::picture{} : r[0]);
    }
    return cl;
}

// One group's set-up: codec, input, channel 0's output and its pool.
struct row {
    const char* name;
    ZV_PAYLOAD_TYPE_E codec;
    bool stream;  // stream input: the pictures sent in pieces
    bool crop;    // 48 x 48 from (16, 16)
    int format;
    bool user_pool;
    ZV_U32 depth;
};

constexpr int k_crop_x = 16, k_crop_y = 16, k_crop_wh = 48;

ZV_VDEC_GRP_ATTR_T grp_attr(const row& r) {
    ZV_VDEC_GRP_ATTR_T a;
    std::memset(&a, 0, sizeof(a));
    a.enCodecType = r.codec;
    a.enInputMode = r.stream ? 3 : 1;  // stream or frame
    a.u32MaxPicWidth = a.u32MaxPicHeight = 640;
    a.u32StreamBufSize = 64 * 1024;
    a.u32RefNum = 2;
    a.bSdkAutoFramePool = r.user_pool ? ZV_FALSE : ZV_TRUE;
    return a;
}

ZV_VDEC_CHN_ATTR_T chn_attr(const row& r) {
    ZV_VDEC_CHN_ATTR_T ch;
    std::memset(&ch, 0, sizeof(ch));
    ch.u32PicWidth = r.crop ? k_crop_wh : k_w;
    ch.u32PicHeight = r.crop ? k_crop_wh : k_h;
    ch.u32CropX = r.crop ? k_crop_x : 0;
    ch.u32CropY = r.crop ? k_crop_y : 0;
    ch.enOutputMode = r.crop ? ZV_VDEC_OUTPUT_CROP : ZV_VDEC_OUTPUT_ORIGINAL;
    ch.u32OutputFifoDepth = r.depth;
    ch.u32FrameBufCnt = 3;
    ch.u32FrameBufSize = k_w * k_h * 2;
    ch.enImgFormat = static_cast<ZV_IMG_FORMAT_E>(r.format);
    return ch;
}

ZV_S32 send(ZV_VDEC_GRP g, const uint8_t* p, size_t n, bool end_of_frame, ZV_U64 pts) {
    ZV_VDEC_STREAM_T s;
    std::memset(&s, 0, sizeof(s));
    s.u64PTS = pts;
    s.u64PrivateData = pts ^ 0x5A5A;
    s.pu8Addr = const_cast<ZV_U8*>(p);
    s.u32StreamPackLen = static_cast<ZV_U32>(n);
    s.bEndOfFrame = end_of_frame ? ZV_TRUE : ZV_FALSE;
    s.bEndOfStream = p ? ZV_FALSE : ZV_TRUE;
    return ZV_VDEC_SendStream(g, &s, k_wait);
}

// Sends the clip's pictures: whole packets in frame input, pieces of 700 bytes in stream input.
int send_clip(ZV_VDEC_GRP g, const clip& cl, bool stream, ZV_U64 pts0) {
    for (size_t i = 0; i < cl.pkts.size(); ++i) {
        const bytes& b = cl.pkts[i];
        if (!stream) {
            CARD_CHECK_EQ(send(g, b.data(), b.size(), true, pts0 + i), 0);
            continue;
        }
        for (size_t at = 0; at < b.size(); at += 700)
            CARD_CHECK_EQ(send(g, b.data() + at, std::min<size_t>(700, b.size() - at), false, pts0 + i), 0);
    }
    return 0;
}

// The frame holds `ref`'s pixels as the row asks for them (cropped, NV12, NV21 or grey).
int check_pixels(const ZV_VIDEO_FRAME_T& v, const media::picture& ref, const row& r) {
    const int x0 = r.crop ? k_crop_x : 0, y0 = r.crop ? k_crop_y : 0;
    const int w = r.crop ? k_crop_wh : ref.width, h = r.crop ? k_crop_wh : ref.height;
    CARD_CHECK_EQ(v.u32Width, static_cast<ZV_U32>(w));
    CARD_CHECK_EQ(v.u32Height, static_cast<ZV_U32>(h));
    CARD_CHECK_EQ(static_cast<int>(v.enImgFormat), r.format);
    const bool grey = r.format == k_grey;
    const ZV_U32 span = grey ? v.u32PicStride[0] * static_cast<ZV_U32>(h)
                             : static_cast<ZV_U32>(v.u64PhyAddr[1] - v.u64PhyAddr[0]) + v.u32PicStride[1] * static_cast<ZV_U32>(h) / 2;
    CARD_CHECK(grey || v.u64PhyAddr[1] > v.u64PhyAddr[0]);
    auto* luma = static_cast<const uint8_t*>(ZV_SYS_Mmap(v.u64PhyAddr[0], span));
    CARD_CHECK(luma);
    int bad = 0;
    for (int y = 0; y < h; ++y)
        bad += std::memcmp(luma + static_cast<size_t>(y) * v.u32PicStride[0],
                           &ref.p8[0][static_cast<size_t>(y0 + y) * ref.width + x0], static_cast<size_t>(w)) != 0;
    if (!grey) {
        const uint8_t* chroma = luma + (v.u64PhyAddr[1] - v.u64PhyAddr[0]);
        for (int k = 1; k < 3; ++k) {
            const int at = r.format == k_nv12 ? k - 1 : 2 - k;
            for (int y = 0; y < h / 2; ++y)
                for (int x = 0; x < w / 2; ++x)
                    bad += chroma[static_cast<size_t>(y) * v.u32PicStride[1] + 2 * x + at] !=
                           ref.p8[k][static_cast<size_t>(y0 / 2 + y) * ref.plane_width(k) + x0 / 2 + x];
        }
    }
    CARD_CHECK_EQ(ZV_SYS_Munmap(const_cast<uint8_t*>(luma), span), 0);
    CARD_CHECK_EQ(bad, 0);
    return 0;
}

// The group's status (for counts that the card API shows).
ZV_VDEC_GRP_STATUS_T status_of(ZV_VDEC_GRP g) {
    ZV_VDEC_GRP_STATUS_T st;
    std::memset(&st, 0, sizeof(st));
    ZV_VDEC_QueryStatus(g, &st);
    return st;
}

// Waits (bounded, for a hung case) until `cond` holds.
bool until(const std::function<bool()>& cond) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// One row from group creation to destruction: two rounds of the clip (more pictures than
// frame blocks, so blocks come back), then the end of stream.
int decode_row(ZV_VDEC_GRP g, const row& r, const clip& cl) {
    const ZV_VDEC_GRP_ATTR_T ga = grp_attr(r);
    const ZV_VDEC_CHN_ATTR_T ch = chn_attr(r);
    CARD_CHECK_EQ(ZV_VDEC_CreateGrp(g, &ga), 0);
    CARD_CHECK_EQ(ZV_VDEC_SetChnAttr(g, 0, &ch), 0);
    ZV_POOL pool = ZV_INVALID_POOLID;
    if (r.user_pool) {
        ZV_POOL_CONFIG_T cfg;
        std::memset(&cfg, 0, sizeof(cfg));
        cfg.MetaSize = 8192;
        cfg.BlkSize = ch.u32FrameBufSize;
        cfg.BlkCnt = 3;
        std::strcpy(reinterpret_cast<char*>(cfg.PartitionName), "anonymous");
        pool = ZV_POOL_CreatePool(&cfg);
        CARD_CHECK(pool != ZV_INVALID_POOLID);
        CARD_CHECK_EQ(ZV_VDEC_AttachPool(g, 0, pool), 0);
    }
    CARD_CHECK_EQ(ZV_VDEC_EnableChn(g, 0), 0);
    CARD_CHECK_EQ(ZV_VDEC_SetDisplayMode(g, ZV_VDEC_DISPLAY_MODE_PLAYBACK), 0);
    CARD_CHECK_EQ(ZV_VDEC_StartRecvStream(g, nullptr), 0);
    const size_t n = cl.pkts.size();
    std::atomic<int> got_rc{0};
    std::atomic<size_t> got{0};
    std::atomic<int> eos{0};
    // The getter: pictures in order until the end of stream (none with FIFO depth 0).
    std::thread getter([&] {
        for (;;) {
            ZV_VIDEO_FRAME_INFO_T f;
            const ZV_S32 rc = ZV_VDEC_GetChnFrame(g, 0, &f, r.depth ? k_wait : 0);
            if (r.depth == 0) {
                if (rc != c(ZV_ERR_VDEC_NOT_PERM)) got_rc = 10;
                return;
            }
            if (rc == k_flow_end && f.bEndOfStream) {
                eos += 1;
                return;
            }
            if (rc != 0) {
                got_rc = 11;
                return;
            }
            const size_t i = got.fetch_add(1);
            const ZV_U64 pts = 1000 * (i / n + 1) + i % n;
            if (f.bEndOfStream || check_pixels(f.stVFrame, cl.refs[i % n], r) != 0) got_rc = 12;
            // frame input carries each packet's PTS and private data to its picture
            if (!r.stream && (f.stVFrame.u64PTS != pts || f.stVFrame.u64PrivateData != (pts ^ 0x5A5A))) {
                std::fprintf(stderr, "picture %zu: pts %llu private %llx, sent %llu\n", i,
                             static_cast<unsigned long long>(f.stVFrame.u64PTS),
                             static_cast<unsigned long long>(f.stVFrame.u64PrivateData), static_cast<unsigned long long>(pts));
                got_rc = 13;
            }
            if (ZV_VDEC_ReleaseChnFrame(g, 0, &f) != 0) got_rc = 14;
            if (got_rc != 0) return;
        }
    });
    int rc = 0;
    for (ZV_U64 round = 1; round <= 2 && rc == 0; ++round) rc = send_clip(g, cl, r.stream, 1000 * round);
    if (rc == 0 && r.stream) rc = send(g, nullptr, 0, true, 0) == 0 ? 0 : 20;  // the last picture ends with the stream
    if (rc == 0 && !r.stream) rc = send(g, nullptr, 0, true, 0) == 0 ? 0 : 21;
    if (rc == 0 && r.depth == 0 && !until([&] { return status_of(g).u32DecodeStreamFrames >= 2 * n; })) rc = 22;
    getter.join();
    CARD_CHECK_EQ(rc, 0);
    CARD_CHECK_EQ(got_rc.load(), 0);
    if (r.depth) {
        CARD_CHECK_EQ(got.load(), 2 * n);
        CARD_CHECK_EQ(eos.load(), 1);
        // one end of stream: after it the channel has nothing more
        ZV_VIDEO_FRAME_INFO_T f;
        std::memset(&f, 0, sizeof(f));
        const ZV_S32 again = ZV_VDEC_GetChnFrame(g, 0, &f, 0);
        CARD_CHECK_EQ(again, c(ZV_ERR_VDEC_BUF_EMPTY));
    }
    CARD_CHECK_EQ(status_of(g).u32DecodeStreamFrames, static_cast<ZV_U32>(2 * n));
    CARD_CHECK_EQ(ZV_VDEC_StopRecvStream(g), 0);
    CARD_CHECK_EQ(ZV_VDEC_DestroyGrp(g), 0);
    if (pool != ZV_INVALID_POOLID) CARD_CHECK_EQ(ZV_POOL_DestroyPool(pool), 0);
    return 0;
}

// The JPEG cores' runs so far, from the decoder model's statistics ("jpeg_runs=A,B").
long long jpeg_runs(const std::string& stats) {
    const size_t at = stats.find("jpeg_runs=");
    if (at == std::string::npos) return -1;
    const std::string v = stats.substr(at + 10);
    return std::stoll(v) + std::stoll(v.substr(v.find(',') + 1));
}

// Starts group `g` as the row asks and sends nothing yet.
int start_row(ZV_VDEC_GRP g, const row& r) {
    const ZV_VDEC_GRP_ATTR_T ga = grp_attr(r);
    const ZV_VDEC_CHN_ATTR_T ch = chn_attr(r);
    CARD_CHECK_EQ(ZV_VDEC_CreateGrp(g, &ga), 0);
    CARD_CHECK_EQ(ZV_VDEC_SetChnAttr(g, 0, &ch), 0);
    CARD_CHECK_EQ(ZV_VDEC_EnableChn(g, 0), 0);
    CARD_CHECK_EQ(ZV_VDEC_SetDisplayMode(g, ZV_VDEC_DISPLAY_MODE_PLAYBACK), 0);
    CARD_CHECK_EQ(ZV_VDEC_StartRecvStream(g, nullptr), 0);
    return 0;
}

// Takes channel 0's next picture of group `g`, checks it against `ref` and gives it back.
int take_picture(ZV_VDEC_GRP g, const row& r, const media::picture& ref, ZV_U64 pts) {
    ZV_VIDEO_FRAME_INFO_T f;
    CARD_CHECK_EQ(ZV_VDEC_GetChnFrame(g, 0, &f, k_wait), 0);
    CARD_CHECK_EQ(f.bEndOfStream, ZV_FALSE);
    CARD_CHECK_EQ(f.stVFrame.u64PTS, pts);
    if (check_pixels(f.stVFrame, ref, r) != 0) return 1;
    CARD_CHECK_EQ(ZV_VDEC_ReleaseChnFrame(g, 0, &f), 0);
    return 0;
}

// The select set's frame count of group `g`'s channel 0, -1 when the group has no entry.
long long select_count(const ZV_VDEC_GRP_SET_INFO_T& set, ZV_VDEC_GRP g) {
    for (ZV_U32 i = 0; i < set.u32GrpCount && i < ZV_VDEC_MAX_GRP_NUM; ++i) {
        const ZV_VDEC_CHN_SET_T& e = set.stChnSet[i];
        if (e.VdGrp != g) continue;
        return e.u32ChnCount == 1 && e.VdChn[0] == 0 ? static_cast<long long>(e.u64ChnFrameNum[0]) : -2;
    }
    return -1;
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

// The words of the line that starts with `first`.
std::vector<std::string> line_of(const std::string& text, const std::string& first) {
    const size_t at = text.find("\n" + first + " ");
    if (at == std::string::npos) return {};
    std::istringstream line(text.substr(at + 1, text.find('\n', at + 1) - at - 1));
    std::vector<std::string> words;
    for (std::string w; line >> w;) words.push_back(w);
    return words;
}

class vdec_groups_card : public vdec_card_suite, public ::testing::WithParamInterface<const char*> {
protected:
    switch_list switches() const override { return {{"mode", GetParam()}}; }
    void TearDown() override {
        // every id, core and registration went with its process
        auto stats = [] { return s_platform->node_control(1, "/dev/zv_vdec", ""); };
        until([&] { return stat_value(stats(), "procs") == 0 && stat_value(stats(), "files") == 0; });
        EXPECT_EQ(stat_value(stats(), "procs"), 0);
        EXPECT_EQ(stat_value(stats(), "grp_ids"), 0);
        EXPECT_EQ(stat_value(stats(), "holdings"), 0);
        s_platform->node_control(1, "/dev/zv_vdec", "reset");
    }
    static int on_vdec_card(std::function<int()> fn) {
        return on_card([fn] {
            // errors show (a failing case says why), more with VDEC_TEST_LOG=<level>
            ZV_VdecLogSetTap([](ZV_S32 level, const ZV_CHAR* line) {
                const char* env = std::getenv("VDEC_TEST_LOG");
                if (level <= 3 || (env && level <= std::atoi(env))) std::fprintf(stderr, "%s", line);
            });
            if (ZV_SYS_Init() != 0 || ZV_VDEC_Init(nullptr) != 0) return 200;
            const int rc = fn();
            if (rc == 0 && ZV_VDEC_Deinit() != 0) return 201;
            ZV_SYS_Deinit();
            return rc;
        });
    }
    // The card's allocated memory blocks, as a fresh card process sees them.
    static int card_blocks() {
        return on_card([] {
            if (ZV_SYS_Init() != 0) return 250;
            ZV_CMM_STATUS_T st;
            std::memset(&st, 0, sizeof(st));
            const int rc = ZV_SYS_MemQueryStatus(&st) == 0 && st.BlockCnt < 240 ? static_cast<int>(st.BlockCnt) : 251;
            ZV_SYS_Deinit();
            return rc;
        });
    }
};

TEST_P(vdec_groups_card, pictures_equal_the_reference_in_every_input_output_and_pool_set_up) {
    const clip cl = make_clip(4);
    const row rows[] = {
        {"mjpeg frame nv12 depth 3", PT_MJPEG, false, false, k_nv12, false, 3},
        {"jpeg frame nv21 cropped user pool depth 1", PT_JPEG, false, true, k_nv21, true, 1},
        {"mjpeg stream grey user pool depth 3", PT_MJPEG, true, false, k_grey, true, 3},
        {"jpeg stream nv12 cropped depth 1", PT_JPEG, true, true, k_nv12, false, 1},
        {"mjpeg frame nv12 depth 0", PT_MJPEG, false, false, k_nv12, false, 0},
        {"mjpeg frame nv21 user pool depth 0", PT_MJPEG, false, false, k_nv21, true, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(on_vdec_card([&] { return decode_row(2, r, cl); }), 0);
    }
}

// A card memory block with a virtual address in this process.
struct mem_block {
    ZV_U64 phys = 0;
    void* virt = nullptr;
    explicit mem_block(ZV_U32 size) {
        if (ZV_SYS_MemAlloc(&phys, &virt, size, 4096, reinterpret_cast<const ZV_S8*>("vdec_groups")) != 0) phys = 0;
    }
    ~mem_block() {
        if (phys) ZV_SYS_MemFree(phys, virt);
    }
};

std::string hex(ZV_U64 v) {
    char b[32];
    std::snprintf(b, sizeof(b), "%llx", static_cast<unsigned long long>(v));
    return b;
}

// The one-frame decode has no row in the status report until it is called; then its row shows
// the calls, pictures and stream errors, and the last request's format, mode, input and outputs.
TEST_P(vdec_groups_card, the_one_frame_decode_shows_its_row_in_the_status_report) {
    const clip cl = make_clip(1);
    bytes bad = cl.pkts[0];
    size_t data = 0;  // the scan data after the start-of-scan header, spoiled
    for (size_t i = 0; i + 3 < bad.size() && data == 0; ++i)
        if (bad[i] == 0xFF && bad[i + 1] == 0xDA) data = i + 2 + ((static_cast<size_t>(bad[i + 2]) << 8) | bad[i + 3]);
    ASSERT_NE(data, 0u);
    for (size_t i = data; i + 2 < bad.size(); ++i) bad[i] = 0xFE;
    EXPECT_EQ(on_vdec_card([&] {
                  CARD_CHECK(line_of(read_report(), "JPEG_ONE").empty());
                  mem_block in(64 * 1024), luma(k_w * k_h), chroma(k_w * k_h / 2);
                  CARD_CHECK(in.phys && luma.phys && chroma.phys);
                  auto request = [&](const bytes& jpg, int format, bool crop) {
                      std::memcpy(in.virt, jpg.data(), jpg.size());
                      ZV_VDEC_DEC_ONE_FRM_T p;
                      std::memset(&p, 0, sizeof(p));
                      p.stStream.pu8Addr = static_cast<ZV_U8*>(in.virt);
                      p.stStream.u64PhyAddr = in.phys;
                      p.stStream.u32StreamPackLen = static_cast<ZV_U32>(jpg.size());
                      p.stFrame.u64PhyAddr[0] = luma.phys;
                      p.stFrame.u64PhyAddr[1] = chroma.phys;
                      p.stFrame.u64VirAddr[0] = reinterpret_cast<ZV_U64>(luma.virt);
                      p.stFrame.u64VirAddr[1] = reinterpret_cast<ZV_U64>(chroma.virt);
                      p.enImgFormat = static_cast<ZV_IMG_FORMAT_E>(format);
                      p.enOutputMode = crop ? ZV_VDEC_OUTPUT_CROP : ZV_VDEC_OUTPUT_ORIGINAL;
                      if (crop) {
                          p.stFrame.s16CropX = p.stFrame.s16CropY = k_crop_x;
                          p.stFrame.s16CropWidth = p.stFrame.s16CropHeight = k_crop_wh;
                      }
                      return ZV_VDEC_JpegDecodeOneFrame(&p);
                  };
                  CARD_CHECK_EQ(request(cl.pkts[0], k_nv12, false), 0);
                  const uint8_t* y = static_cast<const uint8_t*>(luma.virt);
                  CARD_CHECK(std::memcmp(y, cl.refs[0].p8[0].data(), k_w) == 0);  // the picture's first row
                  std::vector<std::string> one = line_of(read_report(), "JPEG_ONE");
                  CARD_CHECK_EQ(one.size(), 10u);
                  CARD_CHECK(one[1] == "NV12" && one[2] == "ORIGINAL");
                  CARD_CHECK(one[7] == "1" && one[8] == "1" && one[9] == "0");
                  CARD_CHECK_EQ(request(bad, k_nv21, true), c(ZV_ERR_VDEC_STRM_ERROR));
                  one = line_of(read_report(), "JPEG_ONE");
                  CARD_CHECK_EQ(one.size(), 10u);
                  // the last request: its format, mode, input and output buffers
                  CARD_CHECK(one[1] == "NV21" && one[2] == "CROP");
                  CARD_CHECK(one[3] == hex(in.phys));
                  CARD_CHECK(one[4] == "0x" + hex(bad.size()));
                  CARD_CHECK(one[5] == hex(luma.phys) && one[6] == hex(chroma.phys));
                  CARD_CHECK(one[7] == "2" && one[8] == "1" && one[9] == "1");  // sent, decoded, in error
                  return 0;
              }),
              0);
}

// A stopped frame-input group set to stream input: the group is reset and takes the pictures
// sent in pieces that cut them anywhere (as frames each piece would be a broken picture).
TEST_P(vdec_groups_card, a_new_input_mode_on_a_stopped_group_takes_effect) {
    const clip cl = make_clip(2);
    EXPECT_EQ(on_vdec_card([&] {
                  const row frame{"frame", PT_MJPEG, false, false, k_nv12, false, 3};
                  row stream = frame;
                  stream.stream = true;
                  if (start_row(3, frame) != 0 || send_clip(3, cl, false, 100) != 0) return 1;
                  for (int i = 0; i < 2; ++i)
                      if (take_picture(3, frame, cl.refs[i], 100 + i) != 0) return 2;
                  CARD_CHECK_EQ(ZV_VDEC_StopRecvStream(3), 0);
                  const ZV_VDEC_GRP_ATTR_T sa = grp_attr(stream);
                  CARD_CHECK_EQ(ZV_VDEC_SetGrpAttr(3, &sa), 0);
                  ZV_VDEC_GRP_ATTR_T got;
                  CARD_CHECK_EQ(ZV_VDEC_GetGrpAttr(3, &got), 0);
                  CARD_CHECK_EQ(got.enInputMode, sa.enInputMode);
                  CARD_CHECK_EQ(ZV_VDEC_StartRecvStream(3, nullptr), 0);
                  if (send_clip(3, cl, true, 0) != 0) return 3;
                  CARD_CHECK_EQ(send(3, nullptr, 0, true, 0), 0);  // the last picture ends with the stream
                  for (int i = 0; i < 2; ++i) {
                      ZV_VIDEO_FRAME_INFO_T f;
                      CARD_CHECK_EQ(ZV_VDEC_GetChnFrame(3, 0, &f, k_wait), 0);
                      CARD_CHECK_EQ(f.bEndOfStream, ZV_FALSE);
                      if (check_pixels(f.stVFrame, cl.refs[i], stream) != 0) return 4;
                      CARD_CHECK_EQ(ZV_VDEC_ReleaseChnFrame(3, 0, &f), 0);
                  }
                  ZV_VIDEO_FRAME_INFO_T f;
                  CARD_CHECK_EQ(ZV_VDEC_GetChnFrame(3, 0, &f, k_wait), k_flow_end);
                  CARD_CHECK_EQ(f.bEndOfStream, ZV_TRUE);
                  CARD_CHECK_EQ(status_of(3).stVdecDecErr.s32PackErr, 0);
                  CARD_CHECK_EQ(ZV_VDEC_StopRecvStream(3), 0);
                  CARD_CHECK_EQ(ZV_VDEC_DestroyGrp(3), 0);
                  return 0;
              }),
              0);
}

// Two groups with pictures waiting: the select set names each with its channel's count, which
// goes down as pictures are taken; when both flows have ended, a select ends the flow.
TEST_P(vdec_groups_card, select_counts_the_waiting_pictures_of_each_group) {
    const clip cl = make_clip(3);
    EXPECT_EQ(on_vdec_card([&] {
                  const row a{"mjpeg", PT_MJPEG, false, false, k_nv12, false, 3};
                  const row b{"jpeg", PT_JPEG, false, true, k_nv21, false, 3};
                  if (start_row(4, a) != 0 || start_row(7, b) != 0) return 1;
                  if (send_clip(4, cl, false, 100) != 0 || send_clip(7, cl, false, 200) != 0) return 2;
                  static ZV_VDEC_GRP_SET_INFO_T set;
                  CARD_CHECK(until([&] {
                      return ZV_VDEC_SelectGrp(&set, k_wait) == 0 && select_count(set, 4) == 3 && select_count(set, 7) == 3;
                  }));
                  CARD_CHECK_EQ(set.u32GrpCount, 2u);
                  if (take_picture(4, a, cl.refs[0], 100) != 0) return 3;
                  CARD_CHECK_EQ(ZV_VDEC_SelectGrp(&set, 0), 0);
                  CARD_CHECK(select_count(set, 4) == 2 && select_count(set, 7) == 3);
                  for (int i = 1; i < 3; ++i)
                      if (take_picture(4, a, cl.refs[i], 100 + i) != 0) return 4;
                  for (int i = 0; i < 3; ++i)
                      if (take_picture(7, b, cl.refs[i], 200 + i) != 0) return 5;
                  CARD_CHECK_EQ(ZV_VDEC_SelectGrp(&set, 0), c(ZV_ERR_VDEC_TIMED_OUT));
                  CARD_CHECK_EQ(set.u32GrpCount, 0u);
                  for (ZV_VDEC_GRP g : {4, 7}) {
                      CARD_CHECK_EQ(send(g, nullptr, 0, true, 0), 0);
                      ZV_VIDEO_FRAME_INFO_T f;
                      CARD_CHECK_EQ(ZV_VDEC_GetChnFrame(g, 0, &f, k_wait), k_flow_end);
                      CARD_CHECK_EQ(f.bEndOfStream, ZV_TRUE);
                  }
                  CARD_CHECK_EQ(ZV_VDEC_SelectGrp(&set, k_wait), k_flow_end);
                  for (ZV_VDEC_GRP g : {4, 7}) {
                      CARD_CHECK_EQ(ZV_VDEC_StopRecvStream(g), 0);
                      CARD_CHECK_EQ(ZV_VDEC_DestroyGrp(g), 0);
                  }
                  return 0;
              }),
              0);
}

// A group destroyed while its picture does not leave the core, a getter waits for a frame and a
// sender waits for room: the stop ends the sender's wait, the destruction the getter's (with the
// end of the flow) and, once the core's time-out has ended the run, the group; a new group of the
// same id decodes. (The JPEG core's abort does not end a run on the core: its time-out does.)
TEST_P(vdec_groups_card, destruction_ends_a_stuck_run_and_the_waiting_calls) {
    ASSERT_EQ(s_platform->node_control(1, "/dev/zv_vdec", "timeout_ms", "3000"), "ok");
    ASSERT_EQ(s_platform->node_control(1, "/dev/zv_vdec", "never_complete", "1"), "ok");
    const clip cl = make_clip(2);
    EXPECT_EQ(on_vdec_card([&] {
                  const row r{"mjpeg", PT_MJPEG, false, false, k_nv12, false, 3};
                  auto held = [] { return jpeg_runs(quil::emu::client::node_control(1, "/dev/zv_vdec", "")); };
                  const long long before = held();
                  if (start_row(3, r) != 0) return 1;
                  CARD_CHECK_EQ(send(3, cl.pkts[0].data(), cl.pkts[0].size(), true, 1), 0);
                  CARD_CHECK(until([&] { return held() > before; }));  // the run is in the core, held there
                  std::atomic<ZV_S32> got{1}, sent{1};
                  std::thread getter([&] {
                      ZV_VIDEO_FRAME_INFO_T f;
                      got = ZV_VDEC_GetChnFrame(3, 0, &f, -1);
                  });
                  // fill the stream input, then one more packet waits for room
                  ZV_S32 rc = 0;
                  for (int i = 0; i < 10000 && rc == 0; ++i) {
                      ZV_VDEC_STREAM_T s;
                      std::memset(&s, 0, sizeof(s));
                      s.pu8Addr = const_cast<ZV_U8*>(cl.pkts[1].data());
                      s.u32StreamPackLen = static_cast<ZV_U32>(cl.pkts[1].size());
                      s.bEndOfFrame = ZV_TRUE;
                      rc = ZV_VDEC_SendStream(3, &s, 0);
                  }
                  CARD_CHECK(rc != 0);
                  std::thread sender([&] { sent = send(3, cl.pkts[1].data(), cl.pkts[1].size(), true, 2); });
                  CARD_CHECK(until([&] {
                      ZV_VDEC_GRP_STATUS_T st = status_of(3);
                      return st.bInputFifoIsFull || st.u32LeftStreamFrames > 0;
                  }));
                  CARD_CHECK_EQ(ZV_VDEC_StopRecvStream(3), 0);
                  sender.join();
                  // woken by the stop, or refused by it when the stop came first
                  CARD_CHECK(sent.load() == k_flow_end || sent.load() == c(ZV_ERR_VDEC_NOT_PERM));
                  CARD_CHECK_EQ(ZV_VDEC_DestroyGrp(3), 0);
                  getter.join();
                  CARD_CHECK_EQ(got.load(), k_flow_end);
                  // the same id decodes again
                  return decode_row(3, r, cl);
              }),
              0);
}

// Two processes decode at once; one is killed mid-stream: its group id, cores and memory come
// back, and the other decodes on to the reference pictures.
TEST_P(vdec_groups_card, a_killed_decoder_process_leaves_the_other_decoding) {
    const clip cl = make_clip(3);
    const int blocks = card_blocks();
    ASSERT_GE(blocks, 0);
    ASSERT_LT(blocks, 240);
    int p1[2], p2[2], go[2];
    ASSERT_EQ(::pipe(p1), 0);
    ASSERT_EQ(::pipe(p2), 0);
    ASSERT_EQ(::pipe(go), 0);
    // Decodes the clip over and over, writing a byte per picture; `wait_at` pictures in it waits
    // for a byte on `go` (when given), and ends after `last` pictures.
    auto decoder = [&cl](ZV_VDEC_GRP g, int out, int in, int wait_at, int last) {
        return [&cl, g, out, in, wait_at, last] {
            if (ZV_SYS_Init() != 0 || ZV_VDEC_Init(nullptr) != 0) return 200;
            const row r{"mjpeg", PT_MJPEG, false, false, k_nv12, false, 3};
            if (start_row(g, r) != 0) return 1;
            for (int n = 0; last < 0 || n < last; ++n) {
                const size_t i = static_cast<size_t>(n) % cl.pkts.size();
                CARD_CHECK_EQ(send(g, cl.pkts[i].data(), cl.pkts[i].size(), true, static_cast<ZV_U64>(n)), 0);
                if (take_picture(g, r, cl.refs[i], static_cast<ZV_U64>(n)) != 0) return 2;
                const char b = 1;
                if (::write(out, &b, 1) != 1) return 3;
                char x;
                if (n + 1 == wait_at && ::read(in, &x, 1) != 1) return 4;
            }
            CARD_CHECK_EQ(ZV_VDEC_StopRecvStream(g), 0);
            CARD_CHECK_EQ(ZV_VDEC_DestroyGrp(g), 0);
            CARD_CHECK_EQ(ZV_VDEC_Deinit(), 0);
            ZV_SYS_Deinit();
            return 0;
        };
    };
    auto reads = [](int fd, int n) {
        char b;
        for (int i = 0; i < n; ++i)
            if (::read(fd, &b, 1) != 1) return false;
        return true;
    };
    auto victim = quil::emu::testing::run_as_card(1, decoder(5, p1[1], -1, -1, -1));
    ASSERT_TRUE(victim);
    auto other = quil::emu::testing::run_as_card(1, decoder(6, p2[1], go[0], 3, 12));
    ASSERT_TRUE(other);
    EXPECT_TRUE(reads(p1[0], 3));
    EXPECT_TRUE(reads(p2[0], 3));
    // two groups' ids held; the victim is killed while it decodes
    EXPECT_EQ(stat_value(s_platform->node_control(1, "/dev/zv_vdec", ""), "grp_ids"), 2);
    victim->kill(SIGKILL);
    victim->wait(60000);
    auto ids = [] { return stat_value(s_platform->node_control(1, "/dev/zv_vdec", ""), "grp_ids"); };
    EXPECT_TRUE(until([&] { return ids() == 1; }));
    const char b = 1;
    ASSERT_EQ(::write(go[1], &b, 1), 1);
    EXPECT_TRUE(reads(p2[0], 9));
    EXPECT_EQ(other->wait(120000), 0);
    for (int fd : {p1[0], p1[1], p2[0], p2[1], go[0], go[1]}) ::close(fd);
    EXPECT_TRUE(until([&] { return ids() == 0; }));
    // the blocks come back with the pool files of the ended processes, released apart from their
    // decoder files
    EXPECT_TRUE(until([&] { return card_blocks() == blocks; })) << card_blocks() << " blocks in use, " << blocks << " before";
}

INSTANTIATE_TEST_SUITE_P(modes, vdec_groups_card, ::testing::Values("cmdbuf", "register"));

}  // namespace
