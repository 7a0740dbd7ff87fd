/* Every card SDK header in one C file, with header/external alone on the include path; the
 * decoder records under the names a program written for the card API uses, at their sizes and
 * offsets. */
#include <stddef.h>

#include "all_card_headers.h"

_Static_assert(sizeof(zvVDEC_GRP_CHN_SET) == 48, "zvVDEC_GRP_CHN_SET is 48 bytes");
_Static_assert(offsetof(zvVDEC_GRP_CHN_SET, VdChn) == 8, "VdChn at 8");
_Static_assert(offsetof(zvVDEC_GRP_CHN_SET, u64ChnFrameNum) == 24, "u64ChnFrameNum at 24");
_Static_assert(sizeof(struct zvVDEC_GRP_CHN_SET) == sizeof(ZV_VDEC_CHN_SET_T), "the entry under both names");
_Static_assert(offsetof(ZV_VDEC_GRP_SET_INFO_T, stChnSet) == 8, "stChnSet at 8");
_Static_assert(sizeof(ZV_VDEC_GRP_SET_INFO_T) == 7880, "ZV_VDEC_GRP_SET_INFO_T is 7880 bytes");
_Static_assert(sizeof(ZV_VDEC_VUI_ASPECT_RATIO_T) == 8, "ZV_VDEC_VUI_ASPECT_RATIO_T is 8 bytes");
_Static_assert(offsetof(ZV_VDEC_VUI_ASPECT_RATIO_T, sar_height) == 6, "sar_height at 6");
_Static_assert(sizeof(ZV_VDEC_VUI_TIME_INFO_T) == 20, "ZV_VDEC_VUI_TIME_INFO_T is 20 bytes");
_Static_assert(offsetof(ZV_VDEC_VUI_TIME_INFO_T, num_ticks_poc_diff_one_minus1) == 16, "num_ticks at 16");
_Static_assert(sizeof(ZV_VDEC_VUI_VIDEO_SIGNAL_T) == 7, "ZV_VDEC_VUI_VIDEO_SIGNAL_T is 7 bytes");
_Static_assert(sizeof(ZV_VDEC_VUI_BITSTREAM_RESTRIC_T) == 1, "ZV_VDEC_VUI_BITSTREAM_RESTRIC_T is 1 byte");
_Static_assert(offsetof(ZV_VDEC_VUI_PARAM_T, stVuiTimeInfo) == 8, "stVuiTimeInfo at 8");
_Static_assert(offsetof(ZV_VDEC_VUI_PARAM_T, stVuiVideoSignal) == 28, "stVuiVideoSignal at 28");
_Static_assert(offsetof(ZV_VDEC_VUI_PARAM_T, stVuiBitstreamRestric) == 35, "stVuiBitstreamRestric at 35");
_Static_assert(sizeof(ZV_VDEC_VUI_PARAM_T) == 36, "ZV_VDEC_VUI_PARAM_T is 36 bytes");

int quil_card_headers_compile(void);
int quil_card_headers_compile(void) {
    ZV_VDEC_VUI_PARAM_T vui = {0};
    ZV_VDEC_VUI_ASPECT_RATIO_T* aspect = &vui.stVuiAspectRatio;
    zvVDEC_GRP_CHN_SET entry = {0};
    ZV_VDEC_CHN_SET_T* old = &entry;
    return aspect->sar_width + old->VdGrp;
}
