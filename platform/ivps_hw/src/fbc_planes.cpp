// Compressed pictures of the image engines (fbc_planes.hpp).
#include "fbc_planes.hpp"

#include <algorithm>

#include "quil_fbc.hpp"
#include "quil_pixel_layout.hpp"

namespace quil::hw::fbc_planes {

namespace {

// Works out the geometry of a window in each plane, maps the compressed bytes it reaches, and
// moves samples between the compressed layout and plain rows through a 16-bit buffer. Reading,
// writing and allocating take their geometry from the same helper, so a raster allocated for a
// window fits a later write of that window. The window's origin is rounded down to even, which
// keeps chroma pairs and 4:2:0 rows whole. Reading a whole picture adds a cache of one picture per
// thread on top of the plain read.
bool is420(uint32_t fmt) { return layout::yuv420_form(fmt); }
bool has_chroma(uint32_t fmt) { return layout::yuv_form(fmt); }

// One plane of the window: the layout's plane, the window in it, and its plain rows.
struct part {
    fbc::plane p;
    fbc::window win;
    uint64_t addr = 0;
    uint32_t row_bytes = 0;  // bytes of a plain row of the window
};

// x1 and y1 are exclusive ends. The plane grows to them when they pass the picture's size, so the
// window fits inside the plane: a window ending at column 1936 of a 1920-wide picture gives a
// plane 1936 wide.
part luma_part(const picture& pic, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1) {
    part k;
    k.p.width = std::max(pic.width, x1);
    k.p.rows = std::max(pic.height, y1);
    k.p.stride = pic.luma_stride;
    k.p.level = pic.luma_level;
    k.p.lossless = pic.luma_level == 0;
    k.p.depth = layout::deep_form(pic.fmt) ? 10 : 8;
    k.win = {x0, y0, x1 - x0, y1 - y0};
    k.addr = pic.luma;
    k.row_bytes = static_cast<uint32_t>(layout::yuv_row_bytes(pic.fmt, k.win.w));
    return k;
}

// The interleaved chroma plane: a sample pair per two luma columns, a row per two luma rows (4:2:0).
part chroma_part(const picture& pic, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1) {
    part k = luma_part(pic, x0, y0, x1, y1);
    // An odd width still has a full U, V pair for its last column: 5 luma columns give 6
    // interleaved samples.
    const uint32_t width = 2 * ((k.p.width + 1) / 2);
    k.p.width = width;
    k.p.stride = pic.chroma_stride;
    k.p.level = pic.chroma_level;
    k.p.lossless = pic.chroma_level == 0;
    // The start rounds down and the end up, so each chroma row the window touches is covered: luma
    // rows 2 to 6 (y1 = 7) give chroma rows 1 to 3.
    const uint32_t r0 = is420(pic.fmt) ? y0 / 2 : y0, r1 = is420(pic.fmt) ? (y1 + 1) / 2 : y1;
    if (is420(pic.fmt)) k.p.rows = (k.p.rows + 1) / 2;
    k.win = {x0, r0, std::min(2 * ((x1 + 1) / 2), width) - x0, r1 - r0};
    k.addr = pic.chroma;
    k.row_bytes = static_cast<uint32_t>(layout::yuv_row_bytes(pic.fmt, k.win.w));
    return k;
}

// The compressed bytes up to the window's last row pair (a lossless plane's header lines before
// them too), mapped: the plane's data; null outside card memory or for a layout that is not valid.
uint8_t* map(const memory& mem, const part& k, uint64_t* mapped = nullptr, uint64_t* header = nullptr) {
    if (fbc::bytes(k.p) == 0) return nullptr;
    fbc::plane upto = k.p;
    // The end rounds up to a row pair, capped at the plane: y = 2 and h = 3 give 6 rows, or 5 in a
    // plane of 5.
    upto.rows = std::min(k.p.rows, (k.win.y + k.win.h + 1) & ~1u);
    const uint64_t n = fbc::bytes(upto), h = fbc::header_bytes(upto);
    // An address below the header size would wrap in the subtraction that follows.
    if (!n || k.addr < h) return nullptr;
    uint8_t* q = mem(k.addr - h, h + n);
    if (mapped) *mapped = h + n;
    if (header) *header = h;
    return q ? q + h : nullptr;
}

bool parts(const picture& pic, uint32_t x, uint32_t y, uint32_t w, uint32_t h, part out[2]) {
    if (!readable(pic.fmt) || w == 0 || h == 0) return false;
    const uint32_t x0 = x & ~1u, y0 = y & ~1u;
    out[0] = luma_part(pic, x0, y0, x + w, y + h);
    // out[1] stays unset for a luma-only format, so callers test has_chroma before using it.
    if (has_chroma(pic.fmt)) out[1] = chroma_part(pic, x0, y0, x + w, y + h);
    return true;
}

}  // namespace

bool readable(uint32_t fmt) { return has_chroma(fmt) || fmt == layout::f_luma; }

void make(const picture& pic, uint32_t x, uint32_t y, uint32_t w, uint32_t h, raster& out) {
    part k[2];
    out.x0 = x & ~1u, out.y0 = y & ~1u;
    out.luma.clear(), out.chroma.clear();
    out.luma_stride = out.chroma_stride = 0;
    // An unreadable format or an empty window leaves both planes empty and the strides 0.
    if (!parts(pic, x, y, w, h, k)) return;
    out.luma_stride = k[0].row_bytes;
    out.luma.assign(static_cast<size_t>(k[0].row_bytes) * k[0].win.h, 0);
    if (!has_chroma(pic.fmt)) return;
    out.chroma_stride = k[1].row_bytes;
    out.chroma.assign(static_cast<size_t>(k[1].row_bytes) * k[1].win.h, 0);
}

bool read(const memory& mem, const picture& pic, uint32_t x, uint32_t y, uint32_t w, uint32_t h, raster& out) {
    part k[2];
    if (!parts(pic, x, y, w, h, k)) return false;
    make(pic, x, y, w, h, out);
    std::vector<uint16_t> s;
    for (int n = 0; n < (has_chroma(pic.fmt) ? 2 : 1); ++n) {
        const part& q = k[n];
        const uint8_t* src = map(mem, q);
        s.resize(static_cast<size_t>(q.win.w) * q.win.h);
        // A failure here leaves `out` allocated, with zeros in the plane that failed.
        if (!src || !fbc::decode(q.p, q.win, src, s.data(), q.win.w)) return false;
        std::vector<uint8_t>& dst = n ? out.chroma : out.luma;
        for (uint32_t r = 0; r < q.win.h; ++r) {
            uint8_t* row = dst.data() + static_cast<size_t>(r) * q.row_bytes;
            const uint16_t* v = s.data() + static_cast<size_t>(r) * q.win.w;
            for (uint32_t i = 0; i < q.win.w; ++i) layout::put_sample(row, i, pic.fmt, v[i]);
        }
    }
    return true;
}

const raster* read_whole(const memory& mem, const picture& pic) {
    struct last {
        picture pic;
        std::vector<uint8_t> packed[2];
        raster planes;
        bool ok = false;
    };
    thread_local last k;
    part q[2];
    if (!parts(pic, 0, 0, pic.width, pic.height, q)) return nullptr;
    // the bytes of each plane as mapped, from its header
    uint64_t n[2] = {0, 0}, h[2] = {0, 0};
    const uint8_t* src[2] = {map(mem, q[0], &n[0], &h[0]), has_chroma(pic.fmt) ? map(mem, q[1], &n[1], &h[1]) : nullptr};
    for (int i = 0; i < (has_chroma(pic.fmt) ? 2 : 1); ++i) {
        if (!src[i]) return nullptr;
        src[i] -= h[i];
    }
    const auto same = [&](const picture& a) {
        return a.fmt == pic.fmt && a.luma_level == pic.luma_level && a.chroma_level == pic.chroma_level &&
               a.luma_stride == pic.luma_stride && a.chroma_stride == pic.chroma_stride && a.luma == pic.luma &&
               a.chroma == pic.chroma && a.width == pic.width && a.height == pic.height;
    };
    bool hit = k.ok && same(k.pic);
    // The size test comes first because std::equal reads n[i] bytes of the kept copy. For a
    // luma-only picture the second range is empty and matches an empty copy.
    for (int i = 0; i < 2 && hit; ++i) hit = k.packed[i].size() == n[i] && std::equal(src[i], src[i] + n[i], k.packed[i].begin());
    if (hit) return &k.planes;
    // Cleared before decoding because read overwrites the cached planes: after a failed read they
    // must not match the old description.
    k.ok = false;
    if (!read(mem, pic, 0, 0, pic.width, pic.height, k.planes)) return nullptr;
    for (int i = 0; i < 2; ++i) k.packed[i].assign(src[i], src[i] + n[i]);
    k.pic = pic;
    k.ok = true;
    return &k.planes;
}

bool write(const memory& mem, const picture& pic, uint32_t x, uint32_t y, uint32_t w, uint32_t h, const raster& in) {
    part k[2];
    if ((x | y) % 2 || !parts(pic, x, y, w, h, k) || in.x0 != x || in.y0 != y) return false;
    uint8_t* dst[2] = {nullptr, nullptr};
    const int n = has_chroma(pic.fmt) ? 2 : 1;
    for (int i = 0; i < n; ++i) {
        const std::vector<uint8_t>& src = i ? in.chroma : in.luma;
        // Each plane is checked and mapped before the first encode, so a failure here leaves card
        // memory unchanged.
        if (src.size() < static_cast<size_t>(k[i].row_bytes) * k[i].win.h || !(dst[i] = map(mem, k[i]))) return false;
    }
    std::vector<uint16_t> s;
    for (int i = 0; i < n; ++i) {
        const part& q = k[i];
        const std::vector<uint8_t>& src = i ? in.chroma : in.luma;
        s.resize(static_cast<size_t>(q.win.w) * q.win.h);
        for (uint32_t r = 0; r < q.win.h; ++r) {
            // Rows step by the window's own row bytes, not by the raster's stride fields, so the
            // planes must be laid out as make lays them out.
            const uint8_t* row = src.data() + static_cast<size_t>(r) * q.row_bytes;
            for (uint32_t c = 0; c < q.win.w; ++c)
                s[static_cast<size_t>(r) * q.win.w + c] = static_cast<uint16_t>(layout::sample(row, c, pic.fmt));
        }
        if (!fbc::encode(q.p, q.win, s.data(), q.win.w, dst[i])) return false;
    }
    return true;
}

}  // namespace quil::hw::fbc_planes
