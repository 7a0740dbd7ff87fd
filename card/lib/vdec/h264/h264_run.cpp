// H.264 hardware run: the picture's addresses and output control, the core or command buffer,
// the wait and read-back, the continuation after a buffer-empty stop and the stream position.
#include "h264_run.h"

#include <sched.h>

#include <time.h>

#include <atomic>
#include <cstdint>
#include <cstring>

#include "h264_features.h"
#include "ppu_cfg.h"
#include "ppu_fbc.h"
#include "vdec_base.h"
#include "vdec_log.h"
#include "vdec_time.h"

namespace {

enum : ZV_U32 {
    kHwAddr64 = 61,
    kHwDecStride = 66,
};

enum : ZV_U32 {
    kRegBSlice = 0,
    kRegDecEnableA = 11,
    kRegDecEnableB = 19,
    kRegDecMode = 28,
    kRegRlcMode = 34,
    kRegWidthMb = 30,
    kRegHeightMb = 31,
    kRegFieldPic = 39,
    kRegTopField = 45,
    kRegOutWriteDis = 50,
    kRegFilterDisable = 51,
    kRegRefWrite = 55,
    kRegChroma422 = 63,
    kRegStartBit = 81,
    kRegChromaQp0 = 84,
    kRegRefFrames = 77,
    kRegChromaQp1 = 85,
    kRegStrmEndMark = 67,
    kRegStrmLen = 158,
    kRegStartCode = 346,
    kRegOutHi = 1013,
    kRegOutLo = 1015,
    kRegDpbMode = 1016,
    kRegStrmHi = 1232,
    kRegStrmLo = 1234,
    kRegRlcCtrlHi = 1238,
    kRegRlcCtrlLo = 1242,
    kRegRlcMvHi = 1245,
    kRegRlcMvLo = 1249,
    kRegRlcIntraHi = 1255,
    kRegRlcIntraLo = 1257,
    kRegBufLen = 1361,
    kRegBufOff = 1362,
    kRegStrideY = 1390,
    kRegStrideC = 1391,
    kRegPpEnable = 1401,
    kRegIrqStatus = 1771,
};

constexpr ZV_U32 kCodeTypeB = 2;  // coding type of a picture with B slices (I 0, P 1)

const ZV_U32 kRefLumaLo[16] = {1021, 1028, 1034, 1040, 1046, 1052, 1061, 1072, 1081, 1091, 1101, 1111, 1121, 1131, 1141, 1151};
const ZV_U32 kRefLumaHi[16] = {1018, 1026, 1032, 1038, 1044, 1050, 1057, 1069, 1077, 1087, 1097, 1107, 1117, 1127, 1137, 1147};

// The fields the continuation writes again: the stream window, and whether its data ends the
// picture (the last NAL unit of a frame in NAL input comes in a continuation).
const ZV_U32 kStreamFields[] = {kRegStartCode, kRegStartBit, kRegStrmLen, kRegStrmLo, kRegStrmHi,
                                kRegBufLen,    kRegBufOff,   kRegStrmEndMark};

ZV_U32 feature(const H264DecHw* d, ZV_U32 word) { return d->hw_feature ? d->hw_feature->word[word] : 0; }

void set_addr(H264DecHw* d, ZV_U32 lo, ZV_U32 hi, ZV_U64 bus) {
    SetDecRegister(d->regs, lo, static_cast<ZV_U32>(bus));
    if (feature(d, kHwAddr64)) {
        SetDecRegister(d->regs, hi, static_cast<ZV_U32>(bus >> 32));
    } else {
        if (bus >> 32) VLOG_ASSERT();
        SetDecRegister(d->regs, hi, 0);
    }
}

// Byte k after the window position, wrapping at the buffer end.
const ZV_U8* byte_at(const H264DecHw* d, ZV_U32 k) {
    const ZV_U8* p = d->hw_strm_curr + k;
    if (d->hw_strm_buf && d->hw_strm_buf_len && p >= d->hw_strm_buf + d->hw_strm_buf_len) p -= d->hw_strm_buf_len;
    return p;
}

// The window starts at a word the mask clears; in a ring the word offset field counts 16-byte
// steps, so the bit offset there counts from a 16-byte boundary.
ZV_U32 offset_mask(const H264DecHw* d) { return d->asic.high10_mode || d->use_ringbuffer ? 0xFu : 0x7u; }

void drop_refs(H264DecHw* d) {
    if (d->asic.pic.dpb) H264DecrementDPBRefCount(d->asic.pic.dpb);
}

// The core's interrupt bits of the status the decoder wrote (the hardware layer's codes).
ZV_U32 irq_of(ZV_U32 hw) {
    static const ZV_U32 kMap[][2] = {{ZV_VDEC_STS_RDY, H264_IRQ_READY},
                                     {ZV_VDEC_STS_BUS_ERR, H264_IRQ_BUS_ERROR},
                                     {ZV_VDEC_STS_BUF_EMPTY, H264_IRQ_BUFFER_EMPTY},
                                     {ZV_VDEC_STS_ERROR, H264_IRQ_ERROR},
                                     {ZV_VDEC_STS_ASO, H264_IRQ_ASO},
                                     {ZV_VDEC_STS_TIMEOUT, H264_IRQ_TIMEOUT}};
    ZV_U32 irq = 0;
    for (const auto& m : kMap)
        if (hw & m[0]) irq |= m[1];
    return irq;
}

// Multi-core command-buffer mode: a picture's core slot goes back to the FIFO.
void give_slot_back(H264DecHw* d, ZV_U32 slot) {
    if (!d->b_mc || !d->vcmd_used || !d->cmdbuf_core_fifo) return;
    const ZV_U32 rc = FifoPush(d->cmdbuf_core_fifo, reinterpret_cast<FifoObject>(static_cast<uintptr_t>(slot)), 0);
    if (rc != 0) VLOG_CR("FifoPush FAILED! 0x%x", rc);
}

// Multi-core register mode: the core is no longer busy with a picture of this instance.
void core_idle(H264DecHw* d, ZV_S32 core) {
    if (core < 0 || static_cast<ZV_U32>(core) >= H264_MAX_CORES) return;
    pthread_mutex_lock(&d->mc_mutex);
    d->core_busy[core] = 0;
    pthread_mutex_unlock(&d->mc_mutex);
}

void release_hw(H264DecHw* d) {
    d->asic_running = 0;
    if (!d->hw_reserved) return;
    d->hw_reserved = 0;
    if (!d->vcmd_used) {
        if (d->b_mc) core_idle(d, d->asic.core_id);
        DWLReleaseHw(d->asic.dwl, d->asic.core_id);
        return;
    }
    const ZV_S32 rc = DWLReleaseCmdBuf(d->asic.dwl, d->cmdbuf_id);
    if (rc != 0) VLOG_ERR("DWLReleaseCmdBuf failed! ret:%d", rc);
    give_slot_back(d, d->cmdbuf_core_idx);
    pthread_mutex_lock(&d->protect_mutex);
    d->cmdbuf_id = 0xFFFFFFFFu;
    if (d->enContStatus == 23) d->enContStatus = 0;
    pthread_mutex_unlock(&d->protect_mutex);
}

// A core or a command buffer; false (references dropped) when none was had.
bool reserve(H264DecHw* d) {
    const int grp = static_cast<int>(d->asic.group);
    if (!d->vcmd_used) {
        ZV_S32 core = 0;
        const ZV_S32 rc = DWLReserveHw(d->asic.dwl, &core, H264_CLIENT_TYPE);
        if (rc != 0) {
            drop_refs(d);
            VLOG_CR("VdGrp=%d, ret _DEC_HW_RESERVED, %d", grp, rc);
            return false;
        }
        d->asic.core_id = core;
        d->hw_reserved = 1;
        if (d->b_mc && static_cast<ZV_U32>(core) < H264_MAX_CORES) {
            pthread_mutex_lock(&d->mc_mutex);
            d->core_busy[core] = 1;
            pthread_mutex_unlock(&d->mc_mutex);
        }
        return true;
    }
    d->cmdbuf_core_idx = 0;
    d->asic.core_id = 0;
    if (d->b_mc && d->cmdbuf_core_fifo) {
        // the core slot of the picture: there are as many as cores, a picture on each
        FifoObject o = nullptr;
        const ZV_U32 frc = FifoPop(d->cmdbuf_core_fifo, &o, 0);
        if (frc != 0) {
            VLOG_WARN("VdGrp=%d, FifoPop core slot ret:0x%x", grp, frc);
            drop_refs(d);
            return false;
        }
        d->cmdbuf_core_idx = static_cast<ZV_U32>(reinterpret_cast<uintptr_t>(o));
        if (d->cmdbuf_core_idx >= d->n_cores_available) d->cmdbuf_core_idx = 0;
    }
    pthread_mutex_lock(&d->protect_mutex);
    const bool aborted = d->enContStatus == 30;
    if (!aborted) d->enContStatus = 20;
    pthread_mutex_unlock(&d->protect_mutex);
    ZV_S32 rc = -2;
    ZV_U32 id = 0xFFFFFFFFu;
    if (!aborted) {
        const H264SeqParamSet* s = d->asic.sps;
        rc = DWLReserveCmdBuf(d->asic.dwl, H264_CLIENT_TYPE, s ? 16 * s->pic_width_in_mbs : 0,
                              s ? 16 * s->pic_height_in_mbs : 0, &id, d->asic.group);
    }
    pthread_mutex_lock(&d->protect_mutex);
    const ZV_U32 status = d->enContStatus;
    if (rc == 0 && id <= 255) d->cmdbuf_id = id;
    if (status == 20) d->enContStatus = 21;
    pthread_mutex_unlock(&d->protect_mutex);
    if (rc == 0 && id <= 255 && status == 20) {
        d->hw_reserved = 1;
        return true;
    }
    if (rc == 0 && id > 255) VLOG_WARN("VdGrp=%d, cmdbuf_id:%d dec_cont->cmdbuf_id:%d", grp, static_cast<int>(id),
                                       static_cast<int>(d->cmdbuf_id));
    if (rc == 0 && id <= 255) {  // reserved, but an abort came meanwhile
        DWLReleaseCmdBuf(d->asic.dwl, id);
        d->cmdbuf_id = 0xFFFFFFFFu;
    }
    give_slot_back(d, d->cmdbuf_core_idx);
    drop_refs(d);
    if (rc == -1) VLOG_CR("VdGrp=%d, enContStatus:%d DWLReserveCmdBuf ret:%d", grp, static_cast<int>(status), rc);
    if (aborted) VLOG_WARN("VdGrp=%d, enContStatus:%d", grp, 30);
    d->asic_running = 0;
    const ZV_S32 arc = ZV_DWLReserveCmdBufAbort(d->asic.group, d->cmdbuf_id, d->asic.dwl);
    if (arc != 0) VLOG_WARN("VdGrp=%d, _H264AsicAbort ret:%d", grp, arc);
    return false;
}

// References, output, output control and post-processor units of a new picture: 0, or the
// run's result when the picture cannot start (the caller gives up the core or command buffer
// and the references).
ZV_U32 program_picture(H264DecHw* d, H264AsicBuff* ab) {
    H264AsicCtx& a = d->asic;
    const H264SeqParamSet* s = a.sps;
    const H264PicParamSet* p = a.pps;
    if (!s || !p) {
        VLOG_ASSERT();
        return H264_RUN_SYSTEM_ERROR;
    }
    ZV_U32* r = d->regs;
    SetDecRegister(r, kRegDecMode, a.high10_mode ? H264_DEC_MODE_HIGH10 : H264_DEC_MODE);
    if (a.rlc_mode || a.base_mode) {
        // run-length and base-mode pictures: 8-bit layout, no reference compression, the
        // plain decoding mode, the IDR id in its 8-bit place
        a.high10_mode = 0;
        SetDecRegister(r, kRegDecMode, 0);
        if (a.pic.slice) SetDecRegister(r, 232, a.pic.slice->idr_pic_id);
    }
    SetDecRegister(r, kRegWidthMb, s->pic_width_in_mbs);
    SetDecRegister(r, kRegHeightMb, s->pic_height_in_mbs);
    SetDecRegister(r, kRegChroma422, s->chroma_format_idc == 2 ? 1 : 0);
    // references: an empty slot reads reference 0
    for (ZV_U32 i = 0; i < 16; ++i) {
        const ZV_U64 ref = ab->ref_pic_list[i] ? ab->ref_pic_list[i] : ab->ref_pic_list[0];
        set_addr(d, kRefLumaLo[i], kRefLumaHi[i], ref);
    }
    SetDecRegister(r, kRegFilterDisable, ab->filter_disable);
    // output: a bottom field of a frame DPB one line down
    const ZV_U64 out = ab->out_buffer ? ab->out_buffer->bus_address : 0;
    const ZV_U32 dpb_mode = d->dpb_mode;
    const bool bottom = a.pic.pic_struct == H264_BOTTOM_FIELD;
    const bool field = a.pic.pic_struct == H264_TOP_FIELD || bottom;
    SetDecRegister(r, kRegFieldPic, field ? 1 : 0);
    SetDecRegister(r, kRegTopField, a.pic.pic_struct == H264_TOP_FIELD ? 1 : 0);
    set_addr(d, kRegOutLo, kRegOutHi, out && bottom && dpb_mode == 0 ? out + 16 * s->pic_width_in_mbs : out);
    SetDecRegister(r, 1016, dpb_mode);
    SetDecRegister(r, kRegChromaQp0, static_cast<ZV_U32>(ab->chroma_qp_index[0]));
    SetDecRegister(r, kRegChromaQp1, static_cast<ZV_U32>(ab->chroma_qp_index[1]));
    if (!a.rlc_mode && a.h264_profile_support != 1)
        SetDecRegister(r, kRegRefWrite, ab->dmv_enable ? (d->nal_ref_idc ? 1 : 0) : 0);
    SetDecRegister(r, kRegRlcMode, a.rlc_mode ? 1 : 0);
    if (a.rlc_mode) {
        // the hardware reads the words of the macroblocks parsed in software, the residual data
        // in place of the stream
        set_addr(d, kRegRlcCtrlLo, kRegRlcCtrlHi, ab->mb_ctrl.bus_address);
        set_addr(d, kRegStrmLo, kRegStrmHi, ab->rlc_data.bus_address);
        set_addr(d, kRegRlcMvLo, kRegRlcMvHi, ab->mv.bus_address);
        set_addr(d, kRegRlcIntraLo, kRegRlcIntraHi, ab->intra_pred.bus_address);
        SetDecRegister(r, kRegRefFrames, s->num_ref_frames);
        SetDecRegister(r, kRegStrmLen, 0);
        SetDecRegister(r, kRegStartBit, 0);
    }
    // output control
    if (a.pp_enabled && a.out_disable_mode) {
        SetDecRegister(r, 62, 1);
        SetDecRegister(r, kRegOutWriteDis, 1);
        SetDecRegister(r, kRegRefWrite, 0);
    } else {
        SetDecRegister(r, kRegOutWriteDis, ab->disable_out_writing);
    }
    H264RefCacheSetup(&a);
    SetDecRegister(r, kRegPpEnable, 1);
    VLOG_DBG("VdGrp=%d, .u64SeqNum:%lld, ->pp_enabled:%d", static_cast<int>(a.group),
             static_cast<long long>(a.pic.seq_num), static_cast<int>(a.pp_enabled));
    if (!a.pp_enabled) {
        VLOG_CR("ZENVRA VK460 unsupport output without PP");
        VLOG_CR("ZENVRA VK460 NEED PP ENABLE! pp_enabled:%d, pp_support:%d, pp_version:%d", 0, 1, 1);
    } else {
        // a channel without a buffer skips this picture (frame-rate control); when every channel
        // skips it, it is still decoded into its reference buffer
        ZV_U64 first = 0;
        for (ZV_U32 i = 0; i < 3; ++i) {
            if (!d->ppu_cfg[i].enabled || !ab->pp_out[i]) continue;
            d->ppu_cfg[i].pp_bus_address = ab->pp_out[i]->bus_address;
            if (!first) first = ab->pp_out[i]->bus_address;
        }
        pthread_mutex_lock(&d->pp_mutex);
        // the units of the channels that take this picture
        PpUnitIntConfig units[3];
        for (ZV_U32 i = 0; i < 3; ++i) {
            units[i] = d->ppu_cfg[i];
            if (!ab->pp_out[i]) units[i].enabled = 0;
        }
        // the scaler's boundary coefficients for a frame or for one field of it
        PPCalcLanczosBoundaryCoeffs(d->hw_feature, field ? 1 : 0, units);
        PPSetRegs(r, d->hw_feature, units, first, 0, bottom ? 1 : 0, (static_cast<ZV_U64>(7) << 32) | a.group);
        PPSetLancozsScaleRegs(r, d->hw_feature, units, d->vcmd_used ? d->cmdbuf_core_idx : 0);
        PPSetFbcRegs(r, d->hw_feature, units, 0);
        const ZV_S32 fbc = ZV_PP_FbcCfg_Picture(d->asic.dwl, d->vcmd_used, static_cast<ZV_U32>(d->asic.core_id),
                                                d->cmdbuf_id, units, &d->fbc_words);
        pthread_mutex_unlock(&d->pp_mutex);
        if (fbc != 0) return H264_RUN_SYSTEM_ERROR;
        PPSetExtraRegsStub();
    }
    if (feature(d, kHwDecStride)) {
        const ZV_U64 pw = s->bit_depth_luma == 8 && s->bit_depth_chroma == 8 ? 8 : 10;
        const ZV_U32 stride = static_cast<ZV_U32>(8 * pw * s->pic_width_in_mbs);
        SetDecRegister(r, kRegStrideY, stride);
        SetDecRegister(r, kRegStrideC, stride);
    }
    // the core's copy of the units
    const ZV_S32 id = d->vcmd_used ? static_cast<ZV_S32>(d->cmdbuf_id) : d->asic.core_id;
    pthread_mutex_lock(&d->pp_mutex);
    const ZV_S32 prc = DWLReadPpConfigure(d->asic.dwl, id, d->ppu_cfg, 0, 0);
    pthread_mutex_unlock(&d->pp_mutex);
    if (prc != 0) return ZV_VdecGflag_Check(a.group, ZV_VDEC_GFLAG_ABORT) ? H264_RUN_SYSTEM_ERROR : H264_RUN_RESERVE_FAILED;
    return 0;
}

// Waits for the core or the command buffer: 0, or the wait's error; *aborted when an abort
// overtook the picture.
ZV_S32 wait_hw(H264DecHw* d, bool* aborted) {
    const int grp = static_cast<int>(d->asic.group);
    *aborted = false;
    if (d->abort) {
        *aborted = true;
        return 0;
    }
    if (!d->vcmd_used) return DWLWaitHwReady(d->asic.dwl, d->asic.core_id);
    pthread_mutex_lock(&d->protect_mutex);
    if (d->enContStatus == 30) {
        pthread_mutex_unlock(&d->protect_mutex);
        VLOG_WARN("VdGrp=%d, enContStatus:%d", grp, 30);
        *aborted = true;
        return 0;
    }
    d->enContStatus = 22;
    pthread_mutex_unlock(&d->protect_mutex);
    const ZV_U32 dbg[1] = {d->asic.group};
    const ZV_S32 rc = DWLWaitCmdBufReady(d->asic.dwl, d->cmdbuf_id, dbg);
    if (rc != 0) VLOG_ERR("VdGrp=%d, DWLWaitCmdBufReady ret:%d", grp, rc);
    pthread_mutex_lock(&d->protect_mutex);
    if (d->enContStatus == 22) d->enContStatus = 23;
    const ZV_U32 status = d->enContStatus;
    pthread_mutex_unlock(&d->protect_mutex);
    if (status != 23) {
        VLOG_WARN("VdGrp=%d, enContStatus:%d", grp, static_cast<int>(status));
        *aborted = true;
    }
    return rc;
}

// Moves the window over what the hardware consumed; the status to report.
ZV_U32 pos_after_run(H264DecHw* d, ZV_U32 status) {
    if (d->secure_mode || (status & H264_IRQ_BUFFER_EMPTY)) {
        d->hw_strm_curr += d->hw_strm_left;
        d->hw_strm_curr_bus += d->hw_strm_left;
        d->hw_strm_left = 0;
    } else if (!(status & H264_IRQ_ASO)) {
        const ZV_U64 mask = offset_mask(d);
        const ZV_U64 base = d->hw_strm_curr_bus & ~mask, off = d->hw_strm_curr_bus & mask;
        ZV_U64 end = static_cast<ZV_U64>(GetDecRegister(d->regs, kRegStrmLo)) |
                     (static_cast<ZV_U64>(GetDecRegister(d->regs, kRegStrmHi)) << 32);
        if ((status & H264_IRQ_READY) && end == d->hw_strm_curr_bus) end = base + d->hw_strm_buf_len;
        const ZV_U64 consumed = end > base ? end - base : end + d->hw_strm_buf_len - base;
        const ZV_U64 used = consumed >= off ? consumed - off : 0;
        const ZV_U32 len = d->hw_strm_left;
        if (len < used) {
            d->hw_strm_curr += len;
            d->hw_strm_curr_bus += len;
            d->hw_strm_left = 0;
        } else {
            d->hw_strm_curr += used;
            d->hw_strm_curr_bus += used;
            d->hw_strm_left = len - static_cast<ZV_U32>(used);
            ZV_U8* at = const_cast<ZV_U8*>(d->hw_strm_curr) + d->patch_bit_pos / 8;
            const bool inside = d->patch_bit_pos / 8 < d->hw_strm_left;
            if ((status & 0x20u) && !(status & 0x300u) && d->patch_pending && inside) {
                d->patch_byte = *at;
                *at = static_cast<ZV_U8>(*at | (1u << (7 - d->patch_bit_pos % 8)));
            } else if ((status & 0x300u) && d->patch_pending && inside) {
                *at = d->patch_byte;
                d->patch_pending = 0;
                d->patch_bit_pos = 0;
            }
        }
    }
    // a ring wraps; a plain buffer's end is a position of its own
    if (d->use_ringbuffer && d->hw_strm_buf && d->hw_strm_curr >= d->hw_strm_buf + d->hw_strm_buf_len) {
        d->hw_strm_curr -= d->hw_strm_buf_len;
        d->hw_strm_curr_bus -= d->hw_strm_buf_len;
    }
    d->hw_strm_pos_updated = 1;
    return status;
}

// The hardware's post-processor unit count: the register lists then carry units 1 and 2 too.
ZV_U32 unit_count(const H264DecHw* d) { return d->hw_feature ? d->hw_feature->word[DHF_MAX_PPU_COUNT] : 1; }

// The cores among the first `n` that take H.264 pictures, by their builds' features.
ZV_U32 h264_cores(ZV_U32 n) {
    const DecHwFeatures* features[H264_MAX_CORES] = {};
    if (n > H264_MAX_CORES) n = H264_MAX_CORES;
    for (ZV_U32 c = 0; c < n; ++c) GetHwFeaturesByBuildId(DWLReadCoreHwBuildID(c, H264_CLIENT_TYPE), &features[c]);
    return H264CountMcCores(features, n);
}

// The 32-byte tag area of a picture: its decoded-rows word(s), big-endian; null when the
// buffer has no room for it.
ZV_U8* tag_area(const H264McRecord& r) {
    if (!r.data || !r.data->virtual_address || static_cast<ZV_U64>(r.tag_offset) + 32 > r.data->size) return nullptr;
    return static_cast<ZV_U8*>(r.data->virtual_address) + r.tag_offset;
}

// Fills the tag area of the record's picture (or field) with 0xFF: no rows are known decoded.
void invalidate_tag(const H264McRecord& r) {
    ZV_U8* t = tag_area(r);
    if (!t) return;
    if (r.hw_bits == FB_HW_OUT_FRAME) std::memset(t, 0xFF, 32);
    else std::memset(t + (r.hw_bits == FB_HW_OUT_FIELD_BOT ? 16 : 0), 0xFF, 16);
}

// A written picture that the core reported ready: the rows its tag holds must reach the rows the
// core decoded, else the tag is made invalid.
ZV_VOID MCValidateRefPicStatus(const H264McRecord& r, ZV_U32 rows_needed) {
    const ZV_U8* t = tag_area(r);
    if (!t) return;
    if (r.hw_bits == FB_HW_OUT_FIELD_BOT) t += 16;
    const ZV_U32 rows = (static_cast<ZV_U32>(t[0]) << 8) | t[1];
    if (rows >= rows_needed) return;
    VLOG_ASSERT();
    invalidate_tag(r);
}

// A failed picture's error count, the cycles per macroblock and, when the core found B slices,
// the B coding type of the picture's fields go to its DPB entry and to its place in the DPB's
// output ring.
void mc_mark_picture(const H264McRecord& r, ZV_U32 error, ZV_U32 per_mb, bool b_slice) {
    H264Dpb* dpb = r.dpb;
    if (!dpb || r.out_id >= MAX_FRAME_BUFFER_NUMBER) return;
    if (dpb->dmv_mutex) pthread_mutex_lock(dpb->dmv_mutex);
    for (ZV_U32 i = 0; i < H264_DPB_ENTRIES && i <= dpb->dpb_size; ++i) {
        H264DpbPicture& p = dpb->buffer[i];
        if (static_cast<ZV_U32>(p.mem_idx) != r.out_id || p.data != r.data) continue;
        if (error) p.num_err_mbs = static_cast<ZV_S32>(error);
        p.cycles_per_mb = per_mb;
        if (b_slice) p.pic_code_type[0] = p.pic_code_type[1] = kCodeTypeB;
    }
    if (dpb->out_buf) {
        const ZV_U32 ring = (dpb->dpb_size < H264_DPB_ENTRIES ? dpb->dpb_size : H264_DPB_ENTRIES - 1) + 1;
        for (ZV_U32 k = 0, i = dpb->out_index_r; k < dpb->num_out && k < ring; ++k, i = (i + 1) % ring) {
            H264DpbOutPicture& o = dpb->out_buf[i];
            if (static_cast<ZV_U32>(o.mem_idx) != r.out_id) continue;
            if (error) o.num_err_mbs = static_cast<ZV_S32>(error);
            o.cycles_per_mb = per_mb;
            if (b_slice) o.pic_code_type[0] = o.pic_code_type[1] = kCodeTypeB;
        }
    }
    if (dpb->dmv_mutex) pthread_mutex_unlock(dpb->dmv_mutex);
}

// Low-latency windows of pictures on several cores (below).
void mc_ll_bind(H264DecHw* d, ZV_U32 id);
void mc_ll_started(H264DecHw* d, ZV_U32 id);
void mc_ll_wait(H264DecHw* d, ZV_U32 id);
void mc_ll_end(H264DecHw* d, ZV_U32 id);

// Multi-core: the picture programmed in the image goes to its core or command buffer with its
// ready record and ends in h264MCHwRdyCallback; the decode thread goes on at once, with
// low-latency input once the writer has given the picture's last chunk.
ZV_U32 mc_start(H264DecHw* d, H264AsicBuff* ab) {
    DARUDEDWL* dwl = d->asic.dwl;
    const int grp = static_cast<int>(d->asic.group);
    const ZV_U32 slot = d->vcmd_used ? d->cmdbuf_core_idx : static_cast<ZV_U32>(d->asic.core_id);
    const ZV_U32 id = d->vcmd_used ? d->cmdbuf_id : slot;
    H264AsicCtx& a = d->asic;
    H264Dpb* dpb = a.pic.dpb;
    H264DpbPicture* cur = dpb ? dpb->current_out : nullptr;
    if (id >= H264_MC_SLOTS || (!d->vcmd_used && id >= H264_MAX_CORES) || !dpb || !dpb->fb_list || !cur) {
        VLOG_ASSERT();
        release_hw(d);
        drop_refs(d);
        return H264_RUN_SYSTEM_ERROR;
    }
    // a core may still run the picture before: this one's POC table goes to its own slot's table
    if (ab->dmv_enable) {
        DwlLinearBuf& t = ab->tbl[slot < H264_MAX_TABLE_CORES ? slot : 0];
        if (t.virtual_address && t.size >= H264_POC_TABLE_OFFSET + sizeof(a.poc_table))
            std::memcpy(static_cast<ZV_U8*>(t.virtual_address) + H264_POC_TABLE_OFFSET, a.poc_table, sizeof(a.poc_table));
    }
    DWLStreamEndHook(dwl, static_cast<ZV_U32>(d->hw_strm_curr_bus - d->hw_strm_buf_bus), d->hw_strm_left);
    SetDecRegister(d->regs, kRegDecEnableB, 1);

    // the ready record: what the callback needs once this image describes the next picture
    H264McRecord& r = d->mc_rec[id];
    std::memset(static_cast<void*>(&r), 0, sizeof(r));
    r.slot = slot;
    r.stream = d->mc_stream;
    r.user = d->mc_user;
    r.inputs = d->mc_stream ? (d->mc_held ? d->mc_held : 1u) : 0u;
    d->mc_held = 0;
    r.dpb = dpb;
    r.out_id = cur->mem_idx >= 0 ? static_cast<ZV_U32>(cur->mem_idx) : FB_NOT_VALID_ID;
    r.hw_bits = a.pic.pic_struct == H264_TOP_FIELD      ? FB_HW_OUT_FIELD_TOP
                : a.pic.pic_struct == H264_BOTTOM_FIELD ? FB_HW_OUT_FIELD_BOT
                                                        : FB_HW_OUT_FRAME;
    r.data = cur->data;
    r.dmv = cur->dmv_data;
    r.tag_offset = dpb->sync_mc_offset;
    r.mbs = a.sps ? a.sps->pic_width_in_mbs * a.sps->pic_height_in_mbs : 0;
    r.written = GetDecRegister(d->regs, kRegOutWriteDis) == 0 ? 1 : 0;
    r.high10 = a.high10_mode;
    r.dmv_enable = ab->dmv_enable;
    r.is_idr = a.pic.nal_unit_type == 5 || (a.pic.nal_unit_type == 20 && !a.pic.non_idr_flag) ? 1 : 0;
    for (ZV_U32 i = 0; i < 16; ++i) {
        r.ref_ids[i] = i < H264_MAX_REF_IDX ? dpb->ref_id[i] : -1;
        if (i < dpb->dpb_size && r.ref_ids[i] >= 0 && !H264GetDataById(dpb->fb_list, static_cast<ZV_U32>(r.ref_ids[i])))
            VLOG_DBG("VdGrp=%d, reference id %d holds no buffer", grp, r.ref_ids[i]);
    }
    // its inputs go back once the pictures started before it have ended too
    r.place = VdecMcOrderOpen(&d->mc_order, r.inputs, r.stream, r.user);
    DWLSetIRQCallback(dwl, static_cast<ZV_S32>(id), h264MCHwRdyCallback, d);
    if (r.out_id < MAX_FRAME_BUFFER_NUMBER) H264MarkHWOutput(dpb->fb_list, r.out_id, r.hw_bits);
    pthread_mutex_lock(&d->mc_mutex);
    ++d->mc_pending;
    pthread_mutex_unlock(&d->mc_mutex);
    VLOG_DBG("[DMV]VdGrp=%d, before H264EnableDMVBuffer", grp);
    H264EnableDMVBuffer(dpb, slot);
    d->hw_strm_pos_updated = 0;
    mc_ll_bind(d, id);

    bool started = true;
    if (!d->vcmd_used) {
        DecRegsFlushToHw(dwl, d->asic.core_id, d->regs, unit_count(d));
        DWLEnableHw(dwl, d->asic.core_id, 4, d->regs[1]);
    } else if (DWLCmdBufSetRegs(dwl, d->cmdbuf_id, d->regs, r.window, slot < d->n_cores_available ? slot : 0) != 0) {
        VLOG_CR("VdGrp=%d, DWLCmdBufSetRegs failed", grp);
        started = false;
    } else {
        const ZV_U32 dbg[1] = {d->asic.group};
        const ZV_S32 rc = DWLEnableCmdBuf(dwl, d->cmdbuf_id, d->fbc_words.word, dbg);
        if (rc != 0) {
            VLOG_CR("VdGrp=%d, DWLEnableCmdBuf ret:%d", grp, rc);
            started = false;
        }
    }
    if (started) mc_ll_started(d, id);
    SetDecRegister(d->regs, kRegDecEnableB, 0);
    SetDecRegister(d->regs, kRegIrqStatus, 0);
    SetDecRegister(d->regs, kRegDecEnableA, 0);
    d->asic_running = 0;
    d->hw_reserved = 0;
    pthread_mutex_lock(&d->protect_mutex);
    if (d->vcmd_used) d->cmdbuf_id = 0xFFFFFFFFu;
    if (d->enContStatus == 21) d->enContStatus = 0;
    pthread_mutex_unlock(&d->protect_mutex);
    // a buffer that never runs ends here, as a failed picture (its status words are empty)
    if (!started) h264MCHwRdyCallback(d, static_cast<ZV_S32>(id));
    mc_ll_wait(d, id);
    return H264_RUN_MC_STARTED;
}

}  // namespace

extern "C" ZV_VOID h264MCHwRdyCallback(ZV_VOID* arg, ZV_S32 id) {
    auto* d = static_cast<H264DecHw*>(arg);
    if (!d) {
        VLOG_ASSERT();
        return;
    }
    if (id < 0 || static_cast<ZV_U32>(id) >= H264_MC_SLOTS || (!d->vcmd_used && id >= static_cast<ZV_S32>(H264_MAX_CORES))) {
        VLOG_ASSERT();
        return;
    }
    DARUDEDWL* dwl = d->asic.dwl;
    const int grp = static_cast<int>(d->asic.group);
    // the writer stops writing to the picture before its core or buffer can go to another
    mc_ll_end(d, static_cast<ZV_U32>(id));
    // a copy: once the core or command buffer is given back, the next picture takes the record
    const H264McRecord r = d->mc_rec[id];
    ZV_U32 regs[H264_REG_WORDS] = {};
    regs[0] = d->regs[0];
    if (!d->vcmd_used) {
        for (ZV_U32 w = 1; w < 576; ++w) regs[w] = DWLReadReg(dwl, id, 4 * w);
    } else {
        if (d->mc_off == 2) return;
        if (DWLCmdBufGetStatus(dwl, regs, static_cast<ZV_U32>(id)) != 0)
            VLOG_ERR("VdGrp=%d, cmdbuf_id:%d, no status", grp, static_cast<int>(id));
    }
    const ZV_U32 status = irq_of(GetDecRegister(regs, kRegIrqStatus));
    const bool field = r.hw_bits != FB_HW_OUT_FRAME;
    ZV_U32 error = 0;
    if (status & H264_IRQ_READY) {
        if (r.written) MCValidateRefPicStatus(r, GetDecRegister(regs, 72) * (field ? 8 : 16));
    } else {
        if ((status & H264_IRQ_BUFFER_EMPTY) && !d->vcmd_used) {
            // a picture cannot wait for more data on another core: it ends here
            DWLDisableHw(dwl, id, 4, regs[1] | 0x30u);
        }
        // no motion vectors of the failed picture are taken by later pictures
        if (r.dmv && r.dmv->virtual_address) {
            const ZV_U64 bytes = static_cast<ZV_U64>(r.mbs) * (r.high10 ? 80 : 64);
            const ZV_U64 at = r.hw_bits == FB_HW_OUT_FIELD_BOT ? bytes / 2 : 0;
            const ZV_U64 n = field ? bytes / 2 : bytes;
            if (at + n <= r.dmv->size) std::memset(static_cast<ZV_U8*>(r.dmv->virtual_address) + at, 0, n);
        }
        invalidate_tag(r);
        error = field ? r.mbs / 2 : r.mbs;
        if (error == 0) error = 1;
        VLOG_ERR("VdGrp=%d, core %d: picture failed, status 0x%x", grp, static_cast<int>(r.slot), status);
    }
    const bool b_slice = GetDecRegister(regs, kRegBSlice) != 0;
    if ((status & H264_IRQ_READY) && d->asic.refcache_enable) {
        // the cache figures of the finished picture, as a run on one core gathers them
        if (b_slice) RefCacheCollectFieldStats(&d->asic.refcache, regs);
        else RefCacheCollectStats(&d->asic.refcache, regs, 0, r.dmv_enable, r.is_idr);
    }
    const ZV_U32 per_mb = r.mbs ? GetDecRegister(regs, 1011) / r.mbs : 0;
    if (r.dpb && r.dpb->fb_list && r.out_id < MAX_FRAME_BUFFER_NUMBER)
        H264MarkOutputPicInfo(r.dpb->fb_list, r.out_id, error, per_mb);
    VLOG_DBG("[DMV]VdGrp=%d, before H264DisableDMVBuffer", grp);
    H264DisableDMVBuffer(r.dpb, r.slot);
    mc_mark_picture(r, error, per_mb, b_slice && d->asic.h264_profile_support != 1);
    if (d->concealed_mbs) *d->concealed_mbs = error;
    if (!d->vcmd_used) {
        core_idle(d, id);
        DWLReleaseHw(dwl, id);
    } else {
        const ZV_S32 rc = DWLReleaseCmdBuf(dwl, static_cast<ZV_U32>(id));
        if (rc != 0) VLOG_ERR("DWLReleaseCmdBuf failed! ret:%d", rc);
        give_slot_back(d, r.slot);
    }
    // the core's B-slice report: later pictures keep their motion vectors for direct prediction
    if (b_slice) {
        if (d->asic.h264_profile_support == 1) VLOG_ASSERT();
        else if (!d->asic.asic_buff.dmv_enable) d->asic.asic_buff.dmv_enable = 1;
    }
    if (r.place != VDEC_MC_NO_PLACE) VdecMcOrderEnd(&d->mc_order, r.place, d->stream_consumed_callback);
    else VdecMcOrderGive(&d->mc_order, r.inputs, d->stream_consumed_callback, r.stream, r.user);
    if (r.dpb && r.dpb->fb_list && r.out_id < MAX_FRAME_BUFFER_NUMBER)
        H264ClearHWOutput(r.dpb->fb_list, r.out_id, r.hw_bits, 1);
    if (r.dpb) H264DecrementDPBRefCountExt(r.dpb, r.ref_ids);
    pthread_mutex_lock(&d->mc_mutex);
    if (d->mc_pending) --d->mc_pending;
    pthread_cond_broadcast(&d->mc_cond);
    pthread_mutex_unlock(&d->mc_mutex);
}

extern "C" ZV_U32 H264CountMcCores(const DecHwFeatures* const* features, ZV_U32 n) {
    if (!features) return 0;
    ZV_U32 available = n;
    for (ZV_U32 c = 0; c < n; ++c) {
        const DecHwFeatures* f = features[c];
        if (!H264HwFeature(f, H264DF_H264_SUPPORT) && !H264HwFeature(f, H264DF_HIGH10)) --available;
        if (H264HwFeature(f, H264DF_MC_CORE_PAIR)) {
            if (!H264HwFeature(f, H264DF_MC_CORE_PAIR_SECOND) && available) --available;
            ++c;  // the pair's second core is this one's
        }
    }
    return available;
}

extern "C" ZV_S32 H264DecHwEnableMc(H264DecHw* d, H264StreamConsumedCb cb) {
    if (!d || !d->asic.dwl) {
        VLOG_ASSERT();
        return -1;
    }
    d->stream_consumed_callback = cb;
    ZV_U32 n = DWLReadAsicCoreCount(H264_CLIENT_TYPE);
    if (n > H264_MAX_CORES) n = H264_MAX_CORES;
    const ZV_U32 usable = h264_cores(n);
    if (usable < 2) {
        // one core: pictures run one after the other, the inputs are given up by the decode call
        VLOG_INFO("VdGrp=%d, multi-core off: %d cores", static_cast<int>(d->asic.group), static_cast<int>(usable));
        d->mc_off = 1;
        return 0;
    }
    d->b_mc = 1;
    d->asic.b_mc = 1;
    d->n_cores = n;
    d->n_cores_available = usable;
    d->asic.n_cores = n;
    SetDecRegister(d->regs, 984, 1);
    SetDecRegister(d->regs, 985, 1);
    if (d->vcmd_used) {
        VdecOwnerInfo owner{};
        const ZV_U32 rc = FifoInit(d->n_cores_available, &d->cmdbuf_core_fifo, &owner);
        if (rc != 0) {
            VLOG_CR("FifoInit FAILED! %d", static_cast<int>(rc));
            d->cmdbuf_core_fifo = nullptr;
            return static_cast<ZV_S32>(rc);
        }
        for (ZV_U32 c = 0; c < d->n_cores_available; ++c) {
            const ZV_U32 prc = FifoPush(d->cmdbuf_core_fifo, reinterpret_cast<FifoObject>(static_cast<uintptr_t>(c)), 0);
            if (prc != 0) {
                VLOG_CR("FifoPush FAILED! %d", static_cast<int>(prc));
                return static_cast<ZV_S32>(prc);
            }
        }
    }
    return 0;
}

extern "C" ZV_S32 H264DecHwMcWaitIdle(H264DecHw* d) {
    if (!d || !d->asic.dwl) return 0;
    // the hardware time-out ends every picture; the bound only ends a listener that stopped
    constexpr int k_slices = 600;  // of 100 ms
    pthread_mutex_lock(&d->mc_mutex);
    for (int n = 0; d->mc_pending != 0 && n < k_slices; ++n) {
        struct timespec until = ZV_VdecDeadline(CLOCK_REALTIME, 100);
        pthread_cond_timedwait(&d->mc_cond, &d->mc_mutex, &until);
    }
    const ZV_U32 left = d->mc_pending;
    pthread_mutex_unlock(&d->mc_mutex);
    if (left == 0) return 0;
    VLOG_CR("VdGrp=%d, %d pictures still on the hardware", static_cast<int>(d->asic.group), static_cast<int>(left));
    return -1;
}

extern "C" ZV_VOID H264DecHwDisableMc(H264DecHw* d) {
    if (!d || !d->b_mc) return;
    // Once every picture on the cores has ended, a ready callback still delivered for one of
    // their command buffers is stale (mc_off 2). The wait is for those pictures alone: waiting
    // until no buffer of the list is held would wait for the caller to take the old sequence's
    // pictures, on the caller's own thread.
    const bool idle = H264DecHwMcWaitIdle(d) == 0;
    d->b_mc = 0;
    d->asic.b_mc = 0;
    d->mc_off = d->vcmd_used && idle ? 2 : 1;
    d->n_cores = 1;
    d->n_cores_available = 0;
    d->asic.n_cores = 1;
    SetDecRegister(d->regs, 984, 0);
    SetDecRegister(d->regs, 985, 0);
    VLOG_NOTICE("VdGrp=%d, multi-core switched off", static_cast<int>(d->asic.group));
}

extern "C" ZV_S32 H264DecHwInit(H264DecHw* d, DARUDEDWL* dwl, ZV_U32 grp) {
    if (!d || !dwl) {
        VLOG_ASSERT();
        return -1;
    }
    std::memset(static_cast<void*>(d), 0, sizeof(*d));
    const DecHwFeatures* hw = nullptr;
    DWLGetReleaseHwFeaturesByClientType(H264_CLIENT_TYPE, &hw);
    if (!hw) {
        VLOG_CR("VdGrp=%d, no H.264 decoder", static_cast<int>(grp));
        return -1;
    }
    d->hw_feature = hw;
    d->asic_id = DWLReadAsicID(H264_CLIENT_TYPE);
    d->regs[0] = d->asic_id;
    SetDecRegister(d->regs, kRegDecMode, H264_DEC_MODE);
    SetCommonConfigRegs(d->regs, 6);
    SetDecRegister(d->regs, 956, 1);
    SetDecRegister(d->regs, 957, static_cast<ZV_U32>(-5));
    SetDecRegister(d->regs, 958, 20);
    d->asic.group = grp;
    d->asic.dwl = dwl;
    d->asic.regs = d->regs;
    d->asic.n_cores = 1;
    d->n_cores = 1;
    d->vcmd_used = DWLVcmdCores(H264_CLIENT_TYPE) ? 1 : 0;
    d->cmdbuf_id = 0xFFFFFFFFu;
    VdecMcOrderInit(&d->mc_order, grp);
    pthread_mutex_init(&d->mc_mutex, nullptr);
    pthread_cond_init(&d->mc_cond, nullptr);
    pthread_mutex_init(&d->protect_mutex, nullptr);
    pthread_mutex_init(&d->pp_mutex, nullptr);
    pthread_mutex_init(&d->ll_mutex, nullptr);
    pthread_cond_init(&d->ll_cond, nullptr);
    d->ll.cmdbuf = 0xFFFFFFFFu;
    return 0;
}

extern "C" ZV_VOID H264DecHwStop(H264DecHw* d) {
    if (!d || !d->asic.dwl) return;
    H264DecHwMcWaitIdle(d);  // pictures on the cores end with their references
    if (d->asic_running) {  // a picture left waiting for stream
        SetDecRegister(d->regs, kRegIrqStatus, 0);
        SetDecRegister(d->regs, kRegDecEnableA, 0);
        SetDecRegister(d->regs, kRegDecEnableB, 0);
        if (!d->vcmd_used && d->hw_reserved) DWLDisableHw(d->asic.dwl, d->asic.core_id, 4, d->regs[1] | 0x10u);
        drop_refs(d);
    }
    release_hw(d);
}

extern "C" ZV_VOID H264DecHwRelease(H264DecHw* d) {
    if (!d || !d->asic.dwl) return;
    H264DecHwStop(d);
    if (d->cmdbuf_core_fifo) {
        FifoRelease(d->cmdbuf_core_fifo);
        d->cmdbuf_core_fifo = nullptr;
    }
    pthread_mutex_destroy(&d->mc_mutex);
    pthread_cond_destroy(&d->mc_cond);
    pthread_mutex_destroy(&d->protect_mutex);
    pthread_mutex_destroy(&d->pp_mutex);
    pthread_mutex_destroy(&d->ll_mutex);
    pthread_cond_destroy(&d->ll_cond);
    VdecMcOrderRelease(&d->mc_order);
    d->asic.dwl = nullptr;
}

extern "C" ZV_S32 H264DecHwSetPpUnits(H264DecHw* d, const PpUnitConfig cfg[3]) {
    const H264SeqParamSet* s = d ? d->asic.sps : nullptr;
    if (!s || !cfg) {
        VLOG_ASSERT();
        return -1;
    }
    const ZV_U32 depth = s->bit_depth_luma > 8 || s->bit_depth_chroma > 8 ? 10 : 8;
    pthread_mutex_lock(&d->pp_mutex);
    PpUnitSetIntConfig(d->ppu_cfg, cfg, depth, 1, s->chroma_format_idc == 0, s->chroma_format_idc);
    const ZV_U32 rc = CheckPpUnitConfig(d->hw_feature, 16 * s->pic_width_in_mbs, 16 * s->pic_height_in_mbs,
                                        s->frame_mbs_only_flag ? 0 : 1, depth, d->ppu_cfg);
    pthread_mutex_unlock(&d->pp_mutex);
    d->asic.pp_enabled = 0;
    for (const PpUnitIntConfig& u : d->ppu_cfg) d->asic.pp_enabled |= u.enabled;
    if (rc != 0) {
        VLOG_CR("CheckPpUnitConfig failed!");
        return -1;
    }
    if (CheckDelogo(nullptr, nullptr, nullptr) != 0) {  // the delogo regions (none carried)
        VLOG_CR("CheckDelogo failed!");
        return -1;
    }
    return 0;
}

extern "C" ZV_VOID h264StreamPosUpdate(H264DecHw* d) {
    if (!d || !d->hw_strm_curr) {
        VLOG_ASSERT();
        return;
    }
    const DwlStreamByteReader read = DWLSelectStreamByteReader(d->asic.group);
    ZV_U32 start_code = 0;
    if (d->hw_strm_left >= 3) {
        const ZV_U8 b0 = read(byte_at(d, 0), 0), b1 = read(byte_at(d, 1), 0), b2 = read(byte_at(d, 2), 0);
        start_code = b0 == 0 && b1 == 0 && b2 <= 1 ? 1 : 0;
    }
    if (start_code && d->frame_num_fixed) {
        // the prefix is skipped: the window starts at the NAL header
        ZV_U32 k = 0;
        while (k < d->hw_strm_left && read(byte_at(d, k), 0) == 0) ++k;
        if (k < d->hw_strm_left) ++k;
        d->hw_strm_curr = byte_at(d, k);
        d->hw_strm_curr_bus += k;
        if (d->hw_strm_buf && d->hw_strm_curr_bus >= d->hw_strm_buf_bus + d->hw_strm_buf_len)
            d->hw_strm_curr_bus -= d->hw_strm_buf_len;
        d->hw_strm_left -= k;
        start_code = 0;
    }
    SetDecRegister(d->regs, kRegStartCode, d->force_start_code ? 1 : start_code);
    const ZV_U32 off = static_cast<ZV_U32>(d->hw_strm_curr_bus & offset_mask(d));
    d->hw_strm_start_bit = 8 * off;
    SetDecRegister(d->regs, kRegStartBit, d->hw_strm_start_bit);
    const ZV_U32 length = d->hw_strm_left + off;
    const ZV_U64 start = d->hw_strm_curr_bus & ~static_cast<ZV_U64>(offset_mask(d));
    if (!d->use_ringbuffer) {
        set_addr(d, kRegStrmLo, kRegStrmHi, start);
        SetDecRegister(d->regs, kRegBufOff, 0);
        SetDecRegister(d->regs, kRegBufLen, length);
    } else {
        if (d->hw_strm_buf_bus & 0xF) VLOG_ASSERT();
        set_addr(d, kRegStrmLo, kRegStrmHi, d->hw_strm_buf_bus);
        SetDecRegister(d->regs, kRegBufOff, static_cast<ZV_U32>((d->hw_strm_curr_bus - d->hw_strm_buf_bus) & ~0xFull));
        SetDecRegister(d->regs, kRegBufLen, d->hw_strm_buf_len);
    }
    SetDecRegister(d->regs, kRegStrmLen, length);
    if (d->low_latency) {
        // the writer announces the picture's data while the core runs: nothing is there yet
        SetDecRegister(d->regs, kRegStrmLen, 0);
        SetDecRegister(d->regs, kRegStrmEndMark, 0);
        d->ll_strm_bus = static_cast<ZV_U32>(start);
    }
}

extern "C" ZV_S32 ZV_H264AsicAbort(ZV_U32 grp, H264DecHw* d) {
    if (!d) {
        VLOG_ASSERT();
        return 0;
    }
    d->asic_running = 0;
    const ZV_S32 rc = ZV_DWLReserveCmdBufAbort(grp, d->cmdbuf_id, d->asic.dwl);
    if (rc != 0)
        VLOG_WARN("VdGrp=%d, cmdbuf_id:%d, DWLReserveCmdBufAbort ret:%d", static_cast<int>(grp),
                  static_cast<int>(d->cmdbuf_id), rc);
    drop_refs(d);
    VLOG_DBG("VdGrp=%d, after DecrementDPBRefCount", static_cast<int>(grp));
    return 0;
}

namespace {

constexpr ZV_U32 k_ll_step = 256;
constexpr ZV_U32 k_no_cmdbuf = 0xFFFFFFFFu;
// Set at a low-latency picture's first update; while set, each update rewrites the length.
std::atomic<ZV_U32> s_ll_update_pending{0};

// Read-change-write of one field in its word on the window's core, or the change of that word
// of its command buffer (queued or running) through the driver; nothing once the picture is over.
void set_core_field(H264DecHw* d, const H264LlWindow* w, ZV_U32 field, ZV_U32 value) {
    if (w->core_done) return;
    const ZV_U32 word = hw_dec_reg_spec[field].word;
    if (word == 0 || word >= H264_REG_WORDS) return;
    ZV_U32 image[H264_REG_WORDS] = {};
    image[0] = d->regs[0];  // the identity word the field accessors check
    if (w->cmdbuf != k_no_cmdbuf) {
        SetDecRegister(image, field, 0xFFFFFFFFu);
        const ZV_U32 mask = image[word];
        image[word] = 0;
        SetDecRegister(image, field, value);
        if (ZV_DWLCmdBufPatchReg(d->asic.dwl, w->cmdbuf, word, mask, image[word]) < 0)
            VLOG_ERR("VdGrp=%d, cmdbuf_id:%d, field %d not changed", static_cast<int>(d->asic.group),
                     static_cast<int>(w->cmdbuf), static_cast<int>(field));
        return;
    }
    image[word] = DWLReadRegFromHw(d->asic.dwl, w->core, 4 * word);
    SetDecRegister(image, field, value);
    DWLWriteRegToHw(d->asic.dwl, w->core, 4 * word, image[word]);
}

// The window's core is enabled, or its command buffer has not finished.
bool core_enabled(H264DecHw* d, const H264LlWindow* w) {
    if (w->core_done || !w->core_started) return false;
    if (w->cmdbuf != k_no_cmdbuf) return ZV_DWLCmdBufPatchReg(d->asic.dwl, w->cmdbuf, 1, 0, 0) == 1;
    return (DWLReadRegFromHw(d->asic.dwl, w->core, 4) & 1u) != 0;
}

// The window the writer's data goes to (ll_mutex held): with one core the running picture's;
// with several the oldest running picture that has not had its last chunk.
H264LlWindow* pick(H264DecHw* d) {
    if (!d->b_mc) return d->ll.active ? &d->ll : nullptr;
    H264LlWindow* best = nullptr;
    for (H264LlWindow& w : d->mc_ll)
        if (w.active && !w.last_seen && (!best || static_cast<ZV_S32>(w.seq - best->seq) < 0)) best = &w;
    return best;
}

// A window opens for the picture being started, on its core or in its command buffer
// (ll_mutex held); `started`: the core already runs it.
void open_window(H264DecHw* d, H264LlWindow* w, bool started) {
    std::memset(static_cast<void*>(w), 0, sizeof(*w));
    w->strm_bus = d->ll_strm_bus;
    w->sent = d->ll_strm_bus;
    w->cmdbuf = d->vcmd_used ? d->cmdbuf_id : k_no_cmdbuf;
    w->core = d->asic.core_id;
    w->first = 1;
    w->active = 1;
    w->core_started = started ? 1 : 0;
    w->seq = ++d->ll_seq;
}

// The window closes: its picture is over (ll_mutex held).
void close_window(H264DecHw* d, H264LlWindow* w) {
    w->core_done = 1;
    if (w->active) {
        w->active = 0;
        if (!w->last_seen) w->final_len = w->total;
    }
    pthread_cond_broadcast(&d->ll_cond);
}

// One core: the core has stopped, the writer's later updates find no picture.
void end_low_latency(H264DecHw* d) {
    if (!d->low_latency) return;
    pthread_mutex_lock(&d->ll_mutex);
    close_window(d, &d->ll);
    pthread_mutex_unlock(&d->ll_mutex);
}

// One core: the core runs the picture (or its command buffer is linked): the writer's
// announcements go to it from now.
void ll_open(H264DecHw* d) {
    if (!d->low_latency) return;
    pthread_mutex_lock(&d->ll_mutex);
    open_window(d, &d->ll, true);
    pthread_mutex_unlock(&d->ll_mutex);
}

// Multi-core: the window of the picture about to start in slot `id`, before the core or buffer
// is started (its ready callback may come at once after that).
void mc_ll_bind(H264DecHw* d, ZV_U32 id) {
    if (!d->low_latency) return;
    pthread_mutex_lock(&d->ll_mutex);
    open_window(d, &d->mc_ll[id], false);
    pthread_mutex_unlock(&d->ll_mutex);
}

// Multi-core: the picture's core or buffer is started; an abort that came before gets its end
// marked now.
void mc_ll_started(H264DecHw* d, ZV_U32 id) {
    if (!d->low_latency) return;
    pthread_mutex_lock(&d->ll_mutex);
    H264LlWindow* w = &d->mc_ll[id];
    if (!w->core_done) {
        w->core_started = 1;
        if (w->active && w->last_seen && w->first) {
            set_core_field(d, w, kRegStrmLen, 0);
            set_core_field(d, w, kRegStrmEndMark, 1);
        }
    }
    pthread_mutex_unlock(&d->ll_mutex);
}

// Multi-core: waits until the writer has announced the picture's last chunk (or an abort or the
// picture's end closed its window); the stream window then moves to the end of what was
// announced, as the picture's input ends there. Nothing announced leaves the window as it is.
void mc_ll_wait(H264DecHw* d, ZV_U32 id) {
    if (!d->low_latency) return;
    H264LlWindow* w = &d->mc_ll[id];
    pthread_mutex_lock(&d->ll_mutex);
    while (w->active && !w->last_seen && !d->abort) {
        struct timespec until = ZV_VdecDeadline(CLOCK_REALTIME, 10);
        pthread_cond_timedwait(&d->ll_cond, &d->ll_mutex, &until);
    }
    const bool announced = !w->first;
    const ZV_U32 end = w->strm_bus + (w->active && !w->last_seen ? w->total : w->final_len);
    pthread_mutex_unlock(&d->ll_mutex);
    if (!announced) return;
    ZV_U32 n = end - static_cast<ZV_U32>(d->hw_strm_curr_bus);
    if (n >= 0x80000000u) n = 0;  // the stream start skipped by a start code lies beyond it
    if (n > d->hw_strm_left) n = d->hw_strm_left;
    d->hw_strm_curr += n;
    d->hw_strm_curr_bus += n;
    d->hw_strm_left -= n;
    if (d->use_ringbuffer && d->hw_strm_buf && d->hw_strm_curr >= d->hw_strm_buf + d->hw_strm_buf_len) {
        d->hw_strm_curr -= d->hw_strm_buf_len;
        d->hw_strm_curr_bus -= d->hw_strm_buf_len;
    }
    d->hw_strm_pos_updated = 1;
}

// Multi-core: the ready callback closes the picture's window before its core or buffer goes.
void mc_ll_end(H264DecHw* d, ZV_U32 id) {
    if (!d->low_latency) return;
    pthread_mutex_lock(&d->ll_mutex);
    close_window(d, &d->mc_ll[id]);
    pthread_mutex_unlock(&d->ll_mutex);
}

}  // namespace

extern "C" ZV_VOID H264DecHwUpdateStreamLength(H264DecHw* d, ZV_U32 last, ZV_U32 write_pos) {
    if (!d || !d->asic.dwl || !d->low_latency) return;
    pthread_mutex_lock(&d->ll_mutex);
    H264LlWindow* w = nullptr;
    for (;;) {
        w = pick(d);
        // until the run has the core going, or has ended without it
        if (!w || !w->first || core_enabled(d, w)) break;
        pthread_mutex_unlock(&d->ll_mutex);
        sched_yield();
        pthread_mutex_lock(&d->ll_mutex);
    }
    if (!w) {
        pthread_mutex_unlock(&d->ll_mutex);
        return;
    }
    if (w->first) {
        w->sent = w->strm_bus;
        w->total = 0;
        s_ll_update_pending.store(1);
        w->first = 0;
    }
    // unsigned 32-bit distances; a position behind the announced one adds nothing
    bool marked = false;
    while (write_pos - w->sent >= k_ll_step && write_pos - w->sent < 0x80000000u) {
        w->sent += k_ll_step;
        w->total += k_ll_step;
        if (last && w->sent == write_pos) {
            set_core_field(d, w, kRegStrmLen, w->total);  // the core reads it once the mark is there
            set_core_field(d, w, kRegStrmEndMark, 1);
            marked = true;
        }
    }
    if (!last) {
        if (s_ll_update_pending.load()) set_core_field(d, w, kRegStrmLen, w->total);
    } else if (!marked) {
        if (write_pos != w->sent && write_pos - w->sent < k_ll_step) {
            w->total += write_pos - w->sent;
            w->sent = write_pos;
        }
        set_core_field(d, w, kRegStrmLen, w->total);  // the length before the end mark
        set_core_field(d, w, kRegStrmEndMark, 1);
    }
    if (last) {
        s_ll_update_pending.store(0);
        w->last_seen = 1;
        w->final_len = w->total;
        pthread_cond_broadcast(&d->ll_cond);
    }
    if (w->active && !core_enabled(d, w)) {
        w->active = 0;
        w->final_len = w->total;
        pthread_cond_broadcast(&d->ll_cond);
    }
    pthread_mutex_unlock(&d->ll_mutex);
}

extern "C" ZV_VOID H264DecHwLowLatencyAbort(H264DecHw* d) {
    if (!d || !d->asic.dwl || !d->low_latency) return;
    pthread_mutex_lock(&d->ll_mutex);
    auto end = [&](H264LlWindow* w) {
        if (!w->active || w->last_seen) return;
        w->last_seen = 1;
        w->final_len = w->total;
        // the core reads what it was told and stops there (a core not started yet is told so
        // when it is)
        if (!core_enabled(d, w)) return;
        set_core_field(d, w, kRegStrmLen, w->first ? 0 : w->total);
        set_core_field(d, w, kRegStrmEndMark, 1);
    };
    end(&d->ll);
    for (H264LlWindow& w : d->mc_ll) end(&w);
    pthread_cond_broadcast(&d->ll_cond);
    pthread_mutex_unlock(&d->ll_mutex);
}

extern "C" ZV_U32 H264RunAsic(H264DecHw* d, H264AsicBuff* ab) {
    if (!d || !ab || !d->asic.dwl) {
        VLOG_ASSERT();
        return H264_RUN_SYSTEM_ERROR;
    }
    DARUDEDWL* dwl = d->asic.dwl;
    const int grp = static_cast<int>(d->asic.group);
    if (!d->asic_running) {
        if (!d->hw_reserved && !reserve(d)) {
            end_low_latency(d);
            return H264_RUN_RESERVE_FAILED;
        }
        d->asic_running = 1;
        if (const ZV_U32 failed = program_picture(d, ab)) {
            end_low_latency(d);
            release_hw(d);
            drop_refs(d);
            return failed;
        }
        if (d->b_mc) return mc_start(d, ab);
        SetDecRegister(d->regs, kRegDecEnableB, 1);
        if (!d->vcmd_used) {
            DecRegsFlushToHw(dwl, d->asic.core_id, d->regs, unit_count(d));  // every unit's block
            DWLEnableHw(dwl, d->asic.core_id, 4, d->regs[1]);
            ll_open(d);
        } else {
            if (DWLCmdBufSetRegs(dwl, d->cmdbuf_id, d->regs, d->core_window, 0) != 0) {
                release_hw(d);
                drop_refs(d);
                return H264_RUN_SYSTEM_ERROR;
            }
            const ZV_U32 dbg[1] = {d->asic.group};
            const ZV_S32 rc = DWLEnableCmdBuf(dwl, d->cmdbuf_id, d->fbc_words.word, dbg);
            if (rc != 0) VLOG_CR("VdGrp=%d, DWLEnableCmdBuf ret:%d", grp, rc);
            ll_open(d);
        }
    } else if (d->b_mc) {
        VLOG_ASSERT();  // a picture on another core cannot go on
        return H264_RUN_SYSTEM_ERROR;
    } else if (d->vcmd_used) {
        // the picture left by a buffer-empty stop goes on in a new command buffer: the whole
        // image again, its stream words at the new data
        if (!d->hw_reserved && !reserve(d)) return H264_RUN_RESERVE_FAILED;
        h264StreamPosUpdate(d);
        SetDecRegister(d->regs, kRegDecEnableB, 1);
        if (DWLCmdBufSetRegs(dwl, d->cmdbuf_id, d->regs, d->core_window, 0) != 0) {
            release_hw(d);
            drop_refs(d);
            return H264_RUN_SYSTEM_ERROR;
        }
        const ZV_U32 dbg[1] = {d->asic.group};
        const ZV_S32 rc = DWLEnableCmdBuf(dwl, d->cmdbuf_id, d->fbc_words.word, dbg);
        if (rc != 0) VLOG_CR("VdGrp=%d, DWLEnableCmdBuf ret:%d", grp, rc);
        ll_open(d);
    } else {
        // the picture the core holds after a buffer-empty stop: the stream words only
        h264StreamPosUpdate(d);
        for (ZV_U32 f : kStreamFields) {
            const ZV_U32 w = hw_dec_reg_spec[f].word;
            DWLWriteReg(dwl, d->asic.core_id, 4 * w, d->regs[w]);
        }
        SetDecRegister(d->regs, kRegDecEnableB, 1);  // the stop dropped the enable bit with the status
        DWLEnableHw(dwl, d->asic.core_id, 4, d->regs[1]);
        ll_open(d);
    }

    bool aborted = false;
    const ZV_S32 wrc = wait_hw(d, &aborted);
    if (aborted || wrc != 0) {
        end_low_latency(d);
        SetDecRegister(d->regs, kRegIrqStatus, 0);
        SetDecRegister(d->regs, kRegDecEnableA, 0);
        SetDecRegister(d->regs, kRegDecEnableB, 0);
        if (!d->vcmd_used && d->hw_reserved) DWLDisableHw(dwl, d->asic.core_id, 4, 0);
        release_hw(d);
        drop_refs(d);
        if (aborted) return H264_RUN_RESERVE_FAILED;
        VLOG_CR("DWLWaitHwReady ret:%d", wrc);
        return wrc == -1 ? H264_RUN_SYSTEM_ERROR : H264_RUN_TIMEOUT;
    }
    if (!d->vcmd_used) DecRegsRefreshFromHw(dwl, d->asic.core_id, d->regs, unit_count(d));
    else DWLCmdBufReadRegs(dwl, d->cmdbuf_id, d->regs);
    end_low_latency(d);
    const ZV_U32 status = irq_of(GetDecRegister(d->regs, kRegIrqStatus));
    SetDecRegister(d->regs, kRegIrqStatus, 0);
    SetDecRegister(d->regs, kRegDecEnableA, 0);
    VLOG_DBG("VdGrp=%d, ReleaseCmdBuf done, dec_cont->pic_number:%d, asic_status:0x%x, b_slice_detected:0x%x", grp,
             static_cast<int>(d->asic.pic.pic_number), status, GetDecRegister(d->regs, kRegBSlice));
    if (GetDecRegister(d->regs, kRegBSlice)) {
        if (d->asic.h264_profile_support == 1) VLOG_ASSERT();
        ab->dmv_enable = 1;
        SetDecRegister(d->regs, kRegBSlice, 0);
    }
    if (!(status & H264_IRQ_BUFFER_EMPTY)) {
        release_hw(d);
        drop_refs(d);
    } else if (d->vcmd_used) {
        // the buffer has ended: it goes back while the picture waits for stream, so the core
        // serves other groups meanwhile; the picture keeps its references
        release_hw(d);
        d->asic_running = 1;
    }
    if (d->asic.rlc_mode) return status;
    return pos_after_run(d, status);
}
