// The twelve QUIL_SKEL_* exports and the process-wide manager behind them: library state, the
// init object and the handle map.
#include <dirent.h>

#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>

#include "logger.hpp"
#include "mem_mgr.hpp"
#include "quil_skel_api.h"
#include "skel_init.hpp"
#include "skel_param.hpp"
#include "skel_pipeline.hpp"

namespace quil::skel {
namespace {

constexpr const char* kTag = "SKEL";
constexpr int32_t kIllegal = QUIL_SKEL_ERR_ILLEGAL_PARAM;
constexpr int32_t kNil = QUIL_SKEL_ERR_NULL_POINTER;
constexpr int32_t kNotInit = QUIL_SKEL_ERR_NOT_INIT;

}  // namespace

// One pipeline and the handle record it was built from.
struct SKEL_ENTRY_T {
    // Members are destroyed in reverse order, so the pipeline goes before the record it was built
    // from.
    std::unique_ptr<SKEL_HANDLE_RECORD_T> pRecord;
    std::unique_ptr<CSKEL> pPipeline;
};

// Maps handles to pipelines and guards the library state. Init must succeed before the other
// calls, Release apart, do any work. Create builds a pipeline and files it under its handle; the
// per-handle calls look it up under the lock and then use it without the lock. Destroy and DeInit
// take entries out of the map under the lock and stop them outside it, so each entry is torn down
// by just one of the two.
class CSKELMgr : public CSingleton<CSKELMgr> {
public:
    virtual ~CSKELMgr() = default;

    int32_t Init(const QUIL_SKEL_INIT_PARAM_T* param);
    int32_t DeInit();
    int32_t GetCapability(const QUIL_SKEL_CAPABILITY_T** capability);
    int32_t GetVersion(const QUIL_SKEL_VERSION_INFO_T** version);
    int32_t Create(const QUIL_SKEL_HANDLE_PARAM_T* param, QUIL_SKEL_HANDLE* handle);
    int32_t Destroy(QUIL_SKEL_HANDLE handle);
    int32_t RegisterResultCallback(QUIL_SKEL_HANDLE handle, QUIL_SKEL_RESULT_CALLBACK_FUNC callback, void* user);
    int32_t SendFrame(QUIL_SKEL_HANDLE handle, const QUIL_SKEL_FRAME_T* frame, int32_t timeout);
    int32_t GetResult(QUIL_SKEL_HANDLE handle, QUIL_SKEL_RESULT_T** result, int32_t timeout);
    int32_t GetConfig(QUIL_SKEL_HANDLE handle, const QUIL_SKEL_CONFIG_T** config);
    int32_t SetConfig(QUIL_SKEL_HANDLE handle, const QUIL_SKEL_CONFIG_T* config);
    // Static because it needs only the registry, not the manager's state or lock.
    static int32_t Release(void* p);
    // Runs with the registry's lock held, so it must neither call the registry nor wait for a
    // thread that does.
    void MgrMemCallback(QUIL_SKEL_CONFIG_T* list, uint64_t memType);

private:
    // The pipeline of a handle, kept alive for the call; null when the handle is unknown.
    std::shared_ptr<SKEL_ENTRY_T> Find(QUIL_SKEL_HANDLE handle);
    int32_t GetSkelModels(const std::string& folder, SKEL_MODEL_PATHS_T& paths);
    // Returns 0 when the engine's current virtual NPU mode allows npu_type, otherwise the
    // illegal-parameter code.
    int32_t CheckNpuTypeConfig(uint32_t npu_type);
    static void Teardown(SKEL_ENTRY_T& entry);

    std::mutex m_mutex;  // guards every member below
    // Shared ownership lets a call that has already found its entry finish after Destroy has
    // removed it from the map.
    std::unordered_map<QUIL_SKEL_HANDLE, std::shared_ptr<SKEL_ENTRY_T>> m_handles;
    // Set only once m_init holds a working object, and cleared together with it in DeInit.
    uint32_t m_initialised = 0;
    std::unique_ptr<CSKELInit> m_init;
    int32_t m_device_id = 0;
};

namespace {

// The registry stores plain function pointers, so the manager travels as the context. By the time
// this runs the entry has left the registry, so a list refused here stays allocated.
void mgr_mem_callback(uint64_t address, void* context, uint64_t memType) {
    if (context == nullptr) {
        QUIL_LOG(spdlog::level::err, kTag, "SKEL mgr instance lose, will memory leak!");
        return;
    }
    static_cast<CSKELMgr*>(context)->MgrMemCallback(
        reinterpret_cast<QUIL_SKEL_CONFIG_T*>(static_cast<uintptr_t>(address)), memType);
}

}  // namespace

void CSKELMgr::MgrMemCallback(QUIL_SKEL_CONFIG_T* list, uint64_t memType) {
    // GetConfig registers its lists with type 0, the only type accepted here.
    if (memType != 0) {
        QUIL_LOG(spdlog::level::err, kTag, "Release invalid memory type: {}", memType);
        return;
    }
    FreeConfigList(list);
}

// Takes no lock itself: the caller must hold m_mutex. The returned copy of the pointer is what
// keeps the entry alive once the lock is released.
std::shared_ptr<SKEL_ENTRY_T> CSKELMgr::Find(QUIL_SKEL_HANDLE handle) {
    auto it = m_handles.find(handle);
    return it == m_handles.end() ? nullptr : it->second;
}

// Stops the pipeline in three steps but does not free it, so a call that still holds the entry
// meets a stopped pipeline and not a dangling pointer. Called without m_mutex, so a slow stop does
// not hold up calls on other handles.
void CSKELMgr::Teardown(SKEL_ENTRY_T& entry) {
    if (!entry.pPipeline) return;
    entry.pPipeline->BeginStop();
    entry.pPipeline->Stop();
    entry.pPipeline->Destroy();
}

// Picks the models by file name. A name counts if it contains the pattern anywhere, so prefixes
// and suffixes are free. If several files match one pattern, the last one read wins, and the
// directory order is unspecified.
int32_t CSKELMgr::GetSkelModels(const std::string& folder, SKEL_MODEL_PATHS_T& paths) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        QUIL_LOG(spdlog::level::err, kTag, "SKEL open dir: {} fail", folder);
        return kIllegal;
    }
    // Avoids a doubled slash: both "models" and "models/" give "models/name".
    const std::string prefix = !folder.empty() && folder.back() == '/' ? folder : folder + "/";
    while (dirent* e = ::readdir(dir)) {
        if (e->d_type == DT_DIR) continue;
        const std::string name = e->d_name;
        const std::string path = prefix + name;
        if (name.find("hvcp_algo_model") != std::string::npos) {
            paths.strHvcpModelPath = path;
            paths.strHvcpModelName = name;
        } else if (name.find("face_algo_model") != std::string::npos) {
            paths.strFaceModelPath = path;
            paths.strFaceModelName = name;
        } else if (name.find("facewhat_algo_model") != std::string::npos) {
            paths.strFacewhatModelPath = path;
            paths.strFacewhatModelName = name;
        }
    }
    ::closedir(dir);
    paths.strDeployPath = folder;
    // One of the two main models is enough. The facewhat model alone is not, since no pipeline in
    // Create is chosen by it.
    if (paths.strHvcpModelPath.empty() && paths.strFaceModelPath.empty()) {
        QUIL_LOG(spdlog::level::err, kTag, "SKEL create init instance fail");
        return QUIL_SKEL_ERR_CREATE_FAIL;
    }
    return 0;
}

// State changes only at the end: on any failure the new init object is freed, m_initialised stays
// 0 and Init can be called again. The whole call holds the lock, so two threads cannot both
// initialise.
int32_t CSKELMgr::Init(const QUIL_SKEL_INIT_PARAM_T* param) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (param == nullptr) {
        QUIL_LOG_AT(spdlog::level::err, kTag, "Init", "nil pointer");
        return kNil;
    }
    if (m_initialised != 0 || m_init) {
        QUIL_LOG_AT(spdlog::level::err, kTag, "Init", "SKEL already init");
        return QUIL_SKEL_ERR_ALREADY_INIT;
    }
    if (param->pStrModelDeploymentPath == nullptr) {
        QUIL_LOG_AT(spdlog::level::err, kTag, "Init", "Model deployment path empty");
        return kIllegal;
    }
    m_handles.clear();
    // Kept for Create, which copies it into each handle record. A value left by a failed Init does
    // no harm, as the next Init that gets this far overwrites it.
    m_device_id = param->nDeviceId;
    SKEL_MODEL_PATHS_T paths;
    const int32_t rc = GetSkelModels(param->pStrModelDeploymentPath, paths);
    if (rc != 0) return rc;
    auto init = std::unique_ptr<CSKELInit>(new (std::nothrow) CSKELInit(paths));
    if (!init) {
        QUIL_LOG_AT(spdlog::level::err, kTag, "Init", "SKEL create init instance fail");
        return QUIL_SKEL_ERR_CREATE_FAIL;
    }
    const int32_t ret = init->Init();
    if (ret != 0) return ret;
    m_init = std::move(init);
    m_initialised = 1;
    return 0;
}

// Takes everything out under the lock, then works on local copies. Calls that arrive after the
// lock is released find the library not initialised, and a second DeInit gets the same error. The
// order below matters: pipelines stop first, then the init object shuts down, then outstanding
// records are freed, and only then do the objects themselves go.
int32_t CSKELMgr::DeInit() {
    std::unordered_map<QUIL_SKEL_HANDLE, std::shared_ptr<SKEL_ENTRY_T>> handles;
    std::unique_ptr<CSKELInit> init;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_initialised == 0) return kNotInit;
        handles.swap(m_handles);
        init = std::move(m_init);
        m_initialised = 0;
    }
    // Entries are stopped but still owned by the local map, which is emptied after the records
    // have been released.
    for (auto& [handle, entry] : handles) Teardown(*entry);
    if (init) init->DeInit();
    // Records still out are freed while their pipelines and the init object exist.
    CSingleton<CMemMgr>::GetInstance().ReleaseAll();
    handles.clear();
    init.reset();
    return 0;
}

// The state check comes before the pointer check, so a null argument before Init reports not
// initialised. The lock is held throughout because DeInit would otherwise move m_init away during
// the call.
int32_t CSKELMgr::GetCapability(const QUIL_SKEL_CAPABILITY_T** capability) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_initialised == 0) {
        QUIL_LOG_AT(spdlog::level::err, kTag, "GetCapability", "SKEL is not inited");
        return kNotInit;
    }
    if (capability == nullptr || !m_init) {
        QUIL_LOG_AT(spdlog::level::err, kTag, "GetCapability", "nil pointer");
        return kNil;
    }
    QUIL_SKEL_CAPABILITY_T* record = nullptr;
    const int32_t rc = m_init->GetCapability(&record);
    // The caller's pointer is written only on success and keeps its old value on failure.
    if (rc == 0) *capability = record;
    return rc;
}

// Follows the same pattern as GetCapability: state before pointer, lock held while m_init is used,
// output written only on success.
int32_t CSKELMgr::GetVersion(const QUIL_SKEL_VERSION_INFO_T** version) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_initialised == 0) {
        QUIL_LOG_AT(spdlog::level::err, kTag, "GetVersion", "SKEL is not inited");
        return kNotInit;
    }
    if (version == nullptr || !m_init) {
        QUIL_LOG_AT(spdlog::level::err, kTag, "GetVersion", "nil pointer");
        return kNil;
    }
    QUIL_SKEL_VERSION_INFO_T* record = nullptr;
    const int32_t rc = m_init->GetVersion(&record);
    if (rc == 0) *version = record;
    return rc;
}

// The engine is asked on each Create, so the check follows the mode in force at that moment. Type
// 0 is accepted in all three known modes; an unknown mode refuses every type.
int32_t CSKELMgr::CheckNpuTypeConfig(uint32_t npu_type) {
    ZV_ENGINE_NPU_ATTR_T attr{};
    const s32 rc = QUIL_ENGINE_GetVNPUAttr(&attr);
    if (rc != 0) {
        QUIL_LOG(spdlog::level::err, kTag, "QUIL_ENGINE_GetVNPUAttr fail ret={:#x}", static_cast<uint32_t>(rc));
        return kIllegal;
    }
    switch (attr.eHardMode) {
    case ZV_ENGINE_VIRTUAL_NPU_DISABLE:
        if (npu_type == 0) return 0;
        QUIL_LOG(spdlog::level::err, kTag, "vnpu disable, no allow nNpuType:{:#x}", npu_type);
        return kIllegal;
    case ZV_ENGINE_VIRTUAL_NPU_STD:
        // Only one of the values 1, 2 and 4 may be given. A combination such as 1 + 2 = 3 is
        // refused.
        if (npu_type == 0 || npu_type == 1 || npu_type == 2 || npu_type == 4) return 0;
        QUIL_LOG(spdlog::level::err, kTag, "vnpu STD, no allow nNpuType:{:#x}", npu_type);
        return kIllegal;
    case ZV_ENGINE_VIRTUAL_NPU_BIG_LITTLE:
        if (npu_type == 0 || npu_type == 8 || npu_type == 16) return 0;
        QUIL_LOG(spdlog::level::err, kTag, "vnpu BIG-LITTLE, no allow nNpuType:{:#x}", npu_type);
        return kIllegal;
    default:
        QUIL_LOG(spdlog::level::err, kTag, "get vnpu attribute fail, eHardMode:{}, nNpuType:{:#x}",
                 static_cast<int>(attr.eHardMode), npu_type);
        return kIllegal;
    }
}

// Builds the record first, then the pipeline from it, and enters the pair in the map only after
// the pipeline's own Create has succeeded. Up to then the local entry is the sole owner, so each
// early return frees everything and leaves the caller's handle unwritten. The lock is held to the
// end, which keeps m_init in place and makes other calls wait.
int32_t CSKELMgr::Create(const QUIL_SKEL_HANDLE_PARAM_T* param, QUIL_SKEL_HANDLE* handle) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_initialised == 0) {
        QUIL_LOG_AT(spdlog::level::err, kTag, "Create", "SKEL is not inited");
        return kNotInit;
    }
    if (param == nullptr || handle == nullptr || !m_init) {
        QUIL_LOG_AT(spdlog::level::err, kTag, "Create", "nil pointer");
        return kNil;
    }
    if (!m_init->HasModel(static_cast<uint32_t>(param->ePPL))) {
        QUIL_LOG_AT(spdlog::level::err, kTag, "Create", "SKEL ePPL:{} is not support", static_cast<int>(param->ePPL));
        return QUIL_SKEL_ERR_NOT_SUPPORT;
    }
    // Whatever the check failed on, including a failed engine query, the caller sees the
    // illegal-parameter code; the log tells the cases apart.
    if (CheckNpuTypeConfig(param->nNpuType) != 0) return kIllegal;

    auto entry = std::make_shared<SKEL_ENTRY_T>();
    entry->pRecord.reset(new (std::nothrow) SKEL_HANDLE_RECORD_T());
    if (!entry->pRecord) {
        QUIL_LOG_AT(spdlog::level::err, kTag, "Create", "SKEL create instance fail");
        return QUIL_SKEL_ERR_CREATE_FAIL;
    }
    SKEL_HANDLE_RECORD_T& record = *entry->pRecord;
    record.nDeviceId = m_device_id;
    record.stModelPaths = m_init->GetModelPaths();
    // The record's own address becomes the public handle. It is unique while the record lives, and
    // since a call in progress keeps the record alive, the address cannot come back for a new
    // handle in the meantime.
    record.pSelf = &record;
    record.stParam = MakeAnalysisParam(*param);
    // The record must be complete by now, as the pipeline is constructed from it. If the type
    // matches neither branch or its model path is empty, pPipeline stays null and the check below
    // reports the failure.
    if (param->ePPL == QUIL_SKEL_PPL_HVCP && !record.stModelPaths.strHvcpModelPath.empty())
        entry->pPipeline.reset(new (std::nothrow) CHVCP(record));
    else if (param->ePPL == QUIL_SKEL_PPL_FACE && !record.stModelPaths.strFaceModelPath.empty())
        entry->pPipeline.reset(new (std::nothrow) CFACE(record));
    if (!entry->pPipeline) {
        QUIL_LOG_AT(spdlog::level::err, kTag, "Create", "SKEL create instance fail");
        return QUIL_SKEL_ERR_CREATE_FAIL;
    }
    const int32_t rc = entry->pPipeline->Create();
    if (rc != 0) return rc;
    *handle = record.pSelf;
    // From here the map shares ownership, so the pipeline outlives this call.
    m_handles.emplace(record.pSelf, entry);
    // Set before Start so that the limit holds from the first frame. A depth of 0 leaves the
    // pipeline's own limit in place.
    if (param->nFrameDepth != 0) entry->pPipeline->SetQueueLimit(param->nFrameDepth);
    entry->pPipeline->Start();
    return 0;
}

// Finds and removes the entry under the lock, then stops it with the lock released. Of two threads
// destroying the same handle, one gets the entry and the other gets not found.
int32_t CSKELMgr::Destroy(QUIL_SKEL_HANDLE handle) {
    std::shared_ptr<SKEL_ENTRY_T> entry;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_initialised == 0) {
            QUIL_LOG_AT(spdlog::level::err, kTag, "Destroy", "SKEL is not inited");
            return kNotInit;
        }
        // Returns the same code as a failed lookup; only the log message differs.
        if (m_handles.empty()) {
            QUIL_LOG_AT(spdlog::level::err, kTag, "Destroy", "SKEL handle {} not exist", handle);
            return QUIL_SKEL_ERR_NOT_FOUND;
        }
        auto it = m_handles.find(handle);
        if (it == m_handles.end()) {
            QUIL_LOG_AT(spdlog::level::err, kTag, "Destroy", "SKEL handle {} not found", handle);
            return QUIL_SKEL_ERR_NOT_FOUND;
        }
        if (!it->second->pPipeline) {
            QUIL_LOG_AT(spdlog::level::err, kTag, "Destroy", "SKEL handle {} instance is nil", handle);
            return kNil;
        }
        // Out of the map first: later calls with this handle get their error code.
        entry = it->second;
        m_handles.erase(it);
    }
    Teardown(*entry);
    // Calls still inside the pipeline hold their own reference; the last one frees it.
    return 0;
}

// Shared opening of the per-handle calls: declares `entry`, looks it up under the lock and
// releases the lock before the body goes on. The pipeline call then runs unlocked, so a long wait
// on one handle blocks neither other handles nor Destroy. It expects `handle` in scope. An unknown
// handle and a null argument both return the null-pointer code, unlike Destroy, which reports not
// found.
#define SKEL_FIND_OR_RETURN(fn, entry, extra_null)                                 \
    std::shared_ptr<SKEL_ENTRY_T> entry;                                           \
    {                                                                              \
        std::lock_guard<std::mutex> lock(m_mutex);                                 \
        if (m_initialised == 0) {                                                  \
            QUIL_LOG_AT(spdlog::level::err, kTag, fn, "SKEL is not inited");       \
            return kNotInit;                                                       \
        }                                                                          \
        entry = Find(handle);                                                      \
    }                                                                              \
    if ((extra_null) || !entry || !entry->pPipeline) {                             \
        QUIL_LOG_AT(spdlog::level::err, kTag, fn, "nil pointer");                  \
        return kNil;                                                               \
    }

int32_t CSKELMgr::RegisterResultCallback(QUIL_SKEL_HANDLE handle, QUIL_SKEL_RESULT_CALLBACK_FUNC callback,
                                         void* user) {
    // A null callback is passed on to the pipeline; only the handle is checked here.
    SKEL_FIND_OR_RETURN("RegisterResultCallback", entry, false)
    return entry->pPipeline->RegisterResultCallback(callback, user);
}

int32_t CSKELMgr::SendFrame(QUIL_SKEL_HANDLE handle, const QUIL_SKEL_FRAME_T* frame, int32_t timeout) {
    SKEL_FIND_OR_RETURN("SendFrame", entry, frame == nullptr)
    return entry->pPipeline->SendFrame(*frame, timeout);
}

// The pipeline fills in the result pointer; here only its address is checked for null.
int32_t CSKELMgr::GetResult(QUIL_SKEL_HANDLE handle, QUIL_SKEL_RESULT_T** result, int32_t timeout) {
    SKEL_FIND_OR_RETURN("GetResult", entry, result == nullptr)
    return entry->pPipeline->GetResult(result, timeout);
}

// Builds a new list from the pipeline's current settings on each call, so the caller holds a
// snapshot that later changes do not touch.
int32_t CSKELMgr::GetConfig(QUIL_SKEL_HANDLE handle, const QUIL_SKEL_CONFIG_T** config) {
    SKEL_FIND_OR_RETURN("GetConfig", entry, config == nullptr)
    QUIL_SKEL_CONFIG_T* list = BuildConfigList(entry->pPipeline->GetConfig());
    if (list == nullptr) {
        QUIL_LOG_AT(spdlog::level::err, kTag, "GetConfig", "SKEL alloc config list fail");
        return QUIL_SKEL_ERR_CREATE_FAIL;
    }
    // Registering makes the list releasable: the caller gives it back through QUIL_SKEL_Release,
    // and DeInit frees it otherwise. It must happen before the pointer is handed out, or an early
    // release would not find it.
    CSingleton<CMemMgr>::GetInstance().RegisterMem(reinterpret_cast<uint64_t>(list), this, 0, mgr_mem_callback);
    *config = list;
    return 0;
}

// Starts from the settings in force and lays the caller's list over them, so whatever
// ParseConfigParam leaves alone keeps its present value.
int32_t CSKELMgr::SetConfig(QUIL_SKEL_HANDLE handle, const QUIL_SKEL_CONFIG_T* config) {
    SKEL_FIND_OR_RETURN("SetConfig", entry, config == nullptr)
    QUIL_SKEL_ANALYSIS_PARAM_T param = entry->pPipeline->GetConfig();
    ParseConfigParam(*config, param);
    return entry->pPipeline->SetConfig(param);
}

#undef SKEL_FIND_OR_RETURN

// Looks the pointer up by address without reading through it, so an unknown pointer, or one
// already released, yields not found. It does not ask whether the library is initialised; after
// DeInit the registry has been emptied and old pointers are simply not found.
int32_t CSKELMgr::Release(void* p) {
    if (p == nullptr) {
        QUIL_LOG_AT(spdlog::level::err, kTag, "Release", "nil pointer");
        return kNil;
    }
    return CSingleton<CMemMgr>::GetInstance().ReleaseMem(reinterpret_cast<uint64_t>(p)) == 0
               ? 0
               : QUIL_SKEL_ERR_NOT_FOUND;
}

}  // namespace quil::skel

using quil::skel::CSKELMgr;

extern "C" {

// The exports only forward to the manager, which is built on the first call that needs it.
// Argument and state checks all happen there.
int32_t QUIL_SKEL_Init(const QUIL_SKEL_INIT_PARAM_T* pParam) { return CSKELMgr::GetInstance().Init(pParam); }
int32_t QUIL_SKEL_DeInit(void) { return CSKELMgr::GetInstance().DeInit(); }
int32_t QUIL_SKEL_GetCapability(const QUIL_SKEL_CAPABILITY_T** ppstCapability) {
    return CSKELMgr::GetInstance().GetCapability(ppstCapability);
}
int32_t QUIL_SKEL_GetVersion(const QUIL_SKEL_VERSION_INFO_T** ppstVersion) {
    return CSKELMgr::GetInstance().GetVersion(ppstVersion);
}
int32_t QUIL_SKEL_Create(const QUIL_SKEL_HANDLE_PARAM_T* pParam, QUIL_SKEL_HANDLE* pHandle) {
    return CSKELMgr::GetInstance().Create(pParam, pHandle);
}
int32_t QUIL_SKEL_RegisterResultCallback(QUIL_SKEL_HANDLE handle, QUIL_SKEL_RESULT_CALLBACK_FUNC callback,
                                         void* userData) {
    return CSKELMgr::GetInstance().RegisterResultCallback(handle, callback, userData);
}
int32_t QUIL_SKEL_SendFrame(QUIL_SKEL_HANDLE handle, const QUIL_SKEL_FRAME_T* pstFrame, int32_t nTimeout) {
    return CSKELMgr::GetInstance().SendFrame(handle, pstFrame, nTimeout);
}
int32_t QUIL_SKEL_GetResult(QUIL_SKEL_HANDLE handle, QUIL_SKEL_RESULT_T** ppstResult, int32_t nTimeout) {
    return CSKELMgr::GetInstance().GetResult(handle, ppstResult, nTimeout);
}
// The one export that does not go through the manager instance.
int32_t QUIL_SKEL_Release(void* p) { return CSKELMgr::Release(p); }
int32_t QUIL_SKEL_Destroy(QUIL_SKEL_HANDLE handle) { return CSKELMgr::GetInstance().Destroy(handle); }
int32_t QUIL_SKEL_GetConfig(QUIL_SKEL_HANDLE handle, const QUIL_SKEL_CONFIG_T** ppstConfig) {
    return CSKELMgr::GetInstance().GetConfig(handle, ppstConfig);
}
int32_t QUIL_SKEL_SetConfig(QUIL_SKEL_HANDLE handle, const QUIL_SKEL_CONFIG_T* pstConfig) {
    return CSKELMgr::GetInstance().SetConfig(handle, pstConfig);
}

}  // extern "C"
