// The internal API layer's table and its operations that only check and forward. The others sit
// with their exports' engine steps: SendStream, Start/StopRecvStream (vdec_recv.cpp),
// GetFrame/ReleaseFrame (vdec_frame.cpp), ResetGrp/QueryStatus (vdec_reset.cpp), SetChnAttr
// (vdec_chn_attr.cpp), EnableUserPic (vdec_usrpic.cpp), GetVuiParam/Get/ReleaseUserData
// (vdec_query.cpp).
#include "vdec_ops.h"

#include "vdec_codes.h"
#include "vdec_log.h"
#include "vdec_mem.h"
#include "vdec_module.h"

namespace {

constexpr ZV_S32 k_null = static_cast<ZV_S32>(ZV_ERR_VDEC_NULL_PTR);

const ZV_VDEC_OPS_T k_ops = {
    _zvVdecInit,            _zvVdecDeinit,         _zvVdecCreateGrp,      _zvVdecDestroyGrp,      nullptr,
    _zvVdecSendStream,      _zvVdecGetFrame,       _zvVdecReleaseFrame,   _zvVdecStartRecvStream, _zvVdecStopRecvStream,
    _zvVdecQueryStatus,     _zvVdecResetGrp,       _zvVdecSetGrpParam,    nullptr,                nullptr,
    _zvVdecSetChnAttr,      _zvVdecGetUserData,    _zvVdecReleaseUserData, _zvVdecSetUserPic,     _zvVdecEnableUserPic,
    _zvVdecDisableUserPic,  nullptr,               _zvVdecGetVuiParam,
};
static_assert(sizeof(ZV_VDEC_OPS_T) == ZV_VDEC_OPS_SLOT_NUM * sizeof(ZV_VOID (*)(ZV_VOID)), "the table has 23 slots");

}  // namespace

extern "C" {

const ZV_VDEC_OPS_T* _zv_vdec_ops_table(ZV_VOID) { return &k_ops; }

const ZV_VDEC_OPS_T* _zv_vdec_ops(ZV_VOID) {
    const ZV_VDEC_CTX_T* ctx = _zv_vdec_gstdec_get();
    return ctx ? static_cast<const ZV_VDEC_OPS_T*>(ctx->pstOps) : nullptr;
}

ZV_S32 _zvVdecInit(ZV_VDEC_CTX_T* pstDecA) {
    if (!pstDecA) {
        VLOG_CR("pstDecA == NULL ");
        return k_null;
    }
    return VdecInit(pstDecA);
}

ZV_S32 _zvVdecDeinit(ZV_VOID) { return VdecDeinit(); }

ZV_S32 _zvVdecCreateGrp(ZV_S32 VdGrp, ZV_VDEC_GRP_ENG_T* pGrpObj) { return VdecCreateGrp(VdGrp, pGrpObj); }

ZV_S32 _zvVdecDestroyGrp(ZV_S32 VdGrp, ZV_VDEC_GRP_ENG_T* pGrpObj) {
    if (!pGrpObj) {
        VLOG_CR("VdGrp=%d, input ptr == NULL!", VdGrp);
        return k_null;
    }
    return VdecDestroyGrp(VdGrp, pGrpObj);
}

ZV_S32 _zvVdecSetGrpParam(ZV_S32 VdGrp, ZV_VDEC_GRP_ENG_T* pGrpObj) {
    if (!pGrpObj) {
        VLOG_CR("VdGrp=%d, input ptr == NULL!", VdGrp);
        return k_null;
    }
    return VdecSetGrpParam(VdGrp, pGrpObj);
}

// The export stores the picture and clears it; the layer has nothing to add.
ZV_S32 _zvVdecSetUserPic(ZV_S32, ZV_VDEC_GRP_ENG_T*) { return 0; }

ZV_S32 _zvVdecDisableUserPic(ZV_S32, ZV_VDEC_GRP_ENG_T*) { return 0; }

}  // extern "C"
