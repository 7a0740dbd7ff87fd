/* zv_ivps: the engine interface: forwarders to the engines' slots, link table searches,
 * wake-ups, fifo queries and the link dispatch of finished frames. */
#include "zv_ivps_internal.h"

/* The table of an engine with the slot, or the logged refusal. */
#define IVPS_ENGINE_CHECK(engine)                         \
    do {                                                  \
        if ((engine) >= IVPS_ENGINE_NUM) {                \
            IVPS_W("Invalid engine id: %d\n", (engine));  \
            return IVPS_ERR_PARAM;                        \
        }                                                 \
    } while (0)
/* Like the engine check, this returns from the calling function, so both belong before any lock is
   taken or resource acquired. The engine check has to come first, as the id then indexes the
   table. */
#define IVPS_SLOT_CHECK(ops, slot)         \
    do {                                   \
        if (!IVPS_SLOT_OK(ops, slot)) {    \
            IVPS_E("null pointer\n");      \
            return IVPS_ERR_NULL;          \
        }                                  \
    } while (0)

/* Folds every result of 0 or more into 0: an engine returning 3 is seen as success, and only
   negative codes reach the caller. */
static s32 ivps_result(s32 rc) {
    if (rc < 0) {
        IVPS_E("error result:0x%x\n", -rc);
        return rc;
    }
    return 0;
}

/* ---- forwarders ---- */
s32 ivps_infifo_send(ivps_filter_id id, ivps_frame *frame) {
    IVPS_ENGINE_CHECK(id.engine);
    const zv_ivps_dev_ops *ops = p_ivps_dev_ops[id.engine];
    IVPS_SLOT_CHECK(ops, wq_sendframe);
    /* The engine's result is passed on as it is, unlike in the attribute forwarders, which go
       through ivps_result. */
    return ops->wq_sendframe(id.wq, frame);
}

s32 ivps_infifo_get(ivps_filter_id id, ivps_frame_block *out) {
    IVPS_ENGINE_CHECK(id.engine);
    const zv_ivps_dev_ops *ops = p_ivps_dev_ops[id.engine];
    IVPS_SLOT_CHECK(ops, get_frame);
    return ops->get_frame(id.wq, out);
}

s32 ivps_infifo_probe(ivps_filter_id id) {
    IVPS_ENGINE_CHECK(id.engine);
    const zv_ivps_dev_ops *ops = p_ivps_dev_ops[id.engine];
    IVPS_SLOT_CHECK(ops, infifo_probe);
    /* Must stay unfiltered: callers compare this value with the IVPS_FIFO_ states, which
       ivps_result would flatten to 0. */
    return ops->infifo_probe(id.wq);
}

s32 ivps_runtime_suspend(ivps_filter_id id, u8 flag) {
    IVPS_ENGINE_CHECK(id.engine);
    const zv_ivps_dev_ops *ops = p_ivps_dev_ops[id.engine];
    IVPS_SLOT_CHECK(ops, runtime_suspend);
    return ivps_result(ops->runtime_suspend(id.wq, flag));
}

s32 ivps_chn_filter_attr_set_inter(ivps_filter_id id, ivps_chn_inter *inter) {
    IVPS_ENGINE_CHECK(id.engine);
    const zv_ivps_dev_ops *ops = p_ivps_dev_ops[id.engine];
    IVPS_SLOT_CHECK(ops, chn_attr_set_inter);
    return ivps_result(ops->chn_attr_set_inter(id.wq, inter));
}

s32 ivps_chn_filter_attr_set_ext(ivps_filter_id id, ivps_grp_attr_ext *attr) {
    IVPS_D("engine_id:%d wq_idx:%d\n", id.engine, id.wq);
    IVPS_ENGINE_CHECK(id.engine);
    const zv_ivps_dev_ops *ops = p_ivps_dev_ops[id.engine];
    IVPS_SLOT_CHECK(ops, wq_attr_set_ext);
    return ivps_result(ops->wq_attr_set_ext(id.wq, attr));
}

s32 ivps_chn_filter_attr_set(ivps_filter_id id, u32 chn, const ZV_IVPS_FILTER_T *filter) {
    IVPS_D("engine_id:%d\n", id.engine);
    IVPS_ENGINE_CHECK(id.engine);
    const zv_ivps_dev_ops *ops = p_ivps_dev_ops[id.engine];
    IVPS_SLOT_CHECK(ops, wq_chn_attr_set);
    return ivps_result(ops->wq_chn_attr_set(id.wq, chn, filter));
}

s32 ivps_subfilter_attr_set_ext(ivps_filter_id id, u32 chn, const ivps_grp_attr_ext *attr) {
    IVPS_ENGINE_CHECK(id.engine);
    const zv_ivps_dev_ops *ops = p_ivps_dev_ops[id.engine];
    IVPS_SLOT_CHECK(ops, wq_chn_attr_set_ext);
    return ivps_result(ops->wq_chn_attr_set_ext(id.wq, chn, attr));
}

s32 ivps_chn_filter_attr_check(const ZV_IVPS_FILTER_T *filter) {
    /* The check goes to the VPP engine whatever engine the filter is meant for, so it fails with
       IVPS_ERR_NULL while VPP lacks this function. */
    const zv_ivps_dev_ops *ops = p_ivps_dev_ops[ZV_IVPS_ENGINE_VPP];
    IVPS_SLOT_CHECK(ops, chn_filter_attr_check);
    return ivps_result(ops->chn_filter_attr_check(filter));
}

s32 ivps_filter_attr_set(u8 engine, u8 wq, const ZV_IVPS_FILTER_T *filter) {
    IVPS_ENGINE_CHECK(engine);
    /* the engines write a compressed picture in the card's compressed layout only: lossless, or
     * lossy at a level of 1 to 9 */
    const ZV_FRAME_COMPRESS_INFO_T *c = &filter->tCompressInfo;
    /* The level matters for lossy mode only: lossy at 5 passes, lossy at 0 or 10 is refused, and
       lossless passes with any level. A mode outside the three named here is refused too. The
       filter is read before the engine's table is looked at, so it must not be NULL. */
    if (c->enCompressMode != ZV_COMPRESS_MODE_NONE && c->enCompressMode != ZV_COMPRESS_MODE_LOSSLESS &&
        (c->enCompressMode != ZV_COMPRESS_MODE_LOSSY || c->u32CompressLevel < 1 || c->u32CompressLevel > 9)) {
        IVPS_E("engine[%d] wq[%d] compressed output of mode %d at level %d: not supported\n", engine, wq,
               (int)c->enCompressMode, c->u32CompressLevel);
        return IVPS_ERR_UNSUPPORTED;
    }
    const zv_ivps_dev_ops *ops = p_ivps_dev_ops[engine];
    IVPS_SLOT_CHECK(ops, wq_attr_set);
    return ivps_result(ops->wq_attr_set(wq, filter));
}

s32 ivps_fifo_depth_set(u8 engine, u8 wq, u8 depth) {
    IVPS_ENGINE_CHECK(engine);
    const zv_ivps_dev_ops *ops = p_ivps_dev_ops[engine];
    IVPS_SLOT_CHECK(ops, fifodepth_set);
    return ivps_result(ops->fifodepth_set(wq, depth));
}

s32 ivps_link_config(ivps_filter_id src, const ivps_link_cfg *cfg) {
    /* An outside source has no table to configure and counts as success, so this test has to come
       before the range check on the engine id. */
    if (src.engine == IVPS_ENGINE_OUTSIDE) {
        IVPS_D("link external engine_id:%d\n", src.engine);
        return 0;
    }
    IVPS_D("ivps_link_cfg engine_id:%d grp_idx:%d engine id:%d hwchn:%d chn_idx:%d\n", src.engine, cfg->grp_idx,
           src.engine, src.wq, cfg->chn_idx);
    IVPS_ENGINE_CHECK(src.engine);
    const zv_ivps_dev_ops *ops = p_ivps_dev_ops[src.engine];
    IVPS_SLOT_CHECK(ops, link_set);
    /* The engine gets a copy on the stack. It may change it without touching the caller's
       configuration, but must not keep the pointer after returning. */
    ivps_link_cfg copy = *cfg;
    return ops->link_set(src.wq, &copy);
}

/* ---- link table searches (the table is read under the group's link lock) ---- */
s32 ivps_search_dst_by_src(s32 grp, u8 engine, u8 wq, ivps_filter_id list[5], u32 *count) {
    /* As a parameter, list is a plain pointer, so sizeof(list) would not cover the five entries.
       List and count are cleared before the group lookup and therefore hold no stale data on any
       failure. */
    ZV_OSAL_LIB_memset(list, 0, sizeof(ivps_filter_id) * 5);
    *count = 0;
    ivps_grp_info *g = ivps_grp_get(grp);
    if (!g) return IVPS_ERR_NULL;
    /* A link entry packs the source in its low half, work queue in bits 0 to 7 and engine in bits
       8 to 12, and the destination above it: work queue from bit 16, engine from bit 24, channel
       from bit 29. Entry 0x24050302 leads from engine 3 queue 2 to engine 4 queue 5, channel 1,
       and matches key 0x302. */
    u32 key = ((u32)engine << 8 | wq) & 0x1fff;
    ivps_link_read_lock(grp);
    ivps_filter_info *fi = &g->filter_info;
    /* Stops at five matches, the size of the caller's list; further destinations are left out. */
    for (u32 i = 0; i < fi->engine_link_num && i < IVPS_LINK_MAX && *count < 5; i++) {
        ivps_link_entry e = fi->link_table[i];
        if ((e & 0x1fff) != key) continue;
        ivps_filter_id *d = &list[(*count)++];
        d->grp = (u8)grp;
        d->engine = (u8)((e >> 24) & 0x1f);
        d->wq = (u8)((e >> 16) & 0xff);
        d->chn = (u8)(e >> 29);
        d->enable = 1;
    }
    /* Copied under the lock because the message below is printed after its release. Callers work
       on their own list, so no engine is called with the spinlock held. */
    u16 links = fi->engine_link_num;
    ivps_link_read_unlock(grp);
    if (*count == 0) {
        IVPS_D("SRC eninge[%d][%d] has no DST in linktable[%d]\n", engine, wq, links);
        return IVPS_ERR_NOLINK;
    }
    return 0;
}

s32 ivps_search_src_by_dst(ivps_filter_id dst, ivps_filter_id *out) {
    ivps_grp_info *g = ivps_grp_get(dst.grp);
    /* Needs both a result and an existing group, before the lock is taken. */
    if (!out || !g) return IVPS_ERR_NULL;
    u32 key = ((u32)dst.engine << 8 | dst.wq) & 0x1fff;
    s32 rc = IVPS_ERR_NOLINK;
    ivps_link_read_lock(dst.grp);
    ivps_filter_info *fi = &g->filter_info;
    for (u32 i = 0; i < fi->engine_link_num && i < IVPS_LINK_MAX; i++) {
        ivps_link_entry e = fi->link_table[i];
        /* The same 13-bit key, compared with the destination half of the entry. The first match
           wins, so a destination is taken to have a single source. */
        if (((e >> 16) & 0x1fff) != key) continue;
        out->engine = (u8)((e >> 8) & 0x1f);
        out->wq = (u8)(e & 0xff);
        /* Only engine, wq and grp are written; the other fields of out keep what the caller had
           there. */
        out->grp = dst.grp;
        rc = 0;
        break;
    }
    u16 links = fi->engine_link_num;
    ivps_link_read_unlock(dst.grp);
    if (rc) IVPS_E("DST eninge[%d][%d] have no SRC in linktable[%d]\n", dst.engine, dst.wq, links);
    return rc;
}

/* ---- wake-ups ---- */
s32 zv_ivps_wakeup(ivps_filter_id id) {
    IVPS_ENGINE_CHECK(id.engine);
    ivps_grp_info *g = ivps_grp_get(id.grp);
    /* A timeout of 0 means the last send did not wait, so the wake-up is skipped. A group that
       does not exist is no error either. */
    if (g && g->last_send.timeout != 0) {
        IVPS_D("GRP[%d] timeout: %d.\n", id.grp, g->last_send.timeout);
        ivps_wake_all();
    }
    return 0;
}

s32 zv_ivps_read_wakeup(ivps_filter_id id) {
    IVPS_ENGINE_CHECK(id.engine);
    ivps_grp_info *g = ivps_grp_get(id.grp);
    /* The counterpart for readers: it depends on the timeout of the fifo read, not on that of the
       last send. */
    if (g && g->fifo_get_timeout != 0) {
        IVPS_D("GRP[%d] read_timeout: %d.\n", id.grp, g->fifo_get_timeout);
        ivps_wake_all();
    }
    return 0;
}

/* ---- queries ---- */
s32 zv_ivps_query_display_mode(s32 grp) {
    /* A bad group index gives 0 instead of an error code, so callers cannot tell it from a stored
       mode of 0. */
    if (grp < 0 || grp >= IVPS_MAX_GRP) return 0;
    return g_ivps_grp_dev.play_mode[grp];
}

s32 zv_ivps_outfifo_probe(s32 grp, s32 chn) {
    ivps_grp_info *g = ivps_grp_get(grp);
    if (!g || chn < 0 || chn >= IVPS_MAX_CHN) return 0;
    ivps_chn_info *c = &g->chn[chn];
    u32 len = ivps_kfifo_len(&c->fifo);
    /* Returns 1 for full and 0 for room. A channel of depth 0 counts as full here, since a length
       of 0 already reaches the depth. */
    if (len >= c->depth) {
        IVPS_D("GRP[%d]CHN[%d] output fifo is full(fifo len:%d)\n", grp, chn, len);
        return 1;
    }
    return 0;
}

s32 zv_ivps_query_fifo_status(u64 mod_info, u32 chn) {
    /* The upper 32 bits of mod_info carry the group and the lower ones the module id, as
       ivps_query_dstfifo_status_by_src builds it. */
    s32 grp = (s32)(mod_info >> 32);
    sys_fifo_status_result res;
    ZV_OSAL_LIB_memset(&res, 0, sizeof(res));
    s32 rc = zv_sys_query_fifo_status(mod_info, chn, &res);
    if (rc != 0) {
        IVPS_E("Grp[%d]Chn[%d], query fifo FAILED! 0x%x\n", grp, chn, rc);
        return rc;
    }
    /* Linked modules take precedence: if there are any, they alone decide, and the channel's own
       fifo is looked at only when there are none. */
    if (res.u32Count > 0) {
        for (u32 i = 0; i < res.u32Count && i < ZV_LINK_DEST_MAXNUM; i++) {
            /* The first destination that is full or gone settles the result, in list order; one
               slow receiver is enough to hold back the channel. */
            if (res.astEntry[i].u32Status == IVPS_FIFO_FULL) {
                IVPS_D("Grp[%d]Chn[%d]ModId[%d] playback mode, dst[%d] nextmodules fifo is full\n", grp, chn,
                       res.astEntry[i].stDest.enModId, i);
                return IVPS_FIFO_FULL;
            }
            if (res.astEntry[i].u32Status == IVPS_FIFO_NONE) {
                IVPS_E("Grp[%d]Chn[%d]ModId[%d] playback mode, dst[%d] next modules fifo is destroyed\n", grp, chn,
                       res.astEntry[i].stDest.enModId, i);
                return IVPS_FIFO_NONE;
            }
        }
        return IVPS_FIFO_ROOM;
    }
    ivps_grp_info *g = ivps_grp_get(grp);
    if (!g || chn >= IVPS_MAX_CHN) return IVPS_FIFO_ROOM;
    ivps_chn_info *c = &g->chn[chn];
    u32 len = ivps_kfifo_len(&c->fifo);
    /* Depth 0 means room here, in contrast to zv_ivps_outfifo_probe. With depth 4, lengths 0 to 3
       are room and 4 is full. */
    if (c->depth == 0 || len < c->depth) return IVPS_FIFO_ROOM;
    IVPS_D("GRP[%d]CHN[%d] output fifo is full! count[%d], depth[%d]\n", grp, chn, len, c->depth);
    return IVPS_FIFO_FULL;
}

s32 ivps_query_dstfifo_status_by_src(ivps_filter_id id) {
    ivps_grp_info *g = ivps_grp_get(id.grp);
    if (!g) return IVPS_ERR_NULL;
    ivps_filter_id list[5];
    u32 count = 0;
    /* A source without links has nothing to wait for, so it reports room. */
    if (ivps_search_dst_by_src(id.grp, id.engine, id.wq, list, &count) != 0) return IVPS_FIFO_ROOM;
    for (u32 i = 0; i < count; i++) {
        ivps_filter_id d = list[i];
        s32 st;
        if (d.wq == IVPS_WQ_OUT) {
            st = zv_ivps_query_fifo_status((u64)id.grp << 32 | IVPS_MOD_ID, d.chn);
            /* Anything but room ends the search, and that may be a negative error from the query
               as well as a fifo state, so callers should compare with IVPS_FIFO_ROOM. */
            if (st != IVPS_FIFO_ROOM) return st;
        } else if (d.wq == IVPS_WQ_INPUT) {
            /* Engine 0 feeding an input of engine 0 is refused as a bad link instead of being
               probed. */
            if (d.engine == 0 && id.engine == 0) {
                IVPS_E("SRC.GRP[%d]WQ[%d] link_num:%d src.engine_id:%d key:0x%x engine_link_table:0x:%d\n", id.grp,
                       id.wq, g->filter_info.engine_link_num, id.engine, (u32)id.engine << 8 | id.wq, i);
                return IVPS_ERR_PARAM;
            }
            st = ivps_infifo_probe(d);
            if (st != IVPS_FIFO_EMPTY && st != IVPS_FIFO_ROOM) return st;
        } else {
            /* another engine's work queue: its own input fifo decides */
            st = ivps_infifo_probe(d);
            if (st != IVPS_FIFO_EMPTY && st != IVPS_FIFO_ROOM) return st;
        }
    }
    return IVPS_FIFO_ROOM;
}

s32 zv_ivps_grp_crop_info_check(const ZV_IVPS_CROP_INFO_T *crop) {
    /* A disabled crop is accepted without a look at its rectangle. */
    if (!crop->bEnable) return 0;
    if (crop->tCropRect.nW == 0 || crop->tCropRect.nH == 0) {
        IVPS_E("grp crop info nW:%d or nH:%d should > 0\n", crop->tCropRect.nW, crop->tCropRect.nH);
        return IVPS_ERR_STATE;
    }
    /* In this mode the far edges are limited to 1000 inclusive: x 600 with width 400 passes, width
       401 is refused. Other modes get no upper limit here. */
    if (crop->eCoordMode == 1) {
        if (crop->tCropRect.nX + crop->tCropRect.nW > 1000) {
            IVPS_E("grp crop info nX[%d] + nW[%d] should < 1000\n", crop->tCropRect.nX, crop->tCropRect.nW);
            return IVPS_ERR_STATE;
        }
        if (crop->tCropRect.nY + crop->tCropRect.nH > 1000) {
            IVPS_E("grp crop info nY[%d] + nH[%d] should < 1000\n", crop->tCropRect.nY, crop->tCropRect.nH);
            return IVPS_ERR_STATE;
        }
    }
    return 0;
}

/* ---- dispatch ---- */
static void ivps_dispatch_to(s32 grp, ivps_filter_id d, ivps_frame *frame, dispatch_result *result) {
    IVPS_D("DST[%d] engine[%d][%d]\n", d.chn, d.engine, d.wq);
    if (d.wq == IVPS_WQ_OUT) {
        ZV_VIDEO_FRAME_T *gf = NULL;
        if (zv_ivps_global_frame_get(frame->blk.blk_id, &gf) != 0) return;
        /* The global frame is updated from the driver's own frame before it is passed on, so
           receivers outside see the current values. */
        framestruct_ivps2global(frame, gf);
        zv_ivps_link_dispatch_external(grp, d.chn, gf, result);
        return;
    }
    const zv_ivps_dev_ops *ops = ivps_engine_ops(d.engine);
    if (!IVPS_SLOT_OK(ops, wq_sendframe)) {
        IVPS_E("GRP[%d] engine[%d]' wq_send_frame func is NULL!\n", grp, d.engine);
        result->failure_count++;
        return;
    }
    /* An engine accepts a frame by returning 0; any other value counts as a failure, and the
       remaining destinations are still served. */
    if (ops->wq_sendframe(d.wq, frame) == 0)
        result->success_count++;
    else
        result->failure_count++;
}

static s32 ivps_dispatch_common(ivps_filter_id id, ivps_frame *frames, int multi, dispatch_result *result) {
    IVPS_ENGINE_CHECK(id.engine);
    /* The counters are only added to, so the caller has to clear result before the call. */
    if (!result) {
        IVPS_E("GRP[%d] pResult is NULL!\n", id.grp);
        return IVPS_ERR_NULL;
    }
    ivps_grp_info *g = ivps_grp_get(id.grp);
    /* Senders waiting on the group are woken before the links are searched, and so also when the
       frame has no destination. */
    if (g && g->last_send.timeout != 0) ivps_wake_all();
    ivps_filter_id list[5];
    u32 count = 0;
    /* Having no destination is not an error: the call returns 0 with the counters unchanged.
       Refusals by destinations do not change the return value either, so callers learn of them
       from result. */
    if (ivps_search_dst_by_src(id.grp, id.engine, id.wq, list, &count) != 0) return 0;
    for (u32 i = 0; i < count; i++) {
        /* With several frames the destination's channel selects the frame. The channel has three
           bits and there are five frames, so the modulo keeps the index in range: channel 6 takes
           frame 1. */
        ivps_frame *f = multi ? &frames[list[i].chn % 5] : frames;
        /* Frames not marked valid are withheld from engines but still go to the output links. */
        if (multi && list[i].wq != IVPS_WQ_OUT && f->valid == 0) continue;
        ivps_dispatch_to(id.grp, list[i], f, result);
    }
    return 0;
}

/* The failure to every read fifo behind `id`, through at most `depth` more engines. */
static void ivps_dispatch_failed_from(ivps_filter_id id, u32 depth) {
    ivps_filter_id list[5];
    u32 count = 0;
    if (ivps_search_dst_by_src(id.grp, id.engine, id.wq, list, &count) != 0) return;
    for (u32 i = 0; i < count && i < 5; i++) {
        ivps_filter_id d = list[i];
        /* Outputs are served even at depth 0; the limit only stops the walk into further engines,
           which ends the recursion if links form a loop. Input links are not followed. */
        if (d.wq == IVPS_WQ_OUT) {
            ivps_chn_push_failed(id.grp, d.chn);
        } else if (d.wq != IVPS_WQ_INPUT && depth > 0) {
            d.grp = id.grp;
            ivps_dispatch_failed_from(d, depth - 1);
        }
    }
}

void zv_ivps_link_dispatch_failed(ivps_filter_id id) {
    if (id.engine >= IVPS_ENGINE_NUM) return;
    /* Eight further engines may be crossed, so the link table is searched on at most nine levels
       along a path. */
    ivps_dispatch_failed_from(id, 8);
}

s32 zv_ivps_link_dispatch_internal(ivps_filter_id id, ivps_frame *frame, dispatch_result *result) {
    return ivps_dispatch_common(id, frame, 0, result);
}

s32 zv_ivps_link_dispatch_multi_frame(ivps_filter_id id, ivps_frame frames[5], void *unused, dispatch_result *result) {
    (void)unused;
    return ivps_dispatch_common(id, frames, 1, result);
}

s32 zv_ivps_link_dispatch(const ivps_link_cfg *cfg, ivps_frame *frame) {
    /* These counters are local and lost on return, so callers of this function see the return code
       only. */
    dispatch_result result = {0, 0, 0};
    /* An internal link is resolved through the link table from cfg->src, while an external one
       goes straight to the group and channel named in cfg. Any other type does nothing and returns
       0. */
    if (cfg->type == IVPS_LINK_INTERNAL) return zv_ivps_link_dispatch_internal(cfg->src, frame, &result);
    if (cfg->type == IVPS_LINK_EXTERNAL) {
        ZV_VIDEO_FRAME_T *gf = NULL;
        s32 rc = zv_ivps_global_frame_get(frame->blk.blk_id, &gf);
        if (rc != 0) {
            IVPS_E("error result:0x%x\n", -rc);
            return rc;
        }
        framestruct_ivps2global(frame, gf);
        return zv_ivps_link_dispatch_external(cfg->grp_idx, cfg->chn_idx, gf, &result);
    }
    return 0;
}

s32 zv_ivps_link_dispatch_direct(const u8 dst[8], ivps_frame *frame, dispatch_result *result) {
    if (!result) return IVPS_ERR_NULL;
    /* The destination is addressed by byte position: 1 group, 2 channel, 6 engine, 7 work queue.
       The other four bytes are not read. Neither the link table nor the wake-up of senders is
       involved on this path. */
    u8 grp = dst[1], chn = dst[2], engine = dst[6], wq = dst[7];
    IVPS_D("GRP[%d] DST(id:%d wq_idx:%d)\n", grp, engine, wq);
    if (wq == IVPS_WQ_OUT) {
        ZV_VIDEO_FRAME_T *gf = NULL;
        s32 rc = zv_ivps_global_frame_get(frame->blk.blk_id, &gf);
        if (rc != 0) {
            IVPS_E("error result:0x%x\n", -rc);
            return rc;
        }
        framestruct_ivps2global(frame, gf);
        return zv_ivps_link_dispatch_external(grp, chn, gf, result);
    }
    const zv_ivps_dev_ops *ops = ivps_engine_ops(engine);
    if (!IVPS_SLOT_OK(ops, wq_sendframe)) {
        IVPS_E("GRP[%d] engine[%d]' wq_send_frame func is NULL!\n", grp, engine);
        result->failure_count++;
        /* A missing send function is both counted and returned as an error, whereas a frame the
           engine refuses below is only counted and the call still returns 0. */
        return IVPS_ERR_NULL;
    }
    if (ops->wq_sendframe(wq, frame) == 0)
        result->success_count++;
    else
        result->failure_count++;
    return 0;
}
