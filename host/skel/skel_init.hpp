#pragma once

#include <cstdint>
#include <string>

#include "quil_skel_type.h"

namespace quil::skel {

struct SKEL_MODEL_PATHS_T {
    std::string strDeployPath;
    std::string strHvcpModelPath;
    std::string strHvcpModelName;
    std::string strFaceModelPath;
    std::string strFaceModelName;
    std::string strFacewhatModelPath;
    std::string strFacewhatModelName;
};

// The library's initialisation object: model deployment paths, and the version and capability
// records it builds, registers for release and frees again.
class CSKELInit {
public:
    explicit CSKELInit(SKEL_MODEL_PATHS_T paths);
    virtual ~CSKELInit() = default;

    virtual int32_t Init();
    virtual int32_t DeInit();
    virtual int32_t GetCapability(QUIL_SKEL_CAPABILITY_T** capability);
    virtual int32_t GetVersion(QUIL_SKEL_VERSION_INFO_T** version);
    virtual bool HasModel(uint32_t ppl);
    virtual SKEL_MODEL_PATHS_T GetModelPaths();
    virtual void InitMemCallback(uint64_t address, uint64_t memType);

private:
    uint32_t bInited = 0;
    SKEL_MODEL_PATHS_T stModelPaths;
};

// Release function of the version (type 0) and capability (type 1) records.
void init_mem_callback(uint64_t address, void* context, uint64_t memType);

// "name:Vx.y.z:suffix" from a model file name; null without memory.
char* BuildPipelineName(const std::string& file_name, const char* suffix);

}  // namespace quil::skel
