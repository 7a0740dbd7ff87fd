/* zv_gdc: mesh generation in integer fixed point. For every node of a regular grid over the
 * output the generators compute where the input is read (Q10), tile by tile into the work
 * queue's mesh memory: affine (crop, scale, rotation, flip, mirror), projective, the two lens
 * models, projective plus lens, and stabilisation from the frame's EIS data. */
#include "zv_cmm_kapi.h"
#include "zv_gdc_internal.h"

#define Q20 0x100000LL

/* Division rounding half away from zero; a zero divisor counts as 1. */
static s64 div_round(s64 n, s64 d) {
    /* The magnitudes are rounded as unsigned numbers and the sign is put back after, so both
       directions behave alike: -5 / 2 becomes (5 + 1) / 2 = 3 and returns -3. */
    if (!d) d = 1;
    u64 an = n < 0 ? (u64)(-n) : (u64)n, ad = d < 0 ? (u64)(-d) : (u64)d;
    s64 q = (s64)((an + ad / 2) / ad);
    return ((n < 0) != (d < 0)) ? -q : q;
}

static s64 div32(s64 n, s64 d) {
    /* Only the low 32 bits of the divisor count, and zero there gives 0. The quotient is cut
       toward zero: -5 / 2 is -2, where div_round gives -3. */
    s32 d32 = (s32)d;
    return d32 ? n / d32 : 0;
}

void gdc_meshtile_info_get(gdc_mesh_tile *t) {
    /* Node spacing starts at 32 pixels, so a tile of 32 cells spans 1024. While the tiles exceed
       GDC_TILE_MAX, the smaller spacing grows by 16, the height first on a tie. 1920x1080 fits at
       once with 2x2 tiles; with a limit of 32, 8192x8192 goes from 8x8 through 8x6 and 6x6 to 6x4,
       at spacings 48 and 64. */
    u32 mw = 32, mh = 32, nx = 0, ny = 0, ok = 0;
    u32 W = t->width, H = t->height;
    GDC_D("meshlength : w[%d] h[%d]\n", mw, mh);
    for (u32 i = 0; i < 32; i++) {
        u32 cw = (mw % 2048u) * 32u, ch = (mh % 2048u) * 32u;
        nx = cw ? (W + cw - 1) / cw : 0;
        ny = ch ? (H + ch - 1) / ch : 0;
        if (nx * ny <= GDC_TILE_MAX) {
            ok = 1;
            break;
        }
        if (mw < mh) mw += 16;
        else mh += 16;
    }
    if (!ok) GDC_E("get tile info overflow!\n");
    t->mesh_length_w = (u16)mw;
    t->mesh_length_h = (u16)mh;
    t->tile_width[0] = (u16)(32u * mw);
    t->tile_height[0] = (u16)(32u * mh);
    t->xtile_num = (u8)nx;
    t->ytile_num = (u8)ny;
    GDC_D("mesh length w:%d h:%d xtile_num:%d ytile_num:%d\n", mw, mh, nx, ny);
}

void zvgdc_meshwhole_tileinfo_init(gdc_wq *wq, gdc_mesh_tile *t) {
    t->mesh_addr = wq->mesh_phyaddr;
    t->mesh_viraddr = (u64)(uintptr_t)wq->mesh_viraddr;
    t->mesh_size = wq->mesh_buf_size;
    t->mesh_stride = GDC_MESH_STRIDE;
    GDC_D("tile_info mesh_addr:%lx\n", (unsigned long)t->mesh_addr);
    t->pic_stride = (u16)wq->attr.stride;
    t->width = wq->attr.width;
    t->height = wq->attr.height;
    t->pic_format = wq->attr.format;
    /* A single tile has to span the picture with 32 cells. The width over 32, rounded up, is cut
       to a multiple of 16, and the added 16 makes up for what the cut drops: 1920 gives 60, then
       48, then 64, and 32 * 64 = 2048 covers it. */
    t->mesh_length_w = (u16)((((t->width + 31u) >> 5) & ~15u) + 16u);
    t->mesh_length_h = (u16)((((t->height + 31u) >> 5) & ~15u) + 16u);
    t->xtile_num = t->ytile_num = 1;
    t->tile_num = 1;
    t->tile_x0[0] = t->tile_y0[0] = 0;
    t->tile_width[0] = t->width;
    t->tile_height[0] = t->height;
    GDC_D("mesh length w:%d h:%d\n", t->mesh_length_w, t->mesh_length_h);
}

/* Builds the Q10 matrix from output to source position; sizes and offset come packed, x in the low
   word and y in the high one. Reducing 3840 to 1920 gives a factor of 2048, which is 2.0. Terms
   are stored y first, as transform_matrix_map_gen reads them. m is left untouched when a zero size
   or a rotation above 3 is refused. */
s32 common_matrix_map_gen(u64 src, u64 dst, u64 offset, u8 flip, u8 mirror, u32 rot, s64 m[6]) {
    u32 sw = (u32)src, sh = (u32)(src >> 32), dw = (u32)dst, dh = (u32)(dst >> 32);
    /* The shift pair sign-extends the low 22 bits of each offset, so bit 21 decides the sign. */
    s32 ox = ((s32)((u32)offset << 10)) >> 10, oy = ((s32)((u32)(offset >> 32) << 10)) >> 10;
    u32 SW = sw * 1024u, SH = sh * 1024u;
    GDC_D("SRC size:w:%d h:%d\n", sw, sh);
    GDC_D("DST size:w:%d h:%d\n", dw, dh);
    GDC_D("offset.x:%d y:%d\n", ox, oy);
    if (!dw || !dh || rot > 3) {
        GDC_E("rotation:%d dst w:%d h:%d not supported!\n", rot, dw, dh);
        return GDC_ERR_PARAM;
    }
    GDC_D("ratio.w_scale_ratio:%d h_scale_ratio:%d\n", SW / dw, SH / dh);
    s64 FX = 0, FY = 0;
    memset(m, 0, 6 * sizeof(s64));
    switch (rot) {
    case 0:
        m[1] = SW / dw, m[3] = SH / dh;
        FX = (s64)SW - 1, FY = (s64)SH - 1;
        break;
    case 1:
        /* A quarter turn crosses the axes: source x follows output y, and source y runs backwards
           along output x, so output (0,0) reads the bottom-left source corner. The quotient is
           cast to s64 before the minus, because negating it as u32 would wrap to a large positive
           number. */
        m[0] = SW / dh, m[4] = -(s64)(SH / dw), m[5] = (s64)SH - 1;
        FX = (s64)SW - 1, FY = -((s64)SH - 1);
        break;
    case 2:
        m[1] = -(s64)(SW / dw), m[2] = (s64)SW - 1, m[3] = -(s64)(SH / dh), m[5] = (s64)SH - 1;
        FX = -((s64)SW - 1), FY = -((s64)SH - 1);
        break;
    default:
        m[0] = -(s64)(SW / dh), m[2] = (s64)SW - 1, m[4] = SH / dw;
        FX = -((s64)SW - 1), FY = (s64)SH - 1;
        break;
    }
    if (rot == 0 || rot == 2) {
        /* FX and FY are the length of each source axis, signed so that adding them moves the start
           to the other end: at rotation 2, m[5] goes from SH - 1 to 0 while its slope turns
           positive. For quarter turns the flip works on the source x terms, because output y runs
           along them. */
        if (flip) m[3] = -m[3], m[5] += FY;
        if (mirror) m[1] = -m[1], m[2] += FX;
    } else {
        if (flip) m[0] = -m[0], m[2] += FX;
        if (mirror) m[4] = -m[4], m[5] += FY;
    }
    /* The crop offset comes last: an axis has to be reversed inside the window before the window
       is moved to its place in the frame. */
    m[2] += (s64)ox * 1024;
    m[5] += (s64)oy * 1024;
    GDC_D("shift w:%d h:%d\n", ox, oy);
    GDC_D("matrix x0:0x%llx x1:0x%llx x2:0x%llx\n", (long long)m[0], (long long)m[1], (long long)m[2]);
    GDC_D("matrix y0:0x%llx y1:0x%llx y2:0x%llx\n", (long long)m[3], (long long)m[4], (long long)m[5]);
    return 0;
}

void transform_matrix_map_gen(s64 x, s64 y, const s64 m[6], s64 out[2]) {
    out[0] = m[0] * y + m[1] * x + m[2];
    out[1] = m[3] * y + m[4] * x + m[5];
}

/* Here the x terms come first, unlike in transform_matrix_map_gen. A scale common to all nine
   terms cancels out: with 1000000 on the diagonal, x = 100 gives 102400, which is 100 in Q10. A
   divisor of zero or below is replaced by 1000000. The shift goes through u64 because shifting a
   negative signed value left is undefined in C. */
void transform_matrix_map_gen_v2(s64 x, s64 y, const s64 m[9], s64 out[2]) {
    s64 X = m[0] * x + m[1] * y + m[2];
    s64 Y = m[3] * x + m[4] * y + m[5];
    s64 Z = m[6] * x + m[7] * y + m[8];
    s64 d = Z > 0 ? Z : 1000000;
    out[0] = (s64)((u64)X << 10) / d;
    out[1] = (s64)((u64)Y << 10) / d;
}

s32 LDC_uncali_para_get(const ZV_IVPS_GDC_CFG_T *cfg, u32 w, u32 h, ldc_uncali_para *p) {
    const ZV_IVPS_LDC_ATTR_T *l = &cfg->u.tLdcAttr;
    GDC_D("input_frame.w:%d input_frame.h:%d\n", w, h);
    if (l->bAspect) {
        if (l->nXYRatio < 0 || l->nXYRatio > 100) {
            GDC_E("nXYRatio:%d is not in[0~100]\n", l->nXYRatio);
            return GDC_ERR_PARAM;
        }
        p->kx = p->ky = 100 - l->nXYRatio;
    } else {
        if (l->nXRatio < 0 || l->nXRatio > 100) {
            GDC_E("nXRatio:%d  is not in[0~100]\n", l->nXRatio);
            return GDC_ERR_PARAM;
        }
        if (l->nYRatio < 0 || l->nYRatio > 100) {
            GDC_E("nYRatio:%d is not in[0~100]\n", l->nYRatio);
            return GDC_ERR_PARAM;
        }
        p->kx = 100 - l->nXRatio;
        p->ky = 100 - l->nYRatio;
    }
    if (l->nCenterXOffset < -511 || l->nCenterXOffset > 511) {
        GDC_E("nCenterXOffset:%d is not in[-511~511]\n", l->nCenterXOffset);
        return GDC_ERR_PARAM;
    }
    if (l->nCenterYOffset < -511 || l->nCenterYOffset > 511) {
        GDC_E("nCenterYOffset:%d is not in[-511~511]\n", l->nCenterYOffset);
        return GDC_ERR_PARAM;
    }
    s32 d = l->nDistortionRatio;
    if (d < -10000 || d > 10000) {
        GDC_E("nDistortionRatio:%d is not in[%d~%d]\n", d, -10000, 10000);
        return GDC_ERR_PARAM;
    }
    if (l->nSpreadCoef < -18 || l->nSpreadCoef > 18) {
        GDC_E("nSpreadCoef:%d is not in[%d~%d]\n", l->nSpreadCoef, -18, 18);
        return GDC_ERR_PARAM;
    }
    /* Centres are in hundredths of a pixel: width 1920 with offset 0 gives 96000, or 960.00. An
       offset of 10 gives 96500, so it moves the centre by 5 pixels. */
    p->cx = (u64)(u32)((l->nCenterXOffset + (s32)w) * 50);
    p->cy = (u64)(u32)((l->nCenterYOffset + (s32)h) * 50);
    if (d < 0) {
        p->k = 5LL * d;
    } else {
        u32 hd = h * 1000u;
        p->kx += hd ? (s64)((u32)d * w * 15u / hd) : 0;
        p->ky += d / 100;
        /* K falls with the squared half diagonal, which ties the strength to the picture's size.
           1920x1080 gives maxRu2 1213200 and K 388336, so a ratio of 1000 yields k = 77667; the
           two lines above have then raised kx by 26 and ky by 10. */
        s64 maxRu2 = (s64)(w / 2) * (w / 2) + (s64)(h / 2) * (h / 2);
        u32 K = maxRu2 ? (u32)(471130000000ull / (u64)maxRu2) : 0;
        GDC_D("maxRu2:%lld\n", (long long)maxRu2);
        p->k = (s64)d * K / 5000;
        GDC_D("K:%lld  LDC_K:%d nDistortionRatio %d\n", (long long)K, (s32)p->k, d);
    }
    /* The largest coefficient, 18, maps to 61440, which is 0.6 of the 102400 that stands for 1 in
       gdc_spread_map_gen, so f stays positive there. */
    p->spread = (s32)l->nSpreadCoef * 61440 / 18;
    return 0;
}

static u64 isqrt_bisect(u64 v) {
    /* The upper start is the largest value whose square fits in 64 bits, so mid * mid can't
       overflow. The result is the root rounded down: 10 gives 3. */
    u64 lo = 0, hi = 0xFFFFFFFFull, ans = 0;
    while (lo <= hi) {
        u64 mid = lo + (hi - lo) / 2;
        if (mid * mid <= v) {
            ans = mid;
            lo = mid + 1;
        } else {
            if (!mid) break;
            hi = mid - 1;
        }
    }
    return ans;
}

void LDC_uncali_map_gen(s64 x, s64 y, const ldc_uncali_para *p, s64 out[2]) {
    /* Positions enter in Q10 and are handled times 100 to match the centre's hundredths. With k =
       0 and both factors 100 the root is 102400000 and g becomes 204800, so the distance from the
       centre comes back unchanged but for rounding, and the result is the input plus 51200, half a
       pixel in this scale. */
    s64 cx = (s64)p->cx * 1024, cy = (s64)p->cy * 1024;
    s64 ux = div32((x * 100 - cx) * p->kx, 1000);
    s64 uy = div32((y * 100 - cy) * p->ky, 1000);
    s64 q = div32(ux * ux + uy * uy, 1000);
    /* v = q k + 10485760000000000 exceeds 64 signed bits at far nodes of strong lenses: the
     * square root is taken of the true value (unsigned, its search bounded by 0xFFFFFFFF). */
    const s64 c0 = 10485760000000000LL;
    s64 prod;
    /* This start value stands for a root of zero. It stays when q times k falls below -c0 or
       overflows downwards, where no real root exists; an upward overflow takes the largest root
       instead. */
    s64 g = 102400;
    if (__builtin_mul_overflow(q, p->k, &prod)) {
        if ((q < 0) == (p->k < 0)) g = (s64)(0xFFFFFFFFull / 1000) + 102400;
    } else if (prod >= -c0) {
        g = (s64)(isqrt_bisect((u64)prod + (u64)c0) / 1000) + 102400;
    }
    out[0] = cx + div32(ux * 2048000, g) + 51200;
    out[1] = cy + div32(uy * 2048000, g) + 51200;
}

s32 gdc_spread_map_gen(s64 x, s64 y, u64 cx, s64 height, s32 coef, s64 out[2]) {
    s64 e, f;
    GDC_D("enter\n");
    if (!height) height = 1;
    /* The horizontal scale about the centre is f / e. For a coefficient of 61440 it is 40960 /
       102400 = 0.4 at y = 0 and grows to 1 at y = height; a negative coefficient turns the two
       ends around. */
    if (coef >= 0) {
        e = 102400 - y * coef / height;
        f = 102400 - coef;
    } else {
        e = (height - y) * coef / height + 102400;
        f = coef + 102400;
    }
    if (!e) e = 1;
    s64 c = (s64)cx * 1024;
    out[0] = div32(c + f * (100 * x - c) / e, 100);
    out[1] = y;
    GDC_D("x:%lld y:%lld cx:%llu H:%lld coef:%d e:%lld f:%lld X:%lld\n", (long long)x, (long long)y,
          (unsigned long long)cx, (long long)height, coef, (long long)e, (long long)f, (long long)out[0]);
    return 0;
}

/* Radial and tangential lens model: coefficients are scaled by 1000000, positions and r2 are Q20,
   and the nested form avoids the higher powers of r2. With all coefficients 0, A and B are both
   1000000 and the position passes unchanged. Centre and focal length are in hundredths of a pixel,
   so the last division leaves Q20 pixels. */
void LDC_classic_map_gen(s64 xn, s64 yn, s64 fx, s64 fy, s64 cx, s64 cy, s64 k1, s64 k2, s64 k3, s64 k4, s64 k5,
                         s64 k6, s64 p1, s64 p2, s64 out[2]) {
    s64 u = div32(2 * xn * yn, Q20);
    s64 x2 = (xn * xn) >> 20, y2 = (yn * yn) >> 20;
    s64 r2 = x2 + y2;
    s64 B = div32(r2 * (k4 + div32(r2 * (k5 + div32(k6 * r2, Q20)), Q20)), Q20) + 1000000;
    s64 A = div32(r2 * (k1 + div32(r2 * (k2 + div32(k3 * r2, Q20)), Q20)), Q20) + 1000000;
    s64 xd = div32(xn * A, B) + div32(p1 * u + p2 * (r2 + 2 * x2), 1000000);
    s64 yd = div32(yn * A, B) + div32(p2 * u + p1 * (r2 + 2 * y2), 1000000);
    out[0] = div32(cx * Q20 + fx * xd, 100);
    out[1] = div32(cy * Q20 + fy * yd, 100);
}

s32 zv_lumace_algo_eis_perspective_fakequant10bit(const s32 m[9], s64 x, s64 y, s64 *ox, s64 *oy) {
    /* x and y are Q10, so the constant terms are multiplied by 1024 to match. The matrix scale
       cancels in the division: an identity matrix times any nonzero factor returns x and y. */
    s64 X = (s64)m[0] * x + (s64)m[1] * y + 1024LL * m[2];
    s64 Y = (s64)m[3] * x + (s64)m[4] * y + 1024LL * m[5];
    s64 Z = (s64)m[6] * x + (s64)m[7] * y + 1024LL * m[8];
    *ox = div_round(1024 * X, Z);
    *oy = div_round(1024 * Y, Z);
    return 0;
}

s64 quad_linear_interpn(s64 tl, s64 tr, s64 bl, s64 br, s64 a, s64 b, s64 c, s64 d) {
    /* Each node is weighted by the distance to its opposite: 0 on the left and 100 on the right
       with a = 1 and b = 3 give 25. */
    s64 top = div_round(tl * b + tr * a, a + b);
    s64 bottom = div_round(bl * b + br * a, a + b);
    return div_round(top * d + bottom * c, c + d);
}

s32 zv_lumace_algo_imueis_perspective_fakequant10bit(u16 gw, u16 gh, const u64 *grid, s64 x, s64 y, s64 *ox,
                                                      s64 *oy) {
    s64 CW = (s64)gw * 1024, CH = (s64)gh * 1024;
    *ox = x, *oy = y;
    if (!CW || !CH || !grid) return 0;
    s64 g = x / CW, f = y / CH;
    /* A cell needs its right and lower neighbours, so the last column and row can't start one.
       Without a usable cell the position set above passes through unshifted. */
    if (g < 0 || f < 0 || g + 1 >= 36 || f + 1 >= GDC_MESH_NODES) return 0; /* outside the grid */
    /* Each node takes two u64 in rows of 36; the first holds the x shift in its low half and the y
       shift in its high half, both signed Q10. */
    u64 n00 = grid[(f * 36 + g) * 2], n10 = grid[(f * 36 + g + 1) * 2];
    u64 n01 = grid[((f + 1) * 36 + g) * 2], n11 = grid[((f + 1) * 36 + g + 1) * 2];
    s64 a = x - g * CW, b = (g + 1) * CW - x, c = y - f * CH, d = (f + 1) * CH - y;
    *ox = x + quad_linear_interpn((s32)(u32)n00, (s32)(u32)n10, (s32)(u32)n01, (s32)(u32)n11, a, b, c, d);
    *oy = y + quad_linear_interpn((s32)(n00 >> 32), (s32)(n10 >> 32), (s32)(n01 >> 32), (s32)(n11 >> 32), a, b, c, d);
    return 0;
}

/* ---- the generators: one node function each, one tile walk ---- */

typedef struct {
    gdc_wq *wq;
    const gdc_mesh_tile *t;
    s64 m[6];
    s64 ipt[9];
    ldc_uncali_para p;
    ZV_IVPS_LDC_V2_ATTR_T v2;
    s64 mesh_h; /* mesh height in Q10, for the spread */
    u32 eis;    /* 0 none, 1 matrix, 2 grid */
    s32 eis_m[9];
    u16 grid_w, grid_h;
    const u64 *grid;
} gen_ctx;

/* A node function returns in d how far the source position lies from the node itself, in Q10. */
typedef void (*node_fn)(gen_ctx *g, s64 gx, s64 gy, s64 d[2]);

/* The uncalibrated lens after an optional spread, from a Q10 position. */
static void uncali_tail(gen_ctx *g, s64 X, s64 Y, s64 gx, s64 gy, s64 d[2]) {
    s64 o[2];
    if (g->p.spread) {
        gdc_spread_map_gen(X, Y, g->p.cx, g->mesh_h, g->p.spread, o);
        X = o[0], Y = o[1];
    }
    LDC_uncali_map_gen(X, Y, &g->p, o);
    d[0] = div32(o[0] - gx * 102400, 100);
    d[1] = div32(o[1] - gy * 102400, 100);
}

static void node_affine(gen_ctx *g, s64 gx, s64 gy, s64 d[2]) {
    s64 o[2];
    transform_matrix_map_gen(gx, gy, g->m, o);
    d[0] = o[0] - gx * 1024, d[1] = o[1] - gy * 1024;
}

static void node_ipt(gen_ctx *g, s64 gx, s64 gy, s64 d[2]) {
    s64 o[2];
    transform_matrix_map_gen_v2(gx, gy, g->ipt, o);
    d[0] = o[0] - gx * 1024, d[1] = o[1] - gy * 1024;
}

static void node_ldc(gen_ctx *g, s64 gx, s64 gy, s64 d[2]) {
    s64 o[2];
    transform_matrix_map_gen(gx, gy, g->m, o);
    uncali_tail(g, o[0], o[1], gx, gy, d);
}

static void node_ldc_ipt(gen_ctx *g, s64 gx, s64 gy, s64 d[2]) {
    s64 o[2];
    transform_matrix_map_gen_v2(gx, gy, g->ipt, o);
    uncali_tail(g, o[0], o[1], gx, gy, d);
}

static void node_classic(gen_ctx *g, s64 gx, s64 gy, s64 d[2]) {
    s64 o[2], c[2];
    const ZV_IVPS_LDC_V2_ATTR_T *v = &g->v2;
    const s64 *k = v->nDistortionCoeff; /* k1, k2, p1, p2, k3, k4, k5, k6 */
    transform_matrix_map_gen(gx, gy, g->m, o);
    s64 fx = v->nXFocus ? v->nXFocus : 1, fy = v->nYFocus ? v->nYFocus : 1;
    /* This yields the normalised position in Q20: with centre 96000 and focal length 100000, pixel
       1460 gives (146000 - 96000) / 100000 = 0.5, stored as 524288. A zero focal length is divided
       as 1 but passed on as 0, so that axis then reads the centre at every node. */
    s64 xn = (s64)((u64)(o[0] * 100 - (s64)v->nXCenter * 1024) << 10) / fx;
    s64 yn = (s64)((u64)(o[1] * 100 - (s64)v->nYCenter * 1024) << 10) / fy;
    LDC_classic_map_gen(xn, yn, v->nXFocus, v->nYFocus, v->nXCenter, v->nYCenter, k[0], k[1], k[4], k[5], k[6], k[7],
                        k[2], k[3], c);
    d[0] = (c[0] - gx * Q20) >> 10;
    d[1] = (c[1] - gy * Q20) >> 10;
}

static void node_eis(gen_ctx *g, s64 gx, s64 gy, s64 d[2]) {
    s64 o[2], X, Y;
    transform_matrix_map_gen(gx, gy, g->m, o);
    /* Stabilisation works on source positions, so it comes after the crop matrix and before spread
       and lens. */
    if (g->eis == 1) zv_lumace_algo_eis_perspective_fakequant10bit(g->eis_m, o[0], o[1], &X, &Y);
    else if (g->eis == 2) zv_lumace_algo_imueis_perspective_fakequant10bit(g->grid_w, g->grid_h, g->grid, o[0], o[1], &X, &Y);
    else X = o[0], Y = o[1];
    uncali_tail(g, X, Y, gx, gy, d);
}

/* Walks region 0's tiles; -10 when the grid holds more than 32 tiles (nothing generated). */
static s32 tile_walk(gen_ctx *g, gdc_mesh_tile *t, node_fn fn) {
    t->tile_num = (u16)(t->xtile_num * t->ytile_num);
    if (t->tile_num > GDC_TILE_MAX) {
        GDC_E("xtile_num:%d ytile_num:%d overflow!\n", t->xtile_num, t->ytile_num);
        return GDC_ERR_PARAM;
    }
    u8 *mem = (u8 *)(uintptr_t)t->mesh_viraddr;
    u32 mw = t->mesh_length_w, mh = t->mesh_length_h;
    g->t = t;
    g->mesh_h = (s64)t->ytile_num * mh * 32 * 1024;
    for (u32 i = 0; i < t->ytile_num; i++) {
        for (u32 j = 0; j < t->xtile_num; j++) {
            u32 k = i * t->xtile_num + j;
            GDC_D("xtile_idx:%d ytile_idx:%d\n", j, i);
            u8 *tile = mem ? mem + (u64)k * GDC_MESH_STRIDE : NULL;
            for (u32 r = 0; r < GDC_MESH_NODES && tile; r++) {
                for (u32 c = 0; c < GDC_MESH_NODES; c++) {
                    s64 gx = (s64)(32 * j + c) * mw, gy = (s64)(32 * i + r) * mh, d[2];
                    fn(g, gx, gy, d);
                    /* d is relative to the node but the tile's origin is added, so a node stores
                       its source position less its own offset inside the tile. In tile column 1 at
                       spacing 32 and without scaling, node 1 lies at x = 1056 and stores 1024. */
                    u64 v = gdc_node((s64)32 * j * mw * 1024 + d[0], (s64)32 * i * mh * 1024 + d[1]);
                    memcpy(tile + r * GDC_MESH_ROW_BYTES + c * 16u, &v, sizeof(v));
                }
            }
            t->tile_x0[k] = (u16)(j * t->tile_width[0]);
            t->tile_y0[k] = (u16)(i * t->tile_height[0]);
            /* Entry 0 doubles as the nominal tile size that later tiles still read. It changes
               only in a grid of one column, where every x origin is 0 anyway; the height works
               alike with one row. For 1920x1080 in 2x2 tiles the right column gets 1920 - 1024 =
               896 and the bottom row 56. */
            t->tile_width[k] = (j + 1 == t->xtile_num) ? (u16)(t->width - t->tile_x0[k]) : t->tile_width[0];
            t->tile_height[k] = (i + 1 == t->ytile_num) ? (u16)(t->height - t->tile_y0[k]) : t->tile_height[0];
            GDC_D("[%d][%d] (w:%d h:%d)\n", i, j, t->tile_width[k], t->tile_height[k]);
        }
    }
    return 0;
}

/* The affine matrix of the crop window onto the output. */
static s32 affine_of(gen_ctx *g, const ivps_frame *in, u8 flip, u8 mirror, u32 rot) {
    u32 xy[2], wh[2];
    gdcdev_crop(&g->wq->attr, in, xy, wh);
    u64 src = (u64)wh[1] << 32 | wh[0];
    u64 dst = (u64)g->wq->attr.height << 32 | g->wq->attr.width;
    u64 off = (u64)xy[1] << 32 | xy[0];
    return common_matrix_map_gen(src, dst, off, flip, mirror, rot, g->m);
}

static void flush_mesh(gdc_wq *wq) {
    if (wq->mesh_viraddr) ZV_OSAL_MemFlushCache(wq->mesh_phyaddr, wq->mesh_viraddr, wq->mesh_buf_size);
}

/* The EIS grid is used only when it lies in an allocated block the kernel holds. */
static const u64 *eis_grid_of(u64 kaddr) {
    const u32 size = GDC_MESH_STRIDE;
    u64 phys = kaddr ? ZV_OSAL_DEV_virt_to_phys((const void *)(uintptr_t)kaddr) : 0;
    /* The address comes from the frame's EIS data, so the full grid size is tested before a
       pointer is returned. On null the caller falls back to eis 0, and the frame still gets its
       crop and lens mesh. */
    if (!gdc_in_card_block(phys, size)) {
        GDC_W("EIS grid[%llx] is not allocated memory, frame runs without it\n", (unsigned long long)kaddr);
        return NULL;
    }
    return (const u64 *)(uintptr_t)kaddr;
}

static s32 eis_update(gdc_wq *wq, const ivps_frame *in, gen_ctx *g) {
    u64 area = 0; /* the address of the block's 80-byte EIS area */
    s32 ret = zv_ivps_eis_info_get(in->blk.blk_id, &area);
    if (ret) {
        GDC_IVPS_E("error result:0x%x\n", (u32)ret);
        return ret;
    }
    const u8 *b = (const u8 *)(uintptr_t)area;
    gdc_mesh_tile *t = &wq->tiles[0];
    zvgdc_meshwhole_tileinfo_init(wq, t);
    const ZV_IVPS_GDC_CFG_T *cfg = &wq->attr.cfg;
    /* Byte 0 chooses the form: 0 means nine s32 matrix terms in bytes 40 to 75; otherwise the cell
       size is at 16 and 18 and the grid's address at 24. */
    if (b[0] == 0) {
        g->eis = 1;
        memcpy(g->eis_m, b + 40, sizeof(g->eis_m));
    } else {
        u64 addr;
        memcpy(&g->grid_w, b + 16, 2);
        memcpy(&g->grid_h, b + 18, 2);
        memcpy(&addr, b + 24, 8);
        g->grid = eis_grid_of(addr);
        g->eis = g->grid ? 2 : 0;
    }
    u32 xy[2], wh[2];
    gdcdev_crop(&wq->attr, in, xy, wh);
    if (affine_of(g, in, (u8)cfg->bFlip, (u8)cfg->bMirror, (u32)cfg->eRotation)) return GDC_ERR_PARAM;
    ret = LDC_uncali_para_get(cfg, wh[0], wh[1], &g->p);
    if (ret) {
        GDC_IVPS_E("error result:0x%x\n", (u32)ret);
        return ret;
    }
    tile_walk(g, t, node_eis);
    flush_mesh(wq);
    gdc_mesh_reg_get(0, 0, t->mesh_length_w, t->mesh_length_h, t->mesh_reg);
    return 0;
}

s32 zvgdc_meshtile_update(gdc_wq *wq, const ivps_frame *in) {
    gen_ctx g;
    memset(&g, 0, sizeof(g));
    g.wq = wq;
    if (!wq->tiles) return -11;
    u32 type = wq->attr.dewarp_type;
    const ZV_IVPS_GDC_CFG_T *cfg = &wq->attr.cfg;
    GDC_D("chn[%d]dewarp_type%d  eis_flag:%d\n", wq->idx, type, in->eis_flag);
    /* Frames with EIS data skip the reuse test below, since their matrix or grid can change while
       size and attributes stay the same. */
    if (in->eis_flag) return eis_update(wq, in, &g);
    /* A user mesh is written by gdcdev_mesh_customized when the attributes are set; going on would
       overwrite the tile table. */
    if (type == ZV_IVPS_DEWARP_MAP_USER) return 0;
    GDC_D("input_w:%d input_h:%d\n", in->w, in->h);
    if (in->w == wq->last_w && in->h == wq->last_h && wq->attr_gen == wq->mesh_gen) return 0;
    wq->last_w = in->w;
    wq->last_h = in->h;
    wq->mesh_gen = wq->attr_gen;

    gdc_mesh_tile *t = &wq->tiles[0];
    t->mesh_addr = wq->mesh_phyaddr;
    t->mesh_viraddr = (u64)(uintptr_t)wq->mesh_viraddr;
    t->mesh_size = wq->mesh_buf_size;
    t->mesh_stride = GDC_MESH_STRIDE;
    GDC_D("tile_info mesh_addr:%lx\n", (unsigned long)t->mesh_addr);
    t->pic_stride = (u16)wq->attr.stride;
    t->width = wq->attr.width;
    t->height = wq->attr.height;
    t->pic_format = wq->attr.format;
    gdc_meshtile_info_get(t);

    s32 ret = 0;
    u32 xy[2], wh[2];
    switch (type) {
    case ZV_IVPS_DEWARP_BYPASS:
        /* The bypass takes flip, mirror and rotation from the queue itself, where the LDC and
           LDC_V2 cases take them from cfg. */
        if (affine_of(&g, in, wq->flip, wq->mirror, wq->rotation)) return GDC_ERR_PARAM;
        tile_walk(&g, t, node_affine);
        GDC_D("mesh_phyaddr:0x%lx\n", (unsigned long)wq->mesh_phyaddr);
        break;
    case ZV_IVPS_DEWARP_PERSPECTIVE:
        memcpy(g.ipt, wq->attr.ipt_matrix, sizeof(g.ipt));
        for (u32 i = 0; i < 9; i++) GDC_D("ipt_matrix:%llx!\n", (long long)g.ipt[i]);
        if (tile_walk(&g, t, node_ipt)) {
            GDC_E("WQ[%d] IPT meshtile gen fail!\n", wq->idx);
            return GDC_ERR_PARAM;
        }
        break;
    case ZV_IVPS_DEWARP_LDC:
        GDC_D("output_frame.w:%d h:%d\n", wq->attr.width, wq->attr.height);
        gdcdev_crop(&wq->attr, in, xy, wh);
        ret = LDC_uncali_para_get(cfg, wh[0], wh[1], &g.p);
        if (!ret) ret = affine_of(&g, in, (u8)cfg->bFlip, (u8)cfg->bMirror, (u32)cfg->eRotation);
        if (!ret) ret = tile_walk(&g, t, node_ldc);
        if (ret) {
            GDC_E("WQ[%d] LDC mesh gen fail!\n", wq->idx);
            return GDC_ERR_PARAM;
        }
        break;
    case ZV_IVPS_DEWARP_LDC_V2:
        GDC_D("output_frame.w:%d h:%d\n", wq->attr.width, wq->attr.height);
        g.v2 = gdc_cfg_ldc_v2(cfg);
        if (affine_of(&g, in, (u8)cfg->bFlip, (u8)cfg->bMirror, (u32)cfg->eRotation)) return GDC_ERR_PARAM;
        tile_walk(&g, t, node_classic);
        break;
    case ZV_IVPS_DEWARP_LDC_PERSPECTIVE:
        gdc_cfg_matrix(cfg, g.ipt);
        if (!g.ipt[8]) {
            GDC_E("Perspective Matrix[8] is 0!\n");
            ret = GDC_ERR_PARAM;
        }
        /* No crop window takes part in this type: the projective matrix stands in for the crop
           matrix, and the lens is centred on the full input size, which was stored in last_w and
           last_h above. */
        if (!ret) ret = LDC_uncali_para_get(cfg, wq->last_w, wq->last_h, &g.p);
        if (!ret) ret = tile_walk(&g, t, node_ldc_ipt);
        if (ret) {
            GDC_E("WQ[%d] LDC mesh gen fail!\n", wq->idx);
            return GDC_ERR_PARAM;
        }
        break;
    default:
        GDC_E("CHN[%d]dewarp_type[%d] not support!\n", wq->idx, type);
        gdc_mesh_reg_get(0, 0, t->mesh_length_w, t->mesh_length_h, t->mesh_reg);
        return 0;
    }
    flush_mesh(wq);
    gdc_mesh_reg_get(0, 0, t->mesh_length_w, t->mesh_length_h, t->mesh_reg);
    return 0;
}
