/* The codec adapter between a decoder group and its codec instance: the instance's life cycle
 * and the decode step. The group engine reaches these through weak references; the adapter
 * keeps its codec records per group id beside the group's engine record. */
#ifndef ZV_VDEC_CDC_H
#define ZV_VDEC_CDC_H

#include "vcdec.h"
#include "vdec_ctx.h"
#include "vdec_inputd.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The adapter's records of one group (valid from ZV_CdcDecCreateInst to ZV_CdcDecDestroyInst). */
typedef struct {
    init_config stInitCfg;
    DecInput stDecInput;
    DecOutput stDecOutput;
    DecSequenceInfo stSeqInfo;
    DecBufferInfo astBufInfo[3];
    ZV_U32 bHdrsReady;
    ZV_U32 bFrameBufAdded;
    ZV_U32 bBFrameSeen;
    ZV_U32 u32RefBufNum;
    ZV_U32 u32LastCropWidth;
    ZV_U32 u32LastCropHeight;
    ZV_U64 u64LastPicValue;
    /* the JPEG packet being stepped through */
    const ZV_U8* pJpegPkt;
    ZV_U32 u32JpegPktLen;
    ZV_U32 bJpegFirstDecode;
    /* frame blocks per channel */
    ZV_U32 au32MinFrameBufCnt[3];
    ZV_U32 au32BlkAdded[3];
    DwlLinearBuf astBlk[3][102];
    ZV_U64 au64BlkGetSuccNum[3];
    ZV_U64 au64BlkGetFailNum[3];
} ZV_VDEC_CDC_GRP_T;

ZV_S32 ZV_CdcDecCreateInst(ZV_U32 VdGrp, ZV_VDEC_GRP_OBJ_T* pGrpObj);
ZV_S32 ZV_CdcDecDestroyInst(ZV_U32 VdGrp, ZV_VDEC_GRP_OBJ_T* pGrpObj);
ZV_S32 ZV_CdcDecProcess(ZV_U32 VdGrp, ZV_VDEC_GRP_OBJ_T* pGrpObj, ZV_VDEC_INPUT_DATA_T* pstInputData);
ZV_S32 _zvCdcDecHeadersReady(ZV_U32 VdGrp, ZV_VDEC_GRP_OBJ_T* pGrpObj);
ZV_S32 _zvCdcDecHeadersInfoCheck(ZV_U32 VdGrp, ZV_VDEC_GRP_OBJ_T* pGrpObj, const DecSequenceInfo* info);
ZV_S32 _zvCdcDecAllocFrameBufMinQty(ZV_U32 VdGrp, ZV_VDEC_GRP_OBJ_T* pGrpObj);
/* The codec's callbacks: the reference buffer count; a stream packet consumed (multi-core). */
ZV_S32 VdecSetRefNum(ZV_VOID* ctx, ZV_U32 count);
ZV_VOID StreamBufferConsumedMC(ZV_VOID* ctx, const ZV_U8* consumed_to);
/* The adapter's records of a group, null when it has no instance. */
ZV_VDEC_CDC_GRP_T* ZV_CdcDecGrpRecords(ZV_U32 VdGrp);

#ifdef __cplusplus
}
#endif

#endif
