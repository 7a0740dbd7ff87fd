// quil_ivps_selftest mode "vpp": scale, convert, crop, draw and copy jobs on the VPP through
// libzv_ivps's one-shot calls, on pattern frames whose results are known exactly: constant
// pictures stay constant when scaled, greys keep their value from NV12 to RGB888, a crop without
// scaling is the cropped area, a mosaic of a fine checker is its mean, a copy is the bytes.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "zv_ivps_api.h"
#include "zv_sys_api.h"

namespace {

// Runs five image jobs through the one-shot VPP calls and compares the card memory they leave
// behind with values worked out on the host side. Every job allocates its own buffers, fills them
// through the virtual address, hands the physical address to the library inside a frame
// descriptor, and reads the result back through the virtual address. Failed checks add up in one
// counter, which run_vpp returns, so 0 means that the results matched. The system library has to
// be initialised before the first allocation.
int g_diffs = 0;

// The condition is evaluated once, so a library call can stand inside it. A failure is printed and
// counted but does not leave the job; code that can't go on has to return by itself, as the jobs
// do when memory is missing.
#define VCHECK(cond, ...)                                              \
    do {                                                               \
        if (!(cond)) {                                                 \
            std::fprintf(stderr, "FAIL %s:%d: ", __func__, __LINE__);  \
            std::fprintf(stderr, __VA_ARGS__);                         \
            std::fprintf(stderr, "\n");                                \
            ++g_diffs;                                                 \
        }                                                              \
    } while (0)

// Owns one allocation for the length of a scope. A failed allocation leaves vir null, which
// callers must test before use and which makes the destructor skip the free.
struct card_mem {
    ZV_U64 phy = 0;
    uint8_t* vir = nullptr;
    explicit card_mem(uint32_t bytes) {
        void* v = nullptr;
        if (ZV_SYS_MemAlloc(&phy, &v, bytes, 64, reinterpret_cast<const ZV_S8*>("ivps_selftest")) == 0)
            vir = static_cast<uint8_t*>(v);
    }
    ~card_mem() {
        if (vir) ZV_SYS_MemFree(phy, vir);
    }
};

ZV_VIDEO_FRAME_T frame(int32_t fmt, uint32_t w, uint32_t h, uint32_t stride, uint64_t phy) {
    ZV_VIDEO_FRAME_T f{};
    f.u32Width = w;
    f.u32Height = h;
    f.enImgFormat = static_cast<ZV_IMG_FORMAT_E>(fmt);
    f.u32PicStride[0] = f.u32PicStride[1] = stride;
    f.u64PhyAddr[0] = phy;
    // NV12 has its interleaved chroma plane directly after the luma rows: 128x64 with stride 128
    // puts it 8192 bytes in. RGB888 has one plane, so its second address stays 0.
    if (fmt == 3) f.u64PhyAddr[1] = phy + static_cast<uint64_t>(stride) * h;
    return f;
}

constexpr int32_t NV12 = 3, RGB888 = 161;

// A flat picture scaled down and up stays flat.
void scale() {
    // Half size, then enlarging by different factors (2.5 across, 3 down), then shrinking by
    // different factors (3/4 across, 1/4 down).
    const struct {
        uint32_t wi, hi, wo, ho;
    } sizes[] = {{128, 64, 64, 32}, {64, 32, 160, 96}, {128, 64, 96, 16}};
    for (const auto& s : sizes) {
        card_mem in(s.wi * s.hi * 3 / 2), out(s.wo * s.ho * 3 / 2);
        if (!in.vir || !out.vir) {
            VCHECK(false, "card memory");
            return;
        }
        std::memset(in.vir, 100, s.wi * s.hi);
        std::memset(in.vir + s.wi * s.hi, 128, s.wi * s.hi / 2);
        ZV_VIDEO_FRAME_T src = frame(NV12, s.wi, s.hi, s.wi, in.phy), dst = frame(NV12, s.wo, s.ho, s.wo, out.phy);
        VCHECK(ZV_IVPS_CropResizeVpp(&src, &dst, nullptr) == 0, "scale %ux%u to %ux%u", s.wi, s.hi, s.wo, s.ho);
        int bad = 0;
        // The stride equals the width, so the planes are contiguous and one index covers both: for
        // 64x32, bytes 0 to 2047 are luma 100 and 2048 to 3071 are chroma 128.
        for (uint32_t k = 0; k < s.wo * s.ho * 3 / 2; k++) bad += out.vir[k] != (k < s.wo * s.ho ? 100 : 128);
        VCHECK(bad == 0, "scale %ux%u to %ux%u: %d samples off", s.wi, s.hi, s.wo, s.ho, bad);
    }
}

// Greys keep their value from NV12 to RGB888.
void convert() {
    const uint32_t w = 64, h = 32;
    card_mem in(w * h * 3 / 2), out(w * h * 3);
    if (!in.vir || !out.vir) {
        VCHECK(false, "card memory");
        return;
    }
    // The largest value is 63 * 4 + 2 = 254, so nothing wraps. With neutral chroma 128, the pixel
    // at x 10, y 2 has luma 42 and must come out as 42, 42, 42; the check leaves no room for range
    // expansion or rounding.
    for (uint32_t y = 0; y < h; y++)
        for (uint32_t x = 0; x < w; x++) in.vir[y * w + x] = static_cast<uint8_t>(x * 4 + y % 3);
    std::memset(in.vir + w * h, 128, w * h / 2);
    ZV_VIDEO_FRAME_T src = frame(NV12, w, h, w, in.phy), dst = frame(RGB888, w, h, w * 3, out.phy);
    VCHECK(ZV_IVPS_CscVpp(&src, &dst) == 0, "convert");
    int bad = 0;
    for (uint32_t k = 0; k < w * h; k++)
        for (int c = 0; c < 3; c++) bad += out.vir[3 * k + c] != in.vir[k];
    VCHECK(bad == 0, "convert: %d samples off", bad);
}

// A crop without scaling is the cropped area.
void crop() {
    const uint32_t w = 64, h = 32, cx = 16, cy = 8, cw = 32, ch = 16;
    card_mem in(w * h * 3 / 2), out(cw * ch * 3 / 2);
    if (!in.vir || !out.vir) {
        VCHECK(false, "card memory");
        return;
    }
    // A step right adds 7 and a step down adds 193 modulo 256, so a crop that is off by one row or
    // column gives different bytes.
    for (uint32_t k = 0; k < w * h * 3 / 2; k++) in.vir[k] = static_cast<uint8_t>(k * 7 + (k >> 6));
    ZV_VIDEO_FRAME_T src = frame(NV12, w, h, w, in.phy), dst = frame(NV12, cw, ch, cw, out.phy);
    src.s16CropX = cx;
    src.s16CropY = cy;
    src.s16CropWidth = cw;
    src.s16CropHeight = ch;
    VCHECK(ZV_IVPS_CropResizeVpp(&src, &dst, nullptr) == 0, "crop");
    int bad = 0;
    for (uint32_t y = 0; y < ch; y++)
        for (uint32_t x = 0; x < cw; x++) bad += out.vir[y * cw + x] != in.vir[(cy + y) * w + cx + x];
    // Chroma has half the rows but the same bytes per row, so the row offset is halved and the
    // column offset is not: the crop's first chroma byte is 2048 + 4 * 64 + 16 = 2320. The even
    // crop origin keeps the Cb and Cr pairs whole.
    for (uint32_t y = 0; y < ch / 2; y++)
        for (uint32_t x = 0; x < cw; x++) bad += out.vir[cw * ch + y * cw + x] != in.vir[w * h + (cy / 2 + y) * w + cx + x];
    VCHECK(bad == 0, "crop: %d samples off", bad);
}

// A mosaic of a one-pixel checker of 40 and 80 is 60 in its blocks, the checker elsewhere.
void draw() {
    const uint32_t w = 64, h = 32;
    card_mem f(w * h * 3 / 2);
    if (!f.vir) {
        VCHECK(false, "card memory");
        return;
    }
    for (uint32_t y = 0; y < h; y++)
        for (uint32_t x = 0; x < w; x++) f.vir[y * w + x] = (x + y) % 2 ? 80 : 40;
    std::memset(f.vir + w * h, 128, w * h / 2);
    // The 32x16 area starts on a multiple of 8 and holds eight whole blocks. Each has 32 samples
    // of 40 and 32 of 80, mean 60. The call draws into the frame itself, so there is no output
    // buffer.
    const ZV_IVPS_RGN_MOSAIC_T m{{8, 8, 32, 16}, ZV_IVPS_MOSAIC_BLK_SIZE_8};
    ZV_VIDEO_FRAME_T v = frame(NV12, w, h, w, f.phy);
    VCHECK(ZV_IVPS_DrawMosaicVpp(&v, &m, 1) == 0, "draw");
    int bad = 0;
    for (uint32_t y = 0; y < h; y++)
        for (uint32_t x = 0; x < w; x++) {
            const bool in = x >= 8 && x < 40 && y >= 8 && y < 24;
            bad += f.vir[y * w + x] != (in ? 60 : (x + y) % 2 ? 80 : 40);
        }
    VCHECK(bad == 0, "draw: %d samples off", bad);
}

// A copy is the bytes.
void copy() {
    // 12384 bytes, which is not a multiple of 4096, so the copy also has a short tail.
    const uint32_t n = 3 * 4096 + 96;
    card_mem a(n), b(n);
    if (!a.vir || !b.vir) {
        VCHECK(false, "card memory");
        return;
    }
    for (uint32_t k = 0; k < n; k++) a.vir[k] = static_cast<uint8_t>(k * 13 + (k >> 10));
    // Clears the target, so that a call which reports success without copying is noticed.
    std::memset(b.vir, 0, n);
    VCHECK(ZV_IVPS_CmmCopyVpp(a.phy, b.phy, n) == 0, "copy");
    VCHECK(std::memcmp(a.vir, b.vir, n) == 0, "copy: bytes differ");
}

}  // namespace

int run_vpp() {
    if (ZV_SYS_Init() != 0) {
        std::fprintf(stderr, "FAIL: system library\n");
        return 1;
    }
    // The jobs free their buffers on return, so no card memory is held when the library is shut
    // down. A failed job does not keep the later ones from running.
    scale();
    convert();
    crop();
    draw();
    copy();
    ZV_SYS_Deinit();
    return g_diffs;
}
