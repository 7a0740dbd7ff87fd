// Contexts of a handle. Creating one replaces the engine's context list of the handle, so it
// holds the handle exclusively: no run or query of the handle overlaps it.
#include "worker/native/npu/npu.hpp"

namespace quil {
namespace worker {

using mode = npu_registry::mode;

bool npu::ZV_ENGINE_CreateContext(response_t* q, request_t* r) {
    uint64_t handle = 0;
    if (!unpack(__func__, q, &handle))
        return false;
    ZV_S32 status;
    if (auto l = hold(__func__, handle, mode::exclusive, status)) {
        status = ::ZV_ENGINE_CreateContext(reinterpret_cast<ZV_ENGINE_HANDLE>(handle));
        if (status == 0 && !l.first_context())
            l.add_context(0);
    }
    return reply(__func__, q, r, status);
}

bool npu::ZV_ENGINE_CreateContextV2(response_t* q, request_t* r) {
    uint64_t handle = 0;
    if (!unpack(__func__, q, &handle))
        return false;
    ZV_ENGINE_CONTEXT_T context = nullptr;
    ZV_S32 status;
    if (auto l = hold(__func__, handle, mode::exclusive, status)) {
        status = ::ZV_ENGINE_CreateContextV2(reinterpret_cast<ZV_ENGINE_HANDLE>(handle), &context);
        if (status == 0 && context)
            l.add_context(reinterpret_cast<uint64_t>(context));
    }
    return reply(__func__, q, r, status, reinterpret_cast<uint64_t>(context));
}

}  // namespace worker
}  // namespace quil
