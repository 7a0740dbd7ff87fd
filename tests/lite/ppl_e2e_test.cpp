// Transcode and hvcp pipelines end to end over the emulated card: H.264 streams made by the
// test stream writer go through quil_ppl_send_stream; transcoded streams are decoded with the
// reference decoder and compared with the source frames scaled, hvcp callbacks carry the
// frames' sequence numbers. Each case skips, naming the decoder's answer, while the card does
// not decode through groups, and naming the codec while the card's decoder refuses H.264.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <list>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "card_files.hpp"
#include "media_suite.hpp"
#include "quil_ppl_api.hpp"
#include "quil_test_media.hpp"
#include "quil_vdec_api.h"

namespace {

using namespace media_e2e;
using namespace lite_e2e;
namespace tm = quil::test::media;

// What the callbacks of one pipeline received. Owned by the fixture, so a case that ends early
// leaves its pipeline's callbacks a live record until the teardown's deinit takes it apart.
struct outputs {
    std::mutex mtx;
    std::condition_variable cv;
    std::vector<uint8_t> bytes;  // transcode: the encoded streams in order
    size_t streams = 0;
    size_t empty_streams = 0;
    std::vector<uint64_t> seqs;  // hvcp: the sequence numbers, noted as each callback begins
    // hvcp: while `hold` is set each callback waits for a permit before it returns
    bool hold = false;
    size_t permits = 0;
    size_t returned = 0;  // hvcp callbacks that returned
    bool stopped = false;  // set by a stop run beside the callbacks
    bool wait_for(size_t n, bool hvcp) {
        std::unique_lock<std::mutex> lock(mtx);
        return cv.wait_for(lock, std::chrono::seconds(120), [&] { return (hvcp ? seqs.size() : streams) >= n; });
    }
    template <class P>
    bool wait_until(P ready) {
        std::unique_lock<std::mutex> lock(mtx);
        return cv.wait_for(lock, std::chrono::seconds(120), ready);
    }
    void set_hold(bool on) {
        std::lock_guard<std::mutex> lock(mtx);
        hold = on;
        cv.notify_all();
    }
    size_t begun() {
        std::lock_guard<std::mutex> lock(mtx);
        return seqs.size();
    }
    void permit() {
        std::lock_guard<std::mutex> lock(mtx);
        ++permits;
        cv.notify_all();
    }
};

int32_t on_stream(void*, const void* data, void* user) {
    auto* out = static_cast<outputs*>(user);
    const auto* st = static_cast<const ZV_VENC_STREAM_T*>(data);
    std::lock_guard<std::mutex> lock(out->mtx);
    out->bytes.insert(out->bytes.end(), st->stPack.pu8Addr, st->stPack.pu8Addr + st->stPack.u32Len);
    ++out->streams;
    if (st->stPack.u32Len == 0)
        ++out->empty_streams;
    out->cv.notify_all();
    return 0;
}

int32_t on_frame(void*, const void* data, void* user) {
    auto* out = static_cast<outputs*>(user);
    std::unique_lock<std::mutex> lock(out->mtx);
    out->seqs.push_back(*static_cast<const uint64_t*>(data));
    out->cv.notify_all();
    out->cv.wait(lock, [&] { return !out->hold || out->permits > 0; });
    if (out->hold)
        --out->permits;
    ++out->returned;
    out->cv.notify_all();
    return 0;
}

// Plane k of `p` scaled bilinearly to w x h (the chroma planes to their halves).
tm::picture scaled(const tm::picture& p, int w, int h) {
    tm::picture out;
    out.width = w;
    out.height = h;
    for (int k = 0; k < 3; ++k) {
        const int sw = p.plane_width(k), sh = p.plane_height(k), dw = out.plane_width(k), dh = out.plane_height(k);
        out.p8[k].resize(static_cast<size_t>(dw) * dh);
        for (int y = 0; y < dh; ++y)
            for (int x = 0; x < dw; ++x) {
                const double fx = std::max(0.0, (x + 0.5) * sw / dw - 0.5), fy = std::max(0.0, (y + 0.5) * sh / dh - 0.5);
                const int x0 = std::min(static_cast<int>(fx), sw - 1), y0 = std::min(static_cast<int>(fy), sh - 1);
                const int x1 = std::min(x0 + 1, sw - 1), y1 = std::min(y0 + 1, sh - 1);
                const double ax = fx - x0, ay = fy - y0;
                const double v = (1 - ay) * ((1 - ax) * p.at(k, x0, y0) + ax * p.at(k, x1, y0)) +
                                 ay * ((1 - ax) * p.at(k, x0, y1) + ax * p.at(k, x1, y1));
                out.p8[k][static_cast<size_t>(y) * dw + x] = static_cast<uint8_t>(v + 0.5);
            }
    }
    return out;
}

class PplE2E : public suite {
protected:
    static void SetUpTestSuite() { start_patient_card(); }
    void SetUp() override {
        suite::SetUp();
        if (set_up_ended())
            return;
        quil_ppl_init_param p{};
        p.modules = 7;
        p.vdec_grp_num = 8;
        p.venc_thread_num = 2;
        const int32_t rc = quil_ppl_init(&p);
        if (rc != 0) {
            GTEST_SKIP() << "the card's decoder is not served yet (ZV_VDEC_Init answers " << std::hex << rc << ")";
        }
        m_inited = true;
    }
    void TearDown() override {
        for (outputs& o : m_outputs)
            o.set_hold(false);  // a callback held by a case that failed would block the deinit's join
        if (m_inited) {
            EXPECT_EQ(quil_ppl_deinit(), 0);
        }
        if (rt_e2e::real_card_built() && s_platform) {
            EXPECT_EQ(card_links(), "") << "the card's link table is empty";
            const std::string pool = card_text("/proc/zv_proc/pool");
            EXPECT_EQ(held_pools(pool), "") << "every block of the card's pools is free again\n" << pool;
        }
        suite::TearDown();
    }
    // A pipeline of `type`, or a skip naming the decoder's answer.
    void* create(quil_ppl_type type, const void* attr) {
        void* h = nullptr;
        quil_ppl_param param{type, attr};
        m_create_rc = quil_ppl_create(&h, &param);
        return m_create_rc == 0 ? h : nullptr;
    }
    // Sends every access unit of `s` and the end of the stream.
    static void feed(void* h, const tm::stream& s) {
        for (size_t i = 0; i < s.units.size(); ++i) {
            quil_ppl_input_stream in{s.bytes.data() + s.units[i].offset, static_cast<uint32_t>(s.units[i].size),
                                     1000 + 40 * i, i};
            ASSERT_EQ(quil_ppl_send_stream(h, &in, 10000), 0) << "unit " << i;
        }
        quil_ppl_input_stream eos{nullptr, 0, 0, 0};
        ASSERT_EQ(quil_ppl_send_stream(h, &eos, 10000), 0);
    }
    // The card decoder's answer to the headers of `s` placed in card memory: 0x80080114 while
    // the card has no H.264 decoder (its groups then take packets and give no frame).
    static int32_t h264_headers(const tm::stream& s) {
        card_block b(s.bytes.size());
        if (!b.ok() || b.put(s.bytes) != 0)
            return -1;
        ZV_VDEC_STREAM_T st{};
        st.u64PhyAddr = b.phy();
        st.u32StreamPackLen = static_cast<ZV_U32>(s.bytes.size());
        ZV_VDEC_BITSTREAM_INFO_T info{};
        return QUIL_VDEC_ExtractStreamHeaderInfo(&st, 96, &info);
    }
    // The stage's frames at interval 3 from a decoder in playback mode: the sequence numbers 1, 4, 7.
    void run_hvcp(int w, int h);
    // An hvcp pipeline over an H.264 stream of w x h, handing every `interval`-th frame to `out`.
    void* create_hvcp(int w, int h, uint32_t interval, outputs* out) {
        quil_ppl_hvcp_attr a;
        std::memset(&a, 0, sizeof a);
        a.vdec.codec = PT_H264;
        a.vdec.width = static_cast<uint32_t>(w);
        a.vdec.height = static_cast<uint32_t>(h);
        // playback: a busy image processor makes the decoder wait, never drop
        a.vdec.display_mode = ZV_VDEC_DISPLAY_MODE_PLAYBACK;
        a.hvcp.interval = interval;
        a.hvcp.callback = on_frame;
        a.hvcp.userdata = out;
        return create(QUIL_PPL_HVCP, &a);
    }
    // A record for one pipeline's callbacks, alive until the teardown has run.
    outputs& new_outputs() { return m_outputs.emplace_back(); }
    bool m_inited = false;
    int32_t m_create_rc = 0;
    std::list<outputs> m_outputs;
};

constexpr int32_t k_not_supported = ZV_ERR_VDEC_NOT_SUPPORT;

#define SKIP_WHILE_THE_CARD_REFUSES_H264(s)                                                                  \
    if (h264_headers(s) == k_not_supported) {                                                             \
        GTEST_SKIP() << "the card's decoder refuses H.264 (ZV_VDEC_ExtractStreamHeaderInfo answers "      \
                     << std::hex << k_not_supported << " not supported): no H.264 core on the card yet"; \
    }                                                                                                     \
    do {                                                                                                  \
    } while (0)

#define CREATE_OR_SKIP(h, type, attr)                                                                           \
    void* h = create(type, attr);                                                                               \
    if (!h) {                                                                                                   \
        GTEST_SKIP() << "the card does not decode through groups yet (ZV_VDEC_CreateGrp answers " << std::hex \
                     << m_create_rc << ")";                                                                     \
    }                                                                                                           \
    do {                                                                                                        \
    } while (0)

quil_ppl_transcode_attr transcode_attr(uint32_t iw, uint32_t ih, uint32_t ow, uint32_t oh, outputs* out) {
    quil_ppl_transcode_attr a;
    std::memset(&a, 0, sizeof a);
    a.vdec.codec = PT_H264;
    a.vdec.width = iw;
    a.vdec.height = ih;
    a.venc.codec = PT_H264;
    a.venc.width = ow;
    a.venc.height = oh;
    a.venc.profile = ZV_VENC_PROFILE_H264_HIGH;
    a.venc.rc.enRcMode = ZV_VENC_RC_MODE_H264FIXQP;
    a.venc.rc.stFrameRate.fDstFrameRate = 25;
    a.venc.rc.stH264FixQp = {1000, 12, 12};
    a.callback = on_stream;
    a.userdata = out;
    return a;
}

TEST_F(PplE2E, TranscodedStreamsDecodeToTheSourceFramesScaled) {
    // in playback mode the image processor asks the encoder's link receiver whether it has room;
    // a longer stream finds every output block of the image processor in use now and then
    // without an image processor the decoder's channel 1 gives the encoder compressed frames
    const struct {
        int iw, ih, ow, oh;
        bool ivps;
        ZV_VDEC_DISPLAY_MODE_E mode;
        int frames;
        tm::codec in = tm::codec::h264;
    } cases[] = {{1920, 1080, 1280, 720, false, ZV_VDEC_DISPLAY_MODE_PREVIEW, 3},
                 {640, 480, 1280, 720, true, ZV_VDEC_DISPLAY_MODE_PREVIEW, 3},
                 {640, 480, 1280, 720, true, ZV_VDEC_DISPLAY_MODE_PLAYBACK, 3},
                 {640, 480, 1280, 720, true, ZV_VDEC_DISPLAY_MODE_PLAYBACK, 16},
                 {640, 360, 640, 360, false, ZV_VDEC_DISPLAY_MODE_PLAYBACK, 6, tm::codec::hevc}};
    for (const auto& c : cases) {
        const int frames = c.frames;
        SCOPED_TRACE(std::to_string(c.iw) + "x" + std::to_string(c.ih) + (c.mode ? " playback, " : " preview, ") +
                     std::to_string(frames) + " frames" + (c.in == tm::codec::hevc ? ", HEVC" : ""));
        const tm::stream s = tm::write_stream({c.in, c.iw, c.ih, frames, 0, 20});
        ASSERT_TRUE(s.ok()) << s.error;
        if (c.in == tm::codec::h264) {
            SKIP_WHILE_THE_CARD_REFUSES_H264(s);
        }
        outputs& out = new_outputs();
        quil_ppl_transcode_attr a = transcode_attr(c.iw, c.ih, c.ow, c.oh, &out);
        a.vdec.codec = c.in == tm::codec::hevc ? PT_H265 : PT_H264;
        a.vdec.display_mode = c.mode;
        CREATE_OR_SKIP(h, QUIL_PPL_TRANSCODE, &a);
        int32_t grp = 0;
        ASSERT_EQ(quil_ppl_get_attr(h, "quil.ppl.transcode.ivps.grp", &grp), 0);
        EXPECT_EQ(grp >= 0, c.ivps);
        const int32_t wait = -1;  // the stop drains the encoder
        ASSERT_EQ(quil_ppl_set_attr(h, "quil.ppl.transcode.venc.stop.wait", &wait), 0);
        ASSERT_EQ(quil_ppl_start(h), 0);
        feed(h, s);
        ASSERT_TRUE(out.wait_for(frames, false));
        ASSERT_EQ(quil_ppl_stop(h), 0);
        ASSERT_EQ(quil_ppl_destroy(h), 0);
        std::lock_guard<std::mutex> lock(out.mtx);
        EXPECT_EQ(out.streams, static_cast<size_t>(frames)) << "one stream per decoded frame";
        EXPECT_EQ(out.empty_streams, 0u);
        std::string error;
        const auto src = tm::reference_decode(c.in, s.bytes, &error);
        const auto got = tm::reference_decode(tm::codec::h264, out.bytes, &error);
        ASSERT_EQ(got.size(), static_cast<size_t>(frames)) << error;
        for (int i = 0; i < frames; ++i) {
            ASSERT_EQ(got[i].width, c.ow);
            ASSERT_EQ(got[i].height, c.oh);
            EXPECT_GT(tm::psnr(scaled(src[i], c.ow, c.oh), got[i], 0), 35.0) << "frame " << i;
        }
    }
}

// Frame input only: a stream fed in 16 KiB chunks is refused chunk by chunk (a chunk that does
// not begin with a start code cannot be one whole frame), where the pipeline used to take every
// chunk and give a few of the frames without an error.
TEST_F(PplE2E, ChunksThatAreNotWholeFramesAreRefused) {
    constexpr int frames = 10;
    const tm::stream s = tm::write_stream({tm::codec::h264, 640, 480, frames, 0, 20});
    ASSERT_TRUE(s.ok()) << s.error;
    SKIP_WHILE_THE_CARD_REFUSES_H264(s);
    outputs& out = new_outputs();
    const quil_ppl_transcode_attr a = transcode_attr(640, 480, 640, 480, &out);
    CREATE_OR_SKIP(h, QUIL_PPL_TRANSCODE, &a);
    ASSERT_EQ(quil_ppl_start(h), 0);
    constexpr size_t chunk = 16 * 1024;
    ASSERT_GT(s.bytes.size(), 2 * chunk);
    size_t refused = 0;
    for (size_t at = 0; at < s.bytes.size(); at += chunk) {
        const uint8_t* p = s.bytes.data() + at;
        const uint32_t n = static_cast<uint32_t>(std::min(chunk, s.bytes.size() - at));
        const quil_ppl_input_stream in{p, n, 1000 + at, at};
        const bool start_code = n > 3 && p[0] == 0 && p[1] == 0 && (p[2] == 1 || (p[2] == 0 && p[3] == 1));
        const int32_t rc = quil_ppl_send_stream(h, &in, 10000);
        if (start_code) {
            EXPECT_EQ(rc, 0) << "chunk at " << at;
        } else {
            EXPECT_EQ(rc, static_cast<int32_t>(0x82300003)) << "chunk at " << at;
            refused += 1;
        }
    }
    EXPECT_GT(refused, 0u);
    const quil_ppl_input_stream eos{nullptr, 0, 0, 0};
    EXPECT_EQ(quil_ppl_send_stream(h, &eos, 10000), 0);
    ASSERT_EQ(quil_ppl_stop(h), 0);
    ASSERT_EQ(quil_ppl_destroy(h), 0);
}

// A packet of many frames (a whole file that begins with a start code) is refused with the
// pipeline's code, where the decoder used to give its first frame and drop the others; the same
// frames one a packet all come out, through the decoder's compressed link to the encoder.
TEST_F(PplE2E, APacketOfManyFramesIsRefusedAndItsFramesOneAPacketAllComeOut) {
    constexpr int frames = 30;
    const tm::stream s = tm::write_stream({tm::codec::h264, 640, 480, frames, 0, 20});
    ASSERT_TRUE(s.ok()) << s.error;
    SKIP_WHILE_THE_CARD_REFUSES_H264(s);
    outputs& out = new_outputs();
    const quil_ppl_transcode_attr a = transcode_attr(640, 480, 640, 480, &out);
    CREATE_OR_SKIP(h, QUIL_PPL_TRANSCODE, &a);
    int32_t grp = 0;
    ASSERT_EQ(quil_ppl_get_attr(h, "quil.ppl.transcode.ivps.grp", &grp), 0);
    EXPECT_EQ(grp, -1) << "no image processor: decoder channel 1 links to the encoder";
    const int32_t wait = -1;
    ASSERT_EQ(quil_ppl_set_attr(h, "quil.ppl.transcode.venc.stop.wait", &wait), 0);
    ASSERT_EQ(quil_ppl_start(h), 0);
    const quil_ppl_input_stream whole{s.bytes.data(), static_cast<uint32_t>(s.bytes.size()), 1000, 0};
    EXPECT_EQ(quil_ppl_send_stream(h, &whole, 10000), static_cast<int32_t>(0x82300003));
    feed(h, s);
    ASSERT_TRUE(out.wait_for(frames, false));
    ASSERT_EQ(quil_ppl_stop(h), 0);
    ASSERT_EQ(quil_ppl_destroy(h), 0);
    std::lock_guard<std::mutex> lock(out.mtx);
    EXPECT_EQ(out.streams, static_cast<size_t>(frames)) << "one stream per frame sent, none for the refused packet";
    std::string error;
    const auto src = tm::reference_decode(tm::codec::h264, s.bytes, &error);
    const auto got = tm::reference_decode(tm::codec::h264, out.bytes, &error);
    ASSERT_EQ(got.size(), static_cast<size_t>(frames)) << error;
    for (int i = 0; i < frames; ++i)
        for (int k = 0; k < 3; ++k) EXPECT_GT(tm::psnr(src[i], got[i], k), 35.0) << "frame " << i << " plane " << k;
}

// One access unit of a 1080p stream (its parameter sets and IDR picture) before a 640x480 stream:
// the pipeline's decoder group, made for 640x480, refuses that sequence (the unit gives no
// output), and the stream after it transcodes whole (the group once refused every later packet,
// and a pipeline never resets it: 0 of 10 outputs).
TEST_F(PplE2E, ASequenceLargerThanThePipelineCostsOnlyItself) {
    constexpr int frames = 10;
    const tm::stream big = tm::write_stream({tm::codec::h264, 1920, 1080, 1, 0, 30});
    const tm::stream s = tm::write_stream({tm::codec::h264, 640, 480, frames, 0, 20});
    ASSERT_TRUE(big.ok()) << big.error;
    ASSERT_TRUE(s.ok()) << s.error;
    SKIP_WHILE_THE_CARD_REFUSES_H264(s);
    outputs& out = new_outputs();
    const quil_ppl_transcode_attr a = transcode_attr(640, 480, 640, 480, &out);
    CREATE_OR_SKIP(h, QUIL_PPL_TRANSCODE, &a);
    const int32_t wait = -1;
    ASSERT_EQ(quil_ppl_set_attr(h, "quil.ppl.transcode.venc.stop.wait", &wait), 0);
    ASSERT_EQ(quil_ppl_start(h), 0);
    const quil_ppl_input_stream large{big.bytes.data(), static_cast<uint32_t>(big.bytes.size()), 500, 0};
    EXPECT_EQ(quil_ppl_send_stream(h, &large, 10000), 0);  // taken: the group refuses its sequence
    // the stream follows once the group has refused the unit
    int32_t grp = -1;
    ASSERT_EQ(quil_ppl_get_attr(h, "quil.ppl.transcode.vdec.grp", &grp), 0);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);  // ends a wedged group only
    ZV_VDEC_GRP_STATUS_T st{};
    while ((QUIL_VDEC_QueryStatus(grp, &st) != 0 || st.stVdecDecErr.s32StreamUnsprt < 1) &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
    ASSERT_GE(st.stVdecDecErr.s32StreamUnsprt, 1) << "the group never refused the 1080p unit";
    feed(h, s);
    ASSERT_TRUE(out.wait_for(frames, false));
    ASSERT_EQ(quil_ppl_stop(h), 0);
    ASSERT_EQ(quil_ppl_destroy(h), 0);
    std::lock_guard<std::mutex> lock(out.mtx);
    EXPECT_EQ(out.streams, static_cast<size_t>(frames));
    std::string error;
    const auto src = tm::reference_decode(tm::codec::h264, s.bytes, &error);
    const auto got = tm::reference_decode(tm::codec::h264, out.bytes, &error);
    ASSERT_EQ(got.size(), static_cast<size_t>(frames)) << error;
    for (int i = 0; i < frames; ++i)
        for (int k = 0; k < 3; ++k) EXPECT_GT(tm::psnr(src[i], got[i], k), 35.0) << "frame " << i << " plane " << k;
}

TEST_F(PplE2E, TwoTranscodePipelinesRunSideBySide) {
    constexpr int frames = 2;
    const tm::stream s = tm::write_stream({tm::codec::h264, 640, 480, frames, 0, 20});
    ASSERT_TRUE(s.ok()) << s.error;
    SKIP_WHILE_THE_CARD_REFUSES_H264(s);
    outputs* out[2] = {&new_outputs(), &new_outputs()};
    const quil_ppl_transcode_attr a0 = transcode_attr(640, 480, 1280, 720, out[0]);
    const quil_ppl_transcode_attr a1 = transcode_attr(640, 480, 320, 240, out[1]);
    CREATE_OR_SKIP(h0, QUIL_PPL_TRANSCODE, &a0);
    void* h1 = create(QUIL_PPL_TRANSCODE, &a1);
    ASSERT_TRUE(h1) << std::hex << m_create_rc;
    ASSERT_EQ(quil_ppl_start(h0), 0);
    ASSERT_EQ(quil_ppl_start(h1), 0);
    feed(h0, s);
    feed(h1, s);
    EXPECT_TRUE(out[0]->wait_for(frames, false));
    EXPECT_TRUE(out[1]->wait_for(frames, false));
    for (void* h : {h0, h1})
        EXPECT_EQ(quil_ppl_destroy(h), 0);  // started: the destroy stops it first
}

// Reads "quil.ppl.transcode.eos" until it gives 1; false at the bound.
bool drained(void* h) {
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (;;) {
        int32_t ended = 0;
        if (quil_ppl_get_attr(h, "quil.ppl.transcode.eos", &ended) != 0)
            return false;
        if (ended == 1)
            return true;
        if (std::chrono::steady_clock::now() > bound)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// A 300-frame clip stopped right after its end: drained by reading the end of the stream by
// name, or by a stop that waits for it. Every frame comes out, where a stop right after the
// end-of-stream packet used to lose the clip (0 to 4 packs of 300).
TEST_F(PplE2E, AClipStoppedRightAfterItsEndComesOutWhole) {
    constexpr int frames = 300;
    const tm::stream s = tm::write_stream({tm::codec::h264, 320, 240, frames, 30, 26});
    ASSERT_TRUE(s.ok()) << s.error;
    SKIP_WHILE_THE_CARD_REFUSES_H264(s);
    const auto src = tm::reference_decode(tm::codec::h264, s.bytes);
    ASSERT_EQ(src.size(), static_cast<size_t>(frames));
    for (const bool by_name : {true, false}) {
        SCOPED_TRACE(by_name ? "drained by name, then stopped" : "stopped with a stop wait");
        outputs& out = new_outputs();
        quil_ppl_transcode_attr a = transcode_attr(320, 240, 320, 240, &out);
        a.vdec.display_mode = ZV_VDEC_DISPLAY_MODE_PLAYBACK;
        // small packs: the encoder's stream buffer holds many while a loaded host is slow to take
        // them (a linked frame that finds no room for a second is dropped on the card)
        a.venc.rc.stH264FixQp = {1000, 30, 30};
        CREATE_OR_SKIP(h, QUIL_PPL_TRANSCODE, &a);
        if (!by_name) {
            const int32_t wait = -1;
            ASSERT_EQ(quil_ppl_set_attr(h, "quil.ppl.transcode.venc.stop.wait", &wait), 0);
        }
        ASSERT_EQ(quil_ppl_start(h), 0);
        feed(h, s);
        if (by_name) {
            ASSERT_TRUE(drained(h));
        }
        ASSERT_EQ(quil_ppl_stop(h), 0);
        {
            std::lock_guard<std::mutex> lock(out.mtx);
            EXPECT_EQ(out.streams, static_cast<size_t>(frames));
            std::string error;
            const auto got = tm::reference_decode(tm::codec::h264, out.bytes, &error);
            ASSERT_EQ(got.size(), static_cast<size_t>(frames)) << error;
            for (int i : {0, 1, frames / 2, frames - 2, frames - 1})
                EXPECT_GT(tm::psnr(src[static_cast<size_t>(i)], got[static_cast<size_t>(i)], 0), 30.0) << "frame " << i;
        }
        ASSERT_EQ(quil_ppl_destroy(h), 0);
    }
}

// JPEG and MJPEG input: refused at create while the JPEG decoder is not brought up (modules 7);
// with modules 15 each image comes out encoded, straight from the decoder's channel 0 when the
// output has the image's size rounded up to even, else scaled by an image processor; 4:2:2 and
// 4:4:4 images as well as 4:2:0 ones. The decoder's frame blocks used to be too small for any
// width that is not a multiple of 256, and no image came out.
TEST_F(PplE2E, JpegImagesAreTranscoded) {
    {
        outputs& out = new_outputs();
        quil_ppl_transcode_attr a = transcode_attr(320, 240, 320, 240, &out);
        a.vdec.codec = PT_MJPEG;
        void* h = create(QUIL_PPL_TRANSCODE, &a);
        EXPECT_EQ(h, nullptr);
        EXPECT_EQ(m_create_rc, static_cast<int32_t>(0x82300004)) << "modules 7: no JPEG decoder";
    }
    ASSERT_EQ(quil_ppl_deinit(), 0);
    m_inited = false;
    quil_ppl_init_param p{};
    p.modules = 15;
    p.vdec_grp_num = 8;
    p.venc_thread_num = 2;
    ASSERT_EQ(quil_ppl_init(&p), 0);
    m_inited = true;
    const struct {
        ZV_PAYLOAD_TYPE_E codec;
        int iw, ih, ow, oh;
        bool ivps;
        int sub_x = 2, sub_y = 2;  // the chroma subsampling of the image of index 1
    } cases[] = {{PT_MJPEG, 320, 240, 320, 240, false},
                 {PT_JPEG, 321, 239, 322, 240, false},
                 {PT_MJPEG, 320, 240, 640, 480, true},
                 {PT_MJPEG, 320, 240, 320, 240, false, 2, 1},   // 4:2:2
                 {PT_MJPEG, 320, 240, 320, 240, false, 1, 1}};  // 4:4:4
    constexpr int images = 3;
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.codec << " " << c.iw << "x" << c.ih << " -> " << c.ow << "x" << c.oh
                                          << ", image 1 sub " << c.sub_x << "x" << c.sub_y);
        std::vector<tm::stream> jpegs;
        std::vector<tm::picture> src;
        for (int i = 0; i < images; ++i) {
            jpegs.push_back(tm::write_jpeg(c.iw, c.ih, 95, i == 1 ? c.sub_x : 2, i == 1 ? c.sub_y : 2, false, i));
            ASSERT_TRUE(jpegs.back().ok()) << jpegs.back().error;
            const auto pic = tm::reference_decode(tm::codec::jpeg, jpegs.back().bytes);
            ASSERT_EQ(pic.size(), 1u);
            src.push_back(pic[0]);
        }
        outputs& out = new_outputs();
        quil_ppl_transcode_attr a = transcode_attr(static_cast<uint32_t>(c.iw), static_cast<uint32_t>(c.ih),
                                                   static_cast<uint32_t>(c.ow), static_cast<uint32_t>(c.oh), &out);
        a.vdec.codec = c.codec;
        a.vdec.display_mode = ZV_VDEC_DISPLAY_MODE_PLAYBACK;
        void* h = create(QUIL_PPL_TRANSCODE, &a);
        ASSERT_TRUE(h) << std::hex << m_create_rc;
        int32_t grp = 0;
        ASSERT_EQ(quil_ppl_get_attr(h, "quil.ppl.transcode.ivps.grp", &grp), 0);
        EXPECT_EQ(grp >= 0, c.ivps);
        ASSERT_EQ(quil_ppl_start(h), 0);
        for (int i = 0; i < images; ++i) {
            const auto& b = jpegs[static_cast<size_t>(i)].bytes;
            const quil_ppl_input_stream in{b.data(), static_cast<uint32_t>(b.size()), 1000 + 40u * i, 0};
            ASSERT_EQ(quil_ppl_send_stream(h, &in, 10000), 0) << "image " << i;
        }
        const quil_ppl_input_stream eos{nullptr, 0, 0, 0};
        ASSERT_EQ(quil_ppl_send_stream(h, &eos, 10000), 0);
        ASSERT_TRUE(drained(h));
        ASSERT_EQ(quil_ppl_stop(h), 0);
        ASSERT_EQ(quil_ppl_destroy(h), 0);
        std::lock_guard<std::mutex> lock(out.mtx);
        EXPECT_EQ(out.streams, static_cast<size_t>(images));
        std::string error;
        const auto got = tm::reference_decode(tm::codec::h264, out.bytes, &error);
        ASSERT_EQ(got.size(), static_cast<size_t>(images)) << error;
        for (size_t k = 0; k < got.size(); ++k) {
            ASSERT_EQ(got[k].width, c.ow);
            ASSERT_EQ(got[k].height, c.oh);
            // luma over the source's own size (an odd image's padding column and row left out)
            const tm::picture ref = c.ivps ? scaled(src[k], c.ow, c.oh) : src[k];
            const int w = std::min(ref.width, c.ow), hgt = std::min(ref.height, c.oh);
            double err = 0;
            for (int y = 0; y < hgt; ++y)
                for (int x = 0; x < w; ++x) {
                    const double d = ref.at(0, x, y) - got[k].at(0, x, y);
                    err += d * d;
                }
            const double mse = err / (static_cast<double>(w) * hgt);
            EXPECT_LT(mse, 40.0) << "image " << k << " luma";
        }
    }
}

void PplE2E::run_hvcp(int w, int h) {
    constexpr int frames = 8;
    const tm::stream s = tm::write_stream({tm::codec::h264, w, h, frames, 0, 30});
    ASSERT_TRUE(s.ok()) << s.error;
    outputs& out = new_outputs();
    void* p = create_hvcp(w, h, 3, &out);
    ASSERT_TRUE(p) << std::hex << m_create_rc;
    ASSERT_EQ(quil_ppl_start(p), 0);
    feed(p, s);
    ASSERT_TRUE(out.wait_for(3, true));
    ASSERT_EQ(quil_ppl_stop(p), 0);
    {
        std::lock_guard<std::mutex> lock(out.mtx);
        EXPECT_EQ(out.seqs, (std::vector<uint64_t>{1, 4, 7}));
    }
    ASSERT_EQ(quil_ppl_destroy(p), 0);
}

// At 1920x1080 the decoder's channel 1 scales the pictures down to the stage's 1024x576.
TEST_F(PplE2E, HvcpCallbacksCarryTheSequenceNumbersOfEveryThirdFrame) { run_hvcp(1920, 1080); }

// At 640x480 an image processor (TDP) linked on the card scales the pictures up; the decoder
// waits while its input FIFO is full, and the channel has blocks for the frames the host holds.
// The suite's engines wait 10 s before a watchdog reset, so a slow pass on a loaded machine is
// not reset and its frame dropped.
TEST_F(PplE2E, HvcpThroughTheImageProcessorCarriesTheSequenceNumbersOfEveryThirdFrame) {
    run_hvcp(640, 480);
}

// The blocks of the card's pools that hold references taken from the host (the pool file's
// USER column); -1 when the file could not be read.
int user_held_blocks() {
    const std::string text = card_text("/proc/zv_proc/pool");
    if (text.compare(0, 1, "<") == 0)
        return -1;
    std::istringstream in(text);
    std::string line;
    int user_col = -1, held = 0;
    while (std::getline(in, line)) {
        std::istringstream row(line);
        std::vector<std::string> cols;
        for (std::string c; row >> c;)
            cols.push_back(c);
        if (!cols.empty() && cols[0] == "Index") {
            const auto at = std::find(cols.begin(), cols.end(), "USER");
            user_col = at == cols.end() ? -1 : static_cast<int>(at - cols.begin());
        } else if (user_col >= 0 && static_cast<int>(cols.size()) > user_col && cols[1].rfind("0x", 0) == 0) {
            held += std::stoi(cols[static_cast<size_t>(user_col)]) > 0 ? 1 : 0;
        }
    }
    return held;
}

// Waits for `ready` on the card's state, read afresh each round; false at the bound.
template <class P>
bool card_reaches(P ready) {
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!ready()) {
        if (std::chrono::steady_clock::now() > bound)
            return false;
        std::this_thread::yield();
    }
    return true;
}

// The first frame's callback is held while the stage queues the other seven, each with its
// references on a decoder block. A stop then drops the references of the frames still queued at
// once, and a restart takes a new stream through.
TEST_F(PplE2E, HvcpStopWithFramesQueuedDropsTheirReferencesAndARestartDeliversAgain) {
    constexpr int frames = 8;
    const tm::stream s = tm::write_stream({tm::codec::h264, 1920, 1080, frames, 0, 30});
    ASSERT_TRUE(s.ok()) << s.error;
    SKIP_WHILE_THE_CARD_REFUSES_H264(s);
    outputs& out = new_outputs();
    out.hold = true;
    void* p = create_hvcp(1920, 1080, 1, &out);
    ASSERT_TRUE(p) << std::hex << m_create_rc;
    ASSERT_EQ(quil_ppl_start(p), 0);
    feed(p, s);
    ASSERT_TRUE(card_reaches([] { return user_held_blocks() == frames - 1; }))
        << card_text("/proc/zv_proc/pool");
    {
        std::lock_guard<std::mutex> lock(out.mtx);
        ASSERT_EQ(out.seqs, std::vector<uint64_t>{0});  // the first frame, held in its callback
    }

    quilrtContext ctx = nullptr;
    (void)quilrtGetCurrentContext(&ctx);
    auto stopping = std::async(std::launch::async, [ctx, p, &out] {
        if (ctx)
            (void)quilrtSetCurrentContext(ctx);
        const int32_t rc = quil_ppl_stop(p);
        std::lock_guard<std::mutex> lock(out.mtx);
        out.stopped = true;
        out.cv.notify_all();
        return rc;
    });
    // a case ending early lets the held callback go before the stop's future is waited for
    struct let_go {
        outputs& o;
        ~let_go() { o.set_hold(false); }
    } release{out};
    // One permit at a time: a frame the worker takes before it sees the stop is delivered and
    // held again; the frames left queued are the stop's to drop.
    for (;;) {
        const size_t begun = out.begun();
        out.permit();
        ASSERT_TRUE(out.wait_until([&] { return out.stopped || out.seqs.size() > begun; }));
        std::lock_guard<std::mutex> lock(out.mtx);
        if (out.stopped)
            break;
    }
    ASSERT_EQ(stopping.get(), 0);
    size_t delivered = 0;
    {
        std::lock_guard<std::mutex> lock(out.mtx);
        delivered = out.seqs.size();
        EXPECT_EQ(out.returned, delivered) << "no callback runs after the stop";
        out.seqs.clear();
        out.returned = 0;
        out.hold = false;
    }
    EXPECT_EQ(user_held_blocks(), 0) << delivered << " frames delivered before the stop\n"
                                                << card_text("/proc/zv_proc/pool");

    ASSERT_EQ(quil_ppl_start(p), 0);
    feed(p, s);
    ASSERT_TRUE(out.wait_for(frames, true));
    ASSERT_EQ(quil_ppl_stop(p), 0);
    {
        std::lock_guard<std::mutex> lock(out.mtx);
        EXPECT_EQ(out.seqs, (std::vector<uint64_t>{0, 1, 2, 3, 4, 5, 6, 7}));  // a new stream counts afresh
    }
    ASSERT_EQ(quil_ppl_destroy(p), 0);
}

// The host holds every output block of the image processor (the first callback held, the next
// nine frames queued at the stage): the engine finds no block for the following frames and, in
// playback mode, keeps them until blocks come back instead of dropping them.
TEST_F(PplE2E, HvcpThroughTheImageProcessorLosesNoFrameWhileTheHostHoldsEveryBlock) {
    constexpr int frames = 16, ivps_blocks = 9;
    const tm::stream s = tm::write_stream({tm::codec::h264, 640, 480, frames, 0, 30});
    ASSERT_TRUE(s.ok()) << s.error;
    SKIP_WHILE_THE_CARD_REFUSES_H264(s);
    outputs& out = new_outputs();
    out.hold = true;
    void* p = create_hvcp(640, 480, 1, &out);
    ASSERT_TRUE(p) << std::hex << m_create_rc;
    ASSERT_EQ(quil_ppl_start(p), 0);
    feed(p, s);
    ASSERT_TRUE(card_reaches([] { return user_held_blocks() == ivps_blocks; })) << card_text("/proc/zv_proc/pool");
    out.set_hold(false);
    EXPECT_TRUE(out.wait_for(frames, true));  // the frames that came are compared below
    ASSERT_EQ(quil_ppl_stop(p), 0);
    std::vector<uint64_t> all(frames);
    for (int i = 0; i < frames; ++i)
        all[static_cast<size_t>(i)] = static_cast<uint64_t>(i);
    {
        std::lock_guard<std::mutex> lock(out.mtx);
        EXPECT_EQ(out.seqs, all);
    }
    ASSERT_EQ(quil_ppl_destroy(p), 0);
}

}  // namespace
