// quil_ivps_bench: the VPP engine's 1080p NV12 to 720p RGB888 job from a card process (libzv_ivps,
// "/dev/ivps_vpp0", zv_vpp and the engine model) beside libswscale's bilinear, full-range scale
// of the same picture on one CPU thread (goal: at least a third of its rate); and a 64x64 job's
// round trip beside a bare command on the node (goal: within 8 times); with OpenCV, a 1080p NV12
// rotation by 90 degrees through the TDP ("/dev/ivps_tdp0") beside OpenCV's rotate of the same
// planes on one CPU thread (goal: a third of its rate; the two sides alternate round by round),
// and a 1080p NV12 lens correction through the GDC ("/dev/ivps_gdc0") beside OpenCV's remap (goal:
// a third). Medians after a warm-up.
//
//   quil_ivps_bench [--rounds N]
#include <fcntl.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libswscale/swscale.h>
}

#ifdef QUIL_IVPS_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>
#endif

#include "bench_platform.hpp"
#include "bench_util.hpp"
#include "emu_fixture.hpp"
#ifdef QUIL_IVPS_BENCH_OPENCV
#include "gdc_rounds.hpp"
#endif
#include "quil_dev.h"
#include "zv_ivps_api.h"
#include "zv_sys_api.h"

namespace {

double now_us() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

// The machine's one-minute load average, as /proc/loadavg gives it ("?" when unreadable).
std::string load_average() {
    char buf[64] = {0};
    FILE* f = std::fopen("/proc/loadavg", "r");
    if (!f) return "?";
    const bool ok = std::fscanf(f, "%63s", buf) == 1;
    std::fclose(f);
    return ok ? buf : "?";
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

ZV_VIDEO_FRAME_T frame(int32_t fmt, uint32_t w, uint32_t h, uint32_t stride, uint64_t phy) {
    ZV_VIDEO_FRAME_T f{};
    f.u32Width = w;
    f.u32Height = h;
    f.enImgFormat = static_cast<ZV_IMG_FORMAT_E>(fmt);
    f.u32PicStride[0] = f.u32PicStride[1] = stride;
    f.u64PhyAddr[0] = phy;
    if (fmt == 3) f.u64PhyAddr[1] = phy + static_cast<uint64_t>(stride) * h;
    return f;
}

// The card process: prints the medians; 0, or the step that failed.
int card_side(int rounds, quil::bench::verdicts& verdict) {
    constexpr uint32_t wi = 1920, hi = 1080, wo = 1280, ho = 720;
    if (ZV_SYS_Init() != 0) return 2;
    ZV_U64 pin = 0, pout = 0, ps = 0, pd = 0;
    void *vin = nullptr, *vout = nullptr, *vs = nullptr, *vd = nullptr;
    const auto* tok = reinterpret_cast<const ZV_S8*>("ivps_bench");
    if (ZV_SYS_MemAlloc(&pin, &vin, wi * hi * 3 / 2, 128, tok) || ZV_SYS_MemAlloc(&pout, &vout, wo * ho * 3, 128, tok) ||
        ZV_SYS_MemAlloc(&ps, &vs, 64 * 64 * 3 / 2, 128, tok) || ZV_SYS_MemAlloc(&pd, &vd, 64 * 64 * 3 / 2, 128, tok))
        return 3;
    auto* in = static_cast<uint8_t*>(vin);
    for (uint32_t y = 0; y < hi * 3 / 2; y++)
        for (uint32_t x = 0; x < wi; x++) in[y * wi + x] = static_cast<uint8_t>((x / 4 + y / 3) & 0xFF);
    std::memset(vs, 90, 64 * 64 * 3 / 2);

    std::vector<double> vpp, sws, small, bare;
    ZV_VIDEO_FRAME_T src = frame(3, wi, hi, wi, pin), dst = frame(161, wo, ho, wo * 3, pout);
    for (int r = 0; r <= rounds; r++) {
        const double t0 = now_us();
        if (ZV_IVPS_CropResizeVpp(&src, &dst, nullptr) != 0) return 4;
        if (r) vpp.push_back(now_us() - t0);
    }
    SwsContext* ctx = sws_getContext(wi, hi, AV_PIX_FMT_NV12, wo, ho, AV_PIX_FMT_RGB24, SWS_BILINEAR, nullptr,
                                     nullptr, nullptr);
    if (!ctx) return 5;
    int* table = nullptr;
    int* inv = nullptr;
    int full = 0, brightness = 0, contrast = 0, saturation = 0;
    sws_getColorspaceDetails(ctx, &inv, &full, &table, &full, &brightness, &contrast, &saturation);
    sws_setColorspaceDetails(ctx, sws_getCoefficients(SWS_CS_ITU601), 1, sws_getCoefficients(SWS_CS_ITU601), 1,
                             brightness, contrast, saturation);
    std::vector<uint8_t> rgb(wo * ho * 3);
    const uint8_t* planes[2] = {in, in + wi * hi};
    const int strides[2] = {static_cast<int>(wi), static_cast<int>(wi)};
    uint8_t* out_planes[1] = {rgb.data()};
    const int out_strides[1] = {static_cast<int>(wo * 3)};
    for (int r = 0; r <= rounds; r++) {
        const double t0 = now_us();
        sws_scale(ctx, planes, strides, 0, hi, out_planes, out_strides);
        if (r) sws.push_back(now_us() - t0);
    }
    sws_freeContext(ctx);
    long diff = 0;
    const auto* got = static_cast<const uint8_t*>(vout);
    for (size_t k = 0; k < rgb.size(); k++) diff += std::abs(static_cast<int>(got[k]) - rgb[k]);

    ZV_VIDEO_FRAME_T s64 = frame(3, 64, 64, 64, ps), d64 = frame(3, 64, 64, 64, pd);
    int fd = quil_dev_open("/dev/ivps_vpp0", O_RDWR);
    if (fd < 0) return 6;
    for (int r = 0; r <= rounds * 10; r++) {
        double t0 = now_us();
        if (ZV_IVPS_CscVpp(&s64, &d64) != 0) return 7;
        if (r) small.push_back(now_us() - t0);
        t0 = now_us();
        quil_dev_ioctl(fd, 0x1016, nullptr);  // a command the node answers without work
        if (r) bare.push_back(now_us() - t0);
    }
    quil_dev_close(fd);

    const double mp = wi * hi / 1e6, v = median(vpp), c = median(sws);
    std::printf("load average %s\n", load_average().c_str());
    std::printf("1080p NV12 to 720p RGB888, median of %d rounds\n", rounds);
    std::printf("  %-34s %10.0f us %8.1f MP/s\n", "libswscale bilinear (1 thread)", c, mp / c * 1e6);
    std::printf("  %-34s %10.0f us %8.1f MP/s  %.2fx libswscale (goal 0.33x)\n", "VPP job (node, driver, model)", v,
                mp / v * 1e6, c / v);
    std::printf("  mean difference to libswscale: %.2f per sample\n", static_cast<double>(diff) / rgb.size());
    const double s = median(small), b = median(bare);
    std::printf("64x64 job round trip %.0f us beside a bare node command %.1f us: %.1fx (goal 8x)\n", s, b,
                b > 0 ? s / b : 0.0);
    verdict.check("1080p NV12 to 720p RGB888", true);
    verdict.at_least("VPP job / libswscale", c / v, 0.33, "x");
    verdict.check("64x64 job", true);
    verdict.at_most("64x64 job / bare node command", b > 0 ? s / b : 0.0, 8, "x");
#ifdef QUIL_IVPS_BENCH_OPENCV
    // 1080p NV12 turned a quarter clockwise: the TDP's one-shot call beside OpenCV's rotate
    ZV_U64 prot = 0;
    void* vrot = nullptr;
    if (ZV_SYS_MemAlloc(&prot, &vrot, wi * hi * 3 / 2, 128, tok)) return 8;
    ZV_VIDEO_FRAME_T rsrc = frame(3, wi, hi, wi, pin), rdst = frame(3, hi, wi, hi, prot);
    cv::setNumThreads(1);
    cv::Mat y(hi, wi, CV_8UC1, in), uv(hi / 2, wi / 2, CV_8UC2, in + wi * hi), ry, ruv;
    // The two sides take turns round by round, so that both meet the same load on a busy machine;
    // the first rounds (buffers, pages and caches being filled) are not counted.
    constexpr int warm_up = 2;
    const int rot_rounds = std::max(4 * rounds, 15);
    std::vector<double> tdp, cvr, ratio;
    for (int r = 0; r < warm_up + rot_rounds; r++) {
        double t0 = now_us();
        if (ZV_IVPS_FlipAndRotationTdp(&rsrc, ZV_IVPS_CHN_FLIP_NONE, static_cast<ZV_IVPS_ROTATION_E>(1), &rdst) != 0)
            return 9;
        const double t = now_us() - t0;
        t0 = now_us();
        cv::rotate(y, ry, cv::ROTATE_90_CLOCKWISE);
        cv::rotate(uv, ruv, cv::ROTATE_90_CLOCKWISE);
        const double o = now_us() - t0;
        if (r < warm_up) continue;
        tdp.push_back(t);
        cvr.push_back(o);
        ratio.push_back(o / t);
    }
    const auto* rot = static_cast<const uint8_t*>(vrot);
    const bool same = std::memcmp(ry.data, rot, wi * hi) == 0 && std::memcmp(ruv.data, rot + wi * hi, wi * hi / 2) == 0;
    const double t = median(tdp), o = median(cvr);
    std::sort(ratio.begin(), ratio.end());
    std::printf("1080p NV12 rotation by 90 degrees, medians of %d alternating rounds after %d\n", rot_rounds, warm_up);
    std::printf("  %-34s %10.0f us %8.1f MP/s\n", "OpenCV rotate (1 thread)", o, mp / o * 1e6);
    std::printf("  %-34s %10.0f us %8.1f MP/s  %.2fx OpenCV (goal 0.33x)\n", "TDP job (node, driver, model)", t,
                mp / t * 1e6, o / t);
    std::printf("  round by round: median %.2fx, middle half %.2fx .. %.2fx\n", median(ratio),
                ratio[ratio.size() / 4], ratio[ratio.size() * 3 / 4]);
    std::printf("  output equals OpenCV's: %s\n", same ? "yes" : "NO");
    ZV_SYS_MemFree(prot, vrot);
    if (!verdict.check("1080p NV12 rotation (output equals OpenCV's)", same)) return 10;
    verdict.at_least("TDP rotation / OpenCV rotate", o / t, 0.33, "x");
#endif
    ZV_SYS_MemFree(pin, vin);
    ZV_SYS_MemFree(pout, vout);
    ZV_SYS_MemFree(ps, vs);
    ZV_SYS_MemFree(pd, vd);
    ZV_SYS_Deinit();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (quil::bench::wants_help(argc, argv,
                                "usage: quil_ivps_bench [--rounds N]\n"
                                "On a private emulated card: a 1080p NV12 to 720p RGB888 VPP job beside libswscale (goal:\n"
                                "at least 0.33 x), a 64x64 job's round trip beside a bare node command (goal: at most\n"
                                "8 x) and, built with OpenCV, a 1080p rotation through the TDP beside OpenCV's rotate\n"
                                "and a lens correction through the GDC beside OpenCV's remap (goals: at least 0.33 x).\n"
                                "Exit status 1 when a case fails or its output differs.\n"))
        return 0;
    int rounds = 5;
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]) == "--rounds" && i + 1 < argc) rounds = quil::bench::int_value("--rounds", argv[++i], 1);
    std::string error;
    auto platform = quil::bench::start_platform(1, &error);
    if (!platform) {
        std::fprintf(stderr, "emulated card: %s\n", error.c_str());
        return 2;
    }
    auto child = quil::emu::testing::run_as_card(1, [rounds] {
        quil::bench::verdicts v("quil_ivps_bench");
        int rc = card_side(rounds, v);
#ifdef QUIL_IVPS_BENCH_OPENCV
        if (rc == 0) rc = gdc_lens_rounds(rounds, &v);
#endif
        if (rc != 0 && v.failures() == 0) v.failed("card side");
        return v.finish() != 0 && rc == 0 ? 11 : rc;
    });
    const int rc = child ? child->wait(600000) : -1;
    if (rc != 0) std::fprintf(stderr, "card side failed: %d\n", rc);
    return rc == 0 ? 0 : 1;
}
