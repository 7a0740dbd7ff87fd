// libzv_ivps of the emulated card: the fisheye point queries. The lens is the equidistant
// fisheye (image radius proportional to the angle from the optical axis); the rule for every
// view is in zv_ivps_api.h. Points are worked in double and handed back as float.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "ivps_fisheye.hpp"

namespace {

constexpr int32_t k_illegal = ZV_ERR_IVPS_CODE(0x0A);
constexpr double k_pi = 3.14159265358979323846;
// A zoom of 4096 keeps the lens's own scale: fx equals f. At 8192 fx doubles, so the same output
// rectangle spans half the tangent range.
constexpr double k_zoom_one = 4096.0;

// In the lens frame z runs along the optical axis and x, y follow the input picture's axes.
struct vec3 {
    double x, y, z;
};

// The lens and one view of it, checked.
struct view {
    int mode = 0;   // ZV_IVPS_FISHEYE_VIEW_MODE_E
    int mount = 0;  // ZV_IVPS_FISHEYE_MOUNT_MODE_E
    double w = 0, h = 0;       // input picture
    double cx = 0, cy = 0;     // lens centre in the input picture
    // `radius` is the distance from the centre at which a ray stands 90 degrees off the axis;
    // `inner` matters to the ring panoramas only.
    double radius = 0, inner = 0;
    double f = 0;              // pixels per radian
    double rx = 0, ry = 0, rw = 0, rh = 0;  // the view's output rectangle
    double pan = 0, tilt = 0;  // radians
    // Filled for the normal mode only and left 0 otherwise, so nothing outside that mode may
    // divide by them.
    double fx = 0, fy = 0;     // the normal view's focal lengths in output pixels
};

void log_error(const char* func, const char* what, long v) {
    std::fprintf(stderr, "[IVPS][E] %s: %s (%ld)\n", func, what, v);
}

void log_point(const char* func, const char* what, double x, double y) {
    std::fprintf(stderr, "[IVPS][E] %s: %s (%g, %g)\n", func, what, x, y);
}

// Turns the caller's attribute into a `view` with every default resolved, so the mapping functions
// need no checks of their own. The last two refusals come after `v` is partly filled, so a caller
// must drop `v` whenever the result is not 0.
int32_t view_of(const char* func, uint16_t width, uint16_t height, uint8_t rgn, const ZV_IVPS_FISHEYE_ATTR_T& a,
                view* v) {
    int32_t mount = 0, mode = 0;  // the fields' bits: a caller may hold any value there
    std::memcpy(&mount, &a.eMountMode, sizeof mount);
    if (width == 0 || height == 0) {
        log_error(func, "input size", long(width) << 16 | height);
        return k_illegal;
    }
    // Must come before the region is read: it bounds the index `rgn` to 0 to 8.
    if (a.nRgnNum == 0 || a.nRgnNum > 9 || rgn >= a.nRgnNum) {
        log_error(func, "view index outside the views", long(rgn) << 8 | a.nRgnNum);
        return k_illegal;
    }
    if (mount < 0 || mount >= ZV_IVPS_FISHEYE_MOUNT_MODE_BUTT) {
        log_error(func, "mount mode", mount);
        return k_illegal;
    }
    const ZV_IVPS_FISHEYE_RGN_ATTR_T& r = a.tFisheyeRgnAttr[rgn];
    std::memcpy(&mode, &r.eViewMode, sizeof mode);
    if (mode < 0 || mode >= ZV_IVPS_FISHEYE_VIEW_MODE_BUTT) {
        log_error(func, "view mode", mode);
        return k_illegal;
    }
    if (a.nTrapezoidCoef != 0 || a.nFanStrength != 0) {
        std::fprintf(stderr, "[IVPS][W] %s: not supported: trapezoid %u or fan %d correction\n", func,
                     a.nTrapezoidCoef, a.nFanStrength);
        return ZV_ERR_IVPS_NOT_SUPPORT;
    }
    // The mapping divides by both sides of this rectangle.
    if (r.tOutRect.nW == 0 || r.tOutRect.nH == 0) {
        log_error(func, "output rectangle empty", long(r.tOutRect.nW) << 16 | r.tOutRect.nH);
        return k_illegal;
    }
    v->mode = mode;
    v->mount = mount;
    v->w = width;
    v->h = height;
    // Only the pair (0, 0) stands for the picture's middle; with one coordinate set, the other's 0
    // is taken literally. The offsets are added in both cases. A 1920 x 1080 input with no centre
    // gives (960, 540) before the offsets.
    const bool centred = r.nCenterX == 0 && r.nCenterY == 0;
    v->cx = (centred ? width / 2.0 : r.nCenterX) + a.nHorOffset;
    v->cy = (centred ? height / 2.0 : r.nCenterY) + a.nVerOffset;
    // Without an outer radius the circle touches the shorter sides: 1920 x 1080 gives 540, and f
    // becomes 540 / (pi / 2), about 343.8 pixels per radian.
    v->radius = r.nOutRadius ? r.nOutRadius : (width < height ? width : height) / 2.0;
    v->inner = r.nInRadius;
    v->f = v->radius / (k_pi / 2);
    v->rx = r.tOutRect.nX;
    v->ry = r.tOutRect.nY;
    v->rw = r.tOutRect.nW;
    v->rh = r.tOutRect.nH;
    v->pan = r.nPan * k_pi / 180;
    v->tilt = r.nTilt * k_pi / 180;
    // The ring's width, radius - inner, is a divisor in the source-to-destination query, so it has
    // to be positive. The test uses the resolved radius, so an outer radius left at 0 is compared
    // by its default. Wall panoramas never read `inner`.
    if (mode == ZV_IVPS_FISHEYE_VIEW_MODE_PANORAMA && mount != ZV_IVPS_FISHEYE_MOUNT_MODE_WALL &&
        v->inner >= v->radius) {
        log_error(func, "panorama inner radius not below the outer one", long(r.nInRadius) << 16 | r.nOutRadius);
        return k_illegal;
    }
    if (mode == ZV_IVPS_FISHEYE_VIEW_MODE_NORMAL) {
        // A zero zoom would make fx or fy 0, and `to_source` divides by them.
        if (r.nHorZoom == 0 || r.nVerZoom == 0 || r.nTilt > 180) {
            log_error(func, "normal view zoom or tilt", long(r.nHorZoom) << 16 | r.nVerZoom);
            return k_illegal;
        }
        v->fx = v->f * r.nHorZoom / k_zoom_one;
        v->fy = v->f * r.nVerZoom / k_zoom_one;
    }
    return 0;
}

// The normal view's axes in the lens frame: tilt about the y axis, then pan about the optical axis.
vec3 to_lens(const view& v, vec3 d) {
    // With tilt and pan both 90 degrees the view's axis (0, 0, 1) first becomes (1, 0, 0), then
    // (0, 1, 0).
    const double ct = std::cos(v.tilt), st = std::sin(v.tilt), cp = std::cos(v.pan), sp = std::sin(v.pan);
    const vec3 t{ct * d.x + st * d.z, d.y, -st * d.x + ct * d.z};
    return {cp * t.x - sp * t.y, sp * t.x + cp * t.y, t.z};
}

// Inverse of `to_lens`: the pan is undone first, then the tilt, each by the transposed rotation.
// Change the two functions together, or the two point queries stop agreeing.
vec3 to_view(const view& v, vec3 d) {
    const double ct = std::cos(v.tilt), st = std::sin(v.tilt), cp = std::cos(v.pan), sp = std::sin(v.pan);
    const vec3 t{cp * d.x + sp * d.y, -sp * d.x + cp * d.y, d.z};
    return {ct * t.x - st * t.z, t.y, st * t.x + ct * t.z};
}

// A direction in the lens frame to its point of the input picture, and back.
void project(const view& v, vec3 d, double* x, double* y) {
    // `d` need not have unit length, since only ratios enter the angles. atan2 also covers
    // directions with z at or below 0, where a division by z would fail. On the axis both angles
    // are 0 and the result is the lens centre. With radius 540, a ray 45 degrees off the axis
    // lands 270 pixels out.
    const double side = std::sqrt(d.x * d.x + d.y * d.y);
    const double rho = v.f * std::atan2(side, d.z);
    const double phi = std::atan2(d.y, d.x);
    *x = v.cx + rho * std::cos(phi);
    *y = v.cy + rho * std::sin(phi);
}

vec3 unproject(const view& v, double x, double y) {
    // Returns a unit vector, which the wall view's asin relies on; the lens centre gives (0, 0,
    // 1).
    const double dx = x - v.cx, dy = y - v.cy;
    const double theta = std::sqrt(dx * dx + dy * dy) / v.f, phi = std::atan2(dy, dx);
    return {std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), std::cos(theta)};
}

// Latitude takes the same radians per pixel as longitude, which spans pi over the width: a 1920 x
// 960 rectangle covers pi / 2 vertically.
double wall_lat_span(const view& v) { return k_pi * v.rh / v.rw; }

// The source point of the view's point (a, b) from its rectangle's corner; points past the
// rectangle continue the rule.
void to_source(const view& v, double a, double b, double* x, double* y) {
    if (v.mode == ZV_IVPS_FISHEYE_VIEW_MODE_BYPASS) {
        *x = a * v.w / v.rw;
        *y = b * v.h / v.rh;
    } else if (v.mode == ZV_IVPS_FISHEYE_VIEW_MODE_NORMAL) {
        // The output point becomes a ray through the plane z = 1, with the rectangle's middle on
        // the view's axis.
        project(v, to_lens(v, {(a - v.rw / 2) / v.fx, (b - v.rh / 2) / v.fy, 1.0}), x, y);
    } else if (v.mount == ZV_IVPS_FISHEYE_MOUNT_MODE_WALL) {
        const double lon = (a / v.rw - 0.5) * k_pi, lat = (b / v.rh - 0.5) * wall_lat_span(v);
        project(v, {std::sin(lon) * std::cos(lat), std::sin(lat), std::cos(lon) * std::cos(lat)}, x, y);
    } else {
        // The width is one full turn starting at `pan`, and the height runs across the ring. A
        // desktop mount starts at the outer edge, the others at the inner one: with radius 540,
        // inner 100, height 440 and b = 110, rho is 430 for desktop and 210 otherwise.
        const double phi = v.pan + 2 * k_pi * a / v.rw;
        const double down = (v.radius - v.inner) * b / v.rh;
        const double rho = v.mount == ZV_IVPS_FISHEYE_MOUNT_MODE_DESKTOP ? v.radius - down : v.inner + down;
        *x = v.cx + rho * std::cos(phi);
        *y = v.cy + rho * std::sin(phi);
    }
}

// The smallest mesh step (a multiple of 16, at most 256) whose 33 to 64 nodes cover `len`
// pixels, and its node count; false when none does.
bool mesh_axis(uint32_t len, uint16_t* step, uint8_t* nodes) {
    for (uint32_t s = 16; s <= 256; s += 16) {
        // One node more than the steps, so the last node lies at or past the far edge. Length 1920
        // needs 121 nodes at step 16 but 61 at step 32, which is taken. Length 100 needs only 8,
        // raised to 33. Beyond 16128 pixels even step 256 is not enough.
        const uint32_t n = (len + s - 1) / s + 1;
        if (n <= 64) {
            *step = static_cast<uint16_t>(s);
            *nodes = static_cast<uint8_t>(n < 33 ? 33 : n);
            return true;
        }
    }
    return false;
}

}  // namespace

namespace quil::ivps {

int32_t fisheye_mesh_of(const char* func, const ZV_IVPS_FISHEYE_ATTR_T& a, uint16_t src_w, uint16_t src_h,
                        uint16_t width, uint16_t height, fisheye_mesh* out) {
    view v;
    if (a.nRgnNum != 1) {
        std::fprintf(stderr, "[IVPS][W] %s: not supported: a fisheye work of %u views (one)\n", func, a.nRgnNum);
        return ZV_ERR_IVPS_NOT_SUPPORT;
    }
    const ZV_IVPS_RECT_T& r = a.tFisheyeRgnAttr[0].tOutRect;
    // The mesh covers the whole destination, so the view must start at (0, 0); this is why the
    // node positions below go to `to_source` without subtracting rx and ry.
    if (r.nX != 0 || r.nY != 0 || r.nW != width || r.nH != height) {
        std::fprintf(stderr, "[IVPS][W] %s: not supported: a fisheye view (%d, %d) %u x %u of a %u x %u picture\n",
                     func, r.nX, r.nY, r.nW, r.nH, width, height);
        return ZV_ERR_IVPS_NOT_SUPPORT;
    }
    if (const int32_t rc = view_of(func, src_w, src_h, 0, a, &v)) return rc;
    ZV_IVPS_MAP_USER_ATTR_T& m = out->attr;
    // Clears what an earlier use left, so the fields not set below, the physical table address
    // among them, are 0.
    m = ZV_IVPS_MAP_USER_ATTR_T{};
    if (!mesh_axis(width, &m.nMeshWidth, &m.nMeshNumH) || !mesh_axis(height, &m.nMeshHeight, &m.nMeshNumV)) {
        log_error(func, "fisheye destination too large for a mesh", long(width) << 16 | height);
        return k_illegal;
    }
    constexpr double k_reach = (1 << 24) - 1;  // the engine's 25-bit signed steps
    out->pairs.assign(size_t(m.nMeshNumH) * m.nMeshNumV * 2, 0);
    for (uint32_t row = 0; row < m.nMeshNumV; ++row)
        for (uint32_t col = 0; col < m.nMeshNumH; ++col) {
            // the engine's node positions count from the picture's corner, the views' points from
            // the first pixel's centre
            const double px = double(col) * m.nMeshWidth, py = double(row) * m.nMeshHeight;
            double x = 0, y = 0;
            to_source(v, px - 0.5, py - 0.5, &x, &y);
            int32_t* node = &out->pairs[(size_t(row) * m.nMeshNumH + col) * 2];
            for (int k = 0; k < 2; ++k) {
                // The half pixel taken off before the mapping is put back here. A bypass view from
                // 3840 to 1920 pixels wide, at the node with px = 32, gives a = 31.5 and x = 63,
                // so the step is (63.5 - 32) * 1024 = 32256. At equal sizes each bypass step is 0.
                double step = (k ? y + 0.5 - py : x + 0.5 - px) * 1024;
                // The clamp has to precede lround, whose result is unspecified for NaN or a value
                // out of range. The negated comparison is what catches NaN.
                if (!(step > -k_reach)) step = -k_reach;  // also NaN
                if (step > k_reach) step = k_reach;
                node[k] = static_cast<int32_t>(std::lround(step));
            }
        }
    // The attribute borrows the vector's buffer: `out` must outlive its use, and `pairs` must not
    // be resized. In a copy of the struct, this pointer still refers to the original's buffer.
    m.pUserMap = out->pairs.data();
    return 0;
}

}  // namespace quil::ivps

extern "C" {

int32_t ZV_IVPS_FisheyePointQueryDst2Src(ZV_IVPS_POINT_NICE_T* src, const ZV_IVPS_POINT_NICE_T* dst, uint16_t width,
                                         uint16_t height, uint8_t rgn, const ZV_IVPS_FISHEYE_ATTR_T* attr) {
    if (!src || !dst || !attr) return ZV_ERR_IVPS_NULL_PTR;
    view v;
    const int32_t rc = view_of(__func__, width, height, rgn, *attr, &v);
    if (rc != 0) return rc;
    const double a = dst->fX - v.rx, b = dst->fY - v.ry;
    // Both far edges count as inside, and the negated form also refuses NaN.
    if (!(a >= 0 && a <= v.rw && b >= 0 && b <= v.rh)) {
        log_point(__func__, "point outside the view's output rectangle", dst->fX, dst->fY);
        return k_illegal;
    }
    double x = 0, y = 0;
    // The source point is not held to the input picture: an off-centre lens or a wide normal view
    // can give coordinates outside it.
    to_source(v, a, b, &x, &y);
    src->fX = static_cast<float>(x);
    src->fY = static_cast<float>(y);
    return 0;
}

int32_t ZV_IVPS_FisheyePointQuerySrc2Dst(ZV_IVPS_POINT_NICE_T* dst, const ZV_IVPS_POINT_NICE_T* src, uint16_t width,
                                         uint16_t height, uint8_t rgn, const ZV_IVPS_FISHEYE_ATTR_T* attr) {
    if (!src || !dst || !attr) return ZV_ERR_IVPS_NULL_PTR;
    view v;
    const int32_t rc = view_of(__func__, width, height, rgn, *attr, &v);
    if (rc != 0) return rc;
    const double x = src->fX, y = src->fY;
    if (!(x >= 0 && x <= v.w && y >= 0 && y <= v.h)) {
        log_point(__func__, "point outside the input picture", src->fX, src->fY);
        return k_illegal;
    }
    const double rho = std::hypot(x - v.cx, y - v.cy);
    double a = 0, b = 0;
    bool seen = true;
    // Bypass is handled before the circle test because it is plain scaling of the whole picture,
    // corners included.
    if (v.mode == ZV_IVPS_FISHEYE_VIEW_MODE_BYPASS) {
        a = x * v.rw / v.w;
        b = y * v.rh / v.h;
    } else if (rho > v.radius) {
        seen = false;  // outside the lens circle
    } else if (v.mode == ZV_IVPS_FISHEYE_VIEW_MODE_NORMAL) {
        const vec3 d = to_view(v, unproject(v, x, y));
        // A ray at or behind the view's plane has no image on it, and the division by d.z below
        // needs a positive value.
        seen = d.z > 1e-9;
        if (seen) {
            a = d.x / d.z * v.fx + v.rw / 2;
            b = d.y / d.z * v.fy + v.rh / 2;
        }
    } else if (v.mount == ZV_IVPS_FISHEYE_MOUNT_MODE_WALL) {
        const vec3 d = unproject(v, x, y);
        // Undoes the wall direction (sin lon cos lat, sin lat, cos lon cos lat): atan2 of x and z
        // returns the longitude, asin of y the latitude.
        a = (std::atan2(d.x, d.z) / k_pi + 0.5) * v.rw;
        b = (std::asin(d.y) / wall_lat_span(v) + 0.5) * v.rh;
    } else {
        if (rho < v.inner) {
            seen = false;
        } else {
            double phi = std::atan2(y - v.cy, x - v.cx) - v.pan;
            // fmod keeps the sign of its dividend, hence the added turn. With a pan of 90 degrees,
            // a point at 45 degrees gives -45, then 315, so a = 0.875 * rw, or 1680 of 1920.
            phi = std::fmod(phi, 2 * k_pi);
            if (phi < 0) phi += 2 * k_pi;
            a = phi / (2 * k_pi) * v.rw;
            const double down =
                v.mount == ZV_IVPS_FISHEYE_MOUNT_MODE_DESKTOP ? v.radius - rho : rho - v.inner;
            b = down / (v.radius - v.inner) * v.rh;
        }
    }
    // The lens may show a point that the view's rectangle leaves out; `dst` stays unwritten for
    // those.
    if (seen && !(a >= 0 && a <= v.rw && b >= 0 && b <= v.rh)) seen = false;
    if (!seen) {
        log_point(__func__, "point not seen by the view", src->fX, src->fY);
        return k_illegal;
    }
    dst->fX = static_cast<float>(a + v.rx);
    dst->fY = static_cast<float>(b + v.ry);
    return 0;
}

}  // extern "C"
