// Pictures back to the codec: the user's get and release of a frame recorded in the channel's
// frame objects, and the consume scan that returns every picture no one holds any more.
#include <cerrno>
#include <cstring>

#include "vdec_base.h"
#include "vdec_cdc_pic.h"
#include "vdec_codes.h"
#include "vdec_log.h"
#include "vdec_outputf.h"
#include "zv_sys_api.h"

namespace {

// Recasts the unsigned code constants to the signed type the calls return, so the comparisons and
// returns below stay signed. The bit pattern is kept: a code with its top bit set becomes a
// negative number.
constexpr ZV_S32 code(unsigned c) { return static_cast<ZV_S32>(c); }
constexpr ZV_S32 k_null = code(ZV_ERR_VDEC_NULL_PTR);
constexpr ZV_S32 k_bad_addr = code(ZV_ERR_VDEC_BAD_ADDR);
constexpr ZV_S32 k_unexist = code(ZV_ERR_VDEC_UNEXIST);
constexpr ZV_S32 k_nobuf = code(ZV_ERR_VDEC_NOBUF);
constexpr ZV_S32 k_not_support = code(ZV_ERR_VDEC_NOT_SUPPORT);
constexpr ZV_S32 k_abort = code(ZV_VDEC_INTER_ERR_ABORT);
// Two results of VCDecPictureConsumed that the scan treats apart from a real failure: 14 leaves
// the object for a later scan, and -3 ends the scan with result 0.
constexpr ZV_S32 k_rv_aborted = 14, k_rv_not_init = -3;
// Buffer queue states told to the codec.
constexpr ZV_U32 k_q_returned = 0, k_q_got = 3, k_q_released = 4;

const char* blk(ZV_S32 s) { return ZV_VdecFrameBlkStatusStr(s); }
// Only the top byte decides: 0x5E000012 shifted right by 24 gives 0x5E and passes, while
// 0x12000012 gives 0x12 and fails. The scan asks the pool for a reference count only on ids that
// pass.
bool pool_block(ZV_U32 b) { return b != 0 && (b >> 24) == 0x5Eu; }
ZV_VDEC_GRP_ENG_T* eng(ZV_VDEC_GRP_OBJ_T* o) { return ZV_VdecGrpEng(o); }
// Can be null when the group has no decoder instance. ZV_CdcDecPpConsumed tests for that before
// its scan, so the consume step can use the result directly.
VCDecDecoderWrapper* inst_of(ZV_VDEC_GRP_OBJ_T* o) { return static_cast<VCDecDecoderWrapper*>(eng(o)->stDecInst.pDecInst); }
// Maps a pthread error number to a module code: EINVAL, the answer for a mutex that is not valid,
// becomes "unexist", and other errors become the general OS code.
ZV_S32 mutex_code(int e) { return e == EINVAL ? k_unexist : code(ZV_ERR_VDEC_OS); }

#define MOT(fmt, ...) VLOG_TRACE(fmt, ##__VA_ARGS__)

// The frame object's luma buffer told to the codec in queue state `st`.
ZV_S32 tell(ZV_VDEC_GRP_OBJ_T* o, const ZV_VDEC_FRAME_REC_T& r, ZV_U32 st, ZV_U32 c) {
    // The luma buffer comes from the codec picture saved in the record's decode details, so those
    // details must be filled in before this is called and must not have been cleared yet.
    const DwlLinearBuf luma = ZV_VdecPicCopyLoad(&r.stDecDetail).luma;
    return ZV_VdecCdcTellBuffer(inst_of(o), st, &luma, c);
}

ZV_VOID clear_obj(ZV_VDEC_DEC_FRAME_OBJ_T& f) {
    // Call with the object's lock held. The lock and the buffer index survive, since the slot
    // keeps its place in the array. With the block id at 0 the next scan fails the pool_block test
    // and passes over the slot.
    f.stRec.enBlkStatus = f.stRec.enBlkDispatch = ZV_VDEC_FRAME_BLK_IDLE;
    std::memset(&f.stRec.stFrame, 0, sizeof(f.stRec.stFrame));
    std::memset(&f.stRec.stDecDetail, 0, sizeof(f.stRec.stDecDetail));
    f.u32OutBlkId = 0;
    f.bUsrPicFrm = 0;
    f.enFrmObjEmpty = 0;
}

// Whether the consume scan may return object f in its present states.
bool returnable(ZV_U32 g, ZV_U32 c, const ZV_VDEC_DEC_FRAME_OBJ_T& f, ZV_S32 ref) {
    const ZV_VDEC_FRAME_REC_T& r = f.stRec;
    const ZV_S32 d = r.enBlkDispatch, s = r.enBlkStatus;
    if (d == ZV_VDEC_FRAME_BLK_IDLE) {
        // With no dispatch under way, the status alone decides. Idle, released and consumed may go
        // back. Consumed must be accepted here because an earlier scan may have set it and then
        // failed in the codec call.
        if (s == ZV_VDEC_FRAME_BLK_IDLE || s == ZV_VDEC_FRAME_BLK_RELEASED || s == ZV_VDEC_FRAME_BLK_CONSUMED) return true;
        MOT("[MOT]VdGrp=%d, VdChn=%d, BlkId:0x%x bi:%d, BlkRefCnt:%d, enBlkStatus:%s, enBlkDispatch:%s, u64SeqNum:%lld, s32DecFrmRet:0x%x", g,
            c, f.u32OutBlkId, r.s32BufIdx, ref, blk(s), blk(d), static_cast<long long>(r.stDecDetail.u64SeqNum), r.stDecDetail.s32DecFrmRet);
        return false;
    }
    // The object is still being prepared for output, so the picture stays whatever its status is.
    if (d == ZV_VDEC_FRAME_BLK_RESERVE || d == ZV_VDEC_FRAME_BLK_FILLED) {
        MOT("[MOT]VdGrp=%d, VdChn=%d, ->enBlkDispatch:%d", g, c, d);
        return false;
    }
    // The user holds the frame. ZV_CdcDecGetFrameRecord sets this state and ZV_CdcDecConsumedMark
    // changes it to released, after which a later scan can pass this point.
    if (s == ZV_VDEC_FRAME_BLK_GOT) {
        MOT("[MOT]VdGrp=%d, VdChn=%d, ->enBlkStatus:%d", g, c, s);
        return false;
    }
    return true;
}

// How the scan loop proceeds after an object: next moves to the following one, while stop ends the
// channel's scan and returns stop_rc, which may be 0.
enum class scan { next, done, stop };

// One object of the consume scan, under its lock; `R` is the running result.
scan consume_one(ZV_U32 g, ZV_U32 c, ZV_VDEC_GRP_OBJ_T* o, ZV_VDEC_DEC_FRAME_OBJ_T& f, ZV_S32& R, ZV_S32& stop_rc, bool& returned) {
    // The checks run from cheap to binding: block id, reference count, states, stop flag, output
    // queue. The states are not advanced until all of them pass, so an object that must wait is
    // left as it was for a later scan.
    ZV_VDEC_GRP_ENG_T* p = eng(o);
    ZV_VDEC_FRAME_REC_T& r = f.stRec;
    const ZV_S32 ret = r.stDecDetail.s32DecFrmRet;
    auto line = [&] {
        MOT("[MOT]VdGrp=%d, VdChn=%d, BlkId:0x%x bi:%d, max_buf_cnt:%d, enBlkStatus:%s, enBlkDispatch:%s, u64SeqNum:%lld, s32DecFrmRet:0x%x", g,
            c, f.u32OutBlkId, r.s32BufIdx, p->astFrameArea[c].u32FrameBlkMaxId + 1, blk(r.enBlkStatus), blk(r.enBlkDispatch),
            static_cast<long long>(r.stDecDetail.u64SeqNum), ret);
    };
    // A mark of 2 asks for a reset of the states and nothing more: the codec is not called and the
    // consumed counter does not move.
    if (f.enFrmObjEmpty == 2) {
        line();
        r.enBlkStatus = r.enBlkDispatch = ZV_VDEC_FRAME_BLK_IDLE;
        f.enFrmObjEmpty = 0;
        return scan::next;
    }
    // A slot without a pool block has no picture to return. The running result keeps the value
    // left by earlier objects.
    if (!pool_block(f.u32OutBlkId)) {
        if (ret != 0) line();
        return scan::next;
    }
    if (ret != 0) line();
    ZV_S32 ref = 0;
    R = ZV_POOL_CheckRefCnt(f.u32OutBlkId, &ref);
    if (R != 0) {
        VLOG_CR("VdGrp=%d: Pool CheckRefCnt BlkId=0x%x failed! ret:0x%x %s. BlkRefCnt=%d, ", g, f.u32OutBlkId, R, ZV_VdecRetStr(R), ref);
        return scan::next;
    }
    if (!returnable(g, c, f, ref)) return scan::next;
    if (ret != 0) MOT("[MOT]VdGrp=%d, VdChn=%d, bi:%d, BlkRefCnt:%d, will be set BLK_CONSUMED", g, c, r.s32BufIdx, ref);
    // Someone besides the last holder still references the block, so the codec must not write into
    // it yet. For example, a count of 2 waits, while 1 or 0 goes on.
    if (ref > 1) {
        MOT("[MOT]VdGrp=%d, VdChn=%d, bi:%d, .BlkId:0x%x, BlkRefCnt:%d, enBlkDispatch:%s, enBlkStatus:%s, u64SeqNum:%lld, s32DecFrmRet:0x%x", g,
            c, r.s32BufIdx, f.u32OutBlkId, ref, blk(r.enBlkDispatch), blk(r.enBlkStatus), static_cast<long long>(r.stDecDetail.u64SeqNum), ret);
        return scan::next;
    }
    if (ref < 0) {
        VLOG_ERR("VdGrp=%d, VdChn=%d, [bi:%d], BlkId:0x%x, BlkRefCnt:%d", g, c, r.s32BufIdx, f.u32OutBlkId, ref);
        return scan::next;
    }
    // Tested before the object is changed, so a stop request leaves its states and its place in
    // the output queue alone.
    if (ZV_VdecGflag_NeedStop(static_cast<ZV_S32>(g))) {
        VLOG_NOTICE("VdGrp=%d, GFLAG_ABORT", g);
        stop_rc = k_abort;
        return scan::stop;
    }
    ZV_U32 depth = 0;
    ZV_S32 rc = ZV_VdecOutputF_GetDepth(g, c, &depth);
    if (rc != 0) {
        VLOG_CR("VdGrp=%d, VdChn=%d ZV_VdecOutputF_GetDepth failed! ret:%s", g, c, ZV_VdecRetStr(rc));
        stop_rc = rc;
        return scan::stop;
    }
    // Queue handling applies only if the channel has an output queue, that is a depth other than
    // 0, and the object has got that far. The >= comparison depends on the order of the block
    // state values.
    if (depth != 0 && r.enBlkDispatch >= ZV_VDEC_FRAME_BLK_OUTPUT_FIFO) {
        auto wait_line = [&] {
            MOT("[BIFO]VdGrp=%d, VdChn=%d, bi:%d, .BlkId:0x%x, BlkRefCnt:%d, enBlkDispatch:%s, enBlkStatus:%s, wait BLK_OUTPUT_FIFO_DONE", g, c,
                r.s32BufIdx, f.u32OutBlkId, ref, blk(r.enBlkDispatch), blk(r.enBlkStatus));
        };
        if (r.enBlkStatus == ZV_VDEC_FRAME_BLK_OUTPUT_FIFO_DONE) {
            // The record has to leave the output queue before its picture goes back, or the queue
            // could still refer to a buffer the codec is refilling. A "try again" result leaves
            // the object for a later scan.
            rc = ZV_VdecOutputF_SeekPop(g, c, &r);
            if (rc == 0) {
                MOT("[MOT]VdGrp=%d, VdChn=%d SeekPop BlkId:0x%x, u64PrivateData:0x%llx", g, c, f.u32OutBlkId,
                    static_cast<unsigned long long>(r.stFrame.stVFrame.u64PrivateData));
            } else if (rc == code(ZV_VDEC_INTER_ERR_SEEK_TRY)) {
                wait_line();
                R = 0;
                return scan::next;
            } else if (rc == code(ZV_VDEC_INTER_ERR_SEEK_FAILED) || rc == code(ZV_ERR_VDEC_FLOW_END) ||
                       rc == code(ZV_VDEC_INTER_ERR_FIFO_DEPTH_0) || rc == k_abort || rc == code(ZV_ERR_VDEC_QUEUE_EMPTY)) {
                // These results do not hold the picture back: control falls through and the return
                // goes on.
                VLOG_INFO("VdGrp=%d, VdChn=%d _VdecOutputF_SeekPop ret:%s", g, c, ZV_VdecRetStr(rc));
            } else {
                VLOG_CR("VdGrp=%d, VdChn=%d _VdecOutputF_SeekPop failed! ret:%s", g, c, ZV_VdecRetStr(rc));
                stop_rc = rc;
                return scan::stop;
            }
        } else if (r.enBlkStatus == ZV_VDEC_FRAME_BLK_OUTPUT_FIFO) {
            wait_line();
            return scan::next;
        }
    }
    // Set before the codec is called. If that call fails, the object stays consumed, so a later
    // scan passes returnable() again and, as neither queue status matches any more, skips the
    // queue step and goes straight to the codec.
    r.enBlkStatus = ZV_VDEC_FRAME_BLK_CONSUMED;
    if (r.enBlkDispatch > ZV_VDEC_FRAME_BLK_RESERVE) r.enBlkDispatch = ZV_VDEC_FRAME_BLK_CONSUMED;
    const DecPicture pic = ZV_VdecPicCopyLoad(&r.stDecDetail);
    MOT("[MOT]VdGrp=%d, VdChn=%d, bi:%d, enter PictureConsumed BlkId:0x%x .luma.bus_address:0x%llx, .luma.BlkId:0x%x, bUsrPicFrm:%d "
        "u64SeqNum:%lld, s32DecFrmRet:0x%x ",
        g, c, r.s32BufIdx, f.u32OutBlkId, static_cast<unsigned long long>(pic.luma.bus_address), pic.luma.BlkId, f.bUsrPicFrm,
        static_cast<long long>(r.stDecDetail.u64SeqNum), ret);
    // User picture frames are not the codec's buffers, so it is neither told about them nor handed
    // them. They go directly to the clearing below and still count as consumed.
    if (!f.bUsrPicFrm) {
        // The queue state goes first and the picture second. If this call fails, the picture is
        // not handed over.
        if ((rc = tell(o, r, k_q_returned, c)) != 0) {
            VLOG_CR("VdGrp=%d, SetBufferInfo failed! 0x%x", g, rc);
            stop_rc = rc;
            return scan::stop;
        }
        rc = VCDecPictureConsumed(inst_of(o), &pic, c);
        if (rc == k_rv_aborted) {
            VLOG_NOTICE("VdGrp=%d, VdChn=%d, PictureConsumed ABORT! %d %s", g, c, rc, VCDecRetStr(rc));
            // An aborted return does not end the scan. This object keeps its consumed state and
            // its saved picture, and the following objects are still tried.
            R = k_abort;
            return scan::next;
        }
        // While the group's abort flag is up, any other failure is put down to the abort and is
        // not recorded as a fatal decoder error.
        if (rc != 0 && ZV_VdecGflag_Check(g, ZV_VDEC_GFLAG_ABORT)) {
            VLOG_NOTICE("VdGrp=%d, GFLAG_ABORT", g);
            stop_rc = k_abort;
            return scan::stop;
        }
        if (rc == k_rv_not_init) {
            stop_rc = 0;
            return scan::stop;
        }
        if (rc != 0) {
            for (int i = 0; i < 3; ++i) VLOG_CR("VdGrp=%d, VdChn=%d, PictureConsumed FAILED! %d %s", g, c, rc, VCDecRetStr(rc));
            // Other failures mark the instance as broken. With the exit code at 0, later calls of
            // ZV_CdcDecPpConsumed return early for groups other than JPEG. The caller gets 0, so
            // the error is passed on through this flag and not through the return value.
            p->stDecInst.bFatalErr = 1;
            p->stDewtThread.s32ExitCode = 0;
            p->stDotThread.s32ExitCode = 0;
            stop_rc = 0;
            return scan::stop;
        }
    }
    MOT("[MOT]VdGrp=%d, VdChn=%d, PictureConsumed done! BlkId:0x%x buf_id:%d", g, c, f.u32OutBlkId, pic.luma.qid);
    MOT("[MOT]VdGrp=%d, VdChn=%d, bi:%d, u64SeqNum:%lld, .BlkId:0x%x, enBlkDispatch:%s, enBlkStatus:%s, will be set ZV_VDEC_FRAME_BLK_IDLE", g,
        c, r.s32BufIdx, static_cast<long long>(r.stDecDetail.u64SeqNum), f.u32OutBlkId, blk(r.enBlkDispatch), blk(r.enBlkStatus));
    // Cleared only after the codec has accepted the picture, because the saved details are what a
    // retry would need.
    clear_obj(f);
    p->astChn[c].u64PpConsumedNum += 1;
    returned = true;
    return scan::next;
}

}  // namespace

extern "C" ZV_S32 ZV_CdcDecGetFrameRecord(ZV_U32 VdGrp, ZV_U32 VdChn, ZV_VDEC_GRP_OBJ_T* pGrpObj, const ZV_VOID* pstFrameObj) {
    if (!pGrpObj || VdChn >= ZV_VDEC_GRP_CHN_MAX) {
        VLOG_CR("VdGrp=%d, VdChn=%d, input ptr == NULL!", VdGrp, VdChn);
        return k_null;
    }
    if (!pstFrameObj) {
        VLOG_CR("VdGrp=%d, VdChn=%d, pstFrameObj ptr == NULL!", VdGrp, VdChn);
        return k_null;
    }
    const auto* u = static_cast<const ZV_VDEC_FRAME_REC_T*>(pstFrameObj);
    // The index comes from the caller's record and selects the array element, so it must be
    // checked before the object's address is formed.
    if (u->s32BufIdx < 0 || u->s32BufIdx >= ZV_VDEC_FRAME_OBJ_NUM) {
        VLOG_CR("VdGrp=%d, VdChn=%d, bi:%d out of range!", VdGrp, VdChn, u->s32BufIdx);
        return k_bad_addr;
    }
    ZV_VDEC_DEC_FRAME_OBJ_T& f = eng(pGrpObj)->astFrameArea[VdChn].astFrameObj[u->s32BufIdx];
    ZV_VDEC_FRAME_REC_T& r = f.stRec;
    const bool usr = (u->stFrame.stVFrame.u32FrameFlag & 1u) != 0;
    MOT("[BIFO]VdGrp=%d, VdChn=%d, bi:%d, bEndOfStream:%d, .BlkId:0x%x, enBlkStatus:%s, bUsrPicFrm:%d", VdGrp, VdChn, u->s32BufIdx,
        u->stFrame.bEndOfStream, u->stFrame.stVFrame.u32BlkId[0], blk(r.enBlkStatus), usr);
    int e = pthread_mutex_lock(&r.lock);
    if (e != 0) {
        VLOG_CR("VdGrp=%d, VdChn=%d, pthread_mutex_lock failed! %d", VdGrp, VdChn, e);
        return mutex_code(e);
    }
    ZV_S32 rc = 0;
    // An end of stream record without a block carries no picture. Nothing will be released for it
    // later, so its slot is freed at once.
    if (u->stFrame.stVFrame.u32BlkId[0] == 0 && u->stFrame.bEndOfStream) {
        clear_obj(f);
    } else if (usr) {
        r.enBlkStatus = ZV_VDEC_FRAME_BLK_GOT;
    } else {
        // The caller's frame and decode details are written back into the object first, because
        // tell() below reads the luma buffer from them, as do the later release and consume steps.
        r.stFrame = u->stFrame;
        r.stDecDetail = u->stDecDetail;
        MOT("[BIFO]VdGrp=%d, VdChn=%d, bi:%d, BlkId:0x%x, .u64SeqNum:%lld, s32DecFrmRet:0x%x, enBlkStatus:%s, enBlkDispatch:%s", VdGrp, VdChn,
            r.s32BufIdx, f.u32OutBlkId, static_cast<long long>(r.stDecDetail.u64SeqNum), r.stDecDetail.s32DecFrmRet, blk(r.enBlkStatus),
            blk(r.enBlkDispatch));
        r.enBlkStatus = ZV_VDEC_FRAME_BLK_GOT;
        MOT("[BIFO]VdGrp=%d, VdChn=%d, bi:%d, BlkId:0x%x enBlkStatus = ZV_VDEC_FRAME_BLK_GOT", VdGrp, VdChn, r.s32BufIdx, f.u32OutBlkId);
        if (!f.bUsrPicFrm && (rc = tell(pGrpObj, r, k_q_got, VdChn)) != 0) VLOG_CR("VdGrp=%d, _VCDecSetBufferInfo failed! 0x%x", VdGrp, rc);
    }
    if ((e = pthread_mutex_unlock(&r.lock)) != 0) {
        VLOG_CR("VdGrp=%d, VdChn=%d, pthread_mutex_unlock failed! %d", VdGrp, VdChn, e);
        return mutex_code(e);
    }
    return rc;
}

extern "C" ZV_S32 ZV_CdcDecConsumedMark(ZV_U32 VdGrp, ZV_U32 VdChn, ZV_VDEC_GRP_OBJ_T* pGrpObj, const ZV_VIDEO_FRAME_INFO_T* F) {
    if (!pGrpObj || !F || VdChn >= ZV_VDEC_GRP_CHN_MAX) {
        VLOG_CR("VdGrp=%d, input ptr == NULL!", VdGrp);
        return k_null;
    }
    ZV_VDEC_FRAME_AREA_T& area = eng(pGrpObj)->astFrameArea[VdChn];
    // The highest block index plus one, capped at the array size: a highest index of 7 gives 8
    // objects to search.
    const ZV_U32 n = area.u32FrameBlkMaxId + 1 < ZV_VDEC_FRAME_OBJ_NUM ? area.u32FrameBlkMaxId + 1 : ZV_VDEC_FRAME_OBJ_NUM;
    const ZV_U32 want = F->stVFrame.u32BlkId[0];
    VLOG_INFO("VdGrp=%d, VdChn=%d, max_buf_cnt:%d", VdGrp, VdChn, n);
    // The frame is found by its first block id, locking one object at a time. An id of 0 skips the
    // search, since empty slots hold 0 too, and ends in the bad address result.
    for (ZV_U32 bi = 0; want != 0 && bi < n; ++bi) {
        ZV_VDEC_DEC_FRAME_OBJ_T& f = area.astFrameObj[bi];
        ZV_VDEC_FRAME_REC_T& r = f.stRec;
        VLOG_DBG("VdGrp=%d, VdChn=%d, bi:%d, stDecFrameObj[VdChn].BlkId:0x%x, enBlkStatus:%s, ", VdGrp, VdChn, bi, f.u32OutBlkId,
                 blk(r.enBlkStatus));
        int e = pthread_mutex_lock(&r.lock);
        if (e != 0) {
            VLOG_CR("VdGrp=%d, VdChn=%d, pthread_mutex_lock failed! %d", VdGrp, VdChn, e);
            return mutex_code(e);
        }
        bool done = false;
        ZV_S32 rc = 0;
        if (r.enBlkStatus != ZV_VDEC_FRAME_BLK_CONSUMED && f.u32OutBlkId == want) {
            VLOG_NOTICE("VdGrp=%d, VdChn=%d, bi:%d, stDecFrameObj[VdChn].BlkId:0x%x, enBlkStatus:%s, will be set ZV_VDEC_FRAME_BLK_RELEASED",
                        VdGrp, VdChn, bi, f.u32OutBlkId, blk(r.enBlkStatus));
            // Only a frame the user holds can be released. Releasing the same frame twice finds it
            // no longer in this state, so the search runs on and normally ends in the bad address
            // result.
            if (r.enBlkStatus == ZV_VDEC_FRAME_BLK_GOT) {
                r.enBlkStatus = ZV_VDEC_FRAME_BLK_RELEASED;
                done = true;
                // This only reports the new queue state. The picture itself goes back in a later
                // ZV_CdcDecPpConsumed, once no other reference is left.
                if (!f.bUsrPicFrm && (rc = tell(pGrpObj, r, k_q_released, VdChn)) != 0)
                    VLOG_CR("VdGrp=%d, SetBufferInfo failed! 0x%x", VdGrp, rc);
            }
        } else if (f.u32OutBlkId != want) {
            VLOG_DBG("VdGrp=%d, VdChn=%d, bi:%d, Output BlkId:0x%x, .u32BlkId[0]:0x%x, dismatch", VdGrp, VdChn, bi, f.u32OutBlkId, want);
        }
        if ((e = pthread_mutex_unlock(&r.lock)) != 0) {
            VLOG_CR("VdGrp=%d, VdChn=%d, pthread_mutex_unlock failed! %d", VdGrp, VdChn, e);
            return mutex_code(e);
        }
        // Leaves only after the unlock above, and passes on the codec's answer even though the
        // object is already marked released.
        if (done) return rc;
    }
    VLOG_WARN("VdGrp=%d, VdChn=%d, max_buf_cnt:%d cannot find .u64PhyAddr[0]:0x%llx .u32BlkId[0]:0x%x", VdGrp, VdChn, n,
              static_cast<unsigned long long>(F->stVFrame.u64PhyAddr[0]), want);
    for (ZV_U32 bi = 0; bi < n; ++bi) {
        ZV_VDEC_DEC_FRAME_OBJ_T& f = area.astFrameObj[bi];
        // This pass only logs the states for diagnosis, so an object that cannot be locked is left
        // out and the result stays the same.
        if (pthread_mutex_lock(&f.stRec.lock) != 0) continue;
        VLOG_WARN("VdGrp=%d, VdChn=%d, bi:%d, .BlkId:0x%x, enBlkDispatch:%s, enBlkStatus:%s", VdGrp, VdChn, bi, f.u32OutBlkId,
                  blk(f.stRec.enBlkDispatch), blk(f.stRec.enBlkStatus));
        pthread_mutex_unlock(&f.stRec.lock);
    }
    return k_bad_addr;
}

extern "C" ZV_S32 ZV_CdcDecPpConsumed(ZV_U32 VdGrp, ZV_U32 VdChn, ZV_VDEC_GRP_OBJ_T* pGrpObj) {
    if (!pGrpObj || VdChn >= ZV_VDEC_GRP_CHN_MAX) {
        VLOG_CR("VdGrp=%d, input ptr == NULL!", VdGrp);
        return k_null;
    }
    ZV_VDEC_GRP_ENG_T* p = eng(pGrpObj);
    // JPEG images stand alone: after one the decoder could not take, the frames the caller
    // released still go back to it (kept here, they were lost to the group, and the images and
    // the end of stream behind starved until a reset). So do the frames of a video group whose
    // stream had a part the decoder does not support: the decode thread goes on with the packets
    // queued behind it, whose pictures need the buffers back to reach the end of stream.
    const ZV_S32 err = p->stDewtThread.s32ExitCode;
    if (p->stDecInst.bFatalErr && err != k_nobuf && err != k_not_support && pGrpObj->enModId != ZV_ID_JDEC) {
        VLOG_CR("VdGrp=%d, ->pstDewtCtrl->s32ErrCode:0x%x, ->pstDotCtrl->s32ErrCode:0x%x", VdGrp, p->stDewtThread.s32ExitCode,
                p->stDotThread.s32ExitCode);
        // Reported as success, so ZV_CdcDecChkGrpConsumed carries on with the group's other
        // channels.
        return 0;
    }
    if (!inst_of(pGrpObj)) return 0;
    ZV_VDEC_FRAME_AREA_T& area = p->astFrameArea[VdChn];
    const ZV_U32 n = area.u32FrameBlkMaxId + 1 < ZV_VDEC_FRAME_OBJ_NUM ? area.u32FrameBlkMaxId + 1 : ZV_VDEC_FRAME_OBJ_NUM;
    MOT("[MOT]VdGrp=%d, max_buf_cnt:%d", VdGrp, n);
    ZV_S32 R = 0;
    for (ZV_U32 bi = 0; bi < n; ++bi) {
        ZV_VDEC_DEC_FRAME_OBJ_T& f = area.astFrameObj[bi];
        // The lock is held across the whole step, codec calls included, so a get or release of the
        // same frame cannot change its state halfway through.
        int e = pthread_mutex_lock(&f.stRec.lock);
        if (e != 0) {
            VLOG_CR("VdGrp=%d, VdChn=%d, pthread_mutex_lock failed! %d", VdGrp, VdChn, e);
            return mutex_code(e);
        }
        ZV_S32 stop_rc = 0;
        bool returned = false;
        const scan s = consume_one(VdGrp, VdChn, pGrpObj, f, R, stop_rc, returned);
        if ((e = pthread_mutex_unlock(&f.stRec.lock)) != 0) {
            VLOG_CR("VdGrp=%d, VdChn=%d, pthread_mutex_unlock failed! %d", VdGrp, VdChn, e);
            return mutex_code(e);
        }
        // Looked at after the unlock, so that ending the scan early does not leave the object
        // locked.
        if (s == scan::stop) return stop_rc;
    }
    return R;
}

extern "C" ZV_S32 ZV_CdcDecChkGrpConsumed(ZV_U32 VdGrp, ZV_VDEC_GRP_OBJ_T* pGrpObj) {
    if (!pGrpObj) {
        VLOG_CR("VdGrp=%d, input ptr == NULL!", VdGrp);
        return k_null;
    }
    // Bounded by the group's own channel count and by the array size. The first channel with a
    // nonzero result ends the loop, so the channels after it wait for the next call.
    for (ZV_U32 c = 0; c < pGrpObj->uMaxChnNum && c < ZV_VDEC_GRP_CHN_MAX; ++c) {
        VLOG_DBG("VdGrp=%d, VdChn=%d", VdGrp, c);
        const ZV_S32 rc = ZV_CdcDecPpConsumed(VdGrp, c, pGrpObj);
        if (rc != 0) {
            // An abort is an expected way to end, so it is returned without an error line.
            if (rc != k_abort) VLOG_CR("VdGrp=%d, VdChn=%d, s32Ret:0x%x", VdGrp, c, rc);
            return rc;
        }
    }
    return 0;
}
