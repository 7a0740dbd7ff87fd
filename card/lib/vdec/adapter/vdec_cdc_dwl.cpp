// The codec adapter's DWL instances.
#include "vdec_cdc_dwl.h"

#include "dwl_ioctl.h"
#include "quil_dev.h"
#include "vdec_log.h"

extern "C" {

// Passes instances to and from the DWL layer; the ioctl comes before DWLRelease because it still
// needs the instance and its open fd.
DARUDEDWL* ZV_CdcDWLInit(DwlInitRecord* rec) { return DWLInit(rec); }

ZV_S32 ZV_CdcDWLRelease(DARUDEDWL* dwl) {
    const int rc = quil_dev_ioctl(dwl->fd, ZV_VDEC_IOCH_DWL_END, nullptr);
    if (rc != 0) {
        VLOG_CR("dwl_fd:%d, ret:%d, ioctl VDEC_IOCH_VDEC_DWL_END failed", dwl->fd, rc);
        return rc;
    }
    return DWLRelease(dwl);
}

}  // extern "C"
