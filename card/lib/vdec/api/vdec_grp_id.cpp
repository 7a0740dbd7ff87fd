// The group ids the decoder driver hands out: allocate a free one, reserve a named one, release.
#include <cerrno>

#include "quil_dev.h"
#include "vdec_codes.h"
#include "vdec_grp_id.h"
#include "vdec_log.h"
#include "vdec_module.h"

namespace {

constexpr unsigned long k_allocate = 0x80086B31ul, k_check_reserve = 0x40086B32ul, k_release = 0x40086B33ul;

// The request on the video decoder node of the daemon context; `pass` is the driver answer that
// goes through unchanged, every other failure is a run error.
ZV_S32 request(unsigned long code, ZV_S32* id, ZV_S32 pass) {
    ZV_VDEC_DAEM_CTX_T* d = _zv_vdec_daemon_get();
    if (!d) {
        VLOG_ERR("s_pstDaemCtx NULL");
        return static_cast<ZV_S32>(ZV_ERR_VDEC_NULL_PTR);
    }
    if (d->s32VdecFd == -1) {
        VLOG_ERR("invalid fd.");
        return static_cast<ZV_S32>(ZV_ERR_VDEC_NOT_INIT);
    }
    const int rc = quil_dev_ioctl(d->s32VdecFd, code, id);
    if (rc == 0) return 0;
    const ZV_S32 answer = rc == -1 ? -errno : rc;
    const unsigned shown = static_cast<unsigned>(answer);
    if (code == k_allocate)
        VLOG_ERR("ioctl ZV_VDEC_IOCT_GRP_ALLOCATE FAILED 0x%x", shown);
    else if (code == k_check_reserve)
        VLOG_ERR("ioctl ZV_VDEC_IOCT_GRP_CHECK_RESERVE FAILED 0x%x", shown);
    else
        VLOG_ERR("ioctl ZV_VDEC_IOCT_GRP_RELEASE FAILED 0x%x", shown);
    return answer == pass ? pass : static_cast<ZV_S32>(ZV_ERR_VDEC_RUN_ERROR);
}

}  // namespace

extern "C" {

ZV_S32 ZvVdecGrpAllocate(ZV_S32* pVdGrp) {
    if (!pVdGrp) {
        VLOG_ERR("pVdGrp == NULL");
        return static_cast<ZV_S32>(ZV_ERR_VDEC_NULL_PTR);
    }
    return request(k_allocate, pVdGrp, static_cast<ZV_S32>(ZV_ERR_VDEC_NO_AVAILABLE_GRP));
}

ZV_S32 ZvVdecGrpCheckReserve(ZV_S32 VdGrp) {
    return request(k_check_reserve, &VdGrp, static_cast<ZV_S32>(ZV_ERR_VDEC_EXIST));
}

ZV_S32 ZvVdecGrpRelease(ZV_S32 VdGrp) { return request(k_release, &VdGrp, 0); }

}  // extern "C"
