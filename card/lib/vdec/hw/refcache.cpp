// Reference cache decisions of the H.264 core and the tiled-reference fields.
#include <cstring>

#include "dwl.h"
#include "refcache.h"
#include "regmap/regmap_ids.h"
#include "vdec_log.h"

namespace {

constexpr ZV_S32 k_table_a[13][3] = {{307, 36, 150}, {236, 29, 112}, {228, 25, 92}, {0, 0, 0},     {240, 29, 112},
                                     {302, 25, 92},  {228, 25, 92},  {240, 29, 112}, {240, 29, 112}, {240, 29, 112},
                                     {240, 29, 112}, {240, 29, 112}, {240, 29, 112}};
constexpr ZV_S32 k_table_b[13][2] = {{734, 880}, {464, 535}, {435, 486}, {0, 0},     {533, 644}, {435, 486}, {435, 486},
                                     {533, 486}, {533, 486}, {533, 486}, {533, 486}, {533, 486}, {533, 486}};

// Statistic and control fields (absent on this hardware: reads give 0, writes are dropped).
enum : ZV_U32 {
    F_STATS_A = 1521,
    F_ENABLE = 1531,
    F_THRESHOLD = 1532,
    F_REF_IDX = 1533,
    F_MODE = 1534,
    F_SINGLE_PARITY = 1535,
    F_ZERO = 1536,
    F_HITS = 1537,
    F_INTRA = 1538,
    F_MV_SUM = 1539,
    F_DB_ON = 1540,
    F_DB_THRESHOLD = 1541,
    F_DB_REF_IDX = 1542,
    F_PARITY_A = 1543,
    F_PARITY_B = 1544,
};

ZV_U32 table_mode(ZV_U32 mode) {
    if (mode > 12) {
        VLOG_ASSERT();
        return 3;  // the all-zero row
    }
    return mode;
}

void traffic_model(RefCacheState& s) {
    if (s.model_shape == s.tune_a) return;
    s.model_shape = s.tune_a;
    const ZV_S64 W = s.width_mbs, H = s.height_mbs, m = s.bus_bits / 8, c = s.col_cost_half, b = s.col_cost;
    s.traffic_base = static_cast<ZV_S32>(s.bus_bits == 32 ? (b + c) / 2 : b + c);
    if (m <= 0) {
        s.traffic_cached = 0;
    } else {
        const ZV_S64 k1 = (W - s.bus_bits / 4 + m - 1) / m, k2 = (16 * W + m - 1) / m;
        const ZV_S64 t1 = 24 * H * (1 + k1), t2 = k2 * 24 * H - t1;
        s.traffic_cached = static_cast<ZV_S32>(t2 * (1 + s.tune_c) + 2 * H * (1 + k1) * s.tune_a + t1 * (1 + s.tune_b));
    }
    s.traffic_full = static_cast<ZV_S32>((static_cast<ZV_S64>(s.tune_a) * s.row_cost) / 100 + c * (1 + s.tune_c) +
                                         b * (1 + s.tune_b));
}

bool has_none(const ZV_S32 pair[2]) { return pair[0] != -1 && pair[1] != -1; }

void shift_pairs(ZV_S32 p[3][2], ZV_S32 a, ZV_S32 b) {
    for (int k = 2; k > 0; --k) {
        p[k][0] = p[k - 1][0];
        p[k][1] = p[k - 1][1];
    }
    p[0][0] = a;
    p[0][1] = b;
}

ZV_S32 sext22(ZV_U32 v) {
    v &= 0x3FFFFFu;
    return (v & 0x200000u) ? static_cast<ZV_S32>(v | 0xFFC00000u) : static_cast<ZV_S32>(v);
}

}  // namespace

extern "C" {

ZV_S32 RefCacheThreshold(const RefCacheState* st) {
    if (!st) return 0;
    const RefCacheState& s = *st;
    const ZV_S64 D = static_cast<ZV_S64>(s.traffic_full) - s.traffic_base;
    ZV_S64 a = D > 0 ? 4ll * s.traffic_cached / D : 0;
    const ZV_S64 u = static_cast<ZV_S64>(s.bw_budget) * s.budget_percent / 100;
    ZV_S64 c = (s.bw_budget > 0 && u > 0) ? 4ll * s.bytes_per_frame / u : 0;
    if (s.height_mbs != 0) {
        a /= s.height_mbs;
        c /= s.height_mbs;
    }
    return static_cast<ZV_S32>(a > c ? a : c);
}

ZV_VOID RefCacheInit(RefCacheState* st, ZV_U32 mode, ZV_U32 width_mbs, ZV_U32 height_mbs, ZV_U32 feature_word) {
    if (!st) {
        VLOG_ASSERT();
        return;
    }
    RefCacheState& s = *st;
    if (s.width_mbs == static_cast<ZV_S32>(width_mbs) && s.height_mbs == static_cast<ZV_S32>(height_mbs)) return;
    std::memset(s.mv_offset, 0, sizeof(s.mv_offset));
    s.width_mbs = static_cast<ZV_S32>(width_mbs);
    s.height_mbs = static_cast<ZV_S32>(height_mbs);
    s.frame_mbs = s.width_mbs * s.height_mbs;
    s.field_mbs = s.width_mbs * ((s.height_mbs + 1) / 2);
    for (auto& v : s.intra_hist) v = -1;
    s.hit_est = s.hit_est_hist[0] = s.hit_est_hist[1] = -1;
    for (int k = 0; k < 3; ++k) s.parity_frame[k][0] = s.parity_frame[k][1] = s.parity_field[k][0] = s.parity_field[k][1] = -1;
    s.pictures = 0;
    s.mb_shape[0] = mode == 0 ? 16 : mode == 4 ? 2 : 1;
    s.mb_shape[1] = mode == 0 ? 3 : mode == 4 ? 2 : 1;
    s.mode = static_cast<ZV_S32>(mode);
    s.budget_percent = 130;
    s.bus_bits = 64;
    s.model_shape = -1;
    s.traffic_cached = 0;
    s.bytes_per_frame = s.frame_mbs * 384;
    s.double_buffer_div = 8;
    s.tune_a = 20;
    s.tune_b = 1;
    s.tune_c = 1;
    const ZV_U32 t = table_mode(mode);
    s.row_cost = k_table_a[t][0];
    s.col_cost = k_table_a[t][1];
    s.col_cost_half = k_table_a[t][2] / 2;
    s.tuned = 0;
    s.opt_field_stats = (feature_word >> 1) & 1;
    s.opt_double_buffer = (feature_word >> 2) & 1;
    s.opt_mv_offset = (feature_word >> 3) & 1;
    s.bw_budget_32 = k_table_b[t][0];
    s.bw_budget_64 = k_table_b[t][1];
    s.bw_budget = s.bw_budget_64;
}

ZV_VOID RefCacheSetup(RefCacheState* st, ZV_U32* regs, ZV_U32 structure, ZV_U32 intra_picture, ZV_U32 b_picture,
                      ZV_U32 ref_a, ZV_U32 ref_b, ZV_U32 flags) {
    if (!st || !regs) {
        VLOG_ASSERT();
        return;
    }
    RefCacheState& s = *st;
    SetDecRegister(regs, F_THRESHOLD, 0);
    SetDecRegister(regs, F_DB_THRESHOLD, 0);
    SetDecRegister(regs, F_REF_IDX, 0);
    SetDecRegister(regs, F_ZERO, 0);
    const bool field = structure == REFCACHE_FIELD;
    s.field_mode = field && !b_picture;
    if (intra_picture || (flags & 0x20) || (structure != REFCACHE_FRAME && !s.opt_field_stats)) {
        s.hit_threshold = 0;
        SetDecRegister(regs, F_ENABLE, 0);
        return;
    }
    traffic_model(s);
    bool enable = false;
    if (flags & 0x10) {
        enable = s.width_mbs > 16;
    } else if (s.width_mbs > 16) {
        ZV_S64 T = s.traffic_cached;
        if (field) T /= 2;
        const ZV_S64 E = s.hit_est, R = s.traffic_full;
        if (s.double_buffer_on)
            s.double_buffer_div = (2 * T < E * R / 4) ? (s.double_buffer_div + 1 > 8 ? 8 : s.double_buffer_div + 1)
                                                      : (s.double_buffer_div - 2 < 1 ? 1 : s.double_buffer_div - 2);
        ZV_S64 r = 4ll * s.frame_mbs;
        if (!b_picture) {
            const ZV_S64 h1 = s.hit_est_hist[0], h2 = s.hit_est_hist[1];
            if (E != -1) {
                if (h1 == -1) r = E;
                else if (h2 == -1) r = (5 * E - h1) / 4;
                else r = ((5 * E - h1) / 4 + (E + h1 + h2) / 3) / 2;
            }
        } else if (E != -1) {
            const ZV_S64 f4 = 4ll * s.frame_mbs;
            const ZV_S64 sub = (s.intra_min < f4 && s.mode == 1) ? s.intra_min : s.intra_min / 2;
            const ZV_S64 sv = f4 - sub;
            r = sv ? (E * ((512ll * s.frame_mbs) / sv)) / 128 : 0;
        }
        s.ref_scale = static_cast<ZV_S32>(r > 0 ? r : 0);
        enable = T + (static_cast<ZV_S64>(s.traffic_base) * s.ref_scale) / 4 < (static_cast<ZV_S64>(s.ref_scale) * R) / 4;
    }
    const ZV_S32 threshold = RefCacheThreshold(&s);
    s.hit_threshold = threshold;
    if (field) {
        const ZV_S32* pair = b_picture ? s.parity_field[0] : s.parity_frame[0];
        if (s.mode == 0 && has_none(pair) && pair[0] >= 2 * pair[1]) {
            SetDecRegister(regs, F_SINGLE_PARITY, 1);
        } else {
            SetDecRegister(regs, F_SINGLE_PARITY, 0);
            s.double_buffer_div = 1;
        }
    } else {
        s.double_buffer_div = 1;
    }
    SetDecRegister(regs, F_ENABLE, enable ? 1 : 0);
    if (!enable) return;
    const ZV_S32 div = s.double_buffer_div > 0 ? s.double_buffer_div : 1;
    ZV_S32 q = threshold / div;
    const bool bit1 = (flags & 0x2) != 0, bit3 = (flags & 0x8) != 0;
    ZV_U32 cache_mode = 0, idx = 0, idx2 = 0;
    ZV_S32 kept = threshold, db_thr = 0;
    bool db = false;
    if (s.opt_double_buffer) {
        if (field) {
            cache_mode = 1, kept = q, db = true, db_thr = q;
        } else if (b_picture) {
            cache_mode = bit1 ? 1 : 0, kept = q, idx = bit1 ? 0 : ref_a, db = true, db_thr = q, idx2 = bit1 ? 0 : ref_b;
        } else if (bit3) {
            cache_mode = 1, kept = threshold;
        } else if (bit1) {
            cache_mode = 1, kept = q, db = true, db_thr = q;
        } else {
            cache_mode = 0, kept = threshold, idx = ref_a;
        }
    } else if (b_picture || field) {
        cache_mode = 1;
    } else {
        cache_mode = bit3 ? 1 : 0;
        idx = bit3 ? 0 : ref_a;
    }
    if (structure == REFCACHE_MBAFF) {
        kept *= 2;
        db_thr *= 2;
    }
    s.hit_threshold = kept;
    SetDecRegister(regs, F_MODE, cache_mode);
    SetDecRegister(regs, F_THRESHOLD, (flags & 0x4) ? 0 : static_cast<ZV_U32>(kept));
    SetDecRegister(regs, F_REF_IDX, idx);
    SetDecRegister(regs, F_ZERO, 0);
    if (s.opt_double_buffer) {
        SetDecRegister(regs, F_DB_ON, db ? 1 : 0);
        SetDecRegister(regs, F_DB_THRESHOLD, static_cast<ZV_U32>(db_thr));
        SetDecRegister(regs, F_DB_REF_IDX, idx2);
        s.double_buffer_on = db ? 1 : 0;
    }
}

ZV_VOID RefCacheCollectStats(RefCacheState* st, const ZV_U32* regs, ZV_U32 skip, ZV_U32, ZV_U32) {
    if (!st || !regs) {
        VLOG_ASSERT();
        return;
    }
    RefCacheState& s = *st;
    if (skip || (s.field_mode && !s.opt_field_stats)) return;
    (void)GetDecRegister(regs, F_STATS_A);
    const ZV_S32 intra = static_cast<ZV_S32>(GetDecRegister(regs, F_INTRA));
    const ZV_S32 pa = static_cast<ZV_S32>(GetDecRegister(regs, F_PARITY_A));
    const ZV_S32 pb = static_cast<ZV_S32>(GetDecRegister(regs, F_PARITY_B));
    const bool valid = GetDecRegister(regs, VDF_REFCACHE_STATS) != 0;
    const bool order = GetDecRegister(regs, VDF_REF_PARITY) != 0;
    if (s.pictures > 0 && valid && (pa || pb)) {
        if (order) shift_pairs(s.parity_frame, pa, pb);
        else shift_pairs(s.parity_frame, pb, pa);
    }
    if (valid) ++s.pictures;
    s.hit_est_hist[1] = s.hit_est_hist[0];
    s.hit_est_hist[0] = s.hit_est;
    if (s.opt_mv_offset) {
        ZV_S32 inter = (4 * s.frame_mbs - intra) / 4;
        if (s.field_mode) inter *= 2;
        if (s.frame_mbs <= (inter ? 50 * inter : 50)) {
            s.mv_offset[2] = s.mv_offset[1];
            s.mv_offset[1] = s.mv_offset[0];
            s.mv_offset[0] = sext22(GetDecRegister(regs, F_MV_SUM)) / (inter ? inter : 1);
        }
    }
    const ZV_S32 hits = static_cast<ZV_S32>(GetDecRegister(regs, F_HITS));
    s.hits_last = hits;
    if (s.hit_threshold == 0 || hits < s.hit_threshold) {
        const ZV_S32 prev = s.hit_est_hist[0];
        s.hit_est = prev == -1 ? 4 * s.frame_mbs
                               : static_cast<ZV_S32>((5ll * prev + 4ll * s.width_mbs * s.height_mbs) / 6);
    } else {
        s.hit_est = s.field_mode ? 2 * hits : hits;
    }
    s.intra_hist[2] = s.intra_hist[1];
    s.intra_hist[1] = s.intra_hist[0];
    s.intra_hist[0] = intra;
    s.intra_min = intra;
    ZV_S64 sum = 0;
    int n = 0;
    for (ZV_S32 v : s.intra_hist)
        if (v != -1) sum += v, ++n;
    if (n >= 2) {
        const ZV_S32 mean = static_cast<ZV_S32>(sum / n);
        if (mean < s.intra_min) s.intra_min = mean;
    }
}

ZV_VOID RefCacheCollectFieldStats(RefCacheState* st, const ZV_U32* regs) {
    if (!st || !regs) {
        VLOG_ASSERT();
        return;
    }
    RefCacheState& s = *st;
    const ZV_S32 pa = static_cast<ZV_S32>(GetDecRegister(regs, F_PARITY_A));
    const ZV_S32 pb = static_cast<ZV_S32>(GetDecRegister(regs, F_PARITY_B));
    const bool valid = GetDecRegister(regs, VDF_REFCACHE_STATS) != 0;
    const bool order = GetDecRegister(regs, VDF_REF_PARITY) != 0;
    if (s.pictures > 1 && valid && (pa || pb)) {
        if (order) shift_pairs(s.parity_field, pa, pb);
        else shift_pairs(s.parity_field, pb, pa);
    }
    if (valid) ++s.pictures;
}

ZV_U32 DecSetupTiledRef(ZV_U32* regs, ZV_U32 tiled_support, ZV_U32 dpb_mode, ZV_U32 interlaced) {
    const ZV_U32 on = (tiled_support && (interlaced == 0 || dpb_mode == 1)) ? 1 : 0;
    if (!regs) {
        VLOG_ASSERT();
        return on;
    }
    SetDecRegister(regs, VDF_TILED_REF_OFF, 0);
    SetDecRegister(regs, VDF_TILED_REF_E, on);
    return on;
}

ZV_VOID RefCacheApplyConfig(ZV_U32* regs, RefCacheState* st) {
    if (!regs || !st) {
        VLOG_ASSERT();
        return;
    }
    st->bw_budget = st->bw_budget_32;
    st->budget_percent = 130;
    st->bus_bits = 32;
    st->tune_a = 20;
    st->tune_b = 1;
    st->tune_c = 1;
    if (!st->tuned) {
        st->col_cost_half *= 2;
        st->tuned = 1;
    }
    SetDecRegister(regs, 982, 1);
}

ZV_S32 DecPicCheckStub(const ZV_VOID*, const ZV_VOID*, const ZV_VOID*) { return 0; }

ZV_VOID RefCacheSelectBusWidth(RefCacheState* st, ZV_U32 mode, ZV_U32 bus_bits) {
    if (!st) {
        VLOG_ASSERT();
        return;
    }
    const ZV_U32 t = table_mode(mode);
    st->tuned = 0;
    st->row_cost = k_table_a[t][0];
    st->col_cost = k_table_a[t][1];
    st->col_cost_half = k_table_a[t][2];
    if (bus_bits == 64) {
        st->bw_budget = st->bw_budget_64;
        st->col_cost_half /= 2;
    } else {
        st->bw_budget = st->bw_budget_32;
    }
}

ZV_U32 RefCacheParityDominant(const RefCacheState* st, ZV_U32 field) {
    if (!st) return 0;
    const ZV_S32* pair = field ? st->parity_field[0] : st->parity_frame[0];
    return (st->mode == 0 && has_none(pair) && pair[0] >= 2 * pair[1]) ? 1 : 0;
}

ZV_S32 RefCacheHitEstimate(const RefCacheState* st) {
    if (!st) return 0;
    return (st->hit_threshold != 0 && st->hits_last >= st->hit_threshold) ? st->hits_last / 4 : 0;
}

}  // extern "C"
