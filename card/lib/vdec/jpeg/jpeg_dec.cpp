// The JPEG decoder instance and its decode call on one core: the marker walk up to each scan,
// one hardware run per scan, the output picture in the caller's buffers through the
// post-processor units.
#include "jpeg_dec.h"

#include <atomic>
#include <cstring>
#include <new>

#include "dwl_ioctl.h"
#include "vdec_log.h"

struct JpegDecContainer {
    JpegHdrState hdr;
    ZV_U32 regs[ZV_VDEC_REG_WORDS];
    ZV_U32 cmdbuf_status[8];
    ZV_U32 asic_id;
    DARUDEDWL* dwl;
    ZV_U32 group;
    ZV_S32 core_id;
    ZV_U32 cmd_buf_id;
    ZV_U32 vcmd_used;
    ZV_U32 asic_running;
    const DecHwFeatures* features;
    JpegHwSetupFeatures hwf;
    JpegDecBuffers bufs;
    PpUnitConfig ext_cfg[3];
    PpUnitIntConfig ppu_cfg[3];
    ZV_U32 image_ready, scan_ready, dht_read;
    std::atomic<ZV_U32> abort_flag;
};

namespace {

constexpr ZV_U32 k_client = 3;
constexpr ZV_U32 k_codec = 11;
constexpr ZV_U32 k_flush_words = 576;  // words 0-575 are the core's

ZV_U32 up(ZV_U32 v, ZV_U32 a) { return (v + a - 1) / a * a; }

// The features the run set-up reads: this core takes its size in macroblocks, aligns the stream
// to 16 bytes, has 64-bit addresses and writes its output through the post-processor units.
JpegHwSetupFeatures setup_features() {
    JpegHwSetupFeatures f{};
    f.strm_align16 = 1;
    f.addr64_support = 1;
    return f;
}

// One run on the reserved core or a command buffer: the image written, the run started and
// waited for, the image read back. The model's status bits, or a DEC_ code below 0.
ZV_S32 run_hw(JpegDecContainer& c) {
    DARUDEDWL* d = c.dwl;
    if (!c.vcmd_used) {
        ZV_S32 core = -1;
        if (DWLReserveHw(d, &core, k_client) != 0) {
            VLOG_CR("JpegDecInitHW: ERROR hw resource unavailable\n");
            return DEC_HW_RESERVED;
        }
        c.core_id = core;
        c.asic_running = 1;
        for (ZV_U32 w = 2; w < k_flush_words; ++w) DWLWriteReg(d, core, 4 * w, c.regs[w]);
        DWLEnableHw(d, core, 4, c.regs[1]);
        const ZV_S32 rc = DWLWaitHwReady(d, core);
        for (ZV_U32 w = 1; w < k_flush_words; ++w) c.regs[w] = DWLReadReg(d, core, 4 * w);
        if (rc != 0) DWLDisableHw(d, core, 4, 0);
        if (DWLReleaseHw(d, core) != 0) VLOG_CR("VdGrp:%d, DWLReleaseHw cmd_buf_id %d\n", c.group, core);
        c.asic_running = 0;
        if (rc == 1) return DEC_HW_TIMEOUT;
        if (rc != 0) return DEC_SYSTEM_ERROR;
    } else {
        ZV_U32 id = 0;
        if (DWLReserveCmdBuf(d, k_client, c.hdr.info.out_width, c.hdr.info.out_height, &id, c.group) != 0) {
            VLOG_CR("JpegDecInitHW: ERROR command buffer unavailable\n");
            return DEC_HW_RESERVED;
        }
        c.cmd_buf_id = id;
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
        rc = DWLWaitCmdBufReady(d, id, dbg);
        DWLCmdBufReadRegs(d, id, c.regs);
        if (DWLReleaseCmdBuf(d, id) != 0) VLOG_CR("VdGrp:%d, DWLReleaseCmdBuf cmd_buf_id %d\n", c.group, id);
        c.asic_running = 0;
        if (rc == 1) return DEC_HW_TIMEOUT;
        if (rc != 0) return DEC_SYSTEM_ERROR;
    }
    return static_cast<ZV_S32>(JpegGetReg(c.regs, JR_STATUS));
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
            r = JpegDecDecodeScanHdr(&d);
            if (r != DEC_OK) {
                VLOG_CR("JpegDecDecodeScan not DEC_OK\n");
                JpegDecClearStructs(&d, 1);
                return r;
            }
            c.scan_ready = 1;
            if (s.bit_pos_in_byte != 0 && JpegStrmFlushBits(&s, 8 - s.bit_pos_in_byte) != 0) return DEC_STRM_ERROR;
            break;
        case 0xC0:
        case 0xC1:
        case 0xC2:
            d.frame.coding_marker = static_cast<ZV_U32>(b);
            d.info.coding_type = b == 0xC0 ? 1 : b == 0xC1 ? 3 : 2;
            r = JpegDecDecodeFrameHdr(&d);
            if (r != DEC_OK) {
                VLOG_CR("JpegDecDecode# ERROR: JpegDecDecodeFrameHdr err\n");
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
            r = JpegDecDecodeHuffmanTables(&d);
            if (r != DEC_OK) {
                VLOG_CR("JpegDecDecodeHuffmanTables not DEC_OK\n");
                JpegDecClearStructs(&d, 1);
                return r;
            }
            c.dht_read = 1;
            break;
        case 0xDB:
            r = JpegDecDecodeQuantTables(&d);
            if (r != DEC_OK) {
                VLOG_CR("JpegDecDecode# ERROR: JpegDecDecodeQuantTables err\n");
                return r;
            }
            break;
        case 0xDD: {
            const ZV_S32 L = JpegStrmGet2Bytes(&s), ri = JpegStrmGet2Bytes(&s);
            if (L < 0 || ri < 0) {
                VLOG_CR("JpegDecDecode# ERROR: Read bits \n");
                return DEC_STRM_ERROR;
            }
            d.frame.Ri = static_cast<ZV_U32>(ri);
            break;
        }
        case 0xD9:
            if (c.image_ready) return DEC_PIC_RDY;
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
        default:
            if ((b >= 0xE0 && b <= 0xEF) || b == 0xFE) {
                r = skip_segment(s, b == 0xE0);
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

// The output picture of every enabled unit in the caller's buffers.
ZV_VOID fill_output(JpegDecContainer& c, const JpegDecInput* in, JpegDecOutput* out) {
    const JpegFrameHeader& f = c.hdr.frame;
    out->bit_depth = f.P;
    for (ZV_U32 i = 0; i < 3; ++i) {
        const PpUnitIntConfig& u = c.ppu_cfg[i];
        if (!u.enabled) continue;
        JpegDecPicture& p = out->pictures[i];
        p.output_picture_y = in->user_picture[0];
        p.output_picture_y.virtual_address = static_cast<ZV_U8*>(in->user_picture[0].virtual_address) + u.luma_offset;
        p.output_picture_y.bus_address = in->user_picture[0].bus_address + u.luma_offset;
        p.output_picture_cb_cr = p.output_picture_y;
        if (i == 0 && in->user_picture[1].virtual_address != nullptr) {
            p.output_picture_cb_cr = in->user_picture[1];
        } else {
            p.output_picture_cb_cr.virtual_address = static_cast<ZV_U8*>(in->user_picture[0].virtual_address) + u.chroma_offset;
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

extern "C" ZV_S32 JpegDecInit(JpegDecContainer** out, DARUDEDWL* dwl, const JpegDecInitConfig* cfg) {
    if (out == nullptr || dwl == nullptr || cfg == nullptr) {
        VLOG_CR("JpegDecInit# ERROR: dec_inst == NULL\n");
        return DEC_PARAM_ERROR;
    }
    *out = nullptr;
    const DecHwFeatures* hw = nullptr;
    if (DWLGetReleaseHwFeaturesByClientType(k_client, &hw) != 0 || hw == nullptr) {
        VLOG_CR("JpegDecInit# ERROR: JPEG not supported in HW\n\n");
        return DEC_FORMAT_NOT_SUPPORTED;
    }
    JpegDecContainer* c = new (std::nothrow) JpegDecContainer();
    if (c == nullptr) return DEC_MEMFAIL;
    c->asic_id = DWLReadAsicID(k_client);
    c->regs[0] = c->asic_id;
    c->dwl = dwl;
    c->group = cfg->inst_id;
    c->features = hw;
    c->hwf = setup_features();
    c->vcmd_used = dwl->vcmd_used ? 1 : 0;
    JpegHwFeatures hf{};
    hf.jpeg_prog_capable = 1;
    hf.max_dec_pic_width = hf.max_dec_pic_height = 8192;  // the core's largest picture
    JpegHdrInitLimits(&c->hdr, &hf, 4);
    c->hdr.n_cores_available = 1;
    c->hdr.low_latency = cfg->flags & 1u;
    c->hdr.ri_mc_enabled = 2;  // restart-interval multi-core decoding is not built: one run per scan
    for (ZV_U32 i = 0; i < 3; ++i) c->ext_cfg[i].ppu_id = i;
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
    JpegDecClearStructs(&c->hdr, 0);
    JpegDecFreeTableAndCoeff(c->dwl, &c->bufs);
    delete c;
    VLOG_DBG("JpegDecRelease# OK\n\n");
}

extern "C" ZV_S32 JpegDecSetInfo(JpegDecContainer* c, const PpUnitConfig* units) {
    if (c == nullptr || units == nullptr) return DEC_PARAM_ERROR;
    if (c->asic_running) return DEC_PARAM_ERROR;
    std::memcpy(c->ext_cfg, units, sizeof(c->ext_cfg));
    PpUnitSetIntConfig(c->ppu_cfg, c->ext_cfg, c->hdr.frame.P == 12 ? 16 : 8, 1, 0, 1);
    return DEC_OK;
}

extern "C" ZV_VOID JpegDecAbort(JpegDecContainer* c) {
    if (c != nullptr) c->abort_flag = 1;
}

extern "C" ZV_S32 JpegDecGetInfo(JpegDecContainer* c, const JpegDecInput* in, JpegImageInfo* info) {
    if (c == nullptr || in == nullptr || info == nullptr) return DEC_PARAM_ERROR;
    JpegHdrInput hi{};
    hi.stream_buffer = in->stream_buffer;
    hi.p_image_start = in->p_image_start;
    hi.stream_length = in->stream_length;
    hi.buffer_size = in->buffer_size;
    return JpegDecGetImageInfo(&c->hdr, &hi, info);
}

extern "C" ZV_S32 JpegDecDecode(JpegDecContainer* c, const JpegDecInput* in, JpegDecOutput* out) {
    VLOG_DBG("JpegDecDecode#\n");
    if (c == nullptr || in == nullptr || out == nullptr ||
        reinterpret_cast<uintptr_t>(in->stream_buffer.virtual_address) < 64 || in->stream_buffer.bus_address < 64 ||
        in->p_image_start == nullptr) {
        VLOG_CR("JpegDecDecode# ERROR: NULL parameter\n");
        return DEC_PARAM_ERROR;
    }
    {  // the image lies inside the ring and is no longer than it
        const ZV_U8* ring = static_cast<const ZV_U8*>(in->stream_buffer.virtual_address);
        const ZV_U32 n = in->stream_buffer.logical_size;
        if (n == 0 || in->p_image_start < ring || in->p_image_start >= ring + n || in->stream_length > n) {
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
    if (in->buffer_size != 0 && in->buffer_size < in->stream_length) {
        VLOG_CR("JpegDecDecode# ERROR: input in chunks is not supported\n");  // the whole image in one buffer
        return DEC_INVALID_INPUT_BUFFER_SIZE;
    }
    if (in->dec_image_type != 0) {
        VLOG_CR("JpegDecDecode# ERROR: thumbnail unsupported\n");
        return DEC_UNSUPPORTED;
    }
    if (in->slice_mb_set != 0) {
        VLOG_CR("JpegDecDecode# ERROR: Slice mode not supported for this operation type\n");
        return DEC_SLICE_MODE_UNSUPPORTED;
    }
    JpegHdrState& d = c->hdr;
    JpegImageInfo info{};
    const ZV_S32 irc = JpegDecGetInfo(c, in, &info);
    if (irc != DEC_OK) {
        VLOG_CR("JpegDecDecode# ERROR: Image info failed!\n");
        return irc;
    }
    // the configured units, enabled where the input wants a picture
    PpUnitSetIntConfig(c->ppu_cfg, c->ext_cfg, 8, 1, 0, 1);
    for (ZV_U32 i = 0; i < 3; ++i) c->ppu_cfg[i].enabled = c->ext_cfg[i].enabled && in->pp_frm_enabled[i] ? 1 : 0;
    JpegStream& s = d.stream;
    s = JpegStream{};
    s.p_start_of_stream = s.p_curr_pos = in->p_image_start;
    s.p_ring_start = static_cast<const ZV_U8*>(in->stream_buffer.virtual_address);
    s.ring_bus_address = in->stream_buffer.bus_address;
    s.ring_size = in->stream_buffer.logical_size;
    s.stream_length = in->stream_length;
    std::memset(out, 0, sizeof(*out));
    if (in->user_picture[0].virtual_address == nullptr) {
        VLOG_DBG("Jdec container ext_buffer_num 0\n");
        return DEC_WAITING_FOR_BUFFER;  // no output buffer queue: the caller's buffers only
    }
    c->image_ready = c->scan_ready = c->dht_read = 0;
    ZV_S32 rc = DEC_OK;
    bool buffers = false;
    while (!c->image_ready) {
        rc = walk(*c);
        if (rc != DEC_OK) break;
        if (c->abort_flag) {
            rc = DEC_ABORTED;
            break;
        }
        if (!buffers) {
            rc = JpegDecAllocTableAndCoeff(&d, c->dwl, &c->bufs, 1);
            if (rc != DEC_OK) break;
            buffers = true;
        }
        DwlLinearBuf* tb = JpegDecTableBufferFor(&c->bufs, 0);
        std::memset(c->regs + 1, 0, sizeof(c->regs) - sizeof(c->regs[0]));
        for (ZV_U32 i = 0; i < 3; ++i)
            c->ppu_cfg[i].pp_bus_address = in->user_picture[0].bus_address + c->ppu_cfg[i].luma_offset;
        // channel 0's chroma goes to the caller's chroma buffer when one is given
        c->ppu_cfg[0].out_chroma_bus = in->user_picture[1].virtual_address ? in->user_picture[1].bus_address : 0;
        PPSetRegs(c->regs, c->features, c->ppu_cfg, in->user_picture[0].bus_address, 0, 0,
                  (static_cast<ZV_U64>(k_codec) << 32) | c->group);
        JpegHwRun run{};
        run.hw = c->hwf;
        run.table_mem = tb ? static_cast<ZV_U8*>(tb->virtual_address) : nullptr;
        run.table_size = tb ? c->bufs.table_buffer_size : 0;
        run.table_bus = tb ? tb->bus_address : 0;
        run.coeff_bus = c->bufs.coeff_buffer.bus_address;
        const ZV_U32 data = static_cast<ZV_U32>(s.read_bits / 8);
        JpegDecProgramRun(&d, &run, c->regs);
        rc = status_code(run_hw(*c));
        if (rc != DEC_OK) {
            if (rc == DEC_STRM_ERROR) VLOG_ERR("ERROR: DEC_STRM_ERROR\n");
            else VLOG_CR("JpegDecDecode# hardware run failed: %d\n", rc);
            break;
        }
        c->scan_ready = 0;
        if (d.info.coding_type != 2 || d.info.last_scan) {
            c->image_ready = 1;
        } else {  // the next scan's tables and header follow its data
            stream_to(s, scan_end(s, data));
        }
    }
    if (rc == DEC_PIC_RDY) rc = DEC_OK;  // EOI met after the image
    if (rc == DEC_OK && c->image_ready) {
        fill_output(*c, in, out);
        VLOG_DBG("JpegDecDecode# IMAGE READY\n");
        rc = DEC_PIC_RDY;
    } else if (rc == DEC_OK) {
        VLOG_CR("JpegDecDecode# ERROR\n\n");
        rc = DEC_ERROR;
    }
    c->image_ready = c->scan_ready = 0;
    JpegDecClearStructs(&d, 1);
    return rc;
}
