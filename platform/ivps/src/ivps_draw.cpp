// libzv_ivps of the emulated card: the one-shot drawing calls (line, polygon, rectangle) draw
// into a canvas of card memory on the CPU, through a mapping of "/dev/mem".
//
// The pixels of a shape are one mask, each pixel blended once: a segment is its Bresenham path
// with a thick x thick square stamped on each point (top-left corner (thick - 1) / 2 up and left
// of it); a solid polygon adds every pixel inside it (pixels and vertices on one grid, even-odd
// rule); a rectangle's outline is the band thick pixels wide inside its edges (only the arms of
// each corner with a corner attribute), a solid one all its pixels. Each is clipped to the canvas. The colour
// 0xRRGGBB becomes Y, U, V by BT.601 full range in 1/256; a chroma sample takes the colour when
// the top-left luma pixel of its 2 x 2 block is in the mask. Alpha 255 and above writes the
// colour, below it blends: (colour * a + pixel * (255 - a) + 127) / 255. A pen is 1 to 64 pixels
// thick, a line or polygon has at most 256 points. Canvas-relative coordinates (bAbsCoo 0) become
// pixels first, by the rule of zv_ivps_api.h.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "ivps_card_map.hpp"
#include "ivps_colour.hpp"
#include "zv_ivps_api.h"

namespace {

constexpr int32_t k_illegal = ZV_ERR_IVPS_CODE(0x0A);
constexpr int32_t k_yuv400 = 0, k_nv12 = 3, k_nv21 = 4;
// Bounds of a pen and of a shape: a call's work stays within a few frames' worth.
constexpr uint16_t k_max_thick = 64;
constexpr uint32_t k_max_points = 256;

void log_error(const char* func, const char* what, long v) {
    std::fprintf(stderr, "[IVPS][E] %s: %s (%ld)\n", func, what, v);
}

struct mask {
    int w, h;
    std::vector<uint8_t> on;
    mask(int pw, int ph) : w(pw), h(ph), on(size_t(pw) * ph, 0) {}
    void set(int x, int y) {
        if (x >= 0 && y >= 0 && x < w && y < h) on[size_t(y) * w + x] = 1;
    }
    void square(int x, int y, int t) {
        const int x0 = x - (t - 1) / 2, y0 = y - (t - 1) / 2;
        for (int j = std::max(0, y0); j < std::min(h, y0 + t); j++)
            for (int i = std::max(0, x0); i < std::min(w, x0 + t); i++) on[size_t(j) * w + i] = 1;
    }
    void segment(int x0, int y0, int x1, int y1, int t) {
        const int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
        const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
        int err = dx + dy;
        for (;;) {
            square(x0, y0, t);
            if (x0 == x1 && y0 == y1) return;
            const int e2 = 2 * err;
            if (e2 >= dy) {
                err += dy;
                x0 += sx;
            }
            if (e2 <= dx) {
                err += dx;
                y0 += sy;
            }
        }
    }
    void box(int x0, int y0, int x1, int y1) {  // [x0, x1) x [y0, y1)
        for (int j = std::max(0, y0); j < std::min(h, y1); j++)
            for (int i = std::max(0, x0); i < std::min(w, x1); i++) on[size_t(j) * w + i] = 1;
    }
};

// A canvas mapped for drawing; `ok` false, with a log line, for a canvas the calls do not take.
class canvas_map {
public:
    canvas_map(const ZV_IVPS_RGN_CANVAS_INFO_T& c, const char* func) {
        int32_t fmt = 0;  // the field's bits: a caller may hold any value there
        std::memcpy(&fmt, &c.eFormat, sizeof fmt);
        m_chroma = fmt == k_nv12 || fmt == k_nv21;
        m_vu = fmt == k_nv21;
        if (fmt != k_yuv400 && !m_chroma) {
            log_error(func, "not supported: canvas format (YUV400, NV12 and NV21 only)", fmt);
            m_rc = ZV_ERR_IVPS_NOT_SUPPORT;
            return;
        }
        const uint64_t luma = uint64_t(c.nStride) * c.nH;
        if (c.nPhyAddr == 0 || c.nW == 0 || c.nH == 0 || c.nStride < c.nW ||
            (m_chroma && ((c.nW | c.nH) & 1 || c.nUVOffset < luma))) {
            log_error(func, "canvas address, size, stride or chroma offset out of range", long(c.nW) << 16 | c.nH);
            m_rc = k_illegal;
            return;
        }
        const uint64_t end = m_chroma ? uint64_t(c.nUVOffset) + luma / 2 : luma;
        m_map = std::make_unique<zv_ivps::card_map>(c.nPhyAddr, end);
        if (!m_map->at()) {
            log_error(func, "canvas not in card memory", static_cast<long>(c.nPhyAddr));
            m_rc = k_illegal;
            return;
        }
        m_y = m_map->at();
        m_uv = m_chroma ? m_y + c.nUVOffset : nullptr;
        m_stride = c.nStride;
    }
    int32_t status() const { return m_rc; }

    void paint(const mask& mk, uint32_t rgb, uint16_t alpha) {
        int yuv[3];
        zv_ivps::yuv_of_rgb(rgb >> 16 & 0xFF, rgb >> 8 & 0xFF, rgb & 0xFF, yuv);
        const int y = yuv[0], u = yuv[1], v = yuv[2];
        const auto put = [alpha](uint8_t* p, int c) {
            *p = static_cast<uint8_t>(alpha >= 255 ? c : (c * alpha + *p * (255 - alpha) + 127) / 255);
        };
        for (int j = 0; j < mk.h; j++)
            for (int i = 0; i < mk.w; i++) {
                if (!mk.on[size_t(j) * mk.w + i]) continue;
                put(m_y + size_t(j) * m_stride + i, y);
                if (m_chroma && !(i & 1) && !(j & 1)) {
                    uint8_t* c = m_uv + size_t(j / 2) * m_stride + i;
                    put(c + (m_vu ? 1 : 0), u);
                    put(c + (m_vu ? 0 : 1), v);
                }
            }
    }

private:
    int32_t m_rc = 0;
    std::unique_ptr<zv_ivps::card_map> m_map;
    uint8_t* m_y = nullptr;
    uint8_t* m_uv = nullptr;
    uint32_t m_stride = 0;
    bool m_chroma = false, m_vu = false;
};

// A canvas-relative value (per mille of the canvas's `size`) in pixels, rounded down; false when
// it lies beyond the reach of an absolute one: a position's (`length` false) or a length's.
bool to_pixels(long per_mille, uint32_t size, long* px, bool length = false) {
    const long long v = static_cast<long long>(per_mille) * size;
    *px = static_cast<long>(v >= 0 ? v / 1000 : -((-v + 999) / 1000));
    return length ? *px >= 0 && *px <= UINT16_MAX : *px >= INT16_MIN && *px <= INT16_MAX;
}

struct point {
    long x, y;
};

// The shape's points in pixels.
bool points_of(const ZV_IVPS_POINT_T* pts, uint32_t num, bool absolute, const ZV_IVPS_RGN_CANVAS_INFO_T& c,
               std::vector<point>* out, const char* func) {
    out->resize(num);
    for (uint32_t i = 0; i < num; i++) {
        point& p = (*out)[i];
        p = {pts[i].nX, pts[i].nY};
        if (!absolute && (!to_pixels(pts[i].nX, c.nW, &p.x) || !to_pixels(pts[i].nY, c.nH, &p.y))) {
            log_error(func, "relative point beyond the reach of pixel coordinates", i);
            return false;
        }
    }
    return true;
}

// The pen's checks shared by the three calls.
int32_t pen_check(const ZV_IVPS_GDI_ATTR_T& a, const ZV_IVPS_RGN_CANVAS_INFO_T& c, const char* func) {
    if (a.nThick == 0 || a.nThick > k_max_thick || a.nThick > std::min(c.nW, c.nH)) {
        log_error(func, "thickness out of range", a.nThick);
        return k_illegal;
    }
    return 0;
}

int32_t draw(const ZV_IVPS_RGN_CANVAS_INFO_T* canvas, const ZV_IVPS_GDI_ATTR_T& attr, const ZV_IVPS_POINT_T* points,
             uint32_t num, bool closed, const char* func) {
    if (!canvas || !points) return ZV_ERR_IVPS_NULL_PTR;
    if (num < (closed ? 3u : 2u) || num > k_max_points) {
        log_error(func, "point count out of range", num);
        return k_illegal;
    }
    if (int32_t rc = pen_check(attr, *canvas, func)) return rc;
    std::vector<point> pts;
    if (!points_of(points, num, attr.bAbsCoo, *canvas, &pts, func)) return k_illegal;
    canvas_map cm(*canvas, func);
    if (cm.status()) return cm.status();
    mask mk(canvas->nW, canvas->nH);
    const uint32_t segments = closed ? num : num - 1;
    for (uint32_t i = 0; i < segments; i++) {
        const point& a = pts[i];
        const point& b = pts[(i + 1) % num];
        mk.segment(int(a.x), int(a.y), int(b.x), int(b.y), attr.nThick);
    }
    if (closed && attr.bSolid) {
        // even-odd rule on the pixel, on the vertices' grid (the outline holds the edges): on each
        // row, pixel x is inside when an odd number of edge crossings lie to its right, that is,
        // between crossings 2k and 2k + 1 of the row's ceilings of the crossings in order
        std::vector<long> cross;
        for (int y = 0; y < mk.h; y++) {
            cross.clear();
            for (uint32_t i = 0, j = num - 1; i < num; j = i++) {
                const long xi = pts[i].x, yi = pts[i].y, xj = pts[j].x, yj = pts[j].y;
                if ((yi > y) == (yj > y)) continue;
                const long num_x = xi * (yj - yi) + (xj - xi) * (y - yi), den = yj - yi;  // x = num_x / den
                const long n = den > 0 ? num_x : -num_x, d = den > 0 ? den : -den;
                cross.push_back(n >= 0 ? (n + d - 1) / d : -((-n) / d));  // the ceiling
            }
            std::sort(cross.begin(), cross.end());
            for (size_t k = 0; k + 1 < cross.size(); k += 2)
                for (long x = std::max(0L, cross[k]); x < std::min<long>(mk.w, cross[k + 1]); x++) mk.set(int(x), y);
        }
    }
    cm.paint(mk, attr.nColor, attr.nAlpha);
    return 0;
}

}  // namespace

extern "C" {

int32_t ZV_IVPS_DrawLine(const ZV_IVPS_RGN_CANVAS_INFO_T* canvas, ZV_IVPS_GDI_ATTR_T attr, const ZV_IVPS_POINT_T* points,
                         uint32_t num) {
    return draw(canvas, attr, points, num, false, __func__);
}

int32_t ZV_IVPS_DrawPolygon(const ZV_IVPS_RGN_CANVAS_INFO_T* canvas, ZV_IVPS_GDI_ATTR_T attr,
                            const ZV_IVPS_POINT_T* points, uint32_t num) {
    return draw(canvas, attr, points, num, true, __func__);
}

int32_t ZV_IVPS_DrawRect(const ZV_IVPS_RGN_CANVAS_INFO_T* canvas, ZV_IVPS_GDI_ATTR_T attr, ZV_IVPS_RECT_T rect) {
    if (!canvas) return ZV_ERR_IVPS_NULL_PTR;
    if (int32_t rc = pen_check(attr, *canvas, __func__)) return rc;
    long x = rect.nX, y = rect.nY, w = rect.nW, h = rect.nH;
    long long hor = attr.tCornerRect.nHorLength, ver = attr.tCornerRect.nVerLength;
    if (!attr.bAbsCoo) {
        const uint32_t cw = canvas->nW, ch = canvas->nH;
        if (!to_pixels(x, cw, &x) || !to_pixels(y, ch, &y) || !to_pixels(w, cw, &w, true) ||
            !to_pixels(h, ch, &h, true)) {
            log_error(__func__, "relative rectangle beyond the reach of pixel coordinates",
                      long(rect.nX) << 16 | rect.nY);
            return k_illegal;
        }
        hor = hor * cw / 1000;
        ver = ver * ch / 1000;
    }
    if (w == 0 || h == 0) {
        log_error(__func__, "empty rectangle", w << 16 | h);
        return k_illegal;
    }
    canvas_map cm(*canvas, __func__);
    if (cm.status()) return cm.status();
    mask mk(canvas->nW, canvas->nH);
    const int x0 = int(x), y0 = int(y), x1 = int(x + w), y1 = int(y + h);
    const int t = attr.nThick;
    if (attr.bSolid) {
        mk.box(x0, y0, x1, y1);
    } else if (attr.tCornerRect.bEnable) {
        const int hl = static_cast<int>(std::min<long long>(hor, w));
        const int vl = static_cast<int>(std::min<long long>(ver, h));
        for (int top : {y0, y1 - t}) {  // the horizontal arms
            mk.box(x0, top, x0 + hl, top + t);
            mk.box(x1 - hl, top, x1, top + t);
        }
        for (int left : {x0, x1 - t}) {  // the vertical arms
            mk.box(left, y0, left + t, y0 + vl);
            mk.box(left, y1 - vl, left + t, y1);
        }
    } else {
        mk.box(x0, y0, x1, y0 + t);
        mk.box(x0, y1 - t, x1, y1);
        mk.box(x0, y0, x0 + t, y1);
        mk.box(x1 - t, y0, x1, y1);
    }
    cm.paint(mk, attr.nColor, attr.nAlpha);
    return 0;
}

}  // extern "C"
