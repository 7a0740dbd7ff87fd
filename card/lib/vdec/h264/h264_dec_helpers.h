/* Small questions the H.264 instance asks of the active parameter sets: the sample aspect ratio
 * and whether the stream uses baseline tools only; the decoding state's name. */
#ifndef ZV_VDEC_H264_DEC_HELPERS_H
#define ZV_VDEC_H264_DEC_HELPERS_H

#include "h264_params.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The active sequence's aspect ratio (Table E-1, or the VUI's own for 255); 0:0 otherwise. */
ZV_VOID h264GetSar(const H264ParamStorage* storage, ZV_U32* sar_width, ZV_U32* sar_height);
/* 1 when the stream uses baseline tools only, else 0 (also for a missing set). */
ZV_U32 h264IsBaselineStream(const H264PicParamSet* pps, const H264SeqParamSet* sps);
/* The name of a decoding state (`dec_stat`), for the log. */
const ZV_CHAR* h264DecStatName(ZV_U32 dec_stat);

#ifdef __cplusplus
}
#endif

#endif
