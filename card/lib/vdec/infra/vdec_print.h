/* Diagnostic printers (one log line per field) and the empty trace hooks the codec cores call. */
#ifndef ZV_VDEC_PRINT_H
#define ZV_VDEC_PRINT_H

#include "ppu_cfg.h"
#include "vcdec.h"
#include "zv_base_type.h"

#ifdef __cplusplus
extern "C" {
#endif

ZV_S32 ZV_CropParams_Print(const DecCropParams* pstCropParams);
ZV_S32 ZV_DecSequenceInfo_Print(const DecSequenceInfo* pstDecSequenceInfo);
ZV_S32 ZV_PpUnitConfig_Print(const PpUnitConfig* p_ppu_cfg);
/* One line per bit of the hardware status word that the table names. */
ZV_S32 ZV_H264_CdcAsicStatus_Print(ZV_U32 asic_status, const ZV_CHAR* text, ZV_S32 number);
/* -1 (logged) when none of the three units is enabled, else 0; codec 264 or 265. */
ZV_S32 ZV_DecPicInfo_Print(const PpUnitConfig* ppu_cfg, ZV_S32 codec);
/* The H.264 core's DPB (at DBG) and its initialisation parameters (at INFO). */
struct H264Dpb;
ZV_S32 ZV_DpbStorage_Print(const struct H264Dpb* pstDpb);
ZV_S32 ZV_DpbInitParams_Print(const ZV_VOID* p_dpb_params);

ZV_S32 ZV_H264GetInfoHook(ZV_VOID* info, ZV_U32 flag);
ZV_S32 ZV_H264TraceHook(ZV_VOID);
ZV_S32 ZV_H264OutPicHook(ZV_VOID* pic, ZV_U32 value);
ZV_S32 ZV_H264FbListHook(ZV_VOID);
ZV_S32 ZV_H264SpsHook(ZV_VOID* sps);
ZV_S64 ZV_VdecLineTraceHook(ZV_S64 value, const ZV_CHAR* func, ZV_S32 line);
ZV_S32 ZV_HevcInitCfgHook(ZV_VOID* cfg);
ZV_S32 ZV_HevcFbListHook(ZV_VOID);

#ifdef __cplusplus
}
#endif

#endif
