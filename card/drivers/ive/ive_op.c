/* zv_ive's operator programmers: ports, sizes, parameter registers and the control word of each
 * of the 22 operators, written on a freshly reset engine, then the start. */
#include "ive_hw.h"

/* Turns an operator's images, memory block and control structure into register writes.
   ive_task_start calls through ive_op_table; a small op_ adapter there picks the arguments its
   operator needs, and the operator checks them for NULL, builds an ive_common_cfg, writes it with
   ive_set_common_regs, adds its own parameter registers and ends in ive_go. Addresses go out in
   units of 16 bytes and line lengths in units of 128 bits. A return of 0 says the run was started,
   not that it ended. Registers an operator leaves alone keep their reset values, so the engine has
   to be reset before each task. */
#define NULL_CHECK(cond)                                  \
    do {                                                  \
        if (!(cond)) {                                    \
            IVE_ERR("Invalid params, null pointer!");     \
            return -1;                                    \
        }                                                 \
    } while (0)

static void ive_reg(u32 offset, u32 value) { ive_writel(g_ive_pdrv->base, offset, value); }

/* The start must be the last write of a pass: ports, parameters and the control word have to be in
   place when the engine begins. */
static void ive_go(u32 ctrl)
{
    ive_reg(IVE_OP_CTRL, ctrl);
    ive_reg(IVE_START, 1);
}

/* Byte address to 16-byte units, so 0x100000040 becomes 0x10000004 and addresses up to 64 GiB fit
   in 32 bits. The low four bits are lost, so buffers must be 16-byte aligned. */
static u32 a16(u64 phys) { return (u32)(phys / 16); }

/* One source and one destination, plane 0 of each. */
static void one_to_one(ive_common_cfg *c, const ZV_IVE_IMAGE_T *src, u32 src_bits, const ZV_IVE_IMAGE_T *dst,
                       u32 dst_bits, u32 dst_width)
{
    /* Clears the second and third ports as well, so callers that need them only add their own
       fields and raise the counts. */
    ive_mem_set(c, 0, sizeof(*c));
    c->u32SrcNum = 1;
    c->u32DstNum = 1;
    c->u32SrcSize = ive_size_word(src->u32Width, src->u32Height);
    c->u32DstSize = ive_size_word(dst->u32Width, dst->u32Height);
    c->au32SrcStride[0] = ive_line_word(src->u32Width, src_bits);
    /* Line lengths come from the width and the bits per pixel, not from the image's stride: 1920
       pixels of 8 bits give (15360 + 127) / 128 = 120, stored as 0x00780078. Several operators
       pass the source's width as dst_width. */
    c->au32DstStride[0] = ive_line_word(dst_width, dst_bits);
    c->au64SrcAddr[0] = a16(src->au64PhyAddr[0]);
    c->au64DstAddr[0] = a16(dst->au64PhyAddr[0]);
}

int ive_dma_operator(ZV_IVE_DATA_T *src, ZV_IVE_DATA_T *dst, ZV_IVE_DMA_CTRL_T *ctrl)
{
    ive_common_cfg c;

    NULL_CHECK(src && dst && ctrl);
    ive_mem_set(&c, 0, sizeof(c));
    c.u32SrcNum = 1;
    c.u32DstNum = 1;
    c.u32SrcSize = ive_size_word(src->u32Width, src->u32Height);
    c.u32DstSize = ive_size_word(dst->u32Width, dst->u32Height);
    /* Unlike the other operators, the copy tells stride and width apart: the stride goes in the
       low half and the width in the high half. Stride 128 and width 100 give 8 and 7, so
       0x00070008. */
    c.au32SrcStride[0] = (ive_line_word(src->u32Stride, 8) & 0xFFFF) | (ive_line_word(src->u32Width, 8) & 0xFFFF0000u);
    c.au32DstStride[0] = (ive_line_word(dst->u32Stride, 8) & 0xFFFF) | (ive_line_word(dst->u32Width, 8) & 0xFFFF0000u);
    c.au64SrcAddr[0] = a16(src->u64PhyAddr);
    c.au64DstAddr[0] = a16(dst->u64PhyAddr);
    ive_set_common_regs(&c);
    /* Mode in bits 0-1, then three byte fields from bits 2, 10 and 18. A segment size of 4, 2 rows
       and element size 1 give 0x40810 before the mode is added. */
    ive_reg(0x078, ((u32)ctrl->enMode & 3) | ((u32)ctrl->u8HorSegSize << 2) | ((u32)ctrl->u8VerSegRows << 10) |
                       ((u32)ctrl->u8ElemSize << 18));
    if (ctrl->enMode == ZV_IVE_DMA_MODE_DIRECT_COPY) {
        /* First and last position of the crop window, y in the low half and x in the high half.
           The end is inclusive and follows from the destination size: x0 = 16 with a width of 64
           ends at 79. */
        ive_reg(0x070, (u32)ctrl->u16CrpY0 | ((u32)ctrl->u16CrpX0 << 16));
        ive_reg(0x074, ((ctrl->u16CrpY0 + dst->u32Height - 1) & 0xFFFF) |
                           (((ctrl->u16CrpX0 + dst->u32Width - 1) & 0xFFFF) << 16));
    } else if (ctrl->enMode == ZV_IVE_DMA_MODE_SET_3BYTE || ctrl->enMode == ZV_IVE_DMA_MODE_SET_8BYTE) {
        /* The 64-bit fill value is split over two registers, low word first; modes other than the
           two fill modes and the direct copy write neither crop nor value. */
        ive_reg(0x07C, (u32)ctrl->u64Val);
        ive_reg(0x080, (u32)(ctrl->u64Val >> 32));
    }
    ive_go(0x11);
    return 0;
}

/* Codes: 0 AND, 1 OR, 2 XOR, 3 ADD, 4 SUB absolute, 5 SUB shift, 6 MSE. */
int ive_dual_pic_calc(u32 code, ZV_IVE_IMAGE_T *src1, u64 src2_addr, u32 src2_width, ZV_IVE_IMAGE_T *dst, u32 param)
{
    /* Codes 4 and 5 share one control word; only the 1 written to 0x0EC below tells the shift form
       of SUB from the absolute one. */
    static const u32 ctrl_words[7] = {0x80001, 0x40001, 0x20001, 0x200001, 0x100001, 0x100001, 0x10001};
    ive_common_cfg c;

    /* The range test on code guards the index into ctrl_words, and a bad code is logged with the
       same null pointer message. */
    NULL_CHECK(src1 && dst && code < 7);
    /* MSE alone writes 16-bit results, so its destination lines are twice as long as those of the
       other codes. */
    one_to_one(&c, src1, 8, dst, code == 6 ? 16 : 8, dst->u32Width);
    c.u32SrcNum = 2;
    c.au32SrcStride[1] = ive_line_word(src2_width, 8);
    c.au64SrcAddr[1] = a16(src2_addr);
    ive_set_common_regs(&c);
    /* Only ADD, SUB shift and MSE have a parameter register; for the other codes param is ignored. */
    if (code == 3)
        ive_reg(0x0F4, param);
    else if (code == 5)
        ive_reg(0x0EC, 1);
    else if (code == 6)
        ive_reg(0x0F0, param);
    ive_go(ctrl_words[code]);
    return 0;
}

int ive_and_operator(ZV_IVE_IMAGE_T *s1, ZV_IVE_IMAGE_T *s2, ZV_IVE_IMAGE_T *d)
{
    NULL_CHECK(s1 && s2 && d);
    return ive_dual_pic_calc(0, s1, s2->au64PhyAddr[0], s2->u32Width, d, 0);
}
int ive_or_operator(ZV_IVE_IMAGE_T *s1, ZV_IVE_IMAGE_T *s2, ZV_IVE_IMAGE_T *d)
{
    if (!s1 || !s2 || !d) {
        IVE_ERR("Invalid params, null pointer");
        return -1;
    }
    return ive_dual_pic_calc(1, s1, s2->au64PhyAddr[0], s2->u32Width, d, 0);
}
int ive_xor_operator(ZV_IVE_IMAGE_T *s1, ZV_IVE_IMAGE_T *s2, ZV_IVE_IMAGE_T *d)
{
    NULL_CHECK(s1 && s2 && d);
    return ive_dual_pic_calc(2, s1, s2->au64PhyAddr[0], s2->u32Width, d, 0);
}
int ive_add_operator(ZV_IVE_IMAGE_T *s1, ZV_IVE_IMAGE_T *s2, ZV_IVE_IMAGE_T *d, ZV_IVE_ADD_CTRL_T *ctrl)
{
    NULL_CHECK(s1 && s2 && d && ctrl);
    /* X goes in the high byte and Y in the low byte: 64 and 64 give 0x4040. */
    return ive_dual_pic_calc(3, s1, s2->au64PhyAddr[0], s2->u32Width, d, ((u32)ctrl->u1q7X << 8) | ctrl->u1q7Y);
}
int ive_sub_operator(ZV_IVE_IMAGE_T *s1, ZV_IVE_IMAGE_T *s2, ZV_IVE_IMAGE_T *d, ZV_IVE_SUB_CTRL_T *ctrl)
{
    NULL_CHECK(s1 && s2 && d && ctrl);
    /* Any mode other than SHIFT is run as the absolute difference. */
    return ive_dual_pic_calc(ctrl->enMode == ZV_IVE_SUB_MODE_SHIFT ? 5 : 4, s1, s2->au64PhyAddr[0], s2->u32Width, d, 0);
}
int ive_mse_operator(ZV_IVE_IMAGE_T *s1, ZV_IVE_IMAGE_T *s2, ZV_IVE_IMAGE_T *d, ZV_IVE_MSE_CTRL_T *ctrl)
{
    NULL_CHECK(s1 && s2 && d && ctrl);
    return ive_dual_pic_calc(6, s1, s2->au64PhyAddr[0], s2->u32Width, d, ctrl->u1q15MseCoef);
}

int ive_hysedge_operator(ZV_IVE_IMAGE_T *s1, ZV_IVE_IMAGE_T *s2, ZV_IVE_IMAGE_T *d, ZV_IVE_HYS_EDGE_CTRL_T *ctrl)
{
    ive_common_cfg c;

    NULL_CHECK(s1 && s2 && d && ctrl);
    one_to_one(&c, s1, 8, d, 8, d->u32Width);
    c.u32SrcNum = 2;
    /* The second source has 16-bit pixels: at a width of 640 its lines take 80 units against 40
       for the first source. */
    c.au32SrcStride[1] = ive_line_word(s2->u32Width, 16);
    c.au64SrcAddr[1] = a16(s2->au64PhyAddr[0]);
    ive_set_common_regs(&c);
    /* Each threshold keeps 11 bits, so the low one cannot spill into the high one's half: 100 and
       200 give 0x00C80064. */
    ive_reg(0x0F8, (ctrl->u16LowThr & 0x7FFu) | ((u32)(ctrl->u16HighThr & 0x7FFu) << 16));
    ive_go(0x41);
    return 0;
}

int ive_cannyedge_operator(ZV_IVE_IMAGE_T *s, ZV_IVE_IMAGE_T *d, ZV_IVE_CANNY_EDGE_CTRL_T *ctrl)
{
    ive_common_cfg c;

    NULL_CHECK(s && d && ctrl);
    /* The destination line length is taken from the source's width, so the output must have room
       for lines of that length. */
    one_to_one(&c, s, 8, d, 8, s->u32Width);
    ive_set_common_regs(&c);
    ive_reg(0x0F0, (u32)ctrl->u8Thr << 16);
    ive_go(0x101);
    return 0;
}

int ive_ccl_operator(ZV_IVE_IMAGE_T *s, ZV_IVE_IMAGE_T *d, ZV_IVE_MEM_INFO_T *blob, ZV_IVE_CCL_CTRL_T *ctrl)
{
    ive_common_cfg c;

    NULL_CHECK(s && d && blob && ctrl);
    one_to_one(&c, s, 8, d, 32, d->u32Width);
    c.u32DstNum = 2;
    /* The blob memory is described as a single line of 64-bit items: 4096 bytes are 512 items and
       512 x 64 / 128 = 256 units. Only the low 16 bits of the item count are kept. */
    c.au32DstStride[1] = ive_line_word((blob->u32Size / 8) & 0xFFFF, 64);
    c.au64DstAddr[1] = a16(blob->u64PhyAddr);
    ive_set_common_regs(&c);
    /* The mode is inverted on its way to bit 27: mode 0 sets the bit and mode 1 clears it. */
    ive_reg(0x0F8, (u32)(1 - ctrl->enMode) << 27);
    ive_go(0x21);
    return 0;
}

/* One register for each of the 25 mask entries, from 0x088 to 0x0E8. The next one, 0x0EC, already
   serves as a parameter register of other operators, so the count must not grow. */
static void write_mask_bytes(const u8 *mask)
{
    u32 i;

    for (i = 0; i < 25; ++i)
        ive_reg(IVE_MASK0 + 4 * i, mask[i]);
}

/* Same registers as the byte mask, but signed entries go out as full 32-bit two's complement:
   -1024 becomes 0xFFFFFC00. */
static void write_mask_words(const s32 *mask)
{
    u32 i;

    for (i = 0; i < 25; ++i)
        ive_reg(IVE_MASK0 + 4 * i, (u32)mask[i]);
}

int ive_erode_operator(ZV_IVE_IMAGE_T *s, ZV_IVE_IMAGE_T *d, ZV_IVE_ERODE_CTRL_T *ctrl)
{
    ive_common_cfg c;

    NULL_CHECK(s && d && ctrl);
    /* Lines on both sides are sized by the source's width, as dilation does too; the two operators
       differ only in their control word. */
    one_to_one(&c, s, 8, d, 8, s->u32Width);
    ive_set_common_regs(&c);
    write_mask_bytes(ctrl->au8Mask);
    ive_go(0x8001);
    return 0;
}

int ive_dilate_operator(ZV_IVE_IMAGE_T *s, ZV_IVE_IMAGE_T *d, ZV_IVE_DILATE_CTRL_T *ctrl)
{
    ive_common_cfg c;

    NULL_CHECK(s && d && ctrl);
    one_to_one(&c, s, 8, d, 8, s->u32Width);
    ive_set_common_regs(&c);
    write_mask_bytes(ctrl->au8Mask);
    ive_go(0x4001);
    return 0;
}

int ive_filter_operator(ZV_IVE_IMAGE_T *s, ZV_IVE_IMAGE_T *d, ZV_IVE_FILTER_CTRL_T *ctrl)
{
    ive_common_cfg c;
    int ret;

    NULL_CHECK(s && d && ctrl);
    /* Describes plane 0. An 8-bit single-channel image needs just this pass; other types get a
       second pass for plane 1, and this function itself waits for the first one to end. */
    one_to_one(&c, s, 8, d, 8, d->u32Width);
    ive_set_common_regs(&c);
    write_mask_words(ctrl->as6q10Mask);
    if (s->enType == ZV_IVE_IMAGE_TYPE_U8C1) {
        ive_go(0x201);
        return 0;
    }
    /* Raised before the start, so the handler already picks the filter's lock and condition when
       the first pass ends. */
    ive_filter_interrupt_flag = 1;
    ive_go(0x201);
    ive_lock_interrupt_lock(&g_ive_filter_irq_lock);
    /* Blocks with the task start's schedule lock still held, so no other task can reset the engine
       between the passes. */
    ret = ive_irq_wait(&g_ive_filter_irq_cond, &g_ive_filter_irq_lock);
    /* Lowered under the lock the handler signals with, and before the second start, so the second
       pass's interrupt goes to ive_interrupt_wait. */
    ive_filter_interrupt_flag = 0;
    ive_lock_interrupt_unlock(&g_ive_filter_irq_lock);
    if (ret) {
        IVE_ERR("filter yuv wait interrupt, ret = %d!", ret);
        return 0;
    }
    /* In 4:2:0 the second plane has half the rows, so 1080 becomes 540; other types keep the full
       height. The line lengths from the first pass still apply because c is reused. */
    if (s->enType == ZV_IVE_IMAGE_TYPE_YUV420SP) {
        c.u32SrcSize = ive_size_word(s->u32Width, s->u32Height / 2);
        c.u32DstSize = ive_size_word(d->u32Width, d->u32Height / 2);
    }
    c.au64SrcAddr[0] = a16(s->au64PhyAddr[1]);
    c.au64DstAddr[0] = a16(d->au64PhyAddr[1]);
    ive_set_common_regs(&c);
    write_mask_words(ctrl->as6q10Mask);
    /* The first pass's control word with bit 23 added. The caller waits for this pass in the usual
       way. */
    ive_go(0x800201);
    return 0;
}

/* Port setup shared by the two histogram operators: the image goes in and the result lands in the
   memory block, so there is no destination image to take a size from. */
static int hist_common(ZV_IVE_IMAGE_T *s, ZV_IVE_MEM_INFO_T *m)
{
    ive_common_cfg c;

    ive_mem_set(&c, 0, sizeof(c));
    c.u32SrcNum = 1;
    c.u32DstNum = 1;
    c.u32SrcSize = ive_size_word(s->u32Width, s->u32Height);
    /* The same word ive_size_word(256, 1) gives. The stride below equals ive_line_word(256, 32):
       256 x 32 / 128 = 64, or 0x40, in both halves. */
    c.u32DstSize = 0x10100;
    c.au32SrcStride[0] = ive_line_word(s->u32Width, 8);
    c.au32DstStride[0] = 0x400040;
    c.au64SrcAddr[0] = a16(s->au64PhyAddr[0]);
    c.au64DstAddr[0] = a16(m->u64PhyAddr);
    ive_set_common_regs(&c);
    return 0;
}

int ive_hist_operator(ZV_IVE_IMAGE_T *s, ZV_IVE_MEM_INFO_T *m)
{
    NULL_CHECK(s && m);
    hist_common(s, m);
    ive_go(0x2001);
    return 0;
}

int ive_equalhist_operator(ZV_IVE_IMAGE_T *s, ZV_IVE_MEM_INFO_T *m, ZV_IVE_EQUALIZE_HIST_CTRL_T *ctrl)
{
    NULL_CHECK(s && m && ctrl);
    hist_common(s, m);
    /* Shifted left by 3, so a coefficient of 0x100 is written as 0x800. It has to be set before
       the start below, which launches the run. */
    ive_reg(0x0EC, ctrl->u0q20HistEqualCoef << 3);
    ive_go(0x1001);
    return 0;
}

int ive_integ_operator(ZV_IVE_IMAGE_T *s, ZV_IVE_IMAGE_T *d, ZV_IVE_INTEG_CTRL_T *ctrl)
{
    ive_common_cfg c;

    NULL_CHECK(s && d && ctrl);
    /* A sum alone takes 32 bits per pixel; the other output choices are laid out as 64 bits, which
       doubles the destination line. */
    one_to_one(&c, s, 8, d, ctrl->enOutCtrl == ZV_IVE_INTEG_OUT_CTRL_SUM ? 32 : 64, d->u32Width);
    ive_set_common_regs(&c);
    ive_reg(0x0EC, (u32)ctrl->enOutCtrl << 1);
    ive_go(0x801);
    return 0;
}

int ive_mag_ang_operator(ZV_IVE_IMAGE_T *s1, ZV_IVE_IMAGE_T *s2, ZV_IVE_IMAGE_T *d1, ZV_IVE_IMAGE_T *d2)
{
    ive_common_cfg c;

    NULL_CHECK(s1 && s2 && d1 && d2);
    one_to_one(&c, s1, 16, d1, 16, d1->u32Width);
    c.u32SrcNum = 2;
    c.u32DstNum = 2;
    /* Only the addresses of s2 and d2 are used. Their line lengths come from s1 and d1, so the
       images of each pair must share one width. The second output has 8-bit pixels against 16 for
       the first. */
    c.au32SrcStride[1] = ive_line_word(s1->u32Width, 16);
    c.au64SrcAddr[1] = a16(s2->au64PhyAddr[0]);
    c.au32DstStride[1] = ive_line_word(d1->u32Width, 8);
    c.au64DstAddr[1] = a16(d2->au64PhyAddr[0]);
    ive_set_common_regs(&c);
    ive_go(0x401);
    return 0;
}

int ive_sobel_operator(ZV_IVE_IMAGE_T *s, ZV_IVE_IMAGE_T *d, ZV_IVE_SOBEL_CTRL_T *ctrl)
{
    ive_common_cfg c;

    NULL_CHECK(s && d && ctrl);
    /* The result has 16-bit pixels, so its lines take twice the bytes of an 8-bit source of equal
       width. */
    one_to_one(&c, s, 8, d, 16, d->u32Width);
    ive_set_common_regs(&c);
    write_mask_words(ctrl->as6q10Mask);
    ive_go(0x81);
    return 0;
}

/* GMM and GMM2 ports: source and model in, background (output 2), foreground (output 1) and the
 * model out. */
static u32 gmm_ports(ZV_IVE_IMAGE_T *s, ZV_IVE_IMAGE_T *fg, ZV_IVE_IMAGE_T *bg, ZV_IVE_MEM_INFO_T *m)
{
    /* Type 0 counts as grey with 8-bit pixels and any other type as colour with 24. Source and
       background are judged separately. */
    u32 colour = s->enType != 0, bg_colour = bg->enType != 0;
    /* The model takes 512 bits per pixel for colour and 384 for grey. Both are multiples of 128,
       so no rounding is needed: a width of 1920 gives 7680 or 5760 units. */
    u32 w = s->u32Width & 0xFFFF, model = ((w * (colour ? 512 : 384)) / 128) & 0xFFFF;
    ive_common_cfg c;

    ive_mem_set(&c, 0, sizeof(c));
    c.u32SrcNum = 2;
    c.u32DstNum = 3;
    c.u32SrcSize = ive_size_word(s->u32Width, s->u32Height);
    c.u32DstSize = ive_size_word(bg->u32Width, bg->u32Height);
    c.au32SrcStride[0] = ive_line_word(s->u32Width, colour ? 24 : 8);
    c.au32SrcStride[1] = model | (model << 16);
    c.au32DstStride[0] = ive_line_word(s->u32Width, bg_colour ? 24 : 8);
    c.au32DstStride[1] = ive_line_word(s->u32Width, 8);
    c.au32DstStride[2] = c.au32SrcStride[1];
    c.au64SrcAddr[0] = a16(s->au64PhyAddr[0]);
    c.au64SrcAddr[1] = a16(m->u64PhyAddr);
    c.au64DstAddr[0] = a16(bg->au64PhyAddr[0]);
    c.au64DstAddr[1] = a16(fg->au64PhyAddr[0]);
    /* The model is read from and written back to the same address, so it is updated in place and
       carries over to the next frame run with that memory. */
    c.au64DstAddr[2] = a16(m->u64PhyAddr);
    ive_set_common_regs(&c);
    /* The colour flag of the source, as bit 24 for the caller to merge into its control word. */
    return colour ? 1u << 24 : 0;
}

int ive_gmm_operator(ZV_IVE_IMAGE_T *s, ZV_IVE_IMAGE_T *fg, ZV_IVE_IMAGE_T *bg, ZV_IVE_MEM_INFO_T *m,
                     ZV_IVE_GMM_CTRL_T *ctrl)
{
    u32 colour;

    NULL_CHECK(s && fg && bg && m && ctrl);
    colour = gmm_ports(s, fg, bg, m);
    ive_reg(0x0F0, (u32)ctrl->u8Thr << 16);
    ive_reg(0x104, ctrl->u1q7BgRatio | ((u32)ctrl->u1q7LearnRate << 8) | ((u32)ctrl->u4q4VarThr << 16));
    /* The variance fills bits 0-17 and the weight the 11 bits above: a variance of 256 and a
       weight of 51 give 0xCC0100. */
    ive_reg(0x108, (ctrl->u14q4MinVar & 0x3FFFF) | ((u32)(ctrl->u1q10InitWeight & 0x7FF) << 18));
    ive_reg(0x10C, ctrl->u14q4InitVar & 0x3FFFF);
    ive_go(0x5 | colour);
    return 0;
}

int ive_gmm2_operator(ZV_IVE_IMAGE_T *s, ZV_IVE_IMAGE_T *fg, ZV_IVE_IMAGE_T *bg, ZV_IVE_MEM_INFO_T *m,
                      ZV_IVE_GMM2_CTRL_T *ctrl)
{
    u32 colour;

    NULL_CHECK(s && fg && bg && m && ctrl);
    colour = gmm_ports(s, fg, bg, m);
    ive_reg(0x0F0, (u32)ctrl->u8Thr << 16);
    /* The masked nine bits keep the sign of a negative value without touching the bits above: -1
       becomes 0x1FF, that is 0x7FC0000 after the shift. */
    ive_reg(0x110, (ctrl->u14q4MaxVar & 0x3FFFF) | (((u32)ctrl->s1q7CT & 0x1FF) << 18));
    ive_reg(0x114, (ctrl->u14q4MinVar & 0x3FFFF) | ((u32)ctrl->u1q7LearnRate << 18));
    ive_reg(0x118, (ctrl->u14q4InitVar & 0x3FFFF) | ((u32)ctrl->u4q4VarThrCheck << 18));
    ive_reg(0x11C, ((u32)ctrl->u1q7BgRatio << 8) | ctrl->u4q4VarThr);
    ive_go(0x3 | colour);
    return 0;
}

int ive_thresh_operator(ZV_IVE_IMAGE_T *s, ZV_IVE_IMAGE_T *d, ZV_IVE_THRESH_CTRL_T *ctrl)
{
    ive_common_cfg c;

    NULL_CHECK(s && d && ctrl);
    one_to_one(&c, s, 8, d, 8, s->u32Width);
    ive_set_common_regs(&c);
    /* Thresholds sit in the upper two bytes: low 50 and high 200 give 0xC8320000. */
    ive_reg(0x0F4, ((u32)ctrl->u8LowThr << 16) | ((u32)ctrl->u8HighThr << 24));
    /* Minimum, middle and maximum take the low three bytes, so 0, 128 and 255 give 0xFF8000; the
       mode goes in bits 26-28. */
    ive_reg(0x100, ctrl->u8MinVal | ((u32)ctrl->u8MidVal << 8) | ((u32)ctrl->u8MaxVal << 16) |
                       (((u32)ctrl->enMode & 7) << 26));
    ive_go(0x9);
    return 0;
}

int ive_16bit_8bit_operator(ZV_IVE_IMAGE_T *s, ZV_IVE_IMAGE_T *d, ZV_IVE_16BIT_TO_8BIT_CTRL_T *ctrl)
{
    ive_common_cfg c;

    NULL_CHECK(s && d && ctrl);
    one_to_one(&c, s, 16, d, 8, d->u32Width);
    ive_set_common_regs(&c);
    /* Both values pass through u16 so that a negative gain does not sign-extend over the bias:
       gain -16384 with bias -1 gives 0xFFFFC000. */
    ive_reg(0x0FC, (u16)ctrl->s1q14Gain | ((u32)(u16)ctrl->s16Bias << 16));
    /* Shares this register with the threshold operator, but its mode is two bits wide and starts
       at bit 24. */
    ive_reg(0x100, ((u32)ctrl->enMode & 3) << 24);
    ive_go(0x400009);
    return 0;
}

/* ---- the table the task start dispatches through: (inputs, outputs, memory, control) ---- */

static int op_dma(ZV_IVE_IMAGE_T *s, ZV_IVE_IMAGE_T *d, ZV_IVE_MEM_INFO_T *m, void *ctrl)
{
    ZV_IVE_DATA_T src, dst;

    (void)m;
    /* A missing image is passed on as NULL, so the check in ive_dma_operator logs it and returns
       -1. */
    if (!s || !d)
        return ive_dma_operator(NULL, NULL, (ZV_IVE_DMA_CTRL_T *)ctrl);
    /* The copy works on flat data descriptors, so plane 0 of each image is repacked; the other
       planes are not copied. */
    ive_mem_set(&src, 0, sizeof(src));
    ive_mem_set(&dst, 0, sizeof(dst));
    src.u64PhyAddr = s->au64PhyAddr[0];
    src.u64VirAddr = s->au64VirAddr[0];
    src.u32Stride = s->au32Stride[0];
    src.u32Width = s->u32Width;
    src.u32Height = s->u32Height;
    dst.u64PhyAddr = d->au64PhyAddr[0];
    dst.u64VirAddr = d->au64VirAddr[0];
    dst.u32Stride = d->au32Stride[0];
    dst.u32Width = d->u32Width;
    dst.u32Height = d->u32Height;
    return ive_dma_operator(&src, &dst, (ZV_IVE_DMA_CTRL_T *)ctrl);
}
/* Second image of the pair held by ive_task_start. NULL stays NULL instead of becoming a bogus
   address, so the operators' checks still catch a missing list. */
#define S2(s) ((s) ? (s) + 1 : NULL)
#define D2(d) ((d) ? (d) + 1 : NULL)
static int op_add(ZV_IVE_IMAGE_T *s, ZV_IVE_IMAGE_T *d, ZV_IVE_MEM_INFO_T *m, void *c) { (void)m; return ive_add_operator(s, S2(s), d, c); }
static int op_sub(ZV_IVE_IMAGE_T *s, ZV_IVE_IMAGE_T *d, ZV_IVE_MEM_INFO_T *m, void *c) { (void)m; return ive_sub_operator(s, S2(s), d, c); }
static int op_and(ZV_IVE_IMAGE_T *s, ZV_IVE_IMAGE_T *d, ZV_IVE_MEM_INFO_T *m, void *c) { (void)m; (void)c; return ive_and_operator(s, S2(s), d); }
static int op_or(ZV_IVE_IMAGE_T *s, ZV_IVE_IMAGE_T *d, ZV_IVE_MEM_INFO_T *m, void *c) { (void)m; (void)c; return ive_or_operator(s, S2(s), d); }
static int op_xor(ZV_IVE_IMAGE_T *s, ZV_IVE_IMAGE_T *d, ZV_IVE_MEM_INFO_T *m, void *c) { (void)m; (void)c; return ive_xor_operator(s, S2(s), d); }
static int op_mse(ZV_IVE_IMAGE_T *s, ZV_IVE_IMAGE_T *d, ZV_IVE_MEM_INFO_T *m, void *c) { (void)m; return ive_mse_operator(s, S2(s), d, c); }
static int op_hys(ZV_IVE_IMAGE_T *s, ZV_IVE_IMAGE_T *d, ZV_IVE_MEM_INFO_T *m, void *c) { (void)m; return ive_hysedge_operator(s, S2(s), d, c); }
static int op_canny(ZV_IVE_IMAGE_T *s, ZV_IVE_IMAGE_T *d, ZV_IVE_MEM_INFO_T *m, void *c) { (void)m; return ive_cannyedge_operator(s, d, c); }
static int op_ccl(ZV_IVE_IMAGE_T *s, ZV_IVE_IMAGE_T *d, ZV_IVE_MEM_INFO_T *m, void *c) { return ive_ccl_operator(s, d, m, c); }
static int op_erode(ZV_IVE_IMAGE_T *s, ZV_IVE_IMAGE_T *d, ZV_IVE_MEM_INFO_T *m, void *c) { (void)m; return ive_erode_operator(s, d, c); }
static int op_dilate(ZV_IVE_IMAGE_T *s, ZV_IVE_IMAGE_T *d, ZV_IVE_MEM_INFO_T *m, void *c) { (void)m; return ive_dilate_operator(s, d, c); }
static int op_filter(ZV_IVE_IMAGE_T *s, ZV_IVE_IMAGE_T *d, ZV_IVE_MEM_INFO_T *m, void *c) { (void)m; return ive_filter_operator(s, d, c); }
/* The result goes to the memory block, so a destination image in the task is ignored. */
static int op_hist(ZV_IVE_IMAGE_T *s, ZV_IVE_IMAGE_T *d, ZV_IVE_MEM_INFO_T *m, void *c) { (void)d; (void)c; return ive_hist_operator(s, m); }
static int op_equal(ZV_IVE_IMAGE_T *s, ZV_IVE_IMAGE_T *d, ZV_IVE_MEM_INFO_T *m, void *c) { (void)d; return ive_equalhist_operator(s, m, c); }
static int op_integ(ZV_IVE_IMAGE_T *s, ZV_IVE_IMAGE_T *d, ZV_IVE_MEM_INFO_T *m, void *c) { (void)m; return ive_integ_operator(s, d, c); }
static int op_mag(ZV_IVE_IMAGE_T *s, ZV_IVE_IMAGE_T *d, ZV_IVE_MEM_INFO_T *m, void *c) { (void)m; (void)c; return ive_mag_ang_operator(s, S2(s), d, D2(d)); }
static int op_sobel(ZV_IVE_IMAGE_T *s, ZV_IVE_IMAGE_T *d, ZV_IVE_MEM_INFO_T *m, void *c) { (void)m; return ive_sobel_operator(s, d, c); }
/* The task lists the foreground first and the background second, while gmm_ports puts the
   background on output port 0 and the foreground on port 1. */
static int op_gmm(ZV_IVE_IMAGE_T *s, ZV_IVE_IMAGE_T *d, ZV_IVE_MEM_INFO_T *m, void *c) { return ive_gmm_operator(s, d, D2(d), m, c); }
static int op_gmm2(ZV_IVE_IMAGE_T *s, ZV_IVE_IMAGE_T *d, ZV_IVE_MEM_INFO_T *m, void *c) { return ive_gmm2_operator(s, d, D2(d), m, c); }
static int op_thresh(ZV_IVE_IMAGE_T *s, ZV_IVE_IMAGE_T *d, ZV_IVE_MEM_INFO_T *m, void *c) { (void)m; return ive_thresh_operator(s, d, c); }
static int op_16to8(ZV_IVE_IMAGE_T *s, ZV_IVE_IMAGE_T *d, ZV_IVE_MEM_INFO_T *m, void *c) { (void)m; return ive_16bit_8bit_operator(s, d, c); }

/* Indexed by operator number, the same index ive_task_start uses for ive_desc_shape_table. An
   entry's place is therefore its meaning: moving one would run an operator with another's control
   size and arguments. */
const ive_op_fn ive_op_table[IVE_OP_NUM] = {
    op_dma,   op_add,    op_sub,  op_and,  op_or,    op_xor,   op_mse,   op_hys,   op_canny, op_ccl,    op_erode,
    op_dilate, op_filter, op_hist, op_equal, op_integ, op_mag,  op_sobel, op_gmm,  op_gmm2,  op_thresh, op_16to8,
};
