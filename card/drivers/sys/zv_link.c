/* zv_sys: the link table and the per-module callbacks. */
#include "zv_sys_internal.h"

/* ---- state, all under g_link_lock ---- */
static ZV_OSAL_SYNC_spinlock_t g_link_lock;
/* One u64 per link: the source's key in the upper 32 bits, the destination's in the lower. Decoder
   (8) group 2 channel 0 to IVPS (13) group 1 channel 0 is 0x00080200000D0100. Entries lie packed
   from index 0 in descending order. */
static u64 link_table[MAX_LINK_NUM];
/* The process that made the link at the same index of link_table. Both arrays have to be shifted
   together, or links change hands. */
static s32 tgid_table[MAX_LINK_NUM];
/* Number of valid entries. Every search stops here, so whatever lies behind it is not looked at. */
static s32 cur_total_link_num;

/* The processes that hold files of the system device, and how many each: the table is shared
 * among them. A process may make links while it has fewer than MAX_LINK_NUM / (processes) of
 * them (every link it made counts, one whose ends nobody holds too), so another process always
 * finds room for its own: a process alone may fill the table. */
#define ZV_LINK_USERS 1024
/* A slot is free when `files` is 0. Its tgid may then be stale, so readers test `files` first. */
typedef struct {
    s32 tgid;
    s32 files;
} link_user;
static link_user link_users[ZV_LINK_USERS];

/* ---- callback registry (plain stores per slot) ---- */
#define ZV_SYS_CB_SLOTS (ZV_SYS_MOD_MAX + 1)
/* Indexed directly by module id, hence one slot more than the highest id. Neither
   zv_link_table_init nor zv_link_table_clear touches these arrays, so registrations outlast a
   reset of the table. */
static link_callback pCallback[ZV_SYS_CB_SLOTS];
static void *pCallbackData[ZV_SYS_CB_SLOTS];
static fifo_status_callback pFifoStatusCB[ZV_SYS_CB_SLOTS];
static void *pFifoStatusCBData[ZV_SYS_CB_SLOTS];
static msg_notify_callback pMsgNotifyCB[ZV_SYS_CB_SLOTS];
/* An empty slot has a meaning of its own here: the module keeps no owners, and its ends are open
   to every process. */
static link_owner_callback pOwnerCB[ZV_SYS_CB_SLOTS];

typedef struct {
    u32 mod;
    s32 grp;
    s32 chn;
} link_end;

/* Splits the packed form the callers use: module in the low 32 bits, group in the high 32. Nothing
   is checked here; an out-of-range value survives into the struct for end_valid to refuse. */
static link_end end_of(u64 mod_grp, u32 chn) {
    link_end e;
    e.mod = (u32)(mod_grp & 0xFFFFFFFFu);
    e.grp = (s32)(u32)(mod_grp >> 32);
    e.chn = (s32)chn;
    return e;
}

/* Packs an end into 24 bits, module over group over channel, one byte each. IVPS (13) group 2
   channel 1 becomes 0x0D0201. Putting the module on top is what makes the table sort by source
   module first. */
static u32 key_of(const link_end *e) {
    return ((e->mod & 0xFFu) << 16) | (((u32)e->grp & 0xFFu) << 8) | ((u32)e->chn & 0xFFu);
}

static u32 key_mod(u32 key) { return (key >> 16) & 0xFFu; }
static u32 key_grp(u32 key) { return (key >> 8) & 0xFFu; }
static u32 key_chn(u32 key) { return key & 0xFFu; }
static u32 src_key(u64 entry) { return (u32)(entry >> 32); }
static u32 dst_key(u64 entry) { return (u32)(entry & 0xFFFFFFFFu); }

/* The bound that protects the callback arrays: an id that passes here is a valid index into each
   of them. */
static int mod_valid(u32 mod) { return mod >= ZV_SYS_MOD_MIN && mod <= ZV_SYS_MOD_MAX; }

static int end_valid(const link_end *e) {
    /* Group and channel are signed, so the casts turn a negative number into a very large one and
       a single comparison rejects both ends of the range. */
    return mod_valid(e->mod) && (u32)e->grp <= ZV_SYS_GRP_MAX && (u32)e->chn <= ZV_SYS_CHN_MAX;
}

/* ---- who may name an end point: the one rule of links between processes ----
 * A module that registered an owner callback tells which process holds each of its groups and
 * channels (0: nobody). A process may link ends that are its own or nobody's; it may remove a
 * link it made or one that names an end it holds; a link hands frames over only while its maker
 * holds every end that has an owner. Ends of modules without an owner callback are not checked.
 * The callbacks are called without g_link_lock. */

/* The end's owner; 0 for nobody's, -1 when its module keeps no owners. */
static s32 end_owner(const link_end *e) {
    link_owner_callback cb = mod_valid(e->mod) ? pOwnerCB[e->mod] : NULL;
    if (!cb) return -1;
    s32 owner = cb(ZV_SYS_MOD_GRP(e->mod, e->grp), (u32)e->chn);
    return owner > 0 ? owner : 0;
}

/* 0 when `tgid` may name the end, otherwise the process that holds it. */
static s32 end_refuses(const link_end *e, s32 tgid) {
    s32 owner = end_owner(e);
    /* Both 0 (nobody's) and -1 (no owners kept) let the caller pass; a positive owner other than
       the caller refuses. */
    return owner > 0 && owner != tgid ? owner : 0;
}

/* Stricter than end_refuses: the caller must really be the owner. An end that is nobody's, or
   whose module keeps no owners, is held by no one. This relies on tgid being positive. */
static int end_held_by(const link_end *e, s32 tgid) { return end_owner(e) == tgid; }

/* Differs from end_refuses for nobody's ends: where a module keeps owners, 0 does not equal the
   maker. A link may therefore be made on unowned groups, but it carries nothing until its maker
   holds them. */
static int end_in_force_for(const link_end *e, s32 maker) {
    s32 owner = end_owner(e);
    return owner < 0 || owner == maker;
}

/* Evaluated anew for each frame, query and message, because groups change owners while the link
   stays in the table. It calls the owner callbacks, so g_link_lock must not be held. */
static int link_in_force(const link_end *src, const link_end *dst, s32 maker) {
    return end_in_force_for(src, maker) && end_in_force_for(dst, maker);
}

/* Allowed links: destinations per source module. */
typedef struct {
    u32 src;
    /* Unused places are 0. The matching loop skips zeros, so a 0 is not taken for a destination. */
    u32 dst[4];
} link_rule;

static const link_rule g_link_rules[] = {
    {ZV_ID_VO, {ZV_ID_VO, ZV_ID_VENC, ZV_ID_IVPS, 0}},
    {ZV_ID_VDEC, {ZV_ID_VO, ZV_ID_VENC, ZV_ID_IVPS, 0}},
    {ZV_ID_IVPS, {ZV_ID_VO, ZV_ID_VENC, ZV_ID_IVPS, 0}},
    {ZV_ID_ADEC, {ZV_ID_AO, 0, 0, 0}},
    {ZV_ID_VIN, {ZV_ID_VO, ZV_ID_VENC, ZV_ID_IVPS, ZV_ID_AVS}},
    {ZV_ID_SIF, {ZV_ID_VO, ZV_ID_VENC, ZV_ID_IVPS, ZV_ID_AVS}},
    {ZV_ID_AVS, {ZV_ID_VENC, ZV_ID_IVPS, 0, 0}},
    {ZV_ID_AI, {ZV_ID_AENC, ZV_ID_AO, 0, 0}},
};

enum { LINK_OK = 0, LINK_INVALID = 1, LINK_UNSUPPORTED = 2 };

/* Tells a malformed end from a well-formed pair that the rules do not list. Both ends are checked
   before the rules are read, so decoder to decoder is LINK_UNSUPPORTED, while a group out of range
   is LINK_INVALID whatever the modules. */
static int zv_link_check_param(const link_end *src, const link_end *dst) {
    unsigned int i, j;
    if (!end_valid(src) || !end_valid(dst)) return LINK_INVALID;
    for (i = 0; i < ARRAY_SIZE(g_link_rules); i++) {
        if (g_link_rules[i].src != src->mod) continue;
        for (j = 0; j < ARRAY_SIZE(g_link_rules[i].dst); j++)
            if (g_link_rules[i].dst[j] && g_link_rules[i].dst[j] == dst->mod) return LINK_OK;
    }
    return LINK_UNSUPPORTED;
}

/* Names for the proc listing. A module without a case prints as "Unknown" and its number is not
   shown. */
static const char *zv_modid2str(u32 mod) {
    switch (mod) {
    case ZV_ID_VO: return "VO";
    case ZV_ID_VENC: return "VENC";
    case ZV_ID_VDEC: return "VDEC";
    case ZV_ID_AENC: return "AENC";
    case ZV_ID_IVPS: return "IVPS";
    case ZV_ID_ADEC: return "ADEC";
    case ZV_ID_VIN: return "VIN";
    case ZV_ID_USER: return "USER";
    case ZV_ID_AVS: return "AVS";
    case ZV_ID_SIF: return "SIF";
    case ZV_ID_AI: return "AI";
    case ZV_ID_AO: return "AO";
    default: return "Unknown";
    }
}

/* Counts one more open file for the calling process. Each open must be matched by one
   zv_link_user_close from the same process, or the process goes on taking a share of the table. */
void zv_link_user_open(void) {
    unsigned long flags = 0;
    s32 tgid = ZV_OSAL_get_current_tgid();
    link_user *slot = NULL;
    int i;
    ZV_OSAL_SYNC_spin_lock_irqsave(&g_link_lock, &flags);
    for (i = 0; i < ZV_LINK_USERS; i++) {
        if (link_users[i].files && link_users[i].tgid == tgid) {
            /* A slot already held by this process wins over a free one found earlier in the scan.
               Stopping at the first free slot could give one process two slots, and it would then
               count as two users. */
            slot = &link_users[i];
            break;
        }
        if (!link_users[i].files && !slot) slot = &link_users[i];
    }
    /* With all slots taken nothing is recorded. share_locked then treats such a process like a
       caller without a file. */
    if (slot) {
        slot->tgid = tgid;
        slot->files++;
    }
    ZV_OSAL_SYNC_spin_unlock_irqrestore(&g_link_lock, &flags);
}

void zv_link_user_close(void) {
    unsigned long flags = 0;
    s32 tgid = ZV_OSAL_get_current_tgid();
    int i;
    ZV_OSAL_SYNC_spin_lock_irqsave(&g_link_lock, &flags);
    for (i = 0; i < ZV_LINK_USERS; i++) {
        if (link_users[i].files && link_users[i].tgid == tgid) {
            /* At 0 the slot is free again. The links of the process are not touched here;
               zv_link_force_cleanup_current_process_link_table removes them. */
            link_users[i].files--;
            break;
        }
    }
    ZV_OSAL_SYNC_spin_unlock_irqrestore(&g_link_lock, &flags);
}

/* The links a process may hold now: its share of the table. */
static int share_locked(s32 tgid) {
    int i, users = 0, self = 0;
    for (i = 0; i < ZV_LINK_USERS; i++) {
        if (!link_users[i].files) continue;
        users++;
        if (link_users[i].tgid == tgid) self = 1;
    }
    if (!self) users++; /* a caller without a file of its own (a kernel caller) counts as one */
    return MAX_LINK_NUM / users;
}

/* Counts by maker, so links that are not in force use up the share as well. Call with g_link_lock
   held. */
static int links_of_locked(s32 tgid) {
    int i, n = 0;
    for (i = 0; i < cur_total_link_num; i++)
        if (tgid_table[i] == tgid) n++;
    return n;
}

/* Must run before any other call that takes g_link_lock. The return value is that of the lock's
   initialisation; the tables are cleared whatever it is. */
int zv_link_table_init(void) {
    int rc = ZV_OSAL_SYNC_spin_lock_init(&g_link_lock);
    ZV_OSAL_LIB_memset(link_table, 0, sizeof(link_table));
    ZV_OSAL_LIB_memset(tgid_table, 0, sizeof(tgid_table));
    ZV_OSAL_LIB_memset(link_users, 0, sizeof(link_users));
    cur_total_link_num = 0;
    return rc;
}

void zv_link_table_deinit(void) { ZV_OSAL_SYNC_spinLock_destory(&g_link_lock); }

/* Empties the table for all processes at once. The file counts in link_users stay, because the
   files are still open and the shares depend on them. */
void zv_link_table_clear(void) {
    unsigned long flags = 0;
    ZV_OSAL_SYNC_spin_lock_irqsave(&g_link_lock, &flags);
    ZV_OSAL_LIB_memset(link_table, 0, sizeof(link_table));
    ZV_OSAL_LIB_memset(tgid_table, 0, sizeof(tgid_table));
    cur_total_link_num = 0;
    ZV_OSAL_SYNC_spin_unlock_irqrestore(&g_link_lock, &flags);
}

/* Compares the whole 64-bit entry, so both ends must match. The index returned is good only while
   the lock stays held, since a removal or an insertion shifts the entries. */
static int find_entry_locked(u64 entry) {
    int i;
    for (i = 0; i < cur_total_link_num; i++)
        if (link_table[i] == entry) return i;
    return -1;
}

/* Closes the gap by moving the later entries down, which keeps the table packed and sorted. The
   next entry now sits at `index`, so a loop that removes must not advance after this call. `index`
   must be below cur_total_link_num. */
static void remove_at_locked(int index) {
    int i;
    for (i = index; i < cur_total_link_num - 1; i++) {
        link_table[i] = link_table[i + 1];
        tgid_table[i] = tgid_table[i + 1];
    }
    link_table[cur_total_link_num - 1] = 0;
    tgid_table[cur_total_link_num - 1] = 0;
    cur_total_link_num--;
}

/* Cheap checks of the arguments and owners come first, without the lock. Under the lock the steps
   are: drop foreign links at held ends, check room and share, look for the same link, check the
   limits per source and per destination, insert in order. */
int zv_link_table_add(u64 src_mg, u32 src_chn, u64 dst_mg, u32 dst_chn) {
    link_end src = end_of(src_mg, src_chn);
    link_end dst = end_of(dst_mg, dst_chn);
    unsigned long flags = 0;
    u64 entry;
    int i, pos, dst_num = 0, already = 0, check, own_src, own_dst;
    s32 tgid, other;
    const link_end *refused = NULL;

    check = zv_link_check_param(&src, &dst);
    if (check == LINK_INVALID) {
        SYS_ERR("link failed!Invalid param,src(enModId=%d,s32GrpId=%d,s32ChnId=%d),dst(enModId=%d,s32GrpId=%d,s32ChnId=%d)\n",
                (int)src.mod, src.grp, src.chn, (int)dst.mod, dst.grp, dst.chn);
        return (int)ZV_ERR_SYS_LINK_ILLEGAL_PARAM;
    }
    if (check == LINK_UNSUPPORTED) {
        SYS_ERR("link failed!Unsupported param,src(enModId=%d,s32GrpId=%d,s32ChnId=%d),dst(enModId=%d,s32GrpId=%d,s32ChnId=%d)\n",
                (int)src.mod, src.grp, src.chn, (int)dst.mod, dst.grp, dst.chn);
        return (int)ZV_ERR_SYS_LINK_NOT_SUPPORT;
    }
    entry = ((u64)key_of(&src) << 32) | key_of(&dst);
    tgid = ZV_OSAL_get_current_tgid();
    /* The source is asked first, so when both ends are foreign the message names the source's
       owner. */
    if ((other = end_refuses(&src, tgid)) != 0)
        refused = &src;
    else if ((other = end_refuses(&dst, tgid)) != 0)
        refused = &dst;
    if (refused) {
        const link_end *e = refused;
        SYS_ERR("link failed!The %s(enModId=%d,s32GrpId=%d,s32ChnId=%d) belongs to PID[%d]: PID[%d] is not permitted!\n",
                e == &src ? "src" : "dst", (int)e->mod, e->grp, e->chn, (int)other, (int)tgid);
        return (int)ZV_ERR_SYS_LINK_NOT_PERM;
    }
    /* Asked before the lock is taken because end_held_by runs the modules' callbacks. The two
       answers are kept for use inside the locked section. */
    own_src = end_held_by(&src, tgid);
    own_dst = end_held_by(&dst, tgid);

    ZV_OSAL_SYNC_spin_lock_irqsave(&g_link_lock, &flags);
    /* Another process's links at an end the caller holds can never hand a frame over: they go. */
    i = 0;
    while (i < cur_total_link_num) {
        /* An entry stays if the caller made it or if it touches neither held end. This has to come
           before the limits below, so that dead links cannot fill the table or occupy the
           destination. Entries dropped here stay dropped even if a later check refuses the new
           link. */
        if (tgid_table[i] == tgid || !((own_src && src_key(link_table[i]) == key_of(&src)) ||
                                       (own_dst && dst_key(link_table[i]) == key_of(&dst)))) {
            i++;
            continue;
        }
        SYS_INFO("link_table= 0x%llx, tgid_table= %d: its end belongs to PID[%d]\n", (unsigned long long)link_table[i],
                 tgid_table[i], (int)tgid);
        remove_at_locked(i);
    }
    if (cur_total_link_num >= MAX_LINK_NUM) {
        ZV_OSAL_SYNC_spin_unlock_irqrestore(&g_link_lock, &flags);
        SYS_ERR("link failed!The current total link number is MAX_LINK_NUM(%d)!\n", MAX_LINK_NUM);
        return (int)ZV_ERR_SYS_LINK_TABLE_FULL;
    }
    /* The share applies to new entries only. A process that has used up its share can still repeat
       a link that exists and gets the answer from the lookup below. */
    if ((i = find_entry_locked(entry)) < 0) {
        int mine = links_of_locked(tgid), share = share_locked(tgid);
        /* `mine` does not yet include the new link, so reaching the share is already too many. The
           share shrinks as more processes open the device, and a process can then hold more than
           it; its links stay, but it cannot add. */
        if (mine >= share) {
            ZV_OSAL_SYNC_spin_unlock_irqrestore(&g_link_lock, &flags);
            SYS_ERR("link failed!PID[%d] holds %d links, its share of the table of MAX_LINK_NUM(%d)!\n", (int)tgid,
                    mine, MAX_LINK_NUM);
            return (int)ZV_ERR_SYS_LINK_TABLE_FULL;
        }
    }
    if ((i = find_entry_locked(entry)) >= 0) {
        /* Copied out under the lock, because index i means nothing once the lock is released. */
        other = tgid_table[i];
        ZV_OSAL_SYNC_spin_unlock_irqrestore(&g_link_lock, &flags);
        /* Making one's own link again succeeds and changes nothing, so there are no duplicate
           entries in the table. */
        if (other == tgid) return 0;
        SYS_ERR("link failed!src(enModId=%d,s32GrpId=%d,s32ChnId=%d) with dst(enModId=%d,s32GrpId=%d,s32ChnId=%d) is the link of PID[%d]: PID[%d] is not permitted!\n",
                (int)src.mod, src.grp, src.chn, (int)dst.mod, dst.grp, dst.chn, (int)other, (int)tgid);
        return (int)ZV_ERR_SYS_LINK_NOT_PERM;
    }
    for (i = 0; i < cur_total_link_num; i++)
        if (src_key(link_table[i]) == key_of(&src)) dst_num++;
    /* This limit is what lets the fixed arrays of ZV_LINK_DEST_MAXNUM entries in ZV_LINK_DEST_T
       and collect_in_force hold all destinations of one source. */
    if (dst_num >= ZV_LINK_DEST_MAXNUM) {
        ZV_OSAL_SYNC_spin_unlock_irqrestore(&g_link_lock, &flags);
        SYS_ERR("link failed!The current dst number of src(enModId=%d,s32GrpId=%d,s32ChnId=%d) is ZV_LINK_DEST_MAXNUM(%d)!\n",
                (int)src.mod, src.grp, src.chn, ZV_LINK_DEST_MAXNUM);
        return (int)ZV_ERR_SYS_LINK_NOT_PERM;
    }
    /* A destination takes one source. The loop logs the link that stands in the way, so the caller
       learns which source to unlink. */
    for (i = 0; i < cur_total_link_num; i++) {
        u32 s;
        if (dst_key(link_table[i]) != key_of(&dst)) continue;
        s = src_key(link_table[i]);
        SYS_ERR("link failed!The dst(enModId=%d,s32GrpId=%d,s32ChnId=%d) already linked with src(enModId=%d,s32GrpId=%d,s32ChnId=%d)\n",
                (int)dst.mod, dst.grp, dst.chn, (int)key_mod(s), (int)key_grp(s), (int)key_chn(s));
        already = 1;
    }
    if (already) {
        ZV_OSAL_SYNC_spin_unlock_irqrestore(&g_link_lock, &flags);
        SYS_ERR("link failed!User want to link src(enModId=%d,s32GrpId=%d,s32ChnId=%d) with dst(enModId=%d,s32GrpId=%d,s32ChnId=%d)!\n",
                (int)src.mod, src.grp, src.chn, (int)dst.mod, dst.grp, dst.chn);
        return (int)ZV_ERR_SYS_LINK_NOT_PERM;
    }
    /* Descending order of the entry values. */
    pos = cur_total_link_num;
    for (i = 0; i < cur_total_link_num; i++)
        if (link_table[i] < entry) {
            pos = i;
            break;
        }
    /* Moves from the back to the front; the other way round would copy one entry over all the
       others. The check for a full table above guarantees that index cur_total_link_num exists. */
    for (i = cur_total_link_num; i > pos; i--) {
        link_table[i] = link_table[i - 1];
        tgid_table[i] = tgid_table[i - 1];
    }
    link_table[pos] = entry;
    tgid_table[pos] = tgid;
    cur_total_link_num++;
    SYS_DEBUG("tgid:%d,src.enModId=%d,src.s32GrpId=%d,src.s32ChnId=%d\n", tgid, (int)src.mod, src.grp, src.chn);
    SYS_DEBUG("tgid:%d,dst.enModId=%d,dst.s32GrpId=%d,dst.s32ChnId=%d\n", tgid, (int)dst.mod, dst.grp, dst.chn);
    for (i = 0; i < cur_total_link_num; i++)
        SYS_DEBUG("link_table[%d]= 0x%llx, tgid_table[%d]= %d\n", i, (unsigned long long)link_table[i], i,
                  tgid_table[i]);
    SYS_DEBUG("\n");
    ZV_OSAL_SYNC_spin_unlock_irqrestore(&g_link_lock, &flags);
    return 0;
}

/* Applies the same argument checks as adding, then lets the caller remove a link if it made it or
   if it holds either end now. */
int zv_link_table_remove(u64 src_mg, u32 src_chn, u64 dst_mg, u32 dst_chn) {
    link_end src = end_of(src_mg, src_chn);
    link_end dst = end_of(dst_mg, dst_chn);
    unsigned long flags = 0;
    u64 entry;
    int index, check, holds_an_end;
    s32 tgid;

    check = zv_link_check_param(&src, &dst);
    if (check == LINK_INVALID) {
        SYS_ERR("unlink failed!Invalid param,src(enModId=%d,s32GrpId=%d,s32ChnId=%d),dst(enModId=%d,s32GrpId=%d,s32ChnId=%d)\n",
                (int)src.mod, src.grp, src.chn, (int)dst.mod, dst.grp, dst.chn);
        return (int)ZV_ERR_SYS_LINK_ILLEGAL_PARAM;
    }
    if (check == LINK_UNSUPPORTED) {
        SYS_ERR("unlink failed!Unsupported param,src(enModId=%d,s32GrpId=%d,s32ChnId=%d),dst(enModId=%d,s32GrpId=%d,s32ChnId=%d)\n",
                (int)src.mod, src.grp, src.chn, (int)dst.mod, dst.grp, dst.chn);
        return (int)ZV_ERR_SYS_LINK_NOT_SUPPORT;
    }
    entry = ((u64)key_of(&src) << 32) | key_of(&dst);
    tgid = ZV_OSAL_get_current_tgid();
    /* Worked out before the lock is taken, since the owner callbacks run here. Ends without an
       owner do not count as held, so for them only the maker may remove the link. */
    holds_an_end = end_held_by(&src, tgid) || end_held_by(&dst, tgid);

    ZV_OSAL_SYNC_spin_lock_irqsave(&g_link_lock, &flags);
    /* An empty table has an error code of its own, distinct from the one for a link that is not
       found. */
    if (cur_total_link_num == 0) {
        ZV_OSAL_SYNC_spin_unlock_irqrestore(&g_link_lock, &flags);
        SYS_ERR("unlink failed!The current total link number is 0!\n");
        return (int)ZV_ERR_SYS_LINK_TABLE_EMPTY;
    }
    index = find_entry_locked(entry);
    if (index < 0) {
        ZV_OSAL_SYNC_spin_unlock_irqrestore(&g_link_lock, &flags);
        SYS_ERR("unlink failed!Unexist link relationship,src(enModId=%d,s32GrpId=%d,s32ChnId=%d),dst(enModId=%d,s32GrpId=%d,s32ChnId=%d)\n",
                (int)src.mod, src.grp, src.chn, (int)dst.mod, dst.grp, dst.chn);
        return (int)ZV_ERR_SYS_LINK_UNEXIST;
    }
    /* The maker's right does not depend on ownership: a process can remove its own link after its
       groups have passed to another. */
    if (tgid_table[index] != tgid && !holds_an_end) {
        s32 maker = tgid_table[index];
        ZV_OSAL_SYNC_spin_unlock_irqrestore(&g_link_lock, &flags);
        SYS_ERR("unlink failed!src(enModId=%d,s32GrpId=%d,s32ChnId=%d) with dst(enModId=%d,s32GrpId=%d,s32ChnId=%d) is the link of PID[%d]: PID[%d] is not permitted!\n",
                (int)src.mod, src.grp, src.chn, (int)dst.mod, dst.grp, dst.chn, (int)maker, (int)tgid);
        return (int)ZV_ERR_SYS_LINK_NOT_PERM;
    }
    SYS_DEBUG("src.enModId=%d,src.s32GrpId=%d,src.s32ChnId=%d\n", (int)src.mod, src.grp, src.chn);
    SYS_DEBUG("dst.enModId=%d,dst.s32GrpId=%d,dst.s32ChnId=%d\n", (int)dst.mod, dst.grp, dst.chn);
    SYS_DEBUG("tgid:%d, link_table[%d]=0x%llx\n", tgid_table[index], index, (unsigned long long)link_table[index]);
    remove_at_locked(index);
    ZV_OSAL_SYNC_spin_unlock_irqrestore(&g_link_lock, &flags);
    return 0;
}

/* Removes all links made by the calling process, whatever their ends. It goes by the current tgid,
   so it has to be called in the context of the process whose links are to go. */
void zv_link_force_cleanup_current_process_link_table(void) {
    unsigned long flags = 0;
    s32 tgid = ZV_OSAL_get_current_tgid();
    int i = 0;
    ZV_OSAL_SYNC_spin_lock_irqsave(&g_link_lock, &flags);
    while (i < cur_total_link_num) {
        if (tgid_table[i] != tgid) {
            i++;
            continue;
        }
        SYS_INFO("link_table= 0x%llx, tgid_table= %d\n", (unsigned long long)link_table[i], tgid_table[i]);
        remove_at_locked(i);
    }
    ZV_OSAL_SYNC_spin_unlock_irqrestore(&g_link_lock, &flags);
}

/* The destinations of a source in table order, with the process that made each link: of every
 * link when `maker` is 0, else of that process's links only. 0, or 0x800B0317 when there is none. */
static int search_dst_by_src(const link_end *src, s32 maker, ZV_LINK_DEST_T *out, s32 makers[ZV_LINK_DEST_MAXNUM]) {
    unsigned long flags = 0;
    u32 key = key_of(src), n = 0;
    int i;
    ZV_OSAL_LIB_memset(out, 0, sizeof(*out));
    ZV_OSAL_SYNC_spin_lock_irqsave(&g_link_lock, &flags);
    /* The second condition bounds the writes into the two fixed arrays, independently of the limit
       kept when links are added. */
    for (i = 0; i < cur_total_link_num && n < ZV_LINK_DEST_MAXNUM; i++) {
        u32 d;
        if (src_key(link_table[i]) != key || (maker && tgid_table[i] != maker)) continue;
        d = dst_key(link_table[i]);
        out->astDestMod[n].enModId = (ZV_MOD_ID_E)key_mod(d);
        out->astDestMod[n].s32GrpId = (s32)key_grp(d);
        out->astDestMod[n].s32ChnId = (s32)key_chn(d);
        if (makers) makers[n] = tgid_table[i];
        n++;
    }
    ZV_OSAL_SYNC_spin_unlock_irqrestore(&g_link_lock, &flags);
    out->u32DestNum = n;
    return n ? 0 : (int)ZV_ERR_SYS_LINK_UNEXIST;
}

static link_end end_of_info(const ZV_MOD_INFO_T *m) {
    link_end e;
    e.mod = (u32)m->enModId;
    e.grp = m->s32GrpId;
    e.chn = m->s32ChnId;
    return e;
}

/* The destinations a frame of the source reaches now: those whose link is in force. */
static void collect_in_force(const link_end *src, ZV_LINK_DEST_T *dest) {
    s32 makers[ZV_LINK_DEST_MAXNUM];
    u32 i, n = 0;
    search_dst_by_src(src, 0, dest, makers);
    for (i = 0; i < dest->u32DestNum; i++) {
        link_end d = end_of_info(&dest->astDestMod[i]);
        if (!link_in_force(src, &d, makers[i])) {
            SYS_DEBUG("link of PID[%d] to dst(enModId=%d,s32GrpId=%d,s32ChnId=%d) is not in force\n", (int)makers[i],
                      (int)d.mod, d.grp, d.chn);
            continue;
        }
        /* Closes up in place. n is at most i, so nothing unread is overwritten, and makers[] is
           left unmoved so that makers[i] still fits entry i. With the middle one of three out of
           force, the third moves to index 1. */
        dest->astDestMod[n++] = dest->astDestMod[i];
    }
    /* Clears the entries left over behind the new count, so no stale destination remains in the
       struct. */
    for (i = n; i < dest->u32DestNum; i++) ZV_OSAL_LIB_memset(&dest->astDestMod[i], 0, sizeof(dest->astDestMod[i]));
    dest->u32DestNum = n;
}

/* Shared by both public lookups; `maker` 0 shows the links of all processes. Whether a link is in
   force plays no part, so a link may be listed here although dispatch skips it. */
static int get_dst_by_src(u64 src_mg, u32 src_chn, ZV_LINK_DEST_T *out, s32 maker) {
    link_end src = end_of(src_mg, src_chn);
    if (!out) {
        SYS_ERR("Invalid param 'pDest' is NULL!\n");
        return (int)ZV_ERR_SYS_LINK_NULL_PTR;
    }
    if (!mod_valid(src.mod)) {
        SYS_ERR("Invalid param,src(enModId=%d,s32GrpId=%d,s32ChnId=%d)\n", (int)src.mod, src.grp, src.chn);
        return (int)ZV_ERR_SYS_LINK_ILLEGAL_PARAM;
    }
    return search_dst_by_src(&src, maker, out, NULL);
}

int zv_link_get_dst_by_src(u64 src_mg, u32 src_chn, ZV_LINK_DEST_T *out) { return get_dst_by_src(src_mg, src_chn, out, 0); }

int zv_link_caller_get_dst_by_src(u64 src_mg, u32 src_chn, ZV_LINK_DEST_T *out) {
    return get_dst_by_src(src_mg, src_chn, out, ZV_OSAL_get_current_tgid());
}

/* The source of the first link to the destination (of `maker`'s links when not 0), and the
 * process that made it. */
static int get_src_by_dst(u64 dst_mg, u32 dst_chn, ZV_MOD_INFO_T *src_out, s32 maker, s32 *made_by) {
    link_end dst = end_of(dst_mg, dst_chn);
    unsigned long flags = 0;
    int i, rc = (int)ZV_ERR_SYS_LINK_UNEXIST;
    if (!src_out) {
        SYS_ERR("Invalid param 'pSrc' is NULL!\n");
        return (int)ZV_ERR_SYS_LINK_NULL_PTR;
    }
    if (!mod_valid(dst.mod)) {
        SYS_ERR("Invalid param,dst(enModId=%d,s32GrpId=%d,s32ChnId=%d)\n", (int)dst.mod, dst.grp, dst.chn);
        return (int)ZV_ERR_SYS_LINK_ILLEGAL_PARAM;
    }
    /* Cleared after the argument checks: on those errors the caller's struct is left as it was,
       while a missing link leaves it zeroed. */
    ZV_OSAL_LIB_memset(src_out, 0, sizeof(*src_out));
    ZV_OSAL_SYNC_spin_lock_irqsave(&g_link_lock, &flags);
    for (i = 0; i < cur_total_link_num; i++) {
        u32 s;
        if (dst_key(link_table[i]) != key_of(&dst) || (maker && tgid_table[i] != maker)) continue;
        s = src_key(link_table[i]);
        src_out->enModId = (ZV_MOD_ID_E)key_mod(s);
        src_out->s32GrpId = (s32)key_grp(s);
        src_out->s32ChnId = (s32)key_chn(s);
        if (made_by) *made_by = tgid_table[i];
        rc = 0;
        break;
    }
    ZV_OSAL_SYNC_spin_unlock_irqrestore(&g_link_lock, &flags);
    return rc;
}

int zv_link_get_src_by_dst(u64 dst_mg, u32 dst_chn, ZV_MOD_INFO_T *src_out) {
    return get_src_by_dst(dst_mg, dst_chn, src_out, 0, NULL);
}

int zv_link_caller_get_src_by_dst(u64 dst_mg, u32 dst_chn, ZV_MOD_INFO_T *src_out) {
    return get_src_by_dst(dst_mg, dst_chn, src_out, ZV_OSAL_get_current_tgid(), NULL);
}

/* ---- callbacks ---- */

int zv_link_register_callback(u32 mod_id, link_callback fn, void *data) {
    if (!mod_valid(mod_id)) {
        SYS_ERR("register_callback failed!Invalid param 'mod_id' = %d!\n", (int)mod_id);
        return -1;
    }
    if (!fn) {
        SYS_ERR("register_callback failed!Invalid param 'pFunction' is NULL!\n");
        return -1;
    }
    pCallback[mod_id] = fn;
    pCallbackData[mod_id] = data;
    return 0;
}

int zv_link_unregister_callback(u32 mod_id) {
    if (!mod_valid(mod_id)) {
        SYS_ERR("unregister_callback failed!Invalid param 'mod_id' = %d!\n", (int)mod_id);
        return -1;
    }
    pCallback[mod_id] = NULL;
    pCallbackData[mod_id] = NULL;
    return 0;
}

/* Only the upper bound needs a check, since the id is unsigned and slot 0 exists. NULL can also
   mean that the module registered without data. */
void *zv_link_get_callback_data(u32 mod_id) { return mod_id <= ZV_SYS_MOD_MAX ? pCallbackData[mod_id] : NULL; }

/* Kept apart from the frame callback, so a module can take frames without reporting a fifo state.
   The query then leaves its entry at zero. */
int zv_sys_register_fifo_status_callback(u32 mod_id, fifo_status_callback fn, void *data) {
    if (!mod_valid(mod_id)) {
        SYS_ERR("register_fifo_status_callback failed!Invalid param 'mod_id' = %d!\n", (int)mod_id);
        return -1;
    }
    if (!fn) {
        SYS_ERR("register_fifo_status_callback failed!Invalid param 'pFunction' is NULL!\n");
        return -1;
    }
    pFifoStatusCB[mod_id] = fn;
    pFifoStatusCBData[mod_id] = data;
    return 0;
}

int zv_sys_unregister_fifo_status_callback(u32 mod_id) {
    if (!mod_valid(mod_id)) {
        SYS_ERR("unregister_fifo_status_callback failed!Invalid param 'mod_id' = %d!\n", (int)mod_id);
        return -1;
    }
    pFifoStatusCB[mod_id] = NULL;
    pFifoStatusCBData[mod_id] = NULL;
    return 0;
}

/* Registered by modules that act as a source, as messages go upstream. There is no data pointer
   for this kind. */
int zv_sys_register_msg_notify_callback(u32 mod_id, msg_notify_callback fn) {
    if (!mod_valid(mod_id)) {
        SYS_ERR("register failed!Invalid param 'mod_id' = %d!\n", (int)mod_id);
        return -1;
    }
    if (!fn) {
        SYS_ERR("register failed!Invalid param 'pFunction' is NULL!\n");
        return -1;
    }
    pMsgNotifyCB[mod_id] = fn;
    return 0;
}

int zv_sys_unregister_msg_notify_callback(u32 mod_id) {
    if (!mod_valid(mod_id)) {
        SYS_ERR("unregister failed!Invalid param 'mod_id' = %d!\n", (int)mod_id);
        return -1;
    }
    pMsgNotifyCB[mod_id] = NULL;
    return 0;
}

/* From now on the links of this module are checked. Existing ones are judged by the new answers at
   their next use; they are not removed from the table. */
int zv_link_register_owner_callback(u32 mod_id, link_owner_callback fn) {
    if (!mod_valid(mod_id)) {
        SYS_ERR("register_owner_callback failed!Invalid param 'mod_id' = %d!\n", (int)mod_id);
        return -1;
    }
    if (!fn) {
        SYS_ERR("register_owner_callback failed!Invalid param 'pFunction' is NULL!\n");
        return -1;
    }
    pOwnerCB[mod_id] = fn;
    return 0;
}

/* Ends of the module count as unchecked again, so a link that was held back on their account can
   hand frames over once more. */
int zv_link_unregister_owner_callback(u32 mod_id) {
    if (!mod_valid(mod_id)) {
        SYS_ERR("unregister_owner_callback failed!Invalid param 'mod_id' = %d!\n", (int)mod_id);
        return -1;
    }
    pOwnerCB[mod_id] = NULL;
    return 0;
}

/* ---- frames, fifo status, messages ---- */

int zv_link_dispatch(u64 src_mg, u32 src_chn, u32 value, u32 result[3]) {
    link_end src = end_of(src_mg, src_chn);
    ZV_LINK_DEST_T dest;
    u32 i;
    if (result)
        ZV_OSAL_LIB_memset(result, 0, 3 * sizeof(u32));
    else
        SYS_DEBUG("input param 'dispatch_result' is NULL!\n");
    collect_in_force(&src, &dest); /* the lock is not held while the callbacks run */
    for (i = 0; i < dest.u32DestNum; i++) {
        const ZV_MOD_INFO_T *d = &dest.astDestMod[i];
        u32 mod = (u32)d->enModId;
        link_callback cb = mod <= ZV_SYS_MOD_MAX ? pCallback[mod] : NULL;
        int rc;
        if (!cb) {
            /* A destination without a callback counts as if it had answered 1. With answers 0 and
               2 from two others, the result is {1, 1, 1}. */
            if (result) result[1]++;
            continue;
        }
        rc = cb(ZV_SYS_MOD_GRP(d->enModId, d->s32GrpId), (u32)d->s32ChnId, value, pCallbackData[mod]);
        /* The answer is used as an index into result[3], so the range has to be checked first. Any
           other answer is logged, and the loop goes on with the next destination. */
        if (rc >= 0 && rc <= 2) {
            if (result) result[rc]++;
        } else {
            SYS_ERR("dispatch failed!Unknown error code(0x%x)! dest i:%d, enModId:%d, src.enModId:%d, src.s32GrpId:%d, src.s32ChnId:%d\n",
                    (unsigned int)rc, (int)i, (int)mod, (int)src.mod, src.grp, src.chn);
        }
    }
    return (int)dest.u32DestNum;
}

/* The fifo states of the source's destinations: of the links in force when `caller` is 0, else
 * of every link that process made, asking only the destinations whose link is in force. */
static int query_fifo_status(u64 src_mg, u32 src_chn, sys_fifo_status_result *out, s32 caller) {
    link_end src = end_of(src_mg, src_chn);
    ZV_LINK_DEST_T dest;
    u32 i;
    if (!out) {
        SYS_ERR("query fifo status failed!input param 'pResult' is NULL!\n");
        return (int)ZV_ERR_SYS_LINK_NULL_PTR;
    }
    if (!mod_valid(src.mod)) {
        SYS_ERR("query fifo status failed!invalid param,src(enModId=%d,s32GrpId=%d,s32ChnId=%d)\n", (int)src.mod,
                src.grp, src.chn);
        return (int)ZV_ERR_SYS_LINK_ILLEGAL_PARAM;
    }
    /* Everything starts at zero, which is also what a destination that is not asked keeps. */
    ZV_OSAL_LIB_memset(out, 0, sizeof(*out));
    if (caller)
        search_dst_by_src(&src, caller, &dest, NULL);
    else
        collect_in_force(&src, &dest);
    for (i = 0; i < dest.u32DestNum; i++) {
        const ZV_MOD_INFO_T *d = &dest.astDestMod[i];
        u32 mod = (u32)d->enModId;
        fifo_status_callback cb = mod <= ZV_SYS_MOD_MAX ? pFifoStatusCB[mod] : NULL;
        link_end e = end_of_info(d);
        int status;
        /* The entry is left zeroed, but its place i is kept and it is included in u32Count. In the
           other mode collect_in_force has already dropped links out of force, hence the test on
           `caller`. */
        if (!cb || (caller && !link_in_force(&src, &e, caller))) continue;
        status = cb(ZV_SYS_MOD_GRP(d->enModId, d->s32GrpId), (u32)d->s32ChnId, pFifoStatusCBData[mod]);
        /* One bad answer ends the query. u32Count is set after the loop, so it is still 0 then,
           although earlier entries may already be filled. */
        if (status < 0 || status > 3) {
            SYS_ERR("query fifo status failed!downstream module(%d) returned unsupported fifo status %d,please check callback func!\n",
                    (int)mod, status);
            return (int)ZV_ERR_SYS_LINK_NOT_SUPPORT;
        }
        out->astEntry[i].stDest = *d;
        out->astEntry[i].u32Status = (u32)status;
    }
    out->u32Count = dest.u32DestNum;
    return 0;
}

int zv_sys_query_fifo_status(u64 src_mg, u32 src_chn, sys_fifo_status_result *out) {
    return query_fifo_status(src_mg, src_chn, out, 0);
}

int zv_link_caller_query_fifo_status(u64 src_mg, u32 src_chn, sys_fifo_status_result *out) {
    return query_fifo_status(src_mg, src_chn, out, ZV_OSAL_get_current_tgid());
}

/* Finds the source that feeds the destination and passes the message to that module's callback.
   The result is 0 whenever the arguments are valid, also when there is no source, no callback or
   the link is out of force. */
int zv_sys_msg_notify(u64 dst_mg, u32 dst_chn, u32 msg, u64 arg) {
    link_end dst = end_of(dst_mg, dst_chn);
    ZV_MOD_INFO_T src;
    s32 maker = 0;
    if (!mod_valid(dst.mod)) {
        SYS_ERR("Invalid param,mod_info(enModId=%d,s32GrpId=%d,s32ChnId=%d)\n", (int)dst.mod, dst.grp, dst.chn);
        return -1;
    }
    if (msg > 6) {
        SYS_ERR("Invalid param,msg %d\n", (int)msg);
        return -1;
    }
    /* The lookup releases the lock before it returns, so the owner checks and the callback below
       run without it. `maker` is needed to tell whether the link is in force. */
    if (get_src_by_dst(dst_mg, dst_chn, &src, 0, &maker) == 0) {
        link_end s = end_of_info(&src);
        u32 mod = (u32)src.enModId;
        msg_notify_callback cb = mod <= ZV_SYS_MOD_MAX ? pMsgNotifyCB[mod] : NULL;
        if (cb && link_in_force(&s, &dst, maker))
            cb(ZV_SYS_MOD_GRP(src.enModId, src.s32GrpId), (u32)src.s32ChnId, msg, arg);
    }
    SYS_INFO("mod_info(enModId=%d,s32GrpId=%d,s32ChnId=%d), msg %d\n", (int)dst.mod, dst.grp, dst.chn, (int)msg);
    return 0;
}

/* ---- proc file "zv_proc/link_table" ---- */

int zv_link_table_proc_read(ZV_OSAL_PROC_ENTRY_T *entry) {
    unsigned long flags = 0;
    void *s;
    int i;
    if (!entry || !entry->seqfile) {
        SYS_ERR("null pointer error.\n");
        return -1;
    }
    s = entry->seqfile;
    ZV_OSAL_DBG_seq_printf(s, "--------------------SDK VERSION-------------------\n");
    ZV_OSAL_DBG_seq_printf(s, "%s\n", ZV_SYS_VERSION_BANNER);
    ZV_OSAL_DBG_seq_printf(s, "--------------------Link Table--------------------\n");
    ZV_OSAL_DBG_seq_printf(s, "         Src            |          Dst\n");
    ZV_OSAL_DBG_seq_printf(s, "(ModId   GrpId   ChnId) | (ModId   GrpId   ChnId)\n");
    ZV_OSAL_DBG_seq_printf(s, "--------------------------------------------------\n");
    /* Held for the whole loop so that the rows form one consistent picture; a removal in between
       would shift the entries and make the listing skip one. */
    ZV_OSAL_SYNC_spin_lock_irqsave(&g_link_lock, &flags);
    for (i = 0; i < cur_total_link_num; i++) {
        u32 sk = src_key(link_table[i]), dk = dst_key(link_table[i]);
        ZV_OSAL_DBG_seq_printf(s, "(%s\t%5d\t%5d) -> (%s\t%5d\t%5d)\n", zv_modid2str(key_mod(sk)), (int)key_grp(sk),
                               (int)key_chn(sk), zv_modid2str(key_mod(dk)), (int)key_grp(dk), (int)key_chn(dk));
    }
    ZV_OSAL_SYNC_spin_unlock_irqrestore(&g_link_lock, &flags);
    return 0;
}
