/* zv_vpp: the regions of an in-place job (overlays, then masks), one pass each. */
#include "zv_vpp_internal.h"

/* Turns the enabled overlay and mask records into a list of rectangles clipped to the frame,
   overlays first so that masks are drawn over them. The caller must provide room for
   VPP_REGION_NUM entries. Clipping an overlay also changes its stored record. */
u32 vppdev_inplace_region_prepare(const ivps_frame *f, vpp_wq_attr *attr, vpp_region *rgn) {
    if (!f || !attr || !rgn) return 0;
    u32 n = 0, fw = f->w, fh = f->h;
    for (u32 i = 0; i < VPP_OVERLAY_NUM; i++) {
        vpp_overlay_cfg *o = &attr->overlay[i];
        if (!o->en || o->dst_x0 >= fw || o->dst_y0 >= fh) continue;
        if (!o->addr) { /* the engine must not read a bitmap from address 0 */
            VPP_W("overlay[%d] has no bitmap address, skipped.\n", i);
            continue;
        }
        u32 x, w;
        if (f->fbc_en) {
            /* Compressed frames are drawn in whole 128-pixel columns: dst_x0 200 with width 100
               gives x 128 and w 256, which covers 200 to 299. */
            x = o->dst_x0 / 128u * 128u;
            w = (o->dst_x0 + o->width - x + 127u) / 128u * 128u;
        } else {
            x = o->dst_x0;
            w = o->width;
        }
        if (w > fw - x) w = fw - x;
        if ((u32)o->dst_x0 + o->width > fw) o->width = (u16)(fw - o->dst_x0);
        u32 h = o->height;
        if (h > fh - o->dst_y0) {
            h = fh - o->dst_y0;
            o->height = (u16)h;
        }
        rgn[n] = (vpp_region){(u8)i, (u16)x, o->dst_y0, (u16)w, (u16)h};
        n++;
        VPP_D("overlay[%d] enable. rgn_idx: %d.\n", i, n);
    }
    for (u32 k = 0; k < VPP_MASK_NUM; k++) {
        const vpp_mask_cfg *m = &attr->mask[k];
        if (!m->en) continue;
        u32 x = m->crop.x0, y = m->crop.y0, w = m->crop.w, h = m->crop.h;
        if (x + w >= fw) w = x < fw ? fw - x : 0;
        if (y + h >= fh) h = y < fh ? fh - y : 0;
        /* One mask without visible area discards the whole list, including overlays already
           collected. */
        if (!w || !h) {
            VPP_E("MASK[%d]: src_crop_w: %d  or src_crop_h: %d is illegal param\n", k, w, h);
            VPP_D("region_num is 0.\n");
            return 0;
        }
        /* Adding 128 keeps mask numbers apart from overlay numbers. */
        rgn[n] = (vpp_region){(u8)(128 + k), (u16)x, (u16)y, (u16)w, (u16)h};
        n++;
        VPP_D("mask rgn_idx: %d\n", n);
    }
    if (!n) VPP_D("region_num is 0.\n");
    return n;
}
