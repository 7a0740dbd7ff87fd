/* Reference cache of the H.264 core: statistics kept across pictures, the traffic model, the
 * cache decision before each picture, the tuning values, and the tiled-reference fields. */
#ifndef ZV_VDEC_REFCACHE_H
#define ZV_VDEC_REFCACHE_H

#include "zv_base_type.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    ZV_S32 bw_budget_32, bw_budget_64, bw_budget;
    ZV_S32 mv_offset[3];
    ZV_S32 width_mbs, height_mbs, frame_mbs, field_mbs;
    ZV_S32 intra_hist[3];
    ZV_S32 hit_est, hit_est_hist[2];
    ZV_S32 parity_frame[3][2];
    ZV_S32 parity_field[3][2];
    ZV_S32 pictures;
    ZV_S32 mb_shape[2];
    ZV_S32 intra_min, ref_scale, hit_threshold, mode, budget_percent, bus_bits, model_shape;
    ZV_S32 traffic_cached, bytes_per_frame, traffic_base, traffic_full;
    ZV_S32 field_mode, double_buffer_on, double_buffer_div, hits_last;
    ZV_S32 tune_a, tune_b, tune_c;
    ZV_S32 row_cost, col_cost, col_cost_half;
    ZV_S32 tuned;
    ZV_S32 opt_field_stats, opt_double_buffer, opt_mv_offset;
} RefCacheState;

/* Picture structure of RefCacheSetup. */
#define REFCACHE_FRAME 0u
#define REFCACHE_FIELD 1u
#define REFCACHE_MBAFF 2u

ZV_VOID RefCacheInit(RefCacheState* st, ZV_U32 mode, ZV_U32 width_mbs, ZV_U32 height_mbs, ZV_U32 feature_word);
ZV_VOID RefCacheSetup(RefCacheState* st, ZV_U32* regs, ZV_U32 structure, ZV_U32 intra_picture, ZV_U32 b_picture,
                      ZV_U32 ref_a, ZV_U32 ref_b, ZV_U32 flags);
ZV_VOID RefCacheCollectStats(RefCacheState* st, const ZV_U32* regs, ZV_U32 skip, ZV_U32 unused0, ZV_U32 unused1);
ZV_VOID RefCacheCollectFieldStats(RefCacheState* st, const ZV_U32* regs);
ZV_U32 DecSetupTiledRef(ZV_U32* regs, ZV_U32 tiled_support, ZV_U32 dpb_mode, ZV_U32 interlaced);
ZV_VOID RefCacheApplyConfig(ZV_U32* regs, RefCacheState* st);
ZV_S32 DecPicCheckStub(const ZV_VOID* a, const ZV_VOID* b, const ZV_VOID* c);
ZV_VOID RefCacheSelectBusWidth(RefCacheState* st, ZV_U32 mode, ZV_U32 bus_bits);
ZV_U32 RefCacheParityDominant(const RefCacheState* st, ZV_U32 field);
ZV_S32 RefCacheHitEstimate(const RefCacheState* st);
/* The vertical motion histogram of a picture's motion data (4 x mb_shape[0] bytes per
 * macroblock): stores and returns the best offset, its score as the hit estimate. */
ZV_S32 RefCacheMvStatistics(RefCacheState* st, const ZV_U8* mv_data, ZV_S32 intra_count, ZV_U32 field_order);
/* Conceals macroblock `mb` of an 8-bit 4:2:0 semi-planar picture (luma stride 16 x width_mbs):
 * a copy from the reference, or a prediction from above and left (not in the top row); 0 or -1. */
ZV_S32 DecConcealMb(ZV_U32 mb, ZV_U8* picture, const ZV_U8* reference, ZV_U32 width_mbs, ZV_U32 height_mbs);
/* The threshold from the traffic model and the budget (the model as last computed). */
ZV_S32 RefCacheThreshold(const RefCacheState* st);

#ifdef __cplusplus
}
#endif

#endif
