/* The codec adapter's one-frame JPEG decode: one JPEG picture straight into the caller's
 * output buffer, on a JPEG decoder instance kept for the module. */
#ifndef ZV_VDEC_ONEFRM_H
#define ZV_VDEC_ONEFRM_H

#include "dwl.h"

/* The library's vdec_log.h has a smaller record under the API's stream-record name and its own
 * group count: the API header is taken with its stream record renamed and its count dropped. */
#pragma push_macro("ZV_VDEC_MAX_GRP_NUM")
#undef ZV_VDEC_MAX_GRP_NUM
#define ZV_VDEC_STREAM_T ZV_VDEC_API_STREAM_T
#include "zv_vdec_type.h"
#undef ZV_VDEC_STREAM_T
#undef ZV_VDEC_MAX_GRP_NUM
#pragma pop_macro("ZV_VDEC_MAX_GRP_NUM")

#ifdef __cplusplus
extern "C" {
#endif

ZV_S32 ZV_Vdec_DecOneFrm(ZV_S32 VdGrp, ZV_VDEC_DEC_ONE_FRM_T* pstParam, DARUDEDWL* dwl);
ZV_VOID ZV_Vdec_DecOneFrm_Deinit(ZV_VOID);
/* The sequence headers of an H.264 (96) or H.265 (265) stream buffer, read by a codec instance
 * made for the call: 0, 0x80080114 for another type or a codec without a core, 0x80080181 when
 * the buffer holds no headers. */
ZV_S32 ZV_CdcDecExtractStreamHeaderInfo(ZV_S32 VdGrp, DARUDEDWL* dwl, const ZV_VDEC_API_STREAM_T* pstStream,
                                        ZV_PAYLOAD_TYPE_E enCodecType, ZV_VDEC_BITSTREAM_INFO_T* pstBitStreamInfo);

/* What the status report reads: calls, pictures decoded, stream errors, the last request. */
typedef struct {
    ZV_U64 u64Calls, u64Decoded, u64StrmErrors;
    ZV_VDEC_DEC_ONE_FRM_T stLast;
} ZV_VDEC_ONEFRM_STAT_T;
ZV_VOID ZV_Vdec_DecOneFrmStat(ZV_VDEC_ONEFRM_STAT_T* out);

#ifdef __cplusplus
}
#endif

#endif
