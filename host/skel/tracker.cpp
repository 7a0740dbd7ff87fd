#include "tracker.hpp"

#include <algorithm>
#include <atomic>
#include <unordered_set>

#include "assignment.hpp"

namespace quil::skel {
namespace {

std::atomic<uint64_t> g_track_id{0};
std::atomic<uint32_t> g_live_trackers{0};

uint64_t NewTrackId() { return g_track_id.fetch_add(1) + 1; }

KalMeasurement BoxToCxcyah(const Box4& box) {
    KalMeasurement z;
    z << box[0] + box[2] * 0.5f, box[1] + box[3] * 0.5f, box[2] / box[3], box[3];
    return z;
}

Box4 CornersToBox(const Box4& c) { return {c[0], c[1], c[2] - c[0], c[3] - c[1]}; }

using TrackPtrs = std::vector<CTrack*>;
using Costs = std::vector<std::vector<float>>;

struct Assignment {
    std::vector<std::pair<int, int>> matches;
    std::vector<int> rows;  // unmatched
    std::vector<int> cols;  // unmatched
};

// A failed solve leaves every row and column unmatched (SolveAssignment logs it).
Assignment AssignByCost(const Costs& cost, int rows, int cols, float limit) {
    Assignment a;
    if (cost.empty()) {
        for (int i = 0; i < rows; ++i) a.rows.push_back(i);
        for (int j = 0; j < cols; ++j) a.cols.push_back(j);
        return a;
    }
    std::vector<int> row_solution, col_solution;
    SolveAssignment(cost, rows, cols, limit, row_solution, col_solution);
    for (int i = 0; i < rows; ++i) {
        if (row_solution[i] >= 0)
            a.matches.emplace_back(i, row_solution[i]);
        else
            a.rows.push_back(i);
    }
    for (int j = 0; j < cols; ++j)
        if (col_solution[j] < 0) a.cols.push_back(j);
    return a;
}

template <typename A, typename B>
Costs IouCost(const A& a, const B& b) {
    Costs cost;
    if (a.empty() || b.empty()) return cost;
    cost.assign(a.size(), std::vector<float>(b.size()));
    for (size_t i = 0; i < a.size(); ++i)
        for (size_t j = 0; j < b.size(); ++j) cost[i][j] = 1.0f - IouOfCorners(a[i]->vecBoxCorners, b[j]->vecBoxCorners);
    return cost;
}

TrackPtrs PtrsOf(TrackList& list) {
    TrackPtrs out;
    for (CTrack& t : list) out.push_back(&t);
    return out;
}

TrackPtrs MergeTracks(const TrackPtrs& a, TrackList& b) {
    TrackPtrs out = a;
    std::unordered_set<uint64_t> ids;
    for (const CTrack* t : a) ids.insert(t->nTrackId);
    for (CTrack& t : b)
        if (ids.insert(t.nTrackId).second) out.push_back(&t);
    return out;
}

TrackList MergeTracks(const TrackList& a, const TrackList& b) {
    TrackList out = a;
    std::unordered_set<uint64_t> ids;
    for (const CTrack& t : a) ids.insert(t.nTrackId);
    for (const CTrack& t : b)
        if (ids.insert(t.nTrackId).second) out.push_back(t);
    return out;
}

TrackList ExcludeTracks(const TrackList& a, const TrackList& b) {
    std::unordered_set<uint64_t> drop;
    for (const CTrack& t : b) drop.insert(t.nTrackId);
    TrackList out;
    for (const CTrack& t : a)
        if (drop.insert(t.nTrackId).second) out.push_back(t);  // first of equal ids only
    std::stable_sort(out.begin(), out.end(), [](const CTrack& x, const CTrack& y) { return x.nTrackId < y.nTrackId; });
    return out;
}

void DropOverlaps(TrackList& a, TrackList& b) {
    TrackPtrs pa = PtrsOf(a), pb = PtrsOf(b);
    const Costs cost = IouCost(pa, pb);
    std::vector<bool> drop_a(a.size(), false), drop_b(b.size(), false);
    for (size_t i = 0; i < cost.size(); ++i)
        for (size_t j = 0; j < cost[i].size(); ++j) {
            if (static_cast<double>(cost[i][j]) >= 0.15) continue;
            const uint64_t age_a = a[i].nLastFrame - a[i].nFirstFrame;
            const uint64_t age_b = b[j].nLastFrame - b[j].nFirstFrame;
            if (age_a > age_b)
                drop_b[j] = true;
            else
                drop_a[i] = true;
        }
    TrackList keep_a, keep_b;
    for (size_t i = 0; i < a.size(); ++i)
        if (!drop_a[i]) keep_a.push_back(a[i]);
    for (size_t j = 0; j < b.size(); ++j)
        if (!drop_b[j]) keep_b.push_back(b[j]);
    a.swap(keep_a);
    b.swap(keep_b);
}

void PredictAll(const TrackPtrs& tracks, const CKalmanFilter& filter) {
    for (CTrack* t : tracks) {
        if (t->eState != TRACK_STATE_TRACKED) t->stState(7) = 0.0f;
        filter.Predict(t->stState, t->stStateCov);
    }
}

}  // namespace

float IouOfCorners(const Box4& a, const Box4& b) {
    const float iw = std::min(a[2], b[2]) - std::max(a[0], b[0]) + 1.0f;
    if (iw <= 0.0f) return 0.0f;
    const float ih = std::min(a[3], b[3]) - std::max(a[1], b[1]) + 1.0f;
    if (ih <= 0.0f) return 0.0f;
    const float area_a = (a[2] - a[0] + 1.0f) * (a[3] - a[1] + 1.0f);
    const float area_b = (b[2] - b[0] + 1.0f) * (b[3] - b[1] + 1.0f);
    return iw * ih / (area_a + area_b - iw * ih);
}

CTrack::CTrack(const Box4& box, float score, uint32_t class_id, uint64_t frame_id, const QUIL_SKEL_DETECTION_T& source)
    : nClassId(class_id), vecDetBox(box), fScore(score), nFrameId(frame_id), stSourceDet(source) {
    RefreshBox();
    RefreshCorners();
}

void CTrack::RefreshBox() {
    if (eState == TRACK_STATE_NEW) {
        vecBox = vecDetBox;
        return;
    }
    const float h = stState(3);
    const float w = stState(2) * h;
    vecBox = {stState(0) - w * 0.5f, stState(1) - h * 0.5f, w, h};
}

void CTrack::RefreshCorners() {
    vecBoxCorners = {vecBox[0], vecBox[1], vecBox[0] + vecBox[2], vecBox[1] + vecBox[3]};
}

void CTrack::StartTrack(const CKalmanFilter& filter, uint64_t frame_number, uint64_t frame_id) {
    stFilter = filter;
    nTrackId = NewTrackId();
    stFilter.InitState(BoxToCxcyah(vecDetBox), stState, stStateCov);
    RefreshBox();
    RefreshCorners();
    bActivated = true;
    eState = TRACK_STATE_NEW;
    nLastFrame = frame_number;
    nHitCount = 0;
    nFirstFrame = frame_number;
    nFrameId = frame_id;
}

void CTrack::Correct(const CTrack& det) {
    stFilter.Correct(stState, stStateCov, BoxToCxcyah(det.vecBox), det.fScore);
    vecDetBox = det.vecBox;
}

void CTrack::UpdateTrack(const CTrack& det, uint64_t frame_number, uint64_t frame_id) {
    nLastFrame = frame_number;
    ++nHitCount;
    Correct(det);
    RefreshBox();
    RefreshCorners();
    bActivated = true;
    eState = TRACK_STATE_TRACKED;
    nFrameId = frame_id;
    fScore = det.fScore;
}

void CTrack::ResumeTrack(const CTrack& det, uint64_t frame_number, uint64_t frame_id) {
    Correct(det);
    RefreshBox();
    RefreshCorners();
    bActivated = true;
    eState = TRACK_STATE_TRACKED;
    nLastFrame = frame_number;
    nHitCount = 0;
    nFrameId = frame_id;
    fScore = det.fScore;
}

CMultiClassTracker::CMultiClassTracker(uint32_t class_num, uint32_t /*frame_rate*/, uint32_t max_lost_frames,
                                       float high_score_thresh, float new_track_score_thresh,
                                       float first_pass_cost_limit, float second_pass_cost_limit,
                                       float unconfirmed_cost_limit)
    : fHighScoreThresh(high_score_thresh),
      fNewTrackScoreThresh(new_track_score_thresh),
      fFirstPassCostLimit(first_pass_cost_limit),
      fSecondPassCostLimit(second_pass_cost_limit),
      fUnconfirmedCostLimit(unconfirmed_cost_limit),
      nMaxLostFrames(max_lost_frames),
      nClassNum(class_num) {
    g_live_trackers.fetch_add(1);
}

CMultiClassTracker::~CMultiClassTracker() { g_live_trackers.fetch_sub(1); }

TrackResult CMultiClassTracker::Update(uint32_t stream_key, uint64_t frame_id,
                                       const std::vector<QUIL_SKEL_DETECTION_T>& detections) {
    ++nFrameCount;
    ClassTracks& tracked = mapTracked[stream_key];
    ClassTracks& lost = mapLost[stream_key];
    ClassTracks& removed = mapRemoved[stream_key];
    if (nFrameCount == 1 && g_live_trackers.load() == 1) g_track_id.store(0);

    std::vector<std::vector<const QUIL_SKEL_DETECTION_T*>> by_class(nClassNum);
    for (const QUIL_SKEL_DETECTION_T& det : detections)
        if (det.nClassId < nClassNum) by_class[det.nClassId].push_back(&det);

    TrackResult result;
    for (uint32_t c = 0; c < nClassNum; ++c)
        UpdateClass(tracked[c], lost[c], removed[c], c, frame_id, by_class[c], result[c]);
    return result;
}

void CMultiClassTracker::UpdateClass(TrackList& T, TrackList& L, TrackList& R, uint32_t class_id, uint64_t frame_id,
                                     const std::vector<const QUIL_SKEL_DETECTION_T*>& detections, TrackList& out) {
    TrackList high, low;
    for (const QUIL_SKEL_DETECTION_T* d : detections) {
        const Box4 corners = {d->fX, d->fY, d->fX + d->fW, d->fY + d->fH};
        CTrack record(CornersToBox(corners), d->fScore, class_id, frame_id, *d);
        (d->fScore >= fHighScoreThresh ? high : low).push_back(record);
    }

    TrackPtrs confirmed, unconfirmed;
    for (CTrack& t : T) (t.bActivated ? confirmed : unconfirmed).push_back(&t);
    const TrackPtrs pool = MergeTracks(confirmed, L);
    PredictAll(pool, stFilter);

    TrackList activated, resumed, newly_lost, newly_removed;
    auto apply_match = [&](CTrack* t, const CTrack& d) {
        if (t->eState > TRACK_STATE_TRACKED) {
            t->ResumeTrack(d, nFrameCount, frame_id);
            resumed.push_back(*t);
        } else {
            t->UpdateTrack(d, nFrameCount, frame_id);
            activated.push_back(*t);
        }
    };

    TrackPtrs high_ptrs = PtrsOf(high);
    const Assignment first = AssignByCost(IouCost(pool, high_ptrs), static_cast<int>(pool.size()),
                                          static_cast<int>(high.size()), fFirstPassCostLimit);
    for (const auto& m : first.matches) apply_match(pool[m.first], high[m.second]);

    TrackPtrs left_over, second_rows;
    for (int j : first.cols) left_over.push_back(&high[j]);
    for (int i : first.rows)
        if (pool[i]->eState == TRACK_STATE_NEW || pool[i]->eState == TRACK_STATE_TRACKED) second_rows.push_back(pool[i]);

    TrackPtrs low_ptrs = PtrsOf(low);
    const Assignment second = AssignByCost(IouCost(second_rows, low_ptrs), static_cast<int>(second_rows.size()),
                                           static_cast<int>(low.size()), fSecondPassCostLimit);
    for (const auto& m : second.matches) apply_match(second_rows[m.first], low[m.second]);
    for (int i : second.rows) {
        CTrack* t = second_rows[i];
        if (t->eState != TRACK_STATE_LOST) {
            t->SetLost();
            newly_lost.push_back(*t);
        }
    }

    const Assignment third = AssignByCost(IouCost(unconfirmed, left_over), static_cast<int>(unconfirmed.size()),
                                          static_cast<int>(left_over.size()), fUnconfirmedCostLimit);
    for (const auto& m : third.matches) {
        unconfirmed[m.first]->UpdateTrack(*left_over[m.second], nFrameCount, frame_id);
        activated.push_back(*unconfirmed[m.first]);
    }
    for (int i : third.rows) {
        unconfirmed[i]->SetRemoved();
        newly_removed.push_back(*unconfirmed[i]);
    }
    for (int j : third.cols) {
        CTrack* record = left_over[j];
        if (record->fScore < fNewTrackScoreThresh) continue;
        record->StartTrack(stFilter, nFrameCount, frame_id);
        activated.push_back(*record);
    }

    for (CTrack& t : L) {
        if (nFrameCount - t.LastFrame() > nMaxLostFrames) {
            t.SetRemoved();
            newly_removed.push_back(t);
        }
    }

    TrackList kept;
    for (const CTrack& t : T)
        if (t.eState == TRACK_STATE_NEW || t.eState == TRACK_STATE_TRACKED) kept.push_back(t);
    T = MergeTracks(MergeTracks(kept, activated), resumed);

    L = ExcludeTracks(L, T);
    L.insert(L.end(), newly_lost.begin(), newly_lost.end());
    R.insert(R.end(), newly_removed.begin(), newly_removed.end());
    L = ExcludeTracks(L, R);

    DropOverlaps(T, L);

    for (const CTrack& t : T)
        if (t.bActivated) out.push_back(t);
    for (const CTrack& t : R)
        if (t.bActivated) out.push_back(t);
    R.clear();
}

}  // namespace quil::skel
