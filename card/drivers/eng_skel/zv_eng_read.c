/* Engine skeleton: the output read path (read, poll, release), the backup fifo, the core's fifo
 * queries, the fifo emptying of clean-up and destroy, and the debug frame print. */
#include "zv_eng_skel_internal.h"

static int eng_read_locked(engine_dev *dev, engine_wq *wq, s32 i, char __user *buf, int count) {
    if (eng_fifo_len(&wq->out_fifo) == 0) {
        ENG_W(dev, "wq[%d]: output fifo is empty!\n", i);
        return 0;
    }
    unsigned long size = (unsigned long)count * sizeof(ivps_frame);
    ivps_frame *recs = zv_os_mem_kzalloc(dev->desc->mod_id, size, 0);
    if (!recs) {
        ENG_E(dev, "Mem alloc failed, size:0x%lx\n", size);
        return ENG_ERR_NOMEM;
    }
    /* each frame handed out is lent: only the release of a lent block is taken back */
    int room = (int)(ENG_LENT_MAX - wq->lent_cnt);
    if (count > room) count = room;
    /* the frames before a failed job's record are handed out first; that record alone fails the
     * read that takes it */
    int n = 0;
    for (ivps_frame *h; n < count && (h = eng_fifo_peek(&wq->out_fifo)) != NULL; n++) {
        if (eng_rec_failed(h)) {
            if (n == 0) {
                eng_fifo_get(&wq->out_fifo, &recs[0]);
                ENG_D(dev, "wq[%d]: the job of seq_num:%lld failed\n", i, (long long)recs[0].seq_num);
                zv_os_mem_kfree(dev->desc->mod_id, recs);
                return ENG_ERR_RUN;
            }
            break;
        }
        eng_fifo_get(&wq->out_fifo, &recs[n]);
    }
    if (n == 0) {
        ENG_E(dev, "wq[%d]: fifo read fail!\n", i);
        zv_os_mem_kfree(dev->desc->mod_id, recs);
        return ENG_ERR_READ;
    }
    for (int k = 0; k < n; k++) recs[k].format = (u16)frameformat_ivps2global(recs[k].format);
    if (ZV_OSAL_DEV_copy_to_user(buf, recs, (unsigned long)n * sizeof(ivps_frame))) {
        /* the frames go back to their pool rather than being lost with their references */
        for (int k = 0; k < n; k++) zv_ivps_block_release(&recs[k].blk, &wq->stat.RefcntDec);
        zv_os_mem_kfree(dev->desc->mod_id, recs);
        return ENG_ERR_COPY;
    }
    for (int k = 0; k < n; k++)
        if (recs[k].blk.blk_id) wq->lent[wq->lent_cnt++] = recs[k].blk.blk_id;
    ENG_D(dev, "wq[%d]: count:%d copied:%d pts:%llx\n", i, count, n, (unsigned long long)recs[0].pts);
    ENG_D(dev, "%s done seq_num:%lld\n", __func__, (long long)recs[0].seq_num);
    zv_os_mem_kfree(dev->desc->mod_id, recs);
    return n;
}

int eng_read(engine_dev *dev, char __user *buf, int count, ZV_OSAL_FILE_T *file) {
    ENG_D(dev, "%s count:%d exist:%d\n", __func__, count, dev->present);
    if (!dev->present) {
        ENG_E(dev, "[%s]device is not exit!\n", dev->desc->tag);
        return ENG_ERR_NOT_READY;
    }
    if (count < 1 || count > ENG_OUT_FIFO) {
        ENG_E(dev, "[%s] size must be between 1-32!\n", dev->desc->tag);
        return ENG_ERR_PARAM;
    }
    s32 i = eng_file_wq(file);
    engine_wq *wq = i >= 0 ? eng_wq(dev, (u32)i) : NULL;
    if (!wq) {
        ENG_E(dev, "wq[%d] is NULL!\n", i);
        return ENG_ERR_NO_WQ;
    }
    ZV_OSAL_SYNC_mutex_lock(&dev->wq_mutex[i]);
    int rc = eng_read_locked(dev, wq, i, buf, count);
    ZV_OSAL_SYNC_mutex_unlock(&dev->wq_mutex[i]);
    return rc;
}

unsigned int eng_poll(engine_dev *dev, ZV_OSAL_POLL_T *table, ZV_OSAL_FILE_T *file) {
    ENG_D(dev, "%s enter\n", __func__);
    ZV_OSAL_poll_wait(table, &dev->wait);
    s32 i = eng_file_wq(file);
    engine_wq *wq = i >= 0 ? eng_wq(dev, (u32)i) : NULL;
    u32 filled = wq && dev->wq_sts[i] != ENG_WQ_FREE ? eng_fifo_len(&wq->out_fifo) : 0;
    unsigned int mask;
    if (dev->present && (!wq || dev->wq_sts[i] == ENG_WQ_FREE))
        mask = ZV_OSAL_POLLERR; /* no work queue on this node: nothing will become readable */
    else if (!dev->present)
        mask = filled ? 0x59u : 0x18u;
    else
        mask = filled ? 0x145u : 0x104u;
    ENG_D(dev, "%s done exist:%d mask:%x\n", __func__, dev->present, mask);
    return mask;
}

s32 eng_frame_release(engine_dev *dev, u32 i, unsigned long arg) {
    ivps_frame f;
    if (ZV_OSAL_DEV_copy_from_user(&f, (const void __user *)arg, sizeof(f))) {
        ENG_E(dev, "%s failed to copy frame from user\n", __func__);
        return ENG_ERR_COPY;
    }
    ENG_D(dev, "release blk_id:%x blk_id_c:%x\n", f.blk.blk_id, f.blk.blk_id_c);
    engine_wq *wq = eng_wq(dev, i);
    if (!wq) return ENG_ERR_NO_WQ;
    ZV_OSAL_SYNC_mutex_lock(&dev->wq_mutex[i]);
    u32 k;
    for (k = 0; k < wq->lent_cnt; k++)
        if (wq->lent[k] == f.blk.blk_id) break;
    if (!f.blk.blk_id || k >= wq->lent_cnt) {
        ZV_OSAL_SYNC_mutex_unlock(&dev->wq_mutex[i]);
        ENG_E(dev, "wq[%d] blk_id:%x is not lent by this work queue!\n", i, f.blk.blk_id);
        return ENG_ERR_PARAM;
    }
    wq->lent[k] = wq->lent[--wq->lent_cnt];
    ZV_OSAL_SYNC_mutex_unlock(&dev->wq_mutex[i]);
    zv_ivps_block_decref(&f.blk, &wq->stat.RefcntDec);
    return 0;
}

s32 eng_get_frame(engine_dev *dev, u32 i, ivps_frame_block *out) {
    unsigned long flags = 0;
    ZV_OSAL_SYNC_spin_lock_irqsave(&dev->lock, &flags);
    engine_wq *wq = eng_wq(dev, i);
    if (!wq || !out) {
        ZV_OSAL_SYNC_spin_unlock_irqrestore(&dev->lock, &flags);
        ENG_E(dev, "[%s]chn[%d] is NULL!\n", dev->desc->tag, i);
        return ENG_ERR_NO_WQ;
    }
    if (wq->backup_depth) {
        if (wq->run_state == ENG_RUN_STOPPED || wq->run_state == ENG_RUN_STEP) {
            u32 id = 0, n = eng_fifo_len(&wq->backup_fifo);
            for (u32 k = 0; k < n; k++) {
                ivps_frame rec;
                eng_fifo_get(&wq->backup_fifo, &rec);
                if (!id && rec.seq_num == wq->vo_seq) id = rec.blk.blk_id;
                eng_fifo_put(&wq->backup_fifo, &rec);
            }
            out->blk_id = id;
        } else if (wq->run_state == ENG_RUN || wq->run_state == ENG_RUN_REFRESH) {
            ivps_frame *h = eng_fifo_peek(&wq->backup_fifo);
            out->blk_id = h ? h->blk.blk_id : 0;
        }
    } else {
        ivps_frame *h = eng_fifo_peek(&wq->in_fifo);
        out->blk_id = h ? h->blk.blk_id : 0;
    }
    ZV_OSAL_SYNC_spin_unlock_irqrestore(&dev->lock, &flags);
    return 0;
}

s32 eng_infifo_probe(engine_dev *dev, u32 i) {
    engine_wq *wq = eng_wq(dev, i);
    if (!wq) {
        ENG_E(dev, "[%s]wq[%d] is not created!\n", dev->desc->tag, i);
        return 0;
    }
    u32 n = eng_fifo_len(&wq->in_fifo);
    if (n == 0) return IVPS_FIFO_EMPTY;
    if (eng_link_type(dev, i) == IVPS_LINK_INTERNAL) zv_ivps_read_wakeup(dev->link[i].src);
    return n < wq->fifo_depth ? IVPS_FIFO_ROOM : IVPS_FIFO_FULL;
}

s32 eng_push_data_to_backup_fifo(engine_dev *dev, engine_wq *wq) {
    ZV_OSAL_SYNC_spin_lock(&dev->lock);
    while (eng_fifo_len(&wq->backup_fifo) >= 1 && eng_fifo_len(&wq->backup_fifo) >= wq->backup_depth) {
        ivps_frame old;
        eng_fifo_get(&wq->backup_fifo, &old);
        zv_ivps_block_decref(&old.blk, &wq->stat.RefcntDec);
    }
    if (dev->desc->engine_id == ENG_ID_GDC)
        ENG_D(dev, "fifo_count:%d backup_fifo_depth:%d\n", eng_fifo_len(&wq->backup_fifo), wq->backup_depth);
    if (dev->desc->engine_id != ENG_ID_VPP) ENG_D(dev, "push_data seq:%lld\n", (long long)wq->cur_in.seq_num);
    if (eng_fifo_put(&wq->backup_fifo, &wq->cur_in)) zv_ivps_block_incref(&wq->cur_in.blk, &wq->stat.RefcntInc);
    ZV_OSAL_SYNC_spin_unlock(&dev->lock);
    return 0;
}

static void eng_fifo_drain(engine_wq *wq, frame_fifo *f) {
    ivps_frame rec;
    while (eng_fifo_get(f, &rec)) zv_ivps_block_decref(&rec.blk, &wq->stat.RefcntDec);
}

s32 eng_backup_fifo_disable(engine_dev *dev, u32 i) {
    engine_wq *wq = eng_wq(dev, i);
    if (!wq) {
        ENG_E(dev, "chn[%d] has been destoryed !\n", i);
        return ENG_ERR_NO_WQ;
    }
    if (!wq->backup_en) {
        ENG_D(dev, "wq_idx: %d, backup_fifo_enable: %d has been disable.\n", i, wq->backup_en);
        return 0;
    }
    wq->backup_en = 0;
    wq->backup_depth = 0;
    eng_fifo_drain(wq, &wq->backup_fifo);
    return 0;
}

s32 eng_clean_fifo(engine_dev *dev, u32 i) {
    unsigned long flags = 0;
    engine_wq *wq = eng_wq(dev, i);
    if (!wq) {
        ENG_E(dev, "chn[%d] has been destoryed !\n", i);
        return ENG_ERR_NO_WQ;
    }
    ENG_D(dev, "WQ[%d] clean_fifo \n", i);
    ZV_OSAL_SYNC_spin_lock_irqsave(&dev->lock, &flags);
    eng_detach_locked(dev, wq);
    ZV_OSAL_SYNC_spin_unlock_irqrestore(&dev->lock, &flags);
    eng_wq_ref r = {dev, i};
    if (!eng_wait_cond(dev, eng_wq_left, &r, 1000)) {
        ENG_E(dev, "WQ[%d]cur frame is in process\n", i);
        dump_stack();
    }
    eng_fifo_drain(wq, &wq->backup_fifo);
    /* a job still running after the wait keeps its input: its completion takes it */
    eng_in_fifo_drop(dev, wq);
    ZV_OSAL_SYNC_spin_lock_irqsave(&dev->lock, &flags);
    eng_attach_locked(dev, wq);
    ZV_OSAL_SYNC_spin_unlock_irqrestore(&dev->lock, &flags);
    wq->run_state = ENG_RUN;
    wq->backup_taken = 0;
    return eng_restart(dev);
}

void eng_fifo_block_rls(engine_dev *dev, engine_wq *wq) {
    /* a job still on the hardware after destroy's wait keeps its input: its completion takes it */
    u32 had = eng_in_fifo_drop(dev, wq);
    if (had && eng_link_type(dev, (u32)wq->wq_idx) == IVPS_LINK_INTERNAL) zv_ivps_wakeup(dev->link[wq->wq_idx].src);
    eng_fifo_drain(wq, &wq->out_fifo);
    /* and its outputs, which the engine may still write: the completion drops them */
    const s32 on_hw = dev->core_num <= 1 && dev->cur_wq == (u32)wq->wq_idx;
    if (dev->desc->outputs_release && !on_hw) dev->desc->outputs_release(wq);
    /* blocks still lent to the node's reader go back with the work queue */
    for (u32 k = 0; k < wq->lent_cnt; k++) {
        ivps_frame_block b = {0};
        b.blk_id = wq->lent[k];
        zv_ivps_block_decref(&b, &wq->stat.RefcntDec);
    }
    wq->lent_cnt = 0;
}

void eng_frame_print(engine_dev *dev, const ivps_frame *f) {
    ENG_D(dev, "chn id:%d reserve:%llx\n", f->chn_id, (unsigned long long)f->reserve);
    ENG_D(dev, "pts:%llx seq:%llx format:%d\n", (unsigned long long)f->pts, (unsigned long long)f->seq_num, f->format);
    ENG_D(dev, "blk_id: %x, blk_id_c: %x\n", f->blk.blk_id, f->blk.blk_id_c);
    switch (dev->desc->engine_id) {
    case 1: /* TDP */
        ENG_D(dev, "addr: 0x%llx, addrc: 0x%llx\n", (unsigned long long)f->blk.addr, (unsigned long long)f->blk.addr_c);
        ENG_D(dev, "stride:%d, src_w: %d, src_h: %d\n", f->stride, f->src_w, f->src_h);
        ENG_D(dev, "fbc en:%d, level:%d, x0: %d, y0: %d\n", f->fbc_en, f->compress_level, f->src_x0, f->src_y0);
        ENG_D(dev, "pic_width:%d, pic_height: %d\n", f->pic_w, f->pic_h);
        break;
    case 2: /* GDC */
        ENG_D(dev, "fbdc en:%d, level: %d\n", f->fbc_en, f->compress_level);
        ENG_D(dev, "crop en:%d  w:%d h:%d\n", f->crop_en, f->src_w, f->src_h);
        ENG_D(dev, "x0: %d, y0: %d\n", f->src_x0, f->src_y0);
        break;
    default:
        ENG_D(dev, "stride:%d, w: %d, h: %d\n", f->stride, f->w, f->h);
        ENG_D(dev, "fbcdc en:%d, x0: %d, y0: %d\n", f->fbc_en, f->src_x0, f->src_y0);
        break;
    }
}
