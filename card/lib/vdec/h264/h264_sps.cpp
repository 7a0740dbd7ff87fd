// Sequence parameter sets (and subset SPS of two-view streams): the supported subset, each
// refusal with its line, and the DPB size from the level.
#include <cstring>

#include "dwl.h"
#include "h264_params.h"
#include "h264_params_internal.h"
#include "vdec_log.h"

namespace {

// Reads a sequence parameter set bit by bit into an H264SeqParamSet and turns away values past the
// limits set here. h264bsdDecodeSeqParamSet clears the record and then takes the fields strictly
// in stream order through a small reader, so a field left out or read twice would shift the ones
// behind it. The DPB size is first derived from the level table and may then be replaced from the
// VUI. For a subset SPS the same call goes on into DecodeMvcExtension. Two buffers can be attached
// to the record on the way, and they stay attached when a later field is refused.
struct level_limits {
    ZV_U32 level_idc, max_dpb_mbs, max_fs;
};
// Limits per level, counted in macroblocks: the DPB capacity and the largest frame. Rows are found
// by an exact match on level_idc, so a level without a row gets the fallback size instead of its
// neighbour's.
const level_limits k_levels[] = {
    {10, 396, 99},       {11, 900, 396},      {12, 2376, 396},     {13, 2376, 396},     {20, 2376, 396},
    {21, 4752, 792},     {22, 8100, 1620},    {30, 8100, 1620},    {31, 18000, 3600},   {32, 20480, 5120},
    {40, 32768, 8192},   {41, 32768, 8192},   {42, 34816, 8704},   {50, 110400, 22080}, {51, 184320, 36864},
    {52, 184320, 36864}, {60, 696320, 139264}, {61, 696320, 139264}, {62, 696320, 139264}};

// Gives the DPB size in frames. At level 40 a 120 x 68 picture has 8160 macroblocks, and 32768 /
// 8160 gives 4 frames. The result is at least 1 and at least num_ref_frames on every path; the
// handling of a cut-off VUI relies on that.
ZV_U32 dpb_size_from_level(ZV_U32 level_idc, ZV_U32 size_mbs, ZV_U32 num_ref_frames) {
    const ZV_U32 fallback = num_ref_frames > 1 ? num_ref_frames : 1;
    if (size_mbs == 0) return fallback;
    for (const level_limits& l : k_levels) {
        if (l.level_idc != level_idc) continue;
        // A picture larger than the level allows is not refused here; the stream's own reference
        // count decides the size.
        if (size_mbs > l.max_fs) return fallback;
        ZV_U32 d = l.max_dpb_mbs / size_mbs;
        // Small pictures would get far more than 16 frames: 396 macroblocks at level 40 give 82,
        // cut to 16.
        if (d > 16) d = 16;
        // The level may give fewer frames than the stream declares as references. At level 31 with
        // 3600 macroblocks d is 5, so a stream with num_ref_frames 6 gets 6.
        return d < num_ref_frames ? fallback : d;
    }
    return fallback;
}

// Reads of the SPS: each failure logs its line and gives the result to return.
struct reader {
    // The stream is borrowed, and each read moves its position for everyone else using it. result
    // belongs to the latest read alone, so a caller has to return it at the first false, before
    // another read replaces it.
    H264Stream* s;
    ZV_U32 result = DARUDE_OK;
    bool ue(ZV_U32& v) {
        result = h264bsdDecodeExpGolombUnsigned(s, &v);
        if (result != DARUDE_OK) VLOG_CR("h264bsdDecodeExpGolombUnsigned return:%d", static_cast<int>(result));
        return result == DARUDE_OK;
    }
    bool se(ZV_S32& v) {
        result = h264bsdDecodeExpGolombSigned(s, &v);
        if (result != DARUDE_OK) VLOG_CR("h264bsdDecodeExpGolombSigned return:%d", static_cast<int>(result));
        return result == DARUDE_OK;
    }
    // The bit reader reports its end in the value itself, so v holds END_OF_STREAM after a failed
    // read. This suits the narrow fields it is used for; a full 32-bit field could not be told
    // apart from the marker.
    bool u(ZV_U32 n, ZV_U32& v) {
        v = h264bsdGetBits(s, n);
        result = v == END_OF_STREAM ? END_OF_STREAM : DARUDE_OK;
        return result == DARUDE_OK;
    }
};

// Fills all eight lists even when count is smaller: an index at or past count reads no bit, gets a
// present flag of 0 and takes the fallback. The ascending order matters, as the H.264 fallback
// rule may derive a list from an earlier one.
ZV_U32 parse_lists(reader& r, ZV_U8 lists[8][64], ZV_U32 present[8], ZV_U32 count) {
    for (ZV_U32 i = 0; i < 8; ++i) {
        ZV_U32 f = 0;
        if (i < count && !r.u(1, f)) return r.result;
        present[i] = f;
        if (f) {
            // ParseScalingList reads from the stream directly and leaves r.result alone, so its
            // own result has to be returned.
            const ZV_U32 res = ParseScalingList(lists, r.s, i);
            if (res != DARUDE_OK) return res;
        } else {
            FallbackScaling(lists, i);
        }
    }
    return DARUDE_OK;
}

}  // namespace

namespace h264 {
// Entry point for callers outside this unit, which cannot see the reader. A fresh reader is enough
// because the position lives in the stream.
ZV_U32 parse_scaling_lists(H264Stream* s, ZV_U8 lists[8][64], ZV_U32 present[8], ZV_U32 count) {
    reader r{s};
    return parse_lists(r, lists, present, count);
}
}  // namespace h264

extern "C" {

// Keeps the view count and view ids and reads everything else just to move the stream past it. The
// flag that follows the extension in the subset SPS would otherwise be taken from the wrong bit.
// Loop counts are checked before their loops, which bounds the work a bad stream can cause.
ZV_U32 DecodeMvcExtension(H264Stream* s, H264SeqParamSet* sps) {
    if (!s || !sps) {
        VLOG_CR("invalid pointer! %p", static_cast<const void*>(sps));
        return END_OF_STREAM;
    }
    reader r{s};
    ZV_U32 v = 0, n = 0;
    if (!r.ue(n)) return r.result;
    // Coded minus one: a value of 1 means two views.
    sps->num_views = n + 1;
    if (sps->num_views > 2) return DARUDE_NOK;
    for (ZV_U32 i = 0; i < sps->num_views; ++i) {
        if (!r.ue(v)) return r.result;
        sps->view_id[i] = v;
    }
    // Anchor, then non-anchor references of each non-base view: lists 0 and 1.
    for (ZV_U32 pass = 0; pass < 2; ++pass) {
        // Starts at 1 because the base view has no inter-view references; a stream with one view
        // reads nothing here.
        for (ZV_U32 i = 1; i < sps->num_views; ++i) {
            for (ZV_U32 list = 0; list < 2; ++list) {
                ZV_U32 refs = 0;
                if (!r.ue(refs)) return r.result;
                if (refs > 15) return DARUDE_NOK;
                for (ZV_U32 j = 0; j < refs; ++j)
                    if (!r.ue(v)) return r.result;
            }
        }
    }
    ZV_U32 levels = 0;
    if (!r.ue(levels)) return r.result;
    if (levels > 63) return DARUDE_NOK;
    // The count is coded minus one, hence the inclusive bound: 63, the largest accepted, gives 64
    // passes. The loops over ops and targets work the same way.
    for (ZV_U32 i = 0; i <= levels; ++i) {
        ZV_U32 ops = 0;
        if (!r.u(8, v) || !r.ue(ops)) return r.result;
        if (ops > 1023) return DARUDE_NOK;
        for (ZV_U32 j = 0; j <= ops; ++j) {
            ZV_U32 targets = 0;
            if (!r.u(3, v) || !r.ue(targets)) return r.result;
            if (targets > 1023) return DARUDE_NOK;
            for (ZV_U32 k = 0; k <= targets; ++k)
                if (!r.ue(v)) return r.result;
            if (!r.ue(v)) return r.result;
        }
    }
    ZV_U32 mvc_vui = 0;
    if (!r.u(1, mvc_vui)) return r.result;
    if (mvc_vui) {
        ZV_U32 ops = 0;
        if (!r.ue(ops)) return r.result;
        if (ops > 1023) return DARUDE_NOK;
        for (ZV_U32 j = 0; j <= ops; ++j) {
            ZV_U32 targets = 0;
            if (!r.u(3, v) || !r.ue(targets)) return r.result;
            if (targets > 1023) return DARUDE_NOK;
            for (ZV_U32 k = 0; k <= targets; ++k)
                if (!r.ue(v)) return r.result;
            ZV_U32 timing = 0, nal = 0, vcl = 0;
            if (!r.u(1, timing)) return r.result;
            if (timing) {
                // These two 32-bit timing fields may hold any value, including the one that marks
                // the end of the stream. They are therefore skipped by flushing, whose separate
                // result shows whether the bits were there.
                ZV_U32 a = h264bsdShowBits(s, 32);
                if (h264bsdFlushBits(s, 32) != DARUDE_OK) return END_OF_STREAM;
                a = h264bsdShowBits(s, 32);
                (void)a;
                if (h264bsdFlushBits(s, 32) != DARUDE_OK || !r.u(1, v)) return END_OF_STREAM;
            }
            // Scratch space: the HRD parameters are decoded for their length in the stream and
            // then dropped.
            H264HrdParameters hrd;
            if (!r.u(1, nal)) return r.result;
            if (nal && (r.result = h264bsdDecodeHrdParameters(s, &hrd)) != DARUDE_OK) return r.result;
            if (!r.u(1, vcl)) return r.result;
            if (vcl && (r.result = h264bsdDecodeHrdParameters(s, &hrd)) != DARUDE_OK) return r.result;
            // The low-delay flag is present in the stream if at least one of the two HRD blocks
            // was.
            if ((nal || vcl) && !r.u(1, v)) return r.result;
            if (!r.u(1, v)) return r.result;
        }
    }
    return DARUDE_OK;
}

// mvc_flag marks a subset SPS: it tightens the reference limit and reads the extension at the end.
// On any result other than DARUDE_OK the record is partly filled, and may already own
// offset_for_ref_frame or vui_parameters.
ZV_U32 h264bsdDecodeSeqParamSet(H264Stream* s, H264SeqParamSet* sps, ZV_U32 mvc_flag) {
    if (!s || !sps) {
        VLOG_CR("invalid pointer! %p", static_cast<const void*>(sps));
        return END_OF_STREAM;
    }
    if (!s->strm_buff_start) VLOG_ASSERT();
    // Clears the pointers as well without freeing them, so a record passed in must no longer own
    // buffers. Optional fields that are not in the stream count as 0 from here on.
    std::memset(sps, 0, sizeof(*sps));
    reader r{s};
    ZV_U32 v = 0;
    if (!r.u(8, sps->profile_idc)) {
        VLOG_CR("h264bsdGetBits END_OF_STREAM");
        return r.result;
    }
    // The two 4:4:4 profiles are refused before any of their syntax is read.
    if (sps->profile_idc == 44 || sps->profile_idc == 244) {
        VLOG_CR("profile not support! %d", static_cast<int>(sps->profile_idc));
        return DARUDE_NOK;
    }
    // The length of the array sets how many bits are taken. Together with the two reserved bits
    // they have to fill the byte before level_idc.
    for (ZV_U8& f : sps->constraint_set_flags) {
        if (!r.u(1, v)) {
            VLOG_CR("h264bsdGetBits END_OF_STREAM");
            return r.result;
        }
        f = static_cast<ZV_U8>(v);
    }
    if (!r.u(2, v)) {
        VLOG_CR("reserved_zero_2bits");
        return r.result;
    }
    if (!r.u(8, sps->level_idc)) {
        VLOG_CR("level_idc");
        return r.result;
    }
    if (!r.ue(sps->seq_parameter_set_id)) return r.result;
    if (sps->seq_parameter_set_id >= H264_MAX_SPS) {
        VLOG_CR("seq_param_set_id");
        return DARUDE_NOK;
    }
    // Profiles up to 99 do not code these fields, so 4:2:0, 8 bits and flat scaling are set first.
    // The branch below overwrites them where the stream carries its own.
    sps->chroma_format_idc = 1;
    sps->bit_depth_luma = sps->bit_depth_chroma = 8;
    h264::flat_scaling(sps->scaling_list);
    if (sps->profile_idc > 99) {
        if (!r.ue(sps->chroma_format_idc)) return r.result;
        if (sps->chroma_format_idc > 2) {
            VLOG_CR("h264bsdDecodeExpGolombUnsigned value:%d", static_cast<int>(sps->chroma_format_idc));
            return DARUDE_NOK;
        }
        VLOG_INFO("p_seq_param_set->profile_idc:%d chroma_format_idc=%d", static_cast<int>(sps->profile_idc),
                  static_cast<int>(sps->chroma_format_idc));
        ZV_U32 dl = 0, dc = 0;
        if (!r.ue(dl) || !r.ue(dc)) return r.result;
        sps->bit_depth_luma = dl + 8;  // kept on a refusal: the stream check reports it
        sps->bit_depth_chroma = dc + 8;
        // Depths are coded as an offset from 8, so 2 stands for 10 bits, the deepest accepted.
        if (dl > 2 || dc > 2) {
            VLOG_INFO("p_seq_param_set->bit_depth_luma:%d, ->bit_depth_chroma:%d", static_cast<int>(dl + 8),
                      static_cast<int>(dc + 8));
            return DARUDE_NOK;
        }
        VLOG_INFO("p_seq_param_set->bit_depth_luma:%d, ->bit_depth_chroma:%d", static_cast<int>(sps->bit_depth_luma),
                  static_cast<int>(sps->bit_depth_chroma));
        if (!r.u(1, v) || !r.u(1, sps->seq_scaling_matrix_present_flag)) return r.result;
        if (sps->seq_scaling_matrix_present_flag) {
            // Eight lists are right for every format that gets this far, since 4:4:4, which has
            // twelve, was refused above.
            const ZV_U32 res = parse_lists(r, sps->scaling_list, sps->seq_scaling_list_present_flag, 8);
            if (res != DARUDE_OK) return res;
        }
    }
    sps->mono_chrome = sps->chroma_format_idc == 0 ? 1 : 0;
    // Either the read failed or the value is out of range; the return below keeps the reader's
    // code in the first case and gives DARUDE_NOK in the second. The same pattern recurs for the
    // fields that follow.
    if (!r.ue(v) || v > 12) {
        VLOG_CR("log2_max_frame_num_minus4");
        return r.result != DARUDE_OK ? r.result : DARUDE_NOK;
    }
    // A coded 4 gives 1 << 8 = 256 frame numbers; the limit of 12 gives 65536.
    sps->max_frame_num = 1u << (v + 4);
    if (!r.ue(sps->pic_order_cnt_type) || sps->pic_order_cnt_type > 2) {
        VLOG_CR("pic_order_cnt_type");
        return r.result != DARUDE_OK ? r.result : DARUDE_NOK;
    }
    if (sps->pic_order_cnt_type == 0) {
        if (!r.ue(v) || v > 12) {
            VLOG_CR("log2_max_pic_order_cnt_lsb_minus4");
            return r.result != DARUDE_OK ? r.result : DARUDE_NOK;
        }
        sps->max_pic_order_cnt_lsb = 1u << (v + 4);
    } else if (sps->pic_order_cnt_type == 1) {
        if (!r.u(1, sps->delta_pic_order_always_zero_flag) || !r.se(sps->offset_for_non_ref_pic) ||
            !r.se(sps->offset_for_top_to_bottom_field))
            return r.result;
        if (!r.ue(sps->num_ref_frames_in_pic_order_cnt_cycle) || sps->num_ref_frames_in_pic_order_cnt_cycle > 255) {
            VLOG_CR("num_ref_frames_in_pic_order_cnt_cycle");
            return r.result != DARUDE_OK ? r.result : DARUDE_NOK;
        }
        const ZV_U32 n = sps->num_ref_frames_in_pic_order_cnt_cycle;
        // An empty cycle leaves offset_for_ref_frame null from the initial clearing. The check
        // above holds n to 255, so the allocation stays at 1020 bytes or less.
        if (n) {
            const ZV_U32 bytes = n * static_cast<ZV_U32>(sizeof(ZV_S32));
            sps->offset_for_ref_frame = static_cast<ZV_S32*>(DWLmalloc(bytes));
            if (!sps->offset_for_ref_frame) {
                VLOG_CR("DWLmalloc FAILED! %d", static_cast<int>(bytes));
                return H264_MEMFAIL;
            }
            for (ZV_U32 i = 0; i < n; ++i)
                if (!r.se(sps->offset_for_ref_frame[i])) return r.result;
        }
    }
    if (!r.ue(sps->num_ref_frames)) return r.result;
    VLOG_DBG("h264bsdDecodeExpGolombUnsigned num_ref_frames:%d", static_cast<int>(sps->num_ref_frames));
    // A subset SPS may not use the full MAX_NUM_REF_PICS, which an ordinary SPS may.
    if (sps->num_ref_frames > MAX_NUM_REF_PICS || (mvc_flag && sps->num_ref_frames == MAX_NUM_REF_PICS)) {
        VLOG_CR("VdGrp=%d, mvc_flag:%d, num_ref_frames:%d, MAX_NUM_REF_PICS:%d", static_cast<int>(s->zv_ep.inst_id),
                static_cast<int>(mvc_flag), static_cast<int>(sps->num_ref_frames), static_cast<int>(MAX_NUM_REF_PICS));
        return H264_TOO_MANY_REFS;
    }
    if (!r.u(1, sps->gaps_in_frame_num_value_allowed_flag)) return r.result;
    ZV_U32 w = 0, h = 0;
    if (!r.ue(w) || !r.ue(h)) return r.result;
    // Checked before the 1 is added, so the sum cannot wrap to 0.
    if (w > 0xFFFF || h > 0xFFFF) {
        VLOG_CR("p_seq_param_set->pic_width_in_mbs:%d", static_cast<int>(w));
        return DARUDE_NOK;
    }
    sps->pic_width_in_mbs = w + 1;
    sps->pic_height_in_mbs = h + 1;
    VLOG_DBG("p_seq_param_set->pic_width_in_mbs:%d, p_seq_param_set->pic_height_in_mbs:%d, value:%d",
             static_cast<int>(sps->pic_width_in_mbs), static_cast<int>(sps->pic_height_in_mbs), static_cast<int>(h));
    // The smallest width accepted is 9 macroblocks, or 144 pixels. The height is tested the same
    // way, but before it is doubled for field coding.
    if (sps->pic_width_in_mbs <= 8) {
        VLOG_CR("p_seq_param_set->pic_width_in_mbs:%d", static_cast<int>(sps->pic_width_in_mbs));
        return DARUDE_NOK;
    }
    if (sps->pic_height_in_mbs <= 8) {
        VLOG_CR("p_seq_param_set->pic_height_in_mbs:%d", static_cast<int>(sps->pic_height_in_mbs));
        return DARUDE_NOK;
    }
    if (!r.u(1, sps->frame_mbs_only_flag)) return r.result;
    // Without frame_mbs_only_flag the coded height counts rows of macroblock pairs: 34 becomes 68
    // macroblocks, or 1088 lines. Cropping and DPB size below need the doubled value.
    if (!sps->frame_mbs_only_flag) {
        if (!r.u(1, sps->mb_adaptive_frame_field_flag)) return r.result;
        sps->pic_height_in_mbs *= 2;
    }
    if (!r.u(1, sps->direct_8x8_inference_flag) || !r.u(1, sps->frame_cropping_flag)) return r.result;
    if (sps->frame_cropping_flag) {
        if (!r.ue(sps->frame_crop_left_offset) || !r.ue(sps->frame_crop_right_offset) ||
            !r.ue(sps->frame_crop_top_offset) || !r.ue(sps->frame_crop_bottom_offset))
            return r.result;
        // Summed in 64 bits, because two large 32-bit offsets could wrap and pass the check.
        const ZV_U64 lr = static_cast<ZV_U64>(sps->frame_crop_left_offset) + sps->frame_crop_right_offset;
        const ZV_U64 tb = static_cast<ZV_U64>(sps->frame_crop_top_offset) + sps->frame_crop_bottom_offset;
        // With 4:2:0 a horizontal crop unit is 2 pixels, so a macroblock is 8 units wide. At 120
        // macroblocks left plus right must stay below 960, which leaves some picture to show.
        if (lr >= 8ull * sps->pic_width_in_mbs || tb >= 8ull * sps->pic_height_in_mbs) {
            VLOG_CR("frame_cropping");
            return DARUDE_NOK;
        }
    }
    sps->max_dpb_size =
        dpb_size_from_level(sps->level_idc, sps->pic_width_in_mbs * sps->pic_height_in_mbs, sps->num_ref_frames);
    VLOG_DBG("p_seq_param_set->max_dpb_size:%d", static_cast<int>(sps->max_dpb_size));
    if (!r.u(1, sps->vui_parameters_present_flag)) return r.result;
    if (sps->vui_parameters_present_flag) {
        sps->vui_parameters = static_cast<H264VuiParameters*>(DWLmalloc(sizeof(H264VuiParameters)));
        if (!sps->vui_parameters) {
            VLOG_CR("DWLmalloc FAILED! %ld", static_cast<long>(sizeof(H264VuiParameters)));
            return H264_MEMFAIL;
        }
        H264VuiParameters* vui = sps->vui_parameters;
        const ZV_U32 res = h264bsdDecodeVuiParameters(s, vui);
        if (res == END_OF_STREAM) {
            // A VUI cut short by the end of the SPS: the DPB size stands.
            vui->bitstream_restriction_flag = 1;
            // The level size is not below num_ref_frames, so this value passes the check below and
            // comes out of the size choice unchanged.
            vui->max_dec_frame_buffering = sps->max_dpb_size;
            vui->failed = 1;
        } else if (res != DARUDE_OK) {
            VLOG_CR("h264bsdDecodeVuiParameters ret:%d", static_cast<int>(res));
            return res;
        } else {
            vui->valid = 1;
        }
        if (vui->bitstream_restriction_flag) {
            const ZV_U32 R = vui->max_num_reorder_frames, M = vui->max_dec_frame_buffering;
            const ZV_U32 N = sps->num_ref_frames, D = sps->max_dpb_size;
            // A DPB smaller than the reference count contradicts itself. With R = 0, M = 2, N = 4
            // and D = 4 the stream is refused.
            if (R <= M && M < N && D >= M) {
                VLOG_CR("Not valid vui_parameters->bitstream_restriction");
                return DARUDE_NOK;
            }
            // The VUI can shrink the DPB to what the stream needs, but not below its references or
            // below 1: a level size of 4 with M = 2 and N = 1 becomes 2. An M above 16 leaves the
            // level size in place.
            if (M <= 16) {
                const ZV_U32 m = M > 1 ? M : 1;
                sps->max_dpb_size = m > N ? m : N;
            }
        }
    }
    if (mvc_flag) {
        if (sps->profile_idc == 118 || sps->profile_idc == 128) {
            // A single marker bit comes before the extension and is not checked.
            if (!r.u(1, v)) return r.result;
            const ZV_U32 res = DecodeMvcExtension(s, sps);
            // Every failure of the extension, the end of the stream included, is reported as
            // DARUDE_NOK.
            if (res != DARUDE_OK) {
                VLOG_CR("DecodeMvcExtension tmp:%d", static_cast<int>(res));
                return DARUDE_NOK;
            }
        }
        if (!r.u(1, v)) return r.result;
    }
    (void)h264bsdRbspTrailingBits(s);
    return DARUDE_OK;
}

}  // extern "C"
