/* zv_ivps: lens-distortion correction attributes of a group's or a channel's GDC filter
 * (IVPS_ATTR_LDC of the extended attribute commands, under the group mutex). */
#include "zv_ivps_internal.h"

#define IVPS_DEWARP_LDC 3 /* dewarp type of the uncalibrated lens correction */

/* The pipeline filter the record names: the group's own (chn -1) or a channel's; its pipe row. */
static s32 ivps_ldc_filter(s32 grp, ivps_grp_info *g, const ivps_grp_attr_ext *a, ZV_IVPS_FILTER_T **flt, s32 *pipe) {
    if (a->chn < -1 || a->chn >= IVPS_MAX_CHN || a->filter > 1) {
        IVPS_E("GRP[%d]CHN[%d] filter[%d] out of range for an LDC attribute\n", grp, a->chn, a->filter);
        return IVPS_ERR_PARAM;
    }
    *pipe = a->chn + 1;
    *flt = &g->pipeline.tFilter[*pipe][a->filter];
    if (!(*flt)->bEngage || (*flt)->eEngine != ZV_IVPS_ENGINE_GDC) {
        IVPS_E("GRP[%d]CHN[%d] filter[%d] is not a GDC filter (engine %d), no LDC\n", grp, a->chn, a->filter,
               (*flt)->bEngage ? (*flt)->eEngine : -1);
        return IVPS_ERR_UNSUPPORTED;
    }
    return 0;
}

/* Checks the attribute on the engine's rules, hands it to the filter's work queue when one runs
 * (suspended around the change), then keeps it in the pipeline as an LDC configuration. */
s32 ivps_ldc_attr_set(s32 grp, ivps_grp_info *g, ivps_grp_attr_ext *a) {
    ZV_IVPS_FILTER_T *flt;
    s32 pipe;
    s32 rc = ivps_ldc_filter(grp, g, a, &flt, &pipe);
    if (rc != 0) return rc;
    ZV_IVPS_FILTER_T copy = *flt;
    copy.u.tGdcCfg.eDewarpType = IVPS_DEWARP_LDC;
    copy.u.tGdcCfg.u.tLdcAttr = a->ldc;
    const zv_ivps_dev_ops *ops = ivps_engine_ops(ZV_IVPS_ENGINE_GDC);
    if (!IVPS_SLOT_OK(ops, filter_attr_check)) return IVPS_ERR_NULL;
    rc = ops->filter_attr_check(&copy);
    if (rc < 0) {
        IVPS_E("GRP[%d]CHN[%d] filter[%d] LDC attribute check fail\n", grp, a->chn, a->filter);
        return rc;
    }
    ivps_filter_id fid = g->filter_info.filter[pipe][a->filter];
    if (fid.enable && fid.engine == ZV_IVPS_ENGINE_GDC) {
        if (ivps_runtime_suspend(fid, 1) != 0) {
            IVPS_E("GRP[%d]CHN[%d] suspend fail\n", grp, a->chn);
            return IVPS_ERR_STATE;
        }
        rc = ivps_chn_filter_attr_set_ext(fid, a);
        if (rc != 0) IVPS_E("GRP[%d]CHN[%d] filter[%d] LDC attribute set fail\n", grp, a->chn, a->filter);
        if (ivps_runtime_suspend(fid, 0) != 0) {
            IVPS_E("GRP[%d]CHN[%d] resume fail\n", grp, a->chn);
            if (rc == 0) rc = IVPS_ERR_STATE;
        }
        if (rc != 0) return rc;
    }
    *flt = copy;
    return 0;
}

/* The filter's LDC attribute; a GDC filter of another correction has none (-21). */
s32 ivps_ldc_attr_get(s32 grp, ivps_grp_info *g, ivps_grp_attr_ext *a) {
    ZV_IVPS_FILTER_T *flt;
    s32 pipe;
    s32 rc = ivps_ldc_filter(grp, g, a, &flt, &pipe);
    if (rc != 0) return rc;
    if (flt->u.tGdcCfg.eDewarpType != IVPS_DEWARP_LDC) {
        IVPS_E("GRP[%d]CHN[%d] filter[%d] dewarp type %d has no LDC attribute\n", grp, a->chn, a->filter,
               flt->u.tGdcCfg.eDewarpType);
        return IVPS_ERR_STATE;
    }
    a->ldc = flt->u.tGdcCfg.u.tLdcAttr;
    return 0;
}
