// HEVC decoding top level: one NAL unit per call (parameter sets, SEI, the first slice of a
// picture with activation, picture order count, reference set, bumping and the picture buffer),
// the storage's set-up and resets, the output and flush entries and the sequence accessors.
#include <climits>

#include "hevc_decoder.h"
#include "hevc_internal.h"

using namespace hevc;

namespace {

bool is_irap(ZV_U32 t) { return t >= HEVC_NAL_BLA_W_LP && t <= HEVC_NAL_CRA; }

// Moves the reader to the next start code; the bytes from `data` to there (the whole length
// when there is none: the search ended at the data's end, where a bare unit's reader may stand
// without its position moved on).
ZV_U32 skip_unit(SwStreamData* s, const ZV_U8* data, ZV_U32 len, ZV_U32 buff_size) {
    if (HevcFindNextStartCode(s) != 0 || s->strm_buff_read_bits >= 8ull * s->strm_data_size) return len;
    const ZV_U8* pos = s->strm_curr_pos;
    ZV_U64 n;
    if (pos >= data)
        n = static_cast<ZV_U64>(pos - data);
    else
        n = static_cast<ZV_U64>(pos - data) + buff_size;  // the position wrapped to the ring start
    return n < len ? static_cast<ZV_U32>(n) : len;
}

struct Crop {
    ZV_U32 left, width, top, height;
};

Crop crop_of(const HevcSeqParamSet* s) {
    if (!s->pic_cropping) return {0, s->pic_width, 0, s->pic_height};
    const ZV_U32 sw = (s->chroma_format_idc == 1 || s->chroma_format_idc == 2) ? 2 : 1;
    const ZV_U32 sh = s->chroma_format_idc == 1 ? 2 : 1;
    const ZV_U64 w = static_cast<ZV_U64>(sw) * (s->conf_win_left_offset + s->conf_win_right_offset);
    const ZV_U64 h = static_cast<ZV_U64>(sh) * (s->conf_win_top_offset + s->conf_win_bottom_offset);
    return {sw * s->conf_win_left_offset, w < s->pic_width ? static_cast<ZV_U32>(s->pic_width - w) : 0,
            sh * s->conf_win_top_offset, h < s->pic_height ? static_cast<ZV_U32>(s->pic_height - h) : 0};
}

// Frame rate of a new sequence: the VPS timing, the VUI's only where both agree.
void update_frame_rate(HevcStorage* st) {
    const HevcVideoParamSet* v = st->ps.active_vps;
    const HevcSeqParamSet* s = st->ps.active_sps;
    const bool vps_t = v && v->vps_timing_info_present_flag && v->vps_num_units_in_tick;
    const bool vui_t = s && s->vui_parameters_present_flag && s->vui_parameters.vui_timing_info_present_flag &&
                       s->vui_parameters.vui_num_units_in_tick;
    if (vps_t) {
        if (!vui_t) {
            st->frame_rate = static_cast<ZV_F64>(v->vps_time_scale) / v->vps_num_units_in_tick;
        } else if (v->vps_time_scale == s->vui_parameters.vui_time_scale &&
                   v->vps_num_units_in_tick == s->vui_parameters.vui_num_units_in_tick) {
            st->frame_rate = static_cast<ZV_F64>(v->vps_time_scale) / v->vps_num_units_in_tick;
        }
    } else if (vui_t) {
        st->frame_rate = static_cast<ZV_F64>(s->vui_parameters.vui_time_scale) / s->vui_parameters.vui_num_units_in_tick;
    } else {
        st->frame_rate = 0;
    }
}

}  // namespace

extern "C" ZV_VOID HevcInitStorage(HevcStorage* st) {
    if (!st) return;
    std::memset(st, 0, sizeof(*st));
    HevcInitParamStorage(&st->ps);
    HevcInitHrdState(&st->hrd);
    HevcInitPocState(&st->poc);
    st->rasl_skip_poc = INT_MAX;
}

extern "C" ZV_VOID HevcInit(HevcStorage* st, ZV_U32 no_output_reordering) {
    if (!st) return;
    HevcInitStorage(st);
    st->no_reordering = no_output_reordering;
    st->rasl_skip_poc = INT_MAX;
}

extern "C" ZV_VOID HevcResetStorage(HevcStorage* st) {
    if (st) st->prev_pic_idr = 0;
}

extern "C" ZV_VOID HevcClearStorage(HevcStorage* st) {
    if (!st) return;
    st->ps.old_sps_id = HEVC_NO_SPS;
    st->ps.active_pps_id = HEVC_NO_PPS;
    st->ps.active_sps_id = HEVC_NO_SPS;
    st->hrd_pending = 0;
    st->frame_rate = 0;
    st->slice_pending = st->pic_started = 0;
    st->nal_cache_valid = 0;
    st->cached_data = nullptr;
    st->cached_read_bytes = 0;
    std::memset(&st->cached_stream, 0, sizeof(st->cached_stream));
    st->rasl_skip_poc = INT_MAX;
    st->ps.after_eos = 0;
    st->realloc_ext_buf = st->realloc_int_buf = st->realloc_ref_buf = 0;
    std::memset(&st->poc, 0, sizeof(st->poc));
    std::memset(&st->ps.prev_nal_unit, 0, sizeof(st->ps.prev_nal_unit));
    st->cur_image = nullptr;
    for (auto& b : st->cur_pp_buffers) b = nullptr;
    st->cur_buffer_desc = nullptr;
    std::memset(&st->cur_nal_unit, 0, sizeof(st->cur_nal_unit));
    std::memset(st->slice_header, 0, sizeof(st->slice_header));
    st->sei_current = nullptr;
    st->vui_count = 0;  // the VUI of a stream given up goes with it
}

extern "C" ZV_VOID HevcShutdown(HevcStorage* st) {
    if (!st) return;
    HevcFreeParamSets(&st->ps);
    HevcFreeSEIParameters(st->sei_param, &st->sei_param_num);
    st->sei_current = nullptr;
}

extern "C" HevcDpbOutPicture* HevcNextOutputPicture(HevcStorage* st) {
    if (!st) {
        VLOG_CR("invalid pointer %p!\n\n", static_cast<const void*>(st));
        return nullptr;
    }
    return HevcDpbOutputPicture(&st->dpb[0]);
}

extern "C" ZV_VOID HevcFlushBuffer(HevcStorage* st) {
    if (st) HevcFlushDpb(&st->dpb[0]);
}

#define HEVC_SPS_VALUE(name, expr)                                      \
    extern "C" ZV_S32 name(const HevcStorage* st) {                     \
        if (!st) {                                                      \
            VLOG_CR("invalid pointer! %p\n\n", static_cast<const void*>(st)); \
            return -1;                                                  \
        }                                                               \
        const HevcSeqParamSet* s = st->ps.active_sps;                   \
        return s ? static_cast<ZV_S32>(expr) : 0;                       \
    }
HEVC_SPS_VALUE(HevcPicWidth, s->pic_width)
HEVC_SPS_VALUE(HevcPicHeight, s->pic_height)
HEVC_SPS_VALUE(HevcIsMonoChrome, s->mono_chrome)
HEVC_SPS_VALUE(HevcLumaBitDepth, s->bit_depth_luma)
HEVC_SPS_VALUE(HevcChromaBitDepth, s->bit_depth_chroma)
#undef HEVC_SPS_VALUE

extern "C" ZV_VOID HevcCroppingParams(const HevcStorage* st, ZV_U32* flag, ZV_U32* left, ZV_U32* width, ZV_U32* top,
                                      ZV_U32* height) {
    if (!st || !flag || !left || !width || !top || !height) {
        VLOG_CR("invalid pointer %p!\n", static_cast<const void*>(st));
        return;
    }
    const HevcSeqParamSet* s = st->ps.active_sps;
    if (!s || !s->pic_cropping) {
        *flag = *left = *width = *top = *height = 0;
        return;
    }
    const Crop c = crop_of(s);
    *flag = 1;
    *left = c.left;
    *width = c.width;
    *top = c.top;
    *height = c.height;
}

extern "C" ZV_S32 HevcDecode(HevcDecContainer* dec, const ZV_U8* data, ZV_U32 len, ZV_U32 pic_id,
                             ZV_U32* read_bytes) {
    if (!dec || !data || !read_bytes) {
        VLOG_CR("invalid pointer! %p\n\n", static_cast<const void*>(dec));
        return -1;
    }
    if (!dec->hw_strm_buf || len == 0 || dec->hw_strm_buf_len == 0) VLOG_ASSERT();
    HevcStorage* st = &dec->storage;
    HevcDpb* dpb = &st->dpb[0];
    const int grp = static_cast<int>(dec->zv_ep.inst_id);
    const ZV_U32 buff_size = dec->hw_strm_buf ? dec->hw_strm_buf_len : len;

    SwStreamData s{};
    if (st->nal_cache_valid && st->cached_data == data) {
        s = st->cached_stream;
        *read_bytes = st->cached_read_bytes;
    } else {
        std::memcpy(s.frame_ctx_head, &dec->zv_ep.inst_id, sizeof(dec->zv_ep.inst_id));
        ZV_U32 consumed = 0, seen = 0;
        if (HevcExtractNalUnit(&s, len, dec->hw_strm_buf, dec->hw_strm_buf_len, data, &consumed, &seen,
                               dec->use_ringbuffer) != 0) {
            VLOG_INFO("BYTE_STREAM ERR\n");
            *read_bytes = len;
            return HEVC_ERROR;
        }
        *read_bytes = consumed;
        st->cached_stream = s;
        st->cached_read_bytes = consumed;
        st->cached_data = data;
    }
    st->nal_cache_valid = 0;
    bool filler = false;
    auto skip = [&]() {
        *read_bytes = skip_unit(&s, data, len, buff_size);
        st->cached_read_bytes = *read_bytes;
        if (st->hrd_pending && filler) st->hrd_au_bytes += *read_bytes;
    };

    HevcNalUnit nal{};
    if (HevcDecodeNalUnit(&s, &nal) != 0) {
        if (SwShowBits(&s, 32) == 0x00000001u) {
            *read_bytes = len;
            return HEVC_ERROR;
        }
        skip();
        return HEVC_ERROR;
    }
    const ZV_U32 t = nal.nal_unit_type;
    // the access unit before this one was timed by its buffering period and picture timing
    filler = t == HEVC_NAL_FD;
    if (st->hrd_pending && !filler && HevcUpdateHrdOutputTime(st) == 0) {
        st->hrd_au_bytes = 0;
        st->hrd_pending = 0;
        dpb->hrd_bump_request = 1;
    }
    if (t > HEVC_NAL_SUFFIX_SEI || (t >= 10 && t <= 15)) {
        skip();
        return HEVC_RDY;
    }
    if (dec->input_flags == 1 && t <= 8 && t % 2 == 0) {
        skip();
        return HEVC_NONREF_PIC_SKIPPED;
    }
    ZV_U32 boundary = 0;
    if (HevcCheckAccessUnitBoundary(&s, &nal, &st->ps, &boundary) != 0) {
        VLOG_CR("ACCESS UNIT BOUNDARY CHECK\n");
        skip();
        return HEVC_ERROR;
    }
    if (boundary) {
        if (dpb->hrd_bump_request) {
            while (HevcDpbHrdBumping(dpb) == 0) {
            }
            dpb->hrd_bump_request = 0;
        }
        st->pic_started = 0;
    }
    VLOG_DBG("nal unit type: %d\n\n", static_cast<int>(t));

    ZV_S32 result = HEVC_RDY;
    if (t == HEVC_NAL_VPS) {
        HevcVideoParamSet vps{};
        if (HevcDecodeVideoParamSet(&s, &vps) != 0)
            VLOG_WARN("VIDEO_PARAM_SET decoding\n");
        else if (HevcStoreVideoParamSet(&st->ps, &vps) != 0)
            VLOG_WARN("VIDEO_PARAM_SET allocation\n");
    } else if (t == HEVC_NAL_SPS) {
        auto* sps = static_cast<HevcSeqParamSet*>(heap_alloc(sizeof(HevcSeqParamSet)));
        if (!sps) {
            VLOG_WARN("SEQ_PARAM_SET allocation\n");
        } else {
            std::memset(sps, 0, sizeof(*sps));
            ZV_U32 vui_ok = 0;
            const ZV_S32 rc = HevcDecodeSeqParamSet(&s, sps, &vui_ok);
            if (rc != 0) {
                VLOG_WARN("VdGrp=%d, HevcDecodeSeqParamSet ret:%d\n", grp, rc);
            } else {
                st->vui_ok = vui_ok;
                if (vui_ok && st->vui_count < 3) st->vui_list[st->vui_count++] = sps->vui_parameters;
                if (HevcStoreSeqParamSet(&st->ps, sps) != 0) VLOG_WARN("SEQ_PARAM_SET allocation\n");
            }
            heap_free(sps);
        }
    } else if (t == HEVC_NAL_PPS) {
        auto* pps = static_cast<HevcPicParamSet*>(heap_alloc(sizeof(HevcPicParamSet)));
        if (!pps) {
            VLOG_WARN("PIC_PARAM_SET allocation\n");
        } else {
            std::memset(pps, 0, sizeof(*pps));
            if (HevcDecodePicParamSet(&s, pps) != 0 || HevcPpsTilesValid(&st->ps, pps) != 0)
                VLOG_WARN("PIC_PARAM_SET decoding\n");
            else if (HevcStorePicParamSet(&st->ps, pps) != 0)
                VLOG_WARN("PIC_PARAM_SET allocation\n");
            heap_free(pps);
        }
    } else if (t == HEVC_NAL_EOS) {
        st->rasl_skip_poc = INT_MAX;
    } else if (t == HEVC_NAL_PREFIX_SEI || t == HEVC_NAL_SUFFIX_SEI) {
        if (st->sei_stream_buffer && st->sei_stream_buffer->data) {
            if (HevcGetSEIStreamDatas(&s, st->sei_stream_buffer) != 0) {
                VLOG_WARN("there is no SEI_buffer\n\n");
                result = HEVC_ERROR;
            }
        } else {
            bool have = HevcPrepareCurrentSEIParameters(st->sei_param, &st->sei_current, st->sei_param_num,
                                                        pic_id) == 0;
            if (!have)
                have = HevcAllocateSEIParameters(st->sei_param, &st->sei_current, &st->sei_param_num,
                                                 dpb->tot_buffers + 1) == 0;
            if (!have || !st->sei_current) {
                result = HEVC_ERROR;
            } else {
                HevcResetSEIParameters(st->sei_current, dec->zv_ep.inst_id, pic_id);
                if (HevcDecodeSEIParameters(&s, nal.temporal_id, st->sei_current, st->ps.sps) != 0 &&
                    !st->sei_current->user_data_unregistered_present) {
                    VLOG_CR("SEI : Decoding Failed.\n\n");
                    result = HEVC_ERROR;
                }
            }
        }
    } else if (t <= HEVC_NAL_CRA) {
        const bool irap = is_irap(t);
        st->slice_pending = 1;
        if (!st->pic_started) {
            st->pic_id = pic_id;
            ZV_U32 pps_id = 0;
            const ZV_S32 prc = HevcCheckPpsId(&s, &pps_id, irap);
            if (prc != 0) {
                VLOG_CR("Param set activation. HevcCheckPpsId ret:%d\n", prc);
                skip();
                return HEVC_PARAM_SET_ERROR;
            }
            const ZV_S32 arc = HevcActivateParamSets(&st->ps, pps_id, irap);
            if (arc != 0 || !st->ps.active_sps || !st->ps.active_pps) {
                VLOG_WARN(
                    "VdGrp=%d, pic_id:%d, nal_unit.nal_unit_type:%d, pps_id:%d, sps_id:%d, HevcActivateParamSets "
                    "ret:%d\n",
                    grp, static_cast<int>(pic_id), static_cast<int>(t), static_cast<int>(pps_id),
                    static_cast<int>(st->ps.active_sps_id), arc);
                skip();
                return HEVC_PARAM_SET_ERROR;
            }
            if (st->ps.old_sps_id != st->ps.active_sps_id) {
                update_frame_rate(st);
                *read_bytes = 0;
                st->nal_cache_valid = 1;
                ZV_U32 no_output = 0;
                HevcNoOutputOfPriorPics(&no_output, &s);
                const bool cra_after_eos = t == HEVC_NAL_CRA && st->ps.after_eos;
                // A sequence was active before: its SPS is stored under another id, or it was
                // replaced under its own id (invalidated), as when a stream changes its picture
                // size; its pictures waiting for output leave before the new sequence's.
                const bool had_sps = (st->ps.old_sps_id < HEVC_MAX_SPS && st->ps.sps[st->ps.old_sps_id]) ||
                                     st->ps.old_sps_id == HEVC_SPS_INVALIDATED;
                if (irap && !no_output && !cra_after_eos && !dpb->no_reordering && had_sps)
                    HevcFlushDpb(dpb);
                else
                    HevcDpbUpdateOutputList2(dpb);
                st->ps.old_sps_id = st->ps.active_sps_id;
                st->slice_pending = 0;
                return HEVC_HDRS_RDY;
            }
        }
        HevcSliceHeader* work = &st->slice_header[1];
        std::memset(work, 0, sizeof(*work));
        if (HevcDecodeSliceHeader(&s, work, st->ps.active_sps, st->ps.active_pps, &nal) != 0) {
            VLOG_WARN("SLICE_HEADER\n");
            skip();
            return HEVC_ERROR;
        }
        const bool first_slice = !st->pic_started;
        if (first_slice) {
            st->slice_header[0] = *work;
            st->cur_nal_unit = nal;
            HevcDecodePicOrderCnt(&st->poc, st->ps.active_sps->max_pic_order_cnt_lsb, work, &nal);
        }
        const ZV_S32 poc = st->poc.pic_order_cnt;
        if (first_slice) {
            if (HevcSkipRaslPicture(&st->rasl_skip_poc, t, poc)) {
                st->rasl_skipped = 1;
                skip();
                return HEVC_RDY;
            }
            const ZV_U32 mark_all = t >= HEVC_NAL_BLA_W_LP && t <= HEVC_NAL_IDR_N_LP;
            const ZV_U32 cra_after_eos = t == HEVC_NAL_CRA && st->ps.after_eos;
            const ZV_U32 hrd_bump = st->sei_current && st->sei_current->buffering_period_present &&
                                            st->sei_current->pic_timing_present
                                        ? 1
                                        : 0;
            dpb->zv_ep = dec->zv_ep;
            if (HevcSetRefPics(dpb, &st->slice_header[0], poc, st->ps.active_sps, mark_all, cra_after_eos, hrd_bump,
                               dec) != 0) {
                // missing references: the picture is dropped with the rest of the input
                *read_bytes = len;
                st->slice_pending = 0;
                return HEVC_RDY;
            }
            if (dec->i_frame_only && (st->slice_header[0].slice_type != 2 || st->num_cur_refs != 0)) {
                *read_bytes = len;
                st->slice_pending = 0;
                return HEVC_PB_PIC_SKIPPED;
            }
            if (t == HEVC_NAL_CRA) st->ps.after_eos = 0;
            HevcDpbUpdateOutputList(dpb);
            DwlLinearBuf* img = HevcAllocateDpbImage(dpb, poc, st->slice_header[0].slice_pic_order_cnt_lsb,
                                                     t == HEVC_NAL_IDR_W_RADL || t == HEVC_NAL_IDR_N_LP, pic_id,
                                                     t == 3 || t == 5, dec);
            if (!img) {
                if (dec->abort || (dpb->fb_list && dpb->fb_list->abort)) {
                    VLOG_WARN("VdGrp=%d, abort\n", grp);
                    return HEVC_ABORTED;
                }
                if (dec->realloc_ext_buffer == 1) {
                    VLOG_WARN("VdGrp=%d, HEVC_WAITING_BUFFER\n", grp);
                    return HEVC_WAITING_BUFFER;
                }
                if (dec->all_held) {
                    dec->all_held = 0;
                    *read_bytes = 0;  // the slice comes again
                    return HEVC_ALL_HELD;
                }
                VLOG_WARN("VdGrp=%d, HEVC_NO_BUFFER\n", grp);
                return HEVC_NO_BUFFER;
            }
            st->cur_image = img;
            for (ZV_U32 c = 0; c < 3; ++c) {
                st->cur_pp_buffers[c] = dpb->current_out ? dpb->current_out->pp_buffers[c] : nullptr;
                if (st->cur_pp_buffers[c])
                    VLOG_DBG("VdGrp=%d, VdChn=%d, HevcAllocateDpbImage BlkId=0x%x\n", grp, static_cast<int>(c),
                             st->cur_pp_buffers[c]->BlkId);
            }
            st->cur_buffer_desc = dpb->current_out ? dpb->current_out->buffer_desc : nullptr;
            if (dpb->no_reordering) HevcDpbImmediateOutput(dpb);
            if (hrd_bump) {
                st->hrd_pending = 1;
                st->hrd_au_bytes = 0;
            }
            st->pic_started = 1;
        }
        return HEVC_PIC_RDY;
    } else {
        VLOG_INFO("SKIP DECODING %d\n\n", static_cast<int>(t));
    }
    skip();
    return result;
}
