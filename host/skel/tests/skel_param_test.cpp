#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "skel_param.hpp"

namespace quil::skel {
namespace {

float FloatOf(const QUIL_SKEL_CONFIG_ITEM_T& item) {
    float value;
    std::memcpy(&value, item.pValue, sizeof value);
    return value;
}

const QUIL_SKEL_CONFIG_ITEM_T* Find(const QUIL_SKEL_CONFIG_T& list, const char* key) {
    for (uint32_t i = 0; i < list.nSize; ++i)
        if (list.pstItems[i].pstrKey != nullptr && std::strcmp(list.pstItems[i].pstrKey, key) == 0)
            return &list.pstItems[i];
    return nullptr;
}

struct ListGuard {
    QUIL_SKEL_CONFIG_T* list;
    ~ListGuard() { FreeConfigList(list); }
};

TEST(SkelConfig, ListHas27EntriesInTableOrderWithDefaults) {
    QUIL_SKEL_HANDLE_PARAM_T handle{};
    handle.ePPL = QUIL_SKEL_PPL_FACE;
    const QUIL_SKEL_ANALYSIS_PARAM_T param = MakeAnalysisParam(handle);
    EXPECT_EQ(param.nFrameDepth, 1u);  // 0 stored as 1
    ListGuard guard{BuildConfigList(param)};
    ASSERT_NE(guard.list, nullptr);
    const QUIL_SKEL_CONFIG_T& list = *guard.list;
    ASSERT_EQ(list.nSize, 27u);
    EXPECT_EQ(list.pstItems[26].pstrKey, nullptr);
    EXPECT_EQ(list.pstItems[26].pValue, nullptr);
    EXPECT_EQ(list.pstItems[26].nValueSize, 0u);
    const std::vector<std::pair<std::string, uint32_t>> order = {
        {"body_max_target_count", 4}, {"vehicle_max_target_count", 4}, {"cycle_max_target_count", 4},
        {"body_confidence", 4}, {"face_confidence", 4}, {"vehicle_confidence", 4}, {"cycle_confidence", 4},
        {"plate_confidence", 4}, {"crop_encoder_qpLevel", 4}, {"body_min_size", 8}, {"face_min_size", 8},
        {"vehicle_min_size", 8}, {"cycle_min_size", 8}, {"plate_min_size", 8}, {"detect_roi", 20},
        {"push_strategy", 16}, {"crop_encoder", 16}, {"resize_panorama_encoder_config", 8}, {"push_panorama", 8},
        {"push_quality_body", 24}, {"push_quality_vehicle", 24}, {"push_quality_cycle", 24},
        {"push_quality_face", 24}, {"push_quality_plate", 24}, {"push_bind_enable", 4}, {"track_disable", 4}};
    for (size_t i = 0; i < order.size(); ++i) {
        EXPECT_STREQ(list.pstItems[i].pstrKey, order[i].first.c_str()) << i;
        EXPECT_EQ(list.pstItems[i].nValueSize, order[i].second) << i;
        EXPECT_NE(list.pstItems[i].pValue, nullptr) << i;
    }
    EXPECT_FLOAT_EQ(FloatOf(*Find(list, "body_confidence")), 0.55f);
    EXPECT_FLOAT_EQ(FloatOf(*Find(list, "face_confidence")), 0.5f);
    EXPECT_FLOAT_EQ(FloatOf(*Find(list, "crop_encoder_qpLevel")), 75.0f);
    EXPECT_FLOAT_EQ(FloatOf(*Find(list, "push_bind_enable")), 1.0f);
    EXPECT_FLOAT_EQ(FloatOf(*Find(list, "track_disable")), 0.0f);
    QUIL_SKEL_PUSH_STRATEGY_T strategy;
    std::memcpy(&strategy, Find(list, "push_strategy")->pValue, sizeof strategy);
    EXPECT_EQ(strategy.nWords[0], 3u);
    EXPECT_EQ(strategy.nWords[1], 2000u);
    EXPECT_EQ(strategy.nWords[2], 1u);
    EXPECT_EQ(strategy.nWords[3], 0u);
    float face[6];
    std::memcpy(face, Find(list, "push_quality_face")->pValue, sizeof face);
    EXPECT_EQ(face[0], 0.0f);
    EXPECT_EQ(face[1], 0.0f);
    EXPECT_EQ(face[2], 180.0f);
    EXPECT_EQ(face[3], 180.0f);
    EXPECT_EQ(face[4], 180.0f);
    EXPECT_EQ(face[5], 1.0f);
    const QUIL_SKEL_PUSH_QUALITY_T zero{};
    EXPECT_EQ(std::memcmp(Find(list, "push_quality_body")->pValue, &zero, sizeof zero), 0);
}

// One entry of a list to apply: key, value bytes, and the size claimed for them.
struct Entry {
    const char* key;
    std::vector<uint8_t> bytes;
    uint32_t size;
};

std::vector<uint8_t> F(float value) {
    std::vector<uint8_t> bytes(4);
    std::memcpy(bytes.data(), &value, 4);
    return bytes;
}

void Apply(std::vector<Entry>& entries, QUIL_SKEL_ANALYSIS_PARAM_T& param) {
    std::vector<QUIL_SKEL_CONFIG_ITEM_T> items;
    for (Entry& e : entries) items.push_back({e.key, e.bytes.empty() ? nullptr : e.bytes.data(), e.size});
    QUIL_SKEL_CONFIG_T config{static_cast<uint32_t>(items.size()), items.data()};
    ParseConfigParam(config, param);
}

TEST(SkelConfig, ApplyingSkipsRejectedEntriesAndKeepsTheRest) {
    QUIL_SKEL_ANALYSIS_PARAM_T param;
    std::vector<Entry> entries = {
        {"body_confidence", std::vector<uint8_t>(8, 0), 8},  // size mismatch: ignored
        {"vehicle_confidence", F(0.25f), 4},
        {"push_bind_enable", F(0.0f), 4},  // reported only
        {"no_such_key", F(1.0f), 4},
        {"Body_confidence", F(0.9f), 4},  // keys are case-sensitive
        {nullptr, F(0.1f), 4},
        {"cycle_confidence", {}, 4},  // null value: skipped
        {"body_max_target_count", F(300.0f), 4},
        {"vehicle_max_target_count", F(7.9f), 4},
        {"track_disable", F(0.5f), 4},
        {"plate_confidence", F(0.1f), 4},
        {"plate_confidence", F(0.2f), 4},  // later entry wins
    };
    Apply(entries, param);
    EXPECT_FLOAT_EQ(param.mapClassFilter["body"].fConfidence, 0.55f);
    EXPECT_FLOAT_EQ(param.mapClassFilter["vehicle"].fConfidence, 0.25f);
    EXPECT_FLOAT_EQ(param.mapClassFilter["cycle"].fConfidence, 0.5f);
    EXPECT_FLOAT_EQ(param.mapClassFilter["plate"].fConfidence, 0.2f);
    EXPECT_EQ(param.nPushBindEnable, 1u);
    EXPECT_EQ(param.nBodyMaxTargetCount, 44u);
    EXPECT_EQ(param.nVehicleMaxTargetCount, 7u);
    EXPECT_EQ(param.nTrackEnable, 1u);  // 0.5 truncates to 0: tracking stays on

    ListGuard guard{BuildConfigList(param)};
    ASSERT_NE(guard.list, nullptr);
    EXPECT_FLOAT_EQ(FloatOf(*Find(*guard.list, "body_max_target_count")), 44.0f);

    std::vector<Entry> off = {{"track_disable", F(1.0f), 4}};
    Apply(off, param);
    EXPECT_EQ(param.nTrackEnable, 0u);
    ListGuard after{BuildConfigList(param)};
    ASSERT_NE(after.list, nullptr);
    EXPECT_FLOAT_EQ(FloatOf(*Find(*after.list, "track_disable")), 1.0f);
}

TEST(SkelConfig, ARoundTripOfTheListReproducesTheBlock) {
    QUIL_SKEL_ANALYSIS_PARAM_T source;
    std::vector<Entry> entries = {
        {"cycle_max_target_count", F(12.0f), 4},
        {"face_confidence", F(0.7f), 4},
        {"crop_encoder_qpLevel", F(50.0f), 4},
        {"plate_min_size", {16, 0, 0, 0, 9, 0, 0, 0}, 8},
        {"detect_roi", std::vector<uint8_t>(20, 0x11), 20},
        {"crop_encoder", std::vector<uint8_t>(16, 0x22), 16},
        {"push_panorama", std::vector<uint8_t>(8, 0x33), 8},
        {"push_quality_vehicle", std::vector<uint8_t>(24, 0x44), 24},
        {"track_disable", F(2.0f), 4},
    };
    Apply(entries, source);
    ListGuard guard{BuildConfigList(source)};
    ASSERT_NE(guard.list, nullptr);
    QUIL_SKEL_ANALYSIS_PARAM_T copy;
    ParseConfigParam(*guard.list, copy);  // entry 25 logged as not supported, entry 27 skipped
    EXPECT_EQ(copy.nCycleMaxTargetCount, 12u);
    EXPECT_FLOAT_EQ(copy.mapClassFilter["face"].fConfidence, 0.7f);
    EXPECT_FLOAT_EQ(copy.fCropEncoderQpLevel, 50.0f);
    EXPECT_EQ(copy.mapClassFilter["plate"].nMinWidth, 16u);
    EXPECT_EQ(copy.mapClassFilter["plate"].nMinHeight, 9u);
    EXPECT_EQ(std::memcmp(&copy.stDetectRoi, &source.stDetectRoi, 20), 0);
    EXPECT_EQ(std::memcmp(&copy.stCropEncoder, &source.stCropEncoder, 16), 0);
    EXPECT_EQ(std::memcmp(&copy.stPushPanorama, &source.stPushPanorama, 8), 0);
    EXPECT_EQ(std::memcmp(&copy.mapPushQuality["vehicle"], &source.mapPushQuality["vehicle"], 24), 0);
    EXPECT_EQ(copy.nTrackEnable, 0u);

    QUIL_SKEL_CONFIG_T empty{0, nullptr};
    QUIL_SKEL_ANALYSIS_PARAM_T untouched;
    ParseConfigParam(empty, untouched);
    EXPECT_FLOAT_EQ(untouched.mapClassFilter["body"].fConfidence, 0.55f);
}

}  // namespace
}  // namespace quil::skel
