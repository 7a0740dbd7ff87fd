/* The codec adapter's output side: pictures into frame objects, their return to the codec, and
 * the stream control calls of a running instance. */
#ifndef ZV_VDEC_CDC_PIC_H
#define ZV_VDEC_CDC_PIC_H

#include <string.h>

#include "vcdec.h"
#include "vdec_grp_obj.h"

/* A frame record's decode details hold the codec's picture after the sequence number and the
 * decode result (copied bytewise: the details are not aligned for it). */
#define ZV_VDEC_PIC_COPY_OFFSET 12u
ZV_STATIC_ASSERT(sizeof(DecPicture) <= sizeof(ZV_VDEC_DEC_DETAIL_T) - ZV_VDEC_PIC_COPY_OFFSET, "picture copy fits the details");
ZV_STATIC_ASSERT(offsetof(ZV_VDEC_DEC_DETAIL_T, au8Rest) == ZV_VDEC_PIC_COPY_OFFSET, "picture copy after the decode result");

static inline ZV_VOID ZV_VdecPicCopyStore(ZV_VDEC_DEC_DETAIL_T* d, const DecPicture* pic) {
    d->u64SeqNum = pic->head.zv_ep.u64SeqNum;
    d->s32DecFrmRet = pic->s32DecFrmRet;
    memcpy(d->au8Rest, pic, sizeof(*pic));
}
static inline DecPicture ZV_VdecPicCopyLoad(const ZV_VDEC_DEC_DETAIL_T* d) {
    DecPicture pic;
    memcpy(&pic, d->au8Rest, sizeof(pic));
    return pic;
}

/* Tells the codec a picture buffer's queue state; a codec that keeps no buffer states (an empty
 * slot, the JPEG core) has nothing to be told. */
static inline ZV_S32 ZV_VdecCdcTellBuffer(VCDecDecoderWrapper* w, ZV_U32 status, const DwlLinearBuf* buf, ZV_U32 chn) {
    VCDecBufferStatus st;
    if (w && !w->ops.SetBufferInfo) return 0;
    memset(&st, 0, sizeof(st));
    st.status = status;
    st.buf = *buf;
    return ZV_VCDecSetBufferInfo(w, &st, chn);
}

#ifdef __cplusplus
extern "C" {
#endif

ZV_S32 ZV_CdcDecGetOutputFrames(ZV_U32 VdGrp, ZV_VDEC_GRP_OBJ_T* pGrpObj, ZV_VDEC_DEC_FRAME_OBJ_T** ppstDecFrameObj);
ZV_S32 _zv_vdec_frameinfo_fill(ZV_U32 VdGrp, ZV_VDEC_GRP_OBJ_T* pGrpObj, ZV_VDEC_DEC_FRAME_OBJ_T** ppstDecFrameObj,
                               DecPictureSet* pstPics);
ZV_S32 _zv_vdec_chn_frameinfo_fill(ZV_U32 VdGrp, ZV_U32 VdChn, ZV_VDEC_GRP_OBJ_T* pGrpObj, ZV_VIDEO_FRAME_INFO_T* pstFrame,
                                   const DecPicture* pstPic, ZV_U32 bEndOfStream);
ZV_S32 ZV_CdcDecSetFrameRelease(ZV_U32 VdGrp, ZV_U32 VdChn, ZV_VDEC_DEC_FRAME_OBJ_T* pstDecFrameObj);
ZV_S32 ZV_CdcDecPushDummy(ZV_U32 VdGrp, ZV_VDEC_GRP_OBJ_T* pGrpObj, const DecFrameCtxHead* pstHead);

ZV_S32 ZV_CdcDecGetFrameRecord(ZV_U32 VdGrp, ZV_U32 VdChn, ZV_VDEC_GRP_OBJ_T* pGrpObj, const ZV_VOID* pstFrameObj);
ZV_S32 ZV_CdcDecConsumedMark(ZV_U32 VdGrp, ZV_U32 VdChn, ZV_VDEC_GRP_OBJ_T* pGrpObj, const ZV_VIDEO_FRAME_INFO_T* pstFrameInfo);
ZV_S32 ZV_CdcDecPpConsumed(ZV_U32 VdGrp, ZV_U32 VdChn, ZV_VDEC_GRP_OBJ_T* pGrpObj);
ZV_S32 ZV_CdcDecChkGrpConsumed(ZV_U32 VdGrp, ZV_VDEC_GRP_OBJ_T* pGrpObj);

ZV_S32 ZV_CdcDecEndOfStream(ZV_U32 VdGrp, ZV_VDEC_GRP_OBJ_T* pGrpObj);
ZV_S32 ZV_CdcDecAbort(ZV_U32 VdGrp, ZV_VDEC_GRP_OBJ_T* pGrpObj);
ZV_S32 ZV_CdcDecAbortAfter(ZV_U32 VdGrp, ZV_VDEC_GRP_OBJ_T* pGrpObj);
ZV_S32 ZV_CdcDecClearAbort(ZV_U32 VdGrp, ZV_VDEC_GRP_OBJ_T* pGrpObj);
ZV_S32 ZV_CdcVdChnOutputListReset(ZV_U32 VdGrp, ZV_U32 VdChn, ZV_VDEC_GRP_OBJ_T* pGrpObj);
ZV_S32 ZV_CdcDecPpReset(ZV_U32 VdGrp, ZV_U32 VdChn, ZV_VDEC_GRP_OBJ_T* pGrpObj);

#ifdef __cplusplus
}
#endif

#endif
