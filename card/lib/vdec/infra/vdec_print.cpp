// Diagnostic printers and trace hooks. A printer writes "prefix->field:value", hexadecimal
// unless the field is marked decimal, one line per field, under its own function name.
#include "vdec_print.h"

#include "vdec_log.h"

#define PR_HEX(prefix, rec, f) VLOG_INFO("%s->%s:0x%x", prefix, #f, static_cast<unsigned>((rec)->f))
#define PR_DEC(prefix, rec, f) VLOG_INFO("%s->%s:%d", prefix, #f, static_cast<int>((rec)->f))

// A null record prints nothing and still returns 0, so the result does not show whether anything
// was logged; the other record printers here do the same.
ZV_S32 ZV_CropParams_Print(const DecCropParams* p) {
    if (!p) return 0;
    const char* pre = "pstCropParams";
    PR_HEX(pre, p, crop_left_offset);
    PR_HEX(pre, p, crop_out_width);
    PR_HEX(pre, p, crop_top_offset);
    PR_HEX(pre, p, crop_out_height);
    return 0;
}

ZV_S32 ZV_DecSequenceInfo_Print(const DecSequenceInfo* p) {
    if (!p) return 0;
    const char* pre = "pstDecSequenceInfo";
// F relies on the local names p and pre. It is undefined after the list, so the short name stays
// usable elsewhere; a new record field is printed only once it is added to the list.
#define F(f) PR_HEX(pre, p, f);
    F(vp_version) F(vp_profile) F(pic_width) F(pic_height) F(scaled_width) F(scaled_height)
    F(pic_width_thumb) F(pic_height_thumb) F(scaled_width_thumb) F(scaled_height_thumb) F(sar_width) F(sar_height)
    ZV_CropParams_Print(&p->crop_params);
    // The crop lines just before this carry the prefix of ZV_CropParams_Print, not this record's,
    // and stand between sar_height and video_range in the log.
    F(video_range) F(matrix_coefficients) F(is_mono_chrome) F(is_interlaced) F(num_of_ref_frames)
    F(chroma_format_idc) F(bit_depth_luma) F(bit_depth_chroma) F(pic_stride) F(pic_stride_ch) F(dpb_mode)
    F(output_format) F(output_format_thumb) F(coding_mode) F(coding_mode_thumb) F(thumbnail_type) F(pp_enabled)
    F(h264_base_mode) F(frame_rate_numerator) F(frame_rate_denominator) F(buf_release_flag) F(img_max_dec_width)
    F(img_max_dec_height) F(profile_id) F(level_id) F(profile_and_level_indication) F(display_aspect_ratio)
    F(stream_format) F(video_format) F(colour_primaries) F(transfer_characteristics)
    F(colour_description_present_flag) F(multi_buff_pp_size) F(user_data_voslen) F(user_data_visolen)
    F(user_data_vollen) F(user_data_govlen) F(gmc_support)
#undef F
    return 0;
}

ZV_S32 ZV_PpUnitConfig_Print(const PpUnitConfig* p) {
    if (!p) return 0;
    const char* pre = "p_ppu_cfg";
// H prints hexadecimal and D decimal. D is used for the unit id and for the crop, second crop and
// scale sizes, while offsets and strides stay hexadecimal.
#define H(f) PR_HEX(pre, p, f);
#define D(f) PR_DEC(pre, p, f);
    D(ppu_id) H(enabled) H(tiled_e) H(afbc_mode) H(zv_fbc_complevel) H(rgb) H(rgb_planar) H(cr_first)
    H(shaper_enabled) H(shaper_no_pad) H(dec400_enabled) H(planar) H(align) H(ystride) H(cstride)
    H(crop.enabled) H(crop.set_by_user) H(crop.x) H(crop.y) D(crop.width) D(crop.height)
    H(crop2.enabled) H(crop2.x) H(crop2.y) D(crop2.width) D(crop2.height)
    H(scale.enabled) H(scale.scale_by_ratio) H(scale.ratio_x) H(scale.ratio_y) D(scale.width) D(scale.height)
    H(monochrome) H(out_p010) H(out_1010) H(out_I010) H(out_L010) H(out_p012) H(out_I012) H(out_be)
    H(out_cut_8bits) H(video_range) H(range_max) H(range_min) H(rgb_format) H(rgb_stan) H(rgb_alpha)
    H(pp_filter) H(x_filter_param) H(y_filter_param) H(src_sel_mode) H(pad_sel) H(pad_Y) H(pad_U) H(pad_V)
#undef H
#undef D
    return 0;
}

// The bits are tested independently, so one status can give several lines, each with the full
// word: 0x24 logs the BUS line and the ERROR line. Only 0x20 and 0x80 go out at error level, and a
// status with none of the tested bits prints nothing.
ZV_S32 ZV_H264_CdcAsicStatus_Print(ZV_U32 s, const ZV_CHAR* text, ZV_S32 number) {
    const char* t = text ? text : "";
    if (s & 0x2) VLOG_INFO("%s, %d, asic_status:DEC_8170_IRQ_RDY 0x%x", t, number, s);
    if (s & 0x4) VLOG_INFO("%s, %d, asic_status:DEC_8170_IRQ_BUS 0x%x", t, number, s);
    if (s & 0x8) VLOG_INFO("%s, %d, asic_status:DEC_8170_IRQ_BUFFER 0x%x", t, number, s);
    if (s & 0x10) VLOG_INFO("%s, %d, asic_status:DEC_8170_IRQ_ASO 0x%x", t, number, s);
    if (s & 0x20) VLOG_ERR("%s, %d, asic_status:DEC_8170_IRQ_ERROR 0x%x", t, number, s);
    if (s & 0x40) VLOG_INFO("%s, %d, asic_status:DEC_8170_IRQ_SLICE 0x%x", t, number, s);
    if (s & 0x80) VLOG_ERR("%s, %d, asic_status:DEC_8170_IRQ_TIMEOUT 0x%x", t, number, s);
    if (s & 0x100) VLOG_INFO("%s, %d, asic_status:DEC_8170_IRQ_NOLASTSLICE 0x%x", t, number, s);
    if (s & 0x200) VLOG_INFO("%s, %d, asic_status:DEC_8170_IRQ_NONESLICE 0x%x", t, number, s);
    return 0;
}

// ppu_cfg must point to ZV_PPU_MAX_UNITS entries. The first enabled unit ends the search with 0; a
// null pointer also gives 0 and so cannot be told from a usable configuration.
ZV_S32 ZV_DecPicInfo_Print(const PpUnitConfig* ppu_cfg, ZV_S32 codec) {
    if (!ppu_cfg) return 0;
    for (ZV_U32 i = 0; i < ZV_PPU_MAX_UNITS; ++i)
        if (ppu_cfg[i].enabled) return 0;
    VLOG_INFO("all pp disabled! %d", codec);
    return -1;
}

// The hooks leave their parameters unnamed because they read none of them; the pointers are not
// followed and may be null.
ZV_S32 ZV_H264GetInfoHook(ZV_VOID*, ZV_U32) { return 0; }
ZV_S32 ZV_H264TraceHook(ZV_VOID) { return 0; }
ZV_S32 ZV_H264OutPicHook(ZV_VOID*, ZV_U32) { return 0; }
ZV_S32 ZV_H264FbListHook(ZV_VOID) { return 0; }
ZV_S32 ZV_H264SpsHook(ZV_VOID*) { return 0; }
// Hands value back unchanged, so a call can wrap an expression without altering its result.
ZV_S64 ZV_VdecLineTraceHook(ZV_S64 value, const ZV_CHAR*, ZV_S32) { return value; }
ZV_S32 ZV_HevcInitCfgHook(ZV_VOID*) { return 0; }
ZV_S32 ZV_HevcFbListHook(ZV_VOID) { return 0; }
