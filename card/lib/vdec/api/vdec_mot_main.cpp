// The monitor thread's body: every 10 ms over all groups, it lets the codec adapter take back
// the decoder pictures that users and linked modules have released.
#include <cerrno>

#include "vdec_base.h"
#include "vdec_codes.h"
#include "vdec_log.h"
#include "vdec_module.h"
#include "zv_sys_api.h"

// Runs the monitor thread: after a start-up pause it repeats a status check, one pass over the
// groups and a 10 ms sleep until it is told to end or a pass fails. A pass picks the groups whose
// status allows it, and for each one that is in the monitor set and not asked to stop it calls
// this adapter function. The adapter's result is judged twice, once for how loudly it is logged
// and once for whether the thread may go on. The symbol is weak, so it is null when no adapter is
// linked and has to be tested before the call.
extern "C" ZV_S32 ZV_CdcDecChkGrpConsumed(ZV_U32 VdGrp, ZV_VDEC_GRP_OBJ_T* pGrpObj) __attribute__((weak));

namespace {

constexpr ZV_S32 k_flow_end = static_cast<ZV_S32>(ZV_ERR_VDEC_FLOW_END);
constexpr ZV_S32 k_unexist = static_cast<ZV_S32>(ZV_ERR_VDEC_UNEXIST);

// Affects logging alone: these results are reported at info or debug level, others as errors.
// Whether the thread survives a result is decided by loop_goes_on.
bool quiet_result(ZV_S32 rc) {
    return rc == 0 || rc == k_unexist || rc == static_cast<ZV_S32>(0x800B0110) ||
           rc == static_cast<ZV_S32>(ZV_VDEC_INTER_ERR_FIFO_DEPTH_0) || rc == static_cast<ZV_S32>(ZV_VDEC_INTER_ERR_ABORT);
}
// Results that concern one group and must not end monitoring for the rest. A code outside this
// list makes pass return it, which ends the thread for all groups, so a new harmless adapter code
// has to be added here.
bool loop_goes_on(ZV_S32 rc) {
    return rc == 0 || rc == k_unexist || rc == static_cast<ZV_S32>(ZV_ERR_VDEC_BUF_EMPTY) ||
           rc == static_cast<ZV_S32>(ZV_ERR_VDEC_QUEUE_EMPTY) || rc == static_cast<ZV_S32>(ZV_ERR_VDEC_QUEUE_FULL) ||
           rc == k_flow_end || rc == static_cast<ZV_S32>(ZV_VDEC_INTER_ERR_FIFO_DEPTH_0) ||
           rc == static_cast<ZV_S32>(ZV_VDEC_INTER_ERR_ABORT);
}

ZV_S32 grp_process(ZV_VDEC_DAEM_CTX_T* d, ZV_U32 g, ZV_VDEC_GRP_OBJ_T* obj) {
    ZV_S32 rc = ZV_VdecMot_IsGrpExist(0, d, obj, g);
    // Not being a member is an ordinary case, so it returns without a log line; loop_goes_on
    // accepts the code and the pass moves to the next group.
    if (rc == k_unexist) return rc;
    if (rc != 0) {
        VLOG_ERR("VdGrp=%d, Mot_IsGrpExist FAILED! 0x%x %s", g, rc, ZV_VdecRetStr(rc));
        return rc;
    }
    // A group asked to stop is left alone, and 0 is returned so that the pass carries on with the
    // others.
    if (ZV_VdecGflag_NeedStop(static_cast<ZV_S32>(g))) {
        VLOG_NOTICE("VdGrp=%d, GFLAG_ABORT", g);
        return 0;
    }
    if (!ZV_CdcDecChkGrpConsumed) return 0;  // no codec adapter in this library
    rc = ZV_CdcDecChkGrpConsumed(g, obj);
    if (quiet_result(rc)) {
        if (ZV_VdecDebugParamGet() & ZV_VDEC_DBG_BIFO)
            VLOG_INFO("[MOT]VdGrp=%d, _vdec_mot_grp_process return:0x%x %s", g, rc, ZV_VdecRetStr(rc));
        else
            VLOG_DBG("[MOT]VdGrp=%d, _vdec_mot_grp_process return:0x%x %s", g, rc, ZV_VdecRetStr(rc));
    } else {
        VLOG_ERR("VdGrp=%d, ChkRefConsumed FAILED! 0x%x %s", g, rc, ZV_VdecRetStr(rc));
        VLOG_ERR("[MOT]VdGrp=%d, s32Ret:0x%x %s", g, rc, ZV_VdecRetStr(rc));
    }
    return rc;
}

// One pass over the groups; 0 to go on, else the code the thread ends with.
ZV_S32 pass(ZV_VDEC_DAEM_CTX_T* d, ZV_VDEC_CTX_T* ctx) {
    int living = 0;
    if (sem_getvalue(&ctx->semGrpNum, &living) != 0) {
        VLOG_CR("sem_getvalue failed! %d", errno);
        return static_cast<ZV_S32>(ZV_ERR_VDEC_OS);
    }
    // The highest id is copied under its mutex and the mutex is released before the walk, so the
    // group work does not hold it.
    int rc = pthread_mutex_lock(&ctx->mtxMaxGrpId);
    if (rc != 0) {
        VLOG_CR("VdGrp=%d, VdChn=%d, pthread_mutex_lock failed! %d", -1, -1, rc);
        return rc == EINVAL ? k_unexist : static_cast<ZV_S32>(ZV_ERR_VDEC_OS);
    }
    const ZV_S32 max_id = ctx->MaxGrpId;
    pthread_mutex_unlock(&ctx->mtxMaxGrpId);
    // Ids may have gaps, so the count of groups alone would miss high ones. With MaxGrpId 4 and a
    // semaphore value of 2, n is 5 and slots 0 to 4 are visited; the next line caps n at the
    // number of prepared groups.
    ZV_S32 n = max_id + 1 > living ? max_id + 1 : living;
    if (n > static_cast<ZV_S32>(ctx->u32PreparedGrpNum)) n = static_cast<ZV_S32>(ctx->u32PreparedGrpNum);
    for (ZV_S32 g = 0; g < n; ++g) {
        ZV_VDEC_GRP_OBJ_T* obj = ctx->pGrpObj[g];
        if (!obj) continue;
        ZV_VDEC_GRP_SLOT_T& slot = ctx->astGrpSlot[g];
        VLOG_DBG("[ALK]VdGrp=%d, before lock API mtx", g);
        // A try, not a wait: an API call that holds the group's mutex would otherwise stall the
        // monitor for every group. The busy group is skipped and gets its turn in a later pass.
        rc = pthread_mutex_trylock(&slot.mtxGrpApi);
        if (rc != 0) {
            VLOG_INFO("VdGrp=%d, pthread_mutex_trylock failed! %s", g, rc == EBUSY ? "EBUSY" : "error");
            continue;
        }
        VLOG_DBG("[ALK]VdGrp=%d, after lock API mtx", g);
        // The mutex is held just long enough to copy the status; the tests below use the copy.
        const ZV_U32 st = slot.enGrpStatus;
        VLOG_DBG("VdGrp=%d, grp_cnt:%d, .enGrpStatus:%d", g, n, st);
        rc = pthread_mutex_unlock(&slot.mtxGrpApi);
        if (rc != 0 && rc != EINVAL) return static_cast<ZV_S32>(ZV_ERR_VDEC_OS);
        // Groups that are merely created, being destroyed, or in the error or debug state are
        // passed over.
        if (st != ZV_VDEC_GRP_STS_STARTED && st != ZV_VDEC_GRP_STS_STOPPED && st != ZV_VDEC_GRP_STS_RESET) continue;
        const ZV_S32 r = grp_process(d, static_cast<ZV_U32>(g), obj);
        if (!loop_goes_on(r)) {
            VLOG_CR("VdGrp=%d, _vdec_mot_grp_process return:0x%x %s", g, r, ZV_VdecRetStr(r));
            return r;
        }
    }
    return 0;
}

}  // namespace

// Thread body handed to ZV_VdecMot_Create, with the monitor context as its argument. The outcome
// is left in the thread record, as exit code and status; the return value is null on every path.
extern "C" ZV_VOID* _zv_vdec_mot_main(ZV_VOID* arg) {
    auto* mot = static_cast<ZV_VDEC_MOT_CTX_T*>(arg);
    if (!mot) {
        VLOG_CR("arg == NULL");
        return nullptr;
    }
    ZV_VDEC_PTHREAD_T* pt = &mot->stPthread;
    ZV_Vdec_Pthread_BodyBegin(pt);
    VLOG_DBG("PthreadName:%s, uGrpSetId=%d, Decode MOT pthread begin!", pt->pcPthreadName, mot->uGrpSetId);
    ZV_S32 err = 0;
    ZV_VDEC_DAEM_CTX_T* d = _zv_vdec_daemon_get();
    if (!mot->pstDecA || !d) {
        VLOG_CR("uGrpSetId=%d, ->pstDecA == NULL", mot->uGrpSetId);
        pt->enCurrStatus = ZV_VDEC_PTHREAD_EXIT;
        return nullptr;
    }
    // A refused priority is logged and the thread carries on without it.
    if (Zv_Vdec_Pthread_SetSchedPolicyPriority(mot->uGrpSetId, pt, 1, 99) != 0)
        VLOG_ERR("uGrpSetId=%d, Vdec_Pthread_SetSchedPolicyPriority FAILED!", mot->uGrpSetId);
    VLOG_NOTICE("Decode PthreadName:%s Pthread_EnterPause", pt->pcPthreadName);
    ZV_S32 rc = ZV_Vdec_Pthread_EnterPause(pt);
    if (rc == 0) {
        VLOG_NOTICE("Decode PthreadName:%s Pthread_Pause Exit, enCurrStatus:%s", pt->pcPthreadName,
                    ZV_VdecPthreadStatusStr(static_cast<ZV_S32>(pt->enCurrStatus)));
        for (;;) {
            rc = ZV_Vdec_Pthread_StatusCheck(pt);
            // The regular way out: err is still 0 here, so the thread records a clean exit.
            if (rc == k_flow_end) {
                VLOG_CR("Pthread_StatusCheck ZV_ERR_VDEC_FLOW_END");
                break;
            }
            // ZV_VDEC_INTER_ERR_CHECK_FAILED is tolerated and the pass still runs; other failures
            // are stored as the run error, not as the code received.
            if (rc != 0 && rc != static_cast<ZV_S32>(ZV_VDEC_INTER_ERR_CHECK_FAILED)) {
                VLOG_CR("Vdec_Pthread_StatusCheck failed! 0x%x", rc);
                err = static_cast<ZV_S32>(ZV_ERR_VDEC_RUN_ERROR);
                break;
            }
            if ((err = pass(d, mot->pstDecA)) != 0) break;
            // The argument is in microseconds, so 10000 gives 10 ms between the end of one pass
            // and the next status check; the period grows with the length of the pass.
            ZV_SYS_Usleep(10000);
        }
    } else if (rc != k_flow_end) {
        VLOG_CR("uGrpSetId=%d, Vdec_Pthread_EnterPause FAILED!", mot->uGrpSetId);
        err = rc;
    }
    // The exit code is stored before the status turns to EXIT, so the code is already in place
    // when the status is set.
    pt->s32ExitCode = err;
    pt->enCurrStatus = ZV_VDEC_PTHREAD_EXIT;
    if (err == 0)
        VLOG_NOTICE("[EOF] uGrpSetId=%d, Decode daemon pthread exit! %s", mot->uGrpSetId, ZV_VdecRetStr(0));
    else
        VLOG_ERR("uGrpSetId=%d, Decode daemon pthread exit! s32ErrCode:0x%x %s", mot->uGrpSetId, err, ZV_VdecRetStr(err));
    return nullptr;
}
