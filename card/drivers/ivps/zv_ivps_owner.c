/* zv_ivps: which process a group or a region belongs to. The process that creates one owns it
 * while it keeps a file of the core's nodes open (group, channel or region node); a command of
 * any other process on it is refused. Once the owner's last such file is closed (a process that
 * ends closes them all) the object is nobody's, and the next process that uses it takes it over:
 * nothing is stranded by a process that ended. */
#include "zv_ivps_internal.h"

#define IVPS_OWNER_PROCS 1024

typedef struct {
    s32 tgid;
    s32 files;
} ivps_owner_proc;

static ZV_OSAL_DEFINE_SPINLOCK(s_owner_lock); /* guards the table and every owner field */
static ivps_owner_proc s_procs[IVPS_OWNER_PROCS];

/* The owner field of a created group, or null (group in INIT: nobody's). Owner lock held. */
static u32 *grp_owner_locked(s32 grp) {
    if ((u32)grp >= IVPS_MAX_GRP || g_ivps_grp_dev.grp_state[grp] == IVPS_STS_INIT) return NULL;
    ivps_grp_info *g = g_ivps_grp_dev.grp[grp];
    return g ? &g->owner_pid : NULL;
}

static u32 *rgn_owner_locked(u32 h) {
    if (!g_ivps_rgn || h >= IVPS_MAX_RGN || g_ivps_rgn->status[h] == IVPS_STS_INIT) return NULL;
    return &g_ivps_rgn->rgn[h].owner;
}

s32 ivps_owner_file_open(void) {
    s32 tgid = ZV_OSAL_get_current_tgid();
    unsigned long flags = 0;
    ivps_owner_proc *slot = NULL;
    ZV_OSAL_SYNC_spin_lock_irqsave(&s_owner_lock, &flags);
    for (u32 i = 0; i < IVPS_OWNER_PROCS; i++) {
        ivps_owner_proc *p = &s_procs[i];
        if (p->files && p->tgid == tgid) {
            slot = p;
            break;
        }
        if (!p->files && !slot) slot = p;
    }
    if (slot) {
        slot->tgid = tgid;
        slot->files++;
    }
    ZV_OSAL_SYNC_spin_unlock_irqrestore(&s_owner_lock, &flags);
    if (!slot) {
        IVPS_E("PID[%d] not admitted: %d processes hold files of the core\n", tgid, IVPS_OWNER_PROCS);
        return IVPS_ERR_BUSY;
    }
    return 0;
}

void ivps_owner_file_close(void) {
    s32 tgid = ZV_OSAL_get_current_tgid();
    unsigned long flags = 0;
    ZV_OSAL_SYNC_spin_lock_irqsave(&s_owner_lock, &flags);
    for (u32 i = 0; i < IVPS_OWNER_PROCS; i++) {
        ivps_owner_proc *p = &s_procs[i];
        if (!p->files || p->tgid != tgid) continue;
        if (--p->files == 0) {
            /* the process holds no file of the core any more: what it owned is nobody's */
            for (s32 grp = 0; grp < IVPS_MAX_GRP; grp++) {
                u32 *owner = grp_owner_locked(grp);
                if (owner && *owner == (u32)tgid) *owner = 0;
            }
            for (u32 h = 0; h < IVPS_MAX_RGN; h++) {
                u32 *owner = rgn_owner_locked(h);
                if (owner && *owner == (u32)tgid) *owner = 0;
            }
        }
        break;
    }
    ZV_OSAL_SYNC_spin_unlock_irqrestore(&s_owner_lock, &flags);
}

/* The card's groups are shared among the processes that hold files of the core: a process may
 * create one while it holds fewer than IVPS_MAX_GRP / (processes) of them (a group it created
 * and left nobody's counts too), so another process always finds one for itself; a process
 * alone may take them all. */
s32 ivps_grp_share_check(void) {
    s32 tgid = ZV_OSAL_get_current_tgid();
    unsigned long flags = 0;
    u32 users = 0, self = 0, held = 0;
    ZV_OSAL_SYNC_spin_lock_irqsave(&s_owner_lock, &flags);
    for (u32 i = 0; i < IVPS_OWNER_PROCS; i++) {
        if (!s_procs[i].files) continue;
        users++;
        if (s_procs[i].tgid == tgid) self = 1;
    }
    if (!self) users++;
    for (s32 grp = 0; grp < IVPS_MAX_GRP; grp++) {
        const u32 *owner = grp_owner_locked(grp);
        if (!owner) continue;
        const ivps_grp_info *g = g_ivps_grp_dev.grp[grp];
        if (*owner == (u32)tgid || (*owner == 0 && g->maker_pid == (u32)tgid)) held++;
    }
    ZV_OSAL_SYNC_spin_unlock_irqrestore(&s_owner_lock, &flags);
    const u32 share = IVPS_MAX_GRP / users;
    if (held < share) return 0;
    IVPS_E("PID[%d] holds %u groups, its share of the %d groups of the card\n", tgid, held, IVPS_MAX_GRP);
    return IVPS_ERR_BUSY;
}

void ivps_grp_owner_set(ivps_grp_info *g) {
    unsigned long flags = 0;
    ZV_OSAL_SYNC_spin_lock_irqsave(&s_owner_lock, &flags);
    g->owner_pid = (u32)ZV_OSAL_get_current_tgid();
    g->maker_pid = g->owner_pid;
    ZV_OSAL_SYNC_spin_unlock_irqrestore(&s_owner_lock, &flags);
}

void ivps_rgn_owner_set(u32 handle) {
    if (!g_ivps_rgn || handle >= IVPS_MAX_RGN) return;
    unsigned long flags = 0;
    ZV_OSAL_SYNC_spin_lock_irqsave(&s_owner_lock, &flags);
    g_ivps_rgn->rgn[handle].owner = (u32)ZV_OSAL_get_current_tgid();
    ZV_OSAL_SYNC_spin_unlock_irqrestore(&s_owner_lock, &flags);
}

/* The one rule for an owner field: nobody's is taken over, the caller's passes, another's is
 * refused. `taken` tells a take-over, `other` the owner that refused. */
static s32 owner_admits(u32 *owner, s32 tgid, s32 *taken, s32 *other) {
    if (!owner || *owner == (u32)tgid) return 0;
    if (*owner == 0) {
        *owner = (u32)tgid;
        *taken = 1;
        return 0;
    }
    *other = (s32)*owner;
    return IVPS_ERR_STATE;
}

s32 ivps_grp_owner_check(s32 grp) {
    s32 tgid = ZV_OSAL_get_current_tgid(), taken = 0, other = 0;
    unsigned long flags = 0;
    ZV_OSAL_SYNC_spin_lock_irqsave(&s_owner_lock, &flags);
    s32 rc = owner_admits(grp_owner_locked(grp), tgid, &taken, &other);
    ZV_OSAL_SYNC_spin_unlock_irqrestore(&s_owner_lock, &flags);
    if (rc != 0)
        IVPS_E("GRP[%d] belongs to PID[%d]: PID[%d] is not permitted\n", grp, other, tgid);
    else if (taken)
        IVPS_W("GRP[%d] was left by its process: PID[%d] takes it over\n", grp, tgid);
    return rc;
}

s32 ivps_link_end_owner(u64 mod_grp, u32 chn) {
    (void)chn;
    unsigned long flags = 0;
    ZV_OSAL_SYNC_spin_lock_irqsave(&s_owner_lock, &flags);
    const u32 *owner = grp_owner_locked((s32)(u32)(mod_grp >> 32));
    s32 tgid = owner ? (s32)*owner : 0;
    ZV_OSAL_SYNC_spin_unlock_irqrestore(&s_owner_lock, &flags);
    return tgid;
}

s32 ivps_rgn_owner_check(u32 handle) {
    s32 tgid = ZV_OSAL_get_current_tgid(), taken = 0, other = 0;
    unsigned long flags = 0;
    ZV_OSAL_SYNC_spin_lock_irqsave(&s_owner_lock, &flags);
    s32 rc = owner_admits(rgn_owner_locked(handle), tgid, &taken, &other);
    ZV_OSAL_SYNC_spin_unlock_irqrestore(&s_owner_lock, &flags);
    if (rc != 0)
        IVPS_E("RGN[%u] belongs to PID[%d]: PID[%d] is not permitted\n", handle, other, tgid);
    else if (taken)
        IVPS_W("RGN[%u] was left by its process: PID[%d] takes it over\n", handle, tgid);
    return rc;
}
