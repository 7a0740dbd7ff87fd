// Model type of an image in card memory, handles and contexts.
#include <cstring>

#include "npu.hpp"

namespace quil {
namespace npu {

int32_t npu::ZV_ENGINE_GetModelType(const void* model, uint32_t size, ZV_ENGINE_MODEL_TYPE_T* type) {
    return status_call(__func__, API::ZV_ENGINE_GetModelType, std::make_tuple(type), value_of(model), size);
}

int32_t npu::ZV_ENGINE_CreateHandle(ZV_ENGINE_HANDLE* handle, const void* model, uint32_t size) {
    return status_call(__func__, API::ZV_ENGINE_CreateHandle, std::make_tuple(handle), value_of(model), size);
}

// Without extra settings this is CreateHandle; otherwise the NPU set and the name's characters
// travel (the record itself never does).
int32_t npu::ZV_ENGINE_CreateHandleV2(ZV_ENGINE_HANDLE* handle, const void* model, uint32_t size,
                                      ZV_ENGINE_HANDLE_EXTRA_T* extra) {
    if (extra == nullptr)
        return ZV_ENGINE_CreateHandle(handle, model, size);
    const API api = API::ZV_ENGINE_CreateHandleV2;
    const char* name = reinterpret_cast<const char*>(extra->pName);
    const pkg::uint8_array name_bytes{reinterpret_cast<const uint8_t*>(name),
                                      name ? static_cast<uint32_t>(std::strlen(name)) : 0u};
    return status_call(__func__, api, std::make_tuple(handle), value_of(model), size, extra->nNpuSet, name_bytes);
}

int32_t npu::ZV_ENGINE_CreateContext(ZV_ENGINE_HANDLE handle) {
    return status_call(__func__, API::ZV_ENGINE_CreateContext, std::tuple<>(), value_of(handle));
}

int32_t npu::ZV_ENGINE_CreateContextV2(ZV_ENGINE_HANDLE handle, ZV_ENGINE_CONTEXT_T* context) {
    return status_call(__func__, API::ZV_ENGINE_CreateContextV2, std::make_tuple(context), value_of(handle));
}

}  // namespace npu
}  // namespace quil
