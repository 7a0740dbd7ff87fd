/* Engine skeleton: work queues (creation, destruction, attributes from filters, extended
 * attributes, internal messages, links, fifo depth), the state check and the fifo helpers. */
#include "zv_eng_skel_internal.h"

/* ---- fifos ---- */
void eng_fifo_init(frame_fifo *f, ivps_frame *data, u32 cap) {
    f->in = 0;
    f->out = 0;
    /* Neither counter is reduced on access, so a record's slot is its counter masked. That needs
       cap to be a power of two: with cap 4 the mask is 3 and counter 5 lands in slot 1. */
    f->mask = cap - 1;
    f->esize = sizeof(ivps_frame);
    f->data = data;
}

/* A fifo without storage counts as empty, and put and get refuse it too. The backup fifo is in
   that state from creation until attribute type 3 gives it its array. */
u32 eng_fifo_len(const frame_fifo *f) { return f->data ? f->in - f->out : 0; }

s32 eng_fifo_put(frame_fifo *f, const ivps_frame *rec) {
    /* The fill may reach the full capacity: with cap 4 and mask 3, a fill of 3 still takes a
       record and a fill of 4 is refused. A refused record is not stored, so the caller keeps
       whatever it refers to. */
    if (!f->data || f->in - f->out > f->mask) return 0;
    f->data[f->in & f->mask] = *rec;
    /* The record has to be in its slot before the counter that announces it moves, or a reader
       could see the new count and copy an old slot. */
    ZV_OSAL_SYNC_wmb();
    f->in++;
    return 1;
}

s32 eng_fifo_get(frame_fifo *f, ivps_frame *rec) {
    if (!f->data || f->in == f->out) return 0;
    /* A null rec drops the head without a copy. References held by the record are not touched
       here, so the caller has to have dealt with them. */
    if (rec) *rec = f->data[f->out & f->mask];
    ZV_OSAL_SYNC_wmb();
    f->out++;
    return 1;
}

ivps_frame *eng_fifo_peek(frame_fifo *f) {
    if (!f->data || f->in == f->out) return NULL;
    /* This is the slot itself and not a copy: once eng_fifo_get has moved past it, a later put may
       overwrite it. */
    return &f->data[f->out & f->mask];
}

/* Output descriptors sit inside the attribute block at an offset each engine's description gives.
   The index is taken as it is, so it must stay within what attr_size leaves room for. */
eng_out_desc *eng_attr_out(engine_wq *wq, u32 i) {
    return (eng_out_desc *)(wq->attr + wq->dev->desc->attr_out_off + i * sizeof(eng_out_desc));
}

/* The pool id is the 32-bit word at byte 4 of the attribute block; the work queue's own index is
   the 16-bit word at byte 0. */
u32 eng_attr_pool(engine_wq *wq) { return *(u32 *)(wq->attr + 4); }
static void eng_attr_pool_set(engine_wq *wq, u32 pool) { *(u32 *)(wq->attr + 4) = pool; }

/* ---- state check ---- */
s32 eng_wq_status_check(engine_dev *dev, u32 wq, s32 op) {
    /* The index is tested first because it selects the entry of wq_sts on the next line. */
    if (wq >= ENG_WQ_NUM) return ENG_ERR_PARAM;
    u32 sts = dev->wq_sts[wq];
    switch (op) {
    case ENG_OP_CREATE:
        if (sts == ENG_WQ_FREE) return 0;
        /* A work queue in the GONE state is told apart from one that merely exists, so a caller
           can distinguish the two refusals. */
        return sts == ENG_WQ_GONE ? ENG_ERR_STATE : ENG_ERR_EXIST;
    case ENG_OP_START:
        if (sts == ENG_WQ_CREATED || sts == ENG_WQ_STOPPED || sts == ENG_WQ_RESET) return 0;
        if (sts == ENG_WQ_STARTED) {
            ENG_W(dev, "wq[%d] has been started!\n", wq);
            return ENG_ERR_BUSY;
        }
        break;
    case ENG_OP_STOP:
        if (sts == ENG_WQ_STARTED) return 0;
        if (sts == ENG_WQ_STOPPED) {
            ENG_W(dev, "wq[%d] has been stopped!\n", wq);
            /* A second stop gets its own code instead of the general state error. Destroying a
               free work queue answers the same way, and eng_wq_destroy turns that into success. */
            return ENG_REPEAT;
        }
        break;
    case ENG_OP_DESTROY:
        /* A started work queue is missing here on purpose of the state rules: it falls through to
           the refusal below and must be stopped or reset before it can be destroyed. */
        if (sts == ENG_WQ_CREATED || sts == ENG_WQ_STOPPED || sts == ENG_WQ_RESET) return 0;
        if (sts == ENG_WQ_FREE) return ENG_REPEAT;
        break;
    case ENG_OP_RESET:
        /* The range test leans on the numeric order of the state constants. A state added between
           CREATED and RESET would be accepted here and for frames and regions as well. */
        if (sts >= ENG_WQ_CREATED && sts <= ENG_WQ_RESET) return 0;
        break;
    case ENG_OP_FRAME:
        if (sts >= ENG_WQ_CREATED && sts <= ENG_WQ_RESET) return 0;
        break;
    case ENG_OP_NONE:
        return 0;
    case ENG_OP_ATTR:
        /* Once a work queue has been started this no longer passes, not even after a stop, because
           STOPPED is a different state from CREATED. */
        if (sts == ENG_WQ_CREATED) return 0;
        break;
    case ENG_OP_RGN:
        if (sts >= ENG_WQ_CREATED && sts <= ENG_WQ_RESET) return 0;
        break;
    default:
        return ENG_ERR_PARAM;
    }
    ENG_E(dev, "wq[%d] status:%d refuses operation %d\n", wq, sts, op);
    return ENG_ERR_STATE;
}

/* ---- attached set (VPP order in `active`; the list for the other engines) ---- */
void eng_attach_locked(engine_dev *dev, engine_wq *wq) {
    /* The flag keeps a work queue from entering the array twice. The caller holds dev->lock, as
       for the detach. */
    if (wq->attached) return;
    if (dev->active_cnt < ENG_WQ_NUM) dev->active[dev->active_cnt++] = wq;
    wq->attached = 1;
}

void eng_detach_locked(engine_dev *dev, engine_wq *wq) {
    wq->attached = 0;
    for (u32 i = 0; i < dev->active_cnt; i++) {
        if (dev->active[i] != wq) continue;
        /* Closing the gap by shifting keeps the order of the others: detaching B from A, B, C
           leaves A, C and a null in the third place. */
        for (u32 j = i; j + 1 < dev->active_cnt; j++) dev->active[j] = dev->active[j + 1];
        dev->active_cnt--;
        dev->active[dev->active_cnt] = NULL;
        return;
    }
}

/* ---- creation and destruction ---- */
s32 eng_wq_create(engine_dev *dev, u32 i) {
    const engine_desc *desc = dev->desc;
    unsigned long flags = 0;
    ENG_D(dev, "wq_idx:%d\n", i);
    if (i >= ENG_WQ_NUM) return ENG_ERR_PARAM;
    /* The command buffers are made sure of before the mutex is taken, so they may exist even when
       the state check then refuses the creation. */
    if (eng_cmd_bufs_ensure(dev)) return ENG_ERR_NOMEM;
    ZV_OSAL_SYNC_mutex_lock(&dev->wq_mutex[i]);
    /* Checked under the mutex, so two callers creating the same index cannot both find it free. */
    s32 rc = eng_wq_status_check(dev, i, ENG_OP_CREATE);
    if (rc < 0) {
        ENG_E(dev, "WQ[%d] sts check: err code=0x%x\n", i, -rc);
        ZV_OSAL_SYNC_mutex_unlock(&dev->wq_mutex[i]);
        return rc;
    }
    /* The record and the engine's attribute block are one allocation, with the attributes starting
       right behind the record. */
    unsigned long size = sizeof(engine_wq) + desc->attr_size;
    engine_wq *wq = dev->wq[i];
    /* Destroy leaves the record in dev->wq, so a later creation of the same index finds it here
       and reuses it instead of allocating again. */
    if (wq) {
        eng_job_holds_drop_all(wq); /* a job that outlived its destroy has ended by now */
        /* The holds had to be dropped first, because this wipes the record that keeps track of
           them. It also clears the pointers, which is why they are all set again below. */
        ZV_OSAL_LIB_memset(wq, 0, size);
    } else {
        wq = zv_os_mem_kzalloc(desc->mod_id, size, 0);
        if (!wq) {
            ENG_E(dev, "%s alloc memory fail!\n", desc->tag);
            ZV_OSAL_SYNC_mutex_unlock(&dev->wq_mutex[i]);
            return ENG_ERR_NOMEM;
        }
    }
    wq->attr = (u8 *)(wq + 1);
    wq->dev = dev;
    wq->wq_idx = (s32)i;
    wq->chn_mode = 0;
    /* The same default that eng_fifodepth_set falls back to for a depth out of range. */
    wq->fifo_depth = 2;
    INIT_LIST_HEAD(&wq->list);
    eng_fifo_init(&wq->in_fifo, wq->in_data, ENG_IN_FIFO);
    eng_fifo_init(&wq->out_fifo, wq->out_data, ENG_OUT_FIFO);
    wq->backup_fifo.data = NULL;
    /* The chooser walks the attached set under this lock, so the record is filled in completely
       before it is attached. */
    ZV_OSAL_SYNC_spin_lock_irqsave(&dev->lock, &flags);
    eng_attach_locked(dev, wq);
    dev->wq[i] = wq;
    ZV_OSAL_SYNC_spin_unlock_irqrestore(&dev->lock, &flags);
    /* The state leaves FREE only after every step that can fail, so a failed creation leaves the
       index free for another try. */
    dev->wq_sts[i] = ENG_WQ_CREATED;
    dev->link[i].grp_idx = 0xFF;
    wq->backup_en = 0;
    wq->backup_depth = 0;
    ZV_OSAL_SYNC_mutex_unlock(&dev->wq_mutex[i]);
    return 0;
}

s32 eng_wq_create_core(engine_dev *dev, u32 pool_id) {
    u32 i;
    /* This scan holds no mutex. eng_wq_create checks the state again under the work queue's mutex,
       so an index taken in between ends in its error and is not shared by two users. Indices below
       core_wq_first are not handed out here. */
    for (i = dev->desc->core_wq_first; i < ENG_WQ_NUM; i++)
        if (dev->wq_sts[i] == ENG_WQ_FREE) break;
    if (i >= ENG_WQ_NUM) {
        ENG_E(dev, "all the channel is in busy!\n");
        return ENG_ERR_BUSY;
    }
    s32 rc = eng_wq_create(dev, i);
    if (rc < 0) {
        ENG_IVPS_E("error result:0x%x\n", -rc);
        return rc;
    }
    /* The link names the work queue itself as its source. Its type also selects the delay in
       eng_watchdog_ms when the device sets none of its own. */
    dev->link[i].src.engine = (u8)dev->desc->engine_id;
    dev->link[i].src.wq = (u8)i;
    dev->link[i].type = IVPS_LINK_INTERNAL;
    eng_attr_pool_set(dev->wq[i], pool_id);
    /* Success is the index itself, which may be 0, so callers have to test for a negative value
       and not for nonzero. */
    return (s32)i;
}

/* Waits (at most 10 s) until the engine has left the work queue's job. */
static void eng_wait_job_left(engine_dev *dev, u32 i) {
    eng_wq_ref r = {dev, i};
    /* A timeout is logged with a stack dump and nothing more. The destroy goes on, and the holds
       of a job still running are dropped when the index is created again. */
    if (!eng_wait_cond(dev, eng_wq_left, &r, 10000)) {
        ENG_E(dev, "WQ[%d]cur frame is in process\n", i);
        dump_stack();
    }
}

s32 eng_wq_destroy(engine_dev *dev, u32 i) {
    unsigned long flags = 0;
    if (i >= ENG_WQ_NUM) return ENG_ERR_PARAM;
    ENG_D(dev, "[%s]wq[%d] destroy\n", dev->desc->tag, i);
    ZV_OSAL_SYNC_mutex_lock(&dev->wq_mutex[i]);
    s32 rc = eng_wq_status_check(dev, i, ENG_OP_DESTROY);
    /* Destroying a free work queue is reported as success. This test stands ahead of the general
       error test so that the repeat code does not reach it. */
    if (rc == ENG_REPEAT) {
        ENG_W(dev, "WQ[%d] Repetitive operation, ret=0x%x\n", i, -rc);
        ZV_OSAL_SYNC_mutex_unlock(&dev->wq_mutex[i]);
        return 0;
    }
    if (rc < 0) {
        ENG_E(dev, "WQ[%d] sts check: err code=0x%x\n", i, -rc);
        ZV_OSAL_SYNC_mutex_unlock(&dev->wq_mutex[i]);
        return rc;
    }
    engine_wq *wq = dev->wq[i];
    if (wq) {
        ZV_OSAL_SYNC_spin_lock_irqsave(&dev->lock, &flags);
        /* The order matters: once detached, the work queue can no longer be chosen for a job, so
           the wait below has at most the current job to see out, and only then are the fifos
           emptied. */
        eng_detach_locked(dev, wq);
        /* The spin lock has to be free before the wait, which sleeps. */
        ZV_OSAL_SYNC_spin_unlock_irqrestore(&dev->lock, &flags);
        eng_wait_job_left(dev, i);
        eng_fifo_block_rls(dev, wq);
        eng_backup_fifo_disable(dev, i);
    }
    /* The state alone marks the work queue as destroyed; dev->wq keeps its record. Code that tests
       just the pointer therefore still finds one. */
    dev->wq_sts[i] = ENG_WQ_FREE;
    ZV_OSAL_SYNC_mutex_unlock(&dev->wq_mutex[i]);
    return 0;
}

s32 eng_wq_destroy_core(engine_dev *dev, u32 i) {
    s32 rc = eng_wq_destroy(dev, i);
    if (rc < 0) {
        ENG_IVPS_E("error result:0x%x\n", -rc);
        return rc;
    }
    if (i < ENG_WQ_NUM) {
        /* Reached after a repeated destroy too, since that returns 0, so the link is cleared again
           without harm. */
        dev->link[i].chn_idx = 0xFF;
        dev->link[i].src.engine = 0xFF;
        dev->link[i].src.wq = 0;
        dev->link[i].type = 0;
    }
    ENG_D(dev, "[ZV%s]wq[%d] destroy\n", dev->desc->tag, i);
    return 0;
}

/* ---- attributes ---- */
static void eng_out_format(eng_out_desc *o, u32 glb_code) {
    /* The caller sets the luma stride before this call, because the chroma stride is copied from
       it. */
    o->format = frameformat_global2ivps(glb_code);
    /* Formats with bit 0x8000 get a chroma stride equal to the luma stride, except 0x8010; that
       one and formats without the bit get 0. */
    o->stride_c = ((o->format & 0x8000) && o->format != 0x8010) ? o->stride : 0;
}

/* Compression of a filter or channel: 0, or -10 with the reason logged. */
static s32 eng_compress_set(engine_dev *dev, u32 wq, u32 mode, u32 level, u8 *fbc_en, u32 *out_level) {
    ENG_D(dev, "pstFiter fbc_en:%d level:%d \n", mode, level);
    if (mode == 2) {
        /* Mode 2 is the one mode that uses the level, from 1 to 8. Mode 1 switches compression on
           and stores level 0 whatever was passed. A refusal leaves both outputs as they were. */
        if (level < 1 || level > 8) {
            ENG_E(dev, "error CompressLevel [%d]\n", level);
            ENG_E(dev, "WQ[%d]fbc attr set, err=0x%x\n", wq, 0xa);
            return ENG_ERR_PARAM;
        }
        *fbc_en = 1;
        *out_level = level;
    } else if (mode == 1) {
        *fbc_en = 1;
        *out_level = 0;
    } else if (mode == 0) {
        *fbc_en = 0;
        *out_level = 0;
    } else {
        ENG_E(dev, "WQ[%d]CompressMode:%d\n", wq, mode);
        ENG_E(dev, "WQ[%d]fbc attr set, err=0x%x\n", wq, 0xa);
        return ENG_ERR_PARAM;
    }
    return 0;
}

/* Aspect ratio of a filter or channel attribute into the attribute; 0 or -10. */
static s32 eng_aspect_set(engine_dev *dev, engine_wq *wq, const ZV_IVPS_ASPECT_RATIO_T *ar, u16 *rect_out) {
    u8 *asp = wq->attr + dev->desc->attr_aspect_off;
    ENG_D(dev, "aspect.mode : %x\n", ar->eMode);
    asp[0] = (u8)ar->eMode;
    /* Mode 2 brings its own rectangle, which goes to rect_out. The width limit depends on the
       engine, while the height range of 2 to 8192 is the same for each. */
    if (ar->eMode == 2) {
        if (ar->tRect.nW < 8 || ar->tRect.nW > dev->desc->aspect_max_w) {
            ENG_E(dev, "Invalid width %d, [%d - %d]\n", ar->tRect.nW, 8, dev->desc->aspect_max_w);
            return ENG_ERR_PARAM;
        }
        if (ar->tRect.nH < 2 || ar->tRect.nH > 8192) {
            ENG_E(dev, "Invalid height %d, [%d - %d]\n", ar->tRect.nH, 2, 8192);
            return ENG_ERR_PARAM;
        }
        rect_out[0] = (u16)ar->tRect.nX;
        rect_out[1] = (u16)ar->tRect.nY;
        rect_out[2] = (u16)ar->tRect.nW;
        rect_out[3] = (u16)ar->tRect.nH;
    } else if (ar->eMode == 1) {
        asp[1] = (u8)ar->eAligns[0];
        asp[2] = (u8)ar->eAligns[1];
    } else if (ar->eMode > 2) {
        ENG_E(dev, "error aspect mode[%d], please check\n", ar->eMode);
    }
    return 0;
}

/* One word carries both rates, the source in the upper half and the destination in the lower:
   0x001E000F is stored as 30, then 15. eng_frc_keep reads them back in that order. */
static void eng_frc_store(u8 *frc, u32 nfrc) {
    *(u16 *)frc = (u16)(nfrc >> 16);
    *(u16 *)(frc + 2) = (u16)nfrc;
}

s32 eng_wq_attr_set(engine_dev *dev, u32 i, const ZV_IVPS_FILTER_T *f) {
    ENG_D(dev, "%s enter wq_idx:%d\n", __func__, i);
    if (i >= ENG_WQ_NUM || !f) return ENG_ERR_PARAM;
    ZV_OSAL_SYNC_mutex_lock(&dev->wq_mutex[i]);
    engine_wq *wq = dev->wq[i];
    s32 rc = 0;
    if (!wq) {
        ENG_E(dev, "wq[%d] is NULL!\n", i);
        rc = ENG_ERR_NO_WQ;
        goto out;
    }
    /* The engine's own check comes before the first write, so a filter it refuses leaves the
       attribute unchanged. Errors found further down leave the fields written until then. */
    if (dev->desc->filter_check && dev->desc->filter_check(f) != 0) {
        ENG_E(dev, "[%s]wq[%d]filter attr validity check fail!\n", dev->desc->tag, i);
        rc = ENG_ERR_PARAM;
        goto out;
    }
    *(u16 *)wq->attr = (u16)i;
    eng_frc_store(wq->attr + dev->desc->attr_frc_off, f->nFRC);
    eng_out_desc *o = eng_attr_out(wq, 0);
    o->width = (u16)f->nDstPicWidth;
    o->height = (u16)f->nDstPicHeight;
    o->stride = f->nDstPicStride;
    eng_out_format(o, (u32)f->eDstPicFormat);
    rc = eng_compress_set(dev, i, f->tCompressInfo.enCompressMode, f->tCompressInfo.u32CompressLevel, &o->fbc_en,
                          &o->compress_level);
    if (rc) goto out;
    /* The hook is optional. It runs before the aspect and crop steps, so what those write replaces
       anything the hook put in the same fields. */
    if (dev->desc->filter_extra) {
        rc = dev->desc->filter_extra(wq, f);
        if (rc) goto out;
    }
    wq->attr[9] = 0; /* fb_out_num */
    rc = eng_aspect_set(dev, wq, &f->tAspectRatio, o->dst);
    if (rc) goto out;
    if (f->bCrop) {
        /* A filter's crop is stored as type 1 without the scaling limits that the extended crop
           attribute applies to its type 2. */
        o->crop_type = 1;
        o->crop[0] = (u16)f->tCropRect.nX;
        o->crop[1] = (u16)f->tCropRect.nY;
        o->crop[2] = (u16)f->tCropRect.nW;
        o->crop[3] = (u16)f->tCropRect.nH;
    } else {
        o->crop_type = 0;
    }
    ENG_D(dev, "[attr set] wq idx:%d (w:%d h:%d)\n", i, o->width, o->height);
out:
    ZV_OSAL_SYNC_mutex_unlock(&dev->wq_mutex[i]);
    if (!rc) ENG_D(dev, "%s done\n", __func__);
    return rc;
}

static s32 eng_ufrc_store(u8 *ufrc, const ZV_IVPS_USER_FRAME_RATE_CTRL_T *u) {
    *(u32 *)ufrc = (u32)u->bEnable;
    /* The count is stored uncut although at most 70 entries are copied. With a count of 100,
       eng_frc_keep finds no entry for index 80 and keeps that frame. */
    ufrc[4] = u->nArryNum;
    /* When disabled, the old entries stay in place; eng_frc_keep looks at the enable word first
       and does not read them. */
    if (u->bEnable) {
        u32 n = u->nArryNum > 70 ? 70 : u->nArryNum;
        for (u32 k = 0; k < n; k++) ((u32 *)(ufrc + 8))[k] = (u32)u->bRateCtrl[k];
    }
    return 0;
}

s32 eng_wq_attr_set_ext(engine_dev *dev, u32 i, const ivps_grp_attr_ext *a) {
    if (i >= ENG_WQ_NUM || !a) return ENG_ERR_PARAM;
    ZV_OSAL_SYNC_mutex_lock(&dev->wq_mutex[i]);
    engine_wq *wq = dev->wq[i];
    s32 rc = 0;
    if (!wq) {
        ENG_E(dev, "wq[%d] is NULL!\n", i);
        if (a->type == 3) ENG_E(dev, "wq[%d] has been destoryed !\n", i);
        rc = ENG_ERR_NO_WQ;
        goto out;
    }
    eng_out_desc *o = eng_attr_out(wq, 0);
    switch (a->type) {
    case 1: { /* crop */
        const ZV_IVPS_CROP_INFO_T *c = &a->crop;
        if (!c->bEnable) {
            o->crop_type = 0;
            break;
        }
        if (c->eCoordMode == 1) {
            o->crop_type = 3;
        } else if (c->eCoordMode == 0) {
            u32 cw = c->tCropRect.nW, ch = c->tCropRect.nH;
            /* Multiplying avoids the rounding of a division: for an output 1920 wide, a crop of 60
               passes because 60 * 32 is 1920, and 59 is refused with 1888. */
            if (cw * 32 < o->width || ch * 32 < o->height) {
                ENG_E(dev, "crop[%d, %d] output[%d, %d], scaleup more than 32 times.\n", cw, ch, o->width, o->height);
                ENG_E(dev, "error crop info, please check !\n");
                rc = ENG_ERR_PARAM;
                goto out;
            }
            /* The limits use the output size already in the descriptor, so the output has to be
               set first. While it is still 0 x 0, a crop of any other size is refused here. */
            if ((u32)o->width * 32 < cw || (u32)o->height * 32 < ch) {
                ENG_E(dev, "crop[%d, %d] output[%d, %d], scaledown more than 32 times.\n", cw, ch, o->width,
                      o->height);
                ENG_E(dev, "error crop info, please check !\n");
                rc = ENG_ERR_PARAM;
                goto out;
            }
            o->crop_type = 2;
        } else {
            ENG_E(dev, "error crop info CoordMode[%d], please check\n", c->eCoordMode);
            rc = ENG_ERR_PARAM;
            goto out;
        }
        o->crop[0] = (u16)c->tCropRect.nX;
        o->crop[1] = (u16)c->tCropRect.nY;
        o->crop[2] = (u16)c->tCropRect.nW;
        o->crop[3] = (u16)c->tCropRect.nH;
        break;
    }
    case 2: { /* output */
        const ZV_IVPS_CHN_ATTR_T *ca = &a->chn_attr;
        eng_frc_store(wq->attr + dev->desc->attr_frc_off, ca->nFRC);
        o->width = (u16)ca->nDstPicWidth;
        o->height = (u16)ca->nDstPicHeight;
        o->stride = ca->nDstPicStride;
        eng_out_format(o, (u32)ca->eDstPicFormat);
        ENG_D(dev, "[%s]  width%d height:%d  stride:%d\n", dev->desc->tag, o->width, o->height, o->stride);
        if (dev->desc->aspect_stretch_only && ca->tAspectRatio.eMode != 0) {
            ENG_E(dev, "not support aspect mode[%d]!\n", ca->tAspectRatio.eMode);
            rc = ENG_ERR_PARAM;
            goto out;
        }
        rc = eng_aspect_set(dev, wq, &ca->tAspectRatio, o->dst);
        if (rc) goto out;
        /* The pool changes only with source 1; otherwise the id from before stays. Type 6 does the
           same without touching the output's size or format. */
        if (a->pool.ePoolSrc == 1) eng_attr_pool_set(wq, a->pool.PoolId);
        break;
    }
    case 3: /* backup fifo on */
        if (a->backup_cnt > ENG_BACKUP_FIFO) {
            ENG_E(dev, "nBFifoDepth[%d] should small than BACKUP_FIFO_MAX_CAPACITY:%d !\n", a->backup_cnt,
                  ENG_BACKUP_FIFO);
            ENG_E(dev, "GRP[%d]CHN[%d]  %s backup fifo init fail\n", a->grp, i, dev->desc->name);
            rc = ENG_ERR_STATE;
            goto out;
        }
        /* Enabling twice is no error: the warning is logged, and the first depth and the records
           already in the fifo are kept. */
        if (wq->backup_en) {
            ENG_W(dev, "wq_idx: %d, backup_fifo_enable: %d has been enabled.\n", i, wq->backup_en);
            break;
        }
        wq->backup_depth = a->backup_cnt;
        wq->run_state = ENG_RUN;
        eng_fifo_init(&wq->backup_fifo, wq->backup_data, ENG_BACKUP_FIFO);
        wq->backup_en = 1;
        break;
    case 4:
        /* The mutex is given up before the call, and both ways out return directly, because the
           shared exit would unlock it a second time. Type 5 follows the same pattern. */
        ZV_OSAL_SYNC_mutex_unlock(&dev->wq_mutex[i]);
        rc = eng_backup_fifo_disable(dev, i);
        if (rc) {
            ENG_E(dev, "GRP[%d]CHN[%d]  %s backup fifo deinit fail\n", a->grp, i, dev->desc->name);
            return ENG_ERR_STATE;
        }
        return 0;
    case 5:
        ZV_OSAL_SYNC_mutex_unlock(&dev->wq_mutex[i]);
        rc = eng_clean_fifo(dev, i);
        if (rc) {
            ENG_E(dev, "GRP[%d]CHN[%d]  %s clean up fifo fail\n", a->grp, i, dev->desc->name);
            return ENG_ERR_STATE;
        }
        return 0;
    case 6:
        if (a->pool.ePoolSrc == 1) eng_attr_pool_set(wq, a->pool.PoolId);
        break;
    case 7:
        eng_ufrc_store(wq->attr + dev->desc->attr_ufrc_off, &a->user_frc);
        wq->stat.UserFRC = (u32)a->user_frc.bEnable;
        break;
    default:
        ENG_E(dev, "error attr_type[%d], please check\n", a->type);
        rc = ENG_ERR_PARAM;
    }
out:
    ZV_OSAL_SYNC_mutex_unlock(&dev->wq_mutex[i]);
    return rc;
}

s32 eng_chn_attr_set_inter(engine_dev *dev, u32 i, const ivps_chn_inter *m) {
    if (i >= ENG_WQ_NUM || !m) return ENG_ERR_PARAM;
    ENG_D(dev, " enter wq_idx:%d msg:%d\n", i, m->msg);
    ZV_OSAL_SYNC_mutex_lock(&dev->wq_mutex[i]);
    engine_wq *wq = dev->wq[i];
    s32 rc = 0, restart = 0;
    if (!wq) {
        ENG_E(dev, "chn[%d] has been destoryed !\n", i);
        ENG_E(dev, "GRP[%d]CHN[%d] msg[%d] zv%s fail\n", m->grp, m->chn, m->msg, dev->desc->name);
        ZV_OSAL_SYNC_mutex_unlock(&dev->wq_mutex[i]);
        return ENG_ERR_STATE;
    }
    switch (m->msg) {
    case 0:
        wq->run_state = ENG_RUN_STOPPED;
        wq->backup_taken = 0;
        wq->vo_seq = m->value;
        break;
    case 1:
        /* A step is accepted from the other states but not while running, where it gets a warning
           and returns 0 all the same. */
        if (wq->run_state != ENG_RUN) {
            wq->vo_seq = m->value;
            wq->run_state = ENG_RUN_STEP;
            restart = 1;
        } else {
            ENG_W(dev, "Cur status: %d, can't change to %d.\n", 0, 3);
        }
        break;
    case 2:
    case 6:
        wq->run_state = ENG_RUN;
        wq->backup_taken = 0;
        restart = 1;
        break;
    case 3:
    /* Messages 3 and 4 are accepted and change nothing. */
    case 4:
        break;
    case 5:
        if (wq->run_state != ENG_RUN) {
            wq->run_state = ENG_RUN_REFRESH;
            /* Refresh sets both sequence numbers to the message's value, where stop and step set
               vo_seq alone. */
            wq->vo_seq = wq->vo_tmp_seq = m->value;
            wq->backup_taken = 0;
            restart = 1;
        } else {
            ENG_W(dev, "Cur status: %d, can't change to %d.\n", 0, 2);
        }
        break;
    default:
        ENG_E(dev, "GRP[%d] CHN[%d] error msg:%d\n", m->grp, m->chn, m->msg);
        rc = ENG_ERR_PARAM;
    }
    ZV_OSAL_SYNC_mutex_unlock(&dev->wq_mutex[i]);
    /* Called after the unlock, so the flow is not restarted with this work queue's mutex held. A
       stop, or a message turned down above, does not get here. */
    if (restart) eng_restart(dev);
    return rc;
}

s32 eng_link_set(engine_dev *dev, u32 i, const ivps_link_cfg *cfg) {
    if (i >= ENG_WQ_NUM || !cfg) return ENG_ERR_PARAM;
    /* The whole record is replaced, whether or not the work queue exists. Creation writes grp_idx
       afterwards, so a link belongs after the creation. */
    dev->link[i] = *cfg;
    return 0;
}

s32 eng_fifodepth_set(engine_dev *dev, u32 i, u8 depth) {
    engine_wq *wq = eng_wq(dev, i);
    if (!wq) {
        ENG_E(dev, "wq[%d] is NULL!\n", i);
        return ENG_ERR_NO_WQ;
    }
    /* A depth outside 1 to ENG_IN_FIFO is not refused but becomes 2, so 0 gives 2 as well. */
    wq->fifo_depth = depth >= 1 && depth <= ENG_IN_FIFO ? depth : 2;
    return 0;
}

s32 eng_frc_keep(const u8 *ufrc, const u8 *frc, u64 n) {
    if (ufrc && *(const u32 *)ufrc) {
        u8 len = ufrc[4];
        /* Frames count from 1 and the pattern repeats: with 5 entries, frame 7 uses index 6 % 5,
           which is 1. */
        u32 idx = len ? (u32)((n - 1) % len) : (u32)(n - 1);
        if (idx >= 70) return 1;
        return ((const u32 *)(ufrc + 8))[idx] != 0;
    }
    if (!frc) return 1;
    u16 src = *(const u16 *)frc, dst = *(const u16 *)(frc + 2);
    /* The shared helper answers whether to skip the frame, so its result is turned round. Without
       any rate attribute each frame is kept. */
    return !ivps_frame_skip_ctrl(src, dst, n);
}
