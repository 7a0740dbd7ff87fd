/*
 * Holds the model paths, tells which pipelines they enable, and hands out version and capability
 * records on the heap. Init checks the paths and opens the other calls, and DeInit closes them and
 * clears the paths. Each finished record is registered with CMemMgr by its address, with this
 * object as context and a memory type. A release comes back through init_mem_callback to
 * InitMemCallback, which picks the record layout from that type. The object is registered as a raw
 * pointer, so it must stay alive until its records are released.
 */
#include "skel_init.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "logger.hpp"
#include "mem_mgr.hpp"

namespace quil::skel {
namespace {

constexpr const char* kTag = "SKEL";
constexpr const char* kVersion = "QUIL_SKEL_V1.0.0";
constexpr uint64_t kVersionType = 0;
constexpr uint64_t kCapabilityType = 1;

// Frees the strings before the array that holds them. A null array is accepted whatever the count
// says.
void FreePairs(QUIL_SKEL_TEXT_PAIR_T* pairs, uint32_t count) {
    if (pairs == nullptr) return;
    for (uint32_t i = 0; i < count; ++i) {
        std::free(pairs[i].pstrName);
        std::free(pairs[i].pstrValue);
    }
    std::free(pairs);
}

}  // namespace

// Drops the extension, turns the character before the last "V" into a colon and appends the
// suffix: "hvcp_V2.bin" with "hvcp_algo_ppl" becomes "hvcp:V2:hvcp_algo_ppl". A name without a dot
// is kept whole. The result comes from calloc and must be released with std::free.
char* BuildPipelineName(const std::string& file_name, const char* suffix) {
    std::string text = file_name;
    const size_t dot = text.rfind('.');
    if (dot != std::string::npos) {
        text.resize(dot);
        // The first "V" backwards from the dot that is not the text's first character.
        for (size_t k = text.size(); k-- > 1;) {
            if (text[k] == 'V') {
                text[k - 1] = ':';
                break;
            }
        }
    }
    // The 15 extra bytes hold the colon, a suffix of 13 characters and the terminator; snprintf
    // cuts a longer suffix short.
    char* name = static_cast<char*>(std::calloc(file_name.size() + 15, 1));
    if (name == nullptr) return nullptr;
    std::snprintf(name, file_name.size() + 15, "%s:%s", text.c_str(), suffix);
    return name;
}

CSKELInit::CSKELInit(SKEL_MODEL_PATHS_T paths) : stModelPaths(std::move(paths)) {}

// Requires a deployment path and at least one of the two model paths. A failed call leaves the
// object uninitialised.
int32_t CSKELInit::Init() {
    if (bInited) return QUIL_SKEL_ERR_ALREADY_INIT;
    if (stModelPaths.strDeployPath.empty()) {
        QUIL_LOG(spdlog::level::err, kTag, "SKEL model deployment path empty");
        return QUIL_SKEL_ERR_ILLEGAL_PARAM;
    }
    if (stModelPaths.strHvcpModelPath.empty() && stModelPaths.strFaceModelPath.empty())
        return QUIL_SKEL_ERR_ILLEGAL_PARAM;
    bInited = 1;
    return 0;
}

// Clears the paths given to the constructor, so a later Init on the same object fails on the empty
// deployment path. Records already handed out are not touched.
int32_t CSKELInit::DeInit() {
    if (!bInited) {
        QUIL_LOG(spdlog::level::err, kTag, "SKEL is not inited");
        return QUIL_SKEL_ERR_NOT_INIT;
    }
    bInited = 0;
    stModelPaths = SKEL_MODEL_PATHS_T{};
    return 0;
}

// Decides by the model path, whereas GetCapability lists pipelines by the model name.
bool CSKELInit::HasModel(uint32_t ppl) {
    if (!bInited) return false;
    if (ppl == QUIL_SKEL_PPL_HVCP) return !stModelPaths.strHvcpModelPath.empty();
    if (ppl == QUIL_SKEL_PPL_FACE) return !stModelPaths.strFaceModelPath.empty();
    return false;
}

SKEL_MODEL_PATHS_T CSKELInit::GetModelPaths() { return stModelPaths; }

int32_t CSKELInit::GetVersion(QUIL_SKEL_VERSION_INFO_T** version) {
    if (!bInited) {
        QUIL_LOG(spdlog::level::err, kTag, "SKEL is not inited");
        return QUIL_SKEL_ERR_NOT_INIT;
    }
    if (version == nullptr) {
        QUIL_LOG(spdlog::level::err, kTag, "nil pointer");
        return QUIL_SKEL_ERR_NULL_POINTER;
    }
    // Zeroed memory matters: the pair fields stay null and zero, which FreePairs relies on at
    // release.
    auto* record = static_cast<QUIL_SKEL_VERSION_INFO_T*>(std::calloc(1, sizeof(QUIL_SKEL_VERSION_INFO_T)));
    char* text = static_cast<char*>(std::calloc(17, 1));
    if (record == nullptr || text == nullptr) {
        std::free(record);
        std::free(text);
        QUIL_LOG(spdlog::level::err, kTag, "no memory for the version record");
        return QUIL_SKEL_ERR_CREATE_FAIL;
    }
    // The version text has 16 characters, and the 17th byte copied is its terminator.
    std::memcpy(text, kVersion, 17);
    record->pstrVersion = text;
    *version = record;
    CSingleton<CMemMgr>::GetInstance().RegisterMem(reinterpret_cast<uint64_t>(record), this, kVersionType,
                                                   init_mem_callback);
    return 0;
}

// Lists one entry for each model name that is set, HVCP before FACE. With no names the record is
// still returned, with a null list and size 0.
int32_t CSKELInit::GetCapability(QUIL_SKEL_CAPABILITY_T** capability) {
    if (!bInited) {
        QUIL_LOG(spdlog::level::err, kTag, "SKEL is not inited");
        return QUIL_SKEL_ERR_NOT_INIT;
    }
    if (capability == nullptr) {
        QUIL_LOG(spdlog::level::err, kTag, "nil pointer");
        return QUIL_SKEL_ERR_NULL_POINTER;
    }
    auto* record = static_cast<QUIL_SKEL_CAPABILITY_T*>(std::calloc(1, sizeof(QUIL_SKEL_CAPABILITY_T)));
    if (record == nullptr) {
        QUIL_LOG(spdlog::level::err, kTag, "no memory for the capability record");
        return QUIL_SKEL_ERR_CREATE_FAIL;
    }
    const uint32_t count = (stModelPaths.strHvcpModelName.empty() ? 0u : 1u) +
                           (stModelPaths.strFaceModelName.empty() ? 0u : 1u);
    if (count > 0) {
        record->pstPPLs = static_cast<QUIL_SKEL_PPL_INFO_T*>(std::calloc(count, sizeof(QUIL_SKEL_PPL_INFO_T)));
        if (record->pstPPLs == nullptr) {
            std::free(record);
            QUIL_LOG(spdlog::level::err, kTag, "no memory for the capability record");
            return QUIL_SKEL_ERR_CREATE_FAIL;
        }
        record->nPPLSize = count;
    }
    const struct {
        const std::string& name;
        QUIL_SKEL_PPL_E ppl;
        const char* suffix;
    } kinds[] = {{stModelPaths.strHvcpModelName, QUIL_SKEL_PPL_HVCP, "hvcp_algo_ppl"},
                 {stModelPaths.strFaceModelName, QUIL_SKEL_PPL_FACE, "face_algo_ppl"}};
    uint32_t index = 0;
    for (const auto& kind : kinds) {
        // Skips the same empty names that count left out, so index stays below the allocated size.
        if (kind.name.empty()) continue;
        char* name = BuildPipelineName(kind.name, kind.suffix);
        if (name == nullptr) {
            QUIL_LOG_AT(spdlog::level::err, kTag, "operator()", "SKEL alloc file name fail");
            // The record is not registered yet, so it is released directly. Entries without a name
            // are still null from calloc, and freeing them does nothing.
            InitMemCallback(reinterpret_cast<uint64_t>(record), kCapabilityType);
            return QUIL_SKEL_ERR_CREATE_FAIL;
        }
        record->pstPPLs[index].ePPL = kind.ppl;
        record->pstPPLs[index].pstrPPLName = name;
        ++index;
    }
    *capability = record;
    CSingleton<CMemMgr>::GetInstance().RegisterMem(reinterpret_cast<uint64_t>(record), this, kCapabilityType,
                                                   init_mem_callback);
    return 0;
}

void CSKELInit::InitMemCallback(uint64_t address, uint64_t memType) {
    // The type is checked before the address is used, because it alone tells which structure lies
    // there.
    if (memType != kVersionType && memType != kCapabilityType) {
        QUIL_LOG(spdlog::level::err, kTag, "SKEL Release invalid memory type: {}", memType);
        return;
    }
    if (address == 0) return;
    if (memType == kVersionType) {
        auto* record = reinterpret_cast<QUIL_SKEL_VERSION_INFO_T*>(address);
        std::free(record->pstrVersion);
        FreePairs(record->pstPairs, record->nPairSize);
        std::free(record);
        return;
    }
    auto* record = reinterpret_cast<QUIL_SKEL_CAPABILITY_T*>(address);
    if (record->pstPPLs != nullptr) {
        for (uint32_t i = 0; i < record->nPPLSize; ++i) std::free(record->pstPPLs[i].pstrPPLName);
        std::free(record->pstPPLs);
    }
    FreePairs(record->pstPairs, record->nPairSize);
    std::free(record);
}

// Plain function for CMemMgr that turns the context back into the object. With a null context the
// record is not freed.
void init_mem_callback(uint64_t address, void* context, uint64_t memType) {
    if (context == nullptr) {
        QUIL_LOG(spdlog::level::err, kTag, "SKEL instance lose, will memory leak!");
        return;
    }
    static_cast<CSKELInit*>(context)->InitMemCallback(address, memType);
}

}  // namespace quil::skel
