/* zv_vgp: the entry points other kernel modules call: a work queue of their own, and one
 * blending job through layer 0 with an alpha plane, waited for. */
#include "zv_vgp_kapi.h"

/* Lets another kernel module own a work queue and run one alpha blend on it synchronously.
   ZV_VGP_WorkCreate hands out an index; ZV_VGP_AlphaBlendingV2 then writes that queue's attribute,
   sends the source frame, sleeps on g_vgpdev.wait until the output fifo fills and reads the
   result, or cancels the job on a time-out. The queue table, fifos and engine state are shared
   through g_vgpdev, the fifos and engine state under its lock. A queue serves one blend at a time,
   since a call resets its output fifo and rewrites its attribute. */
#define VGP_KAPI_WQ_FIRST 8u
#define VGP_ERR_NULL (-11)
#define VGP_ERR_BUSY (-17)
#define VGP_ERR_NO_WQ (-23)
#define VGP_ERR_TIMEOUT (-110)

/* In milliseconds and converted at each wait, so a new value applies from the next blend on. */
u32 g_vgp_kapi_wait_ms = 10000;

s32 ZV_VGP_WorkCreate(void) {
    u32 i;
    for (i = VGP_KAPI_WQ_FIRST; i < ENG_WQ_NUM; i++)
        if (g_vgpdev.wq_sts[i] == ENG_WQ_FREE) break;
    /* A device that is not probed gives the same busy result as a full table. */
    if (!g_vgpdev.probed || i >= ENG_WQ_NUM) {
        VGP_E("all the channel is in busy!\n");
        return VGP_ERR_BUSY;
    }
    s32 rc = eng_wq_create(&g_vgpdev, i);
    if (rc < 0) {
        VGP_IVPS_E("error result:0x%x\n", (u32)-rc);
        return rc;
    }
    /* Names the queue as its own source in the link table; ZV_VGP_WorkDestory takes the entry
       back. */
    g_vgpdev.link[i].src.engine = 4;
    g_vgpdev.link[i].src.wq = (u8)i;
    g_vgpdev.link[i].type = 0;
    VGP_D("create wq_id: %d\n", i);
    return (s32)i;
}

s32 ZV_VGP_WorkDestory(s32 i) {
    /* The lower bound is tested first, which keeps a negative index away from the arrays. It also
       stops callers from destroying queues 0 to 7, which ZV_VGP_WorkCreate does not hand out. */
    if (i < (s32)VGP_KAPI_WQ_FIRST || i >= ENG_WQ_NUM || !g_vgpdev.wq[i] || g_vgpdev.wq_sts[i] == ENG_WQ_FREE) {
        VGP_E("nWorkId[%d] is NULL!\n", i);
        return VGP_ERR_NO_WQ;
    }
    s32 rc = eng_wq_destroy(&g_vgpdev, (u32)i);
    if (rc < 0) {
        VGP_IVPS_E("error result:0x%x\n", (u32)-rc);
        return rc;
    }
    /* Reached only after a successful destroy, so a failed one leaves the link entry as it was. */
    g_vgpdev.link[i].chn_idx = 0xFF;
    g_vgpdev.link[i].src.engine = 0xFF;
    g_vgpdev.link[i].src.wq = 0;
    g_vgpdev.link[i].type = 0;
    return 0;
}

static s32 picture_check(const ZV_VIDEO_FRAME_T *f) {
    if (f->u32PicStride[0] < f->u32Width) {
        VGP_IVPS_E("Stride[%d] is little than width[%d]!\n", f->u32PicStride[0], f->u32Width);
        return VGP_ERR_PARAM;
    }
    /* With both sizes at most 8192, the blend's later casts to u16 lose nothing. */
    if (f->u32Width < VGP_MIN_W || f->u32Width > VGP_MAX_W) {
        VGP_IVPS_E("Invalid width %d, [%d - %d]\n", f->u32Width, VGP_MIN_W, VGP_MAX_W);
        return VGP_ERR_PARAM;
    }
    if (f->u32Height < VGP_MIN_H || f->u32Height > VGP_MAX_H) {
        VGP_IVPS_E("Invalid height %d, [%d - %d]\n", f->u32Height, VGP_MIN_H, VGP_MAX_H);
        return VGP_ERR_PARAM;
    }
    return 0;
}

/* The planes of a caller's picture must lie in allocated card memory. */
static s32 picture_memory_check(const ZV_VIDEO_FRAME_T *f) {
    u16 fmt = frameformat_global2ivps((u32)f->enImgFormat);
    u32 stride = f->u32PicStride[0], h = f->u32Height;
    u64 luma = (u64)stride * h;
    /* Same plane rule as planes_check in the job code, applied to a caller's picture whose format
       number is converted first. */
    if (!(fmt & 0x8000u) || fmt == 0x8010) return vgp_phys_range_check(f->u64PhyAddr[0], luma);
    u64 total = ivps_buf_size_calc_v2(stride * h, fmt);
    if (f->u64PhyAddr[1] && f->u64PhyAddr[1] != f->u64PhyAddr[0] + luma)
        return vgp_phys_range_check(f->u64PhyAddr[0], luma) || vgp_phys_range_check(f->u64PhyAddr[1], total - luma)
                   ? VGP_ERR_PARAM
                   : 0;
    return vgp_phys_range_check(f->u64PhyAddr[0], total);
}

/* Carries the index instead of a pointer, so the wait condition looks the queue up anew at each
   evaluation. */
typedef struct {
    u32 wq;
} kapi_wait;

static int vgp_kfifo_output_is_not_empty(const void *param) {
    const kapi_wait *w = (const kapi_wait *)param;
    engine_wq *wq = g_vgpdev.wq[w->wq];
    /* Also true when the queue is gone, so the sleeper does not sit out the full time-out. The
       caller must therefore test the queue again after waking. */
    return !wq || wq->out_fifo.in != wq->out_fifo.out;
}

static void kapi_fifos_reset(engine_wq *wq) {
    unsigned long flags = 0;
    ZV_OSAL_SYNC_spin_lock_irqsave(&g_vgpdev.lock, &flags);
    if (eng_fifo_len(&wq->out_fifo)) {
        VGP_E("nWorkId[%d] has data in ouput fifo\n", wq->wq_idx);
        /* Drops the records by index alone and releases no block; blend results live in the
           caller's memory and hold none. */
        wq->out_fifo.in = wq->out_fifo.out = 0;
    }
    ZV_OSAL_SYNC_spin_unlock_irqrestore(&g_vgpdev.lock, &flags);
}

/* A time-out: the job of `wq` is taken from the hardware (the chain cleared, the engine reset)
 * and dropped with its queued frames, so nothing is written into the caller's picture after the
 * return. The watchdog's and the interrupt's claim on the job is its reset work: whoever cancels
 * it owns the job. */
void vgp_cancel_wq(u32 i) {
    engine_dev *dev = &g_vgpdev;
    unsigned long flags = 0;
    ZV_OSAL_SYNC_spin_lock_irqsave(&dev->lock, &flags);
    /* Sampled under the lock, which is then dropped because cancel_delayed_work_sync may sleep. It
       returns true only if the work was still pending; otherwise the job is already claimed and
       just the queued frames are cleaned below. */
    u8 ours = dev->cur_wq == i && dev->started;
    ZV_OSAL_SYNC_spin_unlock_irqrestore(&dev->lock, &flags);
    if (ours && ZV_OSAL_SYNC_cancel_delayed_work_sync(&dev->reset_work)) {
        /* the stop polls the engine for up to 50 ms: outside the lock, so other work queues'
         * sends and the interrupt go on; `started` and `cur_wq` keep any other start away, and
         * an interrupt meanwhile finds the reset work cancelled and leaves the job to us */
        s32 busy = vgpdev_nice_reset(dev);
        ZV_OSAL_SYNC_spin_lock_irqsave(&dev->lock, &flags);
        engine_wq *wq = dev->wq[i];
        /* Clears what the stopped pass may have signalled, so it is not taken for the end of the
           next job. */
        vgpdev_int_clr();
        dev->irq_status = 0;
        if (wq) {
            ivps_frame rec;
            vgp_outputs_release(wq);
            /* Clearing after the release keeps a later release from finding the same block ids. */
            ZV_OSAL_LIB_memset(wq->cur_out, 0, sizeof(wq->cur_out));
            /* The running job's input is taken from the head of the input fifo and dropped here;
               frames queued behind it are left to eng_clean_fifo. */
            if (eng_fifo_get(&wq->in_fifo, &rec)) eng_job_input_drop(wq, &rec);
        }
        /* The engine is marked free only now, after the stop, and eng_restart below can then start
           another queue's job. */
        dev->cur_wq = ENG_NO_WQ;
        dev->started = 0;
        dev->reset_cnt++;
        ZV_OSAL_SYNC_spin_unlock_irqrestore(&dev->lock, &flags);
        if (busy) VGP_E("wq[%d] engine still busy after the cancel: its pass may still write\n", i);
        VGP_E("wq[%d] job cancelled\n", i);
    }
    /* Runs even if the job was not on the engine, for instance when it was still waiting behind
       another queue. */
    if (dev->wq[i]) {
        eng_clean_fifo(dev, i);
        kapi_fifos_reset(dev->wq[i]);
    }
    eng_restart(dev);
}

static s32 zvvgp_wq_send_admitted(u32 i, const ZV_VIDEO_FRAME_T *g);

/* The ranges its checks admit are held for the job it queues (the admission's rule). */
s32 zvvgp_wq_send(u32 i, const ZV_VIDEO_FRAME_T *g) {
    eng_holds h;
    /* The body is a separate function so that each of its early returns still passes the close.
       `h` lives on this stack frame and stays valid until then. */
    eng_admission_open(&h);
    s32 rc = zvvgp_wq_send_admitted(i, g);
    eng_admission_close(&g_vgpdev);
    return rc;
}

static s32 zvvgp_wq_send_admitted(u32 i, const ZV_VIDEO_FRAME_T *g) {
    engine_wq *wq = i < ENG_WQ_NUM ? g_vgpdev.wq[i] : NULL;
    ivps_frame f;
    if (!wq) {
        VGP_E("wq[%d] is NULL!\n", i);
        return VGP_ERR_NO_WQ;
    }
    /* Fields that the conversion does not set are then zero. */
    ZV_OSAL_LIB_memset(&f, 0, sizeof(f));
    framestruct_global2ivps(g, &f);
    /* a lossless frame's header lies before each plane's data: inside its header sizes only */
    if (f.fbc_en && f.compress_level == 0 && eng_fbc_input_check(&g_vgpdev, i, &f)) return ENG_ERR_NOT_SUPPORT;
    f.blk.blk_id = f.blk.blk_id_c = 0; /* the caller's memory: no pool reference */
    /* A caller may leave the chroma address at 0; chroma then follows luma. */
    if (!f.blk.addr_c) f.blk.addr_c = f.blk.addr + (u64)f.stride * f.h;
    f.chn_id = (u8)i;
    wq->in_cnt++;
    wq->stat.PrivSeqNum = wq->in_cnt;
    /* A full fifo refuses the new frame, but the engine is nudged first so that the waiting ones
       can move. The attempt has already been counted in in_cnt. */
    if (eng_fifo_len(&wq->in_fifo) >= ENG_IN_FIFO) {
        VGP_LOG(4, "W", "wq[%d] input fifo overflow!\n", i);
        eng_restart(&g_vgpdev);
        return -35;
    }
    return eng_try_start(&g_vgpdev, wq, &f);
}

s32 zvvgp_wq_read(u32 i) {
    engine_wq *wq = i < ENG_WQ_NUM ? g_vgpdev.wq[i] : NULL;
    unsigned long flags = 0;
    ivps_frame rec;
    if (!wq) {
        VGP_E("wq[%d] is NULL!\n", i);
        return VGP_ERR_NO_WQ;
    }
    ZV_OSAL_SYNC_spin_lock_irqsave(&g_vgpdev.lock, &flags);
    /* Only the removal needs the lock; the record is a local copy and is handled after the unlock. */
    s32 got = eng_fifo_get(&wq->out_fifo, &rec);
    ZV_OSAL_SYNC_spin_unlock_irqrestore(&g_vgpdev.lock, &flags);
    if (!got) {
        VGP_E("wq[%d]: fifo read fail!\n", i);
        return -25;
    }
    if (eng_rec_failed(&rec)) return ENG_ERR_RUN;
    /* The read reports completion and does not hand the picture on, so a pool block is given back
       at once. Caller memory has id 0 and is skipped. */
    if (rec.blk.blk_id) zv_ivps_block_release(&rec.blk, &wq->stat.RefcntDec);
    return 0;
}

static s32 ZV_VGP_AlphaBlendingV2_admitted(s32 i, const ZV_VIDEO_FRAME_T *src, const ZV_VIDEO_FRAME_T *overlay, ZV_IVPS_POINT_T point,
                           const ZV_IVPS_ALPHA_LUT_T *alpha, ZV_VIDEO_FRAME_T *dst);

/* The ranges its checks admit are held for the job it queues (the admission's rule). */
s32 ZV_VGP_AlphaBlendingV2(s32 i, const ZV_VIDEO_FRAME_T *src, const ZV_VIDEO_FRAME_T *overlay, ZV_IVPS_POINT_T point,
                           const ZV_IVPS_ALPHA_LUT_T *alpha, ZV_VIDEO_FRAME_T *dst) {
    /* The admission opened here spans the one that zvvgp_wq_send opens inside it. */
    eng_holds h;
    eng_admission_open(&h);
    s32 rc = ZV_VGP_AlphaBlendingV2_admitted(i, src, overlay, point, alpha, dst);
    eng_admission_close(&g_vgpdev);
    return rc;
}

static s32 ZV_VGP_AlphaBlendingV2_admitted(s32 i, const ZV_VIDEO_FRAME_T *src, const ZV_VIDEO_FRAME_T *overlay, ZV_IVPS_POINT_T point,
                           const ZV_IVPS_ALPHA_LUT_T *alpha, ZV_VIDEO_FRAME_T *dst) {
    if (!src || !overlay || !alpha || !dst) {
        VGP_IVPS_E("null pointer\n");
        return VGP_ERR_NULL;
    }
    /* Just the first planes and the alpha plane must be given, the latter even if bAlphaEnable is
       0. Chroma addresses may be 0. */
    const u64 addrs[4] = {src->u64PhyAddr[0], overlay->u64PhyAddr[0], alpha->u64PhyAddr, dst->u64PhyAddr[0]};
    for (u32 k = 0; k < 4; k++)
        if (!addrs[k]) {
            VGP_IVPS_E("Is not postive interger: %lld\n", 0ll);
            return VGP_ERR_PARAM;
        }
    /* Has to pass before the placement arithmetic, which relies on bounded sizes. */
    if (picture_check(src) || picture_check(overlay) || picture_check(dst)) return VGP_ERR_PARAM;
    /* placement: a negative origin cuts the overlay's first columns or rows, and the overlay and
     * its alpha plane are read from the first visible ones */
    u32 ostride = overlay->u32PicStride[0];
    u16 ofmt = frameformat_global2ivps((u32)overlay->enImgFormat);
    u32 obpp = (u32)ivps_bits_per_pixel_luma(ofmt);
    u32 ow = overlay->u32Width, oh = overlay->u32Height, x, y, cut_x = 0, cut_y = 0;
    /* A negative origin becomes a cut, a positive one is rounded down to even: nX = -5 gives cut_x
       5 and x 0, nX = 7 gives x 6. */
    if (point.nX < 0) {
        cut_x = (u32)(-point.nX);
        x = 0;
    } else {
        x = (u32)point.nX & ~1u;
    }
    if (point.nY < 0) {
        cut_y = (u32)(-point.nY);
        y = 0;
    } else {
        y = (u32)point.nY & ~1u;
    }
    /* Rounds up so the first row read has its own chroma: a cut of 5 becomes 6 in 4:2:0. In 4:2:2
       each row has chroma, so an odd cut_y stands. */
    if ((ofmt & 0x8000u) && !ivps_yuv422_format_or_not(ofmt)) cut_y = (cut_y + 1u) & ~1u; /* whole chroma rows */
    if ((ofmt & 0x8000u)) cut_x = (cut_x + 1u) & ~1u;                                     /* whole chroma pairs */
    /* The comparison keeps the unsigned subtraction from wrapping when the cut covers the whole
       overlay. */
    ow = cut_x < ow ? ow - cut_x : 0;
    oh = cut_y < oh ? oh - cut_y : 0;
    /* Must precede the two clips: beyond the source their differences wrap to large values, and
       only a size already at 0 stays harmless. */
    if (x >= src->u32Width || y >= src->u32Height) ow = oh = 0;
    if (ow > src->u32Width - x) ow = src->u32Width - x;
    if (oh > src->u32Height - y) oh = src->u32Height - y;
    /* Sizes end up even: an RGB overlay 100 wide with cut_x 5 leaves 95 and becomes 94. A
       remainder of one column becomes 0 and is refused below. */
    ow &= ~1u;
    oh &= ~1u;
    if (src->enImgFormat != 3 && src->enImgFormat != 4) {
        VGP_E("Src format: %d is not support. Only support nv12 and nv21.\n", src->enImgFormat);
        return VGP_ERR_PARAM;
    }
    if (i < (s32)VGP_KAPI_WQ_FIRST || i >= ENG_WQ_NUM || !g_vgpdev.wq[i] || g_vgpdev.wq_sts[i] == ENG_WQ_FREE) {
        VGP_E("nWorkId[%d] is NULL!\n", i);
        return VGP_ERR_NO_WQ;
    }
    if (!ow || !oh) {
        VGP_E("overlay at (%d, %d) lies outside the source\n", point.nX, point.nY);
        return VGP_ERR_PARAM;
    }
    /* The alpha plane is checked at one byte a pixel over the overlay's stride and full height,
       since it shares the overlay's layout. */
    if (picture_memory_check(src) || picture_memory_check(overlay) || picture_memory_check(dst) ||
        vgp_phys_range_check(alpha->u64PhyAddr, (u64)(ostride ? ostride : ow) * overlay->u32Height))
        return VGP_ERR_PARAM;
    engine_wq *wq = g_vgpdev.wq[i];
    /* A record left from an earlier job would satisfy the wait at once, before this job has run. */
    kapi_fifos_reset(wq);

    vgp_wq_attr *a = vgp_attr_of(wq);
    ZV_OSAL_SYNC_mutex_lock(&g_vgpdev.wq_mutex[i]);
    /* Switches all layers off first, so overlays of an earlier use of the queue are not drawn. */
    for (u32 k = 0; k < VGP_LAYER_MAX; k++) a->layer[k].en = 0;
    a->wq_idx = (u16)i;
    a->pool_id = 0xFFFFFFFFu;
    a->frc_hi = a->frc_lo = 0;
    /* With fb_out_num 0 this makes prepare_outputs write the single output straight to `dst` and
       take no pool block. */
    a->mem_spec = 1;
    a->fb_out_num = 0;
    a->inplace = 0;
    a->aspect_mode = 0;
    /* Also leaves fbc_en at 0, without which prepare_outputs would not use the caller's address. */
    ZV_OSAL_LIB_memset(&a->out[0], 0, sizeof(a->out[0]));
    a->out[0].width = (u16)dst->u32Width;
    a->out[0].height = (u16)dst->u32Height;
    a->out[0].stride = dst->u32PicStride[0];
    a->out[0].format = frameformat_global2ivps((u32)dst->enImgFormat);
    a->mem_spec_addr[0] = dst->u64PhyAddr[0];
    a->mem_spec_addr[1] = dst->u64PhyAddr[1];
    vgp_layer_cfg *l = &a->layer[0];
    ZV_OSAL_LIB_memset(l, 0, sizeof(*l));
    u32 lstride = ostride ? ostride : ow;
    l->dst_x0 = (u16)x;
    l->dst_y0 = (u16)y;
    l->format = ofmt;
    l->stride = lstride;
    l->width = (u16)ow;
    l->height = (u16)oh;
    l->en = 1;
    l->alpha = 255;
    /* Cut columns in bytes: 5 columns of 32 bits are 20, 6 columns of 8 bits are 6. */
    u64 col = (u64)cut_x * obpp / 8u;
    l->addr = overlay->u64PhyAddr[0] + (u64)cut_y * lstride + col;
    u64 oc = overlay->u64PhyAddr[1] ? overlay->u64PhyAddr[1] : overlay->u64PhyAddr[0] + (u64)lstride * overlay->u32Height;
    /* 4:2:0 has half the chroma rows, so cut_y 6 skips 3 of them. The column offset equals luma's
       because interleaved chroma has half the pairs at two samples each, which is why cut_x was
       made even. */
    l->addr_c = (ofmt & 0x8000u) ? oc + (u64)(ivps_yuv422_format_or_not(ofmt) ? cut_y : cut_y / 2u) * lstride + col : 0;
    l->sp_alpha_en = alpha->bAlphaEnable ? 1u : 0u;
    l->sp_alpha_reverse = alpha->bAlphaReverse ? 1u : 0u;
    /* One byte a pixel, so cut_x is added without scaling by the overlay's bits per pixel. */
    l->sp_alpha_addr = alpha->u64PhyAddr + (u64)cut_y * lstride + cut_x;
    ZV_OSAL_SYNC_mutex_unlock(&g_vgpdev.wq_mutex[i]);

    s32 rc = zvvgp_wq_send((u32)i, src);
    if (rc < 0) {
        VGP_IVPS_E("error result:0x%x\n", (u32)-rc);
        return rc;
    }
    kapi_wait w = {(u32)i};
    /* Returns a negative value on a signal, 0 on a time-out and a positive one when the condition
       held. */
    long left = ZV_OSAL_SYNC_wait_interruptible_timeout(&g_vgpdev.wait, vgp_kfifo_output_is_not_empty, &w,
                                                        ZV_OSAL_TM_msecs_to_jiffies(g_vgp_kapi_wait_ms));
    /* A positive result may also mean that the queue vanished, so queue and fifo are looked at
       again; such a case is reported as a time-out. */
    if (left <= 0 || !g_vgpdev.wq[i] || g_vgpdev.wq[i]->out_fifo.in == g_vgpdev.wq[i]->out_fifo.out) {
        rc = left < 0 ? (s32)left : VGP_ERR_TIMEOUT;
        VGP_E("WQ[%d]wait event interrupt fail! ret=%d\n", i, rc);
        dump_stack();
        /* Must happen before the return: the caller may reuse or free `dst` afterwards. */
        vgp_cancel_wq((u32)i);
        return rc;
    }
    rc = zvvgp_wq_read((u32)i);
    if (rc < 0) {
        VGP_IVPS_E("error result:0x%x\n", (u32)-rc);
        return rc;
    }
    return 0;
}
