// Picture order counts of the three types; after a picture with operation 5 the state restarts
// as after an IDR picture, the top POC of that picture taken relative to the reset.
#include "h264_poc.h"
#include "vdec_log.h"

namespace {

// Derives the top and bottom picture order counts of the current picture and updates the state
// that the next one builds on. Pictures must come in decoding order, one call each, with the same
// H264PocStorage. Type 0 extends the coded low bits by tracking their wraps, while types 1 and 2
// extend frame_num in a similar way and compute the count from it. Operation 5, found by
// has_mmco5, affects the state used for later pictures, and store writes the result in its frame
// or field form.
bool has_mmco5(const H264SliceHeader* h) {
    const H264DecRefPicMarking& m = h->dec_ref_pic_marking;
    if (!m.adaptive_ref_pic_marking_mode_flag) return false;
    for (ZV_U32 i = 0; i < H264_MAX_MMCO && m.operation[i].memory_management_control_operation; ++i)
        if (m.operation[i].memory_management_control_operation == 5) return true;
    return false;
}

// Field pictures: one POC in both places.
void store(H264PocStorage* poc, const H264SliceHeader* h, ZV_S64 top, ZV_S64 bottom) {
    if (h->field_pic_flag) {
        const ZV_S64 one = h->bottom_field_flag ? bottom : top;
        poc->pic_order_cnt[0] = poc->pic_order_cnt[1] = static_cast<ZV_S32>(one);
    } else {
        poc->pic_order_cnt[0] = static_cast<ZV_S32>(top);
        poc->pic_order_cnt[1] = static_cast<ZV_S32>(bottom);
    }
}

}  // namespace

extern "C" {

ZV_VOID h264bsdDecodePicOrderCnt(H264PocStorage* poc, const H264SeqParamSet* sps, const H264SliceHeader* h,
                                 const H264NalUnit* nal) {
    if (!poc || !sps || !h || !nal) {
        VLOG_CR("invalid pointer %p!", static_cast<const void*>(poc));
        return;
    }
    // Type 5 is an IDR slice; type 20 is the MVC slice extension, which marks IDR by a cleared
    // non_idr_flag.
    const bool idr = nal->nal_unit_type == 5 || (nal->nal_unit_type == 20 && !nal->non_idr_flag);
    const bool ref = nal->nal_ref_idc != 0;
    // Read before the flag is overwritten below, since types 1 and 2 need to know whether the
    // previous picture had operation 5.
    const bool prev_mmco5 = poc->contains_mmco5 != 0;
    const bool mmco5 = has_mmco5(h);
    poc->contains_mmco5 = mmco5 ? 1 : 0;
    const ZV_S64 max_frame_num = sps->max_frame_num;

    if (sps->pic_order_cnt_type == 0) {
        if (idr) {
            poc->prev_pic_order_cnt_msb = 0;
            poc->prev_pic_order_cnt_lsb = 0;
        }
        const ZV_S64 max_lsb = sps->max_pic_order_cnt_lsb;
        const ZV_S64 lsb = h->pic_order_cnt_lsb, prev_lsb = poc->prev_pic_order_cnt_lsb;
        ZV_S64 msb = poc->prev_pic_order_cnt_msb;
        // With max_lsb 16, going from lsb 14 to 2 is a forward wrap: msb grows by 16 and the count
        // is 18. Going from 2 to 14 is a step back across the wrap: msb drops by 16, giving -2.
        if (lsb < prev_lsb && prev_lsb - lsb >= max_lsb / 2) msb += max_lsb;
        else if (lsb > prev_lsb && lsb - prev_lsb > max_lsb / 2) msb -= max_lsb;
        const ZV_S64 top = msb + lsb;
        const ZV_S64 bottom = h->field_pic_flag ? msb + lsb : top + h->delta_pic_order_cnt_bottom;
        store(poc, h, top, bottom);
        // Non-reference pictures leave the state alone, so later pictures measure from the last
        // reference picture.
        if (ref) {
            if (mmco5) {
                poc->prev_pic_order_cnt_msb = 0;
                // After the reset the lower of the two counts becomes 0. A frame with bottom delta
                // -2 thus keeps a top count of 2; otherwise the top is 0.
                poc->prev_pic_order_cnt_lsb =
                    !h->bottom_field_flag && h->delta_pic_order_cnt_bottom < 0 && !h->field_pic_flag
                        ? static_cast<ZV_U32>(-h->delta_pic_order_cnt_bottom)
                        : 0;
            } else {
                poc->prev_pic_order_cnt_msb = static_cast<ZV_S32>(msb);
                poc->prev_pic_order_cnt_lsb = static_cast<ZV_U32>(lsb);
            }
        }
        return;
    }
    if (sps->pic_order_cnt_type > 2) {
        VLOG_ASSERT();
        return;
    }
    // Types 1 and 2: the frame number offset.
    const ZV_S64 prev_offset = prev_mmco5 ? 0 : poc->prev_frame_num_offset;
    const ZV_S64 prev_frame_num = prev_mmco5 ? 0 : poc->prev_frame_num;
    ZV_S64 offset = 0;
    // With max_frame_num 16, frame_num falling from 15 to 0 raises the offset by 16, so offset
    // plus frame_num keeps growing.
    if (!idr) offset = prev_frame_num > h->frame_num ? prev_offset + max_frame_num : prev_offset;
    poc->prev_frame_num = h->frame_num;
    poc->prev_frame_num_offset = static_cast<ZV_U32>(offset);

    if (sps->pic_order_cnt_type == 2) {
        ZV_S64 t = 0;
        // Output follows decoding order. At offset 0 and frame_num 3, a reference picture gets 6
        // and a non-reference picture 5.
        if (!idr) t = ref ? 2 * (offset + h->frame_num) : 2 * (offset + h->frame_num) - 1;
        store(poc, h, t, t);
        return;
    }
    const ZV_S64 n = sps->num_ref_frames_in_pic_order_cnt_cycle;
    // An empty cycle gives 0, which also keeps n == 0 away from the divisions below.
    ZV_S64 abs_frame_num = n && sps->offset_for_ref_frame ? offset + h->frame_num : 0;
    if (!ref && abs_frame_num > 0) --abs_frame_num;
    // Counts of a corrupt stream may exceed 32 bits: the sums wrap instead of overflowing.
    ZV_S64 expected = 0;
    if (abs_frame_num > 0) {
        ZV_U64 cycle_delta = 0;
        for (ZV_S64 i = 0; i < n; ++i) cycle_delta += static_cast<ZV_U64>(static_cast<ZV_S64>(sps->offset_for_ref_frame[i]));
        // With offsets {2, 4} and abs_frame_num 5 there are 2 full cycles and in_cycle is 0, so
        // the sum is 2 * 6 + 2 = 14.
        const ZV_S64 cycles = (abs_frame_num - 1) / n, in_cycle = (abs_frame_num - 1) % n;
        ZV_U64 sum = static_cast<ZV_U64>(cycles) * cycle_delta;
        for (ZV_S64 i = 0; i <= in_cycle; ++i) sum += static_cast<ZV_U64>(static_cast<ZV_S64>(sps->offset_for_ref_frame[i]));
        expected = static_cast<ZV_S64>(static_cast<ZV_S32>(static_cast<ZV_U32>(sum)));
    }
    if (!ref) expected += sps->offset_for_non_ref_pic;
    const ZV_S64 top = expected + h->delta_pic_order_cnt[0];
    ZV_S64 bottom;
    if (!h->field_pic_flag) bottom = top + sps->offset_for_top_to_bottom_field + h->delta_pic_order_cnt[1];
    else bottom = expected + sps->offset_for_top_to_bottom_field + h->delta_pic_order_cnt[0];
    store(poc, h, top, bottom);
}

}  // extern "C"
