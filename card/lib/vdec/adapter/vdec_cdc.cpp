// The codec adapter of a decoder group: the codec instance's life cycle (initialisation record,
// creation, the group's unit configuration, release, the codec's callbacks) and the decode step
// that feeds a stream packet to the codec pass by pass and answers every codec result: headers
// applied, frame buffers added, pictures and errors counted, the packet released. JPEG packets
// may hold several images, each decoded in a pass of its own.
#include "vdec_cdc.h"

#include <cstring>
#include <mutex>

#include "vdec_base.h"
#include "vdec_codes.h"
#include "vdec_grp_obj.h"
#include "vdec_log.h"
#include "vdec_mem.h"
#include "zv_sys_api.h"

namespace {

// Ties each decoder group to a codec instance and a record of what that instance was given.
// ZV_CdcDecCreateInst builds the record and publishes it in s_grp; ZV_CdcDecDestroyInst takes it
// out, frees its blocks and then the pools. In between, _zvCdcDecHeadersReady reads the stream's
// sequence data, has it checked and hands the codec a completed unit configuration.
// _zvCdcDecAllocFrameBufMinQty relies on that configuration to choose channels, size their pools
// and add frame blocks. Both look the record up by group number and fail when there is none.
constexpr ZV_U32 k_groups = 167;
// Bounds the block index in add_blocks and in the release loop. A codec that asks for 102 buffers
// on a channel is served, one that asks for 103 is refused.
constexpr ZV_U32 k_max_blk = 102;
constexpr ZV_S32 code(unsigned c) { return static_cast<ZV_S32>(c); }
constexpr ZV_S32 k_null = code(ZV_ERR_VDEC_NULL_PTR);
constexpr ZV_S32 k_unsupported = code(ZV_ERR_VDEC_NOT_SUPPORT);
constexpr ZV_S32 k_run = code(ZV_ERR_VDEC_RUN_ERROR);
constexpr ZV_S32 k_nobuf = code(ZV_ERR_VDEC_NOBUF);
constexpr ZV_S32 k_not_perm = code(ZV_ERR_VDEC_NOT_PERM);
constexpr ZV_S32 k_not_match = code(ZV_ERR_VDEC_NOT_MATCH);
constexpr ZV_S32 k_abort = code(ZV_VDEC_INTER_ERR_ABORT);
constexpr ZV_S32 k_flow_end = code(ZV_ERR_VDEC_FLOW_END);
// The places a channel's frame blocks can come from. Private pools are created and destroyed with
// the group, user pools are only looked up by id.
constexpr ZV_U32 k_pool_common = 0, k_pool_private = 1, k_pool_user = 2;
constexpr ZV_S32 k_waiting = 12;  // DEC_WAITING_FOR_BUFFER

// A null entry means the group has no codec record. s_grp_mtx guards the table entries, not the
// contents of the records.
ZV_VDEC_CDC_GRP_T* s_grp[k_groups];
std::mutex s_grp_mtx;

ZV_VDEC_GRP_ENG_T* eng(ZV_VDEC_GRP_OBJ_T* o) { return ZV_VdecGrpEng(o); }
bool is_jpeg(const ZV_VDEC_GRP_OBJ_T* o) { return o->enModId == ZV_ID_JDEC; }

// Both JPEG payload types share one codec. -1 marks a type without a codec and must be tested
// before the value is cast to unsigned.
ZV_S32 codec_of(ZV_S32 type) {
    switch (type) {
        case PT_H265: return static_cast<ZV_S32>(VCDEC_CODEC_HEVC);
        case PT_H264: return static_cast<ZV_S32>(VCDEC_CODEC_H264);
        case PT_JPEG:
        case PT_MJPEG: return static_cast<ZV_S32>(VCDEC_CODEC_JPEG);
        default: return -1;
    }
}

// Null for a group that lives without a codec instance.
VCDecDecoderWrapper* inst_of(ZV_VDEC_GRP_OBJ_T* o) { return static_cast<VCDecDecoderWrapper*>(eng(o)->stDecInst.pDecInst); }

// Rounds up to an even number: 1079 becomes 1080, while 1080 and 0 stay as they are.
ZV_U32 round_even(ZV_U32 v) { return (v + 1) & ~1u; }

// Frees what block record k of channel c holds.
ZV_VOID free_blk(ZV_VDEC_GRP_OBJ_T* o, ZV_VDEC_CDC_GRP_T* r, ZV_U32 c, ZV_U32 k) {
    DwlLinearBuf& b = r->astBlk[c][k];
    // An empty slot has neither address set, which lets the release loop walk over every slot,
    // used or not.
    if (b.virtual_address == nullptr && b.bus_address == 0) return;
    // The owner is built from the same module, group and channel as when the block was taken.
    const ZV_MOD_INFO_T owner{o->enModId, o->VdGrp, static_cast<ZV_S32>(c)};
    const ZV_S32 rc = ZV_VdecSP_FreeLinear(&b, &owner);
    // A failed release is only logged and the success counter keeps its value, so the counter
    // shows blocks that did not go back.
    if (rc != 0) VLOG_CR("VdGrp=%d, Free failed! ret:0x%x", o->VdGrp, rc);
    else r->au64BlkGetSuccNum[c] -= 1;
    // Clearing the slot turns a second call for it into a no-op.
    std::memset(&b, 0, sizeof(b));
}

// Adds blocks 0..quantity-1 of channel c to the codec: 0, or the failure of the last block.
ZV_S32 add_blocks(ZV_U32 g, ZV_VDEC_GRP_OBJ_T* o, ZV_VDEC_CDC_GRP_T* r, ZV_U32 c) {
    ZV_VDEC_GRP_CHN_T& ch = o->stChn[c];
    // The clamp keeps k inside the record's block table even when a pool holds more blocks than
    // the table has slots.
    const ZV_U32 quantity = ch.u32FrameBlkCnt > k_max_blk ? k_max_blk : ch.u32FrameBlkCnt;
    // Nothing new to add: this covers a repeated call and a channel without blocks.
    if (quantity == r->au32BlkAdded[c]) return 0;
    VLOG_DBG("VdGrp=%d, VdChn=%d, u32Quantity:%d", g, c, quantity);
    // A user pool's id comes from the channel's attributes, any other from the group channel
    // itself.
    const ZV_U32 pool = eng(o)->aenPoolSrc[c] == k_pool_user ? static_cast<ZV_U32>(eng(o)->astChn[c].FrmPoolId) : ch.PoolId;
    ZV_S32 last = 0;
    // Starts after the blocks the codec already has, so a call after growth from 4 to 6 adds only
    // blocks 4 and 5.
    for (ZV_U32 k = r->au32BlkAdded[c]; k < quantity; ++k) {
        const ZV_MOD_INFO_T owner{o->enModId, o->VdGrp, static_cast<ZV_S32>(c)};
        DwlLinearBuf b{};
        b.size = b.logical_size = ch.u32FrameBlkSize;
        b.PoolId = pool;
        b.mem_type = 0xF000;
        last = ZV_VdecSP_MallocLinear(&b, &owner);
        // A block that cannot be taken is counted and its slot stays empty; the loop goes on with
        // the next one.
        if (last != 0) {
            r->au64BlkGetFailNum[c] += 1;
            if (last == k_nobuf)
                VLOG_ERR("VdGrp=%d, VdChn=%d, ZV_ERR_VDEC_NOBUF, u64BlkGetFailNum:%lld", g, c,
                         static_cast<long long>(r->au64BlkGetFailNum[c]));
            else {
                VLOG_CR("VdGrp=%d, VdChn=%d, Malloc FAILED! u64BlkGetFailNum:%lld, ret:0x%x %s", g, c,
                        static_cast<long long>(r->au64BlkGetFailNum[c]), last, ZV_VdecRetStr(last));
                VLOG_CR("VdGrp=%d, FrameBufAddBlk failed! ret:0x%x", g, last);
            }
            continue;
        }
        r->au64BlkGetSuccNum[c] += 1;
        VLOG_DBG("VdGrp=%d, VdChn=%d, MallocLinear .BlkId:0x%x, .size:0x%x, .bus_address:0x%llx, ->mem_type:0x%x", g, c, b.BlkId,
                 b.size, static_cast<unsigned long long>(b.bus_address), b.mem_type);
        // Both DEC_OK and the waiting code mean that the codec took the block; the latter says it
        // still wants more.
        const ZV_S32 rv = VCDecAddBuffer(inst_of(o), &b, c);
        if (rv == DEC_OK || rv == k_waiting) {
            VLOG_DBG("VdGrp=%d, VdChn=%d, VCDecAddBuffer rv %d %s, .virtual_address:%p, .bus_address:0x%llx", g, c, rv,
                     VCDecRetStr(rv), b.virtual_address, static_cast<unsigned long long>(b.bus_address));
            // This copy is what ZV_CdcDecDestroyInst later uses to give the block back.
            r->astBlk[c][k] = b;
            continue;
        }
        VLOG_CR("VdGrp=%d, Add Buffer FAILED! ret:0x%x", g, rv);
        // free_blk works on slots, so the refused block is stored first. Freeing it also takes
        // back the success counted above.
        r->astBlk[c][k] = b;
        free_blk(o, r, c, k);
        // The codec's own code is logged, but the caller sees a refusal as a lack of buffers.
        last = k_nobuf;
    }
    // Later calls resume from this count.
    r->au32BlkAdded[c] = quantity;
    VLOG_DBG("VdGrp=%d, u32Quantity:%d, bi:%d", g, quantity, c);
    return last;
}

}  // namespace

// Gives null for a group number out of range or a group without a record. The lock is released on
// return, so a caller must not use the pointer while the same group is being destroyed.
extern "C" ZV_VDEC_CDC_GRP_T* ZV_CdcDecGrpRecords(ZV_U32 VdGrp) {
    if (VdGrp >= k_groups) return nullptr;
    std::lock_guard<std::mutex> lock(s_grp_mtx);
    return s_grp[VdGrp];
}

// The codec calls this with the record given to it as ref_count_ctx, so the record has to outlive
// the codec instance. A null context is ignored and still reports success.
extern "C" ZV_S32 VdecSetRefNum(ZV_VOID* ctx, ZV_U32 count) {
    if (!ctx) return 0;
    VLOG_DBG("REF BUF NUM: %d", count);
    static_cast<ZV_VDEC_CDC_GRP_T*>(ctx)->u32RefBufNum = count;
    return 0;
}

// Here the context is the group object, not the record as in VdecSetRefNum. It marks a packet in
// the group's stream input as read and has no way to report failure to the codec. An abort or the
// end of the flow is normal at the end of a stream and is logged as a notice, other failures as
// errors.
extern "C" ZV_VOID StreamBufferConsumedMC(ZV_VOID* ctx, const ZV_U8*) {
    auto* o = static_cast<ZV_VDEC_GRP_OBJ_T*>(ctx);
    if (!o) return;
    const ZV_S32 rc = ZV_Vdec_InputD_ReadMark(&eng(o)->stInputD);
    if (rc == 0) return;
    if (rc == k_abort || rc == k_flow_end) VLOG_NOTICE("[EOF] InputD_ReadMark Ret:0x%x %s", rc, ZV_VdecRetStr(rc));
    else VLOG_ERR("InputD_ReadMark Ret:0x%x %s", rc, ZV_VdecRetStr(rc));
}

// The group's device descriptor and DWL instance must be set beforehand, since they are copied
// into the codec's configuration. The record is allocated after the codec type is accepted, and
// the failing paths free it again, so s_grp never points to a half-built record.
extern "C" ZV_S32 ZV_CdcDecCreateInst(ZV_U32 VdGrp, ZV_VDEC_GRP_OBJ_T* pGrpObj) {
    if (!pGrpObj || VdGrp >= k_groups) {
        VLOG_CR("VdGrp=%d, input ptr == NULL!", VdGrp);
        return k_null;
    }
    ZV_VDEC_GRP_ENG_T* p = eng(pGrpObj);
    const ZV_S32 codec = codec_of(p->stGrpAttr.enCodecType);
    if (codec < 0) {
        VLOG_CR("VdGrp=%d, Unsupport enCodecType:%d", pGrpObj->VdGrp, p->stGrpAttr.enCodecType);
        VLOG_CR("VdGrp=%d, init_config FAILED! 0x%x %s", VdGrp, k_unsupported, ZV_VdecRetStr(k_unsupported));
        return k_unsupported;
    }
    // Zeroed memory matters: block slots start out empty, counters at 0, and configuration fields
    // not set below are 0.
    auto* r = static_cast<ZV_VDEC_CDC_GRP_T*>(ZV_VdecSP_Calloc(1, sizeof(ZV_VDEC_CDC_GRP_T)));
    if (!r) {
        VLOG_CR("VdGrp=%d, records FAILED!", VdGrp);
        return code(ZV_ERR_VDEC_NOMEM);
    }
    init_config& ic = r->stInitCfg;
    ic.group = VdGrp;
    ic.device_handle = p->stDecInst.s32DecFd;
    ic.dwl_inst = p->stDecInst.pDwl;
    ic.codec = static_cast<ZV_U32>(codec);
    // Limited by the group's channel count and by the three units handled here, whichever is
    // smaller.
    for (ZV_U32 i = 0; i < pGrpObj->uMaxChnNum && i < 3; ++i) {
        ic.ppu_cfg[i].ppu_id = i;
        ic.ppu_cfg[i].enabled = pGrpObj->stChn[i].bChnEnable;
    }
    ic.use_video_compressor = 1;
    ic.use_ringbuffer = 1;
    ic.multi_core = p->bVdecMc ? 1u : 0u;
    // A JPEG picture left on its core keeps its packet fetched while the next one is read: only
    // a stream input that hands out packets ahead of their release allows that.
    if (codec == static_cast<ZV_S32>(VCDEC_CODEC_JPEG) && !p->stInputD.bMultiCore) ic.multi_core = 0;
    // Without multi-core decoding no consumed callback is registered.
    ic.stream_consumed_cb = ic.multi_core ? StreamBufferConsumedMC : nullptr;
    ic.max_width = p->stGrpAttr.u32MaxPicWidth;
    ic.max_height = p->stGrpAttr.u32MaxPicHeight;
    ic.ref_frames = p->stGrpAttr.u32RefNum;
    // The callback gets the record directly and not through s_grp, so it works even while
    // VCDecInit runs and the record is not yet published.
    ic.ref_count_cb = VdecSetRefNum;
    ic.ref_count_ctx = r;
    VCDecDecoderWrapper* w = nullptr;
    const ZV_S32 rv = VCDecInit(&w, &ic);
    // For a video codec this is success without an instance: pDecInst is not set and no record is
    // published, so the header and buffer steps answer with the null-pointer code. JPEG is left
    // out and falls through to the failure below.
    if (rv == DEC_FORMAT_NOT_SUPPORTED && codec != static_cast<ZV_S32>(VCDEC_CODEC_JPEG)) {
        // no core of this codec is linked: the group lives on without a codec instance
        VLOG_NOTICE("VdGrp=%d, codec %d has no core, no instance", VdGrp, codec);
        ZV_VdecSP_Free(r);
        return 0;
    }
    if (rv != DEC_OK) {
        VLOG_CR("VdGrp=%d, Create Grp FAILED! %d %s", VdGrp, rv, VCDecRetStr(rv));
        ZV_VdecSP_Free(r);
        return k_run;
    }
    p->stDecInst.pDecInst = w;
    // The group keeps its own copy of the unit settings, which _zvCdcDecHeadersReady later
    // replaces with ones completed for the stream.
    for (ZV_U32 i = 0; i < pGrpObj->uMaxChnNum && i < 3; ++i) p->stDecInst.stDecCfg.ppu_cfg[i] = ic.ppu_cfg[i];
    // Publishing comes last, so whoever finds the record in the table sees it fully initialised.
    std::lock_guard<std::mutex> lock(s_grp_mtx);
    s_grp[VdGrp] = r;
    return 0;
}

// The order matters: the codec is released first, since it holds pointers to the record and to the
// frame blocks, then the blocks go back, then their pools. A group without an instance is refused
// before its pools are touched.
extern "C" ZV_S32 ZV_CdcDecDestroyInst(ZV_U32 VdGrp, ZV_VDEC_GRP_OBJ_T* pGrpObj) {
    if (!pGrpObj || VdGrp >= k_groups) {
        VLOG_CR("VdGrp=%d, input ptr == NULL!", VdGrp);
        return k_null;
    }
    ZV_VDEC_GRP_ENG_T* p = eng(pGrpObj);
    if (!p->stDecInst.pDecInst) {
        VLOG_CR("VdGrp=%d, decInst == NULL!", VdGrp);
        return k_null;
    }
    VCDecRelease(inst_of(pGrpObj));
    p->stDecInst.pDecInst = nullptr;
    ZV_VDEC_CDC_GRP_T* r = nullptr;
    {
        // The entry is taken out under the lock and the record freed outside it, so new lookups
        // already get null.
        std::lock_guard<std::mutex> lock(s_grp_mtx);
        r = s_grp[VdGrp];
        s_grp[VdGrp] = nullptr;
    }
    if (r) {  // the frame blocks go back after the codec stopped using them
        for (ZV_U32 c = 0; c < 3; ++c)
            for (ZV_U32 k = 0; k < k_max_blk; ++k) free_blk(pGrpObj, r, c, k);
        ZV_VdecSP_Free(r);
    }
    // the group's own frame pools go with it (once the frames still held downstream are back)
    ZV_S32 rc = 0;
    // A failing channel does not stop the others; the first failure is the one returned.
    for (ZV_U32 c = 0; c < pGrpObj->uMaxChnNum && c < 3; ++c) {
        const ZV_S32 e = ZV_Vdec_DestroyPrivatePool(pGrpObj, c);
        if (e != 0) {
            VLOG_CR("VdGrp=%d, VdChn=%d, DestroyPrivatePool return:0x%x %s", VdGrp, c, e, ZV_VdecRetStr(e));
            if (rc == 0) rc = e;
        }
    }
    return rc;
}

// Decides whether a sequence can be decoded with the channels as configured. It changes nothing
// but the error counters, so a refusal leaves the unit settings alone. Size and crop window are
// checked for every group, the compression, tile and format rules only for video groups.
extern "C" ZV_S32 _zvCdcDecHeadersInfoCheck(ZV_U32 VdGrp, ZV_VDEC_GRP_OBJ_T* pGrpObj, const DecSequenceInfo* info) {
    if (!pGrpObj || !info) {
        VLOG_CR("VdGrp=%d, input ptr == NULL!", VdGrp);
        return k_null;
    }
    ZV_VDEC_GRP_ENG_T* p = eng(pGrpObj);
    // The size after the stream's own cropping, which is what the limits and channel windows are
    // measured against.
    const ZV_U32 W = info->crop_params.crop_out_width, H = info->crop_params.crop_out_height;
    VLOG_DBG("VdGrp=%d, ->pic_width:%d", VdGrp, info->pic_width);
    VLOG_DBG("VdGrp=%d, ->pic_height:%d", VdGrp, info->pic_height);
    VLOG_DBG("VdGrp=%d, .crop_left_offset:%d", VdGrp, info->crop_params.crop_left_offset);
    VLOG_DBG("VdGrp=%d, .crop_out_width:%d", VdGrp, W);
    VLOG_DBG("VdGrp=%d, .crop_top_offset:%d", VdGrp, info->crop_params.crop_top_offset);
    VLOG_DBG("VdGrp=%d, .crop_out_height:%d", VdGrp, H);
    const bool video = pGrpObj->enModId == ZV_ID_VDEC;
    // The limits are inclusive and depend on the module: a width of 128 is refused for a video
    // group but accepted for a JPEG one. A size of 0 skips the range test.
    const ZV_U32 lo = video ? 144 : 48, hi = video ? 8192 : 32768;
    if (W != 0 && (W < lo || W > hi)) {
        VLOG_CR("VdGrp=%d, enModId:%d picWidth:%d over range [MIN_WIDTH:%d, MAX_WIDTH:%d]", VdGrp, pGrpObj->enModId, W, lo, hi);
        p->stVdecDecErr.s32PicSizeErrSet += 1;
        return k_not_match;
    }
    if (H != 0 && (H < lo || H > hi)) {
        VLOG_CR("VdGrp=%d, enModId:%d picHeight:%d over range [MIN_HEIGHT:%d, MAX_HEIGHT:%d]", VdGrp, pGrpObj->enModId, H, lo, hi);
        p->stVdecDecErr.s32PicSizeErrSet += 1;
        return k_not_match;
    }
    for (ZV_U32 c = 0; c < pGrpObj->uMaxChnNum && c < 3; ++c) {
        const ZV_VDEC_CHN_ATTR_IN_T& a = p->astChn[c].stChnAttr;
        if (a.enOutputMode != ZV_VDEC_OUTPUT_CROP) continue;
        // The window may touch the picture's edge but not cross it: on a 1920-wide picture x 1280
        // with width 640 ends at 1920 and passes, x 1282 is refused.
        if (a.u32CropX + a.u32PicWidth > W || a.u32CropY + a.u32PicHeight > H) {
            VLOG_CR("VdGrp=%d, VdChn=%d, enModId:%d invalid crop param: cropX:%d, cropW:%d, picWidth:%d, cropY:%d, cropH:%d, "
                    "picHeight:%d",
                    VdGrp, c, pGrpObj->enModId, a.u32CropX, a.u32PicWidth, W, a.u32CropY, a.u32PicHeight, H);
            p->stVdecDecErr.s32PicSizeErrSet += 1;
            return k_not_match;
        }
    }
    if (!video) return 0;
    for (ZV_U32 c = 0; c < pGrpObj->uMaxChnNum && c < 3; ++c) {
        const ZV_VDEC_CHN_ATTR_IN_T& a = p->astChn[c].stChnAttr;
        // the channel's own unit: the codec's copy is completed from it only after this check
        const PpUnitConfig& u = p->astPpuCfg[c];
        // Compression counts as on only when the unit writes tiles and its level is not 0.
        const bool fbc = u.tiled_e && u.zv_fbc_complevel;
        // In crop and scale mode the channel's own height is what gets written, so that one must
        // be a multiple of 4: 1080 passes, 1082 is refused.
        if (fbc && (a.enOutputMode == ZV_VDEC_OUTPUT_CROP || a.enOutputMode == ZV_VDEC_OUTPUT_SCALE) && a.u32PicHeight % 4) {
            VLOG_CR("VdGrp=%d, VdChn=%d, COMPRESS LOSSY, crop/scale, u32PicHeight:%d must align to 4", VdGrp, c, a.u32PicHeight);
            return k_unsupported;
        }
        // In original mode the stream sets the height, so both the cropped height here and the
        // coded height below have to fit.
        if (fbc && a.enOutputMode == ZV_VDEC_OUTPUT_ORIGINAL && H % 4) {
            VLOG_CR("VdGrp=%d, VdChn=%d, ZV_COMPRESS_MODE_LOSSY, u32PicHeight:%d must align to 4", VdGrp, c, H);
            return k_unsupported;
        }
        if (fbc && a.enOutputMode == ZV_VDEC_OUTPUT_ORIGINAL && info->pic_height % 4) {
            VLOG_CR("VdGrp=%d, VdChn=%d, COMPRESS LOSSY, u32PicHeight:%d must align to 4", VdGrp, c, info->pic_height);
            return k_unsupported;
        }
        const ZV_U32 tiles = info->further[0], cols = info->further[1], rows = info->further[2];
        // The flag alone does no harm: a stream with tiles enabled but one column and one row
        // passes.
        if (fbc && tiles && cols * rows > 1) {
            VLOG_CR("UNSUPPORT! Multi-tile mode does not support fbc. tiles_enabled_flag:%d, num_tile_columns:%d, num_tile_rows:%d",
                    tiles, cols, rows);
            p->stVdecDecErr.s32StreamUnsprt += 1;
            return k_unsupported;
        }
        const ZV_U32 depth = info->bit_depth_luma;
        // The level must stay below the bit depth: 7 passes for 8-bit video and 8 is refused, 9
        // passes for 10-bit video and 10 is refused. Other depths have no limit here.
        if (fbc && ((depth == 8 && u.zv_fbc_complevel >= 8) || (depth == 10 && u.zv_fbc_complevel >= 10))) {
            VLOG_CR("UNSUPPORT! bit_depth_luma:%d, CompressLevel:%d >= MaxCompressLevel:%d", depth, u.zv_fbc_complevel,
                    depth == 8 ? 8 : 10);
            p->stVdecDecErr.s32StreamUnsprt += 1;
            return k_unsupported;
        }
        // For 8-bit streams the enabled channels may use only formats numbered 0 to 4.
        if (depth == 8 && pGrpObj->stChn[c].bChnEnable && a.enImgFormat > 4) {
            VLOG_CR("VdGrp=%d, VdChn=%d, Unsupport pstVdChnAttr->enImgFormat:%d when bit_depth_luma is 8.", VdGrp, c, a.enImgFormat);
            return k_unsupported;
        }
        // a deeper stream has no frame format in Cr-first planar order, and a deeper 4:2:2 one
        // none but the 8-bit ones
        const bool eight_bit_out = a.enImgFormat == ZV_FORMAT_YUV400 || a.enImgFormat == ZV_FORMAT_YUV420_SEMIPLANAR ||
                                   a.enImgFormat == ZV_FORMAT_YUV420_SEMIPLANAR_VU;
        // Disabled channels are left out, since no picture is written for them. A 10-bit 4:2:2
        // stream passes with a semi-planar 4:2:0 output, for example.
        if (depth > 8 && pGrpObj->stChn[c].bChnEnable &&
            (a.enImgFormat == ZV_FORMAT_YUV420_PLANAR_VU || (info->chroma_format_idc == 2 && !eight_bit_out))) {
            VLOG_CR("VdGrp=%d, VdChn=%d, Unsupport pstVdChnAttr->enImgFormat:%d when bit_depth_luma is %d, chroma_format_idc %d.",
                    VdGrp, c, a.enImgFormat, depth, info->chroma_format_idc);
            return k_unsupported;
        }
    }
    return 0;
}

// Runs when the codec has parsed a stream's headers. It refreshes the sequence data in the record,
// has it checked, builds the units' settings from the channel settings plus the stream's crop
// window, and gives the result to the codec.
extern "C" ZV_S32 _zvCdcDecHeadersReady(ZV_U32 VdGrp, ZV_VDEC_GRP_OBJ_T* pGrpObj) {
    ZV_VDEC_CDC_GRP_T* r = pGrpObj ? ZV_CdcDecGrpRecords(VdGrp) : nullptr;
    if (!pGrpObj || !r) {
        VLOG_CR("VdGrp=%d, input ptr == NULL!", VdGrp);
        return k_null;
    }
    ZV_VDEC_GRP_ENG_T* p = eng(pGrpObj);
    DecSequenceInfo& si = r->stSeqInfo;
    // VCDecGetInfo overwrites the record in place, so the earlier width is saved first. It is 0
    // for the first sequence, which keeps the change handling below from running then.
    const ZV_U32 before = si.crop_params.crop_out_width;
    ZV_S32 rv = VCDecGetInfo(inst_of(pGrpObj), &si);
    if (rv != DEC_OK) {
        VLOG_CR("VdGrp=%d, DEC HDRS get info FAILED! %d %s", VdGrp, rv, VCDecRetStr(rv));
        return k_run;
    }
    VLOG_DBG("info->u32RefFramesNum:%d, ->u32Width:%d, ->u32Height:%d, ->bit_depth_luma:%d", si.num_of_ref_frames, si.pic_width,
             si.pic_height, si.bit_depth_luma);
    // A refusal returns here, before the published picture size and the unit settings are touched.
    ZV_S32 rc = _zvCdcDecHeadersInfoCheck(VdGrp, pGrpObj, &si);
    if (rc != 0) {
        VLOG_CR("VdGrp=%d, DEC HDRS get resolution info illegal! ret:0x%x %s", VdGrp, rc, ZV_VdecRetStr(rc));
        return rc;
    }
    // the accepted sequence's picture size, as the status query and report show it
    p->u32SeqPicWidth = si.pic_width;
    p->u32SeqPicHeight = si.pic_height;
    // the channels' unit settings, completed for the stream
    dec_config& dc = p->stDecInst.stDecCfg;
    const ZV_U32 n = pGrpObj->uMaxChnNum < 3 ? pGrpObj->uMaxChnNum : 3;
    for (ZV_U32 c = 0; c < n; ++c) {
        // Each sequence starts again from the channel's own settings. Without this fresh copy the
        // stream offsets added below would pile up with every new header.
        dc.ppu_cfg[c] = p->astPpuCfg[c];
        // The copy overwrote the unit's number, so it is set again.
        dc.ppu_cfg[c].ppu_id = c;
    }
    bool any = false;
    for (ZV_U32 c = 0; c < n; ++c) {
        VLOG_DBG("VdGrp=%d, ppu:%d enabled:%d ", VdGrp, c, dc.ppu_cfg[c].enabled);
        any = any || dc.ppu_cfg[c].enabled;
    }
    // With no unit enabled there would be no output, so the codec is not configured at all.
    if (!any) {
        VLOG_CR("VdGrp=%d, all ppu disabled! ", VdGrp);
        return k_not_perm;
    }
    const DecCropParams& cp = si.crop_params;
    // True when the visible picture differs from the coded one, as with 1088 coded lines of which
    // 1080 are shown. A cropped size of 0 does not count as a difference.
    const bool window = cp.crop_left_offset || cp.crop_top_offset || (cp.crop_out_width && cp.crop_out_width != si.pic_width) ||
                        (cp.crop_out_height && cp.crop_out_height != si.pic_height);
    for (ZV_U32 c = 0; c < n; ++c) {
        PpUnitConfig& u = dc.ppu_cfg[c];
        if (!u.enabled) continue;
        if (window) {
            // A unit without a crop of its own takes the stream's window, with width and height
            // rounded up to even.
            if (!u.crop.enabled) {
                u.crop.x = cp.crop_left_offset;
                u.crop.y = cp.crop_top_offset;
                u.crop.width = round_even(cp.crop_out_width);
                u.crop.height = round_even(cp.crop_out_height);
            } else {
                // The channel's crop is relative to the visible picture, so it is shifted by the
                // stream's offset: left offset 8 and channel x 16 give 24. The channel's size is
                // kept, and only a size of 0 is filled in from the stream.
                u.crop.x += cp.crop_left_offset;
                u.crop.y += cp.crop_top_offset;
                if (!u.crop.width) u.crop.width = round_even(cp.crop_out_width);
                if (!u.crop.height) u.crop.height = round_even(cp.crop_out_height);
            }
            u.crop.enabled = 1;
        }
        // An 8-bit stream has no extra bits to cut off.
        if (si.bit_depth_luma == 8) u.out_cut_8bits = 0;
        // The width changed in a running video stream, so the crop size follows the new picture.
        // JPEG groups are left out because each image may have its own size.
        if (!is_jpeg(pGrpObj) && before && before != cp.crop_out_width) {
            u.crop.width = round_even(cp.crop_out_width);
            u.crop.height = round_even(cp.crop_out_height);
            // The stride of channel 0 only grows: 1280 becomes 1920 for a 1920-wide picture, while
            // 2048 stays.
            if (c == 0 && u.ystride < si.pic_width) u.ystride = u.cstride = si.pic_width;
        }
    }
    rv = VCDecSetInfo(inst_of(pGrpObj), &dc);
    rc = 0;
    if (rv != DEC_OK) {
        VLOG_CR("VdGrp=%d, VCDecSetInfo FAILED! %d %s", VdGrp, rv, VCDecRetStr(rv));
        // A parameter the codec rejects is reported as an illegal parameter, any other failure as
        // a run error.
        rc = rv == DEC_PARAM_ERROR ? code(ZV_ERR_VDEC_ILLEGAL_PARAM) : k_run;
    } else {
        p->bPpInfoSet = 1;  // the codec has a configuration: channel changes go to it at once
    }
    r->bHdrsReady = 1;
    p->stDecInst.bHdrAccepted = 1;
    return rc;
}

// Must follow _zvCdcDecHeadersReady, whose unit settings tell which channels need buffers. It
// works in passes over the channels: ask the codec for its demand and find each pool's block count
// and size, refuse what cannot fit, create the private pools, then add the blocks. The checks come
// before creation, so a refusal there has nothing to undo.
extern "C" ZV_S32 _zvCdcDecAllocFrameBufMinQty(ZV_U32 VdGrp, ZV_VDEC_GRP_OBJ_T* pGrpObj) {
    ZV_VDEC_CDC_GRP_T* r = pGrpObj ? ZV_CdcDecGrpRecords(VdGrp) : nullptr;
    if (!pGrpObj || !r) {
        VLOG_CR("VdGrp=%d, input ptr == NULL!", VdGrp);
        return k_null;
    }
    ZV_VDEC_GRP_ENG_T* p = eng(pGrpObj);
    const ZV_U32 n = pGrpObj->uMaxChnNum < 3 ? pGrpObj->uMaxChnNum : 3;
    auto enabled = [&](ZV_U32 c) { return p->stDecInst.stDecCfg.ppu_cfg[c].enabled != 0; };
    ZV_U32 wanted[3] = {};
    for (ZV_U32 c = 0; c < n; ++c) {
        if (!enabled(c)) continue;
        DecBufferInfo& bi = r->astBufInfo[c];
        // The codec is asked only while the record holds no answer; a later call reuses the stored
        // one.
        if (bi.next_buf_size == 0 && bi.buf_num == 0) {
            const ZV_S32 rv = VCDecGetBufferInfo(inst_of(pGrpObj), &bi, c);
            VLOG_DBG("VdGrp=%d, VdChn=%d, GetBufferInfo rv %d %s, buf_to_free.BlkId 0x%x, next_buf_size %d 0x%x, ->buf_num %d", VdGrp,
                     c, rv, VCDecRetStr(rv), bi.buf_to_free.BlkId, bi.next_buf_size, bi.next_buf_size, bi.buf_num);
            // Only negative results are failures. The waiting code is the expected answer here,
            // and other non-negative ones are merely logged.
            if (rv < 0) {
                VLOG_CR("VdGrp=%d, GetBufferInfo FAILED! ret:%d %s", VdGrp, rv, VCDecRetStr(rv));
                return k_run;
            }
            if (rv != k_waiting) VLOG_DBG("VdGrp=%d, VCDecGetBufferInfo ret:%d %s", VdGrp, rv, VCDecRetStr(rv));
        }
        wanted[c] = bi.buf_num;
        r->au32MinFrameBufCnt[c] = bi.buf_num;
        // More buffers than block slots could never be tracked, so the group fails here instead of
        // running short later.
        if (bi.buf_num > k_max_blk) {
            VLOG_CR("VdGrp=%d, uBufCnt:%d > ZV_VDEC_MAX_FRAME_BUF_NUM:%d", VdGrp, bi.buf_num, k_max_blk);
            return k_run;
        }
        ZV_VDEC_GRP_CHN_T& ch = pGrpObj->stChn[c];
        const ZV_U32 src = p->aenPoolSrc[c];
        if (src == k_pool_private) {
            // Once the private pool exists its count and size stay fixed, even if the channel's
            // attributes have changed since.
            if (!ch.bPrivPoolCreated) {
                ch.u32FrameBlkCnt = p->astChn[c].stChnAttr.u32FrameBufCnt;
                ch.u32FrameBlkSize = p->astChn[c].stChnAttr.u32FrameBufSize;
                VLOG_DBG("VdGrp=%d, VdChn=%d, .u32FrameBlkSize:0x%x, u32FrameBlkCnt:%d", VdGrp, c, ch.u32FrameBlkSize, ch.u32FrameBlkCnt);
            }
        } else if (src == k_pool_user) {
            // For a user pool the real block count and size of the pool are used, not the figures
            // in the channel's attributes.
            ZV_POOL_INFO_T info{};
            const ZV_S32 rc = ZV_POOL_GetPoolInfo(static_cast<ZV_POOL>(p->astChn[c].FrmPoolId), &info);
            if (rc != 0) {
                VLOG_CR("VdGrp=%d, VdChn=%d, PoolId:%d, GetPoolInfo failed! 0x%x %s", VdGrp, c, p->astChn[c].FrmPoolId, rc,
                        ZV_VdecRetStr(rc));
                return rc;
            }
            ch.u32FrameBlkCnt = info.BlkCnt;
            ch.u32FrameBlkSize = static_cast<ZV_U32>(info.BlkSize);
            VLOG_INFO("VdGrp=%d, VdChn=%d, .u32FrameBlkSize:0x%x, u32FrameBlkCnt:%d", VdGrp, c, ch.u32FrameBlkSize, ch.u32FrameBlkCnt);
        } else {
            // Any other source leaves the channel's count and size as they stand. If either is 0,
            // the channel gets no blocks in the passes below.
            VLOG_CR("VdGrp=%d, VdChn=%d, .u32FrameBlkSize:0x%x, u32FrameBlkCnt:%d, enPoolSrc:%s", VdGrp, c, ch.u32FrameBlkSize,
                    ch.u32FrameBlkCnt, src == k_pool_common ? "COMMON" : "UNKNOWN");
        }
    }
    // a block smaller than the picture the codec will write into it is refused before any is taken
    for (ZV_U32 c = 0; c < n; ++c) {
        const ZV_VDEC_GRP_CHN_T& ch = pGrpObj->stChn[c];
        const ZV_U32 need = r->astBufInfo[c].next_buf_size;
        // Channels without a count or size pass here, as they are dealt with further down. A block
        // exactly as large as the picture is enough.
        if (!enabled(c) || ch.u32FrameBlkCnt == 0 || ch.u32FrameBlkSize == 0 || ch.u32FrameBlkSize >= need) continue;
        VLOG_CR("VdGrp=%d, VdChn=%d, frame blocks of 0x%x bytes are smaller than the 0x%x bytes of a picture", VdGrp, c,
                ch.u32FrameBlkSize, need);
        return k_nobuf;
    }
    // display order needs the codec's minimum of buffers; decode order runs with fewer
    if (p->stGrpParam.enOutputOrder == 0) {
        for (ZV_U32 c = 0; c < n; ++c) {
            if (!enabled(c)) continue;
            const ZV_VDEC_GRP_CHN_T& ch = pGrpObj->stChn[c];
            VLOG_DBG("VdGrp=%d, VdChn=%d, enPoolSrc:%d, next_buf_size:0x%x, .u32FrameBlkSize:0x%x, buf_num:%d, u32FrameBlkCnt:%d", VdGrp,
                     c, p->aenPoolSrc[c], r->astBufInfo[c].next_buf_size, ch.u32FrameBlkSize, wanted[c], ch.u32FrameBlkCnt);
            // With 6 buffers wanted and 5 in the pool, display order stops here, while decode
            // order goes on.
            if (ch.u32FrameBlkCnt < wanted[c]) {
                VLOG_CR("VdGrp=%d, VdChn=%d, min_frame_buf_cnt:%d > .u32FrameBufCnt:%d", VdGrp, c, wanted[c], ch.u32FrameBlkCnt);
                return k_nobuf;
            }
        }
    }
    // Undoes pool creation for the channels below `upto`. Common and user pools are left alone
    // because the group did not create them. If a pool cannot be destroyed, that failure replaces
    // the code passed in.
    auto cleanup = [&](ZV_U32 upto, ZV_S32 rc) {
        for (ZV_U32 c = 0; c < upto; ++c) {
            if (p->aenPoolSrc[c] != k_pool_private) continue;
            const ZV_S32 e = ZV_Vdec_DestroyPrivatePool(pGrpObj, c);
            if (e != 0) {
                VLOG_CR("VdGrp=%d, DestroyPrivatePool return:0x%x %s", VdGrp, e, ZV_VdecRetStr(e));
                rc = e;
            }
        }
        return rc;
    };
    for (ZV_U32 c = 0; c < n; ++c) {
        if (p->aenPoolSrc[c] != k_pool_private) continue;
        const ZV_VDEC_GRP_CHN_T& ch = pGrpObj->stChn[c];
        // A private channel without a count or size gets a notice and no pool; it is not a failure
        // as long as another channel can provide blocks.
        if (ch.u32FrameBlkCnt == 0) {
            VLOG_NOTICE("VdGrp=%d, VdChn=%d, Please ZV_VDEC_SetChnAttr u32FrameBufCnt", VdGrp, c);
        } else if (ch.u32FrameBlkSize == 0) {
            VLOG_NOTICE("VdGrp=%d, VdChn=%d, Please ZV_VDEC_SetChnAttr u32FrameBlkSize", VdGrp, c);
        } else {
            const ZV_S32 rc = ZV_Vdec_CreatePrivatePool(pGrpObj, c);
            if (rc != 0) {
                VLOG_CR("VdGrp=%d, VdChn=%d, CreatePrivatePool return:0x%x %s", VdGrp, c, rc, ZV_VdecRetStr(rc));
                // Channel c has no pool, so only those before it are undone.
                return cleanup(c, rc);
            }
        }
    }
    bool any = false;
    for (ZV_U32 c = 0; c < n; ++c) any = any || (pGrpObj->stChn[c].u32FrameBlkCnt && pGrpObj->stChn[c].u32FrameBlkSize);
    // At least one channel must have blocks to offer, or the codec would have nowhere to write.
    if (!any) {
        VLOG_CR("VdGrp=%d, no _vdec_grp_frameblk_qtyadd ", VdGrp);
        return cleanup(n, k_not_perm);
    }
    for (ZV_U32 c = 0; c < n; ++c) {
        const ZV_VDEC_GRP_CHN_T& ch = pGrpObj->stChn[c];
        // The same test as for pool creation, so a channel that was passed over there is passed
        // over here too.
        if (!ch.u32FrameBlkCnt || !ch.u32FrameBlkSize) continue;
        const ZV_S32 rc = add_blocks(VdGrp, pGrpObj, r, c);
        if (rc == 0) continue;
        // Running out of blocks is logged at a lower level than other failures, but both take the
        // same way out.
        if (rc == k_nobuf) {
            VLOG_ERR("VdGrp=%d, VdChn=%d, ZV_ERR_VDEC_NOBUF, .u32OutputFifoDepth:%d, u32FrameBlkCnt:%d, u32FrameBlkSize:0x%x", VdGrp, c,
                     p->astChn[c].stChnAttr.u32OutputFifoDepth, ch.u32FrameBlkCnt, ch.u32FrameBlkSize);
        } else {
            VLOG_CR("VdGrp=%d, VdChn=%d, _vdec_grp_frameblk_qtyadd FAILED! 0x%x, u32FrameBlkCnt:%d, BlkSize:0x%x", VdGrp, c, rc,
                    ch.u32FrameBlkCnt, ch.u32FrameBlkSize);
        }
        return cleanup(c, rc);
    }
    // Reached only when each channel with blocks has handed them over, so these flags do not cover
    // a partly supplied codec.
    r->bFrameBufAdded = 1;
    p->stDecInst.bOutbuf_alloc = 1;
    return 0;
}
