/*
 * Each module's functions are listed once in an X-macro, and the lists are then expanded into one
 * enum per module whose enumerators bear the names of the functions. The list macros stay defined
 * for includers, who can expand them with an X of their own, while the helper that makes the
 * enumerators is removed after use. An id is unique only within its list: 0 occurs in all eight,
 * so an id has to travel together with its module. The assertions at the end hold the ids to four
 * bytes.
 */
#pragma once

#include <cstdint>

// API ids of the native modules: one id per public function of a card module. The ids are wire
// values, equal to the `Api` enums of the schema; each list is X(name, id) in ascending id.
// Ids without an entry have no function.

#define QUIL_PKG_NATIVE_SYS_API_LIST(X) \
    X(ZV_SYS_Init, 0) \
    X(ZV_SYS_Deinit, 1) \
    X(ZV_SYS_MemAlloc, 2) \
    X(ZV_SYS_MemAllocCached, 3) \
    X(ZV_SYS_MemFree, 4) \
    X(ZV_SYS_Mmap, 5) \
    X(ZV_SYS_MmapCache, 6) \
    X(ZV_SYS_MmapFast, 7) \
    X(ZV_SYS_MmapCacheFast, 8) \
    X(ZV_SYS_Munmap, 9) \
    X(ZV_SYS_MflushCache, 10) \
    X(ZV_SYS_MinvalidateCache, 11) \
    X(ZV_SYS_MemGetBlockInfoByPhy, 12) \
    X(ZV_SYS_MemGetBlockInfoByVirt, 13) \
    X(ZV_SYS_MemGetPartitionInfo, 14) \
    X(ZV_SYS_MemSetConfig, 15) \
    X(ZV_SYS_MemGetConfig, 16) \
    X(ZV_SYS_MemQueryStatus, 17) \
    X(ZV_SYS_Link, 31) \
    X(ZV_SYS_UnLink, 32) \
    X(ZV_SYS_GetLinkByDest, 33) \
    X(ZV_SYS_GetLinkBySrc, 34) \
    X(ZV_POOL_SetConfig, 41) \
    X(ZV_POOL_GetConfig, 42) \
    X(ZV_POOL_Init, 43) \
    X(ZV_POOL_Exit, 44) \
    X(ZV_POOL_CreatePool, 45) \
    X(ZV_POOL_DestroyPool, 46) \
    X(ZV_POOL_GetBlock, 47) \
    X(ZV_POOL_ReleaseBlock, 48) \
    X(ZV_POOL_PhysAddr2Handle, 49) \
    X(ZV_POOL_Handle2PhysAddr, 50) \
    X(ZV_POOL_Handle2MetaPhysAddr, 51) \
    X(ZV_POOL_Handle2PoolId, 52) \
    X(ZV_POOL_Handle2BlkSize, 53) \
    X(ZV_POOL_MmapPool, 54) \
    X(ZV_POOL_MunmapPool, 55) \
    X(ZV_POOL_GetBlockVirAddr, 56) \
    X(ZV_POOL_GetMetaVirAddr, 57) \
    X(ZV_POOL_IncreaseRefCnt, 58) \
    X(ZV_POOL_DecreaseRefCnt, 59) \
    X(ZV_SYS_GetCurPTS, 71) \
    X(ZV_SYS_InitPTSBase, 72) \
    X(ZV_SYS_SyncPTS, 73) \
    X(ZV_SYS_GetChipType, 81) \
    X(ZV_SYS_SetLogLevel, 91) \
    X(ZV_SYS_SetLogTarget, 92) \
    X(ZV_SYS_EnableTimestamp, 93) \
    X(ZV_SYS_Sleep, 101) \
    X(ZV_SYS_WakeLock, 102) \
    X(ZV_SYS_WakeUnlock, 103) \
    X(ZV_SYS_RegisterEventCb, 104) \
    X(ZV_SYS_UnregisterEventCb, 105)

// The ids run from 0 to 35 without a gap. A new function belongs at the end with the next id,
// because renumbering would make a peer built with the old list call something else. The last
// entry has no backslash, so it needs one when another follows. A // comment inside a list would
// swallow the next entry, since lines are joined before comments are removed.
#define QUIL_PKG_NATIVE_VDEC_API_LIST(X) \
    X(ZV_VDEC_Init, 0) \
    X(ZV_VDEC_Deinit, 1) \
    X(ZV_VDEC_SetModParam, 2) \
    X(ZV_VDEC_GetModParam, 3) \
    X(ZV_VDEC_ExtractStreamHeaderInfo, 4) \
    X(ZV_VDEC_CreateGrp, 5) \
    X(ZV_VDEC_CreateGrpEx, 6) \
    X(ZV_VDEC_DestroyGrp, 7) \
    X(ZV_VDEC_GetGrpAttr, 8) \
    X(ZV_VDEC_SetGrpAttr, 9) \
    X(ZV_VDEC_StartRecvStream, 10) \
    X(ZV_VDEC_StopRecvStream, 11) \
    X(ZV_VDEC_QueryStatus, 12) \
    X(ZV_VDEC_ResetGrp, 13) \
    X(ZV_VDEC_SetGrpParam, 14) \
    X(ZV_VDEC_GetGrpParam, 15) \
    X(ZV_VDEC_SelectGrp, 16) \
    X(ZV_VDEC_SendStream, 17) \
    X(ZV_VDEC_GetChnFrame, 18) \
    X(ZV_VDEC_ReleaseChnFrame, 19) \
    X(ZV_VDEC_GetUserData, 20) \
    X(ZV_VDEC_ReleaseUserData, 21) \
    X(ZV_VDEC_SetUserPic, 22) \
    X(ZV_VDEC_EnableUserPic, 23) \
    X(ZV_VDEC_DisableUserPic, 24) \
    X(ZV_VDEC_SetDisplayMode, 25) \
    X(ZV_VDEC_GetDisplayMode, 26) \
    X(ZV_VDEC_AttachPool, 27) \
    X(ZV_VDEC_DetachPool, 28) \
    X(ZV_VDEC_EnableChn, 29) \
    X(ZV_VDEC_DisableChn, 30) \
    X(ZV_VDEC_SetChnAttr, 31) \
    X(ZV_VDEC_GetChnAttr, 32) \
    X(ZV_VDEC_JpegDecodeOneFrame, 33) \
    X(ZV_VDEC_GetStreamBufInfo, 34) \
    X(ZV_VDEC_GetVuiParam, 35)

// The ids run from 0 to 44 without a gap. They overlap with the other lists: 13 is
// ZV_VENC_GetStream here, ZV_VDEC_ResetGrp for VDEC and ZV_SYS_MemGetBlockInfoByVirt for SYS.
#define QUIL_PKG_NATIVE_VENC_API_LIST(X) \
    X(ZV_VENC_Init, 0) \
    X(ZV_VENC_Deinit, 1) \
    X(ZV_VENC_CreateChn, 2) \
    X(ZV_VENC_CreateChnEx, 3) \
    X(ZV_VENC_DestroyChn, 4) \
    X(ZV_VENC_SendFrame, 5) \
    X(ZV_VENC_SendFrameEx, 6) \
    X(ZV_VENC_SelectGrp, 7) \
    X(ZV_VENC_SelectClearGrp, 8) \
    X(ZV_VENC_SelectGrpAddChn, 9) \
    X(ZV_VENC_SelectGrpDeleteChn, 10) \
    X(ZV_VENC_SelectGrpQuery, 11) \
    X(ZV_VENC_GetFd, 12) \
    X(ZV_VENC_GetStream, 13) \
    X(ZV_VENC_ReleaseStream, 14) \
    X(ZV_VENC_GetStreamBufInfo, 15) \
    X(ZV_VENC_StartRecvFrame, 16) \
    X(ZV_VENC_StopRecvFrame, 17) \
    X(ZV_VENC_ResetChn, 18) \
    X(ZV_VENC_SetRoiAttr, 19) \
    X(ZV_VENC_GetRoiAttr, 20) \
    X(ZV_VENC_SetRcParam, 21) \
    X(ZV_VENC_GetRcParam, 22) \
    X(ZV_VENC_SetModParam, 23) \
    X(ZV_VENC_GetModParam, 24) \
    X(ZV_VENC_SetVuiParam, 25) \
    X(ZV_VENC_GetVuiParam, 26) \
    X(ZV_VENC_SetChnAttr, 27) \
    X(ZV_VENC_GetChnAttr, 28) \
    X(ZV_VENC_SetRateJamStrategy, 29) \
    X(ZV_VENC_GetRateJamStrategy, 30) \
    X(ZV_VENC_SetSuperFrameStrategy, 31) \
    X(ZV_VENC_GetSuperFrameStrategy, 32) \
    X(ZV_VENC_SetIntraRefresh, 33) \
    X(ZV_VENC_GetIntraRefresh, 34) \
    X(ZV_VENC_SetUsrData, 35) \
    X(ZV_VENC_GetUsrData, 36) \
    X(ZV_VENC_SetSliceSplit, 37) \
    X(ZV_VENC_GetSliceSplit, 38) \
    X(ZV_VENC_RequestIDR, 39) \
    X(ZV_VENC_QueryStatus, 40) \
    X(ZV_VENC_SetJpegParam, 41) \
    X(ZV_VENC_GetJpegParam, 42) \
    X(ZV_VENC_JpegEncodeOneFrame, 43) \
    X(ZV_VENC_JpegGetThumbnail, 44)

// This list has holes: 82 functions are spread over the ids 0 to 119, with nothing at 35 to 39, 46
// to 50, 60 to 64, 73 to 80, 93 to 100 and 104 to 110. A test against the highest id therefore
// does not prove that an id is known, and a table indexed by id needs 120 slots with empty ones
// handled. Two entries start with ZV_PyraLite_, so the module cannot be told from the name's
// prefix.
#define QUIL_PKG_NATIVE_IVPS_API_LIST(X) \
    X(ZV_IVPS_Init, 0) \
    X(ZV_IVPS_Deinit, 1) \
    X(ZV_IVPS_CreateGrp, 2) \
    X(ZV_IVPS_CreateGrpEx, 3) \
    X(ZV_IVPS_DestoryGrp, 4) \
    X(ZV_IVPS_SetPipelineAttr, 5) \
    X(ZV_IVPS_GetPipelineAttr, 6) \
    X(ZV_IVPS_StartGrp, 7) \
    X(ZV_IVPS_StopGrp, 8) \
    X(ZV_IVPS_EnableChn, 9) \
    X(ZV_IVPS_DisableChn, 10) \
    X(ZV_IVPS_SendFrame, 11) \
    X(ZV_IVPS_GetChnFrame, 12) \
    X(ZV_IVPS_ReleaseChnFrame, 13) \
    X(ZV_IVPS_GetGrpFrame, 14) \
    X(ZV_IVPS_ReleaseGrpFrame, 15) \
    X(ZV_IVPS_GetChnFd, 16) \
    X(ZV_IVPS_GetDebugFifoFrame, 17) \
    X(ZV_IVPS_ReleaseDebugFifoFrame, 18) \
    X(ZV_IVPS_CloseAllFd, 19) \
    X(ZV_IVPS_SetGrpLDCAttr, 20) \
    X(ZV_IVPS_GetGrpLDCAttr, 21) \
    X(ZV_IVPS_SetChnLDCAttr, 22) \
    X(ZV_IVPS_GetChnLDCAttr, 23) \
    X(ZV_IVPS_SetGrpPoolAttr, 24) \
    X(ZV_IVPS_SetChnPoolAttr, 25) \
    X(ZV_IVPS_SetGrpUserFRC, 26) \
    X(ZV_IVPS_SetChnUserFRC, 27) \
    X(ZV_IVPS_SetGrpCrop, 28) \
    X(ZV_IVPS_GetGrpCrop, 29) \
    X(ZV_IVPS_SetChnAttr, 30) \
    X(ZV_IVPS_GetChnAttr, 31) \
    X(ZV_IVPS_EnableBackupFrame, 32) \
    X(ZV_IVPS_DisableBackupFrame, 33) \
    X(ZV_IVPS_ResetGrp, 34) \
    X(ZV_IVPS_GetEngineDutyCycle, 40) \
    X(ZV_IVPS_RGN_Create, 41) \
    X(ZV_IVPS_RGN_Destroy, 42) \
    X(ZV_IVPS_RGN_AttachToFilter, 43) \
    X(ZV_IVPS_RGN_DetachFromFilter, 44) \
    X(ZV_IVPS_RGN_Update, 45) \
    X(ZV_IVPS_CmmCopyTdp, 51) \
    X(ZV_IVPS_FlipAndRotationTdp, 52) \
    X(ZV_IVPS_CscTdp, 53) \
    X(ZV_IVPS_CropResizeTdp, 54) \
    X(ZV_IVPS_CropResizeV2Tdp, 55) \
    X(ZV_IVPS_AlphaBlendingTdp, 56) \
    X(ZV_IVPS_AlphaBlendingV3Tdp, 57) \
    X(ZV_IVPS_DrawOsdTdp, 58) \
    X(ZV_IVPS_DrawMosaicTdp, 59) \
    X(ZV_IVPS_CmmCopyVpp, 65) \
    X(ZV_IVPS_CropResizeVpp, 66) \
    X(ZV_IVPS_CropResizeV2Vpp, 67) \
    X(ZV_IVPS_CropResizeV3Vpp, 68) \
    X(ZV_IVPS_CscVpp, 69) \
    X(ZV_IVPS_DrawMosaicVpp, 70) \
    X(ZV_IVPS_SetScaleCoefLevelVpp, 71) \
    X(ZV_IVPS_GetScaleCoefLevelVpp, 72) \
    X(ZV_IVPS_CmmCopyVgp, 81) \
    X(ZV_IVPS_CscVgp, 82) \
    X(ZV_IVPS_CropResizeVgp, 83) \
    X(ZV_IVPS_CropResizeV2Vgp, 84) \
    X(ZV_IVPS_CropResizeV4Vgp, 85) \
    X(ZV_IVPS_AlphaBlendingVgp, 86) \
    X(ZV_IVPS_AlphaBlendingV2Vgp, 87) \
    X(ZV_IVPS_AlphaBlendingV3Vgp, 88) \
    X(ZV_IVPS_DrawOsdVgp, 89) \
    X(ZV_IVPS_DrawMosaicVgp, 90) \
    X(ZV_IVPS_SetScaleCoefLevelVgp, 91) \
    X(ZV_IVPS_GetScaleCoefLevelVgp, 92) \
    X(ZV_IVPS_DrawLine, 101) \
    X(ZV_IVPS_DrawPolygon, 102) \
    X(ZV_IVPS_DrawRect, 103) \
    X(ZV_IVPS_Dewarp, 111) \
    X(ZV_PyraLite_Gen, 112) \
    X(ZV_PyraLite_Rcn, 113) \
    X(ZV_IVPS_GdcWorkCreate, 114) \
    X(ZV_IVPS_GdcWorkAttrSet, 115) \
    X(ZV_IVPS_GdcWorkRun, 116) \
    X(ZV_IVPS_GdcWorkDestroy, 117) \
    X(ZV_IVPS_FisheyePointQueryDst2Src, 118) \
    X(ZV_IVPS_FisheyePointQuerySrc2Dst, 119)

// The ids run from 0 to 34 without a gap. Related functions are not always neighbours: ZV_IVE_CSC
// at 28 lies between the CropResize pair at 26 and 27 and the CropResize2 pair at 29 and 30, so a
// range of ids should not be taken for a family.
#define QUIL_PKG_NATIVE_IVE_API_LIST(X) \
    X(ZV_IVE_Init, 0) \
    X(ZV_IVE_Exit, 1) \
    X(ZV_IVE_Query, 2) \
    X(ZV_IVE_DMA, 3) \
    X(ZV_IVE_Add, 4) \
    X(ZV_IVE_Sub, 5) \
    X(ZV_IVE_And, 6) \
    X(ZV_IVE_Or, 7) \
    X(ZV_IVE_Xor, 8) \
    X(ZV_IVE_Mse, 9) \
    X(ZV_IVE_CannyHysEdge, 10) \
    X(ZV_IVE_CannyEdge, 11) \
    X(ZV_IVE_CCL, 12) \
    X(ZV_IVE_Erode, 13) \
    X(ZV_IVE_Dilate, 14) \
    X(ZV_IVE_Filter, 15) \
    X(ZV_IVE_Hist, 16) \
    X(ZV_IVE_EqualizeHist, 17) \
    X(ZV_IVE_Integ, 18) \
    X(ZV_IVE_MagAndAng, 19) \
    X(ZV_IVE_Sobel, 20) \
    X(ZV_IVE_GMM, 21) \
    X(ZV_IVE_GMM2, 22) \
    X(ZV_IVE_Thresh, 23) \
    X(ZV_IVE_16BitTo8Bit, 24) \
    X(ZV_IVE_CropImage, 25) \
    X(ZV_IVE_CropResize, 26) \
    X(ZV_IVE_CropResizeForSplitYUV, 27) \
    X(ZV_IVE_CSC, 28) \
    X(ZV_IVE_CropResize2, 29) \
    X(ZV_IVE_CropResize2ForSplitYUV, 30) \
    X(ZV_IVE_MAU_MatMul, 31) \
    X(ZV_IVE_NPU_CreateMatMulHandle, 32) \
    X(ZV_IVE_NPU_DestroyMatMulHandle, 33) \
    X(ZV_IVE_NPU_MatMul, 34)

// Id 0 is a version query here and ZV_ENGINE_Init is 2, unlike the lists that begin with their
// Init. Code that treats id 0 as the set-up call of any module would go wrong on this one.
#define QUIL_PKG_NATIVE_ENGINE_API_LIST(X) \
    X(ZV_ENGINE_GetVersion, 0) \
    X(ZV_ENGINE_NPUReset, 1) \
    X(ZV_ENGINE_Init, 2) \
    X(ZV_ENGINE_GetVNPUAttr, 3) \
    X(ZV_ENGINE_Deinit, 4) \
    X(ZV_ENGINE_GetModelType, 5) \
    X(ZV_ENGINE_CreateHandle, 6) \
    X(ZV_ENGINE_CreateHandleV2, 7) \
    X(ZV_ENGINE_DestroyHandle, 8) \
    X(ZV_ENGINE_GetIOInfo, 9) \
    X(ZV_ENGINE_GetGroupIOInfoCount, 10) \
    X(ZV_ENGINE_GetGroupIOInfo, 11) \
    X(ZV_ENGINE_GetHandleModelType, 12) \
    X(ZV_ENGINE_CreateContext, 13) \
    X(ZV_ENGINE_CreateContextV2, 14) \
    X(ZV_ENGINE_RunSync, 15) \
    X(ZV_ENGINE_RunSyncV2, 16) \
    X(ZV_ENGINE_RunGroupIOSync, 17) \
    X(ZV_ENGINE_SetAffinity, 18) \
    X(ZV_ENGINE_GetAffinity, 19) \
    X(ZV_ENGINE_GetCMMUsage, 20) \
    X(ZV_ENGINE_GetModelToolsVersion, 21)

// Two name prefixes share one id space: 0 to 4 are ZV_DMADIM_ functions and 5 to 8 are ZV_DMA_
// functions, so the second group does not start again at 0.
#define QUIL_PKG_NATIVE_DMADIM_API_LIST(X) \
    X(ZV_DMADIM_Open, 0) \
    X(ZV_DMADIM_Cfg, 1) \
    X(ZV_DMADIM_Start, 2) \
    X(ZV_DMADIM_Waitdone, 3) \
    X(ZV_DMADIM_Close, 4) \
    X(ZV_DMA_MemCopy, 5) \
    X(ZV_DMA_MemSet, 6) \
    X(ZV_DMA_MemCopyXD, 7) \
    X(ZV_DMA_CheckSum, 8)

// Zero is a real call here as well, ZV_DSP_PowerOn, so a zeroed id field cannot stand for "no
// call".
#define QUIL_PKG_NATIVE_DSP_API_LIST(X) \
    X(ZV_DSP_PowerOn, 0) \
    X(ZV_DSP_PowerOff, 1) \
    X(ZV_DSP_LoadBin, 2) \
    X(ZV_DSP_EnableCore, 3) \
    X(ZV_DSP_DisableCore, 4) \
    X(ZV_DSP_PRC, 5) \
    X(ZV_DSP_Query, 6)

namespace quil {
namespace pkg {
namespace native {

// Turns one list entry into one enumerator: X(ZV_VENC_GetStream, 13) becomes ZV_VENC_GetStream =
// 13, with its comma. The comma left after the last entry is legal in an enum. The macro must stay
// defined until the last enum below, because a list is expanded where it is used.
#define QUIL_PKG_NATIVE_API_ENUMERATOR(name, id) name = id,

// The enums are unscoped, so the enumerators land directly in quil::pkg::native and must differ
// across all the lists. Inside that namespace ZV_SYS_Init means the id and hides a global function
// of that name, which then has to be called as ::ZV_SYS_Init. With a fixed underlying type, a cast
// from any int32_t is well defined even where no entry exists, for example 20, so the cast checks
// nothing.
enum SYS_API : int32_t { QUIL_PKG_NATIVE_SYS_API_LIST(QUIL_PKG_NATIVE_API_ENUMERATOR) };
// Each module has a type of its own, so templates and overloads can tell the modules apart even
// though the numbers overlap.
enum VDEC_API : int32_t { QUIL_PKG_NATIVE_VDEC_API_LIST(QUIL_PKG_NATIVE_API_ENUMERATOR) };
enum VENC_API : int32_t { QUIL_PKG_NATIVE_VENC_API_LIST(QUIL_PKG_NATIVE_API_ENUMERATOR) };
// A switch over this type still needs a default, as a received value may fall into one of the
// holes.
enum IVPS_API : int32_t { QUIL_PKG_NATIVE_IVPS_API_LIST(QUIL_PKG_NATIVE_API_ENUMERATOR) };
enum IVE_API : int32_t { QUIL_PKG_NATIVE_IVE_API_LIST(QUIL_PKG_NATIVE_API_ENUMERATOR) };
// The enumerators convert to integers without a cast, so the type of the module is lost as soon as
// an id is stored as a plain int32_t.
enum ENGINE_API : int32_t { QUIL_PKG_NATIVE_ENGINE_API_LIST(QUIL_PKG_NATIVE_API_ENUMERATOR) };
enum DMADIM_API : int32_t { QUIL_PKG_NATIVE_DMADIM_API_LIST(QUIL_PKG_NATIVE_API_ENUMERATOR) };
enum DSP_API : int32_t { QUIL_PKG_NATIVE_DSP_API_LIST(QUIL_PKG_NATIVE_API_ENUMERATOR) };

#undef QUIL_PKG_NATIVE_API_ENUMERATOR

// The assertions stop the build if an underlying type is changed to another width, which would
// shift whatever follows an id in a package. They do not look at the sign: uint32_t would pass
// too.
static_assert(sizeof(SYS_API) == 4, "API ids are 4 bytes");
static_assert(sizeof(VDEC_API) == 4, "API ids are 4 bytes");
static_assert(sizeof(VENC_API) == 4, "API ids are 4 bytes");
static_assert(sizeof(IVPS_API) == 4, "API ids are 4 bytes");
static_assert(sizeof(IVE_API) == 4, "API ids are 4 bytes");
static_assert(sizeof(ENGINE_API) == 4, "API ids are 4 bytes");
static_assert(sizeof(DMADIM_API) == 4, "API ids are 4 bytes");
// Nothing ties a list to its enum and assertion, so a new module needs all three added by hand.
static_assert(sizeof(DSP_API) == 4, "API ids are 4 bytes");

}  // namespace native
}  // namespace pkg
}  // namespace quil
