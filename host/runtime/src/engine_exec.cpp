// Execution, engine contexts, NPU initialisation and affinity.

#include "engine_objects.hpp"
#include "quil_rt_engine_api.h"

namespace quil::rt::engine {
namespace {

// Only the masks 1 to 7 name NPU cores.
bool mask_valid(const char* func, quilrtEngineSet set) {
    // The subtraction is unsigned, so one comparison tests both ends of the range: 0 wraps to
    // 0xFFFFFFFF and fails, 1 gives 0 and 7 gives 6, which pass, and 8 gives 7, which fails.
    if (set - 1u <= 6u)
        return true;
    RT_LOG_AT(spdlog::level::err, TAG, func, "invalid affinity set");
    return false;
}

}  // namespace
}  // namespace quil::rt::engine

using namespace quil::rt::engine;

quilError quilrtEngineInit(quilrtEngineVNpuKind npuKind) {
    // __func__ is read here, outside the lambda, where it still names the exported function;
    // inside the body it would give operator(), so the body uses the func it is handed.
    return exported(__func__, [&](const char* func) -> quilError {
        const uint32_t kind = quil::rt::enum_number(npuKind);
        if (kind > QUIL_VNPU_LITTLE_BIG)
            return invalid_value(func, "npuKind", kind);
        return init_npu(kind);
    });
}

quilError quilrtEngineFinalize(void) {
    return exported(__func__, [&](const char*) { return final_npu(); });
}

quilError quilrtEngineGetVNpuKind(quilrtEngineVNpuKind* npuKind) {
    return exported(__func__, [&](const char* func) -> quilError {
        if (npuKind == nullptr)
            return null_pointer(func, "npuKind");
        uint32_t kind = 0;
        // The reply lands in a local first, so *npuKind is written only on success, and then with
        // the low 8 bits alone: 0x102 would be stored as 2.
        const quilError rc = get_npu_type(&kind);
        if (rc == 0)
            *npuKind = static_cast<quilrtEngineVNpuKind>(kind & 0xFFu);
        return rc;
    });
}

quilError quilrtEngineCreateContext(u64 modelId, u64* contextId) {
    return exported(__func__, [&](const char* func) -> quilError {
        if (modelId == 0)
            return invalid_model_id(func, modelId);
        // The model id is tested before the pointer, so a call with both wrong reports the id.
        if (contextId == nullptr)
            return null_pointer(func, "contextId");
        return create_context(modelId, contextId);
    });
}

quilError quilrtEngineExecute(u64 modelId, u64 contextId, u32 group, quilrtEngineIO io) {
    return exported(__func__, [&](const char* func) -> quilError {
        if (modelId == 0)
            return invalid_model_id(func, modelId);
        if (contextId == 0)
            return invalid_context_id(func, contextId);
        quilError rc = 0;
        // This share keeps the IO object alive through the whole exchange, even when another
        // thread destroys the handle meanwhile.
        std::shared_ptr<eng::desc> d = find_object<eng::desc>(func, "io", io, rc);
        if (!d)
            return rc;
        return execute(modelId, contextId, group, *d);
    });
}

quilError quilrtEngineExecuteAsync(u64, u64, u32, quilrtEngineIO) {
    // The arguments are unnamed and not looked at: a zero id or a null handle gets this same code.
    return exported(__func__, [](const char*) -> quilError { return QUIL_ERR_UNSUPPORT; });
}

quilError quilrtEngineSetAffinity(u64 modelId, quilrtEngineSet set) {
    return exported(__func__, [&](const char* func) -> quilError {
        if (modelId == 0)
            return invalid_model_id(func, modelId);
        // A mask outside 1 to 7 is refused here, before a request is made; mask_valid only logs,
        // so the code is chosen here.
        if (!mask_valid(func, set))
            return QUIL_ERR_ENGINE_ILLEGAL_PARAM;
        return set_affinity(modelId, set);
    });
}

quilError quilrtEngineGetAffinity(u64 modelId, quilrtEngineSet* set) {
    return exported(__func__, [&](const char* func) -> quilError {
        if (modelId == 0)
            return invalid_model_id(func, modelId);
        if (set == nullptr)
            return null_pointer(func, "set");
        return get_affinity(modelId, set);
    });
}

quilError quilrtEngineSetContextAffinity(u64 modelId, u64 contextId, quilrtEngineSet set) {
    return exported(__func__, [&](const char* func) -> quilError {
        if (modelId == 0)
            return invalid_model_id(func, modelId);
        if (contextId == 0)
            return invalid_context_id(func, contextId);
        if (!mask_valid(func, set))
            return QUIL_ERR_ENGINE_ILLEGAL_PARAM;
        // Well-formed arguments still end in the unsupported code; the checks above come first so
        // that a bad argument gets its own code instead.
        return QUIL_ERR_ENGINE_UNSUPPORT;
    });
}

quilError quilrtEngineGetContextAffinity(u64 modelId, u64 contextId, quilrtEngineSet* set) {
    return exported(__func__, [&](const char* func) -> quilError {
        if (modelId == 0)
            return invalid_model_id(func, modelId);
        if (contextId == 0)
            return invalid_context_id(func, contextId);
        if (set == nullptr)
            return null_pointer(func, "set");
        // *set is not written, so the caller's value stays as it was.
        return QUIL_ERR_ENGINE_UNSUPPORT;
    });
}
