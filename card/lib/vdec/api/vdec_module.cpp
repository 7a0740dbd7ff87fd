// ZV_VDEC_Init and ZV_VDEC_Deinit: the counted bring-up of the decoder module of a process (the
// module context with its group slots, the daemon context, both decoder device instances, the
// status report server, the monitor thread and the base context) and its teardown.
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "dwl.h"
#include "vdec_cdc_dwl.h"
#include "vdec_ops.h"
#include "quil_dev.h"
#include "vdec_base.h"
#include "vdec_codes.h"
#include "vdec_mem.h"
#include "vdec_module.h"
#include "vdec_proc.h"
#include "vdec_log.h"
#include "zv_sys_api.h"

// The library's own headers keep stand-ins of some card API records, so the exports are defined
// here over the library's copies of the records (vdec_api_layout.cpp checks they match).
typedef ZV_VDEC_MOD_ATTR_IN_T ZV_VDEC_MOD_ATTR_T;

// The codec adapter's consumed-picture check, linked when the adapter is part of the library.
extern "C" ZV_S32 ZV_CdcDecChkGrpConsumed(ZV_U32 VdGrp, ZV_VDEC_GRP_OBJ_T* pGrpObj) __attribute__((weak));
// A weak declaration whose address is null when no linked object defines the function, which is
// why VdecDeinit tests the name before calling it.
extern "C" ZV_S32 ZV_Vdec_DecOneFrm_Deinit(ZV_VOID) __attribute__((weak));

namespace {

// The error codes are cast once to the signed return type, so the functions below can return and
// compare them without a conversion at each use.
constexpr ZV_S32 k_os = static_cast<ZV_S32>(ZV_ERR_VDEC_OS);
constexpr ZV_S32 k_null = static_cast<ZV_S32>(ZV_ERR_VDEC_NULL_PTR);
constexpr ZV_S32 k_run = static_cast<ZV_S32>(ZV_ERR_VDEC_RUN_ERROR);
constexpr ZV_S32 k_not_perm = static_cast<ZV_S32>(ZV_ERR_VDEC_NOT_PERM);
constexpr ZV_S32 k_illegal = static_cast<ZV_S32>(ZV_ERR_VDEC_ILLEGAL_PARAM);
constexpr ZV_S32 k_notready = static_cast<ZV_S32>(ZV_ERR_VDEC_SYS_NOTREADY);

// Number of successful ZV_VDEC_Init calls not yet matched by a Deinit. Only the step from 0 to 1
// builds the module and only the step from 1 to 0 tears it down. After a Deinit that failed
// part-way it is 0 although a module context still exists.
ZV_U32 s_VdecInitCount = 0;
// Serialises whole Init and Deinit calls. It is taken before s_VdecCtxMutex, and that order must
// be kept, since the reverse order in another thread could deadlock.
pthread_mutex_t s_VdecInitMutex = PTHREAD_MUTEX_INITIALIZER;
// Guards the module context while it is looked up, built or freed. It is not recursive, so code
// running under it must not call _zv_vdec_gstdec_check on the same thread.
pthread_mutex_t s_VdecCtxMutex = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t s_stDaemCtxMutex = PTHREAD_MUTEX_INITIALIZER;
// Has no static initialiser because it needs a monotonic clock attribute, which VdecInit sets at
// run time. It is usable only while s_pstDaemCtx is set: free_daemon destroys it.
pthread_cond_t s_stDaemCtxCond;
// Stays set when VdecDeinit returns early, and the next VdecInit takes this as the sign to repair
// the old context instead of allocating one.
ZV_VDEC_DAEM_CTX_T* s_pstDaemCtx = nullptr;

// INIT is the state prepare_slots leaves behind, and DESTROYED counts as equally unused. Any other
// status blocks Deinit and blocks lowering the group count.
bool slot_free(const ZV_VDEC_GRP_SLOT_T& s) {
    return s.enGrpStatus == ZV_VDEC_GRP_STS_INIT || s.enGrpStatus == ZV_VDEC_GRP_STS_DESTROYED;
}

// Prepares the locks of slots [from, to), one kind at a time; on a failure destroys what this
// call made and answers OS.
ZV_S32 prepare_slots(ZV_VDEC_CTX_T* ctx, ZV_U32 from, ZV_U32 to) {
    // The names index done[]. attr_type has no counter of its own, because setting the type
    // creates nothing that would need undoing.
    enum { attr, attr_type, api, recv, frame, release, proc, kinds };
    ZV_U32 done[kinds] = {};  // slots done per kind (frame and release: slots x 3 + channel)
    // Runs in the reverse order of creation, so each mutex goes before the attribute object it was
    // built from. For the channel locks the flat index i maps back to slot from + i / 3 and
    // channel i % 3: with from = 0 and a failure at slot 2, channel 1, done is 7 and the last one
    // destroyed is i = 6, slot 2, channel 0.
    auto undo = [&] {
        for (ZV_U32 g = from; g < from + done[proc]; ++g) pthread_mutex_destroy(&ctx->astGrpSlot[g].mtxProc);
        for (ZV_U32 i = 0; i < done[release]; ++i) pthread_mutex_destroy(&ctx->astGrpSlot[from + i / 3].amtxChnRelease[i % 3]);
        for (ZV_U32 i = 0; i < done[frame]; ++i) pthread_mutex_destroy(&ctx->astGrpSlot[from + i / 3].amtxChnFrame[i % 3]);
        for (ZV_U32 g = from; g < from + done[recv]; ++g) pthread_mutex_destroy(&ctx->astGrpSlot[g].mtxRecv);
        for (ZV_U32 g = from; g < from + done[api]; ++g) pthread_mutex_destroy(&ctx->astGrpSlot[g].mtxGrpApi);
        for (ZV_U32 g = from; g < from + done[attr]; ++g) pthread_mutexattr_destroy(&ctx->astGrpSlot[g].mtxGrpApiAttr);
        return k_os;
    };
    int rc = 0;
    // The counter is raised in the loop step, which a failing pass never reaches, so done holds
    // successes only and undo does not touch the lock that failed.
    for (ZV_U32 g = from; g < to; ++g, ++done[attr])
        if ((rc = pthread_mutexattr_init(&ctx->astGrpSlot[g].mtxGrpApiAttr)) != 0) {
            VLOG_CR("VdGrp=%d, pthread_mutexattr_init FAILED! %d", g, rc);
            return undo();
        }
    // Recursive, so a thread that already holds a group's API lock can take it again. The type has
    // to be set before the mutex is created from the attribute in the next loop.
    for (ZV_U32 g = from; g < to; ++g)
        if ((rc = pthread_mutexattr_settype(&ctx->astGrpSlot[g].mtxGrpApiAttr, PTHREAD_MUTEX_RECURSIVE)) != 0) {
            VLOG_CR("VdGrp=%d, pthread_mutexattr_settype FAILED! %d", g, rc);
            return undo();
        }
    for (ZV_U32 g = from; g < to; ++g, ++done[api])
        if (pthread_mutex_init(&ctx->astGrpSlot[g].mtxGrpApi, &ctx->astGrpSlot[g].mtxGrpApiAttr) != 0) {
            VLOG_CR("VdGrp=%d, pthread_mutex_init failed!", g);
            return undo();
        }
    for (ZV_U32 g = from; g < to; ++g, ++done[recv])
        if (pthread_mutex_init(&ctx->astGrpSlot[g].mtxRecv, nullptr) != 0) {
            VLOG_CR("VdGrp=%d, pthread_mutex_init failed!", g);
            return undo();
        }
    for (ZV_U32 g = from; g < to; ++g)
        for (int c = 0; c < 3; ++c, ++done[frame])
            if (pthread_mutex_init(&ctx->astGrpSlot[g].amtxChnFrame[c], nullptr) != 0) {
                VLOG_CR("VdGrp=%d, VdChn=%d, pthread_mutex_init failed!", g, c);
                return undo();
            }
    for (ZV_U32 g = from; g < to; ++g)
        for (int c = 0; c < 3; ++c, ++done[release])
            if (pthread_mutex_init(&ctx->astGrpSlot[g].amtxChnRelease[c], nullptr) != 0) {
                VLOG_CR("VdGrp=%d, VdChn=%d, pthread_mutex_init failed!", g, c);
                return undo();
            }
    for (ZV_U32 g = from; g < to; ++g, ++done[proc])
        if (pthread_mutex_init(&ctx->astGrpSlot[g].mtxProc, nullptr) != 0) {
            VLOG_CR("VdGrp=%d, VdChn=%d, pthread_mutex_init failed!", g, 3);
            return undo();
        }
    // The status is written only once all locks of the range exist, so a failed call leaves the
    // status and flow-end flags of these slots as they were.
    for (ZV_U32 g = from; g < to; ++g) {
        ctx->astGrpSlot[g].enGrpStatus = ZV_VDEC_GRP_STS_INIT;
        std::memset(ctx->bChnFlowEnd[g], 0, sizeof(ctx->bChnFlowEnd[g]));
    }
    return 0;
}

// Destroys the locks of slots [from, n) kind by kind; 0 or OS at the first failure.
ZV_S32 destroy_slots(ZV_VDEC_CTX_T* ctx, ZV_U32 n, ZV_U32 from = 0) {
    int rc = 0;
    for (ZV_U32 g = from; g < n; ++g)
        for (int c = 0; c < 3; ++c)
            if ((rc = pthread_mutex_destroy(&ctx->astGrpSlot[g].amtxChnFrame[c])) != 0) {
                VLOG_CR("VdGrp=%d, VdChn=%d, pthread_mutex_destroy failed! %d", g, c, rc);
                return k_os;
            }
    for (ZV_U32 g = from; g < n; ++g)
        for (int c = 0; c < 3; ++c)
            if ((rc = pthread_mutex_destroy(&ctx->astGrpSlot[g].amtxChnRelease[c])) != 0) {
                VLOG_CR("VdGrp=%d, VdChn=%d, pthread_mutex_destroy failed! %d", g, c, rc);
                return k_os;
            }
    for (ZV_U32 g = from; g < n; ++g) {
        ZV_VDEC_GRP_SLOT_T& s = ctx->astGrpSlot[g];
        pthread_mutex_t* locks[] = {&s.mtxRecv, &s.mtxGrpApi, &s.mtxProc};
        for (pthread_mutex_t* m : locks)
            if ((rc = pthread_mutex_destroy(m)) != 0) {
                VLOG_CR("VdGrp=%d, pthread_mutex_destroy failed! %d", g, rc);
                return k_os;
            }
        // The attribute object goes after the mutex made from it. Its result is not checked,
        // unlike those of the locks.
        pthread_mutexattr_destroy(&s.mtxGrpApiAttr);
    }
    return 0;
}

// The four semaphores are private to the process and start at 0, so a wait blocks until something
// posts. If creation fails at i = 2, the loop destroys entries 1 and 0 and the caller has nothing
// to clean up.
ZV_S32 make_semaphores(ZV_VDEC_CTX_T* ctx) {
    sem_t* sems[] = {&ctx->semStartGrpNum, &ctx->semEndGrpNum, &ctx->semGrpNum, &ctx->semAbnormalGrpNum};
    for (size_t i = 0; i < 4; ++i)
        if (sem_init(sems[i], 0, 0) != 0) {
            VLOG_CR("sem_init failed! %d", errno);
            while (i-- > 0) sem_destroy(sems[i]);
            return k_os;
        }
    return 0;
}
void destroy_semaphores(ZV_VDEC_CTX_T* ctx) {
    sem_t* sems[] = {&ctx->semAbnormalGrpNum, &ctx->semGrpNum, &ctx->semEndGrpNum, &ctx->semStartGrpNum};
    for (sem_t* s : sems)
        if (sem_destroy(s) != 0) VLOG_CR("sem_destroy failed! %d", errno);
}

// Without attributes only three fields are set and the rest of stModAttr keeps its values. With
// attributes the whole record is copied, and a group count of 0 is replaced by the default. On a
// reused context a null pointer therefore also resets the count to the default.
void apply_attr(ZV_VDEC_CTX_T* ctx, const ZV_VDEC_MOD_ATTR_T* attr) {
    if (!attr) {
        ctx->stModAttr.u32MaxGroupCount = ZV_VDEC_GRP_DEFAULT_NUM;
        ctx->stModAttr.enDecModule = ZV_ENABLE_BOTH_VDEC_JDEC;
        ctx->stModAttr.VdecVirtChn = 0;
        return;
    }
    std::memcpy(&ctx->stModAttr, attr, sizeof(ctx->stModAttr));
    if (ctx->stModAttr.u32MaxGroupCount == 0) ctx->stModAttr.u32MaxGroupCount = ZV_VDEC_GRP_DEFAULT_NUM;
}

// Ends a DWL instance's use of the decoder device and releases it.
ZV_S32 release_dwl(ZV_VOID*& inst, ZV_S32& fd) {
    auto* dwl = static_cast<DARUDEDWL*>(inst);
    if (!dwl) return 0;
    const ZV_S32 rc = ZV_CdcDWLRelease(dwl);
    if (rc != 0) {
        VLOG_CR("DWLRelease FAILED! %p 0x%x", inst, rc);
        return k_run;
    }
    inst = nullptr;
    fd = -1;
    return 0;
}

// Used on the failure path of VdecInit, where the original error is what gets returned, so a
// failed release is only logged.
void release_daemon_instances(ZV_VDEC_DAEM_CTX_T* d) {
    release_dwl(d->pVdecDwl, d->s32VdecFd);
    release_dwl(d->pJdecDwl, d->s32JdecFd);
}

// The daemon context owns its base context, so both are freed here. The caller must clear
// s_pstDaemCtx afterwards, because this function leaves the pointer alone.
void free_daemon(ZV_VDEC_DAEM_CTX_T* d) {
    if (d->pstBaseCtx) ZV_VdecSP_Free(d->pstBaseCtx);
    pthread_cond_destroy(&s_stDaemCtxCond);
    ZV_S32 rc = ZV_VdecSP_Free(d);
    if (rc != 0) VLOG_CR("Free FAILED! %p, 0x%x", static_cast<void*>(d), rc);
}

void log_fail(ZV_S32 rc) { VLOG_ERR("[SDK_API] s32Ret:0x%x %s, run FAILED!", rc, ZV_VdecRetStr(rc)); }

}  // namespace

extern "C" {

// Reads the pointer without a lock and gives null before VdecInit has built the daemon context and
// after VdecDeinit has freed it.
ZV_VDEC_DAEM_CTX_T* _zv_vdec_daemon_get(ZV_VOID) { return s_pstDaemCtx; }

pthread_mutex_t* _zv_vdec_select_mutex(ZV_VOID) { return &s_stDaemCtxMutex; }
// The condition runs on CLOCK_MONOTONIC, so a timed wait must compute its deadline from that clock
// and not from the wall clock.
pthread_cond_t* _zv_vdec_select_cond(ZV_VOID) { return &s_stDaemCtxCond; }

// Only stores the value: it does not signal the condition, so a waiter is not woken by it. With no
// daemon context the call does nothing and still answers 0.
ZV_S32 _zv_vdec_set_SelectStatus(ZV_U32 enStatus) {
    int rc = pthread_mutex_lock(&s_stDaemCtxMutex);
    if (rc != 0) {
        VLOG_ERR("pthread_mutex_lock failed! 0x%x", rc);
        return k_os;
    }
    if (s_pstDaemCtx) s_pstDaemCtx->enSelectStatus = enStatus;
    if ((rc = pthread_mutex_unlock(&s_stDaemCtxMutex)) != 0) {
        VLOG_ERR("pthread_mutex_unlock failed! 0x%x", rc);
        return k_os;
    }
    return 0;
}

namespace {

/* The module check; `grpless` lets the pseudo id of the group-less calls through. */
ZV_S32 gstdec_check(ZV_S32 VdGrp, bool grpless) {
    int rc = pthread_mutex_lock(&s_VdecCtxMutex);
    if (rc != 0) {
        VLOG_CR("VdGrp=%d, pthread_mutex_lock failed! 0x%x", VdGrp, rc);
        return k_os;
    }
    ZV_S32 result = 0;
    ZV_VDEC_CTX_T* ctx = _zv_vdec_gstdec_get();
    // Both tests are needed: a context can outlive a failed Deinit with the count at 0, and the
    // module must then still be reported as not initialised. With a maximum of 4 groups, ids 0 to
    // 3 pass while -1 and 4 give INVALID_GRPID.
    if (!ctx || s_VdecInitCount == 0) {
        VLOG_ERR("VdGrp=%d, Please call ZV_VDEC_Init first!", VdGrp);
        result = static_cast<ZV_S32>(ZV_ERR_VDEC_NOT_INIT);
    } else if (!(grpless && VdGrp == ZV_VDEC_GRPLESS_ID) &&
               (VdGrp < 0 || static_cast<ZV_U32>(VdGrp) >= ctx->stModAttr.u32MaxGroupCount)) {
        VLOG_ERR("VdGrp=%d >= u32MaxGroupCount:%d", VdGrp, ctx->stModAttr.u32MaxGroupCount);
        result = static_cast<ZV_S32>(ZV_ERR_VDEC_INVALID_GRPID);
    }
    if ((rc = pthread_mutex_unlock(&s_VdecCtxMutex)) != 0) {
        VLOG_CR("pthread_mutex_unlock failed! 0x%x", rc);
        return k_os;
    }
    return result;
}

}  // namespace

ZV_S32 _zv_vdec_gstdec_check(ZV_S32 VdGrp) { return gstdec_check(VdGrp, false); }

// Passes the pseudo id together with the flag that skips the range test, so only the lock and the
// initialised state can make it fail.
ZV_S32 _zv_vdec_gstdec_check_grpless(ZV_VOID) { return gstdec_check(ZV_VDEC_GRPLESS_ID, true); }

// Maps the caller's channel to the internal one. The virtual channel applies only to JDEC groups;
// otherwise VdChn is passed through without a range check. With VdecVirtChn = 2 on a JDEC group,
// VdChn 2 becomes internal channel 0 and VdChn 1 gives INVALID_CHNID. On an error *pInterChn is
// not written.
ZV_S32 _zv_vdec_get_interChn(ZV_S32 VdGrp, ZV_S32 VdChn, ZV_S32* pInterChn, const ZV_VDEC_GRP_OBJ_T* g) {
    if (!g || !pInterChn) {
        VLOG_ERR("VdGrp:%d, VdChn:%d, pGrpObj == NULL", VdGrp, VdChn);
        return k_null;
    }
    const ZV_VDEC_CTX_T* ctx = _zv_vdec_gstdec_get();
    const ZV_S32 virt = ctx && g->enModId == ZV_ID_JDEC ? ctx->stModAttr.VdecVirtChn : 0;
    if (virt == 0) {
        *pInterChn = VdChn;
        return 0;
    }
    if (virt > 2) {
        VLOG_ERR("VdGrp:%d, Invalid VdChn:%d.", VdGrp, virt);
        return static_cast<ZV_S32>(ZV_ERR_VDEC_INVALID_CHNID);
    }
    if (VdChn != virt) {
        VLOG_ERR("VdGrp:%d, Invalid VdChn:%d != VdecVirtChn:%d", VdGrp, VdChn, virt);
        return static_cast<ZV_S32>(ZV_ERR_VDEC_INVALID_CHNID);
    }
    *pInterChn = 0;
    return 0;
}

// Builds the daemon side in the order devices, proc registration, monitor thread, base context. A
// step is skipped when the daemon context records it as still done, so the same code serves a
// first start and a restart after an incomplete VdecDeinit.
ZV_S32 VdecInit(ZV_VDEC_CTX_T* pstDecA) {
    if (!pstDecA) {
        VLOG_ERR("pstDecA == NULL ");
        return k_null;
    }
    // Remembered because s_pstDaemCtx is set further down in both cases, and the failure path must
    // free only a context that this call allocated.
    const bool kept = s_pstDaemCtx != nullptr;
    ZV_VDEC_DAEM_CTX_T* d = s_pstDaemCtx;
    if (!d) {
        d = static_cast<ZV_VDEC_DAEM_CTX_T*>(ZV_VdecSP_Calloc(1, sizeof(ZV_VDEC_DAEM_CTX_T)));
        if (!d) {
            VLOG_CR("alloc mem(%d) FAILED!", static_cast<int>(sizeof(ZV_VDEC_DAEM_CTX_T)));
            return static_cast<ZV_S32>(ZV_ERR_VDEC_NOMEM);
        }
        VLOG_DBG("[MLC]VdGrp=%d, VdChn=%d, s_pstDaemCtx:%p", -1, -1, static_cast<void*>(d));
        d->vdec_pid = pstDecA->u32Pid;
        // The zeroes from the allocation would read as a valid descriptor, so -1 marks both
        // devices as not open.
        d->s32VdecFd = d->s32JdecFd = -1;
        d->pstDecA = pstDecA;
        d->stGrpSet.u32GrpCount = 0;
        // Group and channel 0 are valid ids, so empty entries of the set need an explicit -1 in
        // place of the zeroed memory.
        for (ZV_VDEC_CHN_SET_IN_T& e : d->stGrpSet.stChnSet) {
            e.VdGrp = -1;
            e.u32ChnCount = 0;
            for (int c = 0; c < 3; ++c) {
                e.VdChn[c] = -1;
                e.u64ChnFrameNum[c] = 0;
            }
        }
        // The monotonic clock keeps timed waits on the condition independent of changes to the
        // system time.
        pthread_condattr_t ca;
        int rc = pthread_condattr_init(&ca);
        if (rc != 0) {
            VLOG_CR("pthread_condattr_init FAILED! %d", rc);
            ZV_VdecSP_Free(d);
            return k_os;
        }
        if ((rc = pthread_condattr_setclock(&ca, CLOCK_MONOTONIC)) != 0)
            VLOG_CR("pthread_condattr_setclock FAILED! %d", rc);
        else if ((rc = pthread_cond_init(&s_stDaemCtxCond, &ca)) != 0)
            VLOG_CR("pthread_cond_init FAILED! %d", rc);
        // rc is nonzero if either call of the chain above failed. A failed setclock skips the
        // condition's creation, so there is no condition to destroy here.
        if (rc != 0) {
            pthread_condattr_destroy(&ca);
            ZV_VdecSP_Free(d);
            return k_os;
        }
        pthread_condattr_destroy(&ca);
        // Published only after the condition exists, so whoever finds the pointer set can also use
        // the condition.
        s_pstDaemCtx = d;
    }
    ZV_S32 rc = ZV_VdecDebugParamInit();
    // Debug parameters are optional: a failure is logged and the bring-up goes on.
    if (rc != 0) VLOG_ERR("_VdecDebugParamInit FAILED! 0x%x", rc);
    // Closes both devices in either case. A kept context survives with null handles, so the next
    // VdecInit opens them again; a new one is freed and the global pointer cleared.
    auto fail = [&](ZV_S32 code) {
        release_daemon_instances(d);
        if (!kept) {
            free_daemon(d);
            s_pstDaemCtx = nullptr;
        }
        return code;
    };
    // Pairs each decoder with the fields that receive its handle and descriptor. A handle is
    // stored as soon as it is opened, so if the JDEC open fails, fail() still finds and releases
    // the VDEC one.
    struct {
        ZV_U32 module, client;
        ZV_VOID** inst;
        ZV_S32* fd;
    } devs[] = {{ZV_ID_VDEC, 1, &d->pVdecDwl, &d->s32VdecFd}, {ZV_ID_JDEC, 3, &d->pJdecDwl, &d->s32JdecFd}};
    for (auto& dev : devs) {
        if (*dev.inst) continue;  // kept from a failed teardown
        // The record carries the request in and the result out: its dev_fd is read after the call
        // to fill the descriptor field. Any nonzero bVdecMc is passed as 1.
        DwlInitRecord rec{static_cast<ZV_U32>(-1), dev.module, dev.client, -1,
                          static_cast<ZV_U8>(pstDecA->stModAttr.bVdecMc ? 1 : 0)};
        DARUDEDWL* inst = ZV_CdcDWLInit(&rec);
        if (!inst) {
            if (dev.client == 1)
                VLOG_CR("DWLInit FAILED! client_type:%d, Please check vdec os_drv", dev.client);
            else
                VLOG_CR("DWLInit FAILED! client_type:%d, Please check jdec os_drv", dev.client);
            return fail(k_notready);
        }
        *dev.inst = inst;
        *dev.fd = rec.dev_fd;
    }
    // A daemon context kept from a teardown that failed half-way gets back what that teardown
    // had already undone, so that the next teardown finds everything it undoes.
    bool registered_here = false, mot_here = false;
    if (!d->bProcRegistered) {
        if ((rc = VdecProcRegister(d)) != 0) {
            VLOG_CR("VdecProcRegister FAILED! 0x%x", rc);
            return fail(rc);
        }
        d->bProcRegistered = 1;
        registered_here = true;
    }
    auto unregister = [&] {
        if (!registered_here) return;
        ZV_S32 r2 = VdecProcUnRegister();
        if (r2 != 0) VLOG_CR("VdecProcUnRegister FAILED! 0x%x", r2);
        d->bProcRegistered = 0;
    };
    if (!d->bMotCreated) {
        if ((rc = ZV_VdecMot_Create(0, d, _zv_vdec_mot_main)) != 0) {
            VLOG_CR("CreateMot FAILED! 0x%x", rc);
            unregister();
            return fail(rc);
        }
        d->bMotCreated = 1;
        mot_here = true;
    }
    // VdecDeinit frees the base context only together with the daemon context, so one that is
    // still attached is reused and must not be created twice.
    if (kept && d->pstBaseCtx) return 0;
    auto* base = static_cast<ZV_VDEC_BASE_CTX_T*>(ZV_VdecSP_Calloc(1, sizeof(ZV_VDEC_BASE_CTX_T)));
    // A failed allocation is folded into rc, so one block handles both errors. The base pointer is
    // attached to the daemon context only on success, which keeps free_daemon from freeing it a
    // second time.
    rc = base ? ZV_VdecBaseCtxCreate(base) : static_cast<ZV_S32>(ZV_ERR_VDEC_NOMEM);
    if (rc != 0) {
        VLOG_CR("_VdecBaseCtxCreate FAILED! 0x%x", rc);
        if (base) ZV_VdecSP_Free(base);
        // The thread is stopped before the proc registration is removed and before the devices are
        // released, the reverse of the bring-up.
        if (mot_here) {
            ZV_S32 r2 = ZV_VdecMot_Destroy(0, d);
            if (r2 != 0) VLOG_CR("Mot_Destroy FAILED! 0x%x", r2);
            d->bMotCreated = 0;
        }
        unregister();
        return fail(rc);
    }
    d->pstBaseCtx = base;
    return 0;
}

// Can be repeated after an error: flags and handles are cleared only once their step has
// succeeded, and an early return keeps the daemon context with that record of progress. A retry,
// or the next VdecInit, continues from there.
ZV_S32 VdecDeinit(ZV_VOID) {
    ZV_VDEC_DAEM_CTX_T* d = s_pstDaemCtx;
    if (!d) {
        VLOG_ERR("s_pstDaemCtx == NULL");
        return k_notready;
    }
    int prc = pthread_mutex_lock(&s_stDaemCtxMutex);
    if (prc != 0) {
        VLOG_CR("pthread_mutex_lock failed! 0x%x", prc);
        VLOG_CR("_select_deinit ret:0x%x", k_os);
        return k_os;
    }
    // Written under the mutex, so a waiter that tests the status under the same mutex cannot miss
    // the change between its test and its wait.
    d->enSelectStatus = 2;  // exit: a waiting select returns
    pthread_cond_signal(&s_stDaemCtxCond);
    pthread_mutex_unlock(&s_stDaemCtxMutex);
    ZV_S32 rc = 0;
    if (d->bMotCreated) {  // a teardown that failed later may have stopped it already
        if ((rc = ZV_VdecMot_Destroy(0, d)) != 0) {
            VLOG_CR("Mot_Destroy FAILED! 0x%x", rc);
            return rc;
        }
        d->bMotCreated = 0;
    }
    if (d->bProcRegistered) {
        if ((rc = VdecProcUnRegister()) != 0) {
            VLOG_CR("VdecProcUnRegister FAILED! 0x%x", rc);
            return rc;
        }
        d->bProcRegistered = 0;
    }
    if (release_dwl(d->pVdecDwl, d->s32VdecFd) != 0) return k_run;
    // Called between the two releases, after the VDEC device is gone. If the JDEC release then
    // fails, a second VdecDeinit comes through here again.
    if (ZV_Vdec_DecOneFrm_Deinit) ZV_Vdec_DecOneFrm_Deinit();
    if (release_dwl(d->pJdecDwl, d->s32JdecFd) != 0) return k_run;
    // Freeing under the mutex protects _zv_vdec_set_SelectStatus, which tests and writes through
    // s_pstDaemCtx under the same lock and so sees either a live context or null. The mutex is
    // static and outlives the context.
    if ((prc = pthread_mutex_lock(&s_stDaemCtxMutex)) != 0) return k_os;
    // The base context is shut down before free_daemon releases its memory. An error is only
    // logged, as the memory goes either way.
    if ((rc = ZV_VdecBaseCtxDestroy()) != 0) VLOG_CR("_VdecBaseCtxDestroy FAILED! 0x%x", rc);
    free_daemon(d);  // frees the base context too
    s_pstDaemCtx = nullptr;
    if (pthread_mutex_unlock(&s_stDaemCtxMutex) != 0) return k_os;
    return 0;
}

// After the first success further calls only raise the count, and their attributes are not looked
// at. Three Init calls need three Deinit calls: the first two lower the count to 1 and the third
// does the teardown.
ZV_S32 ZV_VDEC_Init(const ZV_VDEC_MOD_ATTR_T* pstModAttr) {
    pthread_mutex_lock(&s_VdecInitMutex);
    if (s_VdecInitCount > 0) {
        s_VdecInitCount += 1;
        VLOG_T("Vdec has already init. VdecInitCount:%d", s_VdecInitCount);
        pthread_mutex_unlock(&s_VdecInitMutex);
        return 0;
    }
    const ZV_U32 pid = static_cast<ZV_U32>(getpid()), ppid = static_cast<ZV_U32>(getppid());
    struct timeval tv {};
    gettimeofday(&tv, nullptr);
    ZV_S32 rc = ZV_VdecLogInit();
    if (rc != 0) {
        pthread_mutex_unlock(&s_VdecInitMutex);
        // Written to stderr because the library's own log could not be started.
        std::fprintf(stderr, "[ERROR] ZV_VdecLogInit failed! 0x%x\n", rc);
        return rc;
    }
    VLOG_T("\n\n");
    VLOG_T("/***********************************************/");
    VLOG_T("/***********************************************/");
    VLOG_T("/************ ZV_VDEC_SDK_NEW_START ************/");
    VLOG_T("/***********************************************/");
    VLOG_T("/***********************************************/");
    VLOG_T("[SDK_API] enter! zv_vdec_version:%s", "quil libzv_vdec.so V3.0.2 " __DATE__ " " __TIME__);
    VLOG_T("[SDK_API] pid:%d, ppid:%d, current_tv.tv_sec:%ld.", pid, ppid, static_cast<long>(tv.tv_sec));
    // Common exit for errors found while only the init mutex is held. fail_ctx below wraps it and
    // first gives back the context mutex.
    auto fail = [&](ZV_S32 code) {
        log_fail(code);
        pthread_mutex_unlock(&s_VdecInitMutex);
        return code;
    };
    // The attributes are checked before the context is looked up or changed, so a rejected call
    // leaves no trace. A group count of 0 passes here and becomes the default in apply_attr.
    if (pstModAttr) {
        if (pstModAttr->u32MaxGroupCount > ZV_VDEC_GRP_DEFAULT_NUM) {
            VLOG_ERR("Illegal u32MaxGroupCount:%d > ZV_VDEC_MAX_GRP_NUM:%d", pstModAttr->u32MaxGroupCount, ZV_VDEC_GRP_DEFAULT_NUM);
            return fail(k_illegal);
        }
        // The cast to unsigned lets one comparison reject both ends: -1 becomes 4294967295, which
        // is above 2.
        if (static_cast<ZV_U32>(pstModAttr->VdecVirtChn) > 2) {
            VLOG_ERR("Illegal VdecVirtChn:%d, out of range[0, %d)", pstModAttr->VdecVirtChn, 3);
            return fail(k_illegal);
        }
        if (pstModAttr->enDecModule == ZV_ENABLE_ONLY_JDEC) {
            VLOG_ERR("Unsupport enDecModule == ZV_ENABLE_ONLY_JDEC");
            return fail(static_cast<ZV_S32>(ZV_ERR_VDEC_NOT_SUPPORT));
        }
    }
    int prc = pthread_mutex_lock(&s_VdecCtxMutex);
    if (prc != 0) {
        VLOG_CR("pthread_mutex_lock failed! 0x%x", prc);
        return fail(k_os);
    }
    auto fail_ctx = [&](ZV_S32 code) {
        pthread_mutex_unlock(&s_VdecCtxMutex);
        return fail(code);
    };
    ZV_VDEC_CTX_T* ctx = _zv_vdec_gstdec_get();
    const bool fresh = ctx == nullptr;
    ZV_U32 prepared_before = 0;
    if (fresh) {
        if ((rc = ZV_VdecCtx_Calloc(&ctx)) != 0) {
            VLOG_CR("VdecCtx_Calloc(&pstDecA) failed! 0x%x %s", rc, ZV_VdecRetStr(rc));
            return fail_ctx(rc);
        }
        ctx->stModAttr.enDecModule = ZV_ENABLE_VDEC_NONE;
        ctx->pstOps = _zv_vdec_ops_table();
        ctx->MaxGrpId = -1;
        if ((rc = make_semaphores(ctx)) != 0) {
            ZV_VdecCtx_Free(ctx);
            return fail_ctx(rc);
        }
        ctx->u32Pid = pid;
        ctx->u32PPid = ppid;
        apply_attr(ctx, pstModAttr);
    } else {
        // A context kept from a failed Deinit: its prepared slots must be free for a smaller
        // count, the decoder choice may not change, and slots above the old count are prepared.
        prepared_before = ctx->u32PreparedGrpNum;
        ctx->u32Pid = pid;
        ctx->u32PPid = ppid;
        if (pstModAttr) {
            const ZV_U32 want = pstModAttr->u32MaxGroupCount ? pstModAttr->u32MaxGroupCount : ZV_VDEC_GRP_DEFAULT_NUM;
            // Lowering the count puts the upper slots out of the valid id range, so no group may
            // still live in one. The loop covers all prepared slots, including those that would
            // stay in range.
            if (want < ctx->stModAttr.u32MaxGroupCount)
                for (ZV_U32 g = 0; g < prepared_before; ++g) {
                    if (ctx->pGrpObj[g]) {
                        VLOG_ERR("VdGrp=%d, exist, Please destory it first", g);
                        return fail_ctx(k_not_perm);
                    }
                    if (!slot_free(ctx->astGrpSlot[g])) {
                        VLOG_ERR("VdGrp=%d, Current GrpStatus:%s is wrong!", g,
                                 ZV_VdecGrpStatusStr(static_cast<ZV_S32>(ctx->astGrpSlot[g].enGrpStatus)));
                        return fail_ctx(k_not_perm);
                    }
                }
            // The choice is compared only when both sides have made one: NONE in the context or 0
            // in the attributes skips the test.
            if (ctx->stModAttr.enDecModule != ZV_ENABLE_VDEC_NONE && pstModAttr->enDecModule != 0 &&
                pstModAttr->enDecModule != ctx->stModAttr.enDecModule) {
                VLOG_ERR("Prohibit enDecModule from %d change to %d, Please call ZV_VDEC_Deinit first.",
                         ctx->stModAttr.enDecModule, pstModAttr->enDecModule);
                return fail_ctx(k_not_perm);
            }
        }
        apply_attr(ctx, pstModAttr);
    }
    const ZV_U32 want_slots = ctx->stModAttr.u32MaxGroupCount;
    // Slots are only ever added here. With 4 prepared and 6 wanted, slots 4 and 5 get locks; with
    // 4 wanted and 6 prepared nothing happens and u32PreparedGrpNum stays 6, so Deinit still
    // destroys all six.
    if (want_slots > ctx->u32PreparedGrpNum) {
        if ((rc = prepare_slots(ctx, ctx->u32PreparedGrpNum, want_slots)) != 0) {
            if (fresh) {
                destroy_semaphores(ctx);
                ZV_VdecCtx_Free(ctx);
            }
            return fail_ctx(rc);
        }
        ctx->u32PreparedGrpNum = want_slots;
    }
    // The handler runs with the init and context mutexes both held, so it must not call back into
    // functions that take either of them.
    if ((rc = static_cast<const ZV_VDEC_OPS_T*>(ctx->pstOps)->pfnInit(ctx)) != 0) {
        VLOG_ERR("init failed! s32Ret=0x%x", rc);
        if (fresh) {
            destroy_slots(ctx, ctx->u32PreparedGrpNum);
            destroy_semaphores(ctx);
            ZV_VdecCtx_Free(ctx);
        } else if (ctx->u32PreparedGrpNum > prepared_before) {
            destroy_slots(ctx, ctx->u32PreparedGrpNum, prepared_before);  // only what this call prepared
            ctx->u32PreparedGrpNum = prepared_before;
        }
        return fail_ctx(rc);
    }
    if ((prc = pthread_mutex_unlock(&s_VdecCtxMutex)) != 0) {
        VLOG_CR("pthread_mutex_unlock failed! 0x%x", prc);
        return fail(k_os);
    }
    // A context kept from a failed Deinit still has these two mutexes, because Deinit destroys
    // them only after its last early return. Initialising them again would be undefined.
    if (fresh) {
        if (pthread_mutex_init(&ctx->mtxMaxGrpId, nullptr) != 0) {
            VLOG_CR("pthread_mutex_init failed! 0x%x", k_os);
            return fail(k_os);
        }
        if (pthread_mutex_init(&ctx->mtxStmHeader, nullptr) != 0) {
            VLOG_CR("pthread_mutex_init failed! 0x%x", k_os);
            pthread_mutex_destroy(&ctx->mtxMaxGrpId);
            return fail(k_os);
        }
    }
    // Set as the last step, so _zv_vdec_gstdec_check keeps answering NOT_INIT until the bring-up
    // is complete.
    s_VdecInitCount = 1;
    pthread_mutex_unlock(&s_VdecInitMutex);
    VLOG_T("[SDK_API] run done!");
    return 0;
}

ZV_S32 ZV_VDEC_Deinit(ZV_VOID) {
    VLOG_T("[SDK_API] enter!");
    pthread_mutex_lock(&s_VdecInitMutex);
    // A count of 0 also ends here with success, so a surplus Deinit is harmless to the caller and
    // the count cannot wrap below zero.
    if (s_VdecInitCount != 1) {
        if (s_VdecInitCount > 0) s_VdecInitCount -= 1;
        VLOG_T("Vdec can not deinit. VdecInitCount:%d", s_VdecInitCount);
        pthread_mutex_unlock(&s_VdecInitMutex);
        return 0;
    }
    auto fail = [&](ZV_S32 code) {
        log_fail(code);
        pthread_mutex_unlock(&s_VdecInitMutex);
        return code;
    };
    int prc = pthread_mutex_lock(&s_VdecCtxMutex);
    if (prc != 0) {
        VLOG_CR("pthread_mutex_lock failed! 0x%x", prc);
        return fail(k_os);
    }
    ZV_VDEC_CTX_T* ctx = _zv_vdec_gstdec_get();
    // drop_count separates two kinds of failure. Before anything is undone the count stays 1 and
    // Deinit can simply be called again. Once the teardown has begun it becomes 0, so the next
    // Init runs in full and picks up the kept context.
    auto fail_ctx = [&](ZV_S32 code, bool drop_count) {
        pthread_mutex_unlock(&s_VdecCtxMutex);
        if (drop_count) s_VdecInitCount = 0;
        return fail(code);
    };
    if (!ctx) {
        VLOG_ERR("Please call ZV_VDEC_Init first");
        return fail_ctx(static_cast<ZV_S32>(ZV_ERR_VDEC_UNEXIST), false);
    }
    // Both loops only read, so refusing because of a busy slot or a living group leaves the module
    // fully working.
    const ZV_U32 n = ctx->stModAttr.u32MaxGroupCount;
    for (ZV_U32 g = 0; g < n; ++g)
        if (!slot_free(ctx->astGrpSlot[g])) {
            VLOG_ERR("VdGrp=%d, Current GrpStatus:%s is wrong!", g,
                     ZV_VdecGrpStatusStr(static_cast<ZV_S32>(ctx->astGrpSlot[g].enGrpStatus)));
            return fail_ctx(k_run, false);
        }
    // The loop runs to its end so that the log names every remaining group, and only then is the
    // call refused.
    bool exist = false;
    for (ZV_U32 g = 0; g < n; ++g)
        if (ctx->pGrpObj[g]) {
            VLOG_ERR("VdGrp=%d exist, Please make sure ZV_VDEC_DestroyGrp(%d) success!", g, g);
            exist = true;
        }
    if (exist) return fail_ctx(k_not_perm, false);
    // The decoder side is shut down while the slot locks still exist; they are destroyed only
    // after it has succeeded.
    ZV_S32 rc = static_cast<const ZV_VDEC_OPS_T*>(ctx->pstOps)->pfnDeinit();
    if (rc != 0) {
        VLOG_ERR("deinit failed! s32Ret=0x%x", rc);
        return fail_ctx(rc, true);
    }
    // Uses the prepared number and not u32MaxGroupCount, since an Init with a lower count may have
    // left more slots prepared than are in use.
    if ((rc = destroy_slots(ctx, ctx->u32PreparedGrpNum)) != 0) return fail_ctx(rc, true);
    ctx->u32PreparedGrpNum = 0;
    destroy_semaphores(ctx);
    // From here on errors are only logged, because the teardown is past the point where a retry
    // could resume.
    if (pthread_mutex_destroy(&ctx->mtxMaxGrpId) != 0) VLOG_CR("pthread_mutex_destroy failed! 0x%x", k_os);
    if (pthread_mutex_destroy(&ctx->mtxStmHeader) != 0) VLOG_CR("pthread_mutex_destroy failed! 0x%x", k_os);
    if ((rc = ZV_VdecCtx_Free(ctx)) != 0) VLOG_CR("Free FAILED! ret:0x%x", rc);
    pthread_mutex_unlock(&s_VdecCtxMutex);
    s_VdecInitCount = 0;
    pthread_mutex_unlock(&s_VdecInitMutex);
    VLOG_T("[SDK_API] run done! Vdec Exit!");
    return 0;
}

}  // extern "C"
