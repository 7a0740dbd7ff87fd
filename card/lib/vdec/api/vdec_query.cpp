// ZV_VDEC_GetVuiParam, GetUserData and ReleaseUserData: what a started or stopped group's stream
// carried, the oldest VUI record first; the user-data record as the group holds it.
#include <cstring>

#include "vdec_grp_api.h"

using zv_vdec::code;
using zv_vdec::grp_call;
using zv_vdec::sts_bit;

namespace {

// One bit per state, so the whole set reaches call.enter as a single argument shared by the three
// public calls below.
constexpr ZV_U32 k_receiving = sts_bit(ZV_VDEC_GRP_STS_STARTED) | sts_bit(ZV_VDEC_GRP_STS_STOPPED);
constexpr ZV_U32 k_mod_jdec = 10;

// Returns rc unchanged, so a caller can log the failure and pass the code on in one statement.
ZV_S32 grp_fail(ZV_S32 g, ZV_S32 rc) {
    VLOG_ERR("[SDK_API] VdGrp=%d, ERROR_CODE:0x%x %s, run FAILED!", g, rc, ZV_VdecRetStr(rc));
    return rc;
}

// The success path can still fail: whatever call.leave returns decides. A nonzero result is
// reported as a failure even though the caller's record has been filled by then.
ZV_S32 done(ZV_S32 g, grp_call& call) {
    const ZV_S32 rc = call.leave();
    if (rc != 0) return grp_fail(g, rc);
    VLOG_INFO("[SDK_API] VdGrp=%d, run done!", g);
    return 0;
}

// The entry of the three calls: the module, the record pointer and the receiving state.
ZV_S32 enter(grp_call& call, ZV_S32 g, const ZV_VOID* rec, bool vui) {
    VLOG_INFO("[SDK_API] VdGrp=%d, enter!", g);
    ZV_S32 rc = _zv_vdec_gstdec_check(g);
    if (rc != 0) {
        VLOG_CR("VdGrp=%d, gstdec_check failed!", g);
        return rc;
    }
    if (!rec) {
        // The flag only selects the parameter name for the log; both cases return the same
        // null-pointer code.
        if (vui)
            VLOG_CR("VdGrp=%d, pstVuiParam == NULL", g);
        else
            VLOG_CR("VdGrp=%d, pstUserData == NULL", g);
        return code(ZV_ERR_VDEC_NULL_PTR);
    }
    // The callers run call.leave only after this has returned 0; on any other result they return
    // at once.
    return call.enter(g, k_receiving, true);
}

}  // namespace

extern "C" {

ZV_S32 _zvVdecGetVuiParam(ZV_S32 VdGrp, ZV_VDEC_GRP_ENG_T* pGrpObj, ZV_VDEC_VUI_PARAM_T* pstVuiParam) {
    if (!pGrpObj || !pstVuiParam) {
        VLOG_CR("VdGrp=%d, input ptr == NULL!", VdGrp);
        return code(ZV_ERR_VDEC_NULL_PTR);
    }
    const ZV_S32 rc = ZV_Vdec_VuiQueue_Read(static_cast<ZV_U32>(VdGrp), &pGrpObj->stVuiQueue, pstVuiParam);
    // An empty queue is an ordinary answer for a caller that polls, so it is returned without an
    // error line.
    if (rc != 0 && rc != code(ZV_ERR_VDEC_QUEUE_EMPTY)) VLOG_CR("VdGrp=%d, ZV_Vdec_VuiQueue_Read FAILED! ret:0x%x", VdGrp, rc);
    return rc;
}

ZV_S32 _zvVdecGetUserData(ZV_S32 VdGrp, ZV_VDEC_GRP_ENG_T* pGrpObj, ZV_VDEC_USERDATA_IN_T* pstUserData) {
    if (!pGrpObj || !pstUserData) {
        VLOG_CR("VdGrp=%d, input ptr == NULL!", VdGrp);
        return code(ZV_ERR_VDEC_NULL_PTR);
    }
    const ZV_VDEC_USERDATA_IN_T* u = pGrpObj->pstUserData;
    // A group without a record gives the same code as a null argument; only the log text tells the
    // two apart.
    if (!u) {
        VLOG_CR("VdGrp=%d, pVdecUserData == NULL!", VdGrp);
        return code(ZV_ERR_VDEC_NULL_PTR);
    }
    // Copies the structure only. The pu8Addr in the caller's record is the same address the
    // group's record holds, not a second copy of the bytes.
    std::memcpy(pstUserData, u, sizeof(*pstUserData));
    return 0;
}

// The record needs no release.
ZV_S32 _zvVdecReleaseUserData(ZV_S32, ZV_VDEC_GRP_ENG_T*, ZV_VDEC_USERDATA_IN_T*) { return 0; }

ZV_S32 ZV_VDEC_GetVuiParam(ZV_S32 VdGrp, ZV_VDEC_VUI_PARAM_T* pstVuiParam) {
    grp_call call;
    ZV_S32 rc = enter(call, VdGrp, pstVuiParam, true);
    if (rc != 0) return grp_fail(VdGrp, rc);
    // This test reads the group object, so it has to follow enter, and from here on each exit goes
    // through call.leave.
    if (call.p->stObj.enModId == k_mod_jdec) {
        VLOG_CR("VdGrp=%d, not support for jdec", VdGrp);
        return grp_fail(VdGrp, call.leave(code(ZV_ERR_VDEC_NOT_SUPPORT)));
    }
    rc = _zv_vdec_ops()->pfnGetVuiParam(VdGrp, call.p, pstVuiParam);
    // Leaves without grp_fail, so polling an empty queue does not log a failed run.
    if (rc == code(ZV_ERR_VDEC_QUEUE_EMPTY)) return call.leave(rc);
    if (rc != 0) return grp_fail(VdGrp, call.leave(rc));
    return done(VdGrp, call);
}

ZV_S32 ZV_VDEC_GetUserData(ZV_S32 VdGrp, ZV_VDEC_USERDATA_IN_T* pstUserData) {
    grp_call call;
    ZV_S32 rc = enter(call, VdGrp, pstUserData, false);
    if (rc != 0) return grp_fail(VdGrp, rc);
    // From here a failure must pass through call.leave, unlike the failure of enter just above.
    if ((rc = _zv_vdec_ops()->pfnGetUserData(VdGrp, call.p, pstUserData)) != 0) return grp_fail(VdGrp, call.leave(rc));
    const ZV_VDEC_USERDATA_IN_T* u = pstUserData;
    VLOG_DBG("VdGrp=%d, pstUserData=%p, .bValid %d, .pu8Addr:%p, .u64PhyAddr:0x%llx .u32Len:%d", VdGrp, static_cast<void*>(pstUserData),
             u->bValid, static_cast<void*>(u->pu8Addr), static_cast<unsigned long long>(u->u64PhyAddr), u->u32Len);
    return done(VdGrp, call);
}

// The call checks its arguments and the group.
ZV_S32 ZV_VDEC_ReleaseUserData(ZV_S32 VdGrp, ZV_VDEC_USERDATA_IN_T* pstUserData) {
    grp_call call;
    ZV_S32 rc = enter(call, VdGrp, pstUserData, false);
    if (rc != 0) return grp_fail(VdGrp, rc);
    // The entry checks have run by now, so a null record or a group outside the two receiving
    // states is refused before the table's function is reached.
    if ((rc = _zv_vdec_ops()->pfnReleaseUserData(VdGrp, call.p, pstUserData)) != 0) {
        VLOG_CR("VdGrp=%d, ReleaseUserData failed! 0x%x!", VdGrp, rc);
        return grp_fail(VdGrp, call.leave(rc));
    }
    return done(VdGrp, call);
}

}  // extern "C"
