/* zv_ivps: the region device: handles, attach to filters, shared region maps, updates to the
 * engines, canvas buffers; and the region configuration (displays into masks and canvases). */
#include "zv_ivps_internal.h"

/* Serves a character device whose commands manage image regions drawn by the IVPS engines. A
   region is a small record in one table; what the engines receive is a map in a second table,
   shared by the regions attached to the same filter. The usual path is create, attach, configure,
   update, detach, destroy, with ivps_status_check consulted on the steps after create and one lock
   held around each command. Configuration fills the map with masks and canvases, update swaps the
   canvas buffers and pushes the whole map to the engine, and closing the last file resets every
   region in use. */
ivps_rgn_dev *g_ivps_rgn;

/* Returns from the calling function, so it must come before the handle is used as an index. The
   cast to u32 turns a negative handle into a large number, so one comparison covers both ends of
   the range. */
#define RGN_CHECK(h)                                   \
    do {                                               \
        if ((u32)(h) >= IVPS_MAX_RGN) {                \
            IVPS_E("Invalid IVPS Region: %d", (s32)(h)); \
            return IVPS_ERR_PARAM;                     \
        }                                              \
    } while (0)

/* Uses -1 for "none", because 0 is a valid group, pipe, filter and canvas index. It neither lowers
   the map's attached count nor frees canvas buffers, so both must be dealt with before the record
   is cleared. */
static void rgn_clear(ivps_rgn_record *r, s32 status_free) {
    r->handle = (u32)-1;
    r->grp = r->pipe = r->filter = r->key = -1;
    r->canvas_idx = -1;
    r->map_idx = -1;
    r->mask_cnt = 0;
    r->map = NULL;
    (void)status_free;
}

/* ---- canvas buffers ---- */
s32 ivps_rgn_canvas_alloc(ivps_rgn_canvas *c, s32 size, u32 handle) {
    s32 rc;
    /* Only the back buffer is allocated here, and its slot must be empty, or the old address would
       be overwritten and the buffer lost. disp_addr is left alone, so the image on display stays
       valid. */
    if (size <= 0 || c->back_addr) {
        IVPS_E("Invalid canvas para phy_addr:%p size:%d!", (void *)(uintptr_t)c->back_addr, size);
        rc = IVPS_ERR_PARAM;
        goto fail;
    }
    char token[32];
    ZV_OSAL_LIB_snprintf(token, sizeof(token), "REGION_%d", handle);
    u64 phys = 0;
    rc = ivps_sys_mem_alloc(&phys, NULL, (u32)size, 64, token);
    if (rc != 0) {
        IVPS_E("ivps_sys_mem_alloc size:%d Error ret=%d!", size, rc);
        rc = IVPS_ERR_VALUE;
        goto fail;
    }
    c->back_addr = phys;
    c->size = (u32)size;
    return 0;
fail:
    IVPS_E("ivps_rgn_canvas_alloc size:%d Error ret=%d!", size, rc);
    /* With size zeroed on failure, a caller can take size > 0 as the sign that a buffer was
       obtained. */
    c->size = 0;
    return rc;
}

void ivps_rgn_buffer_release(u64 *addr, u32 size) {
    (void)size;
    /* Freeing goes by address alone. The address is then zeroed, which makes a second release do
       nothing and lets ivps_rgn_canvas_alloc accept the slot again. */
    if (*addr) {
        ZV_OSAL_MemFree(*addr, NULL);
        *addr = 0;
    }
}

/* Drops a pending switch as well, since no buffer is left to switch to. The enable flag is not
   touched; callers clear or recompute it themselves. */
void ivps_rgn_canvas_release_all(ivps_rgn_canvas *c) {
    ivps_rgn_buffer_release(&c->back_addr, c->size);
    ivps_rgn_buffer_release(&c->disp_addr, c->size);
    c->size = 0;
    c->switch_pending = 0;
}

/* ---- engine calls ---- */
s32 ivps_rgn_attr_set(ivps_filter_id id, ivps_rgn_map *map) {
    if (id.engine >= IVPS_ENGINE_NUM) {
        IVPS_W("Invalid engine id: %d", id.engine);
        return IVPS_ERR_PARAM;
    }
    /* This only logs. Whether the engine is turned away is decided by the slot check below, which
       needs a rgn_map_to_hw_cfg operation to be present. */
    if (id.engine == ZV_IVPS_ENGINE_GDC) IVPS_D("GDC not support rgn, please check engine id[%d]", id.engine);
    const zv_ivps_dev_ops *ops = p_ivps_dev_ops[id.engine];
    if (!IVPS_SLOT_OK(ops, rgn_map_to_hw_cfg)) {
        IVPS_E("null pointer");
        return IVPS_ERR_NULL;
    }
    return ops->rgn_map_to_hw_cfg(id.wq, map);
}

/* The map goes to the engine and work queue that ivps_search_src_by_dst finds for this filter, not
   to the filter's own engine, and chn is handed on to that engine. */
s32 ivps_chn_rgn_attr_pre_set(ivps_filter_id id, u32 chn, ivps_rgn_map *map) {
    ivps_filter_id src;
    s32 rc = ivps_search_src_by_dst(id, &src);
    if (rc != 0) return rc;
    if (src.engine >= IVPS_ENGINE_NUM) {
        IVPS_W("Invalid engine id: %d", src.engine);
        return IVPS_ERR_PARAM;
    }
    const zv_ivps_dev_ops *ops = p_ivps_dev_ops[src.engine];
    if (!IVPS_SLOT_OK(ops, chn_rgn_map_to_hw_cfg)) {
        IVPS_E("null pointer");
        return IVPS_ERR_NULL;
    }
    rc = ops->chn_rgn_map_to_hw_cfg(src.wq, chn, map);
    if (rc < 0) {
        IVPS_E("error result:0x%x", -rc);
        return rc;
    }
    return 0;
}

/* Takes no filter id because the engine is fixed to VPP; the caller supplies the work queue
   directly. */
s32 ivps_subfilter_disable_rgn_config(u32 wq, u32 chn, ivps_rgn_map *map) {
    const zv_ivps_dev_ops *ops = p_ivps_dev_ops[ZV_IVPS_ENGINE_VPP];
    if (!IVPS_SLOT_OK(ops, chn_disable_rgn_config)) {
        IVPS_E("null pointer");
        return IVPS_ERR_NULL;
    }
    s32 rc = ops->chn_disable_rgn_config(wq, chn, map);
    if (rc < 0) {
        IVPS_E("error result:0x%x", -rc);
        return rc;
    }
    return 0;
}

/* Pushes the complete shared map to the filter named in the record, so the other regions of that
   filter are sent along too. It relies on grp, pipe and filter, which means it has to run before
   they are cleared. */
s32 ivps_rgn_hw_update(u32 handle) {
    RGN_CHECK(handle);
    ivps_rgn_record *r = &g_ivps_rgn->rgn[handle];
    if (r->grp < 0 || r->grp > 255) {
        IVPS_E("Invalid IVPS Grp: %d", r->grp);
        return IVPS_ERR_GRP;
    }
    ivps_grp_info *g = ivps_grp_get(r->grp);
    /* The address is formed only when pipe and filter are inside the table; -1 or a too large
       value gives NULL and ends in the "not ready" branch below. */
    ivps_filter_id *d = (g && r->pipe >= 0 && r->pipe <= 5 && r->filter >= 0 && r->filter <= 1)
                            ? &g->filter_info.filter[r->pipe][r->filter]
                            : NULL;
    /* A filter that is not enabled counts as success. The settings stay in the map, and a later
       update can push them once the filter runs. */
    if (!d || !d->enable) {
        IVPS_W("engine is not ready (grp_idx:%d pipe_idx:%d filter_idx:%d)", r->grp, r->pipe, r->filter);
        return 0;
    }
    if (!r->map) {
        IVPS_E("[RGN]region[%d] is NOT attached to (grp_idx:%d pipe_idx:%d filter_idx:%d)!", handle, r->grp, r->pipe,
               r->filter);
        return IVPS_ERR_NULL;
    }
    s32 rc = ivps_rgn_attr_set(*d, r->map);
    if (rc < 0) IVPS_E("error result:0x%x", -rc);
    return rc;
}

/* Takes one region's canvas and masks out of the shared map and leaves those of its neighbours.
   Callers lower the attached count first, because a count of 0 is what triggers the full wipe
   below. */
s32 ivps_rgn_info_reset(u32 handle) {
    RGN_CHECK(handle);
    ivps_rgn_record *r = &g_ivps_rgn->rgn[handle];
    ivps_rgn_map *m = r->map;
    if (!m) {
        IVPS_E("[RGN]region[%d] is NOT attached!", handle);
        return IVPS_ERR_NULL;
    }
    if (r->canvas_idx >= 0 && r->canvas_idx < IVPS_RGN_CANVAS_NUM) {
        IVPS_I("RESET:rgn_idx:%d,canvas_idx:%d privacy mask num:%d", handle, r->canvas_idx, r->mask_cnt);
        m->canvas[r->canvas_idx].enable = 0;
        ivps_rgn_canvas_release_all(&m->canvas[r->canvas_idx]);
    }
    for (u32 i = 0; i < r->mask_cnt && i < 32; i++)
        if (r->mask_ids[i] < IVPS_RGN_MASK_NUM) m->mask[r->mask_ids[i]].enable = 0;
    /* The last region has left, so the whole map is emptied. ivps_rgn_attach may later give this
       map to another filter and does not clear it, so nothing of the old filter may remain. */
    if (m->attached == 0) {
        for (u32 i = 0; i < IVPS_RGN_CANVAS_NUM; i++) {
            m->canvas[i].enable = 0;
            ivps_rgn_canvas_release_all(&m->canvas[i]);
        }
        for (u32 i = 0; i < IVPS_RGN_MASK_NUM; i++) m->mask[i].enable = 0;
        m->canvas_max = m->mask_max = -1;
    }
    s32 rc = ivps_rgn_hw_update(handle);
    if (rc < 0) {
        IVPS_E("error result:0x%x", -rc);
        return rc;
    }
    IVPS_I("[RGN]RESET DONE(rgn_idx:%d attatched_num:%d)", handle, m->attached);
    r->canvas_idx = -1;
    r->mask_cnt = 0;
    return 0;
}

/* ---- commands ---- */
static s32 rgn_copy_u32(unsigned long arg, u32 *v) {
    if (ZV_OSAL_DEV_copy_from_user(v, (const void __user *)arg, sizeof(*v))) {
        IVPS_E("%s failed to copy value from user", __func__);
        return IVPS_ERR_VALUE;
    }
    return 0;
}

/* Hands out the lowest free handle as the return value: with 0 and 1 in use the caller gets 2, and
   with none free it gets -1. No map is tied to the region until attach. */
static s32 ivps_rgn_create(void) {
    for (u32 h = 0; h < IVPS_MAX_RGN; h++) {
        if (g_ivps_rgn->status[h] != IVPS_STS_INIT) continue;
        ivps_rgn_record *r = &g_ivps_rgn->rgn[h];
        r->handle = h;
        r->canvas_idx = -1;
        r->mask_cnt = 0;
        g_ivps_rgn->status[h] = IVPS_STS_CREATED;
        g_ivps_rgn->updated[h] = 0;
        ivps_rgn_owner_set(h);
        return (s32)h;
    }
    IVPS_E("[IVPS]there is not enough region handle!");
    return -1;
}

static s32 ivps_rgn_destroy(unsigned long arg) {
    u32 h;
    s32 rc = rgn_copy_u32(arg, &h);
    if (rc) return rc;
    RGN_CHECK(h);
    rc = ivps_rgn_owner_check(h);
    if (rc) return rc;
    /* The state check has to refuse a region that is still attached: rgn_clear forgets the map
       pointer without lowering the map's count, so that map would never become free again. */
    rc = ivps_status_check(g_ivps_rgn->status[h], IVPS_OP_DESTROY, 0);
    if (rc) {
        IVPS_E("error result:0x%x", -rc);
        return rc;
    }
    rgn_clear(&g_ivps_rgn->rgn[h], 1);
    g_ivps_rgn->status[h] = IVPS_STS_INIT;
    g_ivps_rgn->updated[h] = 0;
    return 0;
}

static s32 ivps_rgn_attach(unsigned long arg) {
    u32 w;
    s32 rc = rgn_copy_u32(arg, &w);
    if (rc) return rc;
    /* One word packs the handle and the filter address. For example 0x00021310 gives region 2,
       group 0x13 (19), pipe 1, filter 0 and key 0x1310. The key is the low 16 bits, so regions on
       the same filter get equal keys. */
    u32 h = (w >> 16) & 0xff;
    s32 filter = (s32)(w & 0xf), pipe = (s32)((w >> 4) & 0xf), grp = (s32)((w >> 8) & 0xff), key = (s32)(w & 0xffff);
    rc = ivps_rgn_owner_check(h);
    if (rc) return rc;
    rc = ivps_grp_owner_check(grp);  /* a region draws on the frames of the group it is attached to */
    if (rc) return rc;
    rc = ivps_status_check(g_ivps_rgn->status[h], IVPS_OP_START, 0);
    if (rc) return rc;
    if (pipe > 5) {
        IVPS_E("Invalid IVPS pipe index: %d", pipe);
        return IVPS_ERR_PARAM;
    }
    if (filter > 2) {
        IVPS_E("Invalid IVPS filter index: %d", filter);
        return IVPS_ERR_PARAM;
    }
    /* The whole table is searched for a map with this key before a free one is claimed. Since an
       update sends a map as a whole, two maps for one filter would overwrite each other's regions
       in the engine. */
    s32 idx = -1;
    for (s32 i = 0; i < IVPS_MAX_RGN; i++)
        if (g_ivps_rgn->map[i].attached && g_ivps_rgn->map[i].key == key) {
            idx = i;
            break;
        }
    if (idx < 0) {
        for (s32 i = 0; i < IVPS_MAX_RGN; i++)
            if (!g_ivps_rgn->map[i].attached) {
                idx = i;
                g_ivps_rgn->map[i].key = key;
                break;
            }
        if (idx < 0) {
            IVPS_E("all the region vectors are in busy! rgn_idx=%d", h);
            return IVPS_ERR_BUSY;
        }
    }
    /* The count marks the map as taken and says how many regions share it. It rises only after
       every check has passed, so a refused attach leaves no stale reference. */
    g_ivps_rgn->map[idx].attached++;
    ivps_rgn_record *r = &g_ivps_rgn->rgn[h];
    r->map = &g_ivps_rgn->map[idx];
    r->map_idx = idx;
    IVPS_I("attach rgn[%d] => grp_idx:%d pipe_idx:%d filter_idx:%d", h, grp, pipe, filter);
    g_ivps_rgn->status[h] = IVPS_STS_STARTED;
    r->grp = grp;
    r->pipe = pipe;
    r->filter = filter;
    r->key = key;
    return 0;
}

static s32 ivps_rgn_detach(unsigned long arg) {
    u32 h;
    s32 rc = rgn_copy_u32(arg, &h);
    if (rc) return rc;
    RGN_CHECK(h);
    rc = ivps_rgn_owner_check(h);
    if (rc) return rc;
    rc = ivps_status_check(g_ivps_rgn->status[h], IVPS_OP_STOP, 0);
    if (rc) return rc;
    ivps_rgn_record *r = &g_ivps_rgn->rgn[h];
    ivps_rgn_map *m = NULL;
    for (s32 i = 0; i < IVPS_MAX_RGN; i++)
        if (g_ivps_rgn->map[i].attached && g_ivps_rgn->map[i].key == r->key) {
            m = &g_ivps_rgn->map[i];
            break;
        }
    if (!m) {
        IVPS_E("RGN[%d] has no vector, maybe it is not attached to filter!", h);
        return IVPS_ERR_STATE;
    }
    /* Lowered before the reset, so that the last region to leave finds 0 there and empties the
       map. */
    m->attached--;
    IVPS_I("---vector_idx[%d] attatched_num:%d", (s32)(m - g_ivps_rgn->map), m->attached);
    r->map = m;
    /* Must run before the next line, as the push to the engine inside it needs the group, pipe and
       filter that are then set to -1. */
    ivps_rgn_info_reset(h);
    r->grp = r->map_idx = r->pipe = r->filter = r->key = -1;
    g_ivps_rgn->status[h] = IVPS_STS_STOPPED;
    g_ivps_rgn->updated[h] = 0;
    return 0;
}

static s32 ivps_rgn_update(unsigned long arg) {
    u32 h;
    s32 rc = rgn_copy_u32(arg, &h);
    if (rc) return rc;
    RGN_CHECK(h);
    rc = ivps_rgn_owner_check(h);
    if (rc) return rc;
    rc = ivps_status_check(g_ivps_rgn->status[h], IVPS_OP_FRAME, 0);
    if (rc) return rc;
    ivps_rgn_record *r = &g_ivps_rgn->rgn[h];
    if (!r->map) {
        IVPS_E("RGN[%d] is NOT attached!", h);
        return IVPS_ERR_NULL;
    }
    ivps_rgn_canvas *c = (r->canvas_idx >= 0 && r->canvas_idx < IVPS_RGN_CANVAS_NUM) ? &r->map->canvas[r->canvas_idx]
                                                                                     : NULL;
    /* The buffer just drawn becomes the displayed one and the old one becomes the next to draw
       into: display A and back B turn into display B and back A. With size 0 and a switch pending,
       the display address becomes 0 and the old image moves to the back slot, where it is freed. */
    if (c && (c->size != 0 || c->switch_pending)) {
        IVPS_I("disp:%llx backup:%llx canvas size:%d switch:%d", (unsigned long long)c->disp_addr,
               (unsigned long long)c->back_addr, c->size, c->switch_pending);
        u64 t = c->disp_addr;
        c->disp_addr = c->back_addr;
        c->back_addr = t;
    }
    /* The engine's job that may read the old display buffer ends within the hardware update
     * (the engines' region operation takes their work-queue lock), so the old buffer is freed
     * only after it. */
    s32 hw = ivps_rgn_hw_update(h);
    /* A pending switch means the canvas size changed. After the swap the back slot holds the
       buffer of the old size, so it is freed and replaced by one of the new size, and both buffers
       match again. */
    if (c && c->switch_pending) {
        /* Kept in a local because size is zeroed while the back slot is empty. It is written back
           once the new buffer exists; with size 0 there is nothing to allocate. */
        u32 size = c->size;
        ivps_rgn_buffer_release(&c->back_addr, size);
        c->size = 0;
        if (size > 0) {
            rc = ivps_rgn_canvas_alloc(c, (s32)size, h);
            if (rc) return rc;
        }
        c->size = size;
        c->switch_pending = 0;
    }
    /* Reported only now, so that an engine error does not leave the buffer switch half done. */
    if (hw != 0) {
        IVPS_E("RGN[%d] update error ret = %x!", h, hw);
        return hw;
    }
    g_ivps_rgn->updated[h] = 1;
    return 0;
}

static s32 ivps_rgn_canvas_get(u32 h, unsigned long arg) {
    RGN_CHECK(h);
    s32 rc = ivps_rgn_owner_check(h);
    if (rc) return rc;
    rc = ivps_status_check(g_ivps_rgn->status[h], IVPS_OP_FRAME, 0);
    if (rc) return rc;
    ivps_rgn_record *r = &g_ivps_rgn->rgn[h];
    /* A region with no canvas, such as one holding masks only, returns 0 with nothing written to
       the caller's buffer. */
    if (r->canvas_idx < 0 || r->canvas_idx >= IVPS_RGN_CANVAS_NUM) {
        IVPS_E("Overlay Zindex[%d] should between 0 and %d", r->canvas_idx, IVPS_RGN_CANVAS_NUM);
        return 0;
    }
    if (!r->map) {
        IVPS_E("[RGN] layer of region[%d] is NOT attached!", h);
        return IVPS_ERR_NULL;
    }
    /* Copies the canvas state with its buffer addresses. As each update swaps the two addresses,
       this is how a caller learns which buffer is now the back one. */
    if (ZV_OSAL_DEV_copy_to_user((void __user *)arg, &r->map->canvas[r->canvas_idx], sizeof(ivps_rgn_canvas))) {
        IVPS_E("%s failed to copy chn attr to user", __func__);
        return IVPS_ERR_COPY;
    }
    return 0;
}

typedef struct {
    u32 index;
} ivps_rgn_priv;

static int ivps_rgn_open(ZV_OSAL_FILE_T *file) {
    ivps_cdev_entry *e = file->dev ? (ivps_cdev_entry *)file->dev->private_data : NULL;
    u32 idx = e ? e->index : 0;
    if (idx >= IVPS_MAX_RGN) {
        IVPS_E("Invalid IVPS Region: %d", idx);
        return IVPS_ERR_PARAM;
    }
    /* Taken before the allocation, so the failure path below has to give it back; otherwise
       ivps_rgn_release does so. */
    s32 rc = ivps_owner_file_open();
    if (rc != 0) return rc;
    ivps_rgn_priv *p = zv_os_mem_kzalloc(IVPS_MOD_ID, sizeof(*p), 0);
    if (!p) {
        IVPS_E("IVPS region alloc memory fail!");
        ivps_owner_file_close();
        return IVPS_ERR_NOMEM;
    }
    p->index = idx;
    file->private_data = p;
    ZV_OSAL_SYNC_mutex_lock(&g_ivps_rgn->lock);
    /* Slot 0 counts the open files of this device, and its return to zero triggers the reset in
       ivps_rgn_release. */
    g_ivps_rgn->open_cnt[0]++;
    ZV_OSAL_SYNC_mutex_unlock(&g_ivps_rgn->lock);
    return 0;
}

static int ivps_rgn_release(ZV_OSAL_FILE_T *file) {
    /* The last-close reset runs under the region lock, so no command of a file opened
     * meanwhile sees half of it. */
    ZV_OSAL_SYNC_mutex_lock(&g_ivps_rgn->lock);
    if (--g_ivps_rgn->open_cnt[0] < 1) {
        g_ivps_rgn->open_cnt[0] = 0;
        for (u32 h = 0; h < IVPS_MAX_RGN; h++) {
            if (g_ivps_rgn->status[h] == IVPS_STS_INIT) continue;
            ivps_rgn_record *r = &g_ivps_rgn->rgn[h];
            /* A filter of -1 means the region was never attached or is already detached, so its
               map's count must not be lowered a second time. */
            if (r->filter >= 0) {
                for (s32 i = 0; i < IVPS_MAX_RGN; i++) {
                    ivps_rgn_map *m = &g_ivps_rgn->map[i];
                    if (m->attached && m->key == r->key) {
                        m->attached--;
                        IVPS_I("RGN%d", h);
                        IVPS_I("vector_idx%d attatched_num:%d", i, m->attached);
                        break;
                    }
                }
            }
            /* Comes after the count is lowered and before rgn_clear, which wipes the map pointer
               and filter address it depends on. */
            ivps_rgn_info_reset(h);
            rgn_clear(r, 1);
            g_ivps_rgn->status[h] = IVPS_STS_INIT;
            g_ivps_rgn->updated[h] = 0;
        }
    }
    ZV_OSAL_SYNC_mutex_unlock(&g_ivps_rgn->lock);
    zv_os_mem_kfree(IVPS_MOD_ID, file->private_data);
    file->private_data = NULL;
    ivps_owner_file_close();
    return 0;
}

static long ivps_rgn_ioctl(unsigned int cmd, unsigned long arg, ZV_OSAL_FILE_T *file) {
    ivps_rgn_priv *p = file->private_data;
    s32 rc;
    /* Held for the whole command because regions share maps, and a configuration and an update of
       two regions may touch the same one. The command functions therefore must not take this lock
       themselves. */
    ZV_OSAL_SYNC_mutex_lock(&g_ivps_rgn->lock);
    switch (cmd) {
    case IVPS_RGN_CREATE: rc = ivps_rgn_create(); break;
    case IVPS_RGN_DESTROY: rc = ivps_rgn_destroy(arg); break;
    case IVPS_RGN_ATTACH: rc = ivps_rgn_attach(arg); break;
    case IVPS_RGN_DETACH: rc = ivps_rgn_detach(arg); break;
    case IVPS_RGN_GRP_CFG: rc = ivps_rgn_grp_cfg(arg); break;
    case IVPS_RGN_UPDATE: rc = ivps_rgn_update(arg); break;
    /* Here the region is the index of the opened device node, not a handle read from arg; arg is
       only the destination. */
    case IVPS_RGN_CANVAS_GET: rc = ivps_rgn_canvas_get(p ? p->index : 0, arg); break;
    default: rc = 10; break;
    }
    ZV_OSAL_SYNC_mutex_unlock(&g_ivps_rgn->lock);
    return rc;
}

static ZV_OSAL_FILEOPS_T ivps_rgn_fops = {
    .open = ivps_rgn_open,
    .release = ivps_rgn_release,
    .unlocked_ioctl = ivps_rgn_ioctl,
};

s32 ivps_rgn_init(void) {
    /* Zeroed memory is part of the setup: attached counts and buffer addresses of 0 mean a free
       map and empty canvases. The indices that need -1 are written in the loop below. */
    g_ivps_rgn = zv_os_mem_vzalloc(IVPS_MOD_ID, sizeof(*g_ivps_rgn));
    if (!g_ivps_rgn) return IVPS_ERR_NOMEM;
    s32 rc = ivps_osal_cdev_init(&g_ivps_rgn->devs, 1, "ivps_rgn", &ivps_rgn_fops, NULL);
    if (rc != 0) {
        IVPS_E("ivps rgn cdev failed to init");
        zv_os_mem_vfree(IVPS_MOD_ID, g_ivps_rgn);
        /* Keeps ivps_rgn_deinit from touching freed memory, as it returns at once on a null
           pointer. */
        g_ivps_rgn = NULL;
        return rc;
    }
    for (u32 h = 0; h < IVPS_MAX_RGN; h++) {
        rgn_clear(&g_ivps_rgn->rgn[h], 1);
        g_ivps_rgn->status[h] = IVPS_STS_INIT;
        ivps_rgn_map *m = &g_ivps_rgn->map[h];
        m->key = -1;
        m->canvas_max = m->mask_max = -1;
        for (u32 c = 0; c < IVPS_RGN_CANVAS_NUM; c++) m->canvas[c].hw_slot = m->canvas[c].hw_owner = 255;
    }
    ZV_OSAL_SYNC_mutex_init(&g_ivps_rgn->lock);
    return 0;
}

void ivps_rgn_deinit(void) {
    if (!g_ivps_rgn) return;
    /* Removed first, so that no new file can be opened on tables that are about to be freed. */
    ivps_osal_cdev_remove(&g_ivps_rgn->devs, 1);
    for (u32 h = 0; h < IVPS_MAX_RGN; h++) {
        g_ivps_rgn->status[h] = IVPS_STS_UNINIT;
        /* Only canvases holding buffers are written: the maps (384 x 128 canvases) are mostly never
         * touched, and clearing them would fault in every page just before the free. */
        for (u32 c = 0; c < IVPS_RGN_CANVAS_NUM; c++) {
            ivps_rgn_canvas *cv = &g_ivps_rgn->map[h].canvas[c];
            if (cv->back_addr || cv->disp_addr) ivps_rgn_canvas_release_all(cv);
        }
    }
    ZV_OSAL_SYNC_mutex_destroy(&g_ivps_rgn->lock);
    zv_os_mem_vfree(IVPS_MOD_ID, g_ivps_rgn);
    g_ivps_rgn = NULL;
}
