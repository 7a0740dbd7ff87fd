// HEVC picture order count (H.265 8.3.1) and the decoder's rule for leading pictures of CRA
// and BLA pictures.
#include <climits>

#include "hevc_dpb.h"
#include "hevc_internal.h"

// Rebuilds the full picture order count from the few low bits a slice carries, and decides which
// leading pictures to skip. One state record carries the last anchor picture's low and high parts
// between calls, so pictures must be passed in decoding order. INT_MAX marks a state that has seen
// no picture.
extern "C" ZV_VOID HevcInitPocState(HevcPocState* poc) {
    if (!poc) return;
    poc->prev_pic_order_cnt_lsb = 0;
    poc->prev_pic_order_cnt_msb = 0;
    poc->pic_order_cnt = INT_MAX;
}

extern "C" ZV_VOID HevcDecodePicOrderCnt(HevcPocState* poc, ZV_U32 max_lsb, const HevcSliceHeader* sh,
                                         const HevcNalUnit* nal) {
    if (!poc || !sh || !nal) {
        VLOG_CR("invalid pointer %p!\n", static_cast<const void*>(poc));
        return;
    }
    const ZV_U32 type = nal->nal_unit_type;
    const ZV_S64 lsb = sh->slice_pic_order_cnt_lsb;
    const ZV_S64 max = max_lsb;
    ZV_S64 msb;
    if (type == HEVC_NAL_IDR_W_RADL || type == HEVC_NAL_IDR_N_LP) {
        poc->prev_pic_order_cnt_lsb = 0;
        poc->prev_pic_order_cnt_msb = 0;
        msb = 0;
    } else if (poc->pic_order_cnt == INT_MAX) {
        // The first picture after HevcInitPocState has no anchor, so its count is the coded low
        // part alone.
        msb = 0;
    } else {
        const ZV_S64 prev_lsb = poc->prev_pic_order_cnt_lsb;
        const ZV_S64 prev_msb = poc->prev_pic_order_cnt_msb;
        // With max 256, an anchor low part of 250 and a new one of 3, the gap of 247 means a wrap,
        // so the high part grows by 256.
        if (lsb < prev_lsb && prev_lsb - lsb >= max / 2)
            msb = prev_msb + max;
        else if (lsb > prev_lsb && lsb - prev_lsb > max / 2)
            msb = prev_msb - max;
        else
            msb = prev_msb;
    }
    // kept inside the 32-bit range: a long stream of wraps must not overflow
    ZV_S64 value = msb + lsb;
    // INT_MAX stays reserved for the empty state.
    if (value >= INT_MAX) value = INT_MAX - 1;
    if (value < INT_MIN + 2) value = INT_MIN + 2;
    if (msb > INT_MAX / 2) msb = INT_MAX / 2;
    if (msb < INT_MIN / 2) msb = INT_MIN / 2;
    poc->pic_order_cnt = static_cast<ZV_S32>(value);
    // Leading and sub-layer non-reference pictures never become the anchor.
    const bool anchor = type == 1 || type == 3 || type == 5 || (type >= HEVC_NAL_BLA_W_LP && type <= HEVC_NAL_CRA);
    if (nal->temporal_id == 0 && anchor) {
        poc->prev_pic_order_cnt_lsb = static_cast<ZV_U32>(lsb);
        poc->prev_pic_order_cnt_msb = static_cast<ZV_S32>(msb);
    }
}

extern "C" ZV_U32 HevcSkipRaslPicture(ZV_S32* rasl_skip_poc, ZV_U32 type, ZV_S32 poc) {
    if (!rasl_skip_poc) return 0;
    // If decoding starts at a CRA with count 32, a RASL picture with count 30 is skipped.
    if (type == 8 || type == HEVC_NAL_RASL_R) return poc < *rasl_skip_poc ? 1 : 0;
    const bool irap = type >= HEVC_NAL_BLA_W_LP && type <= HEVC_NAL_CRA;
    if (*rasl_skip_poc == INT_MAX || type != HEVC_NAL_CRA) {
        if (irap) *rasl_skip_poc = poc;
    } else {
        // a CRA inside the stream: its leading pictures have their references
        *rasl_skip_poc = INT_MIN + 1;
    }
    return 0;
}
