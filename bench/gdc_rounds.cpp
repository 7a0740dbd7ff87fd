// The GDC lens-correction rounds of quil_gdc_bench and quil_ivps_bench, run from a card process.
#include <fcntl.h>
#include <poll.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "bench_util.hpp"
#include "gdc_rounds.hpp"
#include "ivps_gdc_attr.hpp"
#include "quil_dev.h"
#include "zv_ivps_api.h"
#include "zv_sys_api.h"

namespace {

// CLOCK_MONOTONIC keeps the differences valid when the wall clock is set during a run.
double now_us() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

// Takes a copy, so the caller's order survives the sort. An even count yields the upper middle
// value ({1, 2, 3, 4} gives 3), and an empty vector must not be passed.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

constexpr uint32_t W = 1920, H = 1080, SIZE = W * H * 3 / 2;

int ioc(int fd, unsigned cmd, void* arg) {
    int rc = quil_dev_ioctl(fd, cmd, arg);
    return rc == -1 ? -errno : rc;
}

}  // namespace

// Returns 2 when set-up fails, 3 when the attributes are refused and 4 when a round gives no
// output. `v` is dereferenced, so it must not be null, and `rounds` must be at least 1 or the
// medians would have no samples.
int gdc_lens_rounds(int rounds, quil::bench::verdicts* v) {
    if (ZV_SYS_Init() != 0) return 2;
    ZV_POOL_CONFIG_T pc{};
    pc.MetaSize = 4096;
    // 1080 lines round up to 1088, so a block has 3133440 bytes against the 3110400 of SIZE.
    pc.BlkSize = W * ((H + 15) / 16 * 16) * 3 / 2;  // the engine's outputs keep 16-line aligned planes
    pc.BlkCnt = 4;
    ZV_POOL pool = ZV_POOL_CreatePool(&pc);
    ZV_BLK ib = pool != ZV_INVALID_POOLID ? ZV_POOL_GetBlock(pool, SIZE, nullptr) : 0;
    ZV_U64 iphy = ib ? ZV_POOL_Handle2PhysAddr(ib) : 0;
    auto* in = iphy ? static_cast<uint8_t*>(ZV_SYS_Mmap(iphy, SIZE)) : nullptr;
    if (!in) return 2;
    // Gradients plus a 32-pixel checkerboard of 60 levels give the interpolation edges to work on;
    // sums above 255 wrap in the cast.
    for (uint32_t y = 0; y < H; ++y)
        for (uint32_t x = 0; x < W; ++x) in[y * W + x] = static_cast<uint8_t>(x / 8 + y / 8 + (((x / 32) ^ (y / 32)) & 1) * 60);
    for (uint32_t k = W * H; k < SIZE; ++k) in[k] = static_cast<uint8_t>(96 + (k % 64));

    int fd = quil_dev_open("/dev/ivps_gdc0", O_RDWR);
    if (fd < 0 || ioc(fd, 0x1012, nullptr) != 0) {
        std::fprintf(stderr, "GDC lens rounds: no free GDC work queue on node 0\n");
        return 2;
    }
    auto a = std::make_unique<quil::ivps::gdc_chn_attr>();
    std::memset(a.get(), 0, sizeof(*a));
    a->pool_id = pool;
    a->format = 0x800A;  // NV12
    a->width = W;
    a->height = H;
    a->stride = a->stride_c = W;
    a->region_num = 1;
    // The dewarp type is held in two places, and both are set to the same value.
    a->cfg.eDewarpType = a->dewarp_type = 3;  // lens correction
    a->cfg.u.tLdcAttr.nDistortionRatio = 3000;
    if (ioc(fd, 0x1017, a.get()) != 0 || ioc(fd, 0x1014, nullptr) != 0) {
        std::fprintf(stderr, "GDC lens rounds: attribute refused\n");
        return 3;
    }
    ivps_frame f{};
    f.format = 3;
    f.w = f.pic_w = W;
    f.h = f.pic_h = H;
    f.stride = f.stride_c = W;
    f.blk.blk_id = ib;
    f.blk.addr = iphy;
    // The input's chroma follows its 1080 luma lines directly, without the 16-line alignment of
    // the outputs.
    f.blk.addr_c = iphy + W * H;
    std::vector<double> engine;
    for (int r = 0; r <= rounds; ++r) {
        double t0 = now_us();
        struct pollfd p = {fd, POLLIN, 0};
        ivps_frame got{};
        // The timed stretch is one whole job: submit the frame, wait for the node to become
        // readable, read one output frame.
        if (ioc(fd, 0x1011, &f) != 0 || quil_dev_poll(&p, 1, 60000) != 1 || quil_dev_read(fd, &got, 1) != 1) {
            std::fprintf(stderr, "GDC lens rounds: round %d gave no output\n", r);
            return 4;
        }
        // The clock stops before the next command on the received frame, so its cost stays out of
        // the figure.
        double t1 = now_us();
        ioc(fd, 0x101a, &got);
        if (r > 0) engine.push_back(t1 - t0);
    }
    ioc(fd, 0x1015, nullptr);
    ioc(fd, 0x1013, nullptr);
    quil_dev_close(fd);

    // the CPU: a radial lens map of the same strength made once, then remap of both planes
    cv::setNumThreads(1);
    cv::Mat mx(H, W, CV_32FC1), my(H, W, CV_32FC1), cx(H / 2, W / 2, CV_32FC1), cy(H / 2, W / 2, CV_32FC1);
    // Scaled by the squared half diagonal, 960² + 540² = 1213200, so that k * r² reaches 0.3 at
    // the corners and s falls to 1 / 1.3, about 0.77.
    const double k = 0.3 / (double(W / 2) * (W / 2) + double(H / 2) * (H / 2));
    for (uint32_t y = 0; y < H; ++y)
        for (uint32_t x = 0; x < W; ++x) {
            // Distances are taken between pixel centres, hence the + 0.5 here and the - 0.5 below.
            // Pixel (0, 0) samples the source at about (221.2, 124.4).
            double dx = x + 0.5 - W / 2.0, dy = y + 0.5 - H / 2.0, s = 1.0 / (1.0 + k * (dx * dx + dy * dy));
            mx.at<float>(int(y), int(x)) = float(W / 2.0 + dx * s - 0.5);
            my.at<float>(int(y), int(x)) = float(H / 2.0 + dy * s - 0.5);
            if (!(x & 1) && !(y & 1)) {
                cx.at<float>(int(y / 2), int(x / 2)) = float((W / 2.0 + dx * s) / 2.0 - 0.5);
                cy.at<float>(int(y / 2), int(x / 2)) = float((H / 2.0 + dy * s) / 2.0 - 0.5);
            }
        }
    // These headers wrap the mapped block without copying, so it must stay mapped until the last
    // remap. Two channels keep the interleaved chroma samples apart during interpolation.
    cv::Mat yin(H, W, CV_8UC1, in), uvin(H / 2, W / 2, CV_8UC2, in + W * H), yout, uvout;
    std::vector<double> cpu;
    for (int r = 0; r <= rounds; ++r) {
        double t0 = now_us();
        cv::remap(yin, yout, mx, my, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
        cv::remap(uvin, uvout, cx, cy, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
        if (r > 0) cpu.push_back(now_us() - t0);
    }
    const double mp = double(W) * H / 1e6, eng_mps = mp / (median(engine) / 1e6), cpu_mps = mp / (median(cpu) / 1e6);
    std::printf("1080p lens correction   engine %8.1f MP/s   OpenCV remap %8.1f MP/s   ratio %.2f (goal >= 0.33)"
                "   medians of %d rounds, load %s\n",
                eng_mps, cpu_mps, eng_mps / cpu_mps, rounds, quil::bench::load_average().c_str());
    // Getting here means that all rounds gave a frame, so the case itself passes.
    if (v->check("1080p lens correction", true))
        v->at_least("GDC lens correction / OpenCV remap", eng_mps / cpu_mps, 0.33, "x");
    // Undone from the inside out: the mapping, its block, the pool, then the system.
    ZV_SYS_Munmap(in, SIZE);
    ZV_POOL_ReleaseBlock(ib);
    ZV_POOL_DestroyPool(pool);
    ZV_SYS_Deinit();
    return 0;
}
