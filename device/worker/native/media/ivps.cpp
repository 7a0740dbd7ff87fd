// The image-processing module's rows, forwarded to libzv_ivps. Records reach the library as the
// host sent them; the worker keeps nothing between calls but the card mesh table each GDC work
// names, checked again at every run. Array blobs (boxes, bitmaps, mosaics, points, destination
// frames) are copied to aligned worker storage for the one call, and a count larger than the
// whole records of its blob gets the -1 reply without a library call, as does a user map shorter
// than its mesh. Pointer members (`pBitmap`, `pVirAddr`, `pUserMap` of the other
// GDC types) travel unchanged: the library finds pixels by physical address only.
#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <tuple>
#include <type_traits>
#include <vector>

#include "worker/native/media/frame.hpp"
#include "zv_ivps_api.h"

namespace quil {
namespace worker {
namespace media {

namespace {

using Q = pkg::device::ivps_response;
using R = pkg::device::ivps_request;
using API = pkg::native::IVPS_API;
using blob = pkg::uint8_array;
using s32 = int32_t;
using u8 = uint8_t;
using u16 = uint16_t;
using u32 = uint32_t;
using u64 = uint64_t;
using FRAME = ZV_VIDEO_FRAME_T;
using ASPECT = ZV_IVPS_ASPECT_RATIO_T;

static_assert(sizeof(FRAME) == 232, "a frame crosses as 232 bytes");
static_assert(sizeof(ZV_IVPS_GRP_ATTR_T) == 8 && sizeof(ZV_IVPS_PIPELINE_ATTR_T) == 3184 &&
                  sizeof(ZV_IVPS_LDC_ATTR_T) == 20 && sizeof(ZV_IVPS_POOL_ATTR_T) == 12 &&
                  sizeof(ZV_IVPS_USER_FRAME_RATE_CTRL_T) == 288 && sizeof(ZV_IVPS_CROP_INFO_T) == 16 &&
                  sizeof(ZV_IVPS_CHN_ATTR_T) == 56 && sizeof(ZV_IVPS_DUTY_CYCLE_ATTR_T) == 56,
              "group and channel records bind the wire");
static_assert(sizeof(ZV_IVPS_RGN_DISP_GROUP_T) == 2608 && sizeof(ASPECT) == 24 && sizeof(ZV_IVPS_RECT_T) == 8 &&
                  sizeof(ZV_IVPS_POINT_T) == 4 && sizeof(ZV_OVERLAY_T) == 80 && sizeof(ZV_OSD_BMP_ATTR_T) == 56 &&
                  sizeof(ZV_IVPS_RGN_MOSAIC_T) == 12 && sizeof(ZV_IVPS_ALPHA_LUT_T) == 16 &&
                  sizeof(ZV_IVPS_SCALE_RANGE_T) == 8 && sizeof(ZV_IVPS_SCALE_COEF_LEVEL_T) == 16 &&
                  sizeof(ZV_IVPS_SCALE_STEP_T) == 8 && sizeof(ZV_IVPS_RGN_CANVAS_INFO_T) == 32 &&
                  sizeof(ZV_IVPS_GDI_ATTR_T) == 28 && sizeof(ZV_IVPS_DEWARP_ATTR_T) == 104 &&
                  sizeof(ZV_PYRA_FRAME_T) == 56 && sizeof(ZV_IVPS_GDC_ATTR_T) == 312 &&
                  sizeof(ZV_IVPS_FISHEYE_ATTR_T) == 288 && sizeof(ZV_IVPS_POINT_NICE_T) == 8 &&
                  sizeof(ZV_IVPS_CHN_FLIP_MODE_E) == 4 && sizeof(ZV_IVPS_ROTATION_E) == 4,
              "operation records bind the wire");
static_assert(offsetof(ZV_IVPS_GDC_ATTR_T, tMapUserAttr.pUserMap) == 24, "the user map pointer sits at byte 24");

constexpr int32_t id(API a) { return static_cast<int32_t>(a); }
constexpr s32 k_illegal = illegal_param<Q>::code;

// Every card range a call names must lie in memory this process holds (one rule, check_held).
static_assert(k_illegal == ZV_ERR_IVPS_CODE(0x0A), "the image-processing illegal-parameter code");
constexpr const char* k_mod = "ivps";

// A frame the engine reads or writes at its own size.
s32 held_frame(const char* fn, const char* what, const FRAME& f) { return check_image(k_mod, fn, what, f, k_illegal); }
// The source, then each further frame, of a one-shot call, each at its own size.
s32 held_frames(const char* fn, std::initializer_list<const FRAME*> fs) {
    int n = 0;
    for (const FRAME* f : fs) {
        if (s32 rc = held_frame(fn, n++ == 0 ? "source frame" : "frame", *f))
            return rc;
    }
    return 0;
}
// The destination of a call that writes its source's size into it (`any`: the VPP's crop rule),
// turned a quarter when `turn`.
s32 held_output(const char* fn, const FRAME& src, const FRAME& dst, bool any, bool turn = false) {
    u32 w = 0, h = 0;
    output_size(src, any, w, h);
    if (turn)
        std::swap(w, h);
    return check_image(k_mod, fn, "destination frame", dst, w, h, k_illegal);
}
// The destination of a crop-resize: its own size, and the aspect rectangle it writes into when
// the caller places the picture (the engines take the rectangle as given).
s32 held_resized(const char* fn, const FRAME& d, const ASPECT& a) {
    u64 w = d.u32Width, h = d.u32Height;
    if (a.eMode == ZV_IVPS_ASPECT_RATIO_MANUAL && a.tRect.nX >= 0 && a.tRect.nY >= 0) {
        w = std::max<u64>(w, static_cast<u64>(a.tRect.nX) + a.tRect.nW);
        h = std::max<u64>(h, static_cast<u64>(a.tRect.nY) + a.tRect.nH);
    }
    return check_image(k_mod, fn, "destination frame", d, static_cast<u32>(w), static_cast<u32>(h), k_illegal);
}
// A blend's overlay record, when it is drawn: rows of nStride pixels of its format, its chroma
// (a semi-planar format's) from its second address or after its luma.
s32 held_overlay(const char* fn, const ZV_OVERLAY_T& o) {
    if (!o.bEnable)
        return 0;  // not read: the source is copied
    const int32_t fmt = format_bits(o.eFormat);
    const uint32_t none[2] = {0, 0};
    return check_picture(k_mod, fn, "overlay", o.u64PhyAddr, row_bytes(fmt, o.nStride), fmt, o.nWidth, o.nHeight,
                         chroma_rows_after_luma(fmt, o.nHeight), none, k_illegal);
}
// A canvas's chroma lies nUVOffset bytes after its luma.
s32 held_canvas(const char* fn, const ZV_IVPS_RGN_CANVAS_INFO_T& c) {
    const bool chroma = chroma_rows_after_luma(format_bits(c.eFormat), c.nH) != 0 && c.nPhyAddr != 0;
    const uint64_t phy[2] = {c.nPhyAddr, chroma ? c.nPhyAddr + c.nUVOffset : 0};
    const uint32_t strides[2] = {c.nStride, c.nStride};
    return check_planes(k_mod, fn, "canvas", phy, strides, 2, c.nW, c.nH, k_illegal);
}
s32 held_pyramid(const char* fn, const char* what, const ZV_PYRA_FRAME_T& p) {
    const uint32_t strides[2] = {p.nStride, p.nStride};
    return check_planes(k_mod, fn, what, p.nPhyAddr, strides, 2, p.nWidth, p.nHeight, k_illegal, format_bits(p.eFormat));
}
s32 held_range(const char* fn, const char* what, u64 phy, u64 size) {
    return check_held(k_mod, fn, what, phy, size, k_illegal);
}

// An OSD bitmap's packed rows of format `fmt` from its own address (a one-shot call's bitmap
// record in its own format, a region's in its channel's).
template <class Bitmap>
s32 held_bitmap(const char* fn, const Bitmap& bmp, int32_t fmt) {
    return held_range(fn, "bitmap", bmp.u64PhyAddr, row_bytes(fmt, bmp.u32BmpWidth) * bmp.u32BmpHeight);
}

// The GDC's picture of a destination: the size, stride and format the work writes (`w`, `h`,
// `stride`, `fmt`, each 0 for the destination's own), its luma rows in whole 16-row tiles.
s32 held_gdc_output(const char* fn, const FRAME& dst, u32 w, u32 h, u32 stride, int32_t fmt) {
    FRAME d = dst;
    w = w ? w : d.u32Width;
    h = h ? h : d.u32Height;
    d.u32PicStride[0] = stride ? stride : d.u32PicStride[0] ? d.u32PicStride[0] : w;
    d.u32PicStride[1] = 0;  // the GDC writes its chroma at the luma stride
    if (fmt != 0)
        std::memcpy(&d.enImgFormat, &fmt, sizeof fmt);
    return check_image(k_mod, fn, "destination frame", d, w, (h + 15u) & ~15u, k_illegal);
}

// `serve` whose body may refuse the request (false in the first member: the -1 reply).
template <class... Ins, class F>
bool serve_checked(Q* q, R* r, F&& f) {
    std::tuple<Ins...> ins{};
    const auto api = q->get_api();
    if (!std::apply([&](Ins&... v) { return q->unpack(api, &v...); }, ins))
        return false;
    if (!enums_in_range(q, ins)) {
        using outs_t = typename decltype(std::apply(std::forward<F>(f), ins))::second_type;
        return pack_refusal<outs_t>(r, api, k_illegal);
    }
    auto [ok, outs] = [&] {
        job_scope job;  // every range the call checks stays pinned until its card call returned
        return std::apply(std::forward<F>(f), ins);
    }();
    if (!ok)
        return false;
    return std::apply([&](auto&... o) { return r->pack(api, o...); }, outs);
}
template <class... T>
std::pair<bool, std::tuple<T...>> reply(bool ok, T... v) {
    return {ok, std::make_tuple(v...)};
}

// The records of one array blob in aligned worker storage; false when the blob holds fewer whole
// records than the count.
template <class T>
struct records {
    bool take(const blob& b, u32 n) {
        if (static_cast<size_t>(b.size) / sizeof(T) < n)
            return false;
        items.resize(n);
        if (n)
            std::memcpy(items.data(), b.data, static_cast<size_t>(n) * sizeof(T));
        return true;
    }
    const T* get() const { return items.empty() ? nullptr : items.data(); }
    bool in_range() const { return records_in_range("array record", items.data(), items.size()); }
    std::vector<T> items;
};

// The destination frames of a blob and the pointer array over them, one per 232 bytes.
struct frames {
    bool take(const blob& b, u32 n) {
        const size_t whole = static_cast<size_t>(b.size) / sizeof(FRAME);
        if (whole < n)
            return false;
        items.resize(whole);
        if (whole)
            std::memcpy(items.data(), b.data, whole * sizeof(FRAME));
        ptrs.resize(whole);
        for (size_t i = 0; i < whole; ++i)
            ptrs[i] = &items[i];
        return true;
    }
    FRAME** get() { return ptrs.data(); }
    bool in_range() const { return records_in_range("destination frame", items.data(), items.size()); }
    std::vector<FRAME> items;
    std::vector<FRAME*> ptrs;
};

// ---- row templates ----
bool none(Q* q, R* r, s32 (*f)()) {
    return serve<>(q, r, [f]() { return std::make_tuple(f()); });
}
template <s32 (*F)(IVPS_GRP)>
bool by_grp(Q* q, R* r) {
    return serve<IVPS_GRP>(q, r, [](IVPS_GRP g) { return std::make_tuple(F(g)); });
}
template <s32 (*F)(IVPS_GRP, IVPS_CHN)>
bool by_chn(Q* q, R* r) {
    return serve<IVPS_GRP, IVPS_CHN>(q, r, [](IVPS_GRP g, IVPS_CHN c) { return std::make_tuple(F(g, c)); });
}
// (keys..., record in) -> status
template <class T, class... K>
struct in_row {
    template <s32 (*F)(K..., const T*)>
    static bool run(Q* q, R* r) {
        return serve<K..., T>(q, r, [](K... k, T t) { return std::make_tuple(F(k..., &t)); });
    }
};
// (keys...) -> status, record out
template <class T, class... K>
struct out_row {
    template <s32 (*F)(K..., T*)>
    static bool run(Q* q, R* r) {
        return serve<K...>(q, r, [](K... k) {
            T t{};
            const s32 rc = F(k..., &t);
            return std::make_tuple(rc, t);
        });
    }
};
// (keys..., frame given back) -> status; the frame's blocks released (frame_release)
template <class... K>
struct release_row {
    template <s32 (*F)(K..., const FRAME*)>
    static bool run(Q* q, R* r) {
        return serve<K..., FRAME>(q, r, [](K... k, FRAME f) {
            const frame_release guard(f);
            return std::make_tuple(F(k..., &f));
        });
    }
};
// (source in, destination in/out) -> status, destination: a colour conversion, which writes the
// source's size (`Any`: the VPP's crop rule)
template <s32 (*F)(const FRAME*, FRAME*), bool Any>
bool src_dst(Q* q, R* r) {
    return serve<FRAME, FRAME>(q, r, [](FRAME s, FRAME d) {
        s32 rc = held_frame("colour conversion", "source frame", s);
        if (rc == 0)
            rc = held_output("colour conversion", s, d, Any);
        if (rc == 0)
            rc = F(&s, &d);
        return std::make_tuple(rc, d);
    });
}
template <s32 (*F)(const FRAME*, FRAME*, const ASPECT*)>
bool crop_resize(Q* q, R* r) {
    return serve<FRAME, FRAME, ASPECT>(q, r, [](FRAME s, FRAME d, ASPECT a) {
        s32 rc = held_frame("crop-resize", "source frame", s);
        if (rc == 0)
            rc = held_resized("crop-resize", d, a);
        if (rc == 0)
            rc = F(&s, &d, &a);
        return std::make_tuple(rc, d);
    });
}
template <s32 (*F)(const FRAME*, const ZV_IVPS_RECT_T*, u32, FRAME**, const ASPECT*)>
bool crop_resize_v2(Q* q, R* r) {
    return serve_checked<FRAME, blob, u32, blob, ASPECT>(q, r, [](FRAME s, blob boxes, u32 n, blob dst, ASPECT a) {
        records<ZV_IVPS_RECT_T> b;
        frames d;
        if (!b.take(boxes, n) || !d.take(dst, n))
            return reply(false, s32{-1});
        if (!d.in_range())
            return reply(true, k_illegal);
        s32 rc = held_frame("crop-resize", "source frame", s);
        for (u32 i = 0; i < n && rc == 0; ++i)
            rc = held_resized("crop-resize", d.items[i], a);
        return reply(true, rc != 0 ? rc : F(&s, b.get(), n, d.get(), &a));
    });
}
// A blend writes the source's size into its destination.
template <s32 (*F)(const FRAME*, const FRAME*, ZV_IVPS_POINT_T, u8, FRAME*)>
bool alpha_blending(Q* q, R* r) {
    return serve<FRAME, FRAME, ZV_IVPS_POINT_T, u8, FRAME>(
        q, r, [](FRAME s, FRAME o, ZV_IVPS_POINT_T at, u8 alpha, FRAME d) {
            s32 rc = held_frames("alpha blending", {&s, &o});
            if (rc == 0)
                rc = held_output("alpha blending", s, d, false);
            if (rc == 0)
                rc = F(&s, &o, at, alpha, &d);
            return std::make_tuple(rc, d);
        });
}
template <s32 (*F)(const FRAME*, const ZV_OVERLAY_T*, FRAME*)>
bool alpha_blending_v3(Q* q, R* r) {
    return serve<FRAME, ZV_OVERLAY_T, FRAME>(q, r, [](FRAME s, ZV_OVERLAY_T o, FRAME d) {
        s32 rc = held_frame("alpha blending", "source frame", s);
        if (rc == 0)
            rc = held_output("alpha blending", s, d, false);
        if (rc == 0)
            rc = held_overlay("alpha blending", o);
        if (rc == 0)
            rc = F(&s, &o, &d);
        return std::make_tuple(rc, d);
    });
}
// (frame, array blob, count) -> status
template <class T, s32 (*F)(const FRAME*, const T*, u32)>
bool draw_array(Q* q, R* r) {
    return serve_checked<FRAME, blob, u32>(q, r, [](FRAME f, blob items, u32 n) {
        records<T> a;
        if (!a.take(items, n))
            return reply(false, s32{-1});
        if (!a.in_range())
            return reply(true, k_illegal);
        s32 rc = held_frame("draw", "frame", f);
        if constexpr (std::is_same<T, ZV_OSD_BMP_ATTR_T>::value) {
            for (u32 i = 0; i < n && rc == 0; ++i)
                rc = held_bitmap("draw", a.items[i], format_bits(a.items[i].enRgbFormat));
        }
        return reply(true, rc != 0 ? rc : F(&f, a.get(), n));
    });
}
template <s32 (*F)(const ZV_IVPS_RGN_CANVAS_INFO_T*, ZV_IVPS_GDI_ATTR_T, const ZV_IVPS_POINT_T*, u32)>
bool draw_points(Q* q, R* r) {
    return serve_checked<ZV_IVPS_RGN_CANVAS_INFO_T, ZV_IVPS_GDI_ATTR_T, blob, u32>(
        q, r, [](ZV_IVPS_RGN_CANVAS_INFO_T c, ZV_IVPS_GDI_ATTR_T g, blob pts, u32 n) {
            records<ZV_IVPS_POINT_T> p;
            if (!p.take(pts, n))
                return reply(false, s32{-1});
            const s32 rc = held_canvas("draw", c);
            return reply(true, rc != 0 ? rc : F(&c, g, p.get(), n));
        });
}
template <s32 (*F)(const ZV_IVPS_SCALE_RANGE_T*, ZV_IVPS_SCALE_COEF_LEVEL_T*)>
bool get_coef(Q* q, R* r) {
    return serve<ZV_IVPS_SCALE_RANGE_T>(q, r, [](ZV_IVPS_SCALE_RANGE_T s) {
        ZV_IVPS_SCALE_COEF_LEVEL_T c{};
        const s32 rc = F(&s, &c);
        return std::make_tuple(rc, c);
    });
}
template <s32 (*F)(const ZV_PYRA_FRAME_T*, ZV_PYRA_FRAME_T*, ZV_BOOL)>
bool pyramid(Q* q, R* r) {
    return serve<ZV_PYRA_FRAME_T, ZV_PYRA_FRAME_T, ZV_BOOL>(q, r, [](ZV_PYRA_FRAME_T s, ZV_PYRA_FRAME_T d, ZV_BOOL b) {
        s32 rc = held_pyramid("pyramid", "source", s);
        if (rc == 0)
            rc = held_pyramid("pyramid", "destination", d);
        if (rc == 0)
            rc = F(&s, &d, b);
        return std::make_tuple(rc, d);
    });
}
template <s32 (*F)(ZV_IVPS_POINT_NICE_T*, const ZV_IVPS_POINT_NICE_T*, u16, u16, u8, const ZV_IVPS_FISHEYE_ATTR_T*)>
bool fisheye(Q* q, R* r) {
    return serve<ZV_IVPS_POINT_NICE_T, u16, u16, u8, ZV_IVPS_FISHEYE_ATTR_T>(
        q, r, [](ZV_IVPS_POINT_NICE_T given, u16 w, u16 h, u8 idx, ZV_IVPS_FISHEYE_ATTR_T a) {
            ZV_IVPS_POINT_NICE_T result{};
            const s32 rc = F(&result, &given, w, h, idx, &a);
            return std::make_tuple(rc, result);
        });
}

// The mesh table the GDC reads at a user map's nMeshTablePhyAddr: 33 rows of 36 16-byte slots.
constexpr u64 k_mesh_table_bytes = 19008;

// What each GDC work of this process was last given: its card mesh table (held when its
// attribute was set, and again at each run: the block may have gone back since) and the picture
// it writes (size, stride, format), by which its runs' destinations are checked.
struct gdc_work {
    u64 mesh = 0;
    u32 width = 0, height = 0, stride = 0;
    int32_t format = 0;
};
class gdc_works {
public:
    void set(GDC_HANDLE h, const gdc_work& w) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_table[h] = w;
    }
    void drop(GDC_HANDLE h) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_table.erase(h);
    }
    gdc_work of(GDC_HANDLE h) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_table.find(h);
        return it == m_table.end() ? gdc_work{} : it->second;
    }

private:
    mutable std::mutex m_mutex;  // guards m_table
    std::map<GDC_HANDLE, gdc_work> m_table;
};
gdc_works& works() {
    static gdc_works w;
    return w;
}
s32 held_mesh(const char* fn, u64 phy) { return phy ? held_range(fn, "mesh table", phy, k_mesh_table_bytes) : 0; }

// GDC work attribute with its user map: for the user-map type `pUserMap` names an aligned worker
// copy of the map, which must hold the whole mesh.
bool gdc_attr_set(Q* q, R* r) {
    return serve_checked<GDC_HANDLE, ZV_IVPS_GDC_ATTR_T, blob>(q, r, [](GDC_HANDLE h, ZV_IVPS_GDC_ATTR_T a, blob map) {
        std::vector<ZV_S32> copy;
        const u64 mesh = a.eGdcType == ZV_IVPS_GDC_MAP_USER ? a.tMapUserAttr.nMeshTablePhyAddr : 0;
        if (s32 rc = held_mesh("ZV_IVPS_GdcWorkAttrSet", mesh))
            return reply(true, rc);
        if (a.eGdcType == ZV_IVPS_GDC_MAP_USER) {
            const u32 need = ZV_IVPS_GDC_USER_MAP_SIZE(&a);
            if (map.size < need)
                return reply(false, s32{-1});
            copy.assign(need / sizeof(ZV_S32) + 1, 0);
            if (need)
                std::memcpy(copy.data(), map.data, need);
            a.tMapUserAttr.pUserMap = copy.data();
        }
        const s32 rc = ZV_IVPS_GdcWorkAttrSet(h, &a);
        if (rc == 0)
            works().set(h, gdc_work{mesh, a.nDstWidth, a.nDstHeight, a.nDstStride, format_bits(a.eDstFormat)});
        return reply(true, rc);
    });
}

// The card mesh tables that a pipeline's engaged user-map GDC filters name (the group's own row and
// those of its channels).
std::vector<u64> pipeline_meshes(const ZV_IVPS_PIPELINE_ATTR_T& p) {
    std::vector<u64> tables;
    for (u32 row = 0; row <= p.nOutChnNum && row < 6; ++row) {
        for (const ZV_IVPS_FILTER_T& f : p.tFilter[row]) {
            const ZV_IVPS_GDC_CFG_T& cfg = f.u.tGdcCfg;
            if (f.bEngage != ZV_TRUE || f.eEngine != ZV_IVPS_ENGINE_GDC || cfg.eDewarpType != ZV_IVPS_DEWARP_MAP_USER)
                continue;
            ZV_IVPS_MAP_USER_ATTR_T map;
            std::memcpy(&map, cfg.u.raw, sizeof map);
            const u64 table = map.nMeshTablePhyAddr;
            if (table != 0 && std::find(tables.begin(), tables.end(), table) == tables.end())
                tables.push_back(table);
        }
    }
    return tables;
}
static_assert(sizeof(ZV_IVPS_MAP_USER_ATTR_T) <= sizeof(ZV_IVPS_GDC_CFG_T{}.u.raw), "a user map in the filter");

// The card mesh tables that the user-map GDC filters of this process's groups read in place at
// every frame. Each is held by the one rule where the pipeline names it and again where a channel
// is enabled (its filters are set up then), and is pinned from that enable until the group's
// channels are all disabled or the group is destroyed. A free or pool release of a pinned table
// first makes the group stop using it: the group is stopped and its channels disabled (each
// disable waits for its engines' jobs); a channel enabled again needs its tables held again.
class group_meshes {
public:
    // After the group's pipeline was set: the tables its next enables set up.
    void named(IVPS_GRP g, std::vector<u64> tables) {
        std::lock_guard<std::mutex> lock(m_mtx);
        m_grp[g].tables = std::move(tables);
    }
    // Channel `c` enabled (`enable` the library's call) with the group's tables held and pinned.
    s32 enable(IVPS_GRP g, IVPS_CHN c, const std::function<s32()>& enable) {
        std::lock_guard<std::mutex> ops(m_ops);
        std::vector<u64> tables;
        uint64_t gen = 0;
        {
            std::lock_guard<std::mutex> lock(m_mtx);
            entry& e = m_grp[g];
            tables = e.tables;
            gen = e.gen;
        }
        std::vector<std::pair<u64, range_pin>> fresh;
        for (u64 t : tables) {
            if (pinned(g, t))
                continue;
            range_pin pin = pin_held(k_mod, "ZV_IVPS_EnableChn", "mesh table", t, k_mesh_table_bytes,
                                     [this, g, gen] { stop(g, gen); });
            if (!pin)
                return k_illegal;
            fresh.emplace_back(t, std::move(pin));
        }
        const s32 rc = enable();
        if (rc != 0)
            return rc;  // the fresh pins go: no channel took them
        std::lock_guard<std::mutex> lock(m_mtx);
        entry& e = m_grp[g];
        e.channels.insert(c);
        for (auto& f : fresh)
            e.pins.emplace_back(f.first, f.second.release());
        return 0;
    }
    // Channel `c` disabled: the tables are let go with the group's last enabled channel.
    void disabled(IVPS_GRP g, IVPS_CHN c) {
        std::vector<uint64_t> pins;
        {
            std::lock_guard<std::mutex> lock(m_mtx);
            auto it = m_grp.find(g);
            if (it == m_grp.end())
                return;
            it->second.channels.erase(c);
            if (it->second.channels.empty())
                pins = take_pins_locked(it->second);
        }
        unpin(pins);
    }
    // The group destroyed (`g` < 0: every group, the module's end): nothing of it is kept.
    void destroyed(IVPS_GRP g) {
        std::vector<uint64_t> pins;
        {
            std::lock_guard<std::mutex> lock(m_mtx);
            for (auto it = m_grp.begin(); it != m_grp.end();) {
                if (g >= 0 && it->first != g) {
                    ++it;
                    continue;
                }
                std::vector<uint64_t> p = take_pins_locked(it->second);
                pins.insert(pins.end(), p.begin(), p.end());
                it = m_grp.erase(it);
            }
        }
        unpin(pins);
    }

private:
    struct entry {
        std::vector<u64> tables;                     // what the pipeline names
        std::vector<std::pair<u64, uint64_t>> pins;  // tables pinned for the enabled channels
        std::set<IVPS_CHN> channels;                 // enabled channels
        uint64_t gen = 0;                            // steps when the pins go
    };
    bool pinned(IVPS_GRP g, u64 table) {
        std::lock_guard<std::mutex> lock(m_mtx);
        const entry& e = m_grp[g];
        return std::any_of(e.pins.begin(), e.pins.end(), [&](const auto& p) { return p.first == table; });
    }
    static std::vector<uint64_t> take_pins_locked(entry& e) {
        std::vector<uint64_t> pins;
        for (const auto& p : e.pins)
            pins.push_back(p.second);
        e.pins.clear();
        ++e.gen;
        return pins;
    }
    static void unpin(const std::vector<uint64_t>& pins) {
        for (uint64_t t : pins)
            job_ranges::unpin(t);
    }
    // A table of group `g` is being freed: the group stops and its channels are disabled, then
    // the tables are let go (`gen`: the pins the finisher was made for).
    void stop(IVPS_GRP g, uint64_t gen) {
        std::lock_guard<std::mutex> ops(m_ops);
        std::vector<IVPS_CHN> channels;
        {
            std::lock_guard<std::mutex> lock(m_mtx);
            auto it = m_grp.find(g);
            if (it == m_grp.end() || it->second.gen != gen)
                return;  // let go already
            channels.assign(it->second.channels.begin(), it->second.channels.end());
        }
        QUIL_LOG(spdlog::level::warn, k_mod, "GRP[{}] a mesh table of its GDC filters is freed: the group stops", g);
        (void)ZV_IVPS_StopGrp(g);
        for (IVPS_CHN c : channels) {
            if (s32 rc = ZV_IVPS_DisableChn(g, c))
                QUIL_LOG(spdlog::level::err, k_mod, "GRP[{}]CHN[{}] disable for the freed mesh table: {:#x}", g, c,
                         static_cast<u32>(rc));
        }
        std::vector<uint64_t> pins;
        {
            std::lock_guard<std::mutex> lock(m_mtx);
            auto it = m_grp.find(g);
            if (it != m_grp.end() && it->second.gen == gen) {
                it->second.channels.clear();
                pins = take_pins_locked(it->second);
            }
        }
        unpin(pins);
    }

    std::mutex m_ops;  // one enable or stop at a time (taken before m_mtx)
    std::mutex m_mtx;  // guards m_grp
    std::map<IVPS_GRP, entry> m_grp;
};
group_meshes& meshes() {
    static group_meshes m;
    return m;
}

}  // namespace

table<Q, R> ivps_table() {
    return {
        {id(API::ZV_IVPS_Init), [](Q* q, R* r) { return none(q, r, ZV_IVPS_Init); }},
        {id(API::ZV_IVPS_Deinit),
         [](Q* q, R* r) {
             return serve<>(q, r, [] {
                 const s32 rc = ZV_IVPS_Deinit();
                 if (rc == 0)
                     meshes().destroyed(-1);
                 return std::make_tuple(rc);
             });
         }},
        {id(API::ZV_IVPS_CreateGrp), in_row<ZV_IVPS_GRP_ATTR_T, IVPS_GRP>::run<ZV_IVPS_CreateGrp>},
        {id(API::ZV_IVPS_CreateGrpEx),
         [](Q* q, R* r) {
             return serve<ZV_IVPS_GRP_ATTR_T>(q, r, [](ZV_IVPS_GRP_ATTR_T a) {
                 IVPS_GRP g = 0;
                 const s32 rc = ZV_IVPS_CreateGrpEx(&g, &a);
                 return std::make_tuple(rc, g);
             });
         }},
        {id(API::ZV_IVPS_DestoryGrp),
         [](Q* q, R* r) {
             return serve<IVPS_GRP>(q, r, [](IVPS_GRP g) {
                 const s32 rc = ZV_IVPS_DestoryGrp(g);
                 if (rc == 0)
                     meshes().destroyed(g);
                 return std::make_tuple(rc);
             });
         }},
        {id(API::ZV_IVPS_SetPipelineAttr),
         [](Q* q, R* r) {
             return serve<IVPS_GRP, ZV_IVPS_PIPELINE_ATTR_T>(q, r, [](IVPS_GRP g, ZV_IVPS_PIPELINE_ATTR_T a) {
                 std::vector<u64> tables = pipeline_meshes(a);
                 s32 rc = 0;
                 for (size_t i = 0; i < tables.size() && rc == 0; ++i)
                     rc = held_mesh("ZV_IVPS_SetPipelineAttr", tables[i]);
                 if (rc == 0)
                     rc = ZV_IVPS_SetPipelineAttr(g, &a);
                 if (rc == 0)
                     meshes().named(g, std::move(tables));
                 return std::make_tuple(rc);
             });
         }},
        {id(API::ZV_IVPS_GetPipelineAttr), out_row<ZV_IVPS_PIPELINE_ATTR_T, IVPS_GRP>::run<ZV_IVPS_GetPipelineAttr>},
        {id(API::ZV_IVPS_StartGrp), by_grp<ZV_IVPS_StartGrp>},
        {id(API::ZV_IVPS_StopGrp), by_grp<ZV_IVPS_StopGrp>},
        {id(API::ZV_IVPS_EnableChn),
         [](Q* q, R* r) {
             return serve<IVPS_GRP, IVPS_CHN>(q, r, [](IVPS_GRP g, IVPS_CHN c) {
                 return std::make_tuple(meshes().enable(g, c, [g, c] { return ZV_IVPS_EnableChn(g, c); }));
             });
         }},
        {id(API::ZV_IVPS_DisableChn),
         [](Q* q, R* r) {
             return serve<IVPS_GRP, IVPS_CHN>(q, r, [](IVPS_GRP g, IVPS_CHN c) {
                 const s32 rc = ZV_IVPS_DisableChn(g, c);
                 if (rc == 0)
                     meshes().disabled(g, c);
                 return std::make_tuple(rc);
             });
         }},
        {id(API::ZV_IVPS_SendFrame),
         [](Q* q, R* r) {
             return serve<IVPS_GRP, FRAME, s32>(
                 q, r, [](IVPS_GRP g, FRAME f, s32 ms) {
                    const s32 rc = held_frame("ZV_IVPS_SendFrame", "frame", f);
                    return std::make_tuple(rc != 0 ? rc : ZV_IVPS_SendFrame(g, &f, ms));
                });
         }},
        {id(API::ZV_IVPS_GetChnFrame),
         [](Q* q, R* r) {
             return serve<IVPS_GRP, IVPS_CHN, s32>(q, r, [](IVPS_GRP g, IVPS_CHN c, s32 ms) {
                 FRAME f{};
                 const s32 rc = ZV_IVPS_GetChnFrame(g, c, &f, ms);
                 return std::make_tuple(rc, f);
             });
         }},
        {id(API::ZV_IVPS_ReleaseChnFrame), release_row<IVPS_GRP, IVPS_CHN>::run<ZV_IVPS_ReleaseChnFrame>},
        {id(API::ZV_IVPS_GetGrpFrame),
         [](Q* q, R* r) {
             return serve<IVPS_GRP, s32>(q, r, [](IVPS_GRP g, s32 ms) {
                 FRAME f{};
                 const s32 rc = ZV_IVPS_GetGrpFrame(g, &f, ms);
                 return std::make_tuple(rc, f);
             });
         }},
        {id(API::ZV_IVPS_ReleaseGrpFrame), release_row<IVPS_GRP>::run<ZV_IVPS_ReleaseGrpFrame>},
        {id(API::ZV_IVPS_GetChnFd), by_chn<ZV_IVPS_GetChnFd>},
        {id(API::ZV_IVPS_GetDebugFifoFrame), out_row<FRAME, IVPS_GRP>::run<ZV_IVPS_GetDebugFifoFrame>},
        {id(API::ZV_IVPS_ReleaseDebugFifoFrame), release_row<IVPS_GRP>::run<ZV_IVPS_ReleaseDebugFifoFrame>},
        {id(API::ZV_IVPS_CloseAllFd), [](Q* q, R* r) { return none(q, r, ZV_IVPS_CloseAllFd); }},
        {id(API::ZV_IVPS_SetGrpLDCAttr), in_row<ZV_IVPS_LDC_ATTR_T, IVPS_GRP, IVPS_FILTER>::run<ZV_IVPS_SetGrpLDCAttr>},
        {id(API::ZV_IVPS_GetGrpLDCAttr), out_row<ZV_IVPS_LDC_ATTR_T, IVPS_GRP, IVPS_FILTER>::run<ZV_IVPS_GetGrpLDCAttr>},
        {id(API::ZV_IVPS_SetChnLDCAttr),
         in_row<ZV_IVPS_LDC_ATTR_T, IVPS_GRP, IVPS_CHN, IVPS_FILTER>::run<ZV_IVPS_SetChnLDCAttr>},
        {id(API::ZV_IVPS_GetChnLDCAttr),
         out_row<ZV_IVPS_LDC_ATTR_T, IVPS_GRP, IVPS_CHN, IVPS_FILTER>::run<ZV_IVPS_GetChnLDCAttr>},
        {id(API::ZV_IVPS_SetGrpPoolAttr), in_row<ZV_IVPS_POOL_ATTR_T, IVPS_GRP>::run<ZV_IVPS_SetGrpPoolAttr>},
        {id(API::ZV_IVPS_SetChnPoolAttr), in_row<ZV_IVPS_POOL_ATTR_T, IVPS_GRP, IVPS_CHN>::run<ZV_IVPS_SetChnPoolAttr>},
        {id(API::ZV_IVPS_SetGrpUserFRC), in_row<ZV_IVPS_USER_FRAME_RATE_CTRL_T, IVPS_GRP>::run<ZV_IVPS_SetGrpUserFRC>},
        {id(API::ZV_IVPS_SetChnUserFRC),
         in_row<ZV_IVPS_USER_FRAME_RATE_CTRL_T, IVPS_GRP, IVPS_CHN>::run<ZV_IVPS_SetChnUserFRC>},
        {id(API::ZV_IVPS_SetGrpCrop), in_row<ZV_IVPS_CROP_INFO_T, IVPS_GRP>::run<ZV_IVPS_SetGrpCrop>},
        {id(API::ZV_IVPS_GetGrpCrop), out_row<ZV_IVPS_CROP_INFO_T, IVPS_GRP>::run<ZV_IVPS_GetGrpCrop>},
        {id(API::ZV_IVPS_SetChnAttr), in_row<ZV_IVPS_CHN_ATTR_T, IVPS_GRP, IVPS_CHN, IVPS_FILTER>::run<ZV_IVPS_SetChnAttr>},
        {id(API::ZV_IVPS_GetChnAttr), out_row<ZV_IVPS_CHN_ATTR_T, IVPS_GRP, IVPS_CHN, IVPS_FILTER>::run<ZV_IVPS_GetChnAttr>},
        {id(API::ZV_IVPS_EnableBackupFrame),
         [](Q* q, R* r) {
             return serve<IVPS_GRP, u8>(q, r, [](IVPS_GRP g, u8 d) { return std::make_tuple(ZV_IVPS_EnableBackupFrame(g, d)); });
         }},
        {id(API::ZV_IVPS_DisableBackupFrame), by_grp<ZV_IVPS_DisableBackupFrame>},
        {id(API::ZV_IVPS_ResetGrp), by_grp<ZV_IVPS_ResetGrp>},
        {id(API::ZV_IVPS_GetEngineDutyCycle),
         [](Q* q, R* r) {
             return serve<ZV_IVPS_DUTY_CYCLE_ATTR_T>(q, r, [](ZV_IVPS_DUTY_CYCLE_ATTR_T d) {
                 const s32 rc = ZV_IVPS_GetEngineDutyCycle(&d);
                 return std::make_tuple(rc, d);
             });
         }},
        // regions
        {id(API::ZV_IVPS_RGN_Create),
         [](Q* q, R* r) { return serve<>(q, r, []() { return std::make_tuple(ZV_IVPS_RGN_Create()); }); }},
        {id(API::ZV_IVPS_RGN_Destroy),
         [](Q* q, R* r) {
             return serve<IVPS_RGN_HANDLE>(q, r, [](IVPS_RGN_HANDLE h) { return std::make_tuple(ZV_IVPS_RGN_Destroy(h)); });
         }},
        {id(API::ZV_IVPS_RGN_AttachToFilter),
         [](Q* q, R* r) {
             return serve<IVPS_RGN_HANDLE, IVPS_GRP, IVPS_FILTER>(q, r, [](IVPS_RGN_HANDLE h, IVPS_GRP g, IVPS_FILTER f) {
                 return std::make_tuple(ZV_IVPS_RGN_AttachToFilter(h, g, f));
             });
         }},
        {id(API::ZV_IVPS_RGN_DetachFromFilter),
         [](Q* q, R* r) {
             return serve<IVPS_RGN_HANDLE, IVPS_GRP, IVPS_FILTER>(q, r, [](IVPS_RGN_HANDLE h, IVPS_GRP g, IVPS_FILTER f) {
                 return std::make_tuple(ZV_IVPS_RGN_DetachFromFilter(h, g, f));
             });
         }},
        {id(API::ZV_IVPS_RGN_Update),
         [](Q* q, R* r) {
             return serve<IVPS_RGN_HANDLE, ZV_IVPS_RGN_DISP_GROUP_T>(
                 q, r, [](IVPS_RGN_HANDLE h, ZV_IVPS_RGN_DISP_GROUP_T g) {
                     s32 rc = 0;
                     for (u32 i = 0; i < g.nNum && i < 32 && rc == 0; ++i) {
                         const ZV_IVPS_RGN_DISP_T& d = g.arrDisp[i];
                         if (d.bShow && d.eType == ZV_IVPS_RGN_TYPE_OSD)
                             rc = held_bitmap("ZV_IVPS_RGN_Update", d.uDisp.tOSD, format_bits(g.tChnAttr.eFormat));
                     }
                     return std::make_tuple(rc != 0 ? rc : ZV_IVPS_RGN_Update(h, &g));
                 });
         }},
        // one-shot engine operations
        {id(API::ZV_IVPS_CmmCopyTdp),
         [](Q* q, R* r) {
             return serve<u64, u64, u64>(q, r, [](u64 s, u64 d, u64 n) {
                 s32 rc = held_range("ZV_IVPS_CmmCopyTdp", "source", s, n);
                 if (rc == 0)
                     rc = held_range("ZV_IVPS_CmmCopyTdp", "destination", d, n);
                 return std::make_tuple(rc != 0 ? rc : ZV_IVPS_CmmCopyTdp(s, d, n));
             });
         }},
        {id(API::ZV_IVPS_FlipAndRotationTdp),
         [](Q* q, R* r) {
             return serve<FRAME, ZV_IVPS_CHN_FLIP_MODE_E, ZV_IVPS_ROTATION_E, FRAME>(
                 q, r, [](FRAME s, ZV_IVPS_CHN_FLIP_MODE_E m, ZV_IVPS_ROTATION_E rot, FRAME d) {
                     // the source's size, exchanged for a quarter turn
                     s32 rc = held_frame("ZV_IVPS_FlipAndRotationTdp", "source frame", s);
                     if (rc == 0)
                         rc = held_output("ZV_IVPS_FlipAndRotationTdp", s, d, false, (static_cast<int32_t>(rot) & 1) != 0);
                     if (rc == 0)
                         rc = ZV_IVPS_FlipAndRotationTdp(&s, m, rot, &d);
                     return std::make_tuple(rc, d);
                 });
         }},
        {id(API::ZV_IVPS_CscTdp), src_dst<ZV_IVPS_CscTdp, false>},
        {id(API::ZV_IVPS_CropResizeTdp), crop_resize<ZV_IVPS_CropResizeTdp>},
        {id(API::ZV_IVPS_CropResizeV2Tdp), crop_resize_v2<ZV_IVPS_CropResizeV2Tdp>},
        {id(API::ZV_IVPS_AlphaBlendingTdp), alpha_blending<ZV_IVPS_AlphaBlendingTdp>},
        {id(API::ZV_IVPS_AlphaBlendingV3Tdp), alpha_blending_v3<ZV_IVPS_AlphaBlendingV3Tdp>},
        {id(API::ZV_IVPS_DrawOsdTdp), draw_array<ZV_OSD_BMP_ATTR_T, ZV_IVPS_DrawOsdTdp>},
        {id(API::ZV_IVPS_DrawMosaicTdp), draw_array<ZV_IVPS_RGN_MOSAIC_T, ZV_IVPS_DrawMosaicTdp>},
        {id(API::ZV_IVPS_CmmCopyVpp),
         [](Q* q, R* r) {
             return serve<u64, u64, u64>(q, r, [](u64 s, u64 d, u64 n) {
                 s32 rc = held_range("ZV_IVPS_CmmCopyVpp", "source", s, n);
                 if (rc == 0)
                     rc = held_range("ZV_IVPS_CmmCopyVpp", "destination", d, n);
                 return std::make_tuple(rc != 0 ? rc : ZV_IVPS_CmmCopyVpp(s, d, n));
             });
         }},
        {id(API::ZV_IVPS_CropResizeVpp), crop_resize<ZV_IVPS_CropResizeVpp>},
        {id(API::ZV_IVPS_CropResizeV2Vpp), crop_resize_v2<ZV_IVPS_CropResizeV2Vpp>},
        {id(API::ZV_IVPS_CropResizeV3Vpp),
         [](Q* q, R* r) {
             return serve_checked<FRAME, blob, u32, ASPECT>(q, r, [](FRAME s, blob dst, u32 n, ASPECT a) {
                 frames d;
                 if (!d.take(dst, n))
                     return reply(false, s32{-1});
                 if (!d.in_range())
                     return reply(true, k_illegal);
                 s32 rc = held_frame("ZV_IVPS_CropResizeV3Vpp", "source frame", s);
                 for (u32 i = 0; i < n && rc == 0; ++i)
                     rc = held_resized("ZV_IVPS_CropResizeV3Vpp", d.items[i], a);
                 return reply(true, rc != 0 ? rc : ZV_IVPS_CropResizeV3Vpp(&s, d.get(), n, &a));
             });
         }},
        {id(API::ZV_IVPS_CscVpp), src_dst<ZV_IVPS_CscVpp, true>},
        {id(API::ZV_IVPS_DrawMosaicVpp), draw_array<ZV_IVPS_RGN_MOSAIC_T, ZV_IVPS_DrawMosaicVpp>},
        {id(API::ZV_IVPS_SetScaleCoefLevelVpp),
         [](Q* q, R* r) {
             return serve<ZV_IVPS_SCALE_RANGE_T, ZV_IVPS_SCALE_COEF_LEVEL_T>(
                 q, r, [](ZV_IVPS_SCALE_RANGE_T s, ZV_IVPS_SCALE_COEF_LEVEL_T c) {
                     return std::make_tuple(ZV_IVPS_SetScaleCoefLevelVpp(&s, &c));
                 });
         }},
        {id(API::ZV_IVPS_GetScaleCoefLevelVpp),
         get_coef<ZV_IVPS_GetScaleCoefLevelVpp>},
        {id(API::ZV_IVPS_CmmCopyVgp),
         [](Q* q, R* r) {
             return serve<u64, u64, u64>(q, r, [](u64 s, u64 d, u64 n) {
                 s32 rc = held_range("ZV_IVPS_CmmCopyVgp", "source", s, n);
                 if (rc == 0)
                     rc = held_range("ZV_IVPS_CmmCopyVgp", "destination", d, n);
                 return std::make_tuple(rc != 0 ? rc : ZV_IVPS_CmmCopyVgp(s, d, n));
             });
         }},
        {id(API::ZV_IVPS_CscVgp), src_dst<ZV_IVPS_CscVgp, false>},
        {id(API::ZV_IVPS_CropResizeVgp), crop_resize<ZV_IVPS_CropResizeVgp>},
        {id(API::ZV_IVPS_CropResizeV2Vgp), crop_resize_v2<ZV_IVPS_CropResizeV2Vgp>},
        {id(API::ZV_IVPS_CropResizeV4Vgp),
         [](Q* q, R* r) {
             return serve<FRAME, FRAME, ASPECT, ZV_IVPS_SCALE_STEP_T>(
                 q, r, [](FRAME s, FRAME d, ASPECT a, ZV_IVPS_SCALE_STEP_T st) {
                     s32 rc = held_frame("ZV_IVPS_CropResizeV4Vgp", "source frame", s);
                     if (rc == 0)
                         rc = held_resized("ZV_IVPS_CropResizeV4Vgp", d, a);
                     if (rc == 0)
                         rc = ZV_IVPS_CropResizeV4Vgp(&s, &d, &a, &st);
                     return std::make_tuple(rc, d);
                 });
         }},
        {id(API::ZV_IVPS_AlphaBlendingVgp), alpha_blending<ZV_IVPS_AlphaBlendingVgp>},
        {id(API::ZV_IVPS_AlphaBlendingV2Vgp),
         [](Q* q, R* r) {
             return serve<FRAME, FRAME, ZV_IVPS_POINT_T, ZV_IVPS_ALPHA_LUT_T, FRAME>(
                 q, r, [](FRAME s, FRAME o, ZV_IVPS_POINT_T at, ZV_IVPS_ALPHA_LUT_T lut, FRAME d) {
                     s32 rc = held_frames("ZV_IVPS_AlphaBlendingV2Vgp", {&s, &o});
                     if (rc == 0)
                         rc = held_output("ZV_IVPS_AlphaBlendingV2Vgp", s, d, false);
                     // the alpha plane: a byte per overlay pixel, at the overlay's stride
                     const u64 pitch = o.u32PicStride[0] != 0 ? o.u32PicStride[0] : o.u32Width;
                     if (rc == 0 && lut.bAlphaEnable)
                         rc = held_range("ZV_IVPS_AlphaBlendingV2Vgp", "alpha plane", lut.u64PhyAddr, pitch * o.u32Height);
                     if (rc == 0)
                         rc = ZV_IVPS_AlphaBlendingV2Vgp(&s, &o, at, &lut, &d);
                     return std::make_tuple(rc, d);
                 });
         }},
        {id(API::ZV_IVPS_AlphaBlendingV3Vgp), alpha_blending_v3<ZV_IVPS_AlphaBlendingV3Vgp>},
        {id(API::ZV_IVPS_DrawOsdVgp), draw_array<ZV_OSD_BMP_ATTR_T, ZV_IVPS_DrawOsdVgp>},
        {id(API::ZV_IVPS_DrawMosaicVgp), draw_array<ZV_IVPS_RGN_MOSAIC_T, ZV_IVPS_DrawMosaicVgp>},
        {id(API::ZV_IVPS_SetScaleCoefLevelVgp),
         [](Q* q, R* r) {
             return serve<ZV_IVPS_SCALE_RANGE_T, ZV_IVPS_SCALE_COEF_LEVEL_T>(
                 q, r, [](ZV_IVPS_SCALE_RANGE_T s, ZV_IVPS_SCALE_COEF_LEVEL_T c) {
                     return std::make_tuple(ZV_IVPS_SetScaleCoefLevelVgp(&s, &c));
                 });
         }},
        {id(API::ZV_IVPS_GetScaleCoefLevelVgp),
         get_coef<ZV_IVPS_GetScaleCoefLevelVgp>},
        // drawing
        {id(API::ZV_IVPS_DrawLine), draw_points<ZV_IVPS_DrawLine>},
        {id(API::ZV_IVPS_DrawPolygon), draw_points<ZV_IVPS_DrawPolygon>},
        {id(API::ZV_IVPS_DrawRect),
         [](Q* q, R* r) {
             return serve<ZV_IVPS_RGN_CANVAS_INFO_T, ZV_IVPS_GDI_ATTR_T, ZV_IVPS_RECT_T>(
                 q, r, [](ZV_IVPS_RGN_CANVAS_INFO_T c, ZV_IVPS_GDI_ATTR_T g, ZV_IVPS_RECT_T rect) {
                     const s32 rc = held_canvas("ZV_IVPS_DrawRect", c);
                     return std::make_tuple(rc != 0 ? rc : ZV_IVPS_DrawRect(&c, g, rect));
                 });
         }},
        // geometric correction, pyramid, GDC work, fisheye
        {id(API::ZV_IVPS_Dewarp),
         [](Q* q, R* r) {
             return serve<FRAME, FRAME, ZV_IVPS_DEWARP_ATTR_T>(q, r, [](FRAME s, FRAME d, ZV_IVPS_DEWARP_ATTR_T a) {
                 s32 rc = held_frame("ZV_IVPS_Dewarp", "source frame", s);
                 if (rc == 0)
                     rc = held_gdc_output("ZV_IVPS_Dewarp", d, a.nDstWidth, a.nDstHeight, a.nDstStride,
                                          format_bits(a.eImgFormat));
                 if (rc == 0)
                     rc = ZV_IVPS_Dewarp(&s, &d, &a);
                 return std::make_tuple(rc, d);
             });
         }},
        {id(API::ZV_PyraLite_Gen), pyramid<ZV_PyraLite_Gen>},
        {id(API::ZV_PyraLite_Rcn), pyramid<ZV_PyraLite_Rcn>},
        {id(API::ZV_IVPS_GdcWorkCreate),
         [](Q* q, R* r) {
             return serve<>(q, r, []() {
                 GDC_HANDLE h = 0;
                 const s32 rc = ZV_IVPS_GdcWorkCreate(&h);
                 if (rc == 0)
                     works().drop(h);  // a handle the library gives again starts without a table
                 return std::make_tuple(rc, h);
             });
         }},
        {id(API::ZV_IVPS_GdcWorkAttrSet), gdc_attr_set},
        {id(API::ZV_IVPS_GdcWorkRun),
         [](Q* q, R* r) {
             return serve<GDC_HANDLE, FRAME, FRAME>(q, r, [](GDC_HANDLE h, FRAME s, FRAME d) {
                 const gdc_work w = works().of(h);
                 s32 rc = held_frame("ZV_IVPS_GdcWorkRun", "source frame", s);
                 if (rc == 0)
                     rc = held_gdc_output("ZV_IVPS_GdcWorkRun", d, w.width, w.height, w.stride, w.format);
                 if (rc == 0)
                     rc = held_mesh("ZV_IVPS_GdcWorkRun", w.mesh);
                 if (rc == 0)
                     rc = ZV_IVPS_GdcWorkRun(h, &s, &d);
                 return std::make_tuple(rc, d);
             });
         }},
        {id(API::ZV_IVPS_GdcWorkDestroy),
         [](Q* q, R* r) {
             return serve<GDC_HANDLE>(q, r, [](GDC_HANDLE h) {
                 const s32 rc = ZV_IVPS_GdcWorkDestroy(h);
                 if (rc == 0)
                     works().drop(h);
                 return std::make_tuple(rc);
             });
         }},
        {id(API::ZV_IVPS_FisheyePointQueryDst2Src), fisheye<ZV_IVPS_FisheyePointQueryDst2Src>},
        {id(API::ZV_IVPS_FisheyePointQuerySrc2Dst), fisheye<ZV_IVPS_FisheyePointQuerySrc2Dst>},
    };
}

}  // namespace media
}  // namespace worker
}  // namespace quil
