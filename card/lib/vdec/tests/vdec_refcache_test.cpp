// Reference cache of the H.264 core: the traffic model and threshold, the decision before each
// picture, the statistics across pictures (only the valid and parity-order fields reach this
// hardware), the tuning values, and the tiled-reference fields.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <vector>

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

namespace {

// Motion data of `mbs` macroblocks of 64 bytes, each with vertical motion v (in the bytes of
// either field order).
std::vector<ZV_U8> motion(size_t mbs, int v, bool field_order) {
    std::vector<ZV_U8> d(mbs * 64, 0);
    const ZV_U32 x = static_cast<ZV_U32>(v * 4) & 0x1FFF;
    for (size_t i = 0; i < mbs; ++i) {
        ZV_U8* p = d.data() + i * 64;
        p[field_order ? 0 : 3] = static_cast<ZV_U8>((x & 7) << 5);
        p[field_order ? 1 : 2] = static_cast<ZV_U8>(x >> 3);
        p[field_order ? 2 : 1] = static_cast<ZV_U8>((x >> 11) & 3);
    }
    return d;
}

TEST_F(vdec_refcache, motion_histogram) {
    const struct {
        ZV_U32 w, h;
        int v;
        ZV_S32 intra;
        bool field_order;
        ZV_S32 offset, score;
    } cases[] = {
        {4, 2, 20, 0, false, 5, 32},     // 8 x weight 4; offsets 5 to 9 tie, the smallest wins
        {4, 2, 20, 0, true, 5, 32},      // the other field order's bytes
        {4, 2, 20, 8, false, 17, 28},    // bin 0 lowered: the nearest window without it, less 4
        {4, 2, 20, 32, false, 0, 28},    // all intra: offset 0
        {100, 40, -30, 0, false, -14, 14500},  // 4000 macroblocks: every second, weight 8
        {4, 2, 300, 0, false, 0, 0},     // outside -256..255: not counted
    };
    for (const auto& c : cases) {
        RefCacheState s = fresh(c.w, c.h, 0);
        const auto data = motion(static_cast<size_t>(c.w) * c.h, c.v, c.field_order);
        EXPECT_EQ(RefCacheMvStatistics(&s, data.data(), c.intra, c.field_order), c.offset) << c.v << " " << c.intra;
        EXPECT_EQ(s.mv_offset[0], c.offset);
        EXPECT_EQ(s.hit_est, c.score) << c.v << " " << c.intra;
    }
    // Every k-th macroblock beyond 6001: 10000 macroblocks, k = 4, weight 16.
    RefCacheState big = fresh(100, 100, 0);
    auto data = motion(10000, 20, false);
    EXPECT_EQ(RefCacheMvStatistics(&big, data.data(), 0, 0), 5);
    EXPECT_EQ(big.hit_est, 2500 * 16);
    // Field pictures count field macroblocks and double the score.
    RefCacheState f = fresh(4, 4, 0);
    f.field_mode = 1;
    data = motion(8, 20, false);
    EXPECT_EQ(RefCacheMvStatistics(&f, data.data(), 0, 0), 5);
    EXPECT_EQ(f.hit_est, 64);
    EXPECT_EQ(RefCacheMvStatistics(nullptr, data.data(), 0, 0), 0);
}

TEST_F(vdec_refcache, concealment) {
    const ZV_U32 W = 2, H = 2;
    const size_t luma = 256 * W * H, size = luma * 3 / 2, stride = 16 * W;
    std::vector<ZV_U8> pic(size), ref(size, 0x77);
    // A plane: x + 2y per byte, chroma alike per component pair.
    for (size_t y = 0; y < 16 * H; ++y)
        for (size_t x = 0; x < stride; ++x) pic[y * stride + x] = static_cast<ZV_U8>(x + 2 * y);
    for (size_t y = 0; y < 8 * H; ++y)
        for (size_t x = 0; x < stride; ++x) pic[luma + y * stride + x] = static_cast<ZV_U8>(100 + x / 2 + y);
    const std::vector<ZV_U8> orig = pic;
    auto mb_byte = [&](const std::vector<ZV_U8>& p, ZV_U32 mb, size_t r, size_t c, bool chroma) {
        const size_t mbx = mb % W, mby = mb / W;
        return chroma ? p[luma + (mby * 8 + r) * stride + mbx * 16 + c] : p[(mby * 16 + r) * stride + mbx * 16 + c];
    };

    // The planar prediction rebuilds a planar picture exactly (not in the first column).
    std::vector<ZV_U8> p = orig;
    for (size_t r = 16; r < 32; ++r) std::memset(p.data() + r * stride + 16, 0, 16);  // macroblock 3 lost
    for (size_t r = 8; r < 16; ++r) std::memset(p.data() + luma + r * stride + 16, 0, 16);
    ASSERT_EQ(DecConcealMb(3, p.data(), nullptr, W, H), 0);
    EXPECT_EQ(p, orig);
    // In the first column each pixel repeats the one above.
    p = orig;
    ASSERT_EQ(DecConcealMb(2, p.data(), nullptr, W, H), 0);
    for (size_t r = 0; r < 16; ++r)
        for (size_t c = 0; c < 16; ++c) ASSERT_EQ(mb_byte(p, 2, r, c, false), orig[15 * stride + c]) << r << "," << c;
    for (size_t r = 0; r < 8; ++r) ASSERT_EQ(mb_byte(p, 2, r, 5, true), orig[luma + 7 * stride + 5]);
    EXPECT_EQ(mb_byte(p, 3, 0, 0, false), mb_byte(orig, 3, 0, 0, false));  // the neighbour untouched
    // With a reference the macroblock is copied from the same place.
    p = orig;
    ASSERT_EQ(DecConcealMb(1, p.data(), ref.data(), W, H), 0);
    EXPECT_EQ(mb_byte(p, 1, 15, 15, false), 0x77);
    EXPECT_EQ(mb_byte(p, 1, 7, 15, true), 0x77);
    EXPECT_EQ(mb_byte(p, 0, 15, 15, false), mb_byte(orig, 0, 15, 15, false));
    EXPECT_EQ(mb_byte(p, 3, 0, 0, true), mb_byte(orig, 3, 0, 0, true));
    // Refused: the top row without a reference (nothing above), a macroblock outside the picture.
    p = orig;
    EXPECT_EQ(DecConcealMb(1, p.data(), nullptr, W, H), -1);
    EXPECT_EQ(DecConcealMb(4, p.data(), ref.data(), W, H), -1);
    EXPECT_EQ(DecConcealMb(0, nullptr, ref.data(), W, H), -1);
    EXPECT_EQ(p, orig);
}

}  // namespace
