/* zv_tdp: the TDP row of the engine skeleton with its two cores, the operation tables, file
 * operations and the platform driver "zenvra, tdp-dev". */
#include "zv_eng_skel.h"
#include "zv_tdp_drv.h"

/* Plugs the two TDP cores into the shared engine skeleton: tdp_probe hands eng_probe the
   descriptor s_tdp_desc, two operation tables and the file operations, and the skeleton then calls
   back through them. For a job, tdp_core_prepare records the channel attribute and a copy of the
   input frame, tdp_core_start chooses the start routine from them, and tdp_irq decides whether
   more passes follow or the job's thread is woken. That state lives in the tdp_core hung on
   core->priv, so prepare has to run before start. The check hooks refuse attributes and frames the
   hardware cannot handle. The small zvtdp_ wrappers exist because the table signatures carry no
   device; they supply g_tdpinfo. */
engine_dev g_tdpinfo;

/* ---- core hooks ---- */
static tdp_core *tc_of(engine_core *core) { return (tdp_core *)core->priv; }
/* The attribute memory is untyped to the skeleton; attr_size in s_tdp_desc tells it how large a
   tdp_chn_attr is, which is what makes this cast valid. */
static tdp_chn_attr *attr_of(engine_wq *wq) { return (tdp_chn_attr *)wq->attr; }

/* Allocates the per-core state zeroed. A null cmd_buf is the mark tdp_core_prepare uses to know
   that the command buffers still have to be allocated, so the zeroing matters. */
static s32 tdp_core_hw_init(engine_core *core) {
    tdp_core *tc = zv_os_mem_kzalloc(TDP_MOD_ID, sizeof(tdp_core), 0);
    if (!tc) return TDP_ERR_NOMEM;
    /* chip type 2 runs the passes through the command DMA, any other by CPU register writes */
    s32 chip = zv_get_chip_type();
    u8 cpu = chip == 2 ? 0 : 1;
    /* The mode is the same for both cores, so it is logged for core 0 only. */
    if (core->idx == 0) {
        if (cpu)
            TDP_W("***** chip_type:%d disable cdma and use cpu cmd *****\n", chip);
        else
            TDP_W("***** chip_type:%d enable cdma *****\n", chip);
    }
    /* the command buffers come with the first job (no card memory while the engine is unused) */
    tc->idx = core->idx;
    /* No queue has run on this core yet; the first tdp_core_prepare replaces this value. */
    tc->cur_wq = 0xFFFF;
    tc->cmdq.regs = core->regs;
    tc->cmdq.cpucmd_mode = cpu;
    tc->rst = core->dev->rst[core->idx];
    tdpdev_init(core->regs);
    core->priv = tc;
    return 0;
}

/* The command buffers exist only if a job ever ran here, so tdp_core_exit is skipped for a core
   that was never used. The state itself is freed last because tdp_core_exit still works on it. */
static void tdp_core_hw_exit(engine_core *core) {
    tdp_core *tc = tc_of(core);
    if (tc->cmdq.cmd_buf) tdp_core_exit(tc);
    zv_os_mem_kfree(TDP_MOD_ID, tc);
}

/* Runs in interrupt context and only clears status, chains the next CPU-written pass or asks for
   the thread. ZV_OSAL_IRQ_HANDLED means the job is still going; ZV_OSAL_IRQ_WAKE_THREAD means it
   ended, well or badly. */
static int tdp_irq(engine_core *core) {
    tdp_core *tc = tc_of(core);
    u8 __iomem *regs = (u8 __iomem *)core->regs;
    u32 sts = readl(regs + TDP_INT_STATUS);
    /* Kept before the bits are cleared below, since the register no longer shows them afterwards;
       the watchdog log prints this copy next to the live register. */
    core->irq_status = sts;
    TDP_D("***** chn[%d] tdp%d_irq :%d ***** enter \n", core->cur_wq, core->idx, core->irq);
    /* Bit 0 is the end of a pass, and 0xF clears the four status bits handled here in one write. */
    if (sts & 1u) {
        writel(0xF, regs + TDP_INT_CLR);
        TDP_D("tdp%d irq end and clear interrupt\n", core->idx);
        /* In CPU command mode the next stored pass is started straight from the interrupt, and the
           thread is woken only when none is left. With 2 stored passes, the first two end
           interrupts each start one and the third wakes the thread. The clear above has to come
           first: done after the start, it could wipe the end bit of the pass just launched. */
        if (tc && tc->cmdq.cpucmd_mode && tdp_cpucmd_execute(tc)) return ZV_OSAL_IRQ_HANDLED;
        return ZV_OSAL_IRQ_WAKE_THREAD;
    }
    /* A start notice alone does not end anything: it is acknowledged and the function falls
       through to ZV_OSAL_IRQ_HANDLED. */
    if (sts & 2u) {
        writel(2, regs + TDP_INT_CLR);
        TDP_D("tdp%d irq start\n", core->idx);
    }
    if (sts & 4u) {
        writel(4, regs + TDP_INT_CLR);
        TDP_E("tdp%d axi write error\n", core->idx);
    }
    if (sts & 8u) {
        writel(8, regs + TDP_INT_CLR);
        TDP_E("tdp%d axi read error\n", core->idx);
    }
    /* a bus error ends the pass: the job fails at once rather than waiting for the watchdog */
    if (sts & TDP_INT_BUS_ERR) return ZV_OSAL_IRQ_WAKE_THREAD;
    TDP_D(" success \n");
    return ZV_OSAL_IRQ_HANDLED;
}

/* Readies the core for one job: allocates the command buffers on first use, then records the
   attribute, queue index and input that tdp_core_start relies on. The closing tdp_job_prepare gets
   the two-pass job's intermediate buffer, so an allocation failure is reported before any register
   is touched by the job. */
static s32 tdp_core_prepare(engine_core *core, engine_wq *wq) {
    tdp_core *tc = tc_of(core);
    if (!tc->cmdq.cmd_buf) {
        /* The reset handle set by tdp_core_hw_init is carried across tdp_core_init and put back
           before the result is looked at, so it survives a failed allocation as well. */
        ZV_OSAL_RESET_T *rst = tc->rst;
        s32 rc = tdp_core_init(tc, core->idx, core->regs, tc->cmdq.cpucmd_mode);
        tc->rst = rst;
        if (rc) {
            TDP_E("tdp_cmd_buf_alloc failed!\n");
            return rc;
        }
    }
    tc->attr = attr_of(wq);
    tc->cur_wq = (u16)wq->wq_idx;
    /* The job works on its own copy, because the start routines take the frame by non-const
       pointer. */
    tc->cur_in = core->cur_in;
    return tdp_job_prepare(tc, &tc->cur_in);
}

/* Picks the start routine by inplace_mode: 0 writes to separate outputs, 1 draws regions into the
   input picture, 2 copies layers. Other modes are refused with TDP_ERR_PARAM. */
static s32 tdp_core_start(engine_core *core, engine_wq *wq) {
    tdp_core *tc = tc_of(core);
    u8 mode = attr_of(wq)->inplace_mode;
    s32 rc;
    /* tdp_core_outputs returns this array, so frames left from the previous job must not remain in
       it. */
    ZV_OSAL_LIB_memset(tc->cur_out, 0, sizeof(tc->cur_out));
    switch (mode) {
    case 0:
        rc = piston_start(tc, &tc->cur_in);
        break;
    case 1:
        rc = piston_start_inplace(tc, &tc->cur_in);
        break;
    case 2:
        rc = piston_start_inplace_ext(tc, &tc->cur_in);
        break;
    default:
        TDP_E("err inplace_mode:%d \n", mode);
        return TDP_ERR_PARAM;
    }
    /* The job needs no hardware pass, for example an in-place job with no region to draw. No
       interrupt will come, so the skeleton is told that the job is already complete. */
    if (rc == TDP_NOTHING_TO_DO) return ENG_DONE_NO_HW;
    TDP_D("piston_start dev:%d seq_num:%lld pop_finished\n", core->idx, (long long)tc->cur_in.seq_num);
    return rc;
}

/* Returns the core's own output array and how many entries of it count. With inplace_mode 0,
   mem_spec set and fb_out_num 3 the count is 3; with mem_spec clear, or in modes 1 and 2, it is 1.
   The array belongs to the core and is cleared at the next start. */
static ivps_frame *tdp_core_outputs(engine_core *core, engine_wq *wq, u32 *n) {
    tdp_core *tc = tc_of(core);
    const tdp_chn_attr *a = attr_of(wq);
    u32 k = 1;
    if (a->inplace_mode == 0 && a->mem_spec && a->fb_out_num) k = a->fb_out_num;
    if (a->inplace_mode == 0 && a->blending_scaler) k = 1; /* the second pass writes the one output */
    /* Bounds the count by the size of cur_out, whatever the attribute says. */
    if (k > TDP_OUT_MAX) k = TDP_OUT_MAX;
    *n = k;
    return tc->cur_out;
}

/* Counterpart of the tdp_job_prepare call in tdp_core_prepare: the intermediate buffer is given
   back here, also for a job that is dropped. */
static void tdp_core_job_finish(engine_core *core) { tdp_job_finish(tc_of(core)); }

/* Brings the core back after a failed job. If the bus does not drain, the core stays unreset, but
   the registers are still initialised again and the queue is still emptied, so entries of the
   failed job do not leak into the next one. */
static void tdp_core_hw_reset(engine_core *core) {
    tdp_core *tc = tc_of(core);
    if (tdpdev_nice_reset(tc)) TDP_E("tdp%d reset: the bus did not drain\n", core->idx);
    tdpdev_init(core->regs);
    tdp_cmdq_reset(&tc->cmdq);
}

/* The watchdog's first look: the pass control read back says whether the core waits for a
 * chained pass of the command DMA; the next chained job then starts by the recovery write. */
static void tdp_core_wd_state(engine_core *core) {
    tdp_core *tc = tc_of(core);
    u8 __iomem *regs = (u8 __iomem *)core->regs;
    if (!tc || !regs) return;
    u32 tmp = readl(regs + TDP_PASS_CTRL);
    /* The threshold separates the two pass control values: TDP_PASS_CHAINED (0x200036B0) lies
       above it and gives 1, TDP_PASS_LAST (0x36B0) lies below and gives 0. */
    tc->cmd_req = tmp > 0x1FFFFFFFu ? 1 : 0;
    if (core->idx == 0)
        TDP_E("cmd_req_tmp:%x cmd_req:%d reset_count:%d pop_finished:%d )!\n", tmp, tc->cmd_req, core->reset_cnt,
              core->pop_finished);
    else
        TDP_E("cmd_req_tmp:%x cmd_req:%d reset_count:%d pop_finished:%d)!\n", tmp, tc->cmd_req, core->reset_cnt,
              core->pop_finished);
    TDP_E("TDP[%d] started:%d chn[%d] irq_sta:%d reg irqsta:%x irq[%lld] inplace[%lld] no[%lld]\n", core->idx,
          core->started, core->cur_wq, core->irq_status, readl(regs + TDP_INT_STATUS), (long long)core->irq_cnt,
          (long long)tc->inplace_cnt, (long long)tc->no_cnt);
}

/* After the core's register dump: the command DMA's state and, the first ten times, its
 * registers (command-DMA mode only). */
static void tdp_core_wd_dump(engine_core *core) {
    tdp_core *tc = tc_of(core);
    if (!tc || tc->cmdq.cpucmd_mode) return;
    zv_tdp_cdma_status_print();
    /* Counts 0 to 9 are saved, which bounds the files written by a core that keeps failing; the
       status print above still happens every time. */
    if (core->reset_cnt > 9) return;
    char path[96];
    ZV_OSAL_LIB_snprintf(path, sizeof(path), "/opt/data/ZVSyslog/tdp%d_rest_num%d_wq%d_ife_top_cdma_reg_config.bin",
                         (int)core->idx, (int)core->reset_cnt, (int)core->cur_wq);
    u64 phys = TDP_CDMA_REG_PHYS;
    /* The helper returns the number of bytes saved, so anything but the full 4096 is reported as a
       failure. */
    if (ivps_save_file_by_phyaddr(&phys, TDP_CDMA_REG_SIZE, path) == TDP_CDMA_REG_SIZE)
        _zv_printk(13, "IVPS", 4, "[W][%s:%d] %s is saved!\n", __func__, __LINE__, path);
    else
        _zv_printk(13, "IVPS", 4, "[W][%s:%d] %s is saved fail!\n", __func__, __LINE__, path);
}

/* ---- checks ---- */
static s32 tdp_frame_check(const ivps_frame *f) { return tdp_para_validity_check(f); }

/* A core send: what the compressed paths cannot do with the channel's first output. */
static s32 tdp_wq_frame_check(engine_wq *wq, const ivps_frame *f) {
    const tdp_chn_attr *a = attr_of(wq);
    const tdp_prop *p = &a->prop[0];
    u32 i = wq->wq_idx;
    if (a->inplace_mode == 0) {
        u8 rot = p->rotate_angle;
        u32 ow = p->pic_width, oh = p->pic_height;
        /* Rotation codes 1 and 3 swap the sides. A 1920x1080 input with code 1 is therefore
           expected as 1080x1920, and any other output size counts as a resize. */
        u32 ew = (rot == 1 || rot == 3) ? f->h : f->w;
        u32 eh = (rot == 1 || rot == 3) ? f->w : f->h;
        /* A compressed input can be rotated but not scaled: the output has to match the turned
           input size exactly. */
        if (f->fbc_en && (ow != ew || oh != eh)) {
            TDP_E("[TDP]chn[%d] don't support fbdc and resize!  rotate_angle:[%d] input[%d, %d] output[%d, %d]\n", i,
                  rot, f->w, f->h, ow, oh);
            return TDP_ERR_PARAM;
        }
        /* The restriction on the output side is different: a compressed output may be scaled, but
           takes no rotation code other than 0. */
        if (p->fbc_en && rot != 0) {
            TDP_E("[TDP]chn[%d] don't support fbc and rotate!  rotate_angle:[%d] input[%d, %d] output[%d, %d]\n", i,
                  rot, f->w, f->h, ow, oh);
            return TDP_ERR_PARAM;
        }
    }
    if (f->fbc_en && ivps_yuv422_format_or_not(p->format)) {
        TDP_E("[TDP]chn[%d] don't support fbc en[%d] level[%d] and yuv422! format:0x%x\n", i, f->fbc_en,
              f->compress_level, p->format);
        return TDP_ERR_PARAM;
    }
    /* Compression on either side puts the rule on both strides. A stride of 1920 (15 x 128)
       passes; 1928 leaves a remainder of 8 and is refused. */
    if ((f->fbc_en || p->fbc_en) && ((f->stride & 127u) || (p->stride & 127u))) {
        TDP_E("[TDP] chn[%d] fbdc[%d] or fbc[%d] enable, input[%d] and output[%d] stride should 128 align \n", i,
              f->fbc_en, p->fbc_en, f->stride, p->stride);
        return TDP_ERR_PARAM;
    }
    return 0;
}

/* Caller buffers (outputs, or the layers a layer copy reads) and overlay bitmaps must lie in
 * allocated card memory: the engine reads and writes them by physical address. Checked at the
 * attribute set and again at every user send, whose job then holds their blocks. */
static s32 tdp_attr_addrs_check(const tdp_chn_attr *a) {
    /* An fb_out_num of 0 stands for a single buffer. */
    u32 n = a->fb_out_num ? a->fb_out_num : 1u;
    /* out_buf holds outputs in mode 0 with mem_spec and source layers in mode 2 with a count. In
       the other cases the engine is given no caller buffers through it, so there is nothing to
       look up. */
    if ((a->mem_spec && a->inplace_mode == 0) || (a->inplace_mode == 2 && a->fb_out_num))
        for (u32 i = 0; i < n && i < TDP_OUT_MAX; i++) {
            const tdp_prop *p = &a->prop[i];
            u32 luma = (u32)p->pic_height * p->stride;
            /* With a separate chroma address only the luma plane has to fit at addr; without one
               the whole picture must lie there in one piece. For height 1080 and stride 1920 the
               luma part is 2,073,600 bytes. */
            u32 size = a->out_buf[i].addr_c ? luma : ivps_buf_size_calc_v2(luma, p->format);
            if (tdp_user_addr_check(a->out_buf[i].addr, size)) return TDP_ERR_PARAM;
            /* Format codes with bit 15 set have their separate chroma plane checked too, at half
               the luma size: 1,036,800 bytes in the example above. */
            if (a->out_buf[i].addr_c && (p->format & 0x8000u) && tdp_user_addr_check(a->out_buf[i].addr_c, luma / 2))
                return TDP_ERR_PARAM;
        }
    for (u32 k = 0; k < TDP_OVERLAY_MAX; k++) {
        const tdp_overlay *o = &a->overlay[k];
        /* Disabled overlays are passed over, so stale addresses in unused records do no harm. */
        if (o->en && tdp_user_addr_check(o->addr, (u64)o->stride * o->height)) return TDP_ERR_PARAM;
    }
    return 0;
}

/* A user send: the planes must lie in allocated card memory, and a zero chroma address follows
 * the luma plane. */
static s32 tdp_user_frame_check(engine_wq *wq, const ivps_frame *f) {
    if (tdp_attr_addrs_check(attr_of(wq))) return TDP_ERR_PARAM;
    /* The const is cast away on purpose: the chroma address worked out below is stored in the
       caller's frame. */
    ivps_frame *m = (ivps_frame *)f;
    if (!m->blk.addr) return 0; /* given by block id: the pool resolves it */
    /* With addr 0x10000000, stride 1920 and height 1080 the chroma plane is placed at 0x101FA400. */
    if (!m->blk.addr_c && (m->format & 0x8000u)) m->blk.addr_c = m->blk.addr + (u64)m->stride * m->h;
    return tdp_user_addr_check(m->blk.addr, ivps_buf_size_calc_v2((u32)m->h * m->stride, m->format));
}

/* An attribute from user space: formats to the core's codes, counts and caller buffers checked. */
static s32 tdp_attr_check(engine_wq *wq) {
    tdp_chn_attr *a = attr_of(wq);
    /* The counts are bounded first, since fb_out_num limits the loop over prop just below. */
    if (a->inplace_mode > 2 || a->fb_out_num > TDP_OUT_MAX || a->overlay_num > TDP_OVERLAY_MAX) {
        TDP_E("inplace_mode:%d fb_out_num:%d overlay_num:%d out of range\n", a->inplace_mode, a->fb_out_num,
              a->overlay_num);
        return TDP_ERR_PARAM;
    }
    u32 n = a->fb_out_num ? a->fb_out_num : 1u;
    for (u32 i = 0; i < n; i++) a->prop[i].format = frameformat_global2ivps(a->prop[i].format);
    for (u32 k = 0; k < TDP_OVERLAY_MAX; k++)
        if (a->overlay[k].en) a->overlay[k].format = frameformat_global2ivps(a->overlay[k].format);
    return tdp_attr_addrs_check(a);
}

/* ---- operation tables ---- */
static s32 zvtdp_chn_create(u32 pool_id) { return eng_wq_create_core(&g_tdpinfo, pool_id); }
static s32 zvtdp_chn_destroy(u32 wq) { return eng_wq_destroy_core(&g_tdpinfo, wq); }
/* Unlike its neighbours this goes to TDP's own routine, which writes the filter into the channel's
   first output property, because tdp_chn_attr does not have the layout the common filter path
   expects. */
static s32 zvtdp_chn_attr_set(u32 i, const ZV_IVPS_FILTER_T *f) { return tdp_filter_attr_set(&g_tdpinfo, i, f); }
static s32 zvtdp_chn_attr_set_ext(u32 wq, const ivps_grp_attr_ext *a) { return eng_wq_attr_set_ext(&g_tdpinfo, wq, a); }
static s32 zvtdp_chn_attr_set_inter(u32 wq, const ivps_chn_inter *m) { return eng_chn_attr_set_inter(&g_tdpinfo, wq, m); }
static s32 zvtdp_link_set(u32 wq, const ivps_link_cfg *cfg) { return eng_link_set(&g_tdpinfo, wq, cfg); }
static s32 zvtdp_chn_sendframe(u32 wq, ivps_frame *f) { return eng_wq_sendframe(&g_tdpinfo, wq, f); }
static s32 zvtdp_get_frame(u32 wq, ivps_frame_block *out) { return eng_get_frame(&g_tdpinfo, wq, out); }
static s32 zvtdp_fifodepth_set(u32 wq, u8 depth) { return eng_fifodepth_set(&g_tdpinfo, wq, depth); }
static s32 zvtdp_infifo_probe(u32 wq) { return eng_infifo_probe(&g_tdpinfo, wq); }
static s32 zvtdp_runtime_suspend(u32 wq, u8 flag) { return eng_runtime_suspend(&g_tdpinfo, wq, flag); }

/* Handed to eng_probe by tdp_probe. The NULL entries are operations this engine does not provide,
   so a caller has to test an entry before using it. */
static const zv_ivps_dev_ops g_tdpinfo_ops = {
    .wq_create = zvtdp_chn_create,
    .wq_destroy_prepare = NULL,
    .wq_destroy = zvtdp_chn_destroy,
    .filter_attr_check = zvtdp_filter_attr_check,
    .wq_attr_set = zvtdp_chn_attr_set,
    .wq_attr_set_ext = zvtdp_chn_attr_set_ext,
    .chn_attr_set_inter = zvtdp_chn_attr_set_inter,
    .link_set = zvtdp_link_set,
    .wq_sendframe = zvtdp_chn_sendframe,
    .get_frame = zvtdp_get_frame,
    .fifodepth_set = zvtdp_fifodepth_set,
    .infifo_probe = zvtdp_infifo_probe,
    .rgn_map_to_hw_cfg = zvtdp_rgn_map_to_hw_cfg,
    .runtime_suspend = zvtdp_runtime_suspend,
    .wq_chn_attr_set = NULL,
    .wq_chn_attr_set_ext = NULL,
    .chn_filter_attr_check = NULL,
    .chn_rgn_map_to_hw_cfg = NULL,
    .chn_disable_rgn_config = NULL,
};

static s32 zvtdp_chn_used_cnt(void) { return eng_wq_used_cnt(&g_tdpinfo); }
static s32 zvtdp_chn_sts(u32 wq) { return eng_wq_sts(&g_tdpinfo, wq); }
static s32 zvtdp_infifo_used_num(u32 wq) { return eng_infifo_used_num(&g_tdpinfo, wq); }
static s32 zvtdp_outfifo_used_num(u32 wq) { return eng_outfifo_used_num(&g_tdpinfo, wq); }
static s32 zvtdp_statistic_get(u32 wq, ivps_wq_statistic *out) { return eng_statistic_get(&g_tdpinfo, wq, out); }
static s32 zvtdp_refcnt(u32 wq) { return eng_refcnt(&g_tdpinfo, wq); }
static s32 zvtdp_dev_info(ivps_engine_dev_info *info) { return eng_dev_info(&g_tdpinfo, info); }
static s32 zvtdp_wq_used_mode(u32 wq) { return eng_wq_used_mode(&g_tdpinfo, wq); }

/* Read-only queries for status reports; mesh tables and the scaling algorithm have no TDP
   counterpart and stay NULL. */
static const zv_ivps_proc_ops g_tdpproc_ops = {
    .wq_used_cnt = zvtdp_chn_used_cnt,
    .wq_sts = zvtdp_chn_sts,
    .infifo_used_num = zvtdp_infifo_used_num,
    .outfifo_used_num = zvtdp_outfifo_used_num,
    .statistic_get = zvtdp_statistic_get,
    .refcnt = zvtdp_refcnt,
    .get_meshtable = NULL,
    .dev_info = zvtdp_dev_info,
    .wq_used_mode = zvtdp_wq_used_mode,
    .scale_algo_get = NULL,
};

static int tdp_open(ZV_OSAL_FILE_T *file) { return eng_open(&g_tdpinfo, file); }
static int tdp_release(ZV_OSAL_FILE_T *file) { return eng_release(&g_tdpinfo, file); }
static long tdp_ioctl(unsigned int cmd, unsigned long arg, ZV_OSAL_FILE_T *file) {
    return eng_ioctl(&g_tdpinfo, cmd, arg, file);
}
/* The file position is ignored: a read depends on the open file and the device, not on an offset. */
static int tdp_read(char __user *buf, int size, long *pos, ZV_OSAL_FILE_T *file) {
    (void)pos;
    return eng_read(&g_tdpinfo, buf, size, file);
}
static unsigned int tdp_poll(ZV_OSAL_POLL_T *table, ZV_OSAL_FILE_T *file) { return eng_poll(&g_tdpinfo, table, file); }

static ZV_OSAL_FILEOPS_T tdp_fops = {
    .open = tdp_open,
    .release = tdp_release,
    .unlocked_ioctl = tdp_ioctl,
    .read = tdp_read,
    .write = NULL,
    .poll = tdp_poll,
    .mmap = NULL,
};

/* Both cores' clocks: core 0 first; core 1 is left as it is when core 0 refuses. */
static int tdp_freq_target(ZV_OSAL_PLATFORM_DEVICE_T *pdev, unsigned long *freq, u32 flags) {
    (void)pdev;
    (void)flags;
    TDP_D("target freq is %lu\n", *freq);
    /* Stops at the first refusal without undoing anything, so when core 1 refuses, core 0 already
       runs at the new rate. */
    for (u32 c = 0; c < g_tdpinfo.core_num; c++) {
        int rc = ZV_OSAL_DEV_clk_set_rate(g_tdpinfo.core[c].clk, *freq);
        if (rc) {
            TDP_E("tdp[%d] clk set fail freq=%lu ret=%d\n", (int)c, *freq, rc);
            return rc;
        }
        /* The rate is read back because the clock framework may settle on a value other than the
           one asked for. */
        TDP_D("tdp[%d] freq is %lu\n", (int)c, (unsigned long)ZV_OSAL_DEV_clk_get_rate(g_tdpinfo.core[c].clk));
    }
    return 0;
}
/* Reports core 0's rate for the whole device, as tdp_freq_target gives both cores the same one;
   core 1's rate appears only in the log. */
static int tdp_get_cur_freq(ZV_OSAL_PLATFORM_DEVICE_T *pdev, unsigned long *freq) {
    (void)pdev;
    unsigned long f0 = (unsigned long)ZV_OSAL_DEV_clk_get_rate(g_tdpinfo.core[0].clk);
    unsigned long f1 = (unsigned long)ZV_OSAL_DEV_clk_get_rate(g_tdpinfo.core[1].clk);
    TDP_D("freq: tdp0: %lu, tdp1: %lu\n", f0, f1);
    *freq = f0;
    return 0;
}

/* What the skeleton needs to know about this engine. It reaches fields of tdp_chn_attr by byte
   offset: offsetof follows when fields move, but attr_ufrc_off also needs its field to stay 4
   bytes after frc_hi. engine_id 1 is the slot tdp_probe tests in p_ivps_dev_ops. fault_bits holds
   the same two bus error bits on which tdp_irq ends a job. reset_assert_mask has bits 3 and 4 set
   (0x18), within the six resets counted by reset_num. */
static const engine_desc s_tdp_desc = {
    .name = "tdp",
    .tag = "TDP",
    .mod_id = TDP_MOD_ID,
    .engine_id = 1,
    .drv_name = "tdp-dev",
    .compatible = "zenvra, tdp-dev",
    .node_prefix = "ivps_tdp",
    .node_num = 8,
    .core_wq_first = 8,
    .version = "[Zenvra version]: zv_tdp V3.0.2_20250326120000 Mar 26 2025 12:00:00",
    .reset_fmt = "tdp%d_rst",
    .reset_num = 6,
    .reset_assert_mask = (1u << 3) | (1u << 4),
    .clk_fmt = "tdp_depend_clk%d",
    .clk_num = 4,
    .core_clk = 0,
    .limiter_id = 26,
    .reg_name = NULL,
    .reg_size = TDP_REG_SIZE,
    .irq_flags = 0x2000,
    .fbc_id = 1,
    .attr_size = sizeof(tdp_chn_attr),
    .attr_out_off = offsetof(tdp_chn_attr, prop), /* not the 44-byte VPP layout: the filter path is TDP's own */
    .attr_frc_off = offsetof(tdp_chn_attr, frc_hi),
    .attr_ufrc_off = offsetof(tdp_chn_attr, frc_hi) + 4,
    .attr_aspect_off = offsetof(tdp_chn_attr, aspect_mode),
    .aspect_max_w = 8192,
    .frame_check = tdp_frame_check,
    .filter_check = zvtdp_filter_attr_check,
    .attr_check = tdp_attr_check,
    .user_frame_check = tdp_user_frame_check,
    .wq_frame_check = tdp_wq_frame_check,
    .user_send_frc = 1,
    .overflow_warn = 1,
    .oldest_first = 1,
    .fault_bits = TDP_INT_BUS_ERR,
    .status_reg = TDP_INT_STATUS,
    .freq_target = tdp_freq_target,
    .get_cur_freq = tdp_get_cur_freq,
    .core_num = TDP_CORE_NUM,
    .core_phys = TDP_REG_PHYS,
    .core_stride = TDP_REG_SIZE,
    .core_clk_fmt = "tdp_clk%d",
    .core_irq_fmt = "tdp%d_dev",
    .core_init = tdp_core_hw_init,
    .core_exit = tdp_core_hw_exit,
    .core_irq = tdp_irq,
    .core_prepare = tdp_core_prepare,
    .core_start = tdp_core_start,
    .core_outputs = tdp_core_outputs,
    .core_finish = tdp_core_job_finish,
    .core_hw_reset = tdp_core_hw_reset,
    .core_wd_state = tdp_core_wd_state,
    .core_wd_dump = tdp_core_wd_dump,
};

/* The core's registry; its loop-back test tables (zv_ivps test_engines=1) hold engine 1 then. */
extern const zv_ivps_dev_ops *p_ivps_dev_ops[IVPS_ENGINE_NUM];

/* A job's watchdog delay in ms; 0 keeps the built-in 300 ms (linked) and 1500 ms (user queues).
 * A loaded emulated card may need more. */
static int watchdog_ms;
/* Mode 0444 makes the value readable but not writable at run time: it is given at module load and
   read once in tdp_probe. */
module_param(watchdog_ms, int, 0444);
MODULE_PARM_DESC(watchdog_ms, "Watchdog delay of a job in ms (0: 300 linked, 1500 user)");

static int tdp_probe(ZV_OSAL_PLATFORM_DEVICE_T *pdev) {
    /* Tested before eng_probe, so that on refusal there is nothing to undo and the tables already
       registered stay in place. */
    if (p_ivps_dev_ops[1]) {
        TDP_W("engine 1 is served by the core's test tables: tdp not probed\n");
        return -16;
    }
    s32 rc = eng_probe(&g_tdpinfo, &s_tdp_desc, pdev, &g_tdpinfo_ops, &g_tdpproc_ops, &tdp_fops);
    /* Applied only after a successful probe; zero and negative values leave the built-in delays in
       force. */
    if (rc == 0 && watchdog_ms > 0) g_tdpinfo.watchdog_ms = (u32)watchdog_ms;
    if (rc == 0) TDP_D(" probe success\n");
    return rc;
}

/* The blending backgrounds are released after the skeleton has taken the engine down, and whatever
   result it returns. */
static int tdp_remove(ZV_OSAL_PLATFORM_DEVICE_T *pdev) {
    (void)pdev;
    s32 rc = eng_remove(&g_tdpinfo);
    tdp_bitmaps_release();
    return rc;
}

/* The string is the same as compatible in s_tdp_desc; keep the two in step. */
static const ZV_OSAL_OF_DEVICE_ID_T tdp_of_match[] = {{"zenvra, tdp-dev", NULL}, {"", NULL}};

static ZV_OSAL_PLATFORM_DRIVER_T tdp_driver = {
    .probe = tdp_probe,
    .remove = tdp_remove,
    .name = "tdp-dev",
    .of_match_table = tdp_of_match,
};

/* Only registers the driver; the device itself is set up in tdp_probe once the platform bus finds
   a match. The result is returned so that a failed registration fails the module load. */
static int tdp_module_init(void) { return ZV_OSAL_DEV_platform_driver_register(&tdp_driver); }
static void tdp_module_exit(void) { ZV_OSAL_DEV_platform_driver_unregister(&tdp_driver); }

module_init(tdp_module_init);
module_exit(tdp_module_exit);
/* A hint for modprobe to load these modules first; insmod does not act on it, so they must then be
   loaded by hand. */
MODULE_SOFTDEP("pre: zv_sys zv_cmm zv_pool zv_base zv_ivps");
MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("zv_tdp image engine driver");
