/* zv_ivps: the pass-through engine (engine 0, "SUB"): a further output channel of the VPP work
 * queue before it; frames arriving go on unchanged to its link destination. Also the loop-back
 * test tables of the emulated card (engines 1 and 3) for engine paths without a model. */
#include "zv_ivps_internal.h"

/* Queue numbers are cast to u8 in the filter ids, so this count can't go past 256; 250 gives the
   numbers 0 to 249. */
#define SUB_WQ_NUM 250

/* Each slot is free while its status is INIT. Its link record supplies the group, channel and
   destination that the calls below work from, so most of them are useful only after
   subfilter_wq_link_set. */
static struct {
    s32 status[SUB_WQ_NUM];
    ivps_wq_statistic stat[SUB_WQ_NUM];
    ivps_link_cfg link[SUB_WQ_NUM];
    /* Borrowed, not owned: the map most recently accepted by subfilter_wq_rgn_set on whichever
       queue, handed on again when a queue is about to be destroyed. */
    ivps_rgn_map *rgn_map;
} g_subfilter;

/* Puts a slot's link into the unlinked state. Zeroing alone isn't enough: engine 0 and queue 0 are
   real, so both ends are explicitly set to the "outside" and "none" markers. */
static void sub_link_reset(u32 wq) {
    ivps_link_cfg *c = &g_subfilter.link[wq];
    ZV_OSAL_LIB_memset(c, 0, sizeof(*c));
    c->chn_idx = 255;
    c->src.engine = c->dst.engine = IVPS_ENGINE_OUTSIDE;
    c->src.wq = c->dst.wq = IVPS_WQ_NONE;
    c->type = IVPS_LINK_INTERNAL;
}

/* The source descriptor of a work queue in its group's link table. */
static s32 sub_source(u32 wq, ivps_filter_id *src) {
    /* Starts from a copy of the stored source so its other fields survive, then overwrites group,
       engine and queue with this queue's identity. That identity is searched for as a destination,
       which yields the queue feeding it; src is used by the callers only when the result is 0. */
    ivps_filter_id own = g_subfilter.link[wq].src;
    own.grp = g_subfilter.link[wq].grp_idx;
    own.engine = 0;
    own.wq = (u8)wq;
    return ivps_search_src_by_dst(own, src);
}

/* Takes the lowest free slot and returns its number. With 0 and 2 taken, for example, the next
   call returns 1. A full table gives IVPS_ERR_BUSY. */
static s32 subfilter_wq_create(u32 pool_id) {
    (void)pool_id;
    for (u32 i = 0; i < SUB_WQ_NUM; i++) {
        if (g_subfilter.status[i] != IVPS_STS_INIT) continue;
        s32 rc = ivps_status_check(g_subfilter.status[i], IVPS_OP_CREATE, 0);
        if (rc != 0) return rc;
        /* The slot names itself as link source until subfilter_wq_link_set replaces the whole
           record. */
        g_subfilter.link[i].src.engine = 0;
        g_subfilter.link[i].src.wq = (u8)i;
        g_subfilter.status[i] = IVPS_STS_CREATED;
        return (s32)i;
    }
    IVPS_E("all subfilter is in busy, wq_idx=%d!", SUB_WQ_NUM);
    return IVPS_ERR_BUSY;
}

/* Frees the slot for subfilter_wq_create. The link is wiped here, so whatever needs the upstream
   queue or the channel has to run earlier, in subfilter_wq_destroy_prepare. */
static s32 subfilter_wq_destroy(u32 wq) {
    if (wq >= SUB_WQ_NUM) return IVPS_ERR_PARAM;
    s32 rc = ivps_status_check(g_subfilter.status[wq], IVPS_OP_DESTROY, 0);
    if (rc != 0) {
        IVPS_E("WQ[%d]sts check: errcode=0x%x", wq, -rc);
        return rc;
    }
    sub_link_reset(wq);
    /* The output counters restart at zero, so the next user of this slot doesn't inherit them. */
    g_subfilter.stat[wq].OutFrmCnt = 0;
    g_subfilter.stat[wq].out_dot_cnt[0] = g_subfilter.stat[wq].out_dot_cnt[1] = 0;
    g_subfilter.status[wq] = IVPS_STS_INIT;
    return 0;
}

/* Switches off the regions on the upstream queue's channel. It must come before
   subfilter_wq_destroy, which erases the link this lookup needs. A bad number or a queue with no
   source has nothing to switch off and still returns 0. */
static s32 subfilter_wq_destroy_prepare(u32 wq) {
    if (wq >= SUB_WQ_NUM) return 0;
    ivps_filter_id src;
    if (sub_source(wq, &src) == 0)
        ivps_subfilter_disable_rgn_config(src.wq, g_subfilter.link[wq].chn_idx, g_subfilter.rgn_map);
    return 0;
}

static s32 subfilter_wq_filter_check(const ZV_IVPS_FILTER_T *attr) {
    s32 rc = ivps_chn_filter_attr_check(attr);
    if (rc != 0) IVPS_E("Check filter attr error!");
    return rc;
}

/* This engine does no filtering itself: the attributes are applied to the matching channel of the
   upstream queue. Without a link the source search fails and its error is returned, so link first. */
static s32 subfilter_wq_filter_set(u32 wq, const ZV_IVPS_FILTER_T *attr) {
    if (wq >= SUB_WQ_NUM) return IVPS_ERR_PARAM;
    ivps_filter_id src;
    s32 rc = sub_source(wq, &src);
    if (rc != 0) return rc;
    rc = ivps_chn_filter_attr_set(src, g_subfilter.link[wq].chn_idx, attr);
    if (rc != 0) IVPS_E("WQ[%d]CHN[%d] set filter attr error!", wq, g_subfilter.link[wq].chn_idx);
    return rc;
}

/* Takes the same upstream route as subfilter_wq_filter_set, for the extended attributes. */
static s32 subfilter_attr_set_ext(u32 wq, const ivps_grp_attr_ext *attr) {
    if (wq >= SUB_WQ_NUM) return IVPS_ERR_PARAM;
    ivps_filter_id src;
    s32 rc = sub_source(wq, &src);
    if (rc != 0) return rc;
    /* Only the on/off state of the user frame rate is kept here, as 1 or 0 in the statistics; the
       full attribute goes upstream. */
    if (attr->type == IVPS_ATTR_USER_FRAME_RATE) g_subfilter.stat[wq].UserFRC = attr->user_frc.bEnable ? 1 : 0;
    rc = ivps_subfilter_attr_set_ext(src, g_subfilter.link[wq].chn_idx, attr);
    if (rc != 0) IVPS_E("WQ[%d]CHN[%d] set filter attr error!", wq, g_subfilter.link[wq].chn_idx);
    return rc;
}

/* Copies the whole record, so group, channel and both ends change together and the caller's cfg
   needn't outlive the call. */
static s32 subfilter_wq_link_set(u32 wq, const ivps_link_cfg *cfg) {
    if (wq >= SUB_WQ_NUM) return IVPS_ERR_PARAM;
    g_subfilter.link[wq] = *cfg;
    return 0;
}

/* Passes the frame straight on to the link's destination without queueing it; the dispatch result
   is the return value. */
static s32 subfilter_wq_sendframe(u32 wq, ivps_frame *frame) {
    if (wq >= SUB_WQ_NUM) return IVPS_ERR_PARAM;
    ivps_wq_statistic *s = &g_subfilter.stat[wq];
    /* Counted before the dispatch, so a frame the destination refuses is included. */
    s->OutFrmCnt++;
    /* Stamped before the statistics call below, which therefore sees this frame's time. */
    s->job_end = (u64)ktime_get();
    ivps_sta_info_dot_v2(s);
    dispatch_result r = {0, 0, 0};
    ivps_filter_id dst = g_subfilter.link[wq].dst;
    return zv_ivps_link_dispatch_direct((const u8 *)&dst, frame, &r);
}

/* With no input queue of its own, this engine answers with the state of its destinations, looked
   up by its own identity as source. An out-of-range queue reports IVPS_FIFO_NONE. */
static s32 zvscl_infifo_probe(u32 wq) {
    if (wq >= SUB_WQ_NUM) return IVPS_FIFO_NONE;
    ivps_filter_id own = g_subfilter.link[wq].src;
    own.grp = g_subfilter.link[wq].grp_idx;
    own.engine = 0;
    own.wq = (u8)wq;
    return ivps_query_dstfifo_status_by_src(own);
}

static s32 subfilter_wq_rgn_set(u32 wq, ivps_rgn_map *map) {
    if (wq >= SUB_WQ_NUM) return IVPS_ERR_PARAM;
    s32 rc = ivps_status_check(g_subfilter.status[wq], IVPS_OP_ATTR, 0);
    if (rc != 0) {
        IVPS_E("WQ[%d] sts check: errcode=0x%x", wq, -rc);
        return rc;
    }
    /* Unlike the filter calls, this passes the queue's own identity and not the upstream one. */
    ivps_filter_id own = g_subfilter.link[wq].src;
    own.grp = g_subfilter.link[wq].grp_idx;
    own.engine = 0;
    own.wq = (u8)wq;
    rc = ivps_chn_rgn_attr_pre_set(own, g_subfilter.link[wq].chn_idx, map);
    if (rc != 0) {
        IVPS_E("WQ[%d]CHN[%d] set rgn attr error!", wq, g_subfilter.link[wq].chn_idx);
        return rc;
    }
    /* Stored only once the map has been accepted, so a failed call leaves the previous pointer in
       place. */
    g_subfilter.rgn_map = map;
    return 0;
}

/* Suspending is delegated to the VPP engine, using the upstream queue's number; this relies on the
   source being a VPP queue. */
static s32 subfilter_runtime_suspend(u32 wq, u8 flag) {
    if (wq >= SUB_WQ_NUM) return IVPS_ERR_PARAM;
    ivps_filter_id src;
    s32 rc = sub_source(wq, &src);
    if (rc != 0) return rc;
    const zv_ivps_dev_ops *vpp = ivps_engine_ops(ZV_IVPS_ENGINE_VPP);
    if (!IVPS_SLOT_OK(vpp, runtime_suspend)) {
        IVPS_E("null pointer\n");
        return IVPS_ERR_NULL;
    }
    rc = vpp->runtime_suspend(src.wq, flag & 0xff);
    /* Only negative results count as errors; a positive one is turned into 0 below. */
    if (rc < 0) {
        IVPS_E("error result:0x%x", -rc);
        return rc;
    }
    return 0;
}

/* Returns the highest slot in use plus one, not how many are in use: with only 0 and 4 taken it
   returns 5, so a loop below the result reaches every used slot. */
static s32 subfilter_wq_used_cnt(void) {
    for (s32 i = SUB_WQ_NUM - 1; i >= 0; i--)
        if (g_subfilter.status[i] != IVPS_STS_INIT) return i + 1;
    return 0;
}
static s32 subfilter_wq_sts(u32 wq) { return wq < SUB_WQ_NUM ? g_subfilter.status[wq] : IVPS_STS_NONE; }
/* Stands in for the input FIFO, output FIFO and reference counts, none of which this engine keeps. */
static s32 subfilter_zero(u32 wq) {
    (void)wq;
    return 0;
}
static s32 subfilter_wq_statistic_get(u32 wq, ivps_wq_statistic *out) {
    if (wq >= SUB_WQ_NUM || !out) return IVPS_ERR_PARAM;
    ivps_wq_statistic *s = &g_subfilter.stat[wq];
    /* Runs on the live record before the copy, so the caller gets up-to-date rates. */
    ivps_frame_rate_calc(s);
    /* Reading has a side effect: job_start moves up to the latest job_end, and the copy already
       shows it. */
    s->job_start = s->job_end;
    *out = *s;
    return 0;
}

/* Slots not named here stay null, so a caller has to test for them. */
static const zv_ivps_dev_ops g_subfilter_ops = {
    .wq_create = subfilter_wq_create,
    .wq_destroy_prepare = subfilter_wq_destroy_prepare,
    .wq_destroy = subfilter_wq_destroy,
    .filter_attr_check = subfilter_wq_filter_check,
    .wq_attr_set = subfilter_wq_filter_set,
    .wq_attr_set_ext = subfilter_attr_set_ext,
    .link_set = subfilter_wq_link_set,
    .wq_sendframe = subfilter_wq_sendframe,
    .infifo_probe = zvscl_infifo_probe,
    .rgn_map_to_hw_cfg = subfilter_wq_rgn_set,
    .runtime_suspend = subfilter_runtime_suspend,
};

static const zv_ivps_proc_ops g_subfilter_proc_ops = {
    .wq_used_cnt = subfilter_wq_used_cnt,
    .wq_sts = subfilter_wq_sts,
    .infifo_used_num = subfilter_zero,
    .outfifo_used_num = subfilter_zero,
    .statistic_get = subfilter_wq_statistic_get,
    .refcnt = subfilter_zero,
};

/* All slots are reset before the tables are registered, because calls may arrive as soon as
   registration succeeds. */
s32 ivps_subfilter_init(void) {
    for (u32 i = 0; i < SUB_WQ_NUM; i++) {
        g_subfilter.status[i] = IVPS_STS_INIT;
        ZV_OSAL_LIB_memset(&g_subfilter.stat[i], 0, sizeof(g_subfilter.stat[i]));
        sub_link_reset(i);
    }
    g_subfilter.rgn_map = NULL;
    s32 rc = zv_ivps_dev_ops_register(0, &g_subfilter_ops);
    if (rc != 0) {
        IVPS_E("ivps dev ops register failed ret=%d", rc);
        return rc;
    }
    rc = zv_ivps_proc_ops_register(0, &g_subfilter_proc_ops);
    if (rc != 0) {
        IVPS_E("ivps proc ops register failed ret=%d", rc);
        /* Undoes the first registration, so a failed init leaves neither table behind. */
        zv_ivps_dev_ops_unregister(0);
    }
    return rc;
}

void ivps_subfilter_deinit(void) {
    for (u32 i = 0; i < SUB_WQ_NUM; i++) {
        /* Destroying sets the status to INIT, so UNINIT has to be written afterwards; otherwise
           subfilter_wq_create would still find free slots. */
        if (g_subfilter.status[i] == IVPS_STS_CREATED) subfilter_wq_destroy(i);
        g_subfilter.status[i] = IVPS_STS_UNINIT;
    }
    zv_ivps_proc_ops_unregister(0);
    zv_ivps_dev_ops_unregister(0);
}

/* ---- loop-back test tables (engines 1 and 3): a frame sent to a work queue is dispatched at
 * once along its links; regions are accepted and counted ---- */
#define TEST_WQ_NUM 16
typedef struct {
    u32 engine;
    u8 used[TEST_WQ_NUM];
    ivps_link_cfg link[TEST_WQ_NUM];
    ivps_wq_statistic stat[TEST_WQ_NUM];
} test_engine;

/* The index is not the engine number: entry 0 is engine 1 and entry 1 is engine 3. */
static test_engine s_test[2] = {{.engine = 1}, {.engine = 3}};

static s32 test_create(test_engine *t) {
    for (u32 i = 0; i < TEST_WQ_NUM; i++) {
        if (t->used[i]) continue;
        t->used[i] = 1;
        ZV_OSAL_LIB_memset(&t->stat[i], 0, sizeof(t->stat[i]));
        return (s32)i;
    }
    return IVPS_ERR_BUSY;
}
/* Only the flag is cleared; that is enough for test_send and test_probe_of to refuse the queue. A
   second destroy returns IVPS_ERR_PARAM. */
static s32 test_destroy(test_engine *t, u32 wq) {
    if (wq >= TEST_WQ_NUM || !t->used[wq]) return IVPS_ERR_PARAM;
    t->used[wq] = 0;
    return 0;
}
static s32 test_send(test_engine *t, u32 wq, ivps_frame *frame) {
    if (wq >= TEST_WQ_NUM || !t->used[wq]) return IVPS_ERR_PARAM;
    /* Nothing is held back, so input and output rise together, even when the dispatch below fails. */
    t->stat[wq].InFrmCnt++;
    t->stat[wq].OutFrmCnt++;
    ivps_filter_id self;
    ZV_OSAL_LIB_memset(&self, 0, sizeof(self));
    self.grp = t->link[wq].grp_idx;
    self.engine = (u8)t->engine;
    self.wq = (u8)wq;
    /* Changes the caller's frame: the destinations see this queue's number as its channel. */
    frame->chn_id = (u8)wq;
    dispatch_result r = {0, 0, 0};
    return zv_ivps_link_dispatch_internal(self, frame, &r);
}
static s32 test_link(test_engine *t, u32 wq, const ivps_link_cfg *cfg) {
    if (wq >= TEST_WQ_NUM) return IVPS_ERR_PARAM;
    t->link[wq] = *cfg;
    return 0;
}

/* Declared early because the functions generated by TEST_OPS call it. */
static s32 test_probe_of(test_engine *t, u32 wq);

/* The callbacks carry no context argument, so each table needs its own functions bound to one
   s_test entry. n is that entry's index: t1_send works on s_test[1], which is engine 3. */
#define TEST_OPS(n)                                                                                        \
    static s32 t##n##_create(u32 pool) {                                                                   \
        (void)pool;                                                                                        \
        return test_create(&s_test[n]);                                                                    \
    }                                                                                                      \
    static s32 t##n##_destroy(u32 wq) { return test_destroy(&s_test[n], wq); }                             \
    static s32 t##n##_send(u32 wq, ivps_frame *f) { return test_send(&s_test[n], wq, f); }                 \
    static s32 t##n##_link(u32 wq, const ivps_link_cfg *c) { return test_link(&s_test[n], wq, c); }        \
    static s32 t##n##_probe(u32 wq) { return test_probe_of(&s_test[n], wq); }                              \
    static s32 t##n##_sts(u32 wq) { return wq < TEST_WQ_NUM && s_test[n].used[wq] ? IVPS_STS_CREATED : IVPS_STS_INIT; } \
    static s32 t##n##_used(void) {                                                                         \
        for (s32 i = TEST_WQ_NUM - 1; i >= 0; i--)                                                         \
            if (s_test[n].used[i]) return i + 1;                                                           \
        return 0;                                                                                          \
    }                                                                                                      \
    static s32 t##n##_stat(u32 wq, ivps_wq_statistic *out) {                                               \
        if (wq >= TEST_WQ_NUM) return IVPS_ERR_PARAM;                                                      \
        *out = s_test[n].stat[wq];                                                                         \
        return 0;                                                                                          \
    }
TEST_OPS(0)
TEST_OPS(1)

static s32 test_check(const ZV_IVPS_FILTER_T *f) { return f->nDstPicWidth > 8192 ? IVPS_ERR_PARAM : 0; }
/* The attribute setters from here on accept everything and store nothing, so configuring a test
   queue succeeds without effect. */
static s32 test_attr(u32 wq, const ZV_IVPS_FILTER_T *f) {
    (void)wq;
    (void)f;
    return 0;
}
static s32 test_attr_ext(u32 wq, const ivps_grp_attr_ext *a) {
    (void)wq;
    (void)a;
    return 0;
}
static s32 test_chn_attr(u32 wq, u32 chn, const ZV_IVPS_FILTER_T *f) {
    (void)wq;
    (void)chn;
    (void)f;
    return 0;
}
static s32 test_chn_attr_ext(u32 wq, u32 chn, const ivps_grp_attr_ext *a) {
    (void)wq;
    (void)chn;
    (void)a;
    return 0;
}
static s32 test_depth(u32 wq, u8 d) {
    (void)wq;
    (void)d;
    return 0;
}
/* A loop-back work queue takes a frame exactly when its destinations can. */
static s32 test_probe_of(test_engine *t, u32 wq) {
    if (wq >= TEST_WQ_NUM || !t->used[wq]) return IVPS_FIFO_NONE;
    ivps_filter_id self;
    ZV_OSAL_LIB_memset(&self, 0, sizeof(self));
    self.grp = t->link[wq].grp_idx;
    self.engine = (u8)t->engine;
    self.wq = (u8)wq;
    s32 st = ivps_query_dstfifo_status_by_src(self);
    /* ROOM is reported as EMPTY, since the test queue itself never holds a frame; other states
       pass through unchanged. */
    return st == IVPS_FIFO_ROOM ? IVPS_FIFO_EMPTY : st;
}
/* The last region map pushed to a test table, and how many pushes came. */
static ivps_rgn_map *s_test_map;
/* Shared by both test engines, so it is their combined total. */
static u32 s_test_map_pushes;

static s32 test_rgn(u32 wq, ivps_rgn_map *m) {
    (void)wq;
    /* Keeps the pointer, not a copy, so a later dump shows the map's contents at that time. */
    s_test_map = m;
    s_test_map_pushes++;
    return 0;
}

/* "/proc/zv_proc/ivps_test_rgn": the enabled masks and canvases of that map. */
static int test_rgn_read(ZV_OSAL_PROC_ENTRY_T *e) {
    /* Held for the whole dump, as the map is read in place; there must be no return before the
       unlock. */
    ZV_OSAL_SYNC_mutex_lock(&g_ivps_rgn->lock);
    ivps_rgn_map *m = s_test_map;
    ZV_OSAL_DBG_seq_printf(e->seqfile, "pushes %u attached %d hw_mode %d\n", s_test_map_pushes, m ? m->attached : -1,
                           m ? m->hw_mode : -1);
    /* The null test sits in the loop condition, so without a map both loops are skipped and only
       the first line, with -1 values, is printed. */
    for (u32 i = 0; m && i < IVPS_RGN_MASK_NUM; i++) {
        const ivps_rgn_mask *k = &m->mask[i];
        if (!k->enable) continue;
        ZV_OSAL_DBG_seq_printf(e->seqfile, "mask %u kind %u crop %u %u %u %u pts %d,%d %d,%d %d,%d %d,%d\n", i, k->kind,
                               k->crop_x, k->crop_y, k->crop_w, k->crop_h, k->pts[0].x, k->pts[0].y, k->pts[1].x,
                               k->pts[1].y, k->pts[2].x, k->pts[2].y, k->pts[3].x, k->pts[3].y);
    }
    for (u32 i = 0; m && i < IVPS_RGN_CANVAS_NUM; i++) {
        const ivps_rgn_canvas *c = &m->canvas[i];
        /* A disabled canvas is still printed while it holds a display or back address, which makes
           leftover buffers visible. */
        if (!c->enable && !c->disp_addr && !c->back_addr) continue;
        ZV_OSAL_DBG_seq_printf(e->seqfile, "canvas %u enable %u size %u disp %llx back %llx color %x\n", i, c->enable,
                               c->size, (unsigned long long)c->disp_addr, (unsigned long long)c->back_addr,
                               c->chn_attr.nBitColor.nColor);
    }
    ZV_OSAL_SYNC_mutex_unlock(&g_ivps_rgn->lock);
    return 0;
}
/* Also serves as the channel's region-disable callback. It records nothing, so channel maps don't
   appear in the dump or its push count. */
static s32 test_chn_rgn(u32 wq, u32 chn, ivps_rgn_map *m) {
    (void)wq;
    (void)chn;
    (void)m;
    return 0;
}
static s32 test_suspend(u32 wq, u8 flag) {
    (void)wq;
    (void)flag;
    return 0;
}

/* Pairs with TEST_OPS(n), which must be expanded first. Region and attribute callbacks are shared
   between the tables; those that touch queues are per entry. */
#define TEST_TABLE(n)                                                                                       \
    static const zv_ivps_dev_ops s_test_ops##n = {                                                          \
        .wq_create = t##n##_create, .wq_destroy = t##n##_destroy, .filter_attr_check = test_check,          \
        .wq_attr_set = test_attr, .wq_attr_set_ext = test_attr_ext, .link_set = t##n##_link,                \
        .wq_sendframe = t##n##_send, .fifodepth_set = test_depth, .infifo_probe = t##n##_probe,               \
        .rgn_map_to_hw_cfg = test_rgn, .runtime_suspend = test_suspend, .wq_chn_attr_set = test_chn_attr,   \
        .wq_chn_attr_set_ext = test_chn_attr_ext, .chn_filter_attr_check = test_check,                      \
        .chn_rgn_map_to_hw_cfg = test_chn_rgn, .chn_disable_rgn_config = test_chn_rgn,                      \
    };                                                                                                      \
    static const zv_ivps_proc_ops s_test_proc##n = {                                                        \
        .wq_used_cnt = t##n##_used, .wq_sts = t##n##_sts, .statistic_get = t##n##_stat,                     \
    };
TEST_TABLE(0)
TEST_TABLE(1)

s32 ivps_test_engines_init(void) {
    IVPS_W("loop-back test tables registered as engines 1 and 3\n");
    ZV_OSAL_PROC_ENTRY_T *e = ZV_OSAL_DBG_create_proc_entry("zv_proc/ivps_test_rgn", NULL);
    /* The proc entry is optional: if it can't be created, the engines are still registered, just
       without the dump. */
    if (e) e->read = test_rgn_read;
    /* The engine number must match the one in the s_test entry behind the table, since test_send
       dispatches under that number: table 0 with 1, table 1 with 3. */
    zv_ivps_dev_ops_register(1, &s_test_ops0);
    zv_ivps_proc_ops_register(1, &s_test_proc0);
    zv_ivps_dev_ops_register(3, &s_test_ops1);
    zv_ivps_proc_ops_register(3, &s_test_proc1);
    return 0;
}

/* The proc entry goes first, then the borrowed map pointer is dropped. */
void ivps_test_engines_deinit(void) {
    ZV_OSAL_DBG_remove_proc_entry("zv_proc/ivps_test_rgn", NULL);
    s_test_map = NULL;
    /* Visits engines 1 and 3 only. */
    for (u32 e = 1; e <= 3; e += 2) {
        /* Unregisters only if the slot still holds one of the test tables, so another table
           registered for that engine is left alone. */
        if (p_ivps_dev_ops[e] == &s_test_ops0 || p_ivps_dev_ops[e] == &s_test_ops1) zv_ivps_dev_ops_unregister((s32)e);
        if (p_ivps_proc_ops[e] == &s_test_proc0 || p_ivps_proc_ops[e] == &s_test_proc1) zv_ivps_proc_ops_unregister(e);
    }
}
