// NPU affinity of a handle. Setting it changes every NPU part of the model, so it waits for the
// handle's running calls and holds it exclusively.
#include "worker/native/npu/npu.hpp"

namespace quil {
namespace worker {

using mode = npu_registry::mode;

bool npu::ZV_ENGINE_SetAffinity(response_t* q, request_t* r) {
    uint64_t handle = 0;
    ZV_ENGINE_NPU_SET_T set = 0;
    if (!unpack(__func__, q, &handle, &set))
        return false;
    ZV_S32 status;
    if (auto l = hold(__func__, handle, mode::exclusive, status))
        status = ::ZV_ENGINE_SetAffinity(reinterpret_cast<ZV_ENGINE_HANDLE>(handle), set);
    return reply(__func__, q, r, status);
}

bool npu::ZV_ENGINE_GetAffinity(response_t* q, request_t* r) {
    ZV_ENGINE_NPU_SET_T set = 0;
    return handle_call(
        __func__, q, r, mode::shared, [&](ZV_ENGINE_HANDLE h) { return ::ZV_ENGINE_GetAffinity(h, &set); }, &set);
}

}  // namespace worker
}  // namespace quil
