#pragma once

#include <array>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "kalman_filter.hpp"

namespace quil::skel {

struct QUIL_SKEL_DET_POINT_T {
    float fX;
    float fY;
    float fScore;
};

// One detection of a frame, as the output decoders give it (box in frame pixels).
struct QUIL_SKEL_DETECTION_T {
    float fX = 0;
    float fY = 0;
    float fW = 0;
    float fH = 0;
    uint32_t nClassId = 0;
    float fScore = 0;
    std::vector<QUIL_SKEL_DET_POINT_T> vecPoints;
};

enum TRACK_STATE_E : uint32_t {
    TRACK_STATE_NEW = 0,
    TRACK_STATE_TRACKED = 1,
    TRACK_STATE_LOST = 2,
    TRACK_STATE_REMOVED = 3,
};

using Box4 = std::array<float, 4>;

// One track, held by value and copied whole.
class CTrack {
public:
    EIGEN_MAKE_ALIGNED_OPERATOR_NEW

    CTrack(const Box4& box, float score, uint32_t class_id, uint64_t frame_id, const QUIL_SKEL_DETECTION_T& source);

    void StartTrack(const CKalmanFilter& filter, uint64_t frame_number, uint64_t frame_id);
    void ResumeTrack(const CTrack& det, uint64_t frame_number, uint64_t frame_id);
    void UpdateTrack(const CTrack& det, uint64_t frame_number, uint64_t frame_id);
    void SetLost() { eState = TRACK_STATE_LOST; }
    void SetRemoved() { eState = TRACK_STATE_REMOVED; }
    uint64_t LastFrame() const { return nLastFrame; }

    bool bActivated = false;
    uint64_t nTrackId = 0;
    uint32_t nClassId = 0;
    TRACK_STATE_E eState = TRACK_STATE_NEW;
    Box4 vecDetBox{};
    Box4 vecBox{};
    Box4 vecBoxCorners{};
    uint64_t nLastFrame = 0;
    uint64_t nHitCount = 0;
    uint64_t nFirstFrame = 0;
    KalMean stState = KalMean::Zero();
    KalCovariance stStateCov = KalCovariance::Zero();
    float fScore = 0;
    uint64_t nFrameId = 0;
    QUIL_SKEL_DETECTION_T stSourceDet;
    CKalmanFilter stFilter;

private:
    void Correct(const CTrack& det);
    void RefreshBox();
    void RefreshCorners();
};

using TrackList = std::vector<CTrack, Eigen::aligned_allocator<CTrack>>;
using ClassTracks = std::unordered_map<uint32_t, TrackList>;
using TrackResult = std::unordered_map<uint32_t, TrackList>;

// Tracks the detections of successive frames per stream key and class. Calls on one tracker
// must not overlap. Track ids come from one process-wide atomic counter; a tracker's first
// Update resets it only while no other tracker of the process is alive, so a second tracker
// never restarts the ids of a running one.
class CMultiClassTracker {
public:
    CMultiClassTracker(uint32_t class_num, uint32_t frame_rate, uint32_t max_lost_frames, float high_score_thresh,
                       float new_track_score_thresh, float first_pass_cost_limit, float second_pass_cost_limit,
                       float unconfirmed_cost_limit);
    ~CMultiClassTracker();
    CMultiClassTracker(const CMultiClassTracker&) = delete;
    CMultiClassTracker& operator=(const CMultiClassTracker&) = delete;

    TrackResult Update(uint32_t stream_key, uint64_t frame_id, const std::vector<QUIL_SKEL_DETECTION_T>& detections);

    uint64_t FrameCount() const { return nFrameCount; }

private:
    void UpdateClass(TrackList& tracked, TrackList& lost, TrackList& removed, uint32_t class_id, uint64_t frame_id,
                     const std::vector<const QUIL_SKEL_DETECTION_T*>& detections, TrackList& out);

    const float fHighScoreThresh;
    const float fNewTrackScoreThresh;
    const float fFirstPassCostLimit;
    const float fSecondPassCostLimit;
    const float fUnconfirmedCostLimit;
    uint64_t nFrameCount = 0;
    const uint32_t nMaxLostFrames;
    const uint32_t nClassNum;
    std::unordered_map<uint32_t, ClassTracks> mapTracked;
    std::unordered_map<uint32_t, ClassTracks> mapLost;
    std::unordered_map<uint32_t, ClassTracks> mapRemoved;
    CKalmanFilter stFilter;
};

// IoU of two corner boxes (x1, y1, x2, y2), widths and heights in inclusive pixels.
float IouOfCorners(const Box4& a, const Box4& b);

}  // namespace quil::skel
