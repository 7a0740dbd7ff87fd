// quil_vdec_bench: frames per second of the card's decoder path (a card process sending packets
// to a decoder group and taking and releasing its frames through ZV_VDEC_*) for 1920x1080 and
// 176x144 H.264 and HEVC streams and JPEG one-frame decodes, each beside the reference library
// decoding the same stream directly in one process here (medians of the rounds after a warm-up
// round, all rounds of a case through one group, reset between them; goals at 1080p: the card
// path at least half the direct rate, 0.7 of it for JPEG; the warm-up round's JPEG frames are
// checked against the reference decoder's pictures). A codec whose group gives no picture on
// this card is reported on its row. Then, where the card's worker is built, the host rows: the same streams
// decoded from this host process through QUIL_VDEC_* beside the card rows.
//
//   quil_vdec_bench [--rounds N] [--only PREFIX]   (PREFIX: the rows whose name starts with it)
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "bench_util.hpp"
#include "card_side.hpp"
#include "emu_fixture.hpp"
#include "vdec_bench_host.hpp"
#include "quil_test_media.hpp"
#include "quil_test_media_hevc.hpp"
#include "vdec_codes.h"
#include "vdec_grp_obj.h"
#include "vdec_inputd.h"
#include "vdec_module.h"
#include "zv_sys_api.h"

#include "vdec_grp_calls.h"

namespace {

namespace media = quil::test::media;
using quil::bench::median;
using quil::bench::steady;
using quil::bench::us_since;

constexpr ZV_S32 k_wait_ms = 20000;  // bounds a hung decoder only

struct Case {
    const char* name;
    media::codec c;
    int width, height;
    std::vector<std::vector<uint8_t>> packets;  // one per frame for JPEG, the stream for video
    int frames = 0;
    std::vector<media::picture> refs;  // JPEG: the reference decoder's picture of each packet
    double goal = 0.5;                 // card / reference decoder at 1080p
};

// The frame (NV12) holds `want`'s samples.
bool frame_is(const ZV_VIDEO_FRAME_INFO_T& f, const media::picture& want) {
    const ZV_VIDEO_FRAME_T& v = f.stVFrame;
    if (v.u32Width != static_cast<ZV_U32>(want.width) || v.u32Height != static_cast<ZV_U32>(want.height) ||
        v.u64PhyAddr[1] <= v.u64PhyAddr[0] || want.sub_x != 2 || want.sub_y != 2 || want.grey)
        return false;
    const ZV_U32 span = static_cast<ZV_U32>(v.u64PhyAddr[1] - v.u64PhyAddr[0]) +
                        v.u32PicStride[1] * static_cast<ZV_U32>(want.plane_height(1));
    auto* luma = static_cast<const uint8_t*>(ZV_SYS_Mmap(v.u64PhyAddr[0], span));
    if (luma == nullptr) return false;
    const uint8_t* chroma = luma + (v.u64PhyAddr[1] - v.u64PhyAddr[0]);
    bool same = true;
    for (int y = 0; y < want.height && same; ++y)
        same = std::memcmp(luma + static_cast<size_t>(y) * v.u32PicStride[0], &want.p8[0][static_cast<size_t>(y) * want.width],
                           static_cast<size_t>(want.width)) == 0;
    for (int k = 1; k < 3 && same; ++k)
        for (int y = 0; y < want.plane_height(k) && same; ++y)
            for (int x = 0; x < want.plane_width(k) && same; ++x)
                same = chroma[static_cast<size_t>(y) * v.u32PicStride[1] + 2 * x + k - 1] ==
                       want.p8[k][static_cast<size_t>(y) * want.plane_width(k) + x];
    ZV_SYS_Munmap(const_cast<uint8_t*>(luma), span);
    return same;
}

ZV_S32 send(const uint8_t* p, size_t n, bool eos) {
    ZV_VDEC_INPUT_STREAM_T s;
    std::memset(&s, 0, sizeof(s));
    s.pu8Addr = const_cast<uint8_t*>(p);
    s.u32StreamPackLen = static_cast<ZV_U32>(n);
    s.bEndOfFrame = ZV_TRUE;
    s.bEndOfStream = eos ? ZV_TRUE : ZV_FALSE;
    return ZV_VDEC_SendStream(0, &s, k_wait_ms);
}

// Group 0 for the case on the card, receiving nothing yet: -2 refused, -1 failed, 0 made.
int make_group(const Case& k) {
    const bool jpeg = k.c == media::codec::jpeg;
    ZV_VDEC_GRP_ATTR_IN_T a;
    std::memset(&a, 0, sizeof(a));
    a.enCodecType = jpeg ? PT_MJPEG : (k.c == media::codec::h264 ? PT_H264 : PT_H265);
    a.enInputMode = jpeg ? ZV_VDEC_INPUT_MODE_FRAME : ZV_VDEC_INPUT_MODE_STREAM;
    // the coded size: 1080 rows are coded as 1088, and the reference buffers are sized by it
    const ZV_U32 w64 = static_cast<ZV_U32>(k.width + 63) / 64 * 64, h64 = static_cast<ZV_U32>(k.height + 63) / 64 * 64;
    a.u32MaxPicWidth = w64 > 640 ? w64 : 640;
    a.u32MaxPicHeight = h64 > 640 ? h64 : 640;
    a.u32StreamBufSize = 8 * 1024 * 1024;
    a.u32RefNum = jpeg ? 2 : 6;
    a.bSdkAutoFramePool = ZV_TRUE;
    if (ZV_VDEC_CreateGrp(0, &a) != 0) return -2;
    ZV_VDEC_CHN_ATTR_IN_T ch;
    std::memset(&ch, 0, sizeof(ch));
    ch.u32PicWidth = static_cast<ZV_U32>(k.width);
    ch.u32PicHeight = static_cast<ZV_U32>(k.height);
    ch.u32OutputFifoDepth = 4;
    // video: the stream's references and reordering take five blocks before the first picture
    // leaves; fewer and the group refuses to start decoding
    ch.u32FrameBufCnt = jpeg ? 4 : 12;
    ch.u32FrameBufSize = static_cast<ZV_U32>(((k.width + 255) / 256 * 256) * ((k.height + 15) / 16 * 16) * 2);
    ch.enImgFormat = 3;
    if (ZV_VDEC_SetChnAttr(0, 0, &ch) == 0 && ZV_VDEC_EnableChn(0, 0) == 0 && ZV_VDEC_SetDisplayMode(0, 1) == 0) return 0;
    ZV_VDEC_DestroyGrp(0);
    return -1;
}

// One decode of the case through group 0: microseconds from the first packet to the end of
// stream, or a negative value (-1 failed, -3 no picture came, -4 a frame other than the
// reference decoder's). The group is reset after it, so the next round decodes into the same
// frame blocks (the warm-up round has touched them). With `check` each frame is compared with
// its reference picture (JPEG).
double card_round(const Case& k, bool check = false) {
    if (ZV_VDEC_StartRecvStream(0, nullptr) != 0) return -1;
    double us = -1;
    std::atomic<int> got{0};
    std::atomic<bool> bad{false}, wrong{false};
    const auto t = steady::now();
    std::thread reader([&] {
        for (;;) {
            ZV_VIDEO_FRAME_INFO_T f;
            const ZV_S32 rc = ZV_VDEC_GetChnFrame(0, 0, &f, k_wait_ms);
            if (rc == static_cast<ZV_S32>(ZV_ERR_VDEC_FLOW_END) || (rc == 0 && f.bEndOfStream)) return;
            if (rc == 0 && check && (static_cast<size_t>(got.load()) >= k.refs.size() || !frame_is(f, k.refs[got.load()]))) {
                std::fprintf(stderr, "quil_vdec_bench: %s: frame %d is not the reference decoder's\n", k.name, got.load());
                wrong = true;
            }
            if (rc != 0 || ZV_VDEC_ReleaseChnFrame(0, 0, &f) != 0) {
                std::fprintf(stderr, "quil_vdec_bench: %s: a frame after %d: 0x%x\n", k.name, got.load(),
                             static_cast<unsigned>(rc));
                bad = true;
                return;
            }
            ++got;
        }
    });
    bool sent = true;
    for (const auto& p : k.packets) {
        const ZV_S32 rc = sent ? send(p.data(), p.size(), false) : 0;
        if (rc != 0) std::fprintf(stderr, "quil_vdec_bench: %s: a packet refused: 0x%x\n", k.name, static_cast<unsigned>(rc));
        sent = sent && rc == 0;
    }
    send(nullptr, 0, true);
    reader.join();
    const double took = us_since(t);
    if (wrong)
        us = -4;
    else if (got.load() == 0)
        us = -3;
    else if (sent && !bad && got.load() == k.frames)
        us = took;
    if (!sent || bad || (got.load() != 0 && got.load() != k.frames))
        std::fprintf(stderr, "quil_vdec_bench: %s: %d of %d frames%s%s\n", k.name, got.load(), k.frames,
                     sent ? "" : ", a packet refused", bad.load() ? ", a frame not taken or released" : "");
    const ZV_S32 stop = ZV_VDEC_StopRecvStream(0), reset = stop == 0 ? ZV_VDEC_ResetGrp(0) : 0;
    if (stop != 0 || reset != 0) {
        std::fprintf(stderr, "quil_vdec_bench: %s: stop 0x%x, reset 0x%x\n", k.name, static_cast<unsigned>(stop),
                     static_cast<unsigned>(reset));
        us = us < 0 ? us : -1;
    }
    return us;
}

constexpr int k_rows_failed = 4;  // the card side's result when a row failed or gave wrong output

// The card rows: each case `rounds` times after one warm-up round, the median in frames/s, also
// written to `out` (0 for a row without a rate). k_rows_failed when a row failed (a refused
// codec is no failure).
int card_side(const std::vector<Case>& cases, const std::vector<double>& direct_fps, int rounds, int out) {
    if (ZV_SYS_Init() != 0 || ZV_VDEC_Init(nullptr) != 0) return 2;
    std::printf("%-22s %12s %12s %8s\n", "stream", "card fps", "direct fps", "ratio");
    quil::bench::verdicts v("quil_vdec_bench (card rows)");
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& k = cases[i];
        std::vector<double> us;
        const char* why = nullptr;
        const int made = make_group(k);
        if (made == -2) why = "refused: the card has no group for this codec";
        else if (made != 0) why = "failed";
        for (int r = 0; r <= rounds && !why; ++r) {
            const double v = card_round(k, r == 0 && !k.refs.empty());  // the warm-up round checks the pixels
            if (v == -3) why = "no picture: the card's group gives none for this codec yet";
            else if (v == -4) why = "wrong output";
            else if (v < 0) why = "failed";
            else if (r > 0) us.push_back(v);
        }
        if (made == 0) ZV_VDEC_DestroyGrp(0);
        const double fps = why ? 0.0 : k.frames / (median(us) / 1e6);
        if (::write(out, &fps, sizeof(fps)) != static_cast<ssize_t>(sizeof(fps))) return 3;
        if (why) {
            std::printf("%-22s %12s %12.1f   %s\n", k.name, "-", direct_fps[i], why);
            if (made != -2) v.failed(std::string(k.name) + " on the card");
            continue;
        }
        const bool big = k.width >= 1920;
        std::printf("%-22s %12.1f %12.1f %8.2f", k.name, fps, direct_fps[i], fps / direct_fps[i]);
        if (big) std::printf("  (goal >= %.2f)", k.goal);
        std::printf("\n");
        std::fflush(stdout);
        if (v.check(std::string(k.name) + " on the card", true) && big && direct_fps[i] > 0)
            v.at_least(std::string(k.name) + ": card / reference decoder", fps / direct_fps[i], k.goal, "x");
    }
    ZV_VDEC_Deinit();
    ZV_SYS_Deinit();
    return v.finish() ? k_rows_failed : 0;
}

// The reference library on the same bytes in this process: frames/s, median of the rounds.
double direct_fps(const Case& k, int rounds) {
    std::vector<double> us;
    for (int r = 0; r <= rounds; ++r) {
        const auto t = steady::now();
        int frames = 0;
        for (const auto& p : k.packets) frames += static_cast<int>(media::reference_decode(k.c, p).size());
        if (frames != k.frames) return 0;
        if (r > 0) us.push_back(us_since(t));
    }
    return k.frames / (median(us) / 1e6);
}

}  // namespace

int main(int argc, char** argv) {
    if (quil::bench::wants_help(argc, argv,
                                "usage: quil_vdec_bench [--rounds N] [--only PREFIX]\n"
                                "Frames per second of 1920x1080 and 176x144 H.264 and HEVC streams and 1080p JPEG pictures\n"
                                "decoded by a card process through ZV_VDEC_* on a private emulated card beside the\n"
                                "reference decoder here (goals: at 1080p at least 0.5 x, JPEG 0.7 x), then, with the card's worker\n"
                                "built, the same streams from this host through QUIL_VDEC_*. --only PREFIX: the rows whose\n"
                                "name starts with PREFIX. Exit status 1 when a row fails or its frames are wrong.\n"))
        return 0;
    int rounds = 5;
    std::string only;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string(argv[i]) == "--rounds") rounds = std::max(1, std::atoi(argv[++i]));
        else if (std::string(argv[i]) == "--only") only = argv[++i];
    }

    std::vector<Case> cases;
    for (const auto& [w, h, n] : {std::tuple<int, int, int>{1920, 1080, 10}, {176, 144, 60}}) {
        media::h264_options o;
        o.width = w;
        o.height = h;
        o.frames = n;
        const media::stream s = media::write_h264(o);
        media::hevc_options e;
        e.width = w;
        e.height = h;
        e.frames = n;
        const media::hevc_stream t = media::write_hevc(e);
        if (!s.ok() || !t.ok()) {
            std::fprintf(stderr, "quil_vdec_bench: the test streams could not be written\n");
            return 1;
        }
        const std::string size = std::to_string(w) + "x" + std::to_string(h);
        cases.push_back({nullptr, media::codec::h264, w, h, {s.bytes}, n, {}, 0.5});
        cases.back().name = w > 1000 ? "H.264 1920x1080" : "H.264 176x144";
        cases.push_back({nullptr, media::codec::hevc, w, h, {t.bytes}, n, {}, 0.5});
        cases.back().name = w > 1000 ? "HEVC 1920x1080" : "HEVC 176x144";
    }
    Case j{"JPEG 1920x1080", media::codec::jpeg, 1920, 1080, {}, 0, {}, 0.7};
    for (int i = 0; i < 10; ++i) {
        media::jpeg_options o;
        o.width = 1920;
        o.height = 1080;
        o.sub_x = o.sub_y = 2;
        o.index = i;
        o.quality = 80;
        j.packets.push_back(media::write_jpeg(o).bytes);
        const std::vector<media::picture> ref = media::reference_decode(media::codec::jpeg, j.packets.back());
        if (ref.size() != 1) {
            std::fprintf(stderr, "quil_vdec_bench: the JPEG test pictures could not be written\n");
            return 1;
        }
        j.refs.push_back(ref[0]);
        ++j.frames;
    }
    cases.push_back(j);
    if (!only.empty()) {
        std::vector<Case> kept;
        for (Case& k : cases)
            if (std::string(k.name).rfind(only, 0) == 0) kept.push_back(std::move(k));
        cases.swap(kept);
    }

    std::vector<double> direct;
    for (const Case& k : cases) direct.push_back(direct_fps(k, rounds));

    const std::pair<std::string, std::string> pool = {"modules.conf",
                                                      "options zv_cmm cmmpool=anonymous,0,0x50000000,0x10000000\n"};
    quil::emu::testing::platform::options opts;
    opts.files = {pool};
    std::string error;
    auto plat = quil::emu::testing::platform::start(opts, &error);
    if (!plat) {
        std::fprintf(stderr, "quil_vdec_bench: %s\n", error.c_str());
        return 1;
    }
    std::printf("quil_vdec_bench: %d rounds after a warm-up, load %s\n", rounds, quil::bench::load_average().c_str());
    std::fflush(stdout);
    int fds[2];
    if (::pipe(fds) != 0) return 1;
    auto child = quil::emu::testing::run_as_card(1, [&] { return card_side(cases, direct, rounds, fds[1]); });
    ::close(fds[1]);
    std::vector<double> card(cases.size(), 0);
    size_t got = 0;
    ssize_t n;
    while (got < card.size() * sizeof(double) &&
           (n = ::read(fds[0], reinterpret_cast<char*>(card.data()) + got, card.size() * sizeof(double) - got)) > 0)
        got += static_cast<size_t>(n);
    ::close(fds[0]);
    const int rc = child ? child->wait(1800000) : -1;
    bool failed = rc == k_rows_failed;
    if (failed) std::fprintf(stderr, "quil_vdec_bench: a card row failed\n");
    else if (rc != 0) std::fprintf(stderr, "quil_vdec_bench: the card run failed (%d)\n", rc);
    plat.reset();
    if (rc != 0 && !failed) return 1;

    // the host rows, through the card's worker
    if (!rt_e2e::real_card_built()) {
        std::printf("quil_vdec_bench: the card's worker is not built: no host rows\n");
        return failed ? 1 : 0;
    }
    auto host_opts = rt_e2e::card_options(1, false);
    host_opts.files.push_back(pool);
    auto host_plat = quil::emu::testing::platform::start(host_opts, &error);
    if (!host_plat) {
        std::fprintf(stderr, "quil_vdec_bench: %s\n", error.c_str());
        return 1;
    }
    std::vector<vdec_bench::stream> streams;
    for (const Case& k : cases) {
        vdec_bench::stream x;
        x.name = k.name;
        x.jpeg = k.c == media::codec::jpeg;
        x.payload = x.jpeg ? PT_MJPEG : (k.c == media::codec::h264 ? PT_H264 : PT_H265);
        x.width = k.width;
        x.height = k.height;
        x.packets = k.packets;
        x.frames = k.frames;
        streams.push_back(std::move(x));
    }
    const std::vector<double> host = vdec_bench::host_fps(streams, rounds);
    std::printf("%-22s %12s %12s %8s\n", "stream", "host fps", "card fps", "ratio");
    quil::bench::verdicts hv("quil_vdec_bench (host rows)");
    for (size_t i = 0; i < cases.size(); ++i) {
        if (host[i] <= 0 || card[i] <= 0) {
            std::printf("%-22s %12s %12s   %s\n", cases[i].name, host[i] > 0 ? "" : "-", card[i] > 0 ? "" : "-",
                        host[i] > 0 ? "no card rate" : "the host rounds failed");
            if (host[i] <= 0 && card[i] > 0)  // the card decodes it, the host path did not
                hv.failed(std::string(cases[i].name) + " from the host");
            continue;
        }
        std::printf("%-22s %12.1f %12.1f %8.2f\n", cases[i].name, host[i], card[i], host[i] / card[i]);
        hv.check(std::string(cases[i].name) + " from the host", true);
    }
    if (failed) std::fprintf(stderr, "quil_vdec_bench: a card row failed\n");
    return hv.finish() || failed ? 1 : 0;
}
