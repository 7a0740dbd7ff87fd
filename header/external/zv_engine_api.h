/*
 * The card NPU engine API of libzv_engine: initialisation in an NPU mode, handles created from a
 * compiled model in memory, IO information, contexts, synchronous runs and handle queries.
 *
 * Every call returns a 32-bit status (0 on success, ZV_ERR_ENGINE_* or a status of the NPU
 * library), except ZV_ENGINE_GetVersion and ZV_ENGINE_GetModelToolsVersion, which return text.
 * Calling order: ZV_ENGINE_Init, then handles, contexts and runs, ZV_ENGINE_DestroyHandle for each
 * handle, then ZV_ENGINE_Deinit. IO information pointers stay valid until ZV_ENGINE_DestroyHandle.
 */
#ifndef ZV_ENGINE_API_H
#define ZV_ENGINE_API_H

#include "zv_engine_type.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- process-wide ---- */
ZV_S32 ZV_ENGINE_Init(ZV_ENGINE_NPU_ATTR_T* pAttr);
ZV_S32 ZV_ENGINE_Deinit(ZV_VOID);
const ZV_CHAR* ZV_ENGINE_GetVersion(ZV_VOID);
ZV_S32 ZV_ENGINE_NPUReset(ZV_VOID);
ZV_S32 ZV_ENGINE_GetVNPUAttr(ZV_ENGINE_NPU_ATTR_T* pAttr);

/* ---- handles ---- */
ZV_S32 ZV_ENGINE_CreateHandle(ZV_ENGINE_HANDLE* pHandle, const ZV_VOID* pModel, ZV_U32 nModelSize);
ZV_S32 ZV_ENGINE_CreateHandleV2(ZV_ENGINE_HANDLE* pHandle, const ZV_VOID* pModel, ZV_U32 nModelSize,
                                ZV_ENGINE_HANDLE_EXTRA_T* pExtra);
ZV_S32 ZV_ENGINE_DestroyHandle(ZV_ENGINE_HANDLE handle);
ZV_S32 ZV_ENGINE_CloneHandle(ZV_ENGINE_HANDLE handle, ZV_U32* pKernelHandle);
ZV_S32 ZV_ENGINE_DestroyKernelHandle(ZV_U32 nKernelHandle);

/* ---- IO information ---- */
ZV_S32 ZV_ENGINE_GetIOInfo(ZV_ENGINE_HANDLE handle, ZV_ENGINE_IO_INFO_T** ppIoInfo);
ZV_S32 ZV_ENGINE_GetGroupIOInfoCount(ZV_ENGINE_HANDLE handle, ZV_U32* pCount);
ZV_S32 ZV_ENGINE_GetGroupIOInfo(ZV_ENGINE_HANDLE handle, ZV_U32 nGroup, ZV_ENGINE_IO_INFO_T** ppIoInfo);

/* ---- contexts and synchronous runs ---- */
ZV_S32 ZV_ENGINE_CreateContext(ZV_ENGINE_HANDLE handle);
ZV_S32 ZV_ENGINE_CreateContextV2(ZV_ENGINE_HANDLE handle, ZV_ENGINE_CONTEXT_T* pContext);
ZV_S32 ZV_ENGINE_RunSync(ZV_ENGINE_HANDLE handle, ZV_ENGINE_IO_T* pIO);
ZV_S32 ZV_ENGINE_RunSyncV2(ZV_ENGINE_HANDLE handle, ZV_ENGINE_CONTEXT_T context, ZV_ENGINE_IO_T* pIO);
ZV_S32 ZV_ENGINE_RunGroupIOSync(ZV_ENGINE_HANDLE handle, ZV_ENGINE_CONTEXT_T context, ZV_U32 nGroup,
                                ZV_ENGINE_IO_T* pIO);

/* ---- queries and affinity ---- */
ZV_S32 ZV_ENGINE_GetModelType(const ZV_VOID* pModel, ZV_U32 nModelSize, ZV_ENGINE_MODEL_TYPE_T* pModelType);
ZV_S32 ZV_ENGINE_GetHandleModelType(ZV_ENGINE_HANDLE handle, ZV_ENGINE_MODEL_TYPE_T* pModelType);
ZV_S32 ZV_ENGINE_SetAffinity(ZV_ENGINE_HANDLE handle, ZV_ENGINE_NPU_SET_T nNpuSet);
ZV_S32 ZV_ENGINE_GetAffinity(ZV_ENGINE_HANDLE handle, ZV_ENGINE_NPU_SET_T* pNpuSet);
ZV_S32 ZV_ENGINE_GetVNPUInfo(ZV_ENGINE_HANDLE handle, ZV_ENGINE_VNPU_INFO_T* pInfo);
ZV_S32 ZV_ENGINE_GetCMMUsage(ZV_ENGINE_HANDLE handle, ZV_ENGINE_CMM_INFO* pCmmInfo);
/* The compiler version stored in the model; "" when the model carries none, null for a bad handle. */
const ZV_CHAR* ZV_ENGINE_GetModelToolsVersion(ZV_ENGINE_HANDLE handle);
ZV_S32 ZV_ENGINE_GetExtraData(ZV_ENGINE_HANDLE handle, const ZV_CHAR* pName, ZV_VOID** ppData,
                              ZV_S32* pSize);

#ifdef __cplusplus
}
#endif

#endif /* ZV_ENGINE_API_H */
