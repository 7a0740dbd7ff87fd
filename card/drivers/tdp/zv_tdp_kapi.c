/* zv_tdp: the group filter's attribute, user address checks, the kernel send and read, and the
 * entry points other kernel modules call (blending, layer copy, copy with conversion). */
#include "zv_tdp_drv.h"

#define TDP_ERR_NULL (-11)
#define TDP_ERR_BUSY (-17)
#define TDP_ERR_NO_WQ (-23)
#define TDP_ERR_TIMEOUT (-110)
#define TDP_FMT_BITMAP 31u
#define TDP_KAPI_WQ_FIRST 8u

/* In milliseconds, converted on each wait in kapi_run, so a changed value applies from the next
   call on. */
u32 g_tdp_kapi_wait_ms = 10000;

/* The blending background of each work queue, kept between calls of the same frame size. */
typedef struct {
    /* phys == 0 means that no buffer is held, and size is then 0 as well, which no valid
       background size equals. */
    u64 phys;
    void *virt;
    u64 size;
} tdp_bitmap;
static tdp_bitmap s_bitmap[ENG_WQ_NUM];

/* Clearing the fields after the free lets this be called again on an empty entry, as
   tdp_bitmaps_release does for queues that never had a background. */
static void tdp_bitmap_free(tdp_bitmap *bm) {
    if (bm->phys) ZV_OSAL_MemFree(bm->phys, bm->virt);
    bm->phys = 0;
    bm->virt = NULL;
    bm->size = 0;
}

/* A background outlives the call that made it. It goes when its queue asks for another size, when
   the queue is destroyed, or here for all queues at once. */
void tdp_bitmaps_release(void) {
    for (u32 i = 0; i < ENG_WQ_NUM; i++) tdp_bitmap_free(&s_bitmap[i]);
}

s32 tdp_user_addr_check(u64 phys, u64 size) { return eng_phys_range_check(&g_tdpinfo, phys, size); }

/* Translates the group filter into the queue's attribute for a job with one output from the pool.
   The index is tested before the lock because it selects the mutex, and the queue record is read
   after it so that it is looked up under the lock. */
s32 tdp_filter_attr_set(engine_dev *dev, u32 i, const ZV_IVPS_FILTER_T *f) {
    if (i >= ENG_WQ_NUM || !f) return TDP_ERR_PARAM;
    ZV_OSAL_SYNC_mutex_lock(&dev->wq_mutex[i]);
    engine_wq *wq = dev->wq[i];
    s32 rc = 0;
    if (!wq) {
        TDP_E("chn[%d] is NULL!\n", i);
        rc = TDP_ERR_NO_WQ;
        goto out;
    }
    /* This check comes before the first write, so a filter it refuses leaves the attribute as it
       was. */
    if (zvtdp_filter_attr_check(f)) {
        TDP_E("[TDP]chn[%d]filter attr validity check fail!\n", i);
        rc = TDP_ERR_PARAM;
        goto out;
    }
    tdp_chn_attr *a = (tdp_chn_attr *)wq->attr;
    tdp_prop *p = &a->prop[0];
    a->wq_idx = (u16)i;
    /* nFRC packs two 16-bit numbers: 0x001E000F splits into 30 for frc_hi and 15 for frc_lo. */
    a->frc_hi = (u16)(f->nFRC >> 16);
    a->frc_lo = (u16)f->nFRC;
    /* With mem_spec and fb_out_num both 0, piston_start prepares one output and prepare_output
       takes its memory from the pool. */
    a->mem_spec = 0;
    a->fb_out_num = 0;
    a->inplace_mode = f->bInplace ? 1 : 0;
    p->format = frameformat_global2ivps((u32)f->eDstPicFormat);
    p->pic_width = (u16)f->nDstPicWidth;
    p->pic_height = (u16)f->nDstPicHeight;
    p->stride = f->nDstPicStride;
    p->stride_c = (p->format & 0x8000u) ? f->nDstPicStride : 0;
    p->rotate_angle = (u8)f->u.tTdpCfg.eRotation;
    p->mirror_en = (u8)f->u.tTdpCfg.bMirror;
    p->flip_en = (u8)f->u.tTdpCfg.bFlip;
    /* fbc_level 0 together with fbc_en is how the job code recognises the lossless form:
       prepare_output then adds header space instead of computing tiles from the level. */
    if (f->tCompressInfo.enCompressMode == 0) {
        p->fbc_en = 0;
        p->fbc_level = 0;
    } else if (f->tCompressInfo.enCompressMode == 2) {
        p->fbc_en = 1;
        p->fbc_level = f->tCompressInfo.u32CompressLevel;
    } else if (f->tCompressInfo.enCompressMode == 1) {  /* lossless */
        p->fbc_en = 1;
        p->fbc_level = 0;
    } else {
        TDP_E("WQ[%d]CompressMode:%d\n", i, f->tCompressInfo.enCompressMode);
        rc = TDP_ERR_PARAM;
        goto out;
    }
    /* Type 1 gives way to a crop carried by the frame itself; job_crop uses this rectangle only
       when the frame has none. */
    p->crop_type = f->bCrop ? 1u : 0u;
    if (f->bCrop) {
        p->src_x = (u16)f->tCropRect.nX;
        p->src_y = (u16)f->tCropRect.nY;
        p->src_w = (u16)f->tCropRect.nW;
        p->src_h = (u16)f->tCropRect.nH;
    }
    a->aspect_mode = (u8)f->tAspectRatio.eMode;
    if (f->tAspectRatio.eMode == 1) {
        a->h_align = (u8)f->tAspectRatio.eAligns[0];
        a->v_align = (u8)f->tAspectRatio.eAligns[1];
    } else if (f->tAspectRatio.eMode == 2) {
        p->dst_x0 = (u16)f->tAspectRatio.tRect.nX;
        p->dst_y0 = (u16)f->tAspectRatio.tRect.nY;
        p->dst_w = (u16)f->tAspectRatio.tRect.nW;
        p->dst_h = (u16)f->tAspectRatio.tRect.nH;
    }
out:
    ZV_OSAL_SYNC_mutex_unlock(&dev->wq_mutex[i]);
    return rc;
}

/* ---- kernel send and read ---- */
static s32 zvtdp_chn_send_admitted(u32 i, const ZV_VIDEO_FRAME_T *g);

/* The ranges its checks admit are held for the job it queues (the admission's rule). */
s32 zvtdp_chn_send(u32 i, const ZV_VIDEO_FRAME_T *g) {
    /* The checks and the send sit in a separate function so that each of its early returns still
       comes back through the close below. */
    eng_holds h;
    eng_admission_open(&h);
    s32 rc = zvtdp_chn_send_admitted(i, g);
    eng_admission_close(&g_tdpinfo);
    return rc;
}

static s32 zvtdp_chn_send_admitted(u32 i, const ZV_VIDEO_FRAME_T *g) {
    /* The range is tested before the array is read, so a number that is too large ends in the same
       error as an empty slot. */
    engine_wq *wq = i < ENG_WQ_NUM ? g_tdpinfo.wq[i] : NULL;
    ivps_frame f;
    if (!wq) {
        TDP_E("chn[%d] is NULL!\n", i);
        return TDP_ERR_NO_WQ;
    }
    ZV_OSAL_LIB_memset(&f, 0, sizeof(f));
    framestruct_global2ivps(g, &f);
    /* a lossless frame's header lies before each plane's data: inside its header sizes only */
    if (f.fbc_en && f.compress_level == 0 && eng_fbc_input_check(&g_tdpinfo, i, &f)) return ENG_ERR_NOT_SUPPORT;
    /* Counted before the fifo and rate tests, so a frame dropped by either still uses up a
       sequence number, while a lossless frame refused above does not. */
    wq->in_cnt++;
    wq->stat.PrivSeqNum = wq->in_cnt;
    /* A full input fifo costs this frame: the engine is restarted and -35 is returned without
       queueing it. */
    if (eng_fifo_len(&wq->in_fifo) >= ENG_IN_FIFO) {
        TDP_W("chn[%d] input fifo overflow!\n", i);
        eng_restart(&g_tdpinfo);
        return -35;
    }
    if (!f.blk.addr_c) f.blk.addr_c = f.blk.addr + (u64)f.stride * f.h;
    /* The width is rounded up to a multiple of 8 when the row has room, compared in bits. At 8
       bits a pixel, width 1918 becomes 1920 with a stride of 1920, but stays 1918 with a stride of
       1918. */
    if (((tdp_chn_attr *)wq->attr)->overlay[0].format == TDP_FMT_BITMAP) {
        /* a bitmap layer is drawn in groups of 8 pixels, as far as the rows hold them */
        u32 w8 = (f.w + 7u) & ~7u;
        if ((u64)w8 * (u32)ivps_bits_per_pixel_luma(f.format) <= (u64)f.stride * 8u) f.w = (u16)w8;
        else TDP_D("chn[%d] width %d kept: %d pixels pass the stride %d\n", i, f.w, w8, f.stride);
    }
    f.chn_id = (u8)i;
    /* A frame skipped by the rate control returns 0, which is not an error, although nothing was
       queued and no output will follow. */
    if (!eng_frc_keep(wq->attr + g_tdpinfo.desc->attr_ufrc_off, wq->attr + g_tdpinfo.desc->attr_frc_off, wq->in_cnt))
        return 0;
    return eng_try_start(&g_tdpinfo, wq, &f);
}

/* Returns 1 when a record was taken, 0 when the fifo is empty, and a negative code on errors. */
s32 zvtdp_chn_read(u32 i) {
    engine_wq *wq = i < ENG_WQ_NUM ? g_tdpinfo.wq[i] : NULL;
    unsigned long flags = 0;
    ivps_frame rec;
    if (!wq) {
        TDP_E("wq[%d] is NULL!\n", i);
        return TDP_ERR_NO_WQ;
    }
    if (!eng_fifo_len(&wq->out_fifo)) {
        TDP_W("wq[%d]: output fifo is empty!\n", i);
        return 0;
    }
    ZV_OSAL_SYNC_spin_lock_irqsave(&g_tdpinfo.lock, &flags);
    /* The length test above runs without the lock, so another reader may empty the fifo in
       between. The result of the locked get decides, and a lost race returns -25. */
    s32 got = eng_fifo_get(&wq->out_fifo, &rec);
    ZV_OSAL_SYNC_spin_unlock_irqrestore(&g_tdpinfo.lock, &flags);
    if (!got) {
        TDP_E("wq[%d]: fifo read fail!\n", i);
        return -25;
    }
    /* A failed job also leaves a record. It has been taken out of the fifo by now, so the error is
       reported once and does not block the next output. */
    if (eng_rec_failed(&rec)) return ENG_ERR_RUN;
    /* the caller's own picture: the record holds no pool reference of the engine's */
    if (rec.blk.blk_id) zv_ivps_block_release(&rec.blk, &wq->stat.RefcntDec);
    TDP_D("wq[%d]:copied:%d pts:%llx seqnum:%lld\n", i, 1, (unsigned long long)rec.pts, (long long)rec.seq_num);
    return 1;
}

/* ---- entry points ---- */
typedef struct {
    /* Holds the number and not the record's pointer, so each evaluation of the wait condition
       looks the queue up again and notices when it is gone. */
    u32 wq;
} kapi_wait;

static int tdp_kfifo_output_is_not_empty(const void *param) {
    const kapi_wait *w = (const kapi_wait *)param;
    engine_wq *wq = g_tdpinfo.wq[w->wq];
    /* A missing queue counts as true to end the wait; kapi_run then tests for it and turns it into
       an error. */
    return !wq || wq->out_fifo.in != wq->out_fifo.out;
}

/* The work queue of a job call: 8..255 with a record, else -23 (the device nodes' 0..7 too). */
static engine_wq *kapi_wq(s32 i) {
    /* The cast keeps the comparison signed. Against the unsigned constant, -1 would become a huge
       number and pass this first test. */
    if (i < (s32)TDP_KAPI_WQ_FIRST || i >= ENG_WQ_NUM || !g_tdpinfo.wq[i]) {
        TDP_E("nWorkId[%d] is NULL!\n", i);
        return NULL;
    }
    return g_tdpinfo.wq[i];
}

/* Common steps before the attribute: leftovers of an earlier call go. */
static void kapi_fifos_reset(engine_wq *wq) {
    /* An old output record would satisfy the wait in kapi_run and be taken for the new job's
       result, so both fifos are emptied under the engine lock before a job is sent. */
    unsigned long flags = 0;
    ZV_OSAL_SYNC_spin_lock_irqsave(&g_tdpinfo.lock, &flags);
    if (eng_fifo_len(&wq->out_fifo)) {
        TDP_E("nWorkId[%d] has data in ouput fifo,\n", wq->wq_idx);
        wq->out_fifo.in = wq->out_fifo.out = 0;
    }
    /* Input records are taken out one at a time because each has to go through eng_job_input_drop;
       simply resetting the indexes would skip that. */
    if (eng_fifo_len(&wq->in_fifo)) {
        ivps_frame rec;
        TDP_E("nWorkId[%d] has data in input fifo,\n", wq->wq_idx);
        while (eng_fifo_get(&wq->in_fifo, &rec)) eng_job_input_drop(wq, &rec);
        wq->in_fifo.in = wq->in_fifo.out = 0;
    }
    ZV_OSAL_SYNC_spin_unlock_irqrestore(&g_tdpinfo.lock, &flags);
}

/* Sends the frame without its block ids (no pool reference on the caller's blocks), waits for the
 * job's output and drains it. A time-out cancels the job before it returns. */
static s32 kapi_run(s32 i, ZV_VIDEO_FRAME_T *frame) {
    u32 b0 = frame->u32BlkId[0], b1 = frame->u32BlkId[1];
    frame->u32BlkId[0] = frame->u32BlkId[1] = 0;
    s32 rc = zvtdp_chn_send((u32)i, frame);
    if (rc < 0) {
        TDP_IVPS_E("error result:0x%x\n", (u32)-rc);
        return rc;
    }
    frame->u32BlkId[0] = b0;
    frame->u32BlkId[1] = b1;
    /* w lives on this stack, which is enough because the condition is evaluated only while the
       wait below is running. */
    kapi_wait w = {(u32)i};
    long left = ZV_OSAL_SYNC_wait_interruptible_timeout(&g_tdpinfo.wait, tdp_kfifo_output_is_not_empty, &w,
                                                        ZV_OSAL_TM_msecs_to_jiffies(g_tdp_kapi_wait_ms));
    /* Time left is not proof of output: the wait also ends when the queue has disappeared, so the
       queue and its fifo are tested again. */
    if (left <= 0 || !g_tdpinfo.wq[i] || g_tdpinfo.wq[i]->out_fifo.in == g_tdpinfo.wq[i]->out_fifo.out) {
        /* An interrupted wait returns its own negative code. Running out of time, a vanished queue
           and an empty fifo all return -110. */
        rc = left < 0 ? (s32)left : TDP_ERR_TIMEOUT;
        TDP_E("CHN[%d]wait event interrupt fail! ret:%d\n", i, rc);
        dump_stack();
        /* The job is cancelled before the fifos are reset, so that records it had already put
           there are cleared as well and the next call starts empty. */
        eng_cores_cancel_wq(&g_tdpinfo, (u32)i);
        if (g_tdpinfo.wq[i]) kapi_fifos_reset(g_tdpinfo.wq[i]);
        return rc;
    }
    rc = zvtdp_chn_read((u32)i);
    if (rc < 0) {
        TDP_IVPS_E("error result:0x%x\n", (u32)-rc);
        return rc;
    }
    TDP_D("wq[%d] success\n", i);
    return 0;
}

s32 ZV_TDP_WorkCreate(void) {
    /* Takes the lowest free queue from 8 up; its number is the handle for the calls below, and a
       negative return is an error. If the loop ends without a break, i equals ENG_WQ_NUM, which
       the next test reads as "none free". */
    u32 i;
    for (i = TDP_KAPI_WQ_FIRST; i < ENG_WQ_NUM; i++)
        if (g_tdpinfo.wq_sts[i] == ENG_WQ_FREE) break;
    if (!g_tdpinfo.probed || i >= ENG_WQ_NUM) {
        TDP_E("all the channel is in busy!\n");
        return TDP_ERR_BUSY;
    }
    s32 rc = eng_wq_create(&g_tdpinfo, i);
    if (rc < 0) {
        TDP_IVPS_E("error result:0x%x\n", (u32)-rc);
        return rc;
    }
    /* The link entry is filled only after the queue exists, so a failed create leaves it
       untouched. */
    g_tdpinfo.link[i].src.engine = 1;
    g_tdpinfo.link[i].src.wq = (u8)i;
    g_tdpinfo.link[i].type = 0;
    TDP_E("create wq_id:%d\n", i);
    return (s32)i;
}

s32 ZV_TDP_WorkDestory(s32 i) {
    if (i < (s32)TDP_KAPI_WQ_FIRST || i >= ENG_WQ_NUM) {
        TDP_E("nWorkId[%d] is NULL!\n", i);
        return TDP_ERR_NO_WQ;
    }
    s32 rc = eng_wq_destroy(&g_tdpinfo, (u32)i);
    /* When the destroy fails, the queue keeps its background bitmap and its link entry; both are
       cleared only after it has succeeded. */
    if (rc < 0) {
        TDP_IVPS_E("error result:0x%x\n", (u32)-rc);
        return rc;
    }
    tdp_bitmap_free(&s_bitmap[i]);
    g_tdpinfo.link[i].type = 0;
    g_tdpinfo.link[i].chn_idx = 255;
    g_tdpinfo.link[i].src.engine = 255;
    g_tdpinfo.link[i].src.wq = 0;
    return 0;
}

/* Key words: bytes 0 and 2 exchanged, byte 3 dropped. */
static u32 key_swap(u32 v) { return ((v & 0xFFu) << 16) | (v & 0xFF00u) | ((v >> 16) & 0xFFu); }

/* Copies one caller layer into an overlay record. A disabled layer clears only en, so the other
   fields of that record keep old values and must not be read while en is 0. */
static s32 overlay_set(tdp_overlay *o, const ZV_OVERLAY_T *s) {
    if (!s->bEnable) {
        o->en = 0;
        return 0;
    }
    u16 fmt = frameformat_global2ivps((u32)s->eFormat);
    s32 bits = ivps_bits_per_pixel_luma(fmt);
    /* nStride counts pixels and the record wants bytes. At 32 bits a pixel 1920 becomes 7680, at 1
       bit it becomes 240. A format with no positive bit count is treated as 8 bits. */
    u32 stride = s->nStride * (u32)(bits > 0 ? bits : 8) / 8u;
    u64 size = (u64)stride * s->nHeight;
    /* The range is checked before the record is written, so a refused layer changes nothing in it. */
    if (tdp_user_addr_check(s->u64PhyAddr[0], size)) return TDP_ERR_PARAM;
    o->en = 1;
    o->width = s->nWidth;
    o->height = s->nHeight;
    o->format = fmt;
    o->stride = stride;
    o->addr = s->u64PhyAddr[0];
    o->addr_c = s->u64PhyAddr[1];
    o->alpha = s->nAlpha;
    o->dst_x0 = (u16)s->tOffset.nX;
    o->dst_y0 = (u16)s->tOffset.nY;
    o->colorkey_en = (u8)s->tColorKey.u16Enable;
    o->colorkey_inv = (u8)s->tColorKey.u16Inv;
    /* For example, 0x00112233 becomes 0x00332211. */
    o->colorkey_low = key_swap(s->tColorKey.u32KeyLow);
    o->colorkey_high = key_swap(s->tColorKey.u32KeyHigh);
    o->osd_color = s->tBitColor.nColor;
    o->osd_color_inv_en = (u8)s->tBitColor.bColorInvEn;
    o->osd_color_thr = s->tBitColor.nColorInvThr;
    o->osd_color_inv = s->tBitColor.nColorInv;
    TDP_D(" pic_width:%d format:%d stride:%d\n", o->width, o->format, o->stride);
    return 0;
}

/* The caller's picture: its size, and its planes in allocated card memory. */
static s32 picture_check(const ZV_VIDEO_FRAME_T *f) {
    /* The size check runs first because the length of the range below is computed from the same
       width, height and stride. Without a second plane address the planes form one run, and the
       length then covers the whole picture. */
    s32 rc = tdp_picture_validity_check(f->u32Width, f->u32Height, f->u32PicStride[0]);
    if (rc) {
        TDP_E("error result:0x%x\n", (u32)-rc);
        return rc;
    }
    u16 fmt = frameformat_global2ivps((u32)f->enImgFormat);
    u64 size = f->u64PhyAddr[1] ? (u64)f->u32PicStride[0] * f->u32Height
                                : ivps_buf_size_calc_v2(f->u32PicStride[0] * f->u32Height, fmt);
    rc = tdp_user_addr_check(f->u64PhyAddr[0], size);
    if (rc) TDP_E("error result:0x%x\n", (u32)-rc);
    return rc;
}

static s32 ZV_TDP_AlphaBlending_admitted(s32 i, ZV_VIDEO_FRAME_T *frame, u32 count, const ZV_OVERLAY_T *overlays, const u32 *cfg);

/* The ranges its checks admit are held for the job it queues (the admission's rule). */
s32 ZV_TDP_AlphaBlending(s32 i, ZV_VIDEO_FRAME_T *frame, u32 count, const ZV_OVERLAY_T *overlays, const u32 *cfg) {
    /* This admission stays open through kapi_run, where zvtdp_chn_send opens its own, so the two
       nest and the outer one is closed last. */
    eng_holds h;
    eng_admission_open(&h);
    s32 rc = ZV_TDP_AlphaBlending_admitted(i, frame, count, overlays, cfg);
    eng_admission_close(&g_tdpinfo);
    return rc;
}

static s32 ZV_TDP_AlphaBlending_admitted(s32 i, ZV_VIDEO_FRAME_T *frame, u32 count, const ZV_OVERLAY_T *overlays, const u32 *cfg) {
    TDP_D("wq[%d] start\n", i);
    /* A null overlays pointer is accepted when count is 0, which allows a call that only paints
       the background. */
    if (!frame || !cfg || (count && !overlays)) {
        TDP_IVPS_E("null pointer\n");
        return TDP_ERR_NULL;
    }
    s32 rc = picture_check(frame);
    if (rc) return rc;
    engine_wq *wq = kapi_wq(i);
    if (!wq) return TDP_ERR_NO_WQ;
    /* The background occupies one overlay record, so with cfg[0] set the caller can pass one layer
       fewer. */
    if (count + (cfg[0] ? 1u : 0u) > TDP_OVERLAY_MAX) {
        TDP_E("overlay num[%d] should not be more than %d!\n", count, TDP_OVERLAY_MAX - (cfg[0] ? 1 : 0));
        return TDP_ERR_PARAM;
    }
    kapi_fifos_reset(wq);
    tdp_chn_attr *a = (tdp_chn_attr *)wq->attr;
    /* A nonzero in-place mode also makes tdp_job_prepare skip the intermediate buffer. */
    a->inplace_mode = 1;
    a->fb_out_num = 0;
    /* Layers enabled by an earlier call would otherwise stay on when this call passes fewer of
       them. */
    for (u32 k = 0; k < TDP_OVERLAY_MAX; k++) a->overlay[k].en = 0;
    u32 first = 0;
    if (cfg[0]) {
        /* the background: a bitmap of ones (one bit a pixel) painted in cfg[1] */
        u64 size = (u64)frame->u32Height * frame->u32PicStride[0] / 8u;
        tdp_bitmap *bm = &s_bitmap[i];
        /* The bitmap is all ones whatever the picture's shape, so an equal byte count is enough to
           reuse it; the colour comes from osd_color. A stride of 1920 and 1080 rows need 1920 *
           1080 / 8 = 259200 bytes. */
        if (bm->size != size) {
            tdp_bitmap_free(bm);
            if (!size || ZV_OSAL_MemAlloc(&bm->phys, &bm->virt, (u32)size, 128, "TDP_BITMAP") || !bm->virt) {
                TDP_E(" bitmap alloc error size:%lld!\n", (long long)size);
                bm->phys = 0;
                bm->virt = NULL;
                return TDP_ERR_NOMEM;
            }
            /* Recorded only after the allocation succeeded. After a failure size is still 0, so
               the next call tries again. */
            bm->size = size;
            ZV_OSAL_LIB_memset(bm->virt, 0xFF, (u32)size);
        }
        tdp_overlay *o = &a->overlay[0];
        /* Clears what an earlier layer may have left in this record, such as a colour key or an
           offset. */
        ZV_OSAL_LIB_memset(o, 0, sizeof(*o));
        o->en = 1;
        /* One byte holds eight pixels, so the width is rounded up to whole bytes: 1918 becomes
           1920. */
        o->width = (u16)((frame->u32Width + 7u) & ~7u);
        o->height = (u16)frame->u32Height;
        o->format = TDP_FMT_BITMAP;
        o->stride = frame->u32PicStride[0] / 8u;
        o->addr = bm->phys;
        o->alpha = 255;
        o->osd_color = cfg[1];
        TDP_D("pic_width:%d format:%d stride:%d u32PicStride:%d\n", o->width, o->format, o->stride,
              frame->u32PicStride[0]);
        TDP_D("backgroup color[0x%x] \n", cfg[1]);
        /* The background takes record 0 and the caller's layer k moves to record k + 1. */
        first = 1;
        a->overlay_num = (u8)(count + 1);
    } else {
        a->overlay_num = (u8)count;
    }
    for (u32 k = 0; k < count; k++) {
        rc = overlay_set(&a->overlay[first + k], &overlays[k]);
        if (rc) return rc;
        if (!first && a->overlay[k].en) TDP_D("format[0x%x] \n", a->overlay[k].format);
    }
    /* With record 0 off the call succeeds without queueing a job, so the picture is left as it is. */
    if (!a->overlay[0].en) {
        TDP_D("tdp hardware_bypass\n");
        return 0;
    }
    return kapi_run(i, frame);
}

static s32 ZV_TDP_BatchCopyLayer_admitted(s32 i, u32 layer_num, const ZV_OVERLAY_T *layers, ZV_VIDEO_FRAME_T *frame);

/* The ranges its checks admit are held for the job it queues (the admission's rule). */
s32 ZV_TDP_BatchCopyLayer(s32 i, u32 layer_num, const ZV_OVERLAY_T *layers, ZV_VIDEO_FRAME_T *frame) {
    eng_holds h;
    eng_admission_open(&h);
    s32 rc = ZV_TDP_BatchCopyLayer_admitted(i, layer_num, layers, frame);
    eng_admission_close(&g_tdpinfo);
    return rc;
}

static s32 ZV_TDP_BatchCopyLayer_admitted(s32 i, u32 layer_num, const ZV_OVERLAY_T *layers, ZV_VIDEO_FRAME_T *frame) {
    TDP_D("wq[%d] start\n", i);
    if (!frame || (layer_num && !layers)) {
        TDP_IVPS_E("null pointer\n");
        return TDP_ERR_NULL;
    }
    s32 rc = picture_check(frame);
    if (rc) return rc;
    engine_wq *wq = kapi_wq(i);
    if (!wq) return TDP_ERR_NO_WQ;
    kapi_fifos_reset(wq);
    tdp_chn_attr *a = (tdp_chn_attr *)wq->attr;
    /* Mode 2 marks the layer copy, where blending uses 1 and the plain copy 0. Like mode 1 it
       needs no intermediate buffer. */
    a->inplace_mode = 2;
    if (layer_num > TDP_OUT_MAX) {
        TDP_E("LayerNum[%d] should smaller than %d!\n", layer_num, TDP_OUT_MAX);
        return TDP_ERR_PARAM;
    }
    /* n counts the enabled layers and is the index of the next free output, so the outputs stay
       without gaps: with layers 0 and 2 enabled, layer 2 goes into prop[1] and out_buf[1]. */
    u32 n = 0;
    for (u32 j = 0; j < layer_num; j++) {
        const ZV_OVERLAY_T *l = &layers[j];
        if (!l->bEnable) {
            TDP_E("nVideoLayerNum[%i] en[%d]\n", j, 0);
            continue;
        }
        rc = tdp_picture_validity_check(l->nWidth, l->nHeight, l->nStride);
        if (rc) {
            TDP_E("error result:0x%x\n", (u32)-rc);
            return rc;
        }
        u16 fmt = frameformat_global2ivps((u32)l->eFormat);
        if (tdp_user_addr_check(l->u64PhyAddr[0], (u64)l->nStride * l->nHeight)) return TDP_ERR_PARAM;
        ZV_OSAL_LIB_memset(&a->out_buf[n], 0, sizeof(a->out_buf[n]));
        a->out_buf[n].addr = l->u64PhyAddr[0];
        a->out_buf[n].addr_c = l->u64PhyAddr[1];
        TDP_D(" Overlay[%d].eFormat:%d \n", j, l->eFormat);
        tdp_prop *p = &a->prop[n];
        /* Clears rotation, mirroring and crop that an earlier job on this queue may have left in
           this property record. */
        ZV_OSAL_LIB_memset(p, 0, sizeof(*p));
        p->format = fmt;
        p->pic_width = l->nWidth;
        p->pic_height = l->nHeight;
        p->stride = p->stride_c = l->nStride;
        p->src_x = (u16)l->tOffset.nX;
        p->src_y = (u16)l->tOffset.nY;
        /* Only mode 2, with a level, and no compression are accepted. Lossless is refused because
           its header would need room before the data, which a caller's buffer does not have. */
        if (l->stCompressInfo.enCompressMode == 2) {
            p->fbc_en = 1;
            p->fbc_level = l->stCompressInfo.u32CompressLevel;
        } else if (l->stCompressInfo.enCompressMode != 0) {
            TDP_E("WQ[%d]CompressMode:%d\n", i, l->stCompressInfo.enCompressMode);
            return TDP_ERR_PARAM;
        }
        n++;
    }
    /* Set after the loop, since the number of enabled layers is only known then. */
    a->fb_out_num = (u8)n;
    if (n == 0) {
        TDP_D("tdp hardware_bypass\n");
        return 0;
    }
    return kapi_run(i, frame);
}

static s32 ZV_TDP_CopyFrameCsc_admitted(s32 i, ZV_VIDEO_FRAME_T *src, ZV_VIDEO_FRAME_T *dst);

/* The ranges its checks admit are held for the job it queues (the admission's rule). */
s32 ZV_TDP_CopyFrameCsc(s32 i, ZV_VIDEO_FRAME_T *src, ZV_VIDEO_FRAME_T *dst) {
    eng_holds h;
    eng_admission_open(&h);
    s32 rc = ZV_TDP_CopyFrameCsc_admitted(i, src, dst);
    eng_admission_close(&g_tdpinfo);
    return rc;
}

static s32 ZV_TDP_CopyFrameCsc_admitted(s32 i, ZV_VIDEO_FRAME_T *src, ZV_VIDEO_FRAME_T *dst) {
    TDP_D("wq[%d] start\n", i);
    if (!src || !dst) {
        TDP_IVPS_E("null pointer\n");
        return TDP_ERR_NULL;
    }
    if (!src->u64PhyAddr[0] || !dst->u64PhyAddr[0]) {
        TDP_IVPS_E("Is not postive interger: %lld\n", 0ll);
        return TDP_ERR_PARAM;
    }
    /* Both pictures are checked before the queue's attribute is changed, so a refused call leaves
       the earlier settings in place. */
    s32 rc = picture_check(src);
    if (rc) return rc;
    rc = picture_check(dst);
    if (rc) return rc;
    engine_wq *wq = kapi_wq(i);
    if (!wq) return TDP_ERR_NO_WQ;
    kapi_fifos_reset(wq);
    tdp_chn_attr *a = (tdp_chn_attr *)wq->attr;
    /* The queue may have been used for another kind of job before, and pass_steps programs the
       masks and overlay record 0 on each pass. What is not switched off here would show up in the
       copy. */
    for (u32 k = 0; k < TDP_MASK_MAX && k < 16; k++) a->mask[k].enable = 0;
    a->inplace_mode = 0;
    a->overlay_num = 0;
    a->blending_scaler = 0;
    a->overlay[0].en = 0;
    tdp_prop *p = &a->prop[0];
    p->rotate_angle = p->mirror_en = p->flip_en = 0;
    a->pool_id = 0xFFFFFFFFu;
    /* With mem_spec 1 and fb_out_num 0, piston_start prepares one output in out_buf[0]. No pool
       block is taken, so pool_id is not used. */
    a->mem_spec = 1;
    a->fb_out_num = 0;
    a->frc_hi = a->frc_lo = 0;
    /* No channel crop is applied, but a crop carried by the source frame still takes effect
       through job_crop. */
    p->crop_type = 0;
    p->format = frameformat_global2ivps((u32)dst->enImgFormat);
    p->pic_width = (u16)dst->u32Width;
    p->pic_height = (u16)dst->u32Height;
    p->stride = dst->u32PicStride[0];
    /* Formats with bit 0x8000 set use the picture's stride for the second plane too, except
       0x8010, which gets 0 like the formats without that bit. */
    p->stride_c = ((p->format & 0x8000u) && p->format != 0x8010u) ? dst->u32PicStride[0] : 0;
    ZV_OSAL_LIB_memset(&a->out_buf[0], 0, sizeof(a->out_buf[0]));
    a->out_buf[0].addr = dst->u64PhyAddr[0];
    /* This may be 0: prepare_output then places the second plane straight after the first. */
    a->out_buf[0].addr_c = dst->u64PhyAddr[1];
    if (dst->stCompressInfo.enCompressMode == 0) {
        p->fbc_en = 0;
        p->fbc_level = 0;
    } else if (dst->stCompressInfo.enCompressMode == 2) {
        p->fbc_en = 1;
        p->fbc_level = dst->stCompressInfo.u32CompressLevel;
    } else {
        TDP_E("WQ[%d]CompressMode:%d\n", i, dst->stCompressInfo.enCompressMode);
        return TDP_ERR_PARAM;
    }
    /* Only the source travels as a frame; the destination reaches the job through prop[0] and
       out_buf[0], so both must be complete before this call. */
    return kapi_run(i, src);
}
