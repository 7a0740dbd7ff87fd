#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "quil_skel_type.h"

namespace quil::skel {

// The parameter block of one pipeline, with its defaults. The handle keeps one copy, the
// pipeline another (read and written under the pipeline's parameter lock).
struct QUIL_SKEL_ANALYSIS_PARAM_T {
    uint32_t ePPL = QUIL_SKEL_PPL_HVCP;
    uint32_t nNpuType = 0;
    uint32_t nFrameDepth = 1;
    uint32_t nWidth = 1920;
    uint32_t nHeight = 1080;
    uint32_t nReserved = 1;
    uint32_t nSlotCount = 0;
    float fCropEncoderQpLevel = 75.0f;
    uint32_t nPushBindEnable = 1;
    uint32_t nTrackEnable = 1;
    QUIL_SKEL_ROI_CONFIG_T stDetectRoi{};
    QUIL_SKEL_PUSH_STRATEGY_T stPushStrategy{{3, 2000, 1, 0}};
    uint8_t nBodyMaxTargetCount = 0;
    uint8_t nVehicleMaxTargetCount = 0;
    uint8_t nCycleMaxTargetCount = 0;
    QUIL_SKEL_CROP_ENCODER_T stCropEncoder{};
    QUIL_SKEL_RESIZE_PANORAMA_ENCODER_T stResizePanoramaEncoder{};
    QUIL_SKEL_PUSH_PANORAMA_T stPushPanorama{};
    std::unordered_map<std::string, QUIL_SKEL_CLASS_FILTER_T> mapClassFilter;
    std::unordered_map<std::string, QUIL_SKEL_PUSH_QUALITY_T> mapPushQuality;

    // Defaults, including the five class entries of both tables.
    QUIL_SKEL_ANALYSIS_PARAM_T();
};

// Defaults, then the handle parameter's fields (nFrameDepth 0 stored as 1), then its stConfig.
QUIL_SKEL_ANALYSIS_PARAM_T MakeAnalysisParam(const QUIL_SKEL_HANDLE_PARAM_T& handle_param);

// Applies a key/value list to `param`, entry by entry; rejected entries are logged and skipped,
// so the list as a whole never fails.
void ParseConfigParam(const QUIL_SKEL_CONFIG_T& config, QUIL_SKEL_ANALYSIS_PARAM_T& param);

// The 27-entry list of every reported key (the last entry empty), in table order, built from a
// snapshot of a parameter block. Null when memory cannot be had. The caller registers it for
// release; FreeConfigList frees it.
QUIL_SKEL_CONFIG_T* BuildConfigList(const QUIL_SKEL_ANALYSIS_PARAM_T& param);
void FreeConfigList(QUIL_SKEL_CONFIG_T* list);

// Number of entries of a built list.
constexpr uint32_t kConfigListSize = 27;

}  // namespace quil::skel
