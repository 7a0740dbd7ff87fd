// The exports of libquil_npu: one call object on the caller's stack per call, one method, and no
// exception across the C boundary. Pointers the method writes through or reads a record from are
// checked first.
#include <utility>

#include "npu.hpp"
#include "quil_npu_api.h"

namespace {

using quil::npu::npu;

// Runs one call through the proxies' export frame, under the tag "engine".
template <class T, class F>
T guarded(const char* fn, T failed, T no_memory, F&& body) noexcept {
    // The two fallback values are what sets the exports apart here: status calls pass two error
    // codes, while the two text calls pass null for both.
    return quil::proxy::guarded<T>("engine", fn, failed, no_memory, std::forward<F>(body));
}

// A status call: null pointers among `pointers` end it with the null-pointer code.
template <class F, class... P>
s32 call(const char* fn, F&& body, P*... pointers) {
    return guarded<s32>(fn, QUIL_ERR_NPU_EXECUTE_FAIL, QUIL_ERR_NPU_NO_MEMORY, [&]() -> s32 {
        // The fold runs over the pointers listed after the body. With none listed, as for
        // NPUReset, it is false and the call goes ahead; otherwise one null among them ends the
        // call before a proxy exists, so nothing is sent to the card.
        if (((pointers == nullptr) || ...)) {
            QUIL_LOG_AT(spdlog::level::err, "engine", fn, "nil pointer");
            return QUIL_ERR_NPU_NULL_POINTER;
        }
        // The request and response live in this object and end with the lambda. Whatever a method
        // hands out by pointer must therefore live elsewhere, as the thread text buffers and the
        // cached IO records do.
        npu proxy;
        return body(proxy);
    });
}

}  // namespace

extern "C" {

const char* QUIL_ENGINE_GetVersion(void) {
    return guarded<const char*>(__func__, nullptr, nullptr, [] {
        // The function name is spelled out because __func__ inside the lambda would name its call
        // operator, not the export.
        QUIL_LOG_AT(spdlog::level::debug, "engine", "QUIL_ENGINE_GetVersion", "{}",
                   "[QUIL version]: libquil_npu.so " QUIL_NPU_VERSION " " __DATE__ " " __TIME__ " " QUIL_NPU_BUILDER);
        npu proxy;
        // The result points into a buffer of the calling thread: the caller must not free it, nor
        // use it after that thread has ended.
        return proxy.ZV_ENGINE_GetVersion();
    });
}

s32 QUIL_ENGINE_NPUReset(void) {
    return call(__func__, [](npu& p) { return p.ZV_ENGINE_NPUReset(); });
}

s32 QUIL_ENGINE_Init(const ZV_ENGINE_NPU_ATTR_T* pAttr) {
    // pAttr appears twice on purpose: the capture is what the method uses, and the trailing
    // argument only enters it into the null check.
    return call(__func__, [&](npu& p) { return p.ZV_ENGINE_Init(pAttr); }, pAttr);
}

s32 QUIL_ENGINE_GetVNPUAttr(ZV_ENGINE_NPU_ATTR_T* pAttr) {
    return call(__func__, [&](npu& p) { return p.ZV_ENGINE_GetVNPUAttr(pAttr); }, pAttr);
}

s32 QUIL_ENGINE_Deinit(void) {
    return call(__func__, [](npu& p) { return p.ZV_ENGINE_Deinit(); });
}

s32 QUIL_ENGINE_GetModelType(const void* pModel, u32 nModelSize, ZV_ENGINE_MODEL_TYPE_T* pModelType) {
    // pModel is not checked because the host does not read through it; only its address value
    // travels in the request.
    return call(__func__, [&](npu& p) { return p.ZV_ENGINE_GetModelType(pModel, nModelSize, pModelType); },
                pModelType);
}

s32 QUIL_ENGINE_CreateHandle(ZV_ENGINE_HANDLE* pHandle, const void* pModel, u32 nModelSize) {
    return call(__func__, [&](npu& p) { return p.ZV_ENGINE_CreateHandle(pHandle, pModel, nModelSize); }, pHandle);
}

s32 QUIL_ENGINE_CreateHandleV2(ZV_ENGINE_HANDLE* pHandle, const void* pModel, u32 nModelSize,
                               ZV_ENGINE_HANDLE_EXTRA_T* pExtra) {
    // A null pExtra is a valid argument, for which the method falls back to the plain CreateHandle
    // call, so only pHandle is checked.
    return call(__func__, [&](npu& p) { return p.ZV_ENGINE_CreateHandleV2(pHandle, pModel, nModelSize, pExtra); },
                pHandle);
}

s32 QUIL_ENGINE_DestroyHandle(ZV_ENGINE_HANDLE handle) {
    return call(__func__, [&](npu& p) { return p.ZV_ENGINE_DestroyHandle(handle); });
}

s32 QUIL_ENGINE_GetIOInfo(ZV_ENGINE_HANDLE handle, ZV_ENGINE_IO_INFO_T** ppIoInfo) {
    // The pointer stored in *ppIoInfo belongs to the process's cache. Callers must not free it,
    // and it is valid only until DestroyHandle is answered for the same handle.
    return call(__func__, [&](npu& p) { return p.ZV_ENGINE_GetIOInfo(handle, ppIoInfo); }, ppIoInfo);
}

s32 QUIL_ENGINE_GetGroupIOInfoCount(ZV_ENGINE_HANDLE handle, u32* pCount) {
    return call(__func__, [&](npu& p) { return p.ZV_ENGINE_GetGroupIOInfoCount(handle, pCount); }, pCount);
}

s32 QUIL_ENGINE_GetGroupIOInfo(ZV_ENGINE_HANDLE handle, u32 nGroup, ZV_ENGINE_IO_INFO_T** ppIoInfo) {
    return call(__func__, [&](npu& p) { return p.ZV_ENGINE_GetGroupIOInfo(handle, nGroup, ppIoInfo); }, ppIoInfo);
}

s32 QUIL_ENGINE_GetHandleModelType(ZV_ENGINE_HANDLE handle, ZV_ENGINE_MODEL_TYPE_T* pModelType) {
    return call(__func__, [&](npu& p) { return p.ZV_ENGINE_GetHandleModelType(handle, pModelType); }, pModelType);
}

s32 QUIL_ENGINE_CreateContext(ZV_ENGINE_HANDLE handle) {
    return call(__func__, [&](npu& p) { return p.ZV_ENGINE_CreateContext(handle); });
}

s32 QUIL_ENGINE_CreateContextV2(ZV_ENGINE_HANDLE handle, ZV_ENGINE_CONTEXT_T* pContext) {
    return call(__func__, [&](npu& p) { return p.ZV_ENGINE_CreateContextV2(handle, pContext); }, pContext);
}

s32 QUIL_ENGINE_RunSync(ZV_ENGINE_HANDLE handle, ZV_ENGINE_IO_T* pIO) {
    return call(__func__, [&](npu& p) { return p.ZV_ENGINE_RunSync(handle, pIO); });
}

s32 QUIL_ENGINE_RunSyncV2(ZV_ENGINE_HANDLE handle, ZV_ENGINE_CONTEXT_T context, ZV_ENGINE_IO_T* pIO) {
    return call(__func__, [&](npu& p) { return p.ZV_ENGINE_RunSyncV2(handle, context, pIO); });
}

s32 QUIL_ENGINE_RunGroupIOSync(ZV_ENGINE_HANDLE handle, ZV_ENGINE_CONTEXT_T context, u32 nGroup,
                               ZV_ENGINE_IO_T* pIO) {
    return call(__func__, [&](npu& p) { return p.ZV_ENGINE_RunGroupIOSync(handle, context, nGroup, pIO); });
}

s32 QUIL_ENGINE_SetAffinity(ZV_ENGINE_HANDLE handle, ZV_ENGINE_NPU_SET_T nNpuSet) {
    return call(__func__, [&](npu& p) { return p.ZV_ENGINE_SetAffinity(handle, nNpuSet); });
}

s32 QUIL_ENGINE_GetAffinity(ZV_ENGINE_HANDLE handle, ZV_ENGINE_NPU_SET_T* pNpuSet) {
    return call(__func__, [&](npu& p) { return p.ZV_ENGINE_GetAffinity(handle, pNpuSet); }, pNpuSet);
}

s32 QUIL_ENGINE_GetCMMUsage(ZV_ENGINE_HANDLE handle, ZV_ENGINE_CMM_INFO* pCmmInfo) {
    return call(__func__, [&](npu& p) { return p.ZV_ENGINE_GetCMMUsage(handle, pCmmInfo); }, pCmmInfo);
}

const char* QUIL_ENGINE_GetModelToolsVersion(ZV_ENGINE_HANDLE handle) {
    // This uses guarded directly because the result is a text, not a status; a null result stands
    // for any failure.
    return guarded<const char*>(__func__, nullptr, nullptr, [&] {
        npu proxy;
        // The next query on the same thread overwrites this text, even for another handle, so a
        // caller comparing two handles must copy the first result.
        return proxy.ZV_ENGINE_GetModelToolsVersion(handle);
    });
}

}  // extern "C"
