// libzv_ivps of the emulated card: the one-shot crop-resize and colour conversion worked on the
// CPU over card memory mapped through "/dev/mem", for callers whose engine is none of the image
// engines. The rules are written in zv_ivps_api.h; the scaler is ivps_area.hpp's, the colours
// ivps_colour.hpp's.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "ivps_area.hpp"
#include "ivps_card_map.hpp"
#include "ivps_colour.hpp"
#include "zv_ivps_api.h"

namespace {

constexpr int32_t k_illegal = ZV_ERR_IVPS_CODE(0x0A);

void log_error(const char* func, const char* what, long v) {
    std::fprintf(stderr, "[IVPS][E] %s: %s (%ld)\n", func, what, v);
}

enum class kind { grey, nv, rgb };

// A format these calls take: its kind and whether its samples are in the other order (NV21's V
// first, BGR888's blue first).
struct layout {
    kind k = kind::grey;
    bool swap = false;
    unsigned bpp() const { return k == kind::rgb ? 3 : 1; }
};

bool layout_of(int32_t fmt, layout* l) {
    switch (fmt) {
    case ZV_FORMAT_YUV400: *l = {kind::grey, false}; return true;
    case ZV_FORMAT_YUV420_SEMIPLANAR: *l = {kind::nv, false}; return true;
    case ZV_FORMAT_YUV420_SEMIPLANAR_VU: *l = {kind::nv, true}; return true;
    case ZV_FORMAT_RGB888: *l = {kind::rgb, false}; return true;
    case ZV_FORMAT_BGR888: *l = {kind::rgb, true}; return true;
    default: return false;
    }
}

int32_t format_of(const ZV_VIDEO_FRAME_T& f) {
    int32_t fmt = 0;  // the field's bits: a caller may hold any value there
    std::memcpy(&fmt, &f.enImgFormat, sizeof fmt);
    return fmt;
}

struct rect {
    uint32_t x = 0, y = 0, w = 0, h = 0;
};

// A rectangle of a frame mapped for the CPU: its first plane and, for NV12 and NV21, its chroma.
class mapped {
public:
    int32_t map(const ZV_VIDEO_FRAME_T& f, const layout& l, const rect& r, const char* func) {
        m_layout = l;
        const uint32_t stride = f.u32PicStride[0];
        if (stride < uint64_t(f.u32Width) * l.bpp() || f.u64PhyAddr[0] == 0 || (l.k == kind::nv && ((r.x | r.y) & 1))) {
            log_error(func, "frame stride or address out of range, or a chroma box at an odd corner", stride);
            return k_illegal;
        }
        m_stride[0] = stride;
        const uint64_t first = f.u64PhyAddr[0] + uint64_t(r.y) * stride + uint64_t(r.x) * l.bpp();
        m_map[0] = std::make_unique<zv_ivps::card_map>(first, uint64_t(stride) * (r.h - 1) + uint64_t(r.w) * l.bpp());
        if (l.k == kind::nv) {
            // the chroma where the frame says, else right after the luma
            const uint64_t after = f.u64PhyAddr[0] + uint64_t(stride) * f.u32Height;
            const uint64_t chroma = f.u64PhyAddr[1] ? f.u64PhyAddr[1] : after;
            m_stride[1] = f.u32PicStride[1] ? f.u32PicStride[1] : stride;
            if (m_stride[1] < f.u32Width + (f.u32Width & 1)) {
                log_error(func, "chroma stride below the width", m_stride[1]);
                return k_illegal;
            }
            m_map[1] = std::make_unique<zv_ivps::card_map>(chroma + uint64_t(r.y / 2) * m_stride[1] + r.x,
                                                           uint64_t(m_stride[1]) * ((r.h + 1) / 2 - 1) +
                                                               uint64_t((r.w + 1) / 2) * 2);
        }
        for (int p = 0; p < (l.k == kind::nv ? 2 : 1); p++)
            if (!m_map[p]->at()) {
                log_error(func, p ? "chroma not in card memory" : "picture not in card memory", p);
                return k_illegal;
            }
        return 0;
    }
    uint8_t* row(int plane, uint32_t y) const { return m_map[plane]->at() + size_t(y) * m_stride[plane]; }
    const uint8_t* plane(int p) const { return m_map[p]->at(); }
    uint32_t stride(int p) const { return m_stride[p]; }
    const layout& lay() const { return m_layout; }

private:
    layout m_layout;
    std::unique_ptr<zv_ivps::card_map> m_map[2];
    uint32_t m_stride[2] = {0, 0};
};

// The source's window: its crop when both sizes are positive (cut to the frame), else all of it.
rect window_of(const ZV_VIDEO_FRAME_T& f) {
    rect r{0, 0, f.u32Width, f.u32Height};
    const uint32_t cx = static_cast<uint16_t>(f.s16CropX), cy = static_cast<uint16_t>(f.s16CropY);
    if (f.s16CropWidth > 0 && f.s16CropHeight > 0 && cx < f.u32Width && cy < f.u32Height)
        r = {cx, cy, std::min<uint32_t>(f.s16CropWidth, f.u32Width - cx),
             std::min<uint32_t>(f.s16CropHeight, f.u32Height - cy)};
    return r;
}

uint32_t even_down(uint32_t v) { return v & ~1u; }
uint32_t even_up(uint32_t v) { return (v + 1) & ~1u; }

// Where the picture of a sw x sh window goes in a bw x bh destination: all of it (stretch), or
// fitted keeping its proportions into the destination (auto) or the manual rectangle.
int32_t target_of(uint32_t sw, uint32_t sh, uint32_t bw, uint32_t bh, const ZV_IVPS_ASPECT_RATIO_T* ar, rect* out,
                  const char* func) {
    *out = {0, 0, bw, bh};
    if (!ar || ar->eMode == ZV_IVPS_ASPECT_RATIO_STRETCH) return 0;
    if (ar->eMode != ZV_IVPS_ASPECT_RATIO_AUTO && ar->eMode != ZV_IVPS_ASPECT_RATIO_MANUAL) {
        log_error(func, "bad aspect-ratio mode", ar->eMode);
        return k_illegal;
    }
    if (static_cast<uint32_t>(ar->eAligns[0]) > 2 || static_cast<uint32_t>(ar->eAligns[1]) > 2) {
        log_error(func, "bad aspect-ratio alignment", ar->eAligns[0] << 8 | ar->eAligns[1]);
        return k_illegal;
    }
    const bool manual = ar->eMode == ZV_IVPS_ASPECT_RATIO_MANUAL;
    if (manual) {
        const ZV_IVPS_RECT_T& m = ar->tRect;
        if (m.nX < 0 || m.nY < 0 || m.nW == 0 || m.nH == 0 || uint64_t(m.nX) + m.nW > bw ||
            uint64_t(m.nY) + m.nH > bh) {
            log_error(func, "manual rectangle outside the destination", long(m.nX) << 16 | m.nY);
            return k_illegal;
        }
        bw = m.nW;
        bh = m.nH;
    }
    // the scale is the larger of the two ratios, in 1/1024
    const uint64_t kw = uint64_t(sw) * 1024 / bw, kh = uint64_t(sh) * 1024 / bh;
    uint32_t dw = bw, dh = bh;
    if (kh < kw)
        dh = static_cast<uint32_t>(std::min<uint64_t>(uint64_t(sh) * 1024 / kw, bh));
    else
        dw = static_cast<uint32_t>(std::min<uint64_t>(uint64_t(sw) * 1024 / kh, bw));
    dw = even_down(dw);
    dh = even_down(dh);
    if (dw == 0 || dh == 0) {
        log_error(func, "the fitted picture is empty", long(dw) << 16 | dh);
        return k_illegal;
    }
    const auto place = [](int32_t align, uint32_t room, uint32_t size) {
        return align == 1 ? 0 : align == 2 ? room - size : (room - size) / 2;
    };
    uint32_t x0 = manual ? uint32_t(ar->tRect.nX) : place(ar->eAligns[0], bw, dw);
    uint32_t y0 = manual ? uint32_t(ar->tRect.nY) : place(ar->eAligns[1], bh, dh);
    x0 = even_up(x0);
    y0 = even_up(y0);
    if (x0 + dw > out->w || y0 + dh > out->h) {
        log_error(func, "the fitted picture leaves the destination", long(x0) << 16 | y0);
        return k_illegal;
    }
    *out = {x0, y0, dw, dh};
    return 0;
}

// The source's window `in` scaled to the destination rectangle `out`, both mapped, converted to
// the destination's colours row by row.
void work(const mapped& in, const rect& win, mapped& out, const rect& to) {
    const layout si = in.lay(), so = out.lay();
    const uint32_t w = to.w, h = to.h, cw = (w + 1) / 2;
    // scalers in the source's colours: the first plane and, for NV12 and NV21, the chroma pairs
    zv_ivps::area_scaler first(win.w, win.h, w, h, si.bpp());
    std::unique_ptr<zv_ivps::area_scaler> chroma;
    if (si.k == kind::nv)
        chroma = std::make_unique<zv_ivps::area_scaler>((win.w + 1) / 2, (win.h + 1) / 2, cw, (h + 1) / 2, 2);
    std::vector<uint8_t> row(size_t(w) * 3), pairs(size_t(cw) * 2, 128);
    // the U and V of chroma pair x of the source's chroma row
    const auto uv = [&](uint32_t x, int* u, int* v) {
        *u = pairs[2 * x + (si.swap ? 1 : 0)];
        *v = pairs[2 * x + (si.swap ? 0 : 1)];
    };
    if (si.k != kind::rgb) {
        for (uint32_t y = 0; y < h; y++) {
            first.row(in.plane(0), in.stride(0), y, row.data());
            if (chroma && y % 2 == 0) chroma->row(in.plane(1), in.stride(1), y / 2, pairs.data());
            uint8_t* o = out.row(0, y);
            if (so.k == kind::rgb) {
                for (uint32_t x = 0; x < w; x++) {
                    int u, v, rgb[3];
                    uv(x / 2, &u, &v);
                    zv_ivps::rgb_of_yuv(row[x], u, v, rgb);
                    for (int c = 0; c < 3; c++) o[3 * x + c] = static_cast<uint8_t>(rgb[so.swap ? 2 - c : c]);
                }
                continue;
            }
            std::memcpy(o, row.data(), w);
            if (so.k == kind::nv && y % 2 == 0) {
                uint8_t* c = out.row(1, y / 2);
                for (uint32_t x = 0; x < cw; x++) {
                    int u, v;
                    uv(x, &u, &v);
                    c[2 * x + (so.swap ? 1 : 0)] = static_cast<uint8_t>(u);
                    c[2 * x + (so.swap ? 0 : 1)] = static_cast<uint8_t>(v);
                }
            }
        }
        return;
    }
    // an RGB source: RGB to RGB keeps the pixels; to YUV each pixel is converted, and each chroma
    // pair is the mean of its block's converted samples, rounded half up
    std::vector<int> yuv(size_t(w) * 3 * 2);
    for (uint32_t y = 0; y < h; y += 2) {
        const uint32_t rows = std::min(2u, h - y);
        for (uint32_t k = 0; k < rows; k++) {
            first.row(in.plane(0), in.stride(0), y + k, row.data());
            uint8_t* o = out.row(0, y + k);
            for (uint32_t x = 0; x < w; x++) {
                const uint8_t* p = &row[3 * x];
                const int r = p[si.swap ? 2 : 0], g = p[1], b = p[si.swap ? 0 : 2];
                if (so.k == kind::rgb) {
                    o[3 * x] = static_cast<uint8_t>(so.swap ? b : r);
                    o[3 * x + 1] = static_cast<uint8_t>(g);
                    o[3 * x + 2] = static_cast<uint8_t>(so.swap ? r : b);
                    continue;
                }
                int* q = &yuv[(size_t(k) * w + x) * 3];
                zv_ivps::yuv_of_rgb(r, g, b, q);
                o[x] = static_cast<uint8_t>(q[0]);
            }
        }
        if (so.k != kind::nv) continue;
        uint8_t* c = out.row(1, y / 2);
        for (uint32_t x = 0; x < cw; x++) {
            int sum[2] = {0, 0}, n = 0;
            for (uint32_t k = 0; k < rows; k++)
                for (uint32_t i = 2 * x; i < std::min(2 * x + 2, w); i++, n++)
                    for (int s = 0; s < 2; s++) sum[s] += yuv[(size_t(k) * w + i) * 3 + 1 + s];
            c[2 * x + (so.swap ? 1 : 0)] = static_cast<uint8_t>((sum[0] + n / 2) / n);
            c[2 * x + (so.swap ? 0 : 1)] = static_cast<uint8_t>((sum[1] + n / 2) / n);
        }
    }
}

// The source's window (its crop) into the destination: placed by `aspect`, or at its own size
// for a conversion (`csc`, the destination taking that size).
int32_t run(const ZV_VIDEO_FRAME_T* src, ZV_VIDEO_FRAME_T* dst, const ZV_IVPS_ASPECT_RATIO_T* aspect, bool csc,
            const char* func) {
    if (!src || !dst) return ZV_ERR_IVPS_NULL_PTR;
    layout li, lo;
    if (!layout_of(format_of(*src), &li) || !layout_of(format_of(*dst), &lo)) {
        log_error(func, "not supported: format (YUV400, NV12, NV21, RGB888, BGR888)",
                  layout_of(format_of(*src), &li) ? format_of(*dst) : format_of(*src));
        return ZV_ERR_IVPS_NOT_SUPPORT;
    }
    if (src->stCompressInfo.enCompressMode != 0 || dst->stCompressInfo.enCompressMode != 0) {
        log_error(func, "a compressed frame is not read or written by one-shot calls", 0);
        return k_illegal;
    }
    const auto sized = [](const ZV_VIDEO_FRAME_T& f) {
        return f.u32Width != 0 && f.u32Height != 0 && f.u32Width <= 0xFFFF && f.u32Height <= 0xFFFF;
    };
    if (!sized(*src) || (!csc && !sized(*dst))) {
        log_error(func, "frame size out of range", long(src->u32Width) << 16 | src->u32Height);
        return k_illegal;
    }
    const rect win = window_of(*src);
    ZV_VIDEO_FRAME_T out = *dst;
    if (csc) {  // the destination takes the window's size
        out.u32Width = win.w;
        out.u32Height = win.h;
    }
    rect to;
    if (int32_t rc = target_of(win.w, win.h, out.u32Width, out.u32Height, csc ? nullptr : aspect, &to, func)) return rc;
    mapped in, put;
    if (int32_t rc = in.map(*src, li, win, func)) return rc;
    if (int32_t rc = put.map(out, lo, to, func)) return rc;
    work(in, win, put, to);
    dst->u32Width = out.u32Width;
    dst->u32Height = out.u32Height;
    dst->s16CropX = dst->s16CropY = dst->s16CropWidth = dst->s16CropHeight = 0;
    dst->u64PTS = src->u64PTS;
    dst->u64SeqNum = src->u64SeqNum;
    return 0;
}

}  // namespace

extern "C" {

int32_t zv_ivps_crop_resize_cpu(const ZV_VIDEO_FRAME_T* src, ZV_VIDEO_FRAME_T* dst,
                                const ZV_IVPS_ASPECT_RATIO_T* aspect) {
    return run(src, dst, aspect, false, __func__);
}

int32_t zv_ivps_csc_cpu(const ZV_VIDEO_FRAME_T* src, ZV_VIDEO_FRAME_T* dst) {
    return run(src, dst, nullptr, true, __func__);
}

}  // extern "C"
