// libzv_ivps's VPP one-shot calls from card processes of an emulated card of their own: crop,
// resize, conversion, several boxes and sizes in one job, aspect ratio, copies and coefficient
// levels, outputs against the test's reference; bad frames get the library's codes and leave no
// work queue behind; one work queue is kept between calls.
#include <fcntl.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "card_check.hpp"
#include "quil_dev.h"
#include "vpp_reference.hpp"
#include "zv_ivps_api.h"
#include "zv_sys_api.h"

#define EXPECT_CARD(...)                     \
    do {                                     \
        int card_rc_ = on_card(__VA_ARGS__); \
        EXPECT_EQ(card_rc_, 0);              \
    } while (0)

namespace {

using namespace vpp_ref;

constexpr int32_t k_illegal = static_cast<int32_t>(0x800D010Au);
constexpr int32_t k_null = static_cast<int32_t>(0x800D010Bu);

struct block {
    ZV_U64 phy = 0;
    uint8_t* vir = nullptr;
    uint32_t size = 0;
    ~block() {
        if (vir) ZV_SYS_MemFree(phy, vir);
    }
    bool alloc(uint32_t bytes, uint8_t fill = 0) {
        void* v = nullptr;
        if (ZV_SYS_MemAlloc(&phy, &v, bytes, 64, reinterpret_cast<const ZV_S8*>("vpp_1shot")) != 0 || !v) return false;
        vir = static_cast<uint8_t*>(v);
        size = bytes;
        std::memset(vir, fill, bytes);
        return true;
    }
};

s32 global(u16 f) {
    switch (f) {
    case NV12: return G_NV12;
    case NV21: return G_NV21;
    case RGB888: return G_RGB888;
    case BGR888: return G_BGR888;
    case ARGB8888: return G_ARGB8888;
    default: return G_RGB565;
    }
}
int bpp(u16 f) { return yuv(f) ? 1 : f == ARGB8888 ? 4 : f == RGB565 ? 2 : 3; }

// A frame record of w x h in format f at phys (chroma after the luma plane).
ZV_VIDEO_FRAME_T frame(u16 f, int w, int h, uint64_t phys) {
    ZV_VIDEO_FRAME_T v{};
    v.u32Width = w;
    v.u32Height = h;
    v.enImgFormat = static_cast<ZV_IMG_FORMAT_E>(global(f));
    v.u32PicStride[0] = v.u32PicStride[1] = w * bpp(f);
    v.u64PhyAddr[0] = phys;
    if (yuv(f)) v.u64PhyAddr[1] = phys + static_cast<uint64_t>(w) * h;
    return v;
}

void pattern(block& b, int w) {
    for (uint32_t k = 0; k < b.size; k++) b.vir[k] = uint8_t((k % w) * 3 + (k / w) * 5 + (k >> 9));
}

constexpr unsigned k_create = 0x1012, k_destroy = 0x1013, k_stop = 0x1015;
constexpr int k_nodes = 8;  // the VPP's user work queues

std::string node(int i) { return "/dev/ivps_vpp" + std::to_string(i); }

// The engine's free work queues, found by creating them all (on a handle of node 0 of this
// test's own) and destroyed again; -1 when a step fails. `free_mask` gets their bits.
int free_work_queues(unsigned* free_mask) {
    const int fd0 = quil_dev_open(node(0).c_str(), O_RDWR);
    if (fd0 < 0) return -1;
    unsigned mask = 0;
    int n = 0, rc = 0;
    while (n <= k_nodes && (rc = quil_dev_ioctl(fd0, k_create, nullptr)) >= 0) {
        mask |= 1u << rc;
        n++;
    }
    bool ok = n <= k_nodes;
    for (int i = 0; i < k_nodes; i++) {
        if (!(mask & 1u << i)) continue;
        const int fd = i == 0 ? fd0 : quil_dev_open(node(i).c_str(), O_RDWR);
        ok = ok && fd >= 0 && quil_dev_ioctl(fd, k_destroy, nullptr) == 0;
        if (fd >= 0 && fd != fd0) quil_dev_close(fd);
    }
    quil_dev_close(fd0);
    if (free_mask) *free_mask = mask;
    return ok ? n : -1;
}

class zv_vpp_oneshot : public zv::test::card_suite {
protected:
    static void SetUpTestSuite() { start_platform(options{}); }
    void SetUp() override {
        card_suite::SetUp();
        ASSERT_EQ(hw_control("vpp.reset"), "ok");
    }
};

// CropResize and Csc, one output each: formats, down and up, the source's crop, exact.
TEST_F(zv_vpp_oneshot, crop_resize_and_conversion_match_the_reference) {
    EXPECT_CARD([] {
        CARD_CHECK_EQ(ZV_SYS_Init(), 0);
        struct job {
            const char* name;
            bool csc;
            u16 fi;
            int wi, hi;
            int cx, cy, cw, ch;  // source crop (cw 0: none)
            u16 fo;
            int wo, ho;
        };
        const job jobs[] = {
            {"nv12 to rgb888 down", false, NV12, 96, 64, 0, 0, 0, 0, RGB888, 48, 32},
            {"nv12 up", false, NV12, 32, 16, 0, 0, 0, 0, NV12, 64, 48},
            {"bgr888 to nv21 one axis each way", false, BGR888, 64, 32, 0, 0, 0, 0, NV21, 32, 64},
            {"cropped nv12 to argb8888", false, NV12, 96, 64, 16, 8, 48, 32, ARGB8888, 32, 16},
            {"csc nv12 to rgb888", true, NV12, 64, 32, 0, 0, 0, 0, RGB888, 0, 0},
            {"csc of a crop rgb888 to nv12", true, RGB888, 64, 32, 8, 4, 32, 16, NV12, 0, 0},
        };
        for (const job& j : jobs) {
            std::fprintf(stderr, "job %s\n", j.name);
            const int wo = j.csc ? (j.cw ? j.cw : j.wi) : j.wo, ho = j.csc ? (j.cw ? j.ch : j.hi) : j.ho;
            const int si = j.wi * bpp(j.fi), so = wo * bpp(j.fo);
            block in, out;
            CARD_CHECK(in.alloc(plane_bytes(j.fi, si, j.hi)) && out.alloc(plane_bytes(j.fo, so, ho)));
            pattern(in, si);
            ZV_VIDEO_FRAME_T s = frame(j.fi, j.wi, j.hi, in.phy);
            s.u64PTS = 1234;
            s.u64SeqNum = 7;
            if (j.cw) {
                s.s16CropX = static_cast<ZV_S16>(j.cx);
                s.s16CropY = static_cast<ZV_S16>(j.cy);
                s.s16CropWidth = static_cast<ZV_S16>(j.cw);
                s.s16CropHeight = static_cast<ZV_S16>(j.ch);
            }
            ZV_VIDEO_FRAME_T d = frame(j.fo, wo, ho, out.phy);
            d.u32PicStride[0] = d.u32PicStride[1] = so;
            ZV_IVPS_ASPECT_RATIO_T ar{};
            CARD_CHECK_EQ(j.csc ? ZV_IVPS_CscVpp(&s, &d) : ZV_IVPS_CropResizeVpp(&s, &d, &ar), 0);
            CARD_CHECK_EQ(d.u32Width, static_cast<ZV_U32>(wo));
            CARD_CHECK_EQ(d.u32Height, static_cast<ZV_U32>(ho));
            CARD_CHECK_EQ(d.u64PhyAddr[0], out.phy);
            CARD_CHECK_EQ(d.u64PTS, 1234u);
            CARD_CHECK_EQ(d.u64SeqNum, 7u);
            auto want = reference(in.vir, j.fi, j.wi, j.hi, si, j.fo, wo, ho, so, j.cx, j.cy, j.cw, j.ch);
            CARD_CHECK_EQ(std::memcmp(out.vir, want.data(), want.size()), 0);
        }
        ZV_SYS_Deinit();
        return 0;
    });
}

// Several outputs of one job: boxes (V2), sizes (V3); aspect ratio auto and manual place the
// picture in the output and leave the rest as it was.
TEST_F(zv_vpp_oneshot, boxes_sizes_and_aspect_ratio_match_the_reference) {
    EXPECT_CARD([] {
        CARD_CHECK_EQ(ZV_SYS_Init(), 0);
        const int wi = 96, hi = 64;
        block in;
        CARD_CHECK(in.alloc(wi * hi * 3 / 2));
        pattern(in, wi);
        const ZV_VIDEO_FRAME_T s = frame(NV12, wi, hi, in.phy);
        // two boxes, two sizes and formats
        const ZV_IVPS_RECT_T boxes[2] = {{0, 0, 48, 32}, {32, 16, 64, 48}};
        const struct {
            u16 f;
            int w, h;
        } sizes[2][2] = {{{RGB888, 32, 16}, {NV12, 32, 24}}, {{RGB888, 48, 32}, {NV12, 96, 32}}};
        for (int v3 = 0; v3 < 2; v3++) {
            const auto& outs = sizes[v3];
            block o[2];
            ZV_VIDEO_FRAME_T d[2];
            ZV_VIDEO_FRAME_T* dp[2] = {&d[0], &d[1]};
            for (int k = 0; k < 2; k++) {
                CARD_CHECK(o[k].alloc(plane_bytes(outs[k].f, outs[k].w * bpp(outs[k].f), outs[k].h)));
                d[k] = frame(outs[k].f, outs[k].w, outs[k].h, o[k].phy);
            }
            CARD_CHECK_EQ(v3 ? ZV_IVPS_CropResizeV3Vpp(&s, dp, 2, nullptr) : ZV_IVPS_CropResizeV2Vpp(&s, boxes, 2, dp, nullptr),
                          0);
            for (int k = 0; k < 2; k++) {
                const ZV_IVPS_RECT_T b = v3 ? ZV_IVPS_RECT_T{0, 0, 0, 0} : boxes[k];
                auto want = reference(in.vir, NV12, wi, hi, wi, outs[k].f, outs[k].w, outs[k].h,
                                      outs[k].w * bpp(outs[k].f), b.nX, b.nY, b.nW, b.nH);
                if (std::memcmp(o[k].vir, want.data(), want.size()))
                    std::fprintf(stderr, "%s output %d differs\n", v3 ? "V3" : "V2", k);
                CARD_CHECK_EQ(std::memcmp(o[k].vir, want.data(), want.size()), 0);
            }
        }
        // aspect ratio, 96 x 64 into RGB888: auto centres a 48 x 32 picture in 48 x 48 at row 8;
        // manual fits it into the rectangle at its origin (here 48 x 32 at (8, 4) of 64 x 48)
        const struct {
            int mode, wo, ho, x0, y0, w, h;
        } aspects[] = {{ZV_IVPS_ASPECT_RATIO_AUTO, 48, 48, 0, 8, 48, 32},
                       {ZV_IVPS_ASPECT_RATIO_MANUAL, 64, 48, 8, 4, 48, 32}};
        for (const auto& a : aspects) {
            const int wo = a.wo, ho = a.ho, so = wo * 3;
            block out;
            CARD_CHECK(out.alloc(so * ho, 0xA5));
            ZV_VIDEO_FRAME_T d = frame(RGB888, wo, ho, out.phy);
            ZV_IVPS_ASPECT_RATIO_T ar{};
            ar.eMode = a.mode;
            if (a.mode == ZV_IVPS_ASPECT_RATIO_MANUAL)
                ar.tRect = ZV_IVPS_RECT_T{static_cast<ZV_S16>(a.x0), static_cast<ZV_S16>(a.y0),
                                          static_cast<ZV_U16>(a.w), static_cast<ZV_U16>(a.h)};
            CARD_CHECK_EQ(ZV_IVPS_CropResizeVpp(&s, &d, &ar), 0);
            auto pic = reference(in.vir, NV12, wi, hi, wi, RGB888, a.w, a.h, a.w * 3);
            for (int y = 0; y < ho; y++)
                for (int x = 0; x < so; x++) {
                    const bool inside = y >= a.y0 && y < a.y0 + a.h && x >= a.x0 * 3 && x < (a.x0 + a.w) * 3;
                    const int want = inside ? pic[(y - a.y0) * a.w * 3 + x - a.x0 * 3] : 0xA5;
                    if (out.vir[y * so + x] != want) std::fprintf(stderr, "mode %d at %d,%d\n", a.mode, x, y);
                    CARD_CHECK_EQ(out.vir[y * so + x], want);
                }
        }
        ZV_SYS_Deinit();
        return 0;
    });
}

// Mosaics drawn into the frame itself: several in one job, more than eight in two jobs, one
// across the border of two slices (its blocks restart at the border, as each slice draws its
// part); bad rectangles and block sizes are refused.
TEST_F(zv_vpp_oneshot, mosaics_are_drawn_into_the_frame) {
    EXPECT_CARD([] {
        CARD_CHECK_EQ(ZV_SYS_Init(), 0);
        struct rect {
            int x, y, w, h, code;
        };
        const struct {
            const char* name;
            int w, h;
            std::vector<rect> mosaics;
            std::vector<rect> drawn;  // the reference's rectangles (split at slice borders)
        } cases[] = {
            {"two in one job", 64, 32, {{4, 2, 24, 16, 2}, {40, 8, 20, 22, 1}}, {{4, 2, 24, 16, 2}, {40, 8, 20, 22, 1}}},
            {"nine in two jobs", 96, 16,
             {{0, 0, 8, 8, 0}, {10, 0, 8, 8, 1}, {20, 0, 8, 8, 2}, {30, 0, 8, 8, 0}, {40, 0, 8, 8, 1},
              {50, 0, 8, 8, 2}, {60, 0, 8, 8, 0}, {70, 0, 8, 8, 1}, {80, 2, 16, 14, 2}},
             {{0, 0, 8, 8, 0}, {10, 0, 8, 8, 1}, {20, 0, 8, 8, 2}, {30, 0, 8, 8, 0}, {40, 0, 8, 8, 1},
              {50, 0, 8, 8, 2}, {60, 0, 8, 8, 0}, {70, 0, 8, 8, 1}, {80, 2, 16, 14, 2}}},
            {"across the slice border of a 3840-wide frame", 3840, 16, {{1900, 2, 60, 12, 2}},
             {{1900, 2, 20, 12, 2}, {1920, 2, 40, 12, 2}}},
            {"past the frame's edge", 64, 32, {{48, 20, 32, 32, 3}}, {{48, 20, 32, 32, 3}}},
        };
        for (const auto& c : cases) {
            std::fprintf(stderr, "case %s\n", c.name);
            block f;
            CARD_CHECK(f.alloc(c.w * c.h * 3 / 2));
            pattern(f, c.w);
            std::vector<uint8_t> before(f.vir, f.vir + f.size);
            std::vector<ZV_IVPS_RGN_MOSAIC_T> m;
            for (const rect& r : c.mosaics)
                m.push_back({{static_cast<ZV_S16>(r.x), static_cast<ZV_S16>(r.y), static_cast<ZV_U16>(r.w),
                              static_cast<ZV_U16>(r.h)},
                             r.code});
            const ZV_VIDEO_FRAME_T v = frame(NV12, c.w, c.h, f.phy);
            CARD_CHECK_EQ(ZV_IVPS_DrawMosaicVpp(&v, m.data(), static_cast<uint32_t>(m.size())), 0);
            pic p = read_pic(before.data(), before.data() + c.w * c.h, NV12, c.w, c.h, c.w);
            for (const rect& r : c.drawn) mosaic(p, r.x, r.y, r.x + r.w, r.y + r.h, 2 << r.code, 2 << r.code);
            const auto want = write_pic(p, NV12, c.w);
            CARD_CHECK_EQ(std::memcmp(f.vir, want.data(), want.size()), 0);
        }
        block f;
        CARD_CHECK(f.alloc(64 * 32 * 3 / 2));
        const ZV_VIDEO_FRAME_T v = frame(NV12, 64, 32, f.phy);
        const ZV_IVPS_RGN_MOSAIC_T bad_size{{0, 0, 8, 8}, ZV_IVPS_MOSAIC_BLK_SIZE_BUTT};
        const ZV_IVPS_RGN_MOSAIC_T empty{{0, 0, 0, 8}, 0};
        const ZV_IVPS_RGN_MOSAIC_T left{{-2, 0, 8, 8}, 0};
        CARD_CHECK_EQ(ZV_IVPS_DrawMosaicVpp(&v, &bad_size, 1), k_illegal);
        CARD_CHECK_EQ(ZV_IVPS_DrawMosaicVpp(&v, &empty, 1), k_illegal);
        CARD_CHECK_EQ(ZV_IVPS_DrawMosaicVpp(&v, &left, 1), k_illegal);
        CARD_CHECK_EQ(ZV_IVPS_DrawMosaicVpp(&v, &left, 0), k_illegal);
        CARD_CHECK_EQ(ZV_IVPS_DrawMosaicVpp(&v, nullptr, 1), k_null);
        ZV_SYS_Deinit();
        return 0;
    });
}

// A copy in two jobs (full rows and the rest) moves every byte and nothing past the end; the
// coefficient level of a scale range is kept and read back; out-of-range levels are refused.
TEST_F(zv_vpp_oneshot, copies_and_coefficient_levels) {
    EXPECT_CARD([] {
        CARD_CHECK_EQ(ZV_SYS_Init(), 0);
        const uint32_t n = 4096 * 2 + 64;
        block src, dst;
        CARD_CHECK(src.alloc(n) && dst.alloc(n + 64, 0x5A));
        pattern(src, 4096);
        CARD_CHECK_EQ(ZV_IVPS_CmmCopyVpp(src.phy, dst.phy, n), 0);
        CARD_CHECK_EQ(std::memcmp(src.vir, dst.vir, n), 0);
        for (uint32_t k = n; k < n + 64; k++) CARD_CHECK_EQ(dst.vir[k], 0x5A);
        CARD_CHECK_EQ(ZV_IVPS_CmmCopyVpp(src.phy, dst.phy, 33), k_illegal);
        CARD_CHECK_EQ(ZV_IVPS_CmmCopyVpp(src.phy, dst.phy, 0), k_illegal);
        CARD_CHECK_EQ(ZV_IVPS_CmmCopyVpp(src.phy, 0x10, 64), k_illegal);  // not allocated memory
        CARD_CHECK_EQ(ZV_IVPS_CmmCopyVpp(src.phy, dst.phy, n + 4096), k_illegal);  // past the source's block

        ZV_IVPS_SCALE_RANGE_T range{ZV_IVPS_SCALE_RANGE_8, ZV_IVPS_SCALE_RANGE_8};
        ZV_IVPS_SCALE_COEF_LEVEL_T six{ZV_IVPS_COEF_LEVEL_6, ZV_IVPS_COEF_LEVEL_6, ZV_IVPS_COEF_LEVEL_6,
                                       ZV_IVPS_COEF_LEVEL_6};
        CARD_CHECK_EQ(ZV_IVPS_SetScaleCoefLevelVpp(&range, &six), 0);
        ZV_IVPS_SCALE_COEF_LEVEL_T back{};
        CARD_CHECK_EQ(ZV_IVPS_GetScaleCoefLevelVpp(&range, &back), 0);
        CARD_CHECK_EQ(back.eHorLuma, ZV_IVPS_COEF_LEVEL_6);
        CARD_CHECK_EQ(back.eVerChroma, ZV_IVPS_COEF_LEVEL_6);
        ZV_IVPS_SCALE_COEF_LEVEL_T seven = six;
        seven.eVerLuma = ZV_IVPS_COEF_LEVEL_BUTT;
        CARD_CHECK_EQ(ZV_IVPS_SetScaleCoefLevelVpp(&range, &seven), k_illegal);
        ZV_IVPS_SCALE_RANGE_T nine{ZV_IVPS_SCALE_RANGE_BUTT, ZV_IVPS_SCALE_RANGE_0};
        CARD_CHECK_EQ(ZV_IVPS_GetScaleCoefLevelVpp(&nine, &back), k_illegal);
        ZV_IVPS_SCALE_COEF_LEVEL_T zero{};
        CARD_CHECK_EQ(ZV_IVPS_SetScaleCoefLevelVpp(&range, &zero), 0);
        CARD_CHECK_EQ(ZV_IVPS_SetScaleCoefLevelVpp(nullptr, &zero), k_null);
        ZV_SYS_Deinit();
        return 0;
    });
}

// Bad frames and arguments get the library's codes before or at the driver; none leaves a work
// queue behind (eight would use up the engine's), so a good job runs after them all.
TEST_F(zv_vpp_oneshot, bad_frames_get_codes_and_leave_no_work_queue) {
    const long long passes = zv::test::stat_value(hw_control("vpp"), "passes");
    EXPECT_CARD([] {
        CARD_CHECK_EQ(ZV_SYS_Init(), 0);
        block in, out, small;
        CARD_CHECK(in.alloc(64 * 32 * 3 / 2) && out.alloc(64 * 32 * 3) && small.alloc(4096));
        pattern(in, 64);
        const ZV_VIDEO_FRAME_T s = frame(NV12, 64, 32, in.phy);
        const ZV_VIDEO_FRAME_T d = frame(RGB888, 32, 16, out.phy);
        struct bad {
            const char* name;
            void (*spoil)(ZV_VIDEO_FRAME_T& s, ZV_VIDEO_FRAME_T& d, uint64_t small);
            int32_t code;
        };
        const bad cases[] = {
            {"source outside allocated memory", [](auto& s, auto&, uint64_t) { s.u64PhyAddr[0] = 0x10, s.u64PhyAddr[1] = 0x810; },
             k_illegal},
            {"source planes past their block", [](auto& s, auto&, uint64_t b) { s.u64PhyAddr[0] = b + 2048, s.u64PhyAddr[1] = b + 4096; },
             k_illegal},
            {"destination past its block", [](auto&, auto& d, uint64_t b) { d.u64PhyAddr[0] = b + 3072; }, k_illegal},
            {"destination without address", [](auto&, auto& d, uint64_t) { d.u64PhyAddr[0] = 0; }, k_illegal},
            {"odd source width", [](auto& s, auto&, uint64_t) { s.u32Width = 63; }, k_illegal},
            {"zero source height", [](auto& s, auto&, uint64_t) { s.u32Height = 0; }, k_illegal},
            {"unaligned destination stride", [](auto&, auto& d, uint64_t) { d.u32PicStride[0] = 100; }, k_illegal},
            {"unknown destination format", [](auto&, auto& d, uint64_t) { d.enImgFormat = static_cast<ZV_IMG_FORMAT_E>(77); },
             k_illegal},
            {"compressed destination", [](auto&, auto& d, uint64_t) { d.stCompressInfo.enCompressMode = ZV_COMPRESS_MODE_LOSSY; },
             k_illegal},
            {"scale beyond 32 times", [](auto&, auto& d, uint64_t) { d.u32Width = 2048, d.u32PicStride[0] = 6144; }, k_illegal},
        };
        for (const bad& c : cases) {
            ZV_VIDEO_FRAME_T sc = s, dc = d;
            c.spoil(sc, dc, small.phy);
            ZV_IVPS_ASPECT_RATIO_T ar{};
            const int32_t rc = ZV_IVPS_CropResizeVpp(&sc, &dc, &ar);
            if (rc != c.code) std::fprintf(stderr, "case %s: %#x\n", c.name, static_cast<unsigned>(rc));
            CARD_CHECK_EQ(rc, c.code);
        }
        ZV_VIDEO_FRAME_T dc = d;
        ZV_VIDEO_FRAME_T* dp[1] = {&dc};
        const ZV_IVPS_RECT_T box{0, 0, 32, 16};
        CARD_CHECK_EQ(ZV_IVPS_CropResizeVpp(nullptr, &dc, nullptr), k_null);
        CARD_CHECK_EQ(ZV_IVPS_CscVpp(&s, nullptr), k_null);
        CARD_CHECK_EQ(ZV_IVPS_CropResizeV2Vpp(&s, &box, 0, dp, nullptr), k_illegal);
        CARD_CHECK_EQ(ZV_IVPS_CropResizeV3Vpp(&s, dp, 33, nullptr), k_illegal);
        ZV_IVPS_ASPECT_RATIO_T bad_mode{};
        bad_mode.eMode = ZV_IVPS_ASPECT_RATIO_BUTT;
        CARD_CHECK_EQ(ZV_IVPS_CropResizeVpp(&s, &dc, &bad_mode), k_illegal);
        ZV_IVPS_ASPECT_RATIO_T tiny{};
        tiny.eMode = ZV_IVPS_ASPECT_RATIO_MANUAL;
        tiny.tRect = ZV_IVPS_RECT_T{0, 0, 4, 4};  // below the engine's smallest width
        CARD_CHECK_EQ(ZV_IVPS_CropResizeVpp(&s, &dc, &tiny), k_illegal);
        // every work queue is free again: the good job runs
        CARD_CHECK_EQ(ZV_IVPS_CropResizeVpp(&s, &dc, nullptr), 0);
        auto want = reference(in.vir, NV12, 64, 32, 64, RGB888, 32, 16, 96);
        CARD_CHECK_EQ(std::memcmp(out.vir, want.data(), want.size()), 0);
        ZV_SYS_Deinit();
        return 0;
    });
    EXPECT_EQ(zv::test::stat_value(hw_control("vpp"), "passes"), passes + 1) << "only the good job ran";
}

// A pass the engine cannot compute reaches the caller: the call answers ZV_ERR_IVPS_RUN_ERROR,
// and the next call runs.
TEST_F(zv_vpp_oneshot, a_job_the_engine_cannot_compute_fails_the_call) {
    ASSERT_EQ(hw_control("vpp.fault_next", "1"), "ok");
    EXPECT_CARD([] {
        CARD_CHECK_EQ(ZV_SYS_Init(), 0);
        block in, out;
        CARD_CHECK(in.alloc(64 * 32 * 3 / 2) && out.alloc(64 * 32 * 3));
        pattern(in, 64);
        ZV_VIDEO_FRAME_T s = frame(NV12, 64, 32, in.phy), d = frame(RGB888, 64, 32, out.phy);
        d.u32PicStride[0] = d.u32PicStride[1] = 64 * 3;
        CARD_CHECK_EQ(ZV_IVPS_CscVpp(&s, &d), ZV_ERR_IVPS_RUN_ERROR);
        CARD_CHECK_EQ(ZV_IVPS_CscVpp(&s, &d), 0);
        auto want = reference(in.vir, NV12, 64, 32, 64, RGB888, 64, 32, 192);
        CARD_CHECK_EQ(std::memcmp(out.vir, want.data(), want.size()), 0);
        ZV_SYS_Deinit();
        return 0;
    });
}

// The library keeps the engine's first node open between calls: calls from several threads at
// once, each on a work queue of its own, all end with their own exact output and free their work
// queues (a next job still runs).
TEST_F(zv_vpp_oneshot, calls_from_several_threads_each_get_their_own_output) {
    EXPECT_CARD([] {
        CARD_CHECK_EQ(ZV_SYS_Init(), 0);
        constexpr int threads = 4, rounds = 6;
        std::atomic<int> bad{0};
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; t++) {
            pool.emplace_back([t, &bad] {
                block in, out;
                if (!in.alloc(64 * 32 * 3 / 2) || !out.alloc(64 * 32 * 3)) {
                    bad++;
                    return;
                }
                for (uint32_t k = 0; k < in.size; k++) in.vir[k] = uint8_t(k * (t + 3) + (k >> 6));
                const auto want = reference(in.vir, NV12, 64, 32, 64, RGB888, 64, 32, 192);
                for (int r = 0; r < rounds; r++) {
                    std::memset(out.vir, 0, out.size);
                    ZV_VIDEO_FRAME_T s = frame(NV12, 64, 32, in.phy), d = frame(RGB888, 64, 32, out.phy);
                    const int32_t rc = ZV_IVPS_CscVpp(&s, &d);
                    if (rc != 0 || std::memcmp(out.vir, want.data(), want.size()) != 0) {
                        std::fprintf(stderr, "thread %d round %d: %#x\n", t, r, static_cast<unsigned>(rc));
                        bad++;
                    }
                }
            });
        }
        for (auto& th : pool) th.join();
        CARD_CHECK_EQ(bad.load(), 0);
        block in, out;
        CARD_CHECK(in.alloc(64 * 32 * 3 / 2) && out.alloc(64 * 32 * 3));
        pattern(in, 64);
        ZV_VIDEO_FRAME_T s = frame(NV12, 64, 32, in.phy), d = frame(RGB888, 64, 32, out.phy);
        CARD_CHECK_EQ(ZV_IVPS_CscVpp(&s, &d), 0);
        const auto want = reference(in.vir, NV12, 64, 32, 64, RGB888, 64, 32, 192);
        CARD_CHECK_EQ(std::memcmp(out.vir, want.data(), want.size()), 0);
        ZV_SYS_Deinit();
        return 0;
    });
}

// A call leaves its started work queue for the next one: after calls one by one and from four
// threads at once the engine has all its work queues free but that one; a kept work queue
// destroyed behind the library's back is replaced by the next call, whose output is still exact.
TEST_F(zv_vpp_oneshot, one_work_queue_is_kept_between_calls_and_a_lost_one_is_replaced) {
    EXPECT_CARD([] {
        CARD_CHECK_EQ(ZV_SYS_Init(), 0);
        block in, out;
        CARD_CHECK(in.alloc(64 * 32 * 3 / 2) && out.alloc(64 * 32 * 3));
        pattern(in, 64);
        const auto want = reference(in.vir, NV12, 64, 32, 64, RGB888, 64, 32, 192);
        auto job = [&] {
            std::memset(out.vir, 0, out.size);
            ZV_VIDEO_FRAME_T s = frame(NV12, 64, 32, in.phy), d = frame(RGB888, 64, 32, out.phy);
            return ZV_IVPS_CscVpp(&s, &d) == 0 && std::memcmp(out.vir, want.data(), want.size()) == 0;
        };
        CARD_CHECK_EQ(free_work_queues(nullptr), k_nodes);
        for (int r = 0; r < 3; r++) {
            CARD_CHECK(job());
            CARD_CHECK_EQ(free_work_queues(nullptr), k_nodes - 1);
        }
        std::atomic<int> bad{0};
        std::vector<std::thread> pool;
        for (int t = 0; t < 4; t++)
            pool.emplace_back([&bad, t] {
                block i, o;
                if (!i.alloc(64 * 32 * 3 / 2) || !o.alloc(64 * 32 * 3)) {
                    bad++;
                    return;
                }
                for (int r = 0; r < 4; r++) {
                    ZV_VIDEO_FRAME_T s = frame(NV12, 64, 32, i.phy), d = frame(RGB888, 64, 32, o.phy);
                    if (ZV_IVPS_CscVpp(&s, &d) != 0) {
                        std::fprintf(stderr, "thread %d round %d failed\n", t, r);
                        bad++;
                    }
                }
            });
        for (auto& th : pool) th.join();
        CARD_CHECK_EQ(bad.load(), 0);
        unsigned free_mask = 0;
        CARD_CHECK_EQ(free_work_queues(&free_mask), k_nodes - 1);
        int kept = 0;
        while (free_mask & 1u << kept) kept++;
        // the kept work queue stopped and destroyed through a handle of its node
        const int fd = quil_dev_open(node(kept).c_str(), O_RDWR);
        CARD_CHECK(fd >= 0);
        CARD_CHECK_EQ(quil_dev_ioctl(fd, k_stop, nullptr), 0);
        CARD_CHECK_EQ(quil_dev_ioctl(fd, k_destroy, nullptr), 0);
        quil_dev_close(fd);
        CARD_CHECK_EQ(free_work_queues(nullptr), k_nodes);
        CARD_CHECK(job());
        CARD_CHECK_EQ(free_work_queues(nullptr), k_nodes - 1);
        ZV_SYS_Deinit();
        return 0;
    });
}

}  // namespace
