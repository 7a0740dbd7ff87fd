// VUI parameter queue.
#include "vdec_vui.h"

#include <cerrno>
#include <cstring>

#include "vdec_codes.h"
#include "vdec_log.h"

namespace {

// EINVAL, the pthread answer for an invalid mutex, is reported as a queue that does not exist;
// other errors become the general system code.
ZV_S32 lock_code(int err) {
    return static_cast<ZV_S32>(err == EINVAL ? ZV_ERR_VDEC_UNEXIST : ZV_ERR_VDEC_OS);
}

// Runs body under the queue's mutex; lock and unlock failures answer their codes.
template <class F>
ZV_S32 locked(ZV_U32 grp, ZV_VDEC_VUI_QUEUE_T* q, F body) {
    int err = pthread_mutex_lock(&q->mutex);
    if (err != 0) {
        VLOG_CR("VdGrp=%d, VdChn=%d, pthread_mutex_lock failed! %d", grp, -1, err);
        return lock_code(err);
    }
    // The body cannot return a result, so callers pass one out through captured variables. If the
    // unlock then fails, the body's changes have already been made.
    body();
    err = pthread_mutex_unlock(&q->mutex);
    if (err != 0) {
        VLOG_CR("VdGrp=%d, VdChn=%d, pthread_mutex_unlock failed! %d", grp, -1, err);
        return lock_code(err);
    }
    return 0;
}

}  // namespace

// Sets only the depth and the mutex. The indices, the count and the entries are zeroed by
// ZV_Vdec_VuiQueue_Reset, which needs the mutex and so must come after this call.
extern "C" ZV_S32 ZV_Vdec_VuiQueue_Creat(ZV_U32 grp, ZV_VDEC_VUI_QUEUE_T* pQueue) {
    if (pQueue == nullptr) {
        VLOG_CR("VdGrp=%d, input ptr == NULL!", grp);
        return static_cast<ZV_S32>(ZV_ERR_VDEC_NULL_PTR);
    }
    pQueue->vuiDepth = ZV_VDEC_VUI_DEPTH;
    const int err = pthread_mutex_init(&pQueue->mutex, nullptr);
    if (err != 0) {
        VLOG_CR("VdGrp=%d, pthread_mutex_init failed! ret:%d", grp, err);
        return static_cast<ZV_S32>(ZV_ERR_VDEC_OS);
    }
    return 0;
}

// No thread may hold the mutex or still use the queue at this point, since destroying a locked
// mutex is undefined.
extern "C" ZV_S32 ZV_Vdec_VuiQueue_Destroy(ZV_U32 grp, ZV_VDEC_VUI_QUEUE_T* pQueue) {
    if (pQueue == nullptr) {
        VLOG_CR("VdGrp=%d, input ptr == NULL!", grp);
        return static_cast<ZV_S32>(ZV_ERR_VDEC_NULL_PTR);
    }
    const int err = pthread_mutex_destroy(&pQueue->mutex);
    if (err != 0) {
        VLOG_CR("VdGrp=%d, pthread_mutex_destroy failed! ret:%d", grp, err);
        return static_cast<ZV_S32>(ZV_ERR_VDEC_OS);
    }
    return 0;
}

// Empties the queue and the caller's batch together under the queue's mutex, leaving vuiDepth as
// it is.
extern "C" ZV_S32 ZV_Vdec_VuiQueue_Reset(ZV_U32 grp, ZV_VDEC_VUI_QUEUE_T* pQueue, ZV_VDEC_VUI_BATCH_T* pBatch) {
    if (pQueue == nullptr || pBatch == nullptr) {
        VLOG_CR("VdGrp=%d, input ptr == NULL!", grp);
        return static_cast<ZV_S32>(ZV_ERR_VDEC_NULL_PTR);
    }
    return locked(grp, pQueue, [&] {
        std::memset(pQueue->stVui, 0, sizeof(pQueue->stVui));
        std::memset(pBatch->stVui, 0, sizeof(pBatch->stVui));
        pQueue->vuiNum = 0;
        pQueue->rId = 0;
        pQueue->wId = 0;
        pBatch->InVuiCnt = 0;
    });
}

// Appends the batch as a ring that overwrites: a full queue loses its oldest entries instead of
// refusing new ones. The batch is not changed, so its count stays until someone resets it.
extern "C" ZV_S32 ZV_Vdec_VuiQueue_Write(ZV_U32 grp, ZV_VDEC_VUI_QUEUE_T* pQueue, const ZV_VDEC_VUI_BATCH_T* pBatch) {
    if (pQueue == nullptr || pBatch == nullptr) {
        VLOG_CR("VdGrp=%d, input ptr == NULL!", grp);
        return static_cast<ZV_S32>(ZV_ERR_VDEC_NULL_PTR);
    }
    if (pBatch->InVuiCnt == 0) return 0;
    // Replaces a depth of 0 or one above the maximum, which keeps the modulo below from dividing
    // by zero.
    const ZV_U32 depth = pQueue->vuiDepth == 0 || pQueue->vuiDepth > ZV_VDEC_VUI_DEPTH ? ZV_VDEC_VUI_DEPTH
                                                                                        : pQueue->vuiDepth;
    const ZV_U32 cnt = pBatch->InVuiCnt > ZV_VDEC_VUI_DEPTH ? ZV_VDEC_VUI_DEPTH : pBatch->InVuiCnt;
    const ZV_S32 ret = locked(grp, pQueue, [&] {
        for (ZV_U32 k = 0; k < cnt; ++k) {
            pQueue->stVui[pQueue->wId % depth] = pBatch->stVui[k];
            pQueue->wId = (pQueue->wId + 1) % depth;
            // While there is room only the count grows. Once full, the slot just written held the
            // oldest entry, so the read index moves to the write index, now the oldest one left.
            // With depth 4 and both indices at 1, the write fills slot 1 and both move to 2.
            if (pQueue->vuiNum < depth)
                ++pQueue->vuiNum;
            else
                pQueue->rId = pQueue->wId;
        }
    });
    if (ret == 0)
        VLOG_INFO("VdGrp=%d, vuiNum:%d, InVuiCnt:%d, wId:%d, rId:%d.", grp, pQueue->vuiNum, pBatch->InVuiCnt,
                  pQueue->wId, pQueue->rId);
    return ret;
}

// Takes the oldest entry out of the queue. An empty queue answers its own code and leaves pVui
// unwritten.
extern "C" ZV_S32 ZV_Vdec_VuiQueue_Read(ZV_U32 grp, ZV_VDEC_VUI_QUEUE_T* pQueue, ZV_VDEC_VUI_PARAM_T* pVui) {
    if (pQueue == nullptr || pVui == nullptr) {
        VLOG_CR("VdGrp=%d, input ptr == NULL!", grp);
        return static_cast<ZV_S32>(ZV_ERR_VDEC_NULL_PTR);
    }
    // Also catches a depth of 0, for which any rId fails the test, so the modulo further down
    // never divides by zero.
    if (pQueue->rId >= pQueue->vuiDepth) {
        VLOG_CR("VdGrp=%d,rId:%d >= vuiDepth:%d", grp, pQueue->rId, pQueue->vuiDepth);
        return static_cast<ZV_S32>(ZV_ERR_VDEC_RUN_ERROR);
    }
    // Answers an empty queue without taking the mutex; the count is tested again under the lock
    // before an entry is taken.
    if (pQueue->vuiNum == 0) return static_cast<ZV_S32>(ZV_ERR_VDEC_QUEUE_EMPTY);
    bool empty = false;
    const ZV_S32 ret = locked(grp, pQueue, [&] {
        if (pQueue->vuiNum == 0) {  // a reset between the test and the lock
            empty = true;
            return;
        }
        *pVui = pQueue->stVui[pQueue->rId];
        --pQueue->vuiNum;
        pQueue->rId = (pQueue->rId + 1) % pQueue->vuiDepth;
    });
    if (ret != 0) return ret;
    if (empty) return static_cast<ZV_S32>(ZV_ERR_VDEC_QUEUE_EMPTY);
    VLOG_INFO("VdGrp=%d, vuiNum:%d, wId:%d, rId:%d.", grp, pQueue->vuiNum, pQueue->wId, pQueue->rId);
    return 0;
}
