// VUI and HRD parameters of a sequence parameter set, with the defaults of absent parts.
#include <cstring>

#include "h264_params.h"
#include "vdec_log.h"

namespace {

// Reads n bits (1..31) into v; false at the end of data.
bool bits(H264Stream* s, ZV_U32 n, ZV_U32& v) {
    // The end marker comes back in the same variable as the data, so 32-bit fields go through word
    // instead. After a false return v holds the marker and must not be used as a value.
    v = h264bsdGetBits(s, n);
    return v != END_OF_STREAM;
}

// A 32-bit field.
bool word(H264Stream* s, ZV_U32& v) {
    // Showing does not consume anything; the flush advances the stream and is the step that
    // reports running out of data. So v can be filled in even when the result is false.
    v = h264bsdShowBits(s, 32);
    return h264bsdFlushBits(s, 32) == DARUDE_OK;
}

// Writes entry 0 only and leaves the scales and cbr_flag alone, so the structure must already be
// zeroed, as h264bsdDecodeVuiParameters does with its memset.
void default_hrd(H264HrdParameters& h, ZV_U32 rate) {
    h.cpb_cnt = 1;
    h.bit_rate_value[0] = rate;
    h.cpb_size_value[0] = rate;
    h.initial_cpb_removal_delay_length = 24;
    h.cpb_removal_delay_length = 24;
    h.dpb_output_delay_length = 24;
    h.time_offset_length = 24;
}

}  // namespace

extern "C" {

// Clears the record, then fills it in bitstream order. END_OF_STREAM means a read failed,
// DARUDE_NOK a value that cannot be stored; either way the fields read so far stay filled in.
ZV_U32 h264bsdDecodeHrdParameters(H264Stream* s, H264HrdParameters* hrd) {
    if (!s || !hrd) {
        VLOG_CR("invalid pointer! %p", static_cast<const void*>(hrd));
        return END_OF_STREAM;
    }
    std::memset(hrd, 0, sizeof(*hrd));
    ZV_U32 v = 0, r = 0;
    if ((r = h264bsdDecodeExpGolombUnsigned(s, &v)) != DARUDE_OK) return END_OF_STREAM;
    ZV_U32 result = DARUDE_OK;
    if (v >= H264_MAX_CPB) {
        // Only the first 32 fit; the rest of the record cannot be located.
        hrd->cpb_cnt = H264_MAX_CPB;
        return DARUDE_NOK;
    }
    // The stream codes the count minus one: v = 31 gives 32 entries, the largest count that passes
    // the check above.
    hrd->cpb_cnt = v + 1;
    if (!bits(s, 4, hrd->bit_rate_scale) || !bits(s, 4, hrd->cpb_size_scale)) return END_OF_STREAM;
    for (ZV_U32 i = 0; i < hrd->cpb_cnt; ++i) {
        ZV_U32 rate = 0, size = 0;
        if (h264bsdDecodeExpGolombUnsigned(s, &rate) != DARUDE_OK) return END_OF_STREAM;
        // The stored value is rate + 1, which would wrap to 0 for this input.
        if (rate == 0xFFFFFFFFu) return DARUDE_NOK;
        hrd->bit_rate_value[i] = rate + 1;
        if (h264bsdDecodeExpGolombUnsigned(s, &size) != DARUDE_OK) return END_OF_STREAM;
        // The stream codes size minus one in units of 2^(4 + scale). With size = 999 and
        // cpb_size_scale = 2 this is 1000 << 6 = 64000. The shift is at most 19, so the 64-bit
        // product cannot overflow before the range check.
        const ZV_U64 bits_size = (static_cast<ZV_U64>(size) + 1) << (4 + hrd->cpb_size_scale);
        if (size == 0xFFFFFFFFu || bits_size > 0xFFFFFFFFull) return DARUDE_NOK;
        hrd->cpb_size_value[i] = static_cast<ZV_U32>(bits_size);
        if (!bits(s, 1, hrd->cbr_flag[i])) return END_OF_STREAM;
    }
    // Four 5-bit lengths follow the entries. The first three are coded minus one and give 1 to 32;
    // the time offset length is coded directly, so 0 is possible.
    ZV_U32 l[4] = {};
    for (ZV_U32& x : l)
        if (!bits(s, 5, x)) return END_OF_STREAM;
    hrd->initial_cpb_removal_delay_length = l[0] + 1;
    hrd->cpb_removal_delay_length = l[1] + 1;
    hrd->dpb_output_delay_length = l[2] + 1;
    hrd->time_offset_length = l[3];
    return result;
}

// Every read depends on the flags before it, so the order must follow the bitstream syntax
// exactly; one skipped or extra bit shifts everything behind it.
ZV_U32 h264bsdDecodeVuiParameters(H264Stream* s, H264VuiParameters* vui) {
    if (!s || !vui) {
        VLOG_CR("invalid pointer! %p", static_cast<const void*>(vui));
        return END_OF_STREAM;
    }
    std::memset(vui, 0, sizeof(*vui));
    H264VuiParameters& v = *vui;
    ZV_U32 r = 0;
    // Keeps the decoder's status in r, so that a failed Exp-Golomb read returns that code rather
    // than a fixed one.
    auto ue = [&](ZV_U32& out) { return (r = h264bsdDecodeExpGolombUnsigned(s, &out)) == DARUDE_OK; };

    if (!bits(s, 1, v.aspect_ratio_info_present_flag)) return END_OF_STREAM;
    if (v.aspect_ratio_info_present_flag) {
        if (!bits(s, 8, v.aspect_ratio_idc)) return END_OF_STREAM;
        // Value 255 is the extended sample aspect ratio, the only case with explicit dimensions in
        // the stream. For other values sar_width and sar_height stay 0 and the caller must work
        // from aspect_ratio_idc.
        if (v.aspect_ratio_idc == 255 && (!bits(s, 16, v.sar_width) || !bits(s, 16, v.sar_height)))
            return END_OF_STREAM;
    }
    if (!bits(s, 1, v.overscan_info_present_flag)) return END_OF_STREAM;
    if (v.overscan_info_present_flag && !bits(s, 1, v.overscan_appropriate_flag)) return END_OF_STREAM;
    if (!bits(s, 1, v.video_signal_type_present_flag)) return END_OF_STREAM;
    // These are the "unspecified" codes. They are set before the optional part so that they
    // survive when the signal type, or just the colour description inside it, is absent.
    v.video_format = 5;
    v.colour_primaries = v.transfer_characteristics = v.matrix_coefficients = 2;
    if (v.video_signal_type_present_flag) {
        if (!bits(s, 3, v.video_format) || !bits(s, 1, v.video_full_range_flag) ||
            !bits(s, 1, v.colour_description_present_flag))
            return END_OF_STREAM;
        if (v.colour_description_present_flag &&
            (!bits(s, 8, v.colour_primaries) || !bits(s, 8, v.transfer_characteristics) ||
             !bits(s, 8, v.matrix_coefficients)))
            return END_OF_STREAM;
    }
    if (!bits(s, 1, v.chroma_loc_info_present_flag)) return END_OF_STREAM;
    if (v.chroma_loc_info_present_flag) {
        if (!ue(v.chroma_sample_loc_type_top_field)) return r;
        // Chroma locations run from 0 to 5; a larger value gets the same return code as truncated
        // data.
        if (v.chroma_sample_loc_type_top_field > 5) return END_OF_STREAM;
        if (!ue(v.chroma_sample_loc_type_bottom_field)) return r;
        if (v.chroma_sample_loc_type_bottom_field > 5) return END_OF_STREAM;
    }
    if (!bits(s, 1, v.timing_info_present_flag)) return END_OF_STREAM;
    if (v.timing_info_present_flag &&
        (!word(s, v.num_units_in_tick) || !word(s, v.time_scale) || !bits(s, 1, v.fixed_frame_rate_flag)))
        return END_OF_STREAM;
    if (!bits(s, 1, v.nal_hrd_parameters_present_flag)) return END_OF_STREAM;
    if (v.nal_hrd_parameters_present_flag) {
        // A failed HRD parse leaves the bit position unknown, so parsing ends here with DARUDE_OK.
        // The later fields then stay zero and do not get the defaults set further down.
        if (h264bsdDecodeHrdParameters(s, &v.nal_hrd_parameters) != DARUDE_OK) return DARUDE_OK;
    } else {
        // The present flag stays 0, so a reader can still tell these defaults from transmitted
        // values.
        default_hrd(v.nal_hrd_parameters, 288000001u);
    }
    if (!bits(s, 1, v.vcl_hrd_parameters_present_flag)) return END_OF_STREAM;
    if (v.vcl_hrd_parameters_present_flag) {
        if (h264bsdDecodeHrdParameters(s, &v.vcl_hrd_parameters) != DARUDE_OK) return DARUDE_OK;
        v.valid = 1;
    } else {
        default_hrd(v.vcl_hrd_parameters, 240000001u);
    }
    // This bit exists in the stream only when at least one HRD record does.
    if ((v.nal_hrd_parameters_present_flag || v.vcl_hrd_parameters_present_flag) &&
        !bits(s, 1, v.low_delay_hrd_flag))
        return END_OF_STREAM;
    if (!bits(s, 1, v.pic_struct_present_flag) || !bits(s, 1, v.bitstream_restriction_flag)) return END_OF_STREAM;
    if (v.bitstream_restriction_flag) {
        if (!bits(s, 1, v.motion_vectors_over_pic_boundaries_flag)) return END_OF_STREAM;
        // The array order is the bitstream order of the six Exp-Golomb codes, so it must not be
        // rearranged.
        ZV_U32* const fields[] = {&v.max_bytes_per_pic_denom,       &v.max_bits_per_mb_denom,
                                  &v.log2_max_mv_length_horizontal, &v.log2_max_mv_length_vertical,
                                  &v.max_num_reorder_frames,        &v.max_dec_frame_buffering};
        for (ZV_U32* f : fields)
            if (!ue(*f)) return r;
    } else {
        // Without restrictions the widest assumptions apply: vectors may cross picture edges, and
        // reordering and buffering are taken as 16 frames, the H.264 maximum.
        v.motion_vectors_over_pic_boundaries_flag = 1;
        v.max_bytes_per_pic_denom = 2;
        v.max_bits_per_mb_denom = 1;
        v.log2_max_mv_length_horizontal = v.log2_max_mv_length_vertical = 16;
        v.max_num_reorder_frames = 16;
        v.max_dec_frame_buffering = 16;
    }
    return DARUDE_OK;
}

}  // extern "C"
