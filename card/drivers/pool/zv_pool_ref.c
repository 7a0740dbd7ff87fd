/* zv_pool: per-module reference counts of blocks and the time stamps of their meta slots. */
#include "zv_pool_internal.h"

static void pool_lock(unsigned long *flags) { ZV_OSAL_SYNC_spin_lock_irqsave(&g_pool_lock, flags); }
static void pool_unlock(unsigned long *flags) { ZV_OSAL_SYNC_spin_unlock_irqrestore(&g_pool_lock, flags); }

/* The bit offset of a module's 4-bit counter in the reference word, or -1. */
static int mod_shift(u32 mod_id) {
    static const struct {
        u32 mod;
        int shift;
    } counters[] = {
        {ZV_ID_VIN, 0},   {ZV_ID_IVPS, 4},  {ZV_ID_VO, 8},    {ZV_ID_VENC, 12}, {ZV_ID_JENC, 16},
        {ZV_ID_VDEC, 20}, {ZV_ID_JDEC, 24}, {ZV_ID_SKEL, 28}, {ZV_ID_AI, 32},   {ZV_ID_AO, 36},
        {ZV_ID_AENC, 40}, {ZV_ID_ADEC, 44}, {ZV_ID_AVS, 48},  {ZV_ID_USER, 52},
    };
    unsigned int i;
    for (i = 0; i < ARRAY_SIZE(counters); i++) {
        if (counters[i].mod == mod_id) return counters[i].shift;
    }
    return -1;
}

static u32 word_sum(u64 word) {
    u32 sum = 0;
    int i;
    for (i = 0; i < 14; i++) sum += (u32)((word >> (4 * i)) & 0xF);
    return sum;
}

static int mod_ok(u32 mod_id) { return mod_id >= POOL_MOD_MIN && mod_id <= POOL_MOD_MAX; }

/* One step of a module's counter (`up`: increment): -1 no counter, -2 at its limit, else the new sum. */
static int mod_ref_step(struct pool_obj *p, u32 index, u32 mod_id, int up) {
    int shift = mod_shift(mod_id);
    if (shift < 0) return -1;
    if (((p->RefCntList[index] >> shift) & 0xF) == (up ? POOL_REF_COUNTER_MAX : 0)) return -2;
    if (up) p->RefCntList[index] += 1ull << shift;
    else p->RefCntList[index] -= 1ull << shift;
    return (int)word_sum(p->RefCntList[index]);
}

/* The log line (in the name of `func`) and result of a failed counter step `r`; `blk` and `limit`
 * complete the line of a counter at its limit. */
static int ref_step_error(const char *func, int r, ZV_BLK h, u32 mod_id, const char *blk, const char *limit) {
    if (r == -1) {
        POOL_ERR_IN(func, "Unsupported ModId:%d", mod_id);
        return (int)ZV_ERR_POOL_NOT_SUPPORT;
    }
    POOL_ERR_IN(func, "ModId:%d %s:0x%x refCnt exceeds %s", mod_id, blk, h, limit);
    return (int)ZV_ERR_POOL_NOT_PERM;
}

static void log_refs(const char *func, ZV_BLK h, u32 mod_id, int sum, u64 word) {
    POOL_INFO_IN(func, "[ModId:%d]blockid:0x%x,sumRefCnt:%d,detailed refcnt:0x%llx", mod_id, h, sum,
                 (unsigned long long)word);
}

/* The handle and module checks of a block call (locked); `tagged`: its handle line names the module. */
static int block_args_check_locked(const char *func, ZV_BLK h, u32 mod_id, int tagged) {
    if (!handle_ok_locked(h)) {
        if (tagged) POOL_ERR_IN(func, "[ModId:%d]Invalid blockid:0x%x", mod_id, h);
        else POOL_ERR_IN(func, "Invalid blockid:0x%x", h);
        return (int)ZV_ERR_POOL_ILLEGAL_PARAM;
    }
    if (!mod_ok(mod_id)) {
        POOL_ERR_IN(func, "Invalid ModId:%d", mod_id);
        return (int)ZV_ERR_POOL_ILLEGAL_PARAM;
    }
    return 0;
}

/* The checks of a counted step (`op` "incref" or "decref") on a taken block of an active pool;
 * locked. */
static int ref_block_check_locked(const char *func, const char *op, ZV_BLK h, u32 mod_id, struct pool_obj **out) {
    int rc = block_args_check_locked(func, h, mod_id, 1);
    struct pool_obj *p;
    if (rc) return rc;
    p = pool_of(handle_pool(h));
    if (!p->BusyList[handle_index(h)]) {
        POOL_ERR_IN(func, "[ModId:%d]%s fail!BlockId :0x%x invalid!", mod_id, op, h);
        return (int)ZV_ERR_POOL_ILLEGAL_PARAM;
    }
    if (p->Status != POOL_STATUS_ACTIVE) {
        POOL_ERR_IN(func, "[ModId:%d]%s fail!BlockId :0x%x invalid because pool %d is not active", mod_id, op, h,
                    handle_pool(h));
        return (int)ZV_ERR_POOL_NOT_PERM;
    }
    *out = p;
    return 0;
}

/* The block of a handle index back on its pool's free stack; locked. */
static void pool_push_free_locked(struct pool_obj *p, u32 index) {
    if (p->FreeCnt < (s32)p->BlkCnt) p->FreeList[p->FreeCnt++] = p->BusyList[index];
    p->BusyList[index] = 0;
    p->RefCntList[index] = 0;
    p->Taker[index].seq = 0;
    p->Taker[index].mod_id = 0;
    p->Taker[index].uncounted = 0;
    ZV_OSAL_LIB_memset(p->Taker[index].holder, 0, sizeof(p->Taker[index].holder));
}

static void pool_zero_meta_locked(struct pool_obj *p, u32 index) {
    if (p->MetaKVirtAddr)
        ZV_OSAL_LIB_memset((void *)(unsigned long)(p->MetaKVirtAddr + meta_slot_offset(p, index)), 0,
                           (unsigned long)p->MetaSize);
}

/* An uncounted hold (a module without a counter took the block) that is not `mod_id`'s: the
 * block stays busy, whatever other modules' counters do, until the taker returns it. */
static int uncounted_hold_of_other(const struct pool_obj *p, u32 index, u32 mod_id) {
    return p->Taker[index].uncounted && p->Taker[index].mod_id != mod_id;
}

int pool_held_locked(const struct pool_obj *p) {
    u32 i;
    if (p->TotalRefCnt > 0) return 1;
    for (i = 0; i < p->BlkCnt; i++) {
        if (p->BusyList[i] && p->Taker[i].uncounted) return 1;
    }
    return 0;
}

/* Completes a delayed destroy whose last hold just went; locked. */
static int delayed_destroy_trigger_locked(u32 pool, u32 mod_id, unsigned long *flags) {
    struct pool_obj *p = pool_of(pool);
    if (p->IsDelayFree && p->Status == POOL_STATUS_ACTIVE && !pool_held_locked(p)) {
        if (_delay_destroy_pool(pool, flags)) {
            POOL_ERR("[ModId:%d]Delay destroy pool %d failed", mod_id, pool);
            return (int)ZV_ERR_POOL_FREE;
        }
    }
    return 0;
}

u64 pool_take_seq_locked(ZV_BLK h) {
    struct pool_obj *p;
    if (!handle_ok_locked(h)) return 0;
    p = pool_of(handle_pool(h));
    return p->BusyList[handle_index(h)] ? p->Taker[handle_index(h)].seq : 0;
}

/* ======================================================================== holders */

static s32 caller_tgid(void) { return (s32)ZV_OSAL_get_current_tgid(); }

/* Whether `tgid` has the device open: only such a process names card memory in its calls (a
 * module's own thread is none, and takes no holder slot); locked. */
static int has_open_file_locked(s32 tgid) {
    const struct pool_user_process *proc;
    list_for_each_entry(proc, &user_process_map_info_list, list) {
        if ((s32)proc->pid == tgid) return 1;
    }
    return 0;
}

void pool_holder_add_locked(struct pool_obj *p, u32 index, s32 tgid) {
    struct pool_taker *t = &p->Taker[index];
    int i, free_slot = -1;
    if (tgid <= 0) return;
    for (i = 0; i < POOL_HOLDERS; i++) {
        if (t->holder[i] == tgid) return;
        if (!t->holder[i] && free_slot < 0) free_slot = i;
    }
    if (!has_open_file_locked(tgid)) return;
    if (free_slot < 0) {
        /* no room: the process is not recorded and so not let near the block (fails closed) */
        POOL_WARN("tgid:%d,hold of block index %d not recorded: %d holders already", tgid, index, POOL_HOLDERS);
        return;
    }
    t->holder[free_slot] = tgid;
}

int pool_holder_has_locked(const struct pool_obj *p, u32 index, s32 tgid) {
    int i;
    if (tgid <= 0 || !p->BusyList[index]) return 0;
    for (i = 0; i < POOL_HOLDERS; i++) {
        if (p->Taker[index].holder[i] == tgid) return 1;
    }
    return 0;
}

void pool_holder_forget_locked(s32 tgid) {
    u32 id, i;
    int k;
    if (tgid <= 0) return;
    for (id = 0; id < s_pool_ctx->PoolTotalCnt; id++) {
        struct pool_obj *p = pool_of(id);
        if (!p->Taker) continue;
        for (i = 0; i < p->BlkCnt && i < (u32)max_blks_per_pool; i++) {
            for (k = 0; k < POOL_HOLDERS; k++) {
                if (p->Taker[i].holder[k] == tgid) p->Taker[i].holder[k] = 0;
            }
        }
    }
}

/* The pool and index of the taken block that contains `phys` (any address inside it); 0 when
 * one does, -1 when `phys` lies in the memory of a pool (its blocks or meta slots) but in no taken
 * block, -2 when it lies in no pool (locked). */
static int block_of_locked(u64 phys, u32 *id_out, u32 *index_out) {
    u32 id, i;
    int in_pool = 0;
    for (id = 0; phys && id < s_pool_ctx->PoolTotalCnt; id++) {
        struct pool_obj *p = pool_of(id);
        if ((p->Status != POOL_STATUS_ACTIVE && p->Status != POOL_STATUS_DESTROYING) || !p->BlkSize) continue;
        if (phys >= p->PhysAddr && phys - p->PhysAddr < p->TotalSize) in_pool = 1;
        if (p->Status != POOL_STATUS_ACTIVE || phys < p->BlkPhysAddr ||
            phys - p->BlkPhysAddr >= (u64)p->BlkCnt * p->BlkSize)
            continue;
        for (i = 0; i < p->BlkCnt; i++) {
            u64 start = p->BusyList[i];
            if (!start || phys < start || phys - start >= p->BlkSize) continue;
            *id_out = id;
            *index_out = i;
            return 0;
        }
        return -1;
    }
    return in_pool ? -1 : -2;
}

int pool_range_held(u64 phys, u64 size, s32 tgid, ZV_BLK *handle_out) {
    unsigned long flags;
    u32 id = 0, i = 0;
    int rc = (int)ZV_ERR_POOL_NOT_PERM;
    if (handle_out) *handle_out = 0;
    if (phys == 0 || size == 0 || phys + size < phys) return (int)ZV_ERR_POOL_ILLEGAL_PARAM;
    pool_lock(&flags);
    if (block_of_locked(phys, &id, &i) == 0) {
        struct pool_obj *p = pool_of(id);
        if (size > p->BlkSize - (phys - p->BusyList[i])) {
            rc = (int)ZV_ERR_POOL_ILLEGAL_PARAM; /* runs past its block */
        } else if (pool_holder_has_locked(p, i, tgid) || (p->OwnerPid > 0 && p->OwnerPid == tgid)) {
            rc = 0;
            if (handle_out) *handle_out = make_handle(id, i);
        }
    }
    pool_unlock(&flags);
    return rc;
}

ZV_BLK zv_pool_block_of(u64 phys, u64 *start_out, u64 *size_out) {
    unsigned long flags;
    u32 id = 0, i = 0;
    ZV_BLK h = 0;
    if (start_out) *start_out = 0;
    if (size_out) *size_out = 0;
    if (!s_pool_ctx) return 0;
    pool_lock(&flags);
    if (block_of_locked(phys, &id, &i) == 0) {
        h = make_handle(id, i);
        if (start_out) *start_out = pool_of(id)->BusyList[i];
        if (size_out) *size_out = pool_of(id)->BlkSize;
    }
    pool_unlock(&flags);
    return h;
}
EXPORT_SYMBOL(zv_pool_block_of);

int zv_pool_engine_range_ok(u64 phys, u64 size) {
    unsigned long flags;
    u32 id = 0, i = 0;
    int where, ok = 0;
    u64 off = 0;
    struct cmm_block *b;
    if (phys == 0 || size == 0 || phys + size < phys) return 0;
    if (!s_pool_ctx) {
        where = -2; /* the pool module is not loaded: no pools */
    } else {
        pool_lock(&flags);
        where = block_of_locked(phys, &id, &i);
        if (where == 0) ok = size <= pool_of(id)->BlkSize - (phys - pool_of(id)->BusyList[i]);
        pool_unlock(&flags);
    }
    if (where != -2) return ok; /* a pool is one block of card memory: its own blocks bound a range */
    b = zv_block_getby_phys_2(phys, &off);
    return b && off <= b->length && size <= b->length - off;
}
EXPORT_SYMBOL(zv_pool_engine_range_ok);

/* ======================================================================== increment */

int ioctl_pool_incref_without_lock(ZV_BLK h, u32 mod_id) {
    struct pool_obj *p;
    u32 index = handle_index(h);
    int r;
    if (!handle_ok_locked(h) || !pool_of(handle_pool(h))->BusyList[index]) {
        POOL_ERR("[ModId:%d]Invalid blockid:0x%x", mod_id, h);
        return (int)ZV_ERR_POOL_ILLEGAL_PARAM;
    }
    if (!mod_ok(mod_id)) {
        POOL_ERR("Invalid ModId:%d", mod_id);
        return (int)ZV_ERR_POOL_ILLEGAL_PARAM;
    }
    p = pool_of(handle_pool(h));
    r = mod_ref_step(p, index, mod_id, 1);
    if (r < 0) return ref_step_error(__func__, r, h, mod_id, "BlkID", "maxinum(15)");
    p->TotalRefCnt++;
    pool_holder_add_locked(p, index, caller_tgid());
    log_refs(__func__, h, mod_id, r, p->RefCntList[index]);
    return 0;
}

int ioctl_pool_incref_seq(ZV_BLK h, u32 mod_id, u64 *seq_out) {
    unsigned long flags;
    struct pool_obj *p;
    u32 index = handle_index(h);
    int r, rc;
    pool_lock(&flags);
    rc = ref_block_check_locked(__func__, "incref", h, mod_id, &p);
    if (rc) goto out;
    r = mod_ref_step(p, index, mod_id, 1);
    if (r < 0) {
        rc = ref_step_error(__func__, r, h, mod_id, "BlockId", "maxnum(15)");
        goto out;
    }
    p->TotalRefCnt++;
    pool_holder_add_locked(p, index, caller_tgid());
    if (seq_out) *seq_out = p->Taker[index].seq;
    log_refs(__func__, h, mod_id, r, p->RefCntList[index]);
out:
    pool_unlock(&flags);
    return rc;
}

int zv_pool_incref(ZV_BLK h, u32 mod_id) { return ioctl_pool_incref_seq(h, mod_id, NULL); }
EXPORT_SYMBOL(zv_pool_incref);

/* ======================================================================== decrement, release */

int ioctl_pool_decref_seq(ZV_BLK h, u32 mod_id, u64 *seq_out) {
    unsigned long flags;
    struct pool_obj *p;
    u32 index = handle_index(h);
    int r, rc;
    pool_lock(&flags);
    rc = ref_block_check_locked(__func__, "decref", h, mod_id, &p);
    if (rc) goto out;
    if (seq_out) *seq_out = p->Taker[index].seq;
    if (p->RefCntList[index]) {
        r = mod_ref_step(p, index, mod_id, 0);
        if (r < 0) {
            rc = ref_step_error(__func__, r, h, mod_id, "BlockId", "mininum(0)");
            goto out;
        }
        p->TotalRefCnt--;
    } else if (uncounted_hold_of_other(p, index, mod_id)) {
        /* an uncounted hold goes back only through the module that took the block */
        rc = ref_step_error(__func__, -2, h, mod_id, "BlockId", "mininum(0)");
        goto out;
    }
    if (p->RefCntList[index] == 0 && !uncounted_hold_of_other(p, index, mod_id)) {
        u64 addr = p->BusyList[index];
        pool_push_free_locked(p, index);
        POOL_INFO("[ModId:%d]release block success!Blockid:0x%x,PhysAddr:0x%llx", mod_id, h, (unsigned long long)addr);
    }
    log_refs(__func__, h, mod_id, (int)word_sum(p->RefCntList[index]), p->RefCntList[index]);
    rc = delayed_destroy_trigger_locked(handle_pool(h), mod_id, &flags);
out:
    pool_unlock(&flags);
    return rc;
}

int zv_pool_decref(ZV_BLK h, u32 mod_id) { return ioctl_pool_decref_seq(h, mod_id, NULL); }
EXPORT_SYMBOL(zv_pool_decref);

int ioctl_pool_releaseblock_seq(ZV_BLK h, u32 mod_id, u64 *seq_out) {
    unsigned long flags;
    struct pool_obj *p;
    u32 index = handle_index(h);
    int r, rc;
    if (!mod_ok(mod_id)) {
        POOL_ERR("Invalid ModId:%d", mod_id);
        return (int)ZV_ERR_POOL_ILLEGAL_PARAM;
    }
    pool_lock(&flags);
    if (!handle_ok_locked(h)) {
        POOL_ERR("[ModId:%d]Invalid param!Blockid:0x%x", mod_id, h);
        rc = (int)ZV_ERR_POOL_ILLEGAL_PARAM;
        goto out;
    }
    p = pool_of(handle_pool(h));
    if (p->Status != POOL_STATUS_ACTIVE) {
        POOL_ERR("[ModId:%d]Invalid param!Blockid:0x%x,pool[%d] is not active,status %d", mod_id, h, handle_pool(h),
                 p->Status);
        rc = (int)ZV_ERR_POOL_ILLEGAL_PARAM;
        goto out;
    }
    if (seq_out) *seq_out = p->BusyList[index] ? p->Taker[index].seq : 0;
    if (p->RefCntList[index]) {
        r = mod_ref_step(p, index, mod_id, 0);
        if (r < 0) goto refused;
        p->TotalRefCnt--;
        log_refs(__func__, h, mod_id, r, p->RefCntList[index]);
        if (p->RefCntList[index] || uncounted_hold_of_other(p, index, mod_id)) {
            POOL_INFO("[ModId:%d]Block is busy and will defer release!Blockid:0x%x,module detailed refcnt:0x%llx.",
                      mod_id, h, (unsigned long long)p->RefCntList[index]);
            rc = 0;
            goto out;
        }
    } else if (p->BusyList[index] && uncounted_hold_of_other(p, index, mod_id)) {
        /* an uncounted hold goes back only through the module that took the block */
        r = -2;
        goto refused;
    }
    if (p->BusyList[index]) {
        u64 addr = p->BusyList[index];
        pool_zero_meta_locked(p, index);
        pool_push_free_locked(p, index);
        POOL_INFO("[ModId:%d]Release block success!Blockid:0x%x,PhysAddr:0x%llx", mod_id, h, (unsigned long long)addr);
    } else {
        POOL_INFO("[ModId:%d]Blockid:0x%x has been released!", mod_id, h);
    }
    rc = delayed_destroy_trigger_locked(handle_pool(h), mod_id, &flags);
    goto out;
refused:
    ref_step_error(__func__, r, h, mod_id, "BlkID", "mininum(0)");
    POOL_ERR("[ModId:%d]Invalid param!Blockid:0x%x", mod_id, h);
    rc = (int)ZV_ERR_POOL_ILLEGAL_PARAM;
out:
    pool_unlock(&flags);
    return rc;
}

int zv_pool_releaseblock(ZV_BLK h, u32 mod_id) { return ioctl_pool_releaseblock_seq(h, mod_id, NULL); }
EXPORT_SYMBOL(zv_pool_releaseblock);

void pool_drop_refs(u32 pool, u32 index, u64 seq, u32 mod_id, u32 count) {
    unsigned long flags;
    struct pool_obj *p;
    int shift = mod_shift(mod_id);
    pool_lock(&flags);
    if (pool >= s_pool_ctx->PoolTotalCnt || index >= (u32)max_blks_per_pool) goto out;
    p = pool_of(pool);
    if (p->Status != POOL_STATUS_ACTIVE || !p->BusyList[index] || p->Taker[index].seq != seq) goto out;
    POOL_INFO("tgid:%d,force release Blockid:0x%x,ModId:%d,count:%d", ZV_OSAL_get_current_tgid(),
              make_handle(pool, index), mod_id, count);
    if (shift >= 0) {
        while (count-- > 0 && ((p->RefCntList[index] >> shift) & 0xF)) {
            p->RefCntList[index] -= 1ull << shift;
            p->TotalRefCnt--;
        }
    } else if (p->Taker[index].mod_id == mod_id) {
        p->Taker[index].uncounted = 0; /* the taker is gone, and its hold with it */
    }
    if (p->RefCntList[index] || p->Taker[index].uncounted) goto out;
    pool_zero_meta_locked(p, index);
    pool_push_free_locked(p, index);
    delayed_destroy_trigger_locked(pool, mod_id, &flags);
out:
    pool_unlock(&flags);
}

u32 zv_pool_checkref(ZV_BLK h) {
    u32 sum = 0xFFFFFFFFu;
    ioctl_pool_checkref(h, &sum);
    return sum;
}
EXPORT_SYMBOL(zv_pool_checkref);

int ioctl_pool_checkref(ZV_BLK h, u32 *sum_out) {
    unsigned long flags;
    struct pool_obj *p;
    int rc = 0;
    *sum_out = 0xFFFFFFFFu;
    pool_lock(&flags);
    if (!handle_ok_locked(h)) {
        POOL_ERR("Invalid blockid:0x%x", h);
        rc = (int)ZV_ERR_POOL_ILLEGAL_PARAM;
    } else if ((p = pool_of(handle_pool(h)))->Status != POOL_STATUS_ACTIVE) {
        POOL_ERR("Invalid blockid:0x%x!Pool[%d] is not active!status %d", h, handle_pool(h), p->Status);
        rc = (int)ZV_ERR_POOL_ILLEGAL_PARAM;
    } else {
        *sum_out = word_sum(p->RefCntList[handle_index(h)]);
        POOL_INFO("Blockid:0x%x,SumRefCnt:%d,detailed refcnt:0x%llx", h, *sum_out,
                  (unsigned long long)p->RefCntList[handle_index(h)]);
    }
    pool_unlock(&flags);
    return rc;
}

/* ======================================================================== time stamps */

/* The table entry of (module, index) in the block's meta slot, through the kernel mapping. */
static u64 *ts_entry(const struct pool_obj *p, u32 index, u32 mod_id, u32 ts) {
    return (u64 *)(unsigned long)(p->MetaKVirtAddr + meta_slot_offset(p, index) + ZV_POOL_META_TS_OFFSET +
                                  80ull * mod_id + 8ull * ts);
}

/* The checks of a time stamp call (`op` "record", "query", "clear" or "dump") on the meta slot of
 * a taken block of an active pool; locked. `tagged`: its lines start with the module; `row`: the
 * module needs a row of the table; `ts` >= 0: the "released" line ends with it. */
static int ts_block_check_locked(const char *func, const char *op, ZV_BLK h, u32 mod_id, int tagged, int row, int ts,
                                 struct pool_obj **out) {
    struct pool_obj *p = pool_of(handle_pool(h));
    char pre[24] = "", post[24] = "";
    if (tagged) ZV_OSAL_LIB_snprintf(pre, sizeof(pre), "[ModId:%d]", mod_id);
    if (ts >= 0) ZV_OSAL_LIB_snprintf(post, sizeof(post), "TsIndex:%d", ts);
    if (!p->BusyList[handle_index(h)]) {
        POOL_ERR_IN(func, "%s%s timestamp fail!BlockId:0x%x has been released!%s", pre, op, h, post);
        return (int)ZV_ERR_POOL_ILLEGAL_PARAM;
    }
    if (p->Status != POOL_STATUS_ACTIVE) {
        POOL_ERR_IN(func, "%s%s timestamp fail!BlockId:0x%x invalid!Pool[%d] is not active!status %d", pre, op, h,
                    handle_pool(h), p->Status);
        return (int)ZV_ERR_POOL_NOT_PERM;
    }
    if (!p->MetaKVirtAddr) {
        POOL_ERR_IN(func, "%s%s timestamp fail!BlockId:0x%x get metadata virtaddr failed", pre, op, h);
        return (int)ZV_ERR_POOL_ILLEGAL_PARAM;
    }
    if (row && mod_id >= ZV_POOL_META_TS_ROWS) {
        /* the table has no row for it; the EIS information that follows stays untouched */
        if (tagged)
            POOL_ERR_IN(func, "%s%s timestamp fail!BlockId:0x%x has no timestamp row for this module", pre, op, h);
        else
            POOL_ERR_IN(func, "%s timestamp fail!BlockId:0x%x has no timestamp row for ModId:%d", op, h, mod_id);
        return (int)ZV_ERR_POOL_ILLEGAL_PARAM;
    }
    *out = p;
    return 0;
}

int zv_pool_record_timestamp_ex(ZV_BLK h, u32 mod_id, int ts_index, u64 timestamp) {
    unsigned long flags;
    struct pool_obj *p;
    u32 ts = (u32)ts_index & 0xFF, index = handle_index(h);
    int rc;
    pool_lock(&flags);
    rc = block_args_check_locked(__func__, h, mod_id, 1);
    if (rc) goto out;
    if (ts >= ZV_POOL_META_TS_NUM) {
        POOL_ERR("[ModId:%d]record timestamp fail!Invalid TsIndex:%d exceed the max timestamp number %d", mod_id, ts,
                 ZV_POOL_META_TS_NUM);
        rc = (int)ZV_ERR_POOL_ILLEGAL_PARAM;
        goto out;
    }
    rc = ts_block_check_locked(__func__, "record", h, mod_id, 1, 1, (int)ts, &p);
    if (!rc) {
        if (timestamp == 0) timestamp = zv_sys_get_current_us();
        *ts_entry(p, index, mod_id, ts) = timestamp;
        POOL_INFO("[ModId:%d]record timestamp success!BlockId:0x%x,TimeStamp:%lld,TsIndex:%d", mod_id, h,
                  (long long)timestamp, ts);
    }
out:
    pool_unlock(&flags);
    return rc;
}
EXPORT_SYMBOL(zv_pool_record_timestamp_ex);

int zv_pool_record_timestamp(ZV_BLK h, u32 mod_id, int ts_index) {
    return zv_pool_record_timestamp_ex(h, mod_id, ts_index, 0);
}
EXPORT_SYMBOL(zv_pool_record_timestamp);

int zv_pool_query_timestamp(ZV_BLK h, u32 mod_id, int ts_index, u64 *timestamp) {
    unsigned long flags;
    struct pool_obj *p;
    u32 ts = (u32)ts_index & 0xFF, index = handle_index(h);
    int rc;
    pool_lock(&flags);
    rc = block_args_check_locked(__func__, h, mod_id, 0);
    if (rc) goto out;
    if (ts >= ZV_POOL_META_TS_NUM) {
        POOL_ERR("Invalid TsIndex:%d", ts);
        rc = (int)ZV_ERR_POOL_ILLEGAL_PARAM;
        goto out;
    }
    if (!timestamp) {
        POOL_ERR("param 'pTimeStamp' is NULL");
        rc = (int)ZV_ERR_POOL_NULL_PTR;
        goto out;
    }
    rc = ts_block_check_locked(__func__, "query", h, mod_id, 0, 1, -1, &p);
    if (!rc) {
        *timestamp = *ts_entry(p, index, mod_id, ts);
        POOL_INFO("query timestamp success!(BlockId:0x%x,ModId:%d,TsIndex:%d) timestamp is %lld", h, mod_id, ts,
                  (long long)*timestamp);
    }
out:
    pool_unlock(&flags);
    return rc;
}
EXPORT_SYMBOL(zv_pool_query_timestamp);

int zv_pool_clear_timestamp(ZV_BLK h, u32 mod_id) {
    unsigned long flags;
    struct pool_obj *p;
    u32 index = handle_index(h);
    int rc;
    pool_lock(&flags);
    rc = block_args_check_locked(__func__, h, mod_id, 1);
    if (!rc) rc = ts_block_check_locked(__func__, "clear", h, mod_id, 1, 1, -1, &p);
    if (!rc) {
        ZV_OSAL_LIB_memset(ts_entry(p, index, mod_id, 0), 0, 8 * ZV_POOL_META_TS_NUM);
        POOL_INFO("[ModId:%d]clear timestamp success!BlockId:0x%x", mod_id, h);
    }
    pool_unlock(&flags);
    return rc;
}
EXPORT_SYMBOL(zv_pool_clear_timestamp);

int zv_pool_dump_timestamp(ZV_BLK h) {
    unsigned long flags;
    struct pool_obj *p;
    u32 index = handle_index(h), row, k;
    int rc = 0, level = g_enable_timestamp_log ? 3 : 6;
    const char *word = g_enable_timestamp_log ? "Error" : "Info";
    pool_lock(&flags);
    if (!handle_ok_locked(h)) {
        POOL_ERR("Invalid blockid:0x%x", h);
        rc = (int)ZV_ERR_POOL_ILLEGAL_PARAM;
        goto out;
    }
    rc = ts_block_check_locked(__func__, "dump", h, 0, 0, 0, -1, &p);
    if (!rc) {
        _zv_printk(ZV_ID_SYS, POOL_TAG, level, "[Pool][Func]:%s [Line]:%d [%s]:+++ BlockId(0x%x) timestamp info dump +++\n",
                   __func__, __LINE__, word, h);
        for (row = 0; row < ZV_POOL_META_TS_ROWS; row++) {
            for (k = 0; k < ZV_POOL_META_TS_NUM; k++) {
                u64 v = *ts_entry(p, index, row, k);
                if (v)
                    _zv_printk(ZV_ID_SYS, POOL_TAG, level,
                               "[Pool][Func]:%s [Line]:%d [%s]:[ModId:%d][TsIndex:%d][TimeStamp:%lld]\n", __func__,
                               __LINE__, word, row, k, (long long)v);
            }
        }
        _zv_printk(ZV_ID_SYS, POOL_TAG, level, "[Pool][Func]:%s [Line]:%d [%s]:--- BlockId(0x%x) timestamp info dump ---\n",
                   __func__, __LINE__, word, h);
    }
out:
    pool_unlock(&flags);
    return rc;
}
EXPORT_SYMBOL(zv_pool_dump_timestamp);
