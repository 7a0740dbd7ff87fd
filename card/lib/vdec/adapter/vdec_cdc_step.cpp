// The decode step of a group: one stream packet through the codec, pass after pass, until the
// codec has used it up; every codec answer is handled by a row of the answer table.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "vdec_base.h"
#include "vdec_cdc.h"
#include "vdec_cdc_pic.h"
#include "vdec_codes.h"
#include "vdec_grp_obj.h"
#include "vdec_jpeg_scan.h"
#include "vdec_log.h"
#include "vdec_time.h"

static_assert(sizeof(VdecUserData) == sizeof(ZV_VDEC_USERDATA_IN_T) &&
                  offsetof(VdecUserData, u32DataLen) == offsetof(ZV_VDEC_USERDATA_IN_T, u32DataLen) &&
                  offsetof(VdecUserData, pu8Addr) == offsetof(ZV_VDEC_USERDATA_IN_T, pu8Addr),
              "the codecs write the group's user-data record");

namespace {

constexpr ZV_S32 code(unsigned c) { return static_cast<ZV_S32>(c); }
constexpr ZV_S32 k_null = code(ZV_ERR_VDEC_NULL_PTR);
constexpr ZV_S32 k_unsupported = code(ZV_ERR_VDEC_NOT_SUPPORT);
constexpr ZV_S32 k_run = code(ZV_ERR_VDEC_RUN_ERROR);
constexpr ZV_S32 k_strm = code(ZV_ERR_VDEC_STRM_ERROR);
constexpr ZV_S32 k_nobuf = code(ZV_ERR_VDEC_NOBUF);
constexpr ZV_S32 k_not_perm = code(ZV_ERR_VDEC_NOT_PERM);
constexpr ZV_S32 k_abort = code(ZV_VDEC_INTER_ERR_ABORT);
constexpr ZV_S32 k_flow_end = code(ZV_ERR_VDEC_FLOW_END);
constexpr ZV_U32 k_frame_mode = 1, k_stream_mode = 3;
constexpr ZV_S32 k_no_more_images = -259;

enum class next_step { next, quit, stop };

ZV_VDEC_GRP_ENG_T* eng(ZV_VDEC_GRP_OBJ_T* o) { return ZV_VdecGrpEng(o); }
VCDecDecoderWrapper* inst_of(ZV_VDEC_GRP_OBJ_T* o) { return static_cast<VCDecDecoderWrapper*>(eng(o)->stDecInst.pDecInst); }

ZV_VOID set_fatal(ZV_VDEC_GRP_OBJ_T* o, ZV_S32 err) {
    eng(o)->stDecInst.bFatalErr = 1;
    if (err != 0) eng(o)->stDewtThread.s32ExitCode = err;
}

ZV_VOID copy_stream_desc(ZV_VDEC_CDC_GRP_T* r) {
    DecStreamDesc& d = r->stSeqInfo.jpeg_stream;
    d.stream = r->stDecInput.stream;
    d.strm_len = r->stDecInput.strm_len;
    d.stream_bus = r->stDecInput.ring_virt ? VCDecStreamBus(&r->stDecInput) : 0;
}

struct step {
    ZV_U32 g;
    ZV_VDEC_GRP_OBJ_T* o;
    ZV_VDEC_GRP_ENG_T* p;
    ZV_VDEC_CDC_GRP_T* r;
    const ZV_VDEC_INPUT_DATA_T* pkt;
    ZV_U32 first_pass = 1;
    ZV_S32 result = 0;
    bool pkt_handed = false;  // a JPEG packet's release went to the codec

    // The buffer allocation of answers 12, 20 and -99. A failure ends the step: the codec,
    // still without buffers, would only ask for them again (a pass per answer, for ever).
    next_step alloc() {
        const ZV_S32 rc = _zvCdcDecAllocFrameBufMinQty(g, o);
        if (rc == 0) {
            result = 0;
            return next_step::next;
        }
        set_fatal(o, rc);
        p->stVdecDecErr.s32PicBufSizeErrSet += 1;
        if (rc == k_nobuf)
            VLOG_ERR("VdGrp=%d, fatal_err = 1, AllocFrameBufMinQty FAILED! 0x%x %s", g, rc, ZV_VdecRetStr(rc));
        else
            VLOG_CR("VdGrp=%d, fatal_err = 1, AllocFrameBufMinQty FAILED! 0x%x %s", g, rc, ZV_VdecRetStr(rc));
        result = rc == k_not_perm ? k_not_perm : k_nobuf;
        return next_step::stop;
    }

    ZV_VOID picture(ZV_S32 rv) {
        DecOutput& out = r->stDecOutput;
        r->u64LastPicValue = out.result3;
        o->u64DecodedNum += 1;
        p->u64SeqNum += 1;
        const ZV_U32 type = out.pictures[0].pic_coding_type;
        if (type == 2) r->bBFrameSeen = 1;
        const ZV_S32 rc = ZV_VdecCountDecTime(g, &o->stDecTime, type, static_cast<ZV_U32>(p->stGrpAttr.enInputMode));
        if (rc != 0) VLOG_CR("VdGrp=%d, ZV_VdecCountDecTime FAILED! 0x%x", g, rc);
        result = rc;
        if (rv == DEC_PIC_DECODED && static_cast<ZV_U32>(p->stGrpAttr.enInputMode) == k_frame_mode) out.data_left = 0;
        DecInput& in = r->stDecInput;
        if (rv == DEC_PIC_DECODED && in.side_count != 0) {
            // the VUI of the sequences met before this picture, oldest first, into the group's queue
            ZV_VDEC_VUI_BATCH_T& b = p->stVuiBatch;
            b.InVuiCnt = in.side_count < ZV_VDEC_VUI_DEPTH ? in.side_count : ZV_VDEC_VUI_DEPTH;
            for (ZV_U32 k = 0; k < b.InVuiCnt; ++k) {
                const VdecVuiRecord& v = in.side[k].vui;
                b.stVui[k].stVuiAspectRatio = v.stVuiAspectRatio;
                b.stVui[k].stVuiTimeInfo = v.stVuiTimeInfo;
                b.stVui[k].stVuiVideoSignal = v.stVuiVideoSignal;
                b.stVui[k].stVuiBitstreamRestric = v.stVuiBitstreamRestric;
            }
            const ZV_S32 vrc = ZV_Vdec_VuiQueue_Write(g, &p->stVuiQueue, &b);
            if (vrc != 0) {
                VLOG_CR("VdGrp=%d, ZV_Vdec_VuiQueue_Write FAILED! 0x%x", g, vrc);
                result = vrc;
            }
            b.InVuiCnt = 0;
        }
        in.side_count = 0;
        if (rv == DEC_PIC_RDY)
            VLOG_DBG("VdGrp=%d, picType:%d, %s, ->u64DecodedNum:%lld, DEC_PIC_RDY", g, type, type == 0 ? "I" : type == 1 ? "P" : "B",
                     static_cast<long long>(o->u64DecodedNum));
    }

    // The answer table.
    next_step handle(ZV_S32 rv) {
        DecOutput& out = r->stDecOutput;
        const bool frame_mode = static_cast<ZV_U32>(p->stGrpAttr.enInputMode) == k_frame_mode;
        switch (rv) {
            case 4:  // DEC_HDRS_RDY
            {
                const ZV_S32 rc = _zvCdcDecHeadersReady(g, o);
                if (rc != 0) {
                    VLOG_CR("VdGrp=%d, hdrs_rdy FAILED! 0x%x %s", g, rc, ZV_VdecRetStr(rc));
                    result = rc;
                    return next_step::stop;
                }
                VLOG_DBG("VdGrp=%d, pstDecOutput->data_left=0x%x", g, out.data_left);
                return next_step::next;
            }
            case 12:  // DEC_WAITING_FOR_BUFFER
                if (r->bFrameBufAdded) {
                    set_fatal(o, code(ZV_ERR_VDEC_NEED_REALLOC_BUF));
                    VLOG_ERR("Vdec Process VdGrp=%d, fatal_err = 1, %d %s", g, rv, VCDecRetStr(rv));
                    result = code(ZV_ERR_VDEC_NEED_REALLOC_BUF);
                    return next_step::stop;
                }
                if (o->enModId == ZV_ID_JDEC) {
                    copy_stream_desc(r);
                    const ZV_S32 rc = _zvCdcDecHeadersReady(g, o);
                    if (rc != 0) {
                        VLOG_CR("VdGrp=%d, hdrs_rdy FAILED! 0x%x %s", g, rc, ZV_VdecRetStr(rc));
                        result = rc;
                        return next_step::stop;
                    }
                }
                return alloc();
            case 20:
            case -99: return alloc();
            case -100:
                VLOG_CR("VdGrp=%d, VCDecDecode fatal_err! rv:%d %s, ZV_ERR_VDEC_NOBUF", g, rv, VCDecRetStr(rv));
                set_fatal(o, k_nobuf);
                out.data_left = 0;
                return next_step::quit;
            case 3:  // DEC_PIC_DECODED
            case 2:  // DEC_PIC_RDY
                picture(rv);
                return next_step::next;
            case 1:  // DEC_STRM_PROCESSED
                if (frame_mode && out.data_left == 0 && first_pass) {
                    p->stVdecDecErr.s32PackErr += 1;
                    p->u64ErrFrameNum += 1;
                    VLOG_WARN("VdGrp=%d, .u64SeqNum:%lld, s32PackErr:%d, u64ErrFrameNum:%lld STRM_ERROR", g,
                              static_cast<long long>(p->u64SeqNum), p->stVdecDecErr.s32PackErr,
                              static_cast<long long>(p->u64ErrFrameNum));
                    result = k_strm;
                    return next_step::stop;
                }
                VLOG_DBG("VdGrp=%d, dataleft:%d, %d %s. ", g, out.data_left, rv, VCDecRetStr(rv));
                return next_step::next;
            case 9:  // DEC_NONREF_PIC_SKIPPED: a picture not to be shown; its frame has none, and no error
                VLOG_DBG("VdGrp=%d, dataleft:%d, %d %s. ", g, out.data_left, rv, VCDecRetStr(rv));
                return next_step::next;
            case 0:
            case 8:
            case 16:  // DEC_BUF_EMPTY: the picture goes on in the next packet
                return next_step::next;
            case 6:
                // DEC_ADVANCED_TOOLS: the codec changes its parsing for the data it left, which it
                // takes again in the next pass (quitting would drop the rest of the packet)
                VLOG_NOTICE("VdGrp=%d, %d %s", g, rv, VCDecRetStr(rv));
                return next_step::next;
            case -255:
                VLOG_CR("VdGrp=%d, %d %s", g, rv, VCDecRetStr(rv));
                if (ZV_VdecGflag_Check(g, ZV_VDEC_GFLAG_ABORT)) {
                    VLOG_NOTICE("VdGrp=%d, GFLAG_ABORT", g);
                    result = k_abort;
                    return next_step::stop;
                }
                p->stVdecDecErr.s32PackErr += 1;
                result = code(ZV_ERR_VDEC_TIMED_OUT);
                return next_step::stop;
            case -8:
                // a sequence the group cannot take costs only its own pictures: the codec has let
                // go of it, the next sequence that fits decodes, and the status counts it
                p->stVdecDecErr.s32StreamUnsprt += 1;
                VLOG_CR("VdGrp=%d, sequence refused, %d %s, s32StreamUnsprt:%d", g, rv, VCDecRetStr(rv),
                        p->stVdecDecErr.s32StreamUnsprt);
                result = k_unsupported;
                return next_step::stop;
            case -10:
                p->stVdecDecErr.s32PackErr += 1;
                VLOG_CR("VdGrp=%d, %d %s", g, rv, VCDecRetStr(rv));
                result = k_strm;
                return next_step::stop;
            case -4:
                set_fatal(o, code(ZV_ERR_VDEC_NOMEM));
                p->stVdecDecErr.s32PicBufSizeErrSet += 1;
                VLOG_CR("VdGrp=%d, fatal_err = 1, %d %s", g, rv, VCDecRetStr(rv));
                result = code(ZV_ERR_VDEC_NOMEM);
                return next_step::stop;
            case -12:
                VLOG_WARN("VdGrp=%d, %d %s. dataleft:%d", g, rv, VCDecRetStr(rv), out.data_left);
                p->stVdecDecErr.s32StreamUnsprt += 1;  // the unit is skipped, as -8 above
                result = k_unsupported;
                return next_step::next;
            case -1:
            case -2:
            case -11:
                VLOG_WARN("VdGrp=%d, %d %s. dataleft:%d", g, rv, VCDecRetStr(rv), out.data_left);
                p->stVdecDecErr.s32PackErr += 1;
                if (out.data_left == 0 && frame_mode) p->u64ErrFrameNum += 1;
                result = k_strm;
                return next_step::next;
            case 14:
            case -20:
            case -257:
            case -254:
                VLOG_WARN("VdGrp=%d, %d %s", g, rv, VCDecRetStr(rv));
                result = k_abort;
                return next_step::stop;
            default:
                VLOG_CR("VdGrp=%d, unknown %d %s", g, rv, VCDecRetStr(rv));
                result = k_run;
                return next_step::stop;
        }
    }

    // A stream-input image that did not decode: an error frame in its place (frame input gets
    // one from the decode thread, a packet being one image there).
    ZV_VOID failed_image() {
        p->u64SeqNum += 1;
        DecFrameCtxHead head = r->stDecInput.head;
        head.zv_ep.u64SeqNum = p->u64SeqNum;
        head.s32DecFrmRet = k_strm;
        const ZV_S32 rc = ZV_CdcDecPushDummy(g, o, &head);
        if (rc != 0 && rc != k_abort) VLOG_CR("VdGrp=%d, VCDecPushDummy failed! 0x%x %s", g, rc, ZV_VdecRetStr(rc));
    }

    // A JPEG pass: headers read again when asked, the images of the packet counted on the first
    // pass, the image decoded and the stream moved to the next image.
    ZV_S32 jpeg_pass(bool& stop) {
        DecOutput& out = r->stDecOutput;
        DecInput& in = r->stDecInput;
        if (p->stDecInst.bResChanged) {
            copy_stream_desc(r);
            ZV_S32 rc = _zvCdcDecHeadersReady(g, o);
            if (rc != 0) {
                VLOG_CR("VdGrp=%d, hdrs_rdy FAILED! 0x%x %s", g, rc, ZV_VdecRetStr(rc));
            } else {
                DecBufferInfo scratch{};
                const ZV_S32 rv = VCDecGetBufferInfo(inst_of(o), &scratch, 0);
                if (rv < 0) {
                    VLOG_CR("VdGrp=%d, GetBufferInfo FAILED! ret:%d %s", g, rv, VCDecRetStr(rv));
                    rc = k_run;
                }
            }
            if (rc != 0) {
                VLOG_CR("VdGrp=%d, _zvCdcDecHeadersReCfg FAILED! 0x%x", g, rc);
                result = k_run;
                stop = true;
                return 0;
            }
            VLOG_INFO("VdGrp=%d, reconfig head info.", g);
        }
        const ZV_U8* ring = in.ring_virt;
        const ZV_U32 ring_size = in.ring_size;
        if (!r->bJpegFirstDecode) {
            r->pJpegPkt = out.strm_curr_pos;
            r->u32JpegPktLen = out.data_left;
            if (static_cast<ZV_U32>(p->stGrpAttr.enInputMode) == k_frame_mode) {
                o->s32JpegImageNum = 1;
            } else {
                // the images of this packet only: a step that stopped or was aborted before its
                // packet's last image leaves no count to the next packet
                o->s32JpegImageNum = 0;
                ZV_U32 pos = 0;
                if (ZV_Vdec_JpegImageCount(o, out.strm_curr_pos, out.data_left, &pos, ring, ring_size) != 0)
                    VLOG_DBG("EOI missing from end of file!");
            }
            r->bJpegFirstDecode = 1;
        }
        // Multi-core: the packet's last image takes the packet's release with it; the codec
        // releases the packet once that image is done with, which may be after this call.
        const bool hand = r->stInitCfg.multi_core && r->stInitCfg.stream_consumed_cb && o->s32JpegImageNum <= 1;
        in.caller_ctx = hand ? o : nullptr;
        ZV_S32 rv = VCDecDecode(inst_of(o), &out, &in);
        if (hand && rv != 12 && rv != 1 && rv != 7) pkt_handed = true;  // not waiting, not partly decoded
        switch (rv) {
            case 12: return rv;
            case 0:
            case 1:
            case 2:
            case 3:
            case -1:
            case -2:
            case -4:
            case -11:
            case -12: break;
            default: out.data_left = 0; return rv;
        }
        if ((rv == -1 || rv == -2 || rv == -11) && static_cast<ZV_U32>(p->stGrpAttr.enInputMode) == k_stream_mode)
            failed_image();
        o->s32JpegImageNum -= 1;
        if (o->s32JpegImageNum <= 0) {
            o->s32JpegImageNum = 0;
            out.data_left = 0;
            return rv;
        }
        ZV_U32 len = 0;
        if (ZV_Vdec_JpegImageNext(out.strm_curr_pos, out.data_left, &len, ring, ring_size) != 0 || len == 0 || len > out.data_left) {
            VLOG_DBG("NO MORE IMAGES!");
            o->s32JpegImageNum = 0;
            return k_no_more_images;
        }
        const ZV_U8* next = out.strm_curr_pos + len;
        if (ring && next >= ring + ring_size) next -= ring_size;
        out.strm_curr_pos = next;
        out.data_left -= len;
        VLOG_DBG("find next image size: %u", len);
        return rv;
    }
};

}  // namespace

extern "C" ZV_S32 ZV_CdcDecProcess(ZV_U32 VdGrp, ZV_VDEC_GRP_OBJ_T* pGrpObj, ZV_VDEC_INPUT_DATA_T* pstInputData) {
    if (!pGrpObj) {
        VLOG_CR("VdGrp=%d, input ptr == NULL!", VdGrp);
        return k_null;
    }
    if (!pstInputData) {
        VLOG_CR("VdGrp=%d, pstInputData == NULL!", VdGrp);
        return k_null;
    }
    ZV_VDEC_CDC_GRP_T* r = ZV_CdcDecGrpRecords(VdGrp);
    if (!r || !inst_of(pGrpObj)) {  // a group whose codec has no core: its packet stays
        VLOG_CR("VdGrp=%d, decInst == NULL!", VdGrp);
        return k_run;
    }
    step s{VdGrp, pGrpObj, eng(pGrpObj), r, pstInputData};
    ZV_VDEC_GRP_ENG_T* p = s.p;
    const ZV_VDEC_INPUT_STREAM_T& st = pstInputData->stStream;
    DecOutput& out = r->stDecOutput;
    DecInput& in = r->stDecInput;
    std::memset(&out, 0, sizeof(out));
    out.strm_curr_pos = st.pu8Addr;
    out.data_left = st.u32StreamPackLen;
    const ZV_VDEC_RINGBUF_T& rb = p->stInputD.stRingBuf;
    in.ring_virt = rb.rb_vira_start;
    in.ring_bus = rb.rb_phya_start;
    in.ring_size = rb.rb_total_size;
    in.pic_id = static_cast<ZV_U32>(pGrpObj->u64DecodedNum);
    in.caller_ctx = r->stInitCfg.multi_core ? pGrpObj : nullptr;
    // the codec fills the group's user-data record with each decoded picture
    in.user_data = reinterpret_cast<VdecUserData*>(p->pstUserData);
    in.head.group = VdGrp;
    in.head.zv_ep.u64PTS = st.u64PTS;
    in.head.zv_ep.u64PrivateData = st.u64PrivateData;
    in.head.u64UserData = st.u64UserData;
    // The group's input mode rides along; the one-frame fields stay clear (they belong to the
    // one-frame decode, and a frame length of 0 would end every frame-mode packet after one pass).
    in.further[0] = static_cast<ZV_U32>(p->stGrpAttr.enInputMode);
    // Whether the packet ends a frame: in NAL input the frame's last NAL unit completes its picture.
    in.further[1] = st.bEndOfFrame ? 1u : 0u;
    in.frm_mode = in.frm_len = in.frm_done = in.frm_unsupported = 0;
    const ZV_U32 n = pGrpObj->uMaxChnNum < 3 ? pGrpObj->uMaxChnNum : 3;
    for (ZV_U32 c = 0; c < 3; ++c) {
        in.head.ppFrmEnabled[c] = c < n ? pstInputData->stInputCtrlInfo.bChnEnable[c] : 0;
        VLOG_DBG("VdGrp=%d, ci=%d, ppFrmEnabled:%d, .u64DecodedNum:%lld", VdGrp, c, in.head.ppFrmEnabled[c],
                 static_cast<long long>(pGrpObj->u64DecodedNum));
    }
    r->bJpegFirstDecode = 0;
    const bool jpeg = pGrpObj->enModId == ZV_ID_JDEC;
    ZV_S32 rv = 0;
    bool aborted = false;
    while (out.data_left != 0) {
        if (ZV_VdecGflag_Check(VdGrp, ZV_VDEC_GFLAG_ABORT)) {
            VLOG_NOTICE("VdGrp=%d, GFLAG_ABORT", VdGrp);
            aborted = true;
            break;
        }
        in.stream = out.strm_curr_pos;
        in.strm_len = out.data_left;
        in.head.zv_ep.u64SeqNum = p->u64SeqNum;
        if (static_cast<ZV_U32>(p->stGrpAttr.enInputMode) == k_stream_mode) in.pic_id = static_cast<ZV_U32>(pGrpObj->u64DecodedNum);
        if (out.data_left > st.u32StreamPackLen) {
            VLOG_CR("VdGrp=%d, ->data_left:0x%x > ->u32StreamPackLen:0x%x ", VdGrp, out.data_left, st.u32StreamPackLen);
            s.result = k_run;
            break;
        }
        VLOG_DBG("Before VCDecDecode, VdGrp=%d, data_left=0x%x, strm_curr_pos=%p, strm_len=0x%x, stream=%lx, pic_id=%d, u64SeqNum=%ld",
                 VdGrp, out.data_left, static_cast<const void*>(out.strm_curr_pos), in.strm_len,
                 static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(in.stream)), in.pic_id,
                 static_cast<long>(in.head.zv_ep.u64SeqNum));
        if (jpeg) {
            bool stop = false;
            rv = s.jpeg_pass(stop);
            if (stop) break;
        } else {
            rv = VCDecDecode(inst_of(pGrpObj), &out, &in);
        }
        VLOG_DBG("VdGrp=%d, Quit VCDecDecode, data_left=0x%x, strm_curr_pos=%p, strm_len=0x%x, rv:%d %s", VdGrp, out.data_left,
                 static_cast<const void*>(out.strm_curr_pos), in.strm_len, rv, VCDecRetStr(rv));
        const next_step ns = s.handle(rv);
        if (ns == next_step::stop) break;
        if (ns == next_step::quit) {
            VLOG_DBG("VdGrp=%d, s32Ret=0x%x, strm_len=0x%x, u64DecodedNum:%lld, data_left=0x%x, strm_curr_pos=%p, rv=%d %s quit!",
                     VdGrp, s.result, in.strm_len, static_cast<long long>(pGrpObj->u64DecodedNum), out.data_left,
                     static_cast<const void*>(out.strm_curr_pos), rv, VCDecRetStr(rv));
            break;
        }
        s.first_pass = 0;
    }
    // In multi-core mode the codec releases the packets; a JPEG packet whose last image was not
    // decoded (the step stopped before it) is released here.
    if (!aborted && (jpeg ? !s.pkt_handed : !r->stInitCfg.multi_core)) {
        const ZV_S32 rc = ZV_Vdec_InputD_ReadMark(&p->stInputD);
        if (rc == k_abort || rc == k_flow_end) {
            VLOG_NOTICE("[EOF] VdGrp=%d: VCDecDecode %s, InputD_ReadMark Ret:0x%x %s", VdGrp, VCDecRetStr(rv), rc, ZV_VdecRetStr(rc));
            if (s.result == 0) s.result = rc;
        } else if (rc != 0 && (s.result == k_abort || ZV_VdecGflag_Check(VdGrp, ZV_VDEC_GFLAG_ABORT))) {
            // a reset emptied the input under the call: the packet went with it, the step ends aborted
            VLOG_NOTICE("VdGrp=%d: InputD_ReadMark after a reset Ret:0x%x %s", VdGrp, rc, ZV_VdecRetStr(rc));
            s.result = k_abort;
        } else if (rc != 0) {
            VLOG_ERR("VdGrp=%d: InputD_ReadMark Ret:0x%x %s", VdGrp, rc, ZV_VdecRetStr(rc));
            s.result = rc;
        }
    }
    r->u64LastPicValue = out.result3;
    return s.result;
}
