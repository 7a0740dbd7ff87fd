/* zv_vpp: overlay layers: the region map's canvases into the work queue's overlay records, and
 * the first 12 records into the overlay registers of a job, slice by slice. */
#include "zv_ivps_internal.h"
#include "zv_pool_kapi.h"
#include "zv_vpp_drv.h"

#define R_OVL_SIZE(h) (0x19A4u + 12u * (h))
#define R_OVL_POS(h) (0x19A8u + 12u * (h))
#define R_OVL_ALPHA(h) (0x19ACu + 12u * (h))
#define R_OVL_COLOR(h, c) (0x1A34u + 12u * (h) + 4u * (c))
#define R_OVL_CTRL(h) (0x1AC4u + 12u * (h))
#define R_OVL_ADDR_HI(h) (0x1AC8u + 12u * (h))
#define R_OVL_ADDR_LO(h) (0x1ACCu + 12u * (h))
#define R_OVL_KEY(h, n) (0x1B54u + 24u * (h) + 4u * (n))
#define VPP_OSD_SLOTS 12u /* shared by the main output and the hardware channels */
#define VPP_NO_SLOT 255u
#define VPP_USER_WQ_NUM 8u /* work queues 0..7 belong to user space */

void vppdev_overlays_clear(vpp_cmd_list *l, u32 batch) {
    for (u32 h = 0; h < VPP_HW_OVERLAYS; h++) vpp_writel(l, R_OVL_CTRL(h), 0, batch);
}

static u32 comp(u32 rgb, u32 c) { return rgb >> (16 - 8 * c) & 0xFFu; } /* c: 0 red, 1 green, 2 blue */

u32 vpp_overlay_pitch(const vpp_overlay_cfg *o) {
    s32 bpp = ivps_bits_per_pixel_luma(o->format);
    return bpp > 0 ? ((u32)bpp * o->stride + 7u) / 8u : 0;
}

/* Layer h's registers from record o, at (x, y) of the pass with width w and height ht. */
static void overlay_write(vpp_cmd_list *l, u32 h, const vpp_overlay_cfg *o, u32 x, u32 y, u32 w, u32 ht, u64 addr,
                          u32 pitch, u32 batch) {
    VPP_D("overlay[%d].chn_id: %d\n", h, o->chn_id);
    vpp_writel(l, R_OVL_SIZE(h), ht << 16 | w, batch);
    vpp_writel(l, R_OVL_POS(h), y << 16 | x, batch);
    vpp_writel(l, R_OVL_ALPHA(h), (o->alpha & 0xFFu) << 3 | (u32)(o->osd_color_inv_en & 1) << 2 | (o->chn_id & 3u),
               batch);
    vpp_writel(l, R_OVL_ADDR_HI(h), pitch << 16 | (u32)(addr >> 32), batch);
    vpp_writel(l, R_OVL_ADDR_LO(h), (u32)addr, batch);
    for (u32 c = 0; c < 3; c++)
        vpp_writel(l, R_OVL_COLOR(h, c),
                   comp(o->osd_color_thr, c) << 22 | comp(o->osd_color, c) << 12 | comp(o->osd_color_inv, c) << 2, batch);
    for (u32 c = 0; c < 3; c++) {
        vpp_writel(l, R_OVL_KEY(h, c), comp(o->colorkey_low, c) << 2, batch);
        vpp_writel(l, R_OVL_KEY(h, 3 + c), comp(o->colorkey_high, c) << 2, batch);
    }
    vpp_writel(l, R_OVL_CTRL(h),
               ((u32)o->format & 0x1Fu) << 4 | (u32)(o->colorkey_en & 1) << 10 | 0x800u | (o->colorkey_inv ? 0u : 0x200u),
               batch);
}

/* Overlay records 0..11 on slice j of s, or with `tiles` ({x0, width} of the main output, or of
 * each hardware channel in channel mode) on those output columns in batch j: each clipped to the
 * slice and its output (the main output, or in channel mode the hardware channel it names, which
 * must produce output), its bitmap address moved past the columns left of the slice; a layer
 * without bitmap address or below its output is skipped. */
static void overlay_slices(vpp_cmd_list *l, vpp_wq_attr *a, u32 s, u32 j, s32 hwchn, const u32 (*tiles)[2]) {
    vppdev_overlays_clear(l, j);
    for (u32 h = 0; h < VPP_HW_OVERLAYS; h++) {
        const vpp_overlay_cfg *o = &a->overlay[h];
        if (!o->en) continue;
        u32 ow = a->out[0].width, oh = a->out[0].height;
        if (hwchn) {
            if (o->chn_id >= VPP_HWCHN_NUM || !(a->chn[o->chn_id].flags & 0x10)) continue;
            ow = a->chn[o->chn_id].width;
            oh = a->chn[o->chn_id].height;
        }
        VPP_D("overlay[%d].en:%d\n", h, o->en);
        const u32 *tile = tiles ? tiles[hwchn ? o->chn_id : 0] : NULL;
        const u32 cw = tile ? tile[1] : ow / (s ? s : 1);
        s32 x = (s32)o->dst_x0 - (s32)(tile ? tile[0] : j * cw), w = (s32)o->width;
        if (x >= (s32)cw || x + w <= 0) {
            VPP_D("overlay[%d] slice_cnt: %d close.\n", h, j);
            continue;
        }
        u64 addr = o->addr ? o->addr : (o->blk_id ? zv_pool_handle2physaddr(o->blk_id) : 0);
        if (!addr) {
            VPP_E("addr is null\n");
            continue;
        }
        VPP_D("overlay[%d].format:%d, stride: %d, width: %d, height: %d\n", h, o->format, o->stride, o->width,
              o->height);
        VPP_D("overlay[%d].src_x0:%d, src_y0: %d, alpha: %d, dst_x0: %d, dst_y0: %d\n", h, o->src_x0, o->src_y0, o->alpha,
              o->dst_x0, o->dst_y0);
        VPP_D("overlay[%d].blk_id:%x addr:%llx\n", h, o->blk_id, (unsigned long long)addr);
        if (o->dst_y0 >= oh) {
            if (hwchn)
                VPP_E("HW[%d] overlay[%d] dst_y0: %d must < h: %d.\n", o->chn_id, h, o->dst_y0, oh);
            else
                VPP_E("overlay[%d] dst_y0: %d must < h: %d.\n", h, o->dst_y0, oh);
            continue;
        }
        s32 bpp = ivps_bits_per_pixel_luma(o->format);
        u32 pitch = vpp_overlay_pitch(o);
        if (bpp <= 0 || !pitch) continue;
        if (x < 0) {
            addr += (u64)((u32)(-x) * (u32)bpp / 8u);
            w += x;
            x = 0;
        }
        if (w > (s32)cw - x) {
            w = (s32)cw - x;
            VPP_D("overlay[%d].w changes to %d.\n", h, w);
        }
        u32 ht = o->height;
        if (ht > oh - o->dst_y0) {
            ht = oh - o->dst_y0;
            VPP_D("overlay[%d].h changes to %d.\n", h, ht);
        }
        VPP_D("overlay[%d] slice: %d x_coord: %d, width: %d, addr: %llx\n", h, j, x, w, (unsigned long long)addr);
        overlay_write(l, h, o, (u32)x, o->dst_y0, (u32)w, ht, addr, pitch, j);
    }
}

void vppdev_overlay_slice_attr(vpp_cmd_list *l, vpp_wq_attr *a, u32 s, u32 j) { overlay_slices(l, a, s, j, 0, NULL); }

void vppdev_chn_overlay_slice_attr(vpp_cmd_list *l, vpp_wq_attr *a, u32 s, u32 j) {
    overlay_slices(l, a, s, j, 1, NULL);
}

void vppdev_fbcdc_overlay_tile_attr(vpp_cmd_list *l, vpp_wq_attr *a, u32 x0, u32 width, u32 t) {
    const u32 tile[1][2] = {{x0, width}};
    overlay_slices(l, a, 1, t, 0, tile);
}

void vppdev_fbcdc_chn_overlay_tile_attr(vpp_cmd_list *l, vpp_wq_attr *a, const u32 tiles[][2], u32 t) {
    overlay_slices(l, a, 1, t, 1, tiles);
}

/* Overlay layer 0 of an in-place pass whose region starts at column x: record o at dst_x0 - x. */
void vppdev_cmdq_overlay_attr(vpp_cmd_list *l, const vpp_overlay_cfg *o, u32 x, u32 batch) {
    VPP_D("crop w:%d h:%d\n", o->width, o->height);
    VPP_D("colorkey:%d inv:%d high:0x%x low:0x%x\n", o->colorkey_en, o->colorkey_inv, o->colorkey_high, o->colorkey_low);
    overlay_write(l, 0, o, o->dst_x0 - x, 0, o->width, o->height, o->addr, vpp_overlay_pitch(o), batch);
}

/* ---- the region map's canvases (dev-op slot 12) ---- */

static void overlay_fill(vpp_overlay_cfg *o, const ivps_rgn_canvas *c, u32 chn) {
    const ZV_IVPS_RGN_CHN_ATTR_T *ca = &c->chn_attr;
    o->chn_id = (u8)chn;
    o->dst_x0 = c->x0;
    o->dst_y0 = c->y0;
    o->width = c->width;
    o->height = c->height;
    o->alpha = ca->nAlpha;
    o->format = frameformat_global2ivps(c->format);
    o->stride = c->stride;
    o->addr = c->disp_addr;
    o->osd_color = ca->nBitColor.nColor;
    o->osd_color_inv_en = (u8)(ca->nBitColor.bColorInvEn != 0);
    o->osd_color_inv = ca->nBitColor.nColorInv;
    o->osd_color_thr = ca->nBitColor.nColorInvThr;
    if (ca->nColorKey.u16Enable) {
        o->colorkey_en = 1;
        o->colorkey_high = ca->nColorKey.u32KeyHigh;
        o->colorkey_low = ca->nColorKey.u32KeyLow;
        o->colorkey_inv = (u8)ca->nColorKey.u16Inv;
    } else {
        o->colorkey_en = 0;
    }
    o->en = 1;
}

/* Canvases into overlay records: canvas i into record i without sub filters; with them each
 * canvas takes one of the 12 shared slots (its own, else the lowest free one). A bad alpha or a
 * table beyond the records marks an error (-10) after the walk. */
s32 vpp_overlay_hw_cfg(engine_wq *wq, ivps_rgn_map *map, u32 chn) {
    vpp_wq_attr *a = (vpp_wq_attr *)wq->attr;
    s32 rc = 0;
    if (map->canvas_max >= VPP_OVERLAY_NUM) {
        VPP_E("[VPP]OVERLAY: overlay layer count should be less than %d\n", VPP_OVERLAY_NUM);
        rc = VPP_ERR_PARAM;
    }
    if (!wq->chn_mode) {
        VPP_D("no sub filter\n");
        for (u32 i = 0; i < VPP_OVERLAY_NUM; i++) {
            const ivps_rgn_canvas *c = &map->canvas[i];
            if (!c->enable) {
                a->overlay[i].en = 0;
                continue;
            }
            if (c->chn_attr.nAlpha > 255) {
                VPP_E("[VPP]OVERLAY[%d]: overlay alpha should  be set 0 - 255\n", i);
                rc = VPP_ERR_PARAM;
                continue;
            }
            overlay_fill(&a->overlay[i], c, 0);
        }
        return rc;
    }
    VPP_D(" sub filter exist\n");
    for (u32 i = 0; i < IVPS_RGN_CANVAS_NUM; i++) {
        ivps_rgn_canvas *c = &map->canvas[i];
        u32 own = c->hw_slot < VPP_OSD_SLOTS && c->hw_owner == wq->wq_idx ? c->hw_slot : VPP_NO_SLOT;
        if (!c->enable) {
            if (own != VPP_NO_SLOT) {
                VPP_D("OSD hw chn: %d, OVERLAY[%d] disable first.\n", chn, own);
                a->overlay[own].en = 0;
                c->hw_slot = c->hw_owner = VPP_NO_SLOT;
            }
            continue;
        }
        if (c->chn_attr.nAlpha > 255) {
            VPP_E("[VPP]OVERLAY[%d]: overlay alpha should  be set 0 - 255\n", i);
            rc = VPP_ERR_PARAM;
            continue;
        }
        u32 slot = VPP_NO_SLOT;
        for (u32 j = 0; j < VPP_OSD_SLOTS && slot == VPP_NO_SLOT; j++)
            if (!a->overlay[j].en || j == own) slot = j;
        if (slot == VPP_NO_SLOT) {
            VPP_W("No free osd\n");
            continue;
        }
        if (own != VPP_NO_SLOT && own != slot) {
            VPP_D("OSD tmp_osd_index: %d, canvas[idx][%d] disable second.\n", own, i);
            a->overlay[own].en = 0;
        }
        c->hw_slot = (u8)slot;
        c->hw_owner = (u8)wq->wq_idx;
        overlay_fill(&a->overlay[slot], c, chn);
    }
    return rc;
}

s32 zvvpp_chn_disable_rgn_config(u32 i, u32 chn, struct ivps_rgn_map *map) {
    engine_dev *dev = &g_vppdev;
    if (i < VPP_USER_WQ_NUM) {
        VPP_E("[VPP]USER WQ[%d] not need disable rgn config\n", i);
        return 0;
    }
    if (chn >= VPP_HWCHN_NUM) {
        VPP_E("[VPP] chn_idx[%d] is error!The scope is: 0 - 3\n", chn);
        return VPP_ERR_PARAM;
    }
    if (i >= ENG_WQ_NUM || !map) return VPP_ERR_PARAM;
    ZV_OSAL_SYNC_mutex_lock(&dev->wq_mutex[i]);
    engine_wq *wq = dev->wq[i];
    if (!wq) {
        VPP_E("[VPP]wq[%d] is NULL!\n", i);
    } else {
        vpp_wq_attr *a = (vpp_wq_attr *)wq->attr;
        for (u32 k = 0; k < IVPS_RGN_CANVAS_NUM; k++) {
            ivps_rgn_canvas *c = &map->canvas[k];
            if (c->hw_slot >= VPP_OSD_SLOTS || c->hw_owner != i) continue;
            vpp_overlay_cfg *o = &a->overlay[c->hw_slot];
            if (!o->en || o->chn_id != chn) continue;
            VPP_D("[VPP]WQ[%d]CHN[%d] OSD idx[%d] canvas[idx][%d] disable rgn\n", i, chn, c->hw_slot, k);
            o->en = 0;
            c->hw_slot = c->hw_owner = VPP_NO_SLOT;
        }
    }
    ZV_OSAL_SYNC_mutex_unlock(&dev->wq_mutex[i]);
    return 0;
}
