/* zv_vpp: the mask layers of a job on the input picture: mosaic rectangles per slice. */
#include "zv_vpp_drv.h"

#define R_MASK_CTRL(k) (0x02F0u + 12u * (k))
#define R_MASK_IN_Y(k) (0x02E8u + 12u * (k))
#define R_MASK_OUT_Y(k) (0x02ECu + 12u * (k))
#define R_MASK_COORD(k) (0x00E8u + 0x40u * (k)) /* edge e: in x, in step, out x, out step at +16e */
#define R_CHN_MASK_CTRL(j, m) (0x152Cu + 0x160u * (j) + 12u * (m))
#define VPP_JOB_MASKS 8u
#define VPP_CHN_MASKS 4u

void vppdev_masks_clear(vpp_cmd_list *l, u32 batch) {
    for (u32 k = 0; k < VPP_JOB_MASKS; k++) vpp_writel(l, R_MASK_CTRL(k), 0, batch);
    for (u32 j = 0; j < VPP_HWCHN_NUM; j++)
        for (u32 m = 0; m < VPP_CHN_MASKS; m++) vpp_writel(l, R_CHN_MASK_CTRL(j, m), 0, batch);
}

/* Mask records 0..7 for slice j of s: mosaics clipped to the slice (coordinates of the cropped
 * input when an uncompressed input is cropped). Cover polygons are not drawn by this build: their
 * layer stays off. */
void vppdev_mask_slice_attr(vpp_cmd_list *l, const vpp_wq_attr *a, const ivps_frame *f, u32 s, u32 j) {
    s32 cropped = f->crop_en && !f->fbc_en;
    u32 basis = cropped ? f->src_w : f->w;
    s32 sw = (s32)(basis / (s ? s : 1));
    s32 u = (s32)j * sw;
    s32 cx = cropped ? f->src_x0 : 0, cy = cropped ? f->src_y0 : 0;
    vppdev_masks_clear(l, j);
    for (u32 k = 0; k < VPP_JOB_MASKS; k++) {
        const vpp_mask_cfg *m = &a->mask[k];
        if (!m->en) continue;
        VPP_D("mask[%d].en:%d\n", k, m->en);
        if (m->mode == VPP_MASK_COVER) {
            VPP_W("mask[%d] cover polygons are not drawn by this build\n", k);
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
