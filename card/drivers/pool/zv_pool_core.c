/* zv_pool: the floor plan, common and user pools, blocks, handle conversions, destroy and exit. */
#include "zv_pool_internal.h"

/* The shared state of all pools: the stored plan, the ConfigReady and InitReady flags, the count
   of merge pools and PoolTotalCnt. The functions below read and change it under g_pool_lock.
   PoolTotalCnt is one past the highest slot in use and may include destroyed slots below it, so a
   scan up to it must also look at Status. */
struct pool_ctx *s_pool_ctx;
/* The CMM block behind each pool, indexed by pool id. NULL means there is no memory to give back,
   which pool_free_memory_locked takes as success. */
struct cmm_block *mmb[POOL_MAX_POOLS];
/* Block size and count of the largest pool in the plan, kept apart from the pool records.
   ioctl_pool_get_pool_info answers with them when it is asked about ZV_POOL_INVALID instead of one
   pool. */
u64 g_blksize_of_max_commpool;
u64 g_blkcnt_of_max_commpool;

/* The saved interrupt state lives in the caller's `flags`. Helpers that drop the lock in the
   middle take a pointer to the same variable, so the state is restored and saved again in one
   place. */
static void pool_lock(unsigned long *flags) { ZV_OSAL_SYNC_spin_lock_irqsave(&g_pool_lock, flags); }
static void pool_unlock(unsigned long *flags) { ZV_OSAL_SYNC_spin_unlock_irqrestore(&g_pool_lock, flags); }

static void copy_name(char *dst, const char *src) {
    /* The cleared buffer and the limit of ZV_POOL_NAME_LEN - 1 together guarantee a terminator,
       even when `src` is longer than the field. */
    ZV_OSAL_LIB_memset(dst, 0, ZV_POOL_NAME_LEN);
    /* A NULL or empty name becomes the default partition here, so two names that went through this
       function can be compared directly with strcmp. */
    ZV_OSAL_LIB_strncpy(dst, (src && src[0]) ? src : POOL_DEFAULT_PARTITION, ZV_POOL_NAME_LEN - 1);
}

#define POOL_U64_MAX (~(u64)0)

/* `x` rounded up to a page; 0 when that does not fit in 64 bits. */
static u64 page_up(u64 x) { return x > POOL_U64_MAX - (POOL_PAGE - 1) ? 0 : POOL_ALIGN_UP(x, POOL_PAGE); }

/* The page-aligned meta and block sizes of a pool of `cfg` and its total size, every step checked:
 * 0, or ZV_ERR_POOL_ILLEGAL_PARAM (logged in the name of `func`) when a size is zero or does not
 * fit in 64 bits. */
static int pool_sizes(const char *func, const ZV_POOL_CONFIG_T *cfg, u64 *meta, u64 *blk, u64 *total) {
    /* One block together with its meta slot, the unit that is multiplied by BlkCnt. */
    u64 per;
    *meta = page_up(cfg->MetaSize < ZV_POOL_META_MIN_SIZE ? ZV_POOL_META_MIN_SIZE : cfg->MetaSize);
    *blk = page_up(cfg->BlkSize);
    per = *meta + *blk;
    /* page_up answers 0 both for a zero size and for one that does not fit, so one test covers
       both. `per < *blk` catches a sum that wrapped, and the division tests the product without
       computing it; the BlkCnt test in front keeps it from dividing by zero. For example, meta
       0x1000 and block 0x2000 give 0x3000, and ten blocks a total of 0x1e000. */
    if (!*meta || !*blk || per < *blk || (cfg->BlkCnt && per > POOL_U64_MAX / cfg->BlkCnt)) {
        POOL_ERR_IN(func, "Invalid param!Pool size overflows:BlkSize=0x%llx,MetaSize=0x%llx,BlkCnt=%u",
                    (unsigned long long)cfg->BlkSize, (unsigned long long)cfg->MetaSize, cfg->BlkCnt);
        *meta = *blk = *total = 0;
        return (int)ZV_ERR_POOL_ILLEGAL_PARAM;
    }
    *total = per * cfg->BlkCnt;
    return 0;
}

/* Whether `total` bytes can lie in the partition named `name` (the default one when empty): 0, or
 * ZV_ERR_POOL_ILLEGAL_PARAM (logged in the name of `func`) when they exceed it. A partition that
 * does not exist is left to the allocation to refuse. May sleep: not under g_pool_lock. */
static int fits_partition(const char *func, const char *name, u64 total) {
    char partition[ZV_POOL_NAME_LEN];
    struct cmm_partition *part;
    copy_name(partition, name);
    part = zv_cmm_partition_find(0, partition);
    /* The limit is the whole size of the partition, not what is free in it. A pool that passes may
       still be refused by zv_block_alloc, so callers have to handle that failure too. */
    if (part && total > part->nbytes) {
        POOL_ERR_IN(func, "Invalid param!Pool size 0x%llx exceeds partition '%s' of 0x%llx bytes",
                    (unsigned long long)total, partition, (unsigned long long)part->nbytes);
        return (int)ZV_ERR_POOL_ILLEGAL_PARAM;
    }
    return 0;
}

/* The floor plan's pools, each and together per partition: 0, or ZV_ERR_POOL_ILLEGAL_PARAM when
 * a size overflows or a partition cannot hold its pools. May sleep. */
static int plan_sizes_ok(const ZV_POOL_CONFIG_T *plan) {
    /* Works in two passes: the first computes the size of each pool, the second adds up the pools
       that share a partition and checks the sum once per partition. */
    u64 meta, blk, total[ZV_POOL_MAX_COMM_POOLS];
    u32 i, j;
    int rc;
    for (i = 0; i < ZV_POOL_MAX_COMM_POOLS; i++) {
        /* A total of 0 marks an entry that asks for no pool; the second pass skips such entries by
           this value. */
        total[i] = 0;
        if (!plan[i].BlkSize || !plan[i].BlkCnt) continue;
        rc = pool_sizes("ioctl_pool_setconfig", &plan[i], &meta, &blk, &total[i]);
        if (rc) return rc;
    }
    for (i = 0; i < ZV_POOL_MAX_COMM_POOLS; i++) {
        char name[ZV_POOL_NAME_LEN], other[ZV_POOL_NAME_LEN];
        u64 sum = 0;
        if (!total[i]) continue;
        /* Both names are normalised first, so an entry with an empty name is summed with those
           that name the default partition. */
        copy_name(name, plan[i].PartitionName);
        /* Leaving this loop early, with j < i, means the partition was already summed at an
           earlier entry. With partitions A, B, A and totals 1, 2, 3, i=0 sums 4 for A, i=1 sums 2
           for B, and i=2 stops at j=0 and is skipped below. */
        for (j = 0; j < ZV_POOL_MAX_COMM_POOLS; j++) {
            if (!total[j]) continue;
            copy_name(other, plan[j].PartitionName);
            if (j < i && ZV_OSAL_LIB_strcmp(name, other) == 0) break; /* summed at the first of them */
            if (ZV_OSAL_LIB_strcmp(name, other) != 0) continue;
            /* Tested before the addition, because an unsigned sum that wrapped would look small
               and pass the partition check. */
            if (sum > POOL_U64_MAX - total[j]) {
                POOL_ERR("Invalid param!The pools of partition '%s' overflow in size", name);
                return (int)ZV_ERR_POOL_ILLEGAL_PARAM;
            }
            sum += total[j];
        }
        if (j < i) continue;
        rc = fits_partition("ioctl_pool_setconfig", name, sum);
        if (rc) return rc;
    }
    return 0;
}

/* A pool record back to zero; it keeps its slices of the per-index arrays. */
static void pool_reset_record_locked(u32 id) {
    struct pool_obj *p = pool_of(id);
    /* The array pointers are saved across the memset; losing them would leave the slot without
       storage for its blocks. What the arrays hold is not touched here: pool_fill_locked clears it
       when the slot is used again. */
    u64 *req = p->ReqSize, *busy = p->BusyList, *free_list = p->FreeList, *ref = p->RefCntList;
    struct pool_taker *taker = p->Taker;
    ZV_OSAL_LIB_memset(p, 0, sizeof(*p));
    p->ReqSize = req;
    p->BusyList = busy;
    p->FreeList = free_list;
    p->RefCntList = ref;
    p->Taker = taker;
}

/* Makes the record of a new pool over the CMM block `b`; locked. */
static void pool_fill_locked(u32 id, const ZV_POOL_CONFIG_T *cfg, const char *partition, u64 meta, u64 blk,
                             struct cmm_block *b, void *meta_kv, u32 source) {
    struct pool_obj *p = pool_of(id);
    u32 j;
    p->PhysAddr = b->phys_addr;
    /* The meta slots of all blocks come first and the blocks follow them. With PhysAddr
       0x10000000, four blocks, meta 0x1000 and block size 0x2000, the blocks start at 0x10004000,
       block 1 lies at 0x10006000 and TotalSize is 0xc000. */
    p->BlkPhysAddr = b->phys_addr + (u64)cfg->BlkCnt * meta;
    /* 0 when the meta area has no kernel mapping, which ioctl_pool_init accepts for a common pool.
       meta_slot_addr and pool_unmap_meta_kernel_locked both test for it. */
    p->MetaKVirtAddr = (u64)(unsigned long)meta_kv;
    p->TotalSize = (u64)cfg->BlkCnt * (meta + blk);
    p->MetaSize = meta;
    p->BlkSize = blk;
    p->BlkCnt = cfg->BlkCnt;
    /* The top byte of a handle is compared with this tag in zv_pool_handle2poolid, so a number
       that was never a handle is likely to be refused. */
    p->HandleTag = ZV_POOL_HANDLE_TAG;
    p->PoolSource = source;
    /* Set before the lists below are filled, which works because the lock is held until the record
       is complete. */
    p->Status = POOL_STATUS_ACTIVE;
    p->CacheMode = cfg->CacheMode;
    copy_name(p->Partition, partition);
    p->TotalRefCnt = 0;
    /* Merge mode is taken over for user pools alone; for a common pool the flag in the plan has no
       effect. */
    p->IsMergeMode = (source == POOL_SOURCE_USER && cfg->IsMergeMode) ? 1 : 0;
    p->IsDelayFree = 0;
    /* -1 stands for no owner. ioctl_pool_create_pool writes the real owner after this call, so the
       order of the two matters. */
    p->OwnerPid = -1;
    /* Cleared over the full slice and not just BlkCnt entries, since an earlier pool in this slot
       may have had more blocks and its entries would otherwise remain. */
    ZV_OSAL_LIB_memset(p->ReqSize, 0, sizeof(u64) * (unsigned long)max_blks_per_pool);
    ZV_OSAL_LIB_memset(p->BusyList, 0, sizeof(u64) * (unsigned long)max_blks_per_pool);
    ZV_OSAL_LIB_memset(p->FreeList, 0, sizeof(u64) * (unsigned long)max_blks_per_pool);
    ZV_OSAL_LIB_memset(p->RefCntList, 0, sizeof(u64) * (unsigned long)max_blks_per_pool);
    ZV_OSAL_LIB_memset(p->Taker, 0, sizeof(struct pool_taker) * (unsigned long)max_blks_per_pool);
    for (j = 0; j < p->BlkCnt; j++) {
        /* The free list is a stack of block addresses in rising order. pool_take_locked pops from
           the end, so a fresh pool hands out its highest block first. */
        p->FreeList[j] = p->BlkPhysAddr + (u64)j * blk;
        if (source == POOL_SOURCE_COMMON)
            POOL_INFO("jj:%d block[%d]=0x%llX", id, j, (unsigned long long)p->FreeList[j]);
        else
            POOL_INFO("block[%d]=0x%llX", j, (unsigned long long)p->FreeList[j]);
    }
    /* FreeCnt is both the number of free blocks and the top of the FreeList stack. MinFreeCnt
       starts equal to it and records the lowest level reached since the pool was made. */
    p->FreeCnt = (s32)p->BlkCnt;
    p->MinFreeCnt = (s32)p->BlkCnt;
}

static void log_alignment(const ZV_POOL_CONFIG_T *cfg, u64 meta, u64 blk) {
    POOL_INFO("before align MetaSize=%lld", (long long)cfg->MetaSize);
    POOL_INFO("before align BlkSize=%lld", (long long)cfg->BlkSize);
    POOL_INFO("after align MetaSize=%lld", (long long)meta);
    POOL_INFO("after align BlkSize=%lld", (long long)blk);
}

/* Removes the kernel mapping of the pool's meta area; entered and left locked. */
static void pool_unmap_meta_kernel_locked(u32 id, unsigned long *flags, int capital) {
    struct pool_obj *p = pool_of(id);
    void *kv;
    unsigned long len;
    if (!p->MetaSize || !p->MetaKVirtAddr) return;
    kv = (void *)(unsigned long)p->MetaKVirtAddr;
    /* The same slots that were mapped at creation, BlkCnt times the aligned MetaSize, so the flush
       covers the whole mapping. */
    len = (unsigned long)POOL_ALIGN_UP((u64)p->BlkCnt * p->MetaSize, POOL_PAGE);
    /* Forgotten before the lock is released: meanwhile no one else can start to unmap the same
       address, and meta_slot_addr answers 0 instead of an address that is about to vanish. */
    p->MetaKVirtAddr = 0;
    pool_unlock(flags);
    /* The flush has to come before the unmapping, because it works through the kernel address that
       the next call removes. */
    ZV_OSAL_MEM_FlushDcacheArea(kv, len);
    ZV_OSAL_DEV_iounmap(kv);
    pool_lock(flags);
    /* `capital` changes nothing but the spelling of the log line. */
    if (capital) POOL_INFO("Pool[%d] unmap metadata kernel virtual addr!", id);
    else POOL_INFO("pool[%d] unmap metadata kernel virtual addr!", id);
}

/* Says which path ended the pool. pool_finish_destroy_locked uses it to choose the log text; the
   bookkeeping is the same for all three. */
enum destroy_kind { DESTROY_NOW, DESTROY_DELAYED, DESTROY_FORCED };

/* The bookkeeping after the pool's memory went back; locked. */
static void pool_finish_destroy_locked(u32 id, enum destroy_kind kind) {
    struct pool_obj *p = pool_of(id);
    int pid = ZV_OSAL_get_current_tgid();
    mmb[id] = NULL;
    /* Must match the increment in ioctl_pool_create_pool: ioctl_pool_getblock looks through merge
       pools only while this count is above zero. */
    if (p->IsMergeMode == 1) s_pool_ctx->MergePoolCnt--;
    /* The highest slot is given up by lowering PoolTotalCnt; a slot further down must stay,
       because ids are indexes and later pools keep theirs. With pools 0, 1 and 2, destroying 2
       lowers the count to 2, while destroying 0 leaves it at 3 and marks slot 0 for reuse. */
    if (id == s_pool_ctx->PoolTotalCnt - 1) {
        p->Status = POOL_STATUS_DESTROYED_TOP;
        s_pool_ctx->PoolTotalCnt--;
        if (kind == DESTROY_NOW)
            POOL_INFO("Destroy pool success!pool[%d]destroy!PoolTotalCnt=%d", id, s_pool_ctx->PoolTotalCnt);
        else if (kind == DESTROY_DELAYED)
            POOL_INFO("Delay destroy pool success!pool[%d]destroy!PoolTotalCnt=%d", id, s_pool_ctx->PoolTotalCnt);
        else
            POOL_INFO("Destroy Pool[%d] success!PoolTotalCnt=%d,pid:%d", id, s_pool_ctx->PoolTotalCnt, pid);
    } else {
        /* This is the status ioctl_pool_create_pool searches for when it wants to reuse a slot. */
        p->Status = POOL_STATUS_DESTROYED;
        if (kind == DESTROY_NOW) POOL_INFO("Destroy Pool[%d] success!", id);
        else if (kind == DESTROY_DELAYED) POOL_INFO("Delay destroy Pool[%d] success!", id);
        else POOL_INFO("Destroy Pool[%d] success!pid:%d", id, pid);
    }
    p->OwnerPid = -1;
    p->IsDelayFree = 0;
}

/* Gives the pool's memory back to its partition (mappings of other processes keep it until they
 * go); entered and left locked. 0 or the CMM result. */
static int pool_free_memory_locked(u32 id, unsigned long *flags) {
    struct cmm_block *b = mmb[id];
    int rc = 0;
    /* No block means nothing to free, and the lock is then not released at all. */
    if (!b) return 0;
    /* Other code can run while the lock is open, so the destroy functions set
       POOL_STATUS_DESTROYING before they come here. mmb[id] is left as it was; clearing it is up
       to the caller. */
    pool_unlock(flags);
    rc = zv_block_free(b);
    pool_lock(flags);
    return rc;
}

/* ======================================================================== user mappings */

#define POOL_UNMAP_KEPT 1

/* Removes one user mapping of the caller; entered and left locked (released meanwhile). */
static int _zv_unmap_pool(u64 addr, u64 size, u32 id, int flush, unsigned long *flags) {
    int rc;
    if (!ZV_OSAL_MEM_HasUserSpace()) return POOL_UNMAP_KEPT; /* no address space to take it from */
    pool_unlock(flags);
    /* A non-zero result is treated as a range that is not valid. The function then reports 0, so
       pool_unmap_area_locked drops its record of the mapping just as after a real unmapping. */
    if (ZV_OSAL_MEM_VirtAddrIsValid((unsigned long)addr, (unsigned long)(addr + size))) {
        POOL_ERR("Virtaddr is invalid!!!!vaddr:0x%lx,size:%lld", (unsigned long)addr, (long long)size);
        pool_lock(flags);
        return 0;
    }
    /* The cache is written back through the user address, so it has to happen while the mapping
       still exists. */
    if (flush) {
        POOL_INFO("Before unmap pool[%d](vaddr:0x%lx size:%lld),refresh cache manually.", id, (unsigned long)addr,
                  (long long)size);
        ZV_OSAL_MEM_FlushUserRange((unsigned long)addr, (unsigned long)size);
    }
    rc = ZV_OSAL_MEM_UserMunmap((unsigned long)addr, (unsigned long)size);
    pool_lock(flags);
    /* On this error pool_unmap_area_locked returns before it clears the entry, so the mapping
       stays recorded and can be tried again. */
    if (rc < 0) return (int)ZV_ERR_POOL_MUNMAP;
    POOL_INFO("ZV_OSAL_MEM_AddrMunmap success!vaddr:0x%lx,size:%llu", (unsigned long)addr, (unsigned long long)size);
    return 0;
}

int pool_unmap_area_locked(struct pool_user_process *proc, ZV_POOL id, int meta, int flush, unsigned long *flags) {
    struct pool_map_entry *e = &proc->map[id];
    u64 addr = meta ? e->MetaVirtAddr : e->BlkVirtAddr;
    u64 len;
    struct cmm_block *held;
    int rc;

    if (!(meta ? e->MetaMapped : e->BlkMapped)) return 0;
    /* Read before the lock is released; the reference it stands for is given back at the end. */
    held = meta ? e->MetaMmb : e->BlkMmb;
    len = meta ? e->MetaLen : e->BlkLen; /* what was mapped, even for an older pool of this id */
    proc->busy++; /* the record stays while the lock is released */
    rc = _zv_unmap_pool(addr, len, id, flush, flags);
    proc->busy--;
    /* Without a user address space nothing was removed. The entry keeps its address and its block
       reference, yet the caller sees 0 and carries on. */
    if (rc == POOL_UNMAP_KEPT) return 0;
    if (rc) return rc;
    if (meta) {
        e->MetaVirtAddr = 0;
        e->MetaLen = 0;
        e->MetaMapped = 0;
        e->MetaMmb = NULL;
    } else {
        e->BlkVirtAddr = 0;
        e->BlkLen = 0;
        e->BlkMapped = 0;
        e->BlkMmb = NULL;
    }
    /* The mapping held its own reference to the CMM block. It is dropped after the unmapping, so
       the memory cannot go while the process still maps it. */
    if (held) zv_block_put(held);
    return 0;
}

int pool_unmap_caller_locked(ZV_POOL id, int mode, int delayed, unsigned long *flags) {
    struct pool_user_process *proc;
    u32 tgid = (u32)ZV_OSAL_get_current_tgid();
    /* Read once at the start. It decides whether the block area is flushed before its unmapping;
       the meta area is flushed in any case. */
    int cacheable = pool_of(id)->CacheMode == POOL_CACHE_MODE_CACHED;
    /* Set once something was unmapped, so that the walk after a restart does not log the same pool
       as never mapped. */
    int rc, reported = 0;
restart:
    /* the list may change while an unmapping releases the lock: walk it again afterwards */
    list_for_each_entry(proc, &user_process_map_info_list, list) {
        struct pool_map_entry *e = &proc->map[id];
        int had_meta = e->MetaMapped, had_blk = e->BlkMapped;
        /* Mappings of other processes are passed over, since the unmapping works on the address
           space of the caller. */
        if (proc->pid != tgid) continue;
        if (!had_meta && !had_blk) {
            /* `mode` affects the log alone: 0 warns that a mapping is removed by force, other
               values report a pool the caller had not mapped. `delayed` adds a line for each area
               removed. */
            if (mode != 0 && !reported) POOL_INFO("tgid:%d,Pool[%d] has not been mapped!", tgid, id);
            continue;
        }
        /* This test also lets the walk end: a mapping that cannot be removed would be found again
           after each restart. */
        if (!ZV_OSAL_MEM_HasUserSpace()) continue; /* nothing to take them from: they stay recorded */
        if (had_meta) {
            if (mode == 0) POOL_WARN("force unmap metadata user virtual address!Poolid:%d", id);
            rc = pool_unmap_area_locked(proc, id, 1, 1, flags);
            if (rc) return rc;
            if (delayed) POOL_INFO("tgid:%d,Pool[%d] unmap metadata user virtual address!", tgid, id);
        }
        if (had_blk) {
            if (mode == 0) POOL_WARN("force unmap block user virtual address!Poolid:%d", id);
            rc = pool_unmap_area_locked(proc, id, 0, cacheable, flags);
            if (rc) return rc;
            if (delayed) POOL_INFO("tgid:%d,Pool[%d] unmap block user virtual address!", tgid, id);
        }
        reported = 1;
        /* Entries just cleared no longer match, so each new walk has fewer mappings to remove and
           the restarts come to an end. */
        goto restart;
    }
    return 0;
}

/* ======================================================================== floor plan */

int ioctl_pool_setconfig(const ZV_POOL_CONFIG_T *plan_in) {
    ZV_POOL_CONFIG_T plan[ZV_POOL_MAX_COMM_POOLS];
    unsigned long flags;
    u32 i, j, count = 0;
    int rc = 0;
    u64 max_size = 0, max_cnt = 0;
    int have_max = 0, size_rc;

    /* Works on a copy, because the plan is normalised and sorted below and the caller's array has
       to stay as it was. */
    ZV_OSAL_LIB_memcpy(plan, plan_in, sizeof(plan));
    for (i = 0; i < ZV_POOL_MAX_COMM_POOLS; i++) {
        /* The names come from the caller and may fill the whole field; the comparisons and log
           lines below need a terminator. */
        plan[i].PartitionName[ZV_POOL_NAME_LEN - 1] = '\0';
        plan[i].PoolName[ZV_POOL_NAME_LEN - 1] = '\0';
    }
    size_rc = plan_sizes_ok(plan); /* looks partitions up: before the lock, answered after the others */
    pool_lock(&flags);
    /* Once the common pools exist, the plan is fixed. InitReady goes back to 0 in ioctl_pool_exit
       and pool_reset_after_last_close_locked, and a new plan is accepted after that. */
    if (s_pool_ctx->InitReady == 1) {
        POOL_ERR("Init already,not allowed to call setconfig again!InitReady=0x%x", s_pool_ctx->InitReady);
        pool_unlock(&flags);
        return (int)ZV_ERR_POOL_NOT_PERM;
    }
    for (i = 0; i < ZV_POOL_MAX_COMM_POOLS; i++) {
        /* The per-block arrays of a pool hold max_blks_per_pool entries, so a larger count would
           run over the end of its slice. */
        if (plan[i].BlkCnt > (u32)max_blks_per_pool) {
            POOL_ERR("Invalid param!The BlkCnt of Pool[%d] is out of range!BlkCnt=%d", i, plan[i].BlkCnt);
            rc = (int)ZV_ERR_POOL_ILLEGAL_PARAM;
            POOL_ERR("res=0x%x", rc);
            pool_unlock(&flags);
            return rc;
        }
    }
    if (size_rc) {
        POOL_ERR("res=0x%x", size_rc);
        pool_unlock(&flags);
        return size_rc;
    }
    /* Sorts the entries by rising block size while comparing them; entries without a size stay
       where they are. ioctl_pool_init numbers the pools in this order and ioctl_pool_getblock
       takes the first that fits, so a request lands in the smallest suitable pool. Sizes 8M, 2M,
       4M become 2M, 8M, 4M and then 2M, 4M, 8M, and a request for 3M gets a 4M block. */
    for (i = 0; i + 1 < ZV_POOL_MAX_COMM_POOLS; i++) {
        for (j = i + 1; j < ZV_POOL_MAX_COMM_POOLS; j++) {
            if (!plan[i].BlkSize || !plan[j].BlkSize) continue;
            /* Equal sizes are accepted when the partitions differ, because a request names the
               partition it wants. */
            if (plan[i].BlkSize == plan[j].BlkSize &&
                ZV_OSAL_LIB_strcmp(plan[i].PartitionName, plan[j].PartitionName) == 0) {
                POOL_ERR("Invalid param!The block size of pool[%d] and pool[%d] must be different!", i, j);
                rc = (int)ZV_ERR_POOL_ILLEGAL_PARAM;
                POOL_ERR("res=0x%x", rc);
                pool_unlock(&flags);
                return rc;
            }
            if (plan[i].BlkSize > plan[j].BlkSize) {
                ZV_POOL_CONFIG_T tmp = plan[i];
                plan[i] = plan[j];
                plan[j] = tmp;
            }
        }
    }
    /* The largest pool of the plan (the later of equal sizes), a single pool included. */
    for (i = 0; i < ZV_POOL_MAX_COMM_POOLS; i++) {
        if (plan[i].BlkSize && plan[i].BlkSize >= max_size) {
            max_size = plan[i].BlkSize;
            max_cnt = plan[i].BlkCnt;
            have_max = 1;
        }
        if (plan[i].BlkSize && plan[i].BlkCnt) count++;
        /* Written into the stored plan, so ioctl_pool_getconfig shows the default partition by
           name instead of an empty field. */
        if (!plan[i].PartitionName[0]) ZV_OSAL_LIB_strcpy(plan[i].PartitionName, POOL_DEFAULT_PARTITION);
    }
    if (have_max) {
        /* The size as planned, before rounding up to a page. ioctl_pool_get_pool_info can
           therefore report a smaller size here than for the pool made from the same entry. */
        g_blksize_of_max_commpool = max_size;
        g_blkcnt_of_max_commpool = max_cnt;
    }
    ZV_OSAL_LIB_memcpy(s_pool_ctx->CommPool, plan, sizeof(plan));
    s_pool_ctx->CommPoolCnt = count;
    /* Neither ioctl_pool_exit nor the reset after the last close clears this flag, so the common
       pools can be made again from the same plan. */
    s_pool_ctx->ConfigReady = 1;
    pool_unlock(&flags);
    return 0;
}

/* Returns the plan as stored by ioctl_pool_setconfig: sorted by block size and with default
   partition names filled in, so the order can differ from what was passed in. */
int ioctl_pool_getconfig(ZV_POOL_CONFIG_T *plan) {
    unsigned long flags;
    pool_lock(&flags);
    if (s_pool_ctx->ConfigReady != 1) {
        POOL_ERR("Pool has not been configured!ConfigReady=0x%x", s_pool_ctx->ConfigReady);
        pool_unlock(&flags);
        return (int)ZV_ERR_POOL_NOT_CONFIG;
    }
    ZV_OSAL_LIB_memcpy(plan, s_pool_ctx->CommPool, sizeof(s_pool_ctx->CommPool));
    pool_unlock(&flags);
    return 0;
}

/* ======================================================================== common pools */

int ioctl_pool_init(void) {
    unsigned long flags;
    u32 start, id, i, k;
    int rc = 0;

    pool_lock(&flags);
    if (s_pool_ctx->ConfigReady != 1) {
        POOL_ERR("Pool has not been configured!ConfigReady=0x%x", s_pool_ctx->ConfigReady);
        pool_unlock(&flags);
        return (int)ZV_ERR_POOL_NOT_CONFIG;
    }
    /* A repeated call is a success that changes nothing, so several users may each ask for the
       common pools. */
    if (s_pool_ctx->InitReady == 1) {
        POOL_INFO("Init already,InitReady=0x%x", s_pool_ctx->InitReady);
        pool_unlock(&flags);
        return 0;
    }
    /* Common pools are placed after the user pools that already exist. `start` stays at the first
       new id and marks where the undo below begins. */
    start = id = s_pool_ctx->PoolTotalCnt;
    for (i = 0; i < ZV_POOL_MAX_COMM_POOLS; i++) {
        /* A copy, as the lock is released several times while this entry is worked on. */
        ZV_POOL_CONFIG_T cfg = s_pool_ctx->CommPool[i];
        u64 meta, blk, total;
        char name[ZV_POOL_NAME_LEN], partition[ZV_POOL_NAME_LEN];
        struct cmm_block *b = NULL;
        void *kv;
        int size_rc;

        /* `id` does not advance for an unused entry, so the pools get consecutive ids even when
           the plan has gaps. */
        if (!cfg.BlkSize || !cfg.BlkCnt) continue;
        size_rc = pool_sizes(__func__, &cfg, &meta, &blk, &total); /* the plan was checked: a guard */
        if (!size_rc) log_alignment(&cfg, meta, blk);
        copy_name(partition, cfg.PartitionName);
        ZV_OSAL_LIB_snprintf(name, sizeof(name), "comm_pool_%d ", id);
        /* A failed size check or a full table leaves `b` NULL, so both end in the same undo as a
           failed allocation. */
        if (!size_rc && id < (u32)max_pools) {
            pool_unlock(&flags);
            b = zv_block_alloc(name, (unsigned long)total, 4096, 0, partition);
            pool_lock(&flags);
        } else if (!size_rc) {
            POOL_ERR("Pool init fail!The number of pools exceeds the limit %d!", max_pools);
        }
        if (!b) {
            POOL_ERR("Pool init(Pool name='%s', size=%lu, align=0x%lx,Partition name='%s') failed!", name,
                     (unsigned long)total, 4096ul, partition);
            rc = size_rc ? size_rc : (int)ZV_ERR_POOL_NO_MEM;
            /* All or nothing: the pools made so far in this call are unmapped, freed and reset.
               PoolTotalCnt was not raised yet, so it needs no correction. */
            for (k = start; k < id; k++) {
                int frc;
                /* Kept for the error message, because the record is cleared at the end of this
                   round. */
                u64 addr = pool_of(k)->BlkPhysAddr;
                pool_unmap_meta_kernel_locked(k, &flags, 0);
                frc = pool_free_memory_locked(k, &flags);
                if (frc) {
                    POOL_ERR("free fail!PoolId:%d, PoolAddr:0x%llx, res:0x%x", k, (unsigned long long)addr, frc);
                    /* A failed free replaces the first error in the result, but the loop goes on
                       and the slot is cleared all the same. */
                    rc = (int)ZV_ERR_POOL_FREE;
                }
                mmb[k] = NULL;
                pool_reset_record_locked(k);
            }
            pool_unlock(&flags);
            return rc;
        }
        mmb[id] = b;
        POOL_INFO("Pool init success!Pool name='%s',Partition name='%s'", name, partition);
        POOL_INFO("pool[%d] phyaddr=0x%llX ,cache type=%s", id, (unsigned long long)b->phys_addr,
                  cfg.CacheMode == POOL_CACHE_MODE_CACHED ? "cacheable" : "non-cacheable");
        b->cache_attr = cfg.CacheMode == POOL_CACHE_MODE_CACHED ? 1 : 0;
        pool_unlock(&flags);
        /* Maps just the meta area at the front of the memory; no kernel mapping of the blocks is
           made here. The lock is released for the call. */
        kv = ZV_OSAL_DEV_ioremap_cache(b->phys_addr, (unsigned long)((u64)cfg.BlkCnt * meta));
        pool_lock(&flags);
        if (kv) {
            POOL_INFO("pool[%d] metadata kernel base virtual address=0x%lx,total length=%lld", id, (unsigned long)kv,
                      (long long)((u64)cfg.BlkCnt * meta));
            if (cfg.CacheMode != POOL_CACHE_MODE_CACHED) ZV_OSAL_LIB_memset(kv, 0, (unsigned long)((u64)cfg.BlkCnt * meta));
        } else {
            /* Not fatal for a common pool: it is made without a kernel mapping, and
               zv_pool_handle2metakvirtaddr answers 0 for its blocks. A user pool is given up in
               the same case. */
            POOL_ERR("pool[%d] remap metadata kernel virtual address failed!total length=%lld", id,
                     (long long)((u64)cfg.BlkCnt * meta));
        }
        pool_fill_locked(id, &cfg, partition, meta, blk, b, kv, POOL_SOURCE_COMMON);
        id++;
    }
    s_pool_ctx->InitReady = 1;
    /* Raised after the last pool is made. Lookups stop at PoolTotalCnt, so none of the new pools
       can be found before the whole set exists. */
    s_pool_ctx->PoolTotalCnt = id;
    pool_unlock(&flags);
    return 0;
}

/* ======================================================================== user pools */

ZV_POOL ioctl_pool_create_pool(const ZV_POOL_CONFIG_T *cfg, struct pool_user_process *owner) {
    unsigned long flags;
    u64 meta, blk, total;
    u32 id, i;
    int appended = 0;
    char partition[ZV_POOL_NAME_LEN], name[ZV_POOL_NAME_LEN];
    struct cmm_block *b;
    ZV_OSAL_CURRENT_T cur;
    void *kv;

    if (cfg->BlkSize == 0 || cfg->BlkCnt == 0 || cfg->BlkCnt > (u32)max_blks_per_pool) {
        POOL_ERR("Create pool fail!Invalid param:BlkSize=%lld,BlkCnt=%d", (long long)cfg->BlkSize, cfg->BlkCnt);
        return ZV_POOL_INVALID;
    }
    /* Done before any lock is taken, as fits_partition may sleep. */
    if (pool_sizes(__func__, cfg, &meta, &blk, &total) || fits_partition(__func__, cfg->PartitionName, total)) {
        POOL_ERR("Create pool fail!Invalid param:BlkSize=%lld,BlkCnt=%d", (long long)cfg->BlkSize, cfg->BlkCnt);
        return ZV_POOL_INVALID;
    }
    ZV_OSAL_get_current(&cur);
    /* Held for the whole creation. The spinlock has to be opened for the allocation and the
       mapping, and this mutex keeps ioctl_destroy_pool and other creators out in the meantime. */
    ZV_OSAL_SYNC_mutex_lock(&g_create_destroy_mutex);
    pool_lock(&flags);
    if (s_pool_ctx->PoolTotalCnt >= (u32)max_pools) {
        POOL_ERR("Create pool fail!The number of pools exceeds the limit %d!", max_pools);
        pool_unlock(&flags);
        ZV_OSAL_SYNC_mutex_unlock(&g_create_destroy_mutex);
        return ZV_POOL_INVALID;
    }
    log_alignment(cfg, meta, blk);
    /* The lowest destroyed slot is reused before the table grows. With slots active, destroyed,
       active, the new pool gets id 1 and PoolTotalCnt stays 3. */
    for (id = 0; id < s_pool_ctx->PoolTotalCnt; id++) {
        if (pool_of(id)->Status == POOL_STATUS_DESTROYED) break;
    }
    if (id == s_pool_ctx->PoolTotalCnt) {
        s_pool_ctx->PoolTotalCnt++;
        /* Remembered for give_back, which must lower the count only if this call raised it. */
        appended = 1;
    }
    /* the slot is taken: nothing hands it out until the pool is made */
    pool_of(id)->Status = POOL_STATUS_DESTROYING;
    copy_name(partition, cfg->PartitionName);
    ZV_OSAL_LIB_memset(name, 0, sizeof(name));
    if (cfg->PoolName[0]) {
        /* Stops one short of the end, so the cleared last byte remains as the terminator. */
        for (i = 0; i < ZV_POOL_NAME_LEN - 1 && cfg->PoolName[i]; i++) name[i] = cfg->PoolName[i];
    } else {
        ZV_OSAL_LIB_snprintf(name, sizeof(name), "%s_%d_pool_%d", cur.comm, cur.pid, id);
    }
    pool_unlock(&flags);

    b = zv_block_alloc(name, (unsigned long)total, 4096, 0, partition);
    if (!b) {
        POOL_ERR("Creat user pool fail!Pool name='%s', size=%lu, align=0x%lx,Partition name='%s'", name,
                 (unsigned long)total, 4096ul, partition);
        goto give_back;
    }
    kv = ZV_OSAL_DEV_ioremap_cache(b->phys_addr, (unsigned long)((u64)cfg->BlkCnt * meta));
    if (!kv) {
        /* The slot does not know the block yet, since mmb[id] is set further down, so it has to be
           freed here directly. */
        zv_block_free(b);
        POOL_ERR("pool[%d] remap metadata kernel virtual address failed!total length=%lld", id,
                 (long long)((u64)cfg->BlkCnt * meta));
        goto give_back;
    }
    pool_lock(&flags);
    mmb[id] = b;
    POOL_INFO("Create user pool success!Pool name='%s',Partition name='%s'", name, partition);
    POOL_INFO("pool[%d] phyaddr=0x%llX,cache type=%s", id, (unsigned long long)b->phys_addr,
              cfg->CacheMode == POOL_CACHE_MODE_CACHED ? "cacheable" : "non-cacheable");
    b->cache_attr = cfg->CacheMode == POOL_CACHE_MODE_CACHED ? 1 : 0;
    POOL_INFO("pool[%d] metadata kernel base virtual address=0x%lx,total length=%lld", id, (unsigned long)kv,
              (long long)((u64)cfg->BlkCnt * meta));
    /* A new user pool starts with zeroed meta data, whatever an earlier user left in that memory. */
    ZV_OSAL_LIB_memset(kv, 0, (unsigned long)((u64)cfg->BlkCnt * meta));
    pool_fill_locked(id, cfg, partition, meta, blk, b, kv, POOL_SOURCE_USER);
    /* Has to follow pool_fill_locked, which decides whether merge mode applies. */
    if (pool_of(id)->IsMergeMode == 1) s_pool_ctx->MergePoolCnt++;
    /* Without an owner, as for zv_pool_create_pool, the pool belongs to no process. */
    pool_of(id)->OwnerPid = owner ? (s32)owner->pid : -1;
    pool_unlock(&flags);
    ZV_OSAL_SYNC_mutex_unlock(&g_create_destroy_mutex);
    return id;

give_back:
    pool_lock(&flags);
    /* The count is lowered only if the slot is still the topmost one, because the lock was open in
       between. Otherwise the slot is left as destroyed, ready for the next creation. */
    if (appended && id == s_pool_ctx->PoolTotalCnt - 1) {
        s_pool_ctx->PoolTotalCnt--;
        pool_of(id)->Status = POOL_STATUS_UNUSED;
    } else {
        pool_of(id)->Status = POOL_STATUS_DESTROYED;
    }
    pool_unlock(&flags);
    ZV_OSAL_SYNC_mutex_unlock(&g_create_destroy_mutex);
    return ZV_POOL_INVALID;
}

ZV_POOL zv_pool_create_pool(const ZV_POOL_CONFIG_T *config) {
    ZV_POOL id;
    if (!config) {
        POOL_ERR("Create pool fail!param is NULL");
        return ZV_POOL_INVALID;
    }
    /* In-kernel callers take this semaphore around the shared function, as the destroy calls for
       other kernel code do. ioctl_pool_create_pool does not take it itself. */
    ZV_OSAL_SYNC_down(&g_pool_api_sema);
    id = ioctl_pool_create_pool(config, NULL);
    ZV_OSAL_SYNC_up(&g_pool_api_sema);
    return id;
}
EXPORT_SYMBOL(zv_pool_create_pool);

/* ======================================================================== blocks */

/* Takes a block of the pool; locked. */
static ZV_BLK pool_take_locked(u32 id, u64 size, u32 mod_id, u64 *seq_out) {
    /* Numbers each take, under the lock. A handle is built from pool and index and so repeats when
       the slot is used again; the number tells the two uses apart. */
    static u64 s_take_seq;
    struct pool_obj *p = pool_of(id);
    u64 addr;
    u32 i;
    ZV_BLK h;
    /* The caller must have made sure that FreeCnt is above zero. The address is popped from the
       end of the stack: with four free blocks FreeCnt becomes 3 and FreeList[3] is taken. */
    p->FreeCnt--;
    addr = p->FreeList[p->FreeCnt];
    p->FreeList[p->FreeCnt] = 0;
    if (p->FreeCnt < p->MinFreeCnt) p->MinFreeCnt = p->FreeCnt;
    /* Finds the first unused busy entry; one exists because a block was still free. The index in
       the handle is this entry, not the position of the block in memory: the first take from a
       fresh pool of four puts the address of block 3 at index 0. */
    for (i = 0; i < p->BlkCnt && p->BusyList[i]; i++) {
    }
    p->BusyList[i] = addr;
    p->ReqSize[i] = size;
    p->RefCntList[i] = 0;
    p->Taker[i].seq = ++s_take_seq;
    p->Taker[i].mod_id = mod_id;
    p->Taker[i].uncounted = 0;
    if (seq_out) *seq_out = p->Taker[i].seq;
    h = make_handle(id, i);
    /* Clears the holders left by the previous use of this entry before the new reference is
       counted. */
    ZV_OSAL_LIB_memset(p->Taker[i].holder, 0, sizeof(p->Taker[i].holder));
    if (ioctl_pool_incref_without_lock(h, mod_id) == (int)ZV_ERR_POOL_NOT_SUPPORT) {
        p->Taker[i].uncounted = 1; /* a module without a counter holds it uncounted */
        pool_holder_add_locked(p, i, (s32)ZV_OSAL_get_current_tgid());
    }
    return h;
}

/* Blocks are only ever taken from a pool that is active and not going. */
static int pool_can_give(const struct pool_obj *p, u64 size) {
    /* BlkSize is already rounded up to a page, so a request slightly above the configured size can
       still fit. */
    return p->Status == POOL_STATUS_ACTIVE && !p->IsDelayFree && p->BlkSize >= size && p->FreeCnt > 0;
}

ZV_BLK ioctl_pool_getblock(ZV_POOL pool, u64 size, const char *partition_in, u32 mod_id, u64 *seq_out) {
    unsigned long flags;
    char partition[ZV_POOL_NAME_LEN];
    struct pool_obj *p;
    ZV_BLK h;
    u32 id;

    /* Refused before the lock is taken. 0 is the failure result of this function, so it is not a
       valid handle. */
    if (mod_id < POOL_MOD_MIN || mod_id > POOL_MOD_MAX) {
        POOL_ERR("Invalid ModId:%d", mod_id);
        return 0;
    }
    pool_lock(&flags);
    /* Without a pool id the block is searched by partition and size; with one, that pool alone is
       tried. */
    if (pool == ZV_POOL_INVALID) {
        int supplementary = 0;
        copy_name(partition, partition_in);
        for (id = 0; id < s_pool_ctx->PoolTotalCnt; id++) {
            p = pool_of(id);
            if (p->PoolSource != POOL_SOURCE_USER && pool_can_give(p, size) &&
                ZV_OSAL_LIB_strcmp(p->Partition, partition) == 0)
                break;
        }
        /* `id` equal to PoolTotalCnt means that nothing was found. User pools in merge mode serve
           as a reserve once no common pool of the partition can give a block. */
        if (id == s_pool_ctx->PoolTotalCnt && s_pool_ctx->MergePoolCnt > 0) {
            for (id = 0; id < s_pool_ctx->PoolTotalCnt; id++) {
                p = pool_of(id);
                if (p->BlkSize >= size && p->FreeCnt != 0 && p->IsMergeMode && p->Status == POOL_STATUS_ACTIVE &&
                    ZV_OSAL_LIB_strcmp(p->Partition, partition) == 0)
                    break;
            }
            if (id < s_pool_ctx->PoolTotalCnt && pool_of(id)->IsDelayFree) {
                POOL_ERR("Get block fail!Pool[%d] is marked as delay free status,prohibit getting new block", id);
                /* Turns the hit back into the value for nothing found, so the common error path
                   below handles it. */
                id = s_pool_ctx->PoolTotalCnt;
            }
            supplementary = 1;
        }
        if (id == s_pool_ctx->PoolTotalCnt) {
            POOL_ERR("[ModId:%d]Get block fail!Can't find a block with size %lld in '%s' partation", mod_id,
                     (long long)size, partition);
            pool_unlock(&flags);
            return 0;
        }
        h = pool_take_locked(id, size, mod_id, seq_out);
        if (supplementary)
            POOL_INFO("Get block[0x%x] from supplementary Pool[%d] in '%s' partition,requset blksize:%lld.", h, id,
                      partition, (long long)size);
        else
            POOL_INFO("Get block[0x%x] from common Pool[%d] in '%s' partition,requset blksize:%lld.", h, id, partition,
                      (long long)size);
        pool_unlock(&flags);
        return h;
    }
    if (pool >= s_pool_ctx->PoolTotalCnt) {
        pool_unlock(&flags);
        return 0;
    }
    p = pool_of(pool);
    /* The same conditions as in pool_can_give, tested one at a time so that the log names the
       reason. */
    if (p->Status != POOL_STATUS_ACTIVE) {
        POOL_ERR("[ModId:%d]Get block fail!Pool[%d] is not active,status %d", mod_id, pool, p->Status);
    } else if (p->IsDelayFree) {
        POOL_ERR("[ModId:%d]Get block fail!Pool[%d] is marked as delay free status,prohibit getting new block", mod_id,
                 pool);
    } else if (p->BlkSize < size) {
        POOL_ERR("[ModId:%d]Get block fail!The block size of pool[%d] is not large enough,request blksize:%lld", mod_id,
                 pool, (long long)size);
    } else if (p->FreeCnt <= 0) {
        POOL_ERR("[ModId:%d]Get block fail!Pool[%d] has no free block with size=0x%llx", mod_id, pool,
                 (unsigned long long)p->BlkSize);
    } else {
        h = pool_take_locked(pool, size, mod_id, seq_out);
        POOL_INFO("[ModId:%d]Get block[0x%x] from Pool[%d] in '%s' partition,request blksize:%lld.", mod_id, h, pool,
                  p->Partition, (long long)size);
        pool_unlock(&flags);
        return h;
    }
    pool_unlock(&flags);
    return 0;
}

ZV_BLK zv_pool_getblock(ZV_POOL pool, u64 size, const char *partition, u32 mod_id) {
    /* Kernel callers get no take number, just the handle. */
    return ioctl_pool_getblock(pool, size, partition, mod_id, NULL);
}
EXPORT_SYMBOL(zv_pool_getblock);

/* ======================================================================== conversions */

u64 zv_pool_handle2physaddr(ZV_BLK h) {
    unsigned long flags;
    u64 addr = 0;
    pool_lock(&flags);
    /* The handle is checked before its pool and index are used, since both come straight from the
       caller and would otherwise index the arrays unchecked. */
    if (h == 0 || !handle_ok_locked(h)) {
        POOL_ERR("Get block phyaddr fail!BlockId :0x%x invalid!", h);
    } else if (pool_of(handle_pool(h))->Status != POOL_STATUS_ACTIVE) {
        POOL_ERR("Get block phyaddr fail!BlockId :0x%x invalid!status %d", h, pool_of(handle_pool(h))->Status);
    } else if (!pool_of(handle_pool(h))->BusyList[handle_index(h)]) {
        /* An entry of 0 in BusyList means the index is free, so a handle kept after the release of
           its block is refused until the index is taken again. */
        POOL_ERR("Get block phyaddr fail!BlockId :0x%x invalid,has been released", h);
    } else {
        addr = pool_of(handle_pool(h))->BusyList[handle_index(h)];
    }
    pool_unlock(&flags);
    return addr;
}
EXPORT_SYMBOL(zv_pool_handle2physaddr);

/* The address of a taken block's meta slot: physical, or (`kernel`) through the kernel mapping
 * (0 without one); logs in the name of `func`. */
static u64 meta_slot_addr(const char *func, ZV_BLK h, int kernel) {
    const char *what = kernel ? "meta kernel virtual addr" : "meta phyaddr";
    unsigned long flags;
    u64 addr = 0;
    pool_lock(&flags);
    if (h == 0 || !handle_ok_locked(h) || !pool_of(handle_pool(h))->BusyList[handle_index(h)]) {
        POOL_ERR_IN(func, "Get %s fail!BlockId :0x%x invalid!", what, h);
    } else if (pool_of(handle_pool(h))->Status != POOL_STATUS_ACTIVE) {
        if (kernel)
            POOL_ERR_IN(func, "Get %s fail!BlockId :0x%x invalid!Pool[%d] is not active!status %d", what, h,
                        handle_pool(h), pool_of(handle_pool(h))->Status);
        else
            POOL_ERR_IN(func, "Get %s fail!BlockId :0x%x invalid!status %d", what, h, pool_of(handle_pool(h))->Status);
    } else {
        struct pool_obj *p = pool_of(handle_pool(h));
        u64 base = kernel ? p->MetaKVirtAddr : p->PhysAddr;
        /* A pool without a kernel mapping yields 0 and no log line. Adding the slot offset to a
           base of 0 would produce a number that looks like an address. */
        if (base || !kernel) addr = base + meta_slot_offset(p, handle_index(h));
    }
    pool_unlock(&flags);
    return addr;
}

u64 zv_pool_handle2metaphysaddr(ZV_BLK h) { return meta_slot_addr(__func__, h, 0); }
EXPORT_SYMBOL(zv_pool_handle2metaphysaddr);

u64 zv_pool_handle2metakvirtaddr(ZV_BLK h) {
    /* A zero handle is answered quietly here, while the physical variant logs it as invalid. */
    if (h == 0) return 0;
    return meta_slot_addr(__func__, h, 1);
}
EXPORT_SYMBOL(zv_pool_handle2metakvirtaddr);

ZV_POOL zv_pool_handle2poolid(ZV_BLK h) {
    unsigned long flags;
    ZV_POOL id = ZV_POOL_INVALID;
    u32 pool = handle_pool(h);
    pool_lock(&flags);
    /* The order matters: the pool number is compared with PoolTotalCnt before its record is read,
       and the index with its limit before BusyList is read below. The top byte must be non-zero
       and equal the tag; 0x00020003 fails already because its top byte is 0. */
    if (pool >= s_pool_ctx->PoolTotalCnt || h < 0x1000000u || (h >> 24) != pool_of(pool)->HandleTag ||
        handle_index(h) >= (u32)max_blks_per_pool) {
        POOL_ERR("Get poolid fail!BlockId :0x%x invalid!", h);
    } else if (pool_of(pool)->Status != POOL_STATUS_ACTIVE) {
        POOL_ERR("Get poolid fail!BlockId :0x%x invalid!status %d", h, pool_of(pool)->Status);
    } else if (!pool_of(pool)->BusyList[handle_index(h)]) {
        POOL_ERR("Get poolid fail!BlockId :0x%x invalid!", h);
    } else {
        id = pool;
    }
    pool_unlock(&flags);
    return id;
}
EXPORT_SYMBOL(zv_pool_handle2poolid);

u64 zv_pool_handle2blksize(ZV_BLK h) {
    unsigned long flags;
    u64 size = 0;
    pool_lock(&flags);
    if (!handle_ok_locked(h)) {
        POOL_ERR("Invalid param!BlockId:0x%x", h);
    } else if (pool_of(handle_pool(h))->Status != POOL_STATUS_ACTIVE) {
        POOL_ERR("Invalid param!BlockId:0x%x,pool[%d] is not active!status %d", h, handle_pool(h),
                 pool_of(handle_pool(h))->Status);
    } else if (!pool_of(handle_pool(h))->BusyList[handle_index(h)]) {
        POOL_ERR("Invalid param!BlockId:0x%x has been released", h);
    } else {
        /* The full block size of the pool, which can be larger than the size requested when the
           block was taken. */
        size = pool_of(handle_pool(h))->BlkSize;
    }
    pool_unlock(&flags);
    return size;
}
EXPORT_SYMBOL(zv_pool_handle2blksize);

ZV_BLK zv_pool_physaddr2handle(u64 phys) {
    unsigned long flags;
    u32 id, i;
    pool_lock(&flags);
    /* Searches the taken blocks of all pools one by one, so the cost grows with the number of
       blocks. Address 0 skips the search and ends in the error, because 0 marks a free entry. */
    for (id = 0; phys && id < s_pool_ctx->PoolTotalCnt; id++) {
        struct pool_obj *p = pool_of(id);
        for (i = 0; i < p->BlkCnt; i++) {
            /* An address inside a block does not match, nor does the start of a block that is
               currently free. */
            if (p->BusyList[i] && p->BusyList[i] == phys) { /* only a block's start */
                pool_unlock(&flags);
                return make_handle(id, i);
            }
        }
    }
    POOL_ERR("phyaddr to handle fail!PhysAddr :0x%llx", (unsigned long long)phys);
    pool_unlock(&flags);
    return 0;
}
EXPORT_SYMBOL(zv_pool_physaddr2handle);

int ioctl_pool_get_pool_info(ZV_POOL pool, u64 *blk_size, u32 *blk_cnt) {
    unsigned long flags;
    int rc = 0;
    pool_lock(&flags);
    /* ZV_POOL_INVALID asks for the largest pool of the plan. On errors the two outputs are left
       unwritten, so the caller must look at the result first. */
    if (pool == ZV_POOL_INVALID) {
        if (s_pool_ctx->InitReady == 1) {
            *blk_size = g_blksize_of_max_commpool;
            *blk_cnt = (u32)g_blkcnt_of_max_commpool;
        } else {
            POOL_ERR("poolid2blksize fail!Common pool is not initialized!");
            rc = (int)ZV_ERR_POOL_UNEXIST;
        }
    } else if (pool >= s_pool_ctx->PoolTotalCnt) {
        POOL_ERR("poolid2blksize fail!Pool[%d] invalid!", pool);
        rc = (int)ZV_ERR_POOL_UNEXIST;
    } else if (pool_of(pool)->Status != POOL_STATUS_ACTIVE) {
        POOL_ERR("poolid2blksize fail!Pool[%d] is not active!status %d", pool, pool_of(pool)->Status);
        rc = (int)ZV_ERR_POOL_UNEXIST;
    } else {
        *blk_size = pool_of(pool)->BlkSize;
        *blk_cnt = pool_of(pool)->BlkCnt;
    }
    pool_unlock(&flags);
    return rc;
}

/* ======================================================================== destroy */

int ioctl_destroy_pool(ZV_POOL id, u32 is_delay) {
    unsigned long flags;
    struct pool_obj *p;
    int rc;

    /* Taken before the spinlock, in the same order as in ioctl_pool_create_pool, and held over the
       phases in which the spinlock is open. */
    ZV_OSAL_SYNC_mutex_lock(&g_create_destroy_mutex);
    pool_lock(&flags);
    if (id >= s_pool_ctx->PoolTotalCnt) {
        POOL_ERR("Destroy pool fail!Pool[%d] unexist!PoolTotalCnt=%d", id, s_pool_ctx->PoolTotalCnt);
        rc = (int)ZV_ERR_POOL_UNEXIST;
        goto out;
    }
    p = pool_of(id);
    /* Common pools cannot be destroyed one at a time; ioctl_pool_exit takes them down together. */
    if (p->PoolSource != POOL_SOURCE_USER) {
        POOL_ERR("Destroy pool fail!Pool[%d] is not a user pool!", id);
        rc = (int)ZV_ERR_POOL_NOT_PERM;
        goto out;
    }
    /* A second request is a success, as the pool is already waiting for its last reference. */
    if (p->IsDelayFree) {
        POOL_INFO("Destroy pool do nothing!Pool[%d] is delay free!", id);
        rc = 0;
        goto out;
    }
    if (p->TotalRefCnt > 0 && is_delay != 1) {
        POOL_ERR("Destroy pool failed! Pool[%d] is busy, one or more blocks have non-zero reference count!", id);
        rc = (int)ZV_ERR_POOL_BUSY;
        goto out;
    }
    if (p->TotalRefCnt > 0) {
        /* From here on pool_can_give refuses the pool, while blocks already taken remain valid.
           The caller's mappings go now; the memory stays. */
        p->IsDelayFree = 1;
        POOL_INFO("Destroy pool will be delay! Pool[%d] is busy, one or more blocks have non-zero reference count!",
                  id);
        rc = pool_unmap_caller_locked(id, 0, 0, &flags);
        if (rc) POOL_ERR("Destroy pool fail!Poolid:%d,res=0x%x", id, rc);
        goto out;
    }
    if (p->Status != POOL_STATUS_ACTIVE) {
        POOL_ERR("Destroy pool fail!Pool[%d] unexist!status %d", id, p->Status);
        rc = (int)ZV_ERR_POOL_UNEXIST;
        goto out;
    }
    /* Set before the steps below open the lock, so that no block is taken from a pool that is
       being dismantled. */
    p->Status = POOL_STATUS_DESTROYING;
    rc = pool_unmap_caller_locked(id, 1, 0, &flags);
    if (rc) {
        POOL_ERR("Destroy pool fail!Poolid:%d,res=0x%x", id, rc);
        goto out;
    }
    /* The order is user mappings, kernel mapping, memory: the memory must not return to the
       partition while this pool's kernel mapping still points at it. */
    pool_unmap_meta_kernel_locked(id, &flags, 0);
    rc = pool_free_memory_locked(id, &flags);
    if (rc) {
        POOL_ERR("Destroy pool fail!Poolid:%d, PoolAddr:0x%llx, res:0x%x", id, (unsigned long long)p->BlkPhysAddr, rc);
        rc = (int)ZV_ERR_POOL_FREE;
        goto out;
    }
    /* Reached only when the memory was given back, so a slot is not offered for reuse while it
       still owns a block. */
    pool_finish_destroy_locked(id, DESTROY_NOW);
    rc = 0;
out:
    pool_unlock(&flags);
    ZV_OSAL_SYNC_mutex_unlock(&g_create_destroy_mutex);
    return rc;
}

int zv_pool_destroy_pool(ZV_POOL pool) {
    int rc;
    ZV_OSAL_SYNC_down(&g_pool_api_sema);
    /* Without delay, a pool with references is refused with ZV_ERR_POOL_BUSY and stays as it is. */
    rc = ioctl_destroy_pool(pool, 0);
    ZV_OSAL_SYNC_up(&g_pool_api_sema);
    return rc;
}
EXPORT_SYMBOL(zv_pool_destroy_pool);

int zv_pool_delay_destroy_pool(ZV_POOL pool) {
    int rc;
    ZV_OSAL_SYNC_down(&g_pool_api_sema);
    /* With delay, a pool without references goes at once; otherwise it is marked and kept until
       its references are gone. */
    rc = ioctl_destroy_pool(pool, 1);
    ZV_OSAL_SYNC_up(&g_pool_api_sema);
    return rc;
}
EXPORT_SYMBOL(zv_pool_delay_destroy_pool);

int _delay_destroy_pool(ZV_POOL id, unsigned long *flags) {
    struct pool_obj *p = pool_of(id);
    int rc;
    /* The second half of a delayed destroy. The lock is held on entry and on return but opened in
       between, so this status has to be set first; the create and destroy mutex is not taken here. */
    p->Status = POOL_STATUS_DESTROYING;
    rc = pool_unmap_caller_locked(id, 2, 1, flags);
    if (rc) {
        POOL_ERR("Delay destroy pool fail!Poolid:%d,res=0x%x", id, rc);
        return rc;
    }
    pool_unmap_meta_kernel_locked(id, flags, 0);
    rc = pool_free_memory_locked(id, flags);
    if (rc) {
        POOL_ERR("Delay destroy pool fail!Poolid:%d, PoolAddr:0x%llx, res:0x%x", id, (unsigned long long)p->BlkPhysAddr,
                 rc);
        return (int)ZV_ERR_POOL_FREE;
    }
    pool_finish_destroy_locked(id, DESTROY_DELAYED);
    return 0;
}

void pool_force_destroy_or_defer_locked(ZV_POOL id, unsigned long *flags, int last_close) {
    struct pool_obj *p = pool_of(id);
    /* A pool already being destroyed, or not in use, is left to whoever is working on it. */
    if (p->Status != POOL_STATUS_ACTIVE) return;
    if (pool_held_locked(p)) {
        /* others still hold its blocks: it goes with the last of them */
        if (!p->IsDelayFree)
            POOL_INFO("Pool[%d] is still referenced (%lld), it goes with its last reference", id,
                      (long long)p->TotalRefCnt);
        /* Nothing is torn down in this case. The pool gives out no new blocks and loses its owner,
           while the holders keep what they have. */
        p->IsDelayFree = 1;
        p->OwnerPid = -1;
        return;
    }
    p->Status = POOL_STATUS_DESTROYING;
    /* User mappings are not touched on this path. `last_close` merely selects the log texts, here
       by passing its inverse. */
    pool_unmap_meta_kernel_locked(id, flags, !last_close);
    if (mmb[id]) {
        if (last_close) POOL_WARN("force to cleanup pool=%d", id);
        pool_free_memory_locked(id, flags); /* close always succeeds */
    }
    pool_finish_destroy_locked(id, DESTROY_FORCED);
}

void pool_reset_after_last_close_locked(void) {
    u32 id, top = 0;
    for (id = 0; id < s_pool_ctx->PoolTotalCnt; id++) {
        u32 st = pool_of(id)->Status;
        /* `top` ends one past the highest pool that survives the last close, including one whose
           destruction is still under way. */
        if (st == POOL_STATUS_ACTIVE || st == POOL_STATUS_DESTROYING) top = id + 1;
    }
    /* Counted afresh from the survivors in the loop below, instead of being corrected for each
       pool that went. */
    s_pool_ctx->MergePoolCnt = 0;
    for (id = 0; id < (u32)max_pools; id++) {
        struct pool_obj *p = pool_of(id);
        if (p->Status == POOL_STATUS_ACTIVE || p->Status == POOL_STATUS_DESTROYING) {
            if (p->Status == POOL_STATUS_ACTIVE && p->IsMergeMode) s_pool_ctx->MergePoolCnt++;
            continue;
        }
        pool_reset_record_locked(id);
        /* Keeps gaps below the survivors usable. With slots active, destroyed, active, destroyed,
           `top` is 3: slot 1 is marked for reuse, and slot 3 is just cleared and lies beyond the
           new PoolTotalCnt. */
        if (id < top) p->Status = POOL_STATUS_DESTROYED; /* reusable by the next create */
    }
    s_pool_ctx->PoolTotalCnt = top;
    /* Allows a new plan and a new ioctl_pool_init, even if user pools are still alive. */
    s_pool_ctx->InitReady = 0;
    g_blksize_of_max_commpool = 0;
    g_blkcnt_of_max_commpool = 0;
}

/* ======================================================================== exit */

static int pool_considered(const struct pool_obj *p) {
    /* Common pools count only while InitReady is set; slots in any other status are ignored by the
       exit. */
    return p->Status == POOL_STATUS_ACTIVE &&
           (p->PoolSource == POOL_SOURCE_USER || (p->PoolSource == POOL_SOURCE_COMMON && s_pool_ctx->InitReady == 1));
}

int ioctl_pool_exit(struct pool_user_process *caller) {
    unsigned long flags;
    u32 id;
    int busy = 0, rc;

    pool_lock(&flags);
    /* All pools are checked before the first is touched, so a busy pool stops the exit with
       nothing changed. The loop does not stop at the first one, so the log names them all. */
    for (id = 0; id < s_pool_ctx->PoolTotalCnt; id++) {
        if (pool_considered(pool_of(id)) && pool_of(id)->TotalRefCnt > 0) {
            POOL_ERR("pool exit fail!Pool[%d] is busy, please make sure that no block is occupied before exit!", id);
            busy = 1;
        }
    }
    if (busy) {
        POOL_ERR("pool exit fail!Pool is busy, please make sure that no block is occupied before exit!");
        pool_unlock(&flags);
        return (int)ZV_ERR_POOL_BUSY;
    }
    for (id = 0; id < s_pool_ctx->PoolTotalCnt; id++) {
        struct pool_obj *p = pool_of(id);
        if (!pool_considered(p)) continue;
        /* Without a calling process there are no user mappings to remove, and the teardown starts
           with the kernel mapping. */
        if (caller) {
            /* The block area needs a flush only for a cached pool; the meta area below is flushed
               in any case, as in pool_unmap_caller_locked. */
            rc = pool_unmap_area_locked(caller, id, 0, p->CacheMode == POOL_CACHE_MODE_CACHED, &flags);
            if (rc) {
                POOL_ERR("munmap block fail!res=0x%x", rc);
                pool_unlock(&flags);
                return rc;
            }
            rc = pool_unmap_area_locked(caller, id, 1, 1, &flags);
            if (rc) {
                POOL_ERR("munmap metadata fail!res=0x%x", rc);
                pool_unlock(&flags);
                return rc;
            }
        }
        pool_unmap_meta_kernel_locked(id, &flags, 0);
        rc = pool_free_memory_locked(id, &flags);
        if (rc) {
            POOL_ERR("PoolId:%d, PoolAddr:0x%llx, res:0x%x", id, (unsigned long long)p->BlkPhysAddr, rc);
            pool_unlock(&flags);
            return (int)ZV_ERR_POOL_FREE;
        }
        /* If the exit stops at a later pool, a repeated call finds no mapping and no block here
           and passes over this one. */
        mmb[id] = NULL;
    }
    /* Runs over the whole table, not just up to PoolTotalCnt, so that statuses left in slots above
       it disappear too. */
    for (id = 0; id < (u32)max_pools; id++) pool_reset_record_locked(id);
    /* The plan and ConfigReady are kept, so ioctl_pool_init can follow without another
       ioctl_pool_setconfig. */
    s_pool_ctx->InitReady = 0;
    s_pool_ctx->MergePoolCnt = 0;
    s_pool_ctx->PoolTotalCnt = 0;
    g_blksize_of_max_commpool = 0;
    g_blkcnt_of_max_commpool = 0;
    pool_unlock(&flags);
    return 0;
}
