// Channel output frame FIFO.
#include "vdec_outputf.h"

#include <cerrno>
#include <cstring>
#include <cstdint>
#include <ctime>

#include "vdec_codes.h"
#include "vdec_log.h"
#include "vdec_mem.h"
#include "vdec_time.h"

namespace {

// Queues decoded frames between the decoder and the channel's reader. A write copies a frame
// record into a ring slot; a read moves the oldest one into an entry of a separate pool, and the
// reader holds that entry until ReadMark frees it or Unread puts it back. One mutex guards the
// indices, the count and the status, and two conditions wake a writer from a full FIFO or a reader
// from an empty one. Reset and Abort stop traffic and raise a generation number; StatusUpdate then
// returns the FIFO to work.
constexpr ZV_U32 k_groups = 167;
constexpr ZV_U32 k_chns = 3;
// One place per channel at group * 3 + channel, so group 2, channel 1 is at 7 of 501. Create
// enters the FIFO and Destroy removes it; the calls that take numbers instead of a pointer look it
// up here.
ZV_VDEC_OUTPUTF_T* s_registry[k_groups * k_chns];

// The codes are unsigned constants while the calls return signed values. One cast in one place
// keeps comparisons such as those in Reading free of mixed signs.
constexpr ZV_S32 code(ZV_U32 c) { return static_cast<ZV_S32>(c); }

const char* sts(ZV_S32 s) { return ZV_VdecOutputfStsStr(s); }

// Lock and unlock of the FIFO's recursive mutex, failures mapped and logged.
ZV_S32 lock(ZV_VDEC_OUTPUTF_T* f) {
    const int err = pthread_mutex_lock(&f->lock);
    if (err == 0) return 0;
    VLOG_CR("VdGrp=%d, VdChn=%d, pthread_mutex_lock failed! %d\n", f->VdGrp, f->VdChn, err);
    // EINVAL is read as a mutex that is not there, hence a FIFO that does not exist; other errors
    // count as failures of the system.
    return code(err == EINVAL ? ZV_ERR_VDEC_UNEXIST : ZV_ERR_VDEC_OS);
}
ZV_S32 unlock(ZV_VDEC_OUTPUTF_T* f) {
    const int err = pthread_mutex_unlock(&f->lock);
    if (err == 0) return 0;
    VLOG_CR("VdGrp=%d, VdChn=%d, pthread_mutex_unlock failed! %d\n", f->VdGrp, f->VdChn, err);
    return code(err == EINVAL ? ZV_ERR_VDEC_UNEXIST : ZV_ERR_VDEC_OS);
}
// Unlocks and answers ret, or the unlock's failure when ret is 0.
ZV_S32 unlock_with(ZV_VDEC_OUTPUTF_T* f, ZV_S32 ret) {
    // The mutex is released whatever ret says, and an earlier error is not hidden by the result of
    // the unlock.
    const ZV_S32 u = unlock(f);
    return ret != 0 ? ret : u;
}

ZV_S32 null_fifo() {
    VLOG_CR("pstOutputF is null\n");
    return code(ZV_ERR_VDEC_NULL_PTR);
}
// Depth 0 means that the channel does not queue output. The calls answer with a code of its own,
// so a caller can tell this from a broken FIFO.
ZV_S32 depth0(const ZV_VDEC_OUTPUTF_T* f) {
    VLOG_INFO("VdGrp=%d, VdChn=%d: uOutFifoDepth is 0\n", f->VdGrp, f->VdChn);
    return code(ZV_VDEC_INTER_ERR_FIFO_DEPTH_0);
}

// The checks of a call on one handed-out entry: 0, or the call's answer.
ZV_S32 entry_check(const ZV_VDEC_OUTPUTF_T* f, const ZV_VDEC_OUTPUTF_OBJ_T* e) {
    // Runs before the lock is taken, as a null FIFO has no mutex to lock.
    if (f == nullptr) return null_fifo();
    if (e == nullptr) {
        VLOG_CR("pstOutFifoObj is null");
        return code(ZV_ERR_VDEC_NULL_PTR);
    }
    if (f->uOutFifoDepth == 0) return depth0(f);
    // uObjId is used as an index into the pool by ReadMark and Unread, so it has to be below the
    // capacity.
    if (e->uObjId >= f->uOutputfPoolCapacity) {
        VLOG_CR("VdGrp=%d, VdChn=%d: uObjId:%d >= %d", f->VdGrp, f->VdChn, e->uObjId, f->uOutputfPoolCapacity);
        return code(ZV_ERR_VDEC_ILLEGAL_PARAM);
    }
    return 0;
}

// Block ids from a pool carry 0x5E in their top byte: 0x5E000012 passes, 0 does not. This looks at
// the id itself, not at mem_type as the test of the same name in the memory module does.
bool is_pool_block(ZV_U32 blk) { return (blk >> 24) == 0x5E; }
bool has_picture(const ZV_VIDEO_FRAME_INFO_T& fr) {
    const ZV_VIDEO_FRAME_T& v = fr.stVFrame;
    return is_pool_block(v.u32BlkId[0]) && v.u64PhyAddr[0] != 0 && v.u32Width != 0 && v.u32Height != 0;
}
// Not the opposite of has_picture. A frame with a block but a width of 0 is neither complete nor
// empty, and check_frame rejects it with or without the end-of-stream flag, unless it carries a
// decode error.
bool carries_nothing(const ZV_VIDEO_FRAME_INFO_T& fr) {
    const ZV_VIDEO_FRAME_T& v = fr.stVFrame;
    return !is_pool_block(v.u32BlkId[0]) && v.u64PhyAddr[0] == 0 && v.u32Width == 0 && v.u32Height == 0;
}
// Block id and physical address of the first plane identify a frame. Two frames without a picture
// both have 0 in these places and therefore compare equal.
bool same_frame(const ZV_VIDEO_FRAME_INFO_T& a, const ZV_VIDEO_FRAME_INFO_T& b) {
    return a.stVFrame.u32BlkId[0] == b.stVFrame.u32BlkId[0] && a.stVFrame.u64PhyAddr[0] == b.stVFrame.u64PhyAddr[0];
}

void log_frame(const ZV_VDEC_OUTPUTF_T* f, const ZV_VDEC_FRAME_REC_T* fr, bool warn) {
    const ZV_VIDEO_FRAME_T& v = fr->stFrame.stVFrame;
    if (warn)
        VLOG_WARN("VdGrp=%d, VdChn=%d: uOutFifoDepth:%d, .bEndOfStream:%d, .u32BlkId[0]:0x%x, .u64PhyAddr[0]:0x%llx, "
                  ".u32Width:%d, .u32Height:%d\n",
                  f->VdGrp, f->VdChn, f->uOutFifoDepth, fr->stFrame.bEndOfStream, v.u32BlkId[0],
                  static_cast<unsigned long long>(v.u64PhyAddr[0]), v.u32Width, v.u32Height);
    else
        VLOG_CR("VdGrp=%d, VdChn=%d: uOutFifoDepth:%d, .bEndOfStream:%d, .u32BlkId[0]:0x%x, .u64PhyAddr[0]:0x%llx, "
                ".u32Width:%d, .u32Height:%d\n",
                f->VdGrp, f->VdChn, f->uOutFifoDepth, fr->stFrame.bEndOfStream, v.u32BlkId[0],
                static_cast<unsigned long long>(v.u64PhyAddr[0]), v.u32Width, v.u32Height);
}

// Frame checks before queueing: 0 to queue, 1 to skip without queueing (forced write), or an
// error code.
ZV_S32 check_frame(const ZV_VDEC_OUTPUTF_T* f, const ZV_VDEC_FRAME_REC_T* fr, bool forced) {
    // An end-of-stream record must be pure: one that still carries a block, an address or a size
    // is refused, since its picture would go unnoticed.
    if (fr->stFrame.bEndOfStream == 1) {
        if (!carries_nothing(fr->stFrame)) {
            log_frame(f, fr, false);
            return code(ZV_ERR_VDEC_RUN_ERROR);
        }
        VLOG_NOTICE("VdGrp=%d, VdChn=%d, .bEndOfStream:1", f->VdGrp, f->VdChn);
        return 0;
    }
    // A frame with a decode error may lack a picture and is queued all the same, so that the
    // reader learns of the error. Without an error the picture has to be complete.
    if (fr->stDecDetail.s32DecFrmRet != 0 || has_picture(fr->stFrame)) return 0;
    log_frame(f, fr, forced);
    return forced ? 1 : code(ZV_ERR_VDEC_RUN_ERROR);
}

// Copies the members a ring slot carries; the queueing write leaves the dispatch state.
void copy_in(ZV_VDEC_OUTPUTF_OBJ_T* slot, const ZV_VDEC_FRAME_REC_T* fr, bool with_dispatch) {
    ZV_VDEC_FRAME_REC_T& d = slot->stObjData;
    d.s32BufIdx = fr->s32BufIdx;
    d.enBlkStatus = fr->enBlkStatus;
    // Set by the forced write alone; after a normal write the slot keeps the dispatch value it
    // had.
    if (with_dispatch) d.enBlkDispatch = fr->enBlkDispatch;
    d.stFrame = fr->stFrame;
    d.stDecDetail = fr->stDecDetail;
    // Joins two halves: the low 32 bits stay as the slot has them, the high 32 come from the new
    // frame. With 0x0000000100000002 in the slot and 0x0000000300000004 coming in, the result is
    // 0x0000000300000002.
    d.u64AfterDetail = (d.u64AfterDetail & 0xFFFFFFFFull) | (fr->u64AfterDetail & 0xFFFFFFFF00000000ull);
    std::memcpy(d.au64TimeStamp, fr->au64TimeStamp, sizeof(d.au64TimeStamp));
    // The hook is given the slot's copy of the time stamps, so the array in the caller's record is
    // not touched.
    ZV_VdecTimeStampHook(&d.au64TimeStamp[5]);
}

// Whole-record copy between entries (the destination keeps its uObjId).
void copy_record(ZV_VDEC_FRAME_REC_T* dst, const ZV_VDEC_FRAME_REC_T* src) { std::memcpy(dst, src, sizeof(*dst)); }

// Clears what identifies and describes the frame and marks the slot free. Buffer index, dispatch
// state and time stamps remain until the next write or move replaces them.
void clear_slot(ZV_VDEC_OUTPUTF_OBJ_T* slot) {
    ZV_VDEC_FRAME_REC_T& d = slot->stObjData;
    std::memset(&d.stFrame, 0, sizeof(d.stFrame));
    std::memset(&d.stDecDetail, 0, sizeof(d.stDecDetail));
    d.enBlkStatus = 0;
    d.u64AfterDetail = 0;
    slot->enStatus = ZV_VDEC_FIFO_IF_FREE;
}

// Advances the ring after a slot has been filled. The caller must hold the lock and have checked
// that the slot was free.
void after_write(ZV_VDEC_OUTPUTF_T* f, ZV_VDEC_OUTPUTF_OBJ_T* slot) {
    // Wraps at the configured depth, not at the allocated size: with depth 4, index 3 is followed
    // by 0.
    f->u32OutF_WriteId = (f->u32OutF_WriteId + 1) % f->uOutFifoDepth;
    ++f->s32FilledNum;
    // WRITING means that the slot holds a frame waiting to be read, not that a copy is still going
    // on.
    slot->enStatus = ZV_VDEC_FIFO_IF_WRITING;
    // Equal indices are ambiguous by themselves. After a write they mean full, after a read they
    // mean empty, and so the status has to be stored beside them.
    f->enOutputfStatus = f->u32OutF_WriteId == f->u32OutF_ReadId ? ZV_VDEC_OUTPUTF_STS_FULL : ZV_VDEC_OUTPUTF_STS_MID_FREE;
}

// Looks for an end-of-stream record that is still unread, so that a full FIFO does not take a
// second one. The slot index goes to *at for the log.
bool eos_queued(const ZV_VDEC_OUTPUTF_T* f, ZV_U32* at) {
    for (ZV_U32 ii = 0; ii < f->uOutFifoDepth; ++ii)
        if (f->pstOutFifoObj[ii].enStatus == ZV_VDEC_FIFO_IF_WRITING && f->pstOutFifoObj[ii].stObjData.stFrame.bEndOfStream) {
            *at = ii;
            return true;
        }
    return false;
}

// One wait on cond: 0 when woken, ETIMEDOUT at the deadline, another value on failure.
int wait_once(pthread_cond_t* cond, pthread_mutex_t* mtx, ZV_S32 ms) {
    // A negative time waits without a deadline. In both forms the mutex is released during the
    // wait, so the caller has to look at the FIFO's state again afterwards.
    if (ms < 0) return pthread_cond_wait(cond, mtx);
    timespec ts{};
    // The clock must be the one set on the condition attribute in Create, or the deadline would be
    // compared with a different time base. EINVAL stands in when errno is 0, because a 0 from here
    // would be taken for a wake-up.
    if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return errno == 0 ? EINVAL : errno;
    ts.tv_sec += ms / 1000;
    ts.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    // Carries the overflow, since a timed wait refuses nanoseconds of a full second or more. At
    // 10.7 s with 2500 ms the sums are 12 s and 1200000000 ns, which become 13 s and 200000000 ns.
    if (ts.tv_nsec >= 1000000000L) {
        ts.tv_sec += 1;
        ts.tv_nsec -= 1000000000L;
    }
    return pthread_cond_timedwait(cond, mtx, &ts);
}

// Has to pass before the registry is indexed. The numbers are unsigned, so a negative value from a
// caller arrives as a very large one and fails here too.
ZV_S32 bad_numbers(ZV_U32 grp, ZV_U32 chn) {
    if (grp >= k_groups) {
        VLOG_CR("Invalid VdGrp=%d\n", grp);
        return code(ZV_ERR_VDEC_INVALID_GRPID);
    }
    if (chn >= k_chns) {
        VLOG_CR("Invalid VdChn=%d\n", chn);
        return code(ZV_ERR_VDEC_INVALID_CHNID);
    }
    return 0;
}

}  // namespace

// Builds the ring, the pool and the locks of a FIFO. The caller has set VdGrp and VdChn, and both
// array pointers must be null. If a step fails, what was built so far is taken down again and the
// pointers are null once more.
extern "C" ZV_S32 ZV_Vdec_OutputF_Create(ZV_VDEC_OUTPUTF_T* f) {
    if (f == nullptr) return null_fifo();
    f->enOutputfStatus = ZV_VDEC_OUTPUTF_STS_INIT;
    ZV_S32 ret = bad_numbers(f->VdGrp, f->VdChn);
    if (ret != 0) return ret;
    if (f->uOutFifoDepth > ZV_VDEC_MAX_OUTPUT_FIFO_DEPTH) {
        VLOG_CR("VdGrp=%d, VdChn=%d: pstOutputF->uOutFifoDepth:%d > ZV_VDEC_MAX_OUTPUT_FIFO_DEPTH:%d\n", f->VdGrp,
                f->VdChn, f->uOutFifoDepth, ZV_VDEC_MAX_OUTPUT_FIFO_DEPTH);
        return code(ZV_ERR_VDEC_ILLEGAL_PARAM);
    }
    // Set pointers mean that the FIFO is already built. Going on would lose both arrays and
    // initialise a mutex that may be in use.
    if (f->pstOutFifoObj != nullptr || f->pstOutputfPool != nullptr) {
        VLOG_CR("VdGrp=%d, VdChn=%d: pstOutputF->%s:%p != NULL\n", f->VdGrp, f->VdChn,
                f->pstOutFifoObj != nullptr ? "pstOutFifoObj" : "pstOutputfPool",
                f->pstOutFifoObj != nullptr ? static_cast<void*>(f->pstOutFifoObj) : static_cast<void*>(f->pstOutputfPool));
        return code(ZV_ERR_VDEC_EXIST);
    }
    f->uOutputfPoolCapacity = ZV_VDEC_OUTPUTF_POOL_CAPACITY;
    const ZV_U32 pool_bytes = ZV_VDEC_OUTPUTF_POOL_CAPACITY * sizeof(ZV_VDEC_OUTPUTF_OBJ_T);
    const ZV_U32 ring_bytes = ZV_VDEC_MAX_OUTPUT_FIFO_DEPTH * sizeof(ZV_VDEC_OUTPUTF_OBJ_T);
    f->pstOutputfPool = static_cast<ZV_VDEC_OUTPUTF_OBJ_T*>(ZV_VdecSP_Calloc(ZV_VDEC_OUTPUTF_POOL_CAPACITY, sizeof(ZV_VDEC_OUTPUTF_OBJ_T)));
    if (f->pstOutputfPool == nullptr) {
        VLOG_CR("VdGrp=%d, VdChn=%d: malloc(%d) failed!\n", f->VdGrp, f->VdChn, pool_bytes);
        return code(ZV_ERR_VDEC_NOMEM);
    }
    // The ring is allocated for the greatest depth from the start, so FifoDepth_Set can change the
    // depth without moving queued frames.
    f->pstOutFifoObj = static_cast<ZV_VDEC_OUTPUTF_OBJ_T*>(ZV_VdecSP_Calloc(ZV_VDEC_MAX_OUTPUT_FIFO_DEPTH, sizeof(ZV_VDEC_OUTPUTF_OBJ_T)));
    if (f->pstOutFifoObj == nullptr) {
        VLOG_CR("VdGrp=%d, VdChn=%d: malloc(%d) failed!\n", f->VdGrp, f->VdChn, ring_bytes);
        ZV_VdecSP_Free(f->pstOutputfPool);
        f->pstOutputfPool = nullptr;
        return code(ZV_ERR_VDEC_NOMEM);
    }
    for (ZV_U32 k = 0; k < ZV_VDEC_OUTPUTF_POOL_CAPACITY; ++k) {
        // The index is the entry's identity: the reader hands the entry back later, and ReadMark
        // finds its place in the pool by this number.
        f->pstOutputfPool[k].uObjId = k;
        f->pstOutputfPool[k].enStatus = ZV_VDEC_FIFO_IF_FREE;
    }
    for (ZV_U32 k = 0; k < ZV_VDEC_MAX_OUTPUT_FIFO_DEPTH; ++k) {
        f->pstOutFifoObj[k].uObjId = k;
        f->pstOutFifoObj[k].enStatus = ZV_VDEC_FIFO_IF_FREE;
    }
    // stage counts what exists so far: 1 the mutex attribute, 2 the mutex, 3 the condition
    // attribute, 4 condNotFull. The comma expressions raise it once the step before has succeeded.
    // If setting the clock fails, stage is 3, so the condition attribute, the mutex and its
    // attribute are destroyed and condNotFull is left alone.
    int stage = 0, err = 0;
    const char* what = "";
    // The mutex is made recursive. Writes call pfnFrameNotify with the lock held, and a callback
    // that calls back into the FIFO on the same thread would otherwise block itself.
    if ((err = pthread_mutexattr_init(&f->lockAttr)) != 0) {
        what = "pthread_mutexattr_init";
    } else if (stage = 1, (err = pthread_mutexattr_settype(&f->lockAttr, PTHREAD_MUTEX_RECURSIVE)) != 0) {
        what = "pthread_mutexattr_settype";
    } else if ((err = pthread_mutex_init(&f->lock, &f->lockAttr)) != 0) {
        what = "pthread_mutex_init";
    } else if (stage = 2, (err = pthread_condattr_init(&f->condAttr)) != 0) {
        what = "pthread_condattr_init";
    } else if (stage = 3, (err = pthread_condattr_setclock(&f->condAttr, CLOCK_MONOTONIC)) != 0) {
        what = "pthread_condattr_setclock";
    } else if ((err = pthread_cond_init(&f->condNotFull, &f->condAttr)) != 0) {
        what = "pthread_cond_init";
    } else if (stage = 4, (err = pthread_cond_init(&f->condNotEmpty, &f->condAttr)) != 0) {
        what = "pthread_cond_init";
    }
    if (err != 0) {
        VLOG_CR("VdGrp=%d, VdChn=%d: %s FAILED! %d", f->VdGrp, f->VdChn, what, err);
        // Undone in the reverse order of creation, each test covering one stage.
        if (stage >= 4) pthread_cond_destroy(&f->condNotFull);
        if (stage >= 3) pthread_condattr_destroy(&f->condAttr);
        if (stage >= 2) pthread_mutex_destroy(&f->lock);
        if (stage >= 1) pthread_mutexattr_destroy(&f->lockAttr);
        ret = code(ZV_ERR_VDEC_OS);
        const ZV_S32 r1 = ZV_VdecSP_Free(f->pstOutFifoObj);
        const ZV_S32 r2 = ZV_VdecSP_Free(f->pstOutputfPool);
        f->pstOutFifoObj = nullptr;
        f->pstOutputfPool = nullptr;
        if (r1 != 0) ret = r1;
        if (r2 != 0) ret = r2;
        return ret;
    }
    f->enOutputfStatus = ZV_VDEC_OUTPUTF_STS_EMPTY;
    // The depth passed in was checked for range but is not used. The FIFO starts at the greatest
    // depth, and FifoDepth_Set lowers it.
    f->uOutFifoDepth = ZV_VDEC_MAX_OUTPUT_FIFO_DEPTH;
    // Entered after the arrays and locks are ready, so a lookup by number does not find a FIFO
    // that failed to build.
    s_registry[f->VdGrp * k_chns + f->VdChn] = f;
    VLOG_DBG("VdGrp=%d, VdChn=%d: u32OutputFifoDepth=%d, %s", f->VdGrp, f->VdChn, f->uOutFifoDepth, f->szName);
    return 0;
}

// Takes the FIFO apart. The mutex and the conditions are destroyed, so no thread may still be
// inside a call or waiting. Frames left in the ring vanish with it; their blocks are not released
// here. A missing array is reported, but the teardown goes on.
extern "C" ZV_S32 ZV_Vdec_OutputF_Destroy(ZV_VDEC_OUTPUTF_T* f) {
    if (f == nullptr) return null_fifo();
    ZV_S32 ret = bad_numbers(f->VdGrp, f->VdChn);
    if (ret != 0) return ret;
    f->enOutputfStatus = ZV_VDEC_OUTPUTF_STS_DEINIT;
    // Removed from the registry if the place still belongs to this FIFO; another one entered under
    // the same numbers stays.
    if (s_registry[f->VdGrp * k_chns + f->VdChn] == f) s_registry[f->VdGrp * k_chns + f->VdChn] = nullptr;
    if (f->pstOutFifoObj == nullptr) {
        VLOG_CR("VdGrp=%d, VdChn=%d: pstOutputF->pstOutFifoObj == NULL", f->VdGrp, f->VdChn);
        ret = code(ZV_ERR_VDEC_NULL_PTR);
    } else {
        const ZV_S32 r = ZV_VdecSP_Free(f->pstOutFifoObj);
        f->pstOutFifoObj = nullptr;
        if (r != 0) ret = r;
    }
    if (f->pstOutputfPool == nullptr) {
        VLOG_CR("VdGrp=%d, VdChn=%d: pstOutputF->pstOutputfPool == NULL", f->VdGrp, f->VdChn);
        if (ret == 0) ret = code(ZV_ERR_VDEC_NULL_PTR);
    } else {
        const ZV_S32 r = ZV_VdecSP_Free(f->pstOutputfPool);
        f->pstOutputfPool = nullptr;
        if (r != 0) {
            VLOG_CR("VdGrp=%d, VdChn=%d: Free FAILED! ret:0x%x", f->VdGrp, f->VdChn, r);
            ret = r;
        }
    }
    int err = 0;
    // The chain stops at the first failure with its code in err. Conditions go before the mutex
    // and objects before their attributes, the reverse of Create.
    if ((err = pthread_cond_destroy(&f->condNotEmpty)) != 0 || (err = pthread_cond_destroy(&f->condNotFull)) != 0 ||
        (err = pthread_condattr_destroy(&f->condAttr)) != 0 || (err = pthread_mutex_destroy(&f->lock)) != 0 ||
        (err = pthread_mutexattr_destroy(&f->lockAttr)) != 0) {
        VLOG_CR("VdGrp=%d, VdChn=%d: destroy failed! %s", f->VdGrp, f->VdChn, strerror(err));
        ret = code(ZV_ERR_VDEC_OS);
    }
    // ERROR replaces DEINIT as the final status, whichever step went wrong.
    if (ret != 0) {
        f->enOutputfStatus = ZV_VDEC_OUTPUTF_STS_ERROR;
        VLOG_CR("VdGrp=%d, VdChn=%d: enOutputfStatus = ZV_VDEC_OUTPUTF_STS_ERROR\n", f->VdGrp, f->VdChn);
    }
    return ret;
}

// Changes how many ring slots are in use, from 0, which turns queueing off, to the allocated
// maximum. The status is left alone; ZV_VdecOutputF_StatusUpdate works it out against the new
// depth.
extern "C" ZV_S32 ZV_Vdec_OutputF_FifoDepth_Set(ZV_VDEC_OUTPUTF_T* f, ZV_U32 depth) {
    if (f == nullptr) return null_fifo();
    if (depth > ZV_VDEC_MAX_OUTPUT_FIFO_DEPTH) {
        VLOG_CR("VdGrp=%d, VdChn=%d: uOutFifoDepth:%d > ZV_VDEC_MAX_OUTPUT_FIFO_DEPTH:%d\n", f->VdGrp, f->VdChn, depth,
                ZV_VDEC_MAX_OUTPUT_FIFO_DEPTH);
        return code(ZV_ERR_VDEC_ILLEGAL_PARAM);
    }
    if (f->pstOutFifoObj == nullptr) {
        VLOG_CR("VdGrp=%d, VdChn=%d: pstOutFifoObj is null", f->VdGrp, f->VdChn);
        return code(ZV_ERR_VDEC_NULL_PTR);
    }
    ZV_S32 ret = lock(f);
    if (ret != 0) return ret;
    if (depth < f->uOutFifoDepth) {
        // Shrinking is refused while frames are queued, as some could lie in slots beyond the new
        // end and would be out of reach.
        if (f->s32FilledNum != 0) {
            VLOG_CR("VdGrp=%d, VdChn=%d: Prohibit operation: uOutFifoDepth < pstOutputF->uOutFifoDepth and outFifo still "
                    "have %d data in fifo.",
                    f->VdGrp, f->VdChn, f->s32FilledNum);
            return unlock_with(f, code(ZV_ERR_VDEC_NOT_PERM));
        }
        // An old index may lie outside the smaller ring: going from depth 8 to 4 with both at 6
        // would point past the end. The FIFO is empty here, so both can start again at 0.
        f->u32OutF_WriteId = 0;
        f->u32OutF_ReadId = 0;
    }
    f->uOutFifoDepth = depth;
    return unlock(f);
}

// The write of frame fr; with `gen`, a frame taken before a reset or abort it has not seen is
// refused.
static ZV_S32 write_frame(ZV_VDEC_OUTPUTF_T* f, ZV_VDEC_FRAME_REC_T* fr, ZV_S32 ms, const ZV_U32* gen) {
    if (f == nullptr) return null_fifo();
    if (f->uOutFifoDepth == 0) {
        VLOG_INFO("VdGrp=%d, VdChn=%d: uOutFifoDepth is 0, s32MilliSec:%d", f->VdGrp, f->VdChn, ms);
        return code(ZV_VDEC_INTER_ERR_FIFO_DEPTH_0);
    }
    if (fr == nullptr) {
        VLOG_CR("VdGrp=%d, VdChn=%d: pstFramePush is null", f->VdGrp, f->VdChn);
        return code(ZV_ERR_VDEC_NULL_PTR);
    }
    if (ms < -1) {  // the public calls admit -1 and up only
        VLOG_CR("VdGrp=%d, VdChn=%d: s32MilliSec:%d < -1", f->VdGrp, f->VdChn, ms);
        return code(ZV_ERR_VDEC_ILLEGAL_PARAM);
    }
    // Done before the lock, as it looks at the frame alone. Not forced, so a frame without a
    // picture is an error here and is not skipped.
    ZV_S32 ret = check_frame(f, fr, false);
    if (ret != 0) return ret;
    if ((ret = lock(f)) != 0) return ret;
    // True when a Reset or Abort came after the writer fetched its generation. Without gen the
    // answer is false, and the status alone decides.
    auto stale = [f, gen] {
        if (!gen || *gen == f->u32ResetGen) return false;
        VLOG_NOTICE("VdGrp=%d, VdChn=%d: frame of generation %u, the FIFO's is %u: ZV_VDEC_INTER_ERR_ABORT", f->VdGrp, f->VdChn, *gen,
                    f->u32ResetGen);
        return true;
    };
    // A frame decoded before a reset must not enter the FIFO after StatusUpdate has opened it
    // again, when the status alone no longer shows that there was a reset.
    if (stale()) return unlock_with(f, code(ZV_VDEC_INTER_ERR_ABORT));
    if (f->enOutputfStatus == ZV_VDEC_OUTPUTF_STS_FULL) {
        ZV_U32 ii = 0;
        // The reader will already meet an end of stream, so the second one is answered with
        // FLOW_END instead of waiting for room.
        if (fr->stFrame.bEndOfStream && eos_queued(f, &ii)) {
            VLOG_NOTICE("VdGrp=%d, VdChn=%d, ii:%d, enOutputfStatus:%s, ZV_ERR_VDEC_FLOW_END\n", f->VdGrp, f->VdChn, ii,
                        sts(f->enOutputfStatus));
            return unlock_with(f, code(ZV_ERR_VDEC_FLOW_END));
        }
        if (ms == 0) {
            VLOG_NOTICE("VdGrp=%d, VdChn=%d: OUTPUT FIFO is FULL\n", f->VdGrp, f->VdChn);
            return unlock_with(f, code(ZV_ERR_VDEC_QUEUE_FULL));
        }
        // A single wait, not a loop. The status found on waking is judged by the switch below,
        // whether it was a read, a reset or an abort that woke the writer.
        const int err = wait_once(&f->condNotFull, &f->lock, ms);
        if (err == ETIMEDOUT) return unlock_with(f, code(ZV_ERR_VDEC_QUEUE_FULL));
        if (err != 0) return unlock_with(f, code(ZV_ERR_VDEC_OS));
        // Asked a second time because the wait gave up the mutex, and a reset may have happened in
        // between.
        if (stale()) return unlock_with(f, code(ZV_VDEC_INTER_ERR_ABORT));
    }
    const ZV_S32 before = f->enOutputfStatus;
    switch (f->enOutputfStatus) {
    case ZV_VDEC_OUTPUTF_STS_ABORT:
    case ZV_VDEC_OUTPUTF_STS_CLEAR_ABORT:
        VLOG_NOTICE("VdGrp=%d, VdChn=%d: enOutputfStatus:%s, ZV_ERR_VDEC_FLOW_END\n", f->VdGrp, f->VdChn, sts(before));
        // CLEAR_ABORT records that a caller has seen the abort. Writes are still refused in that
        // state.
        f->enOutputfStatus = ZV_VDEC_OUTPUTF_STS_CLEAR_ABORT;
        return unlock_with(f, code(ZV_VDEC_INTER_ERR_ABORT));
    case ZV_VDEC_OUTPUTF_STS_RESET:
        VLOG_NOTICE("VdGrp=%d, VdChn=%d: enOutputfStatus:%s, ZV_ERR_VDEC_FLOW_END\n", f->VdGrp, f->VdChn, sts(before));
        return unlock_with(f, code(ZV_VDEC_INTER_ERR_ABORT));
    case ZV_VDEC_OUTPUTF_STS_EMPTY:
    case ZV_VDEC_OUTPUTF_STS_MID_FREE:
        break;
    // INIT, DEINIT, ERROR and FULL end here: no slot may be filled in these states.
    default:
        VLOG_CR("VdGrp=%d, uOutFifoDepth=%d, s32FilledNum:%d, enOutputfStatus:%s\n", f->VdGrp, f->uOutFifoDepth,
                f->s32FilledNum, sts(before));
        return unlock_with(f, code(ZV_ERR_VDEC_RUN_ERROR));
    }
    ZV_VDEC_OUTPUTF_OBJ_T* slot = &f->pstOutFifoObj[f->u32OutF_WriteId];
    // The status says there is room, so the slot at the write index must be free. If it is not,
    // overwriting it would lose an unread frame.
    if (slot->enStatus != ZV_VDEC_FIFO_IF_FREE) {
        VLOG_CR("uOutFifoDepth:%d, pstOutputF->u32OutF_WriteId:%d, [%d].enStatus:%s", f->uOutFifoDepth, f->u32OutF_WriteId,
                f->u32OutF_WriteId, ZV_VdecFifoIFStr(slot->enStatus));
        return unlock_with(f, code(ZV_ERR_VDEC_RUN_ERROR));
    }
    copy_in(slot, fr, false);
    // From here on the frame counts as queued. The lock is still held, so a reader cannot take it
    // before the block status below is settled.
    after_write(f, slot);
    // Tells the group that this channel has a frame; both the callback and its data must be set.
    // It runs under the FIFO's lock, so it should be short. If it fails, its code is returned
    // while the frame is already in the ring.
    if (f->pfnFrameNotify != nullptr && f->pNotifyData != nullptr) {
        const ZV_S32 r = f->pfnFrameNotify(f->VdGrp, f->VdChn, f->pNotifyData);
        if (r != 0) {
            VLOG_CR("VdGrp=%d, VdChn=%d: vdec_grp_set_add failed! 0x%x\n", f->VdGrp, f->VdChn, r);
            return unlock_with(f, r);
        }
    }
    // Lock order is the FIFO first, then the frame record. Code that needs both must take them in
    // the same order, or two threads can block each other.
    int err = pthread_mutex_lock(&fr->lock);
    if (err != 0) {
        VLOG_CR("VdGrp=%d, VdChn=%d, pthread_mutex_lock failed! %d\n", f->VdGrp, f->VdChn, err);
        return unlock_with(f, code(err == EINVAL ? ZV_ERR_VDEC_UNEXIST : ZV_ERR_VDEC_OS));
    }
    // Moves the caller's own record on to DONE. ZV_VdecOutputF_SeekPop insists on that state
    // before it looks for the frame in the ring.
    if (fr->enBlkStatus == ZV_VDEC_FRAME_BLK_OUTPUT_FIFO) fr->enBlkStatus = ZV_VDEC_FRAME_BLK_OUTPUT_FIFO_DONE;
    // The slot was filled before the change, so its copy is brought up to date as well.
    slot->stObjData.enBlkStatus = fr->enBlkStatus;
    if (ZV_VdecDebugParamGet() & ZV_VDEC_DBG_BIFO)
        VLOG_INFO("[BIFO]VdGrp=%d, VdChn=%d, bi:%d, .BlkId:0x%x, .u64SeqNum:%lld, .s32DecFrmRet:0x%x, enBlkDispatch:%s, "
                  "enBlkStatus:%s, will be set ZV_VDEC_FRAME_BLK_OUTPUT_FIFO_DONE, %s",
                  f->VdGrp, f->VdChn, fr->s32BufIdx, fr->stFrame.stVFrame.u32BlkId[0],
                  static_cast<long long>(fr->stDecDetail.u64SeqNum), fr->stDecDetail.s32DecFrmRet,
                  ZV_VdecFrameBlkStatusStr(fr->enBlkDispatch), ZV_VdecFrameBlkStatusStr(fr->enBlkStatus), f->szName);
    err = pthread_mutex_unlock(&fr->lock);
    if (err != 0) {
        VLOG_CR("VdGrp=%d, VdChn=%d, pthread_mutex_unlock failed! %d\n", f->VdGrp, f->VdChn, err);
        return unlock_with(f, code(err == EINVAL ? ZV_ERR_VDEC_UNEXIST : ZV_ERR_VDEC_OS));
    }
    // Readers wait in the EMPTY state alone, so a wake-up is needed when this write ended that
    // state and not otherwise.
    if (before == ZV_VDEC_OUTPUTF_STS_EMPTY && pthread_cond_signal(&f->condNotEmpty) != 0)
        return unlock_with(f, code(ZV_ERR_VDEC_OS));
    return unlock(f);
}

// Write without a generation: a reset that came and went before the call is not noticed.
extern "C" ZV_S32 ZV_Vdec_OutputF_Writing(ZV_VDEC_OUTPUTF_T* f, ZV_VDEC_FRAME_REC_T* fr, ZV_S32 ms) {
    return write_frame(f, fr, ms, nullptr);
}

// Write bound to a generation. If the writer fetched 4 and a Reset has since made it 5, the frame
// is refused with ZV_VDEC_INTER_ERR_ABORT, even if the FIFO is open again.
extern "C" ZV_S32 ZV_Vdec_OutputF_WritingOf(ZV_VDEC_OUTPUTF_T* f, ZV_VDEC_FRAME_REC_T* fr, ZV_S32 ms, ZV_U32 gen) {
    return write_frame(f, fr, ms, &gen);
}

// To be fetched before work on a frame begins and passed to WritingOf with the finished frame.
// Fetched just before the write, it would hide a reset during the decoding.
extern "C" ZV_U32 ZV_Vdec_OutputF_Generation(ZV_VDEC_OUTPUTF_T* f) {
    if (f == nullptr || lock(f) != 0) return 0;
    const ZV_U32 gen = f->u32ResetGen;
    unlock(f);
    return gen;
}

// Queues a frame without waiting. If the FIFO is full, the oldest frame is moved to *pop to make
// room, and the caller becomes responsible for it. *pbDropped is set to 1 in that case and
// otherwise not written, so it must be 0 on entry.
extern "C" ZV_S32 ZV_Vdec_OutputF_FroceWriting(ZV_VDEC_OUTPUTF_T* f, const ZV_VDEC_FRAME_REC_T* fr,
                                               ZV_VDEC_FRAME_REC_T* pop, ZV_U32* pbDropped) {
    if (f == nullptr) return null_fifo();
    if (f->uOutFifoDepth == 0) return depth0(f);
    if (fr == nullptr) {
        VLOG_CR("VdGrp=%d, VdChn=%d: pstFramePush is null", f->VdGrp, f->VdChn);
        return code(ZV_ERR_VDEC_NULL_PTR);
    }
    if (pop == nullptr || pbDropped == nullptr) {
        VLOG_CR("VdGrp=%d, VdChn=%d: pstFramePop is null", f->VdGrp, f->VdChn);
        return code(ZV_ERR_VDEC_NULL_PTR);
    }
    // A frame whose block is not in the output state is logged and passed over with 0. As with a
    // missing picture below, 0 therefore does not prove that the frame was queued.
    if (!fr->stFrame.bEndOfStream && fr->enBlkStatus != ZV_VDEC_FRAME_BLK_OUTPUT_FIFO) {
        VLOG_CR("VdGrp=%d, VdChn=%d, .s32DecFrmRet:0x%x, uOutFifoDepth:%d, bEndOfStream:%d, BlkId:0x%x, u32Width:%d, "
                "enBlkStatus:%s\n",
                f->VdGrp, f->VdChn, fr->stDecDetail.s32DecFrmRet, f->uOutFifoDepth, fr->stFrame.bEndOfStream,
                fr->stFrame.stVFrame.u32BlkId[0], fr->stFrame.stVFrame.u32Width, ZV_VdecFrameBlkStatusStr(fr->enBlkStatus));
        return 0;
    }
    ZV_S32 ret = check_frame(f, fr, true);
    // 1 is the check's private mark for skipping and must not reach the caller as a status code.
    if (ret == 1) return 0;
    if (ret != 0) return ret;
    if ((ret = lock(f)) != 0) return ret;
    const ZV_S32 before = f->enOutputfStatus;
    if (before == ZV_VDEC_OUTPUTF_STS_ABORT || before == ZV_VDEC_OUTPUTF_STS_CLEAR_ABORT) {
        VLOG_INFO("VdGrp=%d, VdChn=%d: enOutputfStatus:%s, ZV_ERR_VDEC_FLOW_END\n", f->VdGrp, f->VdChn, sts(before));
        f->enOutputfStatus = ZV_VDEC_OUTPUTF_STS_CLEAR_ABORT;
        return unlock_with(f, code(ZV_VDEC_INTER_ERR_ABORT));
    }
    if (before == ZV_VDEC_OUTPUTF_STS_RESET) {
        VLOG_NOTICE("VdGrp=%d, VdChn=%d: enOutputfStatus:%s, ZV_ERR_VDEC_FLOW_END\n", f->VdGrp, f->VdChn, sts(before));
        return unlock_with(f, code(ZV_VDEC_INTER_ERR_ABORT));
    }
    bool dropping = false;
    // Room is made at the read end. An end of stream behind one that is still queued is turned
    // away first, so no frame is dropped for it.
    if (before == ZV_VDEC_OUTPUTF_STS_FULL) {
        ZV_U32 ii = 0;
        if (fr->stFrame.bEndOfStream && eos_queued(f, &ii)) {
            VLOG_INFO("VdGrp=%d, VdChn=%d, CLEAR_ABORT, %s, bEndOfStream:1", f->VdGrp, f->VdChn,
                      ZV_VdecRetStr(code(ZV_ERR_VDEC_FLOW_END)));
            return unlock_with(f, code(ZV_ERR_VDEC_FLOW_END));
        }
        ZV_VDEC_OUTPUTF_OBJ_T* old = &f->pstOutFifoObj[f->u32OutF_ReadId];
        if (old->enStatus != ZV_VDEC_FIFO_IF_WRITING) {
            VLOG_CR("uOutFifoDepth:%d, ->u32OutF_WriteId:%d, ->u32OutF_ReadId:%d, [%d].enStatus:%s", f->uOutFifoDepth,
                    f->u32OutF_WriteId, f->u32OutF_ReadId, f->u32OutF_ReadId, ZV_VdecFifoIFStr(old->enStatus));
            return unlock_with(f, code(ZV_ERR_VDEC_QUEUE_FULL));
        }
        // Copied out before the slot is released, since the new frame may go into this very slot:
        // in a full ring the read and write index are the same.
        copy_record(pop, &old->stObjData);
        f->u32OutF_ReadId = (f->u32OutF_ReadId + 1) % f->uOutFifoDepth;
        // In a full ring of depth 4 with both indices at 2, reading moves to 3 and frames remain.
        // With depth 1 the index wraps onto the write index and the ring is empty for a moment.
        f->enOutputfStatus = f->u32OutF_ReadId == f->u32OutF_WriteId ? ZV_VDEC_OUTPUTF_STS_EMPTY : ZV_VDEC_OUTPUTF_STS_MID_FREE;
        old->enStatus = ZV_VDEC_FIFO_IF_FREE;
        *pbDropped = 1;
        --f->s32FilledNum;
        dropping = true;
    }
    // Lets the states with room pass. INIT, DEINIT and ERROR are refused, as in the normal write.
    if (f->enOutputfStatus != ZV_VDEC_OUTPUTF_STS_EMPTY && f->enOutputfStatus != ZV_VDEC_OUTPUTF_STS_MID_FREE) {
        VLOG_CR("VdGrp=%d, uOutFifoDepth=%d, pstWritingObj=%p, enOutputfStatus:%s\n", f->VdGrp, f->uOutFifoDepth,
                static_cast<const void*>(fr), sts(f->enOutputfStatus));
        return unlock_with(f, code(ZV_ERR_VDEC_RUN_ERROR));
    }
    ZV_VDEC_OUTPUTF_OBJ_T* slot = &f->pstOutFifoObj[f->u32OutF_WriteId];
    if (slot->enStatus != ZV_VDEC_FIFO_IF_FREE) {
        VLOG_CR("uOutFifoDepth:%d, pstOutputF->u32OutF_WriteId:%d, [%d].enStatus:%s", f->uOutFifoDepth, f->u32OutF_WriteId,
                f->u32OutF_WriteId, ZV_VdecFifoIFStr(slot->enStatus));
        return unlock_with(f, code(ZV_ERR_VDEC_RUN_ERROR));
    }
    // The dispatch state is copied along here. fr is const, so its block status does not move on
    // to DONE as it does in the normal write, and the slot holds the status as given.
    copy_in(slot, fr, true);
    after_write(f, slot);
    // After a drop the number of queued frames is the same as before, so the group is not notified
    // again. No reader needs waking either, because the FIFO was full and not empty.
    if (!dropping) {
        if (f->pfnFrameNotify != nullptr && f->pNotifyData != nullptr) {
            const ZV_S32 r = f->pfnFrameNotify(f->VdGrp, f->VdChn, f->pNotifyData);
            if (r != 0) {
                VLOG_CR("VdGrp=%d, VdChn=%d: vdec_grp_set_add failed! 0x%x\n", f->VdGrp, f->VdChn, r);
                return unlock_with(f, r);
            }
        }
        if (before == ZV_VDEC_OUTPUTF_STS_EMPTY && pthread_cond_signal(&f->condNotEmpty) != 0)
            return unlock_with(f, code(ZV_ERR_VDEC_OS));
    }
    return unlock(f);
}

// Takes the oldest frame out of the ring and hands it over in a pool entry. *pp must be null on
// entry. The entry belongs to the reader until ReadMark or Unread. ms is -1 to wait without limit,
// 0 not to wait, or a time in milliseconds.
extern "C" ZV_S32 ZV_Vdec_OutputF_Reading(ZV_VDEC_OUTPUTF_T* f, ZV_VDEC_OUTPUTF_OBJ_T** pp, ZV_S32 ms) {
    if (f == nullptr) return null_fifo();
    ZV_S32 ret = 0;
    if (f->uOutFifoDepth == 0) {
        VLOG_NOTICE("VdGrp=%d, VdChn=%d: uOutFifoDepth is 0", f->VdGrp, f->VdChn);
        ret = code(ZV_VDEC_INTER_ERR_FIFO_DEPTH_0);
        VLOG_WARN("VdGrp=%d, VdChn=%d: s32Ret:%s\n", f->VdGrp, f->VdChn, ZV_VdecRetStr(ret));
        return ret;
    }
    if (pp == nullptr) {
        VLOG_CR("INPUT PARAM ppstOutFifoObj is null");
        return code(ZV_ERR_VDEC_NULL_PTR);
    }
    if (*pp != nullptr) {
        VLOG_CR("*ppstOutFifoObj != NULL");
        return code(ZV_ERR_VDEC_RUN_ERROR);
    }
    if (ms < -1) {
        VLOG_CR("VdGrp=%d, VdChn=%d: s32MilliSec:%d < -1", f->VdGrp, f->VdChn, ms);
        return code(ZV_ERR_VDEC_ILLEGAL_PARAM);
    }
    if ((ret = lock(f)) != 0) return ret;
    // Common exit for failures: unlocks and logs. An empty queue, an abort and an end of flow
    // belong to normal running and are warnings, the rest are critical.
    auto finish = [&](ZV_S32 r) {
        if (r == code(ZV_ERR_VDEC_QUEUE_EMPTY) || r == code(ZV_VDEC_INTER_ERR_ABORT) || r == code(ZV_ERR_VDEC_FLOW_END))
            VLOG_WARN("VdGrp=%d, VdChn=%d: s32Ret:%s\n", f->VdGrp, f->VdChn, ZV_VdecRetStr(r));
        else if (r != 0)
            VLOG_CR("VdGrp=%d, VdChn=%d: s32Ret:%s\n", f->VdGrp, f->VdChn, ZV_VdecRetStr(r));
        return unlock_with(f, r);
    };
    if (f->enOutputfStatus == ZV_VDEC_OUTPUTF_STS_EMPTY) {
        if (ms == 0) {
            VLOG_NOTICE("VdGrp=%d, VdChn=%d: OUTPUT FIFO is EMPTY", f->VdGrp, f->VdChn);
            return finish(code(ZV_ERR_VDEC_QUEUE_EMPTY));
        }
        // Tells SeekPop that a reader is about to take a frame. It can be seen by others because
        // the wait releases the mutex, and it is cleared as soon as the mutex is held again.
        f->bReadWaiting = 1;
        const int err = wait_once(&f->condNotEmpty, &f->lock, ms);
        f->bReadWaiting = 0;
        if (err == ETIMEDOUT) return finish(code(ZV_ERR_VDEC_QUEUE_EMPTY));
        if (err != 0) return finish(code(ZV_ERR_VDEC_OS));
        // An unlimited wait that ends with nothing queued answers QUEUE_EMPTY. Abort or Reset of
        // an empty FIFO wakes the reader this way; after a timed wait, the status checks below
        // give the answer instead.
        if (ms < 0 && f->s32FilledNum == 0) {
            VLOG_NOTICE("VdGrp=%d, VdChn=%d: enOutputfStatus:%s, ZV_ERR_VDEC_QUEUE_EMPTY\n", f->VdGrp, f->VdChn,
                        sts(f->enOutputfStatus));
            return finish(code(ZV_ERR_VDEC_QUEUE_EMPTY));
        }
    }
    const ZV_S32 before = f->enOutputfStatus;
    if (before == ZV_VDEC_OUTPUTF_STS_ABORT || before == ZV_VDEC_OUTPUTF_STS_CLEAR_ABORT) {
        VLOG_NOTICE("VdGrp=%d, VdChn=%d: enOutputfStatus:%s, FIFO_ABORT\n", f->VdGrp, f->VdChn, sts(before));
        f->enOutputfStatus = ZV_VDEC_OUTPUTF_STS_CLEAR_ABORT;
        return finish(code(ZV_VDEC_INTER_ERR_ABORT));
    }
    if (before == ZV_VDEC_OUTPUTF_STS_RESET) {
        VLOG_NOTICE("VdGrp=%d, VdChn=%d: enOutputfStatus:%s, ZV_ERR_VDEC_FLOW_END", f->VdGrp, f->VdChn, sts(before));
        // The reader gets FLOW_END after a reset, where a writer gets ZV_VDEC_INTER_ERR_ABORT.
        return finish(code(ZV_ERR_VDEC_FLOW_END));
    }
    // A free entry is found before the ring is touched, so the frame stays queued if there is
    // none. Entries come back through ReadMark or Unread; a reader that keeps them all ends in
    // RUN_ERROR with the pool listed in the log.
    ZV_U32 oi = 0;
    while (oi < f->uOutputfPoolCapacity && f->pstOutputfPool[oi].enStatus != ZV_VDEC_FIFO_IF_FREE) ++oi;
    if (oi >= f->uOutputfPoolCapacity) {
        for (ZV_U32 k = 0; k < f->uOutputfPoolCapacity; ++k)
            VLOG_CR("VdGrp=%d, VdChn=%d, oi=%d, poj=%d, [oi].enStatus:%s", f->VdGrp, f->VdChn, k,
                    f->pstOutputfPool[k].uObjId, ZV_VdecFifoIFStr(f->pstOutputfPool[k].enStatus));
        return finish(code(ZV_ERR_VDEC_RUN_ERROR));
    }
    if (before != ZV_VDEC_OUTPUTF_STS_FULL && before != ZV_VDEC_OUTPUTF_STS_MID_FREE) {
        VLOG_CR("uOutFifoDepth=%d, s32FilledNum:%d, enOutputfStatus:%s", f->uOutFifoDepth, f->s32FilledNum, sts(before));
        return finish(code(ZV_ERR_VDEC_RUN_ERROR));
    }
    ZV_VDEC_OUTPUTF_OBJ_T* slot = &f->pstOutFifoObj[f->u32OutF_ReadId];
    if (slot->enStatus != ZV_VDEC_FIFO_IF_WRITING) {
        VLOG_CR("u32OutF_ReadId:%d, enStatus:%s", f->u32OutF_ReadId, ZV_VdecFifoIFStr(slot->enStatus));
        return finish(code(ZV_ERR_VDEC_RUN_ERROR));
    }
    ZV_VDEC_OUTPUTF_OBJ_T* entry = &f->pstOutputfPool[oi];
    // The record is copied rather than lent, so the ring slot is free for the decoder at once,
    // however long the reader keeps the frame. The entry's uObjId is outside the copied record and
    // stays valid.
    copy_record(&entry->stObjData, &slot->stObjData);
    entry->enStatus = ZV_VDEC_FIFO_IF_READING;
    slot->enStatus = ZV_VDEC_FIFO_IF_FREE;
    f->u32OutF_ReadId = (f->u32OutF_ReadId + 1) % f->uOutFifoDepth;
    f->enOutputfStatus = f->u32OutF_ReadId == f->u32OutF_WriteId ? ZV_VDEC_OUTPUTF_STS_EMPTY : ZV_VDEC_OUTPUTF_STS_MID_FREE;
    --f->s32FilledNum;
    *pp = entry;
    // Writers wait while the FIFO is FULL and in no other state, so the read that ends that state
    // sends the wake-up.
    if (before == ZV_VDEC_OUTPUTF_STS_FULL && pthread_cond_signal(&f->condNotFull) != 0)
        return finish(code(ZV_ERR_VDEC_OS));
    return unlock(f);
}

// Finds the pool entry for a frame that a user gives back, knowing just the frame information. The
// entry found can then go to ReadMark. *pp must be null on entry and stays null if nothing
// matches.
extern "C" ZV_S32 ZV_Vdec_OutputF_CheckIsReaded(ZV_VDEC_OUTPUTF_T* f, const ZV_VIDEO_FRAME_INFO_T* info,
                                                ZV_VDEC_OUTPUTF_OBJ_T** pp) {
    if (f == nullptr) return null_fifo();
    if (pp == nullptr || info == nullptr) {
        VLOG_CR("ppstOutFifoObj is null");
        return code(ZV_ERR_VDEC_NULL_PTR);
    }
    if (*pp != nullptr) {
        VLOG_CR("*ppstOutFifoObj is not null");
        return code(ZV_ERR_VDEC_RUN_ERROR);
    }
    if (f->uOutFifoDepth == 0) return depth0(f);
    ZV_S32 ret = lock(f);
    if (ret != 0) return ret;
    for (ZV_U32 oi = 0; oi < f->uOutputfPoolCapacity; ++oi) {
        ZV_VDEC_OUTPUTF_OBJ_T* e = &f->pstOutputfPool[oi];
        // The state is tested too, so a free entry cannot match a frame whose identifying values
        // are 0.
        if (e->enStatus == ZV_VDEC_FIFO_IF_READING && same_frame(e->stObjData.stFrame, *info)) {
            *pp = e;
            return unlock(f);
        }
    }
    VLOG_CR("VdGrp=%d, VdChn=%d: Seek failed! ->uOutputfPoolCapacity=%d, pstFrameInfo .u32BlkId[0]=0x%x, "
            ".u64PhyAddr[0]:0x%llx \n",
            f->VdGrp, f->VdChn, f->uOutputfPoolCapacity, info->stVFrame.u32BlkId[0],
            static_cast<unsigned long long>(info->stVFrame.u64PhyAddr[0]));
    // Lists the whole pool, to show whether the frame was returned twice or never handed out.
    for (ZV_U32 oi = 0; oi < f->uOutputfPoolCapacity; ++oi) {
        const ZV_VDEC_OUTPUTF_OBJ_T* e = &f->pstOutputfPool[oi];
        VLOG_ERR("VdGrp=%d, VdChn=%d: oi:%d, enStatus:%s .u32BlkId[0]:0x%x, .u64PhyAddr[0]:0x%llx\n", f->VdGrp, f->VdChn, oi,
                 ZV_VdecFifoIFStr(e->enStatus), e->stObjData.stFrame.stVFrame.u32BlkId[0],
                 static_cast<unsigned long long>(e->stObjData.stFrame.stVFrame.u64PhyAddr[0]));
    }
    return unlock_with(f, code(ZV_ERR_VDEC_ILLEGAL_PARAM));
}

// Ends the reader's use of an entry and makes it available to Reading again. The frame's block is
// not released here.
extern "C" ZV_S32 ZV_Vdec_OutputF_ReadMark(ZV_VDEC_OUTPUTF_T* f, const ZV_VDEC_OUTPUTF_OBJ_T* e) {
    ZV_S32 ret = entry_check(f, e);
    if (ret != 0) return ret;
    ret = lock(f);
    if (ret != 0) return ret;
    // The place is found by index, so e may be a copy of the entry, as long as its uObjId is
    // right.
    ZV_VDEC_OUTPUTF_OBJ_T* t = &f->pstOutputfPool[e->uObjId];
    // The old frame must be wiped, not just marked free: the pool search in SeekPop compares
    // frames before it looks at the state and would find it again.
    std::memset(&t->stObjData, 0, sizeof(t->stObjData));
    t->enStatus = ZV_VDEC_FIFO_IF_FREE;
    return unlock(f);
}

// Puts an entry taken by Reading back at the FIFO's head, so the next Reading gives it again.
// QUEUE_FULL when the head slot was written meanwhile, FLOW_END when the FIFO was aborted or
// reset: the entry stays with the caller then.
extern "C" ZV_S32 ZV_Vdec_OutputF_Unread(ZV_VDEC_OUTPUTF_T* f, const ZV_VDEC_OUTPUTF_OBJ_T* e) {
    ZV_S32 ret = entry_check(f, e);
    if (ret != 0) return ret;
    ret = lock(f);
    if (ret != 0) return ret;
    const ZV_S32 st = f->enOutputfStatus;
    // A full FIFO has no slot for the entry, and after an abort or reset the frame no longer
    // belongs to the flow. The entry is not changed on this path.
    if (st != ZV_VDEC_OUTPUTF_STS_EMPTY && st != ZV_VDEC_OUTPUTF_STS_MID_FREE) {
        VLOG_NOTICE("VdGrp=%d, VdChn=%d: enOutputfStatus:%s, entry not put back", f->VdGrp, f->VdChn, sts(st));
        return unlock_with(f, code(st == ZV_VDEC_OUTPUTF_STS_FULL ? ZV_ERR_VDEC_QUEUE_FULL : ZV_ERR_VDEC_FLOW_END));
    }
    // Steps back one place. Adding the depth first avoids going below 0 with unsigned numbers:
    // read index 0 and depth 4 give 3.
    const ZV_U32 head = (f->u32OutF_ReadId + f->uOutFifoDepth - 1) % f->uOutFifoDepth;
    ZV_VDEC_OUTPUTF_OBJ_T* slot = &f->pstOutFifoObj[head];
    if (slot->enStatus != ZV_VDEC_FIFO_IF_FREE) return unlock_with(f, code(ZV_ERR_VDEC_QUEUE_FULL));
    ZV_VDEC_OUTPUTF_OBJ_T* t = &f->pstOutputfPool[e->uObjId];
    // Taken from the pool's own entry, not from e, which served to supply the index.
    copy_record(&slot->stObjData, &t->stObjData);
    slot->enStatus = ZV_VDEC_FIFO_IF_WRITING;
    std::memset(&t->stObjData, 0, sizeof(t->stObjData));
    t->enStatus = ZV_VDEC_FIFO_IF_FREE;
    f->u32OutF_ReadId = head;
    ++f->s32FilledNum;
    // Uses the count, since the read index has moved backwards onto the write index if this was
    // the last free slot. With depth 4, three queued frames and this one give FULL.
    f->enOutputfStatus = f->s32FilledNum >= static_cast<ZV_S32>(f->uOutFifoDepth) ? ZV_VDEC_OUTPUTF_STS_FULL
                                                                                  : ZV_VDEC_OUTPUTF_STS_MID_FREE;
    // Another reader may be waiting on the empty FIFO. pfnFrameNotify is not called, as the frame
    // was announced when it was written.
    if (st == ZV_VDEC_OUTPUTF_STS_EMPTY && pthread_cond_signal(&f->condNotEmpty) != 0)
        return unlock_with(f, code(ZV_ERR_VDEC_OS));
    return unlock(f);
}

// Takes one particular frame back out of the FIFO. 0 means that it was removed from the ring, or
// found in a pool entry no longer being read. SEEK_TRY means that a reader has it or is waiting
// for one, so asking again later makes sense. SEEK_FAILED means that it cannot be taken here.
extern "C" ZV_S32 ZV_VdecOutputF_SeekPop(ZV_U32 grp, ZV_U32 chn, const ZV_VDEC_FRAME_REC_T* fr) {
    ZV_S32 ret = bad_numbers(grp, chn);
    if (ret != 0) return ret;
    ZV_VDEC_OUTPUTF_T* f = s_registry[grp * k_chns + chn];
    if (f == nullptr) {
        VLOG_CR("VdGrp=%d, VdChn=%d: pstOutputF is null", grp, chn);
        return code(ZV_ERR_VDEC_NULL_PTR);
    }
    if (fr == nullptr) {
        VLOG_CR("VdGrp=%d, VdChn=%d: pstFrameObj is null", grp, chn);
        return code(ZV_ERR_VDEC_NULL_PTR);
    }
    if (f->uOutFifoDepth == 0) return depth0(f);
    if ((ret = lock(f)) != 0) return ret;
    // A waiting reader may receive the frame as soon as the lock is free, so the caller is asked
    // to try again.
    if (f->bReadWaiting == 1) return unlock_with(f, code(ZV_VDEC_INTER_ERR_SEEK_TRY));
    // DONE is set at the end of a normal write. A frame in another state has not completed one, or
    // has already moved on.
    if (fr->enBlkStatus != ZV_VDEC_FRAME_BLK_OUTPUT_FIFO_DONE) {
        VLOG_INFO("VdGrp=%d, VdChn=%d: enBlkStatus:%s", grp, chn, ZV_VdecFrameBlkStatusStr(fr->enBlkStatus));
        return unlock_with(f, code(ZV_VDEC_INTER_ERR_SEEK_FAILED));
    }
    const ZV_S32 before = f->enOutputfStatus;
    if (before == ZV_VDEC_OUTPUTF_STS_ABORT || before == ZV_VDEC_OUTPUTF_STS_CLEAR_ABORT) {
        VLOG_NOTICE("VdGrp=%d, uOutFifoDepth=%d, enOutputfStatus:%s\n", grp, f->uOutFifoDepth, sts(before));
        return unlock_with(f, code(ZV_VDEC_INTER_ERR_SEEK_FAILED));
    }
    if (before == ZV_VDEC_OUTPUTF_STS_RESET) {
        VLOG_NOTICE("VdGrp=%d, uOutFifoDepth=%d, enOutputfStatus:%s\n", grp, f->uOutFifoDepth, sts(before));
        return unlock_with(f, code(ZV_ERR_VDEC_FLOW_END));
    }
    const ZV_U32 depth = f->uOutFifoDepth;
    ZV_VDEC_OUTPUTF_OBJ_T* ring = f->pstOutFifoObj;
    for (ZV_U32 oi = 0; oi < depth; ++oi) {
        if (ring[oi].enStatus != ZV_VDEC_FIFO_IF_WRITING || !same_frame(ring[oi].stObjData.stFrame, fr->stFrame)) continue;
        VLOG_INFO("find FifoObjBuf[%d] == pstFrameInfo", oi);
        // The slot is emptied first. The moves below overwrite it, unless it is the read slot
        // itself, which needs no moves.
        clear_slot(&ring[oi]);
        if (before != ZV_VDEC_OUTPUTF_STS_FULL && before != ZV_VDEC_OUTPUTF_STS_MID_FREE) {
            VLOG_CR("VdGrp=%d, enOutputfStatus:%s", grp, sts(before));
            return unlock_with(f, code(ZV_ERR_VDEC_RUN_ERROR));
        }
        const ZV_U32 R = f->u32OutF_ReadId, W = f->u32OutF_WriteId;
        // Moves frame and state one place on. uObjId is written as the target's index, because it
        // names the slot and not the frame.
        auto move = [&](ZV_U32 from, ZV_U32 to) {
            ring[to].stObjData = ring[from].stObjData;
            ring[to].enStatus = ring[from].enStatus;
            ring[to].uObjId = to;
        };
        // The gap is closed from the read side: frames older than the removed one shift up by one
        // place and the read index advances. Their order is kept and the write index does not
        // move.
        if (R < W) {
            if (oi < R) {
                VLOG_CR("oi:%d < u32OutF_ReadId:%d", oi, R);
                return unlock_with(f, code(ZV_ERR_VDEC_RUN_ERROR));
            }
            // With R 2, W 6 and the frame at 4, slot 3 moves to 4 and 2 to 3; slot 2 is then
            // cleared and reading goes on at 3. Running downwards keeps a frame from being
            // overwritten before it has moved.
            for (ZV_U32 k = oi; k > R; --k) move(k - 1, k);
        } else if (oi < R) {
            // The queue wraps and the frame lies in the part at the start of the array. With depth
            // 4, R 2, W 1 and the frame at 0, the first loop has nothing to do, slot 3 moves to 0
            // and slot 2 to 3.
            for (ZV_U32 k = oi; k > 0; --k) move(k - 1, k);
            move(depth - 1, 0);
            for (ZV_U32 k = depth - 1; k > R; --k) move(k - 1, k);
        } else {
            // The frame lies between R and the end of the array, so the older ones are in front of
            // it without a wrap. A full ring, where R equals W, comes here or to the branch above.
            for (ZV_U32 k = oi; k > R; --k) move(k - 1, k);
        }
        // The oldest place is now a duplicate of its neighbour, or the removed frame itself if oi
        // was R. Left in WRITING state it would block a later write.
        clear_slot(&ring[R]);
        f->u32OutF_ReadId = (R + 1) % depth;
        --f->s32FilledNum;
        f->enOutputfStatus = f->u32OutF_ReadId == f->u32OutF_WriteId ? ZV_VDEC_OUTPUTF_STS_EMPTY : ZV_VDEC_OUTPUTF_STS_MID_FREE;
        // One slot became free, which matters to a writer waiting on a full FIFO.
        if (before == ZV_VDEC_OUTPUTF_STS_FULL && pthread_cond_signal(&f->condNotFull) != 0)
            return unlock_with(f, code(ZV_ERR_VDEC_OS));
        // A last look at the caller's record, for the log alone: the frame has been removed and
        // the answer does not change.
        if (fr->stDecDetail.s32DecFrmRet == 0 &&
            (fr->stFrame.bEndOfStream ? !carries_nothing(fr->stFrame) : !has_picture(fr->stFrame)))
            VLOG_CR("VdGrp=%d, VdChn=%d: oi:%d uObjId:%d pstOutFifoObj[oi]:0x%llx, .enStatus:%s, uOutFifoDepth:%d, .bEndOfStream:%d, "
                    ".u32BlkId[0]:0x%x, .u64PhyAddr[0]:0x%llx\n",
                    grp, chn, oi, ring[oi].uObjId, static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(&ring[oi])),
                    ZV_VdecFifoIFStr(ring[oi].enStatus), depth, fr->stFrame.bEndOfStream, fr->stFrame.stVFrame.u32BlkId[0],
                    static_cast<unsigned long long>(fr->stFrame.stVFrame.u64PhyAddr[0]));
        return unlock(f);
    }
    // Not in the ring, so it may have been handed out already. An entry still being read gives
    // SEEK_TRY.
    for (ZV_U32 oi = 0; oi < f->uOutputfPoolCapacity; ++oi) {
        const ZV_VDEC_OUTPUTF_OBJ_T* e = &f->pstOutputfPool[oi];
        if (!same_frame(e->stObjData.stFrame, fr->stFrame)) continue;
        if (ZV_VdecDebugParamGet() & ZV_VDEC_DBG_BIFO)
            VLOG_INFO("[BIFO]VdGrp=%d, VdChn=%d: find pstOutputfPool[%d].stObjData.stFrame == pstFrameInfo", grp, chn, oi);
        else
            VLOG_DBG("[BIFO]VdGrp=%d, VdChn=%d: find pstOutputfPool[%d].stObjData.stFrame == pstFrameInfo", grp, chn, oi);
        return unlock_with(f, e->enStatus == ZV_VDEC_FIFO_IF_READING ? code(ZV_VDEC_INTER_ERR_SEEK_TRY) : 0);
    }
    VLOG_INFO("VdGrp=%d, VdChn=%d: frame 0x%x not held", grp, chn, fr->stFrame.stVFrame.u32BlkId[0]);
    return unlock_with(f, code(ZV_VDEC_INTER_ERR_SEEK_FAILED));
}

// Throws away the queued frames and closes the FIFO until StatusUpdate is called. Entries already
// handed to the reader are not touched and can still be returned with ReadMark. The blocks of
// discarded frames are not released here.
extern "C" ZV_S32 ZV_Vdec_OutputF_Reset(ZV_VDEC_OUTPUTF_T* f) {
    if (f == nullptr) return null_fifo();
    if (f->uOutFifoDepth == 0) return depth0(f);
    ZV_S32 ret = lock(f);
    if (ret != 0) return ret;
    // Makes frames that are still being decoded stale for WritingOf, even after the FIFO has been
    // opened again.
    ++f->u32ResetGen;
    for (ZV_U32 k = 0; k < f->uOutFifoDepth; ++k)
        if (f->pstOutFifoObj[k].enStatus == ZV_VDEC_FIFO_IF_WRITING) {
            std::memset(&f->pstOutFifoObj[k].stObjData, 0, sizeof(f->pstOutFifoObj[k].stObjData));
            f->pstOutFifoObj[k].enStatus = ZV_VDEC_FIFO_IF_FREE;
            --f->s32FilledNum;
        }
    const ZV_S32 before = f->enOutputfStatus;
    if (before == ZV_VDEC_OUTPUTF_STS_FULL) {
        f->enOutputfStatus = ZV_VDEC_OUTPUTF_STS_RESET;
        if (pthread_cond_signal(&f->condNotFull) != 0) ret = code(ZV_ERR_VDEC_OS);
    }
    // Set under the lock, so a woken thread sees RESET once it has the mutex. Writers can be
    // waiting in FULL and readers in EMPTY, and each gets its signal for that state.
    f->enOutputfStatus = ZV_VDEC_OUTPUTF_STS_RESET;
    if (before == ZV_VDEC_OUTPUTF_STS_EMPTY && pthread_cond_signal(&f->condNotEmpty) != 0) ret = code(ZV_ERR_VDEC_OS);
    // The count was lowered once per discarded slot, so a remainder shows that count and slots had
    // drifted apart. It is logged and then set to 0.
    if (f->s32FilledNum != 0)
        VLOG_ERR("uOutFifoDepth:%d, s32FilledNum:%d, ->u32OutF_WriteId:%d, ->u32OutF_ReadId:%d", f->uOutFifoDepth,
                 f->s32FilledNum, f->u32OutF_WriteId, f->u32OutF_ReadId);
    f->u32OutF_WriteId = 0;
    f->u32OutF_ReadId = 0;
    f->s32FilledNum = 0;
    ret = unlock_with(f, ret);
    VLOG_INFO("VdGrp=%d, VdChn=%d, enOutputfStatus:%s ret:%s\n", f->VdGrp, f->VdChn, sts(f->enOutputfStatus),
              ZV_VdecRetStr(ret));
    return ret;
}

// Stops reads and writes but, unlike Reset, keeps the queued frames and both indices. After
// StatusUpdate the reader goes on where it was. It also works at depth 0.
extern "C" ZV_S32 ZV_Vdec_OutputF_Abort(ZV_VDEC_OUTPUTF_T* f) {
    if (f == nullptr) return null_fifo();
    ZV_S32 ret = lock(f);
    if (ret != 0) return ret;
    // Raised even if the FIFO is aborted already, so frames begun between two aborts become stale
    // as well.
    ++f->u32ResetGen;
    const ZV_S32 s = f->enOutputfStatus;
    if (s == ZV_VDEC_OUTPUTF_STS_ABORT || s == ZV_VDEC_OUTPUTF_STS_CLEAR_ABORT || s == ZV_VDEC_OUTPUTF_STS_DEINIT) {
        VLOG_INFO("VdGrp=%d, VdChn=%d: enOutputfStatus:%s, ZV_ERR_VDEC_FLOW_END\n", f->VdGrp, f->VdChn, sts(s));
        return unlock(f);
    }
    f->enOutputfStatus = ZV_VDEC_OUTPUTF_STS_ABORT;
    // Both conditions are signalled without asking for the previous state. A signal with nobody
    // waiting has no effect.
    if (pthread_cond_signal(&f->condNotFull) != 0) ret = code(ZV_ERR_VDEC_OS);
    if (pthread_cond_signal(&f->condNotEmpty) != 0) ret = code(ZV_ERR_VDEC_OS);
    ret = unlock_with(f, ret);
    VLOG_DBG("done! 0x%x", ret);
    return ret;
}

// Answers 0 when a frame can be read. The lock is released before the return, so with several
// readers the next Reading may still find the FIFO empty. A reset or aborted FIFO gives RUN_ERROR
// even if frames are queued.
extern "C" ZV_S32 ZV_Vdec_OutputF_isReadable(ZV_VDEC_OUTPUTF_T* f) {
    if (f == nullptr) return null_fifo();
    if (f->uOutFifoDepth == 0) {
        VLOG_NOTICE("VdGrp=%d, VdChn=%d: uOutFifoDepth is 0", f->VdGrp, f->VdChn);
        return code(ZV_VDEC_INTER_ERR_FIFO_DEPTH_0);
    }
    ZV_S32 ret = lock(f);
    if (ret != 0) return ret;
    const ZV_S32 s = f->enOutputfStatus;
    if (s == ZV_VDEC_OUTPUTF_STS_FULL || s == ZV_VDEC_OUTPUTF_STS_MID_FREE)
        ret = 0;
    else if (s == ZV_VDEC_OUTPUTF_STS_EMPTY)
        ret = code(ZV_ERR_VDEC_QUEUE_EMPTY);
    else
        ret = code(ZV_ERR_VDEC_RUN_ERROR);
    return unlock_with(f, ret);
}

// Count of unread frames, or -1 when the channel has no FIFO. It is read without the lock and is a
// momentary value, fit for display but not for deciding whether a write will find room.
extern "C" ZV_S32 ZV_VdecOutputF_GetFilledNum(ZV_U32 grp, ZV_U32 chn) {
    const ZV_S32 ret = bad_numbers(grp, chn);
    if (ret != 0) return ret;
    const ZV_VDEC_OUTPUTF_T* f = s_registry[grp * k_chns + chn];
    return f == nullptr ? -1 : f->s32FilledNum;
}

// Gives the configured depth. A missing FIFO and a null pDepth share one error code.
extern "C" ZV_S32 ZV_VdecOutputF_GetDepth(ZV_U32 grp, ZV_U32 chn, ZV_U32* pDepth) {
    const ZV_S32 ret = bad_numbers(grp, chn);
    if (ret != 0) return ret;
    const ZV_VDEC_OUTPUTF_T* f = s_registry[grp * k_chns + chn];
    if (f == nullptr || pDepth == nullptr) {
        VLOG_CR("VdGrp=%d, VdChn=%d: pstOutputF is null", grp, chn);
        return code(ZV_ERR_VDEC_NULL_PTR);
    }
    *pDepth = f->uOutFifoDepth;
    return 0;
}

// Works out the status afresh from the count. Apart from Create, this is the call that leads from
// ABORT, CLEAR_ABORT or RESET back to work. The answer describes the state found: after a Reset,
// QUEUE_EMPTY is the expected result and no failure.
extern "C" ZV_S32 ZV_VdecOutputF_StatusUpdate(ZV_U32 grp, ZV_U32 chn) {
    ZV_S32 ret = bad_numbers(grp, chn);
    if (ret != 0) return ret;
    ZV_VDEC_OUTPUTF_T* f = s_registry[grp * k_chns + chn];
    if (f == nullptr) {
        VLOG_CR("VdGrp=%d, VdChn=%d: pstOutputF is null", grp, chn);
        return code(ZV_ERR_VDEC_NULL_PTR);
    }
    if ((ret = lock(f)) != 0) return ret;
    // Tested first, so a depth of 0 with nothing queued counts as full. With depth 4, a count of 4
    // gives FULL, 1 to 3 give MID_FREE with 0 as the answer, and 0 gives EMPTY.
    if (f->s32FilledNum == static_cast<ZV_S32>(f->uOutFifoDepth)) {
        f->enOutputfStatus = ZV_VDEC_OUTPUTF_STS_FULL;
        ret = code(ZV_ERR_VDEC_QUEUE_FULL);
    } else if (f->s32FilledNum != 0) {
        f->enOutputfStatus = ZV_VDEC_OUTPUTF_STS_MID_FREE;
    } else {
        f->enOutputfStatus = ZV_VDEC_OUTPUTF_STS_EMPTY;
        ret = code(ZV_ERR_VDEC_QUEUE_EMPTY);
    }
    return unlock_with(f, ret);
}
