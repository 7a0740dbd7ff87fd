/*
 * The host NPU proxy libquil_npu: the card's NPU engine API called from a host process. Each
 * call goes to the card of the calling thread's current runtime context (quilrtSetDevice or
 * quilrtSetCurrentContext first) and waits for the card's answer; it ends with an error when the
 * card's link goes down.
 *
 * Results: the card engine's status (0 on success), or a code of the proxy: 0x80300702 a null
 * pointer argument, 0x80300703 an argument the link cannot carry (a buffer with more than 8
 * strides), 0x80300708 the request could not be built, 0x80300709 the reply could not be read,
 * 0x81300508 / 0x81300509 the package could not be encoded / decoded, or a runtime code (no
 * current context, the link went down, ...).
 *
 * The records are the card engine API's own (ZV_ENGINE_*, header/external/zv_engine_type.h): a
 * program compiles with include/external and header/external on its include path.
 *
 * Model images and tensors live in card memory that the caller allocated (quilrtMalloc) and
 * filled (quilrtMemcpy); they are named by card physical address. IO information handed out
 * stays valid until QUIL_ENGINE_DestroyHandle of its handle; the text results stay valid until
 * the calling thread's next query of the same kind or its end.
 */
#ifndef QUIL_NPU_API_H
#define QUIL_NPU_API_H

#include "quil_npu_type.h"

#ifdef __cplusplus
extern "C" {
#endif

QUIL_API const char* QUIL_ENGINE_GetVersion(void);
/* 0, or the card's status of a failed reset */
QUIL_API s32 QUIL_ENGINE_NPUReset(void);
QUIL_API s32 QUIL_ENGINE_Init(const ZV_ENGINE_NPU_ATTR_T* pAttr);
QUIL_API s32 QUIL_ENGINE_GetVNPUAttr(ZV_ENGINE_NPU_ATTR_T* pAttr);
QUIL_API s32 QUIL_ENGINE_Deinit(void);
QUIL_API s32 QUIL_ENGINE_GetModelType(const void* pModel, u32 nModelSize, ZV_ENGINE_MODEL_TYPE_T* pModelType);
QUIL_API s32 QUIL_ENGINE_CreateHandle(ZV_ENGINE_HANDLE* pHandle, const void* pModel, u32 nModelSize);
QUIL_API s32 QUIL_ENGINE_CreateHandleV2(ZV_ENGINE_HANDLE* pHandle, const void* pModel, u32 nModelSize,
                                        ZV_ENGINE_HANDLE_EXTRA_T* pExtra);
QUIL_API s32 QUIL_ENGINE_DestroyHandle(ZV_ENGINE_HANDLE handle);
QUIL_API s32 QUIL_ENGINE_GetIOInfo(ZV_ENGINE_HANDLE handle, ZV_ENGINE_IO_INFO_T** ppIoInfo);
QUIL_API s32 QUIL_ENGINE_GetGroupIOInfoCount(ZV_ENGINE_HANDLE handle, u32* pCount);
QUIL_API s32 QUIL_ENGINE_GetGroupIOInfo(ZV_ENGINE_HANDLE handle, u32 nGroup, ZV_ENGINE_IO_INFO_T** ppIoInfo);
QUIL_API s32 QUIL_ENGINE_GetHandleModelType(ZV_ENGINE_HANDLE handle, ZV_ENGINE_MODEL_TYPE_T* pModelType);
QUIL_API s32 QUIL_ENGINE_CreateContext(ZV_ENGINE_HANDLE handle);
QUIL_API s32 QUIL_ENGINE_CreateContextV2(ZV_ENGINE_HANDLE handle, ZV_ENGINE_CONTEXT_T* pContext);
QUIL_API s32 QUIL_ENGINE_RunSync(ZV_ENGINE_HANDLE handle, ZV_ENGINE_IO_T* pIO);
QUIL_API s32 QUIL_ENGINE_RunSyncV2(ZV_ENGINE_HANDLE handle, ZV_ENGINE_CONTEXT_T context, ZV_ENGINE_IO_T* pIO);
QUIL_API s32 QUIL_ENGINE_RunGroupIOSync(ZV_ENGINE_HANDLE handle, ZV_ENGINE_CONTEXT_T context, u32 nGroup,
                                        ZV_ENGINE_IO_T* pIO);
QUIL_API s32 QUIL_ENGINE_SetAffinity(ZV_ENGINE_HANDLE handle, ZV_ENGINE_NPU_SET_T nNpuSet);
QUIL_API s32 QUIL_ENGINE_GetAffinity(ZV_ENGINE_HANDLE handle, ZV_ENGINE_NPU_SET_T* pNpuSet);
QUIL_API s32 QUIL_ENGINE_GetCMMUsage(ZV_ENGINE_HANDLE handle, ZV_ENGINE_CMM_INFO* pCmmInfo);
QUIL_API const char* QUIL_ENGINE_GetModelToolsVersion(ZV_ENGINE_HANDLE handle);

#ifdef __cplusplus
}
#endif

#endif /* QUIL_NPU_API_H */
