// ZV_VDEC_CreateGrp and ZV_VDEC_CreateGrpEx: the id reserved with the decoder driver, the
// attributes checked against the codec's limits and the module's decoder choice, the group object
// registered in its slot, and the engine part built in order from the base record to the paused
// decode and output threads. A failure undoes what was built, in reverse order, and gives the id
// back to the driver.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "vdec_base.h"
#include "vdec_codes.h"
#include "vdec_grp_id.h"
#include "vdec_ops.h"
#include "vdec_grp_obj.h"
#include "vdec_log.h"
#include "vdec_mem.h"
#include "vdec_module.h"
#include "vdec_proc.h"
#include "vdec_time.h"
#include "zv_sys_api.h"

// The codec adapter links in once it is built; until then a group has no codec instance.
extern "C" ZV_S32 ZV_CdcDecCreateInst(ZV_U32 VdGrp, ZV_VDEC_GRP_OBJ_T* pGrpObj) __attribute__((weak));
// Being weak, this symbol is null when no adapter is linked, so both adapter functions are tested
// for null before they are called. A plain call would jump to address zero in such a build.
extern "C" ZV_S32 ZV_CdcDecDestroyInst(ZV_U32 VdGrp, ZV_VDEC_GRP_OBJ_T* pGrpObj) __attribute__((weak));

namespace {

// The ZV_ERR_VDEC_ codes are unsigned while the calls return ZV_S32. The cast sits here once, so
// comparisons and returns further down stay signed on both sides.
constexpr ZV_S32 code(unsigned c) { return static_cast<ZV_S32>(c); }
constexpr ZV_S32 k_os = code(ZV_ERR_VDEC_OS);
constexpr int k_busy_tries = 3000;  // tries 1 ms apart for a frame-object lock still held
constexpr ZV_S32 k_null = code(ZV_ERR_VDEC_NULL_PTR);
constexpr ZV_S32 k_exist = code(ZV_ERR_VDEC_EXIST);
constexpr ZV_S32 k_unexist = code(ZV_ERR_VDEC_UNEXIST);
constexpr ZV_S32 k_not_init = code(ZV_ERR_VDEC_NOT_INIT);
constexpr ZV_S32 k_not_support = code(ZV_ERR_VDEC_NOT_SUPPORT);
constexpr ZV_S32 k_illegal = code(ZV_ERR_VDEC_ILLEGAL_PARAM);
constexpr ZV_S32 k_notready = code(ZV_ERR_VDEC_SYS_NOTREADY);
constexpr ZV_S32 k_nomem = code(ZV_ERR_VDEC_NOMEM);

// Picture limits in pixels, both ends included: 144 to 8192 for the video codecs, 48 to 32768 for
// the JPEG ones. The same pair serves width and height.
constexpr ZV_U32 k_vdec_min = 144, k_vdec_max = 8192, k_jdec_min = 48, k_jdec_max = 32768;
// The smallest JPEG stream buffer is 0x1B0, that is 432. A reference count of 17 still passes and
// 18 is refused.
constexpr ZV_U32 k_jpeg_stream_min = 0x1B0, k_ref_max = 17;

// A slot can take a new group both when it has never held one and after its group was destroyed.
// Every other state means the id is in use.
bool slot_free(ZV_U32 st) { return st == ZV_VDEC_GRP_STS_INIT || st == ZV_VDEC_GRP_STS_DESTROYED; }

// EINVAL from a pthread mutex call points to a mutex that is not valid, so it is reported as a
// missing object. Other errors become the general OS code.
ZV_S32 mutex_code(int err) { return err == EINVAL ? k_unexist : k_os; }

// What the engine part has built so far; the undo releases exactly these, in reverse.
enum built : int {
    // The order of these values is the build order, and the undo compares them with >=. A new
    // build step needs its value at the matching place, or the undo would skip it or release
    // something not yet built.
    b_none = 0,
    b_base,
    b_user_data,
    b_inputd,
    b_outputf,
    b_inst,
    b_chn_mutex,
    b_area_mutex,
    b_stm_mutex,
    b_frame_obj,
    b_pts,
    b_dewt,
    b_dot,
    b_mot,
    b_vui,
    b_amass,
};

// Records only the first failure in `first` but hands back `rc` itself, so a log call can print
// the code of its own step while recording it. The recording happens inside the log arguments, so
// these must be evaluated.
ZV_S32 keep_first(ZV_S32& first, ZV_S32 rc) {
    if (first == 0 && rc != 0) first = rc;
    return rc;
}

// Goes on after a failure, so one mutex that cannot be destroyed does not keep the rest from being
// released. The pthread error is only logged; the caller's `first` gets ZV_ERR_VDEC_OS.
void destroy_mutexes(ZV_S32 g, pthread_mutex_t* m, ZV_U32 n, ZV_S32& first) {
    for (ZV_U32 c = 0; c < n; ++c) {
        const int rc = pthread_mutex_destroy(&m[c]);
        if (rc != 0) {
            VLOG_CR("VdGrp=%d, pthread_mutex_destroy FAILED! %d", g, rc);
            keep_first(first, k_os);
        }
    }
}

// Ends a worker thread and destroys its record; `dot` names the output thread in the texts, and
// the teardown of a whole group has texts of its own.
ZV_S32 stop_thread(ZV_S32 g, ZV_VDEC_PTHREAD_T* pt, bool dot, bool teardown) {
    // The exit request comes first, then the wait on the thread's exit state, and the record is
    // destroyed last. A failing request does not stop the sequence, since the record has to go in
    // any case.
    ZV_S32 rc = ZV_Vdec_Pthread_SetExit(pt);
    if (rc != 0) {
        if (dot)
            VLOG_CR("VdGrp=%d, Phread_SetExit Dot FAILED! 0x%x", g, rc);
        else
            VLOG_CR("VdGrp=%d, Phread_SetExit Dewt FAILED! 0x%x", g, rc);
    }
    ZV_S32 left = Zv_Vdec_Pthread_EnterExit(pt);
    // ZV_ERR_VDEC_FLOW_END is the expected answer of a thread that has ended, so it does not count
    // as a failure. Any other nonzero code replaces the one from the exit request.
    if (left != code(ZV_ERR_VDEC_FLOW_END) && left != 0) rc = left;
    const ZV_S32 d = ZV_Vdec_Pthread_Destroy(static_cast<ZV_U32>(g), pt);
    if (d != 0) {
        if (teardown)
            VLOG_CR("VdGrp=%d, Pthread_Destroy return:0x%x %s", g, d, ZV_VdecRetStr(d));
        else if (dot)
            VLOG_CR("VdGrp=%d, destroy_grp_dot return:0x%x %s", g, d, ZV_VdecRetStr(d));
        else
            VLOG_CR("VdGrp=%d, destroy_grp_dewt return:0x%x %s", g, d, ZV_VdecRetStr(d));
        // The last failing step decides the result. If the exit request fails, the exit wait gives
        // FLOW_END and the destroy gives 0, the request's code is returned; a failing destroy
        // would replace it.
        rc = d;
    }
    return rc;
}

}  // namespace

extern "C" {

// Releases the engine part of a group from `level` down; the first failure's code is returned,
// every failure logged. Shared by a failed creation and the group teardown (level
// ZV_VDEC_GRP_BUILT_ALL), whose failure texts differ where the two name a step differently.
ZV_S32 _zv_vdec_grp_undo(ZV_S32 g, ZV_VDEC_GRP_ENG_T* p, int level) {
    // Only the whole-group teardown passes this level, so it doubles as the switch between the two
    // sets of log texts. It must not be lower than b_amass, or the last built parts would be left
    // behind.
    const bool teardown = level == ZV_VDEC_GRP_BUILT_ALL;
    ZV_S32 first = 0;
    ZV_VDEC_GRP_OBJ_T* obj = &p->stObj;
    // The channel count set during creation drives every loop below. It has to keep its value for
    // as long as the group lives, otherwise channels would be missed or unused ones touched.
    const ZV_U32 n = obj->uMaxChnNum;
    ZV_S32 rc = 0;
    // VdecCreateGrp never gets to this level, because nothing can fail after the held-frame
    // counters are set up. Only the teardown of a complete group runs this step.
    if (level >= b_amass && (rc = ZV_VdecFrmAmassDeinit(g)) != 0)
        VLOG_CR("VdGrp=%d, _VdecFrmAmassDeinit FAILED! 0x%x %s", g, keep_first(first, rc), ZV_VdecRetStr(rc));
    if (level >= b_vui && (rc = ZV_Vdec_VuiQueue_Destroy(static_cast<ZV_U32>(g), &p->stVuiQueue)) != 0) {
        if (teardown)
            VLOG_CR("VdGrp=%d, ZV_Vdec_VuiQueue_Destroy FAILED! 0x%x %s", g, keep_first(first, rc), ZV_VdecRetStr(rc));
        else
            VLOG_CR("VdGrp=%d, _Vdec_VuiQueue_Destroy FAILED! 0x%x %s", g, keep_first(first, rc), ZV_VdecRetStr(rc));
    }
    if (level >= b_mot && (rc = ZV_VdecMot_RemoveGrp(0, static_cast<ZV_VDEC_DAEM_CTX_T*>(p->pstDaemCtx), obj,
                                                     static_cast<ZV_U32>(g))) != 0)
        VLOG_CR("VdGrp=%d, Mot_RemoveGrp FAILED! 0x%x %s", g, keep_first(first, rc), ZV_VdecRetStr(rc));
    // The threads end before the buffers, locks, FIFOs and stream input below are released,
    // because they were started with this engine record as their argument. The output thread,
    // started last, goes first.
    if (level >= b_dot) keep_first(first, stop_thread(g, &p->stDotThread, true, teardown));
    if (level >= b_dewt) keep_first(first, stop_thread(g, &p->stDewtThread, false, teardown));
    p->pstDotThread = p->pstDewtThread = nullptr;
    if (level >= b_pts && (rc = ZV_VdecFreePtsBufs(obj)) != 0)
        VLOG_CR("VdGrp=%d, VdecFreeTimeStampBufs return:0x%x %s", g, keep_first(first, rc), ZV_VdecRetStr(rc));
    // This level is set only once the frame-object locks of all channels exist, so the loop can
    // take every entry. A creation that fails partway through them cleans up its own locks and
    // stays at the level below.
    if (level >= b_frame_obj) {
        for (ZV_U32 c = 0; c < n; ++c)
            for (ZV_VDEC_DEC_FRAME_OBJ_T& f : p->astFrameArea[c].astFrameObj) {
                int e;
                // a holder still inside the frame object's lock is waited out, for a bounded time:
                // a lock that never comes free is left as it is and the teardown goes on
                int tries = 0;
                // EBUSY is the only error that is retried. With a lock that stays held, there are
                // 3001 attempts with 3000 sleeps of 1 ms between them, so at least 3 seconds. The
                // count starts again for each frame object.
                while ((e = pthread_mutex_destroy(&f.stRec.lock)) == EBUSY && ++tries <= k_busy_tries) {
                    VLOG_WARN("VdGrp=%d, pthread_mutex_destroy FAILED! %d %s", g, e, std::strerror(e));
                    ZV_SYS_Usleep(1000);
                }
                // Reached with EBUSY only after the tries have run out. The failure is recorded in
                // the result, and the loop moves on to the next frame object.
                if (e == EBUSY) {
                    VLOG_CR("VdGrp=%d, frame object lock still held after %d tries, left", g, k_busy_tries);
                    keep_first(first, k_os);
                } else if (e != 0) {
                    VLOG_CR("VdGrp=%d, pthread_mutex_destroy FAILED! %d %s", g, e, std::strerror(e));
                    keep_first(first, k_os);
                }
            }
    }
    if (level >= b_stm_mutex) destroy_mutexes(g, p->amtxStmChn, n, first);
    if (level >= b_area_mutex)
        for (ZV_U32 c = 0; c < n; ++c) destroy_mutexes(g, &p->astFrameArea[c].mtxFrameArea, 1, first);
    if (level >= b_chn_mutex)
        for (ZV_U32 c = 0; c < n; ++c) destroy_mutexes(g, &p->astChn[c].mtxChn, 1, first);
    // Three conditions guard the call: the level, the adapter being linked, and an instance being
    // there. The last one matters because the level is raised before the instance is created, so a
    // failed creation may arrive here without one.
    if (level >= b_inst && ZV_CdcDecDestroyInst && p->stDecInst.pDecInst &&
        (rc = ZV_CdcDecDestroyInst(static_cast<ZV_U32>(g), obj)) != 0)
        VLOG_CR("VdGrp=%d, DestroyInst FAILED! %d", g, keep_first(first, rc));
    if (level >= b_inst) {
        auto* d = static_cast<ZV_VDEC_DAEM_CTX_T*>(p->pstDaemCtx);
        // The daemon's table entry is cleared only if it still points to this group's block, so an
        // entry that belongs to something else under the same id is left alone.
        if (d && d->apDecInst[g] == &p->stDecInst) d->apDecInst[g] = nullptr;
    }
    if (level >= b_outputf)
        for (ZV_U32 c = 0; c < n; ++c) {
            // The level is raised before the first FIFO is created, so a failure at channel 1 gets
            // here with channel 2 untouched. A FIFO with neither object nor pool was not built and
            // is skipped.
            if (!p->astChn[c].stOutputF.pstOutFifoObj && !p->astChn[c].stOutputF.pstOutputfPool) continue;
            if ((rc = ZV_Vdec_OutputF_Destroy(&p->astChn[c].stOutputF)) == 0) continue;
            if (teardown)
                VLOG_CR("VdGrp=%d, VdChn=%d, Destroy OutputF FAILED! 0x%x %s", g, c, keep_first(first, rc), ZV_VdecRetStr(rc));
            else
                VLOG_CR("VdGrp=%d, VdChn=%d, Destroy OutputF FAILED! 0x%x", g, c, keep_first(first, rc));
        }
    if (level >= b_inputd && (rc = ZV_Vdec_InputD_Destroy(&p->stInputD)) != 0) {
        if (teardown)
            VLOG_CR("VdGrp=%d, InputD_Destroy FAILED! 0x%x %s", g, keep_first(first, rc), ZV_VdecRetStr(rc));
        else
            VLOG_CR("VdGrp=%d, InputD_Close FAILED! 0x%x", g, keep_first(first, rc));
    }
    if (level >= b_user_data && p->pstUserData) {
        ZV_VDEC_USERDATA_IN_T* u = p->pstUserData;
        // Both addresses are still zero from the calloc if creation failed before the buffer was
        // allocated, and then there is nothing to free. The record itself is released in either
        // case.
        if (u->u64PhyAddr && u->pu8Addr && (rc = ZV_SYS_MemFree(u->u64PhyAddr, u->pu8Addr)) != 0)
            VLOG_CR("VdGrp=%d, ZV_SYS_MemFree ret:0x%x", g, keep_first(first, rc));
        if ((rc = ZV_VdecSP_Free(u)) != 0) VLOG_CR("VdGrp=%d, Free FAILED! ret:0x%x", g, keep_first(first, rc));
        p->pstUserData = nullptr;
    }
    // The base record was built first and therefore goes last, after everything that was set up on
    // top of it.
    if (level >= b_base && (rc = ZV_VdecBaseDeinit(g)) != 0)
        VLOG_CR("VdGrp=%d, _VdecBaseDeinit failed! s32Ret=0x%x", g, keep_first(first, rc));
    p->pstBase = nullptr;
    return first;
}

// Checks the caller's attributes before anything is allocated or registered. It needs the module
// context, because the decoder choice made at ZV_VDEC_Init decides which codecs are open to a
// group.
ZV_S32 _zv_vdec_grp_attr_check(ZV_S32 g, const ZV_VDEC_GRP_ATTR_IN_T* a) {
    if (!a) {
        VLOG_ERR("VdGrp=%d, pstGrpAttr == NULL", g);
        return k_null;
    }
    const ZV_VDEC_CTX_T* ctx = _zv_vdec_gstdec_get();
    if (!ctx) return k_not_init;
    const ZV_S32 module = ctx->stModAttr.enDecModule;
    switch (a->enCodecType) {
        case PT_H264:
        case PT_H265:
            // The cast to unsigned turns a negative module choice into a very large number, so -1
            // is refused here as well instead of passing as a small value.
            if (static_cast<ZV_U32>(module) > ZV_ENABLE_ONLY_VDEC) {
                VLOG_ERR("VdGrp=%d, Please check ZV_VDEC_Init enCodecType:%d", g, a->enCodecType);
                return k_not_init;
            }
            // Both limits are allowed values: 144 and 8192 pass, 143 and 8193 are refused. Size
            // errors return the not-supported code, while a stream buffer or reference count out
            // of range returns the illegal-parameter code.
            if (a->u32MaxPicWidth < k_vdec_min || a->u32MaxPicWidth > k_vdec_max) {
                VLOG_ERR("VdGrp=%d, enCodecType:%d u32MaxPicWidth:%d over range [ZV_VDEC_MIN_WIDTH:%d, ZV_VDEC_MAX_WIDTH:%d]", g,
                         a->enCodecType, a->u32MaxPicWidth, k_vdec_min, k_vdec_max);
                return k_not_support;
            }
            if (a->u32MaxPicHeight < k_vdec_min || a->u32MaxPicHeight > k_vdec_max) {
                VLOG_ERR("VdGrp=%d, enCodecType:%d u32MaxPicHeight:%d over range [ZV_VDEC_MIN_HEIGHT:%d, ZV_VDEC_MAX_HEIGHT:%d]", g,
                         a->enCodecType, a->u32MaxPicHeight, k_vdec_min, k_vdec_max);
                return k_not_support;
            }
            break;
        case PT_JPEG:
        case PT_MJPEG:
            // This tests bits rather than an order: any bit set outside ZV_ENABLE_ONLY_JDEC
            // refuses the group, and a choice of 0 passes.
            if ((static_cast<ZV_U32>(module) & ~static_cast<ZV_U32>(ZV_ENABLE_ONLY_JDEC)) != 0) {
                VLOG_ERR("VdGrp=%d, Please check ZV_VDEC_Init enCodecType:%d .enDecModule:0x%x", g, a->enCodecType, module);
                return k_not_init;
            }
            if (a->u32MaxPicWidth < k_jdec_min || a->u32MaxPicWidth > k_jdec_max) {
                VLOG_ERR("VdGrp=%d, enCodecType:%d u32MaxPicWidth:%d over range [ZV_JDEC_MIN_WIDTH:%d, ZV_JDEC_MAX_WIDTH:%d]", g,
                         a->enCodecType, a->u32MaxPicWidth, k_jdec_min, k_jdec_max);
                return k_not_support;
            }
            if (a->u32MaxPicHeight < k_jdec_min || a->u32MaxPicHeight > k_jdec_max) {
                VLOG_ERR("VdGrp=%d, enCodecType:%d u32MaxPicHeight:%d over range [ZV_JDEC_MIN_HEIGHT:%ld, ZV_JDEC_MAX_HEIGHT:%ld]", g,
                         a->enCodecType, a->u32MaxPicHeight, static_cast<long>(k_jdec_min), static_cast<long>(k_jdec_max));
                return k_not_support;
            }
            // Only the JPEG codecs have a lower limit for the stream buffer here. For video codecs
            // the size goes on unchecked to the creation of the stream input.
            if (a->u32StreamBufSize < k_jpeg_stream_min) {
                VLOG_ERR("VdGrp=%d, u32StreamBufSize:0x%x minimum can be set to 0x%x!", g, a->u32StreamBufSize, k_jpeg_stream_min);
                return k_illegal;
            }
            break;
        default:
            VLOG_ERR("VdGrp=%d, Unsupport enCodecType:%d", g, a->enCodecType);
            return k_not_support;
    }
    // Applies to all four codecs, so a JPEG group with a reference count above 17 is refused too.
    if (a->u32RefNum > k_ref_max) {
        VLOG_ERR("VdGrp=%d, u32RefNum:%d over max ref number", g, a->u32RefNum);
        return k_illegal;
    }
    return 0;
}

// Builds the engine part inside a record that must arrive zeroed, with stGrpAttr, bJpegDec and
// stObj.VdGrp already filled in, as _zv_vdec_init_grp does. After an error the built parts are
// released, but the record itself still belongs to the caller.
ZV_S32 VdecCreateGrp(ZV_S32 g, ZV_VDEC_GRP_ENG_T* p) {
    if (!p) {
        VLOG_ERR("VdGrp=%d, input ptr == NULL!", g);
        return k_null;
    }
    ZV_VDEC_DAEM_CTX_T* d = _zv_vdec_daemon_get();
    ZV_VDEC_CTX_T* ctx = _zv_vdec_gstdec_get();
    if (!d || !ctx) {
        VLOG_ERR("VdGrp=%d, Please call Vdec Init first", g);
        return k_notready;
    }
    ZV_VDEC_GRP_OBJ_T* obj = &p->stObj;
    switch (p->stGrpAttr.enCodecType) {
        case PT_H264:
        case PT_H265:
            // A null pVdecDwl means that the video device was not opened at module set-up. The
            // group is refused here, before anything has been built, so a plain return is enough.
            if (!d->pVdecDwl) {
                VLOG_ERR("VDEC Dev not init");
                return k_notready;
            }
            for (ZV_U32 c = 0; c < 3; ++c) p->astChn[c].VdChn = c;
            // Video groups have three channels and JPEG groups one. This count sizes the loops of
            // the build and of the undo, so it is set before the first step.
            obj->uMaxChnNum = 3;
            p->stDecInst.pDwl = d->pVdecDwl;
            obj->enModId = ZV_ID_VDEC;
            p->stDecInst.s32DecFd = d->s32VdecFd;
            p->VdecVirtChn = 0;
            break;
        case PT_JPEG:
        case PT_MJPEG:
            if (!d->pJdecDwl) {
                VLOG_ERR("JDEC Dev not init");
                return k_notready;
            }
            p->astChn[0].VdChn = 0;
            obj->uMaxChnNum = 1;
            p->stDecInst.pDwl = d->pJdecDwl;
            obj->enModId = ZV_ID_JDEC;
            p->stDecInst.s32DecFd = d->s32JdecFd;
            p->VdecVirtChn = static_cast<ZV_U32>(ctx->stModAttr.VdecVirtChn);
            break;
        default:
            VLOG_ERR("VdGrp=%d, Unsupport enCodecType:%d", g, p->stGrpAttr.enCodecType);
            return k_not_support;
    }
    const ZV_U32 n = obj->uMaxChnNum;
    int level = b_none;
    ZV_S32 rc = 0;
    // `level` is captured by reference, so the undo sees how far the build has come at the moment
    // of the failure. The result of the undo is dropped, and the caller gets the code of the step
    // that failed.
    auto fail = [&](ZV_S32 r) {
        _zv_vdec_grp_undo(g, p, level);
        return r;
    };
    // 1. base record
    if ((rc = ZV_VdecBaseInit(g, &p->stBase)) != 0) {
        // Nothing has been built yet, so this failure returns directly. Later failures go through
        // `fail`.
        VLOG_ERR("VdGrp=%d, _VdecBaseInit failed! s32Ret=0x%x", g, rc);
        return rc;
    }
    p->pstBase = &p->stBase;
    level = b_base;
    ZV_VdecGflagInit(static_cast<ZV_U32>(g));  // no abort or destroy flag left from an earlier group of this id
    // 2. user data: the record and its contiguous buffer
    auto* u = static_cast<ZV_VDEC_USERDATA_IN_T*>(ZV_VdecSP_Calloc(1, sizeof(ZV_VDEC_USERDATA_IN_T)));
    if (!u) {
        VLOG_ERR("VdGrp=%d, alloc mem %d FAILED!", g, static_cast<int>(sizeof(ZV_VDEC_USERDATA_IN_T)));
        return fail(k_nomem);
    }
    p->pstUserData = u;
    // Raised before the buffer is allocated, so that a failure of the next steps already frees the
    // record. The undo tells from the zero addresses that there is no buffer yet.
    level = b_user_data;
    VLOG_DBG("[MLC]VdGrp=%d, VdChn=%d, pVdecUserData:%p", g, -1, static_cast<void*>(u));
    ZV_S8 partition[64] = {};
    ZV_MOD_INFO_T mod{ZV_ID_VDEC, 0, 0};
    if ((rc = ZV_SYS_MemGetConfig(&mod, partition)) != 0) {
        VLOG_ERR("VdGrp=%d: ZV_SYS_MemGetConfig ret:0x%x.", g, rc);
        return fail(rc);
    }
    // bJpegDec was set by _zv_vdec_init_grp from the codec type, so the size of the buffer follows
    // the codec.
    const ZV_U32 usize = p->bJpegDec ? ZV_VDEC_USERDATA_JPEG_SIZE : ZV_VDEC_USERDATA_VIDEO_SIZE;
    char full[128];
    // The partition name is limited to 63 characters, so prefix and numbers fit into `full`. For
    // partition "abc", module id 5 and group 2 the text is "abc:VdecUserData_5_2".
    std::snprintf(full, sizeof(full), "%.63s:VdecUserData_%d_%d", reinterpret_cast<const char*>(partition),
                  static_cast<int>(obj->enModId), g);
    char token[60] = {};
    // The array starts zeroed and its last byte is not written, so the name stays terminated. The
    // fixed text takes 14 characters, so a partition name of 45 or more pushes the module and
    // group numbers out of the token.
    std::memcpy(token, full, sizeof(token) - 1);  // the name cut to 59 characters
    ZV_U64 phys = 0;
    ZV_VOID* vir = nullptr;
    if ((rc = ZV_SYS_MemAlloc(&phys, &vir, usize, 32, reinterpret_cast<const ZV_S8*>(token))) != 0 || !phys || !vir) {
        VLOG_ERR("VdGrp=%d, ZV_SYS_MemAlloc size:%d 0x%x failed. ret:0x%x", g, usize, usize, rc);
        // A call that reports success but leaves one address at zero also counts as a failure.
        // What it did return is given back here, because the record does not hold the addresses
        // yet and the undo could not find them.
        if (rc == 0) ZV_SYS_MemFree(phys, vir);
        return fail(k_nomem);
    }
    u->u64PhyAddr = phys;
    u->pu8Addr = static_cast<ZV_U8*>(vir);
    u->u32BufSize = usize;
    // The buffer is cleared here, so the group does not start with contents left in that memory by
    // an earlier use.
    std::memset(vir, 0, usize);
    // 3. stream input
    ZV_VDEC_INPUTD_INFO_T in{};
    in.uInFifoDepth = ZV_VDEC_INPUTD_DEFAULT_DEPTH;
    in.u32BufferSize = p->stGrpAttr.u32StreamBufSize;
    in.bSkipSdkStreamPool = static_cast<ZV_U32>(p->stGrpAttr.bSkipSdkStreamPool);
    // A caller may bring its own stream buffer; its physical and virtual addresses are passed on
    // together with the pool-skip flag and the size.
    in.stStreamBufAddr.u64PhyAddr = p->stGrpAttr.u64StreamBufPhyAddr;
    in.stStreamBufAddr.pVirAddr = p->stGrpAttr.pStreamBufVirAddr;
    in.u32ModId = static_cast<ZV_U32>(obj->enModId);
    in.VdGrp = static_cast<ZV_U32>(g);
    in.VdChn = -1;
    std::snprintf(in.szName, sizeof(in.szName), "VdecInputD_%d_%d", static_cast<int>(obj->enModId), g);
    in.enInputMode = p->stGrpAttr.enInputMode;
    in.enCodecType = p->stGrpAttr.enCodecType;
    p->bVdecMc = ctx->stModAttr.bVdecMc;
    // multi-core decoding: packets are fetched ahead of their release, which the codec makes
    p->stInputD.bMultiCore = p->bVdecMc ? 1u : 0u;
    if ((rc = ZV_Vdec_InputD_Create(&p->stInputD, &in)) != 0) {
        VLOG_ERR("VdGrp=%d, create InputD FAILED! 0x%x", g, rc);
        // The level is still b_user_data at this point, so the undo does not call the destroy
        // function for a stream input that failed to be created.
        return fail(rc);
    }
    // The JPEG core reads its input linearly: its packets are stored in one piece, never across
    // the end of the ring (the video cores follow the ring's wrap themselves).
    p->stInputD.stRingBuf.disableRingBuf = obj->enModId != ZV_ID_VDEC ? 1u : 0u;
    level = b_inputd;
    // 4. output FIFOs
    level = b_outputf;
    for (ZV_U32 c = 0; c < n; ++c) {
        ZV_VDEC_OUTPUTF_T& f = p->astChn[c].stOutputF;
        std::snprintf(f.szName, sizeof(f.szName), "VdecOutputF_%d_%d_%d", static_cast<int>(obj->enModId), g, c);
        f.u32ModId = static_cast<ZV_U32>(obj->enModId);
        f.VdGrp = static_cast<ZV_U32>(g);
        f.VdChn = c;
        // The FIFO keeps this callback with the engine record as its argument, so the record must
        // outlive the FIFO. That holds because _zv_vdec_init_grp frees it only after the undo or
        // destroy has run.
        f.pfnFrameNotify = _zv_vdec_grp_set_chn_add;
        f.pNotifyData = p;
        if ((rc = ZV_Vdec_OutputF_Create(&f)) != 0) {
            VLOG_ERR("VdGrp=%d, VdChn=%d, Create OutputF FAILED! 0x%x", g, c, rc);
            return fail(rc);
        }
    }
    // 5. the decoder-instance block, then the codec instance
    d->apDecInst[g] = &p->stDecInst;
    p->pstDaemCtx = d;
    level = b_inst;
    if (ZV_CdcDecCreateInst && (rc = ZV_CdcDecCreateInst(static_cast<ZV_U32>(g), obj)) != 0) {
        VLOG_ERR("VdGrp=%d, CreateInst FAILED! 0x%x", g, rc);
        return fail(rc);
    }
    // 6. channel records and their mutexes
    auto init_mutexes = [&](auto mutex_of, int next) -> ZV_S32 {
        // Either all n mutexes of a set exist or none do. If the init fails at channel 2, channels
        // 0 and 1 are destroyed here and the level stays as it was, so the undo does not touch
        // this set.
        for (ZV_U32 c = 0; c < n; ++c) {
            const int e = pthread_mutex_init(mutex_of(c), nullptr);
            if (e != 0) {
                VLOG_ERR("VdGrp=%d, pthread_mutex_init failed! ret:%d", g, e);
                for (ZV_U32 k = 0; k < c; ++k) pthread_mutex_destroy(mutex_of(k));
                return k_os;
            }
        }
        level = next;
        return 0;
    };
    for (ZV_U32 c = 0; c < n; ++c) {
        // The record comes zeroed from the calloc, and these two fields are the ones here that
        // must not start at 0. The value -1 keeps them apart from a format or pool numbered 0.
        p->astChn[c].stChnAttr.enImgFormat = -1;
        p->astChn[c].FrmPoolId = -1;
        p->apstChn[c] = &p->astChn[c];
    }
    if ((rc = init_mutexes([&](ZV_U32 c) { return &p->astChn[c].mtxChn; }, b_chn_mutex)) != 0) return fail(rc);
    if ((rc = init_mutexes([&](ZV_U32 c) { return &p->astFrameArea[c].mtxFrameArea; }, b_area_mutex)) != 0) return fail(rc);
    if ((rc = init_mutexes([&](ZV_U32 c) { return &p->amtxStmChn[c]; }, b_stm_mutex)) != 0) return fail(rc);
    // 7. frame objects
    for (ZV_U32 c = 0; c < n; ++c) {
        if (ZV_VdecDebugParamGet() & ZV_VDEC_DBG_BIFO)
            VLOG_INFO("[BIFO]VdGrp=%d, VdChn=%d, max_buf_cnt:%d", g, c, ZV_VDEC_FRAME_OBJ_NUM);
        else
            VLOG_DBG("[BIFO]VdGrp=%d, VdChn=%d, max_buf_cnt:%d", g, c, ZV_VDEC_FRAME_OBJ_NUM);
        for (ZV_U32 i = 0; i < ZV_VDEC_FRAME_OBJ_NUM; ++i) {
            ZV_VDEC_DEC_FRAME_OBJ_T& f = p->astFrameArea[c].astFrameObj[i];
            // Each frame object has a lock of its own, apart from the area mutex of its channel,
            // so one buffer can be locked without holding up the others.
            const int e = pthread_mutex_init(&f.stRec.lock, nullptr);
            if (e != 0) {
                VLOG_ERR("VdGrp=%d, pthread_mutex_init failed! bi:%d ret:%d", g, i, e);
                // The level does not cover a half-built set, so it is taken down here. A failure
                // at channel 1, object 5 destroys all locks of channel 0 and the locks 0 to 4 of
                // channel 1.
                for (ZV_U32 cc = 0; cc <= c; ++cc)
                    for (ZV_U32 k = 0; k < (cc == c ? i : ZV_VDEC_FRAME_OBJ_NUM); ++k)
                        pthread_mutex_destroy(&p->astFrameArea[cc].astFrameObj[k].stRec.lock);
                return fail(k_os);
            }
            f.u32Index = i;
            // The index is held twice, in the frame object and in its inner record, and both must
            // name the same place in the array.
            f.stRec.s32BufIdx = static_cast<ZV_S32>(i);
            std::snprintf(f.szName, sizeof(f.szName), "VdecFrameBuf_%d_%d_%d", static_cast<int>(obj->enModId), g, c);
            f.u32ModId = static_cast<ZV_U32>(obj->enModId);
            f.VdGrp = g;
            f.VdChn = static_cast<ZV_S32>(c);
        }
    }
    level = b_frame_obj;
    // 8. time-stamp trace buffers (a failure only logged)
    if ((rc = ZV_VdecAllocPtsBufs(g, 0, obj)) != 0)
        VLOG_ERR("VdGrp=%d, VdecAllocTimeStampBufs return:0x%x %s", g, rc, ZV_VdecRetStr(rc));
    // Raised even after a failed allocation, so the undo calls the free function in that case too
    // and gets back whatever was allocated.
    level = b_pts;
    // 9. decode and output threads, paused
    p->stDewtThread.u32Kind = ZV_VDEC_PTHREAD_KIND_DECODE;
    std::snprintf(p->stDewtThread.pcPthreadName, sizeof(p->stDewtThread.pcPthreadName), "ZvVdDewt%d", g);
    // The pointer is set before the thread is created, so the thread finds it in place once it
    // runs. A failed creation clears it again, since no thread stands behind it.
    p->pstDewtThread = &p->stDewtThread;
    if ((rc = ZV_Vdec_Pthread_Create(static_cast<ZV_U32>(g), &p->stDewtThread, _zv_vdec_grp_dewt_main, p)) != 0) {
        VLOG_ERR("VdGrp=%d, ZV_Vdec_Pthread_Create Dewt failed! ret:0x%x %s", g, rc, ZV_VdecRetStr(rc));
        p->pstDewtThread = nullptr;
        return fail(rc);
    }
    // From here on a failure has a thread to stop. That is why the threads come late: the stream
    // input, FIFOs, locks and frame objects they may use are all in place.
    level = b_dewt;
    p->stDotThread.u32Kind = ZV_VDEC_PTHREAD_KIND_OUTPUT;
    std::snprintf(p->stDotThread.pcPthreadName, sizeof(p->stDotThread.pcPthreadName), "ZvVdDot%d", g);
    p->pstDotThread = &p->stDotThread;
    if ((rc = ZV_Vdec_Pthread_Create(static_cast<ZV_U32>(g), &p->stDotThread, _zv_vdec_grp_dot_main, p)) != 0) {
        VLOG_ERR("VdGrp=%d, ZV_Vdec_Pthread_Create Dot failed! ret:0x%x %s", g, rc, ZV_VdecRetStr(rc));
        p->pstDotThread = nullptr;
        return fail(rc);
    }
    level = b_dot;
    // 10. the monitor watches the group
    if ((rc = ZV_VdecMot_InsertGrp(0, d, obj, static_cast<ZV_U32>(g))) != 0) {
        VLOG_ERR("VdGrp=%d, Mot_InsertGrp FAILED! %d %s", g, rc, ZV_VdecRetStr(rc));
        return fail(rc);
    }
    level = b_mot;
    // 11. VUI queue
    if ((rc = ZV_Vdec_VuiQueue_Creat(static_cast<ZV_U32>(g), &p->stVuiQueue)) != 0) {
        VLOG_ERR("VdGrp=%d, ZV_Vdec_VuiQueue_Creat FAILED! 0x%x %s", g, rc, ZV_VdecRetStr(rc));
        return fail(rc);
    }
    level = b_vui;
    // 12. the first group of the module opens the select state
    int groups = 0;
    // The semaphore's value is used as the number of groups. _zv_vdec_init_grp posts it after this
    // function has succeeded, so the group being built is not counted yet and 0 means it is the
    // first.
    if (sem_getvalue(&ctx->semGrpNum, &groups) != 0) {
        VLOG_ERR("sem_getvalue failed! %d", errno);
        return fail(k_os);
    }
    if (groups == 0 && (rc = _zv_vdec_set_SelectStatus(ZV_VDEC_SELECT_STS_NORMAL)) != 0) {
        VLOG_ERR("VdGrp=%d, _vdec_set_SelectStatus failed! s32Ret=0x%x", g, rc);
        return fail(k_os);
    }
    // 13. held-frame counters
    if ((rc = ZV_VdecFrmAmassInit(g, &p->stFrmAmass)) != 0) {
        VLOG_ERR("VdGrp=%d, _VdecFrmAmassInit failed! s32Ret=0x%x", g, rc);
        return fail(rc);
    }
    // The engine record keeps its own state beside the slot's. The slot is still marked free here
    // and changes to CREATED in _zv_vdec_init_grp once this function has returned 0.
    p->enInGrpStatus = ZV_VDEC_GRP_STS_CREATED;
    VLOG_DBG("VdGrp=%d quit", g);
    return 0;
}

// Builds and registers group `g` under its slot; `*pMaxGrpId` gets the new highest id when the
// group raised it.
ZV_S32 _zv_vdec_init_grp(ZV_S32 g, ZV_S32* pMaxGrpId, const ZV_VDEC_GRP_ATTR_IN_T* attr) {
    ZV_S32 rc = _zv_vdec_grp_attr_check(g, attr);
    if (rc != 0) {
        VLOG_ERR("VdGrp=%d, grp_attr_check failed! 0x%x", g, rc);
        return rc;
    }
    ZV_VDEC_CTX_T* ctx = _zv_vdec_gstdec_get();
    if (!ctx) return k_not_init;
    ZV_VDEC_GRP_SLOT_T* slot = &ctx->astGrpSlot[g];
    // A first look without the lock lets a call for an existing group fail at once, instead of
    // waiting behind a call in progress. It decides nothing final; the state is read again under
    // the lock.
    if (!slot_free(slot->enGrpStatus)) {
        VLOG_ERR("VdGrp=%d, exist! Please call ZV_VDEC_DestroyGrp first! Current GrpStatus:%s", g,
                 ZV_VdecGrpStatusStr(static_cast<ZV_S32>(slot->enGrpStatus)));
        return k_exist;
    }
    int e = pthread_mutex_lock(&slot->mtxGrpApi);
    if (e != 0) {
        VLOG_ERR("VdGrp=%d, pthread_mutex_lock failed! 0x%x", g, e);
        return k_os;
    }
    // Holds one of the two free states if the creation goes on, and is what the slot returns to on
    // failure.
    const ZV_U32 before = slot->enGrpStatus;
    auto leave = [&](ZV_S32 r) {
        const int u = pthread_mutex_unlock(&slot->mtxGrpApi);
        if (u != 0) {
            VLOG_ERR("VdGrp=%d, pthread_mutex_unlock failed! 0x%x", g, u);
            r = k_os;
        }
        slot->enGrpStatus = before;
        return r;
    };
    // Another thread may have created the group while this one waited for the lock, so the first
    // look cannot be relied on.
    if (!slot_free(before)) {
        VLOG_ERR("VdGrp=%d, exist! Please call ZV_VDEC_DestroyGrp first! Current GrpStatus:%s", g,
                 ZV_VdecGrpStatusStr(static_cast<ZV_S32>(before)));
        return leave(k_exist);
    }
    if (ctx->pGrpObj[g]) {
        VLOG_ERR("VdGrp=%d, exist! Please call ZV_VDEC_DestroyGrp first! ", g);
        return leave(k_exist);
    }
    // Zeroed memory is required: the undo tells unbuilt FIFOs, buffers and instances by their null
    // fields.
    auto* p = static_cast<ZV_VDEC_GRP_ENG_T*>(ZV_VdecSP_Calloc(1, sizeof(ZV_VDEC_GRP_ENG_T)));
    if (!p) {
        VLOG_ERR("alloc mem(%d) failed!", static_cast<int>(sizeof(ZV_VDEC_GRP_ENG_T)));
        return leave(k_nomem);
    }
    VLOG_DBG("[MLC]VdGrp=%d, VdChn=%d, pGrpObj:%p", g, -1, static_cast<void*>(p));
    p->stObj.VdGrp = g;
    // The attributes are copied, so the caller's structure is not needed after the call returns.
    p->stGrpAttr = *attr;
    p->pstGrpSlot = slot;
    p->bJpegDec = attr->enCodecType == PT_JPEG || attr->enCodecType == PT_MJPEG;
    // Takes the object out of the table before freeing it, and does so under mtxProc so that
    // whoever reads the slot under that lock does not meet a freed record. `p` must not be used
    // afterwards.
    auto unpublish = [&]() {
        if (pthread_mutex_lock(&slot->mtxProc) == 0) {
            ctx->pGrpObj[g] = nullptr;
            slot->enProcStatus = 0;
            pthread_mutex_unlock(&slot->mtxProc);
        } else {
            ctx->pGrpObj[g] = nullptr;
        }
        if (ZV_VdecSP_Free(p) != 0) VLOG_ERR("VdGrp=%d, Free FAILED! ret:0x%x", g, k_os);
    };
    if ((e = pthread_mutex_lock(&slot->mtxProc)) != 0) {
        VLOG_ERR("VdGrp=%d, pthread_mutex_lock failed! 0x%x", g, e);
        ZV_VdecSP_Free(p);
        return leave(k_nomem);
    }
    // The object is entered before it is built, but the slot's state still says free. An API call
    // through grp_call::enter is refused with ZV_ERR_VDEC_UNEXIST until the state changes to
    // CREATED below.
    ctx->pGrpObj[g] = &p->stObj;
    slot->enProcStatus = 1;
    pthread_mutex_unlock(&slot->mtxProc);
    // The create function releases its own parts when it fails, so only the table entry and the
    // record are left to clean up here.
    if ((rc = _zv_vdec_ops()->pfnCreateGrp(g, p)) != 0) {
        VLOG_ERR("VdGrp=%d, create failed! s32Ret=0x%x", g, rc);
        unpublish();
        return leave(rc);
    }
    // This line opens the group to the other API calls. It comes after the whole build and still
    // under the API lock, so no call can get in while the group is incomplete.
    slot->enGrpStatus = ZV_VDEC_GRP_STS_CREATED;
    p->u32UsrPicState = ZV_VDEC_GRP_STS_CREATED;
    if ((e = pthread_mutex_unlock(&slot->mtxGrpApi)) != 0) {
        VLOG_ERR("VdGrp=%d, pthread_mutex_unlock failed! 0x%x", g, e);
        if ((rc = VdecDestroyGrpPrepare(g, p)) != 0 || (rc = _zv_vdec_ops()->pfnDestroyGrp(g, p)) != 0)
            VLOG_ERR("VdGrp=%d, destroy failed! s32Ret=0x%x", g, rc);
        unpublish();
        slot->enGrpStatus = before;
        return k_os;
    }
    // Counts the group for the module. The post comes after the build, so failed creations never
    // enter the count.
    if (sem_post(&ctx->semGrpNum) != 0) {
        VLOG_ERR("VdGrp=%d: sem_post failed! %d", g, errno);
        // the group cannot be counted: take it down again rather than leave an uncounted group
        if ((rc = VdecDestroyGrpPrepare(g, p)) != 0 || (rc = _zv_vdec_ops()->pfnDestroyGrp(g, p)) != 0)
            VLOG_ERR("VdGrp=%d, destroy failed! s32Ret=0x%x", g, rc);
        unpublish();
        slot->enGrpStatus = before;
        return k_os;
    }
    if ((e = pthread_mutex_lock(&ctx->mtxMaxGrpId)) != 0) {
        VLOG_ERR("VdGrp=%d, VdChn=%d, pthread_mutex_lock failed! %d", g, -1, e);
        // From this point a failure no longer takes the group down: it is built, counted and
        // marked CREATED. The caller gets an error code although the group exists, and group_built
        // tells the two cases apart.
        return mutex_code(e);
    }
    // The highest id only rises here. With group 5 present, creating group 3 leaves it at 5 and
    // does not write `*pMaxGrpId`, which keeps the value the caller gave it.
    if (ctx->MaxGrpId < g) {
        ctx->MaxGrpId = g;
        if (pMaxGrpId) *pMaxGrpId = g;
        VLOG_INFO("VdGrp=%d, MaxGrpId:%d ", g, ctx->MaxGrpId);
    }
    if ((e = pthread_mutex_unlock(&ctx->mtxMaxGrpId)) != 0) {
        VLOG_ERR("VdGrp=%d, VdChn=%d, pthread_mutex_unlock failed! %d", g, -1, e);
        return mutex_code(e);
    }
    if ((rc = ZV_VdecProc_CreateGrp(static_cast<ZV_U32>(g), ctx)) != 0) {
        VLOG_ERR("VdGrp=%d, ZV_VdecProc_CreateGrp ret:%s", g, ZV_VdecRetStr(rc));
        return rc;
    }
    VLOG_INFO("VdGrp=%d, ZV_VdecProc_CreateGrp ZV_SUCCESS", g);
    return 0;
}

namespace {

// Used for the closing log line. Without a module context it gives -1, and the value is read
// without mtxMaxGrpId.
ZV_S32 max_grp_id() {
    const ZV_VDEC_CTX_T* ctx = _zv_vdec_gstdec_get();
    return ctx ? ctx->MaxGrpId : -1;
}

// A creation that fails after the driver reserved or handed out the id gives it back, so the id
// is not lost to the card until this process ends.
ZV_S32 give_back(ZV_S32 g, ZV_S32 rc) {
    // A failing release is only logged, because the caller needs the reason why the creation
    // failed, which is passed through in `rc`.
    const ZV_S32 r = ZvVdecGrpRelease(g);
    if (r != 0) VLOG_ERR("VdGrp=%d, ZvVdecGrpRelease ret:%s", g, ZV_VdecRetStr(r));
    return rc;
}

// The id is used as an index without a check, so it must have passed _zv_vdec_gstdec_check first,
// as it has in both callers.
bool group_built(ZV_S32 g) {
    const ZV_VDEC_CTX_T* ctx = _zv_vdec_gstdec_get();
    return ctx && ctx->pGrpObj[g] != nullptr;
}

}  // namespace

ZV_S32 ZV_VDEC_CreateGrp(ZV_S32 VdGrp, const ZV_VDEC_GRP_ATTR_IN_T* pstGrpAttr) {
    VLOG_NOTICE("[SDK_API] VdGrp=%d, enter!", VdGrp);
    // Comes before the reservation, so an id that fails the check returns at once and there is
    // nothing to give back to the driver.
    ZV_S32 rc = _zv_vdec_gstdec_check(VdGrp);
    if (rc != 0) {
        VLOG_ERR("VdGrp=%d, gstdec_check failed! 0x%x", VdGrp, rc);
        return rc;
    }
    // The id is reserved before the attributes are looked at. A null pstGrpAttr is therefore found
    // only inside _zv_vdec_init_grp, and the reservation is then given back.
    if ((rc = ZvVdecGrpCheckReserve(VdGrp)) != 0) {
        VLOG_ERR("VdGrp=%d, ZvVdecGrpCheckReserve ret:%s", VdGrp, ZV_VdecRetStr(rc));
        return rc;
    }
    ZV_S32 max_id = -1;
    if ((rc = _zv_vdec_init_grp(VdGrp, &max_id, pstGrpAttr)) != 0) {
        VLOG_CR("[SDK_API] VdGrp=%d, ERROR_CODE:0x%x %s, run FAILED!", VdGrp, rc, ZV_VdecRetStr(rc));
        // a group that exists although its status registration failed keeps its id
        return group_built(VdGrp) ? rc : give_back(VdGrp, rc);
    }
    VLOG_NOTICE("[SDK_API] VdGrp=%d, MaxGrpId:%d run done!", VdGrp, max_grp_id());
    return 0;
}

ZV_S32 ZV_VDEC_CreateGrpEx(ZV_S32* pVdGrp, const ZV_VDEC_GRP_ATTR_IN_T* pstGrpAttr) {
    if (!pVdGrp) {
        VLOG_ERR("pVdGrp == NULL");
        return k_null;
    }
    ZV_S32 g = -1;
    // Here the driver chooses the id, so the module check has to follow the allocation. From this
    // call on, every failure that leaves no group behind must release the id.
    ZV_S32 rc = ZvVdecGrpAllocate(&g);
    if (rc != 0) {
        VLOG_ERR("ZvVdecGrpAllocate ret:%s", ZV_VdecRetStr(rc));
        return rc;
    }
    VLOG_NOTICE("[SDK_API] VdGrp=%d, Allocate!", g);
    if ((rc = _zv_vdec_gstdec_check(g)) != 0) {
        VLOG_ERR("VdGrp=%d, gstdec_check failed! 0x%x", g, rc);
        return give_back(g, rc);
    }
    ZV_S32 max_id = -1;
    if ((rc = _zv_vdec_init_grp(g, &max_id, pstGrpAttr)) != 0) {
        VLOG_CR("[SDK_API] VdGrp=%d, ERROR_CODE:0x%x %s, run FAILED!", g, rc, ZV_VdecRetStr(rc));
        if (group_built(g)) {
            *pVdGrp = g;  // it exists (its status registration failed): the caller can destroy it
            return rc;
        }
        // `*pVdGrp` is left as it was on this path, since the id no longer belongs to the caller.
        return give_back(g, rc);
    }
    *pVdGrp = g;
    VLOG_NOTICE("[SDK_API] VdGrp=%d, MaxGrpId:%d run done!", g, max_grp_id());
    return 0;
}

}  // extern "C"
