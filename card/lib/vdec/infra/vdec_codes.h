/* Internal codes and the names of every code and state the library logs (the module's error
 * codes are public, in zv_vdec_comm.h). */
#ifndef ZV_VDEC_CODES_H
#define ZV_VDEC_CODES_H

#include "zv_vdec_comm.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZV_VDEC_INTER_ERR_FIFO_DEPTH_0 0xDC010101
#define ZV_VDEC_INTER_ERR_ABORT 0xDC010102
#define ZV_VDEC_INTER_ERR_LOCK_FAILED 0xDC010201
#define ZV_VDEC_INTER_ERR_SEEK_FAILED 0xDC010202
#define ZV_VDEC_INTER_ERR_CHECK_FAILED 0xDC010203
#define ZV_VDEC_INTER_ERR_SEEK_TRY 0xDC010204

/* Codec-layer results of the hardware layer. */
#define DEC_HW_RESERVED (-254)
#define DEC_HW_TIMEOUT (-255)
#define DEC_HW_BUS_ERROR (-256)
#define ZV_DEC_ABORT (-20)

typedef enum {
    ZV_DEC_BUF_FREE = 0,
    ZV_DEC_BUF_ALLOC = 1,
    ZV_DEC_BUF_ADD_IQ = 2,
    ZV_DEC_BUF_BORROW = 3,
    ZV_DEC_BUF_VS_IN = 4,
    ZV_DEC_BUF_VS_OUT = 5,
    ZV_DEC_BUF_RETURN = 6
} ZV_VDEC_LINEAR_MEM_STATUS_E;

const ZV_CHAR* ZV_VdecRetStr(ZV_S32 code);
const ZV_CHAR* VCDecRetStr(ZV_S32 code);
const ZV_CHAR* ZV_VdecGrpStatusStr(ZV_S32 v);
const ZV_CHAR* ZV_VdecProcStatusStr(ZV_S32 v);
const ZV_CHAR* ZV_VdecInputModeStr(ZV_S32 v);
const ZV_CHAR* ZV_VdecDisplayModeStr(ZV_S32 v);
const ZV_CHAR* ZV_VdecPthreadStatusStr(ZV_S32 v);
const ZV_CHAR* ZV_VdecPthreadStatusStrShort(ZV_S32 v);
const ZV_CHAR* ZV_VdecOutputfStsStr(ZV_S32 v);
const ZV_CHAR* ZV_VdecFifoIFStr(ZV_S32 v);
const ZV_CHAR* ZV_VdecFifoStatusStr(ZV_S32 v);
const ZV_CHAR* ZV_VdecFifoInStatusStr(ZV_S32 v);
const ZV_CHAR* ZV_VdecFrameBlkStatusStr(ZV_S32 v);
const ZV_CHAR* ZV_VdecLinearMemStatusStr(ZV_S32 v);
const ZV_CHAR* ZV_VdecSelectGrpStatusStr(ZV_S32 v);
const ZV_CHAR* ZV_DecModIdStr(ZV_S32 v);
const ZV_CHAR* ZV_VdecDecModeStr(ZV_S32 v);
const ZV_CHAR* ZV_VdecOutputOrderStr(ZV_S32 v);
const ZV_CHAR* ZV_VdecIpbModeStr(ZV_S32 v);
const ZV_CHAR* ZV_VdecPicTypeStr(ZV_S32 v);
const ZV_CHAR* ZV_VdecH264StatusStr(ZV_S32 v);
const ZV_CHAR* ZV_VdecH264RefbufStatusStr(ZV_S32 v);
const ZV_CHAR* ZV_VdecH264DecRetStr(ZV_S32 v);
const ZV_CHAR* ZV_VdecDpbDmvStsStr(ZV_S32 v);
const ZV_CHAR* ZV_VdecH264NalUnitStr(ZV_S32 v);
const ZV_CHAR* ZV_VdecHevcStatusStr(ZV_S32 v);
const ZV_CHAR* ZV_VdecHevcDecRetStr(ZV_S32 v);
const ZV_CHAR* ZV_VdecYesNoStr(ZV_S32 v);
const ZV_CHAR* ZV_VdecPrivUserStr(ZV_S32 v);
const ZV_CHAR* ZV_VdecPoolSrcStr(ZV_S32 v);
ZV_S32 ZV_VDEC_FsmSts2CdcFifoSts(ZV_S32 fsmStatus);

#ifdef __cplusplus
}
#endif

#endif
