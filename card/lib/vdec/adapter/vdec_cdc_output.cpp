// The codec adapter's output step: the codec's next picture set into the frame objects the
// output thread booked (frame information, the pool block's metadata, the filled mark to the
// codec), one end-of-stream frame per channel, dummy pictures and the release mark.
#include <cerrno>
#include <cstring>

#include "vdec_base.h"
#include "vdec_cdc_pic.h"
#include "vdec_codes.h"
#include "vdec_log.h"
#include "vdec_time.h"
#include "zv_sys_api.h"

namespace {

// Pulls one picture set at a time out of the codec and turns it into filled frame objects, one per
// channel. ZV_CdcDecGetOutputFrames waits for the set, maps the codec's answer to a result code
// and has _zv_vdec_frameinfo_fill write the objects, which in turn has _zv_vdec_chn_frameinfo_fill
// write a channel's frame and block metadata. Block states change under the object's own mutex,
// since the same records are also reset and released elsewhere. Objects still RESERVE at the end
// go back to IDLE, unless an error answer leaves early. ZV_CdcDecPushDummy works the other way,
// queueing a placeholder in the codec.
constexpr ZV_S32 code(unsigned c) { return static_cast<ZV_S32>(c); }
constexpr ZV_S32 k_null = code(ZV_ERR_VDEC_NULL_PTR);
constexpr ZV_S32 k_run = code(ZV_ERR_VDEC_RUN_ERROR);
constexpr ZV_S32 k_strm = code(ZV_ERR_VDEC_STRM_ERROR);
constexpr ZV_S32 k_bad_addr = code(ZV_ERR_VDEC_BAD_ADDR);
constexpr ZV_S32 k_unexist = code(ZV_ERR_VDEC_UNEXIST);
constexpr ZV_S32 k_buf_empty = code(ZV_ERR_VDEC_BUF_EMPTY);
constexpr ZV_S32 k_flow_end = code(ZV_ERR_VDEC_FLOW_END);
constexpr ZV_S32 k_abort = code(ZV_VDEC_INTER_ERR_ABORT);
constexpr ZV_U32 k_frame_mode = 1;
// Codec-layer answers of the next-picture call.
constexpr ZV_S32 k_rv_eos = 10, k_rv_not_init = -3, k_rv_aborted = 14, k_rv_buf_empty = 16;
// The pool block metadata area: frame information at 0, the display mode at 2760, cleared up
// to 6216.
constexpr size_t k_meta_clear = 6216, k_meta_display = 2760;
constexpr ZV_U32 k_filled_status = 2;  // buffer queue status of a filled picture

// Frame formats (numbers of the image format enumeration).
constexpr ZV_S32 k_nv12 = ZV_FORMAT_YUV420_SEMIPLANAR, k_nv21 = ZV_FORMAT_YUV420_SEMIPLANAR_VU,
                 k_p101010 = ZV_FORMAT_YUV420_SEMIPLANAR_10BIT_P101010, k_p010 = ZV_FORMAT_YUV420_SEMIPLANAR_10BIT_P010,
                 k_y400 = ZV_FORMAT_YUV400, k_nv16 = ZV_FORMAT_YUV422_SEMIPLANAR;

const char* blk(ZV_S32 s) { return ZV_VdecFrameBlkStatusStr(s); }
// The top byte tells a pool block from another id: 0x5E000012 shifted right by 24 gives 0x5E and
// passes, while 0x12 gives 0 and fails.
bool pool_block(ZV_U32 b) { return b != 0 && (b >> 24) == 0x5Eu; }
ZV_VDEC_GRP_ENG_T* eng(ZV_VDEC_GRP_OBJ_T* o) { return ZV_VdecGrpEng(o); }
VCDecDecoderWrapper* inst_of(ZV_VDEC_GRP_OBJ_T* o) { return static_cast<VCDecDecoderWrapper*>(eng(o)->stDecInst.pDecInst); }

#define TRACE(fmt, ...) VLOG_TRACE(fmt, ##__VA_ARGS__)

// EINVAL is what pthread gives for a mutex that is not initialised, so it is reported as an object
// that does not exist; other errors count as system errors.
ZV_S32 mutex_code(int e) { return e == EINVAL ? k_unexist : code(ZV_ERR_VDEC_OS); }

// Picture format code to frame format and the compression levels accepted (below the limit).
struct format_row {
    ZV_U32 code;
    ZV_S32 format;
    // Exclusive bound: with 8, levels 1 to 7 pass and 8 is refused. Level 0 means no compression
    // and is not measured against it.
    ZV_U32 level_limit;
};
// Several codes share one frame format, 22 and 25 for instance, so the table can't be read
// backwards. A code that is absent here makes the frame fill fail.
constexpr format_row k_formats[] = {
    {21, k_nv12, 8},  {22, k_p010, 10},
    {23, k_nv12, 8},  {24, k_p101010, 10},
    {25, k_p010, 10}, {46, k_y400, 8},
    {55, k_nv16, 8},  // a 4:2:2 stream's 8-bit semi-planar output
    {67, k_nv21, 8},
};
const format_row* format_of(ZV_U32 c) {
    for (const format_row& r : k_formats)
        if (r.code == c) return &r;
    return nullptr;
}

ZV_VOID dump_frame(ZV_U32 g, ZV_U32 c, const ZV_VIDEO_FRAME_INFO_T* f) {
    // Called for a frame whose format code is unknown, so the format printed here has not been set
    // from the current picture.
    const ZV_VIDEO_FRAME_T& v = f->stVFrame;
    VLOG_INFO("VdGrp=%d, VdChn=%d, ->enModId:%d, ->bEndOfStream:%d", g, c, f->enModId, f->bEndOfStream);
    VLOG_INFO("pstVFrame->u32Width:0x%x", v.u32Width);
    VLOG_INFO("pstVFrame->u32Height:0x%x", v.u32Height);
    VLOG_INFO("pstVFrame->enImgFormat:0x%x", v.enImgFormat);
    VLOG_INFO("pstVFrame->u32PicStride[%d]:0x%x", 0, v.u32PicStride[0]);
    VLOG_INFO("pstVFrame->u32ExtStride[%d]:0x%x", 0, v.u32ExtStride[0]);
    VLOG_INFO("pstVFrame->u64PhyAddr[%d]:0x%llx", 0, static_cast<unsigned long long>(v.u64PhyAddr[0]));
    VLOG_INFO("pstVFrame->u64VirAddr[%d]:0x%llx", 0, static_cast<unsigned long long>(v.u64VirAddr[0]));
    VLOG_INFO("pstVFrame->u64ExtPhyAddr[%d]:0x%llx", 0, static_cast<unsigned long long>(v.u64ExtPhyAddr[0]));
    VLOG_INFO("pstVFrame->u64ExtVirAddr[%d]:0x%llx", 0, static_cast<unsigned long long>(v.u64ExtVirAddr[0]));
    VLOG_INFO("pstVFrame->u32BlkId[%d]:0x%x", 0, v.u32BlkId[0]);
    VLOG_INFO("pstVFrame->u64PTS:0x%llx", static_cast<unsigned long long>(v.u64PTS));
}

// Every wanted channel's picture of a set without a picture (frame input mode) gets its
// channel's enable and, when it has none yet, the error code `code` (0: none).
ZV_VOID mark_pictures(ZV_U32 g, DecPictureSet& pics, const ZV_U32* enable, ZV_U32 n, ZV_S32 code) {
    for (ZV_U32 c = 0; c < n; ++c) {
        DecPicture& pic = pics.pictures[c];
        // Picture c carries its own flag at index c of its own head; _zv_vdec_frameinfo_fill reads
        // this diagonal back to decide which channels get a frame.
        pic.head.ppFrmEnabled[c] = enable[c];
        VLOG_DBG("VdGrp=%d, VdChn=%d, bChnEnable:%d, .ppFrmEnabled[ci]:%d", g, c, enable[c], pic.head.ppFrmEnabled[c]);
        // A code the codec already gave the picture is kept, and a channel that is not enabled
        // gets none. The parameter hides the helper function of the same name inside this body.
        if (code != 0 && enable[c] && pic.s32DecFrmRet == 0) {
            pic.s32DecFrmRet = code;
            if (code == k_strm)
                VLOG_DBG("VdGrp=%d, VdChn=%d, .luma.BlkId:0x%x, s32DecFrmRet:ZV_ERR_VDEC_STRM_ERROR", g, c, pic.luma.BlkId);
            else
                VLOG_DBG("VdGrp=%d, VdChn=%d, .luma.BlkId:0x%x, s32DecFrmRet:0x%x", g, c, pic.luma.BlkId, code);
        }
    }
}

ZV_S32 first_frame_error(const DecPictureSet& pics, const ZV_U32* enable, ZV_U32 n) {
    // The lowest enabled channel with an error decides the answer; errors of disabled channels are
    // passed over.
    for (ZV_U32 c = 0; c < n; ++c)
        if (enable[c] && pics.pictures[c].s32DecFrmRet != 0) return pics.pictures[c].s32DecFrmRet;
    return 0;
}

// One end-of-stream frame per channel object handed in.
ZV_S32 fill_eof(ZV_U32 g, ZV_VDEC_GRP_OBJ_T* o, ZV_VDEC_DEC_FRAME_OBJ_T** objs) {
    ZV_VDEC_GRP_ENG_T* p = eng(o);
    for (ZV_U32 c = 0; c < o->uMaxChnNum; ++c) {
        ZV_VDEC_DEC_FRAME_OBJ_T* f = objs[c];
        // A channel without an object is skipped here, whereas _zv_vdec_frameinfo_fill treats a
        // missing object as an error.
        if (!f) continue;
        ZV_VDEC_FRAME_REC_T& r = f->stRec;
        int e = pthread_mutex_lock(&r.lock);
        if (e != 0) {
            VLOG_CR("VdGrp=%d, VdChn=%d, pthread_mutex_lock failed! %d", g, c, e);
            return mutex_code(e);
        }
        VLOG_INFO("VdGrp=%d, VdChn=%d, bi:%d, .BlkId:0x%x, enBlkDispatch:%s, enBlkStatus:%s, ", g, c, r.s32BufIdx, f->u32OutBlkId,
                  blk(r.enBlkDispatch), blk(r.enBlkStatus));
        // The object may still hold an earlier picture, so its frame and decode detail are wiped
        // before the end-of-stream frame is written.
        std::memset(&r.stFrame, 0, sizeof(r.stFrame));
        std::memset(&r.stDecDetail, 0, sizeof(r.stDecDetail));
        // An all-zero picture has block id 0, so the fill takes its branch without a pool block:
        // sizes and addresses become 0 and no metadata is touched.
        const DecPicture none{};
        const ZV_S32 rc = _zv_vdec_chn_frameinfo_fill(g, c, o, &r.stFrame, &none, 1);
        if (rc != 0) {
            VLOG_CR("VdGrp=%d, VdChn=%d, _vdec_chn_frameinfo_fill failed! ret:0x%x %s", g, c, rc, ZV_VdecRetStr(rc));
            pthread_mutex_unlock(&r.lock);
            VLOG_CR("_vdec_fill_eof_frameinfo ret:0x%x %s", rc, ZV_VdecRetStr(rc));
            return rc;
        }
        // A block id of 0 marks the frame as owning no block. ZV_CdcDecPpReset relies on it: such
        // a filled object goes to IDLE, not to RELEASED, as there is nothing to give back to the
        // codec.
        f->u32OutBlkId = 0;
        // Only the block status moves to FILLED. A dispatch state that is still RESERVE is turned
        // to IDLE by the closing loop of ZV_CdcDecGetOutputFrames.
        r.enBlkStatus = ZV_VDEC_FRAME_BLK_FILLED;
        f->ppFrmEnabled = p->stDecInst.stDecCfg.ppu_cfg[c].enabled;
        TRACE("[POB]VdGrp=%d, VdChn=%d, bi:%d, bEndOfStream:1, BLK_FILLED", g, c, r.s32BufIdx);
        if ((e = pthread_mutex_unlock(&r.lock)) != 0) {
            VLOG_CR("VdGrp=%d, VdChn=%d, pthread_mutex_unlock failed! %d", g, c, e);
            return mutex_code(e);
        }
    }
    VLOG_NOTICE("VdGrp=%d, DEC_END_OF_STREAM, FLOW_END", g);
    // Success is reported as the flow-end code, not 0, so the caller can tell the end of the
    // stream from an ordinary picture.
    return k_flow_end;
}

}  // namespace

extern "C" ZV_S32 _zv_vdec_chn_frameinfo_fill(ZV_U32 VdGrp, ZV_U32 VdChn, ZV_VDEC_GRP_OBJ_T* pGrpObj, ZV_VIDEO_FRAME_INFO_T* F,
                                              const DecPicture* P, ZV_U32 bEndOfStream) {
    // The channel index is checked as well because it indexes the group's per-channel arrays
    // below; a bad one gives the null pointer code too.
    if (!pGrpObj || !F || !P || VdChn >= ZV_VDEC_GRP_CHN_MAX) {
        VLOG_CR("VdGrp=%d, input ptr == NULL!", VdGrp);
        return k_null;
    }
    ZV_VDEC_GRP_ENG_T* p = eng(pGrpObj);
    ZV_VIDEO_FRAME_T& v = F->stVFrame;
    F->enModId = pGrpObj->enModId;
    F->bEndOfStream = bEndOfStream ? ZV_TRUE : ZV_FALSE;
    v.u32Width = P->pic_width;
    v.u32Height = P->pic_height;
    v.u32PicStride[0] = P->pic_stride;
    // The picture has a single chroma stride, so both chroma planes get the same one.
    v.u32PicStride[1] = v.u32PicStride[2] = P->pic_stride_ch;
    const DwlLinearBuf* planes[3] = {&P->luma, &P->chroma, &P->plane3};
    v.u32FrameSize = 0;
    for (int k = 0; k < 3; ++k) {
        v.u64PhyAddr[k] = planes[k]->bus_address;
        v.u64VirAddr[k] = static_cast<ZV_U64>(reinterpret_cast<uintptr_t>(planes[k]->virtual_address));
        v.u32BlkId[k] = planes[k]->BlkId;
        // The frame size is the sum of the three plane buffers, not width times height; an absent
        // plane with size 0 adds nothing.
        v.u32FrameSize += planes[k]->size;
    }
    // The 64-bit count is cut to its low 32 bits and so wraps at 2^32. It is raised by
    // _zv_vdec_frameinfo_fill after this call, so a frame carries the count from before its own
    // increment.
    v.u32TimeRef = static_cast<ZV_U32>(p->u64ChnTimeRef[VdChn]);
    VLOG_DBG("VdGrp=%d, VdChn=%d, .pic_coding_type:%d, .decode_id:%d, .pic_id:%d ", VdGrp, VdChn, P->pic_coding_type, P->decode_id,
             P->pic_id);
    if (P->bUsrPicFrm) v.u32FrameFlag |= 1u;
    // the macroblocks the decoder concealed in the picture (zv_vdec_comm.h)
    const ZV_U32 err_mbs = P->num_err_mbs < ZV_VDEC_FRAME_ERR_MBS_MAX ? P->num_err_mbs : ZV_VDEC_FRAME_ERR_MBS_MAX;
    // The mask keeps the flags below the shift, the user picture bit among them, and drops any
    // older count before the new one goes in. The count is limited first so that it stays within
    // its field.
    v.u32FrameFlag = (v.u32FrameFlag & ((1u << ZV_VDEC_FRAME_ERR_MBS_SHIFT) - 1)) | err_mbs << ZV_VDEC_FRAME_ERR_MBS_SHIFT;
    v.u64PTS = P->head.zv_ep.u64PTS;
    v.u64PrivateData = P->head.zv_ep.u64PrivateData;
    v.u64UserData = P->head.u64UserData;
    v.u64SeqNum = P->head.zv_ep.u64SeqNum;
    // A picture with a pool block needs a valid address, a known format and the metadata. The
    // failures in this branch return with F already partly written, so F must not be used after an
    // error.
    if (pool_block(P->luma.BlkId)) {
        if (P->luma.bus_address == 0) {
            VLOG_CR("VdGrp=%d, VdChn=%d, luma bus_address == 0!", VdGrp, VdChn);
            return k_bad_addr;
        }
        p->astChn[VdChn].u32LastWidth = P->pic_width;
        p->astChn[VdChn].u32LastHeight = P->pic_height;
        const format_row* row = format_of(P->output_format);
        if (!row) {
            VLOG_CR("VdGrp=%d, VdChn=%d, Unknown Image format:%d", VdGrp, VdChn, P->output_format);
            if (v.u64PhyAddr[0] != 0) dump_frame(VdGrp, VdChn, F);
            return k_run;
        }
        ZV_S32 fmt = row->format;
        // The chroma order comes from the channel's configuration, not from the picture. Just code
        // 21 is swapped: with cr_first set it becomes NV21, while code 23, also NV12, stays as it
        // is.
        if (row->code == 21 && p->stDecInst.stDecCfg.ppu_cfg[VdChn].cr_first) fmt = k_nv21;
        v.enImgFormat = static_cast<ZV_IMG_FORMAT_E>(fmt);
        if (P->compress_level != 0) {
            // The limit follows the format: level 8 is refused for code 21, whose limit is 8, but
            // accepted for code 22, whose limit is 10.
            if (P->compress_level >= row->level_limit) {
                VLOG_CR("VdGrp=%d, VdChn=%d, enImgFormat:0x%x, illegal fbc_complevel:%d >= max_fbc_complevel:%d.", VdGrp, VdChn, fmt,
                        P->compress_level, row->level_limit);
                return k_run;
            }
            v.stCompressInfo.enCompressMode = ZV_COMPRESS_MODE_LOSSY;
            v.stCompressInfo.u32CompressLevel = P->compress_level;
        }
        auto* meta = static_cast<ZV_U8*>(ZV_POOL_GetMetaVirAddr(P->luma.BlkId));
        if (!meta) {
            VLOG_CR("VdGrp=%d, VdChn=%d, Get meta addr FAILED! BlkId:0x%x", VdGrp, VdChn, P->luma.BlkId);
            return k_bad_addr;
        }
        // Clearing comes first so that nothing of the block's former picture is left between the
        // pieces written next. The copy must follow the format and compression fields above, or
        // the metadata would miss them.
        std::memset(meta, 0, k_meta_clear);
        std::memcpy(meta, F, sizeof(*F));
        const ZV_U32 mode = p->enDisplayMode;
        std::memcpy(meta + k_meta_display, &mode, sizeof(mode));
    } else if (bEndOfStream || P->s32DecFrmRet == k_strm) {
        VLOG_NOTICE("VdGrp=%d, VdChn=%d, bEndOfStream:%d, .u64SeqNum:%lld, luma BlkId:0x%x, s32DecFrmRet:0x%x", VdGrp, VdChn, bEndOfStream,
                    static_cast<long long>(v.u64SeqNum), P->luma.BlkId, P->s32DecFrmRet);
    } else {
        VLOG_WARN("VdGrp=%d, VdChn=%d, bEndOfStream:%d, luma BlkId:0x%x!", VdGrp, VdChn, bEndOfStream, P->luma.BlkId);
    }
    VLOG_DBG("VdGrp=%d, ci=%d, .u64SeqNum=%lld, bEndOfStream %d .u32TimeRef:%d", VdGrp, VdChn, static_cast<long long>(v.u64SeqNum),
             bEndOfStream, v.u32TimeRef);
    VLOG_DBG("VdGrp=%d, VdChn=%d, .u64PhyAddr[0]:0x%lx, .u64PTS:%lld, .enImgFormat:%d, .u32CompressLevel:%d, .u32FrameSize:%d, "
             ".u32Width:%d, .u32BlkId[0]:0x%x bUsrPicFrm %d",
             VdGrp, VdChn, static_cast<unsigned long>(v.u64PhyAddr[0]), static_cast<long long>(v.u64PTS), v.enImgFormat,
             v.stCompressInfo.u32CompressLevel, v.u32FrameSize, v.u32Width, v.u32BlkId[0], P->bUsrPicFrm);
    return 0;
}

extern "C" ZV_S32 _zv_vdec_frameinfo_fill(ZV_U32 VdGrp, ZV_VDEC_GRP_OBJ_T* pGrpObj, ZV_VDEC_DEC_FRAME_OBJ_T** objs, DecPictureSet* pics) {
    if (!pGrpObj || !pics) {
        VLOG_CR("VdGrp=%d, input ptr == NULL!", VdGrp);
        return k_null;
    }
    if (!objs) {
        VLOG_CR("VdGrp=%d, pstGrpOutput == NULL!", VdGrp);
        return k_null;
    }
    ZV_VDEC_GRP_ENG_T* p = eng(pGrpObj);
    // The channel count is cut to the size of the fixed arrays, so the loops below stay inside
    // them even if the group claims more channels.
    const ZV_U32 n = pGrpObj->uMaxChnNum < ZV_VDEC_GRP_CHN_MAX ? pGrpObj->uMaxChnNum : ZV_VDEC_GRP_CHN_MAX;
    ZV_U32 enable[ZV_VDEC_GRP_CHN_MAX] = {};
    for (ZV_U32 c = 0; c < n; ++c) {
        enable[c] = pics->pictures[c].head.ppFrmEnabled[c];
        VLOG_DBG("VdGrp=%d, VdChn=%d, bChnEnable:%d, bEndOfStream:%d", VdGrp, c, enable[c], 0);
    }
    // The flag describes this set alone. One enabled channel with a user picture turns the whole
    // round into a user picture round, which is why the scan stops at the first hit.
    p->bUsrPicRound = 0;
    for (ZV_U32 c = 0; c < n; ++c) {
        if (!enable[c] || !pics->pictures[c].bUsrPicFrm) continue;
        // A user picture on a channel that has user pictures switched off is refused before any
        // object has been touched.
        if (!p->stUsrPic.bEnable[c]) {
            VLOG_CR("VdGrp=%d, VdChn=%d, Illegal user picture frame!", VdGrp, c);
            return k_run;
        }
        p->bUsrPicRound = 1;
        break;
    }
    ZV_S32 result = 0;
    for (ZV_U32 c = 0; c < n; ++c) {
        ZV_VDEC_DEC_FRAME_OBJ_T* f = objs[c];
        // An object is needed for each channel, even a disabled one, as its state has to be
        // updated too. Channels before the missing one have already been handled.
        if (!f) {
            VLOG_CR("VdGrp=%d, VdChn=%d, pstDecFrameObj == NULL", VdGrp, c);
            return k_run;
        }
        DecPicture& pic = pics->pictures[c];
        ZV_VDEC_FRAME_REC_T& r = f->stRec;
        f->ppFrmEnabled = enable[c];
        // Just the stream error counts here. A picture marked with the run error still gets its
        // frame information and, unless it is a user picture, is reported to the codec.
        const bool err_pic = pic.s32DecFrmRet == k_strm;
        const bool pooled = pool_block(pic.luma.BlkId);
        int e = pthread_mutex_lock(&r.lock);
        if (e != 0) {
            VLOG_CR("VdGrp=%d, VdChn=%d, pthread_mutex_lock failed! %d", VdGrp, c, e);
            return mutex_code(e);
        }
        TRACE("[DVB]VdGrp=%d, VdChn=%d, bi:%d, .BlkId:0x%x, 0x%x, enBlkDispatch:%s, enBlkStatus:%s", VdGrp, c, r.s32BufIdx, f->u32OutBlkId,
              pic.luma.BlkId, blk(r.enBlkDispatch), blk(r.enBlkStatus));
        // A disabled channel with neither a stream error nor a block has nothing to deliver, so
        // its object is freed for reuse and marked empty.
        if (!(enable[c] || err_pic || pooled)) {
            r.enBlkStatus = r.enBlkDispatch = ZV_VDEC_FRAME_BLK_IDLE;
            f->enFrmObjEmpty = 1;
            pthread_mutex_unlock(&r.lock);
            continue;
        }
        // In a user picture round, channels without user pictures sit out. Their objects keep
        // their state here, and a reservation is undone by the caller's closing loop.
        if (p->bUsrPicRound && !p->stUsrPic.bEnable[c]) {
            pthread_mutex_unlock(&r.lock);
            continue;
        }
        ZV_VdecPicCopyStore(&r.stDecDetail, &pic);
        f->bUsrPicFrm = 0;
        f->u32OutBlkId = pic.luma.BlkId;
        ZV_S32 rc = 0;
        // A picture with a stream error has no usable image, so it gets no frame information and
        // no report to the codec. It still goes on to FILLED below, which is how the error reaches
        // the output side.
        if (!err_pic) {
            if ((rc = _zv_vdec_chn_frameinfo_fill(VdGrp, c, pGrpObj, &r.stFrame, &pic, 0)) != 0) {
                VLOG_CR("VdGrp=%d, VdChn=%d, _vdec_chn_frameinfo_fill failed! ret:0x%x %s", VdGrp, c, rc, ZV_VdecRetStr(rc));
                pthread_mutex_unlock(&r.lock);
                return rc;
            }
            // User pictures are left out of the buffer report; for other pictures the codec is
            // told that the block is now filled, and a failure ends the call.
            if (!pic.bUsrPicFrm) {
                if ((rc = ZV_VdecCdcTellBuffer(inst_of(pGrpObj), k_filled_status, &pic.luma, c)) != 0) {
                    VLOG_CR("VdGrp=%d, SetBufferInfo failed! 0x%x", VdGrp, rc);
                    pthread_mutex_unlock(&r.lock);
                    return rc;
                }
            }
        }
        // Pictures with an error are counted too, so the time reference moves on by one for each
        // picture that gets this far.
        p->u64ChnTimeRef[c] += 1;
        // The hand-over state follows only when there is a block to hand over; an error frame
        // without one changes its block status alone.
        if (pooled) r.enBlkDispatch = ZV_VDEC_FRAME_BLK_FILLED;
        r.enBlkStatus = ZV_VDEC_FRAME_BLK_FILLED;
        // The mark was cleared before the fill and is set again only now, so a failed fill or
        // report leaves the object without it.
        f->bUsrPicFrm = pic.bUsrPicFrm;
        TRACE("[POB]VdGrp=%d, VdChn=%d, bi:%d, .s32DecFrmRet:0x%x, .u64SeqNum:%lld, iQid:%d, BlkId:0x%x, u64PrivateData:0x%llx, BLK_FILLED",
              VdGrp, c, r.s32BufIdx, pic.s32DecFrmRet, static_cast<long long>(pic.head.zv_ep.u64SeqNum), pic.luma.qid, pic.luma.BlkId,
              static_cast<unsigned long long>(pic.head.zv_ep.u64PrivateData));
        // A picture with no error code must own a pool block. Pictures with a stream or run error
        // pass without one, because their code explains the missing image.
        if (!pooled && pic.s32DecFrmRet == 0) {
            VLOG_CR("VdGrp=%d, VdChn=%d, bi:%d, enDisplayMode=%s, uOutFifoDepth=%d .u32FrameSize=0x%x, u64PTS=%lld ", VdGrp, c, r.s32BufIdx,
                    p->enDisplayMode ? "PLAYBACK" : "PREVIEW", p->astChn[c].stOutputF.uOutFifoDepth, r.stFrame.stVFrame.u32FrameSize,
                    static_cast<long long>(r.stFrame.stVFrame.u64PTS));
            pthread_mutex_unlock(&r.lock);
            return k_bad_addr;
        }
        if ((e = pthread_mutex_unlock(&r.lock)) != 0) {
            VLOG_CR("VdGrp=%d, VdChn=%d, pthread_mutex_unlock failed! %d", VdGrp, c, e);
            return mutex_code(e);
        }
        // A block that arrives for a disabled channel has no taker, so it is marked for release.
        // This waits until after the unlock because ZV_CdcDecSetFrameRelease takes the same mutex.
        // A failure doesn't stop the loop; the last one is returned.
        if (!enable[c] && pooled && (rc = ZV_CdcDecSetFrameRelease(VdGrp, c, f)) != 0) {
            VLOG_CR("VdGrp=%d, VdChn=%d, ZV_CdcDecSetFrameRelease failed %s", VdGrp, c, ZV_VdecRetStr(rc));
            result = rc;
        }
    }
    return result;
}

extern "C" ZV_S32 ZV_CdcDecGetOutputFrames(ZV_U32 VdGrp, ZV_VDEC_GRP_OBJ_T* pGrpObj, ZV_VDEC_DEC_FRAME_OBJ_T** objs) {
    if (!pGrpObj) {
        VLOG_CR("VdGrp=%d, input ptr == NULL!", VdGrp);
        return k_null;
    }
    if (!objs) {
        VLOG_CR("VdGrp=%d, pstGrpOutput ptr == NULL!", VdGrp);
        return k_null;
    }
    ZV_VDEC_GRP_ENG_T* p = eng(pGrpObj);
    VCDecDecoderWrapper* w = inst_of(pGrpObj);
    if (!w) return k_unexist;
    const ZV_U32 n = pGrpObj->uMaxChnNum < ZV_VDEC_GRP_CHN_MAX ? pGrpObj->uMaxChnNum : ZV_VDEC_GRP_CHN_MAX;
    const bool frame_mode = p->stGrpAttr.enInputMode == k_frame_mode;
    ZV_U32 enable[ZV_VDEC_GRP_CHN_MAX] = {};
    // The set is zeroed, so a picture the codec does not write has no enable flag, no block and no
    // error code. From here on the answers leave the switch by break, so the single free below
    // covers them.
    auto* pics = static_cast<DecPictureSet*>(ZV_VdecSP_Calloc(1, sizeof(DecPictureSet)));
    if (!pics) return code(ZV_ERR_VDEC_NOMEM);
    for (ZV_U32 c = 0; c < n; ++c) {
        enable[c] = p->stDecInst.stDecCfg.ppu_cfg[c].enabled;
        VLOG_DBG("VdGrp=%d, VdChn=%d, bChnEnable:%d", VdGrp, c, enable[c]);
    }
    ZV_S32 result = 0;
    // The answer chosen here steers the rest: it decides whether the objects are filled with a
    // picture, an error or an end-of-stream frame, or are left alone and given up.
    const ZV_S32 rv = VCDecNextPicture(w, pics);
    // The wait for the picture may span the stream's headers, which set the channels up.
    for (ZV_U32 c = 0; c < n; ++c) enable[c] = p->stDecInst.stDecCfg.ppu_cfg[c].enabled;
    auto fill = [&]() -> ZV_S32 {
        const ZV_S32 rc = _zv_vdec_frameinfo_fill(VdGrp, pGrpObj, objs, pics);
        if (rc != 0) VLOG_CR("_vdec_frameinfo_fill ret:0x%x %s", rc, ZV_VdecRetStr(rc));
        return rc;
    };
    bool skip_end = false;
    switch (rv) {
    case DEC_PIC_RDY: {
        for (ZV_U32 c = 0; c < n; ++c) {
            // For a finished picture, its own flags replace the configured ones, as a set need not
            // hold a picture for each configured channel.
            enable[c] = pics->pictures[c].head.ppFrmEnabled[c];
            VLOG_DBG("VdGrp=%d, VdChn=%d, bChnEnable:%d, .zv_ep.u64SeqNum:%lld, .ppu_cfg[ci].enabled:%d", VdGrp, c, enable[c],
                     static_cast<long long>(pics->pictures[c].head.zv_ep.u64SeqNum), p->stDecInst.stDecCfg.ppu_cfg[c].enabled);
            // The time stamps go in before the fill, since the fill is what marks the object as
            // ready for the output side.
            if (enable[c] && objs[c]) {
                ZV_U64 stamp = 0;
                ZV_VdecTimeStampHook(&stamp);
                objs[c]->stRec.au64TimeStamp[0] = 0;
                objs[c]->stRec.au64TimeStamp[1] = stamp;
                objs[c]->stRec.au64TimeStamp[2] = p->u64TimeTrace;
            }
        }
        result = fill();
        // In frame mode a frame's error is also the call's answer, and the closing loop is left
        // out. In stream mode the call returns 0 and the error is found in the object alone.
        if (result == 0 && frame_mode) {
            const ZV_S32 err = first_frame_error(*pics, enable, n);
            if (err != 0) {
                result = err;
                skip_end = true;
            }
        }
        break;
    }
    case k_rv_eos:
        result = fill_eof(VdGrp, pGrpObj, objs);
        break;
    case DEC_PARAM_ERROR:
    case k_rv_not_init:
        result = k_unexist;
        break;
    case DEC_FLUSHED:
        // In stream mode a flush just means there is no picture now. In frame mode the enabled
        // channels get a stream error frame instead, and the call returns 0 if the fill succeeds.
        if (!frame_mode) {
            result = k_buf_empty;
            break;
        }
        mark_pictures(VdGrp, *pics, enable, n, k_strm);
        result = fill();
        break;
    // Nothing was filled, so the closing loop turns the reserved objects idle and they can be
    // booked again for the next try.
    case DEC_OK:
    case k_rv_buf_empty:
        result = k_buf_empty;
        break;
    case k_rv_aborted:
        VLOG_NOTICE("VdGrp=%d, NextPicture rv:%d %s", VdGrp, rv, VCDecRetStr(rv));
        result = k_abort;
        break;
    default: {
        // A placeholder of a packet that gave no picture, or a picture the core failed: its own
        // channels, when it names any, each an error frame. The codec's own code stays inside
        // the codec: the frame and the answer carry the run error, unless the codec gave the
        // picture a code. In stream input only a failed picture names its channels; it reaches
        // the caller as an error frame too, where it would be lost without a word.
        bool tagged = false;
        for (ZV_U32 c = 0; c < n; ++c) tagged = tagged || pics->pictures[c].head.ppFrmEnabled[c];
        if (frame_mode || tagged) {
            // Example: channels 0 and 1 are configured and only picture 1 names itself, so enable
            // goes from 1,1 to 0,1 and channel 0 gets no error frame. When no picture names a
            // channel, the configured set is used as it stands.
            for (ZV_U32 c = 0; c < n && tagged; ++c) enable[c] = enable[c] && pics->pictures[c].head.ppFrmEnabled[c];
            mark_pictures(VdGrp, *pics, enable, n, k_run);
            // A fill failure takes precedence over the frame's code. If neither is set, because no
            // channel was enabled, control falls through to the plain run error and the closing
            // loop.
            if ((result = fill()) != 0 || (result = first_frame_error(*pics, enable, n)) != 0) {
                skip_end = true;
                break;
            }
        }
        VLOG_CR("VdGrp=%d, NextPicture rv:%d %s", VdGrp, rv, VCDecRetStr(rv));
        result = k_run;
        break;
    }
    }
    ZV_VdecSP_Free(pics);
    // The error answers leave here with their objects as the fill left them.
    if (skip_end) return result;
    for (ZV_U32 c = 0; c < n; ++c) {
        ZV_VDEC_DEC_FRAME_OBJ_T* f = objs[c];
        if (!f) continue;
        ZV_VDEC_FRAME_REC_T& r = f->stRec;
        const int e = pthread_mutex_lock(&r.lock);
        if (e != 0) {
            VLOG_CR("VdGrp=%d, VdChn=%d, pthread_mutex_lock failed! %d", VdGrp, c, e);
            return mutex_code(e);
        }
        // Only RESERVE is undone: an object that became FILLED keeps its state, while one booked
        // for a picture that did not come becomes free again.
        if (r.enBlkDispatch == ZV_VDEC_FRAME_BLK_RESERVE) r.enBlkDispatch = ZV_VDEC_FRAME_BLK_IDLE;
        if (r.enBlkStatus == ZV_VDEC_FRAME_BLK_RESERVE) r.enBlkStatus = ZV_VDEC_FRAME_BLK_IDLE;
        VLOG_DBG("VdGrp=%d, VdChn=%d, pstDecFrameObj[ci]->ppFrmEnabled:%d, .ppFrmEnabled[ci]:%d", VdGrp, c, f->ppFrmEnabled, enable[c]);
        // Replaces the value set during the fill with the final choice of this call, which may
        // come from the configuration or from the pictures.
        f->ppFrmEnabled = enable[c];
        TRACE("[BIFO]VdGrp=%d, VdChn=%d, bi:%d, bEndOfStream:%d, .BlkId:0x%x, enBlkDispatch:%s, enBlkStatus:%s, ", VdGrp, c, r.s32BufIdx,
              r.stFrame.bEndOfStream, f->u32OutBlkId, blk(r.enBlkDispatch), blk(r.enBlkStatus));
        pthread_mutex_unlock(&r.lock);
    }
    return result;
}

extern "C" ZV_S32 ZV_CdcDecSetFrameRelease(ZV_U32 VdGrp, ZV_U32 VdChn, ZV_VDEC_DEC_FRAME_OBJ_T* f) {
    if (!f) {
        VLOG_CR("VdGrp=%d, pstDecFrameObj == NULL!", VdGrp);
        return k_null;
    }
    ZV_VDEC_FRAME_REC_T& r = f->stRec;
    // The caller must not hold the object's lock, since it is taken here.
    int e = pthread_mutex_lock(&r.lock);
    if (e != 0) {
        VLOG_CR("VdGrp=%d, VdChn=%d, pthread_mutex_lock failed! %d", VdGrp, VdChn, e);
        return mutex_code(e);
    }
    // RELEASED leaves the block for the consume scan to return to the codec, and the hand-over
    // state goes idle because no user is to receive the frame.
    r.enBlkStatus = ZV_VDEC_FRAME_BLK_RELEASED;
    r.enBlkDispatch = ZV_VDEC_FRAME_BLK_IDLE;
    TRACE("[BIFO]VdGrp=%d, VdChn=%d, bi:%d, BlkId:0x%x enBlkDispatch:%s, enBlkStatus:%s", VdGrp, VdChn, r.s32BufIdx, f->u32OutBlkId,
          blk(r.enBlkDispatch), blk(r.enBlkStatus));
    if ((e = pthread_mutex_unlock(&r.lock)) != 0) {
        VLOG_CR("VdGrp=%d, VdChn=%d, pthread_mutex_unlock failed! %d", VdGrp, VdChn, e);
        return mutex_code(e);
    }
    return 0;
}

extern "C" ZV_S32 ZV_CdcDecPushDummy(ZV_U32 VdGrp, ZV_VDEC_GRP_OBJ_T* pGrpObj, const DecFrameCtxHead* pstHead) {
    if (!pGrpObj || !pstHead) {
        VLOG_CR("VdGrp=%d, input ptr == NULL!", VdGrp);
        return k_null;
    }
    ZV_VDEC_GRP_ENG_T* p = eng(pGrpObj);
    bool any = false;
    // One channel that is enabled and has an output FIFO is enough; with none, nobody could take
    // the placeholder's frame.
    for (ZV_U32 c = 0; c < pGrpObj->uMaxChnNum && c < ZV_VDEC_GRP_CHN_MAX && !any; ++c)
        any = p->stDecInst.stDecCfg.ppu_cfg[c].enabled && p->astChn[c].stOutputF.uOutFifoDepth != 0;
    // Having no taker, a pending abort or no codec instance is not an error: the placeholder is
    // dropped and 0 returned, so the caller can't tell it from a queued one.
    if (!any || ZV_VdecGflag_Check(VdGrp, ZV_VDEC_GFLAG_ABORT) || !inst_of(pGrpObj)) return 0;
    const DecFrameCtxHead head = *pstHead;
    const ZV_S32 rc = VCDecPushDummy(inst_of(pGrpObj), &head);
    if (rc != 0) {
        VLOG_CR("VdGrp=%d, VCDecPushDummy failed! 0x%x %s", VdGrp, rc, VCDecRetStr(rc));
        // The codec's own return code is passed on here, not one of the adapter's error codes.
        return rc;
    }
    return 0;
}
