// HEVC hardware run, stream side: the stream window registers, the position after a run and
// the abort of a pending reservation.
#include "hevc_run.h"

#include <cstring>

#include "hevc_asic.h"
#include "hevc_asic_buffers.h"
#include "hevc_features.h"
#include "hevc_internal.h"
#include "hevc_usrpic.h"
#include "vdec_time.h"

namespace {

enum : ZV_U32 {
    kRegLlEnd = 67,
    kRegStartBit = 81,
    kRegStrmLen = 158,
    kRegStartCode = 346,
    kRegStrmHi = 1231,
    kRegStrmLo = 1233,
    kRegBufLen = 1361,
    kRegBufOff = 1362,
};

DARUDEDWL* dwl_of(const HevcDecContainer* d) { return static_cast<DARUDEDWL*>(const_cast<ZV_VOID*>(d->dwl)); }

// A bus address as a low and, with 64-bit addressing, a high field.
void set_addr(HevcDecContainer* d, ZV_U32 lo, ZV_U32 hi, ZV_U64 bus) {
    SetDecRegister(d->regs, lo, static_cast<ZV_U32>(bus));
    if (HevcHwFeature(d->hw_feature, HDF_ADDR64_SUPPORT)) {
        SetDecRegister(d->regs, hi, static_cast<ZV_U32>(bus >> 32));
    } else {
        if (bus >> 32) VLOG_ASSERT();
        SetDecRegister(d->regs, hi, 0);
    }
}

// The fields a continuation writes again: the stream window, and whether its data ends the
// picture.
const ZV_U32 kStreamFields[] = {kRegStartCode, kRegStartBit, kRegStrmLen, kRegStrmLo,
                                kRegStrmHi,    kRegBufLen,   kRegBufOff,  kRegLlEnd};

// Byte k after the stream position, wrapping at the buffer end.
const ZV_U8* byte_at(const HevcDecContainer* d, ZV_U32 k) {
    const ZV_U8* p = d->hw_strm_curr + k;
    if (d->hw_strm_buf && d->hw_strm_buf_len && p >= d->hw_strm_buf + d->hw_strm_buf_len) p -= d->hw_strm_buf_len;
    return p;
}

}  // namespace

extern "C" ZV_VOID HevcStreamPosUpdate(HevcDecContainer* d) {
    if (!d) {
        VLOG_ASSERT();
        return;
    }
    ZV_U32 start_code = d->force_start_code ? 1 : 0;
    if (!start_code && d->hw_strm_curr && d->hw_strm_left >= 3) {
        const DwlStreamByteReader read = DWLSelectStreamByteReader(d->zv_ep.inst_id);
        const ZV_U8 b0 = read(byte_at(d, 0), 0), b1 = read(byte_at(d, 1), 0), b2 = read(byte_at(d, 2), 0);
        start_code = b0 == 0 && b1 == 0 && b2 <= 1 ? 1 : 0;
    }
    SetDecRegister(d->regs, kRegStartCode, start_code);
    d->hw_strm_start_bit = static_cast<ZV_U32>(d->hw_strm_curr_bus & 0xF) * 8;
    SetDecRegister(d->regs, kRegStartBit, d->hw_strm_start_bit);
    const ZV_U64 aligned = d->hw_strm_curr_bus & ~0xFull;
    if (!d->use_ringbuffer) {
        set_addr(d, kRegStrmLo, kRegStrmHi, aligned);
        SetDecRegister(d->regs, kRegBufOff, 0);
        SetDecRegister(d->regs, kRegBufLen,
                       static_cast<ZV_U32>(d->hw_strm_buf_len + d->hw_strm_buf_bus - aligned));
    } else {
        if (d->hw_strm_buf_bus & 0xF) VLOG_ASSERT();
        set_addr(d, kRegStrmLo, kRegStrmHi, d->hw_strm_buf_bus);
        SetDecRegister(d->regs, kRegBufOff, static_cast<ZV_U32>((d->hw_strm_curr_bus - d->hw_strm_buf_bus) & ~0xFull));
        SetDecRegister(d->regs, kRegBufLen, d->hw_strm_buf_len);
    }
    const ZV_U32 len = d->hw_strm_left + d->hw_strm_start_bit / 8;
    if (!d->low_latency) {
        SetDecRegister(d->regs, kRegStrmLen, len);
        return;
    }
    pthread_mutex_lock(&d->ll_mutex);
    HevcLlWindow& w = d->ll;
    w = HevcLlWindow{};
    w.strm_bus = d->hw_strm_curr_bus;
    w.strm_len = len;
    w.active = 1;
    w.first = 1;
    w.unit = -1;  // bound to its core or buffer before the start
    SetDecRegister(d->regs, kRegStrmLen, 0);
    SetDecRegister(d->regs, kRegLlEnd, 0);
    pthread_mutex_unlock(&d->ll_mutex);
}

extern "C" ZV_U32 HevcStreamPosAfterRun(HevcDecContainer* d, ZV_U32 status, ZV_U64 hw_bus) {
    if (!d) {
        VLOG_ASSERT();
        return status;
    }
    ZV_U32 consumed;
    if (d->consume_all_input || (status & HEVC_IRQ_BUFFER_EMPTY)) {
        consumed = d->hw_strm_left;
    } else {
        const ZV_U64 old = d->hw_strm_curr_bus;
        const ZV_U64 base = old & ~0xFull;
        ZV_U64 hw = hw_bus;
        if (status == HEVC_IRQ_READY && hw == old && d->tile_mode == 0) hw = base + d->hw_strm_buf_len;
        ZV_U64 used = hw >= base ? hw - base : hw + d->hw_strm_buf_len - base;  // a wrap in a ring
        used -= old & 0xF;
        consumed = used > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<ZV_U32>(used);
    }
    if (d->low_latency) {
        pthread_mutex_lock(&d->ll_mutex);
        d->hw_strm_left = d->ll.announced_len;
        pthread_mutex_unlock(&d->ll_mutex);
    }
    const ZV_U32 left = d->hw_strm_left;
    if (consumed > left) {
        d->hw_strm_curr += left;
        d->hw_strm_curr_bus += left;
        d->hw_strm_left = 0;
        if (status & HEVC_IRQ_READY) {
            d->hw_strm_pos_updated = 1;
            return HEVC_IRQ_READY;
        }
    } else {
        d->hw_strm_curr += consumed;
        d->hw_strm_curr_bus += consumed;
        d->hw_strm_left = left - consumed;
    }
    if (d->hw_strm_buf && d->hw_strm_curr >= d->hw_strm_buf + d->hw_strm_buf_len) {
        d->hw_strm_curr -= d->hw_strm_buf_len;
        d->hw_strm_curr_bus -= d->hw_strm_buf_len;
    }
    d->hw_strm_pos_updated = 1;
    return status;
}

extern "C" ZV_S32 ZV_HevcAsicAbort(ZV_U32 grp, HevcDecContainer* d) {
    if (!d) {
        VLOG_ASSERT();
        return 0;
    }
    d->asic_running = 0;
    if (d->vcmd_used) {
        const ZV_S32 rc = ZV_DWLReserveCmdBufAbort(grp, d->cmdbuf_id, dwl_of(d));
        if (rc != 0) VLOG_WARN("VdGrp=%d, cmdbuf_id:%d, DWLReserveCmdBufAbort ret:%d", static_cast<int>(grp),
                               static_cast<int>(d->cmdbuf_id), rc);
    }
    DecrementDPBRefCount(&d->storage.dpb[0]);
    VLOG_DBG("VdGrp=%d, after DecrementDPBRefCount", static_cast<int>(grp));
    return 0;
}

namespace {

enum : ZV_U32 {
    kRegDecEnableA = 11,
    kRegWriteCtl = 12,
    kRegDecEnableB = 19,
    kRegCompressOff = 59,
    kRegCompressOn = 49,
    kRegCompressAux = 60,
    kRegLowLatency = 61,
    kRegOutWriteDis = 50,
    kRegRefWrite = 55,
    kRegPpOnly = 62,
    kRegWidthCb = 68,
    kRegHeightCb = 69,
    kRegLog2MinCb = 337,
    kRegNumRefs = 77,
    kRegScalingE = 82,
    kRegLongTerm = 805,
    kRegTileOption = 1377,
    kRegTileMode = 1375,
    kRegStrideY = 1390,
    kRegStrideC = 1391,
    kRegPpEnable = 1401,
    kRegIrqStatus = 1771,
};

// The address pairs of a reference slot.
const ZV_U32 kRefLumaLo[16] = {1020, 1027, 1033, 1039, 1045, 1051, 1059, 1070, 1079, 1089, 1099, 1109, 1119, 1129, 1139, 1149};
const ZV_U32 kRefLumaHi[16] = {1017, 1025, 1031, 1037, 1043, 1049, 1055, 1067, 1075, 1085, 1095, 1105, 1115, 1125, 1135, 1145};
const ZV_U32 kRefChromaLo[16] = {1158, 1160, 1162, 1164, 1166, 1168, 1170, 1173, 1177, 1180, 1182, 1184, 1186, 1188, 1190, 1192};
const ZV_U32 kRefChromaHi[16] = {1157, 1159, 1161, 1163, 1165, 1167, 1169, 1171, 1175, 1179, 1181, 1183, 1185, 1187, 1189, 1191};

ZV_U32 ceil_to(ZV_U64 v, ZV_U64 a) { return static_cast<ZV_U32>((v + a - 1) / a * a); }

bool is_irap(ZV_U32 nal) { return nal >= HEVC_NAL_BLA_W_LP && nal <= 23; }

// The scaling lists as the hardware reads them at the start of the misc buffer: DC values, then
// each size class transposed.
void write_scaling_lists(ZV_U8* out, const HevcScalingLists& l) {
    std::memset(out, 0, 1008);
    std::memcpy(out, &l.list[0][0][16], 8);
    struct Cls {
        ZV_U32 size_id, count, n, at;
    };
    const Cls cls[4] = {{0, 6, 4, 16}, {1, 6, 8, 112}, {2, 6, 8, 496}, {3, 2, 8, 880}};
    for (const Cls& c : cls)
        for (ZV_U32 m = 0; m < c.count; ++m) {
            const ZV_U8* src = l.list[c.size_id][c.size_id == 3 ? m * 3 : m];
            ZV_U8* dst = out + c.at + m * c.n * c.n;
            for (ZV_U32 r = 0; r < c.n; ++r)
                for (ZV_U32 col = 0; col < c.n; ++col) dst[c.n * col + r] = src[c.n * r + col];
        }
}

// The command buffer's release code (0 in direct mode); `after_failed_wait` logs a failure at
// ERROR level, as the caller reports its code itself.
ZV_S32 release_hw(HevcDecContainer* d, bool after_failed_wait = false) {
    DARUDEDWL* dwl = dwl_of(d);
    if (!d->vcmd_used) {
        DWLReleaseHw(dwl, d->core_id);
        return 0;
    }
    if (d->cmdbuf_id == 0xFFFFFFFFu) return 0;  // a picture between two buffers holds none
    const ZV_S32 rc = DWLReleaseCmdBuf(dwl, d->cmdbuf_id);
    if (rc != 0 && after_failed_wait) VLOG_ERR("VdGrp=%d, DWLReleaseCmdBuf ret:%d", static_cast<int>(d->zv_ep.inst_id), rc);
    else if (rc != 0) VLOG_CR("VdGrp=%d, DWLReleaseCmdBuf ret:%d", static_cast<int>(d->zv_ep.inst_id), rc);
    pthread_mutex_lock(&d->protect_mutex);
    d->cmdbuf_id = 0xFFFFFFFFu;
    pthread_mutex_unlock(&d->protect_mutex);
    return rc;
}

// Closes the low-latency window of a picture the core does not run (any more): the writer
// side stops waiting for the core.
void ll_stop(HevcDecContainer* d) { HevcLowLatencyStop(d); }

// Multi-core command-buffer mode: the core number taken for a picture goes back to the FIFO.
void give_core_back(HevcDecContainer* d, ZV_U32 core) {
    if (!d->b_mc || !d->vcmd_used || !d->cmdbuf_core_fifo) return;
    const ZV_U32 rc = FifoPush(d->cmdbuf_core_fifo, reinterpret_cast<FifoObject>(static_cast<uintptr_t>(core)), 0);
    if (rc != 0) VLOG_CR("FifoPush FAILED! 0x%x", rc);
}

// Multi-core direct mode: the core is no longer marked busy.
void core_idle(HevcDecContainer* d, ZV_S32 core) {
    if (d->b_mc && !d->vcmd_used && core >= 0 && static_cast<ZV_U32>(core) < HEVC_MAX_CORES) {
        pthread_mutex_lock(&d->dpb_mutex);
        d->core_busy[core] = 0;
        pthread_mutex_unlock(&d->dpb_mutex);
    }
}

// Reserves a core or a command buffer: false when none was had (the sentinel's case). With
// several cores a command buffer takes a core number from the FIFO, unless the picture goes on
// in it (`kept`) on the core it has taken.
bool reserve(HevcDecContainer* d, bool kept = false) {
    DARUDEDWL* dwl = dwl_of(d);
    const int grp = static_cast<int>(d->zv_ep.inst_id);
    if (!d->vcmd_used) {
        ZV_S32 core = 0;
        const ZV_S32 rc = DWLReserveHw(dwl, &core, 12u);
        if (rc != 0) {
            VLOG_WARN("VdGrp=%d, DWLReserveHw RET:%d", grp, rc);
            return false;
        }
        d->core_id = core;
        if (d->b_mc && static_cast<ZV_U32>(core) < HEVC_MAX_CORES) {
            pthread_mutex_lock(&d->dpb_mutex);
            d->core_busy[core] = 1;
            pthread_mutex_unlock(&d->dpb_mutex);
        }
        return true;
    }
    if (!kept) d->cmdbuf_core_idx = 0;
    if (!kept && d->b_mc && d->cmdbuf_core_fifo) {
        FifoObject o = nullptr;
        const ZV_U32 rc = FifoPop(d->cmdbuf_core_fifo, &o, 0);
        if (rc != 0) {
            VLOG_WARN("VdGrp=%d, FifoPop core RET:0x%x", grp, rc);
            return false;
        }
        d->cmdbuf_core_idx = static_cast<ZV_U32>(reinterpret_cast<uintptr_t>(o));
        if (d->cmdbuf_core_idx >= d->n_cores_available) d->cmdbuf_core_idx = 0;
    }
    pthread_mutex_lock(&d->protect_mutex);
    if (d->enContStatus == 30) {
        VLOG_DBG("VdGrp=%d, enContStatus:%d", grp, static_cast<int>(d->enContStatus));
        pthread_mutex_unlock(&d->protect_mutex);
        give_core_back(d, d->cmdbuf_core_idx);
        return false;
    }
    d->enContStatus = 20;
    pthread_mutex_unlock(&d->protect_mutex);
    const HevcSeqParamSet* s = d->storage.ps.active_sps;
    ZV_U32 id = 0xFFFFFFFFu;
    const ZV_S32 rc = DWLReserveCmdBuf(dwl, 12u, s ? s->pic_width : 0, s ? s->pic_height : 0, &id,
                                       d->zv_ep.inst_id);
    pthread_mutex_lock(&d->protect_mutex);
    const ZV_U32 status = d->enContStatus;
    if (rc == 0 && id <= 255) d->cmdbuf_id = id;
    if (status == 20) d->enContStatus = 21;
    pthread_mutex_unlock(&d->protect_mutex);
    if (rc == 0 && id > 255) {
        VLOG_WARN("VdGrp=%d, cmdbuf_id:%d, dec_cont->cmdbuf_id:%d", grp, static_cast<int>(id),
                  static_cast<int>(d->cmdbuf_id));
        give_core_back(d, d->cmdbuf_core_idx);
        return false;
    }
    if (rc != 0 || status == 30) {
        if (rc != 0) VLOG_WARN("VdGrp=%d, DWLReserveCmdBuf RET:%d", grp, rc);
        if (status == 30) VLOG_WARN("VdGrp=%d, enContStatus:%d", grp, static_cast<int>(status));
        if (rc == 0) {
            DWLReleaseCmdBuf(dwl, id);
            d->cmdbuf_id = 0xFFFFFFFFu;
        }
        give_core_back(d, d->cmdbuf_core_idx);
        ZV_HevcAsicAbort(d->zv_ep.inst_id, d);
        return false;
    }
    return true;
}

// A reserved core or command buffer given back before its picture started.
ZV_S32 unreserve(HevcDecContainer* d, ZV_U32 core, bool after_failed_wait = false) {
    const ZV_S32 rc = release_hw(d, after_failed_wait);
    core_idle(d, d->core_id);
    give_core_back(d, core);
    return rc;
}

// The hardware of a picture that ended, or was given up, on it (not in the ready callback): the
// core or command buffer goes back, with several cores the core's mark or number too.
void release_picture_hw(HevcDecContainer* d) { unreserve(d, d->cmdbuf_core_idx); }

// The set of per-core buffers (misc buffer, tile-column buffer, scaling tables) a picture takes:
// a decoder of one core has one set, whichever core the driver reserved for it in register mode.
ZV_U32 buffer_slot(const HevcDecContainer* d) {
    if (d->vcmd_used) return d->cmdbuf_core_idx;
    return d->n_cores > 1 ? static_cast<ZV_U32>(d->core_id) : 0;
}

// The per-picture fields that depend on the core: misc buffer, tile table and tile-column
// buffer, output base, references, scaling lists, output-write control.
bool program_core(HevcDecContainer* d, HevcAsicBuffers* ab, ZV_U32 core) {
    HevcStorage& st = d->storage;
    const HevcSeqParamSet* s = st.ps.active_sps;
    const HevcPicParamSet* p = st.ps.active_pps;
    HevcDpb* dpb = &st.dpb[0];
    const DecHwFeatures* hw = d->hw_feature;
    DwlLinearBuf& misc = ab->misc[core < HEVC_MAX_CORES ? core : 0];
    if (!s || !p || !misc.virtual_address) {
        VLOG_ASSERT();
        return false;
    }
    if (d->pp_enabled) PPSetLancozsScaleRegs(d->regs, hw, d->pp_units, core);
    set_addr(d, 1230, 1229, misc.bus_address + ab->tile_info_offset);
    const DwlLinearBuf& tc = ab->per_core[core];
    const HevcTileColumnLayout& lay = ab->tile_col[core];
    const ZV_U64 tb = tc.virtual_address ? tc.bus_address : 0;
    set_addr(d, 1260, 1259, tb);
    set_addr(d, 1263, 1261, tb ? tb + lay.r2 : 0);
    set_addr(d, 1267, 1265, tb ? tb + lay.r1 : 0);
    set_addr(d, 1383, 1382, tb ? tb + lay.r3 : 0);
    set_addr(d, 1385, 1384, tb ? tb + lay.r3 : 0);
    if (d->pp_enabled) {
        PPSetFbcRegs(d->regs, hw, d->pp_units, p->num_tile_columns * p->num_tile_rows > 1);
        for (ZV_U32 i = 0; i < 3; ++i) {
            if (!d->pp_units[i].enabled) continue;
            if (!ab->out_pp_buffer[i]) {
                VLOG_CR("VdGrp=%d, VdChn=%d, asic_buff->out_pp_buffer[i] == NULL", static_cast<int>(d->zv_ep.inst_id),
                        static_cast<int>(i));
                return false;
            }
            d->pp_units[i].pp_bus_address = ab->out_pp_buffer[i]->bus_address;
            VLOG_DBG("VdGrp=%d, VdChn=%d, ->out_pp_buffer[i]->bus_address:0x%lx ", static_cast<int>(d->zv_ep.inst_id),
                     static_cast<int>(i), static_cast<unsigned long>(ab->out_pp_buffer[i]->bus_address));
        }
        if (ZV_PP_FbcCfg_Picture(dwl_of(d), d->vcmd_used, static_cast<ZV_U32>(d->core_id), d->cmdbuf_id, d->pp_units,
                                 &d->fbc_words) != 0)
            return false;
    }
    const ZV_U32 table_room = misc.size > ab->tile_info_offset ? misc.size - ab->tile_info_offset : 0;
    if (HevcWriteTileTable(d->regs, static_cast<ZV_U8*>(misc.virtual_address) + ab->tile_info_offset, table_room, s,
                           p, 0) == 0)
        return false;
    SetDecRegister(d->regs, kRegTileOption, d->tile_option);
    ZV_U64 out = 0;
    if (!d->pp_enabled) {
        out = ab->current_image ? ab->current_image->bus_address : 0;
    } else {
        for (ZV_U32 i = 0; i < 3 && !out; ++i)
            if (d->pp_units[i].enabled && ab->out_pp_buffer[i]) out = ab->out_pp_buffer[i]->bus_address;
    }
    set_addr(d, 1379, 1378, out);

    // references
    const ZV_U32 n = d->ref_slot_count ? d->ref_slot_count : dpb->tot_buffers;
    const ZV_U32 slots = dpb->dpb_size + 1 < 16 ? dpb->dpb_size + 1 : 16;
    const ZV_U64 defaults = misc.bus_address + ab->misc_size_offset;
    const ZV_U32 nal = st.cur_nal_unit.nal_unit_type;
    ZV_U32 long_term = 0;
    for (ZV_U32 i = 0; i < 16; ++i) {
        const HevcDpbPicture& e = dpb->buffer[i];
        const bool used = i < slots && i < n && e.data;
        const ZV_U64 luma = used ? e.data->bus_address : 0;
        if (i < slots && i < n) {
            set_addr(d, kRefLumaLo[i], kRefLumaHi[i], luma);
            set_addr(d, kRefChromaLo[i], kRefChromaHi[i], luma ? luma + dpb->pic_size : 0);
            const ZV_U64 dmv = luma ? luma + dpb->dir_mv_offset : (ab->default_dmv ? ab->default_dmv->bus_address : 0);
            set_addr(d, 1198 + 2 * i, 1197 + 2 * i, dmv);
            if (used && e.status == HEVC_PIC_LONG_TERM) long_term |= 1u << (15 - i);
        }
        if (d->use_video_compressor) {
            ZV_U64 yt = defaults, ct = defaults + ab->cmp_tbl_luma_size;
            const bool own = used && ab->current_image && e.data == ab->current_image;
            if (used && i < slots && !is_irap(nal) && !own) {
                yt = luma + dpb->cmp_tbl_luma_offset;
                ct = luma + dpb->cmp_tbl_chroma_offset;
            }
            set_addr(d, 1292 + 2 * i, 1291 + 2 * i, yt);
            set_addr(d, 1326 + 2 * i, 1325 + 2 * i, ct);
        } else {
            set_addr(d, 1292 + 2 * i, 1291 + 2 * i, 0);
            set_addr(d, 1326 + 2 * i, 1325 + 2 * i, 0);
        }
    }
    SetDecRegister(d->regs, kRegLongTerm, long_term);

    // scaling lists
    SetDecRegister(d->regs, kRegScalingE, s->scaling_list_enabled_flag);
    if (s->scaling_list_enabled_flag) {
        HevcScalingLists lists;
        if (p->pps_scaling_list_data_present_flag) {
            lists = p->scaling_list;
        } else if (s->sps_scaling_list_data_present_flag) {
            lists = s->scaling_list;
        } else {
            HevcDefaultScalingLists(&lists);
        }
        if (misc.bus_address & 7) VLOG_ASSERT();
        set_addr(d, 1239, 1235, misc.bus_address);
        write_scaling_lists(static_cast<ZV_U8*>(misc.virtual_address), lists);
    }

    // output-write control
    SetDecRegister(d->regs, kRegWriteCtl, 0);
    SetDecRegister(d->regs, kRegOutWriteDis, d->pp_only_write);
    const bool non_ref = nal == 0 || nal == 2 || nal == 4 || nal == 6 || nal == 8;
    const HevcVideoParamSet* vps = st.ps.active_vps;
    if (d->pp_enabled && (d->i_frame_only || d->ip_mode)) {
        SetDecRegister(d->regs, kRegPpOnly, 1);
        SetDecRegister(d->regs, kRegOutWriteDis, 1);
        SetDecRegister(d->regs, kRegRefWrite, 0);
    } else if (d->pp_enabled && !d->input_flags && non_ref && vps && vps->vps_max_sub_layers == 1) {
        SetDecRegister(d->regs, kRegOutWriteDis, 1);
        SetDecRegister(d->regs, kRegRefWrite, 0);
    }
    // the core's copy of the units and the tile table
    const ZV_S32 id = d->vcmd_used ? static_cast<ZV_S32>(d->cmdbuf_id) : d->core_id;
    return DWLReadPpConfigure(dwl_of(d), id, d->pp_units, misc.bus_address + ab->tile_info_offset, 0) == 0;
}

// The core's interrupt bits of the status the decoder core wrote (the hardware layer's codes).
ZV_U32 irq_of(ZV_U32 hw) {
    static const ZV_U32 kMap[][2] = {{ZV_VDEC_STS_RDY, HEVC_IRQ_READY},
                                     {ZV_VDEC_STS_BUS_ERR, HEVC_IRQ_BUS_ERROR},
                                     {ZV_VDEC_STS_BUF_EMPTY, HEVC_IRQ_BUFFER_EMPTY},
                                     {ZV_VDEC_STS_ERROR, HEVC_IRQ_ERROR},
                                     {ZV_VDEC_STS_TIMEOUT, HEVC_IRQ_TIMEOUT}};
    ZV_U32 irq = 0;
    for (const auto& m : kMap)
        if (hw & m[0]) irq |= m[1];
    return irq;
}

// Multi-core command-buffer mode: the listener's report of a command buffer the decode call
// waits for itself (a run stop by stop). The buffer goes back only after it: its id may be
// reserved again at once, and the listener must not take the next run's callback for it.
ZV_VOID mc_stop_reported(ZV_VOID* arg, ZV_S32 id) {
    auto* d = static_cast<HevcDecContainer*>(arg);
    pthread_mutex_lock(&d->dpb_mutex);
    if (static_cast<ZV_U32>(id) == d->mc_stop_buf) d->mc_stop_told = 1;
    pthread_cond_broadcast(&d->dpb_cv);
    pthread_mutex_unlock(&d->dpb_mutex);
}

void mc_stop_arm(HevcDecContainer* d) {
    if (!d->b_mc || !d->vcmd_used) return;
    pthread_mutex_lock(&d->dpb_mutex);
    d->mc_stop_buf = d->cmdbuf_id;
    d->mc_stop_told = 0;
    pthread_mutex_unlock(&d->dpb_mutex);
    DWLSetIRQCallback(dwl_of(d), static_cast<ZV_S32>(d->cmdbuf_id), mc_stop_reported, d);
}

// After a successful wait: until the listener has reported the buffer too (it does within its
// poll, as the buffer stays ended until released); the bound only ends a listener that stopped.
void mc_stop_wait(HevcDecContainer* d) {
    if (!d->b_mc || !d->vcmd_used) return;
    constexpr int k_slices = 600;  // of 100 ms
    pthread_mutex_lock(&d->dpb_mutex);
    for (int n = 0; d->mc_stop_buf == d->cmdbuf_id && !d->mc_stop_told && n < k_slices; ++n) {
        struct timespec until = ZV_VdecDeadline(CLOCK_REALTIME, 100);
        pthread_cond_timedwait(&d->dpb_cv, &d->dpb_mutex, &until);
    }
    if (!d->mc_stop_told) VLOG_CR("VdGrp=%d, cmdbuf_id:%d not reported", static_cast<int>(d->zv_ep.inst_id),
                                  static_cast<int>(d->cmdbuf_id));
    d->mc_stop_buf = 0xFFFFFFFFu;
    pthread_mutex_unlock(&d->dpb_mutex);
}

// Waits for the core or the command buffer; 0 or the wait's error.
ZV_S32 wait_hw(HevcDecContainer* d, bool* aborted) {
    DARUDEDWL* dwl = dwl_of(d);
    const int grp = static_cast<int>(d->zv_ep.inst_id);
    *aborted = false;
    if (d->abort) return 0;
    if (!d->vcmd_used) return DWLWaitHwReady(dwl, d->core_id);
    pthread_mutex_lock(&d->protect_mutex);
    if (d->enContStatus == 30) {
        VLOG_WARN("VdGrp=%d, enContStatus:%d", grp, 30);
        pthread_mutex_unlock(&d->protect_mutex);
        *aborted = true;
        return 0;
    }
    d->enContStatus = 22;
    pthread_mutex_unlock(&d->protect_mutex);
    const ZV_U32 dbg[1] = {d->zv_ep.inst_id};
    const ZV_S32 rc = DWLWaitCmdBufReady(dwl, d->cmdbuf_id, dbg);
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

// Multi-core: the picture's context for the ready callback, its holders on the frame-buffer list
// and the callback itself, before the hardware starts.
void mc_submit(HevcDecContainer* d, HevcMcContext* mc, ZV_U32 core) {
    HevcDpb* dpb = &d->storage.dpb[0];
    const HevcDpbPicture* cur = dpb->current_out;
    mc->core = core;
    mc->stream = d->stream_start;
    mc->user = d->stream_callback_arg;
    // a picture gathered from several inputs hands them all back; else its input, when it is the
    // input's last picture
    mc->inputs = d->mc_held ? d->mc_held : (d->stream_start ? 1u : 0u);
    d->mc_held = 0;
    // they go back once the pictures started before it have ended too
    mc->place = VdecMcOrderOpen(&d->mc_order, mc->inputs, mc->stream, mc->user);
    mc->out_id = cur ? cur->mem_idx : FB_NOT_VALID_ID;
    mc->dpb = dpb;
    mc->image = d->asic_buff.current_image;
    std::memcpy(mc->ref_ids, dpb->ref_id, sizeof(mc->ref_ids));
    std::memset(mc->window, 0, sizeof(mc->window));
    mc->width = dpb->pic_width;
    mc->height = dpb->pic_height;
    // what the core was told, kept: a command buffer's status words do not hold these fields
    mc->written = GetDecRegister(d->regs, kRegOutWriteDis) == 0 ? 1 : 0;
    mc->rows_needed = GetDecRegister(d->regs, kRegHeightCb) << GetDecRegister(d->regs, kRegLog2MinCb);
    pthread_mutex_lock(&d->dpb_mutex);
    ++d->mc_pending;
    pthread_mutex_unlock(&d->dpb_mutex);
    const ZV_S32 id = d->vcmd_used ? static_cast<ZV_S32>(d->cmdbuf_id) : d->core_id;
    DWLSetIRQCallback(dwl_of(d), id, HevcMCHwRdyCallback, d);
    if (mc->out_id < MAX_FRAME_BUFFER_NUMBER) MarkHWOutput(&d->fb_list, mc->out_id, FB_HW_OUT_FRAME);
}

// The 32 bytes before a picture's status area: its decoded-rows mark. Null when the buffer
// has no room for them.
ZV_U8* rows_mark_area(const HevcMcContext& c) {
    const ZV_U32 at = c.dpb ? c.dpb->dir_mv_offset : 0;
    if (!c.image || !c.image->virtual_address || at < 32 || at > c.image->size) return nullptr;
    return static_cast<ZV_U8*>(c.image->virtual_address) + at - 32;
}

// A ready picture that was written: the hardware's decoded-rows mark (16 bits, little-endian)
// must reach the picture's height, else the mark is made invalid.
ZV_VOID MCValidateRefPicStatus(const HevcMcContext& c) {
    ZV_U8* mark = rows_mark_area(c);
    if (!mark) return;
    const ZV_U32 rows = static_cast<ZV_U32>(mark[0]) | (static_cast<ZV_U32>(mark[1]) << 8);
    if (rows >= c.rows_needed) return;
    VLOG_ASSERT();
    std::memset(mark, 0xFF, 32);
}

// Multi-core: a failed picture's error and the cycles per macroblock go to its DPB entry and to
// its place in the DPB's output ring.
void mc_mark_picture(HevcDecContainer* d, const HevcMcContext& c, ZV_U32 error, ZV_U32 per_mb) {
    HevcDpb* dpb = c.dpb;
    if (!dpb || c.out_id >= MAX_FRAME_BUFFER_NUMBER) return;
    pthread_mutex_lock(&d->dpb_mutex);
    for (HevcDpbPicture& p : dpb->buffer)
        if (p.mem_idx == c.out_id && p.data == c.image) {
            p.error_info = error;
            p.cycles_per_unit = per_mb;
        }
    if (dpb->out_buf)
        for (ZV_U32 k = 0, at = dpb->out_index_r; k < dpb->num_out && k < HEVC_DPB_OUT_RING; ++k) {
            HevcDpbOutPicture& o = dpb->out_buf[at];
            if (o.mem_idx == c.out_id) {
                o.error_info = error;
                o.cycles_per_unit = per_mb;
            }
            at = (at + 1) % HEVC_DPB_OUT_RING;
        }
    pthread_mutex_unlock(&d->dpb_mutex);
}

}  // namespace

extern "C" ZV_VOID HevcMCHwRdyCallback(ZV_VOID* arg, ZV_S32 id) {
    auto* d = static_cast<HevcDecContainer*>(arg);
    if (!d) {
        VLOG_CR("invalid pointer %p!", arg);
        return;
    }
    if (id < 0 || static_cast<ZV_U32>(id) >= HEVC_MC_SLOTS || (!d->vcmd_used && id >= static_cast<ZV_S32>(HEVC_MAX_CORES))) {
        VLOG_ASSERT();
        return;
    }
    DARUDEDWL* dwl = dwl_of(d);
    // the writer side stops writing to the picture before its core or buffer can go to another
    HevcLowLatencyEnd(d, &d->mc_ctx[id]);
    // a copy: once the core or command buffer is released, the next picture takes the slot
    const HevcMcContext c = d->mc_ctx[id];
    ZV_U32 regs[HEVC_REG_WORDS] = {};
    if (!d->vcmd_used) {
        for (ZV_U32 w = 0; w < 576; ++w) regs[w] = DWLReadReg(dwl, id, 4 * w);
    } else if (DWLCmdBufGetStatus(dwl, regs, static_cast<ZV_U32>(id)) != 0) {
        VLOG_ERR("VdGrp=%d, cmdbuf_id:%d, no status", static_cast<int>(d->zv_ep.inst_id), static_cast<int>(id));
    }
    const ZV_U32 status = irq_of(GetDecRegister(regs, kRegIrqStatus));
    ZV_U32 error = 0;
    if (status == HEVC_IRQ_READY) {
        if (c.written) MCValidateRefPicStatus(c);
    } else {
        if (status & HEVC_IRQ_BUFFER_EMPTY) {
            // a picture cannot go on with more data on another core: it ends here
            SetDecRegister(regs, kRegIrqStatus, 0);
            SetDecRegister(regs, kRegDecEnableA, 0);
            SetDecRegister(regs, kRegDecEnableB, 0);
            if (!d->vcmd_used) DWLDisableHw(dwl, id, 4, regs[1]);
        }
        error = 1;
        // the picture's status area cleared, the decoded-rows mark before it invalid
        const ZV_U32 n = d->storage.dmv_mem_size;
        if (ZV_U8* mark = rows_mark_area(c)) {
            if (static_cast<ZV_U64>(c.dpb->dir_mv_offset) + n <= c.image->size) std::memset(mark + 32, 0, n);
            std::memset(mark, 0xFF, 32);
        }
    }
    const ZV_U32 mbs = c.width * c.height / 256u;
    const ZV_U32 per_mb = mbs ? GetDecRegister(regs, 1011) / mbs : 0;
    VLOG_DBG("hw cycles_per_mb:%d, mbs:%d", static_cast<int>(per_mb), static_cast<int>(mbs));
    if (c.out_id < MAX_FRAME_BUFFER_NUMBER) MarkOutputPicInfo(&d->fb_list, c.out_id, error, per_mb);
    if (c.dpb) HevcDpbClearCoreUse(c.dpb, c.core);
    mc_mark_picture(d, c, error, per_mb);
    d->mc_last_error = error;
    if (!d->vcmd_used) {
        core_idle(d, id);
        DWLReleaseHw(dwl, id);
    } else {
        const ZV_S32 rc = DWLReleaseCmdBuf(dwl, static_cast<ZV_U32>(id));
        if (rc != 0) VLOG_CR("VdGrp=%d, DWLReleaseCmdBuf ret:%d", static_cast<int>(d->zv_ep.inst_id), rc);
        give_core_back(d, c.core);
    }
    if (c.place != VDEC_MC_NO_PLACE) VdecMcOrderEnd(&d->mc_order, c.place, d->stream_consumed_callback);
    else VdecMcOrderGive(&d->mc_order, c.inputs, d->stream_consumed_callback, c.stream, c.user);
    if (c.out_id < MAX_FRAME_BUFFER_NUMBER) ClearHWOutput(&d->fb_list, c.out_id, FB_HW_OUT_FRAME, d->pp_enabled);
    if (c.dpb) DecrementDPBRefCountExt(c.dpb, c.ref_ids);
    pthread_mutex_lock(&d->dpb_mutex);
    if (d->mc_pending) --d->mc_pending;
    pthread_cond_broadcast(&d->dpb_cv);
    pthread_mutex_unlock(&d->dpb_mutex);
}

extern "C" ZV_S32 HevcMcWaitIdle(HevcDecContainer* d) {
    if (!d || !d->b_mc) return 0;
    // the hardware time-out ends every picture; the bound only ends a listener that stopped
    constexpr int k_slices = 600;  // of 100 ms
    pthread_mutex_lock(&d->dpb_mutex);
    for (int n = 0; d->mc_pending != 0 && n < k_slices; ++n) {
        struct timespec until = ZV_VdecDeadline(CLOCK_REALTIME, 100);
        pthread_cond_timedwait(&d->dpb_cv, &d->dpb_mutex, &until);
    }
    const ZV_U32 left = d->mc_pending;
    pthread_mutex_unlock(&d->dpb_mutex);
    if (left == 0) return 0;
    VLOG_CR("VdGrp=%d, %d pictures still on the hardware", static_cast<int>(d->zv_ep.inst_id), static_cast<int>(left));
    return -1;
}

extern "C" ZV_VOID HevcSetRegs(HevcDecContainer* d) {
    if (!d) {
        VLOG_ASSERT();
        return;
    }
    HevcStorage& st = d->storage;
    const HevcSeqParamSet* s = st.ps.active_sps;
    const HevcPicParamSet* p = st.ps.active_pps;
    if (!s || !p) {
        VLOG_ASSERT();
        return;
    }
    HevcDpb* dpb = &st.dpb[0];
    const ZV_U32 nal = st.cur_nal_unit.nal_unit_type;
    HevcSetParamSetRegs(d->regs, s, p, nal);
    SetDecRegister(d->regs, kRegWidthCb, s->pic_width >> s->log2_min_coding_block_size);
    SetDecRegister(d->regs, kRegHeightCb, s->pic_height >> s->log2_min_coding_block_size);
    SetDecRegister(d->regs, kRegTileMode, d->tile_mode);
    SetDecRegister(d->regs, kRegLowLatency, d->low_latency_regs);
    SetDecRegister(d->regs, 256, st.ps.active_vps_id);
    const DwlLinearBuf* cur = st.cur_image;
    d->asic_buff.current_image = st.cur_image;
    const ZV_U64 luma = cur ? cur->bus_address : 0;
    set_addr(d, 1014, 1012, luma);
    set_addr(d, 1156, 1155, luma ? luma + dpb->pic_size : 0);
    set_addr(d, 1195, 1193, luma ? luma + dpb->dir_mv_offset : 0);
    SetDecRegister(d->regs, kRegRefWrite, d->i_frame_only && d->pp_enabled ? 0 : 1);
    ZV_U32 refs = dpb->num_poc_st_curr + dpb->num_poc_lt_curr;
    if (refs == 0 && !d->tile_mode) refs = 1;
    SetDecRegister(d->regs, kRegNumRefs, refs);
    if (d->use_video_compressor) {
        set_addr(d, 1290, 1289, luma ? luma + dpb->cmp_tbl_luma_offset : 0);
        set_addr(d, 1324, 1323, luma ? luma + dpb->cmp_tbl_chroma_offset : 0);
        SetDecRegister(d->regs, kRegCompressOff, 0);
        SetDecRegister(d->regs, kRegCompressOn, 1);
    } else {
        set_addr(d, 1290, 1289, 0);
        set_addr(d, 1324, 1323, 0);
        SetDecRegister(d->regs, kRegCompressOff, 1);
    }
    SetDecRegister(d->regs, kRegCompressAux, 0);
    if (d->pp_enabled) {
        SetDecRegister(d->regs, kRegPpEnable, 1);
        ZV_U64 first = 0;
        for (ZV_U32 i = 0; i < 3; ++i)
            if (d->pp_units[i].enabled && st.cur_pp_buffers[i]) {
                d->pp_units[i].pp_bus_address = st.cur_pp_buffers[i]->bus_address;
                if (!first) first = st.cur_pp_buffers[i]->bus_address;
            }
        pthread_mutex_lock(&d->pp_mutex);
        PPSetRegs(d->regs, d->hw_feature, d->pp_units, first, 0, 0,
                  (static_cast<ZV_U64>(5) << 32) | d->zv_ep.inst_id);
        pthread_mutex_unlock(&d->pp_mutex);
        PPSetExtraRegsStub();
        if (d->ip_mode && !is_irap(nal)) SetDecRegister(d->regs, 1405, 0);
    }
    if (HevcHwFeature(d->hw_feature, HDF_DEC_STRIDE)) {
        const ZV_U64 w = static_cast<ZV_U64>(s->pic_width >> s->log2_min_coding_block_size) << s->log2_min_coding_block_size;
        const ZV_U64 bd = s->bit_depth_luma == 8 && s->bit_depth_chroma == 8 ? 8 : 10;
        const ZV_U64 a = 8ull << d->align_log2;
        if (!d->use_video_compressor) {
            SetDecRegister(d->regs, kRegStrideY, ceil_to(4 * w * bd, a) / 8);
            SetDecRegister(d->regs, kRegStrideC, ceil_to(4 * w * bd, a) / 8);
        } else {
            SetDecRegister(d->regs, kRegStrideY, ceil_to(8 * w * bd, a) / 64);
            SetDecRegister(d->regs, kRegStrideC, ceil_to(4 * w * bd, a) / 64);
        }
    }
    HevcSetPocDistanceRegs(d->regs, dpb, st.poc.pic_order_cnt);
    HevcSetRefListRegs(d->regs, dpb);
    HevcStreamPosUpdate(d);
}

extern "C" ZV_VOID HevcAsicGiveUp(HevcDecContainer* d) {
    if (!d || !d->asic_running) return;
    DARUDEDWL* dwl = dwl_of(d);
    pthread_mutex_lock(&d->protect_mutex);
    SetDecRegister(d->regs, kRegIrqStatus, 0);
    SetDecRegister(d->regs, kRegDecEnableA, 0);
    SetDecRegister(d->regs, kRegDecEnableB, 0);
    if (!d->vcmd_used) {
        DWLDisableHw(dwl, d->core_id, 4, 0);
        DWLCoreIdleHook(dwl, d->core_id);
    }
    pthread_mutex_unlock(&d->protect_mutex);
    release_picture_hw(d);
    pthread_mutex_lock(&d->protect_mutex);
    if (d->vcmd_used && d->enContStatus == 23) d->enContStatus = 0;
    pthread_mutex_unlock(&d->protect_mutex);
    DecrementDPBRefCount(&d->storage.dpb[0]);
    d->asic_running = 0;
    d->mc_sync = 0;
    ll_stop(d);
}

namespace {

// Multi-core: the picture started goes on in the ready callback; the decode call moves on.
ZV_U32 handed_to_callback(HevcDecContainer* d) {
    SetDecRegister(d->regs, kRegDecEnableB, 0);
    SetDecRegister(d->regs, kRegIrqStatus, 0);
    SetDecRegister(d->regs, kRegDecEnableA, 0);
    d->asic_running = 0;
    pthread_mutex_lock(&d->protect_mutex);
    if (d->vcmd_used) d->cmdbuf_id = 0xFFFFFFFFu;
    if (d->vcmd_used && d->enContStatus == 21) d->enContStatus = 0;
    pthread_mutex_unlock(&d->protect_mutex);
    return HEVC_IRQ_READY;
}

}  // namespace

extern "C" ZV_VOID HevcMcCoreBack(HevcDecContainer* d) {
    if (!d) return;
    core_idle(d, d->core_id);
    if (d->vcmd_used) give_core_back(d, d->cmdbuf_core_idx);
}

extern "C" ZV_U32 HevcRunAsic(HevcDecContainer* d, HevcAsicBuffers* ab) {
    if (!d || !ab) {
        VLOG_ASSERT();
        return HEVC_RUN_SYSTEM_ERROR;
    }
    DARUDEDWL* dwl = dwl_of(d);
    const int grp = static_cast<int>(d->zv_ep.inst_id);
    HevcDpb* dpb = &d->storage.dpb[0];
    if (!d->asic_running) {
        if (!reserve(d)) {
            ll_stop(d);
            return HEVC_RUN_RESERVE_FAILED;
        }
        const ZV_U32 core = d->vcmd_used ? d->cmdbuf_core_idx : static_cast<ZV_U32>(d->core_id);
        const ZV_U32 slot = buffer_slot(d);
        d->asic_running = 1;
        if (HevcAllocateTileColumnBuffer(d, slot) != 0) {
            d->asic_running = 0;
            DecrementDPBRefCount(dpb);
            unreserve(d, core);
            ZV_HevcAsicAbort(d->zv_ep.inst_id, d);
            ll_stop(d);
            return HEVC_RUN_NO_MEMORY;
        }
        if (!program_core(d, ab, slot)) {
            d->asic_running = 0;
            unreserve(d, core);
            ZV_HevcAsicAbort(d->zv_ep.inst_id, d);
            ll_stop(d);
            return d->abort ? HEVC_RUN_SYSTEM_ERROR : HEVC_RUN_RESERVE_FAILED;
        }
        SetDecRegister(d->regs, kRegDecEnableB, 1);
        // multi-core: the picture's command buffer reports into a window of its own (a picture
        // that runs stop by stop is waited for here, as with a single core)
        const ZV_U32 mc_id = d->vcmd_used ? d->cmdbuf_id : static_cast<ZV_U32>(d->core_id);
        HevcMcContext* mc = d->b_mc && !d->mc_sync && mc_id < HEVC_MC_SLOTS ? &d->mc_ctx[mc_id] : nullptr;
        if (!d->vcmd_used) {
            DecRegsFlushToHw(dwl, d->core_id, d->regs, d->hw_feature->word[DHF_MAX_PPU_COUNT]);  // every unit's block
        } else if (DWLCmdBufSetRegs(dwl, d->cmdbuf_id, d->regs, mc ? mc->window : d->core_window, core) != 0) {
            d->asic_running = 0;
            unreserve(d, core);
            ZV_HevcAsicAbort(d->zv_ep.inst_id, d);
            ll_stop(d);
            return HEVC_RUN_SYSTEM_ERROR;
        }
        HevcLowLatencyBind(d, mc, d->vcmd_used, d->vcmd_used ? static_cast<ZV_S32>(d->cmdbuf_id) : d->core_id);
        if (mc) mc_submit(d, mc, core);
        else mc_stop_arm(d);
        HevcDpbSetCoreUse(dpb, core);
        if (!d->vcmd_used) {
            DWLEnableHw(dwl, d->core_id, 4, d->regs[1]);
            HevcLowLatencyStarted(d, mc);
        } else {
            const ZV_U32 dbg[1] = {d->zv_ep.inst_id};
            const ZV_S32 rc = DWLEnableCmdBuf(dwl, d->cmdbuf_id, d->fbc_words.word, dbg);
            HevcLowLatencyStarted(d, mc);
            if (rc != 0) {
                VLOG_ERR("VdGrp=%d, DWLEnableCmdBuf ret:%d", grp, rc);
                // the buffer never runs: its picture ends here as a failed one
                if (mc) HevcMCHwRdyCallback(d, static_cast<ZV_S32>(mc_id));
            }
        }
        if (mc) return handed_to_callback(d);  // the picture finishes in the ready callback
    } else if (d->vcmd_used) {
        // the picture left by a buffer-empty stop goes on in a new command buffer: the whole
        // image again, its stream fields at the new data (with several cores on the core it
        // has taken, whose buffers the image names)
        if (!reserve(d, true)) {
            // the picture cannot go on: it is given up as a first run's would be
            d->asic_running = 0;
            ZV_HevcAsicAbort(d->zv_ep.inst_id, d);
            ll_stop(d);
            return HEVC_RUN_RESERVE_FAILED;
        }
        HevcStreamPosUpdate(d);
        SetDecRegister(d->regs, kRegDecEnableB, 1);
        // with several cores the picture's last data ends it in the ready callback
        HevcMcContext* mc = d->b_mc && !d->mc_sync && d->cmdbuf_id < HEVC_MC_SLOTS ? &d->mc_ctx[d->cmdbuf_id] : nullptr;
        if (DWLCmdBufSetRegs(dwl, d->cmdbuf_id, d->regs, mc ? mc->window : d->core_window, d->cmdbuf_core_idx) != 0) {
            // the picture cannot go on: it is given up as a first run's would be
            d->asic_running = 0;
            release_picture_hw(d);
            ZV_HevcAsicAbort(d->zv_ep.inst_id, d);
            ll_stop(d);
            return HEVC_RUN_SYSTEM_ERROR;
        }
        HevcLowLatencyBind(d, nullptr, 1, static_cast<ZV_S32>(d->cmdbuf_id));
        const ZV_U32 id = d->cmdbuf_id;
        if (mc) mc_submit(d, mc, d->cmdbuf_core_idx);
        else mc_stop_arm(d);
        HevcDpbSetCoreUse(dpb, d->cmdbuf_core_idx);
        const ZV_U32 dbg[1] = {d->zv_ep.inst_id};
        const ZV_S32 rc = DWLEnableCmdBuf(dwl, id, d->fbc_words.word, dbg);
        HevcLowLatencyStarted(d, nullptr);
        if (rc != 0) {
            VLOG_ERR("VdGrp=%d, DWLEnableCmdBuf ret:%d", grp, rc);
            if (mc) HevcMCHwRdyCallback(d, static_cast<ZV_S32>(id));  // never runs: it ends failed
        }
        if (mc) return handed_to_callback(d);
    } else {
        // the picture the core holds after a buffer-empty stop: the stream fields only, whether
        // the data ends the picture included (the last NAL unit of a frame in NAL input comes
        // in a continuation)
        HevcStreamPosUpdate(d);
        for (ZV_U32 f : kStreamFields) {
            const ZV_U32 w = hw_dec_reg_spec[f].word;
            DWLWriteReg(dwl, d->core_id, 4 * w, d->regs[w]);
        }
        // with several cores the picture's last data ends it in the ready callback
        const ZV_U32 core = static_cast<ZV_U32>(d->core_id);
        HevcMcContext* mc = d->b_mc && !d->mc_sync && core < HEVC_MAX_CORES ? &d->mc_ctx[core] : nullptr;
        if (mc) mc_submit(d, mc, core);
        HevcDpbSetCoreUse(dpb, core);
        SetDecRegister(d->regs, kRegDecEnableB, 1);  // the stop dropped the enable bit with the status
        HevcLowLatencyBind(d, nullptr, 0, d->core_id);
        DWLEnableHw(dwl, d->core_id, 4, d->regs[1]);
        HevcLowLatencyStarted(d, nullptr);
        if (mc) return handed_to_callback(d);
    }

    bool aborted = false;
    const ZV_S32 wrc = wait_hw(d, &aborted);
    if (!aborted && wrc == 0) mc_stop_wait(d);
    const ZV_U32 core = d->vcmd_used ? d->cmdbuf_core_idx : static_cast<ZV_U32>(d->core_id);
    if (!aborted && wrc == 0) HevcLowLatencyWait(d);  // the length the writer side announced is final
    else ll_stop(d);
    HevcDpbClearCoreUse(dpb, core);
    if (aborted || wrc != 0) {
        SetDecRegister(d->regs, kRegIrqStatus, 0);
        SetDecRegister(d->regs, kRegDecEnableA, 0);
        d->asic_running = 0;
        if (!d->vcmd_used) DWLDisableHw(dwl, d->core_id, 4, 0);
        const ZV_S32 rrc = unreserve(d, d->cmdbuf_core_idx, true);
        if (rrc == 1) {
            VLOG_CR("VdGrp=%d, ret _DEC_SYSTEM_ERROR", grp);
            return HEVC_RUN_SYSTEM_ERROR;
        }
        if (rrc == 2) {
            VLOG_CR("VdGrp=%d, ret _DEC_FATAL_SYSTEM_ERROR", grp);
            return HEVC_RUN_FATAL_ERROR;
        }
        if (aborted) return HEVC_RUN_RESERVE_FAILED;
        if (wrc == -1) {
            VLOG_CR("VdGrp=%d, ret _DEC_SYSTEM_ERROR", grp);
            return HEVC_RUN_SYSTEM_ERROR;
        }
        VLOG_CR("VdGrp=%d, ret _DEC_TIMEOUT", grp);
        return HEVC_RUN_TIMEOUT;
    }
    if (!d->vcmd_used) DecRegsRefreshFromHw(dwl, d->core_id, d->regs, d->hw_feature->word[DHF_MAX_PPU_COUNT]);
    else DWLCmdBufReadRegs(dwl, d->cmdbuf_id, d->regs);
    const ZV_U32 status = irq_of(GetDecRegister(d->regs, kRegIrqStatus));
    SetDecRegister(d->regs, kRegIrqStatus, 0);
    SetDecRegister(d->regs, kRegDecEnableA, 0);
    const bool stopped = (status & HEVC_IRQ_BUFFER_EMPTY) != 0;
    if (!stopped) {
        d->asic_running = 0;
        release_picture_hw(d);
    } else if (d->vcmd_used) {
        // a command buffer has ended with its stop: it goes back while the picture waits for
        // stream (the core serves other groups meanwhile), and the picture keeps its references
        // and, with several cores, its core number
        release_hw(d);
    }
    if (!stopped || d->vcmd_used) {
        pthread_mutex_lock(&d->protect_mutex);
        if (d->vcmd_used && d->enContStatus == 23) d->enContStatus = 0;
        pthread_mutex_unlock(&d->protect_mutex);
    }
    const ZV_U64 hw_pos = static_cast<ZV_U64>(GetDecRegister(d->regs, kRegStrmLo)) |
                          (static_cast<ZV_U64>(GetDecRegister(d->regs, kRegStrmHi)) << 32);
    return HevcStreamPosAfterRun(d, status, hw_pos);
}
