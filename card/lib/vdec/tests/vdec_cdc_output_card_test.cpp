// The codec adapter's output side over a fake codec of this test, in a card process: picture
// formats and compression into frame information and the pool block's metadata; the end of
// stream, an empty codec and a picture nobody wanted; the user's get and release and the consume
// scan against the block's reference count; the abort status and stream control answers.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "card_check.hpp"
#include "vdec_cdc.h"
#include "vdec_cdc_pic.h"
#include "vdec_codes.h"
#include "vdec_log.h"
#include "vdec_mem.h"
#include "vdec_outputf.h"
#include "zv_sys_api.h"

namespace {

using zv::test::card_suite;
constexpr ZV_S32 c(unsigned v) { return static_cast<ZV_S32>(v); }
constexpr ZV_U32 k_g = 7;

// The fake codec: answers set by the test, calls counted.
struct fake_codec {
    ZV_S32 next_rv = DEC_OK;
    DecPictureSet pics{};
    ZV_S32 consumed_rv = DEC_OK;
    int consumed = 0;
    ZV_S32 eos_rv = DEC_OK;
    ZV_S32 abort_rv = DEC_OK;
    ZV_U32 abort_status = 99;
} s_fake;

ZV_S32 f_next(ZV_VOID*, DecPictureSet* p) {
    *p = s_fake.pics;
    return s_fake.next_rv;
}
ZV_S32 f_consumed(ZV_VOID*, const DecPicture*, ZV_U32) {
    s_fake.consumed += 1;
    return s_fake.consumed_rv;
}
ZV_S32 f_eos(ZV_VOID*) { return s_fake.eos_rv; }
ZV_S32 f_abort(ZV_VOID*, ZV_U32 st) {
    s_fake.abort_status = st;
    return s_fake.abort_rv;
}

struct group {
    ZV_VDEC_GRP_ENG_T* p = nullptr;
    VCDecDecoderWrapper w{};
    ZV_POOL pool = ZV_INVALID_POOLID;

    int make() {
        p = static_cast<ZV_VDEC_GRP_ENG_T*>(ZV_VdecSP_Calloc(1, sizeof(ZV_VDEC_GRP_ENG_T)));
        CARD_CHECK(p);
        p->stObj.VdGrp = k_g;
        p->stObj.enModId = ZV_ID_VDEC;
        p->stObj.uMaxChnNum = 3;
        p->stGrpAttr.enInputMode = ZV_VDEC_INPUT_MODE_STREAM;  // stream mode
        p->enDisplayMode = 1;
        w.group = k_g;
        w.ops.NextPicture = f_next;
        w.ops.PictureConsumed = f_consumed;
        w.ops.EndOfStream = f_eos;
        w.ops.Abort = f_abort;
        w.ops.AbortAfter = f_abort;
        p->stDecInst.pDecInst = &w;
        for (ZV_U32 ch = 0; ch < 3; ++ch) {
            p->stDecInst.stDecCfg.ppu_cfg[ch].enabled = 1;
            ZV_VDEC_OUTPUTF_T& f = p->astChn[ch].stOutputF;
            f.VdGrp = k_g;
            f.VdChn = ch;
            CARD_CHECK_EQ(ZV_Vdec_OutputF_Create(&f), 0);
            for (ZV_U32 i = 0; i < ZV_VDEC_FRAME_OBJ_NUM; ++i) {
                ZV_VDEC_DEC_FRAME_OBJ_T& o = p->astFrameArea[ch].astFrameObj[i];
                pthread_mutex_init(&o.stRec.lock, nullptr);
                o.stRec.s32BufIdx = static_cast<ZV_S32>(i);
                o.u32Index = i;
            }
        }
        ZV_POOL_CONFIG_T cfg;
        std::memset(&cfg, 0, sizeof(cfg));
        cfg.BlkSize = 0x4000;
        cfg.BlkCnt = 4;
        std::strcpy(reinterpret_cast<char*>(cfg.PartitionName), "anonymous");
        pool = ZV_POOL_CreatePool(&cfg);
        CARD_CHECK(pool != ZV_INVALID_POOLID);
        return 0;
    }
    ~group() {
        if (!p) return;
        for (ZV_U32 ch = 0; ch < 3; ++ch) ZV_Vdec_OutputF_Destroy(&p->astChn[ch].stOutputF);
        if (pool != ZV_INVALID_POOLID) ZV_POOL_DestroyPool(pool);
        ZV_VdecSP_Free(p);
    }
    ZV_VDEC_DEC_FRAME_OBJ_T* obj(ZV_U32 ch, ZV_U32 i) { return &p->astFrameArea[ch].astFrameObj[i]; }
};

// A 64x32 picture of format `fmt` on pool block `b`.
DecPicture picture_on(ZV_BLK b, ZV_U32 fmt) {
    DecPicture pic{};
    pic.pic_width = 64;
    pic.pic_height = 32;
    pic.pic_stride = 64;
    pic.pic_stride_ch = 64;
    pic.output_format = fmt;
    pic.luma.BlkId = b;
    pic.luma.bus_address = ZV_POOL_Handle2PhysAddr(b);
    pic.luma.size = 64 * 32;
    pic.chroma.BlkId = b;
    pic.chroma.bus_address = pic.luma.bus_address + pic.luma.size;
    pic.chroma.size = 64 * 16;
    pic.plane3.size = 8;
    pic.head.zv_ep.u64PTS = 77;
    pic.head.zv_ep.u64SeqNum = 5;
    return pic;
}

int formats_in_card() {
    group g;
    if (const int rc = g.make()) return rc;
    const ZV_BLK b = ZV_POOL_GetBlock(g.pool, 0x4000, nullptr);
    CARD_CHECK(b != ZV_INVALID_BLOCKID);
    struct row {
        ZV_U32 fmt, cr_first, level;
        ZV_S32 rc;
        int img;   // frame format when accepted
        int mode;  // compression mode when accepted
    };
    const row rows[] = {
        {21, 0, 0, 0, 3, 0},  {21, 1, 0, 0, 4, 0},  {23, 1, 0, 0, 3, 0},          {22, 0, 9, 0, 42, 2},
        {22, 0, 10, c(ZV_ERR_VDEC_RUN_ERROR), 0, 0}, {25, 0, 0, 0, 42, 0},       {24, 0, 0, 0, 40, 0},
        {46, 0, 7, 0, 0, 2},  {23, 0, 8, c(ZV_ERR_VDEC_RUN_ERROR), 0, 0},        {67, 0, 0, 0, 4, 0},
        {99, 0, 0, c(ZV_ERR_VDEC_RUN_ERROR), 0, 0},
    };
    for (const row& r : rows) {
        g.p->stDecInst.stDecCfg.ppu_cfg[1].cr_first = r.cr_first;
        DecPicture pic = picture_on(b, r.fmt);
        pic.compress_level = r.level;
        ZV_VIDEO_FRAME_INFO_T f{};
        const ZV_S32 rc = _zv_vdec_chn_frameinfo_fill(k_g, 1, &g.p->stObj, &f, &pic, 0);
        CARD_CHECK_EQ(rc, r.rc);
        if (rc != 0) continue;
        CARD_CHECK_EQ(static_cast<int>(f.stVFrame.enImgFormat), r.img);
        CARD_CHECK_EQ(static_cast<int>(f.stVFrame.stCompressInfo.enCompressMode), r.mode);
        CARD_CHECK_EQ(f.stVFrame.stCompressInfo.u32CompressLevel, r.level);
    }
    // Sizes, strides, identification and the block's metadata of one picture.
    std::memset(ZV_POOL_GetMetaVirAddr(b), 0xAB, 6300);
    DecPicture pic = picture_on(b, 21);
    ZV_VIDEO_FRAME_INFO_T f{};
    CARD_CHECK_EQ(_zv_vdec_chn_frameinfo_fill(k_g, 1, &g.p->stObj, &f, &pic, 0), 0);
    CARD_CHECK_EQ(f.stVFrame.u32FrameSize, 64u * 32 + 64 * 16 + 8);
    CARD_CHECK_EQ(f.stVFrame.u32PicStride[2], f.stVFrame.u32PicStride[1]);
    CARD_CHECK_EQ(f.stVFrame.u64PTS, 77u);
    CARD_CHECK_EQ(f.stVFrame.u32BlkId[0], b);
    CARD_CHECK_EQ(g.p->astChn[1].u32LastWidth, 64u);
    const auto* meta = static_cast<const ZV_U8*>(ZV_POOL_GetMetaVirAddr(b));
    CARD_CHECK(std::memcmp(meta, &f, sizeof(f)) == 0);
    ZV_U32 mode = 0;
    std::memcpy(&mode, meta + 2760, 4);
    CARD_CHECK_EQ(mode, 1u);
    for (size_t i = sizeof(f); i < 6216; ++i)
        if (i < 2760 || i >= 2764) CARD_CHECK_EQ(meta[i], 0);
    CARD_CHECK_EQ(meta[6216], 0xAB);
    // A pool picture without a bus address.
    pic.luma.bus_address = 0;
    CARD_CHECK_EQ(_zv_vdec_chn_frameinfo_fill(k_g, 1, &g.p->stObj, &f, &pic, 0), c(ZV_ERR_VDEC_BAD_ADDR));
    CARD_CHECK_EQ(ZV_POOL_ReleaseBlock(b), 0);
    return 0;
}

ZV_VOID reserve(group& g, ZV_VDEC_DEC_FRAME_OBJ_T** objs, ZV_U32 i) {
    for (ZV_U32 ch = 0; ch < 3; ++ch) {
        objs[ch] = g.obj(ch, i);
        objs[ch]->stRec.enBlkStatus = objs[ch]->stRec.enBlkDispatch = ZV_VDEC_FRAME_BLK_RESERVE;
    }
}

int fetch_and_return_in_card() {
    group g;
    if (const int rc = g.make()) return rc;
    ZV_VDEC_DEC_FRAME_OBJ_T* objs[3];
    // An empty codec: every reserved object idle again.
    reserve(g, objs, 0);
    s_fake.next_rv = DEC_OK;
    CARD_CHECK_EQ(ZV_CdcDecGetOutputFrames(k_g, &g.p->stObj, objs), c(ZV_ERR_VDEC_BUF_EMPTY));
    for (ZV_VDEC_DEC_FRAME_OBJ_T* o : objs) CARD_CHECK(o->stRec.enBlkStatus == ZV_VDEC_FRAME_BLK_IDLE && o->stRec.enBlkDispatch == 0);
    // The end of stream: one end-of-stream frame per channel object.
    reserve(g, objs, 1);
    s_fake.next_rv = 10;
    CARD_CHECK_EQ(ZV_CdcDecGetOutputFrames(k_g, &g.p->stObj, objs), c(ZV_ERR_VDEC_FLOW_END));
    for (ZV_VDEC_DEC_FRAME_OBJ_T* o : objs) {
        CARD_CHECK_EQ(o->stRec.enBlkStatus, ZV_VDEC_FRAME_BLK_FILLED);
        CARD_CHECK_EQ(o->stRec.stFrame.bEndOfStream, ZV_TRUE);
        CARD_CHECK_EQ(o->stRec.stFrame.stVFrame.u32BlkId[0], 0u);
    }
    // The user takes an end-of-stream frame: its object is free at once, no codec call.
    ZV_VDEC_FRAME_REC_T copy = objs[0]->stRec;
    CARD_CHECK_EQ(ZV_CdcDecGetFrameRecord(k_g, 0, &g.p->stObj, &copy), 0);
    CARD_CHECK_EQ(objs[0]->stRec.enBlkStatus, ZV_VDEC_FRAME_BLK_IDLE);

    // A picture on channel 0 (wanted) and channel 2 (not wanted, on a pool block).
    const ZV_BLK b0 = ZV_POOL_GetBlock(g.pool, 0x4000, nullptr), b2 = ZV_POOL_GetBlock(g.pool, 0x4000, nullptr);
    CARD_CHECK(b0 != ZV_INVALID_BLOCKID && b2 != ZV_INVALID_BLOCKID);
    std::memset(&s_fake.pics, 0, sizeof(s_fake.pics));
    s_fake.pics.pictures[0] = picture_on(b0, 23);
    s_fake.pics.pictures[0].head.ppFrmEnabled[0] = 1;
    s_fake.pics.pictures[2] = picture_on(b2, 23);
    s_fake.next_rv = DEC_PIC_RDY;
    reserve(g, objs, 2);
    g.p->astFrameArea[0].u32FrameBlkMaxId = g.p->astFrameArea[2].u32FrameBlkMaxId = 2;
    // the wanted channel's time-trace words: the first cleared, the third the group's value
    g.p->u64TimeTrace = 0x1122334455667788ull;
    objs[0]->stRec.au64TimeStamp[0] = 5;
    CARD_CHECK_EQ(ZV_CdcDecGetOutputFrames(k_g, &g.p->stObj, objs), 0);
    CARD_CHECK_EQ(objs[0]->stRec.au64TimeStamp[0], 0u);
    CARD_CHECK_EQ(objs[0]->stRec.au64TimeStamp[2], 0x1122334455667788ull);
    CARD_CHECK_EQ(objs[0]->stRec.enBlkStatus, ZV_VDEC_FRAME_BLK_FILLED);
    CARD_CHECK_EQ(objs[0]->stRec.stFrame.stVFrame.u32BlkId[0], b0);
    CARD_CHECK(objs[2]->stRec.enBlkStatus == ZV_VDEC_FRAME_BLK_RELEASED && objs[2]->stRec.enBlkDispatch == ZV_VDEC_FRAME_BLK_IDLE);
    CARD_CHECK(objs[1]->stRec.enBlkStatus == ZV_VDEC_FRAME_BLK_IDLE && objs[1]->enFrmObjEmpty == 1);
    // The scan returns channel 2's block (reference count 1) at once; channel 0's waits for its
    // hand-over (dispatch FILLED).
    s_fake.consumed = 0;
    CARD_CHECK_EQ(ZV_CdcDecChkGrpConsumed(k_g, &g.p->stObj), 0);
    CARD_CHECK_EQ(s_fake.consumed, 1);
    CARD_CHECK_EQ(objs[2]->stRec.enBlkStatus, ZV_VDEC_FRAME_BLK_IDLE);
    CARD_CHECK_EQ(g.p->astChn[2].u64PpConsumedNum, 1u);
    // Handed to the FIFO (depth 0 here), got and released by the user; a linked module still
    // holds the block, so it is returned only once that reference goes.
    objs[0]->stRec.enBlkDispatch = ZV_VDEC_FRAME_BLK_OUTPUT_FIFO_DONE;
    objs[0]->stRec.enBlkStatus = ZV_VDEC_FRAME_BLK_OUTPUT_FIFO_DONE;
    copy = objs[0]->stRec;
    CARD_CHECK_EQ(ZV_CdcDecGetFrameRecord(k_g, 0, &g.p->stObj, &copy), 0);
    CARD_CHECK_EQ(objs[0]->stRec.enBlkStatus, ZV_VDEC_FRAME_BLK_GOT);
    CARD_CHECK_EQ(ZV_CdcDecChkGrpConsumed(k_g, &g.p->stObj), 0);
    CARD_CHECK_EQ(s_fake.consumed, 1);  // a got frame stays
    ZV_VIDEO_FRAME_INFO_T other = copy.stFrame;
    other.stVFrame.u32BlkId[0] = b2;
    CARD_CHECK_EQ(ZV_CdcDecConsumedMark(k_g, 0, &g.p->stObj, &other), c(ZV_ERR_VDEC_BAD_ADDR));
    CARD_CHECK_EQ(ZV_CdcDecConsumedMark(k_g, 0, &g.p->stObj, &copy.stFrame), 0);
    CARD_CHECK_EQ(objs[0]->stRec.enBlkStatus, ZV_VDEC_FRAME_BLK_RELEASED);
    CARD_CHECK_EQ(ZV_CdcDecConsumedMark(k_g, 0, &g.p->stObj, &copy.stFrame), c(ZV_ERR_VDEC_BAD_ADDR));  // not got any more
    CARD_CHECK_EQ(ZV_POOL_IncreaseRefCnt(b0), 0);
    CARD_CHECK_EQ(ZV_CdcDecChkGrpConsumed(k_g, &g.p->stObj), 0);
    CARD_CHECK_EQ(s_fake.consumed, 1);
    CARD_CHECK_EQ(objs[0]->stRec.enBlkStatus, ZV_VDEC_FRAME_BLK_RELEASED);
    // A fatal error other than missing buffers stops the scan; missing buffers do not.
    CARD_CHECK_EQ(ZV_POOL_DecreaseRefCnt(b0), 0);
    g.p->stDecInst.bFatalErr = 1;
    g.p->stDewtThread.s32ExitCode = c(ZV_ERR_VDEC_STRM_ERROR);
    CARD_CHECK_EQ(ZV_CdcDecChkGrpConsumed(k_g, &g.p->stObj), 0);
    CARD_CHECK_EQ(s_fake.consumed, 1);
    // A JPEG group's images stand alone: the released frame still goes back to the decoder (it
    // used to stay, and the images behind an undecodable one starved). The codec answers aborted:
    // the object stays consumed, the scan says so.
    s_fake.consumed_rv = 14;
    g.p->stObj.enModId = ZV_ID_JDEC;
    CARD_CHECK_EQ(ZV_CdcDecChkGrpConsumed(k_g, &g.p->stObj), c(ZV_VDEC_INTER_ERR_ABORT));
    g.p->stObj.enModId = ZV_ID_VDEC;
    CARD_CHECK_EQ(s_fake.consumed, 2);
    CARD_CHECK_EQ(objs[0]->stRec.enBlkStatus, ZV_VDEC_FRAME_BLK_CONSUMED);
    g.p->stDewtThread.s32ExitCode = c(ZV_ERR_VDEC_NOBUF);
    CARD_CHECK_EQ(ZV_CdcDecChkGrpConsumed(k_g, &g.p->stObj), c(ZV_VDEC_INTER_ERR_ABORT));
    CARD_CHECK_EQ(s_fake.consumed, 3);
    CARD_CHECK_EQ(objs[0]->stRec.enBlkStatus, ZV_VDEC_FRAME_BLK_CONSUMED);
    s_fake.consumed_rv = DEC_OK;
    CARD_CHECK_EQ(ZV_CdcDecChkGrpConsumed(k_g, &g.p->stObj), 0);
    CARD_CHECK_EQ(objs[0]->stRec.enBlkStatus, ZV_VDEC_FRAME_BLK_IDLE);
    CARD_CHECK_EQ(g.p->astChn[0].u64PpConsumedNum, 1u);
    CARD_CHECK_EQ(ZV_POOL_ReleaseBlock(b0), 0);
    CARD_CHECK_EQ(ZV_POOL_ReleaseBlock(b2), 0);
    return 0;
}

// Frame input: a codec failure while fetching gives every wanted channel an error frame and the
// run error, not the codec's own code; a code the codec gave the picture is kept.
int frame_mode_failure_in_card() {
    group g;
    if (const int rc = g.make()) return rc;
    g.p->stGrpAttr.enInputMode = 1;
    const ZV_BLK b = ZV_POOL_GetBlock(g.pool, 0x4000, nullptr);
    CARD_CHECK(b != ZV_INVALID_BLOCKID);
    ZV_VDEC_DEC_FRAME_OBJ_T* objs[3];
    struct row {
        ZV_S32 rv, pic_code, answer;
    };
    ZV_U32 i = 0;
    for (const row& r : {row{-2, 0, c(ZV_ERR_VDEC_RUN_ERROR)}, row{-7, 0, c(ZV_ERR_VDEC_RUN_ERROR)},
                         row{-2, c(ZV_ERR_VDEC_STRM_ERROR), c(ZV_ERR_VDEC_STRM_ERROR)}}) {
        std::memset(&s_fake.pics, 0, sizeof(s_fake.pics));
        s_fake.pics.pictures[0] = picture_on(b, 23);
        s_fake.pics.pictures[0].s32DecFrmRet = r.pic_code;
        s_fake.next_rv = r.rv;
        reserve(g, objs, i++);
        objs[1]->stRec.enBlkStatus = objs[1]->stRec.enBlkDispatch = ZV_VDEC_FRAME_BLK_IDLE;
        objs[2]->stRec.enBlkStatus = objs[2]->stRec.enBlkDispatch = ZV_VDEC_FRAME_BLK_IDLE;
        g.p->stDecInst.stDecCfg.ppu_cfg[1].enabled = g.p->stDecInst.stDecCfg.ppu_cfg[2].enabled = 0;
        CARD_CHECK_EQ(ZV_CdcDecGetOutputFrames(k_g, &g.p->stObj, objs), r.answer);
        CARD_CHECK_EQ(objs[0]->stRec.enBlkStatus, ZV_VDEC_FRAME_BLK_FILLED);
        CARD_CHECK_EQ(objs[0]->stRec.stDecDetail.s32DecFrmRet, r.answer);
        objs[0]->stRec.enBlkStatus = objs[0]->stRec.enBlkDispatch = ZV_VDEC_FRAME_BLK_IDLE;
    }
    CARD_CHECK_EQ(ZV_POOL_ReleaseBlock(b), 0);
    return 0;
}

// The sequence check of a video group: a compressed channel takes no HEVC stream of several
// tiles nor a compression level beyond the bit depth's; each is counted as unsupported.
int headers_check_in_card() {
    group g;
    if (const int rc = g.make()) return rc;
    struct row {
        const char* what;
        ZV_U32 tiled, level, tiles, cols, rows, depth;
        ZV_S32 answer;
    };
    const row rows[] = {
        {"no compression, tiles", 0, 0, 1, 2, 2, 8, 0},
        {"compression, one tile", 1, 4, 1, 1, 1, 8, 0},
        {"compression, no tiles", 1, 4, 0, 0, 0, 8, 0},
        {"compression, 2x1 tiles", 1, 4, 1, 2, 1, 8, c(ZV_ERR_VDEC_NOT_SUPPORT)},
        {"compression, 1x3 tiles", 1, 4, 1, 1, 3, 8, c(ZV_ERR_VDEC_NOT_SUPPORT)},
        {"compression level 8 at 8 bits", 1, 8, 0, 0, 0, 8, c(ZV_ERR_VDEC_NOT_SUPPORT)},
        {"compression level 9 at 10 bits", 1, 9, 0, 0, 0, 10, 0},
    };
    for (const row& r : rows) {
        for (ZV_U32 ch = 0; ch < 3; ++ch) {
            PpUnitConfig& u = g.p->astPpuCfg[ch];
            u.tiled_e = ch == 0 ? r.tiled : 0;
            u.zv_fbc_complevel = ch == 0 ? r.level : 0;
        }
        DecSequenceInfo info{};
        info.pic_width = info.crop_params.crop_out_width = 320;
        info.pic_height = info.crop_params.crop_out_height = 240;
        info.bit_depth_luma = r.depth;
        info.further[0] = r.tiles;
        info.further[1] = r.cols;
        info.further[2] = r.rows;
        const ZV_S32 before = g.p->stVdecDecErr.s32StreamUnsprt;
        const ZV_S32 got = _zvCdcDecHeadersInfoCheck(k_g, &g.p->stObj, &info);
        if (got != r.answer) std::fprintf(stderr, "%s: 0x%x\n", r.what, static_cast<unsigned>(got));
        CARD_CHECK_EQ(got, r.answer);
        CARD_CHECK_EQ(g.p->stVdecDecErr.s32StreamUnsprt - before, r.answer != 0 ? 1 : 0);
    }
    return 0;
}

// In original output a compressed channel needs both the cropped height and the coded height on
// a multiple of 4; each is refused with its own line.
std::mutex g_log_mtx;
std::vector<std::string> g_log;
void tap(ZV_S32, const ZV_CHAR* line) {
    std::lock_guard<std::mutex> lock(g_log_mtx);
    g_log.emplace_back(line);
}
bool logged(const char* text) {
    std::lock_guard<std::mutex> lock(g_log_mtx);
    return std::any_of(g_log.begin(), g_log.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

int headers_height_in_card() {
    group g;
    if (const int rc = g.make()) return rc;
    ZV_VdecLogSetTap(tap);
    for (ZV_U32 ch = 0; ch < 3; ++ch) {
        PpUnitConfig& u = g.p->astPpuCfg[ch];
        u.tiled_e = ch == 0 ? 1 : 0;
        u.zv_fbc_complevel = ch == 0 ? 4 : 0;
        g.p->astChn[ch].stChnAttr.enOutputMode = ZV_VDEC_OUTPUT_ORIGINAL;
    }
    struct row {
        ZV_U32 coded, cropped;
        ZV_S32 answer;
        const char* line;
    };
    const row rows[] = {
        {240, 240, 0, nullptr},
        {240, 238, c(ZV_ERR_VDEC_NOT_SUPPORT), "VdGrp=7, VdChn=0, ZV_COMPRESS_MODE_LOSSY, u32PicHeight:238 must align to 4"},
        {242, 240, c(ZV_ERR_VDEC_NOT_SUPPORT), "VdGrp=7, VdChn=0, COMPRESS LOSSY, u32PicHeight:242 must align to 4"},
    };
    for (const row& r : rows) {
        {
            std::lock_guard<std::mutex> lock(g_log_mtx);
            g_log.clear();
        }
        DecSequenceInfo info{};
        info.pic_width = info.crop_params.crop_out_width = 320;
        info.pic_height = r.coded;
        info.crop_params.crop_out_height = r.cropped;
        info.crop_params.crop_left_offset = 2;
        info.crop_params.crop_top_offset = 4;
        info.bit_depth_luma = 8;
        CARD_CHECK_EQ(_zvCdcDecHeadersInfoCheck(k_g, &g.p->stObj, &info), r.answer);
        if (r.line) CARD_CHECK(logged(r.line));
    }
    ZV_VdecLogSetTap(nullptr);
    return 0;
}

int control_in_card() {
    group g;
    if (const int rc = g.make()) return rc;
    struct row {
        ZV_U32 state, told;
    };
    for (const row& r : {row{3, 0}, row{5, 5}, row{6, 6}, row{7, 7}, row{2, 0}}) {
        g.p->enInGrpStatus = r.state;
        CARD_CHECK_EQ(ZV_CdcDecAbort(k_g, &g.p->stObj), 0);
        CARD_CHECK_EQ(s_fake.abort_status, r.told);
    }
    CARD_CHECK_EQ(ZV_CdcDecAbortAfter(k_g, &g.p->stObj), 0);
    CARD_CHECK_EQ(s_fake.abort_status, 1u);
    s_fake.abort_rv = DEC_PARAM_ERROR;
    CARD_CHECK_EQ(ZV_CdcDecAbort(k_g, &g.p->stObj), c(ZV_ERR_VDEC_RUN_ERROR));
    CARD_CHECK_EQ(ZV_CdcDecAbortAfter(k_g, &g.p->stObj), c(ZV_ERR_VDEC_RUN_ERROR));
    s_fake.abort_rv = DEC_OK;
    s_fake.eos_rv = DEC_PARAM_ERROR;
    CARD_CHECK_EQ(ZV_CdcDecEndOfStream(k_g, &g.p->stObj), 0);  // logged only
    CARD_CHECK_EQ(ZV_CdcDecClearAbort(k_g, &g.p->stObj), c(ZV_ERR_VDEC_RUN_ERROR));  // no slot
    CARD_CHECK_EQ(ZV_CdcVdChnOutputListReset(k_g, 0, &g.p->stObj), 0);              // logged only
    CARD_CHECK_EQ(ZV_CdcDecAbort(k_g, nullptr), c(ZV_ERR_VDEC_NULL_PTR));
    CARD_CHECK_EQ(ZV_CdcDecGetOutputFrames(k_g, &g.p->stObj, nullptr), c(ZV_ERR_VDEC_NULL_PTR));
    CARD_CHECK_EQ(ZV_CdcDecSetFrameRelease(k_g, 0, nullptr), c(ZV_ERR_VDEC_NULL_PTR));
    return 0;
}

// A channel reset: booked pictures are released for the consume scan (which then gives them back
// to the codec), end-of-stream frames and reserved objects are idle, the user's frames stay got;
// hand-over states before the user are idle again.
int pp_reset_in_card() {
    group g;
    if (const int rc = g.make()) return rc;
    const ZV_BLK b = ZV_POOL_GetBlock(g.pool, 0x4000, nullptr);
    CARD_CHECK(b != ZV_INVALID_BLOCKID);
    constexpr ZV_S32 I = ZV_VDEC_FRAME_BLK_IDLE, R = ZV_VDEC_FRAME_BLK_RESERVE, F = ZV_VDEC_FRAME_BLK_FILLED,
                     O = ZV_VDEC_FRAME_BLK_OUTPUT_FIFO, D = ZV_VDEC_FRAME_BLK_OUTPUT_FIFO_DONE, G = ZV_VDEC_FRAME_BLK_GOT,
                     L = ZV_VDEC_FRAME_BLK_RELEASED, C = ZV_VDEC_FRAME_BLK_CONSUMED;
    struct row {
        ZV_U32 blk;  // 1: on a block, 0: an end-of-stream frame
        ZV_S32 status, dispatch, want_status, want_dispatch;
    };
    const row rows[] = {
        {1, F, F, L, I}, {1, O, O, L, I}, {1, D, D, L, I}, {0, F, F, I, I}, {0, D, D, I, I}, {1, R, R, I, I},
        {0, R, R, I, I}, {1, G, D, G, I}, {1, G, G, G, G}, {1, L, L, L, L}, {1, C, I, C, I}, {1, I, R, I, I},
    };
    const ZV_U32 n = sizeof(rows) / sizeof(rows[0]);
    ZV_VDEC_FRAME_AREA_T& area = g.p->astFrameArea[0];
    area.u32FrameBlkMaxId = n - 1;
    for (ZV_U32 i = 0; i <= n; ++i) {  // one object past the last used one, to be left alone
        ZV_VDEC_FRAME_REC_T& r = area.astFrameObj[i].stRec;
        r.enBlkStatus = i < n ? rows[i].status : F;
        r.enBlkDispatch = i < n ? rows[i].dispatch : F;
        area.astFrameObj[i].u32OutBlkId = i < n && rows[i].blk ? b + i : 0;
        r.stFrame.bEndOfStream = i < n && !rows[i].blk ? ZV_TRUE : ZV_FALSE;
    }
    CARD_CHECK_EQ(ZV_CdcDecPpReset(k_g, 0, &g.p->stObj), 0);
    for (ZV_U32 i = 0; i < n; ++i) {
        const ZV_VDEC_FRAME_REC_T& r = area.astFrameObj[i].stRec;
        if (r.enBlkStatus != rows[i].want_status || r.enBlkDispatch != rows[i].want_dispatch)
            std::fprintf(stderr, "object %u: status %d dispatch %d\n", i, r.enBlkStatus, r.enBlkDispatch);
        CARD_CHECK_EQ(r.enBlkStatus, rows[i].want_status);
        CARD_CHECK_EQ(r.enBlkDispatch, rows[i].want_dispatch);
    }
    CARD_CHECK(area.astFrameObj[n].stRec.enBlkStatus == F && area.astFrameObj[n].stRec.enBlkDispatch == F);
    // A picture filled before the reset goes back to the codec on the next consume scan.
    area.u32FrameBlkMaxId = 0;
    ZV_VDEC_DEC_FRAME_OBJ_T& o = area.astFrameObj[0];
    o.u32OutBlkId = b;
    o.stRec.enBlkStatus = o.stRec.enBlkDispatch = F;
    CARD_CHECK_EQ(ZV_CdcDecPpConsumed(k_g, 0, &g.p->stObj), 0);
    CARD_CHECK_EQ(s_fake.consumed, 0);  // still booked for the output
    CARD_CHECK_EQ(ZV_CdcDecPpReset(k_g, 0, &g.p->stObj), 0);
    CARD_CHECK_EQ(ZV_CdcDecPpConsumed(k_g, 0, &g.p->stObj), 0);
    CARD_CHECK_EQ(s_fake.consumed, 1);
    CARD_CHECK_EQ(o.stRec.enBlkStatus, I);
    CARD_CHECK_EQ(ZV_CdcDecPpReset(k_g, 0, nullptr), c(ZV_ERR_VDEC_NULL_PTR));
    CARD_CHECK_EQ(ZV_CdcDecPpReset(k_g, ZV_VDEC_GRP_CHN_MAX, &g.p->stObj), c(ZV_ERR_VDEC_NULL_PTR));
    CARD_CHECK_EQ(ZV_POOL_ReleaseBlock(b), 0);
    return 0;
}

class vdec_cdc_output_card : public card_suite {
protected:
    static void SetUpTestSuite() {
        options opts;
        opts.files = {{"modules.conf", zv::test::test_modules_conf()}};
        start_platform(opts);
    }
    static int in_card(int (*fn)()) {
        return on_card([fn] {
            if (ZV_SYS_Init() != 0) return 200;
            s_fake = fake_codec{};
            const int rc = fn();
            ZV_SYS_Deinit();
            return rc;
        });
    }
};

TEST_F(vdec_cdc_output_card, picture_formats_compression_and_block_metadata) { EXPECT_EQ(in_card(formats_in_card), 0); }
TEST_F(vdec_cdc_output_card, fetch_end_of_stream_and_the_return_of_pictures) { EXPECT_EQ(in_card(fetch_and_return_in_card), 0); }
TEST_F(vdec_cdc_output_card, a_codec_failure_in_frame_input_is_an_error_frame_and_the_run_error) {
    EXPECT_EQ(in_card(frame_mode_failure_in_card), 0);
}
TEST_F(vdec_cdc_output_card, compressed_channels_refuse_tiles_and_too_deep_compression) { EXPECT_EQ(in_card(headers_check_in_card), 0); }
TEST_F(vdec_cdc_output_card, original_output_compression_checks_both_heights) { EXPECT_EQ(in_card(headers_height_in_card), 0); }
TEST_F(vdec_cdc_output_card, a_channel_reset_releases_booked_pictures_and_frees_reserved_objects) {
    EXPECT_EQ(in_card(pp_reset_in_card), 0);
}
TEST_F(vdec_cdc_output_card, abort_status_and_stream_control_answers) { EXPECT_EQ(in_card(control_in_card), 0); }

}  // namespace
