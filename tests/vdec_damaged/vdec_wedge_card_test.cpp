// Five decoder groups of one card process (H.264, HEVC, JPEG, MJPEG in frame and in stream input),
// side by side, each given a run of damaged streams made at test time (parameter-set bits flipped,
// streams cut, long streams, streams of another codec, long streams the caller gives up midway
// and resets while it still takes frames), each ended as a caller ends a stream (end of stream,
// every frame up to its end, StopRecvStream, ResetGrp, StartRecvStream), the group's valid stream
// between them: every valid stream gives every picture the reference decoder gives, in order, no
// group wedges, no reset answers busy, and every group is destroyed at the end. VDEC_WEDGE_STREAMS
// sets the damaged streams per group (200; more for a longer run under scripts/stress-tests.sh),
// VDEC_WEDGE_FIRST the first seed, VDEC_WEDGE_LONG the pictures of a long stream, VDEC_WEDGE_GROUPS
// the groups that run (a mask over the five in the order above; all when unset). A valid stream
// that differs from the reference lists each frame's checksum beside the reference's.
//
// The other cases hold a group thread where a reset or a destroy meets it: a JPEG decode thread in
// its wait for an output buffer (beside the output thread's wait for a picture), a decode thread
// going into the codec, and one that hangs there (the destroy answers busy within its bound).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "card_check.hpp"
#include "damaged_streams.hpp"
#include "vdec_module_suite.hpp"
#include "quil_test_media.hpp"
#include "quil_test_media_hevc.hpp"
#include "vdec_codes.h"
#include "zv_sys_api.h"
#include "zv_vdec_api.h"

namespace {

using namespace vdec_damaged;
using zv::test::card_suite;


bool is_jpeg(ZV_PAYLOAD_TYPE_E t) { return t == PT_JPEG || t == PT_MJPEG; }

const char* codec_name(ZV_PAYLOAD_TYPE_E t) {
    return t == PT_H264 ? "H.264" : t == PT_H265 ? "HEVC" : t == PT_JPEG ? "JPEG" : "MJPEG";
}

// A stream in frame-input packets, with the reference decoder's checksums in display order.
struct clip {
    ZV_PAYLOAD_TYPE_E codec = PT_H264;
    std::vector<bytes> pkts;
    std::vector<uint32_t> sums;
};

// `frames` pictures of 192 x 144; the reference checksums only when `sums`.
clip video_clip(ZV_PAYLOAD_TYPE_E codec, int frames, bool sums) {
    clip cl{codec, {}, {}};
    media::stream s;
    if (codec == PT_H264) {
        media::h264_options o;
        o.width = 192;
        o.height = 144;
        o.frames = frames;
        o.refs = 2;
        o.gop = frames > 10 ? 10 : 0;
        s = media::write_h264(o);
    } else {
        media::hevc_options o;
        o.width = 192;
        o.height = 144;
        o.frames = frames;
        o.gop = frames > 10 ? 10 : 0;
        s = media::write_hevc(o);
    }
    EXPECT_TRUE(s.ok()) << s.error;
    cl.pkts = units_of(s);
    if (sums) cl.sums = sums_of(media::reference_decode(codec == PT_H264 ? media::codec::h264 : media::codec::hevc, s.bytes));
    return cl;
}

clip jpeg_clip(ZV_PAYLOAD_TYPE_E codec, int images, bool sums) {
    clip cl{codec, {}, {}};
    for (int i = 0; i < images; ++i) {
        media::jpeg_options o;
        o.width = 96;
        o.height = 64;
        o.index = i;
        o.quality = 60 + 5 * (i % 6);
        const media::stream s = media::write_jpeg(o);
        EXPECT_TRUE(s.ok()) << s.error;
        cl.pkts.push_back(s.bytes);
        if (!sums) continue;
        const std::vector<uint32_t> sum = sums_of(media::reference_decode(media::codec::jpeg, s.bytes));
        EXPECT_EQ(sum.size(), 1u);
        cl.sums.push_back(sum.empty() ? 0 : sum[0]);
    }
    return cl;
}

// What the damaged streams are made of: the group's valid stream, a long one of its codec, and
// the valid streams of the other codecs.
struct corpus {
    clip valid, longer;
    std::vector<const clip*> others;
    bool stream = false;  // the group takes stream input
};

// The byte ranges of the parameter sets: H.264 SPS and PPS, HEVC VPS, SPS and PPS (after the NAL
// header), JPEG quantisation, Huffman and frame header segments (after the marker).
std::vector<std::pair<size_t, size_t>> parameter_sets(const bytes& b, ZV_PAYLOAD_TYPE_E codec) {
    std::vector<std::pair<size_t, size_t>> out;
    if (is_jpeg(codec)) {
        for (size_t i = 0; i + 4 < b.size(); ++i) {
            if (b[i] != 0xFF) continue;
            const uint8_t m = b[i + 1];
            if (m == 0xDA) break;  // the scan
            if (m == 0xDB || m == 0xC4 || m == 0xC0 || m == 0xC1 || m == 0xC2) {
                const size_t len = static_cast<size_t>(b[i + 2]) << 8 | b[i + 3];
                if (i + 2 + len <= b.size() && len > 2) out.emplace_back(i + 2, i + 2 + len);
                i += 1 + len;
            }
        }
        return out;
    }
    const bool hevc = codec == PT_H265;
    std::vector<size_t> at;
    for (size_t i = 0; i + 3 <= b.size(); ++i)
        if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) at.push_back(i + 3);
    for (size_t k = 0; k < at.size(); ++k) {
        if (at[k] >= b.size()) continue;
        const unsigned t = hevc ? (b[at[k]] >> 1) & 0x3F : b[at[k]] & 0x1F;
        const bool ps = hevc ? t >= 32 && t <= 34 : t == 7 || t == 8;
        const size_t head = hevc ? 2 : 1, end = k + 1 < at.size() ? at[k + 1] - 3 : b.size();
        if (ps && at[k] + head < end) out.emplace_back(at[k] + head, end);
    }
    return out;
}

enum class damage { ps_bits, cut, long_stream, other_codec, long_with_bits, abandoned, count };
const char* damage_name(damage d) {
    static const char* names[] = {"parameter-set bits flipped", "cut", "long stream", "another codec's stream",
                                  "long stream with parameter-set bits flipped", "long stream abandoned midway"};
    return names[static_cast<int>(d)];
}

void flip_parameter_sets(std::vector<bytes>* p, ZV_PAYLOAD_TYPE_E codec, std::mt19937& rng, unsigned flips) {
    std::vector<std::pair<size_t, std::pair<size_t, size_t>>> at;  // packet, range
    for (size_t k = 0; k < p->size(); ++k)
        for (const auto& r : parameter_sets((*p)[k], codec)) at.emplace_back(k, r);
    if (at.empty()) return;
    while (flips-- > 0) {
        const auto& [k, r] = at[rng() % at.size()];
        const size_t i = r.first + rng() % (r.second - r.first);
        (*p)[k][i] = static_cast<uint8_t>((*p)[k][i] ^ (1u << (rng() % 8)));
    }
}

// The damaged stream of `seed`.
std::vector<bytes> damaged(const corpus& cp, unsigned seed, damage* kind) {
    std::mt19937 rng(seed * 2654435761u + static_cast<unsigned>(cp.valid.codec));
    // in eight streams: two of each short kind, one of each long one
    static const damage order[8] = {damage::ps_bits, damage::cut, damage::other_codec, damage::long_stream,
                                    damage::ps_bits, damage::cut, damage::abandoned,   damage::long_with_bits};
    *kind = order[seed % 8];
    const ZV_PAYLOAD_TYPE_E codec = cp.valid.codec;
    std::vector<bytes> p;
    switch (*kind) {
        case damage::ps_bits:
            p = cp.valid.pkts;
            flip_parameter_sets(&p, codec, rng, 1 + rng() % 6);
            break;
        case damage::cut: {
            // the stream's bytes cut in one place, and into packets that are not its frames
            bytes all;
            for (const bytes& b : cp.valid.pkts) all.insert(all.end(), b.begin(), b.end());
            const size_t cut_at = rng() % all.size();
            if (rng() % 2) all.erase(all.begin() + static_cast<long>(cut_at), all.begin() + static_cast<long>(std::min(all.size(), cut_at + 1 + rng() % 2000)));
            else all.resize(cut_at);
            for (size_t at = 0; at < all.size();) {
                const size_t n = std::min(all.size() - at, static_cast<size_t>(1 + rng() % 4000));
                p.emplace_back(all.begin() + static_cast<long>(at), all.begin() + static_cast<long>(at + n));
                at += n;
            }
            break;
        }
        case damage::long_stream:
        case damage::abandoned: p = cp.longer.pkts; break;
        case damage::other_codec: p = cp.others[rng() % cp.others.size()]->pkts; break;
        case damage::long_with_bits:
            p = cp.longer.pkts;
            flip_parameter_sets(&p, codec, rng, 1 + rng() % 3);
            break;
        case damage::count: break;
    }
    return p;
}




// One stream through group `g` as a caller sends it: the packets while a getter takes and gives
// back every frame, the end of stream, every frame up to its end, then stop, reset and start.
// `abandon_at` (below the packets' count): the caller gives up the stream there and stops and
// resets the group while the getter still takes and gives back frames (a reset that meets a held
// frame answers busy, and the caller tries again).
int one_stream(ZV_VDEC_GRP g, const std::vector<bytes>& pkts, outcome* out, size_t abandon_at = ~size_t{0}) {
    const bool abandon = abandon_at < pkts.size();
    std::atomic<bool> sending{true}, refused{false}, quit{false};
    std::thread getter([&] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(k_wait);
        for (;;) {
            ZV_VIDEO_FRAME_INFO_T f;
            std::memset(&f, 0, sizeof(f));
            const ZV_S32 rc = ZV_VDEC_GetChnFrame(g, 0, &f, abandon ? 10 : 100);
            if (quit.load()) {
                if (rc == 0 || f.stVFrame.u32BlkId[0] != 0) ZV_VDEC_ReleaseChnFrame(g, 0, &f);
                return;
            }
            if (abandon && rc != 0 && rc != c(ZV_ERR_VDEC_STRM_ERROR)) continue;  // until the caller's reset is done
            if (rc == c(ZV_ERR_VDEC_BUF_EMPTY) && !refused.load() && (sending.load() || std::chrono::steady_clock::now() < until))
                continue;
            if (rc == c(ZV_ERR_VDEC_STRM_ERROR)) {
                ++out->errors;
                if (f.stVFrame.u32BlkId[0] != 0) ZV_VDEC_ReleaseChnFrame(g, 0, &f);
                continue;
            }
            if (rc != 0) {
                out->last = rc;
                return;
            }
            out->sums.push_back(zv::test::nv12_frame_sum(f.stVFrame, k_max_wh));
            ZV_VDEC_ReleaseChnFrame(g, 0, &f);
        }
    });
    const size_t n = abandon ? abandon_at : pkts.size();
    for (size_t i = 0; i < n; ++i) {
        const ZV_S32 rc = send_packet(g, &pkts[i], 1000 + i);
        if (rc != 0 && out->send_fail == 0) out->send_fail = rc;
    }
    if (!abandon) {
        out->eos = send_packet(g, nullptr, 0);
        if (out->eos != 0) refused = true;
        sending = false;
        getter.join();
    }
    CARD_CHECK_EQ(ZV_VDEC_StopRecvStream(g), 0);
    ZV_S32 reset = ZV_VDEC_ResetGrp(g);
    // busy only while the getter holds a frame: it gives each back at once
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(k_wait);
         abandon && reset == c(ZV_ERR_VDEC_BUSY) && std::chrono::steady_clock::now() < until;)
        reset = ZV_VDEC_ResetGrp(g);
    if (abandon) {
        quit = true;
        getter.join();
        out->last = c(ZV_ERR_VDEC_FLOW_END);
    }
    CARD_CHECK_EQ(reset, 0);
    CARD_CHECK_EQ(ZV_VDEC_StartRecvStream(g, nullptr), 0);
    return 0;
}

// `depth`: frames the channel's output FIFO keeps; `bufs`: its frame buffers.
// `stream`: stream input (the group cuts the packets into pictures) in place of frame input.
int start_group(ZV_VDEC_GRP g, ZV_PAYLOAD_TYPE_E codec, ZV_U32 depth = 3, ZV_U32 bufs = 8, bool stream = false) {
    ZV_VDEC_GRP_ATTR_T a;
    std::memset(&a, 0, sizeof(a));
    a.enCodecType = codec;
    a.enInputMode = stream ? 3 : 1;
    a.u32MaxPicWidth = a.u32MaxPicHeight = k_max_wh;
    a.u32StreamBufSize = 256 * 1024;
    a.u32RefNum = 2;
    a.bSdkAutoFramePool = ZV_TRUE;
    ZV_VDEC_CHN_ATTR_T ch;
    std::memset(&ch, 0, sizeof(ch));
    ch.enOutputMode = ZV_VDEC_OUTPUT_ORIGINAL;
    ch.enImgFormat = static_cast<ZV_IMG_FORMAT_E>(k_nv12);
    ch.u32OutputFifoDepth = depth;
    ch.u32FrameBufCnt = bufs;
    ch.u32FrameBufSize = k_max_wh * k_max_wh * 2;
    CARD_CHECK_EQ(ZV_VDEC_CreateGrp(g, &a), 0);
    CARD_CHECK_EQ(ZV_VDEC_SetChnAttr(g, 0, &ch), 0);
    CARD_CHECK_EQ(ZV_VDEC_EnableChn(g, 0), 0);
    CARD_CHECK_EQ(ZV_VDEC_SetDisplayMode(g, ZV_VDEC_DISPLAY_MODE_PLAYBACK), 0);
    CARD_CHECK_EQ(ZV_VDEC_StartRecvStream(g, nullptr), 0);
    return 0;
}

int valid_round(ZV_VDEC_GRP g, const clip& cl, const char* after) {
    outcome v;
    if (const int rc = one_stream(g, cl.pkts, &v)) return rc;
    const bool ok = v.last == c(ZV_ERR_VDEC_FLOW_END) && v.send_fail == 0 && v.eos == 0 && v.errors == 0 && v.sums == cl.sums;
    if (!ok)
        std::fprintf(stderr, "group %d (%s): valid stream after %s: %zu of %zu frames (%s), %d errors, last 0x%x, send 0x%x, end 0x%x\n",
                     static_cast<int>(g), codec_name(cl.codec), after, v.sums.size(), cl.sums.size(),
                     v.sums.size() <= cl.sums.size() && std::equal(v.sums.begin(), v.sums.end(), cl.sums.begin()) ? "as the reference"
                                                                                                                : "differing",
                     v.errors, static_cast<unsigned>(v.last), static_cast<unsigned>(v.send_fail), static_cast<unsigned>(v.eos));
    if (!ok)
        for (size_t k = 0; k < v.sums.size(); ++k)
            std::fprintf(stderr, "  frame %zu: %08x, reference %08x\n", k, v.sums[k], k < cl.sums.size() ? cl.sums[k] : 0);
    CARD_CHECK(ok);
    return 0;
}

// The damaged streams of seeds [first, first + n) through group `g`, the valid stream after each.
int group_run(ZV_VDEC_GRP g, const corpus& cp, unsigned first, unsigned n) {
    if (const int rc = start_group(g, cp.valid.codec, 3, 8, cp.stream)) return rc;
    if (const int rc = valid_round(g, cp.valid, "the group's start")) return rc;
    for (unsigned seed = first; seed < first + n; ++seed) {
        damage kind;
        const std::vector<bytes> pkts = damaged(cp, seed, &kind);
        char what[128];
        std::snprintf(what, sizeof(what), "damaged stream %u (%s)", seed, damage_name(kind));
        outcome d;
        const size_t abandon_at = kind == damage::abandoned ? 1 + (seed * 7919u) % (pkts.size() - 1) : ~size_t{0};
        if (const int rc = one_stream(g, pkts, &d, abandon_at)) {
            std::fprintf(stderr, "group %d (%s): %s: the caller's end of the stream failed\n", static_cast<int>(g),
                         codec_name(cp.valid.codec), what);
            return rc;
        }
        // a damaged stream still ends: its end of stream reaches the caller, or it was refused
        const bool ended = d.last == c(ZV_ERR_VDEC_FLOW_END) || (d.eos != 0 && d.last == c(ZV_ERR_VDEC_BUF_EMPTY));
        if (!ended)
            std::fprintf(stderr, "group %d (%s): %s: end of stream 0x%x, last 0x%x\n", static_cast<int>(g), codec_name(cp.valid.codec), what,
                         static_cast<unsigned>(d.eos), static_cast<unsigned>(d.last));
        CARD_CHECK(ended);
        if (const int rc = valid_round(g, cp.valid, what)) return rc;
    }
    CARD_CHECK_EQ(ZV_VDEC_StopRecvStream(g), 0);
    CARD_CHECK_EQ(ZV_VDEC_DestroyGrp(g), 0);
    return 0;
}

unsigned env_count(const char* name, unsigned dflt) {
    const char* v = std::getenv(name);
    return v && *v ? static_cast<unsigned>(std::strtoul(v, nullptr, 10)) : dflt;
}

// Set once a group thread logs a line that contains `s_wait_text` (the state a case waits for).
std::mutex s_line_m;
std::condition_variable s_line_cv;
std::string s_wait_text;
bool s_line_seen = false;

void line_tap(ZV_S32 level, const ZV_CHAR* line) {
    zv::test::vdec_env_tap(level, line);
    const std::lock_guard<std::mutex> lk(s_line_m);
    if (s_wait_text.empty() || !std::strstr(line, s_wait_text.c_str())) return;
    s_line_seen = true;
    s_line_cv.notify_all();
}

void expect_line(const std::string& text) {
    const std::lock_guard<std::mutex> lk(s_line_m);
    s_wait_text = text;
    s_line_seen = false;
}

bool line_seen() {
    std::unique_lock<std::mutex> lk(s_line_m);
    return s_line_cv.wait_for(lk, std::chrono::milliseconds(k_wait), [] { return s_line_seen; });
}

// The group's decode thread held in the wait that `text` announces: the caller sends the stream
// and takes no frame, so the channel's frames run out; then it stops and resets the group (which
// must end that wait and answer 0), and the valid stream decodes in full afterwards.
int reset_while_the_decode_thread_waits(ZV_VDEC_GRP g, const clip& cl, ZV_U32 bufs, const char* text) {
    ZV_VdecLogSetTap(line_tap);
    struct on_leave {
        ~on_leave() {
            expect_line("");
            ZV_VdecLogSetTap(zv::test::vdec_env_tap);
        }
    } leave;
    if (const int rc = start_group(g, cl.codec, 16, bufs)) return rc;
    expect_line(text);
    std::thread sender([&] {
        for (size_t i = 0; i < cl.pkts.size(); ++i) send_packet(g, &cl.pkts[i], 1000 + i);
    });
    const bool waited = line_seen();
    CARD_CHECK_EQ(ZV_VDEC_StopRecvStream(g), 0);
    sender.join();
    CARD_CHECK(waited);
    CARD_CHECK_EQ(ZV_VDEC_ResetGrp(g), 0);
    CARD_CHECK_EQ(ZV_VDEC_StartRecvStream(g, nullptr), 0);
    for (int round = 0; round < 3; ++round)
        if (const int rc = valid_round(g, cl, "a reset that met the decode thread waiting")) return rc;
    CARD_CHECK_EQ(ZV_VDEC_StopRecvStream(g), 0);
    CARD_CHECK_EQ(ZV_VDEC_DestroyGrp(g), 0);
    return 0;
}

// A group thread held once at a log line containing `s_hold_text`, until a line containing
// `s_release_text` comes (from another thread) or the case lets it go.
std::mutex s_hold_m;
std::condition_variable s_hold_cv;
std::string s_hold_text, s_release_text;
int s_hold_state = 0;  // 0 off, 1 armed, 2 holding, 3 let go

void let_go() {
    const std::lock_guard<std::mutex> lk(s_hold_m);
    s_hold_state = 3;
    s_hold_cv.notify_all();
}

void hold_tap(ZV_S32 level, const ZV_CHAR* line) {
    zv::test::vdec_env_tap(level, line);
    std::unique_lock<std::mutex> lk(s_hold_m);
    if (s_hold_state == 2 && !s_release_text.empty() && std::strstr(line, s_release_text.c_str())) {
        s_hold_state = 3;
        s_hold_cv.notify_all();
        return;
    }
    if (s_hold_state != 1 || !std::strstr(line, s_hold_text.c_str())) return;
    s_hold_state = 2;
    s_hold_cv.notify_all();
    s_hold_cv.wait(lk, [] { return s_hold_state == 3; });
}

// The decode thread held as it goes into the codec with the stream's first packet; the caller
// stops and resets the group, and the thread goes on once the reset waits for it to park: the
// codec call then ends aborted and its packet is gone with the reset input. The reset answers 0
// and the valid stream decodes in full after it (once the step ended with a run error and the
// group gave no picture again).
int reset_while_a_codec_call_begins(ZV_VDEC_GRP g, const clip& cl) {
    if (const int rc = start_group(g, cl.codec)) return rc;
    {
        const std::lock_guard<std::mutex> lk(s_hold_m);
        s_hold_text = "Before VCDecDecode, VdGrp=" + std::to_string(g) + ",";
        s_release_text = "VdGrp=" + std::to_string(g) + ", waiting for the decode thread to park";
        s_hold_state = 1;
    }
    ZV_VdecLogSetTap(hold_tap);
    struct on_leave {
        ~on_leave() {
            let_go();
            ZV_VdecLogSetTap(zv::test::vdec_env_tap);
        }
    } leave;
    CARD_CHECK_EQ(send_packet(g, &cl.pkts[0], 1000), 0);
    {
        std::unique_lock<std::mutex> lk(s_hold_m);
        CARD_CHECK(s_hold_cv.wait_for(lk, std::chrono::milliseconds(k_wait), [] { return s_hold_state == 2; }));
    }
    CARD_CHECK_EQ(ZV_VDEC_StopRecvStream(g), 0);
    CARD_CHECK_EQ(ZV_VDEC_ResetGrp(g), 0);
    CARD_CHECK_EQ(ZV_VDEC_StartRecvStream(g, nullptr), 0);
    if (const int rc = valid_round(g, cl, "a reset that met a codec call beginning")) return rc;
    CARD_CHECK_EQ(ZV_VDEC_StopRecvStream(g), 0);
    CARD_CHECK_EQ(ZV_VDEC_DestroyGrp(g), 0);
    return 0;
}

// The decode thread held in the codec (a thread that hangs) when the caller destroys the group:
// the destroy answers busy within its bound instead of waiting for good, and once the thread
// goes on a second destroy ends the group.
int destroy_while_the_decode_thread_hangs(ZV_VDEC_GRP g, const clip& cl) {
    if (const int rc = start_group(g, cl.codec)) return rc;
    {
        const std::lock_guard<std::mutex> lk(s_hold_m);
        s_hold_text = "Before VCDecDecode, VdGrp=" + std::to_string(g) + ",";
        s_release_text.clear();
        s_hold_state = 1;
    }
    ZV_VdecLogSetTap(hold_tap);
    struct on_leave {
        ~on_leave() {
            let_go();
            ZV_VdecLogSetTap(zv::test::vdec_env_tap);
        }
    } leave;
    CARD_CHECK_EQ(send_packet(g, &cl.pkts[0], 1000), 0);
    {
        std::unique_lock<std::mutex> lk(s_hold_m);
        CARD_CHECK(s_hold_cv.wait_for(lk, std::chrono::milliseconds(k_wait), [] { return s_hold_state == 2; }));
    }
    CARD_CHECK_EQ(ZV_VDEC_StopRecvStream(g), 0);
    CARD_CHECK_EQ(ZV_VDEC_DestroyGrp(g), c(ZV_ERR_VDEC_BUSY));
    let_go();
    CARD_CHECK_EQ(ZV_VDEC_DestroyGrp(g), 0);
    return 0;
}

class vdec_wedge_card : public zv::test::vdec_module_suite {};

TEST_P(vdec_wedge_card, each_codecs_group_decodes_its_valid_stream_between_damaged_streams) {
    // the last group: MJPEG in stream input
    const ZV_PAYLOAD_TYPE_E codecs[] = {PT_H264, PT_H265, PT_JPEG, PT_MJPEG, PT_MJPEG};
    constexpr size_t k_groups = 5;
    std::vector<corpus> cps(k_groups);
    cps[4].stream = true;
    for (size_t i = 0; i < k_groups; ++i) {
        const ZV_PAYLOAD_TYPE_E t = codecs[i];
        cps[i].valid = is_jpeg(t) ? jpeg_clip(t, 5, true) : video_clip(t, 10, true);
        cps[i].longer = is_jpeg(t) ? jpeg_clip(t, 60, false) : video_clip(t, env_count("VDEC_WEDGE_LONG", 60), false);
        ASSERT_EQ(cps[i].valid.sums.size(), is_jpeg(t) ? 5u : 10u);
    }
    for (size_t i = 0; i < k_groups; ++i)
        for (size_t k = 0; k < 4; ++k)
            if (codecs[k] != codecs[i]) cps[i].others.push_back(&cps[k].valid);
    const unsigned n = env_count("VDEC_WEDGE_STREAMS", 200), first = env_count("VDEC_WEDGE_FIRST", 1);
    EXPECT_EQ(on_vdec_card([&] {
                  int rcs[k_groups] = {};
                  std::vector<std::thread> ts;
                  const unsigned mask = env_count("VDEC_WEDGE_GROUPS", 31);
                  for (size_t i = 0; i < k_groups; ++i)
                      if (mask >> i & 1) ts.emplace_back([&, i] { rcs[i] = group_run(static_cast<ZV_VDEC_GRP>(4 + i), cps[i], first, n); });
                  for (std::thread& t : ts) t.join();
                  int rc = 0;
                  for (size_t i = 0; i < k_groups; ++i)
                      if (rcs[i] != 0) {
                          std::fprintf(stderr, "%s group%s failed\n", codec_name(codecs[i]), cps[i].stream ? " (stream input)" : "");
                          rc = 1;
                      }
                  return rc;
              }),
              0);
}

// A reset that meets the decode thread waiting for a buffer the caller's frames hold ends that wait,
// answers 0, and leaves every buffer to the next streams (JPEG's decode thread once waited for an
// output buffer while the output thread waited for its picture).
TEST_P(vdec_wedge_card, a_reset_ends_the_decode_threads_wait_for_a_buffer) {
    struct row {
        ZV_PAYLOAD_TYPE_E codec;
        ZV_U32 bufs;  // the channel's frame buffers
        const char* text;
    };
    const row rows[] = {
        {PT_JPEG, 3, "[CDC_BUF] VdGrp=4, VdChn=0, blocked waiting for free one"},
        {PT_MJPEG, 3, "[CDC_BUF] VdGrp=4, VdChn=0, blocked waiting for free one"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(codec_name(r.codec));
        const clip cl = jpeg_clip(r.codec, 12, true);
        EXPECT_EQ(on_vdec_card([&] { return reset_while_the_decode_thread_waits(4, cl, r.bufs, r.text); }), 0);
    }
}

TEST_P(vdec_wedge_card, a_reset_that_meets_a_codec_call_beginning_leaves_the_group_working) {
    for (const ZV_PAYLOAD_TYPE_E t : {PT_H264, PT_H265}) {
        SCOPED_TRACE(codec_name(t));
        const clip cl = video_clip(t, 10, true);
        EXPECT_EQ(on_vdec_card([&] { return reset_while_a_codec_call_begins(4, cl); }), 0);
    }
}

TEST_P(vdec_wedge_card, a_destroy_answers_busy_while_a_group_thread_hangs) {
    const clip cl = video_clip(PT_H264, 10, true);
    EXPECT_EQ(on_vdec_card([&] { return destroy_while_the_decode_thread_hangs(4, cl); }), 0);
}

// Stream input: an image whose scan is cut short between two valid ones, the three in one byte
// stream. The valid images come out as the reference decodes them and the cut one as an error
// frame between them; it was lost without a word, the stream ending as one decoded in full.
TEST_P(vdec_wedge_card, a_failed_image_in_stream_input_reaches_the_caller_as_an_error) {
    clip cl = jpeg_clip(PT_MJPEG, 3, true);
    bytes& cut = cl.pkts[1];
    size_t sos = 0;
    for (size_t i = 0; i + 1 < cut.size() && sos == 0; ++i)
        if (cut[i] == 0xFF && cut[i + 1] == 0xDA) sos = i;
    ASSERT_GT(sos, 0u);
    const size_t scan = sos + 2 + (static_cast<size_t>(cut[sos + 2]) << 8 | cut[sos + 3]);
    ASSERT_LT(scan + 64, cut.size());
    cut.erase(cut.begin() + static_cast<long>(scan + (cut.size() - scan) / 4), cut.end() - 2);  // its EOI stays
    EXPECT_EQ(on_vdec_card([&] {
                  if (const int rc = start_group(4, PT_MJPEG, 3, 8, true)) return rc;
                  outcome o;
                  if (const int rc = one_stream(4, cl.pkts, &o)) return rc;
                  if (o.last != c(ZV_ERR_VDEC_FLOW_END) || o.errors != 1 || o.sums != std::vector<uint32_t>{cl.sums[0], cl.sums[2]})
                      std::fprintf(stderr, "%zu frames, %d errors, last 0x%x\n", o.sums.size(), o.errors, static_cast<unsigned>(o.last));
                  CARD_CHECK_EQ(o.last, c(ZV_ERR_VDEC_FLOW_END));
                  CARD_CHECK_EQ(o.errors, 1);
                  CARD_CHECK(o.sums == std::vector<uint32_t>({cl.sums[0], cl.sums[2]}));
                  CARD_CHECK_EQ(ZV_VDEC_StopRecvStream(4), 0);
                  CARD_CHECK_EQ(ZV_VDEC_DestroyGrp(4), 0);
                  return 0;
              }),
              0);
}

INSTANTIATE_TEST_SUITE_P(modes, vdec_wedge_card, ::testing::Values("cmdbuf", "register"));

}  // namespace
