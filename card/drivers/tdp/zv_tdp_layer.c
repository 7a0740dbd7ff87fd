/* zv_tdp: layer-copy jobs and mirrored compressed outputs in column strips. */
#include "zv_tdp_internal.h"

/* Pass end of the layer and strip jobs; 1 when programming stops there (the reset's recovery). */
static s32 cmd_dma_process(tdp_core *core, u32 i, u32 count, s32 *rc) {
    /* With i = 2 and count = 3, i + 1 equals count and this is the final pass; it alone gets mask
       value 2 and TDP_PASS_LAST, while the earlier ones get 3 and TDP_PASS_CHAINED. */
    tdp_cmdq *q = &core->cmdq;
    u8 last = i + 1u == count;
    /* In cpucmd mode nothing is started here. Passes after the first are stored, and the caller
       starts the hardware once after its loop, so 0 is returned to keep the loop going. */
    if (q->cpucmd_mode) {
        if (i > 0) tdp_cmdq_cpu_pass_store(q, i);
        return 0;
    }
    TDP_D(" enter  cmd_cnt:%d  cmd_cnt_max:%d\n", i, count - 1u);
    tdp_cmdq_writel(q, TDP_INT_CLR, 15, i);
    tdp_cmdq_writel(q, TDP_INT_CLR, 3, i);
    tdp_cmdq_writel(q, TDP_INT_MASK, last ? 2u : 3u, i);
    tdp_cmdq_writel(q, TDP_PASS_CTRL, last ? TDP_PASS_LAST : TDP_PASS_CHAINED, i);
    tdp_cmdq_writel(q, TDP_START, 1, i);
    TDP_D(" tdp_cmd_dma_config and push \n");
    /* A pending request is served only between passes; on the last one the test fails and the
       normal config call runs. *rc is not written on this path, so the caller leaves its loop with
       rc still 0 and, unless the queue overflowed, returns 0. */
    if (!last && core->cmd_req) {
        tdp_cpucmd_execute_cdma(core);
        core->cmd_req = 0;
        return 1;
    }
    *rc = tdpdev_cdma_mode3_config(core, i, last, TDP_JOB_LAYER);
    return *rc != 0;
}

/* The fixed part of a copy pass: no rotation, overlay, mask or scaling. */
static void plain_pass(tdp_cmdq *q, u16 out_format, u32 i) {
    u32 n;
    /* Bit 15 of the format decides the output conversion: 0x800A turns it on, 0x4008 does not.
       Chroma output also needs bit 15, and stays off for a 4:2:2 format. */
    if (out_format & 0x8000u) {
        tdp_cmdq_writel(q, TDP_OUT_CSC_EN, 1, i);
        tdp_cmdq_writel(q, TDP_OUT_CHROMA_EN, ivps_yuv422_format_or_not(out_format) ? 0u : 1u, i);
    } else {
        tdp_cmdq_writel(q, TDP_OUT_CSC_EN, 0, i);
        tdp_cmdq_writel(q, TDP_OUT_CHROMA_EN, 0, i);
    }
    /* These zeros are written out because registers hold their values from one pass to the next; a
       rotation, mirror or mask left on would otherwise reach this copy. */
    tdp_cmdq_writel(q, TDP_ROT_EN, 0, i);
    tdp_cmdq_writel(q, TDP_MIRROR, 0, i);
    tdp_cmdq_writel(q, TDP_FLIP, 0, i);
    tdp_cmdq_writel(q, TDP_OVL_EN, 0, i);
    for (n = 0; n < TDP_HW_MASK_MAX; n++) tdp_cmdq_writel(q, TDP_MASK_SLOT(n), 0, i);
    tdp_cmdq_writel(q, TDP_IN_EN, 1, i);
    tdp_cmdq_writel(q, TDP_SCALER_EN, 0, i);
    tdp_cmdq_writel(q, TDP_SCALE_STEP, 0x04000400u, i);
    /* The two codes differ only in bit 14, and both give 8 in the five bits that go to the format
       register. The parameter word matters only with the enable, so the other branch leaves it
       alone. */
    if (out_format == 8 || out_format == 0x4008) {
        tdp_cmdq_writel(q, TDP_RGB565_EN, 1, i);
        tdp_cmdq_writel(q, TDP_RGB565_PARA, 0x20102, i);
    } else {
        tdp_cmdq_writel(q, TDP_RGB565_EN, 0, i);
    }
}

/* The cast keeps the low 32 bits, so 0x123456780 goes out as 0x1 in hi_reg and 0x23456780 in
   lo_reg. */
static void write_addr(tdp_cmdq *q, u32 hi_reg, u32 lo_reg, u64 addr, u32 index) {
    tdp_cmdq_writel(q, hi_reg, (u32)(addr >> 32), index);
    tdp_cmdq_writel(q, lo_reg, (u32)addr, index);
}

/* Copies the frame first and takes the block reference on that copy, so cur_out[0] is the record
   that holds it. It runs before the caller's checks, so the early returns that follow leave with
   the reference already taken. */
static void job_begin(tdp_core *core, const ivps_frame *frame) {
    core->cur_out[0] = *frame;
    zv_ivps_block_incref(&core->cur_out[0].blk, &core->blk_taken);
    tdp_cmdq_reset(&core->cmdq);
}

/* A layer must lie inside the frame: the pass writes where the layer lands. */
static s32 layer_fits(const ivps_frame *frame, const tdp_prop *p, u32 i) {
    /* Touching the edge is allowed: in a frame 1920 wide, src_x 1792 with width 128 ends at 1920
       and passes, while width 130 ends at 1922 and is refused. An empty layer is refused too. The
       result is 1 or 0, not an error code, so callers must not test it like an rc. */
    if (!p->pic_width || !p->pic_height || (u32)p->src_x + p->pic_width > frame->w ||
        (u32)p->src_y + p->pic_height > frame->h || !tdp_format_supported(p->format)) {
        TDP_E("layer[%d] (x:%d y:%d w:%d h:%d format:0x%x) is outside the frame (w:%d h:%d)\n", i, p->src_x,
              p->src_y, p->pic_width, p->pic_height, p->format, frame->w, frame->h);
        return 0;
    }
    return 1;
}

/* Copies fb_out_num layers into one frame, a pass per layer. Despite its name, out_buf[i] is the
   source here, described by prop[i], and the frame is the target. Later layers are queued after
   earlier ones. */
s32 piston_start_inplace_ext(tdp_core *core, ivps_frame *frame) {
    tdp_chn_attr *attr = core->attr;
    tdp_cmdq *q = &core->cmdq;
    s32 bits = ivps_bits_per_pixel_luma(frame->format), rc = 0;
    u32 count = attr->fb_out_num, i;
    job_begin(core, frame);
    /* An empty job still writes TDP_INT_CLR and returns its own code, which callers must tell
       apart from both 0 and an error. */
    if (count == 0) {
        tdp_cmdq_writel(q, TDP_INT_CLR, 1, 0);
        TDP_D(" layer_num:%d \n", count);
        return TDP_NOTHING_TO_DO;
    }
    /* The count must be bounded before the loops below use it as an index into prop and out_buf. */
    if (count > TDP_OUT_MAX) {
        TDP_E(" layer_num:%d more than %d\n", count, TDP_OUT_MAX);
        return TDP_ERR_PARAM;
    }
    /* Every layer is checked before the first pass is queued, so one bad layer refuses the whole
       job and not just the passes from that layer on. */
    for (i = 0; i < count; i++)
        if (!layer_fits(frame, &attr->prop[i], i)) return TDP_ERR_PARAM;
    /* bits is a divisor in the offset sums below, so a format with no usable luma depth counts as
       8 bits. */
    if (bits <= 0) bits = 8;
    TDP_D(" pixel_bits:%d \n", bits);
    for (i = 0; i < count; i++) {
        const tdp_prop *p = &attr->prop[i];
        /* Only a compressed layer has its stride scaled by the bits of its format: 1920 at 10 bits
           becomes 1920 * 8 / 10 = 1536. A plain layer passes its stride on unchanged. */
        u32 in_stride = p->fbc_en ? p->stride * 8u / (u32)ivps_format_bits_num(p->format) : p->stride;
        u64 in_luma = attr->out_buf[i].addr, in_chroma = attr->out_buf[i].addr_c;
        /* Row offset in pixels, so that src_x can be added before going back to bytes. With src_y
           10, stride 2400 and 10 bits, m is 19200; src_x 64 then gives 19264 * 10 / 8 = 24080
           bytes, which is ten rows plus 80 bytes. The u64 cast keeps the product from wrapping at
           32 bits. */
        u64 m = (u64)p->src_y * frame->stride * 8u / (u32)bits;
        u64 out_chroma = frame->blk.addr_c ? frame->blk.addr_c : frame->blk.addr + (u64)frame->h * frame->stride;
        u64 out_luma = frame->blk.addr + (u64)bits * (m + p->src_x) / 8u;
        /* Without a chroma address of its own, the layer's chroma is taken to follow pic_height
           rows of luma directly. */
        if (!in_chroma) in_chroma = in_luma + (u64)p->pic_height * p->stride;
        /* Chroma moves down half as many rows as luma but by the full src_x: with 8 bits, stride
           1920 and src_y 10, m / 2 is 9600, or five rows. */
        out_chroma += (u64)bits * (m / 2u + p->src_x) / 8u;
        if (q->cpucmd_mode) tdp_cmdq_cpu_pass_begin(q);
        tdp_batch_cmdq_write(q, tdp_csc_batch_write_reg, TDP_CSC_DEFAULTS, i);
        TDP_D(" prop->format:%d \n", p->format);
        TDP_D(" fbc:%d  level:%d\n", p->fbc_en, p->fbc_level);
        tdp_cmdq_writel(q, TDP_IN_DEC_EN, p->fbc_en, i);
        /* The level fills both low bytes of the register, so level 4 is written as 0x0404. */
        tdp_cmdq_writel(q, TDP_IN_DEC_LEVEL, p->fbc_en ? (p->fbc_level << 8) | p->fbc_level : 0u, i);
        tdp_cmdq_writel(q, TDP_IN_DEC_ORIGIN, 0, i);
        /* The output encoder is off, so the layer lands in the frame as plain pixels even when its
           source was compressed. */
        tdp_cmdq_writel(q, TDP_OUT_ENC_EN, 0, i);
        TDP_D(" input->in_addr:0x%llx in_addr_c:0x%llx \n", (unsigned long long)in_luma,
              (unsigned long long)in_chroma);
        write_addr(q, TDP_IN_ADDR_HI, TDP_IN_ADDR_LO, in_luma, i);
        write_addr(q, TDP_IN_ADDR_C_HI, TDP_IN_ADDR_C_LO, in_chroma, i);
        TDP_D(" input->format:%d \n", p->format);
        TDP_D(" input->out_addr:0x%llx out_addr_c:0x%llx \n", (unsigned long long)out_luma,
              (unsigned long long)out_chroma);
        write_addr(q, TDP_OUT_ADDR_HI, TDP_OUT_ADDR_LO, out_luma, i);
        write_addr(q, TDP_OUT_ADDR_C_HI, TDP_OUT_ADDR_C_LO, out_chroma, i);
        TDP_D(" prop->pic_width:%d, prop->pic_height:%d format :%d \n", p->pic_width, p->pic_height, p->format);
        /* Height goes in the upper half and width in the lower: 1280x720 gives 0x02D00500. Input
           and output sizes must stay equal because plain_pass turns the scaler off. */
        tdp_cmdq_writel(q, TDP_OUT_SIZE, ((u32)p->pic_height << 16) | p->pic_width, i);
        tdp_cmdq_writel(q, TDP_IN_SIZE, ((u32)p->pic_height << 16) | p->pic_width, i);
        /* The register takes only the low five bits, so 0x800A becomes 10. The flag in bit 15
           travels separately, through TDP_IN_CSC_EN. */
        tdp_cmdq_writel(q, TDP_IN_FORMAT, p->format & 0x1Fu, i);
        tdp_cmdq_writel(q, TDP_OUT_FORMAT, frame->format & 0x1Fu, i);
        tdp_cmdq_writel(q, TDP_IN_STRIDE, in_stride, i);
        tdp_cmdq_writel(q, TDP_IN_STRIDE_C, in_stride, i);
        tdp_cmdq_writel(q, TDP_OUT_STRIDE, frame->stride, i);
        tdp_cmdq_writel(q, TDP_OUT_STRIDE_C, frame->stride, i);
        TDP_D(" in_stride:%d, out_stride:%d \n", in_stride, frame->stride);
        tdp_cmdq_writel(q, TDP_IN_CSC_EN, (p->format >> 15) & 1u, i);
        plain_pass(q, frame->format, i);
        TDP_D(" success \n");
        if (cmd_dma_process(core, i, count, &rc)) break;
    }
    /* Overflow must be tested before the start below, or cpucmd mode would launch a queue that did
       not hold the whole job. An error already in rc takes precedence. */
    if (rc == 0 && q->overflow) rc = TDP_ERR_PARAM;
    if (rc) return rc;
    if (q->cpucmd_mode) tdpdev_hw_start(q, 0);
    TDP_D("layer_num:%d \n", count);
    return 0;
}

/* Mirrors a frame by cutting it into columns 128 pixels wide, one pass each. The engine mirrors
   within a column, and the column order is reversed through the output origin. Here frame is the
   source, and the target is cur_out[0], which must be filled in before the call; unlike the layer
   job, this one takes no block reference itself. */
s32 tdpdev_start_mirror_fbc(tdp_core *core, ivps_frame *frame) {
    tdp_chn_attr *attr = core->attr;
    const tdp_prop *p0 = &attr->prop[0];
    tdp_cmdq *q = &core->cmdq;
    const ivps_frame *out = &core->cur_out[0];
    s32 bits = ivps_bits_per_pixel_luma(frame->format), rc = 0;
    u32 fmt_bits = (u32)ivps_format_bits_num(frame->format);
    /* Rounds up so a partial column gets a pass: width 1920 gives 15 strips and width 1000 gives
       8. */
    u32 n = (frame->w + 127u) / 128u, i;
    TDP_D(" chn_id:%d, dev_id:%d\n", core->cur_wq, core->idx);
    TDP_D("cdma  cmd_buf(p) = 0x%p, phys = 0x%llx\n", (void *)q->cmd_buf, (unsigned long long)q->cmd_phys);
    tdp_cmdq_reset(q);
    TDP_D("cmd_buf_offset:%d\n", q->cmd_offset);
    if (bits <= 0) bits = 8;
    /* common set-up, pass 0 */
    TDP_D("pool_en:%d blk_id:%x\n", frame->blk.blk_valid, frame->blk.blk_id);
    TDP_D("format:%d src x0:%d y0:%d src w:%d h:%d\n", frame->format, frame->src_x0, frame->src_y0, frame->w,
          frame->h);
    TDP_D(" input format:0x%x output format:0x%x \n", frame->format, p0->format);
    TDP_D(" input->stride:%d \n", frame->stride);
    TDP_D(" input fbc_en:%d fbc_level:%d \n", frame->fbc_en, frame->compress_level);
    TDP_D(" input(w:%d, h:%d) output:(w:%d, h:%d)\n", 128, p0->pic_height, 128, frame->h);
    for (i = 0; i < n; i++) {
        u64 in_luma, in_chroma;
        u32 in_stride;
        if (q->cpucmd_mode && i > 0) tdp_cmdq_cpu_pass_begin(q);
        if (i == 0) {
            /* registers keep their values from pass to pass: the set-up goes with the first */
            tdp_batch_cmdq_write(q, tdp_csc_batch_write_reg, TDP_CSC_DEFAULTS, i);
            tdp_cmdq_writel(q, TDP_IN_DEC_EN, frame->fbc_en, i);
            if (frame->fbc_en)
                tdp_cmdq_writel(q, TDP_IN_DEC_LEVEL, (frame->compress_level << 8) | frame->compress_level, i);
            tdp_cmdq_writel(q, TDP_OUT_ENC_EN, 1, i);
            tdp_cmdq_writel(q, TDP_OUT_ENC_LEVEL, (p0->fbc_level << 8) | p0->fbc_level, i);
            tdp_cmdq_writel(q, TDP_OUT_SIZE, ((u32)frame->h << 16) | 128u, i);
            tdp_cmdq_writel(q, TDP_IN_SIZE, ((u32)p0->pic_height << 16) | 128u, i);
            tdp_cmdq_writel(q, TDP_IN_FORMAT, frame->format & 0x1Fu, i);
            tdp_cmdq_writel(q, TDP_OUT_FORMAT, p0->format & 0x1Fu, i);
            tdp_cmdq_writel(q, TDP_IN_CSC_EN, (frame->format >> 15) & 1u, i);
            if (p0->format & 0x8000u) {
                tdp_cmdq_writel(q, TDP_OUT_CSC_EN, 1, i);
                tdp_cmdq_writel(q, TDP_OUT_CHROMA_EN, ivps_yuv422_format_or_not(p0->format) ? 0u : 1u, i);
            } else {
                tdp_cmdq_writel(q, TDP_IN_CSC_EN, 0, i);
                tdp_cmdq_writel(q, TDP_OUT_CSC_EN, 0, i);
                tdp_cmdq_writel(q, TDP_OUT_CHROMA_EN, 0, i);
            }
            tdp_cmdq_writel(q, TDP_MIRROR, 1, i);
            tdp_cmdq_writel(q, TDP_FLIP, p0->flip_en, i);
            tdp_cmdq_writel(q, TDP_ROT_EN, 0, i);
            tdp_cmdq_writel(q, TDP_OVL_EN, 0, i);
            {
                u32 k;
                for (k = 0; k < TDP_HW_MASK_MAX; k++) tdp_cmdq_writel(q, TDP_MASK_SLOT(k), 0, i);
            }
            tdp_cmdq_writel(q, TDP_IN_EN, 1, i);
            tdp_cmdq_writel(q, TDP_SCALER_EN, 0, i);
            tdp_cmdq_writel(q, TDP_SCALE_STEP, 0x04000400u, i);
            tdp_cmdq_writel(q, TDP_RGB565_EN, frame->format == 8 || frame->format == 0x4008, i);
        }
        TDP_D("ptn_idx:%d   ptn_max:%d\n", i, n - 1u);
        /* A compressed source keeps the same address for each strip, just past the header, and the
           decoder origin picks the column: strip 3 starts at 384. */
        if (frame->fbc_en) {
            in_luma = frame->blk.addr + frame->header_size;
            in_chroma = frame->blk.addr_c + frame->header_size_c;
            tdp_cmdq_writel(q, TDP_IN_DEC_ORIGIN, i * 128u, i);
            in_stride = frame->stride;
        } else {
            u64 c = frame->blk.addr_c ? frame->blk.addr_c : frame->blk.addr + (u64)frame->stride * frame->h * 8u / (u32)bits;
            /* A strip of 128 pixels takes 128 * bits / 8 = 16 * bits bytes, so each step is 128
               bytes at 8 bits and 160 at 10 bits. */
            in_luma = frame->blk.addr + (u64)i * 16u * (u32)bits;
            in_chroma = c + (u64)i * 16u * (u32)bits;
            in_stride = frame->stride * 8u / fmt_bits;
        }
        /* The first strip read is the last one written: with 15 strips, strip 0 goes to 14 * 128 =
           1792 and strip 14 to 0. The target address stays fixed, so this origin alone places the
           strip. */
        tdp_cmdq_writel(q, TDP_OUT_ENC_ORIGIN, (n - 1u - i) * 128u, i);
        TDP_D("WR_fbdc_pos_offset:%d\n", (n - 1u - i) * 128u);
        TDP_D("register ptn_idx:%d in addr: %llx, addr_c: %llx\n", i, (unsigned long long)in_luma,
              (unsigned long long)in_chroma);
        write_addr(q, TDP_IN_ADDR_HI, TDP_IN_ADDR_LO, in_luma, i);
        write_addr(q, TDP_IN_ADDR_C_HI, TDP_IN_ADDR_C_LO, in_chroma, i);
        write_addr(q, TDP_OUT_ADDR_HI, TDP_OUT_ADDR_LO, out->blk.addr + out->header_size, i);
        write_addr(q, TDP_OUT_ADDR_C_HI, TDP_OUT_ADDR_C_LO, out->blk.addr_c + out->header_size_c, i);
        TDP_D("register ptn_idx:%d out addr: %llx, addr_c: %llx\n", i,
              (unsigned long long)(out->blk.addr + out->header_size),
              (unsigned long long)(out->blk.addr_c + out->header_size_c));
        tdp_cmdq_writel(q, TDP_IN_STRIDE, in_stride, i);
        tdp_cmdq_writel(q, TDP_IN_STRIDE_C, in_stride, i);
        tdp_cmdq_writel(q, TDP_OUT_STRIDE, out->stride, i);
        tdp_cmdq_writel(q, TDP_OUT_STRIDE_C, out->stride, i);
        TDP_D("in_stride:%d   out_stride:%d\n", in_stride, out->stride);
        /* Stops on a config error, or on a served request, where the remaining strips are not
           programmed and rc stays 0. */
        if (cmd_dma_process(core, i, n, &rc)) break;
    }
    if (rc == 0 && q->overflow) rc = TDP_ERR_PARAM;
    if (rc) return rc;
    /* One start covers the whole set of strips in cpucmd mode; in the other mode cmd_dma_process
       has already passed each one on. */
    if (q->cpucmd_mode) tdpdev_hw_start(q, 0);
    TDP_D("region_num:%d \n", n);
    return 0;
}
