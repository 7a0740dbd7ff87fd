// The JPEG decoder instance and its decode call: the marker walk up to each scan, one hardware
// run per scan (a picture of restart intervals one run per interval over the two JPEG cores),
// the output picture in the caller's or a queued buffer through the post-processor units;
// picture-level multi-core with a completion thread; slices, input chunks, low-latency input,
// the thumbnail and comments.
#include "jpeg_dec.h"

#include <atomic>
#include <cstring>
#include <functional>
#include <new>

#include <sched.h>

#include "dwl_ioctl.h"
#include "jpeg_dec_internal.h"
#include "jpeg_features.h"
#include "ppu_fbc.h"
#include "vdec_base.h"
#include "vdec_log.h"
#include "vdec_time.h"


namespace {

constexpr ZV_U32 k_client = 3;
constexpr ZV_U32 k_codec = 11;
constexpr ZV_U32 k_flush_words = 576;  // words 0-575 are the core's
constexpr ZV_U32 k_min_align_log2 = 4;      // 16 bytes
constexpr ZV_U32 k_helper_bytes = 2176;     // the post-processor helper buffer, per core

ZV_U32 up(ZV_U32 v, ZV_U32 a) { return (v + a - 1) / a * a; }

// The features the run set-up reads, from the feature record.
JpegHwSetupFeatures setup_features(const DecHwFeatures* hw) {
    JpegHwSetupFeatures f{};
    f.jpeg_esupport = JpegHwFeature(hw, JDF_ESUPPORT);
    f.pic_size_in_8px = JpegHwFeature(hw, JDF_PIC_SIZE_8PX);
    f.strm_align16 = JpegHwFeature(hw, JDF_STRM_ALIGN16);
    f.addr64_support = JpegHwFeature(hw, JDF_ADDR64);
    f.dec_direct_output = JpegHwFeature(hw, JDF_DIRECT_OUTPUT);
    return f;
}

// A run's register image: the identity word kept, every other word cleared, then the fields
// common to all codecs (bus and burst set-up, JPEG's burst length) before the run's own.
void fresh_image(ZV_U32* regs, ZV_U32 asic_id) {
    std::memset(regs, 0, ZV_VDEC_REG_WORDS * sizeof(regs[0]));
    regs[0] = asic_id;
    SetCommonConfigRegs(regs, k_codec);
}

// Takes the clock time the run's wait begins at.
void wait_begins(JpegDecContainer& c) {
    ZV_U64 now = 0;
    if (ZV_VdecClockGetTimeUs(&now) == 0) c.start_time_us = now;
}

// One run on the reserved core or a command buffer: the image written, the run started and
// waited for, the image read back. The model's status bits, or a DEC_ code below 0. With `hold`
// a register-mode core that stopped after a slice or a used-up input chunk stays reserved for
// the picture's next run.
// The wait's answer and the run's status, as the log tells them.
void log_wait(const JpegDecContainer& c, ZV_S32 rc) {
    if (rc == 0) {
        VLOG_DBG("JpegDecDecode# DWL_HW_WAIT_OK\n");
        return;
    }
    VLOG_ERR("VdGrp=%d, DWLWaitCmdBufReady ret:%d\n", c.group, rc);
    if (rc == 1) VLOG_DBG("SCAN: DWL HW TIMEOUT\n\n");
    else VLOG_CR("DWL_HW_WAIT_ERROR\n\n");
}

ZV_S32 log_status(ZV_S32 st) {
    if (st < 0) return st;
    if (st & ZV_VDEC_STS_BUS_ERR) {
        VLOG_DBG("JpegDecDecode# JPEGDEC_X170_IRQ_BUS_ERROR\n");
    } else if (st & (ZV_VDEC_STS_ERROR | ZV_VDEC_STS_TIMEOUT | ZV_VDEC_STS_ABORT)) {
        if (st & ZV_VDEC_STS_ERROR) VLOG_DBG("JPEGDEC_X170_IRQ_STREAM_ERROR\n");
        else if (st & ZV_VDEC_STS_TIMEOUT) VLOG_DBG("JPEGDEC_X170_IRQ_TIMEOUT\n");
        else VLOG_DBG("JPEGDEC_X170_IRQ_ABORT\n");
    } else if ((st & ZV_VDEC_STS_BUF_EMPTY) && !(st & ZV_VDEC_STS_RDY)) {
        VLOG_DBG("JpegDecDecode# JPEGDEC_X170_IRQ_BUFFER_EMPTY/STREAM PROCESSED\n");
    } else if (st & ZV_VDEC_STS_RDY) {
        VLOG_DBG("JpegDecDecode# CLEAR interrupt\n");
    }
    return st;
}

ZV_S32 run_hw(JpegDecContainer& c, bool hold = false) {
    DARUDEDWL* d = c.dwl;
    if (!c.vcmd_used) {
        if (!c.hw_held) {
            VLOG_DBG("JpegDecDecode# Start HW init\n\n");
            VLOG_INFO("JpegDecInitHW start\n");
            ZV_S32 core = -1;
            if (DWLReserveHw(d, &core, k_client) != 0) {
                VLOG_CR("JpegDecInitHW: ERROR hw resource unavailable\n");
                VLOG_CR("JpegDecInitHW ret_code %d\n\n", DEC_HW_RESERVED);
                return DEC_HW_RESERVED;
            }
            c.core_id = core;
        }
        const ZV_S32 core = c.core_id;
        if (DWLReadPpConfigure(d, core, c.ppu_cfg, 0, JpegDecLastCoeffLength()) != 0) {  // the core's copy of the units
            if (!c.hw_held && DWLReleaseHw(d, core) != 0) VLOG_CR("VdGrp:%d, DWLReleaseHw cmd_buf_id %d\n", c.group, core);
            c.hw_held = 0;
            return DEC_HW_RESERVED;
        }
        c.asic_running = 1;
        if (c.ll_running.load()) c.ll_core.store(core);
        // a continued run writes the whole image: a slice's output bases and units change
        for (ZV_U32 w = 2; w < k_flush_words; ++w) DWLWriteReg(d, core, 4 * w, c.regs[w]);
        DWLEnableHw(d, core, 4, c.regs[1]);
        VLOG_DBG("JpegDecInitHW successed \n\n");
        wait_begins(c);
        const ZV_S32 rc = DWLWaitHwReady(d, core);
        log_wait(c, rc);
        for (ZV_U32 w = 1; w < k_flush_words; ++w) c.regs[w] = DWLReadReg(d, core, 4 * w);
        const ZV_U32 st = JpegGetReg(c.regs, JR_STATUS);
        const bool paused = (st & JPEG_STS_SLICE_RDY) != 0 ||
                            ((st & ZV_VDEC_STS_BUF_EMPTY) != 0 && JpegGetReg(c.regs, JR_LAST_BUF) == 0);
        if (hold && rc == 0 && paused) {
            c.hw_held = 1;  // asic_running stays set: the picture is not done
            return log_status(static_cast<ZV_S32>(JpegGetReg(c.regs, JR_STATUS)));
        }
        if (rc != 0) DWLDisableHw(d, core, 4, 0);
        if (DWLReleaseHw(d, core) != 0) VLOG_CR("VdGrp:%d, DWLReleaseHw cmd_buf_id %d\n", c.group, core);
        c.hw_held = 0;
        c.asic_running = 0;
        if (rc == 1) return DEC_HW_TIMEOUT;
        if (rc != 0) return DEC_SYSTEM_ERROR;
    } else {
        VLOG_DBG("JpegDecDecode# Start HW init\n\n");
        VLOG_INFO("JpegDecInitHW start\n");
        ZV_U32 id = 0;
        if (DWLReserveCmdBuf(d, k_client, c.hdr.info.out_width, c.hdr.info.out_height, &id, c.group) != 0) {
            VLOG_CR("JpegDecInitHW: ERROR command buffer unavailable\n");
            VLOG_CR("JpegDecInitHW ret_code %d\n\n", DEC_HW_RESERVED);
            return DEC_HW_RESERVED;
        }
        c.cmd_buf_id = id;
        if (DWLReadPpConfigure(d, static_cast<ZV_S32>(id), c.ppu_cfg, 0, JpegDecLastCoeffLength()) != 0) {
            DWLReleaseCmdBuf(d, id);
            return DEC_HW_RESERVED;
        }
        c.asic_running = 1;
        const ZV_U32 dbg[1] = {c.group};
        ZV_S32 rc = DWLCmdBufSetRegs(d, id, c.regs, c.cmdbuf_status, 0);
        if (rc == 0) rc = DWLEnableCmdBuf(d, id, nullptr, dbg);
        if (rc != 0) {  // a run that never began is not waited for
            VLOG_CR("VdGrp:%d, DWLEnableCmdBuf cmd_buf_id %d\n", c.group, id);
            DWLReleaseCmdBuf(d, id);
            c.asic_running = 0;
            return DEC_HW_RESERVED;
        }
        VLOG_DBG("JpegDecInitHW successed \n\n");
        wait_begins(c);
        rc = DWLWaitCmdBufReady(d, id, dbg);
        log_wait(c, rc);
        DWLCmdBufReadRegs(d, id, c.regs);
        if (DWLReleaseCmdBuf(d, id) != 0) VLOG_CR("VdGrp:%d, DWLReleaseCmdBuf cmd_buf_id %d\n", c.group, id);
        c.asic_running = 0;
        if (rc == 1) return DEC_HW_TIMEOUT;
        if (rc != 0) return DEC_SYSTEM_ERROR;
    }
    return log_status(static_cast<ZV_S32>(JpegGetReg(c.regs, JR_STATUS)));
}

// Moves the stream to `pos` bytes from the image start.
void stream_to(JpegStream& s, ZV_U32 pos) {
    s.p_curr_pos = s.p_start_of_stream + pos;
    if (s.ring_size != 0 && s.p_curr_pos >= s.p_ring_start + s.ring_size) s.p_curr_pos -= s.ring_size;
    s.read_bits = 8 * pos;
    s.bit_pos_in_byte = 0;
}

ZV_U8 byte_at(const JpegStream& s, ZV_U32 pos) {
    const ZV_U8* p = s.p_start_of_stream + pos;
    if (s.ring_size != 0 && p >= s.p_ring_start + s.ring_size) p -= s.ring_size;
    return *p;
}

// The end of a scan's entropy-coded data from `pos`: the next marker other than a restart.
ZV_U32 scan_end(const JpegStream& s, ZV_U32 pos) {
    ZV_U32 i = pos;
    while (i + 1 < s.stream_length) {
        const ZV_U8 b = byte_at(s, i + 1);
        if (byte_at(s, i) == 0xFF && b != 0x00 && b != 0xFF && (b < 0xD0 || b > 0xD7)) break;
        ++i;
    }
    return i;
}

ZV_S32 skip_segment(JpegStream& s, bool app) {
    const ZV_S32 L = JpegStrmGet2Bytes(&s);
    if (L < 0) {
        VLOG_CR("JpegDecDecode# ERROR: Read bits \n");
        return DEC_STRM_ERROR;
    }
    if (L < 2) return DEC_OK;
    s.in_app_segment = app ? 1 : 0;
    const ZV_S32 rc = JpegStrmFlushBits(&s, 8u * static_cast<ZV_U32>(L - 2));
    s.in_app_segment = 0;
    if (rc != 0) {
        VLOG_CR("JpegDecDecode# ERROR: Stream error\n");
        return DEC_STRM_ERROR;
    }
    return DEC_OK;
}

constexpr ZV_U32 k_max_user_data = 1;  // comments copied per image

// COM in the walk: the call's first comment is copied into the caller's record (at most its
// capacity, and 0xFFFD bytes), every comment then skipped.
ZV_S32 comment(JpegDecContainer& c, JpegStream& s) {
    VLOG_DBG("JpegDecDecode# current_byte: 0x%x\n", 0xFE);
    const ZV_S32 L = JpegStrmGet2Bytes(&s);
    if (L < 0) {
        VLOG_CR("JpegDecDecode# ERROR: Read bits \n");
        return DEC_STRM_ERROR;
    }
    if (L < 2) return DEC_OK;
    const ZV_U32 n = static_cast<ZV_U32>(L - 2);
    JpegUserData* u = c.user_data;
    if (c.com_seen >= k_max_user_data) {
        VLOG_INFO("comIndex:%d >= ZV_MAX_JDEC_USER_DATA_CNT:%d\n", c.com_seen, k_max_user_data);
    } else if (u != nullptr && u->data != nullptr) {
        u->count = u->total = u->length[0] = 0;
        std::memset(u->data, 0, u->capacity);
        ZV_U32 k = n < 0xFFFDu ? n : 0xFFFDu;
        if (k > u->capacity) k = u->capacity;  // never past the caller's buffer
        const ZV_U32 left = static_cast<ZV_U32>(s.stream_length > s.read_bits / 8 ? s.stream_length - s.read_bits / 8 : 0);
        if (k > left) k = left;  // never past the image
        const ZV_U8* p = s.p_curr_pos;
        const ZV_U8* ring_end = s.p_ring_start + s.ring_size;
        for (ZV_U32 i = 0; i < k; ++i) {
            if (s.ring_size != 0 && p >= ring_end) p -= s.ring_size;
            u->data[i] = *p++;
        }
        VLOG_DBG("comIndex: %d dataLen:%d \n", c.com_seen, k);
        u->length[0] = k;
        u->valid = 1;
        u->count = 1;
        u->total = k;
    }
    c.com_seen += 1;
    if (n != 0 && JpegStrmFlushBits(&s, 8u * n) != 0) {
        VLOG_CR("JpegDecDecode# ERROR: Stream error\n");
        return DEC_STRM_ERROR;
    }
    return DEC_OK;
}

// APP0 in the walk: skipped for the image; for its thumbnail a JFXX segment of a JPEG-coded
// thumbnail (extension 0x10) is walked into, its markers being the thumbnail's.
ZV_S32 app0(JpegDecContainer& c, JpegStream& s) {
    VLOG_DBG("JpegDecDecode# APP0 in Decode\n");
    if (c.dec_image_type == 0) return skip_segment(s, true);
    const ZV_S32 L = JpegStrmGet2Bytes(&s);
    if (L < 0) {
        VLOG_CR("JpegDecDecode# ERROR: Read bits \n");
        return DEC_STRM_ERROR;
    }
    if (L < 2) return DEC_OK;
    ZV_U32 used = 0;  // segment bytes read after the length
    s.in_app_segment = 1;
    if (L - 2 >= 6) {  // "JFXX", a 0 byte and the extension code
        const ZV_S32 w0 = JpegStrmGet2Bytes(&s), w1 = JpegStrmGet2Bytes(&s), z = JpegStrmGetByte(&s);
        used = 5;
        if (w0 < 0 || w1 < 0 || z < 0) {
            s.in_app_segment = 0;
            VLOG_CR("JpegDecDecode# ERROR: Stream error\n");
            return DEC_STRM_ERROR;
        }
        if (w0 == 0x4A46 && w1 == 0x5858 && z == 0) {
            s.in_app_segment = 0;
            const ZV_S32 code = JpegStrmGetByte(&s);
            if (code == 0x10) {
                VLOG_DBG("JpegDecDecode# Thumbnail data ok!\n");
                s.thumbnail = 1;
                return DEC_OK;
            }
            VLOG_CR("JpegDecDecode# ERROR: thumbnail unsupported\n");
            return DEC_UNSUPPORTED;
        }
    }
    const ZV_S32 rc = JpegStrmFlushBits(&s, 8u * (static_cast<ZV_U32>(L - 2) - used));
    s.in_app_segment = 0;
    if (rc != 0) {
        VLOG_CR("JpegDecDecode# ERROR: Stream error\n");
        return DEC_STRM_ERROR;
    }
    return DEC_OK;
}

// The MCUs of the picture's own grid: per row and rows (MCUs of 8 x the largest sampling).
void mcu_grid(const JpegFrameHeader& f, ZV_U32& per_row, ZV_U32& rows) {
    ZV_U32 hmax = 1, vmax = 1;
    for (ZV_U32 i = 0; i < f.Nf && i < 3; ++i) {
        if (f.component[i].H > hmax) hmax = f.component[i].H;
        if (f.component[i].V > vmax) vmax = f.component[i].V;
    }
    per_row = (f.X + 8 * hmax - 1) / (8 * hmax);
    rows = (f.Y + 8 * vmax - 1) / (8 * vmax);
}

// The marker walk up to the next scan header: DEC_OK with `scan_ready`, DEC_PIC_RDY at an EOI
// after a finished image, or the failure.
ZV_S32 walk(JpegDecContainer& c) {
    JpegHdrState& d = c.hdr;
    JpegStream& s = d.stream;
    while (!c.scan_ready) {
        if (s.read_bits / 8 >= s.stream_length) return DEC_STRM_ERROR;
        ZV_S32 b = JpegStrmGetByte(&s);
        if (b < 0) return DEC_STRM_ERROR;
        if (b != 0xFF) continue;
        do b = JpegStrmGetByte(&s);
        while (b == 0xFF);
        if (b < 0) return DEC_STRM_ERROR;
        ZV_S32 r = DEC_OK;
        switch (b) {
        case 0xDA:
            c.image_ready = 0;
            if (!c.dht_read) {
                VLOG_DBG("JpegDecDecode# No DHT tables in stream, use tables defined in JPEG Standard\n\n");
                JpegDecDefaultHuffmanTables(&d);
                c.dht_read = 1;
            }
            VLOG_DBG("JpegDecDecodeScan dec\n");
            r = JpegDecDecodeScanHdr(&d);
            if (r != DEC_OK) {
                VLOG_CR("JpegDecDecodeScan not DEC_OK\n");
                JpegDecClearStructs(&d, 1);
                if (r == DEC_STRM_ERROR) VLOG_CR("ERROR: Stream error\n");
                else VLOG_CR("JpegDecDecodeScan err\n\n");
                return r;
            }
            VLOG_DBG("SCAN: Allocate residual buffer\n\n");
            VLOG_DBG("SCAN: Scan rlc data\n\n");
            VLOG_DBG("SCAN: MODE: %d\n\n", static_cast<int>(d.frame.coding_marker));
            VLOG_DBG("JpegDecDecodeScan DEC_OK\n");
            c.scan_ready = 1;
            if (s.bit_pos_in_byte != 0) {
                VLOG_DBG("stream.bit_pos_in_byte\n");
                if (JpegStrmFlushBits(&s, 8 - s.bit_pos_in_byte) != 0) {
                    VLOG_CR("ERROR: Stream error\n");
                    return DEC_STRM_ERROR;
                }
            } else {
                VLOG_DBG("not bit_pos_in_byte\n");
            }
            VLOG_DBG("Stuffing bits deleted\n\n");
            break;
        case 0xC0:
        case 0xC1:
        case 0xC2:
            VLOG_DBG("JpegDecDecode# JpegDecDecodeFrameHdr decode\n");
            d.frame.coding_marker = static_cast<ZV_U32>(b);
            d.info.coding_type = b == 0xC0 ? 1 : b == 0xC1 ? 3 : 2;
            r = JpegDecDecodeFrameHdr(&d);
            if (r != DEC_OK) {
                if (r == DEC_STRM_ERROR) VLOG_CR("JpegDecDecode# ERROR: Stream error\n");
                else VLOG_CR("JpegDecDecode# ERROR: JpegDecDecodeFrameHdr err\n");
                return r;
            }
            if (CheckPpUnitConfig(c.features, up(d.frame.X, 2), up(d.frame.Y, 2), 0, d.frame.P == 12 ? 12 : 8,
                                  c.ppu_cfg) != 0) {
                VLOG_CR("JpegDecDecode# JpegDecSetInfo_INTERNAL err\n\n");
                return DEC_PARAM_ERROR;
            }
            CalcPpUnitBufferSize(c.ppu_cfg, 0);  // the units' plane offsets in the output buffer
            break;
        case 0xC4:
            VLOG_DBG("JpegDecDecodeHuffmanTables dec\n");
            r = JpegDecDecodeHuffmanTables(&d);
            VLOG_DBG("JpegDecDecodeHuffmanTables stops\n");
            if (r != DEC_OK) {
                VLOG_CR("JpegDecDecodeHuffmanTables not DEC_OK\n");
                JpegDecClearStructs(&d, 1);
                if (r == DEC_STRM_ERROR) VLOG_CR("ERROR: Stream error\n");
                else if (r == DEC_UNSUPPORTED) VLOG_CR("ERROR: DEC_UNSUPPORTED\n");
                else VLOG_CR("ERROR: JpegDecDecodeHuffmanTables err\n");
                return r;
            }
            c.dht_read = 1;
            break;
        case 0xDB:
            VLOG_DBG("JpegDecDecode# JpegDecDecodeQuantTables dec\n");
            r = JpegDecDecodeQuantTables(&d);
            if (r != DEC_OK) {
                if (r == DEC_STRM_ERROR) VLOG_CR("JpegDecDecode# ERROR: Stream error\n");
                else VLOG_CR("JpegDecDecode# ERROR: JpegDecDecodeQuantTables err\n");
                return r;
            }
            break;
        case 0xDD: {
            VLOG_DBG("JpegDecDecode# DRI\n");
            const ZV_S32 L = JpegStrmGet2Bytes(&s), ri = JpegStrmGet2Bytes(&s);
            if (L < 0 || ri < 0) {
                VLOG_CR("JpegDecDecode# ERROR: Read bits \n");
                return DEC_STRM_ERROR;
            }
            d.frame.Ri = static_cast<ZV_U32>(ri);
            if (ri == 0) break;
            // the picture's own MCU grid: the core's sizes are rounded up to 16
            ZV_U32 per_row = 0, mcu_rows = 0;
            mcu_grid(d.frame, per_row, mcu_rows);
            d.frame.num_ri = (per_row * mcu_rows + d.frame.Ri - 1) / d.frame.Ri;
            if (c.in_ri_count < 2 || c.in_ri_array == nullptr) {
                d.ri_mc_enabled = 2;  // final: no offsets, one run decodes the whole picture
            } else if (c.in_ri_count != d.frame.num_ri) {
                VLOG_CR("JpegDecDecode# ERROR: input ri_count\n");
                return DEC_PARAM_ERROR;
            } else if (per_row != 0 && d.frame.Ri % per_row == 0 && d.n_cores_available >= 2 && d.ri_mc_enabled != 2 &&
                       d.ri_mc_enabled != 3 && d.ri_mc_enabled != 4) {
                d.ri_mc_enabled = 1;
                d.frame.ri_mcu_rows = d.frame.Ri / per_row;
                d.frame.mcu_rows = mcu_rows;
            }
            break;
        }
        case 0xFE:
            r = comment(c, s);
            if (r != DEC_OK) return r;
            break;
        case 0xE0:
            r = app0(c, s);
            if (r != DEC_OK) return r;
            break;
        case 0xD9:
            if (c.image_ready) {
                VLOG_DBG("JpegDecDecode# EOI: OK\n\n");
                return DEC_PIC_RDY;
            }
            VLOG_CR("JpegDecDecode# ERROR: EOI: NOK\n\n");
            return DEC_ERROR;
        case 0x01:
        case 0xC3:
        case 0xC5:
        case 0xC6:
        case 0xC7:
        case 0xC8:
        case 0xCA:
        case 0xCB:
        case 0xCC:
        case 0xCD:
        case 0xCE:
        case 0xCF:
        case 0xDE:
            VLOG_CR("JpegDecDecode# ERROR: Unsupported Features\n");
            return DEC_UNSUPPORTED;
        case 0xDC:
            VLOG_DBG("JpegDecDecode# DNL ==> flush\n");
            break;
        default:
            if (b >= 0xD0 && b <= 0xD7) VLOG_DBG("JpegDecDecode# DC predictors init\n");
            if (b >= 0xE1 && b <= 0xEF) {
                r = skip_segment(s, false);
                if (r != DEC_OK) return r;
            }
            break;  // RSTn, DNL and other bytes are passed over
        }
    }
    return DEC_OK;
}

ZV_S32 status_code(ZV_S32 st) {
    if (st < 0) return st;
    if (st & ZV_VDEC_STS_BUS_ERR) return DEC_HW_BUS_ERROR;
    if (st & ZV_VDEC_STS_TIMEOUT) return DEC_HW_TIMEOUT;
    if (st & (ZV_VDEC_STS_ERROR | ZV_VDEC_STS_ABORT)) return DEC_STRM_ERROR;
    if (st & ZV_VDEC_STS_BUF_EMPTY) return DEC_STRM_ERROR;  // the whole image was given: its data ended early
    if (st & ZV_VDEC_STS_RDY) return DEC_OK;
    return DEC_STRM_ERROR;
}


// The core a sliced picture kept between calls, given back.
void release_held(JpegDecContainer& c) {
    if (!c.hw_held) return;
    DWLDisableHw(c.dwl, c.core_id, 4, 0);
    if (DWLReleaseHw(c.dwl, c.core_id) != 0) VLOG_CR("VdGrp:%d, DWLReleaseHw cmd_buf_id %d\n", c.group, c.core_id);
    c.hw_held = 0;
    c.asic_running = 0;
}

// The end of a picture decoded in slices or input chunks, decoded or not: the core back, the
// per-picture state cleared.
void end_slices(JpegDecContainer& c) {
    release_held(c);
    c.slice_continue = c.slice_count = c.slice_rows = 0;
    c.input_buffer_empty = c.chunk_size = c.chunk_total = 0;
    c.chunk_gathering = c.chunk_scan_pos = 0;
    c.chunk_gather.reset();
    c.image_ready = c.scan_ready = 0;
    JpegDecClearStructs(&c.hdr, 1);
}

// The stream record set to read the input's image from its start.
void stream_from(JpegStream& s, const JpegDecInput* in) {
    s = JpegStream{};
    s.p_start_of_stream = s.p_curr_pos = in->p_image_start;
    s.p_ring_start = static_cast<const ZV_U8*>(in->stream_buffer.virtual_address);
    s.ring_bus_address = in->stream_buffer.bus_address;
    s.ring_size = in->stream_buffer.logical_size;
    s.stream_length = in->stream_length;
}

ZV_S32 walk(JpegDecContainer& c);
ZV_S32 status_code(ZV_S32 st);

// Programs the current scan into the register image (tables, scan fields, stream position),
// the units left to the caller.
ZV_S32 program_scan(JpegDecContainer& c, bool& buffers) {
    JpegHdrState& d = c.hdr;
    if (!buffers) {
        const ZV_S32 rc = JpegDecAllocTableAndCoeff(&d, c.dwl, &c.bufs, 1);
        if (rc != DEC_OK) {
            VLOG_CR("SCAN: ALLOCATE ERROR\n\n");
            return rc;
        }
        buffers = true;
    }
    DwlLinearBuf* tb = JpegDecTableBufferFor(&c.bufs, 0);
    fresh_image(c.regs, c.regs[0]);
    JpegHwRun run{};
    run.hw = c.hwf;
    run.table_mem = tb ? static_cast<ZV_U8*>(tb->virtual_address) : nullptr;
    run.table_size = tb ? c.bufs.table_buffer_size : 0;
    run.table_bus = tb ? tb->bus_address : 0;
    run.coeff_bus = c.bufs.coeff_buffer.bus_address;
    return JpegDecProgramRun(&d, &run, c.regs);
}

void fill_output(JpegDecContainer& c, const JpegDecInput* in, JpegDecOutput* out);

// The decoder's own output planes of the picture, for a core that writes its output directly
// when the caller gives no picture buffers: the luma plane of the output size, the chroma of an
// interleaved picture in one plane, a picture of one-component scans (one scan per component,
// progressive) each chroma plane apart. Kept from picture to picture, grown when too small.
ZV_S32 own_planes(JpegDecContainer& c) {
    const JpegHdrState& d = c.hdr;
    const ZV_U32 luma = d.info.out_width * d.info.out_height;
    const ZV_U32 chroma = d.frame.chroma_size;
    const bool split = d.info.coding_type != 1;
    const ZV_U32 need[3] = {luma, split ? chroma / 2 : chroma, split ? chroma / 2 : 0};
    for (ZV_U32 k = 0; k < 3; ++k) {
        DwlLinearBuf& b = c.dec_out[k];
        if (need[k] == 0 || (b.virtual_address != nullptr && b.size >= need[k])) continue;
        if (b.virtual_address != nullptr) DWLFreeRefFrm(c.dwl, &b);
        std::memset(&b, 0, sizeof(b));
        if (DWLMallocRefFrm(c.dwl, need[k], &b) != 0) {
            VLOG_CR("JpegDecDecode# ERROR: no memory for the decoder's output planes\n");
            std::memset(&b, 0, sizeof(b));
            return DEC_MEMFAIL;
        }
    }
    VLOG_DBG("ALLOCATE: Luma virtual %p bus %08lx\n\n", c.dec_out[0].virtual_address,
             static_cast<unsigned long>(c.dec_out[0].bus_address));
    if (chroma != 0)
        VLOG_DBG("ALLOCATE: Chroma virtual %p bus %08lx\n\n", c.dec_out[1].virtual_address,
                 static_cast<unsigned long>(c.dec_out[1].bus_address));
    return DEC_OK;
}

// ---- restart-interval pieces over the JPEG cores ----

}  // namespace

// One run on its core or command buffer that the decode call does not wait for at once: its own
// register image (a command buffer's status comes back into it).
struct piece_run {
    ZV_S32 core = -1;
    ZV_U32 id = 0;
    bool busy = false;
    ZV_U32 regs[ZV_VDEC_REG_WORDS] = {};
    ZV_U32 status[8] = {};
};

// A picture on a core in picture-level multi-core mode: its run, its output-list slot (-1: not
// queued, its buffer goes back), the hook words and its table memory. A job with `hook_only`
// has no run: it hands an input that stayed on no core to the hook after the pictures before it.
struct JpegDecContainer::McJob {
    piece_run run;
    ZV_S32 slot = -1;
    ZV_U64 stream = 0, hook = 0;
    DwlLinearBuf buf{};
    ZV_U32 table = 0;
    bool hook_only = false;
};

namespace {

// Starts the piece's image on a free core (waiting for one) or a new command buffer.
ZV_S32 start_piece(JpegDecContainer& c, piece_run& p) {
    DARUDEDWL* d = c.dwl;
    VLOG_DBG("JpegDecDecode# Start HW init\n\n");
    if (!c.vcmd_used) {
        ZV_S32 core = -1;
        if (DWLReserveHw(d, &core, k_client) != 0) {
            VLOG_CR("JpegDecInitHW: ERROR hw resource unavailable\n");
            return DEC_HW_RESERVED;
        }
        p.core = core;
        if (DWLReadPpConfigure(d, core, c.ppu_cfg, 0, JpegDecLastCoeffLength()) != 0) {
            DWLReleaseHw(d, core);
            return DEC_HW_RESERVED;
        }
        for (ZV_U32 w = 2; w < k_flush_words; ++w) DWLWriteReg(d, core, 4 * w, p.regs[w]);
        DWLEnableHw(d, core, 4, p.regs[1]);
    } else {
        ZV_U32 id = 0;
        if (DWLReserveCmdBuf(d, k_client, c.hdr.info.out_width, c.hdr.info.out_height, &id, c.group) != 0) {
            VLOG_CR("JpegDecInitHW: ERROR command buffer unavailable\n");
            return DEC_HW_RESERVED;
        }
        p.id = id;
        if (DWLReadPpConfigure(d, static_cast<ZV_S32>(id), c.ppu_cfg, 0, JpegDecLastCoeffLength()) != 0) {
            DWLReleaseCmdBuf(d, id);
            return DEC_HW_RESERVED;
        }
        const ZV_U32 dbg[1] = {c.group};
        ZV_S32 rc = DWLCmdBufSetRegs(d, id, p.regs, p.status, 0);
        if (rc == 0) rc = DWLEnableCmdBuf(d, id, nullptr, dbg);
        if (rc != 0) {  // a run that never began is not waited for
            VLOG_CR("VdGrp:%d, DWLEnableCmdBuf cmd_buf_id %d\n", c.group, id);
            DWLReleaseCmdBuf(d, id);
            return DEC_HW_RESERVED;
        }
    }
    p.busy = true;
    return DEC_OK;
}

// Waits for a started piece and gives its core or command buffer back: the status bits, or a
// DEC_ code below 0.
ZV_S32 finish_piece(JpegDecContainer& c, piece_run& p) {
    DARUDEDWL* d = c.dwl;
    ZV_S32 rc;
    if (!c.vcmd_used) {
        rc = DWLWaitHwReady(d, p.core);
        for (ZV_U32 w = 1; w < k_flush_words; ++w) p.regs[w] = DWLReadReg(d, p.core, 4 * w);
        if (rc != 0) DWLDisableHw(d, p.core, 4, 0);
        if (DWLReleaseHw(d, p.core) != 0) VLOG_CR("VdGrp:%d, DWLReleaseHw cmd_buf_id %d\n", c.group, p.core);
    } else {
        const ZV_U32 dbg[1] = {c.group};
        rc = DWLWaitCmdBufReady(d, p.id, dbg);
        DWLCmdBufReadRegs(d, p.id, p.regs);
        if (DWLReleaseCmdBuf(d, p.id) != 0) VLOG_CR("VdGrp:%d, DWLReleaseCmdBuf cmd_buf_id %d\n", c.group, p.id);
    }
    p.busy = false;
    if (rc == 1) return DEC_HW_TIMEOUT;
    if (rc != 0) return DEC_SYSTEM_ERROR;
    return static_cast<ZV_S32>(JpegGetReg(p.regs, JR_STATUS));
}

// The pieces of the picture's restart intervals, when it is split: channel 0 alone, unscaled,
// its crop starting on an even row; per channel and in all the first and last piece its crop
// covers (pixel rows per interval Q = MCU height x MCU rows per interval). False: one run.
bool ri_range(JpegDecContainer& c) {
    const JpegHdrState& d = c.hdr;
    const PpUnitIntConfig& u = c.ppu_cfg[0];
    if (!u.enabled || c.ppu_cfg[1].enabled || c.ppu_cfg[2].enabled) return false;
    ZV_U32 per_row = 0, mcu_rows = 0;
    mcu_grid(d.frame, per_row, mcu_rows);
    if (per_row == 0 || d.frame.Ri % per_row != 0 || d.frame.ri_mcu_rows != d.frame.Ri / per_row) return false;
    const ZV_U32 Y = d.frame.Y, q = d.frame.mcu_height * d.frame.ri_mcu_rows;
    const ZV_U32 y = u.crop.enabled ? u.crop.y : 0, h = u.crop.enabled ? u.crop.height : Y;
    if (q == 0 || h == 0 || y % 2 != 0 || y + h > Y || (u.scale.enabled && u.scale.height != h)) return false;
    c.ri_first = c.ri_first_chn[0] = y / q;
    c.ri_last = c.ri_last_chn[0] = (y + h - 1) / q;
    return true;
}

// The picture in pieces, one restart interval each, at most two at a time: piece i starts at the
// caller's offset i (the first at the scan's data), channel 0 cut to the rows of its interval
// that its crop holds and moved down by the rows above them. Pieces whose offset is 0 are left
// out. Every started piece is waited for; the first failure is the result.
ZV_S32 decode_pieces(JpegDecContainer& c, const JpegDecInput* in, const JpegHwRun& tmpl, ZV_U32 data_start) {
    JpegHdrState& d = c.hdr;
    JpegStream& s = d.stream;
    const ZV_U32 n = d.frame.num_ri, q = d.frame.mcu_height * d.frame.ri_mcu_rows;
    const ZV_U8** ri_start = new (std::nothrow) const ZV_U8*[n];
    if (ri_start == nullptr) {
        VLOG_CR("assert: invalid param.\n");
        return DEC_MEMFAIL;
    }
    for (ZV_U32 i = 0; i < n; ++i) {
        ZV_U32 off = in->ri_array[i];
        if (i == 0 || off == 0) {
            ri_start[i] = nullptr;
            continue;
        }
        if (off < data_start || off >= in->stream_length) {
            VLOG_CR("JpegDecDecode# ERROR: restart interval %d offset %d outside the scan\n", i, off);
            delete[] ri_start;
            return DEC_PARAM_ERROR;
        }
        // an offset naming the interval's restart marker: the interval's data follows it
        if (byte_at(s, off) == 0xFF && off + 2 < in->stream_length && (byte_at(s, off + 1) & 0xF8) == 0xD0) off += 2;
        ri_start[i] = s.p_start_of_stream + off;
    }
    const PpUnitIntConfig whole = c.ppu_cfg[0];
    const ZV_U32 y = whole.crop.enabled ? whole.crop.y : 0, h = whole.crop.enabled ? whole.crop.height : d.frame.Y;
    const ZV_U32 cx = whole.crop.enabled ? whole.crop.x : 0, cw = whole.crop.enabled ? whole.crop.width : d.frame.X;
    const ZV_U64 luma = in->user_picture[0].bus_address;
    const ZV_U64 chroma = in->user_picture[1].virtual_address ? in->user_picture[1].bus_address
                                                               : luma + static_cast<ZV_U64>(whole.ystride) * whole.scale.height;
    const ZV_U32 window = d.n_cores_available < 2 ? 1 : 2;
    piece_run* runs = new (std::nothrow) piece_run[2];
    if (runs == nullptr) {
        delete[] ri_start;
        return DEC_MEMFAIL;
    }
    ZV_U32 next = 0, oldest = 0, flying = 0;  // ring of started pieces, in start order
    ZV_S32 rc = DEC_OK;
    c.ri_pending = 0;
    c.ri_started = 0;
    for (ZV_U32 i = c.ri_first; i <= c.ri_last && rc == DEC_OK; ++i) {
        if (i != 0 && ri_start[i] == nullptr) continue;  // an interval without offset
        if (flying == window) {
            rc = status_code(finish_piece(c, runs[oldest]));
            c.ri_pending.fetch_sub(1);
            oldest = (oldest + 1) % 2;
            --flying;
            if (rc != DEC_OK) break;
        }
        if (c.abort_flag) {
            rc = DEC_ABORTED;
            break;
        }
        piece_run& p = runs[next];
        stream_to(s, i == 0 ? data_start : static_cast<ZV_U32>(ri_start[i] - s.p_start_of_stream));
        fresh_image(p.regs, c.asic_id);
        // channel 0 cut to this interval's rows of its crop
        const ZV_U32 top = i * q, bottom = top + q;
        const ZV_U32 from = y > top ? y : top, to = y + h < bottom ? y + h : bottom;
        PpUnitIntConfig cut[3];
        std::memcpy(cut, c.ppu_cfg, sizeof(cut));
        PpUnitIntConfig& u = cut[0];
        u.crop.enabled = 1;
        u.crop.x = cx;
        u.crop.width = cw;
        u.crop.y = from - top;
        u.crop.height = u.scale.height = to - from;
        const ZV_U64 rows = from - y;
        u.pp_bus_address = luma + whole.ystride * rows;
        u.out_chroma_bus = chroma + whole.cstride * (rows / 2);
        PPSetRegs(p.regs, c.features, cut, u.pp_bus_address, 0, 0, (static_cast<ZV_U64>(k_codec) << 32) | c.group);
        JpegHwRun run = tmpl;
        run.ri_index = i;
        if (DwlLinearBuf* tb = JpegDecTableBufferFor(&c.bufs, next)) {  // each core reads its own tables
            run.table_mem = static_cast<ZV_U8*>(tb->virtual_address);
            run.table_bus = tb->bus_address;
        }
        JpegDecProgramRun(&d, &run, p.regs);
        JpegSetReg(p.regs, JR_STRM_WHOLE, 1);
        if (i != 0) VLOG_DBG("dec_cont->ri_index && RI_MC_ENABLED(dec_cont->ri_mc_enabled \n\n");
        else VLOG_DBG("not dec_cont->ri_index or not RI_MC_ENABLED(dec_cont->ri_mc_enabled \n\n");
        rc = start_piece(c, p);
        if (rc != DEC_OK) {
            VLOG_CR("JpegDecInitHW ret_code %d\n\n", rc);
            break;
        }
        VLOG_DBG("JpegDecInitHW successed \n\n");
        c.ri_pending.fetch_add(1);
        c.ri_started += 1;
        next = (next + 1) % 2;
        ++flying;
    }
    while (flying > 0) {  // every started piece ends before the picture does
        const ZV_S32 r = status_code(finish_piece(c, runs[oldest]));
        c.ri_pending.fetch_sub(1);
        if (rc == DEC_OK) rc = r;
        oldest = (oldest + 1) % 2;
        --flying;
    }
    delete[] runs;
    delete[] ri_start;
    return rc;
}

// The completion thread of picture-level multi-core: waits for each started picture in start
// order, gives its core back, calls the hook, hands the picture to the reader.
void mc_loop(JpegDecContainer* c) {
    for (;;) {
        JpegDecContainer::McJob* j = nullptr;
        {
            std::unique_lock<std::mutex> lock(c->mc_mtx);
            c->mc_cv.wait(lock, [&] { return c->mc_stop || !c->mc_jobs.empty(); });
            if (c->mc_jobs.empty()) return;  // stopped with nothing left
            j = c->mc_jobs.front();
            c->mc_jobs.pop_front();
        }
        if (j->hook_only) {
            if (c->mc_hook) c->mc_hook(j->stream, j->hook);
            {
                std::lock_guard<std::mutex> lock(c->mc_mtx);
                c->mc_in_flight -= 1;
            }
            delete j;
            c->mc_cv.notify_all();
            continue;
        }
        const ZV_S32 rc = status_code(finish_piece(*c, j->run));
        if (rc != DEC_OK) VLOG_ERR("VdGrp=%d, multi-core picture failed: %d\n", c->group, rc);
        if (c->mc_hook) c->mc_hook(j->stream, j->hook);
        // A failed picture is handed out as its result alone: its buffer goes back here, as the
        // reader hands back only pictures.
        if (j->slot < 0 || rc != DEC_OK) JpegBufQueueReturn(c->pp_buffer_queue, &j->buf);
        if (j->slot >= 0) ClearHWOutput(&c->fb_list, j->slot, rc == DEC_OK ? 0 : rc);
        {
            std::lock_guard<std::mutex> lock(c->mc_mtx);
            c->mc_table_busy[j->table] = false;
            c->mc_in_flight -= 1;
        }
        delete j;
        c->mc_cv.notify_all();
    }
}

// True when the caller's offsets name at least one interval after the first.
bool has_offsets(const JpegDecInput* in, ZV_U32 n) {
    for (ZV_U32 i = 1; i < n; ++i)
        if (in->ri_array[i] != 0) return true;
    return false;
}

// A run that stopped at the end of its input chunk (not the last): the core waits for the next.
bool chunk_used_up(ZV_S32 st) {
    return st >= 0 && (st & ZV_VDEC_STS_BUF_EMPTY) != 0 &&
           (st & (ZV_VDEC_STS_BUS_ERR | ZV_VDEC_STS_ERROR | ZV_VDEC_STS_ABORT | ZV_VDEC_STS_TIMEOUT)) == 0;
}

// The image `in` names programmed up to the scan's own fields: the image cleared, the units at
// the picture's buffer (the caller's, or the queued one `in` names), the table memory and the
// planes of a core that writes its output directly. `before_units` runs before the units are
// set (the external post-processor's question).
ZV_S32 begin_run(JpegDecContainer& c, const JpegDecInput* in, bool queued, ZV_U32 table, JpegHwRun& run,
                 const std::function<void()>& before_units = nullptr) {
    DwlLinearBuf* tb = JpegDecTableBufferFor(&c.bufs, table);
    fresh_image(c.regs, c.regs[0]);
    for (ZV_U32 i = 0; i < 3; ++i) c.ppu_cfg[i].pp_bus_address = in->user_picture[0].bus_address + c.ppu_cfg[i].luma_offset;
    // channel 0's chroma goes to the caller's chroma buffer when one is given
    c.ppu_cfg[0].out_chroma_bus = in->user_picture[1].virtual_address ? in->user_picture[1].bus_address : 0;
    if (before_units) before_units();
    // a post-processor that writes its own output takes the picture from the core: the units
    // write nothing
    if (!c.pp_own_output)
        PPSetRegs(c.regs, c.features, c.ppu_cfg, in->user_picture[0].bus_address, 0, 0,
                  (static_cast<ZV_U64>(k_codec) << 32) | c.group);
    run = JpegHwRun{};
    run.hw = c.hwf;
    run.table_mem = tb ? static_cast<ZV_U8*>(tb->virtual_address) : nullptr;
    run.table_size = tb ? c.bufs.table_buffer_size : 0;
    run.table_bus = tb ? tb->bus_address : 0;
    run.coeff_bus = c.bufs.coeff_buffer.bus_address;
    if (!c.hwf.dec_direct_output) return DEC_OK;
    // A core that writes its output directly: into the caller's planes, or the decoder's own
    // when the caller gives none (the units still write the queued buffer).
    if (queued) {
        const ZV_S32 rc = own_planes(c);
        if (rc != DEC_OK) return rc;
        run.out_luma = c.dec_out[0].bus_address;
        run.out_chroma = c.dec_out[1].bus_address;
        run.out_cr = c.dec_out[2].bus_address;
    } else {
        run.out_luma = in->user_picture[0].bus_address;
        run.out_chroma = in->user_picture[1].bus_address;
        run.out_cr = in->user_picture[2].bus_address;
    }
    return DEC_OK;
}

// Byte `i` of the current input chunk: the first chunk begins at the image, the later ones at
// the start of the stream buffer.
const ZV_U8* chunk_at(const JpegDecContainer& c, const JpegDecInput* in, ZV_U32 i) {
    const ZV_U8* ring = static_cast<const ZV_U8*>(in->stream_buffer.virtual_address);
    const ZV_U32 n = in->stream_buffer.logical_size;
    size_t off = (c.chunk_total == c.chunk_size ? static_cast<size_t>(in->p_image_start - ring) : 0) + i;
    if (n != 0) off %= n;
    return ring + off;
}

// The end of a scan's entropy-coded data in the current chunk from `pos`: the next marker other
// than a restart, or the chunk's end (before a last 0xFF, which starts a marker in the next).
ZV_U32 chunk_scan_end(const JpegDecContainer& c, const JpegDecInput* in, ZV_U32 pos) {
    for (ZV_U32 i = pos; i + 1 < c.chunk_size; ++i) {
        const ZV_U8 b = *chunk_at(c, in, i + 1);
        if (*chunk_at(c, in, i) == 0xFF && b != 0x00 && b != 0xFF && (b < 0xD0 || b > 0xD7)) return i;
    }
    return c.chunk_size != 0 && *chunk_at(c, in, c.chunk_size - 1) == 0xFF ? c.chunk_size - 1 : c.chunk_size;
}

// The end of a picture fed in chunks, decoded or not: its core back, its state cleared.
ZV_S32 chunk_picture_end(JpegDecContainer& c, const JpegDecInput* in, JpegDecOutput* out, ZV_S32 rc) {
    release_held(c);
    c.input_buffer_empty = c.chunk_size = c.chunk_total = 0;
    c.chunk_gathering = c.chunk_scan_pos = 0;
    c.chunk_gather.reset();
    if (rc == DEC_OK) {
        fill_output(c, in, out);
        out->start_time_us = c.start_time_us;
        VLOG_DBG("JpegDecDecode# IMAGE READY\n");
        rc = DEC_PIC_RDY;
    } else if (rc == DEC_STRM_ERROR) {
        VLOG_ERR("ERROR: DEC_STRM_ERROR\n");
    }
    c.image_ready = c.scan_ready = 0;
    JpegDecClearStructs(&c.hdr, 1);
    return rc;
}

ZV_S32 walk(JpegDecContainer& c);

// A picture in chunks after its run ended with status `st`: its chunk used up (the next call
// brings the next one), its end, or, for a picture of several scans, the next scan: the marker
// segments after the scan's data gathered (across chunks when they reach past this one), walked,
// and the scan run from where they end in the chunk.
ZV_S32 chunk_after_run(JpegDecContainer& c, const JpegDecInput* in, JpegDecOutput* out, ZV_S32 st) {
    JpegHdrState& d = c.hdr;
    ZV_U32 at = 0;  // where gathering goes on in the chunk
    for (;;) {
        const bool last = c.chunk_total >= in->stream_length;
        if (!c.chunk_gathering) {
            if (!last && chunk_used_up(st)) {
                VLOG_DBG("SetDecRegister\n");
                c.input_buffer_empty = 1;
                if (in->stream_length <= c.chunk_total + c.chunk_size) VLOG_DBG("stream_end_flag: 1\n");
                if (c.pp_instance == nullptr) VLOG_DBG("pp_instance: NULL\n");
                return DEC_STRM_PROCESSED;
            }
            const ZV_S32 rc = status_code(st);
            const bool one_scan = d.info.coding_type != 2 && d.info.coding_type != 4;
            if (rc != DEC_OK || one_scan || d.info.last_scan) return chunk_picture_end(c, in, out, rc);
            release_held(c);
            c.chunk_gather.reset();
            c.chunk_gathering = 1;
            at = chunk_scan_end(c, in, c.chunk_scan_pos);
        }
        const auto byte = [&](ZV_U32 i) { return static_cast<ZV_U32>(*chunk_at(c, in, i)); };
        const JpegSegGather::step got = c.chunk_gather.take(byte, at, c.chunk_size);
        if (got == JpegSegGather::more && !last) {
            c.input_buffer_empty = 1;
            return DEC_STRM_PROCESSED;
        }
        if (got == JpegSegGather::eoi) {
            VLOG_CR("JpegDecDecode# ERROR: EOI: NOK\n");
            return chunk_picture_end(c, in, out, DEC_ERROR);
        }
        if (got != JpegSegGather::scan) {
            VLOG_CR("JpegDecDecode# ERROR: Stream error\n");
            return chunk_picture_end(c, in, out, DEC_STRM_ERROR);
        }
        // the gathered segments walked as a stream of their own, up to the scan's header
        c.chunk_gathering = 0;
        JpegStream& s = d.stream;
        std::vector<ZV_U8>& segs = c.chunk_gather.bytes;
        // the segment checks want a segment's length of bytes after its length field: two more
        // than a scan header that ends the gathered bytes has
        segs.push_back(0);
        segs.push_back(0);
        s = JpegStream{};
        s.p_start_of_stream = s.p_ring_start = s.p_curr_pos = segs.data();
        s.ring_size = s.stream_length = static_cast<ZV_U32>(segs.size());
        c.scan_ready = 0;
        ZV_S32 rc = walk(c);
        if (rc == DEC_OK && !c.scan_ready) rc = DEC_STRM_ERROR;
        if (rc != DEC_OK) return chunk_picture_end(c, in, out, rc);
        // the scan's data from `at` in this chunk
        s = JpegStream{};
        s.p_ring_start = static_cast<const ZV_U8*>(in->stream_buffer.virtual_address);
        s.ring_bus_address = in->stream_buffer.bus_address;
        s.ring_size = in->stream_buffer.logical_size;
        s.p_start_of_stream = chunk_at(c, in, 0);
        s.p_curr_pos = chunk_at(c, in, at);
        s.stream_length = c.chunk_size;
        s.read_bits = 8 * at;
        c.chunk_scan_pos = at;
        JpegHwRun run;
        if ((rc = begin_run(c, in, false, 0, run)) != DEC_OK) return chunk_picture_end(c, in, out, rc);
        run.chunk_loaded = 1;
        run.chunk_size = c.chunk_size;
        run.last_buffer = last ? 1 : 0;
        JpegDecProgramRun(&d, &run, c.regs);
        JpegSetReg(c.regs, JR_STRM_WHOLE, 1);
        st = run_hw(c, true);
    }
}

// The next input chunk of a picture whose previous call used its chunk up: the caller has put
// it at the start of the stream buffer; the core goes on with it from its first byte (or the
// segments before the next scan are gathered on in it). The last chunk holds what is left of
// `stream_length`.
ZV_S32 next_chunk(JpegDecContainer& c, const JpegDecInput* in, JpegDecOutput* out) {
    std::memset(out, 0, sizeof(*out));
    if (c.chunk_total >= in->stream_length) {
        VLOG_CR("JpegDecDecode# Error: All input stream already processed\n");
        end_slices(c);
        return DEC_STRM_ERROR;
    }
    const ZV_U32 want = in->buffer_size ? in->buffer_size : in->stream_length;
    const ZV_U32 left = in->stream_length - c.chunk_total;
    c.chunk_size = want < left ? want : left;
    c.chunk_total += c.chunk_size;
    c.input_buffer_empty = 0;
    if (c.chunk_gathering) return chunk_after_run(c, in, out, 0);
    const ZV_U32 last = c.chunk_total >= in->stream_length ? 1 : 0;
    VLOG_DBG("JpegDecDecode# Continue HW decoding after input buffer has been loaded\n\n");
    const ZV_U64 base = in->stream_buffer.bus_address;
    JpegSetReg(c.regs, JR_STRM_BIT, 0);
    VLOG_DBG("INTERNAL BUFFER LOAD: Set stream start bit\n\n");
    JpegSetReg(c.regs, JR_STRM_LEN, c.chunk_size);
    JpegSetReg(c.regs, JR_STRM_BUF_LEN, c.chunk_size);
    JpegSetReg(c.regs, JR_STRM_BUF_OFF, 0);
    VLOG_DBG("INTERNAL BUFFER LOAD: Set stream length\n\n");
    JpegSetReg(c.regs, JR_LAST_BUF, last);
    VLOG_DBG("INTERNAL BUFFER LOAD: Set stream last buffer bit\n\n");
    JpegSetReg(c.regs, JR_STRM_BASE_HI, static_cast<ZV_U32>(base >> 32));
    JpegSetReg(c.regs, JR_STRM_BASE_LO, static_cast<ZV_U32>(base));
    VLOG_DBG("INTERNAL BUFFER LOAD: Set stream start address\n\n");
    VLOG_DBG("INTERNAL BUFFER LOAD: Stream bus start 0x%08lx\n\n", static_cast<unsigned long>(base));
    VLOG_DBG("INTERNAL BUFFER LOAD: Bit position 0x%08x\n\n", 0u);
    VLOG_DBG("INTERNAL BUFFER LOAD: Stream length 0x%08x\n\n", c.chunk_size);
    JpegSetReg(c.regs, JR_DEC_E, 1);  // started with its buffer-empty status standing: the core goes on
    const ZV_S32 st = run_hw(c, true);
    c.chunk_scan_pos = 0;
    return chunk_after_run(c, in, out, st);
}

// Slice mode: each call decodes the next `slice_mb_set` macroblock rows of a baseline picture
// into the caller's buffer (channel 0, luma at its start, chroma at the slice's luma size or in
// the caller's chroma buffer): DEC_SLICE_RDY while rows are left, DEC_PIC_RDY with the last.
// The first call parses the headers and programs the picture; later calls only move unit 0 to
// the next rows and restart the core.
// The caller's picture buffers hold what the enabled units write: luma and chroma at their
// offsets in buffer 0, unit 0's chroma in buffer 1 when one is given. A buffer of size 0 is
// of unknown size and not checked.
bool user_picture_fits(const JpegDecContainer& c, const JpegDecInput& in) {
    const DwlLinearBuf& y = in.user_picture[0];
    const DwlLinearBuf& uv = in.user_picture[1];
    const bool split = uv.virtual_address != nullptr;
    for (ZV_U32 i = 0; i < 3; ++i) {
        const PpUnitIntConfig& u = c.ppu_cfg[i];
        if (!u.enabled) continue;
        ZV_U64 end = static_cast<ZV_U64>(u.luma_offset) + u.luma_size;
        const bool own_chroma = i == 0 && split;
        if (!own_chroma && u.chroma_size != 0) {
            const ZV_U64 chroma_end = static_cast<ZV_U64>(u.chroma_offset) + u.chroma_size;
            if (chroma_end > end) end = chroma_end;
        }
        if ((y.size != 0 && end > y.size) || (own_chroma && uv.size != 0 && u.chroma_size > uv.size)) {
            VLOG_CR("JpegDecDecode# ERROR: unit %u writes %llu + %u bytes, the caller's buffers hold %u + %u\n", i,
                    static_cast<unsigned long long>(end), own_chroma ? u.chroma_size : 0, y.size, uv.size);
            return false;
        }
    }
    return true;
}

ZV_S32 decode_slices(JpegDecContainer& c, const JpegDecInput* in, JpegDecOutput* out) {
    JpegHdrState& d = c.hdr;
    std::memset(out, 0, sizeof(*out));
    if (in->user_picture[0].virtual_address == nullptr) {
        VLOG_CR("JpegDecDecode# ERROR: slices need the caller's picture buffers\n");
        return DEC_PARAM_ERROR;
    }
    if (!c.slice_continue) {
        const ZV_U32 S = in->slice_mb_set;
        if (S > 255) {
            VLOG_CR("JpegDecDecode# ERROR: slice_mb_set  > Maximum slice size\n");
            return DEC_PARAM_ERROR;
        }
        if (c.dec_image_type != 0) {
            VLOG_CR("JpegDecDecode# ERROR: Slice mode not supported for this operation type\n");
            return DEC_SLICE_MODE_UNSUPPORTED;
        }
        if (in->buffer_size != 0 && in->buffer_size < in->stream_length) {
            VLOG_CR("JpegDecDecode# ERROR: slices of input in chunks\n");
            return DEC_PARAM_ERROR;
        }
        if (c.b_mc) JpegDecWaitPicturesDone(&c);  // the table memory is free
        d.slice_mb_set = S;
        c.in_ri_count = in->ri_count;
        c.in_ri_array = in->ri_array;
        JpegImageInfo info{};
        ZV_S32 rc = JpegDecGetInfo(&c, in, &info);
        if (rc != DEC_OK) {
            VLOG_CR("JpegDecDecode# ERROR: Image info failed!\n");
            return rc;
        }
        const PpUnitConfig& u0 = c.ext_cfg[0];
        if (!(u0.enabled && in->pp_frm_enabled[0]) || (c.ext_cfg[1].enabled && in->pp_frm_enabled[1]) ||
            (c.ext_cfg[2].enabled && in->pp_frm_enabled[2]) || u0.scale.enabled ||
            (u0.crop.enabled && (u0.crop.y != 0 || u0.crop.height != info.frame_height))) {
            VLOG_CR("JpegDecDecode# ERROR: slices take channel 0 alone, unscaled and of the picture's height\n");
            return DEC_PARAM_ERROR;
        }
        stream_from(d.stream, in);
        c.image_ready = c.scan_ready = c.dht_read = 0;
        rc = walk(c);
        if (c.user_data != nullptr && c.com_seen == 0) c.user_data->valid = 0;
        if (rc == DEC_OK && d.info.coding_type != 1) {
            VLOG_CR("JpegDecDecode# ERROR: Slice mode not supported for this operation type\n");
            rc = DEC_SLICE_MODE_UNSUPPORTED;
        }
        ZV_U32 R = d.frame.num_mcu_in_row;
        const ZV_U32 fmt = d.info.last_format;
        if (fmt == JPEG_FMT_400 || fmt == JPEG_FMT_440 || fmt == JPEG_FMT_444) R /= 2;
        if (rc == DEC_OK && R * S > c.max_slice_size) {
            VLOG_CR("JpegDecDecode# ERROR: slice_mb_set  > JPEGDEC_MAX_SLICE_SIZE\n");
            rc = DEC_PARAM_ERROR;
        }
        if (rc == DEC_OK && R * S > d.frame.num_mcu_in_frame) {
            VLOG_CR("JpegDecDecode# ERROR: (slice_mb_set * Number of MCU's in row) > Number of MCU's in frame\n");
            rc = DEC_PARAM_ERROR;
        }
        if (rc == DEC_OK && d.frame.num_ri == 0 && d.ri_mc_enabled == 0) d.ri_mc_enabled = 3;
        bool buffers = false;
        if (rc == DEC_OK) rc = program_scan(c, buffers);
        if (rc != DEC_OK) {
            if (rc == DEC_PIC_RDY) rc = DEC_ERROR;  // an EOI before any scan
            end_slices(c);
            return rc;
        }
        c.slice_count = 0;
        c.slice_rows = S;
    } else {
        VLOG_DBG("slice mode/slice done\n");
    }
    // Unit 0 cut to this slice's rows.
    const ZV_U32 S = d.slice_mb_set, X = d.frame.X, Y = d.frame.Y;
    const ZV_U32 rows = JpegDecSliceRows(&d, c.slice_count, c.slice_rows);
    const ZV_U32 y0 = c.slice_count * S * 16;
    if (rows == 0 || y0 >= Y) {  // the core asked for a slice past the picture
        VLOG_CR("JpegDecDecode# ERROR\n\n");
        end_slices(c);
        return DEC_ERROR;
    }
    const ZV_U32 hb = rows * 16 < Y - y0 ? rows * 16 : Y - y0;
    PpUnitConfig units[3] = {};
    std::memcpy(units, c.ext_cfg, sizeof(units));
    units[1].enabled = units[2].enabled = 0;
    const bool cropped = units[0].crop.enabled != 0;
    const ZV_U32 cx = cropped ? units[0].crop.x : 0, cw = cropped ? units[0].crop.width : X;
    units[0].crop = {1, 1, cx, 0, cw, Y};
    PpUnitSetIntConfig(c.ppu_cfg, units, 8, 1, 0, 1);
    PpUnitIntConfig& u = c.ppu_cfg[0];
    // checked as the whole picture's unit (a slice may be lower than a unit's least crop), then
    // moved to the slice's rows
    bool unit_ok = CheckPpUnitConfig(c.features, up(X, 2), up(Y, 2), 0, 8, c.ppu_cfg) == 0;
    u.crop.y = y0;
    u.crop.height = u.scale.height = hb;
    unit_ok = unit_ok && CalcPpUnitBufferSize(c.ppu_cfg, 0) != ZV_PPU_SIZE_FAILED;
    if (!unit_ok) {
        VLOG_CR("JpegDecDecode# JpegDecSetInfo_INTERNAL err\n\n");
        end_slices(c);
        return DEC_PARAM_ERROR;
    }
    const ZV_U32 L = JpegSliceChromaOffset(&u, S);
    const DwlLinearBuf& ul = in->user_picture[0];
    const DwlLinearBuf& uc = in->user_picture[1];
    const ZV_U64 luma_bus = ul.bus_address;
    const ZV_U64 chroma_bus = uc.virtual_address ? uc.bus_address : luma_bus + L;
    u.pp_bus_address = luma_bus;
    u.out_chroma_bus = chroma_bus;
    PPSetRegs(c.regs, c.features, c.ppu_cfg, luma_bus, 0, 0, (static_cast<ZV_U64>(k_codec) << 32) | c.group);
    if (c.slice_count) {
        VLOG_DBG("INTERNAL CONTINUE: Set stream last buffer bit\n\n");
        VLOG_DBG("INTERNAL CONTINUE: Set LUMA OUTPUT data base address\n\n");
        VLOG_DBG("INTERNAL CONTINUE: Set CHROMA OUTPUT data base address\n\n");
    }
    JpegSetReg(c.regs, JR_SLICE_MB, rows);
    if (c.slice_count) VLOG_DBG("INTERNAL CONTINUE: Set slice/full mode: 0 full; other = slice\n\n");
    JpegSetReg(c.regs, JR_SLICE_STS, 0);  // the ready status stands: the core goes on below the slice
    JpegSetReg(c.regs, JR_DEC_E, 1);
    if (c.slice_count) VLOG_DBG("JpegDecDecode# Continue HW decoding after slice ready\n\n");
    const ZV_S32 rc = status_code(run_hw(c, true));
    if (rc != DEC_OK) {
        if (rc == DEC_STRM_ERROR) VLOG_ERR("ERROR: DEC_STRM_ERROR\n");
        else VLOG_CR("JpegDecDecode# hardware run failed: %d\n", rc);
        end_slices(c);
        return rc;
    }
    VLOG_DBG("SliceCount ++ \n\n");
    out->bit_depth = d.frame.P;
    JpegDecPicture& p = out->pictures[0];
    p.output_picture_y = ul;
    p.output_picture_cb_cr = uc.virtual_address ? uc : ul;
    if (!uc.virtual_address) {
        p.output_picture_cb_cr.virtual_address = static_cast<ZV_U8*>(ul.virtual_address) + L;
        p.output_picture_cb_cr.bus_address = luma_bus + L;
    }
    p.coded_width = u.align ? up(cw, 1u << u.align) : cw;
    p.coded_height = p.pic_height = hb;
    p.pic_width = cw;
    p.pic_stride = u.ystride;
    p.pic_stride_ch = u.cstride;
    p.output_format = TransUnitConfig2Format(&u);
    if (JpegGetReg(c.regs, JR_SLICE_STS) != 0 && JpegGetReg(c.regs, JR_SLICE_MB) != 0) {
        c.slice_count += 1;
        c.slice_continue = 1;
        VLOG_DBG("JpegDecDecode# Slice ready\n");
        return DEC_SLICE_RDY;
    }
    end_slices(c);
    out->start_time_us = c.start_time_us;
    VLOG_DBG("JpegDecDecode# FRAME READY\n");
    return DEC_PIC_RDY;
}

// The output picture of every enabled unit in the caller's buffers.
void fill_output(JpegDecContainer& c, const JpegDecInput* in, JpegDecOutput* out) {
    const JpegFrameHeader& f = c.hdr.frame;
    out->bit_depth = f.P;
    for (ZV_U32 i = 0; i < 3; ++i) {
        const PpUnitIntConfig& u = c.ppu_cfg[i];
        if (!u.enabled) continue;
        JpegDecPicture& p = out->pictures[i];
        // a pool block has no mapping here: its planes are named by bus address only
        ZV_U8* const virt = static_cast<ZV_U8*>(in->user_picture[0].virtual_address);
        p.output_picture_y = in->user_picture[0];
        p.output_picture_y.virtual_address = virt ? virt + u.luma_offset : nullptr;
        p.output_picture_y.bus_address = in->user_picture[0].bus_address + u.luma_offset;
        p.output_picture_cb_cr = p.output_picture_y;
        if (i == 0 && in->user_picture[1].virtual_address != nullptr) {
            p.output_picture_cb_cr = in->user_picture[1];
        } else {
            p.output_picture_cb_cr.virtual_address = virt ? virt + u.chroma_offset : nullptr;
            p.output_picture_cb_cr.bus_address = in->user_picture[0].bus_address + u.chroma_offset;
        }
        if (u.scale.enabled) {
            p.coded_width = p.pic_width = u.scale.width;
            p.coded_height = p.pic_height = u.scale.height;
        } else {
            p.coded_width = u.align ? up(u.crop.width, 1u << u.align) : u.crop.width;
            p.coded_height = u.crop.height;
            p.pic_width = u.crop.enabled ? u.crop.width : f.X;
            p.pic_height = u.crop.height;
        }
        p.pic_stride = u.ystride;
        p.pic_stride_ch = u.cstride;
        p.output_format = TransUnitConfig2Format(&u);
    }
}

}  // namespace

namespace {
std::atomic<ZV_U32> s_ll_length_pending{0};  // one low-latency stream at a time

// Field 158 (word 6) of the running core set to the announced length.
void ll_write_length(JpegDecContainer& c, ZV_S32 core) {
    ZV_U32 w[7] = {};
    w[6] = DWLReadRegFromHw(c.dwl, core, 24);
    JpegSetReg(w, JR_STRM_LEN, c.ll_hw_length);
    DWLWriteRegToHw(c.dwl, core, 24, w[6]);
}
}  // namespace

extern "C" ZV_VOID JpegDecUpdateStreamLength(JpegDecContainer* c, ZV_U32 mode, ZV_U64 end) {
    if (c == nullptr) return;
    if (!c->ll_running.load()) {
        // a first scan that ended before the image's end: the later scans wait for this mark
        if (mode == 1) {
            {
                std::lock_guard<std::mutex> lock(c->ll_mtx);
                c->ll_end_seen = true;
            }
            c->ll_cv.notify_all();
        }
        return;
    }
    ZV_S32 core = c->ll_core.load();
    if (c->ll_first_update) {
        // until the decode call has the core running (or its run is over)
        while (core < 0 || (DWLReadRegFromHw(c->dwl, core, 4) & 1u) == 0) {
            if (!c->ll_running.load()) return;
            sched_yield();
            core = c->ll_core.load();
        }
        c->ll_hw_length = 0;
        s_ll_length_pending.store(1);
        c->ll_first_update = 0;
    }
    const ZV_U32 e = static_cast<ZV_U32>(end);
    while (e - c->ll_offset >= 256 && e - c->ll_offset < 0x80000000u) {
        c->ll_offset += 256;
        c->ll_hw_length += 256;
    }
    if (mode == 1) {
        if (e != c->ll_offset && e - c->ll_offset < 256) {  // the tail
            c->ll_hw_length += e - c->ll_offset;
            c->ll_offset = e;
        }
        // the length before the end mark: the core never ends at a stale length
        ll_write_length(*c, core);
        ZV_U32 w[4] = {};
        w[3] = DWLReadRegFromHw(c->dwl, core, 12);
        JpegSetReg(w, JR_LL_E, 1);
        JpegSetReg(w, JR_STRM_END, 1);
        DWLWriteRegToHw(c->dwl, core, 12, w[3]);
        s_ll_length_pending.store(0);
        {  // the picture's later scans may run
            std::lock_guard<std::mutex> lock(c->ll_mtx);
            c->ll_end_seen = true;
        }
        c->ll_cv.notify_all();
    } else if (mode == 0 && s_ll_length_pending.load()) {
        ll_write_length(*c, core);
    }
    if ((DWLReadRegFromHw(c->dwl, core, 4) & 1u) == 0) c->ll_running.store(0);
}

ZV_VOID JpegDecWaitPicturesDone(JpegDecContainer* c) {
    std::unique_lock<std::mutex> lock(c->mc_mtx);
    c->mc_cv.wait(lock, [&] { return c->mc_in_flight == 0; });
}

ZV_VOID JpegDecEndSlices(JpegDecContainer* c) {
    if (c->slice_continue || c->input_buffer_empty || c->hw_held) end_slices(*c);
}

extern "C" ZV_S32 JpegDecInit(JpegDecContainer** out, DARUDEDWL* dwl, const JpegDecInitConfig* cfg) {
    if (out == nullptr || dwl == nullptr || cfg == nullptr) {
        VLOG_CR("JpegDecInit# ERROR: dec_inst == NULL\n");
        return DEC_PARAM_ERROR;
    }
    *out = nullptr;
    const DecHwFeatures* hw = nullptr;
    if (DWLGetReleaseHwFeaturesByClientType(k_client, &hw) != 0 || hw == nullptr || !hw->word[JDF_JPEG_SUPPORT]) {
        VLOG_CR("JpegDecInit# ERROR: JPEG not supported in HW\n\n");
        return DEC_FORMAT_NOT_SUPPORTED;
    }
    const ZV_U32 asic_id = DWLReadAsicID(k_client);
    const ZV_U32 is8190 = (asic_id >> 16) != 0x8170 ? 1 : 0;  // else the older family
    if (is8190) VLOG_DBG("JpegDecInit# LOG: progressive decoder\n\n");
    JpegDecContainer* c = new (std::nothrow) JpegDecContainer();
    if (c == nullptr) return DEC_MEMFAIL;
    c->asic_id = asic_id;
    fresh_image(c->regs, c->asic_id);
    c->dwl = dwl;
    c->group = cfg->inst_id;
    c->hwf = setup_features(hw);
    c->vcmd_used = dwl->vcmd_used ? 1 : 0;
    c->pp_enabled = JpegHwFeature(hw, JDF_PP_FORCE);
    JpegHwFeatures hf{};
    hf.jpeg_esupport = c->hwf.jpeg_esupport;
    hf.jpeg_prog_capable = JpegHwFeature(hw, JDF_PROG_CAPABLE);
    hf.max_dec_pic_width = JpegHwFeature(hw, JDF_MAX_WIDTH);
    hf.max_dec_pic_height = JpegHwFeature(hw, JDF_MAX_HEIGHT);
    JpegHdrInitLimits(&c->hdr, &hf, 4);
    c->hdr.is8190 = is8190;
    c->max_slice_size = !is8190 ? 4096 : JpegHwFeature(hw, JDF_LARGE_SLICE) ? 0x40000000u : 8100;
    // The cores that decode JPEG: a core without JPEG counts one less; a core with a companion
    // takes the next id along, one less again when the companion has no JPEG. The features of
    // the last core looked at are the instance's. At most two take one picture's pieces.
    c->n_cores = DWLReadAsicCoreCount(k_client);
    ZV_U32 avail = c->n_cores;
    for (ZV_U32 i = 1; c->n_cores >= 2 && i < c->n_cores; ++i) {
        VLOG_DBG("JpegDecInit# LOG: i %d, n_cores %d\n\n", i, c->n_cores);
        const DecHwFeatures* core = nullptr;
        GetHwFeaturesByBuildId(DWLReadCoreHwBuildID(i, k_client), &core);
        if (core == nullptr) continue;
        hw = core;
        if (!core->word[JDF_JPEG_SUPPORT] && avail > 0) --avail;
        if (core->word[JDF_COMPANION_CORE]) {
            ++i;
            if (!core->word[JDF_COMPANION_JPEG] && avail > 0) --avail;
        }
    }
    c->features = hw;
    c->hdr.n_cores_available = avail == 0 ? 1 : avail > 2 ? 2 : avail;
    c->align_log2 = c->hwf.dec_direct_output == 1 ? 4 : 7;
    if (c->align_log2 == 4) VLOG_DBG("JpegDecInit# LOG:DEC_ALIGN_16B\n\n");
    else VLOG_DBG("JpegDecInit# LOG:DEC_ALIGN_128B\n\n");
    c->ll_core.store(-1);
    c->hdr.low_latency = cfg->flags & 1u;
    c->mc_hook = cfg->mc_hook;
    c->b_mc = cfg->b_mc && cfg->mc_hook != nullptr && c->hdr.n_cores_available >= 2 ? 1 : 0;
    if (c->b_mc) SetDecRegister(c->regs, 984, 0);
    if (c->hdr.low_latency && c->vcmd_used) {  // the updates write the core's registers directly
        VLOG_CR("JpegDecInit# ERROR: low-latency input needs the cores in register mode\n");
        delete c;
        return DEC_PARAM_ERROR;
    }
    c->hdr.ri_mc_enabled = 0;  // decided by the first restart interval; one core: never split
    for (ZV_U32 i = 0; i < 3; ++i) c->ext_cfg[i].ppu_id = i;
    JpegOutListInit(&c->fb_list, c->group);
    if (c->b_mc) {
        try {
            c->mc_thread = std::thread(mc_loop, c);
        } catch (...) {
            VLOG_CR("JpegDecInit# ERROR: no completion thread\n");
            JpegOutListDestroy(&c->fb_list);
            delete c;
            return DEC_MEMFAIL;
        }
    }
    *out = c;
    VLOG_DBG("dec_cont->vcmd_used %d\n", c->vcmd_used);
    return DEC_OK;
}

extern "C" ZV_VOID JpegDecRelease(JpegDecContainer* c) {
    if (c == nullptr) {
        VLOG_CR("JpegDecRelease# ERROR: dec_inst == NULL\n");
        return;
    }
    c->abort_flag = 1;
    release_held(*c);
    if (c->mc_thread.joinable()) {  // the pictures still on the cores end first
        {
            std::lock_guard<std::mutex> lock(c->mc_mtx);
            c->mc_stop = true;
        }
        c->mc_cv.notify_all();
        c->mc_thread.join();
    }
    JpegDecClearStructs(&c->hdr, 0);
    JpegDecFreeTableAndCoeff(c->dwl, &c->bufs);
    for (DwlLinearBuf& b : c->dec_out)
        if (b.virtual_address != nullptr) DWLFreeRefFrm(c->dwl, &b);
    if (c->pp_helper_buffer.virtual_address != nullptr) DWLFreeLinear(c->dwl, &c->pp_helper_buffer);
    if (c->pp_buffer_queue) JpegBufQueueRelease(c->pp_buffer_queue);
    JpegOutListDestroy(&c->fb_list);
    VLOG_DBG("DWLfree dec_cont\n");
    delete c;
    VLOG_DBG("JpegDecRelease# OK\n\n");
}

extern "C" ZV_S32 JpegDecSetInfo(JpegDecContainer* c, const JpegDecConfig* cfg) {
    if (c == nullptr || cfg == nullptr) return DEC_PARAM_ERROR;
    if (c->asic_running) return DEC_PARAM_ERROR;
    const DecHwFeatures* hw = c->features;
    PpUnitConfig units[3];
    std::memcpy(units, cfg->units, sizeof(units));
    if (hw == nullptr || !hw->word[JDF_ALIGN_CONFIGURABLE]) {
        c->align_log2 = k_min_align_log2;
    } else {
        const ZV_U32 g = cfg->align < k_min_align_log2 ? k_min_align_log2 : cfg->align;
        c->align_log2 = g;
        if (units[0].align == 0) units[0].align = g;  // 0: the configuration's
        else if (units[0].align < k_min_align_log2) units[0].align = k_min_align_log2;
    }
    c->use_thumbnail_size = cfg->use_thumbnail_size ? 1 : 0;
    const ZV_U32 depth = c->hdr.frame.P == 12 ? 12 : 8;
    PpUnitIntConfig checked[3];
    PpUnitSetIntConfig(checked, units, depth == 12 ? 16 : 8, 1, 0, 1);
    if (c->pp_helper_buffer.virtual_address == nullptr) {  // kept over later calls
        c->pp_helper_buffer.mem_type = 0x206;
        if (DWLMallocLinear(c->dwl, (c->n_cores ? c->n_cores : 1) * k_helper_bytes, &c->pp_helper_buffer) != 0) {
            std::memset(&c->pp_helper_buffer, 0, sizeof(c->pp_helper_buffer));
            return DEC_MEMFAIL;
        }
    }
    if (CheckPpUnitConfig(hw, 0, 0, 0, depth, checked) != 0) return DEC_PARAM_ERROR;
    std::memcpy(c->ext_cfg, units, sizeof(c->ext_cfg));
    std::memcpy(c->ppu_cfg, checked, sizeof(c->ppu_cfg));
    return DEC_OK;
}

extern "C" ZV_S32 JpegDecGetInfo(JpegDecContainer* c, const JpegDecInput* in, JpegImageInfo* info) {
    if (c == nullptr || in == nullptr || info == nullptr) return DEC_PARAM_ERROR;
    JpegHdrInput hi{};
    hi.stream_buffer = in->stream_buffer;
    hi.p_image_start = in->p_image_start;
    hi.stream_length = in->stream_length;
    hi.buffer_size = in->buffer_size;
    const ZV_S32 rc = JpegDecGetImageInfo(&c->hdr, &hi, info);
    if (rc == DEC_OK) c->image_info = *info;
    return rc;
}

extern "C" ZV_S32 JpegDecCheckInfo(const JpegDecContainer* c, const JpegDecInput* in, JpegImageInfo* info) {
    if (c == nullptr || in == nullptr || info == nullptr) return DEC_PARAM_ERROR;
    // Only what the instance was set up with: the decode thread rewrites the rest of its
    // header state (sizes, stream position, tables) while it decodes.
    JpegHdrState d{};
    JpegHdrInitLimits(&d, &c->hdr.hw_feature, c->hdr.align_log2);
    d.min_width = c->hdr.min_width;
    d.min_height = c->hdr.min_height;
    d.max_width = c->hdr.max_width;
    d.max_height = c->hdr.max_height;
    d.max_pixels = c->hdr.max_pixels;
    d.is8190 = c->hdr.is8190;
    d.low_latency = c->hdr.low_latency;
    JpegHdrInput hi{};
    hi.stream_buffer = in->stream_buffer;
    hi.p_image_start = in->p_image_start;
    hi.stream_length = in->stream_length;
    hi.buffer_size = in->buffer_size;
    const ZV_S32 rc = JpegDecGetImageInfo(&d, &hi, info);
    JpegDecClearStructs(&d, 0);
    return rc;
}

namespace {

// The external post-processor as the decode call found it registered.
struct pp_hooks {
    const ZV_VOID* inst = nullptr;
    JpegPpConfigFn config = nullptr;
    JpegPpEndFn end = nullptr;
    JpegPpQueryFn query = nullptr;
};

pp_hooks pp_of(JpegDecContainer& c) {
    std::lock_guard<std::mutex> lock(c.pp_mtx);
    pp_hooks h;
    h.inst = c.pp_instance;
    h.config = c.pp_config;
    h.end = c.pp_end;
    h.query = c.pp_query;
    return h;
}

// The query's answer: the post-processor writes its own output.
bool pp_owns_output(const pp_hooks& pp) {
    JpegPpQuery q{};
    q.own_output = 0;
    if (pp.query) pp.query(pp.inst, &q);
    return q.own_output != 0;
}

// Before a run: whether the post-processor writes its own output (`known`: the answer already
// taken for this run, -1 none), and the output picture it is described from (channel 0's, else
// the first enabled channel's).
void pp_ask(JpegDecContainer& c, const pp_hooks& pp, const JpegDecInput* in, ZV_S32 known) {
    c.pp_own_output = (known >= 0 ? known != 0 : pp_owns_output(pp)) ? 1 : 0;
    JpegDecOutput o{};
    fill_output(c, in, &o);
    ZV_U32 k = 0;
    while (k < 2 && !c.ppu_cfg[k].enabled) ++k;
    c.pp_picture = o.pictures[k];
    if (c.pp_own_output) JpegDecSetPpInput(&c);
}

void pp_start(JpegDecContainer& c, const pp_hooks& pp) {
    VLOG_DBG("INTERNAL: Set Enable pp\n\n");
    pp.config(pp.inst, &c.pp_control);
    c.pp_control.state = JPEG_PP_RUNNING;
}

// Ends a running post-processor.
void pp_finish(JpegDecContainer& c, const pp_hooks& pp) {
    if (c.pp_control.state != JPEG_PP_RUNNING) return;
    VLOG_DBG("JpegDecDecode# PP END CALL\n");
    pp.end(pp.inst);
    c.pp_control.state = JPEG_PP_ENDED;
}

// The decode call; `hooked` is set when the input went with a picture left on its core.
ZV_S32 decode_call(JpegDecContainer* c, const JpegDecInput* in, JpegDecOutput* out, bool& hooked) {
    VLOG_DBG("JpegDecDecode#\n");
    if (c == nullptr || in == nullptr || out == nullptr ||
        reinterpret_cast<uintptr_t>(in->stream_buffer.virtual_address) < 64 || in->stream_buffer.bus_address < 64 ||
        in->p_image_start == nullptr) {
        VLOG_CR("JpegDecDecode# ERROR: NULL parameter\n");
        return DEC_PARAM_ERROR;
    }
    VLOG_DBG("JpegDecDecode# not null parameter\n");
    {  // the image lies inside the ring and is no longer than it
        const ZV_U8* ring = static_cast<const ZV_U8*>(in->stream_buffer.virtual_address);
        const ZV_U32 n = in->stream_buffer.logical_size;
        const ZV_U32 held = in->buffer_size != 0 && in->buffer_size < in->stream_length ? in->buffer_size : in->stream_length;
        if (n == 0 || in->p_image_start < ring || in->p_image_start >= ring + n || held > n) {
            VLOG_CR("JpegDecDecode# ERROR: image outside the stream buffer\n");
            return DEC_PARAM_ERROR;
        }
    }
    if (in->dec_image_type > 1) {
        VLOG_CR("JpegDecDecode# ERROR: dec_image_type\n");
        return DEC_PARAM_ERROR;
    }
    for (ZV_U32 k = 0; k < 2; ++k)
        if (in->user_picture[k].virtual_address != nullptr && in->user_picture[k].bus_address == 0) {
            VLOG_CR("JpegDecDecode# ERROR: NULL parameter\n");
            return DEC_PARAM_ERROR;
        }
    if (ZV_VdecGflag_Check(c->group, 1)) {
        VLOG_NOTICE("VdGrp=%d, GFLAG_ABORT\n", c->group);
        return DEC_ABORTED;
    }
    if (c->abort_flag) {
        VLOG_NOTICE("JpegDecDecode#  abort\n");
        return DEC_ABORTED;
    }
    if (in->stream_length == 0) {
        VLOG_CR("JpegDecDecode# ERROR: p_dec_in->stream_length\n");
        return DEC_INVALID_STREAM_LENGTH;
    }
    if ((in->buffer_size != 0 && (in->buffer_size < 5120 || in->buffer_size > 0x40000000u)) ||
        (in->buffer_size == 0 && in->stream_length >= 0x40000000u)) {
        VLOG_CR("JpegDecDecode# ERROR: p_dec_in->buffer_size\n");
        return DEC_INVALID_INPUT_BUFFER_SIZE;
    }
    if (in->buffer_size % 256 != 0) {
        VLOG_ERR(" p_dec_in->buffer_size %d  %% 256) != 0\n", in->buffer_size);
        return DEC_INVALID_INPUT_BUFFER_SIZE;
    }
    if (c->input_buffer_empty) return next_chunk(*c, in, out);
    const pp_hooks pp = pp_of(*c);
    // Slices with a post-processor that writes its own output: the slice height is not
    // programmed, the picture runs whole and goes to the post-processor. One that reads the
    // decoder's output would find one slice's rows in the buffer: refused.
    ZV_S32 pp_known = -1;  // the query's answer for the first run
    const bool pp_whole = pp.inst != nullptr && in->slice_mb_set != 0 && !c->slice_continue;
    if (pp_whole) pp_known = pp_owns_output(pp) ? 1 : 0;
    if (pp.inst != nullptr && (c->slice_continue || (pp_whole && pp_known == 0))) {
        VLOG_CR("JpegDecDecode# ERROR: the external post-processor takes whole pictures\n");
        return DEC_PARAM_ERROR;
    }
    if (pp_whole && in->slice_mb_set > 255) {
        VLOG_CR("JpegDecDecode# ERROR: slice_mb_set  > Maximum slice size\n");
        return DEC_PARAM_ERROR;
    }
    c->user_data = in->user_data;
    c->com_seen = 0;
    c->dec_image_type = in->dec_image_type;
    if (!pp_whole && (in->slice_mb_set != 0 || c->slice_continue)) return decode_slices(*c, in, out);
    JpegHdrState& d = c->hdr;
    d.slice_mb_set = pp_whole ? 0 : in->slice_mb_set;
    c->in_ri_count = in->ri_count;
    c->in_ri_array = in->ri_array;
    if (d.info.image_info_ready && in->buffer_size != 0 && in->buffer_size < d.info.last_buffer_size) {
        VLOG_CR("JpegDecDecode# ERROR: Increase input buffer size!\n\n");
        return DEC_INVALID_INPUT_BUFFER_SIZE;
    }
    JpegImageInfo info{};
    const ZV_S32 irc = JpegDecGetInfo(c, in, &info);
    if (irc != DEC_OK) {
        VLOG_CR("JpegDecDecode# ERROR: Image info failed!\n");
        return irc;
    }
    if (pp_whole && (in->dec_image_type == 1 ? info.coding_type_thumb : info.coding_type) != 1) {
        VLOG_CR("JpegDecDecode# ERROR: Slice mode not supported for this operation type\n");
        return DEC_SLICE_MODE_UNSUPPORTED;
    }
    if (!d.is8190 && (info.coding_type == 2 || info.coding_type == 4)) {
        VLOG_CR("JpegDecDecode# ERROR: Operation type not supported\n");
        return DEC_UNSUPPORTED;
    }
    if (!d.is8190 && d.slice_mb_set == 0 && d.frame.num_mcu_in_frame > c->max_slice_size) {
        VLOG_CR("JpegDecDecode# ERROR: mcu_in_frame > JPEGDEC_MAX_SLICE_SIZE\n");
        return DEC_PARAM_ERROR;
    }
    if (in->dec_image_type == 1) {  // the thumbnail: a JPEG-coded one, decoded at its own size
        if (info.thumbnail_status != JPEG_THUMB_SUPPORTED) {
            VLOG_CR("JpegDecDecode# ERROR: thumbnail unsupported\n");
            return DEC_UNSUPPORTED;
        }
        info.frame_width = info.frame_width_thumb;
        info.frame_height = info.frame_height_thumb;
    }
    // the configured units, enabled where the input wants a picture
    PpUnitSetIntConfig(c->ppu_cfg, c->ext_cfg, 8, 1, 0, 1);
    for (ZV_U32 i = 0; i < 3; ++i) c->ppu_cfg[i].enabled = c->ext_cfg[i].enabled && in->pp_frm_enabled[i] ? 1 : 0;
    JpegStream& s = d.stream;
    stream_from(s, in);
    std::memset(out, 0, sizeof(*out));
    // Without the caller's buffers the picture goes into a buffer of the instance's queue and
    // onto the output list.
    JpegDecInput queued_in;
    const bool queued = in->user_picture[0].virtual_address == nullptr;
    const bool chunked = in->buffer_size != 0 && in->buffer_size < in->stream_length;
    if (chunked && queued) {
        VLOG_CR("JpegDecDecode# ERROR: input in chunks needs the caller's picture buffers\n");
        return DEC_PARAM_ERROR;
    }
    if (chunked && pp.inst != nullptr) {
        VLOG_CR("JpegDecDecode# ERROR: the external post-processor takes whole pictures\n");
        return DEC_PARAM_ERROR;
    }
    c->pp_control.state = JPEG_PP_IDLE;
    c->pp_own_output = 0;
    if (queued) {
        if (c->ext_buffer_num == 0 || c->pp_buffer_queue == nullptr) {
            VLOG_DBG("Jdec container ext_buffer_num 0\n");
            return DEC_WAITING_FOR_BUFFER;
        }
        PpUnitIntConfig need_cfg[3];
        std::memcpy(need_cfg, c->ppu_cfg, sizeof(need_cfg));
        ZV_U32 need = 0;
        if (CheckPpUnitConfig(c->features, up(info.frame_width, 2), up(info.frame_height, 2), 0, 8, need_cfg) == 0)
            need = CalcPpUnitBufferSize(need_cfg, 0);
        if (need == ZV_PPU_SIZE_FAILED) {
            VLOG_CR("JpegDecDecode# ERROR: the post-processor units give no buffer size\n");
            return DEC_PARAM_ERROR;
        }
        if (need > c->next_buf_size) c->next_buf_size = need;
        DwlLinearBuf* b = nullptr;
        if (!c->realloc_buffer) {
            b = JpegBufQueueGet(c->pp_buffer_queue);
            if (b == nullptr) {  // the queue was aborted or reset
                if (c->abort_flag) {
                    VLOG_NOTICE("Jdec container abort\n");
                    return DEC_ABORTED;
                }
                VLOG_ERR("dec DEC_NO_DECODING_BUFFER\n");
                if (ZV_VdecGflag_Check(c->group, 1)) {
                    VLOG_NOTICE("VdGrp=%d, GFLAG_ABORT\n", c->group);
                    return DEC_ABORTED;
                }
                if (ZV_VdecGflag_Check(c->group, 4)) {
                    VLOG_NOTICE("VdGrp=%d, GFLAG_DESTROY\n", c->group);
                    return DEC_ABORTED;
                }
                return DEC_NO_DECODING_BUFFER;
            }
            if (b->size < need) {
                // kept out of the queue: the caller takes it back and adds a larger one in its place
                ZV_U32 k = 0;
                while (k < c->ext_buffer_num && c->ext_buffers[k].bus_address != b->bus_address) ++k;
                if (k < c->ext_buffer_num) VLOG_DBG("pp buffer got virtual address\n");
                if (k == c->ext_buffer_num) {
                    VLOG_CR("assert: invalid param.\n");
                    JpegBufQueueReturn(c->pp_buffer_queue, b);
                    return DEC_ERROR;
                }
                c->realloc_index = k;
                c->realloc_qid = JpegBufQueueFind(c->pp_buffer_queue, b->bus_address);
                c->realloc_buffer = 1;
                c->buf_to_free = &c->ext_buffers[k];
                c->buf_num = 1;
                VLOG_DBG("pp buffer size smaller than next buf size and wait for buffer\n");
                return DEC_WAITING_FOR_BUFFER;
            }
        } else {
            VLOG_DBG("realloc_buffer\n");
            DwlLinearBuf& e = c->ext_buffers[c->realloc_index];
            if (e.size < need) {
                c->buf_to_free = &e;
                c->buf_num = 1;
                VLOG_ERR("ext buffer size smaller than next buf size\n");
                return DEC_WAITING_FOR_BUFFER;
            }
            c->realloc_buffer = 0;
            b = &e;
        }
        c->pp_buffer = *b;
        queued_in = *in;
        queued_in.user_picture[0] = *b;
        std::memset(&queued_in.user_picture[1], 0, sizeof(queued_in.user_picture[1]));
        in = &queued_in;
    }
    c->image_ready = c->scan_ready = c->dht_read = 0;
    c->start_time_us = 0;
    ZV_S32 rc = DEC_OK;
    bool buffers = false;
    JpegDecContainer::McJob* mc = nullptr;  // the picture left running on its core
    bool ll_done = false;                   // low-latency input: the picture's first run is over
    while (!c->image_ready) {
        rc = walk(*c);
        if (rc != DEC_OK) break;
        if (c->abort_flag) {
            VLOG_NOTICE("VdGrp=%d, DEC_ABORTED\n", c->group);
            rc = DEC_ABORTED;
            break;
        }
        if (d.frame.num_ri == 0 && d.ri_mc_enabled == 0) d.ri_mc_enabled = 3;
        if (!buffers) {
            rc = JpegDecAllocTableAndCoeff(&d, c->dwl, &c->bufs, d.n_cores_available);  // a table memory per core
            if (rc != DEC_OK) {
                VLOG_CR("SCAN: ALLOCATE ERROR\n\n");
                break;
            }
            buffers = true;
        }
        // Picture-level multi-core: a baseline picture into a queued buffer runs while the call
        // returns, on the table memory no running picture reads.
        // Pictures of several scans (progressive, one scan per component) run scan after scan.
        const bool one_scan = d.info.coding_type != 2 && d.info.coding_type != 4;
        // The decoder's own planes (a core that writes its output directly) take one picture at a time.
        const bool own_out = c->hwf.dec_direct_output && queued;
        const bool async = c->b_mc && queued && !chunked && !d.low_latency && one_scan && pp.inst == nullptr && !own_out;
        ZV_U32 table = 0;
        if (!async && c->b_mc) JpegDecWaitPicturesDone(c);  // the table memories are free
        if (async) {
            std::unique_lock<std::mutex> lock(c->mc_mtx);
            c->mc_cv.wait(lock, [&] { return !c->mc_table_busy[0] || !c->mc_table_busy[1]; });
            table = c->mc_table_busy[0] ? 1 : 0;
        }
        if (!queued && !c->pp_own_output && !user_picture_fits(*c, *in)) {
            rc = DEC_PARAM_ERROR;
            break;
        }
        JpegHwRun run;
        rc = begin_run(*c, in, queued, table, run, [&] {
            if (pp.inst == nullptr) return;
            pp_ask(*c, pp, in, pp_known);
            pp_known = -1;
        });
        if (rc != DEC_OK) break;
        if (chunked) {
            run.chunk_loaded = 1;
            run.chunk_size = in->buffer_size;
            c->chunk_size = c->chunk_total = in->buffer_size;
        }
        const ZV_U32 data = static_cast<ZV_U32>(s.read_bits / 8);
        // One picture of restart intervals over the cores, interval by interval.
        if (d.ri_mc_enabled == 1 && one_scan && !own_out && !chunked && !d.low_latency && c->dec_image_type == 0 &&
            pp.inst == nullptr &&
            in->ri_array != nullptr && d.frame.num_ri == in->ri_count && has_offsets(in, d.frame.num_ri) && ri_range(*c)) {
            VLOG_DBG("dec_cont->b_mc or RI_MC_ENABLED(dec_cont->ri_mc_enabled) \n\n");
            if (c->b_mc) JpegDecWaitPicturesDone(c);  // the pieces take both table memories
            rc = decode_pieces(*c, in, run, data);
            if (rc != DEC_OK) {
                if (rc == DEC_STRM_ERROR) VLOG_ERR("ERROR: DEC_STRM_ERROR\n");
                else VLOG_CR("JpegDecDecode# hardware run failed: %d\n", rc);
                break;
            }
            c->scan_ready = 0;
            c->image_ready = 1;
            continue;
        }
        JpegDecProgramRun(&d, &run, c->regs);
        if (c->pp_own_output) {
            VLOG_DBG("INTERNAL: Set output write disabled\n\n");
            JpegSetReg(c->regs, JR_OUT_DIS, 1);
            if (c->pp_control.state != JPEG_PP_RUNNING) pp_start(*c, pp);
        }
        // Low-latency input: the picture's first run starts with length 0 and
        // JpegDecUpdateStreamLength announces the stream as it comes; the run ends once the
        // writer marked the end, so the later scans of the picture run on data all there.
        const bool ll_run = d.low_latency && !ll_done;
        if (ll_run) {
            JpegSetReg(c->regs, JR_STRM_WHOLE, 0);
            JpegSetReg(c->regs, JR_LL_E, 1);
            c->ll_offset = JpegGetReg(c->regs, JR_STRM_BASE_LO);
            c->ll_hw_length = 0;
            c->ll_first_update = 1;
            {
                std::lock_guard<std::mutex> lock(c->ll_mtx);
                c->ll_end_seen = false;
            }
            c->ll_running.store(1);
        } else {
            JpegSetReg(c->regs, JR_STRM_WHOLE, 1);
        }
        if (async) {
            mc = new (std::nothrow) JpegDecContainer::McJob();
            if (mc == nullptr) {
                rc = DEC_MEMFAIL;
                break;
            }
            std::memcpy(mc->run.regs, c->regs, sizeof(mc->run.regs));
            mc->stream = reinterpret_cast<ZV_U64>(in->stream_buffer.virtual_address);
            mc->hook = in->hook;
            mc->buf = c->pp_buffer;
            mc->table = table;
            rc = start_piece(*c, mc->run);
            if (rc != DEC_OK) {
                delete mc;
                mc = nullptr;
                break;
            }
            {
                std::lock_guard<std::mutex> lock(c->mc_mtx);
                c->mc_table_busy[table] = true;
                c->mc_in_flight += 1;
            }
            VLOG_DBG("dec_cont->b_mc or RI_MC_ENABLED(dec_cont->ri_mc_enabled) \n\n");
            c->scan_ready = 0;
            c->image_ready = 1;
            break;
        }
        const ZV_S32 st = run_hw(*c, chunked);
        c->ll_running.store(0);
        c->ll_core.store(-1);
        if (chunked) {  // the picture goes on with the caller's next chunks
            if (c->user_data != nullptr && c->com_seen == 0) c->user_data->valid = 0;
            c->chunk_scan_pos = data;
            return chunk_after_run(*c, in, out, st);
        }
        release_held(*c);
        rc = status_code(st);
        if (rc != DEC_OK) {
            if (rc == DEC_STRM_ERROR) {
                if (pp.inst != nullptr) {
                    pp_finish(*c, pp);
                    VLOG_DBG("DECPP_PIC_READY\n");
                } else {
                    VLOG_DBG("dec_cont->pp_instance == NULL\n");
                }
                VLOG_ERR("ERROR: DEC_STRM_ERROR\n");
            }
            else VLOG_CR("JpegDecDecode# hardware run failed: %d\n", rc);
            break;
        }
        c->scan_ready = 0;
        if (one_scan || d.info.last_scan) {
            c->image_ready = 1;
            continue;
        }
        if (ll_run) {  // the later scans' headers and data: once the writer has marked the end
            ll_done = true;
            std::unique_lock<std::mutex> lock(c->ll_mtx);
            c->ll_cv.wait(lock, [&] { return c->ll_end_seen || c->abort_flag.load() != 0; });
            if (!c->ll_end_seen) {
                rc = DEC_ABORTED;
                break;
            }
        }
        stream_to(s, scan_end(s, data));  // the next scan's tables and header follow its data
    }
    if (c->user_data != nullptr && c->com_seen == 0) c->user_data->valid = 0;
    if (rc == DEC_PIC_RDY) rc = DEC_OK;  // EOI met after the image
    bool pp_took = false;  // the external post-processor took the picture
    if (rc == DEC_OK && c->image_ready && pp.inst != nullptr) {
        if (!c->pp_own_output) {  // it reads the picture from the output buffer
            JpegDecSetPpInput(c);
            VLOG_DBG("INTERNAL: Set output write disabled\n\n");
            JpegSetReg(c->regs, JR_OUT_DIS, 1);
            pp_start(*c, pp);
        }
        pp_finish(*c, pp);
        pp_took = true;
        VLOG_DBG("JpegDecDecode# IMAGE READY\n");
        rc = DEC_PIC_RDY;
    } else if (rc == DEC_OK && c->image_ready) {
        fill_output(*c, in, out);
        if (c->hwf.dec_direct_output) {  // channel 0's second chroma plane: the core's raster one
            const DwlLinearBuf& cr = queued ? c->dec_out[2] : in->user_picture[2];
            out->pictures[0].output_picture_cr.virtual_address = cr.virtual_address;
            out->pictures[0].output_picture_cr.bus_address = cr.bus_address;
        }
        VLOG_DBG("JpegDecDecode# IMAGE READY\n");
        VLOG_DBG("JpegDecDecode# OK\n\n");
        rc = DEC_PIC_RDY;
    } else if (rc == DEC_OK) {
        VLOG_CR("JpegDecDecode# ERROR\n\n");
        rc = DEC_ERROR;
    }
    if (pp.inst != nullptr) pp_finish(*c, pp);  // a failed picture ends it too
    c->image_ready = c->scan_ready = 0;
    JpegDecClearStructs(&d, 1);
    if (queued) {
        if (rc == DEC_PIC_RDY && pp_took) {  // the post-processor is done with the buffer
            JpegBufQueueReturn(c->pp_buffer_queue, &c->pp_buffer);
        } else if (rc == DEC_PIC_RDY) {
            out->ep.head = in->head;
            for (ZV_U32 i = 0; i < 3; ++i) out->ep.head.ppFrmEnabled[i] = c->ppu_cfg[i].enabled;
            if (out->pictures[0].output_picture_y.BlkId == 0) VLOG_ERR("p_dec_out->pictures[0].output_picture_y.BlkId == 0\n");
            // counted once queued: the output side counts it down as it leaves
            if (in->head.zv_ep.u64PTS != ~0ull && c->ppu_cfg[0].enabled) {
                const ZV_S32 r = ZV_VdecFrmAmassAdd(c->group, 0);
                if (r != 0) VLOG_CR("VdGrp=%d, VdChn=%d, _VdecFrmAmassAdd sRet:0x%x\n", c->group, 0, static_cast<unsigned>(r));
            }
            if (mc != nullptr) {  // handed out once its core is done
                if (PushOutputPicMarked(&c->fb_list, out, &info, &mc->slot) != 0) mc->slot = -1;
                {
                    std::lock_guard<std::mutex> lock(c->mc_mtx);
                    c->mc_jobs.push_back(mc);
                }
                c->mc_cv.notify_all();
                hooked = true;
            } else if (PushOutputPic(&c->fb_list, out, &info) != 0) {
                JpegBufQueueReturn(c->pp_buffer_queue, &c->pp_buffer);
            }
        } else if (const ZV_U32 e = JpegBufQueueReturn(c->pp_buffer_queue, &c->pp_buffer)) {
            VLOG_CR("VdGrp=%d, ret:0x%x, BlkId=0x%x, InputQueueReturnBuffer FAILED!\n", c->group, e, c->pp_buffer.BlkId);
        }
    }
    if (rc == DEC_PIC_RDY) out->start_time_us = c->start_time_us;  // the call's own record only
    return rc;
}

}  // namespace

extern "C" ZV_S32 JpegDecDecode(JpegDecContainer* c, const JpegDecInput* in, JpegDecOutput* out) {
    bool hooked = false;
    const ZV_S32 rc = decode_call(c, in, out, hooked);
    // Multi-core: an input done with and left on no core reaches the hook after the pictures
    // still on the cores, whose inputs come before it in the stream.
    if (c != nullptr && in != nullptr && c->b_mc && c->mc_hook != nullptr && !hooked && rc != DEC_WAITING_FOR_BUFFER &&
        rc != DEC_STRM_PROCESSED && rc != DEC_SLICE_RDY) {
        auto* j = new (std::nothrow) JpegDecContainer::McJob();
        if (j == nullptr) {  // no job: the hook after waiting for the cores here
            JpegDecWaitPicturesDone(c);
            c->mc_hook(reinterpret_cast<ZV_U64>(in->stream_buffer.virtual_address), in->hook);
        } else {
            j->hook_only = true;
            j->stream = reinterpret_cast<ZV_U64>(in->stream_buffer.virtual_address);
            j->hook = in->hook;
            {
                std::lock_guard<std::mutex> lock(c->mc_mtx);
                c->mc_in_flight += 1;
                c->mc_jobs.push_back(j);
            }
            c->mc_cv.notify_all();
        }
    }
    return rc;
}

extern "C" ZV_U32 JpegDecMultiCore(const JpegDecContainer* c) { return c != nullptr && c->b_mc ? 1u : 0u; }

extern "C" JpegDecApiVersion JpegGetAPIVersion(ZV_VOID) {
    JpegDecApiVersion v;
    v.major = 1;
    v.minor = 1;
    return v;
}

extern "C" JpegDecBuild JpegDecGetBuild(ZV_VOID) {
    JpegDecBuild b;
    std::memset(&b, 0, sizeof(b));
    b.sw_build = JPEG_DEC_SW_BUILD;
    b.hw_build = DWLReadAsicID(k_client);
    DWLReadAsicConfig(&b.hw_config, k_client);
    return b;
}

extern "C" ZV_S32 jpegRegisterPP(JpegDecContainer* c, const ZV_VOID* pp, JpegPpConfigFn config, JpegPpEndFn end,
                                 JpegPpQueryFn query) {
    if (c == nullptr) {
        VLOG_CR("assert: invalid param.\n");
        return -1;
    }
    if (c->asic_running) return -2;
    std::lock_guard<std::mutex> lock(c->pp_mtx);
    if (c->pp_instance != nullptr || pp == nullptr || config == nullptr || end == nullptr) return -1;
    c->pp_instance = pp;
    c->pp_config = config;
    c->pp_end = end;
    c->pp_query = query;
    return 0;
}

extern "C" ZV_S32 jpegUnregisterPP(JpegDecContainer* c, const ZV_VOID* pp) {
    if (c == nullptr) {
        VLOG_CR("assert: invalid param.\n");
        return -1;
    }
    if (c->asic_running) return -2;
    std::lock_guard<std::mutex> lock(c->pp_mtx);
    if (pp == nullptr || pp != c->pp_instance) {
        VLOG_CR("assert: invalid param.\n");
        return -1;
    }
    c->pp_instance = nullptr;
    c->pp_config = nullptr;
    c->pp_end = nullptr;
    return 0;
}

extern "C" ZV_VOID JpegDecSetPpInput(JpegDecContainer* c) {
    if (c == nullptr) {
        VLOG_CR("invalid pointer %p!\n\n", static_cast<void*>(c));
        return;
    }
    JpegPpInput& p = c->pp_control.input;
    std::memset(&p, 0, sizeof(p));
    p.reg_1521 = GetDecRegister(c->regs, 1521) == 1 ? 1 : 0;
    p.reg_1515 = GetDecRegister(c->regs, 1515) != 0 ? 1 : 0;
    const JpegDecPicture& o = c->pp_picture;
    if (!c->pp_own_output) {
        p.luma_bus = o.output_picture_y.bus_address;
        p.chroma_bus = o.output_picture_cb_cr.bus_address;
    }
    p.width = p.crop_width = o.pic_width;
    p.height = p.crop_height = o.pic_height;
    p.stride = o.pic_stride;
    p.stride_ch = o.pic_stride_ch;
}
