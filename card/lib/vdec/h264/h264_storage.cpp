// H.264 decoding storage: set-up, per-picture reset, clearing after an abandoned stream, the
// reference compression table sizes and the software resources of a newly activated sequence.
#include "h264_storage.h"

#include <cstring>

#include "vdec_log.h"

namespace {

// Prepares and clears the decoder's storage record and turns an active SPS into picture sizes and
// DPB parameters. h264bsdInitStorage has to run first, and the SPS must be active before sizes are
// checked or resources allocated. h264CheckRefBufSize leaves its verdict in realloc_ref_buf, which
// h264bsdAllocateSwResources consults, along with the flags for external buffers, before it calls
// h264bsdInitDpb. The two-view variant sets up both DPB records in one call and does not consult
// those flags. Sizes come in two kinds: for the current picture, and for the largest picture of
// the group.
ZV_U32 r16(ZV_U32 x) { return (x + 15) / 16 * 16; }
// Works for any non-zero a, not just powers of two: 100 with a = 64 gives 128.
ZV_U32 round_up(ZV_U32 x, ZV_U32 a) { return (x + a - 1) / a * a; }
// align holds a base-2 logarithm: 6 gives 64 bytes. It is capped at 16 (65536 bytes), which also
// keeps the shift within the width of the type, and results under 16 are raised to 16.
ZV_U32 alignment(const H264Storage* st) {
    const ZV_U32 log2 = st->dpb_storage.align;
    const ZV_U32 a = log2 < 16 ? 1u << log2 : 1u << 16;
    return a < 16 ? 16 : a;
}

// Indexed by the state's value, so the names must stay in the order of the BUF_ constants. Values
// past the table get a fixed name, which keeps the log call within bounds.
const char* buf_state_name(ZV_U32 v) {
    static const char* const k[] = {"BUF_NULL", "BUF_ALLOC", "BUF_OK", "BUF_REALLOC", "BUF_ERROR"};
    return v < 5 ? k[v] : "BUF_UNKNOWN";
}

// 0 is a valid parameter set id, so clearing the memory does not say "none active"; the markers
// have to be written. The active_sps pointer is not touched here.
void reset_ids(H264Storage* st) {
    st->params.old_sps_id = st->params.active_sps_id = H264_NO_SPS;
    st->params.active_view_sps_id[0] = st->params.active_view_sps_id[1] = H264_NO_SPS;
    st->params.active_pps_id = H264_NO_PPS;
}

// The table sizes of a picture of w x h macroblocks.
void table_sizes(const H264SeqParamSet* sps, ZV_U32 w, ZV_U32 h, ZV_U32* y, ZV_U32* c) {
    *y = r16(2 * w) * 2 * h;
    *c = (sps && sps->chroma_format_idc == 2 ? 4 * h : 2 * h) * r16(w);
}

// The same tables as above, but from the group's limits in pixels. For 1920 x 1088 luma is 240 *
// 136 = 32640 and chroma 136 * 128 = 17408, exactly what table_sizes gives for 120 x 68
// macroblocks. The two have to agree, since h264CheckRefBufSize compares sums built from both.
void max_table_sizes(const H264Storage* st, ZV_U32* y, ZV_U32* c) {
    const ZV_U32 W = st->dpb_storage.max_pic_width, H = st->dpb_storage.max_pic_height;
    // May be null, in which case chroma is sized as 4:2:0.
    const H264SeqParamSet* sps = st->params.active_sps;
    *y = r16((W + 7) / 8) * ((H + 7) / 8);
    *c = (((sps && sps->chroma_format_idc == 2 ? H : H / 2) + 3) / 4) * r16((W + 15) / 16);
}

// DPB parameters of one view from its SPS.
void dpb_params(const H264Storage* st, const H264SeqParamSet* sps, ZV_U32 view, ZV_U32 is_high, ZV_U32 is_high10,
                ZV_U32 n_cores, H264DpbInitParams* p) {
    // Leaves the table sizes at 0 when no compressor is in use.
    std::memset(p, 0, sizeof(*p));
    const ZV_U32 a = alignment(st);
    p->zv_ep = st->dpb_storage.zv_ep;
    p->pic_size_in_mbs = sps->pic_width_in_mbs * sps->pic_height_in_mbs;
    p->pic_width_in_mbs = sps->pic_width_in_mbs;
    p->pic_height_in_mbs = sps->pic_height_in_mbs;
    p->max_frame_num = sps->max_frame_num;
    ZV_U32 no_reorder;
    // With pic_order_cnt_type 2 the output order equals the decoding order, so pictures need not
    // be held back. Otherwise it takes a VUI that states zero reordered frames; a missing
    // restriction counts as possible reordering.
    if (st->no_reordering || sps->pic_order_cnt_type == 2) {
        no_reorder = 1;
    } else {
        const H264VuiParameters* v = sps->vui_parameters_present_flag ? sps->vui_parameters : nullptr;
        no_reorder = v && v->bitstream_restriction_flag && v->max_num_reorder_frames == 0 ? 1 : 0;
    }
    p->no_reordering = no_reorder;
    p->dpb_size = sps->max_dpb_size;
    // The second view gets at least the size recorded for the base view, so the base view has to
    // be set up first.
    if (view == 1 && st->max_dpb_size[0] > p->dpb_size) p->dpb_size = st->max_dpb_size[0];
    // Comes after the raise above, so 8 stays the upper limit for two-view streams.
    if (st->params.mvc_stream && p->dpb_size > 8) p->dpb_size = 8;
    const int grp = static_cast<int>(st->dpb_storage.zv_ep.inst_id);
    VLOG_DBG("VdGrp=%d, dpb_params.dpb_size:%d", grp, static_cast<int>(p->dpb_size));
    p->max_ref_frames = sps->num_ref_frames;
    // When non-intra pictures are skipped nothing is predicted from earlier ones, so one frame is
    // enough. Two-view streams keep their size.
    if (!st->params.mvc_stream && st->dpb_storage.skip_non_intra) p->dpb_size = p->max_ref_frames = 1;
    VLOG_DBG("VdGrp=%d, dpb_params.max_frame_num:%d, dpb_params.max_ref_frames:%d, dpb_params.no_reordering:%d", grp,
             static_cast<int>(p->max_frame_num), static_cast<int>(p->max_ref_frames),
             static_cast<int>(p->no_reordering));
    p->n_extra_frm_buffers = st->n_extra_frm_buffers;
    p->display_smoothing = st->display_smoothing;
    p->mono_chrome = sps->mono_chrome;
    p->chroma_format_idc = sps->chroma_format_idc;
    p->is_high_supported = is_high;
    p->enable2nd_chroma = st->enable_2nd_chroma && !sps->mono_chrome ? 1 : 0;
    p->n_cores = n_cores;
    p->mvc_view = view;
    p->pp_width = st->pp_width;
    p->pp_height = st->pp_height;
    p->pp_stride = round_up(st->pp_width, a);
    // Tiled output is counted in rows of 4 lines, with the height first rounded up to 16: 1080
    // gives 1095 / 4 / 4 * 4 = 272 rows, covering 1088 lines. The stride then spans 4 lines, 7680
    // bytes for a width of 1920 before alignment.
    if (st->pp_tiled) {
        p->pp_height = (st->pp_height + 15) / 4 / 4 * 4;
        p->pp_stride = round_up(4 * st->pp_width, a);
    }
    // One depth above 8 bits is enough to store both planes at 10.
    p->pixel_width = sps->bit_depth_luma == 8 && sps->bit_depth_chroma == 8 ? 8 : 10;
    p->is_high10_supported = is_high10;
    // Takes the maximum sizes, so the tables also hold the group's largest picture. The two-view
    // variant replaces them with the sizes of the actual picture.
    if (st->use_video_compressor) {
        ZV_U32 y, c;
        max_table_sizes(st, &y, &c);
        p->tbl_sizey = round_up(y, a);
        p->tbl_sizec = round_up(c, a);
    }
}

// The decisions taken before the DPB is touched: -1 to go on, else the result.
ZV_S32 early_result(H264Storage* st) {
    // Tells whether external buffers are already in the decoder's hands; if so, they must be given
    // back before new ones can be asked for.
    const ZV_U32 added = st->dpb_storage.ext_buffer_added;
    if (st->dpb_storage.pp_enabled) {
        // The buffers in place still fit. The result 0 ends the allocation early, so the DPB and
        // the sequence data recorded in it stay as they are.
        if (st->realloc_ref_buf == BUF_OK && !st->realloc_ext_buf) return 0;
        // Set by h264CheckRefBufSize when the picture is too large. The caller is told to wait,
        // and release_buffer is raised if there are old buffers to hand back.
        if (st->realloc_ref_buf == BUF_ERROR) {
            if (added && st->realloc_ext_buf) {
                st->release_buffer = 1;
                VLOG_DBG("ext_buffer_added:%d, realloc_ext_buf:%d. release_buffer = 1 return DEC_WAITING_FOR_BUFFER",
                         static_cast<int>(added), static_cast<int>(st->realloc_ext_buf));
            }
            return H264_DEC_WAITING_FOR_BUFFER;
        }
        return -1;
    }
    // Without post-processing realloc_ref_buf is not looked at; just external buffers due for
    // replacement stop the set-up.
    if (added && st->realloc_ext_buf) {
        st->release_buffer = 1;
        VLOG_DBG("ext_buffer_added:%d, realloc_ext_buf:%d. release_buffer = 1 return DEC_WAITING_FOR_BUFFER",
                 static_cast<int>(added), static_cast<int>(st->realloc_ext_buf));
        return H264_DEC_WAITING_FOR_BUFFER;
    }
    return -1;
}

// Stores the coded size in pixels, before cropping: 120 x 68 macroblocks become 1920 x 1088.
void record_sequence(H264Dpb* d, const H264SeqParamSet* sps) {
    d->pic_width = 16 * sps->pic_width_in_mbs;
    d->pic_height = 16 * sps->pic_height_in_mbs;
    d->bit_depth_luma = sps->bit_depth_luma;
    d->bit_depth_chroma = sps->bit_depth_chroma;
    d->mono_chrome = sps->mono_chrome;
    d->chroma_format_idc = sps->chroma_format_idc;
}

}  // namespace

extern "C" {

// Overwrites the whole record without releasing anything, so it is meant for storage that owns
// nothing yet.
ZV_VOID h264bsdInitStorage(H264Storage* st) {
    if (!st) {
        VLOG_CR("invalid pointer %p!", static_cast<void*>(st));
        return;
    }
    std::memset(static_cast<void*>(st), 0, sizeof(*st));
    reset_ids(st);
    // Must follow the clearing. It makes the first slice count as the start of a picture.
    st->aub.new_picture_pending = 1;
    st->dpb = &st->dpb_records[0];
}

// Prepares for the next picture and keeps parameter sets and DPB. pic_size_in_mbs must match the
// length of the mb array, which may be absent.
ZV_VOID h264bsdResetStorage(H264Storage* st) {
    if (!st) {
        VLOG_CR("invalid pointer %p!", static_cast<void*>(st));
        return;
    }
    st->slices.slice_id = 0;
    st->slices.num_decoded_mbs = 0;
    st->prev_pic_idr = 0;
    if (st->slices.mb) {
        for (ZV_U32 a = 0; a < st->slices.pic_size_in_mbs; ++a) {
            st->slices.mb[a].slice_id = 0;
            st->slices.mb[a].decoded = 0;
        }
    }
}

// Brings the state back to the start of a stream but frees nothing: the DPB records, the
// macroblock arrays and the stored parameter sets remain for the next stream.
ZV_VOID h264bsdClearStorage(H264Storage* st) {
    if (!st) {
        VLOG_CR("invalid pointer %p!", static_cast<void*>(st));
        return;
    }
    h264bsdResetStorage(st);
    st->pic_started = 0;
    st->dpb = &st->dpb_records[0];
    st->params.view = 0;
    st->params.sps_changed = 0;
    st->params.non_base_view_active = 0;
    // Also clears new_picture_pending, which is why it is set again at the end.
    std::memset(&st->aub, 0, sizeof(st->aub));
    st->hrd_time_pending = 0;
    st->hrd.hrd_bytes = 0;
    st->hrd.buffering_seen = 0;  // a new stream times from its own buffering period
    if (st->slices.mb_layer) std::memset(st->slices.mb_layer, 0, sizeof(*st->slices.mb_layer));
    st->release_buffer = 0;
    // From here early_result sees no external buffers, so the next set-up does not ask for their
    // release.
    st->dpb_storage.ext_buffer_added = 0;
    st->realloc_ref_buf = BUF_NULL;
    st->vui_keep_count = 0;  // the VUI of a stream given up goes with it
    reset_ids(st);
    st->aub.new_picture_pending = 1;
}

// Sizes for the active sequence. Both outputs are 0 without a compressor or an active SPS, so
// callers can add them unconditionally.
ZV_VOID h264GetTableSizes(const H264Storage* st, ZV_U32* y, ZV_U32* c) {
    if (!st || !y || !c) return;
    *y = *c = 0;
    const H264SeqParamSet* sps = st->params.active_sps;
    if (!st->use_video_compressor || !sps) return;
    table_sizes(sps, sps->pic_width_in_mbs, sps->pic_height_in_mbs, y, c);
}

// Unlike the function above it needs no active SPS, since the limits come from the channel group.
ZV_VOID h264GetMaxTableSizes(const H264Storage* st, ZV_U32* y, ZV_U32* c) {
    if (!st || !y || !c) return;
    *y = *c = 0;
    if (!st->use_video_compressor) return;
    max_table_sizes(st, y, c);
}

// Compares the buffer one picture needs with the one the group's maximum provides. Returns 1 and
// sets BUF_ERROR if it does not fit, else 0, which is also the answer when there is no SPS or DPB
// to check. A fitting picture leaves realloc_ref_buf as it was.
ZV_U32 h264CheckRefBufSize(H264Storage* st, ZV_U32 high10) {
    const H264SeqParamSet* sps = st ? st->params.active_sps : nullptr;
    if (!sps || !st->dpb) return 0;
    // Held in 64 bits so that the products and sums below are not cut to 32.
    const ZV_U64 a = alignment(st);
    auto A = [a](ZV_U64 x) { return (x + a - 1) / a * a; };
    // Room for 32 bytes in whole alignment units: 32 at an alignment of 16, 64 at an alignment of
    // 64.
    const ZV_U64 t32 = (a + 31) / a * a;
    const ZV_U64 pw = sps->bit_depth_luma == 8 && sps->bit_depth_chroma == 8 ? 8 : 10;
    const ZV_U64 dmv = high10 ? 80 : 64;
    // A macroblock has 256 luma samples, so at pw bits each it takes 32 * pw bytes, or 256 at 8
    // bits. The 4:2:0 chroma adds half of that.
    const ZV_U64 w = sps->pic_width_in_mbs, h = sps->pic_height_in_mbs, mbs = w * h;
    ZV_U32 ty = 0, tc = 0, my = 0, mc = 0;
    h264GetTableSizes(st, &ty, &tc);
    h264GetMaxTableSizes(st, &my, &mc);
    const int grp = static_cast<int>(st->dpb_storage.zv_ep.inst_id);
    VLOG_DBG("VdGrp=%d, b_mvc:%d, new_pic_size_in_mbs:%d, new_pic_width_in_mbs:%d, new_pic_height_in_mbs:%d", grp, 0,
             static_cast<int>(mbs), static_cast<int>(w), static_cast<int>(h));
    VLOG_DBG("VdGrp=%d, max_tbl_sizey:%d, max_tbl_sizec:%d, max_rfc_luma_size:%d, max_rfc_chroma_size:%d, "
             "ref_buffer_align:%d",
             grp, static_cast<int>(my), static_cast<int>(mc), static_cast<int>(A(my)), static_cast<int>(A(mc)),
             static_cast<int>(a));
    VLOG_DBG("VdGrp=%d, rfc_luma_size:%d, rfc_chroma_size:%d, ref_buffer_align:%d", grp, static_cast<int>(A(ty)),
             static_cast<int>(A(tc)), static_cast<int>(a));
    VLOG_DBG("VdGrp=%d, tbl_sizey:%d, tbl_sizec:%d, tiled_stride_enable:%d", grp, static_cast<int>(ty),
             static_cast<int>(tc), static_cast<int>(st->dpb_storage.tiled_stride_enable));
    // one picture of the sequence, in the raster layout of the reference buffers
    ZV_U64 size = A(mbs * pw * 32) + (sps->mono_chrome ? 0 : A(mbs * pw * 16)) + A(mbs * 64) + t32 + A(ty) + A(tc);
    // one of the group's largest picture
    const ZV_U64 W = st->dpb_storage.max_pic_width, H = st->dpb_storage.max_pic_height;
    // For 1920 x 1088 at 8 bits this is 2088960, equal to 8160 macroblocks of 256 bytes.
    const ZV_U64 y = (pw * W / 8) * H;
    // 4:2:2 chroma takes as much room as luma, 4:2:0 half as much, and monochrome none.
    const ZV_U64 chroma = sps->mono_chrome ? 0 : (sps->chroma_format_idc == 2 ? A(y & ~1ull) : A(y / 2));
    const ZV_U64 max = A(y) + chroma + A((W / 16) * (H / 16) * dmv) + t32 + A(my) + A(mc);
    // The DPB fields have 32 bits, so larger values are held at the top instead of wrapping. The
    // decision below uses the full 64-bit sums.
    auto u32 = [](ZV_U64 v) { return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<ZV_U32>(v); };
    st->dpb->n_new_pic_size = u32(size);
    st->dpb->max_ref_buf_size = u32(max);
    VLOG_DBG("VdGrp=%d, new_pic_size:%d 0x%x, qp_mem_size:%d", grp, static_cast<int>(st->dpb->n_new_pic_size),
             static_cast<unsigned>(st->dpb->n_new_pic_size), static_cast<int>(st->dpb_storage.qp_mem_size));
    VLOG_DBG("VdGrp=%d, MaxRefBufSize:%d", grp, static_cast<int>(st->dpb->max_ref_buf_size));
    // the group's maximum holds for each side (in whole macroblocks), not only for the area: a
    // narrow, tall picture of a smaller area runs past the channel's frame buffers
    const bool over = 16 * w > (W + 15) / 16 * 16 || 16 * h > (H + 15) / 16 * 16;
    // Both tests are needed. With a maximum of 1920 x 1088, a stream of 1088 x 1920 has the same
    // area, but its height of 1920 exceeds 1088, so it is refused.
    if (size <= max && !over) return 0;
    st->realloc_ref_buf = BUF_ERROR;
    VLOG_ERR("MaxPicWidth or MaxPicHeight set error, ref buffer size smaller, new_pic_size:%d, MaxRefBufSize:%d, "
             "pic_width:%d, pic_height:%d",
             static_cast<int>(st->dpb->n_new_pic_size), static_cast<int>(st->dpb->max_ref_buf_size),
             static_cast<int>(16 * w), static_cast<int>(16 * h));
    return 1;
}

// Sets up the DPB that st->dpb points at. Besides 0 and errors it can return
// H264_DEC_WAITING_FOR_BUFFER or H264_DEC_REALLOC_FRM_BUF, which ask the caller to act on its
// buffers and are not failures.
ZV_S32 h264bsdAllocateSwResources(ZV_VOID* dwl, H264Storage* st, ZV_U32 is_high, ZV_U32 is_high10, ZV_U32 n_cores) {
    if (!st || !st->dpb || !st->params.active_sps) {
        VLOG_CR("invalid pointer %p!", static_cast<void*>(st));
        return -1;
    }
    const H264SeqParamSet* sps = st->params.active_sps;
    st->pic_size_in_mbs = sps->pic_width_in_mbs * sps->pic_height_in_mbs;
    st->pic_width_in_mbs = sps->pic_width_in_mbs;
    st->pic_height_in_mbs = sps->pic_height_in_mbs;
    st->dpb->storage = &st->dpb_storage;
    // Any non-zero view counts as the second, which keeps the index into max_dpb_size at 0 or 1.
    const ZV_U32 view = st->params.view ? 1 : 0;
    H264DpbInitParams p;
    dpb_params(st, sps, view, is_high, is_high10, n_cores, &p);
    VLOG_DBG(".n_extra_frm_buffers:%d, ->ext_buffer_added:%d, ->realloc_ext_buf:%d, storage->realloc_ref_buf:%s",
             static_cast<int>(p.n_extra_frm_buffers), static_cast<int>(st->dpb_storage.ext_buffer_added),
             static_cast<int>(st->realloc_ext_buf), buf_state_name(st->realloc_ref_buf));
    const ZV_S32 early = early_result(st);
    if (early >= 0) return early;
    const ZV_S32 rc = h264bsdInitDpb(dwl, st->dpb, &p);
    // Recorded even if the DPB set-up failed. The set-up of the second view reads the entry of the
    // base view.
    st->max_dpb_size[view] = p.dpb_size;
    record_sequence(st->dpb, sps);
    if (rc != 0 && rc != H264_DEC_WAITING_FOR_BUFFER) {
        VLOG_CR("h264bsdResetDpb ret:%d", static_cast<int>(rc));
        return rc;
    }
    VLOG_DBG("storage->realloc_ext_buf:%d, h264bsdResetDpb ret %s", static_cast<int>(st->realloc_ext_buf),
             rc == 0 ? "DEC_OK" : "DEC_WAITING_FOR_BUFFER");
    // The request is passed on once: the flag is cleared with it, and it takes precedence over a
    // waiting result.
    if (st->realloc_ext_buf) {
        st->realloc_ext_buf = 0;
        return H264_DEC_REALLOC_FRM_BUF;
    }
    return rc;
}

// Sets up the base view, then the second. Any non-zero result ends the loop, so the second view
// may not have been touched when the call returns.
ZV_S32 h264bsdMVCAllocateSwResources(ZV_VOID* dwl, H264Storage* st, ZV_U32 is_high, ZV_U32 is_high10,
                                     ZV_U32 n_cores) {
    if (!st) {
        VLOG_CR("invalid pointer %p!", static_cast<void*>(st));
        return -1;
    }
    const ZV_U32 a = alignment(st);
    for (ZV_U32 view = 0; view < 2; ++view) {
        // A second view without an SPS of its own uses that of the base view.
        const H264SeqParamSet* sps = st->params.sps[view] ? st->params.sps[view] : st->params.sps[0];
        if (!sps) {
            VLOG_CR("invalid pointer %p!", static_cast<const void*>(sps));
            return -1;
        }
        // The views use records 0 and 2 of the array, not neighbouring ones.
        H264Dpb* d = &st->dpb_records[2 * view];
        d->storage = &st->dpb_storage;
        H264DpbInitParams p;
        dpb_params(st, sps, view, is_high, is_high10, n_cores, &p);
        // Replaces the size worked out by dpb_params, including its raise for the second view,
        // with this view's own size, at most 8.
        p.dpb_size = sps->max_dpb_size < 8 ? sps->max_dpb_size : 8;
        p.mvc_view = 1;
        // Here the tables are sized for the actual picture, not for the group's maximum that
        // dpb_params filled in.
        if (st->use_video_compressor) {
            ZV_U32 y, c;
            table_sizes(sps, sps->pic_width_in_mbs, sps->pic_height_in_mbs, &y, &c);
            p.tbl_sizey = round_up(y, a);
            p.tbl_sizec = round_up(c, a);
        }
        VLOG_DBG("dpb_params.n_extra_frm_buffers:%d", static_cast<int>(p.n_extra_frm_buffers));
        const ZV_S32 rc = h264bsdInitDpb(dwl, d, &p);
        st->max_dpb_size[view] = p.dpb_size;
        record_sequence(d, sps);
        if (rc != 0) {
            VLOG_CR("h264bsdResetDpb ret:%d", static_cast<int>(rc));
            return rc;
        }
    }
    return 0;
}

}  // extern "C"
