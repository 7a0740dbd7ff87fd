// Reference cache helpers the cores of this system do not call: the vertical motion histogram
// of a picture's motion data, and macroblock concealment (a copy from a reference, or a planar
// prediction from the pixels above and to the left).
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "refcache.h"
#include "vdec_log.h"

namespace {

constexpr int k_bins = 512;  // vertical motion -256..255
constexpr int k_max_sampled = 3000;

int mv_of(const ZV_U8* p, ZV_U32 field_order) {
    const ZV_U32 b3 = field_order ? p[0] : p[3], b2 = field_order ? p[1] : p[2], b1 = field_order ? p[2] : p[1];
    ZV_S32 v = static_cast<ZV_S32>((b3 >> 5) | (b2 << 3) | ((b1 & 3) << 11));
    if (v & 0x1000) v -= 0x2000;  // 13-bit two's complement
    return v >> 2;
}

ZV_U8 clip(int v) { return static_cast<ZV_U8>(v < 0 ? 0 : v > 255 ? 255 : v); }

}  // namespace

ZV_S32 RefCacheMvStatistics(RefCacheState* st, const ZV_U8* mv_data, ZV_S32 intra_count, ZV_U32 field_order) {
    if (!st || !mv_data || st->mb_shape[0] <= 0) {
        VLOG_ASSERT();
        return 0;
    }
    const ZV_S64 mbs = st->field_mode ? st->field_mbs : st->frame_mbs;
    const ZV_S64 stride = 4 * static_cast<ZV_S64>(st->mb_shape[0]);
    ZV_S64 step = 1, weight = 4;
    if (mbs > 6001) {
        for (step = 3; (mbs + step - 1) / step > k_max_sampled; ++step) {
        }
        weight = 4 * step;
    } else if (mbs > k_max_sampled) {
        step = 2;
        weight = 8;
    }
    static thread_local ZV_S64 hist[k_bins];
    std::memset(hist, 0, sizeof(hist));
    for (ZV_S64 i = 0; i < mbs; i += step) {
        const int v = mv_of(mv_data + i * stride, field_order);
        if (v >= -256 && v <= 255) hist[v + 256] += weight;
    }
    hist[256] -= intra_count;
    // Window sums of 32 bins around each offset, less a cost for offsets beyond +-8; the first
    // best by growing magnitude wins.
    ZV_S64 best_score = 0;
    int best = 0;
    bool found = false;
    for (int mag = 0; mag <= 239; ++mag) {
        for (int sign : {1, -1}) {
            const int o = sign * mag;
            if (mag == 0 && sign < 0) continue;
            ZV_S64 sum = 0;
            for (int b = o - 16; b <= o + 15; ++b) sum += hist[b + 256];
            if (mag > 8) sum -= (mbs * (mag - 8)) / 16;
            if (!found || sum > best_score) {
                best_score = sum;
                best = o;
                found = true;
            }
        }
    }
    if (intra_count >= 4 * mbs) best = 0;
    st->mv_offset[2] = st->mv_offset[1];
    st->mv_offset[1] = st->mv_offset[0];
    st->mv_offset[0] = best;
    st->hit_est = static_cast<ZV_S32>(st->field_mode ? 2 * best_score : best_score);
    return best;
}

ZV_S32 DecConcealMb(ZV_U32 mb, ZV_U8* picture, const ZV_U8* reference, ZV_U32 width_mbs, ZV_U32 height_mbs) {
    const ZV_U64 W = width_mbs, H = height_mbs;
    if (!picture || W == 0 || mb >= W * H || (!reference && mb < W)) {
        VLOG_ASSERT();  // without a reference the row above must exist
        return -1;
    }
    const ZV_U64 mbx = mb % W, mby = mb / W, stride = 16 * W;
    struct plane {
        ZV_U64 at, rows, step;  // first byte, rows, same-component neighbour distance
    } planes[2] = {{mby * 16 * stride + mbx * 16, 16, 1}, {W * H * 256 + mby * 8 * stride + mbx * 16, 8, 2}};
    for (const plane& p : planes) {
        for (ZV_U64 r = 0; r < p.rows; ++r) {
            ZV_U8* row = picture + p.at + r * stride;
            if (reference) {
                std::memcpy(row, reference + p.at + r * stride, 16);
                continue;
            }
            const ZV_U8* above = row - stride;
            for (ZV_U64 c = 0; c < 16; ++c) {
                int v = above[c];
                if (mbx > 0) v += row[c - p.step] - above[c - p.step];  // reads the macroblock to the left
                row[c] = clip(v);
            }
        }
    }
    return 0;
}
