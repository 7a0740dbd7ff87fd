// A group's output thread: each cycle books one free frame object per channel, has the codec
// adapter fill them with the next decoded pictures and hands each filled one over to the linked
// modules, the channel's output FIFO, or both. The end of the stream pauses it until reception
// restarts; a failure stops the group's input side. Without a codec adapter's output step the
// thread only follows its controller.
#include <sched.h>

#include <cerrno>
#include <cstring>

#include "vdec_grp_api.h"
#include "vdec_time.h"
#include "zv_sys_api.h"

using zv_vdec::code;

extern "C" ZV_S32 ZV_CdcDecGetOutputFrames(ZV_U32 VdGrp, ZV_VDEC_GRP_OBJ_T* pGrpObj, ZV_VDEC_DEC_FRAME_OBJ_T** ppstDecFrameObj)
    __attribute__((weak));

namespace {

constexpr ZV_S32 k_null = code(ZV_ERR_VDEC_NULL_PTR);
constexpr ZV_S32 k_flow_end = code(ZV_ERR_VDEC_FLOW_END);
constexpr ZV_S32 k_full = code(ZV_ERR_VDEC_QUEUE_FULL);
constexpr ZV_S32 k_empty = code(ZV_ERR_VDEC_QUEUE_EMPTY);
constexpr ZV_S32 k_buf_empty = code(ZV_ERR_VDEC_BUF_EMPTY);
constexpr ZV_S32 k_depth0 = code(ZV_VDEC_INTER_ERR_FIFO_DEPTH_0);
constexpr ZV_S32 k_abort = code(ZV_VDEC_INTER_ERR_ABORT);
constexpr ZV_S32 k_check_failed = code(ZV_VDEC_INTER_ERR_CHECK_FAILED);
constexpr ZV_S32 k_run = code(ZV_ERR_VDEC_RUN_ERROR);
constexpr ZV_S32 k_strm = code(ZV_ERR_VDEC_STRM_ERROR);
constexpr ZV_S32 k_bad_addr = code(ZV_ERR_VDEC_BAD_ADDR);
constexpr ZV_S32 k_unexist = code(ZV_ERR_VDEC_UNEXIST);
constexpr ZV_S32 k_os = code(ZV_ERR_VDEC_OS);
constexpr ZV_S32 k_all_disabled = static_cast<ZV_S32>(0xDC010103u);
constexpr ZV_U32 k_preview = 0, k_playback = 1;
// How long one playback write waits for room in the FIFO.
constexpr ZV_S32 k_write_wait_ms = 100;

const char* blk(ZV_S32 s) { return ZV_VdecFrameBlkStatusStr(s); }
const char* pts(const ZV_VDEC_PTHREAD_T* t) { return ZV_VdecPthreadStatusStr(static_cast<ZV_S32>(t->enCurrStatus)); }
bool pool_block(ZV_U32 b) { return b != 0 && (b >> 24) == 0x5Eu; }

#define BIFO(fmt, ...)                                  \
    do {                                                \
        if (ZV_VdecDebugParamGet() & ZV_VDEC_DBG_BIFO) \
            VLOG_INFO("[BIFO]" fmt, ##__VA_ARGS__);     \
        else                                            \
            VLOG_DBG("[BIFO]" fmt, ##__VA_ARGS__);      \
    } while (0)

// How a step ends the thread: go on, leave normally, or leave with a code.
enum class next { go, leave_ok, leave_err };
struct verdict {
    next how = next::go;
    ZV_S32 rc = 0;
};

struct output_thread {
    ZV_VDEC_GRP_ENG_T* p;
    ZV_VDEC_PTHREAD_T* pt;
    ZV_S32 g;
    bool eos_seen = false;
    // Each channel FIFO's reset generation as the codec has handed out the cycle's pictures: a
    // picture the FIFO was reset or aborted after is never written to it. (Read after the hand-out:
    // a wait for a picture may span a reset and end with a picture queued after it.)
    ZV_U32 gen[ZV_VDEC_GRP_CHN_MAX] = {};

    bool destroying() const { return ZV_VdecGflag_Check(static_cast<ZV_U32>(g), ZV_VDEC_GFLAG_DESTROY) != 0; }

    // Control check C: only while the group is being destroyed.
    verdict control_check() {
        if (!destroying()) return {};
        return status_check();
    }

    verdict status_check() {
        const ZV_S32 rc = ZV_Vdec_Pthread_StatusCheck(pt);
        if (rc == 0 || rc == k_run) return {};  // nothing pending, or resumed from a pause
        if (rc == k_check_failed) {
            VLOG_NOTICE("VdGrp=%d, _Vdec_Pthread_StatusCheck FAILED", g);
            return {};
        }
        if (rc == k_flow_end) {
            VLOG_NOTICE("VdGrp=%d, Pthread_StatusCheck ZV_ERR_VDEC_FLOW_END", g);
            return {next::leave_ok, rc};
        }
        VLOG_CR("VdGrp=%d, Vdec_Pthread_StatusCheck failed! 0x%x", g, rc);
        return {next::leave_err, k_run};
    }

    // Pause P1. `mark` (not null): the resume mark taken when the cycle's pictures were handed
    // out; a resume asked for since then (a start after the stream's end was fetched) is kept.
    verdict pause(ZV_S32 why, const ZV_U32* mark = nullptr) {
        VLOG_NOTICE("VdGrp=%d, VdecOutputProcess ret:%s PthreadName:%s Pthread_Pause Enter, enCurrStatus:%s", g, ZV_VdecRetStr(why),
                    pt->pcPthreadName, pts(pt));
        const ZV_S32 rc = mark ? ZV_Vdec_Pthread_EnterPauseSince(pt, *mark) : ZV_Vdec_Pthread_EnterPause(pt);
        if (rc == 0) {
            VLOG_DBG("VdGrp=%d: Decode PthreadName:%s, pstDewtCtrl SetStatus:%s, enCurrStatus:%s, 0x%x ", g, pt->pcPthreadName,
                     ZV_VdecPthreadStatusStr(static_cast<ZV_S32>(pt->enSetStatus)), pts(pt), rc);
            return {};
        }
        if (rc == k_flow_end) {
            VLOG_INFO("VdGrp=%d, pstDotCtrl ZV_ERR_VDEC_FLOW_END", g);
            return {next::leave_ok, rc};
        }
        VLOG_CR("VdGrp=%d, _Vdec_Pthread_EnterPause failed! 0x%x", g, rc);
        return {next::leave_err, k_run};
    }

    // Frees the frame objects booked in this cycle (a later channel could not book).
    void unbook(ZV_VDEC_GRP_OUTPUT_T& out, ZV_U32 upto) {
        for (ZV_U32 c = 0; c < upto; ++c) {
            ZV_VDEC_DEC_FRAME_OBJ_T* o = out.pstDecFrameObj[c];
            if (!o || pthread_mutex_lock(&o->stRec.lock) != 0) continue;
            if (o->stRec.enBlkStatus == ZV_VDEC_FRAME_BLK_RESERVE) o->stRec.enBlkStatus = ZV_VDEC_FRAME_BLK_IDLE;
            if (o->stRec.enBlkDispatch == ZV_VDEC_FRAME_BLK_RESERVE) o->stRec.enBlkDispatch = ZV_VDEC_FRAME_BLK_IDLE;
            pthread_mutex_unlock(&o->stRec.lock);
            out.pstDecFrameObj[c] = nullptr;
        }
    }

    // Booking: 0 with one frame object per channel, QUEUE_FULL when a channel has none free.
    ZV_S32 book(ZV_VDEC_GRP_OUTPUT_T& out) {
        for (ZV_U32 c = 0; c < p->stObj.uMaxChnNum; ++c) {
            ZV_VDEC_FRAME_AREA_T& area = p->astFrameArea[c];
            ZV_VDEC_DEC_FRAME_OBJ_T* taken = nullptr;
            for (ZV_U32 i = 0; i < ZV_VDEC_FRAME_OBJ_NUM && !taken; ++i) {
                ZV_VDEC_DEC_FRAME_OBJ_T& o = area.astFrameObj[i];
                ZV_VDEC_FRAME_REC_T& r = o.stRec;
                const int e = pthread_mutex_lock(&r.lock);
                if (e != 0) {
                    VLOG_CR("VdGrp=%d, VdChn=%d, pthread_mutex_lock failed! %d", g, c, e);
                    unbook(out, c);
                    return e == EINVAL ? code(ZV_ERR_VDEC_UNEXIST) : code(ZV_ERR_VDEC_OS);
                }
                if (r.enBlkDispatch != ZV_VDEC_FRAME_BLK_IDLE || r.enBlkStatus != ZV_VDEC_FRAME_BLK_IDLE) {
                    BIFO("VdGrp=%d, VdChn=%d, bi:%d, .BlkId:0x%x, enBlkDispatch:%s, enBlkStatus:%s, > BLK_IDLE, continue, u64SeqNum:%lld, "
                         "s32DecFrmRet:0x%x",
                         g, c, i, o.u32OutBlkId, blk(r.enBlkDispatch), blk(r.enBlkStatus),
                         static_cast<long long>(r.stDecDetail.u64SeqNum), r.stDecDetail.s32DecFrmRet);
                } else if (o.enFrmObjEmpty == 0) {
                    r.enBlkStatus = r.enBlkDispatch = ZV_VDEC_FRAME_BLK_RESERVE;
                    std::memset(&r.stFrame, 0, sizeof(r.stFrame));
                    std::memset(&r.stDecDetail, 0, sizeof(r.stDecDetail));
                    r.u64AfterDetail = 0;
                    std::memset(r.au64TimeStamp, 0, sizeof(r.au64TimeStamp));
                    o.u32OutBlkId = o.bUsrPicFrm = o.ppFrmEnabled = o.enFrmObjEmpty = 0;
                    BIFO("VdGrp=%d, VdChn=%d, bi:%d, .BlkId:0x%x, enBlkDispatch:%s, enBlkStatus:%s, will be set BLK_RESERVE", g, c, i,
                         o.u32OutBlkId, blk(r.enBlkDispatch), blk(r.enBlkStatus));
                    taken = &o;
                }
                pthread_mutex_unlock(&r.lock);
            }
            if (taken) {
                if (area.u32FrameBlkMaxId < taken->u32Index) area.u32FrameBlkMaxId = taken->u32Index;
                out.pstDecFrameObj[c] = taken;
                continue;
            }
            VLOG_WARN("VdGrp=%d, VdChn=%d, QUEUE_FULL! max_buf_cnt:%d ", g, c, ZV_VDEC_FRAME_OBJ_NUM);
            for (ZV_VDEC_DEC_FRAME_OBJ_T& o : area.astFrameObj) {
                ZV_VDEC_FRAME_REC_T& r = o.stRec;
                if (r.stDecDetail.s32DecFrmRet == 0 || pthread_mutex_lock(&r.lock) != 0) continue;
                VLOG_WARN("VdGrp=%d, VdChn=%d, bi:%d, .BlkId:0x%x, enBlkDispatch:%s, enBlkStatus:%s, u64SeqNum:%lld, s32DecFrmRet:0x%x", g,
                          c, r.s32BufIdx, o.u32OutBlkId, blk(r.enBlkDispatch), blk(r.enBlkStatus),
                          static_cast<long long>(r.stDecDetail.u64SeqNum), r.stDecDetail.s32DecFrmRet);
                if (r.enBlkStatus != ZV_VDEC_FRAME_BLK_OUTPUT_FIFO && r.enBlkStatus != ZV_VDEC_FRAME_BLK_OUTPUT_FIFO_DONE &&
                    r.enBlkStatus != ZV_VDEC_FRAME_BLK_GOT)
                    r.enBlkStatus = ZV_VDEC_FRAME_BLK_IDLE;
                if (r.enBlkDispatch != ZV_VDEC_FRAME_BLK_OUTPUT_FIFO && r.enBlkDispatch != ZV_VDEC_FRAME_BLK_GOT)
                    r.enBlkDispatch = ZV_VDEC_FRAME_BLK_IDLE;
                pthread_mutex_unlock(&r.lock);
            }
            // The lower channels' bookings are given back, so no frame object stays reserved.
            unbook(out, c);
            ZV_SYS_Usleep(10000);
            VLOG_WARN("VdGrp=%d, ret:%s", g, "ZV_ERR_VDEC_QUEUE_FULL");
            return k_full;
        }
        return 0;
    }

    // Frees a frame object that has nothing to hand over this cycle.
    void free_obj(ZV_U32 c, ZV_VDEC_DEC_FRAME_OBJ_T* o, bool mark_empty, bool usr_pic = false) {
        ZV_VDEC_FRAME_REC_T& r = o->stRec;
        if (pthread_mutex_lock(&r.lock) != 0) return;
        r.enBlkStatus = r.enBlkDispatch = ZV_VDEC_FRAME_BLK_IDLE;
        if (mark_empty) {
            if (o->enFrmObjEmpty == 1)
                o->enFrmObjEmpty = 2;
            else if (o->enFrmObjEmpty != 0)
                VLOG_CR("VdGrp=%d, VdChn=%d, bi:%d, BlkId:0x%x, .u64SeqNum:%lld, s32DecFrmRet:0x%x, enFrmObjEmpty:%d, enBlkStatus:%s, "
                        "enBlkDispatch:%s",
                        g, c, r.s32BufIdx, o->u32OutBlkId, static_cast<long long>(r.stDecDetail.u64SeqNum), r.stDecDetail.s32DecFrmRet,
                        o->enFrmObjEmpty, blk(r.enBlkStatus), blk(r.enBlkDispatch));
        }
        if (usr_pic)
            BIFO("VdGrp=%d, VdChn=%d, bi:%d, BlkId:0x%x enBlkDispatch = ZV_VDEC_FRAME_BLK_IDLE", g, c, r.s32BufIdx, o->u32OutBlkId);
        else
            BIFO("VdGrp=%d, VdChn=%d, bi:%d, enFrmObjEmpty:%d, BlkId:0x%x enBlkDispatch = ZV_VDEC_FRAME_BLK_IDLE", g, c, r.s32BufIdx,
                 o->enFrmObjEmpty, o->u32OutBlkId);
        pthread_mutex_unlock(&r.lock);
    }

    // A picture the codec could not hand out: the cycle's frame objects go back (a filled pool
    // block to the codec), so that the next picture finds them.
    void drop_picture(ZV_VDEC_GRP_OUTPUT_T& out) {
        for (ZV_U32 c = 0; c < p->stObj.uMaxChnNum && c < ZV_VDEC_GRP_CHN_MAX; ++c) {
            ZV_VDEC_DEC_FRAME_OBJ_T* o = out.pstDecFrameObj[c];
            if (!o) continue;
            bool filled = false;
            if (pthread_mutex_lock(&o->stRec.lock) == 0) {
                filled = o->stRec.enBlkStatus == ZV_VDEC_FRAME_BLK_FILLED && pool_block(o->u32OutBlkId);
                pthread_mutex_unlock(&o->stRec.lock);
            }
            if (!filled) {
                free_obj(c, o, false);
                continue;
            }
            const ZV_S32 rc = _zv_vdec_frame_release(g, static_cast<ZV_S32>(c), o);
            if (rc != 0) VLOG_CR("VdGrp=%d, VdChn=%d, ZV_CdcDecSetFrameRelease failed %s", g, c, ZV_VdecRetStr(rc));
        }
    }

    // Gives the frame object back when the group goes away during a blocking write.
    ZV_S32 give_back(ZV_U32 c, ZV_VDEC_DEC_FRAME_OBJ_T* o) {
        const ZV_S32 rc = _zv_vdec_frame_release(g, static_cast<ZV_S32>(c), o);
        if (rc != 0) VLOG_CR("VdGrp=%d, VdChn=%d, ZV_CdcDecSetFrameRelease failed %s", g, c, ZV_VdecRetStr(rc));
        VLOG_NOTICE("VdGrp=%d, GFLAG_ABORT", g);
        return rc;
    }

    bool input_gone() const {
        const ZV_U32 s = p->enInGrpStatus;
        return s == ZV_VDEC_GRP_STS_STOPPED || s == ZV_VDEC_GRP_STS_DESTROYING || s == ZV_VDEC_GRP_STS_DESTROYED;
    }

    // The playback write (step 8): the code of the channel, *leave when the channel loop ends.
    ZV_S32 blocking_write(ZV_U32 c, ZV_VDEC_DEC_FRAME_OBJ_T* o, ZV_S32 dispatch_before, bool& leave, ZV_S32 cycle) {
        const ZV_S32 ci = static_cast<ZV_S32>(c);
        ZV_VDEC_FRAME_REC_T& r = o->stRec;
        ZV_VDEC_CHN_OBJ_T& ch = p->astChn[c];
        const ZV_VIDEO_FRAME_INFO_T& f = r.stFrame;
        VLOG_DBG("VdGrp=%d, VdChn=%d, u32BlkId[0]=0x%x, bEndOfStream:%d, .u64SeqNum:%lld, u64PTS=%lld ", g, c, f.stVFrame.u32BlkId[0],
                 f.bEndOfStream, static_cast<long long>(f.stVFrame.u64SeqNum), static_cast<long long>(f.stVFrame.u64PTS));
        for (bool again = false;; again = true, sched_yield()) {
            if (destroying()) {
                leave = true;
                return give_back(c, o);
            }
            if (again) VLOG_INFO("VdGrp=%d, VdChn=%d, BlkId:0x%x, output FIFO full, writing again", g, c, o->u32OutBlkId);
            if (pthread_mutex_lock(&r.lock) != 0) return cycle;
            if (r.enBlkStatus != ZV_VDEC_FRAME_BLK_FILLED) {
                BIFO("VdGrp=%d, VdChn=%d, ->enBlkStatus:%s", g, c, blk(r.enBlkStatus));
                pthread_mutex_unlock(&r.lock);
                return cycle;
            }
            BIFO("VdGrp=%d, VdChn=%d, bi:%d, .BlkId:0x%x, .u64SeqNum:%lld, s32DecFrmRet:0x%x, enBlkDispatch:%s, enBlkStatus:%s, will be set "
                 "ZV_VDEC_FRAME_BLK_OUTPUT_FIFO",
                 g, c, r.s32BufIdx, o->u32OutBlkId, static_cast<long long>(r.stDecDetail.u64SeqNum), r.stDecDetail.s32DecFrmRet,
                 blk(r.enBlkDispatch), blk(r.enBlkStatus));
            r.enBlkStatus = ZV_VDEC_FRAME_BLK_OUTPUT_FIFO;
            pthread_mutex_unlock(&r.lock);
            VLOG_DBG("[POB]VdGrp=%d, VdChn=%d, before Vdec_OutputF_Writing, BlkId:0x%x, u64PrivateData:0x%llx, s32DecFrmRet:0x%x", g, c,
                     o->u32OutBlkId, static_cast<unsigned long long>(f.stVFrame.u64PrivateData), r.stDecDetail.s32DecFrmRet);
            ZV_VdecTimeStampHook(&r.au64TimeStamp[4]);
            ZV_S32 rc = ZV_Vdec_OutputF_WritingOf(&ch.stOutputF, &r, k_write_wait_ms, gen[c]);
            if (rc == 0) {
                if (pool_block(f.stVFrame.u32BlkId[0])) ch.u64OutFifoWriteNum += 1;
                return rc;
            }
            if (rc == k_abort) {
                VLOG_NOTICE("VdGrp=%d, VdChn=%d, ZV_VDEC_INTER_ERR_ABORT", g, c);
                return rc;
            }
            if (rc == k_flow_end) {
                VLOG_NOTICE("VdGrp=%d, VdChn=%d, OutputF_Writing ret ZV_ERR_VDEC_FLOW_END", g, c);
                return rc;
            }
            if (rc != k_full && rc != k_depth0) {
                VLOG_CR("VdGrp=%d, VdChn=%d, bi:%d, .BlkId:0x%x, enBlkDispatch:%s, enBlkStatus:%s, OutputF_Writing FAILED! %s", g, c,
                        r.s32BufIdx, o->u32OutBlkId, blk(r.enBlkDispatch), blk(r.enBlkStatus), ZV_VdecRetStr(rc));
                leave = true;
                return rc;
            }
            if (destroying()) {
                leave = true;
                return give_back(c, o);
            }
            if (pthread_mutex_lock(&r.lock) == 0) {
                r.enBlkStatus = ZV_VDEC_FRAME_BLK_FILLED;
                r.enBlkDispatch = dispatch_before;
                pthread_mutex_unlock(&r.lock);
            }
            const bool eos_only = f.bEndOfStream && f.stVFrame.u32BlkId[0] == 0;
            if (eos_only) {
                if (ch.stOutputF.uOutFifoDepth != 0 || !input_gone()) continue;
                VLOG_NOTICE("VdGrp=%d, VdChn=%d, enInGrpStatus=%d, %s, 0x%x %s", g, c, p->enInGrpStatus,
                            ZV_VdecGrpStatusStr(static_cast<ZV_S32>(p->enInGrpStatus)), rc, ZV_VdecRetStr(rc));
                eos_seen = true;
                return rc;
            }
            if (r.stDecDetail.s32DecFrmRet != 0) continue;
            if (!f.bEndOfStream && !pool_block(f.stVFrame.u32BlkId[0])) {
                VLOG_CR("VdGrp=%d, VdChn=%d, bi:%d, enDisplayMode=%s, uOutFifoDepth=%d .u32FrameSize=0x%x, u64PTS=%lld ", g, c, r.s32BufIdx,
                        ZV_VdecDisplayModeStr(static_cast<ZV_S32>(p->enDisplayMode)), ch.stOutputF.uOutFifoDepth, f.stVFrame.u32FrameSize,
                        static_cast<long long>(f.stVFrame.u64PTS));
                return k_bad_addr;
            }
            const ZV_S32 d = _zv_vdec_chn_link_dispatch(g, ci, p, o);
            if (d == 0 || d == k_flow_end) {
                VLOG_NOTICE("VdGrp=%d, VdChn=%d, _vdec_chn_link_dispatch %s", g, c, ZV_VdecRetStr(d));
                return d;
            }
            if (d == k_bad_addr) return d;
            if (d != k_depth0) {
                VLOG_CR("VdGrp=%d, VdChn=%d, _vdec_chn_link_dispatch FAILED! 0x%x %s", g, c, d, ZV_VdecRetStr(d));
                leave = true;
                return d;
            }
            if (ch.stOutputF.uOutFifoDepth == 0) {
                ZV_VDEC_CTX_T* ctx = _zv_vdec_gstdec_get();
                if (ctx && ctx->astGrpSlot[g].enGrpStatus == ZV_VDEC_GRP_STS_DESTROYING) {
                    VLOG_NOTICE("VdGrp=%d, VdChn=%d, enInGrpStatus=%d, %s. return ZV_ERR_VDEC_FLOW_END! 0x%x %s", g, c, p->enInGrpStatus,
                                ZV_VdecGrpStatusStr(static_cast<ZV_S32>(p->enInGrpStatus)), d, ZV_VdecRetStr(d));
                    eos_seen = true;
                }
                const ZV_S32 rr = _zv_vdec_frame_release(g, ci, o);
                if (rr != 0) VLOG_CR("VdGrp=%d, VdChn=%d, ZV_CdcDecSetFrameRelease failed %s", g, c, ZV_VdecRetStr(rr));
                if (pool_block(f.stVFrame.u32BlkId[0])) p->u64OutFifoDropNum[c] += 1;
                return d;
            }
            if (pthread_mutex_lock(&r.lock) == 0) {
                r.enBlkStatus = ZV_VDEC_FRAME_BLK_FILLED;
                pthread_mutex_unlock(&r.lock);
            }
        }
    }

    // The output of channel c: the cycle code after it; *leave ends the channel loop.
    ZV_S32 channel_output(ZV_U32 c, ZV_VDEC_DEC_FRAME_OBJ_T* o, ZV_S32 cycle, bool& leave) {
        const ZV_S32 ci = static_cast<ZV_S32>(c);
        if (!o) {
            VLOG_CR("VdGrp=%d, VdChn=%d, ->pstDecFrameObj[ci] == NULL", g, c);
            leave = true;
            return k_null;
        }
        ZV_VDEC_FRAME_REC_T& r = o->stRec;
        const ZV_VIDEO_FRAME_INFO_T& f = r.stFrame;
        const ZV_S32 dec_ret = r.stDecDetail.s32DecFrmRet;
        const bool candidate = o->ppFrmEnabled ? (o->u32OutBlkId != 0 || dec_ret == k_strm || f.bEndOfStream)
                                               : (dec_ret == k_strm || (o->u32OutBlkId >> 24) == 0x5Eu);
        if (!candidate) {
            free_obj(c, o, !o->ppFrmEnabled);
            return cycle;
        }
        if (p->bUsrPicRound && !p->stUsrPic.bEnable[c]) {
            free_obj(c, o, false, true);
            return cycle;
        }
        // A picture the channel no longer takes (aborted by a reset or a channel disable while it
        // was queued) is given back by the fetch itself. From then on the monitor's consume scan
        // may clear the object at any time: nothing of it is read here any more.
        if (pthread_mutex_lock(&r.lock) == 0) {
            const ZV_S32 st = r.enBlkStatus;
            pthread_mutex_unlock(&r.lock);
            if (st != ZV_VDEC_FRAME_BLK_FILLED) {
                BIFO("VdGrp=%d, VdChn=%d, bi:%d, enBlkStatus:%s, given back during the fetch", g, c, r.s32BufIdx, blk(st));
                return cycle;
            }
        }
        const bool valid = dec_ret == 0 && f.stVFrame.u32BlkId[0] != 0;
        const bool eos = f.bEndOfStream == 1;
        const bool eos_only = eos && f.stVFrame.u32BlkId[0] == 0;
        if (eos) {
            VLOG_NOTICE("VdGrp=%d, VdChn=%d, bEndOfStream:1, BlkId:0x%x", g, c, o->u32OutBlkId);
            eos_seen = true;
        }
        ZV_U32 link = eos_only ? 0u : 1u;
        ZV_S32 dispatch_before = 0;
        if (pthread_mutex_lock(&r.lock) == 0) {
            if (dec_ret != 0) {
                r.enBlkDispatch = ZV_VDEC_FRAME_BLK_IDLE;
                link = 0;
            }
            dispatch_before = r.enBlkDispatch;
            pthread_mutex_unlock(&r.lock);
        }
        ZV_VdecTimeStampHook(&r.au64TimeStamp[3]);
        if (link) {
            const ZV_S32 rc = _zv_vdec_dispatch_and_outputf(g, ci, p, o, &link);
            if (rc == 0 || rc == k_full || rc == k_depth0)
                VLOG_INFO("VdGrp=%d, VdChn=%d, _vdec_dispatch_and_outputf ret:0x%x %s", g, c, rc, ZV_VdecRetStr(rc));
            else if (rc == k_flow_end || rc == k_abort)
                VLOG_NOTICE("VdGrp=%d, VdChn=%d, _vdec_dispatch_and_outputf ret:0x%x %s", g, c, rc, ZV_VdecRetStr(rc));
            else {
                VLOG_CR("VdGrp=%d, VdChn=%d, _vdec_dispatch_and_outputf ret:0x%x %s", g, c, rc, ZV_VdecRetStr(rc));
                leave = true;
                return rc;
            }
            cycle = rc;
        }
        if (!link) {
            BIFO("VdGrp=%d, VdChn=%d, ->bi:%d, .BlkId:0x%x, .s32DecFrmRet:0x%x, NONLINK, enBlkDispatch=%s, enBlkStatus:%s, pstDecFrameObj:%p ",
                 g, c, r.s32BufIdx, o->u32OutBlkId, dec_ret, blk(r.enBlkDispatch), blk(r.enBlkStatus), static_cast<void*>(o));
            // Forced writing drops the FIFO's oldest frame when it is full. A record with a
            // decode error takes that way in preview, and in playback only when the FIFO has no
            // depth; in playback it otherwise waits for room, so it never pushes out a picture.
            const bool force = p->enDisplayMode == k_preview || (dec_ret != 0 && p->astChn[c].stOutputF.uOutFifoDepth == 0);
            if (force) {
                const ZV_S32 rc = _zv_vdec_output_force_writing(g, ci, p, o);
                if (rc == k_abort) {
                    VLOG_ERR("VdGrp=%d, VdChn=%d, _vdec_output_force_writing ABORT", g, c);
                    leave = true;
                    return rc;
                }
                if (rc != 0 && rc != k_full && rc != k_flow_end && rc != k_depth0) {
                    VLOG_CR("VdGrp=%d, VdChn=%d, _vdec_output_force_writing ret:0x%x %s", g, c, rc, ZV_VdecRetStr(rc));
                    leave = true;
                    return rc;
                }
                VLOG_NOTICE("VdGrp=%d, VdChn=%d, _vdec_output_force_writing ret:0x%x %s", g, c, rc, ZV_VdecRetStr(rc));
                cycle = rc;
            } else if (p->enDisplayMode == k_playback) {
                cycle = blocking_write(c, o, dispatch_before, leave, cycle);
                if (leave) return cycle;
            }
        }
        if (valid) {
            const ZV_S32 rc = ZV_VdecFrmAmassDec(g, ci);
            if (rc != 0)
                VLOG_CR("VdGrp=%d, VdChn=%d, _VdecFrmAmassDec sRet:0x%x, bLinkState:%d, ->bEndOfStream:%d, .u32BlkId[0]:0x%x", g, c, rc, link,
                        f.bEndOfStream, f.stVFrame.u32BlkId[0]);
        } else {
            VLOG_NOTICE("VdGrp=%d, VdChn=%d, .s32DecFrmRet:0x%x, bValidFrame:%d, bEndOfStream:%d - %d, u32BlkId:0x%x, BlkId:0x%x, u32Width:%d, "
                        "enBlkDispatch:%s, enBlkStatus:%s",
                        g, c, dec_ret, valid, f.bEndOfStream, eos_seen, f.stVFrame.u32BlkId[0], o->u32OutBlkId, f.stVFrame.u32Width,
                        blk(r.enBlkDispatch), blk(r.enBlkStatus));
        }
        if (!eos_only) p->astChn[c].bLinkState = link;
        VLOG_DBG("VdGrp=%d, VdChn=%d, bEndOfStream:%d, u64SeqNum:%d, s32Ret:%s", g, c, f.bEndOfStream,
                 static_cast<int>(f.stVFrame.u64SeqNum), ZV_VdecRetStr(cycle));
        return cycle;
    }

    // Step 7 and 8: the cycle code.
    ZV_S32 output(ZV_VDEC_GRP_OUTPUT_T& out, verdict& v) {
        if (destroying() && (v = status_check()).how != next::go) return 0;
        ZV_S32 cycle = 0;
        eos_seen = false;
        for (ZV_U32 c = 0; c < p->stObj.uMaxChnNum; ++c) {
            bool leave = false;
            cycle = channel_output(c, out.pstDecFrameObj[c], cycle, leave);
            if (leave) break;
        }
        if (eos_seen) {
            VLOG_NOTICE("VdGrp=%d, bEndOfStream:1", g);
            cycle = k_flow_end;
        }
        if (cycle == 0 || cycle == k_empty || cycle == k_full || cycle == k_depth0)
            VLOG_INFO("VdGrp=%d, _vdec_output_frame ret 0x%x %s", g, cycle, ZV_VdecRetStr(cycle));
        else if (cycle == k_flow_end || cycle == k_abort)
            VLOG_NOTICE("VdGrp=%d, _vdec_output_frame ret 0x%x %s", g, cycle, ZV_VdecRetStr(cycle));
        else
            VLOG_CR("VdGrp=%d, _vdec_output_frame FAILED! 0x%x %s", g, cycle, ZV_VdecRetStr(cycle));
        v = control_check();
        return cycle;
    }

    // The closing steps after a failure: the input side is stopped unless an API call holds the
    // group.
    ZV_VOID* leave_err(ZV_S32 x) {
        ZV_VDEC_GRP_SLOT_T* slot = p->pstGrpSlot;
        const int e = pthread_mutex_trylock(&slot->mtxGrpApi);
        if (e != 0) {
            VLOG_ERR("VdGrp=%d, pthread_mutex_trylock failed! 0x%x", g, e);
        } else {
            if (slot->enGrpStatus == ZV_VDEC_GRP_STS_STARTED || slot->enGrpStatus == ZV_VDEC_GRP_STS_STOPPED) {
                ZV_S32 rc = ZV_Vdec_Pthread_SetExit(&p->stDewtThread);
                if (rc != 0) {
                    VLOG_CR("VdGrp=%d, Phread_SetExit Dewt FAILED! 0x%x", g, rc);
                    x = rc;
                }
                VLOG_NOTICE("VdGrp:%d, .enGrpStatus:%d, InputD_Abort", g, slot->enGrpStatus);
                if ((rc = ZV_Vdec_InputD_Abort(&p->stInputD)) != 0) {
                    VLOG_CR("VdGrp=%d, abort FAILED! 0x%x", g, rc);
                    x = rc;
                }
                if ((rc = ZvVdecForceEof(g, p)) != 0) {
                    VLOG_CR("VdGrp=%d, ZvVdecForceEof FAILED! 0x%x %s", g, rc, ZV_VdecRetStr(rc));
                    x = rc;
                } else {
                    VLOG_NOTICE("[EOF] VdGrp=%d, ZvVdecForceEof Done", g);
                }
            }
            if (pthread_mutex_unlock(&slot->mtxGrpApi) != 0) {
                VLOG_CR("VdGrp=%d, pthread_mutex_unlock failed! 0x%x", g, e);
                x = k_run;
            }
        }
        if (x == 0 || x == k_flow_end) return leave_ok(x);
        pt->s32ExitCode = x;
        pt->enCurrStatus = ZV_VDEC_PTHREAD_EXIT;
        VLOG_EM("VdGrp=%d, Dot exit! ErrCode:0x%x %s", g, x, ZV_VdecRetStr(x));
        VLOG_CR("EXIT");
        return nullptr;
    }

    ZV_VOID* leave_ok(ZV_S32 rc) {
        pt->enCurrStatus = ZV_VDEC_PTHREAD_EXIT;
        VLOG_NOTICE("[EOF] VdGrp=%d, Dot exit! ret:0x%x %s", g, rc, ZV_VdecRetStr(rc));
        return nullptr;
    }

    ZV_VOID* finish(const verdict& v) { return v.how == next::leave_ok ? leave_ok(v.rc) : leave_err(v.rc); }

    ZV_VOID* run() {
        VLOG_DBG("PthreadName:%s, VdGrp=%d, Decode daemon pthread begin! ", pt->pcPthreadName, g);
        VLOG_NOTICE("VdGrp=%d, Decode PthreadName:%s Pthread_EnterPause", g, pt->pcPthreadName);
        ZV_S32 rc = ZV_Vdec_Pthread_EnterPause(pt);
        if (rc == k_flow_end) {
            VLOG_INFO("VdGrp=%d, pstDotCtrl ZV_ERR_VDEC_FLOW_END", g);
            return leave_ok(rc);
        }
        if (rc != 0) {
            VLOG_CR("VdGrp=%d, Vdec_Pthread_EnterPause FAILED!", g);
            return leave_err(k_run);
        }
        VLOG_NOTICE("VdGrp=%d, Decode PthreadName:%s Pthread_Pause Exit, enCurrStatus:%s", g, pt->pcPthreadName, pts(pt));
        for (;;) {
            verdict v;
            ZV_U32 mark = 0;
            if (_zv_vdec_check_all_chn_status(g, p) == k_all_disabled) {
                VLOG_WARN("VdGrp=%d, EnterPause because of all_chn_disable", g);
                if ((v = pause(k_all_disabled)).how != next::go) return finish(v);
                continue;
            }
            ZV_VdecTimeStampHook(&p->u64TimeTrace);
            if ((v = control_check()).how != next::go) return finish(v);
            VLOG_DBG("VdGrp=%d, DecodedNum:%d", g, static_cast<int>(p->stObj.u64DecodedNum));
            ZV_VDEC_GRP_OUTPUT_T out;
            std::memset(&out, 0, sizeof(out));
            rc = book(out);
            if (rc != 0) {
                if (rc != k_full) VLOG_CR("VdGrp=%d, _vdec_pp_out_ctrl_booking FAILED! %s", g, ZV_VdecRetStr(rc));
            } else if ((v = control_check()).how != next::go) {
                return finish(v);
            } else {
                rc = ZV_CdcDecGetOutputFrames(static_cast<ZV_U32>(g), &p->stObj, out.pstDecFrameObj);
                // The end of stream reaches the caller from here on, and so may the caller's next
                // start: its resume must not be lost to the pause that follows the end.
                mark = ZV_Vdec_Pthread_ResumeMark(pt);
                for (ZV_U32 c = 0; c < p->stObj.uMaxChnNum && c < ZV_VDEC_GRP_CHN_MAX; ++c)
                    gen[c] = ZV_Vdec_OutputF_Generation(&p->astChn[c].stOutputF);
                bool to_output = rc == 0 || rc == k_strm;
                if (rc == k_strm) {
                    VLOG_NOTICE("VdGrp=%d, _DecGetOutputFrames ret 0x%x %s", g, rc, ZV_VdecRetStr(rc));
                } else if (rc == k_flow_end) {
                    bool any_eos = false;
                    for (ZV_U32 c = 0; c < p->stObj.uMaxChnNum; ++c) {
                        const ZV_VDEC_DEC_FRAME_OBJ_T* o = out.pstDecFrameObj[c];
                        if (!o) continue;
                        VLOG_INFO("VdGrp=%d, VdChn=%d, ->ppFrmEnabled:%d, enFrmObjEmpty:%d, .u32BlkId[0]:0x%x, .bEndOfStream:%d", g, c,
                                  o->ppFrmEnabled, o->enFrmObjEmpty, o->stRec.stFrame.stVFrame.u32BlkId[0], o->stRec.stFrame.bEndOfStream);
                        any_eos = any_eos || o->stRec.stFrame.bEndOfStream;
                    }
                    if (any_eos) {
                        VLOG_NOTICE("VdGrp=%d, _DecGetOutputFrames ret 0x%x %s", g, rc, ZV_VdecRetStr(rc));
                        to_output = true;
                    } else {
                        VLOG_NOTICE("VdGrp=%d, bEndOfStream == ZV_FALSE. ret 0x%x %s", g, rc, ZV_VdecRetStr(rc));
                        if ((v = pause(rc, &mark)).how != next::go) return finish(v);
                        continue;
                    }
                } else if (rc == k_buf_empty || rc == k_full || rc == k_abort) {
                    VLOG_NOTICE("VdGrp=%d, _DecGetOutputFrames ret 0x%x %s", g, rc, ZV_VdecRetStr(rc));
                } else if (rc != 0) {
                    VLOG_CR("VdGrp=%d, GetOutputFrames FAILED! 0x%x %s", g, rc, ZV_VdecRetStr(rc));
                    if (rc != k_null && rc != k_unexist && rc != k_os) {
                        // one bad picture: it is dropped and the next one follows
                        drop_picture(out);
                        sched_yield();
                        continue;
                    }
                }
                if (to_output) {
                    rc = output(out, v);
                    if (v.how != next::go) return finish(v);
                    if (rc == k_strm) {
                        sched_yield();
                        continue;
                    }
                }
            }
            // The cycle end.
            if (rc == 0) {
                sched_yield();
            } else if (rc == k_depth0 || rc == k_buf_empty || rc == k_empty || rc == k_full) {
                sched_yield();  // a new cycle; yielding keeps an empty codec from spinning the core
            } else if (rc == k_abort) {
                if ((v = status_check()).how != next::go) return finish(v);
            } else if (rc == k_flow_end || rc == k_bad_addr) {
                if (rc == k_bad_addr)
                    VLOG_CR("VdGrp=%d, VdecOutputProcess ret:%s PthreadName:%s Pthread_Pause Enter, enCurrStatus:%s", g, ZV_VdecRetStr(rc),
                            pt->pcPthreadName, pts(pt));
                if ((v = pause(rc, rc == k_flow_end ? &mark : nullptr)).how != next::go) return finish(v);
            } else {
                VLOG_CR("VdGrp=%d, VdecOutputProcess return:%s", g, ZV_VdecRetStr(rc));
                pt->enCurrStatus = ZV_VDEC_PTHREAD_ERROR;
                return leave_err(rc);
            }
        }
    }
};

// Without a codec adapter's output step: follow the controller until told to exit.
ZV_VOID* follow_only(ZV_VDEC_GRP_ENG_T* p) {
    ZV_VDEC_PTHREAD_T* pt = &p->stDotThread;
    ZV_S32 rc = 0;
    while ((rc = ZV_Vdec_Pthread_EnterPause(pt)) == 0) {
    }
    const ZV_S32 err = rc == k_flow_end ? 0 : rc;
    pt->s32ExitCode = err;
    pt->enCurrStatus = ZV_VDEC_PTHREAD_EXIT;
    if (err == 0)
        VLOG_NOTICE("[EOF] VdGrp=%d, Output pthread exit!", p->stObj.VdGrp);
    else
        VLOG_ERR("VdGrp=%d, Output pthread exit! s32ErrCode:0x%x %s", p->stObj.VdGrp, err, ZV_VdecRetStr(err));
    return nullptr;
}

}  // namespace

extern "C" ZV_VOID* _zv_vdec_grp_dot_main(ZV_VOID* arg) {
    auto* p = static_cast<ZV_VDEC_GRP_ENG_T*>(arg);
    if (!p) {
        VLOG_CR("arg == NULL");
        return nullptr;
    }
    ZV_Vdec_Pthread_BodyBegin(&p->stDotThread);
    if (!ZV_CdcDecGetOutputFrames) return follow_only(p);
    output_thread t{p, &p->stDotThread, p->stObj.VdGrp};
    return t.run();
}
