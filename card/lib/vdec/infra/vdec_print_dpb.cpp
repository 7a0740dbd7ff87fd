// Printers of the H.264 core's decoded picture buffer and its initialisation parameters, one
// line per field as the other printers write them.
#include <cinttypes>

#include "h264_dpb.h"
#include "vdec_log.h"

// Declared with the other printers in vdec_print.h (whose records cannot meet the DPB's here).
extern "C" ZV_S32 ZV_DpbStorage_Print(const H264Dpb* pstDpb);
// These declarations give the definitions below C linkage, though those do not repeat extern "C".
// The signatures must be kept equal to vdec_print.h by hand, since that header is not included
// here to let the compiler compare them.
extern "C" ZV_S32 ZV_DpbInitParams_Print(const ZV_VOID* p_dpb_params);

// The DPB printer uses the debug macro and the parameter printer the two info ones, so the log
// level decides which of them appears.
#define PR_DBG(prefix, rec, f) VLOG_DBG("%s->%s:0x%x", prefix, #f, static_cast<unsigned>((rec)->f))
#define PR_INFO(prefix, rec, f) VLOG_INFO("%s->%s:0x%x", prefix, #f, static_cast<unsigned>((rec)->f))
#define PR_INFO_DEC(prefix, rec, f) VLOG_INFO("%s->%s:%d", prefix, #f, static_cast<int>((rec)->f))

ZV_S32 ZV_DpbStorage_Print(const H264Dpb* p) {
    if (!p) return 0;
    const char* pre = "pstDpb";
    VLOG_DBG("VdGrp=%d", static_cast<int>(p->zv_ep.inst_id));
    VLOG_DBG("%s->cpb_removal_time:%f", pre, p->cpb_removal_time);
#define F(f) PR_DBG(pre, p, f);
    F(bumping_flag) F(current_out_pos) F(num_out) F(out_index_w) F(out_index_r) F(max_ref_frames) F(dpb_size)
    F(max_frame_num) F(max_long_term_frame_idx) F(num_ref_frames) F(fullness) F(prev_ref_frame_num)
    F(last_contains_mmco5) F(no_reordering) F(flushed) F(pic_size_in_mbs) F(dir_mv_offset) F(out_qp_offset)
    F(sync_mc_offset) F(cbs_ytbl_offset) F(cbs_ctbl_offset)
    // the poc block: its bus address and size
    VLOG_DBG("%s->poc:0x%" PRIx64 " size:0x%x", pre, static_cast<uint64_t>(p->poc.bus_address), p->poc.size);
    // The pic_buff_id lines that follow number MAX_FRAME_BUFFER_NUMBER whatever tot_buffers says,
    // so they include entries beyond the buffers in use.
    F(delayed_out) F(delayed_id) F(interlaced) F(ch2_offset) F(tot_buffers) F(tot_dmv_buffers) F(tot_buffers_reserved)
    for (ZV_U32 bi = 0; bi < MAX_FRAME_BUFFER_NUMBER; ++bi) VLOG_DBG("pic_buff_id[bi:%d]:%d", bi, p->pic_buff_id[bi]);
    F(no_output) F(prev_out_idx)
    for (ZV_U32 bi = 0; bi < 34; ++bi) VLOG_DBG("pic_num_invalid[bi:%d]:%d", bi, p->pic_num_invalid[bi]);
    // The 16 lines after this count come from pic_num_invalid_more, yet carry the label
    // pic_num_invalid and start again at index 0. In a log this line separates them from the 34
    // before it.
    F(invalid_pic_num_count)
    for (ZV_U32 bi = 0; bi < 16; ++bi) VLOG_DBG("pic_num_invalid[bi:%d]:%d", bi, p->pic_num_invalid_more[bi]);
    F(pic_width) F(pic_height) F(bit_depth_luma) F(bit_depth_chroma) F(mono_chrome) F(chroma_format_idc)
    F(try_recover_dpb) F(use_adaptive_buffers) F(n_guard_size) F(b_updated) F(n_ext_buf_size_added) F(n_new_pic_size)
    F(n_int_buf_size)
#undef F
    return 0;
}

ZV_S32 ZV_DpbInitParams_Print(const ZV_VOID* params) {
    if (!params) return 0;
    // The void pointer hides the type from callers, so nothing checks it: it must point to an
    // H264DpbInitParams.
    const auto* p = static_cast<const H264DpbInitParams*>(params);
    const char* pre = "p_dpb_params";
    PR_INFO(pre, p, pic_size_in_mbs);
    PR_INFO_DEC(pre, p, pic_width_in_mbs);
    PR_INFO_DEC(pre, p, pic_height_in_mbs);
// Apart from the two macroblock dimensions above, everything is hexadecimal: a pp_width of 1920
// shows as 0x780.
#define F(f) PR_INFO(pre, p, f);
    F(dpb_size) F(max_ref_frames) F(max_frame_num) F(no_reordering) F(display_smoothing) F(mono_chrome)
    F(chroma_format_idc) F(is_high_supported) F(enable2nd_chroma) F(n_cores) F(mvc_view) F(pp_width) F(pp_height)
    F(pp_stride) F(pixel_width) F(is_high10_supported) F(tbl_sizey) F(tbl_sizec)
#undef F
    return 0;
}
