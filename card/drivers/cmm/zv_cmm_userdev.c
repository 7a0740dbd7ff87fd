/* zv_cmm: the user device "/dev/zv_cmm": commands, user mappings and per-process clean-up. */
#include "zv_cmm_internal.h"
#include "zv_cmm_ioctl.h"

/* Lets user processes allocate, map, flush and free card memory through one device. An ioctl
   enters at zv_cmm_userdev_adapter_ioctl, which either translates the command and runs a handler
   of g_mmb_cmds on a converted request, or picks a handler of g_dispatched by the command's low
   byte; both ways hold the file's semaphore around the handler. Each open file has a context whose
   hash buckets hold one entry per allocated block, with counters for its user mappings. To map
   memory, map_to_user puts the cache mode into the file's flags, and zv_cmm_userdev_mmap reads it
   there. Release frees what the process left behind, and the last close also resets the shared
   configuration. */
#define CMM_BUCKETS 32

/* The bit field of a block information. */
#define BI_PROT_MASK 0xffu
/* Protection sits in bits 0 to 7 and the mmap flags in bits 8 to 19: protection 3 with flags 1 is
   stored as 0x103. Bits 28 and 29 lie outside both masks, so replacing these two fields keeps the
   state bits. */
#define BI_FLAGS_SHIFT 8
#define BI_FLAGS_MASK (0xfffu << BI_FLAGS_SHIFT)
/* Set when a free arrives while the entry is still mapped; the unmap that removes the last use
   then frees the block. */
#define BI_DELAYED_FREE (1u << 28)
/* Describes the standard mapping. The fast mappings need no such bit, as each cache kind has its
   own address and counter. */
#define BI_CACHED_MAP (1u << 29)
#define BI_PROT(bits) ((bits)&BI_PROT_MASK)
#define BI_FLAGS(bits) (((bits)&BI_FLAGS_MASK) >> BI_FLAGS_SHIFT)
/* Both parts are masked, so flag bits above the twelfth are cut off and cannot spill into the
   state bits. */
#define BI_MAKE(prot, flags) (((prot)&BI_PROT_MASK) | (((flags) << BI_FLAGS_SHIFT) & BI_FLAGS_MASK))

/* The driver's form of a request, and (as a copy) a process's entry of an allocated block. */
struct cmm_block_info {
    /* In an entry this is the start of the block; in a request it may be any address inside the
       block, and handlers work with the difference. */
    u64 phys_addr;
    u64 align;
    /* The size as requested, not rounded; entry_len() gives the page-rounded length that is really
       mapped. */
    u64 size;
    u32 order;
    u64 mapped;             /* the standard mapping */
    u64 virtaddr_cached;    /* the fast mappings */
    u64 virtaddr_noncached;
    u64 cached;
    u32 bits;
    char block_name[CMM_NAME_LEN];
    char partition_name[CMM_NAME_LEN];
    u64 gfp;
    /* Standard mappings handed out. It moves in step with mmb_ref, which counts the block
       references taken for them; release uses mmb_ref to return those references. */
    s32 map_ref;
    s32 mmb_ref;
    /* Counters of the two fast mappings. They hold no block reference, so they delay a free just
       through entry_idle(). */
    s32 map_cached_ref;
    s32 map_nocached_ref;
    u32 kmap_held; /* the cached standard mapping holds a kernel mapping of the block */
    struct list_head list;
    /* Set in a process's entry; in a request it stays null after get_mmi_from_user. */
    struct cmm_block *block;
};

/* A mapping of a range outside the process's entries, kept for the address lookups. */
struct cmm_unmanaged_map {
    /* These records help to answer address lookups; dropping one does not unmap anything. */
    struct list_head list;
    u64 uaddr;
    u64 len;
    int cached;
};

/* One per open file. Lock discipline: `sem` guards the buckets, the unmanaged list, the file's
 * mapping mode and the remapping pid; it is taken before mmz_lock. */
struct cmm_user_context {
    u32 owner_pid;
    /* Holds the caller's process id while map_to_user is mapping, and 0 otherwise. */
    u32 remapping_pid;
    ZV_OSAL_SYNC_semaphore_t sem;
    /* An entry is filed under the hash of its block's start address, so a lookup by an inner
       address may have to scan the other buckets. */
    struct list_head buckets[CMM_BUCKETS];
    struct list_head unmanaged;
};

/* Internal commands: type 'm' with the size of the driver's request form (200), 'c' 0x28. */
#define CMM_INTERNAL_SIZE 200
/* The read direction matters beyond the encoding: mmb_command_locked copies the request back to
   the user only for commands that carry it. The free command below is write-only and returns just
   a status. */
#define CMM_CMD_RW(nr) _IOC(_IOC_READ | _IOC_WRITE, 'm', nr, CMM_INTERNAL_SIZE)
#define IOC_MMB_ALLOC CMM_CMD_RW(0x0A)
#define IOC_MMB_FREE _IOC(_IOC_WRITE, 'm', 0x0C, CMM_INTERNAL_SIZE)
#define IOC_MMB_ALLOC_V2 CMM_CMD_RW(0x0D)
#define IOC_MMB_USER_REMAP CMM_CMD_RW(0x14)
#define IOC_MMB_USER_REMAP_CACHED CMM_CMD_RW(0x15)
#define IOC_MMB_USER_UNMAP CMM_CMD_RW(0x16)
#define IOC_MMB_VIRT_GET_PHYS CMM_CMD_RW(0x17)
#define IOC_MMB_USER_REMAP_FAST CMM_CMD_RW(0x18)
#define IOC_MMB_USER_REMAP_CACHED_FAST CMM_CMD_RW(0x19)
#define IOC_MMB_USER_UNMAP_V2 CMM_CMD_RW(0x1A)
#define IOC_MMB_FLUSH_DCACHE _IO('c', 0x28)

/* Pins the encoding: direction 3 in the top two bits, size 200 (0xC8) in bits 16 to 29, 'm' (0x6D)
   in bits 8 to 15 and number 0x0A give 0xC0C86D0A. */
_Static_assert(IOC_MMB_ALLOC == 0xC0C86D0Au, "internal alloc command");
_Static_assert(IOC_MMB_FREE == 0x40C86D0Cu, "internal free command");
_Static_assert(IOC_MMB_USER_UNMAP_V2 == 0xC0C86D1Au, "internal unmap v2 command");
_Static_assert(IOC_MMB_FLUSH_DCACHE == 0x00006328u, "internal flush command");

static ZV_OSAL_DEV_T *g_cmm_dev;
/* Open files of the device; the release that brings it to 0 cleans the partitions and resets the
   configuration. */
static ZV_OSAL_SYNC_atomic_t cmm_dev_open_count;

/* Public commands that are served by the internal handlers. A command not listed here goes on to
   _dispatch_zv_cmd. */
static const struct {
    unsigned int cmd;
    unsigned int internal;
    const char *name;
} g_cmd_covert[] = {
    {SYS_IOC_MEM_ALLOC, IOC_MMB_ALLOC, "SYS_IOC_MEM_ALLOC"},
    {SYS_IOC_MEM_FLUSH_CACHE, IOC_MMB_FLUSH_DCACHE, "SYS_IOC_MEM_FLUSH_CACHE"},
    {SYS_IOC_MEM_FREE, IOC_MMB_FREE, "SYS_IOC_MEM_FREE"},
    {SYS_IOC_MEM_ALLOC_V2, IOC_MMB_ALLOC_V2, "SYS_IOC_MEM_ALLOC_V2"},
    {SYS_IOC_MEM_REMAP_CACHED, IOC_MMB_USER_REMAP_CACHED, "SYS_IOC_MEM_REMAP_CACHED"},
    {SYS_IOC_MEM_REMAP, IOC_MMB_USER_REMAP, "SYS_IOC_MEM_REMAP"},
    {SYS_IOC_MEM_UNMAP, IOC_MMB_USER_UNMAP, "SYS_IOC_MEM_UNMAP"},
    {SYS_IOC_MEM_VIRT_GET_PHYS, IOC_MMB_VIRT_GET_PHYS, "SYS_IOC_MEM_VIRT_GET_PHYS"},
    {SYS_IOC_MEM_REMAP_FAST, IOC_MMB_USER_REMAP_FAST, "SYS_IOC_MEM_REMAP_FAST"},
    {SYS_IOC_MEM_REMAP_CACHED_FAST, IOC_MMB_USER_REMAP_CACHED_FAST, "SYS_IOC_MEM_REMAP_CACHED_FAST"},
    {SYS_IOC_MEM_UNMAP_V2, IOC_MMB_USER_UNMAP_V2, "SYS_IOC_MEM_UNMAP_V2"},
};

/* ======================================================================== entries */

static u32 g_crc_table[256];

/* Fills the lookup table of the reflected CRC-32. It has to run before the first entry is filed,
   since an entry filed under another table would not be found in its hashed bucket. */
static void crc_build(void) {
    u32 i, j;
    for (i = 0; i < 256; i++) {
        u32 c = i;
        /* One round per bit: shift right and, when the bit shifted out was 1, fold in the
           polynomial. */
        for (j = 0; j < 8; j++) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        g_crc_table[i] = c;
    }
}

/* CRC-32 over bits 12-19, 20-27 and 28-35 of the address. */
static u32 calculate_crc(u64 phys) {
    /* The low 12 bits are left out, so all addresses of one 4096-byte page share a bucket. For
       0x12345678 the bytes are 0x45, 0x23 and 0x01. */
    u8 bytes[3] = {(u8)((phys >> 12) & 0xFF), (u8)((phys >> 20) & 0xFF), (u8)((phys >> 28) & 0xFF)};
    u32 crc = 0xFFFFFFFFu;
    unsigned int i;
    for (i = 0; i < 3; i++) crc = g_crc_table[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

static struct list_head *bucket_of(struct cmm_user_context *ctx, u64 phys) {
    /* Masking replaces a modulo and is right as long as CMM_BUCKETS is a power of two; with 32
       buckets the low five bits choose. */
    return &ctx->buckets[calculate_crc(phys) & (CMM_BUCKETS - 1)];
}

/* User mappings cover whole pages, so a block of 5000 bytes counts as 8192 for mapping, unmapping
   and address tests. */
static u64 entry_len(const struct cmm_block_info *e) { return CMM_PAGE_ALIGN(e->size); }

static int entry_contains(const struct cmm_block_info *e, u64 phys) {
    /* The first comparison keeps the subtraction from wrapping, and comparing a distance avoids
       computing an end address that could overflow. */
    return phys >= e->phys_addr && phys - e->phys_addr < entry_len(e);
}

/* A base of 0 stands for "not mapped" and matches no address, not even 0. */
static int in_range(u64 base, u64 len, u64 addr) { return base && addr >= base && addr - base < len; }

/* The entry whose block holds `phys`: the hashed bucket first, then every bucket. */
static struct cmm_block_info *get_blockinfo_safe(struct cmm_user_context *ctx, u64 phys) {
    struct cmm_block_info *e;
    int i;
    list_for_each_entry(e, bucket_of(ctx, phys), list) {
        if (entry_contains(e, phys)) return e;
    }
    /* An inner address can hash differently from the block's start. For a block at 0x100000,
       address 0x102000 feeds 0x02 instead of 0x00 into the first hash byte, so the remaining
       buckets are searched before giving up. */
    for (i = 0; i < CMM_BUCKETS; i++) {
        list_for_each_entry(e, &ctx->buckets[i], list) {
            if (entry_contains(e, phys)) return e;
        }
    }
    CMM_INFO("BLOCK(0x%llx) not found in CMM!\n", (unsigned long long)phys);
    return NULL;
}

/* True when no standard mapping, block reference for one, or fast mapping is left. The entry's own
   block reference is not part of these counters. */
static int entry_idle(const struct cmm_block_info *e) {
    return e->map_ref <= 0 && e->mmb_ref <= 0 && e->map_cached_ref <= 0 && e->map_nocached_ref <= 0;
}

/* Unlinks and frees the entry and its block: the block free's result, or -1 when dropping the
 * reference already freed a released block. */
static int _usrdev_block_free(struct cmm_block_info *e) {
    struct cmm_block *b = e->block;
    int rc;
    list_del(&e->list);
    /* Drops the reference that block_alloc took for the entry. A result of -2 means the block is
       gone already, so zv_block_free must not be called on it. */
    rc = zv_block_put(b) == -2 ? -1 : zv_block_free(b);
    /* The entry is invalid from here on; callers may use the return value but not the pointer. */
    ZV_OSAL_MEM_kfree(e);
    return rc;
}

static void log_delayed(const struct cmm_block_info *e) {
    CMM_INFO("delayed_free=%d,map_ref=%d,mmb_ref=%d,map_nocached_ref=%d,map_cached_ref=%d\n",
             (e->bits & BI_DELAYED_FREE) ? 1 : 0, e->map_ref, e->mmb_ref, e->map_nocached_ref, e->map_cached_ref);
}

/* Frees an entry marked for delayed free once nothing maps it any longer. */
static void free_if_delayed(struct cmm_block_info *e) {
    /* May free `e`, so it has to be the caller's last use of the entry. */
    if ((e->bits & BI_DELAYED_FREE) && entry_idle(e)) _usrdev_block_free(e);
}

/* ======================================================================== user mappings */

static void set_mapping_mode(ZV_OSAL_FILE_T *file, int cached) {
    /* The sync bits in the file's flags carry the cache mode: set means non-cached. They belong to
       the whole file, which is why the context's semaphore must be held from here until the
       mapping is made. */
    if (cached) file->f_flags &= ~ZV_OSAL_O_SYNC_BITS;
    else file->f_flags |= ZV_OSAL_O_SYNC_BITS;
}

/* Maps [phys, phys + len) of the device into the caller; the address or an error value. */
static unsigned long map_to_user(ZV_OSAL_FILE_T *file, struct cmm_user_context *ctx, u64 phys, u64 len, int cached,
                                 u32 prot, u32 flags) {
    unsigned long addr;
    /* The mode must be in place before the mapping call, because zv_cmm_userdev_mmap picks the
       page protection from it. */
    set_mapping_mode(file, cached);
    ctx->remapping_pid = (u32)ZV_OSAL_get_current_pid();
    /* The physical address travels as the file offset, and zv_cmm_userdev_mmap gets it back from
       the page offset. It must be page-aligned, which the callers check beforehand. */
    addr = ZV_OSAL_MEM_AddrMmap(file->filp, 0, (unsigned long)len, prot, flags, (unsigned long)phys);
    ctx->remapping_pid = 0;
    return addr;
}

static void unmanaged_add(struct cmm_user_context *ctx, u64 uaddr, u64 len, int cached) {
    struct cmm_unmanaged_map *m = ZV_OSAL_MEM_kzalloc(sizeof(*m), ZV_OSAL_GFP_KERNEL);
    if (!m) return; /* only the cache kind of later address lookups is lost */
    m->uaddr = uaddr;
    m->len = len;
    m->cached = cached;
    list_add(&m->list, &ctx->unmanaged);
}

static void unmanaged_forget(struct cmm_user_context *ctx, u64 uaddr, u64 len) {
    struct cmm_unmanaged_map *m, *n;
    list_for_each_entry_safe(m, n, &ctx->unmanaged, list) {
        /* Overlap of two half-open ranges: a record [0x1000, 0x3000) is dropped when [0x2000,
           0x4000) is unmapped, but not when the unmapped range starts at 0x3000. A partial overlap
           drops the whole record. */
        if (m->uaddr < uaddr + len && uaddr < m->uaddr + m->len) {
            list_del(&m->list);
            ZV_OSAL_MEM_kfree(m);
        }
    }
}

/* Whether a user address lies in a cached mapping that this file made. */
static int virt_is_cached(struct cmm_user_context *ctx, u64 uaddr) {
    struct cmm_block_info *e;
    struct cmm_unmanaged_map *m;
    int i;
    for (i = 0; i < CMM_BUCKETS; i++) {
        list_for_each_entry(e, &ctx->buckets[i], list) {
            /* The first match decides. A cached standard mapping is tested here, so the last test
               in this loop is left with the non-cached one. The counters are tested along with the
               addresses, so an address whose count has run out is ignored. */
            if (e->map_ref > 0 && (e->bits & BI_CACHED_MAP) && in_range(e->mapped, entry_len(e), uaddr)) return 1;
            if (e->map_cached_ref > 0 && in_range(e->virtaddr_cached, entry_len(e), uaddr)) return 1;
            if (e->map_nocached_ref > 0 && in_range(e->virtaddr_noncached, entry_len(e), uaddr)) return 0;
            if (e->map_ref > 0 && in_range(e->mapped, entry_len(e), uaddr)) return 0;
        }
    }
    list_for_each_entry(m, &ctx->unmanaged, list) {
        if (in_range(m->uaddr, m->len, uaddr)) return m->cached;
    }
    /* An address that this file has no record of is reported as non-cached. */
    return 0;
}

/* ======================================================================== record conversion */

static int get_mmi_from_user(struct cmm_block_info *mi, unsigned long arg) {
    cmm_ioc_param rec;
    char name[CMM_IOC_NAME_LEN];
    char *colon;

    /* The counters, the list links and the block pointer have no source in the user's record. They
       must start at zero because block_alloc copies this whole structure into a new entry. */
    ZV_OSAL_LIB_memset(mi, 0, sizeof(*mi));
    if (ZV_OSAL_DEV_copy_from_user(&rec, (const void __user *)arg, sizeof(rec))) {
        CMM_ERR("copy from user error(size = %lu).\n", (unsigned long)sizeof(rec));
        CMM_ERR("\n : arg = %lu\n", arg);
        return -EFAULT;
    }
    mi->phys_addr = rec.phys;
    mi->size = rec.size;
    mi->align = rec.align;
    mi->mapped = rec.virt;
    mi->virtaddr_cached = rec.virt_cached;
    mi->virtaddr_noncached = rec.virt_noncached;
    /* Any other type value leaves `cached` at 0 and the bit clear, which is the same as
       non-cached. */
    if (rec.type == CMM_IOC_TYPE_NONCACHED) {
        mi->cached = 0;
    } else if (rec.type == CMM_IOC_TYPE_CACHED) {
        mi->cached = 1;
        mi->bits |= BI_CACHED_MAP;
    }
    ZV_OSAL_LIB_memcpy(name, rec.name, sizeof(name));
    /* The name comes from user space and may fill its field without a terminator, so one is forced
       before the string search. */
    name[sizeof(name) - 1] = '\0';
    colon = ZV_OSAL_LIB_strstr(name, ":");
    /* The name is split at its first colon: "a:b" gives partition "a" and block "b", and a name
       without a colon is a block of "anonymous". */
    if (colon) {
        *colon = '\0';
        ZV_OSAL_LIB_strncpy(mi->partition_name, name, CMM_NAME_LEN - 1);
        ZV_OSAL_LIB_strncpy(mi->block_name, colon + 1, CMM_NAME_LEN - 1);
    } else {
        ZV_OSAL_LIB_strncpy(mi->partition_name, CMM_DEFAULT_PARTITION, CMM_NAME_LEN - 1);
        ZV_OSAL_LIB_strncpy(mi->block_name, name, CMM_NAME_LEN - 1);
    }
    /* A request has no protection fields of its own, so each one starts as readable, writable and
       shared. These bits take precedence over the entry's when a mapping is made. */
    mi->bits |= BI_MAKE(ZV_OSAL_PROT_READ | ZV_OSAL_PROT_WRITE, ZV_OSAL_MAP_SHARED);
    mi->bits &= ~BI_DELAYED_FREE;
    return 0;
}

static int set_mmi_to_user(const struct cmm_block_info *mi, unsigned long arg) {
    cmm_ioc_param rec;
    /* Fields that are not set below go back as zero, the name and type included, and no leftover
       kernel stack bytes reach the user. */
    ZV_OSAL_LIB_memset(&rec, 0, sizeof(rec));
    rec.phys = mi->phys_addr;
    rec.virt = mi->mapped;
    rec.virt_cached = mi->virtaddr_cached;
    rec.virt_noncached = mi->virtaddr_noncached;
    rec.size = (uint32_t)mi->size;
    if (ZV_OSAL_DEV_copy_to_user((void __user *)arg, &rec, sizeof(rec))) {
        CMM_ERR("\n : alloc error. arg = %lu\n", arg);
        return -EFAULT;
    }
    return 0;
}

/* Prints the request as the driver understood it, after the name has been split and the cache kind
   decoded. */
static void debug_request(const char *title, const struct cmm_block_info *mi) {
    CMM_DEBUG(">>>>>>>>>%s>>>>>>>> \n", title);
    CMM_DEBUG("size = 0x%lx \n", (unsigned long)mi->size);
    CMM_DEBUG("align = 0x%lx \n", (unsigned long)mi->align);
    CMM_DEBUG("block_name = %s \n", mi->block_name);
    CMM_DEBUG("partition_name = %s \n", mi->partition_name);
    CMM_DEBUG("phys_addr = 0x%llx \n", (unsigned long long)mi->phys_addr);
    CMM_DEBUG("mapped = 0x%lx \n", (unsigned long)mi->mapped);
    CMM_DEBUG(" %s \n", mi->cached ? "cache" : "non-cache");
}

static void debug_result(const char *title, const struct cmm_block_info *mi) {
    CMM_DEBUG("<<<<<<<<<<<<%s<<<<<<<<<< \n", title);
    CMM_DEBUG("phys_addr = 0x%llx \n", (unsigned long long)mi->phys_addr);
    CMM_DEBUG("mapped = 0x%lx \n", (unsigned long)mi->mapped);
}

/* ======================================================================== converted commands */

typedef long (*cmm_cmd_handler)(ZV_OSAL_FILE_T *file, struct cmm_user_context *ctx, struct cmm_block_info *mi);

/* Allocates a block and files an entry for it under this file. On failure nothing stays behind; on
   success just the physical address is added to the request, as user mappings are made by separate
   commands. */
static long block_alloc(struct cmm_user_context *ctx, struct cmm_block_info *mi, int v2) {
    struct cmm_block *b;
    struct cmm_block_info *e;

    debug_request(v2 ? "Block Alloc(V2)" : "Block Alloc", mi);
    b = v2 ? zv_block_alloc_v2(mi->block_name, (unsigned long)mi->size, (unsigned long)mi->align, 0,
                               mi->partition_name, 0)
           : zv_block_alloc(mi->block_name, (unsigned long)mi->size, (unsigned long)mi->align, 0, mi->partition_name);
    if (!b) {
        if (v2)
            CMM_ERR("New Block(%s, %lu, 0x%lx, %lu, %s) failed!\n", mi->block_name, (unsigned long)mi->size,
                    (unsigned long)mi->align, 0ul, mi->partition_name);
        else
            CMM_ERR("New Block(block name='%s', size=%lu, align=0x%lx,partition name='%s') failed!\n", mi->block_name,
                    (unsigned long)mi->size, (unsigned long)mi->align, mi->partition_name);
        return -ENOMEM;
    }
    e = ZV_OSAL_MEM_kmalloc(sizeof(*e), ZV_OSAL_GFP_KERNEL);
    if (!e) {
        /* Without an entry the process could not name the block again and release would not find
           it, so it is given back at once. */
        zv_block_free(b);
        if (v2) CMM_ERR("alloc block info failed!\n");
        else CMM_ERR("alloc failed! size = %lu\n", (unsigned long)sizeof(*e));
        return -ENOMEM;
    }
    *e = *mi;
    /* The copied request holds whatever address the user sent; the real one must be in place
       before the bucket is computed from it. */
    e->phys_addr = b->phys_addr;
    e->block = b;
    /* The entry's fallback protection is read-only and shared. The remap commands use it when a
       request brings no bits, and a successful standard mapping replaces it with what was used. */
    e->bits = (e->bits & ~(BI_PROT_MASK | BI_FLAGS_MASK)) | BI_MAKE(ZV_OSAL_PROT_READ, ZV_OSAL_MAP_SHARED);
    list_add_tail(&e->list, bucket_of(ctx, e->phys_addr));
    /* This reference belongs to the entry itself and lasts until _usrdev_block_free; each standard
       mapping takes a further one. */
    zv_block_get(b);
    mi->phys_addr = b->phys_addr;
    debug_result(v2 ? "Block Alloc to User(V2)" : "Block Alloc to User", mi);
    return 0;
}

static long ioc_alloc(ZV_OSAL_FILE_T *file, struct cmm_user_context *ctx, struct cmm_block_info *mi) {
    (void)file;
    return block_alloc(ctx, mi, 0);
}

static long ioc_alloc_v2(ZV_OSAL_FILE_T *file, struct cmm_user_context *ctx, struct cmm_block_info *mi) {
    (void)file;
    return block_alloc(ctx, mi, 1);
}

static long ioc_free(ZV_OSAL_FILE_T *file, struct cmm_user_context *ctx, struct cmm_block_info *mi) {
    struct cmm_block_info *e;
    (void)file;
    debug_request("Block Free", mi);
    /* Any address inside the block will do, since the lookup goes by range. */
    e = get_blockinfo_safe(ctx, mi->phys_addr);
    if (!e) return -1;
    /* A repeated free succeeds without effect; the block is already waiting for its last unmap. */
    if (e->bits & BI_DELAYED_FREE) {
        CMM_INFO("BLOCK<%s> is delayed_free, can not free again!\n", e->block_name);
        return 0;
    }
    if (!entry_idle(e)) {
        CMM_INFO("BLOCK<%s> is still in use!map_ref=%d,map_nocached_ref=%d,map_cached_ref=%d\n", e->block_name,
                 e->map_ref, e->map_nocached_ref, e->map_cached_ref);
        /* The caller gets success although the memory is still there. The entry stays findable so
           that the unmap commands can reach it and finish the free. */
        e->bits |= BI_DELAYED_FREE;
        return 0;
    }
    return _usrdev_block_free(e);
}

/* The standard mapping of a process entry: counted, one per entry, with a block reference each. */
static long ioctl_block_user_remap(ZV_OSAL_FILE_T *file, struct cmm_user_context *ctx, struct cmm_block_info *mi,
                                   int cached) {
    struct cmm_block_info *e;
    u64 offset, saved_attr;
    u32 saved_bits, prot, flags;
    unsigned long addr;

    debug_request(cached ? "Block Remap(cache)" : "Block Remap(non-cache)", mi);
    e = get_blockinfo_safe(ctx, mi->phys_addr);
    if (!e) return -1;
    /* The whole block is mapped whatever address was asked for. For a block at 0x10000000 and a
       request for 0x10002000, the caller gets the mapping's address plus 0x2000. */
    offset = mi->phys_addr - e->phys_addr;
    /* A second request shares the present mapping and raises the counters, so each successful
       remap needs its own unmap. */
    if (e->mapped && e->map_ref > 0) {
        int e_cached = (e->bits & BI_CACHED_MAP) ? 1 : 0;
        /* An entry has room for one standard mapping, and that has one cache kind. Handing it out
           for the other kind would give the caller caching behaviour it did not ask for. */
        if (e_cached != cached) {
            CMM_ERR("Conflict!!! BLOCK<%s , phys=0x%llx> already mapped as %s, cannot remap as %s.\n", e->block_name,
                    (unsigned long long)e->phys_addr, e_cached ? "cached" : "non-cached",
                    cached ? "cached" : "non-cached");
            return -EINVAL;
        }
        e->map_ref++;
        e->mmb_ref++;
        zv_block_get(e->block);
        mi->mapped = e->mapped + offset;
        debug_result("Block Remap to User", mi);
        return 0;
    }
    /* The mapping works in whole pages, so a block that does not start on a page boundary cannot
       be mapped exactly. */
    if (e->phys_addr & (CMM_PAGE_SIZE - 1)) return -EINVAL;
    /* Kept so that a failure further down can put the entry and the block back as they were. */
    saved_bits = e->bits;
    saved_attr = e->block->cache_attr;
    if (cached) e->bits |= BI_CACHED_MAP;
    else e->bits &= ~BI_CACHED_MAP;
    if (cached) {
        /* A cached user mapping also holds a cached kernel mapping of the block. It is taken
           first, so a failure here has no user mapping to undo. */
        if (!zv_block_map2kern_cached(e->block)) {
            CMM_ERR("BLOCK<%s> cannot be kernel-mapped cached.\n", e->block_name);
            e->bits = saved_bits;
            return -EINVAL;
        }
    }
    e->block->cache_attr = cached ? 1 : 0;
    /* A zero field in the request means "not given" and falls back to the entry's stored value,
       separately for protection and flags. */
    prot = BI_PROT(mi->bits) ? BI_PROT(mi->bits) : BI_PROT(e->bits);
    flags = BI_FLAGS(mi->bits) ? BI_FLAGS(mi->bits) : BI_FLAGS(e->bits);
    addr = map_to_user(file, ctx, e->phys_addr, entry_len(e), cached, prot, flags);
    /* Errors come back as small negative codes in an address-sized value, so a null test would
       miss them. */
    if (IS_ERR_VALUE(addr)) {
        CMM_ERR("IMPORTANT !!! vm map(file, 0, %lu, 0x%08lX, 0x%08lX, 0x%08lX) return 0x%08lX\n",
                (unsigned long)entry_len(e), (unsigned long)prot, (unsigned long)flags, (unsigned long)e->phys_addr,
                addr);
        /* Undoes the steps above: the kernel mapping, the cache attribute and the entry's bits.
           The counters have not been raised yet. */
        if (cached) zv_block_unmap(e->block);
        e->block->cache_attr = saved_attr;
        e->bits = saved_bits;
        return (long)addr;
    }
    /* Remembers that one kernel mapping is owed, so that the unmap or the release drops it once
       and not a second time. */
    e->kmap_held = cached ? 1 : 0;
    e->bits = (e->bits & ~(BI_PROT_MASK | BI_FLAGS_MASK)) | BI_MAKE(prot, flags);
    e->mapped = addr;
    /* The counters and the block reference rise only now that the mapping exists; ioc_unmap lowers
       the same three. */
    e->map_ref++;
    e->mmb_ref++;
    zv_block_get(e->block);
    mi->mapped = addr + offset;
    debug_result("Block Remap to User", mi);
    return 0;
}

static long ioc_remap(ZV_OSAL_FILE_T *file, struct cmm_user_context *ctx, struct cmm_block_info *mi) {
    return ioctl_block_user_remap(file, ctx, mi, 0);
}

static long ioc_remap_cached(ZV_OSAL_FILE_T *file, struct cmm_user_context *ctx, struct cmm_block_info *mi) {
    return ioctl_block_user_remap(file, ctx, mi, 1);
}

/* A range outside the process's entries may be mapped only where card memory is managed or known. */
static int unmanaged_range_ok(u64 phys, u64 size) {
    /* A non-zero result of zv_cmm_phys_is_mappable means outside. The size is tested after
       rounding because the mapping covers whole pages: 100 bytes asked for means that all 4096
       must lie inside. */
    if (size == 0 || (phys & (CMM_PAGE_SIZE - 1)) || zv_cmm_phys_is_mappable(phys, CMM_PAGE_ALIGN(size))) {
        CMM_ERR("phys(0x%llx, size=0x%lx) lies outside every partition!\n", (unsigned long long)phys,
                (unsigned long)size);
        return 0;
    }
    return 1;
}

/* A fast mapping: per entry and mode, counted, without block references or kernel mappings. */
static long ioctl_block_user_remap_fast(ZV_OSAL_FILE_T *file, struct cmm_user_context *ctx,
                                        struct cmm_block_info *mi, int cached) {
    /* The entry is optional here, unlike in the standard remap: a miss leads to an unmanaged
       mapping. */
    struct cmm_block_info *e = get_blockinfo_safe(ctx, mi->phys_addr);
    u64 *slot, offset;
    s32 *count;
    unsigned long addr;
    /* Protection and flags come from the request alone; the entry's stored bits are not consulted. */
    u32 prot = BI_PROT(mi->bits), flags = BI_FLAGS(mi->bits);

    if (!e) {
        CMM_INFO("phyaddr(0x%llx) is not managed in CMM,Use unmanaged mode to do remap,size=%lu,cached=%d.\n",
                 (unsigned long long)mi->phys_addr, (unsigned long)mi->size, cached);
        /* The address comes from the user and no entry vouches for it, so the range has to be
           checked against the partitions before it is mapped. */
        if (!unmanaged_range_ok(mi->phys_addr, mi->size)) return -EINVAL;
        addr = map_to_user(file, ctx, mi->phys_addr, CMM_PAGE_ALIGN(mi->size), cached, prot, flags);
        if (IS_ERR_VALUE(addr)) {
            CMM_ERR("IMPORTANT !!! fast vm map(file, 0, %lu, 0x%08lX, 0x%08lX, 0x%08lX) return 0x%08lX\n",
                    (unsigned long)CMM_PAGE_ALIGN(mi->size), (unsigned long)prot, (unsigned long)flags,
                    (unsigned long)mi->phys_addr, addr);
            return -EINVAL;
        }
        /* No entry exists to hold the address, so the range is recorded for virt_is_cached and for
           a later unmap. */
        unmanaged_add(ctx, addr, CMM_PAGE_ALIGN(mi->size), cached);
        if (cached) mi->virtaddr_cached = addr;
        else mi->virtaddr_noncached = addr;
        return 0;
    }
    offset = mi->phys_addr - e->phys_addr;
    /* The same steps serve both cache kinds through these two pointers. One block can have a
       cached and a non-cached fast mapping at the same time, each with its own count. */
    slot = cached ? &e->virtaddr_cached : &e->virtaddr_noncached;
    count = cached ? &e->map_cached_ref : &e->map_nocached_ref;
    /* An existing mapping of this kind is shared: the caller gets its address plus the offset, and
       the count goes up by one. */
    if (*slot && *count > 0) {
        if (cached) {
            mi->virtaddr_cached = *slot + offset;
            CMM_INFO("remapped pmi->virtaddr_cached=0x%lx,p->virtaddr_cached=0x%lx\n",
                     (unsigned long)mi->virtaddr_cached, (unsigned long)*slot);
        } else {
            mi->virtaddr_noncached = *slot + offset;
            CMM_INFO("remapped pmi->virtaddr_noncached=0x%lx,p->virtaddr_noncached=0x%lx\n",
                     (unsigned long)mi->virtaddr_noncached, (unsigned long)*slot);
        }
        (*count)++;
        return 0;
    }
    if (e->phys_addr & (CMM_PAGE_SIZE - 1)) return -EINVAL;
    /* On failure the slot and the count are still unchanged, so there is nothing to roll back. */
    addr = map_to_user(file, ctx, e->phys_addr, entry_len(e), cached, prot, flags);
    if (IS_ERR_VALUE(addr)) {
        CMM_ERR("IMPORTANT !!! fast vm map(file, 0, %lu, 0x%08lX, 0x%08lX, 0x%08lX) return 0x%08lX\n",
                (unsigned long)entry_len(e), (unsigned long)prot, (unsigned long)flags, (unsigned long)e->phys_addr,
                addr);
        return -EINVAL;
    }
    *slot = addr;
    (*count)++;
    if (cached) {
        mi->virtaddr_cached = addr + offset;
        CMM_INFO("pmi->virtaddr_cached=0x%lx,p->virtaddr_cached=0x%lx\n", (unsigned long)mi->virtaddr_cached, addr);
    } else {
        mi->virtaddr_noncached = addr + offset;
        CMM_INFO("pmi->virtaddr_noncached=0x%lx,p->virtaddr_noncached=0x%lx\n", (unsigned long)mi->virtaddr_noncached,
                 addr);
    }
    return 0;
}

static long ioc_remap_fast(ZV_OSAL_FILE_T *file, struct cmm_user_context *ctx, struct cmm_block_info *mi) {
    return ioctl_block_user_remap_fast(file, ctx, mi, 0);
}

static long ioc_remap_cached_fast(ZV_OSAL_FILE_T *file, struct cmm_user_context *ctx, struct cmm_block_info *mi) {
    return ioctl_block_user_remap_fast(file, ctx, mi, 1);
}

static long ioc_unmap(ZV_OSAL_FILE_T *file, struct cmm_user_context *ctx, struct cmm_block_info *mi) {
    struct cmm_block_info *e;
    unsigned long len;
    long rc;
    (void)file;

    debug_request("Block Unmap", mi);
    /* The standard unmap finds its entry by physical address; the user address, when given, just
       confirms it. */
    e = get_blockinfo_safe(ctx, mi->phys_addr);
    if (!e) return -1;
    if (!e->mapped) {
        CMM_ERR("BLOCK(0x%llx) isn't user-mapped!\n", (unsigned long long)e->phys_addr);
        return -EIO;
    }
    /* A given address must be the one that remap returned for this physical address. With the
       mapping at 0x7000000 and a request 0x1000 into the block, 0x7001000 is accepted. A zero
       address skips the test. */
    if (mi->mapped && mi->mapped != e->mapped + (mi->phys_addr - e->phys_addr)) {
        CMM_ERR("BLOCK<%s> virt 0x%llx is not its mapping, unmap refused.\n", e->block_name,
                (unsigned long long)mi->mapped);
        return -EINVAL;
    }
    if (e->map_ref <= 0 || e->mmb_ref <= 0) {
        CMM_ERR("BLOCK<%s> has invalid refer: map_ref=%d, mmb_ref=%d.\n", e->block_name, e->map_ref, e->mmb_ref);
        return -EIO;
    }
    /* Each unmap pays back one remap: both counters and one block reference. The entry keeps its
       own reference. */
    e->map_ref--;
    e->mmb_ref--;
    zv_block_put(e->block);
    /* Other users of the shared mapping remain, so the pages stay mapped and the request's address
       is returned as it came. */
    if (e->map_ref > 0) return 0;
    len = (unsigned long)entry_len(e);
    if (e->bits & BI_CACHED_MAP) {
        /* A non-zero result means that the range is not a valid user mapping. This is tested
           before the flush, which works through those user addresses. */
        if (ZV_OSAL_MEM_VirtAddrIsValid((unsigned long)e->mapped, (unsigned long)e->mapped + len)) {
            CMM_ERR("BLOCK<%s> vma is invalid.\n", e->block_name);
            return -1;
        }
        /* Cached data must be written out while the user address still works; after the unmap
           there would be no address left to flush through. */
        ZV_OSAL_MEM_FlushUserRange((unsigned long)e->mapped, len);
        if (e->kmap_held) {
            zv_block_unmap(e->block);
            e->kmap_held = 0;
        }
    }
    rc = ZV_OSAL_MEM_UserMunmap((unsigned long)e->mapped, len);
    /* The address is cleared when the unmap worked, since a non-zero value is what marks the entry
       as mapped. */
    if (rc == 0) {
        e->mapped = 0;
        mi->mapped = 0;
    }
    log_delayed(e);
    /* If a free was requested earlier and this was the last use, the block goes now. `rc` still
       reports the unmap, not this free. */
    free_if_delayed(e);
    return rc;
}

/* Undoes the fast mappings. The request is matched by user address, not physical, so each bucket
   may have to be searched. When no entry matches, the range is unmapped as an unmanaged one. */
static long ioc_unmap_v2(ZV_OSAL_FILE_T *file, struct cmm_user_context *ctx, struct cmm_block_info *mi) {
    u64 a = mi->virtaddr_cached, b = mi->virtaddr_noncached;
    struct cmm_block_info *e, *found = NULL;
    int i, cached = 0;
    unsigned long len;
    long rc;
    (void)file;

    /* The test of `found` is needed in the loop head because the breaks inside leave just the
       inner list walk. */
    for (i = 0; i < CMM_BUCKETS && !found; i++) {
        list_for_each_entry(e, &ctx->buckets[i], list) {
            /* The cached address is tried first in each entry. Any address inside the mapping
               matches, and a zero address matches nothing, so a caller fills in just the kind it
               means. */
            if (e->map_cached_ref > 0 && in_range(e->virtaddr_cached, entry_len(e), a)) {
                found = e;
                cached = 1;
                break;
            }
            if (e->map_nocached_ref > 0 && in_range(e->virtaddr_noncached, entry_len(e), b)) {
                found = e;
                break;
            }
        }
    }
    if (!found) {
        /* No entry supplies a length here, so the caller's size decides, rounded up to pages; a
           size of zero is refused. */
        len = (unsigned long)CMM_PAGE_ALIGN(mi->size);
        if (len == 0 || ZV_OSAL_MEM_VirtAddrIsValid((unsigned long)a, (unsigned long)a + len)) {
            CMM_ERR("Use unmanaged mode do unmap failed,virtaddr(0x%lx) is invalid,size=%lu\n", (unsigned long)a,
                    (unsigned long)mi->size);
            return -EINVAL;
        }
        CMM_INFO("Viraddr(0x%lx) is not managed in CMM,Use unmanaged mode to do unmap,size=%lu.\n", (unsigned long)a,
                 (unsigned long)mi->size);
        if (ZV_OSAL_MEM_UserMunmap((unsigned long)a, len)) {
            CMM_ERR("IMPORTANT !!! vm munmap(%lu,0x%08lX)\n", len, (unsigned long)a);
            return -EINVAL;
        }
        /* Done after the unmap has succeeded, so a failed attempt leaves the record in place for
           address lookups. */
        unmanaged_forget(ctx, a, len);
        return 0;
    }
    e = found;
    len = (unsigned long)entry_len(e);
    if (cached) {
        /* Only the last user goes on to flush and unmap; earlier ones just lower the count. */
        if (--e->map_cached_ref > 0) return 0;
        if (ZV_OSAL_MEM_VirtAddrIsValid((unsigned long)e->virtaddr_cached, (unsigned long)e->virtaddr_cached + len)) {
            CMM_ERR("BLOCK<%s> vma is invalid.\n", e->block_name);
            return -1;
        }
        ZV_OSAL_MEM_FlushUserRange((unsigned long)e->virtaddr_cached, len);
        rc = ZV_OSAL_MEM_UserMunmap((unsigned long)e->virtaddr_cached, len);
        if (rc == 0) {
            e->virtaddr_cached = 0;
            mi->virtaddr_cached = 0;
        }
    } else {
        /* The non-cached mapping needs no flush and goes straight to the unmap once its count has
           run out. */
        if (--e->map_nocached_ref > 0) return 0;
        rc = ZV_OSAL_MEM_UserMunmap((unsigned long)e->virtaddr_noncached, len);
        if (rc == 0) {
            e->virtaddr_noncached = 0;
            mi->virtaddr_noncached = 0;
        }
    }
    log_delayed(e);
    /* The fast counters are part of entry_idle(), so a free put off by a fast mapping is completed
       here. The entry must not be used afterwards. */
    free_if_delayed(e);
    return rc;
}

static long ioc_virt_get_phys(ZV_OSAL_FILE_T *file, struct cmm_user_context *ctx, struct cmm_block_info *mi) {
    u64 phys = usr_virt_to_phys((unsigned long)mi->mapped), offset = 0;
    /* A zero translation means that the address has no physical page, so the block lookup is
       skipped and the request fails. */
    struct cmm_block *b = phys ? zv_block_getby_phys_2(phys, &offset) : NULL;
    (void)file;
    if (!b) {
        CMM_ERR("Not CMM alloc memory[0x%lx 0x%lx]! 0x%lx\n", (unsigned long)mi->mapped, (unsigned long)phys,
                (unsigned long)offset);
        return -EINVAL;
    }
    /* Bit 0 of the returned address carries the cache kind: 0x12345000 comes back as 0x12345001
       from a cached mapping. The receiver has to mask the bit off before using the address. */
    if (virt_is_cached(ctx, mi->mapped)) phys |= 1;
    mi->phys_addr = phys;
    return 0;
}

/* Matched by command number alone; type and size are checked before the search. Each handler runs
   with the context's semaphore held and edits the request in place. */
static const struct {
    unsigned int nr;
    cmm_cmd_handler handler;
} g_mmb_cmds[] = {
    {_IOC_NR(IOC_MMB_ALLOC), ioc_alloc},
    {_IOC_NR(IOC_MMB_FREE), ioc_free},
    {_IOC_NR(IOC_MMB_ALLOC_V2), ioc_alloc_v2},
    {_IOC_NR(IOC_MMB_USER_REMAP), ioc_remap},
    {_IOC_NR(IOC_MMB_USER_REMAP_CACHED), ioc_remap_cached},
    {_IOC_NR(IOC_MMB_USER_UNMAP), ioc_unmap},
    {_IOC_NR(IOC_MMB_VIRT_GET_PHYS), ioc_virt_get_phys},
    {_IOC_NR(IOC_MMB_USER_REMAP_FAST), ioc_remap_fast},
    {_IOC_NR(IOC_MMB_USER_REMAP_CACHED_FAST), ioc_remap_cached_fast},
    {_IOC_NR(IOC_MMB_USER_UNMAP_V2), ioc_unmap_v2},
};

/* Works on any valid user range and needs no entry, so it also serves unmanaged mappings. The
   range is not rounded to pages. */
static long flush_user_range(const cmm_ioc_param *rec) {
    unsigned long start = (unsigned long)rec->virt_cached;
    if (ZV_OSAL_MEM_VirtAddrIsValid(start, start + rec->size)) {
        CMM_ERR("flush failed,virtaddr=0x%lx,size=%u\n", start, rec->size);
        return -1;
    }
    CMM_INFO("Use unmanaged mode to do flush,virtaddr=0x%lx,size=%u.\n", start, rec->size);
    ZV_OSAL_MEM_FlushUserRange(start, rec->size);
    return 0;
}

static long mmb_command_locked(ZV_OSAL_FILE_T *file, struct cmm_user_context *ctx, unsigned int cmd,
                               unsigned long arg) {
    struct cmm_block_info mi;
    long rc;
    unsigned int i;

    /* The flush command has its own type and takes the user's record directly, without conversion
       to a request. It returns a status and nothing else. */
    if (_IOC_TYPE(cmd) == 'c') {
        cmm_ioc_param rec;
        if (ZV_OSAL_DEV_copy_from_user(&rec, (const void __user *)arg, sizeof(rec))) return -1;
        return _IOC_NR(cmd) == 0x28 ? flush_user_range(&rec) : -EINVAL;
    }
    if (_IOC_TYPE(cmd) != 'm') return -EINVAL;
    if (_IOC_SIZE(cmd) > CMM_INTERNAL_SIZE || arg == 0) {
        CMM_ERR("IOCMD _IOC_SIZE(cmd)=%d, arg==0x%08lX\n", (int)_IOC_SIZE(cmd), arg);
        return -EINVAL;
    }
    /* The record is read before the number is looked up, so a bad pointer gives -EFAULT even when
       the command is unknown. */
    rc = get_mmi_from_user(&mi, arg);
    if (rc) return rc;
    for (i = 0; i < ARRAY_SIZE(g_mmb_cmds); i++) {
        if (g_mmb_cmds[i].nr == _IOC_NR(cmd)) break;
    }
    if (i == ARRAY_SIZE(g_mmb_cmds)) {
        CMM_ERR("Iinvalid ioctl cmd = %08X\n", cmd);
        return -EINVAL;
    }
    rc = g_mmb_cmds[i].handler(file, ctx, &mi);
    /* The record goes back to the user when the handler succeeded and the command has the read
       direction; after an error the user's copy stays as it was. */
    if (rc == 0 && (_IOC_DIR(cmd) & _IOC_READ)) return set_mmi_to_user(&mi, arg);
    return rc;
}

/* Takes internal command codes, not the public ones; zv_cmm_userdev_adapter_ioctl translates
   before calling. A null file or one without a context is refused. */
long zv_cmm_userdev_ioctl(ZV_OSAL_FILE_T *file, unsigned int cmd, unsigned long arg) {
    struct cmm_user_context *ctx = file ? file->private_data : NULL;
    long rc;
    if (!ctx) {
        CMM_ERR("\n get pmu error.\n");
        return -EINVAL;
    }
    /* One command at a time per file: the handlers change buckets, counters and the file's mapping
       mode without further locking. */
    ZV_OSAL_SYNC_down(&ctx->sem);
    rc = mmb_command_locked(file, ctx, cmd, arg);
    ZV_OSAL_SYNC_up(&ctx->sem);
    return rc;
}
EXPORT_SYMBOL(zv_cmm_userdev_ioctl);

/* ======================================================================== dispatched commands */

static int copy_param_in(cmm_ioc_param *rec, unsigned long arg) {
    if (ZV_OSAL_DEV_copy_from_user(rec, (const void __user *)arg, sizeof(*rec))) {
        CMM_ERR("copy from user error(size = %lu).\n", (unsigned long)sizeof(*rec));
        return -EFAULT;
    }
    return 0;
}

static long copy_param_out(const cmm_ioc_param *rec, unsigned long arg) {
    if (ZV_OSAL_DEV_copy_to_user((void __user *)arg, rec, sizeof(*rec))) {
        CMM_ERR("copy to user error(size = %lu).\n", (unsigned long)sizeof(*rec));
        return -EFAULT;
    }
    return 0;
}

static long dispatch_invalidate(ZV_OSAL_FILE_T *file, struct cmm_user_context *ctx, unsigned long arg) {
    cmm_ioc_param rec;
    void *kv;
    (void)file;
    (void)ctx;
    if (copy_param_in(&rec, arg)) return -EFAULT;
    CMM_INFO("Use unmanaged mode to invalidate cache,phyaddr=0x%llx,size=%d.\n", (unsigned long long)rec.phys,
             (int)rec.size);
    /* The address comes from the user, so it must lie in a known range before the kernel maps it.
       Unlike the mapping commands, this one does not ask for page alignment. */
    if (rec.size == 0 || zv_cmm_phys_is_mappable(rec.phys, rec.size)) {
        CMM_ERR("invalidate cache refused,phyaddr=0x%llx,size=%d lies outside every partition.\n",
                (unsigned long long)rec.phys, (int)rec.size);
        return -EINVAL;
    }
    /* The invalidate call needs a kernel address, so a cached mapping is made for the moment and
       removed right after it. */
    kv = ZV_OSAL_DEV_ioremap_cache(rec.phys, rec.size);
    if (!kv) {
        CMM_ERR("invalidate cache failed,phyaddr=0x%llx,size=%d.\n", (unsigned long long)rec.phys, (int)rec.size);
        return -1;
    }
    ZV_OSAL_MEM_InvalidDcacheArea(kv, rec.size);
    ZV_OSAL_DEV_iounmap(kv);
    return 0;
}

static long dispatch_phys_get_block(ZV_OSAL_FILE_T *file, struct cmm_user_context *ctx, unsigned long arg) {
    cmm_ioc_param rec;
    struct cmm_block_info *e;
    (void)file;
    if (copy_param_in(&rec, arg)) return -EFAULT;
    e = get_blockinfo_safe(ctx, rec.phys);
    if (!e) {
        CMM_ERR("get blockinfo by phyaddr error(phyaddr = 0x%llx).\n", (unsigned long long)rec.phys);
        return -EFAULT;
    }
    /* Reports the kind of the standard mapping; fast mappings do not show in this answer. */
    rec.type = (e->bits & BI_CACHED_MAP) ? 1 : 0;
    /* The answer describes the whole block: its start and size replace the address that was asked
       for, which may lie in the middle. */
    rec.phys = e->phys_addr;
    rec.virt = e->mapped;
    rec.size = (uint32_t)e->size;
    /* The record came from the user, so its old name is cleared first; copying one character less
       than the field then keeps a terminator. */
    ZV_OSAL_LIB_memset(rec.name, 0, sizeof(rec.name));
    ZV_OSAL_LIB_strncpy(rec.name, e->block_name, sizeof(rec.name) - 1);
    return copy_param_out(&rec, arg);
}

/* Whether the range lies inside one block of this file, quietly: a miss is an answer here. */
static long dispatch_check_held(ZV_OSAL_FILE_T *file, struct cmm_user_context *ctx, unsigned long arg) {
    cmm_ioc_param rec;
    struct cmm_block_info *e;
    int i;
    (void)file;
    if (copy_param_in(&rec, arg)) return -EFAULT;
    if (rec.phys == 0 || rec.size == 0) return -EINVAL;
    /* Walks the buckets itself because get_blockinfo_safe() logs a line for each miss. */
    for (i = 0; i < CMM_BUCKETS; i++) {
        list_for_each_entry(e, &ctx->buckets[i], list) {
            /* Compares with the requested size, not the page-rounded one, so padding after the
               block does not count. In a block of 0x1800 bytes, a range at offset 0x1000 passes
               with size 0x800 and gets -EPERM with 0x900. */
            if (rec.phys >= e->phys_addr && rec.phys - e->phys_addr < e->size)
                return rec.size <= e->size - (rec.phys - e->phys_addr) ? 0 : -EPERM;
        }
    }
    return -EPERM;
}

/* The unmanaged mappings of any range inside a partition. */
static long dispatch_remap_std(ZV_OSAL_FILE_T *file, struct cmm_user_context *ctx, unsigned long arg, int cached) {
    /* Maps by physical range without looking for an entry, so even a block of this file is treated
       as unmanaged here and its counters do not change. */
    struct cmm_block_info mi;
    unsigned long addr;
    long rc = get_mmi_from_user(&mi, arg);
    if (rc) return rc;
    if (!unmanaged_range_ok(mi.phys_addr, mi.size)) return -EINVAL;
    addr = map_to_user(file, ctx, mi.phys_addr, CMM_PAGE_ALIGN(mi.size), cached, BI_PROT(mi.bits), BI_FLAGS(mi.bits));
    if (IS_ERR_VALUE(addr)) {
        CMM_ERR("IMPORTANT !!! std vm map(file, 0, %lu, 0x%08lX, 0x%08lX, 0x%08lX) return 0x%08lX\n",
                (unsigned long)CMM_PAGE_ALIGN(mi.size), (unsigned long)BI_PROT(mi.bits),
                (unsigned long)BI_FLAGS(mi.bits), (unsigned long)mi.phys_addr, addr);
        return -EINVAL;
    }
    /* Records the mapping so that the address lookup can tell its cache kind and a later unmap can
       forget it. */
    unmanaged_add(ctx, addr, CMM_PAGE_ALIGN(mi.size), cached);
    if (cached) {
        mi.virtaddr_cached = addr;
        CMM_INFO("phyaddr=0x%llx,size=%lu,virtaddr_cached=0x%lx\n", (unsigned long long)mi.phys_addr,
                 (unsigned long)mi.size, addr);
    } else {
        mi.virtaddr_noncached = addr;
        CMM_INFO("phyaddr=0x%llx,size=%lu,virtaddr_noncached=0x%lx\n", (unsigned long long)mi.phys_addr,
                 (unsigned long)mi.size, addr);
    }
    return set_mmi_to_user(&mi, arg);
}

static long dispatch_remap_std_nc(ZV_OSAL_FILE_T *file, struct cmm_user_context *ctx, unsigned long arg) {
    return dispatch_remap_std(file, ctx, arg, 0);
}

static long dispatch_remap_std_cached(ZV_OSAL_FILE_T *file, struct cmm_user_context *ctx, unsigned long arg) {
    return dispatch_remap_std(file, ctx, arg, 1);
}

/* Fills the partition list and, where the pointers are given, adds up sizes and blocks. One hold
   of mmz_lock covers the walk, so the figures agree with each other. The sums are added to, so the
   caller must start them at zero. */
static void fill_partitions(cmm_ioc_partition_info *out, u64 *total_kb, u64 *used_kb, u32 *blocks) {
    struct cmm_partition *p;
    struct cmm_block *b;
    u32 n = 0;
    ZV_OSAL_SYNC_down(&mmz_lock);
    list_for_each_entry(p, &partition_list, list) {
        /* The record has a fixed number of slots; partitions past the limit are missing from the
           list and from the totals too. */
        if (n >= CMM_IOC_MAX_PARTITIONS) break;
        out->PartitionInfo[n].PhysAddr = p->phys_start;
        out->PartitionInfo[n].SizeKB = (uint32_t)(p->nbytes >> 10);
        /* Copies at most one character less than the field; the terminator relies on the caller
           having zeroed `out`. */
        ZV_OSAL_LIB_strncpy(out->PartitionInfo[n].Name, p->name, CMM_IOC_NAME_LEN - 1);
        if (total_kb) *total_kb += p->nbytes >> 10;
        list_for_each_entry(b, &p->blocks, list) {
            /* Rounded down for each block before adding: a length of 1536 bytes counts as 1 KB. */
            if (used_kb) *used_kb += b->length >> 10;
            if (blocks) (*blocks)++;
        }
        n++;
    }
    out->PartitionCnt = n;
    ZV_OSAL_SYNC_up(&mmz_lock);
}

static long dispatch_partition_info(ZV_OSAL_FILE_T *file, struct cmm_user_context *ctx, unsigned long arg) {
    cmm_ioc_param rec;
    (void)file;
    (void)ctx;
    /* Nothing is read from the user for this command, so the record is zeroed to keep stack
       contents out of the copy and to terminate the names. */
    ZV_OSAL_LIB_memset(&rec, 0, sizeof(rec));
    fill_partitions(&rec.partitions, NULL, NULL, NULL);
    return copy_param_out(&rec, arg);
}

static long dispatch_query_status(ZV_OSAL_FILE_T *file, struct cmm_user_context *ctx, unsigned long arg) {
    cmm_ioc_param rec;
    u64 total = 0, used = 0;
    u32 blocks = 0;
    (void)file;
    (void)ctx;
    if (copy_param_in(&rec, arg)) return -EFAULT;
    /* The rest of the record goes back as the user sent it; just the partition part needs clearing
       for fill_partitions. */
    ZV_OSAL_LIB_memset(&rec.partitions, 0, sizeof(rec.partitions));
    fill_partitions(&rec.partitions, &total, &used, &blocks);
    rec.total = (uint32_t)total;
    /* Both sums are in KB and were taken in the same hold of the lock. They are subtracted in 64
       bits and narrowed afterwards. */
    rec.remain = (uint32_t)(total - used);
    rec.blocks = blocks;
    return copy_param_out(&rec, arg);
}

/* The configuration record's checks; 0 or -EFAULT. */
static int config_args_ok(const cmm_ioc_param *rec) {
    /* These checks must come before zv_cmm_mem_config_get and zv_cmm_mem_config_set, which use the
       values as array indexes without testing them. */
    if (rec->config_type >= CMM_CFG_TYPE_NUM) {
        CMM_ERR("invalid param.type=%d exceed the max value(%d).\n", rec->config_type, CMM_CFG_TYPE_NUM - 1);
        return -EFAULT;
    }
    if (rec->module.enModId < 1 || rec->module.enModId >= CMM_CFG_MOD_NUM) {
        CMM_ERR("invalid param.mod.enModId=%d.\n", (int)rec->module.enModId);
        return -EFAULT;
    }
    /* The cast makes negative numbers fail as well: -1 turns into 4294967295. The group check
       works alike. */
    if ((u32)rec->module.s32ChnId >= CMM_CFG_CHN_NUM) {
        CMM_ERR("invalid param.mod.s32ChnId=%d.\n", rec->module.s32ChnId);
        return -EFAULT;
    }
    if ((u32)rec->module.s32GrpId >= CMM_CFG_GRP_NUM) {
        CMM_ERR("invalid param.mod.s32GrpId=%d.\n", rec->module.s32GrpId);
        return -EFAULT;
    }
    return 0;
}

static long dispatch_set_config(ZV_OSAL_FILE_T *file, struct cmm_user_context *ctx, unsigned long arg) {
    cmm_ioc_param rec;
    /* One byte longer than the user's field, so a name that fills the field completely still ends
       in a terminator. */
    char name[CMM_IOC_NAME_LEN + 1];
    int index;
    (void)file;
    (void)ctx;
    if (copy_param_in(&rec, arg) || config_args_ok(&rec)) return -EFAULT;
    ZV_OSAL_LIB_memset(name, 0, sizeof(name));
    ZV_OSAL_LIB_memcpy(name, rec.name, CMM_IOC_NAME_LEN);
    /* An empty name selects the default partition, which must exist in the list like any other for
       the call to succeed. */
    if (!name[0]) ZV_OSAL_LIB_strcpy(name, CMM_DEFAULT_PARTITION);
    /* The name is resolved once, here; the table keeps the position, and later reads do not
       compare names again. */
    index = zv_cmm_partition_index_of(name);
    if (index < 0) {
        CMM_ERR("not found partition['%s'],ModId=%d,GrpId=%d,ChnId=%d,type=%d.\n", name, (int)rec.module.enModId,
                rec.module.s32GrpId, rec.module.s32ChnId, rec.config_type);
        return -EFAULT;
    }
    CMM_INFO("we found partition['%s'],ModId=%d,GrpId=%d,ChnId=%d,type=%d.\n", name, (int)rec.module.enModId,
             rec.module.s32GrpId, rec.module.s32ChnId, rec.config_type);
    zv_cmm_mem_config_set(rec.module.enModId, (u32)rec.module.s32GrpId, (u32)rec.module.s32ChnId, rec.config_type,
                          (s8)index);
    return 0;
}

static long dispatch_get_config(ZV_OSAL_FILE_T *file, struct cmm_user_context *ctx, unsigned long arg) {
    cmm_ioc_param rec;
    char name[CMM_NAME_LEN];
    s8 index;
    (void)file;
    (void)ctx;
    if (copy_param_in(&rec, arg) || config_args_ok(&rec)) return -EFAULT;
    index = zv_cmm_mem_config_get(rec.module.enModId, (u32)rec.module.s32GrpId, (u32)rec.module.s32ChnId,
                                  rec.config_type);
    if (index < 0) {
        ZV_OSAL_LIB_memset(name, 0, sizeof(name));
        ZV_OSAL_LIB_strcpy(name, CMM_DEFAULT_PARTITION);
        CMM_INFO("use default partition['%s'],ModId=%d,GrpId=%d,ChnId=%d,type=%d.\n", name, (int)rec.module.enModId,
                 rec.module.s32GrpId, rec.module.s32ChnId, rec.config_type);
    } else {
        zv_cmm_partition_name_at(index, name);
        CMM_INFO("we found partition['%s'],ModId=%d,GrpId=%d,ChnId=%d,type=%d.\n", name, (int)rec.module.enModId,
                 rec.module.s32GrpId, rec.module.s32ChnId, rec.config_type);
    }
    /* Copies the whole field, not just the text. Both branches zero-fill `name` first, so the
       bytes after the terminator are defined. */
    ZV_OSAL_LIB_memcpy(rec.name, name, sizeof(rec.name));
    return copy_param_out(&rec, arg);
}

typedef long (*cmm_dispatch_handler)(ZV_OSAL_FILE_T *file, struct cmm_user_context *ctx, unsigned long arg);

/* Looked up by the low byte of the command. These handlers take the raw user pointer and do their
   own copying, unlike those of g_mmb_cmds. */
static const struct {
    unsigned int nr;
    const char *name;
    int quiet; /* no "ioctrl ->" line */
    cmm_dispatch_handler handler;
} g_dispatched[] = {
    {0x03, "SYS_IOC_MEM_INVALIDATE_CACHE", 0, dispatch_invalidate},
    {0x0a, "SYS_IOC_MEM_PHYS_GET_BLOCK", 0, dispatch_phys_get_block},
    {0x0b, "SYS_IOC_MEM_REMAP_STD", 1, dispatch_remap_std_nc},
    {0x0c, "SYS_IOC_MEM_REMAP_CACHED_STD", 1, dispatch_remap_std_cached},
    {0x10, "SYS_IOC_MEM_GET_PARTITION_INFO", 0, dispatch_partition_info},
    {0x11, "SYS_IOC_MEM_SET_CONFIG", 0, dispatch_set_config},
    {0x12, "SYS_IOC_MEM_GET_CONFIG", 0, dispatch_get_config},
    {0x13, "SYS_IOC_MEM_QUERY_STATUS", 0, dispatch_query_status},
    {0x14, "SYS_IOC_MEM_CHECK_HELD", 1, dispatch_check_held},
};

static long _dispatch_zv_cmd(ZV_OSAL_FILE_T *file, unsigned int cmd, unsigned long arg) {
    struct cmm_user_context *ctx = file->private_data;
    unsigned int i;
    long rc;
    for (i = 0; i < ARRAY_SIZE(g_dispatched); i++) {
        /* Just the low eight bits are compared; direction, type and size of the command do not
           affect the choice here. */
        if (g_dispatched[i].nr == (cmd & 0xFF)) break;
    }
    if (i == ARRAY_SIZE(g_dispatched)) {
        /* an unknown number is refused, not reported as done */
        CMM_INFO(">>>>>>>>>>>>ioctrl -> invalid cmd %x  \n", cmd);
        return -EINVAL;
    }
    if (!g_dispatched[i].quiet) CMM_INFO(">>>>>>>>>>>>ioctrl -> %s (0x%x)\n", g_dispatched[i].name, cmd);
    /* `file` itself must not be null here, since its private data was read at the top; a missing
       context is caught before the semaphore is touched. */
    if (!ctx) {
        CMM_ERR("\n get pmu error.\n");
        return -EFAULT;
    }
    ZV_OSAL_SYNC_down(&ctx->sem);
    rc = g_dispatched[i].handler(file, ctx, arg);
    ZV_OSAL_SYNC_up(&ctx->sem);
    return rc;
}

static long zv_cmm_userdev_adapter_ioctl(unsigned int cmd, unsigned long arg, ZV_OSAL_FILE_T *file) {
    unsigned int i;
    for (i = 0; i < ARRAY_SIZE(g_cmd_covert); i++) {
        /* The complete command value has to match, so a command with the same number but another
           size or direction falls through to _dispatch_zv_cmd. */
        if (g_cmd_covert[i].cmd == cmd) break;
    }
    CMM_INFO(">>>>>>>>>>>>io-cmd incoming ----(%s) >>>>>>>>>>>>\n",
             i < ARRAY_SIZE(g_cmd_covert) ? g_cmd_covert[i].name : "null");
    if (i < ARRAY_SIZE(g_cmd_covert)) return zv_cmm_userdev_ioctl(file, g_cmd_covert[i].internal, arg);
    return _dispatch_zv_cmd(file, cmd, arg);
}

/* ======================================================================== file operations */

int zv_cmm_userdev_open(ZV_OSAL_FILE_T *file) {
    struct cmm_user_context *ctx;
    int i;
    /* The device hands out mappings of physical memory, so opening it is limited to callers with
       the raw-I/O capability. Later commands rely on this check at open. */
    if (!ZV_OSAL_capable(ZV_OSAL_CAP_SYS_RAWIO)) {
        CMM_ERR("open refused: the caller lacks the raw-I/O capability.\n");
        return -EPERM;
    }
    ctx = ZV_OSAL_MEM_kzalloc(sizeof(*ctx), ZV_OSAL_GFP_KERNEL);
    if (!ctx) {
        CMM_ERR("alloc failed! size = %lu\n", (unsigned long)sizeof(*ctx));
        return -ENOMEM;
    }
    ctx->owner_pid = (u32)ZV_OSAL_get_current_pid();
    /* An initial count of 1 makes the semaphore work as a mutex. */
    ZV_OSAL_SYNC_sema_init(&ctx->sem, 1);
    for (i = 0; i < CMM_BUCKETS; i++) INIT_LIST_HEAD(&ctx->buckets[i]);
    INIT_LIST_HEAD(&ctx->unmanaged);
    /* The context is attached when its semaphore and lists are ready, because a command uses them
       as soon as it finds the pointer. */
    file->private_data = ctx;
    ZV_OSAL_SYNC_atomic_inc(&cmm_dev_open_count);
    return 0;
}
EXPORT_SYMBOL(zv_cmm_userdev_open);

int zv_cmm_userdev_release(ZV_OSAL_FILE_T *file) {
    struct cmm_user_context *ctx = file ? file->private_data : NULL;
    struct cmm_block_info *e, *n;
    struct cmm_unmanaged_map *m, *mn;
    struct cmm_partition *p;
    int i, unmatched = 0;

    if (!ctx) return 0;
    /* Waits for a command that is still running on this file before its entries are taken apart. */
    ZV_OSAL_SYNC_down(&ctx->sem);
    for (i = 0; i < CMM_BUCKETS; i++) {
        /* The safe form of the walk is needed because _usrdev_block_free unlinks and frees the
           current entry. */
        list_for_each_entry_safe(e, n, &ctx->buckets[i], list) {
            if (e->mapped) {
                CMM_INFO("BLOCK<0x%llx> mapped to USER 0x%lx will be unmaped!\n", (unsigned long long)e->phys_addr,
                         (unsigned long)e->mapped);
                /* Counts blocks whose standard mapping was left in place, for the message below;
                   fast mappings are not counted. */
                unmatched++;
            }
            CMM_WARN("Block Remain : 0x%llx, %lu bytes, '%s'\n", (unsigned long long)e->phys_addr,
                     (unsigned long)e->block->length, e->block_name);
            /* Returns the references of standard mappings that were not unmapped. After two remaps
               this loop puts two, and _usrdev_block_free then puts the entry's own. It must run
               first, as the block may be gone afterwards. */
            for (; e->mmb_ref > 0; e->mmb_ref--) zv_block_put(e->block);
            /* The kernel mapping belongs to the cached standard mapping and has to go while the
               block still exists. */
            if (e->kmap_held) {
                zv_block_unmap(e->block);
                e->kmap_held = 0;
            }
            _usrdev_block_free(e);
        }
    }
    list_for_each_entry_safe(m, mn, &ctx->unmanaged, list) {
        list_del(&m->list);
        ZV_OSAL_MEM_kfree(m);
    }
    ZV_OSAL_SYNC_up(&ctx->sem);
    if (unmatched)
        CMM_INFO("There are %d block that alloc and free is not matched, and force to free !\n", unmatched);
    /* Decrement and test are one atomic step, so of several files closing together just one sees 0
       and does the shared clean-up. */
    if (ZV_OSAL_SYNC_atomic_dec_return(&cmm_dev_open_count) == 0) {
        ZV_OSAL_SYNC_down(&mmz_lock);
        list_for_each_entry(p, &partition_list, list) {
            /* Partitions whose bytes_max is 0 are skipped. mmz_lock is held over the whole walk
               because the list and the statistics are guarded by it. */
            if (p->stat.bytes_max) zv_cmm_partition_clean(p);
        }
        ZV_OSAL_SYNC_up(&mmz_lock);
        /* Partition choices made by processes do not outlive the last open file; afterwards
           lookups give "anonymous" again. */
        zv_cmm_mem_config_reset();
    }
    ZV_OSAL_SYNC_sema_destroy(&ctx->sem);
    ZV_OSAL_MEM_kfree(ctx);
    /* A second release of the same file finds no context and returns 0 at the top. */
    file->private_data = NULL;
    return 0;
}
EXPORT_SYMBOL(zv_cmm_userdev_release);

int zv_cmm_userdev_mmap(ZV_OSAL_VM_T *vm, unsigned long start, unsigned long end, unsigned long vm_pgoff,
                        ZV_OSAL_FILE_T *file) {
    unsigned long size = end - start;
    /* Widened before the multiplication, so the result has 64 bits. Page offset 0x12345 becomes
       physical address 0x12345000. */
    u64 phys = (u64)vm_pgoff * CMM_PAGE_SIZE;
    int noncached, rc;

    /* A context is required but its semaphore is not taken: map_to_user already holds it when its
       mapping request arrives here, and a second down would block for good. */
    if (!file || !file->private_data) {
        CMM_ERR("mmap fail,pdata is NULL\n");
        return -1;
    }
    if (end <= start) {
        CMM_ERR("mmap fail,size=%ld is invalid\n", (long)size);
        return -1;
    }
    /* A process can also call mmap on the device directly, with any offset, so the range is
       checked here even though the mapping commands have checked theirs. */
    if (zv_cmm_phys_is_mappable(phys, size)) {
        CMM_ERR("mmap fail,[0x%llx, +0x%lx) lies outside every partition\n", (unsigned long long)phys, size);
        return -1;
    }
    /* Reads the mode that set_mapping_mode left in the file's flags. For a direct mmap it is the
       mode of the latest mapping command, or that of the open flags if there was none. */
    noncached = (file->f_flags & ZV_OSAL_O_SYNC_BITS) ? 1 : 0;
    CMM_INFO("BLOCK(0x%08lX) be mmaped %s!\n", (unsigned long)phys, noncached ? "non-cached" : "cached");
    /* The protection has to be set before the pages are mapped below, since that call builds the
       mapping from the settings in `vm`. */
    if (noncached) {
        CMM_INFO("MMap(inner), non-cached \n");
        ZV_OSAL_DEV_pgprot_writecombine(vm);
    } else {
        CMM_INFO("MMap(inner), cached \n");
        ZV_OSAL_DEV_pgprot_cached(vm);
    }
    /* Maps the whole range at once; `vm_pgoff` serves as the page frame number because the file
       offset is the physical address. */
    rc = ZV_OSAL_DEV_remap_pfn_range(vm, start, vm_pgoff, size);
    if (rc) {
        CMM_ERR("mmap failed at [0x%lx  0x%lx],ret=0x%x\n", start, end, rc);
        return -EAGAIN;
    }
    return 0;
}
EXPORT_SYMBOL(zv_cmm_userdev_mmap);

static ZV_OSAL_FILEOPS_T zv_cmm_userdev_fops = {
    .open = zv_cmm_userdev_open,
    .release = zv_cmm_userdev_release,
    .unlocked_ioctl = zv_cmm_userdev_adapter_ioctl,
    .mmap = zv_cmm_userdev_mmap,
};

int zv_cmm_userdev_adapter_init(void) {
    int rc;
    /* The hash table, the configuration and the open counter are prepared before the device is
       registered, because a process may open it from that moment on. */
    crc_build();
    zv_cmm_mem_config_reset();
    ZV_OSAL_SYNC_atomic_init(&cmm_dev_open_count);
    ZV_OSAL_SYNC_atomic_set(&cmm_dev_open_count, 0);
    g_cmm_dev = ZV_OSAL_DEV_createdev("zv_cmm");
    if (!g_cmm_dev) {
        CMM_ERR("create zv_cmm device failed.\n");
        return -1;
    }
    /* Set before registration, so the device does not become reachable without its operations. */
    g_cmm_dev->fops = &zv_cmm_userdev_fops;
    rc = ZV_OSAL_DEV_device_register(g_cmm_dev);
    if (rc) {
        CMM_ERR("register zv_cmm device fail, ret=0x%x\n", rc);
        /* Undoes the creation. Clearing the pointer as well makes a later
           zv_cmm_userdev_adapter_exit skip the device. */
        ZV_OSAL_DEV_destroydev(g_cmm_dev);
        g_cmm_dev = NULL;
        return -1;
    }
    return 0;
}

void zv_cmm_userdev_adapter_exit(void) {
    /* The device may be missing after a failed init. Otherwise it is unregistered before it is
       destroyed, and the open counter goes last because open and release use it. */
    if (g_cmm_dev) {
        ZV_OSAL_DEV_device_unregister(g_cmm_dev);
        ZV_OSAL_DEV_destroydev(g_cmm_dev);
        g_cmm_dev = NULL;
    }
    ZV_OSAL_SYNC_atomic_destroy(&cmm_dev_open_count);
}
