/* zv_ivps: group devices: open and release, the group state machine and every group command
 * except the frame-moving ones (zv_ivps_flow.c). */
#include "zv_ivps_internal.h"

/* Per-open state kept in file->private_data. The index is checked once at open, and later calls on
   the file take the group from here. */
typedef struct {
    s32 grp;
} ivps_grp_priv;

/* Returns from the enclosing function, so use it before a lock is taken or memory is allocated.
   The unsigned cast lets one comparison catch negative values too: -1 becomes 4294967295. */
#define GRP_CHECK(grp)                               \
    do {                                             \
        if ((u32)(grp) >= IVPS_MAX_GRP) {            \
            IVPS_E("Invalid IVPS Grp: %d\n", (grp)); \
            return IVPS_ERR_GRP;                     \
        }                                            \
    } while (0)

/* Logs a refused state change and passes the code on. The sign is flipped for the message because
   the error codes are negative. */
static s32 ivps_state_result(s32 rc) {
    if (rc != 0) IVPS_E("error result:0x%x\n", -rc);
    return rc;
}

/* The record of a created group for commands that need one. */
static s32 ivps_grp_created(s32 grp, ivps_grp_info **out) {
    /* The state is what tells whether a group exists. The pointer is no proof, because destroying
       a group leaves its record in the table for reuse. The caller must have range-checked grp. */
    if (g_ivps_grp_dev.grp_state[grp] == IVPS_STS_INIT) {
        IVPS_E("GRP[%d] has not been created\n", grp);
        return IVPS_ERR_STATE;
    }
    *out = g_ivps_grp_dev.grp[grp];
    if (!*out) {
        IVPS_E("GRP[%d] grp_ptr is NULL\n", grp);
        return IVPS_ERR_NULL;
    }
    return 0;
}

static void ivps_fifo_reset(ivps_kfifo *f, u32 *data, u32 slots) {
    f->in = f->out = 0;
    /* Using slots - 1 as an index mask works for slot counts that are powers of two. */
    f->mask = slots - 1;
    /* Element size in bytes; the entries are u32 block ids. */
    f->esize = 4;
    f->data = data;
}

/* Builds a group in slot grp from the user's attributes. It runs under the global mutex taken in
   ivps_grp_ioctl. */
static s32 ivps_grp_create(s32 grp, unsigned long arg) {
    GRP_CHECK(grp);
    s32 rc = ivps_status_check(g_ivps_grp_dev.grp_state[grp], IVPS_OP_CREATE, 0);
    if (rc != 0) return ivps_state_result(rc);
    if ((rc = ivps_grp_share_check()) != 0) return rc;
    ivps_grp_info *g = g_ivps_grp_dev.grp[grp];
    int fresh = 0;
    if (g) {
        /* A record left by an earlier destroy is wiped and used again, so state from the previous
           group does not leak into the new one. */
        ZV_OSAL_LIB_memset(g, 0, sizeof(*g));
    } else {
        g = zv_os_mem_kzalloc(IVPS_MOD_ID, sizeof(*g), 0);
        if (!g) {
            IVPS_E("GRP[%d] mem alloc failed, size:0x%lx\n", grp, (unsigned long)sizeof(*g));
            return IVPS_ERR_NOMEM;
        }
        fresh = 1;
    }
    ivps_grp_owner_set(g);
    IVPS_D("PID:%d\n", g->owner_pid);
    g->grp_id = grp;
    ZV_IVPS_GRP_ATTR_T attr;
    if (ZV_OSAL_DEV_copy_from_user(&attr, (const void __user *)arg, sizeof(attr))) {
        IVPS_E("GRP[%d] failed to copy group attr from user\n", grp);
        rc = IVPS_ERR_COPY;
        goto fail;
    }
    ivps_osal_cdev *cs = &g_ivps_grp_dev.chn_devs[grp];
    /* The channel nodes are created once per group slot and outlive the group. The created flag
       makes a later create skip this step. */
    if (!cs->created) {
        char name[24];
        ZV_OSAL_LIB_snprintf(name, sizeof(name), "%s%d_%s", "ivps_grp", grp, "chn");
        rc = ivps_osal_cdev_init(cs, IVPS_MAX_CHN, name, &ivps_chn_fops, NULL);
        if (rc != 0) {
            IVPS_E("GRP[%d] chn cdev failed to init\n", grp);
            goto fail;
        }
        cs->created = 1;
    }
    cs->grp = (u32)grp;
    if (attr.nInFifoDepth > 4) {
        IVPS_E("GRP[%d] input fifo depth[%d] exceed max capacity[%d]!\n", grp, attr.nInFifoDepth, 4);
        rc = IVPS_ERR_PARAM;
        goto fail;
    }
    /* -1 stands for no pool. The record was zeroed, and 0 would otherwise look like a pool id. */
    g->pool_id = -1;
    for (s32 c = 0; c < IVPS_MAX_CHN; c++) {
        ivps_chn_info *ch = &g->chn[c];
        ch->state = IVPS_STS_INIT;
        ch->grp_id = grp;
        ch->chn_id = c;
        ivps_fifo_reset(&ch->fifo, ch->fifo_data, IVPS_OUT_FIFO_SLOTS);
        ch->pool_id = -1;
        ch->read_timeout = 0;
        /* Until a pipeline is set up, the channel's output belongs to no engine and no work queue. */
        ch->out.engine = IVPS_ENGINE_OUTSIDE;
        ch->out.wq = IVPS_WQ_NONE;
        /* Links the channel node's entry back to its group. */
        cs->table[c].grp = (u32)grp;
        ZV_OSAL_SYNC_spin_lock_init(&ch->lock);
    }
    /* A depth of 0 from the user selects the default of 2; values above 4 were refused earlier. */
    g->in_depth = attr.nInFifoDepth ? attr.nInFifoDepth : 2;
    ivps_fifo_reset(&g->dbg_fifo, g->dbg_data, IVPS_DEBUG_FIFO_SLOTS);
    ZV_OSAL_SYNC_spin_lock_init(&g->dbg_lock);
    IVPS_D("GRP[%d] input depth:%d\n", grp, g->in_depth);
    g_ivps_grp_dev.grp[grp] = g;
    g->created = 1;
    /* The state moves last, so a failure earlier in the function leaves the slot in the state it
       had. */
    g_ivps_grp_dev.grp_state[grp] = IVPS_STS_CREATED;
    return 0;
/* The jumps to this label come before the channel and debug locks are initialised, so there are no
   locks to destroy here. */
fail:
    (void)fresh;
    /* The table entry is cleared before the record is freed, also when the record was a reused
       one, so the slot does not keep a dangling pointer. The next create then allocates afresh. */
    g_ivps_grp_dev.grp[grp] = NULL;
    zv_os_mem_kfree(IVPS_MOD_ID, g);
    return rc;
}

/* What destroy and forced destroy share once the channels are disabled: fifos emptied, locks
 * destroyed, pipeline cleared. */
static void ivps_grp_teardown(s32 grp, ivps_grp_info *g) {
    for (s32 c = 0; c < IVPS_MAX_CHN; c++) {
        /* The fifo is emptied while its lock still exists; swapping this line with the next would
           leave the fifo without a usable lock. */
        ivps_output_fifo_block_rls(&g->chn[c]);
        ZV_OSAL_SYNC_spin_lock_destroy(&g->chn[c].lock);
    }
    /* Depth 0 drops the whole content of the debug fifo, again before its lock is destroyed. */
    input_debug_fifo_remove_excessive_items(grp, 0);
    ZV_OSAL_SYNC_spin_lock_destroy(&g->dbg_lock);
    g->created = 0;
    /* With nOutChnNum back at 0 the group cannot be started on old settings. The record itself is
       not freed and waits for the next create. */
    ZV_OSAL_LIB_memset(&g->pipeline, 0, sizeof(g->pipeline));
}

/* Stops at the first channel that cannot be disabled. Channels handled before it are already back
   in IVPS_STS_INIT, so a repeated call skips them and continues with the failing one. */
static s32 ivps_grp_disable_channels(s32 grp, ivps_grp_info *g) {
    for (s32 c = 0; c < IVPS_MAX_CHN; c++) {
        if (g->chn[c].state != IVPS_STS_CREATED) continue;
        s32 rc = ivps_chn_disable(c, g);
        if (rc != 0) {
            IVPS_E("GRP[%d]CHN[%d] channel disable fail! ret=%d\n", grp, c, rc);
            return rc;
        }
        rc = ivps_chn_pri_pool_destory(c, g);
        /* A pool that cannot be destroyed is logged and the channel still counts as disabled, so
           it does not block the destroy. */
        if (rc != 0) IVPS_E("GRP[%d]CHN[%d] private pool destory fail ! ret=%d\n", grp, c, rc);
        g->chn[c].state = IVPS_STS_INIT;
    }
    return 0;
}

/* Regular destroy, refused when the state table does not allow it. If a channel fails to stop, the
   function returns before the teardown and the group keeps its state. */
static s32 ivps_grp_destroy(s32 grp) {
    s32 rc = ivps_status_check(g_ivps_grp_dev.grp_state[grp], IVPS_OP_DESTROY, 0);
    if (rc != 0) return ivps_state_result(rc);
    ivps_grp_info *g = g_ivps_grp_dev.grp[grp];
    if (!g) {
        IVPS_E("GRP[%d] grp_ptr is NULL\n", grp);
        return IVPS_ERR_NULL;
    }
    rc = ivps_grp_disable_channels(grp, g);
    if (rc != 0) return rc;
    ivps_grp_teardown(grp, g);
    g_ivps_grp_dev.play_mode[grp] = 0;
    g_ivps_grp_dev.grp_state[grp] = IVPS_STS_INIT;
    IVPS_D("GRP[%d] done\n", grp);
    /* Sleepers are woken after the state has changed, so that they find the group gone when they
       look again. */
    ivps_wake_all();
    return 0;
}

/* Used when the last file of a group is closed. It consults no state table and goes on past
   channel errors. It takes the global mutex itself, so the caller must not hold it, and it leaves
   grp_state for the caller to reset. */
s32 ivps_grp_destroy_force(s32 grp) {
    GRP_CHECK(grp);
    ivps_grp_info *g = g_ivps_grp_dev.grp[grp];
    if (!g) return IVPS_ERR_NULL;
    ZV_OSAL_SYNC_mutex_lock(&g_ivps_grp_dev.mutex);
    ivps_grp_disable_channels(grp, g);
    ZV_OSAL_SYNC_mutex_unlock(&g_ivps_grp_dev.mutex);
    ivps_grp_teardown(grp, g);
    IVPS_D("GRP[%d] done\n", grp);
    ivps_wake_all();
    return 0;
}

static s32 ivps_grp_start(s32 grp) {
    s32 rc = ivps_status_check(g_ivps_grp_dev.grp_state[grp], IVPS_OP_START, 0);
    if (rc != 0) return ivps_state_result(rc);
    ivps_grp_info *g = g_ivps_grp_dev.grp[grp];
    if (!g) {
        IVPS_E("GRP[%d] grp_ptr is NULL\n", grp);
        return IVPS_ERR_NULL;
    }
    /* ivps_grp_attr_set refuses a count below 1, so 0 here means that no pipeline was stored since
       the group was created. */
    if (g->pipeline.nOutChnNum == 0) {
        IVPS_E("GRP[%d]nOutChnNum is 0, maybe ZV_IVPS_SetPipelineAttr is not executed\n", grp);
        return IVPS_ERR_PARAM;
    }
    /* Starting touches no engine and no pool; it just moves the state. */
    g_ivps_grp_dev.grp_state[grp] = IVPS_STS_STARTED;
    return 0;
}

static s32 ivps_grp_stop(s32 grp) {
    s32 rc = ivps_status_check(g_ivps_grp_dev.grp_state[grp], IVPS_OP_STOP, 0);
    if (rc != 0) return ivps_state_result(rc);
    /* The state is set before the wake-up. In the opposite order a woken thread could still read
       the old state and go back to sleep. */
    g_ivps_grp_dev.grp_state[grp] = IVPS_STS_STOPPED;
    ivps_wake_all();
    return 0;
}

/* Resetting is a pure state change: fifos, pools and the stored pipeline stay as they are. */
static s32 ivps_grp_reset(s32 grp) {
    s32 rc = ivps_status_check(g_ivps_grp_dev.grp_state[grp], IVPS_OP_RESET, 0);
    if (rc != 0) return ivps_state_result(rc);
    g_ivps_grp_dev.grp_state[grp] = IVPS_STS_RESETED;
    return 0;
}

static s32 ivps_pipeline_validity_check(s32 grp, const ZV_IVPS_PIPELINE_ATTR_T *p) {
    /* Row 0 belongs to the group's input stage and row c + 1 to channel c, hence the inclusive
       bound. With three channels rows 0 to 3 are checked; the second condition caps the row at 5. */
    for (s32 row = 0; row <= p->nOutChnNum && row < 6; row++) {
        for (s32 f = 0; f < 2; f++) {
            const ZV_IVPS_FILTER_T *flt = &p->tFilter[row][f];
            if (flt->bEngage != 1) continue;
            s32 rc = 0;
            /* The engine id comes from user space and indexes p_ivps_dev_ops below, so it has to
               be checked first. The cast also catches negative ids. */
            if ((u32)flt->eEngine >= IVPS_ENGINE_NUM) {
                IVPS_W("Invalid engine id: %d\n", flt->eEngine);
                rc = IVPS_ERR_PARAM;
            } else if (!IVPS_SLOT_OK(p_ivps_dev_ops[flt->eEngine], filter_attr_check)) {
                IVPS_E("null pointer\n");
                rc = IVPS_ERR_NULL;
            } else {
                rc = p_ivps_dev_ops[flt->eEngine]->filter_attr_check(flt);
                /* Engines may return a positive value for success; it is turned into 0 here
                   because the code below treats any non-zero value as a failure. */
                if (rc < 0)
                    IVPS_E("error result:0x%x\n", -rc);
                else
                    rc = 0;
            }
            if (rc != 0) {
                IVPS_E("GRP[%d] pipeline attr is illegal! OutChnNum=%d, ret=%d\n", grp, p->nOutChnNum, rc);
                return rc;
            }
        }
    }
    return 0;
}

/* Trims a read fifo to a new depth, oldest first. */
s32 ivps_chn_outfifo_update(ivps_chn_info *c, u8 depth) {
    /* The new depth is stored even when nothing has to be dropped, which makes this the way to
       raise a depth too. */
    c->depth = depth;
    u32 blk;
    /* With 5 entries and a new depth of 2, three blocks are popped and given back. The pop result
       is tested as well, so the loop also ends if the fifo has been emptied meanwhile. */
    while (ivps_kfifo_len(&c->fifo) > depth && ivps_kfifo_pop(&c->fifo, &c->lock, &blk)) {
        IVPS_D("GRP[%d]CHN[%d] frame block id:%x\n", c->grp_id, c->chn_id, blk);
        ivps_chn_entry_put(blk);
        c->released++;
    }
    return 0;
}

/* Replaces the whole pipeline description of a created group and adapts the fifo depths to it. */
static s32 ivps_grp_attr_set(s32 grp, unsigned long arg) {
    IVPS_D("GRP[%d] enter\n", grp);
    ivps_grp_info *g;
    s32 rc = ivps_grp_created(grp, &g);
    if (rc != 0) return rc;
    ZV_IVPS_PIPELINE_ATTR_T *p = zv_os_mem_kzalloc(IVPS_MOD_ID, sizeof(*p), 0);
    if (!p) {
        IVPS_E("GRP[%d] mem alloc failed, size:0x%lx\n", grp, (unsigned long)sizeof(*p));
        return IVPS_ERR_NOMEM;
    }
    if (ZV_OSAL_DEV_copy_from_user(p, (const void __user *)arg, sizeof(*p))) {
        IVPS_E("GRP[%d] failed to copy pipeline attr from user\n", grp);
        rc = IVPS_ERR_COPY;
        goto out;
    }
    /* The count bounds the loop over g->chn below, so it is checked before use. */
    if (p->nOutChnNum < 1 || p->nOutChnNum > IVPS_MAX_CHN) {
        IVPS_E("GRP[%d] nOutChnNum[%d] shoud be in (1 ~ %d)!\n", grp, p->nOutChnNum, IVPS_MAX_CHN);
        rc = IVPS_ERR_PARAM;
        goto out;
    }
    /* The engines judge the user's copy first, so a pipeline they refuse does not replace the
       stored one. */
    rc = ivps_pipeline_validity_check(grp, p);
    if (rc != 0) goto out;
    g->pipeline = *p;
    for (s32 c = 0; c < p->nOutChnNum; c++) {
        if (p->nOutFifoDepth[c] > IVPS_OUT_FIFO_SLOTS) {
            IVPS_E("GRP[%d]CHN[%d] Output fifo depth[%d] exceed max capacity[%d]!\n", grp, c, p->nOutFifoDepth[c],
                   IVPS_OUT_FIFO_SLOTS);
            rc = IVPS_ERR_PARAM;
            goto out;
        }
        IVPS_D("GRP[%d]CHN[%d] output depth:%u\n", grp, c, p->nOutFifoDepth[c]);
        ivps_chn_outfifo_update(&g->chn[c], p->nOutFifoDepth[c]);
    }
    if (p->nInDebugFifoDepth > IVPS_DEBUG_FIFO_SLOTS) {
        IVPS_E("GRP[%d]CHN[%d] input debug fifo depth[%d] exceed max capacity[%d]!\n", grp, 0, p->nInDebugFifoDepth,
               IVPS_DEBUG_FIFO_SLOTS);
        rc = IVPS_ERR_PARAM;
        goto out;
    }
    g->dbg_depth = p->nInDebugFifoDepth;
    /* Lowering the debug depth takes effect at once: surplus entries are dropped now, not at the
       next frame. */
    input_debug_fifo_remove_excessive_items(grp, g->dbg_depth);
out:
    zv_os_mem_kfree(IVPS_MOD_ID, p);
    return rc;
}

/* Returns the pipeline as stored; for a group that was just created this is still the zeroed
   structure. */
static s32 ivps_grp_attr_get(s32 grp, unsigned long arg) {
    ivps_grp_info *g;
    s32 rc = ivps_grp_created(grp, &g);
    if (rc != 0) return rc;
    if (ZV_OSAL_DEV_copy_to_user((void __user *)arg, &g->pipeline, sizeof(g->pipeline))) {
        IVPS_E("GRP[%d] failed to copy pipeline attr to user\n", grp);
        return IVPS_ERR_COPY;
    }
    return 0;
}

static s32 ivps_grp_check(s32 grp, unsigned long arg) {
    u32 type;
    if (ZV_OSAL_DEV_copy_from_user(&type, (const void __user *)arg, sizeof(type))) {
        IVPS_E("%s failed to copy value from user\n", __func__);
        return IVPS_ERR_VALUE;
    }
    IVPS_D("GRP[%d] check_type:%d\n", grp, type);
    switch (type) {
    case IVPS_CHECK_ALL_DESTROYED:
        /* The scan covers the whole table, whichever group node the command came through, and
           stops at the first group that still exists. */
        for (s32 i = 0; i < IVPS_MAX_GRP; i++) {
            if (g_ivps_grp_dev.grp_state[i] != IVPS_STS_INIT) {
                IVPS_W("GRP[%d] is not destroyed!\n", i);
                return IVPS_ERR_STATE;
            }
        }
        return 0;
    case IVPS_CHECK_INIT_INC:
        g_ivps_grp_dev.init_refcnt++;
        return 0;
    case IVPS_CHECK_INIT_DEC:
        if (g_ivps_grp_dev.init_refcnt < 1) {
            IVPS_W("IVPS is not init, init_refcnt:%d\n", g_ivps_grp_dev.init_refcnt);
            return IVPS_WARN_REPEAT;
        }
        /* 0 is returned just to the caller that brings the count to zero. With a count of 2, the
           first call gets IVPS_WARN_REPEAT and the second gets 0, so the caller can tell whether
           it was the last user. */
        if (--g_ivps_grp_dev.init_refcnt != 0) {
            IVPS_W("IVPS init_refcnt=%d!\n", g_ivps_grp_dev.init_refcnt);
            return IVPS_WARN_REPEAT;
        }
        return 0;
    default:
        IVPS_E("GRP[%d] error check_type:%d\n", grp, type);
        return 0;
    }
}

/* Hands an extended attribute to every enabled input source of the group. */
static s32 ivps_attr_to_sources(ivps_grp_info *g, ivps_grp_attr_ext *attr) {
    /* Disabled sources are passed over. The first failure ends the loop, and sources before it
       have already taken the attribute, so an error can mean a partly applied change. */
    for (u32 i = 0; i < g->filter_info.in_chn_num && i < 5; i++) {
        ivps_filter_id src = g->filter_info.in_src[i];
        if (!src.enable) continue;
        if (ivps_chn_filter_attr_set_ext(src, attr) != 0) return IVPS_ERR_STATE;
    }
    return 0;
}

static s32 zv_ivps_chn_attr_info_check(const ZV_IVPS_CHN_ATTR_T *a) {
    u32 w = a->nDstPicWidth, h = a->nDstPicHeight, s = a->nDstPicStride;
    /* The stride has to be a multiple of 16, and width and height have to be even. */
    if ((s % 16) || (w % 2) || (h % 2)) {
        IVPS_E("[IVPS]can not support picture(w:%d h:%d stride:%d)!\n", w, h, s);
        return IVPS_ERR_STATE;
    }
    /* A width of 1918 passes with stride 1920, while 1904 is a valid multiple of 16 but too short. */
    if (s < w) {
        IVPS_E("Stride[%d] is little than width[%d]!\n", s, w);
        return IVPS_ERR_STATE;
    }
    if (w < 8 || w > 8192) {
        IVPS_E("Invalid width %d, [%d - %d]\n", w, 8, 8192);
        return IVPS_ERR_STATE;
    }
    if (h < 2 || h > 8192) {
        IVPS_E("Invalid height %d, [%d - %d]\n", h, 2, 8192);
        return IVPS_ERR_STATE;
    }
    s32 f = a->eDstPicFormat;
    /* These are system codes: 3 and 4 are the semi-planar formats, the others are RGB variants.
       Planar or 10-bit outputs are refused here. */
    if (!(f == 3 || f == 4 || f == 160 || f == 161 || f == 165 || f == 166 || (f >= 197 && f <= 212))) {
        IVPS_E("[IVPS] can not support format:%d!\n", f);
        return IVPS_ERR_STATE;
    }
    if (a->nOutFifoDepth > 16) {
        IVPS_E("[IVPS] can not support nOutFifoDepth:%d!\n", a->nOutFifoDepth);
        return IVPS_ERR_STATE;
    }
    return 0;
}

/* Returns the id of the channel's private pool, or -1. When the buffer geometry has not changed,
   the current pool is kept and its id is returned. */
static s32 ivps_update_private_pool(s32 grp, s32 chn, ivps_grp_info *g, int changed) {
    ivps_chn_info *c = &g->chn[chn];
    if (!changed) return c->pool_id;
    if (c->pool_id != -1) {
        s32 rc = ivps_buf_pool_destory((u32)c->pool_id);
        if (rc != 0) IVPS_E("chn[%d] private pool destory fail! ret=0x%x\n", chn, rc);
        /* Cleared even if the destroy failed, so the old id is not used or destroyed a second
           time. */
        c->pool_id = -1;
    }
    /* Both sizes start at 0 because a disengaged filter, or one that ivps_calc_filter_buff
       rejects, leaves its value untouched. */
    u32 s0 = 0, s1 = 0;
    const ZV_IVPS_FILTER_T *f = g->pipeline.tFilter[chn + 1];
    if (f[0].bEngage) ivps_calc_filter_buff(&f[0], &s0);
    if (f[1].bEngage) ivps_calc_filter_buff(&f[1], &s1);
    /* Both filters of the row take blocks from this pool, so a block must fit the larger one.
       Sizes of 3110400 and 2073600 give blocks of 3110400. */
    u32 size = s0 > s1 ? s0 : s1;
    s32 id = ivps_buf_pool_create((u32)grp, chn, size, c->pool_attr.nFrmBufNum);
    if (id == -1) IVPS_E("create private pool fail nBlkSize:%lld BufNum:%d\n", (long long)size, c->pool_attr.nFrmBufNum);
    /* A failed creation is stored as -1, which records that the channel has no pool. */
    c->pool_id = id;
    c->blk_size = size;
    return id;
}

/* Changes one filter of a channel while the group exists: check the values, update the stored
   pipeline, suspend the filter, swap the pool if needed, pass the attribute on and resume. */
static s32 ivps_chn_attr_ext_set(s32 grp, ivps_grp_info *g, ivps_grp_attr_ext *a) {
    s32 chn = a->chn;
    /* chn and filter come from user space and index the channel, pipeline and filter tables below. */
    if (chn < 0 || chn >= IVPS_MAX_CHN || a->filter > 1) return IVPS_ERR_PARAM;
    if (zv_ivps_chn_attr_info_check(&a->chn_attr) != 0) {
        IVPS_E("GRP[%d]CHN[%d] filter[%d] grp crop info check fail\n", grp, chn, a->filter);
        return IVPS_ERR_STATE;
    }
    ivps_chn_info *c = &g->chn[chn];
    c->chn_attr = a->chn_attr;
    if (a->chn_attr.nOutFifoDepth != c->depth) ivps_chn_outfifo_update(c, a->chn_attr.nOutFifoDepth);
    const ZV_IVPS_FILTER_T *old = &g->pipeline.tFilter[chn + 1][a->filter];
    /* old points into the live pipeline, so the comparison has to come before
       ivps_filter_attr_update. Width is not compared, because the buffer size is computed from
       stride, height and format. */
    int changed = old->eDstPicFormat != a->chn_attr.eDstPicFormat || old->nDstPicStride != a->chn_attr.nDstPicStride ||
                  old->nDstPicHeight != a->chn_attr.nDstPicHeight;
    if (ivps_filter_attr_update(a) != 0) {
        IVPS_E("GRP[%d]CHN[%d] filter attr update fail\n", grp, chn);
        return IVPS_ERR_STATE;
    }
    ivps_filter_id fid = g->filter_info.filter[chn + 1][a->filter];
    if (ivps_runtime_suspend(fid, 1) != 0) {
        IVPS_E("GRP[%d]CHN[%d] suspend fail\n", grp, chn);
        return IVPS_ERR_STATE;
    }
    /* From here on, errors are collected in rc instead of returning at once. The filter is
       suspended, and an early return would leave it so. */
    s32 rc = 0;
    c->pool_attr = a->pool;
    /* The new id is written into the attribute itself, so the filter gets it with the call below. */
    if (c->pool_attr.ePoolSrc == 1) a->pool.PoolId = (u32)ivps_update_private_pool(grp, chn, g, changed);
    if (ivps_chn_filter_attr_set_ext(fid, a) != 0) {
        IVPS_E("GRP[%d]CHN[%d] filter attr set fail\n", grp, chn);
        rc = IVPS_ERR_STATE;
    } else if (c->pool_attr.ePoolSrc == 1 && changed) {
        /* The row's other filter shares the replaced pool and still knows the old id. It gets a
           copy of the attribute, with the new PoolId, under a type that marks a pool change. */
        u8 other = a->filter ? 0 : 1;
        if (g->pipeline.tFilter[chn + 1][other].bEngage) {
            ivps_grp_attr_ext copy = *a;
            copy.type = IVPS_ATTR_PRIVATE_POOL;
            if (ivps_chn_filter_attr_set_ext(g->filter_info.filter[chn + 1][other], &copy) != 0) {
                IVPS_E("GRP[%d]CHN[%d] filter[%d] private pool set fail\n", grp, chn, other);
                rc = IVPS_ERR_STATE;
            }
        }
    }
    /* Reached on success and on failure alike, to undo the suspend above. A failed resume replaces
       an earlier result with IVPS_ERR_STATE. */
    if (ivps_runtime_suspend(fid, 0) != 0) {
        IVPS_E("GRP[%d]CHN[%d] resume fail\n", grp, chn);
        rc = IVPS_ERR_STATE;
    }
    return rc;
}

static s32 ivps_grp_attr_set_ext(s32 grp, unsigned long arg) {
    ivps_grp_info *g;
    s32 rc = ivps_grp_created(grp, &g);
    if (rc != 0) return rc;
    ivps_grp_attr_ext *a = zv_os_mem_kzalloc(IVPS_MOD_ID, sizeof(*a), 0);
    if (!a) {
        IVPS_E("GRP[%d] mem alloc failed, size:0x%lx\n", grp, (unsigned long)sizeof(*a));
        return IVPS_ERR_NOMEM;
    }
    if (ZV_OSAL_DEV_copy_from_user(a, (const void __user *)arg, sizeof(*a))) {
        IVPS_E("GRP[%d] failed to copy pipeline attr from user\n", grp);
        rc = IVPS_ERR_COPY;
        goto out;
    }
    switch (a->type) {
    case IVPS_ATTR_POOL:
        /* Channel -1 addresses the group itself; 0 and up address one channel. */
        if (a->chn == -1)
            g->pool_attr = a->pool;
        else if (a->chn >= 0 && a->chn < IVPS_MAX_CHN)
            g->chn[a->chn].pool_attr = a->pool;
        else
            rc = IVPS_ERR_PARAM;
        break;
    case IVPS_ATTR_GRP_CROP:
        /* The crop values are checked just when cropping is being enabled, so switching it off
           works whatever the rectangle holds. */
        if (a->crop.bEnable && zv_ivps_grp_crop_info_check(&a->crop) != 0) {
            IVPS_E("grp crop info check fail\n");
            rc = IVPS_ERR_STATE;
            break;
        }
        g->crop = a->crop;
        if (ivps_attr_to_sources(g, a) != 0) {
            IVPS_E("grp crop info set fail\n");
            rc = IVPS_ERR_STATE;
        }
        break;
    case IVPS_ATTR_CHN:
        rc = ivps_chn_attr_ext_set(grp, g, a);
        break;
    case IVPS_ATTR_LDC:
        rc = ivps_ldc_attr_set(grp, g, a);
        break;
    case IVPS_ATTR_BACKUP_ENABLE:
    case IVPS_ATTR_BACKUP_DISABLE:
        /* The sources are told first; if one refuses, the group's own backup fields stay as they
           were. */
        if (ivps_attr_to_sources(g, a) != 0) {
            IVPS_E("GRP[%d]CHN[%d] filter attr set fail\n", grp, a->chn);
            rc = IVPS_ERR_STATE;
            break;
        }
        /* The status is inverted compared with the command: 0 means backup is enabled, 1 means it
           is disabled. Disabling also clears the count. */
        g->backup_status = a->type == IVPS_ATTR_BACKUP_ENABLE ? 0 : 1;
        g->backup_cnt = a->type == IVPS_ATTR_BACKUP_ENABLE ? a->backup_cnt : 0;
        break;
    case IVPS_ATTR_BACKUP_RESET:
        g->backup_status = 0;
        /* The range test protects the table lookup. With indices outside it the command still
           clears the status and returns success. */
        if (a->chn >= 0 && a->chn < IVPS_MAX_CHN && a->filter < 2) {
            ivps_filter_id f = g->filter_info.filter[a->chn + 1][a->filter];
            if (f.enable && ivps_chn_filter_attr_set_ext(f, a) != 0) {
                IVPS_E("GRP[%d]CHN[%d] filter attr set fail\n", grp, a->chn);
                rc = IVPS_ERR_STATE;
            }
        }
        break;
    case IVPS_ATTR_USER_FRAME_RATE:
        IVPS_D("GRP%dCHN%d  user_frame_rate bEnable:%d\n", grp, a->chn, a->user_frc.bEnable);
        if (a->chn >= 0 && a->chn < IVPS_MAX_CHN && a->filter < 2) {
            if (g->pipeline.tFilter[a->chn + 1][0].bEngage &&
                ivps_chn_filter_attr_set_ext(g->filter_info.filter[a->chn + 1][a->filter], a) != 0) {
                IVPS_E("GRP[%d] CHN[%d] user frame rate set fail\n", grp, a->chn);
                rc = IVPS_ERR_STATE;
            }
        } else if (a->chn == -1) {
            /* Without a channel the rate goes to the group's first input source alone, unlike the
               crop, which goes to the enabled ones in turn. */
            ivps_filter_id src = g->filter_info.in_src[0];
            if (src.enable && ivps_chn_filter_attr_set_ext(src, a) != 0) {
                IVPS_E("GRP[%d] user frame rate set fail\n", grp);
                rc = IVPS_ERR_STATE;
            }
        } else {
            rc = IVPS_ERR_PARAM;
        }
        break;
    default:
        IVPS_E("GRP[%d] CHN[%d] error attr type:%d\n", grp, a->chn, a->type);
        rc = IVPS_ERR_PARAM;
        break;
    }
out:
    zv_os_mem_kfree(IVPS_MOD_ID, a);
    return rc;
}

static s32 ivps_grp_attr_get_ext(s32 grp, unsigned long arg) {
    ivps_grp_info *g;
    s32 rc = ivps_grp_created(grp, &g);
    if (rc != 0) return rc;
    ivps_grp_attr_ext *a = zv_os_mem_kzalloc(IVPS_MOD_ID, sizeof(*a), 0);
    if (!a) {
        IVPS_E("GRP[%d] mem alloc failed, size:0x%lx\n", grp, (unsigned long)sizeof(*a));
        return IVPS_ERR_NOMEM;
    }
    /* The structure is read in first because type, chn and filter in it select what is returned. */
    if (ZV_OSAL_DEV_copy_from_user(a, (const void __user *)arg, sizeof(*a))) {
        IVPS_E("GRP[%d] failed to copy pipeline attr from user\n", grp);
        rc = IVPS_ERR_COPY;
        goto out;
    }
    if (a->type == IVPS_ATTR_GRP_CROP) {
        a->crop = g->crop;
    } else if (a->type == IVPS_ATTR_LDC) {
        rc = ivps_ldc_attr_get(grp, g, a);
        if (rc != 0) goto out;
    } else if (a->type == IVPS_ATTR_CHN && a->chn >= 0 && a->chn < IVPS_MAX_CHN && a->filter < 2) {
        /* The values come from the stored pipeline, in the row after the channel number because
           row 0 is the group's own stage. */
        const ZV_IVPS_FILTER_T *f = &g->pipeline.tFilter[a->chn + 1][a->filter];
        a->chn_attr.nDstPicWidth = f->nDstPicWidth;
        a->chn_attr.nDstPicHeight = f->nDstPicHeight;
        a->chn_attr.nDstPicStride = f->nDstPicStride;
        a->chn_attr.eDstPicFormat = f->eDstPicFormat;
        a->chn_attr.tAspectRatio = f->tAspectRatio;
        a->chn_attr.nFRC = f->nFRC;
        a->chn_attr.nOutFifoDepth = g->pipeline.nOutFifoDepth[a->chn];
    } else {
        IVPS_E("GRP[%d]CHN[%d] error attr type:%d\n", grp, a->chn, a->type);
        rc = IVPS_ERR_PARAM;
        goto out;
    }
    /* The whole structure goes back, so fields that the request type does not fill return as the
       user passed them. */
    if (ZV_OSAL_DEV_copy_to_user((void __user *)arg, a, sizeof(*a))) {
        IVPS_E("GRP[%d] failed to copy GrpAttr to user\n", grp);
        rc = IVPS_ERR_COPY;
    }
out:
    zv_os_mem_kfree(IVPS_MOD_ID, a);
    return rc;
}

/* Takes the first free slot: with groups 0 and 1 in use the result is 2. The index is also the
   ioctl result, so 0 is a valid answer. The mutex held by the caller keeps the slot free between
   the search and the create. */
static s32 ivps_grp_idquery_and_create(unsigned long arg, s32 *created) {
    for (s32 i = 0; i < IVPS_MAX_GRP; i++) {
        if (g_ivps_grp_dev.grp_state[i] != IVPS_STS_INIT) continue;
        s32 rc = ivps_grp_create(i, arg);
        /* A failed create ends the search; later free slots are not tried. */
        if (rc != 0) return rc;
        IVPS_D("grp_idx:%d\n", i);
        *created = i;
        return i;
    }
    IVPS_E("All grp id is used!\n");
    return IVPS_ERR_BUSY;
}

static s32 ivps_engine_duty_cycle(unsigned long arg) {
    ZV_IVPS_DUTY_CYCLE_ATTR_T d;
    zv_ivps_proc_engine_duty_cycle_info_get(&d);
    if (ZV_OSAL_DEV_copy_to_user((void __user *)arg, &d, sizeof(d))) {
        IVPS_E("Failed to copy stDutyCycleAttr to user\n");
        return IVPS_ERR_COPY;
    }
    return 0;
}

/* ---- file operations ---- */
static int ivps_grp_open(ZV_OSAL_FILE_T *file) {
    /* A file without a device or entry gets index -1, which GRP_CHECK then refuses. */
    ivps_cdev_entry *e = file->dev ? (ivps_cdev_entry *)file->dev->private_data : NULL;
    s32 grp = e ? (s32)e->index : -1;
    GRP_CHECK(grp);
    /* Paired with ivps_owner_file_close, which has to run once for this call: below if the
       allocation fails, otherwise in ivps_grp_release. */
    s32 rc = ivps_owner_file_open();
    if (rc != 0) return rc;
    ivps_grp_priv *p = zv_os_mem_kzalloc(IVPS_MOD_ID, sizeof(*p), 0);
    if (!p) {
        IVPS_E("GRP[%d] mem alloc failed, size:0x%lx\n", grp, (unsigned long)sizeof(*p));
        ivps_owner_file_close();
        return IVPS_ERR_NOMEM;
    }
    p->grp = grp;
    file->private_data = p;
    /* The open count and the user record change together under the mutex, matching the decrement
       in ivps_grp_release. */
    ZV_OSAL_SYNC_mutex_lock(&g_ivps_grp_dev.mutex);
    g_ivps_grp_dev.open_cnt[grp]++;
    ivps_user_open(grp, 1);
    ZV_OSAL_SYNC_mutex_unlock(&g_ivps_grp_dev.mutex);
    IVPS_D("GRP[%d] +++refcnt:%d\n", grp, g_ivps_grp_dev.open_cnt[grp]);
    return 0;
}

/* Closing the last file of a group also destroys the group, so a process that exits without
   cleaning up does not leave it behind. */
static int ivps_grp_release(ZV_OSAL_FILE_T *file) {
    ivps_grp_priv *p = file->private_data;
    if (!p) return 0;
    s32 grp = p->grp;
    ZV_OSAL_SYNC_mutex_lock(&g_ivps_grp_dev.mutex);
    s32 cnt = --g_ivps_grp_dev.open_cnt[grp];
    IVPS_D("GRP[%d] ---refcnt:%d\n", grp, cnt);
    ivps_user_open(grp, -1);
    int last = cnt <= 0;
    if (last) g_ivps_grp_dev.open_cnt[grp] = 0;
    /* The mutex has to be dropped before the destroy below, since ivps_grp_destroy_force takes it
       again. */
    ZV_OSAL_SYNC_mutex_unlock(&g_ivps_grp_dev.mutex);
    if (last) {
        if (g_ivps_grp_dev.grp_state[grp] != IVPS_STS_INIT) {
            ivps_grp_destroy_force(grp);
            /* The forced destroy leaves the state alone, so it is reset here; otherwise the slot
               would still look occupied to the id query. */
            g_ivps_grp_dev.grp_state[grp] = IVPS_STS_INIT;
        }
        /* When the last file on group 0 is closed, the init count starts over, which covers users
           that left without their decrement. */
        if (grp == 0) g_ivps_grp_dev.init_refcnt = 0;
    }
    file->private_data = NULL;
    zv_os_mem_kfree(IVPS_MOD_ID, p);
    ivps_owner_file_close();
    return 0;
}

static long ivps_grp_ioctl(unsigned int cmd, unsigned long arg, ZV_OSAL_FILE_T *file) {
    ivps_grp_priv *p = file->private_data;
    if (!p) return IVPS_ERR_NULL;
    s32 grp = p->grp;
    IVPS_D("GRP[%d] enter cmd:0x%x\n", grp, cmd);
    /* Commands outside the range are ignored with result 0 and are not reported as errors. */
    if (cmd < IVPS_GRP_IDQUERY_CREATE || cmd > IVPS_GRP_DUTY_CYCLE) return 0;
    GRP_CHECK(grp);
    /* Every command on the node's group is its owner's; creating by id query, the init count and
     * the engines' duty cycle are the module's. */
    if (cmd != IVPS_GRP_IDQUERY_CREATE && cmd != IVPS_GRP_CHECK && cmd != IVPS_GRP_DUTY_CYCLE) {
        /* The owner is checked before the mutex is taken, so a refused process returns without
           waiting for it. */
        s32 denied = ivps_grp_owner_check(grp);
        if (denied != 0) return denied;
    }
    /* Commands that move frames run without the global mutex. */
    switch (cmd) {
    case IVPS_GRP_SEND: return ivps_grp_send(grp, arg);
    case IVPS_GRP_DEBUGFIFO_GET: return ivps_grp_debugfifo_get(grp, arg);
    case IVPS_GRP_FRAME_RELEASE:
    case IVPS_GRP_FIFO_RLS: return ivps_frame_release(grp, arg);
    case IVPS_GRP_FIFO_GET: return ivps_grp_fifo_get(grp, arg);
    case IVPS_GRP_DUTY_CYCLE: return ivps_engine_duty_cycle(arg);
    default: break;
    }
    s32 rc, created = -1;
    /* The state, attribute and check commands below run one at a time under this mutex. Their
       handlers must not lock it again, which rules out calling ivps_grp_destroy_force from them. */
    ZV_OSAL_SYNC_mutex_lock(&g_ivps_grp_dev.mutex);
    switch (cmd) {
    case IVPS_GRP_IDQUERY_CREATE: rc = ivps_grp_idquery_and_create(arg, &created); break;
    case IVPS_GRP_CREATE: rc = ivps_grp_create(grp, arg); break;
    case IVPS_GRP_DESTROY: rc = ivps_grp_destroy(grp); break;
    case IVPS_GRP_START: rc = ivps_grp_start(grp); break;
    case IVPS_GRP_STOP: rc = ivps_grp_stop(grp); break;
    case IVPS_GRP_RESET: rc = ivps_grp_reset(grp); break;
    case IVPS_GRP_ATTR_SET: rc = ivps_grp_attr_set(grp, arg); break;
    case IVPS_GRP_ATTR_GET: rc = ivps_grp_attr_get(grp, arg); break;
    case IVPS_GRP_CHECK: rc = ivps_grp_check(grp, arg); break;
    case IVPS_GRP_ATTR_SET_EXT: rc = ivps_grp_attr_set_ext(grp, arg); break;
    case IVPS_GRP_ATTR_GET_EXT: rc = ivps_grp_attr_get_ext(grp, arg); break;
    default: rc = 0; break;
    }
    /* Single unlock for the commands above, so each case has to break and must not return. */
    ZV_OSAL_SYNC_mutex_unlock(&g_ivps_grp_dev.mutex);
    return rc;
}

/* Operations of the group nodes; the channel nodes made in ivps_grp_create use ivps_chn_fops. */
ZV_OSAL_FILEOPS_T ivps_grp_fops = {
    .open = ivps_grp_open,
    .release = ivps_grp_release,
    .unlocked_ioctl = ivps_grp_ioctl,
};
