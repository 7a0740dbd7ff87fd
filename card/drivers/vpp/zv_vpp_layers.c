/* zv_vpp: the mask layers of a job on the input picture (mosaic rectangles per slice) and the
 * region map of a work queue's main output turned into overlay and mask layers. */
#include "zv_ivps_internal.h"
#include "zv_vpp_drv.h"

#define R_MASK_CTRL(k) (0x02F0u + 12u * (k))
#define R_MASK_IN_Y(k) (0x02E8u + 12u * (k))
#define R_MASK_OUT_Y(k) (0x02ECu + 12u * (k))
#define R_MASK_COORD(k) (0x00E8u + 0x40u * (k)) /* edge e: in x, in step, out x, out step at +16e */
#define R_CHN_MASK_CTRL(j, m) (0x152Cu + 0x160u * (j) + 12u * (m))
#define R_MASK_COLOR(k, c) (0x0348u + 12u * (k) + 4u * (c))
#define VPP_JOB_MASKS 8u
#define VPP_CHN_MASKS 4u

void vppdev_masks_clear(vpp_cmd_list *l, u32 batch) {
    for (u32 k = 0; k < VPP_JOB_MASKS; k++) vpp_writel(l, R_MASK_CTRL(k), 0, batch);
    for (u32 j = 0; j < VPP_HWCHN_NUM; j++)
        for (u32 m = 0; m < VPP_CHN_MASKS; m++) vpp_writel(l, R_CHN_MASK_CTRL(j, m), 0, batch);
}

/* A cover's scan description on slice j: both quads from the record's points (relative to the
 * crop origin when cropping) with the width basis and line width; -1 when the points' x range
 * misses the slice [u, u + sw), or the geometry's error. */
static s32 vppdev_mask_polygon_slice_mode_coord_adapt(const vpp_mask_cfg *m, s32 cx, s32 cy, s32 basis, s32 u,
                                                       s32 sw, ivps_convex_quad *out, ivps_convex_quad *in) {
    ivps_point pts[4];
    for (u32 k = 0; k < 4; k++) pts[k] = (ivps_point){m->points[2 * k] - cx, m->points[2 * k + 1] - cy};
    if (zv_ivps_convex_param_translet(out, in, pts, 4, basis, m->line_width)) {
        VPP_E("[VPP]MASK: Polygon parameter is error\n");
        return VPP_ERR_PARAM;
    }
    VPP_D("in_quad x_coord[0]: %d, x_coord[1]: %d, x_coord[2]: %d, x_coord[3]: %d\n", in->x_coord[0], in->x_coord[1],
          in->x_coord[2], in->x_coord[3]);
    s32 left = pts[0].x, right = pts[0].x;
    for (u32 k = 1; k < 4; k++) {
        if (pts[k].x < left) left = pts[k].x;
        if (pts[k].x > right) right = pts[k].x;
    }
    VPP_D("point_x_left: %d, point_x_right: %d.\n", left, right);
    return (left - u >= sw || right - u <= 0) ? -1 : 0;
}

/* A cover's registers on slice j: control, colours, both quads with x moved to the slice. */
static void vppdev_cover_write(vpp_cmd_list *l, u32 k, const vpp_mask_cfg *m, const ivps_convex_quad *out,
                               const ivps_convex_quad *in, s32 u, u32 j) {
    u32 c = R_MASK_COORD(k);
    for (u32 e = 0; e < 4; e++) {
        vpp_writel(l, c + 16 * e + 0, (u32)(in->x_coord[e] - 16 * u), j);
        vpp_writel(l, c + 16 * e + 4, (u32)in->x_step[e], j);
        vpp_writel(l, c + 16 * e + 8, (u32)(out->x_coord[e] - 16 * u), j);
        vpp_writel(l, c + 16 * e + 12, (u32)out->x_step[e], j);
    }
    vpp_writel(l, R_MASK_IN_Y(k), (u32)in->y_start << 16 | in->y_end, j);
    vpp_writel(l, R_MASK_OUT_Y(k), (u32)out->y_start << 16 | out->y_end, j);
    for (u32 n = 0; n < 3; n++) vpp_writel(l, R_MASK_COLOR(k, n), (u32)m->mb_color[n] << 2, j);
    vpp_writel(l, R_MASK_CTRL(k),
               (u32)(out->direct & 3) << 4 | (u32)(in->direct & 3) << 2 | (u32)m->alpha << 8 | 1u, j);
}

/* Mask records 0..7 on the input columns [u, u + sw) in batch j: mosaics clipped to them,
 * covers when their points reach into them; coordinates relative to (cx, cy), covers' quads
 * computed with the width `basis`. */
static void masks_span(vpp_cmd_list *l, const vpp_wq_attr *a, s32 cx, s32 cy, u32 basis, s32 u, s32 sw, u32 j) {
    vppdev_masks_clear(l, j);
    for (u32 k = 0; k < VPP_JOB_MASKS; k++) {
        const vpp_mask_cfg *m = &a->mask[k];
        if (!m->en) continue;
        VPP_D("mask[%d].en:%d\n", k, m->en);
        if (m->mode == VPP_MASK_COVER) {
            ivps_convex_quad out, in;
            if (vppdev_mask_polygon_slice_mode_coord_adapt(m, cx, cy, (s32)basis, u, sw, &out, &in)) {
                VPP_D("mask[%d] slice_cnt: %d close.\n", k, j);
                continue;
            }
            vppdev_cover_write(l, k, m, &out, &in, u, j);
            continue;
        }
        if (m->mode != VPP_MASK_MOSAIC) {
            VPP_E("mask[%d] en: %d, mode:%d\n", k, m->en, m->mode);
            continue;
        }
        s32 top = m->in_quad.x_coord[0] - cy, bottom = m->in_quad.x_coord[2] - cy;
        s32 left = m->in_quad.x_coord[1] - cx - u, right = m->in_quad.x_coord[3] - cx - u;
        if (!(left < sw && right > 0) || bottom <= 0) {
            VPP_D("mask[%d] slice_cnt: %d close.\n", k, j);
            continue;
        }
        if (left < 0) left = 0;
        if (right > sw) right = sw;
        if (top < 0) top = 0;
        VPP_D("mask[%d] slice_cnt: %d open, mosaic_x_coord_left: %d, mosaic_x_coord_right: %d\n", k, j, left, right);
        u32 c = R_MASK_COORD(k);
        vpp_writel(l, c + 0, (u32)top << 4, j);
        vpp_writel(l, c + 16, (u32)left << 4, j);
        vpp_writel(l, c + 32, (u32)bottom << 4, j);
        vpp_writel(l, c + 48, (u32)right << 4, j);
        vpp_writel(l, c + 8, (u32)m->out_quad.x_coord[0] << 4, j);
        vpp_writel(l, c + 24, (u32)m->out_quad.x_coord[1] << 4, j);
        vpp_writel(l, R_MASK_CTRL(k), 3, j);
    }
}

/* Slice j of s (coordinates of the cropped input when an uncompressed input is cropped). */
void vppdev_mask_slice_attr(vpp_cmd_list *l, const vpp_wq_attr *a, const ivps_frame *f, u32 s, u32 j) {
    s32 cropped = f->crop_en && !f->fbc_en;
    u32 basis = cropped ? f->src_w : f->w;
    s32 sw = (s32)(basis / (s ? s : 1));
    masks_span(l, a, cropped ? f->src_x0 : 0, cropped ? f->src_y0 : 0, basis, (s32)j * sw, sw, j);
}

/* Input tile t of a compressed job, columns [x0, x0 + width) of the picture (no crop). */
void vppdev_fbcdc_mask_tile_attr(vpp_cmd_list *l, const vpp_wq_attr *a, const ivps_frame *f, u32 x0, u32 width,
                                 u32 t) {
    masks_span(l, a, 0, 0, f->w, (s32)x0, (s32)width, t);
}

/* ---- the four hardware channels' masks (first 4 records of each channel) ---- */
#define R_CHN_MASK_COORD(c, k) (0x1424u + 0x160u * (c) + 0x40u * (k))
#define R_CHN_MASK_IN_Y(c, k) (0x1524u + 0x160u * (c) + 12u * (k))
#define R_CHN_MASK_OUT_Y(c, k) (0x1528u + 0x160u * (c) + 12u * (k))
#define R_CHN_MASK_COLOR(c, k, n) (0x1554u + 0x160u * (c) + 12u * (k) + 4u * (n))

/* A channel cover on slice j: both quads from the record's absolute points with the channel's
 * width; -1 when the points' x range misses the slice [u, u + sw), or the geometry's error. */
static s32 vppdev_chn_mask_polygon_slice_mode_coord_adapt(const vpp_mask_cfg *m, s32 width, s32 u, s32 sw,
                                                           ivps_convex_quad *out, ivps_convex_quad *in) {
    return vppdev_mask_polygon_slice_mode_coord_adapt(m, 0, 0, width, u, sw, out, in);
}

/* Channel c's first 4 mask records on its columns [u, u + sw) in batch j. */
static void chn_masks_span(vpp_cmd_list *l, const vpp_mask_cfg *masks, u32 c, const vpp_chn_attr *ca, s32 u, u32 sw,
                           u32 j) {
    for (u32 k = 0; k < VPP_CHN_MASKS; k++) {
        const vpp_mask_cfg *m = &masks[k];
        const u32 x = R_CHN_MASK_COORD(c, k);
        if (!m->en) {
            vpp_writel(l, R_CHN_MASK_CTRL(c, k), 0, j);
            continue;
        }
        VPP_D("mask[%d].en:%d chn_idx: %d\n", k, m->en, c);
        if (m->mode == VPP_MASK_MOSAIC) {
            s32 left = m->in_quad.x_coord[1] - u, right = m->in_quad.x_coord[3] - u;
            if (left < (s32)sw && right > 0) {
                VPP_D("HWCHN[%d] mask[%d] slice_cnt: %d open, mosaic_x_coord_left: %d, mosaic_x_coord_right: %d\n", c, k,
                      j, left, right);
                if (left < 0) left = 0;
                if (right > (s32)sw) right = (s32)sw;
                vpp_writel(l, x + 0, (u32)m->in_quad.x_coord[0] << 4, j);
                vpp_writel(l, x + 16, (u32)left << 4, j);
                vpp_writel(l, x + 32, (u32)m->in_quad.x_coord[2] << 4, j);
                vpp_writel(l, x + 48, (u32)right << 4, j);
                vpp_writel(l, x + 8, (u32)m->out_quad.x_coord[0] << 4, j);
                vpp_writel(l, x + 24, (u32)m->out_quad.x_coord[1] << 4, j);
                vpp_writel(l, R_CHN_MASK_CTRL(c, k), 3, j);
            } else {
                VPP_D("HWCHN[%d] mask[%d] slice_cnt: %d close.\n", c, k, j);
                vpp_writel(l, R_CHN_MASK_CTRL(c, k), 0, j);
            }
            continue;
        }
        ivps_convex_quad out, in;
        if (m->mode != VPP_MASK_COVER ||
            vppdev_chn_mask_polygon_slice_mode_coord_adapt(m, ca->width, u, (s32)sw, &out, &in)) {
            vpp_writel(l, R_CHN_MASK_CTRL(c, k), 0, j);
            continue;
        }
        for (u32 e = 0; e < 4; e++) {
            vpp_writel(l, x + 16 * e + 0, (u32)(in.x_coord[e] - 16 * u), j);
            vpp_writel(l, x + 16 * e + 4, (u32)in.x_step[e], j);
            vpp_writel(l, x + 16 * e + 8, (u32)(out.x_coord[e] - 16 * u), j);
            vpp_writel(l, x + 16 * e + 12, (u32)out.x_step[e], j);
        }
        vpp_writel(l, R_CHN_MASK_IN_Y(c, k), (u32)in.y_start << 16 | in.y_end, j);
        vpp_writel(l, R_CHN_MASK_OUT_Y(c, k), (u32)out.y_start << 16 | out.y_end, j);
        for (u32 n = 0; n < 3; n++) vpp_writel(l, R_CHN_MASK_COLOR(c, k, n), (u32)m->mb_color[n] << 2, j);
        vpp_writel(l, R_CHN_MASK_CTRL(c, k),
                   (u32)(out.direct & 3) << 4 | (u32)(in.direct & 3) << 2 | (u32)m->alpha << 8 | 1u, j);
    }
}

void vppdev_chn_mask_slice_attr(vpp_cmd_list *l, const vpp_mask_cfg *masks, u32 c, const vpp_chn_attr *ca, u32 sw,
                                u32 j) {
    chn_masks_span(l, masks, c, ca, (s32)(sw * j), sw, j);
}

void vppdev_fbcdc_chn_mask_tile_attr(vpp_cmd_list *l, const vpp_mask_cfg *masks, u32 c, const vpp_chn_attr *ca,
                                     u32 x0, u32 width, u32 t) {
    chn_masks_span(l, masks, c, ca, (s32)x0, width, t);
}

/* Mask 0 of an in-place pass over the w x h region at (x, y) from record m: a mosaic over its
 * rectangle (relative to the region, clipped to it; the region is the mask's aligned crop box),
 * or a cover from the record's quads (relative to the crop origin). */
void vppdev_cmdq_mask_attr(vpp_cmd_list *l, const vpp_mask_cfg *m, u32 x, u32 y, u32 w, u32 h, u32 batch) {
    VPP_D("mask w:%d h:%d\n", w, h);
    if (m->mode == VPP_MASK_MOSAIC) {
        s32 top = m->in_quad.x_coord[0] - (s32)y, left = m->in_quad.x_coord[1] - (s32)x;
        s32 bottom = m->in_quad.x_coord[2] - (s32)y, right = m->in_quad.x_coord[3] - (s32)x;
        if (top < 0) top = 0;
        if (left < 0) left = 0;
        if (bottom > (s32)h) bottom = (s32)h;
        if (right > (s32)w) right = (s32)w;
        u32 c = R_MASK_COORD(0);
        vpp_writel(l, c + 0, (u32)top << 4, batch);
        vpp_writel(l, c + 16, (u32)left << 4, batch);
        vpp_writel(l, c + 32, (u32)bottom << 4, batch);
        vpp_writel(l, c + 48, (u32)right << 4, batch);
        vpp_writel(l, c + 8, (u32)m->out_quad.x_coord[0] << 4, batch);
        vpp_writel(l, c + 24, (u32)m->out_quad.x_coord[1] << 4, batch);
        vpp_writel(l, R_MASK_CTRL(0), top < bottom && left < right ? 3u : 0u, batch);
    } else if (m->mode == VPP_MASK_COVER) {
        ivps_convex_quad out, in;
        ZV_OSAL_LIB_memcpy(&out, &m->out_quad, sizeof(out) < sizeof(m->out_quad) ? sizeof(out) : sizeof(m->out_quad));
        ZV_OSAL_LIB_memcpy(&in, &m->in_quad, sizeof(in) < sizeof(m->in_quad) ? sizeof(in) : sizeof(m->in_quad));
        vppdev_cover_write(l, 0, m, &out, &in, 0, batch);
    } else {
        VPP_E("mask don't support mode: %d\n", m->mode);
        vpp_writel(l, R_MASK_CTRL(0), 0, batch);
    }
}

/* ---- the region map of a work queue's main output (dev-op slot 12) ---- */

/* Map masks into mask layers 0..63: mosaics as rectangles and block sizes; covers keep their
 * colour, alpha, points and line width (their quads are computed at once for in-place work
 * queues). -10 for a table beyond the layers or a bad polygon. */
static s32 vpp_privacy_mask_hw_cfg(vpp_wq_attr *a, const ivps_rgn_map *map) {
    if (map->mask_max > VPP_MASK_NUM - 1) {
        VPP_E("[VPP]MASK: privacy mask layer count should be less than %d\n", VPP_MASK_NUM);
        return VPP_ERR_PARAM;
    }
    for (u32 i = 0; i < VPP_MASK_NUM; i++) {
        const ivps_rgn_mask *m = &map->mask[i];
        vpp_mask_cfg *c = &a->mask[i];
        if (!m->enable) {
            c->en = 0;
            continue;
        }
        c->crop = (vpp_rect){m->crop_x, m->crop_y, m->crop_w, m->crop_h};
        if (m->kind == 0) {
            const ZV_IVPS_RECT_T *r = &m->mosaic_rect;
            c->mode = VPP_MASK_MOSAIC;
            c->in_quad.x_coord[0] = r->nY;
            c->in_quad.x_coord[1] = r->nX;
            c->in_quad.x_coord[2] = r->nY + r->nH;
            c->in_quad.x_coord[3] = r->nX + r->nW;
            c->out_quad.x_coord[0] = c->out_quad.x_coord[1] = (s32)(2u << m->blk_size);
            c->en = 1;
            continue;
        }
        c->mode = VPP_MASK_COVER;
        if (m->alpha > 255) {
            VPP_E("[VPP]mask[%d]: alpha should  be set 0 - 255\n", i);
            c->en = 0;
            continue;
        }
        c->alpha = (u8)m->alpha;
        c->mb_color[0] = (u16)(m->color >> 16 & 0xFF);
        c->mb_color[1] = (u16)(m->color >> 8 & 0xFF);
        c->mb_color[2] = (u16)(m->color & 0xFF);
        c->line_width = m->solid ? 0 : m->line_width;
        for (u32 k = 0; k < 4; k++) {
            c->points[2 * k] = m->pts[k].x;
            c->points[2 * k + 1] = m->pts[k].y;
        }
        ZV_OSAL_LIB_memset(&c->in_quad, 0, sizeof(c->in_quad));
        ZV_OSAL_LIB_memset(&c->out_quad, 0, sizeof(c->out_quad));
        if (a->inplace) {
            ivps_point pts[4];
            for (u32 k = 0; k < 4; k++) pts[k] = (ivps_point){m->pts[k].x - m->crop_x, m->pts[k].y - m->crop_y};
            ivps_convex_quad out, in;
            if (zv_ivps_convex_param_translet(&out, &in, pts, 4, m->crop_w, c->line_width)) {
                VPP_E("[VPP]MASK: Polygon parameter is error\n");
                return VPP_ERR_PARAM;
            }
            ZV_OSAL_LIB_memcpy(&c->in_quad, &in, sizeof(in) < sizeof(c->in_quad) ? sizeof(in) : sizeof(c->in_quad));
            ZV_OSAL_LIB_memcpy(&c->out_quad, &out, sizeof(out) < sizeof(c->out_quad) ? sizeof(out) : sizeof(c->out_quad));
        }
        c->en = 1;
    }
    return 0;
}

/* The work-queue state check of slots 12 and 17: a region map is taken by any work queue that
 * exists, a started one too. */
static s32 vpp_rgn_state_check(engine_dev *dev, u32 i) {
    s32 rc = eng_wq_status_check(dev, i, ENG_OP_RGN);
    if (rc < 0) VPP_E("WQ[%d] sts check: err code=0x%x\n", i, -rc);
    return rc;
}

s32 zvvpp_rgn_map_to_hw_cfg(u32 i, struct ivps_rgn_map *map) {
    engine_dev *dev = &g_vppdev;
    if (i >= ENG_WQ_NUM || !map) return VPP_ERR_PARAM;
    ZV_OSAL_SYNC_mutex_lock(&dev->wq_mutex[i]);
    engine_wq *wq = dev->wq[i];
    s32 rc = vpp_rgn_state_check(dev, i);
    if (rc < 0) {
        ZV_OSAL_SYNC_mutex_unlock(&dev->wq_mutex[i]);
        return rc;
    }
    if (!wq) {
        VPP_E("[VPP]wq[%d] is NULL!\n", i);
        rc = ENG_ERR_NO_WQ;
    } else {
        s32 ovl = vpp_overlay_hw_cfg(wq, map, 0); /* both walks always run */
        s32 msk = vpp_privacy_mask_hw_cfg((vpp_wq_attr *)wq->attr, map);
        if (ovl || msk) {
            VPP_E("[VPP] COVER/OVERLAY: index is BEYOND the scope of hardware or NOT config!!!\n");
            rc = VPP_ERR_PARAM;
        }
    }
    ZV_OSAL_SYNC_mutex_unlock(&dev->wq_mutex[i]);
    return rc;
}

/* ---- the region map of a hardware channel (dev-op slot 17) ---- */

/* Map masks into channel c's 64 mask layers: mosaics as for the main output (no crop), covers
 * with both quads computed at once from the absolute points and the channel's width. */
static s32 vpp_chn_privacy_mask_hw_cfg(vpp_wq_attr *a, const ivps_rgn_map *map, u32 c) {
    if (!a->chn[c].flags) {
        VPP_E("[VPP]MASK: chn_idx: %d is disable\n", c);
        return VPP_ERR_PARAM;
    }
    if (map->mask_max >= (s32)VPP_MASK_NUM) {
        VPP_E("[VPP]MASK: privacy mask layer count should be less than %d\n", VPP_MASK_NUM);
        return VPP_ERR_PARAM;
    }
    for (u32 i = 0; i < VPP_MASK_NUM; i++) {
        const ivps_rgn_mask *m = &map->mask[i];
        vpp_mask_cfg *k = &a->chn_mask[c][i];
        if (!m->enable) {
            k->en = 0;
            continue;
        }
        if (m->kind == 0) {
            const ZV_IVPS_RECT_T *r = &m->mosaic_rect;
            k->mode = VPP_MASK_MOSAIC;
            k->in_quad.x_coord[0] = r->nY;
            k->in_quad.x_coord[1] = r->nX;
            k->in_quad.x_coord[2] = r->nY + r->nH;
            k->in_quad.x_coord[3] = r->nX + r->nW;
            k->out_quad.x_coord[0] = k->out_quad.x_coord[1] = (s32)(2u << m->blk_size);
            k->en = 1;
            continue;
        }
        k->mode = VPP_MASK_COVER;
        if (m->alpha > 255) {
            VPP_E("[VPP]mask[%d]: alpha should  be set 0 - 255\n", i);
            k->en = 0;
            continue;
        }
        k->alpha = (u8)m->alpha;
        k->mb_color[0] = (u16)(m->color >> 16 & 0xFF);
        k->mb_color[1] = (u16)(m->color >> 8 & 0xFF);
        k->mb_color[2] = (u16)(m->color & 0xFF);
        k->line_width = m->solid ? 0 : m->line_width;
        ivps_point pts[4];
        for (u32 n = 0; n < 4; n++) {
            k->points[2 * n] = m->pts[n].x;
            k->points[2 * n + 1] = m->pts[n].y;
            pts[n] = m->pts[n];
        }
        ivps_convex_quad out, in;
        if (zv_ivps_convex_param_translet(&out, &in, pts, 4, a->chn[c].width, k->line_width)) {
            VPP_E("[VPP]MASK: Polygon parameter is error\n");
            return VPP_ERR_PARAM;
        }
        ZV_OSAL_LIB_memcpy(&k->in_quad, &in, sizeof(in) < sizeof(k->in_quad) ? sizeof(in) : sizeof(k->in_quad));
        ZV_OSAL_LIB_memcpy(&k->out_quad, &out, sizeof(out) < sizeof(k->out_quad) ? sizeof(out) : sizeof(k->out_quad));
        k->en = 1;
    }
    return 0;
}

s32 zvvpp_chn_rgn_map_to_hw_cfg(u32 i, u32 chn, struct ivps_rgn_map *map) {
    engine_dev *dev = &g_vppdev;
    if (i >= ENG_WQ_NUM || !map) return VPP_ERR_PARAM;
    if (chn >= VPP_HWCHN_NUM) {
        VPP_E("[VPP] chn_idx[%d] is error!The scope is: 0 - 3\n", chn);
        return VPP_ERR_PARAM;
    }
    ZV_OSAL_SYNC_mutex_lock(&dev->wq_mutex[i]);
    engine_wq *wq = dev->wq[i];
    s32 rc = vpp_rgn_state_check(dev, i);
    if (rc < 0) {
        ZV_OSAL_SYNC_mutex_unlock(&dev->wq_mutex[i]);
        return rc;
    }
    if (!wq) {
        VPP_E("[VPP]wq[%d] is NULL!\n", i);
        rc = ENG_ERR_NO_WQ;
    } else {
        s32 ovl = vpp_overlay_hw_cfg(wq, map, chn); /* both walks always run */
        s32 msk = vpp_chn_privacy_mask_hw_cfg((vpp_wq_attr *)wq->attr, map, chn);
        if (ovl || msk) {
            VPP_E("[VPP] COVER/OVERLAY: index is BEYOND the scope of hardware or NOT config!!!\n");
            rc = VPP_ERR_PARAM;
        }
    }
    ZV_OSAL_SYNC_mutex_unlock(&dev->wq_mutex[i]);
    return rc;
}
