/* zv_tdp: the overlay layer and mask slots of a pass, and in-place region jobs. */
#include "zv_tdp_internal.h"

#define TDP_OVL_ORIGIN 0x0A8u
#define TDP_OVL_SIZE 0x0ACu
#define TDP_OVL_MODE 0x0ECu
#define TDP_OVL_ALPHA 0x10Cu

/* blue << 22 | green << 12 | red << 2 of a 0xRRGGBB colour */
static u32 packed(u32 rgb) { return (rgb & 0xFFu) << 22 | ((rgb >> 8) & 0xFFu) << 12 | ((rgb >> 16) & 0xFFu) << 2; }

/* The overlay registers of record `ov`; 0 when the layer is off. */
static s32 overlay_regs(tdp_cmdq *q, const tdp_overlay *ov, u32 index) {
    /* The second plane starts width * height bytes after the first: a 64x32 overlay puts it 2048
       bytes on. */
    u64 c = ov->addr + (u64)ov->width * ov->height;
    /* The layer is switched on before the address is checked, so the failure branch has to write 0
       again; the later write decides. */
    tdp_cmdq_writel(q, TDP_OVL_EN, 1, index);
    tdp_cmdq_writel(q, TDP_OVL_ALPHA, ov->alpha, index);
    tdp_cmdq_writel(q, 0x0F0, 0, index);
    TDP_D(" G0_MODE:%d \n", ivps_fmt_mode_get(ov->format));
    tdp_cmdq_writel(q, TDP_OVL_MODE, (u32)ivps_fmt_mode_get(ov->format), index);
    if (!ov->addr) {
        tdp_cmdq_writel(q, TDP_OVL_EN, 0, index);
        TDP_E("overlay->addr(0x%llx) should not be zero!\n", 0ull);
        return 0;
    }
    tdp_cmdq_writel(q, 0x0F8, (u32)ov->addr, index);
    tdp_cmdq_writel(q, 0x0F4, (u32)(ov->addr >> 32), index);
    tdp_cmdq_writel(q, 0x104, (u32)c, index);
    tdp_cmdq_writel(q, 0x100, (u32)(c >> 32), index);
    tdp_cmdq_writel(q, 0x0FC, ov->stride, index);
    tdp_cmdq_writel(q, 0x108, ov->stride, index);
    /* For 0x112233 the packed word is 0x33 << 22 | 0x22 << 12 | 0x11 << 2 = 0x0CC22044. The
       threshold, inverse and key colours use the same layout. */
    tdp_cmdq_writel(q, 0x110, packed(ov->osd_color), index);
    tdp_cmdq_writel(q, 0x114, ov->osd_color_inv_en, index);
    tdp_cmdq_writel(q, 0x118, packed(ov->osd_color_thr), index);
    tdp_cmdq_writel(q, 0x11C, packed(ov->osd_color_inv), index);
    if (ov->colorkey_en) {
        tdp_cmdq_writel(q, 0x120, 1, index);
        /* The register has the opposite sense to the field: colorkey_inv set writes 0, and clear
           writes 1. */
        tdp_cmdq_writel(q, 0x124, ov->colorkey_inv ? 0u : 1u, index);
        tdp_cmdq_writel(q, 0x128, packed(ov->colorkey_low), index);
        tdp_cmdq_writel(q, 0x12C, packed(ov->colorkey_high), index);
    } else {
        tdp_cmdq_writel(q, 0x120, 0, index);
    }
    return 1;
}

void tdpdev_overlay_attr(tdp_cmdq *q, const tdp_overlay *ov, u32 index) {
    if (!ov->en) {
        tdp_cmdq_writel(q, TDP_OVL_EN, 0, index);
        return;
    }
    /* The result can be ignored because overlay_regs has already turned the layer off when the
       address is zero. */
    overlay_regs(q, ov, index);
}

/* Clips the overlay to the output and places it. Call it after tdpdev_overlay_attr: that call
   writes the enable, and would undo the switch-off done here for an overlay outside the picture. */
void tdpdev_region_resize(tdp_cmdq *q, const tdp_overlay *ov, u32 out_w, u32 out_h, u32 index) {
    if (!ov->en) return;
    /* The origin must be inside before the subtractions, which are unsigned and would wrap. With
       out_w 1920, dst_x0 1900 and width 64, the width written is 20. */
    if (ov->dst_x0 < out_w && ov->dst_y0 < out_h) {
        u32 w = ov->width < out_w - ov->dst_x0 ? ov->width : out_w - ov->dst_x0;
        u32 h = ov->height < out_h - ov->dst_y0 ? ov->height : out_h - ov->dst_y0;
        tdp_cmdq_writel(q, TDP_OVL_ORIGIN, (u32)ov->dst_y0 << 16 | ov->dst_x0, index);
        tdp_cmdq_writel(q, TDP_OVL_SIZE, h << 16 | w, index);
    } else {
        tdp_cmdq_writel(q, TDP_OVL_EN, 0, index);
    }
}

/* Slot `slot` from mask record `m`. */
static void mask_slot(tdp_cmdq *q, u32 slot, const tdp_mask *m, u32 index) {
    /* Slots lie 100 bytes (0x64) apart: slot 1 begins at 0x194, right after slot 0's last register
       at 0x190. */
    const u32 b = 100u * slot;
    u32 e;
    tdp_cmdq_writel(q, 0x130u + b, m->enable, index);
    /* A disabled slot gets only its enable bit; its other registers keep what they held. */
    if (!m->enable) return;
    tdp_cmdq_writel(q, 0x184u + b, m->mode, index);
    /* Four edges fill four consecutive registers per group. The first group ends at 0x134 + 12 =
       0x140, just before the y range at 0x144, so the count cannot grow without running into it. */
    for (e = 0; e < 4; e++) {
        tdp_cmdq_writel(q, 0x134u + b + 4u * e, (u32)m->in_quad.x_coord[e], index);
        tdp_cmdq_writel(q, 0x148u + b + 4u * e, (u32)m->in_quad.x_step[e], index);
        tdp_cmdq_writel(q, 0x15Cu + b + 4u * e, (u32)m->out_quad.x_coord[e], index);
        tdp_cmdq_writel(q, 0x170u + b + 4u * e, (u32)m->out_quad.x_step[e], index);
    }
    tdp_cmdq_writel(q, 0x144u + b, (u32)m->in_quad.y_start << 16 | m->in_quad.y_end, index);
    tdp_cmdq_writel(q, 0x158u + b, m->in_quad.direct, index);
    tdp_cmdq_writel(q, 0x16Cu + b, (u32)m->out_quad.y_start << 16 | m->out_quad.y_end, index);
    tdp_cmdq_writel(q, 0x180u + b, m->out_quad.direct, index);
    tdp_cmdq_writel(q, 0x188u + b, (u32)m->blk_size[0] | (u32)m->blk_size[1] << 8, index);
    tdp_cmdq_writel(q, 0x18Cu + b, m->alpha, index);
    TDP_D("msk_pixel color: %x, %x, %x\n", m->color[0], m->color[1], m->color[2]);
    /* Same field positions as packed(), but from separate components, with color[0] in the top
       field and color[2] in the lowest. */
    tdp_cmdq_writel(q, 0x190u + b, (u32)(m->color[0] & 0xFFu) << 22 | (u32)(m->color[1] & 0xFFu) << 12 |
                                       (u32)(m->color[2] & 0xFFu) << 2,
                    index);
}

void tdpdev_mask_attr(tdp_cmdq *q, const tdp_mask *masks, u32 index) {
    u32 k;
    /* Every hardware slot is written, used or not, so a mask from earlier work cannot stay on. The
       caller must supply TDP_HW_MASK_MAX records. */
    for (k = 0; k < TDP_HW_MASK_MAX; k++) mask_slot(q, k, &masks[k], index);
}

/* ---- in-place jobs ---- */
typedef struct {
    u8 idx; /* overlay index, or 0x80 + mask index */
    u16 x, y, w, h;
} tdp_region;

/* The regions of the job, overlays first; -1 when the job is refused. */
static s32 region_prepare(const ivps_frame *frame, tdp_chn_attr *attr, tdp_region *rgn) {
    const u32 W = frame->w, H = frame->h;
    s32 n = 0;
    u32 j, k;
    for (j = 0; j < TDP_OVERLAY_MAX; j++) {
        tdp_overlay *ov = &attr->overlay[j];
        u32 x, w;
        /* An overlay that is off or starts outside the frame is skipped without failing the job.
           This also ensures that the subtractions from W and H below cannot wrap. */
        if (!ov->en || ov->dst_x0 >= W || ov->dst_y0 >= H) continue;
        /* Eight pixels of 10 bits fill exactly 10 bytes, so this alignment keeps the region on
           byte boundaries. One misaligned overlay refuses the whole job. */
        if (ivps_bits_per_pixel_luma(frame->format) == 10 && ((ov->dst_x0 & 7u) || (ov->width & 7u))) {
            TDP_E("if v0 format:0x%x 10bit, overlay[%d] dst_x0:%d and pic_width:%d should 8 align!\n", frame->format, j,
                  ov->dst_x0, ov->width);
            return -1;
        }
        x = ov->dst_x0;
        w = ov->width;
        /* On a compressed frame the region grows to 128-pixel columns around the overlay. With
           dst_x0 200 and width 100, x becomes 128 and w becomes (300 - 128 + 127) & ~127 = 256,
           which covers 128 to 383. */
        if (frame->fbc_en) {
            x = ov->dst_x0 & ~127u;
            w = ((u32)ov->dst_x0 + ov->width - x + 127u) & ~127u;
        }
        if (w > W - x) w = W - ov->dst_x0;
        /* The clipped size is stored in the caller's record, because region_overlay later programs
           the layer from that record and not from the region. */
        if ((u32)ov->dst_x0 + ov->width > W) ov->width = (u16)(W - ov->dst_x0);
        if (ov->height > H - ov->dst_y0) ov->height = (u16)(H - ov->dst_y0);
        rgn[n].idx = (u8)j;
        rgn[n].x = (u16)x;
        rgn[n].y = ov->dst_y0;
        rgn[n].w = (u16)w;
        rgn[n].h = ov->height;
        TDP_D("i:%d rgn_idx :%d\n", n, j);
        TDP_D("x:%d y :%d\n", rgn[n].x, rgn[n].y);
        TDP_D("w:%d h :%d\n", rgn[n].w, rgn[n].h);
        TDP_D("overlay x:%d w:%d s:%d\n", ov->dst_x0, ov->width, ov->stride);
        n++;
    }
    for (k = 0; k < TDP_MASK_MAX; k++) {
        const tdp_mask *m = &attr->mask[k];
        u32 w = m->w, h = m->h;
        if (!m->enable || m->x >= W || m->y >= H) continue;
        /* Masks are clipped in local copies, leaving the record as it was: at x 1900 in a frame
           1920 wide, a width of 64 becomes 20. */
        if ((u32)m->x + w >= W) w = W - m->x;
        if ((u32)m->y + h >= H) h = H - m->y;
        /* The origin is inside the frame, so clipping leaves at least one pixel; zero here means
           the record itself had no width or height, and the job is refused. */
        if (!w || !h) {
            TDP_E("MASK[%d]: src_crop_w: %d  or src_crop_h: %d is illegal param\n", k, w, h);
            return -1;
        }
        /* The top bit marks a mask, so mask 2 is stored as 0x82 and the push loop recovers 2 with
           & 0x7F. */
        rgn[n].idx = (u8)(0x80u + k);
        rgn[n].x = m->x;
        rgn[n].y = m->y;
        rgn[n].w = (u16)w;
        rgn[n].h = (u16)h;
        TDP_D("i:%d rgn_idx :%d\n", n, 0x80 + k);
        TDP_D("region_index:%d x:%d y:%d h:%d w:%d \n", n, m->x, m->y, h, w);
        n++;
    }
    return n;
}

/* Writes what the regions share, all with index 0, and relies on registers holding their values
   through the later passes. Input and output get the same format, stride and level because a pass
   rewrites the picture it reads. */
static void cmdq_prepare(tdp_cmdq *q, const ivps_frame *frame) {
    /* Scaled for compressed frames only, as for a compressed layer: stride 1920 at 10 bits is
       written as 1536. */
    u32 stride = frame->fbc_en ? frame->stride * 8u / (u32)ivps_format_bits_num(frame->format) : frame->stride;
    /* Two independent flags: 0x800A has only the first, 0x4008 only the second, 0xC00A both. */
    u8 yuv = (frame->format & 0x8000u) != 0, swap = (frame->format & 0x4000u) != 0;
    u32 k;
    TDP_D(" pixel_bits:%d \n", ivps_bits_per_pixel_luma(frame->format));
    TDP_D("pool_en:%d blk_id:%x frame->fbdc_en:%d\n", frame->blk.blk_valid, frame->blk.blk_id, frame->fbc_en);
    TDP_D("format:%d src x0:%d y0:%d src w:%d h:%d\n", frame->format, frame->src_x0, frame->src_y0, frame->w, frame->h);
    TDP_D(" pixel_bits:%x \n", ivps_bits_per_pixel_luma(frame->format));
    TDP_D(" input->stride:%d \n", frame->stride);
    TDP_D(" fbc_level:%d \n", frame->compress_level);
    tdp_batch_cmdq_write(q, tdp_csc_batch_write_reg, TDP_CSC_DEFAULTS, 0);
    tdp_cmdq_writel(q, TDP_IN_DEC_EN, frame->fbc_en, 0);
    tdp_cmdq_writel(q, TDP_OUT_ENC_EN, frame->fbc_en, 0);
    tdp_cmdq_writel(q, TDP_IN_DEC_LEVEL, frame->fbc_en ? (frame->compress_level << 8) | frame->compress_level : 0u, 0);
    tdp_cmdq_writel(q, TDP_OUT_ENC_LEVEL, frame->fbc_en ? (frame->compress_level << 8) | frame->compress_level : 0u, 0);
    tdp_cmdq_writel(q, TDP_IN_FORMAT, frame->format & 0x1Fu, 0);
    tdp_cmdq_writel(q, TDP_OUT_FORMAT, frame->format & 0x1Fu, 0);
    TDP_D(" input->format:0x%x \n", frame->format);
    TDP_D(" stride:0x%x \n", stride);
    tdp_cmdq_writel(q, TDP_IN_STRIDE, stride, 0);
    tdp_cmdq_writel(q, TDP_IN_STRIDE_C, stride, 0);
    tdp_cmdq_writel(q, TDP_OUT_STRIDE, stride, 0);
    tdp_cmdq_writel(q, TDP_OUT_STRIDE_C, stride, 0);
    tdp_cmdq_writel(q, TDP_IN_CSC_EN, yuv, 0);
    tdp_cmdq_writel(q, TDP_OUT_CSC_EN, yuv, 0);
    tdp_cmdq_writel(q, TDP_OUT_CHROMA_EN, yuv && !ivps_yuv422_format_or_not(frame->format), 0);
    if (swap) {
        tdp_cmdq_writel(q, TDP_IN_RB_SWAP, 1, 0);
        if (yuv) {
            tdp_batch_cmdq_write(q, wr_rgb2yvu_para, 9, 0);
        } else {
            /* The conversion was written as 0 above for a format without bit 15; this later write
               turns it on so that the loaded coefficients take effect. */
            tdp_cmdq_writel(q, TDP_IN_CSC_EN, 1, 0);
            tdp_batch_cmdq_write(q, v0_rgb2bgr_para, 9, 0);
        }
    } else {
        tdp_cmdq_writel(q, TDP_IN_RB_SWAP, 0, 0);
    }
    tdp_cmdq_writel(q, TDP_ROT_EN, 0, 0);
    tdp_cmdq_writel(q, TDP_MIRROR, 0, 0);
    tdp_cmdq_writel(q, TDP_FLIP, 0, 0);
    /* Overlay and masks start off, and each region's own pass then enables what it needs. */
    tdp_cmdq_writel(q, TDP_OVL_EN, 0, 0);
    for (k = 0; k < TDP_HW_MASK_MAX; k++) tdp_cmdq_writel(q, TDP_MASK_SLOT(k), 0, 0);
    tdp_cmdq_writel(q, TDP_IN_EN, 1, 0);
    tdp_cmdq_writel(q, TDP_SCALER_EN, 0, 0);
    tdp_cmdq_writel(q, TDP_SCALE_STEP, 0x04000400u, 0);
    if (frame->format == 8 || frame->format == 0x4008) {
        tdp_cmdq_writel(q, TDP_RGB565_EN, 1, 0);
        tdp_cmdq_writel(q, TDP_RGB565_PARA, 0x20102, 0);
    } else {
        tdp_cmdq_writel(q, TDP_RGB565_EN, 0, 0);
    }
}

/* Points a pass at one region. Source and target get the same addresses and size, which is what
   makes the job in place. */
static void crop_input(tdp_cmdq *q, const ivps_frame *frame, const tdp_region *r, u32 l) {
    s32 bits = ivps_bits_per_pixel_luma(frame->format);
    u64 luma, chroma;
    u32 w = r->w;
    if (bits <= 0) bits = 8;
    TDP_D("region[%d] crop_x0:%d crop_y0:%d crop_w:%d crop_h:%d\n", l, r->x, r->y, r->w, r->h);
    /* For a compressed frame both addresses stay at the start of the data, and the origin
       registers select the region, y in the upper half and x in the lower: x 128, y 64 is
       0x00400080. Decoder and encoder origins must match, or the region would be written back
       elsewhere. */
    if (frame->fbc_en) {
        luma = frame->blk.addr + frame->header_size;
        chroma = frame->blk.addr_c + frame->header_size_c;
        TDP_D("crop_y0:%d, crop_x0:%d\n", r->y, r->x);
        tdp_cmdq_writel(q, TDP_IN_DEC_ORIGIN, (u32)r->y << 16 | r->x, l);
        tdp_cmdq_writel(q, TDP_OUT_ENC_ORIGIN, (u32)r->y << 16 | r->x, l);
        /* Rounds the pass width up to a multiple of 128, so 100 becomes 128; the region record
           itself is not changed. */
        w = (w + 127u) & ~127u;
    } else {
        /* Row offset in pixels. With y 4, stride 1920, 8 bits and x 16, t is 7680, so luma moves
           by 7696 bytes and chroma by 3840 + 16 = 3856. */
        u64 t = (u64)r->y * frame->stride * 8u / (u32)bits;
        luma = frame->blk.addr;
        chroma = frame->blk.addr_c ? frame->blk.addr_c : frame->blk.addr + (u64)frame->stride * frame->h * 8u / (u32)bits;
        luma += (u64)bits * (t + r->x) / 8u;
        chroma += (u64)bits * (t / 2u + r->x) / 8u;
    }
    tdp_cmdq_writel(q, TDP_IN_ADDR_HI, (u32)(luma >> 32), l);
    tdp_cmdq_writel(q, TDP_IN_ADDR_LO, (u32)luma, l);
    tdp_cmdq_writel(q, TDP_IN_ADDR_C_HI, (u32)(chroma >> 32), l);
    tdp_cmdq_writel(q, TDP_IN_ADDR_C_LO, (u32)chroma, l);
    tdp_cmdq_writel(q, TDP_OUT_ADDR_HI, (u32)(luma >> 32), l);
    tdp_cmdq_writel(q, TDP_OUT_ADDR_LO, (u32)luma, l);
    tdp_cmdq_writel(q, TDP_OUT_ADDR_C_HI, (u32)(chroma >> 32), l);
    tdp_cmdq_writel(q, TDP_OUT_ADDR_C_LO, (u32)chroma, l);
    TDP_D("register addr: %llx, addr_c: %llx\n", (unsigned long long)luma, (unsigned long long)chroma);
    tdp_cmdq_writel(q, TDP_OUT_SIZE, (u32)r->h << 16 | w, l);
    tdp_cmdq_writel(q, TDP_IN_SIZE, (u32)r->h << 16 | w, l);
}

/* A mask region: slot 0 from the mask record, its edges logged. */
static void region_mask(tdp_cmdq *q, const tdp_mask *m, u32 l) {
    for (u32 e = 0; e < 4; e++) {
        TDP_D(" num:%d in_quad x_coord offset:%x  val:%x! \n", e, 0x134u + 4u * e, (u32)m->in_quad.x_coord[e]);
        TDP_D(" num:%d in_quad x_step offset:%x  val:%x! \n", e, 0x148u + 4u * e, (u32)m->in_quad.x_step[e]);
        TDP_D(" num:%d out_quad x_coord offset:%x  val:%x! \n", e, 0x15Cu + 4u * e, (u32)m->out_quad.x_coord[e]);
        TDP_D(" num:%d out_quad x_step offset:%x  val:%x! \n", e, 0x170u + 4u * e, (u32)m->out_quad.x_step[e]);
    }
    TDP_D("MSK_PIXEL: 0x%x, %x, %x\n", m->color[0], m->color[1], m->color[2]);
    TDP_D("ALPHA: %x \n", m->alpha);
    /* Slot 0 is used whatever the record's index, since each mask region has a pass to itself. */
    mask_slot(q, 0, m, l);
}

static void region_overlay(tdp_cmdq *q, const ivps_frame *frame, tdp_overlay *ov, const tdp_region *r, u32 l) {
    u8 yuv_ovl = (ov->format & 0x8000u) != 0;
    u8 bgr_frame = !(frame->format & 0x8000u) && (frame->format & 0x4000u);
    /* Turns mask slot 0 off, just as the mask branch of the push loop turns the overlay off, so a
       pass draws one kind only. */
    tdp_cmdq_writel(q, TDP_MASK_SLOT(0), 0, l);
    if (!ov->en) {
        tdp_cmdq_writel(q, TDP_OVL_EN, 0, l);
        return;
    }
    /* Stores the same second-plane address that overlay_regs works out for the registers, so the
       record agrees with them. */
    ov->addr_c = ov->addr + (u64)ov->width * ov->height;
    /* With a zero address the layer is off and the rest is skipped, but the pass is still queued
       and copies the region onto itself. */
    if (!overlay_regs(q, ov, l)) return;
    tdp_cmdq_writel(q, TDP_OVL_FORMAT, ov->format & 0x1Fu, l);
    /* The origin is relative to the region, not the frame: dst_x0 200 in a region widened to start
       at 128 gives 72. The y half is 0 because the region starts at the overlay's own dst_y0. */
    tdp_cmdq_writel(q, TDP_OVL_ORIGIN, (u32)(ov->dst_x0 - r->x), l);
    tdp_cmdq_writel(q, TDP_OVL_SIZE, (u32)ov->width | (u32)ov->height << 16, l);
    if (yuv_ovl) {
        tdp_cmdq_writel(q, TDP_OVL_RB, (ov->format >> 14) & 1u, l);
        tdp_cmdq_writel(q, TDP_OVL_CSC_EN, 1, l);
        /* The extra coefficients are needed only when an overlay with bit 15 set is drawn on a
           frame with bit 14 but not bit 15, such as 0x4008. */
        if (bgr_frame) tdp_batch_cmdq_write(q, g0_yuv2bgr_para, 9, l);
    } else {
        /* Without bit 15 the sense is reversed: format 5 writes 1 and 0x4005 writes 0, whereas the
           branch above copies bit 14 directly. */
        tdp_cmdq_writel(q, TDP_OVL_RB, 1u - ((ov->format >> 14) & 1u), l);
        tdp_cmdq_writel(q, TDP_OVL_CSC_EN, 0, l);
    }
}

/* Pass end of an in-place region (the layer jobs' pass end). */
static s32 region_pass_end(tdp_core *core, u32 l, u32 n, s32 *rc) {
    tdp_cmdq *q = &core->cmdq;
    u8 last = l + 1u == n;
    /* Pass 0 is not stored, matching the push loop, which opens a new pass only from l = 1 on. */
    if (q->cpucmd_mode) {
        if (l > 0) tdp_cmdq_cpu_pass_store(q, l);
        return 0;
    }
    TDP_D(" enter  cmd_cnt:%d  cmd_cnt_max:%d\n", l, n - 1u);
    tdp_cmdq_writel(q, TDP_INT_CLR, 15, l);
    tdp_cmdq_writel(q, TDP_INT_CLR, 3, l);
    tdp_cmdq_writel(q, TDP_INT_MASK, last ? 2u : 3u, l);
    tdp_cmdq_writel(q, TDP_PASS_CTRL, last ? TDP_PASS_LAST : TDP_PASS_CHAINED, l);
    tdp_cmdq_writel(q, TDP_START, 1, l);
    /* Serving a pending request ends programming here with *rc still 0; without an overflow, the
       push then returns the full region count. */
    if (!last && core->cmd_req) {
        tdp_cpucmd_execute_cdma(core);
        core->cmd_req = 0;
        return 1;
    }
    *rc = tdpdev_cdma_mode3_config(core, l, last, TDP_JOB_INPLACE);
    return *rc != 0;
}

/* Programs a pass per region and returns the number of regions, or 0 when nothing was started or
   the programming failed. It appends to the queue, so the caller resets the queue first. The
   overlay records in attr may come back clipped. */
s32 tdpdev_inplace_cmdqueue_push(tdp_core *core, ivps_frame *frame, tdp_chn_attr *attr) {
    static tdp_region rgn[TDP_PASS_MAX]; /* under the device lock */
    tdp_cmdq *q = &core->cmdq;
    s32 n = region_prepare(frame, attr, rgn), rc = 0;
    u32 l;
    /* No regions (0) and a refused job (-1) end alike: TDP_INT_CLR is written and the result is 0. */
    if (n <= 0) {
        tdp_cmdq_writel(q, TDP_INT_CLR, 1, 0);
        return 0;
    }
    /* Must come before the loop, whose passes override parts of this common state. */
    cmdq_prepare(q, frame);
    for (l = 0; l < (u32)n; l++) {
        if (q->cpucmd_mode && l > 0) tdp_cmdq_cpu_pass_begin(q);
        crop_input(q, frame, &rgn[l], l);
        if (rgn[l].idx & 0x80u) {
            tdp_cmdq_writel(q, TDP_OVL_EN, 0, l);
            region_mask(q, &attr->mask[rgn[l].idx & 0x7Fu], l);
        } else {
            region_overlay(q, frame, &attr->overlay[rgn[l].idx], &rgn[l], l);
        }
        TDP_D(" success \n");
        if (region_pass_end(core, l, (u32)n, &rc)) break;
    }
    /* Tested before the start, so an overflowed queue is not launched in cpucmd mode. */
    if (rc || q->overflow) return 0;
    if (q->cpucmd_mode) tdpdev_hw_start(q, 0);
    return n;
}

/* The reference is taken on the copy in cur_out[0] before any region is examined, so it is held
   even when the job turns out empty. A result of 0 from the push becomes TDP_NOTHING_TO_DO, and
   any count of regions becomes 0. */
s32 piston_start_inplace(tdp_core *core, ivps_frame *frame) {
    s32 n;
    core->cur_out[0] = *frame;
    zv_ivps_block_incref(&core->cur_out[0].blk, &core->blk_taken);
    tdp_cmdq_reset(&core->cmdq);
    n = tdpdev_inplace_cmdqueue_push(core, frame, core->attr);
    if (n == 0) return TDP_NOTHING_TO_DO;
    TDP_D("region_num:%d \n", n);
    return 0;
}
