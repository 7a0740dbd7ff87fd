/* zv_ivps: frame flow: group send, channel read and poll, fifo gets, releases, the external
 * dispatch out of a group, the system driver's callbacks, and the USER references handed to
 * each process. */
#include "zv_ivps_internal.h"

/* Moves frames through a group: in from user space or a linked module, on to engine input fifos or
   straight out at channels without a filter, and back to readers through each channel's read fifo.
   Fifos carry block ids only; the frame metadata is looked up by id through the global frame
   table. A queued entry of a channel or debug fifo holds an IVPS_MOD_ID pool reference, while a
   frame copied to a process holds an IVPS_USER_ID one, recorded per process and group until it is
   released or the last close. Sleepers share g_ivps_grp_dev.wait, and their conditions also end
   when the group leaves IVPS_STS_STARTED. */
s32 ivps_meta_play_mode(u32 block);

/* ---- USER references handed out, per process and group ---- */
#define IVPS_HANDED_MAX 4096
/* One record stands for all USER references a process holds on one block of one group: handing out
   the same block twice gives count 2, not two records. A slot is free when count is 0, whatever
   its other fields still say. */
typedef struct {
    s32 tgid;
    s32 grp;
    u32 block;
    u32 count;
} ivps_handed;
/* How many opens a process has on one group. Zero opens marks the slot as free. */
typedef struct {
    s32 tgid;
    s32 grp;
    s32 opens;
} ivps_opener;

static ZV_OSAL_DEFINE_SPINLOCK(s_handed_lock); /* guards s_handed */
static ivps_handed s_handed[IVPS_HANDED_MAX];
static ivps_opener s_openers[IVPS_HANDED_MAX]; /* under the global mutex */

/* Called after the USER reference has been taken, so that a later release or last close finds a
   record to match. With no free slot only a warning is logged and the reference stays unrecorded. */
void ivps_user_block_handed(s32 grp, u32 block) {
    s32 tgid = ZV_OSAL_get_current_tgid();
    unsigned long flags = 0;
    ivps_handed *free_slot = NULL;
    ZV_OSAL_SYNC_spin_lock_irqsave(&s_handed_lock, &flags);
    for (u32 i = 0; i < IVPS_HANDED_MAX; i++) {
        ivps_handed *h = &s_handed[i];
        /* count has to be tested along with the keys, because a freed slot keeps its old tgid, grp
           and block and would otherwise still match. */
        if (h->count && h->tgid == tgid && h->grp == grp && h->block == block) {
            h->count++;
            ZV_OSAL_SYNC_spin_unlock_irqrestore(&s_handed_lock, &flags);
            return;
        }
        /* The first free slot is only remembered and the scan goes on, since a matching record may
           sit further along. Taking it at once could split one block over two records. */
        if (!h->count && !free_slot) free_slot = h;
    }
    if (free_slot) {
        free_slot->tgid = tgid;
        free_slot->grp = grp;
        free_slot->block = block;
        free_slot->count = 1;
    }
    ZV_OSAL_SYNC_spin_unlock_irqrestore(&s_handed_lock, &flags);
    if (!free_slot) IVPS_W("GRP[%d] handed block table full, block:%x not tracked\n", grp, block);
}

/* 0 when this process holds a USER reference on the block it got from the group. */
s32 ivps_user_block_return(s32 grp, u32 block) {
    s32 tgid = ZV_OSAL_get_current_tgid();
    unsigned long flags = 0;
    s32 rc = IVPS_ERR_PARAM;
    ZV_OSAL_SYNC_spin_lock_irqsave(&s_handed_lock, &flags);
    for (u32 i = 0; i < IVPS_HANDED_MAX; i++) {
        ivps_handed *h = &s_handed[i];
        if (h->count && h->tgid == tgid && h->grp == grp && h->block == block) {
            h->count--;
            rc = 0;
            break;
        }
    }
    ZV_OSAL_SYNC_spin_unlock_irqrestore(&s_handed_lock, &flags);
    return rc;
}

/* Takes one reference per pass and rescans from the start, so a record with count 3 leads to three
   passes and three decrefs. The pass that finds no record leaves block at 0, which ends the loop. */
void ivps_user_blocks_give_back(s32 grp, s32 tgid) {
    for (;;) {
        u32 block = 0;
        unsigned long flags = 0;
        ZV_OSAL_SYNC_spin_lock_irqsave(&s_handed_lock, &flags);
        for (u32 i = 0; i < IVPS_HANDED_MAX; i++) {
            ivps_handed *h = &s_handed[i];
            if (h->count && h->tgid == tgid && h->grp == grp) {
                h->count--;
                block = h->block;
                break;
            }
        }
        /* The lock is dropped before the log and the pool call, so neither runs under the spinlock
           with interrupts off. The count is already lowered by then, so no other path can return
           the same reference. */
        ZV_OSAL_SYNC_spin_unlock_irqrestore(&s_handed_lock, &flags);
        if (!block) return;
        IVPS_W("GRP[%d] PID[%d] still held block:%x, given back\n", grp, tgid, block);
        zv_pool_decref(block, IVPS_USER_ID);
    }
}

/* Counts the calling process's open files of a group's nodes (global mutex held); its last
 * close gives back the blocks it still holds. */
void ivps_user_open(s32 grp, s32 delta) {
    s32 tgid = ZV_OSAL_get_current_tgid();
    ivps_opener *slot = NULL, *free_slot = NULL;
    for (u32 i = 0; i < IVPS_HANDED_MAX; i++) {
        ivps_opener *o = &s_openers[i];
        if (o->opens && o->tgid == tgid && o->grp == grp) {
            slot = o;
            break;
        }
        if (!o->opens && !free_slot) free_slot = o;
    }
    if (delta > 0) {
        if (!slot) slot = free_slot;
        if (!slot) return;
        slot->tgid = tgid;
        slot->grp = grp;
        slot->opens++;
        return;
    }
    if (!slot) return;
    /* tgid is that of the process making this call, so its own records are the ones given back.
       Reaching 0 also frees the slot for reuse. */
    if (--slot->opens == 0) ivps_user_blocks_give_back(grp, tgid);
}

/* ---- waits ---- */
typedef struct {
    ivps_grp_info *g;
    s32 grp;
    s32 chn;
} ivps_wait_arg;

/* True when no enabled source reports a status other than empty or room; one such source among
   several makes it false. A group that is not started also counts as true, or a sender would sleep
   on after a stop. */
static int ivps_infifo_not_full(const void *param) {
    const ivps_wait_arg *a = param;
    if (g_ivps_grp_dev.grp_state[a->grp] != IVPS_STS_STARTED) return 1;
    for (u32 i = 0; i < a->g->filter_info.in_chn_num && i < 5; i++) {
        ivps_filter_id s = a->g->filter_info.in_src[i];
        if (!s.enable) continue;
        s32 st = ivps_infifo_probe(s);
        if (st != IVPS_FIFO_EMPTY && st != IVPS_FIFO_ROOM) return 0;
    }
    return 1;
}

/* True does not prove that there is an entry: a group that is no longer started ends the wait too,
   so the reader still has to handle an empty fifo. */
static int ivps_kfifo_output_has_data(const void *param) {
    const ivps_wait_arg *a = param;
    return g_ivps_grp_dev.grp_state[a->grp] != IVPS_STS_STARTED || ivps_kfifo_len(&a->g->chn[a->chn].fifo) != 0;
}

/* Wants an entry in every enabled source, not just one: with two sources and one empty it stays
   false. With no source enabled it is true at once, and ivps_grp_fifo_get then ends in
   IVPS_ERR_EMPTY. */
static int ivps_grp_fifo_has_data(const void *param) {
    const ivps_wait_arg *a = param;
    if (g_ivps_grp_dev.grp_state[a->grp] != IVPS_STS_STARTED) return 1;
    for (u32 i = 0; i < 5; i++) {
        ivps_filter_id s = a->g->filter_info.in_src[i];
        if (s.enable && ivps_infifo_probe(s) == IVPS_FIFO_EMPTY) return 0;
    }
    return 1;
}

/* Returns 0 on timeout, a negative value when the wait is broken off and a positive one when the
   condition came true. Callers pass a timeout above zero; zero and negative ones are handled
   before this call. */
static long ivps_timed_wait(ZV_OSAL_SYNC_wait_cond_func_t cond, ivps_wait_arg *a, s32 timeout_ms) {
    unsigned long ticks = ZV_OSAL_TM_msecs_to_jiffies((unsigned int)timeout_ms);
    /* Keeps at least one tick, so a short timeout that converts to 0 still sleeps rather than
       expiring at once. */
    if (ticks == 0) ticks = 1;
    return ZV_OSAL_SYNC_wait_interruptible_timeout(&g_ivps_grp_dev.wait, cond, a, ticks);
}

/* Timeout 0 does not wait, a negative one waits without limit, a positive one is in milliseconds.
   There is no result: after a timeout or an interrupted wait the caller still feeds the frame, and
   ivps_infifo_send gives the outcome. */
static void ivps_grp_send_wait(s32 grp, ivps_grp_info *g, s32 timeout) {
    ivps_wait_arg a = {g, grp, 0};
    if (timeout == 0 || ivps_infifo_not_full(&a)) return;
    if (timeout < 0) {
        int rc = ZV_OSAL_SYNC_wait_interruptible(&g_ivps_grp_dev.wait, ivps_infifo_not_full, &a);
        if (rc != 0 && rc != -2) IVPS_E("GRP[%d] wait event interrupt fail! retval:%d\n", grp, rc);
        return;
    }
    long rc = ivps_timed_wait(ivps_infifo_not_full, &a, timeout);
    if (rc == 0)
        IVPS_E("GRP[%d] wait event interrupt timeout:%d! retval:%d\n", grp, timeout, -110);
    else if (rc < 0)
        IVPS_E("GRP[%d] wait event interrupt timeout:%d fail! retval:%ld\n", grp, timeout, rc);
}

/* ---- input debug fifo ---- */
void input_debug_fifo_remove_excessive_items(s32 grp, u32 max) {
    ivps_grp_info *g = ivps_grp_get(grp);
    if (!g) return;
    u32 blk;
    while (ivps_kfifo_len(&g->dbg_fifo) > max && ivps_kfifo_pop(&g->dbg_fifo, &g->dbg_lock, &blk)) {
        IVPS_D("GRP[%d] frame block id:%x\n", grp, blk);
        ZV_VIDEO_FRAME_T *f = NULL;
        /* The reference is dropped on the block named in the frame's metadata; the queued id
           serves when there is no metadata or it names no block. */
        u32 named = (zv_ivps_global_frame_get(blk, &f) == 0 && f->u32BlkId[0]) ? f->u32BlkId[0] : blk;
        zv_pool_decref(named, IVPS_MOD_ID);
    }
    IVPS_D("fifo_count:%d max_remain:%d\n", ivps_kfifo_len(&g->dbg_fifo), max);
}

s32 ivps_push_to_inputdebugfifo(s32 grp, const ZV_VIDEO_FRAME_T *frame) {
    ivps_grp_info *g = ivps_grp_get(grp);
    if (!g) return IVPS_ERR_NULL;
    /* Makes room before the push: with depth 3 it trims to 2, so the new entry brings the fifo
       back to 3. With depth 0 it trims to 0, which drains entries left from an earlier depth
       before the error return. */
    input_debug_fifo_remove_excessive_items(grp, g->dbg_depth ? g->dbg_depth - 1u : 0u);
    if (g->dbg_depth == 0) {
        IVPS_D("GRP[%d] fifo_depth:%u, can't push to input\n", grp, g->dbg_depth);
        return IVPS_ERR_DEBUG_DEPTH;
    }
    u32 blk = frame->u32BlkId[0];
    if (blk == 0) {
        IVPS_E("GRP[%d] block id is invalid\n", grp);
        return IVPS_ERR_PARAM;
    }
    IVPS_D("GRP[%d] +++ u32BlkId0:%x u32BlkId1:%x\n", grp, blk, frame->u32BlkId[1]);
    /* The fifo stores only the id, so the metadata has to be in the global table before the entry
       becomes visible to ivps_grp_debugfifo_get. */
    if (zv_ivps_global_frame_set(blk, frame) != 0) {
        IVPS_E("GRP[%d] blkid[%d]' metadata is NULL!\n", grp, blk);
        return IVPS_ERR_NULL;
    }
    /* The reference comes before the push, because a reader may pop the entry and drop its
       reference right away. If the push fails, nobody will do that, so it is dropped here. */
    zv_pool_incref(blk, IVPS_MOD_ID);
    if (!ivps_kfifo_push(&g->dbg_fifo, &g->dbg_lock, blk)) zv_pool_decref(blk, IVPS_MOD_ID);
    return 0;
}

/* ---- leaving the group at a channel ---- */
/* The core's reference of a read fifo entry goes (a failed record holds none). */
void ivps_chn_entry_put(u32 blk) {
    if (blk != IVPS_FAILED_BLK) zv_pool_decref(blk, IVPS_MOD_ID);
}

/* The popped entry's reference passes to this function, which gives it up and counts the entry as
   released. An empty fifo leaves everything as it is. */
static void ivps_chn_fifo_drop_oldest(ivps_chn_info *c) {
    u32 old;
    if (ivps_kfifo_pop(&c->fifo, &c->lock, &old)) {
        IVPS_D("GRP[%d]CHN[%d] frame blockid:%x\n", c->grp_id, c->chn_id, old);
        ivps_chn_entry_put(old);
        c->released++;
    }
}

/* A failed record in place of a frame: the oldest entry goes when the fifo is full; a channel
 * without a read fifo takes none. */
void ivps_chn_push_failed(s32 grp, u32 chn) {
    ivps_grp_info *g = ivps_grp_get(grp);
    if (!g || chn >= IVPS_MAX_CHN) return;
    ivps_chn_info *c = &g->chn[chn];
    if (c->depth == 0) return;
    while (ivps_kfifo_len(&c->fifo) >= c->depth && ivps_kfifo_len(&c->fifo) != 0) ivps_chn_fifo_drop_oldest(c);
    c->pushed++;
    /* The marker is no pool block, so no reference is taken for it, and ivps_chn_entry_put and
       ivps_output_fifo_block_rls skip the decref in turn. The wake lets a sleeping reader fetch
       the failure instead of waiting for a frame. */
    if (ivps_kfifo_push(&c->fifo, &c->lock, IVPS_FAILED_BLK)) {
        IVPS_W("GRP[%d]CHN[%d] a job of the pipeline failed: its reader gets the failure\n", grp, chn);
        ivps_wake_all();
    }
}

/* Offers the block to linked modules first, then queues it for readers of the channel. The two are
   independent: the link counters go into result, and the read fifo is filled whatever they say. A
   NULL result is allowed. */
s32 zv_ivps_link_dispatch_external(s32 grp, u32 chn, ZV_VIDEO_FRAME_T *frame, dispatch_result *result) {
    if (chn > 4) {
        IVPS_E("Invalid IVPS Chn: %d\n", chn);
        return IVPS_ERR_CHN;
    }
    ivps_grp_info *g = ivps_grp_get(grp);
    if (!g) return IVPS_ERR_NULL;
    u32 blk = frame->u32BlkId[0];
    IVPS_D("GRP[%d]CHN[%d] pts:%llx seq_num:%lld blockid:%x\n", grp, chn, (unsigned long long)frame->u64PTS,
           (long long)frame->u64SeqNum, blk);
    IVPS_D("mod_src mod.enModId=%d,mod.s32GrpId=%d,mod.s32ChnId=%d\n", IVPS_MOD_ID, grp, chn);
    if (blk == 0) {
        IVPS_E("GRP[%d]CHN[%d] Dispatch invalid block ID!!!\n", grp, chn);
        return IVPS_ERR_PARAM;
    }
    dispatch_result local = {0, 0, 0};
    if (!result) result = &local;
    /* The sender is packed as group in the upper 32 bits and module id in the lower, so group 2
       gives 2 << 32 | IVPS_MOD_ID. The callbacks below get the group back with mod_info >> 32. */
    zv_link_dispatch((u64)grp << 32 | IVPS_MOD_ID, chn, blk, (u32 *)result);
    ivps_chn_info *c = &g->chn[chn];
    /* With depth 1 and one entry waiting, the new frame goes in before the old one comes out.
       Dropping first, as the other branch does, would leave the fifo empty for a moment and a
       reader could miss both. */
    if (ivps_kfifo_len(&c->fifo) == 1 && c->depth == 1) {
        zv_pool_incref(blk, IVPS_MOD_ID);
        c->pushed++;
        if (!ivps_kfifo_push(&c->fifo, &c->lock, blk)) zv_pool_decref(blk, IVPS_MOD_ID);
        ivps_chn_fifo_drop_oldest(c);
        ivps_wake_all();
        IVPS_D("+++ u32BlkId0:%x u32BlkId1:%x\n\n", blk, frame->u32BlkId[1]);
    } else {
        while (ivps_kfifo_len(&c->fifo) >= c->depth && ivps_kfifo_len(&c->fifo) != 0) ivps_chn_fifo_drop_oldest(c);
        /* The loop above has trimmed the fifo below its depth: at depth 3 with 3 entries one goes,
           and this push makes 3 again. At depth 0 it has emptied the fifo, and no reference is
           taken because nothing is queued. */
        if (c->depth != 0) {
            zv_pool_incref(blk, IVPS_MOD_ID);
            c->pushed++;
            if (!ivps_kfifo_push(&c->fifo, &c->lock, blk)) zv_pool_decref(blk, IVPS_MOD_ID);
            IVPS_D("GRP[%d]CHN[%d] +++ u32BlkId0:%x u32BlkId1:%x\n", grp, chn, blk, frame->u32BlkId[1]);
            ivps_wake_all();
        } else {
            IVPS_D("GRP[%d]CHN[%d] fifo_depth:%u, can't push to nonlink queue\n", grp, chn, c->depth);
        }
    }
    IVPS_D("dispatch_result.success_count=%d\n", result->success_count);
    IVPS_D("dispatch_result.failure_count=%d\n", result->failure_count);
    IVPS_D("dispatch_result.retry_count=%d\n", result->retry_count);
    return 0;
}

/* Empties the read fifo and gives up the core references. The length is taken once at the start,
   so entries pushed meanwhile cannot keep the loop running. */
void ivps_output_fifo_block_rls(ivps_chn_info *c) {
    u32 n = ivps_kfifo_len(&c->fifo), blk;
    for (u32 i = 0; i < n && ivps_kfifo_pop(&c->fifo, &c->lock, &blk); i++) {
        IVPS_D("frame block id:%x\n", blk);
        ZV_VIDEO_FRAME_T *f = NULL;
        if (blk == IVPS_FAILED_BLK) {
            c->released++;
            continue;
        }
        u32 named = (zv_ivps_global_frame_get(blk, &f) == 0 && f->u32BlkId[0]) ? f->u32BlkId[0] : blk;
        zv_pool_decref(named, IVPS_MOD_ID);
        c->released++;
    }
}

/* The frame into every input of the group: engine sources, or out at filterless channels. */
static s32 ivps_grp_feed(s32 grp, ivps_grp_info *g, ZV_VIDEO_FRAME_T *frame, int from_link) {
    s32 result = 0;
    for (u32 i = 0; i < g->filter_info.in_chn_num && i < 5; i++) {
        ivps_filter_id s = g->filter_info.in_src[i];
        if (s.enable) {
            ivps_frame f;
            ZV_OSAL_LIB_memset(&f, 0, sizeof(f));
            f.valid = 1;
            f.chn_id = (u8)i;
            /* The engine fifos take an ivps_frame, so the global frame is converted anew for each
               input. If that fails, this input is skipped and the next one is still served. */
            if (framestruct_global2ivps(frame, &f) != 0) {
                result = IVPS_ERR_PARAM;
                continue;
            }
            if (from_link)
                IVPS_D("GRP[%d]CHN[%d][INTERNAL] notify => engine_id:%d hw_chn_id:%d\n", grp, i, s.engine, s.wq);
            else
                IVPS_D("GRP[%d]CHN[%d] [SEND INTERNAL] ivps_infifo_send engine_id:%d hw_chd_id:%d\n", grp, i, s.engine,
                       s.wq);
            s32 rc = ivps_infifo_send(s, &f);
            if (rc < 0) IVPS_E("GRP[%d]CHN[%d] send error! ret=%d\n", grp, i, rc);
            result = rc;
            continue;
        }
        if (from_link)
            IVPS_D("GRP[%d]CHN[%d][EXTERNAL]\n", grp, i);
        else
            IVPS_D("GRP[%d]CHN[%d] [SEND EXTERNAL]\n", grp, i);
        if (g->chn[i].enable) {
            /* A frame from user space is not yet in the global table, where channel readers look
               it up by block id. A linked frame came out of that table, so it needs no second
               store. */
            if (!from_link) zv_ivps_global_frame_set(frame->u32BlkId[0], frame);
            zv_ivps_link_dispatch_external(grp, i, frame, NULL);
        } else if (from_link) {
            IVPS_D("GRP[%d]CHN[%d] is not enabled, this frame is discard!!\n", grp, i);
        } else {
            IVPS_W("GRP[%d]CHN[%d] is not enabled, this frame is discard!\n", grp, i);
        }
    }
    return result;
}

/* Checks the state and the inputs before copying from user space, then waits for room, feeds the
   inputs and last offers the frame to the debug fifo. The result is that of the feed; a debug fifo
   of depth 0 does not make the send fail. */
s32 ivps_grp_send(s32 grp, unsigned long arg) {
    ivps_grp_info *g = ivps_grp_get(grp);
    if (!g) {
        IVPS_E("null pointer\n");
        return IVPS_ERR_NULL;
    }
    s32 rc = ivps_status_check(g_ivps_grp_dev.grp_state[grp], IVPS_OP_FRAME, 0);
    if (rc != 0) {
        IVPS_E("error result:0x%x\n", -rc);
        return rc;
    }
    if (g->filter_info.in_chn_num == 0) {
        IVPS_E("GRP[%d] in_chn_num is 0, maybe ZV_IVPS_EnableChn is not executed\n", grp);
        return IVPS_ERR_PARAM;
    }
    ivps_grp_send_arg a;
    if (ZV_OSAL_DEV_copy_from_user(&a, (const void __user *)arg, sizeof(a))) {
        IVPS_E("GRP[%d] failed to copy frame from user\n", grp);
        return IVPS_ERR_COPY;
    }
    ivps_grp_send_wait(grp, g, a.timeout);
    g->last_send = a;
    rc = ivps_grp_feed(grp, g, &a.frame, 0);
    ivps_push_to_inputdebugfifo(grp, &a.frame);
    IVPS_D("[frame send]grp_idx:%d\n", grp);
    return rc;
}

/* ---- reading ---- */
static s32 ivps_frame_to_user(s32 grp, s32 chn, u32 blk, void __user *buf, int drop_core) {
    ZV_VIDEO_FRAME_T *f = NULL;
    if (zv_ivps_global_frame_get(blk, &f) != 0) {
        if (chn >= 0)
            IVPS_E("GRP[%d]CHN[%d] blkid[%d]' metadata is NULL!\n", grp, chn, blk);
        else
            IVPS_E("GRP[%d] blkid[%d]' metadata is NULL!\n", grp, blk);
        if (drop_core) zv_pool_decref(blk, IVPS_MOD_ID);
        return IVPS_ERR_NULL;
    }
    if (ZV_OSAL_DEV_copy_to_user(buf, f, sizeof(*f))) {
        if (chn >= 0)
            IVPS_E("GRP[%d]CHN[%d] failed to copy output frame to user\n", grp, chn);
        else
            IVPS_E("GRP[%d] failed to copy pipeline attr to user\n", grp);
        if (drop_core) zv_pool_decref(blk, IVPS_MOD_ID);
        return IVPS_ERR_COPY;
    }
    /* The USER reference is taken before the core one goes, so the block is not without a holder
       in between. It comes after the copy, so a failed copy leaves neither a reference nor a
       record behind. */
    zv_pool_incref(f->u32BlkId[0], IVPS_USER_ID);
    ivps_user_block_handed(grp, f->u32BlkId[0]);
    if (drop_core) zv_pool_decref(blk, IVPS_MOD_ID);
    return 0;
}

/* Returns 1 when a frame was copied, 0 when there is none in time and a negative code on failure.
   An entry that is already waiting is taken without looking at the timeout. */
s32 ivps_chn_read(s32 grp, s32 chn, char __user *buf) {
    ivps_grp_info *g = ivps_grp_get(grp);
    if (!g) return IVPS_ERR_NULL;
    if (chn > 4 || chn < 0) {
        IVPS_E("Invalid IVPS Chn: %d\n", chn);
        return IVPS_ERR_CHN;
    }
    ivps_chn_info *c = &g->chn[chn];
    if (!c->enable) {
        IVPS_E("GRP[%d]CHN[%d]channel is not enabled!\n", grp, chn);
        return IVPS_ERR_STATE;
    }
    IVPS_D("GRP[%d]CHN[%d] timeout:%d\n", grp, chn, c->read_timeout);
    IVPS_D("engine id:%d hwchn:%d\n", c->out.engine, c->out.wq);
    if (ivps_kfifo_len(&c->fifo) == 0) {
        /* read_timeout serves one read: it is back at 0 on each way out after a wait, so the next
           read does not block unless it is set again. Negative waits without limit, 0 returns at
           once. */
        s32 t = c->read_timeout;
        ivps_wait_arg a = {g, grp, chn};
        if (t < 0) {
            int rc = ZV_OSAL_SYNC_wait_interruptible(&g_ivps_grp_dev.wait, ivps_kfifo_output_has_data, &a);
            if (rc != 0 && rc != -2 && rc != -110) {
                c->read_timeout = 0;
                IVPS_E("GRP[%d]CHN[%d] wait event interrupt fail! retval:%d\n", grp, chn, rc);
                return rc;
            }
        } else if (t == 0) {
            IVPS_D("GRP[%d]CHN[%d] output fifo is empty!\n", grp, chn);
            return 0;
        } else {
            long rc = ivps_timed_wait(ivps_kfifo_output_has_data, &a, t);
            if (rc < 0) {
                c->read_timeout = 0;
                IVPS_E("GRP[%d]CHN[%d] wait event interrupt timeout:%d fail! retval:%ld\n", grp, chn, t, rc);
                return (s32)rc;
            }
            /* Only a started group with an empty fifo counts as a timeout. If the group was
               stopped during the wait, control goes on to the pop, which fails on an empty fifo
               and reports IVPS_ERR_VALUE instead of 0. */
            if (ivps_kfifo_len(&c->fifo) == 0 && g_ivps_grp_dev.grp_state[grp] == IVPS_STS_STARTED) {
                c->read_timeout = 0;
                IVPS_D("GRP[%d]CHN[%d] output fifo read timeout:%d!\n", grp, chn, t);
                return 0;
            }
        }
    }
    c->read_timeout = 0;
    u32 blk;
    if (!ivps_kfifo_pop(&c->fifo, &c->lock, &blk)) {
        IVPS_E("GRP[%d]CHN[%d] fifo read fail!\n", grp, chn);
        return IVPS_ERR_VALUE;
    }
    c->released++;
    /* The marker holds no reference and has no metadata to look up, so it has to be caught before
       ivps_frame_to_user. */
    if (blk == IVPS_FAILED_BLK) {
        IVPS_E("GRP[%d]CHN[%d] the engine did not compute the frame's job\n", grp, chn);
        return IVPS_ERR_RUN;
    }
    s32 rc = ivps_frame_to_user(grp, chn, blk, buf, 1);
    if (rc != 0) return rc;
    ZV_VIDEO_FRAME_T *f = NULL;
    if (zv_ivps_global_frame_get(blk, &f) == 0)
        IVPS_D("GRP[%d]CHN[%d]: pts:%llx seq_num:%lld\n", grp, chn, (unsigned long long)f->u64PTS,
               (long long)f->u64SeqNum);
    return 1;
}

unsigned int ivps_chn_poll(s32 grp, s32 chn, ZV_OSAL_POLL_T *table) {
    if ((u32)grp >= IVPS_MAX_GRP) return (unsigned int)IVPS_ERR_GRP;
    /* Registers on the wait queue before testing the fifo. The other way round, a push between the
       test and the registration could go unnoticed. */
    ZV_OSAL_poll_wait(table, &g_ivps_grp_dev.wait);
    ivps_grp_info *g = ivps_grp_get(grp);
    if (g && g_ivps_grp_dev.grp_state[grp] == IVPS_STS_STARTED && ivps_kfifo_len(&g->chn[chn].fifo) != 0)
        return 0x145;
    return 0x104;
}

/* The user's frame buffer works both ways: it brings the timeout in and receives the frame at the
   same address. */
s32 ivps_grp_fifo_get(s32 grp, unsigned long arg) {
    ivps_grp_info *g = ivps_grp_get(grp);
    if (!g) return IVPS_ERR_NULL;
    s32 rc = ivps_status_check(g_ivps_grp_dev.grp_state[grp], IVPS_OP_FRAME, 0);
    if (rc != 0) return rc;
    ZV_VIDEO_FRAME_T in;
    if (ZV_OSAL_DEV_copy_from_user(&in, (const void __user *)arg, sizeof(in))) {
        IVPS_E("GRP[%d] failed to copy timeout attr to user\n", grp);
        return IVPS_ERR_COPY;
    }
    /* The timeout is the low 32 bits of u64PrivateData read as signed, so 0xFFFFFFFF becomes -1
       and waits without limit. */
    s32 t = (s32)(u32)in.u64PrivateData;
    /* A nonzero backup_cnt skips the wait, and the sources are read as they are. Otherwise
       fifo_get_timeout holds the timeout while the call waits and is cleared on each way out. */
    if (!g->backup_cnt) {
        ivps_wait_arg a = {g, grp, 0};
        g->fifo_get_timeout = t;
        if (!ivps_grp_fifo_has_data(&a)) {
            if (t < 0) {
                int w = ZV_OSAL_SYNC_wait_interruptible(&g_ivps_grp_dev.wait, ivps_grp_fifo_has_data, &a);
                if (w != 0 && w != -2) {
                    g->fifo_get_timeout = 0;
                    IVPS_E("GRP[%d] wait event interrupt fail! ret:%d\n", grp, w);
                    return w;
                }
            } else if (t == 0) {
                g->fifo_get_timeout = 0;
                IVPS_E("GRP[%d] input fifo is empty!\n", grp);
                return IVPS_ERR_INPUT_EMPTY;
            } else {
                long w = ivps_timed_wait(ivps_grp_fifo_has_data, &a, t);
                if (w == 0) {
                    g->fifo_get_timeout = 0;
                    IVPS_E("GRP[%d] input fifo read timeout!\n", grp);
                    return IVPS_ERR_INPUT_EMPTY;
                }
                if (w < 0) {
                    g->fifo_get_timeout = 0;
                    IVPS_E("GRP[%d] wait event interrupt timeout:%d fail! ret:%ld\n", grp, t, w);
                    return (s32)w;
                }
            }
        }
        g->fifo_get_timeout = 0;
    }
    ivps_frame_block b;
    u32 blk = 0;
    /* Takes the first enabled source that yields a nonzero block and leaves the later ones alone.
       b is cleared on each pass so that an id from one source is not taken for the next one's. */
    for (u32 i = 0; i < 5 && !blk; i++) {
        ivps_filter_id s = g->filter_info.in_src[i];
        if (!s.enable) continue;
        ZV_OSAL_LIB_memset(&b, 0, sizeof(b));
        if (ivps_infifo_get(s, &b) != 0) IVPS_W("ivps_infifo_get fail!!\n");
        blk = b.blk_id;
    }
    if (!blk) {
        IVPS_E("GRP[%d] fifo is empty!\n", grp);
        return IVPS_ERR_EMPTY;
    }
    rc = ivps_frame_to_user(grp, -1, blk, (void __user *)arg, 0);
    if (rc == 0) IVPS_D("GRP[%d] Get BlkId0:%x BlkId1:%x SeqNum:%lld\n", grp, blk, 0u, 0ll);
    return rc;
}

/* Does not wait: an empty fifo gives IVPS_ERR_EMPTY at once. The popped entry owns the core
   reference taken in ivps_push_to_inputdebugfifo, hence the final 1 passed to ivps_frame_to_user. */
s32 ivps_grp_debugfifo_get(s32 grp, unsigned long arg) {
    ivps_grp_info *g = ivps_grp_get(grp);
    if (!g) return IVPS_ERR_NULL;
    s32 rc = ivps_status_check(g_ivps_grp_dev.grp_state[grp], IVPS_OP_FRAME, 0);
    if (rc != 0) return rc;
    if (ivps_kfifo_len(&g->dbg_fifo) == 0) {
        IVPS_W("GRP[%d] debug fifo is empty!\n", grp);
        return IVPS_ERR_EMPTY;
    }
    u32 blk;
    if (!ivps_kfifo_pop(&g->dbg_fifo, &g->dbg_lock, &blk)) {
        IVPS_E("GRP[%d] debug fifo read fail!\n", grp);
        return IVPS_ERR_VALUE;
    }
    rc = ivps_frame_to_user(grp, -1, blk, (void __user *)arg, 1);
    if (rc == 0) IVPS_D("GRP[%d] Get BlkId0:%x BlkId1:%x SeqNum:%lld\n", grp, blk, 0u, 0ll);
    return rc;
}

/* Counterpart of ivps_frame_to_user. Only the block id of the user's frame decides what is
   released, and an id of 0 succeeds without doing anything. */
s32 ivps_frame_release(s32 grp, unsigned long arg) {
    ZV_VIDEO_FRAME_T f;
    if (ZV_OSAL_DEV_copy_from_user(&f, (const void __user *)arg, sizeof(f))) {
        IVPS_E("GRP[%d] failed to copy frame from user\n", grp);
        return IVPS_ERR_COPY;
    }
    IVPS_D("GRP[%d] --- BlkId0:%x BlkId1:%x SeqNum:%lld\n", grp, f.u32BlkId[0], f.u32BlkId[1], (long long)f.u64SeqNum);
    if (f.u32BlkId[0] == 0) return 0;
    /* The record is used up before the pool reference is dropped. A block handed out once can thus
       be released once; a second try, or one through another group, finds no record and gets
       IVPS_ERR_PARAM. */
    if (ivps_user_block_return(grp, f.u32BlkId[0]) != 0) {
        IVPS_E("GRP[%d] block:%x was not handed to this process\n", grp, f.u32BlkId[0]);
        return IVPS_ERR_PARAM;
    }
    zv_pool_decref(f.u32BlkId[0], IVPS_USER_ID);
    return 0;
}

/* ---- callbacks of the system driver ---- */
int ivps_link_notify_callback(u64 mod_info, u32 chn, u32 block, void *priv) {
    (void)priv;
    s32 grp = (s32)(mod_info >> 32);
    IVPS_D("mod.enModId=%d,mod.s32GrpId=%d,mod.s32ChnId=%d,blockid=0x%x\n", (s32)(u32)mod_info, grp, chn, block);
    if ((u32)grp >= IVPS_MAX_GRP) {
        IVPS_E("Invalid IVPS Grp: %d\n", grp);
        return IVPS_ERR_GRP;
    }
    s32 rc = ivps_status_check(g_ivps_grp_dev.grp_state[grp], IVPS_OP_FRAME, 0);
    if (rc != 0) {
        IVPS_E("error result:0x%x\n", -rc);
        return rc;
    }
    ivps_grp_info *g = ivps_grp_get(grp);
    ZV_VIDEO_FRAME_T *f = NULL;
    if (!g || zv_ivps_global_frame_get(block, &f) != 0) {
        IVPS_E("null pointer\n");
        return IVPS_ERR_NULL;
    }
    /* Only the frame is replaced; the timeout in last_send stays that of the last send from user
       space. */
    g->last_send.frame = *f;
    g_ivps_grp_dev.play_mode[grp] = (u8)ivps_meta_play_mode(block);
    ivps_grp_feed(grp, g, f, 1);
    ivps_push_to_inputdebugfifo(grp, f);
    return 0;
}

int zv_ivps_link_infifo_probe_callback(u64 mod_info, u32 chn, void *priv) {
    (void)priv;
    s32 grp = (s32)(mod_info >> 32);
    if ((u32)grp >= IVPS_MAX_GRP) return IVPS_ERR_GRP;
    IVPS_D("mod_info id:%d grp%d chn%d  \n", (s32)(u32)mod_info, grp, chn);
    if (g_ivps_grp_dev.grp_state[grp] != IVPS_STS_STARTED) {
        IVPS_E("GRP[%d] is not started yet!\n", grp);
        return 0;
    }
    ivps_grp_info *g = ivps_grp_get(grp);
    if (!g || g->filter_info.in_chn_num < 1 || g->filter_info.in_chn_num > 5) {
        IVPS_E("GRP[%d] in_chn_num is not in (1~%d)\n", grp, 5);
        return 0;
    }
    for (u32 i = 0; i < g->filter_info.in_chn_num; i++) {
        ivps_filter_id s = g->filter_info.in_src[i];
        /* An input with a filter is asked for its engine fifo. One without sends its frames
           straight out, so the status comes from the query on this group's own output, addressed
           with the same packed id as in the dispatch. */
        s32 st = s.enable ? ivps_infifo_probe(s) : zv_ivps_query_fifo_status((u64)grp << 32 | IVPS_MOD_ID, i);
        if (st != IVPS_FIFO_ROOM) return st;
    }
    return IVPS_FIFO_ROOM;
}

/* The order of the checks matters: message 3 is logged and answered with 0 before the group is
   looked at, so it succeeds even for a group that does not exist. Values above 6 are refused
   before that. */
int ivps_link_msg_notify_callback(u64 mod_info, u32 chn, u32 msg, u64 value) {
    s32 grp = (s32)(mod_info >> 32);
    IVPS_D("GRP[%d]CHN[%d] msg:%d\n", grp, chn, msg);
    if (msg > 6) {
        IVPS_E("GRP[%d]CHN[%d] err msg value:%d\n", grp, chn, msg);
        return IVPS_ERR_STATE;
    }
    if (msg == 3) {
        IVPS_E("GRP[%d]CHN[%d] msg:%d\n", grp, chn, msg);
        return 0;
    }
    if ((u32)grp >= IVPS_MAX_GRP) {
        IVPS_E("Invalid IVPS Grp: %d\n", grp);
        return IVPS_ERR_GRP;
    }
    if (g_ivps_grp_dev.grp_state[grp] == IVPS_STS_INIT) {
        IVPS_E("GRP[%d] has not been created\n", grp);
        return IVPS_ERR_STATE;
    }
    ivps_grp_info *g = ivps_grp_get(grp);
    if (!g) {
        IVPS_E("GRP[%d] grp_ptr is NULL\n", grp);
        return IVPS_ERR_NULL;
    }
    g->backup_status = backup_statis_2ivps(msg);
    ivps_chn_inter inter = {grp, (s32)chn, msg, value};
    /* Only channels 0 to 4 have an entry in in_src. For a higher chn the group's backup_status is
       still updated, but no filter is touched and the result is 0. */
    if (chn < 5 && ivps_chn_filter_attr_set_inter(g->filter_info.in_src[chn], &inter) != 0) {
        IVPS_E("GRP[%d]CHN[%d] filter attr set fail\n", grp, chn);
        return IVPS_ERR_STATE;
    }
    return 0;
}
