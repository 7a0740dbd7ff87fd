/* zv_tdp: the register steps of one pass, the register defaults and the core reset. */
#include "zv_tdp_internal.h"

/* Pairs nine coefficients, row by row, with nine consecutive 32-bit registers starting at base.
   The value comes first in a pair and the register second, so with base 0x060 the fifth value
   lands in 0x070 and the last in 0x080. */
#define M9(base, a, b, c, d, e, f, g, h, i)                                                                   \
    {                                                                                                       \
        {a, base}, {b, base + 4}, {c, base + 8}, {d, base + 12}, {e, base + 16}, {f, base + 20}, {g, base + 24}, \
            {h, base + 28}, {i, base + 32},                                                                 \
    }

const tdp_reg_pair v0_yuv2rgb_para[9] = M9(0x060u, 256, 454, 0, 256, 1960, 1865, 256, 0, 359);
/* Same coefficients as the table above with the first and third rows exchanged, which reverses the
   order of the colour outputs. A change to one table needs the same change in the other. */
const tdp_reg_pair v0_yuv2bgr_para[9] = M9(0x060u, 256, 0, 359, 256, 1960, 1865, 256, 454, 0);
const tdp_reg_pair v0_rgb2bgr_para[9] = M9(0x060u, 0, 0, 1, 0, 1, 0, 1, 0, 0);
const tdp_reg_pair g0_yuv2rgb_para[9] = M9(0x0B8u, 256, 454, 0, 256, 1960, 1865, 256, 0, 359);
const tdp_reg_pair g0_yuv2bgr_para[9] = M9(0x0B8u, 256, 0, 359, 256, 1960, 1865, 256, 454, 0);
/* Columns take blue, green and red. The first row adds up to 29 + 150 + 77 = 256, and the other
   two rows to 4096, which is 0 modulo 2048. Keep these sums when changing a coefficient. */
const tdp_reg_pair wr_rgb2yuv_para[9] = M9(0x7ACu, 29, 150, 77, 128, 1963, 2005, 2027, 1941, 128);
/* The second and third rows of the table above trade places, so the two chroma outputs come out in
   the other order. */
const tdp_reg_pair wr_rgb2yvu_para[9] = M9(0x7ACu, 29, 150, 77, 2027, 1941, 128, 128, 1963, 2005);

/* The list must fill all TDP_CSC_DEFAULTS entries. A shorter one would leave zero pairs at the
   end, and tdpdev_init would then write 0 to offset 0. tdpdev_format_config later replaces the
   matrices at 0x060 and 0x7AC when the formats call for them. */
const tdp_reg_pair tdp_csc_batch_write_reg[TDP_CSC_DEFAULTS] = {
    {0, 0x058}, {0, 0x05C},
    {256, 0x060}, {454, 0x064}, {0, 0x068}, {256, 0x06C}, {1960, 0x070}, {1865, 0x074}, {256, 0x078}, {0, 0x07C},
    {359, 0x080},
    {0, 0x084}, {0, 0x088}, {0, 0x08C},
    {0, 0x0B0}, {0, 0x0B4},
    {256, 0x0B8}, {454, 0x0BC}, {0, 0x0C0}, {256, 0x0C4}, {1960, 0x0C8}, {1865, 0x0CC}, {256, 0x0D0}, {0, 0x0D4},
    {359, 0x0D8},
    {0, 0x0DC}, {0, 0x0E0}, {0, 0x0E4},
    {0, 0x7A8},
    {29, 0x7AC}, {150, 0x7B0}, {77, 0x7B4}, {128, 0x7B8}, {1963, 0x7BC}, {2005, 0x7C0}, {2027, 0x7C4}, {1941, 0x7C8},
    {128, 0x7CC},
    {0, 0x7D0}, {0, 0x7D4}, {0, 0x7D8}, {0, 0x7DC}, {0, 0x7E0}, {0, 0x7E4},
    {4, 0x7E8},
    {5, 0x7EC}, {5, 0x7F0}, {5, 0x7F4}, {5, 0x7F8}, {5, 0x7FC},
    {4, 0x800}, {0, 0x804}, {2, 0x808},
};

/* Writes the register at once, without a command queue. The cast to a byte pointer makes off a
   byte offset. */
static void wr(void __iomem *regs, u32 off, u32 v) { writel(v, (u8 __iomem *)regs + off); }
static u32 rd(void __iomem *regs, u32 off) { return readl((u8 __iomem *)regs + off); }

/* Builds a register word from two 16-bit halves. The low half is masked so that it can't spill
   into the high one: pack(1080, 1920) gives 0x04380780. */
static u32 pack(u32 hi, u32 lo) { return (hi << 16) | (lo & 0xFFFFu); }
/* Rounds up to a multiple of 128: 1000 becomes 1024, while 1920 is already a multiple and stays as
   it is. */
static u32 up128(u32 v) { return (v + 127u) & ~127u; }

static void write_addr(tdp_cmdq *q, u32 hi_reg, u32 lo_reg, u64 addr, u32 index) {
    tdp_cmdq_writel(q, hi_reg, (u32)(addr >> 32), index);
    tdp_cmdq_writel(q, lo_reg, (u32)addr, index);
}

/* Bit 15 of an internal format code marks YUV. Bit 14, tested separately, gives the component
   order, and the low five bits are what the format registers receive. */
static s32 yuv_fmt(u16 f) { return (f & 0x8000u) != 0; }

/* Uses direct writes, so the defaults don't depend on a queued pass being run. */
void tdpdev_init(void __iomem *regs) {
    u32 i;
    wr(regs, TDP_INT_CLR, 3);
    wr(regs, TDP_INT_MASK, 2);
    for (i = 0; i < TDP_CSC_DEFAULTS; i++) wr(regs, tdp_csc_batch_write_reg[i].reg, tdp_csc_batch_write_reg[i].value);
}

/* Ends a pass's command list. TDP_START is queued last because the settings of the pass have to be
   in place before it runs, so queue the other steps for this index first. */
void tdpdev_hw_start(tdp_cmdq *q, u32 index) {
    tdp_cmdq_writel(q, TDP_INT_CLR, 3, index);
    tdp_cmdq_writel(q, TDP_INT_MASK, 2, index);
    tdp_cmdq_writel(q, TDP_PASS_CTRL, TDP_PASS_LAST, index);
    tdp_cmdq_writel(q, TDP_START, 1, index);
}

/* Variant for a pass that is followed by another: it marks the pass as chained, sets the interrupt
   mask to 3 instead of 2 and uses index 0 throughout. */
void tdpdev_hw_start_v2(tdp_cmdq *q) {
    tdp_cmdq_writel(q, TDP_INT_CLR, 3, 0);
    tdp_cmdq_writel(q, TDP_INT_MASK, 3, 0);
    tdp_cmdq_writel(q, TDP_PASS_CTRL, TDP_PASS_CHAINED, 0);
    tdp_cmdq_writel(q, TDP_START, 1, 0);
}

void tdpdev_prop_attr(tdp_cmdq *q, const tdp_prop *prop, u32 index) {
    u32 stride;
    TDP_D("rotate_angle:%d output fbc_en:%d format:%d\n", prop->rotate_angle, prop->fbc_en, prop->format);
    TDP_D("filp:%d mirror_en:%d\n", prop->flip_en, prop->mirror_en);
    tdp_cmdq_writel(q, TDP_MIRROR, prop->mirror_en, index);
    tdp_cmdq_writel(q, TDP_FLIP, prop->flip_en, index);
    tdp_cmdq_writel(q, TDP_ROT, prop->rotate_angle, index);
    /* The enable is derived from the angle code, so a code of 0 turns the rotator off. */
    tdp_cmdq_writel(q, TDP_ROT_EN, prop->rotate_angle != 0, index);
    TDP_D(" output format:%d\n", prop->format);
    if (prop->fbc_en) {
        tdp_cmdq_writel(q, TDP_OUT_ENC_EN, 1, index);
        tdp_cmdq_writel(q, TDP_OUT_ENC_ORIGIN, 0, index);
        /* The level goes into both low bytes of the register: level 2 is written as 0x0202. */
        tdp_cmdq_writel(q, TDP_OUT_ENC_LEVEL, (prop->fbc_level << 8) | prop->fbc_level, index);
        /* Turns a stride in bytes into one in pixels, then rounds it up to 128. At 10 bits, 2400
           bytes give 2400 * 8 / 10 = 1920. The bit count is the divisor, so the format must have a
           non-zero one. */
        stride = up128(prop->stride * 8u / (u32)ivps_format_bits_num(prop->format));
    } else {
        tdp_cmdq_writel(q, TDP_OUT_ENC_EN, 0, index);
        stride = prop->stride;
    }
    tdp_cmdq_writel(q, TDP_OUT_STRIDE, stride, index);
    tdp_cmdq_writel(q, TDP_OUT_STRIDE_C, stride, index);
}

/* Closes the frame's crop window when it leaves the picture. */
static void close_bad_crop(ivps_frame *f, tdp_prop *prop) {
    const char *why = NULL;
    /* An origin equal to the picture size is already outside, but a window that ends exactly on
       the edge is kept: x 1820 with width 100 passes in a 1920 wide picture. */
    if (f->src_x0 >= f->w || f->src_y0 >= f->h) {
        TDP_E("Crop X0: %d >= pic_width: %d or Y0: %d >= pic_height: %d, close crop.\n", f->src_x0, f->w, f->src_y0,
              f->h);
        why = "origin";
    } else if ((u32)f->src_x0 + f->src_w > f->w) {
        TDP_E("Crop X0: %d + W: %d >= pic_width: %d, close crop.\n", f->src_x0, f->src_w, f->w);
        why = "width";
    } else if ((u32)f->src_y0 + f->src_h > f->h) {
        TDP_E("Crop Y0: %d + H: %d >= pic_height: %d, close crop.\n", f->src_y0, f->src_h, f->h);
        why = "height";
    }
    /* Both switches must be cleared, because the later size choices here and in tdpdev_resize use
       the window if either is set. The origin is zeroed too, since the address offset for plain
       input looks at the origin and not at the switches. */
    if (why) {
        f->crop_en = 0;
        prop->crop_type = 0;
        f->src_x0 = 0;
        f->src_y0 = 0;
    }
}

/* Settles the crop window and stores it in frame and prop, then queues the input addresses, size
   and strides. It has to run before tdpdev_resize, which takes its source size from that window
   and, in aspect mode 0, queues TDP_IN_SIZE again with its own width. */
void tdpdev_input(tdp_cmdq *q, ivps_frame *frame, tdp_prop *prop, u32 index) {
    u8 had_crop = frame->crop_en;
    s32 bits = ivps_bits_per_pixel_luma(frame->format);
    u32 fmt_bits = (u32)ivps_format_bits_num(frame->format), stride;
    u64 luma, chroma;
    u32 w, h;
    /* Keeps the divisions below from a zero or negative bit count. */
    if (bits <= 0) bits = 8;
    TDP_D("pool_en:%d blk_id:%x frame->fbdc_en:%d\n", frame->blk.blk_valid, frame->blk.blk_id, frame->fbc_en);
    TDP_D("fbdc_en:%d fbdc_level:%d\n", frame->fbc_en, frame->compress_level);
    TDP_D("input frame crop_en:%d (x:%d, y:%d), (w:%d h:%d)\n", frame->crop_en, frame->src_x0, frame->src_y0,
          frame->src_w, frame->src_h);
    TDP_D("input buffer(w:%d h:%d)\n", frame->pic_w, frame->pic_h);
    TDP_D("input width:%d height:%d stride:%d\n", frame->w, frame->h, frame->stride);
    TDP_D("input.addr:(0x%llx) input.addr_c:(0x%llx)\n", (unsigned long long)frame->blk.addr,
          (unsigned long long)frame->blk.addr_c);
    TDP_D("crop_type:%d, (x:%d, y:%d), (w:%d h:%d)\n", prop->crop_type, prop->src_x, prop->src_y, prop->src_w,
          prop->src_h);
    /* Type 2 makes the property's window replace the frame's, while type 1 uses it just when the
       frame brings none. Type 3 gives the window in thousandths of the frame, and otherwise the
       frame's own window stands. */
    if (prop->crop_type == 2 || (prop->crop_type == 1 && !frame->crop_en)) {
        frame->src_x0 = prop->src_x;
        frame->src_y0 = prop->src_y;
        frame->src_w = prop->src_w;
        frame->src_h = prop->src_h;
    } else if (prop->crop_type == 3) {
        /* Thousandths to pixels, rounded up to an even number: 333 of a 1920 wide frame is 639,
           which becomes 640. */
        frame->src_x0 = (u16)(((u32)prop->src_x * frame->w / 1000u + 1u) & ~1u);
        frame->src_w = (u16)(((u32)prop->src_w * frame->w / 1000u + 1u) & ~1u);
        frame->src_y0 = (u16)(((u32)prop->src_y * frame->h / 1000u + 1u) & ~1u);
        frame->src_h = (u16)(((u32)prop->src_h * frame->h / 1000u + 1u) & ~1u);
    } else if (!frame->crop_en) {
        frame->src_x0 = frame->src_y0 = frame->src_w = frame->src_h = 0;
    }
    /* Has to follow the choice of window and precede the address and size steps, which rely on the
       checked values. */
    if (had_crop || prop->crop_type) close_bad_crop(frame, prop);
    tdp_cmdq_writel(q, TDP_IN_EN, 1, index);
    if (frame->fbc_en) {
        tdp_cmdq_writel(q, TDP_IN_DEC_EN, 1, index);
        /* The pool block wins over the given address here; the plain branch below prefers the
           address and resolves the block when that is zero. */
        luma = frame->blk.blk_id ? zv_pool_handle2physaddr(frame->blk.blk_id) : frame->blk.addr;
        chroma = frame->blk.addr_c ? frame->blk.addr_c : luma + (u64)frame->pic_h * frame->stride * 8u / (u32)bits;
        /* Comes after the chroma fallback, which is measured from the luma address without its
           header. Adding the luma header earlier would shift a derived chroma address as well. */
        if (frame->compress_level == 0) {
            luma += frame->header_size;
            chroma += frame->header_size_c;
        }
        tdp_cmdq_writel(q, TDP_IN_DEC_ORIGIN, 0, index);
        tdp_cmdq_writel(q, TDP_IN_DEC_LEVEL, (frame->compress_level << 8) | frame->compress_level, index);
        stride = frame->stride * 8u / fmt_bits;
    } else {
        tdp_cmdq_writel(q, TDP_IN_DEC_EN, 0, index);
        stride = frame->stride;
        luma = frame->blk.addr;
        if (!luma && frame->blk.blk_id) luma = zv_pool_handle2physaddr(frame->blk.blk_id);
        else if (!luma) TDP_E("input frame is null\n");
        chroma = frame->blk.addr_c;
        if (!chroma) {
            TDP_D("input addr_c is null!\n");
            chroma = luma + (u64)frame->h * frame->stride * 8u / (u32)bits;
        }
        if (frame->src_x0 || frame->src_y0) {
            /* The row part in pixels, so that x can be added before going back to bytes. With 8
               bits, stride 1920 and origin (64, 100), t is 192000 and luma moves by 192064 bytes. */
            u64 t = (u64)frame->src_y0 * frame->stride * 8u / (u32)bits;
            luma += (u64)bits * (t + frame->src_x0) / 8u;
            /* Formats that aren't 4:2:2 have half as many chroma rows, so the row part is halved
               while x counts in full: the same origin moves chroma by 96000 + 64 = 96064 bytes. */
            chroma += ivps_yuv422_format_or_not(frame->format) ? (u64)bits * (t + frame->src_x0) / 8u
                                                                : (u64)bits * (t / 2u + frame->src_x0) / 8u;
        }
    }
    if (frame->crop_en || prop->crop_type) {
        w = frame->src_w;
        h = frame->src_h;
    } else {
        w = frame->w;
        h = frame->h;
    }
    TDP_D("input (x:%d, y:%d), (w:%d h:%d)\n", frame->src_x0, frame->src_y0, w, h);
    TDP_D("input w_tmp:%d w:%d h:%d s:%d\n", (frame->fbc_en || prop->fbc_en) ? up128(w) : w, w, h, stride);
    tdp_cmdq_writel(q, TDP_IN_SIZE, pack(h, w), index);
    tdp_cmdq_writel(q, TDP_IN_STRIDE, stride, index);
    tdp_cmdq_writel(q, TDP_IN_STRIDE_C, stride, index);
    write_addr(q, TDP_IN_ADDR_HI, TDP_IN_ADDR_LO, luma, index);
    write_addr(q, TDP_IN_ADDR_C_HI, TDP_IN_ADDR_C_LO, chroma, index);
    TDP_D("v0 addr:%llx addr_c:%llx\n", (unsigned long long)luma, (unsigned long long)chroma);
}

/* Blending sits between two colour conversions: YUV input is turned into RGB first, and YUV output
   is made from RGB last. YUV to YUV therefore uses both, and RGB to RGB neither. */
void tdpdev_format_config(tdp_cmdq *q, u16 in, u16 overlay, u16 out, u32 index) {
    TDP_D("in_fmt:%d overlay_fmt:%d, out_fmt:%d\n", in, overlay, out);
    tdp_cmdq_writel(q, TDP_IN_FORMAT, in & 0x1Fu, index);
    tdp_cmdq_writel(q, TDP_OVL_FORMAT, overlay & 0x1Fu, index);
    tdp_cmdq_writel(q, TDP_OUT_FORMAT, out & 0x1Fu, index);
    /* An RGB picture is read with its first colour field first (red, or blue in the blue-first
     * forms, bit 14) and written the same way; the red and blue exchange of its reading puts its
     * channels in the order the pass needs: blue first for the RGB to YUV table (columns blue,
     * green, red), the output's own order for an RGB output. A YUV input to a blue-first output
     * takes the table whose rows are blue, green, red. */
    const u32 in_bf = (in >> 14) & 1u, out_bf = (out >> 14) & 1u;
    tdp_cmdq_writel(q, TDP_IN_RB_SWAP, yuv_fmt(in) ? in_bf : yuv_fmt(out) ? 1u - in_bf : in_bf ^ out_bf, index);
    if (yuv_fmt(out)) {
        tdp_cmdq_writel(q, TDP_OUT_CSC_EN, 1, index);
        tdp_cmdq_writel(q, TDP_OUT_CHROMA_EN, 1, index);
        tdp_batch_cmdq_write(q, (out & 0x4000u) ? wr_rgb2yvu_para : wr_rgb2yuv_para, 9, index);
        if (yuv_fmt(in)) {
            tdp_cmdq_writel(q, TDP_IN_CSC_EN, 1, index);
            /* This table's rows are blue, green, red, which is the column order the output matrix
               above expects. */
            tdp_batch_cmdq_write(q, v0_yuv2rgb_para, 9, index);
        } else {
            /* Disabled stages are written as 0 explicitly, so that a setting from an earlier pass
               can't carry over. */
            tdp_cmdq_writel(q, TDP_IN_CSC_EN, 0, index);
        }
    } else {
        tdp_cmdq_writel(q, TDP_OUT_CSC_EN, 0, index);
        tdp_cmdq_writel(q, TDP_OUT_CHROMA_EN, 0, index);
        if (yuv_fmt(in)) {
            tdp_cmdq_writel(q, TDP_IN_CSC_EN, 1, index);
            tdp_batch_cmdq_write(q, out_bf ? v0_yuv2rgb_para : v0_yuv2bgr_para, 9, index);
        } else {
            tdp_cmdq_writel(q, TDP_IN_CSC_EN, 0, index);
        }
    }
    if (yuv_fmt(overlay)) {
        tdp_cmdq_writel(q, TDP_OVL_CSC_EN, 1, index);
        tdp_cmdq_writel(q, TDP_OVL_RB, (overlay >> 14) & 1u, index);
    } else {
        tdp_cmdq_writel(q, TDP_OVL_CSC_EN, 0, index);
        /* The bit has the opposite sense for RGB overlays: a blue-first one writes 0 and a
           red-first one writes 1. */
        tdp_cmdq_writel(q, TDP_OVL_RB, 1u - ((overlay >> 14) & 1u), index);
    }
    /* Compares the whole code, in both component orders, because the low five bits alone would
       also match a YUV format numbered 8. */
    if (out == 8 || out == 0x4008) {
        tdp_cmdq_writel(q, TDP_RGB565_EN, 1, index);
        tdp_cmdq_writel(q, TDP_RGB565_PARA, 0x20102, index);
    } else {
        tdp_cmdq_writel(q, TDP_RGB565_EN, 0, index);
    }
}

/* Steps are source pixels per output pixel with 10 fraction bits: 1920 to 960 gives 2048, and 960
   to 1920 gives 512. The scaler is bypassed when both directions are 1:1, and the vertical step
   goes in the upper half. */
static void write_steps(tdp_cmdq *q, u32 h, u32 v, u32 index) {
    if (h == TDP_STEP_UNITY && v == TDP_STEP_UNITY) {
        tdp_cmdq_writel(q, TDP_SCALER_EN, 0, index);
        tdp_cmdq_writel(q, TDP_SCALE_STEP, 0x04000400u, index);
    } else {
        tdp_cmdq_writel(q, TDP_SCALER_EN, 1, index);
        tdp_cmdq_writel(q, TDP_SCALE_STEP, pack(v, h), index);
    }
}

/* Chooses scale steps and placement by aspect mode, then queues the output size and addresses. The
   early returns on a zero address or size leave before those addresses are queued. */
void tdpdev_resize(tdp_cmdq *q, const ivps_frame *frame, tdp_prop *prop, const tdp_chn_attr *attr, ivps_frame *out,
                   u32 index) {
    u8 compressed = frame->fbc_en || prop->fbc_en;
    u32 iw, ih, W, H, h, v;
    u64 luma, chroma;
    TDP_D(" aspect mode :%d \n", attr->aspect_mode);
    /* Aspect mode 0 fills the whole output and leaves this cleared; the placed modes set it again
       with their window. */
    out->crop_en = 0;
    TDP_D("Addr: %llx, addr_c: %llx \n", (unsigned long long)out->blk.addr, (unsigned long long)out->blk.addr_c);
    if (!out->blk.addr) {
        TDP_E("Addr: %llx, addr_c: %llx is error.\n", (unsigned long long)out->blk.addr,
              (unsigned long long)out->blk.addr_c);
        return;
    }
    if (frame->crop_en || prop->crop_type) {
        iw = frame->src_w;
        ih = frame->src_h;
    } else {
        iw = frame->w;
        ih = frame->h;
    }
    luma = out->blk.addr;
    chroma = out->blk.addr_c;
    if (attr->aspect_mode == 0) {
        /* Angle codes 1 and 3 exchange the sides, and scaling is worked out in the input's
           orientation. For a 1080x1920 output, W is 1920 and H is 1080, so a 1920x1080 input gets
           1:1 steps. */
        u8 swap = prop->rotate_angle == 1 || prop->rotate_angle == 3;
        W = swap ? prop->pic_height : prop->pic_width;
        H = swap ? prop->pic_width : prop->pic_height;
        if (!W || !H || !iw || !ih) {
            TDP_E("Addr: %llx, addr_c: %llx is error.\n", (unsigned long long)luma, (unsigned long long)chroma);
            return;
        }
        /* Replaces the size queued by tdpdev_input. If either side is compressed the width is
           padded to 128, but the steps below use the unpadded width so that the padding doesn't
           alter the scale. */
        tdp_cmdq_writel(q, TDP_IN_SIZE, pack(ih, compressed ? up128(iw) : iw), index);
        h = (iw << 10) / W;
        v = (ih << 10) / H;
        write_steps(q, h, v, index);
        tdp_cmdq_writel(q, TDP_OUT_SIZE, pack(H, compressed ? up128(W) : W), index);
        TDP_D("output : tmp_input_width:%d tmp_output_width:%d width:%d height:%d \n", compressed ? up128(iw) : iw,
              compressed ? up128(W) : W, W, H);
        TDP_D("scale_w:%d scale_h:%d \n", h, v);
        tdpdev_region_resize(q, &attr->overlay[0], prop->pic_width, prop->pic_height, index);
        /* The output picture's own height: W and H are in the input's orientation here. */
        if (!chroma) chroma = luma + (u64)out->h * prop->stride;
    } else {
        const tdp_prop *p0 = &attr->prop[0];
        u32 dst_w = 0, dst_h = 0, x0 = 0, y0 = 0, step = 0;
        s32 ok = 1;
        if (prop->rotate_angle) {
            TDP_E("Invalid aspect_mode[%d] rotate[%d]\n", attr->aspect_mode, prop->rotate_angle);
            ok = 0;
        } else if (attr->aspect_mode == 1) {
            W = p0->pic_width;
            H = p0->pic_height;
            if (!W || !H || !iw || !ih) return;
            h = (iw << 10) / W;
            v = (ih << 10) / H;
            TDP_D("scale_w:%d scale_h:%d\n", h, v);
            /* The larger step belongs to the side that limits the fit. 1920x1080 into 1280x1280
               gives h = 1536 and v = 864, so the width is filled and the height is 1105920 / 1536
               = 720. The other step is then recomputed from the rounded size, here also 1536. */
            if (h > v) {
                dst_w = W;
                dst_h = (ih << 10) / h;
                v = dst_h ? (ih << 10) / dst_h : TDP_STEP_UNITY;
                step = h;
            } else {
                dst_h = H;
                dst_w = (iw << 10) / v;
                h = dst_w ? (iw << 10) / dst_w : TDP_STEP_UNITY;
                step = v;
            }
            /* Alignment 1 puts the picture at the start, 2 at the end, and other values centre it:
               720 lines in 1280 start at (1280 - 720) / 2 = 280. */
            x0 = attr->h_align == 1 ? 0 : attr->h_align == 2 ? W - dst_w : (W - dst_w) / 2;
            y0 = attr->v_align == 1 ? 0 : attr->v_align == 2 ? H - dst_h : (H - dst_h) / 2;
        } else if (attr->aspect_mode == 2) {
            dst_w = p0->dst_w;
            dst_h = p0->dst_h;
            x0 = p0->dst_x0;
            y0 = p0->dst_y0;
            if (!dst_w || !dst_h) return;
            /* The two steps are independent here, so the picture is stretched to the given
               rectangle. The larger one goes to the range check. */
            h = (iw << 10) / dst_w;
            v = (ih << 10) / dst_h;
            step = h > v ? h : v;
        } else {
            TDP_E("Invalid aspect mode [%d]\n", attr->aspect_mode);
            ok = 0;
        }
        if (ok) {
            TDP_D("aspect_mode[%d] (%d, %d) dst_w[%d, %d]\n", attr->aspect_mode, x0, y0, dst_w, dst_h);
            dst_w &= ~1u;
            dst_h &= ~1u;
            if (h == TDP_STEP_UNITY && v == TDP_STEP_UNITY) {
                write_steps(q, h, v, index);
                x0 = (x0 + 1u) & ~1u;
                y0 = (y0 + 1u) & ~1u;
            } else if (step - 32u > 32736u) {
                tdp_cmdq_writel(q, TDP_SCALER_EN, 1, index);
                TDP_E("scale beyond hardware capability\n");
                tdp_cmdq_writel(q, TDP_SCALE_STEP, 0x04000400u, index);
            } else {
                write_steps(q, h, v, index);
                x0 = (x0 + 1u) & ~1u;
                y0 = (y0 + 1u) & ~1u;
            }
            /* the placement is the channel's: kept in the first property record */
            ((tdp_chn_attr *)attr)->prop[0].dst_x0 = (u16)x0;
            ((tdp_chn_attr *)attr)->prop[0].dst_y0 = (u16)y0;
            ((tdp_chn_attr *)attr)->prop[0].dst_w = (u16)dst_w;
            ((tdp_chn_attr *)attr)->prop[0].dst_h = (u16)dst_h;
        }
        /* Passes the right and bottom edges of the placed picture, not its size. */
        tdpdev_region_resize(q, &attr->overlay[0], x0 + dst_w, y0 + dst_h, index);
        out->crop_en = 1;
        out->src_x0 = (u16)x0;
        out->src_y0 = (u16)y0;
        out->src_w = (u16)dst_w;
        out->src_h = (u16)dst_h;
        tdp_cmdq_writel(q, TDP_OUT_SIZE, pack(dst_h, prop->fbc_en ? up128(dst_w) : dst_w), index);
        TDP_D("dst_x0:%d dst_y0:%d\n", x0, y0);
        TDP_D("tmp_pic_width:%d dst_w:%d dst_h:%d\n", prop->fbc_en ? up128(dst_w) : dst_w, dst_w, dst_h);
        /* Moves the start address to the placed picture. With both bit counts 8, stride 1280 and
           origin (0, 280), luma moves by 358400 bytes, and 4:2:0 chroma by half of that, 179200. */
        if (x0 || y0) {
            s32 bits = ivps_bits_per_pixel_luma(out->format);
            u64 t = (u64)y0 * prop->stride * (u32)ivps_format_bits_num(out->format);
            if (bits <= 0) bits = 8;
            luma += t / 8u + (u64)x0 * (u32)bits / 8u;
            chroma += (ivps_yuv422_format_or_not(out->format) ? t / 8u : t / 16u) + (u64)x0 * (u32)bits / 8u;
        }
    }
    /* Headers are added last, after the chroma fallback and the placement have been worked out
       from the bare plane addresses. */
    luma += out->header_size;
    chroma += out->header_size_c;
    TDP_D("wr addr:0x%llx addr_c:0x%llx\n", (unsigned long long)luma, (unsigned long long)chroma);
    write_addr(q, TDP_OUT_ADDR_HI, TDP_OUT_ADDR_LO, luma, index);
    write_addr(q, TDP_OUT_ADDR_C_HI, TDP_OUT_ADDR_C_LO, chroma, index);
}

/* Stops bus traffic and waits for it to drain before pulsing the reset, so that the core isn't
   reset in the middle of a transfer. It doesn't reload the register defaults; tdpdev_init does
   that. */
s32 tdpdev_nice_reset(tdp_core *core) {
    void __iomem *regs = core->cmdq.regs;
    u32 n = 0;
    wr(regs, TDP_BUS_EN, 0);
    /* Up to 10000 polls with 2 microseconds between them, so the wait spins for about 20 ms at
       most, plus the register reads. */
    while (rd(regs, TDP_BUS_BUSY) != 0 && n < 10000u) {
        ZV_OSAL_TM_udelay(2);
        n++;
    }
    /* Reads the state again instead of testing n, because the bus may have gone idle during the
       last delay. */
    if (rd(regs, TDP_BUS_BUSY) != 0) {
        TDP_E("TDP[%d] reset timeout\n", core->idx);
        /* The bus is switched back on before giving up, so a failed reset doesn't leave the core
           cut off. */
        wr(regs, TDP_BUS_EN, 1);
        return -16;
    }
    TDP_E("dev_id:%d\n", core->idx);
    /* The reset line is optional: without one, the function just drains the bus, enables it again
       and returns 0. */
    if (core->rst) {
        ZV_OSAL_DEV_reset_control_assert(core->rst);
        ZV_OSAL_DEV_reset_control_deassert(core->rst);
    }
    wr(regs, TDP_BUS_EN, 1);
    return 0;
}
