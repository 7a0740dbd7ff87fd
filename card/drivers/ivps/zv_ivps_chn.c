/* zv_ivps: channel devices, private pool preparation, channel enable and disable, filter
 * record updates and the link table. */
#include "zv_ivps_internal.h"

static ivps_filter_id ivps_fid(u8 grp, u8 engine, u8 wq) {
    ivps_filter_id id;
    ZV_OSAL_LIB_memset(&id, 0, sizeof(id));
    id.grp = grp;
    id.engine = engine;
    id.wq = wq;
    return id;
}

/* ---- link table ---- */
s32 ivps_link_table_add(s32 chn, ivps_filter_id src, ivps_filter_id dst) {
    s32 grp = dst.grp;
    ivps_grp_info *g = ivps_grp_get(grp);
    if (!g) return IVPS_ERR_NULL;
    ivps_filter_info *fi = &g->filter_info;
    if (fi->engine_link_num >= IVPS_LINK_MAX) {
        IVPS_E("GRP[%d]CHN[%d] total link[%d] >= max[%d]!\n", grp, chn, fi->engine_link_num, IVPS_LINK_MAX);
        return IVPS_ERR_PARAM;
    }
    IVPS_D("GRP[%d]CHN[%d] SRC(id=%d,wq_idx=%d)\n", grp, chn, src.engine, src.wq);
    IVPS_D("GRP[%d]CHN[%d] DST(id=%d,wq_idx=%d)\n", grp, chn, dst.engine, dst.wq);
    ivps_link_entry e = ((u32)dst.engine << 8 | dst.wq | (u32)chn << 13) << 16 | ((u32)src.engine << 8 | src.wq);
    for (u32 i = 0; i < fi->engine_link_num; i++) {
        if (fi->link_table[i] == e) {
            IVPS_W("GRP[%d]CHN[%d] link_table[%d]=0x%x has been exist\n", grp, chn, i, e);
            return 0;
        }
    }
    ivps_link_write_lock(grp);
    fi->link_table[fi->engine_link_num++] = e;
    ivps_link_write_unlock(grp);
    for (u32 i = 0; i < fi->engine_link_num; i++) IVPS_D("GRP[%d] link_table[%d]= 0x%x\n", grp, i, fi->link_table[i]);
    ivps_link_cfg cfg;
    ZV_OSAL_LIB_memset(&cfg, 0, sizeof(cfg));
    cfg.grp_idx = (u8)grp;
    cfg.chn_idx = (u8)chn;
    cfg.src = src;
    cfg.src.grp = (u8)grp;
    cfg.dst = dst;
    cfg.type = IVPS_LINK_INTERNAL;
    ivps_link_config(src, &cfg);
    IVPS_D("GRP[%d] +++engine_link_num:%d\n", grp, fi->engine_link_num);
    return 0;
}

s32 ivps_link_table_remove(u8 grp, u8 engine, u8 wq) {
    if (engine >= IVPS_ENGINE_NUM) {
        IVPS_W("Invalid engine id: %d\n", engine);
        return IVPS_ERR_PARAM;
    }
    ivps_grp_info *g = ivps_grp_get(grp);
    if (!g) return IVPS_ERR_NULL;
    ivps_filter_info *fi = &g->filter_info;
    if (fi->engine_link_num == 0) {
        IVPS_E("GRP[%d] there is no link with engine[%d][%d]\n", grp, engine, wq);
        return 0;
    }
    u32 key = ((u32)engine << 8 | wq) & 0x1fff;
    ivps_link_write_lock(grp);
    u32 i = 0;
    while (i < fi->engine_link_num) {
        ivps_link_entry e = fi->link_table[i];
        if ((e & 0x1fff) != key && ((e >> 16) & 0x1fff) != key) {
            i++;
            continue;
        }
        for (u32 j = i; j + 1 < fi->engine_link_num; j++) fi->link_table[j] = fi->link_table[j + 1];
        fi->link_table[--fi->engine_link_num] = 0;
    }
    ivps_link_write_unlock(grp);
    IVPS_D("GRP[%d] delete engine[%d][%d]\n", grp, engine, wq);
    IVPS_D("GRP[%d] ---engine_link_num:%d\n", grp, fi->engine_link_num);
    return 0;
}

/* ---- filters ---- */
static s32 ivps_filter_engine_ok(const ZV_IVPS_FILTER_T *f, const zv_ivps_dev_ops **ops) {
    if ((u32)f->eEngine >= IVPS_ENGINE_NUM) {
        IVPS_W("Invalid engine id: %d\n", f->eEngine);
        return IVPS_ERR_PARAM;
    }
    *ops = p_ivps_dev_ops[f->eEngine];
    if (!IVPS_SLOT_OK(*ops, wq_create)) {
        IVPS_E("null pointer\n");
        return IVPS_ERR_NULL;
    }
    return 0;
}

s32 ivps_filter_attr_update(const ivps_grp_attr_ext *attr) {
    ivps_grp_info *g = ivps_grp_get(attr->grp);
    if (!g || attr->chn < 0 || attr->chn >= IVPS_MAX_CHN || attr->filter > 1) return IVPS_ERR_PARAM;
    ZV_IVPS_FILTER_T copy = g->pipeline.tFilter[attr->chn + 1][attr->filter];
    copy.nDstPicWidth = attr->chn_attr.nDstPicWidth;
    copy.nDstPicHeight = attr->chn_attr.nDstPicHeight;
    copy.nDstPicStride = attr->chn_attr.nDstPicStride;
    copy.eDstPicFormat = attr->chn_attr.eDstPicFormat;
    copy.tAspectRatio = attr->chn_attr.tAspectRatio;
    copy.nFRC = attr->chn_attr.nFRC;
    if ((u32)copy.eEngine >= IVPS_ENGINE_NUM) {
        IVPS_W("Invalid engine id: %d\n", copy.eEngine);
        return IVPS_ERR_PARAM;
    }
    const zv_ivps_dev_ops *ops = p_ivps_dev_ops[copy.eEngine];
    if (!IVPS_SLOT_OK(ops, filter_attr_check)) {
        IVPS_E("null pointer\n");
        return IVPS_ERR_NULL;
    }
    s32 rc = ops->filter_attr_check(&copy);
    if (rc < 0) {
        IVPS_E("error result:0x%x\n", -rc);
        return rc;
    }
    g->pipeline.tFilter[attr->chn + 1][attr->filter] = copy;
    g->pipeline.nOutFifoDepth[attr->chn] = attr->chn_attr.nOutFifoDepth;
    return 0;
}

/* The work queues an enable made, for its rollback. */
typedef struct {
    u32 count;
    ivps_filter_id made[4];
    ivps_filter_id *desc[4];
} ivps_enable_undo;

static void ivps_enable_rollback(ivps_grp_info *g, ivps_enable_undo *u) {
    while (u->count > 0) {
        u32 i = --u->count;
        ivps_filter_id f = u->made[i];
        const zv_ivps_dev_ops *ops = ivps_engine_ops(f.engine);
        if (f.engine == 0 && IVPS_SLOT_OK(ops, wq_destroy_prepare)) ops->wq_destroy_prepare(f.wq);
        ivps_link_table_remove((u8)g->grp_id, f.engine, f.wq);
        if (IVPS_SLOT_OK(ops, wq_destroy)) ops->wq_destroy(f.wq);
        u->desc[i]->enable = 0;
        u->desc[i]->engine = IVPS_WQ_NONE;
        u->desc[i]->wq = 0;
    }
}

/* Creates the work queue of one engaged filter and fills its descriptor. */
static s32 ivps_filter_wq_make(ivps_grp_info *g, s32 row, s32 f, s32 pool_id, ivps_enable_undo *u) {
    const ZV_IVPS_FILTER_T *flt = &g->pipeline.tFilter[row][f];
    const zv_ivps_dev_ops *ops;
    s32 rc = ivps_filter_engine_ok(flt, &ops);
    if (rc != 0) return rc;
    s32 wq = ops->wq_create((u32)pool_id);
    if (wq < 0) {
        IVPS_E("Is not natural number: %lld\n", (long long)wq);
        return IVPS_ERR_PARAM;
    }
    ivps_filter_id *d = &g->filter_info.filter[row][f];
    d->enable = 1;
    d->grp = (u8)g->grp_id;
    d->engine = (u8)flt->eEngine;
    d->wq = (u8)wq;
    u->made[u->count] = *d;
    u->desc[u->count] = d;
    u->count++;
    return 0;
}

s32 ivps_chn_enable(s32 chn, const ZV_IVPS_PIPELINE_ATTR_T *pipeline, ivps_grp_info *g) {
    if (!g || !pipeline) {
        IVPS_E("null pointer\n");
        return IVPS_ERR_NULL;
    }
    s32 grp = g->grp_id;
    ivps_filter_info *fi = &g->filter_info;
    ivps_enable_undo undo;
    ZV_OSAL_LIB_memset(&undo, 0, sizeof(undo));
    u32 links_before = fi->engine_link_num;
    int group_part = 0;
    s32 rc = 0;
    ivps_filter_id prev;
    if (fi->chn_en_cnt == 0) {
        group_part = 1;
        for (s32 r = 0; r < 6; r++)
            for (s32 f = 0; f < 2; f++) {
                fi->filter[r][f].grp = (u8)grp;
                fi->filter[r][f].filter = (u8)f;
                fi->filter[r][f].pipe = (u8)r;
            }
        prev = ivps_fid((u8)grp, IVPS_ENGINE_OUTSIDE, IVPS_WQ_INPUT);
        for (s32 f = 0; f < 2; f++) {
            const ZV_IVPS_FILTER_T *flt = &pipeline->tFilter[0][f];
            IVPS_D("[GRP[%d] tFilter[0][%d].bEnable:%d\n", grp, f, flt->bEngage);
            if (!flt->bEngage) continue;
            IVPS_D("[GRP[%d] pool_id:%d\n", grp, g->pool_id);
            rc = ivps_filter_wq_make(g, 0, f, g->pool_id, &undo);
            if (rc != 0) goto fail;
            ivps_filter_id cur = fi->filter[0][f];
            rc = ivps_filter_attr_set(cur.engine, cur.wq, flt);
            if (rc != 0) goto fail;
            rc = ivps_link_table_add(chn, prev, cur);
            if (rc != 0) goto fail;
            prev = cur;
        }
        if (prev.engine != IVPS_ENGINE_OUTSIDE) {
            for (s32 f = 0; f < 2; f++) {
                if (!fi->filter[0][f].enable) continue;
                fi->in_src[0] = fi->filter[0][f];
                break;
            }
            fi->in_chn_num = 1;
            fi->grp_filter_flag = 1;
            IVPS_D("GRP[%d]CHN[%d] SRC eninge[%d][%d]\n", grp, chn, fi->in_src[0].engine, fi->in_src[0].wq);
            ivps_fifo_depth_set(fi->in_src[0].engine, fi->in_src[0].wq, g->in_depth);
        }
        fi->chn_en_cnt = 0;
        fi->grp_out = prev;
    }
    IVPS_D("CHN[%d] grp_info->filter_info.chn_en_cnt:%d\n", chn, fi->chn_en_cnt);
    prev = fi->grp_out;
    ivps_chn_info *c = &g->chn[chn];
    ivps_filter_id first = ivps_fid((u8)grp, IVPS_ENGINE_OUTSIDE, IVPS_WQ_NONE);
    for (s32 f = 0; f < 2; f++) {
        const ZV_IVPS_FILTER_T *flt = &pipeline->tFilter[chn + 1][f];
        if (!flt->bEngage) continue;
        IVPS_D("CHN[%d] pool_id:%d\n", chn, c->pool_id);
        rc = ivps_filter_wq_make(g, chn + 1, f, c->pool_id, &undo);
        if (rc != 0) goto fail;
        ivps_filter_id cur = fi->filter[chn + 1][f];
        if (cur.engine == ZV_IVPS_ENGINE_SUBSIDIARY)
            rc = ivps_chn_filter_attr_set(prev, (u32)chn, flt);
        else
            rc = ivps_filter_attr_set(cur.engine, cur.wq, flt);
        if (rc != 0) goto fail;
        IVPS_D("GRP[%d]CHN[%d] engine[%d][%d]\n", grp, chn, cur.engine, cur.wq);
        rc = ivps_link_table_add(chn, prev, cur);
        if (rc != 0) goto fail;
        if (first.engine == IVPS_ENGINE_OUTSIDE) first = cur;
        prev = cur;
    }
    if (!fi->grp_filter_flag) {
        if (first.engine != IVPS_ENGINE_OUTSIDE) {
            fi->in_src[chn] = first;
            fi->in_src[chn].enable = 1;
            IVPS_D("GRP[%d]CHN[%d] SRC engine[%d][%d] in_chn_num:%d\n", grp, chn, first.engine, first.wq,
                   pipeline->nOutChnNum);
            ivps_fifo_depth_set(first.engine, first.wq, g->in_depth);
        } else {
            fi->in_src[chn] = ivps_fid((u8)grp, IVPS_ENGINE_OUTSIDE, IVPS_WQ_NONE);
        }
        fi->in_chn_num = pipeline->nOutChnNum;
    }
    ivps_filter_id out = ivps_fid((u8)grp, IVPS_ENGINE_OUTSIDE, IVPS_WQ_OUT);
    out.chn = (u8)chn;
    rc = ivps_link_table_add(chn, prev, out);
    if (rc != 0) goto fail;
    c->out = prev;
    c->enable = 1;
    IVPS_D("GRP[%d]CHN[%d] OUTCHN(id=%d,wq_idx=%d) nOutChnNum:%d\n", grp, chn, prev.engine, prev.wq,
           pipeline->nOutChnNum);
    fi->chn_en_cnt++;
    return 0;

fail:
    /* Undo the work queues and links this enable made; the group part too when it made it. */
    ivps_enable_rollback(g, &undo);
    ivps_link_write_lock(grp);
    while (fi->engine_link_num > links_before) fi->link_table[--fi->engine_link_num] = 0;
    ivps_link_write_unlock(grp);
    if (!fi->grp_filter_flag || group_part) fi->in_src[chn] = ivps_fid((u8)grp, IVPS_ENGINE_OUTSIDE, IVPS_WQ_NONE);
    if (group_part) ZV_OSAL_LIB_memset(fi, 0, sizeof(*fi));
    return rc;
}

static s32 ivps_filter_wq_drop(ivps_grp_info *g, ivps_filter_id *d) {
    const zv_ivps_dev_ops *ops = ivps_engine_ops(d->engine);
    if (!IVPS_SLOT_OK(ops, wq_destroy)) {
        IVPS_E("null pointer\n");
        return IVPS_ERR_NULL;
    }
    if (d->engine == ZV_IVPS_ENGINE_SUBSIDIARY && ops->wq_destroy_prepare) ops->wq_destroy_prepare(d->wq);
    ivps_link_table_remove((u8)g->grp_id, d->engine, d->wq);
    ops->wq_destroy(d->wq);
    d->enable = 0;
    d->engine = IVPS_WQ_NONE;
    d->wq = 0;
    return 0;
}

s32 ivps_chn_disable(s32 chn, ivps_grp_info *g) {
    ivps_filter_info *fi = &g->filter_info;
    for (s32 f = 0; f < 2; f++) {
        ivps_filter_id *d = &fi->filter[chn + 1][f];
        if (!d->enable) continue;
        s32 rc = ivps_filter_wq_drop(g, d);
        if (rc != 0) return rc;
    }
    ivps_chn_info *c = &g->chn[chn];
    c->enable = 0;
    /* the channel's output link when it had no filter of its own */
    ivps_link_write_lock(g->grp_id);
    for (u32 i = 0; i < fi->engine_link_num;) {
        ivps_link_entry e = fi->link_table[i];
        if (((e >> 16) & 0xff) == IVPS_WQ_OUT && (e >> 29) == (u32)chn) {
            for (u32 j = i; j + 1 < fi->engine_link_num; j++) fi->link_table[j] = fi->link_table[j + 1];
            fi->link_table[--fi->engine_link_num] = 0;
        } else {
            i++;
        }
    }
    ivps_link_write_unlock(g->grp_id);
    c->out = ivps_fid((u8)g->grp_id, IVPS_ENGINE_OUTSIDE, IVPS_WQ_NONE);
    if (!fi->grp_filter_flag) fi->in_src[chn] = ivps_fid((u8)g->grp_id, IVPS_ENGINE_OUTSIDE, IVPS_WQ_NONE);
    if (fi->chn_en_cnt <= 1) {
        for (s32 f = 0; f < 2; f++) {
            ivps_filter_id *d = &fi->filter[0][f];
            if (d->enable) ivps_filter_wq_drop(g, d);
        }
        ivps_link_write_lock(g->grp_id);
        ZV_OSAL_LIB_memset(fi, 0, sizeof(*fi));
        ivps_link_write_unlock(g->grp_id);
    } else {
        fi->chn_en_cnt--;
    }
    return 0;
}

s32 ivps_chn_pri_pool_destory(s32 chn, ivps_grp_info *g) {
    ivps_chn_info *c = &g->chn[chn];
    if (c->pool_type == 1 && c->pool_id != -1) {
        s32 rc = ivps_buf_pool_destory((u32)c->pool_id);
        if (rc != 0) IVPS_E("GRP[%d]CHN[%d] private pool_destory fail! ret=0x%x\n", g->grp_id, chn, rc);
        c->pool_id = -1;
    }
    if (g->filter_info.chn_en_cnt == 0 && g->pool_type == 1 && g->pool_id != -1) {
        s32 rc = ivps_buf_pool_destory((u32)g->pool_id);
        if (rc != 0) IVPS_E("GRP[%d] private pool destory fail! ret=0x%x\n", g->grp_id, rc);
        g->pool_id = -1;
    }
    return 0;
}

static u32 ivps_filters_size(const ZV_IVPS_FILTER_T *f) {
    u32 best = 0;
    for (s32 i = 0; i < 2; i++) {
        u32 s = 0;
        if (f[i].bEngage && ivps_calc_filter_buff(&f[i], &s) == 0 && s > best) best = s;
    }
    return best;
}

static s32 ivps_buf_pool_prepare(s32 grp, s32 chn, ivps_grp_info *g) {
    ivps_chn_info *c = &g->chn[chn];
    if (g->pool_attr.ePoolSrc == 1) {
        if (g->pool_attr.nFrmBufNum == 0) {
            IVPS_E("grp private pool FrmBufNum[%d] should > 0\n", g->pool_attr.nFrmBufNum);
            return IVPS_ERR_STATE;
        }
        g->blk_size = ivps_filters_size(g->pipeline.tFilter[0]);
    }
    if (c->pool_attr.ePoolSrc == 1) {
        if (c->pool_attr.nFrmBufNum == 0) {
            IVPS_E("chn[%d] private pool FrmBufNum[%d] should > 0\n", chn, c->pool_attr.nFrmBufNum);
            return IVPS_ERR_STATE;
        }
        c->blk_size = ivps_filters_size(g->pipeline.tFilter[chn + 1]);
    }
    if (g->filter_info.chn_en_cnt == 0) {
        switch (g->pool_attr.ePoolSrc) {
        case 2:
            if (g->pool_attr.PoolId == 0xFFFFFFFFu) {
                IVPS_E("grp[%d] user pool PoolId[%d] should not be -1\n", grp, -1);
                return IVPS_ERR_STATE;
            }
            g->pool_type = 2;
            g->pool_id = (s32)g->pool_attr.PoolId;
            break;
        case 1:
            g->pool_type = 1;
            if (g->blk_size) {
                if (g->pool_id != -1) {
                    IVPS_E("grp[%d] error initial pool_id[%d]\n", grp, g->pool_id);
                    return IVPS_ERR_STATE;
                }
                g->pool_id = ivps_buf_pool_create((u32)grp, -1, g->blk_size, g->pool_attr.nFrmBufNum);
                if (g->pool_id == -1) {
                    IVPS_E("create private pool fail nBlkSize:%d BufNum:%d\n", g->blk_size, g->pool_attr.nFrmBufNum);
                    return IVPS_ERR_STATE;
                }
            } else {
                IVPS_W("grp[%d] has no filter bEngage\n", grp);
                g->pool_id = -1;
            }
            break;
        case 0:
            g->pool_type = 0;
            g->pool_id = -1;
            break;
        default:
            IVPS_E("GRP[%d]CHN[%d] err PoolSrc[%d] attr \n", grp, chn, g->pool_attr.ePoolSrc);
            break;
        }
    }
    switch (c->pool_attr.ePoolSrc) {
    case 2:
        if (c->pool_attr.PoolId == 0xFFFFFFFFu) {
            IVPS_E("chn[%d] user pool PoolId[%d] should not be -1\n", chn, -1);
            return IVPS_ERR_STATE;
        }
        c->pool_type = 2;
        c->pool_id = (s32)c->pool_attr.PoolId;
        break;
    case 1:
        c->pool_type = 1;
        if (c->blk_size) {
            if (c->pool_id != -1) {
                IVPS_E("grp[%d]chn[%d] error initial pool_id[%d]\n", grp, chn, c->pool_id);
                return IVPS_ERR_STATE;
            }
            c->pool_id = ivps_buf_pool_create((u32)grp, chn, c->blk_size, c->pool_attr.nFrmBufNum);
            if (c->pool_id == -1) {
                IVPS_E("create private pool fail nBlkSize:%d BufNum:%d\n", c->blk_size, c->pool_attr.nFrmBufNum);
                return IVPS_ERR_STATE;
            }
        } else {
            IVPS_W("grp[%d]chn[%d] has no filter bEngage\n", grp, chn);
            c->pool_id = -1;
        }
        break;
    case 0:
        c->pool_type = 0;
        c->pool_id = -1;
        break;
    default:
        IVPS_E("GRP[%d]CHN[%d] err PoolSrc[%d] attr\n", grp, chn, c->pool_attr.ePoolSrc);
        break;
    }
    return 0;
}

s32 ivps_chn_create_cmd(s32 grp, s32 chn) {
    if ((u32)grp >= IVPS_MAX_GRP) {
        IVPS_E("Invalid IVPS Grp: %d\n", grp);
        return IVPS_ERR_GRP;
    }
    s32 rc = 0;
    ZV_OSAL_SYNC_mutex_lock(&g_ivps_grp_dev.mutex);
    ivps_grp_info *g = g_ivps_grp_dev.grp[grp];
    if (g_ivps_grp_dev.grp_state[grp] == IVPS_STS_INIT || !g) {
        IVPS_E("GRP[%d]CHN[%d]group is not created!\n", grp, chn);
        rc = IVPS_ERR_STATE;
        goto out;
    }
    ivps_chn_info *c = &g->chn[chn];
    IVPS_D("GRP[%d]CHN[%d] enter chn_sts:%d chn_ptr:%px\n", grp, chn, c->state, (void *)c);
    rc = ivps_status_check(c->state, IVPS_OP_CREATE, 1);
    if (rc != 0) {
        IVPS_E("GRP[%d]CHN[%d]sts:%d errcode:0x%x\n", grp, chn, c->state, -rc);
        goto out;
    }
    if (ivps_buf_pool_prepare(grp, chn, g) != 0) {
        IVPS_E("GRP[%d]CHN[%d]ivps buf pool prepare fail \n", grp, chn);
        rc = IVPS_ERR_STATE;
        goto out;
    }
    IVPS_D("pool_type:%d pool_id:%d\n", c->pool_type, c->pool_id);
    rc = ivps_chn_enable(chn, &g->pipeline, g);
    if (rc != 0) {
        IVPS_E("GRP[%d]CHN[%d] channel enable fail! ret=%d\n", grp, chn, rc);
        ivps_chn_pri_pool_destory(chn, g);
        goto out;
    }
    c->state = IVPS_STS_CREATED;
    if (g->backup_cnt) {
        ivps_grp_attr_ext a;
        ZV_OSAL_LIB_memset(&a, 0, sizeof(a));
        a.grp = grp;
        a.chn = chn;
        a.type = IVPS_ATTR_BACKUP_ENABLE;
        a.backup_cnt = g->backup_cnt;
        for (u32 i = 0; i < g->filter_info.in_chn_num && i < 5; i++) {
            if (g->filter_info.in_src[i].enable && ivps_chn_filter_attr_set_ext(g->filter_info.in_src[i], &a) != 0) {
                IVPS_E("CHN[%d] filter attr set fail\n", chn);
                rc = IVPS_ERR_STATE;
                goto out;
            }
        }
    }
    if (g->crop.bEnable) {
        ivps_grp_attr_ext a;
        ZV_OSAL_LIB_memset(&a, 0, sizeof(a));
        a.grp = grp;
        a.chn = -1;
        a.type = IVPS_ATTR_GRP_CROP;
        a.crop = g->crop;
        for (u32 i = 0; i < g->filter_info.in_chn_num && i < 5; i++) {
            if (g->filter_info.in_src[i].enable && ivps_chn_filter_attr_set_ext(g->filter_info.in_src[i], &a) != 0) {
                IVPS_E("grp crop info set fail\n");
                rc = IVPS_ERR_STATE;
                goto out;
            }
        }
    }
    IVPS_D("done\n");
out:
    ZV_OSAL_SYNC_mutex_unlock(&g_ivps_grp_dev.mutex);
    return rc;
}

s32 ivps_chn_destroy_cmd(s32 grp, s32 chn) {
    if ((u32)grp >= IVPS_MAX_GRP) {
        IVPS_E("Invalid IVPS Grp: %d\n", grp);
        return IVPS_ERR_GRP;
    }
    s32 rc;
    ZV_OSAL_SYNC_mutex_lock(&g_ivps_grp_dev.mutex);
    ivps_grp_info *g = g_ivps_grp_dev.grp[grp];
    if (g_ivps_grp_dev.grp_state[grp] == IVPS_STS_INIT || !g) {
        IVPS_E("GRP[%d]CHN[%d]group is not created!\n", grp, chn);
        rc = IVPS_ERR_STATE;
        goto out;
    }
    ivps_chn_info *c = &g->chn[chn];
    IVPS_D("---grp_idx:%d chn_idx:%d chn_sts:%d chn_ptr:%px\n", grp, chn, c->state, (void *)c);
    rc = ivps_status_check(c->state, IVPS_OP_DESTROY, 1);
    if (rc != 0) {
        IVPS_E("GRP[%d]CHN[%d]sts:%d errcode:0x%x\n", grp, chn, c->state, -rc);
        goto out;
    }
    rc = ivps_chn_disable(chn, g);
    if (rc != 0) {
        IVPS_E("GRP[%d]CHN[%d] channel disable fail! errcode:0x%x\n", grp, chn, -rc);
        goto out;
    }
    ivps_chn_pri_pool_destory(chn, g);
    c->state = IVPS_STS_INIT;
out:
    ZV_OSAL_SYNC_mutex_unlock(&g_ivps_grp_dev.mutex);
    return rc;
}

/* ---- channel file operations ---- */
typedef struct {
    s32 grp;
    s32 chn;
} ivps_chn_priv;

static int ivps_chn_open(ZV_OSAL_FILE_T *file) {
    ivps_cdev_entry *e = file->dev ? (ivps_cdev_entry *)file->dev->private_data : NULL;
    if (!e) return IVPS_ERR_NULL;
    s32 grp = (s32)e->grp, chn = (s32)e->index;
    if ((u32)grp >= IVPS_MAX_GRP) {
        IVPS_E("Invalid IVPS Grp: %d\n", grp);
        return IVPS_ERR_GRP;
    }
    ivps_grp_info *g = g_ivps_grp_dev.grp[grp];
    if (!g) {
        IVPS_E("GRP[%d]grp info is NULL!\n", grp);
        return IVPS_ERR_NULL;
    }
    IVPS_D("GRP[%d]CHN[%d] enter\n", grp, chn);
    s32 rc = ivps_owner_file_open();
    if (rc != 0) return rc;
    ivps_chn_priv *p = zv_os_mem_kzalloc(IVPS_MOD_ID, sizeof(*p), 0);
    if (!p) {
        ivps_owner_file_close();
        return IVPS_ERR_NOMEM;
    }
    p->grp = grp;
    p->chn = chn;
    g->chn[chn].grp_id = grp;
    g->chn[chn].chn_id = chn;
    file->private_data = p;
    ZV_OSAL_SYNC_mutex_lock(&g_ivps_grp_dev.mutex);
    ivps_user_open(grp, 1);
    ZV_OSAL_SYNC_mutex_unlock(&g_ivps_grp_dev.mutex);
    IVPS_D("CHN[%d] done\n", chn);
    return 0;
}

static int ivps_chn_release(ZV_OSAL_FILE_T *file) {
    ivps_chn_priv *p = file->private_data;
    if (!p) return 0;
    ZV_OSAL_SYNC_mutex_lock(&g_ivps_grp_dev.mutex);
    ivps_user_open(p->grp, -1);
    ZV_OSAL_SYNC_mutex_unlock(&g_ivps_grp_dev.mutex);
    file->private_data = NULL;
    zv_os_mem_kfree(IVPS_MOD_ID, p);
    ivps_owner_file_close();
    return 0;
}

static long ivps_chn_ioctl(unsigned int cmd, unsigned long arg, ZV_OSAL_FILE_T *file) {
    ivps_chn_priv *p = file->private_data;
    if (!p) {
        IVPS_E("null pointer\n");
        return IVPS_ERR_NULL;
    }
    IVPS_D("GRP[%d]CHN[%d] enter cmd:%x\n", p->grp, p->chn, cmd);
    s32 denied = ivps_grp_owner_check(p->grp);
    if (denied != 0) return denied;
    switch (cmd) {
    case IVPS_CHN_ENABLE: return ivps_chn_create_cmd(p->grp, p->chn);
    case IVPS_CHN_DISABLE: return ivps_chn_destroy_cmd(p->grp, p->chn);
    case IVPS_CHN_FRAME_RELEASE: return ivps_frame_release(p->grp, arg);
    case IVPS_CHN_READ_TIMEOUT: {
        s32 t;
        if (ZV_OSAL_DEV_copy_from_user(&t, (const void __user *)arg, sizeof(t))) {
            IVPS_E("%s failed to copy value from user\n", __func__);
            return IVPS_ERR_VALUE;
        }
        ivps_grp_info *g = g_ivps_grp_dev.grp[p->grp];
        if (!g) return IVPS_ERR_NULL;
        g->chn[p->chn].read_timeout = t;
        return 0;
    }
    default: return 0;
    }
}

static int ivps_chn_file_read(char __user *buf, int size, long *offset, ZV_OSAL_FILE_T *file) {
    (void)offset;
    ivps_chn_priv *p = file->private_data;
    if (!p) return IVPS_ERR_NULL;
    if (size < (int)sizeof(ZV_VIDEO_FRAME_T)) return IVPS_ERR_PARAM;
    s32 denied = ivps_grp_owner_check(p->grp);
    if (denied != 0) return denied;
    return ivps_chn_read(p->grp, p->chn, buf);
}

static unsigned int ivps_chn_file_poll(ZV_OSAL_POLL_T *table, ZV_OSAL_FILE_T *file) {
    ivps_chn_priv *p = file->private_data;
    if (!p || ivps_grp_owner_check(p->grp) != 0) return ZV_OSAL_POLLERR;
    return ivps_chn_poll(p->grp, p->chn, table);
}

ZV_OSAL_FILEOPS_T ivps_chn_fops = {
    .open = ivps_chn_open,
    .release = ivps_chn_release,
    .unlocked_ioctl = ivps_chn_ioctl,
    .read = ivps_chn_file_read,
    .poll = ivps_chn_file_poll,
};
