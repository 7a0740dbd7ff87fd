/* zv_ivps: integer geometry of convex quadrilaterals for the engines' privacy-mask scan, the
 * convexity check and the integer square root. */
#include "zv_ivps_internal.h"

/* Turns a convex quadrilateral into data for a row-by-row scan: per edge an x on the top row in
   1/16 pixel and a change per row in 1/1024 pixel, plus first and last row. The entry point picks
   the top-left corner, reduces the edges to coefficients and evaluates them on the top row and the
   centre row, the latter telling which side an edge bounds. An inner quad follows by moving the
   edges inwards by a margin, which needs the square root. The polygon and triangle tests stand
   apart. */
typedef struct {
    s32 step;
    /* Not an x or y position: x on row y is (y * dx - intercept) / dy. */
    s32 intercept;
    s32 dx;
    s32 dy;
    /* In 1/16 pixel: the edge's row for status 0, its column for status 1; a sloped edge leaves it
       0. */
    s32 b;
    u32 status; /* 0 horizontal, 1 vertical, 2 sloped */
} ivps_line_coef;

/* Binary search for the largest root whose square is at most a, so it rounds down: 10 gives 3. The
   upper start of 32 one-bits keeps mid * mid within u64. */
u32 zv_ivps_sqrt(u64 a) {
    u64 lo = 0, hi = 0xFFFFFFFFull, result = 0;
    while (lo <= hi) {
        u64 mid = (lo + hi) / 2;
        if (mid * mid <= a) {
            result = mid;
            lo = mid + 1;
        } else {
            if (mid == 0) break;
            hi = mid - 1;
        }
    }
    return (u32)result;
}

s32 convex_check(const ZV_POINT_T *p, s32 n) {
    s32 first = 0;
    for (s32 i = 0; i < n; i++) {
        const ZV_POINT_T *p0 = &p[i], *p1 = &p[(i + 1) % n], *p2 = &p[(i + 2) % n];
        /* Cross product of two consecutive edges; its sign is the turning direction. The corners
           (0,0), (10,0), (10,10) give -100. */
        s32 e = (p2->nX - p1->nX) * (p1->nY - p0->nY) + (p2->nY - p1->nY) * (p0->nX - p1->nX);
        /* Corners on a straight line give 0 and never set the reference, so collinear points are
           accepted. */
        if (first == 0)
            first = e;
        else if ((first < 0 && e > 0) || (first > 0 && e < 0))
            return 0;
    }
    return 1;
}

s32 point_in_triangle(ivps_point p, ivps_point a, ivps_point b, ivps_point c) {
    s64 d1 = (s64)(p.x - b.x) * (a.y - b.y) - (s64)(a.x - b.x) * (p.y - b.y);
    s64 d2 = (s64)(p.x - c.x) * (b.y - c.y) - (s64)(b.x - c.x) * (p.y - c.y);
    s64 d3 = (s64)(p.x - a.x) * (c.y - a.y) - (s64)(c.x - a.x) * (p.y - a.y);
    /* Testing for mixed signs rather than one fixed sign makes the result independent of the
       corner order; a zero, a point on an edge line, counts for neither side. */
    int neg = d1 < 0 || d2 < 0 || d3 < 0, pos = d1 > 0 || d2 > 0 || d3 > 0;
    if (!(neg && pos)) {
        IVPS_D("the point is inside the triangle");
        return 1;
    }
    IVPS_D("the point is falls outside ");
    return 0;
}

static void line_coef_calc(ivps_line_coef *c, s32 yr, ivps_point P, ivps_point Q, s32 cy, s32 W) {
    ZV_OSAL_LIB_memset(c, 0, sizeof(*c));
    if (P.y == Q.y) {
        c->status = 0;
        /* The cap is 4095 << 10, the step for the widest picture accepted unclamped here. */
        c->step = cy < P.y ? 0 : (W > 4095 ? 0x3FFC00 : W << 10);
        c->b = P.y << 4;
    } else if (P.x == Q.x) {
        c->status = 1;
        c->step = 0;
        c->b = P.x << 4;
    } else {
        c->dx = P.x - Q.x;
        c->dy = P.y - Q.y;
        c->intercept = Q.y * P.x - Q.x * P.y;
        s32 q = c->dx / c->dy;
        /* An edge moving more than 4096 pixels per row is treated as flat: dx 5000 over dy 1 takes
           the else branch. */
        if (q >= -4096 && q <= 4096) {
            c->status = 2;
            c->step = c->dx * 1024 / c->dy;
        } else {
            IVPS_D("(coef->dx :%d/ coef->dy:%d) > 4096 ", c->dx, c->dy);
            c->status = 0;
            c->step = cy < P.y ? 0 : W << 10;
            c->b = P.y << 4;
        }
        /* x of the edge's line on the quad's top row. An edge that extrapolates beyond 65535 there
           also becomes flat, overriding the status set above. */
        s32 t = (yr * c->dx - c->intercept) / c->dy;
        if (t < -65535 || t > 65535) {
            IVPS_D("x_temp:%d > 65535 || x_temp < -65535", t);
            c->status = 0;
            c->step = cy < Q.y ? 0 : W << 10;
            c->b = Q.y << 4;
        }
    }
    IVPS_D("coef sts:%d step:%d b:%d", c->status, c->step, c->b);
}

static s32 calc_x_given_y(s32 y, const ivps_line_coef *c, s32 cy, s32 W) {
    s32 x;
    /* Callers ask for the top row or the centre row, neither below the centre, so a flat edge
       yields the right border W * 16 and bounds nothing on the left. */
    if (c->status == 0)
        x = cy < y ? 0 : W << 4;
    else if (c->status == 1)
        x = c->b;
    else
        x = (y * 16 * c->dx - c->intercept * 16) / c->dy;
    IVPS_D("status:%d y:%d coef.b:%d coef.dx:%d coef.dy:%d x:%d", c->status, y, c->b, c->dx, c->dy, x);
    return x;
}

static s32 margin_delta(s32 m, s32 step, u32 status, s32 dir, int v2) {
    s32 d;
    if (status == 1) {
        d = m << 4;
    } else if (status == 2) {
        /* A margin is measured at right angles to the edge, so the sideways shift is m * sqrt(1 +
           slope^2). 0x100000 is 1024 squared, matching the step's scale: step 768 gives root 1280,
           and m 4 gives 1280 * 4 >> 6 = 80, or 5 pixels. With v2 the step's size is added: 2048 *
           4 >> 6 = 128. */
        u32 root = zv_ivps_sqrt((u64)((s64)step * step) + 0x100000);
        d = v2 ? (s32)(((s64)m * ((s64)root + (step < 0 ? -step : step))) >> 6) : (s32)(((s64)root * m) >> 6);
        IVPS_D("step:%d x:%d", step, d);
    } else {
        /* Flat edges have no sideways shift; the caller moves y_start or y_end for them instead. */
        return 0;
    }
    return dir ? d : -d;
}

static void convex_param_translet(ivps_convex_quad *out, ivps_convex_quad *in, ivps_point P0, ivps_point P1,
                                  ivps_point P2, ivps_point P3, s32 W, s32 m) {
    s32 cx = (((P3.x + P1.x) >> 1) + ((P0.x + P2.x) >> 1)) >> 1;
    s32 cy = (((P3.y + P1.y) >> 1) + ((P0.y + P2.y) >> 1)) >> 1;
    ivps_line_coef A, B, C, D;
    line_coef_calc(&A, P0.y, P0, P1, cy, W);
    line_coef_calc(&B, P0.y, P1, P2, cy, W);
    line_coef_calc(&C, P0.y, P2, P3, cy, W);
    line_coef_calc(&D, P0.y, P3, P0, cy, W);
    out->y_start = (u16)P0.y;
    u32 ye = (u32)P1.y;
    if ((u32)P2.y > ye) ye = (u32)P2.y;
    if ((u32)P3.y > ye) ye = (u32)P3.y;
    out->y_end = (u16)ye;
    s32 c16 = cx * 16;
    s32 xA = calc_x_given_y(P0.y, &A, cy, W);
    s32 dirA = calc_x_given_y(cy, &A, cy, W) < c16;
    s32 dirD;
    /* The edges P0P1 and P3P0 both start at the top corner. Whichever lies left of the centre goes
       to slot 0 and the other to slot 3, so either winding of the corners works. */
    if (!dirA) {
        out->x_coord[3] = xA;
        s32 xD = calc_x_given_y(P0.y, &D, cy, W);
        /* A left edge starting exactly at column 0 is put one pixel outside the picture. */
        out->x_coord[0] = xD == 0 ? -16 : xD;
        out->x_step[0] = D.step;
        out->x_step[3] = A.step;
        dirD = 1;
    } else {
        out->x_coord[0] = xA == 0 ? -16 : xA;
        out->x_coord[3] = calc_x_given_y(P0.y, &D, cy, W);
        out->x_step[0] = A.step;
        out->x_step[3] = D.step;
        dirD = 0;
    }
    /* The lower edges are extended up to the top row as well, so the four x_coord values share one
       reference row. */
    out->x_coord[1] = calc_x_given_y(P0.y, &B, cy, W);
    out->x_coord[2] = calc_x_given_y(P0.y, &C, cy, W);
    out->x_step[1] = B.step;
    out->x_step[2] = C.step;
    s32 dirB = calc_x_given_y(cy, &B, cy, W) < c16, dirC = calc_x_given_y(cy, &C, cy, W) < c16;
    out->direct = (u8)(dirB | dirC << 1);
    IVPS_D("P0P1coef direct:%d P1P2coef.direct:%d P2P3coef.direct:%d P3P0coef.direct:%d", dirA, dirB, dirC, dirD);
    /* Without a margin the inner quad shrinks to the middle row with zero steps; rows 100 to 600
       give 350 for both ends. */
    if (m == 0) {
        ZV_OSAL_LIB_memcpy(in->x_coord, out->x_coord, sizeof(in->x_coord));
        ZV_OSAL_LIB_memset(in->x_step, 0, sizeof(in->x_step));
        in->direct = out->direct;
        in->y_start = in->y_end = (u16)((out->y_start + out->y_end) >> 1);
        return;
    }
    *in = *out;
    int v2 = A.status == 0 || D.status == 0;
    const ivps_line_coef *s0 = dirA ? &A : &D, *s3 = dirA ? &D : &A;
    in->x_coord[0] += margin_delta(m, s0->step, s0->status, 1, v2);
    in->x_coord[3] += margin_delta(m, s3->step, s3->status, 0, v2);
    in->x_coord[1] += margin_delta(m, B.step, B.status, dirB, v2);
    in->x_coord[2] += margin_delta(m, C.step, C.status, dirC, v2);
    in->y_start = (u16)(v2 ? out->y_start + m : out->y_start);
    in->y_end = (u16)((B.status == 0 || C.status == 0) ? out->y_end - m : out->y_end);
}

s32 zv_ivps_convex_param_translet(ivps_convex_quad *out, ivps_convex_quad *in, const ivps_point *pts, s32 n, s32 width,
                                  s32 margin) {
    if (!out || !in || !pts || n < 4) return IVPS_ERR_PARAM;
    s32 best = 0;
    for (s32 i = 1; i < n; i++) {
        /* Compares with the best corner so far only, and refuses a point equal to it, since the
           top-left corner would be ambiguous. */
        if (pts[i].y == pts[best].y && pts[i].x == pts[best].x) {
            IVPS_E("[TDP]point idx[%d](%d,%d) is coincide!", i, pts[i].x, pts[i].y);
            return IVPS_ERR_PARAM;
        }
        if (pts[i].y < pts[best].y || (pts[i].y == pts[best].y && pts[i].x < pts[best].x)) best = i;
    }
    IVPS_D(" the left-top point index:%d  ", best);
    /* Takes four neighbours in ring order from the top-left corner, wrapping at n, so pts must
       list the corners around the outline. The margin keeps its low 8 bits: 256 acts as 0. */
    convex_param_translet(out, in, pts[best], pts[(best + 1) % n], pts[(best + 2) % n], pts[(best + 3) % n], width,
                          margin & 0xFF);
    IVPS_D("OUT direct:%d y_start:%d y_end:%d", out->direct, out->y_start, out->y_end);
    IVPS_D("OUT x_coord: %d %d %d %d", out->x_coord[0], out->x_coord[1], out->x_coord[2], out->x_coord[3]);
    IVPS_D("OUT x_step: %d %d %d %d", out->x_step[0], out->x_step[1], out->x_step[2], out->x_step[3]);
    IVPS_D("IN direct:%d y_start:%d y_end:%d", in->direct, in->y_start, in->y_end);
    IVPS_D("IN x_coord: %d %d %d %d", in->x_coord[0], in->x_coord[1], in->x_coord[2], in->x_coord[3]);
    IVPS_D("IN x_step: %d %d %d %d", in->x_step[0], in->x_step[1], in->x_step[2], in->x_step[3]);
    return 0;
}

/* With these corners the centre is (157, 325) and the outer quad gets direct 3, rows 100 to 600,
   x_coord 3200 1120 -2000 3200 and x_step -1228 102 768 102. */
void sample_convex_translet(void) {
    const ivps_point pts[4] = {{200, 100}, {80, 200}, {100, 400}, {250, 600}};
    ivps_convex_quad out, in;
    s32 ret = zv_ivps_convex_param_translet(&out, &in, pts, 4, 3840, 0);
    if (ret) {
        IVPS_E("zv_ivps_convex_param_translet fail ret:%d", ret);
        return;
    }
    IVPS_D("direct:%d y_start:%d y_end:%d", out.direct, out.y_start, out.y_end);
    IVPS_D("x_coord: %d %d %d %d", out.x_coord[0], out.x_coord[1], out.x_coord[2], out.x_coord[3]);
    IVPS_D("x_step:  %d %d %d %d ", out.x_step[0], out.x_step[1], out.x_step[2], out.x_step[3]);
}
