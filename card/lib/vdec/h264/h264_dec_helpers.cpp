// Aspect ratio and baseline-tool questions of the H.264 instance.
#include "h264_dec_helpers.h"

#include "h264_decoder.h"

namespace {

struct Sar {
    ZV_U32 w, h;
};
// aspect_ratio_idc 1 to 13
constexpr Sar kSar[] = {{1, 1},  {12, 11}, {10, 11}, {16, 11}, {40, 33}, {24, 11}, {20, 11},
                        {32, 11}, {80, 33}, {18, 11}, {15, 11}, {64, 33}, {160, 99}};
constexpr ZV_U32 kExtendedSar = 255;

}  // namespace

// Width and height start at 0, so a missing storage, active set, VUI or aspect ratio flag all end
// as 0:0. Either result pointer may be null when the caller wants just one of the two.
ZV_VOID h264GetSar(const H264ParamStorage* storage, ZV_U32* sar_width, ZV_U32* sar_height) {
    ZV_U32 w = 0, h = 0;
    const H264SeqParamSet* sps = storage ? storage->active_sps : nullptr;
    const H264VuiParameters* vui = sps && sps->vui_parameters_present_flag ? sps->vui_parameters : nullptr;
    if (vui && vui->aspect_ratio_info_present_flag) {
        const ZV_U32 idc = vui->aspect_ratio_idc;
        // The table starts at idc 1, hence the minus one: idc 2 reads kSar[1] and gives 12:11. An
        // idc of 0 or of 14 to 254 matches neither branch and leaves 0:0.
        if (idc >= 1 && idc <= sizeof(kSar) / sizeof(kSar[0])) {
            w = kSar[idc - 1].w;
            h = kSar[idc - 1].h;
        } else if (idc == kExtendedSar) {
            w = vui->sar_width;
            h = vui->sar_height;
        }
    }
    if (sar_width) *sar_width = w;
    if (sar_height) *sar_height = h;
}

ZV_U32 h264IsBaselineStream(const H264PicParamSet* pps, const H264SeqParamSet* sps) {
    if (!pps || !sps) return 0;
    // The profile number alone does not decide: a set with profile_idc 66 still gives 0 when its
    // picture set turns on weighted_pred_flag or entropy_coding_mode_flag.
    return sps->profile_idc <= 66 && sps->frame_mbs_only_flag == 1 && sps->chroma_format_idc == 1 &&
                   !sps->seq_scaling_matrix_present_flag && !pps->entropy_coding_mode_flag &&
                   !pps->weighted_pred_flag && pps->weighted_bipred_idc == 0 && !pps->transform_8x8_mode_flag &&
                   !pps->pic_scaling_matrix_present_flag
               ? 1
               : 0;
}

// Returns string literals, so the caller must not free or change them.
const ZV_CHAR* h264DecStatName(ZV_U32 dec_stat) {
    switch (dec_stat) {
        case H264DEC_INITIALIZED: return "DEC_INITIALIZED";
        case H264DEC_BUFFER_EMPTY: return "DEC_BUFFER_EMPTY";
        case H264DEC_WAITING_FOR_BUFFER: return "DEC_WAIT_FOR_BUFFER";
        case H264DEC_ABORTED: return "DEC_ABORTED";
        case H264DEC_NEW_HEADERS: return "DEC_NEW_HEADERS";
        case H264DEC_EOS: return "DEC_END_OF_STREAM";
        default: return "DEC_UNKNOWN";
    }
}
