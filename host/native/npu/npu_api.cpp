// The exports of libquil_npu: one call object on the caller's stack per call, one method, and no
// exception across the C boundary. Pointers the method writes through or reads a record from are
// checked first.
#include <exception>
#include <new>

#include "npu.hpp"
#include "quil_npu_api.h"
#include "zv_engine_type.h"

namespace {

using quil::npu::npu;

#define QUIL_NPU_SAME_LAYOUT(Q, Z) static_assert(sizeof(Q) == sizeof(Z), #Q " has the layout of " #Z)
QUIL_NPU_SAME_LAYOUT(QUIL_ENGINE_NPU_ATTR_T, ZV_ENGINE_NPU_ATTR_T);
QUIL_NPU_SAME_LAYOUT(QUIL_ENGINE_IOMETA_EX_T, ZV_ENGINE_IOMETA_EX_T);
QUIL_NPU_SAME_LAYOUT(QUIL_ENGINE_IOMETA_T, ZV_ENGINE_IOMETA_T);
QUIL_NPU_SAME_LAYOUT(QUIL_ENGINE_IO_INFO_T, ZV_ENGINE_IO_INFO_T);
QUIL_NPU_SAME_LAYOUT(QUIL_ENGINE_IO_BUFFER_T, ZV_ENGINE_IO_BUFFER_T);
QUIL_NPU_SAME_LAYOUT(QUIL_ENGINE_IO_SETTING_T, ZV_ENGINE_IO_SETTING_T);
QUIL_NPU_SAME_LAYOUT(QUIL_ENGINE_IO_T, ZV_ENGINE_IO_T);
QUIL_NPU_SAME_LAYOUT(QUIL_ENGINE_HANDLE_EXTRA_T, ZV_ENGINE_HANDLE_EXTRA_T);
QUIL_NPU_SAME_LAYOUT(QUIL_ENGINE_CMM_INFO, ZV_ENGINE_CMM_INFO);
QUIL_NPU_SAME_LAYOUT(QUIL_ENGINE_HANDLE, ZV_ENGINE_HANDLE);
QUIL_NPU_SAME_LAYOUT(QUIL_ENGINE_CONTEXT_T, ZV_ENGINE_CONTEXT_T);
#undef QUIL_NPU_SAME_LAYOUT
#define QUIL_NPU_SAME_OFFSET(Q, Z, F) static_assert(offsetof(Q, F) == offsetof(Z, F), #Q "." #F)
QUIL_NPU_SAME_OFFSET(QUIL_ENGINE_IOMETA_T, ZV_ENGINE_IOMETA_T, nShapeSize);
QUIL_NPU_SAME_OFFSET(QUIL_ENGINE_IOMETA_T, ZV_ENGINE_IOMETA_T, eLayout);
QUIL_NPU_SAME_OFFSET(QUIL_ENGINE_IOMETA_T, ZV_ENGINE_IOMETA_T, pExtraMeta);
QUIL_NPU_SAME_OFFSET(QUIL_ENGINE_IOMETA_T, ZV_ENGINE_IOMETA_T, nSize);
QUIL_NPU_SAME_OFFSET(QUIL_ENGINE_IOMETA_T, ZV_ENGINE_IOMETA_T, pStride);
QUIL_NPU_SAME_OFFSET(QUIL_ENGINE_IO_INFO_T, ZV_ENGINE_IO_INFO_T, nOutputSize);
QUIL_NPU_SAME_OFFSET(QUIL_ENGINE_IO_INFO_T, ZV_ENGINE_IO_INFO_T, bDynamicBatchSize);
QUIL_NPU_SAME_OFFSET(QUIL_ENGINE_IO_BUFFER_T, ZV_ENGINE_IO_BUFFER_T, pStride);
QUIL_NPU_SAME_OFFSET(QUIL_ENGINE_IO_BUFFER_T, ZV_ENGINE_IO_BUFFER_T, nStrideSize);
QUIL_NPU_SAME_OFFSET(QUIL_ENGINE_IO_T, ZV_ENGINE_IO_T, nBatchSize);
QUIL_NPU_SAME_OFFSET(QUIL_ENGINE_IO_T, ZV_ENGINE_IO_T, pIoSetting);
QUIL_NPU_SAME_OFFSET(QUIL_ENGINE_IO_T, ZV_ENGINE_IO_T, nParallelRun);
QUIL_NPU_SAME_OFFSET(QUIL_ENGINE_HANDLE_EXTRA_T, ZV_ENGINE_HANDLE_EXTRA_T, pName);
#undef QUIL_NPU_SAME_OFFSET

// Runs one call; an exception becomes `failed` (or the no-memory code) and a log line.
template <class T, class F>
T guarded(const char* fn, T failed, T no_memory, F&& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        try {
            QUIL_LOG_AT(spdlog::level::err, "engine", fn, "out of memory");
        } catch (...) {
        }
        return no_memory;
    } catch (const std::exception& e) {
        try {
            QUIL_LOG_AT(spdlog::level::err, "engine", fn, "{}", e.what());
        } catch (...) {
        }
        return failed;
    } catch (...) {
        return failed;
    }
}

// A status call: null pointers among `pointers` end it with the null-pointer code.
template <class F, class... P>
s32 call(const char* fn, F&& body, P*... pointers) {
    return guarded<s32>(fn, QUIL_ERR_NPU_EXECUTE_FAIL, QUIL_ERR_NPU_NO_MEMORY, [&]() -> s32 {
        if (((pointers == nullptr) || ...)) {
            QUIL_LOG_AT(spdlog::level::err, "engine", fn, "nil pointer");
            return QUIL_ERR_NPU_NULL_POINTER;
        }
        npu proxy;
        return body(proxy);
    });
}

}  // namespace

extern "C" {

const char* QUIL_ENGINE_GetVersion(void) {
    return guarded<const char*>(__func__, nullptr, nullptr, [] {
        QUIL_LOG_AT(spdlog::level::debug, "engine", "QUIL_ENGINE_GetVersion", "{}",
                   "[QUIL version]: libquil_npu.so " QUIL_NPU_VERSION " " __DATE__ " " __TIME__ " " QUIL_NPU_BUILDER);
        npu proxy;
        return proxy.ZV_ENGINE_GetVersion();
    });
}

s32 QUIL_ENGINE_NPUReset(void) {
    return call(__func__, [](npu& p) { return p.ZV_ENGINE_NPUReset(); });
}

s32 QUIL_ENGINE_Init(QUIL_ENGINE_NPU_ATTR_T* pAttr) {
    return call(__func__, [&](npu& p) { return p.ZV_ENGINE_Init(pAttr); }, pAttr);
}

s32 QUIL_ENGINE_GetVNPUAttr(QUIL_ENGINE_NPU_ATTR_T* pAttr) {
    return call(__func__, [&](npu& p) { return p.ZV_ENGINE_GetVNPUAttr(pAttr); }, pAttr);
}

s32 QUIL_ENGINE_Deinit(void) {
    return call(__func__, [](npu& p) { return p.ZV_ENGINE_Deinit(); });
}

s32 QUIL_ENGINE_GetModelType(const void* pModel, u32 nModelSize, QUIL_ENGINE_MODEL_TYPE_T* pModelType) {
    return call(__func__, [&](npu& p) { return p.ZV_ENGINE_GetModelType(pModel, nModelSize, pModelType); },
                pModelType);
}

s32 QUIL_ENGINE_CreateHandle(QUIL_ENGINE_HANDLE* pHandle, const void* pModel, u32 nModelSize) {
    return call(__func__, [&](npu& p) { return p.ZV_ENGINE_CreateHandle(pHandle, pModel, nModelSize); }, pHandle);
}

s32 QUIL_ENGINE_CreateHandleV2(QUIL_ENGINE_HANDLE* pHandle, const void* pModel, u32 nModelSize,
                               QUIL_ENGINE_HANDLE_EXTRA_T* pExtra) {
    return call(__func__, [&](npu& p) { return p.ZV_ENGINE_CreateHandleV2(pHandle, pModel, nModelSize, pExtra); },
                pHandle);
}

s32 QUIL_ENGINE_DestroyHandle(QUIL_ENGINE_HANDLE handle) {
    return call(__func__, [&](npu& p) { return p.ZV_ENGINE_DestroyHandle(handle); });
}

s32 QUIL_ENGINE_GetIOInfo(QUIL_ENGINE_HANDLE handle, QUIL_ENGINE_IO_INFO_T** ppIoInfo) {
    return call(__func__, [&](npu& p) { return p.ZV_ENGINE_GetIOInfo(handle, ppIoInfo); }, ppIoInfo);
}

s32 QUIL_ENGINE_GetGroupIOInfoCount(QUIL_ENGINE_HANDLE handle, u32* pCount) {
    return call(__func__, [&](npu& p) { return p.ZV_ENGINE_GetGroupIOInfoCount(handle, pCount); }, pCount);
}

s32 QUIL_ENGINE_GetGroupIOInfo(QUIL_ENGINE_HANDLE handle, u32 nGroup, QUIL_ENGINE_IO_INFO_T** ppIoInfo) {
    return call(__func__, [&](npu& p) { return p.ZV_ENGINE_GetGroupIOInfo(handle, nGroup, ppIoInfo); }, ppIoInfo);
}

s32 QUIL_ENGINE_GetHandleModelType(QUIL_ENGINE_HANDLE handle, QUIL_ENGINE_MODEL_TYPE_T* pModelType) {
    return call(__func__, [&](npu& p) { return p.ZV_ENGINE_GetHandleModelType(handle, pModelType); }, pModelType);
}

s32 QUIL_ENGINE_CreateContext(QUIL_ENGINE_HANDLE handle) {
    return call(__func__, [&](npu& p) { return p.ZV_ENGINE_CreateContext(handle); });
}

s32 QUIL_ENGINE_CreateContextV2(QUIL_ENGINE_HANDLE handle, QUIL_ENGINE_CONTEXT_T* pContext) {
    return call(__func__, [&](npu& p) { return p.ZV_ENGINE_CreateContextV2(handle, pContext); }, pContext);
}

s32 QUIL_ENGINE_RunSync(QUIL_ENGINE_HANDLE handle, QUIL_ENGINE_IO_T* pIO) {
    return call(__func__, [&](npu& p) { return p.ZV_ENGINE_RunSync(handle, pIO); });
}

s32 QUIL_ENGINE_RunSyncV2(QUIL_ENGINE_HANDLE handle, QUIL_ENGINE_CONTEXT_T context, QUIL_ENGINE_IO_T* pIO) {
    return call(__func__, [&](npu& p) { return p.ZV_ENGINE_RunSyncV2(handle, context, pIO); });
}

s32 QUIL_ENGINE_RunGroupIOSync(QUIL_ENGINE_HANDLE handle, QUIL_ENGINE_CONTEXT_T context, u32 nGroup,
                               QUIL_ENGINE_IO_T* pIO) {
    return call(__func__, [&](npu& p) { return p.ZV_ENGINE_RunGroupIOSync(handle, context, nGroup, pIO); });
}

s32 QUIL_ENGINE_SetAffinity(QUIL_ENGINE_HANDLE handle, QUIL_ENGINE_NPU_SET_T nNpuSet) {
    return call(__func__, [&](npu& p) { return p.ZV_ENGINE_SetAffinity(handle, nNpuSet); });
}

s32 QUIL_ENGINE_GetAffinity(QUIL_ENGINE_HANDLE handle, QUIL_ENGINE_NPU_SET_T* pNpuSet) {
    return call(__func__, [&](npu& p) { return p.ZV_ENGINE_GetAffinity(handle, pNpuSet); }, pNpuSet);
}

s32 QUIL_ENGINE_GetCMMUsage(QUIL_ENGINE_HANDLE handle, QUIL_ENGINE_CMM_INFO* pCmmInfo) {
    return call(__func__, [&](npu& p) { return p.ZV_ENGINE_GetCMMUsage(handle, pCmmInfo); }, pCmmInfo);
}

const char* QUIL_ENGINE_GetModelToolsVersion(QUIL_ENGINE_HANDLE handle) {
    return guarded<const char*>(__func__, nullptr, nullptr, [&] {
        npu proxy;
        return proxy.ZV_ENGINE_GetModelToolsVersion(handle);
    });
}

}  // extern "C"
