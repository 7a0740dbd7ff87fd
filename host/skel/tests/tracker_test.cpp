#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "tracker.hpp"

namespace quil::skel {
namespace {

struct Det {
    float x, y, w, h;
    uint32_t cls;
    float score;
};

// One reported track: class, id, state, and the tracker frame of its start (0: not checked).
struct Report {
    uint32_t cls;
    uint64_t id;
    uint32_t state;
    uint64_t first_frame;
    bool operator<(const Report& o) const { return std::tie(cls, id, state) < std::tie(o.cls, o.id, o.state); }
};

// `repeat` frames of the same detections under one stream key, each giving the same reports.
struct Step {
    uint32_t key;
    std::vector<Det> dets;
    std::vector<Report> reports;
    int repeat;
};

struct Scenario {
    const char* name;
    std::vector<Step> steps;
};

std::unique_ptr<CMultiClassTracker> HvcpTracker() {
    return std::make_unique<CMultiClassTracker>(4, 30, 30, 0.5f, 0.3f, 0.8f, 0.5f, 0.7f);
}

std::vector<QUIL_SKEL_DETECTION_T> ToDetections(const std::vector<Det>& dets) {
    std::vector<QUIL_SKEL_DETECTION_T> out;
    for (const Det& d : dets) {
        QUIL_SKEL_DETECTION_T det;
        det.fX = d.x;
        det.fY = d.y;
        det.fW = d.w;
        det.fH = d.h;
        det.nClassId = d.cls;
        det.fScore = d.score;
        out.push_back(det);
    }
    return out;
}

std::vector<Step> Moving(int frames) {
    std::vector<Step> steps;
    for (int f = 0; f < frames; ++f)
        steps.push_back({0, {{100.0f + 4 * f, 80.0f + 2 * f, 50, 100, 0, 0.9f}},
                         {{0, 1, f == 0 ? TRACK_STATE_NEW : TRACK_STATE_TRACKED, 1}}, 1});
    return steps;
}

const Det kA{100, 100, 50, 100, 0, 0.9f};

TEST(SkelTracker, Scenarios) {
    const std::vector<Scenario> scenarios = {
        {"a moving box keeps its id", Moving(6)},
        {"lost, then removed at F + 31",
         {{0, {kA}, {{0, 1, TRACK_STATE_NEW, 1}}, 1},
          {0, {}, {}, 30},
          {0, {}, {{0, 1, TRACK_STATE_REMOVED, 1}}, 1},
          {0, {}, {}, 3}}},
        {"re-found keeps id and first frame",
         {{0, {kA}, {{0, 1, TRACK_STATE_NEW, 1}}, 1},
          {0, {kA}, {{0, 1, TRACK_STATE_TRACKED, 1}}, 3},
          {0, {}, {}, 6},
          {0, {kA}, {{0, 1, TRACK_STATE_TRACKED, 1}}, 1}}},
        {"an empty update reports nothing and loses the track",
         {{0, {kA}, {{0, 1, TRACK_STATE_NEW, 1}}, 1},
          {0, {}, {}, 1},
          {0, {{100, 100, 50, 100, 0, 0.4f}}, {}, 1},  // a low score cannot resume a lost track
          {0, {kA}, {{0, 1, TRACK_STATE_TRACKED, 1}}, 1}}},
        {"classes and stream keys never mix",
         {{7, {kA, {100, 100, 50, 100, 1, 0.9f}}, {{0, 1, TRACK_STATE_NEW, 1}, {1, 2, TRACK_STATE_NEW, 1}}, 1},
          {8, {kA}, {{0, 3, TRACK_STATE_NEW, 2}}, 1},
          {7, {kA, {100, 100, 50, 100, 1, 0.9f}}, {{0, 1, TRACK_STATE_TRACKED, 1}, {1, 2, TRACK_STATE_TRACKED, 1}}, 1},
          {8, {kA}, {{0, 3, TRACK_STATE_TRACKED, 2}}, 1}}},
        {"a near duplicate lost track is dropped unreported",
         {{0, {kA, {102, 100, 50, 100, 0, 0.9f}}, {{0, 1, TRACK_STATE_NEW, 1}, {0, 2, TRACK_STATE_NEW, 1}}, 1},
          {0, {kA}, {{0, 1, TRACK_STATE_TRACKED, 1}}, 1},
          {0, {}, {}, 30},  // id 2, had it stayed lost, would be removed in frame 32
          {0, {}, {{0, 1, TRACK_STATE_REMOVED, 1}}, 1}}},
        {"low scores and unknown classes start nothing",
         {{0, {{100, 100, 50, 100, 0, 0.45f}, {10, 10, 20, 20, 4, 0.9f}, {10, 10, 20, 20, 9, 0.9f}}, {}, 2}}},
        {"a low score continues a tracked box",
         {{0, {kA}, {{0, 1, TRACK_STATE_NEW, 1}}, 1},
          {0, {{101, 100, 50, 100, 0, 0.35f}}, {{0, 1, TRACK_STATE_TRACKED, 1}}, 1}}},
        {"first pass needs an IoU above 0.2",
         {{0, {kA}, {{0, 1, TRACK_STATE_NEW, 1}}, 1},
          {0, {{300, 300, 50, 100, 0, 0.9f}}, {{0, 2, TRACK_STATE_NEW, 2}}, 1}}},
    };
    for (const Scenario& s : scenarios) {
        auto tracker = HvcpTracker();
        uint64_t frame = 0;
        for (const Step& step : s.steps) {
            for (int r = 0; r < step.repeat; ++r) {
                ++frame;
                const TrackResult result = tracker->Update(step.key, 1000 + frame, ToDetections(step.dets));
                ASSERT_EQ(result.size(), 4u) << s.name;
                std::vector<Report> got;
                for (const auto& entry : result)
                    for (const CTrack& t : entry.second) {
                        EXPECT_EQ(t.nClassId, entry.first) << s.name;
                        EXPECT_TRUE(t.bActivated) << s.name;
                        got.push_back({entry.first, t.nTrackId, t.eState, t.nFirstFrame});
                        if (t.eState != TRACK_STATE_REMOVED) {
                            EXPECT_EQ(t.nFrameId, 1000 + frame) << s.name;
                            EXPECT_EQ(t.nLastFrame, frame) << s.name;
                        }
                        if (t.eState == TRACK_STATE_NEW) {
                            EXPECT_EQ(t.nHitCount, 0u) << s.name;
                            EXPECT_EQ(t.vecBox, t.vecDetBox) << s.name;
                        }
                    }
                std::vector<Report> want = step.reports;
                std::sort(got.begin(), got.end());
                std::sort(want.begin(), want.end());
                ASSERT_EQ(got.size(), want.size()) << s.name << " frame " << frame;
                for (size_t i = 0; i < got.size(); ++i) {
                    EXPECT_EQ(got[i].cls, want[i].cls) << s.name << " frame " << frame;
                    EXPECT_EQ(got[i].id, want[i].id) << s.name << " frame " << frame;
                    EXPECT_EQ(got[i].state, want[i].state) << s.name << " frame " << frame;
                    if (want[i].first_frame != 0) {
                        EXPECT_EQ(got[i].first_frame, want[i].first_frame) << s.name << " frame " << frame;
                    }
                }
                if (HasFailure()) return;
            }
        }
        EXPECT_EQ(tracker->FrameCount(), frame) << s.name;
    }
}

TEST(SkelTracker, ResumedTrackRestartsItsHitCount) {
    auto tracker = HvcpTracker();
    const auto a = ToDetections({kA});
    tracker->Update(0, 1, a);
    tracker->Update(0, 2, a);
    TrackResult r = tracker->Update(0, 3, a);
    ASSERT_EQ(r[0].size(), 1u);
    EXPECT_EQ(r[0][0].nHitCount, 2u);
    tracker->Update(0, 4, {});
    r = tracker->Update(0, 5, a);
    ASSERT_EQ(r[0].size(), 1u);
    EXPECT_EQ(r[0][0].nTrackId, 1u);
    EXPECT_EQ(r[0][0].nHitCount, 0u);
    EXPECT_EQ(r[0][0].nFirstFrame, 1u);
}

TEST(SkelTracker, ASecondTrackerNeverRestartsTheIdsOfALiveOne) {
    auto first = HvcpTracker();
    const auto a = ToDetections({kA});
    EXPECT_EQ(first->Update(0, 1, a)[0].at(0).nTrackId, 1u);
    {
        auto second = HvcpTracker();
        const TrackResult r = second->Update(0, 1, a);
        EXPECT_EQ(r.at(0).at(0).nTrackId, 2u);  // no reset while the first is alive
        EXPECT_EQ(first->Update(0, 2, ToDetections({kA, {400, 400, 40, 80, 0, 0.9f}}))[0].size(), 2u);
    }
    first.reset();
    auto third = HvcpTracker();
    EXPECT_EQ(third->Update(0, 1, a)[0].at(0).nTrackId, 1u);  // alone again: ids restart
}

}  // namespace
}  // namespace quil::skel
