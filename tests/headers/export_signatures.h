/*
 * The NPU proxy's 22 exports with the types a program written against the card engine API
 * expects, and the proxy's and the runtime engine's enumerations side by side. Included by a C
 * and a C++ file: a declaration that drifts fails both.
 */
#ifndef QUIL_EXPORT_SIGNATURES_H
#define QUIL_EXPORT_SIGNATURES_H

#include "all_host_headers.h"

#ifdef __cplusplus
#include <type_traits>
#define QUIL_EXPECT_TYPE(fn, type) static_assert(std::is_same<decltype(&fn), type>::value, #fn " has type " #type)
#define QUIL_EXPECT_VALUE(cond) static_assert(cond, #cond)
#else
#define QUIL_EXPECT_TYPE(fn, type) _Static_assert(_Generic(&fn, type: 1, default: 0), #fn " has type " #type)
#define QUIL_EXPECT_VALUE(cond) _Static_assert(cond, #cond)
#endif

QUIL_EXPECT_TYPE(QUIL_ENGINE_GetVersion, const char* (*)(void));
QUIL_EXPECT_TYPE(QUIL_ENGINE_NPUReset, ZV_S32 (*)(void));
QUIL_EXPECT_TYPE(QUIL_ENGINE_Init, ZV_S32 (*)(const ZV_ENGINE_NPU_ATTR_T*));
QUIL_EXPECT_TYPE(QUIL_ENGINE_GetVNPUAttr, ZV_S32 (*)(ZV_ENGINE_NPU_ATTR_T*));
QUIL_EXPECT_TYPE(QUIL_ENGINE_Deinit, ZV_S32 (*)(void));
QUIL_EXPECT_TYPE(QUIL_ENGINE_GetModelType, ZV_S32 (*)(const void*, ZV_U32, ZV_ENGINE_MODEL_TYPE_T*));
QUIL_EXPECT_TYPE(QUIL_ENGINE_CreateHandle, ZV_S32 (*)(ZV_ENGINE_HANDLE*, const void*, ZV_U32));
QUIL_EXPECT_TYPE(QUIL_ENGINE_CreateHandleV2,
                 ZV_S32 (*)(ZV_ENGINE_HANDLE*, const void*, ZV_U32, ZV_ENGINE_HANDLE_EXTRA_T*));
QUIL_EXPECT_TYPE(QUIL_ENGINE_DestroyHandle, ZV_S32 (*)(ZV_ENGINE_HANDLE));
QUIL_EXPECT_TYPE(QUIL_ENGINE_GetIOInfo, ZV_S32 (*)(ZV_ENGINE_HANDLE, ZV_ENGINE_IO_INFO_T**));
QUIL_EXPECT_TYPE(QUIL_ENGINE_GetGroupIOInfoCount, ZV_S32 (*)(ZV_ENGINE_HANDLE, ZV_U32*));
QUIL_EXPECT_TYPE(QUIL_ENGINE_GetGroupIOInfo, ZV_S32 (*)(ZV_ENGINE_HANDLE, ZV_U32, ZV_ENGINE_IO_INFO_T**));
QUIL_EXPECT_TYPE(QUIL_ENGINE_GetHandleModelType, ZV_S32 (*)(ZV_ENGINE_HANDLE, ZV_ENGINE_MODEL_TYPE_T*));
QUIL_EXPECT_TYPE(QUIL_ENGINE_CreateContext, ZV_S32 (*)(ZV_ENGINE_HANDLE));
QUIL_EXPECT_TYPE(QUIL_ENGINE_CreateContextV2, ZV_S32 (*)(ZV_ENGINE_HANDLE, ZV_ENGINE_CONTEXT_T*));
QUIL_EXPECT_TYPE(QUIL_ENGINE_RunSync, ZV_S32 (*)(ZV_ENGINE_HANDLE, ZV_ENGINE_IO_T*));
QUIL_EXPECT_TYPE(QUIL_ENGINE_RunSyncV2, ZV_S32 (*)(ZV_ENGINE_HANDLE, ZV_ENGINE_CONTEXT_T, ZV_ENGINE_IO_T*));
QUIL_EXPECT_TYPE(QUIL_ENGINE_RunGroupIOSync,
                 ZV_S32 (*)(ZV_ENGINE_HANDLE, ZV_ENGINE_CONTEXT_T, ZV_U32, ZV_ENGINE_IO_T*));
QUIL_EXPECT_TYPE(QUIL_ENGINE_SetAffinity, ZV_S32 (*)(ZV_ENGINE_HANDLE, ZV_ENGINE_NPU_SET_T));
QUIL_EXPECT_TYPE(QUIL_ENGINE_GetAffinity, ZV_S32 (*)(ZV_ENGINE_HANDLE, ZV_ENGINE_NPU_SET_T*));
QUIL_EXPECT_TYPE(QUIL_ENGINE_GetCMMUsage, ZV_S32 (*)(ZV_ENGINE_HANDLE, ZV_ENGINE_CMM_INFO*));
QUIL_EXPECT_TYPE(QUIL_ENGINE_GetModelToolsVersion, const char* (*)(ZV_ENGINE_HANDLE));

/* The card engine's data types and the runtime engine's are separate enumerations. */
QUIL_EXPECT_VALUE(ZV_ENGINE_DT_UINT8 == 1 && QUIL_ENGINE_DT_UINT8 == 4);
QUIL_EXPECT_VALUE(ZV_ENGINE_TENSOR_LAYOUT_NCHW == 2 && QUIL_ENGINE_LAYOUT_NCHW == 2);
QUIL_EXPECT_VALUE(ZV_ENGINE_VIRTUAL_NPU_STD == 1 && QUIL_VNPU_ENABLE == 1);
QUIL_EXPECT_VALUE(sizeof(ZV_ENGINE_NPU_ATTR_T) == 36 && sizeof(ZV_ENGINE_HANDLE) == 8);

#endif /* QUIL_EXPORT_SIGNATURES_H */
