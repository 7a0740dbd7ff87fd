// Built only while libzv_engine does not provide the engine API yet: every call the engine
// service makes fails with ZV_ERR_ENGINE_OPERATION, so the service's own checks (handles,
// contexts, card ranges) still run end to end.

#include "zv_engine_api.h"

namespace {
constexpr ZV_S32 absent = static_cast<ZV_S32>(ZV_ERR_ENGINE_OPERATION);
}

extern "C" {
ZV_S32 ZV_ENGINE_Init(ZV_ENGINE_NPU_ATTR_T*) { return absent; }
ZV_S32 ZV_ENGINE_Deinit(ZV_VOID) { return absent; }
const ZV_CHAR* ZV_ENGINE_GetVersion(ZV_VOID) { return nullptr; }
ZV_S32 ZV_ENGINE_GetVNPUAttr(ZV_ENGINE_NPU_ATTR_T*) { return absent; }
ZV_S32 ZV_ENGINE_CreateHandleV2(ZV_ENGINE_HANDLE*, const ZV_VOID*, ZV_U32, ZV_ENGINE_HANDLE_EXTRA_T*) { return absent; }
ZV_S32 ZV_ENGINE_DestroyHandle(ZV_ENGINE_HANDLE) { return absent; }
ZV_S32 ZV_ENGINE_GetIOInfo(ZV_ENGINE_HANDLE, ZV_ENGINE_IO_INFO_T**) { return absent; }
ZV_S32 ZV_ENGINE_GetGroupIOInfoCount(ZV_ENGINE_HANDLE, ZV_U32*) { return absent; }
ZV_S32 ZV_ENGINE_GetGroupIOInfo(ZV_ENGINE_HANDLE, ZV_U32, ZV_ENGINE_IO_INFO_T**) { return absent; }
ZV_S32 ZV_ENGINE_CreateContextV2(ZV_ENGINE_HANDLE, ZV_ENGINE_CONTEXT_T*) { return absent; }
ZV_S32 ZV_ENGINE_RunSyncV2(ZV_ENGINE_HANDLE, ZV_ENGINE_CONTEXT_T, ZV_ENGINE_IO_T*) { return absent; }
ZV_S32 ZV_ENGINE_RunGroupIOSync(ZV_ENGINE_HANDLE, ZV_ENGINE_CONTEXT_T, ZV_U32, ZV_ENGINE_IO_T*) { return absent; }
ZV_S32 ZV_ENGINE_GetHandleModelType(ZV_ENGINE_HANDLE, ZV_ENGINE_MODEL_TYPE_T*) { return absent; }
ZV_S32 ZV_ENGINE_SetAffinity(ZV_ENGINE_HANDLE, ZV_ENGINE_NPU_SET_T) { return absent; }
ZV_S32 ZV_ENGINE_GetAffinity(ZV_ENGINE_HANDLE, ZV_ENGINE_NPU_SET_T*) { return absent; }
ZV_S32 ZV_ENGINE_GetCMMUsage(ZV_ENGINE_HANDLE, ZV_ENGINE_CMM_INFO*) { return absent; }
const ZV_CHAR* ZV_ENGINE_GetModelToolsVersion(ZV_ENGINE_HANDLE) { return nullptr; }
}
