/* zv_vpp: the engine's hooks of the job flow: attribute checks, the hard interrupt, output
 * preparation before a start, the job's outputs and their release, the watchdog's hardware
 * reset and the hardware-channel attributes. */
#include "zv_pool_kapi.h"
#include "zv_vpp_drv.h"

/* Carries a job from attribute check to finished interrupt. Attribute setters and checks convert
   and validate the queue's record; vpp_job_start then builds the output frames, takes pool blocks
   for them and picks one of three start routines. The interrupt handler replays the remaining
   passes from the command list and wakes the thread when the job ends. The output frames in
   wq->cur_out are the shared state: preparation fills them and zv_vpp_block_decref releases
   whatever blocks they hold. */
#define VPP_BUS_POLLS 10000

static vpp_wq_attr *attr_of(engine_wq *wq) { return (vpp_wq_attr *)wq->attr; }

s32 vpp_phys_range_check(u64 phys, u64 size) { return eng_phys_range_check(&g_vppdev, phys, size); }

/* The bytes of a plane pair of an uncompressed frame (luma and chroma together). */
static u64 frame_bytes(u16 fmt, u32 stride, u32 h) { return ivps_buf_size_calc_v2(stride * h, fmt); }

static s32 fmt_is_yuv(u16 fmt) { return (fmt & 0x8000) != 0; }

/* The luma and chroma planes of a frame that user space names by address. */
static s32 frame_planes_check(const ivps_frame *f) {
    if (f->fbc_en) return 0;
    if (!f->blk.addr) return 0; /* given by block id: the pool resolves it */
    u64 luma = (u64)f->stride * f->h;
    /* 0x8010 carries the YUV bit but has no second plane here, so it is checked like the formats
       without that bit: stride times height only. */
    if (!fmt_is_yuv(f->format) || f->format == 0x8010) return vpp_phys_range_check(f->blk.addr, luma);
    /* A chroma plane that doesn't directly follow luma is a range of its own. Its size is the
       whole frame less luma: for 1920 x 1080 in 4:2:0 that is 3110400 - 2073600 = 1036800 bytes. */
    if (f->blk.addr_c && f->blk.addr_c != f->blk.addr + luma)
        return vpp_phys_range_check(f->blk.addr, luma) ||
                       vpp_phys_range_check(f->blk.addr_c, frame_bytes(f->format, f->stride, f->h) - luma)
                   ? VPP_ERR_PARAM
                   : 0;
    return vpp_phys_range_check(f->blk.addr, frame_bytes(f->format, f->stride, f->h));
}

/* The memory a work queue's attributes name by address: overlay bitmaps (in-place jobs read all
 * 128 records) and caller outputs. Checked at attribute set and again at every send, so that a
 * block freed after the set is not written. */
static s32 vpp_user_addrs_check(engine_wq *wq) {
    const vpp_wq_attr *a = attr_of(wq);
    for (u32 h = 0; h < VPP_OVERLAY_NUM; h++) {
        const vpp_overlay_cfg *o = &a->overlay[h];
        /* Records that are off or have no address are passed over, as the in-place region
           collection does with them. The u64 cast keeps pitch times height from wrapping. */
        if (o->en && o->addr && vpp_phys_range_check(o->addr, (u64)vpp_overlay_pitch(o) * o->height)) {
            VPP_E("wq[%d] overlay[%d] addr:%llx is not card memory of a block\n", wq->wq_idx, h,
                  (unsigned long long)o->addr);
            return VPP_ERR_PARAM;
        }
    }
    if (a->user_outputs) {
        /* fb_out_num 0 means the single main output, so out[0] is still checked. */
        u32 n = a->fb_out_num ? a->fb_out_num : 1;
        for (u32 i = 0; i < n && i < VPP_OUT_NUM; i++) {
            const vpp_out_attr *o = &a->out[i];
            /* Caller memory is accepted for plain outputs only; a compressed one is refused before
               its address is looked at. */
            if (o->fbc_en || vpp_phys_range_check(vpp_user_out_addr(a, i), frame_bytes(o->format, o->stride, o->height))) {
                VPP_E("wq[%d] output[%d] addr:%llx is not card memory of a block\n", wq->wq_idx, i,
                      (unsigned long long)vpp_user_out_addr(a, i));
                return VPP_ERR_PARAM;
            }
        }
    }
    return 0;
}

/* Tests the input format against the format of each output the job would write, using the same
   precedence as prepare_outputs: output list, then hardware channels, then the single output. The
   first refusal ends the loop and its code is returned. */
s32 vpp_wq_frame_check(engine_wq *wq, const ivps_frame *frame) {
    const vpp_wq_attr *a = attr_of(wq);
    u32 i = (u32)wq->wq_idx;
    s32 rc = 0;
    /* The frame is its own output here, so there is no second format to compare. */
    if (a->inplace) return 0;
    if (a->fb_out_num) {
        for (u32 k = 0; !rc && k < a->fb_out_num && k < VPP_OUT_NUM; k++)
            rc = eng_rgb_order_check(wq->dev, i, frame->format, a->out[k].format);
    } else if (vpp_hwchn_mode(a)) {
        for (u32 k = 0; !rc && k < VPP_HWCHN_NUM; k++)
            if (a->chn[k].flags) rc = eng_rgb_order_check(wq->dev, i, frame->format, a->chn[k].format);
    } else {
        rc = eng_rgb_order_check(wq->dev, i, frame->format, a->out[0].format);
    }
    return rc;
}

/* Runs the format test first and passes its code on unchanged; a bad address in the frame or in
   the attributes gives -10. */
s32 vpp_user_frame_check(engine_wq *wq, const ivps_frame *frame) {
    s32 rc = vpp_wq_frame_check(wq, frame);
    if (rc) return rc;
    if (frame_planes_check(frame)) {
        VPP_E("wq[%d] input planes addr:%llx addr_c:%llx are not card memory of a block\n", wq->wq_idx,
              (unsigned long long)frame->blk.addr, (unsigned long long)frame->blk.addr_c);
        return VPP_ERR_PARAM;
    }
    return vpp_user_addrs_check(wq);
}

/* Rewrites the record in place, so later readers such as prepare_outputs see the internal format
   code. stride_c equals stride for formats with a chroma plane and is 0 for the rest. */
static void out_convert(vpp_out_attr *o) {
    o->format = frameformat_global2ivps(o->format);
    o->stride_c = ((o->format & 0x8000) && o->format != 0x8010) ? o->stride : 0;
}

s32 vpp_attr_set_check(engine_wq *wq) {
    vpp_wq_attr *a = attr_of(wq);
    s32 bad = 0;
    VPP_D("[attr set] wq idx:%d (w:%d h:%d)\n", wq->wq_idx, a->out[0].width, a->out[0].height);
    /* This must precede the loop below, which indexes out[] up to fb_out_num. Zero passes and
       selects one of the other modes. */
    if (a->fb_out_num > VPP_OUT_NUM) {
        VPP_E("[VPP] fb_out_num: %d is error. Must be between 0-32.\n", a->fb_out_num);
        return VPP_ERR_PARAM;
    }
    if (a->fb_out_num) {
        for (u32 i = 0; i < a->fb_out_num; i++) out_convert(&a->out[i]);
    } else if (vpp_hwchn_mode(a)) {
        for (u32 i = 0; i < VPP_HWCHN_NUM; i++) {
            vpp_chn_attr *c = &a->chn[i];
            /* Channels that are not engaged keep their record unconverted. */
            if (!c->flags) continue;
            VPP_D("VPP hwchn[%d] format: %d\n", i, c->format);
            c->format = frameformat_global2ivps(c->format);
            c->stride_c = ((c->format & 0x8000) && c->format != 0x8010) ? c->stride : 0;
        }
        if (vpp_hwchn_attr_validity_check(a, &bad)) {
            VPP_E("[VPP]wq[%d] hwchn[%d] attr validity check fail!\n", wq->wq_idx, bad);
            return VPP_ERR_PARAM;
        }
        return 0;
    } else {
        out_convert(&a->out[0]);
    }
    if (vpp_attr_validity_check(a)) return VPP_ERR_PARAM;
    return vpp_user_addrs_check(wq);
}

/* Stores two settings used at job start: inplace selects the in-place route in vpp_job_start, and
   scale_mode limits the output size in prepare_outputs. It never refuses a filter. */
s32 vpp_filter_extra(engine_wq *wq, const ZV_IVPS_FILTER_T *f) {
    vpp_wq_attr *a = attr_of(wq);
    a->inplace = (u8)f->bInplace;
    a->scale_mode = (u32)f->eScaleMode;
    return 0;
}

/* One static instance is enough because the engine runs one job at a time; the interrupt handler
   finds it through dev->priv. */
static vpp_job s_vpp_job;

static void vpp_reg_write(void *ctx, u32 reg, u32 value) { writel(value, (u8 __iomem *)ctx + reg); }

void vpp_hw_init(engine_dev *dev) {
    /* the engine's command list lives in its main command buffer (one job at a time) */
    vpp_job *job = &s_vpp_job;
    job->cmdq.cmds = (vpp_cmd *)dev->cmd_virt;
    /* The capacity comes from the descriptor's entry count, so the list can tell when a job no
       longer fits the buffer. */
    job->cmdq.cap = dev->cmd_entries;
    job->cmdq.write = vpp_reg_write;
    job->cmdq.ctx = dev->regs;
    vpp_cmdq_reset(&job->cmdq);
    dev->priv = job;
    vppdev_init(dev->regs);
}

/* Advances a job by one pass per done interrupt. A job of three passes starts the first directly
   and records two batches: the first two interrupts each replay one and return handled, the third
   finds none left and wakes the thread. */
int vpp_irq(engine_dev *dev) {
    u8 __iomem *r = (u8 __iomem *)dev->regs;
    u32 sts = readl(r + VPP_REG_IRQ_STS);
    VPP_D("%s vpp irq is 0x%x start:%d\n", __func__, sts, dev->started);
    if (!(sts & VPP_IRQ_DONE)) return ZV_OSAL_IRQ_HANDLED;
    /* Both control writes come before the replay below, so they cannot disturb the interrupt of
       the pass that it starts. */
    writel(readl(r + VPP_REG_IRQ_CTRL) | VPP_IRQ_DONE | (sts & VPP_IRQ_FAULT), r + VPP_REG_IRQ_CTRL);
    VPP_D("vpp irq end\n");
    writel(0x1000000, r + VPP_REG_IRQ_CTRL);
    vpp_job *job = (vpp_job *)dev->priv;
    /* a pass that failed ends the job: its further passes are not started */
    if (!(sts & VPP_IRQ_FAULT) && job && vpp_cpucmd_execute(&job->cmdq)) return ZV_OSAL_IRQ_HANDLED;
    /* Stored before the thread is woken, so that the thread can tell a fault from a normal end. */
    dev->irq_status = sts;
    return ZV_OSAL_IRQ_WAKE_THREAD;
}

/* Stops bus traffic, waits until the ports are idle, pulses the reset lines and lifts the stop
   request. Resetting while a port is still busy is avoided: on a timeout the lines are left alone. */
void vpp_hw_reset(engine_dev *dev) {
    u8 __iomem *bus = (u8 __iomem *)dev->bus;
    VPP_E("VPP work!\n");
    if (!bus) return;
    writel(readl(bus + VPP_BUS_CTRL) | 0x60u, bus + VPP_BUS_CTRL);
    u32 n = 0;
    /* At 2 us per poll the wait is bounded to about 20 ms of busy waiting. */
    while ((readl(bus + VPP_BUS_STS) & 0x60u) && n < VPP_BUS_POLLS) {
        ZV_OSAL_TM_udelay(2);
        n++;
    }
    if (n < VPP_BUS_POLLS) {
        VPP_E("VPP hardware reset \n");
        for (u32 k = 0; k < 5; k++) {
            /* A reset line that was not obtained is left out. */
            if (!dev->rst[k]) continue;
            ZV_OSAL_DEV_reset_control_assert(dev->rst[k]);
            ZV_OSAL_DEV_reset_control_deassert(dev->rst[k]);
        }
    } else {
        VPP_E("VPP reset timeout\n");
    }
    /* Done on both paths; otherwise the stop request would stay set for the next job. */
    writel(readl(bus + VPP_BUS_CTRL) & ~0x60u, bus + VPP_BUS_CTRL);
}

/* A zero block id means nothing to release: caller memory, a dropped channel or an output never
   reached. If buffer two of three could not be had, only the first frame holds an id and only that
   block is given back. */
void zv_vpp_block_decref(engine_wq *wq) {
    vpp_wq_attr *a = attr_of(wq);
    if (!vpp_hwchn_mode(a)) {
        u32 n = a->fb_out_num ? a->fb_out_num : 1;
        for (u32 k = 0; k < n && k < VPP_OUT_NUM; k++) {
            VPP_D("--- block  id0 %x id1 %x\n", wq->cur_out[k].blk.blk_id, wq->cur_out[k].blk.blk_id_c);
            if (wq->cur_out[k].blk.blk_id) zv_ivps_block_release(&wq->cur_out[k].blk, &wq->stat.RefcntDec);
        }
        return;
    }
    for (u32 k = 0; k < VPP_HWCHN_NUM; k++) {
        VPP_D("--- block[%d]  id0 %x id1 %x\n", k, wq->cur_out[k].blk.blk_id, wq->cur_out[k].blk.blk_id_c);
        if (wq->cur_out[k].blk.blk_id) zv_ivps_block_release(&wq->cur_out[k].blk, &wq->stat.RefcntDec);
    }
}

/* hw_n is the highest engaged channel plus one, not a count: channels 0 and 2 engaged give 3, so
   users of it must still skip gaps. */
void vpp_job_outputs(engine_wq *wq, u32 *sw_n, u32 *hw_n) {
    vpp_wq_attr *a = attr_of(wq);
    *sw_n = a->fb_out_num <= VPP_OUT_NUM ? a->fb_out_num : 0;
    *hw_n = 0;
    for (u32 k = 0; k < VPP_HWCHN_NUM; k++)
        if (a->chn[k].flags) *hw_n = k + 1;
}

/* ---- output preparation ---- */
static void out_stamp(ivps_frame *o, const ivps_frame *in, u32 wq) {
    o->chn_id = (u8)wq;
    o->pts = in->pts;
    o->seq_num = in->seq_num;
    o->reserve = in->reserve;
    o->frame_flag = in->frame_flag;
    /* Cleared here and set again by out_buffer for frames with a header, so stamping has to come
       before the buffer is taken. */
    o->header_size = o->header_size_c = 0;
}

/* A buffer for output o from the work queue's pool; 0 or -25. */
static s32 out_buffer(engine_wq *wq, ivps_frame *o, s32 chn) {
    u32 pool = eng_attr_pool(wq);
    u64 size;
    u64 off_c;
    if (!o->fbc_en) {
        size = ivps_buf_size_calc_v2(o->stride * o->h, o->format);
        off_c = (u64)o->stride * o->h;
    } else if (o->compress_level) {
        /* Tiles are 256 pixels; stride * 8 / bits turns bytes per line into pixels, with 8 bits
           assumed if the format reports none. Stride 1920, height 1088 and 8 bits give 8160 tiles.
           At level 4 chroma then starts at 4 * 8160 * 32 = 1044480 and the buffer takes 1566720
           bytes, or 2088960 for 4:2:2. */
        u32 bits = (u32)ivps_format_bits_num(o->format);
        u64 tiles = ((u64)o->stride * o->h * 8 / (bits ? bits : 8)) >> 8;
        off_c = o->compress_level * tiles * 32;
        size = o->compress_level * tiles * (ivps_yuv422_format_or_not(o->format) ? 64 : 48);
    } else {
        /* Without a level each plane has a header in front of its data. Stride 1920 and height
           1080 give a header of 540 * 128 = 69120, a chroma offset of 2142720 and a size of
           3214080 bytes; 4:2:2 doubles the offset to 4285440. */
        u32 header = (o->h / 2) * 128;
        off_c = (u64)o->stride * o->h + header;
        size = ivps_yuv422_format_or_not(o->format) ? 2 * off_c : off_c * 3 / 2;
        o->header_size = header;
        o->header_size_c = header / 2;
    }
    o->frame_size = (u32)size;
    o->blk.blk_valid = 1;
    ZV_BLK blk = zv_pool_getblock(pool, size, NULL, 13);
    if (!blk) {
        if (chn >= 0)
            VPP_E("zv_pool_getblock fail! HWCHN[%d] pool id:%d buffer size:%lld\n", chn, pool, (long long)size);
        else
            VPP_E("zv_pool_getblock fail! pool id:%d buffer size:%lld\n", pool, (long long)size);
        wq->stat.BlkMiss++;
        return ENG_ERR_VALUE;
    }
    u64 phys = zv_pool_handle2physaddr(blk);
    if (!phys) {
        VPP_E("HWCHN[%d] wq_idx: %d blk id:%x is released!\n", chn < 0 ? 0 : chn, wq->wq_idx, blk);
        wq->stat.BlkMiss++;
        /* The id is not yet in the frame, so zv_vpp_block_decref could not find this block; it has
           to be returned here. */
        zv_pool_releaseblock(blk, 13);
        return ENG_ERR_VALUE;
    }
    /* Set only once both block and address are known. Both planes share the block, hence no
       separate chroma id. */
    o->blk.blk_id = blk;
    o->blk.blk_id_c = 0;
    o->blk.addr = phys;
    o->blk.addr_c = phys + off_c;
    return 0;
}

/* Points the output at caller memory with chroma right behind luma. Block id 0 keeps the release
   path from touching it, and a zero address is refused with -10. */
static s32 out_fixed(engine_wq *wq, ivps_frame *o, u32 i) {
    vpp_wq_attr *a = attr_of(wq);
    o->blk.blk_valid = 0;
    o->blk.blk_id = 0;
    o->blk.addr = vpp_user_out_addr(a, i);
    o->blk.addr_c = o->blk.addr + (u64)o->stride * o->h;
    o->frame_size = ivps_buf_size_calc_v2(o->stride * o->h, o->format);
    return o->blk.addr ? 0 : VPP_ERR_PARAM;
}

static void out_from_desc(ivps_frame *o, const vpp_out_attr *d) {
    o->format = d->format;
    o->w = d->width;
    o->h = d->height;
    o->stride = d->stride;
    o->stride_c = d->stride_c;
    o->fbc_en = d->fbc_en;
    o->compress_level = d->compress_level;
}

/* Input width the job reads (after the attribute's or the frame's crop). */
static u32 job_in_width(const ivps_frame *in, const vpp_out_attr *o) {
    switch (o->crop_type) {
    case VPP_CROP_RECT:
    case VPP_CROP_FORCE:
        return o->crop.w;
    case VPP_CROP_PERMILLE:
        /* The width is given in thousandths of the input and rounded down to even: 333 of 1920
           gives 639, then 638. */
        return (u32)o->crop.w * in->w / 1000 & ~1u;
    default:
        return in->crop_en ? in->src_w : in->w;
    }
}

/* Fills wq->cur_out for the chosen mode and returns 0, an error, or ENG_DONE_NO_HW if no channel
   produces. An early return leaves blocks already taken in cur_out. For channels and the single
   output, width_basis becomes the larger of input and output width; the output list leaves it
   untouched. */
static s32 prepare_outputs(engine_dev *dev, engine_wq *wq, u32 *width_basis) {
    vpp_wq_attr *a = attr_of(wq);
    ivps_frame *in = &wq->cur_in;
    u32 wi = (u32)wq->wq_idx;
    /* Old block ids must go first, or an output not reached this time would still name a block of
       the previous job. */
    ZV_OSAL_LIB_memset(wq->cur_out, 0, sizeof(ivps_frame) * VPP_OUT_NUM);
    if (a->fb_out_num) {
        for (u32 i = 0; i < a->fb_out_num && i < VPP_OUT_NUM; i++) {
            ivps_frame *o = &wq->cur_out[i];
            out_from_desc(o, &a->out[i]);
            out_stamp(o, in, a->wq);
            if (a->out[i].crop_type) {
                o->crop_en = 1;
                o->src_x0 = a->out[i].crop.x0;
                o->src_y0 = a->out[i].crop.y0;
                o->src_w = a->out[i].crop.w;
                o->src_h = a->out[i].crop.h;
            }
            /* an output that is not the caller's plain memory takes a block of the pool */
            if (!a->user_outputs || o->fbc_en)
                VPP_W("chn: %d, spec_mem_en :%d, fbc_en: %d is error.\n", i, a->user_outputs, o->fbc_en);
            /* The -1 says that no hardware channel is involved, which only affects the log text. */
            s32 rc = a->user_outputs && !o->fbc_en ? out_fixed(wq, o, i) : out_buffer(wq, o, -1);
            if (rc) return rc;
        }
        return 0;
    }
    /* Checked before any block is taken, so a refused scale factor has nothing to give back. */
    s32 rc = zvvpp_scale_factor_check(in, a);
    if (rc) return rc;
    u32 w = job_in_width(in, &a->out[0]);
    if (vpp_hwchn_mode(a)) {
        u32 produce = 0;
        /* Counts every input frame that gets here, also those on which no channel produces,
           because the rate decision below depends on it. */
        wq->hwchn_cnt++;
        for (u32 k = 0; k < VPP_HWCHN_NUM; k++) {
            vpp_chn_attr *c = &a->chn[k];
            ivps_frame *o = &wq->cur_out[k];
            if (!c->flags) continue;
            s32 keep = eng_frc_keep((const u8 *)&a->chn_user_frc[k], (const u8 *)&a->chn_frc[k], wq->hwchn_cnt);
            /* 0x11 is engaged and producing, 0x01 engaged but skipped for this frame. The low bit
               stays set so that the channel is considered again next time; vpp_job_start reads bit
               4 of valid. */
            o->valid = keep ? 0x11 : 0x01;
            c->flags = keep ? 0x11 : 0x01;
            if (!keep) continue;
            produce++;
            o->format = c->format;
            o->w = c->width;
            o->h = c->height;
            o->stride = c->stride;
            o->stride_c = c->stride_c;
            o->fbc_en = c->fbc_en;
            o->compress_level = c->compress_level;
            out_stamp(o, in, a->wq);
            rc = out_buffer(wq, o, (s32)k);
            if (rc) return rc;
            if (c->width > w) w = c->width;
        }
        if (!produce) {
            VPP_D("1 in 4 out, drop_frame: %d.\n", (int)wq->hwchn_cnt);
            return ENG_DONE_NO_HW;
        }
        *width_basis = w;
        return 0;
    }
    ivps_frame *o = &wq->cur_out[0];
    out_from_desc(o, &a->out[0]);
    /* Mode 1 raises the output to at least the input size, mode 2 cuts it to at most that, each
       axis on its own. In mode 2 an input of 1280 x 720 turns a 1920 x 480 output into 1280 x 480. */
    if (a->scale_mode == 1) {
        if (o->w < in->w) {
            VPP_W("attr width changes from %d to %d.\n", o->w, in->w);
            o->w = in->w;
        }
        if (o->h < in->h) {
            VPP_W("attr height changes from %d to %d.\n", o->h, in->h);
            o->h = in->h;
        }
    } else if (a->scale_mode == 2) {
        if (o->w > in->w) {
            VPP_W("attr width changes from %d to %d.\n", o->w, in->w);
            o->w = in->w;
        }
        if (o->h > in->h) {
            VPP_W("attr height changes from %d to %d.\n", o->h, in->h);
            o->h = in->h;
        }
    }
    o->chn_id = (u8)a->wq;
    out_stamp(o, in, a->wq);
    if (!o->fbc_en) {
        o->src_x0 = a->out[0].crop.x0;
        o->src_y0 = a->out[0].crop.y0;
    }
    rc = a->user_outputs && !o->fbc_en ? out_fixed(wq, o, 0) : out_buffer(wq, o, -1);
    if (rc) return rc;
    if (o->w > w) w = o->w;
    *width_basis = w;
    (void)dev;
    (void)wi;
    return 0;
}

/* Chooses the start routine: in place, the compressed path for wide pictures, or the general one.
   In-place jobs skip output preparation because they write into the input frame. */
s32 vpp_job_start(engine_dev *dev, engine_wq *wq) {
    vpp_wq_attr *a = attr_of(wq);
    if (a->inplace) return vppdev_start_inplace(dev, wq, &wq->cur_in);
    eng_frame_print(dev, &wq->cur_in);
    u32 w = 0;
    s32 rc = prepare_outputs(dev, wq, &w);
    /* Also returns ENG_DONE_NO_HW, so nothing is programmed when all channels skip the frame. */
    if (rc) return rc;
    /* a compressed input or output (any producing channel's in channel mode) wider than 4096 */
    s32 fbc = wq->cur_in.fbc_en || wq->cur_out[0].fbc_en;
    if (vpp_hwchn_mode(a))
        for (u32 k = 0; k < VPP_HWCHN_NUM; k++) fbc = fbc || ((wq->cur_out[k].valid & 0x10) && wq->cur_out[k].fbc_en);
    /* A width of exactly 4096 still takes the general route, and so does any job with an output
       list, whose width basis stays 0. */
    if (a->fb_out_num == 0 && w > 4096 && fbc) return vppdev_start_fbcdc(dev, wq, &wq->cur_in);
    return vppdev_start(dev, wq, &wq->cur_in);
}

/* ---- hardware-channel attributes (slots 14, 15) ---- */
static s32 hwchn_compress(u32 mode, u32 level, vpp_chn_attr *c) {
    /* Mode 2 needs a level from 1 to 8, which makes out_buffer size by tiles; mode 1 stores level
       0, which selects the layout with headers. A refused mode or level leaves c unchanged. */
    if (mode == 2) {
        if (level < 1 || level > 8) {
            VPP_E("error CompressLevel [%d]\n", level);
            return VPP_ERR_PARAM;
        }
        c->fbc_en = 1;
        c->compress_level = level;
    } else if (mode == 1) {
        c->fbc_en = 1;
        c->compress_level = 0;
    } else if (mode == 0) {
        c->fbc_en = 0;
        c->compress_level = 0;
    } else {
        VPP_E("error CompressMode [%d]\n", mode);
        return VPP_ERR_PARAM;
    }
    return 0;
}

/* Replaces the basic settings of one channel under the queue's mutex. The index is tested before
   the lock because it selects the mutex itself. */
s32 vpp_wq_chn_attr_set(engine_dev *dev, u32 i, u32 chn, const ZV_IVPS_FILTER_T *f) {
    VPP_D("%s enter wq_idx:%d, chn_idx: %d\n", __func__, i, chn);
    if (i >= ENG_WQ_NUM || !f) return VPP_ERR_PARAM;
    ZV_OSAL_SYNC_mutex_lock(&dev->wq_mutex[i]);
    engine_wq *wq = dev->wq[i];
    s32 rc = 0;
    if (!wq) {
        VPP_E("wq[%d] is NULL!\n", i);
        rc = ENG_ERR_NO_WQ;
        goto out;
    }
    if (vpp_filter_validity_check(f)) {
        VPP_E("[VPP]wq[%d]filter attr validity check fail!\n", i);
        rc = VPP_ERR_PARAM;
        goto out;
    }
    if (chn >= VPP_HWCHN_NUM) {
        VPP_E("[VPP] chn_idx[%d] is error!The scope is: 0 - 3\n", chn);
        rc = VPP_ERR_PARAM;
        goto out;
    }
    vpp_wq_attr *a = attr_of(wq);
    vpp_chn_attr *c = &a->chn[chn];
    wq->chn_mode = 1;
    /* A filter that is not engaged stores 0, which takes the channel out of later jobs. */
    c->flags = (u8)f->bEngage;
    c->width = (u16)f->nDstPicWidth;
    c->height = (u16)f->nDstPicHeight;
    c->stride = f->nDstPicStride;
    c->format = frameformat_global2ivps((u32)f->eDstPicFormat);
    c->stride_c = ((c->format & 0x8000) && c->format != 0x8010) ? c->stride : 0;
    /* nFRC packs the source rate in the upper and the target rate in the lower 16 bits: 0x001E000F
       means 30 in, 15 out. */
    a->chn_frc[chn].src_rate = (u16)(f->nFRC >> 16);
    a->chn_frc[chn].dst_rate = (u16)f->nFRC;
    rc = hwchn_compress(f->tCompressInfo.enCompressMode, f->tCompressInfo.u32CompressLevel, c);
    if (rc) goto out;
    VPP_D("[chn_prop attr set] wq idx:%d, chn_idx: %d, enable: %d, (w:%d h:%d)\n", i, chn, c->flags, c->width,
          c->height);
out:
    ZV_OSAL_SYNC_mutex_unlock(&dev->wq_mutex[i]);
    if (!rc) VPP_D("%s done\n", __func__);
    return rc;
}

/* Applies one of two extensions to a channel: type 2 replaces size, format, rates and aspect
   settings, type 7 the caller's own frame pattern. Other types are refused with -10. */
s32 vpp_wq_chn_attr_set_ext(engine_dev *dev, u32 i, u32 chn, const ivps_grp_attr_ext *x) {
    VPP_D("%s enter wq_idx:%d, chn_idx: %d\n", __func__, i, chn);
    engine_wq *wq = i < ENG_WQ_NUM ? dev->wq[i] : NULL;
    if (!wq || !x) {
        VPP_E("wq[%d] is NULL!\n", i);
        return ENG_ERR_NO_WQ;
    }
    ZV_OSAL_SYNC_mutex_lock(&dev->wq_mutex[i]);
    s32 rc = 0;
    vpp_wq_attr *a = attr_of(wq);
    if (chn >= VPP_HWCHN_NUM) {
        VPP_E("[VPP] chn_idx[%d] is error!The scope is: 0 - 3\n", chn);
        rc = VPP_ERR_PARAM;
        goto out;
    }
    vpp_chn_attr *c = &a->chn[chn];
    if (x->type == 2) {
        const ZV_IVPS_CHN_ATTR_T *ca = &x->chn_attr;
        a->chn_frc[chn].src_rate = (u16)(ca->nFRC >> 16);
        a->chn_frc[chn].dst_rate = (u16)ca->nFRC;
        c->format = frameformat_global2ivps((u32)ca->eDstPicFormat);
        c->width = (u16)ca->nDstPicWidth;
        c->height = (u16)ca->nDstPicHeight;
        c->stride = ca->nDstPicStride;
        VPP_D("[VPP]  width%d height:%d  stride:%d\n", c->width, c->height, c->stride);
        c->stride_c = ((c->format & 0x8000) && c->format != 0x8010) ? c->stride : 0;
        a->aspect_mode = (u8)ca->tAspectRatio.eMode;
        /* Only mode 2 brings a rectangle. Its limits are the picture bounds of a pass, 8 to 16384
           wide and 2 to 8192 high, both ends allowed. */
        if (ca->tAspectRatio.eMode == 2) {
            const ZV_IVPS_RECT_T *r = &ca->tAspectRatio.tRect;
            if (r->nW < 8 || r->nW > 16384) {
                VPP_E("Invalid width %d, [%d - %d]\n", r->nW, 8, 16384);
                rc = VPP_ERR_PARAM;
                goto out;
            }
            if (r->nH < 2 || r->nH > 8192) {
                VPP_E("Invalid height %d, [%d - %d]\n", r->nH, 2, 8192);
                rc = VPP_ERR_PARAM;
                goto out;
            }
            c->aspect.x0 = (u16)r->nX;
            c->aspect.y0 = (u16)r->nY;
            c->aspect.w = r->nW;
            c->aspect.h = r->nH;
        } else if (ca->tAspectRatio.eMode > 2) {
            VPP_E("error aspect mode[%d], please check\n", ca->tAspectRatio.eMode);
        }
    } else if (x->type == 7) {
        vpp_user_frc *u = &a->chn_user_frc[chn];
        u->enable = (u32)x->user_frc.bEnable;
        u->count = x->user_frc.nArryNum;
        /* The pattern is copied only when enabled and at most VPP_USER_FRC_NUM entries are
           written; switching it off leaves the old entries in place. */
        if (u->enable)
            for (u32 k = 0; k < x->user_frc.nArryNum && k < VPP_USER_FRC_NUM; k++) u->ctrl[k] = (u32)x->user_frc.bRateCtrl[k];
    } else {
        VPP_E("error attr_type[%d], please check\n", x->type);
        rc = VPP_ERR_PARAM;
    }
out:
    ZV_OSAL_SYNC_mutex_unlock(&dev->wq_mutex[i]);
    return rc;
}
