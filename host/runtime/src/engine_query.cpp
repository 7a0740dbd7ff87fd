// Model queries: compiler version, usage and type, by model id or for a model loaded for the
// length of the query from card memory or from a file.

#include "engine_exchange.hpp"
#include "quil_rt_engine_api.h"
#include "res_guard.hpp"

#include <initializer_list>
#include <utility>

namespace quil::rt::engine {
namespace {

// Loads a model for one query and unloads it on every path. `load` yields the id or leaves it 0,
// `failed` logs the failed load.
template <typename Load, typename Failed, typename Query>
quilError with_temporary_model(Load&& load, Failed&& failed, Query&& query) {
    // An id of 0 means that no model is loaded, here as in the by-id queries that refuse it.
    u64 id = 0;
    // Only the id tells whether a model was loaded: the callers' lambdas drop the loader's own
    // code, so a load that leaves 0 counts as failed whatever it returned.
    load(&id);
    // Armed before the check and reading `id` by reference. An id of 0 is skipped, so a failed
    // load unloads nothing; otherwise the unload runs once `query` has returned, and its own
    // result is dropped.
    quil::res_guard unload([&id] {
        if (id != 0)
            (void)quilrtEngineUnload(id);
    });
    if (id == 0) {
        failed();
        return QUIL_ERR_MEMORY_EXECUTE_FAIL;
    }
    return query(id);
}

// A query on a model image in card memory; every argument check answers the invalid-argument code.
template <typename Query>
quilError from_mem(const char* func, const void* model, u64 size, std::initializer_list<std::pair<const void*, const char*>> outs,
                   Query&& query) {
    // Model, size and outputs are checked in this order and all before the load, so a bad argument
    // costs no loading.
    if (model == nullptr)
        return null_pointer(func, "model", QUIL_ERR_ENGINE_ILLEGAL_PARAM);
    if (size == 0) {
        RT_LOG_AT(spdlog::level::err, TAG, func, "Invalid model size({}).", size);
        return QUIL_ERR_ENGINE_ILLEGAL_PARAM;
    }
    // The first null in list order is the one named: when both outputs of a usage query are null,
    // that is sysSize.
    for (const auto& out : outs)
        if (out.first == nullptr)
            return null_pointer(func, out.second, QUIL_ERR_ENGINE_ILLEGAL_PARAM);
    return with_temporary_model([&](u64* id) { (void)quilrtEngineLoadFromMem(model, size, id); },
                                [&] { RT_LOG_AT(spdlog::level::err, TAG, func, "Load model failed."); },
                                std::forward<Query>(query));
}

// A query on a model file.
template <typename Query>
quilError from_file(const char* func, const char* path, std::initializer_list<std::pair<const void*, const char*>> outs,
                    Query&& query) {
    // Unlike in from_mem, no code is passed to null_pointer here, so a null argument answers the
    // one it picks by itself.
    if (path == nullptr)
        return null_pointer(func, "modelPath");
    for (const auto& out : outs)
        if (out.first == nullptr)
            return null_pointer(func, out.second);
    return with_temporary_model([&](u64* id) { (void)quilrtEngineLoadFromFile(path, id); },
                                [&] { RT_LOG_AT(spdlog::level::err, TAG, func, "Load model file({}) failed.", path); },
                                std::forward<Query>(query));
}

}  // namespace
}  // namespace quil::rt::engine

using namespace quil::rt::engine;

const char* quilrtEngineGetModelCompilerVersion(u64 modelId) {
    return exported<const char*>(__func__, nullptr, [&](const char* func) -> const char* {
        // A null return is all this function has to report a zero id with, so the code from
        // invalid_model_id is dropped.
        if (modelId == 0) {
            invalid_model_id(func, modelId);
            return nullptr;
        }
        return get_version(modelId);
    });
}

quilError quilrtEngineGetUsageFromModelId(u64 modelId, u64* sysSize, u64* cmmSize) {
    return exported(__func__, [&](const char* func) -> quilError {
        if (sysSize == nullptr)
            return null_pointer(func, "sysSize");
        if (cmmSize == nullptr)
            return null_pointer(func, "cmmSize");
        return get_usage(modelId, sysSize, cmmSize);
    });
}

quilError quilrtEngineGetModelTypeFromModelId(u64 modelId, quilrtEngineModelKind* modelType) {
    return exported(__func__, [&](const char* func) -> quilError {
        if (modelId == 0)
            return invalid_model_id(func, modelId);
        if (modelType == nullptr)
            return null_pointer(func, "modelType");
        // Read into a local first: *modelType is written only on success and keeps the caller's
        // value when get_type fails.
        uint32_t type = 0;
        const quilError rc = get_type(modelId, &type);
        if (rc == 0)
            *modelType = static_cast<quilrtEngineModelKind>(type);
        return rc;
    });
}

quilError quilrtEngineGetUsageFromMem(const void* model, u64 size, u64* sysSize, u64* cmmSize) {
    return exported(__func__, [&](const char* func) {
        // The outputs are checked here although the by-id query checks them again: a null is then
        // reported under this function's name and before anything is loaded. The query itself runs
        // while the temporary model is still loaded.
        return from_mem(func, model, size, {{sysSize, "sysSize"}, {cmmSize, "cmmSize"}},
                        [&](u64 id) { return quilrtEngineGetUsageFromModelId(id, sysSize, cmmSize); });
    });
}

quilError quilrtEngineGetUsage(const char* modelPath, u64* sysSize, u64* cmmSize) {
    return exported(__func__, [&](const char* func) {
        // Both sizes are plain numbers written before the model is unloaded, so they stay valid
        // after the return.
        return from_file(func, modelPath, {{sysSize, "sysSize"}, {cmmSize, "cmmSize"}},
                         [&](u64 id) { return quilrtEngineGetUsageFromModelId(id, sysSize, cmmSize); });
    });
}

quilError quilrtEngineGetModelTypeFromMem(const void* model, u64 size, quilrtEngineModelKind* modelType) {
    return exported(__func__, [&](const char* func) {
        // The type is fetched through the exported by-id function, whose result becomes this
        // function's result once the model has loaded.
        return from_mem(func, model, size, {{modelType, "modelType"}},
                        [&](u64 id) { return quilrtEngineGetModelTypeFromModelId(id, modelType); });
    });
}

quilError quilrtEngineGetModelType(const char* modelPath, quilrtEngineModelKind* modelType) {
    return exported(__func__, [&](const char* func) {
        return from_file(func, modelPath, {{modelType, "modelType"}},
                         [&](u64 id) { return quilrtEngineGetModelTypeFromModelId(id, modelType); });
    });
}
