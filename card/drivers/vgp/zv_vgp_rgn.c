/* zv_vgp: the core's region map of a work queue (dev-op slot 12): canvases into overlay records
 * 1..126 (record 0 stays the blending layer), masks into mask records 0..63. */
#include "zv_ivps_internal.h"
#include "zv_vgp_drv.h"

/* One canvas fewer than there are layer records, so the shifted index i + 1 ends at the last
   record, VGP_LAYER_MAX - 1. */
#define VGP_RGN_CANVASES (VGP_LAYER_MAX - 1)

static void quad_copy(vgp_quad *d, const ivps_convex_quad *s) {
    d->direct = s->direct;
    for (u32 e = 0; e < 4; e++) {
        d->x_coord[e] = s->x_coord[e];
        d->x_step[e] = s->x_step[e];
    }
    d->y_start = s->y_start;
    d->y_end = s->y_end;
}

/* Canvas i into record i + 1; a bad alpha or a table beyond the records marks an error after
 * the walk. */
static s32 vgp_overlay_hw_cfg(vgp_wq_attr *a, const ivps_rgn_map *map) {
    s32 rc = 0;
    /* canvas_max counts as a highest index: with 126 canvases, 125 passes and 126 is refused. The
       error is only noted here, and the walk below still fills the records. */
    if (map->canvas_max >= VGP_RGN_CANVASES) {
        VGP_E("[VGP]OVERLAY: overlay layer count should be less than %d\n", VGP_RGN_CANVASES);
        rc = VGP_ERR_PARAM;
    }
    for (u32 i = 0; i < VGP_RGN_CANVASES; i++) {
        const ivps_rgn_canvas *c = &map->canvas[i];
        vgp_layer_cfg *l = &a->layer[i + 1];
        if (!c->enable) {
            /* Clearing en is enough to drop the layer; its other fields keep their former values. */
            l->en = 0;
            continue;
        }
        const ZV_IVPS_RGN_CHN_ATTR_T *ca = &c->chn_attr;
        if (ca->nAlpha > 255) {
            VGP_E("[VGP]OVERLAY[%d]: overlay alpha should  be set 0 - 255\n", i);
            rc = VGP_ERR_PARAM;
            continue;
        }
        l->dst_x0 = c->x0;
        l->dst_y0 = c->y0;
        l->width = c->width;
        l->height = c->height;
        l->alpha = ca->nAlpha;
        l->format = frameformat_global2ivps(c->format);
        l->stride = c->stride; /* pixels */
        l->addr = c->disp_addr;
        l->addr_none = 0;
        l->osd_color = ca->nBitColor.nColor;
        /* The comparison folds a nonzero flag to 1 before narrowing; a bare cast to u8 would turn
           256 into 0. */
        l->osd_color_inv_en = (u8)(ca->nBitColor.bColorInvEn != 0);
        l->osd_color_thr = ca->nBitColor.nColorInvThr;
        l->osd_color_inv = ca->nBitColor.nColorInv;
        if (ca->nColorKey.u16Enable) {
            l->colorkey_en = 1;
            l->colorkey_low = ca->nColorKey.u32KeyLow;
            l->colorkey_high = ca->nColorKey.u32KeyHigh;
            l->colorkey_inv = (u8)(ca->nColorKey.u16Inv != 0);
        } else {
            l->colorkey_en = 0;
        }
        /* Set last, once the alpha has passed and the other fields are filled. */
        l->en = 1;
    }
    return rc;
}

/* Masks into mask records: mosaics as rectangles and block sizes, covers with their colour,
 * alpha, points and line width and both quads at once (relative to the crop in place, else on
 * output 0's width). -10 for a table beyond the records or a bad polygon (the walk ends). */
static s32 vgp_privacy_mask_hw_cfg(vgp_wq_attr *a, const ivps_rgn_map *map) {
    /* Unlike the overlay walk, this returns before touching a mask record. With 64 records, 63
       passes and 64 is refused. */
    if (map->mask_max > VGP_MASK_MAX - 1) {
        VGP_E("[VGP]MASK: privacy mask layer count should be less than %d\n", VGP_MASK_MAX);
        return VGP_ERR_PARAM;
    }
    for (u32 i = 0; i < VGP_MASK_MAX; i++) {
        const ivps_rgn_mask *m = &map->mask[i];
        vgp_mask_cfg *c = &a->mask[i];
        if (!m->enable) {
            c->en = 0;
            continue;
        }
        c->crop = (vgp_rect){m->crop_x, m->crop_y, m->crop_w, m->crop_h};
        if (m->kind == 0) {
            const ZV_IVPS_RECT_T *r = &m->mosaic_rect;
            c->mode = VGP_MASK_MOSAIC;
            /* A mosaic reuses the quad fields, in the order top, left, bottom, right, with the
               last two exclusive. A rectangle at x 16, y 32 of 100 x 50 is stored as 32, 16, 82,
               116. */
            c->in_quad.x_coord[0] = r->nY;
            c->in_quad.x_coord[1] = r->nX;
            c->in_quad.x_coord[2] = r->nY + r->nH;
            c->in_quad.x_coord[3] = r->nX + r->nW;
            /* Blocks are square, so both sizes get the same value: blk_size 0 gives 2 and blk_size
               3 gives 16. */
            c->out_quad.x_coord[0] = c->out_quad.x_coord[1] = (s32)(2u << m->blk_size);
            c->en = 1;
            continue;
        }
        c->mode = VGP_MASK_COVER;
        /* Turns off this mask alone; the walk goes on and the return value does not report it. */
        if (m->alpha > 255) {
            VGP_E("[VGP]mask[%d]: alpha should  be set 0 - 255\n", i);
            c->en = 0;
            continue;
        }
        c->alpha = (u8)m->alpha;
        c->color[0] = (u16)(m->color >> 16 & 0xFFu);
        c->color[1] = (u16)(m->color >> 8 & 0xFFu);
        c->color[2] = (u16)(m->color & 0xFFu);
        /* A solid mask forces width 0 whatever line_width holds, and the quad calculation below
           receives that same value. */
        c->line_width = m->solid ? 0 : m->line_width;
        ivps_point pts[4];
        for (u32 k = 0; k < 4; k++) {
            /* The record keeps the points as given; only the copy for the quads is shifted in
               place. With crop_x 100, a point at x 130 is stored as 130 but enters the calculation
               as 30. */
            c->points[2 * k] = m->pts[k].x;
            c->points[2 * k + 1] = m->pts[k].y;
            pts[k] = a->inplace ? (ivps_point){m->pts[k].x - m->crop_x, m->pts[k].y - m->crop_y} : m->pts[k];
        }
        ivps_convex_quad out, in;
        s32 width = a->inplace ? (s32)m->crop_w : (s32)a->out[0].width;
        /* On failure the masks before this one keep their new settings and the later ones their
           former records. The quads are copied only after success. */
        if (zv_ivps_convex_param_translet(&out, &in, pts, 4, width, c->line_width)) {
            VGP_E("[VGP]MASK: Polygon parameter is error\n");
            c->en = 0;
            return VGP_ERR_PARAM;
        }
        quad_copy(&c->out_quad, &out);
        quad_copy(&c->in_quad, &in);
        c->en = 1;
    }
    return 0;
}

s32 zvvgp_rgn_map_to_hw_cfg(u32 i, struct ivps_rgn_map *map) {
    engine_dev *dev = &g_vgpdev;
    /* The index must be checked before it selects a mutex. */
    if (i >= ENG_WQ_NUM || !map) return VGP_ERR_PARAM;
    ZV_OSAL_SYNC_mutex_lock(&dev->wq_mutex[i]);
    /* The status check, the queue lookup and both walks share one hold of the queue's mutex, and
       every path after the lock leaves through the unlock below. */
    s32 rc = eng_wq_status_check(dev, i, ENG_OP_ATTR);
    engine_wq *wq = dev->wq[i];
    if (rc < 0) {
        VGP_E("WQ[%d] sts check: err code=0x%x\n", i, -rc);
    } else if (!wq) {
        VGP_E("[VGP]wq[%d] is NULL!\n", i);
        rc = ENG_ERR_NO_WQ;
    } else {
        vgp_wq_attr *a = vgp_attr_of(wq);
        s32 ovl = vgp_overlay_hw_cfg(a, map); /* both walks always run */
        s32 msk = vgp_privacy_mask_hw_cfg(a, map);
        /* An error in either table fails the call, but records already written are not rolled
           back. */
        if (ovl || msk) {
            VGP_E("[VGP] COVER/OVERLAY: index is BEYOND the scope of hardware or NOT config!!!\n");
            rc = VGP_ERR_PARAM;
        }
    }
    ZV_OSAL_SYNC_mutex_unlock(&dev->wq_mutex[i]);
    return rc;
}
