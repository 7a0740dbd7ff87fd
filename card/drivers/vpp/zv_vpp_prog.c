/* zv_vpp: register programming of one job: the start-up tables, the crop, input, scaler and
 * output stages, slices and fb_out_num passes, the pass tags and the start write. */
#include "zv_pool_kapi.h"
#include "zv_vpp_drv.h"

/* Turns one job into register writes, collected in the job's command list with one batch per pass,
   and starts the hardware. A pass is a slice, one output of several, a region of an in-place job
   or a tile of a wide compressed frame, and the start functions choose which. Each start function
   points the list at the device's command memory, resets it, lets the input, layer, scaler and
   output stages add to the batch of the current pass, and closes every batch after the first with
   its tag. Once the whole list passes its check, the first pass's tag and then the start register
   are written directly, so a job that fails on the way is not started. The stages share the frame,
   the work queue's attributes and its current output frames; the crop comes first because it
   rewrites the source rectangle that later stages read. */
#define R_START 0x0004u
#define R_IN_SIZE 0x0008u
#define R_IN_FMT 0x0054u
#define R_IN_Y_HI 0x0058u
#define R_IN_Y_LO 0x005Cu
#define R_IN_Y_POS 0x0060u
#define R_IN_Y_LVL 0x0064u
#define R_IN_C_HI 0x0068u
#define R_IN_C_LO 0x006Cu
#define R_IN_C_POS 0x0070u
#define R_IN_C_LVL 0x0074u
#define R_IN_SIZE2 0x0078u
#define R_FBC_CROP_EN 0x03A8u
#define R_FBC_CROP_SIZE 0x03ACu
#define R_FBC_CROP_POS 0x03B0u
/* Valid for i 0..3. Index 4 would give 0x1C84, which is the first coefficient of the RGB to YUV
   tables below. */
#define R_CSC_EN(i) (0x1C74u + 4u * (i))
/* The 565 blocks are 0x24 bytes apart for outputs 0..3. Four blocks end at 0x1CE4 + 0x90 = 0x1D74,
   where the output format registers begin, so a larger index would write into output 0. */
#define R_565_EN(i) (0x1CE4u + 0x24u * (i))
#define R_565_PARA(i) (0x1D04u + 0x24u * (i))
/* The same spacing of 0x24 bytes holds here. Index 4 would give 0x1D74 + 0x90 = 0x1E04, which is
   R_PASS_TAG, so i must stay within 0..3. */
#define R_OUT_FMT(i) (0x1D74u + 0x24u * (i))
#define R_OUT_Y_HI(i) (0x1D78u + 0x24u * (i))
#define R_OUT_Y_LO(i) (0x1D7Cu + 0x24u * (i))
#define R_OUT_Y_POS(i) (0x1D80u + 0x24u * (i))
#define R_OUT_C_HI(i) (0x1D84u + 0x24u * (i))
#define R_OUT_C_LO(i) (0x1D88u + 0x24u * (i))
#define R_OUT_C_POS(i) (0x1D8Cu + 0x24u * (i))
#define R_PASS_TAG 0x1E04u
#define R_IRQ_CTRL 0x1E0Cu
/* Sizes the arrays of both tile tables and bounds the loops that fill them, so the tables and the
   loops change together. */
#define VPP_TILE_MAX 5

/* BT.601 full range, 11-bit two's complement in 1/256. */
static const vpp_cmd yuv2rgb_matrix_para[15] = {
    {256, 0x18}, {0, 0x1C},    {359, 0x20}, {256, 0x24}, {1960, 0x28}, {1865, 0x2C}, {256, 0x30}, {454, 0x34},
    {0, 0x38},   {0, 0x3C},    {0, 0x40},   {0, 0x44},   {0, 0x48},    {0, 0x4C},    {0, 0x50},
};
/* The YUV to RGB table with its first and third rows exchanged: the row holding 454 comes first
   and the row holding 359 last, so blue leaves in the place of red. Negative coefficients wrap at
   2048: 1960 stands for -88 and 1865 for -183. */
static const vpp_cmd yuv2bgr_matrix_para[15] = {
    {256, 0x18}, {454, 0x1C},  {0, 0x20},   {256, 0x24}, {1960, 0x28}, {1865, 0x2C}, {256, 0x30}, {0, 0x34},
    {359, 0x38}, {0, 0x3C},    {0, 0x40},   {0, 0x44},   {0, 0x48},    {0, 0x4C},    {0, 0x50},
};
/* The 15 entries shared by the four RGB to YUV tables. Together with nine coefficients they make
   the 24 entries that vppdev_init and the output stages pass as the count, so a change in length
   here must be carried into those counts. */
#define RGB2YUV_TAIL                                                                                         \
    {0, 0x1CA8}, {0, 0x1CAC}, {0, 0x1CB0}, {0, 0x1CB4}, {0, 0x1CB8}, {0, 0x1CBC}, {4, 0x1CC0}, {4, 0x1CC4}, \
        {5, 0x1CC8}, {5, 0x1CCC}, {5, 0x1CD0}, {5, 0x1CD4}, {4, 0x1CD8}, {2, 0x1CDC}, {0, 0x1CE0}
/* The first row sums to 77 + 150 + 29 = 256, that is 1.0, and the other two sum to zero: 2005 is
   -43 and 1963 is -85, and -43 - 85 + 128 = 0. Grey input therefore gives no chroma. A changed
   coefficient has to keep these sums. */
static const vpp_cmd rgb2yuv_matrix_para[24] = {
    {77, 0x1C84},   {150, 0x1C88},  {29, 0x1C8C},   {2005, 0x1C90}, {1963, 0x1C94}, {128, 0x1C98},
    {128, 0x1C9C},  {1941, 0x1CA0}, {2027, 0x1CA4}, RGB2YUV_TAIL,
};
/* The same rows with the columns in reverse order, for pixels that arrive with blue first. */
static const vpp_cmd bgr2yuv_matrix_para[24] = {
    {29, 0x1C84},  {150, 0x1C88},  {77, 0x1C8C},   {128, 0x1C90}, {1963, 0x1C94}, {2005, 0x1C98},
    {2027, 0x1C9C}, {1941, 0x1CA0}, {128, 0x1CA4},  RGB2YUV_TAIL,
};
/* Second and third rows exchanged against the RGB to YUV table, so V is produced before U. */
static const vpp_cmd rgb2yvu_matrix_para[24] = {
    {77, 0x1C84},   {150, 0x1C88},  {29, 0x1C8C},   {128, 0x1C90}, {1941, 0x1C94}, {2027, 0x1C98},
    {2005, 0x1C9C}, {1963, 0x1CA0}, {128, 0x1CA4},  RGB2YUV_TAIL,
};
/* Both exchanges at once: columns reversed for blue-first input, chroma rows swapped for V-first
   output. */
static const vpp_cmd bgr2yvu_matrix_para[24] = {
    {29, 0x1C84},  {150, 0x1C88},  {77, 0x1C8C},   {2027, 0x1C90}, {1941, 0x1C94}, {128, 0x1C98},
    {128, 0x1C9C}, {1963, 0x1CA0}, {2005, 0x1CA4}, RGB2YUV_TAIL,
};

/* Writes the register at once, unlike vpp_writel, which adds to a batch of the command list. */
static void reg_w(void __iomem *regs, u32 reg, u32 v) {
    VPP_D("reg:%x, val:%x\n", reg, v);
    writel(v, (u8 __iomem *)regs + reg);
}

/* Loads a known state directly into the registers: colour conversion off on the four outputs, then
   the plain RGB to YUV and YUV to RGB tables, then the 565 blocks off. Jobs later load the table
   their formats need through their own batches. */
void vppdev_init(void __iomem *regs) {
    for (u32 i = 0; i < 4; i++) reg_w(regs, R_CSC_EN(i), 0);
    for (u32 k = 0; k < 24; k++) reg_w(regs, rgb2yuv_matrix_para[k].reg, rgb2yuv_matrix_para[k].value);
    for (u32 k = 0; k < 15; k++) reg_w(regs, yuv2rgb_matrix_para[k].reg, yuv2rgb_matrix_para[k].value);
    for (u32 i = 0; i < 4; i++) writel(0, (u8 __iomem *)regs + R_565_EN(i));
    writel(0x1000000, (u8 __iomem *)regs + R_IRQ_CTRL);
}

/* Bit 15 of a format code marks the YUV family. */
static s32 fmt_yuv(u16 f) { return (f & 0x8000) != 0; }
/* Bit 14 means blue first only for a code without bit 15. The YUV code 0xc00a carries bit 14 as
   well, so callers test fmt_yuv first; without that test it would be taken for a BGR format. */
static s32 fmt_bgr(u16 f) { return (f & 0x4000) != 0; }
static s32 fmt_vu(u16 f) { return f == 0xc00a; }

/* ---- crop stage ---- */
static void vppdev_crop(engine_wq *wq, ivps_frame *f, const vpp_out_attr *a, s32 fb_mode) {
    u8 __iomem *r = (u8 __iomem *)wq->dev->regs;
    s32 on = 0;
    u32 x0 = 0, y0 = 0, w = 0, h = 0;
    /* Chooses the rectangle. With several outputs only the output's own rectangle counts.
       Otherwise the order is: forced crop, permille crop, the crop the frame brings along, then
       the plain rectangle of the output. A frame with its own crop thus overrides a VPP_CROP_RECT
       setting but not a forced or permille one. */
    if (fb_mode) {
        if (a->crop_type == VPP_CROP_RECT) {
            on = 1;
            x0 = a->crop.x0, y0 = a->crop.y0, w = a->crop.w, h = a->crop.h;
        }
    } else if (a->crop_type == VPP_CROP_FORCE) {
        on = 1;
        x0 = a->crop.x0, y0 = a->crop.y0, w = a->crop.w, h = a->crop.h;
    } else if (a->crop_type == VPP_CROP_PERMILLE) {
        on = 1;
        /* Permille of the picture size, rounded down to an even number. With x0 = 333 and a width
           of 1920: 333 * 1920 / 1000 = 639, and clearing bit 0 gives 638. Even positions and sizes
           keep subsampled chroma in step with luma. */
        x0 = (u32)a->crop.x0 * f->w / 1000 & ~1u;
        w = (u32)a->crop.w * f->w / 1000 & ~1u;
        y0 = (u32)a->crop.y0 * f->h / 1000 & ~1u;
        h = (u32)a->crop.h * f->h / 1000 & ~1u;
    } else if (f->crop_en) {
        on = 1;
        x0 = f->src_x0, y0 = f->src_y0, w = f->src_w, h = f->src_h;
    } else if (a->crop_type == VPP_CROP_RECT) {
        on = 1;
        x0 = a->crop.x0, y0 = a->crop.y0, w = a->crop.w, h = a->crop.h;
    }
    if (on) {
        /* A rectangle that leaves the picture is not clipped but dropped, and the job goes on with
           the whole picture. Touching the edge is allowed: x0 + w may equal the width. */
        if (x0 >= f->w || y0 >= f->h) {
            VPP_E("Crop X0: %d >= pic_width: %d or Y0: %d >= pic_height: %d, close crop.\n", x0, f->w, y0, f->h);
            on = 0;
        } else if (x0 + w > f->w) {
            VPP_E("Crop X0: %d + W: %d >= pic_width: %d, close crop.\n", x0, w, f->w);
            on = 0;
        } else if (y0 + h > f->h) {
            VPP_E("Crop Y0: %d + H: %d >= pic_height: %d, close crop.\n", y0, h, f->h);
            on = 0;
        }
    }
    /* These two formats need x0 and the width in multiples of 4. Both are rounded down after the
       bounds test, so the result still lies inside the picture: x0 = 6 and w = 10 become 4 and 8,
       which moves the right edge from 16 to 12. */
    if (on && (f->format == 0x800b || f->format == 0x800e)) {
        if (x0 % 4) {
            VPP_E("input format: %d, crop X0: %d should be aligned to %d.\n", f->format, x0, 4);
            x0 &= ~3u;
            VPP_E("Crop X0 change to %d.\n", x0);
        }
        if (w % 4) {
            VPP_E("input format: %d, crop width: %d should be aligned to %d.\n", f->format, w, 4);
            w &= ~3u;
            VPP_E("Crop width change to %d.\n", w);
        }
    }
    /* The decision is stored back into the frame, with zeros when there is no crop. The input
       stage takes its addresses and sizes from these fields, so the crop has to run before it. */
    if (!on) x0 = y0 = w = h = 0;
    f->crop_en = (u8)on;
    f->src_x0 = (u16)x0;
    f->src_y0 = (u16)y0;
    f->src_w = (u16)w;
    f->src_h = (u16)h;
    VPP_D("crop_en:%d crop x0:%d y0:%d crop w:%d h:%d\n", on, x0, y0, w, h);
    /* A compressed input is cropped by these registers, since its planes cannot be entered at a
       byte offset. For an uncompressed one the register is switched off and vppdev_input moves the
       plane addresses instead. These writes go straight to the device, not into the command list. */
    if (f->fbc_en && on) {
        writel(1, r + R_FBC_CROP_EN);
        writel(h << 16 | w, r + R_FBC_CROP_SIZE);
        writel(y0 << 16 | x0, r + R_FBC_CROP_POS);
    } else {
        writel(0, r + R_FBC_CROP_EN);
    }
}

/* ---- input stage: 0, or -10 for an input without address ---- */
static s32 vppdev_input(vpp_cmd_list *l, ivps_frame *f, u16 out_fmt, u32 s, u32 j, u32 batch) {
    /* Programs slice j of s. The loops in vppdev_start run only while j is below s, so the
       divisions by s never see zero. Plane addresses are worked out first, then the colour table,
       the format word and the sizes are added to the batch. */
    u64 y, c;
    u32 stride = f->stride;
    VPP_D("pool_en:%d blk_id:%x addr:%llx\n", f->blk.blk_valid, f->blk.blk_id, (unsigned long long)f->blk.addr);
    VPP_D("frame->fbdc_en:%d, frame->fbc_level:%d\n", f->fbc_en, f->compress_level);
    VPP_D("Format: %d, pic_width:%d pic_height:%d\n", f->format, f->w, f->h);
    if (f->fbc_en) {
        u32 bits = (u32)ivps_format_bits_num(f->format);
        /* A compressed plane takes its stride in pixels: 2400 bytes at 10 bits per pixel become
           2400 * 8 / 10 = 1920. If the bit count is 0, 8 is used and the stride stays as it is. */
        stride = stride * 8 / (bits ? bits : 8);
        y = f->blk.addr;
        c = f->blk.addr_c;
        /* At compress level 0 the frame address points at a header, so the planes begin behind it.
           At other levels the address is used unchanged. */
        if (!f->compress_level) {
            y += f->header_size;
            c += f->header_size_c;
        }
    } else {
        u32 bpp = (u32)ivps_bits_per_pixel_luma(f->format);
        y = f->blk.addr ? f->blk.addr : zv_pool_handle2physaddr(f->blk.blk_id);
        if (!y) {
            VPP_E("addr is null\n");
            return VPP_ERR_PARAM;
        }
        /* Without a chroma address the chroma plane is taken to follow the luma plane directly, at
           h * stride bytes. */
        c = f->blk.addr_c ? f->blk.addr_c : y + (u64)f->h * f->stride;
        if (f->crop_en) {
            /* Number of pixels in the skipped rows, which lets one formula serve different pixel
               depths. With src_y0 = 10, a stride of 1920, 8 bits and src_x0 = 16: rows = 19200 and
               luma moves by 19216 bytes. */
            u64 rows = (u64)f->src_y0 * f->stride * 8 / bpp;
            y += (rows + f->src_x0) * bpp / 8;
            /* A 4:2:2 format has as many chroma rows as luma rows and moves by the full amount.
               Otherwise chroma has half the rows: with the numbers above, 19200 / 2 + 16 = 9616
               bytes. */
            c += ivps_yuv422_format_or_not(f->format) ? (rows + f->src_x0) * bpp / 8 : (rows / 2 + f->src_x0) * bpp / 8;
            /* Slices lie side by side, so slice j starts j slice widths to the right. For src_w =
               3840 in two slices at 8 bits, slice 1 begins 1920 bytes further on. */
            y += (u64)(f->src_w / s) * j * bpp / 8;
            c += (u64)(f->src_w / s) * j * bpp / 8;
        } else {
            y += (u64)(f->w / s) * j * bpp / 8;
            c += (u64)(f->w / s) * j * bpp / 8;
        }
        VPP_D("addr: %llx, addr_c: %llx, stride: %d\n", (unsigned long long)y, (unsigned long long)c, stride);
    }
    if (fmt_yuv(f->format)) {
        /* The input stage hands RGB to the rest of the pipeline. The blue-first table is taken
           only when the output itself is an RGB format with blue first; for a YUV output the order
           stays RGB, as rgb2yuv_table expects for YUV input. */
        const vpp_cmd *t = (!fmt_yuv(out_fmt) && fmt_bgr(out_fmt)) ? yuv2bgr_matrix_para : yuv2rgb_matrix_para;
        vpp_batch_write(l, t, 15, batch);
    }
    /* The low byte of the format goes to bits 8 and up, bit 13 marks compression, bit 14 is set in
       all cases and bit 15 repeats bit 14 of the format code. An uncompressed 0xc00a gives 0x0A00
       + 0x4000 + 0x8000 = 0xCA00. */
    u32 fmt = (u32)(f->format & 0xFF) << 8 | (f->fbc_en ? 1u << 13 : 0) | 1u << 14 | ((f->format & 0x4000) ? 1u << 15 : 0);
    VPP_D("input_format: %d, input_format_uv_inv: %d.\n", f->format & 0xFF, (f->format >> 14) & 1);
    vpp_writel(l, R_IN_FMT, fmt, batch);
    vpp_writel(l, R_IN_Y_LVL, f->compress_level, batch);
    vpp_writel(l, R_IN_C_LVL, f->compress_level, batch);
    vpp_writel(l, R_IN_Y_POS, 0, batch);
    vpp_writel(l, R_IN_C_POS, 0, batch);
    /* One register carries the stride in its upper half and address bits 32 to 47 in its lower
       half, so the stride has to fit in 16 bits. */
    vpp_writel(l, R_IN_Y_HI, stride << 16 | (u32)(y >> 32 & 0xFFFF), batch);
    vpp_writel(l, R_IN_Y_LO, (u32)y, batch);
    vpp_writel(l, R_IN_C_HI, stride << 16 | (u32)(c >> 32 & 0xFFFF), batch);
    vpp_writel(l, R_IN_C_LO, (u32)c, batch);
    u32 w, h;
    if (f->fbc_en) {
        /* The width of a compressed input is rounded up to a multiple of 128: 1000 becomes 1127 /
           128 * 128 = 1024. The crop registers, not this size, select the part that is used. */
        w = (f->w / s + 127) / 128 * 128;
        h = f->h;
        VPP_D("pic_width: %d, tmp_fbc_pic_width: %d.\n", f->w, w);
    } else if (f->crop_en) {
        w = f->src_w / s;
        h = f->src_h;
    } else {
        w = f->w / s;
        h = f->h;
    }
    vpp_writel(l, R_IN_SIZE2, h << 16 | w, batch);
    vpp_writel(l, R_IN_SIZE, h << 16 | w, batch);
    return 0;
}

/* The RGB to YUV table of an output format after an input format. */
static const vpp_cmd *rgb2yuv_table(u16 in_fmt, u16 out_fmt) {
    /* The input format chooses the column order and the output format the row order. A YUV input
       counts as RGB here, because the input stage has already converted it. */
    if (!fmt_yuv(in_fmt) && fmt_bgr(in_fmt)) {
        VPP_D("%s enable.\n", fmt_vu(out_fmt) ? "bgr2yvu" : "bgr2yuv");
        return fmt_vu(out_fmt) ? bgr2yvu_matrix_para : bgr2yuv_matrix_para;
    }
    VPP_D("%s enable.\n", fmt_vu(out_fmt) ? "rgb2yvu" : "rgb2yuv");
    return fmt_vu(out_fmt) ? rgb2yvu_matrix_para : rgb2yuv_matrix_para;
}

/* Output plane addresses of output F in slice j; 0 or -10 for a zero address. */
static s32 out_addrs(ivps_frame *o, const vpp_wq_attr *a, const vpp_rect *dst, u32 s, u32 j, u64 *py, u64 *pc,
                     u32 *pstride, s32 chn) {
    u32 bpp = (u32)ivps_bits_per_pixel_luma(o->format);
    u32 stride = o->stride;
    if (o->fbc_en) {
        u32 bits = (u32)ivps_format_bits_num(o->format);
        stride = stride * 8 / (bits ? bits : 8);
    }
    /* The derived chroma address is stored in the output frame itself, so later slices and later
       users of the frame see it too. */
    if (!o->blk.addr_c && o->blk.addr) o->blk.addr_c = o->blk.addr + (u64)o->h * o->stride;
    u64 y = o->blk.addr, c = o->blk.addr_c;
    VPP_D("Format: %d width: %d height: %d\n", o->format, o->w, o->h);
    if (o->fbc_en && !o->compress_level) {
        y += o->header_size;
        c += o->header_size_c;
        VPP_D("Lossyless FBC: addr:%llx addr_c:%llx\n", (unsigned long long)y, (unsigned long long)c);
    }
    /* With an aspect mode the picture goes into the rectangle dst, so the planes move to its top
       left corner by the same row arithmetic as in vppdev_input. A compressed output takes the
       other branch. */
    if (a->aspect_mode && !o->fbc_en) {
        u64 rows = (u64)dst->y0 * o->stride * 8 / bpp;
        c += ivps_yuv422_format_or_not(o->format) ? (dst->x0 + rows) * bpp / 8 : (dst->x0 + rows / 2) * bpp / 8;
        u32 dw = dst->w;
        if (dw % (2 * s)) {
            VPP_E("Slice mode output width: %d should be aligned to %d.\n", dw, 2 * s);
            /* Rounded down so that each slice has an even width: 1922 in two slices becomes 1922 /
               4 * 4 = 1920, and slice 1 starts at column 960 of the rectangle. Rounding up could
               reach past the rectangle. */
            dw = dw / (2 * s) * (2 * s);
            VPP_E("Output width change to %d.\n", dw);
        }
        y += (dst->x0 + rows) * bpp / 8 + (u64)(dw / s) * j * bpp / 8;
        c += (u64)(dw / s) * j * bpp / 8;
    } else {
        u32 w = o->w;
        if (w % (2 * s) && s > 1) {
            VPP_W("Slice mode output width: %d should be aligned to %d.\n", w, 2 * s);
            /* Here the width is rounded up, and only for finding the slice starts: 1922 in two
               slices gives 1924, so slice 1 starts at column 962. The frame keeps its own width. */
            w = (w + 2 * s - 1) / (2 * s) * (2 * s);
            VPP_W("Output width change to %d temporary.\n", w);
        }
        y += (u64)(w / s) * j * bpp / 8;
        c += (u64)(w / s) * j * bpp / 8;
    }
    /* On this return the three results are left unset, so callers must stop on a non-zero value
       before using them. */
    if (!y || !c) {
        if (chn >= 0)
            VPP_E("Output[%d] addr: %llx, addr_c: %llx is error.\n", chn, (unsigned long long)y, (unsigned long long)c);
        else
            VPP_E("Addr: %llx, addr_c: %llx is error.\n", (unsigned long long)y, (unsigned long long)c);
        return VPP_ERR_PARAM;
    }
    VPP_D("Ouput corrective: addr:%llx addr_c:%llx stride: %d\n", (unsigned long long)y, (unsigned long long)c, stride);
    *py = y;
    *pc = c;
    *pstride = stride;
    return 0;
}

/* Writes what the slice, tile and channel outputs have in common for output i. The start positions
   are set to zero here; the tile code, which needs others, writes them again afterwards. */
static void out_regs(vpp_cmd_list *l, u32 i, const ivps_frame *o, u64 y, u64 c, u32 stride, u32 batch) {
    u32 lvl = o->compress_level;
    vpp_writel(l, R_OUT_FMT(i), lvl << 21 | lvl << 17 | (o->fbc_en ? 1u << 13 : 0) | 0x4000 | (u32)(o->format & 0xFF) << 8,
               batch);
    vpp_writel(l, R_OUT_Y_HI(i), stride << 16 | (u32)(y >> 32 & 0xFFFF), batch);
    vpp_writel(l, R_OUT_Y_LO(i), (u32)y, batch);
    vpp_writel(l, R_OUT_C_HI(i), stride << 16 | (u32)(c >> 32 & 0xFFFF), batch);
    vpp_writel(l, R_OUT_C_LO(i), (u32)c, batch);
    vpp_writel(l, R_OUT_Y_POS(i), 0, batch);
    vpp_writel(l, R_OUT_C_POS(i), 0, batch);
    /* Clearing bit 14 before the comparison makes both the red-first and the blue-first variant of
       format 8 match. */
    s32 p565 = (o->format & ~0x4000) == 8;
    vpp_writel(l, R_565_EN(i), p565 ? 1 : 0, batch);
    vpp_writel(l, R_565_PARA(i), p565 ? 0x20102 : 0, batch);
}

/* ---- main output stage ---- */
static s32 vppdev_ouput(vpp_cmd_list *l, ivps_frame *o, vpp_wq_attr *a, u32 out_idx, u16 in_fmt, u32 s, u32 j,
                        u32 batch) {
    u64 y, c;
    u32 stride;
    /* -1 says that there is no channel number, which only changes the wording of the error
       message. */
    if (out_addrs(o, a, &a->out[out_idx].dst, s, j, &y, &c, &stride, -1)) return VPP_ERR_PARAM;
    VPP_D("Output_format: %d\n", o->format);
    VPP_D("fbc_en: %d, fbc_level: %d\n", o->fbc_en, o->compress_level);
    /* Outputs 1 to 3 belong to hardware-channel jobs. Their formats are set to zero so that only
       output 0 is active in this pass. */
    for (u32 i = 1; i < 4; i++) vpp_writel(l, R_OUT_FMT(i), 0, batch);
    out_regs(l, 0, o, y, c, stride, batch);
    if (fmt_yuv(o->format)) {
        vpp_batch_write(l, rgb2yuv_table(in_fmt, o->format), 24, batch);
        /* The conversion is set to 1 for 4:2:2, 3 for other YUV formats and 0 for RGB. The channel
           and tile outputs make the same choice. */
        vpp_writel(l, R_CSC_EN(0), ivps_yuv422_format_or_not(o->format) ? 1 : 3, batch);
    } else {
        VPP_D("rgb2yuv disable.\n");
        vpp_writel(l, R_CSC_EN(0), 0, batch);
    }
    return 0;
}

/* ---- hardware-channel output stage ---- */
static s32 vppdev_subfilter_ouput(vpp_cmd_list *l, ivps_frame *outs, vpp_wq_attr *a, u16 in_fmt, u32 s, u32 j) {
    /* The channels share one conversion table, chosen from channel 0's format even when that
       channel produces nothing. If channel 0 is not YUV, the plain table is loaded all the same,
       since another channel may still need it. */
    u16 f0 = a->chn[0].format;
    vpp_batch_write(l, fmt_yuv(f0) ? rgb2yuv_table(in_fmt, f0) : rgb2yuv_matrix_para, 24, j);
    /* All formats are zeroed first and out_regs then sets those of the producing channels. In the
       other order the producing channels would be switched off again. */
    for (u32 i = 0; i < 4; i++) vpp_writel(l, R_OUT_FMT(i), 0, j);
    for (u32 i = 0; i < VPP_HWCHN_NUM; i++) {
        ivps_frame *o = &outs[i];
        /* Bit 0x10 marks a channel that produces output in this job; the others stay at format 0. */
        if (!(o->valid & 0x10)) continue;
        u64 y, c;
        u32 stride;
        if (out_addrs(o, a, &a->chn[i].aspect, s, j, &y, &c, &stride, (s32)i)) return VPP_ERR_PARAM;
        out_regs(l, i, o, y, c, stride, j);
        if (fmt_yuv(o->format)) {
            VPP_D("chn: %d, rgb2yuv enable.\n", i);
            vpp_writel(l, R_CSC_EN(i), ivps_yuv422_format_or_not(o->format) ? 1 : 3, j);
        } else {
            VPP_D("chn: %d, rgb2yuv disable.\n", i);
            vpp_writel(l, R_CSC_EN(i), 0, j);
        }
    }
    return 0;
}

/* Batch bookkeeping: pass m > 0 closes its batch with its tag and a start write. */
static s32 pass_close(vpp_cmd_list *l, u32 m, u32 tag) { return m ? vpp_cmdq_batch_close(l, tag) : 0; }

s32 vppdev_start(engine_dev *dev, engine_wq *wq, ivps_frame *f) {
    vpp_job *job = (vpp_job *)dev->priv;
    vpp_wq_attr *a = (vpp_wq_attr *)wq->attr;
    vpp_cmd_list *l = &job->cmdq;
    s32 rc = 0;
    l->cmds = (vpp_cmd *)dev->cmd_virt; /* allocated with the first work queue */
    l->cap = dev->cmd_entries;
    vpp_cmdq_reset(l);
    VPP_D("vppdev start\n");
    /* Checked before any stage runs, because the output number indexes a->out and wq->cur_out. */
    if (a->fb_out_num > VPP_OUT_NUM) {
        VPP_E("[VPP] fb_out_num: %d is error. Must be between 0-32.\n", a->fb_out_num);
        return VPP_ERR_PARAM;
    }
    job->hwchn_mode = (u8)vpp_hwchn_mode(a);
    if (a->fb_out_num) {
        VPP_D("fb_out_num: %d.\n", a->fb_out_num);
        /* m numbers the passes across all outputs, while h restarts for each output. Two outputs
           of two slices each use batches 0 to 3 with tags 64, 66, 68 and 70. Using h as the batch
           number would mix the second output into the batches of the first. */
        u32 m = 0;
        for (u32 o = 0; o < a->fb_out_num && !rc; o++) {
            /* Each output may crop differently and vppdev_crop writes into the frame it is given,
               so it works on a copy and the job's frame stays as it came. */
            ivps_frame in = *f;
            vppdev_crop(wq, &in, &a->out[o], 1);
            u32 s = vpp_slice_validity_check(&in, a, o);
            for (u32 h = 0; h < s && !rc; h++, m++) {
                rc = vppdev_input(l, &in, a->out[o].format, s, h, m);
                if (rc) break;
                vppdev_masks_clear(l, m); /* no layer is drawn with several outputs */
                vppdev_overlays_clear(l, m);
                vppdev_resize(l, &in, a, o, s, m);
                rc = vppdev_ouput(l, &wq->cur_out[o], a, o, in.format, s, h, m);
                VPP_D("i: %d, cmd_cnt: %d.\n", o, m);
                if (!rc) rc = pass_close(l, m, 64 + 2 * m);
            }
        }
        /* A failed stage or a list that does not pass its check ends the job here, before the tag
           and start writes. */
        if (rc || vpp_cmdq_check(l)) return VPP_ERR_PARAM;
        /* Batch 0 is not closed by pass_close. Its tag, 64 + 2 * 0, and the start below are
           written directly instead. */
        writel(64, (u8 __iomem *)dev->regs + R_PASS_TAG);
    } else {
        VPP_D("fb_out_num: %d.\n", a->fb_out_num);
        /* A single picture is cropped in place, and every slice below reads the resulting
           rectangle from f. */
        vppdev_crop(wq, f, &a->out[0], 0);
        u32 s = vpp_slice_validity_check(f, a, 0);
        for (u32 h = 0; h < s && !rc; h++) {
            if (s > 1) VPP_D("Slice mode, slice: %d.\n", h);
            /* The input stage needs the output format only to choose between the RGB and BGR
               tables. In channel mode the format of channel 0 decides for all channels. */
            rc = vppdev_input(l, f, job->hwchn_mode ? a->chn[0].format : a->out[0].format, s, h, h);
            if (rc) break;
            if (job->hwchn_mode) {
                vppdev_masks_clear(l, h);
                /* All masks of the slice are cleared first, then each producing channel adds its
                   own, placed by its share of the channel's width. */
                for (u32 c = 0; c < VPP_HWCHN_NUM; c++)
                    if (a->chn[c].flags & 0x10)
                        vppdev_chn_mask_slice_attr(l, a->chn_mask[c], c, &a->chn[c], a->chn[c].width / s, h);
                vppdev_chn_overlay_slice_attr(l, a, s, h);
            } else {
                vppdev_mask_slice_attr(l, a, f, s, h);
                vppdev_overlay_slice_attr(l, a, s, h);
            }
            if (job->hwchn_mode) {
                vppdev_subfilter_resize(l, f, wq->cur_out, a, s, h);
                rc = vppdev_subfilter_ouput(l, wq->cur_out, a, f->format, s, h);
            } else {
                vppdev_resize(l, f, a, 0, s, h);
                rc = vppdev_ouput(l, &wq->cur_out[0], a, 0, f->format, s, h, h);
            }
            /* Slice h carries tag 4 + 2 * h, so slices 0, 1 and 2 have tags 4, 6 and 8. Jobs with
               several outputs begin at 64 instead. */
            if (!rc) rc = pass_close(l, h, 4 + 2 * h);
        }
        if (rc || vpp_cmdq_check(l)) return VPP_ERR_PARAM;
        writel(4, (u8 __iomem *)dev->regs + R_PASS_TAG);
    }
    /* The last write of a job: the list must be complete and checked and the first tag set before
       the hardware runs. */
    writel(1, (u8 __iomem *)dev->regs + R_START);
    return 0;
}

/* ---- in-place jobs: the frame is drawn on region by region ---- */
static void vppdev_cmdq_prepare(vpp_cmd_list *l, const ivps_frame *f) {
    /* Everything the regions have in common goes once into batch 0. The later batches set only
       planes, sizes and the one layer of their region, so they rely on these settings staying in
       force. A setting that differs between regions does not belong here. */
    const u32 lvl = f->compress_level;
    VPP_D("pool_en:%d blk_id:%x addr:%llx frame->fbdc_en:%d\n", f->blk.blk_valid, f->blk.blk_id,
          (unsigned long long)f->blk.addr, f->fbc_en);
    VPP_D("format:%d src x0:%d y0:%d src w:%d h:%d\n", f->format, f->src_x0, f->src_y0, f->src_w, f->src_h);
    VPP_D("fbdc_en: %d fbdc_level: %d\n", f->fbc_en, lvl);
    VPP_D("Input_format: %d\n", f->format);
    /* For the V-first format the table that writes chroma in V, U order is paired with bit 15 of
       the input format. Reading and writing then agree, and pixels that no layer covers keep their
       colours. */
    u32 swap = 0;
    if (fmt_yuv(f->format)) {
        vpp_writel(l, R_CSC_EN(0), 3, 0);
        swap = (u32)fmt_vu(f->format);
        VPP_D("%s and %s enable.\n", swap ? "rgb2yvu" : "rgb2yuv", swap ? "yvu2rgb" : "yuv2rgb");
        vpp_batch_write(l, swap ? rgb2yvu_matrix_para : rgb2yuv_matrix_para, 24, 0);
        vpp_batch_write(l, yuv2rgb_matrix_para, 15, 0);
    } else {
        VPP_D("rgb2yuv and yuv2rgb disable.\n");
        vpp_writel(l, R_CSC_EN(0), 0, 0);
    }
    const u32 fbc = f->fbc_en ? 1u << 13 : 0;
    vpp_writel(l, R_IN_FMT, (u32)(f->format & 0xFF) << 8 | swap << 15 | fbc | 1u << 14, 0);
    /* The output takes the format, level and compression flag of the input, because the result
       goes back into the same picture. */
    vpp_writel(l, R_OUT_FMT(0), (u32)(f->format & 0xFF) << 8 | lvl << 21 | lvl << 17 | fbc | 1u << 14, 0);
    const s32 p565 = (f->format & ~0x4000) == 8;
    vpp_writel(l, R_565_EN(0), p565 ? 1 : 0, 0);
    vpp_writel(l, R_565_PARA(0), p565 ? 0x20102 : 0, 0);
    vpp_writel(l, R_IN_Y_LVL, lvl, 0);
    vpp_writel(l, R_IN_C_LVL, lvl, 0);
    vpp_writel(l, R_FBC_CROP_EN, 0, 0);
    vpp_writel(l, 0x03B4u, 0, 0);
    /* A region is written back at its own size, so the scalers stay off. */
    for (u32 k = 0; k < VPP_SCALER_NUM; k++) vpp_writel(l, 0x03C4u + VPP_SCALER_STRIDE * k, 0, 0);
    for (u32 i = 1; i < VPP_HWCHN_NUM; i++) vpp_writel(l, R_OUT_FMT(i), 0, 0);
    /* Layers are cleared once here. After that each region enables one layer and turns off the
       kind it does not use. */
    vppdev_overlays_clear(l, 0);
    vppdev_masks_clear(l, 0);
}

/* The planes of region g of frame f, input and output alike; -10 for a frame without address. */
static s32 vppdev_cmdq_crop_input(vpp_cmd_list *l, const ivps_frame *f, const vpp_region *g, u32 batch) {
    u64 y, c;
    u32 stride = f->stride, pos = 0;
    if (f->fbc_en) {
        u32 bits = (u32)ivps_format_bits_num(f->format);
        stride = stride * 8 / (bits ? bits : 8);
        /* A compressed frame must bring both plane addresses. There is no fallback to the pool
           handle or to a chroma plane derived from the height, as there is for uncompressed
           frames. */
        if (!f->blk.addr || !f->blk.addr_c) {
            VPP_E("addr is null\n");
            return VPP_ERR_PARAM;
        }
        y = f->blk.addr + f->header_size;
        c = f->blk.addr_c + f->header_size_c;
        /* A region of a compressed frame is selected by position and the addresses stay at the
           start of the data. For x = 64 and y = 32 the word is 0x200040. */
        pos = (u32)g->y << 16 | g->x;
        VPP_D("crop_y0:%d, crop_x0:%d\n", g->y, g->x);
    } else {
        u32 bpp = (u32)ivps_bits_per_pixel_luma(f->format);
        u64 base = f->blk.addr ? f->blk.addr : zv_pool_handle2physaddr(f->blk.blk_id);
        /* Both the address and the pixel depth are checked before the division by bpp below. */
        if (!base || (s32)bpp <= 0) {
            VPP_E("addr is null\n");
            return VPP_ERR_PARAM;
        }
        u64 base_c = f->blk.addr_c ? f->blk.addr_c : base + (u64)f->stride * f->h;
        /* Pixels in the rows above the region. For y = 50, a stride of 1920, 8 bits and x = 100:
           rows = 96000, so luma moves by 96100 bytes and chroma by 48100, or by the full 96100 for
           4:2:2. */
        u64 rows = (u64)g->y * f->stride * 8 / bpp;
        y = base + (rows + g->x) * bpp / 8;
        c = base_c + (ivps_yuv422_format_or_not(f->format) ? rows + g->x : g->x + rows / 2) * bpp / 8;
    }
    VPP_D("fbc_en %d ouput addr: %llx, addr_c: %llx\n", f->fbc_en, (unsigned long long)y, (unsigned long long)c);
    VPP_D("header_size: %d, header_size_c: %d\n", f->header_size, f->header_size_c);
    if (!y) return VPP_ERR_PARAM;
    /* Input and output get the same positions, addresses and strides, so the pass overwrites
       exactly the pixels it reads. A change to one side has to be made to the other. */
    vpp_writel(l, R_IN_Y_POS, pos, batch);
    vpp_writel(l, R_IN_C_POS, pos, batch);
    vpp_writel(l, R_OUT_Y_POS(0), pos, batch);
    vpp_writel(l, R_OUT_C_POS(0), pos, batch);
    vpp_writel(l, R_IN_Y_HI, stride << 16 | (u32)(y >> 32 & 0xFFFF), batch);
    vpp_writel(l, R_IN_Y_LO, (u32)y, batch);
    vpp_writel(l, R_OUT_Y_HI(0), stride << 16 | (u32)(y >> 32 & 0xFFFF), batch);
    vpp_writel(l, R_OUT_Y_LO(0), (u32)y, batch);
    vpp_writel(l, R_IN_C_HI, stride << 16 | (u32)(c >> 32 & 0xFFFF), batch);
    vpp_writel(l, R_IN_C_LO, (u32)c, batch);
    vpp_writel(l, R_OUT_C_HI(0), stride << 16 | (u32)(c >> 32 & 0xFFFF), batch);
    vpp_writel(l, R_OUT_C_LO(0), (u32)c, batch);
    const u32 size = (u32)g->h << 16 | g->w;
    vpp_writel(l, R_IN_SIZE2, size, batch);
    vpp_writel(l, R_IN_SIZE, size, batch);
    /* The output size equals the input size set above, which keeps the pass at 1:1. */
    vpp_writel(l, 0x03C8u, size, batch);
    return 0;
}

/* One pass per region; the number of regions programmed (0: none), or -10. */
static s32 vppdev_inplace_cmdqueue_push(vpp_cmd_list *l, const ivps_frame *f, vpp_wq_attr *a) {
    static vpp_region rgn[VPP_REGION_NUM]; /* one job at a time, under the engine's lock */
    u32 n = vppdev_inplace_region_prepare(f, a, rgn);
    /* Without regions nothing is added to the list, and the caller can finish the job without the
       hardware. */
    if (!n) return 0;
    vppdev_cmdq_prepare(l, f);
    for (u32 r = 0; r < n; r++) {
        const vpp_region *g = &rgn[r];
        VPP_D("region[%d] crop_x0:%d crop_y0:%d crop_w:%d crop_h:%d\n", r, g->x, g->y, g->w, g->h);
        if (vppdev_cmdq_crop_input(l, f, g, r)) return VPP_ERR_PARAM;
        /* Layer numbers below VPP_OVERLAY_NUM are overlay records; the masks follow, so mask 0 has
           the number VPP_OVERLAY_NUM. Each region draws through the first hardware layer of its
           kind and turns off the first layer of the other kind, or the layer of an earlier region
           would be drawn here again. */
        if (g->layer >= VPP_OVERLAY_NUM) {
            vpp_writel(l, 0x1AC4u, 0, r); /* overlay layer 0 */
            vppdev_cmdq_mask_attr(l, &a->mask[g->layer - VPP_OVERLAY_NUM], g->x, g->y, g->w, g->h, r);
        } else {
            vpp_writel(l, 0x02F0u, 0, r); /* mask 0 */
            /* Only the column is passed on: the overlay is placed at row 0 of the pass, so its
               region has to start at the overlay's own top row. Masks get the full rectangle. */
            vppdev_cmdq_overlay_attr(l, &a->overlay[g->layer], g->x, r);
        }
        if (pass_close(l, r, 4 + 2 * r)) return VPP_ERR_PARAM;
    }
    return (s32)n;
}

s32 vppdev_start_inplace(engine_dev *dev, engine_wq *wq, ivps_frame *f) {
    vpp_job *job = (vpp_job *)dev->priv;
    vpp_cmd_list *l = &job->cmdq;
    VPP_D("piston start inplace\n");
    wq->cur_out[0] = *f; /* the output is the input picture */
    /* Input and output now name the same block, so it gets a second reference. It is taken before
       anything can fail and is still held on every return below, including the error and the
       ENG_DONE_NO_HW case. */
    zv_ivps_block_incref(&wq->cur_out[0].blk, &wq->stat.RefcntInc);
    l->cmds = (vpp_cmd *)dev->cmd_virt;
    l->cap = dev->cmd_entries;
    vpp_cmdq_reset(l);
    s32 n = vppdev_inplace_cmdqueue_push(l, f, (vpp_wq_attr *)wq->attr);
    if (n < 0 || vpp_cmdq_check(l)) {
        VPP_E("wq[%d] in-place job dropped\n", wq->wq_idx);
        return VPP_ERR_PARAM;
    }
    /* Tells the caller that the job is finished and that the hardware was not started. */
    if (!n) return ENG_DONE_NO_HW;
    writel(4, (u8 __iomem *)dev->regs + R_PASS_TAG);
    writel(1, (u8 __iomem *)dev->regs + R_START);
    return 0;
}

/* ---- compressed frames wider than 4096: tiles ---- */
typedef struct {
    /* Number of entries used in both arrays: input tile k produces output tile k. */
    u8 num;
    struct {
        u16 x0, width;
    } in[VPP_TILE_MAX];
    struct {
        u32 scl_x0; /* 1/64 input pixel */
        /* addr_x0 is the output column where the tile is written. Output tiles join without a gap,
           each starting where the previous one ends, while input tiles may overlap. */
        u16 scl_width, addr_x0, width;
    } out[VPP_TILE_MAX];
} vpp_tiles;

static u32 align_dn(u32 v, u32 a) { return v / a * a; }

/* Splits W input columns into tiles of at most 4096 and finds the output columns of each. Input
   starts are multiples of a_in and output widths multiples of a_out. Example with W = 5000, D =
   1920, a_in = 128, a_out = 2: tile 0 reads 4096 columns and writes 1572; tile 1 reads 1032
   columns from 3968 and writes 348, together 1920. */
static void vppdev_fbcdc_tile_param_calc(u32 W, u32 D, u32 a_in, u32 a_out, vpp_tiles *t) {
    ZV_OSAL_LIB_memset(t, 0, sizeof(*t));
    VPP_D("src_width: %d, dst_width: %d.\n", W, D);
    if (W <= 4096) {
        t->num = 1;
        t->in[0].width = (u16)W;
        t->out[0].scl_width = t->out[0].width = (u16)align_dn(D, a_out);
        return;
    }
    t->in[0].width = 4096;
    t->out[0].scl_width = t->out[0].width = (u16)align_dn(D * 4096 / W, a_out);
    /* What remains is counted from the input that the output tile really used, not from 4096. In
       the example 1572 * 5000 / 1920 = 4093 is aligned down to 3968, so 1032 columns remain and
       tile 1 reads columns 3968 to 4095 again. */
    s32 m = (s32)W - (s32)align_dn(t->out[0].width * W / D, a_in);
    u32 sum = t->out[0].width, n = 1;
    /* the tables hold five tiles: the loop stops there */
    while (m > 0 && n < VPP_TILE_MAX) {
        u32 i = n - 1;
        t->in[n].x0 = (u16)(t->in[i].x0 + align_dn((u32)(s16)(t->out[i].width * W / D), a_in));
        t->in[n].width = (u16)(m < 4096 ? m : 4096);
        /* the input position of the tile's first output column, from the tile's first column: the
         * previous tile's phase carries over (without it a third tile starts at the wrong column) */
        const s64 scl = (s64)t->out[i].scl_x0 + (s64)t->out[i].width * W * 64 / D +
                        ((s64)t->in[i].x0 - (s64)t->in[n].x0) * 64;
        /* In the example the first output column of tile 1 lies at 262000 / 64 = 4093.75 in the
           picture. Relative to column 3968 that is 8048, or 125.75 pixels. A negative position is
           raised to 0. */
        t->out[n].scl_x0 = (u32)(scl > 0 ? scl : 0);
        /* The output columns the tile could fill, less those its start phase skips. In the example
           1032 * 1920 / 5000 = 396, the skipped part is 48, and 348 remain. */
        s32 w = (s32)(t->in[n].width * D / W) - (s32)((t->out[n].scl_x0 * D / W) >> 6);
        u32 wu = align_dn(w > 0 ? (u32)w : 0, a_out);
        if (sum + wu > D) wu = D - sum; /* the tiles never write past the output's width */
        t->out[n].scl_width = t->out[n].width = (u16)wu;
        t->out[n].addr_x0 = (u16)(t->out[i].addr_x0 + t->out[i].width);
        VPP_D("index: %d, input nX0: %d, nWidth: %d.\n", n, t->in[n].x0, t->in[n].width);
        VPP_D("index: %d, output nSclX0: %d, nSclWidth: %d, nAddrX0: %d, nWidth: %d.\n", n, t->out[n].scl_x0,
              t->out[n].scl_width, t->out[n].addr_x0, t->out[n].width);
        m -= (s32)align_dn(t->out[n].width * W / D, a_in);
        sum += t->out[n].width;
        n++;
        if (sum == D) {
            VPP_D("sum_cropout_width == dst_width\n");
            break;
        }
        if (t->out[n - 1].width == 0) break; /* no progress */
    }
    /* Reported when the table is full before the output width is reached. The five tiles already
       worked out are still used. */
    if (m > 0 && n == VPP_TILE_MAX && sum != D)
        VPP_E("fbcdc nTileNum: %d must between %d - %d, changes to %d.\n", n + 1, 1, VPP_TILE_MAX, VPP_TILE_MAX);
    t->num = (u8)n;
}

/* The tiles of the hardware channels: the input tiles (in `base`) and each producing channel's
 * output tiles. */
typedef struct {
    /* The channels read the same input tiles, so num and in come from here; the output tiles of
       the channels are in the array below. */
    vpp_tiles base;
    struct {
        u32 scl_x0;
        u16 scl_width, addr_x0, width;
    } out[VPP_HWCHN_NUM][VPP_TILE_MAX];
} vpp_chn_tiles;

static s32 chn_producing(const ivps_frame *outs, u32 j) { return (outs[j].valid & 0x10) != 0; }

/* The split of vppdev_fbcdc_tile_param_calc for several channels with common input tiles. The next
   tile starts where the channel that used the least input stopped, so no channel misses columns;
   the others make up for it through their start phase. With W = 7680 and widths 1920 and 1000,
   alignment 128 for input and 2 for output, tile 0 uses 4096 and 3968 columns, so tile 1 starts at
   3968. */
static void vppdev_fbcdc_subfilter_tile_param_calc(u32 W, u32 a_in, const ivps_frame *outs, const vpp_wq_attr *a,
                                                   vpp_chn_tiles *t) {
    ZV_OSAL_LIB_memset(t, 0, sizeof(*t));
    u32 D[VPP_HWCHN_NUM] = {0}, al[VPP_HWCHN_NUM] = {0}, S[VPP_HWCHN_NUM] = {0};
    for (u32 j = 0; j < VPP_HWCHN_NUM; j++) {
        /* A width of 0 stands for a channel without output. The loops below skip it, which also
           keeps it out of the divisions. */
        D[j] = chn_producing(outs, j) ? a->chn[j].width : 0;
        al[j] = outs[j].fbc_en ? 128 : 2;
    }
    VPP_D("src_width: %d, dst_width[0]: %d, dst_width[1]: %d, dst_width[2]: %d, dst_width[3]: %d.\n", W, D[0], D[1], D[2],
          D[3]);
    t->base.in[0].width = (u16)(W <= 4096 ? W : 4096);
    u32 c = 0;
    for (u32 j = 0; j < VPP_HWCHN_NUM; j++) {
        if (!D[j]) continue;
        u32 w = W <= 4096 ? align_dn(D[j], al[j]) : align_dn(4096 * D[j] / W, al[j]);
        t->out[j][0].scl_width = t->out[j][0].width = (u16)w;
        S[j] = w;
        u32 used = w ? align_dn(W * w / D[j], a_in) : 0;
        /* Keeps the smallest amount of input used so far; 0 means that no channel has been counted
           yet. */
        if (!c || used < c) c = used;
        if (W <= 4096)
            VPP_D("output[%d] nSclX0: %d, nSclWidth: %d, nAddrX0: %d, nWidth: %d.\n", j, 0, w, 0, w);
        else
            VPP_D("output[%d] index: %d, nSclX0: %d, nSclWidth: %d, nAddrX0: %d, nWidth: %d.\n", j, 0, 0, w, 0, w);
    }
    if (W > 4096)
        for (u32 j = 0; j < VPP_HWCHN_NUM; j++)
            if (D[j]) VPP_D("tmp_min_width:%d sum_cropout_width[%d]:%d\n", c, j, S[j]);
    u32 n = 1;
    /* With no producing channel c stays 0 and the result is a single tile. */
    if (W > 4096 && c) {
        s32 r = (s32)W - (s32)c;
        s32 end = 0;
        /* the tables hold five tiles: the loop stops there */
        while (r > 0 && n < VPP_TILE_MAX && !end) {
            const u32 i = n - 1;
            t->base.in[n].x0 = (u16)(t->base.in[i].x0 + c);
            t->base.in[n].width = (u16)(r < 4096 ? r : 4096);
            u32 next = 0;
            for (u32 j = 0; j < VPP_HWCHN_NUM; j++) {
                if (!D[j]) continue;
                /* The channel's own phase in 1/64 pixel, relative to the common tile start. In the
                   example above channel 0 starts at 8192, which is 128 pixels into tile 1, and
                   channel 1 at 7536. */
                const s64 scl = (s64)t->out[j][i].scl_x0 + ((s64)t->base.in[i].x0 - (s64)t->base.in[n].x0) * 64 +
                                (s64)W * t->out[j][i].width * 64 / D[j];
                t->out[j][n].scl_x0 = (u32)(scl > 0 ? scl : 0);
                s64 w = (s64)D[j] * t->base.in[n].width / W - (((s64)D[j] * t->out[j][n].scl_x0 / W) >> 6);
                u32 wu = align_dn(w > 0 ? (u32)w : 0, al[j]);
                t->out[j][n].addr_x0 = (u16)(t->out[j][i].addr_x0 + t->out[j][i].width);
                u32 used = wu ? align_dn(W * wu / D[j], a_in) : 0;
                if (!next || used < next) next = used;
                VPP_D("index: %d, cur_width: %d.tmp_min_width:%d\n", n, wu, next);
                /* Keeps the sum of a channel's tiles within its width. In the example tile 1 gives
                   896 and 468 columns, which complete 1024 + 896 = 1920 and 532 + 468 = 1000. */
                if (S[j] + wu > D[j]) wu = D[j] - S[j];
                VPP_D("tmp_min_width:%d sum_cropout_width[%d]:%d tOutTile[i].tChnTile[index].nWidth:%d\n", next, j,
                      S[j] + wu, wu);
                t->out[j][n].scl_width = t->out[j][n].width = (u16)wu;
                S[j] += wu;
                /* The walk ends after the tile in which a channel reaches its full width. */
                if (S[j] == D[j]) end = 1;
            }
            n++;
            if (end) VPP_D("sum_cropout_width == dst_width, end_tile_flag: %d.\n", end);
            if (!next) break; /* no progress */
            c = next;
            r -= (s32)c;
        }
        if (r > 0 && !end && n == VPP_TILE_MAX)
            VPP_E("fbcdc nTileNum: %d must between %d - %d, changes to %d.\n", VPP_TILE_MAX, 1, VPP_TILE_MAX,
                  VPP_TILE_MAX);
    }
    t->base.num = (u8)n;
}

/* Programs input tile k. A tile covers the full picture height and differs from its neighbours
   only in start column and width. A compressed frame takes the start column as a position, an
   uncompressed one as a byte offset added to both planes. */
static s32 vppdev_fbcdc_input(vpp_cmd_list *l, const ivps_frame *f, const vpp_tiles *t, u16 out_fmt, u32 k) {
    u64 y, c;
    u32 stride = f->stride, pos = 0;
    if (f->fbc_en) {
        u32 bits = (u32)ivps_format_bits_num(f->format);
        stride = stride * 8 / (bits ? bits : 8);
        y = f->blk.addr + (f->compress_level ? 0 : f->header_size);
        c = f->blk.addr_c + (f->compress_level ? 0 : f->header_size_c);
        pos = t->in[k].x0;
        VPP_D("input[%d]nX0: %d.\n", k, pos);
    } else {
        u32 bpp = (u32)ivps_bits_per_pixel_luma(f->format);
        y = f->blk.addr ? f->blk.addr : zv_pool_handle2physaddr(f->blk.blk_id);
        if (!y) {
            VPP_E("addr is null\n");
            return VPP_ERR_PARAM;
        }
        c = f->blk.addr_c ? f->blk.addr_c : y + (u64)f->h * f->stride;
        y += (u64)t->in[k].x0 * bpp / 8;
        c += (u64)t->in[k].x0 * bpp / 8;
    }
    if (fmt_yuv(f->format)) {
        const vpp_cmd *tb = (!fmt_yuv(out_fmt) && fmt_bgr(out_fmt)) ? yuv2bgr_matrix_para : yuv2rgb_matrix_para;
        vpp_cmdq_batch_writel(l, tb, k);
    }
    u32 fmt = (u32)(f->format & 0xFF) << 8 | (f->fbc_en ? 1u << 13 : 0) | 1u << 14 | ((f->format & 0x4000) ? 1u << 15 : 0);
    vpp_writel(l, R_IN_FMT, fmt, k);
    vpp_writel(l, R_IN_Y_LVL, f->compress_level, k);
    vpp_writel(l, R_IN_C_LVL, f->compress_level, k);
    vpp_writel(l, R_IN_Y_POS, pos, k);
    vpp_writel(l, R_IN_C_POS, pos, k);
    vpp_writel(l, R_IN_Y_HI, stride << 16 | (u32)(y >> 32 & 0xFFFF), k);
    vpp_writel(l, R_IN_Y_LO, (u32)y, k);
    vpp_writel(l, R_IN_C_HI, stride << 16 | (u32)(c >> 32 & 0xFFFF), k);
    vpp_writel(l, R_IN_C_LO, (u32)c, k);
    VPP_D("input[%d]nWidth: %d.\n", k, t->in[k].width);
    vpp_writel(l, R_IN_SIZE2, (u32)f->h << 16 | t->in[k].width, k);
    vpp_writel(l, R_IN_SIZE, (u32)f->h << 16 | t->in[k].width, k);
    return 0;
}

/* Filter window from the whole-number ratio of input to output, which comes out as 1 or 3: 3000 to
   1920 has ratio 1 and gives 1, 3840 to 1920 has ratio 2 and gives 3, and higher ratios are held
   at 3. The output size must not be zero. */
static u32 fbcdc_window(u32 in, u32 out) {
    if (in == out) return 1;
    u32 w = 2 * (in / out);
    w = w > 1 ? w - 1 : 1;
    return w > 3 ? 3 : w;
}

static void vppdev_fbcdc_resize(vpp_cmd_list *l, const ivps_frame *f, const vpp_wq_attr *a, const vpp_tiles *t,
                                u32 k) {
    u32 W = f->w, D = a->out[0].width, Hi = f->h, Ho = a->out[0].height, Wo = t->out[k].scl_width;
    if (a->aspect_mode)
        VPP_E("FBCDC tile mode don't support aspect ratio. Treat as ZV_IVPS_ASPECT_RATIO_STRETCH.\n");
    VPP_D("fbcdc nTileNum: %d, aspect_mode: %d, input_w: %d, input_h: %d, output_w: %d, output_h: %d\n", t->num,
          a->aspect_mode, t->in[k].width, Hi, Wo, Ho);
    if (W == D && Hi == Ho) {
        VPP_D("Don't need to scale\n");
    } else if (D && Ho) {
        /* Steps are in 1/1024 and come from the full picture, not from the tile, so all tiles
           scale alike and meet without a jump: 7680 to 3840 gives 2048 in each tile. */
        u32 hs = W * 1024 / D, vs = Hi * 1024 / Ho;
        if (hs >= VPP_STEP_MIN && hs <= VPP_STEP_MAX && vs >= VPP_STEP_MIN && vs <= VPP_STEP_MAX) {
            /* The largest step passes the range test but is written one lower. */
            if (hs == VPP_STEP_MAX) hs--;
            if (vs == VPP_STEP_MAX) vs--;
            u32 ww = fbcdc_window(W, D), wh = fbcdc_window(Hi, Ho);
            if (D < W || Ho < Hi) {
                VPP_D("Scale down.\n");
                vpp_writel(l, 0x03C4u, 1, k);
                vpp_writel(l, 0x03CCu, vs << 16 | hs, k);
                vpp_writel(l, 0x07D0u, wh, k);
                /* The start phase from the tile table shares this register with the window, whose
                   value of at most 3 stays below bit 6. Without the phase each tile would start
                   scaling at its own first input column instead of where the previous tile
                   stopped. */
                vpp_writel(l, 0x07D4u, ww | t->out[k].scl_x0 << 6, k);
                u32 r = (u32)ivps_scale_range_transform(hs);
                vpp_writel(l, VPP_SD_SUM_REG, vpp_scale_filter_sum_word(r, ww, wh), k);
                vpp_scale_filter_attr_config(l, r, 0, ww, wh, k);
            }
        } else {
            VPP_E("scale step w:%d h:%d is error.Must between 32 - 32768\n", hs, vs);
        }
    }
    /* The output size is written whether or not the scaler is used; the caller has switched the
       scalers off before. */
    vpp_writel(l, 0x03C8u, Ho << 16 | Wo, k);
}

/* The hardware channels' down-scalers for tile k, each from its own start phase. */
static void vppdev_fbcdc_subfilter_resize(vpp_cmd_list *l, const ivps_frame *f, const ivps_frame *outs,
                                          const vpp_wq_attr *a, const vpp_chn_tiles *t, u32 k) {
    const u32 W = f->w, Wi = t->base.in[k].width, Hi = f->h;
    VPP_D("fbcdc nTileNum: %d, tile_cnt: %d, aspect_mode: %d.\n", t->base.num, k, a->aspect_mode);
    for (u32 j = 0; j < VPP_HWCHN_NUM; j++) {
        if (!chn_producing(outs, j)) continue;
        const vpp_chn_attr *c = &a->chn[j];
        if (a->aspect_mode)
            VPP_E("FBCDC tile mode don't support aspect ratio. Treat as ZV_IVPS_ASPECT_RATIO_STRETCH.\n");
        const u32 Wo = t->out[j][k].scl_width, Ho = c->height, reg = VPP_SCALER_STRIDE * j;
        VPP_D("input_w: %d, input_h: %d, dst_width: %d, dst_height: %d.\n", Wi, Hi, Wo, Ho);
        if ((Wo < Wi || Ho < Hi) && c->width && Ho) {
            VPP_D("HW_CHN[%d]Scale down.\n", j);
            u32 hs = W * 1024 / c->width, vs = Hi * 1024 / Ho;
            /* A step outside the range leaves this channel early, so its size register is not
               written either. */
            if (!vpp_chn_step_ok(j, hs, "scale_w") || !vpp_chn_step_ok(j, vs, "scale_h")) continue;
            if (hs == VPP_STEP_MAX) hs--;
            if (vs == VPP_STEP_MAX) vs--;
            const u32 ww = fbcdc_window(W, c->width), wh = fbcdc_window(Hi, Ho);
            /* A width the channel's scaler does not accept switches the scaler off, while the
               output size below is still written. */
            if (vpp_scalerdown_width_check(j, Wo, outs[j].fbc_en)) {
                vpp_writel(l, 0x03C4u + reg, 0, k);
            } else {
                vpp_writel(l, 0x03C4u + reg, 1, k);
                vpp_writel(l, 0x03CCu + reg, vs << 16 | hs, k);
                vpp_writel(l, 0x07D0u + reg, wh, k);
                vpp_writel(l, 0x07D4u + reg, ww | t->out[j][k].scl_x0 << 6, k);
                const u32 r = (u32)ivps_scale_range_transform(hs);
                vpp_writel(l, VPP_SD_SUM_REG + reg, vpp_scale_filter_sum_word(r, ww, wh), k);
                vpp_scale_filter_attr_config(l, r, j, ww, wh, k);
            }
        }
        vpp_writel(l, 0x03C8u + reg, Ho << 16 | Wo, k);
    }
}

/* The hardware channels' outputs for tile k: an uncompressed one advanced to the tile's
 * columns, a compressed one at its start position. */
static s32 vppdev_fbcdc_subfilter_ouput(vpp_cmd_list *l, ivps_frame *outs, const vpp_wq_attr *a, u16 in_fmt,
                                        const vpp_chn_tiles *t, u32 k) {
    const u16 f0 = a->chn[0].format;
    vpp_cmdq_batch_writel(l, fmt_yuv(f0) ? rgb2yuv_table(in_fmt, f0) : rgb2yuv_matrix_para, k);
    for (u32 i = 0; i < 4; i++) vpp_writel(l, R_OUT_FMT(i), 0, k);
    for (u32 j = 0; j < VPP_HWCHN_NUM; j++) {
        ivps_frame *o = &outs[j];
        if (!chn_producing(outs, j)) continue;
        u32 stride = o->stride, pos = 0;
        if (!o->blk.addr_c && o->blk.addr) o->blk.addr_c = o->blk.addr + (u64)o->h * o->stride;
        u64 y = o->blk.addr, c = o->blk.addr_c;
        if (o->fbc_en) {
            const u32 bits = (u32)ivps_format_bits_num(o->format);
            stride = stride * 8 / (bits ? bits : 8);
            if (!o->compress_level) {
                y += o->header_size;
                c += o->header_size_c;
            }
            /* A compressed output stays at its start address and gets the tile's column as a
               position, whereas an uncompressed one is moved by the bytes of that column. */
            pos = t->out[j][k].addr_x0;
            VPP_D("HWCHN[%d] output[%d]nAddrX0: %d.\n", j, k, pos);
        } else {
            const u32 bpp = (u32)ivps_bits_per_pixel_luma(o->format);
            y += (u64)t->out[j][k].addr_x0 * bpp / 8;
            c += (u64)t->out[j][k].addr_x0 * bpp / 8;
        }
        /* Tests the frame's own luma address, because y already includes the header size or the
           tile offset and would not be zero even for a missing address. */
        if (!o->blk.addr || !c) {
            VPP_E("HWCHN[%d] output addr: %llx, addr_c: %llx is error.\n", j, (unsigned long long)y,
                  (unsigned long long)c);
            return VPP_ERR_PARAM;
        }
        out_regs(l, j, o, y, c, stride, k);
        /* Has to follow out_regs, which sets both positions to zero. */
        vpp_writel(l, R_OUT_Y_POS(j), pos, k);
        vpp_writel(l, R_OUT_C_POS(j), pos, k);
        vpp_writel(l, R_CSC_EN(j), fmt_yuv(o->format) ? (ivps_yuv422_format_or_not(o->format) ? 1 : 3) : 0, k);
    }
    return 0;
}

/* A compressed job of the hardware channels in tiles. */
static s32 vppdev_fbcdc_subfilter_start(engine_dev *dev, engine_wq *wq, ivps_frame *f) {
    vpp_job *job = (vpp_job *)dev->priv;
    vpp_wq_attr *a = (vpp_wq_attr *)wq->attr;
    vpp_cmd_list *l = &job->cmdq;
    vpp_chn_tiles t;
    /* Compressed pictures are split at multiples of 128 columns, uncompressed ones at even
       columns. */
    vppdev_fbcdc_subfilter_tile_param_calc(f->w, f->fbc_en ? 128 : 2, wq->cur_out, a, &t);
    VPP_D("fbcdc nTileNum: %d.\n", t.base.num);
    for (u32 k = 0; k < t.base.num; k++) {
        if (t.base.num > 1) VPP_D("Tile mode, tile: %d.\n", k);
        if (t.base.num > 1) {
            /* the input's masks by the input tile, each channel's masks and overlays by its tile */
            u32 tiles[VPP_HWCHN_NUM][2];
            vppdev_fbcdc_mask_tile_attr(l, a, f, t.base.in[k].x0, t.base.in[k].width, k);
            for (u32 j = 0; j < VPP_HWCHN_NUM; j++) {
                /* Filled for every channel because the overlay code looks up the entry by channel
                   number. A channel without output has zeros here and is skipped there. */
                tiles[j][0] = t.out[j][k].addr_x0;
                tiles[j][1] = t.out[j][k].width;
                if (chn_producing(wq->cur_out, j))
                    vppdev_fbcdc_chn_mask_tile_attr(l, a->chn_mask[j], j, &a->chn[j], tiles[j][0], tiles[j][1], k);
            }
            /* The cast is needed because C does not convert to a pointer to const arrays by
               itself. */
            vppdev_fbcdc_chn_overlay_tile_attr(l, a, (const u32(*)[2])tiles, k);
        } else {
            vppdev_masks_clear(l, k);
            vppdev_overlays_clear(l, k);
        }
        if (vppdev_fbcdc_input(l, f, &t.base, a->chn[0].format, k)) return VPP_ERR_PARAM;
        /* The scalers are switched off before the resize step, which turns on only those it needs.
           In the other order it would lose its settings. */
        vpp_writel(l, 0x03B4u, 0, k);
        for (u32 s = 0; s < VPP_SCALER_NUM; s++) vpp_writel(l, 0x03C4u + VPP_SCALER_STRIDE * s, 0, k);
        vppdev_fbcdc_subfilter_resize(l, f, wq->cur_out, a, &t, k);
        if (vppdev_fbcdc_subfilter_ouput(l, wq->cur_out, a, f->format, &t, k)) return VPP_ERR_PARAM;
        /* Tile 0 is closed by the direct writes after the loop. The following tiles carry tags 6,
           8, 10 and 12 at most, as there are no more than five. */
        if (k && vpp_cmdq_batch_close(l, 4 + 2 * k)) return VPP_ERR_PARAM;
    }
    if (vpp_cmdq_check(l)) return VPP_ERR_PARAM;
    writel(4, (u8 __iomem *)dev->regs + R_PASS_TAG);
    writel(1, (u8 __iomem *)dev->regs + R_START);
    return 0;
}

/* The main output for tile k, with the same placing rules as for the channels: position for a
   compressed frame, byte offset for an uncompressed one. Aspect modes are not applied to tiles;
   the picture fills the output. */
static s32 vppdev_fbcdc_ouput(vpp_cmd_list *l, ivps_frame *o, const vpp_wq_attr *a, u16 in_fmt, const vpp_tiles *t,
                              u32 k) {
    u32 bpp = (u32)ivps_bits_per_pixel_luma(o->format), stride = o->stride, pos = 0;
    if (!o->blk.addr_c && o->blk.addr) o->blk.addr_c = o->blk.addr + (u64)o->h * o->stride;
    u64 y = o->blk.addr, c = o->blk.addr_c;
    if (o->fbc_en) {
        u32 bits = (u32)ivps_format_bits_num(o->format);
        stride = stride * 8 / (bits ? bits : 8);
        if (!o->compress_level) {
            y += o->header_size;
            c += o->header_size_c;
        }
        pos = t->out[k].addr_x0;
        VPP_D("output[%d]nAddrX0: %d.\n", k, pos);
    } else {
        if (a->aspect_mode)
            VPP_E("FBCDC tile mode don't support aspect ratio. Treat as ZV_IVPS_ASPECT_RATIO_STRETCH.\n");
        y += (u64)t->out[k].addr_x0 * bpp / 8;
        c += (u64)t->out[k].addr_x0 * bpp / 8;
    }
    if (!o->blk.addr || !c) {
        VPP_E("Addr: %llx, addr_c: %llx is error.\n", (unsigned long long)y, (unsigned long long)c);
        return VPP_ERR_PARAM;
    }
    for (u32 i = 1; i < 4; i++) vpp_writel(l, R_OUT_FMT(i), 0, k);
    out_regs(l, 0, o, y, c, stride, k);
    /* Written after out_regs for the same reason as in the channel output: that call resets the
       positions to zero. */
    vpp_writel(l, R_OUT_Y_POS(0), pos, k);
    vpp_writel(l, R_OUT_C_POS(0), pos, k);
    if (fmt_yuv(o->format)) {
        vpp_cmdq_batch_writel(l, rgb2yuv_table(in_fmt, o->format), k);
        vpp_writel(l, R_CSC_EN(0), ivps_yuv422_format_or_not(o->format) ? 1 : 3, k);
    } else {
        vpp_writel(l, R_CSC_EN(0), 0, k);
    }
    return 0;
}

s32 vppdev_start_fbcdc(engine_dev *dev, engine_wq *wq, ivps_frame *f) {
    vpp_job *job = (vpp_job *)dev->priv;
    vpp_wq_attr *a = (vpp_wq_attr *)wq->attr;
    vpp_cmd_list *l = &job->cmdq;
    vpp_tiles t;
    /* The list is set up before the choice between channels and main output, because the channel
       path fills this same list without resetting it. */
    l->cmds = (vpp_cmd *)dev->cmd_virt;
    l->cap = dev->cmd_entries;
    vpp_cmdq_reset(l);
    VPP_D("vppdev start fbcdc\n");
    /* Tiles already take up the passes of the job, so several outputs are refused before anything
       is programmed. */
    if (a->fb_out_num) {
        VPP_E("[VPP-FBCDC] fb_out_num: %d is error. Must be 0.\n", a->fb_out_num);
        return VPP_ERR_PARAM;
    }
    if (vpp_hwchn_mode(a)) return vppdev_fbcdc_subfilter_start(dev, wq, f);
    ivps_frame *o = &wq->cur_out[0];
    /* The alignment follows each side's own compression: a compressed input with an uncompressed
       output is read at multiples of 128 and written in even widths. */
    vppdev_fbcdc_tile_param_calc(f->w, a->out[0].width, f->fbc_en ? 128 : 2, o->fbc_en ? 128 : 2, &t);
    VPP_D("fbcdc nTileNum: %d.\n", t.num);
    for (u32 k = 0; k < t.num; k++) {
        if (t.num > 1) VPP_D("Tile mode, tile: %d.\n", k);
        if (vppdev_fbcdc_input(l, f, &t, o->format, k)) return VPP_ERR_PARAM;
        /* A frame that fits in one tile gets its layers cleared instead of drawn. */
        if (t.num > 1) {
            /* each tile draws the layers that reach into it, placed by its input and output columns */
            vppdev_fbcdc_mask_tile_attr(l, a, f, t.in[k].x0, t.in[k].width, k);
            vppdev_fbcdc_overlay_tile_attr(l, a, t.out[k].addr_x0, t.out[k].width, k);
        } else {
            vppdev_masks_clear(l, k);
            vppdev_overlays_clear(l, k);
        }
        vpp_writel(l, 0x03B4u, 0, k);
        for (u32 s = 0; s < VPP_SCALER_NUM; s++) vpp_writel(l, 0x03C4u + VPP_SCALER_STRIDE * s, 0, k);
        vppdev_fbcdc_resize(l, f, a, &t, k);
        if (vppdev_fbcdc_ouput(l, o, a, f->format, &t, k)) return VPP_ERR_PARAM;
        if (k && vpp_cmdq_batch_close(l, 4 + 2 * k)) return VPP_ERR_PARAM;
    }
    /* Reached only when every tile was programmed and closed. The check comes before the two
       direct writes, so an incomplete list is never started. */
    if (vpp_cmdq_check(l)) return VPP_ERR_PARAM;
    writel(4, (u8 __iomem *)dev->regs + R_PASS_TAG);
    writel(1, (u8 __iomem *)dev->regs + R_START);
    return 0;
}
