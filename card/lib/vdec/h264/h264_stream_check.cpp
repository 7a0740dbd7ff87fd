// The stream check before decoding: NAL units until a supported SPS and PPS were seen, with
// the stream information and the position reached; the support rules it shares with the
// decode call.
#include <cstring>

#include "h264_container.h"
#include "vdec_log.h"

namespace {

// Takes the size in macroblocks of 16 pixels and accepts it only within the container's maximum in
// both directions and from 9 macroblocks (144 pixels) up. The 16ull factor widens the product to
// 64 bits, so a huge parsed width cannot wrap round to a small one and pass.
bool pixel_limit(const H264DecContainer* dec, ZV_U32 width_mbs, ZV_U32 height_mbs) {
    return 16ull * width_mbs <= dec->max_dec_pic_width && width_mbs > 8 && height_mbs > 8 &&
           16ull * height_mbs <= dec->max_dec_pic_height;
}

// The size rules of a parsed and an active sequence.
bool sequence_rules(const H264DecContainer* dec, const H264SeqParamSet* sps) {
    // h264SpsSupported passes the active set, which may be null. Both callers run these rules
    // before tool_rules, which reads the set without a test of its own.
    if (!sps) {
        VLOG_CR("sps == NULL");
        return false;
    }
    if (!pixel_limit(dec, sps->pic_width_in_mbs, sps->pic_height_in_mbs)) {
        VLOG_CR("Picture size not supported!\n");
        return false;
    }
    return true;
}

// The tool rules; `active` picks the interlace text.
bool tool_rules(const H264DecContainer* dec, const H264SeqParamSet* sps, bool active) {
    // A support value of 1 is the baseline decoder: progressive 4:2:0 without scaling matrices.
    // The rules after this block hold for the other values too.
    if (dec->h264_profile_support == 1) {
        if (!sps->frame_mbs_only_flag) {
            VLOG_ERR("INTERLACED!!! Not supported in baseline decoder\n");
            return false;
        }
        if (sps->chroma_format_idc != 1) {
            VLOG_ERR("CHROMA!!! Only 4:2:0 supported in baseline decoder\n");
            return false;
        }
        if (sps->seq_scaling_matrix_present_flag) {
            VLOG_ERR("SCALING Matrix!!! Not supported in baseline decoder\n");
            return false;
        }
    }
    // One component above 8 bits is enough, so 8-bit luma with 10-bit chroma also needs the High10
    // support. That path takes progressive sequences only, whatever the profile support value.
    if (sps->bit_depth_luma > 8 || sps->bit_depth_chroma > 8) {
        if (!dec->high10_progressive_support) {
            VLOG_ERR("BITDEPTH > 8!!! Only supported in High10 progressive decoder\n");
            return false;
        }
        if (!sps->frame_mbs_only_flag) {
            VLOG_ERR("INTERLACED!!! Not supported in High10 progressive decoder\n");
            return false;
        }
    } else if (!sps->frame_mbs_only_flag && dec->h264_profile_support <= 1) {
        if (active)
            VLOG_ERR("INTERLACED!!! Not supported in baseline or High10 progressive decoder\n");
        else
            VLOG_ERR("INTERLACED!!! Not supported in baseline or High10 progressive decoder %d\n",
                     static_cast<int>(dec->h264_profile_support));
        return false;
    }
    if (sps->chroma_format_idc == 2 && !dec->h264_422_support) {
        VLOG_ERR("422 profile!!! Not supported by HW\n");
        return false;
    }
    return true;
}

// Turns the crop offsets into luma pixels. Example: 120x68 macroblocks are 1920x1088; progressive
// 4:2:0 has a vertical unit of 2, so a bottom offset of 4 removes 8 lines and leaves 1080.
void crop_window(const H264SeqParamSet* sps, H264DecInfo* info) {
    const ZV_U32 w = 16 * sps->pic_width_in_mbs, h = 16 * sps->pic_height_in_mbs;
    if (!sps->frame_cropping_flag) {
        info->crop_params = {0, w, 0, h};
        return;
    }
    const ZV_U32 sub_w = sps->chroma_format_idc == 1 || sps->chroma_format_idc == 2 ? 2 : 1;
    const ZV_U32 sub_h = sps->chroma_format_idc == 1 ? 2 : 1;
    // Offsets count chroma samples, and where field coding is possible the vertical unit doubles,
    // as a row then stands for a line in both fields: 4:2:0 gives 2 for frames only, otherwise 4.
    const ZV_U32 unit_x = sub_w, unit_y = sub_h * (2 - (sps->frame_mbs_only_flag ? 1 : 0));
    info->crop_params.crop_left_offset = unit_x * sps->frame_crop_left_offset;
    info->crop_params.crop_out_width = w - unit_x * (sps->frame_crop_left_offset + sps->frame_crop_right_offset);
    info->crop_params.crop_top_offset = unit_y * sps->frame_crop_top_offset;
    info->crop_params.crop_out_height = h - unit_y * (sps->frame_crop_top_offset + sps->frame_crop_bottom_offset);
}

// Bytes from `from` to `to` in the stream (across the ring end).
ZV_U32 distance(const H264StreamInput* in, const ZV_U8* from, const ZV_U8* to) {
    if (to >= from) return static_cast<ZV_U32>(to - from);
    // In a ring, a target below the start has wrapped: with a ring of 1000 bytes, going from
    // offset 900 to 100 gives 200. Without a ring the result is 0.
    return in->ring_size ? static_cast<ZV_U32>(to + in->ring_size - from) : 0;
}

}  // namespace

extern "C" {

ZV_U32 h264SpsSupportedCheck(const H264DecContainer* dec, const H264SeqParamSet* sps, H264DecInfo* info) {
    if (!dec) return 0;
    // The order matters: the size rules also reject a null set before the tool rules read it. The
    // crop window is written only for an accepted set, and a null info just skips it.
    if (!sequence_rules(dec, sps) || !tool_rules(dec, sps, false)) return 0;
    if (info) crop_window(sps, info);
    return 1;
}

ZV_U32 h264PpsSupportedCheck(const H264DecContainer* dec, const H264PicParamSet* pps) {
    if (!dec || !pps) return 0;
    // Only the baseline decoder restricts picture parameter sets; for other support values each
    // set passes here, and the CAVLC size limit is tested by the callers.
    if (dec->h264_profile_support != 1) return 1;
    if (pps->entropy_coding_mode_flag) {
        VLOG_CR("CABAC!!! Not supported in baseline decoder\n");
        return 0;
    }
    if (pps->weighted_pred_flag || pps->weighted_bipred_idc) {
        VLOG_CR("WEIGHTED Pred!!! Not supported in baseline decoder\n");
        return 0;
    }
    if (pps->transform_8x8_mode_flag) {
        VLOG_CR("TRANSFORM 8x8!!! Not supported in baseline decoder\n");
        return 0;
    }
    if (pps->pic_scaling_matrix_present_flag) {
        VLOG_CR("SCALING Matrix!!! Not supported in baseline decoder\n");
        return 0;
    }
    return 1;
}

ZV_U32 h264SpsSupported(const H264DecContainer* dec) {
    if (!dec) return 0;
    const H264SeqParamSet* sps = dec->storage.active_sps;
    if (!sequence_rules(dec, sps)) return 0;
    const H264PicParamSet* pps = dec->storage.active_pps;
    // The limit applies only when both sides reach 8192 pixels (512 macroblocks), so 8192x4320 may
    // still use CAVLC. With no active picture parameter set CABAC is not established, and such a
    // size is refused.
    if (16 * sps->pic_width_in_mbs >= 8192 && 16 * sps->pic_height_in_mbs >= 8192 &&
        !(pps && pps->entropy_coding_mode_flag)) {
        VLOG_CR("CAVLC!!! Not supported when the size of picture is not less than 8kx8k\n");
        return 0;
    }
    return tool_rules(dec, sps, true) ? 1 : 0;
}

// Examines one NAL unit per call: extract it, decode its header, test a parameter set, then report
// where the next unit starts. Nothing is activated or put in the parameter storage; only the
// macroblock size is remembered in the container.
ZV_S32 H264StreamCheck(H264DecContainer* dec, const H264StreamInput* in, H264StreamPosition* pos,
                       H264DecInfo* info) {
    if (!dec || !in || !pos || !info || !in->stream) {
        VLOG_CR("invalid pointer! %p", static_cast<const void*>(in));
        return DEC_PARAM_ERROR;
    }
    // The container holds its own address as the mark of having been initialised.
    if (dec->checksum != dec) return DEC_NOT_INITIALIZED;
    H264Stream s{};
    s.zv_ep = dec->zv_ep;
    // Ring addressing needs both a start and a size; otherwise the chunk itself serves as the
    // buffer and nothing wraps.
    const bool ring = in->ring_start && in->ring_size;
    s.is_rb = ring ? 1 : 0;
    ZV_U32 read = 0;
    ZV_U32 ret = h264bsdExtractNalUnit(in->stream, in->length, ring ? in->ring_start : in->stream,
                                       ring ? in->ring_size : in->length, &s, &read, dec->rlc_mode,
                                       &dec->start_code_detected);
    // Returning here leaves the position unwritten, as the refusals further down do, so the caller
    // may use pos only after a result that got past them.
    if (ret != DARUDE_OK) {
        VLOG_ERR("h264bsdExtractNalUnit failed! return:%d", static_cast<int>(ret));
        return DEC_STRM_ERROR;
    }
    H264NalUnit nal{};
    ZV_S32 result = DEC_STRM_PROCESSED;
    ret = h264bsdDecodeNalUnit(&s, &nal);
    // A damaged header is not an error for the check: the result stays DEC_STRM_PROCESSED and the
    // position still moves past the unit.
    if (ret != DARUDE_OK) {
        VLOG_DBG("h264bsdDecodeNalUnit failed! ret:%d", static_cast<int>(ret));  // one line per unit of damaged input
    } else if (nal.nal_unit_type > 20) {
        VLOG_WARN("unsupport nal_unit_type:%d", static_cast<int>(nal.nal_unit_type));
        return DEC_STREAM_NOT_SUPPORTED;
    } else if (nal.nal_unit_type == 7 || nal.nal_unit_type == 15) {
        H264SeqParamSet sps;
        ret = h264bsdDecodeSeqParamSet(&s, &sps, nal.nal_unit_type == 15 ? 1 : 0);
        if (ret != DARUDE_OK) {
            VLOG_CR("h264bsdDecodeSeqParamSet FAILED! %d", static_cast<int>(ret));
            // This result does not return at once, so the position is still filled in along with
            // the error.
            if (ret == H264_TOO_MANY_REFS) {
                result = DEC_STRM_ERROR;
            } else if (sps.profile_idc == 44 || sps.profile_idc == 244 || sps.chroma_format_idc > 2) {
                // 4:4:4 profiles and chroma formats: the core has no such output, no picture would come
                VLOG_CR("H264 Stream profile_idc:%d chroma_format_idc:%d (4:4:4), NOT_SUPPORTED",
                        static_cast<int>(sps.profile_idc), static_cast<int>(sps.chroma_format_idc));
                result = DEC_STREAM_NOT_SUPPORTED;
            } else if (sps.bit_depth_luma > 10 || sps.bit_depth_chroma > 10) {
                VLOG_CR("H264 Stream bit depth more than 10 bits, NOT_SUPPORTED");
                result = DEC_STREAM_NOT_SUPPORTED;
            } else {
                VLOG_INFO("VdGrp=%d, ret DEC_STRM_PROCESSED\n", static_cast<int>(dec->zv_ep.inst_id));
                result = DEC_STRM_PROCESSED;
            }
        } else if (!h264SpsSupportedCheck(dec, &sps, info)) {
            VLOG_CR("h264SpsSupportedCheck failed, NOT_SUPPORTED");
            result = DEC_STREAM_NOT_SUPPORTED;
        } else {
            // Kept in the container because the picture parameter set comes in a later call, where
            // the CAVLC size limit needs these dimensions.
            dec->stream_check_width_mbs = sps.pic_width_in_mbs;
            dec->stream_check_height_mbs = sps.pic_height_in_mbs;
            info->pic_width = 16 * sps.pic_width_in_mbs;
            info->pic_height = 16 * sps.pic_height_in_mbs;
            result = DEC_DP_HDRS_RDY;
        }
        // ret still holds the parser's result, so these fields are also filled for a set that
        // parsed but was refused as unsupported.
        if (ret == DARUDE_OK) {
            // Reports 8 only when both components have 8 bits; 9-bit or mixed depths, such as 8
            // and 10, are given as 10.
            info->bit_depth = sps.bit_depth_luma == 8 && sps.bit_depth_chroma == 8 ? 8 : 10;
            info->chroma_format_idc = sps.chroma_format_idc;
            info->sps_seen = 1;
            info->u32RefFramesNum = info->u32RefFramesNum2 = sps.num_ref_frames;
        }
        // Releases the set on every path, a failed parse included, so it has to come before the
        // return below.
        h264bsdFreeSeqParamSet(&sps);
        if (result == DEC_STREAM_NOT_SUPPORTED) return result;
    } else if (nal.nal_unit_type == 8) {
        H264PicParamSet pps;
        ret = h264bsdDecodePicParamSet(&s, &pps);
        if (ret != DARUDE_OK) {
            VLOG_WARN("VdGrp=%d, PIC_PARAM_SET decoding, %d", static_cast<int>(dec->zv_ep.inst_id),
                      static_cast<int>(ret));
            result = DEC_STRM_PROCESSED;
        } else if (!h264PpsSupportedCheck(dec, &pps)) {
            result = DEC_STREAM_NOT_SUPPORTED;
        } else if (16 * dec->stream_check_width_mbs >= 8192 && 16 * dec->stream_check_height_mbs >= 8192 &&
                   !pps.entropy_coding_mode_flag) {
            VLOG_CR("CAVLC!!! Not supported when the size of picture is not less than 8kx8k\n");
            result = DEC_STREAM_NOT_SUPPORTED;
        } else {
            result = DEC_HDRS_RDY;
        }
        h264bsdFreePicParamSet(&pps);
        if (result == DEC_STREAM_NOT_SUPPORTED) return result;
    }
    // The position: the next start code, or the end of the chunk.
    if (H264NextStartCode(&s) == DARUDE_OK) {
        const ZV_U32 used = distance(in, in->stream, s.strm_curr_pos);
        pos->virtual_position = const_cast<ZV_U8*>(s.strm_curr_pos);
        pos->bus_position = in->bus_address + used;
        // Clamped to 0, since an unsigned subtraction would wrap if the reader stood beyond the
        // chunk.
        pos->bytes_left = used <= in->length ? in->length - used : 0;
    } else {
        ZV_U8* end = in->stream + in->length;
        // An end exactly at the ring's end also wraps, giving the ring start, the place of the
        // next byte.
        if (ring && end >= in->ring_start + in->ring_size) end -= in->ring_size;
        pos->virtual_position = end;
        pos->bus_position = in->bus_address + in->length;
        pos->bytes_left = 0;
    }
    // A sequence set that uses up the chunk is reported as DEC_HDRS_RDY, so DEC_DP_HDRS_RDY
    // reaches the caller only while bytes remain to be checked.
    if (result == DEC_DP_HDRS_RDY && pos->bytes_left == 0) result = DEC_HDRS_RDY;
    return result;
}

}  // extern "C"
