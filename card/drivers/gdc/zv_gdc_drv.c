/* zv_gdc: the GDC row of the engine skeleton: its operation tables, the job start (mesh,
 * output, frame and tile programming), the interrupt's tile replay, the line-count watchdog
 * and its restart work, and the platform driver. */
#include "zv_cmm_kapi.h"
#include "zv_gdc_cmd.h"
#include "zv_gdc_proc.h"

/* Plugs the GDC into the shared engine skeleton: a descriptor and two operation tables lead into
   the eng_ functions, with GDC steps added where it keeps state of its own. An attribute lands in
   wq->attr under the work queue's mutex, gdc_attr_sync copies it into the gdc_wq behind wq->work,
   and gdc_job_start programs the hardware from that copy. From then on the interrupt, the watchdog
   timer and the restart work share g_gdcpriv.hw under dev->lock. The gdc_wq is made on first use
   and freed only after its queue's destroy has succeeded, or at driver removal. */
engine_dev g_gdcdev;
/* The hardware state, watchdog timer, restart work and command clock of the one GDC; gdc_probe
   clears it before anything else is set up. */
gdc_dev_priv g_gdcpriv;

#define GDC_WDT_PERIOD 10 /* ms */

/* Views the record's attribute bytes as a gdc_chn_attr, so the struct's layout must agree with the
   .attr_ offsets in s_gdc_desc. */
static gdc_chn_attr *attr_of(engine_wq *wq) { return (gdc_chn_attr *)(void *)wq->attr; }

/* The work queue's GDC part (mesh memory and tile records), made at its first attribute. */
gdc_wq *gdc_wq_of(engine_wq *wq) {
    /* A part that exists is returned unchanged, so calling this again costs nothing. Callers in
       these files hold the work queue's mutex, which keeps two of them from each making one. */
    if (wq->work) return (gdc_wq *)wq->work;
    gdc_wq *gw = (gdc_wq *)ZV_OSAL_MEM_kzalloc(sizeof(gdc_wq) + GDC_REGION_MAX * sizeof(gdc_mesh_tile), 0);
    if (!gw) return NULL;
    /* The tile records sit directly behind the gdc_wq in the same allocation, so one kfree
       releases both and tiles must never be freed by itself. */
    gw->tiles = (gdc_mesh_tile *)(gw + 1);
    if (ZV_OSAL_MemAllocCached(&gw->mesh_phyaddr, &gw->mesh_viraddr, GDC_MESH_BUF_SIZE, 16, "GDC_MESH")) {
        GDC_E("WQ[%d] mesh buffer of %d bytes not allocated\n", wq->wq_idx, GDC_MESH_BUF_SIZE);
        ZV_OSAL_MEM_kfree(gw);
        return NULL;
    }
    memset(gw->mesh_viraddr, 0, GDC_MESH_BUF_SIZE);
    gw->mesh_buf_size = GDC_MESH_BUF_SIZE;
    /* Published last, so a failed mesh allocation leaves wq->work NULL and the next call tries
       again. */
    wq->work = gw;
    return gw;
}

/* The mesh buffer goes first because its addresses are stored in gw. wq->work is not touched here,
   so the caller has to clear it. */
static void gdc_wq_free(gdc_wq *gw) {
    if (!gw) return;
    if (gw->mesh_viraddr) ZV_OSAL_MemFree(gw->mesh_phyaddr, gw->mesh_viraddr);
    ZV_OSAL_MEM_kfree(gw);
}

/* After a destroy: the record stays (and is reused by the next create), its GDC part goes. */
void gdc_wq_detach(engine_dev *dev, u32 i, gdc_wq *gw) {
    ZV_OSAL_SYNC_mutex_lock(&dev->wq_mutex[i]);
    /* The pointer is compared because the record may already have been reused by a new create;
       only the part the caller saw before the destroy is unhooked. Unhooking happens under the
       mutex and before the free, so nobody can pick up a freed part from wq->work. */
    if (dev->wq[i] && dev->wq[i]->work == gw) dev->wq[i]->work = NULL;
    ZV_OSAL_SYNC_mutex_unlock(&dev->wq_mutex[i]);
    gdc_wq_free(gw);
}

/* The filter's GDC configuration into the channel attribute, then its dewarp type's set-up
 * (under the work queue's mutex): a user map runs on the caller's card mesh table, a perspective
 * on a matrix whose last entry is not 0. */
static s32 gdc_filter_extra(engine_wq *wq, const ZV_IVPS_FILTER_T *f) {
    gdc_chn_attr *a = attr_of(wq);
    const ZV_IVPS_GDC_CFG_T *cfg = &f->u.tGdcCfg;
    u32 i = (u32)wq->wq_idx;
    GDC_D("rotate:%d flip_en:%d bFlip:%d mirror_en:%d\n", cfg->eRotation, (u8)cfg->bFlip, cfg->bFlip, (u8)cfg->bMirror);
    gdc_wq *gw = gdc_wq_of(wq);
    if (!gw) {
        GDC_E("WQ[%d]fifo prepare, err=0x%x\n", i, -ENG_ERR_NOMEM);
        return ENG_ERR_NOMEM;
    }
    a->cfg = *cfg;
    a->region_num = 1;
    gw->idx = i;
    gw->rotation = (u8)cfg->eRotation;
    gw->flip = (u8)cfg->bFlip;
    gw->mirror = (u8)cfg->bMirror;
    /* Marks the correction as changed, as gdc_wq_ldc_set and gdc_cmd_attr_set also do, so that the
       mesh is rebuilt for the next frame. */
    gw->attr_gen++;
    if (cfg->eDewarpType == ZV_IVPS_DEWARP_MAP_USER) {
        const ZV_IVPS_MAP_USER_ATTR_T m = gdc_cfg_map(cfg);
        if (!m.nMeshTablePhyAddr) {
            GDC_E("WQ[%d]nPhyAddr(%llx) is 0!\n", i, (unsigned long long)m.nMeshTablePhyAddr);
            return GDC_ERR_PARAM;
        }
        /* The user map is set up with gw, so gw->attr must already hold the current output size
           and format. */
        gdc_attr_sync(wq, gw);
        if (gdcdev_mesh_customized(cfg, gw)) {
            GDC_E("WQ[%d]mesh customized error! \n", i);
            return GDC_ERR_PARAM;
        }
    } else if (cfg->eDewarpType == ZV_IVPS_DEWARP_PERSPECTIVE) {
        /* The matrix is unpacked into a local array and tested there, so one ending in 0 never
           reaches ipt_matrix. */
        s64 m[9];
        gdc_cfg_matrix(cfg, m);
        if (!m[8]) {
            GDC_E("WQ[%d]nPerspectiveMatrix[8] is 0!\n", i);
            return GDC_ERR_PARAM;
        }
        memcpy(a->ipt_matrix, m, sizeof(m));
    }
    a->dewarp_type = (u8)cfg->eDewarpType;
    return 0;
}

/* The skeleton's output description into the GDC fields. */
void gdc_attr_sync(engine_wq *wq, gdc_wq *gw) {
    gdc_chn_attr *a = attr_of(wq);
    const eng_out_desc *o = eng_attr_out(wq, 0);
    a->chn = (u32)wq->wq_idx;
    a->width = o->width;
    a->height = o->height;
    a->stride = o->stride;
    /* A chroma stride of 0 means the same as luma: stride 1920 with stride_c 0 is stored as 1920
       for both. */
    a->stride_c = o->stride_c ? o->stride_c : o->stride;
    a->format = o->format;
    a->fbc_en = o->fbc_en;
    a->fbc_level = (u8)o->compress_level;
    a->crop_type = o->crop_type;
    a->crop_x0 = o->crop[0], a->crop_y0 = o->crop[1], a->crop_w = o->crop[2], a->crop_h = o->crop[3];
    /* A region count of 0 stands for one region covering the whole output. */
    if (!a->region_num) a->region_num = 1;
    /* The whole record is copied last, after the fields above are filled in, because the job works
       from gw->attr and not from wq->attr. */
    gw->attr = *a;
}

/* Each call buys one period. The timer goes on only while job start, the timer's own check or a
   successful restart calls this again. */
static void wdt_rearm(void) { ZV_OSAL_TMR_mod_timer(g_gdcpriv.line_cnt_timer, GDC_WDT_PERIOD); }

/* Runs under the device lock (job start of the skeleton). */
static s32 gdc_job_start(engine_dev *dev, engine_wq *wq) {
    /* The GDC part is taken as it stands and not made here; a queue that never got one fails its
       job. */
    gdc_wq *gw = (gdc_wq *)wq->work;
    u32 i = (u32)wq->wq_idx;
    if (!gw) {
        GDC_E("WQ[%d] has no attribute!\n", i);
        return ENG_ERR_PARAM;
    }
    /* Picks up whatever attribute is current now. The format checks are repeated below because the
       attribute may have changed since the frame was queued. */
    gdc_attr_sync(wq, gw);
    if (gdc_format_check(wq->cur_in.format, gw->attr.format) ||
        gdc_format_fbc_check(wq->cur_in.fbc_en, gw->attr.fbc_en, wq->cur_in.format))
        return ENG_ERR_PARAM;
    s32 rc = zvgdc_meshtile_update(gw, &wq->cur_in);
    if (rc) GDC_W("WQ[%d] mesh update result:%d, the previous mesh is used\n", i, rc);
    /* Cleared so that no block id from the previous job is left for gdc_outputs_release to act on. */
    memset(&wq->cur_out[0], 0, sizeof(ivps_frame));
    rc = gdc_job_output(gw, &wq->cur_in, i, &wq->cur_out[0], &wq->stat);
    if (rc) return rc;
    wq->cur_out[0].valid = 1;
    if (!dev->cmd_virt) {
        GDC_E("gdc command buffer missing!\n");
        return -10;
    }
    /* The first job, or one after the buffer has changed, adopts the skeleton's command buffer and
       clears it. Virtual and physical address are replaced together, since they must name the same
       memory. */
    if (g_gdcpriv.hw.cmd_buf != (gdc_cmd_entry *)dev->cmd_virt) {
        g_gdcpriv.hw.cmd_buf = (gdc_cmd_entry *)dev->cmd_virt;
        g_gdcpriv.hw.cmd_buf_phys = dev->cmd_phys;
        memset(g_gdcpriv.hw.cmd_buf, 0, dev->desc->cmd_size);
    }
    /* The watchdog's state is prepared before the first tile starts and the timer is set after it,
       so the first check looks at a job already programmed. */
    gdc_wdt_arm(&g_gdcpriv.hw);
    gdcdev_start_tile(&g_gdcpriv.hw, gw, &wq->cur_in, &wq->cur_out[0]);
    (void)dev;
    wdt_rearm();
    return 0;
}

/* Lets gdc_irq_top judge the interrupt under the device lock: 0 means it was not the GDC's, 1 that
   it is fully dealt with here and the job goes on. With other results the timer is stopped, the
   status is saved in dev->irq_status and the threaded half is woken. */
static int gdc_irq(engine_dev *dev) {
    unsigned long flags = 0;
    ZV_OSAL_SYNC_spin_lock_irqsave(&dev->lock, &flags);
    s32 r = gdc_irq_top(&g_gdcpriv.hw);
    ZV_OSAL_SYNC_spin_unlock_irqrestore(&dev->lock, &flags);
    if (r == 0) return ZV_OSAL_IRQ_NONE;
    if (r == 1) return ZV_OSAL_IRQ_HANDLED;
    ZV_OSAL_TMR_del_timer(g_gdcpriv.line_cnt_timer);
    /* With a restart pending the thread is not woken, so the job is not completed and
       zv_gdc_reset_work can still run it again. */
    if (g_gdcpriv.hw.reset_flag) return ZV_OSAL_IRQ_HANDLED; /* a restart is under way */
    dev->irq_status = g_gdcpriv.hw.irq_sta;
    return ZV_OSAL_IRQ_WAKE_THREAD;
}

/* The check runs under the device lock, so it cannot interleave with the interrupt's tile replay.
   Its verdict is acted on after the unlock: look again in one period, hand the stall to the
   restart work, or let the timer rest. */
static void gdc_line_cnt_check_timer(unsigned long data) {
    engine_dev *dev = (engine_dev *)data;
    unsigned long flags = 0;
    ZV_OSAL_SYNC_spin_lock_irqsave(&dev->lock, &flags);
    /* The second argument says whether a job is running; a cur_wq of ENG_WQ_NUM or more names no
       work queue. */
    s32 a = gdc_line_cnt_check(&g_gdcpriv.hw, dev->started && dev->cur_wq < ENG_WQ_NUM);
    ZV_OSAL_SYNC_spin_unlock_irqrestore(&dev->lock, &flags);
    if (a == GDC_WDT_REARM) wdt_rearm();
    else if (a == GDC_WDT_RESTART) ZV_OSAL_SYNC_schedule_work(&g_gdcpriv.restart);
}

/* The restart of a stalled job, on a work, serialised with the tile replay by the device lock. */
static void zv_gdc_reset_work(ZV_OSAL_SYNC_work_t *work) {
    (void)work;
    engine_dev *dev = &g_gdcdev;
    unsigned long flags = 0;
    s32 ok = 0;
    ZV_OSAL_SYNC_spin_lock_irqsave(&dev->lock, &flags);
    engine_wq *wq = dev->cur_wq < ENG_WQ_NUM ? dev->wq[dev->cur_wq] : NULL;
    /* Tested again under the lock, because the job may have ended between the timer scheduling
       this work and the work running. */
    if (dev->started && g_gdcpriv.hw.reset_flag) {
        dev->reset_cnt++;
        /* wq may be NULL here, in which case the restart is called with NULL for the queue part
           and both frames. The watchdog is set again only if the restart reports 0. */
        ok = gdc_wdt_restart(&g_gdcpriv.hw, wq ? (gdc_wq *)wq->work : NULL, wq ? &wq->cur_in : NULL,
                             wq ? &wq->cur_out[0] : NULL) == 0;
    }
    ZV_OSAL_SYNC_spin_unlock_irqrestore(&dev->lock, &flags);
    if (ok) wdt_rearm();
}

/* The engine's reset lines "gdc_rst0" and "gdc_rst1" together: asserted, then released. */
static void gdc_reset_line(void *ctx, int assert) {
    engine_dev *dev = (engine_dev *)ctx;
    /* One call drives both lines the same way, and the caller makes a second call to release them.
       A line the platform did not provide is skipped. */
    for (u32 i = 0; i < 2; i++) {
        if (!dev->rst[i]) continue;
        if (assert) ZV_OSAL_DEV_reset_control_assert(dev->rst[i]);
        else ZV_OSAL_DEV_reset_control_deassert(dev->rst[i]);
    }
}

static void gdc_hw_init(engine_dev *dev) {
    gdc_hw *hw = &g_gdcpriv.hw;
    /* Gives the hardware layer a way to pull the reset lines without knowing engine_dev; the
       context comes back as gdc_reset_line's ctx. */
    hw->reset_line = gdc_reset_line;
    hw->reset_ctx = dev;
    hw->core = (u8 __iomem *)dev->regs;
    hw->mmcore = (u8 __iomem *)dev->bus;
    /* The descriptor names just the core and bus windows, so this third one is mapped here. */
    hw->mmglb = (u8 __iomem *)ZV_OSAL_DEV_ioremap(GDC_MMGLB_PHYS, GDC_MMGLB_SIZE);
    /* the command buffer comes with the first work queue (gdc_job_start takes it) */
    hw->cmd_buf = (gdc_cmd_entry *)dev->cmd_virt;
    hw->cmd_buf_phys = dev->cmd_phys;
    /* Without all three windows the hardware is left uninitialised. The function returns nothing,
       so the error line is the sole sign of it. */
    if (!hw->core || !hw->mmcore || !hw->mmglb) {
        GDC_E("gdc register windows missing!\n");
        return;
    }
    gdcdev_init(hw);
}

static void gdc_hw_reset(engine_dev *dev) {
    (void)dev;
    /* core is NULL until gdc_hw_init has run, since gdc_probe zeroes g_gdcpriv; a reset before
       that does nothing. */
    if (g_gdcpriv.hw.core) gdcdev_reset(&g_gdcpriv.hw);
}

/* A GDC job has a single output, cur_out[0], so the software count is 1 and the hardware count 0. */
static void gdc_outputs(engine_wq *wq, u32 *sw_n, u32 *hw_n) {
    *sw_n = 1;
    *hw_n = 0;
    gdc_callback_handover(wq);
}

static void gdc_outputs_release(engine_wq *wq) {
    const gdc_wq *gw = (const gdc_wq *)wq->work;
    /* Only a pool block is released. Planes the caller owns, through buf_usr in the attribute or
       through a 0x101C send (cur_ext), carry no pool reference to give back. */
    if (wq->cur_out[0].blk.blk_id && !attr_of(wq)->buf_usr && !(gw && gw->cur_ext))
        zv_ivps_block_release(&wq->cur_out[0].blk, &wq->stat.RefcntDec);
}

/* ---- operation tables ---- */
static s32 zvgdc_wq_create(u32 pool_id) { return eng_wq_create_core(&g_gdcdev, pool_id); }
/* The GDC part is read before the destroy and freed after it. If the destroy fails, the queue
   lives on and must keep its mesh memory. The index is checked first because it selects the mutex. */
static s32 zvgdc_wq_destroy(u32 i) {
    if (i >= ENG_WQ_NUM) return ENG_ERR_PARAM;
    ZV_OSAL_SYNC_mutex_lock(&g_gdcdev.wq_mutex[i]);
    gdc_wq *gw = g_gdcdev.wq[i] ? (gdc_wq *)g_gdcdev.wq[i]->work : NULL;
    ZV_OSAL_SYNC_mutex_unlock(&g_gdcdev.wq_mutex[i]);
    s32 rc = eng_wq_destroy_core(&g_gdcdev, i);
    if (!rc) gdc_wq_detach(&g_gdcdev, i, gw);
    return rc;
}
/* Rotation is the one GDC-specific test made here; a NULL filter skips it and goes on to the
   skeleton. */
static s32 zvgdc_chn_attr_set(u32 wq, const ZV_IVPS_FILTER_T *f) {
    if (f && gdc_cfg_rotation_check(&f->u.tGdcCfg)) return ENG_ERR_PARAM;
    return eng_wq_attr_set(&g_gdcdev, wq, f);
}
/* A group's or channel's LDC attribute: the work queue's correction becomes the lens model with
 * it, its mesh rebuilt for the next frame. */
static s32 gdc_wq_ldc_set(u32 i, const ZV_IVPS_LDC_ATTR_T *l) {
    if (i >= ENG_WQ_NUM) return ENG_ERR_PARAM;
    /* Checked before the lock, so a bad lens attribute leaves the queue's correction as it was. */
    if (gdc_ldc_attr_check(l)) return GDC_ERR_PARAM;
    ZV_OSAL_SYNC_mutex_lock(&g_gdcdev.wq_mutex[i]);
    engine_wq *wq = g_gdcdev.wq[i];
    s32 rc = 0;
    if (!wq) {
        GDC_E("wq[%d] is NULL!\n", i);
        rc = ENG_ERR_NO_WQ;
    } else {
        gdc_chn_attr *a = attr_of(wq);
        /* The type is stored twice, in the configuration and in dewarp_type, and the two must be
           kept in step. */
        a->cfg.eDewarpType = ZV_IVPS_DEWARP_LDC;
        a->cfg.u.tLdcAttr = *l;
        a->dewarp_type = ZV_IVPS_DEWARP_LDC;
        gdc_wq *gw = gdc_wq_of(wq);
        if (gw) gw->attr_gen++;
    }
    ZV_OSAL_SYNC_mutex_unlock(&g_gdcdev.wq_mutex[i]);
    return rc;
}
static s32 zvgdc_chn_attr_set_ext(u32 wq, const ivps_grp_attr_ext *a) {
    /* An LDC attribute changes nothing but the correction, so it is handled here; other types, and
       NULL, go to the skeleton. */
    if (a && a->type == IVPS_ATTR_LDC) return gdc_wq_ldc_set(wq, &a->ldc);
    return eng_wq_attr_set_ext(&g_gdcdev, wq, a);
}
/* The operation tables carry no device argument, so this wrapper and its neighbours bind the
   skeleton's functions to g_gdcdev. */
static s32 zvgdc_chn_attr_set_inter(u32 wq, const ivps_chn_inter *m) { return eng_chn_attr_set_inter(&g_gdcdev, wq, m); }
static s32 zvgdc_link_set(u32 wq, const ivps_link_cfg *cfg) { return eng_link_set(&g_gdcdev, wq, cfg); }
static s32 zvgdc_chn_sendframe(u32 wq, ivps_frame *f) { return eng_wq_sendframe(&g_gdcdev, wq, f); }
static s32 zvgdc_get_frame(u32 wq, ivps_frame_block *out) { return eng_get_frame(&g_gdcdev, wq, out); }
static s32 zvgdc_fifodepth_set(u32 wq, u8 depth) { return eng_fifodepth_set(&g_gdcdev, wq, depth); }
static s32 zvgdc_infifo_probe(u32 wq) { return eng_infifo_probe(&g_gdcdev, wq); }
static s32 zvgdc_runtime_suspend(u32 wq, u8 flag) { return eng_runtime_suspend(&g_gdcdev, wq, flag); }

/* What the IVPS core calls for this engine, handed over through eng_probe. Creating, destroying
   and setting attributes take a GDC step of their own; the rest pass straight through. */
static const zv_ivps_dev_ops g_gdcdev_ops = {
    .wq_create = zvgdc_wq_create,
    .wq_destroy = zvgdc_wq_destroy,
    .filter_attr_check = zvgdc_filter_attr_check,
    .wq_attr_set = zvgdc_chn_attr_set,
    .wq_attr_set_ext = zvgdc_chn_attr_set_ext,
    .chn_attr_set_inter = zvgdc_chn_attr_set_inter,
    .link_set = zvgdc_link_set,
    .wq_sendframe = zvgdc_chn_sendframe,
    .get_frame = zvgdc_get_frame,
    .fifodepth_set = zvgdc_fifodepth_set,
    .infifo_probe = zvgdc_infifo_probe,
    .runtime_suspend = zvgdc_runtime_suspend,
};

static s32 zvgdc_wq_used_cnt(void) { return eng_wq_used_cnt(&g_gdcdev); }
static s32 zvgdc_wq_sts(u32 wq) { return eng_wq_sts(&g_gdcdev, wq); }
static s32 zvgdc_infifo_used_num(u32 wq) { return eng_infifo_used_num(&g_gdcdev, wq); }
static s32 zvgdc_outfifo_used_num(u32 wq) { return eng_outfifo_used_num(&g_gdcdev, wq); }
static s32 zvgdc_statistic_get(u32 wq, ivps_wq_statistic *out) { return eng_statistic_get(&g_gdcdev, wq, out); }
static s32 zvgdc_refcnt(u32 wq) { return eng_refcnt(&g_gdcdev, wq); }
/* The caller's buffer must hold 80 bytes. They are copied under the mutex, so they come from one
   attribute and not from two. */
static s32 zvgdc_get_meshtable(u32 i, void *out) {
    if (i >= ENG_WQ_NUM || !out) return ENG_ERR_PARAM;
    ZV_OSAL_SYNC_mutex_lock(&g_gdcdev.wq_mutex[i]);
    engine_wq *wq = g_gdcdev.wq[i];
    if (!wq) {
        ZV_OSAL_SYNC_mutex_unlock(&g_gdcdev.wq_mutex[i]);
        GDC_E("WQ[%d]is NULL!\n", i);
        return ENG_ERR_NULL;
    }
    /* Byte 440 is mesh_table in gdc_chn_attr. The 80 bytes are its 40, the two mesh lengths (8),
       the two mesh addresses (16) and reserved4 (16), ending at 520 where crop_type begins. */
    memcpy(out, wq->attr + 440, 80);
    ZV_OSAL_SYNC_mutex_unlock(&g_gdcdev.wq_mutex[i]);
    GDC_D("WQ[%d]done\n", i);
    return 0;
}
static s32 zvgdc_dev_info(ivps_engine_dev_info *info) { return eng_dev_info(&g_gdcdev, info); }
static s32 zvgdc_wq_used_mode(u32 wq) { return eng_wq_used_mode(&g_gdcdev, wq); }

/* Status queries for the proc files. scale_algo_get is NULL because the GDC offers no such query. */
static const zv_ivps_proc_ops g_gdcproc_ops = {
    .wq_used_cnt = zvgdc_wq_used_cnt,
    .wq_sts = zvgdc_wq_sts,
    .infifo_used_num = zvgdc_infifo_used_num,
    .outfifo_used_num = zvgdc_outfifo_used_num,
    .statistic_get = zvgdc_statistic_get,
    .refcnt = zvgdc_refcnt,
    .get_meshtable = zvgdc_get_meshtable,
    .dev_info = zvgdc_dev_info,
    .wq_used_mode = zvgdc_wq_used_mode,
    .scale_algo_get = NULL,
};

/* ---- device commands the GDC serves itself ---- */
static long gdc_cmd_attr_set(engine_dev *dev, u32 i, unsigned long arg) {
    ZV_OSAL_SYNC_mutex_lock(&dev->wq_mutex[i]);
    engine_wq *wq = dev->wq[i];
    long rc = 0;
    /* Makes the GDC part if this is the queue's first attribute; ENG_ERR_NOMEM tells a failed
       allocation from a queue that does not exist. */
    gdc_wq *gw = wq ? gdc_wq_of(wq) : NULL;
    if (!wq || !gw) {
        GDC_E("wq[%d] is NULL!\n", i);
        rc = wq ? ENG_ERR_NOMEM : ENG_ERR_NO_WQ;
        goto out;
    }
    gdc_chn_attr a;
    if (ZV_OSAL_DEV_copy_from_user(&a, (const void __user *)arg, sizeof(a))) {
        rc = ENG_ERR_COPY;
        goto out;
    }
    if (a.region_num > GDC_REGION_MAX) GDC_E("WQ[%d]region_num:%d > %d!\n", i, a.region_num, GDC_REGION_MAX);
    if (a.region_num > GDC_REGION_MAX || gdc_attr_validity_check(&a) || gdc_cfg_rotation_check(&a.cfg)) {
        GDC_E("[GDC]wq[%d]attr validity check fail!\n", i);
        /* A refused attribute also wipes the previous one, so the queue has to be given a valid
           attribute before it can be used again. */
        memset(wq->attr, 0, GDC_ATTR_SIZE);
        rc = ENG_ERR_PARAM;
        goto out;
    }
    memcpy(wq->attr, &a, sizeof(a));
    /* gdc_attr_sync reads the output fields back from the skeleton's description, so they must be
       written there first; otherwise the sync below would put the old size, format and crop back. */
    eng_out_desc *o = eng_attr_out(wq, 0);
    o->width = a.width, o->height = a.height, o->stride = a.stride, o->stride_c = a.stride_c;
    o->format = a.format, o->fbc_en = a.fbc_en, o->compress_level = a.fbc_level;
    o->crop_type = a.crop_type;
    o->crop[0] = a.crop_x0, o->crop[1] = a.crop_y0, o->crop[2] = a.crop_w, o->crop[3] = a.crop_h;
    gw->idx = i;
    gw->rotation = (u8)a.cfg.eRotation, gw->flip = (u8)a.cfg.bFlip, gw->mirror = (u8)a.cfg.bMirror;
    gw->attr_gen++;
    gw->last_w = gw->last_h = 0; /* forces a rebuild */
    if (!attr_of(wq)->region_num) attr_of(wq)->region_num = 1;
    gdc_attr_sync(wq, gw);
    /* The map is set up after the sync, with gw->attr current. A failure is returned to the caller
       while the attribute stays set. */
    if (a.dewarp_type == ZV_IVPS_DEWARP_MAP_USER) rc = gdcdev_mesh_customized(&a.cfg, gw);
out:
    ZV_OSAL_SYNC_mutex_unlock(&dev->wq_mutex[i]);
    return rc;
}

/* The copy to user space runs under the mutex, so the caller never sees a half-written attribute. */
static long gdc_cmd_attr_get(engine_dev *dev, u32 i, unsigned long arg) {
    ZV_OSAL_SYNC_mutex_lock(&dev->wq_mutex[i]);
    engine_wq *wq = dev->wq[i];
    long rc = 0;
    if (!wq) rc = ENG_ERR_NO_WQ;
    else if (ZV_OSAL_DEV_copy_to_user((void __user *)arg, wq->attr, sizeof(gdc_chn_attr))) rc = ENG_ERR_COPY;
    ZV_OSAL_SYNC_mutex_unlock(&dev->wq_mutex[i]);
    return rc;
}

/* Follows the same order as zvgdc_wq_destroy, but for the command path: note the part, destroy,
   and free it only on success. */
static long gdc_cmd_destroy(engine_dev *dev, u32 i, unsigned long arg) {
    (void)arg;
    ZV_OSAL_SYNC_mutex_lock(&dev->wq_mutex[i]);
    gdc_wq *gw = dev->wq[i] ? (gdc_wq *)dev->wq[i]->work : NULL;
    ZV_OSAL_SYNC_mutex_unlock(&dev->wq_mutex[i]);
    s32 rc = eng_wq_destroy(dev, i);
    if (!rc) gdc_wq_detach(dev, i, gw);
    return rc;
}

/* The ENG_CMD_ rows give shared command codes a handler that knows the GDC's record or its extra
   memory; the GDC_CMD_ rows are codes of the GDC's own. */
static const eng_cmd_row s_gdc_cmds[] = {
    {ENG_CMD_ATTR_SET, gdc_cmd_attr_set},
    {ENG_CMD_ATTR_GET, gdc_cmd_attr_get},
    {ENG_CMD_DESTROY, gdc_cmd_destroy},
    {ENG_CMD_SEND, gdc_cmd_send},
    {GDC_CMD_MESH_TILES, gdc_cmd_mesh_tiles},
    {GDC_CMD_SEND_EXT, gdc_cmd_send_ext},
    {GDC_CMD_USER_PARA, gdc_cmd_user_para},
};

/* ---- files ---- */
static int gdc_open(ZV_OSAL_FILE_T *file) { return eng_open(&g_gdcdev, file); }
/* The last handle of a node destroys its work queue: its GDC part (mesh memory) goes with it. */
static int gdc_release(ZV_OSAL_FILE_T *file) {
    engine_dev *dev = &g_gdcdev;
    s32 i = eng_file_wq(file);
    gdc_wq *gw = NULL;
    /* A count of 1 or less means this is the last handle. The part is noted now because
       eng_release may destroy the queue. */
    if (i >= 0 && i < (s32)ENG_WQ_NUM && dev->open_cnt[i] <= 1) {
        ZV_OSAL_SYNC_mutex_lock(&dev->wq_mutex[i]);
        gw = dev->wq[i] ? (gdc_wq *)dev->wq[i]->work : NULL;
        ZV_OSAL_SYNC_mutex_unlock(&dev->wq_mutex[i]);
    }
    int rc = eng_release(dev, file);
    /* The status tells whether the release really destroyed the queue; if not, the part stays with
       it. A non-NULL gw implies that i passed the range check above. */
    if (gw && dev->wq_sts[i] == ENG_WQ_FREE) gdc_wq_detach(dev, (u32)i, gw);
    return rc;
}
static long gdc_ioctl(unsigned int cmd, unsigned long arg, ZV_OSAL_FILE_T *file) {
    return eng_ioctl(&g_gdcdev, cmd, arg, file);
}
/* size counts records, not bytes. Values from 3 up to ENG_OUT_FIFO are cut to 2; larger ones are
   passed on unchanged for eng_read to judge. */
static int gdc_read(char __user *buf, int size, long *pos, ZV_OSAL_FILE_T *file) {
    (void)pos;
    /* the output records a read hands out: at most the two its buffer holds */
    if (size > GDC_READ_MAX && size <= ENG_OUT_FIFO) size = GDC_READ_MAX;
    return eng_read(&g_gdcdev, buf, size, file);
}
/* Accepts and discards the data: reporting the full size keeps a writer from retrying. */
static int gdc_write(const char __user *buf, int size, long *pos, ZV_OSAL_FILE_T *file) {
    (void)buf;
    (void)pos;
    (void)file;
    return size;
}
static unsigned int gdc_poll(ZV_OSAL_POLL_T *table, ZV_OSAL_FILE_T *file) { return eng_poll(&g_gdcdev, table, file); }

static ZV_OSAL_FILEOPS_T gdc_fops = {
    .open = gdc_open,
    .release = gdc_release,
    .unlocked_ioctl = gdc_ioctl,
    .read = gdc_read,
    .write = gdc_write,
    .poll = gdc_poll,
    .mmap = NULL,
};

static int gdc_freq_target(ZV_OSAL_PLATFORM_DEVICE_T *pdev, unsigned long *freq, u32 flags) {
    (void)pdev;
    (void)flags;
    return eng_freq_target(&g_gdcdev, freq);
}
static int gdc_get_cur_freq(ZV_OSAL_PLATFORM_DEVICE_T *pdev, unsigned long *freq) {
    (void)pdev;
    return eng_get_cur_freq(&g_gdcdev, freq);
}

/* Everything the skeleton needs to know about the GDC. engine_id 2 is the slot gdc_probe tests in
   p_ivps_dev_ops, and reset_num 2 with reset_fmt gives the names gdc_rst0 and gdc_rst1. The
   attribute offsets must follow gdc_chn_attr: attr_frc_off 72 is src_rate, after 36 bytes of
   leading fields and the 36 of reserved1. Hooks set to NULL are ones the GDC does not provide. */
static const engine_desc s_gdc_desc = {
    .name = "gdc",
    .tag = "GDC",
    .mod_id = GDC_MOD_ID,
    .engine_id = 2,
    .drv_name = "gdc-dev",
    .compatible = "zenvra, gdc-dev",
    .node_prefix = "ivps_gdc",
    .node_num = 32,
    .core_wq_first = 32,
    .version = "[Zenvra version]: zv_gdc V3.0.2_20250326120000 Mar 26 2025 12:00:00",
    .reset_fmt = "gdc_rst%d",
    .reset_num = 2,
    .reset_assert_mask = 0,
    .clk_fmt = "gdc_clk", /* the core clock; the row names clocks by one format */
    .clk_num = 1,
    .core_clk = 0,
    .limiter_id = 16,
    .reg_name = "gdc_core",
    .reg_size = GDC_CORE_SIZE,
    .bus_phys = GDC_MMCORE_PHYS,
    .bus_size = GDC_MMCORE_SIZE,
    .irq_index = 0,
    .irq_flags = 0x2000,
    .irq_name = "gdc",
    .cmd_name = "GDC_CMD",
    .cmd_size = GDC_CMD_CAPACITY * 8,
    .cmd_entries = GDC_CMD_CAPACITY,
    .mode3_name = "GDC_CMODE3",
    .mode3_size = 512,
    .mode3_cpu_name = "GDC_CMODE3_CPU",
    .mode3_cpu_size = 16,
    .fbc_id = 3,
    .attr_size = GDC_ATTR_SIZE,
    .attr_out_off = GDC_ATTR_OUT_OFF,
    .attr_frc_off = 72,
    .attr_ufrc_off = GDC_ATTR_UFRC_OFF,
    .attr_aspect_off = GDC_ATTR_ASPECT_OFF,
    .aspect_max_w = GDC_MAX_W,
    .aspect_stretch_only = 1,
    .hw_init = gdc_hw_init,
    .irq = gdc_irq,
    .frame_check = gdc_para_validity_check,
    .filter_check = zvgdc_filter_attr_check,
    .attr_check = NULL,
    .user_frame_check = NULL,
    .oldest_first = 0,
    .fault_bits = GDC_INT_FAULT,
    .status_reg = GDC_GLB_CTRL,
    .filter_extra = gdc_filter_extra,
    .start = gdc_job_start,
    .outputs = gdc_outputs,
    .outputs_release = gdc_outputs_release,
    .hw_reset = gdc_hw_reset,
    .freq_target = gdc_freq_target,
    .get_cur_freq = gdc_get_cur_freq,
    .coef_changed = NULL,
    .cdma = 0,
    .ioctl = s_gdc_cmds,
    .ioctl_num = sizeof(s_gdc_cmds) / sizeof(s_gdc_cmds[0]),
};

/* The core's table of engine operations, indexed by engine; a slot that is not NULL is already
   served. */
extern const zv_ivps_dev_ops *p_ivps_dev_ops[IVPS_ENGINE_NUM];

/* "core_cmd_clk": the command port's clock, on before the core clock and off after it. */
static s32 gdc_cmd_clk_on(ZV_OSAL_PLATFORM_DEVICE_T *pdev) {
    /* A devm handle is released together with the device, so no path here has to give it back. */
    ZV_OSAL_CLK_T *c = ZV_OSAL_DEV_devm_clk_get(pdev, "core_cmd_clk");
    if (IS_ERR(c)) {
        s32 rc = (s32)PTR_ERR(c);
        GDC_E("%s fail to get core_cmd_clk ret:[%d]\n", __func__, rc);
        return rc;
    }
    s32 rc = ZV_OSAL_DEV_clk_prepare_enable(c);
    if (rc) {
        GDC_E("%s fail to enable gdc clock [%d]\n", __func__, rc);
        return rc;
    }
    /* Stored only once the clock is running, so gdc_cmd_clk_off never disables a clock that was
       not enabled. */
    g_gdcpriv.cmd_clk = c;
    return 0;
}

static void gdc_cmd_clk_off(void) {
    if (g_gdcpriv.cmd_clk) ZV_OSAL_DEV_clk_disable_unprepare(g_gdcpriv.cmd_clk);
    /* Forgetting the handle makes a second call harmless, which keeps the enable and disable
       counts balanced. */
    g_gdcpriv.cmd_clk = NULL;
}

static int gdc_probe(ZV_OSAL_PLATFORM_DEVICE_T *pdev) {
    /* Tested before any state is touched, so an engine that is already served is left alone. */
    if (p_ivps_dev_ops[2]) {
        GDC_W("engine 2 is served by the core's test tables: gdc not probed\n");
        return -16;
    }
    memset(&g_gdcpriv, 0, sizeof(g_gdcpriv));
    /* The restart work and the timer exist before eng_probe registers the engine, because the
       interrupt and the first job use them. */
    if (ZV_OSAL_SYNC_init_work(&g_gdcpriv.restart, zv_gdc_reset_work)) return -24;
    g_gdcpriv.restart_ready = 1;
    g_gdcpriv.line_cnt_timer = ZV_OSAL_TMR_alloc_timers(gdc_line_cnt_check_timer, (unsigned long)&g_gdcdev);
    if (!g_gdcpriv.line_cnt_timer || ZV_OSAL_TMR_init_timers(g_gdcpriv.line_cnt_timer)) {
        ZV_OSAL_TMR_destory_timer(g_gdcpriv.line_cnt_timer);
        g_gdcpriv.line_cnt_timer = NULL;
        ZV_OSAL_SYNC_destroy_work(&g_gdcpriv.restart);
        return -24;
    }
    g_gdcdev.priv = &g_gdcpriv;
    s32 rc = gdc_cmd_clk_on(pdev);
    if (!rc) {
        rc = eng_probe(&g_gdcdev, &s_gdc_desc, pdev, &g_gdcdev_ops, &g_gdcproc_ops, &gdc_fops);
        /* If the proc files cannot be made, the engine is removed again, and the clock goes off
           after it as in gdc_remove. */
        if (!rc && zv_gdc_proc_init()) {
            eng_remove(&g_gdcdev);
            rc = ENG_ERR_NULL;
        }
        if (rc) gdc_cmd_clk_off();
    }
    /* Reached when the clock, the engine or the proc files fail; undoes the timer and the work,
       which were made first. */
    if (rc) {
        ZV_OSAL_TMR_destory_timer(g_gdcpriv.line_cnt_timer);
        g_gdcpriv.line_cnt_timer = NULL;
        ZV_OSAL_SYNC_destroy_work(&g_gdcpriv.restart);
    }
    return rc;
}

static int gdc_remove(ZV_OSAL_PLATFORM_DEVICE_T *pdev) {
    (void)pdev;
    zv_gdc_proc_deinit();
    /* The timer is stopped before the work is cancelled, since it is the timer that schedules the
       work. */
    ZV_OSAL_TMR_del_timer(g_gdcpriv.line_cnt_timer);
    if (g_gdcpriv.restart_ready) ZV_OSAL_SYNC_cancel_work_sync(&g_gdcpriv.restart);
    /* To the skeleton wq->work is an untyped pointer, so the GDC parts are freed here, while the
       records can still be reached. Clearing the pointer prevents a second free. */
    for (u32 i = 0; i < ENG_WQ_NUM; i++) {
        engine_wq *wq = g_gdcdev.wq[i];
        if (wq && wq->work) {
            gdc_wq_free((gdc_wq *)wq->work);
            wq->work = NULL;
        }
    }
    s32 rc = eng_remove(&g_gdcdev);
    gdc_cmd_clk_off();
    ZV_OSAL_TMR_destory_timer(g_gdcpriv.line_cnt_timer);
    g_gdcpriv.line_cnt_timer = NULL;
    if (g_gdcpriv.restart_ready) ZV_OSAL_SYNC_destroy_work(&g_gdcpriv.restart);
    g_gdcpriv.restart_ready = 0;
    return rc;
}

/* The string must match the device tree node and is the same as .compatible in s_gdc_desc; the
   empty entry ends the list. */
static const ZV_OSAL_OF_DEVICE_ID_T gdc_of_match[] = {{"zenvra, gdc-dev", NULL}, {"", NULL}};

static ZV_OSAL_PLATFORM_DRIVER_T gdc_driver = {
    .probe = gdc_probe,
    .remove = gdc_remove,
    .name = "gdc-dev",
    .of_match_table = gdc_of_match,
};

/* Loading the module only registers the driver; the engine itself is set up when the platform
   finds a matching device and calls gdc_probe. */
static int gdc_module_init(void) { return ZV_OSAL_DEV_platform_driver_register(&gdc_driver); }
static void gdc_module_exit(void) { ZV_OSAL_DEV_platform_driver_unregister(&gdc_driver); }

module_init(gdc_module_init);
module_exit(gdc_module_exit);
/* Asks modprobe to load these modules first. It is a soft dependency, so a direct insmod does not
   enforce the order. */
MODULE_SOFTDEP("pre: zv_sys zv_cmm zv_pool zv_base zv_ivps");
MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("zv_gdc image engine driver");
