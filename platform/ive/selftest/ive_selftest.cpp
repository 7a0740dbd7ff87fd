// quil_ive_selftest: a card program that runs every vision operator through libzv_ive on pattern
// images in card memory and compares each output with the reference; exit 0 when all match,
// 1 on the first difference, 2 when the card cannot be used.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ive_reference.hpp"
#include "zv_ive_api.h"
#include "zv_ive_ioctl.h"
#include "zv_sys_api.h"

namespace {

// Card memory, freed with the object.
struct block {
    // Both addresses name the same memory: phy goes into the operator's records, vir is what the
    // CPU reads and writes. A null vir marks a failed allocation, and size then stays 0.
    ZV_U64 phy = 0;
    uint8_t* vir = nullptr;
    uint32_t size = 0;
    // A failed allocation does not throw, so whoever creates a block has to test vir before using
    // it. The memory starts zeroed.
    explicit block(uint32_t bytes) {
        void* v = nullptr;
        if (ZV_SYS_MemAlloc(&phy, &v, bytes, 64, reinterpret_cast<const ZV_S8*>("ive_selftest")) == 0 && v) {
            vir = static_cast<uint8_t*>(v);
            size = bytes;
            std::memset(vir, 0, bytes);
        }
    }
    ~block() {
        if (vir) ZV_SYS_MemFree(phy, vir);
    }
    // A copy would hold the same addresses, and the second destructor would free them again.
    block(const block&) = delete;
    block& operator=(const block&) = delete;
};

// A one-plane picture in its own block, described twice: im is the record handed to the library,
// p() the view the CPU compares through. The stride in im counts pixels, while pitch counts bytes.
struct image {
    std::unique_ptr<block> mem;
    ZV_IVE_IMAGE_T im{};
    size_t pitch = 0;
    image(int w, int h, int bpp) {
        // Rows are rounded up to 16 bytes: a width of 50 at 1 byte gives (50 + 15) & ~15 = 64. The
        // 48-pixel rows used below are multiples of 16 at every pixel size, so they carry no
        // padding.
        pitch = (static_cast<size_t>(w) * bpp + 15) & ~size_t(15);
        mem = std::make_unique<block>(static_cast<uint32_t>(pitch * h));
        im.au64PhyAddr[0] = mem->phy;
        im.au64VirAddr[0] = reinterpret_cast<uintptr_t>(mem->vir);
        im.au32Stride[0] = static_cast<ZV_U32>(pitch / bpp);
        im.u32Width = static_cast<ZV_U32>(w);
        im.u32Height = static_cast<ZV_U32>(h);
    }
    bool ok() const { return mem->vir != nullptr; }
    // T must be as wide as the bpp given to the constructor. The view owns nothing and writes
    // through to card memory, so the image has to outlive it.
    template <typename T>
    ive_ref::plane<T> p() const {
        return {mem->vir, pitch, static_cast<int>(im.u32Width), static_cast<int>(im.u32Height)};
    }
};

constexpr int W = 48, H = 32;

int g_failures = 0;
// The default position (-1, -1) stands for a result that has no pixel, such as a histogram or a
// failed query.
bool check(bool ok, const char* op, int x = -1, int y = -1) {
    if (!ok) {
        std::fprintf(stderr, "quil_ive_selftest: %s differs at (%d, %d)\n", op, x, y);
        ++g_failures;
    }
    return ok;
}

// Runs one call and waits for its task.
bool run(const char* op, ZV_S32 rc, const ZV_IVE_HANDLE& h) {  // h: read once the call has run
    if (rc != 0) {
        std::fprintf(stderr, "quil_ive_selftest: %s failed: %#x\n", op, static_cast<unsigned>(rc));
        ++g_failures;
        return false;
    }
    ZV_BOOL fin = ZV_FALSE;
    // Only a query timeout is tried again, at most 300 times. Success and any other error both
    // leave the loop at once.
    for (int i = 0; i < 300; ++i) {
        // h is a reference because argument evaluation order is unspecified: a copy could be taken
        // before the operator call in the same argument list had written the handle.
        rc = ZV_IVE_Query(h, &fin, ZV_TRUE);
        if (rc != static_cast<ZV_S32>(ZV_ERR_IVE_QUERY_TIMEOUT)) break;
    }
    return check(rc == 0 && fin, op);
}

// Calls want(x, y) for each pixel in row order and returns at the first mismatch, so one
// comparison adds at most one to g_failures.
template <typename T, typename F>
void compare(const char* op, const image& out, F want) {
    auto p = out.p<T>();
    for (int y = 0; y < p.h; ++y)
        for (int x = 0; x < p.w; ++x)
            if (!check(p.at(x, y) == static_cast<T>(want(x, y)), op, x, y)) return;
}

}  // namespace

int main() {
    if (ZV_SYS_Init() != 0 || ZV_IVE_Init() != 0) {
        std::fprintf(stderr, "quil_ive_selftest: the card's system or vision device cannot be opened\n");
        return 2;
    }
    image a(W, H, 1), b(W, H, 1), o8(W, H, 1), o16(W, H, 2), g1(W, H, 2), g2(W, H, 2), o32(W, H, 4), o64(W, H, 8);
    // 48 * 32 * 64 + 4096 = 102400 bytes, shared in turn by the labelling, both histogram
    // operators and the background models. Each result has to be checked before the next user
    // overwrites it.
    block mem(W * H * 64 + 4096);
    if (!a.ok() || !b.ok() || !o8.ok() || !o16.ok() || !g1.ok() || !g2.ok() || !o32.ok() || !o64.ok() || !mem.vir) {
        std::fprintf(stderr, "quil_ive_selftest: no card memory\n");
        return 2;
    }
    // pa and pb stay the reference inputs for the whole run, so no operator below may write to a
    // or b. The outputs o8 and o16 are reused, which is why each comparison directly follows its
    // run.
    auto pa = a.p<uint8_t>(), pb = b.p<uint8_t>();
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            pa.at(x, y) = ive_ref::pattern(11, x, y);
            pb.at(x, y) = ive_ref::pattern(12, x, y);
            // The gradients cover both signs and fit 16 bits: g1 runs from -24 * 211 = -5064 to 23
            // * 211 = 4853, g2 from 16 * 307 = 4912 down to -15 * 307 = -4605.
            g1.p<int16_t>().at(x, y) = static_cast<int16_t>((x - W / 2) * 211);
            g2.p<int16_t>().at(x, y) = static_cast<int16_t>((H / 2 - y) * 307);
        }
    ZV_IVE_HANDLE h = 0;
    ZV_IVE_MEM_INFO_T mi{mem.phy, reinterpret_cast<uintptr_t>(mem.vir), mem.size};

    ZV_IVE_DATA_T ds{a.im.au64PhyAddr[0], a.im.au64VirAddr[0], a.im.au32Stride[0], W, H, 0};
    ZV_IVE_DATA_T dd{o8.im.au64PhyAddr[0], o8.im.au64VirAddr[0], o8.im.au32Stride[0], W, H, 0};
    ZV_IVE_DMA_CTRL_T dma{};
    if (run("DMA", ZV_IVE_DMA(&h, &ds, &dd, &dma, ZV_TRUE), h)) compare<uint8_t>("DMA", o8, [&](int x, int y) { return pa.at(x, y); });
    ZV_IVE_ADD_CTRL_T add{64, 64};
    if (run("Add", ZV_IVE_Add(&h, &a.im, &b.im, &o8.im, &add, ZV_FALSE), h))
        compare<uint8_t>("Add", o8, [&](int x, int y) { return ive_ref::add(pa.at(x, y), pb.at(x, y), 64, 64); });
    ZV_IVE_SUB_CTRL_T sub{ZV_IVE_SUB_MODE_ABS};
    if (run("Sub", ZV_IVE_Sub(&h, &a.im, &b.im, &o8.im, &sub, ZV_FALSE), h))
        compare<uint8_t>("Sub", o8, [&](int x, int y) { return ive_ref::sub(pa.at(x, y), pb.at(x, y), false); });
    if (run("And", ZV_IVE_And(&h, &a.im, &b.im, &o8.im, ZV_TRUE), h))
        compare<uint8_t>("And", o8, [&](int x, int y) { return pa.at(x, y) & pb.at(x, y); });
    if (run("Or", ZV_IVE_Or(&h, &a.im, &b.im, &o8.im, ZV_TRUE), h))
        compare<uint8_t>("Or", o8, [&](int x, int y) { return pa.at(x, y) | pb.at(x, y); });
    if (run("Xor", ZV_IVE_Xor(&h, &a.im, &b.im, &o8.im, ZV_TRUE), h))
        compare<uint8_t>("Xor", o8, [&](int x, int y) { return pa.at(x, y) ^ pb.at(x, y); });
    ZV_IVE_MSE_CTRL_T mse{32768};
    if (run("Mse", ZV_IVE_Mse(&h, &a.im, &b.im, &o16.im, &mse, ZV_FALSE), h))
        compare<uint16_t>("Mse", o16, [&](int x, int y) { return ive_ref::mse(pa.at(x, y), pb.at(x, y), 32768); });
    // hysteresis: candidates a, magnitude g1 taken as unsigned
    ZV_IVE_HYS_EDGE_CTRL_T hys{500, 2000};
    if (run("CannyHysEdge", ZV_IVE_CannyHysEdge(&h, &a.im, &g1.im, &o8.im, &hys, ZV_FALSE), h)) {
        // Reading g1 as unsigned turns its negative left half into large magnitudes: column 0
        // holds -5064 and reads as 60472, far above the upper threshold of 2000.
        auto want = ive_ref::hysteresis(pa, g1.p<uint16_t>(), 500, 2000);
        compare<uint8_t>("CannyHysEdge", o8, [&](int x, int y) { return want[y * W + x]; });
    }
    ZV_IVE_CANNY_EDGE_CTRL_T canny{40};
    if (run("CannyEdge", ZV_IVE_CannyEdge(&h, &a.im, &o8.im, &canny, ZV_FALSE), h)) {
        auto want = ive_ref::canny(pa, 40);
        compare<uint8_t>("CannyEdge", o8, [&](int x, int y) { return want[y * W + x]; });
    }
    ZV_IVE_CCL_CTRL_T ccl{ZV_IVE_CCL_MODE_8C};
    image bin(W, H, 1);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) bin.p<uint8_t>().at(x, y) = pa.at(x, y) > 160 ? 255 : 0;
    if (run("CCL", ZV_IVE_CCL(&h, &bin.im, &o32.im, &mi, &ccl, ZV_FALSE), h)) {
        auto want = ive_ref::labels(bin.p<uint8_t>(), true, nullptr);
        compare<uint32_t>("CCL", o32, [&](int x, int y) { return want[y * W + x]; });
    }
    ZV_IVE_ERODE_CTRL_T er{};
    ZV_IVE_DILATE_CTRL_T di{};
    // Odd indices are set, which makes a checkerboard of the 5 x 5 mask with its centre, index 12,
    // off.
    for (int t = 0; t < 25; ++t) er.au8Mask[t] = di.au8Mask[t] = (t % 2) ? 255 : 0;
    if (run("Erode", ZV_IVE_Erode(&h, &a.im, &o8.im, &er, ZV_FALSE), h))
        compare<uint8_t>("Erode", o8, [&](int x, int y) { return ive_ref::morph(pa, er.au8Mask, x, y, false); });
    if (run("Dilate", ZV_IVE_Dilate(&h, &a.im, &o8.im, &di, ZV_FALSE), h))
        compare<uint8_t>("Dilate", o8, [&](int x, int y) { return ive_ref::morph(pa, di.au8Mask, x, y, true); });
    ZV_IVE_FILTER_CTRL_T flt{};
    // In S6Q10 the centre weighs 2048 / 1024 = 2.0 and the other 24 taps -40 / 1024 each. The sum
    // is 2048 - 960 = 1088, a gain of 1.0625.
    for (int t = 0; t < 25; ++t) flt.as6q10Mask[t] = (t == 12) ? 2048 : -40;
    if (run("Filter", ZV_IVE_Filter(&h, &a.im, &o8.im, &flt, ZV_FALSE), h))
        compare<uint8_t>("Filter", o8, [&](int x, int y) { return ive_ref::filter(pa, flt.as6q10Mask, x, y); });
    if (run("Hist", ZV_IVE_Hist(&h, &a.im, &mi, ZV_FALSE), h)) {
        uint32_t want[256];
        ive_ref::hist(pa, want);
        check(std::memcmp(mem.vir, want, sizeof(want)) == 0, "Hist");
    }
    // The factor is 255 / 1536 with 20 fraction bits, here 174080, so a cumulative count of all
    // 1536 pixels scales to exactly 255.
    ZV_IVE_EQUALIZE_HIST_CTRL_T eq{static_cast<ZV_U32>((255ull << 20) / (W * H))};
    if (run("EqualizeHist", ZV_IVE_EqualizeHist(&h, &a.im, &mi, &eq, ZV_FALSE), h)) {
        uint8_t want[256];
        ive_ref::equalise(pa, eq.u0q20HistEqualCoef, want);
        check(std::memcmp(mem.vir, want, sizeof(want)) == 0, "EqualizeHist");
    }
    ZV_IVE_INTEG_CTRL_T ic{ZV_IVE_INTEG_OUT_CTRL_COMBINE};
    if (run("Integ", ZV_IVE_Integ(&h, &a.im, &o64.im, &ic, ZV_FALSE), h))
        compare<uint64_t>("Integ", o64, [&](int x, int y) {
            uint64_t s, q;
            ive_ref::integ(pa, x, y, s, q);
            // The combined word holds s in its low 28 bits and q from bit 28 upwards.
            return (s & 0xFFFFFFFull) | (q << 28);
        });
    if (run("MagAndAng", ZV_IVE_MagAndAng(&h, &g1.im, &g2.im, &o16.im, &o8.im, ZV_FALSE), h)) {
        auto p1 = g1.p<int16_t>(), p2 = g2.p<int16_t>();
        compare<uint16_t>("MagAndAng", o16, [&](int x, int y) { return ive_ref::magnitude(p1.at(x, y), p2.at(x, y)); });
        compare<uint8_t>("MagAndAng", o8, [&](int x, int y) { return ive_ref::angle(p1.at(x, y), p2.at(x, y)); });
    }
    ZV_IVE_SOBEL_CTRL_T sob{};
    // Each row of the mask is -1024, -512, 0, 512, 1024, or -1.0 to 1.0 in S6Q10. The taps sum to
    // zero, so a flat area gives no response.
    for (int t = 0; t < 25; ++t) sob.as6q10Mask[t] = (t % 5 - 2) * 512;
    if (run("Sobel", ZV_IVE_Sobel(&h, &a.im, &o16.im, &sob, ZV_FALSE), h))
        compare<int16_t>("Sobel", o16, [&](int x, int y) { return ive_ref::sobel(pa, sob.as6q10Mask, x, y); });
    // background models: a still scene learnt, nothing foreground
    image fg(W, H, 1), bg(W, H, 1);
    std::memset(mem.vir, 0, mem.size);
    ZV_IVE_GMM_CTRL_T gmm{16 * 64, 16 * 4, 50, 4, 102, 40, 20};
    ZV_IVE_GMM2_CTRL_T gmm2{16 * 64, 16 * 4, 16 * 400, 4, 102, 40, 40, 0, 20};
    for (int two = 0; two < 2; ++two) {
        // The model lives in mem between frames. Clearing it keeps GMM2 from starting on what GMM
        // has learnt.
        std::memset(mem.vir, 0, mem.size);
        const char* op = two ? "GMM2" : "GMM";
        bool ok = true;
        // The same picture is fed ten times, and a failed frame ends the sequence. The outputs of
        // the last frame are compared only when all ten ran.
        for (int frame = 0; frame < 10 && ok; ++frame)
            ok = run(op, two ? ZV_IVE_GMM2(&h, &a.im, &fg.im, &bg.im, &mi, &gmm2, ZV_FALSE)
                             : ZV_IVE_GMM(&h, &a.im, &fg.im, &bg.im, &mi, &gmm, ZV_FALSE),
                     h);
        if (ok) {
            compare<uint8_t>(op, fg, [](int, int) { return 0; });
            compare<uint8_t>(op, bg, [&](int x, int y) { return pa.at(x, y); });
        }
    }
    ZV_IVE_THRESH_CTRL_T thr{ZV_IVE_THRESH_MODE_MIN_MID_MAX, 80, 170, 0, 127, 255};
    // The literal 3 is the reference's number for the MIN_MID_MAX mode set above; the two have to
    // change together, as do the thresholds and output values.
    if (run("Thresh", ZV_IVE_Thresh(&h, &a.im, &o8.im, &thr, ZV_FALSE), h))
        compare<uint8_t>("Thresh", o8, [&](int x, int y) { return ive_ref::thresh(pa.at(x, y), 3, 80, 170, 0, 127, 255); });
    ZV_IVE_16BIT_TO_8BIT_CTRL_T c16{ZV_IVE_16BIT_TO_8BIT_MODE_S16_TO_U8_ABS, 300, 0};
    if (run("16BitTo8Bit", ZV_IVE_16BitTo8Bit(&h, &g1.im, &o8.im, &c16, ZV_FALSE), h)) {
        auto p1 = g1.p<uint16_t>();
        compare<uint8_t>("16BitTo8Bit", o8, [&](int x, int y) { return ive_ref::to8(p1.at(x, y), 1, 300, 0); });
    }
    ZV_IVE_Exit();
    ZV_SYS_Deinit();
    if (g_failures) {
        std::fprintf(stderr, "quil_ive_selftest: %d difference(s)\n", g_failures);
        return 1;
    }
    // The count is a literal, so adding or removing an operator above means changing it here too.
    std::printf("quil_ive_selftest: 22 operators match\n");
    return 0;
}
