// Proposal: region proposals from anchor scores and box deltas, with NMS, per image.
#include <cmath>
#include <cstring>

#include "cpu/cpu_device.h"
#include "engine_builder.h"

namespace {

constexpr const char* k_op = "Proposal";

// Corners are inclusive, so a width is x2 - x1 + 1 throughout this code.
struct box {
    float x1, y1, x2, y2;
};
struct candidate {
    float score;
    box b;
};

// Built by the pre-run, kept in n->priv and released by the post-run. The arrays are sized once
// for every anchor of one image and reused for each image of the batch, with the two counts
// starting again at zero.
struct proposal_state {
    uint32_t anchor_count;
    box* anchors;
    uint32_t capacity;  // H x W x A
    box* boxes;
    uint32_t candidate_count;
    candidate* candidates;
    uint32_t kept_count;
    // Indexes into the sorted candidates, not copies of them.
    uint32_t* kept;
    uint32_t layout;  // 1 channels last, 0 channels first
    // Feature map size and whether the layout was determined.
    uint32_t height;
    uint32_t width;
    bool determined;
};

// The arrays go before the state that holds their pointers. A null state is accepted, so a
// post-run without a pre-run is harmless.
void free_state(proposal_state* s) {
    if (!s) return;
    engine_free(s->anchors);
    engine_free(s->boxes);
    engine_free(s->candidates);
    engine_free(s->kept);
    engine_free(s);
}

// A record shorter than the structure is treated like a missing one, which keeps field reads
// inside it.
const proposal_params* params_of(exec_node* n) {
    auto* p = static_cast<const proposal_params*>(n->node->params);
    return p && n->node->params_size >= sizeof(*p) ? p : nullptr;
}

int proposal_pre_run(exec_node* n) {
    const proposal_params* p = params_of(n);
    if (!cpu_check(p && n->input_count == 3 && n->output_count == 2, k_op, "needs 3 inputs, 2 outputs and parameters"))
        return -1;
    const engine_tensor* scores = exec_node_input(n, 0)->tensor;
    const engine_tensor* deltas = exec_node_input(n, 1)->tensor;
    if (!cpu_check(p->scale_count >= 1 && p->ratio_count >= 1 && p->scale_count <= 16 && p->ratio_count <= 16, k_op,
                   "needs 1 to 16 scales and ratios"))
        return -1;
    // Zeroed memory leaves determined false, so shapes that match neither layout below still pass
    // the pre-run and are refused by the run.
    auto* s = static_cast<proposal_state*>(engine_calloc(1, sizeof(proposal_state)));
    if (!s) return -1;
    const int32_t* d = scores->dims;
    const int32_t* e = deltas->dims;
    if (scores->dim_count == 4 && deltas->dim_count == 4) {
        // Scores and deltas agree in height and width and differ in channels, so the dimension
        // that differs reveals the layout. Scores of 1x38x50x18 with deltas of 1x38x50x36 are
        // channels last, 38 by 50.
        if (d[1] == e[1] && d[2] == e[2] && d[3] != e[3]) {
            s->layout = 1;
            s->height = static_cast<uint32_t>(d[1]);
            s->width = static_cast<uint32_t>(d[2]);
            s->determined = d[1] > 0 && d[2] > 0;
        } else if (d[1] != e[1] && d[2] == e[2] && d[3] == e[3]) {
            s->layout = 0;
            s->height = static_cast<uint32_t>(d[2]);
            s->width = static_cast<uint32_t>(d[3]);
            s->determined = d[2] > 0 && d[3] > 0;
        }
    }
    s->anchor_count = static_cast<uint32_t>(p->scale_count * p->ratio_count);
    // With 38 x 50 cells and 9 anchors this is 17100. More than 2^28 is handled like an unknown
    // layout: no arrays are made and the run refuses.
    uint64_t cap = s->determined ? uint64_t{s->height} * s->width * s->anchor_count : 0;
    if (cap > (UINT64_C(1) << 28)) s->determined = false, cap = 0;
    s->capacity = static_cast<uint32_t>(cap);
    s->anchors = static_cast<box*>(engine_calloc(s->anchor_count, sizeof(box)));
    if (cap) {
        s->boxes = static_cast<box*>(engine_calloc(cap, sizeof(box)));
        s->candidates = static_cast<candidate*>(engine_calloc(cap, sizeof(candidate)));
        s->kept = static_cast<uint32_t*>(engine_calloc(cap, sizeof(uint32_t)));
    }
    if (!s->anchors || (cap && (!s->boxes || !s->candidates || !s->kept))) {
        free_state(s);
        return -1;
    }
    // Anchors, ratio-major.
    const float c = (static_cast<float>(p->base_size) - 1.0f) * 0.5f;
    // Each anchor is centred on the base square, its shape set by the ratio and then enlarged by
    // the scale. With base 16, ratio 0.5 and scale 8, wr is 23 and hr is 12, and the box is -84,
    // -40, 99, 55 around the centre 7.5.
    for (int32_t r = 0; r < p->ratio_count; ++r)
        for (int32_t k = 0; k < p->scale_count; ++k) {
            float wr = std::round(static_cast<float>(p->base_size) / std::sqrt(p->ratios[r]));
            float hr = std::round(wr * p->ratios[r]);
            float a = wr * p->scales[k] - 1.0f, b = hr * p->scales[k] - 1.0f;
            s->anchors[r * p->scale_count + k] = box{c - 0.5f * a, c - 0.5f * b, c + 0.5f * a, c + 0.5f * b};
        }
    // Placed after the last failure exit, so a failed pre-run leaves the earlier state in use.
    free_state(static_cast<proposal_state*>(n->priv));  // a second pre-run replaces the first
    n->priv = s;
    return 0;
}

int proposal_post_run(exec_node* n) {
    free_state(static_cast<proposal_state*>(n->priv));
    // Clearing the pointer makes a later run answer "not prepared" and keeps a second post-run
    // from freeing twice.
    n->priv = nullptr;
    return 0;
}

// Largest score first; bounded scans, so scores that do not compare (NaN) cannot run off the range.
void sort_candidates(candidate* c, int64_t left, int64_t right) {
    // Quicksort that recurses into the left part and loops on the right one. A NaN score stops
    // both scans, and the swap then moves both indexes past it, so the loop still ends. Candidates
    // with equal scores may change order.
    while (left < right) {
        float pivot = c[(left + right) / 2].score;
        int64_t l = left, r = right;
        while (l <= r) {
            while (l <= right && c[l].score > pivot) ++l;
            while (r >= left && c[r].score < pivot) --r;
            if (l <= r) {
                candidate t = c[l];
                c[l] = c[r];
                c[r] = t;
                ++l;
                --r;
            }
        }
        if (left < r) sort_candidates(c, left, r);
        left = l;
    }
}

float area(const box& b) { return (b.x2 - b.x1 + 1) * (b.y2 - b.y1 + 1); }

// Separate boxes leave early with 0. For 0,0,9,9 and 5,0,14,9 the overlap is 5 x 10 = 50 and the
// union 100 + 100 - 50 = 150, which gives a third.
float iou(const box& a, const box& b) {
    if (a.x1 > b.x2 || a.x2 < b.x1 || a.y1 > b.y2 || a.y2 < b.y1) return 0.0f;
    float w = std::fmin(a.x2, b.x2) - std::fmax(a.x1, b.x1) + 1;
    float h = std::fmin(a.y2, b.y2) - std::fmax(a.y1, b.y1) + 1;
    float inter = w * h;
    return inter / (area(a) + area(b) - inter);
}

// The lower limit is applied last, so a negative hi still gives 0. A NaN passes through both tests
// unchanged.
float clip(float v, float hi) {
    v = v > hi ? hi : v;
    return v < 0 ? 0 : v;
}

// For each image it decodes a box for every anchor, clips it, drops small ones, sorts the rest by
// score, suppresses overlaps and writes a fixed number of rows.
int proposal_run(exec_node* n) {
    const proposal_params* p = params_of(n);
    auto* s = static_cast<proposal_state*>(n->priv);
    if (!cpu_check(p && s, k_op, "not prepared")) return -1;
    if (!cpu_check(s->determined, k_op, "scores and deltas shapes give no layout")) return -1;
    cpu_operand sc, dl, info, out_boxes, out_scores;
    if (!cpu_operand_get(n, true, 0, &sc, k_op) || !cpu_operand_get(n, true, 1, &dl, k_op) ||
        !cpu_operand_get(n, true, 2, &info, k_op) || !cpu_operand_get(n, false, 0, &out_boxes, k_op) ||
        !cpu_operand_get(n, false, 1, &out_scores, k_op))
        return -1;
    const uint64_t A = s->anchor_count, HW = uint64_t{s->height} * s->width;
    const int64_t N = cpu_dim(sc, 0);
    const uint64_t post = p->post_nms_topn > 0 ? static_cast<uint64_t>(p->post_nms_topn) : 0;
    // The input counts must match exactly because the loops compute their indexes from H, W and A
    // alone; the outputs may be larger than the rows written.
    if (!cpu_check(cpu_bits(sc) == 32 && cpu_bits(dl) == 32 && cpu_bits(info) == 32 && cpu_bits(out_boxes) == 32 &&
                       cpu_bits(out_scores) == 32,
                   k_op, "tensors must be fp32") ||
        !cpu_check(N > 0 && cpu_dim(dl, 0) == N, k_op, "scores and deltas need the same image count") ||
        !cpu_check(sc.elements == static_cast<uint64_t>(N) * HW * 2 * A, k_op, "scores do not hold 2A channels") ||
        !cpu_check(dl.elements == static_cast<uint64_t>(N) * HW * 4 * A, k_op, "deltas do not hold 4A channels") ||
        !cpu_check(info.elements >= 4, k_op, "image info needs 4 values") ||
        !cpu_check(out_boxes.elements >= static_cast<uint64_t>(N) * post * 5 &&
                       out_scores.elements >= static_cast<uint64_t>(N) * post,
                   k_op, "outputs too small for post-NMS top N rows"))
        return -1;
    cpu_invalidate(n, sc);
    cpu_invalidate(n, dl);
    cpu_invalidate(n, info);
    auto* scores = static_cast<const float*>(sc.data);
    auto* deltas = static_cast<const float*>(dl.data);
    float im[4];
    // Used below as height, width, and then the factors applied to the minimum box height and
    // width.
    std::memcpy(im, info.data, sizeof(im));
    auto* rows = static_cast<float*>(out_boxes.data);
    auto* row_scores = static_cast<float*>(out_scores.data);
    const uint32_t H = s->height, W = s->width;
    const float stride = static_cast<float>(p->feat_stride);

    for (int64_t j = 0; j < N; ++j) {
        const float* sj = scores + static_cast<uint64_t>(j) * HW * 2 * A;
        const float* dj = deltas + static_cast<uint64_t>(j) * HW * 4 * A;
        s->candidate_count = 0;
        for (uint32_t y = 0; y < H; ++y)
            for (uint32_t x = 0; x < W; ++x)
                for (uint64_t a = 0; a < A; ++a) {
                    // Moves the anchor to its cell: column 3 with a stride of 16 shifts it by 48.
                    const float sx = static_cast<float>(x) * stride, sy = static_cast<float>(y) * stride;
                    box an = s->anchors[a];
                    an = box{an.x1 + sx, an.y1 + sy, an.x2 + sx, an.y2 + sy};
                    float w = an.x2 - an.x1 + 1, h = an.y2 - an.y1 + 1;
                    float cx = an.x1 + 0.5f * w, cy = an.y1 + 0.5f * h;
                    float dv[4];
                    uint64_t at, pos = uint64_t{y} * W + x;
                    // Boxes are stored in the order of the layout so that the score loop can
                    // recover anchor and cell from the index. Channels last with W 50 and A 9,
                    // cell y 1, x 2 and anchor 4 give pos 52 and index 472; there, 472 % 9 is 4
                    // and 472 / 9 is 52.
                    if (s->layout == 1) {
                        for (int k = 0; k < 4; ++k) dv[k] = dj[pos * 4 * A + 4 * a + k];
                        at = pos * A + a;
                    } else {
                        for (int k = 0; k < 4; ++k) dv[k] = dj[(4 * a + k) * HW + pos];
                        at = a * HW + pos;
                    }
                    // The first two deltas move the centre in units of the anchor's size, so 0.5
                    // on a width of 16 is 8 pixels. The last two are logarithms of the size
                    // change, so 0 keeps the size.
                    float pcx = dv[0] * w + cx, pcy = dv[1] * h + cy;
                    float pw = std::exp(dv[2]) * w, ph = std::exp(dv[3]) * h;
                    s->boxes[at] = box{pcx - 0.5f * pw, pcy - 0.5f * ph, pcx + 0.5f * pw, pcy + 0.5f * ph};
                }
        for (uint64_t i = 0; i < HW * A; ++i) {
            box& b = s->boxes[i];
            b = box{clip(b.x1, im[1] - 1), clip(b.y1, im[0] - 1), clip(b.x2, im[1] - 1), clip(b.y2, im[0] - 1)};
        }
        for (uint64_t i = 0; i < HW * A; ++i) {
            const box& b = s->boxes[i];
            // Written as "not at least" so that a box with NaN coordinates is dropped too. A
            // minimum size of 16 with a factor of 1.5 asks for 24 pixels.
            if (!(b.x2 - b.x1 + 1 >= static_cast<float>(p->min_size) * im[3]) ||
                !(b.y2 - b.y1 + 1 >= static_cast<float>(p->min_size) * im[2]))
                continue;
            uint64_t a, pos;
            if (s->layout == 1) {
                a = i % A;
                pos = i / A;
            } else {
                a = i / HW;
                pos = i % HW;
            }
            // An anchor has two scores; the one used comes from the second group of A channels.
            float score = s->layout == 1 ? sj[pos * 2 * A + A + a] : sj[(A + a) * HW + pos];
            s->candidates[s->candidate_count++] = candidate{score, b};
        }
        // The count is unsigned, so with no candidates the subtraction would wrap to a huge right
        // bound.
        if (s->candidate_count > 1) sort_candidates(s->candidates, 0, s->candidate_count - 1);
        uint32_t considered = s->candidate_count;
        // A limit of zero or less means that all candidates are considered.
        if (p->pre_nms_topn > 0 && static_cast<uint32_t>(p->pre_nms_topn) < considered)
            considered = static_cast<uint32_t>(p->pre_nms_topn);
        s->kept_count = 0;
        // Greedy suppression: the candidates are sorted, so each one is compared only with kept
        // boxes that come before it in score order. An overlap equal to the threshold is still
        // kept.
        for (uint32_t i = 0; i < considered; ++i) {
            bool keep = true;
            for (uint32_t k = 0; k < s->kept_count && keep; ++k)
                keep = iou(s->candidates[s->kept[k]].b, s->candidates[i].b) <= p->nms_thresh;
            if (keep) s->kept[s->kept_count++] = i;
        }
        uint64_t K = s->kept_count < post ? s->kept_count : post;
        // Every image fills exactly post rows, starting at row j * post, so with 300 rows image 1
        // begins at row 300. Rows beyond the kept boxes have image index -1 and zeros, which also
        // overwrites results of an earlier run.
        for (uint64_t m = 0; m < post; ++m) {
            float* row = rows + (static_cast<uint64_t>(j) * post + m) * 5;
            if (m < K) {
                const candidate& c = s->candidates[s->kept[m]];
                row[0] = static_cast<float>(j);
                row[1] = c.b.x1;
                row[2] = c.b.y1;
                row[3] = c.b.x2;
                row[4] = c.b.y2;
                row_scores[static_cast<uint64_t>(j) * post + m] = c.score;
            } else {
                row[0] = -1;
                row[1] = row[2] = row[3] = row[4] = 0;
                row_scores[static_cast<uint64_t>(j) * post + m] = 0;
            }
        }
    }
    cpu_flush(n, out_boxes);
    cpu_flush(n, out_scores);
    return 0;
}

}  // namespace

int register_proposal_method() {
    // All three steps are needed here: the run relies on the anchors and arrays of the pre-run,
    // and the post-run releases them.
    return register_cpu_method(cpu_method(ENGINE_OP_PROPOSAL, proposal_pre_run, proposal_run, proposal_post_run),
                               "Proposal");
}

int unregister_proposal_method() { return unregister_cpu_method(ENGINE_OP_PROPOSAL); }
