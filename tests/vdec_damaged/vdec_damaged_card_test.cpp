// Damaged streams through one decoder group from a card process, per codec (H.264, HEVC, MJPEG):
// a corpus made from a valid clip with fixed seeds (bit flips, truncations, random NAL units or
// segments, huge picture sizes in the headers, packets dropped, repeated and swapped), each fed
// in frame input and ended as a caller ends a stream (end of stream, every frame taken up to the
// end, StopRecvStream, ResetGrp, StartRecvStream). After each the same group decodes the valid
// clip: every frame equals the reference decoder's, in order, and the end of stream follows.
// Seeds 1 to 300 by default; VDEC_CORPUS_FIRST and VDEC_CORPUS_SEEDS replay or widen the corpus
// (HEVC seed 112 once wedged the group on a picture buffer its own pending output held, and seed
// 144, after the others, on a channel whose output buffers had not gone back to its queue; MJPEG
// seed 48 left the end of stream queued behind an image larger than the frame buffers, and the
// reset refused the group afterwards; MJPEG seeds 140 and 285 starved the group of frame buffers
// after an image the decoder could not take). The same round with a 1920 x 1080 stream's
// parameter sets spliced into the clip runs many times in one group, and resets meet the output
// thread holding a picture or waiting for one, and the decode thread on its way to its pause.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <chrono>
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
#include "h264_bit_writer.h"
#include "hevc_bit_writer.h"
#include "quil_test_media.hpp"
#include "quil_test_media_hevc.hpp"
#include "vdec_codes.h"
#include "zv_sys_api.h"
#include "zv_vdec_api.h"

namespace {

using namespace vdec_damaged;
using zv::test::card_suite;

constexpr ZV_VDEC_GRP k_grp = 4;

// A valid clip in frame-input packets, with the reference decoder's checksums in display order.
struct clip {
    ZV_PAYLOAD_TYPE_E codec = PT_H264;
    int width = 0, height = 0;
    std::vector<bytes> pkts;
    std::vector<uint32_t> sums;
};

// `gop`: an IDR picture every that many frames (0: the first only).
clip h264_clip(int gop = 0) {
    media::h264_options o;
    o.width = 192;
    o.height = 144;
    o.frames = 10;
    o.refs = 2;
    o.gop = gop;
    const media::stream s = media::write_h264(o);
    EXPECT_TRUE(s.ok()) << s.error;
    clip cl{PT_H264, o.width, o.height, units_of(s), {}};
    cl.sums = sums_of(media::reference_decode(media::codec::h264, s.bytes));
    return cl;
}

clip hevc_clip(int gop = 0) {
    media::hevc_options o;
    o.width = 192;
    o.height = 144;
    o.frames = 10;
    o.gop = gop;
    const media::hevc_stream s = media::write_hevc(o);
    EXPECT_TRUE(s.ok()) << s.error;
    clip cl{PT_H265, o.width, o.height, units_of(s), {}};
    cl.sums = sums_of(media::reference_decode(media::codec::hevc, s.bytes));
    return cl;
}

clip mjpeg_clip() {
    clip cl{PT_MJPEG, 96, 64, {}, {}};
    for (int i = 0; i < 6; ++i) {
        media::jpeg_options o;
        o.width = cl.width;
        o.height = cl.height;
        o.index = i;
        o.quality = 60 + 5 * i;
        const media::stream s = media::write_jpeg(o);
        EXPECT_TRUE(s.ok()) << s.error;
        cl.pkts.push_back(s.bytes);
        const std::vector<uint32_t> sum = sums_of(media::reference_decode(media::codec::jpeg, s.bytes));
        EXPECT_EQ(sum.size(), 1u);
        cl.sums.push_back(sum.empty() ? 0 : sum[0]);
    }
    return cl;
}

// The offsets of the NAL units' start codes (00 00 01) in `b`.
std::vector<size_t> nal_starts(const bytes& b) {
    std::vector<size_t> at;
    for (size_t i = 0; i + 3 <= b.size(); ++i)
        if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) at.push_back(i);
    return at;
}

// The NAL unit type of the unit whose start code is at `at`.
unsigned nal_type(const bytes& b, size_t at, bool hevc) {
    if (at + 3 >= b.size()) return 64;
    return hevc ? (b[at + 3] >> 1) & 0x3F : b[at + 3] & 0x1F;
}

// `pkt` with the NAL unit of type `type` (its start code kept) replaced by `unit`.
bytes replace_unit(const bytes& pkt, unsigned type, bool hevc, const bytes& unit) {
    const std::vector<size_t> at = nal_starts(pkt);
    for (size_t k = 0; k < at.size(); ++k) {
        if (nal_type(pkt, at[k], hevc) != type) continue;
        const size_t end = k + 1 < at.size() ? at[k + 1] : pkt.size();
        bytes out(pkt.begin(), pkt.begin() + static_cast<long>(at[k] + 3));
        out.insert(out.end(), unit.begin(), unit.end());
        // a zero byte before the next start code belongs to that start code
        out.insert(out.end(), pkt.begin() + static_cast<long>(end), pkt.end());
        return out;
    }
    return pkt;
}

// A parameter set that gives pictures far beyond the group's largest.
bytes huge_sps(ZV_PAYLOAD_TYPE_E codec, std::mt19937& rng) {
    if (codec == PT_H264) {
        h264test::sps_fields f;
        f.width_mbs = 200 + rng() % 4000;
        f.height_map_units = 200 + rng() % 4000;
        f.num_ref_frames = 2;
        return h264test::sps_nal(f);
    }
    hevc_test::Sps p;
    p.width = 8 * (1000 + rng() % 4000);
    p.height = 8 * (1000 + rng() % 4000);
    p.conf_bottom = 0;
    return hevc_test::nal(33, hevc_test::sps(p));
}

// The JPEG frame header's height and width (SOF0..SOF2) set to `h` and `w`.
bytes jpeg_sized(const bytes& b, unsigned w, unsigned h) {
    bytes out = b;
    for (size_t i = 0; i + 9 < out.size(); ++i) {
        if (out[i] != 0xFF || out[i + 1] < 0xC0 || out[i + 1] > 0xC2) continue;
        out[i + 5] = static_cast<uint8_t>(h >> 8);
        out[i + 6] = static_cast<uint8_t>(h);
        out[i + 7] = static_cast<uint8_t>(w >> 8);
        out[i + 8] = static_cast<uint8_t>(w);
        break;
    }
    return out;
}

bytes random_bytes(std::mt19937& rng, size_t n) {
    bytes b(n);
    for (uint8_t& v : b) v = static_cast<uint8_t>(rng());
    return b;
}

// A random unit: a NAL unit of any type and random payload (H.264, HEVC), or random bytes after
// a random marker (JPEG).
bytes random_unit(ZV_PAYLOAD_TYPE_E codec, std::mt19937& rng) {
    bytes b;
    if (codec == PT_MJPEG) {
        b = {0xFF, static_cast<uint8_t>(0xC0 + rng() % 0x3F)};
    } else {
        b = {0, 0, 0, 1};
        if (codec == PT_H265) b.push_back(static_cast<uint8_t>((rng() % 64) << 1));
        else b.push_back(static_cast<uint8_t>(rng() % 0x80));
        b.push_back(1);
    }
    const bytes tail = random_bytes(rng, 1 + rng() % 700);
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
}

enum class damage { flips, truncate, random_units, huge_size, reorder, count };
const char* damage_name(damage d) {
    static const char* names[] = {"bit flips", "truncation", "random units", "huge sizes", "packets dropped, repeated, swapped"};
    return names[static_cast<int>(d)];
}

// The damaged input of `seed`: the clip's packets spoiled in the seed's way.
std::vector<bytes> damaged(const clip& cl, unsigned seed, damage* kind) {
    std::mt19937 rng(seed);
    *kind = static_cast<damage>(seed % static_cast<unsigned>(damage::count));
    std::vector<bytes> p = cl.pkts;
    const bool hevc = cl.codec == PT_H265;
    auto any = [&](size_t n) { return static_cast<size_t>(rng() % n); };
    switch (*kind) {
        case damage::flips:
            for (unsigned n = 1 + rng() % 24; n-- > 0;) {
                bytes& b = p[any(p.size())];
                const size_t at = any(b.size());
                b[at] = static_cast<uint8_t>(b[at] ^ (1u << (rng() % 8)));
            }
            break;
        case damage::truncate: {
            const size_t k = any(p.size());
            p[k].resize(any(p[k].size()));
            if (rng() % 2) p.resize(k + 1);  // the stream ends there
            break;
        }
        case damage::random_units:
            for (unsigned n = 1 + rng() % 6; n-- > 0;) {
                const size_t k = any(p.size());
                const bytes u = random_unit(cl.codec, rng);
                if (cl.codec == PT_MJPEG || rng() % 2) {
                    p.insert(p.begin() + static_cast<long>(k), u);  // a packet of its own
                } else {
                    const std::vector<size_t> at = nal_starts(p[k]);
                    const size_t pos = at.empty() ? 0 : at[any(at.size())];
                    p[k].insert(p[k].begin() + static_cast<long>(pos), u.begin(), u.end());
                }
            }
            break;
        case damage::huge_size:
            if (cl.codec == PT_MJPEG) {
                const unsigned sizes[][2] = {{0xFFFF, 0xFFFF}, {8192, 8192}, {0, 64}, {96, 0}, {4096, 16}};
                for (unsigned n = 1 + rng() % 3; n-- > 0;) {
                    const unsigned* s = sizes[rng() % 5];
                    bytes& b = p[any(p.size())];
                    b = jpeg_sized(b, s[0], s[1]);
                }
            } else {
                // the stream's own parameter set replaced, or a second one before a later picture
                const bytes sps = huge_sps(cl.codec, rng);
                if (rng() % 2) {
                    p[0] = replace_unit(p[0], hevc ? 33 : 7, hevc, sps);
                } else {
                    bytes& b = p[1 + any(p.size() - 1)];
                    bytes unit{0, 0, 0, 1};
                    unit.insert(unit.end(), sps.begin(), sps.end());
                    b.insert(b.begin(), unit.begin(), unit.end());
                }
            }
            break;
        case damage::reorder:
            for (unsigned n = 1 + rng() % 4; n-- > 0 && p.size() > 2;) {
                const size_t k = any(p.size());
                switch (rng() % 3) {
                    case 0: p.erase(p.begin() + static_cast<long>(k)); break;
                    case 1: p.insert(p.begin() + static_cast<long>(k), p[any(p.size())]); break;
                    default: std::swap(p[k], p[any(p.size())]); break;
                }
            }
            break;
        case damage::count: break;
    }
    return p;
}

ZV_S32 send(const bytes* b, ZV_U64 pts) { return send_packet(k_grp, b, pts); }


// What one stream gave: the pictures' checksums, the stream-error frames, the last answers.

// One stream through the group as a caller sends it: the packets while a getter takes and gives
// back every frame, the end of stream, every frame up to its end, then stop, reset and start. A
// stream the group refused (its end of stream not taken) has no end to wait for: the getter
// stops once the channel is empty.
int one_stream(const std::vector<bytes>& pkts, bool keep_sums, outcome* out) {
    std::atomic<bool> sending{true}, refused{false};
    std::thread getter([&] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(k_wait);
        for (;;) {
            ZV_VIDEO_FRAME_INFO_T f;
            std::memset(&f, 0, sizeof(f));
            const ZV_S32 rc = ZV_VDEC_GetChnFrame(k_grp, 0, &f, 100);
            if (rc == c(ZV_ERR_VDEC_BUF_EMPTY) && !refused.load() &&
                (sending.load() || std::chrono::steady_clock::now() < until))
                continue;
            if (rc == c(ZV_ERR_VDEC_STRM_ERROR)) {
                ++out->errors;
                if (f.stVFrame.u32BlkId[0] != 0) ZV_VDEC_ReleaseChnFrame(k_grp, 0, &f);
                continue;
            }
            if (rc != 0) {
                out->last = rc;
                return;
            }
            if (keep_sums) out->sums.push_back(zv::test::nv12_frame_sum(f.stVFrame, k_max_wh));
            ZV_VDEC_ReleaseChnFrame(k_grp, 0, &f);
        }
    });
    for (size_t i = 0; i < pkts.size(); ++i) {
        const ZV_S32 rc = send(&pkts[i], 1000 + i);
        if (rc != 0 && out->send_fail == 0) out->send_fail = rc;
    }
    out->eos = send(nullptr, 0);
    if (out->eos != 0) refused = true;
    sending = false;
    getter.join();
    CARD_CHECK_EQ(ZV_VDEC_StopRecvStream(k_grp), 0);
    CARD_CHECK_EQ(ZV_VDEC_ResetGrp(k_grp), 0);
    CARD_CHECK_EQ(ZV_VDEC_StartRecvStream(k_grp, nullptr), 0);
    return 0;
}

// `max_wh`: the group's largest picture side; `buf_size`: bytes of each frame buffer.
int start_group(const clip& cl, ZV_U32 max_wh = k_max_wh, ZV_U32 buf_size = k_max_wh * k_max_wh * 2) {
    ZV_VDEC_GRP_ATTR_T a;
    std::memset(&a, 0, sizeof(a));
    a.enCodecType = cl.codec;
    a.enInputMode = 1;  // frame
    a.u32MaxPicWidth = a.u32MaxPicHeight = max_wh;
    a.u32StreamBufSize = 256 * 1024;
    a.u32RefNum = 2;
    a.bSdkAutoFramePool = ZV_TRUE;
    ZV_VDEC_CHN_ATTR_T ch;
    std::memset(&ch, 0, sizeof(ch));
    ch.enOutputMode = ZV_VDEC_OUTPUT_ORIGINAL;
    ch.enImgFormat = static_cast<ZV_IMG_FORMAT_E>(k_nv12);
    ch.u32OutputFifoDepth = 3;
    ch.u32FrameBufCnt = 8;
    ch.u32FrameBufSize = buf_size;
    CARD_CHECK_EQ(ZV_VDEC_CreateGrp(k_grp, &a), 0);
    CARD_CHECK_EQ(ZV_VDEC_SetChnAttr(k_grp, 0, &ch), 0);
    CARD_CHECK_EQ(ZV_VDEC_EnableChn(k_grp, 0), 0);
    CARD_CHECK_EQ(ZV_VDEC_SetDisplayMode(k_grp, ZV_VDEC_DISPLAY_MODE_PLAYBACK), 0);
    CARD_CHECK_EQ(ZV_VDEC_StartRecvStream(k_grp, nullptr), 0);
    return 0;
}

// The valid clip through the group: its every frame as the reference decoder gives it.
int valid_round(const clip& cl, const char* after) {
    outcome v;
    if (const int rc = one_stream(cl.pkts, true, &v)) return rc;
    const bool ok = v.last == c(ZV_ERR_VDEC_FLOW_END) && v.send_fail == 0 && v.eos == 0 && v.errors == 0 && v.sums == cl.sums;
    if (!ok) {
        std::fprintf(stderr, "valid clip after %s: %zu of %zu frames, %d errors, last 0x%x, send 0x%x, end 0x%x\n", after,
                     v.sums.size(), cl.sums.size(), v.errors, static_cast<unsigned>(v.last),
                     static_cast<unsigned>(v.send_fail), static_cast<unsigned>(v.eos));
        for (size_t i = 0; i < v.sums.size(); ++i)
            std::fprintf(stderr, "  frame %zu: %08x, reference %08x\n", i, v.sums[i], i < cl.sums.size() ? cl.sums[i] : 0);
    }
    CARD_CHECK(ok);
    return 0;
}

// A damaged stream through the group as a caller ends it, then the valid clip.
int damaged_round(const clip& cl, const std::vector<bytes>& pkts, const char* what) {
    outcome d;
    if (const int rc = one_stream(pkts, false, &d)) {
        std::fprintf(stderr, "%s: the caller's end of the stream failed\n", what);
        return rc;
    }
    // a damaged stream still ends: its end of stream reaches the caller, or the stream was
    // refused with a code
    const bool ended = d.last == c(ZV_ERR_VDEC_FLOW_END) || (d.eos != 0 && d.last == c(ZV_ERR_VDEC_BUF_EMPTY));
    if (!ended)
        std::fprintf(stderr, "%s: end of stream 0x%x, last 0x%x\n", what, static_cast<unsigned>(d.eos),
                     static_cast<unsigned>(d.last));
    CARD_CHECK(ended);
    return valid_round(cl, what);
}

// The corpus of seeds [first, first + n) through one group, the valid clip after each.
int corpus_in_card(const clip& cl, unsigned first, unsigned n) {
    if (const int rc = start_group(cl)) return rc;
    if (const int rc = valid_round(cl, "the group's start")) return rc;
    for (unsigned seed = first; seed < first + n; ++seed) {
        damage kind;
        const std::vector<bytes> pkts = damaged(cl, seed, &kind);
        char what[96];
        std::snprintf(what, sizeof(what), "damaged input %u (%s)", seed, damage_name(kind));
        if (const int rc = damaged_round(cl, pkts, what)) return rc;
    }
    CARD_CHECK_EQ(ZV_VDEC_StopRecvStream(k_grp), 0);
    CARD_CHECK_EQ(ZV_VDEC_DestroyGrp(k_grp), 0);
    return 0;
}

// The parameter sets (VPS, SPS, PPS or SPS, PPS) of a one-picture 1920 x 1080 stream of `codec`,
// each after a four-byte start code.
bytes hd_parameter_sets(ZV_PAYLOAD_TYPE_E codec) {
    const bool hevc = codec == PT_H265;
    media::stream s;
    if (hevc) {
        media::hevc_options o;
        o.width = 1920;
        o.height = 1080;
        o.frames = 1;
        s = media::write_hevc(o);
    } else {
        media::h264_options o;
        o.width = 1920;
        o.height = 1080;
        o.frames = 1;
        s = media::write_h264(o);
    }
    EXPECT_TRUE(s.ok()) << s.error;
    bytes out;
    const std::vector<size_t> at = nal_starts(s.bytes);
    for (size_t k = 0; k < at.size(); ++k) {
        const unsigned t = nal_type(s.bytes, at[k], hevc);
        if (hevc ? t < 32 || t > 34 : t != 7 && t != 8) continue;
        size_t end = k + 1 < at.size() ? at[k + 1] : s.bytes.size();
        while (end > at[k] + 3 && s.bytes[end - 1] == 0) --end;  // the next start code's zero byte
        out.push_back(0);
        out.insert(out.end(), s.bytes.begin() + static_cast<long>(at[k]), s.bytes.begin() + static_cast<long>(end));
    }
    return out;
}

// The clip with `sets` spliced in before the first slice of packet `k` (after the packet's own
// parameter sets): the pictures from there on belong to the new sequence.
std::vector<bytes> spliced(const clip& cl, const bytes& sets, size_t k) {
    std::vector<bytes> pkts = cl.pkts;
    const bool hevc = cl.codec == PT_H265;
    bytes& b = pkts[k];
    size_t pos = 0;
    for (size_t at : nal_starts(b)) {
        const unsigned t = nal_type(b, at, hevc);
        if (hevc ? t < 32 : t >= 1 && t <= 5) {
            pos = at > 0 && b[at - 1] == 0 ? at - 1 : at;
            break;
        }
    }
    b.insert(b.begin() + static_cast<long>(pos), sets.begin(), sets.end());
    return pkts;
}

// `rounds` spliced streams through one group, each before another packet in turn, each ended as a
// caller ends it and followed by the valid clip.
int splice_rounds(const clip& cl, const bytes& sets, unsigned rounds, ZV_U32 max_wh, ZV_U32 buf_size) {
    if (const int rc = start_group(cl, max_wh, buf_size)) return rc;
    if (const int rc = valid_round(cl, "the group's start")) return rc;
    for (unsigned r = 0; r < rounds; ++r) {
        const size_t k = r % cl.pkts.size();
        char what[96];
        std::snprintf(what, sizeof(what), "round %u (1080p parameter sets before packet %zu)", r, k);
        if (const int rc = damaged_round(cl, spliced(cl, sets, k), what)) return rc;
    }
    CARD_CHECK_EQ(ZV_VDEC_StopRecvStream(k_grp), 0);
    CARD_CHECK_EQ(ZV_VDEC_DestroyGrp(k_grp), 0);
    return 0;
}

// A group thread held once at a log line of its own, until the test lets it go: the test's
// stand-in for a thread the machine's load keeps between two of its steps.
struct line_hold {
    std::mutex m;
    std::condition_variable cv;
    const char* func = "";  // the logging function, as the line names it: "][func]["
    const char* text = "";  // the end of the line
    const char* release = nullptr;  // the end of a line that lets the held thread go (null: none)
    int state = 0;          // 0 off, 1 armed, 2 holding, 3 let go
};
line_hold s_hold;

void let_go();

bool ends_with(const ZV_CHAR* line, const char* end) {
    const size_t n = std::strlen(line), t = std::strlen(end);
    return n >= t && std::strcmp(line + n - t, end) == 0;
}

void hold_tap(ZV_S32 level, const ZV_CHAR* line) {
    zv::test::vdec_env_tap(level, line);
    if (s_hold.release && ends_with(line, s_hold.release)) let_go();
    const size_t n = std::strlen(line), t = std::strlen(s_hold.text);
    if (!std::strstr(line, s_hold.func) || n < t || std::strcmp(line + n - t, s_hold.text) != 0) return;
    std::unique_lock<std::mutex> lk(s_hold.m);
    if (s_hold.state != 1) return;
    s_hold.state = 2;
    s_hold.cv.notify_all();
    s_hold.cv.wait(lk, [] { return s_hold.state == 3; });
}

void let_go() {
    const std::lock_guard<std::mutex> lk(s_hold.m);
    s_hold.state = 3;
    s_hold.cv.notify_all();
}

// The frames of one stream: every picture's checksum until the end of stream (FLOW_END) or the
// bound (it only ends a wedged group).
std::vector<uint32_t> take_stream(ZV_S32* last) {
    std::vector<uint32_t> sums;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(k_wait);
    for (;;) {
        ZV_VIDEO_FRAME_INFO_T f;
        std::memset(&f, 0, sizeof(f));
        const ZV_S32 rc = ZV_VDEC_GetChnFrame(k_grp, 0, &f, 100);
        if (rc == c(ZV_ERR_VDEC_BUF_EMPTY) && std::chrono::steady_clock::now() < until) continue;
        if (rc != 0) {
            *last = rc;
            return sums;
        }
        sums.push_back(zv::test::nv12_frame_sum(f.stVFrame, k_max_wh));
        ZV_VDEC_ReleaseChnFrame(k_grp, 0, &f);
    }
}

// Stream one ends while the held thread is on its way to the pause after the end of stream; the
// caller has the end, stops, resets and starts the group and sends the whole of stream two before
// the thread goes on (or once a line of the reset, `release`, says it waits for that thread). The
// start's resume must not be lost to that pause: stream two decodes in full.
int restart_before_the_pause(const clip& cl, const char* func, const char* text, const char* release) {
    if (const int rc = start_group(cl)) return rc;
    {
        const std::lock_guard<std::mutex> lk(s_hold.m);
        s_hold.func = func;
        s_hold.text = text;
        s_hold.release = release;
        s_hold.state = 1;
    }
    ZV_VdecLogSetTap(hold_tap);
    struct on_leave {
        ~on_leave() {
            let_go();
            ZV_VdecLogSetTap(zv::test::vdec_env_tap);
        }
    } leave;
    ZV_S32 last = 0;
    std::vector<uint32_t> sums;
    std::thread getter([&] { sums = take_stream(&last); });
    for (size_t i = 0; i < cl.pkts.size(); ++i) CARD_CHECK_EQ(send(&cl.pkts[i], 1000 + i), 0);
    CARD_CHECK_EQ(send(nullptr, 0), 0);
    getter.join();
    CARD_CHECK_EQ(last, c(ZV_ERR_VDEC_FLOW_END));
    CARD_CHECK(sums == cl.sums);
    {
        std::unique_lock<std::mutex> lk(s_hold.m);
        CARD_CHECK(s_hold.cv.wait_for(lk, std::chrono::milliseconds(k_wait), [] { return s_hold.state == 2; }));
    }
    CARD_CHECK_EQ(ZV_VDEC_StopRecvStream(k_grp), 0);
    CARD_CHECK_EQ(ZV_VDEC_ResetGrp(k_grp), 0);
    CARD_CHECK_EQ(ZV_VDEC_StartRecvStream(k_grp, nullptr), 0);
    for (size_t i = 0; i < cl.pkts.size(); ++i) CARD_CHECK_EQ(send(&cl.pkts[i], 2000 + i), 0);
    CARD_CHECK_EQ(send(nullptr, 0), 0);
    let_go();
    last = 0;
    sums = take_stream(&last);
    if (last != c(ZV_ERR_VDEC_FLOW_END) || sums != cl.sums)
        std::fprintf(stderr, "stream two after a start before the pause at \"%.*s\": %zu of %zu frames, last 0x%x\n",
                     static_cast<int>(std::strlen(text)) - 1, text, sums.size(), cl.sums.size(), static_cast<unsigned>(last));
    CARD_CHECK_EQ(last, c(ZV_ERR_VDEC_FLOW_END));
    CARD_CHECK(sums == cl.sums);
    CARD_CHECK_EQ(ZV_VDEC_StopRecvStream(k_grp), 0);
    CARD_CHECK_EQ(ZV_VDEC_DestroyGrp(k_grp), 0);
    return 0;
}

// The reset's line when the output thread still has a fetch open.
constexpr const char* k_reset_waits = "waiting for the output thread's picture fetch to end\n";

// The output thread held with the first picture of stream one taken from the codec, before it
// reaches the channel: the caller stops, resets and starts the group meanwhile, and the thread goes
// on once the reset waits for it (or, where the reset would not wait, after the start). The picture
// must not reach stream two: stream two decodes in full and alone.
int reset_while_a_fetched_picture_waits(const clip& cl) {
    if (const int rc = start_group(cl)) return rc;
    {
        const std::lock_guard<std::mutex> lk(s_hold.m);
        s_hold.func = "][ZV_CdcDecGetOutputFrames][";
        s_hold.text = "VdGrp=4, VdChn=0, bChnEnable:1, .zv_ep.u64SeqNum:0, .ppu_cfg[ci].enabled:1\n";
        s_hold.release = k_reset_waits;
        s_hold.state = 1;
    }
    ZV_VdecLogSetTap(hold_tap);
    struct on_leave {
        ~on_leave() {
            let_go();
            ZV_VdecLogSetTap(zv::test::vdec_env_tap);
        }
    } leave;
    for (size_t i = 0; i < cl.pkts.size(); ++i) CARD_CHECK_EQ(send(&cl.pkts[i], 1000 + i), 0);
    CARD_CHECK_EQ(send(nullptr, 0), 0);
    {
        std::unique_lock<std::mutex> lk(s_hold.m);
        CARD_CHECK(s_hold.cv.wait_for(lk, std::chrono::milliseconds(k_wait), [] { return s_hold.state == 2; }));
    }
    CARD_CHECK_EQ(ZV_VDEC_StopRecvStream(k_grp), 0);
    CARD_CHECK_EQ(ZV_VDEC_ResetGrp(k_grp), 0);
    CARD_CHECK_EQ(ZV_VDEC_StartRecvStream(k_grp, nullptr), 0);
    let_go();
    for (size_t i = 0; i < cl.pkts.size(); ++i) CARD_CHECK_EQ(send(&cl.pkts[i], 2000 + i), 0);
    CARD_CHECK_EQ(send(nullptr, 0), 0);
    ZV_S32 last = 0;
    const std::vector<uint32_t> sums = take_stream(&last);
    if (last != c(ZV_ERR_VDEC_FLOW_END) || sums != cl.sums)
        std::fprintf(stderr, "stream two after a reset beside a fetched picture: %zu of %zu frames, last 0x%x\n", sums.size(),
                     cl.sums.size(), static_cast<unsigned>(last));
    CARD_CHECK_EQ(last, c(ZV_ERR_VDEC_FLOW_END));
    CARD_CHECK(sums == cl.sums);
    CARD_CHECK_EQ(ZV_VDEC_StopRecvStream(k_grp), 0);
    CARD_CHECK_EQ(ZV_VDEC_DestroyGrp(k_grp), 0);
    return 0;
}

// The output thread's line as it goes into the codec for a picture (its fetch counted open).
std::mutex s_fetch_m;
std::condition_variable s_fetch_cv;
bool s_fetching = false;
void fetch_tap(ZV_S32 level, const ZV_CHAR* line) {
    zv::test::vdec_env_tap(level, line);
    static const char text[] = "VdGrp=4, VdChn=0, bChnEnable:1\n";
    const size_t n = std::strlen(line), t = sizeof(text) - 1;
    if (!std::strstr(line, "][ZV_CdcDecGetOutputFrames][") || n < t || std::strcmp(line + n - t, text) != 0) return;
    const std::lock_guard<std::mutex> lk(s_fetch_m);
    s_fetching = true;
    s_fetch_cv.notify_all();
}

// The output thread waits in the codec for a first picture when the caller stops and resets the
// group: the reset's marks wake it, the reset returns at once, and the valid clip decodes in full
// afterwards.
int reset_while_the_output_waits(const clip& cl) {
    {
        const std::lock_guard<std::mutex> lk(s_fetch_m);
        s_fetching = false;
    }
    ZV_VdecLogSetTap(fetch_tap);
    struct on_leave {
        ~on_leave() { ZV_VdecLogSetTap(zv::test::vdec_env_tap); }
    } leave;
    if (const int rc = start_group(cl)) return rc;
    {
        std::unique_lock<std::mutex> lk(s_fetch_m);
        CARD_CHECK(s_fetch_cv.wait_for(lk, std::chrono::milliseconds(k_wait), [] { return s_fetching; }));
    }
    CARD_CHECK_EQ(ZV_VDEC_StopRecvStream(k_grp), 0);
    CARD_CHECK_EQ(ZV_VDEC_ResetGrp(k_grp), 0);
    CARD_CHECK_EQ(ZV_VDEC_StartRecvStream(k_grp, nullptr), 0);
    if (const int rc = valid_round(cl, "a reset beside a waiting fetch")) return rc;
    CARD_CHECK_EQ(ZV_VDEC_StopRecvStream(k_grp), 0);
    CARD_CHECK_EQ(ZV_VDEC_DestroyGrp(k_grp), 0);
    return 0;
}

class vdec_damaged_card : public zv::test::vdec_module_suite {
protected:
    void run_corpus(const clip& cl) {
        ASSERT_FALSE(cl.pkts.empty());
        ASSERT_EQ(cl.sums.size(), cl.codec == PT_MJPEG ? cl.pkts.size() : 10u);
        const char* n = std::getenv("VDEC_CORPUS_SEEDS");
        const unsigned seeds = n ? static_cast<unsigned>(std::atoi(n)) : 300;
        const char* f = std::getenv("VDEC_CORPUS_FIRST");
        const unsigned first = f ? static_cast<unsigned>(std::atoi(f)) : 1;
        EXPECT_EQ(on_vdec_card([&] { return corpus_in_card(cl, first, seeds); }), 0);
    }
};

TEST_P(vdec_damaged_card, h264_group_decodes_the_valid_clip_after_every_damaged_stream) { run_corpus(h264_clip()); }
TEST_P(vdec_damaged_card, hevc_group_decodes_the_valid_clip_after_every_damaged_stream) { run_corpus(hevc_clip()); }
TEST_P(vdec_damaged_card, mjpeg_group_decodes_the_valid_clip_after_every_damaged_stream) { run_corpus(mjpeg_clip()); }

// The output thread held after it handed the end of stream to the channel, and the decode thread
// held after it gave the codec the end of stream, each before its pause: both once parked for good
// when the caller's start came first (the valid clip after damaged inputs 100, 114, 230 and 280
// then gave no frame until the getter's bound).
TEST_P(vdec_damaged_card, a_start_before_a_group_thread_parks_after_the_end_of_stream_is_kept) {
    const clip cl = h264_clip();
    ASSERT_EQ(cl.sums.size(), 10u);
    struct row {
        const char* func;
        const char* text;
        const char* release;
    };
    // the reset waits for the decode thread to park: it goes on once the reset says so
    const row rows[] = {
        {"][output][", "VdGrp=4, bEndOfStream:1\n", nullptr},
        {"][decode_body][", "VdGrp=4, bEndOfStream:1, PthreadName:ZvVdDewt4 Pthread_Pause Enter\n",
         "waiting for the decode thread to park\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(on_vdec_card([&] { return restart_before_the_pause(cl, r.func, r.text, r.release); }), 0);
    }
}

// A stream with the parameter sets of a 1920 x 1080 stream spliced in (a sequence change the group
// refuses as too large, or takes with frame buffers too small for it, or takes whole), ended as a
// caller ends it (its end of stream may be answered with the stream's error, and the caller then
// stops, resets and starts with the pictures before the change still on their way out), then the
// valid clip, many times through one group: every valid clip equals the reference decoder's.
// VDEC_SPLICE_ROUNDS widens the rounds of each row.
TEST_P(vdec_damaged_card, a_reset_after_a_spliced_sequence_change_leaves_no_picture_to_the_next_stream) {
    struct row {
        const char* what;
        ZV_U32 max_wh, buf_size;
    };
    const row rows[] = {
        {"too large for the group", k_max_wh, k_max_wh * k_max_wh * 2},
        {"frame buffers too small", 1920, k_max_wh * k_max_wh * 2},
        {"taken whole", 1920, 1920 * 1088 * 2},
    };
    const char* n = std::getenv("VDEC_SPLICE_ROUNDS");
    const unsigned rounds = n ? static_cast<unsigned>(std::atoi(n)) : 20;
    for (const clip& cl : {h264_clip(3), hevc_clip(3)}) {
        ASSERT_EQ(cl.sums.size(), 10u);
        const bytes sets = hd_parameter_sets(cl.codec);
        ASSERT_FALSE(sets.empty());
        for (const row& r : rows) {
            SCOPED_TRACE(std::string(cl.codec == PT_H264 ? "H.264, " : "HEVC, ") + r.what);
            EXPECT_EQ(on_vdec_card([&] { return splice_rounds(cl, sets, rounds, r.max_wh, r.buf_size); }), 0);
        }
    }
}

// A picture the output thread took from the codec before a reset reached no channel after it: the
// reset waited for it (the valid clip after such resets once came back with 11 frames, the first
// a picture of the stream before).
TEST_P(vdec_damaged_card, a_reset_waits_for_the_picture_the_output_thread_has_taken) {
    for (const clip& cl : {h264_clip(), hevc_clip()}) {
        ASSERT_EQ(cl.sums.size(), 10u);
        SCOPED_TRACE(cl.codec == PT_H264 ? "H.264" : "HEVC");
        EXPECT_EQ(on_vdec_card([&] { return reset_while_a_fetched_picture_waits(cl); }), 0);
    }
    // and a fetch still waiting for its picture ends with the reset, in every codec
    for (const clip& cl : {h264_clip(), hevc_clip(), mjpeg_clip()}) {
        SCOPED_TRACE(cl.codec == PT_H264 ? "H.264" : cl.codec == PT_H265 ? "HEVC" : "MJPEG");
        EXPECT_EQ(on_vdec_card([&] { return reset_while_the_output_waits(cl); }), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(modes, vdec_damaged_card, ::testing::Values("cmdbuf", "register"));

}  // namespace
