#pragma once

// The VUI records of a decoder group, taken by a card process, and the record of a stream the
// test media writer made with its VUI option.

#include <cstring>
#include <vector>

#include "card_check.hpp"
#include "vdec_codes.h"
#include "vdec_vui.h"

extern "C" ZV_S32 ZV_VDEC_GetVuiParam(ZV_S32 VdGrp, ZV_VDEC_VUI_PARAM_T* pstVuiParam);

namespace zv::test {

// Takes group `grp`'s VUI records into `out`, oldest first, until its queue is empty; 0, else 1
// with the failed check on stderr (an error answer, or more records than the queue holds).
inline int take_vui(ZV_S32 grp, std::vector<ZV_VDEC_VUI_PARAM_T>* out) {
    for (int n = 0;; ++n) {
        ZV_VDEC_VUI_PARAM_T v;
        std::memset(&v, 0, sizeof(v));
        const ZV_S32 rc = ZV_VDEC_GetVuiParam(grp, &v);
        if (rc == static_cast<ZV_S32>(ZV_ERR_VDEC_QUEUE_EMPTY)) return 0;
        CARD_CHECK_EQ(rc, 0);
        CARD_CHECK(n < ZV_VDEC_VUI_DEPTH);
        out->push_back(v);
    }
}

// 0 when `v` holds what the writer's VUI option puts in H.264 and HEVC alike: 25 frames a second
// of `ticks_a_frame` clock ticks each, a sample aspect ratio of 5:7 and the BT.709 colour
// description of limited range; else 1 with the failed check on stderr.
inline int vui_as_written(const ZV_VDEC_VUI_PARAM_T& v, ZV_U32 ticks_a_frame) {
    CARD_CHECK_EQ(v.stVuiAspectRatio.aspect_ratio_info_present_flag, 1);
    CARD_CHECK_EQ(v.stVuiAspectRatio.aspect_ratio_idc, 255);  // extended SAR
    CARD_CHECK_EQ(v.stVuiAspectRatio.sar_width, 5);
    CARD_CHECK_EQ(v.stVuiAspectRatio.sar_height, 7);
    CARD_CHECK_EQ(v.stVuiTimeInfo.timing_info_present_flag, 1);
    CARD_CHECK(v.stVuiTimeInfo.num_units_in_tick != 0);
    CARD_CHECK_EQ(v.stVuiTimeInfo.time_scale, 25u * ticks_a_frame * v.stVuiTimeInfo.num_units_in_tick);
    CARD_CHECK_EQ(v.stVuiTimeInfo.num_ticks_poc_diff_one_minus1, 0u);
    CARD_CHECK_EQ(v.stVuiVideoSignal.video_signal_type_present_flag, 1);
    CARD_CHECK_EQ(v.stVuiVideoSignal.video_full_range_flag, 0);
    CARD_CHECK_EQ(v.stVuiVideoSignal.colour_description_present_flag, 1);
    CARD_CHECK_EQ(v.stVuiVideoSignal.colour_primaries, 1);
    CARD_CHECK_EQ(v.stVuiVideoSignal.transfer_characteristics, 1);
    CARD_CHECK_EQ(v.stVuiVideoSignal.matrix_coefficients, 1);
    return 0;
}

}  // namespace zv::test
