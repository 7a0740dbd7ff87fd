/* zv_vpp: the down-scalers' coefficient tables (8 phases x 5 taps, each phase summing to 128),
 * their choice by level and window, the boundary sums and their register placement. */
#include "zv_vpp_internal.h"

#define PH(a, b, c, d, e) a, b, c, d, e
#define SAME8(a, b, c, d, e) PH(a, b, c, d, e), PH(a, b, c, d, e), PH(a, b, c, d, e), PH(a, b, c, d, e), \
                             PH(a, b, c, d, e), PH(a, b, c, d, e), PH(a, b, c, d, e), PH(a, b, c, d, e)

const u32 VPP_FILTER_CFG_MEAN5[VPP_COEF_WORDS] = {SAME8(32, 32, 32, 32, 0)};
const u32 VPP_FILTER_CFG_MEAN3[VPP_COEF_WORDS] = {SAME8(0, 42, 44, 42, 0)};
const u32 VPP_FILTER_CFG_MEAN2[VPP_COEF_WORDS] = {
    PH(0, 0, 128, 0, 0),  PH(0, 14, 100, 14, 0), PH(0, 26, 76, 26, 0), PH(0, 35, 58, 35, 0),
    PH(0, 43, 42, 43, 0), PH(0, 49, 30, 49, 0),  PH(0, 55, 18, 55, 0), PH(0, 60, 8, 60, 0)};
const u32 VPP_FILTER_CFG_FILTER2[VPP_COEF_WORDS] = {
    PH(112, 16, 0, 0, 0), PH(96, 32, 0, 0, 0),  PH(80, 48, 0, 0, 0),  PH(64, 64, 0, 0, 0),
    PH(48, 80, 0, 0, 0),  PH(32, 96, 0, 0, 0),  PH(16, 112, 0, 0, 0), PH(0, 128, 0, 0, 0)};
const u32 VPP_FILTER_CFG_TRIANGLE2[VPP_COEF_WORDS] = {SAME8(64, 64, 0, 0, 0)};
const u32 VPP_FILTER_CFG_CUBIC[VPP_COEF_WORDS] = {
    PH(0, 0, 128, 0, 0), PH(0, 0, 116, 12, 0), PH(0, 0, 98, 30, 0), PH(0, 0, 76, 52, 0),
    PH(0, 0, 51, 77, 0), PH(0, 0, 28, 100, 0), PH(0, 0, 9, 119, 0), PH(0, 0, 0, 128, 0)};
const u32 VPP_FILTER_CFG_SIMPLE[VPP_COEF_WORDS] = {SAME8(0, 0, 128, 0, 0)};

#define OFF5(p) 0x3D0 + 0x80 * (p), 0x3D4 + 0x80 * (p), 0x3D8 + 0x80 * (p), 0x3DC + 0x80 * (p), 0x3E0 + 0x80 * (p)
const u32 VPP_SD_FILTER_OFFSET[VPP_COEF_WORDS] = {OFF5(0), OFF5(1), OFF5(2), OFF5(3),
                                                  OFF5(4), OFF5(5), OFF5(6), OFF5(7)};

u32 vpp_scale_coef_level[VPP_SCALE_RANGE_NUM];

/* Table of each level; the boundary sums of levels 2 and 3 come from FILTER2. */
static const u32 *const k_level_tables[VPP_COEF_LEVEL_MAX + 1] = {
    VPP_FILTER_CFG_MEAN5, VPP_FILTER_CFG_MEAN3,     VPP_FILTER_CFG_MEAN2, VPP_FILTER_CFG_MEAN2,
    VPP_FILTER_CFG_TRIANGLE2, VPP_FILTER_CFG_CUBIC, VPP_FILTER_CFG_SIMPLE};
static const u32 *const k_sum_tables[VPP_COEF_LEVEL_MAX + 1] = {
    VPP_FILTER_CFG_MEAN5, VPP_FILTER_CFG_MEAN3,     VPP_FILTER_CFG_FILTER2, VPP_FILTER_CFG_FILTER2,
    VPP_FILTER_CFG_TRIANGLE2, VPP_FILTER_CFG_CUBIC, VPP_FILTER_CFG_SIMPLE};

static u32 level_of(u32 range) { return range < VPP_SCALE_RANGE_NUM ? vpp_scale_coef_level[range] : 0xffffffffu; }

u32 vpp_get_scale_filter_sum_head(u32 range) {
    u32 level = level_of(range);
    if (level > VPP_COEF_LEVEL_MAX) {
        VPP_E("scale_coef scale_range:%x, scale_algo:%d \n", range, level);
        return 128;
    }
    const u32 *t = k_sum_tables[level];
    u32 sum = t[0] + t[1] + t[2];
    VPP_D("scale_coef scale_range:%x, scale_algo:%d sum_head:%d\n", range, level, sum);
    return sum;
}

u32 vpp_get_scale_filter_sum_tail(u32 range) {
    u32 level = level_of(range);
    if (level > VPP_COEF_LEVEL_MAX) {
        VPP_E("scale_coef scale_range:%x, scale_algo:%d \n", range, level);
        return 128;
    }
    const u32 *t = k_sum_tables[level];
    u32 sum = t[1] + t[2] + t[3];
    VPP_D("scale_coef scale_range:%x, scale_algo:%d sum_tail:%d\n", range, level, sum);
    return sum;
}

u32 vpp_scale_filter_sum_word(u32 range, u32 ww, u32 wh) {
    u32 hh = 128, ht = 128, vh = 128, vt = 128;
    if (ww == 3) {
        hh = vpp_get_scale_filter_sum_head(range);
        ht = vpp_get_scale_filter_sum_tail(range);
    }
    if (wh == 3) {
        vh = vpp_get_scale_filter_sum_head(range);
        vt = vpp_get_scale_filter_sum_tail(range);
    }
    return ht | hh << 8 | vt << 16 | vh << 24;
}

s32 vpp_scale_filter_config(vpp_cmd_list *list, u32 scaler, const u32 *htable, const u32 *vtable, u32 batch) {
    if (!list || !htable || !vtable || scaler >= VPP_SCALER_NUM) return VPP_ERR_PARAM;
    if (batch && (!list->cmds || list->cap < list->next + list->cnt + VPP_COEF_WORDS)) {
        list->overflow = 1;
        return VPP_ERR_PARAM;
    }
    for (u32 i = 0; i < VPP_COEF_WORDS; i++) {
        s32 ret = vpp_writel(list, VPP_SD_FILTER_OFFSET[i] + VPP_SCALER_STRIDE * scaler, vtable[i] | htable[i] << 8,
                             batch);
        if (ret) return ret;
    }
    return 0;
}

s32 vpp_scale_filter_attr_config(vpp_cmd_list *list, u32 range, u32 scaler, u32 ww, u32 wh, u32 batch) {
    VPP_D("scale_range:%x, scale_algo:%d scale_idx:%d win_w:%d win_h:%d cmd_cnt:%d \n", range, level_of(range),
          scaler, ww, wh, list ? list->cnt : 0);
    if (!(ww & 1) || !(wh & 1)) VPP_E("error winsize config w:%d h:%d !\n", ww, wh);
    u32 level = level_of(range);
    const u32 *h = VPP_FILTER_CFG_FILTER2, *v = VPP_FILTER_CFG_FILTER2;
    if (level <= VPP_COEF_LEVEL_MAX) {
        if (ww != 1) h = k_level_tables[level];
        if (wh != 1) v = k_level_tables[level];
    } else {
        VPP_E("scale_coef scale_range:%x, scale_algo:%d scale_idx:%d\n", range, level, scaler);
    }
    return vpp_scale_filter_config(list, scaler, h, v, batch);
}
