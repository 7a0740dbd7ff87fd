#include "skel_param.hpp"

#include <cstdlib>
#include <cstring>
#include <new>

#include "logger.hpp"

namespace quil::skel {
namespace {

constexpr const char* kTag = "SKEL";
constexpr const char* kClassNames[] = {"body", "vehicle", "cycle", "face", "plate"};

using Param = QUIL_SKEL_ANALYSIS_PARAM_T;

// One configuration key: its value size, how it is reported into a buffer of that size, and
// how a value of that size is stored (null for a key that is only reported).
struct KeyEntry {
    const char* key;
    uint32_t size;
    void (*get)(const Param&, void* out);
    void (*set)(Param&, const void* in);
};

float ReadFloat(const void* in) {
    float value;
    std::memcpy(&value, in, sizeof value);
    return value;
}

void WriteFloat(void* out, float value) { std::memcpy(out, &value, sizeof value); }

// Truncation toward zero into an unsigned integer, as the float-to-u32 conversion of the
// interface does; values outside the range give the low bits of the truncated value.
uint32_t TruncToU32(float value) {
    return static_cast<uint32_t>(static_cast<int64_t>(value));
}

template <uint8_t Param::*Field>
void GetCount(const Param& p, void* out) { WriteFloat(out, static_cast<float>(p.*Field)); }
template <uint8_t Param::*Field>
void SetCount(Param& p, const void* in) { p.*Field = static_cast<uint8_t>(TruncToU32(ReadFloat(in))); }

template <int Class>
void GetConfidence(const Param& p, void* out) {
    auto it = p.mapClassFilter.find(kClassNames[Class]);
    WriteFloat(out, it == p.mapClassFilter.end() ? 0.0f : it->second.fConfidence);
}
template <int Class>
void SetConfidence(Param& p, const void* in) { p.mapClassFilter[kClassNames[Class]].fConfidence = ReadFloat(in); }

template <int Class>
void GetMinSize(const Param& p, void* out) {
    QUIL_SKEL_OBJECT_SIZE_T size{};
    auto it = p.mapClassFilter.find(kClassNames[Class]);
    if (it != p.mapClassFilter.end()) size = {it->second.nMinWidth, it->second.nMinHeight};
    std::memcpy(out, &size, sizeof size);
}
template <int Class>
void SetMinSize(Param& p, const void* in) {
    QUIL_SKEL_OBJECT_SIZE_T size;
    std::memcpy(&size, in, sizeof size);
    QUIL_SKEL_CLASS_FILTER_T& filter = p.mapClassFilter[kClassNames[Class]];
    filter.nMinWidth = size.nWidth;
    filter.nMinHeight = size.nHeight;
}

template <int Class>
void GetQuality(const Param& p, void* out) {
    QUIL_SKEL_PUSH_QUALITY_T quality{};
    auto it = p.mapPushQuality.find(kClassNames[Class]);
    if (it != p.mapPushQuality.end()) quality = it->second;
    std::memcpy(out, &quality, sizeof quality);
}
template <int Class>
void SetQuality(Param& p, const void* in) { std::memcpy(&p.mapPushQuality[kClassNames[Class]], in, sizeof(QUIL_SKEL_PUSH_QUALITY_T)); }

template <typename T, T Param::*Field>
void GetBytes(const Param& p, void* out) { std::memcpy(out, &(p.*Field), sizeof(T)); }
template <typename T, T Param::*Field>
void SetBytes(Param& p, const void* in) { std::memcpy(&(p.*Field), in, sizeof(T)); }

void GetPushBind(const Param& p, void* out) { WriteFloat(out, static_cast<float>(p.nPushBindEnable)); }
void GetTrackDisable(const Param& p, void* out) { WriteFloat(out, p.nTrackEnable == 0 ? 1.0f : 0.0f); }
void SetTrackDisable(Param& p, const void* in) { p.nTrackEnable = TruncToU32(ReadFloat(in)) == 0 ? 1 : 0; }

enum { kBody, kVehicle, kCycle, kFace, kPlate };

const KeyEntry kKeys[] = {
    {"body_max_target_count", 4, GetCount<&Param::nBodyMaxTargetCount>, SetCount<&Param::nBodyMaxTargetCount>},
    {"vehicle_max_target_count", 4, GetCount<&Param::nVehicleMaxTargetCount>, SetCount<&Param::nVehicleMaxTargetCount>},
    {"cycle_max_target_count", 4, GetCount<&Param::nCycleMaxTargetCount>, SetCount<&Param::nCycleMaxTargetCount>},
    {"body_confidence", 4, GetConfidence<kBody>, SetConfidence<kBody>},
    {"face_confidence", 4, GetConfidence<kFace>, SetConfidence<kFace>},
    {"vehicle_confidence", 4, GetConfidence<kVehicle>, SetConfidence<kVehicle>},
    {"cycle_confidence", 4, GetConfidence<kCycle>, SetConfidence<kCycle>},
    {"plate_confidence", 4, GetConfidence<kPlate>, SetConfidence<kPlate>},
    {"crop_encoder_qpLevel", 4, GetBytes<float, &Param::fCropEncoderQpLevel>, SetBytes<float, &Param::fCropEncoderQpLevel>},
    {"body_min_size", 8, GetMinSize<kBody>, SetMinSize<kBody>},
    {"face_min_size", 8, GetMinSize<kFace>, SetMinSize<kFace>},
    {"vehicle_min_size", 8, GetMinSize<kVehicle>, SetMinSize<kVehicle>},
    {"cycle_min_size", 8, GetMinSize<kCycle>, SetMinSize<kCycle>},
    {"plate_min_size", 8, GetMinSize<kPlate>, SetMinSize<kPlate>},
    {"detect_roi", 20, GetBytes<QUIL_SKEL_ROI_CONFIG_T, &Param::stDetectRoi>, SetBytes<QUIL_SKEL_ROI_CONFIG_T, &Param::stDetectRoi>},
    {"push_strategy", 16, GetBytes<QUIL_SKEL_PUSH_STRATEGY_T, &Param::stPushStrategy>, SetBytes<QUIL_SKEL_PUSH_STRATEGY_T, &Param::stPushStrategy>},
    {"crop_encoder", 16, GetBytes<QUIL_SKEL_CROP_ENCODER_T, &Param::stCropEncoder>, SetBytes<QUIL_SKEL_CROP_ENCODER_T, &Param::stCropEncoder>},
    {"resize_panorama_encoder_config", 8, GetBytes<QUIL_SKEL_RESIZE_PANORAMA_ENCODER_T, &Param::stResizePanoramaEncoder>,
     SetBytes<QUIL_SKEL_RESIZE_PANORAMA_ENCODER_T, &Param::stResizePanoramaEncoder>},
    {"push_panorama", 8, GetBytes<QUIL_SKEL_PUSH_PANORAMA_T, &Param::stPushPanorama>, SetBytes<QUIL_SKEL_PUSH_PANORAMA_T, &Param::stPushPanorama>},
    {"push_quality_body", 24, GetQuality<kBody>, SetQuality<kBody>},
    {"push_quality_vehicle", 24, GetQuality<kVehicle>, SetQuality<kVehicle>},
    {"push_quality_cycle", 24, GetQuality<kCycle>, SetQuality<kCycle>},
    {"push_quality_face", 24, GetQuality<kFace>, SetQuality<kFace>},
    {"push_quality_plate", 24, GetQuality<kPlate>, SetQuality<kPlate>},
    {"push_bind_enable", 4, GetPushBind, nullptr},
    {"track_disable", 4, GetTrackDisable, SetTrackDisable},
};
static_assert(sizeof(kKeys) / sizeof(kKeys[0]) + 1 == kConfigListSize, "26 keys and one empty entry");

const KeyEntry* FindKey(const char* key) {
    for (const KeyEntry& entry : kKeys)
        if (std::strcmp(entry.key, key) == 0) return &entry;
    return nullptr;
}

}  // namespace

QUIL_SKEL_ANALYSIS_PARAM_T::QUIL_SKEL_ANALYSIS_PARAM_T() {
    mapClassFilter = {{"body", {0, 0, 0.55f}},
                      {"vehicle", {0, 0, 0.5f}},
                      {"cycle", {0, 0, 0.5f}},
                      {"face", {0, 0, 0.5f}},
                      {"plate", {0, 0, 0.5f}}};
    for (const char* name : kClassNames) mapPushQuality[name] = QUIL_SKEL_PUSH_QUALITY_T{};
    QUIL_SKEL_PUSH_QUALITY_T face{};
    const float words[4] = {180.0f, 180.0f, 180.0f, 1.0f};
    std::memcpy(&face.nWords[2], words, sizeof words);
    mapPushQuality["face"] = face;
}

QUIL_SKEL_ANALYSIS_PARAM_T MakeAnalysisParam(const QUIL_SKEL_HANDLE_PARAM_T& handle_param) {
    QUIL_SKEL_ANALYSIS_PARAM_T param;
    param.ePPL = static_cast<uint32_t>(handle_param.ePPL);
    param.nNpuType = handle_param.nNpuType;
    param.nFrameDepth = handle_param.nFrameDepth == 0 ? 1 : handle_param.nFrameDepth;
    param.nWidth = handle_param.nWidth;
    param.nHeight = handle_param.nHeight;
    param.nReserved = handle_param.nReserved;
    param.nSlotCount = handle_param.nSlotCount;
    ParseConfigParam(handle_param.stConfig, param);
    return param;
}

void ParseConfigParam(const QUIL_SKEL_CONFIG_T& config, QUIL_SKEL_ANALYSIS_PARAM_T& param) {
    if (config.nSize == 0 || config.pstItems == nullptr) return;
    for (uint32_t i = 0; i < config.nSize; ++i) {
        const QUIL_SKEL_CONFIG_ITEM_T& item = config.pstItems[i];
        if (item.pstrKey == nullptr || item.pValue == nullptr) continue;
        const KeyEntry* entry = FindKey(item.pstrKey);
        if (entry == nullptr || entry->set == nullptr) {
            QUIL_LOG_AT(spdlog::level::err, kTag, "ParseConfigParam", "SKEL cmd: {} not support", item.pstrKey);
            continue;
        }
        if (item.nValueSize != entry->size) {
            QUIL_LOG_AT(spdlog::level::err, kTag, "ParseConfigParam", "SKEL {} size({}) no match", item.pstrKey,
                        item.nValueSize);
            continue;
        }
        entry->set(param, item.pValue);
    }
}

void FreeConfigList(QUIL_SKEL_CONFIG_T* list) {
    if (list == nullptr) return;
    if (list->pstItems != nullptr) {
        for (uint32_t i = 0; i < list->nSize; ++i) std::free(list->pstItems[i].pValue);
        std::free(list->pstItems);
    }
    std::free(list);
}

QUIL_SKEL_CONFIG_T* BuildConfigList(const QUIL_SKEL_ANALYSIS_PARAM_T& param) {
    auto* list = static_cast<QUIL_SKEL_CONFIG_T*>(std::calloc(1, sizeof(QUIL_SKEL_CONFIG_T)));
    if (list == nullptr) {
        QUIL_LOG(spdlog::level::err, kTag, "no memory for the configuration list");
        return nullptr;
    }
    list->pstItems = static_cast<QUIL_SKEL_CONFIG_ITEM_T*>(std::calloc(kConfigListSize, sizeof(QUIL_SKEL_CONFIG_ITEM_T)));
    if (list->pstItems == nullptr) {
        QUIL_LOG(spdlog::level::err, kTag, "no memory for the configuration entries");
        std::free(list);
        return nullptr;
    }
    list->nSize = kConfigListSize;
    uint32_t index = 0;
    for (const KeyEntry& entry : kKeys) {
        void* value = std::calloc(1, entry.size);
        if (value == nullptr) {
            QUIL_LOG(spdlog::level::err, kTag, "no memory for the value of {}", entry.key);
            FreeConfigList(list);
            return nullptr;
        }
        entry.get(param, value);
        list->pstItems[index].pstrKey = entry.key;
        list->pstItems[index].pValue = value;
        list->pstItems[index].nValueSize = entry.size;
        ++index;
    }
    return list;
}

}  // namespace quil::skel
