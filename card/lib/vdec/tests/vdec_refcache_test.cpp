// Reference cache of the H.264 core: the traffic model and threshold, the decision before each
// picture, the statistics across pictures (only the valid and parity-order fields reach this
// hardware), the tuning values, and the tiled-reference fields.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "dwl.h"
#include "refcache.h"
#include "regmap/regmap_ids.h"
#include "vdec_log.h"

namespace {

struct image {
    ZV_U32 w[ZV_VDEC_REG_WORDS] = {};
    image() { w[0] = 0x90010000u; }
};

RefCacheState fresh(ZV_U32 w, ZV_U32 h, ZV_U32 features) {
    RefCacheState s{};
    RefCacheInit(&s, 0, w, h, features);
    return s;
}

class vdec_refcache : public ::testing::Test {
protected:
    void SetUp() override {
        ::unsetenv("VDEC_DEBUG_PARAM");
        ZV_VdecDebugParamInit();
    }
};

TEST_F(vdec_refcache, init_and_traffic_model) {
    RefCacheState s = fresh(120, 68, 0);
    EXPECT_EQ(s.frame_mbs, 8160);
    EXPECT_EQ(s.field_mbs, 120 * 34);
    EXPECT_EQ(s.bytes_per_frame, 8160 * 384);
    EXPECT_EQ(s.bw_budget, 880);
    EXPECT_EQ(s.bw_budget_32, 734);
    EXPECT_EQ(s.col_cost_half, 75);
    EXPECT_EQ(s.mb_shape[0], 16);
    EXPECT_EQ(s.mb_shape[1], 3);
    EXPECT_EQ(s.hit_est, -1);
    EXPECT_EQ(s.parity_field[2][1], -1);
    image img;
    RefCacheSetup(&s, img.w, REFCACHE_FRAME, 0, 0, 1, 2, 0);
    EXPECT_EQ(s.traffic_base, 111);
    EXPECT_EQ(s.traffic_cached, 821440);
    EXPECT_EQ(s.traffic_full, 283);
    EXPECT_EQ(RefCacheThreshold(&s), 280);
    EXPECT_EQ(s.hit_threshold, 280);
    EXPECT_EQ(s.ref_scale, 32640);
    // The tuning values: a 32-bit bus and the doubled column cost, once.
    RefCacheApplyConfig(img.w, &s);
    EXPECT_EQ(s.bw_budget, 734);
    EXPECT_EQ(s.bus_bits, 32);
    EXPECT_EQ(s.col_cost_half, 150);
    RefCacheApplyConfig(img.w, &s);
    EXPECT_EQ(s.col_cost_half, 150);
    EXPECT_EQ(GetDecRegister(img.w, 982), 1u);
    RefCacheSelectBusWidth(&s, 0, 64);
    EXPECT_EQ(s.bw_budget, 880);
    EXPECT_EQ(s.col_cost_half, 75);
    EXPECT_EQ(s.tuned, 0);
}

TEST_F(vdec_refcache, decisions) {
    struct row {
        const char* what;
        ZV_U32 w, h, features, structure, intra, b, flags;
        ZV_S32 threshold, double_buffer_on;
    };
    // Frame pairs (MBAFF) double the kept threshold only when the cache is on.
    const row rows[] = {
        {"P frame", 120, 68, 0, REFCACHE_FRAME, 0, 0, 0, 280, 0},
        {"intra picture", 120, 68, 0, REFCACHE_FRAME, 1, 0, 0, 0, 0},
        {"cache off by flag bit 5", 120, 68, 0, REFCACHE_FRAME, 0, 0, 0x20, 0, 0},
        {"field picture without field statistics", 120, 68, 0, REFCACHE_FIELD, 0, 0, 0, 0, 0},
        {"frame pairs, on", 120, 68, 2, REFCACHE_MBAFF, 0, 0, 0, 560, 0},
        {"frame pairs, width 16: never on", 16, 9, 2, REFCACHE_MBAFF, 0, 0, 0, 36, 0},
        {"frame pairs, width 16 with bit 4: never on", 16, 9, 2, REFCACHE_MBAFF, 0, 0, 0x10, 36, 0},
        {"frame pairs, width from bit 4", 120, 68, 2, REFCACHE_MBAFF, 0, 0, 0x10, 560, 0},
        {"field picture", 120, 68, 2, REFCACHE_FIELD, 0, 0, 0, 280, 0},
        {"double buffer, field", 120, 68, 6, REFCACHE_FIELD, 0, 0, 0, 280, 1},
        {"double buffer, P frame bit 1", 120, 68, 4, REFCACHE_FRAME, 0, 0, 0x2, 280, 1},
        {"double buffer, P frame bit 3", 120, 68, 4, REFCACHE_FRAME, 0, 0, 0x8, 280, 0},
        {"double buffer, B frame", 120, 68, 4, REFCACHE_FRAME, 0, 1, 0, 280, 1},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        RefCacheState s = fresh(r.w, r.h, r.features);
        image img;
        RefCacheSetup(&s, img.w, r.structure, r.intra, r.b, 1, 2, r.flags);
        EXPECT_EQ(s.hit_threshold, r.threshold);
        EXPECT_EQ(s.double_buffer_on, r.double_buffer_on);
        EXPECT_EQ(s.field_mode, r.structure == REFCACHE_FIELD && !r.b ? 1 : 0);
    }
}

TEST_F(vdec_refcache, statistics_across_pictures) {
    RefCacheState s = fresh(120, 68, 0);
    image img;
    RefCacheSetup(&s, img.w, REFCACHE_FRAME, 0, 0, 1, 2, 0);
    SetDecRegister(img.w, VDF_REFCACHE_STATS, 1);  // statistics valid; the counts read 0 here
    RefCacheCollectStats(&s, img.w, 0, 0, 0);
    EXPECT_EQ(s.pictures, 1);
    EXPECT_EQ(s.hit_est_hist[0], -1);
    EXPECT_EQ(s.hit_est, 4 * 8160);  // no history, hits below the threshold
    EXPECT_EQ(s.intra_hist[0], 0);
    EXPECT_EQ(s.intra_min, 0);
    RefCacheCollectStats(&s, img.w, 0, 0, 0);
    EXPECT_EQ(s.pictures, 2);
    EXPECT_EQ(s.hit_est_hist[0], 32640);
    EXPECT_EQ(s.hit_est, (5 * 32640 + 4 * 8160) / 6);
    EXPECT_EQ(s.parity_frame[0][0], -1);  // no fetch counts: the pairs stay
    RefCacheCollectStats(&s, img.w, 1, 0, 0);  // skipped
    EXPECT_EQ(s.pictures, 2);
    RefCacheCollectFieldStats(&s, img.w);
    EXPECT_EQ(s.pictures, 3);
    SetDecRegister(img.w, VDF_REFCACHE_STATS, 0);
    RefCacheCollectStats(&s, img.w, 0, 0, 0);
    EXPECT_EQ(s.pictures, 3);  // not valid: not counted
    // The same size keeps the history; a new size resets it.
    RefCacheInit(&s, 0, 120, 68, 0);
    EXPECT_EQ(s.pictures, 3);
    RefCacheInit(&s, 0, 80, 45, 0);
    EXPECT_EQ(s.pictures, 0);
    EXPECT_EQ(s.hit_est, -1);
    EXPECT_EQ(s.intra_hist[0], -1);
    EXPECT_EQ(RefCacheHitEstimate(&s), 0);
    EXPECT_EQ(RefCacheParityDominant(&s, 0), 0u);
    s.parity_frame[0][0] = 10;
    s.parity_frame[0][1] = 5;
    EXPECT_EQ(RefCacheParityDominant(&s, 0), 1u);
}

TEST_F(vdec_refcache, tiled_references) {
    struct row {
        ZV_U32 tiled, dpb_mode, interlaced, want;
    };
    const row rows[] = {{1, 0, 0, 1}, {1, 0, 1, 0}, {1, 1, 1, 1}, {0, 1, 0, 0}, {0, 0, 0, 0}};
    for (const auto& r : rows) {
        image img;
        img.w[2] = 0xFFFFFFFFu;
        EXPECT_EQ(DecSetupTiledRef(img.w, r.tiled, r.dpb_mode, r.interlaced), r.want);
        EXPECT_EQ(GetDecRegister(img.w, VDF_TILED_REF_E), r.want);
        EXPECT_EQ(GetDecRegister(img.w, VDF_TILED_REF_OFF), 0u);
        EXPECT_EQ(img.w[2] & (1u << 7), r.want << 7);
        EXPECT_EQ(img.w[2] & (1u << 17), 0u);
    }
    EXPECT_EQ(DecPicCheckStub(nullptr, nullptr, nullptr), 0);
}

}  // namespace
