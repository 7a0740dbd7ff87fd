// Hand-over of a channel's filled frame objects: forced writing into the output FIFO (never
// waits; a full FIFO drops its oldest entry not yet handed to a reader), link dispatch to the
// modules linked after the channel through the decoder driver, and both. Every state change of a
// frame object is made under its lock; the FIFO is written with no frame-object lock held.
#include <cerrno>
#include <cstddef>
#include <cstring>

#include "quil_dev.h"
#include "vdec_grp_api.h"
#include "zv_sys_api.h"

using zv_vdec::code;

// Weak, so the library links without a codec adapter; the symbol's address is then null, and
// _zv_vdec_frame_release tests it before calling.
extern "C" ZV_S32 ZV_CdcDecSetFrameRelease(ZV_U32 VdGrp, ZV_U32 VdChn, ZV_VDEC_DEC_FRAME_OBJ_T* pstDecFrameObj)
    __attribute__((weak));

namespace {

constexpr ZV_S32 k_null = code(ZV_ERR_VDEC_NULL_PTR);
constexpr ZV_S32 k_flow_end = code(ZV_ERR_VDEC_FLOW_END);
constexpr ZV_S32 k_full = code(ZV_ERR_VDEC_QUEUE_FULL);
constexpr ZV_S32 k_depth0 = code(ZV_VDEC_INTER_ERR_FIFO_DEPTH_0);
constexpr ZV_S32 k_abort = code(ZV_VDEC_INTER_ERR_ABORT);
constexpr ZV_S32 k_run = code(ZV_ERR_VDEC_RUN_ERROR);
constexpr ZV_S32 k_bad_addr = code(ZV_ERR_VDEC_BAD_ADDR);
constexpr unsigned long k_link_dispatch = 0xC0086B26ul;
constexpr ZV_U32 k_mod_vdec = 8, k_mod_jdec = 10, k_playback = 1;

// The record the driver's link-dispatch request reads and answers.
struct link_record {
    // The field order and widths are fixed by the driver request, and the assertions below hold
    // them: 16 bytes of header, 240 of frame and 64 reserved put bPlayback at 320, the three
    // counts start at 332, and the whole record is 344 bytes. Changing a member or the size of
    // ZV_VIDEO_FRAME_INFO_T stops the build.
    ZV_U32 enModId;
    ZV_S32 VdGrp;
    ZV_S32 VdChn;
    ZV_U32 reserved0;
    ZV_VIDEO_FRAME_INFO_T stFrameInfo;
    ZV_U8 reserved1[64];
    ZV_U32 bPlayback;
    ZV_U32 enDisplayMode;
    ZV_U32 reserved2;
    // The driver's answer: how many linked receivers took the frame. A request that returns 0 with
    // this count at 0 is not a delivery, so both the return value and the count have to be looked
    // at.
    ZV_U32 success_count;
    ZV_U32 failure_count;
    ZV_U32 retry_count;
};
static_assert(sizeof(ZV_VIDEO_FRAME_INFO_T) == 240, "frame record is 240 bytes");
static_assert(sizeof(link_record) == 344, "link-dispatch record is 344 bytes");
static_assert(offsetof(link_record, stFrameInfo) == 16 && offsetof(link_record, bPlayback) == 320 &&
                  offsetof(link_record, success_count) == 332,
              "link-dispatch record layout");

const char* blk(ZV_S32 s) { return ZV_VdecFrameBlkStatusStr(s); }
// Tells a block number of the pool by its top byte: 0x5E000003 >> 24 gives 0x5E and passes,
// 0x1F000003 gives 0x1F and does not. Zero means no block.
bool pool_block(ZV_U32 b) { return b != 0 && (b >> 24) == 0x5Eu; }

// Locks a frame object: 0, or the code to fail with.
ZV_S32 lock_obj(ZV_S32 g, ZV_S32 c, ZV_VDEC_FRAME_REC_T& r) {
    // EINVAL is reported as an object that does not exist, other lock failures as a system error.
    // On a nonzero result the lock is not held, so callers return at once without unlocking.
    const int e = pthread_mutex_lock(&r.lock);
    if (e == 0) return 0;
    VLOG_CR("VdGrp=%d, VdChn=%d, pthread_mutex_lock failed! %d", g, c, e);
    return e == EINVAL ? code(ZV_ERR_VDEC_UNEXIST) : code(ZV_ERR_VDEC_OS);
}

// Passes the caller's result through the unlock, so an early exit can be written as one return. If
// the unlock itself fails, its code replaces rc and the original result is lost.
ZV_S32 unlock_obj(ZV_S32 g, ZV_S32 c, ZV_VDEC_FRAME_REC_T& r, ZV_S32 rc) {
    const int e = pthread_mutex_unlock(&r.lock);
    if (e == 0) return rc;
    VLOG_CR("VdGrp=%d, VdChn=%d, pthread_mutex_unlock failed! %d", g, c, e);
    return e == EINVAL ? code(ZV_ERR_VDEC_UNEXIST) : code(ZV_ERR_VDEC_OS);
}

bool eos_record(const ZV_VIDEO_FRAME_INFO_T& f) { return f.bEndOfStream != 0; }
// Deliberately loose: one nonzero field among block, address, width and height counts as a
// picture. It is not the opposite of good_picture, which wants all four; a record with only a
// width set satisfies neither "no picture" nor "good picture".
bool has_picture(const ZV_VIDEO_FRAME_INFO_T& f) {
    return f.stVFrame.u32BlkId[0] != 0 || f.stVFrame.u64PhyAddr[0] != 0 || f.stVFrame.u32Width != 0 || f.stVFrame.u32Height != 0;
}
bool good_picture(const ZV_VIDEO_FRAME_INFO_T& f) {
    return pool_block(f.stVFrame.u32BlkId[0]) && f.stVFrame.u64PhyAddr[0] != 0 && f.stVFrame.u32Width != 0 &&
           f.stVFrame.u32Height != 0;
}

void log_bad_record(ZV_S32 g, ZV_S32 c, const ZV_VDEC_GRP_ENG_T* p, const ZV_VDEC_DEC_FRAME_OBJ_T* o) {
    const ZV_VIDEO_FRAME_INFO_T& f = o->stRec.stFrame;
    VLOG_CR("VdGrp=%d, VdChn=%d, bi:%d, enDisplayMode=%s, uOutFifoDepth=%d .u32FrameSize=0x%x, u64PTS=%lld ", g, c,
            o->stRec.s32BufIdx, ZV_VdecDisplayModeStr(static_cast<ZV_S32>(p->enDisplayMode)), p->astChn[c].stOutputF.uOutFifoDepth,
            f.stVFrame.u32FrameSize, static_cast<long long>(f.stVFrame.u64PTS));
}

// Besides null pointers this refuses a channel outside 0 to uMaxChnNum - 1, without a log line.
// The sign is tested first, as the cast would turn -1 into a huge unsigned number.
bool args_ok(ZV_S32 g, ZV_S32 c, const ZV_VDEC_GRP_ENG_T* p, const ZV_VDEC_DEC_FRAME_OBJ_T* o) {
    if (!p) {
        VLOG_CR("VdGrp=%d, pGrpObj ptr == NULL!", g);
        return false;
    }
    if (!o) {
        VLOG_CR("VdGrp=%d, pstDecFrameObj ptr == NULL!", g);
        return false;
    }
    return c >= 0 && static_cast<ZV_U32>(c) < p->stObj.uMaxChnNum;
}

// Checks the picture of a record about to enter the FIFO: 0, or why it may not (the text is
// logged at `level`: CR_ERROR for an end-of-stream record with a picture).
ZV_S32 picture_check(ZV_S32 g, ZV_S32 c, const ZV_VIDEO_FRAME_INFO_T& f, bool warn_only) {
    // The two kinds of record have opposite rules: an end of stream must carry no picture, any
    // other record must carry a complete one. A frame with a valid block and address but height 0
    // is therefore refused.
    if (eos_record(f) ? !has_picture(f) : good_picture(f)) return 0;
    if (eos_record(f)) {
        VLOG_CR("VdGrp=%d, VdChn=%d: .bEndOfStream:%d, .u32BlkId[0]:0x%x, .u64PhyAddr[0]:0x%llx, .u32Width:%d, .u32Height:%d", g, c,
                f.bEndOfStream, f.stVFrame.u32BlkId[0], static_cast<unsigned long long>(f.stVFrame.u64PhyAddr[0]),
                f.stVFrame.u32Width, f.stVFrame.u32Height);
        // The two failures have different codes on purpose: _zv_vdec_dispatch_and_outputf passes
        // this one on to its caller but turns the NOT_SUPPORT below into a quiet skip.
        return k_run;
    }
    if (warn_only)
        VLOG_WARN("VdGrp=%d, VdChn=%d: .bEndOfStream:%d, .u32BlkId[0]:0x%x, .u64PhyAddr[0]:0x%llx, .u32Width:%d, .u32Height:%d", g, c,
                  f.bEndOfStream, f.stVFrame.u32BlkId[0], static_cast<unsigned long long>(f.stVFrame.u64PhyAddr[0]),
                  f.stVFrame.u32Width, f.stVFrame.u32Height);
    else
        VLOG_ERR("VdGrp=%d, VdChn=%d: .bEndOfStream:%d, .u32BlkId[0]:0x%x, .u64PhyAddr[0]:0x%llx, .u32Width:%d, .u32Height:%d", g, c,
                 f.bEndOfStream, f.stVFrame.u32BlkId[0], static_cast<unsigned long long>(f.stVFrame.u64PhyAddr[0]),
                 f.stVFrame.u32Width, f.stVFrame.u32Height);
    return code(ZV_ERR_VDEC_NOT_SUPPORT);
}

}  // namespace

extern "C" {

// Gives a frame object back on both sides at once: the FIFO side (enBlkStatus) becomes released
// and the link side (enBlkDispatch) idle. When the codec adapter is present, its function does the
// whole job and the steps below are not run. The caller must not hold the object's lock, since it
// is taken here.
ZV_S32 _zv_vdec_frame_release(ZV_S32 g, ZV_S32 c, ZV_VDEC_DEC_FRAME_OBJ_T* o) {
    if (ZV_CdcDecSetFrameRelease) return ZV_CdcDecSetFrameRelease(static_cast<ZV_U32>(g), static_cast<ZV_U32>(c), o);
    if (!o) {
        VLOG_CR("VdGrp=%d, pstDecFrameObj == NULL!", g);
        return code(ZV_ERR_VDEC_ILLEGAL_PARAM);
    }
    ZV_S32 rc = lock_obj(g, c, o->stRec);
    if (rc != 0) return rc;
    o->stRec.enBlkStatus = ZV_VDEC_FRAME_BLK_RELEASED;
    o->stRec.enBlkDispatch = ZV_VDEC_FRAME_BLK_IDLE;
    BIFO("VdGrp=%d, VdChn=%d, bi:%d, BlkId:0x%x enBlkDispatch:%s, enBlkStatus:%s", g, c, o->stRec.s32BufIdx, o->u32OutBlkId,
         blk(o->stRec.enBlkDispatch), blk(o->stRec.enBlkStatus));
    return unlock_obj(g, c, o->stRec, 0);
}

// Moves a filled object through FILLED, OUTPUT_FIFO and OUTPUT_FIFO_DONE. The lock is taken for
// each state change and let go around the FIFO write, so a reader can get the entry before this
// function has finished with it. An object in another state than FILLED is left alone and reported
// as 0, which makes a repeated call harmless.
ZV_S32 _zv_vdec_output_force_writing(ZV_S32 g, ZV_S32 c, ZV_VDEC_GRP_ENG_T* p, ZV_VDEC_DEC_FRAME_OBJ_T* o) {
    if (!args_ok(g, c, p, o)) return k_null;
    ZV_VDEC_FRAME_REC_T& r = o->stRec;
    ZV_S32 rc = lock_obj(g, c, r);
    if (rc != 0) return rc;
    if (r.enBlkStatus != ZV_VDEC_FRAME_BLK_FILLED) {
        BIFO("VdGrp=%d, VdChn=%d, ->s32BufId:%d, .BlkId=0x%x, ->enBlkStatus:%s", g, c, r.s32BufIdx, o->u32OutBlkId, blk(r.enBlkStatus));
        return unlock_obj(g, c, r, 0);
    }
    // A frame with a decode error skips the picture check, since it is there to carry its error
    // code to the reader and may have no picture at all.
    if (r.stDecDetail.s32DecFrmRet == 0 && (rc = picture_check(g, c, r.stFrame, false)) != 0) return unlock_obj(g, c, r, rc);
    // Set before the write, so that a reader who gets the entry straight away finds the object
    // already marked as being in the FIFO.
    r.enBlkStatus = ZV_VDEC_FRAME_BLK_OUTPUT_FIFO;
    if ((rc = unlock_obj(g, c, r, 0)) != 0) return rc;

    ZV_VDEC_CHN_OBJ_T& ch = p->astChn[c];
    // Taken once before the write, so the written and the dropped count below rest on the same
    // answer. Records without a pool block, such as an end of stream without a picture, are in
    // neither count.
    const bool pool = pool_block(r.stFrame.stVFrame.u32BlkId[0]);
    ZV_VDEC_FRAME_REC_T dropped;
    std::memset(&dropped, 0, sizeof(dropped));
    ZV_U32 was_dropped = 0;
    rc = ZV_Vdec_OutputF_FroceWriting(&ch.stOutputF, &r, &dropped, &was_dropped);
    // The end-of-flow code is handled as a completed write and still handed to the caller, so the
    // state and the counts are brought up to date first.
    if (rc == 0 || rc == k_flow_end) {
        if (pool) ch.u64OutFifoWriteNum += 1;
        ZV_S32 l = lock_obj(g, c, r);
        if (l != 0) return l;
        BIFO("VdGrp=%d, VdChn=%d, bi:%d, .BlkId:0x%x, bOutFifoDrop:%d, enBlkDispatch:%s, enBlkStatus:%s, will be set "
             "ZV_VDEC_FRAME_BLK_OUTPUT_FIFO_DONE. %s",
             g, c, r.s32BufIdx, o->u32OutBlkId, was_dropped, blk(r.enBlkDispatch), blk(r.enBlkStatus), ZV_VdecRetStr(rc));
        // The lock was free during the write, so the state may have moved on. It advances only
        // from OUTPUT_FIFO; another state is logged and kept, as overwriting it would undo a
        // reader's step. Error frames are not advanced here.
        if (r.stDecDetail.s32DecFrmRet == 0) {
            if (r.enBlkStatus == ZV_VDEC_FRAME_BLK_OUTPUT_FIFO)
                r.enBlkStatus = ZV_VDEC_FRAME_BLK_OUTPUT_FIFO_DONE;
            else if (r.enBlkStatus != ZV_VDEC_FRAME_BLK_OUTPUT_FIFO_DONE)
                VLOG_WARN("VdGrp=%d, VdChn=%d, bi:%d, .BlkId:0x%x, bOutFifoDrop:%d, enBlkDispatch:%s, enBlkStatus:%s, will be set "
                          "ZV_VDEC_FRAME_BLK_OUTPUT_FIFO_DONE. %s",
                          g, c, r.s32BufIdx, o->u32OutBlkId, was_dropped, blk(r.enBlkDispatch), blk(r.enBlkStatus), ZV_VdecRetStr(rc));
        }
        if ((l = unlock_obj(g, c, r, 0)) != 0) return l;
        VLOG_INFO("VdGrp=%d, VdChn=%d, bi:%d, BlkId:0x%x FroceWriting %s", g, c, r.s32BufIdx, o->u32OutBlkId, ZV_VdecRetStr(rc));
        // The entry pushed out belongs to another object, found by its buffer index. The range
        // test keeps a bad index from reaching outside astFrameObj.
        if (was_dropped && dropped.s32BufIdx >= 0 && dropped.s32BufIdx < ZV_VDEC_FRAME_OBJ_NUM) {
            ZV_VDEC_FRAME_REC_T& d = p->astFrameArea[c].astFrameObj[dropped.s32BufIdx].stRec;
            // The lock of the object just written has been released by now, so one frame-object
            // lock is held at a time and two objects cannot be locked in opposite orders.
            if ((l = lock_obj(g, c, d)) != 0) return l;
            // No reader will return a dropped entry, so its object is set free here: released if
            // it holds a block, idle if there is no block to give back.
            d.enBlkStatus = d.stFrame.stVFrame.u32BlkId[0] != 0 ? ZV_VDEC_FRAME_BLK_RELEASED : ZV_VDEC_FRAME_BLK_IDLE;
            BIFO("VdGrp=%d, VdChn=%d, bi:%d, .BlkId:0x%x, bOutFifoDrop:%d, enBlkDispatch:%s, enBlkStatus:%s. %s", g, c, d.s32BufIdx,
                 d.stFrame.stVFrame.u32BlkId[0], was_dropped, blk(d.enBlkDispatch), blk(d.enBlkStatus), ZV_VdecRetStr(rc));
            if ((l = unlock_obj(g, c, d, 0)) != 0) return l;
        }
        return rc;
    }
    // The FIFO did not accept the entry (full, depth 0 or aborted). The state set before the write
    // is taken back to idle, or the object would look queued with nobody to read it.
    if (rc == k_full || rc == k_depth0 || rc == k_abort) {
        ZV_S32 l = lock_obj(g, c, r);
        if (l != 0) return l;
        VLOG_NOTICE("[EOF] VdGrp=%d, VdChn=%d, bi:%d, .BlkId:0x%x, %s, enBlkDispatch:%s, enBlkStatus:%s, will be set BLK_IDLE", g, c,
                    r.s32BufIdx, o->u32OutBlkId, ZV_VdecRetStr(rc), blk(r.enBlkDispatch), blk(r.enBlkStatus));
        r.enBlkStatus = ZV_VDEC_FRAME_BLK_IDLE;
        if ((l = unlock_obj(g, c, r, 0)) != 0) return l;
        if (pool) p->u64OutFifoDropNum[c] += 1;
        VLOG_INFO("VdGrp=%d, VdChn=%d, uOutFifoDepth == 0 ", g, c);
        return rc;
    }
    VLOG_CR("VdGrp=%d, VdChn=%d, OutputF_FroceWriting FAILED! 0x%x %s", g, c, rc, ZV_VdecRetStr(rc));
    return rc;
}

// Offers the frame to the linked modules and records the outcome in enBlkDispatch; apart from the
// release on abort, enBlkStatus is left to the FIFO side. Results: 0 when taken or when there was
// nothing to dispatch, end of flow for an end of stream without a block or a stopped playback
// output, depth 0 when nothing is linked, full in the modes other than playback, and abort when
// the driver answered but nobody took the frame.
ZV_S32 _zv_vdec_chn_link_dispatch(ZV_S32 g, ZV_S32 c, ZV_VDEC_GRP_ENG_T* p, ZV_VDEC_DEC_FRAME_OBJ_T* o) {
    if (!o) {
        VLOG_CR("pstDecFrameObj == NULL!");
        return k_null;
    }
    if (!p || c < 0 || static_cast<ZV_U32>(c) >= p->stObj.uMaxChnNum) {
        VLOG_CR("VdGrp=%d, VdChn=%d, input ptr == NULL!", g, c);
        return k_null;
    }
    ZV_VDEC_FRAME_REC_T& r = o->stRec;
    link_record rec;
    std::memset(&rec, 0, sizeof(rec));
    rec.enModId = k_mod_vdec;
    rec.VdGrp = g;
    // A JPEG group with a nonzero VdecVirtChn is presented to the driver under that channel
    // number; zero means none is set and c is used. The frame object and the counters still go by
    // c.
    rec.VdChn = p->stObj.enModId == k_mod_jdec && p->VdecVirtChn != 0 ? static_cast<ZV_S32>(p->VdecVirtChn) : c;
    rec.stFrameInfo = r.stFrame;
    rec.bPlayback = p->enDisplayMode == k_playback ? 1u : 0u;
    rec.enDisplayMode = p->enDisplayMode;
    VLOG_DBG("VdGrp=%d, VdChn=%d, .stVFrame.u64SeqNum:%lld, .enDisplayMode:%d, bUsrPicFrm:%d", g, c,
             static_cast<long long>(r.stFrame.stVFrame.u64SeqNum), p->enDisplayMode, o->bUsrPicFrm);
    for (;;) {
        // Looked at on every pass, so a reset or destruction also ends the wait for a full link
        // queue. The frame is released here because it will not be offered again, and the result
        // is that of the release, normally 0.
        if (ZV_VdecGflag_Check(static_cast<ZV_U32>(g), ZV_VDEC_GFLAG_ABORT)) {
            const ZV_S32 rc = _zv_vdec_frame_release(g, c, o);
            if (rc != 0) VLOG_CR("VdGrp=%d, VdChn=%d, ZV_CdcDecSetFrameRelease failed %s", g, c, ZV_VdecRetStr(rc));
            VLOG_NOTICE("VdGrp=%d, GFLAG_ABORT", g);
            return rc;
        }
        ZV_S32 rc = lock_obj(g, c, r);
        if (rc != 0) return rc;
        // Copied under the lock, which is let go before the driver request, so other threads can
        // work on the object while the request runs.
        const ZV_S32 dispatch = r.enBlkDispatch;
        if ((rc = unlock_obj(g, c, r, 0)) != 0) return rc;
        if (dispatch != ZV_VDEC_FRAME_BLK_FILLED) {
            VLOG_INFO("VdGrp=%d, VdChn=%d, BufId[0]:0x%x, enBlkDispatch:%s, enBlkStatus:%s", g, c, r.stFrame.stVFrame.u32BlkId[0],
                      blk(dispatch), blk(r.enBlkStatus));
            return 0;
        }
        // An end of stream without a block has nothing to offer the linked modules, so it skips
        // the driver. The caller takes this code as a reason to go on to the output FIFO.
        if (eos_record(r.stFrame) && r.stFrame.stVFrame.u32BlkId[0] == 0) return k_flow_end;
        if (!eos_record(r.stFrame) && !pool_block(r.stFrame.stVFrame.u32BlkId[0])) {
            log_bad_record(g, c, p, o);
            return k_bad_addr;
        }
        // The record is reused on each retry, so the counts of the previous answer must be cleared
        // or they could be taken for this one's.
        rec.success_count = rec.failure_count = rec.retry_count = 0;
        int io = quil_dev_ioctl(p->stDecInst.s32DecFd, k_link_dispatch, &rec);
        rc = io == -1 ? -errno : io;
        // Ordinary errno values, 1 to 4095, become the general run error. With EINVAL, 22, rc is
        // first -22 and then k_run, which ends in the last branch. Values outside that range keep
        // their negated form and can match the decoder's own codes below.
        if (io == -1 && errno > 0 && errno < 4096) rc = k_run;  // a plain system error of the request
        if (rc == 0 && rec.success_count != 0) {
            if ((rc = lock_obj(g, c, r)) != 0) return rc;
            // Marks the link side as held by a receiver; a second dispatch of the same object then
            // stops at the FILLED test above and does not deliver it twice.
            r.enBlkDispatch = ZV_VDEC_FRAME_BLK_GOT;
            BIFO("VdGrp=%d, VdChn=%d, bi:%d, BlkId:0x%x enBlkDispatch = ZV_VDEC_FRAME_BLK_GOT", g, c, r.s32BufIdx, o->u32OutBlkId);
            if ((rc = unlock_obj(g, c, r, 0)) != 0) return rc;
            p->astChn[c].u64LinkFrameNum += 1;
            return 0;
        }
        if (rc == 0) {
            VLOG_CR("VdGrp=%d, VdChn=%d, _VDEC_IOCG_LINK_DISPATCH FAILED! ret:0x%x %s. ->failure_count:%d, ->retry_count:%d, "
                    "->success_count:%d ",
                    g, c, rc, ZV_VdecRetStr(rc), rec.failure_count, rec.retry_count, rec.success_count);
            // Nobody took it: nothing will give it back, so the hand-over side is free again.
            if ((rc = lock_obj(g, c, r)) != 0) return rc;
            r.enBlkDispatch = ZV_VDEC_FRAME_BLK_IDLE;
            if ((rc = unlock_obj(g, c, r, 0)) != 0) return rc;
            return k_abort;
        }
        // Playback must not lose pictures, so a full link queue is waited out in 3 ms steps, but
        // only while the output thread is running. If that thread is paused or ending, the wait is
        // given up with the end of flow.
        if (rc == k_full && p->enDisplayMode == k_playback) {
            ZV_U32 st = 0;
            const ZV_S32 s = ZV_Vdec_Pthread_CurrStatus_Get(&p->stDotThread, &st);
            if (s != 0) {
                VLOG_CR("VdGrp=%d, Pthread_CurrStatus_Get ret:0x%x", g, s);
                return s;
            }
            if (st == ZV_VDEC_PTHREAD_RUNNING) {
                VLOG_INFO("VdGrp=%d, VdChn=%d, %s, LINK QUEUE FULL! PLAYBACK MODE .u64PTS:%lld, .u64SeqNum:%lld", g, c,
                          ZV_VdecRetStr(rc), static_cast<long long>(r.stFrame.stVFrame.u64PTS),
                          static_cast<long long>(r.stFrame.stVFrame.u64SeqNum));
                ZV_SYS_Usleep(3000);
                continue;
            }
            VLOG_WARN("VdGrp=%d, VdChn=%d, ret:0x%x %s, %s! LINK QUEUE FULL, PLAYBACK MODE .stVFrame.u64PTS:%lld, .u64SeqNum:%lld", g, c,
                      rc, ZV_VdecRetStr(rc), ZV_VdecPthreadStatusStr(static_cast<ZV_S32>(st)),
                      static_cast<long long>(r.stFrame.stVFrame.u64PTS), static_cast<long long>(r.stFrame.stVFrame.u64SeqNum));
            return k_flow_end;
        }
        if (rc == k_full) {
            VLOG_NOTICE("VdGrp=%d, VdChn=%d, ret:0x%x %s, LINK QUEUE FULL! PREVIEW MODE .stVFrame.u64PTS:%lld, .u64SeqNum:%lld", g, c, rc,
                        ZV_VdecRetStr(rc), static_cast<long long>(r.stFrame.stVFrame.u64PTS),
                        static_cast<long long>(r.stFrame.stVFrame.u64SeqNum));
            // Outside playback the frame is not retried; the caller goes straight on to the output
            // FIFO.
            return k_full;
        }
        if (rc == k_depth0) {
            ZV_S32 l = lock_obj(g, c, r);
            if (l != 0) return l;
            // Nothing is linked after the channel, so the link side becomes idle again, while
            // enBlkStatus stays as it was.
            r.enBlkDispatch = ZV_VDEC_FRAME_BLK_IDLE;
            BIFO("VdGrp=%d, VdChn=%d, bi:%d, BlkId:0x%x, enBlkDispatch:%s, enBlkStatus:%s, ret:%s. s32Ret:0x%x %s, ->failure_count:%d, "
                 "->retry_count:%d, ->success_count:%d, bEndOfStream:%d",
                 g, c, r.s32BufIdx, o->u32OutBlkId, blk(r.enBlkDispatch), blk(r.enBlkStatus), ZV_VdecRetStr(rc), rc, ZV_VdecRetStr(rc),
                 rec.failure_count, rec.retry_count, rec.success_count, r.stFrame.bEndOfStream);
            if ((l = unlock_obj(g, c, r, 0)) != 0) return l;
            VLOG_DBG("VdGrp=%d, VdChn=%d, ret:%s, LINK QUEUE EMPTY! enDisplayMode:%s, bEndOfStream:%d, .u64PTS:%lld, .u64SeqNum:%lld", g, c,
                     ZV_VdecRetStr(rc), ZV_VdecDisplayModeStr(static_cast<ZV_S32>(p->enDisplayMode)), r.stFrame.bEndOfStream,
                     static_cast<long long>(r.stFrame.stVFrame.u64PTS), static_cast<long long>(r.stFrame.stVFrame.u64SeqNum));
            return k_depth0;
        }
        VLOG_CR("VdGrp=%d, VdChn=%d, _VDEC_IOCG_LINK_DISPATCH FAILED! ret:0x%x %s. .bEndOfStream:%d, BlkId:0x%x, failure_count:%d, "
                "retry_count:%d, success_count:%d ",
                g, c, rc, ZV_VdecRetStr(rc), r.stFrame.bEndOfStream, o->u32OutBlkId, rec.failure_count, rec.retry_count,
                rec.success_count);
        return k_run;
    }
}

// Link first, then FIFO: the two sides have separate states, so one frame can go to both. The
// order matters, as a reader of the FIFO could give the frame back while it was still to be
// dispatched. pbLinkState is written only to clear it, when nothing is linked; the caller sets its
// starting value.
ZV_S32 _zv_vdec_dispatch_and_outputf(ZV_S32 g, ZV_S32 c, ZV_VDEC_GRP_ENG_T* p, ZV_VDEC_DEC_FRAME_OBJ_T* o, ZV_U32* pbLinkState) {
    if (!p || !pbLinkState) {
        VLOG_CR("VdGrp=%d, input ptr == NULL!", g);
        return k_null;
    }
    if (!o) {
        VLOG_CR("VdGrp=%d, pstDecFrameObj == NULL!", g);
        return k_null;
    }
    if (!eos_record(o->stRec.stFrame) && !pool_block(o->stRec.stFrame.stVFrame.u32BlkId[0])) {
        log_bad_record(g, c, p, o);
        return k_bad_addr;
    }
    ZV_S32 rc = _zv_vdec_chn_link_dispatch(g, c, p, o);
    // With nothing linked the function ends here without a FIFO write, and the object is still
    // filled on that side. The caller learns it from both the code and the cleared link state.
    if (rc == k_depth0) {
        *pbLinkState = 0;
        return rc;
    }
    auto forced = [&]() {
        const ZV_S32 w = _zv_vdec_output_force_writing(g, c, p, o);
        if (w == 0 || w == k_full || w == k_flow_end || w == k_depth0 || w == k_abort)
            VLOG_DBG("VdGrp=%d, VdChn=%d, _vdec_output_frame_force_writing ret:0x%x %s", g, c, w, ZV_VdecRetStr(w));
        else
            VLOG_CR("VdGrp=%d, VdChn=%d, _vdec_output_frame_force_writing ret:0x%x %s", g, c, w, ZV_VdecRetStr(w));
        return w;
    };
    if (rc == k_full) {
        if (p->enDisplayMode == k_playback) {
            VLOG_CR("VdGrp=%d, VdChn=%d, ZV_ERR_VDEC_QUEUE_FULL, ZV_VDEC_DISPLAY_MODE_PLAYBACK", g, c);
            return 0;
        }
        return forced();
    }
    // After the release rc is still the abort code, so the test below returns it and the frame
    // does not reach the FIFO.
    if (rc == k_abort) {
        // Answered but taken by nobody: the frame goes back now, or its object would stay filled.
        const ZV_S32 r = _zv_vdec_frame_release(g, c, o);
        if (r != 0) VLOG_CR("VdGrp=%d, VdChn=%d, ZV_CdcDecSetFrameRelease failed %s", g, c, ZV_VdecRetStr(r));
    }
    if (rc != 0 && rc != k_flow_end) {
        VLOG_CR("VdGrp=%d, VdChn=%d, chn link dispatch FAILED! 0x%x %s", g, c, rc, ZV_VdecRetStr(rc));
        return rc;
    }
    VLOG_INFO("VdGrp=%d, VdChn=%d, chn link dispatch end! 0x%x %s", g, c, rc, ZV_VdecRetStr(rc));
    ZV_VDEC_FRAME_REC_T& r = o->stRec;
    if ((rc = lock_obj(g, c, r)) != 0) return rc;
    // The dispatch may have released the object on a group abort, or another thread may have
    // changed it meanwhile. It is written only if still filled; otherwise the call ends with 0.
    if (r.enBlkStatus != ZV_VDEC_FRAME_BLK_FILLED) {
        BIFO("VdGrp=%d, VdChn=%d, ->enBlkStatus:%s", g, c, blk(r.enBlkStatus));
        return unlock_obj(g, c, r, 0);
    }
    if ((rc = picture_check(g, c, r.stFrame, true)) != 0) return unlock_obj(g, c, r, rc == k_run ? k_run : 0);
    BIFO("VdGrp=%d, VdChn=%d, bi:%d, .BlkId:0x%x, enBlkDispatch:%s, enBlkStatus:%s, will be set ZV_VDEC_FRAME_BLK_OUTPUT_FIFO", g, c,
         r.s32BufIdx, o->u32OutBlkId, blk(r.enBlkDispatch), blk(r.enBlkStatus));
    if ((rc = unlock_obj(g, c, r, 0)) != 0) return rc;
    // Called with the lock free, since the forced write takes it again itself and checks the state
    // once more.
    return forced();
}

// Aborts the output FIFO of each enabled channel. The first failure ends the loop, so later
// channels are then not aborted.
ZV_S32 ZvVdecForceQuitOutputF(ZV_S32 g, ZV_VDEC_GRP_ENG_T* p) {
    if (!p) {
        VLOG_CR("VdGrp=%d, input ptr == NULL!", g);
        return k_null;
    }
    for (ZV_U32 c = 0; c < p->stObj.uMaxChnNum; ++c) {
        if (!p->stObj.stChn[c].bChnEnable) continue;
        const ZV_S32 rc = ZV_Vdec_OutputF_Abort(&p->astChn[c].stOutputF);
        if (rc != 0) {
            VLOG_CR("VdGrp=%d, abort FAILED! 0x%x", g, rc);
            return rc;
        }
    }
    return 0;
}

// Succeeds as soon as one channel has its entry in astPpuCfg enabled; this is a different switch
// from the bChnEnable used above. A group with uMaxChnNum 0 fails like one with all channels
// disabled. The group pointer is not checked here, so it must be valid.
ZV_S32 _zv_vdec_check_all_chn_status(ZV_S32 g, ZV_VDEC_GRP_ENG_T* p) {
    for (ZV_U32 c = 0; c < p->stObj.uMaxChnNum; ++c)
        if (p->astPpuCfg[c].enabled == 1) return 0;
    VLOG_NOTICE("VdGrp=%d, enModId:%s, Prohibit all chn (count=%d) is disabled!", g, p->stObj.enModId == k_mod_jdec ? "JDEC" : "VDEC",
                p->stObj.uMaxChnNum);
    return static_cast<ZV_S32>(0xDC010103u);
}

}  // extern "C"
