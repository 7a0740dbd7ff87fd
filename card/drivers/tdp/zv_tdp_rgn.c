/* zv_tdp: the core's region map of a channel (dev-op slot 12): canvases into overlay records
 * 0..127, masks into mask records 0..63 with both quads computed at once. */
#include "zv_ivps_internal.h"
#include "zv_tdp_drv.h"
#include "zv_tdp_internal.h"

static void quad_copy(tdp_quad *d, const ivps_convex_quad *s) {
    d->direct = s->direct;
    for (u32 e = 0; e < 4; e++) {
        d->x_coord[e] = s->x_coord[e];
        d->x_step[e] = s->x_step[e];
    }
    d->y_start = s->y_start;
    d->y_end = s->y_end;
}

/* Canvas i into record i, its stride in bytes; an alpha outside 1..255 or a table beyond the
 * records marks an error after the walk. */
static s32 tdp_overlay_hw_cfg(tdp_chn_attr *a, const ivps_rgn_map *map) {
    s32 rc = 0;
    if (map->canvas_max >= TDP_OVERLAY_MAX) {
        TDP_E("[TDP]OVERLAY: overlay layer count should be less than %d\n", TDP_OVERLAY_MAX);
        rc = TDP_ERR_PARAM;
    }
    for (u32 i = 0; i < TDP_OVERLAY_MAX; i++) {
        const ivps_rgn_canvas *c = &map->canvas[i];
        tdp_overlay *o = &a->overlay[i];
        if (!c->enable) {
            o->en = 0;
            continue;
        }
        const ZV_IVPS_RGN_CHN_ATTR_T *ca = &c->chn_attr;
        if (ca->nAlpha == 0 || ca->nAlpha > 255) {
            TDP_E("[TDP]OVERLAY[%d]: overlay alpha should  between (0, 255]\n", i);
            rc = TDP_ERR_PARAM;
            continue;
        }
        u16 fmt = frameformat_global2ivps(c->format);
        s32 bits = ivps_bits_per_pixel_luma(fmt);
        o->dst_x0 = c->x0;
        o->dst_y0 = c->y0;
        o->width = c->width;
        o->height = c->height;
        o->alpha = ca->nAlpha;
        o->format = fmt;
        o->stride = (u32)((u64)(bits > 0 ? (u32)bits : 8u) * c->stride / 8u);
        o->addr = c->disp_addr;
        o->addr_c = 0;
        o->osd_color = ca->nBitColor.nColor;
        o->osd_color_inv_en = (u8)(ca->nBitColor.bColorInvEn != 0);
        o->osd_color_thr = ca->nBitColor.nColorInvThr;
        o->osd_color_inv = ca->nBitColor.nColorInv;
        if (ca->nColorKey.u16Enable) {
            o->colorkey_en = 1;
            o->colorkey_low = ca->nColorKey.u32KeyLow;
            o->colorkey_high = ca->nColorKey.u32KeyHigh;
            o->colorkey_inv = (u8)(ca->nColorKey.u16Inv != 0);
        } else {
            o->colorkey_en = 0;
        }
        o->en = 1;
    }
    return rc;
}

/* Masks into mask records: covers (mode 1) with their colour as blue, green, red and margin the
 * line width, mosaics (mode 0) as rectangles with margin 0 and their block size; both quads from
 * the points (relative to the crop in place, else on output 0's width). A table beyond the
 * records marks an error; a bad polygon ends the walk. */
static s32 tdp_privacy_mask_hw_cfg(tdp_chn_attr *a, const ivps_rgn_map *map) {
    s32 rc = 0;
    if (map->mask_max >= TDP_MASK_MAX) {
        TDP_E("[TDP]MASK: privacy mask layer count should be less than %d\n", TDP_MASK_MAX);
        rc = TDP_ERR_PARAM;
    }
    for (u32 i = 0; i < TDP_MASK_MAX; i++) {
        const ivps_rgn_mask *m = &map->mask[i];
        tdp_mask *k = &a->mask[i];
        k->enable = m->enable;
        if (!m->enable) continue;
        TDP_D(" mask[%d] is enable ! \n", i);
        ivps_point pts[4];
        u8 margin = 0;
        if (m->kind != 0) {
            TDP_D(" mask[%d] is FILL_MODE ! \n", i);
            k->mode = 1;
            k->color[0] = (u16)(m->color & 0xFFu);
            k->color[1] = (u16)(m->color >> 8 & 0xFFu);
            k->color[2] = (u16)(m->color >> 16 & 0xFFu);
            for (u32 n = 0; n < 4; n++) pts[n] = m->pts[n];
            margin = m->solid ? 0 : m->line_width;
        } else {
            const ZV_IVPS_RECT_T *r = &m->mosaic_rect;
            TDP_D(" mask[%d] is MOSAIC ! \n", i);
            k->mode = 0;
            k->blk_size[0] = k->blk_size[1] = (u8)((2u << m->blk_size) & 0xFFu);
            pts[0] = (ivps_point){r->nX, r->nY};
            pts[1] = (ivps_point){r->nX + r->nW, r->nY};
            pts[2] = (ivps_point){r->nX + r->nW, r->nY + r->nH};
            pts[3] = (ivps_point){r->nX, r->nY + r->nH};
        }
        k->alpha = (u8)(m->alpha & 0xFFu);
        s32 width = a->prop[0].pic_width;
        if (a->inplace_mode) {
            for (u32 n = 0; n < 4; n++) pts[n] = (ivps_point){pts[n].x - m->crop_x, pts[n].y - m->crop_y};
            width = m->crop_w;
        }
        ivps_convex_quad out, in;
        s32 ret = zv_ivps_convex_param_translet(&out, &in, pts, 4, width, margin);
        if (ret) {
            TDP_E(" convex_param_translet fail ! ret:%d\n", ret);
            k->enable = 0;
            return TDP_ERR_PARAM;
        }
        quad_copy(&k->out_quad, &out);
        quad_copy(&k->in_quad, &in);
        k->x = m->crop_x, k->y = m->crop_y, k->w = m->crop_w, k->h = m->crop_h;
    }
    return rc;
}

s32 zvtdp_rgn_map_to_hw_cfg(u32 i, struct ivps_rgn_map *map) {
    engine_dev *dev = &g_tdpinfo;
    if (i >= ENG_WQ_NUM || !map) return TDP_ERR_PARAM;
    ZV_OSAL_SYNC_mutex_lock(&dev->wq_mutex[i]);
    s32 rc = eng_wq_status_check(dev, i, ENG_OP_ATTR);
    engine_wq *wq = dev->wq[i];
    if (rc == ENG_REPEAT) {
        TDP_W("CHN[%d] Repetitive operation, ret=0x%x\n", i, -rc);
        rc = 0;
    } else if (rc < 0) {
        TDP_E("CHN[%d] sts check: err code=0x%x\n", i, -rc);
    } else if (!wq) {
        TDP_E("[TDP]chn[%d] is NULL!\n", i);
        rc = ENG_ERR_NO_WQ;
    } else {
        tdp_chn_attr *a = (tdp_chn_attr *)wq->attr;
        s32 ovl = tdp_overlay_hw_cfg(a, map); /* both walks always run */
        s32 msk = tdp_privacy_mask_hw_cfg(a, map);
        if (ovl || msk) {
            TDP_E("[TDP] COVER/OVERLAY: index is BEYOND the scope of hardware or NOT config!!!\n");
            TDP_D(" ret:%d ret2:%d\n", ovl, msk);
            rc = TDP_ERR_PARAM;
        }
    }
    ZV_OSAL_SYNC_mutex_unlock(&dev->wq_mutex[i]);
    return rc;
}
