// A group's decode and output threads: each starts paused and follows its controller (run,
// pause, exit) until it is told to exit. The decode and output steps join once the codec adapter
// serves groups; until then a running thread has nothing to do and waits for its next state.
#include "vdec_codes.h"
#include "vdec_grp_obj.h"
#include "vdec_log.h"
#include "zv_sys_api.h"

namespace {

constexpr ZV_S32 k_flow_end = static_cast<ZV_S32>(ZV_ERR_VDEC_FLOW_END);

ZV_VOID* body(ZV_VDEC_GRP_ENG_T* p, ZV_VDEC_PTHREAD_T* pt, const char* what) {
    ZV_Vdec_Pthread_BodyBegin(pt);
    VLOG_DBG("VdGrp=%d, PthreadName:%s, %s pthread begin!", p->stObj.VdGrp, pt->pcPthreadName, what);
    ZV_S32 err = 0;
    ZV_S32 rc = ZV_Vdec_Pthread_EnterPause(pt);
    while (rc == 0) {
        rc = ZV_Vdec_Pthread_StatusCheck(pt);
        if (rc == k_flow_end) break;
        if (rc != 0 && rc != static_cast<ZV_S32>(ZV_VDEC_INTER_ERR_CHECK_FAILED)) {
            VLOG_CR("VdGrp=%d, Vdec_Pthread_StatusCheck failed! 0x%x", p->stObj.VdGrp, rc);
            err = static_cast<ZV_S32>(ZV_ERR_VDEC_RUN_ERROR);
            break;
        }
        rc = 0;
        ZV_SYS_Usleep(10000);  // no step yet: look at the state again
    }
    if (rc != 0 && rc != k_flow_end && err == 0) err = rc;
    pt->s32ExitCode = err;
    pt->enCurrStatus = ZV_VDEC_PTHREAD_EXIT;
    if (err == 0)
        VLOG_NOTICE("[EOF] VdGrp=%d, %s pthread exit!", p->stObj.VdGrp, what);
    else
        VLOG_ERR("VdGrp=%d, %s pthread exit! s32ErrCode:0x%x %s", p->stObj.VdGrp, what, err, ZV_VdecRetStr(err));
    return nullptr;
}

}  // namespace

extern "C" ZV_VOID* _zv_vdec_grp_dewt_main(ZV_VOID* arg) {
    auto* p = static_cast<ZV_VDEC_GRP_ENG_T*>(arg);
    return p ? body(p, &p->stDewtThread, "Decode") : nullptr;
}

extern "C" ZV_VOID* _zv_vdec_grp_dot_main(ZV_VOID* arg) {
    auto* p = static_cast<ZV_VDEC_GRP_ENG_T*>(arg);
    return p ? body(p, &p->stDotThread, "Output") : nullptr;
}
