/* zv_cmm: partitions, the block allocator, kernel mappings, the proc file and module life. */
#include "zv_cmm_internal.h"

/* The three buffers receive the module parameters as plain text. The start-up code parses copies
   of the two partition lists, because the splitter writes terminators into the text it walks; the
   buffers themselves stay whole for the log lines printed afterwards. */
static char setup_allocator[32] = "zenvra";
static char setup_zones[256];
static char mmap_partition[256];
module_param_string(cmmpool_allocator, setup_allocator, sizeof(setup_allocator), 0600);
MODULE_PARM_DESC(cmmpool_allocator, "allocator name; only \"zenvra\"");
module_param_string(cmmpool, setup_zones, sizeof(setup_zones), 0600);
MODULE_PARM_DESC(cmmpool, "cmmpool=name,0,start,size");
module_param_string(map_cmmpool, mmap_partition, sizeof(mmap_partition), 0600);
MODULE_PARM_DESC(map_cmmpool, "map_cmmpool=start,size");

/* Guards both partition lists, the block list in each registered partition, and the flags, counts
   and mapping state of the blocks. The exported calls take it and the static helpers below expect
   it held. It is a semaphore with a count of 1 and not recursive, so a helper that runs under it
   must not call an exported function that takes it again. */
ZV_OSAL_SYNC_semaphore_t mmz_lock;
/* Partitions that blocks can be allocated from. Registration adds at the head, so a walk meets the
   latest registered partition first. */
LIST_HEAD(partition_list);
/* Ranges that may only be mapped. They use the same structure as real partitions but stand on
   their own list, which keeps them out of the allocation routines and the block lookups. */
LIST_HEAD(map_partition_list);
/* Table of the routines that do the work. The exported functions take the lock and call through
   it, so zv_allocator_setopt must have filled it before the first allocation, mapping or free. */
struct cmm_allocator the_allocator;

#define CMM_MAX_MALLOC_DEFAULT 0x40000000ull
/* Largest size the first allocation routine accepts. It starts at 1 GiB and is raised while the
   cmmpool text is parsed, so a single block can fill a configured partition that is larger than
   that. */
static u64 zv_max_malloc_size = CMM_MAX_MALLOC_DEFAULT;
static ZV_OSAL_PROC_ENTRY_T *g_cmm_proc;
static const char g_cmm_proc_name[] = "zv_proc/mem_cmm_info";

/* ======================================================================== helpers */

static u64 align_of(unsigned long align) { return align ? CMM_ALIGN_UP((u64)align, CMM_PAGE_SIZE) : CMM_PAGE_SIZE; }

/* Address of the last byte, for reports and the proc file. A block from the second allocation
   routine has align 0 and gets no rounding. Example: start 0x40000000, length 0x4000 and align
   0x2000 give 0x40003FFF. */
u64 zv_block_end_inclusive(const struct cmm_block *block) {
    u64 end = block->phys_addr + block->length;
    if (block->align) end = CMM_ALIGN_UP(end, block->align);
    return end - 1;
}

static const char *block_name(const char *name) { return (name && name[0]) ? name : "<null>"; }

/* strsep on one delimiter. */
static char *cmm_strsep(char **text, char delim) {
    /* Cuts the text in place and moves the caller's pointer past the delimiter. After the last
       piece that pointer becomes NULL, and the next call returns NULL to end the loop. Empty
       pieces are returned as empty strings: "a:" gives "a", then "", then NULL, which is why the
       callers skip empty entries themselves. */
    char *start = *text, *p;
    if (!start) return NULL;
    for (p = start; *p && *p != delim; p++) {
    }
    if (*p) {
        *p = '\0';
        *text = p + 1;
    } else {
        *text = NULL;
    }
    return start;
}

/* A number with automatic base and an optional K or M unit; G is refused (0) when asked. */
static u64 cmm_parse_number(const char *text, int refuse_g) {
    char *end = NULL;
    /* Base 0 lets the prefix choose the base: "0x1000" is hexadecimal, "010000" is octal and also
       4096, and "4096" is decimal. The unit is then the character where parsing stopped, so
       "1024k" becomes 1048576, and an unknown letter as in "2Q" leaves the value at 2. */
    u64 value = ZV_OSAL_LIB_simple_strtoull(text, &end, 0);
    if (!end) return value;
    switch (*end) {
    case 'K':
    case 'k':
        value *= 1024ull;
        break;
    case 'M':
    case 'm':
        value *= 1048576ull;
        break;
    case 'G':
    case 'g':
        if (refuse_g) {
            CMM_ERR("unit not support G/g \n");
            /* As a partition size in the cmmpool text this zero is caught by the size check of the
               allocator's init, so "1G" there makes the module load fail with -EINVAL. */
            value = 0;
        }
        break;
    default:
        break;
    }
    return value;
}

static void cmm_partition_kfree(struct cmm_partition *partition) { ZV_OSAL_MEM_kfree(partition); }

/* ======================================================================== partitions */

static struct cmm_partition *partition_new(const char *name, unsigned long gfp, u64 phys_start, u64 nbytes,
                                           u32 alloc_type, u64 block_align) {
    /* The zeroed allocation matters beyond tidiness: it terminates the name, which is copied with
       at most CMM_NAME_LEN - 1 characters, starts the statistics at zero and leaves the partition
       without a bitmap. */
    struct cmm_partition *p = ZV_OSAL_MEM_kzalloc(sizeof(*p), ZV_OSAL_GFP_KERNEL);
    if (!p) {
        CMM_ERR("not enough memory. alloc memory =%ld\n", (long)sizeof(*p));
        return NULL;
    }
    ZV_OSAL_LIB_strncpy(p->name, name, CMM_NAME_LEN - 1);
    p->gfp = gfp;
    p->phys_start = phys_start;
    p->nbytes = nbytes;
    INIT_LIST_HEAD(&p->list);
    INIT_LIST_HEAD(&p->blocks);
    p->alloc_type = alloc_type;
    p->block_align = block_align;
    /* The structure carries its own destructor, which zv_cmm_partiton_destroy calls, so the code
       that destroys a partition need not know how it was allocated. */
    p->release = cmm_partition_kfree;
    return p;
}

/* Only builds the record. The partition can't be found or allocated from until
   zv_cmm_partition_register links it, and until then the caller owns it and must destroy it if
   registration is refused. */
struct cmm_partition *zv_cmm_partition_create(const char *name, unsigned long gfp, u64 phys_start, u64 nbytes) {
    if (!name) {
        CMM_ERR(" 'partition name' must not be NULL! 0x%lx \n", (unsigned long)phys_start);
        return NULL;
    }
    return partition_new(name, gfp, phys_start, nbytes, 0, 0);
}
EXPORT_SYMBOL(zv_cmm_partition_create);

/* Like the first variant, but also sets how zv_block_alloc_v2 rounds sizes in this partition: type
   1 raises them to a power of two, type 2 to a multiple of block_align, and other types leave them
   page-rounded. */
struct cmm_partition *zv_cmm_partition_create_v2(const char *name, unsigned long gfp, u64 phys_start, u64 nbytes,
                                                 u32 alloc_type, u64 block_align) {
    if (!name) {
        CMM_ERR(" v2 'partition name' must not be NULL! 0x%lx \n", (unsigned long)phys_start);
        return NULL;
    }
    return partition_new(name, gfp, phys_start, nbytes, alloc_type, block_align);
}
EXPORT_SYMBOL(zv_cmm_partition_create_v2);

/* 0 when [start, start + size) may become a partition: not empty, not wrapping, no overlap with
 * a registered CMM partition. Callers hold mmz_lock. */
static int _check_partition(u64 start, u64 size) {
    struct cmm_partition *p;
    if (size == 0) {
        CMM_ERR("partition size shouldn't be zero \n");
        return -1;
    }
    /* The unsigned sum wraps when the range runs past the top of the address space. Start
       0xFFFFFFFFFFFFF000 with 8K gives 0x1000, which is below the start, so it is refused before
       the overlap test relies on the end address. */
    if (start + size < start) {
        CMM_ERR("partition range overflows! (0x%llx, 0x%llx)\n", (unsigned long long)start,
                (unsigned long long)size);
        return -1;
    }
    list_for_each_entry(p, &partition_list, list) {
        u64 end = p->phys_start + p->nbytes;
        /* Ends are exclusive, so touching ranges are allowed. With a partition at 0x40000000 of
           1M, a new range at 0x40080000 conflicts because the old end 0x40100000 lies above it,
           while one starting exactly at 0x40100000 passes. */
        if (end > start && (p->phys_start <= start || p->phys_start < start + size)) {
            CMM_ERR("partition boundary conflict! (EXIST Partition Name = '%s' [0x%llx,0x%llx])\n", p->name,
                    (unsigned long long)p->phys_start, (unsigned long long)(end - 1));
            return -1;
        }
    }
    return 0;
}

/* The overlap check and the insertion happen under one hold of the lock, so two callers can't both
   pass the check with ranges that overlap. On -1 the partition is not linked and still belongs to
   the caller. */
int zv_cmm_partition_register(struct cmm_partition *partition) {
    int rc = 0;
    if (!partition) return -1;
    ZV_OSAL_SYNC_down(&mmz_lock);
    if (_check_partition(partition->phys_start, partition->nbytes)) {
        CMM_ERR("Add register partition failed!(Partition Name = '%s' [0x%llx,0x%llx])\n", partition->name,
                (unsigned long long)partition->phys_start,
                (unsigned long long)(partition->phys_start + partition->nbytes - 1));
        rc = -1;
    } else {
        INIT_LIST_HEAD(&partition->blocks);
        /* Adding at the head reverses the registration order: the text "a,...:anonymous,..." gives
           a list that starts with anonymous. Where several partitions could serve a request, this
           order decides which is tried first. */
        list_add(&partition->list, &partition_list);
    }
    ZV_OSAL_SYNC_up(&mmz_lock);
    return rc;
}
EXPORT_SYMBOL(zv_cmm_partition_register);

/* Reports the partition's blocks; their number. Callers hold mmz_lock. */
static int report_lost_blocks(struct cmm_partition *partition, int map_partition) {
    /* The count doubles as the test for an empty partition: unregistering goes ahead only when it
       is 0. */
    struct cmm_block *b;
    int n = 0;
    list_for_each_entry(b, &partition->blocks, list) {
        if (map_partition)
            CMM_INFO("Block Lost: BLOCK : phys(0x%08llX, 0x%08llX), size=%luKB, block-name=\"%s\"\n",
                     (unsigned long long)b->phys_addr, (unsigned long long)zv_block_end_inclusive(b),
                     (unsigned long)(b->length >> 10), b->name);
        else
            CMM_ERR("MB Lost: BLOCK : phys(0x%08llX, 0x%08llX), size=%luKB, block-name=\"%s\"\n",
                    (unsigned long long)b->phys_addr, (unsigned long long)zv_block_end_inclusive(b),
                    (unsigned long)(b->length >> 10), b->name);
        n++;
    }
    return n;
}

/* Unlinks the partition but does not free it; zv_cmm_partiton_destroy is the separate next step.
   If any block remains, including one that is freed but still held or mapped, the result is -1 and
   the partition stays registered and usable. */
int zv_cmm_partition_unregister(struct cmm_partition *partition) {
    int n, rc = 0;
    if (!partition) return -1;
    ZV_OSAL_SYNC_down(&mmz_lock);
    n = report_lost_blocks(partition, 0);
    if (n) {
        CMM_ERR("%d blocks are not free, CMM<%s> should not be unregistered!\n", n, partition->name);
        rc = -1;
    } else {
        list_del(&partition->list);
    }
    ZV_OSAL_SYNC_up(&mmz_lock);
    return rc;
}
EXPORT_SYMBOL(zv_cmm_partition_unregister);

void zv_cmm_partition_clean(struct cmm_partition *partition) {
    if (partition) ZV_OSAL_LIB_memset(&partition->stat, 0, sizeof(partition->stat));
}
EXPORT_SYMBOL(zv_cmm_partition_clean);

/* Frees the record without touching the lists, so a registered partition must be unregistered
   first or its list would keep a pointer to freed memory. */
int zv_cmm_partiton_destroy(struct cmm_partition *partition) {
    if (!partition) return -1;
    zv_cmm_partition_clean(partition);
    if (partition->release) partition->release(partition);
    return 0;
}
EXPORT_SYMBOL(zv_cmm_partiton_destroy);

/* The partition filter of the allocation routines and of the lookup. */
static int partition_passes(const struct cmm_partition *p, unsigned long gfp, const char *name,
                            const struct cmm_partition *only) {
    /* The three filters apply together. A given partition pointer admits just that one, a selector
       of 0 matches every partition, and a missing or empty name does not mean "any": it stands for
       the default partition. */
    if (only && p != only) return 0;
    if (gfp && gfp != p->gfp) return 0;
    if (name && name[0]) return ZV_OSAL_LIB_strcmp(p->name, name) == 0;
    return ZV_OSAL_LIB_strcmp(p->name, CMM_DEFAULT_PARTITION) == 0;
}

/* Returns the first match in list order, or NULL. The lock is dropped before returning and no
   reference is taken, so the caller relies on the partition staying registered while it uses the
   pointer. */
struct cmm_partition *zv_cmm_partition_find(unsigned long gfp, const char *name) {
    struct cmm_partition *p, *found = NULL;
    ZV_OSAL_SYNC_down(&mmz_lock);
    list_for_each_entry(p, &partition_list, list) {
        if (partition_passes(p, gfp, name, NULL)) {
            found = p;
            break;
        }
    }
    ZV_OSAL_SYNC_up(&mmz_lock);
    return found;
}
EXPORT_SYMBOL(zv_cmm_partition_find);

u64 zv_cmm_partition_get_phys(const char *name) {
    struct cmm_partition *p = zv_cmm_partition_find(0, name);
    return p ? p->phys_start : 0;
}
EXPORT_SYMBOL(zv_cmm_partition_get_phys);

static int range_in(const struct list_head *list, u64 phys, u64 size) {
    const struct cmm_partition *p;
    /* Without this test a wrapped sum could be a small number that passes the end comparison
       below. */
    if (phys + size < phys) return -1;
    list_for_each_entry(p, list, list) {
        /* The range must lie within a single partition. One that crosses from a partition into its
           neighbour is refused even if both are registered and together cover it. */
        if (phys >= p->phys_start && phys + size <= p->phys_start + p->nbytes) return 0;
    }
    return -1;
}

int zv_is_phys_in_partition(u64 phys, u64 size) { return range_in(&partition_list, phys, size); }
EXPORT_SYMBOL(zv_is_phys_in_partition);

/* Accepts memory of either kind, allocatable or map-only. An empty range is refused here because
   range_in would accept a size of 0 at an address inside a partition. */
int zv_cmm_phys_is_mappable(u64 phys, u64 size) {
    if (size == 0) return -1;
    return (range_in(&partition_list, phys, size) == 0 || range_in(&map_partition_list, phys, size) == 0) ? 0 : -1;
}

/* Looks at the map partitions alone, so an address inside an allocatable partition gets -1 here.
   With a map partition at 0x80000000 of 1M, a size of 1M passes and 1M plus one byte does not. */
int zv_map_partition_check_phys(u64 phys, u64 size) {
    if (range_in(&map_partition_list, phys, size) == 0) return 0;
    CMM_ERR(" mmaping phys ADDR: 0x%llx-0x%llx\n", (unsigned long long)phys, (unsigned long long)(phys + size));
    return -1;
}
EXPORT_SYMBOL(zv_map_partition_check_phys);

/* ======================================================================== allocation */

/* The best-fitting gap of the partition for `size` at `align` (order 0): 1 and the start, or 0.
 * The reported region length is always the rounded size. Callers hold mmz_lock. */
static int zv_find_fixed_region(const struct cmm_partition *p, u64 size, u64 align, u64 *start_out, u64 *len_out) {
    /* Even an align of 0 or 1 becomes a full page here, so blocks placed by this routine start on
       a page boundary. */
    u64 a = align_of((unsigned long)align);
    u64 l = CMM_ALIGN_UP(size, a);
    u64 end = p->phys_start + p->nbytes;
    u64 best_start = 0, best_len = 0;
    int found = 0;
    const struct cmm_block *b, *next;

    *len_out = l;
    if (list_empty(&p->blocks)) {
        u64 s = CMM_ALIGN_UP(p->phys_start, a);
        if (s < end && s + l <= end) {
            *start_out = s;
            return 1;
        }
        return 0;
    }
    /* The block list is kept in address order, so the free space is the part before the first
       block, the spaces between neighbours and the tail. The part before the first block has no
       predecessor and is tested on its own. */
    b = list_first_entry(&p->blocks, struct cmm_block, list);
    {
        u64 s = CMM_ALIGN_UP(p->phys_start, a);
        if (s < b->phys_addr && b->phys_addr - s >= l) {
            best_start = s;
            best_len = b->phys_addr - s;
            found = 1;
        }
    }
    /* Each pass looks at the gap after b, measured from the aligned start. Example: blocks leave
       gaps of 12K at offset 4K and 8K at offset 20K, and a tail from 32K. A request for 8K first
       takes the 12K gap, then prefers the 8K one, and the larger tail does not replace it, so the
       block lands at offset 20K. */
    list_for_each_entry(b, &p->blocks, list) {
        u64 s = CMM_ALIGN_UP(b->phys_addr + b->length, a);
        if (b->list.next == &p->blocks) { /* the tail gap */
            if (s < end && end - s >= l && (!found || end - s < best_len) && s + l <= end) {
                best_start = s;
                best_len = end - s;
                found = 1;
            }
            break;
        }
        next = list_entry(b->list.next, struct cmm_block, list);
        if (s < next->phys_addr && s + l <= next->phys_addr) {
            u64 gap = next->phys_addr - s;
            /* The strict comparison keeps the earlier candidate on a tie, so of two equal gaps the
               one at the lower address is used. */
            if (!found || gap < best_len) {
                best_start = s;
                best_len = gap;
                found = 1;
            }
        }
    }
    if (found) *start_out = best_start;
    return found;
}

/* Order 1: the highest run of clear grains of the bitmap that holds `size`. */
static int zv_find_bitmap_region(const struct cmm_partition *p, u64 size, u64 align, u64 *start_out, u64 *len_out) {
    /* The bitmap holds one bit per page and a set bit means taken. The index i runs from the
       number of pages down to 1 and names the page i - 1, so i times the page size is also the
       exclusive top of a run that ends there. */
    u64 grains = CMM_PAGE_ALIGN(p->nbytes) / CMM_PAGE_SIZE;
    u64 i = grains;
    if (!p->bitmap || align == 0) return 0;
    while (i >= 1) {
        u64 run = 0, j = i;
        if (p->bitmap[(i - 1) / 8] & (1u << ((i - 1) % 8))) {
            i--;
            continue;
        }
        while (j >= 1 && !(p->bitmap[(j - 1) / 8] & (1u << ((j - 1) % 8)))) {
            run += CMM_PAGE_SIZE;
            j--;
        }
        if (run >= size) {
            u64 top = p->phys_start + i * CMM_PAGE_SIZE;
            /* The block is placed as high in the run as alignment allows. With a partition at
               0x1000000, 16 clear pages, size 0x3000 and align 0x4000, top is 0x1010000, top -
               size is 0x100D000, and rounding down gives 0x100C000. The next line puts the result
               back on the partition's page grid. */
            u64 s = ((top - size) / align) * align;
            s = p->phys_start + ((s - p->phys_start) / CMM_PAGE_SIZE) * CMM_PAGE_SIZE;
            /* Rounding down may have moved the start below the run, into pages that are taken. In
               that case the run is passed over and the search goes on further down. */
            if (s >= top - run) {
                *start_out = s;
                *len_out = run;
                return 1;
            }
        }
        /* Continues below the run just examined, so no page of it is scanned twice. */
        i = j;
    }
    return 0;
}

/* Puts the block into its partition's list, in address order. Callers hold mmz_lock. */
static void zv_do_block_alloc(struct cmm_block *block) {
    struct cmm_partition *p = block->partition;
    struct cmm_block *b;
    /* The walk stops at the first block with a higher address. If there is none, b ends up
       standing for the list head itself, and inserting before the head appends at the tail.
       zv_find_fixed_region depends on this order when it measures gaps between neighbours. */
    list_for_each_entry(b, &p->blocks, list) {
        if (b->phys_addr > block->phys_addr) break;
        if (b->phys_addr == block->phys_addr) CMM_ERR("BLOCK allocator FAIL in zone name = %s!", p->name);
    }
    /* before b (or at the tail when the walk ended) */
    __list_add(&block->list, b->list.prev, &b->list);
}

/* Fills in a record that is not yet on any list. An absent or empty name is stored as "<null>", so
   reports always have text to print. */
static struct cmm_block *block_new(const char *name, struct cmm_partition *p, u64 phys, u64 length) {
    struct cmm_block *b = ZV_OSAL_MEM_kzalloc(sizeof(*b), ZV_OSAL_GFP_KERNEL);
    if (!b) {
        CMM_ERR("not enough memory, phys = 0x%lx \n", (unsigned long)phys);
        return NULL;
    }
    ZV_OSAL_LIB_strncpy(b->name, block_name(name), CMM_NAME_LEN - 1);
    b->partition = p;
    INIT_LIST_HEAD(&b->list);
    b->phys_addr = phys;
    b->length = length;
    return b;
}

/* Works in two steps: find the partition and address, then create the record and link it. The
   statistics are not touched here; the exported wrappers do that through counted(). */
static struct cmm_block *__zv_block_alloc(const char *name, unsigned long size, unsigned long align,
                                          unsigned long gfp, const char *partition_name,
                                          struct cmm_partition *only) {
    struct cmm_partition *p, *chosen = NULL;
    u64 a, l, start = 0, chosen_len = 0;
    struct cmm_block *b;

    if (size == 0 || size > zv_max_malloc_size) {
        CMM_ERR("block size is invalid.(size=0x%lx); block['%s'] \n", size, block_name(name));
        return NULL;
    }
    /* The length is rounded to the alignment, not just to a page. An align of 0x1800 becomes
       0x2000 and a size of 0x2100 then occupies 0x4000 bytes, while 100 bytes with align 0 take
       one page of 4096. */
    a = align_of(align);
    l = CMM_ALIGN_UP((u64)size, a);
    list_for_each_entry(p, &partition_list, list) {
        u64 s = 0, len = 0;
        if (!partition_passes(p, gfp, partition_name, only)) continue;
        if (!zv_find_fixed_region(p, l, a, &s, &len)) continue;
        /* The search reports the rounded request as the length, whatever gap it found, so this
           strict comparison keeps the first partition in list order that has room. Best fit
           applies within a partition, not between partitions. */
        if (!chosen || len < chosen_len) {
            chosen = p;
            chosen_len = len;
            start = s;
        }
    }
    /* The failure report lists every registered partition, not just those the filters admitted.
       Free is a total, so a request can fail although Free exceeds its size when the space is
       split into gaps that are too small. */
    if (!chosen) {
        CMM_ERR("CMM partition memory isn't enough.\n");
        list_for_each_entry(p, &partition_list, list) {
            CMM_ERR("Partition name '%s',Total=%luMB, Free=%luKB, nBlock=%lu \n", p->name,
                    (unsigned long)(p->nbytes >> 20), (unsigned long)((p->nbytes - p->stat.bytes_cur) >> 10),
                    (unsigned long)p->stat.blk_cur);
        }
        return NULL;
    }
    b = block_new(name, chosen, start, l);
    if (!b) return NULL;
    /* Remembering the alignment lets zv_block_end_inclusive report the end at the same rounding
       that the length was given. */
    b->align = a;
    zv_do_block_alloc(b);
    return b;
}

static u64 next_power_of_two(u64 v) {
    u64 p = 1;
    while (p < v && p) p <<= 1;
    return p ? p : v;
}

/* Differs from the first routine in its fixed upper size limit, in rounding sizes by the
   partition's type, and in letting order choose the search: 0 for best fit and 1 for the bitmap.
   Any other order finds nothing, so the call returns NULL. */
static struct cmm_block *__zv_block_alloc_v2(const char *name, unsigned long size, unsigned long align,
                                             unsigned long gfp, const char *partition_name,
                                             struct cmm_partition *only, unsigned int order) {
    struct cmm_partition *p, *chosen = NULL;
    u64 sz, chosen_len = 0, chosen_size = 0, start = 0;
    struct cmm_block *b;

    if (size == 0 || size > CMM_V2_MAX_SIZE) return NULL;
    if (align == 0) align = 1;
    sz = CMM_PAGE_ALIGN(size);
    list_for_each_entry(p, &partition_list, list) {
        u64 s = 0, len = 0;
        int found = 0;
        if (!partition_passes(p, gfp, partition_name, only)) continue;
        /* Rounds the request the way this partition requires. A size of 0x3000 becomes 0x4000 in a
           type 1 partition, and 0x10000 in a type 2 partition whose block alignment is 0x10000. */
        if (p->alloc_type == 1 && (sz & (sz - 1))) sz = next_power_of_two(sz);
        else if (p->alloc_type == 2 && p->block_align) sz = CMM_ALIGN_UP(sz, p->block_align);
        if (order == 0) found = zv_find_fixed_region(p, sz, align, &s, &len);
        else if (order == 1) found = zv_find_bitmap_region(p, sz, align, &s, &len);
        if (!found) continue;
        if (!chosen || len < chosen_len) {
            chosen = p;
            chosen_len = len;
            /* The rounded size is stored with the choice because it depends on the partition. The
               block must be created with the length that was actually searched for. */
            chosen_size = sz;
            start = s;
        }
    }
    if (!chosen) return NULL;
    b = block_new(name, chosen, start, chosen_size);
    if (!b) return NULL;
    b->order = order;
    zv_do_block_alloc(b);
    return b;
}

/* Statistics of an allocation and of a free. Callers hold mmz_lock. */
static void stat_alloc(struct cmm_partition *p, u64 len) {
    struct cmm_partition_stat *s = &p->stat;
    s->blk_cur++;
    if (s->blk_cur > s->blk_max) s->blk_max = s->blk_cur;
    s->blk_new++;
    s->bytes_cur += len;
    if (s->bytes_cur > s->bytes_max) s->bytes_max = s->bytes_cur;
    s->bytes_new += len;
    if (len > s->blk_largest) s->blk_largest = len;
    /* A stored smallest size of 0 means that no block has been counted yet, so the first length is
       taken as it is instead of being compared with 0. */
    s->blk_smallest = s->blk_smallest == 0 ? len : (len < s->blk_smallest ? len : s->blk_smallest);
    /* This is a running value weighted towards recent allocations, not the arithmetic mean. After
       4096 and 8192 it is 6144, and a further 4096 makes it 5120. */
    s->blk_avg = s->blk_avg == 0 ? len : (s->blk_avg + len) / 2;
}

static void stat_free(struct cmm_block *b) {
    struct cmm_partition_stat *s = &b->partition->stat;
    /* Guards the unsigned subtraction below. The counters can be lower than the live blocks
       require, for instance after zv_cmm_partition_clean has zeroed them, and then the free is
       reported and no counter changes. */
    if (b->length > s->bytes_cur) {
        CMM_INFO("CMM new - free not matched  cur-nbytes = %lu \n", (unsigned long)s->bytes_cur);
        CMM_INFO("Block: BLOCK : phys(0x%08llX, 0x%08llX), size=%luKB, block-name=\"%s\"\n",
                 (unsigned long long)b->phys_addr, (unsigned long long)zv_block_end_inclusive(b),
                 (unsigned long)(b->length >> 10), b->name);
        return;
    }
    s->blk_free++;
    s->blk_cur--;
    s->bytes_free += b->length;
    s->bytes_cur -= b->length;
}

/* Lets the wrappers count a successful allocation and pass a failed one through as NULL in a
   single expression, still under the lock. */
static struct cmm_block *counted(struct cmm_block *b) {
    if (b) stat_alloc(b->partition, b->length);
    return b;
}

struct cmm_block *zv_block_alloc(const char *name, unsigned long size, unsigned long align, unsigned long gfp,
                                 const char *partition_name) {
    struct cmm_block *b;
    ZV_OSAL_SYNC_down(&mmz_lock);
    b = counted(the_allocator.alloc(name, size, align, gfp, partition_name, NULL));
    ZV_OSAL_SYNC_up(&mmz_lock);
    return b;
}
EXPORT_SYMBOL(zv_block_alloc);

struct cmm_block *zv_block_alloc_v2(const char *name, unsigned long size, unsigned long align, unsigned long gfp,
                                    const char *partition_name, unsigned int order) {
    struct cmm_block *b;
    ZV_OSAL_SYNC_down(&mmz_lock);
    b = counted(the_allocator.alloc_v2(name, size, align, gfp, partition_name, NULL, order));
    ZV_OSAL_SYNC_up(&mmz_lock);
    return b;
}
EXPORT_SYMBOL(zv_block_alloc_v2);

/* Restricts the search to one partition by passing its own selector and name along with the
   pointer, so the filters agree with each other. The search still walks the registered list, so a
   partition that was never registered yields NULL. */
struct cmm_block *zv_block_alloc_in(const char *name, unsigned long size, unsigned long align,
                                    struct cmm_partition *partition) {
    struct cmm_block *b;
    if (!partition) return NULL;
    ZV_OSAL_SYNC_down(&mmz_lock);
    b = counted(the_allocator.alloc(name, size, align, (unsigned long)partition->gfp, partition->name, partition));
    ZV_OSAL_SYNC_up(&mmz_lock);
    return b;
}
EXPORT_SYMBOL(zv_block_alloc_in);

struct cmm_block *zv_block_alloc_in_v2(const char *name, unsigned long size, unsigned long align,
                                       struct cmm_partition *partition, unsigned int order) {
    struct cmm_block *b;
    if (!partition) return NULL;
    ZV_OSAL_SYNC_down(&mmz_lock);
    b = counted(the_allocator.alloc_v2(name, size, align, (unsigned long)partition->gfp, partition->name, partition,
                                       order));
    ZV_OSAL_SYNC_up(&mmz_lock);
    return b;
}
EXPORT_SYMBOL(zv_block_alloc_in_v2);

static struct cmm_block *find_block_locked(int (*match)(const struct cmm_block *b, const void *key), const void *key);
static int match_start(const struct cmm_block *b, const void *key);

/* ======================================================================== mapping, release */

static void *__zv_block_map2kern(struct cmm_block *b, int cached) {
    void *kv;
    /* One kernel address is shared by all mappings of a block. A further request in the same cache
       mode just raises the count and gets the same address, and a request in the other mode gets
       NULL, since the block has a single cached flag and address. */
    if (b->flags & CMM_BLOCK_MAPPED) {
        int is_cached = (b->flags & CMM_BLOCK_CACHED) ? 1 : 0;
        if (is_cached == (cached ? 1 : 0)) {
            b->map_ref++;
            return b->kvirt;
        }
        CMM_ERR("BLOCK<%s> has been kernel-mapped as %s,can not be re-mapped as %s.", b->name,
                is_cached ? "cached" : "non-cached", cached ? "cached" : "non-cached");
        return NULL;
    }
    if (cached) b->flags |= CMM_BLOCK_CACHED;
    else b->flags &= ~CMM_BLOCK_CACHED;
    kv = cached ? ZV_OSAL_DEV_ioremap_cache(b->phys_addr, (unsigned long)b->length)
                : ZV_OSAL_DEV_ioremap_nocache(b->phys_addr, (unsigned long)b->length);
    if (!kv) {
        /* A failed mapping must leave no trace: the mode flag was set before the attempt, and
           map_ref and the mapped flag are changed only after success. */
        b->flags &= ~CMM_BLOCK_CACHED;
        return NULL;
    }
    b->kvirt = kv;
    b->flags |= CMM_BLOCK_MAPPED;
    b->map_ref++;
    return kv;
}

/* Gives the block back to its partition. Callers hold mmz_lock. */
static void __zv_block_free(struct cmm_block *b) {
    /* A block freed while held is counted as freed when it finally goes. */
    if (b->flags & CMM_BLOCK_RELEASED) stat_free(b);
    /* The flush has to come before the unmapping, because it works through the kernel address. It
       writes cached data back to memory while that address is still valid. */
    if ((b->flags & CMM_BLOCK_MAPPED) && (b->flags & CMM_BLOCK_CACHED) && b->kvirt)
        ZV_OSAL_MEM_FlushDcacheArea(b->kvirt, (unsigned long)b->length);
    if ((b->flags & CMM_BLOCK_MAPPED) && b->kvirt) ZV_OSAL_DEV_iounmap(b->kvirt);
    /* the freed memory's pages are given back; the next block there reads as zero */
    ZV_OSAL_DEV_discard(b->phys_addr, (unsigned long)b->length);
    /* From here on the address range is a gap again for the allocator. The pointer is dead after
       the next line, so callers must not touch the block once this has run. */
    list_del(&b->list);
    ZV_OSAL_MEM_kfree(b);
}

static int __zv_block_unmap(struct cmm_block *b) {
    if ((b->flags & CMM_BLOCK_MAPPED) && (b->flags & CMM_BLOCK_CACHED) && b->kvirt)
        ZV_OSAL_MEM_FlushDcacheArea(b->kvirt, (unsigned long)b->length);
    if (b->flags & CMM_BLOCK_MAPPED) {
        /* The count drops by one for each call and the real unmapping happens at zero. With
           map_ref 2, the first call returns 1 and leaves the address valid, and the second unmaps
           it and returns 0. */
        b->map_ref--;
        if (b->map_ref > 0) return b->map_ref;
        ZV_OSAL_DEV_iounmap(b->kvirt);
    }
    b->map_ref = 0;
    b->flags &= ~(CMM_BLOCK_MAPPED | CMM_BLOCK_CACHED);
    b->kvirt = NULL;
    /* Completes a free that was put off because the block was mapped. A remaining reference still
       keeps the block, and then zv_block_put frees it. As the block may be gone when 0 is
       returned, a caller that has released it must not use the pointer again. */
    if ((b->flags & CMM_BLOCK_RELEASED) && b->phy_ref == 0) __zv_block_free(b);
    return 0;
}

static void *__zv_mpoolf_map(u64 phys, unsigned long size, int cached) {
    return cached ? ZV_OSAL_DEV_ioremap_cache(phys, size) : ZV_OSAL_DEV_ioremap_nocache(phys, size);
}

static void __zv_mpoolf_unmap(void *kvirt) {
    if (kvirt) ZV_OSAL_DEV_iounmap(kvirt);
}

static int __zv_block_allocator_init(char *params);

/* Must run before the_allocator.init is called, because that call already goes through this table. */
static void zv_allocator_setopt(struct cmm_allocator *allocator) {
    allocator->init = __zv_block_allocator_init;
    allocator->alloc = __zv_block_alloc;
    allocator->alloc_v2 = __zv_block_alloc_v2;
    allocator->map2kern = __zv_block_map2kern;
    allocator->unmap = __zv_block_unmap;
    allocator->free = __zv_block_free;
    allocator->fragment_map = __zv_mpoolf_map;
    allocator->fragment_unmap = __zv_mpoolf_unmap;
}

/* The free of a block. Callers hold mmz_lock. */
static void block_free_locked(struct cmm_block *b) {
    /* A free ends in one of four ways: a repeated free is only logged, a referenced block is
       marked released, a mapped one is marked as well, and only an idle block is counted and freed
       at once. A marked block stays in the list, so its memory can't be handed out again until the
       last put or unmap. */
    if (b->flags & CMM_BLOCK_RELEASED) {
        CMM_INFO("Block free: has been released mmb<%s> , phys = 0x%llx\n", b->name, (unsigned long long)b->phys_addr);
    } else if (b->phy_ref > 0) {
        CMM_INFO("Block: free <%s> delayed ref-count is %d!\n", b->name, b->map_ref);
        b->flags |= CMM_BLOCK_RELEASED;
    } else if (b->flags & CMM_BLOCK_MAPPED) {
        CMM_INFO("Block free:  mmb<%s> delayed.and kernel-mapped kaddr = 0x%lx and map_ref %d!\n", b->name,
                 (unsigned long)b->kvirt, b->map_ref);
        b->flags |= CMM_BLOCK_RELEASED;
    } else {
        /* The statistics are updated here because the block lacks the released flag, and
           __zv_block_free counts only blocks that carry it. Each free is therefore counted once on
           either path. */
        stat_free(b);
        the_allocator.free(b);
    }
}

/* Returns 0 for any non-NULL block, whether it was freed, marked or already released, so 0 does
   not tell the caller that the memory is available again. */
int zv_block_free(struct cmm_block *b) {
    if (!b) return -1;
    ZV_OSAL_SYNC_down(&mmz_lock);
    block_free_locked(b);
    ZV_OSAL_SYNC_up(&mmz_lock);
    return 0;
}
EXPORT_SYMBOL(zv_block_free);

/* Looks up, unmaps and frees under one hold of the lock, so the block can't disappear between the
   steps. The address must be the exact start of a block; anything else gives -1. */
int zv_cmm_block_unmap_free_at(u64 phys) {
    struct cmm_block *b;
    ZV_OSAL_SYNC_down(&mmz_lock);
    b = find_block_locked(match_start, &phys);
    if (!b) {
        ZV_OSAL_SYNC_up(&mmz_lock);
        return -1;
    }
    if (b->flags & CMM_BLOCK_RELEASED) {
        /* already freed by its owner: only the mapping goes (and the block with its last holder) */
        the_allocator.unmap(b);
    } else {
        /* Drops a single mapping. If the block was mapped twice, map_ref is still 1 afterwards,
           the next line only marks it released, and the final unmap frees it. */
        the_allocator.unmap(b); /* never frees a block that is not released */
        block_free_locked(b);
    }
    ZV_OSAL_SYNC_up(&mmz_lock);
    return 0;
}

int zv_block_get(struct cmm_block *b) {
    int r;
    if (!b) return -1;
    ZV_OSAL_SYNC_down(&mmz_lock);
    if (b->flags & CMM_BLOCK_RELEASED)
        CMM_INFO("Block has been released mmb<%s> , phys = 0x%llx \n", b->name, (unsigned long long)b->phys_addr);
    /* The count rises even for a released block that is still present, which gives the caller a
       hold on it until the matching put. */
    r = ++b->phy_ref;
    ZV_OSAL_SYNC_up(&mmz_lock);
    return r;
}
EXPORT_SYMBOL(zv_block_get);

int zv_block_put(struct cmm_block *b) {
    int r;
    if (!b) return -1;
    ZV_OSAL_SYNC_down(&mmz_lock);
    r = --b->phy_ref;
    if (b->flags & CMM_BLOCK_RELEASED) {
        CMM_INFO("Block has been released mmb<%s> , phys = 0x%llx\n", b->name, (unsigned long long)b->phys_addr);
        /* Both counts must be zero, as a kernel mapping keeps a released block alive just like a
           reference does. The result -2 tells the caller that this put freed the block; otherwise
           the remaining count is returned. */
        if (b->phy_ref == 0 && b->map_ref == 0) {
            the_allocator.free(b);
            r = -2;
        }
    }
    ZV_OSAL_SYNC_up(&mmz_lock);
    return r;
}
EXPORT_SYMBOL(zv_block_put);

void *zv_block_map2kern(struct cmm_block *b) {
    void *kv;
    if (!b) return NULL;
    ZV_OSAL_SYNC_down(&mmz_lock);
    kv = the_allocator.map2kern(b, 0);
    ZV_OSAL_SYNC_up(&mmz_lock);
    return kv;
}
EXPORT_SYMBOL(zv_block_map2kern);

void *zv_block_map2kern_cached(struct cmm_block *b) {
    void *kv;
    if (!b) return NULL;
    ZV_OSAL_SYNC_down(&mmz_lock);
    kv = the_allocator.map2kern(b, 1);
    ZV_OSAL_SYNC_up(&mmz_lock);
    CMM_INFO("cached kernel mapping of <%s>: kvirt = 0x%lx\n", b->name, (unsigned long)kv);
    return kv;
}
EXPORT_SYMBOL(zv_block_map2kern_cached);

int zv_block_unmap(struct cmm_block *b) {
    int rc;
    if (!b) return -1;
    ZV_OSAL_SYNC_down(&mmz_lock);
    rc = the_allocator.unmap(b);
    ZV_OSAL_SYNC_up(&mmz_lock);
    return rc;
}
EXPORT_SYMBOL(zv_block_unmap);

/* ======================================================================== lookups */

/* The first block of any partition that `match` accepts. Callers hold mmz_lock. */
static struct cmm_block *find_block_locked(int (*match)(const struct cmm_block *b, const void *key), const void *key) {
    struct cmm_partition *p;
    struct cmm_block *b;
    list_for_each_entry(p, &partition_list, list) {
        list_for_each_entry(b, &p->blocks, list) {
            if (match(b, key)) return b;
        }
    }
    return NULL;
}

static int match_start(const struct cmm_block *b, const void *key) { return b->phys_addr == *(const u64 *)key; }
/* The end is exclusive, so the first byte after a block belongs to the next block or to none. In
   an 8192-byte block, offset 8191 matches and offset 8192 does not. */
static int match_inside(const struct cmm_block *b, const void *key) {
    u64 phys = *(const u64 *)key;
    return b->phys_addr <= phys && phys < b->phys_addr + b->length;
}
static int match_kvirt(const struct cmm_block *b, const void *key) {
    const char *kv = key;
    /* A block without a kernel mapping has a NULL kvirt and is skipped, so only addresses inside a
       live block mapping are found, not those from the fragment calls. */
    return b->kvirt && kv >= (const char *)b->kvirt && kv < (const char *)b->kvirt + b->length;
}

/* Matches only the start address; zv_block_getby_phys_2 accepts one inside the block. No reference
   is taken, so the pointer stays good only as long as something else keeps the block. Blocks that
   are released but still held are found too. */
struct cmm_block *zv_block_getby_phys(u64 phys) {
    struct cmm_block *b;
    ZV_OSAL_SYNC_down(&mmz_lock);
    b = find_block_locked(match_start, &phys);
    ZV_OSAL_SYNC_up(&mmz_lock);
    return b;
}
EXPORT_SYMBOL(zv_block_getby_phys);

struct cmm_block *zv_block_getby_phys_2(u64 phys, u64 *offset_out) {
    struct cmm_block *b;
    ZV_OSAL_SYNC_down(&mmz_lock);
    b = find_block_locked(match_inside, &phys);
    /* The offset is written only on a match. When NULL is returned the caller's variable keeps its
       old value. */
    if (b && offset_out) *offset_out = phys - b->phys_addr;
    ZV_OSAL_SYNC_up(&mmz_lock);
    return b;
}
EXPORT_SYMBOL(zv_block_getby_phys_2);

struct cmm_block *zv_block_get_range(u64 phys, u64 size) {
    struct cmm_block *b;
    if (!phys || !size || phys + size < phys) return NULL;
    ZV_OSAL_SYNC_down(&mmz_lock);
    b = find_block_locked(match_inside, &phys);
    /* A block its owner has freed admits no new users, even while others still hold it. The size
       is compared with what is left after the offset, which can't overflow: in an 8192-byte block,
       offset 4096 with size 4096 fits and size 4097 does not. */
    if (b && ((b->flags & CMM_BLOCK_RELEASED) || size > b->length - (phys - b->phys_addr))) b = NULL;
    /* Taken under the same lock as the lookup, so the block can't be freed in between. The caller
       gives the reference back with zv_block_put. */
    if (b) b->phy_ref++;
    ZV_OSAL_SYNC_up(&mmz_lock);
    return b;
}
EXPORT_SYMBOL(zv_block_get_range);

struct cmm_block *zv_block_getby_kvirt(const void *kvirt) {
    struct cmm_block *b;
    if (!kvirt) return NULL;
    ZV_OSAL_SYNC_down(&mmz_lock);
    b = find_block_locked(match_kvirt, kvirt);
    ZV_OSAL_SYNC_up(&mmz_lock);
    return b;
}
EXPORT_SYMBOL(zv_block_getby_kvirt);

/* ======================================================================== cache, fragments */

int zv_block_flush_dcache_byaddr(void *kvirt, u64 phys, unsigned long size) {
    (void)phys;
    if (!kvirt) return -EINVAL;
    ZV_OSAL_MEM_FlushDcacheArea(kvirt, size);
    return 0;
}
EXPORT_SYMBOL(zv_block_flush_dcache_byaddr);

int zv_block_invalid_cache_byaddr(void *kvirt, u64 phys, unsigned long size) {
    (void)phys;
    if (!kvirt) return -EINVAL;
    ZV_OSAL_MEM_InvalidDcacheArea(kvirt, size);
    return 0;
}
EXPORT_SYMBOL(zv_block_invalid_cache_byaddr);

int zv_block_flush_dcache_byaddr_safe(void *kvirt, u64 phys, unsigned long size) {
    u64 first, last;
    (void)phys;
    if (!kvirt) return -EINVAL;
    /* With size 0 the last byte computed below would lie before the start of the range, so the
       empty range is refused first. */
    if (size == 0) return -1;
    /* a valid kernel range maps contiguous card memory from its first to its last byte */
    first = ZV_OSAL_DEV_virt_to_phys(kvirt);
    last = ZV_OSAL_DEV_virt_to_phys((char *)kvirt + size - 1);
    /* For a range that is contiguous in card memory, the two physical addresses differ by exactly
       size - 1, for example 8191 for 8192 bytes. Stack memory and other addresses that don't
       translate this way get -1 and are not flushed. */
    if (last == 0 || last - first != size - 1) return -1;
    ZV_OSAL_MEM_FlushDcacheArea(kvirt, size);
    return 0;
}
EXPORT_SYMBOL(zv_block_flush_dcache_byaddr_safe);

u64 usr_virt_to_phys(unsigned long uaddr) { return ZV_OSAL_MEM_VirtToPhys(uaddr); }
EXPORT_SYMBOL(usr_virt_to_phys);

/* Maps a physical range directly, with no block record involved: nothing is counted and a second
   call makes its own mapping. The caller keeps the address and hands it to zv_cmm_fragment_unmap. */
void *zv_cmm_fragment_map2kern_nocache(u64 phys, unsigned long size) { return the_allocator.fragment_map(phys, size, 0); }
EXPORT_SYMBOL(zv_cmm_fragment_map2kern_nocache);

void *zv_cmm_fragment_map2kern_cache(u64 phys, unsigned long size) { return the_allocator.fragment_map(phys, size, 1); }
EXPORT_SYMBOL(zv_cmm_fragment_map2kern_cache);

void zv_cmm_fragment_unmap(void *kvirt) {
    if (kvirt) the_allocator.fragment_unmap(kvirt);
}
EXPORT_SYMBOL(zv_cmm_fragment_unmap);

/* ======================================================================== parameters */

static void log_add_failed(int level, const char *word, u64 start, u64 end, u64 size, const char *name) {
    _zv_printk(ZV_ID_SYS, CMM_TAG, level,
               "[CMM][%s]:Add CMM failed: phys(0x%08llX, 0x%llX), size=%luKB,    NAME=\"%s\"\n", word,
               (unsigned long long)start, (unsigned long long)end, (unsigned long)(size >> 10), name);
}

/* Reads entries of the form name,number,start,size separated by colons and registers each one. The
   first bad entry ends the parsing with -EINVAL, but partitions registered before it stay on the
   list, and zv_cmm_driver_init removes them. */
static int __zv_block_allocator_init(char *params) {
    char text[sizeof(setup_zones)];
    char *rest = text, *entry;
    int anonymous = 0;

    CMM_INFO("init parameters = %s \n ", params ? params : "");
    ZV_OSAL_LIB_memset(text, 0, sizeof(text));
    if (params) ZV_OSAL_LIB_strncpy(text, params, sizeof(text) - 1);
    while ((entry = cmm_strsep(&rest, ':')) != NULL) {
        char *fields[6];
        char *frest = entry, *f;
        int i = 0;
        struct cmm_partition *p;
        u64 start, size;

        if (!entry[0]) continue;
        while (i < 6 && (f = cmm_strsep(&frest, ',')) != NULL) fields[i++] = f;
        /* Splitting stops at six fields, so an entry with eight is reported as i=6. Only exactly
           four are accepted; the second must be present, but its value is not read and the
           selector is set to 0. */
        if (i != 4) {
            CMM_ERR("error parameters .  i=%d [expect cmmpool params=4]\n", i);
            return -EINVAL;
        }
        start = cmm_parse_number(fields[2], 1);
        size = cmm_parse_number(fields[3], 1);
        p = zv_cmm_partition_create(fields[0], 0, start, size);
        if (!p) continue;
        /* Tested before registration so that the log names the entry. The printed end is start -
           1, so an empty partition at 0x40000000 is shown as ending at 0x3FFFFFFF. */
        if (size == 0) {
            log_add_failed(3, "Error", start, start - 1, 0, p->name);
            zv_cmm_partiton_destroy(p);
            return -EINVAL;
        }
        if (size > zv_max_malloc_size) zv_max_malloc_size = size;
        if (zv_cmm_partition_register(p)) {
            log_add_failed(3, "Error", start, start + size - 1, size, p->name);
            zv_cmm_partiton_destroy(p);
            return -EINVAL;
        }
        if (ZV_OSAL_LIB_strcmp(p->name, CMM_DEFAULT_PARTITION) == 0) anonymous = 1;
    }
    /* An allocation without a partition name goes to the default partition, so a configuration
       that lacks it is refused as a whole. */
    if (!anonymous) {
        CMM_ERR("not found 'anonymous' partition. CMM must enable 'anonymous' partition \n");
        return -EINVAL;
    }
    return 0;
}

/* Map partitions: known, mappable physical ranges that are not allocated from. */
static void zv_map_partition_init(const char *params) {
    char text[sizeof(mmap_partition)];
    char *rest = text, *entry;

    ZV_OSAL_LIB_memset(text, 0, sizeof(text));
    ZV_OSAL_LIB_strncpy(text, params, sizeof(text) - 1);
    /* The entries are start,size pairs. A range that conflicts is logged and skipped and the later
       ones are still tried, whereas an entry with a missing field ends the parsing and keeps what
       was added before it. */
    while ((entry = cmm_strsep(&rest, ':')) != NULL) {
        char *fields[2] = {NULL, NULL};
        char *frest = entry;
        struct cmm_partition *p, *m;
        u64 start, size;
        int i, refused = 0;

        if (!entry[0]) continue;
        CMM_INFO("map :line = %s \n ", entry);
        for (i = 0; i < 2; i++) {
            fields[i] = cmm_strsep(&frest, ',');
            if (!fields[i]) break;
            CMM_INFO("map :arg[%d] = %s \n ", i, fields[i]);
        }
        if (i < 2) {
            CMM_ERR("error parameters  i=%d ", i);
            return;
        }
        start = cmm_parse_number(fields[0], 0);
        size = cmm_parse_number(fields[1], 0);
        p = zv_cmm_partition_create("null", 0, start, size);
        if (!p) continue;
        ZV_OSAL_SYNC_down(&mmz_lock);
        /* A new range must be clear of the allocatable partitions, checked here, and of the
           earlier map partitions, checked by the loop below. Both checks and the insertion share
           one hold of the lock. */
        if (_check_partition(start, size)) {
            CMM_ERR("Add register CMM failed!(Partition Name = %s)\n", p->name);
            refused = 1;
        } else {
            list_for_each_entry(m, &map_partition_list, list) {
                u64 m_end = m->phys_start + m->nbytes;
                /* Ends are exclusive again. With 0x80000000 of 1M present, a range at 0x80080000
                   is refused since it starts below 0x80100000, and one at 0x90000000 is accepted. */
                if (start < m_end && (start >= m->phys_start || start + size > m->phys_start)) {
                    CMM_ERR("Conflict CMM: phys = 0x%llx \n", (unsigned long long)m->phys_start);
                    CMM_ERR("CMM new:   phys(0x%08llX, 0x%llX), size=%luKB,    NAME=\"%s\"\n",
                            (unsigned long long)start, (unsigned long long)(start + size - 1),
                            (unsigned long)(size >> 10), p->name);
                    CMM_ERR("CMM has been existed: phys(0x%08llX, 0x%llX), size=%luKB,    NAME=\"%s\"\n",
                            (unsigned long long)m->phys_start, (unsigned long long)(m_end - 1),
                            (unsigned long)(m->nbytes >> 10), m->name);
                    CMM_ERR("Add new CMM failed! phys = 0x%llx \n", (unsigned long long)start);
                    CMM_ERR("Add register CMM mapp failed!(Partition Name = %s)\n", p->name);
                    refused = 1;
                    break;
                }
            }
            if (!refused) list_add(&p->list, &map_partition_list);
        }
        ZV_OSAL_SYNC_up(&mmz_lock);
        if (refused) {
            log_add_failed(6, "Info", start, start + size - 1, size, p->name);
            zv_cmm_partiton_destroy(p);
        }
    }
}

/* ======================================================================== proc file */

static int zv_cmm_info_proc_read(ZV_OSAL_PROC_ENTRY_T *entry) {
    void *s = entry->seqfile;
    struct cmm_partition *p;
    struct cmm_block *b;
    u64 total = 0, used = 0, remain;
    int parts = 0, blocks = 0;

    /* The lock is held for the whole report, so the partitions, blocks and totals printed belong
       to one moment. Allocations and frees wait until the read is done. */
    ZV_OSAL_SYNC_down(&mmz_lock);
    ZV_OSAL_DBG_seq_printf(s, "--------------------SDK VERSION-------------------\n");
    ZV_OSAL_DBG_seq_printf(s, "%s\n", ZV_CMM_VERSION_BANNER);
    list_for_each_entry(p, &partition_list, list) {
        const struct cmm_partition_stat *st = &p->stat;
        ZV_OSAL_DBG_seq_printf(s, "+---PARTITION: Phys(0x%08llX, 0x%llX), Size=%luKB(%luMB),    NAME=\"%s\"\n",
                               (unsigned long long)p->phys_start, (unsigned long long)(p->phys_start + p->nbytes - 1),
                               (unsigned long)(p->nbytes >> 10), (unsigned long)(p->nbytes >> 20), p->name);
        ZV_OSAL_DBG_seq_printf(
            s,
            " nBlock(Max=%lu, Cur=%lu, New=%lu, Free=%lu)  nbytes(Max=%luB(%luKB,%luMB), Cur=%luB(%luKB,%luMB), "
            "New=%luB(%luKB,%luMB), Free=%luB(%luKB,%luMB))  Block(Max=%luB(%luKB,%luMB), Min=%luB(%luKB,%luMB), "
            "Avg=%luB(%luKB,%luMB)) \n",
            (unsigned long)st->blk_max, (unsigned long)st->blk_cur, (unsigned long)st->blk_new,
            (unsigned long)st->blk_free, (unsigned long)st->bytes_max, (unsigned long)(st->bytes_max >> 10),
            (unsigned long)(st->bytes_max >> 20), (unsigned long)st->bytes_cur, (unsigned long)(st->bytes_cur >> 10),
            (unsigned long)(st->bytes_cur >> 20), (unsigned long)st->bytes_new, (unsigned long)(st->bytes_new >> 10),
            (unsigned long)(st->bytes_new >> 20), (unsigned long)st->bytes_free, (unsigned long)(st->bytes_free >> 10),
            (unsigned long)(st->bytes_free >> 20), (unsigned long)st->blk_largest,
            (unsigned long)(st->blk_largest >> 10), (unsigned long)(st->blk_largest >> 20),
            (unsigned long)st->blk_smallest, (unsigned long)(st->blk_smallest >> 10),
            (unsigned long)(st->blk_smallest >> 20), (unsigned long)st->blk_avg, (unsigned long)(st->blk_avg >> 10),
            (unsigned long)(st->blk_avg >> 20));
        list_for_each_entry(b, &p->blocks, list) {
            ZV_OSAL_DBG_seq_printf(s, "   |-Block: phys(0x%08lX, 0x%08lX), cache =%s, length=%luKB(%luMB),    name=\"%s\"\n",
                                   (unsigned long)b->phys_addr, (unsigned long)zv_block_end_inclusive(b),
                                   b->cache_attr == 1 ? "cacheable" : "non-cacheable", (unsigned long)(b->length >> 10),
                                   (unsigned long)(b->length >> 20), b->name);
            used += b->length >> 10;
            blocks++;
        }
        total += p->nbytes >> 10;
        parts++;
    }
    if (total) {
        /* Totals are kept in KB and split for display: 5000KB used is shown as 4MB + 904KB, from
           5000 >> 10 and 5000 & 0x3ff. */
        remain = total - used;
        ZV_OSAL_DBG_seq_printf(s,
                               "\n---CMM_USE_INFO:\n total size=%dKB(%dMB),used=%dKB(%dMB + %dKB),remain=%dKB(%dMB + "
                               "%dKB),partition_number=%d,block_number=%d\n",
                               (int)total, (int)(total >> 10), (int)used, (int)(used >> 10), (int)(used & 0x3ff),
                               (int)remain, (int)(remain >> 10), (int)(remain & 0x3ff), parts, blocks);
    }
    ZV_OSAL_SYNC_up(&mmz_lock);
    return 0;
}

/* ======================================================================== module life */

/* Removes every partition; blocks still present are reported and dropped with it. */
static void zv_cmm_remove_partitions(void) {
    struct cmm_partition *p, *pn;
    struct cmm_block *b, *bn;

    list_for_each_entry_safe(p, pn, &map_partition_list, list) {
        int n;
        CMM_INFO("CMM force removed: phys(0x%08llX, 0x%llX), size=%luKB,    NAME=\"%s\"\n",
                 (unsigned long long)p->phys_start, (unsigned long long)(p->phys_start + p->nbytes - 1),
                 (unsigned long)(p->nbytes >> 10), p->name);
        ZV_OSAL_SYNC_down(&mmz_lock);
        n = report_lost_blocks(p, 1);
        if (n) CMM_ERR("%d Blocks are not free, CMM<%s> can not be unregistered!\n", n, p->name);
        list_del(&p->list);
        ZV_OSAL_SYNC_up(&mmz_lock);
        zv_cmm_partiton_destroy(p);
    }
    /* The safe form of the walk fetches the next entry beforehand, because p is freed at the end
       of each pass. The lock is not held around the loop, as zv_cmm_partition_unregister takes it
       itself. */
    list_for_each_entry_safe(p, pn, &partition_list, list) {
        CMM_INFO("CMM force removed: phys(0x%08llX, 0x%llX), size=%luKB,    NAME=\"%s\"\n",
                 (unsigned long long)p->phys_start, (unsigned long long)(p->phys_start + p->nbytes - 1),
                 (unsigned long)(p->nbytes >> 10), p->name);
        /* Unregistering refuses while blocks remain, but the partition is destroyed below either
           way. So the block records are freed here and the partition is unlinked by hand before
           its memory goes. */
        if (zv_cmm_partition_unregister(p)) {
            /* the module goes: its records go with it */
            ZV_OSAL_SYNC_down(&mmz_lock);
            list_for_each_entry_safe(b, bn, &p->blocks, list) {
                list_del(&b->list);
                ZV_OSAL_MEM_kfree(b);
            }
            list_del(&p->list);
            ZV_OSAL_SYNC_up(&mmz_lock);
        }
        zv_cmm_partiton_destroy(p);
    }
}

static int __init zv_cmm_driver_init(void) {
    int rc;

    _zv_printk(ZV_ID_SYS, CMM_TAG, 6, "%s\n", ZV_CMM_VERSION_BANNER);
    /* a start that failed before leaves the lock usable: the calls answer "nothing" then */
    ZV_OSAL_SYNC_sema_destroy(&mmz_lock);
    ZV_OSAL_SYNC_sema_init(&mmz_lock, 1);
    /* The lists are emptied before any parameter is checked. After a refused start, lookups then
       walk empty lists and answer that nothing was found. */
    INIT_LIST_HEAD(&partition_list);
    INIT_LIST_HEAD(&map_partition_list);
    /* Parsing may have raised the limit during an earlier start, so it is set back before the new
       text is read. */
    zv_max_malloc_size = CMM_MAX_MALLOC_DEFAULT;

    /* This name is refused without a log line, unlike other unknown names, which are logged with
       the value that was given. */
    if (ZV_OSAL_LIB_strcmp(setup_allocator, "cma") == 0) return -EINVAL;
    if (ZV_OSAL_LIB_strcmp(setup_allocator, "zenvra") != 0) {
        CMM_ERR("The module param is invalid.which is \"%s\"\n", setup_allocator);
        zv_cmm_remove_partitions();
        return -EINVAL;
    }
    zv_allocator_setopt(&the_allocator);
    rc = the_allocator.init(setup_zones);
    if (rc) {
        CMM_ERR("The module param is invalid.which is \"%s\"\n", setup_zones);
        zv_cmm_remove_partitions();
        return rc;
    }
    g_cmm_proc = ZV_OSAL_DBG_create_proc_entry(g_cmm_proc_name, NULL);
    /* The proc file is only for information, so failing to create it is logged and the module
       still starts. */
    if (!g_cmm_proc) CMM_ERR("proc_create %s failed!\n", g_cmm_proc_name);
    else g_cmm_proc->read = zv_cmm_info_proc_read;
    zv_cmm_userdev_adapter_init();
    /* Runs after the allocatable partitions are registered, because the map ranges are checked
       against them. Errors in this text don't fail the start. */
    if (mmap_partition[0]) zv_map_partition_init(mmap_partition);
    CMM_INFO("CMM module has been started successfully. ['%s']\n", setup_zones);
    return 0;
}

/* The user device side is shut down before the partitions it could use are removed. The lock is
   destroyed last because removing the partitions still takes it. */
static void __exit zv_cmm_driver_exit(void) {
    zv_cmm_userdev_adapter_exit();
    zv_cmm_remove_partitions();
    if (g_cmm_proc) {
        ZV_OSAL_DBG_remove_proc_entry(g_cmm_proc_name, NULL);
        g_cmm_proc = NULL;
    }
    ZV_OSAL_SYNC_sema_destroy(&mmz_lock);
}

module_init(zv_cmm_driver_init);
module_exit(zv_cmm_driver_exit);
MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("zv_cmm: contiguous memory partitions and blocks");
