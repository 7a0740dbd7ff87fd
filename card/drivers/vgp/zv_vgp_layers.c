/* zv_vgp: layer 0 (blending by alpha, colour key or alpha plane), overlay layers 1..4 and the
 * sixteen masks of a pass, whole or clipped to a width slice. */
#include "zv_pool_kapi.h"
#include "zv_vgp_drv.h"


/* Turns the layers and masks of an attribute into register writes queued with vgp_cmd.
   Whole-picture passes use vgpdev_blending_attr, vgpdev_overlay_attr and vgpdev_mask_attr; passes
   cut into width slices use the two slice functions, which clip to one slice and make x positions
   relative to it. Both ways end in the same entries functions, which write what they are given
   without clipping, so their callers must clip first. Layer 0 is placed in input coordinates,
   overlays and masks in output coordinates. */
#define RED(c) (((c) >> 16) & 0xFFu)
/* Colours are packed with red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7: 0x112233
   gives 0x11, 0x22 and 0x33. */
#define GREEN(c) (((c) >> 8) & 0xFFu)
#define BLUE(c) ((c)&0xFFu)

u64 vgp_layer_addr(const vgp_layer_cfg *l) {
    /* An explicit address wins over the block id. A result of 0 means the layer cannot be read,
       and callers then leave it out. */
    if (l->addr) return l->addr;
    if (l->blk_id) return zv_pool_handle2physaddr(l->blk_id);
    VGP_E("addr is null\n");
    return 0;
}

/* Position, size and plane addresses come as arguments, already clipped; `l` supplies just format,
   alpha, alpha plane and colour key. */
void vgp_layer0_entries(vgp_cmdq *q, const vgp_layer_cfg *l, u64 luma, u64 chroma, u32 stride, u32 w, u32 h,
                        u32 x0, u32 y0) {
    vgp_cmd(q, VGP_W_ENG, 0x06C, (u32)(l->format & 0xFFu) << 8 | (u32)(l->en ? 1u : 0u) << 14);
    /* Bit 15 of the format marks YUV, which needs the conversion table; bit 14 marks swapped
       chroma and selects 3 instead of 1. Other formats write 0 explicitly, so a conversion from an
       earlier setting does not stay on. */
    if (l->format & 0x8000u) {
        VGP_D("Yuv2rgb enable.\n");
        vgp_cmd(q, VGP_W_ENG, 0x094, (l->format & 0x4000u) ? 3u : 1u);
        zv_vgp_batch(q, zv_vgp_yuv2rgb_g0_para, 15);
    } else {
        VGP_D("Yuv2rgb disable.\n");
        vgp_cmd(q, VGP_W_ENG, 0x094, 0);
    }
    vgp_cmd(q, VGP_W_ENG, 0x07C, 0);
    vgp_cmd(q, VGP_W_ENG, 0x08C, 0);
    /* The upper address bits share a word with the stride, so the stride must fit 16 bits. Address
       0x123456780 with stride 1920 gives 0x07800001 here and 0x23456780 in the next word. */
    vgp_cmd(q, VGP_W_ENG, 0x070, (u32)(luma >> 32) | stride << 16);
    vgp_cmd(q, VGP_W_ENG, 0x074, (u32)luma);
    vgp_cmd(q, VGP_W_ENG, 0x080, (u32)(chroma >> 32) | stride << 16);
    vgp_cmd(q, VGP_W_ENG, 0x084, (u32)chroma);
    vgp_cmd(q, VGP_W_ENG, 0x090, h << 16 | w);
    vgp_cmd(q, VGP_W_ENG, 0x104, y0);
    vgp_cmd(q, VGP_W_ENG, 0x108, x0);
    vgp_cmd(q, VGP_W_ENG, 0x114, l->alpha);
    /* Alpha plane and colour key exclude each other: this branch writes 0 to the key enable at
       0x0E4 and returns, the other writes 0 to 0x0D4. With an alpha plane the key settings of the
       layer are thus ignored. */
    if (l->sp_alpha_en) {
        vgp_cmd(q, VGP_W_ENG, 0x10C, 0);
        vgp_cmd(q, VGP_W_ENG, 0x0E4, 0);
        vgp_cmd(q, VGP_W_ENG, 0x110, l->sp_alpha_reverse ? 2u : 1u);
        vgp_cmd(q, VGP_W_ENG, 0x0D4, 0x20);
        vgp_cmd(q, VGP_W_ENG, 0x0D8, stride << 16 | (u32)(l->sp_alpha_addr >> 32));
        vgp_cmd(q, VGP_W_ENG, 0x0DC, (u32)l->sp_alpha_addr);
        /* The plane is read over the same clipped size as the layer, so its start address must
           have been moved by the same cut. */
        vgp_cmd(q, VGP_W_ENG, 0x0E0, h << 16 | w);
        return;
    }
    vgp_cmd(q, VGP_W_ENG, 0x10C, 1);
    vgp_cmd(q, VGP_W_ENG, 0x110, 0);
    vgp_cmd(q, VGP_W_ENG, 0x0D4, 0);
    vgp_cmd(q, VGP_W_ENG, 0x0E4, l->colorkey_en);
    /* The register has the opposite sense of the flag: an inverted key writes 0. */
    vgp_cmd(q, VGP_W_ENG, 0x100, l->colorkey_inv ? 0u : 1u);
    VGP_D("colorkey.en: %d, inv: %d.\n", l->colorkey_en, l->colorkey_inv);
    VGP_D("color_key_low_r: %d, color_key_low_g: %d, color_key_low_b: %d.\n", RED(l->colorkey_low),
          GREEN(l->colorkey_low), BLUE(l->colorkey_low));
    VGP_D("color_key_high_r: %d, color_key_high_g: %d, color_key_high_b: %d.\n", RED(l->colorkey_high),
          GREEN(l->colorkey_high), BLUE(l->colorkey_high));
    /* Scales 8-bit key components to 10 bits: 0xFF becomes 0x3FC. */
    vgp_cmd(q, VGP_W_ENG, 0x0E8, RED(l->colorkey_low) << 2);
    vgp_cmd(q, VGP_W_ENG, 0x0EC, GREEN(l->colorkey_low) << 2);
    vgp_cmd(q, VGP_W_ENG, 0x0F0, BLUE(l->colorkey_low) << 2);
    vgp_cmd(q, VGP_W_ENG, 0x0F4, RED(l->colorkey_high) << 2);
    vgp_cmd(q, VGP_W_ENG, 0x0F8, GREEN(l->colorkey_high) << 2);
    vgp_cmd(q, VGP_W_ENG, 0x0FC, BLUE(l->colorkey_high) << 2);
}

/* Layer 0's addresses: 0 when the layer cannot be read. */
static s32 layer0_planes(const vgp_layer_cfg *l, u64 *luma, u64 *chroma, u32 *stride) {
    /* A layer without a picture to read counts as success with zero addresses. The result is 1 for
       success, the reverse of the check functions. */
    if (l->addr_none) {
        *luma = *chroma = 0;
        *stride = 0;
        return 1;
    }
    *stride = l->stride;
    *luma = vgp_layer_addr(l);
    if (!*luma) return 0;
    *chroma = l->addr_c ? l->addr_c : *luma + (u64)l->stride * l->height;
    VGP_D("Addr: %llx, addr_c: %llx, stride: %d\n", (unsigned long long)*luma, (unsigned long long)*chroma, *stride);
    return 1;
}

void vgpdev_blending_attr(vgp_cmdq *q, const vgp_wq_attr *a, const ivps_frame *f) {
    const vgp_layer_cfg *l = &a->layer[0];
    /* Adds no command for a disabled layer, whereas the slice version writes 0 to 0x06C. */
    if (!l->en) {
        VGP_D("G0 disable\n");
        return;
    }
    VGP_D("Blending en:%d dst_x0:%d dst_y0:%d\n", l->en, l->dst_x0, l->dst_y0);
    VGP_D("Blending width:%d height:%d stride:%d\n", l->width, l->height, l->stride);
    VGP_D("Blending format:%d alpha:%d addr:%llx\n", l->format, l->alpha, (unsigned long long)l->addr);
    VGP_D("Blending SpAlpha enable:%d reverse:%d addr:0x%llx\n", l->sp_alpha_en, l->sp_alpha_reverse,
          (unsigned long long)l->sp_alpha_addr);
    VGP_D("Blending input_format: %d, input_format_uv_inv: %d.\n", l->format & 0xFF, (l->format >> 14) & 1);
    u64 luma, chroma;
    u32 stride;
    if (!layer0_planes(l, &luma, &chroma, &stride)) return;
    /* A crop is honoured only on an uncompressed input; otherwise the layer is placed within the
       full frame. */
    u8 crop = f->crop_en && !f->fbc_en;
    u32 rw = crop ? f->src_w : f->w, rh = crop ? f->src_h : f->h;
    /* Rejecting an origin outside the region here keeps the unsigned differences below from
       wrapping. */
    if (l->dst_x0 >= rw || l->dst_y0 >= rh) {
        if (crop) {
            VGP_E("Blending dst_x0: %d must < input crop width: %d.\n", l->dst_x0, rw);
            VGP_E("Blending dst_y0: %d must < input crop height: %d.\n", l->dst_y0, rh);
        } else {
            VGP_E("Blending dst_x0: %d must < input width: %d.\n", l->dst_x0, rw);
            VGP_E("Blending dst_y0: %d must < input height: %d.\n", l->dst_y0, rh);
        }
        return;
    }
    u32 w = l->width, h = l->height;
    /* Clips at the right edge: a layer 300 wide at 1800 in a 1920 wide input keeps 120 columns. */
    if (w > rw - l->dst_x0) {
        w = rw - l->dst_x0;
        if (crop) VGP_D("Blending width changes to %d in crop mode.\n", w);
        else VGP_D("Blending width changes to %d.\n", w);
    }
    if (h > rh - l->dst_y0) {
        h = rh - l->dst_y0;
        if (crop) VGP_D("Blending height changes to %d in crop mode.\n", h);
        else VGP_D("Blending height changes to %d.\n", h);
    }
    vgp_layer0_entries(q, l, luma, chroma, stride, w, h, l->dst_x0, l->dst_y0);
}

void vgp_overlay_entries(vgp_cmdq *q, u32 k, const vgp_layer_cfg *l, u64 addr, u32 w, u32 h, u32 x, u32 y) {
    /* `k` counts from 0 for overlay 1, and each overlay has its own stretch in several register
       banks: k = 1 gives G 0x8D0, F 0x938 and H 0x99C. */
    u32 G = 0x8C0u + 16u * k, F = 0x920u + 24u * k, H = 0x990u + 12u * k;
    u32 sb = ((u32)ivps_bits_per_pixel_luma(l->format) * l->stride + 7u) / 8u;
    /* The control word of an active overlay; overlay_in_window writes 0 to the same register to
       switch it off. */
    vgp_cmd(q, VGP_W_ENG, G,
            0x1000u | (u32)l->format << 4 | (u32)(l->colorkey_inv ? 0u : 1u) << 9 | (u32)(l->colorkey_en ? 1u : 0u) << 10 |
                (u32)(l->osd_color_inv_en ? 1u : 0u) << 11);
    vgp_cmd(q, VGP_W_ENG, G + 12u, h << 16 | w);
    vgp_cmd(q, VGP_W_ENG, 0x900u + 8u * k, y);
    vgp_cmd(q, VGP_W_ENG, 0x904u + 8u * k, x);
    vgp_cmd(q, VGP_W_ENG, 0x980u + 4u * k, l->alpha);
    vgp_cmd(q, VGP_W_ENG, G + 4u, (u32)(addr >> 32) | sb << 16);
    vgp_cmd(q, VGP_W_ENG, G + 8u, (u32)addr);
    /* Packs threshold, colour and inverse colour of one component into three 10-bit fields, each
       value scaled from 8 bits: 0x80 appears as 0x200 in its field. */
    vgp_cmd(q, VGP_W_ENG, H, RED(l->osd_color_thr) << 2 | RED(l->osd_color) << 12 | RED(l->osd_color_inv) << 22);
    vgp_cmd(q, VGP_W_ENG, H + 4u, GREEN(l->osd_color_thr) << 2 | GREEN(l->osd_color) << 12 | GREEN(l->osd_color_inv) << 22);
    vgp_cmd(q, VGP_W_ENG, H + 8u, BLUE(l->osd_color_thr) << 2 | BLUE(l->osd_color) << 12 | BLUE(l->osd_color_inv) << 22);
    VGP_D("colorkey:%d inv:%d high:0x%x low:0x%x\n", l->colorkey_en, l->colorkey_inv, l->colorkey_high, l->colorkey_low);
    vgp_cmd(q, VGP_W_ENG, F, RED(l->colorkey_low) << 2);
    vgp_cmd(q, VGP_W_ENG, F + 4u, GREEN(l->colorkey_low) << 2);
    vgp_cmd(q, VGP_W_ENG, F + 8u, BLUE(l->colorkey_low) << 2);
    vgp_cmd(q, VGP_W_ENG, F + 12u, RED(l->colorkey_high) << 2);
    vgp_cmd(q, VGP_W_ENG, F + 16u, GREEN(l->colorkey_high) << 2);
    vgp_cmd(q, VGP_W_ENG, F + 20u, BLUE(l->colorkey_high) << 2);
}

/* Overlay k+1 placed at tile-relative x over a tile [X, X + T) of the output. */
static void overlay_in_window(vgp_cmdq *q, const vgp_wq_attr *a, u32 k, u32 X, u32 T) {
    const vgp_layer_cfg *l = &a->layer[k + 1u];
    u32 G = 0x8C0u + 16u * k;
    u32 ow = a->out[0].width, oh = a->out[0].height;
    if (!l->en) {
        vgp_cmd(q, VGP_W_ENG, G, 0);
        return;
    }
    /* Signed on purpose: an overlay that begins left of the window gets a negative x, which is cut
       below. */
    s32 x = (s32)l->dst_x0 - (s32)X;
    /* No column falls in [X, X + T), so the overlay is switched off for this window; otherwise the
       settings of the previous window would remain. */
    if (x >= (s32)T || x + (s32)l->width <= 0) {
        vgp_cmd(q, VGP_W_ENG, G, 0);
        return;
    }
    VGP_D("overlay[%d].en:%d\n", k + 1, l->en);
    u64 addr = vgp_layer_addr(l);
    if (!addr) return;
    VGP_D("overlay[%d].format:%d, stride: %d, width: %d, height: %d\n", k + 1, l->format,
          ((u32)ivps_bits_per_pixel_luma(l->format) * l->stride + 7u) / 8u, l->width, l->height);
    VGP_D("overlay[%d].src_x0:%d, src_y0: %d, alpha: %d, dst_x0: %d, dst_y0: %d\n", k + 1, l->src_x0, l->src_y0,
          l->alpha, l->dst_x0, l->dst_y0);
    VGP_D("overlay[%d].blk_id:%x addr:%llx\n", k + 1, l->blk_id, (unsigned long long)addr);
    u32 w = l->width, h = l->height;
    if (x < 0) {
        /* a layer of less than a byte a pixel starts at a whole byte: the columns of a byte cut
         * by the window's edge are left out (drawn from the next byte, not shifted) */
        u32 bpp = (u32)ivps_bits_per_pixel_luma(l->format), cut = (u32)(-x), lead = 0;
        /* With 1 bit a pixel and x = -13, cut is 13 and 13 % 8 = 5, so lead is 3: 16 columns are
           dropped, the address moves 2 bytes and drawing starts at x = 3. At 8 bits or more lead
           stays 0. */
        if (bpp && bpp < 8u && (cut * bpp) % 8u) {
            lead = (8u - (cut * bpp) % 8u) / bpp;
            VGP_D("overlay[%d] cut inside a byte: %d columns left out\n", k + 1, lead);
        }
        /* Nothing is left once the cut and the partial byte are gone, and the subtraction below
           would wrap. */
        if (cut + lead >= w) {
            vgp_cmd(q, VGP_W_ENG, G, 0);
            return;
        }
        addr += (u64)bpp * (cut + lead) / 8u;
        w -= cut + lead;
        x = (s32)lead;
    }
    /* x is no longer negative here, so the cast is sound; the part past the window's right edge is
       left to the next window. */
    if (w > T - (u32)x) {
        w = T - (u32)x;
        VGP_D("overlay[%d].w changes to %d.\n", k + 1, w);
    }
    if (X == 0 && T == ow && l->dst_x0 >= ow) {
        VGP_E("overlay[%d] dst_x0: %d must < w: %d.\n", k + 1, l->dst_x0, ow);
        return;
    }
    if (l->dst_y0 >= oh) {
        VGP_E("overlay[%d] dst_y0: %d must < h: %d.\n", k + 1, l->dst_y0, oh);
        return;
    }
    /* dst_y0 is known to be below oh at this point, so the difference cannot wrap. */
    if (h > oh - l->dst_y0) {
        h = oh - l->dst_y0;
        VGP_D("overlay[%d].h changes to %d.\n", k + 1, h);
    }
    /* Only x is relative to the window; y stays as configured because windows divide the width
       alone. */
    vgp_overlay_entries(q, k, l, addr, w, h, (u32)x, l->dst_y0);
}

void vgpdev_overlay_attr(vgp_cmdq *q, const vgp_wq_attr *a) {
    for (u32 k = 0; k < 4; k++) {
        const vgp_layer_cfg *l = &a->layer[k + 1u];
        u32 ow = a->out[0].width, oh = a->out[0].height;
        /* An origin outside the output is logged and skipped, with no command written for that
           overlay. Both messages appear even if just one coordinate is out. */
        if (l->en && (l->dst_x0 >= ow || l->dst_y0 >= oh)) {
            VGP_E("overlay[%d] dst_x0: %d must < w: %d.\n", k + 1, l->dst_x0, ow);
            VGP_E("overlay[%d] dst_y0: %d must < h: %d.\n", k + 1, l->dst_y0, oh);
            continue;
        }
        /* The full picture is treated as one window that starts at 0 and spans the output width. */
        overlay_in_window(q, a, k, 0, ow);
    }
}

void vgp_mask_entries(vgp_cmdq *q, u32 m, const vgp_mask_cfg *k, s32 dx) {
    /* `dx` is the slice start in pixels, 0 for a whole pass. Mask m has its own stretch in each of
       the four register banks. */
    u32 J = 0x440u + 64u * m, C = 0x340u + 4u * m, P = 0x380u + 12u * m, K = 0x840u + 8u * m;
    if (k->mode == VGP_MASK_MOSAIC) {
        vgp_cmd(q, VGP_W_ENG, C, 3);
        vgp_cmd(q, VGP_W_ENG, J, (u32)k->in_quad.x_coord[0] << 4);
        /* Mosaic edges are whole pixels, turned into sixteenths by the shift after dx is taken
           off: 100 with dx 64 gives 36 << 4 = 576. Entries 1 and 3 are the left and right edges;
           the others are no x positions and are not moved. */
        vgp_cmd(q, VGP_W_ENG, J + 16u, (u32)(k->in_quad.x_coord[1] - dx) << 4);
        vgp_cmd(q, VGP_W_ENG, J + 32u, (u32)k->in_quad.x_coord[2] << 4);
        vgp_cmd(q, VGP_W_ENG, J + 48u, (u32)(k->in_quad.x_coord[3] - dx) << 4);
        vgp_cmd(q, VGP_W_ENG, J + 8u, (u32)k->out_quad.x_coord[0] << 4);
        vgp_cmd(q, VGP_W_ENG, J + 24u, (u32)k->out_quad.x_coord[1] << 4);
        return;
    }
    vgp_cmd(q, VGP_W_ENG, C, (u32)k->alpha << 8 | (u32)k->in_quad.direct << 2 | (u32)k->out_quad.direct << 4 | 1u);
    vgp_cmd(q, VGP_W_ENG, P, (u32)k->color[0] << 2);
    vgp_cmd(q, VGP_W_ENG, P + 4u, (u32)k->color[1] << 2);
    vgp_cmd(q, VGP_W_ENG, P + 8u, (u32)k->color[2] << 2);
    /* Cover corners are already in sixteenths of a pixel, so dx is scaled instead: 1600 with dx 64
       gives 1600 - 1024 = 576. */
    for (u32 e = 0; e < 4; e++) vgp_cmd(q, VGP_W_ENG, J + 16u * e, (u32)(k->in_quad.x_coord[e] - 16 * dx));
    /* Rows and the per-row x steps stay the same in each slice, since slices split only the width. */
    vgp_cmd(q, VGP_W_ENG, K, (u32)k->in_quad.y_start << 16 | k->in_quad.y_end);
    for (u32 e = 0; e < 4; e++) vgp_cmd(q, VGP_W_ENG, J + 16u * e + 4u, (u32)k->in_quad.x_step[e]);
    for (u32 e = 0; e < 4; e++) vgp_cmd(q, VGP_W_ENG, J + 16u * e + 8u, (u32)(k->out_quad.x_coord[e] - 16 * dx));
    vgp_cmd(q, VGP_W_ENG, K + 4u, (u32)k->out_quad.y_start << 16 | k->out_quad.y_end);
    for (u32 e = 0; e < 4; e++) vgp_cmd(q, VGP_W_ENG, J + 16u * e + 12u, (u32)k->out_quad.x_step[e]);
}

void vgpdev_mask_attr(vgp_cmdq *q, const vgp_wq_attr *a) {
    for (u32 m = 0; m < 16; m++) {
        const vgp_mask_cfg *k = &a->mask[m];
        if (!k->en) {
            /* Writes 0 for an unused mask so that a setting from an earlier pass does not stay
               active. */
            vgp_cmd(q, VGP_W_ENG, 0x340u + 4u * m, 0);
            continue;
        }
        VGP_D("mask[%d].en:%d\n", m, k->en);
        if (k->mode > VGP_MASK_MOSAIC) {
            VGP_E("mask[%d] en: %d, mode:%d\n", m, k->en, k->mode);
            continue;
        }
        vgp_mask_entries(q, m, k, 0);
    }
}

/* The x extent of a cover polygon in pixels (both quads). */
static void cover_extent(const vgp_mask_cfg *k, s32 *lo, s32 *hi) {
    /* Takes the smallest and largest x over all eight corners, then goes from sixteenths to
       pixels, rounding outwards for values from 0 up: 100 gives 6 as the low end and 7 as the high
       end. */
    s32 a = k->out_quad.x_coord[0], b = a;
    for (u32 e = 0; e < 4; e++) {
        s32 v[2] = {k->in_quad.x_coord[e], k->out_quad.x_coord[e]};
        for (u32 j = 0; j < 2; j++) {
            if (v[j] < a) a = v[j];
            if (v[j] > b) b = v[j];
        }
    }
    *lo = a / 16, *hi = (b + 15) / 16;
}

void vgpdev_mask_slice_attr(vgp_cmdq *q, const vgp_wq_attr *a, u32 s, u32 W) {
    /* Slice `s` covers the output columns [X, X + W). */
    s32 X = (s32)(s * W);
    VGP_D("width_start: %d, width_end: %d.\n", X, X + (s32)W);
    for (u32 m = 0; m < 16; m++) {
        const vgp_mask_cfg *k = &a->mask[m];
        u32 C = 0x340u + 4u * m;
        if (!k->en) {
            vgp_cmd(q, VGP_W_ENG, C, 0);
            continue;
        }
        if (k->mode == VGP_MASK_MOSAIC) {
            s32 L = k->in_quad.x_coord[1] - X, R = k->in_quad.x_coord[3] - X;
            if (L < (s32)W && R > 0) {
                /* Works on a copy, because the following slices need the unclipped edges from the
                   attribute. */
                vgp_mask_cfg c = *k;
                /* X is added back because vgp_mask_entries subtracts it. For a mosaic from 1800 to
                   2000 in slice 1 of width 1920, L = -120 and R = 80; the edges become 1920 and
                   2000, and 0 and 80 << 4 = 1280 are written. */
                c.in_quad.x_coord[1] = (L < 0 ? 0 : L) + X;
                c.in_quad.x_coord[3] = (R > (s32)W ? (s32)W : R) + X;
                VGP_D("mask[%d] slice_cnt: %d open, mosaic_x_coord_left: %d, mosaic_x_coord_right: %d\n", m, s,
                      c.in_quad.x_coord[1] - X, c.in_quad.x_coord[3] - X);
                vgp_mask_entries(q, m, &c, X);
            } else {
                VGP_D("mask[%d] slice_cnt: %d close.\n", m, s);
                vgp_cmd(q, VGP_W_ENG, C, 0);
            }
        } else if (k->mode == VGP_MASK_COVER) {
            s32 lo, hi;
            cover_extent(k, &lo, &hi);
            /* A polygon is not cut at the slice edge, only moved or switched off as a whole, so
               its corners may lie outside the slice or be negative. */
            if (hi <= X || lo >= X + (s32)W) vgp_cmd(q, VGP_W_ENG, C, 0);
            else vgp_mask_entries(q, m, k, X);
        } else {
            VGP_E("mask[%d] en: %d, mode:%d\n", m, k->en, k->mode);
        }
    }
}

void vgpdev_overlay_slice_attr(vgp_cmdq *q, const vgp_wq_attr *a, const ivps_frame *f, u32 W, u32 s) {
    /* layer 0 in input coordinates: the slice's input columns */
    const vgp_layer_cfg *l = &a->layer[0];
    /* A slice count of 0 is taken as one slice, which also avoids a division by zero. */
    u32 n = g_vgp.slice_cnt ? g_vgp.slice_cnt : 1u;
    u8 crop = f->crop_en && !f->fbc_en;
    u32 rw = crop ? f->src_w : f->w, rh = crop ? f->src_h : f->h;
    /* Layer 0 is cut by input columns and not by W, which counts output columns: a 3840 wide input
       in 2 slices gives 1920 each, so a layer at 2000 starts at x = 80 in slice 1. */
    u32 Win = rw / n;
    s32 x = (s32)l->dst_x0 - (s32)(s * Win);
    u64 luma, chroma;
    u32 stride;
    if (!l->en) {
        VGP_D("G0 disable\n");
        vgp_cmd(q, VGP_W_ENG, 0x06C, 0);
    } else if (x >= (s32)Win || x + (s32)l->width <= 0 || l->dst_y0 >= rh) {
        /* A layer outside this slice is switched off explicitly, since it may have been on in the
           slice before. */
        vgp_cmd(q, VGP_W_ENG, 0x06C, 0);
    } else if (layer0_planes(l, &luma, &chroma, &stride)) {
        u32 w = l->width, h = l->height;
        /* The alpha plane address moves with each slice's cut, so a copy is changed and the
           attribute keeps the original. */
        vgp_layer_cfg c = *l;
        if (x < 0) {
            /* A layer 300 wide at 1800 has x = -120 in slice 1 of 1920 columns: 120 columns are
               skipped and 180 remain. That is 120 bytes at 8 bits a pixel or 480 at 32, but 120 in
               the alpha plane, which has one byte a pixel. */
            u32 cut = (u32)(-x);
            u32 bpp = (u32)ivps_bits_per_pixel_luma(l->format);
            luma += (u64)cut * bpp / 8u;
            chroma += (u64)cut * bpp / 8u;
            if (c.sp_alpha_en) c.sp_alpha_addr += cut;
            w -= cut;
            x = 0;
        }
        /* Comes after x was brought to 0 or above, as the unsigned difference needs it; columns
           past the slice belong to the next one. */
        if (w > Win - (u32)x) w = Win - (u32)x;
        if (h > rh - l->dst_y0) h = rh - l->dst_y0;
        vgp_layer0_entries(q, &c, luma, chroma, stride, w, h, (u32)x, l->dst_y0);
    }
    /* Overlays are placed in output coordinates, so their window uses W and not the input slice
       width. */
    for (u32 k = 0; k < 4; k++) overlay_in_window(q, a, k, s * W, W);
}
