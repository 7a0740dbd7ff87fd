/* Engine skeleton: the job flow. Sends and their admission, try_start, the restart, piston_pop
 * (choose, arm the watchdog, start), the interrupt pair, piston_push (hand-over), the trigger
 * work, the retry scheduler, the watchdog reset and runtime suspend. */
#include "zv_eng_skel_internal.h"

/* ---- sends ---- */
s32 eng_rgb_order_check(engine_dev *dev, u32 wq, u16 in_fmt, u16 out_fmt) {
    /* Rejected only when neither format has bit 15 and they differ in bit 14. From 0x4001 to
       0x0001 the XOR gives 0x4000 and the job is refused; 0x4001 to 0x4002 passes, and 0xC001 to
       0x0001 passes because bit 15 is set. */
    if ((in_fmt & 0x8000) || (out_fmt & 0x8000) || !((in_fmt ^ out_fmt) & 0x4000)) return 0;
    ENG_E(dev, "WQ[%d] input format:0x%x to output format:0x%x: red and blue not exchanged, not supported\n", wq,
          in_fmt, out_fmt);
    return ENG_ERR_NOT_SUPPORT;
}

/* ---- block holds ---- */
/* The admission open on this thread (each thread serves one call at a time). */
static _Thread_local eng_holds *s_admission;

/* Pushes `h` on this thread's stack of admissions. It usually lives in the caller's frame, so
   eng_admission_close has to run before that frame returns, or s_admission would point at dead
   memory. Nested opens work because `outer` restores the previous one. */
void eng_admission_open(eng_holds *h) {
    h->blk = NULL;
    h->n = h->cap = 0;
    h->outer = s_admission;
    s_admission = h;
}

void eng_admission_close(engine_dev *dev) {
    eng_holds *h = s_admission;
    if (!h) return;
    s_admission = h->outer;
    /* Only the blocks no job took over are still here. eng_job_holds_attach empties the set when
       it moves it, so after a successful send this releases nothing, and after a refused one it
       gives everything back. */
    eng_holds_put(dev, h);
}

/* `b` (referenced by the caller) into `h`: a block already there gives the extra reference back.
 * 0, or -1 without memory (the reference is then the caller's). */
static s32 eng_holds_add(const engine_dev *dev, eng_holds *h, struct cmm_block *b) {
    /* A block is kept once per set, however many planes or ranges lie in it, so a single put at
       the end balances it. */
    for (u32 k = 0; k < h->n; k++)
        if (h->blk[k] == b) {
            zv_block_put(b);
            return 0;
        }
    /* The array grows from 4 to 8 to 16 entries. The new one is allocated before the old one is
       freed, so running out of memory leaves the set as it was. */
    if (h->n == h->cap) {
        u32 cap = h->cap ? h->cap * 2 : 4;
        struct cmm_block **v = zv_os_mem_kzalloc(dev->desc->mod_id, sizeof(*v) * cap, 0);
        if (!v) return -1;
        for (u32 k = 0; k < h->n; k++) v[k] = h->blk[k];
        if (h->blk) zv_os_mem_kfree(dev->desc->mod_id, h->blk);
        h->blk = v;
        h->cap = cap;
    }
    h->blk[h->n++] = b;
    return 0;
}

/* Gives back each reference and the array, and leaves the set empty and usable. Its callers in
   this flow run it outside hold_lock, on a copy taken under the lock. */
void eng_holds_put(engine_dev *dev, eng_holds *h) {
    for (u32 k = 0; k < h->n; k++) zv_block_put(h->blk[k]);
    if (h->blk) zv_os_mem_kfree(dev->desc->mod_id, h->blk);
    h->blk = NULL;
    h->n = h->cap = 0;
}

/* Checks that a range lies in an allocated block and, with an admission open on this thread, keeps
   that block referenced for the job. A zero address or size fails with ENG_ERR_PARAM. */
s32 eng_phys_range_take(const engine_dev *dev, u64 phys, u64 size) {
    /* the block is held while the pool answers, so that the answer is about this block */
    struct cmm_block *b = phys && size ? zv_block_get_range(phys, size) : NULL;
    if (!b || !zv_pool_engine_range_ok(phys, size)) {
        if (b) zv_block_put(b);
        return ENG_ERR_PARAM;
    }
    /* Without an admission nobody would own the reference, so it is returned at once: the answer
       holds for now, but the block is not pinned afterwards. */
    if (!s_admission) {
        zv_block_put(b);
        return 0;
    }
    /* On success the reference belongs to the admission. On failure it is still ours and is put
       back below. */
    if (eng_holds_add(dev, s_admission, b) == 0) return 0;
    zv_block_put(b);
    return ENG_ERR_NOMEM;
}

/* More than a test: inside an admission a successful call also pins the block, exactly as
   eng_phys_range_take does. It only adds a log line that separates lack of memory from a bad
   range. */
s32 eng_phys_range_check(const engine_dev *dev, u64 phys, u64 size) {
    s32 rc = eng_phys_range_take(dev, phys, size);
    if (rc == ENG_ERR_NOMEM)
        ENG_E(dev, "range %llx+%llx: no memory to hold its block\n", (unsigned long long)phys,
              (unsigned long long)size);
    else if (rc)
        ENG_E(dev, "range %llx+%llx is not in an allocated block\n", (unsigned long long)phys,
              (unsigned long long)size);
    return rc;
}

/* A tag carries the slot number plus one in its low 4 bits and a 28-bit generation above. Slot
   index 2 with generation 5 gives 0x53, which reads back as slot 3 and generation 5. The number
   has to fit in 4 bits, so ENG_JOB_SLOTS may not exceed 15. */
#define ENG_HOLD_SLOT(tag) ((tag) & 0xFu)
#define ENG_HOLD_GEN(tag) ((tag) >> 4)

/* The job of `rec`, about to be queued in `wq`, takes the open admission's holds over (none
 * open or empty: the record names no slot); 0, or ENG_ERR_FULL when the work queue has no free
 * job slot (the holds stay with the admission). */
static s32 eng_job_holds_attach(engine_wq *wq, ivps_frame *rec) {
    engine_dev *dev = wq->dev;
    eng_holds *h = s_admission;
    unsigned long flags = 0;
    /* Cleared first, so that a value which came in with the caller's frame is not later taken for
       a tag of ours. */
    rec->blk.reserved1 = 0;
    if (!h || !h->n) return 0;
    /* hold_lock nests inside `lock`: eng_retry_work_schedule drops an input while its caller holds
       `lock`. Nothing may therefore take `lock` while holding hold_lock. */
    ZV_OSAL_SYNC_spin_lock_irqsave(&dev->hold_lock, &flags);
    for (u32 k = 0; k < ENG_JOB_SLOTS; k++) {
        eng_job_slot *j = &wq->job[k];
        if (j->used) continue;
        j->used = 1;
        /* Masked to 28 bits because the tag shifts it left by 4. When the masked counter comes out
           as 0, for example at 0x10000000, the next value 1 is used, so generation 0 is not handed
           out. */
        j->gen = (++wq->job_gen) & 0x0FFFFFFFu;
        if (!j->gen) j->gen = (++wq->job_gen) & 0x0FFFFFFFu;
        /* Moves the ownership of the block array into the slot. The admission's copy is emptied
           below, otherwise eng_admission_close would release the blocks while the job still needs
           them. */
        j->holds = *h;
        rec->blk.reserved1 = (j->gen << 4) | (k + 1);
        ZV_OSAL_SYNC_spin_unlock_irqrestore(&dev->hold_lock, &flags);
        h->blk = NULL;
        h->n = h->cap = 0;
        return 0;
    }
    ZV_OSAL_SYNC_spin_unlock_irqrestore(&dev->hold_lock, &flags);
    ENG_E(dev, "WQ[%d] no job slot for the blocks of a send\n", wq->wq_idx);
    return ENG_ERR_FULL;
}

/* The holds of the job slot `tag` names go (a stale tag: nothing). */
static void eng_job_holds_release(engine_wq *wq, u32 tag) {
    engine_dev *dev = wq->dev;
    unsigned long flags = 0;
    eng_holds h = {NULL, 0, 0, NULL};
    /* Tag 0 means that the job holds no blocks; a slot number beyond the table is ignored as well,
       before it is used as an index. */
    if (!tag || !ENG_HOLD_SLOT(tag) || ENG_HOLD_SLOT(tag) > ENG_JOB_SLOTS) return;
    eng_job_slot *j = &wq->job[ENG_HOLD_SLOT(tag) - 1];
    ZV_OSAL_SYNC_spin_lock_irqsave(&dev->hold_lock, &flags);
    /* The generation tells a reused slot from the original. If tag 0x53 was released and its slot
       was taken again with generation 6, a second release of 0x53 matches nothing and the new job
       keeps its blocks. */
    if (j->used && j->gen == ENG_HOLD_GEN(tag)) {
        h = j->holds;
        j->used = 0;
        j->holds.blk = NULL;
        j->holds.n = j->holds.cap = 0;
    }
    ZV_OSAL_SYNC_spin_unlock_irqrestore(&dev->hold_lock, &flags);
    eng_holds_put(dev, &h);
}

/* Ends a queued input: it gives back the block reference eng_try_start took and the blocks held
   for the job. The tag is read before the record is passed on and cleared afterwards, so a second
   drop of the same record finds no holds. */
void eng_job_input_drop(engine_wq *wq, ivps_frame *rec) {
    u32 tag = rec->blk.reserved1;
    zv_ivps_block_decref(&rec->blk, &wq->stat.RefcntDec);
    rec->blk.reserved1 = 0;
    eng_job_holds_release(wq, tag);
}

/* Empties the slots whatever their generation, for a work queue that is going away. A tag released
   later finds `used` at 0 and does nothing. */
void eng_job_holds_drop_all(engine_wq *wq) {
    engine_dev *dev = wq->dev;
    if (!dev) return;
    for (u32 k = 0; k < ENG_JOB_SLOTS; k++) {
        unsigned long flags = 0;
        eng_holds h = {NULL, 0, 0, NULL};
        ZV_OSAL_SYNC_spin_lock_irqsave(&dev->hold_lock, &flags);
        if (wq->job[k].used) {
            h = wq->job[k].holds;
            wq->job[k].used = 0;
            wq->job[k].holds.blk = NULL;
            wq->job[k].holds.n = wq->job[k].holds.cap = 0;
        }
        ZV_OSAL_SYNC_spin_unlock_irqrestore(&dev->hold_lock, &flags);
        eng_holds_put(dev, &h);
    }
}

static s32 eng_frc_of(engine_dev *dev, engine_wq *wq) {
    /* 0 means that rate control skips this frame. The callers have already advanced in_cnt, so the
       count passed in includes the current frame. */
    return eng_frc_keep(wq->attr + dev->desc->attr_ufrc_off, wq->attr + dev->desc->attr_frc_off, wq->in_cnt);
}

s32 eng_fbc_input_check(engine_dev *dev, u32 wq, const ivps_frame *frame) {
    /* Checks a compressed input; uncompressed frames pass at once. The form in the low 5 bits must
       lie in 0x0A to 0x10. Levels 1 to 9 then pass without a look at the headers, level 0 needs
       large enough header sizes, and anything else is refused. */
    const u32 form = frame->format & 0x1F;
    if (!frame->fbc_en) return 0;
    if (form >= 0x0A && form <= 0x10) {
        if (frame->compress_level >= 1 && frame->compress_level <= 9) return 0;
        if (frame->compress_level == 0) {
            /* lossless: each plane's header (64 bytes a pair of rows) lies inside its header size */
            const u32 crows = form == 0x10 ? 0 : form >= 0x0D ? frame->h : (frame->h + 1) / 2;
            /* For h = 1080 the first plane needs 64 * 540 = 34560 bytes. Forms 0x0A to 0x0C have
               540 second-plane rows and need 17280, forms 0x0D to 0x0F have 1080 and need 34560,
               and form 0x10 needs 0. Odd heights round up, so the last single row still counts as
               a pair. */
            const u64 need = 64ull * ((frame->h + 1) / 2), need_c = 64ull * ((crows + 1) / 2);
            if (frame->header_size >= need && frame->header_size_c >= need_c) return 0;
            ENG_E(dev, "WQ[%d] lossless compressed input of height %d: header sizes %d, %d below %lld, %lld\n", wq,
                  frame->h, frame->header_size, frame->header_size_c, (long long)need, (long long)need_c);
            return ENG_ERR_NOT_SUPPORT;
        }
    }
    ENG_E(dev, "WQ[%d] compressed input of format:0x%x at level %d: not supported\n", wq, frame->format,
          frame->compress_level);
    return ENG_ERR_NOT_SUPPORT;
}

static s32 eng_wq_sendframe_admitted(engine_dev *dev, u32 i, ivps_frame *frame);
static s32 eng_wq_send_user_admitted(engine_dev *dev, u32 i, unsigned long arg);

/* Wraps the send in an admission, so that blocks pinned by range checks during the call either
   move to the queued job or are released on the way out, whichever return the inner function
   takes. */
s32 eng_wq_sendframe(engine_dev *dev, u32 i, ivps_frame *frame) {
    eng_holds h;
    eng_admission_open(&h);
    s32 rc = eng_wq_sendframe_admitted(dev, i, frame);
    eng_admission_close(dev);
    return rc;
}

/* Same bracket as eng_wq_sendframe, for a frame that still has to be copied from user space. */
s32 eng_wq_send_user(engine_dev *dev, u32 i, unsigned long arg) {
    eng_holds h;
    eng_admission_open(&h);
    s32 rc = eng_wq_send_user_admitted(dev, i, arg);
    eng_admission_close(dev);
    return rc;
}

static s32 eng_wq_sendframe_admitted(engine_dev *dev, u32 i, ivps_frame *frame) {
    const engine_desc *desc = dev->desc;
    if (!frame) return ENG_ERR_PARAM;
    if (desc->frame_check) {
        s32 rc = desc->frame_check(frame);
        if (rc) {
            ENG_E(dev, "[%s]wq[%d] input frame para validity check fail!\n", desc->tag, i);
            return rc;
        }
    }
    engine_wq *wq = eng_wq(dev, i);
    if (!wq) {
        ENG_E(dev, "[%s]wq[%d] is NULL!\n", desc->tag, i);
        return ENG_ERR_NO_WQ;
    }
    if (desc->wq_frame_check) {
        s32 rc = desc->wq_frame_check(wq, frame);
        if (rc) return rc;
    }
    if (eng_fbc_input_check(dev, i, frame)) return ENG_ERR_NOT_SUPPORT;
    /* Counted after the checks but before the room test: a frame refused for a full FIFO still
       advances the rate-control count, while an invalid one does not. */
    wq->in_cnt++;
    wq->stat.PrivSeqNum = wq->in_cnt;
    /* The limit here is the work queue's own fifo_depth; eng_wq_send_user_admitted compares with
       the fixed ENG_IN_FIFO. */
    if (eng_fifo_len(&wq->in_fifo) >= wq->fifo_depth) {
        if (desc->engine_id == ENG_ID_GDC)
            ENG_D(dev, "WQ[%d]input fifo overflow!\n", i);
        else if (desc->overflow_warn)
            ENG_W(dev, "[%s]eng_wq_sendframe input fifo overflow!\n", desc->tag);
        else
            ENG_D(dev, "[%s]eng_wq_sendframe input fifo overflow!\n", desc->tag);
        /* The frame is refused, but the queue has work, so an idle engine is given a push before
           the caller hears that it is full. */
        eng_restart(dev);
        return ENG_ERR_FULL;
    }
    frame->chn_id = (u8)i;
    eng_frame_print(dev, frame);
    /* A frame skipped by rate control counts as a successful send: the caller gets 0, nothing is
       queued and no reference is taken. */
    if (!eng_frc_of(dev, wq)) return 0;
    s32 rc = eng_try_start(dev, wq, frame);
    if (rc < 0) {
        ENG_W(dev, "[%s]eng_wq_sendframe fifo is blocked!\n", desc->tag);
        return rc;
    }
    return 0;
}

static s32 eng_wq_send_user_admitted(engine_dev *dev, u32 i, unsigned long arg) {
    const engine_desc *desc = dev->desc;
    engine_wq *wq = eng_wq(dev, i);
    ivps_frame frame;
    if (!wq) {
        ENG_E(dev, "wq[%d] is NULL!\n", i);
        return ENG_ERR_NO_WQ;
    }
    /* On this path the frame is counted before it is copied or checked, so even one that fails to
       copy advances the count. */
    wq->in_cnt++;
    wq->stat.PrivSeqNum = wq->in_cnt;
    if (eng_fifo_len(&wq->in_fifo) >= ENG_IN_FIFO) {
        if (desc->overflow_warn)
            ENG_W(dev, "eng_wq_send_user input fifo overflow!\n");
        else
            ENG_D(dev, "eng_wq_send_user input fifo overflow!\n");
        eng_restart(dev);
        return ENG_ERR_FULL;
    }
    if (ZV_OSAL_DEV_copy_from_user(&frame, (const void __user *)arg, sizeof(frame))) {
        ENG_E(dev, "eng_wq_send_user failed to copy frame from user\n");
        return ENG_ERR_COPY;
    }
    /* The format is translated before the checks, which compare it with the engine's own format
       codes. */
    frame.format = frameformat_global2ivps((u32)frame.format);
    eng_frame_print(dev, &frame);
    if (desc->frame_check) {
        s32 rc = desc->frame_check(&frame);
        if (rc) return rc;
    }
    if (desc->user_frame_check) {
        s32 rc = desc->user_frame_check(wq, &frame);
        if (rc) return rc;
    }
    if (eng_fbc_input_check(dev, i, &frame)) return ENG_ERR_NOT_SUPPORT;
    if (desc->user_send_frc && !eng_frc_of(dev, wq)) return 0; /* skipped: nothing queued or referenced */
    s32 rc = eng_try_start(dev, wq, &frame);
    if (rc < 0) ENG_W(dev, "eng_wq_send_user fifo is blocked!\n");
    return rc;
}

s32 eng_try_start(engine_dev *dev, engine_wq *wq, ivps_frame *frame) {
    unsigned long flags = 0;
    /* The holds are attached before the frame enters the FIFO, so a completion that follows at
       once already finds a valid tag in the record. Each failure below has to undo this by hand,
       because the admission no longer owns the blocks. */
    s32 rc = eng_job_holds_attach(wq, frame);
    if (rc) return rc;
    ZV_OSAL_SYNC_spin_lock_irqsave(&dev->lock, &flags);
    /* `attached` is read under the same lock as the put, so a frame cannot slip into the FIFO of a
       work queue that has just left the attached set. */
    if (!wq->attached) {
        ENG_E(dev, "[%s]input fifo is not ready!\n", dev->desc->tag);
        ZV_OSAL_SYNC_spin_unlock_irqrestore(&dev->lock, &flags);
        eng_job_holds_release(wq, frame->blk.reserved1);
        frame->blk.reserved1 = 0;
        return ENG_ERR_NOT_READY;
    }
    /* Stamped under the lock, so the times follow the queue order; eng_choose_locked compares them
       to find the oldest frame. */
    frame->pts_priv = (u64)ktime_get();
    if (!eng_fifo_put(&wq->in_fifo, frame)) {
        ENG_E(dev, "[%s]input fifo is full!\n", dev->desc->tag);
        ZV_OSAL_SYNC_spin_unlock_irqrestore(&dev->lock, &flags);
        eng_job_holds_release(wq, frame->blk.reserved1);
        frame->blk.reserved1 = 0;
        return ENG_ERR_FULL;
    }
    /* The reference is taken before the lock is dropped. The completion removes the frame under
       this lock, so it cannot give the reference back before it exists. */
    zv_ivps_block_incref(&frame->blk, &wq->stat.RefcntInc);
    ZV_OSAL_SYNC_spin_unlock_irqrestore(&dev->lock, &flags);
    wq->stat.InFrmCnt++;
    ivps_sta_info_dot(frame->pts_priv, &wq->stat);
    if (eng_link_type(dev, (u32)wq->wq_idx) == IVPS_LINK_INTERNAL) zv_ivps_read_wakeup(dev->link[wq->wq_idx].src);
    /* The frame is queued by now, so an engine that is already running needs nothing more: its
       next pop will see the frame. */
    return eng_restart(dev);
}

s32 eng_restart(engine_dev *dev) {
    unsigned long flags = 0;
    if (dev->core_num > 1) return eng_cores_restart(dev);
    ZV_OSAL_SYNC_spin_lock_irqsave(&dev->lock, &flags);
    /* `started` works as a token. The context that changes it from 0 to 1 is the one that enters
       eng_piston_pop; the others return, because the running job's completion pops again. With two
       senders at once only one starts the engine. */
    if (dev->started) {
        ZV_OSAL_SYNC_spin_unlock_irqrestore(&dev->lock, &flags);
        return 0;
    }
    dev->started = 1;
    ZV_OSAL_SYNC_spin_unlock_irqrestore(&dev->lock, &flags);
    eng_piston_pop(dev);
    return 0;
}

/* ---- choosing the next job ---- */
/* The backup record of `seq` copied into cur_in; 1 when found. The order is kept. */
static s32 eng_backup_find(engine_wq *wq, u64 seq) {
    s32 found = 0;
    u32 n = eng_fifo_len(&wq->backup_fifo);
    /* The loop has to go through all n records even after a match. Looking for 8 in [7, 8, 9] and
       stopping there would leave [9, 7, 8]; the full turn restores [7, 8, 9]. */
    for (u32 k = 0; k < n; k++) {
        ivps_frame rec;
        eng_fifo_get(&wq->backup_fifo, &rec);
        if (!found && rec.seq_num == seq) {
            wq->cur_in = rec;
            found = 1;
        }
        eng_fifo_put(&wq->backup_fifo, &rec);
    }
    return found;
}

/* One attached work queue: 1 when it offers a job (cur_in filled), 2 for a refresh hit. */
static s32 eng_candidate(engine_dev *dev, engine_wq *wq, s32 *full) {
    /* `full` is set when a queue has to wait for something other than a new send. It makes
       eng_piston_pop arm the retry timer and not let the engine go idle. */
    if (wq->run_state == ENG_RUN_STOPPED) return 0;
    ivps_link_cfg *l = &dev->link[wq->wq_idx];
    if (zv_ivps_query_display_mode(l->grp_idx)) {
        /* the destination's room was asked for one frame: a second core starting a job of the same
         * work queue meanwhile would overfill it, and the oldest frame would be dropped */
        if (ivps_query_dstfifo_status_by_src(l->src) != IVPS_FIFO_ROOM ||
            (dev->core_num > 1 && eng_wq_on_hw(dev, (u32)wq->wq_idx))) {
            *full = 1;
            return 0;
        }
    }
    if (wq->run_state == ENG_RUN_REFRESH) {
        /* A refresh replays the backup FIFO once. With three records from number 10 on, vo_tmp_seq
           goes through 10, 11 and 12 while backup_taken reaches 3, and the next call turns the
           queue to STOPPED. */
        if (wq->backup_taken >= eng_fifo_len(&wq->backup_fifo)) {
            wq->run_state = ENG_RUN_STOPPED;
            return 0;
        }
        if (eng_backup_find(wq, wq->vo_tmp_seq) && wq->cur_in.seq_num == wq->vo_tmp_seq) {
            wq->vo_tmp_seq++;
            wq->backup_taken++;
            return 2;
        }
        /* Logged only while the first wanted number is missing; a gap later in the replay just
           waits for the next retry. */
        if (wq->vo_tmp_seq == wq->vo_seq)
            ENG_E(dev, "WQ[%d] fail get frame by vo_seq[%lld] in backupfifo\n", wq->wq_idx, (long long)wq->vo_seq);
        *full = 1;
        return 0;
    }
    /* The head is only copied and stays queued until eng_piston_push removes it. That is what lets
       the watchdog run the same frame again after a reset. */
    ivps_frame *head = eng_fifo_peek(&wq->in_fifo);
    if (!head) return 0;
    wq->cur_in = *head;
    return 1;
}

/* Round robin over the attached set from the entry after the cursor (VPP), or the oldest queued
 * frame over all of them (the others, `oldest_first`). */
engine_wq *eng_choose_locked(engine_dev *dev, s32 *full) {
    /* To be called with `lock` held. It returns the chosen work queue with cur_in filled, or NULL;
       `full` then tells an empty engine from one that has to wait. */
    u32 n = dev->active_cnt;
    if (n == 0) return NULL;
    if (!dev->desc->oldest_first) {
        /* The attached set can shrink below the cursor between two calls, so the cursor is brought
           back into range before it is used. */
        if (dev->wq_idx_cursor < 0 || (u32)dev->wq_idx_cursor >= n) {
            ENG_W(dev, "wq_idx_cursor: %d, wq_max_idx: %d, wq_idx_cursor changes to 0.\n", dev->wq_idx_cursor, n);
            dev->wq_idx_cursor = 0;
        }
        /* Starting at k = 1 makes the last served queue the last candidate. With n = 3 and the
           cursor at 1 the order is 2, 0, 1. */
        for (u32 k = 1; k <= n; k++) {
            u32 pos = ((u32)dev->wq_idx_cursor + k) % n;
            engine_wq *wq = dev->active[pos];
            if (wq && eng_candidate(dev, wq, full)) {
                dev->wq_idx_cursor = (s32)pos;
                return wq;
            }
        }
        return NULL;
    }
    engine_wq *best = NULL;
    u64 best_pts = ~0ull;
    for (u32 k = 0; k < n; k++) {
        engine_wq *wq = dev->active[k];
        s32 c = wq ? eng_candidate(dev, wq, full) : 0;
        /* A refresh hit has to be taken now: eng_candidate has already advanced vo_tmp_seq and
           backup_taken, so passing it over would lose that frame from the replay. */
        if (c == 2) return wq;
        /* The comparison is strict, so of two equal times the queue earlier in the set wins. */
        if (c == 1 && wq->cur_in.pts_priv < best_pts) {
            best_pts = wq->cur_in.pts_priv;
            best = wq;
        }
    }
    if (best) {
        ivps_frame *head = eng_fifo_peek(&best->in_fifo);
        if (head) best->cur_in = *head;
    }
    return best;
}

/* Entered with `started` already set by this context. It either starts a job, leaves the engine
   idle with `started` 0, or leaves it waiting for a retry with `started` still 1. `lock` is held
   through the choice and the start callback, so that callback must not take it. */
s32 eng_piston_pop(engine_dev *dev) {
    const engine_desc *desc = dev->desc;
    ZV_OSAL_SYNC_spin_lock(&dev->lock);
    dev->retry_wait = 0;
    /* Suspend only sets a flag; the engine goes idle here, at the next boundary between two jobs,
       and queued frames stay where they are. */
    if (dev->sleeping) {
        ENG_D(dev, "%s is sleep pts_temp:%llx\n", desc->name, ~0ull);
        dev->cur_wq = ENG_NO_WQ;
        dev->started = 0;
        ZV_OSAL_SYNC_spin_unlock(&dev->lock);
        eng_job_left(dev);
        return 0;
    }
    s32 full = 0;
    engine_wq *wq = eng_choose_locked(dev, &full);
    if (!wq) {
        ENG_D(dev, "pop pts_temp:%llx\n", ~0ull);
        if (full) {
            /* `started` stays 1 on purpose, so senders do not enter a pop meanwhile;
               eng_retry_work recognises this state by retry_wait and takes over. */
            dev->retry_wait = 1;
            ZV_OSAL_SYNC_spin_unlock(&dev->lock);
            if (dev->retry_timer) {
                /* Stopped before it is started, so an earlier arming is replaced and the wait
                   counts from now. */
                ZV_OSAL_DEV_hrtimer_stop(dev->retry_timer);
                ZV_OSAL_DEV_hrtimer_start(dev->retry_timer);
            }
            return 0;
        }
        dev->cur_wq = ENG_NO_WQ;
        /* Cleared under the lock that covered the choice. A frame queued before was seen by it,
           and a sender that comes later finds 0 and restarts the engine, so no frame is left
           waiting unnoticed. */
        dev->started = 0;
        ZV_OSAL_SYNC_spin_unlock(&dev->lock);
        eng_job_left(dev);
        return 0;
    }
    u32 i = (u32)wq->wq_idx;
    u64 now = (u64)ktime_get();
    dev->cur_wq = (u16)i;
    dev->t_start = now;
    /* t_end is 0 until the first job has finished, and without this test the time before it would
       count as idle. With t_end at 100 and now at 140 the idle time grows by 40. */
    if (dev->t_end) dev->idle_ns += now - dev->t_end;
    ENG_D(dev, "pop pts: %llx (pts_priv:%llx pts_temp:%llx)\n", (unsigned long long)wq->cur_in.pts,
          (unsigned long long)wq->cur_in.pts_priv, (unsigned long long)wq->cur_in.pts_priv);
    /* Cleared before the watchdog is armed: if it fires during a long start, eng_reset_work sees 0
       and arms itself again without touching the job. */
    dev->pop_finished = 0;
    dev->job_fault = 0;
    /* Armed before the hardware starts. The interrupt thread takes a failed cancel to mean that
       the watchdog owns the job, so a quick interrupt must already find the work pending. */
    ZV_OSAL_SYNC_schedule_delayed_work(&dev->reset_work, ZV_OSAL_TM_msecs_to_jiffies(eng_watchdog_ms(dev, i)));
    /* a job from the input fifo (not a refresh from the backup fifo) runs on its head */
    wq->head_on_hw = wq->run_state != ENG_RUN_REFRESH;
    s32 rc = desc->start ? desc->start(dev, wq) : ENG_DONE_NO_HW;
    if (rc == ENG_DONE_NO_HW) {
        /* finished without hardware: the completion runs from the trigger work */
        if (!ZV_OSAL_SYNC_cancel_delayed_work_sync(&dev->reset_work))
            ENG_W(dev, "WQ[%d] cancel_delayed_work fail  reset_work:%p work:%p ret1:%d\n", i, (void *)&dev->reset_work,
                  (void *)&dev->reset_work.work, 0);
        /* eng_piston_push takes `lock`, which is held here, so the completion has to run from a
           work. cur_wq and `started` stay set for it. */
        ZV_OSAL_SYNC_schedule_work(&dev->trigger_work);
        dev->pop_finished = 1;
        ZV_OSAL_SYNC_spin_unlock(&dev->lock);
        return 0;
    }
    /* Nothing runs on the hardware, so the watchdog is cancelled and the outputs go back.
       ENG_ERR_PARAM forces the input to be dropped, as the same frame would fail again; with other
       errors a display queue keeps its frame for a retry. */
    if (rc < 0) {
        ZV_OSAL_SYNC_cancel_delayed_work_sync(&dev->reset_work);
        if (desc->outputs_release) desc->outputs_release(wq);
        /* Reset before the retry is scheduled, because eng_retry_work pops again only when no work
           queue is current. */
        dev->cur_wq = ENG_NO_WQ;
        wq->head_on_hw = 0;
        eng_retry_work_schedule(dev, wq, rc == ENG_ERR_PARAM);
        dev->pop_finished = 1;
        ZV_OSAL_SYNC_spin_unlock(&dev->lock);
        ENG_E(dev, "WQ[%d]piston start err code=0x%x\n", i, -rc);
        return rc;
    }
    dev->started = 1;
    dev->pop_finished = 1;
    ZV_OSAL_SYNC_spin_unlock(&dev->lock);
    return 0;
}

/* ---- completion ---- */
static void eng_outputs_drop(engine_dev *dev, engine_wq *wq, u32 n) {
    /* A blk_id of 0 marks an output without a block, so unused entries are passed over, and `n` is
       limited to the size of cur_out. */
    for (u32 k = 0; k < n && k < ENG_OUT_MAX; k++)
        if (wq->cur_out[k].blk.blk_id) zv_ivps_block_release(&wq->cur_out[k].blk, &wq->stat.RefcntDec);
    (void)dev;
}

void eng_job_fail_handover(engine_dev *dev, engine_wq *wq, u32 fault, const ivps_frame *in) {
    u32 i = (u32)wq->wq_idx;
    ENG_E(dev, "WQ[%d] job not computed by the engine (status 0x%x): failed\n", i, fault);
    /* Tells the consumer that a job failed, so that it does not wait for a frame that will not
       come. Linked work queues pass the failure along the link; others get a record in the output
       FIFO. */
    if (dev->link[i].type != 0) {
        /* a group's pipeline: the failure goes along the link to the channels it feeds */
        zv_ivps_link_dispatch_failed(dev->link[i].src);
        return;
    }
    ivps_frame rec;
    /* The record carries no block, only the failed mark, the channel and the time and sequence
       number of the input. If the FIFO is full or detached it can be discarded without releasing
       anything. */
    ZV_OSAL_LIB_memset(&rec, 0, sizeof(rec));
    rec.valid = ENG_REC_FAILED;
    rec.chn_id = (u8)i;
    rec.pts = in->pts;
    rec.seq_num = in->seq_num;
    unsigned long flags = 0;
    ZV_OSAL_SYNC_spin_lock_irqsave(&dev->lock, &flags);
    s32 put = wq->attached && eng_fifo_put(&wq->out_fifo, &rec);
    ZV_OSAL_SYNC_spin_unlock_irqrestore(&dev->lock, &flags);
    if (put) ZV_OSAL_SYNC_wakeup(&dev->wait, 1);
}

/* Finishes the current job: accounts its time, takes the input off the FIFO, then hands the
   outputs to the reader or the link. It does not clear `started`; its callers go on to
   eng_piston_pop, which either starts the next job or goes idle. */
s32 eng_piston_push(engine_dev *dev) {
    const engine_desc *desc = dev->desc;
    u32 i = dev->cur_wq;
    engine_wq *wq = eng_wq(dev, i);
    /* Read and cleared at once, so the fault is not charged to a later job. */
    u32 fault = dev->job_fault;
    dev->job_fault = 0;
    if (!wq) {
        ENG_E(dev, "[%s]WQ[%d] is destroyed!\n", desc->tag, i);
        dev->cur_wq = ENG_NO_WQ;
        return ENG_ERR_NULL;
    }
    u32 sw_n = 0, hw_n = 0;
    /* (a failed job's outputs are not counted: GDC hands its output to a kernel callback there) */
    if (desc->outputs && !fault) desc->outputs(wq, &sw_n, &hw_n);
    ENG_D(dev, "[%s]wq[%d] software output num: %d.\n", desc->tag, i, sw_n);
    u64 now = (u64)ktime_get();
    dev->t_end = now;
    wq->stat.job_start = dev->t_start;
    wq->stat.job_end = now;
    dev->busy_ns += now - dev->t_start;
    ENG_D(dev, "[%s]wq[%d] pts: in:%llx out:%llx\n", desc->tag, i, (unsigned long long)wq->cur_in.pts,
          (unsigned long long)wq->cur_out[0].pts);
    ivps_frame in;
    /* A refresh job came from the backup FIFO, so the input FIFO's head is not its own and has to
       stay; the same test guards the input drops below. */
    if (wq->run_state != ENG_RUN_REFRESH) {
        wq->stat.OutFrmCnt++;
        unsigned long flags = 0;
        ZV_OSAL_SYNC_spin_lock_irqsave(&dev->lock, &flags);
        /* Removing the head and clearing head_on_hw happen under one lock, so nobody under that
           lock sees a mark that refers to the frame behind it. */
        s32 got = eng_fifo_get(&wq->in_fifo, &in);
        wq->head_on_hw = 0;
        ZV_OSAL_SYNC_spin_unlock_irqrestore(&dev->lock, &flags);
        if (!got) {
            ENG_E(dev, "WQ[%d]Error get element from input kfifo, ret:%d\n", i, 0);
            eng_job_input_drop(wq, &wq->cur_in);
            if (desc->outputs_release) desc->outputs_release(wq);
            dev->cur_wq = ENG_NO_WQ;
            return ENG_ERR_EMPTY;
        }
    } else {
        in = wq->cur_in;
    }
    ivps_link_cfg *l = &dev->link[i];
    if (l->type == IVPS_LINK_INTERNAL) zv_ivps_wakeup(l->src);
    /* A failed job hands on no picture, metadata or backup: input and outputs are released and
       only the failure is reported. `in` can still be passed after its drop because
       eng_job_fail_handover reads just its time and sequence number. */
    if (fault) {
        if (wq->run_state != ENG_RUN_REFRESH) eng_job_input_drop(wq, &in);
        if (desc->outputs_release) desc->outputs_release(wq);
        else eng_outputs_drop(dev, wq, ENG_OUT_MAX);
        eng_job_fail_handover(dev, wq, fault, &in);
        dev->cur_wq = ENG_NO_WQ;
        eng_job_left(dev);
        return ENG_ERR_RUN;
    }
    /* Without hardware outputs the job has the single output 0; otherwise only records with bit
       0x10 in `valid` receive the metadata. This and the backup step come before the input drop
       because they need the input's block still referenced. */
    if (hw_n == 0) {
        zv_ivps_metadata_transfer(wq->cur_in.blk.blk_id, wq->cur_out[0].blk.blk_id);
    } else {
        for (u32 k = 0; k < hw_n && k < ENG_OUT_MAX; k++)
            if (wq->cur_out[k].valid & 0x10) zv_ivps_metadata_transfer(wq->cur_in.blk.blk_id, wq->cur_out[k].blk.blk_id);
    }
    if (wq->backup_depth && wq->run_state != ENG_RUN_REFRESH) eng_push_data_to_backup_fifo(dev, wq);
    if (wq->run_state != ENG_RUN_REFRESH) eng_job_input_drop(wq, &in);

    /* Software outputs take precedence over hardware ones, and a job that reports neither has one:
       (2, 0) gives 2, (0, 3) gives 3 and (0, 0) gives 1. */
    u32 n = sw_n ? sw_n : (hw_n ? hw_n : 1);
    switch (l->type) {
    case 0: {
        unsigned long flags = 0;
        ZV_OSAL_SYNC_spin_lock_irqsave(&dev->lock, &flags);
        /* Checked again under the lock, since the work queue may have been detached while the job
           ran; the outputs then have no reader and are released. */
        if (!wq->attached) {
            ZV_OSAL_SYNC_spin_unlock_irqrestore(&dev->lock, &flags);
            ENG_E(dev, "ouput fifo is not ready!\n");
            eng_outputs_drop(dev, wq, n);
            break;
        }
        /* More entries than the mask means no free place: with a mask of 7 that is 8 entries. New
           outputs are dropped in that case; the engine does not wait for the reader. */
        if (eng_fifo_len(&wq->out_fifo) > wq->out_fifo.mask) {
            ZV_OSAL_SYNC_spin_unlock_irqrestore(&dev->lock, &flags);
            ENG_W(dev, "ouput fifo is full!\n");
            eng_outputs_drop(dev, wq, n);
            break;
        }
        for (u32 k = 0; k < n && k < ENG_OUT_MAX; k++) {
            if (hw_n && !sw_n && !(wq->cur_out[k].valid & 0x10)) continue;
            /* The test above ensures only one free place, so a job with several outputs can still
               run out of room, and each record that does not fit gives its block back. */
            if (!eng_fifo_put(&wq->out_fifo, &wq->cur_out[k]) && wq->cur_out[k].blk.blk_id)
                zv_ivps_block_release(&wq->cur_out[k].blk, &wq->stat.RefcntDec);
        }
        ZV_OSAL_SYNC_spin_unlock_irqrestore(&dev->lock, &flags);
        ENG_D(dev, "push pts: %llx seq_num:%lld\n", (unsigned long long)wq->cur_out[0].pts,
              (long long)wq->cur_out[0].seq_num);
        ZV_OSAL_SYNC_wakeup(&dev->wait, 1);
        break;
    }
    case 1:
    case 2:
    case 3: {
        dispatch_result result = {0, 0, 0};
        if (hw_n == 0) {
            zv_ivps_link_dispatch_internal(l->src, &wq->cur_out[0], &result);
            /* The dispatch is over, so the job gives back its own reference to the output. */
            eng_outputs_drop(dev, wq, 1);
        } else {
            zv_ivps_link_dispatch_multi_frame(l->src, wq->cur_out, NULL, &result);
            if (desc->outputs_release) desc->outputs_release(wq);
        }
        break;
    }
    default:
        break;
    }
    /* Cleared at the end, as the link and output steps above still belong to this work queue's
       job. */
    dev->cur_wq = ENG_NO_WQ;
    eng_job_left(dev);
    return 0;
}

/* Hard interrupt half: the descriptor's handler decides whether the thread runs. Without a handler
   each interrupt wakes the thread. */
int eng_irq(int irq, void *cookie) {
    (void)irq;
    engine_dev *dev = (engine_dev *)cookie;
    return dev->desc->irq ? dev->desc->irq(dev) : ZV_OSAL_IRQ_WAKE_THREAD;
}

int eng_irq_thread(int irq, void *cookie) {
    (void)irq;
    engine_dev *dev = (engine_dev *)cookie;
    /* The cancel decides who owns the job. If it fails, the watchdog work has already run, having
       completed, reset or kept the job, so pushing here could finish the same job twice. The sync
       variant also waits for a running reset to end. */
    if (!ZV_OSAL_SYNC_cancel_delayed_work_sync(&dev->reset_work)) {
        ENG_W(dev, "WQ[%d] cancel_delayed_work fail  reset_work:%p work:%p ret:%d\n", dev->cur_wq,
              (void *)&dev->reset_work, (void *)&dev->reset_work.work, 0);
        return ZV_OSAL_IRQ_HANDLED;
    }
    /* An interrupt without a current job has nothing to complete; the engine is marked idle so
       that the next send can start it. */
    if (dev->cur_wq >= ENG_WQ_NUM) {
        ENG_E(dev, "WQ[%d] index is invalid!\n", dev->cur_wq);
        dev->started = 0;
        dev->cur_wq = ENG_NO_WQ;
        return ZV_OSAL_IRQ_HANDLED;
    }
    /* The fault bits are saved for eng_piston_push, and the status is cleared before the next pop.
       Otherwise eng_job_ended would take the old status for the end of the new job. */
    dev->job_fault = dev->irq_status & dev->desc->fault_bits;
    dev->irq_status = 0;
    eng_piston_push(dev);
    eng_piston_pop(dev);
    /* Done from the thread on its first completed job; the flag keeps it from being repeated on
       each interrupt. */
    if (!dev->irq_thread_rt) {
        ZV_OSAL_sched_setscheduler(NULL, 1, 99);
        dev->irq_thread_rt = 1;
    }
    return ZV_OSAL_IRQ_HANDLED;
}

/* Completes a job that needed no hardware, then pops the next. The watchdog was already cancelled
   in eng_piston_pop, so unlike the interrupt thread it does not cancel anything. */
s32 eng_trigger_work(engine_dev *dev) {
    if (dev->cur_wq < ENG_WQ_NUM) {
        eng_piston_push(dev);
        return eng_piston_pop(dev);
    }
    ENG_E(dev, "WQ[%d] index is invalid!\n", dev->cur_wq);
    dev->started = 0;
    dev->cur_wq = ENG_NO_WQ;
    return -1;
}

/* ---- recovery ---- */
void eng_retry_work_schedule(engine_dev *dev, engine_wq *wq, s32 drop) {
    ivps_link_cfg *l = &dev->link[wq->wq_idx];
    /* A display queue keeps its frame and tries again on the timer, unless `drop` says that the
       frame itself is at fault. */
    if (!drop && zv_ivps_query_display_mode(l->grp_idx)) {
        dev->retry_wait = 1; /* the caller holds `lock` */
        if (dev->retry_timer) {
            ZV_OSAL_DEV_hrtimer_stop(dev->retry_timer);
            ZV_OSAL_DEV_hrtimer_start(dev->retry_timer);
        }
        return;
    }
    ivps_frame rec;
    /* The head is the frame that failed to start, so it is removed together with its references. A
       refresh job has no entry in this FIFO, and popping would lose an unrelated frame. */
    if (wq->run_state != ENG_RUN_REFRESH && eng_fifo_get(&wq->in_fifo, &rec)) eng_job_input_drop(wq, &rec);
    dev->cur_wq = ENG_NO_WQ;
    /* Idle state, so that eng_retry_work goes through eng_restart and not through the waiting
       branch. */
    dev->started = 0;
    ENG_W(dev, "WQ[%d]pop VB from input fifo\n", wq->wq_idx);
    zv_ivps_wakeup(l->src);
    /* the next frames of the engine are tried from the retry work (the lock is held here) */
    ZV_OSAL_SYNC_schedule_work(&dev->retry_work);
}

/* The timer callback only counts and queues the work; the pop, which takes locks and programs the
   engine, runs in the work. */
int eng_retry_timer_trig(void *data) {
    engine_dev *dev = (engine_dev *)data;
    dev->retries++;
    ZV_OSAL_SYNC_schedule_work(&dev->retry_work);
    return 0;
}

/* A display retry leaves `started` set with nothing on the hardware and the engine waiting for
 * this work: pop again; after a drop the engine is idle and the restart takes it. A started
 * engine that is not waiting is in another context's pop (one context in piston_pop at a time). */
void eng_retry_work(engine_dev *dev) {
    unsigned long flags = 0;
    ZV_OSAL_SYNC_spin_lock_irqsave(&dev->lock, &flags);
    s32 mine = dev->started && dev->retry_wait && dev->cur_wq == ENG_NO_WQ;
    /* Claimed under the lock, so a second run of the work finds 0 and does not enter
       eng_piston_pop beside this one. */
    if (mine) dev->retry_wait = 0;
    s32 idle = !dev->started;
    ZV_OSAL_SYNC_spin_unlock_irqrestore(&dev->lock, &flags);
    if (mine)
        eng_piston_pop(dev);
    else if (idle)
        eng_restart(dev);
}

/* The job's interrupt has come (its status saved by the hard handler, under `lock` for an engine
 * with hw_stop). */
static s32 eng_job_ended(engine_dev *dev) {
    unsigned long flags = 0;
    ZV_OSAL_SYNC_spin_lock_irqsave(&dev->lock, &flags);
    s32 ended = dev->irq_status != 0;
    ZV_OSAL_SYNC_spin_unlock_irqrestore(&dev->lock, &flags);
    return ended;
}

/* The watchdog, run when a job's completion did not cancel it in time. It saves the registers,
   stops the engine, releases the outputs, resets the hardware and pops again. It returns early
   when the start is still running, when the job ended after all, or when the engine cannot be
   stopped. */
void eng_reset_work(engine_dev *dev) {
    const engine_desc *desc = dev->desc;
    u32 sts = desc->status_reg ? readl((u8 __iomem *)dev->regs + desc->status_reg) : 0;
    ENG_E(dev, "%s (started:%d wq_idx:%d irq_sta:0x%x)pop_finished:%d!\n", desc->tag, dev->started, dev->cur_wq, sts,
          dev->pop_finished);
    if (!dev->pop_finished) {
        /* the start is still programming: the job is watched again from now, or it would never be */
        ENG_E(dev, "WQ%d pop is not finished, irqsta:%x\n\n", dev->cur_wq, sts);
        ZV_OSAL_SYNC_schedule_delayed_work(&dev->reset_work,
                                           ZV_OSAL_TM_msecs_to_jiffies(eng_watchdog_ms(dev, dev->cur_wq)));
        return;
    }
    /* The registers are saved before the stop and reset change them. The two counters limit the
       number of dumps, and an engine without a register address is skipped. */
    if (dev->reset_cnt <= 9 && dev->stop_fails <= 9 && dev->reg_phys) {
        char path[96];
        ZV_OSAL_LIB_snprintf(path, sizeof(path), "/opt/data/ZVSyslog/%s_rest%d_wq%d_reg_config.bin", desc->name,
                             (int)dev->reset_cnt, (int)dev->cur_wq);
        u64 phys = dev->reg_phys;
        if (ivps_save_file_by_phyaddr(&phys, desc->reg_size, path) == desc->reg_size)
            _zv_printk(13, "IVPS", 4, "[W][%s:%d] %s is saved!\n", __func__, __LINE__, path);
        else
            _zv_printk(13, "IVPS", 4, "[W][%s:%d] %s is saved fail!\n", __func__, __LINE__, path);
    }
    u8 stopped = 0;
    if (desc->hw_stop && dev->started && dev->cur_wq < ENG_WQ_NUM) {
        /* the outputs go only once the engine writes nothing more; a job whose interrupt came
         * meanwhile (its thread waits for this work) is completed, not dropped */
        s32 busy = eng_job_ended(dev) ? 0 : desc->hw_stop(dev);
        /* Asked again after hw_stop, because the interrupt can arrive while the engine is being
           stopped. The completion is done here since the interrupt thread's cancel fails and it
           returns without pushing. */
        if (eng_job_ended(dev)) {
            ENG_W(dev, "WQ[%d] ended before its reset: completed\n", dev->cur_wq);
            dev->job_fault = dev->irq_status & desc->fault_bits;
            dev->irq_status = 0;
            eng_piston_push(dev);
            eng_piston_pop(dev);
            return;
        }
        /* The engine may still write to the output blocks, so nothing is released; the job stays
           current and the next watchdog run tries again. */
        if (busy) {
            dev->stop_fails++;
            ENG_E(dev, "WQ[%d] engine still busy: the job is kept, the watchdog armed again\n", dev->cur_wq);
            ZV_OSAL_SYNC_schedule_delayed_work(&dev->reset_work,
                                               ZV_OSAL_TM_msecs_to_jiffies(eng_watchdog_ms(dev, dev->cur_wq)));
            return;
        }
        stopped = 1;
    }
    if (dev->cur_wq < ENG_WQ_NUM) {
        engine_wq *wq = eng_wq(dev, dev->cur_wq);
        if (!wq) {
            ENG_E(dev, "WQ[%d] is destroyed!\n", dev->cur_wq);
        } else {
            /* every output of the job, not only the first four (a multi-output job has up to 32) */
            u32 sw_n = 0, hw_n = 0;
            if (desc->outputs) desc->outputs(wq, &sw_n, &hw_n);
            u32 n = sw_n > hw_n ? sw_n : hw_n;
            /* Between 4 and ENG_OUT_MAX entries are cleared: a count of 1 still covers 4, and a
               count of 20 covers 20 if the table is that large. Zeroing each record keeps its
               block from being released again. */
            if (n < 4) n = 4;
            for (u32 k = 0; k < n && k < ENG_OUT_MAX; k++) {
                zv_ivps_block_decref(&wq->cur_out[k].blk, &wq->stat.RefcntDec);
                ZV_OSAL_LIB_memset(&wq->cur_out[k], 0, sizeof(ivps_frame));
            }
            /* the input stays queued for the restart; a work queue destroyed meanwhile (out of
             * the attached set) restarts nothing: its frames go with their references */
            unsigned long flags = 0;
            ZV_OSAL_SYNC_spin_lock_irqsave(&dev->lock, &flags);
            wq->head_on_hw = 0;
            const s32 gone = !wq->attached;
            ZV_OSAL_SYNC_spin_unlock_irqrestore(&dev->lock, &flags);
            if (gone) eng_in_fifo_drop(dev, wq);
        }
    }
    /* An engine that is not started has no job to repeat, so it is neither reset nor popped. */
    if (!dev->started) return;
    /* A dedicated reset is preferred; hw_stop stands in for it only if it has not already run
       above. */
    if (desc->hw_reset) desc->hw_reset(dev);
    else if (desc->hw_stop && !stopped) desc->hw_stop(dev);
    dev->reset_cnt++;
    dev->watchdogs++;
    if (desc->hw_init) desc->hw_init(dev);
    /* `started` stays 1, so this context still owns the pop. The input of an attached queue was
       not removed, so the interrupted frame is a candidate again. */
    dev->cur_wq = ENG_NO_WQ;
    eng_piston_pop(dev);
}

/* A nonzero flag suspends and 0 resumes; `i` only serves the log. Suspending sets `sleeping`,
   which the next eng_piston_pop turns into idle, and waits for that. On a timeout it logs and
   still returns 0, with `sleeping` left set. */
s32 eng_runtime_suspend(engine_dev *dev, u32 i, u8 flag) {
    unsigned long flags = 0;
    ENG_D(dev, "enter.\n");
    if (flag) {
        ZV_OSAL_SYNC_spin_lock_irqsave(&dev->lock, &flags);
        dev->sleeping = 1;
        ZV_OSAL_SYNC_spin_unlock_irqrestore(&dev->lock, &flags);
        if (!eng_wait_cond(dev, eng_idle, dev, 10000)) {
            ENG_E(dev, "WQ[%d]cur frame is in process\n", i);
            dump_stack();
            return 0;
        }
    } else {
        ZV_OSAL_SYNC_spin_lock_irqsave(&dev->lock, &flags);
        dev->sleeping = 0;
        ZV_OSAL_SYNC_spin_unlock_irqrestore(&dev->lock, &flags);
        /* Frames queued while sleeping were accepted but not started, so the resume has to restart
           the engine itself and not wait for the next send. */
        eng_restart(dev);
    }
    ENG_D(dev, "exit.\n");
    return 0;
}
