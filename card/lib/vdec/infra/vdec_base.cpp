// Group flag words (one mutex per group), the base context and the pending-picture counters.
// Lock order: the base mutex, then a channel's spin lock.
#include "vdec_base.h"

#include <atomic>
#include <cerrno>
#include <cstring>

#include "vdec_codes.h"
#include "vdec_log.h"

namespace {

// Size of the flag table and the bound grp_ok tests, so 166 is the highest group it accepts.
constexpr ZV_U32 k_groups = 167;

// The word is atomic so that the stop checks and the early exits of set and clear can read it
// without the mutex. `locks` counts successful acquisitions of the mutex and is read through
// ZV_VdecGflagLockCount.
struct flag_slot {
    pthread_mutex_t mtx = PTHREAD_MUTEX_INITIALIZER;  // guards word's writes and checked reads
    std::atomic<ZV_U32> word{0};
    std::atomic<ZV_U64> locks{0};
};
flag_slot s_flags[k_groups];

pthread_mutex_t s_base_mtx = PTHREAD_MUTEX_INITIALIZER;  // guards s_pstVdecBaseCtx and its tables
// Points at memory the caller of ZV_VdecBaseCtxCreate owns; null means no context is registered.
ZV_VDEC_BASE_CTX_T* s_pstVdecBaseCtx = nullptr;

// EINVAL from a pthread call is reported as a group that does not exist, any other error as an OS
// failure.
ZV_S32 lock_code(int err) { return static_cast<ZV_S32>(err == EINVAL ? ZV_ERR_VDEC_UNEXIST : ZV_ERR_VDEC_OS); }

bool grp_ok(ZV_U32 grp) {
    if (grp < k_groups) return true;
    VLOG_CR("Invalid VdGrp=%d", static_cast<int>(grp));
    return false;
}
bool chn_ok(ZV_U32 chn) {
    if (chn < ZV_DEC_MAX_CHN_NUM) return true;
    VLOG_CR("Invalid VdChn=%d over range [0,ZV_DEC_MAX_CHN_NUM:%d)", static_cast<int>(chn), ZV_DEC_MAX_CHN_NUM);
    return false;
}

// Runs fn(slot) under the group's flag mutex.
template <typename Fn>
ZV_S32 with_flag_lock(ZV_U32 grp, Fn fn) {
    // The index is not checked here; callers must have refused groups of 167 and above.
    flag_slot& s = s_flags[grp];
    int rc = pthread_mutex_lock(&s.mtx);
    if (rc != 0) {
        VLOG_CR("VdGrp=%d, pthread_mutex_lock failed! 0x%x", static_cast<int>(grp), rc);
        return lock_code(rc);
    }
    s.locks.fetch_add(1);
    fn(s);
    rc = pthread_mutex_unlock(&s.mtx);
    if (rc != 0) {
        VLOG_CR("VdGrp=%d, pthread_mutex_unlock failed! 0x%x", static_cast<int>(grp), rc);
        // By now fn has run, so a failure code here does not mean that the word was left
        // unchanged.
        return lock_code(rc);
    }
    return 0;
}

// Runs fn() under the base mutex with the context checked; fn answers the result.
template <typename Fn>
ZV_S32 with_base(Fn fn) {
    // fn runs with this mutex held and must not call anything that goes through with_base again:
    // the mutex is not recursive, and the thread would block on itself.
    int rc = pthread_mutex_lock(&s_base_mtx);
    if (rc != 0) {
        VLOG_CR("pthread_mutex_lock failed! 0x%x", rc);
        return lock_code(rc);
    }
    ZV_S32 result;
    // Tested only after locking, because ZV_VdecBaseCtxDestroy clears the pointer under the same
    // mutex.
    if (!s_pstVdecBaseCtx) {
        VLOG_CR("s_pstVdecBaseCtx == NULL");
        result = static_cast<ZV_S32>(ZV_ERR_VDEC_NULL_PTR);
    } else {
        result = fn(*s_pstVdecBaseCtx);
    }
    rc = pthread_mutex_unlock(&s_base_mtx);
    if (rc != 0) {
        VLOG_CR("pthread_mutex_unlock failed! 0x%x", rc);
        // An unlock failure replaces whatever fn answered, even a success.
        return lock_code(rc);
    }
    return result;
}

// Runs fn(amass) under the channel's spin lock of a registered group.
template <typename Fn>
ZV_S32 with_amass(ZV_U32 grp, ZV_U32 chn, Fn fn) {
    if (!grp_ok(grp)) return static_cast<ZV_S32>(ZV_ERR_VDEC_INVALID_GRPID);
    if (!chn_ok(chn)) return static_cast<ZV_S32>(ZV_ERR_VDEC_INVALID_CHNID);
    return with_base([&](ZV_VDEC_BASE_CTX_T& ctx) -> ZV_S32 {
        // The base mutex stays held until the channel's work is done, so ZV_VdecFrmAmassDeinit
        // cannot destroy the spin lock while it is in use here. A group without a registered
        // record is refused.
        ZV_VDEC_FRM_AMASS_T* a = ctx.pstFrmAmass[grp];
        if (!a) {
            VLOG_CR("VdGrp=%d, pstFrmAmass == NULL", static_cast<int>(grp));
            return static_cast<ZV_S32>(ZV_ERR_VDEC_NULL_PTR);
        }
        int rc = pthread_spin_lock(&a->lock[chn]);
        if (rc != 0) {
            VLOG_CR("VdGrp=%d, VdChn=%d, pthread_spin_lock ret:%d", static_cast<int>(grp), static_cast<int>(chn), rc);
            return static_cast<ZV_S32>(ZV_ERR_VDEC_OS);
        }
        fn(*a);
        rc = pthread_spin_unlock(&a->lock[chn]);
        if (rc != 0) {
            VLOG_CR("VdGrp=%d, VdChn=%d, pthread_spin_unlock ret:%d", static_cast<int>(grp), static_cast<int>(chn), rc);
            return static_cast<ZV_S32>(ZV_ERR_VDEC_OS);
        }
        return 0;
    });
}

}  // namespace

extern "C" {

ZV_S32 ZV_VdecGflagInit(ZV_U32 grp) {
    if (!grp_ok(grp)) return static_cast<ZV_S32>(ZV_ERR_VDEC_INVALID_GRPID);
    return with_flag_lock(grp, [](flag_slot& s) { s.word.store(0); });
}

ZV_S32 ZV_VdecGflagSet(ZV_U32 grp, ZV_U32 bits) {
    if (!grp_ok(grp)) return static_cast<ZV_S32>(ZV_ERR_VDEC_INVALID_GRPID);
    // Returns without the mutex when all the bits are already set. With word 0x5, bits 0x4 returns
    // at once; bits 0x6 finds only 0x4 set, takes the lock and leaves 0x7.
    if ((s_flags[grp].word.load() & bits) == bits) return 0;
    return with_flag_lock(grp, [bits](flag_slot& s) { s.word.fetch_or(bits); });
}

ZV_S32 ZV_VdecGflagClear(ZV_U32 grp, ZV_U32 bits) {
    if (!grp_ok(grp)) return static_cast<ZV_S32>(ZV_ERR_VDEC_INVALID_GRPID);
    // The lock is skipped only when none of the bits is set. With word 0x5, bits 0x2 returns at
    // once, while bits 0x6 goes on and leaves 0x1.
    if ((s_flags[grp].word.load() & bits) == 0) return 0;
    return with_flag_lock(grp, [bits](flag_slot& s) { s.word.fetch_and(~bits); });
}

ZV_U32 ZV_VdecGflag_Get(ZV_U32 grp) {
    if (!grp_ok(grp)) return ZV_ERR_VDEC_INVALID_GRPID;
    return s_flags[grp].word.load();
}

ZV_S32 ZV_VdecGflag_Check(ZV_U32 grp, ZV_U32 bits) {
    if (grp >= k_groups) return 0;
    ZV_U32 word = 0;
    // Reading under the mutex waits for a writer that holds it, unlike ZV_VdecGflag_Get. A lock
    // failure is answered like a flag that is not set.
    if (with_flag_lock(grp, [&word](flag_slot& s) { word = s.word.load(); }) != 0) return 0;
    // All the requested bits must be set: word 0x5 answers 1 for 0x5 and 0 for 0x6.
    return (word & bits) == bits ? 1 : 0;
}

ZV_S32 ZV_VdecGflag_NeedStop(ZV_S32 grp) {
    // One load serves both tests, so they judge the same state of the word even if another thread
    // changes it in between.
    ZV_U32 w = s_flags[static_cast<ZV_U32>(grp) % k_groups].word.load();
    if (w & ZV_VDEC_GFLAG_DESTROY) return 1;
    // Destroy has already won above. An abort alone asks for a stop, but once the abort-after flag
    // is set as well the answer is 0 again.
    return (w & ZV_VDEC_GFLAG_ABORT) && !(w & ZV_VDEC_GFLAG_ABORT_AFTER) ? 1 : 0;
}

ZV_S32 ZV_VdecGflag_AbortOrDestroy(ZV_S32 grp) {
    ZV_U32 w = s_flags[static_cast<ZV_U32>(grp) % k_groups].word.load();
    // The abort-after flag plays no part here: with abort and abort-after both set this answers 1
    // while ZV_VdecGflag_NeedStop answers 0.
    return (w & (ZV_VDEC_GFLAG_DESTROY | ZV_VDEC_GFLAG_ABORT)) ? 1 : 0;
}

ZV_U64 ZV_VdecGflagLockCount(ZV_U32 grp) { return grp < k_groups ? s_flags[grp].locks.load() : 0; }

ZV_S32 ZV_VdecBaseCtxCreate(ZV_VDEC_BASE_CTX_T* pstBaseCtx) {
    if (!pstBaseCtx) {
        VLOG_CR("pstBaseCtx == NULL");
        return static_cast<ZV_S32>(ZV_ERR_VDEC_NULL_PTR);
    }
    // with_base cannot be used here, since it fails when no context is registered, which is the
    // state this call needs.
    pthread_mutex_lock(&s_base_mtx);
    ZV_S32 rc = 0;
    // One context at a time: a second create is refused, and the registered one stays untouched
    // until ZV_VdecBaseCtxDestroy.
    if (s_pstVdecBaseCtx) {
        VLOG_CR("s_pstVdecBaseCtx != NULL");
        rc = static_cast<ZV_S32>(ZV_ERR_VDEC_RUN_ERROR);
    } else {
        // Zeroing makes each group's table entry null, which the lookups read as not registered.
        // The memory remains the caller's and must stay valid until the context is destroyed.
        std::memset(pstBaseCtx, 0, sizeof(*pstBaseCtx));
        s_pstVdecBaseCtx = pstBaseCtx;
    }
    pthread_mutex_unlock(&s_base_mtx);
    return rc;
}

// Only the tables are cleared; the locks inside the groups' records are not destroyed.
// Deinitialise the groups first, because afterwards their deinit calls find no context and return
// the null pointer error.
ZV_S32 ZV_VdecBaseCtxDestroy(ZV_VOID) {
    return with_base([](ZV_VDEC_BASE_CTX_T& ctx) -> ZV_S32 {
        std::memset(&ctx, 0, sizeof(ctx));
        s_pstVdecBaseCtx = nullptr;
        return 0;
    });
}

ZV_S32 ZV_VdecBaseInit(ZV_S32 grp, ZV_VDEC_BASE_T* pstBase) {
    // A negative group turns into a large unsigned number (-1 becomes 0xFFFFFFFF), so the single
    // upper bound refuses it too.
    if (!grp_ok(static_cast<ZV_U32>(grp))) return static_cast<ZV_S32>(ZV_ERR_VDEC_INVALID_GRPID);
    return with_base([&](ZV_VDEC_BASE_CTX_T& ctx) -> ZV_S32 {
        if (!pstBase) {
            VLOG_CR("VdGrp=%d, pstBase == NULL", grp);
            return static_cast<ZV_S32>(ZV_ERR_VDEC_NULL_PTR);
        }
        int rc = pthread_rwlock_init(&pstBase->rwlock, nullptr);
        if (rc != 0) {
            VLOG_CR("VdGrp=%d, pthread_rwlock_init ret:%d", grp, rc);
            return static_cast<ZV_S32>(ZV_ERR_VDEC_OS);
        }
        // Entered only after its rwlock is ready, so a lookup never finds a record whose lock
        // failed to initialise.
        ctx.pstBase[grp] = pstBase;
        return 0;
    });
}

ZV_S32 ZV_VdecBaseDeinit(ZV_S32 grp) {
    if (!grp_ok(static_cast<ZV_U32>(grp))) return static_cast<ZV_S32>(ZV_ERR_VDEC_INVALID_GRPID);
    return with_base([&](ZV_VDEC_BASE_CTX_T& ctx) -> ZV_S32 {
        if (!ctx.pstBase[grp]) {
            VLOG_CR("VdGrp=%d, pstBase == NULL", grp);
            return static_cast<ZV_S32>(ZV_ERR_VDEC_NULL_PTR);
        }
        int rc = pthread_rwlock_destroy(&ctx.pstBase[grp]->rwlock);
        // The entry is dropped even when the destroy failed, so the group counts as unregistered
        // either way and a second deinit gets the null pointer error.
        ctx.pstBase[grp] = nullptr;
        if (rc != 0) {
            VLOG_CR("VdGrp=%d, pthread_mutex_destroy ret:%d", grp, rc);
            return static_cast<ZV_S32>(ZV_ERR_VDEC_OS);
        }
        return 0;
    });
}

ZV_VDEC_BASE_T* ZV_VdecBaseGet(ZV_S32 grp) {
    if (!grp_ok(static_cast<ZV_U32>(grp))) return nullptr;
    ZV_VDEC_BASE_T* out = nullptr;
    // The result can be ignored: on any failure before the lookup `out` is still null. The mutex
    // covers the lookup only, so the caller must be done with the record before ZV_VdecBaseDeinit.
    with_base([&](ZV_VDEC_BASE_CTX_T& ctx) -> ZV_S32 {
        out = ctx.pstBase[grp];
        return 0;
    });
    return out;
}

ZV_S32 ZV_VdecFrmAmassInit(ZV_S32 grp, ZV_VDEC_FRM_AMASS_T* pstFrmAmass) {
    if (!grp_ok(static_cast<ZV_U32>(grp))) return static_cast<ZV_S32>(ZV_ERR_VDEC_INVALID_GRPID);
    return with_base([&](ZV_VDEC_BASE_CTX_T& ctx) -> ZV_S32 {
        if (!pstFrmAmass) {
            VLOG_CR("VdGrp=%d, pstFrmAmass == NULL", grp);
            return static_cast<ZV_S32>(ZV_ERR_VDEC_NULL_PTR);
        }
        for (int c = 0; c < ZV_DEC_MAX_CHN_NUM; ++c) {
            pstFrmAmass->u32VdecFrmAmass[c] = 0;
            int rc = pthread_spin_init(&pstFrmAmass->lock[c], PTHREAD_PROCESS_PRIVATE);
            if (rc != 0) {
                VLOG_CR("VdGrp=%d, VdChn=%d, pthread_spin_init ret:%d", grp, c, rc);
                return static_cast<ZV_S32>(ZV_ERR_VDEC_OS);
            }
        }
        // Reached only when every channel's lock was set up; after a failure the group's entry
        // keeps its former value.
        ctx.pstFrmAmass[grp] = pstFrmAmass;
        return 0;
    });
}

ZV_S32 ZV_VdecFrmAmassDeinit(ZV_S32 grp) {
    if (!grp_ok(static_cast<ZV_U32>(grp))) return static_cast<ZV_S32>(ZV_ERR_VDEC_INVALID_GRPID);
    return with_base([&](ZV_VDEC_BASE_CTX_T& ctx) -> ZV_S32 {
        ZV_VDEC_FRM_AMASS_T* a = ctx.pstFrmAmass[grp];
        if (!a) {
            VLOG_CR("VdGrp=%d, pstFrmAmass == NULL", grp);
            return static_cast<ZV_S32>(ZV_ERR_VDEC_NULL_PTR);
        }
        // A failing channel does not end the loop: the remaining locks are still destroyed, the
        // error is kept for the return, and the entry is cleared in any case.
        ZV_S32 result = 0;
        for (int c = 0; c < ZV_DEC_MAX_CHN_NUM; ++c) {
            a->u32VdecFrmAmass[c] = 0;
            int rc = pthread_spin_destroy(&a->lock[c]);
            if (rc != 0) {
                VLOG_CR("VdGrp=%d, VdChn=%d, pthread_spin_destroy ret:%d", grp, c, rc);
                result = static_cast<ZV_S32>(ZV_ERR_VDEC_OS);
            }
        }
        ctx.pstFrmAmass[grp] = nullptr;
        return result;
    });
}

ZV_S32 ZV_VdecFrmAmassReset(ZV_U32 grp, ZV_U32 chn) {
    // The pending count and both totals change under one hold of the channel's lock, so an add or
    // a decrement falls wholly before or after the reset.
    return with_amass(grp, chn, [chn](ZV_VDEC_FRM_AMASS_T& a) {
        a.u32VdecFrmAmass[chn] = 0;
        a.u64VdecFrmAmaAdd[chn] = 0;
        a.u64VdecFrmAmaDec[chn] = 0;
    });
}

ZV_S32 ZV_VdecFrmAmassAdd(ZV_S32 grp, ZV_S32 chn) {
    return with_amass(static_cast<ZV_U32>(grp), static_cast<ZV_U32>(chn), [&](ZV_VDEC_FRM_AMASS_T& a) {
        // The pending count goes up and down, whereas the add and decrement totals only grow until
        // a reset.
        a.u32VdecFrmAmass[chn] += 1;
        a.u64VdecFrmAmaAdd[chn] += 1;
        VLOG_DBG("VdGrp=%d, VdChn=%d, pstFrmAmass:%p, ->u32VdecFrmAmass[VdChn]:%d, u64VdecFrmAmaAdd:%lld, "
                 "u64VdecFrmAmaDec:%lld",
                 grp, chn, static_cast<void*>(&a), a.u32VdecFrmAmass[chn],
                 static_cast<long long>(a.u64VdecFrmAmaAdd[chn]), static_cast<long long>(a.u64VdecFrmAmaDec[chn]));
    });
}

ZV_S32 ZV_VdecFrmAmassDec(ZV_S32 grp, ZV_S32 chn) {
    return with_amass(static_cast<ZV_U32>(grp), static_cast<ZV_U32>(chn), [&](ZV_VDEC_FRM_AMASS_T& a) {
        // The pending count stops at 0 rather than passing below it.
        if (a.u32VdecFrmAmass[chn] > 0)
            a.u32VdecFrmAmass[chn] -= 1;
        else
            VLOG_INFO("VdGrp=%d, VdChn=%d, u32VdecFrmAmass == 0", grp, chn);
        // Counted even when nothing was pending: after a reset, one add and two decrements leave
        // pending 0, added 1 and decremented 2, so the totals need not differ by the pending
        // count.
        a.u64VdecFrmAmaDec[chn] += 1;
        VLOG_DBG("VdGrp=%d, VdChn=%d, pstFrmAmass:%p, ->u32VdecFrmAmass[VdChn]:%d, u64VdecFrmAmaAdd:%lld, "
                 "u64VdecFrmAmaDec:%lld",
                 grp, chn, static_cast<void*>(&a), a.u32VdecFrmAmass[chn],
                 static_cast<long long>(a.u64VdecFrmAmaAdd[chn]), static_cast<long long>(a.u64VdecFrmAmaDec[chn]));
    });
}

ZV_S32 ZV_VdecFrmAmassGet(ZV_U32 grp, ZV_U32 chn, ZV_U32* pu32FrmAmass) {
    if (!pu32FrmAmass) {
        VLOG_CR("VdGrp=%d, pu32FrmAmass == NULL", static_cast<int>(grp));
        return static_cast<ZV_S32>(ZV_ERR_VDEC_NULL_PTR);
    }
    // The caller's variable is written only once both locks are held; on an earlier failure it
    // keeps its old value.
    return with_amass(grp, chn, [&](ZV_VDEC_FRM_AMASS_T& a) { *pu32FrmAmass = a.u32VdecFrmAmass[chn]; });
}

ZV_S32 ZV_VdecFrmAmassInfoGet(ZV_U32 grp, ZV_U32 chn, ZV_VDEC_FRM_AMASS_T* pstFrmAmassIn) {
    if (grp > 163) {
        VLOG_CR("Invalid VdGrp=%d", static_cast<int>(grp));
        return static_cast<ZV_S32>(ZV_ERR_VDEC_INVALID_GRPID);
    }
    if (!chn_ok(chn)) return static_cast<ZV_S32>(ZV_ERR_VDEC_INVALID_CHNID);
    if (!pstFrmAmassIn) {
        VLOG_CR("VdGrp=%d, pstFrmAmassIn == NULL", static_cast<int>(grp));
        return static_cast<ZV_S32>(ZV_ERR_VDEC_NULL_PTR);
    }
    ZV_VDEC_BASE_CTX_T* ctx = s_pstVdecBaseCtx;
    if (!ctx || !ctx->pstFrmAmass[grp]) {
        VLOG_CR("VdGrp=%d, pstFrmAmass == NULL", static_cast<int>(grp));
        return static_cast<ZV_S32>(ZV_ERR_VDEC_NULL_PTR);
    }
    ZV_VDEC_FRM_AMASS_T* a = ctx->pstFrmAmass[grp];
    pthread_spin_lock(&a->lock[chn]);
    // The counter arrays are copied one by one, not the whole record, so the locks in the caller's
    // record are not overwritten. Each array is copied whole, with the values of all channels and
    // not just `chn`.
    std::memcpy(pstFrmAmassIn->u32VdecFrmAmass, a->u32VdecFrmAmass, sizeof(a->u32VdecFrmAmass));
    std::memcpy(pstFrmAmassIn->u64VdecFrmAmaAdd, a->u64VdecFrmAmaAdd, sizeof(a->u64VdecFrmAmaAdd));
    std::memcpy(pstFrmAmassIn->u64VdecFrmAmaDec, a->u64VdecFrmAmaDec, sizeof(a->u64VdecFrmAmaDec));
    pthread_spin_unlock(&a->lock[chn]);
    return 0;
}

}  // extern "C"
