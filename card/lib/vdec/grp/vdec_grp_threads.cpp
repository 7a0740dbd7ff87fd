// A group's decode and output threads: each starts paused and follows its controller (run,
// pause, exit) until it is told to exit. The decode and output steps join once the codec adapter
// serves groups; until then a resumed thread has nothing to do and pauses again, so the next
// packet or start resumes it.
#include "vdec_codes.h"
#include "vdec_grp_obj.h"
#include "vdec_log.h"

namespace {

constexpr ZV_S32 k_flow_end = static_cast<ZV_S32>(ZV_ERR_VDEC_FLOW_END);

ZV_VOID* body(ZV_VDEC_GRP_ENG_T* p, ZV_VDEC_PTHREAD_T* pt, const char* what) {
    ZV_Vdec_Pthread_BodyBegin(pt);
    VLOG_DBG("VdGrp=%d, PthreadName:%s, %s pthread begin!", p->stObj.VdGrp, pt->pcPthreadName, what);
    ZV_S32 err = 0;
    ZV_S32 rc = 0;
    while ((rc = ZV_Vdec_Pthread_EnterPause(pt)) == 0) {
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
