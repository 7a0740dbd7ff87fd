// Clocks on the monotonic clock, decode-time statistics (only with debug bit 0x2) and the
// time-stamp trace buffers of the system library.
#include "vdec_time.h"

#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "vdec_codes.h"
#include "vdec_log.h"
#include "zv_sys_api.h"

namespace {

// The shared error constants are cast once here because the functions return signed ZV_S32 codes.
constexpr ZV_S32 k_null = static_cast<ZV_S32>(ZV_ERR_VDEC_NULL_PTR);

// The debug parameter is read again on each call, so the statistics can be switched on or off
// while decoding runs.
bool dec_time_on() { return (ZV_VdecDebugParamGet() & ZV_VDEC_DBG_DEC_TIME) != 0; }

// Group and channel of an owner record ({module, group, channel}); -1 without one.
void owner_ids(const ZV_VOID* owner, int& grp, int& chn) {
    // The log lines use these -1 values when the caller has no owner to name. A non-null owner
    // must point to at least three 32-bit words, since words 1 and 2 are read without further
    // checks.
    grp = chn = -1;
    if (!owner) return;
    const ZV_U32* w = static_cast<const ZV_U32*>(owner);
    grp = static_cast<int>(w[1]);
    chn = static_cast<int>(w[2]);
}

// Shared body of the four command buffer and FIFO time marks below. It takes no time stamp and
// stores nothing: it only answers the null code for a missing pointer and 0 otherwise.
ZV_S32 mark(ZV_U32 grp, const ZV_VOID* zv_ep) {
    if (!zv_ep) {
        VLOG_WARN("VdGrp=%d: zv_ep == NULL", static_cast<int>(grp));
        return k_null;
    }
    return 0;
}

}  // namespace

extern "C" {

// Whole milliseconds, rounded down: 5 s and 1999999 ns give 5001. The monotonic clock does not
// jump when the wall clock is set, so differences are meaningful but the value is no date. On
// failure the output keeps its old value.
ZV_S32 ZV_VdecClockGetTimeMs(ZV_U64* pu64CurrentMs) {
    if (!pu64CurrentMs) {
        VLOG_CR("pu64CurrentMs == NULL");
        return k_null;
    }
    struct timespec ts {};
    if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) {
        VLOG_CR("clock_gettime failed! %d", errno);
        return static_cast<ZV_S32>(ZV_ERR_VDEC_OS);
    }
    *pu64CurrentMs = static_cast<ZV_U64>(ts.tv_sec) * 1000 + static_cast<ZV_U64>(ts.tv_nsec) / 1000000;
    return 0;
}

// Same clock and failure behaviour as the millisecond reader, so the two agree apart from the
// unit. Nanoseconds below a full microsecond are dropped.
ZV_S32 ZV_VdecClockGetTimeUs(ZV_U64* pu64CurrentUs) {
    if (!pu64CurrentUs) {
        VLOG_CR("pu64CurrentMs == NULL");
        return k_null;
    }
    struct timespec ts {};
    if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) {
        VLOG_CR("clock_gettime failed! %d", errno);
        return static_cast<ZV_S32>(ZV_ERR_VDEC_OS);
    }
    *pu64CurrentUs = static_cast<ZV_U64>(ts.tv_sec) * 1000000 + static_cast<ZV_U64>(ts.tv_nsec) / 1000;
    return 0;
}

ZV_S32 ZV_VdecTimespec2Ms(const struct timespec* pTs, ZV_U64* pMs) {
    if (!pTs) {
        VLOG_CR("pTs == NULL");
        return k_null;
    }
    if (!pMs) {
        VLOG_CR("pMs == NULL");
        return k_null;
    }
    *pMs = static_cast<ZV_U64>(pTs->tv_sec) * 1000 + static_cast<ZV_U64>(pTs->tv_nsec) / 1000000;
    return 0;
}

// Computes ts1 - ts2. The owner serves only the log lines, and the last argument is ignored.
ZV_S32 ZV_VdecTimespecSub(struct timespec ts1, struct timespec ts2, struct timespec* pstResult, const ZV_VOID* pOwner,
                          ZV_VOID*) {
    int grp = -1, chn = -1;
    owner_ids(pOwner, grp, chn);
    if (!pstResult) {
        VLOG_CR("VdGrp=%d, VdChn=%d pstResult == NULL", grp, chn);
        return k_null;
    }
    if (ts1.tv_nsec >= ts2.tv_nsec) {
        pstResult->tv_sec = ts1.tv_sec - ts2.tv_sec;
        pstResult->tv_nsec = ts1.tv_nsec - ts2.tv_nsec;
    } else if (ts1.tv_sec > ts2.tv_sec) {
        // Borrows one second so that tv_nsec stays within 0 to 999999999. For 5 s 200 ns minus 3 s
        // 900 ns this gives 1 s and 999999300 ns.
        pstResult->tv_sec = ts1.tv_sec - ts2.tv_sec - 1;
        pstResult->tv_nsec = ts1.tv_nsec + 1000000000 - ts2.tv_nsec;
    } else {
        VLOG_CR("VdGrp=%d, VdChn=%d, ts1.tv_sec:%d, ts2.tv_sec:%d, ts1.tv_nsec:%d, ts2.tv_nsec:%d", grp, chn,
                static_cast<int>(ts1.tv_sec), static_cast<int>(ts2.tv_sec), static_cast<int>(ts1.tv_nsec),
                static_cast<int>(ts2.tv_nsec));
        // Reached when a borrow is needed but ts1 has no larger second count, so ts1 lies before
        // ts2. The result is left unwritten.
        return static_cast<ZV_S32>(ZV_ERR_VDEC_ILLEGAL_PARAM);
    }
    return 0;
}

// Waits for the semaphore for at most ms milliseconds. A timeout has its own code, apart from
// other failures, so callers can treat it as a normal outcome.
ZV_S32 ZV_VdecSema_TimeWait(sem_t* sem, ZV_S32 ms, const ZV_VOID* pOwner) {
    int grp = -1, chn = -1;
    owner_ids(pOwner, grp, chn);
    struct timespec now {};
    // This reading only proves that the clock works, because ZV_VdecDeadline does not report a
    // failure of its own reading. The value itself is not used.
    if (!sem || clock_gettime(CLOCK_MONOTONIC, &now) != 0) {
        VLOG_CR("clock_gettime failed! %d", errno);
        return static_cast<ZV_S32>(ZV_ERR_VDEC_OS);
    }
    // The deadline is absolute and is fixed once before the loop, so a wait restarted after a
    // signal does not get a fresh full period. Its clock must be the one passed to sem_clockwait.
    const struct timespec until = ZV_VdecDeadline(CLOCK_MONOTONIC, ms);
    int rc;
    do {
        rc = sem_clockwait(sem, CLOCK_MONOTONIC, &until);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) return 0;
    if (errno == ETIMEDOUT) {
        VLOG_INFO("VdGrp=%d, VdChn=%d, sem_clockwait timeout! ms:%d", grp, chn, ms);
        return static_cast<ZV_S32>(ZV_ERR_VDEC_TIMED_OUT);
    }
    VLOG_CR("VdGrp=%d, VdChn=%d, sem_clockwait failed! %d", grp, chn, errno);
    return static_cast<ZV_S32>(ZV_ERR_VDEC_OS);
}

// Wall clock time, unlike the other readers, so the result must not be subtracted from a
// ZV_VdecClockGetTimeUs value. With the debug bit off it answers 0, which means no stamp was
// taken.
ZV_U64 ZV_VdecGetTimeOfDayUs(ZV_VOID) {
    if (!dec_time_on()) return 0;
    struct timeval tv {};
    gettimeofday(&tv, nullptr);
    return static_cast<ZV_U64>(tv.tv_sec) * 1000000 + static_cast<ZV_U64>(tv.tv_usec);
}

ZV_S32 ZV_VdecTime_Print(ZV_U64 startMs, ZV_U64* pCurMs, const ZV_CHAR* label) {
    ZV_U64 now = 0;
    ZV_S32 rc = ZV_VdecClockGetTimeMs(&now);
    if (rc != 0) return rc;
    // A start of 0 means there is no earlier stamp: nothing is printed, but the current time is
    // still handed back. A caller can therefore feed the returned time into the next call to
    // measure consecutive steps.
    if (startMs != 0) {
        if (label)
            VLOG_NOTICE("%s, (current_ms:%d - start_ms:%d)=%d", label, static_cast<int>(now), static_cast<int>(startMs),
                        static_cast<int>(now - startMs));
        else
            VLOG_NOTICE("(current_ms:%d - start_ms:%d)=%d", static_cast<int>(now), static_cast<int>(startMs),
                        static_cast<int>(now - startMs));
    }
    if (pCurMs) *pCurMs = now;
    return 0;
}

ZV_S32 ZV_VdecTimeOut_Print(ZV_U64 startMs, ZV_U64* pCurMs, ZV_S32 limitMs) {
    ZV_U64 now = 0;
    ZV_S32 rc = ZV_VdecClockGetTimeMs(&now);
    if (rc != 0) return rc;
    // Stored before the limit is tested, so the caller gets the current time on a timeout as well.
    if (pCurMs) *pCurMs = now;
    // A negative limit selects the default of 40 ms. The comparison is strict: with start 1000 and
    // the default limit, 1040 still passes and 1041 times out. A start of 0 never times out.
    ZV_U64 limit = limitMs < 0 ? 40 : static_cast<ZV_U64>(limitMs);
    if (startMs != 0 && now - startMs > limit) {
        VLOG_DBG("(current_ms:%d - start_ms:%d)=%d", static_cast<int>(now), static_cast<int>(startMs),
                 static_cast<int>(now - startMs));
        return static_cast<ZV_S32>(ZV_ERR_VDEC_TIMED_OUT);
    }
    return 0;
}

// Sets the start stamp that ZV_VdecCountDecTime later subtracts, so it has to run before that
// call. Kind 3 leaves the record untouched.
ZV_S32 ZV_VdecGetTimeBeforeDec(ZV_U32 grp, ZV_VDEC_DEC_TIME_T* pGrpDaem, ZV_U32 marker, ZV_S32 kind) {
    if (!dec_time_on() || kind == 3) return 0;
    if (!pGrpDaem) {
        VLOG_CR("VdGrp=%d, pGrpDaem == NULL", static_cast<int>(grp));
        return k_null;
    }
    ZV_U64 now = 0;
    ZV_VdecClockGetTimeUs(&now);
    // The first call takes a start stamp whatever its kind, so a later count never measures from
    // an unset start.
    if (!pGrpDaem->bStarted) {
        pGrpDaem->u64StartUs = now;
        pGrpDaem->bStarted = 1;
    }
    // Kind 1 restarts the measurement on each call and leaves u32Restart alone.
    if (kind == 1) pGrpDaem->u64StartUs = now;
    if (kind == 0 || kind == 2 || kind == 4) {
        // The marker stored by the previous call decides whether this one restarts. After a call
        // with marker 0 the next one keeps the old start, so the measured time spans both; after a
        // nonzero marker the next call begins a new measurement. The test must therefore come
        // before the new marker is stored.
        if (pGrpDaem->u32Restart) pGrpDaem->u64StartUs = now;
        pGrpDaem->u32Restart = marker;
    }
    return 0;
}

ZV_S32 ZV_VdecCountDecTime(ZV_U32 grp, ZV_VDEC_DEC_TIME_T* pGrpDaem, ZV_U32 picType, ZV_U32 inputMode) {
    // picType indexes the three-entry statistics arrays and the name table below, so values above
    // 2 must be turned away here.
    if (!dec_time_on() || inputMode != 1 || picType > 2) return 0;
    if (!pGrpDaem) {
        VLOG_CR("VdGrp=%d, pGrpDaem == NULL", static_cast<int>(grp));
        return k_null;
    }
    ZV_VdecClockGetTimeUs(&pGrpDaem->u64EndUs);
    const ZV_U32 d = static_cast<ZV_U32>(pGrpDaem->u64EndUs - pGrpDaem->u64StartUs);
    // For d = 12345 us this gives 123 units of 100 us, cut off, while decTime becomes 12 ms,
    // rounded to nearest.
    pGrpDaem->u32LastDec100Us = d / 100;
    pGrpDaem->decTime = (d + 500) / 1000;
    const ZV_U32 t = picType;
    pGrpDaem->maxDecTime[t] = std::max(pGrpDaem->maxDecTime[t], pGrpDaem->decTime);
    pGrpDaem->u64TotalUs[t] += d;
    pGrpDaem->u64Count[t] += 1;
    // The average comes from the microsecond total and not from the rounded decTime values, so
    // rounding errors do not add up. A total of 25000 us over 2 pictures gives 13 ms.
    pGrpDaem->avgDecTime[t] = static_cast<ZV_U32>((pGrpDaem->u64TotalUs[t] / pGrpDaem->u64Count[t] + 500) / 1000);
    static const char* const k_count_name[] = {"IFrmNum", "PFrmNum", "BFrmNum"};
    VLOG_INFO("decode time info: VdGrp=%d, picType:%d, %s, %s:%d, decTime:%d, avgDecTime:%d, maxDecTime:%d, "
              "startPTS:%lld, endPTS:%lld",
              static_cast<int>(grp), static_cast<int>(t), ZV_VdecPicTypeStr(static_cast<ZV_S32>(t)), k_count_name[t],
              static_cast<int>(pGrpDaem->u64Count[t]), pGrpDaem->decTime, pGrpDaem->avgDecTime[t],
              pGrpDaem->maxDecTime[t], static_cast<long long>(pGrpDaem->u64StartUs),
              static_cast<long long>(pGrpDaem->u64EndUs));
    return 0;
}

ZV_S32 ZV_VdecDetectFrmBufGetTime(ZV_U32 grp, const ZV_VDEC_GRP_OBJ_T* pGrpObj,
                                  ZV_VDEC_FRAME_OBJ_T* const* pstGrpOutput) {
    if (!pstGrpOutput) {
        VLOG_WARN("VdGrp=%d: pstGrpOutput == NULL", static_cast<int>(grp));
        return k_null;
    }
    // The output array must hold three entries; null or unused frames are skipped. A slow buffer
    // fetch only produces a warning, and the function still returns 0.
    for (int c = 0; c < 3; ++c) {
        const ZV_VDEC_FRAME_OBJ_T* f = pstGrpOutput[c];
        if (!f || !f->bInUse) continue;
        // Channels under frame rate control are left out of the check.
        if (pGrpObj && pGrpObj->stChn[c].bFrmRateCtrl) continue;
        // Both stamps must be nonzero, since 0 marks a stamp that was not taken and the difference
        // would mean nothing. The limit is 180000 us, the 180 ms of the message.
        if (f->u64FrmBufGetStartUs && f->u64FrmBufGetEndUs &&
            f->u64FrmBufGetEndUs - f->u64FrmBufGetStartUs > 180000)
            VLOG_WARN("VdGrp=%d, VdChn=%d, FrmBufGetTime:%lld over %d ms", static_cast<int>(grp), c,
                      static_cast<long long>(f->u64FrmBufGetEndUs - f->u64FrmBufGetStartUs), 180);
    }
    return 0;
}

ZV_S32 ZV_VdecGetTimeBeforeLinkRunCmdbuf(ZV_U32 grp, const ZV_VOID* zv_ep) { return mark(grp, zv_ep); }
ZV_S32 ZV_VdecGetTimeBeforeWaitCmdbuf(ZV_U32 grp, const ZV_VOID* zv_ep) { return mark(grp, zv_ep); }
ZV_S32 ZV_VdecGetTimeWaitCmdbufDone(ZV_U32 grp, const ZV_VOID* zv_ep) { return mark(grp, zv_ep); }
ZV_S32 ZV_VdecGetTimePushCdcOutFifo(ZV_U32 grp, const ZV_VOID* zv_ep) { return mark(grp, zv_ep); }

ZV_S32 ZV_VdecAllocPtsBufs(ZV_S32 grp, ZV_U32 defaultCount, const ZV_VDEC_GRP_OBJ_T* pGrpObj) {
    if (!pGrpObj) {
        VLOG_CR("pGrpObj == NULL");
        return k_null;
    }
    // Handles at most three channels even if uMaxChnNum is larger.
    for (ZV_U32 c = 0; c < pGrpObj->uMaxChnNum && c < 3; ++c) {
        if (!pGrpObj->stChn[c].bChnEnable) continue;
        ZV_U32 count = defaultCount > 0 ? defaultCount : 20;
        // The environment variable, when set, wins over both the caller's count and the fallback
        // of 20.
        if (const char* env = std::getenv("ZV_VDEC_TIMESTAMP_BUF_NUM")) count = static_cast<ZV_U32>(std::atoi(env));
        ZV_MOD_INFO_T mod{pGrpObj->enModId, grp, static_cast<int32_t>(c)};
        ZV_S32 rc = ZV_SYS_AllocPTSBuffer(&mod, count);
        // The first channel that fails ends the loop, and the channels after it are not tried.
        if (rc != 0) return rc;
    }
    return 0;
}

ZV_S32 ZV_VdecFreePtsBufs(const ZV_VDEC_GRP_OBJ_T* pGrpObj) {
    if (!pGrpObj) {
        VLOG_CR("pGrpObj == NULL");
        return k_null;
    }
    for (ZV_U32 c = 0; c < pGrpObj->uMaxChnNum && c < 3; ++c) {
        if (!pGrpObj->stChn[c].bChnEnable) continue;
        // Names the buffer by module, group and channel as the allocation did. The group here
        // comes from the object, so the grp passed to ZV_VdecAllocPtsBufs has to equal VdGrp.
        ZV_MOD_INFO_T mod{pGrpObj->enModId, pGrpObj->VdGrp, static_cast<int32_t>(c)};
        ZV_S32 rc = ZV_SYS_FreePTSBuffer(&mod);
        if (rc != 0) return rc;
    }
    return 0;
}

ZV_S32 ZV_VdecRecordPts(const ZV_VDEC_RECORD_PTS_T* pstRecordPts) {
    if (!pstRecordPts) {
        VLOG_CR("pstRecordPts == NULL");
        return k_null;
    }
    return ZV_SYS_RecordPTS(&pstRecordPts->stModInfo, pstRecordPts->u64FrameId, pstRecordPts->u64SeqNum,
                            pstRecordPts->u32BlockId, pstRecordPts->s32Index, pstRecordPts->u64TimeStamp);
}

// The three hooks do nothing and report success.
ZV_S32 ZV_VdecTimeStampHook(ZV_VOID*) { return 0; }
ZV_S32 ZV_VdecGetFrameHook(ZV_S32, ZV_S32, ZV_VOID*) { return 0; }
ZV_S32 ZV_VdecInitHook(ZV_VOID) { return 0; }

}  // extern "C"
