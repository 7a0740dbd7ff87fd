// The H.264 decoding top level: one NAL unit per call, parameter sets stored, access-unit
// boundaries found, sequence headers activated, and the first slice of a picture accepted for
// the hardware run (in run-length mode every slice's data parsed); and the cropping window of a
// sequence.
#include <cstdlib>
#include <cstring>

#include "h264_dec_helpers.h"
#include "h264_decoder.h"
#include "vdec_codes.h"
#include "vdec_log.h"

namespace {

int grp_of(const H264DecInst* d) { return static_cast<int>(d->zv_ep.inst_id); }

bool is_idr(const H264NalUnit& n) { return n.nal_unit_type == 5 || (n.nal_unit_type == 20 && !n.non_idr_flag); }

// Bytes from `stream` to where the reader stands after skipping to the next start code, or
// all of them when none follows.
ZV_U32 bytes_to_next_start(H264Stream* s, const ZV_U8* stream, ZV_U32 len) {
    if (H264NextStartCode(s) != DARUDE_OK) return len;
    ZV_U64 n = s->strm_curr_pos >= stream ? static_cast<ZV_U64>(s->strm_curr_pos - stream)
                                          : static_cast<ZV_U64>(s->strm_curr_pos - stream) + s->strm_buff_size;
    return n > len ? len : static_cast<ZV_U32>(n);
}

// The input's byte k from `stream`, wrapping at the ring's end.
ZV_U8 input_byte(const H264DecInst* d, const ZV_U8* stream, ZV_U32 k) {
    const ZV_U8* p = stream + k;
    const ZV_U8* end = d->hw.hw_strm_buf + d->hw.hw_strm_buf_len;
    if (d->hw.use_ringbuffer && d->hw.hw_strm_buf && p >= end) p -= d->hw.hw_strm_buf_len;
    return *p;
}

// Bytes of the NAL unit at `stream`, its start code included, up to the next start code (at most
// three of the zeros before its 01 counted as part of it); NAL-unit input: all of them.
ZV_U32 unit_extent(const H264DecInst* d, const ZV_U8* stream, ZV_U32 len) {
    ZV_U32 k = 0;
    while (k < len && input_byte(d, stream, k) == 0) ++k;
    if (k < 2 || k >= len || input_byte(d, stream, k) != 1) return len;  // no start code: one unit
    ZV_U32 zeros = 0;
    for (++k; k < len; ++k) {
        const ZV_U8 b = input_byte(d, stream, k);
        if (b == 1 && zeros >= 2) return k - (zeros > 3 ? 3 : zeros);
        zeros = b == 0 ? zeros + 1 : 0;
    }
    return len;
}

// The first n bytes at `stream` in the instance's copy area; null without memory.
ZV_U8* rlc_copy(H264DecInst* d, const ZV_U8* stream, ZV_U32 n) {
    if (n > d->rlc_copy_size) {
        ZV_U8* p = static_cast<ZV_U8*>(std::realloc(d->rlc_copy, n));
        if (!p) {
            VLOG_CR("VdGrp=%d, %u bytes for a NAL unit", grp_of(d), n);
            return nullptr;
        }
        d->rlc_copy = p;
        d->rlc_copy_size = n;
    }
    for (ZV_U32 k = 0; k < n; ++k) d->rlc_copy[k] = input_byte(d, stream, k);
    return d->rlc_copy;
}

// A NAL unit refused as damaged or unusable: counted for the decode call's one summary line,
// its own line only at debug level (damaged input would otherwise log once per unit).
#define REFUSED_UNIT(d, ...)        \
    do {                            \
        (d)->units_refused += 1;    \
        VLOG_DBG(__VA_ARGS__);      \
    } while (0)

void keep_pending(H264DecInst* d, const ZV_U8* stream, const H264Stream& s, ZV_U32 head) {
    d->nal_pending = 1;
    d->nal_pending_at = stream;
    d->nal_pending_strm = s;
    d->nal_pending_read = head;
}

// The VUI of a sequence parameter set decoded whole, kept as the group's VUI record for the
// next decoded picture to hand on (at most H264_VUI_KEEP until then).
void keep_vui(H264Storage* st, const H264SeqParamSet& sps) {
    const H264VuiParameters* v = sps.vui_parameters_present_flag ? sps.vui_parameters : nullptr;
    if (!v || !v->valid || v->failed || st->vui_keep_count >= H264_VUI_KEEP) return;
    VdecVuiRecord& r = st->vui_keep[st->vui_keep_count++];
    std::memset(&r, 0, sizeof(r));
    r.stVuiAspectRatio.aspect_ratio_info_present_flag = static_cast<ZV_U8>(v->aspect_ratio_info_present_flag);
    r.stVuiAspectRatio.aspect_ratio_idc = static_cast<ZV_U8>(v->aspect_ratio_idc);
    r.stVuiAspectRatio.overscan_info_present_flag = static_cast<ZV_U8>(v->overscan_info_present_flag);
    r.stVuiAspectRatio.overscan_appropriate_flag = static_cast<ZV_U8>(v->overscan_appropriate_flag);
    r.stVuiAspectRatio.sar_width = static_cast<ZV_U16>(v->sar_width);
    r.stVuiAspectRatio.sar_height = static_cast<ZV_U16>(v->sar_height);
    r.stVuiTimeInfo.timing_info_present_flag = static_cast<ZV_U8>(v->timing_info_present_flag);
    r.stVuiTimeInfo.num_units_in_tick = v->num_units_in_tick;
    r.stVuiTimeInfo.time_scale = v->time_scale;
    r.stVuiTimeInfo.fixed_frame_rate_flag = static_cast<ZV_U8>(v->fixed_frame_rate_flag);
    r.stVuiTimeInfo.num_ticks_poc_diff_one_minus1 = 0;
    r.stVuiVideoSignal.video_signal_type_present_flag = static_cast<ZV_U8>(v->video_signal_type_present_flag);
    r.stVuiVideoSignal.video_format = static_cast<ZV_U8>(v->video_format);
    r.stVuiVideoSignal.video_full_range_flag = static_cast<ZV_U8>(v->video_full_range_flag);
    r.stVuiVideoSignal.colour_description_present_flag = static_cast<ZV_U8>(v->colour_description_present_flag);
    r.stVuiVideoSignal.colour_primaries = static_cast<ZV_U8>(v->colour_primaries);
    r.stVuiVideoSignal.transfer_characteristics = static_cast<ZV_U8>(v->transfer_characteristics);
    r.stVuiVideoSignal.matrix_coefficients = static_cast<ZV_U8>(v->matrix_coefficients);
    r.stVuiBitstreamRestric.bitstream_restriction_flag = static_cast<ZV_U8>(v->bitstream_restriction_flag);
}

}  // namespace

extern "C" {

ZV_VOID h264bsdCroppingParams(const H264SeqParamSet* sps, H264PicCrop* crop) {
    if (!crop) return;
    std::memset(crop, 0, sizeof(*crop));
    if (!sps) return;
    const ZV_U32 w = 16 * sps->pic_width_in_mbs, h = 16 * sps->pic_height_in_mbs;
    if (!sps->frame_cropping_flag) {
        crop->crop_out_width = w;
        crop->crop_out_height = h;
        return;
    }
    // crop units of the chroma format, frames or field pairs
    ZV_U32 ux = 1, uy = 2 - (sps->frame_mbs_only_flag ? 1 : 0);
    if (!sps->mono_chrome && sps->chroma_format_idc != 0) {
        ux = sps->chroma_format_idc == 3 ? 1 : 2;
        uy *= sps->chroma_format_idc == 1 ? 2 : 1;
    }
    const ZV_U64 cx = static_cast<ZV_U64>(ux) * (sps->frame_crop_left_offset + sps->frame_crop_right_offset);
    const ZV_U64 cy = static_cast<ZV_U64>(uy) * (sps->frame_crop_top_offset + sps->frame_crop_bottom_offset);
    if (cx >= w || cy >= h) {
        // a window the picture does not hold: the whole picture
        crop->crop_out_width = w;
        crop->crop_out_height = h;
        return;
    }
    crop->crop_left_offset = ux * sps->frame_crop_left_offset;
    crop->crop_out_width = w - static_cast<ZV_U32>(cx);
    crop->crop_top_offset = uy * sps->frame_crop_top_offset;
    crop->crop_out_height = h - static_cast<ZV_U32>(cy);
}

ZV_U32 h264RlcParseKept(H264DecInst* d, ZV_U8* data, ZV_U32 len) {
    if (!d || !data) return 0;
    const int grp = grp_of(d);
    H264ParamStorage* ps = &d->storage.params;
    ZV_U32 parsed = 0;
    for (ZV_U32 at = 0; at < len;) {
        // the unit reaches to the next start code (at most three of the zeros before its 01
        // counted as part of it)
        ZV_U32 k = at;
        while (k < len && data[k] == 0) ++k;
        ZV_U32 n = len - at;
        if (k - at >= 2 && k < len && data[k] == 1) {
            ZV_U32 zeros = 0;
            for (ZV_U32 j = k + 1; j < len; ++j) {
                if (data[j] == 1 && zeros >= 2) {
                    n = j - (zeros > 3 ? 3 : zeros) - at;
                    break;
                }
                zeros = data[j] == 0 ? zeros + 1 : 0;
            }
        }
        ZV_U8* unit = data + at;
        at += n;
        H264Stream s{};
        s.zv_ep.inst_id = d->zv_ep.inst_id;
        ZV_U32 head = 0, detected = 1;  // every kept unit has its start code
        if (h264bsdExtractNalUnit(unit, n, unit, n, &s, &head, 1, &detected) != DARUDE_OK) {
            REFUSED_UNIT(d, "VdGrp=%d, kept unit: h264bsdExtractNalUnit failed", grp);
            continue;
        }
        H264NalUnit nal{};
        if (h264bsdDecodeNalUnit(&s, &nal) != 0) {
            REFUSED_UNIT(d, "VdGrp=%d, kept unit: h264bsdDecodeNalUnit failed", grp);
            continue;
        }
        if (nal.nal_unit_type != 1 && nal.nal_unit_type != 5) continue;
        H264SliceHeader h;
        std::memset(&h, 0, sizeof(h));
        if (h264bsdDecodeSliceHeader(&s, &h, ps->active_sps, ps->active_pps, &nal) != DARUDE_OK) {
            REFUSED_UNIT(d, "VdGrp=%d, kept unit: SLICE_HEADER", grp);
            continue;
        }
        if (h.redundant_pic_cnt != 0) continue;
        if (H264_IS_B_SLICE(h.slice_type)) {
            VLOG_CR("VdGrp=%d, B slice in run-length mode", grp);
            continue;
        }
        h264RlcDecodeSlice(d, &s, &h);
        ++parsed;
    }
    return parsed;
}

static ZV_U32 decode_unit(H264DecInst* d, const ZV_U8* stream, ZV_U32 len, ZV_U32 pic_id, ZV_U32* read) {
    if (!d || !stream || !read) {
        VLOG_CR("invalid pointer! %p", static_cast<const void*>(d));
        return 0xFFFFFFFFu;
    }
    *read = 0;
    if (len == 0) {
        VLOG_ASSERT();
        return H264BSD_ERROR;
    }
    const int grp = grp_of(d);
    H264Storage* st = &d->storage;
    H264ParamStorage* ps = &st->params;
    H264Dpb* dpb = st->dpb;
    // run-length mode: NAL units are delimited exactly and parsed whole in software
    const ZV_U32 rlc = d->hw.asic.rlc_mode;
    if (d->rlc_ready) {
        // the picture parsed in software is presented again until it has run
        if (rlc && d->nal_pending && d->nal_pending_at == stream) return H264BSD_PIC_RDY;
        d->rlc_ready = 0;
    }

    H264Stream s{};
    ZV_U32 head = 0;
    if (d->nal_pending && d->nal_pending_at == stream) {
        s = d->nal_pending_strm;
        head = d->nal_pending_read;
    } else {
        s.zv_ep.inst_id = d->zv_ep.inst_id;
        s.is_rb = d->hw.use_ringbuffer;
        ZV_U32 rc;
        if (!rlc) {
            rc = h264bsdExtractNalUnit(const_cast<ZV_U8*>(stream), len, d->hw.hw_strm_buf, d->hw.hw_strm_buf_len, &s,
                                       &head, 0, &d->caps.start_code_detected);
        } else {
            // the unit is read from a copy: removing its emulation prevention bytes leaves the
            // caller's data as it was, for a picture presented again, and a ring unwrapped
            const ZV_U32 n = unit_extent(d, stream, len);
            ZV_U8* copy = rlc_copy(d, stream, n);
            if (!copy) {
                *read = n;
                return H264BSD_ERROR;
            }
            s.is_rb = 0;
            rc = h264bsdExtractNalUnit(copy, n, copy, n, &s, &head, 1, &d->caps.start_code_detected);
            if (rc != DARUDE_OK) {
                REFUSED_UNIT(d, "VdGrp=%d, h264bsdExtractNalUnit ret:%d", grp, static_cast<int>(rc));
                *read = n;
                return H264BSD_ERROR;
            }
        }
        if (rc != DARUDE_OK) {
            REFUSED_UNIT(d, "VdGrp=%d, h264bsdExtractNalUnit ret:%d, .u64SeqNum:%lld", grp, static_cast<int>(rc),
                         static_cast<long long>(d->zv_ep.u64SeqNum));
            *read = len;
            return H264BSD_ERROR;
        }
    }
    d->nal_pending = 0;
    const H264Stream at_header = s;
    H264NalUnit nal{};
    if (const ZV_U32 rc = h264bsdDecodeNalUnit(&s, &nal)) {
        REFUSED_UNIT(d, "VdGrp=%d, h264bsdDecodeNalUnit failed! ret:%d", grp, static_cast<int>(rc));
        *read = rlc ? head : bytes_to_next_start(&s, stream, len);
        return H264BSD_ERROR;
    }
    auto finish = [&](ZV_U32 r) {
        *read = rlc ? head : bytes_to_next_start(&s, stream, len);
        VLOG_DBG("VdGrp=%d, return ret:%d, pic_ready:%d", grp, static_cast<int>(r), r == H264BSD_PIC_RDY ? 1 : 0);
        return r;
    };
    VLOG_DBG("VdGrp=%d, nal_unit.nal_unit_type:%s", grp, ZV_VdecH264NalUnitStr(static_cast<ZV_S32>(nal.nal_unit_type)));
    // stays pending: the same data is presented again
    auto pending = [&](ZV_U32 r) {
        keep_pending(d, stream, at_header, head);
        *read = 0;
        return r;
    };

    // the access unit before this one ended: its removal and output times, from its size and
    // its buffering period and picture timing, make the DPB output by time from the next picture
    if (st->hrd_time_pending && nal.nal_unit_type != 12 && dpb->current_out) {
        auto* sei = static_cast<const H264SeiParameters*>(dpb->current_out->sei_param);
        if (h264bsdUpdateHrdTimes(&st->hrd, dpb, ps->active_sps, sei, &d->nal_unit, d->curr_pic_struct) == 0) {
            st->hrd.hrd_bytes = 0;
            st->hrd_time_pending = 0;
            dpb->bumping_flag = 1;
        }
    }
    if (nal.svc_extension_flag) {
        VLOG_CR("VdGrp=%d, SVC not supported! .svc_extension_flag:%d, .nal_unit_type:%d ->mvc:%d", grp,
                static_cast<int>(nal.svc_extension_flag), static_cast<int>(nal.nal_unit_type), 0);
        return finish(H264BSD_SVC_REFUSED);
    }
    if (nal.nal_unit_type == 0 || nal.nal_unit_type > 12) {
        REFUSED_UNIT(d, "DISCARDED NAL (UNSPECIFIED, REGISTERED, SPS ext or AUX slice)");
        return finish(H264BSD_RDY);
    }
    if (d->dec_mode == H264_DEC_MODE_IP && nal.nal_ref_idc == 0 &&
        (nal.nal_unit_type == 1 || nal.nal_unit_type == 5)) {
        VLOG_INFO("DISCARDED NAL (NON-REFERENCE PICTURE)");
        return finish(H264BSD_NONREF_PIC_SKIPPED);
    }

    // access-unit boundary
    ZV_U32 new_au = 0;
    if (d->skip_aub_check) {
        d->skip_aub_check = 0;
    } else {
        H264Stream probe = s;
        const ZV_U32 rc =
            h264bsdCheckAccessUnitBoundary(&probe, &nal, ps, &st->aub, d->prev_pic_idr, &new_au, rlc);
        if (rc != DARUDE_OK) {
            REFUSED_UNIT(d, "VdGrp=%d, ACCESS UNIT BOUNDARY CHECK, h264bsdCheckAccessUnitBoundary ret:0x%x", grp, rc);
            return finish(rc == H264_PARAM_SET_MISSING ? H264BSD_PARAM_SET_ERROR : H264BSD_ERROR);
        }
    }
    if (new_au) {
        if (rlc && d->pic_started && d->slice_accepted) {
            // a picture parsed in software ends without the slices it lacks: it runs with them
            // concealed, and this unit comes again after it
            VLOG_WARN("VdGrp=%d, %u of %u macroblocks before the next access unit", grp, st->slices.num_decoded_mbs,
                      st->slices.pic_size_in_mbs);
            VLOG_DBG("VdGrp=%d, pic_ready:%d, storage->pic_started:%d", grp, 1, static_cast<int>(d->pic_started));
            d->skip_aub_check = 1;
            d->rlc_ready = 1;
            d->rlc_last_read = 0;
            return pending(H264BSD_PIC_RDY);
        }
        if (d->pic_started && ps->active_sps) {
            // the started picture never reached the hardware: it ends here
            VLOG_DBG("VdGrp=%d, return (H264BSD_NEW_ACCESS_UNIT);", grp);
            d->skip_aub_check = 1;
            return pending(H264BSD_NEW_ACCESS_UNIT);
        }
        d->slice_accepted = 0;
    }

    VLOG_DBG("VdGrp=%d, !pic_ready, nal_unit.nal_unit_type:%s", grp,
             ZV_VdecH264NalUnitStr(static_cast<ZV_S32>(nal.nal_unit_type)));
    switch (nal.nal_unit_type) {
        case 7: {
            VLOG_DBG("nal_unit.nal_unit_type:%d", static_cast<int>(nal.nal_unit_type));
            H264SeqParamSet sps;
            std::memset(&sps, 0, sizeof(sps));
            const ZV_U32 rc = h264bsdDecodeSeqParamSet(&s, &sps, 0);
            if (rc != DARUDE_OK) {
                REFUSED_UNIT(d, "VdGrp=%d, h264bsdDecodeSeqParamSet FAILED! %d", grp, static_cast<int>(rc));
                // a whole sequence of a format the core cannot give: refused, not passed over
                const bool unsupported = rc != H264_TOO_MANY_REFS &&
                                         (sps.profile_idc == 44 || sps.profile_idc == 244 || sps.chroma_format_idc > 2 ||
                                          sps.bit_depth_luma > 10 || sps.bit_depth_chroma > 10);
                h264bsdFreeSeqParamSet(&sps);
                return finish(unsupported ? H264BSD_SPS_UNSUPPORTED : H264BSD_ERROR);
            }
            keep_vui(st, sps);
            if (h264bsdStoreSeqParamSet(ps, &sps) != DARUDE_OK) {
                VLOG_CR("VdGrp=%d, SEQ_PARAM_SET allocation, %d", grp, 0);
                return finish(H264BSD_ERROR);
            }
            return finish(H264BSD_RDY);
        }
        case 8: {
            VLOG_DBG("PIC PARAM SET");
            H264PicParamSet pps;
            std::memset(&pps, 0, sizeof(pps));
            if (h264bsdDecodePicParamSet(&s, &pps) != DARUDE_OK) {
                REFUSED_UNIT(d, "PIC_PARAM_SET decoding");
                h264bsdFreePicParamSet(&pps);
                return finish(H264BSD_ERROR);
            }
            const ZV_U32 rc = h264bsdStorePicParamSet(ps, &pps);
            h264bsdFreePicParamSet(&pps);
            if (rc != DARUDE_OK) {
                VLOG_CR("PIC_PARAM_SET allocation");
                return finish(H264BSD_ERROR);
            }
            return finish(H264BSD_RDY);
        }
        case 6: {
            if (d->sei_stream.buffer) {
                if (h264bsdGetSEIStreamDatas(&s, &d->sei_stream) != 0) {
                    VLOG_CR("there is no SEI_buffer");
                    return finish(H264BSD_ERROR);
                }
                return finish(H264BSD_RDY);
            }
            VLOG_DBG("SEI : Start Decoding. sei_param:%p, sei_param_curr:%p, sei_param_num:%d, pic_id:%d",
                     static_cast<void*>(d->sei_params), static_cast<void*>(d->sei_curr),
                     static_cast<int>(d->sei_count), static_cast<int>(pic_id));
            if (H264bsdPrepareCurrentSEIParameters(d->sei_params, &d->sei_curr, d->sei_count, pic_id) != 0 &&
                H264bsdAllocateSEIParameters(d->sei_params, &d->sei_curr, &d->sei_count, d->buf_num,
                                             d->zv_ep.inst_id) != 0) {
                VLOG_CR("VdGrp=%d, AllocateSEIParameters failed! _NO_FREE_BUFFER", grp);
                return finish(H264BSD_ERROR);
            }
            if (H264bsdResetSEIParameters(d->sei_curr, d->sei_count, pic_id) != 0) {
                VLOG_CR("VdGrp=%d, ResetSEIParameters failed! _NO_FREE_BUFFER", grp);
                return finish(H264BSD_ERROR);
            }
            // the next picture allocated takes the record
            st->dpb_storage.curr_sei = d->sei_curr;
            if (h264bsdDecodeSeiParameters(&s, d->sei_curr, ps->sps) != 0) {
                REFUSED_UNIT(d, "VdGrp=%d, SEI : Decoding Failed.", grp);
                return finish(H264BSD_ERROR);
            }
            return finish(H264BSD_RDY);
        }
        case 9: VLOG_INFO("NAL_ACCESS_UNIT_DELIMITER, NOT DECODED"); return finish(H264BSD_RDY);
        case 10: VLOG_INFO("END_OF_SEQUENCE, NOT DECODED"); return finish(H264BSD_RDY);
        case 11: VLOG_INFO("END_OF_STREAM, NOT DECODED"); return finish(H264BSD_RDY);
        case 12: {
            VLOG_INFO("NAL_FILLER_DATA, NOT DECODED");
            const ZV_U32 r = finish(H264BSD_RDY);
            if (st->hrd_time_pending) st->hrd.hrd_bytes += *read;  // part of the access unit's bits
            return r;
        }
        case 5:
            VLOG_DBG("IDR ");
            break;
        case 1:
            break;
        default:
            VLOG_INFO("NOT IMPLEMENTED YET %d", static_cast<int>(nal.nal_unit_type));
            return finish(H264BSD_RDY);
    }

    // slice path
    d->pic_started = 1;
    if (!d->slice_accepted) {
        ZV_U32 pps_id = 0, slice_type = 0;
        if (const ZV_U32 rc = h264bsdCheckPpsId(&s, &pps_id, &slice_type)) {
            REFUSED_UNIT(d, "h264bsdCheckPpsId failed! tmp:%d", static_cast<int>(rc));
            d->pic_started = 0;
            return finish(H264BSD_ERROR);
        }
        const ZV_U32 rc = h264bsdActivateParamSets(ps, pps_id, slice_type, is_idr(nal) ? 1 : 0);
        if (rc != DARUDE_OK || !ps->active_sps || !ps->active_pps) {
            d->pic_started = 0;
            return finish(H264BSD_PARAM_SET_ERROR);
        }
        if (ps->old_sps_id != ps->active_sps_id) {
            const H264SeqParamSet* old = ps->old_sps_id < H264_MAX_SPS ? ps->sps[ps->old_sps_id] : nullptr;
            const H264SeqParamSet* now = ps->active_sps;
            if (is_idr(nal) && dpb->out_buf) {
                ZV_U32 no_output_of_prior = 1;
                h264bsdCheckPriorPicsFlag(&no_output_of_prior, &s, now, ps->active_pps);
                const bool same = old && old->pic_width_in_mbs == now->pic_width_in_mbs &&
                                  old->pic_height_in_mbs == now->pic_height_in_mbs &&
                                  old->max_dpb_size == now->max_dpb_size;
                if (!no_output_of_prior && !dpb->no_reordering && same) h264bsdFlushDpb(dpb);
                else dpb->flushed = 0;
            }
            ps->old_sps_id = ps->active_sps_id;
            d->pic_started = 0;
            d->skip_aub_check = 1;
            VLOG_DBG("return (H264BSD_HDRS_RDY);");
            return pending(H264BSD_HDRS_RDY);
        }
        if (ps->active_pps->num_slice_groups > 1 && !rlc) {
            if (d->hw.secure_mode) {
                // the software slice path cannot read a protected stream
                VLOG_WARN("FMO is not supported in secure mode");
                d->pic_started = 0;
                return finish(H264BSD_ERROR);
            }
            // slice groups need the software slice path: the slice comes again in it
            d->pic_started = 0;
            d->skip_aub_check = 1;
            *read = 0;
            VLOG_DBG("return (H264BSD_FMO);");
            return H264BSD_FMO;
        }
    }

    VLOG_DBG("decode slice header");
    H264SliceHeader* parsed = &d->slice_header[1];
    std::memset(parsed, 0, sizeof(*parsed));
    if (h264bsdDecodeSliceHeader(&s, parsed, ps->active_sps, ps->active_pps, &nal) != DARUDE_OK) {
        REFUSED_UNIT(d, "VdGrp=%d, u64SeqNum:%lld, SLICE_HEADER", grp, static_cast<long long>(d->zv_ep.u64SeqNum));
        if (!d->slice_accepted) d->pic_started = 0;
        return finish(H264BSD_ERROR);
    }
    const bool intra = H264_IS_I_SLICE(parsed->slice_type);
    if (d->pic_number == 0 && !intra && !d->slice_accepted) {
        VLOG_WARN("SKIP P/B frames before the first I frame");
        d->pic_started = 0;
        return finish(H264BSD_RDY);
    }
    if (d->no_reorder && !intra) {
        VLOG_INFO("DISCARDED P/B PICTURE)");
        d->pic_started = 0;
        return finish(H264BSD_PB_PIC_SKIPPED);
    }
    if (d->slice_accepted && (!rlc || parsed->redundant_pic_cnt != 0)) {
        // a later slice of the picture the hardware runs from its first slice; a redundant one
        // is not decoded
        if (parsed->redundant_pic_cnt != 0) {
            if (rlc)
                VLOG_DBG("skipping redundant slice");
            else
                VLOG_ERR("H264BSD_RDY");
        }
        return finish(H264BSD_RDY);
    }
    if (rlc && H264_IS_B_SLICE(parsed->slice_type)) {
        VLOG_CR("VdGrp=%d, B slice in run-length mode", grp);
        if (!d->slice_accepted) d->pic_started = 0;
        return finish(H264BSD_ERROR);
    }
    if (!d->slice_accepted) {
        // after a frozen picture: under freeze-until-I the pictures up to the next I picture, and
        // with intra freeze those up to the next IDR, are not decoded
        const bool intra_freeze = d->error_flags == 0x201u;
        const bool broken = d->picture_broken &&
                            ((intra_freeze && !is_idr(nal)) ||
                             (!d->hw.asic.ec_enable && (d->error_flags & 0x400u) && !intra));
        VLOG_DBG("VdGrp=%d, picture_broken:%d, dec_cont->dec_stat:%s", grp, static_cast<int>(d->picture_broken),
                 h264DecStatName(d->dec_stat));
        if (broken) {
            VLOG_WARN("VdGrp=%d, u64SeqNum:%lld, broken picture skipped", grp,
                      static_cast<long long>(d->zv_ep.u64SeqNum));
            d->pic_started = 0;
            ++d->broken_skipped;
            return finish(H264BSD_RDY);
        }
        d->second_field_pending = h264bsdIsOppositeFieldPic(parsed, &d->slice_header[0], &d->first_field_pending,
                                                            dpb->prev_ref_frame_num, st->aub.nal_ref_idc_changed);
        if (d->second_field_pending && !(dpb->current_out && dpb->current_out->data)) {
            // the first field's buffer is gone: the field starts a picture of its own
            d->second_field_pending = 0;
        }
        if (!d->second_field_pending && !is_idr(nal)) {
            const ZV_U32 m = dpb->max_frame_num ? dpb->max_frame_num : 1;
            if (d->pic_number == 0 || d->no_reorder) dpb->prev_ref_frame_num = (parsed->frame_num + m - 1) % m;
            if (h264bsdCheckGapsInFrameNum(dpb, parsed->frame_num, nal.nal_ref_idc != 0,
                                           ps->active_sps->gaps_in_frame_num_value_allowed_flag,
                                           parsed->slice_type) != 0) {
                VLOG_CR("Gaps in frame num");
                if ((d->error_flags & 0x600u) && !intra) {
                    d->picture_broken = 1;
                    d->pic_started = 0;
                    VLOG_ERR("H264BSD_ERROR");
                    return finish(H264BSD_ERROR);
                }
            }
        }
        if (d->second_field_pending) d->curr_data = dpb->current_out->data;
        else d->alloc_buffer = 1;
        d->slice_header[0] = *parsed;
        d->slice_accepted = 1;
        d->nal_unit = nal;
        if (H264_IS_B_SLICE(parsed->slice_type)) {
            if (d->caps.h264_profile_support == 1) {
                VLOG_CR("B_SLICE not allowed in baseline decoder");
                d->pic_started = 0;
                d->slice_accepted = 0;
                return finish(H264BSD_ERROR);
            }
            d->b_slices_seen = 1;
        }
        SetPicNums(dpb, parsed->frame_num);
        d->pic_id = pic_id;
        if (!rlc) {
            VLOG_DBG("VdGrp=%d, return (H264BSD_PIC_RDY);", grp);
            // kept until the picture runs: a picture without buffers presents its first slice again
            keep_pending(d, stream, at_header, head);
            return H264BSD_PIC_RDY;
        }
        if (h264RlcStartPicture(d) != 0) {
            d->pic_started = 0;
            d->slice_accepted = 0;
            return finish(H264BSD_ERROR);
        }
    }  // the picture's first slice

    // run-length mode: every slice's data is parsed here; the picture runs once it is complete
    const ZV_U32 rc = h264RlcDecodeSlice(d, &s, parsed);
    if (st->slices.num_decoded_mbs < st->slices.pic_size_in_mbs) {
        if (head < len || !d->rlc_input_ends_picture) {
            if (rc == H264BSD_RDY) VLOG_DBG("return (H264BSD_RDY);");
            return finish(rc);
        }
        // the input that ends the picture ends here: it runs without the slices it lacks
        VLOG_WARN("VdGrp=%d, %u of %u macroblocks at the end of the picture's input", grp, st->slices.num_decoded_mbs,
                  st->slices.pic_size_in_mbs);
    }
    VLOG_DBG("pic_ready = DARUDE_TRUE;");
    VLOG_DBG("VdGrp=%d, return (H264BSD_PIC_RDY);", grp);
    d->rlc_ready = 1;
    d->rlc_last_read = head;
    keep_pending(d, stream, at_header, head);
    return H264BSD_PIC_RDY;
}

ZV_U32 h264bsdDecode(H264DecInst* d, const ZV_U8* stream, ZV_U32 len, ZV_U32 pic_id, ZV_U32* read) {
    const ZV_U32 rc = decode_unit(d, stream, len, pic_id, read);
    // run-length mode: the input that ends the picture is used up by a unit that did not go on
    // with it (refused as damaged, or not a slice); the picture runs there without the slices it
    // lacks, where it would wait for the next input's access unit and take its place
    if ((rc == H264BSD_RDY || rc == H264BSD_ERROR || rc == H264BSD_PARAM_SET_ERROR) && d && read && *read >= len && d->hw.asic.rlc_mode &&
        d->rlc_input_ends_picture && d->pic_started && d->slice_accepted) {
        const H264Storage* st = &d->storage;
        VLOG_WARN("VdGrp=%d, %u of %u macroblocks at the end of the picture's input", grp_of(d), st->slices.num_decoded_mbs,
                  st->slices.pic_size_in_mbs);
        d->rlc_ready = 1;
        d->rlc_last_read = *read;
        // presented again until it has run (a picture without a buffer yet); the run passes the
        // input over, so the unit's reader is not kept
        keep_pending(d, stream, H264Stream{}, *read);
        return H264BSD_PIC_RDY;
    }
    return rc;
}

}  // extern "C"
