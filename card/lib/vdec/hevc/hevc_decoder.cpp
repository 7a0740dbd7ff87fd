// HEVC decoder instance: NAL extraction, the stream check before a group starts, the support
// checks, the stream information and the configuration calls.
#include "hevc_decoder.h"

#include "hevc_internal.h"

using namespace hevc;

namespace {

// The instance check every operation starts with.
ZV_S32 check(const HevcDecContainer* d) {
    // The null test comes first because the next line dereferences d. A valid record stores its
    // own address in checksum, so a zeroed record, or one copied to another address, answers
    // DEC_NOT_INITIALIZED.
    if (!d) return DEC_PARAM_ERROR;
    return d->checksum == d ? DEC_OK : DEC_NOT_INITIALIZED;
}

// The members alternate offset and size per axis, and crop_of fills them by position, so
// reordering them would silently swap values.
struct Crop {
    ZV_U32 left, width, top, height;
};

// Conformance window in luma samples (SubWidthC, SubHeightC of the chroma format).
Crop crop_of(const HevcSeqParamSet* s) {
    if (!s->pic_cropping) return {0, s->pic_width, 0, s->pic_height};
    // Window offsets count chroma units: they double horizontally for 4:2:0 and 4:2:2, and
    // vertically for 4:2:0 only. A 4:2:0 picture of 1920x1088 with a bottom offset of 4 loses 2 *
    // 4 = 8 rows, giving a height of 1080.
    const ZV_U32 sw = (s->chroma_format_idc == 1 || s->chroma_format_idc == 2) ? 2 : 1;
    const ZV_U32 sh = s->chroma_format_idc == 1 ? 2 : 1;
    const ZV_U64 w = static_cast<ZV_U64>(sw) * (s->conf_win_left_offset + s->conf_win_right_offset);
    const ZV_U64 h = static_cast<ZV_U64>(sh) * (s->conf_win_top_offset + s->conf_win_bottom_offset);
    // A window that removes the whole picture or more yields size 0 here; the plain subtraction
    // would wrap to a huge unsigned value.
    return {sw * s->conf_win_left_offset, w < s->pic_width ? static_cast<ZV_U32>(s->pic_width - w) : 0,
            sh * s->conf_win_top_offset, h < s->pic_height ? static_cast<ZV_U32>(s->pic_height - h) : 0};
}

// One depth stands for both planes: 8 needs luma and chroma both at 8, so 8-bit luma with 10-bit
// chroma, or a 9-bit stream, reports 10.
ZV_U32 bit_depth_of(const HevcSeqParamSet* s) { return s->bit_depth_luma == 8 && s->bit_depth_chroma == 8 ? 8 : 10; }

// The three checks of the decode path, with their texts.
ZV_U32 supported(const HevcDecContainer* d, const HevcSeqParamSet* s) {
    // Both limits are inclusive: a picture exactly as large as the instance's maximum passes, and
    // so does one of 144x144, while 143 in either direction fails.
    if (s->pic_width > d->max_dec_pic_width || s->pic_height > d->max_dec_pic_height || s->pic_width < 144 ||
        s->pic_height < 144) {
        VLOG_CR("Picture size not supported!");
        return 0;
    }
    if ((s->bit_depth_luma > 8 || s->bit_depth_chroma > 8) && !d->main10_allowed) {
        VLOG_CR("Hevc main 10 profile not supported!");
        return 0;
    }
    if (s->chroma_format_idc == 2 && !d->yuv422_allowed) {
        VLOG_CR("422 profile!!! Not supported by HW");
        return 0;
    }
    if (s->chroma_format_idc == 3) {  // no 4:4:4 output: no picture would come
        VLOG_CR("444 profile!!! Not supported by HW");
        return 0;
    }
    return 1;
}

// Sample aspect ratios of aspect_ratio_idc 1..13.
const ZV_U32 kSar[14][2] = {{0, 0},   {1, 1},   {12, 11}, {10, 11}, {16, 11}, {40, 33}, {24, 11},
                            {20, 11}, {32, 11}, {80, 33}, {18, 11}, {15, 11}, {64, 33}, {160, 99}};

}  // namespace

extern "C" ZV_S32 HevcExtractNalUnit(SwStreamData* stream, ZV_U32 len, const ZV_U8* buffer_start, ZV_U32 buff_size,
                                     const ZV_U8* strm, ZV_U32* consumed_out, ZV_U32* start_code_seen,
                                     ZV_U32 is_ring) {
    // The pointers must be tested before group_of reads the record. This is the one path that
    // returns -1 and leaves consumed_out untouched.
    if (!stream || !strm) {
        VLOG_CR("invalid pointer! %p", static_cast<const void*>(stream ? static_cast<const void*>(strm) : stream));
        return -1;
    }
    if (len == 0 || len == 0xFFFFFFFFu) VLOG_ASSERT();
    // The group is taken out before the memset wipes the record and written back to its head
    // afterwards, so the reader keeps its group across the reset.
    const ZV_U32 group = group_of(stream);
    std::memset(stream, 0, sizeof(*stream));
    std::memcpy(stream->frame_ctx_head, &group, sizeof(group));
    // Without a separate buffer the data serves as its own buffer, with base strm and size len,
    // and ring handling stays off whatever is_ring says.
    stream->strm_buff_base = buffer_start ? buffer_start : strm;
    stream->strm_curr_pos = strm;
    stream->strm_buff_size = buffer_start ? buff_size : len;
    stream->strm_data_size = len;
    stream->is_rb = buffer_start && is_ring ? 1 : 0;
    // The start must lie inside the buffer. With no buffer given, a len of 0 also ends here, since
    // offset 0 >= size 0. The whole input counts as consumed.
    if (stream->strm_curr_pos < stream->strm_buff_base ||
        static_cast<ZV_U64>(stream->strm_curr_pos - stream->strm_buff_base) >= stream->strm_buff_size) {
        VLOG_ASSERT();
        if (consumed_out) *consumed_out = len;
        return 1;
    }
    ZV_U32 consumed = 0;
    const bool seen = start_code_seen && *start_code_seen;
    // A first 24-bit value of 0 or 1 means the data opens with 00 00 00 or 00 00 01, so a start
    // code is searched for. Other data is taken as a bare unit starting at strm, with 0 bytes
    // consumed. Once the caller's start_code_seen is set, later calls that pass it back search in
    // every case.
    if (seen || SwShowBits(stream, 24) < 2) {
        if (start_code_seen) *start_code_seen = 1;
        // the search reads raw bytes; the unit itself is read with emulation prevention removed
        stream->remove_emul3_byte = 1;
        // The second condition rejects a match unless 24 bits really remain, so the loop runs on
        // until the flush fails at the end of the data. For 00 00 00 01 42 it skips one byte, then
        // matches 00 00 01.
        while (SwShowBits(stream, 24) != 0x000001u || 8ull * len - stream->strm_buff_read_bits < 24) {
            if (SwFlushBits(stream, 8) != 0) {
                if (consumed_out) *consumed_out = len;
                return 1;
            }
        }
        SwFlushBits(stream, 24);
        // The flag works inverted to what its name suggests: 1 during the raw search, 0 for
        // reading the unit. The removed-byte count restarts so that it covers this unit alone.
        // Consumed includes leading zeros and the start code, 4 bytes for 00 00 00 01.
        stream->remove_emul3_byte = 0;
        stream->emul_byte_count = 0;
        consumed = stream->strm_buff_read_bits / 8;
    }
    if (consumed_out) *consumed_out = consumed;
    return 0;
}

extern "C" ZV_U32 HevcFindNextStartCode(SwStreamData* s) {
    if (!s) return ZV_SW_END_OF_STREAM;
    // The caller's emulation setting is saved and put back at the end, because the scan has to see
    // raw bytes.
    const ZV_U32 keep = s->remove_emul3_byte;
    s->remove_emul3_byte = 1;
    ZV_U32 rc = 0;
    // Start codes are byte aligned, so a partly read byte is skipped first: at bit position 3 the
    // remaining 5 bits are dropped.
    if (s->bit_pos_in_word) rc = SwFlushBits(s, 8 - s->bit_pos_in_word);
    while (rc == 0) {
        const ZV_U64 left = 8ull * s->strm_data_size - s->strm_buff_read_bits;
        // With under 4 bytes left the 32-bit look-ahead below would pass the end, so the remainder
        // is consumed instead, for example 24 bits for 3 bytes.
        if (left < 32) {
            // the data's end: nothing further to look at
            rc = SwFlushBits(s, static_cast<ZV_U32>(left));
            break;
        }
        const ZV_U32 w = SwShowBits(s, 32);
        // Stops in front of the start code without consuming it. The values 0 and 1 catch 00 00 00
        // 00 and 00 00 00 01, so a four-byte code keeps its leading zero; the shifted test catches
        // 00 00 01 followed by any byte.
        if (w < 2 || (w >> 8) == 0x000001u) break;
        rc = SwFlushBits(s, 8);
    }
    s->remove_emul3_byte = keep;
    return rc;
}

extern "C" ZV_U32 HevcSpsSupportedCheck(const HevcDecContainer* d, const HevcSeqParamSet* sps,
                                        HevcStreamHeaderInfo* info) {
    if (!sps) {
        VLOG_CR("sps == NULL");
        return 0;
    }
    // info is written only for a supported set; on refusal the caller's crop fields keep their old
    // values.
    if (!d || !supported(d, sps)) return 0;
    if (info) {
        const Crop c = crop_of(sps);
        info->crop_left = c.left;
        info->crop_width = c.width;
        info->crop_top = c.top;
        info->crop_height = c.height;
    }
    return 1;
}

extern "C" ZV_U32 HevcSpsSupported(const HevcDecContainer* d) {
    // An invalid instance and a missing active sequence also answer 0, so 0 alone does not prove
    // that the stream is unsupported.
    if (check(d) != DEC_OK || !d->storage.ps.active_sps) return 0;
    return supported(d, d->storage.ps.active_sps);
}

// Examines one NAL unit per call with a reader of its own and activates no parameter set. info is
// not cleared here: fields a unit does not supply keep their values, so SPS and PPS results can
// gather in one record over several calls.
extern "C" ZV_S32 HevcStreamCheck(HevcDecContainer* d, const HevcDecInput* in, HevcStreamPosition* pos,
                                  HevcStreamHeaderInfo* info) {
    const ZV_S32 rc = check(d);
    if (rc != DEC_OK) return rc;
    if (!in || !in->stream || !pos || !info) return DEC_PARAM_ERROR;
    const int grp = static_cast<int>(d->zv_ep.inst_id);
    SwStreamData s{};
    std::memcpy(s.frame_ctx_head, &d->zv_ep.inst_id, sizeof(d->zv_ep.inst_id));
    ZV_U32 consumed = 0, seen = 0;
    // When no unit is found, pos and info are both left unwritten.
    if (HevcExtractNalUnit(&s, in->data_len, in->buffer, in->buff_size, in->stream, &consumed, &seen,
                           in->is_ring) != 0) {
        VLOG_ERR("VdGrp=%d, STREAM NOT HAVE NAL UNIT", grp);
        return DEC_STRM_ERROR;
    }
    // This answer stands for other unit types, for an undecodable unit header, and for an SPS that
    // fails to parse without exceeding the depth or profile limits below.
    ZV_S32 result = DEC_STRM_PROCESSED;
    HevcNalUnit nal{};
    if (HevcDecodeNalUnit(&s, &nal) == 0) {
        if (nal.nal_unit_type == HEVC_NAL_SPS) {
            auto* sps = static_cast<HevcSeqParamSet*>(heap_alloc(sizeof(HevcSeqParamSet)));
            if (!sps) return DEC_PARAM_ERROR;
            ZV_U32 vui_ok = 0;
            if (HevcDecodeSeqParamSet(&s, sps, &vui_ok) == 0) {
                if (HevcSpsSupportedCheck(d, sps, info)) {
                    result = DEC_DP_HDRS_RDY;
                    info->pic_width = sps->pic_width;
                    info->pic_height = sps->pic_height;
                } else {
                    result = DEC_STREAM_NOT_SUPPORTED;
                }
                // These fields are filled for an unsupported sequence too, so sps_found means that
                // an SPS was parsed, not that it can be decoded.
                info->num_short_term_ref_pic_sets = sps->num_short_term_ref_pic_sets;
                info->bit_depth = bit_depth_of(sps);
                info->sps_found = 1;
            } else if (sps->bit_depth_luma > 10 || sps->bit_depth_chroma > 10 ||
                       sps->profile_tier_level.general_profile_idc > 3) {
                VLOG_CR("H265 Stream bit depth more than 10 bits, NOT_SUPPORTED");
                result = DEC_STREAM_NOT_SUPPORTED;
            }
            heap_free(sps);
        } else if (nal.nal_unit_type == HEVC_NAL_PPS) {
            HevcPicParamSet pps{};
            if (HevcDecodePicParamSet(&s, &pps) == 0) {
                info->tiles_enabled = pps.tiles_enabled_flag;
                info->num_tile_columns = pps.num_tile_columns;
                info->num_tile_rows = pps.num_tile_rows;
                info->uniform_spacing_flag = pps.uniform_spacing_flag;
                // The copy length is that of the destination, so the arrays in HevcPicParamSet
                // must be at least as large as those in HevcStreamHeaderInfo.
                std::memcpy(info->column_width, pps.column_width, sizeof(info->column_width));
                std::memcpy(info->row_height, pps.row_height, sizeof(info->row_height));
            } else {
                VLOG_CR("PIC_PARAM_SET decoding error");
            }
            result = DEC_HDRS_RDY;
        }
    }
    // Moves past the rest of this unit, so the position handed back is where the next one begins,
    // or the end of the data.
    HevcFindNextStartCode(&s);
    // The cap keeps data_left from wrapping below zero. With 100 bytes of input and the next start
    // code at byte 40, used is 40 and 60 bytes are left.
    const ZV_U32 used = s.strm_buff_read_bits / 8 < in->data_len ? s.strm_buff_read_bits / 8 : in->data_len;
    pos->strm_curr_pos = s.strm_curr_pos;
    pos->strm_curr_bus_address = in->stream_bus_address + used;
    pos->data_left = in->data_len - used;
    return result;
}

extern "C" ZV_S32 HevcDecGetInfo(const HevcDecContainer* d, HevcDecInfo* info) {
    if (!d || !info) {
        VLOG_CR("dec_inst == NULL || dec_info == NULL");
        return DEC_PARAM_ERROR;
    }
    if (d->checksum != d) {
        VLOG_CR("dec_cont->checksum != dec_cont");
        return DEC_NOT_INITIALIZED;
    }
    const HevcSeqParamSet* s = d->storage.ps.active_sps;
    // Both sets must be active; an SPS alone is not enough. info is cleared only after this test,
    // so a failed call leaves it unchanged.
    if (!s || !d->storage.ps.active_pps) {
        VLOG_CR("storage->active_sps == NULL || storage->active_pps == NULL");
        return DEC_HDRS_NOT_RDY;
    }
    std::memset(info, 0, sizeof(*info));
    const HevcVuiParameters& v = s->vui_parameters;
    const bool vui = s->vui_parameters_present_flag != 0;
    info->pic_width = s->pic_width;
    info->pic_height = s->pic_height;
    info->video_range = vui && v.video_signal_type_present_flag && v.video_full_range_flag ? 1 : 0;
    const bool colour = vui && v.colour_description_present_flag;
    // Without a colour description both values become 2, which is what HEVC infers when they are
    // absent.
    info->matrix_coefficients = colour ? v.matrix_coeffs : 2;
    info->colour_primaries = colour ? v.colour_primaries : 2;
    const Crop c = crop_of(s);
    info->crop_left = c.left;
    info->crop_width = c.width;
    info->crop_top = c.top;
    info->crop_height = c.height;
    info->output_format = d->pp_enabled && s->mono_chrome ? 6 : 0;
    if (vui && v.aspect_ratio_info_present_flag) {
        // The range test also guards the table index. 255 takes the ratio written out in the
        // stream, and other values, 0 included, leave the 0:0 set by the memset.
        if (v.aspect_ratio_idc >= 1 && v.aspect_ratio_idc <= 13) {
            info->sar_width = kSar[v.aspect_ratio_idc][0];
            info->sar_height = kSar[v.aspect_ratio_idc][1];
        } else if (v.aspect_ratio_idc == 255) {
            info->sar_width = v.sar_width;
            info->sar_height = v.sar_height;
        }
    }
    info->mono_chrome = s->chroma_format_idc == 0;
    info->interlaced_sequence = 0;
    info->pic_size_changed = d->pic_size_changed;
    // A base of 2 or 3 buffers is added to the DPB size, which intra-only decoding leaves out:
    // with pp_enabled and a max_dpb_size of 6 this gives 8, or 2 for intra only.
    info->pic_buff_size = (d->pp_enabled ? 2 : 3) + (d->i_frame_only ? 0 : s->max_dpb_size);
    info->dpb_fullness = d->first_dpb_fullness;
    info->multi_buff_pp_size = d->first_dpb_no_reordering ? 2 : info->pic_buff_size;
    ZV_U32 depth = bit_depth_of(s);
    // The order matters: out_8bit wins when both flags are set, because the depth is then already
    // 8. An 8-bit stream stays at 8 even with out_16bit.
    if (depth != 8 && d->out_8bit) depth = 8;
    if (depth != 8 && d->out_16bit) depth = 16;
    info->bit_depth = depth;
    // With pp_enabled the line is rounded up to 16 bytes: 1000 samples at 8 bits give (8000 + 127)
    // / 8 = 1015, masked to 1008. Otherwise it is the packed length, 1000.
    info->pic_stride = d->pp_enabled ? ((depth * s->pic_width + 127) / 8) & ~15u : depth * s->pic_width / 8;
    info->transfer_characteristics = v.transfer_characteristics;
    info->chroma_format = s->chroma_format_idc;
    return DEC_OK;
}

extern "C" ZV_S32 HevcDecSetParam(HevcDecContainer* d, ZV_U32 output_order, ZV_U32 flags) {
    if (!d) {
        VLOG_CR("ERROR: dec_inst is NULL");
        return DEC_PARAM_ERROR;
    }
    d->storage.no_reordering = output_order;
    // one decode mode at a time: intra only, gradual decoding refresh, or neither
    const ZV_U32 intra = (flags & 0x8) ? 1 : 0;
    // Only a real change of mode forces the buffer set-up; repeating the current setting leaves
    // the active sequence alone.
    if (d->i_frame_only != intra) {
        // intra only keeps fewer buffers and no compressor: the sequence's buffers are set up
        // again at its next activation
        d->storage.ps.old_sps_id = HEVC_NO_SPS;
        if (!intra) d->use_video_compressor = d->cfg_video_compressor;
    }
    d->i_frame_only = intra;
    // Intra only takes precedence: flags 0x18 set i_frame_only and leave gdr_mode at 0.
    d->gdr_mode = !intra && (flags & 0x10) ? 1 : 0;
    return DEC_OK;
}

extern "C" ZV_VOID HevcDecSetNoReorder(HevcDecContainer* d, ZV_U32 value) {
    if (!d) return;
    // Unlike HevcDecSetParam, this also sets the first DPB's value, which HevcDecGetInfo uses to
    // report a multi_buff_pp_size of 2.
    d->storage.no_reordering = value;
    d->first_dpb_no_reordering = value;
}

extern "C" ZV_S32 HevcDecUseExtraFrmBuffers(HevcDecContainer* d, ZV_U32 n) {
    if (!d) return DEC_PARAM_ERROR;
    // The count is only recorded, without a range check, and no buffer is allocated by this call.
    d->storage.n_extra_frm_buffers = n;
    return DEC_OK;
}
