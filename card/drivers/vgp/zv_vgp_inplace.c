/* zv_vgp: in-place jobs (overlays and masks drawn into the input picture, one list per region)
 * and compressed frames wider than one pass (up to three tiles). */
#include "zv_vgp_drv.h"

/* ---- in-place ---- */
#define VGP_REGION_MAX (VGP_LAYER_MAX + VGP_MASK_MAX)

/* One rectangle of the input picture that is drawn in place, and so one command list. The sign of
   idx tells the two kinds apart: layers count up from 0 and masks from -128, so mask 2 is stored
   as -126 and found again by adding 128. */
typedef struct {
    s16 idx; /* layer record, or mask record - 128 */
    /* In input pixels, already clipped to the picture. For a layer on a compressed picture x0 is
       rounded down to a multiple of 128, so it can lie left of the layer itself. */
    u16 x0, y0, w, h;
} vgp_region;

/* One table for the whole driver, with room for all layers and masks at once, so filling it needs
   no bounds check. Each job refills it from entry 0 and reads it back while building its lists,
   which holds only under the device lock. */
static vgp_region s_regions[VGP_REGION_MAX];

/* The regions of the work queue's layers and masks; -1 when one is refused (nothing drawn). */
static s32 vgpdev_inplace_region_prepare(const ivps_frame *f, vgp_wq_attr *a) {
    s32 n = 0;
    u32 pw = f->w, ph = f->h;
    for (u32 j = 0; j < VGP_LAYER_MAX; j++) {
        vgp_layer_cfg *l = &a->layer[j];
        /* A layer that starts outside the picture is passed over quietly, while a mask without a
           pixel inside refuses the whole job. This test also keeps the unsigned subtractions from
           pw and ph below from wrapping. */
        if (!l->en || l->dst_x0 >= pw || l->dst_y0 >= ph) continue;
        /* Eight 10-bit pixels fill exactly ten bytes, so a start that is a multiple of 8 gives a
           whole byte address. A dst_x0 of 8 with a width of 24 passes; a dst_x0 of 12 refuses the
           job, including regions already gathered. */
        if (ivps_bits_per_pixel_luma(f->format) == 10 && ((l->dst_x0 & 7u) || (l->width & 7u))) {
            VGP_E("if v0 format:0x%x 10bit, overlay[%d] dst_x0:%d and pic_width:%d should 8 align!\n", f->format, j,
                  l->dst_x0, l->width);
            return -1;
        }
        vgp_region *r = &s_regions[n];
        r->idx = (s16)j;
        r->x0 = f->fbc_en ? (u16)(l->dst_x0 & ~127u) : l->dst_x0;
        r->y0 = l->dst_y0;
        /* Compressed pictures are handled in 128-pixel steps, so the region is widened on both
           sides. A layer at 200 with width 100 gets x0 = 128 and w = (100 + 200 - 128 + 127) &
           ~127 = 256, which covers 128 to 383. */
        u32 w = f->fbc_en ? (l->width + l->dst_x0 - r->x0 + 127u) & ~127u : l->width;
        /* Rounding up can pass the right edge, so the region is cut there and its width may then
           not be a multiple of 128. */
        if (w > pw - r->x0) w = pw - r->x0;
        u32 h = l->height > ph - r->y0 ? ph - r->y0 : l->height;
        r->w = (u16)w, r->h = (u16)h;
        /* The region holds the widened size, the layer record the visible one. The push step takes
           the overlay's own size from the record, so the clip has to be written back here. */
        if (l->width > pw - l->dst_x0) l->width = (u16)(pw - l->dst_x0);
        if (l->height > ph - l->dst_y0) l->height = (u16)(ph - l->dst_y0);
        VGP_D("overlay[%d] dst_x0: %d, dst_y0: %d, w: %d, h: %d\n", j, l->dst_x0, l->dst_y0, l->width, l->height);
        n++;
        VGP_D("overlay rgn_idx: %d\n", n);
    }
    /* Masks are entered behind the layers, so their lists also come later in the job. */
    for (u32 k = 0; k < VGP_MASK_MAX; k++) {
        const vgp_mask_cfg *m = &a->mask[k];
        if (!m->en) continue;
        u32 x0 = m->crop.x0, y0 = m->crop.y0;
        /* x0 is compared with pw before the subtraction, which would wrap for a mask right of the
           picture. With pw 1920 and x0 1900, a crop of 64 is cut to 20; at x0 1920 the width
           becomes 0 and the job is refused. */
        u32 w = x0 < pw ? (m->crop.w > pw - x0 ? pw - x0 : m->crop.w) : 0;
        u32 h = y0 < ph ? (m->crop.h > ph - y0 ? ph - y0 : m->crop.h) : 0;
        if (!w || !h) {
            VGP_E("MASK[%d]: src_crop_w: %d  or src_crop_h: %d is illegal param\n", k, w, h);
            return -1;
        }
        vgp_region *r = &s_regions[n];
        r->idx = (s16)((s32)k - 128);
        r->x0 = (u16)x0, r->y0 = (u16)y0, r->w = (u16)w, r->h = (u16)h;
        n++;
        VGP_D("mask rgn_idx: %d\n", n);
    }
    return n;
}

/* Queues the settings common to all regions. They are written once, before the first list is
   closed, so they sit in that list alone and the later lists of the chain rely on the register
   values it leaves behind. */
static void vgpdev_cmdq_prepare(vgp_cmdq *q, const ivps_frame *f, const vgp_wq_attr *a) {
    VGP_D("is_blending:%d\n", a->is_blending);
    VGP_D("Input_format: %d\n", f->format);
    vgp_cmd(q, VGP_W_ENG, 0x004, (u32)f->fbc_en << 13 | (u32)(f->format & 0xFFu) << 8 | 0x4000u);
    /* The output side gets the input's format and compression, because the picture is written back
       over itself. */
    vgp_cmd(q, VGP_W_ENG, 0xA48,
            (u32)(f->format & 0xFFu) << 8 | (u32)f->fbc_en << 13 | f->compress_level << 20 | f->compress_level << 16);
    vgp_cmd(q, VGP_W_ENG, 0x014, f->compress_level);
    vgp_cmd(q, VGP_W_ENG, 0x024, f->compress_level);
    /* Format bit 0x8000 turns on the conversion to RGB and back around the drawing; bit 0x4000
       then picks the VU order for both directions. */
    if (f->format & 0x8000u) {
        u8 vu = (f->format & 0x4000u) != 0;
        if (vu) VGP_D("rgb2yvu and yvu2rgb enable.\n");
        else VGP_D("rgb2yuv and yuv2rgb enable.\n");
        vgp_cmd(q, VGP_W_ENG, 0x9C0, 3);
        vgp_cmd(q, VGP_W_ENG, 0x02C, vu ? 3u : 1u);
        zv_vgp_inplace_tables(q, vu);
    } else {
        VGP_D("rgb2yuv and yuv2rgb disable.\n");
        vgp_cmd(q, VGP_W_ENG, 0x9C0, 0);
        vgp_cmd(q, VGP_W_ENG, 0x02C, 0);
    }
    vgp_cmd(q, VGP_W_ENG, 0x118, 0);
    /* 0 keeps the scaler off; each region is written at the size it was read. */
    vgp_cmd(q, VGP_W_ENG, 0x130, 0);
    vgp_cmd(q, VGP_W_ENG, 0x124, 0);
    /* Both loops clear the overlay and mask slots, so that a list has only what its own region
       switches on. */
    for (u32 k = 0; k < 4; k++) vgp_cmd(q, VGP_W_ENG, 0x8C0u + 16u * k, 0);
    for (u32 m = 0; m < 16; m++) vgp_cmd(q, VGP_W_ENG, 0x340u + 4u * m, 0);
}

/* The number of regions submitted; 0 when there is nothing to draw or a region is refused, -10
 * when the job does not fit the command lists. */
static s32 vgpdev_inplace_cmdqueue_push(engine_dev *dev, ivps_frame *f, vgp_wq_attr *a) {
    vgp_cmdq *q = &g_vgp.q;
    s32 n = vgpdev_inplace_region_prepare(f, a);
    if (n <= 0) {
        VGP_D("region_num is %d\n", 0);
        return 0;
    }
    vgpdev_cmdq_prepare(q, f, a);
    u32 bpp = (u32)ivps_bits_per_pixel_luma(f->format);
    for (s32 l = 0; l < n; l++) {
        const vgp_region *r = &s_regions[l];
        VGP_D("region[%d] crop_x0:%d crop_y0:%d crop_w:%d crop_h:%d\n", l, r->x0, r->y0, r->w, r->h);
        u64 luma, chroma;
        u32 stride;
        if (f->fbc_en) {
            /* Turns the byte stride into pixels: 2400 bytes at 10 bits give 1920. The fallback of
               8 keeps the divisor above zero when no bit count is returned. */
            s32 bits = ivps_format_bits_num(f->format);
            stride = f->stride * 8u / (u32)(bits > 0 ? bits : 8);
            luma = f->blk.addr + f->header_size;
            chroma = f->blk.addr_c + f->header_size_c;
            /* For a compressed picture the addresses stay at the start of the data behind the
               header and the region is chosen by this origin, x in the low half and y in the high
               half. The linear branch does the opposite: it moves the addresses and sets the
               origin to 0. */
            u32 org = r->x0 | (u32)r->y0 << 16;
            vgp_cmd(q, VGP_W_ENG, 0x010, org);
            vgp_cmd(q, VGP_W_ENG, 0x020, org);
            vgp_cmd(q, VGP_W_ENG, 0xA54, org);
            vgp_cmd(q, VGP_W_ENG, 0xA60, org);
        } else {
            stride = f->stride;
            /* The lines above the region, counted in pixels so that x0 can be added before the
               change to bytes. With stride 1920, 8 bits, y0 = 10 and x0 = 64, rows is 19200 and
               luma moves by 19264 bytes. */
            u64 rows = (u64)r->y0 * f->stride * 8u / bpp;
            luma = f->blk.addr + (rows + r->x0) * bpp / 8u;
            chroma = (f->blk.addr_c ? f->blk.addr_c : f->blk.addr + (u64)f->stride * f->h);
            /* 4:2:2 has a chroma line for each luma line, the other formats one for two. In the
               example above chroma moves by 19264 bytes for 4:2:2 and by 9600 + 64 = 9664
               otherwise. */
            chroma += ivps_yuv422_format_or_not(f->format) ? (rows + r->x0) * bpp / 8u : (rows / 2u + r->x0) * bpp / 8u;
            vgp_cmd(q, VGP_W_ENG, 0x010, 0);
            vgp_cmd(q, VGP_W_ENG, 0x020, 0);
            vgp_cmd(q, VGP_W_ENG, 0xA54, 0);
            vgp_cmd(q, VGP_W_ENG, 0xA60, 0);
        }
        vgp_cmd(q, VGP_W_ENG, 0x008, (u32)(luma >> 32) | stride << 16);
        vgp_cmd(q, VGP_W_ENG, 0x00C, (u32)luma);
        vgp_cmd(q, VGP_W_ENG, 0x018, stride << 16 | (u32)(chroma >> 32));
        vgp_cmd(q, VGP_W_ENG, 0x01C, (u32)chroma);
        vgp_cmd(q, VGP_W_ENG, 0x028, (u32)r->h << 16 | r->w);
        vgp_cmd(q, VGP_W_ENG, 0x128, (u32)r->h << 16 | r->w); /* the region is written at its own size */
        /* Same addresses and stride as on the input side: this is what makes the job in-place. */
        vgp_cmd(q, VGP_W_ENG, 0xA4C, (u32)(luma >> 32) | stride << 16);
        vgp_cmd(q, VGP_W_ENG, 0xA50, (u32)luma);
        vgp_cmd(q, VGP_W_ENG, 0xA58, stride << 16 | (u32)(chroma >> 32));
        vgp_cmd(q, VGP_W_ENG, 0xA5C, (u32)chroma);
        if ((f->format & ~0x4000u) == 8u) {
            vgp_cmd(q, VGP_W_ENG, 0xA24, 1);
            vgp_cmd(q, VGP_W_ENG, 0xA44, 0x20102);
        } else {
            vgp_cmd(q, VGP_W_ENG, 0xA24, 0);
        }
        if (r->idx < 0) {
            const vgp_mask_cfg *m = &a->mask[r->idx + 128];
            VGP_D("mask w:%d h:%d\n", r->w, r->h);
            /* Registers keep their values from list to list, so the overlay an earlier layer list
               may have switched on has to be cleared before a mask is drawn. */
            vgp_cmd(q, VGP_W_ENG, 0x8C0, 0);
            if (m->mode == VGP_MASK_MOSAIC) {
                vgp_cmd(q, VGP_W_ENG, 0x340, 3);
                vgp_cmd(q, VGP_W_ENG, 0x440, 0);
                vgp_cmd(q, VGP_W_ENG, 0x450, 0);
                vgp_cmd(q, VGP_W_ENG, 0x460, (u32)r->h << 4);
                vgp_cmd(q, VGP_W_ENG, 0x470, (u32)r->w << 4);
                vgp_cmd(q, VGP_W_ENG, 0x448, (u32)m->out_quad.x_coord[0] << 4);
                vgp_cmd(q, VGP_W_ENG, 0x458, (u32)m->out_quad.x_coord[1] << 4);
            } else if (m->mode == VGP_MASK_COVER) {
                vgp_mask_entries(q, 0, m, 0);
            } else {
                VGP_E("mask don't support mode: %d\n", m->mode);
            }
        } else {
            const vgp_layer_cfg *ly = &a->layer[r->idx];
            u64 addr = vgp_layer_addr(ly);
            if (a->is_blending) {
                u64 lc = ly->addr_c ? ly->addr_c : addr + (u64)ly->stride * ly->height;
                /* The layer's place inside its widened region: 200 - 128 = 72 in the example of
                   the prepare step, 0 for a linear picture. The vertical place is 0 because a
                   region starts at the layer's own top line. */
                vgp_layer0_entries(q, ly, addr, lc, ly->stride, ly->width, ly->height, ly->dst_x0 - r->x0, 0);
            } else {
                VGP_D("crop w:%d h:%d\n", r->w, r->h);
                vgp_cmd(q, VGP_W_ENG, 0x340, 0);
                if (addr) vgp_overlay_entries(q, 0, ly, addr, ly->width, ly->height, ly->dst_x0 - r->x0, 0);
            }
        }
        VGP_D("cmd_cnt: %d, cmd_cnt_max: %d\n", l, n - 1);
        vgpdev_cmdq_int_clr(q);
        /* Only the final region passes last = 1; the lists before it are ended as links of the
           chain. */
        vgp_list_end(q, l + 1 == n, 1);
    }
    return vgp_submit(dev, q) ? VGP_ERR_PARAM : n;
}

s32 piston_start_inplace(engine_dev *dev, engine_wq *wq, ivps_frame *frame) {
    vgp_wq_attr *a = vgp_attr_of(wq);
    VGP_D("piston start inplace\n");
    /* The output is the input frame itself, sharing its block. The output slot takes a reference
       of its own, which is given back below if the job is dropped. */
    wq->cur_out[0] = *frame;
    zv_ivps_block_incref(&wq->cur_out[0].blk, &wq->stat.RefcntInc);
    vgp_cmdq_begin(&g_vgp.q);
    /* as before every job: the registers of the last job (layer 0 of a blending) go */
    vgpdev_nice_reset(dev);
    s32 n = vgpdev_inplace_cmdqueue_push(dev, &wq->cur_out[0], a);
    if (n < 0) {
        zv_ivps_block_release(&wq->cur_out[0].blk, &wq->stat.RefcntDec);
        /* Wipes the slot so that the block just released cannot be reached, or released again,
           through it. */
        ZV_OSAL_LIB_memset(&wq->cur_out[0], 0, sizeof(ivps_frame));
        return n;
    }
    /* With nothing to draw, or with a refused region, the job still counts as done. cur_out[0] and
       its reference stay, so the unchanged input is the result. */
    return n == 0 ? ENG_DONE_NO_HW : 0;
}

/* ---- compressed frames in tiles ---- */
typedef struct {
    u16 x0, w;          /* input */
    u32 scl_x0;         /* scaler start phase, 1/64 input pixel */
    u16 scl_w, addr_x0; /* scaler output width, output origin */
    u16 out_w;
} vgp_tile;

/* Rounds v down to a multiple of r, which must not be 0: rnd(1919, 128) is 1792. */
static u32 rnd(u32 v, u32 r) { return v / r * r; }

/* Splits the width into input tiles of at most 4096 pixels, with edges on 128-pixel steps for
   compressed pictures and 2-pixel steps otherwise. For 7680 to 3840, both compressed, tile 0 reads
   4096 pixels and writes 2048; tile 1 starts at 4096, reads 3584 and writes 1792, which completes
   the width. */
static u32 vgpdev_fbcdc_tile_param_calc(const ivps_frame *f, const ivps_frame *o, vgp_tile *t) {
    u32 Win = f->w, Wout = o->w;
    u32 R = f->fbc_en ? 128u : 2u, Q = o->fbc_en ? 128u : 2u;
    u32 n;
    ZV_OSAL_LIB_memset(t, 0, 3 * sizeof(*t));
    VGP_D("src_width: %d, dst_width: %d.\n", Win, Wout);
    if (Win <= 4096u) {
        t[0].x0 = 0, t[0].w = (u16)Win;
        t[0].scl_w = t[0].out_w = (u16)rnd(Wout, Q);
        n = 1;
    } else {
        t[0].x0 = 0, t[0].w = 4096;
        t[0].scl_w = t[0].out_w = (u16)rnd((u32)((u64)Wout * 4096u / Win), Q);
        u32 sum = t[0].out_w;
        s32 rest = (s32)Win - (s32)rnd((u32)((u64)Win * t[0].out_w / Wout), R);
        n = 1;
        while (rest >= 1 && n < 4) {
            vgp_tile *p = &t[n - 1 < 3 ? n - 1 : 2];
            vgp_tile c = {0};
            c.x0 = (u16)(p->x0 + rnd((u32)((u64)Win * p->out_w / Wout), R));
            c.w = (u16)(rest < 4096 ? rest : 4096);
            /* Rounding x0 down makes a tile start before the point its output needs, and this
               phase skips the surplus. For 6000 to 3200, both compressed, tile 0 writes 2176 from
               4080 input pixels, so tile 1 starts at 3968 with phase 112 * 64 = 7168. The unsigned
               difference wraps below zero and the addition brings it back. */
            c.scl_x0 = (u32)((u64)Win * p->out_w * 64u / Wout) + ((u32)p->x0 - c.x0) * 64u;
            c.scl_w = c.out_w =
                (u16)rnd((u32)((u64)Wout * c.w / Win - (((u64)c.scl_x0 * Wout / Win) >> 6)), Q);
            c.addr_x0 = (u16)(p->addr_x0 + p->out_w);
            VGP_D("index: %d, cur_width: %d.\n", n, rest);
            /* The caller's array holds three tiles. A fourth is counted but not stored, and that
               count of 4 is what triggers the message and the cut to 3 below. */
            if (n < 3) t[n] = c;
            n++;
            sum += c.out_w;
            rest -= (s32)rnd((u32)((u64)Win * c.out_w / Wout), R);
            if (!c.out_w) break;
            if (sum == Wout) {
                VGP_D("sum_cropout_width == dst_width\n");
                break;
            }
        }
    }
    if (n < 1 || n > 3) {
        u32 m = n < 1 ? 1u : 3u;
        VGP_E("fbcdc nTileNum: %d must between %d - %d, changes to %d.\n", n, 1, 3, m);
        n = m;
    }
    VGP_D("fbcdc nTileNum: %d.\n", n);
    return n;
}

/* The scaler of tile `t`: the whole picture's factors, the tile's output width and, in the
 * horizontal window word, its start phase. Scaling up is not done on this path. */
static void vgpdev_fbcdc_resize(vgp_cmdq *q, const ivps_frame *f, const ivps_frame *o, const vgp_tile *t) {
    const u32 Win = f->w, Wout = o->w, in_h = f->h, out_h = o->h;
    const u32 size = out_h << 16 | t->scl_w;
    /* Switched off first, so that each early return below leaves the scaler off; only the block at
       the end enables it. */
    vgp_cmd(q, VGP_W_ENG, 0x130, 0);
    vgp_cmd(q, VGP_W_ENG, 0x124, 0);
    if (!Wout || !out_h) return;
    if (Win == Wout && in_h == out_h) {
        VGP_D("Don't need to scale\n");
        vgp_cmd(q, VGP_W_ENG, 0x128, in_h << 16 | t->scl_w);
        return;
    }
    if ((Win < Wout && in_h > out_h) || (Win > Wout && in_h < out_h)) {
        VGP_E("Don't support the case which one is scaleup and the other is scaledown\n");
        vgp_cmd(q, VGP_W_ENG, 0x128, size);
        return;
    }
    /* Input pixels per output pixel with 10 fraction bits: 7680 to 3840 gives 2048. The limits of
       32 and 32768 stand for 1/32 and 32. */
    u32 fw = Win * 1024u / Wout, fh = in_h * 1024u / out_h;
    if (fw < 32u || fw > 32768u) {
        VGP_E("scale_w: %d is error.Must between 32 - 32768\n", fw);
        return;
    }
    if (fh < 32u || fh > 32768u) {
        VGP_E("scale_h: %d is error.Must between 32 - 32768\n", fh);
        return;
    }
    /* Above a factor of 16 the input is first halved in that direction and the scaler does the
       rest: a factor of 20 (20480) becomes 10240 with the halving bit set. */
    u32 hdec = fw > 16384u, vdec = fh > 16384u;
    if (hdec) fw /= 2u;
    if (vdec) fh /= 2u;
    /* The window follows the whole-number ratio: 1 gives 1, while 2 and more give 3. A ratio of 0
       would give -1 and is also set to 3. */
    s32 wh = 2 * (s32)(in_h / out_h) - 1, ww;
    if (wh < 0 || wh > 3) wh = 3;
    if (Win == Wout) {
        ww = 1;
    } else {
        ww = 2 * (s32)(Win / Wout) - 1;
        if (ww < 0 || ww > 3) ww = 3;
    }
    if (in_h == out_h) wh = 1;
    VGP_D("scale_w: %d, scale_h: %d, winsize_w: %d, winsize_h: %d\n", fw, fh, ww, wh);
    if (Wout >= Win && out_h >= in_h) {
        VGP_D("Don't support this config.\n");
        return;
    }
    VGP_D("Scale down.\n");
    const u64 lead = (u64)(t->scl_x0 / 64u) * 16u; /* the start phase's whole input pixels */
    s32 bad = 0;
    /* The last output line must not be taken from beyond the input, which counts half its lines
       when halved. For 2160 to 1080, 2048 * 1079 = 2209792 stays within 2160 * 1024 = 2211840. */
    if (vdec ? (u64)fh * (out_h - 1u) > (u64)(in_h / 2u) * 1024u : (u64)fh * (out_h - 1u) > (u64)in_h * 1024u)
        bad = vdec ? 1 : 2;
    else if (hdec && (u64)fw * (t->scl_w - 1u) + lead > (u64)(t->w / 2u) * 1024u)
        bad = 3;
    else if (hdec && (t->w & 3u)) {
        VGP_E("Scaledown factor greater than 16, input width: %d must be aligned with 4\n", t->w);
        bad = 4;
    } else if (!hdec && (u64)fw * (t->scl_w - 1u) + lead > (u64)t->w * 1024u)
        bad = 5;
    else if (fh < (wh == 3 ? 2048u : 1024u) && in_h != out_h)
        bad = 6;
    else if (fw < (ww == 3 ? 2048u : 1024u) && Win != Wout)
        bad = 7;
    if (bad) {
        VGP_E("Not meeting hardware constraints\n");
        VGP_E("Not meeting hardware constraints. ret: %d\n", bad);
        vgp_cmd(q, VGP_W_ENG, 0x128, size);
        return;
    }
    vgp_cmd(q, VGP_W_ENG, 0x130, 1u | hdec << 1 | vdec << 2);
    vgp_cmd(q, VGP_W_ENG, 0x128, size);
    vgp_cmd(q, VGP_W_ENG, 0x12C, fw | fh << 16);
    vgp_cmd(q, VGP_W_ENG, 0x334, (u32)wh);
    /* The window size fills the low bits and the start phase begins at bit 4. */
    vgp_cmd(q, VGP_W_ENG, 0x338, (u32)ww | t->scl_x0 << 4);
    vgp_scaler_filters(q, fw, (u32)ww, (u32)wh);
}

/* Builds one list per tile in the command buffer. Unlike the in-place start, it expects the output
   picture to be in cur_out[0] already. */
s32 vgpdev_start_fbcdc(engine_dev *dev, engine_wq *wq, ivps_frame *f) {
    vgp_wq_attr *a = vgp_attr_of(wq);
    vgp_cmdq *q = &g_vgp.q;
    vgp_tile t[3];
    vgp_cmdq_begin(q);
    VGP_D("vgp reset!\n");
    if (dev->rst[1]) {
        ZV_OSAL_DEV_reset_control_assert(dev->rst[1]);
        ZV_OSAL_DEV_reset_control_deassert(dev->rst[1]);
    }
    VGP_D("vgp start fbcdc!\n");
    if (a->fb_out_num) {
        VGP_E("[VGP-FBCDC] fb_out_num: %d is error. Must be 0.\n", a->fb_out_num);
        return VGP_ERR_PARAM;
    }
    ivps_frame *o = &wq->cur_out[0];
    u32 n = vgpdev_fbcdc_tile_param_calc(f, o, t);
    u32 ibits = (u32)ivps_bits_per_pixel_luma(f->format), obits = (u32)ivps_bits_per_pixel_luma(o->format);
    g_vgp.slice_cnt = 1;
    for (u32 k = 0; k < n; k++) {
        VGP_D("Tile mode, tile: %d.\n", k);
        if (n > 1) {
            for (u32 j = 0; j < 4; j++) vgp_cmd(q, VGP_W_ENG, 0x8C0u + 16u * j, 0);
            vgp_cmd(q, VGP_W_ENG, 0x06C, 0);
            vgp_cmd(q, VGP_W_ENG, 0x10C, 1);
            vgp_cmd(q, VGP_W_ENG, 0x110, 0);
            vgp_cmd(q, VGP_W_ENG, 0x0D4, 0);
            /* An enabled layer is only reported: the job goes on without it, while masks are still
               drawn, clipped to the tile. */
            if (a->layer[0].en) VGP_E("FBCDC tile mode don't support blending.\n");
            vgpdev_mask_slice_attr(q, a, k, t[k].out_w);
        }
        /* input of tile k */
        u32 st = f->stride;
        u64 luma = f->blk.addr, chroma = f->blk.addr_c ? f->blk.addr_c : f->blk.addr + (u64)f->stride * f->h;
        if (f->fbc_en) {
            s32 bits = ivps_format_bits_num(f->format);
            st = f->stride * 8u / (u32)(bits > 0 ? bits : 8);
            if (f->compress_level == 0) luma += f->header_size, chroma += f->header_size_c;
        } else {
            /* A linear picture reaches the tile by moving the address: x0 = 4096 is 4096 bytes at
               8 bits and 5120 at 10. A compressed one keeps its address and passes x0 as the
               origin below. */
            luma += (u64)ibits * t[k].x0 / 8u;
            chroma += (u64)ibits * t[k].x0 / 8u;
        }
        vgp_cmd(q, VGP_W_ENG, 0x004, (u32)(f->format & 0xFFu) << 8 | (u32)f->fbc_en << 13 | 0x4000u);
        zv_vgp_in_conversion(q, f->format, o->format);
        vgp_cmd(q, VGP_W_ENG, 0x014, f->compress_level);
        vgp_cmd(q, VGP_W_ENG, 0x024, f->compress_level);
        vgp_cmd(q, VGP_W_ENG, 0x010, f->fbc_en ? t[k].x0 : 0u);
        vgp_cmd(q, VGP_W_ENG, 0x020, f->fbc_en ? t[k].x0 : 0u);
        vgp_cmd(q, VGP_W_ENG, 0x008, (u32)(luma >> 32) | st << 16);
        vgp_cmd(q, VGP_W_ENG, 0x00C, (u32)luma);
        vgp_cmd(q, VGP_W_ENG, 0x018, (u32)(chroma >> 32) | st << 16);
        vgp_cmd(q, VGP_W_ENG, 0x01C, (u32)chroma);
        VGP_D("input[%d]nWidth: %d.\n", k, t[k].w);
        vgp_cmd(q, VGP_W_ENG, 0x028, (u32)f->h << 16 | t[k].w);
        vgpdev_fbcdc_resize(q, f, o, &t[k]);
        /* output of tile k */
        u32 ost = o->stride;
        u64 ol = o->blk.addr, oc = o->blk.addr_c;
        if (o->fbc_en) {
            s32 bits = ivps_format_bits_num(o->format);
            ost = o->stride * 8u / (u32)(bits > 0 ? bits : 8);
            if (o->compress_level == 0) ol += o->header_size, oc += o->header_size_c;
        } else {
            ol += (u64)obits * t[k].addr_x0 / 8u;
            oc += (u64)obits * t[k].addr_x0 / 8u;
        }
        if (!ol || !oc) {
            VGP_E("Addr: %llx, addr_c: %llx is error.\n", (unsigned long long)ol, (unsigned long long)oc);
        } else {
            vgp_cmd(q, VGP_W_ENG, 0xA54, o->fbc_en ? t[k].addr_x0 : 0u);
            vgp_cmd(q, VGP_W_ENG, 0xA60, o->fbc_en ? t[k].addr_x0 : 0u);
            vgp_cmd(q, VGP_W_ENG, 0xA48,
                    o->compress_level << 20 | o->compress_level << 16 | (u32)(o->format & 0xFFu) << 8 |
                        (u32)o->fbc_en << 13);
            vgp_cmd(q, VGP_W_ENG, 0xA4C, (u32)(ol >> 32) | ost << 16);
            vgp_cmd(q, VGP_W_ENG, 0xA50, (u32)ol);
            vgp_cmd(q, VGP_W_ENG, 0xA58, (u32)(oc >> 32) | ost << 16);
            vgp_cmd(q, VGP_W_ENG, 0xA5C, (u32)oc);
            zv_vgp_out_conversion(q, f->format, o->format);
        }
        /* A single tile needs no chain, so its list gets the start and the plain end entry
           directly. */
        if (n == 1) {
            vgp_cmd(q, VGP_W_ENG, VGP_START, 1);
            vgp_cmd(q, VGP_W_ENG, VGP_END_CTRL, VGP_END_LAST);
            VGP_D("vgpdev_start->num:%d\n", q->cnt);
            vgp_list_close(q);
        } else {
            vgpdev_cmdq_int_clr(q);
            vgp_list_end(q, k + 1u == n, 0);
        }
    }
    /* Until this call the tiles exist only in the command buffer, so if one of them does not fit,
       the whole job is dropped and no part of the picture is written. */
    return vgp_submit(dev, q);
}
