/* zv_vgp: the down-scaler's coefficient tables (8 phases x 5 taps, each phase summing to 128),
 * their choice by the scale range's level and the windows, the boundary sums, and their
 * command-list entries (words 0x134 + 0x40 phase + 4 tap: horizontal value << 8 | vertical). */
#include "zv_vgp_drv.h"

/* Chooses the down-scaler's filter tables and queues them as register writes on a command list.
   vgp_scaler_filters is the way in: it maps fw to a scale range, queues the boundary sums, then
   has vgp_scale_filter_attr_config pick a table for each axis and queue its 40 coefficients. The
   range indexes g_vgpdev.scale_coef_level, which is read anew on each lookup, so the device state
   decides the filter. A bad range or level is logged and replaced by defaults, and the command
   list is still completed. */
#define VGP_COEF_WORDS 40
#define VGP_COEF_LEVEL_MAX 6
#define VGP_SCALE_RANGE_NUM 9

#define PH(a, b, c, d, e) a, b, c, d, e
/* Eight equal phases of five taps fill the 40 words, giving a filter that does not vary with the
   phase. */
#define SAME8(a, b, c, d, e) PH(a, b, c, d, e), PH(a, b, c, d, e), PH(a, b, c, d, e), PH(a, b, c, d, e), \
                             PH(a, b, c, d, e), PH(a, b, c, d, e), PH(a, b, c, d, e), PH(a, b, c, d, e)

const u32 VGP_FILTER_CFG_MEAN5[VGP_COEF_WORDS] = {SAME8(32, 32, 32, 32, 0)};
const u32 VGP_FILTER_CFG_MEAN3[VGP_COEF_WORDS] = {SAME8(0, 42, 44, 42, 0)};
const u32 VGP_FILTER_CFG_MEAN2[VGP_COEF_WORDS] = {
    PH(0, 0, 128, 0, 0),  PH(0, 14, 100, 14, 0), PH(0, 26, 76, 26, 0), PH(0, 35, 58, 35, 0),
    PH(0, 43, 42, 43, 0), PH(0, 49, 30, 49, 0),  PH(0, 55, 18, 55, 0), PH(0, 60, 8, 60, 0)};
const u32 VGP_FILTER_CFG_FILTER2[VGP_COEF_WORDS] = {
    PH(112, 16, 0, 0, 0), PH(96, 32, 0, 0, 0),  PH(80, 48, 0, 0, 0),  PH(64, 64, 0, 0, 0),
    PH(48, 80, 0, 0, 0),  PH(32, 96, 0, 0, 0),  PH(16, 112, 0, 0, 0), PH(0, 128, 0, 0, 0)};
const u32 VGP_FILTER_CFG_TRIANGLE2[VGP_COEF_WORDS] = {SAME8(64, 64, 0, 0, 0)};
const u32 VGP_FILTER_CFG_CUBIC[VGP_COEF_WORDS] = {
    PH(0, 0, 128, 0, 0), PH(0, 0, 116, 12, 0), PH(0, 0, 98, 30, 0), PH(0, 0, 76, 52, 0),
    PH(0, 0, 51, 77, 0), PH(0, 0, 28, 100, 0), PH(0, 0, 9, 119, 0), PH(0, 0, 0, 128, 0)};
const u32 VGP_FILTER_CFG_SIMPLE[VGP_COEF_WORDS] = {SAME8(0, 0, 128, 0, 0)};

/* Phases start 0x40 apart although five taps cover only 0x14 bytes: OFF5(1) runs from 0x174 to
   0x184. */
#define OFF5(p) 0x134 + 0x40 * (p), 0x138 + 0x40 * (p), 0x13C + 0x40 * (p), 0x140 + 0x40 * (p), 0x144 + 0x40 * (p)
const u32 VGP_SD_FILTER_OFFSET[VGP_COEF_WORDS] = {OFF5(0), OFF5(1), OFF5(2), OFF5(3),
                                                  OFF5(4), OFF5(5), OFF5(6), OFF5(7)};

/* Table of each level; the boundary sums of levels 2 and 3 come from FILTER2. */
static const u32 *const k_level_tables[VGP_COEF_LEVEL_MAX + 1] = {
    VGP_FILTER_CFG_MEAN5, VGP_FILTER_CFG_MEAN3,     VGP_FILTER_CFG_MEAN2, VGP_FILTER_CFG_MEAN2,
    VGP_FILTER_CFG_TRIANGLE2, VGP_FILTER_CFG_CUBIC, VGP_FILTER_CFG_SIMPLE};
/* The choice matters for the tail: FILTER2's phase 0 gives 16 + 0 + 0 = 16, where MEAN2's would
   give 0 + 128 + 0 = 128. Both heads are 128. */
static const u32 *const k_sum_tables[VGP_COEF_LEVEL_MAX + 1] = {
    VGP_FILTER_CFG_MEAN5, VGP_FILTER_CFG_MEAN3,     VGP_FILTER_CFG_FILTER2, VGP_FILTER_CFG_FILTER2,
    VGP_FILTER_CFG_TRIANGLE2, VGP_FILTER_CFG_CUBIC, VGP_FILTER_CFG_SIMPLE};

/* The out-of-range result lies above VGP_COEF_LEVEL_MAX, so one comparison in the callers catches
   a bad range as well as a bad stored level. */
static u32 level_of(u32 range) { return range < VGP_SCALE_RANGE_NUM ? g_vgpdev.scale_coef_level[range] : 0xffffffffu; }

u32 vgp_get_scale_filter_sum_head(u32 range) {
    u32 level = level_of(range);
    if (level > VGP_COEF_LEVEL_MAX) {
        VGP_E("scale_coef scale_range:%x, scale_algo:%d \n", range, level);
        return 128;
    }
    const u32 *t = k_sum_tables[level];
    /* Only phase 0 is summed. Level 0 gives 32 + 32 + 32 = 96, level 1 gives 0 + 42 + 44 = 86. */
    u32 sum = t[0] + t[1] + t[2];
    VGP_D("scale_coef scale_range:%x, scale_algo:%d sum_head:%d\n", range, level, sum);
    return sum;
}

u32 vgp_get_scale_filter_sum_tail(u32 range) {
    u32 level = level_of(range);
    if (level > VGP_COEF_LEVEL_MAX) {
        VGP_E("scale_coef scale_range:%x, scale_algo:%d \n", range, level);
        return 128;
    }
    const u32 *t = k_sum_tables[level];
    /* The window moves one tap along: level 1 gives 42 + 44 + 42 = 128, level 4 gives 64 + 0 + 0 =
       64. */
    u32 sum = t[1] + t[2] + t[3];
    VGP_D("scale_coef scale_range:%x, scale_algo:%d sum_tail:%d\n", range, level, sum);
    return sum;
}

void vgp_scale_filter_config(vgp_cmdq *q, const u32 *htable, const u32 *vtable) {
    /* Coefficients must stay below 256 or the vertical one would spill into the horizontal byte.
       With FILTER2 on both axes the first entry writes 112 | 112 << 8 = 0x7070 to 0x134. */
    for (u32 i = 0; i < VGP_COEF_WORDS; i++) vgp_cmd(q, VGP_W_ENG, VGP_SD_FILTER_OFFSET[i], vtable[i] | htable[i] << 8);
}

void vgp_scale_filter_attr_config(vgp_cmdq *q, u32 range, u32 ww, u32 wh) {
    u32 level = level_of(range);
    VGP_D("scale_range:%x, scale_algo:%d win_w:%d win_h:%d\n", range, level, ww, wh);
    /* FILTER2 is the starting choice, kept by an axis whose window is 1 and by both axes when the
       level is invalid. */
    const u32 *h = VGP_FILTER_CFG_FILTER2, *v = VGP_FILTER_CFG_FILTER2;
    if (level <= VGP_COEF_LEVEL_MAX) {
        if (ww != 1) h = k_level_tables[level];
        if (wh != 1) v = k_level_tables[level];
    } else {
        VGP_E("scale_coef scale_range:%x, scale_algo:%d \n", range, level);
    }
    vgp_scale_filter_config(q, h, v);
}

void vgp_scaler_filters(vgp_cmdq *q, u32 fw, u32 ww, u32 wh) {
    /* fw is capped at 32767 before the lookup, and the one resulting range serves both axes. */
    u32 range = (u32)ivps_scale_range_transform(fw > 32767u ? 32767u : fw);
    u32 hh = 128, ht = 128, vh = 128, vt = 128;
    if (ww == 3) {
        hh = vgp_get_scale_filter_sum_head(range);
        ht = vgp_get_scale_filter_sum_tail(range);
    }
    if (wh == 3) {
        vh = vgp_get_scale_filter_sum_head(range);
        vt = vgp_get_scale_filter_sum_tail(range);
    }
    /* An axis whose window is not 3 keeps 128 for both sums. With ww 3, wh 1 and level 2, ht is 16
       and the word is 0x80808010. */
    vgp_cmd(q, VGP_W_ENG, 0x33C, ht | hh << 8 | vt << 16 | vh << 24);
    vgp_scale_filter_attr_config(q, range, ww, wh);
}
