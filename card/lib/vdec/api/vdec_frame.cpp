// ZV_VDEC_GetChnFrame and ZV_VDEC_ReleaseChnFrame: frames out of a channel's output FIFO with the
// caller's time-out, each pool plane referenced for the user until the frame comes back; the end
// of the stream reaches the user once per channel, and the last started group to end also ends a
// waiting select. ZvVdecForceEof puts an end-of-stream frame into every enabled channel's FIFO,
// ZvVdecForceError an error frame, which its getter answers with ZV_ERR_VDEC_STRM_ERROR.
#include <cerrno>
#include <cstring>

#include "vdec_grp_api.h"
#include "zv_sys_api.h"

using zv_vdec::code;

// Both hooks are weak: if no definition is linked in, their address is null, so each call below is
// guarded by a test of the function's own name. Without that test such a build would jump to
// address zero.
extern "C" ZV_S32 ZV_CdcDecGetFrameRecord(ZV_U32 VdGrp, ZV_U32 VdChn, ZV_VDEC_GRP_OBJ_T* pGrpObj, const ZV_VOID* pstFrameObj)
    __attribute__((weak));
extern "C" ZV_S32 ZV_CdcDecConsumedMark(ZV_U32 VdGrp, ZV_U32 VdChn, ZV_VDEC_GRP_OBJ_T* pGrpObj,
                                        const ZV_VIDEO_FRAME_INFO_T* pstFrameInfo) __attribute__((weak));

namespace {

// These have to be compile-time constants, because several of them serve as case labels in
// _zvVdecGetFrame.
constexpr ZV_S32 k_os = code(ZV_ERR_VDEC_OS);
constexpr ZV_S32 k_null = code(ZV_ERR_VDEC_NULL_PTR);
constexpr ZV_S32 k_not_perm = code(ZV_ERR_VDEC_NOT_PERM);
constexpr ZV_S32 k_unexist = code(ZV_ERR_VDEC_UNEXIST);
constexpr ZV_S32 k_illegal = code(ZV_ERR_VDEC_ILLEGAL_PARAM);
constexpr ZV_S32 k_flow_end = code(ZV_ERR_VDEC_FLOW_END);
constexpr ZV_S32 k_buf_empty = code(ZV_ERR_VDEC_BUF_EMPTY);
constexpr ZV_S32 k_strm_error = code(ZV_ERR_VDEC_STRM_ERROR);
constexpr ZV_S32 k_bad_chn = code(ZV_ERR_VDEC_INVALID_CHNID);
// The next two codes belong to the FIFO layer and are translated before they reach the user: depth
// 0 becomes NOT_PERM, and an abort during a read is treated as the end of the flow.
constexpr ZV_S32 k_depth0 = code(ZV_VDEC_INTER_ERR_FIFO_DEPTH_0);
constexpr ZV_S32 k_abort = code(ZV_VDEC_INTER_ERR_ABORT);
constexpr ZV_S32 k_blk_idle = 0, k_blk_released = 6;

// The top byte of a block id marks it as a pool block: 0x5E000003 >> 24 is 0x5E and passes, while
// 0x12000003 gives 0x12 and does not. Reference counting is done only for ids that pass.
bool pool_block(ZV_U32 blk) { return blk != 0 && (blk >> 24) == 0x5Eu; }
const char* sts(ZV_U32 s) { return ZV_VdecGrpStatusStr(static_cast<ZV_S32>(s)); }

// Drops the user references of planes [0, upto) of a frame; the first failure's code, else 0.
ZV_S32 drop_refs(ZV_S32 g, ZV_S32 c, const ZV_VIDEO_FRAME_INFO_T& f, int upto) {
    ZV_S32 first = 0;
    // The bound is exclusive, so a caller whose plane 2 failed passes 2 and only planes 0 and 1
    // are undone. A failing plane does not stop the loop; the remaining planes still lose their
    // references.
    for (int k = 0; k < upto; ++k) {
        const ZV_U32 blk = f.stVFrame.u32BlkId[k];
        // This must skip the same planes as the loop in VdecGetFrame that takes the references, or
        // the counts would no longer balance.
        if (!pool_block(blk)) continue;
        const ZV_S32 rc = ZV_POOL_DecreaseRefCnt_Inter(blk, ZV_ID_USER);
        if (rc != 0) {
            VLOG_CR("VdGrp=%d, VdChn=%d, ZV_POOL_DecreaseRefCnt_Inter failed! u32BlkId[%d]:0x%x, ret:0x%x %s!", g, c, k, blk, rc,
                    ZV_VdecRetStr(rc));
            if (first == 0) first = rc;
        }
    }
    return first;
}

// The end of a channel's flow reached the user: a started group counts as ended once, and the
// last one ends a waiting select.
ZV_S32 flow_end(ZV_S32 g, const ZV_VIDEO_FRAME_INFO_T& f) {
    ZV_VDEC_CTX_T* ctx = _zv_vdec_gstdec_get();
    // abStartPosted works as a latch for the whole group. With two channels, the first to reach
    // its end passes this test, posts and clears the latch; the second finds 0 and returns
    // FLOW_END with no further effect. A record that still holds a pool block is a picture and
    // never counts as the end of the group.
    if (!f.bEndOfStream || !ctx || !ctx->abStartPosted[g] || pool_block(f.stVFrame.u32BlkId[0])) {
        VLOG_ERR("[SDK_API] VdGrp=%d, bEndOfStream=%d, BlkId:0x%x", g, f.bEndOfStream, f.stVFrame.u32BlkId[0]);
        return k_flow_end;
    }
    VLOG_NOTICE("VdGrp=%d, bEndOfStream:1 FLOW_END", g);
    ZV_S32 rc = k_flow_end;
    if (sem_post(&ctx->semEndGrpNum) != 0) {
        VLOG_CR("VdGrp=%d: sem_post failed! %d", g, errno);
        rc = k_os;
    }
    // The semaphore is posted before this call, so the group is already counted when the select
    // side is told. Any non-zero result from here replaces rc, even the OS error of a failed post.
    const ZV_S32 q = ZvVdecSelectGrpQuit(g);
    if (q == k_flow_end)
        VLOG_NOTICE("VdGrp=%d, VdecSelectGrpQuit FLOW_END", g);
    else if (q != 0)
        VLOG_CR("VdGrp=%d, VdecSelectGrpQuit failed! 0x%x", g, q);
    if (q != 0) rc = q;
    // The latch is cleared whatever the post and the quit returned, so a later end of the same
    // flow does not post again until the latch is set anew.
    ctx->abStartPosted[g] = 0;
    return rc;
}

}  // namespace

// Takes the next entry under the channel's mtxChn and sorts it into three outcomes. A picture is
// copied out, referenced and left in the FIFO as read; an error record or a bare end mark is
// retired at once; a FIFO result without an entry is translated and returned. The lock stays held
// while the FIFO read waits up to ms. VdecReleaseFrame does not take it itself, so frames can come
// back during that wait.
extern "C" ZV_S32 VdecGetFrame(ZV_S32 g, ZV_S32 c, ZV_VDEC_GRP_ENG_T* p, ZV_VIDEO_FRAME_INFO_T* out, ZV_S32 ms) {
    if (!p) {
        VLOG_CR("VdGrp=%d, VdChn=%d, input ptr == NULL!", g, c);
        return k_null;
    }
    ZV_VDEC_CHN_OBJ_T& ch = p->astChn[c];
    int e = pthread_mutex_lock(&ch.mtxChn);
    if (e != 0) {
        VLOG_CR("VdGrp=%d, VdChn=%d, pthread_mutex_lock failed! %d", g, c, e);
        // EINVAL from pthread_mutex_lock means the mutex itself is not valid, which is read here
        // as a channel that does not exist.
        return e == EINVAL ? k_unexist : k_os;
    }
    // Each exit after the lock has to pass through this helper exactly once; it hands its argument
    // back so that unlocking and returning fit in one statement.
    auto leave = [&](ZV_S32 r) {
        pthread_mutex_unlock(&ch.mtxChn);
        return r;
    };
    if (!p->stObj.stChn[c].bChnEnable) {
        VLOG_ERR("VdGrp=%d, VdChn=%d, bChnEnable=0", g, c);
        return leave(k_not_perm);
    }
    ZV_VDEC_OUTPUTF_OBJ_T* entry = nullptr;
    ZV_S32 rc = ZV_Vdec_OutputF_Reading(&ch.stOutputF, &entry, ms);
    if (rc == k_depth0) {
        VLOG_WARN("VdGrp=%d, VdChn=%d: OutputF depth is 0", g, c);
        return leave(k_not_perm);
    }
    // An empty FIFO is reported as BUF_EMPTY, the code for which the API functions log a warning
    // instead of an error.
    if (rc == code(ZV_ERR_VDEC_QUEUE_EMPTY)) {
        VLOG_DBG("VdGrp=%d, VdChn=%d: OutputF_Reading ret:0x%x %s", g, c, rc, ZV_VdecRetStr(rc));
        return leave(k_buf_empty);
    }
    if (rc == k_flow_end || rc == k_abort) {
        VLOG_NOTICE("VdGrp=%d, VdChn=%d: OutputF_Reading ret:0x%x %s", g, c, rc, ZV_VdecRetStr(rc));
        // No entry came with this result, so the end mark is set by hand; flow_end does its group
        // accounting only for a record that carries it. The channel lock is dropped first, so the
        // semaphore and the select are handled without it.
        out->bEndOfStream = ZV_TRUE;
        leave(0);
        return flow_end(g, *out);
    }
    if (rc != 0) {
        VLOG_CR("VdGrp=%d, OutputF_Reading FAILED! 0x%x %s", g, rc, ZV_VdecRetStr(rc));
        return leave(rc);
    }
    if (!entry) {
        VLOG_CR("VdGrp=%d, VdChn=%d: OutputF_Reading failed!", g, c);
        return leave(k_null);
    }
    // This is a reference into the FIFO entry, not a copy, so every use of rec has to come before
    // the ReadMark that gives the entry up.
    const ZV_VDEC_FRAME_REC_T& rec = entry->stObjData;
    BIFO("VdGrp=%d, VdChn=%d, bi:%d, BlkId:0x%x, .u64SeqNum:%lld, s32DecFrmRet:0x%x, enBlkStatus:%s, enBlkDispatch:%s", g, c,
         rec.s32BufIdx, rec.stFrame.stVFrame.u32BlkId[0], static_cast<long long>(rec.stDecDetail.u64SeqNum),
         rec.stDecDetail.s32DecFrmRet, ZV_VdecFrameBlkStatusStr(rec.enBlkStatus), ZV_VdecFrameBlkStatusStr(rec.enBlkDispatch));
    ZV_S32 result = 0;
    if (rec.stDecDetail.s32DecFrmRet != 0) {
        // A frame with a decode error: nothing for the user, its frame object goes back.
        const bool in_range = rec.s32BufIdx >= 0 && rec.s32BufIdx < ZV_VDEC_FRAME_OBJ_NUM;
        // The index is checked before it is used, because a record made by ZvVdecForceError
        // carries -1 and has no frame object behind it.
        const ZV_VOID* obj_ptr = in_range ? &p->astFrameArea[c].astFrameObj[rec.s32BufIdx] : nullptr;
        VLOG_NOTICE("VdGrp=%d, VdChn=%d, bi:%d, .BlkId:0x%x, enBlkStatus:%s, .u64SeqNum:%lld, s32DecFrmRet:0x%x, pstDecFrameObj:%p", g,
                    c, rec.s32BufIdx, rec.stFrame.stVFrame.u32BlkId[0], ZV_VdecFrameBlkStatusStr(rec.enBlkStatus),
                    static_cast<long long>(rec.stDecDetail.u64SeqNum), rec.stDecDetail.s32DecFrmRet, obj_ptr);
        if (in_range) {
            ZV_VDEC_DEC_FRAME_OBJ_T& fo = p->astFrameArea[c].astFrameObj[rec.s32BufIdx];
            ZV_VDEC_FRAME_REC_T& obj = fo.stRec;
            if (obj.stFrame.stVFrame.u32BlkId[0])
                VLOG_CR("VdGrp=%d, VdChn=%d, bi:%d, .BlkId:0x%x, enBlkStatus:%s, .u64SeqNum:%lld, s32DecFrmRet:0x%x, pstDecFrameObj:%p",
                        g, c, rec.s32BufIdx, rec.stFrame.stVFrame.u32BlkId[0], ZV_VdecFrameBlkStatusStr(rec.enBlkStatus),
                        static_cast<long long>(rec.stDecDetail.u64SeqNum), rec.stDecDetail.s32DecFrmRet, obj_ptr);
            // The record in the FIFO is only a copy of the state; the frame object itself is
            // shared, so its status fields are changed under the object's own lock, nested inside
            // mtxChn.
            if (pthread_mutex_lock(&obj.lock) == 0) {
                obj.enBlkDispatch = k_blk_idle;
                // a picture buffer the failed picture holds stays with the object until the
                // consume scan gives it back to the decoder: an idle object is booked for the
                // next picture, and its buffer was lost (the decoder starved)
                obj.enBlkStatus = obj.stFrame.stVFrame.u32BlkId[0] || pool_block(fo.u32OutBlkId) ? k_blk_released : k_blk_idle;
                pthread_mutex_unlock(&obj.lock);
            }
        }
        // The code is only remembered here, because the entry still has to be counted off and
        // retired below. Returning now would leave an entry in the FIFO that the user has no frame
        // to release with.
        result = k_strm_error;
    } else {
        *out = rec.stFrame;
        // A reference per pool plane; when a later plane fails the earlier ones are dropped
        // again and the entry stays in the FIFO for the next call.
        for (int k = 0; k < 3; ++k) {
            const ZV_U32 blk = out->stVFrame.u32BlkId[k];
            if (!pool_block(blk)) continue;
            // The reference is taken while the entry is still in the FIFO and the channel is
            // locked, so the block is already held for the user when the call returns.
            if ((rc = ZV_POOL_IncreaseRefCnt_Inter(blk, ZV_ID_USER)) != 0) {
                VLOG_CR("VdGrp=%d, VdChn=%d, ZV_POOL_IncreaseRefCnt_Inter failed! u32BlkId[%d]:0x%x, 0x%x %s!", g, c, k, blk, rc,
                        ZV_VdecRetStr(rc));
                // Plane k itself got no reference, so k is the right exclusive bound: a failure at
                // plane 0 drops nothing.
                drop_refs(g, c, *out, k);
                // The copy is wiped because its blocks are no longer referenced for the user. It
                // also satisfies the check in _zvVdecGetFrame that a failed call carries no
                // picture.
                std::memset(out, 0, sizeof(*out));
                const ZV_S32 back = ZV_Vdec_OutputF_Unread(&ch.stOutputF, entry);
                if (back != 0) {  // the head was taken meanwhile: the frame goes back to the decoder
                    VLOG_CR("VdGrp=%d, VdChn=%d, OutputF_Unread 0x%x %s, frame dropped", g, c, back, ZV_VdecRetStr(back));
                    // The decoder is told first, since rec.stFrame lies inside the entry that the
                    // following ReadMark retires.
                    if (ZV_CdcDecConsumedMark) ZV_CdcDecConsumedMark(static_cast<ZV_U32>(g), static_cast<ZV_U32>(c), &p->stObj, &rec.stFrame);
                    ZV_Vdec_OutputF_ReadMark(&ch.stOutputF, entry);
                }
                return leave(rc);
            }
        }
        VLOG_DBG("VdGrp=%d, VdChn=%d, BlkId:0x%x, bEndOfStream %d", g, c, out->stVFrame.u32BlkId[0], out->bEndOfStream);
        BIFO("VdGrp=%d, VdChn=%d, BlkId:0x%x, bi:%d", g, c, out->stVFrame.u32BlkId[0], rec.s32BufIdx);
        // A failure of this hook is only logged: the picture is already referenced and still goes
        // to the user, and rc is overwritten by the next step.
        if (ZV_CdcDecGetFrameRecord && (rc = ZV_CdcDecGetFrameRecord(static_cast<ZV_U32>(g), static_cast<ZV_U32>(c), &p->stObj, &rec)) != 0)
            VLOG_CR("VdGrp=%d, VdChn=%d, GetFrameRecord failed! 0x%x %s!", g, c, rc, ZV_VdecRetStr(rc));
    }
    // Runs for pictures and error records alike, once per entry that gets this far. If it fails,
    // the user gets an error instead of a frame, so the references of all three planes are given
    // back; a failure in doing so takes precedence in the return value.
    if ((rc = _zv_vdec_grp_set_chn_decrease(g, c, p)) != 0) {
        VLOG_CR("VdGrp=%d, VdChn=%d, grp_set_chn_decrease failed! 0x%x %s!", g, c, rc, ZV_VdecRetStr(rc));
        leave(0);
        const ZV_S32 d = drop_refs(g, c, *out, 3);
        return d != 0 ? d : rc;
    }
    // Only an end mark without a picture counts, such as the zeroed record from force_record. A
    // last picture that has bEndOfStream set and a non-zero address is handed over like any other
    // frame with result 0.
    const bool eos_record = out->bEndOfStream && out->stVFrame.u64PhyAddr[0] == 0;
    if (eos_record) result = k_flow_end;
    // The entry is deliberately not marked as read here. It stays in the FIFO as the proof that
    // the user holds this frame, and VdecReleaseFrame looks it up there.
    if (result == 0) return leave(0);  // held by the user until released
    // Error records and bare end marks leave the user nothing to give back, so they are retired
    // now. If this fails it is only logged, and the user still gets the stream error or the end.
    if ((rc = ZV_Vdec_OutputF_ReadMark(&ch.stOutputF, entry)) != 0)
        VLOG_CR("VdGrp=%d, VdChn=%d, OutputF_ReadMark FAILED! 0x%x %s", g, c, rc, ZV_VdecRetStr(rc));
    leave(0);
    return result == k_flow_end ? flow_end(g, *out) : result;
}

// Undoes a successful VdecGetFrame in a fixed order: find the entry the frame came from, tell the
// decoder it was consumed, retire the entry, then drop the user's references. The references go
// last, so the blocks stay held while the decoder and the FIFO are updated.
extern "C" ZV_S32 VdecReleaseFrame(ZV_S32 g, ZV_S32 c, ZV_VDEC_GRP_ENG_T* p, const ZV_VIDEO_FRAME_INFO_T* f) {
    if (!p) {
        VLOG_CR("VdGrp=%d, VdChn=%d, input ptr == NULL!", g, c);
        return k_null;
    }
    VLOG_NOTICE("VdGrp=%d, VdChn=%d, BlkId:0x%x", g, c, f->stVFrame.u32BlkId[0]);
    ZV_VDEC_OUTPUTF_T& fifo = p->astChn[c].stOutputF;
    ZV_VDEC_OUTPUTF_OBJ_T* entry = nullptr;
    // The lookup uses the user's record, so the record has to come back as it was handed out. An
    // unknown frame ends as ILLEGAL_PARAM; that case is not logged here because
    // _zvVdecReleaseFrame prints its own hint for it.
    ZV_S32 rc = ZV_Vdec_OutputF_CheckIsReaded(&fifo, f, &entry);
    if (rc == k_depth0) return k_not_perm;
    if (rc != 0 || !entry) {
        if (rc != 0 && rc != k_illegal) VLOG_CR("VdGrp=%d, VdChn=%d, _OutputF_CheckIsReaded FAILED! 0x%x %s", g, c, rc, ZV_VdecRetStr(rc));
        return rc != 0 ? rc : k_illegal;
    }
    // A failure of the hook does not stop the release; rc is overwritten by the ReadMark result.
    if (ZV_CdcDecConsumedMark && (rc = ZV_CdcDecConsumedMark(static_cast<ZV_U32>(g), static_cast<ZV_U32>(c), &p->stObj, f)) != 0)
        VLOG_CR("VdGrp=%d, VdChn=%d, release frame FAILED! 0x%x %s", g, c, rc, ZV_VdecRetStr(rc));
    rc = ZV_Vdec_OutputF_ReadMark(&fifo, entry);
    if (rc == k_depth0) return k_not_perm;
    // FLOW_END from the FIFO still counts as a completed release, so the references below are
    // dropped and the code is passed up. With any other error the function returns here and the
    // user's references stay in place.
    if (rc != 0 && rc != k_flow_end) {
        VLOG_CR("VdGrp=%d, VdChn=%d, OutputF_ReadMark FAILED! 0x%x %s", g, c, rc, ZV_VdecRetStr(rc));
        return rc;
    }
    const ZV_S32 d = drop_refs(g, c, *f, 3);
    return d != 0 ? d : rc;
}

extern "C" {

// Adds argument checks, the delivered-frame counter and a log line per result around VdecGetFrame.
// The result code itself is returned unchanged in every case.
ZV_S32 _zvVdecGetFrame(ZV_S32 VdGrp, ZV_S32 VdChn, ZV_VDEC_GRP_ENG_T* pGrpObj, ZV_VIDEO_FRAME_INFO_T* pstFrameInfo,
                       ZV_S32 s32MilliSec) {
    const ZV_S32 g = VdGrp, c = VdChn;
    if (!pGrpObj || !pstFrameInfo) {
        VLOG_CR("VdGrp=%d, VdChn=%d, input ptr == NULL!", g, c);
        return k_null;
    }
    const ZV_S32 rc = VdecGetFrame(g, c, pGrpObj, pstFrameInfo, s32MilliSec);
    const ZV_VIDEO_FRAME_T& v = pstFrameInfo->stVFrame;
    const unsigned long long phy = v.u64PhyAddr[0];
    switch (rc) {
        case 0:
            // Only a frame with both a pool block and an address is counted. A zero width or
            // height merely adds a warning, and a frame without block or address is logged as
            // critical but still returned with 0.
            if (pool_block(v.u32BlkId[0]) && phy != 0) {
                if (v.u32Width == 0 || v.u32Height == 0)
                    VLOG_WARN("VdGrp=%d, VdChn=%d, %s, .u64PhyAddr[0]:0x%llx .u32BlkId[0]:0x%x,  u32Width:%d, u32Height:%d ", g, c,
                              ZV_VdecRetStr(rc), phy, v.u32BlkId[0], v.u32Width, v.u32Height);
                // VdecGetFrame has already released mtxChn, so that lock does not cover this
                // increment. Concurrent getters of one channel have to be kept apart by the
                // caller, as ZV_VDEC_GetChnFrame does with amtxChnFrame.
                ZV_U64& got = pGrpObj->astChn[c].u64GetFrameNum;
                got += 1;
                VLOG_DBG("VdGrp=%d, VdChn=%d, .u32BlkId[0]:0x%x .u64GetFrameNum:%lld", g, c, v.u32BlkId[0], static_cast<long long>(got));
            } else {
                VLOG_CR("VdGrp=%d, VdChn=%d, %s, .u64PhyAddr[0]:0x%llx .u32BlkId[0]:0x%x,  u32Width:%d, u32Height:%d ", g, c,
                        ZV_VdecRetStr(rc), phy, v.u32BlkId[0], v.u32Width, v.u32Height);
            }
            return rc;
        case k_buf_empty:
            VLOG_WARN("VdGrp=%d, VdChn=%d, %s! Please call ZV_VDEC_SendStream", g, c, ZV_VdecRetStr(rc));
            break;
        case code(ZV_ERR_VDEC_QUEUE_EMPTY):
            VLOG_WARN("VdGrp=%d, VdChn=%d, %s,, Please call ZV_VDEC_SendStream", g, c, ZV_VdecRetStr(rc));
            break;
        case code(ZV_ERR_VDEC_NOBUF):
            VLOG_ERR("VdGrp=%d, VdChn=%d, %s, Please call ZV_VDEC_ReleaseChnFrame", g, c, ZV_VdecRetStr(rc));
            break;
        case code(ZV_ERR_VDEC_NOMEM):
            VLOG_ERR("VdGrp=%d, VdChn=%d, %s, Suggest recall", g, c, ZV_VdecRetStr(rc));
            break;
        // The end of the flow is not an error, so nothing is logged here, but like the empty and
        // no-buffer results it goes on to the check below that no picture is left in the record.
        case k_flow_end:
            break;
        case k_strm_error:
            VLOG_DBG("VdGrp=%d, VdChn=%d, %s! ", g, c, ZV_VdecRetStr(rc));
            return rc;
        default:
            VLOG_CR("VdGrp=%d, VdChn=%d, GetFrame failed! 0x%x %s!", g, c, rc, ZV_VdecRetStr(rc));
            return rc;
    }
    // No frame for the user: the record must carry no picture.
    if (v.u32BlkId[0] != 0 || phy != 0 || v.u32Width != 0 || v.u32Height != 0)
        VLOG_CR("VdGrp=%d, VdChn=%d, %s .u64PhyAddr[0]:0x%llx .u32BlkId[0]:0x%x  u32Width:%d, u32Height:%d ", g, c, ZV_VdecRetStr(rc),
                phy, v.u32BlkId[0], v.u32Width, v.u32Height);
    return rc;
}

ZV_S32 _zvVdecReleaseFrame(ZV_S32 VdGrp, ZV_S32 VdChn, ZV_VDEC_GRP_ENG_T* pGrpObj, const ZV_VIDEO_FRAME_INFO_T* pstFrameInfo) {
    const ZV_S32 g = VdGrp, c = VdChn;
    if (!pGrpObj || !pstFrameInfo) {
        VLOG_CR("VdGrp=%d, VdChn=%d, input ptr == NULL!", g, c);
        return k_null;
    }
    const ZV_VIDEO_FRAME_T& v = pstFrameInfo->stVFrame;
    // A frame that does not look like a pool frame is only logged here and still passed on; the
    // FIFO lookup in VdecReleaseFrame decides whether it is accepted.
    const bool pool = pool_block(v.u32BlkId[0]);
    if (!pool || v.u64PhyAddr[0] == 0 || v.u32Width == 0 || v.u32Height == 0)
        VLOG_ERR("VdGrp=%d, VdChn=%d, %s, .u64PhyAddr[0]:0x%llx .u32BlkId[0]:0x%x,  u32Width:%d, u32Height:%d ", g, c,
                 "not a pool frame", static_cast<unsigned long long>(v.u64PhyAddr[0]), v.u32BlkId[0], v.u32Width, v.u32Height);
    const ZV_S32 rc = VdecReleaseFrame(g, c, pGrpObj, pstFrameInfo);
    if (rc == k_flow_end)
        VLOG_INFO("VdGrp=%d, VdChn=%d, ZV_ERR_VDEC_FLOW_END", g, c);
    else if (rc == k_illegal)
        VLOG_CR("VdGrp=%d, VdChn=%d, failed! 0x%x, Please make sure (pstFrameInfo) is obtained from ZV_VDEC_GetChnFrame without any "
                "modification ",
                g, c, rc);
    else if (rc != 0)
        VLOG_CR("VdGrp=%d, VdChn=%d, ReleaseFrame failed! 0x%x %s", g, c, rc, ZV_VdecRetStr(rc));
    // FLOW_END is counted too, because VdecReleaseFrame returns it only after the entry was
    // retired and the references were dropped.
    if ((rc == 0 || rc == k_flow_end) && pool) {
        ZV_U64& back = pGrpObj->astChn[c].u64ReleaseFrameNum;
        back += 1;
        VLOG_DBG("VdGrp=%d, VdChn=%d, .u32BlkId[0]:0x%lx .u64ReleaseFrameNum:%lld", g, c, static_cast<unsigned long>(v.u32BlkId[0]),
                 static_cast<long long>(back));
    }
    return rc;
}

namespace {

// Puts an end-of-stream frame (err 0) or an error frame of no picture (err, its decode result)
// into every enabled channel's FIFO.
ZV_S32 force_record(ZV_S32 g, ZV_VDEC_GRP_ENG_T* p, ZV_S32 err) {
    if (!p) {
        VLOG_CR("VdGrp=%d, input ptr == NULL!", g);
        return k_null;
    }
    for (ZV_U32 c = 0; c < p->stObj.uMaxChnNum; ++c) {
        // Disabled channels are passed over, as VdecGetFrame refuses to read from them anyway.
        if (!p->stObj.stChn[c].bChnEnable) continue;
        ZV_VDEC_FRAME_REC_T eos;
        // Zeroing leaves the block ids and addresses at 0, which is what lets VdecGetFrame
        // recognise the end-of-stream record as a bare mark and not as a picture.
        std::memset(&eos, 0, sizeof(eos));
        eos.enBlkStatus = ZV_VDEC_FRAME_BLK_OUTPUT_FIFO;
        eos.stFrame.enModId = p->stObj.enModId;
        if (err != 0) {
            eos.s32BufIdx = -1;  // no frame object
            // A non-zero decode result is what sends VdecGetFrame into its error branch. The value
            // itself appears only in the logs there; the getter's answer is STRM_ERROR whichever
            // code is stored.
            eos.stDecDetail.s32DecFrmRet = err;
            VLOG_NOTICE("VdGrp=%d, VdChn=%d, error frame 0x%x", g, c, err);
        } else {
            eos.stFrame.bEndOfStream = ZV_TRUE;
            VLOG_NOTICE("VdGrp=%d, VdChn=%d, .bEndOfStream:1", g, c);
        }
        ZV_VDEC_FRAME_REC_T dropped;
        ZV_U32 was_dropped = 0;
        // The forced write may push out a record that no user has seen. It is handed back in
        // dropped, and its frame object has to be put right here because no getter will ever do
        // it.
        const ZV_S32 rc = ZV_Vdec_OutputF_FroceWriting(&p->astChn[c].stOutputF, &eos, &dropped, &was_dropped);
        if (rc == 0 || rc == k_flow_end) {
            // The range test also covers a pushed-out error record, whose index of -1 belongs to
            // no frame object.
            if (was_dropped && dropped.s32BufIdx >= 0 && dropped.s32BufIdx < ZV_VDEC_FRAME_OBJ_NUM) {
                ZV_VDEC_FRAME_REC_T& obj = p->astFrameArea[c].astFrameObj[dropped.s32BufIdx].stRec;
                const int e = pthread_mutex_lock(&obj.lock);
                if (e != 0) {
                    VLOG_CR("VdGrp=%d, VdChn=%d, pthread_mutex_lock failed! %d", g, c, e);
                    return e == EINVAL ? k_unexist : k_os;
                }
                // A displaced record with a block leaves its object as released, so the buffer is
                // still to be given back; one without a block makes the object idle at once.
                obj.enBlkStatus = dropped.stFrame.stVFrame.u32BlkId[0] ? k_blk_released : k_blk_idle;
                pthread_mutex_unlock(&obj.lock);
            }
        } else if (rc == code(ZV_ERR_VDEC_QUEUE_FULL) || rc == k_depth0 || rc == k_abort) {
            // A FIFO that is full, has depth 0 or was aborted is no failure: this channel gets no
            // record and the loop goes on. Any other error ends the loop, so later channels are
            // not served.
            VLOG_NOTICE("VdGrp=%d, VdChn=%d, %s", g, c, ZV_VdecRetStr(rc));
        } else {
            VLOG_CR("VdGrp=%d, VdChn=%d, OutputF_FroceWriting FAILED! 0x%x %s", g, c, rc, ZV_VdecRetStr(rc));
            return rc;
        }
    }
    return 0;
}

}  // namespace

ZV_S32 ZvVdecForceEof(ZV_S32 g, ZV_VDEC_GRP_ENG_T* p) { return force_record(g, p, 0); }

// An err of 0 would make force_record build an end-of-stream record, so it is replaced by
// STRM_ERROR to keep this call an error in every case.
ZV_S32 ZvVdecForceError(ZV_S32 g, ZV_VDEC_GRP_ENG_T* p, ZV_S32 err) { return force_record(g, p, err != 0 ? err : k_strm_error); }

// Checks the arguments and the group state, takes the channel's retrieval lock, checks the state
// again and then calls the group's get operation. The second check is needed because the wait for
// the lock can be long and the group may have been stopped or destroyed meanwhile. The end of the
// stream is returned as FLOW_END and skips the failure log.
ZV_S32 ZV_VDEC_GetChnFrame(ZV_S32 VdGrp, ZV_S32 VdChn, ZV_VIDEO_FRAME_INFO_T* pstFrameInfo, ZV_S32 s32MilliSec) {
    const ZV_S32 g = VdGrp;
    VLOG_INFO("[SDK_API] VdGrp=%d, VdChn=%d, enter! s32MilliSec:%d", g, VdChn, s32MilliSec);
    auto fail = [&](ZV_S32 rc) {
        if (rc == k_buf_empty)
            VLOG_WARN("[SDK_API] VdGrp=%d, VdChn=%d, ERROR_CODE:0x%x %s, run FAILED!", g, VdChn, rc, ZV_VdecRetStr(rc));
        else
            VLOG_ERR("[SDK_API] VdGrp=%d, VdChn=%d, ERROR_CODE:0x%x %s, run FAILED!", g, VdChn, rc, ZV_VdecRetStr(rc));
        return rc;
    };
    // This has to come first, because g is used as an index into the context's arrays from here
    // on.
    ZV_S32 rc = _zv_vdec_gstdec_check(g);
    if (rc != 0) {
        VLOG_CR("VdGrp=%d, gstdec_check failed!", g);
        return fail(rc);
    }
    // The limits are inclusive: -1, 0 and 65535 pass, while -2 and 65536 are refused as
    // ILLEGAL_PARAM.
    if (s32MilliSec < -1 || s32MilliSec > 65535) {
        VLOG_CR("VdGrp=%d, VdChn=%d, s32MilliSec=%d over range [-1, 65535].", g, VdChn, s32MilliSec);
        return fail(k_illegal);
    }
    if (!pstFrameInfo) {
        VLOG_CR("VdGrp=%d, VdChn=%d, pstFrameInfo == NULL", g, VdChn);
        return fail(k_null);
    }
    // Cleared before the remaining checks, so that from here on a failing call leaves an empty
    // record and not a stale frame. The end handling relies on it as well: flow_end takes a
    // left-over pool block id for a picture.
    std::memset(pstFrameInfo, 0, sizeof(*pstFrameInfo));
    // This guards the arrays indexed by the user's channel number, the locks and the flow-end
    // flags. The inner channel number is checked separately once it is known.
    if (VdChn < 0 || VdChn > 2) {
        VLOG_CR("VdGrp=%d, VdChn=%d, over range:[0, %d]", g, VdChn, 2);
        return fail(k_bad_chn);
    }
    ZV_VDEC_CTX_T* ctx = _zv_vdec_gstdec_get();
    ZV_VDEC_GRP_SLOT_T* slot = &ctx->astGrpSlot[g];
    auto ended = [&]() {
        pstFrameInfo->bEndOfStream = ZV_TRUE;
        VLOG_NOTICE("[SDK_API] VdGrp=%d, VdChn=%d, run done! bEndOfStream:%d, FLOW_END u32BlkId[0]:0x%x, u64GetFrameNum:%lld", g, VdChn, 1,
                    0u, 0ll);
        return k_flow_end;
    };
    // The state rules; 1 to go on, else the result. `locked`: the channel's retrieval lock is held.
    auto state_rule = [&](bool locked) -> ZV_S32 {
        // The status is read anew on each call, so the pass under the lock sees a change made
        // since the first pass.
        const ZV_U32 st = slot->enGrpStatus;
        switch (st) {
            case ZV_VDEC_GRP_STS_INIT:
                VLOG_ERR("VdGrp=%d, VdChn=%d, Prohibit GRP_Status:%s Please call ZV_VDEC_CreateGrp first! ", g, VdChn, sts(st));
                return k_unexist;
            case ZV_VDEC_GRP_STS_DESTROYED:
                // A destroyed group still owes each flagged channel one FLOW_END. The first pass
                // only returns 1 to go on to the lock; the locked pass clears the flag and reports
                // the end. Of two threads calling together, one gets FLOW_END and the next finds
                // the flag at 0 and gets UNEXIST.
                if (ctx->bChnFlowEnd[g][VdChn]) {
                    if (!locked) return 1;  // decided under the lock
                    ctx->bChnFlowEnd[g][VdChn] = 0;
                    VLOG_DBG("VdGrp=%d, VdChn=%d, unexist! return ZV_ERR_VDEC_FLOW_END", g, VdChn);
                    return ended();
                }
                VLOG_ERR("VdGrp=%d, VdChn=%d, Prohibit GRP_Status:%s Please call ZV_VDEC_CreateGrp first! ", g, VdChn, sts(st));
                return k_unexist;
            case ZV_VDEC_GRP_STS_DESTROYING:
                VLOG_ERR("VdGrp=%d, VdChn=%d, Prohibit GRP_Status:%s, ZV_ERR_VDEC_FLOW_END ", g, VdChn, sts(st));
                // The flag is changed only with the lock held. The unlocked pass reports the end
                // too, but leaves the flag set.
                if (locked) ctx->bChnFlowEnd[g][VdChn] = 0;
                return ended();
            case ZV_VDEC_GRP_STS_CREATED:
            case ZV_VDEC_GRP_STS_RESET:
                VLOG_ERR("VdGrp=%d, VdChn=%d, Prohibit GRP_Status:%s Please call ZV_VDEC_StartRecvStream first!", g, VdChn, sts(st));
                return k_unexist;
            case ZV_VDEC_GRP_STS_STARTED:
            case ZV_VDEC_GRP_STS_STOPPED:
                return 1;
            default:
                VLOG_ERR("VdGrp=%d, VdChn=%d, Prohibit GRP_Status:%sPlease call ZV_VDEC_StartRecvStream first!", g, VdChn, sts(st));
                return k_not_perm;
        }
    };
    rc = state_rule(false);
    if (rc == k_flow_end) return rc;
    if (rc != 1) return fail(rc);
    // The lock is held through the whole FIFO wait, so a second getter of the same channel can
    // block here for longer than its own s32MilliSec, which only starts to count in the FIFO read.
    int e = pthread_mutex_lock(&slot->amtxChnFrame[VdChn]);
    if (e != 0) {
        VLOG_CR("VdGrp=%d, VdChn=%d, pthread_mutex_lock failed! 0x%x", g, VdChn, e);
        return fail(k_os);
    }
    auto unlock = [&](ZV_S32 r) {
        if (pthread_mutex_unlock(&slot->amtxChnFrame[VdChn]) != 0) {
            VLOG_CR("VdGrp=%d, VdChn=%d, pthread_mutex_unlock failed! 0x%x", g, VdChn, e);
            return k_os;
        }
        return r;
    };
    rc = state_rule(true);
    if (rc == k_flow_end) return unlock(rc);
    if (rc != 1) return fail(unlock(rc));
    // The engine pointer is fetched only now, under the lock, because one read earlier could have
    // gone stale during the wait.
    ZV_VDEC_GRP_ENG_T* p = ZV_VdecGrpEng(ctx->pGrpObj[g]);
    if (!p) {
        // The status allowed the call but the group object is gone. A pending end is still
        // delivered once; otherwise the group is reported as not existing.
        if (ctx->bChnFlowEnd[g][VdChn]) {
            ctx->bChnFlowEnd[g][VdChn] = 0;
            return unlock(ended());
        }
        VLOG_CR("VdGrp=%d, VdChn=%d, unexist! Please call ZV_VDEC_CreateGrp first", g, VdChn);
        return fail(unlock(k_unexist));
    }
    ZV_S32 c = 0;
    // Translates the user's channel number into the engine's own. From here on c indexes the
    // engine's arrays, while the lock and the flags stay with VdChn.
    if ((rc = _zv_vdec_get_interChn(g, VdChn, &c, &p->stObj)) != 0) {
        VLOG_CR("VdGrp=%d, VdChn=%d, _zv_vdec_get_interChn failed! %s", g, VdChn, ZV_VdecRetStr(rc));
        return fail(unlock(rc));
    }
    if (c < 0 || static_cast<ZV_U32>(c) >= p->stObj.uMaxChnNum) {
        VLOG_CR("VdGrp=%d, VdChn=%d, over range:[0, %d]", g, VdChn, static_cast<int>(p->stObj.uMaxChnNum) - 1);
        return fail(unlock(k_bad_chn));
    }
    rc = _zv_vdec_ops()->pfnGetFrame(g, c, p, pstFrameInfo, s32MilliSec);
    // The counter is copied while the lock is still held, so that p is not touched after the
    // unlock.
    const ZV_U64 got = p->astChn[c].u64GetFrameNum;
    rc = unlock(rc);
    if (rc == 0) {
        VLOG_INFO("[SDK_API] VdGrp=%d, VdChn=%d, run done! bEndOfStream:%d, s32Ret:%s, u32BlkId[0]:0x%x, .u64PhyAddr[0]:0x%llx, "
                  ".u64SeqNum:%lld, u64GetFrameNum:%lld",
                  g, VdChn, pstFrameInfo->bEndOfStream, ZV_VdecRetStr(rc), pstFrameInfo->stVFrame.u32BlkId[0],
                  static_cast<unsigned long long>(pstFrameInfo->stVFrame.u64PhyAddr[0]),
                  static_cast<long long>(pstFrameInfo->stVFrame.u64SeqNum), static_cast<long long>(got));
        return 0;
    }
    // A stream error concerns one picture and not the call, so it is returned without the failure
    // log.
    if (rc == k_strm_error) {
        VLOG_NOTICE("[SDK_API] VdGrp=%d, VdChn=%d, run done! s32Ret:%s, u64GetFrameNum:%lld", g, VdChn, ZV_VdecRetStr(rc),
                    static_cast<long long>(got));
        return rc;
    }
    if (rc == k_flow_end) {
        VLOG_NOTICE("[SDK_API] VdGrp=%d, VdChn=%d, run done! bEndOfStream:%d, FLOW_END u32BlkId[0]:0x%x, u64GetFrameNum:%lld", g, VdChn,
                    pstFrameInfo->bEndOfStream, pstFrameInfo->stVFrame.u32BlkId[0], static_cast<long long>(got));
        return rc;
    }
    return fail(rc);
}

// Follows the same pattern as ZV_VDEC_GetChnFrame, with checks, lock, second state check and
// channel mapping, but does not alter the user's record.
ZV_S32 ZV_VDEC_ReleaseChnFrame(ZV_S32 VdGrp, ZV_S32 VdChn, const ZV_VIDEO_FRAME_INFO_T* pstFrameInfo) {
    const ZV_S32 g = VdGrp;
    VLOG_INFO("[SDK_API] VdGrp=%d, VdChn=%d, enter! ", g, VdChn);
    auto fail = [&](ZV_S32 rc) {
        VLOG_ERR("[SDK_API] VdGrp=%d, VdChn=%d, ERROR_CODE:0x%x %s, run FAILED!", g, VdChn, rc, ZV_VdecRetStr(rc));
        return rc;
    };
    ZV_S32 rc = _zv_vdec_gstdec_check(g);
    if (rc != 0) {
        VLOG_CR("VdGrp=%d, gstdec_check failed!", g);
        return fail(rc);
    }
    if (!pstFrameInfo) {
        VLOG_CR("VdGrp=%d, VdChn=%d, pstFrameInfo == NULL", g, VdChn);
        return fail(k_null);
    }
    ZV_VDEC_CTX_T* ctx = _zv_vdec_gstdec_get();
    ZV_VDEC_GRP_SLOT_T* slot = &ctx->astGrpSlot[g];
    VLOG_INFO("[SDK_API] VdGrp=%d, VdChn=%d, .u64PhyAddr[0]:0x%llx, BlkId[0]:0x%x GRP_Status:%s", g, VdChn,
              static_cast<unsigned long long>(pstFrameInfo->stVFrame.u64PhyAddr[0]), pstFrameInfo->stVFrame.u32BlkId[0],
              sts(slot->enGrpStatus));
    if (VdChn < 0 || VdChn > 2) {
        VLOG_CR("VdGrp=%d, VdChn=%d, over range:[0, %d]", g, VdChn, 2);
        return fail(k_bad_chn);
    }
    // DESTROYING is allowed here, although ZV_VDEC_GetChnFrame already answers FLOW_END in that
    // state, so that frames the user still holds can come back during the teardown.
    auto releasable = [](ZV_U32 s) {
        return s == ZV_VDEC_GRP_STS_STARTED || s == ZV_VDEC_GRP_STS_STOPPED || s == ZV_VDEC_GRP_STS_DESTROYING;
    };
    if (!releasable(slot->enGrpStatus)) {
        VLOG_ERR("VdGrp=%d, VdChn=%d, Prohibit GRP_Status:%sPlease call ZV_VDEC_StartRecvStream first!", g, VdChn, sts(slot->enGrpStatus));
        return fail(k_not_perm);
    }
    // Releasing has a lock of its own. If it shared amtxChnFrame, a getter waiting for a picture
    // would block the release that may free the buffer for that very picture.
    int e = pthread_mutex_lock(&slot->amtxChnRelease[VdChn]);
    if (e != 0) {
        VLOG_CR("VdGrp=%d, VdChn=%d, pthread_mutex_lock failed! 0x%x", g, VdChn, e);
        return fail(k_os);
    }
    auto unlock = [&](ZV_S32 r) {
        if (pthread_mutex_unlock(&slot->amtxChnRelease[VdChn]) != 0) return k_os;
        return r;
    };
    // Status and engine pointer are read again under the lock. A group that was destroyed or reset
    // during the wait is answered with UNEXIST, whereas the check before the lock answers NOT_PERM
    // for the same states.
    const ZV_U32 st = slot->enGrpStatus;
    ZV_VDEC_GRP_ENG_T* p = ZV_VdecGrpEng(ctx->pGrpObj[g]);
    if (st == ZV_VDEC_GRP_STS_INIT || st == ZV_VDEC_GRP_STS_DESTROYED || st == ZV_VDEC_GRP_STS_CREATED ||
        st == ZV_VDEC_GRP_STS_RESET) {
        VLOG_ERR("VdGrp=%d, VdChn=%d, Prohibit GRP_Status:%s Please call ZV_VDEC_CreateGrp first! ", g, VdChn, sts(st));
        return fail(unlock(k_unexist));
    }
    if (!releasable(st)) return fail(unlock(k_not_perm));
    if (!p) {
        VLOG_CR("VdGrp=%d, VdChn=%d, unexist! Please call ZV_VDEC_CreateGrp first", g, VdChn);
        return fail(unlock(k_unexist));
    }
    ZV_S32 c = 0;
    if ((rc = _zv_vdec_get_interChn(g, VdChn, &c, &p->stObj)) != 0) {
        VLOG_CR("VdGrp=%d, VdChn=%d, _zv_vdec_get_interChn failed! %s", g, VdChn, ZV_VdecRetStr(rc));
        return fail(unlock(rc));
    }
    if (c < 0 || static_cast<ZV_U32>(c) >= p->stObj.uMaxChnNum) {
        VLOG_CR("VdGrp=%d, VdChn=%d, over range:[0, %d]", g, VdChn, static_cast<int>(p->stObj.uMaxChnNum) - 1);
        return fail(unlock(k_bad_chn));
    }
    if (pstFrameInfo->bEndOfStream) {
        unlock(0);
        VLOG_INFO("[SDK_API] VdGrp=%d, VdChn=%d, .u32BlkId[0]:0x%x, .u64PhyAddr[0]:0x%llx run done!", g, VdChn,
                  pstFrameInfo->stVFrame.u32BlkId[0], static_cast<unsigned long long>(pstFrameInfo->stVFrame.u64PhyAddr[0]));
        return k_flow_end;
    }
    // Block id 0 is never a pool block, so such a record cannot be a delivered picture and is
    // refused before the FIFO is searched.
    if (pstFrameInfo->stVFrame.u32BlkId[0] == 0) {
        VLOG_CR("VdGrp=%d, VdChn=%d, Prohibit pstFrameInfo bEndOfStream:0 and u32BlkId[0]:0 ", g, VdChn);
        return fail(unlock(k_not_perm));
    }
    rc = _zv_vdec_ops()->pfnReleaseFrame(g, c, p, pstFrameInfo);
    rc = unlock(rc);
    // FLOW_END means the frame was taken back after the flow had ended, so it is logged as done
    // but still returned as FLOW_END; callers must not treat every non-zero result as a frame they
    // still hold.
    if (rc == 0 || rc == k_flow_end) {
        VLOG_INFO("[SDK_API] VdGrp=%d, VdChn=%d, .u32BlkId[0]:0x%x, .u64PhyAddr[0]:0x%llx run done!", g, VdChn,
                  pstFrameInfo->stVFrame.u32BlkId[0], static_cast<unsigned long long>(pstFrameInfo->stVFrame.u64PhyAddr[0]));
        return rc;
    }
    VLOG_ERR("[SDK_API] VdGrp=%d, VdChn=%d, ERROR_CODE:0x%x %s, .u32BlkId[0]:0x%x, .u64PhyAddr[0]:0x%llx , run FAILED!", g, VdChn, rc,
             ZV_VdecRetStr(rc), pstFrameInfo->stVFrame.u32BlkId[0], static_cast<unsigned long long>(pstFrameInfo->stVFrame.u64PhyAddr[0]));
    return rc;
}

}  // extern "C"
