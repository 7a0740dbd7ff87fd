// Access-unit boundaries (a new picture begins): the first slice of a picture differs from the
// previous slice in one of the fields of the standard's first-slice rule.
#include "h264_slice_header.h"
#include "vdec_log.h"

namespace {

// Decides from a slice's NAL unit and first header fields whether it opens a new picture, by
// comparing them with what H264AubState kept from earlier slices and storing the new values along
// the way. All reading is done on a copy of the stream, so the caller's position does not move.
// Fields are read in bitstream order, because the SPS and PPS found through the first three decide
// which later ones exist and how wide they are. bits_for gives those widths: a maximum of 16
// yields 4 bits.
ZV_U32 bits_for(ZV_U32 max) {
    ZV_U32 n = 0;
    while ((1u << n) < max && n < 31) ++n;
    return n;
}

// Holds the stream by value, and each read returns false on failure, which lets callers chain
// reads with || and stop at the first bad one.
struct reader {
    H264Stream s;
    bool ue(ZV_U32& v) { return h264bsdDecodeExpGolombUnsigned(&s, &v) == DARUDE_OK; }
    bool se(ZV_S32& v) { return h264bsdDecodeExpGolombSigned(&s, &v) == DARUDE_OK; }
    bool u(ZV_U32 n, ZV_U32& v) {
        // A width of 0 consumes nothing and yields 0, as for a maximum of 1.
        if (n == 0) {
            v = 0;
            return true;
        }
        v = h264bsdGetBits(&s, n);
        // The end of the data is reported through a reserved return value, so it has to be told
        // apart from real field bits here.
        return v != END_OF_STREAM;
    }
};

// The slice-header fields up to the POC syntax.
struct head {
    // The zero defaults matter: a field absent from the header is compared as 0, so a frame
    // picture counts as field 0 and bottom 0.
    ZV_U32 first_mb = 0, slice_type = 0, pps_id = 0, frame_num = 0, field = 0, bottom = 0, idr_pic_id = 0;
    ZV_U32 lsb = 0;
    ZV_S32 delta_bottom = 0, delta[2] = {0, 0};
};

// Type 0 carries the low bits and type 1 up to two deltas; any other type reads nothing. The
// second value of either type exists only for frame pictures, so h.field must already be read.
bool read_poc(reader& r, head& h, const H264SeqParamSet* sps, const H264PicParamSet* pps) {
    if (sps->pic_order_cnt_type == 0) {
        if (!r.u(bits_for(sps->max_pic_order_cnt_lsb), h.lsb)) return false;
        if (pps->bottom_field_pic_order_in_frame_present_flag && !h.field && !r.se(h.delta_bottom)) return false;
    } else if (sps->pic_order_cnt_type == 1 && !sps->delta_pic_order_always_zero_flag) {
        if (!r.se(h.delta[0])) return false;
        if (pps->bottom_field_pic_order_in_frame_present_flag && !h.field && !r.se(h.delta[1])) return false;
    }
    return true;
}

// Reads from the first header field up to the IDR picture id, leaving the reader where read_poc
// continues.
bool read_to_poc(reader& r, head& h, const H264SeqParamSet* sps, const H264NalUnit* nal) {
    if (!r.ue(h.first_mb) || !r.ue(h.slice_type) || !r.ue(h.pps_id)) return false;
    if (!r.u(bits_for(sps->max_frame_num), h.frame_num)) return false;
    if (!sps->frame_mbs_only_flag) {
        if (!r.u(1, h.field)) return false;
        if (h.field && !r.u(1, h.bottom)) return false;
    }
    if (nal->nal_unit_type == 5 && !r.ue(h.idr_pic_id)) return false;
    return true;
}

}  // namespace

extern "C" {

// Yields 0 without reading when the PPS says the field is absent. Otherwise it parses the header
// again from its start, so `s` must stand at the first slice-header field.
ZV_U32 h264bsdCheckRedundantPicCnt(const H264Stream* s, const H264SeqParamSet* sps, const H264PicParamSet* pps,
                                   const H264NalUnit* nal, ZV_U32* redundant_pic_cnt) {
    if (!s || !sps || !pps || !nal || !redundant_pic_cnt) {
        VLOG_CR("invalid pointer! %p", static_cast<const void*>(redundant_pic_cnt));
        return END_OF_STREAM;
    }
    *redundant_pic_cnt = 0;
    if (!pps->redundant_pic_cnt_present_flag) return DARUDE_OK;
    reader r{*s};
    head h;
    if (!read_to_poc(r, h, sps, nal) || !read_poc(r, h, sps, pps) || !r.ue(*redundant_pic_cnt)) return DARUDE_NOK;
    return DARUDE_OK;
}

// Sets *new_au to 1 when this NAL unit begins a new access unit. The state in `aub` must persist
// between calls, since each slice is judged against the ones before it. H264_PARAM_SET_MISSING
// means the slice cannot be judged with the stored parameter sets.
ZV_U32 h264bsdCheckAccessUnitBoundary(const H264Stream* s, const H264NalUnit* nal, const H264ParamStorage* st,
                                      H264AubState* aub, ZV_U32 prev_pic_idr, ZV_U32* new_au, ZV_U32 rlc_mode) {
    if (!s || !nal || !st || !aub || !new_au) {
        VLOG_CR("invalid pointer! %p", static_cast<const void*>(new_au));
        return END_OF_STREAM;
    }
    *new_au = 0;
    const ZV_U32 type = nal->nal_unit_type;
    // Non-slice units such as SEI, SPS, PPS and the delimiter mark a boundary by their type alone.
    // They return before `aub` is touched, so the next slice is still compared with the last
    // slice.
    if ((type >= 6 && type <= 11) || (type >= 13 && type <= 18)) {
        *new_au = 1;
        return DARUDE_OK;
    }
    if (type != 1 && type != 5 && type != 20) return DARUDE_OK;
    // A pending request is used up by the first slice that arrives; other unit types returned
    // earlier and leave it pending.
    if (aub->new_picture_pending) {
        *new_au = 1;
        aub->new_picture_pending = 0;
    }
    reader r{*s};
    head h;
    if (!r.ue(h.first_mb) || !r.ue(h.slice_type) || !r.ue(h.pps_id)) return DARUDE_NOK;
    VLOG_DBG("VdGrp=%d, pps_id:%d", static_cast<int>(s->zv_ep.inst_id), static_cast<int>(h.pps_id));
    const H264PicParamSet* pps = h.pps_id < H264_MAX_PPS ? st->pps[h.pps_id] : nullptr;
    const H264SeqParamSet* sps =
        pps && pps->seq_parameter_set_id < H264_MAX_SPS ? st->sps[pps->seq_parameter_set_id] : nullptr;
    if (!pps || !sps) return H264_PARAM_SET_MISSING;
    // Index 0 is the view of types 1 and 5, index 1 that of type 20.
    const ZV_U32 view_active = st->active_view_sps_id[type == 20 ? 1 : 0];
    // A non-I slice outside an IDR picture predicts from pictures decoded with the active SPS, so
    // one that names a different SPS is refused.
    if (view_active != H264_NO_SPS && view_active != pps->seq_parameter_set_id && !H264_IS_I_SLICE(h.slice_type) &&
        (type == 1 || (type == 20 && nal->non_idr_flag)))
        return H264_PARAM_SET_MISSING;
    VLOG_DBG("VdGrp=%d, seq_parameter_set_id:%d, pic_width_in_mbs:%d, pic_height_in_mbs:%d",
             static_cast<int>(s->zv_ep.inst_id), static_cast<int>(pps->seq_parameter_set_id),
             static_cast<int>(sps->pic_width_in_mbs), static_cast<int>(sps->pic_height_in_mbs));
    // A reference, not a copy: it shows the previous slice's unit until the assignment at the end
    // of the function.
    const H264NalUnit& prev = aub->nal_unit;
    if (nal->view_id != prev.view_id) *new_au = 1;
    // Only a change to or from 0 counts: 3 to 2 stays in the same picture, 2 to 0 starts a new
    // one.
    if (nal->nal_ref_idc != prev.nal_ref_idc && (nal->nal_ref_idc == 0 || prev.nal_ref_idc == 0)) {
        *new_au = 1;
        aub->nal_ref_idc_changed = 1;
    } else {
        aub->nal_ref_idc_changed = 0;
    }
    if ((type == 5) != (prev.nal_unit_type == 5)) *new_au = 1;
    if (!r.u(bits_for(sps->max_frame_num), h.frame_num)) return DARUDE_NOK;
    // Two earlier values are accepted, so the number must differ from both to signal a new
    // picture.
    if (h.frame_num != aub->prev_frame_num && h.frame_num != aub->prev_frame_num_masked) {
        aub->prev_frame_num = h.frame_num;
        *new_au = 1;
    }
    if (!sps->frame_mbs_only_flag) {
        if (!r.u(1, h.field)) return DARUDE_NOK;
        if (h.field && !r.u(1, h.bottom)) return DARUDE_NOK;
    }
    if (h.field != aub->prev_field_pic_flag) {
        aub->prev_field_pic_flag = h.field;
        *new_au = 1;
    }
    if (h.bottom != aub->prev_bottom_field_flag) {
        aub->prev_bottom_field_flag = h.bottom;
        *new_au = 1;
    }
    if (type == 5) {
        if (!r.ue(h.idr_pic_id)) return DARUDE_NOK;
        // If the previous slice was not IDR, the type comparison above has already set the flag,
        // so ids are compared only between two IDR slices.
        if (prev.nal_unit_type == 5 && h.idr_pic_id != aub->prev_idr_pic_id) {
            *new_au = 1;
        } else if (!*new_au && !rlc_mode) {
            // Two IDR pictures in a row with the same idr_pic_id: the second starts at macroblock 0.
            ZV_U32 redundant = 1;
            // Macroblock 0 can also appear again in a redundant copy of the same picture, so only
            // a slice with redundant count 0 is taken as a new picture.
            if (prev_pic_idr && h.first_mb == 0 && h264bsdCheckRedundantPicCnt(s, sps, pps, nal, &redundant) == 0 &&
                redundant == 0)
                *new_au = 1;
        }
        aub->prev_idr_pic_id = h.idr_pic_id;
    }
    if (!read_poc(r, h, sps, pps)) return DARUDE_NOK;
    if (sps->pic_order_cnt_type == 0) {
        if (h.lsb != aub->prev_pic_order_cnt_lsb) {
            aub->prev_pic_order_cnt_lsb = h.lsb;
            *new_au = 1;
        }
        // Same condition as in read_poc, so the stored delta is compared and replaced only when
        // this slice carried one.
        if (pps->bottom_field_pic_order_in_frame_present_flag && !h.field &&
            h.delta_bottom != aub->prev_delta_pic_order_cnt_bottom) {
            aub->prev_delta_pic_order_cnt_bottom = h.delta_bottom;
            *new_au = 1;
        }
    } else if (sps->pic_order_cnt_type == 1 && !sps->delta_pic_order_always_zero_flag) {
        if (h.delta[0] != aub->prev_delta_pic_order_cnt[0]) {
            aub->prev_delta_pic_order_cnt[0] = h.delta[0];
            *new_au = 1;
        }
        if (pps->bottom_field_pic_order_in_frame_present_flag && !h.field &&
            h.delta[1] != aub->prev_delta_pic_order_cnt[1]) {
            aub->prev_delta_pic_order_cnt[1] = h.delta[1];
            *new_au = 1;
        }
    }
    // Must stay after the comparisons, because `prev` refers to this same record.
    aub->nal_unit = *nal;
    return DARUDE_OK;
}

}  // extern "C"
