// HEVC buffer reallocation on a new sequence: which buffers no longer fit, the picture geometry
// and sizes of the storage, and the DPB's set-up or re-use.
#include "hevc_decoder.h"
#include "hevc_internal.h"
#include "hevc_sizes.h"
#include "vdec_base.h"

namespace {

// Rounds v up to a multiple of 2^align_log2, with the unit held between 16 and 65536. For example,
// v = 32 with align_log2 = 7 gives (32 + 127) / 128 * 128 = 128. The sum is 64-bit, so a result
// too large for 32 bits becomes 0xFFFFFFFF and does not wrap to a small size.
ZV_U32 align_to(ZV_U64 v, ZV_U32 align_log2) {
    ZV_U64 a = align_log2 < 16 ? 1ull << align_log2 : 1ull << 16;
    if (a < 16) a = 16;
    const ZV_U64 r = (v + a - 1) / a * a;
    return r > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<ZV_U32>(r);
}

// With max set, a nonzero configured maximum replaces the sequence's width or height, each side on
// its own. Bit depth, CTB size and chroma presence still come from the active SPS, so the
// "maximum" sizes can change with a new sequence even when the configured limits do not.
HevcSizeParams size_params(const HevcDecContainer* dec, const HevcStorage* st, const HevcSeqParamSet* s, bool max) {
    HevcSizeParams p{};
    p.width = max && dec->max_pic_width ? dec->max_pic_width : s->pic_width;
    p.height = max && dec->max_pic_height ? dec->max_pic_height : s->pic_height;
    p.bit_depth_luma = s->bit_depth_luma;
    p.bit_depth_chroma = s->bit_depth_chroma;
    p.mono_chrome = s->mono_chrome;
    p.log2_ctb_size = s->log2_ctb_size;
    p.align_log2 = dec->align_log2;
    p.out_8bit = dec->out_8bit;
    p.out_16bit = dec->out_16bit;
    p.i_frame_only = dec->i_frame_only;
    p.pp_enabled = st->pp_enabled;
    p.compress_tables = st->compress_tables_enabled;
    p.qp_table = dec->qp_table_enabled;
    return p;
}

HevcCountParams count_params(const HevcDecContainer* dec, const HevcStorage* st, const HevcSeqParamSet* s) {
    HevcCountParams c{};
    c.cfg_option = dec->cfg_option;
    c.cfg_option_set = dec->cfg_option_set;
    c.max_dpb_size = s->max_dpb_size;
    c.n_extra_frm_buffers = st->n_extra_frm_buffers;
    c.i_frame_only = dec->i_frame_only;
    return c;
}

// Rounds up so that a partly covered CTB at the right or bottom edge counts: 1080 lines with 64x64
// CTBs give (1080 + 63) >> 6 = 17. A log2 of 31 or more returns 0, which keeps the shift within
// the type's width.
ZV_U32 ctbs(ZV_U32 v, ZV_U32 log2_ctb) { return log2_ctb < 31 ? (v + (1u << log2_ctb) - 1) >> log2_ctb : 0; }

// The DPB's buffer count for total t as its initialisation makes it: with several cores it holds a
// buffer more for each (the decode call hands the core count over as the extra buffers).
ZV_U32 dpb_count(const HevcDecContainer* dec, ZV_U32 t) {
    if (dec->i_frame_only || dec->n_cores < 2) return t;
    // Added in 64 bits so the cap sees the true sum: t = 8 with 4 cores gives 12.
    const ZV_U64 n = static_cast<ZV_U64>(t) + dec->n_cores;
    return n > MAX_FRAME_BUFFER_NUMBER ? MAX_FRAME_BUFFER_NUMBER : static_cast<ZV_U32>(n);
}

}  // namespace

// Reports its decision through the realloc flags. HevcAllocateSwResources runs HevcInitDpb for
// realloc_ref_buf 1 or 3 and leaves the DPB's set-up alone for 2 and 4. Call this first: that
// function overwrites the CTB dimensions which are compared here with the new sequence. On a null
// argument or without an active SPS the flags keep their earlier values.
extern "C" ZV_VOID HevcCheckBufferRealloc(HevcDecContainer* dec, HevcStorage* st) {
    if (!dec || !st || !st->ps.active_sps) {
        VLOG_CR("invalid pointer! %p\n\n", static_cast<const void*>(st));
        return;
    }
    const HevcSeqParamSet* s = st->ps.active_sps;
    const HevcDpb* dpb = &st->dpb[0];
    // cur describes what this picture needs, while mx describes the largest picture the configured
    // limits allow and feeds max_ref_buf_size.
    const HevcSizeParams cur = size_params(dec, st, s, false);
    const HevcSizeParams mx = size_params(dec, st, s, true);
    HevcTableSizes tmax{};
    HevcMaxCompressTableSizes(&mx, &tmax);
    const ZV_U32 dmv_max = dec->i_frame_only && st->pp_enabled ? 0 : HevcDmvSize(&mx);
    ZV_U64 max_ref = static_cast<ZV_U64>(align_to(tmax.luma, dec->align_log2)) + align_to(32, dec->align_log2) +
                     align_to(tmax.chroma, dec->align_log2) + dmv_max;
    if (st->compress_tables_enabled)
        max_ref += static_cast<ZV_U64>(align_to(tmax.luma_table, dec->align_log2)) +
                   align_to(tmax.chroma_table, dec->align_log2);
    st->max_ref_buf_size = max_ref > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<ZV_U32>(max_ref);

    // Cleared on each check, because the branches below mostly only set flags, and one of them
    // tests realloc_ref_buf for 0 to see whether a count change was already found.
    st->realloc_ext_buf = st->realloc_int_buf = st->realloc_ref_buf = 0;
    const HevcCountParams cp = count_params(dec, st, s);
    const ZV_U32 n = HevcReferenceCount(&cp);
    const ZV_U32 t = dpb_count(dec, HevcTotalBuffers(&cp));
    const ZV_U32 size = HevcPictureBufferSize(&cur);
    const bool ext = (dec->ext_buffer_flags & 1u) != 0;
    // The number of external buffers wanted before min_buffer_extra is added: with n = 6 it is 6
    // for intra-only decoding, otherwise 8 with flag bit 0 set and 7 without it.
    const ZV_U32 m = dec->i_frame_only ? n : (ext ? n + 2 : n + 1);
    const ZV_U32 wc = ctbs(s->pic_width, s->log2_ctb_size), hc = ctbs(s->pic_height, s->log2_ctb_size);
    if (!st->pp_enabled) {
        if (!dec->fixed_size_buffers) {
            // Compares whole CTBs, not pixels: with 64x64 CTBs, going from 1920x1080 to 1920x1088
            // stays at 30x17 and keeps the buffers if the count also matches.
            st->realloc_ext_buf = wc == st->pic_width_in_ctbs && hc == st->pic_height_in_ctbs && dpb->tot_buffers == t
                                      ? 0
                                      : 1;
        } else {
            const bool fits = size <= dec->ext_buffer_size;
            // A set cfg_option_set skips the count test. Otherwise m = 7 with min_buffer_extra = 2
            // needs at least 9 buffers added.
            const bool enough = dec->cfg_option_set || m + dec->min_buffer_extra <= dec->buffer_num_added;
            st->realloc_ext_buf = fits && enough ? 0 : 1;
        }
        // the caller's buffers are the references: a new set means a new DPB
        st->realloc_ref_buf = st->realloc_ext_buf ? 1 : 2;
    } else if (!dec->fixed_size_buffers) {
        if (dpb->tot_buffers != t) {
            st->realloc_ext_buf = 1;
            VLOG_WARN("storage->realloc_ext_buf = 1\n");
            st->realloc_ref_buf = 1;
        }
        VLOG_DBG("dpb->n_int_buf_size:%d, tot_buffers:%d, dpb->tot_buffers:%d\n", static_cast<int>(dpb->n_int_buf_size),
                 static_cast<int>(t), static_cast<int>(dpb->tot_buffers));
        // Internal buffers must match exactly here, so a smaller picture also triggers
        // reallocation. A size change alone does not set realloc_ref_buf to 1.
        if (dpb->n_int_buf_size != size || dpb->tot_buffers != t) st->realloc_int_buf = 1;
        // the group's maximum holds for each side, not only for the area: a narrow, tall picture
        // of a smaller area runs past the channel's frame buffers
        const bool over = (dec->max_pic_width && s->pic_width > (dec->max_pic_width + 7) / 8 * 8) ||
                          (dec->max_pic_height && s->pic_height > (dec->max_pic_height + 7) / 8 * 8);
        if (st->max_ref_buf_size < size || over) {
            // Replaces a 1 set above for a changed count, so HevcAllocateSwResources does not set
            // up the DPB for a picture beyond the limits.
            st->realloc_ref_buf = 4;
            VLOG_ERR(
                "MaxPicWidth or MaxPicHeight set error, ref buffer size smaller, need buffer size:%d, pic_width:%d, "
                "pic_height:%d\n\n",
                static_cast<int>(size), static_cast<int>(s->pic_width), static_cast<int>(s->pic_height));
        } else if (st->realloc_ref_buf == 0) {
            st->realloc_ref_buf = dpb->tot_buffers != 0 && dpb->tot_buffers != t ? 3 : 2;
        }
    } else {
        if (size > dec->ext_buffer_size ||
            (!dec->cfg_option_set && dec->buffer_num_added < m + dec->min_buffer_extra))
            st->realloc_ext_buf = 1;
        // With fixed-size buffers, larger or more numerous internal buffers than needed are kept.
        st->realloc_int_buf = size <= dpb->n_int_buf_size && (dec->cfg_option_set || t <= dpb->tot_buffers) ? 0 : 1;
    }
    VLOG_DBG("realloc_ref_buf:%d, realloc_int_buf:%d\n\n", static_cast<int>(st->realloc_ref_buf),
             static_cast<int>(st->realloc_int_buf));
}

// Derives the storage geometry and picture buffer size from the active SPS, then sets up the DPB
// if HevcCheckBufferRealloc asked for it. Returns 0 when done, -20 without an active SPS,
// DEC_PARAM_ERROR for null arguments or an oversized buffer, or the nonzero code of HevcInitDpb.
extern "C" ZV_S32 HevcAllocateSwResources(const ZV_VOID* dwl, HevcStorage* st, HevcDecContainer* dec,
                                          ZV_U32 n_user_extra_buffers) {
    if (!st || !dec) {
        VLOG_CR("invalid pointer! %p\n\n", static_cast<const void*>(st));
        return DEC_PARAM_ERROR;
    }
    const HevcSeqParamSet* s = st->ps.active_sps;
    if (!s) {  // ZV_DEC_ABORT: the headers are gone
        if (ZV_VdecGflag_Check(dec->zv_ep.inst_id, 1)) VLOG_WARN("VdGrp=%d, GFLAG_ABORT\n", static_cast<int>(dec->zv_ep.inst_id));
        return -20;
    }
    if (dwl) dec->dwl = dwl;
    HevcDpb* dpb = &st->dpb[0];
    const ZV_U32 a = dec->align_log2;
    st->pic_width_in_min_cbs = s->pic_width >> s->log2_min_coding_block_size;
    st->pic_height_in_min_cbs = s->pic_height >> s->log2_min_coding_block_size;
    st->pic_width_in_ctbs = ctbs(s->pic_width, s->log2_ctb_size);
    st->pic_height_in_ctbs = ctbs(s->pic_height, s->log2_ctb_size);
    const HevcSizeParams mx = size_params(dec, st, s, true);
    HevcTableSizes tmax{};
    HevcMaxCompressTableSizes(&mx, &tmax);
    // Taken from the configured maximum when there is one, unlike cur_pic_width and
    // cur_pic_height, which hold the sequence's own dimensions.
    st->pic_size = align_to(tmax.luma, a);
    st->cur_pic_width = s->pic_width;
    st->cur_pic_height = s->pic_height;
    st->dmv_mem_size = dec->i_frame_only && st->pp_enabled ? 0 : HevcDmvSize(&mx);
    ZV_U64 chroma = 0;
    // 4:2:2 chroma (idc 2) takes as much room as luma, other formats with chroma take half: a
    // pic_size of 1048576 gives 1048576 or 524288. Monochrome adds nothing.
    if (!s->mono_chrome) chroma = align_to(s->chroma_format_idc == 2 ? st->pic_size : st->pic_size / 2, a);
    ZV_U64 buff = static_cast<ZV_U64>(align_to(32, a)) + st->pic_size + st->dmv_mem_size + chroma;
    st->qp_mem_size = HevcQpTableSize(&mx);
    // qp_mem_size is recorded either way, but it adds to the picture buffer only without
    // post-processing.
    if (!st->pp_enabled) buff += st->qp_mem_size;
    ZV_U32 lt = 0, ct = 0;
    if (st->compress_tables_enabled) {
        lt = align_to(tmax.luma_table, a);
        ct = align_to(tmax.chroma_table, a);
        buff += static_cast<ZV_U64>(lt) + ct;
    }
    dec->asic_buff.cmp_tbl_luma_size = lt;
    dec->asic_buff.cmp_tbl_chroma_size = ct;
    // Must come before the cast to the 32-bit buff_size below, which would otherwise cut off the
    // high bits.
    if (buff > 0xFFFFFFFFull) {
        VLOG_CR("VdGrp=%d, picture buffer size 0x%llx too large", static_cast<int>(dec->zv_ep.inst_id),
                static_cast<unsigned long long>(buff));
        return DEC_PARAM_ERROR;
    }
    if (st->realloc_ref_buf == 1 || st->realloc_ref_buf == 3) {
        HevcDpbInitParams p{};
        p.pic_size = st->pic_size;
        p.buff_size = static_cast<ZV_U32>(buff);
        p.dpb_size = dec->i_frame_only ? 1 : s->max_dpb_size;
        p.cmp_tbl_luma_size = lt;
        p.cmp_tbl_chroma_size = ct;
        p.n_extra_frm_buffers = st->n_extra_frm_buffers;
        p.no_reordering = st->no_reordering;
        p.mono_chrome = s->mono_chrome;
        p.chroma_format_idc = s->chroma_format_idc;
        p.n_user_extra_buffers = n_user_extra_buffers;
        if (!dpb->storage) dpb->storage = st;
        const ZV_S32 rc = HevcInitDpb(dec, dpb, &p);
        if (rc != 0 && rc != DEC_WAITING_FOR_BUFFER) {
            VLOG_CR(
                "VdGrp:%d, HevcResetDpb ret:%d, .buff_size:0x%x, ->pic_size:0x%x, ->dmv_mem_size:0x%x, "
                "->qp_mem_size:0x%x, ->pp_enabled:%d\n",
                static_cast<int>(dec->zv_ep.inst_id), rc, p.buff_size, st->pic_size, st->dmv_mem_size,
                st->qp_mem_size, static_cast<int>(st->pp_enabled));
            return rc;
        }
        // Waiting for buffers is not logged as a failure, but it still ends the call before the
        // DPB's picture format and cropping are filled in.
        if (rc == DEC_WAITING_FOR_BUFFER) return rc;
    }
    // Refreshed even when the DPB is re-used, since the picture size can change without a new
    // set-up.
    dpb->pic_width = s->pic_width;
    dpb->pic_height = s->pic_height;
    dpb->bit_depth_luma = s->bit_depth_luma;
    dpb->bit_depth_chroma = s->bit_depth_chroma;
    dpb->mono_chrome = s->mono_chrome;
    dpb->chroma_format_idc = s->chroma_format_idc;
    ZV_U32 flag = 0, l = 0, w = 0, top = 0, h = 0;
    HevcCroppingParams(st, &flag, &l, &w, &top, &h);
    // Without a cropping window the output is the whole picture, so 1920x1088 gives left 0, width
    // 1920, top 0, height 1088.
    if (!flag) {
        l = 0;
        w = s->pic_width;
        top = 0;
        h = s->pic_height;
    }
    dpb->crop_left = l;
    dpb->crop_width = w;
    dpb->crop_top = top;
    dpb->crop_height = h;
    return 0;
}
