// The monitor thread's creation and destruction, and the membership of groups in its set (each
// group's monitor link, written only here and only under the monitor mutex).
#include <cstdio>
#include <cstring>

#include "vdec_codes.h"
#include "vdec_daemon.h"
#include "vdec_log.h"
#include "zv_sys_api.h"

namespace {

// Starts and stops one monitor thread and records which groups it serves. Create prepares the
// thread's record inside the daemon context, starts the body it is given, then makes the mutex
// that guards membership; Destroy undoes this in the reverse order of need, thread first and mutex
// last. Insert, Remove and the membership query run the same argument checks and then one locked
// step on the group's own link. Membership therefore lives in the group object, and a non-null
// link means the group is in the set. Create has to succeed before the other calls, since they
// lock the mutex it makes.
constexpr ZV_S32 k_os = static_cast<ZV_S32>(ZV_ERR_VDEC_OS);
constexpr ZV_S32 k_null = static_cast<ZV_S32>(ZV_ERR_VDEC_NULL_PTR);
constexpr ZV_S32 k_run = static_cast<ZV_S32>(ZV_ERR_VDEC_RUN_ERROR);

// The set-number and group checks shared by insert, remove and the membership query.
ZV_S32 member_checks(ZV_U32 set, const ZV_VDEC_DAEMON_CTX_T* ctx, const ZV_VDEC_GRP_OBJ_T* grp, ZV_U32 VdGrp, bool need_deca) {
    // The set number is unsigned and 0 is the one value accepted, so there is a single monitor
    // set; set 1 already returns the run error.
    if (set != 0) {
        VLOG_ERR("uGrpSetId=%d > ZV_VDEC_GRP_SET_MOT_MAX_NUM=%d ", set, ZV_VDEC_GRP_SET_MOT_MAX_NUM);
        return k_run;
    }
    if (!ctx) {
        VLOG_ERR("uGrpSetId=%d, VdGrp=%d, pstDevCtx == NULL ", set, VdGrp);
        return k_null;
    }
    // Has to follow the ctx test, because it reads through ctx. Remove asks for this check; insert
    // and the query pass false and go on with a null pstDecA.
    if (need_deca && !ctx->pstDecA) {
        VLOG_ERR("uGrpSetId=%d, ->pstDecA == NULL", set);
        return k_null;
    }
    if (!grp) {
        VLOG_ERR("uGrpSetId=%d, VdGrp=%d, pGrpObj == NULL ", set, VdGrp);
        return k_null;
    }
    return 0;
}

// One read or write of a group's monitor link under the monitor mutex.
ZV_S32 with_link(ZV_VDEC_DAEMON_CTX_T* ctx, ZV_U32 VdGrp, ZV_VDEC_GRP_OBJ_T* grp, int op /*0 read, 1 set, 2 clear*/) {
    // The monitor thread asks for membership under this same mutex, so it sees a link either
    // before or after a change.
    int rc = pthread_mutex_lock(&ctx->mtxMot);
    if (rc != 0) {
        VLOG_CR("VdGrp=%d: pthread_mutex_lock FAILED! %d", VdGrp, rc);
        return k_os;
    }
    // Only a read can turn this into ZV_ERR_VDEC_UNEXIST. Set and clear don't look at the old
    // link, so inserting a member twice or removing a group that is not a member still returns 0.
    ZV_S32 result = 0;
    if (op == 1)
        grp->pMotLink = &ctx->stMot.stPthread;
    else if (op == 2)
        grp->pMotLink = nullptr;
    else if (!grp->pMotLink)
        result = static_cast<ZV_S32>(ZV_ERR_VDEC_UNEXIST);
    // A failed unlock replaces the result, so after an insert or remove the OS error does not mean
    // that the link was left unchanged.
    rc = pthread_mutex_unlock(&ctx->mtxMot);
    if (rc != 0) {
        VLOG_CR("VdGrp=%d: pthread_mutex_unlock FAILED! %d", VdGrp, rc);
        return k_os;
    }
    return result;
}

}  // namespace

extern "C" {

// Returns 0 with the thread running and the mutex ready, or an error code. The thread record sits
// inside ctx, so ctx must outlive the thread.
ZV_S32 ZV_VdecMot_Create(ZV_U32 uGrpSetId, ZV_VDEC_DAEMON_CTX_T* ctx, ZV_VDEC_MOT_FUNC pfuncMain) {
    if (!ctx) {
        VLOG_ERR("pstDevCtx == NULL");
        return k_null;
    }
    if (uGrpSetId != 0) {
        VLOG_ERR("uGrpSetId:%d > ZV_VDEC_GRP_SET_MOT_MAX_NUM:%d ", uGrpSetId, ZV_VDEC_GRP_SET_MOT_MAX_NUM);
        return k_run;
    }
    ZV_VDEC_MOT_CTX_T* mot = &ctx->stMot;
    // Wipes the whole record, including the thread state, so this must not run while a monitor
    // thread of the same ctx is alive. The fields below are filled after it and before the thread
    // starts, because the body reads them at once.
    std::memset(mot, 0, sizeof(*mot));
    mot->pstDecA = ctx->pstDecA;
    mot->stPthread.u32Kind = ZV_VDEC_PTHREAD_KIND_MONITOR;
    mot->uGrpSetId = 0;
    std::snprintf(mot->stPthread.pcPthreadName, sizeof(mot->stPthread.pcPthreadName), "ZvVdMot%d", 0);
    if (!pfuncMain) {
        VLOG_ERR("pfuncMain == NULL");
        VLOG_ERR("CreateDaemonPthread FAILED! 0x%x", k_null);
        return k_null;
    }
    // The wrapper's creation: mutex, condition, thread, and the wait for its first state.
    ZV_S32 rc = ZV_Vdec_Pthread_Create(0, &mot->stPthread, reinterpret_cast<ZV_VDEC_PTHREAD_FUNC>(pfuncMain), mot);
    if (rc != 0) {
        VLOG_ERR("uGrpSetId=%d, Decode daemon pthread Status:%d s32Ret:0x%x", uGrpSetId, mot->stPthread.enCurrStatus, rc);
        VLOG_ERR("CreateDaemonPthread FAILED! 0x%x", rc);
        return rc;
    }
    VLOG_DBG("PthreadName:%s pthread_id:0x%lx, ->enCurrStatus:%d %s", mot->stPthread.pcPthreadName,
             static_cast<unsigned long>(mot->stPthread.pthread_id), mot->stPthread.enCurrStatus,
             ZV_VdecPthreadStatusStr(static_cast<ZV_S32>(mot->stPthread.enCurrStatus)));
    // The mutex is made after the thread. The body in _zv_vdec_mot_main enters its pause before
    // its first pass, and the passes are where it first takes this mutex through the membership
    // query.
    int prc = pthread_mutex_init(&ctx->mtxMot, nullptr);
    if (prc != 0) {
        VLOG_CR("VdGrp=%d, pthread_mutex_init FAILED! %d", 0, prc);
        // The thread already runs at this point, so it is told to exit and then destroyed before
        // the error goes back.
        Zv_Vdec_Pthread_EnterExit(&mot->stPthread);
        ZV_Vdec_Pthread_Destroy(0, &mot->stPthread);
        return k_os;
    }
    return 0;
}

ZV_S32 ZV_VdecMot_Destroy(ZV_U32 uGrpSetId, ZV_VDEC_DAEMON_CTX_T* ctx) {
    if (!ctx) {
        VLOG_ERR("pstDevCtx == NULL");
        return k_null;
    }
    if (uGrpSetId != 0) {
        VLOG_ERR("uGrpSetId:%d > ZV_VDEC_GRP_SET_DOT_MAX_NUM:%d ", uGrpSetId, ZV_VDEC_GRP_SET_MOT_MAX_NUM);
        return k_run;
    }
    ZV_VDEC_PTHREAD_T* pt = &ctx->stMot.stPthread;
    ZV_S32 rc = Zv_Vdec_Pthread_EnterExit(pt);
    // ZV_ERR_VDEC_FLOW_END is accepted like success here. With any other code the function stops
    // early and leaves both the thread and the mutex in place.
    if (rc != 0 && rc != static_cast<ZV_S32>(ZV_ERR_VDEC_FLOW_END)) {
        VLOG_ERR("Pthread_EnterExit return:0x%x %s", rc, ZV_VdecRetStr(rc));
        return rc;
    }
    if (ZV_Vdec_Pthread_Destroy(uGrpSetId, pt) != 0) {
        VLOG_ERR("cancel_daemon_pthread FAILED! 0x%x", k_os);
        return k_os;
    }
    // Comes last because a running pass still locks this mutex for its membership queries.
    int prc = pthread_mutex_destroy(&ctx->mtxMot);
    if (prc != 0) {
        VLOG_CR("uGrpSetId=%d, pthread_mutex_destroy FAILED! %d", uGrpSetId, prc);
        return k_os;
    }
    return 0;
}

ZV_S32 ZV_VdecMot_InsertGrp(ZV_U32 uGrpSetId, ZV_VDEC_DAEMON_CTX_T* ctx, ZV_VDEC_GRP_OBJ_T* grp, ZV_U32 VdGrp) {
    if (!ctx) {
        VLOG_ERR("pstDevCtx == NULL");
        return k_null;
    }
    ZV_S32 rc = member_checks(uGrpSetId, ctx, grp, VdGrp, false);
    if (rc != 0) return rc;
    // The thread body works on the copy in stMot, not on ctx->pstDecA, so the copy is renewed at
    // each insert.
    ctx->stMot.pstDecA = ctx->pstDecA;
    VLOG_DBG("->pGrpObj[0]:%p, pGrpObj:%p", ctx->pstDecA ? static_cast<void*>(ctx->pstDecA->pGrpObj[0]) : nullptr,
             static_cast<void*>(grp));
    return with_link(ctx, VdGrp, grp, 1);
}

ZV_S32 ZV_VdecMot_RemoveGrp(ZV_U32 uGrpSetId, ZV_VDEC_DAEMON_CTX_T* ctx, ZV_VDEC_GRP_OBJ_T* grp, ZV_U32 VdGrp) {
    ZV_S32 rc = member_checks(uGrpSetId, ctx, grp, VdGrp, true);
    if (rc != 0) return rc;
    return with_link(ctx, VdGrp, grp, 2);
}

// Returns 0 for a member, ZV_ERR_VDEC_UNEXIST for a group without a link, and other codes for bad
// arguments or a failed lock; callers have to tell the second from the third.
ZV_S32 ZV_VdecMot_IsGrpExist(ZV_U32 uGrpSetId, ZV_VDEC_DAEMON_CTX_T* ctx, ZV_VDEC_GRP_OBJ_T* grp, ZV_U32 VdGrp) {
    ZV_S32 rc = member_checks(uGrpSetId, ctx, grp, VdGrp, false);
    if (rc != 0) return rc;
    return with_link(ctx, VdGrp, grp, 0);
}

}  // extern "C"
