/* Clocks, time values, decode-time statistics, time marks and time-stamp trace buffers. */
#ifndef ZV_VDEC_TIME_H
#define ZV_VDEC_TIME_H

#include <semaphore.h>
#include <time.h>

#include "vdec_ctx.h"
#include "zv_base_type.h"
#include "zv_mod_id.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One trace entry; ZV_VdecRecordPts passes its fields unchanged to the system library. */
typedef struct {
    ZV_MOD_INFO_T stModInfo;
    ZV_U64 u64FrameId;
    ZV_U64 u64SeqNum;
    ZV_U32 u32BlockId;
    ZV_S32 s32Index;
    ZV_U64 u64TimeStamp;
} ZV_VDEC_RECORD_PTS_T;

ZV_S32 ZV_VdecClockGetTimeMs(ZV_U64* pu64CurrentMs);
ZV_S32 ZV_VdecClockGetTimeUs(ZV_U64* pu64CurrentUs);
ZV_S32 ZV_VdecTimespec2Ms(const struct timespec* pTs, ZV_U64* pMs);
ZV_S32 ZV_VdecTimespecSub(struct timespec ts1, struct timespec ts2, struct timespec* pstResult,
                          const ZV_VOID* pOwner, ZV_VOID* reserved);
/* Returns 0 once the semaphore is taken. pOwner may be null; otherwise its second and third 32-bit
   words are logged as group and channel. */
ZV_S32 ZV_VdecSema_TimeWait(sem_t* sem, ZV_S32 ms, const ZV_VOID* pOwner);
/* The time `ms` milliseconds from now on clock `clk`, for the timed waits (inline: the parser
 * fuzz targets link the codec sources without this file's). */
static inline struct timespec ZV_VdecDeadline(clockid_t clk, ZV_S32 ms) {
    /* Starts at zero, so if the clock cannot be read the deadline lies near the clock's origin and
       a wait ends at once instead of hanging. */
    struct timespec t = {0, 0};
    clock_gettime(clk, &t);
    t.tv_sec += ms / 1000;
    t.tv_nsec += (long)(ms % 1000) * 1000000L;
    /* Both nanosecond parts are below one second, so a single carry is enough. At 10.7 s with ms =
       1500, the sum is 11 s and 1200000000 ns, which becomes 12.2 s. Timed waits reject a tv_nsec
       of 1000000000 or more. */
    if (t.tv_nsec >= 1000000000L) {
        t.tv_sec += 1;
        t.tv_nsec -= 1000000000L;
    }
    return t;
}
ZV_U64 ZV_VdecGetTimeOfDayUs(ZV_VOID);
ZV_S32 ZV_VdecTime_Print(ZV_U64 startMs, ZV_U64* pCurMs, const ZV_CHAR* label);
ZV_S32 ZV_VdecTimeOut_Print(ZV_U64 startMs, ZV_U64* pCurMs, ZV_S32 limitMs);
/* Call this before ZV_VdecCountDecTime with the same record; both do nothing unless the
   decode-time debug bit is set. */
ZV_S32 ZV_VdecGetTimeBeforeDec(ZV_U32 grp, ZV_VDEC_DEC_TIME_T* pGrpDaem, ZV_U32 marker, ZV_S32 kind);
ZV_S32 ZV_VdecCountDecTime(ZV_U32 grp, ZV_VDEC_DEC_TIME_T* pGrpDaem, ZV_U32 picType, ZV_U32 inputMode);
ZV_S32 ZV_VdecDetectFrmBufGetTime(ZV_U32 grp, const ZV_VDEC_GRP_OBJ_T* pGrpObj,
                                  ZV_VDEC_FRAME_OBJ_T* const* pstGrpOutput);
ZV_S32 ZV_VdecGetTimeBeforeLinkRunCmdbuf(ZV_U32 grp, const ZV_VOID* zv_ep);
ZV_S32 ZV_VdecGetTimeBeforeWaitCmdbuf(ZV_U32 grp, const ZV_VOID* zv_ep);
ZV_S32 ZV_VdecGetTimeWaitCmdbufDone(ZV_U32 grp, const ZV_VOID* zv_ep);
ZV_S32 ZV_VdecGetTimePushCdcOutFifo(ZV_U32 grp, const ZV_VOID* zv_ep);
/* defaultCount 0 selects 20 entries per enabled channel. */
ZV_S32 ZV_VdecAllocPtsBufs(ZV_S32 grp, ZV_U32 defaultCount, const ZV_VDEC_GRP_OBJ_T* pGrpObj);
ZV_S32 ZV_VdecFreePtsBufs(const ZV_VDEC_GRP_OBJ_T* pGrpObj);
ZV_S32 ZV_VdecRecordPts(const ZV_VDEC_RECORD_PTS_T* pstRecordPts);
ZV_S32 ZV_VdecTimeStampHook(ZV_VOID* p);
ZV_S32 ZV_VdecGetFrameHook(ZV_S32 grp, ZV_S32 chn, ZV_VOID* frame);
ZV_S32 ZV_VdecInitHook(ZV_VOID);

#ifdef __cplusplus
}
#endif

#endif
