// Model type of an image in card memory and of a handle, a handle's card memory and the version
// of the tools that built its model.
#include "worker/native/npu/npu.hpp"

namespace quil {
namespace worker {

using mode = npu_registry::mode;

bool npu::ZV_ENGINE_GetModelType(response_t* q, request_t* r) {
    uint64_t phy = 0;
    ZV_U32 size = 0;
    if (!unpack(__func__, q, &phy, &size))
        return false;
    ZV_ENGINE_MODEL_TYPE_T type = ZV_ENGINE_MODEL_TYPE0;
    ZV_S32 status;
    const std::unique_ptr<pinned_map> image = map_image(__func__, phy, size);
    void* vir = image ? image->get() : nullptr;
    if (!vir) {
        QUIL_LOG(spdlog::level::err, "engine", "Failed mmap phy: {:#x}, size: {}.", phy, size);
        status = static_cast<ZV_S32>(ZV_ERR_SYS_MEM_MAP);
    } else {
        QUIL_LOG(spdlog::level::debug, "engine", "Mmap phy({:#x}, size: {}) to vir({:#x}).", phy, size,
                 reinterpret_cast<uintptr_t>(vir));
        status = ::ZV_ENGINE_GetModelType(vir, size, &type);
    }
    return reply(__func__, q, r, status, type);
}

bool npu::ZV_ENGINE_GetHandleModelType(response_t* q, request_t* r) {
    ZV_ENGINE_MODEL_TYPE_T type = ZV_ENGINE_MODEL_TYPE0;
    return handle_call(
        __func__, q, r, mode::shared, [&](ZV_ENGINE_HANDLE h) { return ::ZV_ENGINE_GetHandleModelType(h, &type); },
        &type);
}

bool npu::ZV_ENGINE_GetCMMUsage(response_t* q, request_t* r) {
    ZV_ENGINE_CMM_INFO usage{};
    if (!handle_call(
            __func__, q, r, mode::shared, [&](ZV_ENGINE_HANDLE h) { return ::ZV_ENGINE_GetCMMUsage(h, &usage); },
            &usage))
        return false;
    QUIL_LOG(spdlog::level::debug, "engine", "CMM usage: {}.", usage.nCMMSize);
    return true;
}

// A handle the engine rejects (or this worker does not know) has no tools version: the reply
// carries an empty text.
bool npu::ZV_ENGINE_GetModelToolsVersion(response_t* q, request_t* r) {
    uint64_t handle = 0;
    if (!unpack(__func__, q, &handle))
        return false;
    const ZV_CHAR* text = nullptr;
    ZV_S32 status;
    if (auto l = hold(__func__, handle, mode::shared, status)) {
        text = ::ZV_ENGINE_GetModelToolsVersion(reinterpret_cast<ZV_ENGINE_HANDLE>(handle));
        if (!r->pack(q->get_api(), text_element(text))) {
            QUIL_LOG(spdlog::level::err, "engine", "Failed to pack response.");
            return false;
        }
    } else if (!r->pack(q->get_api(), text_element(nullptr))) {
        QUIL_LOG(spdlog::level::err, "engine", "Failed to pack response.");
        return false;
    }
    QUIL_LOG(spdlog::level::debug, "engine", "Response message send.");
    return true;
}

}  // namespace worker
}  // namespace quil
