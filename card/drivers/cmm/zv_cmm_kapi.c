/* zv_cmm: the kernel memory API, the OS layer's contiguous-memory calls and the memory
 * configuration. */
#include "zv_cmm_internal.h"

/* Gives kernel callers contiguous card memory and keeps the table that tells which partition a
   module's memory comes from. An allocation splits its "partition:block" token, gets a block from
   zv_block_alloc, records the cache kind and, in the mapped variants, adds a kernel mapping;
   freeing finds the block again by its physical start address. The ZV_OSAL_* calls are thin
   wrappers that run the zv_cmm_* functions one at a time under zv_cmm_osal_api_mutex, while direct
   callers of zv_cmm_* do not take that mutex. The table stores list positions rather than names,
   so an entry is turned back into a name by walking partition_list under mmz_lock. */
#define CMM_TOKEN_LEN 64
#define CMM_ALLOC_ALIGN 4096u

/* The partition of every (module, group, channel, type): an index in partition-list order, or -1.
 * Written with single-byte stores and read without a lock. */
static s8 mod_mem_config[CMM_CFG_MOD_NUM][CMM_CFG_GRP_NUM][CMM_CFG_CHN_NUM][CMM_CFG_TYPE_NUM];

/* Serialises the ZV_OSAL_* calls; taken before mmz_lock. */
static ZV_OSAL_DEFINE_MUTEX(zv_cmm_osal_api_mutex);

/* ======================================================================== memory configuration */

void zv_cmm_mem_config_reset(void) { ZV_OSAL_LIB_memset(mod_mem_config, 0xFF, sizeof(mod_mem_config)); }

/* A relaxed load is enough because an entry is one byte that stands alone: a reader sees the old
   or the new index, and no other data has to be ordered with it. */
s8 zv_cmm_mem_config_get(u32 mod, u32 grp, u32 chn, u32 type) {
    return __atomic_load_n(&mod_mem_config[mod][grp][chn][type], __ATOMIC_RELAXED);
}

/* Stores a position in partition_list, so the entry's meaning depends on the order of that list
   staying the same. A negative value reads back as "no entry". */
void zv_cmm_mem_config_set(u32 mod, u32 grp, u32 chn, u32 type, s8 index) {
    __atomic_store_n(&mod_mem_config[mod][grp][chn][type], index, __ATOMIC_RELAXED);
}

void zv_cmm_partition_name_at(int index, char *name_out) {
    struct cmm_partition *p;
    int i = 0;
    /* Clearing the whole buffer first guarantees a terminator after the strncpy of CMM_NAME_LEN -
       1 characters and leaves no old bytes behind the name. */
    ZV_OSAL_LIB_memset(name_out, 0, CMM_NAME_LEN);
    ZV_OSAL_SYNC_down(&mmz_lock);
    list_for_each_entry(p, &partition_list, list) {
        /* The counter is compared before it is stepped: for index 1 the first partition compares 0
           and the second compares 1 and matches. A negative index matches nothing and ends at the
           default name. */
        if (i++ == index) {
            /* The name is copied while mmz_lock is held, because the partition record may be used
               only as long as the list is guarded. */
            ZV_OSAL_LIB_strncpy(name_out, p->name, CMM_NAME_LEN - 1);
            ZV_OSAL_SYNC_up(&mmz_lock);
            return;
        }
    }
    ZV_OSAL_SYNC_up(&mmz_lock);
    /* Reached when the list ran out, for example index 2 with two partitions. The caller gets a
       usable name and no sign that the index was stale. */
    ZV_OSAL_LIB_strcpy(name_out, CMM_DEFAULT_PARTITION);
}

/* The position is computed in one hold of mmz_lock, but the lock is released before it is
   returned, so the result describes the list as it was during the walk. */
int zv_cmm_partition_index_of(const char *name) {
    struct cmm_partition *p;
    int i = 0, found = -1;
    ZV_OSAL_SYNC_down(&mmz_lock);
    list_for_each_entry(p, &partition_list, list) {
        if (ZV_OSAL_LIB_strncmp(p->name, name, CMM_NAME_LEN) == 0) {
            found = i;
            break;
        }
        /* Skipped by the break above, so on a match `found` holds the number of partitions that
           come before this one. */
        i++;
    }
    ZV_OSAL_SYNC_up(&mmz_lock);
    return found;
}

/* Common lookup of both exported getters. `type` is not checked here: zv_sys_get_mem_config passes
   0 and zv_sys_get_mem_param has bounded it. The output buffer must hold CMM_NAME_LEN bytes and is
   left untouched when a check fails. */
static int get_mem_config(const ZV_MOD_INFO_T *mod, char *partition_name, u8 type) {
    s8 index;
    /* Module 0 is refused, so 1 to 42 pass. The cast to u32 turns a negative id into a huge
       number, which the upper bound then rejects. */
    if ((u32)mod->enModId < 1 || (u32)mod->enModId >= CMM_CFG_MOD_NUM) {
        CMM_ERR("invalid param.mod.enModId=%d.\n", (int)mod->enModId);
        return -1;
    }
    /* One unsigned comparison covers both ends: channel -1 becomes 4294967295 and fails, while 0
       to 127 pass. The group check below works the same way. */
    if ((u32)mod->s32ChnId >= CMM_CFG_CHN_NUM) {
        CMM_ERR("invalid param.mod.s32ChnId=%d.\n", mod->s32ChnId);
        return -1;
    }
    if ((u32)mod->s32GrpId >= CMM_CFG_GRP_NUM) {
        CMM_ERR("invalid param.mod.s32GrpId=%d.\n", mod->s32GrpId);
        return -1;
    }
    index = zv_cmm_mem_config_get((u32)mod->enModId, (u32)mod->s32GrpId, (u32)mod->s32ChnId, type);
    /* The reset fills the table with 0xFF bytes, which read as -1 in an s8, so a tuple that was
       not configured takes this branch. */
    if (index < 0) {
        ZV_OSAL_LIB_memset(partition_name, 0, CMM_NAME_LEN);
        ZV_OSAL_LIB_strcpy(partition_name, CMM_DEFAULT_PARTITION);
        CMM_INFO("use default partition['%s'].\n", partition_name);
    } else {
        zv_cmm_partition_name_at(index, partition_name);
    }
    return 0;
}

int zv_sys_get_mem_config(const ZV_MOD_INFO_T *mod, char *partition_name) {
    if (!mod || !partition_name) {
        CMM_ERR("Params is invalid.\n");
        return -1;
    }
    return get_mem_config(mod, partition_name, 0);
}
EXPORT_SYMBOL(zv_sys_get_mem_config);

int zv_sys_get_mem_param(const ZV_MOD_INFO_T *mod, char *partition_name, u8 type) {
    if (!mod || !partition_name) {
        CMM_ERR("Params is null.\n");
        return -1;
    }
    /* `type` is unsigned, so the upper bound alone keeps the table index within 0 to 2. */
    if (type >= CMM_CFG_TYPE_NUM) {
        CMM_ERR("Params 'type' is invalid,type=%d exceed the max value(%d)\n", type, CMM_CFG_TYPE_NUM - 1);
        return -1;
    }
    return get_mem_config(mod, partition_name, type);
}
EXPORT_SYMBOL(zv_sys_get_mem_param);

/* ======================================================================== allocation */

/* "partition:block" (first 31 characters), or a block of "anonymous"; "null" when absent. */
static void split_token(const char *token, char *partition, char *block) {
    /* A private copy is needed because the token is const and the colon is overwritten with a
       terminator. */
    char text[CMM_NAME_LEN];
    char *colon;
    ZV_OSAL_LIB_memset(text, 0, sizeof(text));
    /* The cut to 31 characters comes before the search for the colon. With a longer partition part
       the colon is lost, and the whole shortened text becomes a block name in "anonymous". */
    ZV_OSAL_LIB_strncpy(text, token ? token : "null", sizeof(text) - 1);
    ZV_OSAL_LIB_memset(partition, 0, CMM_NAME_LEN);
    ZV_OSAL_LIB_memset(block, 0, CMM_NAME_LEN);
    /* The first colon splits the text: "a:b:c" gives partition "a" and block "b:c". With ":b" the
       partition name stays empty and is passed on as such. */
    colon = ZV_OSAL_LIB_strstr(text, ":");
    if (colon) {
        *colon = '\0';
        ZV_OSAL_LIB_strncpy(partition, text, CMM_NAME_LEN - 1);
        ZV_OSAL_LIB_strncpy(block, colon + 1, CMM_NAME_LEN - 1);
    } else {
        ZV_OSAL_LIB_strcpy(partition, CMM_DEFAULT_PARTITION);
        ZV_OSAL_LIB_strncpy(block, text, CMM_NAME_LEN - 1);
    }
}

/* Shared by the mapped and unmapped allocations. `cached` is just recorded in the block here;
   making a mapping of that kind is left to alloc_mapped. Returns NULL with nothing to undo when
   the allocator fails. */
static struct cmm_block *_cmm_alloc(u32 size, u32 align, const char *token, int cached) {
    char partition[CMM_NAME_LEN], block[CMM_NAME_LEN];
    struct cmm_block *b;
    split_token(token, partition, block);
    b = zv_block_alloc(block, size, align, 0, partition);
    if (!b) {
        CMM_ERR("zv_block_alloc(%s, %lu, 0x%lx, %lu, %s) failed!\n", block, (unsigned long)size, (unsigned long)align,
                0ul, partition);
        return NULL;
    }
    /* Block records are guarded by mmz_lock, so even this single store takes it. */
    ZV_OSAL_SYNC_down(&mmz_lock);
    b->cache_attr = cached ? 1 : 0;
    ZV_OSAL_SYNC_up(&mmz_lock);
    CMM_INFO("zv_block_alloc(%s, %lu, 0x%lx, %lu, %s) success!\n", block, (unsigned long)size, (unsigned long)align, 0ul,
             partition);
    return b;
}

/* Keeps a null token from reaching a %s in the log lines and matches the block name that
   split_token gives it. */
static const char *token_text(const char *token) { return token ? token : "null"; }

/* Reserves memory without a kernel mapping. *phys_out is written on success alone, so after -1 the
   caller's variable keeps its former value. */
int zv_cmm_alloc(u64 *phys_out, u32 size, u32 align, const char *token) {
    struct cmm_block *b;
    if (!phys_out) {
        CMM_ERR("%s param invalid!'phyaddr' cannot be NULL\n", __func__);
        return -1;
    }
    if (size == 0) {
        CMM_ERR("%s param invalid!'size' cannot be zero\n", __func__);
        return -1;
    }
    b = _cmm_alloc(size, align, token, 0);
    if (!b) {
        CMM_ERR("_cmm_alloc(%u, %u, %s, 0) failed!\n", size, align, token_text(token));
        return -1;
    }
    *phys_out = b->phys_addr;
    CMM_INFO("zv_cmm_alloc(%u, %u, %s) success!phyaddr=0x%llx\n", size, align, token_text(token),
             (unsigned long long)*phys_out);
    return 0;
}
EXPORT_SYMBOL(zv_cmm_alloc);

/* Both outputs are set together or not at all. `fn` carries the exported caller's name, since
   __func__ would name this helper in the messages. */
static int alloc_mapped(const char *fn, u64 *phys_out, void **kvirt_out, u32 size, u32 align, const char *token,
                        int cached) {
    struct cmm_block *b;
    void *kv;
    if (!phys_out || !kvirt_out) {
        CMM_ERR("%s param invalid!'phyaddr' and 'kviraddr' cannot be NULL\n", fn);
        return -1;
    }
    if (size == 0) {
        CMM_ERR("%s param invalid!'size' cannot be zero\n", fn);
        return -1;
    }
    b = _cmm_alloc(size, align, token, cached);
    if (!b) {
        CMM_ERR("_cmm_alloc(%u, %u, %s, %d) failed!\n", size, align, token_text(token), cached);
        return -1;
    }
    /* The kind of mapping has to agree with the attribute that _cmm_alloc has just stored in the
       block. */
    kv = cached ? zv_block_map2kern_cached(b) : zv_block_map2kern(b);
    if (!kv) {
        /* The caller has not been given the physical address yet and could not free the block
           itself, so it is returned here. */
        zv_block_free(b);
        CMM_ERR("%s map kernel %s virtual address failed!\n", fn, cached ? "cached" : "non-cached");
        return -1;
    }
    *phys_out = b->phys_addr;
    *kvirt_out = kv;
    CMM_INFO("%s(%u, %u, %s) success!phyaddr=0x%llx,kviraddr=0x%lx\n", fn, size, align, token_text(token),
             (unsigned long long)*phys_out, (unsigned long)kv);
    return 0;
}

int zv_cmm_alloc_nocache(u64 *phys_out, void **kvirt_out, u32 size, u32 align, const char *token) {
    return alloc_mapped("zv_cmm_alloc_nocache", phys_out, kvirt_out, size, align, token, 0);
}
EXPORT_SYMBOL(zv_cmm_alloc_nocache);

int zv_cmm_alloc_cached(u64 *phys_out, void **kvirt_out, u32 size, u32 align, const char *token) {
    return alloc_mapped("zv_cmm_alloc_cached", phys_out, kvirt_out, size, align, token, 1);
}
EXPORT_SYMBOL(zv_cmm_alloc_cached);

/* The physical address alone selects the block, and it must be the block's start; an address
   further inside it is reported as not found. `kvirt` is used for the log line and nothing else.
   The kernel mapping is dropped together with the block. */
int zv_cmm_free(u64 phys, void *kvirt) {
    if (phys == 0) {
        CMM_ERR("%s param 'phyaddr' invalid!\n", __func__);
        return -1;
    }
    if (zv_cmm_block_unmap_free_at(phys)) {
        CMM_ERR("%s failed!Block not found,phyaddr=0x%llx.\n", __func__, (unsigned long long)phys);
        return -1;
    }
    if (kvirt)
        CMM_INFO("%s success!phyaddr=0x%llx,kviraddr=0x%lx\n", __func__, (unsigned long long)phys,
                 (unsigned long)kvirt);
    else
        CMM_INFO("%s success!phyaddr=0x%llx\n", __func__, (unsigned long long)phys);
    return 0;
}
EXPORT_SYMBOL(zv_cmm_free);

/* ======================================================================== plain kernel mappings */

static void *remap(const char *fn, u64 phys, u32 size, int cached) {
    /* Mappings are made from a page start. For phys 0x12345678 the offset is 0x678: the mapping
       begins at 0x12345000, is 0x678 bytes longer, and the returned pointer is moved forward by
       0x678. */
    u64 offset = phys & (CMM_PAGE_SIZE - 1);
    char *kv;
    if (phys == 0 || size == 0) {
        CMM_ERR("%s param invalid!\n", fn);
        return NULL;
    }
    kv = cached ? zv_cmm_fragment_map2kern_cache(phys - offset, (unsigned long)(size + offset))
                : zv_cmm_fragment_map2kern_nocache(phys - offset, (unsigned long)(size + offset));
    /* A failed mapping must stay NULL; adding the offset to it would give callers a pointer that
       passes their null test. */
    if (kv) kv += offset;
    CMM_INFO("%s(0x%llx, %u) = 0x%lx\n", fn, (unsigned long long)phys, size, (unsigned long)kv);
    return kv;
}

void *zv_cmm_remap_nocache(u64 phys, u32 size) { return remap(__func__, phys, size, 0); }
EXPORT_SYMBOL(zv_cmm_remap_nocache);

void *zv_cmm_remap_cached(u64 phys, u32 size) { return remap(__func__, phys, size, 1); }
EXPORT_SYMBOL(zv_cmm_remap_cached);

int zv_cmm_unmap(void *kvirt) {
    if (!kvirt) {
        CMM_ERR("%s param invalid!\n", __func__);
        return -1;
    }
    /* Takes back the in-page offset that remap() added, so the unmap call receives the
       page-aligned base of the mapping. */
    zv_cmm_fragment_unmap((void *)((unsigned long)kvirt & ~(unsigned long)(CMM_PAGE_SIZE - 1)));
    CMM_INFO("zv_cmm_unmap success!kviraddr=0x%lx\n", (unsigned long)kvirt);
    return 0;
}
EXPORT_SYMBOL(zv_cmm_unmap);

/* The work is done on the kernel address; `phys` is merely checked for zero and logged, so the
   caller must see to it that both name the same memory. */
int zv_cmm_flush_cache(u64 phys, void *kvirt, u32 size) {
    if (!phys || !kvirt || !size) {
        CMM_ERR("%s param invalid!\n", __func__);
        return -1;
    }
    ZV_OSAL_MEM_FlushDcacheArea(kvirt, size);
    CMM_INFO("zv_cmm_flush_cache(0x%llx, 0x%lx, %d) success!\n", (unsigned long long)phys, (unsigned long)kvirt,
             (int)size);
    return 0;
}
EXPORT_SYMBOL(zv_cmm_flush_cache);

/* Takes the same arguments as zv_cmm_flush_cache, and again `phys` does not choose what is
   invalidated: the range is [kvirt, kvirt + size). */
int zv_cmm_invalidate_cache(u64 phys, void *kvirt, u32 size) {
    if (!phys || !kvirt || !size) {
        CMM_ERR("%s param invalid!\n", __func__);
        return -1;
    }
    ZV_OSAL_MEM_InvalidDcacheArea(kvirt, size);
    CMM_INFO("zv_cmm_invalidate_cache(0x%llx, 0x%lx, %d) success!\n", (unsigned long long)phys,
             (unsigned long)kvirt, (int)size);
    return 0;
}
EXPORT_SYMBOL(zv_cmm_invalidate_cache);

/* ======================================================================== the OS layer's calls */

#define OSAL_CALL(type, expr)                             \
    do {                                                  \
        type _rc;                                         \
        ZV_OSAL_SYNC_mutex_lock(&zv_cmm_osal_api_mutex);  \
        _rc = (expr);                                     \
        ZV_OSAL_SYNC_mutex_unlock(&zv_cmm_osal_api_mutex); \
        return _rc;                                       \
    } while (0)

/* OSAL_CALL evaluates its expression with the mutex held and then returns from this function, so
   no statement after it would run. The caller's `align` is ignored in favour of 4096; a null
   `virt` asks for memory without a kernel mapping. */
int ZV_OSAL_MemAlloc(u64 *phys, void **virt, u32 size, u32 align, const char *token) {
    (void)align;
    OSAL_CALL(int, virt ? zv_cmm_alloc_nocache(phys, virt, size, CMM_ALLOC_ALIGN, token)
                        : zv_cmm_alloc(phys, size, CMM_ALLOC_ALIGN, token));
}
EXPORT_SYMBOL(ZV_OSAL_MemAlloc);

/* Differs from ZV_OSAL_MemAlloc in that the caller's alignment is passed on. */
int ZV_OSAL_MemAllocAlign(u64 *phys, void **virt, u32 size, u32 align, const char *token) {
    OSAL_CALL(int, virt ? zv_cmm_alloc_nocache(phys, virt, size, align, token) : zv_cmm_alloc(phys, size, align, token));
}
EXPORT_SYMBOL(ZV_OSAL_MemAllocAlign);

/* There is no unmapped form here: a null `virt` is refused by alloc_mapped with -1. The alignment
   is fixed at 4096. */
int ZV_OSAL_MemAllocCached(u64 *phys, void **virt, u32 size, u32 align, const char *token) {
    (void)align;
    OSAL_CALL(int, zv_cmm_alloc_cached(phys, virt, size, CMM_ALLOC_ALIGN, token));
}
EXPORT_SYMBOL(ZV_OSAL_MemAllocCached);

int ZV_OSAL_MemAllocCachedAlign(u64 *phys, void **virt, u32 size, u32 align, const char *token) {
    OSAL_CALL(int, zv_cmm_alloc_cached(phys, virt, size, align, token));
}
EXPORT_SYMBOL(ZV_OSAL_MemAllocCachedAlign);

int ZV_OSAL_MemFlushCache(u64 phys, void *virt, u32 size) { OSAL_CALL(int, zv_cmm_flush_cache(phys, virt, size)); }
EXPORT_SYMBOL(ZV_OSAL_MemFlushCache);

int ZV_OSAL_MemInvalidateCache(u64 phys, void *virt, u32 size) {
    OSAL_CALL(int, zv_cmm_invalidate_cache(phys, virt, size));
}
EXPORT_SYMBOL(ZV_OSAL_MemInvalidateCache);

/* `virt` may be null, since the block is found by `phys`. */
int ZV_OSAL_MemFree(u64 phys, void *virt) { OSAL_CALL(int, zv_cmm_free(phys, virt)); }
EXPORT_SYMBOL(ZV_OSAL_MemFree);

/* The macro's type argument is void * here so that the pointer passes through whole. Release the
   result with ZV_OSAL_Munmap, which undoes the page offset. */
void *ZV_OSAL_Mmap(u64 phys, u32 size) { OSAL_CALL(void *, zv_cmm_remap_nocache(phys, size)); }
EXPORT_SYMBOL(ZV_OSAL_Mmap);

void *ZV_OSAL_MmapCache(u64 phys, u32 size) { OSAL_CALL(void *, zv_cmm_remap_cached(phys, size)); }
EXPORT_SYMBOL(ZV_OSAL_MmapCache);

int ZV_OSAL_Munmap(void *virt) { OSAL_CALL(int, zv_cmm_unmap(virt)); }
EXPORT_SYMBOL(ZV_OSAL_Munmap);

/* Answers -1 for every address and leaves `info` unwritten; callers have to treat the lookup as
   unavailable. */
int ZV_OSAL_MemGetBlockInfoByPhy(u64 phys, void *info) {
    (void)phys;
    (void)info;
    return -1;
}
EXPORT_SYMBOL(ZV_OSAL_MemGetBlockInfoByPhy);

int ZV_OSAL_MemGetBlockInfoByVirt(void *virt, void *info) {
    (void)virt;
    (void)info;
    return -1;
}
EXPORT_SYMBOL(ZV_OSAL_MemGetBlockInfoByVirt);
