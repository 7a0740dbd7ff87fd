// NPU initialisation, reset and affinity.
#include "npu.hpp"

namespace quil {
namespace npu {

// A reset answered with no element succeeded; a failed one carries the card's status.
int32_t npu::ZV_ENGINE_NPUReset() {
    const API api = API::ZV_ENGINE_NPUReset;
    if (int32_t rc = send(frame::full, __func__, api))
        return rc;
    // The reply is matched to the reset before its elements are counted; otherwise an empty reply
    // to another call would pass as a success.
    if (!m_rsp.check_api(api)) {
        QUIL_LOG_AT(spdlog::level::err, "engine", __func__, "Failed to unpack response.");
        return QUIL_ERR_NPU_DECODE;
    }
    int32_t status = 0;
    // The count is tested first because an empty reply has no status to read; status then keeps
    // its initial 0.
    if (m_rsp.get_data_count() > 0 && !read(frame::full, __func__, api, &status))
        return QUIL_ERR_NPU_DECODE;
    // The cast prints a negative status as its bit pattern: -1 appears as 0xffffffff.
    if (status != 0)
        QUIL_LOG_AT(spdlog::level::err, "engine", __func__, "NPU reset failed(ret: {:#x}).", static_cast<uint32_t>(status));
    QUIL_LOG_AT(spdlog::level::debug, "engine", __func__, "Response message unpacked.");
    return status;
}

int32_t npu::ZV_ENGINE_Init(const ZV_ENGINE_NPU_ATTR_T* attr) { return status_call(__func__, API::ZV_ENGINE_Init, std::tuple<>(), attr); }

int32_t npu::ZV_ENGINE_GetVNPUAttr(ZV_ENGINE_NPU_ATTR_T* attr) {
    // Here attr sits in the output tuple and is filled from the reply, whereas Init passes it
    // after the tuple as an input.
    return status_call(__func__, API::ZV_ENGINE_GetVNPUAttr, std::make_tuple(attr));
}

int32_t npu::ZV_ENGINE_Deinit() { return status_call(__func__, API::ZV_ENGINE_Deinit, std::tuple<>()); }

int32_t npu::ZV_ENGINE_SetAffinity(ZV_ENGINE_HANDLE handle, ZV_ENGINE_NPU_SET_T set) {
    return status_call(__func__, API::ZV_ENGINE_SetAffinity, std::tuple<>(), value_of(handle), set);
}

int32_t npu::ZV_ENGINE_GetAffinity(ZV_ENGINE_HANDLE handle, ZV_ENGINE_NPU_SET_T* set) {
    return status_call(__func__, API::ZV_ENGINE_GetAffinity, std::make_tuple(set), value_of(handle));
}

}  // namespace npu
}  // namespace quil
