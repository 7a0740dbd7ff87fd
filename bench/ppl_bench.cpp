// quil_ppl_bench: frames per second of the transcode pipeline on the card beside decoding the
// same H.264 stream alone on the card (goal: at least 0.9x; the encode runs beside the decode and
// the extra card link costs little): 1920x1080 to 1280x720, decoder channel 1 scaling and linked to the encoder
// ("--ivps" adds 640x480 to 1280x720 with an image processor linked between them). Decoding alone is a
// group with the same channel unlinked, its frames handed to a host sink by the decoder's
// dispatcher. A round is one whole stream, timed from its first packet to its last output; both
// paths decode in playback mode so no frame is dropped. The paths take turns round by round (a
// busy machine's load drifts); the goal is judged on the median of the pairs' ratios.
//
//   quil_ppl_bench [--frames N] [--rounds R] [--ivps]
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "bench_platform.hpp"
#include "bench_util.hpp"
#include "card_side.hpp"
#include "emu_fixture.hpp"
#include "quil_ppl_api.hpp"
#include "quil_rt_api.h"
#include "quil_test_media.hpp"
#include "quillite/vdec.hpp"

namespace {

using namespace quil::bench;
namespace tm = quil::test::media;

constexpr int32_t k_send_ms = 20000;  // bounds a hung send only

// Counts outputs and notes when the n-th arrived.
class counter : public quillite::sinker {
public:
    explicit counter(size_t n) : m_want(n) {}
    int32_t recv_frame(const quillite::quillite_frame&) override {
        count();
        return 0;
    }
    void count() {
        std::lock_guard<std::mutex> lock(m_mtx);
        if (++m_count == m_want)
            m_last = steady::now();
        m_cv.notify_all();
    }
    // Seconds from `t0` to the n-th output; negative when it did not come within 120 s.
    double wait(steady::time_point t0) {
        std::unique_lock<std::mutex> lock(m_mtx);
        if (!m_cv.wait_for(lock, std::chrono::seconds(120), [&] { return m_count >= m_want; }))
            return -1;
        return std::chrono::duration<double>(m_last - t0).count();
    }

private:
    std::mutex m_mtx;
    std::condition_variable m_cv;
    size_t m_want, m_count = 0;
    steady::time_point m_last;
};

int32_t on_stream(void*, const void*, void* user) {
    static_cast<counter*>(user)->count();
    return 0;
}

struct clip {
    int iw, ih, ow, oh;
    tm::stream s;
};

// Frames per second of one transcode round, 0 when a step failed.
double transcode_round(const clip& c) {
    counter out(c.s.units.size());
    quil_ppl_transcode_attr a;
    std::memset(&a, 0, sizeof a);
    a.vdec.codec = PT_H264;
    a.vdec.width = static_cast<uint32_t>(c.iw);
    a.vdec.height = static_cast<uint32_t>(c.ih);
    a.vdec.display_mode = ZV_VDEC_DISPLAY_MODE_PLAYBACK;
    a.venc.codec = PT_H264;
    a.venc.width = static_cast<uint32_t>(c.ow);
    a.venc.height = static_cast<uint32_t>(c.oh);
    a.venc.profile = ZV_VENC_PROFILE_H264_HIGH;
    a.venc.rc.enRcMode = ZV_VENC_RC_MODE_H264FIXQP;
    a.venc.rc.stFrameRate.fDstFrameRate = 25;
    a.venc.rc.stH264FixQp = {1000, 26, 26};
    a.callback = on_stream;
    a.userdata = &out;
    void* h = nullptr;
    const quil_ppl_param param{QUIL_PPL_TRANSCODE, &a};
    int32_t err = quil_ppl_create(&h, &param);
    if (err != 0) {
        std::fprintf(stderr, "quil_ppl_bench: quil_ppl_create answers %#x\n", static_cast<unsigned>(err));
        return 0;
    }
    double fps = 0;
    if ((err = quil_ppl_start(h)) == 0) {
        const auto t0 = steady::now();
        for (size_t i = 0; err == 0 && i <= c.s.units.size(); ++i) {
            const bool eos = i == c.s.units.size();
            const quil_ppl_input_stream in{eos ? nullptr : c.s.bytes.data() + c.s.units[i].offset,
                                           eos ? 0u : static_cast<uint32_t>(c.s.units[i].size), 1000 + 40 * i, i};
            err = quil_ppl_send_stream(h, &in, k_send_ms);
        }
        const double s = err == 0 ? out.wait(t0) : -1;
        if (s > 0)
            fps = static_cast<double>(c.s.units.size()) / s;
        else
            std::fprintf(stderr, "quil_ppl_bench: transcode round ended early (send %#x)\n",
                         static_cast<unsigned>(err));
    }
    (void)quil_ppl_destroy(h);  // stops a started pipeline first
    return fps;
}

// Frames per second of one round decoding alone: the transcode's decoder channel, unlinked.
double decode_round(const clip& c, int32_t device) {
    const bool scaled = c.ow <= c.iw && c.oh <= c.ih;  // else an image processor would scale
    const int chn = scaled ? 1 : 0;
    quillite::quillite_vdec_attr va;
    std::memset(&va, 0, sizeof va);
    va.codec = PT_H264;
    va.width = static_cast<uint32_t>(c.iw);
    va.height = static_cast<uint32_t>(c.ih);
    va.display_mode = ZV_VDEC_DISPLAY_MODE_PLAYBACK;
    quillite::quillite_vdec_chn_attr& ch = va.chn_attr[chn];
    ch.enable = 1;
    ch.width = static_cast<uint32_t>(scaled ? c.ow : c.iw);
    ch.height = static_cast<uint32_t>(scaled ? c.oh : c.ih);
    ch.blk_cnt = 8;
    ch.fifo_depth = 4;
    counter out(c.s.units.size());
    quillite::vdec dec;
    int32_t err = dec.init(va);
    if (err != 0) {
        std::fprintf(stderr, "quil_ppl_bench: decoder init answers %#x\n", static_cast<unsigned>(err));
        return 0;
    }
    double fps = 0;
    if ((err = dec.register_sink(chn, &out)) == 0 && (err = dec.start(device)) == 0) {
        const auto t0 = steady::now();
        for (size_t i = 0; err == 0 && i <= c.s.units.size(); ++i) {
            const bool eos = i == c.s.units.size();
            err = dec.send_stream(eos ? nullptr : c.s.bytes.data() + c.s.units[i].offset,
                                  eos ? 0u : static_cast<uint32_t>(c.s.units[i].size), 1000 + 40 * i, i, k_send_ms);
        }
        const double s = err == 0 ? out.wait(t0) : -1;
        if (s > 0)
            fps = static_cast<double>(c.s.units.size()) / s;
        else
            std::fprintf(stderr, "quil_ppl_bench: decode round ended early (send %#x)\n", static_cast<unsigned>(err));
        (void)dec.stop();
    }
    (void)dec.unregister_sink(chn, &out);
    (void)dec.deinit();
    return fps;
}

// Rounds of the two paths taken in turn after one warm-up of each, so that both see the same load
// on the machine: each path's frames per second in `a` and `b`, and per pair of rounds the ratio
// b / a in `ratios`. False when a round failed.
template <class A, class B>
bool measure_pairs(int rounds, A round_a, B round_b, std::vector<double>* a, std::vector<double>* b,
                   std::vector<double>* ratios) {
    for (int i = 0; i <= rounds; ++i) {
        const double fa = round_a();
        const double fb = fa > 0 ? round_b() : 0;
        if (fa <= 0 || fb <= 0)
            return false;
        if (i == 0)
            continue;
        a->push_back(fa);
        b->push_back(fb);
        ratios->push_back(fb / fa);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (wants_help(argc, argv,
                   "usage: quil_ppl_bench [--frames N] [--rounds R] [--ivps]\n"
                   "Frames per second of the transcode pipeline on a private emulated card (1080p H.264 to 720p,\n"
                   "--ivps adds 640x480 to 720p through an image processor) beside decoding the same stream\n"
                   "alone (goal: at least 0.9 x). Exit status 1 when a round fails.\n"))
        return 0;
    verdicts v("quil_ppl_bench");
    int frames = 30, rounds = 3;
    bool ivps = false;
    for (int i = 1; i < argc; ++i)
        ivps = ivps || std::strcmp(argv[i], "--ivps") == 0;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--frames") == 0)
            frames = quil::bench::int_value("--frames", argv[i + 1], 5);
        else if (std::strcmp(argv[i], "--rounds") == 0)
            rounds = quil::bench::int_value("--rounds", argv[i + 1], 1);
    }
    if (!rt_e2e::real_card_built()) {
        std::printf("quil_ppl_bench: the card's worker is not built\n");
        return 0;
    }
    std::string error;
    auto o = rt_e2e::card_options(1, false);
    o.files.push_back({"card1/modules.conf", rt_e2e::patient_engines});
    auto platform = quil::bench::start_platform(o, &error);
    if (!platform) {
        std::fprintf(stderr, "quil_ppl_bench: %s\n", error.c_str());
        return 1;
    }
    quil_ppl_init_param p{};
    p.modules = 7;
    p.vdec_grp_num = 4;
    p.venc_thread_num = 2;
    const int32_t init = quil_ppl_init(&p);
    if (init != 0) {
        std::fprintf(stderr, "quil_ppl_bench: quil_ppl_init answers %#x\n", static_cast<unsigned>(init));
        return 1;
    }
    clip clips[] = {{1920, 1080, 1280, 720, {}}, {640, 480, 1280, 720, {}}};
    int rc = 0;
    std::printf("H.264, %d frames a round, medians of %d rounds of each path in turn after a warm-up, load average %s\n",
                frames, rounds, load_average().c_str());
    for (clip& c : clips) {
        if (c.ow > c.iw && !ivps)
            continue;
        c.s = tm::write_stream({tm::codec::h264, c.iw, c.ih, frames, 0, 26});
        if (!c.s.ok()) {
            std::fprintf(stderr, "quil_ppl_bench: %s\n", c.s.error.c_str());
            v.failed("stream " + std::to_string(c.iw) + "x" + std::to_string(c.ih));
            continue;
        }
        std::vector<double> dec_all, tr_all, ratios;
        const bool ok = measure_pairs(
            rounds, [&] { return decode_round(c, p.device); }, [&] { return transcode_round(c); }, &dec_all, &tr_all,
            &ratios);
        const double dec = ok ? median(dec_all) : 0, tr = ok ? median(tr_all) : 0, ratio = ok ? median(ratios) : 0;
        const std::string name = std::to_string(c.iw) + "x" + std::to_string(c.ih) + " to " + std::to_string(c.ow) +
                                 "x" + std::to_string(c.oh) + (c.ow > c.iw ? " (image processor)" : " (decoder scales)");
        std::printf("%s\n", name.c_str());
        std::printf("  %-40s %8.1f fps  (spread %3.0f%%)\n", "decoding alone", dec, 100 * spread(dec_all));
        std::printf("  %-40s %8.1f fps  (spread %3.0f%%)\n", "transcode pipeline", tr, 100 * spread(tr_all));
        if (ok)
            std::printf("  %-40s %8.2fx  (spread %3.0f%%, goal >= 0.9x)\n", "ratio, median of the pairs", ratio,
                        100 * spread(ratios));
        if (v.check(name + " decoding alone and transcode", ok))
            v.at_least(name + ": transcode / decoding alone", ratio, 0.9, "x");
    }
    (void)quil_ppl_deinit();
    rc = v.finish();
    return rc;
}
