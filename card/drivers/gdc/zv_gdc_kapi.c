/* zv_gdc: entry points for other kernel modules: groups 1..255 of the driver's work queues,
 * their configuration, frames with or without stabilisation data, a completion callback and one
 * synchronous dewarp. Every call refuses a group outside 1..255 (-4) or not allocated (-11). */
#include "zv_gdc_drv.h"
#include "zv_gdc_kapi.h"

u32 g_gdc_dewarp_timeout_ms = 10000;

/* Slot i belongs to group i, and a null fn means nobody is registered. Register, unregister and
   gdc_callback_handover handle fn and data under g_gdcdev.lock, so the handover can't pair a new
   function with the previous data. */
static struct {
    ZV_GDC_CALLBACK_T fn;
    void *data;
} g_gdc_cb[ENG_WQ_NUM];

/* The group's work queue, or null with the code in *rc. */
static engine_wq *grp_wq(u32 grp, s32 *rc) {
    /* The range test has to come before the tables are indexed. A signed group is cast by its
       caller, so -1 arrives as 4294967295 and fails the upper bound. */
    if (grp < 1 || grp > 255) {
        GDC_IVPS_E("Invalid GDC Chn: %d\n", (s32)grp);
        *rc = -4;
        return NULL;
    }
    engine_wq *wq = g_gdcdev.probed ? g_gdcdev.wq[grp] : NULL;
    u32 sts = g_gdcdev.wq_sts[grp];
    if (!wq || sts == ENG_WQ_FREE || sts == ENG_WQ_GONE) {
        GDC_E("WQ[%d]has not been created!\n", grp);
        *rc = -11;
        return NULL;
    }
    *rc = 0;
    return wq;
}

/* Hands out the lowest free group and returns its number, or a negative code: with groups 1 and 2
   taken it returns 3. dev->mutex is held from the scan through the creation, so two callers can't
   settle on the same free slot. */
s32 ZV_GDC_GrpAlloc(void) {
    engine_dev *dev = &g_gdcdev;
    if (!dev->probed) return -11;
    ZV_OSAL_SYNC_mutex_lock(&dev->mutex);
    for (u32 i = 1; i <= 255; i++) {
        if (dev->wq_sts[i] != ENG_WQ_FREE) continue;
        s32 rc = eng_wq_create(dev, i);
        if (rc < 0) {
            GDC_IVPS_E("error result:0x%x\n", (u32)rc);
            ZV_OSAL_SYNC_mutex_unlock(&dev->mutex);
            return rc;
        }
        engine_wq *wq = dev->wq[i];
        if (!wq) {
            GDC_E("WQ[%d]has not been created!\n", i);
            ZV_OSAL_SYNC_mutex_unlock(&dev->mutex);
            return -11;
        }
        ivps_link_cfg l;
        memset(&l, 0, sizeof(l));
        l.grp_idx = (u8)i;
        l.src.engine = 2;
        l.src.wq = (u8)i;
        /* Type 1 is what gdc_callback_handover tests for before it calls a registered function;
           ZV_GDC_Dewarp sets it to 0, and ZV_GDC_GrpAttrSet sets it to 1 again. */
        l.type = 1;
        eng_link_set(dev, i, &l);
        ZV_OSAL_SYNC_mutex_lock(&dev->wq_mutex[i]);
        *(u32 *)(void *)(wq->attr + 4) = 0xFFFFFFFFu;
        ((gdc_chn_attr *)(void *)wq->attr)->region_num = 1;
        gdc_wq *gw = gdc_wq_of(wq);
        if (gw) gw->idx = i;
        ZV_OSAL_SYNC_mutex_unlock(&dev->wq_mutex[i]);
        ZV_OSAL_SYNC_mutex_unlock(&dev->mutex);
        if (!gw) {
            GDC_E("WQ[%d]fifo prepare, err=0x%x\n", i, 24);
            eng_wq_destroy(dev, i);
            return -24;
        }
        return (s32)i;
    }
    ZV_OSAL_SYNC_mutex_unlock(&dev->mutex);
    GDC_E("[GDC]all the WQs is in busy!\n");
    return -17;
}

s32 ZV_GDC_GrpRelease(s32 grp) {
    s32 rc = 0;
    engine_wq *wq = grp_wq((u32)grp, &rc);
    if (!wq) return rc;
    ZV_OSAL_SYNC_mutex_lock(&g_gdcdev.mutex);
    /* The pointer is fetched before the destroy because gdc_wq_detach still needs it afterwards.
       When the destroy fails, the callback and the private state stay attached. */
    gdc_wq *gw = (gdc_wq *)wq->work;
    rc = eng_wq_destroy(&g_gdcdev, (u32)grp);
    if (!rc) {
        g_gdc_cb[grp].fn = NULL;
        g_gdc_cb[grp].data = NULL;
        gdc_wq_detach(&g_gdcdev, (u32)grp, gw);
    }
    ZV_OSAL_SYNC_mutex_unlock(&g_gdcdev.mutex);
    return rc;
}

s32 ZV_GDC_GrpAttrSet(u32 grp, const ZV_IVPS_GDC_CFG_T *cfg, const ZV_GDC_OUT_DESC_T *out) {
    s32 rc = 0;
    engine_wq *wq = grp_wq(grp, &rc);
    if (!wq) return rc;
    if (!cfg || !out) {
        GDC_IVPS_E("null pointer\n");
        return -11;
    }
    ZV_IVPS_FILTER_T f;
    memset(&f, 0, sizeof(f));
    f.bEngage = 1;
    f.eEngine = 2;
    f.u.tGdcCfg = *cfg;
    /* One copy fills the output fields from nDstPicWidth on, which works only while
       ZV_GDC_OUT_DESC_T has the same order, types and size as that stretch of ZV_IVPS_FILTER_T. */
    memcpy(&f.nDstPicWidth, out, sizeof(*out));
    g_gdcdev.link[grp].type = 1;
    if (gdc_cfg_rotation_check(cfg)) return GDC_ERR_PARAM;
    return eng_wq_attr_set(&g_gdcdev, grp, &f);
}

static s32 send(u32 grp, const ZV_VIDEO_FRAME_T *frame, u8 eis_flag, const u64 *eis) {
    s32 rc = 0;
    engine_wq *wq = grp_wq(grp, &rc);
    if (!wq) return rc;
    if (!frame) {
        GDC_IVPS_E("null pointer\n");
        return -11;
    }
    ivps_frame f;
    memset(&f, 0, sizeof(f));
    framestruct_global2ivps(frame, &f);
    f.eis_flag = eis_flag;
    /* The EIS data is filed under the block id, and eis_update looks it up by the frame's block id
       when the mesh is built. It must be in place before the frame is queued, since the job may
       start right away. */
    if (eis_flag && eis) zv_ivps_eis_info_set(frame->u32BlkId[0], eis);
    rc = eng_wq_sendframe(&g_gdcdev, grp, &f);
    if (rc) GDC_E("WQ[%d]send frame[%px] error\n", grp, (const void *)frame);
    return rc;
}

s32 ZV_GDC_SendFrame(u32 grp, const ZV_VIDEO_FRAME_T *frame, void *unused) {
    (void)unused;
    return send(grp, frame, 0, NULL);
}

s32 ZV_GDC_SendFrameEis(u32 grp, const ZV_VIDEO_FRAME_T *frame, u8 eis_flag, const u64 *eis) {
    return send(grp, frame, eis_flag, eis);
}

s32 ZV_GDC_SetGrpCrop(u32 grp, const ZV_IVPS_CROP_INFO_T *crop) {
    s32 rc = 0;
    engine_wq *wq = grp_wq(grp, &rc);
    if (!wq) return rc;
    if (!crop) {
        GDC_IVPS_E("null pointer\n");
        return -11;
    }
    rc = zv_ivps_grp_crop_info_check(crop);
    if (rc) {
        GDC_E("WQ[%d] crop check error\n", grp);
        return rc;
    }
    ivps_grp_attr_ext a;
    memset(&a, 0, sizeof(a));
    a.grp = (s32)grp;
    a.chn = -1;
    a.type = IVPS_ATTR_GRP_CROP;
    a.crop = *crop;
    rc = eng_wq_attr_set_ext(&g_gdcdev, grp, &a);
    if (rc) GDC_E("WQ[%d] set crop[%px] error\n", grp, (const void *)crop);
    return rc;
}

/* hw_chn is only checked for 0..4 and not stored: a group has a single slot, so a second
   registration replaces the first whatever channel it names. data must be non-null too, so a
   caller without context still has to pass some pointer. */
s32 ZV_GDC_CallbackRegister(u32 grp, u32 hw_chn, ZV_GDC_CALLBACK_T fn, void *data) {
    s32 rc = 0;
    if (!grp_wq(grp, &rc)) return rc;
    if (hw_chn > 4) {
        GDC_IVPS_E("Invalid GDC HwChnId: %d\n", hw_chn);
        return -4;
    }
    if (!fn || !data) {
        GDC_E("WQ[%d]CHN[%d]CallbackFunc[%px] or ptData[%px] is NULL!\n", grp, hw_chn, (void *)(uintptr_t)fn, data);
        return -11;
    }
    unsigned long flags = 0;
    ZV_OSAL_SYNC_spin_lock_irqsave(&g_gdcdev.lock, &flags);
    g_gdc_cb[grp].fn = fn;
    g_gdc_cb[grp].data = data;
    ZV_OSAL_SYNC_spin_unlock_irqrestore(&g_gdcdev.lock, &flags);
    return 0;
}

s32 ZV_GDC_CallbackUnRegister(u32 grp, u32 hw_chn) {
    s32 rc = 0;
    if (!grp_wq(grp, &rc)) return rc;
    if (hw_chn > 4) {
        GDC_IVPS_E("Invalid GDC HwChnId: %d\n", hw_chn);
        return -4;
    }
    unsigned long flags = 0;
    ZV_OSAL_SYNC_spin_lock_irqsave(&g_gdcdev.lock, &flags);
    g_gdc_cb[grp].fn = NULL;
    g_gdc_cb[grp].data = NULL;
    ZV_OSAL_SYNC_spin_unlock_irqrestore(&g_gdcdev.lock, &flags);
    return 0;
}

void gdc_callback_handover(engine_wq *wq) {
    u32 i = (u32)wq->wq_idx;
    if (i < 1 || i > 255 || g_gdcdev.link[i].type != 1) return;
    unsigned long flags = 0;
    ZV_OSAL_SYNC_spin_lock_irqsave(&g_gdcdev.lock, &flags);
    /* The pair is copied under the lock and called after its release, because the function may
       itself register or unregister, and that takes the same spin lock. */
    ZV_GDC_CALLBACK_T fn = g_gdc_cb[i].fn;
    void *data = g_gdc_cb[i].data;
    ZV_OSAL_SYNC_spin_unlock_irqrestore(&g_gdcdev.lock, &flags);
    if (fn) fn(wq->cur_out[0].blk.blk_id, data);
}

static const s32 k_dewarp_fmts[] = {3, 4, 10, 42, 52};

static s32 fmt_ok(s32 f) {
    for (u32 i = 0; i < sizeof(k_dewarp_fmts) / sizeof(k_dewarp_fmts[0]); i++)
        if (k_dewarp_fmts[i] == f) return 1;
    return 0;
}

typedef struct {
    engine_wq *wq;
} out_wait;

/* Wait condition only: it looks at the length without taking g_gdcdev.lock and removes nothing.
   The record is taken out afterwards under the lock, where an empty queue still ends in -34. */
static int out_ready(const void *p) {
    const out_wait *w = (const out_wait *)p;
    return eng_fifo_len(&w->wq->out_fifo) != 0;
}

/* A dewarp that ran out of time: its frame leaves the queue, or the engine is reset under it. */
static void dewarp_cancel(engine_wq *wq, u32 grp) {
    unsigned long flags = 0;
    ZV_OSAL_SYNC_spin_lock_irqsave(&g_gdcdev.lock, &flags);
    ivps_frame f;
    while (eng_fifo_get(&wq->in_fifo, &f)) eng_job_input_drop(wq, &f);
    /* Decided under the lock and kept in on_hw, because the cancel of the delayed work further
       down may sleep and so has to wait until the spin lock is released. */
    s32 on_hw = g_gdcdev.started && g_gdcdev.cur_wq == grp && g_gdcpriv.hw.core;
    if (on_hw) {
        gdcdev_reset(&g_gdcpriv.hw); /* the job under way ends without writing more */
        g_gdcpriv.hw.tile_idx = g_gdcpriv.hw.tile_num = 0;
    }
    /* A result that arrived between the time-out and this lock is thrown away, or the next dewarp
       could take it for its own. */
    wq->out_fifo.in = wq->out_fifo.out = 0;
    ZV_OSAL_SYNC_spin_unlock_irqrestore(&g_gdcdev.lock, &flags);
    if (on_hw) {
        /* no interrupt ends that job now: the engine's watchdog takes it off at once (its own
         * timer may have expired while the job was being started, and then never fires again) */
        ZV_OSAL_SYNC_cancel_delayed_work_sync(&g_gdcdev.reset_work);
        ZV_OSAL_SYNC_schedule_delayed_work(&g_gdcdev.reset_work, 0);
    }
}

static s32 ZV_GDC_Dewarp_admitted(u32 grp, const ZV_VIDEO_FRAME_T *src, ZV_VIDEO_FRAME_T *dst, const ZV_IVPS_GDC_CFG_T *cfg);

/* The ranges its checks admit are held for the job it queues (the admission's rule). */
s32 ZV_GDC_Dewarp(u32 grp, const ZV_VIDEO_FRAME_T *src, ZV_VIDEO_FRAME_T *dst, const ZV_IVPS_GDC_CFG_T *cfg) {
    /* The split into two functions gives the many early returns of the inner one a single way out
       through the close, which has to run while h is still in scope. */
    eng_holds h;
    eng_admission_open(&h);
    s32 rc = ZV_GDC_Dewarp_admitted(grp, src, dst, cfg);
    eng_admission_close(&g_gdcdev);
    return rc;
}

static s32 ZV_GDC_Dewarp_admitted(u32 grp, const ZV_VIDEO_FRAME_T *src, ZV_VIDEO_FRAME_T *dst, const ZV_IVPS_GDC_CFG_T *cfg) {
    GDC_D("chn[%d] start\n", grp);
    s32 rc = 0;
    engine_wq *wq = grp_wq(grp, &rc);
    if (!wq) return rc;
    if (!src || !dst || !cfg) {
        GDC_IVPS_E("null pointer\n");
        return -11;
    }
    s32 sf = src->enImgFormat, df = dst->enImgFormat;
    s32 bad = 0;
    /* Besides equal formats only the pair 3 and 4 converts, in both directions: 3 to 4 passes, 3
       to 10 is refused. */
    if (!fmt_ok(sf)) GDC_E("err src format:%d not support!\n", sf), bad = 1;
    else if (!fmt_ok(df)) GDC_E("err dst format:%d not support!\n", df), bad = 1;
    else if (sf != df && !((sf == 3 && df == 4) || (sf == 4 && df == 3)))
        GDC_E("format check fail! input_inter:%d output_inter:%d\n", frameformat_global2ivps((u32)sf),
              frameformat_global2ivps((u32)df)), bad = 1;
    if (bad) {
        GDC_E("format check fail! srcFormat:%d, dstFormat:%d\n", sf, df);
        return GDC_ERR_PARAM;
    }
    if (gdc_cfg_rotation_check(cfg)) return GDC_ERR_PARAM;

    ZV_OSAL_SYNC_mutex_lock(&g_gdcdev.wq_mutex[grp]);
    gdc_wq *gw = gdc_wq_of(wq);
    if (!gw) {
        ZV_OSAL_SYNC_mutex_unlock(&g_gdcdev.wq_mutex[grp]);
        return -11;
    }
    unsigned long flags = 0;
    ZV_OSAL_SYNC_spin_lock_irqsave(&g_gdcdev.lock, &flags);
    /* out_ready tests only for a non-empty queue, so an old record left here would end the wait at
       once and be returned as the result of this job. */
    if (eng_fifo_len(&wq->out_fifo)) {
        GDC_W("nGrpIdx[%d] has data in ouput fifo,\n", grp);
        wq->out_fifo.in = wq->out_fifo.out = 0;
    }
    ZV_OSAL_SYNC_spin_unlock_irqrestore(&g_gdcdev.lock, &flags);

    gdc_chn_attr *a = (gdc_chn_attr *)(void *)wq->attr;
    eng_out_desc *o = eng_attr_out(wq, 0);
    a->chn = grp;
    a->src_rate = a->dst_rate = 0xFFFF;
    a->pool_id = 0xFFFFFFFFu;
    o->stride = dst->u32PicStride[0];
    o->stride_c = dst->u32PicStride[0];
    o->width = (u16)dst->u32Width;
    o->height = (u16)dst->u32Height;
    o->format = frameformat_global2ivps((u32)df);
    /* With buf_usr set, output_frame_prepare goes to gdc_output_frame_user and uses the caller's
       addresses instead of asking the pool for a block. */
    a->buf_usr = 1;
    gw->out_addr = dst->u64PhyAddr[0];
    /* Without a chroma address the chroma plane starts right after the last luma row, with no
       rounding of the height: stride 1920 and height 1080 give an offset of 2073600. The fallback
       in gdc_output_frame_user rounds the height up to 16 rows, so the two differ. */
    gw->out_addr_c = dst->u64PhyAddr[1] ? dst->u64PhyAddr[1] : dst->u64PhyAddr[0] + (u64)o->stride * o->height;
    s32 cm = dst->stCompressInfo.enCompressMode;
    if (cm == 0) {
        o->fbc_en = 0;
        o->compress_level = 0;
    } else if (cm == 2) {
        o->fbc_en = 1;
        o->compress_level = dst->stCompressInfo.u32CompressLevel;
    } else {
        GDC_E("WQ[%d]CompressMode:%d\n", grp, cm);
        ZV_OSAL_SYNC_mutex_unlock(&g_gdcdev.wq_mutex[grp]);
        return GDC_ERR_PARAM;
    }
    gw->rotation = (u8)cfg->eRotation;
    gw->flip = (u8)cfg->bFlip;
    gw->mirror = (u8)cfg->bMirror;
    /* A crop that is empty or whose right or bottom edge passes the picture is dropped without an
       error. In a source 1920 wide, x 100 with width 1800 ends at 1900 and is kept, while x 200
       ends at 2000 and is dropped. */
    if (src->s16CropWidth >= 1 && src->s16CropHeight >= 1 &&
        (u32)(src->s16CropX + src->s16CropWidth) <= src->u32Width &&
        (u32)(src->s16CropY + src->s16CropHeight) <= src->u32Height) {
        o->crop_type = GDC_CROP_CHN_ABS;
        o->crop[0] = (u16)src->s16CropX, o->crop[1] = (u16)src->s16CropY;
        o->crop[2] = (u16)src->s16CropWidth, o->crop[3] = (u16)src->s16CropHeight;
    } else {
        o->crop_type = 0;
    }
    a->cfg = *cfg;
    a->region_num = 1;
    GDC_D("beDewarpType:%d\n", cfg->eDewarpType);
    /* The mesh code reads the attr inside gdc_wq, not wq->attr, so the sync runs before
       gdcdev_mesh_customized and again once dewarp_type is final. */
    gdc_attr_sync(wq, gw);
    if (cfg->eDewarpType == ZV_IVPS_DEWARP_MAP_USER) {
        if (gdcdev_mesh_customized(cfg, gw)) {
            GDC_E("WQ[%d]mesh customized error! \n", grp);
            rc = GDC_ERR_PARAM;
        }
    } else if (cfg->eDewarpType == ZV_IVPS_DEWARP_PERSPECTIVE) {
        gdc_cfg_matrix(cfg, a->ipt_matrix);
        if (!a->ipt_matrix[8]) {
            GDC_E("WQ[%d]nMatrix[8] is 0!\n", grp);
            rc = GDC_ERR_PARAM;
        }
    } else {
        GDC_E("WQ[%d]eDewarpType:%d is not support!\n", grp, cfg->eDewarpType);
        rc = GDC_ERR_PARAM;
    }
    if (!rc) {
        a->dewarp_type = (u8)cfg->eDewarpType;
        /* The new generation makes zvgdc_meshtile_update rebuild the mesh even when the input size
           is the same as last time. */
        gw->attr_gen++;
        gdc_attr_sync(wq, gw);
        /* Link type 0 keeps gdc_callback_handover quiet: the result of this job is fetched below,
           not announced. */
        g_gdcdev.link[grp].type = 0;
    }
    ZV_OSAL_SYNC_mutex_unlock(&g_gdcdev.wq_mutex[grp]);
    if (rc) return rc;

    ivps_frame f;
    memset(&f, 0, sizeof(f));
    framestruct_global2ivps(src, &f);
    rc = eng_wq_sendframe(&g_gdcdev, grp, &f);
    if (rc) {
        GDC_IVPS_E("error result:0x%x\n", (u32)rc);
        return rc;
    }
    out_wait w = {wq};
    long left = ZV_OSAL_SYNC_wait_interruptible_timeout(&g_gdcdev.wait, out_ready, &w,
                                                        ZV_OSAL_TM_msecs_to_jiffies(g_gdc_dewarp_timeout_ms));
    /* Zero means the time ran out and becomes -110; a negative value is an interrupted wait and
       goes back as it is. Both cancel first, because the caller may reuse its output buffer as
       soon as this returns. */
    if (left <= 0) {
        rc = left == 0 ? -110 : (s32)left;
        dewarp_cancel(wq, grp);
        GDC_E("WQ[%d]wait event interrupt fail! ret:%d\n", grp, rc);
        return rc;
    }
    ivps_frame out;
    ZV_OSAL_SYNC_spin_lock_irqsave(&g_gdcdev.lock, &flags);
    s32 got = eng_fifo_get(&wq->out_fifo, &out);
    ZV_OSAL_SYNC_spin_unlock_irqrestore(&g_gdcdev.lock, &flags);
    if (!got) {
        GDC_IVPS_E("error result:0x%x\n", 34u);
        return -34;
    }
    if (eng_rec_failed(&out)) {
        GDC_IVPS_E("error result:0x%x\n", (u32)-ENG_ERR_RUN);
        return ENG_ERR_RUN;
    }
    dst->u32Width = out.w;
    dst->u32Height = out.h;
    dst->u64PTS = out.pts;
    dst->u64SeqNum = out.seq_num;
    GDC_D("WQ[%d] success\n", grp);
    return 0;
}
