/* zv_pool: the device "/dev/zv_pool", user mappings, proc files, per-process clean-up and the
 * module's start and end. */
#include "zv_pool_internal.h"

/* Load-time parameters: zv_pool_device_init checks both against their ranges, and alloc_tables
   then sizes every table from them, once. The tables are flat arrays of max_pools *
   max_blks_per_pool entries, so these two numbers also fix where the slice of each pool begins. */
int max_pools = POOL_MAX_POOLS;
int max_blks_per_pool = POOL_MAX_BLKS;
module_param(max_pools, int, 0644);
MODULE_PARM_DESC(max_pools, "Max pool number");
module_param(max_blks_per_pool, int, 0644);
MODULE_PARM_DESC(max_blks_per_pool, "Max number of blocks per pool");

/* Switched through the "dump_timestamp" proc file: a write beginning with '1' sets it to 1, any
   other write that is read clears it to 0. */
u32 g_enable_timestamp_log;
/* Outermost lock, a semaphore with a count of 1. Open, close and each ioctl hold it from start to
   end, so the refs list of a pool_user_process needs no lock of its own here. zv_pool_dev_mmap
   must not take it, because ioctl_pool_mmap_area reaches that function while its ioctl already
   holds it. */
ZV_OSAL_SYNC_semaphore_t g_pool_api_sema;
/* Taken after g_pool_api_sema and before g_pool_lock by the clean-up functions that destroy pools.
   It is a sleeping lock, so it cannot be acquired while the spinlock is held. */
ZV_OSAL_SYNC_mutex_t g_create_destroy_mutex;
/* Innermost lock: guards the pool table, mmb[], the mapping entries and
   user_process_map_info_list. Code that may sleep, such as a user copy, an allocation or a memory
   mapping, has to run with it released. */
ZV_OSAL_SYNC_spinlock_t g_pool_lock;
/* Holds one record per open file, not per process: a process that opens the device twice has two
   records with the same pid, which zv_pool_dev_close relies on. */
LIST_HEAD(user_process_map_info_list);

/* Number of open files. zv_pool_dev_close tears all pools down when its decrement brings this to
   zero. */
static ZV_OSAL_SYNC_atomic_t g_open_count;
static ZV_OSAL_DEV_T *g_pool_dev;
static ZV_OSAL_PROC_ENTRY_T *g_pool_proc;
static ZV_OSAL_PROC_ENTRY_T *g_ts_proc;
/* Flat backing arrays shared by all pools. alloc_tables gives each pool_obj pointers to its own
   slice, so these are freed here and not through the pools. */
static u64 *g_req_size, *g_busy_list, *g_free_list, *g_refcnt_list;
static struct pool_taker *g_taker_list;

#define POOL_PROC_NAME "zv_proc/pool"
#define POOL_TS_PROC_NAME "dump_timestamp"
#define POOL_PROC_WIDTH 122
/* Number of records at which track_ref prunes before it adds another. It is a trigger and not a
   limit: if all 2048 records are still current, the list grows past it. */
#define POOL_REF_PRUNE_AT 2048

/* Disables local interrupts along with taking the lock. The saved state lives in the caller's
   flags, so a function that is handed a flags pointer must work on the same variable its caller
   locked with. */
static void pool_lock(unsigned long *flags) { ZV_OSAL_SYNC_spin_lock_irqsave(&g_pool_lock, flags); }
static void pool_unlock(unsigned long *flags) { ZV_OSAL_SYNC_spin_unlock_irqrestore(&g_pool_lock, flags); }

static u64 area_len(const struct pool_obj *p, int meta) {
    /* The cast makes the product 64 bits wide before rounding, so a large count times a large
       block does not wrap. With a POOL_PAGE of 4096, 3 blocks of 5000 bytes give 15000, rounded up
       to 16384. */
    return POOL_ALIGN_UP((u64)p->BlkCnt * (meta ? p->MetaSize : p->BlkSize), POOL_PAGE);
}

/* Whether [phys, phys + size) lies in [base, base + len), without overflow. */
static int in_area(u64 phys, u64 size, u64 base, u64 len) {
    /* The comparisons run left to right so that no subtraction goes below zero. With base 0x1000
       and len 0x2000, phys 0x2000 leaves 0x1000 bytes: size 0x1000 fits, 0x1001 does not. Adding
       phys + size instead could wrap for a huge size and pass. */
    return phys >= base && phys - base <= len && size <= len - (phys - base);
}

/* ======================================================================== references of processes */

static u32 count_refs(const struct pool_user_process *proc) {
    /* Counts list entries, not references: a record with a count of 5 adds 1. The walk is linear,
       as is the one in find_ref. */
    const struct pool_ref_record *r;
    u32 n = 0;
    list_for_each_entry(r, &proc->refs, list) n++;
    return n;
}

/* Forgets records of takes that no index holds any longer. */
static void prune_refs(struct pool_user_process *proc) {
    struct pool_ref_record *r, *n;
    unsigned long flags;
    /* The _safe walk is needed because the current record may be freed. The spinlock is taken anew
       for each record, which keeps interrupts enabled between records on a long list; the list
       itself is kept stable by g_pool_api_sema. */
    list_for_each_entry_safe(r, n, &proc->refs, list) {
        u64 seq;
        pool_lock(&flags);
        seq = pool_take_seq_locked(make_handle(r->pool, r->index));
        pool_unlock(&flags);
        /* The sequence number tells one take of an index from the next. If a record was made at 7
           and the index now reports 9, the block was given back and taken again, and the record
           must not be applied to the new take. */
        if (seq != r->seq) {
            list_del(&r->list);
            ZV_OSAL_MEM_kfree(r);
        }
    }
}

/* All four fields have to match. Without seq, a record left from an earlier take of the same index
   would absorb references to the present one; without mod_id, references of different modules
   would be merged. Returns NULL when there is no match. */
static struct pool_ref_record *find_ref(struct pool_user_process *proc, ZV_BLK h, u32 mod_id, u64 seq) {
    struct pool_ref_record *r;
    list_for_each_entry(r, &proc->refs, list) {
        if (r->pool == handle_pool(h) && r->index == handle_index(h) && r->mod_id == mod_id && r->seq == seq) return r;
    }
    return NULL;
}

/* Remembers a reference the process took (released when its file closes). */
static void track_ref(struct pool_user_process *proc, ZV_BLK h, u32 mod_id, u64 seq) {
    struct pool_ref_record *r = find_ref(proc, h, mod_id, seq);
    /* Repeated references by the same module to the same take share one record, so one take and
       two increments give a count of 3 that is dropped in one step at close. */
    if (r) {
        r->count++;
        return;
    }
    /* Pruning happens before the new record exists and after the lookup found nothing, so no
       pointer used below can be freed by it. */
    if (count_refs(proc) >= POOL_REF_PRUNE_AT) prune_refs(proc);
    r = ZV_OSAL_MEM_kzalloc(sizeof(*r), ZV_OSAL_GFP_KERNEL);
    if (!r) {
        POOL_WARN("tgid:%d,reference of Blockid:0x%x not remembered: out of memory", proc->pid, h);
        return;
    }
    r->pool = handle_pool(h);
    r->index = handle_index(h);
    r->seq = seq;
    r->mod_id = mod_id;
    r->count = 1;
    list_add(&r->list, &proc->refs);
}

/* The counterpart of track_ref. A reference with no record is ignored, which covers a block the
   process was handed rather than took through this file. A count of 2 goes to 1 and the record
   stays; at 0 it is unlinked and freed. */
static void untrack_ref(struct pool_user_process *proc, ZV_BLK h, u32 mod_id, u64 seq) {
    struct pool_ref_record *r = find_ref(proc, h, mod_id, seq);
    if (r && --r->count == 0) {
        list_del(&r->list);
        ZV_OSAL_MEM_kfree(r);
    }
}

/* Gives back the whole count of each record at once. It passes the recorded seq along with pool
   and index, so the drop names the exact take and not just the slot. Called with g_pool_lock
   released. */
static void release_process_refs(struct pool_user_process *proc) {
    struct pool_ref_record *r, *n;
    list_for_each_entry_safe(r, n, &proc->refs, list) {
        pool_drop_refs(r->pool, r->index, r->seq, r->mod_id, r->count);
        list_del(&r->list);
        ZV_OSAL_MEM_kfree(r);
    }
}

/* The memory that the file's mappings kept goes back with them (the process's mappings end with
 * its address space). */
static void drop_process_mappings(struct pool_user_process *proc) {
    u32 id;
    /* Runs to POOL_MAX_POOLS rather than PoolTotalCnt, so that entries for ids beyond the present
       number of pools give their memory back too. */
    for (id = 0; id < POOL_MAX_POOLS; id++) {
        struct pool_map_entry *e = &proc->map[id];
        /* Balances the zv_block_get made in ioctl_pool_mmap_area when the mapping was set up. The
           block and metadata mappings each hold their own reference, so a pool mapped both ways is
           put twice. */
        if (e->BlkMapped && e->BlkMmb) zv_block_put(e->BlkMmb);
        if (e->MetaMapped && e->MetaMmb) zv_block_put(e->MetaMmb);
        ZV_OSAL_LIB_memset(e, 0, sizeof(*e));
    }
}

/* ======================================================================== open and close */

static int zv_pool_dev_open(ZV_OSAL_FILE_T *file) {
    struct pool_user_process *proc;
    unsigned long flags;
    ZV_OSAL_SYNC_down(&g_pool_api_sema);
    /* The zeroed record means that no pool is mapped and that busy is 0. The allocation comes
       before the spinlock because it may sleep. */
    proc = zv_os_mem_vzalloc(ZV_ID_SYS, sizeof(*proc));
    if (!proc) {
        POOL_ERR("alloc failed! size = %lu", (unsigned long)sizeof(*proc));
        ZV_OSAL_SYNC_up(&g_pool_api_sema);
        return -ENOMEM;
    }
    /* The thread group id, so that all threads of a process count as one owner. */
    proc->pid = (u32)ZV_OSAL_get_current_tgid();
    INIT_LIST_HEAD(&proc->refs);
    pool_lock(&flags);
    /* The record is fully set up, including its refs list, before it becomes visible on the shared
       list. */
    list_add(&proc->list, &user_process_map_info_list);
    pool_unlock(&flags);
    file->private_data = proc;
    ZV_OSAL_SYNC_atomic_inc(&g_open_count);
    ZV_OSAL_SYNC_up(&g_pool_api_sema);
    return 0;
}

/* The closing process's own user pools: destroyed, or, while others hold their blocks, left to
 * go with the last reference. */
static void _force_cleanup_current_process_privpool(u32 tgid) {
    unsigned long flags;
    u32 id;
    /* The mutex keeps other pool creation and destruction that takes it out for the whole walk. It
       goes first because it may sleep, which is not allowed under the spinlock. */
    ZV_OSAL_SYNC_mutex_lock(&g_create_destroy_mutex);
    pool_lock(&flags);
    for (id = 0; id < s_pool_ctx->PoolTotalCnt; id++) {
        struct pool_obj *p = pool_of(id);
        /* Common pools and pools of other processes are skipped, since their users outlive this
           process. OwnerPid is signed, hence the cast of the thread group id. */
        if (p->PoolSource == POOL_SOURCE_USER && p->Status == POOL_STATUS_ACTIVE && p->OwnerPid == (s32)tgid)
            pool_force_destroy_or_defer_locked(id, &flags, 0);
    }
    pool_unlock(&flags);
    ZV_OSAL_SYNC_mutex_unlock(&g_create_destroy_mutex);
}

/* After the last close: every pool that nothing holds goes; held ones go with their last
 * reference; the driver is back to configured. */
void _force_memory_cleanup(void) {
    unsigned long flags;
    u32 id;
    ZV_OSAL_SYNC_mutex_lock(&g_create_destroy_mutex);
    pool_lock(&flags);
    /* With no pools there is nothing to destroy or reset, but the lines after this block still
       run, so InitReady is cleared in either case. */
    if (s_pool_ctx->PoolTotalCnt) {
        for (id = 0; id < s_pool_ctx->PoolTotalCnt; id++) pool_force_destroy_or_defer_locked(id, &flags, 1);
        /* Must follow the loop, which still needs PoolTotalCnt and the pool entries to find what
           to destroy or defer. */
        pool_reset_after_last_close_locked();
    }
    s_pool_ctx->InitReady = 0;
    ZV_OSAL_SYNC_atomic_set(&g_open_count, 0);
    pool_unlock(&flags);
    ZV_OSAL_SYNC_mutex_unlock(&g_create_destroy_mutex);
}

static int zv_pool_dev_close(ZV_OSAL_FILE_T *file) {
    struct pool_user_process *proc = file->private_data, *other;
    unsigned long flags;
    int remaining, same_process = 0;
    /* A file without a record was not opened successfully, or was closed already; it is not in
       g_open_count, so it must not be subtracted. */
    if (!proc) return 0;
    ZV_OSAL_SYNC_down(&g_pool_api_sema);
    pool_lock(&flags);
    /* Unlinking first means that the search below finds only other files of the same process, and
       that no new context can find this record through the list while it is being taken down. */
    list_del(&proc->list);
    file->private_data = NULL;
    list_for_each_entry(other, &user_process_map_info_list, list) {
        if (other->pid == proc->pid) same_process = 1;
    }
    /* The spinlock has to be released around the sleep, both because sleeping under it is
       forbidden and because the other context needs it to finish. The record is freed further
       down, so leaving this loop early would let that context use freed memory. */
    while (proc->busy) { /* an unmapping of another context still uses the record */
        pool_unlock(&flags);
        ZV_OSAL_TM_msleep(1);
        pool_lock(&flags);
    }
    pool_unlock(&flags);
    /* References go before any pool is destroyed. Otherwise blocks held only by this process would
       make its pools look in use and their destruction would be deferred. */
    release_process_refs(proc);
    drop_process_mappings(proc);
    /* Example: process A has two open files and B one, so the count is 3. A's first close leaves 2
       and same_process set, so no pool goes. A's second close leaves 1 and destroys A's user
       pools. B's close leaves 0 and clears everything. */
    remaining = ZV_OSAL_SYNC_atomic_dec_return(&g_open_count);
    if (!same_process) {
        /* the process is gone with its last open file: it holds nothing any more */
        pool_lock(&flags);
        pool_holder_forget_locked((s32)proc->pid);
        pool_unlock(&flags);
    }
    if (remaining > 0) {
        /* the process is gone only with its last open file */
        if (!same_process) _force_cleanup_current_process_privpool(proc->pid);
    } else {
        _force_memory_cleanup();
    }
    zv_os_mem_vfree(ZV_ID_SYS, proc);
    ZV_OSAL_SYNC_up(&g_pool_api_sema);
    return 0;
}

/* ======================================================================== mappings */

/* Takes back the file's mappings of an older pool of this id; locked. */
static int drop_stale_locked(struct pool_user_process *proc, u32 id, unsigned long *flags) {
    /* pool_of is used without a check here, so the caller must have made sure that id is below
       PoolTotalCnt, as map_call_start_locked does. */
    struct pool_map_entry *e = &proc->map[id];
    int current = pool_of(id)->Status == POOL_STATUS_ACTIVE;
    int rc = 0;
    /* Pool ids are reused, so an id alone does not identify a mapping. It is stale when the pool
       is inactive or when mmb[id] is no longer the memory block the entry was made with. A failure
       here skips the metadata area and is returned to the caller. */
    if (e->BlkMapped && (!current || e->BlkMmb != mmb[id])) rc = pool_unmap_area_locked(proc, id, 0, 0, flags);
    if (!rc && e->MetaMapped && (!current || e->MetaMmb != mmb[id])) rc = pool_unmap_area_locked(proc, id, 1, 0, flags);
    return rc;
}

/* A mapping counts only if it belongs to the memory that the pool has now. The mapped flag alone
   could describe an earlier pool with the same id. Caller holds g_pool_lock. */
static int mapped_now(const struct pool_user_process *proc, u32 id, int meta) {
    const struct pool_map_entry *e = &proc->map[id];
    return meta ? (e->MetaMapped && e->MetaMmb == mmb[id]) : (e->BlkMapped && e->BlkMmb == mmb[id]);
}

/* The id check and the take-back of stale mappings that start a mapping call (`op` names it in
 * the log of `func`); locked. */
static int map_call_start_locked(const char *func, const char *op, struct pool_user_process *proc, u32 id,
                                 unsigned long *flags) {
    /* Ids are dense from 0, so with a PoolTotalCnt of 4 the valid ones are 0 to 3. Testing this
       first keeps the table accesses in drop_stale_locked within the created pools. */
    if (id >= s_pool_ctx->PoolTotalCnt) {
        POOL_ERR_IN(func, "%s fail!Pool[%d] invalid!", op, id);
        return (int)ZV_ERR_POOL_UNEXIST;
    }
    return drop_stale_locked(proc, id, flags);
}

/* Maps in three steps: check and pin the memory under the lock, map with the lock released, then
   lock again and record the result if the pool is still the same. The release is needed because
   the mapping may sleep and because it calls zv_pool_dev_mmap, which takes g_pool_lock itself. */
static int ioctl_pool_mmap_area(struct pool_user_process *proc, ZV_OSAL_FILE_T *file, u32 id, int meta) {
    unsigned long flags, addr;
    struct pool_obj *p;
    struct cmm_block *held;
    u64 size, phys;
    int rc;

    pool_lock(&flags);
    rc = map_call_start_locked(__func__, "Mmap", proc, id, &flags);
    if (rc) goto out;
    p = pool_of(id);
    if (p->Status != POOL_STATUS_ACTIVE) {
        POOL_ERR("Mmap fail!Pool[%d] is not active!status %d", id, p->Status);
        rc = (int)ZV_ERR_POOL_UNEXIST;
        goto out;
    }
    if (p->IsDelayFree) {
        POOL_ERR("Mmap not allowed!Pool[%d] IsDelayFree = true,user virtual address has been force unmap!", id);
        rc = (int)ZV_ERR_POOL_NOT_PERM;
        goto out;
    }
    /* Mapping twice is a success without effect, so the process keeps its one address and no
       second memory reference is taken. */
    if (mapped_now(proc, id, meta)) {
        if (meta) POOL_INFO("tgid:%d,Pool[%d] meta mmapped already!", proc->pid, id);
        else POOL_INFO("tgid:%d,Pool[%d] mmapped already!", proc->pid, id);
        rc = 0;
        goto out;
    }
    /* The flag is a message to zv_pool_dev_mmap, which reads it from the same file to choose the
       page attributes, so it must be set before the mapping call. Metadata is mapped cached
       whatever the pool's mode; blocks follow CacheMode. */
    if (meta || p->CacheMode == POOL_CACHE_MODE_CACHED) file->f_flags &= ~ZV_OSAL_O_SYNC_BITS;
    else file->f_flags |= ZV_OSAL_O_SYNC_BITS;
    /* Size, address and memory block are copied while the lock is held, because the pool's fields
       may change once it is released. */
    size = area_len(p, meta);
    phys = meta ? p->PhysAddr : p->BlkPhysAddr;
    held = mmb[id];
    zv_block_get(held); /* the mapping keeps the pool's memory from going back too early */
    pool_unlock(&flags);

    addr = ZV_OSAL_MEM_AddrMmap(file->filp, 0, (unsigned long)size, ZV_OSAL_PROT_READ | ZV_OSAL_PROT_WRITE,
                                ZV_OSAL_MAP_SHARED, (unsigned long)phys);
    if (IS_ERR_VALUE(addr)) {
        POOL_ERR("Mmap fail!ZV_OSAL_MEM_AddrMmap(file, 0, %lu, 0x%lX, 0x%lX, 0x%lX) return 0x%lx", (unsigned long)size,
                 3ul, 1ul, (unsigned long)phys, addr);
        /* From zv_block_get on, each failure path has to put the block exactly once, or the pool's
           memory would never go back. */
        zv_block_put(held);
        return (int)ZV_ERR_POOL_MMAP;
    }
    pool_lock(&flags);
    /* Repeats the checks made before the lock was released. The pool may have been destroyed,
       replaced under the same id, or marked for delayed freeing in between. Comparing with held
       catches a replacement, which would pass the Status test alone. p itself stays valid, since
       it points into the table allocated at load. */
    if (mmb[id] != held || p->Status != POOL_STATUS_ACTIVE || p->IsDelayFree) {
        /* the pool went meanwhile */
        POOL_ERR("Mmap fail!Pool[%d] is not active!status %d", id, p->Status);
        pool_unlock(&flags);
        ZV_OSAL_MEM_UserMunmap(addr, (unsigned long)size);
        zv_block_put(held);
        return (int)ZV_ERR_POOL_UNEXIST;
    }
    POOL_INFO("tgid:%d,ZV_OSAL_MEM_AddrMmap(file, 0, %lu, 0x%lX, 0x%lX, 0x%lX) return 0x%lx", proc->pid,
              (unsigned long)size, 3ul, 1ul, (unsigned long)phys, addr);
    /* The reference in held now belongs to the mapping entry. It is not put here;
       drop_process_mappings gives it back if the entry still stands when the file closes. */
    if (meta) {
        proc->map[id].MetaVirtAddr = addr;
        proc->map[id].MetaLen = size;
        proc->map[id].MetaMapped = 1;
        proc->map[id].MetaMmb = held;
    } else {
        proc->map[id].BlkVirtAddr = addr;
        proc->map[id].BlkLen = size;
        proc->map[id].BlkMapped = 1;
        proc->map[id].BlkMmb = held;
    }
    rc = 0;
out:
    pool_unlock(&flags);
    return rc;
}

static int ioctl_pool_munmap_pool(struct pool_user_process *proc, u32 id) {
    unsigned long flags;
    struct pool_obj *p;
    int rc;
    pool_lock(&flags);
    rc = map_call_start_locked(__func__, "Munmap pool", proc, id, &flags);
    if (rc) goto out;
    p = pool_of(id);
    /* An inactive pool is not an error for unmapping: rc is still 0 from the start call, which has
       already taken back this file's stale mappings. The same holds for a pool that is not mapped. */
    if (p->Status != POOL_STATUS_ACTIVE) {
        POOL_INFO("tgid:%d,Pool[%d] is not active!status %d", proc->pid, id, p->Status);
        goto out;
    }
    if (!proc->map[id].BlkMapped && !proc->map[id].MetaMapped) {
        POOL_INFO("tgid:%d,Pool[%d] is not mapped", proc->pid, id);
        goto out;
    }
    /* TotalRefCnt covers the whole pool, so blocks held by another process or by a module also
       prevent this process from unmapping it. */
    if (p->TotalRefCnt > 0) {
        POOL_ERR("Munmap pool fail!tgid:%d,Pool[%d] is busy,the reference count of some blocks is greater than 0!",
                 proc->pid, id);
        rc = (int)ZV_ERR_POOL_BUSY;
        goto out;
    }
    /* The fourth argument follows how the area was mapped: blocks are cached only in
       POOL_CACHE_MODE_CACHED, metadata is cached in any mode, hence the constant 1 in the next
       call. If the block area fails, the metadata area is left alone and the error is returned. */
    rc = pool_unmap_area_locked(proc, id, 0, p->CacheMode == POOL_CACHE_MODE_CACHED, &flags);
    if (!rc) rc = pool_unmap_area_locked(proc, id, 1, 1, &flags);
    if (!rc) POOL_INFO("Munmap pool success!tgid:%d,PoolID:%d", proc->pid, id);
out:
    pool_unlock(&flags);
    return rc;
}

/* The user address of a block (`meta` 0) or of a meta slot (`meta` 1) at `phys` in a pool that the
 * open file maps; logs in the name of `func`. */
static int pool_viraddr(const char *func, struct pool_user_process *proc, u32 id, u64 phys, u64 *vir, int meta) {
    /* Only the wording of the log differs by these strings; the checks are shared, apart from the
       range test for metadata and the busy test for blocks. */
    const char *what = meta ? "meta" : "block", *spelt = meta ? "virtaddr" : "viraddr";
    unsigned long flags;
    struct pool_obj *p;
    int rc = 0;
    u32 i;
    *vir = 0;
    pool_lock(&flags);
    /* An unknown id gives ZV_ERR_POOL_ILLEGAL_PARAM here, while the mapping calls answer
       ZV_ERR_POOL_UNEXIST for the same case. */
    if (id >= s_pool_ctx->PoolTotalCnt) {
        POOL_ERR_IN(func, "Get %s viraddr fail!Pool[%d] invalid!", what, id);
        rc = (int)ZV_ERR_POOL_ILLEGAL_PARAM;
        goto out;
    }
    p = pool_of(id);
    if (p->Status != POOL_STATUS_ACTIVE) {
        POOL_ERR_IN(func, "Get %s viraddr fail!Pool[%d] is not active!status %d", what, id, p->Status);
        rc = (int)ZV_ERR_POOL_UNEXIST;
    } else if (p->IsDelayFree) {
        POOL_ERR_IN(func, "Get %s viraddr fail!Pool[%d] is marked as delay free status,prohibit getting %s viraddr",
                    what, id, what);
        rc = (int)ZV_ERR_POOL_NOT_PERM;
    } else if (!mapped_now(proc, id, meta)) {
        POOL_ERR_IN(func, "Get %s viraddr fail!tgid:%d,Pool[%d] must be mmapped before get %s!", what, proc->pid, id,
                    spelt);
        rc = (int)ZV_ERR_POOL_NOT_PERM;
    } else if (phys == 0) {
        POOL_ERR_IN(func, "Get %s viraddr fail!PhysAddr=0x%llx is invalid!", what, (unsigned long long)phys);
        rc = (int)ZV_ERR_POOL_ILLEGAL_PARAM;
    } else if (meta && (phys < p->PhysAddr || phys - p->PhysAddr >= (u64)p->BlkCnt * p->MetaSize)) {
        /* only addresses of the pool's meta area lie in its meta mapping */
        POOL_ERR_IN(func, "Get meta viraddr fail!PhysAddr=0x%llx is outside the metadata of Pool[%d]!",
                    (unsigned long long)phys, id);
        rc = (int)ZV_ERR_POOL_ILLEGAL_PARAM;
    } else {
        /* Physical and user mappings are both contiguous, so the offset carries over. With a user
           base of 0x7f0000000000 and a block area at 0x80000000, the block at 0x80200000 has
           offset 0x200000 and user address 0x7f0000200000. */
        u64 base = meta ? proc->map[id].MetaVirtAddr : proc->map[id].BlkVirtAddr;
        if (!meta) {
            for (i = 0; i < p->BlkCnt; i++) {
                /* BusyList holds the physical start address of a block in use and 0 for a free
                   one. An address inside a block, or that of a free block, matches nothing and is
                   refused without a log line, leaving *vir at 0. */
                if (p->BusyList[i] && p->BusyList[i] == phys) break;
            }
            if (i == p->BlkCnt) {
                rc = (int)ZV_ERR_POOL_ILLEGAL_PARAM;
                goto out;
            }
        }
        *vir = base + (phys - (meta ? p->PhysAddr : p->BlkPhysAddr));
        POOL_INFO_IN(func, "Get %s viraddr success!tgid:%d baseVirtAddr:0x%lx,%sVirtAddr:0x%lx", what, proc->pid,
                     (unsigned long)base, what, (unsigned long)*vir);
    }
out:
    pool_unlock(&flags);
    return rc;
}

static int ioctl_pool_getblockviraddr(struct pool_user_process *proc, u32 id, u64 phys, u64 *vir) {
    return pool_viraddr(__func__, proc, id, phys, vir, 0);
}

static int ioctl_pool_getmetaviraddr(struct pool_user_process *proc, u32 id, u64 phys, u64 *vir) {
    return pool_viraddr(__func__, proc, id, phys, vir, 1);
}

/* Serves both mmap calls made directly on the device and those started by ioctl_pool_mmap_area.
   The offset chosen by the caller is a physical page number, so the range has to be checked
   against the pools before any page is mapped. */
static int zv_pool_dev_mmap(ZV_OSAL_VM_T *vm, unsigned long start, unsigned long end, unsigned long vm_pgoff,
                            ZV_OSAL_FILE_T *file) {
    unsigned long flags, size = end - start;
    /* The widening cast comes before the multiplication, so the address is computed in 64 bits
       even where unsigned long has 32. */
    u64 phys = (u64)vm_pgoff * POOL_PAGE;
    int ok = 0, rc;
    u32 id;
    if (!file || !file->private_data) {
        POOL_ERR("mmap failed,pdata is NULL");
        return -1;
    }
    if (start == end) {
        POOL_ERR("mmap failed,size=%ld is invalid", (long)size);
        return -1;
    }
    pool_lock(&flags);
    /* The range must lie within one area of one active pool: a range that starts in the blocks of
       one pool and ends in another is refused even if the two areas touch. The loop stops at the
       first match. */
    for (id = 0; id < s_pool_ctx->PoolTotalCnt && !ok; id++) {
        struct pool_obj *p = pool_of(id);
        if (p->Status != POOL_STATUS_ACTIVE) continue;
        ok = in_area(phys, size, p->BlkPhysAddr, area_len(p, 0)) || in_area(phys, size, p->PhysAddr, area_len(p, 1));
    }
    pool_unlock(&flags);
    if (!ok) {
        POOL_ERR("mmap failed,[0x%llx, +0x%lx) is no area of an active pool", (unsigned long long)phys, size);
        return -1;
    }
    /* On a call from ioctl_pool_mmap_area the flag was set just before to suit the pool. On a
       direct mmap it is whatever the file carries from its open flags or from an earlier mapping
       command. */
    if (file->f_flags & ZV_OSAL_O_SYNC_BITS) {
        POOL_INFO("mmap nocache");
        ZV_OSAL_DEV_pgprot_writecombine(vm);
    } else {
        POOL_INFO("mmap cached");
        ZV_OSAL_DEV_pgprot_cached(vm);
    }
    rc = ZV_OSAL_DEV_remap_pfn_range(vm, start, vm_pgoff, size);
    if (rc) {
        POOL_ERR("ZV_OSAL_DEV_remap_pfn_range failed at [0x%lx  0x%lx],ret=0x%x", start, end, rc);
        return -EAGAIN;
    }
    return 0;
}

/* ======================================================================== commands */

enum pool_record_kind { REC_NONE, REC_BLOCK, REC_FLOORPLAN };

/* rec is the kernel copy of the user's record, or NULL for a REC_NONE command. Its type is not
   checked: the handler casts it to what the kind in its g_pool_cmds row promises. */
typedef int (*pool_cmd_handler)(struct pool_user_process *proc, ZV_OSAL_FILE_T *file, void *rec);
/* A command that needs its record only. */
typedef int (*pool_rec_handler)(void *rec);

/* The name arrives from user space and may fill the whole array without a terminator. Cutting it
   at the last byte keeps later string functions inside the array. */
static void terminate_name(char *name) { name[ZV_POOL_NAME_LEN - 1] = '\0'; }

static int cmd_init(void *rec) {
    (void)rec;
    return ioctl_pool_init();
}
static int cmd_exit(struct pool_user_process *proc, ZV_OSAL_FILE_T *file, void *rec) {
    (void)file;
    (void)rec;
    return ioctl_pool_exit(proc);
}
static int cmd_setconfig(void *rec) {
    return ioctl_pool_setconfig(((pool_ioc_floorplan *)rec)->FloorPlan);
}
static int cmd_getconfig(void *rec) {
    return ioctl_pool_getconfig(((pool_ioc_floorplan *)rec)->FloorPlan);
}
static int cmd_getblock(struct pool_user_process *proc, ZV_OSAL_FILE_T *file, void *rec) {
    pool_ioc_block *b = rec;
    u64 seq = 0;
    (void)file;
    terminate_name(b->PartitionName);
    /* Failure shows as a BlockId of 0 in the record that goes back, while the command itself
       returns 0. The seq filled in here ties the tracked reference to this very take. */
    b->BlockId = ioctl_pool_getblock(b->PoolId, b->BlkSize, b->PartitionName, b->ModId, &seq);
    if (b->BlockId) track_ref(proc, b->BlockId, b->ModId, seq);
    return 0;
}
/* A reference-count change through the device is the holder's alone: a process that holds no
 * reference to the block (one it took or was handed) is refused, and the holder keeps it. */
static int caller_holds(const char *func, ZV_BLK h) {
    unsigned long flags;
    /* Asks for the process that makes the call rather than proc->pid, which is the one that opened
       the file. The two differ when an open file is used by another process, for example after a
       fork. */
    s32 tgid = (s32)ZV_OSAL_get_current_tgid();
    int held;
    pool_lock(&flags);
    /* a bad handle or a free block: the step's own checks answer it */
    held = !handle_ok_locked(h) || !pool_of(handle_pool(h))->BusyList[handle_index(h)] ||
           pool_holder_has_locked(pool_of(handle_pool(h)), handle_index(h), tgid);
    pool_unlock(&flags);
    if (!held) POOL_ERR_IN(func, "tgid:%d holds no reference to Blockid:0x%x, refused", tgid, h);
    return held;
}
static int cmd_releaseblock(struct pool_user_process *proc, ZV_OSAL_FILE_T *file, void *rec) {
    pool_ioc_block *b = rec;
    u64 seq = 0;
    int rc;
    (void)file;
    /* The name passed on is that of the operation and not of this wrapper, so the log reads as if
       the operation itself had refused. */
    if (!caller_holds("ioctl_pool_releaseblock", b->BlockId)) return (int)ZV_ERR_POOL_NOT_PERM;
    rc = ioctl_pool_releaseblock_seq(b->BlockId, b->ModId, &seq);
    /* Untracked only after the release succeeded and reported a take. Doing so earlier would lose
       the record of a reference that still stands if the release failed, and closing the file
       would then not drop it. */
    if (rc == 0 && seq) untrack_ref(proc, b->BlockId, b->ModId, seq);
    return rc;
}
static int cmd_physaddr2handle(void *rec) {
    ((pool_ioc_block *)rec)->BlockId = zv_pool_physaddr2handle(((pool_ioc_block *)rec)->PhysAddr);
    return 0;
}
static int cmd_handle2physaddr(void *rec) {
    ((pool_ioc_block *)rec)->PhysAddr = zv_pool_handle2physaddr(((pool_ioc_block *)rec)->BlockId);
    return 0;
}
static int cmd_handle2poolid(void *rec) {
    ((pool_ioc_block *)rec)->PoolId = zv_pool_handle2poolid(((pool_ioc_block *)rec)->BlockId);
    return 0;
}
static int cmd_handle2blksize(void *rec) {
    ((pool_ioc_block *)rec)->BlkSize = zv_pool_handle2blksize(((pool_ioc_block *)rec)->BlockId);
    return 0;
}
/* The answer is copied back even on failure, so the results start from 0 and an unknown pool reads
   as size 0 and count 0 rather than as the values the caller sent. */
static int cmd_pool_info(void *rec) {
    pool_ioc_floorplan *f = rec;
    u64 size = 0;
    u32 cnt = 0;
    int rc;
    f->PoolConfig.BlkSize = 0;
    f->PoolConfig.BlkCnt = 0;
    rc = ioctl_pool_get_pool_info(f->PoolId, &size, &cnt);
    f->PoolConfig.BlkSize = size;
    f->PoolConfig.BlkCnt = cnt;
    return rc;
}
static int cmd_mmap_pool(struct pool_user_process *proc, ZV_OSAL_FILE_T *file, void *rec) {
    return ioctl_pool_mmap_area(proc, file, ((pool_ioc_block *)rec)->PoolId, 0);
}
static int cmd_mmap_meta(struct pool_user_process *proc, ZV_OSAL_FILE_T *file, void *rec) {
    return ioctl_pool_mmap_area(proc, file, ((pool_ioc_block *)rec)->PoolId, 1);
}
static int cmd_munmap_pool(struct pool_user_process *proc, ZV_OSAL_FILE_T *file, void *rec) {
    (void)file;
    return ioctl_pool_munmap_pool(proc, ((pool_ioc_block *)rec)->PoolId);
}
static int cmd_getblockviraddr(struct pool_user_process *proc, ZV_OSAL_FILE_T *file, void *rec) {
    pool_ioc_block *b = rec;
    (void)file;
    return ioctl_pool_getblockviraddr(proc, b->PoolId, b->PhysAddr, &b->VirAddr);
}
static int cmd_create_pool(struct pool_user_process *proc, ZV_OSAL_FILE_T *file, void *rec) {
    pool_ioc_floorplan *f = rec;
    (void)file;
    /* Both names have to be terminated before the configuration is handed on, since the create
       call receives the record as it came from user space. */
    terminate_name(f->PoolConfig.PartitionName);
    terminate_name(f->PoolConfig.PoolName);
    /* The result travels in PoolId and the command returns 0, so the caller has to look at the id
       to learn whether a pool was created. */
    f->PoolId = ioctl_pool_create_pool(&f->PoolConfig, proc);
    return 0;
}
static int cmd_destroy_pool(void *rec) {
    return ioctl_destroy_pool(((pool_ioc_block *)rec)->PoolId, ((pool_ioc_block *)rec)->IsDelay);
}
static int cmd_handle2metaphysaddr(void *rec) {
    ((pool_ioc_block *)rec)->PhysAddr = zv_pool_handle2metaphysaddr(((pool_ioc_block *)rec)->BlockId);
    return 0;
}
static int cmd_getmetaviraddr(struct pool_user_process *proc, ZV_OSAL_FILE_T *file, void *rec) {
    pool_ioc_block *b = rec;
    (void)file;
    return ioctl_pool_getmetaviraddr(proc, b->PoolId, b->PhysAddr, &b->VirAddr);
}
static int cmd_incref(struct pool_user_process *proc, ZV_OSAL_FILE_T *file, void *rec) {
    pool_ioc_block *b = rec;
    u64 seq = 0;
    int rc;
    (void)file;
    if (!caller_holds("ioctl_pool_incref", b->BlockId)) return (int)ZV_ERR_POOL_NOT_PERM;
    rc = ioctl_pool_incref_seq(b->BlockId, b->ModId, &seq);
    /* An increment is tracked like a take. With the same module and the same take it raises the
       count of the existing record; with another module it adds a record of its own. */
    if (rc == 0) track_ref(proc, b->BlockId, b->ModId, seq);
    return rc;
}
static int cmd_decref(struct pool_user_process *proc, ZV_OSAL_FILE_T *file, void *rec) {
    pool_ioc_block *b = rec;
    u64 seq = 0;
    int rc;
    (void)file;
    if (!caller_holds("ioctl_pool_decref", b->BlockId)) return (int)ZV_ERR_POOL_NOT_PERM;
    rc = ioctl_pool_decref_seq(b->BlockId, b->ModId, &seq);
    /* Mirrors cmd_releaseblock: one tracked reference goes for one successful decrement, so the
       count dropped at close matches what the process still owes. */
    if (rc == 0 && seq) untrack_ref(proc, b->BlockId, b->ModId, seq);
    return rc;
}
static int cmd_check_held(void *rec) {
    pool_ioc_block *b = rec;
    s32 tgid = (s32)ZV_OSAL_get_current_tgid();
    /* BlkSize is the length of the range to test, not the size of a block, and BlockId receives
       the answer. The result depends on the calling process, not on the one that opened the file. */
    int rc = pool_range_held(b->PhysAddr, b->BlkSize, tgid, &b->BlockId);
    if (rc)
        POOL_INFO("tgid:%d,range PhysAddr:0x%llx size:0x%llx is not inside a block it holds, refused", tgid,
                 (unsigned long long)b->PhysAddr, (unsigned long long)b->BlkSize);
    return rc;
}
static int handle_viraddr(struct pool_user_process *proc, pool_ioc_block *b, int meta) {
    /* Cleared first because the record goes back to the user on failure too, and a value sent in
       by the caller must not look like an address found here. */
    b->VirAddr = 0;
    /* Goes from handle to physical address and from there to user address. The pool id of the
       second step is the caller's PoolId and is not derived from the handle, so pool_viraddr
       checks the address against that pool. A physical address of 0 means that the handle leads to
       no block. */
    b->PhysAddr = meta ? zv_pool_handle2metaphysaddr(b->BlockId) : zv_pool_handle2physaddr(b->BlockId);
    if (b->PhysAddr == 0) return (int)ZV_ERR_POOL_UNEXIST;
    return meta ? ioctl_pool_getmetaviraddr(proc, b->PoolId, b->PhysAddr, &b->VirAddr)
                : ioctl_pool_getblockviraddr(proc, b->PoolId, b->PhysAddr, &b->VirAddr);
}
static int cmd_handle2viraddr(struct pool_user_process *proc, ZV_OSAL_FILE_T *file, void *rec) {
    (void)file;
    return handle_viraddr(proc, rec, 0);
}
static int cmd_handle2metaviraddr(struct pool_user_process *proc, ZV_OSAL_FILE_T *file, void *rec) {
    (void)file;
    return handle_viraddr(proc, rec, 1);
}
static int cmd_block_of(void *rec) {
    pool_ioc_block *b = rec;
    u64 start = 0, size = 0;
    /* PhysAddr is input and output: any address goes in, and the start reported for the block
       replaces it. With no block found, start and size stay as the lookup left them, 0 by default,
       and the command returns ZV_ERR_POOL_UNEXIST. */
    b->BlockId = zv_pool_block_of(b->PhysAddr, &start, &size);
    b->PhysAddr = start;
    b->BlkSize = size;
    return b->BlockId ? 0 : (int)ZV_ERR_POOL_UNEXIST;
}
static int cmd_checkref(void *rec) {
    pool_ioc_block *b = rec;
    return ioctl_pool_checkref(b->BlockId, &b->RefCnt);
}
static int cmd_record_ts(void *rec) {
    pool_ioc_floorplan *f = rec;
    return zv_pool_record_timestamp_ex(f->BlockId, f->ModId, f->TsIndex, f->TimeStamp);
}
static int cmd_dump_ts(void *rec) {
    return zv_pool_dump_timestamp(((pool_ioc_floorplan *)rec)->BlockId);
}
static int cmd_clear_ts(void *rec) {
    pool_ioc_floorplan *f = rec;
    return zv_pool_clear_timestamp(f->BlockId, f->ModId);
}
static int cmd_query_ts(void *rec) {
    pool_ioc_floorplan *f = rec;
    /* Writes straight into the kernel copy of the record; its row has answers set, which is what
       carries the time back to the user. */
    return zv_pool_query_timestamp(f->BlockId, f->ModId, f->TsIndex, &f->TimeStamp);
}

/* One row per command. A row sets exactly one of handler and on_rec, and its kind must name the
   record type that this function casts to, since kind decides how many bytes are copied. A handler
   that writes results into its record needs answers set to 1, or the caller does not see them. */
static const struct {
    unsigned int cmd;
    enum pool_record_kind kind;
    int answers; /* the record goes back after the command, whatever its result */
    pool_cmd_handler handler; /* or, for a command that needs its record only, on_rec */
    pool_rec_handler on_rec;
} g_pool_cmds[] = {
    {POOL_IOC_INIT, REC_NONE, 0, NULL, cmd_init},
    {POOL_IOC_EXIT, REC_NONE, 0, cmd_exit, NULL},
    {POOL_IOC_SET_CONFIG, REC_FLOORPLAN, 0, NULL, cmd_setconfig},
    {POOL_IOC_GET_CONFIG, REC_FLOORPLAN, 1, NULL, cmd_getconfig},
    {POOL_IOC_GET_BLOCK, REC_BLOCK, 1, cmd_getblock, NULL},
    {POOL_IOC_RELEASE_BLOCK, REC_BLOCK, 0, cmd_releaseblock, NULL},
    {POOL_IOC_PHYSADDR2HANDLE, REC_BLOCK, 1, NULL, cmd_physaddr2handle},
    {POOL_IOC_HANDLE2PHYSADDR, REC_BLOCK, 1, NULL, cmd_handle2physaddr},
    {POOL_IOC_HANDLE2POOLID, REC_BLOCK, 1, NULL, cmd_handle2poolid},
    {POOL_IOC_HANDLE2BLKSIZE, REC_BLOCK, 1, NULL, cmd_handle2blksize},
    {POOL_IOC_GET_POOL_INFO, REC_FLOORPLAN, 1, NULL, cmd_pool_info},
    {POOL_IOC_MMAP_POOL, REC_BLOCK, 0, cmd_mmap_pool, NULL},
    {POOL_IOC_MMAP_META, REC_BLOCK, 0, cmd_mmap_meta, NULL},
    {POOL_IOC_MUNMAP_POOL, REC_BLOCK, 0, cmd_munmap_pool, NULL},
    {POOL_IOC_GET_BLOCK_VIRADDR, REC_BLOCK, 1, cmd_getblockviraddr, NULL},
    {POOL_IOC_CREATE_POOL, REC_FLOORPLAN, 1, cmd_create_pool, NULL},
    {POOL_IOC_DESTROY_POOL, REC_BLOCK, 0, NULL, cmd_destroy_pool},
    {POOL_IOC_HANDLE2METAPHYSADDR, REC_BLOCK, 1, NULL, cmd_handle2metaphysaddr},
    {POOL_IOC_GET_META_VIRADDR, REC_BLOCK, 1, cmd_getmetaviraddr, NULL},
    {POOL_IOC_INCREF, REC_BLOCK, 0, cmd_incref, NULL},
    {POOL_IOC_DECREF, REC_BLOCK, 0, cmd_decref, NULL},
    {POOL_IOC_CHECKREF, REC_BLOCK, 1, NULL, cmd_checkref},
    {POOL_IOC_CHECK_HELD, REC_BLOCK, 1, NULL, cmd_check_held},
    {POOL_IOC_BLOCK_OF, REC_BLOCK, 1, NULL, cmd_block_of},
    {POOL_IOC_HANDLE2VIRADDR, REC_BLOCK, 1, cmd_handle2viraddr, NULL},
    {POOL_IOC_HANDLE2METAVIRADDR, REC_BLOCK, 1, cmd_handle2metaviraddr, NULL},
    {POOL_IOC_RECORD_TIMESTAMP, REC_FLOORPLAN, 0, NULL, cmd_record_ts},
    {POOL_IOC_DUMP_TIMESTAMP, REC_FLOORPLAN, 0, NULL, cmd_dump_ts},
    {POOL_IOC_CLEAR_TIMESTAMP, REC_FLOORPLAN, 0, NULL, cmd_clear_ts},
    {POOL_IOC_QUERY_TIMESTAMP, REC_FLOORPLAN, 1, NULL, cmd_query_ts},
};

static long zv_pool_dev_ioctl(unsigned int cmd, unsigned long arg, ZV_OSAL_FILE_T *file) {
    struct pool_user_process *proc = file ? file->private_data : NULL;
    pool_ioc_block block;
    pool_ioc_floorplan *plan = NULL;
    void *rec = NULL;
    unsigned long size = 0;
    unsigned int i;
    int rc;

    /* When the command is unknown, i ends at ARRAY_SIZE. The tests below check that before they
       index the table, and the call is refused once the semaphore is held. */
    for (i = 0; i < ARRAY_SIZE(g_pool_cmds); i++) {
        if (g_pool_cmds[i].cmd == cmd) break;
    }
    /* The floor plan record comes from the heap and the block record from the stack. REC_NONE
       leaves rec NULL, which skips both user copies below. */
    if (i < ARRAY_SIZE(g_pool_cmds) && g_pool_cmds[i].kind == REC_FLOORPLAN) {
        plan = ZV_OSAL_MEM_kzalloc(sizeof(*plan), ZV_OSAL_GFP_KERNEL);
        if (!plan) {
            POOL_ERR("kzalloc fail");
            return (long)(int)ZV_ERR_POOL_NO_MEM;
        }
        rec = plan;
        size = sizeof(*plan);
    } else if (i < ARRAY_SIZE(g_pool_cmds) && g_pool_cmds[i].kind == REC_BLOCK) {
        ZV_OSAL_LIB_memset(&block, 0, sizeof(block));
        rec = &block;
        size = sizeof(block);
    }
    ZV_OSAL_SYNC_down(&g_pool_api_sema);
    /* Also refuses a file that has no process record, because the handlers use proc without
       checking it. */
    if (i == ARRAY_SIZE(g_pool_cmds) || !proc) {
        POOL_ERR("unsupported cmd!");
        rc = (int)ZV_ERR_POOL_NOT_SUPPORT;
        goto out;
    }
    if (rec && ZV_OSAL_DEV_copy_from_user(rec, (const void __user *)arg, size)) {
        POOL_ERR("zv_pool_dev_ioctl copy from user fail");
        rc = (int)ZV_ERR_POOL_COPY_FROM_USER;
        goto out;
    }
    /* The handler is preferred and on_rec is the fallback, so a row with neither would call a NULL
       pointer. */
    rc = g_pool_cmds[i].handler ? g_pool_cmds[i].handler(proc, file, rec) : g_pool_cmds[i].on_rec(rec);
    /* The record goes back even if the command failed, and the command's own code is still
       returned. If this copy fails, its error replaces that code although the command's effect
       stands; a block taken this way is already tracked and goes back when the file closes. */
    if (rec && g_pool_cmds[i].answers && ZV_OSAL_DEV_copy_to_user((void __user *)arg, rec, size)) {
        POOL_ERR("zv_pool_dev_ioctl copy to user fail");
        rc = (int)ZV_ERR_POOL_COPY_TO_USER;
    }
out:
    ZV_OSAL_SYNC_up(&g_pool_api_sema);
    ZV_OSAL_MEM_kfree(plan);
    return (long)rc;
}

/* ======================================================================== proc files */

static void dash_line(void *s, const char *title) {
    /* Dashes fill the line up to POOL_PROC_WIDTH: "----SDK VERSION" has 15 characters and gets 107
       more. An empty title gives a full line, used between pools, and a title longer than the
       width is printed without any. */
    int n = (int)ZV_OSAL_LIB_strlen(title);
    ZV_OSAL_DBG_seq_printf(s, "%s", title);
    for (; n < POOL_PROC_WIDTH; n++) ZV_OSAL_DBG_seq_printf(s, "-");
    ZV_OSAL_DBG_seq_printf(s, "\n");
}

static int zv_pool_proc_read(ZV_OSAL_PROC_ENTRY_T *entry) {
    /* Bit positions of the module counters in a RefCntList word, in the order of the column titles
       printed further down. A new column needs a shift, a title, a format field and an argument,
       and the bound 14 changed to match. */
    static const int shifts[14] = {0, 4, 8, 12, 16, 20, 24, 28, 32, 36, 40, 44, 48, 52};
    void *s = entry->seqfile;
    const ZV_POOL_CONFIG_T *plan = s_pool_ctx->CommPool;
    u32 id, i, k;
    int first = 1;

    ZV_OSAL_SYNC_spin_lock(&g_pool_lock);
    dash_line(s, "----SDK VERSION");
    ZV_OSAL_DBG_seq_printf(s, "%s\n", ZV_POOL_VERSION_BANNER);
    ZV_OSAL_DBG_seq_printf(s, "\nmax_pools:%d max_blks_per_pool:%d\n", max_pools, max_blks_per_pool);
    /* The configuration is printed sideways, one row per property and one column per planned pool.
       Each row repeats the same test for unused entries, so that the columns stay aligned. */
    if (s_pool_ctx->CommPoolCnt) {
        dash_line(s, "----COMMON POOL CONFIG");
        ZV_OSAL_DBG_seq_printf(s, "Index\t ");
        for (i = 0; i < ZV_POOL_MAX_COMM_POOLS; i++)
            if (plan[i].BlkSize && plan[i].BlkCnt) ZV_OSAL_DBG_seq_printf(s, "%10d", i);
        ZV_OSAL_DBG_seq_printf(s, "\n\nMetaSize ");
        for (i = 0; i < ZV_POOL_MAX_COMM_POOLS; i++)
            if (plan[i].BlkSize && plan[i].BlkCnt) ZV_OSAL_DBG_seq_printf(s, "%10lld", (long long)plan[i].MetaSize);
        ZV_OSAL_DBG_seq_printf(s, "\n\nBlkSize\t ");
        for (i = 0; i < ZV_POOL_MAX_COMM_POOLS; i++)
            if (plan[i].BlkSize && plan[i].BlkCnt) ZV_OSAL_DBG_seq_printf(s, "%10lld", (long long)plan[i].BlkSize);
        ZV_OSAL_DBG_seq_printf(s, "\n\nBlkCnt\t ");
        for (i = 0; i < ZV_POOL_MAX_COMM_POOLS; i++)
            if (plan[i].BlkSize && plan[i].BlkCnt) ZV_OSAL_DBG_seq_printf(s, "%10d", plan[i].BlkCnt);
    }
    for (id = 0; id < s_pool_ctx->PoolTotalCnt; id++) {
        const struct pool_obj *p = pool_of(id);
        if (p->Status != POOL_STATUS_ACTIVE) continue;
        if (first) {
            ZV_OSAL_DBG_seq_printf(s, "\n\n");
            dash_line(s, "----ALL POOL INFO");
            first = 0;
        } else {
            dash_line(s, "");
        }
        ZV_OSAL_DBG_seq_printf(s, "PoolId\tIsComm\tIsCache\tPartition  PhysAddr\tMetaSize  BlkSize   BlkCnt  FreeCnt  "
                                  "MinFreeCnt  IsDelayFree\n");
        ZV_OSAL_DBG_seq_printf(s, "%d\t%d\t%d\t%-9s  0x%llX\t%-10lld%-10lld%-8d%-9d%-12d%-9d\n\n", id,
                               p->PoolSource == POOL_SOURCE_COMMON ? 1 : 0,
                               p->CacheMode == POOL_CACHE_MODE_CACHED ? 1 : 0, p->Partition,
                               (unsigned long long)p->PhysAddr, (long long)p->MetaSize, (long long)p->BlkSize,
                               p->BlkCnt, p->FreeCnt, p->MinFreeCnt, p->IsDelayFree);
        /* The block table appears only for pools with references. continue moves on to the next
           pool, whose first test prints the separator. */
        if (p->TotalRefCnt <= 0) continue;
        ZV_OSAL_DBG_seq_printf(s, "\nIndex\tBlockId\t        VIN\tIVPS\tVO\tVENC\tJENC\tVDEC\tJDEC\tSKEL\tAI\tAO\tAENC\tADEC"
                                  "\tAVS\tUSER\tReqSize\n");
        for (i = 0; i < p->BlkCnt; i++) {
            long long c[14];
            u64 w = p->RefCntList[i];
            if (!p->BusyList[i]) continue;
            /* Each module has 4 bits, so a column shows 0 to 15. A word of 0x21 gives 1 in the
               first column, VIN, and 2 in the second, IVPS. */
            for (k = 0; k < 14; k++) c[k] = (long long)((w >> shifts[k]) & 0xF);
            ZV_OSAL_DBG_seq_printf(s,
                                   "%d\t0x%X\t%lld\t%lld\t%lld\t%lld\t%lld\t%lld\t%lld\t%lld\t%lld\t%lld\t%lld\t%lld\t%lld"
                                   "\t%lld\t%lld\n\n",
                                   i, make_handle(id, i), c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], c[8], c[9],
                                   c[10], c[11], c[12], c[13], (long long)p->ReqSize[i]);
        }
    }
    ZV_OSAL_DBG_seq_printf(s, "\n");
    ZV_OSAL_SYNC_spin_unlock(&g_pool_lock);
    return 0;
}

static int zv_pool_ts_proc_read(ZV_OSAL_PROC_ENTRY_T *entry) {
    ZV_OSAL_DBG_seq_printf(entry->seqfile, "dump_timestamp=%d\n", g_enable_timestamp_log);
    return 0;
}

static int zv_pool_ts_proc_write(ZV_OSAL_PROC_ENTRY_T *entry, const char __user *buf, int count, long long *ppos) {
    char c = 0;
    (void)entry;
    /* An empty write turns the log off and reads nothing from buf. */
    if (count <= 0) {
        g_enable_timestamp_log = 0;
        return 0;
    }
    /* One byte decides, so "1" and "1\n" both enable the log, and so does "10". The whole count is
       reported as consumed below, otherwise the writer would send the remaining bytes again and
       the newline would switch it off. */
    if (ZV_OSAL_DEV_copy_from_user(&c, buf, 1)) return -EFAULT;
    g_enable_timestamp_log = c == '1' ? 1 : 0;
    if (ppos) *ppos += count;
    return count;
}

/* ======================================================================== module life */

static ZV_OSAL_FILEOPS_T zv_pool_fops = {
    .open = zv_pool_dev_open,
    .release = zv_pool_dev_close,
    .unlocked_ioctl = zv_pool_dev_ioctl,
    .mmap = zv_pool_dev_mmap,
};

/* Used both at unload and after a failed alloc_tables, so it has to cope with a partly built set.
   The pool table is reached through s_pool_ctx and therefore has to be freed before it. Clearing
   the pointers leaves no stale addresses behind. */
static void free_tables(void) {
    zv_os_mem_vfree(ZV_ID_SYS, g_taker_list);
    zv_os_mem_vfree(ZV_ID_SYS, g_refcnt_list);
    zv_os_mem_vfree(ZV_ID_SYS, g_free_list);
    zv_os_mem_vfree(ZV_ID_SYS, g_busy_list);
    zv_os_mem_vfree(ZV_ID_SYS, g_req_size);
    if (s_pool_ctx) zv_os_mem_vfree(ZV_ID_SYS, s_pool_ctx->astPoolObj);
    zv_os_mem_vfree(ZV_ID_SYS, s_pool_ctx);
    g_taker_list = NULL;
    g_refcnt_list = g_free_list = g_busy_list = g_req_size = NULL;
    s_pool_ctx = NULL;
}

static int alloc_tables(void) {
    /* Both factors have been range checked by zv_pool_device_init, which must happen before this
       call: they become allocation sizes here. */
    unsigned long n = (unsigned long)max_pools * (unsigned long)max_blks_per_pool;
    int id;
    /* Each failure below returns at once and leaves the earlier allocations in place;
       zv_pool_device_init then calls free_tables to take them back. */
    s_pool_ctx = zv_os_mem_vzalloc(ZV_ID_SYS, sizeof(*s_pool_ctx));
    if (!s_pool_ctx) {
        POOL_ERR("alloc s_pool_ctx failed.");
        return -1;
    }
    s_pool_ctx->astPoolObj = zv_os_mem_vzalloc(ZV_ID_SYS, sizeof(struct pool_obj) * (unsigned long)max_pools);
    if (!s_pool_ctx->astPoolObj) {
        POOL_ERR("alloc astPoolObj failed.");
        return -1;
    }
    g_req_size = zv_os_mem_vzalloc(ZV_ID_SYS, sizeof(u64) * n);
    if (!g_req_size) {
        POOL_ERR("alloc ReqSize failed.");
        return -1;
    }
    g_busy_list = zv_os_mem_vzalloc(ZV_ID_SYS, sizeof(u64) * n);
    if (!g_busy_list) {
        POOL_ERR("alloc BusyList failed.");
        return -1;
    }
    g_free_list = zv_os_mem_vzalloc(ZV_ID_SYS, sizeof(u64) * n);
    if (!g_free_list) {
        POOL_ERR("alloc FreeList failed.");
        return -1;
    }
    g_refcnt_list = zv_os_mem_vzalloc(ZV_ID_SYS, sizeof(u64) * n);
    if (!g_refcnt_list) {
        POOL_ERR("alloc RefCntList failed.");
        return -1;
    }
    g_taker_list = zv_os_mem_vzalloc(ZV_ID_SYS, sizeof(struct pool_taker) * n);
    if (!g_taker_list) {
        POOL_ERR("alloc taker list failed.");
        return -1;
    }
    for (id = 0; id < max_pools; id++) {
        struct pool_obj *p = pool_of((u32)id);
        /* Start of the pool's slice in the flat arrays. With 32 blocks per pool, pool 3 starts at
           entry 96 and ends at 127, where pool 4 follows directly, so an index at or above
           max_blks_per_pool would land in the next pool. */
        unsigned long at = (unsigned long)id * (unsigned long)max_blks_per_pool;
        p->ReqSize = g_req_size + at;
        p->BusyList = g_busy_list + at;
        p->FreeList = g_free_list + at;
        p->RefCntList = g_refcnt_list + at;
        p->Taker = g_taker_list + at;
    }
    return 0;
}

/* Builds the tables and locks first and registers the device after them, because a process can
   open the device as soon as it is registered. Returns 0, or -1 with everything set up so far
   undone. */
int zv_pool_device_init(void) {
    int rc;
    if (max_pools < POOL_MIN_POOLS || max_pools > POOL_MAX_POOLS) {
        POOL_ERR("invalid ko param 'max_pools' %d, valid range[%d:%d]!", max_pools, POOL_MIN_POOLS, POOL_MAX_POOLS);
        return -1;
    }
    if (max_blks_per_pool < 1 || max_blks_per_pool > POOL_MAX_BLKS) {
        POOL_ERR("invalid ko param 'max_blks_per_pool' %d, valid range[1:%d]!", max_blks_per_pool, POOL_MAX_BLKS);
        return -1;
    }
    if (alloc_tables()) {
        free_tables();
        return -1;
    }
    ZV_OSAL_LIB_memset(mmb, 0, sizeof(mmb));
    g_blksize_of_max_commpool = 0;
    g_blkcnt_of_max_commpool = 0;
    ZV_OSAL_SYNC_sema_init(&g_pool_api_sema, 1);
    ZV_OSAL_SYNC_mutex_init(&g_create_destroy_mutex);
    ZV_OSAL_SYNC_spin_lock_init(&g_pool_lock);
    ZV_OSAL_SYNC_atomic_init(&g_open_count);
    ZV_OSAL_SYNC_atomic_set(&g_open_count, 0);
    INIT_LIST_HEAD(&user_process_map_info_list);
    g_enable_timestamp_log = 0;

    g_pool_dev = ZV_OSAL_DEV_createdev("zv_pool");
    if (!g_pool_dev) {
        POOL_ERR("osal create zv_pool device failed.");
        goto fail_locks;
    }
    /* Must be set before registration, which makes the device reachable. */
    g_pool_dev->fops = &zv_pool_fops;
    rc = ZV_OSAL_DEV_device_register(g_pool_dev);
    if (rc) {
        POOL_ERR("zv_pool register dev fail, ret=0x%x", rc);
        goto fail_dev;
    }
    g_pool_proc = ZV_OSAL_DBG_create_proc_entry(POOL_PROC_NAME, NULL);
    if (!g_pool_proc) {
        POOL_ERR("proc_create %s failed!", POOL_PROC_NAME);
        goto fail_register;
    }
    g_pool_proc->read = zv_pool_proc_read;
    g_ts_proc = ZV_OSAL_DBG_create_proc_entry(POOL_TS_PROC_NAME, NULL);
    if (!g_ts_proc) {
        POOL_ERR("proc_create %s failed!", POOL_TS_PROC_NAME);
        goto fail_proc;
    }
    g_ts_proc->read = zv_pool_ts_proc_read;
    g_ts_proc->write = zv_pool_ts_proc_write;
    POOL_INFO("zv_pool_device_init v3.3 success.");
    return 0;

/* The labels fall through and undo the steps in reverse order, so each goto names the last step
   that succeeded. A step added above needs its label at the matching place here. */
fail_proc:
    ZV_OSAL_DBG_remove_proc_entry(POOL_PROC_NAME, NULL);
    g_pool_proc = NULL;
fail_register:
    ZV_OSAL_DEV_device_unregister(g_pool_dev);
fail_dev:
    ZV_OSAL_DEV_destroydev(g_pool_dev);
    g_pool_dev = NULL;
fail_locks:
    ZV_OSAL_SYNC_atomic_destroy(&g_open_count);
    ZV_OSAL_SYNC_spinLock_destory(&g_pool_lock);
    ZV_OSAL_SYNC_mutex_destroy(&g_create_destroy_mutex);
    ZV_OSAL_SYNC_sema_destroy(&g_pool_api_sema);
    free_tables();
    return -1;
}

void zv_pool_device_cleanup(void) {
    /* The device goes first so that no new calls arrive, then the proc files, whose read function
       takes g_pool_lock and walks the pools. Locks and tables are released after all their users. */
    ZV_OSAL_DEV_device_unregister(g_pool_dev);
    ZV_OSAL_DEV_destroydev(g_pool_dev);
    g_pool_dev = NULL;
    ZV_OSAL_DBG_remove_proc_entry(POOL_PROC_NAME, NULL);
    ZV_OSAL_DBG_remove_proc_entry(POOL_TS_PROC_NAME, NULL);
    g_pool_proc = g_ts_proc = NULL;
    ZV_OSAL_SYNC_atomic_destroy(&g_open_count);
    ZV_OSAL_SYNC_spinLock_destory(&g_pool_lock);
    ZV_OSAL_SYNC_mutex_destroy(&g_create_destroy_mutex);
    ZV_OSAL_SYNC_sema_destroy(&g_pool_api_sema);
    free_tables();
}

static int __init zv_pool_drv_init(void) {
    _zv_printk(ZV_ID_SYS, POOL_TAG, 6, "%s\n", ZV_POOL_VERSION_BANNER);
    return zv_pool_device_init();
}

static void __exit zv_pool_drv_exit(void) {
    /* g_pool_dev is set only while the device exists: a failed init and a finished clean-up both
       leave it NULL, so the clean-up cannot run twice. */
    if (g_pool_dev) zv_pool_device_cleanup();
}

module_init(zv_pool_drv_init);
module_exit(zv_pool_drv_exit);
/* Asks modprobe to load these two modules first. It is a hint to the loading tool and not a symbol
   dependency, so insmod does not act on it. */
MODULE_SOFTDEP("pre: zv_sys zv_cmm");
MODULE_LICENSE("GPL");
MODULE_VERSION("1.1");
MODULE_DESCRIPTION("zv_pool: buffer pools, block handles and per-module reference counts");
